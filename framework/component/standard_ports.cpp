#include "framework/component/standard_ports.h"

#include <utility>

#define VK_DEFINE_CONCRETE(R, ...) VK_CONCRETE_CONNECTOR_INSTANCE(, R, ##__VA_ARGS__)
#define VK_DEFINE_DIRECTED_BASE(R, ...) VK_DIRECTED_BASE_INSTANCE(, R, ##__VA_ARGS__)
#define VK_DEFINE_DIRECTED(Kind, R, ...) VK_DIRECTED_CONNECTOR_INSTANCE(, Kind, R, ##__VA_ARGS__)
#define VK_DEFINE_PEER(R, ...) VK_PEER_CONNECTOR_INSTANCE(, R, ##__VA_ARGS__)

VK_STANDARD_SIGNATURES(VK_DEFINE_CONCRETE)
VK_STANDARD_DIRECTED_SIGNATURES(VK_DEFINE_DIRECTED_BASE)
VK_STANDARD_DIRECTED_CONNECTORS(VK_DEFINE_DIRECTED)
VK_STANDARD_PEER_SIGNATURES(VK_DEFINE_PEER)

namespace vk {
namespace {

using Entry = std::pair<const char*, ConnectorBase*>;

template <size_t N>
void addBehaviours(Port& port, const Entry (&entries)[N]) {
    for (const Entry& entry : entries)
        port.addBehaviour(entry.first, entry.second);
}

} // namespace

Signal::Signal() {
    setProtocolId(kProtocolId);
    addBehaviours(*this, {{"setValue", &setValue}});
    setValue.addDefaultBehaviour(BehaviourBinding(this, &Signal::ignoreValue));
}
Signal::~Signal() = default;

ClockSignal::ClockSignal() {
    addBehaviours(*this, {{"rateInHz", &rateInHz},
                          {"currentTicks", &currentTicks},
                          {"getClock", &getClock},
                          {"setClock", &setClock}});
    getClock.addDefaultBehaviour(BehaviourBinding(this, &ClockSignal::noClock));
    setClock.addDefaultBehaviour(BehaviourBinding(this, &ClockSignal::ignoreClock));
}
ClockSignal::~ClockSignal() = default;

ClockRateControl::ClockRateControl() { addBehaviours(*this, {{"set", &set}, {"set64", &set64}}); }
ClockRateControl::~ClockRateControl() = default;

namespace detail {

template <class Count>
TimerControlPort<Count>::TimerControlPort() {
    addBehaviours(*this, {{"cancel", &cancel}, {"set", &set}, {"isSet", &isSet}, {"remaining", &remaining}});
}
template <class Count>
TimerControlPort<Count>::~TimerControlPort() = default;

template <class Count>
TimerCallbackPortT<Count>::TimerCallbackPortT() {
    addBehaviours(*this, {{"signal", &signal}});
}
template <class Count>
TimerCallbackPortT<Count>::~TimerCallbackPortT() = default;

template class TimerControlPort<uint32_t>;
template class TimerControlPort<uint64_t>;
template class TimerCallbackPortT<uint32_t>;
template class TimerCallbackPortT<uint64_t>;

} // namespace detail

TimerControl::TimerControl() = default;
TimerControl::~TimerControl() = default;
TimerControl64::TimerControl64() = default;
TimerControl64::~TimerControl64() = default;
TimerCallbackPort::TimerCallbackPort() = default;
TimerCallbackPort::~TimerCallbackPort() = default;
TimerCallback64Port::TimerCallback64Port() = default;
TimerCallback64Port::~TimerCallback64Port() = default;

ValuePort64::ValuePort64() {
    addBehaviours(*this, {{"setValue", &setValue}});
    setValue.addDefaultBehaviour(BehaviourBinding(this, &ValuePort64::ignoreValue));
}
ValuePort64::~ValuePort64() = default;

CounterInterface::CounterInterface() {
    addBehaviours(*this, {{"getCounterValue", &getCounterValue},
                          {"requestSignalUpdate", &requestSignalUpdate},
                          {"signalUpdate", &signalUpdate},
                          {"setEnabled", &setEnabled},
                          {"requestEventUpdate", &requestEventUpdate},
                          {"eventUpdate", &eventUpdate}});
}
CounterInterface::~CounterInterface() = default;

AsyncCallback::AsyncCallback() { addBehaviours(*this, {{"signal", &signal}}); }
AsyncCallback::~AsyncCallback() = default;

AsyncControl::AsyncControl() { addBehaviours(*this, {{"signal", &signal}}); }
AsyncControl::~AsyncControl() = default;

SimExecutionControlProtocolVortak::SimExecutionControlProtocolVortak() {
    addBehaviours(*this, {{"stop", &stop},
                          {"stopAndFatalError", &stopAndFatalError},
                          {"simShutdown", &simShutdown},
                          {"simMessage", &simMessage},
                          {"simKilled", &simKilled},
                          {"getGlobalInterface", &getGlobalInterface}});
}
SimExecutionControlProtocolVortak::~SimExecutionControlProtocolVortak() = default;

} // namespace vk

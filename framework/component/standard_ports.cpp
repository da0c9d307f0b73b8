/*
 * Names the connectors of the ready-made ports and compiles the connector templates they use. Each
 * constructor body passes its connector members to addBehaviours(); they are already constructed
 * by then. A few connectors also get a default that ignores the value or returns null; the others
 * get none here.
 */
#include "framework/component/standard_ports.h"

#include <utility>


// The header expands the same four lists with the VK_EXTERN_ macros, so a signature added to a
// list is declared there and defined here together.
VK_STANDARD_SIGNATURES(VK_DEFINE_CONCRETE)
VK_STANDARD_DIRECTED_SIGNATURES(VK_DEFINE_DIRECTED_BASE)
VK_STANDARD_DIRECTED_CONNECTORS(VK_DEFINE_DIRECTED)
VK_STANDARD_PEER_SIGNATURES(VK_DEFINE_PEER)

namespace vk {
Signal::Signal() {
    setProtocolId(kProtocolId);
    addBehaviours({{"setValue", &setValue}});
    setValue.addDefaultBehaviour(BehaviourBinding(this, &Signal::ignoreValue));
}
Signal::~Signal() = default;

ClockSignal::ClockSignal() {
    addBehaviours({{"rateInHz", &rateInHz},
                          {"currentTicks", &currentTicks},
                          {"getClock", &getClock},
                          {"setClock", &setClock}});
    // With no producer bound, the answer is null, which cyclesToTicks() turns into 0 ticks.
    // rateInHz and currentTicks get no default.
    getClock.addDefaultBehaviour(BehaviourBinding(this, &ClockSignal::noClock));
    setClock.addDefaultBehaviour(BehaviourBinding(this, &ClockSignal::ignoreClock));
}
ClockSignal::~ClockSignal() = default;

ClockRateControl::ClockRateControl() { addBehaviours({{"set", &set}, {"set64", &set64}}); }
ClockRateControl::~ClockRateControl() = default;

namespace detail {

template <class Count>
TimerControlPort<Count>::TimerControlPort() {
    addBehaviours({{"cancel", &cancel}, {"set", &set}, {"isSet", &isSet}, {"remaining", &remaining}});
}
template <class Count>
TimerControlPort<Count>::~TimerControlPort() = default;

template <class Count>
TimerCallbackPortT<Count>::TimerCallbackPortT() {
    addBehaviours({{"signal", &signal}});
}
template <class Count>
TimerCallbackPortT<Count>::~TimerCallbackPortT() = default;

// The template members are defined only in this file, so each Count in use must be instantiated
// here; a port with another Count would not link without its own line.
template class TimerControlPort<uint32_t>;
template class TimerControlPort<uint64_t>;
template class TimerCallbackPortT<uint32_t>;
template class TimerCallbackPortT<uint64_t>;

} // namespace detail

// Both widths register the same four names and differ only in the count type: set takes at most
// 4294967295 cycles here, a 64-bit count in TimerControl64.
TimerControl::TimerControl() = default;
TimerControl::~TimerControl() = default;
TimerControl64::TimerControl64() = default;
TimerControl64::~TimerControl64() = default;
TimerCallbackPort::TimerCallbackPort() = default;
TimerCallbackPort::~TimerCallbackPort() = default;
TimerCallback64Port::TimerCallback64Port() = default;
TimerCallback64Port::~TimerCallback64Port() = default;

ValuePort64::ValuePort64() {
    addBehaviours({{"setValue", &setValue}});
    setValue.addDefaultBehaviour(BehaviourBinding(this, &ValuePort64::ignoreValue));
}
ValuePort64::~ValuePort64() = default;

CounterInterface::CounterInterface() {
    // None of these gets a default here, unlike setValue above: owner and peer bind their own
    // sides.
    addBehaviours({{"getCounterValue", &getCounterValue},
                          {"requestSignalUpdate", &requestSignalUpdate},
                          {"signalUpdate", &signalUpdate},
                          {"setEnabled", &setEnabled},
                          {"requestEventUpdate", &requestEventUpdate},
                          {"eventUpdate", &eventUpdate}});
}
CounterInterface::~CounterInterface() = default;

// Only registers the name; the empty default comes from the signal component.
AsyncCallback::AsyncCallback() { addBehaviours({{"signal", &signal}}); }
AsyncCallback::~AsyncCallback() = default;

AsyncControl::AsyncControl() { addBehaviours({{"signal", &signal}}); }
AsyncControl::~AsyncControl() = default;

SimExecutionControlProtocolVortak::SimExecutionControlProtocolVortak() {
    addBehaviours({{"stop", &stop},
                          {"stopAndFatalError", &stopAndFatalError},
                          {"simShutdown", &simShutdown},
                          {"simMessage", &simMessage},
                          {"simKilled", &simKilled},
                          {"getGlobalInterface", &getGlobalInterface}});
}
SimExecutionControlProtocolVortak::~SimExecutionControlProtocolVortak() = default;

} // namespace vk

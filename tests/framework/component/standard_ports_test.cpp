// The framework's standard port classes: behaviour lists, default bindings, and how the clock and
// signal ports carry calls.

#include "framework/component/standard_ports.h"
#include "framework/util/ca_interface.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using comptest::BehaviourShape;
using comptest::CapturedStreams;
using comptest::shape;

namespace {

using vk::MasterConnector;
using vk::PeerConnector;
using vk::SlaveConnector;
using FrequencySource = vk::v1_scheduler::FrequencySource;

struct PortCase {
    const char* type;
    std::function<std::unique_ptr<vk::Port>()> make;
    const char* protocolId;
    std::vector<BehaviourShape> behaviours;
    std::vector<const char*> withDefault;
};

template <class P>
std::function<std::unique_ptr<vk::Port>()> maker() {
    return [] { return std::unique_ptr<vk::Port>(new P); };
}

const std::vector<PortCase>& portCases() {
    static const std::vector<PortCase> cases = {
        {"N2vk6SignalE", maker<vk::Signal>(), "KOR::vk.Signal",
         {shape<PeerConnector<void(vk::Signal::State)>>("setValue", 'P')}, {"setValue"}},
        {"N2vk11ClockSignalE", maker<vk::ClockSignal>(), "",
         {shape<PeerConnector<double()>>("rateInHz", 'P'), shape<PeerConnector<uint64_t()>>("currentTicks", 'P'),
          shape<PeerConnector<FrequencySource*()>>("getClock", 'P'),
          shape<PeerConnector<void(FrequencySource*)>>("setClock", 'P')},
         {"getClock", "setClock"}},
        {"N2vk16ClockRateControlE", maker<vk::ClockRateControl>(), "",
         {shape<PeerConnector<void(uint32_t, uint32_t)>>("set", 'P'),
          shape<PeerConnector<void(uint64_t, uint64_t)>>("set64", 'P')},
         {}},
        {"N2vk12TimerControlE", maker<vk::TimerControl>(), "",
         {shape<SlaveConnector<void()>>("cancel", 'S'), shape<SlaveConnector<void(uint32_t)>>("set", 'S'),
          shape<SlaveConnector<bool()>>("isSet", 'S'), shape<SlaveConnector<uint32_t()>>("remaining", 'S')},
         {}},
        {"N2vk14TimerControl64E", maker<vk::TimerControl64>(), "",
         {shape<SlaveConnector<void()>>("cancel", 'S'), shape<SlaveConnector<void(uint64_t)>>("set", 'S'),
          shape<SlaveConnector<bool()>>("isSet", 'S'), shape<SlaveConnector<uint64_t()>>("remaining", 'S')},
         {}},
        {"N2vk17TimerCallbackPortE", maker<vk::TimerCallbackPort>(), "",
         {shape<PeerConnector<uint32_t()>>("signal", 'P')}, {}},
        {"N2vk19TimerCallback64PortE", maker<vk::TimerCallback64Port>(), "",
         {shape<PeerConnector<uint64_t()>>("signal", 'P')}, {}},
        {"N2vk11ValuePort64E", maker<vk::ValuePort64>(), "",
         {shape<PeerConnector<void(uint64_t)>>("setValue", 'P')}, {"setValue"}},
        {"N2vk16CounterInterfaceE", maker<vk::CounterInterface>(), "",
         {shape<MasterConnector<uint64_t()>>("getCounterValue", 'M'),
          shape<MasterConnector<void(uint64_t)>>("requestSignalUpdate", 'M'),
          shape<SlaveConnector<void()>>("signalUpdate", 'S'), shape<SlaveConnector<void(bool)>>("setEnabled", 'S'),
          shape<MasterConnector<void(uint64_t)>>("requestEventUpdate", 'M'),
          shape<SlaveConnector<void()>>("eventUpdate", 'S')},
         {}},
        {"N2vk13AsyncCallbackE", maker<vk::AsyncCallback>(), "", {shape<SlaveConnector<void()>>("signal", 'S')}, {}},
        {"N2vk12AsyncControlE", maker<vk::AsyncControl>(), "", {shape<SlaveConnector<void()>>("signal", 'S')}, {}},
        {"N2vk33SimExecutionControlProtocolVortakE", maker<vk::SimExecutionControlProtocolVortak>(), "",
         {shape<SlaveConnector<void()>>("stop", 'S'),
          shape<SlaveConnector<void(const std::string&)>>("stopAndFatalError", 'S'),
          shape<SlaveConnector<void()>>("simShutdown", 'S'), shape<SlaveConnector<void(const char*)>>("simMessage", 'S'),
          shape<SlaveConnector<void()>>("simKilled", 'S'),
          shape<SlaveConnector<ruravi::CAInterface*()>>("getGlobalInterface", 'S')},
         {}},
    };
    return cases;
}

class StandardPort : public testing::TestWithParam<size_t> {};

TEST_P(StandardPort, BehavioursProtocolIdAndDefaults) {
    const PortCase& c = portCases()[GetParam()];
    std::unique_ptr<vk::Port> port = c.make();
    EXPECT_EQ(port->typeName(), c.type);
    EXPECT_EQ(comptest::shapesOf(*port), c.behaviours);
    EXPECT_EQ(port->getProtocolId(), c.protocolId);
    for (const auto& entry : port->behaviours()) {
        bool expectDefault = false;
        for (const char* name : c.withDefault)
            expectDefault = expectDefault || entry.name == name;
        EXPECT_EQ(entry.connector->defaultBindings().normalCount(), expectDefault ? 1u : 0u) << entry.name;
    }
    // Only the protocol ID shows in the dump.
    CapturedStreams streams;
    port->dbgPrint();
    EXPECT_EQ(streams.out().find("ProtocolID : ") != std::string::npos, *c.protocolId != '\0');
}

INSTANTIATE_TEST_SUITE_P(AllClasses, StandardPort, testing::Range<size_t>(0, portCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             const std::string type = portCases()[info.param].type; // N2vk<length><name>E
                             const size_t start = type.find_first_not_of("0123456789", 4);
                             return type.substr(start, type.size() - 1 - start);
                         });

// The default bindings answer quietly on unconnected ports.
TEST(StandardPorts, DefaultBindingsAreSilent) {
    vk::Signal signal;
    vk::ClockSignal clock;
    vk::ValuePort64 value;
    CapturedStreams streams;
    signal.setValue(vk::Signal::Set);
    EXPECT_EQ(clock.getClock(), nullptr);
    clock.setClock(reinterpret_cast<FrequencySource*>(&clock));
    value.setValue(7);
    EXPECT_EQ(streams.out(), "");
    EXPECT_EQ(streams.err(), "");
}

// Behaviours without default binding take the undefined-behaviour path and answer zero.
TEST(StandardPorts, UnimplementedBehavioursReportUndefined) {
    vk::ClockSignal clock;
    vk::TimerControl timer;
    vk::TimerControl64 timer64;
    vk::CounterInterface counter;
    vk::ClockRateControl rate;
    vk::SimExecutionControlProtocolVortak simExec;
    vk::TimerCallbackPort callback;
    vk::AsyncControl control;
    struct Case {
        const char* name;
        std::function<bool()> callIsZero;
    };
    const Case cases[] = {
        {"rateInHz", [&] { return clock.rateInHz() == 0.0; }},
        {"currentTicks", [&] { return clock.currentTicks() == 0; }},
        {"TimerControl.isSet", [&] { return !timer.isSet(); }},
        {"TimerControl.remaining", [&] { return timer.remaining() == 0; }},
        {"TimerControl.set", [&] { timer.set(10); return true; }},
        {"TimerControl64.remaining", [&] { return timer64.remaining() == 0; }},
        {"getCounterValue", [&] { return counter.getCounterValue() == 0; }},
        {"setEnabled", [&] { counter.setEnabled(true); return true; }},
        {"ClockRateControl.set", [&] { rate.set(1, 2); return true; }},
        {"getGlobalInterface", [&] { return simExec.getGlobalInterface() == nullptr; }},
        {"simMessage", [&] { simExec.simMessage("m"); return true; }},
        {"TimerCallbackPort.signal", [&] { return callback.signal() == 0; }},
        {"AsyncControl.signal", [&] { control.signal(); return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStreams streams;
        EXPECT_TRUE(c.callIsZero());
        EXPECT_EQ(streams.err(), "*** Call to undefined behaviour:\n");
        EXPECT_NE(streams.out(), "");
    }
}

struct FakeSource {}; // stands for a frequency source; only its address travels

// A clock producer announces its source to every consumer; consumers ask the producer.
TEST(StandardPorts, ClockProducerReachesEveryConsumer) {
    struct Consumer {
        FrequencySource* followed = nullptr;
        void setClock(FrequencySource* source) { followed = source; }
        vk::ClockSignal clkIn;
    } consumers[3];
    struct Producer {
        FrequencySource* source;
        double rate() { return 100e6; }
        FrequencySource* clock() { return source; }
        vk::ClockSignal clkOut;
    };
    FakeSource fake;
    Producer producer{reinterpret_cast<FrequencySource*>(&fake), {}};
    producer.clkOut.rateInHz.addBehaviour(vk::BehaviourBinding(&producer, &Producer::rate));
    producer.clkOut.getClock.addBehaviour(vk::BehaviourBinding(&producer, &Producer::clock));
    for (Consumer& consumer : consumers) {
        consumer.clkIn.setClock.addBehaviour(vk::BehaviourBinding(&consumer, &Consumer::setClock));
        ASSERT_TRUE(producer.clkOut.connect(&consumer.clkIn));
    }
    producer.clkOut.setClock(producer.source);
    for (Consumer& consumer : consumers) {
        EXPECT_EQ(consumer.followed, producer.source);
        EXPECT_EQ(consumer.clkIn.rateInHz(), 100e6);
        EXPECT_EQ(consumer.clkIn.getClock(), producer.source); // the producer's answer replaces the default
    }
}

// A vector of signals holds independent ports.
TEST(StandardPorts, SignalVectorHoldsIndependentPorts) {
    std::vector<vk::Signal> pins(4);
    struct Receiver {
        std::vector<vk::Signal::State> states;
        void set(vk::Signal::State state) { states.push_back(state); }
        vk::Signal in;
    } receiver;
    receiver.in.setValue.addBehaviour(vk::BehaviourBinding(&receiver, &Receiver::set));
    pins[2].connect(&receiver.in);
    for (vk::Signal& pin : pins)
        pin.setValue(vk::Signal::Clear);
    pins[2].setValue(vk::Signal::Set);
    EXPECT_EQ(receiver.states, (std::vector<vk::Signal::State>{vk::Signal::Clear, vk::Signal::Set}));
    EXPECT_EQ(sizeof(vk::Signal::State), 4u);
    EXPECT_EQ(static_cast<uint32_t>(vk::Signal::Set), 0u);
    EXPECT_EQ(static_cast<uint32_t>(vk::Signal::Clear), 1u);
}

// A component reaches the engine's "simExec" through a port of the same class.
TEST(StandardPorts, SimulationExecutionControlReachesTheEngine) {
    struct Registry : ruravi::CAInterface {
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    } registry;
    struct Engine {
        ruravi::CAInterface* global;
        std::vector<std::string> log;
        ruravi::CAInterface* getGlobal() { return global; }
        void fatal(const std::string& text) { log.push_back("fatal " + text); }
        vk::SimExecutionControlProtocolVortak simExec;
    } engine{&registry, {}, {}};
    engine.simExec.getGlobalInterface.addBehaviour(vk::BehaviourBinding(&engine, &Engine::getGlobal));
    engine.simExec.stopAndFatalError.addBehaviour(vk::BehaviourBinding(&engine, &Engine::fatal));
    vk::SimExecutionControlProtocolVortak component;
    ASSERT_TRUE(component.getGlobalInterface.isUnbound());
    component.connect(&engine.simExec);
    ASSERT_FALSE(component.getGlobalInterface.isUnbound());
    // The out-of-line call through a binding, as the generated component base makes it.
    using Query = vk::ConcreteConnectorBaseT<ruravi::CAInterface*>;
    EXPECT_EQ(Query::invoke(component.getGlobalInterface.callBinding), &registry);
    EXPECT_EQ(component.getGlobalInterface(), &registry);
    component.stopAndFatalError("bad");
    EXPECT_EQ(engine.log, std::vector<std::string>{"fatal bad"});
    EXPECT_TRUE(component.simKilled.isUnbound());
}

} // namespace

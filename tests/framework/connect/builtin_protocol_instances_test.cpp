// The connector instances the built-in control and debug protocols need, with stand-ins for the
// protocol's argument and result types: every instance dispatches, reports and clones alike.

#include "framework/connect/typed_connector.h"
#include "tests/framework/connect/connect_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

using connecttest::CapturedStreams;

namespace {

// Stand-ins for the protocol types.
struct Params {
    std::map<std::string, std::string> values;
};
// This type and the other undefined ones are used only through pointers, so a declaration is
// enough and nothing here can look inside them.
struct SerializationInterface;
struct CAInterface;
struct SimulationEngine;
struct ParameterInfo;
struct ParameterValue;
struct FactoryErrorMessage;
// StatusOk must stay zero: the neutral result of an unbound call is a value-initialised
// ReturnCode, which is then StatusOk.
enum ReturnCode : uint32_t { StatusOk = 0, StatusGeneralError = 1 };

// Left undefined so that only function signatures, matched by the specialisation below, can be
// used.
template <class Signature>
struct Implementation;

template <class R, class... A>
struct Implementation<R(A...)> {
    int calls = 0;
    std::vector<uint64_t> sequences;
    // Ignores its arguments and leaves out-arguments alone. Returning R() is also legal when R is
    // void, so one body serves every signature.
    R run(A...) {
        ++calls;
        return R();
    }
    // Takes the call id ahead of the signature's own arguments, as call-id behaviours do, and
    // keeps the sequence numbers in order of arrival.
    R runWithId(vk::CallId id, A...) {
        sequences.push_back(id.sequence);
        return R();
    }
};

// Only Master changes anything in exercise, by reversing the connection. Slave and Peer take the
// same path.
enum class Kind { Slave, Master, Peer };

template <class R>
struct ResultCheck {
    template <class F>
    static bool neutral(F&& call) {
        // R() is an empty string, a zero code or a null pointer, depending on the signature.
        return call() == R();
    }
};
// A void call has no result to compare, so returning from it at all is the whole check.
template <>
struct ResultCheck<void> {
    template <class F>
    static bool neutral(F&& call) {
        call();
        return true;
    }
};

// One instance through its life: unbound call, one and two implementations, call ids, clone.
template <template <class> class Connector, class R, class... A, class... Args>
void exercise(Kind kind, R (*)(A...), Args... args) {
    using Conn = Connector<R(A...)>;
    Conn caller, implementer;
    // The platform connects master ports to slave ports: the "from" end calls slave behaviours and
    // implements master behaviours.
    if (kind == Kind::Master)
        ASSERT_TRUE(implementer.connectTo(caller));
    else
        ASSERT_TRUE(caller.connectTo(implementer));

    {
        // The scope limits the capture to the unbound call. The ends are already joined here, so
        // this also shows that a connection alone does not make a call defined.
        CapturedStreams streams;
        EXPECT_TRUE(ResultCheck<R>::neutral([&] { return caller(args...); }));
        // rfind with start position 0 matches only at the beginning, so this is a test for a
        // prefix.
        EXPECT_EQ(streams.finish().rfind("*** Call to undefined behaviour:\n", 0), 0u);
    }

    Implementation<R(A...)> first, second, withId;
    implementer.addBehaviour(vk::BehaviourBinding(&first, &Implementation<R(A...)>::run));
    caller(args...);
    // With one implementation on the far end, the caller holds that binding itself. The next call
    // goes through it and brings the count to 2.
    EXPECT_EQ(caller.callBinding, vk::BehaviourBinding(&first, &Implementation<R(A...)>::run));
    caller(args...);
    EXPECT_EQ(first.calls, 2);

    implementer.addBehaviour(vk::BehaviourBinding(&second, &Implementation<R(A...)>::run));
    caller(args...);
    // The third counted call reaches both implementations: first goes from 2 to 3 and second from
    // 0 to 1.
    EXPECT_EQ(first.calls, 3);
    EXPECT_EQ(second.calls, 1);

    implementer.addCallIdBehaviour(vk::BehaviourBinding(&withId, &Implementation<R(A...)>::runWithId));
    for (int i = 0; i < 3; ++i)
        caller(args...);
    // Numbering starts at 1 although the caller has already been called four times, so calls
    // without a call-id behaviour use up no numbers.
    EXPECT_EQ(withId.sequences, (std::vector<uint64_t>{1, 2, 3}));

    // Chosen at compile time, because setLocal is called on the concrete class and belongs to the
    // directed connectors.
    if constexpr (std::is_base_of<vk::DirectedConnectorBase, Conn>::value) {
        caller.setLocal(true);
        // clone hands over a raw pointer that the caller owns, so it goes straight into a
        // unique_ptr.
        std::unique_ptr<vk::ConnectorBase> clone(caller.clone());
        const vk::ConnectorBase& made = *clone;
        // typeid on a reference to the polymorphic base gives the class of the object, so a clone
        // cut down to a base class would fail.
        EXPECT_EQ(typeid(made), typeid(Conn));
        // The source was made local just above, so false shows that the clone does not inherit the
        // flag.
        EXPECT_FALSE(clone->asDirectedConnector()->isLocal());
    } else {
        std::unique_ptr<vk::ConnectorBase> clone(caller.clone());
        const vk::ConnectorBase& made = *clone;
        EXPECT_EQ(typeid(made), typeid(Conn));
    }
}

// The null pointer only carries the signature, from which exercise deduces the result and argument
// types. It is never called.
template <class Signature>
Signature* sig() {
    return nullptr;
}

TEST(BuiltinProtocolInstances, EverySignatureDispatchesReportsAndClones) {
    const std::string text = "text";
    std::string out = "out";
    uint64_t count = 5;
    uint32_t number = 2;
    Params params;
    std::map<std::string, CAInterface*> interfaces;
    std::map<std::string, std::string> applications;

    exercise<vk::SlaveConnector>(Kind::Slave, sig<void()>());
    exercise<vk::MasterConnector>(Kind::Master, sig<void()>());
    exercise<vk::PeerConnector>(Kind::Peer, sig<void()>());
    // exercise takes its arguments by value. The wrapper makes the connector see this very object
    // instead of a copy.
    exercise<vk::SlaveConnector>(Kind::Slave, sig<void(const Params&)>(), std::cref(params));
    exercise<vk::SlaveConnector>(Kind::Slave, sig<void(int)>(), 3);
    exercise<vk::SlaveConnector>(Kind::Slave, sig<void(const std::string&)>(), text);
    exercise<vk::SlaveConnector>(Kind::Slave, sig<void(const char*, SerializationInterface*)>(), "state",
                                 static_cast<SerializationInterface*>(nullptr));
    exercise<vk::SlaveConnector>(Kind::Slave,
                                 sig<void(std::map<std::string, CAInterface*>&, const std::string&)>(),
                                 std::ref(interfaces), text);
    exercise<vk::SlaveConnector>(Kind::Slave, sig<std::string(const std::string&)>(), text);
    exercise<vk::MasterConnector>(Kind::Master, sig<std::string(const std::string&)>(), text);
    exercise<vk::SlaveConnector>(Kind::Slave, sig<void(SimulationEngine*)>(),
                                 static_cast<SimulationEngine*>(nullptr));
    exercise<vk::MasterConnector>(Kind::Master, sig<void(const std::string&, int)>(), text, 1);
    exercise<vk::SlaveConnector>(Kind::Slave,
                                 sig<void(const std::string&, const std::string&, const std::string&)>(),
                                 text, text, text);
    exercise<vk::SlaveConnector>(Kind::Slave,
                                 sig<ReturnCode(uint32_t, uint32_t, uint32_t*, ParameterInfo*)>(), 0u, 4u,
                                 &number, static_cast<ParameterInfo*>(nullptr));
    exercise<vk::SlaveConnector>(Kind::Slave, sig<ReturnCode(const std::string&, ParameterInfo*)>(), text,
                                 static_cast<ParameterInfo*>(nullptr));
    exercise<vk::SlaveConnector>(Kind::Slave, sig<ReturnCode(uint32_t, uint32_t*, ParameterValue*)>(), 1u,
                                 &number, static_cast<ParameterValue*>(nullptr));
    exercise<vk::SlaveConnector>(
        Kind::Slave, sig<ReturnCode(uint32_t, ParameterValue*, FactoryErrorMessage*)>(), 1u,
        static_cast<ParameterValue*>(nullptr), static_cast<FactoryErrorMessage*>(nullptr));
    // Without std::ref the calls would work on a copy, and the check of count at the end could not
    // notice a write.
    exercise<vk::SlaveConnector>(Kind::Slave, sig<ReturnCode(uint64_t&)>(), std::ref(count));
    exercise<vk::SlaveConnector>(Kind::Slave, sig<ReturnCode(uint64_t&, bool)>(), std::ref(count), true);
    exercise<vk::SlaveConnector>(Kind::Slave, sig<ReturnCode(const std::string&, std::string&)>(), text,
                                 std::ref(out));
    exercise<vk::SlaveConnector>(Kind::Slave, sig<void(std::map<std::string, std::string>&)>(),
                                 std::ref(applications));
    exercise<vk::MasterConnector>(Kind::Master, sig<void(uint32_t)>(), 7u);
    EXPECT_EQ(count, 5u) << "nothing touched the out-argument";
    EXPECT_EQ(out, "out");
}

TEST(BuiltinProtocolInstances, TheGlobalInterfaceIsFetchedThroughTheOutOfLineInvoke) {
    struct Engine {
        // The address is only compared, never followed. Being non-null, it cannot be confused with
        // the neutral result of an unbound call.
        CAInterface* registry = reinterpret_cast<CAInterface*>(0x1000);
        CAInterface* getGlobalInterface() { return registry; }
    } engine;
    vk::SlaveConnector<CAInterface*()> getGlobalInterface;
    getGlobalInterface.addBehaviour(vk::BehaviourBinding(&engine, &Engine::getGlobalInterface));
    // callBinding is read only after the connector has been called once, the same order that
    // exercise keeps.
    getGlobalInterface();
    EXPECT_EQ(vk::ConcreteConnectorBase0<CAInterface*>::invoke(getGlobalInterface.callBinding),
              engine.registry);
}

TEST(BuiltinProtocolInstances, UnboundCycleCountLeavesTheCountAndAnswersOk) {
    vk::SlaveConnector<ReturnCode(uint64_t&, bool)> getCycleCount;
    vk::SlaveConnector<std::string(const std::string&)> getProperty;
    uint64_t cycles = 1234;
    CapturedStreams streams;
    // The neutral code equals StatusOk, so the caller cannot tell an unbound call from a
    // successful one by the result, and cycles keeps its old value.
    EXPECT_EQ(getCycleCount(cycles, false), StatusOk);
    EXPECT_EQ(getProperty("name"), "");
    const std::string output = streams.finish();
    EXPECT_EQ(cycles, 1234u);
    // Both unbound calls run under one capture, and the prefix test looks only at the first
    // report.
    EXPECT_EQ(output.rfind("*** Call to undefined behaviour:\nSlaveConnector:  ", 0), 0u);
}

} // namespace

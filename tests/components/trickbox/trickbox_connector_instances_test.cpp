// The connector instances of the test device's port behaviours: every signature it calls through
// answers an unbound call with its neutral value and the undefined-behaviour report, dispatches to
// one or several bound behaviours, calls out of line through the binding, and unlinks its peers
// when destroyed.

#include "framework/component/scheduler_interface.h"
#include "framework/connect/typed_connector.h"
#include "pv/pas_switch_types.h"
#include "tests/framework/connect/connect_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

using connecttest::CapturedStreams;
using FrequencySource = vk::v1_scheduler::FrequencySource;

namespace {

template <class Signature> struct Implementation;

// Answers `result` and counts its calls.
template <class R, class... A> struct Implementation<R(A...)> {
    int calls = 0;
    R run(A...) {
        ++calls;
        if constexpr (!std::is_void<R>::value) return result;
    }
    typename std::conditional<std::is_void<R>::value, int, R>::type result{};
};

enum class Kind { Slave, Peer };

template <class Signature> Signature* sig() {
    return nullptr;
}

FrequencySource* someSource() {
    return reinterpret_cast<FrequencySource*>(0x40);
}

template <class R> R answer() {
    if constexpr (std::is_same<R, bool>::value)
        return true;
    else if constexpr (std::is_pointer<R>::value)
        return reinterpret_cast<R>(0x1000);
    else
        return R(7);
}

template <template <class> class Connector, class R, class... A, class... Args>
void exercise(R (*)(A...), Args... args) {
    SCOPED_TRACE(typeid(R(A...)).name());
    using Conn = Connector<R(A...)>;
    Conn caller, implementer;
    ASSERT_TRUE(caller.connectTo(implementer));

    // Unbound: the neutral value (0, 0.0, false or null) and the report on the error stream.
    {
        CapturedStreams streams;
        if constexpr (std::is_void<R>::value)
            caller(args...);
        else
            EXPECT_EQ(caller(args...), R());
        EXPECT_EQ(streams.finish().rfind("*** Call to undefined behaviour:\n", 0), 0u);
    }

    Implementation<R(A...)> first, second;
    if constexpr (!std::is_void<R>::value) {
        first.result = answer<R>();
        second.result = R();
    }
    implementer.addBehaviour(vk::BehaviourBinding(&first, &Implementation<R(A...)>::run));
    if constexpr (std::is_void<R>::value)
        caller(args...);
    else
        EXPECT_EQ(caller(args...), answer<R>());
    // The out-of-line call goes through the binding the dispatch settled on.
    if constexpr (std::is_void<R>::value)
        vk::ConcreteConnectorBaseT<R, A...>::invoke(caller.callBinding, args...);
    else
        EXPECT_EQ((vk::ConcreteConnectorBaseT<R, A...>::invoke(caller.callBinding, args...)), answer<R>());
    EXPECT_EQ(first.calls, 2);

    // Two behaviours: both run in order, the last one's result is returned.
    implementer.addBehaviour(vk::BehaviourBinding(&second, &Implementation<R(A...)>::run));
    if constexpr (std::is_void<R>::value)
        caller(args...);
    else
        EXPECT_EQ(caller(args...), R());
    EXPECT_EQ(first.calls, 3);
    EXPECT_EQ(second.calls, 1);

    // A connector destroyed while linked leaves nothing behind: the caller still reaches exactly
    // its two behaviours (the sanitizer build catches a dangling link).
    {
        auto transient = std::make_unique<Conn>();
        ASSERT_TRUE(caller.connectTo(*transient));
        transient.reset();
    }
    caller(args...);
    EXPECT_EQ(first.calls, 4);
    EXPECT_EQ(second.calls, 2);
}

} // namespace

TEST(TrickboxConnectorInstances, EverySignatureDispatchesAndAnswersUnboundCallsNeutrally) {
    // Peer signatures of the clock and value ports.
    exercise<vk::PeerConnector>(sig<double()>());
    exercise<vk::PeerConnector>(sig<unsigned long()>());
    exercise<vk::PeerConnector>(sig<unsigned int()>());
    exercise<vk::PeerConnector>(sig<FrequencySource*()>());
    exercise<vk::PeerConnector>(sig<void(FrequencySource*)>(), someSource());
    exercise<vk::PeerConnector>(sig<void(unsigned int)>(), 5u);
    // Slave signatures of the stimulus, timer and signal ports.
    exercise<vk::SlaveConnector>(sig<bool()>());
    exercise<vk::SlaveConnector>(sig<bool(int)>(), 3);
    exercise<vk::SlaveConnector>(sig<unsigned int(int)>(), 3);
    exercise<vk::SlaveConnector>(sig<unsigned int(unsigned int)>(), 9u);
    exercise<vk::SlaveConnector>(sig<void(int, bool)>(), 3, true);
    exercise<vk::SlaveConnector>(sig<bool(int, unsigned int)>(), 3, 4u);
    exercise<vk::SlaveConnector>(sig<void(unsigned int, unsigned int)>(), 1u, 2u);
    exercise<vk::SlaveConnector>(sig<void(unsigned int)>(), 1u);
    exercise<vk::SlaveConnector>(sig<unsigned long()>());
    exercise<vk::SlaveConnector>(sig<void(pv::PASSwitch_RouteOption, pv::PASSwitch_RouteOption,
                                          pv::PASSwitch_RouteOption, pv::PASSwitch_RouteOption)>(),
                                 pv::PASSwitch_RouteOption(0), pv::PASSwitch_RouteOption(1),
                                 pv::PASSwitch_RouteOption(2), pv::PASSwitch_RouteOption(3));
}

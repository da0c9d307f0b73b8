// Delivery of notices to the attached debuggers.

#include "debug/rebo/rebo_base.h"
#include "tests/debug/rebo/rebo_test_support.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ruravi;
using rebotest::enableFor;
using rebotest::FakeEngine;
using rebotest::Status;
using rebotest::RecordingCallback;
using Log = std::vector<std::string>;

// Gives each test a fresh target whose execution mode comes from a fake engine, plus two recording
// callbacks that start unregistered. The engine is declared before the target because the target
// is built with its address, and so it also outlives the target.
class REBOCallbacksTest : public testing::Test {
protected:
    FakeEngine engine;
    vk::REBOBase target{"top.cpu", &engine};
    // This is the target's own fan-out object, so a notice sent through it reaches the callbacks
    // registered on the target without passing through the target's signal functions.
    vk::REBOBase::CallbackObj& fanOut = target.callbacks();
    RecordingCallback first;
    RecordingCallback second;
};

TEST_F(REBOCallbacksTest, RegistrationRules) {
    const auto enable = enableFor({REBO_CB_String});
    EXPECT_EQ(target.REBOXfaceAddCallback(nullptr, enable.data()), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(target.REBOXfaceAddCallback(&first, nullptr), REBO_STATUS_IllegalArgument);
    // The same null argument gets a different status by route: ArgNotSupported from the interface
    // call here, IllegalArgument from the fan-out's own removeCallback below.
    EXPECT_EQ(target.REBOXfaceRemoveCallback(nullptr), REBO_STATUS_ArgNotSupported);
    // A valid pointer that was never registered is refused too, so removal is not a silent no-op.
    EXPECT_EQ(target.REBOXfaceRemoveCallback(&first), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(fanOut.removeCallback(nullptr), REBO_STATUS_IllegalArgument);

    // Registering again replaces the enable flags, keeping one entry.
    ASSERT_EQ(target.REBOXfaceAddCallback(&first, enable.data()), REBO_STATUS_OK);
    const auto other = enableFor({REBO_CB_Refresh});
    ASSERT_EQ(target.REBOXfaceAddCallback(&first, other.data()), REBO_STATUS_OK);
    EXPECT_FALSE(fanOut.isEnabledFor(REBO_CB_String));
    EXPECT_TRUE(fanOut.isEnabledFor(REBO_CB_Refresh));
    EXPECT_FALSE(fanOut.isEnabledFor(14));
    fanOut.refresh(8);
    // The String flag went away with the second registration, so this text must leave no trace in
    // the log.
    fanOut.doString("ignored");
    EXPECT_EQ(first.log, Log{"refresh 8"});
    EXPECT_EQ(target.REBOXfaceRemoveCallback(&first), REBO_STATUS_OK);
    // Enablement follows the registered callbacks: once the last one that wanted Refresh is gone,
    // the fan-out reports it as disabled.
    EXPECT_FALSE(fanOut.isEnabledFor(REBO_CB_Refresh));
}

TEST_F(REBOCallbacksTest, EnableArrayIsReadOnlyAsFarAsTheIdentifiersGo) {
    // Exactly REBO_CB_Count bytes on the heap: reading further would be caught by the sanitizer.
    std::unique_ptr<uint8_t[]> enable(new uint8_t[REBO_CB_Count]());
    // The trailing parentheses of the allocation zero the array, so Refresh is the only notice
    // switched on.
    enable[REBO_CB_Refresh] = 1;
    ASSERT_EQ(target.REBOXfaceAddCallback(&first, enable.get()), REBO_STATUS_OK);
    fanOut.refresh(2);
    EXPECT_EQ(first.log, Log{"refresh 2"});
}

TEST_F(REBOCallbacksTest, NoticesGoToEveryEnabledCallbackInRegistrationOrder) {
    const auto both = enableFor({REBO_CB_ModeChange, REBO_CB_Reset, REBO_CB_CycleTick, REBO_CB_KillInterface,
                                 REBO_CB_Refresh, REBO_CB_String});
    const auto modeOnly = enableFor({REBO_CB_ModeChange});
    target.REBOXfaceAddCallback(&first, both.data());
    // The second callback enables only mode changes, so of the notices below it may log just the
    // first one.
    target.REBOXfaceAddCallback(&second, modeOnly.data());
    fanOut.modeChange(REBO_EXECMODE_Bpt, 7);
    fanOut.reset(0);
    fanOut.cycleTick();
    fanOut.killInterface();
    fanOut.refresh(1);
    // A null text is dropped before delivery: the first callback has String enabled, yet its log
    // ends with the refresh.
    fanOut.doString(nullptr);
    EXPECT_EQ(first.log, (Log{"mode 2 7", "reset 0", "tick", "kill", "refresh 1"}));
    EXPECT_EQ(second.log, Log{"mode 2 7"});
}

TEST_F(REBOCallbacksTest, QuestionsGoToTheFirstAcceptingCallback) {
    // With nobody registered, the fan-out answers by itself: 0xFFFFFFFF for a failed open, 0 for a
    // close and 1 for a lookup that found nothing.
    EXPECT_EQ(fanOut.appliOpen("f", "r"), 0xFFFFFFFFu);
    EXPECT_EQ(fanOut.appliClose(1), 0u);
    EXPECT_EQ(fanOut.lookupSymbol(3, "abc", 0, nullptr), 1u);
    const auto all = enableFor({REBO_CB_AppliOpen, REBO_CB_AppliInput, REBO_CB_AppliClose, REBO_CB_LookupSymbol,
                                REBO_CB_Bypass});
    // The two callbacks get different answers so that each result shows who was asked. For lookups
    // an answer of 0 means accepted, so the first one's 3 passes the question on and the second
    // one's 0 settles it.
    first.openResult = 5;
    second.openResult = 6;
    first.lookupResult = 3;
    second.lookupResult = 0;
    first.bypassResult = 4;
    second.bypassResult = 0;
    target.REBOXfaceAddCallback(&first, all.data());
    target.REBOXfaceAddCallback(&second, all.data());
    EXPECT_EQ(fanOut.appliOpen("f", "r"), 5u);
    // A null file name is refused without asking anyone, which is why the log below holds a single
    // open entry although both callbacks would have answered.
    EXPECT_EQ(fanOut.appliOpen(nullptr, "r"), 0xFFFFFFFFu);
    char buffer[4];
    uint32_t actual = 0;
    fanOut.appliInput(0, 4, &actual, buffer);
    EXPECT_EQ(fanOut.appliClose(1), 0u);
    EXPECT_EQ(fanOut.lookupSymbol(3, "abc", 0, nullptr), 0u);
    // Both callbacks are asked here, as the two logs show, and the second one's 0 does not
    // displace the 4 given by the first. This differs from the lookup above, where the later 0
    // became the result.
    EXPECT_EQ(fanOut.bypass(3, "cmd", 0, nullptr), 4u);
    EXPECT_EQ(first.log, (Log{"open f", "input", "close", "lookup abc", "bypass cmd"}));
    EXPECT_EQ(second.log, (Log{"lookup abc", "bypass cmd"}));
    // The first answer 0 ends the search.
    first.lookupResult = 0;
    EXPECT_EQ(fanOut.lookupSymbol(3, "xyz", 0, nullptr), 0u);
    // The last entry is still the earlier bypass, which proves that the second callback was not
    // asked about xyz.
    EXPECT_EQ(second.log.back(), "bypass cmd");
}

TEST_F(REBOCallbacksTest, ApplicationOutputFallsBackToStringListeners) {
    const auto strings = enableFor({REBO_CB_String});
    target.REBOXfaceAddCallback(&first, strings.data());
    uint32_t actual = 0;
    // Output on stream 3 is not turned into a string notice, so the string listener stays silent.
    fanOut.appliOutput(3, 2, &actual, "hi");
    EXPECT_TRUE(first.log.empty());
    // The text is cut to the given count, not to its terminator: 2 characters of "hi there" arrive
    // as "hi", and the actual count is reported as 2.
    fanOut.appliOutput(1, 2, &actual, "hi there");
    EXPECT_EQ(first.log, Log{"string hi"});
    EXPECT_EQ(actual, 2u);

    const auto output = enableFor({REBO_CB_AppliOutput});
    // Once a callback enables AppliOutput, it takes the output and the fallback stops, so the
    // string listener's log stays at one entry.
    target.REBOXfaceAddCallback(&second, output.data());
    fanOut.appliOutput(2, 3, &actual, "out");
    EXPECT_EQ(second.log, Log{"output 2 out"});
    EXPECT_EQ(first.log.size(), 1u);
}

// Chains two fan-outs. The parent forwards the output to the child's fan-out, which has no output
// listener of its own and so falls back to its string listener. The count of 5 travels back
// through both levels to the caller.
TEST_F(REBOCallbacksTest, AnotherFanOutCanBeAttachedAsACallback) {
    vk::REBOBase child("top.cpu.core", nullptr);
    const auto output = enableFor({REBO_CB_AppliOutput});
    const auto strings = enableFor({REBO_CB_String});
    target.REBOXfaceAddCallback(&child.callbacks(), output.data());
    child.REBOXfaceAddCallback(&first, strings.data());
    uint32_t actual = 0;
    fanOut.appliOutput(1, 5, &actual, "hello");
    EXPECT_EQ(first.log, Log{"string hello"});
    EXPECT_EQ(actual, 5u);
    // A fan-out asked for the callback interface by name hands out itself, the same object that
    // was registered with the parent.
    EXPECT_EQ(child.callbacks().ObtainInterface("ruravi.REBOCallbackObj2", 0, nullptr), &child.callbacks());
}

TEST_F(REBOCallbacksTest, CallbackMayRemoveItselfOrOthersFromInsideANotice) {
    RecordingCallback third;
    const auto mode = enableFor({REBO_CB_ModeChange});
    target.REBOXfaceAddCallback(&first, mode.data());
    target.REBOXfaceAddCallback(&second, mode.data());
    target.REBOXfaceAddCallback(&third, mode.data());
    // The start value 99 differs from the expected OK, so the checks fail if the hook never ran.
    Status removedSelf = 99;
    Status removedOther = 99;
    // The hook runs inside the delivery, on the delivering thread. Removal must return at once
    // here, because waiting for the running delivery to end would mean waiting for itself.
    first.onModeChange = [&] {
        removedSelf = target.REBOXfaceRemoveCallback(&first);
        removedOther = target.REBOXfaceRemoveCallback(&second);
    };
    target.signalModeChange(REBO_EXECMODE_Stop, 0);
    EXPECT_EQ(removedSelf, REBO_STATUS_OK);
    EXPECT_EQ(removedOther, REBO_STATUS_OK);
    // The removed callback hears nothing more, not even the notice in progress.
    EXPECT_EQ(first.log, Log{"mode 0 0"});
    EXPECT_TRUE(second.log.empty());
    EXPECT_EQ(third.log, Log{"mode 0 0"});
    // A second notice shows that the list survived being changed during the walk: the first
    // callback stays at one entry while the third reaches two.
    target.signalModeChange(REBO_EXECMODE_Run, 0);
    EXPECT_EQ(first.log.size(), 1u);
    EXPECT_EQ(third.log.size(), 2u);
}

TEST_F(REBOCallbacksTest, CallbackMayAddAnotherFromInsideANotice) {
    const auto mode = enableFor({REBO_CB_ModeChange});
    target.REBOXfaceAddCallback(&first, mode.data());
    first.onModeChange = [&] {
        first.onModeChange = nullptr;
        target.REBOXfaceAddCallback(&second, mode.data());
    };
    target.signalModeChange(REBO_EXECMODE_Stop, 0);
    // The callback added during the Stop notice does not hear that one. Its log starts with this
    // Run notice, recorded as mode 1.
    target.signalModeChange(REBO_EXECMODE_Run, 0);
    EXPECT_EQ(second.log, Log{"mode 1 0"});
}

// Holds a delivery open on one thread while another removes the callback. Removal may return only
// after the delivery has ended, because from then on the owner may destroy the callback.
TEST_F(REBOCallbacksTest, RemovalFromAnotherThreadWaitsForTheRunningDelivery) {
    const auto mode = enableFor({REBO_CB_ModeChange});
    target.REBOXfaceAddCallback(&first, mode.data());
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> removed{false};
    first.onModeChange = [&] {
        inside = true;
        EXPECT_TRUE(vltest::waitUntil([&] { return release.load(); }));
    };
    std::thread simulation([&] { target.signalModeChange(REBO_EXECMODE_Stop, 0); });
    // The remover starts only once the delivery is known to be inside the callback; otherwise the
    // removal could win the race and have nothing to wait for.
    EXPECT_TRUE(vltest::waitUntil([&] { return inside.load(); }));
    std::thread debugger([&] {
        target.REBOXfaceRemoveCallback(&first);
        removed = true;
    });
    // The pause gives the remover time to come back too early, which the next check would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load());
    release = true;
    simulation.join();
    debugger.join();
    EXPECT_TRUE(removed.load());
}

// The component's hook and the debugger's callback append to one shared log, so its sequence shows
// which ran first. A breakpoint hit 3 arrives at the hook as mode 2 with number 3.
TEST_F(REBOCallbacksTest, ModeChangeReachesTheComponentHookFirst) {
    struct Hook {
        Log* log;
        void modeChange(uint32_t mode, uint32_t bpt) {
            log->push_back("hook " + std::to_string(mode) + " " + std::to_string(bpt));
        }
    };
    Log order;
    Hook hook{&order};
    vk::UserREBOImplementationProtocol own;
    own.callbackModeChange.addBehaviour(vk::BehaviourBinding(&hook, &Hook::modeChange));
    target.userPort().connect(&own);
    const auto mode = enableFor({REBO_CB_ModeChange});
    target.REBOXfaceAddCallback(&first, mode.data());
    first.onModeChange = [&] { order.push_back("debugger"); };
    target.signalBreakpointHit(3);
    EXPECT_EQ(order, (Log{"hook 2 3", "debugger"}));
}

TEST_F(REBOCallbacksTest, SignalsOfTheDebugInterface) {
    const auto all = enableFor({REBO_CB_ModeChange, REBO_CB_String, REBO_CB_Refresh, REBO_CB_KillInterface});
    target.REBOXfaceAddCallback(&first, all.data());
    target.signalModeChangeRun();
    target.signalModeChangeStop();
    // The end of a reset is announced as a mode change, logged as mode 5, and not through the
    // reset notice.
    target.signalResetDone();
    target.signalBreakpointHit(9);
    target.signalMessage("text");
    target.signalKillInterface();
    // The warning is formatted in printf style, prefixed with "Warning: " and sent as a string
    // notice, so it needs the String flag.
    target.reportWarning("low %d", 3);
    EXPECT_EQ(first.log, (Log{"mode 1 0", "mode 0 0", "mode 5 0", "mode 2 9", "string text", "kill",
                              "string Warning: low 3"}));
}

TEST_F(REBOCallbacksTest, RefreshIsDeliveredOnlyWhileStopped) {
    const auto refresh = enableFor({REBO_CB_Refresh});
    target.REBOXfaceAddCallback(&first, refresh.data());
    // A return of 0 means the refresh was delivered. While the engine reports Run, the same call
    // returns 1 and the callback hears nothing.
    EXPECT_EQ(target.signalRefresh(2), 0u);
    engine.mode = REBO_EXECMODE_Run;
    EXPECT_EQ(target.signalRefresh(4), 1u);
    EXPECT_EQ(first.log, Log{"refresh 2"});

    // The component's refresh notice arrives through its debug protocol port.
    engine.mode = REBO_EXECMODE_Stop;
    rebotest::FakeComponent component(target);
    component.port.reboRefresh(16);
    EXPECT_EQ(first.log.back(), "refresh 16");

    vk::REBOBase lonely("lonely", nullptr);
    lonely.REBOXfaceAddCallback(&second, refresh.data());
    // Without an engine there is no stopped state to rely on, so the refresh is refused even
    // though a callback has enabled it.
    EXPECT_NE(lonely.signalRefresh(1), 0u);
    EXPECT_TRUE(second.log.empty());
}

TEST_F(REBOCallbacksTest, ARefreshTriggeredDuringARefreshIsNotForwarded) {
    const auto refresh = enableFor({REBO_CB_Refresh});
    // This callback asks for another refresh while handling one. The outer call delivers reason 1
    // and returns 0; the inner one, with reason 2, gets 1 back and is not logged. Without that
    // rule the two functions would call each other endlessly.
    struct Nested : RecordingCallback {
        vk::REBOBase* target = nullptr;
        uint32_t inner = 99;
        void refresh(uint32_t reason) override {
            RecordingCallback::refresh(reason);
            inner = target->signalRefresh(reason + 1);
        }
    } nested;
    nested.target = &target;
    target.REBOXfaceAddCallback(&nested, refresh.data());
    EXPECT_EQ(target.signalRefresh(1), 0u);
    EXPECT_EQ(nested.log, Log{"refresh 1"});
    EXPECT_EQ(nested.inner, 1u);
}

} // namespace

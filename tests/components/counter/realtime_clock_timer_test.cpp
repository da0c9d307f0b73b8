// The host-time timer: expiries handed to the simulation thread, re-arming, cancel races, the
// accuracy warning, and the worker's life.

#include "components/counter/realtime_clock_timer.h"

#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Drives a RealtimeClockTimer through its ports and checks when an expiry reaches the callback. A
// worker waits in host time and, at the deadline, only queues a hand-over in the fake scheduler;
// the callback runs when the test thread, in the role of the simulation thread, calls
// runCallbacks(). The cancel and replace cases act in the gap between those two steps. What the
// callback returns re-arms the timer by that many ticks, and zero leaves it off. Deadlines are
// real time, so the checks use lower bounds and generous limits instead of exact times.
struct Callback {
    uint64_t signal() {
        ++calls;
        times.push_back(Clock::now());
        // The count has already gone up, so the first call reads entry 0: with {20000, 0} it
        // returns 20000 and the second call returns 0. Calls past the end of the list get entry 0
        // again, not the last entry.
        return next.empty() ? 0 : next[calls - 1 < static_cast<int>(next.size()) ? calls - 1 : 0];
    }
    int calls = 0;
    std::vector<uint64_t> next; // result of call i
    std::vector<Clock::time_point> times;
};

struct Fixture {
    // The context gets its scheduler before the timer is built, because the timer's constructor
    // throws without one. init() comes last, when the ports it may lead to are connected.
    Fixture() : context(&scheduler) {
        timer = std::make_unique<RealtimeClockTimer>("top:timer", &context);
        control.connect(timer->findPort("$control"));
        control.message.addBehaviour(vk::BehaviourBinding(this, &Fixture::onMessage));
        callbackPort.signal.addBehaviour(vk::BehaviourBinding(&callback, &Callback::signal));
        callbackPort.connect(timer->findPort("timer_callback"));
        timerControl.connect(timer->findPort("timer_control"));
        frequency.connect(timer->findPort("set_frequency"));
        control.init();
    }
    // The timer is reset by hand because members are destroyed in reverse order: callback and the
    // ports would otherwise be gone while the timer wired to them still existed. WorkerLife has
    // already terminated once when it gets here, so a second terminate() has to be harmless.
    ~Fixture() {
        control.terminate();
        timer.reset();
    }
    void onMessage(const std::string& text, int severity) {
        // The severity becomes a prefix of the text, so one string comparison covers both:
        // severity 0 with "top.timer: ..." is kept as "0top.timer: ...".
        messages.push_back(std::to_string(severity) + text);
    }

    // Waits (with a wall-clock limit) until the worker has handed an expiry over.
    bool waitForHandOver() {
        // Looks at the queue without running it, which leaves the caller room to cancel or replace
        // the setting before delivery.
        return vltest::waitUntil([this] { return scheduler.pendingCallbacks() != 0; });
    }
    // Runs hand-overs until the callback count reaches n.
    bool deliverUntil(int n) {
        // The queue is run again at every poll, since a callback that re-arms the timer leads to a
        // further hand-over only after another wait.
        return vltest::waitUntil([this, n] {
            scheduler.runCallbacks();
            return callback.calls >= n;
        });
    }

    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context;
    std::unique_ptr<RealtimeClockTimer> timer;
    vk::VKControlProtocol control;
    vk::TimerCallback64Port callbackPort;
    vk::TimerControl64 timerControl;
    vk::ValuePort64 frequency;
    Callback callback;
    std::vector<std::string> messages;
};

} // namespace

TEST(RealtimeClockTimer, SetZeroExpiresAtOnceOnTheSimulationThread) {
    Fixture f;
    f.timerControl.set(0);
    // The worker may have timed out already at this point. The check holds regardless, because a
    // setting counts as set until its hand-over has run.
    EXPECT_TRUE(f.timerControl.isSet());
    ASSERT_TRUE(f.waitForHandOver());
    EXPECT_EQ(f.callback.calls, 0); // nothing runs on the worker thread
    f.scheduler.runCallbacks();
    EXPECT_EQ(f.callback.calls, 1);
    EXPECT_FALSE(f.timerControl.isSet());
    EXPECT_EQ(f.timerControl.remaining(), 0u);
}

TEST(RealtimeClockTimer, FiresNoEarlierThanItsDeadlineAndRearms) {
    Fixture f;
    f.frequency.setValue(1000000); // 1 tick = 1 us
    f.callback.next = {20000, 0};  // fire again 20 ms later, then stop
    // Taken before set(), so the deadline cannot lie less than 20 ms after it: 20000 ticks of 1
    // us. Taken afterwards, a delay between the two lines could make a correct expiry look early.
    const auto start = Clock::now();
    f.timerControl.set(20000);
    ASSERT_TRUE(f.deliverUntil(2));
    EXPECT_GE(f.callback.times[0] - start, std::chrono::milliseconds(20));
    EXPECT_GE(f.callback.times[1] - f.callback.times[0], std::chrono::milliseconds(20));
    // Generous upper bound for a loaded machine.
    EXPECT_LT(f.callback.times[1] - start, std::chrono::seconds(3));
    EXPECT_FALSE(f.timerControl.isSet());
    EXPECT_TRUE(f.messages.empty());
}

TEST(RealtimeClockTimer, RemainingCountsDownWithHostTime) {
    Fixture f;
    f.frequency.setValue(100000000);
    f.timerControl.set(100000000); // one second
    const uint64_t first = f.timerControl.remaining();
    // At 100 MHz the setting is one second, so the lower bound allows half a second to pass
    // between set() and this reading.
    EXPECT_LE(first, 100000000u);
    EXPECT_GT(first, 50000000u);
    // 5 ms are 500000 ticks at this rate, enough for a strictly smaller reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LT(f.timerControl.remaining(), first);
    f.timerControl.cancel();
    EXPECT_EQ(f.timerControl.remaining(), 0u);
}

TEST(RealtimeClockTimer, WarnsOnEverySetWhenTheFrequencyDoesNotDivideOneSecond) {
    struct Case {
        uint64_t hz;
        size_t warnings;
    };
    // 10^9 / 30000000 is 33.3 ns a tick, not a whole number, so both set() calls warn. 100 MHz
    // gives 10 ns and stays silent, and so does 0, which is replaced by the fallback rate. The
    // settings last ten seconds or more, so no expiry interferes.
    for (const Case& c : {Case{100000000, 0}, Case{30000000, 2}, Case{0, 0}}) {
        Fixture f;
        f.frequency.setValue(c.hz);
        f.timerControl.set(1000000000);
        f.timerControl.set(1000000000);
        EXPECT_EQ(f.messages.size(), c.warnings) << c.hz;
        if (c.warnings) {
            EXPECT_EQ(f.messages[0],
                      "0top.timer: accuracy problem - frequency should be a divisor of 10^9\n");
        }
        if (c.hz == 0) {
            EXPECT_EQ(f.timer->frequency(), 100000000u); // the fallback rate
        }
    }
}

TEST(RealtimeClockTimer, CancelAfterTheTimeOutSuppressesTheExpiry) {
    Fixture f;
    f.timerControl.set(0);
    ASSERT_TRUE(f.waitForHandOver());
    // The hand-over is already queued and cannot be taken back; it still runs below and has to
    // find that its setting is gone.
    f.timerControl.cancel();
    f.scheduler.runCallbacks();
    EXPECT_EQ(f.callback.calls, 0);
}

TEST(RealtimeClockTimer, AStaleTimeOutDoesNotFireANewSetting) {
    Fixture f;
    f.frequency.setValue(100000000);
    f.timerControl.set(0);
    ASSERT_TRUE(f.waitForHandOver());
    // The old setting timed out; before the hand-over runs, it is replaced by a one-second one.
    f.timerControl.cancel();
    // The timer is set again when the old hand-over runs, so being set is not enough to fire: the
    // hand-over has to be told apart from the present setting.
    f.timerControl.set(100000000);
    f.scheduler.runCallbacks();
    EXPECT_EQ(f.callback.calls, 0);
    EXPECT_TRUE(f.timerControl.isSet());
    // A hand-over right after a set, without a cancel in between, is just as stale.
    f.timerControl.set(0);
    ASSERT_TRUE(f.waitForHandOver());
    f.timerControl.set(100000000);
    f.scheduler.runCallbacks();
    EXPECT_EQ(f.callback.calls, 0);
    EXPECT_GT(f.timerControl.remaining(), 0u);
}

TEST(RealtimeClockTimer, TheLatestSetWins) {
    Fixture f;
    f.frequency.setValue(100000000);
    // 10^12 ticks at 100 MHz are 10000 seconds. The second set() has to reach a worker that is
    // already waiting for that deadline, or deliverUntil runs into its limit.
    f.timerControl.set(1000000000000ull); // far away
    f.timerControl.set(0);
    ASSERT_TRUE(f.deliverUntil(1));
    EXPECT_EQ(f.callback.calls, 1);
}

// Settings whose deadline lies beyond the steady clock's range wait, they do not expire at once.
TEST(RealtimeClockTimer, AVeryLongSettingDoesNotFire) {
    // At 10 ns a tick, 2^62 ticks are about 4.6 * 10^19 ns, more than 64 bits hold. A product that
    // wrapped could land in the past and fire at once.
    for (uint64_t ticks : {1ull << 62, ~0ull}) {
        SCOPED_TRACE(ticks);
        Fixture f;
        f.frequency.setValue(100000000);
        f.timerControl.set(ticks);
        EXPECT_FALSE(vltest::waitUntil([&f] { return f.scheduler.pendingCallbacks() != 0; },
                                       std::chrono::milliseconds(200)));
        f.scheduler.runCallbacks();
        EXPECT_EQ(f.callback.calls, 0);
        EXPECT_TRUE(f.timerControl.isSet());
        EXPECT_GT(f.timerControl.remaining(), 900000000000000000ull); // 2^63 ns at 10 ns a tick
    }
}

TEST(RealtimeClockTimer, WorkerLife) {
    {
        Fixture f; // never set: terminate joins nothing
        EXPECT_FALSE(f.timer->workerRunning());
    }
    {
        Fixture f;
        f.timerControl.set(1000000000000ull);
        EXPECT_TRUE(f.timer->workerRunning());
        // The deadline is far off, so the worker has to be woken to end; terminate() also drops
        // the setting.
        f.control.terminate();
        EXPECT_FALSE(f.timer->workerRunning());
        EXPECT_FALSE(f.timerControl.isSet());
    }
    {
        // Destroyed without terminate: the worker is stopped and joined all the same.
        vltest::FakeScheduler scheduler;
        // No control protocol is connected here, so neither init() nor terminate() reaches the
        // timer, and its destructor alone has to end the worker's wait.
        vltest::FakeSimulationContext context(&scheduler);
        auto timer = std::make_unique<RealtimeClockTimer>("t", &context);
        vk::TimerControl64 control;
        control.connect(timer->findPort("timer_control"));
        control.set(1000000000000ull);
        EXPECT_TRUE(timer->workerRunning());
        timer.reset();
    }
}

TEST(RealtimeClockTimer, NeedsAScheduler) {
    // A context built without a scheduler leaves the timer nowhere to hand expiries over, which
    // the constructor reports at once.
    vltest::FakeSimulationContext context;
    EXPECT_THROW(RealtimeClockTimer("t", &context), std::runtime_error);
}

TEST(RealtimeClockTimerFactory, DescribesTheType) {
    vk::ComponentFactory* factory = makeRealtimeClockTimerFactory();
    ASSERT_EQ(factory->getNumParameterGroups(), 1u);
    const vk::ParameterGroup* group = factory->getParameterGroup(0u);
    EXPECT_EQ(group->numParameters, 0u);
    EXPECT_STREQ(group->targetInfo->targetName, "RealtimeClockTimer");
    EXPECT_STREQ(group->targetInfo->version, "unreleased");
    EXPECT_STREQ(group->targetInfo->description, "Host Time Based Timer Module for Generic Timers");
    EXPECT_STREQ(group->targetInfo->componentType, "Peripheral");
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context(&scheduler);
    std::unique_ptr<vk::ComponentBase> timer(factory->instantiate("top:rt", &context, vk::Params()));
    // The factory is released while the timer lives on in its unique_ptr; the calls below need the
    // instance alone.
    factory->release();
    vk::CAInterfaceMap map;
    static_cast<vk::Component*>(timer.get())->populateREBOMap(map, "");
    // The key is the last part of the instance name, "rt" from "top:rt", put after the empty
    // prefix.
    ASSERT_EQ(map.count("rt"), 1u);
    auto* debug = static_cast<ruravi::REBO*>(map["rt"]);
    ruravi::REBOTargetFeatures_t features;
    ASSERT_EQ(debug->REBOXfaceGetFeatures(&features), ruravi::REBO_STATUS_OK);
    EXPECT_STREQ(features.targetName, "RealtimeClockTimer");
    // The debug interface reports a version of its own, different from the "unreleased" in the
    // factory's target information.
    EXPECT_STREQ(features.targetVersion, "11.19.14");
}

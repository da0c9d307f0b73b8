// Clock timers: intervals in cycles of the clock on clk_in, long intervals in chunks, rate changes,
// stopped and missing clocks, the user's next interval and checkpoints.

#include "framework/checkpoint/serialization.h"
#include "framework/component/params.h"
#include "framework/json/json_value.h"
#include "framework/util/environment.h"
#include "model/clock/clock_timer.h"
#include "model/clock/frequency_source.h"
#include "tests/model/clock/clock_test_support.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using clocktest::ClockTest;

namespace {

using clocktest::TestClock;

// What a model wires to a timer: a clock producer, the control port and the callback.
template <class Timer, class Control, class Callback, class Count> class TimerUser {
public:
    // Wires all three ports, but no clock source is set yet, so a test decides when the timer gets
    // one. The callback is bound to this object's address, so a user must stay where it was built.
    explicit TimerUser(vk::SimulationContext* context, vltest::FakeScheduler& scheduler)
        : timer(std::make_unique<Timer>("top:timer", context)), scheduler_(scheduler) {
        callback.signal.addBehaviour(vk::BehaviourBinding(this, &TimerUser::expired));
        vk::connectPorts(&control, timer->findPort("timer_control"));
        vk::connectPorts(&callback, timer->findPort("timer_callback"));
        vk::connectPorts(&clock, timer->findPort("clk_in"));
    }
    // Called by the timer at each expiry. The return value is the next interval in cycles, and 0
    // lets the timer end, which is also the answer once the queue is empty.
    Count expired() {
        calls.push_back(scheduler_.getCurrentTime());
        if (next.empty()) return 0;
        Count value = next.front();
        next.pop_front();
        return value;
    }

    std::unique_ptr<Timer> timer;
    vk::ClockSignal clock;
    Control control;
    Callback callback;
    // Scheduler time of each expiry, in ticks.
    std::vector<uint64_t> calls;
    std::deque<Count> next;

private:
    vltest::FakeScheduler& scheduler_;
};

using User64 = TimerUser<vk::ClockTimer64, vk::TimerControl64, vk::TimerCallback64Port, uint64_t>;
using User32 = TimerUser<vk::ClockTimer, vk::TimerControl, vk::TimerCallbackPort, uint32_t>;

// The timer is built as a member, before SetUp runs. Its time-zero hook is therefore already
// waiting and gets consumed there, so later counts returned by advance cover only the timer's own
// events.
class ClockTimerTest : public ClockTest {
protected:
    // The timer's time-zero hook fires in the first time step.
    void SetUp() override { EXPECT_EQ(scheduler.advance(0), 1u); }

    TestClock clock{1.0e8}; // 100 MHz: 10000 ticks per cycle
    // Declared after the clock, so the timer is destroyed first and does not outlive the source it
    // listens to.
    User64 user{&context, scheduler};
};

TEST_F(ClockTimerTest, IntervalsFollowTheClock) {
    user.clock.setClock(&clock);
    user.control.set(250);
    EXPECT_TRUE(user.control.isSet());
    EXPECT_EQ(user.control.remaining(), 250u);
    // 250 cycles of 10000 ticks expire at tick 2500000. This stops one tick short, where less than
    // a whole cycle is left.
    scheduler.advance(2499999);
    EXPECT_TRUE(user.calls.empty());
    EXPECT_EQ(user.control.remaining(), 0u); // the last tick rounds down
    scheduler.advance(1);
    EXPECT_EQ(user.calls, (std::vector<uint64_t>{2500000}));
    EXPECT_FALSE(user.control.isSet());

    // The user's answer starts the next interval at once, counted from the expiry.
    user.next = {100, 0};
    // Set at tick 2500000, 10 cycles end at 2600000. The answer 100 then runs until 3600000, and
    // the answer 0 stops the timer. A single long advance covers both, yet the calls carry the
    // exact expiry times.
    user.control.set(10);
    scheduler.advance(100000000);
    EXPECT_EQ(user.calls, (std::vector<uint64_t>{2500000, 2600000, 3600000}));
    EXPECT_FALSE(user.timer->isTimerSet());
}

// An interval above 2^30 cycles is scheduled piecewise. 3000000000 cycles take two full chunks and
// a rest of 852516352 cycles, and the user is called only after the rest.
TEST_F(ClockTimerTest, LongIntervalsRunInChunks) {
    user.clock.setClock(&clock);
    user.timer->setTimer(3000000000ull);
    const uint64_t chunkTicks = 10737418240000ull; // 2^30 cycles at 100 MHz
    // The result of 1 is the inner event at the end of the chunk, which reschedules without
    // calling the user.
    EXPECT_EQ(scheduler.advance(chunkTicks), 1u);
    EXPECT_EQ(user.control.remaining(), 3000000000ull - 0x40000000ull);
    EXPECT_EQ(scheduler.advance(chunkTicks), 1u);
    EXPECT_TRUE(user.calls.empty());
    EXPECT_EQ(user.timer->getTimerRemaining(), 3000000000ull - 0x80000000ull);
    EXPECT_EQ(scheduler.advance(30000000000000ull - 2 * chunkTicks), 1u);
    EXPECT_EQ(user.calls, (std::vector<uint64_t>{30000000000000ull}));
}

TEST_F(ClockTimerTest, RateChangesRetimeTheRest) {
    user.clock.setClock(&clock);
    user.control.set(1000);
    scheduler.advance(5000000); // half-way
    // 500 of the 1000 cycles are left. At 50 MHz a cycle takes 20000 ticks, so they need 10000000
    // more ticks and expire at 15000000 instead of 10000000.
    clock.setFrequency(5.0e7);
    EXPECT_EQ(user.control.remaining(), 500u);
    scheduler.advance(5000000);
    EXPECT_EQ(user.control.remaining(), 250u);
    scheduler.advance(5000000);
    EXPECT_EQ(user.calls, (std::vector<uint64_t>{15000000}));
}

TEST_F(ClockTimerTest, StoppedClockHoldsTheInterval) {
    user.clock.setClock(&clock);
    user.control.set(1000);
    scheduler.advance(5000000);
    // A rate of 0 Hz freezes the count: the timer stays set with its 500 cycles, however much time
    // passes.
    clock.setFrequency(0.0);
    EXPECT_TRUE(user.control.isSet());
    EXPECT_EQ(user.control.remaining(), 500u);
    scheduler.advance(1000000000);
    EXPECT_TRUE(user.calls.empty());
    EXPECT_EQ(user.control.remaining(), 500u);
    clock.setFrequency(1.0e8);
    // The clock resumes at tick 1005000000, and the 500 held cycles add 5000000 ticks.
    scheduler.advance(5000000);
    EXPECT_EQ(user.calls, (std::vector<uint64_t>{1010000000}));
}

TEST_F(ClockTimerTest, NoClockHoldsUntilOneIsConnected) {
    user.control.set(300);
    EXPECT_TRUE(user.control.isSet());
    EXPECT_EQ(user.control.remaining(), 300u);
    scheduler.advance(1000000);
    EXPECT_TRUE(user.calls.empty());
    // The interval starts counting when the clock arrives at tick 1000000 and not when it was set,
    // so 300 cycles end at tick 4000000.
    user.clock.setClock(&clock);
    scheduler.advance(3000000);
    EXPECT_EQ(user.calls, (std::vector<uint64_t>{4000000}));

    user.control.set(50);
    user.control.cancel();
    EXPECT_FALSE(user.control.isSet());
    // Runs far past the 50 cycles, to show that cancel leaves no event behind.
    scheduler.advance(10000000);
    EXPECT_EQ(user.calls.size(), 1u);
}

// An interval of zero needs no clock, as there is nothing to convert. The callback still comes
// from the scheduler, which advance(0) lets run without moving time.
TEST_F(ClockTimerTest, ZeroCyclesCallBackInThisTimeStep) {
    for (bool withClock : {false, true}) {
        user.clock.setClock(withClock ? &clock : nullptr);
        user.calls.clear();
        const uint64_t now = scheduler.getCurrentTime();
        user.control.set(0);
        scheduler.advance(0);
        EXPECT_EQ(user.calls, (std::vector<uint64_t>{now})) << withClock;
        // Moves time on, so that the second pass expects a different time stamp from the first.
        scheduler.advance(7);
    }
}

TEST_F(ClockTimerTest, IntervalsShorterThanATick) {
    TestClock fast(1.0e13); // a tenth of a tick per cycle
    user.clock.setClock(&fast);
    // If the answer were started as an interval of 0 ticks, it would expire again within the same
    // time step, and a user that kept answering 1 would hold time still. A second entry in calls
    // would show such a restart.
    user.next = {1};
    user.control.set(1); // schedules 0 ticks: called back at once
    scheduler.advance(0);
    EXPECT_EQ(user.calls.size(), 1u);
    // The answer 1 converts to 0 ticks: the timer ends there.
    EXPECT_FALSE(user.control.isSet());
    scheduler.advance(100);
    EXPECT_EQ(user.calls.size(), 1u);
}

TEST_F(ClockTimerTest, SlowClocksNeverOverflowTheTicks) {
    TestClock slow(1.0); // 1e12 ticks per cycle
    user.clock.setClock(&slow);
    // 2^30 cycles of 1e12 ticks are about 1.07e21 ticks, while 64 bits hold about 1.8e19. The
    // timer therefore has to limit a chunk by ticks as well as by cycles.
    user.control.set(0x40000000); // 2^30 s: far beyond 64 bits of ticks
    EXPECT_EQ(user.control.remaining(), 0x40000000u);
    const uint64_t cap = vk::ClockTimer64_Impl::kMaxTicksPerScheduling;
    EXPECT_EQ(scheduler.advance(cap), 1u); // one chunk within the cap
    EXPECT_TRUE(user.calls.empty());
    EXPECT_TRUE(user.control.isSet());
    const uint64_t left = user.control.remaining();
    EXPECT_LT(left, 0x40000000u);
    // At 1 Hz the chunk must cover fewer than 4700000 cycles, so nearly the whole interval is
    // still to come.
    EXPECT_GT(left, 0x40000000u - 4700000u);
}

TEST_F(ClockTimerTest, AMissingSourceHoldsRatherThanConverting) {
    user.clock.setClock(&clock);
    user.next = {300};
    user.control.set(1000);
    // Unlike a rate of 0 Hz, a missing source does not stop what is already scheduled: the 1000
    // cycles still end at tick 10000000. Only the next conversion from cycles to ticks has to
    // wait.
    user.clock.setClock(nullptr);
    scheduler.advance(10000000);
    // The interval ran out at the old rate; the next one waits for a clock.
    EXPECT_EQ(user.calls, (std::vector<uint64_t>{10000000}));
    EXPECT_TRUE(user.control.isSet());
    EXPECT_EQ(user.control.remaining(), 300u);
    scheduler.advance(50000000);
    // The clock returns at tick 60000000, and the 300 held cycles add 3000000 ticks.
    user.clock.setClock(&clock);
    scheduler.advance(3000000);
    EXPECT_EQ(user.calls, (std::vector<uint64_t>{10000000, 63000000}));

    // A long interval keeps its rest when the clock goes away between chunks.
    user.calls.clear();
    user.control.set(3000000000ull);
    user.clock.setClock(nullptr);
    scheduler.advance(10737418240000ull);
    EXPECT_TRUE(user.calls.empty());
    EXPECT_EQ(user.control.remaining(), 3000000000ull - 0x40000000ull);

    // A new interval set meanwhile replaces the running one.
    user.clock.setClock(&clock);
    user.clock.setClock(nullptr);
    // The chunk scheduled before the clock went away must be dropped, or it would expire during
    // the long advance and disturb the 40 cycles now waiting.
    user.control.set(40);
    scheduler.advance(100000000000000ull);
    EXPECT_TRUE(user.calls.empty());
    EXPECT_EQ(user.control.remaining(), 40u);
}

TEST_F(ClockTimerTest, DestroyedSourceStopsTheTimer) {
    auto transient = std::make_unique<TestClock>(1.0e8);
    user.clock.setClock(transient.get());
    user.control.set(100);
    // Destroying the source cancels the interval outright, whereas setting a null clock keeps it.
    transient.reset();
    EXPECT_FALSE(user.control.isSet());
    scheduler.advance(100000000);
    EXPECT_TRUE(user.calls.empty());
    EXPECT_EQ(user.timer->findPort("clk_in")->getName(), "clk_in");
}

TEST_F(ClockTimerTest, UnconnectedCallbackDoesNotRestart) {
    vk::ClockTimer64 lonely("top:lonely", &context);
    // This timer has its own time-zero hook. Letting it fire here keeps it out of the count
    // checked below.
    scheduler.advance(0);
    vk::ClockSignal producer;
    vk::connectPorts(&producer, lonely.findPort("clk_in"));
    producer.setClock(&clock);
    lonely.setTimer(10);
    // 10 cycles end after 100000 ticks, well within this advance. Exactly one event means that a
    // callback with nobody attached counts as the answer 0.
    EXPECT_EQ(scheduler.advance(1000000), 1u);
    EXPECT_FALSE(lonely.isTimerSet());
}

// A scheduler thread that runs ahead of the scheduler's time.
class AheadRunnable : public vk::v1_scheduler::SchedulerRunnable {
public:
    const char* getName() const override { return "ahead"; }
    void threadProc() override { body(); }
    void breakQuantum(uint64_t) override {}
    bool stopRequest() override { return false; }
    void clearStopRequest() override {}
    bool setThreadProperty(uint32_t, uint64_t) override { return false; }
    // The local time is the one property offered. Returning false for the others tells the caller
    // that value was not filled in.
    bool getThreadProperty(uint32_t property, uint64_t& value) override {
        if (property != TP_LOCAL_TIME) return false;
        value = localTime;
        return true;
    }

    // Ticks by which the thread is ahead; the test adds them to the scheduler's time.
    uint64_t localTime = 0;
    std::function<void()> body;
};

TEST_F(ClockTest, LocalTimeOfTheCallingThreadWhenAskedFor) {
    TestClock clock(1.0e8);
    for (const char* setting : {"true", "off"}) {
        std::unique_ptr<User64> made;
        {
            // The variable is set only while the timer is constructed, so the choice must be made
            // there and kept for later calls.
            vltest::ScopedEnv localTime("VELORA_ENABLE_TIMER_LOCAL_TIME", setting);
            made.reset(new User64(&context, scheduler));
        }
        User64& user = *made;
        user.clock.setClock(&clock);
        AheadRunnable runnable;
        runnable.localTime = 7777;
        uint64_t remainingInThread = 0;
        runnable.body = [&] {
            // Set from inside the thread. With local time enabled the interval counts from the
            // thread's own time, so it expires 7777 ticks later than with the setting off.
            user.control.set(250);
            remainingInThread = user.control.remaining();
        };
        std::unique_ptr<vk::v1_scheduler::SchedulerThread> thread(scheduler.createThread("ahead", &runnable));
        thread->start();
        const uint64_t start = scheduler.getCurrentTime();
        ASSERT_TRUE(scheduler.runThread(thread.get()));
        EXPECT_EQ(remainingInThread, 250u) << setting;
        scheduler.advance(10000000);
        const bool local = std::string(setting) == "true";
        EXPECT_EQ(user.calls, (std::vector<uint64_t>{start + 2500000 + (local ? 7777 : 0)})) << setting;
    }
}

// ---- checkpoints ----

std::string saved(vk::ClockTimer64& timer) {
    // The whole state is one string under the given key: the remaining cycles in decimal, or
    // "None" for a timer that is not set.
    cp::JSONSerialization<cp::SAVE> save(nullptr);
    timer.serialize("timer", &save);
    return save.getJSON().getMember("timer").getString();
}

// Wraps the text under the same key that saved reads. Taking the Serializable base lets it serve
// the 32-bit timer as well.
void restore(cp::Serializable& timer, const char* text) {
    vk::JSONValue stream = vk::JSONValue::makeObject();
    stream["timer"] = vk::JSONValue(text);
    cp::JSONSerialization<cp::RESTORE> load(nullptr, stream);
    timer.serialize("timer", &load);
}

TEST_F(ClockTimerTest, CheckpointsKeepTheRemainingCycles) {
    user.clock.setClock(&clock);
    EXPECT_EQ(saved(*user.timer), "None");
    user.control.set(1000);
    scheduler.advance(2500000);
    EXPECT_EQ(saved(*user.timer), "750");

    // Restoring replaces the present state, so "None" cancels the running 750 cycles.
    restore(*user.timer, "None");
    EXPECT_FALSE(user.control.isSet());
    restore(*user.timer, "123");
    EXPECT_EQ(user.control.remaining(), 123u);
    // The restored cycles run on the clock that is still connected: 123 times 10000 ticks.
    scheduler.advance(1230000);
    EXPECT_EQ(user.calls.size(), 1u);

    // Text that is not wholly a decimal number is refused, as are a sign and a value beyond 64
    // bits, instead of restoring part of it.
    for (const char* bad : {"abc", "", "-1", "12x", "99999999999999999999"})
        EXPECT_THROW(restore(*user.timer, bad), vk::JSONValue::SerializationException) << bad;

    // Through the control protocol, as the engine saves components.
    vk::VKControlProtocol controller;
    controller.connect(user.timer->findPort("$control"));
    cp::JSONSerialization<cp::SAVE> save(nullptr);
    user.control.set(5);
    controller.serializeState("t", &save);
    EXPECT_EQ(save.getJSON().getMember("t").getString(), "5");
}

// ---- the 32-bit timer ----

TEST_F(ClockTest, ThirtyTwoBitTimer) {
    TestClock clock(1.0e6);
    auto factory = vk::makeClockTimerFactory();
    std::unique_ptr<vk::ComponentBase> made(factory->instantiate("top:timer", &context, vk::Params()));
    factory->release();
    ASSERT_NE(dynamic_cast<vk::ClockTimer*>(made.get()), nullptr);

    User32 user(&context, scheduler);
    user.clock.setClock(&clock);
    // The largest 32-bit interval is itself longer than one chunk. At 1 MHz a cycle takes 1000000
    // ticks, so it ends at tick 4294967295000000 with a single call to the user.
    user.timer->setTimer(0xFFFFFFFFu);
    EXPECT_EQ(user.control.remaining(), 0xFFFFFFFFu);
    user.next = {2};
    scheduler.advance(4294967295000000ull);
    EXPECT_EQ(user.calls.size(), 1u);
    EXPECT_EQ(user.timer->getTimerRemaining(), 2u);
    // 2^32 would fit the 64-bit timer but is one too many here. It must throw and not wrap around
    // to 0, while the value just below it is accepted.
    EXPECT_THROW(restore(*user.timer, "4294967296"), vk::JSONValue::SerializationException);
    restore(*user.timer, "4294967295");
    EXPECT_EQ(user.control.remaining(), 0xFFFFFFFFu);
}

TEST(ClockTimerConstruction, NeedsAScheduler) {
    vltest::FakeSimulationContext noScheduler;
    // The constructor both prints the reason and throws, so the output is captured first and
    // searched once the exception has been caught.
    testing::internal::CaptureStdout();
    EXPECT_THROW(vk::ClockTimer("top:timer", &noScheduler), std::runtime_error);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("'scheduler' component not available"),
              std::string::npos);
}

} // namespace

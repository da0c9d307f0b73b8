// The engine's run control without the kernel: control targets and the stop handling with its
// watchdog, the execution ports, the debugger faces and their callbacks, the cycle-limited first run,
// the statistics block and the exit code.  The test thread plays the simulation thread.
// The engine is a process singleton; ctest runs each case in its own process.

#include "framework/component/rebo_ports.h"
#include "scx/host/async_event.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace run_control_test {

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Takes the simulation controller's place: it counts the engine's run, stop, wake-up and shutdown
// calls and starts nothing itself, so a test reads the counters to see what the engine asked for.
// What `status()` answers is up to the test, through `running`.
class Controller : public scx::scx_simcontrol_if {
public:
    vk::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() override { return &scheduler; }
    scx::scx_report_handler_if* get_report_handler() override { return scx::scx_report_handler::instance(); }
    void run() override { ++runs; }
    void stop() override { ++stops; }
    bool status() override { return running; }
    void stop_acknowledge(vk::v1_scheduler::SchedulerRunnable*) override {}
    void notify_debuggable() override {}
    void wake_up() override { ++wakeUps; }
    void process_idle() override {}
    void shutdown() override { ++shutdowns; }
    void add_callback(scx::scx_simcallback_if*) override {}
    void remove_callback(scx::scx_simcallback_if*) override {}

    vltest::FakeScheduler scheduler;
    // The counters are atomic because calls can come from other threads: the watchdog case polls
    // `stops` while the test thread only sleeps, and the port case waits for a wake-up caused by
    // its debugger thread.
    std::atomic<int> runs{0};
    std::atomic<int> stops{0};
    std::atomic<int> wakeUps{0};
    std::atomic<int> shutdowns{0};
    // Set by the test to imitate a run in progress; the execution port then reports mode 1 and
    // refuses resets as busy.
    std::atomic<bool> running{false};
};

// Outlives the engine, which lives until the process ends.
Controller& controller() {
    static Controller* instance = new Controller;
    return *instance;
}

// Fixes the environment before the engine is created, so that values inherited from the calling
// shell do not reach it. The engine is wired to the shared controller, whose counters therefore
// add up over a whole case.
scx::SimulationEngine* makeEngine() {
    setenv("VL_SCX_DISABLE_BANNER", "1", 1);
    unsetenv("VL_SCX_DISABLE_REBO_PROXYING");
    unsetenv("KOR_VALIDATION_DSO_SINGLE_THREADED");
    return vltest::createEngine("Validation_Pexacore", &controller());
}

// A control target that records what it was asked and answers as told.
class Target : public scx::ControlTarget {
public:
    // The call is recorded before the answer is given, so a refused request shows up in `calls`
    // too.
    bool run() override {
        calls.push_back("run");
        return accept;
    }
    bool step(uint32_t count) override {
        calls.push_back("step " + std::to_string(count));
        return accept;
    }
    // False means the target is already at its debug point and the engine may mark it so. True
    // means the stop is still under way: the target counts as running until it reports its halt or
    // a later request gets false.
    bool debug_stop() override {
        calls.push_back("debug_stop");
        return stopPending;
    }
    bool is_debuggable() override { return true; }

    bool accept = true;
    bool stopPending = false;
    std::vector<std::string> calls;
};

// ---- control targets and the stop handling ----

TEST(ControlTargets, WithoutTargetsARunIsAcceptedExactlyWhenASubsystemExists) {
    scx::SimulationEngine* engine = makeEngine();
    // The return value and the controller are independent here: the run is refused, yet the
    // controller is still started, which the count of 1 shows.
    EXPECT_FALSE(engine->broadcastRunOrStep());
    EXPECT_EQ(controller().runs, 1); // the controller runs in every case
    // With nothing registered there is nobody to wait for, so the stop completes within the call.
    EXPECT_TRUE(engine->stopAllAtDebug());
    EXPECT_TRUE(engine->requestStop(nullptr));
    EXPECT_EQ(controller().stops, 1);
    EXPECT_EQ(engine->reboExecPortRun(), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(controller().runs, 2);
}

TEST(ControlTargets, AStepStepsItsTargetRunsTheOthersAndStartsTheStopTimerOnce) {
    scx::SimulationEngine* engine = makeEngine();
    Target a, b, refusing;
    refusing.accept = false;
    engine->registerControlTarget(&a, "top.a");
    engine->registerControlTarget(&b, "top.b");
    engine->registerControlTarget(&refusing, "top.c");
    // The second registration is reported under the target's name and adds no second entry;
    // otherwise `a` would log two runs below.
    engine->registerControlTarget(&a, "top.a");
    EXPECT_THAT(vltest::reportsOfType("top.a"), ElementsAre("control target already registered"));

    // The flag selects the state: true records a halt at a debug point, false a plain halt.
    engine->controlTargetHalted(&a, true);
    engine->controlTargetHalted(&refusing, false);
    EXPECT_EQ(engine->controlTargetState(&a), scx::CONTROL_TARGET_AT_DEBUG);
    EXPECT_EQ(engine->controlTargetState(&refusing), scx::CONTROL_TARGET_HALTED);

    // The step goes to `b` alone, with its count, while the others get a plain run. One refusal
    // does not fail the broadcast: the result is still true, and the refusing target just keeps
    // its halted state.
    EXPECT_TRUE(engine->broadcastRunOrStep(&b, 7));
    EXPECT_THAT(a.calls, ElementsAre("run"));
    EXPECT_THAT(b.calls, ElementsAre("step 7"));
    EXPECT_EQ(engine->controlTargetState(&a), scx::CONTROL_TARGET_RUNNING);
    EXPECT_EQ(engine->controlTargetState(&refusing), scx::CONTROL_TARGET_HALTED); // refused: unchanged
    EXPECT_TRUE(engine->stopTimerStarted());

    // A plain run resets the timer; the targets are asked to run.
    EXPECT_TRUE(engine->broadcastRunOrStep());
    EXPECT_THAT(b.calls, ElementsAre("step 7", "run"));

    engine->unregisterControlTarget(&b);
    // A target the engine no longer knows counts as stopped, so code that waits for it cannot get
    // stuck.
    EXPECT_EQ(engine->controlTargetState(&b), scx::CONTROL_TARGET_UNKNOWN);
    EXPECT_TRUE(engine->isControlTargetStopped(&b));
}

TEST(ControlTargets, APendingStopWaitsAndOnlyTheTargetsStillRunningAreAsked) {
    scx::SimulationEngine* engine = makeEngine();
    Target quick, slow, halted;
    slow.stopPending = true;
    engine->registerControlTarget(&quick, "top.quick");
    engine->registerControlTarget(&slow, "top.slow");
    engine->registerControlTarget(&halted, "top.halted");
    engine->controlTargetHalted(&halted, false);

    // One pending target is enough to hold back the whole stop. `quick` is marked at its debug
    // point at once, `slow` stays running, and the controller is left alone until a later request
    // succeeds.
    EXPECT_FALSE(engine->requestStop(nullptr));
    EXPECT_EQ(controller().stops, 0);
    EXPECT_TRUE(engine->stopTimerStarted());
    EXPECT_EQ(engine->controlTargetState(&quick), scx::CONTROL_TARGET_AT_DEBUG);
    EXPECT_EQ(engine->controlTargetState(&slow), scx::CONTROL_TARGET_RUNNING);
    EXPECT_TRUE(halted.calls.empty());

    engine->controlTargetHalted(&slow, true);
    // `slow` has reported its halt by now, so nobody is left running and the controller is stopped
    // without asking again. That is why each log below holds a single "debug_stop".
    EXPECT_TRUE(engine->requestStop(nullptr));
    EXPECT_EQ(controller().stops, 1);
    EXPECT_THAT(quick.calls, ElementsAre("debug_stop"));
    EXPECT_THAT(slow.calls, ElementsAre("debug_stop"));
}

TEST(ControlTargets, InStopOneModeOnlyTheFirstStopStopsEveryTarget) {
    scx::SimulationEngine* engine = nullptr;
    {
        // The variable is needed only while the engine is created; the mode is still in force
        // after this scope has ended.
        vltest::ScopedEnv debugOne("XN_SCX_DEBUG_ONE", "");
        engine = makeEngine();
    }
    EXPECT_EQ(engine->stopMode(), scx::SCX_STOP_ONE_DEBUGGABLE);
    Target a, b;
    engine->registerControlTarget(&a, "top.a");
    engine->registerControlTarget(&b, "top.b");
    EXPECT_TRUE(engine->requestStop(nullptr));
    EXPECT_TRUE(engine->broadcastRunOrStep());
    // The earlier request reached both targets. This one names `b` and asks `b` alone, so the log
    // of `a` ends with "run", yet the controller is stopped a second time.
    EXPECT_TRUE(engine->requestStop(&b));
    EXPECT_THAT(a.calls, ElementsAre("debug_stop", "run"));
    EXPECT_THAT(b.calls, ElementsAre("debug_stop", "run", "debug_stop"));
    EXPECT_EQ(controller().stops, 2);
}

// One setting of the timeout variable and its outcome. Seconds become milliseconds, so "2.5" gives
// 2500; "0.5" would give 500 and is raised to 1000 without a warning. Text that is not wholly a
// number, such as "2s", is dropped as a whole for the default of 3000, with one warning.
struct TimeoutCase {
    const char* name;
    const char* value; // null: unset
    uint32_t milliseconds;
    bool warned;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class StopTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(StopTimeout, ComesFromTheEnvironmentWithAMinimumAndABadValueFallsBack) {
    const TimeoutCase& c = GetParam();
    vltest::ScopedEnv stopTimeout("XN_SCX_STOP_TIMEOUT_SEC", c.value);
    scx::SimulationEngine* engine = makeEngine();
    Target target;
    // A model's constructor registers its target: a bad value must not throw out of it.
    EXPECT_NO_THROW(engine->registerControlTarget(&target, "top.core"));
    EXPECT_EQ(engine->stopTimeoutMs(), c.milliseconds);
    EXPECT_EQ(vltest::reportsOfType("stop timeout").size(), c.warned ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Environment, StopTimeout,
                         testing::Values(TimeoutCase{"Unset", nullptr, 3000, false},
                                         TimeoutCase{"BelowTheMinimum", "0.5", 1000, false},
                                         TimeoutCase{"Fractional", "2.5", 2500, false},
                                         TimeoutCase{"NotANumber", "soon", 3000, true},
                                         TimeoutCase{"TrailingText", "2s", 3000, true},
                                         TimeoutCase{"Empty", "", 3000, true}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) { return info.param.name; });

TEST(StopWatchdog, NamesTheTargetsThatMissedTheirDebugPointAndStopsAnyway) {
    vltest::ScopedEnv stopTimeout("XN_SCX_STOP_TIMEOUT_SEC", "1");
    scx::SimulationEngine* engine = makeEngine();
    Target quick, slow, slower;
    slow.stopPending = true;
    slower.stopPending = true;
    engine->registerControlTarget(&quick, "top.quick");
    engine->registerControlTarget(&slow, "top.slow");
    engine->registerControlTarget(&slower, "top.slower");

    // Registrations from the simulation thread meanwhile must not disturb the watchdog's reading.
    std::atomic<bool> churn{true};
    // `extra` lives on this thread's stack, so each pass must unregister it before the loop can
    // end; otherwise the engine would keep a pointer to a dead object.
    std::thread churner([&] {
        Target extra;
        while (churn) {
            engine->registerControlTarget(&extra, "top.extra");
            engine->controlTargetHalted(&extra, true);
            engine->unregisterControlTarget(&extra);
        }
    });
    EXPECT_FALSE(engine->requestStop(nullptr));
    // Waits up to 400 times 10 ms, four seconds, for a timer of one second, and leaves as soon as
    // the watchdog has stopped the controller.
    for (int i = 0; i < 400 && controller().stops == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    churn = false;
    churner.join();
    EXPECT_EQ(controller().stops, 1);
    // The churned target may be caught between its registration and its halt.
    EXPECT_THAT(
        vltest::reportsOfType("stop at a debug point failed"),
        ElementsAre(testing::MatchesRegex("Simulation suspended before these target\\(s\\) could reach debug "
                                          "point: top\\.slow;top\\.slower;(top\\.extra;)?")));
    // Counts the warnings of the whole case, so the one already given stays included: 1 below
    // means no new warning, 2 means one more.
    const auto warnings = [] { return vltest::reportsOfType("stop at a debug point failed").size(); };

    // A new stop request the targets do not finish arms the timer again; completing that stop resets it,
    // so the timer's whole period passes without a second warning.
    EXPECT_FALSE(engine->requestStop(nullptr));
    slow.stopPending = false;
    slower.stopPending = false;
    EXPECT_TRUE(engine->requestStop(nullptr));
    EXPECT_EQ(controller().stops, 2);
    // Two and a half times the timer's period, long enough for a timer left armed to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(warnings(), 1u);

    // An unfinished stop left alone does warn again: the check above can see a second warning.
    EXPECT_TRUE(engine->broadcastRunOrStep());
    // `quick` and `slower` now finish at once, so the second warning must name `slow` alone.
    slow.stopPending = true;
    EXPECT_FALSE(engine->requestStop(nullptr));
    EXPECT_TRUE(vltest::waitUntil([&] { return warnings() == 2u; }));
    EXPECT_THAT(vltest::reportsOfType("stop at a debug point failed").back(),
                testing::EndsWith("debug point: top.slow;"));
}

// ---- execution ports ----

class Work : public vk::Runnable {
public:
    // Keeps the executing thread, so that a case can tell work run in place from work handed over.
    void run() override {
        ran = true;
        ranOn = pthread_self();
    }
    bool ran = false;
    pthread_t ranOn{};
};

TEST(ExecPort, ResetsAreRefusedForOtherLevelsWhileRunningAndAfterShutdown) {
    scx::SimulationEngine* engine = makeEngine();
    vk::REBOExecutionControlProtocolVortak& port = engine->reboExecPort();
    // The port's behaviours reach the engine through a connected peer, as a debug interface's do.
    vk::REBOExecutionControlProtocolVortak client;
    client.connect(&port);

    // Level 0 is the one accepted below. The argument is checked before anything is queued, hence
    // no wake-up.
    EXPECT_EQ(client.reset(1), ruravi::REBO_STATUS_IllegalArgument);
    EXPECT_EQ(client.reset(0xFFFFFFFFu), ruravi::REBO_STATUS_IllegalArgument);
    EXPECT_EQ(controller().wakeUps, 0); // nothing queued
    controller().running = true;
    EXPECT_EQ(client.reset(0), ruravi::REBO_STATUS_TargetBusy);
    EXPECT_EQ(client.getExecMode(), 1u);
    controller().running = false;
    EXPECT_EQ(client.getExecMode(), 0u);

    struct Phases : scx::SimulationPhaseObserver {
        void notifySimulationPhase(uint64_t, uint32_t phase) override { seen.push_back(phase); }
        std::vector<uint32_t> seen;
    } phases;
    engine->setPhaseObserver(&phases);
    uint32_t status = 99;
    // The join comes before `processDebug()`, so the reset must return without waiting for the
    // simulation thread. Its OK means accepted, not done: the phases appear only once the queue is
    // processed.
    std::thread([&] { status = client.reset(0); }).join();
    EXPECT_EQ(status, ruravi::REBO_STATUS_OK);
    EXPECT_TRUE(phases.seen.empty()); // queued for the simulation thread
    engine->processDebug();
    EXPECT_THAT(phases.seen, ElementsAre(13, 14, 15));

    EXPECT_EQ(client.stepCycle(5), ruravi::REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(client.getSystemProperty("anything"), "");
    EXPECT_EQ(client.lockSimState(), nullptr);
    EXPECT_EQ(client.getTargetInfo(nullptr, nullptr), ruravi::REBO_STATUS_IllegalArgument);

    engine->shutdown();
    EXPECT_EQ(client.reset(0), ruravi::REBO_STATUS_TargetBusy);
    Work work;
    EXPECT_EQ(client.runRunnable(work), ruravi::REBO_STATUS_TargetBusy);
    EXPECT_FALSE(work.ran);
    // The observer is a local of this case and the engine outlives it, so the pointer must be
    // cleared.
    engine->setPhaseObserver(nullptr);
}

TEST(ExecPort, WorkFromAnotherThreadWaitsForTheSimulationThreadAndRunsThere) {
    scx::SimulationEngine* engine = makeEngine();
    vk::REBOExecutionControlProtocolVortak client;
    client.connect(&engine->reboExecPort());
    // A thread that may touch the models runs the work itself.
    Work local;
    EXPECT_EQ(client.runRunnable(local), ruravi::REBO_STATUS_OK);
    EXPECT_TRUE(pthread_equal(local.ranOn, pthread_self()));
    EXPECT_FALSE(client.getProxyingOK());

    Work work;
    std::atomic<uint32_t> status{99};
    std::atomic<bool> proxying{false};
    std::thread debugger([&] {
        proxying = client.getProxyingOK();
        status = client.runRunnable(work);
    });
    EXPECT_TRUE(vltest::waitUntil([] { return controller().wakeUps > 0; }));
    // The wake-up shows that the work is queued, and the untouched 99 that the caller is still
    // blocked in `runRunnable()`.
    EXPECT_EQ(status, 99u);
    // Must come before the join: the debugger thread returns only after its work has run here.
    engine->processDebug(); // the simulation thread's next look at the queue
    debugger.join();
    EXPECT_TRUE(proxying);
    EXPECT_EQ(status, ruravi::REBO_STATUS_OK);
    EXPECT_TRUE(pthread_equal(work.ranOn, pthread_self()));
}

// Kept outside the events because posting hands them over to the engine, so the test must not read
// them afterwards.
int countedRuns = 0;

class Counted : public VKAsyncEvent {
public:
    Counted() : VKAsyncEvent(false) {}
    uint32_t execute() override {
        ++countedRuns;
        return 0;
    }
};

TEST(ExecPort, AFullQueueRefusesFurtherWorkAsBusy) {
    scx::SimulationEngine* engine = makeEngine();
    for (size_t i = 0; i < scx::SimulationEngine::kMaxAsyncEvents; ++i)
        ASSERT_TRUE(engine->postAsyncEvent(new Counted));
    EXPECT_FALSE(engine->postAsyncEvent(new Counted)); // rejected (freed), not queued
    EXPECT_EQ(engine->reboExecPortReset(0), ruravi::REBO_STATUS_TargetBusy);
    Work work;
    uint32_t status = 99;
    // Called from a second thread because the test thread would run the work in place and never
    // meet the full queue. The call returns although nothing processes the queue, so a refused
    // caller does not wait for room.
    std::thread([&] { status = engine->reboExecPortRunRunnable(work); }).join();
    EXPECT_EQ(status, ruravi::REBO_STATUS_TargetBusy);
    EXPECT_FALSE(work.ran);
    EXPECT_FALSE(vltest::reportsOfType("target busy").empty());

    engine->processDebug();
    // Exactly the accepted events ran; the rejected one would have made the count one higher.
    EXPECT_EQ(countedRuns, static_cast<int>(scx::SimulationEngine::kMaxAsyncEvents));
    EXPECT_TRUE(engine->postAsyncEvent(new Counted)); // room again
    engine->processDebug();
}

} // namespace

} // namespace run_control_test

// The simulation controller's run states, its stopped loop and its callbacks, without running the
// kernel: the stopped simulation thread is played by a std::thread, the engine's scheduler by the
// fake scheduler.

#include "scx/host/sched.h"
#include "scx/host/simcontroller.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simcontroller_test {

namespace {

using namespace std::chrono_literals;
using State = scx::scx_simcontroller::State;

// Notices come in on the thread that acknowledges the stop while the test reads from its own, so
// the log is guarded by a mutex and the counters are atomic. The hooks let a test act, or block,
// from inside a notice.
class Recorder : public scx::scx_simcallback_if {
public:
    void notify_running() override {
        add("running");
        if (onRunning) onRunning();
    }
    void notify_stopped() override {
        // The event is logged before the hook runs, so requests made by the hook cannot get ahead
        // of it in the log.
        add("stopped");
        if (onStopped)
            onStopped();
    }
    void processDebug() override {
        // Counted before the hook, so a test waiting for the count goes on even while the hook
        // holds the loop.
        ++debugCalls;
        if (onDebug)
            onDebug();
    }
    void processIdle() override { ++idleCalls; }

    // Returns a copy made under the lock, so the caller can compare it while the other thread goes
    // on logging.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::atomic<int> debugCalls{0};
    std::atomic<int> idleCalls{0};
    std::function<void()> onDebug;
    std::function<void()> onStopped;
    std::function<void()> onRunning;

private:
    void add(const char* what) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(what);
    }
    std::mutex mutex;
    std::vector<std::string> log;
};

// Stands for the simulation thread towards the controller. Only clearStopRequest() leaves a trace,
// which shows whether an acknowledgement cleared the request.
class Runnable : public vk::v1_scheduler::SchedulerRunnable {
public:
    const char* getName() const override { return "runnable"; }
    void threadProc() override {}
    void breakQuantum(uint64_t) override {}
    bool stopRequest() override { return false; }
    void clearStopRequest() override { ++clears; }
    bool setThreadProperty(uint32_t, uint64_t) override { return false; }
    bool getThreadProperty(uint32_t, uint64_t&) override { return false; }
    std::atomic<int> clears{0};
};

class FakeEngine final : public scx::EngineServices {
public:
    explicit FakeEngine(scx::scx_simcontrol_if* controller) : controller_(controller) {}
    scx::scx_simcontrol_if* getSimController() override { return controller_; }
    vk::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() override { return &scheduler; }
    void setCycleLimit(uint64_t cycles) override { cycleLimit = cycles; }

    vltest::FakeScheduler scheduler;
    uint64_t cycleLimit = 0;

private:
    // Not owned: the fixture keeps the controller and the engine in separate pointers.
    scx::scx_simcontrol_if* controller_;
};

// Gives each test a fresh controller in the running state, attached to a fake engine, with a 5 ms
// stop period so the stopped loop turns over quickly.
class Controller : public testing::Test {
protected:
    void SetUp() override {
        // The environment is set before the controller is built; a test that wants another period
        // has to build a new controller after changing it.
        env.set("VL_SCX_STOP_PERIOD", "5");
        env.set("VL_SCX_DISABLE_IDLE", nullptr);
        controller = std::make_unique<scx::scx_simcontroller>();
        engine = std::make_unique<FakeEngine>(controller.get());
        scx::scx_attach_engine(engine.get());
        controller->add_callback(&recorder);
    }
    void TearDown() override {
        // Destroying a std::thread that is still joinable ends the process, so a thread the test
        // has not joined is joined here.
        if (acknowledger.joinable())
            acknowledger.join();
        // Detached while the engine still exists, since the fixture's members are destroyed after
        // this.
        scx::scx_attach_engine(nullptr);
    }

    // The simulation thread acknowledging a stop.
    void acknowledgeInBackground() {
        // Assigning to a std::thread that is still joinable also ends the process, so a test that
        // calls this twice joins the first thread in between.
        acknowledger = std::thread([this] {
            controller->stop_acknowledge(&runnable);
            // Set only once stop_acknowledge() has come back, so a false value after the stop
            // means the thread is still held in the controller.
            returned = true;
        });
    }
    // Polls about once a millisecond for up to 2000 rounds, so at least two seconds pass before it
    // gives up. The state is read again at the end, and the result is false on a timeout.
    bool waitForState(int32_t state) {
        for (int i = 0; i < 2000 && controller->state() != state; ++i)
            std::this_thread::sleep_for(1ms);
        return controller->state() == state;
    }

    vltest::ScopedEnvList env;
    std::unique_ptr<scx::scx_simcontroller> controller;
    std::unique_ptr<FakeEngine> engine;
    Recorder recorder;
    Runnable runnable;
    std::thread acknowledger;
    std::atomic<bool> returned{false};
};

TEST_F(Controller, StopThenRunPausesAndResumesTheSimulationThread) {
    EXPECT_EQ(controller->state(), State::RUNNING);
    EXPECT_FALSE(controller->status()); // the kernel does not run
    controller->stop();
    // Stopping a running simulation only asks the scheduler for a stop; the state changes when the
    // simulation thread acknowledges it.
    EXPECT_EQ(engine->scheduler.stopRequests(), 1u);
    acknowledgeInBackground();
    ASSERT_TRUE(waitForState(State::STOPPED));
    // Several debugger calls show that the stopped thread keeps going round its loop and does not
    // serve the debugger just once.
    EXPECT_TRUE(vltest::waitUntil([&] { return recorder.debugCalls >= 3; }));
    EXPECT_FALSE(returned);
    EXPECT_EQ(runnable.clears, 1);
    controller->stop(); // stopped already: no new request
    EXPECT_EQ(engine->scheduler.stopRequests(), 1u);
    controller->run();
    acknowledger.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(controller->state(), State::RUNNING);
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"stopped", "running"}));
}

// A run asked for while running is remembered and used up by the next acknowledgement. That call
// is made on the test's own thread, so it would hang here if it blocked. No stop is announced,
// because the simulation had not run before.
TEST_F(Controller, ARunRequestedWhileRunningLetsTheAcknowledgementPass) {
    controller->run();
    EXPECT_TRUE(controller->run_pending());
    controller->stop_acknowledge(&runnable);
    EXPECT_EQ(controller->state(), State::RUNNING);
    EXPECT_FALSE(controller->run_pending());
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"running"}));
    EXPECT_EQ(recorder.debugCalls, 0);
}

// The same two requests in the order run, stop: the later stop drops the remembered run, so the
// acknowledgement has nothing to let it pass.
TEST_F(Controller, AStopAfterARunRequestClearsItSoTheAcknowledgementBlocks) {
    controller->run();
    controller->stop();
    EXPECT_FALSE(controller->run_pending());
    acknowledgeInBackground();
    ASSERT_TRUE(waitForState(State::STOPPED));
    // Four periods of 5 ms, which gives a thread that was wrongly let through time to return.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    controller->run();
    acknowledger.join();
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"stopped", "running"}));
}

TEST_F(Controller, ShutdownWakesTheStoppedThreadAndIsFinal) {
    acknowledgeInBackground();
    ASSERT_TRUE(waitForState(State::STOPPED));
    controller->shutdown();
    acknowledger.join();
    EXPECT_EQ(controller->state(), State::SHUT_DOWN);
    // The stopped thread is released without a "running" notice, since a shutdown does not resume
    // the simulation.
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"stopped"}));
    // Nothing leaves the shut-down state.
    controller->run();
    controller->stop();
    controller->shutdown();
    EXPECT_EQ(controller->state(), State::SHUT_DOWN);
    EXPECT_FALSE(controller->run_pending());
    // Called on the test's own thread: after a shutdown the acknowledgement returns instead of
    // entering the stopped loop.
    controller->stop_acknowledge(&runnable);
    EXPECT_EQ(controller->state(), State::SHUT_DOWN);
    // Shutting down from the stopped state asks the scheduler for nothing, as the simulation
    // thread is already inside the controller, and the later calls add no request either.
    EXPECT_EQ(engine->scheduler.stopRequests(), 0u);
}

// With the simulation running, a shutdown has to ask the scheduler for a stop, yet the state is
// final at once, without waiting for an acknowledgement.
TEST_F(Controller, ShutdownWhileRunningRequestsAStop) {
    controller->shutdown();
    EXPECT_EQ(engine->scheduler.stopRequests(), 1u);
    EXPECT_EQ(controller->state(), State::SHUT_DOWN);
}

TEST_F(Controller, RunWhileARunIsRequestedChangesNothingAndAStopCallsTheRunOff) {
    acknowledgeInBackground();
    ASSERT_TRUE(waitForState(State::STOPPED));
    // Hold the stopped loop in a debugger callback so the state stays "run requested" a while.
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    recorder.onDebug = [&] {
        held = true;
        EXPECT_TRUE(vltest::waitUntil([&] { return release.load(); }));
    };
    // Wait until the loop is really inside the callback; otherwise it could take up the run below
    // before the state is checked.
    EXPECT_TRUE(vltest::waitUntil([&] { return held.load(); }));
    controller->run();
    EXPECT_EQ(controller->state(), State::RUN_REQUESTED);
    controller->run();
    EXPECT_EQ(controller->state(), State::RUN_REQUESTED);
    // A run asked of a stopped simulation shows as the state RUN_REQUESTED; run_pending() stays
    // false, as it tells of a run remembered while running.
    EXPECT_FALSE(controller->run_pending());
    // The stop the caller is told about holds: the run that had not begun does not begin.
    controller->stop();
    EXPECT_EQ(controller->state(), State::STOPPED);
    // The simulation never left the stopped loop, so no stop has to be asked of the scheduler.
    EXPECT_EQ(engine->scheduler.stopRequests(), 0u);
    release = true;
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    EXPECT_EQ(controller->state(), State::STOPPED);
    controller->run();
    acknowledger.join();
    recorder.onDebug = nullptr;
    EXPECT_EQ(controller->state(), State::RUNNING);
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"stopped", "running"}));
}

TEST_F(Controller, CallbacksAreCalledPerEntryAndRemovedTogether) {
    Recorder twice;
    controller->add_callback(&twice);
    controller->add_callback(&twice);
    // A null callback must do no harm: the notices below still reach the others.
    controller->add_callback(nullptr);
    controller->run();
    // No runnable is passed here, so the acknowledgement must also work without one to clear.
    controller->stop_acknowledge(nullptr);
    EXPECT_EQ(twice.events(), (std::vector<std::string>{"running", "running"}));
    // One removal takes out both entries, so the count stays at two after the next run.
    controller->remove_callback(&twice);
    controller->run();
    controller->stop_acknowledge(nullptr);
    EXPECT_EQ(twice.events().size(), 2u);
    // The second run brings a "stopped" first, because by then the simulation has run and the stop
    // is announced.
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"running", "stopped", "running"}));
}

// Once the simulation has run, a stop that takes effect is announced even when a run asked for
// meanwhile resumes it at once: the stop, then the run, in that order.  Only the stop asked for
// before the start, which the first run overtakes, is no stop.
TEST_F(Controller, AStopOvertakenByARunIsAnnouncedOnceTheSimulationHasRun) {
    controller->stop(); // before the start
    controller->run();  // the first run
    controller->stop_acknowledge(&runnable);
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"running"}));
    for (int round = 0; round < 3; ++round) {
        controller->stop();
        // The change stays pending after the run as well, since the stop in front of that run has
        // not been acknowledged yet.
        EXPECT_TRUE(controller->change_pending());
        controller->run();
        EXPECT_TRUE(controller->change_pending());
        controller->stop_acknowledge(&runnable);
        EXPECT_FALSE(controller->change_pending());
        EXPECT_EQ(controller->state(), State::RUNNING);
    }
    // One "running" for the start, then a "stopped" and "running" pair for each of the three
    // rounds: seven events.
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"running", "stopped", "running", "stopped", "running",
                                                           "stopped", "running"}));
    // One request before the start and one in each round. A stop that a run has overtaken still
    // counts, and the next stop makes a request of its own.
    EXPECT_EQ(engine->scheduler.stopRequests(), 4u);
}

// A stop asked for while the stop before it is being announced calls off the run that was to
// resume the simulation: the simulation stays stopped until the next run.
TEST_F(Controller, AStopWhileAStopIsAnnouncedCallsOffTheRunBehindIt) {
    // The first run is used up here, so that the stop below is one that gets announced.
    controller->run();
    controller->stop_acknowledge(&runnable);
    controller->stop();
    controller->run();
    // The stop is asked for from inside the notice, on the acknowledging thread, so the controller
    // must be able to take requests while it is announcing.
    recorder.onStopped = [&] { controller->stop(); };
    acknowledgeInBackground();
    ASSERT_TRUE(waitForState(State::STOPPED));
    EXPECT_TRUE(vltest::waitUntil([&] { return recorder.debugCalls >= 2; }));
    EXPECT_FALSE(returned);
    EXPECT_FALSE(controller->change_pending());
    recorder.onStopped = nullptr;
    controller->run();
    acknowledger.join();
    // The stop made during the notice joins the one being announced and adds no second "stopped".
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"running", "stopped", "running"}));
}

// Requests served while the run is being announced (a debugger's synchronous notice waits for its
// answer meanwhile): a run answered after a stop resumes the simulation once that stop has been made
// and announced; a run with no stop after it changes nothing, and one a stop follows is called off.
TEST_F(Controller, ARunAskedForWhileARunIsAnnouncedTakesEffectAfterTheStopBeforeIt) {
    const struct {
        // The requests are made in order during the notice, and the last one decides. With "srs"
        // the run is remembered behind the first stop and dropped by the second; with "srsr" the
        // last run is remembered again. A lone "r" has no stop to follow and is not kept.
        const char* requests; // s: stop, r: run
        bool resumes;
    } rows[] = {{"sr", true}, {"r", false}, {"rs", false}, {"srs", false}, {"srsr", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.requests);
        controller->stop();
        acknowledgeInBackground();
        ASSERT_TRUE(waitForState(State::STOPPED));
        recorder.onRunning = [&] {
            recorder.onRunning = nullptr;
            for (const char* request = row.requests; *request; ++request)
                *request == 's' ? controller->stop() : controller->run();
        };
        controller->run();
        acknowledger.join();
        EXPECT_EQ(controller->state(), State::RUNNING);
        EXPECT_EQ(controller->run_pending(), row.resumes);
        // The log and the debugger count grow over all rows, so each row compares only with what
        // is added from here on.
        const size_t before = recorder.events().size();
        const int served = recorder.debugCalls;
        // The stop the requests made, or a breakpoint's: only a run answered after it resumes.
        returned = false;
        acknowledgeInBackground();
        if (row.resumes) {
            EXPECT_TRUE(vltest::waitUntil([&] { return returned.load(); }));
        } else {
            EXPECT_TRUE(waitForState(State::STOPPED));
            // Two more debugger calls than before prove that this acknowledgement has entered the
            // loop and stays there.
            EXPECT_TRUE(vltest::waitUntil([&] { return recorder.debugCalls >= served + 2; }));
            EXPECT_FALSE(returned);
        }
        // Only the rows whose run was not kept are still blocked; the others have resumed by
        // themselves.
        if (!returned) controller->run();
        acknowledger.join();
        const std::vector<std::string> events = recorder.events();
        // Both kinds of row add the same two events. They differ in whether the run came from the
        // requests or from the test just above.
        EXPECT_EQ(std::vector<std::string>(events.begin() + long(before), events.end()),
                  (std::vector<std::string>{"stopped", "running"}));
    }
}

// What the debugger's work waits behind: a stop asked of the running simulation until it is
// acknowledged, and a run asked of the stopped one until it begins; nothing once shut down.
TEST_F(Controller, AChangeIsPendingFromItsRequestUntilItTakesEffect) {
    EXPECT_FALSE(controller->change_pending());
    controller->stop();
    EXPECT_TRUE(controller->change_pending());
    std::atomic<bool> release{false};
    std::atomic<int> served{0};
    std::atomic<bool> pendingWhileServed{true};
    recorder.onDebug = [&] {
        if (served++ == 0)
            pendingWhileServed = controller->change_pending();
        EXPECT_TRUE(vltest::waitUntil([&] { return release.load(); }));
    };
    acknowledgeInBackground();
    ASSERT_TRUE(vltest::waitUntil([&] { return served.load() >= 1; }));
    // The stopped loop serves the debugger at once, with nothing pending.
    EXPECT_FALSE(pendingWhileServed);
    // The callback is still holding the loop, so the run cannot begin and the state can be seen as
    // RUN_REQUESTED.
    controller->run();
    EXPECT_EQ(controller->state(), State::RUN_REQUESTED);
    EXPECT_TRUE(controller->change_pending());
    release = true;
    acknowledger.join();
    recorder.onDebug = nullptr;
    EXPECT_FALSE(controller->change_pending());
    controller->stop();
    EXPECT_TRUE(controller->change_pending());
    // The stop just asked for is never acknowledged; the shutdown alone ends the pending change.
    controller->shutdown();
    EXPECT_FALSE(controller->change_pending());
}

TEST_F(Controller, AWakeUpWhileRunningServesTheDebuggerAtOnceWhenStopped) {
    // The period is made long on purpose, and a new controller is built to take it up. That
    // controller has no callbacks yet, so the recorder is added again.
    env.set("VL_SCX_STOP_PERIOD", "2000");
    controller = std::make_unique<scx::scx_simcontroller>();
    controller->add_callback(&recorder);
    // Nobody is waiting yet, so the wake-up has to be remembered until the loop is entered.
    controller->wake_up();
    auto start = std::chrono::steady_clock::now();
    acknowledgeInBackground();
    EXPECT_TRUE(vltest::waitUntil([&] { return recorder.debugCalls >= 1; }));
    // The limit is below the 2000 ms period, so a loop that waited one full period before serving
    // the debugger would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    controller->run();
    acknowledger.join();
}

TEST_F(Controller, TheStoppedLoopServesTheDebuggerEachPeriodAndIdlesEverySecond) {
    acknowledgeInBackground();
    ASSERT_TRUE(waitForState(State::STOPPED));
    std::this_thread::sleep_for(200ms);
    controller->run();
    acknowledger.join();
    // Read after the join, so the counts no longer change.
    int debug = recorder.debugCalls, idle = recorder.idleCalls;
    // Period 5 ms: about 40 debugger calls and 20 idle calls; loose bounds for a busy machine.
    EXPECT_GE(debug, 5);
    EXPECT_GE(idle, 2);
    EXPECT_LT(idle, debug);
}

TEST(ControllerSettings, StopPeriodAndIdleSwitchFromTheEnvironment) {
    struct Case {
        const char* period; // null: unset
        const char* disableIdle;
        int32_t expectedPeriod;
        bool idleDisabled;
    };
    // Numbers below 1 are raised to 1, and so is text without a number; "7ms" counts as 7 because
    // the leading digits are used. For the idle switch it is the presence of the variable that
    // matters: "0" and the empty string disable idling just as "1" does.
    const Case cases[] = {
        {nullptr, nullptr, 20, false}, {"0", "0", 1, true},   {"-3", "", 1, true},
        {"abc", nullptr, 1, false},    {"50", "1", 50, true}, {"7ms", nullptr, 7, false},
    };
    for (const Case& c : cases) {
        vltest::ScopedEnv period("VL_SCX_STOP_PERIOD", c.period);
        vltest::ScopedEnv disableIdle("VL_SCX_DISABLE_IDLE", c.disableIdle);
        scx::scx_simcontroller controller;
        EXPECT_EQ(controller.stop_period_ms(), c.expectedPeriod) << (c.period ? c.period : "(unset)");
        EXPECT_EQ(controller.idle_disabled(), c.idleDisabled) << (c.disableIdle ? c.disableIdle : "(unset)");
    }
}

TEST(ControllerSettings, DisabledIdleSaysSoOncePerProcess) {
    vltest::ScopedEnv disableIdle("VL_SCX_DISABLE_IDLE", "");
    scx::scx_simcontroller first, second;
    Recorder recorder;
    first.add_callback(&recorder);
    testing::internal::CaptureStdout();
    // Three calls on two controllers: the message must come once in all, so what remembers it is
    // shared by the controllers and not kept in each.
    first.process_idle();
    first.process_idle();
    second.process_idle();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(recorder.idleCalls, 0);
    const std::string text = "process_idle() disabled as VL_SCX_DISABLE_IDLE was defined";
    size_t at = out.find(text);
    // The first search must find the text, and a second one starting just behind that position
    // must find nothing more.
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(text, at + 1), std::string::npos) << out;
}

TEST(ControllerVal, ForwardsToTheDefaultControllerAndWrapsItsScheduler) {
    scx_simcontroller_val val;
    Recorder recorder;
    val.add_callback(&recorder);
    val.run();
    // The run was asked for through the wrapper object but shows on the default controller, so
    // both work on the same state.
    EXPECT_TRUE(scx::default_simcontroller()->run_pending());
    val.stop_acknowledge(nullptr);
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"running"}));
    // The default controller outlives this test, so the local recorder is removed before it goes
    // out of scope.
    val.remove_callback(&recorder);
    EXPECT_EQ(val.get_report_handler(), scx::default_simcontroller()->get_report_handler());

    auto* wrapper = val.get_scheduler();
    auto* inner = scx::default_simcontroller()->get_scheduler();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_NE(wrapper, inner);
    // Asking again gives the same wrapper, so callers may compare the pointers.
    EXPECT_EQ(val.get_scheduler(), wrapper);
    uint32_t revision = 0;
    // Revision 1 is granted and written back through the pointer, while revision 2 is refused with
    // null. The calls below pass a null pointer, so the revision output is optional.
    EXPECT_EQ(wrapper->ObtainInterface("vk.SchedulerInterfaceForComponents", 1, &revision), wrapper);
    EXPECT_EQ(revision, 1u);
    EXPECT_NE(wrapper->ObtainInterface("ruravi.CAInterface", 0, nullptr), nullptr);
    EXPECT_EQ(wrapper->ObtainInterface("vk.SchedulerInterfaceForComponents", 2, nullptr), nullptr);
    wrapper->setMinSyncLatency(1234);
    // The value set on the wrapper is read from the inner scheduler, which shows that the wrapper
    // passes it on and does not keep it to itself.
    EXPECT_EQ(inner->getMinSyncLatency(), 1234u);
}

} // namespace

} // namespace simcontroller_test

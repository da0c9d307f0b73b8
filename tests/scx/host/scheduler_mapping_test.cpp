// The scheduler mapping on the real kernel: synchronisation points, threads, thread signals, timers,
// callbacks from other threads, stop requests and the ordered wake-ups of the platform's wrapper.
//
// The kernel elaborates and runs once per process: every test case that calls sc_start runs in its
// own process under ctest.  Run by hand, filter to one case.

#include "scx/host/report_handler.h"
#include "scx/host/sched.h"
#include "scx/host/scheduler_mapping.h"
#include "scx/host/simcontroller.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

#define SC_INCLUDE_DYNAMIC_PROCESSES
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <systemc>
#include <tlm>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace vk::v1_scheduler;
using testing::ElementsAre;
using testing::HasSubstr;

// Takes a raw count of the kernel's time resolution, without any unit; now() is the inverse. At
// one picosecond per tick, ticks(1000) is 1 ns.
sc_core::sc_time ticks(uint64_t n) { return sc_core::sc_time::from_value(n); }
uint64_t now() { return sc_core::sc_time_stamp().value(); }

// Reports that reach the kernel, kept for inspection.
struct Report {
    std::string type, text;
    sc_core::sc_severity severity;
};
// Guards reports. The tests run several host threads, and a report is handled on the thread that
// makes it.
std::mutex reportsMutex;
std::vector<Report> reports;

// Stands in for the kernel's default handler and ignores the requested actions, so a report is
// neither printed nor thrown as an exception; tests have to look for it in the list.
void keepReport(const sc_core::sc_report& report, const sc_core::sc_actions&) {
    std::lock_guard<std::mutex> lock(reportsMutex);
    reports.push_back(Report{report.get_msg_type(), report.get_msg(), report.get_severity()});
}

// Answers copies, which stay valid after the lock is released and while further reports arrive.
std::vector<Report> reportsOf(sc_core::sc_severity severity) {
    std::lock_guard<std::mutex> lock(reportsMutex);
    std::vector<Report> found;
    for (const Report& r : reports)
        if (r.severity == severity)
            found.push_back(r);
    return found;
}

// Looks for the text anywhere inside a message, whatever its severity or type.
bool reported(const std::string& text) {
    std::lock_guard<std::mutex> lock(reportsMutex);
    for (const Report& r : reports)
        if (r.text.find(text) != std::string::npos)
            return true;
    return false;
}

// The engine as the scheduler functions see it: the default controller and its mapping.
class TestEngine : public scx::EngineServices {
public:
    // Both getters lead to the one default controller of the process, the same objects the fixture
    // uses directly.
    scx::scx_simcontrol_if* getSimController() override { return scx::default_simcontroller(); }
    SchedulerInterfaceForComponents* getScheduler() override { return scx::default_simcontroller()->get_scheduler(); }
    void setCycleLimit(uint64_t cycles) override { cycleLimit = cycles; }
    uint64_t cycleLimit = 0;
};

// Connects a test to the default controller and its mapping. Both belong to the process, not to
// the fixture, so threads, timers and signals must be deleted by the test that created them, and
// recorders removed before they go out of scope.
class Kernel : public testing::Test {
protected:
    void SetUp() override {
        scx::scx_report_handler::instance();
        // The kernel keeps one handler, the last one set, so this has to follow the instance()
        // call.
        sc_core::sc_report_handler::set_handler(keepReport);
        controller = scx::default_simcontroller();
        // The tests need the concrete class for its counters and for calls outside the component
        // interface. The cast is unchecked and relies on the default controller handing out this
        // type.
        mapping = static_cast<scx::scheduler_mapping*>(controller->get_scheduler());
        scx::scx_attach_engine(&engine);
    }
    // The engine is a member of the fixture and must be detached before it is destroyed.
    void TearDown() override { scx::scx_attach_engine(nullptr); }

    template <class F>
    void spawn(F body) {
        // The kernel copies the functor, but the bodies capture locals of the test by reference.
        // Those locals have to live until sc_start has returned.
        sc_core::sc_spawn(body);
    }

    // Runs the kernel; a debugger thread shuts it down once the simulation stopped.
    void runUntilStoppedThenShutDown() {
        // A separate thread is needed because sc_start occupies this one while the simulation is
        // held. The expectation does not leave the lambda when it fails, so the shutdown is
        // requested even after a timeout and sc_start can return.
        std::thread debugger([&] {
            EXPECT_TRUE(
                vltest::waitUntil([&] { return controller->state() == scx::scx_simcontroller::STOPPED; }));
            controller->shutdown();
        });
        sc_core::sc_start();
        debugger.join();
    }

    scx::scx_simcontroller* controller = nullptr;
    scx::scheduler_mapping* mapping = nullptr;
    TestEngine engine;
};

// ---- synchronisation points ----

TEST(NextSyncPoint, BroughtForwardOnlyWhenThePendingActivityIsFarEnoughFromBothEnds) {
    struct Case {
        // All four numbers are distances in ticks from the current time: to the end of the
        // quantum, the smallest step allowed, to the next activity, and the answer.
        uint64_t local, latency;
        bool hasPending;
        uint64_t pending, expected;
    };
    // Pending activity is taken as the next point if it is at least one latency away and leaves at
    // least one latency before the end of the quantum. With 750 and 100, activity at 650 gives 650
    // + 100 = 750 and is accepted; 651 + 100 = 751 is past the end, so the answer stays 750.
    const Case cases[] = {
        {0, 0, true, 10, 0},         // no quantum
        {750, 100, true, 150, 150},  // the worked example
        {750, 100, true, 50, 750},   // activity nearer than one latency
        {750, 400, true, 150, 750},  // half the quantum is less than one latency
        {750, 100, true, 650, 650},  // exactly one latency before the end
        {750, 100, true, 651, 750},  // less than one latency before the end
        {750, 100, false, 150, 750}, // nothing pending
        {750, 0, true, 0, 750},      // activity now
    };
    for (const Case& c : cases)
        EXPECT_EQ(scx::scheduler_mapping::next_sync_point(c.local, c.latency, c.hasPending, c.pending), c.expected)
            << c.local << "/" << c.latency << "/" << c.pending;
}

TEST_F(Kernel, NextSyncPointFollowsTheGlobalQuantumAndPendingEvents) {
    mapping->setGlobalQuantum(1000);
    mapping->setMinSyncLatency(100);
    std::vector<uint64_t> seen;
    uint64_t local = 0, variantLatency = 0, variantNext = 0;
    double bothLatency = 0, bothNext = 0;
    sc_core::sc_event activity;
    spawn([&] {
        // At 250 with a quantum of 1000 the next boundary is at 1000, which leaves the 750 ticks
        // the test expects as local quantum.
        sc_core::wait(ticks(250));
        local = tlm::tlm_global_quantum::instance().compute_local_quantum().value();
        activity.notify(ticks(150)); // at 400
        seen.push_back(mapping->getNextSyncPoint());
        // The two other forms are asked in the same situation and must agree with the first: one
        // answers in ticks (100 and 150), the other in seconds (100e-12 and 150e-12).
        mapping->getNextSyncPointVariant(&variantLatency, &variantNext);
        mapping->getNextSyncPointBoth(&bothLatency, &bothNext);
        activity.cancel();
        activity.notify(ticks(50)); // at 300
        seen.push_back(mapping->getNextSyncPoint());
        // An event keeps its earliest pending notification. Without the cancel the new one, at
        // 400, would be ignored in favour of the one at 300.
        activity.cancel();
        activity.notify(ticks(150));
        // Activity 150 ticks away is now nearer than one latency of 400, so the answer falls back
        // to the end of the quantum, 750.
        mapping->setMinSyncLatency(400);
        seen.push_back(mapping->getNextSyncPoint());
        mapping->setGlobalQuantum(0);
        seen.push_back(mapping->getNextSyncPoint());
    });
    sc_core::sc_start();
    EXPECT_EQ(local, 750u);
    EXPECT_THAT(seen, ElementsAre(150u, 750u, 750u, 0u));
    EXPECT_EQ(variantLatency, 100u);
    EXPECT_EQ(variantNext, 150u);
    EXPECT_DOUBLE_EQ(bothLatency, 100e-12);
    EXPECT_DOUBLE_EQ(bothNext, 150e-12);
}

// A thread asks how long it is alone: the ticks to the next timed activity, none while anything
// else can run now, and none at all until the host allows running ahead.
TEST_F(Kernel, RunAheadAnswersTheTicksToTheNextActivity) {
    scx_simcontroller_val val;
    // The interface is found by name and revision and comes back untyped, so the cast must name
    // the same type as the constants do.
    auto* runAhead = static_cast<SchedulerRunAhead*>(val.get_scheduler()->ObtainInterface(
        SchedulerRunAhead::kInterfaceName, SchedulerRunAhead::kInterfaceRevision, nullptr));
    ASSERT_NE(runAhead, nullptr);
    std::vector<uint64_t> seen;
    sc_core::sc_event activity, other;
    spawn([&] {
        sc_core::wait(ticks(250));
        activity.notify(ticks(150));
        seen.push_back(runAhead->quietTicks()); // not allowed yet
        // The permission is a setting of the host, not of this test's objects, and is therefore
        // withdrawn again at the end of the body.
        scx::scx_set_run_ahead(true);
        seen.push_back(runAhead->quietTicks());
        other.notify(sc_core::SC_ZERO_TIME); // something of this time, in the next delta
        // A delta notification is due without time advancing, so the thread is not alone even for
        // one tick, although the next timed activity is still 150 away.
        seen.push_back(runAhead->quietTicks());
        other.cancel();
        activity.cancel();
        const uint64_t nothing = runAhead->quietTicks(); // up to the end of time
        // Only the magnitude is checked: with nothing pending the answer is the distance to the
        // end of time, reduced here to 1 for "larger than 2^60".
        seen.push_back(nothing > (uint64_t(1) << 60) ? 1 : 0);
        scx::scx_set_run_ahead(false);
    });
    sc_core::sc_start();
    EXPECT_THAT(seen, ElementsAre(0u, 150u, 0u, 1u));
}

TEST_F(Kernel, TimeQuantumAndLatencyInTicksOfTheResolution) {
    EXPECT_DOUBLE_EQ(mapping->getTickPeriod(), 1e-12);
    mapping->setGlobalQuantum(1000000);
    EXPECT_EQ(tlm::tlm_global_quantum::instance().get(), sc_core::sc_time(1, sc_core::SC_US));
    EXPECT_EQ(mapping->getGlobalQuantum(), 1000000u);
    EXPECT_DOUBLE_EQ(mapping->getGlobalQuantumSeconds(), 1e-6);
    struct FixedSource : FrequencySource {
        const char* getName() const override { return "fixed"; }
        void addObserver(FrequencyObserver*) override {}
        void removeObserver(FrequencyObserver*) override {}
        double getFrequency() const override { return 100e6; }
    } source;
    // Three cycles of 100 MHz are 3 x 10 ns = 30 ns, or 30000 ticks. Without a source there is no
    // cycle length, and the latency becomes 0.
    mapping->setMinSyncLatencyCycles(3, &source);
    EXPECT_EQ(mapping->getMinSyncLatency(), 30000u);
    mapping->setMinSyncLatencyCycles(3, nullptr);
    EXPECT_EQ(mapping->getMinSyncLatency(), 0u);
    uint64_t before = 0, after = 0;
    spawn([&] {
        sc_core::wait(ticks(7));
        before = mapping->getCurrentTime();
        // Two cycles are 20000 ticks, so the time goes from 7 to 20007. The later wait without a
        // source lasts one delta and adds nothing, which is why the time after sc_start is still
        // 20007.
        mapping->waitCycles(2, &source); // 20 ns
        after = mapping->getCurrentTime();
        mapping->waitCycles(2, nullptr); // one delta
    });
    sc_core::sc_start();
    EXPECT_EQ(before, 7u);
    EXPECT_EQ(after, 20007u);
    EXPECT_DOUBLE_EQ(mapping->getCurrentTimeSeconds(), 20007e-12);
    uint32_t revision = 0;
    EXPECT_EQ(mapping->ObtainInterface("vk.SchedulerInterfaceForComponents", 1, &revision), mapping);
    EXPECT_EQ(revision, 1u);
    // A revision higher than the one implemented is not served. The place for the revision may be
    // null, and empty, null or unknown names answer null.
    EXPECT_EQ(mapping->ObtainInterface("vk.SchedulerInterfaceForComponents", 2, nullptr), nullptr);
    EXPECT_EQ(mapping->ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(mapping->ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(mapping->ObtainInterface("vk.Unknown", 0, nullptr), nullptr);
}

// ---- threads and thread signals ----

class ScriptedRunnable : public SchedulerRunnable {
public:
    // A stack of 0 means that the runnable names no size; see getThreadProperty.
    ScriptedRunnable(std::string name, std::function<void()> body, uint64_t stack = 0)
        : name_(std::move(name)), body_(std::move(body)), stack_(stack) {}
    const char* getName() const override { return name_.c_str(); }
    void threadProc() override {
        ++runs;
        body_();
    }
    // Kept in the same list as the properties, under the key 99, so that a test can check the
    // order of both kinds of call.
    void breakQuantum(uint64_t ticks) override { properties.push_back({99, ticks}); }
    // True makes the runnable take a stop request on itself: it then has to acknowledge the stop,
    // and the mapping does not push one.
    bool stopRequest() override { return takesStops; }
    void clearStopRequest() override { ++clears; }
    bool setThreadProperty(uint32_t property, uint64_t value) override {
        properties.push_back({property, value});
        return true;
    }
    bool getThreadProperty(uint32_t property, uint64_t& value) override {
        // False says that there is no value, which leaves the choice of the stack size to the
        // mapping.
        if (property != TP_STACK_SIZE || !stack_)
            return false;
        value = stack_;
        return true;
    }

    int runs = 0;
    int clears = 0;
    bool takesStops = false;
    std::vector<std::pair<uint32_t, uint64_t>> properties;

private:
    std::string name_;
    std::function<void()> body_;
    uint64_t stack_;
};

TEST_F(Kernel, ThreadsWaitForTicksAndSignalsAndEndOnExceptions) {
    ThreadSignal* signal = mapping->createThreadSignal("go");
    ThreadSignal* anonymous = mapping->createThreadSignal(nullptr);
    EXPECT_STREQ(anonymous->getName(), "_anonymous_thread_signal_");
    EXPECT_EQ(mapping->createThread("none", nullptr), nullptr);
    signal->notify(); // before the simulation runs: nobody hears it

    std::vector<uint64_t> times;
    SchedulerThread* seenInside = nullptr;
    SchedulerThread* thread = nullptr;
    ScriptedRunnable runnable("worker", [&] {
        // Runs inside the thread, so the mapping must find exactly the object that createThread
        // returned.
        seenInside = mapping->getCurrentThread();
        mapping->wait(uint64_t(100));
        times.push_back(now());
        mapping->wait(signal);
        times.push_back(now());
        mapping->wait(static_cast<ThreadSignal*>(nullptr)); // returns at once
        times.push_back(now());
        // An exception leaving the body ends this thread but not the simulation; it turns into a
        // warning that has the thread's name as its type and the exception's text at its end.
        throw std::runtime_error("x");
    });
    thread = mapping->createThread("worker", &runnable);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->getRunnable(), &runnable);
    thread->start();
    thread->start(); // one process only

    // Both start as a non-null pointer, so the nullptr expected later can only come from the
    // process below having asked.
    SchedulerThread* seenAfterEnd = thread;
    SchedulerThread* seenInPlainProcess = thread;
    spawn([&] {
        // At 300 the worker, which began to wait at 100, is certain to be listening; a signal is
        // not remembered for those who come later.
        sc_core::wait(ticks(300));
        seenInPlainProcess = mapping->getCurrentThread();
        signal->notify();
        sc_core::wait(ticks(10));
        seenAfterEnd = mapping->getCurrentThread();
    });
    EXPECT_EQ(mapping->getCurrentThread(), nullptr); // not running
    sc_core::sc_start();
    EXPECT_EQ(runnable.runs, 1);
    EXPECT_EQ(seenInside, thread);
    EXPECT_THAT(times, ElementsAre(100u, 300u, 300u));
    EXPECT_EQ(seenInPlainProcess, nullptr);
    EXPECT_EQ(seenAfterEnd, nullptr);
    EXPECT_TRUE(static_cast<scx::scheduler_mapping_Thread*>(thread)->terminated());
    auto warnings = reportsOf(sc_core::SC_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, "worker");
    EXPECT_EQ(warnings[0].text, "Uncaught exception, thread terminated - x");
    thread->start(); // ended: nothing happens
    // The mapping counts the objects that exist, not those still running: the ended thread counts
    // until it is deleted, and the refused creation with a null runnable added nothing.
    EXPECT_EQ(mapping->thread_count(), 1u);
    delete thread;
    delete signal;
    delete anonymous;
    EXPECT_EQ(mapping->thread_count(), 0u);
    EXPECT_EQ(mapping->thread_signal_count(), 0u);
}

TEST_F(Kernel, AThreadSignalWakesEveryWaiter) {
    ThreadSignal* signal = mapping->createThreadSignal("all");
    std::vector<std::string> woken;
    ScriptedRunnable a("a", [&] {
        mapping->wait(signal);
        woken.push_back("a@" + std::to_string(now()));
    });
    ScriptedRunnable b("b", [&] {
        mapping->wait(signal);
        woken.push_back("b@" + std::to_string(now()));
    });
    SchedulerThread* ta = mapping->createThread("a", &a);
    SchedulerThread* tb = mapping->createThread(nullptr, &b);
    EXPECT_STREQ(tb->getName(), "_anonymous_thread_");
    ta->start();
    tb->start();
    spawn([&] {
        // Both threads reach their wait at time 0, so neither can miss the notification at 42.
        sc_core::wait(ticks(42));
        signal->notify();
    });
    sc_core::sc_start();
    // Processes woken by one event run in an order the kernel does not promise, so only the set of
    // entries is compared.
    EXPECT_THAT(woken, testing::UnorderedElementsAre("a@42", "b@42"));
    delete ta;
    delete tb;
    delete signal;
}

class ChangingSource : public FrequencySource {
public:
    const char* getName() const override { return "changing"; }
    void addObserver(FrequencyObserver* o) override { observers.push_back(o); }
    // Does nothing for an observer that is not in the list, and removes all its entries if it was
    // added more than once.
    void removeObserver(FrequencyObserver* o) override { observers.erase(std::remove(observers.begin(), observers.end(), o), observers.end()); }
    double getFrequency() const override { return hz; }
    // Stores the new value before telling anyone, so an observer that reads getFrequency() from
    // its callback gets the new one. The loop walks the live list; observers must not add or
    // remove themselves during the call.
    void change(double newHz) {
        hz = newHz;
        for (auto* o : observers)
            o->notifyFrequencyChanged(this);
    }
    double hz = 100e6;
    std::vector<FrequencyObserver*> observers;
};

TEST_F(Kernel, ThreadsTrackTheirClockAndConvertQuantaToItsCycles) {
    ScriptedRunnable runnable("clocked", [] {});
    auto* thread = static_cast<scx::scheduler_mapping_Thread*>(mapping->createThread("clocked", &runnable));
    ChangingSource source;
    // Registers the thread as an observer and takes over the present frequency at once, without
    // waiting for a change.
    thread->setFrequency(&source);
    EXPECT_EQ(thread->frequency_hz(), 100e6);
    EXPECT_EQ(source.observers.size(), 1u);
    // At 100 MHz, 1e-6 s are 100 cycles. The next call's 1e-9 s are a tenth of a cycle and become
    // 1, passed on as a break of the quantum; 0.0 s arrives as breakQuantum(0).
    thread->set_default_quantum_size(1e-6);
    thread->set_next_quantum_size(1e-9);
    thread->break_quantum(0.0);
    source.change(200e6);
    EXPECT_EQ(thread->frequency_hz(), 200e6);
    // The thread must forget a source that is going away and falls back to 0 Hz, so a later size
    // in seconds can no longer be converted and becomes 1.
    thread->notifyFrequencySourceDestroyed(&source);
    EXPECT_EQ(thread->frequency_hz(), 0.0);
    thread->set_default_quantum_size(1e-6); // no clock: one tick
    thread->setFrequency(nullptr);
    using P = std::pair<uint32_t, uint64_t>;
    EXPECT_THAT(runnable.properties,
                ElementsAre(P{SchedulerRunnable::TP_DEFAULT_QUANTUM_SIZE, 100}, P{SchedulerRunnable::TP_BREAK_QUANTUM, 1},
                            P{99, 0}, P{SchedulerRunnable::TP_DEFAULT_QUANTUM_SIZE, 1}));
    // Not supported without VELORA_DISABLE_TA: a deprecation warning each time.
    auto warnings = reportsOf(sc_core::SC_WARNING);
    // One warning for each of the two setFrequency() calls, the one with nullptr included.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].type, scx::SCX_ID_VL_DEPRECATION);
    EXPECT_EQ(warnings[0].text, "clocked: vk::SchedulerThread::setFrequency() is not supported");
    delete thread;
}

TEST(ThreadQuantum, SecondsBecomeCyclesRoundedUpAndAtLeastOne) {
    // The results are 1e-6 x 100e6 = 100 and 1.5e-8 x 100e6 = 1.5, rounded up to 2. The minimum of
    // one also covers a missing clock, but not a length of 0 s, which stays 0.
    EXPECT_EQ(scx::scheduler_mapping_Thread::quantum_ticks(1e-6, 100e6), 100u);
    EXPECT_EQ(scx::scheduler_mapping_Thread::quantum_ticks(1.5e-8, 100e6), 2u);
    EXPECT_EQ(scx::scheduler_mapping_Thread::quantum_ticks(1e-6, 0.0), 1u);
    EXPECT_EQ(scx::scheduler_mapping_Thread::quantum_ticks(0.0, 100e6), 0u);
}

// Seen in the mapping's debug messages, which need their flags and the kernel's debug verbosity,
// both read once per process.
TEST(KernelVerbose, OnlySelectedMessagesShow) {
    // Must be set before the first use of the report handler and the mapping below. This is why
    // the test does without the Kernel fixture, whose SetUp would create both before the body
    // runs.
    vltest::ScopedEnv flags("SCX_EVS_VERBOSE", "0x20");
    vltest::ScopedEnv verbosity("VL_SCX_VERBOSITY_LEVEL", "500");
    scx::scx_report_handler::instance();
    sc_core::sc_report_handler::set_handler(keepReport);
    auto* mapping = static_cast<scx::scheduler_mapping*>(scx::default_simcontroller()->get_scheduler());
    EXPECT_EQ(mapping->verbose_flags(), 0x20u);
    EXPECT_TRUE(reported("scheduler_mapping(): enabled verbose messages (flags 0x0020)"));
    ScriptedRunnable big(
        "big", [] {}, 200000),
        plain("plain", [] {});
    SchedulerThread* threads[] = {mapping->createThread("big", &big), mapping->createThread("plain", &plain)};
    // Before sc_start this only creates the processes, which is enough for the messages. The
    // kernel is not run here, so neither body is executed.
    for (auto* t : threads)
        t->start();
    mapping->setGlobalQuantum(1000);
    EXPECT_TRUE(reported("createThread(name=big, runnable=big)"));
    EXPECT_TRUE(reported("start() name=big returned"));
    EXPECT_FALSE(reported("setGlobalQuantum(ticks=1000)")); // 0x800 is not selected
    EXPECT_FALSE(reported("sc_spawn("));                    // nor is 0x002
    for (auto* t : threads)
        delete t;
}

// Requests are rounded up to whole 4 KiB pages; smaller ones and none get the 128 KiB default.
TEST(KernelVerbose, SpawnMessagesGiveTheStackSizeRoundedToPages) {
    vltest::ScopedEnv flags("SCX_EVS_VERBOSE", "0x2");
    vltest::ScopedEnv verbosity("VL_SCX_VERBOSITY_LEVEL", "500");
    scx::scx_report_handler::instance();
    sc_core::sc_report_handler::set_handler(keepReport);
    auto* mapping = static_cast<scx::scheduler_mapping*>(scx::default_simcontroller()->get_scheduler());
    struct StackCase {
        const char* name;
        uint64_t asked;
        int given;
    };
    // 200000 bytes need 48.8 pages, so 49 x 4096 = 200704 are given; 131073 is one byte over 32
    // pages and gets 33, or 135168. Exact multiples from the default upwards stay as they are.
    const StackCase cases[] = {{"big", 200000, 200704},   {"small", 4096, 131072},
                               {"exact", 131072, 131072}, {"onebyte", 131073, 135168},
                               {"pages", 262144, 262144}, {"none", 0, 131072}};
    // The scheduler threads refer to their runnables by address. Separate allocations keep those
    // addresses while the vector grows.
    std::vector<std::unique_ptr<ScriptedRunnable>> runnables;
    std::vector<SchedulerThread*> threads;
    for (const StackCase& c : cases) {
        runnables.push_back(std::make_unique<ScriptedRunnable>(
            c.name, [] {}, c.asked));
        threads.push_back(mapping->createThread(c.name, runnables.back().get()));
        threads.back()->start();
    }
    for (const StackCase& c : cases)
        EXPECT_TRUE(reported("scheduler_mapping_sc_thread('" + std::string(c.name) +
                             "'): sc_core::sc_spawn(thread_proc, stack_size=" + std::to_string(c.given) +
                             ")"))
            << c.name;
    EXPECT_FALSE(reported("createThread(")); // 0x020 is not selected
    sc_core::sc_start();
    int runs = 0;
    for (const auto& runnable : runnables)
        runs += runnable->runs;
    // Adds up to one run per case, so threads of every stack size above were really entered.
    EXPECT_EQ(runs, int(std::size(cases)));
    for (auto* t : threads)
        delete t;
}

// ---- timers ----

class ScriptedTimer : public TimerCallback {
public:
    explicit ScriptedTimer(std::function<uint64_t()> body) : body_(std::move(body)) {}
    const char* getName() const override { return "scripted"; }
    // The answer is the number of ticks to the next firing; 0 does not set the timer again. The
    // time is recorded before the body runs, so a firing whose body throws is still counted.
    uint64_t timerExpired() override {
        fired.push_back(now());
        return body_();
    }
    std::vector<uint64_t> fired;

private:
    std::function<uint64_t()> body_;
};

TEST_F(Kernel, TimersSetCancelRemainAndRearm) {
    EXPECT_EQ(mapping->createTimer("none", nullptr), nullptr);
    int rounds = 0;
    // Fires at 7 and answers 7, fires at 14 and answers 7, fires at 21 and answers 0, which ends
    // it after three rounds.
    ScriptedTimer periodic([&] { return ++rounds < 3 ? uint64_t(7) : uint64_t(0); });
    ScriptedTimer once([] { return uint64_t(0); });
    ScriptedTimer zero([] { return uint64_t(0); });
    Timer* tp = mapping->createTimer("periodic", &periodic);
    Timer* to = mapping->createTimer(nullptr, &once);
    Timer* tz = mapping->createTimer("zero", &zero);
    EXPECT_STREQ(to->getName(), "_anonymous_timer_");
    EXPECT_FALSE(tp->isSet());
    std::vector<uint64_t> remaining;
    // Starts as true so that the false expected later must have been read from the timer.
    bool setAfterPeriodic = true;
    spawn([&] {
        tp->set(5);
        sc_core::wait(ticks(2));
        tp->set(5); // replaces the first setting: fires once, at 7
        to->set(100);
        // Set for 100 ticks and asked at once, it answers 100; 60 ticks later it answers 40, and
        // after the cancel 0.
        remaining.push_back(to->remaining());
        sc_core::wait(ticks(60));
        remaining.push_back(to->remaining());
        to->cancel();
        remaining.push_back(to->remaining());
        EXPECT_FALSE(to->isSet());
        sc_core::wait(ticks(100));
        // The time is 2 + 60 + 100 = 162 here. The two delta waits that follow let the timer fire
        // without moving time, so 162 is also the time it records.
        tz->set(0); // the next delta cycle, same time
        sc_core::wait(sc_core::SC_ZERO_TIME);
        sc_core::wait(sc_core::SC_ZERO_TIME);
        setAfterPeriodic = tp->isSet();
    });
    sc_core::sc_start();
    EXPECT_THAT(periodic.fired, ElementsAre(7u, 14u, 21u));
    EXPECT_FALSE(setAfterPeriodic);
    EXPECT_TRUE(once.fired.empty());
    EXPECT_THAT(remaining, ElementsAre(100u, 40u, 0u));
    EXPECT_THAT(zero.fired, ElementsAre(162u));
    EXPECT_EQ(mapping->timer_count(), 3u);
    delete tp;
    delete to;
    delete tz;
    EXPECT_EQ(mapping->timer_count(), 0u);
}

TEST_F(Kernel, TheCallbacksAnswerWinsOverASetInsideIt) {
    // The callback needs the timer and the timer needs the callback, so the pointer is captured by
    // reference and filled in before the simulation starts.
    Timer* self = nullptr;
    int calls = 0;
    ScriptedTimer timer([&] {
        ++calls;
        self->set(1000);
        return calls == 1 ? uint64_t(3) : uint64_t(0); // second call: the inner set stays
    });
    self = mapping->createTimer("self", &timer);
    self->set(10);
    // The end time is needed because the callback sets the timer anew at each firing, which would
    // keep an open sc_start busy for good. At 10 the answer 3 replaces the inner 1000 and gives
    // 13; at 13 the answer 0 leaves it standing and gives 1013; the next would be at 2013, after
    // the end.
    sc_core::sc_start(sc_core::sc_time(2000, sc_core::SC_PS));
    EXPECT_THAT(timer.fired, ElementsAre(10u, 13u, 1013u));
    delete self;
}

TEST_F(Kernel, AThrowingTimerCallbackKillsOnlyThatTimer) {
    ScriptedTimer bad([]() -> uint64_t { throw std::runtime_error("boom"); });
    ScriptedTimer good([] { return uint64_t(0); });
    Timer* tb = mapping->createTimer("bad", &bad);
    Timer* tg = mapping->createTimer("good", &good);
    spawn([&] {
        tb->set(1);
        sc_core::wait(ticks(5));
        EXPECT_TRUE(static_cast<scx::scheduler_mapping_Timer*>(tb)->dead());
        // A dead timer ignores being set, so its list keeps the single entry from time 1, while
        // the good timer set at the same moment fires at 5 + 3 = 8.
        tb->set(1);
        tg->set(3);
        sc_core::wait(ticks(5));
    });
    sc_core::sc_start();
    EXPECT_THAT(bad.fired, ElementsAre(1u));
    EXPECT_THAT(good.fired, ElementsAre(8u));
    auto warnings = reportsOf(sc_core::SC_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, "bad");
    EXPECT_EQ(warnings[0].text, "Uncaught exception, method terminated - boom");
    delete tb;
    delete tg;
}

// ---- callbacks and other threads ----

class Recording : public SchedulerCallback {
public:
    Recording(std::string name, std::vector<std::string>& log, std::vector<std::thread::id>& threads)
        : name_(std::move(name)), log_(log), threads_(threads) {}
    const char* getName() const override { return name_.c_str(); }
    // Writes to the log and the list without a lock. This holds as long as callbacks run on the
    // simulation thread, which is also where the process below reads the log's size; the recorded
    // thread ids check it.
    void schedulerCallback() override {
        log_.push_back(name_ + "@" + std::to_string(now()));
        threads_.push_back(std::this_thread::get_id());
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
    std::vector<std::thread::id>& threads_;
};

TEST_F(Kernel, CallbacksFromAnotherThreadRunOnTheSimulationThreadInOrder) {
    std::vector<std::string> log;
    std::vector<std::thread::id> threads;
    Recording first("first", log, threads), second("second", log, threads);
    std::atomic<bool> posted{false};
    // Declared outside the process that starts it, so that it can be joined after sc_start has
    // returned.
    std::thread poster;
    spawn([&] {
        sc_core::wait(ticks(10));
        poster = std::thread([&] {
            mapping->addCallback(&first);
            mapping->addCallback(&second);
            mapping->addCallback(&first);
            posted = true;
        });
        // Keep the kernel busy until the other thread's requests have been served.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((log.size() < 3) && std::chrono::steady_clock::now() < deadline) {
            // Each wait ends an evaluation and lets the kernel serve requests from outside. If no
            // process had anything scheduled, sc_start could return before the poster's requests
            // came in. The deadline ends the loop if they are lost.
            sc_core::wait(ticks(1));
            std::this_thread::yield();
        }
    });
    sc_core::sc_start();
    poster.join();
    ASSERT_EQ(log.size(), 3u);
    // The time at which a request is served depends on the host's threads, so only names and order
    // are compared.
    EXPECT_EQ(log[0].substr(0, 6), "first@");
    EXPECT_EQ(log[1].substr(0, 7), "second@");
    EXPECT_EQ(log[2].substr(0, 6), "first@");
    for (auto id : threads)
        EXPECT_EQ(id, std::this_thread::get_id()); // sc_start runs on this thread
    EXPECT_EQ(mapping->pending_callback_count(), 0u);
}

TEST_F(Kernel, CallbacksQueuedTwiceRunTwiceAndAreRemovedTogether) {
    std::vector<std::string> log;
    std::vector<std::thread::id> threads;
    Recording twice("twice", log, threads), removed("removed", log, threads);
    spawn([&] {
        mapping->addCallback(&twice);
        mapping->addCallback(&removed);
        mapping->addCallback(&twice);
        mapping->addCallback(&removed);
        // One removal takes out both queued entries of this callback and leaves the other one's
        // entries and their order alone.
        mapping->removeCallback(&removed);
        sc_core::wait(ticks(5));
        mapping->addCallback(&twice); // runs in the next delta cycle
    });
    sc_core::sc_start();
    EXPECT_THAT(log, ElementsAre("twice@0", "twice@0", "twice@5"));
}

TEST_F(Kernel, ARequestFromAnotherThreadWakesTheWaiterOnceInTheNextDelta) {
    auto* channel = new scx::async_request("vltest_channel", mapping);
    struct Wake {
        uint64_t time, delta;
        bool pending;
    };
    std::vector<Wake> wakes;
    spawn([&] {
        // An endless process does not keep the kernel alive by itself: while it waits for an event
        // nobody notifies, sc_start returns once all other activity has ended.
        for (;;) {
            sc_core::wait(channel->event);
            wakes.push_back(Wake{now(), sc_core::sc_delta_count(), channel->pending});
            // Needed before the next post: while a request counts as pending, further posts are
            // swallowed, as the double post below shows.
            channel->clear();
        }
    });
    uint64_t postedInDelta = 0, ownPostDelta = 0;
    spawn([&] {
        sc_core::wait(ticks(10));
        postedInDelta = sc_core::sc_delta_count();
        // Started and joined within one evaluation, so both posts lie before the same update
        // phase. That fixes the wake-up to the delta right after postedInDelta.
        std::thread other([&] {
            channel->post();
            channel->post(); // still pending: no second request
        });
        other.join(); // the kernel serves it in the update phase after this evaluation
        sc_core::wait(ticks(10));
        ownPostDelta = sc_core::sc_delta_count();
        channel->post(); // on the simulation thread: an event for the next delta
        sc_core::wait(ticks(10));
        channel->post();
        channel->clear(); // withdrawn before it was served
        sc_core::wait(ticks(10));
    });
    sc_core::sc_start();
    // Four posts give two wake-ups: the second from the other thread falls together with the
    // first, and the last is withdrawn by clear().
    ASSERT_EQ(wakes.size(), 2u);
    EXPECT_EQ(wakes[0].time, 10u);
    EXPECT_EQ(wakes[0].delta, postedInDelta + 1);
    EXPECT_TRUE(wakes[0].pending);
    EXPECT_EQ(wakes[1].time, 20u);
    EXPECT_EQ(wakes[1].delta, ownPostDelta + 1);
    delete channel;
}

// ---- stop, run and shutdown ----

class StopRecorder : public scx::scx_simcallback_if {
public:
    void notify_running() override { add("running"); }
    void notify_stopped() override { add("stopped@" + std::to_string(now())); }
    // Called again and again while the simulation is held, so a growing count shows a debugger
    // thread that the kernel's thread is in its waiting loop.
    void processDebug() override { ++debug; }
    void processIdle() override {}
    // Answers a copy made under the lock, because the simulation thread may add entries while
    // another thread looks.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::atomic<int> debug{0};

private:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(what);
    }
    std::mutex mutex;
    std::vector<std::string> log;
};

TEST_F(Kernel, StopRunAndShutdownFromAnotherThread) {
    StopRecorder recorder;
    controller->add_callback(&recorder);
    std::atomic<uint64_t> steps{0};
    spawn([&] {
        // Leaves the kernel with something scheduled at every moment, so sc_start returns because
        // of the shutdown and not because activity ran out.
        for (;;) {
            sc_core::wait(ticks(1000));
            ++steps;
        }
    });
    std::thread debugger([&] {
        using vltest::waitUntil;
        // A failed step ends the script, never the shutdown that lets sc_start return.
        [&] {
            ASSERT_TRUE(waitUntil([&] { return steps > 10; }));
            controller->stop();
            controller->stop(); // a second request before the first is served: one acknowledgement
            ASSERT_TRUE(waitUntil([&] { return controller->state() == scx::scx_simcontroller::STOPPED; }));
            // Read after the STOPPED state was seen. If the count is the same after more than
            // three debug callbacks, no process ran in the meantime.
            uint64_t frozen = steps;
            ASSERT_TRUE(waitUntil([&] { return recorder.debug > 3; }));
            EXPECT_EQ(steps, frozen); // the simulation thread is held
            EXPECT_FALSE(controller->status());
            controller->run();
            ASSERT_TRUE(waitUntil([&] { return steps > frozen + 10; }));
        }();
        controller->shutdown();
    });
    sc_core::sc_start();
    debugger.join();
    EXPECT_EQ(controller->state(), scx::scx_simcontroller::SHUT_DOWN);
    auto events = recorder.events();
    // Two stop requests and one run give exactly two events, one of each kind.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].substr(0, 8), "stopped@");
    EXPECT_EQ(events[1], "running");
    EXPECT_EQ(sc_core::sc_get_status(), sc_core::SC_STOPPED);
    controller->remove_callback(&recorder);
}

TEST_F(Kernel, AThreadThatTakesTheStopAcknowledgesItItself) {
    StopRecorder recorder;
    controller->add_callback(&recorder);
    bool acknowledged = false;
    ScriptedRunnable runnable("cpu", [&] {
        mapping->wait(uint64_t(10));
        // The request stays with the runnable and time goes on: the thread waits another 10 ticks
        // and acknowledges at 20. Had the mapping stopped by itself, the recorder would show an
        // earlier time.
        mapping->stopRequest(); // taken by this runnable: nothing is pushed
        mapping->wait(uint64_t(10));
        acknowledged = true;
        mapping->stopAcknowledge(mapping->getCurrentThread()->getRunnable());
    });
    runnable.takesStops = true;
    SchedulerThread* thread = mapping->createThread("cpu", &runnable);
    thread->start();
    runUntilStoppedThenShutDown();
    EXPECT_TRUE(acknowledged);
    // The acknowledgement clears the runnable's request once.
    EXPECT_EQ(runnable.clears, 1);
    EXPECT_THAT(recorder.events(), ElementsAre("stopped@20"));
    controller->remove_callback(&recorder);
    delete thread;
}

// Two threads take a stop request in one quantum (breakpoints on two cores), with or without a stop
// from another thread as well: the first acknowledgement (the first thread's at its time, or the
// mapping's own for the outside stop) is the stop of all of them, so no thread whose request it
// cleared stops the run after it.
class OneStopForAll : public Kernel, public ::testing::WithParamInterface<bool> {};

TEST_P(OneStopForAll, OneAcknowledgementClearsEveryStopRequestMadeBeforeIt) {
    const bool outside = GetParam();
    StopRecorder recorder;
    controller->add_callback(&recorder);
    int ranOn = 0;
    ScriptedRunnable* self[2] = {nullptr, nullptr};
    // Makes the body of one thread. The number and the wait are captured by value, because the
    // parameters are gone when the thread runs; the rest is locals of the test that outlive
    // sc_start.
    auto body = [&](int n, uint64_t wait) {
        return [&, n, wait] {
            mapping->wait(uint64_t(10));
            mapping->stopRequest();
            // Joined at once, so the outside request is in place before this evaluation ends, and
            // the stop falls on time 10, ahead of both threads' own acknowledgements.
            if (outside && n == 1) std::thread([&] { controller->stop(); }).join(); // for the update phase
            mapping->wait(wait);
            // As a core does: only a request still standing is acknowledged.
            if (self[n]->clears == 0) mapping->stopAcknowledge(mapping->getCurrentThread()->getRunnable());
            ++ranOn;
            mapping->wait(uint64_t(10));
        };
    };
    ScriptedRunnable first("cpu0", body(0, 10)), second("cpu1", body(1, 30));
    self[0] = &first;
    self[1] = &second;
    first.takesStops = second.takesStops = true;
    SchedulerThread* one = mapping->createThread("cpu0", &first);
    SchedulerThread* two = mapping->createThread("cpu1", &second);
    one->start();
    two->start();
    std::thread debugger([&] {
        EXPECT_TRUE(vltest::waitUntil([&] { return controller->state() == scx::scx_simcontroller::STOPPED; }));
        // Lets the simulation go on after the one stop. A second stop would hold it again, ranOn
        // would not reach 2, and the wait below would time out.
        controller->run();
        EXPECT_TRUE(vltest::waitUntil([&] { return ranOn == 2; }));
        controller->shutdown();
    });
    sc_core::sc_start();
    debugger.join();
    EXPECT_EQ(first.clears, 1);
    EXPECT_EQ(second.clears, 1);
    // Alone, cpu0 acknowledges at 10 + 10 = 20, which also clears cpu1's request, so cpu1 finds
    // nothing to acknowledge at 40. With the outside stop the mapping acknowledges at 10 for both.
    EXPECT_THAT(recorder.events(), ElementsAre(outside ? "stopped@10" : "stopped@20", "running"));
    controller->remove_callback(&recorder);
    delete one;
    delete two;
}

INSTANTIATE_TEST_SUITE_P(Kernel, OneStopForAll, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AndAStopFromOutside" : "Alone");
                         });

// A thread that ran ahead of the kernel waits for the time it spent; a stop asked from another
// thread meanwhile stops the simulation at the end of that time, where the thread's own time is,
// not at the kernel's time when the request arrived.
TEST_F(Kernel, AStopFromOutsideWhileAThreadRanAheadTakesEffectAtTheThreadsTime) {
    StopRecorder recorder;
    controller->add_callback(&recorder);
    auto* runAhead = static_cast<SchedulerRunAhead*>(
        mapping->ObtainInterface(SchedulerRunAhead::kInterfaceName, SchedulerRunAhead::kInterfaceRevision, nullptr));
    ASSERT_NE(runAhead, nullptr);
    uint64_t resumed = 0;
    ScriptedRunnable runnable("cpu", [&] {
        mapping->wait(uint64_t(10));
        std::thread([&] { controller->stop(); }).join(); // served in the update phase after this evaluation
        // Tells the scheduler that the thread has already used up the 5000 ticks it is about to
        // wait for. This makes the stop, requested at 10, take effect at 10 + 5000 = 5010 instead.
        runAhead->aheadBy(5000);
        mapping->wait(uint64_t(5000));
        resumed = now();
        mapping->wait(uint64_t(100)); // a quantum as usual: the stop came before its end
    });
    SchedulerThread* thread = mapping->createThread("cpu", &runnable);
    thread->start();
    runUntilStoppedThenShutDown();
    EXPECT_EQ(resumed, 5010u);
    EXPECT_THAT(recorder.events(), ElementsAre("stopped@5010"));
    controller->remove_callback(&recorder);
    delete thread;
}

// ---- the platform's wrapper ----

TEST_F(Kernel, TheWrapperWakesThreadsOfOneTimeInTheOrderOfTheirWaits) {
    scx_simcontroller_val val;
    SchedulerInterfaceForComponents* wrapper = val.get_scheduler();
    std::vector<std::string> order;
    // Each thread waits after some deltas, then for each of `waits` in turn; "d" waits for 15 from
    // the start, so it is the first of 15 while the others' waits of 10 come and go.
    auto body = [&](const char* name, int deltas, std::vector<uint64_t> waits) {
        return [&, name, deltas, waits] {
            // The deltas fix the order of the first waits: c after none, b after one, a after two,
            // all at time 0. At equal wake-up times that order decides, so at 10 it is c, b, a,
            // and their second waits are made in the same order.
            for (int i = 0; i < deltas; ++i)
                sc_core::wait(sc_core::SC_ZERO_TIME);
            for (uint64_t ticks : waits) {
                wrapper->wait(ticks);
                order.push_back(name + std::string("@") + std::to_string(now()));
            }
        };
    };
    ScriptedRunnable a("a", body("a", 2, {10, 5})), b("b", body("b", 1, {10, 5})), c("c", body("c", 0, {10, 5})),
        d("d", body("d", 3, {15}));
    std::vector<SchedulerThread*> threads;
    for (ScriptedRunnable* runnable : {&a, &b, &c, &d})
        threads.push_back(wrapper->createThread(runnable->getName(), runnable));
    for (SchedulerThread* thread : threads)
        thread->start();
    uint64_t plain = 0;
    spawn([&] {
        // This process was not made by createThread, so the wrapper has no thread of its own to
        // put in order and simply lets 5 ticks pass.
        wrapper->wait(uint64_t(5)); // not a scheduler thread: a plain wait
        plain = now();
    });
    sc_core::sc_start();
    EXPECT_THAT(order, ElementsAre("c@10", "b@10", "a@10", "d@15", "c@15", "b@15", "a@15"));
    EXPECT_EQ(plain, 5u);
    for (SchedulerThread* thread : threads)
        delete thread;
}

// Threads that wait after whole quanta of different lengths: the first of a time runs the others'
// quanta in batches, in the order the kernel would wake their threads, and each thread goes on at
// the time its last quantum left it.  A thread that hands out its own runner has every batched
// quantum run through it, asked for once per batch.
TEST_F(Kernel, BatchedQuantaRunInTheOrderTheKernelWouldWakeTheirThreads) {
    scx::scx_set_run_ahead(true);
    scx_simcontroller_val val;
    SchedulerInterfaceForComponents* wrapper = val.get_scheduler();
    auto* batch = static_cast<SchedulerQuantumBatch*>(wrapper->ObtainInterface(
        SchedulerQuantumBatch::kInterfaceName, SchedulerQuantumBatch::kInterfaceRevision, nullptr));
    ASSERT_NE(batch, nullptr);
    constexpr int kQuanta = 40;
    std::vector<std::string> order;
    // One thread's work, with its own clock. The thread runs quanta itself through run(); the
    // scheduler runs further ones through runBatchedQuantum(). Both append to one shared log,
    // which makes the overall order visible.
    struct Quanta final : BatchedQuanta {
        std::string name;
        uint64_t length = 0;
        int left = kQuanta, batched = 0, calls = 0;
        bool ownRunner = false;
        int runnerAsks = 0, runnerRuns = 0;
        uint64_t time = 0;
        std::vector<std::string>* order = nullptr;
        void run() {
            order->push_back(name + "@" + std::to_string(time));
            time += length;
            --left;
        }
        bool quantumBatchable() override { return left > 0; }
        uint64_t runBatchedQuantum(uint64_t limitTicks) override {
            ++calls;
            // An answer of 0 means that no quantum was run. The limit itself is excluded: with 3
            // ticks left, a quantum of 2 runs and one of 3 does not.
            if (left == 0 || length >= limitTicks) return 0;
            run();
            ++batched;
            return length;
        }
        Runner quantumRunner() override {
            if (!ownRunner) return BatchedQuanta::quantumRunner();
            ++runnerAsks;
            // A lambda without captures, as it has to become a plain function pointer; the object
            // travels beside it as an untyped pointer and is cast back inside.
            return Runner{[](void* self, uint64_t limitTicks) {
                              auto* q = static_cast<Quanta*>(self);
                              ++q->runnerRuns;
                              return q->runBatchedQuantum(limitTicks);
                          },
                          this};
        }
    };
    // Started in the order c, b, a (one delta apart); lengths whose times meet now and then.
    const struct {
        const char* name;
        uint64_t length;
        int deltas;
        bool ownRunner;
    } kThreads[] = {{"a", 3, 2, true}, {"b", 5, 1, false}, {"c", 2, 0, true}};
    // Created at full size and not resized afterwards, because the threads, the batches and the
    // runners hold addresses of its elements.
    std::vector<Quanta> quanta(3);
    std::vector<std::unique_ptr<ScriptedRunnable>> runnables;
    std::vector<std::unique_ptr<SchedulerThread>> threads;
    for (size_t i = 0; i < quanta.size(); ++i) {
        Quanta& q = quanta[i];
        q.name = kThreads[i].name;
        q.length = kThreads[i].length;
        q.ownRunner = kThreads[i].ownRunner;
        q.order = &order;
        const int deltas = kThreads[i].deltas;
        runnables.push_back(std::make_unique<ScriptedRunnable>(q.name, [&q, batch, deltas] {
            for (int d = 0; d < deltas; ++d)
                sc_core::wait(sc_core::SC_ZERO_TIME);
            while (q.left > 0) {
                // Other threads may have run quanta of this one while it waited. When it goes on,
                // the kernel's time must equal its own clock, which includes those quanta.
                EXPECT_EQ(now(), q.time) << q.name;
                q.run();
                batch->waitQuantum(q.length, &q);
            }
        }));
        threads.emplace_back(wrapper->createThread(q.name.c_str(), runnables.back().get()));
    }
    for (auto& thread : threads)
        thread->start();
    sc_core::sc_start();
    scx::scx_set_run_ahead(false);

    // The kernel's order: the earliest wake-up first, equal times in the order of the waits.
    std::vector<std::string> expected;
    std::vector<int> left(quanta.size(), kQuanta);
    // The order of the fields matters: tuples compare from the left, so the earliest time comes
    // first and, at equal times, the wait that was made first.
    std::vector<std::tuple<uint64_t, uint64_t, size_t>> waiting; // time, order of the wait, thread
    uint64_t waits = 0;
    auto runAt = [&](size_t i, uint64_t time) {
        expected.push_back(quanta[i].name + "@" + std::to_string(time));
        // A thread goes back into the list only while it has quanta left, which also ends the loop
        // below after 40 entries per thread.
        if (--left[i] > 0) waiting.emplace_back(time + quanta[i].length, waits++, i);
    };
    // The starting order at time 0 is c, b, a, after which c@2, a@3, c@4 and b@5 follow. At 6 both
    // a and c are due; a made its wait at 3 and c at 4, so a comes first.
    for (size_t i : {2, 1, 0})
        runAt(i, 0);
    while (!waiting.empty()) {
        auto next = std::min_element(waiting.begin(), waiting.end());
        // A copy, not a reference, because the element is erased on the next line.
        const auto [time, wait, i] = *next;
        waiting.erase(next);
        runAt(i, time);
    }
    EXPECT_EQ(order, expected);
    for (const Quanta& q : quanta) {
        // Without this, the order could also be right when nothing was batched and each thread
        // simply woke for every quantum.
        EXPECT_GT(q.batched, 0) << q.name;
        if (!q.ownRunner) continue;
        // Every call to run a quantum went through the runner that was handed out. Fewer requests
        // for it than runs through it show that one runner served several quanta of a batch.
        EXPECT_EQ(q.runnerRuns, q.calls) << q.name;
        EXPECT_LT(q.runnerAsks, q.runnerRuns) << q.name;
    }
}

} // namespace

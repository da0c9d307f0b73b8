// The synchronisation settings and the simulated-time limit over the engine's scheduler.
//
// Cases that run the kernel do so once per process (ctest runs each case in its own process).

#include "scx/host/report_handler.h"
#include "scx/host/sched.h"
#include "scx/host/scheduler_mapping.h"
#include "scx/host/simcontroller.h"
#include "tests/support/fake_scheduler.h"

#define SC_INCLUDE_DYNAMIC_PROCESSES
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <systemc>

#include <string>
#include <vector>

namespace sim_limit_test {

namespace {

// Holds copies of the message strings, so an entry stays valid after the sc_report it was taken
// from is gone.
struct Report {
    std::string type, text;
    sc_core::sc_severity severity;
    uint64_t time;
    int32_t controllerState;
};
std::vector<Report> reports;

// Takes the place of the kernel's handler while installed, so reports are stored here and not
// printed. The time and the controller's state are read at the moment of the report, which lets a
// test check what had not yet happened then; a state of -1 means there was no default controller.
void keepReport(const sc_core::sc_report& report, const sc_core::sc_actions&) {
    auto* controller = scx::default_simcontroller();
    reports.push_back(Report{report.get_msg_type(), report.get_msg(), report.get_severity(),
                             sc_core::sc_time_stamp().value(), controller ? controller->state() : -1});
}

// Ties the engine to the default controller and that controller's scheduler, so a limit set
// through it acts on the running kernel.
class KernelEngine : public scx::EngineServices {
public:
    scx::scx_simcontrol_if* getSimController() override { return scx::default_simcontroller(); }
    vk::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() override {
        return scx::default_simcontroller()->get_scheduler();
    }
    void setCycleLimit(uint64_t cycles) override { cycleLimit = cycles; }
    uint64_t cycleLimit = 0;
};

// Has no controller and hands out a fake scheduler, so a test can read back what reached the
// scheduler without starting the kernel.
class FakeEngine : public scx::EngineServices {
public:
    scx::scx_simcontrol_if* getSimController() override { return nullptr; }
    vk::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() override { return &scheduler; }
    void setCycleLimit(uint64_t cycles) override { cycleLimit = cycles; }
    vltest::FakeScheduler scheduler;
    uint64_t cycleLimit = 0;
};

TEST(SimLimit, TheFirstLimitStopsTheSimulationAtThatTime) {
    scx::scx_report_handler::instance();
    // Set after the report handler's instance exists, because the handler set last is the one in
    // force.
    sc_core::sc_report_handler::set_handler(keepReport);
    KernelEngine engine;
    scx::scx_attach_engine(&engine);
    // Zero and negative limits are ignored and create no limit object, so the first positive value
    // can still be accepted.
    scx::scx_set_sim_limit(0.0);
    scx::scx_set_sim_limit(-1.0);
    EXPECT_EQ(scx::scx_sim_limit(), nullptr);
    scx::scx_set_sim_limit(1e-6);
    scx::scx_set_sim_limit(0.5e-6); // the first accepted limit stays
    ASSERT_NE(scx::scx_sim_limit(), nullptr);
    // One tick is a picosecond here: 1e-6 s gives 1000000 ticks, where the refused second value
    // would have given 500000.
    EXPECT_EQ(scx::scx_sim_limit()->limitTicks(), 1000000u);
    EXPECT_STREQ(scx::scx_sim_limit()->thread()->getName(), "$simlimit");
    // Something that would run for ever.
    sc_core::sc_spawn([] {
        // The process wakes every 10 ns, so the event queue never runs empty and sc_start() cannot
        // return for want of events; only the limit ends the run, after about 100 wake-ups.
        for (;;)
            sc_core::wait(sc_core::sc_time(10, sc_core::SC_NS));
    });
    sc_core::sc_start();
    EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::sc_time(1, sc_core::SC_US));
    EXPECT_EQ(scx::default_simcontroller()->state(), scx::scx_simcontroller::SHUT_DOWN);
    const Report* exceeded = nullptr;
    // The pointer goes into the vector, which is fine as long as nothing is appended to it before
    // the last check below.
    for (const Report& r : reports)
        if (r.text == "Simulated time has been exceeded.")
            exceeded = &r;
    ASSERT_NE(exceeded, nullptr);
    EXPECT_EQ(exceeded->type, "Simulation is stopping. Reason");
    EXPECT_EQ(exceeded->severity, sc_core::SC_INFO);
    EXPECT_EQ(exceeded->time, 1000000u);
    EXPECT_EQ(exceeded->controllerState, scx::scx_simcontroller::RUNNING); // reported before the shutdown
    // The engine is a local of this test, so it is detached before it goes out of scope.
    scx::scx_attach_engine(nullptr);
}

TEST(SimLimit, ARefusedThreadLeavesTheLimitWithoutEffect) {
    // Plays a scheduler that grants no thread. The limit must then hold a null thread and still
    // answer property and stop requests with false instead of using the thread.
    struct Refusing : vltest::FakeScheduler {
        vk::v1_scheduler::SchedulerThread* createThread(const char*, vk::v1_scheduler::SchedulerRunnable*) override {
            return nullptr;
        }
    };
    Refusing scheduler;
    scx::SimLimit limit(&scheduler, 5);
    EXPECT_EQ(limit.thread(), nullptr);
    uint64_t value = 0;
    EXPECT_FALSE(limit.getThreadProperty(128, value));
    EXPECT_FALSE(limit.stopRequest());
}

TEST(SyncSettings, LatencyInSecondsAndTicksGoesToTheEnginesScheduler) {
    FakeEngine engine;
    scx::scx_attach_engine(&engine);
    scx::scx_set_min_sync_latency(1e-6);
    // The same conversion as for the limit: 1e-6 s becomes 1000000 ticks, and reading it back in
    // seconds gives 1e-6 again.
    EXPECT_EQ(engine.scheduler.getMinSyncLatency(), 1000000u);
    EXPECT_DOUBLE_EQ(scx::scx_get_min_sync_latency(), 1e-6);
    scx::scx_set_min_sync_latency_ticks(42);
    EXPECT_EQ(scx::scx_get_min_sync_latency_ticks(), 42u);
    scx::scx_set_cycle_limit(1234);
    EXPECT_EQ(engine.cycleLimit, 1234u);
    EXPECT_EQ(scx::scx_get_scheduler(), &engine.scheduler);

    scx::scx_report_handler::instance();
    // The kernel's handler is the process's: the cases after this one get back the one it had (this
    // one asks the default controller, whose lock a later case may hold while the kernel reports).
    struct HandlerBack {
        // set_handler() returns the handler it replaces, and the braces store it here; the
        // destructor puts it back even when the ASSERT_EQ below leaves the test early.
        sc_core::sc_report_handler_proc old;
        ~HandlerBack() { sc_core::sc_report_handler::set_handler(old); }
    } handlerBack{sc_core::sc_report_handler::set_handler(keepReport)};
    reports.clear(); // this case run again in the process starts from none
    scx::scx_sync(2e-9);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, scx::SCX_ID_VL_DEPRECATION);
    EXPECT_EQ(reports[0].text, "scx::scx_sync(): deprecated, use sc_core::sc_prim_channel::async_request_update() instead.");
    // 2e-9 s is 2000 ticks, so the deprecated call still does its synchronisation after reporting.
    EXPECT_THAT(engine.scheduler.syncs(), testing::ElementsAre(2000u));
    scx::scx_attach_engine(nullptr);
}

TEST(SyncSettings, WithoutAnEngineTheProcessEnds) {
    scx::scx_attach_engine(nullptr);
    // The statement runs in a child process, so the exit does not end the test program. The
    // expected text is a regular expression, hence the escaped parentheses and question mark.
    EXPECT_EXIT(scx::scx_set_min_sync_latency(1e-6), testing::ExitedWithCode(1),
                "Fatal: simulation not properly initialized: did you forget to call scx_initialize\\(\\)\\?");
    EXPECT_EXIT(scx::scx_set_sim_limit(1.0), testing::ExitedWithCode(1), "did you forget to call scx_initialize");
    // Unlike the setters above, this query answers null when no engine is attached and does not
    // end the process.
    EXPECT_EQ(scx::scx_attached_scheduler(), nullptr);
}

} // namespace

} // namespace sim_limit_test

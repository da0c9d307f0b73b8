/*
 * Applies synchronisation settings and run limits to whichever engine is attached at the time of
 * the call. scx_attach_engine sets an atomic pointer; engine() and scheduler() load it afresh for
 * each call and end the process with status 1 if nothing is there, while the scx_attached_
 * functions answer null instead. Times in seconds are turned into ticks with the scheduler's own
 * tick period. The simulated-time limit is one static SimLimit, whose scheduler thread sleeps for
 * the limit and then asks the engine's controller to shut down.
 */
#include "scx/host/sched.h"

#include "framework/component/scheduler_idle_end.h"
#include "scx/host/report_handler.h"
#include "scx/host/simcontroller.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace scx {

namespace {

std::atomic<EngineServices*> attached_engine{nullptr};
std::atomic<SimLimit*> sim_limit{nullptr};

EngineServices& engine() {
    EngineServices* found = attached_engine.load();
    if (!found) {
        std::fputs("Fatal: simulation not properly initialized: did you forget to call scx_initialize()?\n", stderr);
        std::exit(1);
    }
    return *found;
}

vk::v1_scheduler::SchedulerInterfaceForComponents& scheduler() {
    auto* found = engine().getScheduler();
    if (!found) {
        std::fputs("Fatal: simulation not properly initialized: did you forget to call scx_initialize()?\n", stderr);
        std::exit(1);
    }
    return *found;
}

} // namespace

void scx_attach_engine(EngineServices* engine) { attached_engine = engine; }

EngineServices* scx_attached_engine() { return attached_engine.load(); }

vk::v1_scheduler::SchedulerInterfaceForComponents* scx_attached_scheduler() {
    EngineServices* found = attached_engine.load();
    return found ? found->getScheduler() : nullptr;
}

vk::v1_scheduler::SchedulerInterfaceForComponents* scx_get_scheduler() { return &scheduler(); }

void scx_set_min_sync_latency(double seconds) {
    auto& s = scheduler();
    s.setMinSyncLatency(vk::v1_scheduler::secondsToTicks(seconds, s.getTickPeriod()));
}

void scx_set_min_sync_latency_ticks(uint64_t ticks) { scheduler().setMinSyncLatency(ticks); }

double scx_get_min_sync_latency() {
    auto& s = scheduler();
    // Ticks times the period in seconds: 1000 ticks of 1 ps come back as 1e-9.
    return static_cast<double>(s.getMinSyncLatency()) * s.getTickPeriod();
}

uint64_t scx_get_min_sync_latency_ticks() { return scheduler().getMinSyncLatency(); }

void scx_sync(double seconds) {
    auto& s = scheduler();
    scx_report_handler::instance()->report_warning(
        SCX_ID_VL_DEPRECATION, "Framework/Runtime/scx_sched", __LINE__,
        "scx::scx_sync(): deprecated, use sc_core::sc_prim_channel::async_request_update() instead.");
    s.sync(vk::v1_scheduler::secondsToTicks(seconds, s.getTickPeriod()));
}

void scx_set_cycle_limit(uint64_t cycles) { engine().setCycleLimit(cycles); }

void scx_set_sim_limit(double seconds) {
    // Written as a negation so that a NaN is turned away along with zero and negative values.
    if (!(seconds > 0.0))
        return;
    auto& s = scheduler();
    static std::mutex creation;
    std::lock_guard<std::mutex> guard(creation);
    // Tested under the lock, so that of two concurrent callers one builds the limit and the other
    // finds it. scx_sim_limit() sees it only once it is complete.
    if (sim_limit.load())
        return;
    static SimLimit limit(&s, vk::v1_scheduler::secondsToTicks(seconds, s.getTickPeriod()));
    sim_limit = &limit;
}

SimLimit* scx_sim_limit() { return sim_limit.load(); }

SimLimit::SimLimit(vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler, uint64_t limitTicks)
    : scheduler_(scheduler), limitTicks_(limitTicks) {
    thread_ = scheduler_->createThread("$simlimit", this);
    if (thread_)
        thread_->start();
    // The limit only ends the run: one in which every core waits ends before it, as without it.
    auto* idleEnd = static_cast<vk::v1_scheduler::SchedulerIdleEnd*>(scheduler_->ObtainInterface(
        vk::v1_scheduler::SchedulerIdleEnd::kInterfaceName, vk::v1_scheduler::SchedulerIdleEnd::kInterfaceRevision,
        nullptr));
    if (idleEnd && thread_)
        idleEnd->keepsCountOnly(thread_);
}

SimLimit::~SimLimit() {
    sim_limit = nullptr;
    delete thread_;
}

void SimLimit::threadProc() {
    // The wait begins when the scheduler first runs this thread, and the limit counts from then:
    // begun at time 0 with 5000 ticks, it ends the run at 5000.
    scheduler_->wait(limitTicks_);
    scx_report_handler::instance()->report_info("Simulation is stopping. Reason", "Framework/Runtime/scx_sched",
                                                __LINE__, "Simulated time has been exceeded.");
    if (scx_simcontrol_if* controller = engine().getSimController())
        controller->shutdown();
}

} // namespace scx

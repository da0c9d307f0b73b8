#pragma once
// Synchronisation settings of the framework scheduler and the run limits, for sc_main, the command
// line and platform code.  They work on the scheduler and the controller of the simulation engine,
// which attaches itself when it is created.

#include "framework/component/scheduler_interface.h"

#include <cstdint>

namespace scx {

class scx_simcontrol_if;

// What these functions reach of the simulation engine.
class EngineServices {
public:
    virtual scx_simcontrol_if* getSimController() = 0;
    virtual vk::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() = 0;
    // 0: no cycle limit.
    virtual void setCycleLimit(uint64_t cycles) = 0;

protected:
    ~EngineServices() = default;
};

// The engine attaches itself once created and detaches (null) when it goes.
void scx_attach_engine(EngineServices* engine);
// Null while no engine is attached.
EngineServices* scx_attached_engine();
// The attached engine's scheduler, null without one.
vk::v1_scheduler::SchedulerInterfaceForComponents* scx_attached_scheduler();

// The functions below end the process with status 1 when no engine is attached.
void scx_set_min_sync_latency(double seconds);
void scx_set_min_sync_latency_ticks(uint64_t ticks);
double scx_get_min_sync_latency();
uint64_t scx_get_min_sync_latency_ticks();
// Deprecated: warns, then synchronises.
void scx_sync(double seconds);
// Shuts the simulation down after that much simulated time.  Only the first limit above 0 counts.
void scx_set_sim_limit(double seconds);
void scx_set_cycle_limit(uint64_t cycles);
vk::v1_scheduler::SchedulerInterfaceForComponents* scx_get_scheduler();
// Lets a scheduler thread that is alone in the simulation run its next quanta before it waits
// (vk::v1_scheduler::SchedulerRunAhead).  Only for a kernel run without a time limit (sc_start()),
// whose end the scheduler does not see coming: off by default.
void scx_set_run_ahead(bool enabled);

// The scheduler thread that ends the simulation at the simulated-time limit.
class SimLimit : public vk::v1_scheduler::SchedulerRunnable {
public:
    SimLimit(vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler, uint64_t limitTicks);
    ~SimLimit() override;
    SimLimit(const SimLimit&) = delete;
    SimLimit& operator=(const SimLimit&) = delete;

    const char* getName() const override { return "scx::SimLimit"; }
    void threadProc() override;
    void breakQuantum(uint64_t) override {}
    bool stopRequest() override { return false; }
    void clearStopRequest() override {}
    bool setThreadProperty(uint32_t, uint64_t) override { return false; }
    bool getThreadProperty(uint32_t, uint64_t&) override { return false; }

    uint64_t limitTicks() const { return limitTicks_; }
    // Null when the scheduler refused the thread.
    vk::v1_scheduler::SchedulerThread* thread() const { return thread_; }

private:
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    uint64_t limitTicks_;
    vk::v1_scheduler::SchedulerThread* thread_ = nullptr;
};

// The limit in force, null before the first accepted scx_set_sim_limit.
SimLimit* scx_sim_limit();

} // namespace scx

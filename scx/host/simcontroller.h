#pragma once
// The simulation controller: runs, stops and shuts down the simulation, and turns a requested stop
// into a pause of the simulation thread, which stays inside the kernel and serves debugger and idle
// work until it is told to run or to shut down.

#include "framework/component/scheduler_interface.h"
#include "framework/util/fs_thread.h"

#include <cstdint>
#include <vector>

namespace scx {

// The controller has stopped the kernel (sc_stop): the kernel ends after the current delta cycle.
bool kernel_stop_requested();
// The scheduler found nothing left to happen (vk::v1_scheduler::SchedulerIdleEnd): every core waits
// and nothing but count-keeping is due.  It shut the run down then, or stopped it for a connected
// debugger.  False again once a core goes on.
bool nothing_left_to_happen();

class scx_report_handler_if;
class scheduler_mapping;
class scheduler_mapping_val;

class scx_simcallback_if {
public:
    virtual void notify_running() = 0;
    virtual void notify_stopped() = 0;
    virtual void processDebug() = 0;
    virtual void processIdle() = 0;
    virtual ~scx_simcallback_if() = default;
};

class scx_simcontrol_if {
public:
    virtual vk::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() = 0;
    virtual scx_report_handler_if* get_report_handler() = 0;
    // run, stop, shutdown and wake_up may come from any thread.
    virtual void run() = 0;
    virtual void stop() = 0;
    // True while running and the kernel runs.
    virtual bool status() = 0;
    // A stop asked of the running simulation that has not taken effect yet, or a run asked for that
    // has not begun: debugger work that follows it waits until it has.
    virtual bool change_pending() { return false; }
    // On the simulation thread, inside a kernel thread process; blocks while stopped.
    virtual void stop_acknowledge(vk::v1_scheduler::SchedulerRunnable* runnable) = 0;
    virtual void notify_debuggable() = 0;
    virtual void wake_up() {}
    virtual void process_idle() = 0;
    virtual void shutdown() = 0;
    virtual void add_callback(scx_simcallback_if* cb) = 0;
    virtual void remove_callback(scx_simcallback_if* cb) = 0;
    virtual ~scx_simcontrol_if() = default;
};

class scx_simcontroller : public scx_simcontrol_if {
public:
    enum State : int32_t { SHUT_DOWN = 0, RUNNING = 1, RUN_REQUESTED = 2, STOPPED = 3 };

    scx_simcontroller();
    ~scx_simcontroller() override;
    scx_simcontroller(const scx_simcontroller&) = delete;
    scx_simcontroller& operator=(const scx_simcontroller&) = delete;

    vk::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() override;
    scx_report_handler_if* get_report_handler() override;
    void run() override;
    void stop() override;
    bool status() override;
    bool change_pending() override;
    void stop_acknowledge(vk::v1_scheduler::SchedulerRunnable* runnable) override;
    void notify_debuggable() override;
    void wake_up() override;
    void process_idle() override;
    void shutdown() override;
    void add_callback(scx_simcallback_if* cb) override;
    void remove_callback(scx_simcallback_if* cb) override;

    // Observers.
    int32_t state();
    bool run_pending();
    int32_t stop_period_ms() const { return stop_period_ms_; }
    bool idle_disabled() const { return idle_disabled_; }
    // The mapping, or null before the first get_scheduler.
    scheduler_mapping* mapping() const { return scheduler_; }

private:
    void notify_stopped_all();
    void notify_running_all();
    void notify_debuggable_all();
    void notify_idle_all();
    std::vector<scx_simcallback_if*> callbacks_copy();
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Stops the kernel from the simulation thread, or has the simulation thread do it.
    void stop_kernel();

    fs::Event wake_event_;
    int32_t state_ = RUNNING;
    std::vector<scx_simcallback_if*> callbacks_;
    scheduler_mapping* scheduler_ = nullptr;
    bool pending_run_ = false;
    bool stop_requested_ = false;    // of the running simulation, not acknowledged yet
    bool announced_running_ = false; // the callbacks were told the simulation runs
    int32_t stop_period_ms_ = 20;
    bool idle_disabled_ = false;
};

// The default controller (created on the first call, destroyed at process exit; null afterwards).
scx_simcontroller* default_simcontroller();

} // namespace scx

// The platform's controller: the default controller, except that its scheduler orders the
// wake-ups of threads that wake at the same time by the order of their waits.
class scx_simcontroller_val : public scx::scx_simcontrol_if {
public:
    scx_simcontroller_val() = default;
    ~scx_simcontroller_val() override;
    scx_simcontroller_val(const scx_simcontroller_val&) = delete;
    scx_simcontroller_val& operator=(const scx_simcontroller_val&) = delete;

    vk::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() override;
    scx::scx_report_handler_if* get_report_handler() override;
    void run() override;
    void stop() override;
    bool status() override;
    bool change_pending() override;
    void stop_acknowledge(vk::v1_scheduler::SchedulerRunnable* runnable) override;
    void notify_debuggable() override;
    void wake_up() override;
    void process_idle() override;
    void shutdown() override;
    void add_callback(scx::scx_simcallback_if* cb) override;
    void remove_callback(scx::scx_simcallback_if* cb) override;

private:
    scx::scheduler_mapping_val* wrapper_ = nullptr;
};

#include "scx/host/simcontroller.h"

#include "framework/util/environment.h"
#include "framework/util/singleton_registry.h"
#include "scx/host/report_handler.h"
#include "scx/host/sched.h"
#include "scx/host/scheduler_mapping.h"

#include <systemc>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

// The controllers' locks, shared with every module of the process under their type name.
struct simulation_controller_mutexes {
    fs::Mutex callbacks_mutex;
    fs::Mutex status_mutex;
};

namespace scx {

namespace {

constexpr const char* kRegistryKey = "29simulation_controller_mutexes";
constexpr const char* kType = "scx_simcontroller";
constexpr const char* kSimcontrollerFile = "gen/scx_simcontroller";

simulation_controller_mutexes* controller_mutexes = nullptr;
std::mutex controller_mutexes_guard; // serialises the look-up-or-create within this module
bool idle_disabled_message_pending = true;

simulation_controller_mutexes* mutexes() {
    std::lock_guard<std::mutex> guard(controller_mutexes_guard);
    if (controller_mutexes)
        return controller_mutexes;
    if (void* found = fs::ProcessSingletonRegistry::get(kRegistryKey, true)) {
        controller_mutexes = static_cast<simulation_controller_mutexes*>(found);
        return controller_mutexes;
    }
    auto* created = new simulation_controller_mutexes;
    try {
        created->callbacks_mutex.init();
        created->status_mutex.init();
    } catch (...) {
        created->callbacks_mutex.destroy();
        delete created;
        throw;
    }
    fs::ProcessSingletonRegistry::set(kRegistryKey, created);
    controller_mutexes = created;
    return created;
}

// Holds the unit's reference from static initialisation to process exit.
struct MutexesReference {
    MutexesReference() { mutexes(); }
    ~MutexesReference() {
        std::lock_guard<std::mutex> guard(controller_mutexes_guard);
        if (controller_mutexes && fs::ProcessSingletonRegistry::release(kRegistryKey)) {
            controller_mutexes->status_mutex.destroy();
            controller_mutexes->callbacks_mutex.destroy();
            delete controller_mutexes;
        }
        controller_mutexes = nullptr;
    }
} mutexes_reference;

fs::Mutex* status_mutex() { return &mutexes()->status_mutex; }
fs::Mutex* callbacks_mutex() { return &mutexes()->callbacks_mutex; }

// The kernel is stopped once per process (it never runs again after a stop).  A repeated stop
// would only make the kernel complain, and hosts that force every report to be displayed show that
// complaint even where its actions are set to nothing.
std::atomic<bool> kernel_stopped{false};

void kernel_stop() {
    if (kernel_stopped.exchange(true)) return;
    const char* repeated = "sc_stop has already been called";
    sc_core::sc_actions previous = sc_core::sc_report_handler::set_actions(repeated, sc_core::SC_DO_NOTHING);
    sc_core::sc_stop();
    sc_core::sc_report_handler::set_actions(repeated, previous);
}

scx_simcontroller* default_controller_pointer = nullptr;

} // namespace

bool kernel_stop_requested() {
    return kernel_stopped.load(std::memory_order_relaxed);
}

scx_simcontroller::scx_simcontroller() {
    wake_event_.init(0, 0);
    std::string text;
    if (VLEnvironmentVariables::try_get_env("VL_SCX_STOP_PERIOD", text)) {
        long period = std::strtol(text.c_str(), nullptr, 10);
        stop_period_ms_ = period <= 0 ? 1 : static_cast<int32_t>(period);
    }
    idle_disabled_ = VLEnvironmentVariables::is_env_present("VL_SCX_DISABLE_IDLE");
}

scx_simcontroller::~scx_simcontroller() {
    delete scheduler_;
    scheduler_ = nullptr;
    wake_event_.destroy();
}

void scx_simcontroller::trace(const char* format, ...) {
    scx_report_handler* handler = scx_report_handler::instance();
    if (!handler || handler->get_verbosity_level() < 500)
        return;
    va_list args;
    va_start(args, format);
    handler->report(sc_core::SC_INFO, kType, kSimcontrollerFile, __LINE__, format, args);
    va_end(args);
}

vk::v1_scheduler::SchedulerInterfaceForComponents* scx_simcontroller::get_scheduler() {
    if (!scheduler_)
        scheduler_ = new scheduler_mapping(this);
    return scheduler_;
}

scx_report_handler_if* scx_simcontroller::get_report_handler() { return scx_report_handler::instance(); }

int32_t scx_simcontroller::state() {
    fs::ScopedLock lock(status_mutex());
    return state_;
}

bool scx_simcontroller::run_pending() {
    fs::ScopedLock lock(status_mutex());
    return pending_run_;
}

void scx_simcontroller::run() {
    trace("run()");
    fs::ScopedLock lock(status_mutex());
    if (state_ == STOPPED) {
        state_ = RUN_REQUESTED;
        wake_event_.set();
    } else if (state_ == RUNNING) {
        pending_run_ = true;
    }
}

void scx_simcontroller::stop() {
    trace("stop()");
    fs::ScopedLock lock(status_mutex());
    // A run asked for but not begun yet is called off: the caller was told the simulation stops.
    if (state_ == RUN_REQUESTED)
        state_ = STOPPED;
    // So is a run asked for while the stop it follows is being announced.
    if (state_ == STOPPED)
        pending_run_ = false;
    if (state_ != RUNNING)
        return;
    if (auto* scheduler = scx_attached_scheduler()) {
        scheduler->stopRequest();
        stop_requested_ = true;
    }
    pending_run_ = false;
}

bool scx_simcontroller::change_pending() {
    fs::ScopedLock lock(status_mutex());
    return state_ == RUN_REQUESTED || (state_ == RUNNING && stop_requested_);
}

void scx_simcontroller::stop_kernel() {
    // The kernel is not thread-safe: another thread has the simulation thread stop it.
    if (scheduler_ && sc_core::sc_is_running() && !scheduler_->is_simulation_thread())
        scheduler_->push_stop_request();
    else
        kernel_stop();
}

void scx_simcontroller::shutdown() {
    trace("shutdown()");
    fs::ScopedLock lock(status_mutex());
    if (state_ == SHUT_DOWN)
        return;
    if (state_ == RUNNING)
        if (auto* scheduler = scx_attached_scheduler())
            scheduler->stopRequest();
    if (state_ == STOPPED)
        wake_event_.set();
    state_ = SHUT_DOWN;
    stop_kernel();
}

bool scx_simcontroller::status() {
    fs::ScopedLock lock(status_mutex());
    return state_ == RUNNING && sc_core::sc_is_running();
}

void scx_simcontroller::wake_up() { wake_event_.set(); }

void scx_simcontroller::notify_debuggable() { notify_debuggable_all(); }

void scx_simcontroller::process_idle() {
    if (!idle_disabled_) {
        notify_idle_all();
        return;
    }
    if (idle_disabled_message_pending) {
        idle_disabled_message_pending = false;
        if (scx_report_handler* handler = scx_report_handler::instance())
            handler->report_info(kType, kSimcontrollerFile, __LINE__,
                                 "process_idle() disabled as VL_SCX_DISABLE_IDLE was defined");
    }
}

void scx_simcontroller::stop_acknowledge(vk::v1_scheduler::SchedulerRunnable* runnable) {
    trace("stop_acknowledge(runnable=%p)", static_cast<void*>(runnable));
    fs::Mutex* mutex = status_mutex();
    mutex->lock();
    stop_requested_ = false;
    if (state_ == RUNNING) {
        state_ = STOPPED;
        // Every stop of a simulation that was announced running is announced, even when a run asked
        // for meanwhile resumes it at once.  Only the stop asked for before the start, which the
        // first run overtakes, is none.
        if (!pending_run_ || announced_running_) {
            mutex->unlock();
            trace("stopped");
            notify_stopped_all();
            mutex->lock();
        }
    }
    mutex->unlock();
    if (runnable)
        runnable->clearStopRequest();
    mutex->lock();
    bool resume = state_ == RUN_REQUESTED || state_ == STOPPED;
    if (resume && !pending_run_) {
        trace("debuggable");
        using clock = std::chrono::system_clock;
        auto idleReference = clock::now();
        // Work that waited for the stop is served at once.
        bool waited = false;
        while (state_ == STOPPED) {
            mutex->unlock();
            if (waited)
                wake_event_.waitFor(static_cast<uint32_t>(stop_period_ms_));
            waited = true;
            notify_debuggable_all();
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - idleReference).count();
            if (!idle_disabled_ && elapsed > stop_period_ms_) {
                process_idle();
                idleReference = clock::now();
            }
            mutex->lock();
        }
        trace("running");
        resume = state_ == RUN_REQUESTED || state_ == STOPPED;
    }
    if (resume) {
        state_ = RUNNING;
        announced_running_ = true;
        // The run that resumes it is taken; one asked for while it is announced is another.
        pending_run_ = false;
        mutex->unlock();
        notify_running_all();
        mutex->lock();
    }
    // A debugger's synchronous notice may have had a stop and then a run served meanwhile: that run
    // was answered, and resumes the simulation once the stop has been made.  Any other is taken here.
    if (!(state_ == RUNNING && stop_requested_)) pending_run_ = false;
    bool shutDown = state_ == SHUT_DOWN;
    if (!shutDown) {
        mutex->unlock();
        return;
    }
    trace("shutdown");
    mutex->unlock();
    if (sc_core::sc_is_running()) {
        // On the simulation thread: a shutdown requested elsewhere stops the kernel here.
        kernel_stop();
        sc_core::wait(sc_core::SC_ZERO_TIME);
    }
}

void scx_simcontroller::add_callback(scx_simcallback_if* cb) {
    if (!cb)
        return;
    fs::ScopedLock lock(callbacks_mutex());
    callbacks_.push_back(cb);
}

void scx_simcontroller::remove_callback(scx_simcallback_if* cb) {
    fs::ScopedLock lock(callbacks_mutex());
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), cb), callbacks_.end());
}

std::vector<scx_simcallback_if*> scx_simcontroller::callbacks_copy() {
    fs::ScopedLock lock(callbacks_mutex());
    return callbacks_;
}

void scx_simcontroller::notify_stopped_all() {
    for (auto* cb : callbacks_copy())
        cb->notify_stopped();
}

void scx_simcontroller::notify_running_all() {
    for (auto* cb : callbacks_copy())
        cb->notify_running();
}

void scx_simcontroller::notify_debuggable_all() {
    for (auto* cb : callbacks_copy())
        cb->processDebug();
}

void scx_simcontroller::notify_idle_all() {
    for (auto* cb : callbacks_copy())
        cb->processIdle();
}

scx_simcontroller* default_simcontroller() {
    struct Holder {
        scx_simcontroller controller;
        Holder() { default_controller_pointer = &controller; }
        ~Holder() { default_controller_pointer = nullptr; }
    };
    static Holder holder;
    return default_controller_pointer;
}

} // namespace scx

scx_simcontroller_val::~scx_simcontroller_val() { delete wrapper_; }

vk::v1_scheduler::SchedulerInterfaceForComponents* scx_simcontroller_val::get_scheduler() {
    if (!wrapper_) {
        auto* scheduler = scx::default_simcontroller()->get_scheduler();
        auto* inner = static_cast<vk::v1_scheduler::SchedulerInterfaceForComponents*>(scheduler->ObtainInterface(
            vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName,
            vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceRevision, nullptr));
        wrapper_ = new scx::scheduler_mapping_val(inner ? inner : scheduler);
    }
    return wrapper_;
}

scx::scx_report_handler_if* scx_simcontroller_val::get_report_handler() {
    return scx::default_simcontroller()->get_report_handler();
}
void scx_simcontroller_val::run() { scx::default_simcontroller()->run(); }
void scx_simcontroller_val::stop() { scx::default_simcontroller()->stop(); }
bool scx_simcontroller_val::status() { return scx::default_simcontroller()->status(); }
bool scx_simcontroller_val::change_pending() { return scx::default_simcontroller()->change_pending(); }
void scx_simcontroller_val::stop_acknowledge(vk::v1_scheduler::SchedulerRunnable* runnable) {
    scx::default_simcontroller()->stop_acknowledge(runnable);
}
void scx_simcontroller_val::notify_debuggable() { scx::default_simcontroller()->notify_debuggable(); }
void scx_simcontroller_val::wake_up() { scx::default_simcontroller()->wake_up(); }
void scx_simcontroller_val::process_idle() { scx::default_simcontroller()->process_idle(); }
void scx_simcontroller_val::shutdown() { scx::default_simcontroller()->shutdown(); }
void scx_simcontroller_val::add_callback(scx::scx_simcallback_if* cb) { scx::default_simcontroller()->add_callback(cb); }
void scx_simcontroller_val::remove_callback(scx::scx_simcallback_if* cb) {
    scx::default_simcontroller()->remove_callback(cb);
}

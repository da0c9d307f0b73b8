/*
 * Maps the framework's scheduler interface onto the SystemC kernel: threads and timers become
 * spawned processes, signals and timers rest on sc_events, and time, quantum and pending activity
 * are read from the kernel. Requests from other threads go through async_request, whose update()
 * turns them into events; async_thread_proc then stops the simulation or runs the callbacks.
 * Counters of workers, due timers and timed waits decide when nothing is left to happen.
 * scheduler_mapping_val wraps the mapping so that threads due at the same time wake in the order
 * they began to wait, and can run their quanta in one batch.
 */
#define SC_INCLUDE_DYNAMIC_PROCESSES
#include "scx/host/scheduler_mapping.h"

#include "framework/util/debugger_presence.h"
#include "framework/util/environment.h"
#include "scx/host/report_handler.h"
#include "scx/host/sched.h"
#include "scx/host/simcontroller.h"

#include <tlm>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "framework/util/address_sanitizer.h"

#ifdef VL_UNDER_ASAN
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace scx {

using namespace vk::v1_scheduler;

namespace {

// Off until the host runs the kernel without a time limit.
std::atomic<bool> run_ahead_enabled{false};

// Set when the mapping found nothing left to happen; cleared when a worker goes on.
std::atomic<bool> nothing_left{false};

constexpr const char* kFile = "gen/scx_scheduler_mapping";
constexpr const char* kMappingType = "scx::scheduler_mapping";
constexpr const char* kTimerType = "scx::scheduler_mapping_Timer";
constexpr const char* kThreadType = "scx::scheduler_mapping_Thread";
constexpr const char* kSignalType = "scx::scheduler_mapping_ThreadSignal";
constexpr const char* kScThreadType = "scx::scheduler_mapping_sc_thread";
constexpr const char* kScMethodType = "scx::scheduler_mapping_sc_method";
constexpr const char* kScEventType = "scx::scheduler_mapping_sc_event";
constexpr int kDefaultStackSize = 131072;
constexpr int kVerbosity = 500;

uint64_t now() { return sc_core::sc_time_stamp().value(); }

sc_core::sc_time fromTicks(uint64_t ticks) { return sc_core::sc_time::from_value(ticks); }

// The first record of a process not before `process`.
template <typename Records>
auto threadRecord(Records& records, sc_core::sc_object* process) {
    // A binary search, so the records must stay sorted by process address; std::less gives
    // unrelated pointers a total order, which plain < does not promise. The result may be the end
    // or the record of a later process, so a caller after an exact match has to compare the key.
    return std::lower_bound(records.begin(), records.end(), process, [](const auto& record, sc_core::sc_object* p) {
        return std::less<sc_core::sc_object*>()(record.first, p);
    });
}

const char* nameOr(const char* name, const char* fallback) { return name ? name : fallback; }

const char* objectName(const SchedulerObject* object) {
    if (!object)
        return "(NULL)";
    const char* name = object->getName();
    return name ? name : "(NULL)";
}

// Kernel unwinding (kill, reset) must pass through the handlers that end a thread or timer.
template <class Body, class OnError>
void guarded(Body body, OnError onError) {
    try {
        body();
    } catch (const sc_core::sc_unwind_exception&) {
        throw;
    } catch (const std::exception& e) {
        // onError gets the exception's text here and null from the clause below, so every handler
        // passed in has to test the pointer before printing it.
        onError(e.what());
    } catch (...) {
        onError(nullptr);
    }
}

#ifdef VL_UNDER_ASAN
// The kernel's coroutine switches tell AddressSanitizer about each thread process's stack, but after
// the last switch back the main thread can stay recorded with the stack of a process that has since
// been freed; the leak checker at exit then reads unmapped memory and dies.  Before it runs, tell
// the sanitizer the main thread's real stack again.
void restoreMainStackBounds() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return;
    void* bottom = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &bottom, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return;
    void* fakeStack = nullptr;
    // Announces a switch to the main thread's own stack and completes it at once: the first call
    // names the bounds and the second makes them the current ones. No coroutine is really
    // switched, so nothing belongs between the two.
    __sanitizer_start_switch_fiber(&fakeStack, bottom, size);
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
}

void restoreMainStackBoundsAtExit() {
    static std::once_flag once;
    // Functions given to atexit run in reverse order of registration, so this one runs before
    // those registered at start-up. The flag keeps a second mapping from registering it again.
    std::call_once(once, [] { std::atexit(restoreMainStackBounds); });
}
#else
void restoreMainStackBoundsAtExit() {}
#endif

} // namespace

uint64_t cycles_to_ticks(uint64_t cycles, FrequencySource* source, double tickPeriod) {
    return cyclesToTicks(cycles, source, tickPeriod);
}

// ---- async_request ------------------------------------------------------------------------------

async_request::async_request(const char* name, scheduler_mapping* owner_) : sc_core::sc_prim_channel(name), owner(owner_) {}

// The exchange lets only the first caller since the last clear() go on, so a burst of posts causes
// one wake-up. On the simulation thread the event can be notified directly; from another thread
// async_request_update() is the kernel call made for that purpose, and the event follows later
// from update(), on the kernel's side.
void async_request::post() {
    if (pending.exchange(true))
        return;
    if (owner->is_simulation_thread())
        event.notify(sc_core::SC_ZERO_TIME);
    else
        async_request_update();
}

// Takes back both halves of a request. An update() still to come from an earlier post finds
// pending false and cancels the event, so a cleared request does not wake the async thread
// afterwards.
void async_request::clear() {
    pending = false;
    event.cancel();
}

void async_request::update() {
    if (pending)
        event.notify(sc_core::SC_ZERO_TIME);
    else
        event.cancel();
}

// ---- scheduler_mapping_sc_event -----------------------------------------------------------------

scheduler_mapping_sc_event::scheduler_mapping_sc_event(scheduler_mapping* mapping_, const char* name_)
    : mapping(mapping_), name(name_) {}

void scheduler_mapping_sc_event::notify() {
    mapping->message(scheduler_mapping::V_SYSTEMC, kScEventType, "notify('%s'): sc_event::notify()", name.c_str());
    event.notify();
}

void scheduler_mapping_sc_event::notify(uint64_t ticks) {
    mapping->message(scheduler_mapping::V_SYSTEMC, kScEventType, "notify('%s'): sc_event::notify(%llu)", name.c_str(),
                     static_cast<unsigned long long>(ticks));
    event.notify(fromTicks(ticks));
}

void scheduler_mapping_sc_event::cancel() {
    mapping->message(scheduler_mapping::V_SYSTEMC, kScEventType, "notify('%s'): sc_event::cancel()", name.c_str());
    event.cancel();
}

// ---- threads ------------------------------------------------------------------------------------

scheduler_mapping_sc_thread::scheduler_mapping_sc_thread(scheduler_mapping* mapping_,
                                                         scheduler_mapping_sc_thread_runnable* face_)
    : mapping(mapping_), face(face_) {
    mapping->message(scheduler_mapping::V_THREAD, kScThreadType, "scheduler_mapping_sc_thread() name=%s",
                     face->runnable_name());
    int stackSize = kDefaultStackSize;
    uint64_t asked = 0;
    // A runnable can ask for a larger stack but not for a smaller one: a request below the default
    // is ignored, and another is rounded up to a multiple of 4096. For 200000 the sum is 204095,
    // which the mask brings to 200704.
    if (SchedulerRunnable* runnable = face->runnable_of())
        if (runnable->getThreadProperty(SchedulerRunnable::TP_STACK_SIZE, asked) && asked >= uint64_t(kDefaultStackSize))
            stackSize = static_cast<int>(static_cast<uint32_t>((asked + 4095u) & ~uint64_t(4095u)));
    mapping->message(scheduler_mapping::V_SYSTEMC, kScThreadType,
                     "scheduler_mapping_sc_thread('%s'): sc_core::sc_spawn(thread_proc, stack_size=%d)",
                     face->runnable_name(), stackSize);
    sc_core::sc_spawn_options options;
    options.set_stack_size(stackSize);
    // The body does not run inside this call but when the kernel next evaluates. The handle is
    // therefore stored, and the record entered under its process object, before the body can ask
    // for its current thread.
    handle = sc_core::sc_spawn([this] { thread_proc(); }, nullptr, &options);
    mapping->add_sc_thread(this);
}

scheduler_mapping_sc_thread::~scheduler_mapping_sc_thread() {
    if (face)
        mapping->message(scheduler_mapping::V_THREAD, kScThreadType, "~scheduler_mapping_sc_thread() name=%s",
                         face->runnable_name());
    terminate();
}

void scheduler_mapping_sc_thread::thread_proc() {
    if (!face)
        return;
    // Copied because terminate() drops face, while the messages after the body still need the
    // name.
    name_ = face->runnable_name();
    const char* name = name_.c_str();
    mapping->message(scheduler_mapping::V_THREAD, kScThreadType, "thread_proc() name=%s: enter", name);
    if (mapping->disable_ta() && face->runnable_of()) {
        double quantum = tlm::tlm_global_quantum::instance().get().to_seconds();
        mapping->message(scheduler_mapping::V_THREAD, kScThreadType,
                         "set_default_quantum_size() name=%s: tlm::tlm_global_quantum::instance().get()=%.9fs",
                         name, quantum);
        face->set_default_quantum_size(quantum);
    }
    guarded([this] { face->thread_body(); },
            [&](const char* what) {
                if (what)
                    mapping->warning(name, "Uncaught exception, thread terminated - %s", what);
                else
                    mapping->warning(name, "Uncaught exception, thread terminated");
            });
    mapping->message(scheduler_mapping::V_THREAD, kScThreadType,
                     "thread_proc() name=%s: thread terminated because thread function returned", name);
    terminate();
}

// Takes effect once per record: thread_proc calls it when the body has returned and the destructor
// calls it again, and the cleared face makes the second call do nothing. The face is told before
// it is dropped; with the map entry gone, current_thread_face() no longer finds this process.
void scheduler_mapping_sc_thread::terminate() {
    if (face) {
        mapping->message(scheduler_mapping::V_THREAD, kScThreadType, "terminate() name=%s", face->runnable_name());
        face->mark_terminated();
        face = nullptr;
        mapping->remove_sc_thread(this);
    }
}

scheduler_mapping_Thread::scheduler_mapping_Thread(scheduler_mapping* mapping, const char* name,
                                                   SchedulerRunnable* runnable)
    : name_(nameOr(name, "_anonymous_thread_")), mapping_(mapping), runnable_(runnable) {}

scheduler_mapping_Thread::~scheduler_mapping_Thread() {
    mapping_->message(scheduler_mapping::V_THREAD, kThreadType, "~scheduler_mapping_Thread() name=%s", name_.c_str());
    // The frequency source is left first, so that it no longer calls an object that is going away.
    // sc_thread_ is deleted last because its terminate() still calls back into this object; for a
    // thread that was not started it is null and the delete does nothing.
    if (frequency_source_)
        frequency_source_->removeObserver(this);
    mapping_->remove_thread(this);
    delete sc_thread_;
}

void scheduler_mapping_Thread::setFrequency(FrequencySource* source) {
    if (!mapping_->disable_ta())
        mapping_->warning(SCX_ID_VL_DEPRECATION, "%s: vk::SchedulerThread::setFrequency() is not supported",
                          name_.c_str());
    mapping_->message(scheduler_mapping::V_THREAD, kThreadType, "setFrequency(%s:%.1fHz) name=%s", objectName(source),
                      source ? source->getFrequency() : 0.0, name_.c_str());
    // The old source is left before the new one is joined, so the thread observes one source at a
    // time, and setting the same source twice does not register it twice. A null source ends with
    // 0 Hz. The warning above does not keep the frequency from being taken over.
    if (frequency_source_)
        frequency_source_->removeObserver(this);
    frequency_source_ = source;
    if (!source) {
        frequency_hz_ = 0.0;
        return;
    }
    frequency_hz_ = source->getFrequency();
    source->addObserver(this);
}

void scheduler_mapping_Thread::start() {
    mapping_->message(scheduler_mapping::V_THREAD, kThreadType, "start() name=%s", name_.c_str());
    // A second start(), or one after the thread has ended, does nothing. With disable_ta() the
    // default quantum is handed over before the process is spawned, and thread_proc hands it over
    // once more when the process first runs, in case the global quantum has changed in between.
    if (sc_thread_ || terminated_)
        return;
    if (mapping_->disable_ta()) {
        double quantum = tlm::tlm_global_quantum::instance().get().to_seconds();
        mapping_->message(scheduler_mapping::V_THREAD, kThreadType,
                          "set_default_quantum_size() name=%s: tlm::tlm_global_quantum::instance().get()=%.9fs",
                          name_.c_str(), quantum);
        set_default_quantum_size(quantum);
    }
    sc_thread_ = new scheduler_mapping_sc_thread(mapping_, this);
    mapping_->message(scheduler_mapping::V_THREAD, kThreadType, "start() name=%s returned", name_.c_str());
}

void scheduler_mapping_Thread::notifyFrequencyChanged(FrequencySource* source) {
    mapping_->message(scheduler_mapping::V_THREAD, kThreadType, "notifyFrequencyChanged(%s:%.1fHz) name=%s",
                      objectName(source), source ? source->getFrequency() : 0.0, name_.c_str());
    // Read again from the observed source; the argument serves the message only.
    frequency_hz_ = frequency_source_ ? frequency_source_->getFrequency() : 0.0;
}

void scheduler_mapping_Thread::notifyFrequencySourceDestroyed(FrequencySource* source) {
    mapping_->message(scheduler_mapping::V_THREAD, kThreadType, "notifyFrequencySourceDestroyed(%s:%.1fHz) name=%s",
                      objectName(source), source ? source->getFrequency() : 0.0, name_.c_str());
    // The source is going away, so it is forgotten without removeObserver(), and the destructor
    // then has nothing left to detach from.
    frequency_source_ = nullptr;
    frequency_hz_ = 0.0;
}

void scheduler_mapping_Thread::thread_body() {
    if (runnable_)
        runnable_->threadProc();
}

uint64_t scheduler_mapping_Thread::quantum_ticks(double seconds, double frequencyHz) {
    if (seconds == 0.0)
        return 0;
    // The result counts cycles of the thread's frequency, not ticks of simulated time. One
    // microsecond at 1.5 MHz is 1.5 and rounds up to 2. Any time other than zero gives at least 1,
    // even while the frequency is 0, so that only a quantum of zero seconds becomes 0.
    uint64_t ticks = truncateTicks(std::ceil(seconds * frequencyHz));
    return ticks < 1 ? 1 : ticks;
}

void scheduler_mapping_Thread::set_default_quantum_size(double seconds) {
    uint64_t ticks = quantum_ticks(seconds, frequency_hz_);
    mapping_->message(scheduler_mapping::V_THREAD, kThreadType,
                      "set_default_quantum_size(%.9fs) name=%s: runnable->setThreadProperty(TP_DEFAULT_QUANTUM_SIZE, "
                      "ticks=%llu)",
                      seconds, name_.c_str(), static_cast<unsigned long long>(ticks));
    if (runnable_)
        runnable_->setThreadProperty(SchedulerRunnable::TP_DEFAULT_QUANTUM_SIZE, ticks);
}

void scheduler_mapping_Thread::set_next_quantum_size(double seconds) {
    uint64_t ticks = quantum_ticks(seconds, frequency_hz_);
    mapping_->message(scheduler_mapping::V_THREAD, kThreadType,
                      "set_next_quantum_size(%.9fs) name=%s: runnable->setThreadProperty(TP_BREAK_QUANTUM, ticks=%llu)",
                      seconds, name_.c_str(), static_cast<unsigned long long>(ticks));
    if (runnable_)
        runnable_->setThreadProperty(SchedulerRunnable::TP_BREAK_QUANTUM, ticks);
}

void scheduler_mapping_Thread::break_quantum(double seconds) {
    uint64_t ticks = quantum_ticks(seconds, frequency_hz_);
    mapping_->message(scheduler_mapping::V_THREAD, kThreadType,
                      "break_quantum(%.9fs) name=%s: runnable->breakQuantum(ticks=%llu)", seconds, name_.c_str(),
                      static_cast<unsigned long long>(ticks));
    if (runnable_)
        runnable_->breakQuantum(ticks);
}

// False without a runnable or when the runnable declines; scheduler_mapping::stopRequest() then
// falls back on the mapping's own request.
bool scheduler_mapping_Thread::forward_stop_request() { return runnable_ && runnable_->stopRequest(); }

// ---- thread signals -----------------------------------------------------------------------------

scheduler_mapping_ThreadSignal::scheduler_mapping_ThreadSignal(scheduler_mapping* mapping, const char* name)
    : name_(nameOr(name, "_anonymous_thread_signal_")), mapping_(mapping), event_(mapping, "thread_signal") {}

scheduler_mapping_ThreadSignal::~scheduler_mapping_ThreadSignal() {
    mapping_->message(scheduler_mapping::V_SIGNAL, kSignalType, "~scheduler_mapping_ThreadSignal() name=%s",
                      name_.c_str());
    mapping_->remove_thread_signal(this);
}

void scheduler_mapping_ThreadSignal::notify() {
    mapping_->message(scheduler_mapping::V_SIGNAL, kSignalType, "notify() name=%s", name_.c_str());
    // An immediate notification reaches only the threads waiting at this moment: an sc_event keeps
    // no memory, so without a waiter it has no effect later. While the kernel is not running the
    // call only logs.
    if (sc_core::sc_is_running())
        event_.notify();
}

void clear_stop_request_proxy_class::clearStopRequest() {
    mapping_->message(scheduler_mapping::V_STOP, kMappingType, "clear_stop_request()");
    mapping_->clear_stop_request();
}

// ---- timers -------------------------------------------------------------------------------------

scheduler_mapping_sc_method::scheduler_mapping_sc_method(scheduler_mapping* mapping_, sc_core::sc_event* event_,
                                                         scheduler_mapping_sc_method_runnable* face_)
    : mapping(mapping_), event(event_), face(face_) {
    mapping->message(scheduler_mapping::V_THREAD, kScMethodType, "scheduler_mapping_sc_method() name=%s",
                     face->method_name());
    mapping->message(scheduler_mapping::V_SYSTEMC, kScMethodType,
                     "scheduler_mapping_sc_method('%s'): sc_core::sc_spawn(method_proc, stack_size=%d)",
                     face->method_name(), kDefaultStackSize);
    // The process is a method that the event alone should trigger. Without dont_initialize() the
    // kernel would also run it once at the start, and a timer already set by then would expire at
    // once.
    sc_core::sc_spawn_options options;
    options.spawn_method();
    options.dont_initialize();
    options.set_sensitivity(event);
    options.set_stack_size(kDefaultStackSize);
    handle = sc_core::sc_spawn([this] { method_proc(); }, nullptr, &options);
    mapping->add_sc_method(this);
}

scheduler_mapping_sc_method::~scheduler_mapping_sc_method() {
    // Only takes the record off the map and does not tell the face. ~scheduler_mapping_Timer calls
    // terminate() before it deletes the record, so there the face is already null here.
    if (face) {
        face = nullptr;
        mapping->remove_sc_method(this);
    }
}

void scheduler_mapping_sc_method::method_proc() {
    if (!face)
        return;
    std::string name = face->method_name();
    mapping->message(scheduler_mapping::V_THREAD, kScMethodType, "method_proc() name=%s: enter", name.c_str());
    bool failed = false;
    guarded([this] { face->expire(); },
            [&](const char* what) {
                failed = true;
                if (what)
                    mapping->warning(name.c_str(), "Uncaught exception, method terminated - %s", what);
                else
                    mapping->warning(name.c_str(), "Uncaught exception, method terminated");
            });
    // A callback that threw ends the timer for good: terminate() marks it dead, and later events
    // find no face and return at once.
    if (failed)
        terminate();
    mapping->message(scheduler_mapping::V_THREAD, kScMethodType, "method_proc() name=%s: leave", name.c_str());
}

void scheduler_mapping_sc_method::terminate() {
    if (!face)
        return;
    face->terminate_method();
    face = nullptr;
    mapping->remove_sc_method(this);
}

scheduler_mapping_Timer::scheduler_mapping_Timer(scheduler_mapping* mapping, const char* name,
                                                 TimerCallback* callback)
    : name_(nameOr(name, "_anonymous_timer_")), mapping_(mapping), callback_(callback),
      event_(mapping, "timer_loop_event") {
    mapping_->message(scheduler_mapping::V_TIMER, kTimerType, "scheduler_mapping_Timer() name=%s", name_.c_str());
    sc_method_ = new scheduler_mapping_sc_method(mapping, &event_.event, this);
}

scheduler_mapping_Timer::~scheduler_mapping_Timer() {
    mapping_->message(scheduler_mapping::V_TIMER, kTimerType, "~scheduler_mapping_Timer() name=%s", name_.c_str());
    // Cancelling gives back the timer's place in the mapping's due count. After that the timer
    // leaves the list and is marked dead through terminate(), and only then does the process
    // record go.
    cancel();
    mapping_->remove_timer(this);
    if (sc_method_) {
        sc_method_->terminate();
        delete sc_method_;
    }
}

void scheduler_mapping_Timer::setFrequency(FrequencySource*) {
    mapping_->warning(SCX_ID_VL_DEPRECATION, "%s: vk::Timer::setFrequency() is not supported", name_.c_str());
}

void scheduler_mapping_Timer::cancel() {
    mapping_->message(scheduler_mapping::V_TIMER, kTimerType, "cancel() name=%s", name_.c_str());
    if (is_set_) {
        event_.cancel();
        is_set_ = false;
        interval_ = 0;
    }
    count(false);
}

// Keeps the mapping's count at one for each timer that is due: only a change is passed on, so
// arming a timer that already counts sends nothing and cancelling it afterwards sends a single
// false. A timer marked by keep_count_only() always comes out as not due.
void scheduler_mapping_Timer::count(bool due) {
    due = due && !keeps_count_;
    if (due == counted_)
        return;
    counted_ = due;
    mapping_->timer_due(due);
}

void scheduler_mapping_Timer::keep_count_only() {
    keeps_count_ = true;
    // count() masks its argument with the flag just set, so a timer that already counts is taken
    // off, and for one that does not nothing changes.
    count(counted_);
}

void scheduler_mapping_Timer::arm(uint64_t ticks) {
    // An sc_event keeps the earlier of two timed notifications, so the old one must go first: a
    // timer due in 10 ticks and armed again for 50 would otherwise still fire after 10.
    if (is_set_)
        event_.cancel();
    is_set_ = true;
    interval_ = ticks;
    set_at_ = now();
    // An expiry past the end of simulated time never comes (the kernel's time would wrap round to
    // the past and fire it at once, again and again): the timer stays set, with nothing to wait for.
    const bool due = ticks <= UINT64_MAX - set_at_;
    if (due) event_.notify(ticks);
    // A timer whose expiry cannot come does not hold up the end of an idle run. Set at time 100,
    // the longest interval that still counts is UINT64_MAX - 100.
    count(due);
}

bool scheduler_mapping_Timer::set(uint64_t ticks) {
    mapping_->message(scheduler_mapping::V_TIMER, kTimerType, "set(ticks=%llu)=%d name=%s",
                      static_cast<unsigned long long>(ticks), 1, name_.c_str());
    arm(ticks);
    return true;
}

bool scheduler_mapping_Timer::isSet() {
    mapping_->message(scheduler_mapping::V_TIMER, kTimerType, "isSet()=%d name=%s (timer_interval=%llu)", is_set_ ? 1 : 0,
                      name_.c_str(), static_cast<unsigned long long>(interval_));
    return is_set_;
}

uint64_t scheduler_mapping_Timer::remaining() {
    uint64_t current = now();
    // Set at 50 for 100 ticks, the timer has 80 left at time 70. The sum may wrap for a very long
    // interval, but the unsigned subtraction wraps back: UINT64_MAX set at 10 gives UINT64_MAX - 5
    // at time 15.
    uint64_t left = is_set_ ? interval_ + set_at_ - current : 0;
    mapping_->message(scheduler_mapping::V_TIMER, kTimerType, "remaining()=%llu name=%s current=%llu",
                      static_cast<unsigned long long>(left), name_.c_str(), static_cast<unsigned long long>(current));
    return left;
}

void scheduler_mapping_Timer::terminate_method() {
    if (is_set_) {
        event_.cancel();
        is_set_ = false;
        interval_ = 0;
    }
    count(false);
    dead_ = true;
}

void scheduler_mapping_Timer::expire() {
    // Covers an event that still arrives after the timer was cancelled or its method ended.
    if (dead_ || !is_set_)
        return;
    event_.cancel();
    // Cleared before the callback, which therefore sees a timer that is not set and may set it
    // itself. Taking it off the due count can start the idle-end check, but that check runs in a
    // later delta cycle and looks at the counters again, so a timer armed below still keeps the
    // run going.
    is_set_ = false;
    interval_ = 0;
    count(false);
    uint64_t next = callback_->timerExpired();
    // Zero leaves the timer as the callback left it, idle or newly set. Another value is counted
    // from the present time and replaces what the callback had set: 500 returned at time 2000
    // means an expiry at 2500.
    if (next == 0 || dead_)
        return;
    arm(next);
}

// ---- the mapping --------------------------------------------------------------------------------

scheduler_mapping::scheduler_mapping(scx_simcontroller* controller) : controller_(controller) {
    pending_callbacks_mutex_.init();
    schedulerInterfaceRegistry_ = new ruravi::CAInterfaceRegistry("scx::scheduler_mapping::schedulerInterfaceRegistry", false);
    std::string text;
    if (VLEnvironmentVariables::try_get_env("SCX_EVS_VERBOSE", text)) {
        // Base 0 accepts decimal, hexadecimal with 0x and octal with a leading 0; text that is no
        // number gives 0, which leaves the messages off.
        verbose_flags_ = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
        if (verbose_flags_)
            scx_report_handler::instance()->report_verbose(
                kVerbosity, kMappingType, kFile, __LINE__,
                "scheduler_mapping(): enabled verbose messages (flags 0x%04X)", verbose_flags_);
    }
    scx_report_handler::instance()->report_verbose(kVerbosity, "scx::scx_report_sc_time_has_from_value()",
                                                   "gen/scx_sc_time_from_value", __LINE__,
                                                   "SystemC implementation has sc_core::sc_time::from_value(sc_dt::uint64)");
    // A first value, for calls made before the kernel runs; async_thread_proc() records the thread
    // again once the kernel runs it.
    simulation_thread_id_ = std::this_thread::get_id();
    restoreMainStackBoundsAtExit();
    // The requests and the clearer are created before the async thread is spawned, because its
    // loop reads their flags and events without a null test.
    stop_request_ = new async_request("scx__async_stop_request", this);
    stop_request_clearer_ = new clear_stop_request_proxy_class(this);
    pending_async_callbacks_ = new async_request("scx__pending_async_callbacks", this);
    async_thread_ = sc_core::sc_spawn([this] { async_thread_proc(); }, "scx__async_thread");
    message(V_STOP, kMappingType, "scheduler_mapping(): created async_thread...");
    schedulerInterfaceRegistry_->RegisterInterface(kInterfaceName, kInterfaceRevision, this);
    schedulerInterfaceRegistry_->RegisterInterface(SchedulerRunAhead::kInterfaceName,
                                                   SchedulerRunAhead::kInterfaceRevision, &run_ahead_);
    schedulerInterfaceRegistry_->RegisterInterface(SchedulerIdleEnd::kInterfaceName,
                                                   SchedulerIdleEnd::kInterfaceRevision, &idle_end_);
    // The checker runs only when look_for_idle_end() has notified its event; dont_initialize()
    // keeps it from running once at the start as well.
    sc_core::sc_spawn_options checking;
    checking.spawn_method();
    checking.dont_initialize();
    checking.set_sensitivity(&idle_end_event_);
    idle_end_checker_ = sc_core::sc_spawn([this] { idle_end_check(); }, "scx__idle_end", &checking);
    // Only the exact text 1 counts; other values leave the mode as it was.
    if (VLEnvironmentVariables::try_get_env("VELORA_DISABLE_TA", text) && text == "1")
        disable_ta_ = true;
    fs::DebuggerPresence::setObserver([this](bool present) { keep_alive(present); });
}

scheduler_mapping::~scheduler_mapping() {
    // Removed first: the observer calls keep_alive(), which uses the request objects deleted
    // below.
    fs::DebuggerPresence::setObserver(nullptr);
    delete stop_request_clearer_;
    delete stop_request_;
    delete pending_async_callbacks_;
    delete schedulerInterfaceRegistry_;
    async_thread_ = sc_core::sc_process_handle();
    pending_callbacks_mutex_.destroy();
}

void scheduler_mapping::message(uint32_t mask, const char* type, const char* format, ...) {
    // Tested first because messages are frequent and the flags are mostly off. A message needs
    // both its flag and a verbosity level of at least kVerbosity to be formatted.
    if (!(verbose_flags_ & mask))
        return;
    scx_report_handler* handler = scx_report_handler::instance();
    if (!handler || handler->get_verbosity_level() < kVerbosity)
        return;
    va_list args;
    va_start(args, format);
    handler->report(sc_core::SC_INFO, type, kFile, __LINE__, format, args);
    va_end(args);
}

void scheduler_mapping::warning(const char* type, const char* format, ...) {
    scx_report_handler* handler = scx_report_handler::instance();
    // instance() answers null once the report handler has been destroyed at process exit, and a
    // scheduler object may still be torn down after that.
    if (!handler)
        return;
    va_list args;
    va_start(args, format);
    handler->report(sc_core::SC_WARNING, type, kFile, __LINE__, format, args);
    va_end(args);
}

ruravi::CAInterface* scheduler_mapping::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* actualRevision) {
    if (!name || !*name)
        return nullptr;
    return schedulerInterfaceRegistry_->ObtainInterface(name, minRevision, actualRevision);
}

// Time.

uint64_t scheduler_mapping::getCurrentTime(SchedulerThread*) { return now(); }
double scheduler_mapping::getTickPeriod() { return sc_core::sc_get_time_resolution().to_seconds(); }
void scheduler_mapping::setTickPeriod(double seconds) { sc_core::sc_set_time_resolution(seconds, sc_core::SC_SEC); }
double scheduler_mapping::getCurrentTimeSeconds() { return static_cast<double>(getCurrentTime()) * getTickPeriod(); }
double scheduler_mapping::getGlobalQuantumSeconds() { return static_cast<double>(getGlobalQuantum()) * getTickPeriod(); }
double scheduler_mapping::getMinSyncLatencySeconds() { return static_cast<double>(getMinSyncLatency()) * getTickPeriod(); }
double scheduler_mapping::getNextSyncPointSeconds() { return static_cast<double>(getNextSyncPoint()) * getTickPeriod(); }

void scheduler_mapping::waitCycles(uint64_t cycles, FrequencySource* source) {
    wait(cycles_to_ticks(cycles, source, getTickPeriod()));
}
void scheduler_mapping::setGlobalQuantumCycles(uint64_t cycles, FrequencySource* source) {
    setGlobalQuantum(cycles_to_ticks(cycles, source, getTickPeriod()));
}
void scheduler_mapping::setMinSyncLatencyCycles(uint64_t cycles, FrequencySource* source) {
    setMinSyncLatency(cycles_to_ticks(cycles, source, getTickPeriod()));
}
void scheduler_mapping::syncCycles(uint64_t cycles, FrequencySource* source) {
    sync(cycles_to_ticks(cycles, source, getTickPeriod()));
}

// Quantum and latency.

void scheduler_mapping::setGlobalQuantum(uint64_t ticks) {
    message(V_SYNC, kMappingType, "setGlobalQuantum(ticks=%llu)", static_cast<unsigned long long>(ticks));
    tlm::tlm_global_quantum::instance().set(fromTicks(ticks));
}

uint64_t scheduler_mapping::getGlobalQuantum() { return tlm::tlm_global_quantum::instance().get().value(); }

void scheduler_mapping::setMinSyncLatency(uint64_t ticks) {
    message(V_SYNC, kMappingType, "setMinSyncLatency(ticks=%llu)", static_cast<unsigned long long>(ticks));
    min_sync_latency_ = fromTicks(ticks).value();
}

uint64_t scheduler_mapping::getMinSyncLatency() { return min_sync_latency_; }

void scheduler_mapping::sync(uint64_t) {}

uint64_t scheduler_mapping::next_sync_point(uint64_t local, uint64_t latency, bool hasPending, uint64_t pending) {
    // Shortens the step to the next pending activity only if both parts, up to it and from it to
    // the quantum's end, are at least the latency long. With local 100 and latency 10, activity at
    // 40 gives 40; at 5 the first part is too short and at 95 the second one is, so both give 100.
    if (local / 2 >= latency && hasPending && pending > 0 && pending >= latency && local >= pending + latency)
        return pending;
    return local;
}

uint64_t scheduler_mapping::getNextSyncPoint() {
    // The time from now to the next multiple of the global quantum: at time 230 with a quantum of
    // 100 it is 70.
    uint64_t local = tlm::tlm_global_quantum::instance().compute_local_quantum().value();
    message(V_SYSTEMC, kMappingType, "getNextSyncPoint(): tlm::tlm_global_quantum::instance().compute_local_quantum()=%llu",
            static_cast<unsigned long long>(local));
    bool hasPending = false;
    uint64_t pending = 0;
    // When even half of the quantum's rest is below the latency, next_sync_point() would answer
    // local anyway, so the kernel is not asked for its pending activity.
    if (local / 2 >= min_sync_latency_ && sc_core::sc_pending_activity_at_future_time()) {
        hasPending = true;
        pending = sc_core::sc_time_to_pending_activity().value();
    }
    uint64_t result = next_sync_point(local, min_sync_latency_, hasPending, pending);
    message(V_SYNC, kMappingType, "getNextSyncPoint(): %llu", static_cast<unsigned long long>(result));
    return result;
}

void scheduler_mapping::getNextSyncPointBoth(double* minSyncLatencySeconds, double* nextSyncPointSeconds) {
    double latency = getMinSyncLatencySeconds();
    if (minSyncLatencySeconds)
        *minSyncLatencySeconds = latency;
    double next = getNextSyncPointSeconds();
    if (nextSyncPointSeconds)
        *nextSyncPointSeconds = next;
}

void scheduler_mapping::getNextSyncPointVariant(uint64_t* minSyncLatencyTicks, uint64_t* nextSyncPointTicks) {
    if (minSyncLatencyTicks)
        *minSyncLatencyTicks = min_sync_latency_;
    uint64_t next = scheduler_mapping::getNextSyncPoint();
    if (nextSyncPointTicks)
        *nextSyncPointTicks = next;
}

// Threads, signals and waits.

SchedulerThread* scheduler_mapping::createThread(const char* name, SchedulerRunnable* runnable) {
    // Only creates the object; no process exists until start(). The list merely keeps track of
    // threads: deleting the returned object ends its use, and its destructor takes it off the
    // list.
    if (!runnable)
        return nullptr;
    message(V_THREAD, kMappingType, "createThread(name=%s, runnable=%s)", nameOr(name, "(NULL)"), objectName(runnable));
    auto* thread = new scheduler_mapping_Thread(this, name, runnable);
    threads_.push_back(thread);
    return thread;
}

ThreadSignal* scheduler_mapping::createThreadSignal(const char* name) {
    message(V_SIGNAL, kMappingType, "createThreadSignal(name=%s)", nameOr(name, "(NULL)"));
    auto* signal = new scheduler_mapping_ThreadSignal(this, name);
    thread_signals_.push_back(signal);
    return signal;
}

scheduler_mapping_sc_thread_runnable* scheduler_mapping::current_thread_face() {
    // Off the simulation thread the kernel's current process means nothing to the caller, and the
    // map is used without a lock, so such calls get null before either is touched.
    if (!is_simulation_thread() || !sc_core::sc_is_running())
        return nullptr;
    // Asked at every wait: the kernel's process record, without a handle's reference counting.
    sc_core::sc_object* current = sc_core::sc_get_current_process_b();
    if (!current)
        return nullptr;
    auto it = threadRecord(sc_thread_map_, current);
    // The search gives the first record not before the process, which may belong to another one,
    // hence the comparison. A process that start() did not create, such as the async thread, has
    // no record and gives null.
    return it == sc_thread_map_.end() || it->first != current ? nullptr : it->second->face;
}

SchedulerThread* scheduler_mapping::getCurrentThread() {
    auto* face = current_thread_face();
    // The cast holds because scheduler_mapping_Thread::start() is the one place here that creates
    // these records, and it passes itself as the face.
    return face ? static_cast<scheduler_mapping_Thread*>(face) : nullptr;
}

void scheduler_mapping::after_wait() {
    if (!disable_ta_)
        return;
    // With this mode on, a thread learns after each wait how far it may run before the next one.
    // Processes outside the map and threads without a runnable get no such hint.
    auto* face = current_thread_face();
    if (face && face->runnable_of()) {
        double seconds = static_cast<double>(getNextSyncPoint()) * getTickPeriod();
        message(V_THREAD, kScThreadType, "set_next_quantum_size() name=%s: scheduler_mapping::getNextSyncPoint()=%.9fs",
                face->runnable_name(), seconds);
        face->set_next_quantum_size(seconds);
    } else {
        message(V_THREAD, kMappingType, "wait(): not setting next quantum size because not in one of our sc_threads");
    }
}

void scx_set_run_ahead(bool enabled) { run_ahead_enabled = enabled; }

uint64_t scheduler_mapping::quiet_ticks() {
    // Verbose waits and the quantum hints after every wait must see every wait.
    if (!run_ahead_enabled.load(std::memory_order_relaxed) || disable_ta_ || verbose_flags_ != 0)
        return 0;
    // Zero means that the caller must not run ahead. Each test covers something the kernel's
    // pending time alone would not show: a call from another thread, a kernel not running, or a
    // stop already asked for.
    if (!is_simulation_thread() || !sc_core::sc_is_running() || kernel_stop_requested())
        return 0;
    // A stop or a callback posted from another thread waits for the kernel's next update phase.
    if (stop_request_->pending || pending_async_callbacks_->pending)
        return 0;
    // Another process can still run at this very time, and what it does may concern the caller, so
    // no time ahead is free.
    if (sc_core::sc_pending_activity_at_current_time())
        return 0;
    // With the time at 100 and the next event at 250 this gives 150. With nothing pending the
    // kernel answers the time left up to its maximum.
    return sc_core::sc_time_to_pending_activity().value();
}

ruravi::CAInterface* scheduler_mapping_run_ahead::ObtainInterface(const char* name, uint32_t minRevision,
                                                                  uint32_t* actualRevision) {
    return mapping_->ObtainInterface(name, minRevision, actualRevision);
}

uint64_t scheduler_mapping_run_ahead::quietTicks() { return mapping_->quiet_ticks(); }

void scheduler_mapping_run_ahead::aheadBy(uint64_t ticks) { mapping_->ahead_by(ticks); }

void scheduler_mapping::ahead_by(uint64_t ticks) {
    const uint64_t time = now();
    // Saturates instead of wrapping past the end of time. The mark only moves forward: at time
    // 100, running ahead by 50 sets 150, and a later report of 20 leaves it there.
    // async_thread_proc() delays a stop until this time is reached.
    const uint64_t until = ticks > UINT64_MAX - time ? UINT64_MAX : time + ticks;
    if (until > ahead_until_)
        ahead_until_ = until;
}

void scheduler_mapping::wait(uint64_t ticks) {
    if (verbose(V_THREAD)) {
        auto* face = current_thread_face();
        message(V_THREAD, kMappingType, "wait(%llu, thread='%s')", static_cast<unsigned long long>(ticks),
                face ? (face->runnable_of() ? face->runnable_name() : "") : "(unkown)");
    }
    message(V_SYSTEMC, kMappingType, "wait(): sc_core::wait(%llu)", static_cast<unsigned long long>(ticks));
    // Worked out once, before blocking, so that timed_wait_begins() and timed_wait_ends() stay
    // paired even if the thread is put on the count-keeping list meanwhile. The current thread is
    // looked up only when that list has an entry.
    const bool due = counts_wait_of(count_keeping_threads_.empty() ? nullptr : getCurrentThread());
    if (due) timed_wait_begins();
    sc_core::wait(fromTicks(ticks));
    if (due) timed_wait_ends();
    hold_when_ending();
    after_wait();
}

void scheduler_mapping::hold_when_ending() {
    // Once the kernel has been asked to stop, a thread that still wakes is parked here instead of
    // returning to its body, so that no more of the model runs. never_event_ is not notified in
    // this file.
    if (kernel_stop_requested() && sc_core::sc_is_running())
        sc_core::wait(never_event_);
}

void scheduler_mapping::wait(ThreadSignal* signal) {
    if (verbose(V_SIGNAL)) {
        auto* face = current_thread_face();
        message(V_SIGNAL, kMappingType, "wait(threadSignal=%s, thread='%s')", objectName(signal),
                face ? (face->runnable_of() ? face->runnable_name() : "") : "(unkown)");
    }
    if (!signal)
        return;
    message(V_SYSTEMC, kMappingType, "wait(): sc_core::wait(thread_signal_event)");
    // The cast requires a signal made by createThreadSignal() of this class; a foreign one would
    // be misread.
    sc_core::wait(static_cast<scheduler_mapping_ThreadSignal*>(signal)->event());
    hold_when_ending();
    after_wait();
}

// Stop handling.

void scheduler_mapping::push_stop_request() {
    message(V_STOP, kMappingType, "push_stop_request(): setting stop_request...");
    stop_request_->post();
}

void scheduler_mapping::clear_stop_request() { stop_request_->clear(); }

void scheduler_mapping::stopRequest() {
    // Another thread must not touch the current process or the runnables, so it only posts the
    // request, and the async thread acknowledges it on the kernel's side.
    if (!is_simulation_thread()) {
        message(V_STOP, kMappingType, "stopRequest() from non-simulation thread");
        if (!stop_request_->pending)
            push_stop_request();
        return;
    }
    auto* face = current_thread_face();
    message(V_STOP, kMappingType, "stopRequest() from simulation thread (sending stop request to %s)",
            face ? "current runnable" : "scheduler adapter itself");
    // The running thread is asked first. If its runnable accepts, it is expected to acknowledge by
    // itself, and it is noted once, so that a stop answered by someone else clears its request
    // too. If it declines, as SimLimit does, or if no such thread runs, the mapping's own request
    // is posted.
    if (face && face->forward_stop_request()) {
        SchedulerRunnable* runnable = face->runnable_of();
        if (runnable && std::find(stop_requested_.begin(), stop_requested_.end(), runnable) == stop_requested_.end())
            stop_requested_.push_back(runnable);
        return;
    }
    if (!stop_request_->pending)
        push_stop_request();
}

void scheduler_mapping::keep_alive(bool present) {
    message(V_STOP, kMappingType, "keep_alive(%s)", present ? "debugger connected" : "no debugger");
    // The hold on the kernel is changed before the request below is posted, so the woken kernel
    // already sees the new state. If no callback is queued, process_async_callbacks() just clears
    // that request again.
    pending_async_callbacks_->keep_kernel(present);
    // A kernel suspended for want of anything to do is woken to see that it may end now.
    if (!present && sc_core::sc_is_running()) pending_async_callbacks_->post();
    // A simulation stopped with nothing left to happen for the debuggers' sake runs on, to end; so does
    // one whose stop is on its way (the run is taken as it is acknowledged).
    if (!present && nothing_left.load() && controller_) controller_->run();
}

// ---- the end of a run with nothing left to happen -----------------------------------------------

bool nothing_left_to_happen() { return nothing_left.load(); }

ruravi::CAInterface* scheduler_mapping_idle_end::ObtainInterface(const char* name, uint32_t minRevision,
                                                                 uint32_t* actualRevision) {
    return mapping_->ObtainInterface(name, minRevision, actualRevision);
}

void scheduler_mapping_idle_end::addWorker() { mapping_->add_worker(); }
void scheduler_mapping_idle_end::removeWorker() { mapping_->remove_worker(); }
void scheduler_mapping_idle_end::waitIdle(ThreadSignal* signal) { mapping_->wait_idle(signal); }
void scheduler_mapping_idle_end::keepsCountOnly(Timer* timer) { mapping_->keep_count_only(timer); }
void scheduler_mapping_idle_end::keepsCountOnly(SchedulerThread* thread) { mapping_->keep_count_only(thread); }

void scheduler_mapping::add_worker() { ++workers_; }

void scheduler_mapping::remove_worker() {
    // The test keeps an unmatched call from wrapping the count. The worker that left may have been
    // the only one not waiting, so the end is looked for here as well.
    if (workers_) --workers_;
    look_for_idle_end();
}

void scheduler_mapping::wait_idle(ThreadSignal* signal) {
    // Counted as idle before looking, because this worker may be the last one the others were
    // waiting for. After the wake-up the count is taken back and nothing_left is cleared, since
    // there is something to do again.
    ++idle_workers_;
    look_for_idle_end();
    wait(signal);
    --idle_workers_;
    nothing_left = false;
}

void scheduler_mapping::keep_count_only(Timer* timer) {
    // The pointer is compared with the mapping's own timers and not dereferenced, so a timer of
    // another scheduler, or null, is ignored.
    for (scheduler_mapping_Timer* own : timers_)
        if (own == timer) own->keep_count_only();
}

void scheduler_mapping::keep_count_only(SchedulerThread* thread) {
    if (thread && !keeps_count_only(thread)) count_keeping_threads_.push_back(thread);
}

bool scheduler_mapping::keeps_count_only(SchedulerThread* thread) const {
    return thread && std::find(count_keeping_threads_.begin(), count_keeping_threads_.end(), thread) !=
                         count_keeping_threads_.end();
}

void scheduler_mapping::timer_due(bool due) {
    if (due) {
        // scheduler_mapping_Timer::count() sends only changes, so each true is matched by one
        // false and the decrement does not go below zero. Reaching zero may have removed the last
        // thing an idle run was waiting for.
        ++due_timers_;
    } else if (--due_timers_ == 0) {
        look_for_idle_end();
    }
}

void scheduler_mapping::look_for_idle_end() {
    // The run can end only if there are workers, all of them wait in wait_idle(), and no timer or
    // timed wait is due. With three workers and two of them idle this returns, and the third one's
    // wait_idle() looks again. The last flag allows one check on its way at a time.
    if (!workers_ || idle_workers_ < workers_ || due_timers_ || timed_waits_ || idle_end_looked_for_)
        return;
    if (!sc_core::sc_is_running())
        return;
    idle_end_looked_for_ = true;
    // Only asks for the check; the decision falls a delta cycle later, in idle_end_check(), after
    // what is runnable now has run.
    idle_end_event_.notify(sc_core::SC_ZERO_TIME);
}

// A method process, in a delta cycle after the last worker began to wait (or the last due activity
// ended): what else runs at this time runs first, as it may wake a worker.  Then nothing is left to
// happen.  Without a debugger the run ends here, at this time; with one it stops, so that the
// debugger is told, and stops again after each run it asks for while nothing changes.
void scheduler_mapping::idle_end_check() {
    // Cleared first, so that a change after this check can ask for another one. The counters are
    // tested again below because a worker or timer may have become active since the check was
    // asked for.
    idle_end_looked_for_ = false;
    if (!workers_ || idle_workers_ < workers_ || due_timers_ || timed_waits_ || kernel_stop_requested())
        return;
    // Something can still run at this time and might wake a worker, so the check is put off by one
    // delta cycle and repeated until this time is quiet. The flag goes back up because a new check
    // is now on its way.
    if (sc_core::sc_pending_activity_at_current_time() || stop_request_->pending || pending_async_callbacks_->pending) {
        idle_end_looked_for_ = true;
        idle_end_event_.notify(sc_core::SC_ZERO_TIME);
        return;
    }
    message(V_STOP, kMappingType, "idle_end_check(): every worker waits, nothing is due");
    // Set before the controller is called, since keep_alive() reads it to decide whether a stopped
    // simulation should be run on when the last debugger leaves. Without a controller the flag is
    // all that happens.
    nothing_left = true;
    if (!controller_)
        return;
    if (fs::DebuggerPresence::count() != 0)
        controller_->stop();
    else
        controller_->shutdown();
}

namespace {

// Stands for the acknowledging runnable in the controller: clearing its stop request clears every
// request the stop answers.
class every_stop_request_clearer : public SchedulerRunnable {
public:
    every_stop_request_clearer(scheduler_mapping* mapping, SchedulerRunnable* acknowledging)
        : mapping_(mapping), acknowledging_(acknowledging) {}
    const char* getName() const override { return acknowledging_ ? acknowledging_->getName() : "(none)"; }
    void threadProc() override {}
    void breakQuantum(uint64_t) override {}
    bool stopRequest() override { return false; }
    // The one call with an effect: it goes back to the mapping, which clears the acknowledging
    // runnable, the others that accepted a request, and its own request. The remaining overrides
    // only fill the interface.
    void clearStopRequest() override { mapping_->clear_stop_requests(acknowledging_); }
    bool setThreadProperty(uint32_t, uint64_t) override { return false; }
    bool getThreadProperty(uint32_t, uint64_t&) override { return false; }

private:
    scheduler_mapping* mapping_;
    SchedulerRunnable* acknowledging_;
};

} // namespace

void scheduler_mapping::clear_stop_requests(SchedulerRunnable* acknowledging) {
    if (acknowledging)
        acknowledging->clearStopRequest();
    std::vector<SchedulerRunnable*> asked;
    // Taken out of the member before the calls, so that a stop request made from within a
    // clearStopRequest() lands in the fresh list instead of changing the one being walked. The
    // acknowledging runnable was cleared above and is skipped.
    asked.swap(stop_requested_);
    for (SchedulerRunnable* runnable : asked)
        if (runnable != acknowledging)
            runnable->clearStopRequest();
    // When the async thread acknowledges, its clearer has already taken this request back through
    // the call at the top, and nothing is left to do here.
    if (stop_request_->pending) {
        message(V_STOP, kMappingType, "clear_stop_request()");
        clear_stop_request();
    }
}

void scheduler_mapping::stopAcknowledge(SchedulerRunnable* runnable) {
    message(V_STOP, kMappingType, "stopAcknowledge(runnable->getName()=%s) enter (pausing (blocking) simulation)",
            objectName(runnable));
    // Lives on this stack frame, so the controller may use it only until its stop_acknowledge()
    // returns.
    every_stop_request_clearer clearer(this, runnable);
    controller_->stop_acknowledge(&clearer);
    // A stop asked from another thread while the run was announced (a debugger's, served while a
    // notice of the run waited for its answer) is made before anything runs.
    while (stop_request_->pending && ahead_until_ <= now() && sc_core::sc_is_running() && !kernel_stop_requested())
        controller_->stop_acknowledge(&clearer);
    // Resumed with nothing left to happen: it stops again.
    look_for_idle_end();
    message(V_STOP, kMappingType, "stopAcknowledge(runnable->getName()=%s) leave (resuming simulation)",
            objectName(runnable));
}

// Timers and callbacks.

Timer* scheduler_mapping::createTimer(const char* name, TimerCallback* callback) {
    if (!callback)
        return nullptr;
    message(V_TIMER, kMappingType, "createTimer(name=%s)", nameOr(name, "(NULL)"));
    auto* timer = new scheduler_mapping_Timer(this, name, callback);
    timers_.push_back(timer);
    return timer;
}

void scheduler_mapping::addCallback(SchedulerCallback* callback) {
    message(V_CALLBACK, kMappingType, "addCallback()");
    // Held over both the push and the test of the flag. process_async_callbacks() clears the flag
    // under the same mutex, so an entry cannot be queued behind a request that is just being taken
    // back.
    fs::ScopedLock lock(&pending_callbacks_mutex_);
    pending_callbacks_.push_back(callback);
    if (!pending_async_callbacks_->pending) {
        message(V_CALLBACK, kMappingType, "addCallback(): setting pending_callbacks...");
        pending_async_callbacks_->post();
    }
}

void scheduler_mapping::removeCallback(SchedulerCallback* callback) {
    message(V_CALLBACK, kMappingType, "removeCallback()");
    fs::ScopedLock lock(&pending_callbacks_mutex_);
    // Removes every queued entry of this callback. One that process_async_callbacks() has already
    // taken off the queue is not held back by this and may still be running when the call returns.
    pending_callbacks_.erase(std::remove(pending_callbacks_.begin(), pending_callbacks_.end(), callback),
                             pending_callbacks_.end());
}

size_t scheduler_mapping::pending_callback_count() {
    fs::ScopedLock lock(&pending_callbacks_mutex_);
    return pending_callbacks_.size();
}

void scheduler_mapping::process_async_callbacks() {
    pending_callbacks_mutex_.lock();
    message(V_CALLBACK, kMappingType, "process_async_callbacks()");
    while (!pending_callbacks_.empty()) {
        SchedulerCallback* callback = pending_callbacks_.front();
        pending_callbacks_.pop_front();
        // The mutex is free while the callback runs, so the callback may add or remove entries
        // itself, and other threads are not blocked by it. That is also why the loop looks at the
        // front afresh each time instead of keeping an iterator.
        pending_callbacks_mutex_.unlock();
        try {
            if (callback)
                callback->schedulerCallback();
        } catch (...) {
            // The request stays pending for the remaining entries; the exception is the caller's.
            pending_callbacks_mutex_.lock();
            // With entries left the flag stays up, so the next pass of the async thread would go
            // on with them; the entry that threw is already off the queue and is not repeated.
            if (pending_callbacks_.empty())
                pending_async_callbacks_->clear();
            pending_callbacks_mutex_.unlock();
            throw;
        }
        pending_callbacks_mutex_.lock();
    }
    message(V_CALLBACK, kMappingType, "clear_pending_async_callbacks()");
    // Cleared while the mutex is still held from the last look at the empty queue. If it were
    // released first, an entry added in between would see the old flag, post nothing, and then
    // lose its wake-up to this line.
    pending_async_callbacks_->clear();
    pending_callbacks_mutex_.unlock();
}

void scheduler_mapping::async_thread_proc() {
    // The kernel may be run by another thread than the one that built the mapping, so the id is
    // recorded again from within a kernel process.
    simulation_thread_id_ = std::this_thread::get_id();
    for (;;) {
        if (stop_request_->pending) {
            const uint64_t time = now();
            // With the kernel at 1000 and a thread already at 1300, this waits 300 ticks and then
            // starts the loop again, because by then the request may have been cleared or the mark
            // moved on. The wait is counted as timed, so that the run is not taken for idle
            // meanwhile.
            if (ahead_until_ > time) {
                // A thread ran ahead of the kernel: the simulation stops at the thread's time, so
                // that the stop's time, the kernel's and the thread's agree.  Nothing else acts
                // before then (the thread ran ahead only while nothing could).
                timed_wait_begins();
                sc_core::wait(fromTicks(ahead_until_ - time));
                timed_wait_ends();
                continue;
            }
            message(V_STOP, kMappingType, "stop_acknowledge_from_async_stop_thread()");
            stopAcknowledge(stop_request_clearer_);
        } else if (pending_async_callbacks_->pending) {
            // Reached only without a pending stop, so a stop goes before queued callbacks, and
            // these run after the simulation resumes.
            process_async_callbacks();
        } else {
            message(V_STOP, kMappingType, "async_thread_proc(): waiting for async request...");
            // Control is not given up between the two flag tests and this wait, and a request's
            // event fires only in a later delta cycle, so a wake-up cannot be missed. Either event
            // wakes the loop, which then goes by the flags and not by which one fired.
            sc_core::wait(stop_request_->event | pending_async_callbacks_->event);
        }
    }
}

// Bookkeeping.

void scheduler_mapping::remove_timer(scheduler_mapping_Timer* timer) {
    message(V_TIMER, kMappingType, "remove_timer()");
    timers_.remove(timer);
}

void scheduler_mapping::remove_thread(scheduler_mapping_Thread* thread) {
    message(V_THREAD, kMappingType, "remove_thread()");
    threads_.remove(thread);
}

void scheduler_mapping::remove_thread_signal(scheduler_mapping_ThreadSignal* signal) {
    message(V_SIGNAL, "scheduler_mapping", "remove_thread_signal()");
    thread_signals_.remove(signal);
}

void scheduler_mapping::add_sc_thread(scheduler_mapping_sc_thread* record) {
    sc_core::sc_object* process = record->handle.get_process_object();
    message(V_THREAD, kMappingType, "add_sc_thread(): sc_thread_map[%p] -> %p", static_cast<void*>(process),
            static_cast<void*>(record));
    auto it = threadRecord(sc_thread_map_, process);
    // Inserting at the position found keeps the records sorted, as threadRecord() needs. A process
    // address already present, such as one used again for a new process, gets the new record in
    // place of the old.
    if (it != sc_thread_map_.end() && it->first == process)
        it->second = record;
    else
        sc_thread_map_.insert(it, {process, record});
}

void scheduler_mapping::remove_sc_thread(scheduler_mapping_sc_thread* record) {
    // Searched by record and not by process address, so it does not depend on what the handle
    // still answers. Erasing keeps the order of the rest, and a record not found is ignored.
    for (auto it = sc_thread_map_.begin(); it != sc_thread_map_.end(); ++it)
        if (it->second == record) {
            message(V_THREAD, kMappingType, "remove_sc_thread(): erasing sc_thread_map[%p] -> %p",
                    static_cast<void*>(it->first), static_cast<void*>(record));
            sc_thread_map_.erase(it);
            return;
        }
}

void scheduler_mapping::add_sc_method(scheduler_mapping_sc_method* record) {
    sc_core::sc_object* process = record->handle.get_process_object();
    message(V_THREAD, kMappingType, "add_sc_method(): sc_method_map[%p] -> %p", static_cast<void*>(process),
            static_cast<void*>(record));
    sc_method_map_[process] = record;
}

void scheduler_mapping::remove_sc_method(scheduler_mapping_sc_method* record) {
    for (auto it = sc_method_map_.begin(); it != sc_method_map_.end(); ++it)
        if (it->second == record) {
            message(V_THREAD, kMappingType, "remove_sc_method(): erasing sc_method_map[%p] -> %p",
                    static_cast<void*>(it->first), static_cast<void*>(record));
            sc_method_map_.erase(it);
            return;
        }
}

// ---- the wake-up ordering wrapper ---------------------------------------------------------------

scheduler_mapping_val::scheduler_mapping_val(SchedulerInterfaceForComponents* inner)
    : inner_(inner), mapping_(dynamic_cast<scheduler_mapping*>(inner)),
      registry_("scheduler_mapping_val::schedulerInterfaceRegistry", false) {
    registry_.RegisterInterface(kInterfaceName, kInterfaceRevision, this);
    registry_.RegisterInterface(SchedulerQuantumBatch::kInterfaceName, SchedulerQuantumBatch::kInterfaceRevision,
                                &quantumBatch_);
}

scheduler_mapping_val::~scheduler_mapping_val() {
    // Entries of threads still waiting own their events, except those that wait by time and have
    // none, for which the delete does nothing. Together with the spare ones these are the events
    // takeEvent() created.
    for (Wakeup& w : wakeups_)
        delete w.event;
    for (sc_core::sc_event* event : spareEvents_)
        delete event;
}

ruravi::CAInterface* scheduler_mapping_val::ObtainInterface(const char* name, uint32_t minRevision,
                                                            uint32_t* actualRevision) {
    if (!name || !*name)
        return nullptr;
    if (ruravi::CAInterface* own = registry_.ObtainInterface(name, minRevision, actualRevision))
        return own;
    // The wrapper only orders wake-ups: what the wrapped scheduler offers besides, it offers too.
    return inner_->ObtainInterface(name, minRevision, actualRevision);
}

sc_core::sc_event* scheduler_mapping_val::takeEvent() {
    // Events are used again instead of being created for every shared wake-up. The caller owns the
    // one it gets until waitInOrder() puts it back among the spare ones.
    if (spareEvents_.empty())
        return new sc_core::sc_event();
    sc_core::sc_event* event = spareEvents_.back();
    spareEvents_.pop_back();
    return event;
}

void scheduler_mapping_val::wait(uint64_t ticks) { waitTicks(ticks, nullptr); }

void scheduler_mapping_val::waitQuantum(uint64_t ticks, BatchedQuanta* self) { waitTicks(ticks, self); }

ruravi::CAInterface* scheduler_mapping_quantum_batch::ObtainInterface(const char* name, uint32_t minRevision,
                                                                      uint32_t* actualRevision) {
    return wrapper_->ObtainInterface(name, minRevision, actualRevision);
}

void scheduler_mapping_quantum_batch::waitQuantum(uint64_t ticks, BatchedQuanta* self) {
    wrapper_->waitQuantum(ticks, self);
}

void scheduler_mapping_val::waitTicks(uint64_t ticks, BatchedQuanta* self) {
    // Only threads of the wrapped scheduler take part in the ordering; another process waits on
    // the kernel directly and gets no entry. As in scheduler_mapping::wait(), whether the wait
    // counts is decided once, so begin and end stay paired.
    SchedulerThread* thread = inner_->getCurrentThread();
    const bool due = mapping_ && mapping_->counts_wait_of(thread);
    if (due) mapping_->timed_wait_begins();
    if (thread)
        waitInOrder(ticks, self);
    else
        sc_core::wait(fromTicks(ticks));
    if (due) mapping_->timed_wait_ends();
    if (mapping_) mapping_->hold_when_ending();
}

void scheduler_mapping_val::waitInOrder(uint64_t ticks, BatchedQuanta* self) {
    const uint64_t wake = now() + ticks;
    // The first thread to choose a wake-up time waits on the kernel's clock, and later ones wait
    // on their own event until the thread before them passes the turn on. If A waits from 0 for
    // 100 ticks and B from 50 for 50, A is woken by the kernel at 100 and then wakes B.
    const bool shared = std::any_of(wakeups_.begin(), wakeups_.end(), [wake](const Wakeup& w) { return w.time == wake; });
    if (shared) {
        sc_core::sc_event* event = takeEvent();
        wakeups_.push_back(Wakeup{wake, event, self, {}});
        sc_core::wait(*event);
    } else {
        // No event is needed: nobody stands before this thread at that time. So an entry without
        // an event is the first of its time.
        wakeups_.push_back(Wakeup{wake, nullptr, self, {}});
        sc_core::wait(fromTicks(ticks));
    }
    for (;;) {
        // This thread is the first of its wake-up time.
        const uint64_t time = now();
        auto first = std::find_if(wakeups_.begin(), wakeups_.end(), [time](const Wakeup& w) { return w.time == time; });
        if (first == wakeups_.end())
            return;
        // A thread without a batch interface, or one whose batch ran nothing, simply takes its
        // turn. After a successful batch wakeups_ has been rebuilt, so iterators from before it
        // must not be used again.
        if (!first->batched || !runBatch(time))
            break;
        // The batch ran this thread's quanta too: it wakes again at the time and in the turn its
        // last one left it (runBatch armed the event).
        auto mine = std::find_if(wakeups_.begin(), wakeups_.end(), [self](const Wakeup& w) { return w.batched == self; });
        if (mine->time == time)
            break;
        sc_core::wait(*mine->event);
    }
    // The next thread of this time follows this one.
    const uint64_t time = now();
    auto first = std::find_if(wakeups_.begin(), wakeups_.end(), [time](const Wakeup& w) { return w.time == time; });
    // The search starts behind this thread's own entry, and because wakeups_ is kept in the order
    // of the waits it finds the one that has waited longest. That one has an event, since only the
    // first entry of a time can lack one.
    auto next = std::find_if(first + 1, wakeups_.end(), [time](const Wakeup& w) { return w.time == time; });
    if (next != wakeups_.end())
        next->event->notify();
    if (first->event)
        spareEvents_.push_back(first->event);
    // Erased last, as erasing invalidates next. Notifying before it does no harm: the next thread
    // becomes runnable but does not run until this one waits again, and by then it finds itself
    // first.
    wakeups_.erase(first);
}

// At the wake-up of the first thread of `time`: the threads of that time, in their order, run
// their quanta here one after the other as the kernel would wake them, a thread again once the
// time of its last quantum is the earliest, while nothing else of the simulation can act before
// the end of the quantum.  The batch ends at the first quantum that does not run whole (it stopped
// before something that reaches outside its thread, or the thread cannot go on) or that could end
// at the next activity of the simulation; that thread goes on at its time, on its own turn.  Each
// thread is then woken at the time and in the order its last quantum left it.  True when any
// quantum ran.
bool scheduler_mapping_val::runBatch(uint64_t time) {
    batch_.clear();
    for (const Wakeup& w : wakeups_)
        if (w.time == time) {
            // One thread of this time that cannot be batched rules the batch out, because running
            // the others past it would change the order of the turns. Nothing has been altered so
            // far, so the caller goes on as if it had not asked.
            if (!w.batched || !w.batched->quantumBatchable())
                return false;
            batch_.push_back(w);
            batch_.back().runner = w.batched->quantumRunner();
        }
    if (batch_.size() < 2)
        return false; // alone, a thread runs ahead by itself
    // Asked for once and remembered, also when the scheduler has no such interface; quiet_ then
    // stays null and batches are refused below.
    if (!quietAsked_) {
        quietAsked_ = true;
        quiet_ = static_cast<SchedulerRunAhead*>(
            inner_->ObtainInterface(SchedulerRunAhead::kInterfaceName, SchedulerRunAhead::kInterfaceRevision, nullptr));
    }
    // Nothing else is runnable now (the other threads of this time wait for this one), and the
    // next activity of the simulation is the end of the batch.
    const uint64_t quiet = quiet_ ? quiet_->quietTicks() : 0;
    // Zero stands for activity possible at this time as well as for running ahead being switched
    // off or not offered.
    if (quiet == 0)
        return false;
    // At time 100 with 400 quiet ticks the horizon is 500. The largest value is kept as it is,
    // since adding the time to it would wrap.
    const uint64_t horizon = quiet == UINT64_MAX ? UINT64_MAX : time + quiet;
    // batch_ is kept in wake order, the earliest first, equal times in the order of their waits
    // (it starts so: one time, the order of the waits), circular from `head`: the head runs next.
    // After its quantum it waits last, behind those that wake no later than it.
    const size_t n = batch_.size();
    Wakeup* const order = batch_.data(); // a local: the quanta run cannot reach batch_
    size_t head = 0;
    uint64_t ran = 0;
    // A bound on the quanta of one batch, so that control goes back to the kernel even if nothing
    // else is ever due: kMaxBatchRounds for each thread on average.
    const uint64_t most = uint64_t(kMaxBatchRounds) * n;
    while (ran < most) {
        Wakeup& running = order[head];
        // The runner is given the time left before the horizon and answers the ticks its quantum
        // took, or 0 to end the batch. With the horizon at 500 and the thread at 110 it is given
        // 390. It has to stay within that, or a later subtraction would wrap to a huge number.
        const uint64_t ticks = running.runner(horizon - running.time);
        // The head has not moved yet, so the thread that could not go on stays first in the order
        // and keeps its old wake-up time.
        if (ticks == 0)
            break;
        ++ran;
        const uint64_t wake = running.time + ticks;
        running.time = wake;
        // The slot that just ran becomes the last of the circle by moving the head on. The mask
        // below is all ones or zero: with n = 3, slot 0 is followed by 0 + 1 = 1 and slot 2 by 0.
        size_t at = head;
        // Without branches: taken every n-th quantum, the wrap would be guessed wrong.
        head = (head + 1) & -size_t(head + 1 != n);
        size_t before = at == 0 ? n - 1 : at - 1;
        // Mostly it wakes last already (quanta of equal length); else it moves up to its time (at
        // least past the one before it: a batch has two threads or more).
        if (__builtin_expect(order[before].time <= wake, 1))
            continue;
        // Moves the thread towards the head past those that wake later. With A at 130, B just
        // moved to 110 and C next at 100, B swaps with A and stops behind C, which gives C 100, B
        // 110, A 130. The strict comparison keeps equal times in the order of their waits.
        // Reaching the head means that this thread runs again next.
        do {
            std::swap(order[before], order[at]);
            at = before;
            before = before == 0 ? n - 1 : before - 1;
        } while (at != head && order[before].time > order[at].time);
    }
    // Turns the circle into a plain list that starts with the next thread to run; the loop further
    // down relies on that order.
    std::rotate(batch_.begin(), batch_.begin() + head, batch_.end());
    if (ran == 0)
        return false;
    quantaBatched_ += ran;
    ++batches_;
    // Threads may end the batch at different times, and the mapping is told the furthest one. A
    // stop asked for meanwhile is then acknowledged only when the kernel has caught up with every
    // thread.
    uint64_t latest = time;
    for (const Wakeup& w : batch_)
        latest = std::max(latest, w.time);
    quiet_->aheadBy(latest - time);
    // The threads' new wake-ups after the others' (all of those are due after the batch's end), in
    // the batch's order; each waits on its own event: the first of each time armed for its time,
    // the first of now at once, the others woken in turn as usual.
    wakeups_.erase(std::remove_if(wakeups_.begin(), wakeups_.end(), [time](const Wakeup& w) { return w.time == time; }),
                   wakeups_.end());
    for (size_t i = 0; i < batch_.size(); ++i) {
        Wakeup& w = batch_[i];
        // The thread running this batch came from a timed wait and may have no event yet. The
        // others are blocked on theirs at this moment and must keep the same ones, or they would
        // not be woken.
        if (!w.event)
            w.event = takeEvent();
        // For a batch started at 100 that left B at 110, C at 110 and A at 130, B's event is armed
        // for 10 ticks and A's for 30. C's is not armed: B notifies it when it takes its turn in
        // waitInOrder().
        const bool firstOfTime =
            std::none_of(batch_.begin(), batch_.begin() + i, [&w](const Wakeup& e) { return e.time == w.time; });
        wakeups_.push_back(w);
        if (!firstOfTime)
            continue;
        if (w.time == time)
            w.event->notify(); // this thread's own quanta ran: it follows the one woken now
        else
            w.event->notify(fromTicks(w.time - time));
    }
    // The entries now hold the new times, and the caller waits on its own entry's event before it
    // goes on.
    return true;
}

void scheduler_mapping_val::waitCycles(uint64_t cycles, FrequencySource* source) {
    // Goes through this class's own wait() and not the wrapped scheduler's, so that waits given in
    // cycles are put in order like those given in ticks.
    wait(cycles_to_ticks(cycles, source, getTickPeriod()));
}
void scheduler_mapping_val::setGlobalQuantumCycles(uint64_t cycles, FrequencySource* source) {
    setGlobalQuantum(cycles_to_ticks(cycles, source, getTickPeriod()));
}
void scheduler_mapping_val::setMinSyncLatencyCycles(uint64_t cycles, FrequencySource* source) {
    setMinSyncLatency(cycles_to_ticks(cycles, source, getTickPeriod()));
}
void scheduler_mapping_val::syncCycles(uint64_t cycles, FrequencySource* source) {
    sync(cycles_to_ticks(cycles, source, getTickPeriod()));
}
double scheduler_mapping_val::getGlobalQuantumSeconds() { return static_cast<double>(getGlobalQuantum()) * getTickPeriod(); }
double scheduler_mapping_val::getMinSyncLatencySeconds() { return static_cast<double>(getMinSyncLatency()) * getTickPeriod(); }
double scheduler_mapping_val::getNextSyncPointSeconds() { return static_cast<double>(getNextSyncPoint()) * getTickPeriod(); }
double scheduler_mapping_val::getCurrentTimeSeconds() { return static_cast<double>(getCurrentTime()) * getTickPeriod(); }
void scheduler_mapping_val::getNextSyncPointBoth(double* minSyncLatencySeconds, double* nextSyncPointSeconds) {
    double latency = getMinSyncLatencySeconds();
    if (minSyncLatencySeconds)
        *minSyncLatencySeconds = latency;
    double next = getNextSyncPointSeconds();
    if (nextSyncPointSeconds)
        *nextSyncPointSeconds = next;
}

Timer* scheduler_mapping_val::createTimer(const char* name, TimerCallback* callback) {
    // The timer belongs to the wrapped scheduler, which lists it and counts it as due; a wrapped
    // scheduler_mapping therefore recognises it in keep_count_only().
    return inner_->createTimer(name, callback);
}
ThreadSignal* scheduler_mapping_val::createThreadSignal(const char* name) { return inner_->createThreadSignal(name); }
// Passed straight on: a wait for a signal has no wake-up time known beforehand, so it gets no
// entry in wakeups_. Only waits given in time are put in order.
void scheduler_mapping_val::wait(ThreadSignal* signal) { inner_->wait(signal); }
void scheduler_mapping_val::setGlobalQuantum(uint64_t ticks) { inner_->setGlobalQuantum(ticks); }
uint64_t scheduler_mapping_val::getGlobalQuantum() { return inner_->getGlobalQuantum(); }
void scheduler_mapping_val::setMinSyncLatency(uint64_t ticks) { inner_->setMinSyncLatency(ticks); }
uint64_t scheduler_mapping_val::getMinSyncLatency() { return inner_->getMinSyncLatency(); }
void scheduler_mapping_val::sync(uint64_t ticks) { inner_->sync(ticks); }
uint64_t scheduler_mapping_val::getNextSyncPoint() { return inner_->getNextSyncPoint(); }
void scheduler_mapping_val::getNextSyncPointVariant(uint64_t* minSyncLatencyTicks, uint64_t* nextSyncPointTicks) {
    inner_->getNextSyncPointVariant(minSyncLatencyTicks, nextSyncPointTicks);
}
void scheduler_mapping_val::addCallback(SchedulerCallback* callback) { inner_->addCallback(callback); }
void scheduler_mapping_val::removeCallback(SchedulerCallback* callback) { inner_->removeCallback(callback); }
uint64_t scheduler_mapping_val::getCurrentTime(SchedulerThread* thread) { return inner_->getCurrentTime(thread); }
double scheduler_mapping_val::getTickPeriod() { return inner_->getTickPeriod(); }
void scheduler_mapping_val::setTickPeriod(double seconds) { inner_->setTickPeriod(seconds); }
SchedulerThread* scheduler_mapping_val::getCurrentThread() { return inner_->getCurrentThread(); }
SchedulerThread* scheduler_mapping_val::createThread(const char* name, SchedulerRunnable* runnable) {
    // Threads are made by the wrapped scheduler, which is what lets waitTicks() recognise them
    // through its getCurrentThread().
    return inner_->createThread(name, runnable);
}
void scheduler_mapping_val::stopRequest() { inner_->stopRequest(); }
// Stops are handled entirely by the wrapped scheduler; while one blocks the simulation, the
// entries in wakeups_ stay as they are and keep their order for when it resumes.
void scheduler_mapping_val::stopAcknowledge(SchedulerRunnable* runnable) { inner_->stopAcknowledge(runnable); }

} // namespace scx

#pragma once
// The framework's scheduler on the simulation kernel.  Scheduler time is kernel time (a tick is one
// unit of the kernel's time resolution), the global quantum is the TLM global quantum, scheduler
// threads are kernel thread processes, timers are method processes driven by an event, thread
// signals are events, and other OS threads reach the simulation thread through two primitive
// channels served by the mapping's own thread process "scx__async_thread".
//
// Only the host includes this header.

#include "framework/component/scheduler_idle_end.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/scheduler_run_ahead.h"
#include "framework/util/ca_interface.h"
#include "framework/util/fs_thread.h"

#include <systemc>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace scx {

class scx_simcontroller;
class scheduler_mapping;

// A request channel that any thread may post on; the kernel notifies `event` on the simulation
// thread.
class async_request : public sc_core::sc_prim_channel {
public:
    async_request(const char* name, scheduler_mapping* owner);
    // Sets pending (once) and has `event` notified: through the kernel's update phase from another
    // thread, at once for the next delta cycle on the simulation thread.
    void post();
    // Clears pending and cancels a notification that has not happened yet.
    void clear();
    // While kept, the kernel suspends instead of ending when nothing is left to happen, until an
    // update from another thread comes.
    void keep_kernel(bool kept) {
        if (kept)
            async_attach_suspending();
        else
            async_detach_suspending();
    }

    std::atomic<bool> pending{false};
    scheduler_mapping* owner;
    sc_core::sc_event event;

protected:
    void update() override;
};

// The event of a thread signal or a timer.
class scheduler_mapping_sc_event {
public:
    scheduler_mapping_sc_event(scheduler_mapping* mapping, const char* name);
    void notify();
    void notify(uint64_t ticks);
    void cancel();

    scheduler_mapping* mapping;
    std::string name;
    sc_core::sc_event event;
};

// The mapping's view of a scheduler thread.
class scheduler_mapping_sc_thread_runnable {
public:
    virtual const char* runnable_name() const = 0;
    virtual void thread_body() = 0;
    virtual void set_default_quantum_size(double seconds) = 0;
    virtual void break_quantum(double seconds) = 0;
    virtual void set_next_quantum_size(double seconds) = 0;
    virtual bool forward_stop_request() = 0;
    virtual void mark_terminated() = 0;
    virtual vk::v1_scheduler::SchedulerRunnable* runnable_of() = 0;
    virtual ~scheduler_mapping_sc_thread_runnable() = default;
};

// The kernel side of a started scheduler thread.
class scheduler_mapping_sc_thread {
public:
    // Spawns the thread process.
    scheduler_mapping_sc_thread(scheduler_mapping* mapping, scheduler_mapping_sc_thread_runnable* face);
    ~scheduler_mapping_sc_thread();
    void thread_proc();
    void terminate();

    scheduler_mapping* mapping;
    scheduler_mapping_sc_thread_runnable* face; // null once the thread ended
    sc_core::sc_process_handle handle;

private:
    // The runnable's name for the thread's reports.  Kept here, not on the thread's stack: a thread
    // still waiting when the simulation ends is never unwound, so its stack's heap would be lost.
    std::string name_;
};

class scheduler_mapping_Thread : public vk::v1_scheduler::SchedulerThread,
                                 public vk::v1_scheduler::FrequencyObserver,
                                 public scheduler_mapping_sc_thread_runnable {
public:
    scheduler_mapping_Thread(scheduler_mapping* mapping, const char* name, vk::v1_scheduler::SchedulerRunnable* runnable);
    ~scheduler_mapping_Thread() override;

    const char* getName() const override { return name_.c_str(); }
    void setFrequency(vk::v1_scheduler::FrequencySource* source) override;
    void start() override;
    vk::v1_scheduler::SchedulerRunnable* getRunnable() override { return runnable_; }

    void notifyFrequencyChanged(vk::v1_scheduler::FrequencySource* source) override;
    void notifyFrequencySourceDestroyed(vk::v1_scheduler::FrequencySource* source) override;

    const char* runnable_name() const override { return name_.c_str(); }
    void thread_body() override;
    void set_default_quantum_size(double seconds) override;
    void break_quantum(double seconds) override;
    void set_next_quantum_size(double seconds) override;
    bool forward_stop_request() override;
    void mark_terminated() override { terminated_ = true; }
    vk::v1_scheduler::SchedulerRunnable* runnable_of() override { return runnable_; }

    bool terminated() const { return terminated_; }
    double frequency_hz() const { return frequency_hz_; }
    // Thread-clock ticks of a time: 0 for 0 seconds, else ceil(seconds * frequency), at least 1.
    static uint64_t quantum_ticks(double seconds, double frequencyHz);

private:
    std::string name_;
    scheduler_mapping* mapping_;
    vk::v1_scheduler::FrequencySource* frequency_source_ = nullptr;
    double frequency_hz_ = 0.0;
    vk::v1_scheduler::SchedulerRunnable* runnable_;
    scheduler_mapping_sc_thread* sc_thread_ = nullptr;
    bool terminated_ = false;
};

class scheduler_mapping_ThreadSignal : public vk::v1_scheduler::ThreadSignal {
public:
    scheduler_mapping_ThreadSignal(scheduler_mapping* mapping, const char* name);
    ~scheduler_mapping_ThreadSignal() override;
    const char* getName() const override { return name_.c_str(); }
    void notify() override;

    sc_core::sc_event& event() { return event_.event; }

private:
    std::string name_;
    scheduler_mapping* mapping_;
    scheduler_mapping_sc_event event_;
};

// Handed to the controller when the mapping's own thread acknowledges a stop: clearing its stop
// request clears the stop channel.
class clear_stop_request_proxy_class : public vk::v1_scheduler::SchedulerRunnable {
public:
    explicit clear_stop_request_proxy_class(scheduler_mapping* mapping) : mapping_(mapping) {}
    const char* getName() const override { return "scx::clear_stop_request_proxy_class"; }
    void threadProc() override {}
    void breakQuantum(uint64_t) override {}
    bool stopRequest() override { return false; }
    void clearStopRequest() override;
    bool setThreadProperty(uint32_t, uint64_t) override { return false; }
    bool getThreadProperty(uint32_t, uint64_t&) override { return false; }

private:
    scheduler_mapping* mapping_;
};

// The mapping's view of a timer.
class scheduler_mapping_sc_method_runnable {
public:
    virtual const char* method_name() const = 0;
    // Cancels a pending expiry; the timer never expires again.
    virtual void terminate_method() = 0;
    virtual void expire() = 0;
    virtual ~scheduler_mapping_sc_method_runnable() = default;
};

// The kernel side of a timer: a method process sensitive to the timer's event.
class scheduler_mapping_sc_method {
public:
    scheduler_mapping_sc_method(scheduler_mapping* mapping, sc_core::sc_event* event,
                                scheduler_mapping_sc_method_runnable* face);
    ~scheduler_mapping_sc_method();
    void method_proc();
    void terminate();

    scheduler_mapping* mapping;
    sc_core::sc_event* event;
    scheduler_mapping_sc_method_runnable* face; // null once terminated
    sc_core::sc_process_handle handle;
};

class scheduler_mapping_Timer : public vk::v1_scheduler::Timer, public scheduler_mapping_sc_method_runnable {
public:
    scheduler_mapping_Timer(scheduler_mapping* mapping, const char* name, vk::v1_scheduler::TimerCallback* callback);
    ~scheduler_mapping_Timer() override;

    const char* getName() const override { return name_.c_str(); }
    void setFrequency(vk::v1_scheduler::FrequencySource* source) override;
    void cancel() override;
    bool set(uint64_t ticks) override;
    bool isSet() override;
    uint64_t remaining() override;

    const char* method_name() const override { return name_.c_str(); }
    void terminate_method() override;
    void expire() override;

    bool dead() const { return dead_; }
    // Its expiries change nothing the workers wait for (SchedulerIdleEnd::keepsCountOnly).
    void keep_count_only();

private:
    void arm(uint64_t ticks);
    // The mapping counts the timer among what is due while it is set to expire and does more than
    // keep count.
    void count(bool due);

    std::string name_;
    scheduler_mapping* mapping_;
    vk::v1_scheduler::TimerCallback* callback_;
    uint64_t interval_ = 0;
    uint64_t set_at_ = 0;
    scheduler_mapping_sc_event event_;
    scheduler_mapping_sc_method* sc_method_ = nullptr;
    bool is_set_ = false;
    bool dead_ = false;
    bool keeps_count_ = false;
    bool counted_ = false;
};

// The mapping's answer to a thread that asks how long it is alone.
class scheduler_mapping_run_ahead : public vk::v1_scheduler::SchedulerRunAhead {
public:
    explicit scheduler_mapping_run_ahead(scheduler_mapping* mapping) : mapping_(mapping) {}
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* actualRevision) override;
    uint64_t quietTicks() override;
    void aheadBy(uint64_t ticks) override;

private:
    scheduler_mapping* mapping_;
};

// The mapping's end of a run with nothing left to happen (vk::v1_scheduler::SchedulerIdleEnd).
class scheduler_mapping_idle_end : public vk::v1_scheduler::SchedulerIdleEnd {
public:
    explicit scheduler_mapping_idle_end(scheduler_mapping* mapping) : mapping_(mapping) {}
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* actualRevision) override;
    void addWorker() override;
    void removeWorker() override;
    void waitIdle(vk::v1_scheduler::ThreadSignal* signal) override;
    void keepsCountOnly(vk::v1_scheduler::Timer* timer) override;
    void keepsCountOnly(vk::v1_scheduler::SchedulerThread* thread) override;

private:
    scheduler_mapping* mapping_;
};

class scheduler_mapping : public vk::v1_scheduler::SchedulerInterfaceForComponents {
public:
    enum VerboseMask : uint32_t {
        V_SYNC = 0x801,
        V_SYSTEMC = 0x003,
        V_TIMER = 0x011,
        V_THREAD = 0x021,
        V_SIGNAL = 0x041,
        V_CALLBACK = 0x081,
        V_STOP = 0x101,
    };

    // During elaboration: creates the channels and spawns "scx__async_thread".
    explicit scheduler_mapping(scx_simcontroller* controller);
    ~scheduler_mapping() override;
    scheduler_mapping(const scheduler_mapping&) = delete;
    scheduler_mapping& operator=(const scheduler_mapping&) = delete;

    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* actualRevision) override;
    vk::v1_scheduler::Timer* createTimer(const char* name, vk::v1_scheduler::TimerCallback* callback) override;
    vk::v1_scheduler::ThreadSignal* createThreadSignal(const char* name) override;
    void wait(uint64_t ticks) override;
    void waitCycles(uint64_t cycles, vk::v1_scheduler::FrequencySource* source) override;
    void wait(vk::v1_scheduler::ThreadSignal* signal) override;
    void setGlobalQuantum(uint64_t ticks) override;
    void setGlobalQuantumCycles(uint64_t cycles, vk::v1_scheduler::FrequencySource* source) override;
    uint64_t getGlobalQuantum() override;
    double getGlobalQuantumSeconds() override;
    void setMinSyncLatency(uint64_t ticks) override;
    void setMinSyncLatencyCycles(uint64_t cycles, vk::v1_scheduler::FrequencySource* source) override;
    uint64_t getMinSyncLatency() override;
    double getMinSyncLatencySeconds() override;
    void sync(uint64_t ticks) override;
    void syncCycles(uint64_t cycles, vk::v1_scheduler::FrequencySource* source) override;
    uint64_t getNextSyncPoint() override;
    double getNextSyncPointSeconds() override;
    void getNextSyncPointBoth(double* minSyncLatencySeconds, double* nextSyncPointSeconds) override;
    void getNextSyncPointVariant(uint64_t* minSyncLatencyTicks, uint64_t* nextSyncPointTicks) override;
    void addCallback(vk::v1_scheduler::SchedulerCallback* callback) override;
    void removeCallback(vk::v1_scheduler::SchedulerCallback* callback) override;
    uint64_t getCurrentTime(vk::v1_scheduler::SchedulerThread* thread = nullptr) override;
    double getCurrentTimeSeconds() override;
    double getTickPeriod() override;
    void setTickPeriod(double seconds) override;
    vk::v1_scheduler::SchedulerThread* getCurrentThread() override;
    vk::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                    vk::v1_scheduler::SchedulerRunnable* runnable) override;
    void stopRequest() override;
    void stopAcknowledge(vk::v1_scheduler::SchedulerRunnable* runnable) override;

    // The next synchronisation point from its parts (all in ticks): the local quantum, brought
    // forward to the next pending activity when that is at least one latency away and at least
    // one latency before the end of the quantum, and half the quantum is at least one latency.
    // hasPending says whether a timed activity is pending; pending is the time to it.
    static uint64_t next_sync_point(uint64_t localQuantum, uint64_t minSyncLatency, bool hasPending,
                                    uint64_t pending);

    bool is_simulation_thread() const { return std::this_thread::get_id() == simulation_thread_id_; }
    // Has the simulation thread acknowledge a stop, whatever the current runnable would do.
    void push_stop_request();
    void clear_stop_request();
    // A stop acknowledged is the stop of every request made before it: the runnables asked to stop
    // (several cores at breakpoints in one quantum) and the channel of other threads' requests are
    // cleared with the acknowledging runnable, so that none of them stops a later run.
    void clear_stop_requests(vk::v1_scheduler::SchedulerRunnable* acknowledging);
    uint32_t verbose_flags() const { return verbose_flags_; }
    bool disable_ta() const { return disable_ta_; }

    // Debug messages (verbosity 500) when a bit of mask is enabled.
    bool verbose(uint32_t mask) const { return (verbose_flags_ & mask) != 0; }
    void message(uint32_t mask, const char* type, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void warning(const char* type, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Bookkeeping of the objects below.
    void remove_timer(scheduler_mapping_Timer* timer);
    void remove_thread(scheduler_mapping_Thread* thread);
    void remove_thread_signal(scheduler_mapping_ThreadSignal* signal);
    void add_sc_thread(scheduler_mapping_sc_thread* record);
    void remove_sc_thread(scheduler_mapping_sc_thread* record);
    void add_sc_method(scheduler_mapping_sc_method* record);
    void remove_sc_method(scheduler_mapping_sc_method* record);
    scheduler_mapping_sc_thread_runnable* current_thread_face();
    // Step 3 of the waits: tells the current thread its next quantum when asked to.
    void after_wait();
    // Ticks from now in which nothing but the running thread can act; 0 when run-ahead is off.
    uint64_t quiet_ticks();
    // A thread's own time runs `ticks` ahead of the kernel's (see SchedulerRunAhead::aheadBy).
    void ahead_by(uint64_t ticks);

    // The end of a run with nothing left to happen: the workers' waits, and what is due later.
    void add_worker();
    void remove_worker();
    void wait_idle(vk::v1_scheduler::ThreadSignal* signal);
    void keep_count_only(vk::v1_scheduler::Timer* timer);
    void keep_count_only(vk::v1_scheduler::SchedulerThread* thread);
    // A timer set to expire that does more than keep count came (true) or went.
    void timer_due(bool due);
    // Whether a timed wait of `thread` (null: no scheduler thread) is due activity, and its start
    // and end.
    bool counts_wait_of(vk::v1_scheduler::SchedulerThread* thread) {
        return count_keeping_threads_.empty() || !keeps_count_only(thread);
    }
    void timed_wait_begins() { ++timed_waits_; }
    void timed_wait_ends() {
        if (--timed_waits_ == 0) look_for_idle_end();
    }
    // After a thread's wait: once the kernel is told to end the run, a thread woken in the delta
    // that ends it goes no further (a core would run on past its breakpoint, which nobody asked for).
    void hold_when_ending();

    size_t timer_count() const { return timers_.size(); }
    size_t thread_count() const { return threads_.size(); }
    size_t thread_signal_count() const { return thread_signals_.size(); }
    size_t pending_callback_count();

private:
    void async_thread_proc();
    void process_async_callbacks();

    uint32_t verbose_flags_ = 0;
    std::list<scheduler_mapping_Timer*> timers_;
    std::list<scheduler_mapping_Thread*> threads_;
    std::list<scheduler_mapping_ThreadSignal*> thread_signals_;
    // Sorted by process: looked up at every wait, a search without a hash's division.
    std::vector<std::pair<sc_core::sc_object*, scheduler_mapping_sc_thread*>> sc_thread_map_;
    std::unordered_map<sc_core::sc_object*, scheduler_mapping_sc_method*> sc_method_map_;
    std::deque<vk::v1_scheduler::SchedulerCallback*> pending_callbacks_;
    fs::Mutex pending_callbacks_mutex_;
    scx_simcontroller* controller_;
    async_request* stop_request_ = nullptr;
    clear_stop_request_proxy_class* stop_request_clearer_ = nullptr;
    async_request* pending_async_callbacks_ = nullptr;
    sc_core::sc_process_handle async_thread_;
    std::thread::id simulation_thread_id_;
    ruravi::CAInterfaceRegistry* schedulerInterfaceRegistry_ = nullptr;
    bool disable_ta_ = false;
    uint64_t min_sync_latency_ = 0;
    scheduler_mapping_run_ahead run_ahead_{this};
    // The latest time a thread ran ahead to: a stop from outside is acknowledged no earlier.
    uint64_t ahead_until_ = 0;
    // While a debugger is connected a simulation with nothing left to happen waits for it (the kernel
    // suspends instead of ending); when the last one leaves, the kernel is woken to end it.
    void keep_alive(bool present);
    bool keeps_count_only(vk::v1_scheduler::SchedulerThread* thread) const;
    // Every worker waits and nothing due is left: the end is looked at once what runs now has run.
    void look_for_idle_end();
    void idle_end_check();
    scheduler_mapping_idle_end idle_end_{this};
    unsigned workers_ = 0, idle_workers_ = 0;
    uint64_t due_timers_ = 0, timed_waits_ = 0;
    std::vector<vk::v1_scheduler::SchedulerThread*> count_keeping_threads_;
    sc_core::sc_event idle_end_event_;
    sc_core::sc_event never_event_; // what a thread held at the end waits for
    sc_core::sc_process_handle idle_end_checker_;
    bool idle_end_looked_for_ = false;
    // Runnables that accepted a stop request since the last acknowledgement (simulation thread only).
    std::vector<vk::v1_scheduler::SchedulerRunnable*> stop_requested_;
};

class scheduler_mapping_val;

// The wrapper's quantum batches (vk::v1_scheduler::SchedulerQuantumBatch).
class scheduler_mapping_quantum_batch : public vk::v1_scheduler::SchedulerQuantumBatch {
public:
    explicit scheduler_mapping_quantum_batch(scheduler_mapping_val* wrapper) : wrapper_(wrapper) {}
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* actualRevision) override;
    void waitQuantum(uint64_t ticks, vk::v1_scheduler::BatchedQuanta* self) override;

private:
    scheduler_mapping_val* wrapper_;
};

// Gives threads that wake at the same time the order in which they called wait; everything else
// goes to the wrapped scheduler.  The first thread of a wake-up time may run the quanta of the
// threads of its time that wait after a whole quantum (waitQuantum), in that order, while nothing
// else of the simulation can act before their end.
class scheduler_mapping_val : public vk::v1_scheduler::SchedulerInterfaceForComponents {
public:
    explicit scheduler_mapping_val(vk::v1_scheduler::SchedulerInterfaceForComponents* inner);
    ~scheduler_mapping_val() override;
    scheduler_mapping_val(const scheduler_mapping_val&) = delete;
    scheduler_mapping_val& operator=(const scheduler_mapping_val&) = delete;

    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* actualRevision) override;
    vk::v1_scheduler::Timer* createTimer(const char* name, vk::v1_scheduler::TimerCallback* callback) override;
    vk::v1_scheduler::ThreadSignal* createThreadSignal(const char* name) override;
    void wait(uint64_t ticks) override;
    void waitCycles(uint64_t cycles, vk::v1_scheduler::FrequencySource* source) override;
    void wait(vk::v1_scheduler::ThreadSignal* signal) override;
    void setGlobalQuantum(uint64_t ticks) override;
    void setGlobalQuantumCycles(uint64_t cycles, vk::v1_scheduler::FrequencySource* source) override;
    uint64_t getGlobalQuantum() override;
    double getGlobalQuantumSeconds() override;
    void setMinSyncLatency(uint64_t ticks) override;
    void setMinSyncLatencyCycles(uint64_t cycles, vk::v1_scheduler::FrequencySource* source) override;
    uint64_t getMinSyncLatency() override;
    double getMinSyncLatencySeconds() override;
    void sync(uint64_t ticks) override;
    void syncCycles(uint64_t cycles, vk::v1_scheduler::FrequencySource* source) override;
    uint64_t getNextSyncPoint() override;
    double getNextSyncPointSeconds() override;
    void getNextSyncPointBoth(double* minSyncLatencySeconds, double* nextSyncPointSeconds) override;
    void getNextSyncPointVariant(uint64_t* minSyncLatencyTicks, uint64_t* nextSyncPointTicks) override;
    void addCallback(vk::v1_scheduler::SchedulerCallback* callback) override;
    void removeCallback(vk::v1_scheduler::SchedulerCallback* callback) override;
    uint64_t getCurrentTime(vk::v1_scheduler::SchedulerThread* thread = nullptr) override;
    double getCurrentTimeSeconds() override;
    double getTickPeriod() override;
    void setTickPeriod(double seconds) override;
    vk::v1_scheduler::SchedulerThread* getCurrentThread() override;
    vk::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                    vk::v1_scheduler::SchedulerRunnable* runnable) override;
    void stopRequest() override;
    void stopAcknowledge(vk::v1_scheduler::SchedulerRunnable* runnable) override;

    void waitQuantum(uint64_t ticks, vk::v1_scheduler::BatchedQuanta* self);
    // Quanta run for threads in batches, and batches run.
    uint64_t quantaBatched() const { return quantaBatched_; }
    uint64_t batches() const { return batches_; }
    // Whole quanta of each thread in one batch at most.
    static constexpr unsigned kMaxBatchRounds = 64;

private:
    struct Wakeup {
        uint64_t time;
        sc_core::sc_event* event; // owned; null for the first of a wake-up time, which waits for its time
        vk::v1_scheduler::BatchedQuanta* batched; // null: nobody else runs this thread's quanta
        vk::v1_scheduler::BatchedQuanta::Runner runner; // set in a batch
    };
    sc_core::sc_event* takeEvent();
    void waitTicks(uint64_t ticks, vk::v1_scheduler::BatchedQuanta* self);
    bool runBatch(uint64_t time);

    void waitInOrder(uint64_t ticks, vk::v1_scheduler::BatchedQuanta* self);

    vk::v1_scheduler::SchedulerInterfaceForComponents* inner_;
    scheduler_mapping* mapping_; // inner_ when it is one, else null
    ruravi::CAInterfaceRegistry registry_;
    // The waiting threads in the order of their waits; a few at most, so a wait of a quantum
    // neither searches a tree nor allocates.
    std::vector<Wakeup> wakeups_;
    std::vector<sc_core::sc_event*> spareEvents_; // owned
    std::vector<Wakeup> batch_;                   // a batch's threads; kept to allocate once
    scheduler_mapping_quantum_batch quantumBatch_{this};
    vk::v1_scheduler::SchedulerRunAhead* quiet_ = nullptr; // the wrapped scheduler's, once asked
    bool quietAsked_ = false;
    uint64_t quantaBatched_ = 0, batches_ = 0;
};

// Ticks from seconds, cycles and frequencies the way the mapping converts them.
uint64_t cycles_to_ticks(uint64_t cycles, vk::v1_scheduler::FrequencySource* source, double tickPeriod);

} // namespace scx

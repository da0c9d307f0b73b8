#pragma once
// The scheduler as components see it: simulated time in ticks, the global quantum and
// synchronisation latency, timers, threads, thread signals and callbacks run on the simulation
// thread.  The host implements it on its simulation kernel; tests use a fake.  Nothing here knows
// the kernel.
//
// A tick is one unit of the scheduler's time resolution; getTickPeriod() tells its length in
// seconds.  The interface's own conversions (seconds and cycles forms) call the ticks forms, and a
// few ticks forms default to the conversions in turn: an implementation overrides at least one
// operation of each such pair.  (An implementation that overrides one of the two `wait` overloads
// hides the other for calls through its own type; callers go through the interface.)

#include "framework/util/ca_interface.h"

#include <cstdint>

namespace vk {
namespace v1_scheduler {

class SchedulerObject {
public:
    virtual const char* getName() const = 0;
    virtual ~SchedulerObject() = default;
};

class FrequencySource;

class FrequencyObserver : public SchedulerObject {
public:
    virtual void notifyFrequencyChanged(FrequencySource* source) = 0;
    // The observer must drop its pointer to the source.
    virtual void notifyFrequencySourceDestroyed(FrequencySource* source) = 0;
};

class FrequencySource : public SchedulerObject {
public:
    virtual void addObserver(FrequencyObserver* observer) = 0;
    virtual void removeObserver(FrequencyObserver* observer) = 0;
    // Hz; 0 is allowed and makes cycle conversions answer 0 ticks.
    virtual double getFrequency() const = 0;
};

// A non-negative tick count held in a double, truncated; beyond the 64-bit range: the largest count.
inline uint64_t truncateTicks(double ticks) {
    if (!(ticks > 0.0))
        return 0;
    if (ticks >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(ticks);
}

// A cycle count of `source` in ticks of `tickPeriod`: cycles / frequency / period + 0.5, truncated;
// 0 without a source, at a frequency not above 0, or for a period not above 0.
inline uint64_t cyclesToTicks(uint64_t cycles, const FrequencySource* source, double tickPeriod) {
    if (!source)
        return 0;
    double frequency = source->getFrequency();
    if (!(frequency > 0.0) || !(tickPeriod > 0.0))
        return 0;
    return truncateTicks(static_cast<double>(cycles) / frequency / tickPeriod + 0.5);
}

// Seconds in ticks of `tickPeriod`: seconds / period + 0.5, truncated; 0 for a period not above 0
// or a negative result.
inline uint64_t secondsToTicks(double seconds, double tickPeriod) {
    if (!(tickPeriod > 0.0))
        return 0;
    return truncateTicks(seconds / tickPeriod + 0.5);
}

class SchedulerRunnable : public SchedulerObject {
public:
    enum ThreadProperty : uint32_t {
        TP_BREAK_QUANTUM = 0,
        TP_DEFAULT_QUANTUM_SIZE = 1,
        TP_LOCAL_TIME = 7,    // the thread's local time in ticks
        TP_STACK_SIZE = 128,  // bytes of stack the thread asks for
        // The ticks the thread has run ahead of the scheduler's time: its time within the quantum,
        // which the instruction in progress carries (answered while the thread runs).
        TP_TIME_AHEAD = 129,
    };

    // The thread's body.
    virtual void threadProc() = 0;
    virtual void breakQuantum(uint64_t ticks) = 0;
    // True: the runnable takes the request and calls the scheduler's stopAcknowledge itself.
    virtual bool stopRequest() = 0;
    virtual void clearStopRequest() = 0;
    virtual bool setThreadProperty(uint32_t property, uint64_t value) = 0;
    virtual bool getThreadProperty(uint32_t property, uint64_t& value) = 0;
    // The last slot of the runnable's table; no caller in this system.
    virtual void reservedOperation() {}
};

class SchedulerThread : public SchedulerObject {
public:
    virtual void setFrequency(FrequencySource* source) = 0;
    // Begins the thread; a second start does nothing.
    virtual void start() = 0;
    virtual SchedulerRunnable* getRunnable() = 0;
    // Deleting the thread object ends it.
};

class ThreadSignal : public SchedulerObject {
public:
    // Wakes every scheduler thread waiting on the signal.
    virtual void notify() = 0;
};

class TimerCallback : public SchedulerObject {
public:
    // The timer expired (it is no longer set); answers the next interval in ticks, 0 for none.
    virtual uint64_t timerExpired() = 0;
};

class Timer : public SchedulerObject {
public:
    virtual void setFrequency(FrequencySource* source) = 0;
    virtual void cancel() = 0;
    // Replaces a pending expiry by one `ticks` after the current time.
    virtual bool set(uint64_t ticks) = 0;
    virtual bool isSet() = 0;
    // Ticks until the expiry, 0 when not set.
    virtual uint64_t remaining() = 0;
};

class SchedulerCallback : public SchedulerObject {
public:
    // Runs on the simulation thread.
    virtual void schedulerCallback() = 0;
};

class SchedulerInterfaceForComponents : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "vk.SchedulerInterfaceForComponents";
    static constexpr uint32_t kInterfaceRevision = 1;
    static constexpr double kDefaultTickPeriod = 1e-12;

    // A source whose frequency never changes; the default conversions use one whose cycle lasts
    // one tick.
    class GlobalFrequencySource : public FrequencySource {
    public:
        explicit GlobalFrequencySource(double hz) : frequency(hz) {}
        const char* getName() const override { return "vk.GlobalFrequencySource"; }
        void addObserver(FrequencyObserver*) override {}
        void removeObserver(FrequencyObserver*) override {}
        double getFrequency() const override { return frequency; }

        double frequency;
    };

    ~SchedulerInterfaceForComponents() override = default;

    // Null for a null callback.  The caller owns the timer; it starts not set.
    virtual Timer* createTimer(const char* name, TimerCallback* callback) = 0;
    // The caller owns the signal.
    virtual ThreadSignal* createThreadSignal(const char* name) = 0;
    // Suspends the calling scheduler thread.
    virtual void wait(uint64_t ticks) { waitCycles(ticks, globalFrequencySource()); }
    virtual void waitCycles(uint64_t cycles, FrequencySource* source) {
        wait(cyclesToTicks(cycles, source, getTickPeriod()));
    }
    virtual void wait(ThreadSignal* signal) = 0;

    virtual void setGlobalQuantum(uint64_t ticks) { setGlobalQuantumCycles(ticks, globalFrequencySource()); }
    virtual void setGlobalQuantumCycles(uint64_t cycles, FrequencySource* source) {
        setGlobalQuantum(cyclesToTicks(cycles, source, getTickPeriod()));
    }
    virtual uint64_t getGlobalQuantum() { return secondsToTicks(getGlobalQuantumSeconds(), getTickPeriod()); }
    virtual double getGlobalQuantumSeconds() { return static_cast<double>(getGlobalQuantum()) * getTickPeriod(); }

    virtual void setMinSyncLatency(uint64_t ticks) { setMinSyncLatencyCycles(ticks, globalFrequencySource()); }
    virtual void setMinSyncLatencyCycles(uint64_t cycles, FrequencySource* source) {
        setMinSyncLatency(cyclesToTicks(cycles, source, getTickPeriod()));
    }
    virtual uint64_t getMinSyncLatency() { return secondsToTicks(getMinSyncLatencySeconds(), getTickPeriod()); }
    virtual double getMinSyncLatencySeconds() { return static_cast<double>(getMinSyncLatency()) * getTickPeriod(); }

    virtual void sync(uint64_t ticks) { syncCycles(ticks, globalFrequencySource()); }
    virtual void syncCycles(uint64_t cycles, FrequencySource* source) {
        sync(cyclesToTicks(cycles, source, getTickPeriod()));
    }

    // Ticks from now to the point where the caller should next synchronise.
    virtual uint64_t getNextSyncPoint() { return secondsToTicks(getNextSyncPointSeconds(), getTickPeriod()); }
    virtual double getNextSyncPointSeconds() { return static_cast<double>(getNextSyncPoint()) * getTickPeriod(); }
    virtual void getNextSyncPointBoth(double* minSyncLatencySeconds, double* nextSyncPointSeconds) {
        double latency = getMinSyncLatencySeconds();
        double next = getNextSyncPointSeconds();
        if (minSyncLatencySeconds)
            *minSyncLatencySeconds = latency;
        if (nextSyncPointSeconds)
            *nextSyncPointSeconds = next;
    }
    virtual void getNextSyncPointVariant(uint64_t* minSyncLatencyTicks, uint64_t* nextSyncPointTicks) {
        uint64_t latency = getMinSyncLatency();
        uint64_t next = getNextSyncPoint();
        if (minSyncLatencyTicks)
            *minSyncLatencyTicks = latency;
        if (nextSyncPointTicks)
            *nextSyncPointTicks = next;
    }

    // Any thread: the callback runs once per call on the simulation thread, soon.
    virtual void addCallback(SchedulerCallback* callback) = 0;
    // Any thread: drops every queued run of the callback.
    virtual void removeCallback(SchedulerCallback* callback) = 0;

    // The thread argument is accepted for callers that pass one; it does not change the answer.
    virtual uint64_t getCurrentTime(SchedulerThread* thread = nullptr) {
        (void)thread;
        return secondsToTicks(getCurrentTimeSeconds(), getTickPeriod());
    }
    virtual double getCurrentTimeSeconds() { return static_cast<double>(getCurrentTime()) * getTickPeriod(); }
    virtual double getTickPeriod() { return kDefaultTickPeriod; }
    virtual void setTickPeriod(double seconds) = 0;

    // The scheduler thread running now, null when none.
    virtual SchedulerThread* getCurrentThread() { return nullptr; }
    // Null for a null runnable.  The caller owns the thread; it runs after start().
    virtual SchedulerThread* createThread(const char* name, SchedulerRunnable* runnable) = 0;
    // Any thread: asks the simulation to stop at its next convenient point.
    virtual void stopRequest() = 0;
    // Simulation thread: the stop takes effect here; returns when the simulation runs again.
    virtual void stopAcknowledge(SchedulerRunnable* runnable) = 0;

protected:
    // One per process, set up on first use from this scheduler's tick period, so that one cycle
    // lasts one tick.
    FrequencySource* globalFrequencySource() {
        static GlobalFrequencySource source(getTickPeriod() == kDefaultTickPeriod ? 1e12 : 1.0 / getTickPeriod());
        return &source;
    }
};

} // namespace v1_scheduler
} // namespace vk

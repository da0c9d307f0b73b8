#pragma once
// A scheduler for component tests, without a simulation kernel.  Time is a tick counter that the
// test moves; timers expire while it moves, in the order of their expiry times (equal times in the
// order they were set); scheduler callbacks queue until the test pumps them; threads run their
// body when the test says so, and a wait of a thread body moves time forward.

#include "framework/component/scheduler_interface.h"

#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace vltest {

// One cycle of a 100 MHz clock in the default 1 ps ticks.
constexpr uint64_t kTicksPerCycle = 10000;

class FakeScheduler : public vk::v1_scheduler::SchedulerInterfaceForComponents {
public:
    class FakeTimer;
    class FakeThread;
    class FakeThreadSignal;

    explicit FakeScheduler(double tickPeriod = kDefaultTickPeriod);
    ~FakeScheduler() override;
    FakeScheduler(const FakeScheduler&) = delete;
    FakeScheduler& operator=(const FakeScheduler&) = delete;

    // Answers "vk.SchedulerInterfaceForComponents" up to revision 1 and "ruravi.CAInterface".
    ruravi::CAInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* actualRevision) override;
    vk::v1_scheduler::Timer* createTimer(const char* name, vk::v1_scheduler::TimerCallback* callback) override;
    vk::v1_scheduler::ThreadSignal* createThreadSignal(const char* name) override;
    // Moves time forward by ticks, expiring timers on the way.
    void wait(uint64_t ticks) override;
    // Counts the wait and returns at once (nothing else can run to notify the signal); with
    // endBodiesThatWait set, the body of the thread ends there instead (see runThread).
    void wait(vk::v1_scheduler::ThreadSignal* signal) override;
    void setGlobalQuantum(uint64_t ticks) override { quantum_ = ticks; }
    uint64_t getGlobalQuantum() override { return quantum_; }
    void setMinSyncLatency(uint64_t ticks) override { latency_ = ticks; }
    uint64_t getMinSyncLatency() override { return latency_; }
    void sync(uint64_t ticks) override { syncs_.push_back(ticks); }
    // The rest of the current quantum (0 without a quantum).
    uint64_t getNextSyncPoint() override;
    void addCallback(vk::v1_scheduler::SchedulerCallback* callback) override;
    void removeCallback(vk::v1_scheduler::SchedulerCallback* callback) override;
    uint64_t getCurrentTime(vk::v1_scheduler::SchedulerThread* = nullptr) override { return now_; }
    double getTickPeriod() override { return tickPeriod_; }
    void setTickPeriod(double seconds) override { tickPeriod_ = seconds; }
    vk::v1_scheduler::SchedulerThread* getCurrentThread() override;
    vk::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                    vk::v1_scheduler::SchedulerRunnable* runnable) override;
    void stopRequest() override;
    void stopAcknowledge(vk::v1_scheduler::SchedulerRunnable* runnable) override;

    // ---- Test controls ----
    // Moves time to now + ticks (or to `time`), expiring due timers; answers how many expired.
    size_t advance(uint64_t ticks);
    size_t advanceTo(uint64_t time);
    // Runs the queued callbacks, also those queued meanwhile; answers how many ran.  Any thread
    // may queue; the test pumps on its own thread.
    size_t runCallbacks();
    size_t pendingCallbacks();
    // Runs a started thread's body with that thread as the current one.  False when the thread
    // is not started or already ran.
    bool runThread(vk::v1_scheduler::SchedulerThread* thread);
    // A body that waits on a thread signal ends at that wait: for bodies that park for good, which
    // nothing of a test can wake.  endedWaiting tells whether the last body run ended so.
    void endBodiesThatWait(bool end) { endBodiesThatWait_ = end; }
    bool endedWaiting() const { return endedWaiting_; }

    size_t stopRequests();
    const std::vector<vk::v1_scheduler::SchedulerRunnable*>& stopAcknowledgements() const { return acks_; }
    const std::vector<uint64_t>& syncs() const { return syncs_; }
    size_t signalWaits() const { return signalWaits_; }
    size_t liveTimers() const { return timers_.size(); }

private:
    friend class FakeTimer;
    friend class FakeThread;
    friend class FakeThreadSignal;

    FakeTimer* nextDue(uint64_t limit);

    struct EndedWaiting {};
    double tickPeriod_;
    bool endBodiesThatWait_ = false;
    bool endedWaiting_ = false;
    uint64_t now_ = 0;
    uint64_t quantum_ = 0;
    uint64_t latency_ = 0;
    uint64_t setSequence_ = 0;
    std::list<FakeTimer*> timers_;
    std::list<FakeThread*> threads_;
    FakeThread* current_ = nullptr;
    std::mutex callbacksMutex_;
    std::deque<vk::v1_scheduler::SchedulerCallback*> callbacks_;
    size_t stopRequests_ = 0;
    std::vector<vk::v1_scheduler::SchedulerRunnable*> acks_;
    std::vector<uint64_t> syncs_;
    size_t signalWaits_ = 0;
};

class FakeScheduler::FakeTimer : public vk::v1_scheduler::Timer {
public:
    FakeTimer(FakeScheduler* owner, const char* name, vk::v1_scheduler::TimerCallback* callback);
    ~FakeTimer() override;
    const char* getName() const override { return name_.c_str(); }
    void setFrequency(vk::v1_scheduler::FrequencySource*) override {}
    void cancel() override { set_ = false; }
    bool set(uint64_t ticks) override;
    bool isSet() override { return set_; }
    uint64_t remaining() override { return set_ ? expiry_ - owner_->now_ : 0; }

private:
    friend class FakeScheduler;
    FakeScheduler* owner_;
    std::string name_;
    vk::v1_scheduler::TimerCallback* callback_;
    bool set_ = false;
    uint64_t expiry_ = 0;
    uint64_t sequence_ = 0;
};

class FakeScheduler::FakeThread : public vk::v1_scheduler::SchedulerThread {
public:
    FakeThread(FakeScheduler* owner, const char* name, vk::v1_scheduler::SchedulerRunnable* runnable);
    ~FakeThread() override;
    const char* getName() const override { return name_.c_str(); }
    void setFrequency(vk::v1_scheduler::FrequencySource* source) override { source_ = source; }
    void start() override { started_ = true; }
    vk::v1_scheduler::SchedulerRunnable* getRunnable() override { return runnable_; }

    bool started() const { return started_; }
    bool finished() const { return finished_; }
    vk::v1_scheduler::FrequencySource* frequencySource() const { return source_; }

private:
    friend class FakeScheduler;
    FakeScheduler* owner_;
    std::string name_;
    vk::v1_scheduler::SchedulerRunnable* runnable_;
    vk::v1_scheduler::FrequencySource* source_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
};

class FakeScheduler::FakeThreadSignal : public vk::v1_scheduler::ThreadSignal {
public:
    explicit FakeThreadSignal(const char* name) : name_(name ? name : "_anonymous_thread_signal_") {}
    const char* getName() const override { return name_.c_str(); }
    void notify() override { ++notifications; }

    size_t notifications = 0;

private:
    std::string name_;
};

} // namespace vltest

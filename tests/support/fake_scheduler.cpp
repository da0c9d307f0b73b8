#include "tests/support/fake_scheduler.h"

#include <algorithm>
#include <cstring>

namespace vltest {

using namespace vk::v1_scheduler;

FakeScheduler::FakeScheduler(double tickPeriod) : tickPeriod_(tickPeriod) {}

FakeScheduler::~FakeScheduler() {
    // Objects the test did not delete forget their scheduler.
    for (FakeTimer* timer : timers_)
        timer->owner_ = nullptr;
    for (FakeThread* thread : threads_)
        thread->owner_ = nullptr;
}

ruravi::CAInterface* FakeScheduler::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* actualRevision) {
    if (!name)
        return nullptr;
    uint32_t revision = 0;
    if (std::strcmp(name, kInterfaceName) == 0)
        revision = kInterfaceRevision;
    else if (std::strcmp(name, "ruravi.CAInterface") != 0)
        return nullptr;
    if (minRevision > revision)
        return nullptr;
    if (actualRevision)
        *actualRevision = revision;
    return this;
}

Timer* FakeScheduler::createTimer(const char* name, TimerCallback* callback) {
    if (!callback)
        return nullptr;
    return new FakeTimer(this, name, callback);
}

ThreadSignal* FakeScheduler::createThreadSignal(const char* name) { return new FakeThreadSignal(name); }

void FakeScheduler::wait(uint64_t ticks) { advance(ticks); }

void FakeScheduler::wait(ThreadSignal*) {
    ++signalWaits_;
    if (endBodiesThatWait_) throw EndedWaiting{};
}

uint64_t FakeScheduler::getNextSyncPoint() { return quantum_ ? quantum_ - now_ % quantum_ : 0; }

void FakeScheduler::addCallback(SchedulerCallback* callback) {
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    callbacks_.push_back(callback);
}

void FakeScheduler::removeCallback(SchedulerCallback* callback) {
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

size_t FakeScheduler::runCallbacks() {
    size_t ran = 0;
    for (;;) {
        SchedulerCallback* next;
        {
            std::lock_guard<std::mutex> lock(callbacksMutex_);
            if (callbacks_.empty())
                return ran;
            next = callbacks_.front();
            callbacks_.pop_front();
        }
        next->schedulerCallback();
        ++ran;
    }
}

size_t FakeScheduler::pendingCallbacks() {
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    return callbacks_.size();
}

SchedulerThread* FakeScheduler::getCurrentThread() { return current_; }

SchedulerThread* FakeScheduler::createThread(const char* name, SchedulerRunnable* runnable) {
    if (!runnable)
        return nullptr;
    auto* thread = new FakeThread(this, name, runnable);
    threads_.push_back(thread);
    return thread;
}

bool FakeScheduler::runThread(SchedulerThread* thread) {
    auto found = std::find(threads_.begin(), threads_.end(), thread);
    if (found == threads_.end() || !(*found)->started_ || (*found)->finished_)
        return false;
    FakeThread* previous = current_;
    current_ = *found;
    endedWaiting_ = false;
    try {
        current_->runnable_->threadProc();
    } catch (const EndedWaiting&) {
        endedWaiting_ = true;
    } catch (...) {
        current_->finished_ = true;
        current_ = previous;
        throw;
    }
    current_->finished_ = true;
    current_ = previous;
    return true;
}

void FakeScheduler::stopRequest() { ++stopRequests_; }

size_t FakeScheduler::stopRequests() { return stopRequests_; }

void FakeScheduler::stopAcknowledge(SchedulerRunnable* runnable) {
    acks_.push_back(runnable);
    if (runnable)
        runnable->clearStopRequest();
}

FakeScheduler::FakeTimer* FakeScheduler::nextDue(uint64_t limit) {
    FakeTimer* best = nullptr;
    for (FakeTimer* timer : timers_)
        if (timer->set_ && timer->expiry_ <= limit &&
            (!best || timer->expiry_ < best->expiry_ ||
             (timer->expiry_ == best->expiry_ && timer->sequence_ < best->sequence_)))
            best = timer;
    return best;
}

size_t FakeScheduler::advance(uint64_t ticks) { return advanceTo(now_ + ticks); }

size_t FakeScheduler::advanceTo(uint64_t time) {
    size_t expired = 0;
    while (FakeTimer* timer = nextDue(time)) {
        now_ = timer->expiry_;
        timer->set_ = false;
        uint64_t next = timer->callback_->timerExpired();
        ++expired;
        // The callback may have deleted its timer; only a live one is set again.
        if (next && std::find(timers_.begin(), timers_.end(), timer) != timers_.end())
            timer->set(next);
    }
    if (time > now_)
        now_ = time;
    return expired;
}

FakeScheduler::FakeTimer::FakeTimer(FakeScheduler* owner, const char* name, TimerCallback* callback)
    : owner_(owner), name_(name ? name : "_anonymous_timer_"), callback_(callback) {
    owner_->timers_.push_back(this);
}

FakeScheduler::FakeTimer::~FakeTimer() {
    if (owner_)
        owner_->timers_.remove(this);
}

bool FakeScheduler::FakeTimer::set(uint64_t ticks) {
    set_ = true;
    expiry_ = owner_->now_ + ticks;
    sequence_ = ++owner_->setSequence_;
    return true;
}

FakeScheduler::FakeThread::FakeThread(FakeScheduler* owner, const char* name, SchedulerRunnable* runnable)
    : owner_(owner), name_(name ? name : "_anonymous_thread_"), runnable_(runnable) {}

FakeScheduler::FakeThread::~FakeThread() {
    if (owner_)
        owner_->threads_.remove(this);
}

} // namespace vltest

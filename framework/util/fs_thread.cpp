#include "framework/util/fs_thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace fs {
namespace {

pthread_mutex_t* asMutex(void* p) { return static_cast<pthread_mutex_t*>(p); }
pthread_cond_t* asCond(void* p) { return static_cast<pthread_cond_t*>(p); }

[[noreturn]] void throwPosix(const char* format, int error) {
    char text[256];
    std::snprintf(text, sizeof text, format, error);
    throw std::runtime_error(text);
}

timespec deadlineFromNow(uint32_t milliseconds) {
    timeval now{};
    gettimeofday(&now, nullptr);
    return deadlineAfter(now.tv_sec, now.tv_usec, milliseconds);
}

} // namespace

timespec deadlineAfter(long seconds, long microseconds, uint32_t milliseconds) {
    // At most 999,999,000 + 999,000,000: fits 32 unsigned bits.
    uint32_t n = uint32_t(microseconds) * 1000u + (milliseconds % 1000u) * 1000000u;
    timespec deadline{};
    deadline.tv_sec = seconds + milliseconds / 1000u + n / 1000000000u;
    deadline.tv_nsec = n % 1000000000u;
    return deadline;
}

void Mutex::init() {
    handle_ = nullptr;
    pthread_mutexattr_t attr;
    if (int rc = pthread_mutexattr_init(&attr))
        throwPosix("pthread_mutexattr_init() returned %d\n", rc);
    auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (!m) {
        pthread_mutexattr_destroy(&attr);
        throw std::bad_alloc();
    }
    int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc) {
        std::free(m);
        throwPosix("pthread_mutex_init() returned %d\n", rc);
    }
    handle_ = m;
}

void Mutex::destroy() {
    if (!handle_)
        return;
    pthread_mutex_destroy(asMutex(handle_));
    std::free(handle_);
    handle_ = nullptr;
}

int Mutex::lock() { return pthread_mutex_lock(asMutex(handle_)); }
int Mutex::unlock() { return pthread_mutex_unlock(asMutex(handle_)); }
int Mutex::tryLock() { return pthread_mutex_trylock(asMutex(handle_)); }

int ConditionVariable::init() {
    auto* c = static_cast<pthread_cond_t*>(std::malloc(sizeof(pthread_cond_t)));
    if (!c)
        return ENOMEM;
    int rc = pthread_cond_init(c, nullptr);
    if (rc) {
        std::free(c);
        return rc;
    }
    handle_ = c;
    return 0;
}

void ConditionVariable::destroy() {
    if (!handle_)
        return;
    pthread_cond_destroy(asCond(handle_));
    std::free(handle_);
    handle_ = nullptr;
}

int ConditionVariable::wait(Mutex& locked) { return pthread_cond_wait(asCond(handle_), asMutex(locked.native())); }

int ConditionVariable::waitFor(Mutex& locked, uint32_t milliseconds) {
    timespec deadline = deadlineFromNow(milliseconds);
    return pthread_cond_timedwait(asCond(handle_), asMutex(locked.native()), &deadline);
}

int ConditionVariable::signal() { return pthread_cond_signal(asCond(handle_)); }
int ConditionVariable::broadcast() { return pthread_cond_broadcast(asCond(handle_)); }

namespace {

struct EventState {
    // 1 while set.  The futex word.
    std::atomic<int32_t> signalled{0};
    // Waiters about to sleep or sleeping on the word: a set without any makes no system call.
    std::atomic<int32_t> sleepers{0};
    bool manualReset = false;
};
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "the futex word is a plain 32-bit integer");

EventState* asEvent(void* p) { return static_cast<EventState*>(p); }

int* futexWord(std::atomic<int32_t>& word) { return reinterpret_cast<int*>(&word); }

// Takes the set of an auto-reset event; sees the set of a manual-reset one.
bool takeSet(EventState& e) {
    if (e.manualReset)
        return e.signalled.load() != 0;
    int32_t set = 1;
    return e.signalled.compare_exchange_strong(set, 0);
}

timespec monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// What is left until deadline; false when it has passed.
bool timeLeft(const timespec& deadline, timespec& left) {
    const timespec now = monotonicNow();
    long long ns = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                   (deadline.tv_nsec - now.tv_nsec);
    if (ns <= 0)
        return false;
    left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    left.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return true;
}

} // namespace

int Event::init(int32_t manualReset, int32_t initiallySignalled) {
    auto* e = new (std::nothrow) EventState;
    if (!e)
        return ENOMEM;
    e->manualReset = manualReset != 0;
    e->signalled.store(initiallySignalled ? 1 : 0);
    state_ = e;
    return 0;
}

void Event::destroy() {
    delete asEvent(state_);
    state_ = nullptr;
}

int Event::set() {
    EventState& e = *asEvent(state_);
    // Sequentially consistent with the waiter's count and check: either the waiter sees the flag
    // before it sleeps, or this sees the waiter and wakes it.
    e.signalled.store(1);
    if (e.sleepers.load() != 0)
        syscall(SYS_futex, futexWord(e.signalled), FUTEX_WAKE_PRIVATE, e.manualReset ? INT_MAX : 1, nullptr,
                nullptr, 0);
    return 0;
}

int Event::reset() {
    // Waiters wait for the flag, so waking them here would only send them back to sleep.
    asEvent(state_)->signalled.store(0);
    return 0;
}

int Event::waitUntil(const timespec* deadline) {
    EventState& e = *asEvent(state_);
    for (;;) {
        if (takeSet(e))
            return 0;
        timespec left{};
        if (deadline && !timeLeft(*deadline, left))
            return ETIMEDOUT;
        e.sleepers.fetch_add(1);
        // The kernel sleeps only while the word is still 0, so a set after this check is not lost.
        // A wake-up without a set (a signal, the time) goes round the loop.
        if (e.signalled.load() == 0)
            syscall(SYS_futex, futexWord(e.signalled), FUTEX_WAIT_PRIVATE, 0, deadline ? &left : nullptr, nullptr,
                    0);
        e.sleepers.fetch_sub(1);
    }
}

int Event::wait() { return waitUntil(nullptr); }

int Event::waitFor(uint32_t milliseconds) {
    timespec deadline = monotonicNow();
    const long long ns = deadline.tv_nsec + static_cast<long long>(milliseconds % 1000u) * 1000000LL;
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u + ns / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return waitUntil(&deadline);
}

bool Event::isSignalled() { return asEvent(state_)->signalled.load() != 0; }

} // namespace fs

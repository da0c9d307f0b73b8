#include "framework/util/fs_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <sys/time.h>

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

int Event::init(int32_t manualReset, int32_t initiallySignalled) {
    auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    auto* c = static_cast<pthread_cond_t*>(std::malloc(sizeof(pthread_cond_t)));
    if (!m || !c) {
        std::free(m);
        std::free(c);
        return ENOMEM;
    }
    pthread_mutex_init(m, nullptr);
    int rc = pthread_cond_init(c, nullptr);
    mutex_ = m;
    condition_ = c;
    manualReset_ = manualReset;
    signalled_ = initiallySignalled ? 1 : 0;
    return rc;
}

void Event::destroy() {
    if (mutex_) {
        pthread_mutex_destroy(asMutex(mutex_));
        std::free(mutex_);
        mutex_ = nullptr;
    }
    if (condition_) {
        pthread_cond_destroy(asCond(condition_));
        std::free(condition_);
        condition_ = nullptr;
    }
}

int Event::set() {
    if (int rc = pthread_mutex_lock(asMutex(mutex_)))
        return rc;
    signalled_ = 1;
    if (manualReset_)
        pthread_cond_broadcast(asCond(condition_));
    else
        pthread_cond_signal(asCond(condition_));
    return pthread_mutex_unlock(asMutex(mutex_));
}

int Event::reset() {
    // Waiters wait for the flag, so waking them here would only send them back to sleep.
    if (int rc = pthread_mutex_lock(asMutex(mutex_)))
        return rc;
    signalled_ = 0;
    return pthread_mutex_unlock(asMutex(mutex_));
}

int Event::wait() {
    if (int rc = pthread_mutex_lock(asMutex(mutex_)))
        return rc;
    // Loop: a wake-up by the platform is not a set.
    while (!signalled_)
        pthread_cond_wait(asCond(condition_), asMutex(mutex_));
    if (!manualReset_)
        signalled_ = 0;
    return pthread_mutex_unlock(asMutex(mutex_));
}

int Event::waitFor(uint32_t milliseconds) {
    timespec deadline = deadlineFromNow(milliseconds);
    if (int rc = pthread_mutex_lock(asMutex(mutex_)))
        return rc;
    int result = 0;
    while (!signalled_) {
        int rc = pthread_cond_timedwait(asCond(condition_), asMutex(mutex_), &deadline);
        if (rc == ETIMEDOUT) {
            result = signalled_ ? 0 : ETIMEDOUT;
            break;
        }
    }
    if (!manualReset_)
        signalled_ = 0;
    pthread_mutex_unlock(asMutex(mutex_));
    return result;
}

bool Event::isSignalled() {
    pthread_mutex_lock(asMutex(mutex_));
    bool s = signalled_ != 0;
    pthread_mutex_unlock(asMutex(mutex_));
    return s;
}

} // namespace fs

#pragma once
// Thread primitives over POSIX threads.  Plain records holding pointers to heap-allocated
// objects, so a record can be copied into a shared table and reached from several modules of one
// process.  The owner calls destroy(); nothing here frees a record by itself.

#include <cstdint>
#include <ctime>
#include <string>

namespace fs {

// Absolute wall-clock deadline `milliseconds` after the given wall time (seconds, microseconds).
timespec deadlineAfter(long seconds, long microseconds, uint32_t milliseconds);

class Mutex {
public:
    // Allocates and initialises a normal (non-recursive) mutex.  Throws std::runtime_error when
    // POSIX refuses, std::bad_alloc when the block cannot be allocated; the pointer stays null then.
    void init();
    void destroy();
    int lock();
    int unlock();
    int tryLock(); // 0 when taken, EBUSY when held elsewhere

    void* native() const { return handle_; }

private:
    void* handle_ = nullptr; // pthread_mutex_t*
};

class ScopedLock {
public:
    explicit ScopedLock(Mutex* mutex) : mutex_(mutex) { mutex_->lock(); }
    ~ScopedLock() { mutex_->unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    std::string label_; // kept empty; part of the record's layout
    Mutex* mutex_;
};

class ConditionVariable {
public:
    int init();
    void destroy();
    int wait(Mutex& locked);
    // 0 when woken, ETIMEDOUT when the wall-clock deadline `milliseconds` from now passed.
    int waitFor(Mutex& locked, uint32_t milliseconds);
    int signal();
    int broadcast();

private:
    void* handle_ = nullptr; // pthread_cond_t*
};

// A flag that threads wait for.  An auto-reset event hands each set to one returning waiter; a
// manual-reset event stays set until reset.  The flag is a futex word: a set wakes a sleeping
// waiter with one system call and the woken waiter takes no lock, so handing work to a waiting
// thread costs one wake-up.
class Event {
public:
    int init(int32_t manualReset, int32_t initiallySignalled);
    void destroy();
    int set();
    int reset();
    // Returns 0 once the event is set.
    int wait();
    // 0 when the event is (or becomes) set before the deadline (on the monotonic clock),
    // ETIMEDOUT otherwise.
    int waitFor(uint32_t milliseconds);

    bool isSignalled();

private:
    int waitUntil(const timespec* deadline);
    void* state_ = nullptr; // the flag and its sleepers, shared by copies of the record
};

} // namespace fs

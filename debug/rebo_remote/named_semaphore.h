#pragma once
// Counting semaphores of the remote REBO receiver, opened under a name and unlinked at once, so
// each is private to the process that made it; and the 5-unit read-write lock built on one of them.

#include <mutex>
#include <semaphore.h>
#include <string>

// base, the current time in microseconds (low 32 bits, signed decimal), "_" and the process id.
std::string makeUniqueName(const char* base);

class NamedSemaphore {
public:
    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Opens the semaphore (failing when it exists and exclusive is set) and unlinks its name.
    // maximum is accepted and not used.  A semaphore already open is closed first.
    bool create(const char* name, bool exclusive, unsigned initialValue, int maximum);
    // Takes count tokens one after the other: 1 when all were taken, -1 otherwise.  timeoutMs -1
    // waits without limit (a signal does not end the wait); any other value limits the wait for
    // each token, polling every 10 ms.  On failure the tokens taken in this call are given back.
    int acquire(int timeoutMs, int count);
    // Posts count tokens; false at the first failing post (earlier posts stay).
    bool release(int count);
    // Closes the handle, keeps the name; always true.
    bool close();

    const std::string& name() const { return name_; }
    bool exclusive() const { return exclusive_; }
    unsigned initialValue() const { return initialValue_; }
    bool isOpen() const { return handle_ != nullptr; }

private:
    void giveBack(int count);
    // The error line with the name formatted into the text.
    void nameLine(int minLevel, const char* format) const;

    std::string name_;
    bool exclusive_ = false;
    unsigned initialValue_ = 0;
    sem_t* handle_ = nullptr;
};

// A read-write lock of 5 units: a reader takes one, a writer all five.  Writers collect their units
// one at a time, one writer after the other.  A thread that already holds the lock takes no further
// unit for a shared hold, and an exclusive hold of a thread that holds it shared collects only the
// rest; holds of one thread nest.
class NamedRWLock {
public:
    static constexpr int kUnits = 5;

    NamedRWLock() = default;
    NamedRWLock(const NamedRWLock&) = delete;
    NamedRWLock& operator=(const NamedRWLock&) = delete;

    bool create(const char* name, bool exclusive);
    // timeoutMs as in NamedSemaphore::acquire; true unless the semaphore reports a failure.
    bool lock(bool exclusive, int timeoutMs = -1);
    bool unlock(bool exclusive);
    bool close() { return semaphore_.close(); }
    const std::string& name() const { return semaphore_.name(); }

private:
    NamedSemaphore semaphore_;
    std::mutex writers_;
};

// Holds a NamedRWLock for a scope.
class NamedRWLockHold {
public:
    NamedRWLockHold(NamedRWLock& lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {
        held_ = lock_.lock(exclusive_);
    }
    ~NamedRWLockHold() {
        if (held_) lock_.unlock(exclusive_);
    }
    NamedRWLockHold(const NamedRWLockHold&) = delete;
    NamedRWLockHold& operator=(const NamedRWLockHold&) = delete;
    bool held() const { return held_; }

private:
    NamedRWLock& lock_;
    bool exclusive_;
    bool held_ = false;
};

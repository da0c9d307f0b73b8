/*
 * Wraps a POSIX named semaphore and builds a read-write lock on it. The lock's semaphore starts
 * with kUnits units: a reader holds one, a writer all of them. A list kept per thread records what
 * that thread holds of each lock, so nested locking takes only the units still lacking and
 * unlocking returns only those no longer needed. Create must succeed before anything can be
 * acquired; failures are logged and returned.
 */
#include "debug/rebo_remote/named_semaphore.h"

#include "debug/rebo_remote/rebo_comm_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using rebocomm::errorLine;

std::string makeUniqueName(const char* base) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The microseconds are cut to 32 bits, so the number may be negative and repeats after about
    // 71 minutes; the process id keeps processes apart.
    return std::string(base) + std::to_string(int32_t(uint32_t(uint64_t(micros)))) + "_" +
           std::to_string(::getpid());
}

NamedSemaphore::~NamedSemaphore() {
    close();
}

// The format must hold exactly one %s, for the name. The finished text is passed on as an
// argument, so a percent sign in the name is not read as a format.
void NamedSemaphore::nameLine(int minLevel, const char* format) const {
    char text[500];
    std::snprintf(text, sizeof text, format, name_.c_str());
    errorLine(minLevel, "%s", text);
}

bool NamedSemaphore::create(const char* name, bool exclusive, unsigned initialValue, int /*maximum*/) {
    close();
    name_ = name ? name : "";
    exclusive_ = exclusive;
    initialValue_ = initialValue;
    sem_t* handle = ::sem_open(name_.c_str(), exclusive ? O_CREAT | O_EXCL : O_CREAT, 0644, initialValue);
    if (handle == SEM_FAILED) {
        nameLine(1, "Failed to open semaphore: %s");
        return false;
    }
    handle_ = handle;
    // Unlinking removes only the name; the semaphore lives on until its users close it. A later
    // open of the same name therefore gets a different semaphore.
    if (::sem_unlink(name_.c_str()) != 0) errorLine(0, "Failed to unlink semaphore");
    return true;
}

void NamedSemaphore::giveBack(int count) {
    // Posting may change errno, and the caller should still see why its wait failed.
    const int err = errno;
    for (int i = 0; i < count; ++i)
        ::sem_post(handle_);
    errno = err;
}

// All or nothing: units already taken are given back when a later one fails. A timeout of -1 waits
// without limit, 0 tries once.
int NamedSemaphore::acquire(int timeoutMs, int count) {
    if (count <= 0) return 1;
    if (!handle_) {
        errno = EINVAL;
        nameLine(1, "Could not acquire semaphore: %s");
        return -1;
    }
    for (int taken = 0; taken < count; ++taken) {
        if (timeoutMs == -1) {
            // The host's signal handlers interrupt waits; only a real failure ends this one.
            while (::sem_wait(handle_) != 0) {
                if (errno == EINTR) continue;
                nameLine(1, "Could not acquire semaphore: %s");
                giveBack(taken);
                return -1;
            }
            continue;
        }
        // The time counts in steps of 10 ms and starts anew for each unit: with 25 ms a unit is
        // tried at 0, 10, 20 and 30 ms, then given up.
        const long long limit = (long long)timeoutMs * 1000;
        long long waited = 0;
        while (::sem_trywait(handle_) != 0) {
            if (waited >= limit) {
                giveBack(taken);
                return -1;
            }
            ::usleep(10000);
            waited += 10000;
        }
    }
    return 1;
}

bool NamedSemaphore::release(int count) {
    // A count of 0 succeeds without touching the semaphore, which unlock relies on when nested
    // holds remain. Units posted before a failure stay posted.
    for (int i = 0; i < count; ++i) {
        if (!handle_) errno = EINVAL;
        if (!handle_ || ::sem_post(handle_) != 0) {
            nameLine(1, "Could not release semaphore: %s");
            return false;
        }
    }
    return true;
}

bool NamedSemaphore::close() {
    if (handle_) {
        if (::sem_close(handle_) != 0) errorLine(0, "Failed to close semaphore");
        handle_ = nullptr;
    }
    return true;
}

// ---- Read-write lock ------------------------------------------------------------------------------

namespace {

// What one thread holds of one lock.
struct Hold {
    const NamedRWLock* lock;
    int shared;
    int exclusive;
    int units;
};

std::vector<Hold>& holdsOfThisThread() {
    thread_local std::vector<Hold> holds;
    return holds;
}

// The reference holds only until the thread's list next grows or loses an entry.
Hold& holdOf(const NamedRWLock* lock) {
    auto& holds = holdsOfThisThread();
    for (Hold& h : holds)
        if (h.lock == lock) return h;
    holds.push_back(Hold{lock, 0, 0, 0});
    return holds.back();
}

void forgetIfFree(const NamedRWLock* lock) {
    auto& holds = holdsOfThisThread();
    holds.erase(std::remove_if(holds.begin(), holds.end(),
                               [lock](const Hold& h) { return h.lock == lock && h.units == 0; }),
                holds.end());
}

} // namespace

bool NamedRWLock::create(const char* name, bool exclusive) {
    return semaphore_.create(name, exclusive, kUnits, kUnits);
}

bool NamedRWLock::lock(bool exclusive, int timeoutMs) {
    Hold& hold = holdOf(this);
    // A thread holding the write lock needs nothing more in either mode; a reader asking for
    // exclusive needs kUnits - 1, keeping its own unit meanwhile.
    const int need = exclusive ? kUnits - hold.units : (hold.units > 0 ? 0 : 1);
    if (need > 0) {
        bool ok;
        if (exclusive) {
            // One writer collects at a time, so two writers never hold part of the units each.
            std::lock_guard<std::mutex> writer(writers_);
            ok = semaphore_.acquire(timeoutMs, need) == 1;
        } else {
            ok = semaphore_.acquire(timeoutMs, need) == 1;
        }
        if (!ok) {
            forgetIfFree(this);
            return false;
        }
        // acquire may have grown the thread's list: find the entry again.
        holdOf(this).units += need;
    }
    Hold& h = holdOf(this);
    ++(exclusive ? h.exclusive : h.shared);
    return true;
}

// Must run on the thread that locked, in the same mode: any other finds a count of 0 and gets
// false.
bool NamedRWLock::unlock(bool exclusive) {
    Hold& h = holdOf(this);
    int& count = exclusive ? h.exclusive : h.shared;
    if (count == 0) {
        forgetIfFree(this);
        return false;
    }
    --count;
    // Ending the write lock with a read lock still held keeps 1 unit and returns kUnits - 1, so no
    // writer gets in between.
    const int keep = h.exclusive > 0 ? kUnits : h.shared > 0 ? 1 : 0;
    const int surplus = h.units - keep;
    h.units = keep;
    const bool ok = semaphore_.release(surplus);
    // Comes last because erasing the entry ends the use of h.
    forgetIfFree(this);
    return ok;
}

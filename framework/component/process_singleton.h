#pragma once
// Objects that exist once per process, however many copies of the framework the process holds (the
// executable and every simulation library carry their own copy of this code and its statics).
//
// The objects of a process are listed in one object table.  A copy finds that table either through
// the registry library "kor_singleton_registry.so" (its kor_getSingletonRegistry returns the table) or
// through a per-user directory in POSIX shared memory that maps each running process to the address
// of its table.  Failures are fatal: they print a "FATAL ERROR:" line and end the process.  A
// damaged directory or lock left by another process is rebuilt with a "WARNING:" line; a process
// holding the lock is waited for at most a minute.

#include <cstddef>
#include <new>
#include <string>

namespace ProcessSingleton {

class PointerBase {
public:
    // Chooses the mode: the registry library unless VELORA_USE_SINGLETON_REGISTRY reads false (or
    // is not a boolean), or the library cannot be loaded.
    PointerBase();
    // Frees the registry-library record; the library stays loaded.  Holds no object reference.
    virtual ~PointerBase();

    PointerBase(const PointerBase&) = delete;
    PointerBase& operator=(const PointerBase&) = delete;

    // Sets the object address to the process's object of that name (at most 23 bytes), creating
    // it zero-filled and constructed when none exists.  Call once per handle.
    void acquire(const char* name, size_t size);
    // Drops one reference to the held object (found by address; the name is not used); the last
    // one destroys and unmaps it.  The size must equal the size acquired.
    void release(const char* name, size_t size);

    void* address() const { return object_; }

protected:
    // Builds the object in place at the object address (freshly mapped, zero-filled memory).  Runs
    // with the object table locked, so it must not acquire another process singleton.
    virtual void construct() = 0;
    // Runs the object's destructor in place.
    virtual void destroy() = 0;

    void* object_ = nullptr;

private:
    struct RegistryLibrary;

    // With the table locked: take or create the named object.
    void acquireIn(void* table, const char* name, size_t size);
    // With the table locked: drop the reference to the held object.  True when that removed the
    // table's last entry.
    bool releaseIn(void* table, size_t size);

    RegistryLibrary* library_ = nullptr; // null in directory mode
};

template <typename T>
class Pointer : public PointerBase {
public:
    Pointer() = default;
    ~Pointer() override {
        if (object_) {
            release(nullptr, sizeof(T));
            object_ = nullptr;
        }
    }

    T* get() const { return static_cast<T*>(object_); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

protected:
    void construct() override { ::new (object_) T(); }
    void destroy() override { static_cast<T*>(object_)->~T(); }
};

// The name of the per-user shared-memory directory this copy of the code uses; its lock is the
// named semaphore of the same name followed by "_lk".
std::string directoryName();

// Tests only: makes this copy of the code use another directory name (an empty name restores the
// per-user one), so that test processes running side by side do not share a directory.
void setDirectoryNameForTesting(const std::string& name);

// Tests only: how many seconds this copy waits for a running holder of the directory lock before
// it gives up (0 restores the default of a minute).
void setLockWaitLimitForTesting(unsigned seconds);

} // namespace ProcessSingleton

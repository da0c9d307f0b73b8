#pragma once
// Process-wide table of named objects, shared by every module (the executable and each shared
// library carrying its own copy of the framework).  The table's address is published in the
// environment variable VL_SINGLETON_REGISTRY_<pid>; every module attaches to the table found there.
// Names are the compiler's type-information names of the registered objects' types
// (typeid(T).name()), so each module derives the same text from the type.  The registry stores
// pointers only: it never creates or deletes the registered objects.

#include <cstdint>
#include <string>

namespace fs {

class Mutex;

class ProcessSingletonRegistry {
public:
    struct Entry {
        void* object;
        const void* ownerTag; // the module that set the entry
        uint64_t refCount;
    };
    struct Record; // shared by all modules; layout identified by its first two words

    static constexpr uint64_t kRecordSize = 96;
    static constexpr uint64_t kLayoutTag = 0x0000900300000001ull;

    // Attaches this module to the process's record (creating and publishing one if needed).
    // Ends the process with status 1 when the published value is malformed.
    static Record* instance();
    // "VL_SINGLETON_REGISTRY_" + the process id.
    static std::string variableName();

    // The registered object or null; addRef counts one more user of the entry.
    static void* get(const char* name, bool addRef);
    // Inserts or overwrites: object, this module as owner, refCount 1.
    static void set(const char* name, void* object);
    // Drops one reference, removing the entry at zero.  True only when the entry was removed and
    // this module had set it (the caller may then delete the object).  Unknown names: false.
    static bool release(const char* name);

    // The module's exit hook; only the first one run in the process gives up the process's use.
    static void shutdown();
    // Free the record when its last use goes (off by default: the record then stays published).
    static void enableCleanup();
    // Removes the environment variable; the record stays.
    static void unpublish();

    // Observers of the attached record (they attach first).
    static uint64_t useCount();
    static bool isClosing();
    static uint64_t refCount(const char* name); // 0 when not registered
    // Identifies this module in Entry::ownerTag.
    static const void* moduleTag();
};

// The named-singleton pattern for a process-wide mutex: the registered one, or a new one
// (initialised and registered under `name`) when there is none yet.  Counts one reference; the
// caller releases it at exit.
Mutex* getOrCreateNamedMutex(const char* name);

} // namespace fs

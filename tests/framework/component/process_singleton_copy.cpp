// One copy of the framework, loaded by the process object registry tests with dlopen.

#include "framework/component/process_singleton.h"

#include <atomic>
#include <cstdint>

#define COPY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Counted per copy of this library, as each loaded file has its own statics; atomic because copies
// are used from several threads.
std::atomic<int> g_constructions{0};
std::atomic<int> g_destructions{0};

struct CopyData {
    CopyData() {
        ++g_constructions;
        words[0] = 0x5eed;
    }
    ~CopyData() { ++g_destructions; }
    // Same size as the object the test binary shares under this name, since sizes that differ stop
    // the process.
    uint64_t words[8];
};

using Handle = ProcessSingleton::Pointer<CopyData>;

} // namespace

COPY_EXPORT void copySetDirectoryName(const char* name) { ProcessSingleton::setDirectoryNameForTesting(name); }

// The caller owns the returned handle, and its reference lasts until copyRelease.
COPY_EXPORT void* copyAcquire(const char* name) {
    auto* handle = new Handle;
    handle->acquire(name, sizeof(CopyData));
    return handle;
}

COPY_EXPORT void* copyAddress(void* handle) { return static_cast<Handle*>(handle)->address(); }

COPY_EXPORT void copyRelease(void* handle) { delete static_cast<Handle*>(handle); }

COPY_EXPORT size_t copyObjectSize() { return sizeof(CopyData); }
COPY_EXPORT int copyConstructions() { return g_constructions; }
COPY_EXPORT int copyDestructions() { return g_destructions; }

#include "framework/component/page_memory.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif

#ifndef VALGRIND_DISCARD_TRANSLATIONS
// Without Valgrind's header the request cannot be issued; outside Valgrind it does nothing anyway.
#define VALGRIND_DISCARD_TRANSLATIONS(address, size) ((void)(address), (void)(size))
#endif

namespace vk {
namespace {

int protectionFlags(int protection) {
    switch (protection) {
    case 1:
        return PROT_READ;
    case 2:
        return PROT_READ | PROT_WRITE;
    case 3:
        return PROT_EXEC;
    case 4:
        return PROT_READ | PROT_EXEC;
    default:
        return PROT_NONE;
    }
}

} // namespace

void* mapMemory(size_t size, int protection) {
    void* p = mmap(nullptr, size, protectionFlags(protection), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool unmapMemory(void* address, size_t size) { return munmap(address, size) == 0; }

bool protectMemory(void* address, size_t size, int protection) {
    // Code in the range may change meaning; Valgrind must not keep running old translations of it.
    VALGRIND_DISCARD_TRANSLATIONS(address, size);
    return mprotect(address, size, protectionFlags(protection)) == 0;
}

bool adviseMemory(void* address, size_t size, bool normal) {
    return madvise(address, size, normal ? MADV_NORMAL : MADV_HUGEPAGE) == 0;
}

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

uint64_t physicalMemorySize() {
    return static_cast<uint64_t>(pageSize()) * static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES));
}

int lastSystemError() { return errno; }

} // namespace vk

#pragma once
// Page mappings and protection, and a few process facts.  Each function returns what the system
// call gives; the boolean ones are true on success.
//
// Protection index: 1 read, 2 read and write, 3 execute only, 4 read and execute; any other value
// means no access.

#include <cstddef>
#include <cstdint>

namespace vk {

// Anonymous private mapping of `size` bytes; null on failure.
void* mapMemory(size_t size, int protection);
bool unmapMemory(void* address, size_t size);
// Tells Valgrind (when running under it) to discard translations of the range, then mprotect.
bool protectMemory(void* address, size_t size, int protection);
// MADV_NORMAL when `normal`, else MADV_HUGEPAGE.
bool adviseMemory(void* address, size_t size, bool normal);
size_t pageSize();
uint64_t physicalMemorySize();
// The calling thread's errno.
int lastSystemError();

} // namespace vk

// Stand-in for the registry library: hands every caller in the process the same object table.
//
// Table layout (32696 bytes, little-endian): a pthread mutex in the first 40 bytes (all zeros is
// its unlocked state), a retired flag byte, 7 unused bytes, the entry count (64 bits) at 48, then
// 680 entries of 48 bytes from 56: name (24 bytes, NUL-terminated), size, reference count, object
// address.  The callers own everything inside it; a zero-filled table is an empty one.

#include <cstddef>

namespace {

constexpr size_t kTableBytes = 32696;

// Static storage starts zero-filled, so the table needs no initialisation and no constructor
// that could run after a caller's first look-up.
alignas(64) unsigned char g_table[kTableBytes];

} // namespace

extern "C" __attribute__((visibility("default"))) void* kor_getSingletonRegistry() { return g_table; }

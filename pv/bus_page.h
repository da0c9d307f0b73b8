// The 4 KiB page by which memories, monitors and generators of the bus split their work.
#pragma once

#include <cstdint>

namespace pv {

constexpr uint64_t kBusPageSize = 4096;
// The offset bits of an address within its page.
constexpr uint64_t kBusPageOffsetMask = kBusPageSize - 1;

} // namespace pv

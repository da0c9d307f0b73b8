#pragma once
// The small values that travel through a bus cache's control and device ports.

#include <cstdint>

namespace pv {

// Where a request goes: 0 to 3 pass it through to that downstream port; kServeInCache serves it in
// the cache.
struct CacheRoutingDecision {
    static constexpr uint32_t kServeInCache = 0xFFFFFFFFu;
    uint32_t value = kServeInCache;
};

// Timing-annotation settings of a cache: the latency of one line access.
struct PVBusCacheTAConfig {
    uint32_t value = 0;
};

// Why a line is invalidated; carried, not interpreted by the cache.
struct CacheRevocation {
    uint32_t value = 0;
};

} // namespace pv

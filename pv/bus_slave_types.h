#pragma once
// The enumerations that travel through a bus slave's control port.  The records handed over by
// pointer (the configuration record, the region description) belong to the bus slave.

#include <cstdint>

namespace pv {

// The direction a setAccess call changes.
enum accessType : uint32_t {
    ACCESSTYPE_READ = 0,
    ACCESSTYPE_WRITE = 1,
    ACCESSTYPE_READWRITE = 2,
};

// The mode an address has for one direction; 3 to 15 all ignore.
enum accessMode : uint32_t {
    ACCESSMODE_STORAGE = 0,
    ACCESSMODE_DEVICE = 1,
    ACCESSMODE_ABORT = 2,
    ACCESSMODE_IGNORE = 3,
};

struct slave_config_t;
struct PVBusSlaveRegionInfo;

} // namespace pv

#pragma once
// The test device's external ports as data: name, protocol, declared direction and element count, in
// declaration order.  Construction publishes one port object of the protocol's generated class per
// element (element i of an array under "name[i]").

#include <cstddef>
#include <cstdint>

namespace Validation_Pexacore_NMS {

enum class TrickboxPortDirection { Master, Slave, Peer };

struct TrickboxPortRow {
    const char* name;
    const char* protocol; // the generated port class is this name with "_D7" appended
    TrickboxPortDirection direction;
    uint32_t elements;
};

constexpr size_t kTrickboxPortCount = 83;

// The 83 external ports.
const TrickboxPortRow* trickboxPorts(size_t& count);
// The row of a port name, or null.
const TrickboxPortRow* findTrickboxPort(const char* name);

} // namespace Validation_Pexacore_NMS

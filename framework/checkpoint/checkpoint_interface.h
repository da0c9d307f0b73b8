#pragma once
// What a checkpointable component publishes as "CheckpointInterface0": save and restore of its state
// through the given streams.  Users that only ask for it need nothing of the base that implements it.

#include "framework/checkpoint/stream_interface.h"
#include "framework/util/ca_interface.h"

#include <cstdint>

namespace cp {

class CheckpointInterface : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "CheckpointInterface0";
    static constexpr uint32_t kInterfaceRevision = 0;
    // A component without a debug target publishes its checkpoint in the simulation's component
    // registry under this prefix and its instance name; the engine saves and restores it with the
    // targets, in the files of that instance name.
    static constexpr const char* kRegistryPrefix = "checkpoint:";

    virtual bool save(StreamInterface* streams) = 0;
    virtual bool restore(StreamInterface* streams) = 0;
};

} // namespace cp

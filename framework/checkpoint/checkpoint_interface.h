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

    virtual bool save(StreamInterface* streams) = 0;
    virtual bool restore(StreamInterface* streams) = 0;
};

} // namespace cp

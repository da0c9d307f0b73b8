#pragma once
// The protocols of the links between the library's own components.  The platform only joins these
// ports to each other by name, so their shape is ours.

#include "framework/component/port.h"

#include <cstdint>

namespace korctmodel {

// Distributor to one core's CPU interface (the distributor connects, the core implements): an
// interrupt of that core became pending or stopped being pending.
class RedistributorPort : public vk::Port {
public:
    static constexpr const char* kProtocolId = "KOR::korctmodel.GICv3Redistributor";

    RedistributorPort();
    ~RedistributorPort() override;

    vk::SlaveConnector<void(uint32_t, bool)> setPending; // (interrupt id, pending)
};

// A core's trigger lines to and from the cross-trigger matrix (the core connects, the matrix
// implements setTriggerOutputs; the core implements setTriggerInputs).  Bit i is trigger line i.
class CrossTriggerPort : public vk::Port {
public:
    static constexpr const char* kProtocolId = "KOR::korctmodel.CrossTrigger";

    CrossTriggerPort();
    ~CrossTriggerPort() override;

    vk::SlaveConnector<void(uint32_t)> setTriggerOutputs;
    vk::MasterConnector<void(uint32_t)> setTriggerInputs;
};

} // namespace korctmodel

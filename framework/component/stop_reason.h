#pragma once
// Why the simulation stopped, for a plug-in that follows one debug target's mode changes: that
// target is told of a breakpoint only when the breakpoint is its own, every other one of the stop
// alone.

#include "framework/util/ca_interface.h"

namespace vk {

// Published as "vk.StopReasonInterface" (revision 0) by the simulation engine, in the interfaces of
// its "reboSimulation" component.
class StopReasonInterface : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "vk.StopReasonInterface";
    static constexpr uint32_t kInterfaceRevision = 0;
    // From the announcement of a stop until the simulation runs again: whether a breakpoint (of
    // any target) stopped it.
    virtual bool stoppedAtBreakpoint() = 0;
};

} // namespace vk

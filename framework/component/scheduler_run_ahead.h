#pragma once
// Offered by a scheduler (ObtainInterface) that can tell a thread it is alone: for how long nothing
// else of the simulation can act.  A thread may then run its next quanta before it waits, waiting
// once for all of them later: no one can tell the difference, as no one else runs meanwhile.

#include "framework/util/ca_interface.h"

#include <cstdint>

namespace vk {
namespace v1_scheduler {

class SchedulerRunAhead : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "SchedulerRunAhead0";
    static constexpr uint32_t kInterfaceRevision = 0;

    // Asked by the running thread: ticks from now before which no other process, event, timer,
    // request or stop of the simulation can act, and that the thread may therefore spend before it
    // waits.  0 when something can act now or the thread must wait as usual; ~0 when nothing is due
    // at all.
    virtual uint64_t quietTicks() = 0;
};

} // namespace v1_scheduler
} // namespace vk

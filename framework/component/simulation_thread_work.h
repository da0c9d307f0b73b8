#pragma once
// How a debug server that receives its clients' calls on a thread of its own has them made on the
// simulation thread, without waiting there for them.

#include "framework/util/ca_interface.h"

#include <cstdint>
#include <functional>

namespace vk {

// Published as "vk.SimulationThreadWork" (revision 0) by the simulation engine, in the interfaces
// of its "reboSimulation" component.
class SimulationThreadWork : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "vk.SimulationThreadWork";
    static constexpr uint32_t kInterfaceRevision = 0;
    // Called exactly once: with true on the simulation thread (while the simulation is stopped or
    // between its quanta), with false where the work will not run (the queue full, the simulation
    // going away).
    using Work = std::function<void(bool run)>;
    // Queues the work behind the source's earlier work; sources take turns, the one that has used
    // the least of the simulation thread's time first (work posted on the simulation thread too).
    // Where debug calls are not handed over, the work runs before post returns.  Any thread.
    virtual void post(uint64_t source, Work work) = 0;
    // Whether the simulation runs now, so that work takes its time from the simulation's.  Any
    // thread.
    virtual bool simulationRunning() { return true; }
};

} // namespace vk

#pragma once
// The scheduler's part of the engine's checkpoint: the global quantum and the minimum
// synchronisation latency, in ticks, under "scx::Scheduler" in the engine's "root" stream.  The
// current simulated time is written for information; restoring does not move time.

#include "framework/checkpoint/serialization.h"
#include "framework/component/scheduler_interface.h"
#include "model/base/base_checkpoint.h"

#include <string>
#include <utility>
#include <vector>

namespace scx {

// The name the engine's checkpoint writes as "component".
constexpr const char* kSimulationEngineCheckpointName = "scx::SimulationEngine";

// Saves the scheduler's settings into the serializer, or (saving false) reads them back and sets
// them: the quantum is set as soon as it is read, before the latency.  Failures are the
// serializer's exceptions.
void serializeSchedulerState(cp::SerializationInterface& serializer,
                             vk::v1_scheduler::SchedulerInterfaceForComponents& scheduler, bool saving);

// The engine's own checkpoint object ("SIMULATIONENGINE" streams): the scheduler's settings in the
// stream "root".  It holds the scheduler the engine uses for all components, not the engine, so it
// needs nothing of the engine but that.
class SCXSimulationEngineCP : public cp::BaseCheckpoint {
public:
    // owner: the engine's simulation-level debug interface (not owned); scheduler: not owned.
    SCXSimulationEngineCP(ruravi::CAInterface* owner, vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler);

    // The file prefixes of every checkpoint of the save the engine's checkpoint goes with, which a
    // save writes under "targets" (none: nothing is written) and a restore compares with its
    // platform's.  Set before each save.
    void setTargets(std::vector<std::string> targets) { targets_ = std::move(targets); }
    static constexpr const char* kTargetsMember = "targets";
    // The format version of the checkpoints this build saves, which the engine's checkpoint
    // carries for the whole checkpoint: the digest of every checkpoint's members
    // (scx/host/checkpoint_members.txt).
    static const char* format();

protected:
    void serializeState() override;
    std::string getComponentName() override;
    std::string getFormat() override { return format(); }

private:
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    std::vector<std::string> targets_;
};

} // namespace scx

#include "scx/host/scheduler_checkpoint.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace scx {

namespace {
constexpr const char* kArray = "scx::Scheduler";
} // namespace

void serializeSchedulerState(cp::SerializationInterface& serializer,
                             vk::v1_scheduler::SchedulerInterfaceForComponents& scheduler, bool saving) {
    uint64_t count = 1;
    serializer.start_array(kArray, &count);
    serializer.start_object(nullptr);
    if (saving) {
        uint64_t quantum = scheduler.getGlobalQuantum();
        uint64_t latency = scheduler.getMinSyncLatency();
        uint64_t now = scheduler.getCurrentTime();
        serializer.field("global_quantum", quantum);
        serializer.field("min_sync_latency", latency);
        serializer.field("current_simulated_time", now);
    } else {
        uint64_t quantum = 0;
        serializer.field("global_quantum", quantum);
        // A quantum of no time would make every core stop after each instruction; only a simulation
        // that runs so already takes it.
        if (quantum == 0 && scheduler.getGlobalQuantum() != 0)
            throw std::runtime_error("global_quantum is 0 while the simulation runs with a quantum of " +
                                     std::to_string(scheduler.getGlobalQuantum()) + " ticks");
        scheduler.setGlobalQuantum(quantum);
        uint64_t latency = 0;
        serializer.field("min_sync_latency", latency);
        scheduler.setMinSyncLatency(latency);
        // The kernel's time is not set back, but a saved time with no room for one more quantum
        // before the end of the tick count is no time a run could have reached.
        uint64_t now = 0;
        serializer.field("current_simulated_time", now);
        if (quantum > UINT64_MAX - now)
            throw std::runtime_error("current_simulated_time " + std::to_string(now) +
                                     " leaves no room for a quantum of " + std::to_string(quantum) + " ticks");
    }
    serializer.end_object(nullptr);
    serializer.end_array(kArray);
}

SCXSimulationEngineCP::SCXSimulationEngineCP(ruravi::CAInterface* owner,
                                             vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler)
    : cp::BaseCheckpoint(owner), scheduler_(scheduler) {}

void SCXSimulationEngineCP::serializeState() {
    cp::SerializationInterface* root = openStream("root");
    serializeSchedulerState(*root, *scheduler_, getMode() == Saving);
    // Read by the engine before a restore, not here: a checkpoint of an older build has none.
    if (getMode() != Saving || targets_.empty()) return;
    root->start_array(kTargetsMember, nullptr);
    for (std::string target : targets_)
        root->field(nullptr, target);
    root->end_array(kTargetsMember);
}

std::string SCXSimulationEngineCP::getComponentName() { return kSimulationEngineCheckpointName; }

const char* SCXSimulationEngineCP::format() { return VL_CHECKPOINT_FORMAT; }

} // namespace scx

#include "scx/host/scheduler_checkpoint.h"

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
        scheduler.setGlobalQuantum(quantum);
        uint64_t latency = 0;
        serializer.field("min_sync_latency", latency);
        scheduler.setMinSyncLatency(latency);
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
}

std::string SCXSimulationEngineCP::getComponentName() { return kSimulationEngineCheckpointName; }

} // namespace scx

#include "tests/support/fake_simulation_context.h"

#include "framework/component/scheduler_interface.h"

namespace vltest {

FakeSimulationContext::FakeSimulationContext(vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler)
    : global_("scx::SimulationContext::m_interfaceRegistry", true), components_(&global_),
      schedulerRegistry_("scheduler", true) {
    global_.RegisterInterface("vk.ComponentRegistry", 0, &components_);
    if (scheduler) setScheduler(scheduler);
}

FakeSimulationContext::~FakeSimulationContext() = default;

void FakeSimulationContext::setScheduler(vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    if (!scheduler) {
        components_.unregisterComponent("scheduler");
        schedulerRegistry_.UnregisterInterface(
            vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName);
        return;
    }
    schedulerRegistry_.UnregisterInterface(vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName);
    schedulerRegistry_.RegisterInterface(
        vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName,
        vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceRevision, scheduler);
    components_.registerComponent("scheduler", &schedulerRegistry_);
}

} // namespace vltest

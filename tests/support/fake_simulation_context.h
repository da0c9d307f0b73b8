#pragma once
// A simulation context for component tests, laid out as the host's: a global interface registry
// holding the simulation's component registry as "vk.ComponentRegistry", and in that a "scheduler"
// interface registry answering "vk.SchedulerInterfaceForComponents" (revision 1).

#include "framework/component/component_registry.h"
#include "framework/component/simulation_context.h"
#include "framework/util/ca_interface.h"

namespace vk {
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}
} // namespace vk

namespace vltest {

class FakeSimulationContext : public vk::SimulationContext {
public:
    // With a scheduler, "scheduler" is registered at once (see setScheduler).
    explicit FakeSimulationContext(vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr);
    ~FakeSimulationContext() override;
    FakeSimulationContext(const FakeSimulationContext&) = delete;
    FakeSimulationContext& operator=(const FakeSimulationContext&) = delete;

    ruravi::CAInterface* getGlobalInterface() override { return &global_; }
    vk::ComponentBase* getSimulationEngine() override { return engine_; }

    void setSimulationEngine(vk::ComponentBase* engine) { engine_ = engine; }
    // Registers (or replaces) the "scheduler" component answering with `scheduler`; null removes it.
    void setScheduler(vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler);

    ruravi::CAInterfaceRegistry& globalRegistry() { return global_; }
    vk::SimpleComponentRegistry& components() { return components_; }

private:
    ruravi::CAInterfaceRegistry global_;
    vk::SimpleComponentRegistry components_;
    ruravi::CAInterfaceRegistry schedulerRegistry_;
    vk::ComponentBase* engine_ = nullptr;
};

} // namespace vltest

#include "model/base/scheduler_access.h"

#include "framework/component/component_registry.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"

#include <cstdio>

namespace vk {

namespace {

v1_scheduler::SchedulerInterfaceForComponents* lookupFailed(const char* format, const char* caller,
                                                            const std::string& instance) {
    std::printf(format, caller ? caller : "", instance.c_str());
    std::fflush(stdout);
    return nullptr;
}

} // namespace

v1_scheduler::SchedulerInterfaceForComponents*
obtainSchedulerInterface(SimulationContext* context, const char* caller, const std::string& instance) {
    if (!context)
        return lookupFailed("Fatal internal error: %s(instance=%s): simulation context may not be NULL!\n",
                            caller, instance);
    ruravi::CAInterface* global = context->getGlobalInterface();
    if (!global)
        return lookupFailed(
            "Fatal internal error: %s(instance=%s): global interface registry not available!\n", caller,
            instance);
    auto* components =
        static_cast<ComponentRegistry*>(global->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
    if (!components)
        return lookupFailed(
            "Fatal internal error: %s(instance=%s): global component registry not available!\n", caller,
            instance);
    ruravi::CAInterface* schedulerComponent = components->getComponent("scheduler");
    if (!schedulerComponent)
        return lookupFailed(
            "Fatal internal error: %s(instance=%s): global 'scheduler' component not available!\n", caller,
            instance);
    ruravi::CAInterface* scheduler = schedulerComponent->ObtainInterface(
        v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName,
        v1_scheduler::SchedulerInterfaceForComponents::kInterfaceRevision, nullptr);
    if (!scheduler)
        return lookupFailed(
            "Fatal internal error: %s(instance=%s): SchedulerInterfaceForComponents not available!\n", caller,
            instance);
    return static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(scheduler);
}

ComponentWithSchedulerAccess::ComponentWithSchedulerAccess(const std::string& name,
                                                           SimulationContext* context)
    : Component(name, context),
      scheduler(obtainSchedulerInterface(
          context, "ComponentWithSchedulerAccess::ComponentWithSchedulerAccess", getName())) {}

ComponentWithSchedulerAccess::~ComponentWithSchedulerAccess() = default;

} // namespace vk

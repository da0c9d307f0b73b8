#pragma once
// How library components reach simulated time: the scheduler interface, found once through the
// simulation's global interface registry, and the factory of components that need nothing else.

#include "framework/component/component_factory.h"
#include "model/base/component.h"

#include <string>

namespace vk {

namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}

// The "scheduler" component's "vk.SchedulerInterfaceForComponents" (revision 1) found through the
// context's global registry and its "vk.ComponentRegistry".  On failure one line naming the caller
// and the instance goes to standard output and the answer is null.
v1_scheduler::SchedulerInterfaceForComponents*
obtainSchedulerInterface(SimulationContext* context, const char* caller, const std::string& instance);

class ComponentWithSchedulerAccess : public Component {
public:
    ComponentWithSchedulerAccess(const std::string& name, SimulationContext* context);
    ~ComponentWithSchedulerAccess() override;

protected:
    v1_scheduler::SchedulerInterfaceForComponents* scheduler; // null when the look-up failed
};

// Factory of a parameterless component T constructed as T(instance name, context).
template <class T> class SchedulerComponentFactory0 : public BasicComponentFactory {
public:
    void release() override { delete this; }
    // The parameters are not used.  T comes from the multi-threading-domain allocator, which also
    // takes the memory back when T's constructor throws.
    ComponentBase* instantiate(const std::string& instanceName, SimulationContext* context,
                               const Params&) override {
        return new T(instanceName, context);
    }
};

} // namespace vk

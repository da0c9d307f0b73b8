#pragma once
// What every component constructor receives from whoever builds the component tree.

namespace ruravi {
class CAInterface;
}

namespace vk {

class ComponentBase;

class SimulationContext {
public:
    virtual ~SimulationContext();
    // The simulation engine component, or null when there is none.
    virtual ComponentBase* getSimulationEngine();
    // The simulation's global interface registry, or null when there is none.
    virtual ruravi::CAInterface* getGlobalInterface();
};

} // namespace vk

/*
 * Connects the incoming ports of two debug components to their state. Each constructor looks up a
 * port family by name, picks ports by index and binds a member function to them, so a later call
 * on the port writes straight into the object. The two make functions build the components for a
 * given model type.
 */
#include "standins/coremodel/debug_components.h"

#include "protocols/generated_ports.h"
#include "standins/coremodel/link_ports.h"

namespace korctmodel {

namespace G = Validation_Pexacore_NMS;

CrossTrigger::CrossTrigger(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                           const vk::Params& values)
    : ModelComponent(type, name, context, values) {
    const size_t cti = portBank().family("cti");
    // Each port is bound to its own element of triggers_, which is how a report finds its core
    // without carrying a number. The bindings hold the elements' addresses, which stay fixed
    // because the array is a member of the component.
    for (unsigned core = 0; core < kCores; ++core)
        portBank().port<CrossTriggerPort>(cti, core).setTriggerOutputs.addBehaviour(
            vk::BehaviourBinding(&triggers_[core], &Core::setTriggerOutputs));
}

CrossTrigger::~CrossTrigger() = default;

DebugAccessPort::DebugAccessPort(const ModelType& type, const std::string& name,
                                 vk::SimulationContext* context, const vk::Params& values)
    : ModelComponent(type, name, context, values) {
    portBank()
        .port<G::ClockSignal_D7>(portBank().family("clock"), 0)
        .setClock.addBehaviour(vk::BehaviourBinding(this, &DebugAccessPort::setClock));
    const size_t buses = portBank().family("ap_pvbus_m");
    // The buses share one handler, so busMapChanges_ counts the notices of all of them together.
    for (unsigned i = 0; i < portBank().size(buses); ++i)
        portBank().port<G::PVBus_D7>(buses, i).busMapChanged.addBehaviour(
            vk::BehaviourBinding(this, &DebugAccessPort::busMapChanged));
}

DebugAccessPort::~DebugAccessPort() = default;

vk::ComponentBase* makeCrossTrigger(const ModelType& type, const std::string& instanceName,
                                    vk::SimulationContext* context, const vk::Params& values) {
    // Allocated with new and handed over as a raw pointer: nothing here deletes it.
    return new CrossTrigger(type, instanceName, context, values);
}

vk::ComponentBase* makeDebugAccessPort(const ModelType& type, const std::string& instanceName,
                                       vk::SimulationContext* context, const vk::Params& values) {
    return new DebugAccessPort(type, instanceName, context, values);
}

} // namespace korctmodel

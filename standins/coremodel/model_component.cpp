#include "standins/coremodel/model_component.h"

#include "framework/connect/behaviour.h"

namespace korctmodel {

namespace {

constexpr const char* kVersion = "11.19.14";

} // namespace

ModelComponent::ModelComponent(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                               const vk::Params& values)
    : vk::Component(name, context), type_(type), values_(values) {
    // Properties are this component's own: children answer on their own ports.
    controlPort.getProperty.setLocal(true);
    controlPort.getProperty.addBehaviour(vk::BehaviourBinding(this, &ModelComponent::getProperty));
}

ModelComponent::~ModelComponent() = default;

std::string ModelComponent::getProperty(const std::string& name) {
    const GroupSpec& own = type_.groups[0];
    if (name == "component_name")
        return type_.componentName;
    if (name == "component_type")
        return own.kind;
    if (name == "description")
        return own.description;
    if (name == "version")
        return kVersion;
    return std::string();
}

vk::ComponentBase* makeModelComponent(const ModelType& type, const std::string& instanceName,
                                      vk::SimulationContext* context, const vk::Params& values) {
    return new ModelComponent(type, instanceName, context, values);
}

} // namespace korctmodel

#include "standins/coremodel/model_component.h"

#include "framework/connect/behaviour.h"

#include <cstdlib>
#include <stdexcept>

namespace korctmodel {

namespace {

constexpr const char* kVersion = "11.19.14";

} // namespace

ModelComponent::ModelComponent(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                               const vk::Params& values)
    : vk::Component(name, context), type_(type), values_(values),
      ports_(*this, type.ports, type.portCount, this) {
    // Properties are this component's own: children answer on their own ports.
    controlPort.getProperty.setLocal(true);
    controlPort.getProperty.addBehaviour(vk::BehaviourBinding(this, &ModelComponent::getProperty));
}

ModelComponent::~ModelComponent() = default;

std::string ModelComponent::getProperty(const std::string& name) {
    const GroupSpec& own = type_.groups[0];
    if (name == "component_name") return type_.componentName;
    if (name == "component_type") return own.kind;
    if (name == "description") return own.description;
    if (name == "version") return kVersion;
    return std::string();
}

const std::string& ModelComponent::textParameter(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end())
        throw std::logic_error(std::string(type_.requestName) + " has no parameter '" + key + "'");
    return it->second;
}

// Resolved values are "1"/"0" and decimal numbers.
bool ModelComponent::boolParameter(const std::string& key) const {
    return textParameter(key) == "1";
}

int64_t ModelComponent::intParameter(const std::string& key) const {
    return static_cast<int64_t>(std::strtoull(textParameter(key).c_str(), nullptr, 10));
}

vk::ComponentBase* makeModelComponent(const ModelType& type, const std::string& instanceName,
                                      vk::SimulationContext* context, const vk::Params& values) {
    return new ModelComponent(type, instanceName, context, values);
}

} // namespace korctmodel

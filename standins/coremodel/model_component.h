#pragma once
// A core-model component as a library component of the framework: it carries the built-in
// control port "$control", answers property queries on it, keeps its resolved parameters and
// publishes the ports of its type's port table.

#include "framework/component/params.h"
#include "model/base/component.h"
#include "standins/coremodel/model_table.h"
#include "standins/coremodel/port_bank.h"

#include <string>

namespace korctmodel {

class ModelComponent : public vk::Component, public InputListener {
public:
    // `values`: every published parameter of the type (ModelDescription::resolve).
    ModelComponent(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                   const vk::Params& values);
    ~ModelComponent() override;

    const ModelType& modelType() const { return type_; }
    const vk::Params& parameterValues() const { return values_; }
    PortBank& portBank() { return ports_; }

    // "component_name", "component_type", "description" and "version"; empty for other names.
    std::string getProperty(const std::string& name);

protected:
    // Resolved parameter values, read as their published type.
    bool boolParameter(const std::string& key) const;
    int64_t intParameter(const std::string& key) const;
    const std::string& textParameter(const std::string& key) const;

private:
    const ModelType& type_;
    vk::Params values_;
    PortBank ports_;
};

// The ComponentMaker of the types that need nothing beyond their ports' inputs.
vk::ComponentBase* makeModelComponent(const ModelType& type, const std::string& instanceName,
                                      vk::SimulationContext* context, const vk::Params& values);

} // namespace korctmodel

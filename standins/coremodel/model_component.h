#pragma once
// A core-model component as a library component of the framework: it carries the built-in
// control port "$control", answers property queries on it and keeps its resolved parameters.

#include "framework/base/component.h"
#include "framework/component/params.h"
#include "standins/coremodel/model_table.h"

#include <string>

namespace korctmodel {

class ModelComponent : public vk::Component {
public:
    // `values`: every published parameter of the type (ModelDescription::resolve).
    ModelComponent(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                   const vk::Params& values);
    ~ModelComponent() override;

    const ModelType& modelType() const { return type_; }
    const vk::Params& parameterValues() const { return values_; }

    // "component_name", "component_type", "description" and "version"; empty for other names.
    std::string getProperty(const std::string& name);

private:
    const ModelType& type_;
    vk::Params values_;
};

// The ComponentMaker of the types that have no class of their own yet.
vk::ComponentBase* makeModelComponent(const ModelType& type, const std::string& instanceName,
                                      vk::SimulationContext* context, const vk::Params& values);

} // namespace korctmodel

#include "standins/coremodel/model_factory.h"

#include "framework/component/params.h"
#include "standins/coremodel/model_description.h"

#include <exception>

namespace korctmodel {

namespace {

// The instance path of a component named "parent path:name".
std::string instancePath(const std::string& instanceName) {
    std::string path = instanceName;
    const size_t colon = path.rfind(':');
    if (colon != std::string::npos)
        path[colon] = '.';
    return path;
}

} // namespace

ModelFactory::ModelFactory(const ModelType& type) : type_(type), description_(ModelDescription::of(type)) {}

ModelFactory::~ModelFactory() = default;

uint32_t ModelFactory::getNumParameterGroups() { return description_.groupCount(); }

vk::ParameterGroup* ModelFactory::getParameterGroup(uint32_t index) { return description_.group(index); }

int32_t ModelFactory::instantiate(vk::ComponentBase** component, const std::string& instanceName,
                                  vk::SimulationContext* context, const vk::Params& params, std::string* error) {
    if (!component || !error)
        return kBadArguments;
    *component = nullptr;
    try {
        const vk::Params values = description_.resolve(instancePath(instanceName), params);
        *component = type_.make(type_, instanceName, context, values);
        return 0;
    } catch (const std::exception& e) {
        *error = e.what();
    } catch (...) {
        *error = instancePath(instanceName) + ": " + type_.requestName + " could not be built\n";
    }
    return kFailed;
}

} // namespace korctmodel

#pragma once
// The component types of the core-model library, described as data: their names, their kind and
// their parameter groups.  Everything the library publishes about a type comes from this table.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vk {
class ComponentBase;
class Params;
class SimulationContext;
} // namespace vk

namespace korctmodel {

struct ModelType;

// One parameter; dataType is a REBO_PARAM_* code.  Integer ranges are checked only when the
// maximum is not below the minimum (signed), so 0..-1 leaves a 64-bit address unchecked.
struct ParameterSpec {
    const char* name;
    uint32_t dataType;
    int64_t minValue;
    int64_t maxValue;
    int64_t defaultValue;     // booleans and integers
    const char* defaultText;  // texts
    bool runTime;
    const char* description;
};

// Parameters published under one relative path ("" is the component itself).  A group with
// copies > 0 is published that many times, under the path followed by 0, 1, ... ("cpu0", "cpu1",
// one per core).
struct GroupSpec {
    const char* path;
    uint32_t copies;
    const char* kind; // "Cluster", "Core" or "Peripheral"
    const char* targetName;
    const char* description;
    const ParameterSpec* parameters;
    size_t parameterCount;
};

// Builds the component once the parameter values are resolved (every declared parameter present,
// keyed by its group path and name).  Throws on failure.
using ComponentMaker = vk::ComponentBase* (*)(const ModelType& type, const std::string& instanceName,
                                               vk::SimulationContext* context, const vk::Params& values);

struct ModelType {
    const char* requestName;   // the name makeCpuFactory is asked for
    const char* componentName; // the component's own type name
    const GroupSpec* groups;   // the first is the component's own group
    size_t groupCount;
    ComponentMaker make;
};

// The type asked for by that name, or null.
const ModelType* findModelType(const char* requestName);

} // namespace korctmodel

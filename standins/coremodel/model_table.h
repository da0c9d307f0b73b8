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
    int64_t defaultValue;    // booleans and integers
    const char* defaultText; // texts
    bool runTime;
    const char* description;
    // Integers: the values this model carries out.  A value of the published range outside them is
    // taken, with a warning that gives `unmodelled` as the reason; null when every value is modelled.
    int64_t modelledMin = 0;
    int64_t modelledMax = -1;
    const char* unmodelled = nullptr;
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

// The protocol a port speaks: the platform's generated protocols, the framework's counter port,
// and the links between the library's own components (link_ports.h).
enum class Protocol : uint8_t {
    Signal,
    Value,
    ClockSignal,
    PVBus,
    InstructionCount,
    GICv3TrickboxStimulus,
    CounterInterface,
    GICv3Redistributor,
    CrossTrigger,
};

// Which end of the platform's connections the port is: From for outputs, bus masters and the other
// upstream ends; To for inputs, bus slaves and the downstream ends.
enum class End : uint8_t { From, To };

// One row of a type's port table.  A row with copies > 0 stands for that many ports, named after
// the row with 0, 1, ... appended ("ppi_in_0" to "ppi_in_7").  A port with count > 0 is an array
// published as name[0] to name[count - 1]; count 0 is a single port.  `role` is the component's
// own tag for the row (the cluster's per-core inputs use it to tell the core which input changed).
struct PortSpec {
    const char* name;
    uint8_t copies;
    uint16_t count;
    Protocol protocol;
    End end;
    uint8_t role;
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
    const PortSpec* ports; // besides "$control"
    size_t portCount;
    ComponentMaker make;
};

// The type asked for by that name, or null.
const ModelType* findModelType(const char* requestName);

} // namespace korctmodel

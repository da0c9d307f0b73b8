#pragma once
// What the core-model library hands out: its two entry points and the factory object that
// makeCpuFactory returns.  The library is built separately, so the order of the virtual
// operations and the argument types are part of its binary interface.

#include <cstdint>
#include <string>

namespace vk {
class ComponentBase;
class Params;
class SimulationContext;
struct ParameterGroup;
} // namespace vk

// The library's factory for one component type.  Status results are 0 on success; on failure
// the library fills in the error text.
class CTModelFactory {
public:
    // The complete-object destructor is never called from outside the library; a factory is
    // destroyed through the deleting destructor (delete).
    virtual ~CTModelFactory() {}
    virtual uint32_t getNumParameterGroups() = 0;
    // A group record that stays valid at least as long as the factory; null when out of range.
    virtual vk::ParameterGroup* getParameterGroup(uint32_t index) = 0;
    virtual int32_t instantiate(vk::ComponentBase** component, const std::string& instanceName,
                                vk::SimulationContext* context, const vk::Params& params,
                                std::string* error) = 0;
};

// Fills the three numbers of the library's model version.
using GetCTModelVersionFunction = void (*)(uint32_t* major, uint32_t* minor, uint32_t* patch);
// Makes the factory of a type name; 0 and *factory set on success, else the error text.
using MakeCpuFactoryFunction = int32_t (*)(const char* typeName, CTModelFactory** factory, std::string* error);

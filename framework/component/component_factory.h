#pragma once
// Component factories: describe a component type by its parameter groups and instantiate it.

#include "framework/component/parameter_info.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vk {

class ComponentBase;
class Params;
class SimulationContext;

class ComponentFactory {
public:
    virtual ~ComponentFactory();
    // Ends the caller's use: reference-counted factories count down, the others delete themselves.
    virtual void release() = 0;
    virtual uint32_t getNumParameterGroups() = 0;
    // Null when the index is not below the number of groups.
    virtual ParameterGroup* getParameterGroup(uint32_t index) = 0;
    // The group whose relative path is exactly `path` ("" is the component itself), or null.
    virtual ParameterGroup* getParameterGroup(const std::string& path) = 0;
    // A new component (allocated through MTDomainBase) built with the name, context and parameters.
    virtual ComponentBase* instantiate(const std::string& instanceName, SimulationContext* context,
                                       const Params& params) = 0;
};

// A factory that keeps its type's parameter groups: the component's own and one per sub-component
// that publishes parameters.  It owns the group entries and their paths, not what they point at.
class BasicComponentFactory : public ComponentFactory {
public:
    BasicComponentFactory();
    ~BasicComponentFactory() override;

    uint32_t getNumParameterGroups() override;
    ParameterGroup* getParameterGroup(uint32_t index) override;
    ParameterGroup* getParameterGroup(const std::string& path) override;

    // Appends a copy of the group under `path` (the group's own path is not used).
    void addParameterGroup(const ParameterGroup& group, const std::string& path);
    // Appends the child's groups under its instance name: "child.path" for its sub-components and,
    // with includeOwn, the bare child name for the child itself.
    void addChildParameterGroups(ComponentFactory* child, const std::string& childName, bool includeOwn);

private:
    std::vector<ParameterGroup*> groups_; // owned; their addresses stay fixed as the list grows
};

} // namespace vk

#pragma once
// The engine's view of the plug-in host: the manager that resolves, loads and instantiates the
// plug-ins named in VL_PLUGINS and VL_TRACE_PLUGINS, the plug-in instances it hands out, and the set
// of instances the engine registers with the simulation in stages.  The host installs its manager
// factory; without one the simulation runs without plug-ins.

#include "framework/component/parameter_info.h"
#include "framework/component/rebo_types.h"
#include "framework/util/ca_interface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvi {
namespace r0main {
class TolviInterface;
}
} // namespace tolvi

// One instantiated plug-in.
class TracePluginInstance {
public:
    virtual ~TracePluginInstance() = default;
    virtual std::string getName() const = 0;
    // The debug face of a plug-in that has parameters; null for the others.
    virtual ruravi::CAInterface* getDebugInterface() = 0;
    // One registration phase (0, 1 or 8) with the registry of interfaces offered to plug-ins.
    virtual bool RegisterSimulation(ruravi::CAInterface* registry, uint32_t phase) = 0;
    // The end of the instance's life; it must not be used afterwards.
    virtual void Release() = 0;
};

class TracePluginManagerImpl {
public:
    using Factory = TracePluginManagerImpl* (*)();

    // Unloads the plug-in libraries.
    virtual ~TracePluginManagerImpl() = default;
    virtual void setTolviInstance(tolvi::r0main::TolviInterface* instance) = 0;
    // Parses VL_PLUGINS and VL_TRACE_PLUGINS and loads every entry.
    virtual void loadPlugins() = 0;
    virtual bool isPlovaLoaded() = 0;
    // The parameters of every loaded plug-in, ids 0 to n-1.
    virtual std::vector<ruravi::REBOParameterInfo_t> getParameterInfos() = 0;
    // One value per description of getParameterInfos, in that order.  The instances are not owned by
    // the caller; each ends with its Release.  An instance that could not be made (its reason
    // reported) is a null entry.
    virtual std::vector<TracePluginInstance*>
    instantiatePlugins(const std::vector<ruravi::REBOParameterValue_t>& values) = 0;
    // Notes the files the plug-ins would read by the parameters they would be made with (the same
    // `values`), before any of them is made (vk::noteFileRead); a manager whose plug-ins name no
    // input files keeps this.
    virtual void noteFilesNamedByParameters(const std::vector<ruravi::REBOParameterValue_t>& /*values*/) {}

    // The plug-in host installs its factory (null: none).
    static void setFactory(Factory factory);
    static bool hasFactory();
    // A new manager, or null when there is no factory or it fails.
    static TracePluginManagerImpl* create();
};

// The plug-in instances the engine keeps for the run, and the registry of interfaces they are
// offered when they register with the simulation.
class TracePluginInstancesManager {
public:
    // The phase at the end of elaboration, when every component exists.
    static constexpr uint32_t kRegisterInstancesPhase = 8;

    explicit TracePluginInstancesManager(std::vector<TracePluginInstance*> instances);
    virtual ~TracePluginInstancesManager();
    TracePluginInstancesManager(const TracePluginInstancesManager&) = delete;
    TracePluginInstancesManager& operator=(const TracePluginInstancesManager&) = delete;

    // (plug-in name, debug face) of the instances that have a debug face, in instance order.
    std::vector<std::pair<std::string, ruravi::CAInterface*>> debugInterfaces() const;
    // Publishes an interface of `simulation` (componentName null) or of one of its components in the
    // registry the plug-ins are offered.  What is missing is reported on standard error, not failed.
    void AddInterface(ruravi::CAInterface* simulation, const char* componentName, const char* ifName,
                      uint32_t revision);
    // Offers the plug-ins "vk.ComponentRegistry" of `simulation` (in phase 8 also the system trace
    // interface of its component "yolRegistry"); then every instance registers for the phase.  False
    // when one of them fails (the rest still register).
    bool RegisterSimulation(ruravi::CAInterface* simulation, uint32_t phase);
    // Releases every instance, once for the life of this object.
    void releaseAll();
    const std::vector<TracePluginInstance*>& instances() const { return instances_; }
    // The registry the instances are offered; null before the first registration.
    ruravi::CAInterfaceRegistry* pluginInterfaceRegistry() const { return pluginInterfaces_.get(); }

private:
    std::vector<TracePluginInstance*> instances_; // released, never deleted, here
    bool released_ = false;
    std::unique_ptr<ruravi::CAInterfaceRegistry> pluginInterfaces_;
};

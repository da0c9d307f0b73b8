#include "framework/trace/trace_plugin_manager.h"

#include "framework/component/component_registry.h"
#include "framework/trace/yol_trace_interface.h"

#include <atomic>
#include <iostream>

namespace {
std::atomic<TracePluginManagerImpl::Factory> g_factory{nullptr};
} // namespace

void TracePluginManagerImpl::setFactory(Factory factory) {
    g_factory.store(factory);
}

bool TracePluginManagerImpl::hasFactory() {
    return g_factory.load() != nullptr;
}

TracePluginManagerImpl* TracePluginManagerImpl::create() {
    Factory factory = g_factory.load();
    return factory ? factory() : nullptr;
}

TracePluginInstancesManager::TracePluginInstancesManager(std::vector<TracePluginInstance*> instances)
    : instances_(std::move(instances)) {}

TracePluginInstancesManager::~TracePluginInstancesManager() = default;

std::vector<std::pair<std::string, ruravi::CAInterface*>>
TracePluginInstancesManager::debugInterfaces() const {
    std::vector<std::pair<std::string, ruravi::CAInterface*>> faces;
    for (TracePluginInstance* instance : instances_)
        if (ruravi::CAInterface* face = instance->getDebugInterface())
            faces.emplace_back(instance->getName(), face);
    return faces;
}

void TracePluginInstancesManager::AddInterface(ruravi::CAInterface* simulation, const char* componentName,
                                               const char* ifName, uint32_t revision) {
    if (!pluginInterfaces_ || !simulation || !ifName) return;
    ruravi::CAInterface* owner = simulation;
    std::string ownerText = "(global interface registry)";
    if (componentName) {
        auto* components =
            static_cast<vk::ComponentRegistry*>(simulation->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
        if (!components) {
            std::cerr << "TracePluginInstancesManager::AddInterface(): component registry not found in global "
                         "interface registry\n";
            return;
        }
        owner = components->getComponent(componentName);
        if (!owner) {
            std::cerr << "TracePluginInstancesManager::AddInterface(): component '" << componentName
                      << "' not found\n";
            return;
        }
        ownerText = componentName;
    }
    uint32_t found = revision;
    if (ruravi::CAInterface* iface = owner->ObtainInterface(ifName, revision, &found))
        pluginInterfaces_->RegisterInterface(ifName, found, iface);
    else
        std::cerr << "TracePluginInstancesManager::AddInterface(): interface '" << ifName << "' not found (in component "
                  << ownerText << ")\n";
}

bool TracePluginInstancesManager::RegisterSimulation(ruravi::CAInterface* simulation, uint32_t phase) {
    if (!pluginInterfaces_)
        pluginInterfaces_.reset(new ruravi::CAInterfaceRegistry(
            "TracePluginInstancesManager::RegisterInstances::pluginInterfaceRegistry", false));
    AddInterface(simulation, nullptr, "vk.ComponentRegistry", 0);
    // The system trace interface exists from the end of elaboration on.
    if (phase == kRegisterInstancesPhase)
        AddInterface(simulation, "yolRegistry", YOL::v1::SystemTraceInterface::kInterfaceName,
                     YOL::v1::SystemTraceInterface::kInterfaceRevision);
    bool ok = true;
    for (TracePluginInstance* instance : instances_)
        if (!instance->RegisterSimulation(pluginInterfaces_.get(), phase)) ok = false;
    if (!ok) std::cerr << "Error in plugin detected, aborting.\n";
    return ok;
}

void TracePluginInstancesManager::releaseAll() {
    if (released_) return;
    released_ = true;
    for (TracePluginInstance* instance : instances_)
        instance->Release();
}

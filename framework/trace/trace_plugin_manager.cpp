#include "framework/trace/trace_plugin_manager.h"

#include <atomic>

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

bool TracePluginInstancesManager::RegisterSimulation(ruravi::CAInterface* registry, uint32_t stage) {
    bool ok = true;
    for (TracePluginInstance* instance : instances_)
        if (!instance->RegisterSimulation(registry, stage)) ok = false;
    return ok;
}

void TracePluginInstancesManager::releaseAll() {
    if (released_) return;
    released_ = true;
    for (TracePluginInstance* instance : instances_)
        instance->Release();
}

#include "framework/trace/system_trace.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kModelModelTrace = "ModelModelTraceInterface";
constexpr const char* kCAInterface = "ruravi.CAInterface";
constexpr const char* kRegistry = "ruravi.CAInterfaceRegistry";
constexpr const char* kREBO = "ruravi.REBO2";

} // namespace

VKTraceManager::VKTraceManager(const std::map<std::string, ruravi::CAInterface*>& subsystems) {
    if (subsystems.empty()) return;
    firstSubsystem_ = subsystems.begin()->second;
    for (const auto& subsystem : subsystems) {
        ruravi::CAInterface* object = subsystem.second;
        if (!object) continue;
        if (auto* system = static_cast<YOL::v1::SystemTraceInterface*>(
                object->ObtainInterface(YOL::v1::SystemTraceInterface::kInterfaceName, 0, nullptr))) {
            const uint32_t count = system->getNumOfTraceComponents();
            for (uint32_t index = 0; index < count; ++index) {
                const char* own = system->getComponentTracePath(index);
                std::string path = subsystem.first;
                if (own && *own) path += std::string(".") + own;
                add(path, system->getComponentTrace(index));
            }
        } else if (ruravi::CAInterface* trace = object->ObtainInterface(
                       YOL::v1::ComponentTraceInterface::kInterfaceName, 2, nullptr)) {
            add(subsystem.first, trace);
        } else if (ruravi::CAInterface* modelModel = object->ObtainInterface(kModelModelTrace, 0, nullptr)) {
            if (!modelModelTrace_) modelModelTrace_ = modelModel;
        }
    }
    for (auto it = components_.cbegin(); it != components_.cend(); ++it)
        byIndex_.push_back(it);

    if (!firstSubsystem_) return;
    registry_ =
        static_cast<ruravi::CAInterfaceRegistryIF*>(firstSubsystem_->ObtainInterface(kRegistry, 0, nullptr));
    if (!registry_) return;
    registry_->EnableRevisionErrors(kRevisionHint);
    publish(YOL::v1::SystemTraceInterface::kInterfaceName, this);
    publish(kREBO, firstSubsystem_);
    if (modelModelTrace_) publish(kModelModelTrace, modelModelTrace_);
}

VKTraceManager::~VKTraceManager() {
    for (const auto& component : components_) {
        if (!component.second) continue;
        auto* trace = static_cast<YOL::v1::ComponentTraceInterface*>(
            component.second->ObtainInterface(YOL::v1::ComponentTraceInterface::kInterfaceName, 2, nullptr));
        if (!trace) continue;
        const uint32_t sources = trace->getNumOfTraceSources();
        for (uint32_t index = 0; index < sources; ++index)
            if (YOL::v1::TraceSource* source = trace->getTraceSource(index))
                source->resetEventClassCounters();
    }
    // Nothing may find this manager, or what it published, in the subsystem's registry afterwards;
    // an entry it replaced comes back.
    for (auto it = published_.rbegin(); it != published_.rend(); ++it) {
        if (registry_->ObtainInterface(it->name, 0, nullptr) != it->ours) continue;
        registry_->UnregisterInterface(it->name);
        if (it->previous) registry_->RegisterInterface(it->name, it->previousRevision, it->previous);
    }
}

void VKTraceManager::add(const std::string& path, ruravi::CAInterface* trace) {
    components_.emplace(path, trace); // the first one of a path stays
}

void VKTraceManager::publish(const char* ifName, ruravi::CAInterface* iface) {
    uint32_t previousRevision = 0;
    ruravi::CAInterface* previous = registry_->ObtainInterface(ifName, 0, &previousRevision);
    registry_->RegisterInterface(ifName, 0, iface);
    // A newer entry already there stays, and so does the same object: nothing to take out later.
    if (previous == iface || registry_->ObtainInterface(ifName, 0, nullptr) != iface) return;
    published_.push_back({ifName, iface, previous, previousRevision});
}

ruravi::CAInterface* VKTraceManager::ObtainInterface(const char* ifName, uint32_t minRev,
                                                     uint32_t* actualRev) {
    if (registry_) return registry_->ObtainInterface(ifName, minRev, actualRev);
    if (!ifName) return nullptr;
    const bool system = std::strcmp(ifName, YOL::v1::SystemTraceInterface::kInterfaceName) == 0;
    if (!system && std::strcmp(ifName, kCAInterface) != 0) return nullptr;
    if (minRev > 0) {
        if (system)
            std::fprintf(stderr,
                         "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n"
                         "You need a newer release of the tool to work with this trace plugin.\n",
                         minRev, ifName, 0u);
        return nullptr;
    }
    if (actualRev) *actualRev = 0;
    return this;
}

uint32_t VKTraceManager::getNumOfTraceComponents() {
    return uint32_t(byIndex_.size());
}

const char* VKTraceManager::getComponentTracePath(uint32_t index) {
    return index < byIndex_.size() ? byIndex_[index]->first.c_str() : nullptr;
}

ruravi::CAInterface* VKTraceManager::getComponentTrace(uint32_t index) {
    return index < byIndex_.size() ? byIndex_[index]->second : nullptr;
}

ruravi::CAInterface* VKTraceManager::getComponentTrace(const char* path) {
    if (!path) return nullptr;
    auto found = components_.find(path);
    return found == components_.end() ? nullptr : found->second;
}

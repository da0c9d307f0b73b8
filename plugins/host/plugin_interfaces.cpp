#include "plugins/host/plugin_interfaces.h"

#include <cstring>

namespace YOL {
namespace v1 {

ruravi::CAInterface* PluginWrapper1::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (ifName && std::strcmp(ifName, v0::PluginInstance::kInterfaceName) == 0) {
        if (minRev > PluginInstance::kInterfaceRevision) return nullptr;
        if (actualRev) *actualRev = PluginInstance::kInterfaceRevision;
        return this;
    }
    // The wrapped instance's other faces (parameters, toggling) stay reachable.
    return wrapped_->ObtainInterface(ifName, minRev, actualRev);
}

ruravi::REBOReturn_t PluginWrapper1::RegisterSimulation(ruravi::CAInterface* registry) {
    return wrapped_->RegisterSimulation(registry);
}

void PluginWrapper1::Release() {
    wrapped_->Release();
}

const char* PluginWrapper1::GetName() {
    return wrapped_->GetName();
}

} // namespace v1
} // namespace YOL

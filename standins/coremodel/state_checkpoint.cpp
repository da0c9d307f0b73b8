#include "standins/coremodel/state_checkpoint.h"

#include "framework/component/component_registry.h"
#include "framework/component/simulation_context.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace korctmodel {

StateCheckpoint::StateCheckpoint(vk::SimulationContext* context, const std::string& instanceName, Visit visit)
    : cp::BaseCheckpoint(nullptr), visit_(std::move(visit)),
      registryName_(std::string(cp::CheckpointInterface::kRegistryPrefix) + instanceName) {
    ruravi::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    registry_ = global ? static_cast<vk::ComponentRegistry*>(global->ObtainInterface("vk.ComponentRegistry", 0, nullptr))
                       : nullptr;
    if (registry_) registry_->registerComponent(registryName_.c_str(), this);
}

StateCheckpoint::~StateCheckpoint() {
    if (registry_ && registry_->getComponent(registryName_.c_str()) == this)
        registry_->unregisterComponent(registryName_.c_str());
}

ruravi::CAInterface* StateCheckpoint::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (ifName && (std::strcmp(ifName, cp::CheckpointInterface::kInterfaceName) == 0 ||
                   std::strcmp(ifName, "ruravi.CAInterface") == 0) &&
        minRev <= cp::CheckpointInterface::kInterfaceRevision) {
        if (actualRev) *actualRev = cp::CheckpointInterface::kInterfaceRevision;
        return this;
    }
    return nullptr;
}

void StateCheckpoint::serializeState() {
    visit_(*openStream("root"));
}

void serializeWords(cp::SerializationInterface& s, const char* name, uint32_t* words, size_t count) {
    cp::start_array_of(s, name, count, "words");
    std::vector<uint32_t> values(words, words + count);
    for (uint32_t& value : values)
        s.field(nullptr, value);
    s.end_array(name);
    std::copy(values.begin(), values.end(), words);
}

} // namespace korctmodel

#pragma once
// The checkpoint of a core-model component that has no debug target (the interrupt controller's
// parts): its state in the stream "root", published in the simulation's component registry under
// CheckpointInterface::kRegistryPrefix and the component's instance name for as long as the object
// lives.  Without a registry (a component built outside a simulation) it is only not published.

#include "framework/checkpoint/serialization.h"
#include "model/base/base_checkpoint.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vk {
class ComponentRegistry;
class SimulationContext;
} // namespace vk

namespace korctmodel {

class StateCheckpoint : public cp::BaseCheckpoint {
public:
    using Visit = std::function<void(cp::SerializationInterface&)>;

    StateCheckpoint(vk::SimulationContext* context, const std::string& instanceName, Visit visit);
    ~StateCheckpoint() override;

    // Answers "CheckpointInterface0" itself: it has no owner to ask.
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    const std::string& registryName() const { return registryName_; }

protected:
    void serializeState() override;

private:
    Visit visit_;
    vk::ComponentRegistry* registry_ = nullptr;
    std::string registryName_;
};

// A fixed number of words as the array `name`: restoring refuses (std::runtime_error) a stored
// array of another length and leaves `words` as they were.
void serializeWords(cp::SerializationInterface& s, const char* name, uint32_t* words, size_t count);

} // namespace korctmodel

#pragma once
// The debug components of the core-model library: the embedded cross-trigger "v8ECT_Component",
// which keeps the trigger outputs each core reports on "cti", and the debug access port
// "DebugAccessPort", whose two access buses "ap_pvbus_m" issue nothing until a debugger drives
// them; both keep the clock and bus-map notices they get.

#include "standins/coremodel/model_component.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vk::v1_scheduler {
class FrequencySource;
}

namespace korctmodel {

class CrossTrigger : public ModelComponent {
public:
    static constexpr unsigned kCores = 8;

    CrossTrigger(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                 const vk::Params& values);
    ~CrossTrigger() override;

    uint32_t triggerOutputs(unsigned core) const { return triggers_.at(core).lines; }

private:
    struct Core {
        uint32_t lines = 0;
        void setTriggerOutputs(uint32_t value) { lines = value; }
    };
    std::array<Core, kCores> triggers_;
};

class DebugAccessPort : public ModelComponent {
public:
    DebugAccessPort(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                    const vk::Params& values);
    ~DebugAccessPort() override;

    vk::v1_scheduler::FrequencySource* clock() const { return clock_; }
    unsigned busMapChanges() const { return busMapChanges_; }

private:
    void setClock(vk::v1_scheduler::FrequencySource* source) { clock_ = source; }
    void busMapChanged(uint64_t, uint64_t) { ++busMapChanges_; }

    vk::v1_scheduler::FrequencySource* clock_ = nullptr;
    unsigned busMapChanges_ = 0;
};

vk::ComponentBase* makeCrossTrigger(const ModelType& type, const std::string& instanceName,
                                    vk::SimulationContext* context, const vk::Params& values);
vk::ComponentBase* makeDebugAccessPort(const ModelType& type, const std::string& instanceName,
                                       vk::SimulationContext* context, const vk::Params& values);

} // namespace korctmodel

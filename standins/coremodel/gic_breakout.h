#pragma once
// The interrupt controller's test breakout: the core-model component through which the test device
// drives interrupt inputs.  Its port "trickbox" takes the twelve stimulus behaviours; every set
// behaviour keeps its input so that the matching get behaviour reads it back.

#include "framework/base/component.h"
#include "standins/coremodel/model_component.h"

#include <cstdint>
#include <map>

namespace korctmodel {

// The stimulus protocol as the breakout declares it (the test device's port pairs with it by name).
class TrickboxStimulusPort : public vk::Port {
public:
    TrickboxStimulusPort();
    ~TrickboxStimulusPort() override;

    vk::SlaveConnector<void(int, bool)> setREI;
    vk::SlaveConnector<bool(int)> getREI;
    vk::SlaveConnector<void(int, bool)> setSEI;
    vk::SlaveConnector<bool(int)> getSEI;
    vk::SlaveConnector<bool(int, uint32_t)> setSPI;
    vk::SlaveConnector<uint32_t(int)> getSPI;
    vk::SlaveConnector<void(uint32_t, uint32_t)> setPPI;
    vk::SlaveConnector<uint32_t(uint32_t)> getPPI;
    vk::SlaveConnector<void(uint32_t, uint32_t)> setPPIConfig;
    vk::SlaveConnector<uint32_t(uint32_t)> getPPIConfig;
    vk::SlaveConnector<void(uint32_t)> setControl;
    vk::SlaveConnector<uint32_t()> getControl;
};

class GicBreakout : public ModelComponent {
public:
    GicBreakout(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                const vk::Params& values);
    ~GicBreakout() override;

    // Inputs never set read as 0 (false).
    void setREI(int target, bool level) { rei_[target] = level; }
    bool getREI(int target) { return valueOf(rei_, target); }
    void setSEI(int target, bool level) { sei_[target] = level; }
    bool getSEI(int target) { return valueOf(sei_, target); }
    // The stand-in takes every interrupt number.
    bool setSPI(int id, uint32_t value) {
        spi_[id] = value;
        return true;
    }
    uint32_t getSPI(int id) { return valueOf(spi_, id); }
    void setPPI(uint32_t target, uint32_t value) { ppi_[target] = value; }
    uint32_t getPPI(uint32_t target) { return valueOf(ppi_, target); }
    void setPPIConfig(uint32_t target, uint32_t value) { ppiConfig_[target] = value; }
    uint32_t getPPIConfig(uint32_t target) { return valueOf(ppiConfig_, target); }
    void setControl(uint32_t value) { control_ = value; }
    uint32_t getControl() { return control_; }

private:
    template <class Map>
    static typename Map::mapped_type valueOf(const Map& map, typename Map::key_type key) {
        auto it = map.find(key);
        return it == map.end() ? typename Map::mapped_type() : it->second;
    }

    TrickboxStimulusPort trickbox_;
    std::map<int, bool> rei_, sei_;
    std::map<int, uint32_t> spi_;
    std::map<uint32_t, uint32_t> ppi_, ppiConfig_;
    uint32_t control_ = 0;
};

// The ComponentMaker of "GICv3TrickboxBreakout".
vk::ComponentBase* makeGicBreakout(const ModelType& type, const std::string& instanceName,
                                   vk::SimulationContext* context, const vk::Params& values);

} // namespace korctmodel

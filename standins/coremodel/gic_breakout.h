#pragma once
// The interrupt controller's test breakout: the core-model component through which the test device
// drives interrupt lines.  Its port "trickbox" takes the twelve stimulus behaviours; every set
// behaviour keeps its input so that the matching get behaviour reads it back, and drives the
// breakout's outputs that the input stands for.
//
// Ids and words, as the interrupt controller's own pending registers count them:
// - SPI word w holds interrupt ids 32w to 32w + 31 (bit b is id 32w + b).  Words 1 to 31 drive
//   "spi"[id - 32] for ids 32 to 1019; words 128 to 159 drive "extended_spi"[id - 4096].  Word 0
//   (ids below 32) is kept but drives nothing; any other word is refused.
// - PPI word of core c (0 to 7): bit b is interrupt id b of that core; bits 16 to 31 drive
//   "ppi_<c>"[0..15].  The configuration word is kept only.
// - REI and SEI of core c (0 to 7) drive "rei"[c] and "sei"[c].
// Set behaviours for ids without outputs change nothing, and their get behaviours answer 0.
// Every input is checkpointed (StateCheckpoint); a restore drives the outputs to match.

#include "standins/coremodel/model_component.h"
#include "standins/coremodel/state_checkpoint.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korctmodel {

class GicBreakout : public ModelComponent {
public:
    static constexpr unsigned kCores = 8;
    static constexpr unsigned kSpiWords = 32;
    static constexpr unsigned kExtendedSpiFirstWord = 128;
    static constexpr unsigned kExtendedSpiWords = 32;

    GicBreakout(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                const vk::Params& values);
    ~GicBreakout() override;

    void setREI(int core, bool level);
    bool getREI(int core);
    void setSEI(int core, bool level);
    bool getSEI(int core);
    bool setSPI(int word, uint32_t value);
    uint32_t getSPI(int word);
    void setPPI(uint32_t core, uint32_t value);
    uint32_t getPPI(uint32_t core);
    void setPPIConfig(uint32_t core, uint32_t value);
    uint32_t getPPIConfig(uint32_t core);
    void setControl(uint32_t value) { control_ = value; }
    uint32_t getControl() { return control_; }

    // Every input under "breakout"; restoring sets them as the set behaviours do, driving the
    // outputs that change.  A stored list of the wrong length fails the restore
    // (std::runtime_error) and changes nothing.
    void serialize(cp::SerializationInterface& s);

private:
    // Drives the bits of `next` that differ from `previous`: bit b onto element first + b of
    // `family`, for the elements the family has.
    void driveChanges(size_t family, int first, uint32_t previous, uint32_t next);

    size_t trickbox_, rei_, sei_, ppi_, spi_, extendedSpi_;
    std::array<bool, kCores> reiLevel_{}, seiLevel_{};
    std::array<uint32_t, kCores> ppiWord_{}, ppiConfig_{};
    std::vector<uint32_t> spiWord_, extendedSpiWord_;
    uint32_t control_ = 0;
    StateCheckpoint checkpoint_;
};

// The ComponentMaker of "GICv3TrickboxBreakout".
vk::ComponentBase* makeGicBreakout(const ModelType& type, const std::string& instanceName,
                                   vk::SimulationContext* context, const vk::Params& values);

} // namespace korctmodel

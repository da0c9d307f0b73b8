/*
 * Takes stimulus calls on one port and turns them into levels on banks of output ports, keeping
 * the last value of each input. A setter whose input has outputs compares the new value with the
 * kept one, stores it and drives only what differs, so the kept state must match what was last
 * driven. Word-wide inputs share driveChanges, which maps bits to port elements. A restore replays
 * loaded values through the same setters, so the outputs follow.
 */
#include "standins/coremodel/gic_breakout.h"

#include "protocols/generated_ports.h"

namespace korctmodel {

namespace {

// The 64-bit parameter takes the callers' signed and unsigned core numbers unchanged: -1 stays
// negative and 0xFFFFFFFF stays 4294967295, so both fail the check.
bool isCore(int64_t core) {
    return core >= 0 && core < GicBreakout::kCores;
}

} // namespace

// checkpoint_ is the last member, so the state its callback reaches through `this` is built before
// it and destroyed after it.
GicBreakout::GicBreakout(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                         const vk::Params& values)
    : ModelComponent(type, name, context, values), trickbox_(portBank().family("trickbox")),
      rei_(portBank().family("rei")), sei_(portBank().family("sei")), ppi_(portBank().family("ppi_0")),
      spi_(portBank().family("spi")), extendedSpi_(portBank().family("extended_spi")), spiWord_(kSpiWords),
      extendedSpiWord_(kExtendedSpiWords),
      checkpoint_(context, getHierarchicalName(), [this](cp::SerializationInterface& s) { serialize(s); }) {
    auto& stimulus = portBank().port<Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7>(trickbox_, 0);
    auto bind = [this](auto& connector, auto member) {
        connector.addBehaviour(vk::BehaviourBinding(this, member));
    };
    bind(stimulus.setREI, &GicBreakout::setREI);
    bind(stimulus.getREI, &GicBreakout::getREI);
    bind(stimulus.setSEI, &GicBreakout::setSEI);
    bind(stimulus.getSEI, &GicBreakout::getSEI);
    bind(stimulus.setSPI, &GicBreakout::setSPI);
    bind(stimulus.getSPI, &GicBreakout::getSPI);
    bind(stimulus.setPPI, &GicBreakout::setPPI);
    bind(stimulus.getPPI, &GicBreakout::getPPI);
    bind(stimulus.setPPIConfig, &GicBreakout::setPPIConfig);
    bind(stimulus.getPPIConfig, &GicBreakout::getPPIConfig);
    bind(stimulus.setControl, &GicBreakout::setControl);
    bind(stimulus.getControl, &GicBreakout::getControl);
}

GicBreakout::~GicBreakout() = default;

void GicBreakout::setREI(int core, bool level) {
    // Levels start false, so a first call with false drives nothing, just as a repeated level
    // does.
    if (!isCore(core) || reiLevel_[core] == level) return;
    reiLevel_[core] = level;
    portBank().drive(rei_, static_cast<unsigned>(core), level);
}

bool GicBreakout::getREI(int core) {
    return isCore(core) && reiLevel_[core];
}

void GicBreakout::setSEI(int core, bool level) {
    if (!isCore(core) || seiLevel_[core] == level) return;
    seiLevel_[core] = level;
    portBank().drive(sei_, static_cast<unsigned>(core), level);
}

bool GicBreakout::getSEI(int core) {
    return isCore(core) && seiLevel_[core];
}

bool GicBreakout::setSPI(int word, uint32_t value) {
    if (word >= 0 && word < static_cast<int>(kSpiWords)) {
        const uint32_t previous = spiWord_[word];
        spiWord_[word] = value;
        // Word 2, bit 5 is id 69: first is 32, so it lands on element 37. Word 0 gives first =
        // -32, which leaves all its bits on negative elements that driveChanges skips.
        driveChanges(spi_, word * 32 - 32, previous, value);
        return true;
    }
    // Word 130 becomes index 2 and drives elements 64 to 95; words 32 to 127 give a negative index
    // and are refused.
    const int extended = word - static_cast<int>(kExtendedSpiFirstWord);
    if (extended >= 0 && extended < static_cast<int>(kExtendedSpiWords)) {
        const uint32_t previous = extendedSpiWord_[extended];
        extendedSpiWord_[extended] = value;
        driveChanges(extendedSpi_, extended * 32, previous, value);
        return true;
    }
    return false;
}

uint32_t GicBreakout::getSPI(int word) {
    if (word >= 0 && word < static_cast<int>(kSpiWords)) return spiWord_[word];
    const int extended = word - static_cast<int>(kExtendedSpiFirstWord);
    if (extended >= 0 && extended < static_cast<int>(kExtendedSpiWords)) return extendedSpiWord_[extended];
    return 0;
}

void GicBreakout::setPPI(uint32_t core, uint32_t value) {
    if (!isCore(core)) return;
    const uint32_t previous = ppiWord_[core];
    ppiWord_[core] = value;
    // With -16, bit 16 lands on element 0 and bits 0 to 15 are kept without being driven. Adding
    // the core number relies on the eight PPI families having consecutive indices in the port
    // bank.
    driveChanges(ppi_ + core, -16, previous, value);
}

uint32_t GicBreakout::getPPI(uint32_t core) {
    return isCore(core) ? ppiWord_[core] : 0;
}

void GicBreakout::setPPIConfig(uint32_t core, uint32_t value) {
    if (isCore(core)) ppiConfig_[core] = value;
}

uint32_t GicBreakout::getPPIConfig(uint32_t core) {
    return isCore(core) ? ppiConfig_[core] : 0;
}

void GicBreakout::serialize(cp::SerializationInterface& s) {
    uint32_t rei = 0, sei = 0;
    for (unsigned core = 0; core < kCores; ++core) {
        rei |= uint32_t(reiLevel_[core]) << core;
        sei |= uint32_t(seiLevel_[core]) << core;
    }
    // Saving and loading share the calls below, so they work on copies: a load that throws partway
    // leaves members and outputs untouched.
    std::array<uint32_t, kCores> ppi = ppiWord_, ppiConfig = ppiConfig_;
    std::vector<uint32_t> spi = spiWord_, extendedSpi = extendedSpiWord_;
    uint32_t control = control_;
    s.start_object("breakout");
    s.field("rei", rei);
    s.field("sei", sei);
    serializeWords(s, "ppi", ppi.data(), ppi.size());
    serializeWords(s, "ppi_config", ppiConfig.data(), ppiConfig.size());
    serializeWords(s, "spi", spi.data(), spi.size());
    serializeWords(s, "extended_spi", extendedSpi.data(), extendedSpi.size());
    s.field("control", control);
    s.end_object("breakout");
    // On a restore the members still hold the old state here, which the setters need as the
    // previous value; assigning the members directly would leave the outputs stale.
    if (s.isSaving()) return;
    for (unsigned core = 0; core < kCores; ++core) {
        setREI(int(core), (rei >> core & 1u) != 0);
        setSEI(int(core), (sei >> core & 1u) != 0);
        setPPI(core, ppi[core]);
        setPPIConfig(core, ppiConfig[core]);
    }
    for (unsigned word = 0; word < kSpiWords; ++word)
        setSPI(int(word), spi[word]);
    for (unsigned word = 0; word < kExtendedSpiWords; ++word)
        setSPI(int(kExtendedSpiFirstWord + word), extendedSpi[word]);
    control_ = control;
}

void GicBreakout::driveChanges(size_t family, int first, uint32_t previous, uint32_t next) {
    const uint32_t changed = previous ^ next;
    const int elements = static_cast<int>(portBank().size(family));
    for (int bit = 0; bit < 32; ++bit) {
        const int element = first + bit;
        // From 0x3 to 0x5 the changed mask is 0x6: bit 1 is driven low, bit 2 high, and bit 0 is
        // left alone.
        if ((changed >> bit & 1u) && element >= 0 && element < elements)
            portBank().drive(family, static_cast<unsigned>(element), (next >> bit & 1u) != 0);
    }
}

vk::ComponentBase* makeGicBreakout(const ModelType& type, const std::string& instanceName,
                                   vk::SimulationContext* context, const vk::Params& values) {
    return new GicBreakout(type, instanceName, context, values);
}

} // namespace korctmodel

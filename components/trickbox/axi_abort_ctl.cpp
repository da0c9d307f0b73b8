/*
 * Finds named fields in the abort control words, then reads or changes them there. getBit and
 * setBit ask the virtual bitPosition for the place and inExtension for the word, so a variant
 * moves a field by overriding those and leaves the accessors alone. A changed field leaves through
 * writeRegister and ends in setValue or setExtValue, the setters the bus handlers also use, so the
 * change action runs for both.
 */
#include "components/trickbox/axi_abort_ctl.h"

#include <algorithm>

namespace Trickbox {

namespace {

using RegisterInterfaceBuilder::TransactionHandlerImpl;
using RegisterInterfaceBuilder::Unchanged;

} // namespace

void AXIAbortCtl::buildRegisterInterface(MemoryMap& map) {
    using Handler = TransactionHandlerImpl<AXIAbortCtl, unsigned int, uint32_t, uint32_t,
                                           &AXIAbortCtl::getValue, &AXIAbortCtl::setValue, Unchanged>;
    map.addHandler(kAXIAbortCtlOffset, kAXIAbortCtlOffset + 3, std::make_unique<Handler>(this));
}

// Region1ErrorType is 9, so it starts at 16 + 6 = 22 and fills bits 22 and 23; Region1Spare names
// the upper of the two.
std::optional<uint32_t> AXIAbortCtl::bitPosition(AXIAbortCtlBits bit) const {
    // The single region's fields and both regions' fields from bit 16 up, four bits per region.
    if (bit >= SingleRegionReadsDependOnArm && bit <= Region2Spare) return 16 + (uint32_t(bit) - 3);
    return std::nullopt;
}

std::optional<uint32_t> AXIAbortCtl::getBit(AXIAbortCtlBits bit) const {
    const std::optional<uint32_t> position = bitPosition(bit);
    if (!position) return std::nullopt;
    const uint32_t mask = isTwoBitField(bit) ? 3u : 1u;
    return (registerValue(inExtension(bit)) >> *position) & mask;
}

void AXIAbortCtl::setBit(AXIAbortCtlBits bit, bool on) {
    const std::optional<uint32_t> position = bitPosition(bit);
    if (!position) return;
    const uint32_t mask = (isTwoBitField(bit) ? 3u : 1u) << *position;
    const bool extension = inExtension(bit);
    const uint32_t current = registerValue(extension);
    const uint32_t field = current & mask;
    // A set two-bit field counts as on whatever its value; only a clear one is changed.
    if (on == (field != 0)) return;
    writeRegister(extension, on ? current | mask : current & ~mask);
}

std::optional<bool> AXIAbortCtl::getBitFlag(AXIAbortCtlBits bit) const {
    const std::optional<uint32_t> value = getBit(bit);
    if (!value) return std::nullopt;
    return *value != 0;
}

std::optional<uint32_t> AXIAbortCtl::getErrorField(AXIAbortCtlBits bit) const {
    const std::optional<uint32_t> value = getBit(bit);
    if (!value) return std::nullopt;
    return std::min(*value, 2u);
}

void AXIAbortCtl::setValue(uint32_t value) {
    // Stored before the action runs, so that the action reads the new word; it runs even when the
    // word is unchanged.
    value_ = value;
    if (changeAction_) changeAction_();
}

std::optional<uint32_t> AXIAbortCtl_UTB::bitPosition(AXIAbortCtlBits bit) const {
    // Fields 0 to 2 land on bits 11 to 13.
    if (bit <= SingleRegionArmed) return 11 + uint32_t(bit);
    return AXIAbortCtl::bitPosition(bit);
}

void AXIAbortCtl_UTBv2::buildRegisterInterface(MemoryMap& map) {
    AXIAbortCtl_UTB::buildRegisterInterface(map);
    using Handler =
        TransactionHandlerImpl<AXIAbortCtl_UTBv2, unsigned int, uint32_t, uint32_t,
                               &AXIAbortCtl_UTBv2::getExtValue, &AXIAbortCtl_UTBv2::setExtValue, Unchanged>;
    map.addHandler(kAXIAbortCtlExtOffset, kAXIAbortCtlExtOffset + 3, std::make_unique<Handler>(this));
}

std::optional<uint32_t> AXIAbortCtl_UTBv2::bitPosition(AXIAbortCtlBits bit) const {
    // The single region's fields sit in the extension here, which leaves bits 18 and 19 of the
    // first register to the two spares.
    if (bit == ExtensionSpare15 || bit == ExtensionSpare16) return 18 + (uint32_t(bit) - 15);
    return AXIAbortCtl_UTB::bitPosition(bit);
}

void AXIAbortCtl_UTBv2::setExtValue(uint32_t value) {
    extValue_ = value;
    if (extChangeAction_) extChangeAction_();
}

} // namespace Trickbox

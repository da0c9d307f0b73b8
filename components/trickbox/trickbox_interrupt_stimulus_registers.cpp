// The test device's interrupt-controller stimulus registers.
#include "components/trickbox/trickbox_register_file.h"

#include "components/trickbox/trickbox_component.h"
#include "framework/trace/component_trace.h"
#include "model/clock/frequency_source.h"
#include "protocols/generated_ports.h"
#include "pv/transaction_generator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

using Validation_Pexacore_NMS::Component__TrickBox_Pexa;
using Validation_Pexacore_NMS::TrickboxParameterValues;

namespace Trickbox {

// ---- interrupt controller stimulus ----

namespace {
// Looks the port up anew on each access. The result is null when there is no such port or it has
// another type, and the callers test for that.
Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7* stimulusPort(vk::ComponentBase& owner) {
    return dynamic_cast<Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7*>(
        owner.lookupPort("gicv3_stimulus"));
}
} // namespace

// The selectors lie 0x20 apart: 0xC00 is entry 0 (SPI), 0xC20 entry 1 (PPI), 0xC40 entry 2 (REI)
// and 0xC60 entry 3 (SEI). The cast keeps a negative number within 32 bits, so -1 reads as
// 0xFFFFFFFF.
std::optional<pv::Tx_Result> RegisterFile::readStimulusSelector(RegisterAccess& access) {
    access.value = uint32_t(stimulusId_[(access.offset - 0xC00) / 0x20]);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeStimulusSelector(RegisterAccess& access) {
    // Kept as a signed number so that 0xFFFFFFFF becomes -1, which the SPI, REI and SEI accesses
    // take as no interrupt selected.
    stimulusId_[(access.offset - 0xC00) / 0x20] = int32_t(access.value);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readStimulus(RegisterAccess& access) {
    auto* port = stimulusPort(owner_);
    // Set first, so that a missing port, an unbound function or a negative selection reads as 0
    // with an OK result.
    access.value = 0;
    const int32_t spi = stimulusId_[0], ppi = stimulusId_[1], rei = stimulusId_[2], sei = stimulusId_[3];
    switch (access.offset) {
    case 0xC04:
        if (port && spi >= 0 && !port->getSPI.isUnbound()) access.value = port->getSPI(spi);
        break;
    case 0xC24:
        // The PPI number is passed on as unsigned with no test for a negative value, unlike the
        // other three.
        if (port && !port->getPPI.isUnbound()) access.value = port->getPPI(uint32_t(ppi));
        break;
    case 0xC2C:
        if (port && !port->getPPIConfig.isUnbound()) access.value = port->getPPIConfig(uint32_t(ppi));
        break;
    case 0xC44:
        if (port && rei >= 0 && !port->getREI.isUnbound()) access.value = uint32_t(port->getREI(rei)) & 0xFF;
        break;
    case 0xC64:
        if (port && sei >= 0 && !port->getSEI.isUnbound()) access.value = uint32_t(port->getSEI(sei)) & 0xFF;
        break;
    default: // 0xC80
        // Control is the one register that does not fall back to 0: with no port or no bound
        // function it returns no result and leaves the outcome to the caller.
        if (!port || port->getControl.isUnbound()) return std::nullopt;
        access.value = port->getControl();
        break;
    }
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeStimulus(RegisterAccess& access) {
    auto* port = stimulusPort(owner_);
    // Without the port a write is accepted and dropped, so software can run unchanged on a
    // platform that lacks it.
    if (!port) return pv::OK;
    const uint32_t value = uint32_t(access.value);
    const int32_t spi = stimulusId_[0], ppi = stimulusId_[1], rei = stimulusId_[2], sei = stimulusId_[3];
    switch (access.offset) {
    case 0xC04:
        if (spi >= 0 && !port->setSPI.isUnbound()) port->setSPI(spi, value);
        break;
    case 0xC24:
        if (!port->setPPI.isUnbound()) port->setPPI(uint32_t(ppi), value);
        break;
    case 0xC2C:
        if (!port->setPPIConfig.isUnbound()) port->setPPIConfig(uint32_t(ppi), value);
        break;
    case 0xC44:
        // REI and SEI take a level, so any non-zero value counts as set, 0x100 included. SPI and
        // PPI get the full 32-bit value.
        if (rei >= 0 && !port->setREI.isUnbound()) port->setREI(rei, value != 0);
        break;
    case 0xC64:
        if (sei >= 0 && !port->setSEI.isUnbound()) port->setSEI(sei, value != 0);
        break;
    default:
        // An unbound control function still gives OK here, whereas reading the register gives no
        // result.
        if (!port->setControl.isUnbound()) port->setControl(value);
        break;
    }
    return pv::OK;
}

} // namespace Trickbox

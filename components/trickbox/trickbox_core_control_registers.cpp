// The test device's registers that drive the cores and the run: console and end of run, core
// configuration signals, interrupt drivers, power control, pins and events, waits, debug requests
// and the clear-exclusive handshake.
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

namespace {

// One step of the core configuration word: the bit and the signal it drives (inverted: low when set).
struct ConfigStep {
    // Counted from 0 at the least significant end. applyCoreConfig shifts a 32-bit word by it, so
    // it must stay below 32.
    uint32_t bit;
    const char* signal;
    bool inverted;
};
// applyCoreConfig drives these from first to last on each write, so the order counts where a
// signal stands twice. For cfgconfig64 bit 14 comes after bit 1 and its level is driven last: a
// word of 0x2 drives the signal high and then low. Signals that depend on trickbox_arch are kept
// out of the table and driven after the loop.
const ConfigStep kConfigSteps[] = {
    {0, "vinithi", false},        {1, "cfgconfig64", false}, {14, "cfgconfig64", false},
    {15, "bigendinit", false},    {16, "ubitinit", false},   {17, "cfgsdisable", false},
    {18, "spiden", true},         {19, "spniden", true},     {20, "cp15sdisable", false},
    {25, "cp15sdisable2", false}, {22, "cfgte", false}};

// Swaps the four bytes, so 0x05000000 becomes 5. The registers that take a count use it to accept
// either byte order.
uint32_t byteReversed(uint32_t value) {
    return __builtin_bswap32(value);
}

} // namespace

// ---- console and end of run ----

std::optional<pv::Tx_Result> RegisterFile::writeTube(RegisterAccess& access) {
    tubeByte(uint8_t(access.value), access.tx);
    return pv::OK;
}

// Byte 0x04 marks the end of transmission and never enters a line: exit_trigger 1 ignores it, 2
// ends the run once each counted core has sent it, and other values end the run at once. The rest
// is gathered in a buffer per core, so that lines from several cores do not mix. The core number
// comes from tx, which must not be null there.
void RegisterFile::tubeByte(uint8_t byte, const pv::Transaction* tx) {
    const TrickboxParameterValues& p = params();
    if (byte == 0x04) {
        if (p.exit_trigger == 1) return;
        if (p.exit_trigger == 2) {
            const uint32_t core = cpuIdFrom(*tx);
            const uint32_t cores = std::min<uint32_t>(p.num_cores, kCores);
            // A core outside the count would set a bit the trigger pattern never has: the run could
            // not end any more.
            if (core >= cores) {
                char text[256];
                std::snprintf(text, sizeof text,
                              "%s: end of transmission from core %u ignored: only cores 0 to %d end the run\n",
                              owner_.getHierarchicalName().c_str(), core, int(cores) - 1);
                warn(text);
                return;
            }
            // A core that sends 0x04 twice sets the same bit again and counts once. With num_cores
            // 4 the trigger is 0xF: after cores 0, 1 and 3 the pattern is 0xB and the run goes on,
            // and core 2 completes it.
            exitPattern_ = (exitPattern_ | (1u << core)) & 0xFF;
            const uint32_t trigger = uint32_t((1ull << cores) - 1) & 0xFF;
            log(2, "TrickBox: exit_trigger:2 cores:%d exit_pattern:0x%x trigger_pattern:0x%x\n",
                int(p.num_cores), exitPattern_, trigger);
            if (exitPattern_ != trigger) return;
        }
        endRun();
        return;
    }
    const uint32_t core = cpuIdFrom(*tx);
    LineBuffer& line = lines_[core];
    // A line reaching the buffer's capacity is written out as if the limit had been reached.
    const uint32_t limit = p.tube_len == 0 ? kLineCapacity : std::min<uint32_t>(p.tube_len, kLineCapacity);
    // The newline is stored as well, so a line that ends by itself brings its own line break,
    // while one cut at the limit is written without any.
    line.text[line.length++] = char(byte);
    if (line.length < limit && byte != '\n') return;
    if (p.tube_verbose != 0) std::fprintf(console_, "TUBE CPU%u: ", core);
    // The terminator is for the trace source, since fwrite goes by the length. It lands at index
    // length, which can equal kLineCapacity, so the array needs one place beyond that capacity.
    line.text[line.length] = '\0';
    std::fwrite(line.text, 1, line.length, console_);
    // Just the length is reset. The text stays in place and terminated, which the fire call below
    // relies on.
    line.length = 0;
    std::fflush(console_);
    checkTubeOutput();
    if (tubeSource_) tubeSource_->fire(line.text);
}

// ---- core signals ----

void RegisterFile::applyCoreConfig(uint32_t core, uint32_t word) {
    if (core >= kCores) return;
    // The raw word is kept per core because readCoreSignals answers from it and not from the
    // signals.
    coreConfig_[core] = word;
    auto bit = [word](uint32_t b) { return ((word >> b) & 1u) != 0; };
    for (const ConfigStep& step : kConfigSteps)
        drive(step.signal, core, step.inverted ? !bit(step.bit) : bit(step.bit));
    // Above architecture 7, bit 26 belongs to hniden, so cfgnmfi is taken from bit 23 instead. Bit
    // 25 then has two effects: cp15sdisable2 follows it through the table, and hiden gets its
    // inverse.
    const bool v8 = params().trickbox_arch > 7;
    drive("cfgnmfi", core, bit(v8 ? 23 : 26));
    drive("niden", core, !bit(24));
    if (v8) {
        drive("hiden", core, !bit(25));
        drive("hniden", core, !bit(26));
    }
}

// The two bits are stored as written, but the signals get the opposite level: a word of 0x200
// drives rlpiden low and rtpiden high.
void RegisterFile::applyAuthentication(uint32_t core, uint32_t word) {
    if (core >= kCores) return;
    auth9_[core] = (word >> 9) & 1u;
    auth10_[core] = (word >> 10) & 1u;
    log(2, "Setting authentication signals\n");
    drive("rlpiden", core, !auth9_[core]);
    drive("rtpiden", core, !auth10_[core]);
}

// Merges the stored words of the selected cores by OR. With cores 0 and 1 selected and words 0x1
// and 0x4000, the result is 0x4001, so select a single core to read its own word. With no core
// selected the result is 0.
std::optional<pv::Tx_Result> RegisterFile::readCoreSignals(RegisterAccess& access) {
    uint32_t value = 0;
    for (uint32_t core = 0; core < kCores; ++core)
        if ((targetCpu_ >> core) & 1u) value |= coreConfig_[core];
    access.value = value;
    return pv::OK;
}

// Each selected core gets the whole word. Nothing is merged with the earlier one, so bits left at
// 0 are driven to their cleared level too.
std::optional<pv::Tx_Result> RegisterFile::writeCoreSignals(RegisterAccess& access) {
    log(2, "TrickBox: setCoreSignals(0x%x)\n", uint32_t(access.value));
    for (uint32_t core = 0; core < kCores; ++core)
        if ((targetCpu_ >> core) & 1u) applyCoreConfig(core, uint32_t(access.value));
    return pv::OK;
}

// Rebuilds the word from the two stored bits, again merged over the selected cores. Other bits of
// an earlier write are not kept and read as 0.
std::optional<pv::Tx_Result> RegisterFile::readAuthentication(RegisterAccess& access) {
    uint32_t value = 0;
    for (uint32_t core = 0; core < kCores; ++core)
        if ((targetCpu_ >> core) & 1u)
            value |= (uint32_t(auth10_[core]) << 10) | (uint32_t(auth9_[core]) << 9);
    access.value = value;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeAuthentication(RegisterAccess& access) {
    log(2, "TrickBox: setCoreSignals(0x%x)\n", uint32_t(access.value));
    for (uint32_t core = 0; core < kCores; ++core)
        if ((targetCpu_ >> core) & 1u) applyAuthentication(core, uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readTargetCpu(RegisterAccess& access) {
    access.value = targetCpu_;
    log(2, "Trickbox: target_cpu ->0x%x\n", targetCpu_);
    return pv::OK;
}

// The mask picks the cores for the core signal and authentication registers, and the interrupt
// drivers and the power controller are told of it at once. Software therefore has to write it
// before it uses those registers.
std::optional<pv::Tx_Result> RegisterFile::writeTargetCpu(RegisterAccess& access) {
    targetCpu_ = uint32_t(access.value);
    // The casts to the common base give the list a single element type. A driver that does not
    // exist is null and is skipped.
    for (SignalDriver* driver :
         {static_cast<SignalDriver*>(irq_.get()), static_cast<SignalDriver*>(fiq_.get()),
          static_cast<SignalDriver*>(irqNmi_.get()), static_cast<SignalDriver*>(fiqNmi_.get()),
          static_cast<SignalDriver*>(serror_.get())})
        if (driver) driver->setCoreMask(targetCpu_);
    if (power_) power_->setCoreMask(targetCpu_);
    return pv::OK;
}

// ---- interrupt drivers ----

uint32_t RegisterFile::timedValue(uint32_t value) {
    // The smaller of the two byte orders is taken as the count: 5 and 0x05000000 both give 5 and
    // return 7. Zero returns 0 without the added 2, so it stays apart from a count of 1, which
    // returns 3.
    const uint32_t v = std::min(value, byteReversed(value));
    return v == 0 ? 0 : v + 2;
}

namespace {
// The driver a register offset names.
enum DriverKind { Fiq, Irq, Serror, FiqNmi, IrqNmi, NoDriver };
// The result indexes the drivers arrays in readRaised, writeTrigger and writeClear, so their order
// must match the enum. Those arrays have no element for NoDriver, so the three handlers may serve
// only the offsets listed here.
DriverKind driverAt(uint32_t offset) {
    switch (offset) {
    case 0x008:
    case 0x010:
        return Fiq;
    case 0x00C:
    case 0x014:
        return Irq;
    case 0x1100:
    case 0x1104:
        return Serror;
    case 0x1130:
    case 0x1134:
        return FiqNmi;
    case 0x1138:
    case 0x113C:
        return IrqNmi;
    default:
        return NoDriver;
    }
}
} // namespace

std::optional<pv::Tx_Result> RegisterFile::readRaised(RegisterAccess& access) {
    SignalDriver* drivers[] = {fiq_.get(), irq_.get(), serror_.get(), fiqNmi_.get(), irqNmi_.get()};
    SignalDriver* driver = drivers[driverAt(access.offset)];
    access.value = driver ? driver->raisedMask() : 0;
    return pv::OK;
}

// The serror_ driver gets the written value unchanged, while the other four get it through
// timedValue: a write of 5 hands 5 to serror_ but 7 to irq_.
std::optional<pv::Tx_Result> RegisterFile::writeTrigger(RegisterAccess& access) {
    const DriverKind kind = driverAt(access.offset);
    SignalDriver* drivers[] = {fiq_.get(), irq_.get(), serror_.get(), fiqNmi_.get(), irqNmi_.get()};
    if (SignalDriver* driver = drivers[kind])
        driver->trigger(kind == Serror ? uint32_t(access.value) : timedValue(uint32_t(access.value)));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeClear(RegisterAccess& access) {
    SignalDriver* drivers[] = {fiq_.get(), irq_.get(), serror_.get(), fiqNmi_.get(), irqNmi_.get()};
    if (SignalDriver* driver = drivers[driverAt(access.offset)]) driver->clear();
    return pv::OK;
}

// Offset 0x590 sets the length for irq_ and its NMI counterpart together; any other offset served
// here goes to the fiq_ pair.
std::optional<pv::Tx_Result> RegisterFile::writeLength(RegisterAccess& access) {
    const uint32_t length = uint32_t(access.value);
    if (access.offset == 0x590) {
        if (irq_) irq_->setLength(length);
        if (irqNmi_) irqNmi_->setLength(length);
    } else {
        if (fiq_) fiq_->setLength(length);
        if (fiqNmi_) fiqNmi_->setLength(length);
    }
    return pv::OK;
}

// ---- power controller ----

std::optional<pv::Tx_Result> RegisterFile::writeScheduleRST(RegisterAccess& access) {
    // Accepts either byte order as timedValue does, but adds no 2: 0x0A000000 is passed on as 10.
    const uint32_t value = uint32_t(access.value);
    if (power_) power_->setScheduleRST(std::min(value, byteReversed(value)));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readDormantCtl(RegisterAccess& access) {
    access.value = power_ ? power_->getDormantCtl() : 0;
    log(2, "Trickbox: get DORMANTCTL target_cpu:0x%x -> 0x%x\n", targetCpu_, uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeDormantCtl(RegisterAccess& access) {
    if (power_) power_->setDormantCtl(uint32_t(access.value));
    log(2, "Trickbox: set DORMANTCTL target_cpu:0x%x <- 0x%x\n", targetCpu_, uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeSWResetCtl(RegisterAccess& access) {
    if (power_) power_->setSWResetCtl(uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeApplySWResetCtl(RegisterAccess& access) {
    if (power_) power_->applySWResetCtl(uint32_t(access.value));
    return pv::OK;
}

// Reacts to the Set state alone and pulses the reset of each configured core, then scu_reset. Each
// Set needs its Clear straight after it, or the line would stay asserted. Without a power
// controller nothing is pulsed, scu_reset included.
void RegisterFile::setWdreset(vk::Signal::State state) {
    if (state != vk::Signal::Set || !power_) return;
    const uint32_t cores = std::min<uint32_t>(params().num_cores, kCores);
    for (uint32_t n = 0; n < cores; ++n) {
        power_->driveReset(n, 0, vk::Signal::Set);
        power_->driveReset(n, 0, vk::Signal::Clear);
    }
    drive("scu_reset", true);
    drive("scu_reset", false);
}

// ---- pin and event registers ----

std::optional<pv::Tx_Result> RegisterFile::readEventStatus(RegisterAccess& access) {
    access.value = eventStatus_ ? eventStatus_->getValue() : 0;
    return pv::OK;
}

// The written value goes to clearBits as a mask and does not replace the content; writeSystemPins
// works the same way.
std::optional<pv::Tx_Result> RegisterFile::writeEventStatus(RegisterAccess& access) {
    if (eventStatus_) eventStatus_->clearBits(uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readExtendedTargetCpu(RegisterAccess& access) {
    access.value = eventStatus_ ? eventStatus_->getExtendedTargetCpu() : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeExtendedTargetCpu(RegisterAccess& access) {
    if (eventStatus_) eventStatus_->setExtendedTargetCpu(uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readSystemPins(RegisterAccess& access) {
    access.value = systemPins_ ? systemPins_->getValue() : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeSystemPins(RegisterAccess& access) {
    if (systemPins_) systemPins_->clearBits(uint32_t(access.value));
    return pv::OK;
}

// ---- wait registers ----

std::optional<pv::Tx_Result> RegisterFile::readWait(RegisterAccess& access) {
    // Offset 0x20 is entry 0, 0x24 is entry 1, and so on.
    const uint32_t index = (access.offset - 0x20) / 4;
    // A debug access should not use up simulated time, so it skips both waits. A transaction
    // without attributes counts as a normal access.
    if (!(access.tx->attributes && access.tx->attributes->isDebug())) {
        log(2, "Trickbox Wait Register %i read, waiting 0\n", int(index));
        waitCycles(0);
        log(2, "Trickbox Wait Register read, waiting 1\n");
        waitCycles(1);
        log(2, "Trickbox Wait Register read, waited\n");
    }
    // Fetched after the waits, so a word stored while this access was waiting is the one returned.
    access.value = wait_[index];
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeWait(RegisterAccess& access) {
    const uint32_t index = (access.offset - 0x20) / 4;
    if (!(access.tx->attributes && access.tx->attributes->isDebug())) {
        log(2, "Trickbox Wait Register %i write, waiting 0\n", int(index));
        waitCycles(0);
        log(2, "Trickbox Wait Register accessed, waiting 1\n");
        waitCycles(1);
        log(2, "Trickbox Wait Register accessed, waited\n");
    }
    // Stored after the waits, so until they are over a debug read still gives the old word.
    wait_[index] = uint32_t(access.value);
    return pv::OK;
}

// ---- debug request and debug control ----

std::optional<pv::Tx_Result> RegisterFile::readDbgreq(RegisterAccess& access) {
    access.value = dbgreqStatus_;
    return pv::OK;
}

// Serves both the immediate request and the timer's expiry, so that the pin and status bit 1
// change together. writeDbgreqCancel takes both back.
void RegisterFile::assertDebugRequest() {
    drive("dbgrq", true);
    dbgreqStatus_ |= 2;
}

std::optional<pv::Tx_Result> RegisterFile::writeDbgreq(RegisterAccess& access) {
    uint32_t value = uint32_t(access.value);
    log(3, "data = %x \n", value);
    if (value == 0) {
        log(2, "TrickBox: immediate DBGREQ\n");
        assertDebugRequest();
        return pv::OK;
    }
    // Counts up to 4096 are taken as written and larger ones as byte-reversed, so 0x0A000000 means
    // 10 cycles. A count that really exceeds 4096 has to be written reversed, since 0x2000 would
    // turn into 0x200000.
    if (value > 4096) value = byteReversed(value);
    log(2, "TrickBox: DBGREQ in %x cycles\n", value);
    startTimer(DbgreqTimer, value);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeDbgreqCancel(RegisterAccess&) {
    log(2, "TrickBox: cancel DBGREQ\n");
    // The timer is stopped before the pin is lowered, so that a pending expiry cannot raise it
    // again. A request already asserted is withdrawn as well.
    cancelTimer(DbgreqTimer);
    drive("dbgrq", false);
    dbgreqStatus_ &= ~2u;
    return pv::OK;
}

uint32_t RegisterFile::dbgreqExpired() {
    log(2, "TrickBox: DBGREQ asserted\n");
    assertDebugRequest();
    return 0;
}

std::optional<pv::Tx_Result> RegisterFile::readDebugControl(RegisterAccess& access) {
    access.value = debugControl_;
    log(2, "Trickbox: read GTB_DBG_CTRL -> 0x%x\n", debugControl_);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeDebugControl(RegisterAccess& access) {
    setDebugControl(uint32_t(access.value));
    return pv::OK;
}

void RegisterFile::setDebugControl(uint32_t value) {
    // Bits 4 and 5 keep their present level and the write supplies the rest: with 0x20 stored,
    // writing 0x11 gives 0x21. Bits 2 and 3, which setDbgack sets, are not protected, so writing
    // them as 0 clears them.
    debugControl_ = (value & ~0x30u) | (debugControl_ & 0x30u);
    log(2, "setDebugControl 0x%x ->%08x\n", value, debugControl_);
    driveDebugControl();
    if (params().trickbox_arch > 7 && ((debugControl_ >> 13) & 1u)) {
        std::fputs("** TEST SKIPPED **\n# Debug Vemo core not available in v8 platform\n", console_);
        // The notice is flushed before finishSimulation is called, so that it is out before the
        // run stops.
        std::fflush(console_);
        checkTubeOutput();
        if (power_) power_->finishSimulation(params().full_shutdown);
    }
}

void RegisterFile::driveDebugControl() {
    auto bit = [this](uint32_t b) { return ((debugControl_ >> b) & 1u) != 0; };
    drive("dbgen", bit(0));
    drive("dbgoslockinit", bit(9));
    drive("dbgrestart", bit(10));
    // Up to architecture 7 bit 13 holds this active-low reset down. Above that the pin is not
    // driven, and setDebugControl ends the run for the same bit.
    if (params().trickbox_arch <= 7) drive("hresetn_debug_core", !bit(13));
    drive("dbgswenable", bit(7));
    drive("PADDRDBG31", bit(8));
}

// Changes one bit of the stored word from an input signal and drives no output. Going through
// setDebugControl would drive all the debug pins again.
void RegisterFile::setCommBit(vk::Signal::State state, uint32_t bit, const char* name) {
    const bool high = state == vk::Signal::Set;
    if (high)
        debugControl_ |= 1u << bit;
    else
        debugControl_ &= ~(1u << bit);
    log(2, "TrickBox %s.setValue(%i) secure_debug=0x%x\n", name, int(high), debugControl_);
}

// Set marks bit 2 and any other state marks bit 3. Neither is cleared here, so after a full pulse
// both are set, until a write to the debug control register replaces them.
void RegisterFile::setDbgack(vk::Signal::State state) {
    debugControl_ |= state == vk::Signal::Set ? 4u : 8u;
}

// ---- wake requests and the clear-exclusive handshake ----

void RegisterFile::setWakeRequest(uint32_t index, vk::Signal::State state) {
    // An index beyond the table is ignored.
    if (index < wakeLevels_.size()) wakeLevels_[index] = state == vk::Signal::Set;
}

std::optional<pv::Tx_Result> RegisterFile::readWakeSelector(RegisterAccess& access) {
    access.value = wakeSelector_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeWakeSelector(RegisterAccess& access) {
    wakeSelector_ = uint32_t(access.value);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readWakeLevel(RegisterAccess& access) {
    // A selector above 255 reads as 0 without touching the table, so wakeLevels_ must hold at
    // least 256 entries.
    access.value = wakeSelector_ <= 255 && wakeLevels_[wakeSelector_] ? 1 : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readClrexmon(RegisterAccess& access) {
    access.value = clrexmonack_ ? 1 : 0;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeClrexmon(RegisterAccess& access) {
    // Bit 0 alone gives the level, and without a bound output the write has no effect. The
    // acknowledgement that readClrexmon returns is separate state, which this write leaves alone.
    if (outputBound("clrexmonreq")) drive("clrexmonreq", access.value & 1);
    return pv::OK;
}

} // namespace Trickbox

// The test device's mailbox, cycle timer, counter, interrupt and timer registers, and its random numbers.
#include "components/trickbox/trickbox_register_file.h"

#include "components/trickbox/trickbox_random.h"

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

// ---- mailbox, cycle timer, counter, irqs, asyncvicsel ----

std::optional<pv::Tx_Result> RegisterFile::readMailbox(RegisterAccess& access) {
    access.value = mailbox_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeMailbox(RegisterAccess& access) {
    mailbox_ = uint32_t(access.value);
    log(2, "Debug/PE mailbox = 0x%x\n", mailbox_);
    return pv::OK;
}

namespace {
// The port is looked up anew on each call. A missing port, one of another type or an unbound
// getValue counts as 0 ticks, so the cycle timer then stands still instead of failing.
uint64_t coreZeroTicks(vk::ComponentBase& owner) {
    auto* port =
        dynamic_cast<Validation_Pexacore_NMS::InstructionCount_D7*>(owner.lookupPort("cpu_ticks", 0));
    return port && !port->getValue.isUnbound() ? port->getValue() : 0;
}
} // namespace

std::optional<pv::Tx_Result> RegisterFile::readCycleTimer(RegisterAccess& access) {
    // The difference is cut to 32 bits, so it wraps. After a write of 100 at tick 1000 the base is
    // 1100: a read at tick 1000 gives 0xFFFFFF9C (logged as -100), one at tick 1100 gives 0, and
    // later reads count up.
    const uint32_t value = uint32_t(coreZeroTicks(owner_) - cycleTimerBase_);
    access.value = value;
    log(2, "Trickbox: get cycle timer = %d\n", int(value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeCycleTimer(RegisterAccess& access) {
    cycleTimerBase_ = coreZeroTicks(owner_) + uint32_t(access.value);
    log(2, "Trickbox set cycle timer = 0x%x\n", uint32_t(access.value));
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readCounter(RegisterAccess& access) {
    // Reading changes the register: it is incremented first, so after a write of 5 the next two
    // reads give 6 and 7.
    access.value = ++counter_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeCounter(RegisterAccess& access) {
    counter_ = uint32_t(access.value);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readIrqs(RegisterAccess& access) {
    access.value = irqsWord_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeIrqs(RegisterAccess& access) {
    irqsWord_ = uint32_t(access.value);
    for (uint32_t i = 0; i < 32; ++i)
        drive("irqs", i, (irqsWord_ >> i) & 1u);
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::readAsyncvicsel(RegisterAccess& access) {
    access.value = asyncvicsel_;
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeAsyncvicsel(RegisterAccess& access) {
    // Three bits are kept for reading back, but bit 0 alone drives the line: 0xD reads back as 5
    // and sets vicenable.
    asyncvicsel_ = uint32_t(access.value) & 7;
    drive("vicenable", access.value & 1);
    log(2, "Trickbox: asyncvicsel = 0x%x\n", uint32_t(access.value));
    return pv::OK;
}

// ---- timers ----

std::optional<pv::Tx_Result> RegisterFile::writeEventTimer(RegisterAccess& access) {
    const uint32_t value = uint32_t(access.value);
    if (value == 0xFFFFFFFF) {
        cancelTimer(EventTimer);
        log(2, "Trickbox event cancelled\n");
        return pv::OK;
    }
    log(2, "Trickbox event timeout = %d cycles\n", int(value));
    // The timer is started with two more than the written value, while the log shows the value as
    // written: 10 starts it with 12.
    startTimer(EventTimer, value + 2);
    return pv::OK;
}

uint32_t RegisterFile::eventExpired() {
    log(2, "TrickBox: event timeout\n");
    // The line is raised and lowered within one call, so listeners see a pulse and the line is
    // left low.
    drive("event", true);
    drive("event", false);
    return 0;
}

std::optional<pv::Tx_Result> RegisterFile::writeWatchdog(RegisterAccess& access) {
    const uint32_t value = uint32_t(access.value);
    if (value == 0xFFFFFFFF) {
        cancelTimer(WatchdogTimer);
        log(2, "Trickbox watchdog cancelled\n");
        return pv::OK;
    }
    log(2, "Trickbox watchdog timeout = %d cycles\n", int(value));
    // With disable_watchdog set the write is still logged and answered with OK, but it starts no
    // timer.
    if (!params().disable_watchdog) startTimer(WatchdogTimer, value);
    return pv::OK;
}

uint32_t RegisterFile::watchdogExpired() {
    log(2, "TrickBox: watchdog timeout\n");
    // Expiry drives no line; it asks the owner to shut the simulation down.
    owner_.simShutdown();
    return 0;
}

// ---- random numbers ----

std::optional<pv::Tx_Result> RegisterFile::readRand(RegisterAccess& access) {
    access.value = randomDraw();
    return pv::OK;
}

std::optional<pv::Tx_Result> RegisterFile::writeRand(RegisterAccess& access) {
    // The written value goes to the seed and is not stored for reading back; readRand draws a
    // number instead.
    randomSeed(uint32_t(access.value));
    return pv::OK;
}

} // namespace Trickbox

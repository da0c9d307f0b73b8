#pragma once
// Latches of the interrupt-type signals the cores raise towards the system: three system error
// pins in one word, and six per-core interrupt outputs in one word per core, which software reads
// and clears for the core it selects.

#include "components/trickbox/trickbox_memory_map.h"
#include "framework/component/standard_ports.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TrickboxLogger;

namespace vk {
class ComponentBase;
}

// A latched word and the current level of its inputs.  Bit numbers are taken modulo 32.
struct PinStatus {
    uint32_t value = 0; // latched: a set bit stays set until cleared (level inputs aside)
    uint32_t raw = 0;   // 1 while the input is asserted

    uint32_t get() const { return value; }
    void assertBit(uint32_t bit) {
        value |= mask(bit);
        raw |= mask(bit);
    }
    // A sticky input lets go: the latched bit stays.
    void releaseBit(uint32_t bit) { raw &= ~mask(bit); }
    // A level input lets go: the latched bit goes too.
    void dropBit(uint32_t bit) {
        value &= ~mask(bit);
        raw &= ~mask(bit);
    }
    // Bits whose input is still asserted are set again at once.
    void clearBits(uint32_t bits) { value = (value & ~bits) | raw; }
    // "0x<value> (raw = 0x<raw>)" in lower-case hexadecimal.
    std::string toString() const;

private:
    static uint32_t mask(uint32_t bit) { return 1u << (bit & 31u); }
};

namespace Trickbox {
class PinInput;
}

// SYSTEM_PIN_VALUE: faultirq_in (bit 0), errorirq_in (bit 4) and criticalirq_in (bit 8), every
// core's input of a kind on the same bit.
class SystemPinValueRegister : public Trickbox::Component {
public:
    static constexpr uint32_t kOffset = 0x1110;

    // Wires its signals to the owner's ports "<kind>[i]" for i below count, where they exist.
    SystemPinValueRegister(vk::ComponentBase& owner, TrickboxLogger& logger, uint32_t count);
    ~SystemPinValueRegister() override;

    void buildRegisterInterface(Trickbox::MemoryMap& map) override;

    uint32_t getValue() const;
    void clearBits(uint32_t mask);
    // An input changed: state 0 asserts.
    void setPin(vk::Signal::State state, const char* name, uint32_t bit);

    const PinStatus& status() const { return status_; }
    PinStatus& status() { return status_; } // a checkpoint's restore

private:
    TrickboxLogger& logger_;
    PinStatus status_;
    std::vector<std::unique_ptr<vk::Signal>> signals_[3];
    std::vector<std::unique_ptr<Trickbox::PinInput>> inputs_;
};

// CORE_GENERATED_IRQ_PIN_VALUE of the core `extended_target_cpu` selects: pmuirq_in (bit 0),
// ctiirq_in (4), commirq_in (8), pmbirq_in (12, level), trbirq_in (16, level), timerirq_in (20).
class EventStatusRegisters : public Trickbox::Component {
public:
    static constexpr uint32_t kOffset = 0xb0;
    static constexpr uint32_t kExtendedTargetCpuOffset = 0xf0;

    EventStatusRegisters(vk::ComponentBase& owner, TrickboxLogger& logger, uint32_t count);
    ~EventStatusRegisters() override;

    void buildRegisterInterface(Trickbox::MemoryMap& map) override;

    // The selected core's word; 0 when the selection is out of range.
    uint32_t getValue() const;
    // Clears in the selected core's word; nothing when the selection is out of range.
    void clearBits(uint32_t mask);
    uint32_t getExtendedTargetCpu() const { return extendedTargetCpu_; }
    // Stored as written, without a range test.
    void setExtendedTargetCpu(uint32_t core) { extendedTargetCpu_ = core; }
    // Input `index` of a kind changed: state 0 asserts.
    void setPin(uint32_t index, vk::Signal::State state, const char* name, uint32_t bit);

    uint32_t count() const { return count_; }
    const PinStatus& status(uint32_t core) const { return status_.at(core); }
    PinStatus& status(uint32_t core) { return status_.at(core); } // a checkpoint's restore

private:
    uint32_t count_;
    uint32_t extendedTargetCpu_ = 0;
    std::vector<PinStatus> status_;
    TrickboxLogger& logger_;
    std::vector<std::unique_ptr<vk::Signal>> signals_[6];
    std::vector<std::unique_ptr<Trickbox::PinInput>> inputs_;
};

#pragma once
// The drivers through which software raises interrupts on the cores: one per kind (IRQ, FIQ, their
// non-maskable variants, SError), each with a clock timer for delayed triggers and hold lengths,
// one output per core and the set of outputs it holds raised.  Outputs are the test device's
// per-core signal ports, or shared peripheral interrupts set through the interrupt controller's
// test breakout.

#include "framework/component/standard_ports.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TrickboxLogger;
class protocol_GICv3TrickboxStimulus;

namespace cp {
class SerializationInterface;
}

namespace vk {
class ClockTimer;
class ComponentBase;
class SimulationContext;
} // namespace vk

class SignalDriver {
public:
    // The timer ("timer_control") counts cycles of the owner's "clock" port.  Throws
    // std::runtime_error when the context has no scheduler.
    SignalDriver(vk::SimulationContext* context, vk::ComponentBase& owner, uint32_t outputCount,
                 uint32_t coreMask, TrickboxLogger& logger, const std::string& name);
    virtual ~SignalDriver();
    SignalDriver(const SignalDriver&) = delete;
    SignalDriver& operator=(const SignalDriver&) = delete;

    // Bit i: output i is held raised (outputs from 32 up do not fit).
    virtual uint32_t raisedMask() const;
    // 0 raises the outputs of the core mask at once; otherwise after that many clock cycles,
    // choosing the outputs by the core mask of that moment.
    virtual void trigger(uint32_t cycles);
    // Cancels a pending trigger and lowers the raised outputs of the core mask.
    virtual void clear();
    virtual void serialize(cp::SerializationInterface& serializer);
    virtual void raiseOutput(uint32_t index) = 0;
    virtual void lowerOutput(uint32_t index) = 0;
    // The timer's expiry; the result is the next interval in cycles (0: none).
    virtual uint32_t timerExpired();

    void setCoreMask(uint32_t mask) { coreMask_ = mask; }
    // Single outputs, whatever the core mask.  An index at or beyond the outputs changes nothing.
    void raiseOne(uint32_t index);
    void lowerOne(uint32_t index);
    // State 0 raises, 1 lowers, anything else does nothing.
    void setOne(uint32_t index, uint32_t state);

    const std::string& name() const { return name_; }
    uint32_t outputCount() const { return outputCount_; }
    uint32_t coreMask() const { return coreMask_; }
    bool scheduled() const { return scheduled_; }
    vk::ClockTimer& timer() { return *timer_; }

protected:
    bool selected(uint32_t index) const { return index < 32 && ((coreMask_ >> index) & 1u) != 0; }
    // Raises and marks every output of the core mask.
    void raiseSelected();
    void logf(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    uint32_t outputCount_;
    std::unique_ptr<vk::ClockTimer> timer_;
    bool scheduled_ = false;
    TrickboxLogger& logger_;
    std::string name_;
    std::vector<bool> raised_;
    uint32_t coreMask_;

private:
    uint32_t onTimer() { return timerExpired(); }
    vk::TimerCallbackPort callback_;
};

class InterruptDriver : public SignalDriver {
public:
    using SignalDriver::SignalDriver;

    // When the hold length is not 0, outputs raised by a trigger are lowered that many cycles
    // later; it is one-shot (the lowering expiry and every clear reset it to 0).
    void setLength(uint32_t length);
    uint32_t length() const { return length_; }

    void trigger(uint32_t cycles) override;
    void clear() override;
    void serialize(cp::SerializationInterface& serializer) override;
    uint32_t timerExpired() override;

protected:
    uint32_t length_ = 0;
};

// Outputs on the owner's per-core signal ports "<port>[i]".
class PortInterruptDriver : public InterruptDriver {
public:
    PortInterruptDriver(vk::SimulationContext* context, vk::ComponentBase& owner, uint32_t outputCount,
                        uint32_t coreMask, const std::string& portName, TrickboxLogger& logger,
                        const std::string& name);
    ~PortInterruptDriver() override;

    void raiseOutput(uint32_t index) override;
    void lowerOutput(uint32_t index) override;

private:
    void drive(uint32_t index, vk::Signal::State state);

    std::vector<std::unique_ptr<vk::Signal>> outputs_;
};

// Outputs as shared peripheral interrupts: output i sets or clears SPI id i through the breakout.
class SPIInterruptDriver : public InterruptDriver {
public:
    // The ids are copied; the stimulus interface is not owned.
    SPIInterruptDriver(vk::SimulationContext* context, vk::ComponentBase& owner, uint32_t outputCount,
                       uint32_t coreMask, protocol_GICv3TrickboxStimulus* stimulus, const int32_t* spiIds,
                       uint32_t idCount, TrickboxLogger& logger, const std::string& name);
    ~SPIInterruptDriver() override;

    void raiseOutput(uint32_t index) override;
    void lowerOutput(uint32_t index) override;

    const std::vector<int32_t>& spiIds() const { return spiIds_; }

private:
    void change(uint32_t index, bool on);

    protocol_GICv3TrickboxStimulus* stimulus_;
    std::vector<int32_t> spiIds_;
};

// SError on "serror_out"; its raised mask also shows any of outputs 0 to 3 in bit 0.
class PexaSErrorDriver : public PortInterruptDriver {
public:
    PexaSErrorDriver(vk::SimulationContext* context, vk::ComponentBase& owner, uint32_t outputCount,
                     uint32_t coreMask, TrickboxLogger& logger);
    ~PexaSErrorDriver() override;

    uint32_t raisedMask() const override;
};

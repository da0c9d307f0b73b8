/*
 * Turns level changes on interrupt inputs into latched bits that software reads and clears through
 * two memory-mapped registers. Each input gets a signal and a small handler object that remembers
 * its index, and every change ends in setPin of the owning register, which updates a PinStatus.
 * The system register folds all indexes of a kind into one bit of a single word. The per-core
 * register keeps a word per index, and extendedTargetCpu_ selects the word that reads and clears
 * act on.
 */
#include "components/trickbox/pin_event_registers.h"

#include "components/trickbox/trickbox_logger.h"
#include "framework/component/component_base.h"

#include <cstdio>
#include <functional>

namespace Trickbox {

// One input element: the signal's setValue calls the handler with the element's own data.
class PinInput {
public:
    // A behaviour binding takes an object and a member function, so a lambda that carries its
    // index needs this object to live in.
    explicit PinInput(std::function<void(vk::Signal::State)> handler) : handler_(std::move(handler)) {}
    void setValue(vk::Signal::State state) { handler_(state); }

private:
    std::function<void(vk::Signal::State)> handler_;
};

} // namespace Trickbox

namespace {

// The message name is separate from the port name because the two differ for commirq_in and
// timerirq_in.
struct PinKind {
    const char* port;
    const char* message; // the name in messages
    uint32_t bit;
};

// The position of an entry is also the index into signals_, so the table, that array and the loops
// over it must agree in length.
const PinKind kSystemPins[] = {
    {"faultirq_in", "faultirq_in", 0},
    {"errorirq_in", "errorirq_in", 4},
    {"criticalirq_in", "criticalirq_in", 8},
};

// In the order the inputs are wired.
const PinKind kCorePins[] = {
    {"pmuirq_in", "pmuirq_in", 0}, {"pmbirq_in", "pmbirq_in", 12}, {"trbirq_in", "trbirq_in", 16},
    {"ctiirq_in", "ctiirq_in", 4}, {"commirq_in", "commirq", 8},   {"timerirq_in", "timerirq", 20},
};

// The level inputs: deasserting drops the latched bit.
bool isLevelBit(uint32_t bit) {
    // Bits 12 and 16 are pmbirq_in and trbirq_in. The test goes by bit number, so moving either
    // pin in the table above means changing it here too.
    return bit == 12 || bit == 16;
}

// Logs print 1 for an asserted input, although the asserting state itself has the value 0.
int level(vk::Signal::State state) {
    return state == vk::Signal::Set ? 1 : 0;
}

// Makes `count` signals, connects each to the owner's port of that name and index where it exists,
// then binds the handler of each element.
void wireInputs(vk::ComponentBase& owner, const char* port, uint32_t count,
                std::vector<std::unique_ptr<vk::Signal>>& signals,
                std::vector<std::unique_ptr<Trickbox::PinInput>>& inputs,
                const std::function<void(uint32_t, vk::Signal::State)>& handler) {
    for (uint32_t i = 0; i < count; ++i)
        signals.push_back(std::make_unique<vk::Signal>());
    // A missing port leaves its signal unconnected but still in the vector, so that position i
    // keeps meaning input i.
    for (uint32_t i = 0; i < count; ++i)
        if (vk::Port* external = owner.lookupPort(port, int(i))) signals[i]->connect(external);
    for (uint32_t i = 0; i < count; ++i) {
        // The lambda copies the handler, since the reference passed in may not outlive this call.
        inputs.push_back(std::make_unique<Trickbox::PinInput>(
            [handler, i](vk::Signal::State state) { handler(i, state); }));
        // The bound pointer stays good while later calls append to the same vector, because each
        // element is allocated on its own.
        signals[i]->setValue.addBehaviour(
            vk::BehaviourBinding(inputs.back().get(), &Trickbox::PinInput::setValue));
    }
}

void disconnectAll(std::vector<std::unique_ptr<vk::Signal>>* vectors, size_t count) {
    for (size_t v = 0; v < count; ++v)
        for (auto& signal : vectors[v])
            signal->disconnectAll();
}

} // namespace

std::string PinStatus::toString() const {
    // The longest text, with eight digits in both numbers, is 29 characters and fits the buffer.
    char text[48];
    std::snprintf(text, sizeof text, "0x%x (raw = 0x%x)", value, raw);
    return text;
}

// ---- SystemPinValueRegister ----

SystemPinValueRegister::SystemPinValueRegister(vk::ComponentBase& owner, TrickboxLogger& logger,
                                               uint32_t count)
    : logger_(logger) {
    for (size_t k = 0; k < 3; ++k) {
        const PinKind& kind = kSystemPins[k];
        wireInputs(
            owner, kind.port, count, signals_[k], inputs_,
            [this, kind](uint32_t, vk::Signal::State state) { setPin(state, kind.message, kind.bit); });
    }
}

SystemPinValueRegister::~SystemPinValueRegister() {
    // The handler objects are destroyed before the signals, being declared after them, so the
    // connections are cut first and no signal can call a handler that is gone.
    disconnectAll(signals_, 3);
}

void SystemPinValueRegister::buildRegisterInterface(Trickbox::MemoryMap& map) {
    using Handler = Trickbox::RegisterInterfaceBuilder::TransactionHandlerImpl<
        SystemPinValueRegister, unsigned int, uint32_t, uint32_t, &SystemPinValueRegister::getValue,
        &SystemPinValueRegister::clearBits, Trickbox::RegisterInterfaceBuilder::Unchanged>;
    // Covers the four bytes from 0x1110 to 0x1113. A write arrives at clearBits, so software
    // writes ones to the bits it wants cleared.
    map.addHandler(kOffset, kOffset + 3, std::make_unique<Handler>(this));
}

uint32_t SystemPinValueRegister::getValue() const {
    TrickboxLogger::logf(&logger_, 2, "TrickBox: get SYSTEM_PIN_VALUE = %s\n", status_.toString().c_str());
    return status_.get();
}

void SystemPinValueRegister::clearBits(uint32_t mask) {
    TrickboxLogger::logf(&logger_, 2, "TrickBox: clear SYSTEM_PIN_VALUE bits 0x%x -> %s\n", mask,
                         status_.toString().c_str());
    // With value 0x11 and raw 0x10, clearing 0x11 leaves 0x10, because the input on bit 4 is still
    // asserted.
    status_.clearBits(mask);
}

// All three system pins are sticky, so a release only changes the raw level and the latched bit
// waits for clearBits.
void SystemPinValueRegister::setPin(vk::Signal::State state, const char* name, uint32_t bit) {
    if (state == vk::Signal::Set)
        status_.assertBit(bit);
    else
        status_.releaseBit(bit);
    TrickboxLogger::logf(&logger_, 2, "TrickBox: %s[%d].setValue(%i) SYSTEM_PIN_VALUE=%s\n", name, int(bit),
                         level(state), status_.toString().c_str());
}

// ---- EventStatusRegisters ----

EventStatusRegisters::EventStatusRegisters(vk::ComponentBase& owner, TrickboxLogger& logger, uint32_t count)
    : count_(count), status_(count), logger_(logger) {
    for (size_t k = 0; k < 6; ++k) {
        // The lambda copies the entry and passes the index on, unlike the system register, which
        // drops it.
        const PinKind& kind = kCorePins[k];
        wireInputs(owner, kind.port, count, signals_[k], inputs_,
                   [this, kind](uint32_t index, vk::Signal::State state) {
                       setPin(index, state, kind.message, kind.bit);
                   });
    }
}

EventStatusRegisters::~EventStatusRegisters() {
    disconnectAll(signals_, 6);
}

void EventStatusRegisters::buildRegisterInterface(Trickbox::MemoryMap& map) {
    using Handler = Trickbox::RegisterInterfaceBuilder::TransactionHandlerImpl<
        EventStatusRegisters, unsigned int, uint32_t, uint32_t, &EventStatusRegisters::getValue,
        &EventStatusRegisters::clearBits, Trickbox::RegisterInterfaceBuilder::Unchanged>;
    map.addHandler(kOffset, kOffset + 3, std::make_unique<Handler>(this));
}

uint32_t EventStatusRegisters::getValue() const {
    // The selection is stored untested, so each use has to check it before indexing status_.
    const uint32_t core = extendedTargetCpu_;
    if (core >= count_) {
        TrickboxLogger::logf(
            &logger_, 2,
            "TrickBox: get CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x%x (out of range) "
            "->0x0\n",
            core);
        return 0;
    }
    TrickboxLogger::logf(&logger_, 2,
                         "TrickBox: get CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x%x ->%s\n", core,
                         status_[core].toString().c_str());
    return status_[core].get();
}

void EventStatusRegisters::clearBits(uint32_t mask) {
    const uint32_t core = extendedTargetCpu_;
    if (core >= count_) {
        TrickboxLogger::logf(
            &logger_, 2,
            "TrickBox: clear CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x%x out of range\n", core);
        return;
    }
    status_[core].clearBits(mask);
    TrickboxLogger::logf(
        &logger_, 2, "TrickBox: clear CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x%x bits 0x%x ->%s\n",
        core, mask, status_[core].toString().c_str());
}

void EventStatusRegisters::setPin(uint32_t index, vk::Signal::State state, const char* name, uint32_t bit) {
    // The wired handlers pass indexes below count_; the test is for direct callers of this public
    // method.
    if (index >= count_) {
        TrickboxLogger::logf(&logger_, 2, "TrickBox %s[%d].setValue(%d) failed as port is out of range\n",
                             name, int(index), level(state));
        return;
    }
    PinStatus& status = status_[index];
    // After an assert and a release, pmbirq_in leaves its bit at 0, whereas pmuirq_in leaves bit 0
    // set until software clears it.
    if (state == vk::Signal::Set)
        status.assertBit(bit);
    else if (isLevelBit(bit))
        status.dropBit(bit);
    else
        status.releaseBit(bit);
    TrickboxLogger::logf(&logger_, 2, "TrickBox %s[%d].setValue(%d) core_generated_irq_pin_value=%s\n", name,
                         int(index), level(state), status.toString().c_str());
}

/*
 * Raises and lowers interrupt outputs, at once or after a delay counted by a clock timer, and
 * remembers which outputs it holds raised. The base class picks outputs by the core mask and hands
 * the actual change to a subclass, which either sets a signal port or edits a word of SPI bits.
 * One timer serves both the delay before raising and the hold time before lowering, and scheduled_
 * tells an expiry which of the two has run out. The flags in raised_ must change together with the
 * outputs, because clear, the raised mask and the checkpoint all rely on them.
 */
#include "components/trickbox/interrupt_drivers.h"

#include "components/trickbox/trickbox_logger.h"
#include "framework/checkpoint/serialization.h"
#include "framework/component/component_base.h"
#include "model/clock/clock_timer.h"
#include "protocols/generated_ports.h"

#include <cctype>
#include <cstdarg>

// ---- SignalDriver ----

SignalDriver::SignalDriver(vk::SimulationContext* context, vk::ComponentBase& owner, uint32_t outputCount,
                           uint32_t coreMask, TrickboxLogger& logger, const std::string& name)
    : outputCount_(outputCount), timer_(std::make_unique<vk::ClockTimer>("timer_control", context)),
      logger_(logger), name_(name), raised_(outputCount, false), coreMask_(coreMask) {
    vk::connectPorts(owner.findPort("clock"), timer_->findPort("clk_in"));
    // The binding goes to onTimer, which calls the virtual timerExpired, so a subclass's expiry
    // runs although the base constructor makes the connection.
    callback_.signal.addBehaviour(vk::BehaviourBinding(this, &SignalDriver::onTimer));
    vk::connectPorts(&callback_, timer_->findPort("timer_callback"));
}

SignalDriver::~SignalDriver() {
    // The timer's callback points into this object, so a pending expiry and the connection both
    // have to go before the members do.
    timer_->cancelTimer();
    callback_.disconnectAll();
}

void SignalDriver::logf(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    logger_.vlog(2, format, arguments);
    va_end(arguments);
}

uint32_t SignalDriver::raisedMask() const {
    uint32_t mask = 0;
    // The bound of 32 keeps the shift defined. With outputs 0 and 2 raised the result is 0x5.
    for (uint32_t i = 0; i < outputCount_ && i < 32; ++i)
        if (raised_[i]) mask |= 1u << i;
    return mask;
}

// Drives outputs that are already marked as well, so a repeated trigger sends the raise again;
// clear, in contrast, skips outputs that are not marked.
void SignalDriver::raiseSelected() {
    for (uint32_t i = 0; i < outputCount_; ++i)
        if (selected(i)) {
            raiseOutput(i);
            raised_[i] = true;
        }
}

void SignalDriver::trigger(uint32_t cycles) {
    if (cycles != 0) {
        logf("TrickBox: %s in %d cycles\n", name_.c_str(), int(cycles));
        timer_->setTimer(cycles);
        scheduled_ = true;
        return;
    }
    logf("TrickBox: Immediate %s\n", name_.c_str());
    raiseSelected();
}

// An output raised under an earlier core mask stays raised when the present mask leaves it out.
// With outputs 0 and 1 raised and the mask changed from 0x3 to 0x1, only output 0 is lowered and
// output 1 keeps its mark.
void SignalDriver::clear() {
    timer_->cancelTimer();
    scheduled_ = false;
    for (uint32_t i = 0; i < outputCount_; ++i)
        if (selected(i) && raised_[i]) {
            lowerOutput(i);
            raised_[i] = false;
        }
}

uint32_t SignalDriver::timerExpired() {
    if (!scheduled_) return 0;
    logf("TrickBox: %s timer expired ..triggered %s\n", name_.c_str(), name_.c_str());
    raiseSelected();
    scheduled_ = false;
    return 0;
}

void SignalDriver::serialize(cp::SerializationInterface& serializer) {
    std::string prefix = name_;
    // The cast matters because tolower is undefined for negative char values. The name "SError"
    // gives keys such as "serror_scheduled".
    for (char& c : prefix)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    timer_->serialize((prefix + "_clocktimer").c_str(), &serializer);
    serializer.field((prefix + "_scheduled").c_str(), scheduled_);
    // The outputs themselves (not a subclass's view of them); restoring raises and lowers the
    // outputs to match, since nothing else would bring a raised interrupt back.
    uint32_t raised = SignalDriver::raisedMask();
    serializer.field((prefix + "_raised").c_str(), raised);
    if (serializer.isSaving()) return;
    for (uint32_t i = 0; i < outputCount_ && i < 32; ++i) {
        const bool wanted = (raised >> i & 1u) != 0;
        // Outputs that already match the saved state are left alone, so a restore produces real
        // transitions and no repeats.
        if (wanted == raised_[i]) continue;
        if (wanted)
            raiseOutput(i);
        else
            lowerOutput(i);
        raised_[i] = wanted;
    }
}

void SignalDriver::raiseOne(uint32_t index) {
    if (index >= outputCount_) return;
    raiseOutput(index);
    raised_[index] = true;
}

void SignalDriver::lowerOne(uint32_t index) {
    if (index >= outputCount_) return;
    lowerOutput(index);
    raised_[index] = false;
}

void SignalDriver::setOne(uint32_t index, uint32_t state) {
    if (state == vk::Signal::Set)
        raiseOne(index);
    else if (state == vk::Signal::Clear)
        lowerOne(index);
}

// ---- InterruptDriver ----

void InterruptDriver::setLength(uint32_t length) {
    // Starts no timer by itself. An immediate trigger reads the length at once, a delayed one at
    // its expiry, so a length set while the trigger is pending still counts.
    length_ = length;
    logf("Trickbox: %s length = 0x%x\n", name_.c_str(), length);
}

// With a length of 5, trigger(0) raises now and lowers 5 cycles later, while trigger(10) raises
// after 10 cycles and lowers after 15.
void InterruptDriver::trigger(uint32_t cycles) {
    SignalDriver::trigger(cycles);
    // The scheduled flag stays clear, so this expiry lowers.
    if (cycles == 0 && length_ != 0) timer_->setTimer(length_);
}

void InterruptDriver::clear() {
    length_ = 0;
    SignalDriver::clear();
}

uint32_t InterruptDriver::timerExpired() {
    if (scheduled_) {
        logf("TrickBox: %s timer expired ..triggered %s\n", name_.c_str(), name_.c_str());
        raiseSelected();
        // Dropped before the length is returned as the next interval, so that the following expiry
        // takes the lowering branch below.
        scheduled_ = false;
        if (length_ == 0) return 0;
        logf("TrickBox: %s clear in %d cycles\n", name_.c_str(), int(length_));
        return length_;
    }
    if (length_ != 0) {
        logf("TrickBox: %s timer expired ..cleared %s\n", name_.c_str(), name_.c_str());
        // Lowers by the core mask of this moment, not the one in force when the outputs were
        // raised, and without looking at raised_.
        for (uint32_t i = 0; i < outputCount_; ++i)
            if (selected(i)) {
                lowerOutput(i);
                raised_[i] = false;
            }
        length_ = 0;
    }
    return 0;
}

void InterruptDriver::serialize(cp::SerializationInterface& serializer) {
    SignalDriver::serialize(serializer);
    std::string prefix = name_;
    for (char& c : prefix)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // A length other than 0 with the scheduled flag clear is how a hold in progress looks, so a
    // restored run needs it to lower the outputs in time.
    serializer.field((prefix + "_length").c_str(), length_);
}

// ---- PortInterruptDriver ----

PortInterruptDriver::PortInterruptDriver(vk::SimulationContext* context, vk::ComponentBase& owner,
                                         uint32_t outputCount, uint32_t coreMask, const std::string& portName,
                                         TrickboxLogger& logger, const std::string& name)
    : InterruptDriver(context, owner, outputCount, coreMask, logger, name) {
    for (uint32_t i = 0; i < outputCount; ++i)
        outputs_.push_back(std::make_unique<vk::Signal>());
    // The connections are given the signals' addresses, which stay put because each signal is its
    // own allocation.
    for (uint32_t i = 0; i < outputCount; ++i)
        vk::connectPorts(outputs_[i].get(), owner.findPort(portName, int(i)));
}

PortInterruptDriver::~PortInterruptDriver() {
    for (auto& output : outputs_)
        output->disconnectAll();
}

void PortInterruptDriver::drive(uint32_t index, vk::Signal::State state) {
    if (index >= outputs_.size()) return;
    vk::Signal& output = *outputs_[index];
    // An output with nothing connected is skipped quietly; the callers in the base class still
    // mark it as raised.
    if (!output.setValue.isUnbound()) output.setValue(state);
}

void PortInterruptDriver::raiseOutput(uint32_t index) {
    drive(index, vk::Signal::Set);
}

void PortInterruptDriver::lowerOutput(uint32_t index) {
    drive(index, vk::Signal::Clear);
}

// ---- SPIInterruptDriver ----

SPIInterruptDriver::SPIInterruptDriver(vk::SimulationContext* context, vk::ComponentBase& owner,
                                       uint32_t outputCount, uint32_t coreMask,
                                       protocol_GICv3TrickboxStimulus* stimulus, const int32_t* spiIds,
                                       uint32_t idCount, TrickboxLogger& logger, const std::string& name)
    : InterruptDriver(context, owner, outputCount, coreMask, logger, name), stimulus_(stimulus),
      spiIds_(spiIds, spiIds + (spiIds ? idCount : 0)) {}

SPIInterruptDriver::~SPIInterruptDriver() = default;

// Reads the 32-bit word that holds the id, changes one bit and writes it back, so the other
// interrupts of the word keep their state. Id 37 is bit 5 of word 1, with mask 0x20.
void SPIInterruptDriver::change(uint32_t index, bool on) {
    // No SPI id beyond the driver's own is touched.
    if (index >= spiIds_.size() || !stimulus_) return;
    const int32_t id = spiIds_[index];
    const int word = id / 32;
    const int bit = id % 32;
    // A negative id's bit (truncating division) names no bit of the word.
    const uint32_t mask = bit >= 0 ? 1u << bit : 0u;
    const uint32_t current = stimulus_->getSPI(word);
    stimulus_->setSPI(word, on ? current | mask : current & ~mask);
    stimulus_->setControl(2);
}

void SPIInterruptDriver::raiseOutput(uint32_t index) {
    change(index, true);
}

void SPIInterruptDriver::lowerOutput(uint32_t index) {
    change(index, false);
}

// ---- PexaSErrorDriver ----

PexaSErrorDriver::PexaSErrorDriver(vk::SimulationContext* context, vk::ComponentBase& owner,
                                   uint32_t outputCount, uint32_t coreMask, TrickboxLogger& logger)
    : PortInterruptDriver(context, owner, outputCount, coreMask, "serror_out", logger, "SError") {}

PexaSErrorDriver::~PexaSErrorDriver() = default;

uint32_t PexaSErrorDriver::raisedMask() const {
    const uint32_t mask = PortInterruptDriver::raisedMask();
    // Output 1 alone gives 0x3 instead of 0x2, while output 4 alone stays 0x10. The checkpoint
    // code names the base version of this method to avoid the extra bit, which would raise output
    // 0 on restore.
    return (mask & 0xFu) ? mask | 1u : mask;
}

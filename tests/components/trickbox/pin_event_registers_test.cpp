// The pin value and event status latches: sticky and level inputs driven through the owner's
// ports, the per-core words selected by extended_target_cpu, the registers through the map, and
// the exact status texts and log lines.

#include "components/trickbox/pin_event_registers.h"

#include "tests/components/trickbox/block_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tbtest::Access;

// These names only publish ports on the fixture's owner, so their order here carries no bit
// numbers. Each core has its own status word for them, and the bits are checked in the input table
// further down.
const char* const kCoreInputs[] = {"pmuirq_in", "ctiirq_in", "commirq_in",
                                   "pmbirq_in", "trbirq_in", "timerirq_in"};
// All cores share one status word for these, so an element index says who drove the port but not
// which bit changes: bit 0 for faultirq_in, 4 for errorirq_in and 8 for criticalirq_in.
const char* const kSystemInputs[] = {"faultirq_in", "errorirq_in", "criticalirq_in"};

// An owner publishing every input with 8 elements, and a driver on each element.
class Pins : public testing::Test {
protected:
    // Runs before the test body, so the ports already exist when a body constructs its register
    // block on the owner.
    Pins() {
        for (const char* name : kCoreInputs)
            owner.addSignals(name, 8);
        for (const char* name : kSystemInputs)
            owner.addSignals(name, 8);
    }

    // Drives element `index` of the owner's port, as the core's output would.
    void drive(const char* name, unsigned index, vk::Signal::State state) {
        // The source lives for this call only and is disconnected before it goes out of scope. The
        // receiving block keeps the last state it was given, so an input set here counts as
        // asserted until a later call drives Clear.
        vk::Signal source;
        source.connect(&owner.signal(name, index));
        source.setValue(state);
        source.disconnectAll();
    }

    tbtest::FakeOwner owner;
    // take() hands back the lines gathered so far and empties the list, so each comparison sees
    // just the lines since the previous take(). Calls whose result is ignored serve to discard
    // lines.
    tbtest::RecordingLogger logger;
};

TEST(PinStatus, StickyLevelAndClearWithTheTextForm) {
    PinStatus status;
    EXPECT_EQ(status.toString(), "0x0 (raw = 0x0)");
    status.assertBit(0);
    status.assertBit(4);
    status.assertBit(8);
    // A release lowers the raw bit and leaves the latched one. After bits 0, 4 and 8 were asserted
    // both words held 0x111; releasing 4 and 8 takes raw down to 0x1 while the latched word stays
    // at 0x111.
    status.releaseBit(4);
    status.releaseBit(8);
    EXPECT_EQ(status.toString(), "0x111 (raw = 0x1)");
    status.clearBits(0x111); // bit 0's input is still asserted
    EXPECT_EQ(status.get(), 0x1u);
    status.assertBit(44); // modulo 32: bit 12
    // Unlike releaseBit, dropBit removes the bit from both words at once, which is what a level
    // input needs. Both go from 0x1001 back to 0x1.
    status.dropBit(12);
    EXPECT_EQ(status.toString(), "0x1 (raw = 0x1)");
    // The top bit must print as eight hex digits, with no sign extension.
    status.assertBit(31);
    EXPECT_EQ(status.toString(), "0x80000001 (raw = 0x80000001)");
}

TEST_F(Pins, APulseStaysLatchedUntilSoftwareClearsItForTheSelectedCore) {
    EventStatusRegisters events(owner, logger, 8);
    drive("pmuirq_in", 2, vk::Signal::Set);
    drive("pmuirq_in", 2, vk::Signal::Clear);
    EXPECT_EQ(logger.take(),
              (std::vector<std::string>{
                  "TrickBox pmuirq_in[2].setValue(1) core_generated_irq_pin_value=0x1 (raw = 0x1)\n",
                  "TrickBox pmuirq_in[2].setValue(0) core_generated_irq_pin_value=0x1 (raw = 0x0)\n"}));
    EXPECT_EQ(events.getValue(), 0u); // core 0 selected
    // Selecting a core logs nothing and only changes which word getValue and clearBits work on;
    // the pulse on element 2 was latched in core 2's word whatever the selection was.
    events.setExtendedTargetCpu(2);
    EXPECT_EQ(events.getValue(), 1u);
    // The clear takes effect because the input was released before; with the raw bit still set the
    // latch would stay at 1.
    events.clearBits(1);
    EXPECT_EQ(events.getValue(), 0u);
    EXPECT_EQ(logger.take(),
              (std::vector<std::string>{
                  "TrickBox: get CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x0 ->0x0 (raw = 0x0)\n",
                  "TrickBox: get CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x2 ->0x1 (raw = 0x0)\n",
                  "TrickBox: clear CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x2 bits 0x1 ->0x0 (raw "
                  "= 0x0)\n",
                  "TrickBox: get CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x2 ->0x0 (raw = 0x0)\n"}));
}

TEST_F(Pins, EachInputOnItsBitWithItsMessageName) {
    EventStatusRegisters events(owner, logger, 8);
    const struct {
        const char* port;
        // The name used in log lines, which drops the "_in" suffix for commirq_in and timerirq_in.
        const char* message;
        uint32_t bit;
        bool level;
    } inputs[] = {{"pmuirq_in", "pmuirq_in", 0, false}, {"ctiirq_in", "ctiirq_in", 4, false},
                  {"commirq_in", "commirq", 8, false},  {"pmbirq_in", "pmbirq_in", 12, true},
                  {"trbirq_in", "trbirq_in", 16, true}, {"timerirq_in", "timerirq", 20, false}};
    // Each input gets a core of its own, 0 to 5, so its word starts empty and the raw value must
    // equal exactly one bit.
    unsigned core = 0;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.port);
        events.setExtendedTargetCpu(core);
        drive(input.port, core, vk::Signal::Set);
        EXPECT_EQ(events.status(core).raw, 1u << input.bit);
        const std::vector<std::string> lines = logger.take();
        ASSERT_EQ(lines.size(), 1u);
        // Cutting at the first '=' leaves the name, index and state to compare and drops the
        // values that follow.
        EXPECT_EQ(lines[0].substr(0, lines[0].find('=')), std::string("TrickBox ") + input.message + "[" +
                                                              std::to_string(core) +
                                                              "].setValue(1) core_generated_irq_pin_value");
        // Still asserted: a clear leaves the bit set.
        events.clearBits(1u << input.bit);
        EXPECT_EQ(events.status(core).get(), 1u << input.bit);
        drive(input.port, core, vk::Signal::Clear);
        // A level input drops its bit with the input; a sticky one keeps it.
        EXPECT_EQ(events.status(core).get(), input.level ? 0u : 1u << input.bit);
        // Discards the lines of the clear and the release, so the next input again finds exactly
        // one line.
        logger.take();
        ++core;
    }
}

TEST_F(Pins, OutOfRangeSelectionsAndElementsChangeNothing) {
    // Three cores: elements 3..7 exist on the owner but are not wired.
    EventStatusRegisters events(owner, logger, 3);
    drive("pmuirq_in", 5, vk::Signal::Set);
    EXPECT_TRUE(logger.take().empty());
    // Calling setPin directly bypasses the wiring and reaches the range check inside it, which
    // logs the refusal instead of changing a word.
    events.setPin(5, vk::Signal::Set, "pmuirq_in", 0);
    EXPECT_EQ(logger.take(),
              std::vector<std::string>{"TrickBox pmuirq_in[5].setValue(1) failed as port is out of range\n"});

    drive("pmuirq_in", 1, vk::Signal::Set);
    // The setter stores 8 as given, without clamping or wrapping it. The range check happens at
    // the access: a read gives 0, a clear does nothing, and both say so in the log.
    events.setExtendedTargetCpu(8);
    EXPECT_EQ(events.getExtendedTargetCpu(), 8u);
    logger.take();
    EXPECT_EQ(events.getValue(), 0u);
    events.clearBits(0xffffffff);
    EXPECT_EQ(logger.take(),
              (std::vector<std::string>{
                  "TrickBox: get CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x8 (out of range) ->0x0\n",
                  "TrickBox: clear CORE_GENERATED_IRQ_PIN_VALUE extended_target_cpu:0x8 out of range\n"}));
    EXPECT_EQ(events.status(1).get(), 1u);
}

TEST_F(Pins, SystemPinsShareOneWordAndClearingLogsTheStateBefore) {
    SystemPinValueRegister pins(owner, logger, 8);
    drive("faultirq_in", 0, vk::Signal::Set);
    drive("faultirq_in", 5, vk::Signal::Clear); // another core's element acts on the same bit
    drive("criticalirq_in", 7, vk::Signal::Set);
    // The bracketed number is the bit and not the element: element 5 is logged as [0] and element
    // 7 as [8].
    EXPECT_EQ(logger.take(),
              (std::vector<std::string>{
                  "TrickBox: faultirq_in[0].setValue(1) SYSTEM_PIN_VALUE=0x1 (raw = 0x1)\n",
                  "TrickBox: faultirq_in[0].setValue(0) SYSTEM_PIN_VALUE=0x1 (raw = 0x0)\n",
                  "TrickBox: criticalirq_in[8].setValue(1) SYSTEM_PIN_VALUE=0x101 (raw = 0x100)\n"}));
    EXPECT_EQ(pins.getValue(), 0x101u);
    pins.clearBits(0x101);
    // The clear line is written before the word changes, so it shows 0x101 on both sides of the
    // arrow.
    EXPECT_EQ(logger.take(), (std::vector<std::string>{
                                 "TrickBox: get SYSTEM_PIN_VALUE = 0x101 (raw = 0x100)\n",
                                 "TrickBox: clear SYSTEM_PIN_VALUE bits 0x101 -> 0x101 (raw = 0x100)\n"}));
    // Bit 0 is cleared although element 0 was asserted before; bit 8's input is still asserted.
    EXPECT_EQ(pins.status().get(), 0x100u);
    drive("errorirq_in", 3, vk::Signal::Set);
    EXPECT_EQ(pins.status().get(), 0x110u);
}

TEST_F(Pins, RegistersThroughTheMapTakeFourByteAccessesOnly) {
    SystemPinValueRegister pins(owner, logger, 8);
    EventStatusRegisters events(owner, logger, 8);
    Trickbox::MemoryMap map;
    // Both blocks register on the same map, so their offsets must not collide.
    pins.buildRegisterInterface(map);
    events.buildRegisterInterface(map);
    // The inputs are pulsed and left released, so that the latched bits can be cleared through the
    // map below.
    drive("errorirq_in", 1, vk::Signal::Set);
    drive("errorirq_in", 1, vk::Signal::Clear);
    drive("timerirq_in", 0, vk::Signal::Set);
    drive("timerirq_in", 0, vk::Signal::Clear);

    Access read(SystemPinValueRegister::kOffset, 2);
    ASSERT_TRUE(map.read(read.read()).handled);
    EXPECT_EQ(read.get<uint32_t>(), 0x10u);
    Access readCore(EventStatusRegisters::kOffset, 2);
    ASSERT_TRUE(map.read(readCore.read()).handled);
    EXPECT_EQ(readCore.get<uint32_t>(), 1u << 20);
    // Size code 2 is the four-byte access that the map handles; the smaller code 1 is not handled.
    Access narrow(EventStatusRegisters::kOffset, 1);
    EXPECT_FALSE(map.read(narrow.read()).handled);

    Access clear(SystemPinValueRegister::kOffset, 2);
    // Writing ones clears the matching bits: 0x10 removes the errorirq_in latch.
    clear.set(uint32_t(0x10));
    ASSERT_TRUE(map.write(clear.write()).handled);
    EXPECT_EQ(pins.status().get(), 0u);
    // The selection was never changed, so this write acts on core 0.
    Access clearCore(EventStatusRegisters::kOffset, 2);
    clearCore.set(uint32_t(1u << 20));
    ASSERT_TRUE(map.write(clearCore.write()).handled);
    EXPECT_EQ(events.status(0).get(), 0u);
}

TEST_F(Pins, MissingPortsLeaveTheirInputsUnwired) {
    tbtest::FakeOwner bare; // publishes no inputs
    // Construction has to tolerate an owner without these ports; the registers still answer and
    // read 0.
    EventStatusRegisters events(bare, logger, 8);
    SystemPinValueRegister pins(bare, logger, 8);
    EXPECT_EQ(events.getValue(), 0u);
    EXPECT_EQ(pins.getValue(), 0u);
}

} // namespace

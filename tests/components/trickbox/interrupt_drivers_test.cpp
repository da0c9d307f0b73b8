// The interrupt drivers on a fake clock: immediate and delayed triggers, hold lengths, clear,
// the raised mask with the core mask of the moment, the SError mask, unconnected outputs, single
// outputs past the driver's own (ignored), and the SPI variant's read-modify-write on a fake
// interrupt-controller breakout.

#include "components/trickbox/interrupt_drivers.h"

#include "framework/checkpoint/serialization.h"
#include "model/clock/clock_timer.h"
#include "tests/components/trickbox/block_test_support.h"
#include "tests/support/fake_scheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7;

constexpr double kClockHz = 1.0e8;
// Scheduler ticks (1 ps) per cycle of a 100 MHz clock.
using vltest::kTicksPerCycle;

class Drivers : public testing::Test {
protected:
    Drivers() {
        owner.addSignals("irq_out", 8);
        owner.addSignals("serror_out", 8);
        for (unsigned i = 0; i < 8; ++i) {
            irq[i].port.connect(&owner.signal("irq_out", i));
            serror[i].port.connect(&owner.signal("serror_out", i));
        }
    }
    ~Drivers() override {
        for (unsigned i = 0; i < 8; ++i) {
            irq[i].port.disconnectAll();
            serror[i].port.disconnectAll();
        }
    }

    // Starts the clock once the driver's timer is wired to the owner's clock port.
    void startClock() {
        simulation.scheduler.advance(0);
        owner.clock.setClock(&clock);
    }
    void cycles(uint64_t n) { simulation.scheduler.advance(n * kTicksPerCycle); }
    uint64_t nowCycles() { return simulation.scheduler.getCurrentTime() / kTicksPerCycle; }
    // Last state of each IRQ output (-1: never driven).
    std::vector<int> irqStates(unsigned count = 8) {
        std::vector<int> out;
        for (unsigned i = 0; i < count; ++i)
            out.push_back(irq[i].last());
        return out;
    }

    tbtest::FakeSimulation simulation;
    tbtest::TestClock clock{kClockHz};
    tbtest::FakeOwner owner;
    tbtest::SignalSink irq[8];
    tbtest::SignalSink serror[8];
    tbtest::RecordingLogger logger;
};

TEST_F(Drivers, ImmediateTriggerRaisesTheOutputsOfTheCoreMask) {
    PortInterruptDriver driver(&simulation.context, owner, 4, 0xff, "irq_out", logger, "IRQ");
    startClock();
    driver.setCoreMask(0x5);
    driver.trigger(0);
    EXPECT_EQ(irqStates(), (std::vector<int>{0, -1, 0, -1, -1, -1, -1, -1}));
    EXPECT_EQ(driver.raisedMask(), 0x5u);
    EXPECT_EQ(logger.take(), std::vector<std::string>{"TrickBox: Immediate IRQ\n"});
    // A clear lowers the raised outputs of the mask only.
    driver.setCoreMask(0x1);
    driver.clear();
    EXPECT_EQ(irqStates(4), (std::vector<int>{1, -1, 0, -1}));
    EXPECT_EQ(driver.raisedMask(), 0x4u);
}

TEST_F(Drivers, DelayedTriggerRaisesAfterItsCyclesAndAClearCancelsIt) {
    PortInterruptDriver driver(&simulation.context, owner, 4, 0xf, "irq_out", logger, "IRQ");
    startClock();
    driver.trigger(100);
    EXPECT_TRUE(driver.scheduled());
    cycles(99);
    EXPECT_EQ(driver.raisedMask(), 0u);
    EXPECT_EQ(irq[0].last(), -1);
    cycles(1);
    EXPECT_EQ(driver.raisedMask(), 0xfu);
    EXPECT_EQ(irqStates(4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_FALSE(driver.scheduled());
    EXPECT_EQ(logger.take(), (std::vector<std::string>{"TrickBox: IRQ in 100 cycles\n",
                                                       "TrickBox: IRQ timer expired ..triggered IRQ\n"}));

    driver.clear();
    driver.trigger(100);
    cycles(50);
    driver.clear();
    cycles(1000);
    EXPECT_EQ(driver.raisedMask(), 0u);
    EXPECT_FALSE(driver.timer().isTimerSet());
}

TEST_F(Drivers, HoldLengthIsOneShot) {
    PortInterruptDriver driver(&simulation.context, owner, 4, 0x3, "irq_out", logger, "IRQ");
    startClock();
    driver.setLength(10);
    const uint64_t start = nowCycles();
    driver.trigger(0);
    EXPECT_EQ(driver.raisedMask(), 0x3u);
    cycles(9);
    EXPECT_EQ(driver.raisedMask(), 0x3u);
    cycles(1);
    EXPECT_EQ(nowCycles() - start, 10u);
    EXPECT_EQ(driver.raisedMask(), 0u);
    EXPECT_EQ(irqStates(2), (std::vector<int>{1, 1}));
    EXPECT_EQ(driver.length(), 0u);
    EXPECT_EQ(logger.take(),
              (std::vector<std::string>{"Trickbox: IRQ length = 0xa\n", "TrickBox: Immediate IRQ\n",
                                        "TrickBox: IRQ timer expired ..cleared IRQ\n"}));
    // The length is gone: the next pulse holds until cleared.
    driver.trigger(0);
    cycles(1000);
    EXPECT_EQ(driver.raisedMask(), 0x3u);
}

TEST_F(Drivers, HoldAfterADelayedTriggerAndTheMaskOfTheMoment) {
    PortInterruptDriver driver(&simulation.context, owner, 4, 0x1, "irq_out", logger, "IRQ");
    startClock();
    driver.setLength(10);
    driver.trigger(50);
    driver.setCoreMask(0x6); // the expiry uses the mask it finds
    cycles(50);
    EXPECT_EQ(driver.raisedMask(), 0x6u);
    EXPECT_EQ(irqStates(4), (std::vector<int>{-1, 0, 0, -1}));
    cycles(9);
    EXPECT_EQ(driver.raisedMask(), 0x6u);
    cycles(1);
    EXPECT_EQ(driver.raisedMask(), 0u);
    EXPECT_EQ(logger.take(),
              (std::vector<std::string>{"Trickbox: IRQ length = 0xa\n", "TrickBox: IRQ in 50 cycles\n",
                                        "TrickBox: IRQ timer expired ..triggered IRQ\n",
                                        "TrickBox: IRQ clear in 10 cycles\n",
                                        "TrickBox: IRQ timer expired ..cleared IRQ\n"}));
}

TEST_F(Drivers, SErrorMaskShowsLowOutputsInBitZero) {
    PexaSErrorDriver driver(&simulation.context, owner, 8, 0xff, logger);
    startClock();
    EXPECT_EQ(driver.name(), "SError");
    driver.raiseOne(2);
    EXPECT_EQ(serror[2].last(), 0);
    EXPECT_EQ(driver.raisedMask(), 0x5u);
    driver.lowerOne(2);
    driver.raiseOne(4);
    EXPECT_EQ(driver.raisedMask(), 0x10u);
    driver.setOne(4, 1);
    driver.setOne(3, 7); // neither state: nothing
    EXPECT_EQ(driver.raisedMask(), 0u);
    EXPECT_EQ(serror[3].last(), -1);
}

TEST_F(Drivers, SingleOutputsBeyondTheDriversOwnAreIgnored) {
    // Four cores: outputs 4..7 exist on the owner but belong to no core of this driver.
    PortInterruptDriver driver(&simulation.context, owner, 4, 0xff, "irq_out", logger, "IRQ");
    startClock();
    for (uint32_t core = 0; core < 8; ++core)
        driver.setOne(core, 0);
    EXPECT_EQ(driver.raisedMask(), 0xfu);
    EXPECT_EQ(irqStates(), (std::vector<int>{0, 0, 0, 0, -1, -1, -1, -1}));
    driver.lowerOne(40);
    driver.raiseOne(0xffffffffu);
    EXPECT_EQ(driver.raisedMask(), 0xfu);
}

TEST_F(Drivers, AnUnconnectedOutputStillReadsBackRaised) {
    tbtest::FakeOwner partial;
    partial.addSignals("irq_out", 1); // element 1 is not published
    PortInterruptDriver driver(&simulation.context, partial, 2, 0xff, "irq_out", logger, "IRQ");
    driver.raiseOne(1);
    EXPECT_EQ(driver.raisedMask(), 0x2u);
}

// The breakout's SPI words and control writes.
class FakeBreakout {
public:
    FakeBreakout() {
        port.getSPI.addBehaviour(vk::BehaviourBinding(this, &FakeBreakout::getSPI));
        port.setSPI.addBehaviour(vk::BehaviourBinding(this, &FakeBreakout::setSPI));
        port.setControl.addBehaviour(vk::BehaviourBinding(this, &FakeBreakout::setControl));
    }
    uint32_t getSPI(int word) { return words[word]; }
    bool setSPI(int word, uint32_t value) {
        words[word] = value;
        calls.push_back("set " + std::to_string(word));
        return true;
    }
    void setControl(uint32_t value) { calls.push_back("control " + std::to_string(value)); }

    GICv3TrickboxStimulus_D7 port;
    std::map<int, uint32_t> words;
    std::vector<std::string> calls;
};

TEST_F(Drivers, SpiModeSetsTheCoresSpiBitByReadModifyWrite) {
    GICv3TrickboxStimulus_D7 stimulus;
    FakeBreakout breakout;
    stimulus.connect(&breakout.port);
    const int32_t fiqIds[8] = {56, 57, 58, 59, 60, 61, 62, 63};
    SPIInterruptDriver driver(&simulation.context, owner, 8, 0xff, &stimulus.protocol(), fiqIds, 8, logger,
                              "FIQ");
    startClock();
    breakout.words[1] = 0x1; // other SPIs of the word are kept
    driver.raiseOne(1);
    EXPECT_EQ(breakout.words[1], 0x1u | (1u << 25));
    EXPECT_EQ(breakout.calls, (std::vector<std::string>{"set 1", "control 2"}));
    driver.lowerOne(1);
    EXPECT_EQ(breakout.words[1], 0x1u);
    EXPECT_EQ(breakout.calls.size(), 4u);
    EXPECT_EQ(breakout.calls.back(), "control 2");

    // A delayed trigger on cores 0 and 7: SPIs 56 (word 1, bit 24) and 63 (bit 31).
    driver.setCoreMask(0x81);
    driver.trigger(5);
    cycles(5);
    EXPECT_EQ(breakout.words[1], 0x1u | (1u << 24) | (1u << 31));
    stimulus.disconnectAll();
}

TEST_F(Drivers, SpiIdsEndWithTheDriversOwn) {
    GICv3TrickboxStimulus_D7 stimulus;
    FakeBreakout breakout;
    stimulus.connect(&breakout.port);
    // Ten cores but eight ids: cores 8 and 9 have no SPI.
    const int32_t ids[8] = {48, 49, 50, 51, 52, 53, 54, -3};
    SPIInterruptDriver driver(&simulation.context, owner, 10, 0xffffffff, &stimulus.protocol(), ids, 8,
                              logger, "IRQ");
    driver.trigger(0);
    EXPECT_EQ(breakout.words[1], 0x7fu << 16);
    // The negative id: truncating division gives word 0 and names no bit; the word is kept.
    EXPECT_EQ(breakout.words[0], 0u);
    EXPECT_EQ(breakout.calls.size(), 16u);
    EXPECT_EQ(driver.raisedMask(), 0x3ffu);
    stimulus.disconnectAll();
}

// Records the fields a serializer is given, by name.
class RecordingSerializer : public cp::SerializationInterface {
public:
    void message(const char*) override {}
    void field(const char* name, uint8_t&) override { names.push_back(name); }
    void field(const char* name, uint16_t&) override { names.push_back(name); }
    void field(const char* name, uint32_t& value) override {
        names.push_back(name);
        values[name] = value;
    }
    void field(const char* name, uint64_t&) override { names.push_back(name); }
    void field(const char* name, int8_t&) override { names.push_back(name); }
    void field(const char* name, int16_t&) override { names.push_back(name); }
    void field(const char* name, int32_t&) override { names.push_back(name); }
    void field(const char* name, int64_t&) override { names.push_back(name); }
    void field(const char* name, double&) override { names.push_back(name); }
    void field(const char* name, bool& value) override {
        names.push_back(name);
        values[name] = value;
    }
    void field(const char* name, std::string& value) override {
        names.push_back(name);
        texts[name] = value;
    }
    void start_object(const char*) override {}
    void end_object(const char*) override {}
    void start_array(const char*, uint64_t*) override {}
    void end_array(const char*) override {}
    bool isSaving() override { return true; }

    std::vector<std::string> names;
    std::map<std::string, uint64_t> values;
    std::map<std::string, std::string> texts;
};

TEST_F(Drivers, SerializationNamesFollowTheLowerCaseDriverName) {
    PortInterruptDriver driver(&simulation.context, owner, 4, 0xff, "irq_out", logger, "IRQ NMI");
    startClock();
    driver.raiseOne(3);
    driver.setLength(7);
    driver.trigger(20);
    RecordingSerializer serializer;
    driver.serialize(serializer);
    EXPECT_EQ(serializer.names, (std::vector<std::string>{"irq nmi_clocktimer", "irq nmi_scheduled",
                                                          "irq nmi_raised", "irq nmi_length"}));
    EXPECT_EQ(serializer.texts["irq nmi_clocktimer"], "20");
    EXPECT_EQ(serializer.values["irq nmi_scheduled"], 1u);
    EXPECT_EQ(serializer.values["irq nmi_raised"], 0x8u);
    EXPECT_EQ(serializer.values["irq nmi_length"], 7u);
}

// A driver restored from a saved one, in a run of its own, raises what the saved one had raised and
// fires its pending trigger as many cycles later as were left; outputs it had not raised go low.
TEST_F(Drivers, ARestoredDriverDrivesItsOutputsAndKeepsItsPendingTrigger) {
    vk::JSONValue stored;
    {
        PortInterruptDriver saved(&simulation.context, owner, 4, 0x1, "irq_out", logger, "IRQ");
        startClock();
        saved.raiseOne(2);
        saved.trigger(30); // output 0, by the core mask
        cycles(10);
        cp::JSONSerialization<cp::SAVE> save(nullptr);
        saved.serialize(save);
        stored = save.getJSON();
        saved.clear();
        saved.lowerOne(2);
    }
    PortInterruptDriver restored(&simulation.context, owner, 4, 0x1, "irq_out", logger, "IRQ");
    owner.clock.setClock(&clock); // the new driver's timer learns the clock
    restored.raiseOne(1);
    cp::JSONSerialization<cp::RESTORE> restore(nullptr, stored);
    restored.serialize(restore);
    EXPECT_EQ(irqStates(4), (std::vector<int>{-1, 1, 0, -1})); // 0: asserted
    EXPECT_EQ(restored.raisedMask(), 0x4u);
    cycles(19);
    EXPECT_EQ(irq[0].last(), -1);
    cycles(1);
    EXPECT_EQ(irq[0].last(), 0);
    EXPECT_EQ(restored.raisedMask(), 0x5u);
}

} // namespace

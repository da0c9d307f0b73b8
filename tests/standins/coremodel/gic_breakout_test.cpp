// The interrupt-controller breakout of our core-model library, loaded through the framework's
// loader: the test device's stimulus port pairs with its port "trickbox" by behaviour name, every
// input reads back, and the inputs that stand for interrupt lines drive the breakout's outputs.

#include "framework/component/component_base.h"
#include "framework/component/ct_model_loader.h"
#include "framework/component/params.h"
#include "framework/component/simulation_context.h"
#include "protocols/generated_ports.h"
#include "tests/standins/coremodel/model_factory_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gic_breakout_test {

namespace {

namespace G = Validation_Pexacore_NMS;

struct ShimReleaser {
    void operator()(ShimFactory* shim) const { shim->release(); }
};
using coremodeltest::ComponentDeleter;

// A signal input joined to one breakout output; keeps every level it hears.
struct Probe {
    G::Signal_D7 port;
    std::vector<bool> levels; // true: asserted

    void setValue(vk::Signal::State state) { levels.push_back(state == vk::Signal::Set); }
};

class GicBreakout : public ::testing::Test {
protected:
    void SetUp() override {
        std::unique_ptr<ShimFactory, ShimReleaser> shim(CTModelLoader::getGicBreakoutFactory());
        breakout_.reset(shim->instantiate("top:gic_breakout", &context_, vk::Params()));
        ASSERT_NE(breakout_, nullptr);
        vk::Port* trickbox = breakout_->lookupPort("trickbox");
        ASSERT_NE(trickbox, nullptr);
        ASSERT_TRUE(stimulus_.connect(trickbox));
        for (const auto& entry : stimulus_.behaviours())
            ASSERT_FALSE(entry.connector->isUnbound()) << entry.name;
    }

    void TearDown() override {
        probes_.clear();
        breakout_.reset();
    }

    Probe& probe(const std::string& output) {
        probes_.push_back(std::make_unique<Probe>());
        Probe& p = *probes_.back();
        p.port.setValue.addBehaviour(vk::BehaviourBinding(&p, &Probe::setValue));
        vk::Port* port = breakout_->lookupPort(output);
        EXPECT_NE(port, nullptr) << output;
        if (port) port->connect(&p.port);
        return p;
    }

    vk::SimulationContext context_;
    std::unique_ptr<vk::ComponentBase, ComponentDeleter> breakout_;
    G::GICv3TrickboxStimulus_D7 stimulus_;
    std::vector<std::unique_ptr<Probe>> probes_;
};

TEST_F(GicBreakout, SpiWordsDriveTheLinesOfTheirInterruptIds) {
    Probe& id48 = probe("spi[16]");    // word 1, bit 16
    Probe& id63 = probe("spi[31]");    // word 1, bit 31
    Probe& id1019 = probe("spi[987]"); // word 31, bit 27: the last SPI
    Probe& id4096 = probe("extended_spi[0]");
    Probe& id5119 = probe("extended_spi[1023]");
    protocol_GICv3TrickboxStimulus& gic = stimulus_.protocol();

    EXPECT_TRUE(gic.setSPI(1, 1u << 16));
    EXPECT_EQ(gic.getSPI(1), 1u << 16);
    EXPECT_TRUE(gic.setSPI(1, 1u << 16 | 1u << 31)); // only the changed bit is driven again
    EXPECT_TRUE(gic.setSPI(1, 1u << 31));
    EXPECT_EQ(id48.levels, (std::vector<bool>{true, false}));
    EXPECT_EQ(id63.levels, (std::vector<bool>{true}));

    EXPECT_TRUE(gic.setSPI(31, 0xffffffffu)); // ids 1020 to 1023 have no line
    EXPECT_EQ(id1019.levels, (std::vector<bool>{true}));
    EXPECT_EQ(gic.getSPI(31), 0xffffffffu);

    EXPECT_TRUE(gic.setSPI(128, 1));
    EXPECT_TRUE(gic.setSPI(159, 0x80000000u));
    EXPECT_EQ(id4096.levels, (std::vector<bool>{true}));
    EXPECT_EQ(id5119.levels, (std::vector<bool>{true}));
    EXPECT_EQ(gic.getSPI(128), 1u);
    EXPECT_EQ(gic.getSPI(2), 0u) << "a word never set reads 0";
}

TEST_F(GicBreakout, WordsThatNameNoInterruptAreRefused) {
    protocol_GICv3TrickboxStimulus& gic = stimulus_.protocol();
    for (int word : {-1, 32, 127, 160, 1 << 30}) {
        EXPECT_FALSE(gic.setSPI(word, 1)) << word;
        EXPECT_EQ(gic.getSPI(word), 0u) << word;
    }
    // Word 0 holds the private ids: kept, but no shared line is driven.
    Probe& first = probe("spi[0]");
    EXPECT_TRUE(gic.setSPI(0, 0xffffffffu));
    EXPECT_EQ(gic.getSPI(0), 0xffffffffu);
    EXPECT_TRUE(first.levels.empty());
}

TEST_F(GicBreakout, PpiWordsDriveTheCoresPrivateLines) {
    Probe& core2Id16 = probe("ppi_2[0]");
    Probe& core2Id31 = probe("ppi_2[15]");
    Probe& core3Id16 = probe("ppi_3[0]");
    stimulus_.setPPI(2, 1u << 16 | 1u << 31 | 1u << 3); // bit 3 is a private id without a line
    stimulus_.setPPI(2, 1u << 31);
    EXPECT_EQ(core2Id16.levels, (std::vector<bool>{true, false}));
    EXPECT_EQ(core2Id31.levels, (std::vector<bool>{true}));
    EXPECT_TRUE(core3Id16.levels.empty());
    EXPECT_EQ(stimulus_.getPPI(2), 1u << 31);
    EXPECT_EQ(stimulus_.getPPI(3), 0u);

    stimulus_.setPPIConfig(2, 0x3);
    EXPECT_EQ(stimulus_.getPPIConfig(2), 0x3u);
    EXPECT_EQ(stimulus_.getPPIConfig(0), 0u);
    // Cores the breakout does not have keep nothing.
    stimulus_.setPPI(8, 0xffffffffu);
    stimulus_.setPPIConfig(8, 1);
    EXPECT_EQ(stimulus_.getPPI(8), 0u);
    EXPECT_EQ(stimulus_.getPPIConfig(8), 0u);
}

TEST_F(GicBreakout, ErrorInterruptsDriveTheirCore) {
    Probe& rei3 = probe("rei[3]");
    Probe& sei1 = probe("sei[1]");
    protocol_GICv3TrickboxStimulus& gic = stimulus_.protocol();
    EXPECT_FALSE(gic.getREI(3));
    gic.setREI(3, true);
    gic.setREI(3, true); // unchanged: not driven again
    gic.setSEI(1, true);
    gic.setSEI(1, false);
    EXPECT_TRUE(gic.getREI(3));
    EXPECT_FALSE(gic.getREI(2));
    EXPECT_FALSE(gic.getSEI(1));
    EXPECT_EQ(rei3.levels, (std::vector<bool>{true}));
    EXPECT_EQ(sei1.levels, (std::vector<bool>{true, false}));
    for (int core : {-1, 8}) {
        gic.setREI(core, true);
        gic.setSEI(core, true);
        EXPECT_FALSE(gic.getREI(core)) << core;
        EXPECT_FALSE(gic.getSEI(core)) << core;
    }
}

TEST_F(GicBreakout, KeepsTheControlWord) {
    EXPECT_EQ(stimulus_.getControl(), 0u);
    stimulus_.setControl(2);
    EXPECT_EQ(stimulus_.getControl(), 2u);
    stimulus_.setControl(0xC0DE);
    EXPECT_EQ(stimulus_.getControl(), 0xC0DEu);
}

} // namespace

} // namespace gic_breakout_test

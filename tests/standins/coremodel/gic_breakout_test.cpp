// The interrupt-controller breakout of our core-model library answers the test device's stimulus
// port: a generated port of the platform pairs with its port "trickbox" by behaviour name.

#include "framework/component/component_base.h"
#include "framework/component/ct_model_loader.h"
#include "framework/component/params.h"
#include "framework/component/simulation_context.h"
#include "protocols/generated_ports.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ShimReleaser {
    void operator()(ShimFactory* shim) const { shim->release(); }
};
struct ComponentDeleter {
    void operator()(vk::ComponentBase* component) const { delete component; }
};

TEST(GicBreakout, KeepsEveryStimulusForItsReadBack) {
    vk::SimulationContext context;
    std::unique_ptr<ShimFactory, ShimReleaser> shim(CTModelLoader::getGicBreakoutFactory());
    ASSERT_NE(shim, nullptr);
    std::unique_ptr<vk::ComponentBase, ComponentDeleter> breakout(
        shim->instantiate("top:gic_breakout", &context, vk::Params()));
    ASSERT_NE(breakout, nullptr);
    vk::Port* trickbox = breakout->lookupPort("trickbox");
    ASSERT_NE(trickbox, nullptr);

    Validation_Pexacore_NMS::GICv3TrickboxStimulus_D7 stimulus;
    ASSERT_TRUE(stimulus.connect(trickbox));
    for (const auto& entry : stimulus.behaviours())
        EXPECT_FALSE(entry.connector->isUnbound()) << entry.name;

    protocol_GICv3TrickboxStimulus& gic = stimulus.protocol();
    EXPECT_FALSE(gic.getREI(3));
    gic.setREI(3, true);
    gic.setSEI(1, true);
    gic.setSEI(1, false);
    EXPECT_TRUE(gic.getREI(3));
    EXPECT_FALSE(gic.getREI(2));
    EXPECT_FALSE(gic.getSEI(1));
    EXPECT_TRUE(gic.setSPI(40, 1));
    EXPECT_EQ(gic.getSPI(40), 1u);
    EXPECT_EQ(gic.getSPI(41), 0u);
    stimulus.setPPI(2, 0x1F);
    stimulus.setPPIConfig(2, 0x3);
    EXPECT_EQ(stimulus.getPPI(2), 0x1Fu);
    EXPECT_EQ(stimulus.getPPIConfig(2), 0x3u);
    EXPECT_EQ(stimulus.getPPI(0), 0u);
    stimulus.setControl(0xC0DE);
    EXPECT_EQ(stimulus.getControl(), 0xC0DEu);

    stimulus.vk::Port::disconnect(trickbox);
    breakout.reset();
}

} // namespace

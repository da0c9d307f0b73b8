/*
 * Wraps a hand-written revision 0 instance in PluginWrapper1 and checks which requests the wrapper
 * answers itself and which calls reach the wrapped object. The fake records what arrives in plain
 * fields, so the effect of a forwarded call can be read from it directly. The wrapper lives in an
 * inner scope, so its destructor has run before the last check on the instance.
 */
#include "plugins/host/plugin_interfaces.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// An instance of revision 0 with a parameter face.
class OldInstance : public YOL::v0::PluginInstance {
public:
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        // Both names are answered for revision 0 alone, so a non-null answer to a request for
        // revision 1 can come only from the wrapper.
        if (ifName && std::strcmp(ifName, "ParameterInterface0") == 0 && minRev == 0) {
            if (actualRev) *actualRev = 0;
            return &parameters;
        }
        if (ifName && std::strcmp(ifName, "PluginInstance0") == 0 && minRev == 0) return this;
        return nullptr;
    }
    ruravi::REBOReturn_t RegisterSimulation(ruravi::CAInterface* registry) override {
        registered = registry;
        // Not 0, so that a forwarded result differs from the 0 that the wrapper's own defaults
        // return.
        return 7;
    }
    void Release() override { ++released; }
    const char* GetName() override { return "TRACE.old"; }

    struct Parameters : ruravi::CAInterface {
        ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    } parameters;
    ruravi::CAInterface* registered = nullptr;
    int released = 0;
};

TEST(PluginWrapper1, AnswersRevisionOneForwardsTheRestAndOwnsNothing) {
    OldInstance old;
    {
        YOL::v1::PluginWrapper1 wrapper(&old);
        // Either minimum gets revision 1 back: the wrapper reports its own revision, not the one
        // asked for. Starting at 99 shows that the value was written.
        for (uint32_t minimum : {0u, 1u}) {
            uint32_t revision = 99;
            EXPECT_EQ(wrapper.ObtainInterface("PluginInstance0", minimum, &revision), &wrapper);
            EXPECT_EQ(revision, 1u);
        }
        EXPECT_EQ(wrapper.ObtainInterface("PluginInstance0", 1, nullptr), &wrapper);
        EXPECT_EQ(wrapper.ObtainInterface("PluginInstance0", 2, nullptr), nullptr);
        uint32_t revision = 99;
        EXPECT_EQ(wrapper.ObtainInterface("ParameterInterface0", 0, &revision), &old.parameters);
        EXPECT_EQ(revision, 0u);
        EXPECT_EQ(wrapper.ObtainInterface("ParameterInterface0", 1, nullptr), nullptr);
        EXPECT_EQ(wrapper.ObtainInterface(nullptr, 0, nullptr), nullptr);

        EXPECT_EQ(wrapper.RegisterSimulation(&old.parameters), 7u);
        EXPECT_EQ(old.registered, &old.parameters);
        EXPECT_STREQ(wrapper.GetName(), "TRACE.old");
        // The defaults of the registration phases.
        EXPECT_TRUE(wrapper.TakesPartInPhase(0));
        EXPECT_FALSE(wrapper.TakesPartInPhase(1));
        EXPECT_FALSE(wrapper.TakesPartInPhase(8));
        EXPECT_EQ(wrapper.RegisterSimulationForPhase(nullptr, 8), 0u);
        const std::set<uint32_t> phases{0, 1, 8};
        EXPECT_EQ(wrapper.CheckSupportedPhases(&phases), 0u);
        wrapper.Release();
        EXPECT_EQ(old.released, 1);
    }
    EXPECT_EQ(old.released, 1) << "the wrapper's destructor leaves the instance alone";
}

} // namespace

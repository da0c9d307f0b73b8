// Requests on the platform's debug targets carried through the engine's phases without the kernel (the
// test thread is the simulation thread): start addresses and breakpoints at the start of simulation,
// memory dumps at the end, listings at init, loading into cores and external targets.  The engine is a
// process singleton; ctest runs each case in its own process.

#include "scx/engine/evs_base.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/fake_target.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;

// A dump of size bytes of the Secure space from 0x10, where the fake core's byte at each address
// is the address's low byte.
scx::SimulationEngine::MemoryDumpRequest dumpFrom0x10(const std::string& instance, const std::string& file,
                                                      uint64_t size) {
    scx::SimulationEngine::MemoryDumpRequest dump;
    dump.instance = instance;
    dump.file = file;
    dump.memorySpace = "Secure";
    dump.address = 0x10;
    dump.size = size;
    return dump;
}

// The file holds what dumpFrom0x10 of size bytes reads.
void expectDumpedFrom0x10(const std::string& file, size_t size) {
    const std::string bytes = vltest::readFile(file);
    ASSERT_EQ(bytes.size(), size);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(0x10 + i)) << i;
}

class TargetRequests : public testing::Test {
protected:
    vltest::ScopedEnvList env;

    void SetUp() override {
        env.set("VL_SCX_DISABLE_BANNER", "1");
        engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
        evs = std::make_unique<scx::scx_evs_base>("Validation_Pexacore", new vltest::TestPlatformFactory());
    }
    void TearDown() override { evs.reset(); }

    vltest::FakeCore* core(int index) { return vltest::TestPlatformFactory::lastTop->core(index); }

    scx::SimulationEngine* engine = nullptr;
    std::unique_ptr<scx::scx_evs_base> evs;
};

TEST_F(TargetRequests, StartAddressesAndBreakpointsApplyAtTheStartAndDumpsAtTheEnd) {
    vltest::TempDir dir;
    engine->addStartAddress("", 0x100);
    engine->addStartAddress("Validation_Pexacore.core1", 0x8000);
    engine->addBreakpoint("Validation_Pexacore.core0", 0x40, false, 0);
    const auto dump = dumpFrom0x10("Validation_Pexacore.core0", dir.file("core0.bin"), 5000);
    engine->addMemoryDumpRequest(dump);

    engine->connect();
    engine->init();
    EXPECT_TRUE(vltest::reportsOfType("add callback failed").empty());
    EXPECT_EQ(engine->callbackObjects().size(), engine->targets().size());
    EXPECT_EQ(core(1)->pc, 0u);
    engine->reset();
    EXPECT_EQ(core(1)->pc, 0x8000u);
    EXPECT_EQ(core(0)->pc, 0u);
    EXPECT_THAT(vltest::reportsOfType("set start PC error"),
                ElementsAre("platform has multiple cores, to set PC for a specific core instance, use option "
                            "'--start INST=ADDRESS'"));
    // The fake core handles no breakpoints.
    EXPECT_THAT(
        vltest::reportsOfType("breakpoint error"),
        ElementsAre("failed to set breakpoint at 0x40 on target instance \"Validation_Pexacore.core0\": "
                    "unknown error"));
    EXPECT_EQ(core(0)->calls["MemRead"], 0);

    engine->end();
    // Debugging ended: no callback object is left on a target.
    EXPECT_TRUE(engine->callbackObjects().empty());
    EXPECT_EQ(core(0)->calls["MemRead"], 1); // read in chunks of 1 MiB
    expectDumpedFrom0x10(dump.file, 5000);
    EXPECT_TRUE(vltest::reportsOfType("memory dump error").empty());
}

TEST_F(TargetRequests, InstanceNamesAreFullOrRelativeToThePlatformInEveryRequest) {
    engine->setSingleEVS(true);
    vltest::TempDir dir;
    engine->addStartAddress("core1", 0x8000);
    engine->addStartAddress("Validation_Pexacore.core0", 0x100);
    engine->addBreakpoint("core0", 0x40, false, 0);
    engine->addBreakpoint("Validation_Pexacore.core1", 0x44, false, 0);
    engine->addBreakpoint("nowhere", 0x48, false, 0);
    // The last names no instance: with two cores it cannot be told and is refused at the start.
    const std::vector<std::string> instances = {"core0", "Validation_Pexacore.core0", ""};
    for (size_t i = 0; i < instances.size(); ++i)
        engine->addMemoryDumpRequest(
            dumpFrom0x10(instances[i], dir.file("dump" + std::to_string(i) + ".bin"), 16));

    engine->connect();
    engine->init();
    engine->reset();
    EXPECT_EQ(core(0)->pc, 0x100u);
    EXPECT_EQ(core(1)->pc, 0x8000u);
    EXPECT_TRUE(vltest::reportsOfType("set start PC error").empty());
    // Both forms reach the core (which handles no breakpoints); an unknown name is not found.
    EXPECT_THAT(
        vltest::reportsOfType("breakpoint error"),
        ElementsAre("failed to set breakpoint at 0x40 on target instance \"Validation_Pexacore.core0\": "
                    "unknown error",
                    "failed to set breakpoint at 0x44 on target instance \"Validation_Pexacore.core1\": "
                    "unknown error",
                    "target instance \"nowhere\" not found, did you mean Validation_Pexacore.core0?"));
    EXPECT_THAT(vltest::reportsOfType("memory dump error"),
                ElementsAre("--dump: '" + dir.file("dump2.bin") +
                            "': model has multiple cores. Specify exact instance INST=SPEC to dump memory\n"));
    EXPECT_TRUE(engine->isShutdown());

    // A run refused at its start writes none of its dumps, not even those that name their instance;
    // the refused one is not tried again.
    engine->end();
    EXPECT_EQ(vltest::reportsOfType("memory dump error").size(), 1u);
    for (size_t i = 0; i < instances.size(); ++i)
        EXPECT_FALSE(std::ifstream(dir.file("dump" + std::to_string(i) + ".bin")).good()) << instances[i];
}

// With one core at the start, a dump without an instance reads that core.
TEST_F(TargetRequests, ADumpWithoutAnInstanceReadsTheOnlyCore) {
    engine->setSingleEVS(true);
    vltest::TempDir dir;
    engine->addMemoryDumpRequest(dumpFrom0x10("", dir.file("only.bin"), 16));
    engine->connect();
    engine->init();
    engine->unregisterTarget("Validation_Pexacore.core1");
    engine->reset();
    EXPECT_FALSE(engine->isShutdown());
    engine->end();
    EXPECT_TRUE(vltest::reportsOfType("memory dump error").empty());
    expectDumpedFrom0x10(dir.file("only.bin"), 16);
}

TEST_F(TargetRequests, AListingAtInitEndsTheRun) {
    engine->requestInstanceListing("");
    engine->connect();
    testing::internal::CaptureStdout();
    engine->init();
    const std::string listed = testing::internal::GetCapturedStdout();
    // Only targets with a debug interface are left after init, numbered again.
    EXPECT_EQ(
        listed,
        "# Instances:\n"
        "# Instance id: instance name (SW: y/n, component, type, version) : description\n"
        "#----------------------------------------------------------------------------------------------\n"
        "# Instance  0: Validation_Pexacore.core0        (SW: yes,core0,Core,1.0) : \n"
        "# Instance  1: Validation_Pexacore.core1        (SW: yes,core1,Core,1.0) : \n"
        "#----------------------------------------------------------------------------------------------\n");
    EXPECT_TRUE(engine->isShutdown());
}

TEST_F(TargetRequests, ApplicationsGoToTheNamedCoresOrToExternalTargets) {
    static vltest::FakeTarget* external = new vltest::FakeTarget();
    static ruravi::REBOTargetInfo_t* info = new ruravi::REBOTargetInfo_t();
    ruravi::REBOCopyText(info->instanceName, "ext.cpu");
    engine->registerTarget(info, external, true);
    engine->connect();
    engine->init();
    engine->reset();
    engine->loadApplication("*", "all.elf");
    engine->loadApplication("Validation_Pexacore.core1", "one.elf");
    engine->loadApplication("*.core0", "each.elf");
    EXPECT_THAT(core(0)->loadedApplications, ElementsAre("all.elf", "each.elf"));
    // A subsystem loads an image for all its cores through the first one.
    EXPECT_THAT(core(1)->loadedApplications, ElementsAre("one.elf"));

    // The external target refuses (the fake supports no loading): first without, then with a text.
    engine->loadApplication("ext.*", "ext.elf");
    external->errorText = "cannot load here";
    engine->loadApplication("ext.cpu", "ext.elf");
    engine->loadApplication("nowhere", "lost.elf");
    engine->loadApplication("[", "bad.elf");
    EXPECT_THAT(vltest::reportsOfType("load application failed"),
                ElementsAre("'ext.elf': target instance 'ext.*' returned error 4", "cannot load here",
                            "'lost.elf': target instance not found: 'nowhere'",
                            "'bad.elf': target instance not found: '['"));
    engine->loadData("ext.cpu", "data.bin", "0x100");
    EXPECT_THAT(vltest::reportsOfType("load data failed"),
                ElementsAre("'data.bin': target instance not found: 'ext.cpu'"));
}

TEST(TargetRequestsWithoutCores, LoadingEverywhereNeedsACore) {
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    engine->loadApplication("*.*", "a.elf");
    engine->loadData("*", "d.bin", "0x0");
    EXPECT_THAT(vltest::reportsOfType("load application failed"),
                ElementsAre("'a.elf': no instance found to load application"));
    EXPECT_THAT(vltest::reportsOfType("load data failed"),
                ElementsAre("'d.bin': no instance found to load data"));
}

} // namespace

// The cluster's instruction costs: the instruction-cost plug-in registers its factory with the
// cluster's "CPIPluginInterface" entry, each core takes a handler and counts the cycles it answers.

#include "debug/rebo/rebo_base.h"
#include "plugins/cpi/cpi_plugin.h"
#include "standins/coremodel/cluster.h"
#include "framework/component/component_registry.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/cpi_registrar.h"
#include "standins/coremodel/cycle_units.h"
#include "standins/coremodel/executing_core.h"
#include "tests/support/cluster_rig.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vltest::ClusterRig;

constexpr uint32_t kNop = 0xd503201f;
constexpr uint32_t kMov = 0xd28000a2; // mov x2, #5

// An empty cpiFile: the plug-in without a file (its load deferred).
YOL::v1::PluginInstance* makePlugin(const std::string& cpiFile) {
    auto* factory = static_cast<YOL::v1::PluginFactory*>(
        CPIPerClass_GetCAInterface()->ObtainInterface("PluginFactory0", 1, nullptr));
    ruravi::REBOParameterValue_t value{};
    value.parameterID = CPIPerClassPlugin::kCpiFileId;
    value.dataType = ruravi::REBO_PARAM_STRING;
    std::strncpy(value.stringValue, cpiFile.c_str(), sizeof value.stringValue - 1);
    return static_cast<YOL::v1::PluginInstance*>(
        factory->Instantiate("CPIPerClass", cpiFile.empty() ? 0 : 1, cpiFile.empty() ? nullptr : &value));
}

// Registers a plug-in reading cpiFile with the rig, then releases it as the host releases its
// plug-ins: while the core model still holds the handlers.  What the plug-in printed.
std::string registerCostsThenRelease(ClusterRig& rig, const std::string& cpiFile) {
    testing::internal::CaptureStdout();
    YOL::v1::PluginInstance* plugin = makePlugin(cpiFile);
    EXPECT_EQ(plugin->RegisterSimulation(rig.globalInterface()), ruravi::REBO_STATUS_OK);
    plugin->Release();
    return testing::internal::GetCapturedStdout();
}

struct Counts {
    uint64_t instructions = 0, cycles = 0;
};

Counts counts(ClusterRig& rig, unsigned core) {
    Counts c;
    korctmodel::CoreDebugTarget& target = rig.core(core).debugTarget();
    EXPECT_EQ(target.REBOGetInstructionCount(&c.instructions), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(target.REBOGetCycleCount(&c.cycles, false), ruravi::REBO_STATUS_OK);
    return c;
}

TEST(ClusterCosts, EveryInstructionCostsWhatThePluginAnswersAfterThePluginIsGone) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const std::string file = dir.write("three.cpi", "Defaults ISet=* Cpi=3\n");
    ClusterRig rig(2);
    std::string error;
    ASSERT_TRUE(rig.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;

    const std::string out = registerCostsThenRelease(rig, file);
    for (const char* line :
         {"CPIPerClassPlugin: constructed - CPI file loaded correctly\n",
          "CPIPerClassPlugin: create() returns a interface\n", "CPIPerClassPlugin: destructed\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // The rig's cluster is "rig:cpu"; its cores are named by path.
    EXPECT_NE(out.find("Instance:\"rig.cpu.cpu1\" of Type:\"KOR_Pexa-A_MP\""), std::string::npos) << out;

    EXPECT_EQ(rig.run(5'000'000), ClusterRig::Outcome::Ended) << rig.console();
    for (unsigned core = 0; core < 2; ++core) {
        SCOPED_TRACE(core);
        const Counts c = counts(rig, core);
        EXPECT_GT(c.instructions, 100u);
        EXPECT_EQ(c.cycles, 3 * c.instructions);
    }
}

// A step of cycles counts what the handler answers, fractions of a cycle included, and ends after
// the instruction that reaches its count: at 3 cycles an instruction a step of 3k cycles runs k
// instructions and one of 3k + 1 or 3k + 2 cycles runs k + 1; at half a cycle a step of k cycles runs
// 2k instructions.
TEST(ClusterCosts, AStepOfCyclesCountsTheCostedCycles) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const struct {
        const char* cpi;
        uint64_t cycles, instructions, counted;
        uint64_t before = 0; // instructions run before the step
    } steps[] = {{"3", 3, 1, 3},           {"3", 2999, 1000, 3000}, {"3", 3000, 1000, 3000},
                 {"3", 3001, 1001, 3003},  {"3", 3002, 1001, 3003}, {"3", 3003, 1001, 3003},
                 {"0.5", 1, 2, 1},         {"0.5", 2, 4, 2},        {"0.5", 999, 1998, 999},
                 {"0.5", 1000, 2000, 1000}, {"0.1", 1, 10, 1},      {"0.1", 10, 100, 10},
                 {"0.3", 3, 10, 3},        {"0.3", 1, 4, 1},        {"0.7", 7, 10, 7},
                 // From where the core stands, half a cycle in: the step ends at 1.5 cycles.
                 {"0.5", 1, 2, 1, 1},      {"0.1", 1, 10, 1, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.cycles << " at " << step.cpi << " after " << step.before);
        const std::string file =
            dir.write("costs.cpi", std::string("Defaults ISet=* Cpi=") + step.cpi + "\n");
        ClusterRig rig(1);
        std::string error;
        ASSERT_TRUE(rig.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
        registerCostsThenRelease(rig, file);
        korctmodel::ExecutingCore& core = rig.core(0);
        if (step.before) {
            ASSERT_EQ(core.runSlice(step.before), korctmodel::ExecutingCore::Slice::Ran);
        }
        const Counts before = counts(rig, 0);
        ASSERT_EQ(before.instructions, step.before);
        ASSERT_TRUE(core.beginCycleStep(step.cycles));
        EXPECT_FALSE(core.beginCycleStep(1));
        korctmodel::ExecutingCore::Slice slice = korctmodel::ExecutingCore::Slice::Ran;
        for (int slices = 0; slices < 10 && slice == korctmodel::ExecutingCore::Slice::Ran; ++slices)
            slice = core.runSlice(1000);
        EXPECT_EQ(slice, korctmodel::ExecutingCore::Slice::Break);
        const Counts after = counts(rig, 0);
        EXPECT_EQ(after.instructions - before.instructions, step.instructions);
        if (!step.before) {
            EXPECT_EQ(after.cycles - before.cycles, step.counted);
        }
    }
}

// A step of cycles over instructions of different costs, the dearest met only late (it cannot be
// planned for before its decoding): the step ends after the instruction that reaches its count, as
// the costs of the instructions in program order say.  300 NOPs at 0.3, a MOV at 40, 100 NOPs, then a
// branch to itself at 1.5 (the costs in tenths).
TEST(ClusterCosts, AStepOfCyclesEndsWhereTheCostsOfTheInstructionsRunSay) {
    struct ByOpcode : vk::CpiPluginHandlerInterface {
        double ComputeCpi(uint32_t opcode, int32_t) override {
            return opcode == kNop ? 0.3 : opcode == kMov ? 40 : 1.5;
        }
    } costs;
    std::vector<uint32_t> program(300, kNop);
    program.push_back(kMov);
    program.insert(program.end(), 100, kNop);
    program.push_back(0x14000000); // b .
    const auto tenths = [&](size_t i) -> uint64_t {
        const uint32_t op = program[std::min(i, program.size() - 1)];
        return op == kNop ? 3 : op == kMov ? 400 : 15;
    };
    for (const uint64_t cycles : {1, 2, 50, 89, 90, 91, 100, 129, 130, 131, 159, 160, 161, 200, 1000}) {
        SCOPED_TRACE(cycles);
        uint64_t expected = 0, sum = 0;
        while (sum < cycles * 10)
            sum += tenths(expected++);
        ClusterRig rig(1);
        rig.writeRam(0x1000, program.data(), program.size() * 4);
        korctmodel::ExecutingCore& core = rig.core(0);
        core.a64().setPc(0x1000);
        core.setCostHandler(&costs);
        ASSERT_TRUE(core.beginCycleStep(cycles));
        korctmodel::ExecutingCore::Slice slice = korctmodel::ExecutingCore::Slice::Ran;
        for (int slices = 0; slices < 10 && slice == korctmodel::ExecutingCore::Slice::Ran; ++slices)
            slice = core.runSlice(1000);
        EXPECT_EQ(slice, korctmodel::ExecutingCore::Slice::Break);
        EXPECT_EQ(core.instructionCount(), expected);
        EXPECT_EQ(core.cycleCount(), (sum + 5) / 10);
        core.setCostHandler(nullptr);
    }
}

// Another CPI file loaded through the cluster's registrar: the code already decoded costs what the
// new file says from then on, the cycles before it stay as they were counted.
TEST(ClusterCosts, ALoadedCpiFilePricesTheDecodedCodeAgain) {
    vltest::TempDir dir;
    const std::string two = dir.write("two.cpi", "Defaults ISet=* Cpi=2\n");
    const std::string five = dir.write("five.cpi", "Defaults ISet=* Cpi=5\n");
    ClusterRig rig(1);
    const uint32_t loop[] = {0xd503201f, 0x17ffffff}; // nop; b .-4
    rig.writeRam(0x1000, loop, sizeof loop);
    korctmodel::ExecutingCore& core = rig.core(0);
    core.a64().setPc(0x1000);
    testing::internal::CaptureStdout();
    YOL::v1::PluginInstance* plugin = makePlugin(two);
    const auto registered = plugin->RegisterSimulation(rig.globalInterface());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(registered, ruravi::REBO_STATUS_OK);
    ASSERT_EQ(core.runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(core.cycleCount(), 200u);
    auto* registry = static_cast<vk::ComponentRegistry*>(
        rig.globalInterface()->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
    ASSERT_NE(registry, nullptr);
    auto* registrar = static_cast<korctmodel::CpiRegistrar*>(
        registry->getComponent(CPIPluginInterface::kInterfaceName)->ObtainInterface("korctmodel.CpiRegistrar", 0, nullptr));
    ASSERT_NE(registrar, nullptr);
    EXPECT_TRUE(registrar->loadCpiFile(five.c_str()));
    ASSERT_EQ(core.runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(core.cycleCount(), 200u + 500u);
    testing::internal::CaptureStdout();
    plugin->Release();
    testing::internal::GetCapturedStdout();
}

// Costs taken and released twice: the instructions run while costed count what the handler answers,
// those run between count one cycle each, and every costed run is remembered, not the last alone.
TEST(ClusterCosts, CostsTakenAndReleasedTwiceCountEachRunAsItWasCosted) {
    struct Twice : vk::CpiPluginHandlerInterface {
        double ComputeCpi(uint32_t, int32_t) override { return 2; }
    } costs;
    ClusterRig rig(1);
    const uint32_t loop[] = {kNop, 0x17ffffff}; // nop; b .-4
    rig.writeRam(0x1000, loop, sizeof loop);
    korctmodel::ExecutingCore& core = rig.core(0);
    core.a64().setPc(0x1000);
    uint64_t expected = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        core.setCostHandler(&costs);
        ASSERT_EQ(core.runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
        expected += 200;
        EXPECT_EQ(core.cycleCount(), expected);
        core.setCostHandler(nullptr);
        ASSERT_EQ(core.runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
        expected += 100;
        EXPECT_EQ(core.cycleCount(), expected);
    }
    EXPECT_EQ(core.instructionCount(), 400u);
}

// The cycle count is the costed cycles rounded to the nearest whole cycle, a half rounded up: 3
// instructions at 0.5 count 2 cycles, 1 at 0.7 counts 1, and just below a half counts nothing.
TEST(ClusterCosts, TheCycleCountRoundsToTheNearestCycle) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    vltest::TempDir dir;
    const struct {
        const char* cpi;
        uint64_t instructions, cycles;
    } rows[] = {{"0.5", 3, 2}, {"0.7", 1, 1}, {"0.5", 1, 1}, {"0.3", 5, 2},
                {"0.7", 2, 1}, {"0.3", 1, 0}, {"0.49999999999999994", 1, 0}, {"1.5", 3, 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.instructions << " at " << row.cpi);
        const std::string file = dir.write("costs.cpi", std::string("Defaults ISet=* Cpi=") + row.cpi + "\n");
        ClusterRig rig(1);
        std::string error;
        ASSERT_TRUE(rig.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
        registerCostsThenRelease(rig, file);
        ASSERT_EQ(rig.core(0).runSlice(row.instructions), korctmodel::ExecutingCore::Slice::Ran);
        const Counts c = counts(rig, 0);
        ASSERT_EQ(c.instructions, row.instructions);
        EXPECT_EQ(c.cycles, row.cycles);
    }
}

// Costs as a CPI file writes them sum exactly: n instructions at the cost make the cycles, one
// instruction fewer falls short.
TEST(CycleUnits, DecimalCostsSumExactly) {
    const struct {
        const char* cost;
        uint64_t instructions, cycles;
    } sums[] = {{"0.1", 10, 1},     {"0.1", 10000, 1000}, {"0.3", 10, 3},  {"0.7", 10, 7},   {"1.5", 2, 3},
                {"0.001", 1000, 1}, {"0.333", 1000, 333}, {"25e-1", 2, 5}, {"2.5cycles", 4, 10}, {"3", 1, 3},
                {"0.000000000000000001", 1000000, 0}};
    for (const auto& sum : sums) {
        SCOPED_TRACE(sum.cost);
        const korctmodel::CycleUnits each = korctmodel::costUnits(std::strtod(sum.cost, nullptr));
        const korctmodel::CycleUnits total = each * sum.instructions;
        if (sum.cycles == 0) {
            EXPECT_EQ(each, 1u);
            continue;
        }
        EXPECT_TRUE(total == korctmodel::CycleUnits(sum.cycles) * korctmodel::kUnitsPerCycle);
        EXPECT_TRUE(total - each < korctmodel::CycleUnits(sum.cycles) * korctmodel::kUnitsPerCycle);
    }
    // What no file can make a cost: nothing; a cost too small for a unit: one; a huge one: its bound.
    EXPECT_TRUE(korctmodel::costUnits(0.0) == 0);
    EXPECT_TRUE(korctmodel::costUnits(-1.0) == 0);
    EXPECT_TRUE(korctmodel::costUnits(std::nan("")) == 0);
    EXPECT_TRUE(korctmodel::costUnits(1e-30) == 1);
    EXPECT_TRUE(korctmodel::costUnits(1e25) == korctmodel::costUnits(1e20));
    EXPECT_TRUE(korctmodel::costUnits(9.5e19) == korctmodel::CycleUnits(95) * korctmodel::kUnitsPerCycle *
                                                       korctmodel::CycleUnits(1000000000000000000ull));
    // The cache answers what the conversion does, for costs that share its entries.
    korctmodel::CostUnitCache cache;
    for (int round = 0; round < 2; ++round)
        for (int i = 1; i <= 64; ++i)
            EXPECT_TRUE(cache.units(i * 0.1) == korctmodel::costUnits(i * 0.1)) << i;
}

TEST(ClusterCosts, WithoutThePluginAnInstructionIsOneCycle) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM))
        GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing";
    ClusterRig rig(1);
    std::string error;
    ASSERT_TRUE(rig.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
    // A plug-in without a file: its factory is accepted but makes no interface.
    const std::string out = registerCostsThenRelease(rig, "");
    EXPECT_NE(out.find("The CPI file load has been deferred"), std::string::npos) << out;
    EXPECT_NE(out.find("create() returned a null interface"), std::string::npos) << out;
    EXPECT_EQ(rig.run(5'000'000), ClusterRig::Outcome::Ended) << rig.console();
    const Counts c = counts(rig, 0);
    EXPECT_GT(c.instructions, 100u);
    EXPECT_EQ(c.cycles, c.instructions);
    uint64_t* none = nullptr;
    EXPECT_EQ(rig.core(0).debugTarget().REBOGetCycleCount(none, false), ruravi::REBO_STATUS_IllegalArgument);
}

} // namespace

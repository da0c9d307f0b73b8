// A tracer on the stand-in's executing cores: before the trace window opens only the PERIODIC
// record is listened to, so the core keeps running blocks of instructions; the window then switches
// the instruction sources on.  The registered trace on two cores writes both, and after release the
// cores' sources and debug targets reach it no more.

#include "plugins/itrace/bervix_per_component.h"
#include "plugins/itrace/bervix_run_control.h"

#include "framework/trace/event_source.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/executing_core.h"
#include "tests/support/cluster_rig.h"
#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bervix_standin_test {

using PerComponent = BervixTrace::PerComponent;

bool firing(YOL::v1::TraceSource* source) {
    return dynamic_cast<vk::EventSourceBase&>(*source).needsFiring();
}

TEST(BervixOnStandInCores, BeforeTheWindowOnlyPeriodicIsSubscribed) {
    vltest::ClusterRig rig(1);
    const uint32_t branchToSelf = 0x14000000; // b .
    rig.writeRam(0, &branchToSelf, sizeof branchToSelf);
    YOL::v1::ComponentTraceInterface& core = rig.core(0).debugTarget().trace();

    constexpr uint64_t quantum = korctmodel::ExecutingCore::kDefaultQuantum;
    ruravi::REBOParameterValue_t values[3] = {};
    values[0].parameterID = bervix::kStartInstructionCount;
    values[0].intValue = int64_t(6 * quantum);
    values[1].parameterID = bervix::kTraceFilePerComp; // no output needed
    values[1].intValue = 1;
    values[2].parameterID = bervix::kUseInstrCntAsTimestamp;
    values[2].intValue = 1;
    BervixTrace trace("TRACE.bervix", 3, values);
    PerComponent* cpu = trace.addTracer(trace.createPerComponent(&core, "cpu0", nullptr));
    YOL::v1::TraceSource* inst = core.getTraceSource("INST");
    YOL::v1::TraceSource* periodic = core.getTraceSource("PERIODIC");
    ASSERT_TRUE(inst && periodic);
    // The stand-in has no AArch32 state: no 32-bit register, CP15, CP14 or memory-mapped debug
    // sources; the default switches warn about each and go on.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(trace.setupPerComponent(cpu));
    std::string expected;
    for (const char* missing : {"CORE_REGS", "CP15_WRITE", "CP14_WRITE", "MEMMAP_DEBUG_WRITE"})
        expected += std::string("Warning: Could not find ") + missing + " source\n";
    EXPECT_EQ(expected, testing::internal::GetCapturedStderr());

    EXPECT_EQ(vltest::ClusterRig::Outcome::OutOfBudget, rig.run(3 * quantum));
    EXPECT_FALSE(cpu->active());
    EXPECT_FALSE(firing(inst));
    EXPECT_TRUE(firing(periodic));

    EXPECT_EQ(vltest::ClusterRig::Outcome::OutOfBudget, rig.run(4 * quantum));
    EXPECT_TRUE(cpu->active());
    EXPECT_TRUE(firing(inst));
    // From the activation on, the framework counts every instruction into the trace's counter.
    EXPECT_GE(trace.instructionCounter, 5 * quantum);

    EXPECT_TRUE(cpu->deactivate());
    EXPECT_FALSE(firing(inst));
}

TEST(BervixOnStandInCores, TheRegisteredTraceFollowsEveryCoreUntilRelease) {
    vltest::ClusterRig rig(2);
    const uint32_t program[] = {0xd2800020, 0x91000400, 0x14000000}; // mov x0, #1; add x0, x0, #1; b .
    rig.writeRam(0, program, sizeof program);
    vltest::FakeScheduler scheduler;
    vltest::FakeSimulationContext context(&scheduler);
    vltest::FakeTraceRegistry system;
    for (unsigned n = 0; n < 2; ++n)
        system.components.push_back({"rig.cluster.cpu" + std::to_string(n), &rig.core(n).debugTarget().trace()});
    ruravi::CAInterfaceRegistry simulation("simulation", false);
    simulation.RegisterInterface("vk.ComponentRegistry", 0, &context.components());
    simulation.RegisterInterface(YOL::v1::SystemTraceInterface::kInterfaceName, 0, &system);

    vltest::TempDir dir;
    ruravi::REBOParameterValue_t values[3] = {};
    values[0].parameterID = bervix::kTraceFile;
    std::strncpy(values[0].stringValue, dir.file("t.log").c_str(), sizeof values[0].stringValue - 1);
    values[1].parameterID = bervix::kQuiet;
    values[1].intValue = 1;
    values[2].parameterID = bervix::kUseInstrCntAsTimestamp;
    values[2].intValue = 1;
    auto* trace = new BervixTrace("TRACE.bervix", 3, values);
    testing::internal::CaptureStderr(); // the sources the stand-in lacks
    ASSERT_EQ(ruravi::REBO_STATUS_OK, trace->RegisterSimulation(&simulation));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(2u, trace->tracers().size());

    EXPECT_EQ(vltest::ClusterRig::Outcome::OutOfBudget, rig.run(20, 5));
    trace->Release(); // writes the last instruction's line
    // Slices of five instructions, core after core; the timestamp counts the instructions of both.
    std::string expected;
    char line[96];
    for (unsigned n = 0; n < 20; ++n) {
        const unsigned core = n / 5 % 2, count = n / 10 * 5 + n % 5, at = count < 2 ? count : 2;
        std::snprintf(line, sizeof line, "%u clk cpu%u IT (%u) %08x %08x ? EL1h_s : .inst 0x%08x\n", n + 1, core,
                      count, at * 4, program[at], program[at]);
        expected += line;
    }
    const std::string log = vltest::readFile(dir.file("t.log"));
    EXPECT_EQ(expected, log);

    // Nothing of the trace is left for the cores to call.
    for (unsigned n = 0; n < 2; ++n)
        for (const char* source : {"INST", "PERIODIC"})
            EXPECT_FALSE(firing(rig.core(n).debugTarget().trace().getTraceSource(source))) << n << source;
    EXPECT_EQ(vltest::ClusterRig::Outcome::OutOfBudget, rig.run(20, 5));
    rig.core(0).debugTarget().callbacks().modeChange(BervixREBOCallback::kStop, 0);
    EXPECT_EQ(log, vltest::readFile(dir.file("t.log")));
}

} // namespace bervix_standin_test

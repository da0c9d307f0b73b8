// A tracer on the stand-in's executing cores: before the trace window opens only the PERIODIC
// record is listened to, so the core keeps running blocks of instructions; the window then switches
// the instruction sources on.

#include "plugins/itrace/bervix_per_component.h"

#include "framework/trace/event_source.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/executing_core.h"
#include "tests/support/cluster_rig.h"

#include <gtest/gtest.h>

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
    // The stand-in publishes no register, memory, system-register or exception sources (nor SYNC):
    // the default switches warn about each and go on.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(trace.setupPerComponent(cpu));
    std::string expected;
    for (const char* missing : {"CORE_REGS", "CPSR", "SPSR", "CP15_WRITE", "CP14_WRITE", "MEMMAP_DEBUG_WRITE",
                                "CORE_LOADS", "CORE_STORES", "CORE_ENDIAN", "EXCEPTION", "EXCEPTION_END",
                                "MODE_CHANGE", "SYNC"})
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

} // namespace bervix_standin_test

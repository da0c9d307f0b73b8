// A tracer on the stand-in's executing cores: before the trace window opens only the PERIODIC
// record is listened to, so the core keeps running blocks of instructions; the window then switches
// the instruction sources on.  The registered trace on two cores writes both, and after release the
// cores' sources and debug targets reach it no more.

#include "plugins/itrace/bervix_per_component.h"
#include "plugins/itrace/bervix_run_control.h"
#include "plugins/itrace/bervix_trace_pexa.h"

#include "framework/component/component_with_ports.h"
#include "framework/component/rebo_ports.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/event_source.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/executing_core.h"
#include "tests/support/cluster_rig.h"
#include "tests/support/fake_core_model.h"
#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
    // The stand-in has no AArch32 state, yet declares the 32-bit register, CP15, CP14 and
    // memory-mapped debug sources the trace looks for (never fired): nothing is said of them.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(trace.setupPerComponent(cpu));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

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

// The simulation engine as far as a core that halts uses it: the fatal error stops the thread
// that runs, whose body then returns.
class HaltingEngine : public vk::ComponentWithPorts {
public:
    explicit HaltingEngine(vltest::FakeScheduler& scheduler) : vk::ComponentWithPorts("engine"), scheduler_(scheduler) {
        publishPeerPort("reboExec", &exec_);
        publishPeerPort("simExec", &sim_);
        sim_.stopAndFatalError.addBehaviour(vk::BehaviourBinding(this, &HaltingEngine::fatal));
    }
    void fatal(const std::string&) { scheduler_.getCurrentThread()->getRunnable()->stopRequest(); }

private:
    vltest::FakeScheduler& scheduler_;
    vk::REBOExecutionControlProtocolVortak exec_;
    vk::SimExecutionControlProtocolVortak sim_;
};

struct AtomicRun {
    std::string log;
    bool coreStepped = false; // whether the trace listened to the core's INST_START
    uint64_t updates = 0;     // atomic updates the filter reported
};

// `cores` cores under a scheduler, one after the other, quanta of 100 instructions, each device
// write of which the atomic filter reports as an atomic update on the core's thread; every core line off but `line`
// (trace_atomic at its default), the timestamps core-local time or the count (of INST, or of
// INST_END with `countsAtEnd`).
AtomicRun runWithAtomicUpdates(uint32_t line, bool counts, bool countsAtEnd, bool unbuffered, unsigned cores = 1) {
    vltest::FakeScheduler scheduler;
    scheduler.setGlobalQuantum(100 * vltest::kTicksPerCycle);
    HaltingEngine engine(scheduler);
    vltest::ClusterRig rig(cores, &scheduler, &engine);
    // x1 = the device; 60 times: two adds, a store to the device, the loop; then HLT.
    const uint32_t program[] = {0xd2a26001, 0xd2800782, 0x91000463, 0x91000463,
                                0xb9010023, 0xf1000442, 0x54ffff81, 0xd4400000};
    rig.writeRam(0, program, sizeof program);
    vltest::FakeTraceComponent filter("AtomicOpBusFilter", "AtomicOpBusFilter", vltest::atomicSourceRows());

    vltest::FakeSimulationContext context(&scheduler);
    vltest::FakeTraceRegistry system;
    for (unsigned n = 0; n < cores; ++n)
        system.components.push_back({"rig.cluster.cpu" + std::to_string(n), &rig.core(n).debugTarget().trace()});
    system.components.push_back({"rig.atomic", &filter.trace});
    ruravi::CAInterfaceRegistry simulation("simulation", false);
    simulation.RegisterInterface("vk.ComponentRegistry", 0, &context.components());
    simulation.RegisterInterface(YOL::v1::SystemTraceInterface::kInterfaceName, 0, &system);

    vltest::TempDir dir;
    std::vector<ruravi::REBOParameterValue_t> values;
    const auto set = [&values](uint32_t id, int64_t value) {
        ruravi::REBOParameterValue_t record{};
        record.parameterID = id;
        record.intValue = value;
        values.push_back(record);
    };
    for (uint32_t id = bervix::kTraceInstructions; id <= bervix::kTraceGenericEvents; ++id)
        set(id, id == line ? 1 : 0);
    for (uint32_t id : {BervixTracePexa::kTraceMmu, BervixTracePexa::kTraceCache, BervixTracePexa::kTraceDap,
                        BervixTracePexa::kTraceMemory, BervixTracePexa::kTraceSpe, BervixTracePexa::kTraceBte,
                        BervixTracePexa::kTraceEte, BervixTracePexa::kTraceGpt})
        set(id, 0);
    set(bervix::kUseInstrCntAsTimestamp, counts ? 1 : 0);
    set(bervix::kUseInstEndForInstCounter, countsAtEnd ? 1 : 0);
    set(bervix::kUnbuffered, unbuffered ? 1 : 0);
    ruravi::REBOParameterValue_t file{};
    file.parameterID = bervix::kTraceFile;
    std::strncpy(file.stringValue, dir.file("t.log").c_str(), sizeof file.stringValue - 1);
    values.push_back(file);
    auto* trace = new BervixTracePexa("TRACE.bervix", uint32_t(values.size()), values.data());
    testing::internal::CaptureStderr(); // the sources the stand-in lacks
    const ruravi::REBOReturn_t status = trace->RegisterSimulation(&simulation);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ruravi::REBO_STATUS_OK, status);

    AtomicRun run;
    vltest::FakeTraceSource& source = filter.source("ATOMIC_SLAVE_ACCESS");
    rig.onDeviceWrite = [&](unsigned master) {
        // Each class the trace made hears it once, as the filter's source fires every class.
        const std::set<uint32_t> masks(source.requestedMasks.begin(), source.requestedMasks.end());
        for (uint32_t mask : masks) {
            vltest::FakeEventClass& made = *source.eventClass(mask);
            std::vector<uint8_t> record = made.record();
            made.putValue(record, "MASTER", master);
            made.putValue(record, "PADDR", 0x13000100);
            made.putValue(record, "OPERATION", 0); // ADD
            made.put(record, "STORE_VALUE", {uint8_t(run.updates), 0, 0, 0, 0, 0, 0, 0});
            made.fire(record);
        }
        ++run.updates;
    };
    run.coreStepped = firing(rig.core(0).debugTarget().trace().getTraceSource("INST_START"));
    // Each core's body parks after its HLT (until a reset, which never comes here).
    scheduler.endBodiesThatWait(true);
    for (unsigned n = 0; n < cores; ++n)
        EXPECT_TRUE(scheduler.runThread(rig.core(n).thread()));
    trace->Release();
    run.log = vltest::readFile(dir.file("t.log"));
    return run;
}

// With every core line off the cores run untraced, and each atomic update takes the time the
// core's instruction has when its access comes: the lines are those of a trace that steps the
// cores (kept stepped by the exception lines, which this program never writes).  With two cores
// each update is written once, below the core whose master made it.
TEST(BervixOnStandInCores, AtomicUpdatesOfAnUntracedCoreCarryTheTimesOfSteppedOnes) {
    enum Stamps { kLocalTime, kCounts, kCountsAtEnd };
    for (const Stamps stamps : {kLocalTime, kCounts, kCountsAtEnd})
        for (const bool unbuffered : {false, true}) {
            SCOPED_TRACE(std::to_string(stamps) + (unbuffered ? ", unbuffered" : ""));
            const bool counts = stamps != kLocalTime;
            const AtomicRun fast2 = runWithAtomicUpdates(0, counts, stamps == kCountsAtEnd, unbuffered, 2);
            const AtomicRun stepped2 =
                runWithAtomicUpdates(bervix::kTraceEvents, counts, stamps == kCountsAtEnd, unbuffered, 2);
            EXPECT_FALSE(fast2.coreStepped);
            EXPECT_TRUE(stepped2.coreStepped);
            EXPECT_EQ(120u, fast2.updates);
            EXPECT_EQ(stepped2.log, fast2.log);
            const std::vector<std::string> both = vltest::splitLines(fast2.log);
            EXPECT_EQ(120u, both.size());
            EXPECT_EQ(60, std::count_if(both.begin(), both.end(), [](const std::string& line) {
                          return line.find(" cpu1 MU8_ADD ") != std::string::npos;
                      }));

            const AtomicRun fast = runWithAtomicUpdates(0, counts, stamps == kCountsAtEnd, unbuffered);
            const AtomicRun stepped =
                runWithAtomicUpdates(bervix::kTraceEvents, counts, stamps == kCountsAtEnd, unbuffered);
            EXPECT_FALSE(fast.coreStepped);
            EXPECT_TRUE(stepped.coreStepped);
            EXPECT_EQ(60u, fast.updates);
            EXPECT_EQ(60u, stepped.updates);
            EXPECT_EQ(stepped.log, fast.log);
            // One line per update, and the time moves within quanta and over their ends: the
            // store is the 5th instruction of the first round and every 5th after, at 10 ns each
            // (the count of INST holds the store; that of INST_END holds it only at the end of
            // the instruction, where a buffered trace writes the line).
            std::istringstream lines(fast.log);
            std::string text;
            unsigned n = 0;
            while (std::getline(lines, text)) {
                const uint64_t before = 2 + 5 * n + 2;
                const std::string stamp = stamps == kLocalTime ? std::to_string(before * 10000) + " ps "
                                          : std::to_string(stamps == kCounts || !unbuffered ? before + 1 : before) + " clk ";
                EXPECT_EQ(0u, text.find(stamp)) << n << ": " << text;
                EXPECT_NE(std::string::npos, text.find(" MU8_ADD 000013000100 ")) << n << ": " << text;
                ++n;
            }
            EXPECT_EQ(60u, n);
        }
}

} // namespace bervix_standin_test

// The cluster's executing cores on a small rig (RAM, a console/interrupt device, a counter): the
// bundled default program on one and four cores, compiled C programs against qemu-aarch64, the
// scheduler thread's quanta, parking in WFI and waking on the irq pin.

#include "framework/checkpoint/checkpoint_interface.h"
#include "framework/checkpoint/scx_stream_interface.h"
#include "framework/component/component_with_ports.h"
#include "framework/component/control_protocol.h"
#include "framework/component/rebo_ports.h"
#include "framework/component/standard_ports.h"
#include "protocols/generated_ports.h"
#include "standins/coremodel/cluster.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/executing_core.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/cluster_rig.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The default program is built when the aarch64 cross compiler was there at configure time.
#define SKIP_WITHOUT_DEFAULT_PROGRAM()                                                                       \
    if (!std::ifstream(VL_DEFAULT_PROGRAM))                                                                  \
    GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing"

using vltest::a64Tools;
using vltest::ClusterRig;

// Core 0 stores a rising count at 0x8000 for ever, its code at 0x1000.
void startStoreLoop(ClusterRig& rig) {
    const uint32_t code[] = {
        0xd2900001, // mov x1, #0x8000
        0xf9000020, // str x0, [x1]
        0x91000400, // add x0, x0, #1
        0x17fffffe, // b .-8
    };
    rig.writeRam(0x1000, code, sizeof code);
    rig.core(0).a64().setPc(0x1000);
}

std::string hex16(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The default program's RAM check, computed here: the sum of its xorshift sequence per core.
uint64_t ramSum(unsigned core) {
    uint64_t state = 0x9e3779b97f4a7c15ull ^ core, sum = 0;
    for (unsigned i = 0; i < 2048; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        sum += state;
    }
    return sum;
}

class DefaultProgram : public ::testing::TestWithParam<unsigned> {};

TEST_P(DefaultProgram, EveryCoreReportsAndCoreZeroEndsTheRun) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    const unsigned cores = GetParam();
    ClusterRig rig(cores);
    std::string error;
    ASSERT_TRUE(rig.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
    ASSERT_EQ(rig.run(200000000), ClusterRig::Outcome::Ended) << rig.console();
    EXPECT_EQ(rig.endedBy(), 0u);
    for (unsigned core = 0; core < cores; ++core) {
        SCOPED_TRACE("core " + std::to_string(core));
        const std::string prefix = "core " + std::to_string(core) + ": ";
        std::vector<std::string> expected = {prefix + "hello\n",
                                             prefix + "RAM checked, sum " + hex16(ramSum(core)) + "\n",
                                             prefix + "counter moved\n", prefix + "interrupt taken\n"};
        if (core == 0) expected.push_back(prefix + "all " + std::to_string(cores) + " cores passed\n");
        ASSERT_TRUE(rig.lines().count(core)) << rig.console();
        EXPECT_EQ(rig.lines().at(core), expected);
        EXPECT_EQ(rig.cluster().pendingInterrupts(core).size(), 0u);
    }
    // The secondaries wait in WFI once done; the interrupt was cleared through the device.
    for (unsigned core = 1; core < cores; ++core)
        EXPECT_EQ(rig.core(core).runState(), korctmodel::RunState::Idle) << core;
    EXPECT_GT(rig.core(0).instructionCount(), 200000u);

    // What the test device's power controller reads on "ticks": each core's instructions and state.
    for (unsigned core = 0; core < cores; ++core) {
        Validation_Pexacore_NMS::InstructionCount_D7 ticks;
        rig.cluster().lookupPort("ticks[" + std::to_string(core) + "]")->connect(&ticks);
        EXPECT_EQ(ticks.getValue(), rig.core(core).instructionCount()) << core;
        EXPECT_EQ(ticks.getRunState(), uint32_t(rig.core(core).runState())) << core;
    }
}

INSTANTIATE_TEST_SUITE_P(Cores, DefaultProgram, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "Cores";
                         });

// A checkpoint taken in the middle of the run, restored into a fresh cluster over the same memory and
// devices, goes on exactly as the unbroken run: the same lines and the same instruction counts.
TEST(CoreCheckpoint, ARestoredRunContinuesAsTheUnbrokenRun) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    constexpr unsigned kCores = 4;
    vltest::TempDir dir;
    std::string error;
    ClusterRig unbroken(kCores);
    ASSERT_TRUE(unbroken.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
    ASSERT_EQ(unbroken.run(300000), ClusterRig::Outcome::OutOfBudget);
    ASSERT_NE(unbroken.console(), "");
    auto checkpointOf = [](ClusterRig& rig, unsigned core) {
        auto* checkpoint = static_cast<cp::CheckpointInterface*>(rig.core(core).debugTarget().ObtainInterface(
            cp::CheckpointInterface::kInterfaceName, 0, nullptr));
        EXPECT_NE(checkpoint, nullptr);
        return checkpoint;
    };
    for (unsigned core = 0; core < kCores; ++core) {
        scx::SCXStreamInterface streams(dir.path(), "cpu" + std::to_string(core));
        ASSERT_TRUE(checkpointOf(unbroken, core)->save(&streams)) << core;
    }
    const size_t savedConsole = unbroken.console().size();
    ClusterRig restored(kCores);
    ASSERT_TRUE(restored.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
    restored.adoptMemoryAndDevices(unbroken);
    for (unsigned core = 0; core < kCores; ++core) {
        scx::SCXStreamInterface streams(dir.path(), "cpu" + std::to_string(core));
        ASSERT_TRUE(checkpointOf(restored, core)->restore(&streams)) << core;
    }

    ASSERT_EQ(unbroken.run(200000000), ClusterRig::Outcome::Ended);
    ASSERT_EQ(restored.run(200000000), ClusterRig::Outcome::Ended);
    EXPECT_EQ(restored.console(), unbroken.console().substr(savedConsole));
    EXPECT_NE(restored.console().find("all 4 cores passed"), std::string::npos) << restored.console();
    for (unsigned core = 0; core < kCores; ++core) {
        EXPECT_EQ(restored.core(core).instructionCount(), unbroken.core(core).instructionCount()) << core;
        EXPECT_EQ(restored.core(core).a64().pc(), unbroken.core(core).a64().pc()) << core;
    }
}

// A program that fails its own check prints a FAILED line and stops its core.
TEST(DefaultProgramFailure, AFailedCheckStopsTheCoreWithAFailedLine) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    ClusterRig rig(1);
    std::string error;
    ASSERT_TRUE(rig.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
    // The counter never moves: the rig adds what the core runs, so take it back each slice.
    uint64_t ran = 0;
    ClusterRig::Outcome outcome = ClusterRig::Outcome::OutOfBudget;
    while (outcome == ClusterRig::Outcome::OutOfBudget && ran < 50000000) {
        const uint64_t before = rig.totalInstructions();
        outcome = rig.run(1000, 1000);
        const uint64_t now = rig.totalInstructions();
        rig.advanceCounter(0 - (now - before));
        ran = now;
    }
    EXPECT_EQ(outcome, ClusterRig::Outcome::AllHalted);
    EXPECT_FALSE(rig.ended());
    ASSERT_TRUE(rig.lines().count(0));
    EXPECT_EQ(rig.lines().at(0).back(),
              "core 0: FAILED the counter did not move (is the system counter running?)\n");
    EXPECT_NE(rig.core(0).a64().stopMessage().find("HLT #1"), std::string::npos);
}

// ---- Compiled C programs: bare metal on the rig against their Linux builds under qemu ----

struct Program {
    const char* name;
    const char* flags;
};

const Program kPrograms[] = {
    {"checksums", ""},
    {"sorting", ""},
    {"bigint", ""},
    {"edge_cases", ""},
    {"atomics", "-mno-outline-atomics"},
    {"coremark_like", "-DITERATIONS=3"},
};

std::string bareFlags(const std::string& flags) {
    return flags + " -DTUBE_ADDRESS=" + std::to_string(ClusterRig::kDeviceBase + ClusterRig::kTube) +
           " -DEXIT_ADDRESS=" + std::to_string(ClusterRig::kDeviceBase + ClusterRig::kExitCode);
}

class RigProgram : public ::testing::TestWithParam<Program> {};

TEST_P(RigProgram, PrintsWhatQemuPrints) {
    if (!a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << a64Tools().missing;
    const Program& program = GetParam();
    vltest::TempDir dir;
    const std::string source = vltest::sourceDir() + "/tests/standins/coremodel/a64/programs/";
    const std::string linux = dir.file(std::string(program.name) + ".linux");
    const std::string bare = dir.file(std::string(program.name) + ".bare");
    auto build = vltest::compileA64({source + "start.S", source + "runtime.c", source + program.name + ".c"},
                                    linux, program.flags);
    ASSERT_EQ(build.status, 0) << build.output;
    build = vltest::compileA64({source + "bare_start.S", source + "runtime.c", source + program.name + ".c"},
                               bare, bareFlags(program.flags));
    ASSERT_EQ(build.status, 0) << build.output;

    const vltest::QemuResult expected = vltest::runQemu(linux, dir);
    ASSERT_LT(expected.status, 128) << expected.diagnostics;
    ASSERT_FALSE(expected.output.empty());

    ClusterRig rig(1);
    std::string error;
    ASSERT_TRUE(rig.loadElf(bare, &error)) << error;
    ASSERT_EQ(rig.run(2000000000, 100000), ClusterRig::Outcome::Ended) << rig.core(0).a64().stopMessage();
    EXPECT_EQ(rig.console(), expected.output);
    EXPECT_EQ(rig.exitCode(), expected.status);
}

INSTANTIATE_TEST_SUITE_P(Programs, RigProgram, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

// ---- The scheduler thread ----

// The simulation engine's execution control, as far as a core that halts uses it.
class FatalErrorEngine : public vk::ComponentWithPorts {
public:
    FatalErrorEngine() : vk::ComponentWithPorts("engine") {
        publishPeerPort("reboExec", &exec);
        publishPeerPort("simExec", &sim);
        sim.stopAndFatalError.addBehaviour(vk::BehaviourBinding(this, &FatalErrorEngine::fatal));
    }
    // As the engine does, the error stops the simulation through the thread that runs now.
    void fatal(const std::string& message) {
        errors.push_back(message);
        if (scheduler) scheduler->getCurrentThread()->getRunnable()->stopRequest();
    }

    vltest::FakeScheduler* scheduler = nullptr;
    vk::REBOExecutionControlProtocolVortak exec;
    vk::SimExecutionControlProtocolVortak sim;
    std::vector<std::string> errors;
};

// One core under a scheduler: quanta of the global quantum, time moved by the instructions run
// (one per cycle of the 100 MHz clock assumed without "clk_in"), and the body parking once the core
// stops for good (until a reset starts it afresh).
TEST(CoreThread, RunsQuantaAndMovesTimeByTheInstructionsRun) {
    if (!a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << a64Tools().missing;
    vltest::TempDir dir;
    const std::string source = vltest::sourceDir() + "/tests/standins/coremodel/a64/programs/";
    const std::string bare = dir.file("checksums.bare");
    const auto build = vltest::compileA64(
        {source + "bare_start.S", source + "runtime.c", source + "checksums.c"}, bare, bareFlags(""));
    ASSERT_EQ(build.status, 0) << build.output;

    vltest::FakeScheduler scheduler;      // 1 ps ticks
    scheduler.setGlobalQuantum(10000000); // 10 us: 1000 instructions at 100 MHz
    FatalErrorEngine engine;
    engine.scheduler = &scheduler;
    ClusterRig rig(1, &scheduler, &engine);
    std::string error;
    ASSERT_TRUE(rig.loadElf(bare, &error)) << error;
    vk::v1_scheduler::SchedulerThread* thread = rig.core(0).thread();
    ASSERT_NE(thread, nullptr);
    scheduler.endBodiesThatWait(true);
    ASSERT_TRUE(scheduler.runThread(thread));
    EXPECT_TRUE(scheduler.endedWaiting());
    EXPECT_TRUE(rig.core(0).stoppedForGood());
    EXPECT_TRUE(rig.ended());
    // The program's last instruction after the end of transmission, HLT, stops the core: the
    // engine hears it as a fatal error naming the core and why.
    EXPECT_EQ(engine.errors, std::vector<std::string>{"rig.cpu.cpu0: " + rig.core(0).a64().stopMessage()});
    EXPECT_NE(rig.core(0).a64().stopMessage().find("HLT #0"), std::string::npos);
    // The stop that the error asked of this thread is acknowledged before the body parks.
    EXPECT_EQ(scheduler.stopAcknowledgements(),
              std::vector<vk::v1_scheduler::SchedulerRunnable*>{thread->getRunnable()});
    const uint64_t instructions = rig.core(0).instructionCount();
    EXPECT_GT(instructions, 1000u);
    EXPECT_EQ(scheduler.getCurrentTime(), instructions * 10000);
    uint64_t local = 0;
    ASSERT_TRUE(
        thread->getRunnable()->getThreadProperty(vk::v1_scheduler::SchedulerRunnable::TP_LOCAL_TIME, local));
    EXPECT_EQ(local, instructions * 10000);
    // A reset starts it afresh: no longer stopped for good, at its start address, its message gone.
    rig.core(0).simulationReset();
    EXPECT_FALSE(rig.core(0).stoppedForGood());
    EXPECT_TRUE(rig.core(0).fatalStop().empty());
    EXPECT_TRUE(rig.core(0).a64().stopMessage().empty());
    EXPECT_EQ(rig.core(0).a64().state(), korctmodel::a64::CoreState::Running);
    EXPECT_EQ(rig.core(0).a64().pc(), rig.core(0).startAddress());
}

// WFI parks the core until its irq pin rises; with IRQs unmasked it then takes the exception at
// VBAR_EL1 + 0x280.
TEST(CoreInterrupts, WfiParksUntilTheIrqPinAndTheExceptionIsTaken) {
    ClusterRig rig(2);
    const uint32_t program[] = {
        0xd5034fff, // 0x00: msr daifclr, #0xf
        0xd503207f, // 0x04: wfi
        0x14000000, // 0x08: b .
    };
    const uint32_t vector = 0xd2800540; // mov x0, #42
    rig.writeRam(0, program, sizeof program);
    rig.writeRam(0x1000 + 0x280, &vector, 4);
    rig.writeRam(0x1000 + 0x284, &program[2], 4); // b .
    for (unsigned core = 0; core < 2; ++core) {
        rig.core(core).a64().setPc(0);
        ASSERT_TRUE(
            rig.core(core).a64().writeSystemRegister(korctmodel::a64::Core::sysReg(3, 0, 12, 0, 0), 0x1000));
    }
    EXPECT_EQ(rig.run(10000), ClusterRig::Outcome::AllAsleep);
    EXPECT_EQ(rig.core(0).runState(), korctmodel::RunState::Idle);
    EXPECT_EQ(rig.core(0).instructionCount(), 2u);

    // The irq pin of core 1 only.
    rig.setIrqPin(1, true);
    EXPECT_EQ(rig.core(0).runSlice(100), korctmodel::ExecutingCore::Slice::Parked);
    EXPECT_EQ(rig.core(1).runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(rig.core(1).a64().x(0), 42u);
    EXPECT_EQ(rig.core(1).a64().pc(), 0x1000u + 0x284);
    EXPECT_EQ(rig.core(1).a64().currentEl(), 1u);
}

// A debugger meets a waiting core and its interrupt: a step is refused while the core waits, saying
// so; a breakpoint at the IRQ vector is hit once the pin rises, before the vector's instruction; a
// write of the PC of a waiting core ends its wait.
TEST(CoreInterrupts, AVectorBreakpointIsHitBeforeItsInstructionAndAWaitingCoreRefusesSteps) {
    ClusterRig rig(2);
    const uint32_t program[] = {
        0xd5034fff, // 0x00: msr daifclr, #0xf
        0xd503207f, // 0x04: wfi
        0x14000000, // 0x08: b .
    };
    const uint32_t vector = 0xd2800540; // mov x0, #42
    rig.writeRam(0, program, sizeof program);
    rig.writeRam(0x1000 + 0x280, &vector, 4);
    rig.writeRam(0x1000 + 0x284, &program[2], 4); // b .
    for (unsigned core = 0; core < 2; ++core) {
        rig.core(core).a64().setPc(0);
        ASSERT_TRUE(
            rig.core(core).a64().writeSystemRegister(korctmodel::a64::Core::sysReg(3, 0, 12, 0, 0), 0x1000));
        EXPECT_EQ(rig.core(core).runSlice(100), korctmodel::ExecutingCore::Slice::Parked);
        EXPECT_TRUE(rig.core(core).waits());
    }
    korctmodel::CoreDebugTarget& debug = rig.core(1).debugTarget();
    EXPECT_EQ(debug.REBOExecSingleStep(1, 0, 0), ruravi::REBO_STATUS_TargetBusy);
    char error[1024] = {};
    uint32_t length = 0;
    ASSERT_EQ(debug.REBOXfaceGetError(sizeof error, &length, error), ruravi::REBO_STATUS_OK);
    EXPECT_NE(std::string(error).find("the core waits"), std::string::npos) << error;
    EXPECT_EQ(rig.core(1).instructionCount(), 2u);

    ruravi::REBOBptRequest_t request{};
    request.type = ruravi::REBO_BPT_PROGRAM;
    request.address.location.addr = 0x1000 + 0x280;
    request.enabled = 1;
    uint32_t id = 0;
    ASSERT_EQ(debug.REBOBptSet(&request, &id), ruravi::REBO_STATUS_OK);
    rig.setIrqPin(1, true);
    EXPECT_FALSE(rig.core(1).waits());
    EXPECT_EQ(rig.core(1).runSlice(100), korctmodel::ExecutingCore::Slice::Break);
    EXPECT_EQ(rig.core(1).a64().pc(), 0x1000u + 0x280);
    EXPECT_EQ(rig.core(1).a64().x(0), 0u); // the vector's instruction has not run
    EXPECT_EQ(rig.core(1).instructionCount(), 2u);
    // Resumed there, the core runs the vector's instruction without hitting the breakpoint again.
    rig.core(1).resumed();
    EXPECT_EQ(rig.core(1).runSlice(3), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(rig.core(1).a64().x(0), 42u);

    // Core 0 still waits; a write of its PC through its debug target ends the wait.
    ruravi::REBOReg_t pc{};
    pc.regNumber = korctmodel::CoreDebugTarget::kPc;
    const uint64_t branch = 0x08;
    std::memcpy(pc.bytes, &branch, sizeof branch);
    uint32_t written = 0;
    ASSERT_EQ(rig.core(0).debugTarget().REBORegWrite(1, &pc, &written, 0), ruravi::REBO_STATUS_OK);
    EXPECT_FALSE(rig.core(0).waits());
    EXPECT_EQ(rig.core(0).runSlice(10), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(rig.core(0).instructionCount(), 2u + 10);
}

// SEV on one core ends another's wait in WFE.
TEST(CoreEvents, SevWakesACoreWaitingInWfe) {
    ClusterRig rig(2);
    const uint32_t waiter[] = {0xd503205f, 0xd28000e0, 0x14000000}; // wfe; mov x0, #7; b .
    const uint32_t sender[] = {0xd503209f, 0x14000000};             // sev; b .
    rig.writeRam(0x1000, waiter, sizeof waiter);
    rig.writeRam(0x2000, sender, sizeof sender);
    rig.core(0).a64().setPc(0x2000);
    rig.core(1).a64().setPc(0x1000);
    EXPECT_EQ(rig.core(1).runSlice(100), korctmodel::ExecutingCore::Slice::Parked);
    EXPECT_EQ(rig.core(1).runSlice(100), korctmodel::ExecutingCore::Slice::Parked);
    EXPECT_EQ(rig.core(1).a64().x(0), 0u);
    EXPECT_EQ(rig.core(0).runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(rig.core(1).runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(rig.core(1).a64().x(0), 7u);
}

// RAM is reached through direct windows, asked for once; a change of the bus map drops
// them and the core asks again.
TEST(CoreMemory, DirectWindowsUntilTheBusMapChanges) {
    ClusterRig rig(1);
    startStoreLoop(rig);
    rig.core(0).runSlice(3000);
    const uint32_t routes = rig.routes(), windows = rig.windowRequests();
    EXPECT_GE(windows, 1u); // the bus master keeps what the rig grants: all of the RAM at once
    EXPECT_LE(windows, 4u);
    uint64_t stored = 0;
    std::memcpy(&stored, rig.ram() + 0x8000, 8);
    EXPECT_EQ(stored, rig.core(0).a64().x(0) - (rig.core(0).a64().pc() == 0x1008 ? 0 : 1));
    const uint32_t transactions = rig.ramTransactions();
    rig.core(0).runSlice(3000);
    EXPECT_EQ(rig.windowRequests(), windows) << "no new window while the map stands";
    EXPECT_EQ(rig.ramTransactions(), transactions) << "1000 stores and 3000 fetches, all direct";
    EXPECT_EQ(rig.routes(), routes);
    rig.changeBusMap(0x8000, 0x1000);
    rig.core(0).runSlice(3000);
    EXPECT_GT(rig.windowRequests(), windows) << "the window over the moved range is asked for again";
    std::memcpy(&stored, rig.ram() + 0x8000, 8);
    EXPECT_GT(stored, 2000u);
}

// A route revoked below the core without a bus-map change (a filter arming a check) takes the
// core's windows with it: the next access asks the bus again.
TEST(CoreMemory, ARevokedRouteTakesTheWindowsWithIt) {
    ClusterRig rig(1);
    startStoreLoop(rig);
    rig.core(0).runSlice(3000);
    const uint32_t windows = rig.windowRequests(), routes = rig.routes();
    rig.core(0).runSlice(3000);
    ASSERT_EQ(rig.windowRequests(), windows);
    rig.revokeRoutes();
    rig.core(0).runSlice(3000);
    EXPECT_GT(rig.routes(), routes);
    EXPECT_GT(rig.windowRequests(), windows) << "the core went on with a window the bus took back";
}

// A store window spans the whole run of RAM its route covers; revoking that route alone (the
// code's route stays) takes the window with it.
TEST(CoreMemory, ARevokedRouteTakesItsRunOfPagesWithIt) {
    ClusterRig rig(1);
    rig.splitRamAt(0x4000);
    startStoreLoop(rig);
    rig.core(0).runSlice(3000);
    const uint32_t windows = rig.windowRequests();
    rig.core(0).runSlice(3000);
    ASSERT_EQ(rig.windowRequests(), windows);
    rig.revokeUpperRoutes();
    rig.core(0).runSlice(3000);
    EXPECT_GT(rig.windowRequests(), windows) << "stores went on through a window the bus took back";
    uint64_t stored = 0;
    std::memcpy(&stored, rig.ram() + 0x8000, 8);
    EXPECT_GT(stored, 2500u) << "the stores after the revocation reached the RAM";
}

// The windows a core asks for are its own, never a debugger's: not after a debugger's read or write
// through the core, an image loaded through it, or a checkpoint restored into it, each of which
// sends debug accesses through the core's bus master first.
TEST(CoreMemory, NoWindowOfTheCoreIsAskedForAsADebuggers) {
    vltest::TempDir dir;
    struct Case {
        const char* what;
        std::function<void(korctmodel::ExecutingCore&)> before;
    } cases[] = {
        {"a debugger's read",
         [](korctmodel::ExecutingCore& core) {
             uint8_t bytes[12] = {};
             EXPECT_EQ(core.debugRead(0x8001, bytes, sizeof bytes, 1), sizeof bytes);
         }},
        {"a debugger's write",
         [](korctmodel::ExecutingCore& core) {
             uint8_t bytes[3] = {1, 2, 3};
             EXPECT_EQ(core.debugWrite(0x9001, bytes, sizeof bytes, 1), sizeof bytes);
         }},
        {"an image load",
         [](korctmodel::ExecutingCore& core) {
             const uint8_t bytes[5] = {1, 2, 3, 4, 5};
             EXPECT_TRUE(core.loadBytes(0x9003, bytes, sizeof bytes));
         }},
        {"a checkpoint restore",
         [&dir](korctmodel::ExecutingCore& core) {
             auto* checkpoint = static_cast<cp::CheckpointInterface*>(
                 core.debugTarget().ObtainInterface(cp::CheckpointInterface::kInterfaceName, 0, nullptr));
             ASSERT_NE(checkpoint, nullptr);
             scx::SCXStreamInterface save(dir.path(), "cpu0");
             ASSERT_TRUE(checkpoint->save(&save));
             scx::SCXStreamInterface restore(dir.path(), "cpu0");
             ASSERT_TRUE(checkpoint->restore(&restore));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClusterRig rig(1);
        startStoreLoop(rig);
        c.before(rig.core(0));
        rig.core(0).runSlice(3000);
        EXPECT_GE(rig.windowRequests(), 1u);
        EXPECT_EQ(rig.debugWindowRequests(), 0u);
    }
}

// Accesses made at EL1 reach devices privileged, those made at EL0 unprivileged.
TEST(CoreMemory, DevicesSeeTheExceptionLevel) {
    ClusterRig rig(1);
    const uint32_t program[] = {
        0xd2a26001, // mov x1, #0x13000000
        0xb901003f, // str wzr, [x1, #256]
        0xd518401f, // msr spsr_el1, xzr
        0x10000060, // adr x0, el0
        0xd5184020, // msr elr_el1, x0
        0xd69f03e0, // eret
        0xb901003f, // el0: str wzr, [x1, #256]
        0x14000000, // b .
    };
    rig.writeRam(0x1000, program, sizeof program);
    rig.core(0).a64().setPc(0x1000);
    rig.core(0).runSlice(20);
    EXPECT_EQ(rig.core(0).a64().currentEl(), 0u);
    EXPECT_EQ(rig.devicePrivilege(), (std::vector<bool>{true, false}));
}

// An access inside a page reaches a device as one access at its own address and of its own size,
// aligned or not: bytes, halfwords, words, doublewords and pairs (8 or 16 bytes), stores and loads.
TEST(CoreMemory, AnAccessInsideAPageReachesADeviceWhole) {
    for (const vltest::A64AccessKind& kind : vltest::kA64AccessKinds) {
        for (const uint64_t offset : {0x100u, 0x104u, 0x101u, 0x1ff0u - kind.size / 2}) {
            SCOPED_TRACE(std::string(kind.name) + " at device offset " + std::to_string(offset));
            ClusterRig rig(1);
            const uint32_t code[] = {kind.store, kind.load, 0x14000000 /* b . */};
            rig.writeRam(0x1000, code, sizeof code);
            auto& core = rig.core(0).a64();
            core.setPc(0x1000);
            core.setX(1, ClusterRig::kDeviceBase + offset);
            rig.core(0).runSlice(2);
            ASSERT_EQ(core.state(), korctmodel::a64::CoreState::Running) << core.stopMessage();
            EXPECT_EQ(rig.deviceLog(), (std::vector<ClusterRig::DeviceAccess>{{offset, kind.size, true},
                                                                              {offset, kind.size, false}}));
        }
    }
}

// A device's refusal (ABORT) and an address nothing answers (DECODEABORT) reach the program, which has
// vectors, as data aborts it tells apart by ESR_EL1.EA (set for the slave error) and goes on after;
// a fetch from where nothing answers is an instruction abort with EA clear.  The load's register keeps
// its value.
TEST(CoreMemory, SlaveAndDecodeErrorsAreExternalAbortsTheProgramTellsApart) {
    ClusterRig rig(1);
    const uint32_t program[] = {
        0xd518c014, // msr vbar_el1, x20
        0x1000005e, // adr x30, .+8
        0xf9400041, // ldr x1, [x2]      a slave error
        0x1000005e, // adr x30, .+8
        0xf9000064, // str x4, [x3]      a decode error
        0xd63f00a0, // blr x5            a fetch from nowhere
        0x14000000, // b .
    };
    rig.writeRam(0x1000, program, sizeof program);
    // Each abort: ESR_EL1 and FAR_EL1 stored at x10 (x10 += 16), then back to x30.
    const uint32_t handler[] = {
        0xd5385200, // mrs x0, esr_el1
        0xd5386006, // mrs x6, far_el1
        0xa8811940, // stp x0, x6, [x10], #16
        0xd518403e, // msr elr_el1, x30
        0xd69f03e0, // eret
    };
    rig.writeRam(0x2200, handler, sizeof handler);
    auto& core = rig.core(0).a64();
    core.setPc(0x1000);
    core.setX(20, 0x2000);
    core.setX(2, ClusterRig::kDeviceBase + ClusterRig::kRefused);
    core.setX(3, 0x40000000);
    core.setX(5, 0x40001000);
    core.setX(10, 0x8000);
    core.setX(1, 7);
    rig.core(0).runSlice(40);
    ASSERT_EQ(core.state(), korctmodel::a64::CoreState::Running) << core.stopMessage();
    EXPECT_EQ(core.pc(), 0x1018u) << "each abort returned past its access";
    uint64_t records[6];
    std::memcpy(records, rig.ram() + 0x8000, sizeof records);
    EXPECT_EQ(records[0], 0x96000210u | (1u << 24) | (3u << 22) | (1u << 16) | (1u << 15));
    EXPECT_EQ(records[1], ClusterRig::kDeviceBase + ClusterRig::kRefused);
    EXPECT_EQ(records[2], 0x96000010u | (1u << 24) | (3u << 22) | (4u << 16) | (1u << 15) | (1u << 6));
    EXPECT_EQ(records[3], 0x40000000u);
    EXPECT_EQ(records[4], 0x86000010u);
    EXPECT_EQ(records[5], 0x40001000u);
    EXPECT_EQ(core.x(1), 7u);
}

// Accesses that cross a page boundary, of every size the core has at every crossing offset: a store
// and a load back, over RAM reached directly, while a debugger's breakpoint is set (the core runs
// instruction by instruction) and through the bus (traced: every access through the memory system),
// and into a device.  RAM holds exactly the stored bytes and nothing beside them
// changes; the load reads them back; every bus beat is of 1, 2, 4 or 8 bytes aligned to its size, and
// the beats cover the access once, in order.
TEST(CoreMemory, AccessesAcrossAPageAreExactOnEveryPath) {
    const auto& kinds = vltest::kA64AccessKinds;
    struct Observer : korctmodel::a64::TraceObserver {};
    constexpr uint64_t kRamBoundary = 0x9000, kDeviceBoundary = ClusterRig::kDeviceBase + 0x1000;
    const struct {
        const char* what;
        uint64_t boundary;
        bool traced, watched;
    } paths[] = {{"direct", kRamBoundary, false, false},
                 {"watched", kRamBoundary, false, true},
                 {"traced", kRamBoundary, true, false},
                 {"device", kDeviceBoundary, false, false}};
    for (const auto& path : paths) {
        ClusterRig rig(1);
        Observer observer;
        if (path.traced) rig.core(0).a64().setTraceObserver(&observer);
        if (path.watched) {
            ruravi::REBOBptRequest_t request;
            std::memset(&request, 0, sizeof request);
            request.type = ruravi::REBO_BPT_PROGRAM;
            request.address.location.addr = 0xFFFF0000u; // never reached
            request.enabled = 1;
            request.useFormalCondition = true;
            request.formalCondition.conditionOperator = ruravi::REBO_BPT_COND_UNCONDITIONAL;
            uint32_t id = 0;
            ASSERT_EQ(rig.core(0).debugTarget().REBOBptSet(&request, &id), ruravi::REBO_STATUS_OK);
            ASSERT_TRUE(rig.core(0).debugTarget().watching());
        }
        // Each kind's store and load at 0x1000 + 16 * its index, written before anything runs.
        for (size_t k = 0; k < std::size(kinds); ++k) {
            const uint32_t code[] = {kinds[k].store, kinds[k].load};
            rig.writeRam(0x1000 + 16 * k, code, sizeof code);
        }
        for (const vltest::A64AccessKind& kind : kinds) {
            const uint64_t pc = 0x1000 + 16 * uint64_t(&kind - kinds);
            for (unsigned before = 1; before < kind.size; ++before) {
                SCOPED_TRACE(std::string(path.what) + " " + kind.name + " from " + std::to_string(before) +
                             " bytes before the boundary");
                const size_t logged = rig.deviceLog().size();
                uint8_t around[64];
                for (unsigned i = 0; i < sizeof around; ++i)
                    around[i] = uint8_t(0xA0 + i);
                rig.writeRam(kRamBoundary - 32, around, sizeof around);
                const uint64_t at = path.boundary - before;
                const uint64_t low = 0x0807060504030201, high = 0x100f0e0d0c0b0a09;
                auto& core = rig.core(0).a64();
                core.setPc(pc);
                core.setX(1, at);
                core.setX(2, low);
                core.setX(3, high);
                rig.core(0).runSlice(2);
                ASSERT_EQ(core.state(), korctmodel::a64::CoreState::Running) << core.stopMessage();
                ASSERT_EQ(core.pc(), pc + 8);
                // The bytes as the store leaves them in memory: each register's low half for a pair of
                // words, else low then high.
                uint8_t stored[16];
                const unsigned element = kind.element;
                std::memcpy(stored, &low, element);
                std::memcpy(stored + element, &high, kind.size - element);
                if (path.boundary == kRamBoundary) {
                    std::vector<uint8_t> expected(around, around + sizeof around);
                    std::memcpy(&expected[32 - before], stored, kind.size);
                    EXPECT_EQ(std::vector<uint8_t>(rig.ram() + kRamBoundary - 32, rig.ram() + kRamBoundary + 32),
                              expected);
                    uint64_t back[2] = {};
                    std::memcpy(back, stored, element);
                    std::memcpy(back + 1, stored + element, kind.size - element);
                    EXPECT_EQ(core.x(4), back[0]);
                    if (kind.size > element) {
                        EXPECT_EQ(core.x(5), back[1]);
                    }
                    continue;
                }
                // The device: the store's beats, then the load's, each covering the access once.
                for (const bool write : {true, false}) {
                    uint64_t next = at - ClusterRig::kDeviceBase;
                    for (size_t i = logged; i < rig.deviceLog().size(); ++i) {
                        const ClusterRig::DeviceAccess& beat = rig.deviceLog()[i];
                        if (beat.write != write) continue;
                        EXPECT_TRUE(beat.bytes == 1 || beat.bytes == 2 || beat.bytes == 4 || beat.bytes == 8)
                            << beat.bytes;
                        EXPECT_EQ(beat.offset % beat.bytes, 0u) << std::hex << beat.offset;
                        EXPECT_EQ(beat.offset, next) << std::hex << beat.offset;
                        next = beat.offset + beat.bytes;
                    }
                    EXPECT_EQ(next, at - ClusterRig::kDeviceBase + kind.size);
                }
            }
        }
    }
}

// A reservation lasts within a slice only: other cores may have stored meanwhile, and a store-exclusive
// without a reservation writes nothing and reports failure.
TEST(CoreExclusives, AStoreExclusiveSucceedsOnlyWithinTheSliceOfItsLoad) {
    const std::vector<uint32_t> increment = {
        0xd2900001, // mov x1, #0x8000
        0xc85f7c22, // ldxr x2, [x1]
        0x91000442, // add x2, x2, #1
        0xc8037c22, // stxr w3, x2, [x1]
        0x14000000, // b .
    };
    const std::vector<uint32_t> unreserved = {
        0xd2900001, // mov x1, #0x8000
        0xd28000a2, // mov x2, #5
        0xc8037c22, // stxr w3, x2, [x1]
        0x14000000, // b .
    };
    const std::vector<uint32_t> twice = {
        0xd2900001, // mov x1, #0x8000
        0xc85f7c22, // ldxr x2, [x1]
        0x91000442, // add x2, x2, #1
        0xc8037c22, // stxr w3, x2, [x1]
        0x91000442, // add x2, x2, #1
        0xc8037c22, // stxr w3, x2, [x1]: the first one used the reservation up
        0x14000000, // b .
    };
    struct Case {
        const char* name;
        const std::vector<uint32_t>& code;
        std::vector<uint64_t> slices;
        uint64_t status, stored;
    };
    const Case cases[] = {
        {"load and store in one slice", increment, {4}, 0, 1},
        {"store in the slice after the load", increment, {2, 2}, 1, 0},
        {"store with no load before it", unreserved, {3}, 1, 0},
        {"second store after one load", twice, {6}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClusterRig rig(1);
        rig.writeRam(0x1000, c.code.data(), c.code.size() * sizeof(uint32_t));
        rig.core(0).a64().setPc(0x1000);
        rig.core(0).a64().setX(3, 7);
        for (uint64_t n : c.slices)
            rig.core(0).runSlice(n);
        EXPECT_EQ(rig.core(0).a64().x(3), c.status) << rig.core(0).a64().stopMessage();
        uint64_t stored = ~uint64_t(0);
        std::memcpy(&stored, rig.ram() + 0x8000, 8);
        EXPECT_EQ(stored, c.stored);
    }
}

// An image loaded through the core's debug target costs what the image loader component costs:
// at most one 8-byte write per aligned word (a memory that takes range writes takes the bytes in
// one), never one write per byte.
TEST(CoreMemory, ImagesLoadWordByWord) {
    // An ELF image of one segment, written by Python's struct: 4101 bytes at 0x8003, then 64 KiB of
    // zeros; its only section is the section-name table.
    vltest::TempDir dir;
    const std::string elf = dir.file("image.elf");
    const vltest::CommandResult made = vltest::runCommand(
        vltest::python() + " -c " +
        vltest::shellQuote(
            "import struct, sys\n"
            "data = bytes((i * 7 + 1) & 255 for i in range(4101))\n"
            "segs = [(0x8003, data, len(data) + 65536)]\n"
            "off = 64 + 56 * len(segs)\n"
            "ph = b''\n"
            "body = b''\n"
            "for addr, d, mem in segs:\n"
            "    ph += struct.pack('<IIQQQQQQ', 1, 6, off + len(body), addr, addr, len(d), mem, 8)\n"
            "    body += d\n"
            "names = b'\\0.shstrtab\\0'\n"
            "shoff = off + len(body) + len(names)\n"
            "sh = bytes(64) + struct.pack('<IIQQQQIIQQ', 1, 3, 0, 0, off + len(body), len(names), 0, 0, 1, 0)\n"
            "eh = struct.pack('<4sBBBBB7sHHIQQQIHHHHHH', b'\\x7fELF', 2, 1, 1, 0, 0, bytes(7), 2, 183, 1,\n"
            "                 0x8003, 64, shoff, 0, 64, 56, len(segs), 64, 2, 1)\n"
            "open(sys.argv[1], 'wb').write(eh + ph + body + names + sh)\n") +
        " " + vltest::shellQuote(elf));
    ASSERT_EQ(made.status, 0) << made.output;
    ClusterRig rig(1);
    std::memset(rig.ram() + 0x8000, 0xEE, 0x20000);
    const uint32_t before = rig.ramTransactions();
    ASSERT_EQ(rig.core(0).debugTarget().REBOExecLoadApplication(elf.c_str(), true, false, ""),
              ruravi::REBO_STATUS_OK);
    EXPECT_LE(rig.ramTransactions() - before, (4101 + 65536) / 8 + 16u);
    for (size_t i = 0; i < 4101; ++i)
        ASSERT_EQ(rig.ram()[0x8003 + i], uint8_t(i * 7 + 1)) << i;
    for (size_t i = 4101; i < 4101 + 65536; ++i)
        ASSERT_EQ(rig.ram()[0x8003 + i], 0) << i;
    EXPECT_EQ(rig.ram()[0x8003 + 4101 + 65536], 0xEE);
}

// Holding a core in reset stops it; releasing the reset restarts it at its start address.
TEST(CoreReset, ReleaseRestartsAtTheStartAddress) {
    ClusterRig rig(1);
    const uint32_t loop[] = {0x91000400, 0x17ffffff}; // add x0, x0, #1; b .-4
    rig.writeRam(0x2000, loop, sizeof loop);
    rig.core(0).setStartAddress(0x2000);
    rig.core(0).a64().setPc(0x2000);
    EXPECT_EQ(rig.core(0).runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(rig.core(0).a64().x(0), 50u) << rig.core(0).a64().stopMessage();
    Validation_Pexacore_NMS::Signal_D7 reset;
    reset.connect(rig.cluster().lookupPort("reset[0]"));
    reset.setValue(vk::Signal::Set);
    EXPECT_EQ(rig.core(0).runState(), korctmodel::RunState::InReset);
    EXPECT_EQ(rig.core(0).runSlice(100), korctmodel::ExecutingCore::Slice::Parked);
    reset.setValue(vk::Signal::Clear);
    EXPECT_EQ(rig.core(0).a64().pc(), 0x2000u);
    EXPECT_EQ(rig.core(0).a64().x(0), 0u);
    EXPECT_EQ(rig.core(0).runSlice(10), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(rig.core(0).a64().x(0), 5u);
}

// A core reset before a save counts on, restored, from the saved run's total: the instructions of
// its earlier life are part of the count the ticks and the time follow.
TEST(CoreReset, ARestoredCoreCountsTheInstructionsBeforeItsReset) {
    vltest::TempDir dir;
    const uint32_t loop[] = {0x91000400, 0x17ffffff}; // add x0, x0, #1; b .-4
    ClusterRig saved(1);
    saved.writeRam(0x2000, loop, sizeof loop);
    saved.core(0).setStartAddress(0x2000);
    saved.core(0).a64().setPc(0x2000);
    EXPECT_EQ(saved.core(0).runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
    Validation_Pexacore_NMS::Signal_D7 reset;
    reset.connect(saved.cluster().lookupPort("reset[0]"));
    reset.setValue(vk::Signal::Set);
    reset.setValue(vk::Signal::Clear);
    EXPECT_EQ(saved.core(0).runSlice(30), korctmodel::ExecutingCore::Slice::Ran);
    ASSERT_EQ(saved.core(0).instructionCount(), 130u);
    auto checkpointOf = [](ClusterRig& rig) {
        return static_cast<cp::CheckpointInterface*>(
            rig.core(0).debugTarget().ObtainInterface(cp::CheckpointInterface::kInterfaceName, 0, nullptr));
    };
    {
        scx::SCXStreamInterface streams(dir.path(), "cpu0");
        ASSERT_TRUE(checkpointOf(saved)->save(&streams));
    }
    ClusterRig restored(1);
    restored.adoptMemoryAndDevices(saved);
    scx::SCXStreamInterface streams(dir.path(), "cpu0");
    ASSERT_TRUE(checkpointOf(restored)->restore(&streams));
    EXPECT_EQ(restored.core(0).instructionCount(), 130u);
    EXPECT_EQ(restored.core(0).runSlice(10), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(restored.core(0).instructionCount(), 140u);
    EXPECT_EQ(restored.core(0).a64().x(0), 20u);
    reset.disconnect(saved.cluster().lookupPort("reset[0]"));
}

// A reset of the simulation (the control port's reset) restarts every core at its start address,
// and a core held in reset stays there.
TEST(CoreReset, ASimulationResetRestartsTheCores) {
    ClusterRig rig(2);
    const uint32_t loop[] = {0x91000400, 0x17ffffff}; // add x0, x0, #1; b .-4
    rig.writeRam(0x2000, loop, sizeof loop);
    for (unsigned core = 0; core < 2; ++core) {
        rig.core(core).setStartAddress(0x2000);
        rig.core(core).a64().setPc(0x2000);
        EXPECT_EQ(rig.core(core).runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
    }
    Validation_Pexacore_NMS::Signal_D7 hold;
    hold.connect(rig.cluster().lookupPort("reset[1]"));
    hold.setValue(vk::Signal::Set);
    vk::VKControlProtocol parent;
    parent.connect(rig.cluster().lookupPort("$control"));
    parent.reset(0);
    EXPECT_EQ(rig.core(0).a64().pc(), 0x2000u);
    EXPECT_EQ(rig.core(0).a64().x(0), 0u);
    EXPECT_EQ(rig.core(0).runSlice(10), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(rig.core(0).a64().x(0), 5u);
    // The count that time follows goes on across the reset: time never runs backwards.
    EXPECT_EQ(rig.core(0).instructionCount(), 110u);
    EXPECT_EQ(rig.core(1).runState(), korctmodel::RunState::InReset);
    parent.disconnect(rig.cluster().lookupPort("$control"));
}

} // namespace

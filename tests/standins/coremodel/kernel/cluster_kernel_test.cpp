// The cluster's cores as threads of the simulation kernel, through the scheduler mapping: quanta
// of the global quantum, time moving with the instructions run, cores parked in WFI woken by the
// interrupt another core raises, and the default program's lines from every core.
//
// The kernel elaborates and runs once per process: each case runs in its own process under ctest.

#define SC_INCLUDE_DYNAMIC_PROCESSES
#include "framework/trace/yol_trace_interface.h"
#include "scx/host/report_handler.h"
#include "scx/host/sched.h"
#include "scx/host/scheduler_mapping.h"
#include "scx/host/simcontroller.h"
#include "standins/coremodel/cluster.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/executing_core.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/cluster_rig.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <systemc>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The default program is built when the aarch64 cross compiler was there at configure time.
#define SKIP_WITHOUT_DEFAULT_PROGRAM()                                                                       \
    if (!std::ifstream(VL_DEFAULT_PROGRAM))                                                                  \
    GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing"

class TestEngine : public scx::EngineServices {
public:
    scx::scx_simcontrol_if* getSimController() override { return scx::default_simcontroller(); }
    vk::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() override {
        return scx::default_simcontroller()->get_scheduler();
    }
    void setCycleLimit(uint64_t) override {}
};

class Kernel : public testing::Test {
protected:
    void SetUp() override {
        scx::scx_report_handler::instance();
        controller = scx::default_simcontroller();
        mapping = static_cast<scx::scheduler_mapping*>(controller->get_scheduler());
        scx::scx_attach_engine(&engine);
    }
    void TearDown() override { scx::scx_attach_engine(nullptr); }

    scx::scx_simcontroller* controller = nullptr;
    scx::scheduler_mapping* mapping = nullptr;
    TestEngine engine;
};

TEST_F(Kernel, TheDefaultProgramRunsOnFourCoreThreads) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    mapping->setGlobalQuantum(20000000); // 20 us: 2000 instructions at the 100 MHz assumed without a clock
    vltest::ClusterRig rig(4, mapping);
    std::string error;
    ASSERT_TRUE(rig.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));

    ASSERT_TRUE(rig.ended()) << rig.console();
    EXPECT_EQ(rig.endedBy(), 0u);
    for (unsigned core = 0; core < 4; ++core) {
        SCOPED_TRACE(core);
        ASSERT_TRUE(rig.lines().count(core)) << rig.console();
        const auto& lines = rig.lines().at(core);
        ASSERT_GE(lines.size(), 4u) << rig.console();
        EXPECT_EQ(lines[3], "core " + std::to_string(core) + ": interrupt taken\n");
        // Done, the core waits in WFI: it no longer runs.
        EXPECT_EQ(rig.core(core).runState(), korctmodel::RunState::Idle);
    }
    EXPECT_EQ(rig.lines().at(0).back(), "core 0: all 4 cores passed\n");

    // Every core's local time is its instructions at 10 ns each; the kernel went as far as the
    // furthest core and no further than a quantum beyond.
    uint64_t furthest = 0;
    for (unsigned core = 0; core < 4; ++core) {
        uint64_t local = 0;
        auto* runnable = rig.core(core).thread()->getRunnable();
        ASSERT_TRUE(runnable->getThreadProperty(vk::v1_scheduler::SchedulerRunnable::TP_LOCAL_TIME, local));
        EXPECT_EQ(local, rig.core(core).instructionCount() * 10000) << core;
        furthest = std::max(furthest, local);
    }
    EXPECT_GE(sc_core::sc_time_stamp().value(), furthest);
}

} // namespace

namespace {

// Core 1 waits in WFI with its thread parked; core 0, later, raises core 1's interrupt through the
// device; the parked thread wakes and takes it.
const char kWakeProgram[] = R"(
    .text
    .global _start
_start:
    mrs x0, mpidr_el1
    and x0, x0, #0xff
    cbnz x0, second
    mov x3, #30000
1:  subs x3, x3, #1
    b.ne 1b
    ldr x1, =0x13000000
    mov w2, #2
    str w2, [x1, #0xfc]
    str wzr, [x1, #0xc]
2:  wfi
    b 2b
second:
    adr x4, vectors
    msr vbar_el1, x4
    msr daifclr, #2
    wfi
3:  b 3b
    .balign 2048
vectors:
    .org vectors + 0x280
    ldr x1, =0x13000000
    mov w2, #2
    str w2, [x1, #0xfc]
    str wzr, [x1, #0x14]
    mov w2, #'W'
    str w2, [x1]
    mov w2, #'\n'
    str w2, [x1]
4:  wfi
    b 4b
)";

TEST_F(Kernel, AParkedCoreWakesOnTheInterruptAnotherCoreRaises) {
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    vltest::TempDir dir;
    const std::string source = dir.file("wake.S");
    {
        std::ofstream out(source);
        out << kWakeProgram;
    }
    const std::string elf = dir.file("wake.elf");
    const auto build = vltest::compileA64({source}, elf, "-Wl,-Ttext-segment=0x100000");
    ASSERT_EQ(build.status, 0) << build.output;

    mapping->setGlobalQuantum(10000000); // 1000 instructions
    vltest::ClusterRig rig(2, mapping);
    std::string error;
    ASSERT_TRUE(rig.loadElf(elf, &error)) << error;
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));

    ASSERT_TRUE(rig.lines().count(1)) << rig.console();
    EXPECT_EQ(rig.lines().at(1), std::vector<std::string>{"W\n"});
    // Core 1 ran its few instructions around a wait of 60000 instructions of core 0.
    EXPECT_LT(rig.core(1).instructionCount(), 30u);
    EXPECT_GT(rig.core(0).instructionCount(), 60000u);
    EXPECT_EQ(rig.core(0).runState(), korctmodel::RunState::Idle);
    EXPECT_EQ(rig.core(1).runState(), korctmodel::RunState::Idle);
    EXPECT_EQ(rig.core(1).a64().currentEl(), 1u);
}

} // namespace

namespace {

// The address of a symbol of an ELF file, from binutils' nm.
uint64_t symbolAddress(const std::string& elf, const std::string& symbol) {
    const auto result = vltest::runCommand(vltest::a64Tools().nm + " " + elf);
    std::istringstream lines(result.output);
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        if (name == symbol) return std::stoull(address, nullptr, 16);
    ADD_FAILURE() << symbol << " not in " << elf;
    return 0;
}

// A program breakpoint holds the whole simulation at its instruction (the core acknowledges the
// stop itself); cleared, the run goes on to its end.
TEST_F(Kernel, ABreakpointHoldsTheSimulationUntilTheRunContinues) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    mapping->setGlobalQuantum(20000000);
    vltest::ClusterRig rig(2, mapping);
    std::string error;
    ASSERT_TRUE(rig.loadElf(VL_DEFAULT_PROGRAM, &error)) << error;
    const uint64_t handler = symbolAddress(VL_DEFAULT_PROGRAM, "irq_handler");
    korctmodel::CoreDebugTarget& target = rig.core(1).debugTarget();
    ruravi::REBOBptRequest_t request;
    std::memset(&request, 0, sizeof request);
    request.type = ruravi::REBO_BPT_PROGRAM;
    request.address.location.addr = handler;
    request.enabled = 1;
    request.useFormalCondition = true;
    uint32_t id = 0;
    ASSERT_EQ(target.REBOBptSet(&request, &id), ruravi::REBO_STATUS_OK);

    uint64_t stoppedPc = 0;
    bool endedAtStop = true;
    std::thread debugger([&] {
        [&] {
            ASSERT_TRUE(
                vltest::waitUntil([&] { return controller->state() == scx::scx_simcontroller::STOPPED; }));
            stoppedPc = rig.core(1).a64().pc();
            endedAtStop = rig.ended();
            ASSERT_EQ(target.REBOBptClear(id), ruravi::REBO_STATUS_OK);
            controller->run();
            ASSERT_TRUE(vltest::waitUntil([&] { return rig.ended(); }));
        }();
        controller->shutdown();
    });
    sc_core::sc_start();
    debugger.join();
    EXPECT_EQ(stoppedPc, handler);
    EXPECT_FALSE(endedAtStop);
    EXPECT_TRUE(rig.ended()) << rig.console();
    EXPECT_EQ(rig.lines().at(0).back(), "core 0: all 2 cores passed\n");
}

} // namespace

namespace cluster_run_ahead_test {

// A loop that writes a line through the device every 1000 rounds.
const char kLoopProgram[] = R"(
    .text
    .global _start
_start:
    ldr x1, =0x13000000
    mov w2, #'\n'
1:  mov x3, #1000
2:  add x4, x4, #1
    subs x3, x3, #1
    b.ne 2b
    str w2, [x1]
    b 1b
)";

// Assembles and links `text` at 0x100000 in `dir`.
bool buildProgram(const vltest::TempDir& dir, const char* text, std::string& elf, std::string& error) {
    const std::string source = dir.file("program.S");
    {
        std::ofstream out(source);
        out << text;
    }
    elf = dir.file("program.elf");
    const auto build = vltest::compileA64({source}, elf, "-Wl,-Ttext-segment=0x100000");
    error = build.output;
    return build.status == 0;
}

// A core alone runs quanta ahead of the kernel, yet a process that looks at it at any time finds
// it where it would be had it waited after every quantum: it has run every quantum begun by then.
TEST_F(Kernel, ACoreAloneRunsAheadUnseen) {
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    vltest::TempDir dir;
    std::string elf, error;
    ASSERT_TRUE(buildProgram(dir, kLoopProgram, elf, error)) << error;

    constexpr uint64_t kQuantumTicks = 1000000; // 1 us: 100 instructions at 100 MHz
    constexpr uint64_t kQuantum = 100;
    mapping->setGlobalQuantum(kQuantumTicks);
    vltest::ClusterRig rig(1, mapping);
    ASSERT_TRUE(rig.loadElf(elf, &error)) << error;
    korctmodel::ExecutingCore& core = rig.core(0);

    // Looks inside quanta (at a boundary the kernel's order of equal times decides), soon and after
    // long stretches alone.
    const double at[] = {2.5, 7.5, 8.25, 40.5, 1000.25, 1001.5, 5000.75};
    std::vector<uint64_t> seen, expected;
    sc_core::sc_spawn([&] {
        for (double quanta : at) {
            const uint64_t time = uint64_t(quanta * kQuantumTicks);
            sc_core::wait(sc_core::sc_time::from_value(time - sc_core::sc_time_stamp().value()));
            seen.push_back(core.instructionCount());
            // At time t the core has run every quantum begun by then.
            expected.push_back((time / kQuantumTicks + 1) * kQuantum);
        }
        sc_core::sc_stop();
    });
    scx::scx_set_run_ahead(true);
    sc_core::sc_start();
    scx::scx_set_run_ahead(false);
    EXPECT_EQ(seen, expected);
    EXPECT_GT(core.quantaRunAhead(), 4000u);
    // Each line a device access: the run-ahead stopped before it and the kernel caught up.
    ASSERT_TRUE(rig.lines().count(0));
    EXPECT_GT(rig.lines().at(0).size(), 100u);
}


// Every core adds to one shared word with a plain load and store (an update lost or kept shows
// which core ran when), logs each value it stored in its own area, and writes a character through
// the device every 64 rounds: the write stops a batch in the middle of a quantum.
const char kSharedProgram[] = R"(
    .text
    .global _start
_start:
    mrs x0, mpidr_el1
    and x0, x0, #0xff
    ldr x1, =0x200000
    ldr x5, =0x210000
    add x5, x5, x0, lsl #13
    ldr x4, =0x13000000
    add w7, w0, #'a'
    mov x3, #600
1:  ldr x2, [x1]
    add x2, x2, #1
    and x6, x3, #7
    add x6, x6, #3
2:  subs x6, x6, #1
    b.ne 2b
    str x2, [x1]
    str x2, [x5], #8
    tst x3, #63
    b.ne 3f
    str w7, [x4]
3:  subs x3, x3, #1
    b.ne 1b
    mov w2, #'\n'
    str w2, [x4]
4:  wfi
    b 4b
)";

constexpr uint64_t kShared = 0x200000, kLogs = 0x210000, kLogSize = 0x2000;
constexpr unsigned kCores = 4;

// The cores of one wake-up time run their quanta in batches on one thread, yet the memory they
// share, their instruction counts and their device writes come out as when every core runs its
// own quanta in turn: the same as the cores run slice after slice in core order.
TEST_F(Kernel, CoresOfOneTimeRunInBatchesUnseen) {
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    vltest::TempDir dir;
    std::string elf, error;
    ASSERT_TRUE(buildProgram(dir, kSharedProgram, elf, error)) << error;

    constexpr uint64_t kQuantumTicks = 1000000; // 1 us: 100 instructions at 100 MHz
    constexpr uint64_t kQuantum = 100;
    mapping->setGlobalQuantum(kQuantumTicks);
    scx::scheduler_mapping_val ordered(mapping);
    vltest::ClusterRig rig(kCores, &ordered);
    vltest::ClusterRig inTurn(kCores);
    ASSERT_TRUE(rig.loadElf(elf, &error)) << error;
    ASSERT_TRUE(inTurn.loadElf(elf, &error)) << error;

    scx::scx_set_run_ahead(true);
    sc_core::sc_start();
    scx::scx_set_run_ahead(false);
    EXPECT_EQ(inTurn.run(UINT64_MAX, kQuantum), vltest::ClusterRig::Outcome::AllAsleep);

    for (unsigned core = 0; core < kCores; ++core) {
        EXPECT_EQ(rig.core(core).instructionCount(), inTurn.core(core).instructionCount()) << core;
        EXPECT_GT(rig.core(core).quantaBatched(), 0u) << core;
    }
    EXPECT_EQ(rig.lines(), inTurn.lines());
    EXPECT_EQ(0, std::memcmp(rig.ram() + kShared, inTurn.ram() + kShared, 8));
    EXPECT_EQ(0, std::memcmp(rig.ram() + kLogs, inTurn.ram() + kLogs, kCores * kLogSize));
    // Updates were lost: the cores' quanta interleaved.
    uint64_t total = 0;
    std::memcpy(&total, rig.ram() + kShared, 8);
    EXPECT_LT(total, kCores * 600u);
    EXPECT_GT(ordered.batches(), 1u);
}

// What a trace that waits for its window sees of one core: every "PERIODIC" count it is given,
// telling the source (when `step` is not 0) that it needs none before `step` more instructions or
// the window; from the window on it follows "INST" as the trace then does, keeping each
// instruction's count.  `counter` counts the core's instructions throughout as the trace's counter
// does, by a count pointer on "INST".
struct WindowListener {
    uint64_t step = 0, window = 0;
    YOL::v1::ComponentTraceInterface* trace = nullptr;
    YOL::v1::EventClass* periodic = nullptr;
    YOL::v1::EventClass* inst = nullptr;
    uint64_t instCountAt = 0;
    std::vector<uint64_t> counts, instructions;

    void attach(YOL::v1::ComponentTraceInterface& core, uint64_t* counter) {
        trace = &core;
        periodic = core.getTraceSource("PERIODIC")->createEventClass(1);
        ASSERT_EQ(0u, periodic->registerCallback(&WindowListener::onPeriodic, this));
        ASSERT_EQ(0u, core.getTraceSource("INST")->addEventCountPointer(counter));
    }
    static uint64_t field(const YOL::v1::EventClass* c, const uint8_t* record, const char* name) {
        uint64_t value = 0;
        std::memcpy(&value, record + c->getFieldOffset(c->getFieldIndex(name)), 8);
        return value;
    }
    static void onPeriodic(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        auto& l = *static_cast<WindowListener*>(self);
        const uint64_t count = field(c, record, "INST_COUNT");
        l.counts.push_back(count);
        if (count >= l.window && !l.inst) {
            YOL::v1::TraceSource* source = l.trace->getTraceSource("INST");
            l.inst = source->createEventClass(1u << source->getFieldByName("INST_COUNT")->getIndex());
            l.inst->registerCallback(&WindowListener::onInstruction, &l);
        }
        uint64_t next = l.inst ? UINT64_MAX : std::min(count + l.step, l.window);
        if (l.step) l.periodic->queryEventSource(YOL::v1::kFiringFromQuery, &next);
    }
    static void onInstruction(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        static_cast<WindowListener*>(self)->instructions.push_back(field(c, record, "INST_COUNT"));
    }
    // The counts a listener with `step` is given out of those of a listener without.
    std::vector<uint64_t> waitedFor(uint64_t withStep) const {
        std::vector<uint64_t> given;
        uint64_t from = 0;
        for (const uint64_t count : counts) {
            if (count < from) continue;
            given.push_back(count);
            from = count >= window ? UINT64_MAX : std::min(count + withStep, window);
        }
        return given;
    }
};

// Cores whose "PERIODIC" listener waits for later counts run ahead of the kernel, alone or in
// batches, yet the listener is given the first count of every span it waits for as when every
// slice's count is fired, its window opens at the same instruction, and the instructions counted
// in bulk meanwhile are counted at every device write as one by one.
void expectPeriodicAsEverySlice(scx::scheduler_mapping* mapping, unsigned cores) {
    vltest::TempDir dir;
    std::string elf, error;
    ASSERT_TRUE(buildProgram(dir, kSharedProgram, elf, error)) << error;
    constexpr uint64_t kQuantumTicks = 1000000; // 1 us: 100 instructions at 100 MHz
    constexpr uint64_t kQuantum = 100;
    constexpr uint64_t kStep = 1234, kWindow = 6543;
    mapping->setGlobalQuantum(kQuantumTicks);
    scx::scheduler_mapping_val ordered(mapping);
    vltest::ClusterRig rig(cores, &ordered);
    vltest::ClusterRig inTurn(cores);
    ASSERT_TRUE(rig.loadElf(elf, &error)) << error;
    ASSERT_TRUE(inTurn.loadElf(elf, &error)) << error;

    // In turn, every slice's count is fired and every instruction steps ("INST" has a callback).
    uint64_t counted = 0, countedInTurn = 0;
    std::vector<WindowListener> waiting(cores), every(cores);
    for (unsigned core = 0; core < cores; ++core) {
        waiting[core].step = kStep;
        waiting[core].window = every[core].window = kWindow;
        waiting[core].attach(rig.core(core).debugTarget().trace(), &counted);
        every[core].attach(inTurn.core(core).debugTarget().trace(), &countedInTurn);
        YOL::v1::TraceSource* inst = inTurn.core(core).debugTarget().trace().getTraceSource("INST");
        inst->createEventClass(1)->registerCallback([](void*, const YOL::v1::EventClass*, const uint8_t*) {}, nullptr);
    }
    std::vector<std::pair<unsigned, uint64_t>> writes, writesInTurn;
    rig.onDeviceWrite = [&](unsigned master) { writes.emplace_back(master, counted); };
    inTurn.onDeviceWrite = [&](unsigned master) { writesInTurn.emplace_back(master, countedInTurn); };

    scx::scx_set_run_ahead(true);
    sc_core::sc_start();
    scx::scx_set_run_ahead(false);
    EXPECT_EQ(inTurn.run(UINT64_MAX, kQuantum), vltest::ClusterRig::Outcome::AllAsleep);

    for (unsigned core = 0; core < cores; ++core) {
        SCOPED_TRACE(core);
        EXPECT_EQ(rig.core(core).instructionCount(), inTurn.core(core).instructionCount());
        EXPECT_EQ(waiting[core].counts, every[core].waitedFor(kStep));
        EXPECT_LT(waiting[core].counts.size() * 4, every[core].counts.size());
        ASSERT_FALSE(every[core].instructions.empty());
        EXPECT_GE(every[core].instructions.front(), kWindow);
        EXPECT_EQ(waiting[core].instructions, every[core].instructions);
        if (cores == 1)
            EXPECT_GT(rig.core(core).quantaRunAhead(), 0u);
        else
            EXPECT_GT(rig.core(core).quantaBatched(), 0u);
    }
    EXPECT_EQ(rig.lines(), inTurn.lines());
    EXPECT_GT(writes.size(), 8u);
    EXPECT_EQ(writes, writesInTurn);
    EXPECT_EQ(counted, countedInTurn);
}

TEST_F(Kernel, APeriodicListenerWaitingForACountLetsACoreAloneRunAhead) {
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    expectPeriodicAsEverySlice(mapping, 1);
}

TEST_F(Kernel, APeriodicListenerWaitingForACountLetsCoresRunInBatches) {
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    expectPeriodicAsEverySlice(mapping, kCores);
}

// Nothing in it reaches outside the core: alone, the core runs ahead as far as it may.
const char kPureLoopProgram[] = R"(
    .text
    .global _start
_start:
1:  add x4, x4, #1
    b 1b
)";

// Cores run ahead of the kernel (alone, or in batches of the cores of one time), yet a stop asked
// from another thread takes effect at the cores' time: at every stop the kernel's time and the time
// of the instructions each core retired agree within a quantum, however long the cores ran.
void expectStopsAtTheCoresTime(scx::scx_simcontroller* controller, scx::scheduler_mapping* mapping,
                               unsigned cores) {
    vltest::TempDir dir;
    std::string elf, error;
    ASSERT_TRUE(buildProgram(dir, kPureLoopProgram, elf, error)) << error;
    constexpr uint64_t kQuantumTicks = 1000000;     // 1 us: 100 instructions at 100 MHz
    constexpr uint64_t kTicksPerInstruction = 10000; // 10 ns
    mapping->setGlobalQuantum(kQuantumTicks);
    scx::scheduler_mapping_val ordered(mapping); // the platform's wrapper, which runs batches
    vltest::ClusterRig rig(cores, &ordered);
    ASSERT_TRUE(rig.loadElf(elf, &error)) << error;

    struct Stop {
        uint64_t kernel;
        std::vector<uint64_t> cores;
    };
    std::vector<Stop> stops;
    std::thread debugger([&] {
        [&] {
            for (int round = 0; round < 3; ++round) {
                // How long the cores run does not matter; long enough, they would be far ahead.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                controller->stop();
                ASSERT_TRUE(
                    vltest::waitUntil([&] { return controller->state() == scx::scx_simcontroller::STOPPED; }));
                // The simulation thread is held: its time and the cores' counts stand still.
                Stop stop{mapping->getCurrentTime(), {}};
                for (unsigned i = 0; i < cores; ++i)
                    stop.cores.push_back(rig.core(i).instructionCount() * kTicksPerInstruction);
                stops.push_back(stop);
                controller->run();
                ASSERT_TRUE(vltest::waitUntil([&] { return controller->status(); }));
            }
        }();
        controller->shutdown();
    });
    scx::scx_set_run_ahead(true);
    sc_core::sc_start();
    scx::scx_set_run_ahead(false);
    debugger.join();
    ASSERT_EQ(stops.size(), 3u);
    if (cores > 1) {
        EXPECT_GT(ordered.batches(), 0u);
    }
    for (const Stop& stop : stops)
        for (const uint64_t core : stop.cores) {
            EXPECT_LE(stop.kernel, core);
            EXPECT_LE(core - stop.kernel, kQuantumTicks) << "kernel " << stop.kernel << ", core " << core;
        }
}

TEST_F(Kernel, AStopFromOutsideFindsTheKernelAtTheTimeOfACoreAlone) {
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    expectStopsAtTheCoresTime(controller, mapping, 1);
}

TEST_F(Kernel, AStopFromOutsideFindsTheKernelAtTheTimeOfCoresInBatches) {
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    expectStopsAtTheCoresTime(controller, mapping, 4);
}

} // namespace cluster_run_ahead_test

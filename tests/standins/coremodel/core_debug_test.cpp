// The cores as debug targets on the rig: registers, memory, application loading, program
// breakpoints that stop the run at their address and single steps, through the component debug
// interface as a debugger uses it.

#include "debug/rebo/rebo_base.h"
#include "framework/component/component_with_ports.h"
#include "framework/component/rebo_ports.h"
#include "standins/coremodel/cluster.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/executing_core.h"
#include "tests/debug/rebo/rebo_test_support.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/cluster_rig.h"
#include "tests/support/elf_segments.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The default program is built when the aarch64 cross compiler was there at configure time.
#define SKIP_WITHOUT_DEFAULT_PROGRAM()                                                                       \
    if (!std::ifstream(VL_DEFAULT_PROGRAM))                                                                  \
    GTEST_SKIP() << "no default program (" VL_DEFAULT_PROGRAM "): the aarch64 cross compiler is missing"

using namespace ruravi;
using korctmodel::CoreDebugTarget;
using vltest::ClusterRig;

// The execution control of a simulation engine: run and stop are recorded; the target is stopped.
class FakeEngine : public vk::ComponentWithPorts {
public:
    FakeEngine() : vk::ComponentWithPorts("engine") {
        publishPeerPort("reboExec", &exec);
        publishPeerPort("simExec", &sim);
        exec.run.addBehaviour(vk::BehaviourBinding(this, &FakeEngine::run));
        exec.stop.addBehaviour(vk::BehaviourBinding(this, &FakeEngine::stop));
        exec.getExecMode.addBehaviour(vk::BehaviourBinding(this, &FakeEngine::execMode));
        sim.stop.addBehaviour(vk::BehaviourBinding(this, &FakeEngine::simStop));
    }
    REBOReturn_t run() {
        calls.push_back("run");
        return REBO_STATUS_OK;
    }
    REBOReturn_t stop() {
        calls.push_back("stop");
        return REBO_STATUS_OK;
    }
    uint32_t execMode() { return REBO_EXECMODE_Stop; }
    void simStop() { calls.push_back("sim stop"); }

    vk::REBOExecutionControlProtocolVortak exec;
    vk::SimExecutionControlProtocolVortak sim;
    std::vector<std::string> calls;
};

struct Rig {
    FakeEngine engine;
    ClusterRig rig{2, nullptr, &engine};
    CoreDebugTarget& target(unsigned core) { return rig.core(core).debugTarget(); }
};

uint64_t readRegister(CoreDebugTarget& target, uint32_t number) {
    REBOReg_t reg;
    std::memset(&reg, 0, sizeof reg);
    reg.regNumber = number;
    uint32_t done = 0;
    EXPECT_EQ(target.REBORegRead(1, &reg, &done, 0), REBO_STATUS_OK);
    EXPECT_EQ(done, 1u);
    uint64_t value;
    std::memcpy(&value, reg.bytes, 8);
    return value;
}

void writeRegister(CoreDebugTarget& target, uint32_t number, uint64_t value) {
    REBOReg_t reg;
    std::memset(&reg, 0, sizeof reg);
    reg.regNumber = number;
    std::memcpy(reg.bytes, &value, 8);
    uint32_t done = 0;
    EXPECT_EQ(target.REBORegWrite(1, &reg, &done, 0), REBO_STATUS_OK);
    EXPECT_EQ(done, 1u);
}

REBOAddrComplete_t at(uint64_t address) {
    REBOAddrComplete_t a{};
    a.location.space = 0;
    a.location.addr = address;
    return a;
}

std::string error(CoreDebugTarget& target) {
    char text[1024] = {};
    uint32_t length = 0;
    target.REBOXfaceGetError(sizeof text, &length, text);
    return text;
}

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

TEST(CoreDebug, RegistersAreTheCoresOwn) {
    Rig r;
    CoreDebugTarget& target = r.target(1);
    REBOTargetFeatures_t features;
    ASSERT_EQ(target.REBOXfaceGetFeatures(&features), REBO_STATUS_OK);
    EXPECT_EQ(features.nPCRegNum, CoreDebugTarget::kPc);

    // Names in number order, as a debugger lists them.
    REBORegInfo_t info[40];
    uint32_t count = 0;
    ASSERT_EQ(target.REBORegGetMap(0, 0, 40, &count, info), REBO_STATUS_OK);
    ASSERT_EQ(count, CoreDebugTarget::kRegisterCount);
    EXPECT_STREQ(info[0].name, "X0");
    EXPECT_STREQ(info[30].name, "X30");
    EXPECT_STREQ(info[31].name, "SP");
    EXPECT_STREQ(info[32].name, "PC");
    EXPECT_STREQ(info[33].name, "NZCV");

    // What the debugger writes the core runs with: x1 = x2 + x3, flags from a compare.
    const uint32_t program[] = {0x8b030041, 0xeb02003f, 0x14000000}; // add x1, x2, x3; cmp x1, x2; b .
    r.rig.writeRam(0x3000, program, sizeof program);
    writeRegister(target, 2, 40);
    writeRegister(target, 3, 2);
    writeRegister(target, CoreDebugTarget::kPc, 0x3000);
    writeRegister(target, CoreDebugTarget::kSp, 0x8000);
    EXPECT_EQ(r.rig.core(1).runSlice(2), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(readRegister(target, 1), 42u);
    EXPECT_EQ(readRegister(target, CoreDebugTarget::kPc), 0x3008u);
    EXPECT_EQ(readRegister(target, CoreDebugTarget::kSp), 0x8000u);
    EXPECT_EQ(readRegister(target, CoreDebugTarget::kNzcv), 0x20000000u); // C: 42 >= 40, no borrow
    uint64_t instructions = 0;
    EXPECT_EQ(target.REBOGetInstructionCount(&instructions), REBO_STATUS_OK);
    EXPECT_EQ(instructions, 2u);
    // Core 0 is untouched.
    EXPECT_EQ(readRegister(r.target(0), 1), 0u);
}

TEST(CoreDebug, MemoryIsWhatTheCoreSeesOnItsBus) {
    Rig r;
    CoreDebugTarget& target = r.target(0);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    uint32_t done = 0;
    ASSERT_EQ(target.REBOMemWrite(at(0x1ffe), 6, 1, bytes, &done, 0), REBO_STATUS_OK); // across a page
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(std::memcmp(r.rig.ram() + 0x1ffe, bytes, 6), 0);
    r.rig.ram()[0x5000] = 0xab;
    uint8_t back[2] = {};
    ASSERT_EQ(target.REBOMemRead(at(0x5000), 2, 1, back, &done, 0), REBO_STATUS_OK);
    EXPECT_EQ(back[0], 0xab);
    // Nothing decodes at 0x20000000 on the rig.
    EXPECT_NE(target.REBOMemRead(at(0x20000000), 1, 1, back, &done, 0), REBO_STATUS_OK);

    // Code written by the debugger replaces code the core has already run.
    const uint32_t first[] = {0xd2800020, 0x14000000}; // mov x0, #1; b .
    const uint32_t second = 0xd2800040;                // mov x0, #2
    r.rig.writeRam(0x4000, first, sizeof first);
    r.rig.core(0).a64().setPc(0x4000);
    r.rig.core(0).runSlice(1);
    EXPECT_EQ(r.rig.core(0).a64().x(0), 1u);
    ASSERT_EQ(target.REBOMemWrite(at(0x4000), 4, 1, reinterpret_cast<const uint8_t*>(&second), &done, 0),
              REBO_STATUS_OK);
    r.rig.core(0).a64().setPc(0x4000);
    r.rig.core(0).runSlice(1);
    EXPECT_EQ(r.rig.core(0).a64().x(0), 2u);

    // Also on the other core, which decoded the old code before core 0's debugger wrote it.
    r.rig.core(1).a64().setPc(0x4000);
    ASSERT_EQ(target.REBOMemWrite(at(0x4000), 4, 1, reinterpret_cast<const uint8_t*>(&first[0]), &done, 0),
              REBO_STATUS_OK);
    r.rig.core(1).runSlice(1);
    EXPECT_EQ(r.rig.core(1).a64().x(0), 1u);
    ASSERT_EQ(target.REBOMemWrite(at(0x4000), 4, 1, reinterpret_cast<const uint8_t*>(&second), &done, 0),
              REBO_STATUS_OK);
    r.rig.core(1).a64().setPc(0x4000);
    r.rig.core(1).runSlice(1);
    EXPECT_EQ(r.rig.core(1).a64().x(0), 2u);
}

// A block read goes to memory a page at a time; whatever its start and length, and across pages,
// it answers the bytes of memory, and a block that runs past the end of memory fails after the
// bytes that memory holds.
TEST(CoreDebug, BlockReadsAnswerMemorysBytesWhereverTheyStartAndEnd) {
    Rig r;
    CoreDebugTarget& target = r.target(0);
    for (uint64_t i = 0; i < 0x6000; ++i)
        r.rig.ram()[i] = uint8_t(i * 7 + (i >> 8));
    const struct {
        uint64_t address;
        uint32_t size;
    } reads[] = {{0x1000, 4096}, {0x0ff9, 4096 + 20}, {0x1ff8, 8},  {0x1ff9, 7}, {0x3003, 5},
                 {0x2000, 1},    {0x0007, 0x5000},    {0x4ff8, 16}, {0x4fff, 2}};
    for (const auto& read : reads) {
        std::vector<uint8_t> back(read.size, 0xee);
        uint32_t done = 0;
        ASSERT_EQ(target.REBOMemRead(at(read.address), read.size, 1, back.data(), &done, 0), REBO_STATUS_OK)
            << std::hex << read.address << " " << read.size;
        EXPECT_EQ(done, read.size);
        EXPECT_EQ(std::memcmp(back.data(), r.rig.ram() + read.address, read.size), 0)
            << std::hex << read.address << " " << read.size;
    }
    const uint64_t end = ClusterRig::kRamBase + ClusterRig::kRamSize;
    std::vector<uint8_t> back(32);
    uint32_t done = 0;
    EXPECT_EQ(target.REBOMemRead(at(end - 16), 16, 1, back.data(), &done, 0), REBO_STATUS_OK);
    EXPECT_NE(target.REBOMemRead(at(end - 16), 17, 1, back.data(), &done, 0), REBO_STATUS_OK);
    // The bytes before the end are answered, as many as there are.
    EXPECT_NE(target.REBOMemRead(at(end - 12), 24, 1, back.data(), &done, 0), REBO_STATUS_OK);
    EXPECT_EQ(done, 12u);
    EXPECT_EQ(std::memcmp(back.data(), r.rig.ram() + (end - 12 - ClusterRig::kRamBase), 12), 0);
}

// A debugger's block write reaches memory in ranges wherever it starts and ends; one that runs past
// the end of memory writes the units memory holds and fails, telling the units written whole.
TEST(CoreDebug, BlockWritesGoToMemoryInRanges) {
    Rig r;
    CoreDebugTarget& target = r.target(0);
    std::vector<uint8_t> data(0x5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 11 + (i >> 8) + 1);
    uint32_t done = 0;
    const uint32_t ramBefore = r.rig.ramTransactions();
    ASSERT_EQ(target.REBOMemWrite(at(0x0ff9), uint32_t(data.size()), 1, data.data(), &done, 0),
              REBO_STATUS_OK);
    EXPECT_EQ(done, data.size());
    EXPECT_EQ(std::memcmp(r.rig.ram() + 0x0ff9, data.data(), data.size()), 0);
    EXPECT_EQ(r.rig.ramTransactions() - ramBefore, 1u);

    const uint64_t end = ClusterRig::kRamBase + ClusterRig::kRamSize;
    const struct { uint32_t before, units, unitSize, written; } pastTheEnd[] = {
        {12, 24, 1, 12}, {12, 6, 4, 3}, {8, 3, 8, 1}};
    for (const auto& c : pastTheEnd) {
        SCOPED_TRACE(c.unitSize);
        uint8_t* tail = r.rig.ram() + (end - c.before - ClusterRig::kRamBase);
        std::memset(tail, 0, c.before);
        done = 99;
        EXPECT_EQ(target.REBOMemWrite(at(end - c.before), c.units, c.unitSize, data.data(), &done, 0),
                  REBO_STATUS_GeneralError);
        EXPECT_EQ(done, c.written);
        EXPECT_EQ(std::memcmp(tail, data.data(), c.before), 0);
        std::vector<uint8_t> back(c.units * c.unitSize);
        done = 99;
        EXPECT_EQ(target.REBOMemRead(at(end - c.before), c.units, c.unitSize, back.data(), &done, 0),
                  REBO_STATUS_GeneralError);
        EXPECT_EQ(done, c.written);
        EXPECT_EQ(std::memcmp(back.data(), data.data(), c.before), 0);
    }
}

// A device gets a debugger's units as a program's loads and stores of their size reach it: one
// access of the unit's size per unit, each once.  A unit size the space does not list, or an address
// not aligned to the unit, is refused before anything reaches the device.
TEST(CoreDebug, ADeviceGetsOneAccessOfTheUnitsSizePerUnit) {
    using Access = ClusterRig::DeviceAccess;
    const uint64_t target = ClusterRig::kTargetCpu;
    for (uint32_t unitSize : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(unitSize);
        Rig r;
        CoreDebugTarget& core = r.target(0);
        // Two units from the target-core register (the rig's device reads as zeros around it).
        const uint64_t first = (target & ~uint64_t(unitSize - 1)) - unitSize;
        uint8_t value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const uint32_t word = 0x12345c14;
        std::memcpy(value + (target - first), &word, std::min<uint32_t>(unitSize, 4));
        uint32_t done = 0;
        ASSERT_EQ(core.REBOMemWrite(at(ClusterRig::kDeviceBase + first), 2, unitSize, value, &done, 0),
                  REBO_STATUS_OK);
        EXPECT_EQ(done, 2u);
        uint8_t back[16] = {};
        ASSERT_EQ(core.REBOMemRead(at(ClusterRig::kDeviceBase + first), 2, unitSize, back, &done, 0),
                  REBO_STATUS_OK);
        EXPECT_EQ(done, 2u);
        EXPECT_EQ(r.rig.deviceLog(),
                  (std::vector<Access>{{first, unitSize, true},
                                       {first + unitSize, unitSize, true},
                                       {first, unitSize, false},
                                       {first + unitSize, unitSize, false}}));
        if (unitSize == 4) {
            uint32_t held = 0;
            std::memcpy(&held, back + (target - first), 4);
            EXPECT_EQ(held, word);
        }
    }

    Rig r;
    CoreDebugTarget& core = r.target(0);
    uint8_t bytes[32] = {};
    const struct {
        uint64_t offset;
        uint32_t unitSize;
    } refused[] = {{0x101, 2}, {0x102, 4}, {0x104, 8}, {0x100, 3}, {0x100, 16}, {0x100, 6}};
    for (const auto& c : refused) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.unitSize));
        uint32_t done = 99;
        EXPECT_EQ(core.REBOMemWrite(at(ClusterRig::kDeviceBase + c.offset), 1, c.unitSize, bytes, &done, 0),
                  REBO_STATUS_ArgNotSupported);
        EXPECT_EQ(done, 0u);
        done = 99;
        EXPECT_EQ(core.REBOMemRead(at(ClusterRig::kDeviceBase + c.offset), 1, c.unitSize, bytes, &done, 0),
                  REBO_STATUS_ArgNotSupported);
        EXPECT_EQ(done, 0u);
    }
    EXPECT_TRUE(r.rig.deviceLog().empty());
}

TEST(CoreDebug, LoadAppLoadsTheImageAndSetsTheStartAddress) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    Rig r;
    CoreDebugTarget& target = r.target(0);
    const std::string command = std::string("LoadApp:") + VL_DEFAULT_PROGRAM;
    char response[64] = {};
    ASSERT_EQ(
        target.REBOXfaceBypass(uint32_t(command.size() + 1), command.c_str(), sizeof response, response),
        REBO_STATUS_OK)
        << error(target);
    const vltest::ElfImage image = vltest::readElf64(VL_DEFAULT_PROGRAM);
    EXPECT_EQ(r.rig.core(0).startAddress(), image.entry);
    for (const vltest::ElfSegment& segment : image.segments)
        EXPECT_EQ(std::memcmp(r.rig.ram() + segment.address, segment.data.data(), segment.data.size()), 0);

    // A file that is not there: an error, and nothing moves.
    r.rig.core(0).a64().setPc(0x1234);
    const std::string missing = "LoadApp:/nonexistent/program.elf";
    EXPECT_NE(
        target.REBOXfaceBypass(uint32_t(missing.size() + 1), missing.c_str(), sizeof response, response),
        REBO_STATUS_OK);
    EXPECT_NE(error(target).find("/nonexistent/program.elf"), std::string::npos) << error(target);
    EXPECT_EQ(r.rig.core(0).a64().pc(), 0x1234u);
}

TEST(CoreDebug, BreakpointStopsTheRunAtItsAddressAndStepsAdvanceThePc) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    if (!vltest::a64Tools().available())
        GTEST_SKIP() << "missing cross tools: " << vltest::a64Tools().missing;
    Rig r;
    std::string text;
    ASSERT_TRUE(r.rig.loadElf(VL_DEFAULT_PROGRAM, &text)) << text;
    const uint64_t handler = symbolAddress(VL_DEFAULT_PROGRAM, "irq_handler");
    CoreDebugTarget& target = r.target(1);

    REBOBptRequest_t request;
    std::memset(&request, 0, sizeof request);
    request.type = REBO_BPT_PROGRAM;
    request.address = at(handler);
    request.enabled = 1;
    request.useFormalCondition = true;
    request.formalCondition.conditionOperator = REBO_BPT_COND_UNCONDITIONAL;
    uint32_t id = 0;
    ASSERT_EQ(target.REBOBptSet(&request, &id), REBO_STATUS_OK) << error(target);
    rebotest::RecordingCallback debugger;
    const std::vector<uint8_t> enable = rebotest::enableFor({REBO_CB_ModeChange});
    ASSERT_EQ(target.REBOXfaceAddCallback(&debugger, enable.data()), REBO_STATUS_OK);

    // Core 1 stops at its interrupt handler; core 0 never sees the breakpoint.
    ASSERT_EQ(r.rig.run(100000000), ClusterRig::Outcome::Breakpoint) << r.rig.console();
    EXPECT_EQ(r.rig.stoppedCore(), 1u);
    EXPECT_EQ(readRegister(target, CoreDebugTarget::kPc), handler);
    EXPECT_EQ(r.engine.calls.back(), "sim stop");
    // The debugger hears of the breakpoint, by its id.
    EXPECT_EQ(debugger.log, std::vector<std::string>{"mode " + std::to_string(REBO_EXECMODE_Bpt) + " " +
                                                     std::to_string(id)});
    const uint64_t count = r.rig.core(1).instructionCount();

    // Single steps: one instruction each, the PC moving on.
    for (int step = 1; step <= 3; ++step) {
        const uint64_t pc = readRegister(target, CoreDebugTarget::kPc);
        ASSERT_EQ(target.REBOExecSingleStep(1, 0, 0), REBO_STATUS_OK) << error(target);
        EXPECT_EQ(r.engine.calls.back(), "run");
        ASSERT_EQ(r.rig.core(1).runSlice(1000), korctmodel::ExecutingCore::Slice::Break);
        EXPECT_EQ(r.rig.core(1).instructionCount(), count + step);
        EXPECT_NE(readRegister(target, CoreDebugTarget::kPc), pc);
        EXPECT_EQ(target.pendingStepId(), 0xFFFFFFFFu);
    }

    // A step is not reported as a breakpoint.
    EXPECT_EQ(debugger.log.size(), 1u);
    ASSERT_EQ(target.REBOXfaceRemoveCallback(&debugger), REBO_STATUS_OK);

    // Cleared, the run goes on to its end.
    ASSERT_EQ(target.REBOBptClear(id), REBO_STATUS_OK);
    EXPECT_EQ(r.rig.run(200000000), ClusterRig::Outcome::Ended) << r.rig.console();
    EXPECT_NE(r.rig.console().find("all 2 cores passed"), std::string::npos) << r.rig.console();
}

// A run or a step that the simulation's run notice announces begins by executing the instruction
// where the core stands, a breakpoint there or not: the step runs one instruction and is not reported
// as a hit, and a run goes on (from the start, the program never comes back to its first
// instruction).  Only the address where the core stood at the notice is passed so.
TEST(CoreDebug, ARunOrStepBeginsWithTheInstructionWhereTheCoreStands) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    Rig r;
    std::string text;
    ASSERT_TRUE(r.rig.loadElf(VL_DEFAULT_PROGRAM, &text)) << text;
    korctmodel::ExecutingCore& core = r.rig.core(0);
    CoreDebugTarget& target = r.target(0);
    rebotest::RecordingCallback debugger;
    const std::vector<uint8_t> enable = rebotest::enableFor({REBO_CB_ModeChange});
    ASSERT_EQ(target.REBOXfaceAddCallback(&debugger, enable.data()), REBO_STATUS_OK);
    const uint64_t start = readRegister(target, CoreDebugTarget::kPc);
    REBOBptRequest_t request;
    std::memset(&request, 0, sizeof request);
    request.type = REBO_BPT_PROGRAM;
    request.address = at(start);
    request.enabled = 1;
    request.useFormalCondition = true;
    request.formalCondition.conditionOperator = REBO_BPT_COND_UNCONDITIONAL;
    uint32_t id = 0;
    ASSERT_EQ(target.REBOBptSet(&request, &id), REBO_STATUS_OK) << error(target);

    ASSERT_EQ(target.REBOExecSingleStep(1, 0, 0), REBO_STATUS_OK) << error(target);
    target.signalModeChangeRun();
    ASSERT_EQ(core.runSlice(1000), korctmodel::ExecutingCore::Slice::Break);
    EXPECT_EQ(core.instructionCount(), 1u);
    const uint64_t next = readRegister(target, CoreDebugTarget::kPc);
    EXPECT_NE(next, start);

    // Back at the start by a debugger's write, then a run: the breakpoint there is passed.
    writeRegister(target, CoreDebugTarget::kPc, start);
    target.signalModeChangeRun();
    EXPECT_EQ(core.runSlice(1000), korctmodel::ExecutingCore::Slice::Ran);
    EXPECT_EQ(core.instructionCount(), 1001u);
    EXPECT_EQ(debugger.log, (std::vector<std::string>{"mode 1 0", "mode 1 0"}));

    // Resumed elsewhere, then sent to the breakpoint's address before it ran: the breakpoint is hit.
    writeRegister(target, CoreDebugTarget::kPc, next);
    target.signalModeChangeRun();
    writeRegister(target, CoreDebugTarget::kPc, start);
    EXPECT_EQ(core.runSlice(1000), korctmodel::ExecutingCore::Slice::Break);
    EXPECT_EQ(core.instructionCount(), 1001u);
    EXPECT_EQ(debugger.log.back(), "mode " + std::to_string(REBO_EXECMODE_Bpt) + " " + std::to_string(id));
}

// Steps of cycles, asked as a debugger and the engine's cycle limit ask them (a step call with
// stepCycle set, or the bypass command for counts beyond 32 bits): the core runs exactly that many
// instructions (a cycle each without costs), across slices, then ends its slice at a break and asks
// for the stop; the simulation goes on only when asked again.  Also while a breakpoint elsewhere has
// the core look at every instruction.
TEST(CoreDebug, AStepOfCyclesRunsThatManyInstructionsAndStops) {
    SKIP_WITHOUT_DEFAULT_PROGRAM();
    struct Case {
        const char* command; // null: the step call with `cycles`
        uint32_t cycles;
        uint64_t expected;
        bool watched;
    };
    const Case cases[] = {{nullptr, 1, 1, false},       {nullptr, 999, 999, false},
                          {nullptr, 1000, 1000, false}, {nullptr, 1001, 1001, false},
                          {nullptr, 2500, 2500, false}, {nullptr, 1001, 1001, true},
                          {nullptr, 1, 1, true},        {"Velora-Step64:1", 0, 1, false},
                          {"Velora-Step64:1000", 0, 1000, false}, {"Velora-Step64:2001", 0, 2001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.command ? c.command : std::to_string(c.cycles)) + (c.watched ? " watched" : ""));
        Rig r;
        std::string text;
        ASSERT_TRUE(r.rig.loadElf(VL_DEFAULT_PROGRAM, &text)) << text;
        korctmodel::ExecutingCore& core = r.rig.core(0);
        CoreDebugTarget& target = r.target(0);
        if (c.watched) {
            REBOBptRequest_t request;
            std::memset(&request, 0, sizeof request);
            request.type = REBO_BPT_PROGRAM;
            request.address = at(0xFFFF0000u); // never reached
            request.enabled = 1;
            request.useFormalCondition = true;
            request.formalCondition.conditionOperator = REBO_BPT_COND_UNCONDITIONAL;
            uint32_t id = 0;
            ASSERT_EQ(target.REBOBptSet(&request, &id), REBO_STATUS_OK) << error(target);
            ASSERT_TRUE(target.watching());
        }
        ASSERT_EQ(core.runSlice(37), korctmodel::ExecutingCore::Slice::Ran);
        const uint64_t start = core.instructionCount();
        const REBOReturn_t status =
            c.command ? target.REBOXfaceBypass(uint32_t(std::strlen(c.command) + 1), c.command, 0, nullptr)
                      : target.REBOExecSingleStep(c.cycles, 1, 0);
        ASSERT_EQ(status, REBO_STATUS_OK) << error(target);
        EXPECT_EQ(r.engine.calls, std::vector<std::string>{"run"});
        // A second step while the first is on its way is refused.
        EXPECT_EQ(target.REBOExecSingleStep(5, 1, 0), REBO_STATUS_TargetBusy);
        korctmodel::ExecutingCore::Slice slice = korctmodel::ExecutingCore::Slice::Ran;
        for (int slices = 0; slices < 10 && slice == korctmodel::ExecutingCore::Slice::Ran; ++slices)
            slice = core.runSlice(1000);
        EXPECT_EQ(slice, korctmodel::ExecutingCore::Slice::Break);
        EXPECT_EQ(core.instructionCount() - start, c.expected);
        uint64_t cycles = 0;
        ASSERT_EQ(target.REBOGetCycleCount(&cycles, false), REBO_STATUS_OK);
        EXPECT_EQ(cycles, start + c.expected);
        EXPECT_EQ(r.engine.calls, (std::vector<std::string>{"run", "sim stop"}));
        // Over: the next slice runs whole.
        EXPECT_EQ(core.runSlice(100), korctmodel::ExecutingCore::Slice::Ran);
        EXPECT_EQ(core.instructionCount() - start, c.expected + 100);
    }
}

// The bypass command's count: decimal digits only, ended within the command, and at most 64 bits.
TEST(CoreDebug, AStepOfCyclesBeyond32BitsTakesOnlyADecimalCountThatFits) {
    struct Case {
        std::string command;
        REBOReturn_t status;
    };
    const Case cases[] = {{"Velora-Step64:", REBO_STATUS_IllegalArgument},
                          {"Velora-Step64:12a", REBO_STATUS_IllegalArgument},
                          {"Velora-Step64:-1", REBO_STATUS_IllegalArgument},
                          {"Velora-Step64: 1", REBO_STATUS_IllegalArgument},
                          {"Velora-Step64:18446744073709551616", REBO_STATUS_IllegalArgument},
                          {"Velora-Step64:99999999999999999999", REBO_STATUS_IllegalArgument},
                          {"Velora-Step64:18446744073709551615", REBO_STATUS_OK},
                          {"Velora-Step64:4294967296", REBO_STATUS_OK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Rig r;
        CoreDebugTarget& target = r.target(0);
        EXPECT_EQ(target.REBOXfaceBypass(uint32_t(c.command.size() + 1), c.command.c_str(), 0, nullptr), c.status);
        EXPECT_EQ(r.engine.calls.size(), c.status == REBO_STATUS_OK ? 1u : 0u);
    }
    // A count whose digits run to the end of the given length, without its terminator, is refused.
    Rig r;
    const std::string cut = "Velora-Step64:12";
    EXPECT_EQ(r.target(0).REBOXfaceBypass(uint32_t(cut.size()), cut.c_str(), 0, nullptr), REBO_STATUS_IllegalArgument);
    EXPECT_TRUE(r.engine.calls.empty());
}

// The cluster lists its cores' debug targets under its own name.
TEST(CoreDebug, TheClusterListsItsCoresTargets) {
    Rig r;
    vk::CAInterfaceMap map;
    r.rig.cluster().populateDebugTargets(map, "");
    ASSERT_EQ(map.size(), 2u);
    const std::string name = r.rig.cluster().getName();
    EXPECT_EQ(map.at(name + ".cpu0"), static_cast<ruravi::CAInterface*>(&r.target(0)));
    EXPECT_EQ(map.at(name + ".cpu1"), static_cast<ruravi::CAInterface*>(&r.target(1)));
}

} // namespace

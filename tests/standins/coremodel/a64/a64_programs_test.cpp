// Compiled C programs run by the interpreter and by qemu-aarch64: same output, same exit status.

#include "tests/support/a64_user_program.h"
#include "tests/support/elf_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

using vltest::a64Tools;

// Compiles small C programs with the cross tools, runs each under qemu-aarch64 and in the
// interpreter, and compares output and exit status. Two further tests take a plain interpreter run
// as a second reference, for instruction counts and register state, and change only how the
// program is run: through the memory interface, traced, or cut into short budgets. The bare-metal
// test loads its own core and memory and compares an array the program leaves in guest memory with
// literal values. Each test is skipped when the cross tools are missing.
struct Program {
    const char* name;
    const char* flags;
};

// The name selects the source file, and name plus flags form the test's name, so a program may
// appear twice only if its flags differ in their letters or digits: "sorting" and "sortingO0".
const Program kPrograms[] = {
    {"checksums", ""},
    {"sorting", ""},
    {"bigint", ""},
    {"edge_cases", ""},
    {"atomics", "-mno-outline-atomics"},
    {"coremark_like", "-DITERATIONS=3"},
    {"sorting", "-O0"},
    {"edge_cases", "-Os"},
};

class A64ProgramTest : public ::testing::TestWithParam<Program> {};

TEST_P(A64ProgramTest, MatchesQemu) {
    if (!a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << a64Tools().missing;
    const Program& program = GetParam();
    vltest::TempDir dir;
    const std::string source = vltest::sourceDir() + "/tests/standins/coremodel/a64/programs/";
    const std::string elf = dir.file(program.name);
    const auto build = vltest::compileA64(
        {source + "start.S", source + "runtime.c", source + program.name + ".c"}, elf, program.flags);
    ASSERT_EQ(build.status, 0) << build.output;

    const vltest::QemuResult expected = vltest::runQemu(elf, dir);
    // Statuses from 128 up are by convention deaths by signal, which would make the reference
    // useless. A smaller nonzero status is fine, since it is compared below.
    ASSERT_LT(expected.status, 128) << expected.diagnostics;
    // Without this, a program that prints nothing would match trivially.
    ASSERT_FALSE(expected.output.empty());

    vltest::A64LinuxProcess process(elf);
    // The budget is only a ceiling: a program that never ends comes back with `exited` false and
    // fails the next assertion.
    const vltest::A64RunResult actual = process.run(2000000000);
    ASSERT_TRUE(actual.exited) << actual.stopMessage;
    EXPECT_EQ(actual.exitCode, expected.status);
    EXPECT_EQ(actual.output, expected.output);
    EXPECT_GT(actual.instructions, 1000u);
}

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique. The
// flags are therefore stripped of punctuation: "coremark_like" with "-DITERATIONS=3" becomes
// "coremark_likeDITERATIONS3".
std::string programName(const ::testing::TestParamInfo<Program>& info) {
    std::string name = info.param.name;
    for (const char* f = info.param.flags; *f; ++f)
        if (std::isalnum(static_cast<unsigned char>(*f))) name += *f;
    return name;
}

// Counts what the core reports while it is traced.
struct CountingObserver : korctmodel::a64::TraceObserver {
    uint64_t starts = 0, ends = 0, taken = 0, loads = 0, stores = 0, calls = 0;
    uint64_t lastEnd = 0;
    void instructionStart(uint64_t pc, uint32_t) override {
        ++starts;
        // Each instruction must start where the previous one said it would continue. The first has
        // no predecessor, which `ends == 0` recognises.
        EXPECT_TRUE(ends == 0 || pc == lastEnd)
            << "instruction at " << pc << " after one that continued at " << lastEnd;
    }
    void instructionEnd(uint64_t pc, uint32_t, uint64_t nextPc) override {
        ++ends;
        lastEnd = nextPc;
        // Adds one when control goes anywhere but to the next word, so a branch that falls
        // through, or whose target is pc + 4, is not counted.
        taken += nextPc != pc + 4;
    }
    void memoryAccess(uint64_t, unsigned, bool write, const void*) override { ++(write ? stores : loads); }
    void systemCall(uint64_t, uint32_t) override { ++calls; }
};

// The same program with every access through the memory interface, and with a trace observer.
TEST(A64Program, SlowPathsAndTracingGiveTheSameResults) {
    if (!a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << a64Tools().missing;
    vltest::TempDir dir;
    const std::string source = vltest::sourceDir() + "/tests/standins/coremodel/a64/programs/";
    const std::string elf = dir.file("sorting");
    const auto build =
        vltest::compileA64({source + "start.S", source + "runtime.c", source + "sorting.c"}, elf);
    ASSERT_EQ(build.status, 0) << build.output;
    const vltest::QemuResult expected = vltest::runQemu(elf, dir);
    ASSERT_EQ(expected.status, 0) << expected.diagnostics;

    vltest::A64LinuxProcess plain(elf);
    const vltest::A64RunResult reference = plain.run(2000000000);
    ASSERT_TRUE(reference.exited) << reference.stopMessage;

    vltest::A64LinuxProcess slow(elf);
    slow.memory().directPages = false;
    const vltest::A64RunResult viaInterface = slow.run(2000000000);
    EXPECT_TRUE(viaInterface.exited) << viaInterface.stopMessage;
    EXPECT_EQ(viaInterface.output, expected.output);
    // qemu's result supplies output and status here, so the instruction count is held against the
    // plain interpreter run instead.
    EXPECT_EQ(viaInterface.instructions, reference.instructions);

    vltest::A64LinuxProcess traced(elf);
    CountingObserver observer;
    traced.core().setTraceObserver(&observer);
    const vltest::A64RunResult withTrace = traced.run(2000000000);
    EXPECT_TRUE(withTrace.exited) << withTrace.stopMessage;
    EXPECT_EQ(withTrace.output, expected.output);
    EXPECT_EQ(withTrace.instructions, reference.instructions);
    EXPECT_EQ(observer.starts, reference.instructions);
    EXPECT_EQ(observer.ends, reference.instructions);
    // At least one instruction in fifty must leave the straight line, which shows that `nextPc`
    // reports real branch targets.
    EXPECT_GT(observer.taken, reference.instructions / 50);
    EXPECT_GT(observer.loads, 10000u);
    EXPECT_GT(observer.stores, 10000u);
    EXPECT_EQ(observer.calls, 17u); // four lines of four writes each, then exit
}

// A run of n instructions retires exactly n however the program is cut into runs, and leaves
// the same state: budgets that end inside straight-line code, at a compare fused with its branch
// and inside loops that chain from branch to branch.
TEST(A64Program, EveryBudgetRetiresExactlyThatManyInstructions) {
    if (!a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << a64Tools().missing;
    vltest::TempDir dir;
    const std::string source = vltest::sourceDir() + "/tests/standins/coremodel/a64/programs/";
    const std::string elf = dir.file("coremark_like");
    const auto build = vltest::compileA64({source + "start.S", source + "runtime.c", source + "coremark_like.c"},
                                          elf, "-DITERATIONS=2");
    ASSERT_EQ(build.status, 0) << build.output;
    vltest::A64LinuxProcess whole(elf);
    const vltest::A64RunResult reference = whole.run(2000000000);
    ASSERT_TRUE(reference.exited) << reference.stopMessage;

    // Registers, flags and instruction count in one vector, so a single comparison covers them
    // all. Memory is not included; the output comparison at the end of the program has to reveal a
    // difference there.
    const auto state = [](korctmodel::a64::Core& core) {
        std::vector<uint64_t> values;
        for (unsigned n = 0; n < 31; ++n)
            values.push_back(core.x(n));
        values.push_back(core.sp());
        values.push_back(core.pc());
        values.push_back(core.nzcv());
        values.push_back(core.instructionCount());
        return values;
    };
    const uint64_t checkpoint = 150001;
    vltest::A64LinuxProcess straight(elf);
    // Also proves that the program is longer than the checkpoint, so that every cut run below can
    // reach it.
    ASSERT_EQ(straight.run(checkpoint).instructions, checkpoint);
    const std::vector<uint64_t> atCheckpoint = state(straight.core());

    for (const uint64_t budget : {uint64_t(1), uint64_t(3), uint64_t(997), uint64_t(5003)}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        vltest::A64LinuxProcess cut(elf);
        uint64_t total = 0;
        while (total < checkpoint) {
            // The last step is shortened to land on the checkpoint: with 997, 150 full steps make
            // 149550 and the last one runs 451.
            const uint64_t step = std::min(budget, checkpoint - total);
            const uint64_t before = cut.core().instructionCount();
            cut.run(step);
            // Checked at every step, so that one run retiring too many cannot be offset by a later
            // one retiring too few.
            ASSERT_EQ(cut.core().instructionCount() - before, step) << "after " << total;
            total += step;
        }
        EXPECT_EQ(state(cut.core()), atCheckpoint);
        if (budget == 1) continue; // the rest one at a time would only repeat the start
        vltest::A64RunResult result;
        // The state test ends the loop when the core stops without the program exiting; otherwise
        // it would spin forever. The expectation after it then reports the stop message.
        while (!(result = cut.run(budget)).exited && cut.core().state() == korctmodel::a64::CoreState::Running) {
        }
        EXPECT_TRUE(result.exited) << result.stopMessage;
        EXPECT_EQ(result.output, reference.output);
        EXPECT_EQ(cut.core().instructionCount(), reference.instructions);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, A64ProgramTest, ::testing::ValuesIn(kPrograms), programName);

} // namespace

namespace {

// A compiled bare-metal program at EL1 (no oracle runs EL1 code, so it checks its own steps):
// vector table, service calls from EL1 and EL0, a breakpoint, the step down to EL0 and back.
TEST(A64Program, BareMetalExceptionLevels) {
    if (!a64Tools().available()) GTEST_SKIP() << "missing cross tools: " << a64Tools().missing;
    vltest::TempDir dir;
    const std::string source = vltest::sourceDir() + "/tests/standins/coremodel/a64/programs/";
    const std::string elf = dir.file("el1");
    const auto build = vltest::compileA64({source + "el1_start.S", source + "el1_program.c"}, elf);
    ASSERT_EQ(build.status, 0) << build.output;
    const auto symbols = vltest::runCommand(a64Tools().nm + " " + vltest::shellQuote(elf));
    uint64_t results = 0, finish = 0;
    for (const std::string& line : vltest::splitLines(symbols.output)) {
        // An nm line reads address, type letter, name, so "0000000000400080 T finish" gives the
        // name after the last space and 0x400080 from the first 16 characters.
        const auto space = line.rfind(' ');
        if (space == std::string::npos) continue;
        const std::string name = line.substr(space + 1);
        if (name == "results") results = std::stoull(line.substr(0, 16), nullptr, 16);
        if (name == "finish") finish = std::stoull(line.substr(0, 16), nullptr, 16);
    }
    // Zero stands for a symbol that was not found.
    ASSERT_NE(results, 0u) << symbols.output;

    const vltest::ElfImage image = vltest::readElf64(elf);
    vltest::A64TestMemory memory;
    for (const vltest::ElfSegment& segment : image.segments) {
        // The mapping spans the segment's size in memory, which may exceed the bytes stored in the
        // ELF file, as it does for .bss.
        memory.map(segment.address, segment.memorySize);
        memory.writeBytes(segment.address, segment.data.data(), segment.data.size());
    }
    korctmodel::a64::CoreConfig config;
    config.resetPc = image.entry;
    config.resetEl = 1;
    // The program reads this back through MPIDR_EL1, so it must agree with the second expected
    // value.
    config.mpidr = 0x80000001;
    korctmodel::a64::Core core(memory, config);
    // Running out of this budget leaves the core in a state other than Stopped, which the next
    // assertion catches.
    core.run(100000);
    ASSERT_EQ(core.state(), korctmodel::a64::CoreState::Stopped);
    char expectedStop[64];
    // Requiring the HLT to sit at `finish` tells the program's intended end from a stop anywhere
    // else.
    std::snprintf(expectedStop, sizeof expectedStop, "A64 core stopped: HLT #7 at 0x%016llx",
                  static_cast<unsigned long long>(finish));
    EXPECT_EQ(core.stopMessage(), expectedStop);
    EXPECT_EQ(core.currentEl(), 1u);

    // In the order of the program's `results` array. CurrentEL holds the level in bits 3:2, so EL1
    // reads as 1 << 2 = 4.
    const uint64_t expected[] = {
        4,          // CurrentEL at EL1
        0x80000001, // MPIDR_EL1
        31,         // service(10) from EL1: 10 * 3 + 1
        0xb042,     // brk #0x42, stepped over
        1,          // SPSel
        21,         // service(7) from EL0: 7 * 3 + 0
        0x7777,     // TPIDR_EL0 read at EL0
        0xe1,       // svc #2 from EL0 back to EL1
    };
    uint64_t actual[8] = {};
    ASSERT_TRUE(memory.readBytes(results, actual, sizeof actual));
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(actual[i], expected[i]) << "result " << i;
}

} // namespace

// Compiled C programs run by the interpreter and by qemu-aarch64: same output, same exit status.

#include "tests/support/a64_user_program.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using vltest::a64Tools;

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
    ASSERT_LT(expected.status, 128) << expected.diagnostics;
    ASSERT_FALSE(expected.output.empty());

    vltest::A64LinuxProcess process(elf);
    const vltest::A64RunResult actual = process.run(2000000000);
    ASSERT_TRUE(actual.exited) << actual.stopMessage;
    EXPECT_EQ(actual.exitCode, expected.status);
    EXPECT_EQ(actual.output, expected.output);
    EXPECT_GT(actual.instructions, 1000u);
}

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
        EXPECT_TRUE(ends == 0 || pc == lastEnd)
            << "instruction at " << pc << " after one that continued at " << lastEnd;
    }
    void instructionEnd(uint64_t pc, uint32_t, uint64_t nextPc) override {
        ++ends;
        lastEnd = nextPc;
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
    EXPECT_GT(observer.taken, reference.instructions / 50);
    EXPECT_GT(observer.loads, 10000u);
    EXPECT_GT(observer.stores, 10000u);
    EXPECT_EQ(observer.calls, 17u); // four lines of four writes each, then exit
}

INSTANTIATE_TEST_SUITE_P(Programs, A64ProgramTest, ::testing::ValuesIn(kPrograms), programName);

} // namespace

// Compiled C programs run by the interpreter and by qemu-aarch64: same output, same exit status.

#include "tests/support/a64_user_program.h"

#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Programs, A64ProgramTest, ::testing::ValuesIn(kPrograms), programName);

} // namespace

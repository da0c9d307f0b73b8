// Bindings rely on the Itanium C++ ABI's pointer-to-member layout: checked here with every compiler
// installed, each building the connector library (and the text helpers it uses) from source.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The few util sources the connectors reach.
std::string utilSources(const std::string& source) {
    std::string list;
    for (const char* file : {"text_utils", "hex_format", "string_conversions"})
        list += vltest::shellQuote(source + "/framework/util/" + file + ".cpp") + " ";
    return list;
}

class BindingAbi : public ::testing::TestWithParam<const char*> {};

TEST_P(BindingAbi, MemberFunctionLayoutAndCallsHold) {
    const std::string compiler = GetParam();
    if (vltest::runCommand("command -v " + compiler + " >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << compiler << " is not installed";
    vltest::TempDir dir;
    const std::string source = vltest::sourceDir();
    const std::string program = dir.file("probe");
    const std::string build =
        compiler + " -std=c++17 -O1 -Wall -Wextra -I" + vltest::shellQuote(source) + " " +
        vltest::shellQuote(source) + "/framework/connect/*.cpp " + utilSources(source) +
        vltest::shellQuote(source + "/tests/framework/connect/abi_probe/binding_probe.cpp") + " -o " +
        vltest::shellQuote(program) + " 2>&1";
    const vltest::CommandResult built = vltest::runCommand(build);
    ASSERT_EQ(built.status, 0) << built.output;
    const vltest::CommandResult run = vltest::runCommand(vltest::shellQuote(program) + " 2>/dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("ok\n"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Compilers, BindingAbi, ::testing::Values("g++", "clang++"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == 'g' ? "Gcc" : "Clang");
                         });

} // namespace

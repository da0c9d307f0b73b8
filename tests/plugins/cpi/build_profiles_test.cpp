#include "plugins/cpi/class_tree.h"
#include "plugins/cpi/cpi_parser.h"
#include "plugins/cpi/profiles.h"
#include "tests/plugins/cpi/cpi_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using cpitest::standardError;
using namespace CPIPerClass;

std::string exampleDir() {
    return vltest::sourceDir() + "/tests/plugins/cpi/worked_example";
}

// The golden printout is written by profiles_golden.py, which works it out from the file format's rules.
TEST(CpiWorkedExample, GoldenMatchesItsGenerator) {
    const std::string script = exampleDir() + "/profiles_golden.py";
    const vltest::CommandResult generated =
        vltest::runCommand(vltest::python() + " " + vltest::shellQuote(script) + " " + vltest::shellQuote(exampleDir()));
    ASSERT_EQ(generated.status, 0) << generated.output;
    EXPECT_EQ(generated.output, vltest::readFile(exampleDir() + "/profiles.golden"));
}

TEST(CpiWorkedExample, LoadedProfilesPrintTheGolden) {
    CPIPerClassParser parser;
    ProfileStore store;
    int result = 1;
    bool built = false;
    EXPECT_EQ(standardError([&] {
                  result = parser.ParseFile(exampleDir() + "/costs.cpi");
                  if (result == 0) built = store.BuildProfiles(parser.GetDefinitions());
              }),
              "");
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(built);
    std::ostringstream out;
    store.Print(out);
    EXPECT_EQ(out.str(), vltest::readFile(exampleDir() + "/profiles.golden"));
}

// Every profile's sizes are checked and reported before any profile's single-class check; a size error
// anywhere skips the single-class checks of all profiles and the CPU mappings.
TEST(CpiProfiles, SizeErrorsInTwoProfilesSkipTheSingleClassChecks) {
    // A and B overlap at A's representative opcode 0x1: the single-class check fails on both profiles.
    const std::vector<std::string> lines{"DefineCpuType X ISets=*",
                                         "DefineClass A Mask=0xF Value=1 ISet=A32",
                                         "DefineClass B Mask=0xF0 Value=0 ISet=A32",
                                         "DefineCpi A ISet=A32 Cpi=2",
                                         "DefineCpi B ISet=A32 Cpi=3",
                                         "DefineCpi A ISet=A32 Cpi=4 CpuType=X",
                                         "MapCpu top.cpu ToCpuType=X"};
    const auto build = [&](ProfileStore& store, std::string& errors) {
        CPIPerClassParser parser;
        bool ok = true;
        errors = standardError([&] {
            ASSERT_EQ(parser.ParseLines(lines), 0);
            ok = store.BuildProfiles(parser.GetDefinitions());
        });
        return ok;
    };

    ProfileStore sound;
    std::string errors;
    EXPECT_FALSE(build(sound, errors));
    const std::string overlap = "ERROR: Instruction with opcode:0x1 maps to multiple instruction classes";
    const size_t first = errors.find(overlap);
    ASSERT_NE(first, std::string::npos) << errors;
    EXPECT_NE(errors.find(overlap, first + 1), std::string::npos) << "both profiles are checked:\n" << errors;

    // Trees of a mixed size left in the store, one in the default profile, one in the profile of X.
    ProfileStore store;
    ClassNode wide = cpitest::node("Wide", 0xF000, 0x1000, {}, 1.0, 4);
    wide.children.push_back(cpitest::node("Narrow", 0xFF00, 0x1100, {}, 1.0, 2));
    store.defaultProfile.entries[Utils::T2EE].classes.push_back(wide);
    CorePerformanceProfile& x = store.profiles.emplace_back();
    x.name = "X";
    ClassNode outer = cpitest::node("Outer", 0xF0, 0x10, {}, 1.0, 2);
    outer.children.push_back(cpitest::node("Inner", 0xFF, 0x11, {}, 1.0, 4));
    x.entries[Utils::Thimbo].classes.push_back(outer);

    EXPECT_FALSE(build(store, errors));
    EXPECT_EQ(errors, "ERROR: Inst \"Narrow\" has size 2 but its root is Inst \"Wide\" of size 4.\n"
                      "ERROR: Inst \"Inner\" has size 4 but its root is Inst \"Outer\" of size 2.\n");
    EXPECT_EQ(store.profiles.size(), 1u);
    EXPECT_TRUE(store.cpuMappings.empty());
}

} // namespace

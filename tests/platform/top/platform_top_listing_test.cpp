// The platform executable's parameter listings, read by a Python script (text rows and the JSON
// dump through Python's json) and compared with the own table's test data.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

TEST(PlatformListing, ListAndDumpParamsMatchTheOwnTable) {
    vltest::TempDir dir;
    const std::string here = vltest::sourceDir() + "/tests/platform/top/";
    const vltest::CommandResult result = vltest::runCommand(
        "python3 " + vltest::shellQuote(here + "list_params_check.py") + " " +
        vltest::shellQuote(PLATFORM_TOP_LISTING) + " " +
        vltest::shellQuote(here + "platform_parameters.tsv") + " " + vltest::shellQuote(dir.path()));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "OK\n");
}

// The platform's image loader on the real platform: an image that cannot be loaded, or a load file
// that cannot be read, ends the run with exit status 1 and names the file before anything runs.
TEST(PlatformRun, ImageLoadFailuresEndTheRunWithOne) {
    vltest::TempDir dir;
    const std::string image = dir.write("a.c", "void _start(void) { for (;;) {} }\n");
    const vltest::CommandResult built =
        vltest::runCommand("gcc -nostdlib -static -no-pie -o " + vltest::shellQuote(dir.file("a.elf")) + " " +
                           vltest::shellQuote(image));
    ASSERT_EQ(built.status, 0) << built.output;
    const struct {
        std::string elf;
        std::string message;
        int status;
    } cases[] = {
        {dir.file("none.elf"), "Could not open file " + dir.file("none.elf"), 1},
        {dir.file("a.elf") + ":" + dir.file("none.txt"), dir.file("none.txt"), 1},
    };
    for (const auto& c : cases) {
        const vltest::CommandResult run =
            vltest::runCommand(vltest::shellQuote(PLATFORM_TOP_LISTING) + " --cyclelimit 1000 -C " +
                               vltest::shellQuote("elfloader.elf=" + c.elf) + " 2>&1");
        EXPECT_EQ(run.status, c.status) << c.elf << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Simulation is started"), std::string::npos) << run.output;
    }
}

// RAM at scale on the real executable: four cores write a word in each of 65,536 pages (256 MiB, a
// route of their own each) and add to a second word of each with exclusives (an exclusive route
// each); every word reads back as written, and the run ends with 0.

#include "tests/platform/simulator_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vltest::shellQuote;

TEST(MemoryAtScale, FourCoresWriteAndExclusivelyAddOnEveryPageOfAQuarterGiB) {
    vltest::TempDir dir;
    const auto built = vltest::buildProgram(dir, "many_pages_program.c", "pages.elf", "-DCORES=4 -DPAGES=65536ul");
    ASSERT_EQ(0, built.status) << built.output;
    const auto result = vltest::runCommand("cd " + shellQuote(dir.path()) + " && timeout 240 " +
                                           shellQuote(VALIDATION_PEXACORE) + " -N 4 -a pages.elf");
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_TRUE(vltest::says(result, "TUBE CPU0: pages=65536\nTUBE CPU0: bad pages=0\n")) << result.output;
}

} // namespace

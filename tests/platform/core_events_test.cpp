// The cores' events on the real executable: locks whose waiters sleep in WFE end on four and on two
// cores (a release by SEV, and by a store-release alone, which wakes the waiter as it clears the
// waiter's exclusive monitor), and the test device's clear-exclusive request clears the monitors and
// is acknowledged.

#include "tests/platform/simulator_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vltest::shellQuote;

TEST(CoreEvents, LocksSleepingInWfeAreWokenByEveryRelease) {
    vltest::TempDir dir;
    for (const unsigned cores : {4u, 2u}) {
        SCOPED_TRACE(cores);
        const std::string elf = "locks" + std::to_string(cores) + ".elf";
        const auto built = vltest::buildProgram(dir, "wfe_locks_program.c", elf, "-DCORES=" + std::to_string(cores));
        ASSERT_EQ(0, built.status) << built.output;
        // A lost wake-up leaves every core waiting: the time limit ends that run.
        const auto result = vltest::runCommand("cd " + shellQuote(dir.path()) + " && timeout 120 " +
                                               shellQuote(VALIDATION_PEXACORE) + " -N " + std::to_string(cores) +
                                               " -a " + elf);
        EXPECT_EQ(0, result.status) << result.output;
        for (const char* line : {"TUBE CPU0: test-and-set lock: 40000 exact\n",
                                 "TUBE CPU0: ticket lock released by a store-release: 40000 exact\n",
                                 "TUBE CPU0: clear-exclusive: acknowledged 1 store-exclusive failed 1 released 0\n"})
            EXPECT_TRUE(vltest::says(result, line)) << line << result.output;
    }
}

} // namespace

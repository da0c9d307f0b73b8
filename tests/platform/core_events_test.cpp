// The cores' events on the real executable: locks whose waiters sleep in WFE end on four and on two
// cores (a release by SEV, and by a store-release alone, which wakes the waiter as it clears the
// waiter's exclusive monitor), and the test device's clear-exclusive request clears the monitors and
// is acknowledged; a test-and-set lock whose waiters sleep in WFE goes to every core in turn.

#include "tests/platform/simulator_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// Four cores take a test-and-set lock over and over, sleeping in WFE while another holds it: in each
// window of 20 ms of simulated time every core takes it at least an eighth as often as the busiest
// (a woken waiter runs before its waker goes on, and waiters woken together take their turns), with
// a release by SEV and by the store-release alone.  Counted in simulated time: a loaded machine
// changes nothing.
TEST(CoreEvents, ATestAndSetLockSleepingInWfeGoesToEveryCore) {
    vltest::TempDir dir;
    for (const std::string flags : {"", "-DNO_SEV"}) {
        SCOPED_TRACE(flags);
        const auto built = vltest::buildProgram(dir, "wfe_fairness_program.c", "fair.elf", flags);
        ASSERT_EQ(0, built.status) << built.output;
        const auto result = vltest::runCommand("cd " + shellQuote(dir.path()) + " && timeout 120 " +
                                               shellQuote(VALIDATION_PEXACORE) +
                                               " -C elfloader.elf=fair.elf -C globalcounter.non_arch_start_at_default=true");
        ASSERT_EQ(0, result.status) << result.output;
        const std::regex window("TUBE CPU0: window [0-9]+:((?: [0-9]+){4})");
        unsigned windows = 0;
        for (const std::string& line : vltest::splitLines(result.output)) {
            std::smatch match;
            if (!std::regex_match(line, match, window)) continue;
            ++windows;
            std::istringstream counts(match[1].str());
            std::vector<uint64_t> taken{std::istream_iterator<uint64_t>(counts), std::istream_iterator<uint64_t>()};
            const uint64_t most = *std::max_element(taken.begin(), taken.end());
            EXPECT_GT(most, 1000u) << line;
            for (const uint64_t each : taken)
                EXPECT_GE(each * 8, most) << line;
        }
        EXPECT_EQ(3u, windows) << result.output;
    }
}

} // namespace

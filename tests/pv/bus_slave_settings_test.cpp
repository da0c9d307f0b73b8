// The slave's width parameter and the VELORA_BUS_SLAVE_UNALIGNED report, malformed values ending
// the process.

#include "pv/bus_slave_settings.h"

#include "framework/util/environment.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

// The powers of two from 1 to 16 convert, so 8 bytes give 3. Zero, values between the powers and
// anything above 16 give -1 instead of being rounded.
TEST(BusSlaveSettings, MaxAccessWidth) {
    const std::pair<uint64_t, int32_t> cases[] = {{1, 0},  {2, 1},  {4, 2},  {8, 3},   {16, 4},
                                                  {0, -1}, {3, -1}, {5, -1}, {32, -1}, {~uint64_t(0), -1}};
    for (auto [bytes, log2] : cases)
        EXPECT_EQ(pv::log2MaxAccessWidth(bytes), log2) << bytes;
}

struct Report {
    std::string out, err;
};

// Runs the report with the variable set to value, where null stands for not set. The setting lives
// until the function returns, so it is in force for the whole call, and both texts are copied out
// before the streams go.
Report report(const char* value) {
    vltest::ScopedEnv setting(pv::BusSlaveUnalignedSettings::kVariable, value);
    std::ostringstream out, err;
    pv::reportBusSlaveUnalignedSetting(out, err);
    return {out.str(), err.str()};
}

// Builds the expected text. The numbers are signed because the unaligned share can fall below
// zero.
std::string summary(int hostPage, int oneK, int unaligned) {
    return "VELORA_BUS_SLAVE_UNALIGNED:-\n    percent_aligned_host_page  = " + std::to_string(hostPage) +
           "\n    percent_aligned_1KiB       = " + std::to_string(oneK) +
           "\n    percent_unaligned_1KiB     = " + std::to_string(unaligned) + "\n";
}

// If the host page share is given, the unaligned share takes the rest: 100 - 16 - 5 = 79. If just
// the 1KiB share is given, the host page takes the rest instead: 100 - 30 = 70. Numbers may be
// hexadecimal or octal, so 010 is 8. A repeated key keeps its last value, and blanks around keys
// and numbers are skipped.
TEST(BusSlaveSettings, UnalignedSummary) {
    EXPECT_EQ(report(nullptr).out, "");
    struct Case {
        const char* value;
        int hostPage, oneK, unaligned;
    };
    const Case cases[] = {
        {"percent_aligned_1KiB=30", 70, 30, 0},
        {"", 100, 0, 0},
        {"percent_aligned_host_page = 0x10 , percent_aligned_1KiB=5", 16, 5, 79},
        {"\tpercent_aligned_host_page=010\n", 8, 0, 92},
        {"percent_aligned_1KiB=1,percent_aligned_1KiB=2", 98, 2, 0},
    };
    for (const Case& c : cases) {
        const Report r = report(c.value);
        EXPECT_EQ(r.out, summary(c.hostPage, c.oneK, c.unaligned)) << c.value;
        EXPECT_EQ(r.err, "") << c.value;
    }
}

// The unaligned share is still computed as 100 - 60 - 50 = -10 and printed, so the message on err
// is the sole sign of trouble and the process goes on.
TEST(BusSlaveSettings, TotalAboveAHundredIsReportedAndTolerated) {
    const Report r = report("percent_aligned_host_page=60,percent_aligned_1KiB=50");
    EXPECT_EQ(r.err, "Failed to parse environment variable VELORA_BUS_SLAVE_UNALIGNED:-\n"
                     "    percent_aligned_host_page=60,percent_aligned_1KiB=50\n"
                     "Total percentages add up to more than 100!    percent_aligned_host_page  = 60\n"
                     "    percent_aligned_1KiB       = 50\n");
    EXPECT_EQ(r.out, summary(60, 50, -10));
}

TEST(BusSlaveSettingsDeathTest, MalformedValuesAbort) {
    // In this style the child process starts the test binary anew instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* value :
         {"percent_aligned_host_page=abc", "size=4", "percent_aligned_1KiB", "percent_aligned_1KiB=-5", "=5",
          "percent_aligned_1KiB=5,", "percent_aligned_1KiB=1 0"}) {
        // The variable is set inside the statement, which runs in the child, so the parent's
        // environment stays as it was. The pattern is matched against the child's stderr, hence
        // std::cerr as the second stream.
        EXPECT_DEATH(
            {
                VLEnvironmentVariables::set_env_nonempty(pv::BusSlaveUnalignedSettings::kVariable, value);
                pv::reportBusSlaveUnalignedSetting(std::cout, std::cerr);
            },
            "Failed to parse environment variable VELORA_BUS_SLAVE_UNALIGNED:-\n    ")
            << value;
    }
}

} // namespace

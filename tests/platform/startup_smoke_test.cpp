/*
 * Runs the test platform with --help; a nonzero status fails and prints the output.
 */
#include "tests/support/temp_dir.h"
#include <gtest/gtest.h>
TEST(Startup, Smoke) {
    auto r = vltest::runCommand(std::string(STARTUP_TEST_PLATFORM) + " --help");
    EXPECT_EQ(0, r.status) << r.output;
}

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

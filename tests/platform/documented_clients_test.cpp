// Debugger clients written from the pages of docs/ alone, run on the real executable as a user runs
// them: what the pages say a client sends is what the server takes.

#include "tests/platform/simulator_runs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace documentedclients {

using vltest::runCommand;
using vltest::shellQuote;

// A REBO client from docs/rebo-server.md (tests/platform/rebo_documented_calls_check.py) writes memory,
// X5, SP and the PC and reads them back, then ends the session through the broker: selection (163)
// and REBO_SHUTDOWN with the word 1 (161); the simulator exits with 0.  (Before, the page named 161
// alone, which ends nothing, and had no write calls or register numbers.)
TEST(DocumentedClients, AReboClientFromThePageWritesMemoryAndRegistersAndEndsTheSession) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM)) GTEST_SKIP() << "no default program: no aarch64 cross compiler";
    vltest::TempDir dir;
    const auto result = runCommand(
        "cd " + shellQuote(dir.path()) + " && timeout -k 5 150 " + vltest::python() + " -B " +
        shellQuote(vltest::sourceDir() + "/tests/platform/rebo_documented_calls_check.py") + " " +
        shellQuote(VALIDATION_PEXACORE) + " " + shellQuote(VL_DEFAULT_PROGRAM));
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_EQ("OK\n", result.output);
}

} // namespace documentedclients

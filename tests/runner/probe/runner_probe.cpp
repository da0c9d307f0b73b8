// Cases that behave as faulty tests do, for the case runner's tests (never run by ctest itself).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace {

bool anotherCaseRan = false;

}  // namespace

// GoogleTest runs the cases in the order of this file, whatever the order the runner names them in:
// these two come first in any process they share.
TEST(Probe, Fails) {
    anotherCaseRan = true;
    ADD_FAILURE() << "the probe's failure";
}

TEST(Probe, Hangs) {
    for (;;) pause();
}

TEST(Probe, Passes) { anotherCaseRan = true; }

TEST(Probe, AlsoPasses) { anotherCaseRan = true; }

TEST(Probe, Skips) {
    anotherCaseRan = true;
    GTEST_SKIP() << "the probe's reason\nto skip";
}

// Passes only in a process of its own, as a case that elaborates a SystemC kernel does (its suite
// must be run ALONE).
TEST(Probe, NeedsItsOwnProcess) {
    EXPECT_FALSE(anotherCaseRan) << "another case ran in this process";
    anotherCaseRan = true;
}

TEST(Probe, Crashes) { std::abort(); }

// Passes, but its process then exits with status 3, as after a leak found at exit.
TEST(Probe, FailsAtExit) {
    anotherCaseRan = true;
    std::atexit([] { _exit(3); });
}

// Passes alone and in company too, but after another case its process exits with status 4: no case
// fails alone, so only the shared process's verdict tells.
TEST(Probe, FailsAtExitInCompany) {
    if (anotherCaseRan) std::atexit([] { _exit(4); });
}

// A suite declared ALONE (tests/runner/CMakeLists.txt): run by hand, each of its cases gets a process of
// its own, as under ctest.
TEST(ProbeAlone, First) { EXPECT_FALSE(anotherCaseRan) << "another case ran in this process"; anotherCaseRan = true; }

TEST(ProbeAlone, Second) { EXPECT_FALSE(anotherCaseRan) << "another case ran in this process"; anotherCaseRan = true; }

// Seven cases: ctest cuts them into a test of six and one of one, and so does a run by hand.
TEST(ProbeSeven, C1) {}
TEST(ProbeSeven, C2) {}
TEST(ProbeSeven, C3) {}
TEST(ProbeSeven, C4) {}
TEST(ProbeSeven, C5) {}
TEST(ProbeSeven, C6) {}
TEST(ProbeSeven, C7) {}

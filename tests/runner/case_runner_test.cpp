// The case runner against a probe program whose cases pass, fail, crash, hang, fail at exit or pass
// only alone: each case gets the verdict it would get alone, in as few processes as that allows, and a
// case that passes only alone fails.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace case_runner_test {

struct Expectation {
    const char* name;
    std::vector<std::string> cases;
    int status;                          // of the runner
    std::vector<std::string> lines;      // each appears in the output
    const char* summary;                 // the last line's counts
};

void PrintTo(const Expectation& e, std::ostream* os) { *os << e.name; }

std::string run(const std::vector<std::string>& cases, const std::string& options) {
    std::string command = vltest::shellQuote(VL_CASE_RUNNER) + " " + options + " " + vltest::shellQuote(VL_RUNNER_PROBE);
    for (const std::string& name : cases) command += " " + name;
    vltest::CommandResult result = vltest::runCommand(command + " 2>&1; echo \"status $?\"");
    return result.output;
}

class CaseRunner : public testing::TestWithParam<Expectation> {};

TEST_P(CaseRunner, GivesEachCaseItsVerdictAlone) {
    const Expectation& e = GetParam();
    const std::string output = run(e.cases, "--vl_case_timeout=3");
    EXPECT_NE(output.find("status " + std::to_string(e.status) + "\n"), std::string::npos) << output;
    for (const std::string& line : e.lines) EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_NE(output.find(e.summary), std::string::npos) << output;
}

const Expectation kCases[] = {
    {"SharedProcess", {"Probe.Passes", "Probe.AlsoPasses"}, 0,
     {"[       OK ] Probe.Passes (in a run of 2", "[       OK ] Probe.AlsoPasses (in a run of 2"},
     "2 cases in 1 processes: 2 passed, 0 skipped, 0 failed"},
    // The cases that passed before it are settled: their process ended well.  Passing alone hides
    // what it depends on: it fails, with the output of the process it failed in.
    {"PassesAlone", {"Probe.Passes", "Probe.NeedsItsOwnProcess", "Probe.AlsoPasses"}, 1,
     {"[       OK ] Probe.Passes (in a run of 2", "another case ran in this process",
      "[  FAILED  ] Probe.NeedsItsOwnProcess (", "it failed in a process shared with other cases and passes only alone"},
     "3 cases in 2 processes: 2 passed, 0 skipped, 1 failed"},
    // A failure as the first case of a process is final: no second run could hide it.
    {"FailsFirst", {"Probe.Fails", "Probe.Passes"}, 1,
     {"the probe's failure", "[  FAILED  ] Probe.Fails"}, "2 cases in 2 processes: 1 passed, 0 skipped, 1 failed"},
    // A crash skips the checks at exit: the cases before it run again.
    {"Crashes", {"Probe.Passes", "Probe.Crashes", "Probe.AlsoPasses"}, 1,
     {"[  FAILED  ] Probe.Crashes", "ended by signal 6"}, "3 cases in 3 processes: 2 passed, 0 skipped, 1 failed"},
    {"Hangs", {"Probe.Hangs", "Probe.Passes"}, 1,
     {"[  FAILED  ] Probe.Hangs", "exceeded its time limit of 3 s"}, "2 cases in 2 processes: 1 passed, 0 skipped, 1 failed"},
    // Which case made the process fail at exit is unknown: each is asked alone.
    {"FailsAtExit", {"Probe.Passes", "Probe.FailsAtExit"}, 1,
     {"[  FAILED  ] Probe.FailsAtExit", "exited with status 3"}, "2 cases in 3 processes: 1 passed, 0 skipped, 1 failed"},
    // When none of them fails alone, the process they shared fails the run.
    {"FailsAtExitOnlyTogether", {"Probe.Passes", "Probe.FailsAtExitInCompany"}, 1,
     {"[  FAILED  ] the process shared by Probe.Passes:Probe.FailsAtExitInCompany exited with status 4, "
      "and none of them fails alone"},
     "2 cases in 3 processes: 2 passed, 0 skipped, 0 failed"},
    // A skip is printed as one, with its reason on its line; the runner's status says so only when
    // asked (CaseRunnerOptions).
    {"Skips", {"Probe.Passes", "Probe.Skips"}, 0,
     {"[       OK ] Probe.Passes (in a run of 2", "[  SKIPPED ] Probe.Skips (in a run of 2; ",
      " ms): the probe's reason to skip\n"},
     "2 cases in 1 processes: 1 passed, 1 skipped, 0 failed"},
};

INSTANTIATE_TEST_SUITE_P(Probe, CaseRunner, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Expectation>& info) { return std::string(info.param.name); });

TEST(CaseRunnerOptions, AloneRunsEachCaseInAProcessOfItsOwn) {
    const std::string output = run({"Probe.Passes", "Probe.NeedsItsOwnProcess"}, "--vl_alone");
    EXPECT_NE(output.find("2 cases in 2 processes: 2 passed, 0 skipped, 0 failed"), std::string::npos) << output;
    EXPECT_NE(output.find("status 0\n"), std::string::npos) << output;
}

// ctest's SKIP_RETURN_CODE: the status asked for when no case failed and one was skipped, alone or not,
// and from the test program run for one case as from the runner.
TEST(CaseRunnerOptions, SkippedStatusWhenNoneFailedAndOneWasSkipped) {
    const std::string option = "--vl_skipped_status=77";
    EXPECT_NE(run({"Probe.Passes", "Probe.Skips"}, option).find("status 77\n"), std::string::npos);
    EXPECT_NE(run({"Probe.Passes", "Probe.Skips"}, option + " --vl_alone").find("status 77\n"), std::string::npos);
    EXPECT_NE(run({"Probe.Passes", "Probe.AlsoPasses"}, option).find("status 0\n"), std::string::npos);
    EXPECT_NE(run({"Probe.Skips", "Probe.Fails"}, option).find("status 1\n"), std::string::npos);
    const auto alone = [](const std::string& name) {
        return vltest::runCommand(vltest::shellQuote(VL_RUNNER_PROBE) + " --vl_skipped_status=77 --gtest_filter=" +
                                  name).status;
    };
    EXPECT_EQ(alone("Probe.Skips"), 77);
    EXPECT_EQ(alone("Probe.Passes"), 0);
    EXPECT_EQ(alone("Probe.Fails"), 1);
}

// A test program started by hand for several cases runs them as ctest does: the cases of its ALONE suites
// each in a process of its own, the others six of one suite at most to a process.
TEST(TestProgramByHand, RunsItsCasesAsCtestDoes) {
    const auto byHand = [](const std::string& filter, const std::string& options = "") {
        return vltest::runCommand(vltest::shellQuote(VL_RUNNER_PROBE) + " --gtest_filter='" + filter + "' " + options +
                                  " 2>&1; echo \"status $?\"")
            .output;
    };
    const struct {
        const char* filter;
        const char* summary;
    } runs[] = {
        {"Probe.Passes:Probe.AlsoPasses:ProbeAlone.*", "4 cases in 3 processes: 4 passed, 0 skipped, 0 failed"},
        {"ProbeSeven.*-ProbeSeven.C7", "6 cases in 1 processes: 6 passed"},
        {"ProbeSeven.*", "7 cases in 2 processes: 7 passed"},
        {"Probe.Passes:ProbeSeven.C1", "2 cases in 2 processes: 2 passed"},
    };
    for (const auto& run : runs) {
        const std::string output = byHand(run.filter);
        EXPECT_NE(output.find(run.summary), std::string::npos) << run.filter << "\n" << output;
        EXPECT_NE(output.find("status 0\n"), std::string::npos) << run.filter << "\n" << output;
    }
    // Asked to, it runs them in one process, ALONE or not, as plain GoogleTest does.
    EXPECT_NE(byHand("ProbeAlone.*", "--vl_one_process").find("another case ran in this process"), std::string::npos);
}

TEST(CaseRunnerOptions, BadUsageIsRefused) {
    EXPECT_NE(run({}, "").find("usage: vl_case_runner"), std::string::npos);
    EXPECT_NE(run({"Probe.Passes"}, "--vl_case_timeout=soon").find("bad time limit 'soon'"), std::string::npos);
    EXPECT_NE(run({"Probe.Passes"}, "--vl_skipped_status=0").find("bad skip status '0'"), std::string::npos);
    EXPECT_NE(run({"Probe.Passes"}, "--vl_skipped_status=256").find("bad skip status '256'"), std::string::npos);
    EXPECT_NE(run({"Probe.Passes"}, "--vl_fast").find("unknown option '--vl_fast'"), std::string::npos);
}

}  // namespace case_runner_test

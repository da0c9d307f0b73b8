// The main() of every test program.  Run by hand for several cases, it runs them in child processes
// of the program as tests/support/case_runner.h describes and as ctest groups them: the cases of the
// program's ALONE suites each alone, the others a suite (or a chunk of one) to a process, each under its
// folder's time limit (ctest starts the small case runner, tests/support/case_runner_main.cpp, for each
// group instead: the program then starts once per child, not once more for the parent, which with the
// sanitizers costs as much as a short case).
//
//   --vl_case_timeout=SECONDS   time limit of each case (default: its folder's, as ctest's; 0: none)
//   --vl_alone                  run every case alone
//   --vl_one_process            run the selected cases in this process, as plain GoogleTest does
//   --vl_report_fd=N            (a child) run the selected cases and report them on descriptor N
//   --vl_skipped_status=N       exit with N when no case failed and one was skipped (ctest's
//                               SKIP_RETURN_CODE), so that a skip shows as one
//
// A selection of a single case runs in this process, so that programs that start themselves for one
// case (death tests, exit-code checks) see its exit status unchanged.  Children are not mere forks of
// this process: a fork has another process id than the one its static initialisation recorded (the
// singleton registry names itself by it) and keeps only the calling thread.
#include "tests/support/case_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vltest {

// Each test program's own, which cmake/Vl.cmake writes beside it from its folder's TIMEOUT and ALONE
// suites (aloneSuites ':'-separated); a program built otherwise runs with these.  Functions, not
// constants: the compiler would take a weak constant's value here.
int caseTimeout();
int casesPerProcess();
const char* aloneSuites();
__attribute__((weak)) int caseTimeout() { return 60; }
__attribute__((weak)) int casesPerProcess() { return 0; }
__attribute__((weak)) const char* aloneSuites() { return ""; }

}  // namespace vltest

namespace {

std::vector<std::string> splitSuites(const std::string& text) {
    std::vector<std::string> suites;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find(':', begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) suites.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return suites;
}

// gtest's filter syntax: positive patterns, then optionally '-' and negative ones, ':'-separated.
bool globMatches(const char* pattern, const char* end, const char* name) {
    if (pattern == end) return *name == '\0';
    if (*pattern == '*') {
        for (const char* n = name;; ++n) {
            if (globMatches(pattern + 1, end, n)) return true;
            if (*n == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    return (*pattern == '?' || *pattern == *name) && globMatches(pattern + 1, end, name + 1);
}

bool anyPatternMatches(const std::string& patterns, const std::string& name) {
    size_t begin = 0;
    while (begin <= patterns.size()) {
        size_t end = patterns.find(':', begin);
        if (end == std::string::npos) end = patterns.size();
        if (globMatches(patterns.data() + begin, patterns.data() + end, name.c_str())) return true;
        begin = end + 1;
    }
    return false;
}

bool filterSelects(const std::string& filter, const std::string& name) {
    const size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    if (positive.empty()) positive = "*";
    if (!anyPatternMatches(positive, name)) return false;
    return dash == std::string::npos || !anyPatternMatches(filter.substr(dash + 1), name);
}

bool isDisabled(const char* name) { return std::strncmp(name, "DISABLED_", 9) == 0; }

std::vector<std::string> selectedCases() {
    const std::string filter = GTEST_FLAG_GET(filter);
    const bool alsoDisabled = GTEST_FLAG_GET(also_run_disabled_tests);
    std::vector<std::string> names;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& info = *suite.GetTestInfo(t);
            if (!alsoDisabled && (isDisabled(suite.name()) || isDisabled(info.name()))) continue;
            std::string name = std::string(suite.name()) + "." + info.name();
            if (filterSelects(filter, name)) names.push_back(std::move(name));
        }
    }
    return names;
}

bool takeFlag(int& argc, char** argv, const char* flag, std::string* value) {
    const size_t length = std::strlen(flag);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool bare = std::strcmp(arg, flag) == 0;
        if (!bare && !(std::strncmp(arg, flag, length) == 0 && arg[length] == '=')) continue;
        if (value) *value = bare ? "" : arg + length + 1;
        for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        return true;
    }
    return false;
}

// In a child: tells the parent on a pipe which case starts and how each ended.
class Reporter : public testing::EmptyTestEventListener {
public:
    explicit Reporter(int fd) : fd_(fd) {}
    void OnTestStart(const testing::TestInfo& info) override { say("S", info); }
    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult& result = *info.result();
        if (result.Failed()) return say("F", info);
        if (!result.Skipped()) return say("P", info);
        // A skip comes with its reason, on the one line: "K Suite.case<TAB>reason".
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult(i).skipped()) reason = result.GetTestPartResult(i).message();
        for (char& c : reason)
            if (c == '\n' || c == '\t') c = ' ';
        say("K", info, "\t" + reason);
    }

private:
    void say(const char* what, const testing::TestInfo& info, const std::string& more = "") {
        const std::string line = std::string(what) + " " + info.test_suite_name() + "." + info.name() + more + "\n";
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    int fd_;
};

int runReporting(int fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);  // not for the programs a case starts
    testing::UnitTest::GetInstance()->listeners().Append(new Reporter(fd));
    // The reports say which cases failed; the exit status says only whether the process ended
    // well (its checks at exit, such as the leak check, passed), so that the cases that passed
    // before a failure need not run again.
    [[maybe_unused]] const int casesFailed = RUN_ALL_TESTS();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The Python peers and checks the cases start import modules of the source tree: no bytecode
    // may be written there.
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    testing::InitGoogleTest(&argc, argv);
    std::string timeout = std::to_string(vltest::caseTimeout()), reportFd, skippedStatus = "0";
    takeFlag(argc, argv, "--vl_case_timeout", &timeout);
    takeFlag(argc, argv, "--vl_skipped_status", &skippedStatus);
    const bool oneProcess = takeFlag(argc, argv, "--vl_one_process", nullptr);
    const bool alone = takeFlag(argc, argv, "--vl_alone", nullptr);
    vltest::Launch launch;
    launch.timeoutSeconds = std::atoi(timeout.c_str());
    launch.executable = "/proc/self/exe";
    launch.program = argv[0];
    launch.alsoRunDisabled = GTEST_FLAG_GET(also_run_disabled_tests);
    launch.skippedStatus = std::atoi(skippedStatus.c_str());
    launch.aloneSuites = splitSuites(vltest::aloneSuites());
    launch.casesPerProcess = static_cast<size_t>(vltest::casesPerProcess());
    if (takeFlag(argc, argv, "--vl_report_fd", &reportFd)) return runReporting(std::atoi(reportFd.c_str()));
    if (oneProcess || GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    const std::vector<std::string> names = selectedCases();
    if (names.size() <= 1) {
        const int status = RUN_ALL_TESTS();
        const bool skipped = testing::UnitTest::GetInstance()->skipped_test_count() > 0;
        return status == 0 && skipped && launch.skippedStatus ? launch.skippedStatus : status;
    }
    return vltest::runCases(names, launch, alone);
}

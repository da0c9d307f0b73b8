// The main() of every test program.  Each selected test case runs in a process of its own, as it
// would if it were started alone: SystemC elaborates once per process, and many cases leave
// process-wide state behind.  The process is a fork of this one taken before any case ran, which
// costs a fraction of starting the program again (start-up, sanitizer set-up, static
// initialisation).  Each case has a time limit; its output is shown when it fails.
//
//   --vl_case_timeout=SECONDS   time limit of each case (default 60; 0: none)
//   --vl_one_process            run the selected cases in this one process (gtest's own way)
//   --vl_start_anew             start the program anew for each case instead of forking: for cases
//                               that need what static initialisation did in their own process
//
// A selection of a single case runs in this process, so that programs that start themselves for one
// case (death tests, exit-code checks) see its exit status unchanged.  When this process already has
// threads of its own, a fork would lose them: the cases start the program anew instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

int threadCount() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 1;
    char line[256];
    int threads = 1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
    std::fclose(status);
    return threads;
}

struct CaseResult {
    bool passed = false;
    std::string verdict;  // why it failed
};

// Waits for the case's process within the time limit; kills its whole process group past it.
CaseResult awaitCase(pid_t pid, int timeoutSeconds) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool timedOut = false;
    if (pidfd >= 0 && timeoutSeconds > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            pollfd ready{pidfd, POLLIN, 0};
            const int n = poll(&ready, 1, static_cast<int>(left));
            if (n > 0) break;
            if (n < 0 && errno != EINTR) break;
        }
    }
    if (pidfd >= 0) close(pidfd);
    if (timedOut) kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);  // whatever the case started and left behind
    CaseResult result;
    if (timedOut) {
        result.verdict = "exceeded its time limit of " + std::to_string(timeoutSeconds) + " s";
    } else if (WIFSIGNALED(status)) {
        result.verdict = std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                         strsignal(WTERMSIG(status)) + ")";
    } else if (WEXITSTATUS(status) != 0) {
        result.verdict = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        result.passed = true;
    }
    return result;
}

std::string readAll(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

int runEachInItsOwnProcess(const std::vector<std::string>& names, int timeoutSeconds, bool startAnew, char** argv) {
    std::vector<std::string> failed;
    std::printf("[==========] %zu test cases, each in a process of its own\n", names.size());
    std::fflush(stdout);
    for (const std::string& name : names) {
        const int output = static_cast<int>(syscall(SYS_memfd_create, "case-output", 0));
        const auto began = std::chrono::steady_clock::now();
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 1;
        }
        if (pid == 0) {
            setpgid(0, 0);
            if (output >= 0) {
                dup2(output, STDOUT_FILENO);
                dup2(output, STDERR_FILENO);
                close(output);
            }
            GTEST_FLAG_SET(filter, name);
            if (startAnew) {
                std::vector<char*> args{argv[0]};
                std::string filterArg = "--gtest_filter=" + name;
                args.push_back(filterArg.data());
                std::string disabledArg = "--gtest_also_run_disabled_tests";
                if (GTEST_FLAG_GET(also_run_disabled_tests)) args.push_back(disabledArg.data());
                args.push_back(nullptr);
                execv("/proc/self/exe", args.data());
                std::perror("execv");
                _exit(127);
            }
            std::exit(RUN_ALL_TESTS());
        }
        setpgid(pid, pid);
        const CaseResult result = awaitCase(pid, timeoutSeconds);
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began).count());
        if (result.passed) {
            std::printf("[       OK ] %s (%ld ms)\n", name.c_str(), ms);
        } else {
            const std::string text = output >= 0 ? readAll(output) : std::string();
            std::printf("%s", text.c_str());
            if (!text.empty() && text.back() != '\n') std::printf("\n");
            std::printf("[  FAILED  ] %s (%ld ms): %s\n", name.c_str(), ms, result.verdict.c_str());
            failed.push_back(name);
        }
        std::fflush(stdout);
        if (output >= 0) close(output);
    }
    std::printf("[==========] %zu passed, %zu failed\n", names.size() - failed.size(), failed.size());
    for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string timeout = "60";
    takeFlag(argc, argv, "--vl_case_timeout", &timeout);
    const bool oneProcess = takeFlag(argc, argv, "--vl_one_process", nullptr);
    const bool startAnewAsked = takeFlag(argc, argv, "--vl_start_anew", nullptr);
    if (oneProcess || GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    const std::vector<std::string> names = selectedCases();
    if (names.size() <= 1) return RUN_ALL_TESTS();
    const bool startAnew = startAnewAsked || threadCount() > 1;
    return runEachInItsOwnProcess(names, std::atoi(timeout.c_str()), startAnew, argv);
}

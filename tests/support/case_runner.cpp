#include "tests/support/case_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vltest {
namespace {

using Clock = std::chrono::steady_clock;

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ":") + name;
    return text;
}

// What became of the cases given to one child process.
struct Round {
    std::vector<std::string> passed;  // in order, before any failure (the skipped ones too)
    std::map<std::string, std::string> skipped;  // case -> the reason it gave
    std::string failed;               // the first case that failed, or the one running at a crash or time-out
    bool failedFirst = false;         // it was the first case of the process: it failed as it would alone
    bool timedOut = false;
    bool exitFailed = false;  // the process failed although no case did
    std::string verdict;      // how the process ended, when not with status 0
    std::string output;
};

std::string readAll(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

Round runChild(const std::vector<std::string>& cases, const Launch& launch) {
    Round round;
    const std::string filter = joined(cases);
    const int output = static_cast<int>(syscall(SYS_memfd_create, "case-output", 0));
    int reports[2];
    if (pipe(reports) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        setpgid(0, 0);
        close(reports[0]);
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
            close(output);
        }
        std::string filterArg = "--gtest_filter=" + filter;
        std::string reportArg = "--vl_report_fd=" + std::to_string(reports[1]);
        std::string failFast = "--gtest_fail_fast";
        std::string disabled = "--gtest_also_run_disabled_tests";
        std::string program = launch.program;
        std::vector<char*> args{program.data(), filterArg.data(), reportArg.data(), failFast.data()};
        if (launch.alsoRunDisabled) args.push_back(disabled.data());
        args.push_back(nullptr);
        execv(launch.executable.c_str(), args.data());
        std::perror("execv");
        _exit(127);
    }
    setpgid(pid, pid);
    close(reports[1]);
    fcntl(reports[0], F_SETFL, O_NONBLOCK);

    // The pipe may stay open after the child ends (a program a case started can hold it), so the
    // child's end is watched on its own.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::string pending, current;
    bool sawFailure = false;
    size_t started = 0;
    auto deadline = Clock::now() + std::chrono::seconds(launch.timeoutSeconds);
    auto takeReports = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(reports[0], buffer, sizeof buffer)) > 0) pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.size() < 3 || sawFailure) continue;
            const std::string name = line.substr(2);
            if (line[0] == 'S') {
                ++started;
                current = name;
                deadline = Clock::now() + std::chrono::seconds(launch.timeoutSeconds);
            } else if (line[0] == 'P') {
                round.passed.push_back(name);
                current.clear();
            } else if (line[0] == 'K') {
                const size_t tab = name.find('\t');
                round.passed.push_back(name.substr(0, tab));
                round.skipped[name.substr(0, tab)] = tab == std::string::npos ? "" : name.substr(tab + 1);
                current.clear();
            } else if (line[0] == 'F') {
                round.failed = name;
                round.failedFirst = started == 1;
                sawFailure = true;
                current.clear();
            }
        }
    };
    bool ended = false;
    while (!ended) {
        int wait = -1;
        if (launch.timeoutSeconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                round.timedOut = true;
                kill(-pid, SIGKILL);
                break;
            }
            wait = static_cast<int>(left);
        }
        pollfd ready[2] = {{reports[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int n = poll(ready, pidfd >= 0 ? 2 : 1, wait);
        if (n < 0 && errno != EINTR) break;
        takeReports();
        if (pidfd >= 0 ? (ready[1].revents & POLLIN) != 0 : (ready[0].revents & POLLHUP) != 0) ended = true;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);  // whatever the cases started and left behind
    takeReports();
    if (pidfd >= 0) close(pidfd);
    close(reports[0]);

    if (round.timedOut) {
        round.verdict = "exceeded its time limit of " + std::to_string(launch.timeoutSeconds) + " s";
    } else if (WIFSIGNALED(status)) {
        round.verdict = std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                        strsignal(WTERMSIG(status)) + ")";
    } else if (WEXITSTATUS(status) != 0) {
        round.verdict = "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (round.failed.empty() && !current.empty() && !round.verdict.empty()) {
        round.failed = current;
        round.failedFirst = started == 1;
    }
    round.exitFailed = round.failed.empty() && !round.verdict.empty();
    if (output >= 0) {
        round.output = readAll(output);
        close(output);
    }
    return round;
}

long millisecondsSince(Clock::time_point began) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
}

// The line of a case that passed, or was skipped: then with its reason.
void printPassed(const std::string& name, const Round& round, const std::string& how) {
    const auto skip = round.skipped.find(name);
    if (skip == round.skipped.end())
        std::printf("[       OK ] %s (%s)\n", name.c_str(), how.c_str());
    else
        std::printf("[  SKIPPED ] %s (%s): %s\n", name.c_str(), how.c_str(), skip->second.c_str());
}

enum class Verdict { passed, skipped, failed };

// The verdict of a case in a process of its own.  A case that failed in a process shared with other
// cases (company: that process's round) fails even when it passes alone: it depends on
// what another case left behind, or needs a process of its own and its suite must say so (ALONE).
Verdict runAlone(const std::string& name, const Launch& launch, const Round* company) {
    const auto began = Clock::now();
    const Round round = runChild({name}, launch);
    const bool passed = round.verdict.empty() && round.failed.empty() && round.passed.size() == 1;
    if (passed && !company) {
        printPassed(name, round, std::to_string(millisecondsSince(began)) + " ms");
    } else if (passed) {
        std::printf("%s", company->output.c_str());
        if (!company->output.empty() && company->output.back() != '\n') std::printf("\n");
        std::printf("[  FAILED  ] %s (%ld ms): it failed in a process shared with other cases%s%s and passes only "
                    "alone: it depends on what another case left behind, or its suite needs a process per case "
                    "(ALONE)\n",
                    name.c_str(), millisecondsSince(began), company->verdict.empty() ? "" : ", which ",
                    company->verdict.c_str());
    } else {
        std::printf("%s", round.output.c_str());
        if (!round.output.empty() && round.output.back() != '\n') std::printf("\n");
        std::printf("[  FAILED  ] %s (%ld ms)%s%s\n", name.c_str(), millisecondsSince(began),
                    round.verdict.empty() ? "" : ": ", round.verdict.c_str());
    }
    std::fflush(stdout);
    if (!passed || company) return Verdict::failed;
    return round.skipped.count(name) ? Verdict::skipped : Verdict::passed;
}

// The cases as they share processes: a case of an ALONE suite (or every case, if `alone`) by itself, the
// others together, at most launch.casesPerProcess of one suite when that is set.
std::vector<std::vector<std::string>> processGroups(const std::vector<std::string>& cases, const Launch& launch,
                                                    bool alone) {
    std::vector<std::vector<std::string>> groups;
    std::string lastSuite;
    size_t shared = SIZE_MAX;  // the group that takes the next shared case
    for (const std::string& name : cases) {
        const std::string suite = name.substr(0, name.find('.'));
        const auto& aloneSuites = launch.aloneSuites;
        if (alone || std::find(aloneSuites.begin(), aloneSuites.end(), suite) != aloneSuites.end()) {
            groups.push_back({name});
            continue;
        }
        if (shared == SIZE_MAX || (launch.casesPerProcess != 0 && (suite != lastSuite ||
                                                                   groups[shared].size() >= launch.casesPerProcess))) {
            shared = groups.size();
            groups.emplace_back();
        }
        groups[shared].push_back(name);
        lastSuite = suite;
    }
    return groups;
}

} // namespace

int runCases(std::vector<std::string> cases, const Launch& launch, bool alone) {
    const size_t total = cases.size();
    std::vector<std::string> failed;
    size_t skipped = 0;
    size_t processes = 0;
    size_t sharedExitFailures = 0;
    auto settleAlone = [&](const std::string& name, const Round* company) {
        ++processes;
        const Verdict verdict = runAlone(name, launch, company);
        if (verdict == Verdict::failed) failed.push_back(name);
        skipped += verdict == Verdict::skipped;
    };
    for (std::vector<std::string>& remaining : processGroups(cases, launch, alone)) {
        while (!remaining.empty()) {
            if (remaining.size() == 1) {
                settleAlone(remaining.front(), nullptr);
                remaining.erase(remaining.begin());
                continue;
            }
            const auto began = Clock::now();
            ++processes;
            const Round round = runChild(remaining, launch);
            // The passed cases count only when the process ended well: a later crash or failure skips
            // the checks at exit (leaks), so they are run once more with the cases still left.
            std::set<std::string> settled;
            if (round.exitFailed) {
                // Something failed at exit (a leak, a crash in a destructor): which case caused it is
                // unknown, so each is asked alone.  When none fails alone, the cases together did it.
                const size_t failedBefore = failed.size();
                for (const std::string& name : round.passed) {
                    settled.insert(name);
                    settleAlone(name, nullptr);
                }
                if (failed.size() == failedBefore) {
                    ++sharedExitFailures;
                    std::printf("%s", round.output.c_str());
                    if (!round.output.empty() && round.output.back() != '\n') std::printf("\n");
                    std::printf("[  FAILED  ] the process shared by %s %s, and none of them fails alone\n",
                                joined(round.passed).c_str(), round.verdict.c_str());
                }
            } else if (round.verdict.empty()) {
                const std::string how = "in a run of " + std::to_string(round.passed.size()) + "; " +
                                        std::to_string(millisecondsSince(began)) + " ms";
                for (const std::string& name : round.passed) {
                    settled.insert(name);
                    printPassed(name, round, how);
                    skipped += round.skipped.count(name);
                }
            }
            if (!round.failed.empty()) {
                settled.insert(round.failed);
                if (round.failedFirst) {
                    // No other case ran before it: that is its verdict, as it would be alone.
                    std::printf("%s", round.output.c_str());
                    if (!round.output.empty() && round.output.back() != '\n') std::printf("\n");
                    std::printf("[  FAILED  ] %s (%ld ms)%s%s\n", round.failed.c_str(), millisecondsSince(began),
                                round.verdict.empty() ? "" : ": ", round.verdict.c_str());
                    failed.push_back(round.failed);
                } else {
                    settleAlone(round.failed, &round);
                }
            }
            std::vector<std::string> left;
            for (const std::string& name : remaining)
                if (!settled.count(name)) left.push_back(name);
            if (left.size() == remaining.size()) {
                // The process ran none of them (it could not start): asking each alone shows why.
                for (const std::string& name : left) settleAlone(name, nullptr);
                left.clear();
            }
            remaining.swap(left);
            std::fflush(stdout);
        }
    }
    std::printf("[==========] %zu cases in %zu processes: %zu passed, %zu skipped, %zu failed\n", total, processes,
                total - failed.size() - skipped, skipped, failed.size());
    for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
    if (!failed.empty() || sharedExitFailures != 0) return 1;
    return skipped && launch.skippedStatus ? launch.skippedStatus : 0;
}


}  // namespace vltest

#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vltest {

ChildOutcome runInChildProcess(const std::function<int()>& body, bool withStandardError,
                               std::chrono::seconds deadline) {
    char path[] = "/tmp/vltest_child_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDOUT_FILENO);
        if (withStandardError) dup2(fd, STDERR_FILENO);
        const int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    close(fd);
    ChildOutcome outcome;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    pid_t done = 0;
    // Polled: a child that ends the process by itself gives nothing else to wait on.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the child process did not end";
    } else if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.status = WEXITSTATUS(status);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    outcome.output = text.str();
    unlink(path);
    return outcome;
}

} // namespace vltest

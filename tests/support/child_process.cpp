#include "tests/support/child_process.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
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

pid_t spawnWithOutput(const std::vector<std::string>& words, const std::vector<std::string>& settings,
                      const std::string& output) {
    std::vector<std::string> copies(words);
    std::vector<char*> argv;
    for (std::string& word : copies)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::vector<std::string> environment(settings);
    for (char** entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Every signal at its default and none blocked, whatever this process inherited (a signal ignored
    // by whoever started the tests would not reach the program).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(0, failed) << words[0];
    return failed ? -1 : pid;
}

bool holdsOpen(pid_t pid, const std::string& path) {
    const auto listed = runCommand("ls -l /proc/" + std::to_string(pid) + "/fd 2>/dev/null");
    return listed.output.find("-> " + path + "\n") != std::string::npos;
}

} // namespace vltest

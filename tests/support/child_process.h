#pragma once
// Runs a function in a forked child (a SystemC elaboration, a run that ends the process) with its
// output in a file, and waits for it with a wall-clock deadline; a child that does not end is killed
// and reported as a test failure.

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vltest {

struct ChildOutcome {
    bool exited = false; // ended by exit (not by a signal or the deadline)
    int status = -1;     // its exit status when it exited
    std::string output;  // standard output, and standard error when asked
};

// `body`'s result is the child's exit status.
ChildOutcome runInChildProcess(const std::function<int()>& body, bool withStandardError = false,
                               std::chrono::seconds deadline = std::chrono::seconds(45));

// Starts `words` (the program's path first) with `settings` added before this process's environment,
// standard input from /dev/null, standard output and error to the file `output`, every signal at its
// default action and none blocked; -1 (and a test failure) when it cannot start.  The caller waits
// for it.
pid_t spawnWithOutput(const std::vector<std::string>& words, const std::vector<std::string>& settings,
                      const std::string& output);

// Whether process `pid` holds `path` open.
bool holdsOpen(pid_t pid, const std::string& path);

} // namespace vltest

#pragma once
// Runs a function in a forked child (a SystemC elaboration, a run that ends the process) with its
// output in a file, and waits for it with a wall-clock deadline; a child that does not end is killed
// and reported as a test failure.

#include <chrono>
#include <functional>
#include <string>

namespace vltest {

struct ChildOutcome {
    bool exited = false; // ended by exit (not by a signal or the deadline)
    int status = -1;     // its exit status when it exited
    std::string output;  // standard output, and standard error when asked
};

// `body`'s result is the child's exit status.
ChildOutcome runInChildProcess(const std::function<int()>& body, bool withStandardError = false,
                               std::chrono::seconds deadline = std::chrono::seconds(45));

} // namespace vltest

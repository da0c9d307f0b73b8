#pragma once
// A child program talked to by lines (a Python peer, a second test program): its standard input
// ends it, its lines are read against a wall-clock deadline.  A line it can no longer take (it has
// ended) fails the case; it does not end the test program with SIGPIPE.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vltest {

class LineChild {
public:
    // argv[0] is looked up on PATH unless it is a path.
    explicit LineChild(std::vector<std::string> argv);
    ~LineChild() { finish(); }
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // The next line the child prints; empty after the deadline or at its end.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    // False, and a failure of the case, when the child did not take it.
    bool writeLine(const std::string& line);
    // Sends a command and returns the one line it answers.
    std::string ask(const std::string& line) {
        writeLine(line);
        return readLine();
    }
    // Closes its input (which ends it) and reaps it; its wait status (-1 when there was none).
    int finish();

private:
    std::string program_;
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};

} // namespace vltest

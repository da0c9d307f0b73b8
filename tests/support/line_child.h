#pragma once
// A child program talked to by lines (a Python peer, a second test program): its standard input
// ends it, its lines are read against a wall-clock deadline.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vltest {

class LineChild {
public:
    // argv[0] is looked up on PATH.
    explicit LineChild(std::vector<std::string> argv);
    ~LineChild() { finish(); }
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // The next line the child prints; empty after the deadline or at its end.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    void writeLine(const std::string& line);
    // Sends a command and returns the one line it answers.
    std::string ask(const std::string& line) {
        writeLine(line);
        return readLine();
    }
    // Closes its input (which ends it) and reaps it; its wait status (-1 when there was none).
    int finish();

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};

} // namespace vltest

#pragma once
// Shared by the fuzz targets: a failed property ends the run with a message, which libFuzzer
// records as a finding together with the input.  Every target reports a finding the same way: the
// message, libFuzzer's statistics and the sanitizers' reports go to descriptor 2, which no target
// redirects.

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            dprintf(STDERR_FILENO, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);             \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// While it lives, what the code under test prints through stdio's stdout and stderr goes to
// /dev/null; the descriptors stay as they are, so a finding is still reported.
class QuietStdio {
public:
    QuietStdio() : out_(stdout), err_(stderr) {
        static std::FILE* const sink = std::fopen("/dev/null", "w");
        if (sink) stdout = stderr = sink;
    }
    ~QuietStdio() {
        stdout = out_;
        stderr = err_;
    }
    QuietStdio(const QuietStdio&) = delete;
    QuietStdio& operator=(const QuietStdio&) = delete;

private:
    std::FILE* out_;
    std::FILE* err_;
};

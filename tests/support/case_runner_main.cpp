// The command ctest starts for a test of several cases:
//   vl_case_runner [--vl_case_timeout=SECONDS] [--vl_alone] [--vl_skipped_status=N] PROGRAM CASE...
// runs the cases ("Suite.case") of the test program PROGRAM as tests/support/case_runner.h describes,
// and exits with N (1..255) when none failed and some were skipped.
// Being small, it starts in a fraction of the time the test program takes.
#include "tests/support/case_runner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The number of an option "--name=N" in [least, most] into *out; false after a message when it is
// malformed; *matched tells whether the argument was that option at all.
bool numberOption(const char* arg, const char* prefix, long least, long most, const char* what, int* out,
                  bool* matched) {
    const size_t length = std::strlen(prefix);
    *matched = std::strncmp(arg, prefix, length) == 0;
    if (!*matched) return true;
    char* end = nullptr;
    const long value = std::strtol(arg + length, &end, 10);
    if (end == arg + length || *end != '\0' || value < least || value > most) {
        std::fprintf(stderr, "vl_case_runner: bad %s '%s'\n", what, arg + length);
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    vltest::Launch launch;
    bool alone = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const char* arg = argv[i];
        bool timeout = false, skipped = false;
        if (!numberOption(arg, "--vl_case_timeout=", 0, 86400, "time limit", &launch.timeoutSeconds, &timeout) ||
            !numberOption(arg, "--vl_skipped_status=", 1, 255, "skip status", &launch.skippedStatus, &skipped))
            return 2;
        if (timeout || skipped) continue;
        if (std::strcmp(arg, "--vl_alone") != 0) {
            std::fprintf(stderr, "vl_case_runner: unknown option '%s'\n", arg);
            return 2;
        }
        alone = true;
    }
    if (argc - i < 2) {
        std::fprintf(stderr, "usage: vl_case_runner [--vl_case_timeout=SECONDS] [--vl_alone] [--vl_skipped_status=N] "
                             "PROGRAM CASE...\n");
        return 2;
    }
    launch.executable = launch.program = argv[i++];
    std::vector<std::string> cases(argv + i, argv + argc);
    return vltest::runCases(std::move(cases), launch, alone);
}

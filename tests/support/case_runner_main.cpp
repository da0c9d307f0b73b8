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

int main(int argc, char** argv) {
    vltest::Launch launch;
    bool alone = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--vl_case_timeout=", 18) == 0) {
            char* end = nullptr;
            const long seconds = std::strtol(arg + 18, &end, 10);
            if (end == arg + 18 || *end != '\0' || seconds < 0 || seconds > 86400) {
                std::fprintf(stderr, "vl_case_runner: bad time limit '%s'\n", arg + 18);
                return 2;
            }
            launch.timeoutSeconds = static_cast<int>(seconds);
        } else if (std::strncmp(arg, "--vl_skipped_status=", 20) == 0) {
            char* end = nullptr;
            const long status = std::strtol(arg + 20, &end, 10);
            if (end == arg + 20 || *end != '\0' || status < 1 || status > 255) {
                std::fprintf(stderr, "vl_case_runner: bad skip status '%s'\n", arg + 20);
                return 2;
            }
            launch.skippedStatus = static_cast<int>(status);
        } else if (std::strcmp(arg, "--vl_alone") == 0) {
            alone = true;
        } else {
            std::fprintf(stderr, "vl_case_runner: unknown option '%s'\n", arg);
            return 2;
        }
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

// The simulator's start-up as whole processes: to the end of elaboration of the full platform
// (--list-instances prints at init and ends the run there) and --list-params, each with the peak
// resident memory of the process.  Baselines in the same run: an empty process, and the same
// start-up over the engine's small test platform.  Goal: elaboration under 0.15 s.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the program with its output thrown away; answers the exit status and the peak resident
// memory of the process in kB (-1 and 0 when it could not be started).
int runProcess(const std::vector<std::string>& arguments, long& peakKb) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // A directory of its own: --dump-params and the listings must not write into the caller's.
        if (chdir("/tmp") != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    peakKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void runAsProcess(benchmark::State& state, std::vector<std::string> arguments) {
    long peakKb = 0;
    for (auto _ : state) {
        long kb = 0;
        const int status = runProcess(arguments, kb);
        if (status != 0) {
            state.SkipWithError(("exit status " + std::to_string(status)).c_str());
            return;
        }
        peakKb = std::max(peakKb, kb);
    }
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
}

const char* const kElaboration[] = {"--list-instances", "-o", "/dev/null"};

void BM_EmptyProcess(benchmark::State& state) {
    runAsProcess(state, {"/bin/true"});
}

void BM_TestPlatformElaboration(benchmark::State& state) {
    runAsProcess(state, {STARTUP_TEST_PLATFORM, kElaboration[0], kElaboration[1], kElaboration[2]});
}

void BM_PlatformElaboration(benchmark::State& state) {
    runAsProcess(state, {VALIDATION_PEXACORE, kElaboration[0], kElaboration[1], kElaboration[2]});
}

void BM_PlatformListParams(benchmark::State& state) {
    runAsProcess(state, {VALIDATION_PEXACORE, "--list-params", "-o", "/dev/null"});
}

BENCHMARK(BM_EmptyProcess)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestPlatformElaboration)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformElaboration)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformListParams)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// The simulator's start-up as whole processes: to the end of elaboration of the full platform
// (--list-instances prints at init and ends the run there) and --list-params, each with the peak
// resident memory of the process.  Baselines in the same run: an empty process, and the same
// start-up over the engine's small test platform.  Goal: elaboration under 0.15 s.

#include "bench/quiet_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

void runAsProcess(benchmark::State& state, std::vector<std::string> arguments) {
    long peakKb = 0;
    for (auto _ : state) {
        long kb = 0;
        // In a directory of its own: --dump-params and the listings write into the working directory.
        const int status = runQuietProcess(arguments, kb, "/tmp");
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

#pragma once
// What the statistics of one run of the Validation_Pexacore executable (--stat) say, for the
// benchmarks that run the simulator as a child process.

#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace benchsupport {

// The instructions of all cores and the simulation's wall time.
struct RunStatistics {
    uint64_t instructions = 0;
    unsigned cores = 0;
    double wallSeconds = 0;
};

inline bool parseStatistics(const std::string& output, RunStatistics& statistics) {
    bool wall = false;
    for (const std::string& line : vltest::splitLines(output)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, line.find_last_not_of(' ', colon - 1) + 1);
        if (name == "Wall time") {
            statistics.wallSeconds = std::strtod(line.c_str() + colon + 1, nullptr);
            wall = true;
        } else if (name.rfind("Validation_Pexacore.cpu.cpu", 0) == 0) {
            const size_t open = line.find('(', colon);
            if (open == std::string::npos || line.find(" Inst)", open) == std::string::npos) return false;
            statistics.instructions += std::strtoull(line.c_str() + open + 1, nullptr, 10);
            ++statistics.cores;
        }
    }
    return wall && statistics.wallSeconds > 0;
}

// Runs `command` once per iteration of `state` and adds up what the runs' statistics say, and the
// wall time of the whole processes.  False, with the benchmark skipped, at the first run that fails,
// reports another number of cores or does not print `expected`.
struct MeasuredRuns {
    uint64_t instructions = 0;
    double simulationSeconds = 0;
    double processSeconds = 0;
    void add(const RunStatistics& statistics, double seconds) {
        instructions += statistics.instructions;
        simulationSeconds += statistics.wallSeconds;
        processSeconds += seconds;
    }
};

// One run of `command`: its statistics, or false, with the benchmark skipped, when it fails, reports
// another number of cores or does not print `expected`.  `processSeconds` gets the whole process's
// wall time.
inline bool measureRun(benchmark::State& state, const std::string& command, unsigned cores,
                       const std::string& expected, RunStatistics& statistics, double& processSeconds) {
    const auto start = std::chrono::steady_clock::now();
    const vltest::CommandResult result = vltest::runCommand(command);
    processSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.status != 0 || !parseStatistics(result.output, statistics) || statistics.cores != cores ||
        result.output.find(expected) == std::string::npos) {
        state.SkipWithError(("the run failed: " + result.output.substr(0, 2000)).c_str());
        return false;
    }
    return true;
}

inline bool measureRuns(benchmark::State& state, const std::string& command, unsigned cores,
                        const std::string& expected, MeasuredRuns& runs) {
    for (auto _ : state) {
        RunStatistics statistics;
        double processSeconds = 0;
        if (!measureRun(state, command, cores, expected, statistics, processSeconds)) return false;
        runs.add(statistics, processSeconds);
    }
    return true;
}

} // namespace benchsupport

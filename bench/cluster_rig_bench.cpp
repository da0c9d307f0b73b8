// Speed of the cluster's executing cores on a small rig (RAM with direct windows, a console
// device), in simulated instructions per host second, with one and with four cores, beside the
// interpreter alone on the same compiled CPU-bound program.  "ratio_to_interpreter" is the rig's
// rate divided by the interpreter's (1.0: no cost for the platform around the core).  The rig lacks
// the platform's bus filters, cache controller, exclusive monitor and protection stages between the
// cores and RAM: validation_pexacore_cpu_bench measures the whole platform.
#include "bench/coremark_workload.h"
#include "standins/coremodel/executing_core.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/cluster_rig.h"
#include "tests/support/elf_segments.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kIterations = 300;
constexpr unsigned kMaxCores = 4;

const benchsupport::CoremarkWorkload& workload() {
    static const benchsupport::CoremarkWorkload w = benchsupport::buildCoremarkWorkload(
        kIterations, kMaxCores,
        std::string("-DTUBE_ADDRESS=") + std::to_string(vltest::ClusterRig::kDeviceBase) +
            " -DEXIT_ADDRESS=" +
            std::to_string(vltest::ClusterRig::kDeviceBase + vltest::ClusterRig::kExitCode));
    return w;
}

// The interpreter alone, as the baseline of this run.
void BM_InterpreterAlone(benchmark::State& state) {
    benchsupport::runInterpreterAlone(state, workload());
}
BENCHMARK(BM_InterpreterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same program on the rig's cores, each core its own copy, a quantum of 10000 instructions.
void BM_ClusterRig(benchmark::State& state) {
    const benchsupport::CoremarkWorkload& w = workload();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    const unsigned cores = unsigned(state.range(0));
    uint64_t instructions = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vltest::ClusterRig rig(cores);
        rig.endAtEndOfTransmission = false;
        std::string error;
        for (unsigned core = 0; core < cores; ++core) {
            if (!rig.loadElf(w.bareElves[core], &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        for (unsigned core = 0; core < cores; ++core) {
            // Each core starts at the entry of its own copy.
            rig.core(core).a64().setPc(vltest::readElf64(w.bareElves[core]).entry);
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = rig.run(~uint64_t(0), 10000);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome != vltest::ClusterRig::Outcome::AllHalted || rig.endsOfTransmission() != cores) {
            state.SkipWithError("the program did not complete on every core");
            return;
        }
        instructions += rig.totalInstructions();
    }
    const double rate = double(instructions) / seconds;
    state.counters["instructions_per_second"] = rate;
    state.counters["ratio_to_interpreter"] = rate / w.interpreterRate;
}
BENCHMARK(BM_ClusterRig)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

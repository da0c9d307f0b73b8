// Speed of the instruction trace on the whole simulator: the bundled default program on one core
// of the Validation_Pexacore executable, untraced (the baseline of the same run) and with -t, in
// simulated instructions per host second of the simulation (its own --stat figures, start-up left
// out).  The traced run writes its lines to a file, as a user's redirected run does;
// "ratio_to_untraced" is the traced rate divided by the untraced one.
#include "bench/run_statistics.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

void BM_DefaultProgram(benchmark::State& state) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM)) {
        state.SkipWithError("no default program: the aarch64 cross compiler is missing");
        return;
    }
    const bool traced = state.range(0) != 0;
    vltest::TempDir dir;
    const std::string command = "cd " + vltest::shellQuote(dir.path()) + " && " +
                                vltest::shellQuote(VALIDATION_PEXACORE) + " --stat -N 1 -a " +
                                vltest::shellQuote(VL_DEFAULT_PROGRAM) +
                                " -C globalcounter.non_arch_start_at_default=true" +
                                (traced ? " -t -C TRACE.bervix.trace-file=trace.txt" : "");
    benchsupport::MeasuredRuns runs;
    if (!benchsupport::measureRuns(state, command, 1, "all 1 cores passed", runs)) return;
    const double rate = double(runs.instructions) / runs.simulationSeconds;
    state.counters["instructions_per_second"] = rate;
    static double untracedRate = 0;
    if (!traced) untracedRate = rate;
    else if (untracedRate > 0) state.counters["ratio_to_untraced"] = rate / untracedRate;
}
BENCHMARK(BM_DefaultProgram)->ArgName("traced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Speed of the instruction trace on the whole simulator: the bundled default program on one core of
// the Validation_Pexacore executable, run round by round in turn untraced (the baseline), with the
// full trace written to a file, with the trace window open but every kind of line switched off, with
// every kind but the atomic updates (left at their default) switched off, and with a window that
// never opens (also on four cores, where no core runs ahead of the others traced or not, against the
// untraced four); and the full trace's bytes written again with fwrite into the
// same directory.  Rates are simulated instructions per host second of the simulation (its own --stat
// figures, start-up left out); every ratio is taken within a round (the machine's speed changes from
// one minute to the next), the counters are the medians of the rounds.
// "slowdown_*" is the untraced rate over the traced one (1.0: the trace costs nothing);
// "full_to_fwrite" is the full trace's simulation time over the time fwrite takes for its bytes.
#include "bench/in_turn_medians.h"
#include "bench/run_statistics.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Every kind of line of every layer, off.
const char* const kLineSwitches[] = {
    "trace_instructions", "trace_core_registers", "trace_vfp",         "trace_cp15",
    "trace_loads_stores", "trace_tag_loads_stores", "trace_bus_accesses", "trace_events",
    "trace_branches",     "trace_generic_events", "trace_mmu",         "trace_cache",
    "trace_dap",          "trace_memory",          "trace_spe",         "trace_atomic",
    "trace_bte",          "trace_ete",             "trace_gpt",         "trace_gicv3",
    "trace_gicv3_reads",  "trace_gicv3_its",       "trace_exception_reasons"};

// Seconds that fwrite takes to write `bytes` into a new file, closing included; 0 on a failure.
double fwriteSeconds(const std::string& bytes, const std::string& file) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* stream = std::fopen(file.c_str(), "w");
    if (!stream) return 0;
    constexpr size_t kPiece = 4096;
    bool ok = true;
    for (size_t at = 0; at < bytes.size() && ok; at += kPiece) {
        const size_t n = std::min(kPiece, bytes.size() - at);
        ok = std::fwrite(bytes.data() + at, 1, n, stream) == n;
    }
    ok = std::fclose(stream) == 0 && ok;
    return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : 0;
}

void BM_TraceAgainstUntraced(benchmark::State& state) {
    if (!std::ifstream(VL_DEFAULT_PROGRAM)) {
        state.SkipWithError("no default program: the aarch64 cross compiler is missing");
        return;
    }
    vltest::TempDir dir;
    const std::string base = "cd " + vltest::shellQuote(dir.path()) + " && " +
                             vltest::shellQuote(VALIDATION_PEXACORE) + " --stat -N 1 -a " +
                             vltest::shellQuote(VL_DEFAULT_PROGRAM) +
                             " -C globalcounter.non_arch_start_at_default=true";
    std::string off = base + " -t -C TRACE.bervix.trace-file=off.txt";
    // Every kind of line but the atomic updates (no core here makes one) off.
    std::string coreOff = base + " -t -C TRACE.bervix.trace-file=core_off.txt";
    for (const char* line : kLineSwitches) {
        off += std::string(" -C TRACE.bervix.") + line + "=0";
        if (std::string(line) != "trace_atomic") coreOff += std::string(" -C TRACE.bervix.") + line + "=0";
    }
    // Four cores, where no core runs ahead of the others whether traced or not.
    std::string four = base;
    four.replace(four.find(" -N 1 "), 6, " -N 4 ");
    const std::string closedWindow = " -t -C TRACE.bervix.trace-file=closed.txt -C TRACE.bervix.start-instruction-count=4000000000";
    enum { kUntraced, kFull, kOff, kCoreOff, kClosed, kUntraced4, kClosed4, kRuns };
    const std::string commands[kRuns] = {base,    base + " -t -C TRACE.bervix.trace-file=full.txt",
                                         off,     coreOff,
                                         base + closedWindow, four,
                                         four + closedWindow};
    static const char* const kNames[kRuns] = {"untraced", "full",           "off",          "core_lines_off",
                                              "closed",   "untraced_4cores", "closed_4cores"};
    static const unsigned kCores[kRuns] = {1, 1, 1, 1, 1, 4, 4};

    std::vector<double> rates[kRuns], slowdowns[kRuns], toFwrite, fwriteRates;
    for (auto _ : state) {
        double rate[kRuns];
        for (int n = 0; n < kRuns; ++n) {
            benchsupport::RunStatistics statistics;
            double seconds = 0;
            const std::string passed = "all " + std::to_string(kCores[n]) + " cores passed";
            if (!benchsupport::measureRun(state, commands[n], kCores[n], passed, statistics, seconds)) return;
            rate[n] = double(statistics.instructions) / statistics.wallSeconds;
            if (n == kFull) {
                // The same bytes through fwrite, in the same round.
                const std::string text = vltest::readFile(dir.file("full.txt"));
                const double written = fwriteSeconds(text, dir.file("copy.txt"));
                if (text.empty() || written <= 0) {
                    state.SkipWithError("the full trace could not be read or written again");
                    return;
                }
                toFwrite.push_back(statistics.wallSeconds / written);
                fwriteRates.push_back(double(text.size()) / written);
            }
        }
        for (int n = 0; n < kRuns; ++n) {
            rates[n].push_back(rate[n]);
            slowdowns[n].push_back(rate[n < kUntraced4 ? kUntraced : kUntraced4] / rate[n]);
        }
    }
    for (int n = 0; n < kRuns; ++n) {
        state.counters[std::string(kNames[n]) + "_ips"] = benchsupport::medianOf(rates[n]);
        if (n != kUntraced && n != kUntraced4)
            state.counters[std::string("slowdown_") + kNames[n]] = benchsupport::medianOf(slowdowns[n]);
    }
    state.counters["full_to_fwrite"] = benchsupport::medianOf(toFwrite);
    state.counters["fwrite_bytes_per_second"] = benchsupport::medianOf(fwriteRates);
}
BENCHMARK(BM_TraceAgainstUntraced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

} // namespace

// Speed of the cluster's executing cores on a small rig (RAM with direct windows, a console
// device), in simulated instructions per host second, with one and with four cores, beside the
// interpreter alone on the same compiled CPU-bound program.  "ratio_to_interpreter" is the rig's
// rate divided by the interpreter's (1.0: no cost for the platform around the core).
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

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

struct Workload {
    std::unique_ptr<vltest::TempDir> dir;
    std::string linuxElf;
    std::vector<std::string> bareElves; // one copy per core, each at its own address
    std::string error;
    double interpreterRate = 0; // instructions per second, best of three
};

const Workload& workload() {
    static const Workload w = [] {
        Workload w;
        if (!vltest::a64Tools().available()) {
            w.error = "missing cross tools: " + vltest::a64Tools().missing;
            return w;
        }
        w.dir = std::make_unique<vltest::TempDir>();
        const std::string source = std::string(VL_SOURCE_DIR) + "/tests/standins/coremodel/a64/programs/";
        const std::string iterations = "-DITERATIONS=" + std::to_string(kIterations);
        w.linuxElf = w.dir->file("coremark_like");
        auto build = vltest::compileA64(
            {source + "start.S", source + "runtime.c", source + "coremark_like.c"}, w.linuxElf, iterations);
        if (build.status != 0) {
            w.error = "build failed: " + build.output;
            return w;
        }
        const uint64_t device = vltest::ClusterRig::kDeviceBase;
        for (unsigned core = 0; core < kMaxCores; ++core) {
            const std::string elf = w.dir->file("coremark_like.bare" + std::to_string(core));
            const std::string flags =
                iterations + " -DTUBE_ADDRESS=" + std::to_string(device) +
                " -DEXIT_ADDRESS=" + std::to_string(device + vltest::ClusterRig::kExitCode) +
                " -Wl,-Ttext-segment=" + hex(0x400000 + core * 0x1000000);
            build = vltest::compileA64(
                {source + "bare_start.S", source + "runtime.c", source + "coremark_like.c"}, elf, flags);
            if (build.status != 0) {
                w.error = "build failed: " + build.output;
                return w;
            }
            w.bareElves.push_back(elf);
        }
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            vltest::A64LinuxProcess process(w.linuxElf);
            const vltest::A64RunResult result = process.run(~uint64_t(0));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!result.exited) {
                w.error = "the interpreter stopped: " + result.stopMessage;
                return w;
            }
            w.interpreterRate = std::max(w.interpreterRate, double(result.instructions) / seconds);
        }
        return w;
    }();
    return w;
}

// The interpreter alone, as the baseline of this run.
void BM_InterpreterAlone(benchmark::State& state) {
    const Workload& w = workload();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    uint64_t instructions = 0;
    for (auto _ : state) {
        vltest::A64LinuxProcess process(w.linuxElf);
        instructions += process.run(~uint64_t(0)).instructions;
    }
    state.counters["instructions_per_second"] =
        benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same program on the rig's cores, each core its own copy, a quantum of 10000 instructions.
void BM_ClusterRig(benchmark::State& state) {
    const Workload& w = workload();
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

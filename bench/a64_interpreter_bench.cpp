// Speed of the A64 interpreter on a compiled CPU-bound program (list, matrix, state machine and
// CRC loops), in millions of instructions per second, beside qemu-aarch64 running the same
// program as a Linux user program.  "ratio_to_qemu" is our MIPS divided by qemu's.
#include "tests/support/a64_user_program.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int kIterations = 1500;

struct Workload {
    std::unique_ptr<vltest::TempDir> dir;
    std::string elf;
    std::string error;
    std::string expectedOutput;
    uint64_t instructions = 0; // retired by one run
    double qemuSeconds = 0;    // best of three runs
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
        w.elf = w.dir->file("coremark_like");
        const auto build =
            vltest::compileA64({source + "start.S", source + "runtime.c", source + "coremark_like.c"}, w.elf,
                               "-DITERATIONS=" + std::to_string(kIterations));
        if (build.status != 0) {
            w.error = "build failed: " + build.output;
            return w;
        }
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const vltest::QemuResult result = vltest::runQemu(w.elf, *w.dir);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (result.status != 0) {
                w.error = "qemu-aarch64 failed: " + result.diagnostics;
                return w;
            }
            w.expectedOutput = result.output;
            if (run == 0 || seconds < w.qemuSeconds) w.qemuSeconds = seconds;
        }
        vltest::A64LinuxProcess process(w.elf);
        const vltest::A64RunResult result = process.run(~uint64_t(0));
        if (!result.exited || result.output != w.expectedOutput) {
            w.error = "the interpreter disagrees with qemu: " + result.stopMessage;
            return w;
        }
        w.instructions = result.instructions;
        return w;
    }();
    return w;
}

void BM_A64InterpreterCoreMarkLike(benchmark::State& state) {
    const Workload& w = workload();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    uint64_t instructions = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vltest::A64LinuxProcess process(w.elf);
        const vltest::A64RunResult result = process.run(~uint64_t(0));
        if (!result.exited || result.output != w.expectedOutput) {
            state.SkipWithError("wrong result");
            return;
        }
        instructions += result.instructions;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double mips = double(instructions) / 1e6 / seconds;
    const double qemuMips = double(w.instructions) / 1e6 / w.qemuSeconds;
    state.counters["instructions"] = double(w.instructions);
    state.counters["MIPS"] = mips;
    state.counters["qemu_MIPS"] = qemuMips;
    state.counters["ratio_to_qemu"] = mips / qemuMips;
}
BENCHMARK(BM_A64InterpreterCoreMarkLike)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The baseline in the same run: qemu-aarch64 on the same program, process start included.
void BM_QemuAarch64CoreMarkLike(benchmark::State& state) {
    const Workload& w = workload();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    uint64_t instructions = 0;
    for (auto _ : state) {
        const vltest::QemuResult result = vltest::runQemu(w.elf, *w.dir);
        if (result.status != 0 || result.output != w.expectedOutput) {
            state.SkipWithError("qemu-aarch64 failed");
            return;
        }
        instructions += w.instructions;
    }
    state.counters["MIPS"] = benchmark::Counter(double(instructions) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QemuAarch64CoreMarkLike)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

// Speed of the A64 interpreter on a compiled CPU-bound program (list, matrix, state machine and
// CRC loops), beside qemu-aarch64 running the same program as a Linux user program.  The two run
// in turn, round by round, so that a change of the machine's speed or load during the run weighs
// on both alike; "ratio_to_qemu" is our MIPS divided by qemu's, from the median times.
#include "bench/in_turn_medians.h"
#include "tests/support/a64_user_program.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kIterations = 1500;

struct Workload {
    std::unique_ptr<vltest::TempDir> dir;
    std::string elf;
    std::string error;
    std::string expectedOutput;
    uint64_t instructions = 0; // retired by one run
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
        const vltest::QemuResult qemu = vltest::runQemu(w.elf, *w.dir);
        if (qemu.status != 0) {
            w.error = "qemu-aarch64 failed: " + qemu.diagnostics;
            return w;
        }
        w.expectedOutput = qemu.output;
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

// One timed run of each, in nanoseconds; negative when it went wrong.
double timedInterpreter(const Workload& w) {
    const auto start = std::chrono::steady_clock::now();
    vltest::A64LinuxProcess process(w.elf);
    const vltest::A64RunResult result = process.run(~uint64_t(0));
    const auto end = std::chrono::steady_clock::now();
    if (!result.exited || result.output != w.expectedOutput || result.instructions != w.instructions) return -1;
    return std::chrono::duration<double, std::nano>(end - start).count();
}

// The whole qemu-aarch64 process, its start-up included.
double timedQemu(const Workload& w) {
    const auto start = std::chrono::steady_clock::now();
    const vltest::QemuResult result = vltest::runQemu(w.elf, *w.dir);
    const auto end = std::chrono::steady_clock::now();
    if (result.status != 0 || result.output != w.expectedOutput) return -1;
    return std::chrono::duration<double, std::nano>(end - start).count();
}

void BM_A64InterpreterCoreMarkLike(benchmark::State& state) {
    const Workload& w = workload();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    std::vector<double> qemuNs, interpreterNs;
    for (auto _ : state) {
        const double qemu = timedQemu(w);
        const double ours = timedInterpreter(w);
        if (qemu < 0 || ours < 0) {
            state.SkipWithError(qemu < 0 ? "qemu-aarch64 failed" : "wrong result");
            return;
        }
        qemuNs.push_back(qemu);
        interpreterNs.push_back(ours);
    }
    // "ratio" is our time over qemu's.
    benchsupport::reportInTurn(state, "qemu", qemuNs, "interpreter", interpreterNs);
    const double qemu = state.counters["qemu_ns"], ours = state.counters["interpreter_ns"];
    state.counters["instructions"] = double(w.instructions);
    state.counters["MIPS"] = double(w.instructions) * 1e3 / ours;
    state.counters["qemu_MIPS"] = double(w.instructions) * 1e3 / qemu;
    state.counters["ratio_to_qemu"] = qemu / ours;
}
BENCHMARK(BM_A64InterpreterCoreMarkLike)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(11);

} // namespace

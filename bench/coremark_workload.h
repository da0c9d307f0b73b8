#pragma once
// The CPU-bound program of the cores' differential tests as benchmarks run it: its Linux builds for
// the interpreter alone and qemu-aarch64 (the baselines, measured in the same run) and one bare-metal
// copy per core, each at its own address, built with the flags its platform needs.

#include "bench/in_turn_medians.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace benchsupport {

inline std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The long build, on which the interpreter and qemu-aarch64 are compared, runs this many times the
// iterations of the others.
constexpr int kLongBuildFactor = 40;
// Rounds of the interpreter alone and qemu-aarch64 in turn, for their rates.
constexpr int kRateRounds = 5;

struct CoremarkWorkload {
    std::unique_ptr<vltest::TempDir> dir;
    std::string linuxElf;
    std::vector<std::string> bareElves; // one copy per core, each at its own address
    std::string error;
    double interpreterRate = 0; // instructions per second on the long build, median of rounds in turn with qemu's
    double qemuRate = 0;        // qemu-aarch64 on the same build, likewise
};

// bareFlags: the compiler flags of the bare-metal copies (their console and exit addresses); each
// copy's own load address is added here.
inline CoremarkWorkload buildCoremarkWorkload(int iterations, unsigned cores, const std::string& bareFlags) {
    CoremarkWorkload w;
    if (!vltest::a64Tools().available()) {
        w.error = "missing cross tools: " + vltest::a64Tools().missing;
        return w;
    }
    w.dir = std::make_unique<vltest::TempDir>();
    const std::string source = std::string(VL_SOURCE_DIR) + "/tests/standins/coremodel/a64/programs/";
    const std::string count = "-DITERATIONS=" + std::to_string(iterations);
    w.linuxElf = w.dir->file("coremark_like");
    auto build = vltest::compileA64({source + "start.S", source + "runtime.c", source + "coremark_like.c"},
                                    w.linuxElf, count);
    if (build.status != 0) {
        w.error = "build failed: " + build.output;
        return w;
    }
    for (unsigned core = 0; core < cores; ++core) {
        const std::string elf = w.dir->file("coremark_like.bare" + std::to_string(core));
        const std::string flags =
            count + " " + bareFlags + " -Wl,-Ttext-segment=" + hex(0x400000 + core * 0x1000000);
        build = vltest::compileA64(
            {source + "bare_start.S", source + "runtime.c", source + "coremark_like.c"}, elf, flags);
        if (build.status != 0) {
            w.error = "build failed: " + build.output;
            return w;
        }
        w.bareElves.push_back(elf);
    }
    // The interpreter and qemu-aarch64 on a build with many more iterations, the same ELF for both,
    // so that the start-up of neither counts; each run includes its own start (the process for qemu,
    // the loader for the interpreter).
    const std::string longElf = w.dir->file("coremark_like.long");
    build = vltest::compileA64({source + "start.S", source + "runtime.c", source + "coremark_like.c"}, longElf,
                               "-DITERATIONS=" + std::to_string(iterations * kLongBuildFactor));
    if (build.status != 0) {
        w.error = "build failed: " + build.output;
        return w;
    }
    // The two in turn, round by round, each rate the median: a change of the machine's speed
    // between two phases would move their ratio.
    std::vector<double> interpreterRates, qemuRates;
    for (int round = 0; round < kRateRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        vltest::A64LinuxProcess alone(longElf);
        const vltest::A64RunResult result = alone.run(~uint64_t(0));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.exited) {
            w.error = "the interpreter stopped: " + result.stopMessage;
            return w;
        }
        interpreterRates.push_back(double(result.instructions) / seconds);
        start = std::chrono::steady_clock::now();
        const vltest::QemuResult qemu = vltest::runQemu(longElf, *w.dir);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (qemu.status != 0 || qemu.output != result.output) {
            w.error = "qemu-aarch64 failed or disagrees with the interpreter: " + qemu.diagnostics;
            return w;
        }
        qemuRates.push_back(double(result.instructions) / seconds);
    }
    w.interpreterRate = medianOf(interpreterRates);
    w.qemuRate = medianOf(qemuRates);
    return w;
}

// The interpreter alone on the short Linux build, timed by the benchmark; its ratio to qemu-aarch64 is
// that of the long build, which both ran.
inline void runInterpreterAlone(benchmark::State& state, const CoremarkWorkload& w) {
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
    state.counters["qemu_instructions_per_second"] = w.qemuRate;
    state.counters["interpreter_ratio_to_qemu"] = w.interpreterRate / w.qemuRate;
}

} // namespace benchsupport

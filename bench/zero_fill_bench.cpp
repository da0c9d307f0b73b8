// An image's zero-fill as whole runs of the simulator: the default program against the same program
// whose segment asks for 256 MiB more of zeros, run in turn, on both loading routes (the image
// loader component and the cores' application loading).  Counters: each one's median wall time, the
// extra time of the zero-fill and the extra peak resident memory.  Goal: at most 0.2 s and 20 MB
// above the default program.

#include "bench/in_turn_medians.h"
#include "bench/quiet_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint64_t kExtraZeros = uint64_t(256) << 20;

// The default program with the first program header's p_memsz (offset 64 + 40 of an ELF64 file)
// grown by kExtraZeros; empty when the program cannot be read.
std::string zeroFillProgram() {
    std::ifstream in(VL_DEFAULT_PROGRAM, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 64 + 48) return std::string();
    uint64_t memsz = 0;
    std::memcpy(&memsz, bytes.data() + 64 + 40, 8);
    memsz += kExtraZeros;
    std::memcpy(bytes.data() + 64 + 40, &memsz, 8);
    const std::string path = "/tmp/zero_fill_bench_" + std::to_string(getpid()) + ".elf";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

std::vector<std::string> route(bool imageLoader, const std::string& program) {
    std::vector<std::string> arguments{VALIDATION_PEXACORE, "-C", "globalcounter.non_arch_start_at_default=true"};
    if (imageLoader) {
        arguments.insert(arguments.end(), {"-C", "elfloader.elf=" + program});
    } else {
        arguments.insert(arguments.end(), {"-a", program});
    }
    return arguments;
}

void zeroFillInTurn(benchmark::State& state, bool imageLoader) {
    const std::string program = zeroFillProgram();
    if (program.empty()) {
        state.SkipWithError("no default program");
        return;
    }
    std::vector<double> plainNs, zerosNs;
    long plainKb = 0, zerosKb = 0;
    for (auto _ : state) {
        for (int which = 0; which < 2; ++which) {
            long kb = 0;
            const auto start = std::chrono::steady_clock::now();
            const int status = runQuietProcess(route(imageLoader, which ? program : VL_DEFAULT_PROGRAM), kb);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            if (status != 0) {
                state.SkipWithError(("exit status " + std::to_string(status)).c_str());
                unlink(program.c_str());
                return;
            }
            (which ? zerosNs : plainNs).push_back(ns);
            long& peak = which ? zerosKb : plainKb;
            peak = std::max(peak, kb);
        }
    }
    unlink(program.c_str());
    benchsupport::reportInTurn(state, "default_program", plainNs, "zero_fill_256MiB", zerosNs);
    state.counters["extra_peak_MB"] = double(zerosKb - plainKb) / 1024.0;
}

void BM_ZeroFillThroughTheImageLoader(benchmark::State& state) {
    zeroFillInTurn(state, true);
}

void BM_ZeroFillThroughTheCores(benchmark::State& state) {
    zeroFillInTurn(state, false);
}

BENCHMARK(BM_ZeroFillThroughTheImageLoader)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZeroFillThroughTheCores)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// Speed of a run with instruction costs (the CPI plug-in, -- --cpi-file) against the same run without,
// on the Validation_Pexacore executable: the CPU-bound program of the cores' differential tests linked
// at 0 (0) and the bundled default program (1).  Every iteration runs the program uncosted, with a
// file of one class (Defaults ISet=* Cpi=1) and with a file of 50 classes (disjoint opcode classes
// of the A64 encoding space at costs of 0.1 to 3.7 cycles), in turn; the rates are simulated
// instructions per second of the simulation's own wall time (--stat), "ratio_one_class" and
// "ratio_fifty_classes" the uncosted rate over the costed one, round by round, the median.
#include "bench/in_turn_medians.h"
#include "bench/run_statistics.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kIterations = 300;
constexpr const char* kTestDevice = " -DTUBE_ADDRESS=0x13000000 -DEXIT_ADDRESS=0x13000514";

// Fifty classes by an opcode's top byte, every fifth one from 0x10, with ten costs in turn; any
// other instruction 1 cycle.
std::string fiftyClasses() {
    static const char* const costs[] = {"0.1", "0.3", "0.5", "1", "1.5", "2", "2.5", "3", "0.7", "3.7"};
    std::string file = "Defaults ISet=* Cpi=1\n";
    for (unsigned k = 0; k < 50; ++k) {
        const unsigned top = (k * 5 + 0x10) & 0xff;
        char lines[200];
        std::snprintf(lines, sizeof lines,
                      "DefineClass Top%02x ISet=A64 Mask=0xff000000 Value=0x%02x000000\nDefineCpi Top%02x ISet=A64 "
                      "Cpi=%s\n",
                      top, top, top, costs[k % 10]);
        file += lines;
    }
    return file;
}

struct Setup {
    std::unique_ptr<vltest::TempDir> dir;
    std::string command; // the run without costs; the costed ones add the file
    std::string expected;
    unsigned cores = 1;
    std::string error;
};

const Setup& setup(int program) {
    static Setup setups[2];
    Setup& s = setups[program];
    if (s.dir || !s.error.empty()) return s;
    s.dir = std::make_unique<vltest::TempDir>();
    s.dir->write("one.cpi", "Defaults ISet=* Cpi=1\n");
    s.dir->write("fifty.cpi", fiftyClasses());
    const std::string exe = vltest::shellQuote(VALIDATION_PEXACORE) + " --stat";
    if (program == 0) {
        if (!vltest::a64Tools().available()) {
            s.error = "missing cross tools: " + vltest::a64Tools().missing;
            return s;
        }
        const std::string source = std::string(VL_SOURCE_DIR) + "/tests/standins/coremodel/a64/programs/";
        const std::string elf = s.dir->file("coremark_like.elf");
        const auto built = vltest::compileA64(
            {source + "bare_start.S", source + "runtime.c", source + "coremark_like.c"}, elf,
            "-DITERATIONS=" + std::to_string(kIterations) + " -DPARK_AT_END" + kTestDevice + " -Wl,-Ttext-segment=0");
        if (built.status != 0) {
            s.error = "build failed: " + built.output;
            return s;
        }
        s.command = exe + " -N 1 -C trickbox.exit_trigger=2 -a " + vltest::shellQuote("Validation_Pexacore.cpu.cpu0=" + elf);
        s.expected = "crc=";
    } else {
        if (!std::ifstream(VL_DEFAULT_PROGRAM)) {
            s.error = "no default program";
            return s;
        }
        s.command = exe + " -a " + vltest::shellQuote(VL_DEFAULT_PROGRAM) + " -C globalcounter.non_arch_start_at_default=true";
        s.expected = "passed";
        s.cores = 4;
    }
    return s;
}

void BM_CostedAgainstUncosted(benchmark::State& state) {
    const Setup& s = setup(int(state.range(0)));
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const std::string in = "cd " + vltest::shellQuote(s.dir->path()) + " && ";
    const std::string commands[] = {in + s.command, in + s.command + " -- --cpi-file one.cpi",
                                    in + s.command + " -- --cpi-file fifty.cpi"};
    std::vector<double> rates[3], oneRatios, fiftyRatios;
    for (auto _ : state) {
        double rate[3];
        for (int i = 0; i < 3; ++i) {
            benchsupport::RunStatistics statistics;
            double seconds = 0;
            if (!benchsupport::measureRun(state, commands[i], s.cores, s.expected, statistics, seconds)) return;
            rate[i] = double(statistics.instructions) / statistics.wallSeconds;
            rates[i].push_back(rate[i]);
        }
        oneRatios.push_back(rate[0] / rate[1]);
        fiftyRatios.push_back(rate[0] / rate[2]);
    }
    state.counters["uncosted_instructions_per_second"] = benchsupport::medianOf(rates[0]);
    state.counters["one_class_instructions_per_second"] = benchsupport::medianOf(rates[1]);
    state.counters["fifty_classes_instructions_per_second"] = benchsupport::medianOf(rates[2]);
    state.counters["ratio_one_class"] = benchsupport::medianOf(oneRatios);
    state.counters["ratio_fifty_classes"] = benchsupport::medianOf(fiftyRatios);
}
BENCHMARK(BM_CostedAgainstUncosted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6.0);

} // namespace

// Speed of the whole simulator on a CPU-bound program: the compiled program of the cores' differential tests, one copy
// per core, run by the Validation_Pexacore executable with one and with four cores, in simulated instructions per host
// second.  The kernel elaborates once per process, so every measurement is a run of the executable in a child process;
// the child's own statistics (--stat) give the instructions of every core and the wall time of the simulation without
// start-up.  "ratio_to_interpreter" is the platform's rate divided by that of the interpreter alone on the Linux build
// of the same program, the two timed in turn (1.0: no cost for the platform around the cores); "ratio_to_qemu" divides
// by qemu-aarch64's on a longer Linux build, on which the interpreter alone is compared with it too;
// "ratio_to_one_core" is the four cores' total against one core's, the two timed in turn;
// "process_instructions_per_second" counts the whole child process, start-up and shutdown included.
// BM_LinkedAtZero runs the program on one core linked at 0, the cores' reset address, whose page the
// test device watches from reset (its capture address is 0), and linked off page 0, the two in turn;
// "ratio_to_off_page_zero" is the first's rate over the second's, "ratio_to_qemu" the first's over
// qemu-aarch64's.
// BM_LinkedAtZeroBesideCode runs two small programs linked as one block with a small stack, so that
// their code, data and the stack's top share page 0: a loop that writes a global in .data right after
// .text (0) and a call-heavy loop (1), each linked at 0 and off page 0 (the same layout shifted), the
// two in turn; "ratio_to_off_page_zero" as above.
// BM_IsbAfterCode times a loop reading the virtual counter with an ISB before each read against the
// same loop without it, after the program ran 4, 64 or 512 KiB of code once.
// BM_IsbAfterDeviceStore is BM_IsbAfterCode with a store to a device register (one that ignores
// writes) before each pass's read, on both sides.
// BM_DataBesideCode runs a loop that stores to a counter on every pass, built twice: linked as one
// block (the counter in the page of the code) and as usual (the data on a page of its own), the two
// in turn; "ratio_to_apart" is the first's rate over the second's.
// BM_StoresBesideCode runs two small programs linked as one block off page 0, each built twice, the
// two in turn: copies of 1 KiB between two buffers in the page of the code against the buffers on
// pages of their own (0), the call-heavy loop with its stack's top in the page of the code against
// its stack's top on a page of its own (1), and the copies again with the target buffer starting out
// as words that look like branches (2); "ratio_to_apart" as above.
// BM_FourCoresDataBesideCode runs the counter loop on four cores, each its own copy at its own
// address, the counter in the page of each copy's code against data apart, the two in turn.
#include "bench/coremark_workload.h"
#include "bench/run_statistics.h"
#include "tests/support/a64_user_program.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kIterations = 30;
constexpr unsigned kMaxCores = 4;
constexpr uint64_t kTestDeviceBase = 0x13000000;
constexpr uint64_t kStoredValueRegister = 0x514; // a plain register of the test device: the exit status

const benchsupport::CoremarkWorkload& workload() {
    static const benchsupport::CoremarkWorkload w = benchsupport::buildCoremarkWorkload(
        kIterations, kMaxCores,
        std::string("-DPARK_AT_END -DTUBE_ADDRESS=") + benchsupport::hex(kTestDeviceBase) +
            " -DEXIT_ADDRESS=" + benchsupport::hex(kTestDeviceBase + kStoredValueRegister));
    return w;
}

// The interpreter alone, as the baseline of this run.
void BM_InterpreterAlone(benchmark::State& state) {
    benchsupport::runInterpreterAlone(state, workload());
}
BENCHMARK(BM_InterpreterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The platform's command line for `cores` working cores, each its own copy of the program.
std::string platformCommand(const benchsupport::CoremarkWorkload& w, unsigned cores) {
    std::string command = vltest::shellQuote(VALIDATION_PEXACORE) + " --stat -N " + std::to_string(cores) +
                          " -C trickbox.exit_trigger=2";
    for (unsigned core = 0; core < cores; ++core)
        command += " -a " + vltest::shellQuote("Validation_Pexacore.cpu.cpu" + std::to_string(core) + "=" +
                                               w.bareElves[core]);
    return command;
}

// The interpreter alone on the Linux build, its run timed without its loading (the platform's
// statistics leave out its start-up as well): instructions per second, 0 when it did not exit.
double interpreterRunRate(const benchsupport::CoremarkWorkload& w) {
    vltest::A64LinuxProcess process(w.linuxElf);
    const auto start = std::chrono::steady_clock::now();
    const vltest::A64RunResult result = process.run(~uint64_t(0));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result.exited ? double(result.instructions) / seconds : 0;
}

// The same program on the whole platform; in every iteration the interpreter alone runs it too,
// outside the benchmark's time, and "ratio_to_interpreter" is the median of the two rates' ratios.
void BM_ValidationPexacore(benchmark::State& state) {
    const benchsupport::CoremarkWorkload& w = workload();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    const unsigned cores = unsigned(state.range(0));
    const std::string command = platformCommand(w, cores);
    benchsupport::MeasuredRuns runs;
    std::vector<double> ratios;
    for (auto _ : state) {
        state.PauseTiming();
        const double alone = interpreterRunRate(w);
        state.ResumeTiming();
        if (alone == 0) {
            state.SkipWithError("the interpreter alone did not run the program to its end");
            return;
        }
        benchsupport::RunStatistics statistics;
        double processSeconds = 0;
        if (!benchsupport::measureRun(state, command, cores, "crc=", statistics, processSeconds)) return;
        runs.add(statistics, processSeconds);
        ratios.push_back(double(statistics.instructions) / statistics.wallSeconds / alone);
    }
    const double rate = double(runs.instructions) / runs.simulationSeconds;
    state.counters["instructions_per_second"] = rate;
    state.counters["process_instructions_per_second"] = double(runs.instructions) / runs.processSeconds;
    state.counters["ratio_to_interpreter"] = benchsupport::medianOf(ratios);
    state.counters["ratio_to_qemu"] = rate / w.qemuRate;
}
BENCHMARK(BM_ValidationPexacore)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Four working cores against one, timed in turn: one run of each per iteration, the ratio of their
// rates taken round by round (the machine's speed may change between two benchmarks), the median.
void BM_FourCoresAgainstOne(benchmark::State& state) {
    const benchsupport::CoremarkWorkload& w = workload();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    const std::string one = platformCommand(w, 1), four = platformCommand(w, kMaxCores);
    std::vector<double> oneRates, fourRates, ratios;
    for (auto _ : state) {
        benchsupport::RunStatistics first, second;
        double seconds = 0;
        if (!benchsupport::measureRun(state, one, 1, "crc=", first, seconds) ||
            !benchsupport::measureRun(state, four, kMaxCores, "crc=", second, seconds))
            return;
        oneRates.push_back(double(first.instructions) / first.wallSeconds);
        fourRates.push_back(double(second.instructions) / second.wallSeconds);
        ratios.push_back(fourRates.back() / oneRates.back());
    }
    state.counters["one_core_instructions_per_second"] = benchsupport::medianOf(oneRates);
    state.counters["four_cores_instructions_per_second"] = benchsupport::medianOf(fourRates);
    state.counters["ratio_to_one_core"] = benchsupport::medianOf(ratios);
}
BENCHMARK(BM_FourCoresAgainstOne)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

// Two builds of a test program for one core (bare_start.S, runtime.c and `program`.c), with the flags
// they share and each its own.
struct BuildPair {
    std::unique_ptr<vltest::TempDir> dir;
    std::string first, second;
    std::string error;
};

BuildPair buildPair(const std::string& program, const std::string& flags, const std::string& firstFlags,
                    const std::string& secondFlags) {
    BuildPair b;
    if (!vltest::a64Tools().available()) {
        b.error = "missing cross tools: " + vltest::a64Tools().missing;
        return b;
    }
    b.dir = std::make_unique<vltest::TempDir>();
    const std::string source = std::string(VL_SOURCE_DIR) + "/tests/standins/coremodel/a64/programs/";
    const std::string common = flags + " -DPARK_AT_END -DTUBE_ADDRESS=" + benchsupport::hex(kTestDeviceBase) +
                               " -DEXIT_ADDRESS=" + benchsupport::hex(kTestDeviceBase + kStoredValueRegister);
    const std::vector<std::string> inputs = {source + "bare_start.S", source + "runtime.c",
                                             source + program + ".c"};
    b.first = b.dir->file(program + ".first");
    b.second = b.dir->file(program + ".second");
    for (const auto& build : {vltest::compileA64(inputs, b.first, common + " " + firstFlags),
                              vltest::compileA64(inputs, b.second, common + " " + secondFlags)})
        if (build.status != 0) b.error = "build failed: " + build.output;
    return b;
}

const char* const kAtZero = "-Wl,-Ttext-segment=0";
const char* const kOffPageZero = "-Wl,-Ttext-segment=0x400000"; // as the other benchmarks run it
const char* const kOneBlock = " -Wl,-N -Wl,--no-warn-rwx-segments";

// The program for one core linked at 0 and off page 0, with ten times the iterations: a run long
// enough that its first pages cost nothing measurable.
constexpr int kZeroAndOffFactor = 10;
const BuildPair& zeroAndOff() {
    static const BuildPair built =
        buildPair("coremark_like", "-DITERATIONS=" + std::to_string(kIterations * kZeroAndOffFactor), kAtZero,
                  kOffPageZero);
    return built;
}

// Runs two builds of a program on one core of the platform in turn, round after round, and reports
// the median speed of each and the median of their ratios; the first's median, or 0 when a run failed.
// With several ELFs a side, one core runs each.
double runInTurn(benchmark::State& state, const std::vector<std::string>& firstElves,
                 const std::vector<std::string>& secondElves, const char* firstName, const char* secondName,
                 const char* ratioName) {
    const unsigned cores = unsigned(firstElves.size());
    const auto command = [cores](const std::vector<std::string>& elves) {
        std::string line = vltest::shellQuote(VALIDATION_PEXACORE) + " --stat -N " + std::to_string(cores) +
                           " -C trickbox.exit_trigger=2";
        for (unsigned core = 0; core < cores; ++core)
            line += " -a " + vltest::shellQuote("Validation_Pexacore.cpu.cpu" + std::to_string(core) + "=" +
                                                elves[core]);
        return line;
    };
    const std::string first = command(firstElves), second = command(secondElves);
    std::vector<double> firstRates, secondRates, ratios;
    for (auto _ : state) {
        benchsupport::RunStatistics one, two;
        double seconds = 0;
        if (!benchsupport::measureRun(state, first, cores, "crc=", one, seconds) ||
            !benchsupport::measureRun(state, second, cores, "crc=", two, seconds))
            return 0;
        firstRates.push_back(double(one.instructions) / one.wallSeconds);
        secondRates.push_back(double(two.instructions) / two.wallSeconds);
        ratios.push_back(firstRates.back() / secondRates.back());
    }
    const double median = benchsupport::medianOf(firstRates);
    state.counters[firstName] = median;
    state.counters[secondName] = benchsupport::medianOf(secondRates);
    state.counters[ratioName] = benchsupport::medianOf(ratios);
    return median;
}

double runInTurn(benchmark::State& state, const std::string& firstElf, const std::string& secondElf,
                 const char* firstName, const char* secondName, const char* ratioName) {
    return runInTurn(state, std::vector<std::string>{firstElf}, std::vector<std::string>{secondElf}, firstName,
                     secondName, ratioName);
}

void BM_LinkedAtZero(benchmark::State& state) {
    const benchsupport::CoremarkWorkload& w = workload();
    const BuildPair& b = zeroAndOff();
    if (!w.error.empty() || !b.error.empty()) {
        state.SkipWithError((w.error + b.error).c_str());
        return;
    }
    const double atZero = runInTurn(state, b.first, b.second, "at_zero_instructions_per_second",
                                    "off_page_zero_instructions_per_second", "ratio_to_off_page_zero");
    if (atZero > 0) state.counters["ratio_to_qemu"] = atZero / w.qemuRate;
}
BENCHMARK(BM_LinkedAtZero)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

// The counter loop and the call loop of the test programs, each linked as one block with a stack of
// 1 KiB after its data, at 0 and off page 0.
const BuildPair& besideCodeAtZero(int program) {
    static const std::string oneBlock = std::string(kOneBlock) + " -DSTACK_SIZE=1024";
    static const BuildPair built[] = {
        buildPair("counter_loop", "-DITERATIONS=4000000" + oneBlock, kAtZero, kOffPageZero),
        buildPair("call_loop", "-DITERATIONS=600000" + oneBlock, kAtZero, kOffPageZero)};
    return built[program];
}

// Skips the benchmark when a build failed, else runs the builds in turn.
void runBuildsInTurn(benchmark::State& state, const std::vector<const BuildPair*>& builds, const char* firstName,
                     const char* secondName, const char* ratioName) {
    std::vector<std::string> first, second;
    for (const BuildPair* b : builds) {
        if (!b->error.empty()) {
            state.SkipWithError(b->error.c_str());
            return;
        }
        first.push_back(b->first);
        second.push_back(b->second);
    }
    runInTurn(state, first, second, firstName, secondName, ratioName);
}

void BM_LinkedAtZeroBesideCode(benchmark::State& state) {
    runBuildsInTurn(state, {&besideCodeAtZero(int(state.range(0)))}, "at_zero_instructions_per_second",
                    "off_page_zero_instructions_per_second", "ratio_to_off_page_zero");
}
BENCHMARK(BM_LinkedAtZeroBesideCode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(4.0);

// The counter loop of the test programs, linked with its data beside the code and apart from it.
const BuildPair& counterLoop() {
    static const BuildPair built =
        buildPair("counter_loop", std::string("-DITERATIONS=4000000 ") + kOffPageZero, kOneBlock, "");
    return built;
}

void BM_DataBesideCode(benchmark::State& state) {
    runBuildsInTurn(state, {&counterLoop()}, "beside_instructions_per_second", "apart_instructions_per_second",
                    "ratio_to_apart");
}
BENCHMARK(BM_DataBesideCode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

// Copies between buffers in the page of the code and apart (0); the call loop's stack's top in the
// page of the code and on a page of its own (1); the copies into a buffer that starts out as words
// that look like branches (2).  Linked as one block off page 0: the same code on both sides, only
// the data moved.
const BuildPair& storesBesideCode(int program) {
    static const std::string oneBlock = std::string(" ") + kOffPageZero + kOneBlock;
    static const BuildPair built[] = {
        buildPair("copy_loop", "-DITERATIONS=40000" + oneBlock, "", "-DBUFFERS_APART"),
        buildPair("call_loop", "-DITERATIONS=600000" + oneBlock, "-DSTACK_SIZE=1024", "-DSTACK_SIZE=8192"),
        buildPair("copy_loop", "-DITERATIONS=40000 -DBRANCHES_AT_START" + oneBlock, "", "-DBUFFERS_APART")};
    return built[program];
}

void BM_StoresBesideCode(benchmark::State& state) {
    runBuildsInTurn(state, {&storesBesideCode(int(state.range(0)))}, "beside_instructions_per_second",
                    "apart_instructions_per_second", "ratio_to_apart");
}
BENCHMARK(BM_StoresBesideCode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

// The counter loop, one copy per core at its own address as the CPU-bound program's copies, linked
// as one block (the counter in the page of the code) and as usual.
const BuildPair& counterLoopOfCore(unsigned core) {
    static const std::vector<BuildPair> built = [] {
        std::vector<BuildPair> builds;
        for (unsigned c = 0; c < kMaxCores; ++c)
            builds.push_back(buildPair("counter_loop",
                                       "-DITERATIONS=2000000 -Wl,-Ttext-segment=" +
                                           benchsupport::hex(0x400000 + c * 0x1000000),
                                       kOneBlock, ""));
        return builds;
    }();
    return built[core];
}

void BM_FourCoresDataBesideCode(benchmark::State& state) {
    std::vector<const BuildPair*> builds;
    for (unsigned core = 0; core < kMaxCores; ++core)
        builds.push_back(&counterLoopOfCore(core));
    runBuildsInTurn(state, builds, "beside_instructions_per_second", "apart_instructions_per_second",
                    "ratio_to_apart");
}
BENCHMARK(BM_FourCoresDataBesideCode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

// The counter read loop after `kib` KiB of code, with an ISB before each read and without.
constexpr int kCounterReads = 2000000;
constexpr uint64_t kIgnoredRegister = 0x518; // a test device register that ignores writes
const BuildPair& counterReads(int kib, bool deviceStore = false) {
    static std::map<std::pair<int, bool>, BuildPair> built;
    auto it = built.find({kib, deviceStore});
    const std::string store =
        deviceStore ? " -DDEVICE_STORE=" + benchsupport::hex(kTestDeviceBase + kIgnoredRegister) : std::string();
    if (it == built.end())
        it = built
                 .emplace(std::make_pair(kib, deviceStore),
                          buildPair("counter_read_loop",
                                    "-DITERATIONS=" + std::to_string(kCounterReads) + " -DCODE_KIB=" +
                                        std::to_string(kib) + " " + kOffPageZero + store,
                                    "-DWITH_ISB=1", "-DWITH_ISB=0"))
                 .first;
    return it->second;
}

// `isb; mrs x0, cntvct_el0` against `mrs x0, cntvct_el0` alone, in a loop after the program ran
// `kib` KiB of code once, the two in turn: "ratio_to_read_alone" is the time of a loop pass with
// the ISB over that without (the code run once is the same on both sides and small beside the loop).
void isbAfterCode(benchmark::State& state, bool deviceStore) {
    const BuildPair& b = counterReads(int(state.range(0)), deviceStore);
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    const auto command = [](const std::string& elf) {
        return vltest::shellQuote(VALIDATION_PEXACORE) + " --stat -N 1 -C trickbox.exit_trigger=2 -a " +
               vltest::shellQuote("Validation_Pexacore.cpu.cpu0=" + elf);
    };
    std::vector<double> withIsb, alone, ratios;
    for (auto _ : state) {
        benchsupport::RunStatistics one, two;
        double seconds = 0;
        if (!benchsupport::measureRun(state, command(b.first), 1, "crc=", one, seconds) ||
            !benchsupport::measureRun(state, command(b.second), 1, "crc=", two, seconds))
            return;
        withIsb.push_back(one.wallSeconds / kCounterReads * 1e9);
        alone.push_back(two.wallSeconds / kCounterReads * 1e9);
        ratios.push_back(one.wallSeconds / two.wallSeconds);
    }
    state.counters["isb_read_ns"] = benchsupport::medianOf(withIsb);
    state.counters["read_alone_ns"] = benchsupport::medianOf(alone);
    state.counters["ratio_to_read_alone"] = benchsupport::medianOf(ratios);
}
void BM_IsbAfterCode(benchmark::State& state) { isbAfterCode(state, false); }
BENCHMARK(BM_IsbAfterCode)->Arg(4)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same after a store to a device register in every pass: a write that cannot change code leaves
// the ISB its one instruction.
void BM_IsbAfterDeviceStore(benchmark::State& state) { isbAfterCode(state, true); }
BENCHMARK(BM_IsbAfterDeviceStore)
    ->Arg(4)
    ->Arg(64)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace

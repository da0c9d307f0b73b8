// RAM at scale as whole runs of the simulator: one core stores a word in each of N separate 4 KiB
// pages of RAM and reads them back (BM_SeparatePages/N, N = 16 K, 64 K and 256 K), or fills 1 GiB
// with 8-byte stores in order and reads it back (BM_SequentialGibibyte).  Counters: the run's wall
// time per page (from --stat), that of 16 K separate pages run in turn in the same round
// ("ratio_to_16k": a cost per page that grows with the pages touched shows here), the time from the
// run's last line to the process's exit, and the process's peak resident memory.  Medians of the
// rounds.  Goals: the ratio at most 1.5 at 256 K pages; at most 1 s from the last line to the exit.

#include "bench/in_turn_medians.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint64_t k16K = 16384;

const char* const kProgram = R"(
#include <stdint.h>
#define TUBE (*(volatile uint32_t*)0x13000000ul)
#define BASE 0x100000000ul
static uint64_t mix(uint64_t i) { i ^= i >> 33; i *= 0xff51afd7ed558ccdull; return i ^ (i >> 29); }
void irq_handler(void) {}
void unexpected_exception(uint64_t syndrome, uint64_t address) { (void)syndrome; (void)address; for (;;) __asm__ volatile("hlt #1"); }
void main(unsigned core)
{
    if (core != 0) return;
    for (uint64_t i = 0; i < COUNT; i++) *(volatile uint64_t*)(BASE + i * STRIDE) = mix(i);
    uint64_t bad = 0;
    for (uint64_t i = 0; i < COUNT; i++) bad += *(volatile uint64_t*)(BASE + i * STRIDE) != mix(i);
    TUBE = bad ? 'F' : 'P';
    TUBE = '\n';
    TUBE = 0x04;
}
)";

struct Programs {
    vltest::TempDir dir;
    std::string error;
    std::string build(uint64_t count, uint64_t stride) {
        const std::string name = "pages_" + std::to_string(count) + "_" + std::to_string(stride) + ".elf";
        const std::string program = std::string(VL_SOURCE_DIR) + "/standins/coremodel/program/";
        const auto built = vltest::runCommand(
            "aarch64-linux-gnu-gcc -O2 -ffreestanding -mgeneral-regs-only -nostdlib -static -fno-pie -no-pie "
            "-mno-outline-atomics -fno-asynchronous-unwind-tables -Wl,--build-id=none -Wl,--no-warn-rwx-segments "
            "-DCOUNT=" + std::to_string(count) + "ul -DSTRIDE=" + std::to_string(stride) + "ul -T " +
            vltest::shellQuote(program + "link.ld") + " -o " + vltest::shellQuote(dir.file(name)) + " " +
            vltest::shellQuote(program + "start.S") + " " + vltest::shellQuote(dir.file("pages.c")) + " -lgcc");
        if (built.status != 0) error = built.output;
        return dir.file(name);
    }
    Programs() { dir.write("pages.c", kProgram); }
};

Programs& programs() {
    static Programs p;
    return p;
}

struct Run {
    bool ok = false;
    double wallSeconds = 0;  // the run itself, as --stat says
    double exitSeconds = 0;  // from the last line to the process's exit
    double peakMb = 0;
};

// One run on one core with --stat; every line read as it comes, so that the last one's time is known.
Run runPages(const std::string& elf) {
    Run run;
    int out[2];
    if (pipe(out) != 0) return run;
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        execl(VALIDATION_PEXACORE, VALIDATION_PEXACORE, "-N", "1", "-a", elf.c_str(), "--", "--stat",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    auto last = std::chrono::steady_clock::now();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, size_t(got));
        last = std::chrono::steady_clock::now();
    }
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.exitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    const size_t wall = text.find("Wall time");
    const size_t colon = wall == std::string::npos ? wall : text.find(':', wall);
    run.wallSeconds = colon == std::string::npos ? 0 : std::strtod(text.c_str() + colon + 1, nullptr);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.find("TUBE CPU0: P\n") != std::string::npos &&
             run.wallSeconds > 0;
    return run;
}

// Rounds of the 16 K baseline and the measured run in turn.
void measure(benchmark::State& state, uint64_t count, uint64_t stride) {
    const uint64_t pages = count * stride / 4096;
    const std::string baseline = programs().build(k16K, 4096);
    const std::string measured = programs().build(count, stride);
    if (!programs().error.empty()) {
        state.SkipWithError(("cannot build the program: " + programs().error).c_str());
        return;
    }
    std::vector<double> baseNs, pageNs, ratios, exits, peaks;
    for (auto _ : state) {
        const Run base = runPages(baseline);
        const Run run = runPages(measured);
        if (!base.ok || !run.ok) {
            state.SkipWithError("a run failed");
            return;
        }
        baseNs.push_back(base.wallSeconds * 1e9 / double(k16K));
        pageNs.push_back(run.wallSeconds * 1e9 / double(pages));
        ratios.push_back(pageNs.back() / baseNs.back());
        exits.push_back(run.exitSeconds);
        peaks.push_back(run.peakMb);
    }
    state.counters["ns_per_page"] = benchsupport::medianOf(pageNs);
    state.counters["ns_per_page_at_16k"] = benchsupport::medianOf(baseNs);
    state.counters["ratio_to_16k"] = benchsupport::medianOf(ratios);
    state.counters["exit_after_last_line_s"] = benchsupport::medianOf(exits);
    state.counters["peak_mb"] = benchsupport::medianOf(peaks);
}

void BM_SeparatePages(benchmark::State& state) {
    measure(state, uint64_t(state.range(0)), 4096);
}
BENCHMARK(BM_SeparatePages)->Arg(16384)->Arg(65536)->Arg(262144)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SequentialGibibyte(benchmark::State& state) {
    measure(state, (uint64_t(1) << 30) / 8, 8);
}
BENCHMARK(BM_SequentialGibibyte)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

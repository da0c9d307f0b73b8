// Component messages: a generated component clears and refills one helper per message; a library
// component formats each message in a temporary one.

#include <benchmark/benchmark.h>

#include <string>

#include "framework/util/environment.h"
#include "framework/util/os.h"

namespace {

// The benchmarks share no state: two build the same four-argument message, one in a helper that
// outlives the loop and one in a new string per pass, and the third times an environment lookup
// alone.
void BM_ReusedHelper(benchmark::State& state) {
    fs::FsPrintfHelper helper;
    int i = 0;
    for (auto _ : state) {
        helper.clear();
        // The unsigned operands make the sums match %08x and %lu; i = 3 gives address 0x00008003
        // and value 126.
        helper.appendf("%s: cycle %d, address 0x%08x, value %lu", "cluster0.core1", i, 0x8000u + i, 42ul * i);
        benchmark::DoNotOptimize(helper.text());
        ++i;
    }
}
BENCHMARK(BM_ReusedHelper);

void BM_StringPrintf(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        // Keep format and arguments equal to those in BM_ReusedHelper, or the two times no longer
        // compare.
        std::string text = fs::stringPrintf("%s: cycle %d, address 0x%08x, value %lu", "cluster0.core1", i,
                                            0x8000u + i, 42ul * i);
        benchmark::DoNotOptimize(text.data());
        ++i;
    }
}
BENCHMARK(BM_StringPrintf);

void BM_LockedEnvironmentRead(benchmark::State& state) {
    // Set before the loop, so the write stays out of the timed passes.
    VLEnvironmentVariables::set_env_nonempty("VL_BENCH_SWITCH", "1");
    std::string value;
    for (auto _ : state)
        benchmark::DoNotOptimize(VLEnvironmentVariables::try_get_env("VL_BENCH_SWITCH", value, true));
}
BENCHMARK(BM_LockedEnvironmentRead);

} // namespace

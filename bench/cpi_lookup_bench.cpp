// ComputeCpi over a million recorded A32 opcodes on a profile of 50 top-level classes, each with two
// children, beside a flat scan of the same 50 top-level mask and value tests.  Goal: at most twice the
// scan's time.
#include "plugins/cpi/class_tree.h"
#include "plugins/cpi/profiles.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace CPIPerClass;

constexpr int kTopClasses = 50;

// Top-level class i tests bits 31..20 against i; its children refine bits 7..0.
uint32_t topValue(int i) {
    return uint32_t(i * 3 + 1) << 20;
}

const CorePerformanceProfile& profile() {
    static const CorePerformanceProfile p = [] {
        CorePerformanceProfile built;
        for (int i = 0; i < kTopClasses; ++i) {
            const std::string n = std::to_string(i);
            AddClassToProfile(built, Utils::A32, 0xFFF00000, topValue(i), {}, "T" + n, 1.0 + i, 4);
            AddClassToProfile(built, Utils::A32, 0xFFF000F0, topValue(i) | 0x10, {}, "C" + n, 2.0 + i, 4);
            AddClassToProfile(built, Utils::A32, 0xFFF0000F, topValue(i) | 0x2, {{0x100, 0x100}}, "D" + n, 3.0 + i,
                              4);
        }
        SortClasses(built);
        return built;
    }();
    return p;
}

const std::vector<uint32_t>& opcodes() {
    static const std::vector<uint32_t> recorded = [] {
        std::mt19937 rng(7);
        std::vector<uint32_t> out(1000000);
        for (uint32_t& op : out) // most hit a class, a few fall to the default
            op = (rng() % 8 == 0) ? rng() : topValue(int(rng() % kTopClasses)) | (rng() & 0xFFFFF);
        return out;
    }();
    return recorded;
}

void BM_ComputeCpi(benchmark::State& state) {
    HandlerImplementation handler(&profile());
    const std::vector<uint32_t>& ops = opcodes();
    for (auto _ : state) {
        double sum = 0;
        for (uint32_t op : ops)
            sum += handler.ComputeCpi(op, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ops.size()));
}
BENCHMARK(BM_ComputeCpi)->Unit(benchmark::kMillisecond);

// Baseline: the first of the 50 top-level mask and value tests that holds, no tree, no sizes.
void BM_FlatTopLevelScan(benchmark::State& state) {
    struct Row {
        uint32_t mask, value;
        double cpi;
    };
    std::vector<Row> rows;
    for (const ClassNode& top : profile().entries[Utils::A32].classes)
        rows.push_back({top.mask, top.value, top.cpi});
    const std::vector<uint32_t>& ops = opcodes();
    for (auto _ : state) {
        double sum = 0;
        for (uint32_t op : ops) {
            double cpi = 1.0;
            for (const Row& r : rows)
                if ((op & r.mask) == r.value) {
                    cpi = r.cpi;
                    break;
                }
            sum += cpi;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ops.size()));
}
BENCHMARK(BM_FlatTopLevelScan)->Unit(benchmark::kMillisecond);

} // namespace

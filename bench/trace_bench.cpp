// Cost of firing trace sources: a source nobody subscribed to, beside an empty predictable branch,
// and an active source with one callback, beside a plain virtual call.
#include "framework/trace/typed_event_source.h"
#include "framework/util/environment.h"

#include <benchmark/benchmark.h>

namespace {

void sink(bool* flag) {
    benchmark::DoNotOptimize(flag);
}

// The baseline: a flag read from memory and a branch that is never taken.
void BM_EmptyPredictableBranch(benchmark::State& state) {
    bool flag = false;
    benchmark::DoNotOptimize(flag);
    for (auto _ : state) {
        benchmark::ClobberMemory();
        if (__builtin_expect(flag, 0)) sink(&flag);
    }
}
BENCHMARK(BM_EmptyPredictableBranch);

// The yardstick of an active source: one call through a virtual function that does a little work,
// the least any subscriber model costs.
struct Listener {
    virtual ~Listener() = default;
    virtual void onEvent(uint64_t address) = 0;
};
struct CountingListener : Listener {
    __attribute__((noinline)) void onEvent(uint64_t address) override {
        ++calls;
        benchmark::DoNotOptimize(address);
    }
    uint64_t calls = 0;
};

void BM_VirtualCall(benchmark::State& state) {
    CountingListener counting;
    Listener* listener = &counting;
    benchmark::DoNotOptimize(listener);
    uint64_t addr = 0x1000;
    for (auto _ : state) {
        listener->onEvent(addr);
        addr += 64;
    }
    state.counters["callbacks"] = static_cast<double>(counting.calls);
}
BENCHMARK(BM_VirtualCall);

struct Source {
    Source() {
        VLEnvironmentVariables::unset_env("VL_TRACE_BYPASS");
        source.addField("addr", "", 0, 8, 0);
        source.addField("ns", "", 2, 1, 0);
        source.addField("index", "", 0, 4, 0);
        source.fire(0, false, 0); // decides the bypass (off)
    }
    vk::EventSource<unsigned long, bool, unsigned int> source{"ACCESS", ""};
};

void BM_FireInactive(benchmark::State& state) {
    Source s;
    unsigned long addr = 0x1000;
    for (auto _ : state) {
        benchmark::ClobberMemory();
        s.source.fire(addr, true, 7u);
    }
}
BENCHMARK(BM_FireInactive);

void countRecord(void* counter, const YOL::v1::EventClass*, const uint8_t* record) {
    ++*static_cast<uint64_t*>(counter);
    benchmark::DoNotOptimize(record[2]);
}

void BM_FireActiveOneCallback(benchmark::State& state) {
    Source s;
    uint64_t calls = 0;
    s.source.createEventClass(0x7)->registerCallback(&countRecord, &calls);
    unsigned long addr = 0x1000;
    for (auto _ : state) {
        s.source.fire(addr, true, 7u);
        addr += 64;
    }
    state.counters["callbacks"] = static_cast<double>(calls);
}
BENCHMARK(BM_FireActiveOneCallback);

} // namespace

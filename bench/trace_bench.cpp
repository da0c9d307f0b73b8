// Cost of firing trace sources: a source nobody subscribed to, beside an empty predictable branch,
// an active source with one callback, beside a plain virtual call, and an instruction record with a
// text fired typed, beside the same arguments fired through the general path.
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

// A record of an executed instruction: fifteen fields, one a bounded text, as a core gives them,
// with one listener and the count pointer a tracer counts instructions with.  Argument 0 fires the
// packed arguments through the general path (the baseline), 1 fires them typed (the short path).
using InstructionSource = vk::EventSource<uint64_t, uint32_t, uint8_t, uint8_t, bool, uint8_t, uint8_t, uint64_t,
                                          uint64_t, const char*, uint8_t, uint64_t, bool, uint64_t, bool>;

void BM_FireInstructionRecord(benchmark::State& state) {
    VLEnvironmentVariables::unset_env("VL_TRACE_BYPASS");
    InstructionSource source{"INST", ""};
    const uint16_t sizes[] = {8, 4, 1, 1, 1, 1, 1, 8, 8, 0, 1, 8, 1, 8, 1};
    for (uint16_t size : sizes)
        source.addField("f", "", size ? 0u : uint32_t(YOL::v1::FIELD_TYPE_STRING), size, size ? 0 : 64);
    uint64_t calls = 0, count = 0;
    source.createEventClass(0x7FFF)->registerCallback(&countRecord, &calls);
    source.addEventCountPointer(&count);
    const bool typed = state.range(0) != 0;
    const char* const text = "add x1, x2, #0x10";
    uint64_t pc = 0x80000000;
    for (auto _ : state) {
        if (typed) {
            source.fire(pc, 0x91004041u, uint8_t(5), uint8_t(4), false, uint8_t(0), uint8_t(0), count, count * 2,
                        text, uint8_t(4), pc, false, pc, false);
        } else {
            const vk::TraceArg args[] = {{vk::TraceArg::UnsignedLong, 0, pc, nullptr},
                                         {vk::TraceArg::UnsignedInt, 0, 0x91004041u, nullptr},
                                         {vk::TraceArg::UnsignedChar, 0, 5, nullptr},
                                         {vk::TraceArg::UnsignedChar, 0, 4, nullptr},
                                         {vk::TraceArg::Bool, 0, 0, nullptr},
                                         {vk::TraceArg::UnsignedChar, 0, 0, nullptr},
                                         {vk::TraceArg::UnsignedChar, 0, 0, nullptr},
                                         {vk::TraceArg::UnsignedLong, 0, count, nullptr},
                                         {vk::TraceArg::UnsignedLong, 0, count * 2, nullptr},
                                         {vk::TraceArg::String, 0, 0, text},
                                         {vk::TraceArg::UnsignedChar, 0, 4, nullptr},
                                         {vk::TraceArg::UnsignedLong, 0, pc, nullptr},
                                         {vk::TraceArg::Bool, 0, 0, nullptr},
                                         {vk::TraceArg::UnsignedLong, 0, pc, nullptr},
                                         {vk::TraceArg::Bool, 0, 0, nullptr}};
            source.fireTypedArgs(args, 15);
        }
        pc += 4;
    }
    state.counters["callbacks"] = static_cast<double>(calls);
}
BENCHMARK(BM_FireInstructionRecord)->Arg(0)->Arg(1);

} // namespace

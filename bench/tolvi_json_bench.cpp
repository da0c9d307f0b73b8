// The JSON parser on a 1 MiB array of unsigned integers beside a strtoull loop over the same text
// (goal: within 2x), and the same numbers inside 500 levels of brackets beside the bare array
// (goal: within 1.5x).
#include "debug/tolvi/tolvi_json_parser.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

using namespace tolvi::r0main;

const std::string& numbers() {
    static const std::string text = [] {
        std::mt19937_64 rng(5);
        std::string t = "[";
        while (t.size() < (1u << 20)) {
            if (t.size() > 1) t += ',';
            t += std::to_string(rng() >> (rng() % 64));
        }
        return t + "]";
    }();
    return text;
}

const std::string& nested() {
    static const std::string text = std::string(499, '[') + numbers() + std::string(499, ']');
    return text;
}

void BM_ParseUnsignedArray(benchmark::State& state) {
    for (auto _ : state) {
        TolviU64Buffer buf;
        parseJsonIntoU64Json(numbers(), &buf);
        benchmark::DoNotOptimize(buf.begin);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(numbers().size()));
}
BENCHMARK(BM_ParseUnsignedArray);

void BM_ParseUnsignedArrayBaselineStrtoull(benchmark::State& state) {
    for (auto _ : state) {
        const char* p = numbers().c_str() + 1;
        uint64_t sum = 0;
        while (*p != ']') {
            char* stop;
            sum += std::strtoull(p, &stop, 0);
            p = *stop == ',' ? stop + 1 : stop;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(numbers().size()));
}
BENCHMARK(BM_ParseUnsignedArrayBaselineStrtoull);

void BM_ParseUnsignedArrayIn500Levels(benchmark::State& state) {
    for (auto _ : state) {
        TolviU64Buffer buf;
        parseJsonIntoU64Json(nested(), &buf);
        benchmark::DoNotOptimize(buf.begin);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(nested().size()));
}
BENCHMARK(BM_ParseUnsignedArrayIn500Levels);

} // namespace

// Reading a component's short register list (a few records, the usual case) in batches of a hundred
// records: zeroing only the records a short list uses, beside the baseline of a batch whose hundred
// records are all zeroed before the call.  The same for a short parameter list, whose records (some
// 3 KB each) zero themselves when constructed.
#include "debug/tolvi_adapter/record_batches.h"

#include "framework/component/parameter_info.h"
#include "framework/component/rebo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using ruravi::REBORegInfo_t;
constexpr uint32_t kBatch = 100;

ruravi::REBOReturn_t fewRegisters(uint32_t start, uint32_t desired, uint32_t* count, REBORegInfo_t* out) {
    const uint32_t n = start == 0 ? std::min(desired, 4u) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(out[i].name, "X0", 3);
        out[i].regNumber = i;
        out[i].bitsWide = 64;
    }
    *count = n;
    return ruravi::REBO_STATUS_OK;
}

void BM_ReadShortList(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vk::readAllRecords<REBORegInfo_t>(kBatch, fewRegisters));
}
BENCHMARK(BM_ReadShortList);

// The baseline: every record of the batch zeroed before the call.
void BM_ReadShortListZeroedBatch(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<REBORegInfo_t> all;
        std::vector<REBORegInfo_t> batch(kBatch);
        uint32_t count = 0;
        fewRegisters(0, kBatch, &count, batch.data());
        all.insert(all.end(), batch.begin(), batch.begin() + count);
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_ReadShortListZeroedBatch);

using ruravi::REBOParameterInfo_t;

ruravi::REBOReturn_t fewParameters(uint32_t start, uint32_t desired, uint32_t* count, REBOParameterInfo_t* out) {
    const uint32_t n = start == 0 ? std::min(desired, 4u) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(out[i].name, "gain", 5);
        out[i].id = i;
        out[i].dataType = ruravi::REBO_PARAM_INT;
    }
    *count = n;
    return ruravi::REBO_STATUS_OK;
}

void BM_ReadShortParameterList(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vk::readAllRecords<REBOParameterInfo_t>(kBatch, fewParameters));
}
BENCHMARK(BM_ReadShortParameterList);

// The baseline: a batch of parameter records built by their own constructor.
void BM_ReadShortParameterListConstructedBatch(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<REBOParameterInfo_t> all;
        std::vector<REBOParameterInfo_t> batch(kBatch);
        uint32_t count = 0;
        fewParameters(0, kBatch, &count, batch.data());
        all.insert(all.end(), batch.begin(), batch.begin() + count);
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_ReadShortParameterListConstructedBatch);

} // namespace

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

using ruravi::REBOParameterInfo_t;
using ruravi::REBORegInfo_t;
constexpr uint32_t kBatch = 100;

void nameRegister(REBORegInfo_t& r, uint32_t i) {
    std::memcpy(r.name, "X0", 3);
    r.regNumber = i;
    r.bitsWide = 64;
}

void nameParameter(REBOParameterInfo_t& p, uint32_t i) {
    std::memcpy(p.name, "gain", 5);
    p.id = i;
    p.dataType = ruravi::REBO_PARAM_INT;
}

// A component that reports four records.
template <class Record, void (*Fill)(Record&, uint32_t)>
ruravi::REBOReturn_t fewRecords(uint32_t start, uint32_t desired, uint32_t* count, Record* out) {
    const uint32_t n = start == 0 ? std::min(desired, 4u) : 0;
    for (uint32_t i = 0; i < n; ++i) Fill(out[i], i);
    *count = n;
    return ruravi::REBO_STATUS_OK;
}

template <class Record, void (*Fill)(Record&, uint32_t)>
void readBatches(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vk::readAllRecords<Record>(kBatch, fewRecords<Record, Fill>));
}

// The baseline: a batch of value-initialised records (zeroed, or built by their own constructor).
template <class Record, void (*Fill)(Record&, uint32_t)>
void readWholeBatch(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Record> all;
        std::vector<Record> batch(kBatch);
        uint32_t count = 0;
        fewRecords<Record, Fill>(0, kBatch, &count, batch.data());
        all.insert(all.end(), batch.begin(), batch.begin() + count);
        benchmark::DoNotOptimize(all);
    }
}

void BM_ReadShortList(benchmark::State& state) { readBatches<REBORegInfo_t, nameRegister>(state); }
BENCHMARK(BM_ReadShortList);
void BM_ReadShortListZeroedBatch(benchmark::State& state) { readWholeBatch<REBORegInfo_t, nameRegister>(state); }
BENCHMARK(BM_ReadShortListZeroedBatch);
void BM_ReadShortParameterList(benchmark::State& state) { readBatches<REBOParameterInfo_t, nameParameter>(state); }
BENCHMARK(BM_ReadShortParameterList);
void BM_ReadShortParameterListConstructedBatch(benchmark::State& state) {
    readWholeBatch<REBOParameterInfo_t, nameParameter>(state);
}
BENCHMARK(BM_ReadShortParameterListConstructedBatch);

} // namespace

// JSON parse and write throughput on a document of about 1 MB, beside a memcpy of the same bytes.
#include "framework/json/json_reader.h"
#include "framework/json/json_writer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vk::JSONValue;

// Built on the first call and kept for the rest of the run, so the benchmarks share one text and
// the pointers taken from it stay valid.
const std::string& documentText() {
    static const std::string text = [] {
        JSONValue root = JSONValue::makeObject();
        JSONValue& regions = root["regions"] = JSONValue::makeArray(0);
        // The size is tested before each append, so i is also the index of the region being added
        // and runs from 0 to 8999.
        for (uint64_t i = 0; regions.size() < 9000; ++i) {
            JSONValue region = JSONValue::makeObject();
            region["base"] = JSONValue(i * 0x10000);
            region["size"] = JSONValue(uint64_t(0x1000));
            // The cast comes before the minus, so region 5 gets -5 and not an unsigned value
            // wrapped round near 2^64.
            region["offset"] = JSONValue(-int64_t(i));
            // The added half gives every scale a fraction (0.5, 1.5, 2.5), so none is a whole
            // number.
            region["scale"] = JSONValue(0.5 + double(i));
            // The quotes and the tab can't stand raw in a JSON string, so each name makes the
            // writer escape and the parser unescape.
            region["name"] = JSONValue("region " + std::to_string(i) + " \"rw\"\t");
            region["enabled"] = JSONValue(i % 2 == 0);
            region["tags"] = JSONValue::makeArray(3);
            regions.append(std::move(region));
        }
        std::ostringstream out;
        vk::JSONStreamWriter(false, false).write(out, root);
        return out.str();
    }();
    return text;
}

// Gets the value by parsing the shared text, so the write benchmarks start from what the parser
// produces; they call it before their timed loops.
JSONValue documentValue() {
    JSONValue v;
    vk::JSONStringReader reader(documentText().c_str());
    reader.parse(v, false);
    return v;
}

void BM_Memcpy(benchmark::State& state) {
    const std::string& text = documentText();
    // Allocated once outside the loop, so that only the copying is timed.
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        // Nothing reads the copy; with the pointer escaped above, this makes the compiler treat
        // its bytes as used and keep the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Memcpy);

void BM_ParseStringReader(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        vk::JSONStringReader reader(text.c_str());
        // Made anew in each round, so the time includes building the tree and freeing it.
        JSONValue v;
        if (!reader.parse(v, false))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseStringReader)->Unit(benchmark::kMillisecond);

void BM_ParseStreamReader(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        // The stream takes its own copy of the text, and that copy is part of the measured time.
        std::istringstream in(text);
        vk::JSONStreamReader reader(in);
        JSONValue v;
        if (!reader.parse(v, false))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseStreamReader)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
    const JSONValue v = documentValue();
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        vk::JSONStreamWriter(false, false).write(out, v);
        // str() copies the output within the timed loop; the size of the last round serves for the
        // rate below.
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WriteCheckpoint(benchmark::State& state) {
    const JSONValue v = documentValue();
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        vk::JSONCheckpointWriter(false, true).write(out, v);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    // Counts this writer's own output, so its rate is per byte written and not per document.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_WriteCheckpoint)->Unit(benchmark::kMillisecond);

} // namespace

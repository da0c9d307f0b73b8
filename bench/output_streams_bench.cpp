// Message delivery of the log streams: a short message goes out of the buffer in place, a long one
// through the spill, whose capacity is kept between messages.
#include "framework/util/output_streams.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

class Sink : public vk::fsostream {
public:
    Sink() : vk::fsostream(1024) { setTrimTrailingNewlines(true); }
    size_t total = 0;

protected:
    void write(const char* text) override { total += std::strlen(text); }
};

void ShortMessage(benchmark::State& state) {
    Sink sink;
    for (auto _ : state) {
        sink << "cpu0: " << 42 << " instructions" << std::endl;
    }
    benchmark::DoNotOptimize(sink.total);
}
BENCHMARK(ShortMessage);

void LongMessage(benchmark::State& state) {
    Sink sink;
    const std::string text(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        sink << text << std::endl;
    }
    benchmark::DoNotOptimize(sink.total);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(LongMessage)->Arg(4096)->Arg(65536);

class Chunker : public vk::chunked_fostream {
public:
    Chunker() : vk::chunked_fostream(80, 1024) {}
    size_t chunks = 0;

protected:
    void writeChunk(const char*) override { ++chunks; }
};

void ChunkedMessage(benchmark::State& state) {
    Chunker chunker;
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += std::string(size_t(i * 3), 'y') + "\n";
    for (auto _ : state) {
        chunker << text << std::flush;
    }
    benchmark::DoNotOptimize(chunker.chunks);
}
BENCHMARK(ChunkedMessage);

} // namespace

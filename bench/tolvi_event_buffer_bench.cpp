// Sending and answering an event buffer that holds 100,000 events, beside the same with 10 (and
// 10,000) events.  Goal: within 2x of each other (the in-turn counters give the ratio): a send
// writes nothing in proportion to what is held.  Every round writes the same 100,000 events, the
// part not held into a second buffer that is dropped, so that each size meets the caches a run
// leaves after megabytes of events: otherwise the small size would time a send whose code and
// instance stay cached against one whose do not.
#include "bench/in_turn_medians.h"
#include "bench/tolvi_null_channel.h"
#include "debug/tolvi/services/tolvi_event_buffer.h"
#include "debug/tolvi/tolvi_instance.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using namespace tolvi::r0main;

using benchsupport::NullChannel;

struct Bench {
    Bench()
        : instance(nullptr, &channel, "bench"),
          buffer("send", ~uint64_t(0) >> 8, "ec_buf", 3, false, 0, &instance) {
        instance.registrationSucceeded(2);
        TolviU64JsonWriter fields = TolviU64JsonWriter::openObject(fieldWords);
        fields.addMemberU64("PC", 0x8000);
        fields.addMemberU64("DATA", 0x1234);
        fields.closeObject();
    }
    void fill(int64_t events) {
        for (int64_t i = 0; i < events; ++i)
            buffer.appendEvent(uint64_t(i) & 1, uint64_t(i), fieldWords.begin, fieldWords.size());
    }

    NullChannel channel;
    TolviInstance instance;
    EventBuffer buffer;
    TolviU64Buffer fieldWords;
};

constexpr int64_t kEventsPerRound = 100000;

// One round: the events written, `held` of them into b; the time of b's send.  The clock is read
// once before the timed read: its own data is as cold as the rest after a round.
double timedSend(Bench& b, Bench& others, int64_t held) {
    others.fill(kEventsPerRound - held);
    others.buffer.reset();
    b.fill(held);
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    const auto start = std::chrono::steady_clock::now();
    b.buffer.send(false);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count();
}

// Only the send is timed (manual time: pausing the benchmark's own timer costs more than a send).
void BM_EventBufferSend(benchmark::State& state) {
    Bench b;
    Bench others;
    for (auto _ : state)
        state.SetIterationTime(timedSend(b, others, state.range(0)) * 1e-9);
}
// Refilling takes long: a fixed number of rounds.
BENCHMARK(BM_EventBufferSend)->Arg(10)->Arg(10000)->Arg(kEventsPerRound)->Iterations(500)->UseManualTime();

// The smallest and the largest in turn, round by round, so that a machine whose load changes
// during the run weighs on both alike.
void BM_EventBufferSendInTurn(benchmark::State& state) {
    Bench b;
    Bench others;
    std::vector<double> few, many;
    for (auto _ : state) {
        few.push_back(timedSend(b, others, 10));
        many.push_back(timedSend(b, others, kEventsPerRound));
    }
    benchsupport::reportInTurn(state, "send_10", few, "send_100000", many);
}
BENCHMARK(BM_EventBufferSendInTurn)->Iterations(500);

void BM_EventBufferGetContent(benchmark::State& state) {
    Bench b;
    b.fill(state.range(0));
    uint64_t requestId = 0x200000001ull;
    for (auto _ : state)
        benchmark::DoNotOptimize(b.buffer.getContent(++requestId));
}
BENCHMARK(BM_EventBufferGetContent)->Arg(10)->Arg(100000);

} // namespace

// Address decoding: the decoder's lookup at 4 to 1024 windows, over random addresses and with
// locality (16 accesses to one window in a row), beside the plain newest-first linear scan over the
// same windows as the baseline; and the decoder's search and scan of its table, each forced, to
// place the size up to which it scans.  Then the whole first access of a fresh channel through
// the decoder, beside the same first access handed straight to the target.

#include "pv/bus_decoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using Read = pv::AccessRead;

// Enough addresses that no branch predictor learns their order: with 16 Ki of them a plain scan
// over a few windows was predicted almost without a miss.
constexpr size_t kAddresses = 1 << 20;

// Windows of 64 KiB, 1 MiB apart, created in shuffled order; every eighth one also has a newer
// 4 KiB window over its middle, so precedence matters.
struct Layout {
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("decoder", nullptr)};
    pv::AddressMapControl control;
    struct Window {
        uint64_t base, limit;
        vk::Port* port;
    };
    std::vector<Window> windows; // creation order
    std::vector<uint64_t> addresses;

    Layout(size_t count, bool locality) {
        vk::connectPorts(&control, decoder->findPort("pvbus_m_range"));
        std::mt19937_64 rng(count);
        std::vector<uint64_t> slots(count);
        for (size_t i = 0; i < count; ++i)
            slots[i] = i;
        std::shuffle(slots.begin(), slots.end(), rng);
        for (size_t i = 0; i < count; ++i) {
            const uint64_t base = slots[i] << 20;
            if (i % 8 == 7) {
                const uint64_t inner = base + 0x8000;
                windows.push_back({inner, inner + 0x1000, control.mapRange(inner, inner + 0xFFF, 0, 0xFFF)});
            } else {
                windows.push_back({base, base + 0x10000, control.mapRange(base, base + 0xFFFF, 0x1000, 0)});
            }
        }
        // Every address lies in some window; with locality 16 in a row share one.
        uint64_t window = 0;
        for (size_t i = 0; i < kAddresses; ++i) {
            if (!locality || i % 16 == 0) window = rng() % count;
            const Window& w = windows[window];
            addresses.push_back(w.base + rng() % (w.limit - w.base));
        }
    }

    // The baseline: the first window covering the address, newest first.
    vk::Port* linearScan(uint64_t a) const {
        for (size_t i = windows.size(); i-- > 0;)
            if (a >= windows[i].base && a < windows[i].limit) return windows[i].port;
        return nullptr;
    }
};

enum Lookup { Decoder, DecoderSearchOnly, DecoderScanOnly, LinearScan };

void lookups(benchmark::State& state, Lookup kind) {
    const Layout layout(size_t(state.range(0)), state.range(1) != 0);
    pv::BusDecoder& decoder = *layout.decoder;
    if (kind == DecoderSearchOnly) decoder.setScanLimit(0);
    if (kind == DecoderScanOnly) decoder.setScanLimit(~size_t(0));
    const bool baseline = kind == LinearScan;
    size_t i = 0;
    for (auto _ : state) {
        const uint64_t a = layout.addresses[i++ & (kAddresses - 1)];
        vk::Port* p = baseline ? layout.linearScan(a) : decoder.findMapping(a);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecoderLookup(benchmark::State& state) {
    lookups(state, Decoder);
}
void BM_LinearScanBaseline(benchmark::State& state) {
    lookups(state, LinearScan);
}
// The decoder's two ways through its table, each forced at every size: where they meet sets
// BusDecoder::kDefaultScanLimit.
void BM_DecoderSearchOnly(benchmark::State& state) {
    lookups(state, DecoderSearchOnly);
}
void BM_DecoderScanOnly(benchmark::State& state) {
    lookups(state, DecoderScanOnly);
}

// Arguments: window count, locality (0 random, 1 sixteen in a row).
void lookupArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : {4, 8, 12, 16, 24, 32, 64, 1024})
        for (int64_t locality : {0, 1})
            b->Args({n, locality});
}
// Random addresses only: with locality the cache and the branch predictor answer either way.
void crossoverArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : {1, 2, 3, 4, 8, 16, 32, 64})
        b->Args({n, 0});
}
BENCHMARK(BM_DecoderLookup)->Apply(lookupArgs);
BENCHMARK(BM_LinearScanBaseline)->Apply(lookupArgs);
BENCHMARK(BM_DecoderSearchOnly)->Apply(crossoverArgs);
BENCHMARK(BM_DecoderScanOnly)->Apply(crossoverArgs);

// ---- The first access of a channel ----

struct Target final : pv::Channel<Read>::Handler {
    pv::Bus port;
    uint64_t sum = 0;
    Target() { port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &Target::first)); }
    pv::Tx_Result first(pv::DownstreamRequest<Read>* r) { return r->terminate(this); }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<Read>* r) override {
        sum += r->address;
        return pv::OK;
    }
};

struct Sender final : pv::Channel<Read>::Handler {
    pv::Bus port;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<Read>* r) override { return port.doReadAccess(r); }
};

void firstAccess(benchmark::State& state, bool throughDecoder) {
    Layout layout(64, false);
    std::vector<std::unique_ptr<Target>> targets;
    for (const auto& w : layout.windows) {
        targets.emplace_back(new Target);
        vk::connectPorts(w.port, &targets.back()->port);
    }
    Sender sender;
    vk::connectPorts(&sender.port, throughDecoder ? layout.decoder->findPort("pvbus_s") : &targets[0]->port);
    uint8_t data[8] = {};
    uint8_t beat = 0;
    size_t i = 0;
    for (auto _ : state) {
        auto* c = pv::Channel<Read>::create(&sender, {});
        pv::AccessBeatIterator a;
        a.beatCount = 1;
        a.log2BeatSize = 3;
        a.data = data;
        a.beatResults = &beat;
        pv::DownstreamRequest<Read> r(layout.addresses[i++ & (kAddresses - 1)], &a, c);
        benchmark::DoNotOptimize(c->sendRequest(&r, false));
        c->release();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FirstAccessThroughDecoder(benchmark::State& state) {
    firstAccess(state, true);
}
void BM_FirstAccessStraightToTargetBaseline(benchmark::State& state) {
    firstAccess(state, false);
}
BENCHMARK(BM_FirstAccessThroughDecoder);
BENCHMARK(BM_FirstAccessStraightToTargetBaseline);

} // namespace

// A request on a cached channel beside a plain virtual call of the same handler: the fast path
// should cost one address translation and one indirect call more than nothing.

#include "pv/pv_channel_lookup.h"

#include <benchmark/benchmark.h>

namespace {

struct Slave final : pv::Channel<pv::AccessRead>::Handler {
    __attribute__((noinline)) pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override {
        sum += r->address;
        return pv::OK;
    }
    uint64_t sum = 0;
};

// The creator routes the first request of a page to the slave.
struct ChannelEnd final : pv::Channel<pv::AccessRead>::Handler {
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override {
        const uint64_t page = r->address & ~uint64_t(0xFFF);
        r->channel->restrictRange({page, page | 0xFFF, 0});
        return r->terminate(slave);
    }
    Slave* slave;
};

void BM_VirtualHandlerCall(benchmark::State& state) {
    Slave slave;
    pv::Channel<pv::AccessRead>::Handler* h = &slave;
    benchmark::DoNotOptimize(h);
    pv::AccessBeatIterator access;
    pv::DownstreamRequest<pv::AccessRead> r(0x40, &access, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(h->handleRequest(&r));
}
BENCHMARK(BM_VirtualHandlerCall);

void BM_CachedChannelSendRequest(benchmark::State& state) {
    Slave slave;
    auto* c = pv::Channel<pv::AccessRead>::create(&slave, pv::TransactionAttributes());
    c->handlerState = pv::Channel<pv::AccessRead>::Terminated;
    pv::AccessBeatIterator access;
    uint64_t address = 0;
    for (auto _ : state) {
        pv::DownstreamRequest<pv::AccessRead> r(address++ & 0xFFF, &access, c);
        benchmark::DoNotOptimize(c->sendRequest(&r, false));
    }
    c->release();
}
BENCHMARK(BM_CachedChannelSendRequest);

// The lookup: one map search per attribute record and one per address, then the cached path.
void BM_ChannelLookupHit(benchmark::State& state) {
    Slave slave;
    ChannelEnd end;
    end.slave = &slave;
    pv::ChannelCache<pv::AccessRead> cache;
    pv::AccessBeatIterator access;
    pv::TransactionAttributes attrs;
    pv::Channel<pv::AccessRead>* channel = nullptr;
    for (uint64_t page = 0; page < 64; ++page)
        cache.routeRequest(&end, page << 12, &access, attrs, &channel);
    uint64_t address = 0;
    for (auto _ : state) {
        address = (address + 0x1040) & 0x3FFFF;
        benchmark::DoNotOptimize(cache.routeRequest(&end, address, &access, attrs, &channel));
    }
}
BENCHMARK(BM_ChannelLookupHit);

} // namespace

// A route through a transaction intermediary beside the same route without one: after the first
// request both are cached, and the intermediary's route should cost one handler hand-over and
// one more channel request, not a new remap decision or a rebuilt downstream channel.

#include "pv/remap_route.h"

#include <benchmark/benchmark.h>

namespace {

using Read = pv::AccessRead;

struct Slave final : pv::Channel<Read>::Handler {
    pv::Tx_Result handleRequest(pv::DownstreamRequest<Read>* r) override {
        pv::Channel<Read>* c = r->channel;
        if (!(c->handlerState == pv::Channel<Read>::Terminated && c->handlers.back() == this)) {
            const uint64_t page = r->address & ~uint64_t(0xFFF);
            c->restrictRange({page, page | 0xFFF, page});
            return r->terminate(this);
        }
        sum += r->address;
        return pv::OK;
    }
    uint64_t sum = 0;
};

struct PassThrough final : pv::RemapTransactionIntermediary {
    pv::Tx_Result handleReadRequest(uint64_t a, pv::AccessBeatIterator* access,
                                    pv::RemapContextTransactionGenerator* g) override {
        return g->forwardRequest(a, access, false);
    }
    pv::Tx_Result handleWriteRequest(uint64_t a, pv::AccessBeatIterator* access,
                                     pv::RemapContextTransactionGenerator* g) override {
        return g->forwardRequest(a, access, false);
    }
};

struct Router final : pv::Channel<Read>::Handler, pv::ChannelHandlerBase::Observer {
    pv::RemapRouteContext<Read> context;
    Slave slave;
    PassThrough intermediary;
    bool pageDecisions = false;

    explicit Router(bool withIntermediary) {
        context.pageDecisionsFlag = &pageDecisions;
        context.handlerOwner = this;
        context.decide = [this, withIntermediary](pv::RemapRequest& r) {
            r.remappedPageBase = 0x80000000;
            if (withIntermediary) r.intermediary = &intermediary;
            return 0u;
        };
        context.output = [this](uint32_t) { return &slave; };
    }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<Read>* r) override {
        return pv::routeByRemapDecision(r, context, nullptr);
    }
};

void sendMany(benchmark::State& state, bool withIntermediary) {
    Router router(withIntermediary);
    auto* c = pv::Channel<Read>::create(&router, pv::TransactionAttributes());
    pv::AccessBeatIterator access;
    uint64_t offset = 0;
    for (auto _ : state) {
        const uint64_t address = 0x1000 + (offset++ & 0xFFC);
        pv::DownstreamRequest<Read> r(address - c->upstream.first + c->downstream.first, &access, c);
        benchmark::DoNotOptimize(c->sendRequest(&r, false));
    }
    c->release();
}

void BM_CachedRemappedRoute(benchmark::State& state) {
    sendMany(state, false);
}
BENCHMARK(BM_CachedRemappedRoute);

void BM_CachedRouteThroughIntermediary(benchmark::State& state) {
    sendMany(state, true);
}
BENCHMARK(BM_CachedRouteThroughIntermediary);

} // namespace

// A route through a transaction intermediary beside the same route without one: after the first
// request both are cached, and the intermediary's route should cost one handler hand-over and
// one more channel request, not a new remap decision or a rebuilt downstream channel.

#include "bench/in_turn_medians.h"
#include "pv/remap_route.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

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

// One requester's channel on a router, sending reads that walk one page.
struct Route {
    explicit Route(bool withIntermediary)
        : router(withIntermediary), c(pv::Channel<Read>::create(&router, pv::TransactionAttributes())) {}
    ~Route() { c->release(); }
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    void send() {
        const uint64_t address = 0x1000 + (offset++ & 0xFFC);
        pv::DownstreamRequest<Read> r(address - c->upstream.first + c->downstream.first, &access, c);
        benchmark::DoNotOptimize(c->sendRequest(&r, false));
    }

    Router router;
    pv::Channel<Read>* c;
    pv::AccessBeatIterator access;
    uint64_t offset = 0;
};

void sendMany(benchmark::State& state, bool withIntermediary) {
    Route route(withIntermediary);
    for (auto _ : state)
        route.send();
}

void BM_CachedRemappedRoute(benchmark::State& state) {
    sendMany(state, false);
}
BENCHMARK(BM_CachedRemappedRoute);

void BM_CachedRouteThroughIntermediary(benchmark::State& state) {
    sendMany(state, true);
}
BENCHMARK(BM_CachedRouteThroughIntermediary);

// A round of requests on one route; the time per request in ns.  Out of line, so that both
// routes run the same loop whatever the compiler inlines elsewhere.
constexpr int kRequestsPerRound = 1000;

__attribute__((noinline)) double timedRound(Route& route) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequestsPerRound; ++i)
        route.send();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / kRequestsPerRound;
}

// Both routes in turn, round by round, so that a machine whose load changes during the run weighs
// on both alike; extra_ns is what the intermediary adds per request.
void BM_CachedRouteIntermediaryInTurn(benchmark::State& state) {
    Route direct(false);
    Route through(true);
    std::vector<double> directNs, throughNs;
    for (auto _ : state) {
        directNs.push_back(timedRound(direct));
        throughNs.push_back(timedRound(through));
    }
    benchsupport::reportInTurn(state, "direct", directNs, "intermediary", throughNs);
}
BENCHMARK(BM_CachedRouteIntermediaryInTurn);

} // namespace

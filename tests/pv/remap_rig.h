#pragma once
// A small remapping route for the remap and channel-handler tests: a master with one channel, a
// router input that asks a scriptable controller, outputs that end routes like slaves, and a
// scriptable transaction intermediary.

#include "pv/remap_route.h"
#include "tests/pv/channel_fakes.h"

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace pvtest {

// A route's end: narrows a fresh channel (to the request's 4 KiB page unless told otherwise),
// terminates it, then answers each request.
template <class T> struct Slave : pv::Channel<T>::Handler {
    int routes = 0;
    int calls = 0;
    std::vector<uint64_t> addresses;
    std::vector<pv::ACEOperation> operations;
    uint64_t narrowMask = 0xFFF; // the route covers [address & ~mask, address | mask]
    bool terminates = true;
    std::function<pv::Tx_Result(pv::DownstreamRequest<T>*)> onRequest;

    pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override {
        pv::Channel<T>* c = r->channel;
        if (terminates && !(c->handlerState == pv::Channel<T>::Terminated && c->handlers.back() == this)) {
            ++routes;
            const uint64_t first = r->address & ~narrowMask;
            c->restrictRange({first, r->address | narrowMask, first});
            return r->terminate(this);
        }
        ++calls;
        addresses.push_back(r->address);
        operations.push_back(r->access->operation);
        return onRequest ? onRequest(r) : pv::OK;
    }
};

// The router input: the provisional handler of the master's channel.
template <class T> struct Router : pv::Channel<T>::Handler, pv::ChannelHandlerBase::Observer {
    pv::RemapRouteContext<T> context;
    std::vector<Slave<T>*> outputs;
    Slave<T> decodeAbort;
    pv::RemapDecisionGroup* group = nullptr;
    bool pageDecisions = false;
    int decisions = 0;
    std::function<uint32_t(pv::RemapRequest&)> decision = [](pv::RemapRequest&) { return 0u; };
    pv::ACEOperation operationAfterRoute = pv::ACEOperation::Default;
    uint8_t flagsAfterRoute = 0;
    std::vector<std::tuple<bool, bool, bool>> deadlocks;

    explicit Router(bool withController = true) {
        decodeAbort.onRequest = [](pv::DownstreamRequest<T>*) { return pv::DECODEABORT; };
        context.pageDecisionsFlag = &pageDecisions;
        context.handlerOwner = this;
        if (withController)
            context.decide = [this](pv::RemapRequest& r) {
                ++decisions;
                return decision(r);
            };
        context.output = [this](uint32_t v) -> typename pv::Channel<T>::Handler* {
            if (v < outputs.size()) return outputs[v];
            return &decodeAbort;
        };
    }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override {
        const pv::Tx_Result result = pv::routeByRemapDecision(r, context, group);
        operationAfterRoute = r->access->operation;
        flagsAfterRoute = r->access->responseFlags;
        return result;
    }
    void reportPotentialDeadlock(bool m, bool i, bool s) override { deadlocks.emplace_back(m, i, s); }

    pv::ChannelHandler<T>* handler(size_t index = 0) {
        return dynamic_cast<pv::ChannelHandler<T>*>(handlerAt(index));
    }
};

// A requester with one channel; a revoked channel is replaced by a fresh one at the next send.
template <class T> struct Master {
    Router<T>* router;
    pv::TransactionAttributes attributes;
    pv::Channel<T>* channel = nullptr;
    FakeObserver<T> observer;
    FakeBusMasterObserver busObserver;
    pv::AccessBeatIterator access;
    int revocations = 0;
    bool revoked = false;
    bool releaseOnRevoke = false; // as a channel cache does

    explicit Master(Router<T>* r, pv::TransactionAttributes attrs = {}) : router(r), attributes(attrs) {
        observer.onRevoked = [this](pv::Channel<T>*) {
            ++revocations;
            revoked = true;
            if (releaseOnRevoke) close();
        };
        access.beatCount = 1;
        open();
    }
    ~Master() { close(); }

    void open() {
        channel = pv::Channel<T>::create(router, attributes);
        channel->addObserver(&observer);
        channel->addBusMasterObserver(&busObserver);
        revoked = false;
    }
    void close() {
        if (!channel) return;
        pv::Channel<T>* c = channel;
        channel = nullptr;
        c->removeObserver(&observer);
        c->removeBusMasterObserver(&busObserver);
        c->release();
    }
    pv::Tx_Result send(uint64_t address, bool keepWindow = false) {
        if (revoked) {
            close();
            open();
        }
        pv::DownstreamRequest<T> r(address - channel->upstream.first + channel->downstream.first, &access,
                                   channel);
        return channel->sendRequest(&r, keepWindow);
    }
};

struct Intermediary final : pv::RemapTransactionIntermediary {
    int requests = 0;
    int ended = 0;
    bool keepDirectAccess = false;
    std::vector<uint64_t> addresses;
    std::vector<bool> reads;
    pv::RemapContextTransactionGenerator* lastGenerator = nullptr;
    std::function<pv::Tx_Result(uint64_t, pv::AccessBeatIterator*, pv::RemapContextTransactionGenerator*)>
        onRequest;

    pv::Tx_Result handle(bool read, uint64_t a, pv::AccessBeatIterator* access,
                         pv::RemapContextTransactionGenerator* g) {
        ++requests;
        reads.push_back(read);
        addresses.push_back(a);
        lastGenerator = g;
        return onRequest ? onRequest(a, access, g) : g->forwardRequest(a, access, keepDirectAccess);
    }
    pv::Tx_Result handleReadRequest(uint64_t a, pv::AccessBeatIterator* access,
                                    pv::RemapContextTransactionGenerator* g) override {
        return handle(true, a, access, g);
    }
    pv::Tx_Result handleWriteRequest(uint64_t a, pv::AccessBeatIterator* access,
                                     pv::RemapContextTransactionGenerator* g) override {
        return handle(false, a, access, g);
    }
    void remapContextEnded(pv::RemapContextTransactionGenerator*) override { ++ended; }
};

// Master -> router (controller) -> one output slave; the intermediary is named by decisions that
// want it.  Members go in reverse order: the master's channel first.
template <class T> struct Rig {
    Slave<T> slave;
    Router<T> router;
    std::unique_ptr<Intermediary> intermediary = std::make_unique<Intermediary>();
    Master<T> master{&router};

    explicit Rig(bool withController = true) : router(withController) { router.outputs.push_back(&slave); }
    ~Rig() { master.close(); }

    // Decisions move the request's page to `page` and route through the intermediary.
    void throughIntermediary(uint64_t page) {
        router.decision = [this, page](pv::RemapRequest& r) {
            r.remappedPageBase = page;
            r.intermediary = intermediary.get();
            r.intermediaryValue = 0;
            return 0u;
        };
    }
};

} // namespace pvtest

// Reads through the memory protection engine on a kept channel.  Baseline: the engine disabled.  A
// read by the page's owner should cost the same once its route is kept; a read by another address
// space passes the intermediary and its data transform on every access.

#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "model/base/component.h"
#include "pv/memory_protection_engine.h"
#include "pv/pv_bus.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using Read = pv::AccessRead;

struct Memory final : pv::Channel<Read>::Handler {
    pv::Bus port;
    uint8_t bytes[4096] = {};
    Memory() { port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &Memory::handleRequest)); }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<Read>* r) override {
        pv::Channel<Read>* c = r->channel;
        if (!(c->handlerState == pv::Channel<Read>::Terminated && !c->handlers.empty() &&
              c->handlers.back() == this)) {
            const uint64_t page = r->address & ~uint64_t(0xFFF);
            c->restrictRange({page, page | 0xFFF, page});
            return r->terminate(this);
        }
        pv::AccessBeatIterator* a = r->access;
        std::memcpy(a->data, &bytes[r->address & 0xFFF], size_t(a->beatCount) * a->beatBytes());
        a->currentBeat = a->beatCount;
        return pv::OK;
    }
};

struct Sender final : pv::Channel<Read>::Handler {
    pv::Bus* port = nullptr;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<Read>* r) override { return port->doReadAccess(r); }
};

// owner: the address space that touches the page first; reader: the one that reads in the loop.
void readThroughEngine(benchmark::State& state, bool enable, uint32_t owner, uint32_t reader) {
    vk::Params params;
    params["enable"].set(enable ? "true" : "false");
    vk::ComponentFactory* f = pv::createPVMemoryProtectionEngineFactory();
    std::unique_ptr<vk::ComponentBase> mpe(f->instantiate("bench.mpe", nullptr, params));
    f->release();
    pv::Bus masterPort;
    Memory memory;
    Sender sender;
    sender.port = &masterPort;
    vk::connectPorts(&masterPort, mpe->findPort("pvbus_s"));
    vk::connectPorts(mpe->findPort("pvbus_m"), &memory.port);

    uint8_t data[8];
    pv::AccessBeatIterator a;
    a.beatCount = 1;
    a.log2BeatSize = 3;
    a.data = data;
    auto readOnce = [&](pv::Channel<Read>* c, uint64_t address) {
        a.currentBeat = 0;
        pv::DownstreamRequest<Read> r(address, &a, c);
        return c->sendRequest(&r, false);
    };
    pv::TransactionAttributes first;
    first.setSecurityState(pv::TransactionAttributes::SecurityState(owner));
    pv::Channel<Read>* touch = pv::Channel<Read>::create(&sender, first);
    readOnce(touch, 0x1000);
    touch->release();

    pv::TransactionAttributes attrs;
    attrs.setSecurityState(pv::TransactionAttributes::SecurityState(reader));
    pv::Channel<Read>* c = pv::Channel<Read>::create(&sender, attrs);
    uint64_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(readOnce(c, 0x1000 + offset));
        offset = (offset + 8) & 0xFF8;
    }
    c->release();
}

void BM_Disabled(benchmark::State& state) {
    readThroughEngine(state, false, 0, 0);
}
void BM_OwnerReads(benchmark::State& state) {
    readThroughEngine(state, true, 1, 1);
}
void BM_OtherSpaceReads(benchmark::State& state) {
    readThroughEngine(state, true, 0, 1);
}

BENCHMARK(BM_Disabled);
BENCHMARK(BM_OwnerReads);
BENCHMARK(BM_OtherSpaceReads);

} // namespace

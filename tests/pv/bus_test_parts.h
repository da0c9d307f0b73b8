#pragma once
// A memory slave whose routes span 64 KiB, and the sender a test master puts at the start of its
// channels, for the bus-service component tests.

#include "pv/pv_bus.h"

#include <cstring>
#include <vector>

namespace pvtest {

// 64 KiB of memory; every route it ends covers the whole of it, so routes through the monitor
// span many pages.
struct MemorySlave {
    pv::Bus port;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
    int writes = 0;
    bool grantDirectWrites = false;
    pv::Tx_Result answer = pv::OK; // of every access after the route is built
    std::vector<uint32_t> flagsSeen;

    MemorySlave() {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &MemorySlave::read));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &MemorySlave::write));
    }
    template <class T> bool route(pv::DownstreamRequest<T>* r, typename pv::Channel<T>::Handler* self) {
        pv::Channel<T>* c = r->channel;
        if (c->handlerState == pv::Channel<T>::Terminated && !c->handlers.empty() &&
            c->handlers.back() == self)
            return false;
        c->restrictRange(
            {r->address & ~uint64_t(0xFFFF), r->address | 0xFFFF, r->address & ~uint64_t(0xFFFF)});
        return true;
    }
    struct ReadEnd : pv::Channel<pv::AccessRead>::Handler {
        MemorySlave* s;
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override {
            if (s->route(r, this)) return r->terminate(this);
            s->flagsSeen.push_back(r->channel->attributes.flags);
            const size_t n = size_t(r->access->beatCount) * r->access->beatBytes();
            if (r->access->data) std::memcpy(r->access->data, &s->bytes[r->address & 0xFFFF], n);
            return s->answer;
        }
    } readEnd;
    struct WriteEnd : pv::Channel<pv::AccessWrite>::Handler {
        MemorySlave* s;
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessWrite>* r) override {
            if (s->route(r, this)) return r->terminate(this);
            s->flagsSeen.push_back(r->channel->attributes.flags);
            ++s->writes;
            if (s->grantDirectWrites && r->access->directAccessRequested) {
                r->access->writeHostPointer = s->bytes.data();
                r->access->writeDirectAllowed = 1;
                r->access->setWindow(r->channel->downstream);
            }
            const size_t n = size_t(r->access->beatCount) * r->access->beatBytes();
            if (r->access->data) std::memcpy(&s->bytes[r->address & 0xFFFF], r->access->data, n);
            return s->answer;
        }
    } writeEnd;
    pv::Tx_Result read(pv::DownstreamRequest<pv::AccessRead>* r) {
        readEnd.s = this;
        return readEnd.handleRequest(r);
    }
    pv::Tx_Result write(pv::DownstreamRequest<pv::AccessWrite>* r) {
        writeEnd.s = this;
        return writeEnd.handleRequest(r);
    }
};

template <class T> struct Sender : pv::Channel<T>::Handler {
    pv::Bus* port = nullptr;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override {
        if constexpr (pv::Channel<T>::kIsRead)
            return port->doReadAccess(r);
        else
            return port->doWriteAccess(r);
    }
};

} // namespace pvtest

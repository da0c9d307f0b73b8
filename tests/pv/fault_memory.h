#pragma once
// A memory slave for bus-service tests: sparse 4 KiB pages over the whole 64-bit space (a page
// reads as a pattern of its address until written), one route per page, and error injection: a
// hook may answer any served access with an error instead of serving it.  Whole transactions
// (read, write and their debug forms) are served as requests too.

#include "pv/legacy_transaction_adapter.h"
#include "pv/pv_bus.h"

#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace pvtest {

struct FaultMemory {
    pv::Bus port;
    // Returns Undefined to serve the access, anything else to answer it so.
    std::function<pv::Tx_Result(bool isRead, uint64_t address, uint32_t beats)> inject;
    // Runs inside every served access, before it is served.
    std::function<void(bool isRead, uint64_t address, uint32_t beats)> during;
    struct Served {
        bool isRead;
        uint64_t address;
        uint32_t beats;
        pv::TransactionAttributes attributes;
    };
    std::vector<Served> served;
    std::map<uint64_t, std::vector<uint8_t>> pages;
    pv::LegacyTransactionAdapter legacy;

    static uint8_t pattern(uint64_t address) { return uint8_t(address * 13 + 7); }

    uint8_t& at(uint64_t address) {
        std::vector<uint8_t>& p = pages[address & ~uint64_t(0xFFF)];
        if (p.empty()) {
            p.resize(4096);
            for (uint64_t i = 0; i < 4096; ++i)
                p[i] = pattern((address & ~uint64_t(0xFFF)) + i);
        }
        return p[address & 0xFFF];
    }
    std::vector<uint8_t> bytes(uint64_t address, size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i)
            out[i] = at(address + i);
        return out;
    }
    std::vector<uint8_t> page(uint64_t base) { return bytes(base & ~uint64_t(0xFFF), 4096); }
    void fill(uint64_t address, const std::vector<uint8_t>& data) {
        for (size_t i = 0; i < data.size(); ++i)
            at(address + i) = data[i];
    }

    struct End : pv::Channel<pv::AccessRead>::Handler, pv::Channel<pv::AccessWrite>::Handler {
        FaultMemory* m = nullptr;
        template <class T> pv::Tx_Result serve(pv::DownstreamRequest<T>* r, bool isRead) {
            pv::Channel<T>* c = r->channel;
            if (c->handlerState != pv::Channel<T>::Terminated || c->handlers.empty() ||
                c->handlers.back() != static_cast<typename pv::Channel<T>::Handler*>(this)) {
                const uint64_t page = r->address & ~uint64_t(0xFFF);
                c->restrictRange({page, page | 0xFFF, page});
                return r->terminate(this);
            }
            pv::AccessBeatIterator* a = r->access;
            m->served.push_back({isRead, r->address, a->beatCount, c->attributes});
            if (m->during) m->during(isRead, r->address, a->beatCount);
            if (m->inject) {
                const pv::Tx_Result e = m->inject(isRead, r->address, a->beatCount);
                if (e != pv::Undefined) return e;
            }
            const uint64_t n = uint64_t(a->beatCount - a->currentBeat) * a->beatBytes();
            if (a->data) {
                for (uint64_t i = 0; i < n; ++i) {
                    if (isRead)
                        a->data[i] = m->at(r->address + i);
                    else
                        m->at(r->address + i) = a->data[i];
                }
            }
            if (a->beatResults)
                std::memset(a->beatResults + a->currentBeat, pv::OK, a->beatCount - a->currentBeat);
            a->moveToBeat(a->beatCount);
            a->accumulatedLatency += 5;
            return pv::OK;
        }
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* r) override {
            return serve(r, true);
        }
        pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessWrite>* r) override {
            return serve(r, false);
        }
    } end;

    FaultMemory() {
        end.m = this;
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &FaultMemory::read));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &FaultMemory::write));
        legacy.attach(&port, "memory", nullptr);
    }
    pv::Tx_Result read(pv::DownstreamRequest<pv::AccessRead>* r) { return end.serve(r, true); }
    pv::Tx_Result write(pv::DownstreamRequest<pv::AccessWrite>* r) { return end.serve(r, false); }
};

} // namespace pvtest

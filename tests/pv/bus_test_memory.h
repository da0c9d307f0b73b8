/*
 * Serves bus requests in two stages. A request without a route enters through the port, where
 * route() narrows its channel to a page and ends it at the memory; requests at the route's end
 * arrive in handleRequest, and both directions meet in serve(). The public fields steer what
 * serve() grants and record what it saw, so a test sets them before sending and reads them
 * afterwards.
 */
#pragma once
// A small memory at the other end of a master's "pvbus_m", for the generator tests.

#include "pv/pv_bus.h"
#include "pv/pv_channel.h"

#include <cstring>
#include <functional>
#include <vector>

namespace pvtest {

using pv::AccessRead;
using pv::AccessWrite;

// 64 KiB of memory behind a bus port: each route ends at the 4 KiB page of its first address.
struct TestMemory : pv::Channel<AccessRead>::Handler, pv::Channel<AccessWrite>::Handler {
    pv::Bus port;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    int routes = 0;
    int served = 0;
    bool grantWindow = false;
    uint8_t* windowBase = nullptr; // host memory of the windows instead of `bytes`
    uint64_t windowPages = 1;
    bool bothDirectionsHint = false;
    std::function<void(pv::AccessBeatIterator*, const pv::TransactionAttributes&)> during;
    std::vector<pv::TransactionAttributes> routedAttributes;
    struct Served {
        uint64_t address;
        uint32_t beats;
        bool isRead;
    };
    std::vector<Served> requests;

    TestMemory() {
        port.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &TestMemory::route<AccessRead>));
        port.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &TestMemory::route<AccessWrite>));
    }

    template <class T> pv::Tx_Result route(pv::DownstreamRequest<T>* r) {
        ++routes;
        routedAttributes.push_back(r->channel->attributes);
        const uint64_t page = r->address & ~uint64_t(0xFFF);
        // Address 0x5678 gives 0x5000, 0x5FFF and 0x5000 again.
        r->channel->restrictRange({page, page | 0xFFF, page});
        return r->terminate(this);
    }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<AccessRead>* r) override { return serve(r, true); }
    pv::Tx_Result handleRequest(pv::DownstreamRequest<AccessWrite>* r) override { return serve(r, false); }

    template <class T> pv::Tx_Result serve(pv::DownstreamRequest<T>* r, bool isRead) {
        ++served;
        pv::AccessBeatIterator* a = r->access;
        requests.push_back({r->address, a->beatCount, isRead});
        // Runs after the request is recorded but before the length is computed, so a beat count
        // changed here affects the copy and not the entry in `requests`.
        if (during) during(a, r->channel->attributes);
        const uint64_t n = uint64_t(a->beatCount) * a->beatBytes();
        // Four 8-byte beats at 0xFFF0 would end at 0x10010, past 0x10000, so they abort with no
        // data moved. The request still counts in `served` and `requests`.
        if (r->address + n > bytes.size()) return pv::ABORT;
        if (a->data && n) {
            if (isRead)
                std::memcpy(a->data, &bytes[r->address], n);
            else
                std::memcpy(&bytes[r->address], a->data, n);
        }
        if (a->beatResults) std::memset(a->beatResults, pv::OK, a->beatCount);
        a->currentBeat = a->beatCount;
        a->accumulatedLatency += 5;
        if (a->directAccessRequested && grantWindow) {
            const uint64_t page = r->address & ~uint64_t(0xFFF);
            // One page at 0x2345 grants [0x2000, 0x2FFF]; four pages grant [0, 0x3FFF] wherever
            // the access was. `first` is added to either base pointer, so windowBase has to stand
            // for address 0, not for the page.
            const uint64_t first = windowPages > 1 ? 0 : page;
            a->readHostPointer = a->writeHostPointer = (windowBase ? windowBase : bytes.data()) + first;
            a->setWindow({first, first + windowPages * 0x1000 - 1});
            a->readLatency = 3;
            a->writeLatency = 4;
        }
        if (bothDirectionsHint) a->directAccessHint = 1;
        return pv::OK;
    }
};

} // namespace pvtest

#pragma once
// The address decoder: one upstream bus port ("pvbus_s") and one downstream port per address
// window, created at run time through "pvbus_m_range", plus an optional default port.  A request
// goes to the newest window covering its address, translated into the window's target (a target
// shorter than its window repeats across it); its channel is narrowed to the 4 KiB page.  Addresses
// that nothing covers end at an aborting endpoint inside the decoder.  Bus-map changes of a target
// go upstream as the pieces of the decoder's address space that still route to that target.
//
// Lookups go through a flattened table of the windows (rebuilt after a change) and a one-entry
// cache of the last span it found, so the cost does not grow with the number of windows.

#include "framework/component/component_factory.h"
#include "model/base/component.h"
#include "pv/address_map_control.h"
#include "pv/bus_map.h"
#include "pv/legacy_transaction_adapter.h"
#include "pv/pv_bus.h"
#include "pv/remap_decision_group.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pv {

// Ends routes that nothing serves: every request answers ABORT, every beat too.
template <class T> class AbortingDownStreamRequestEndpoint final : public Channel<T>::Handler {
public:
    Tx_Result handleRequest(DownstreamRequest<T>* request) override {
        AccessBeatIterator* a = request->access;
        if (a->beatResults)
            for (uint32_t i = 0; i < a->beatCount; ++i)
                a->beatResults[i] = uint8_t(ABORT);
        a->currentBeat = a->beatCount;
        return ABORT;
    }
};

class BusDecoder : public vk::Component {
public:
    // One downstream port: the window [base, limit) folded onto [targetBase, targetBase + targetSize).
    class BusMapping : public Bus {
    public:
        BusMapping(BusDecoder* owner, uint64_t b, uint64_t l, uint64_t tb, uint64_t ts);
        ~BusMapping() override;

        bool isEmpty() const { return limit <= base; }

        BusDecoder* decoder;
        Bus* upstreamPort;
        uint64_t base;
        uint64_t limit;
        uint64_t targetBase;
        // 0 stands for the whole address space (no repetition).
        uint64_t targetSize;

    private:
        void onBusMapChanged(uint64_t b, uint64_t s) { decoder->mappingBusMapChanged(this, b, s); }
    };

    // A resolved span of upstream addresses and the mapping serving it (null: nothing, the default
    // mapping applies).
    struct Decode {
        uint64_t first;
        uint64_t last;
        BusMapping* mapping;
    };

    BusDecoder(const std::string& name, vk::SimulationContext* context);
    ~BusDecoder() override;

    AddressMapControl& rangePort() { return pvbus_m_range_; }
    Bus& upstreamPort() { return pvbus_s_; }
    DecoderBusNode& busNode() { return node_; }

    vk::Port* mapRange(uint64_t base, uint64_t top, uint64_t targetBase, uint64_t targetTop);
    vk::Port* mapDefault();
    void unmapRange(vk::Port* port);

    // The ranged mapping serving `address` (null: none) and the span around it served alike.
    // Inline for the hot path: the last span answers again without a search.
    Decode decode(uint64_t address) {
        // One comparison: with random addresses either bound alone would be a coin flip.
        if (address - cache_.first < cacheSize_) return cache_;
        return decodeSlow(address);
    }
    // The mapping serving `address`, the default one included (null: the address aborts).
    BusMapping* findMapping(uint64_t address) {
        BusMapping* m = decode(address).mapping;
        return m ? m : default_;
    }
    // Up to this many windows a lookup scans them instead of searching the flattened table;
    // bus_decoder_bench measures where the two meet (between 2 and 3 windows).
    static constexpr size_t kDefaultScanLimit = 2;
    void setScanLimit(size_t windows) {
        scanLimit_ = windows;
        invalidate();
    }

    // Ranged mappings, oldest first (holes skipped).
    std::vector<BusMapping*> mappings() const;
    BusMapping* defaultMapping() const { return default_; }

    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* request);
    void discoverDownstreamChildDVMNodes(DVM::DownstreamVisitor* visitor);

private:
    struct Segment {
        uint64_t start;
        BusMapping* mapping;
    };

    template <class T> Tx_Result route(DownstreamRequest<T>* request);
    template <class T> Tx_Result abort(DownstreamRequest<T>* request, const Decode& d, bool narrow);
    void reportNotAddressRouted();
    void answerDiscovery();

    Decode decodeSlow(uint64_t address);
    Decode remember(uint64_t first, uint64_t last, BusMapping* mapping);
    void rebuildTable();
    void invalidate() {
        tableValid_ = false;
        cacheSize_ = 0;
    }

    void mappingBusMapChanged(BusMapping* m, uint64_t b, uint64_t s);
    void notifyUpstream(uint64_t base, uint64_t size);

    // Walks of the range list: removals meanwhile leave holes, closed (in order) at the end.
    void beginWalk() { ++walkDepth_; }
    void endWalk();
    // The mapping is out of every list; it is deleted once no request is on its way through it.
    void retire(BusMapping* m);
    void flushRetired();

    DecoderBusNode node_;
    AddressMapControl pvbus_m_range_;
    Bus pvbus_s_;
    LegacyTransactionAdapter legacy_; // after the port it serves
    std::vector<BusMapping*> ranges_; // oldest first; null entries are holes
    int32_t walkDepth_ = 0;
    BusMapping* default_ = nullptr;
    AbortingDownStreamRequestEndpoint<AccessRead> readAbort_;
    AbortingDownStreamRequestEndpoint<AccessWrite> writeAbort_;
    // Routes ending at the endpoints above: they must not outlive the decoder.
    RemapDecisionGroup abortRoutes_;

    struct Window {
        uint64_t base;
        uint64_t size; // not 0: empty windows are left out
        BusMapping* mapping;
    };
    std::vector<Segment> table_;
    // The non-empty windows, newest first, for the scan of small maps.
    std::vector<Window> windows_;
    // The table split for the search: segment starts (ascending, the first 0) and their mappings.
    std::vector<uint64_t> starts_;
    std::vector<BusMapping*> segmentMappings_;
    bool tableValid_ = false;
    size_t scanLimit_ = kDefaultScanLimit;
    bool scan_ = false; // the table has at most scanLimit_ windows
    Decode cache_ = {1, 0, nullptr};
    // Addresses in the cached span; 0 when none (or the span is the whole space, never cached).
    uint64_t cacheSize_ = 0;

    int32_t requestsInFlight_ = 0;
    std::vector<BusMapping*> retired_;
};

class BusDecoderFactory : public vk::BasicComponentFactory {
public:
    void release() override { delete this; }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override;
};

// A new factory; the caller releases it.
vk::ComponentFactory* createBusDecoderFactory();

} // namespace pv

#include "pv/streaming_generator.h"
#include "pv/bus_page.h"

#include "pv/bus_master.h"

#include <algorithm>
#include <cstring>

namespace pv {

namespace {


} // namespace

// ---- PrefetchRegion ----

PrefetchRegion::PrefetchRegion(StreamingTransactionGeneratorImpl* g, uint64_t f, uint64_t l)
    : first(f), last(l), useFastRAM(g->channelEnd_ && g->channelEnd_->fastRAMEnabled), generator(g) {}

PrefetchRegion::~PrefetchRegion() {
    if (Channel<AccessRead>* c = channel_) {
        channel_ = nullptr;
        c->removeBusMasterObserver(this);
        c->addRef();
        c->detach(this, nullptr);
        c->dropHandlers();
        c->upstream = c->downstream = AddressRange();
        c->release();
        c->release();
    }
}

Channel<AccessRead>* PrefetchRegion::ensureChannel() {
    if (channel_) return channel_;
    ChannelBusMasterUncached* end = generator->channelEnd_;
    if (end) {
        channel_ = Channel<AccessRead>::create(end->readHandler(), generator->attributes_);
    } else {
        channel_ = Channel<AccessRead>::create(nullptr, generator->attributes_);
        channel_->dropHandlers();
    }
    channel_->addObserver(this);
    channel_->addBusMasterObserver(this);
    return channel_;
}

void PrefetchRegion::releaseChannel() {
    if (Channel<AccessRead>* c = channel_) {
        channel_ = nullptr;
        c->removeObserver(this);
        c->removeBusMasterObserver(this);
        c->release();
    }
    dropDirect();
}

void PrefetchRegion::channelRevoked(Channel<AccessRead>* c) {
    if (c != channel_) return;
    channel_ = nullptr;
    c->removeBusMasterObserver(this);
    c->release();
    dropDirect();
}

void PrefetchRegion::invalidate(uint64_t, uint64_t) {
    dropDirect();
}

void PrefetchRegion::revokeRange(uint64_t start, uint64_t size) {
    const bool empty = size == 0 || start + (size - 1) < start;
    invalidate(empty ? 1 : start, empty ? 0 : start + (size - 1));
}

uint8_t* PrefetchRegion::getHostPointer(uint64_t address) {
    Channel<AccessRead>* c = ensureChannel();
    AccessBeatIterator a;
    a.operation = ACEOperation::Default;
    a.beatCount = 0;
    a.log2BeatSize = -1;
    a.directAccessRequested = 1;
    a.tagWindow.valid = 3;
    c->addRef();
    DownstreamRequest<AccessRead> request(first - c->upstream.first + c->downstream.first, &a, c);
    const Tx_Result result = c->sendRequest(&request, false);
    c->release();
    if (result != OK || !a.readHostPointer) return nullptr;
    return a.readHostPointer + (a.directAccessRange().first - a.windowFirst) + (address - first);
}

bool PrefetchRegion::fetch(uint64_t address, AccessBeatIterator* a) {
    FastRAM::BusMaster* store = generator->channelEnd_ ? generator->channelEnd_->fastRAMStore : nullptr;
    uint64_t length = 0;
    if (a->log2BeatSize != -1) length = uint64_t(a->beatCount) << a->log2BeatSize;
    if (useFastRAM && store && store->servesRange(address, length)) {
        // Without a slab (the store reported why) there is nothing to copy from: the bus serves it.
        if (FastRAM::Slab* slab = store->getSlab(address, this)) {
            const uint64_t offset = address & (FastRAM::kSlabSize - 1);
            const uint64_t page = address & ~kBusPageOffsetMask;
            if (a->claim) slab->claimPage(offset, page, this);
            if (length) std::memcpy(a->data, slab->memory() + offset, length);
            a->setWindow({page, page | kBusPageOffsetMask});
            a->readHostPointer = slab->memory() + (offset & ~kBusPageOffsetMask);
            a->readDirectAllowed = 1;
            return true;
        }
    }
    Channel<AccessRead>* c = ensureChannel();
    if (a->beatCount) a->accumulatedLatency = generator->getLatency();
    c->addRef();
    DownstreamRequest<AccessRead> request(address - c->upstream.first + c->downstream.first, a, c);
    const Tx_Result result = c->sendRequest(&request, false);
    c->release();
    if (a->beatCount) generator->setLatency(a->accumulatedLatency);
    return result == OK;
}

bool PrefetchRegion::tryDirect(uint64_t address) {
    AccessBeatIterator a;
    a.operation = ACEOperation::Default;
    a.beatCount = 0;
    a.log2BeatSize = -1;
    a.directAccessRequested = 1;
    a.claim = generator->tracking_ ? 1 : 0;
    a.tagWindow.valid = 3;
    if (!fetch(address, &a) || !a.directAccessRequested) return false;
    const AddressRange w = a.directAccessRange();
    if (!a.readHostPointer || w.empty() || w.last - w.first != kBusPageOffsetMask) return false;
    uint8_t* host = a.readHostPointer + (w.first - a.windowFirst);
    if (reinterpret_cast<uintptr_t>(host) & kBusPageOffsetMask) return false;
    first = std::max(first, w.first);
    last = clipToNext(w.last);
    dropBuffer();
    buffer = host + (first - w.first);
    kind = Direct;
    return true;
}

bool PrefetchRegion::fill(uint64_t address, uint32_t wanted, uint32_t* count) {
    const uint64_t end = std::min(last, address | kBusPageOffsetMask);
    const uint64_t n = std::min<uint64_t>(end - address + 1, wanted);
    if (!buffer || kind == Direct) {
        buffer = new uint8_t[kBusPageOffsetMask + 1];
        kind = Owned;
        const uint64_t start = std::max(first, address & ~kBusPageOffsetMask);
        const uint64_t stop = clipToNext(end);
        if (stop < start) {
            first = 1;
            last = 0;
        } else {
            first = start;
            last = stop;
        }
    }
    AccessBeatIterator a;
    a.operation = ACEOperation::Default;
    a.data = buffer;
    a.beatCount = uint32_t(n);
    a.log2BeatSize = 0;
    a.currentBeat = 0;
    a.tagWindow.valid = 3;
    *count = uint32_t(n);
    return fetch(address, &a);
}

// ---- The generator ----

StreamingTransactionGeneratorImpl::StreamingTransactionGeneratorImpl(
    StreamingTransactionGeneratorFactory* factory, ChannelBusMasterUncached* channelEnd)
    : factory_(factory), channelEnd_(channelEnd) {}

StreamingTransactionGeneratorImpl::~StreamingTransactionGeneratorImpl() {
    if (factory_) factory_->forget(this);
    deleteRegions();
}

void StreamingTransactionGeneratorImpl::deleteRegions() {
    while (PrefetchRegion* r = head_) {
        head_ = r->next;
        delete r;
    }
    current_ = nullptr;
    positioned_ = false;
}

void StreamingTransactionGeneratorImpl::setStreamRange(uint64_t first, uint64_t size) {
    const uint64_t current = first_ > last_ ? 0 : last_ - first_ + 1;
    if (first == first_ && size == current) return;
    deleteRegions();
    if (size == 0 || first + (size - 1) < first) {
        first_ = 1;
        last_ = 0;
    } else {
        first_ = first;
        last_ = first + (size - 1);
    }
}

void StreamingTransactionGeneratorImpl::setAttributes(const TransactionAttributes* attributes) {
    if (attributes) attributes_ = *attributes;
    deleteRegions();
}

void StreamingTransactionGeneratorImpl::disableDirectAccessTracking(bool disable) {
    tracking_ = !disable;
    deleteRegions();
}

PrefetchRegion* StreamingTransactionGeneratorImpl::advance(PrefetchRegion* region) {
    const uint64_t c = region->last + 1;
    if (PrefetchRegion* n = region->next) {
        if (c == n->first) return n;
        PrefetchRegion* gap =
            c < n->first ? new PrefetchRegion(this, c, n->first - 1) : new PrefetchRegion(this, 1, 0);
        gap->next = n;
        region->next = gap;
        return gap;
    }
    if (region->last < last_) {
        auto* tail = new PrefetchRegion(this, c, last_);
        region->next = tail;
        return tail;
    }
    return nullptr;
}

void StreamingTransactionGeneratorImpl::seek(uint64_t address) {
    if (first_ > last_ || address < first_ || address > last_) {
        current_ = nullptr;
        return;
    }
    if (positioned_ && current_) current_->dropBuffer();
    if (!head_) head_ = new PrefetchRegion(this, first_, last_);
    if (address < head_->first) {
        auto* front = head_->first - 1 >= first_ ? new PrefetchRegion(this, first_, head_->first - 1)
                                                 : new PrefetchRegion(this, 1, 0);
        front->next = head_;
        head_ = front;
    }
    address_ = address;
    positioned_ = false;
    PrefetchRegion* r = head_;
    while (r && !r->contains(address))
        r = advance(r);
    if (r) current_ = r;
}

const uint8_t* StreamingTransactionGeneratorImpl::directBytes(PrefetchRegion* region,
                                                              uint64_t* available) const {
    const uint64_t skip = address_ - region->first;
    *available = region->size() - skip;
    return region->buffer + skip;
}

bool StreamingTransactionGeneratorImpl::getData(const uint8_t** data, uint32_t* length) {
    const uint32_t wanted = *length;
    PrefetchRegion* region = current_;
    if (!region) {
        *data = nullptr;
        *length = 0;
        positioned_ = false;
        return false;
    }
    const uint8_t* p = nullptr;
    uint64_t available = 0;
    if (region->kind == PrefetchBuffer::Direct && region->buffer) {
        p = directBytes(region, &available);
    } else if (region->tryDirect(address_)) {
        if (!region->contains(address_)) {
            *data = nullptr;
            *length = 0;
            return positioned_;
        }
        p = directBytes(region, &available);
    } else {
        uint32_t read = 0;
        if (!region->fill(address_, wanted, &read)) {
            *data = nullptr;
            *length = 0;
            return positioned_;
        }
        p = region->buffer;
        available = read;
    }
    const uint32_t count = uint32_t(std::min<uint64_t>(wanted, available));
    address_ += count;
    if (!region->contains(address_) || address_ < first_ || address_ > last_) {
        current_ = advance(region);
        positioned_ = false;
    } else {
        positioned_ = true;
    }
    *data = p;
    *length = count;
    return true;
}

// ---- Factory ----

StreamingTransactionGeneratorFactory::~StreamingTransactionGeneratorFactory() {
    while (!generators_.empty()) {
        if (StreamingTransactionGeneratorImpl* g = generators_.takeLast()) {
            g->detachFromFactory();
            delete g;
        }
    }
}

StreamingTransactionGenerator* StreamingTransactionGeneratorFactory::create() {
    auto* g = new StreamingTransactionGeneratorImpl(this, channelEnd_);
    generators_.push_back(g);
    return g;
}

size_t StreamingTransactionGeneratorFactory::generatorCount() const {
    size_t n = 0;
    for (size_t i = 0; i < generators_.size(); ++i)
        n += generators_[i] != nullptr;
    return n;
}

} // namespace pv

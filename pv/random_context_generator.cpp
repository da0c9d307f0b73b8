#include "pv/random_context_generator.h"
#include "pv/bus_page.h"

#include "pv/bus_master.h"
#include "pv/pv_payloads.h"

#include <algorithm>
#include <cstring>

namespace pv {

namespace {

const TransactionAttributes& orDefault(const TransactionAttributes* attributes) {
    static const TransactionAttributes none;
    return attributes ? *attributes : none;
}

// Every beat answers `result`; nothing was sent.
Tx_Result refuseAll(AccessBeatIterator* a, Tx_Result result) {
    a->currentBeat = a->beatCount;
    if (a->beatResults) std::memset(a->beatResults, int(result), a->beatCount);
    return result;
}

uint64_t recordBytes(const AccessBeatIterator& a) {
    if (a.log2BeatSize < 0) return 0;
    if (a.log2BeatSize > 12) return a.beatCount ? kBusPageOffsetMask + 2 : 0;
    return uint64_t(a.beatCount) << a.log2BeatSize;
}

} // namespace

RandomContextTransactionGeneratorImpl::RandomContextTransactionGeneratorImpl(
    RandomContextTransactionGeneratorFactory* factory, ChannelBusMaster* channelEnd)
    : useFastRAM_(channelEnd->fastRAMEnabled), store_(channelEnd->fastRAMStore), factory_(factory),
      channelEnd_(channelEnd) {}

RandomContextTransactionGeneratorImpl::~RandomContextTransactionGeneratorImpl() {
    if (factory_) factory_->forget(this);
}

bool RandomContextTransactionGeneratorImpl::requestDirectAccess(bool isRead,
                                                                const TransactionAttributes* attributes,
                                                                AccessHeader* header, uint64_t address,
                                                                DirectAccessDescriptor* descriptor) {
    return requestDirectAccess(isRead, attributes, header, address, descriptor, nullptr);
}

bool RandomContextTransactionGeneratorImpl::requestDirectAccess(bool isRead,
                                                                const TransactionAttributes* attributes,
                                                                AccessHeader* header, uint64_t address,
                                                                DirectAccessDescriptor* descriptor,
                                                                UserPayloadBase* payload) {
    return requestDirectAccessThrough(channelEnd_, isRead, orDefault(attributes), header, address, descriptor,
                                      payload);
}

void RandomContextTransactionGeneratorImpl::setBusMasterObserver(BusMasterObserver* observer) {
    channelEnd_->setBusMasterObserver(observer);
}

void RandomContextTransactionGeneratorImpl::reportPotentialDeadlock(bool masterSideReset,
                                                                    bool interconnectReset,
                                                                    bool slaveSideReset) {
    channelEnd_->deadlockTrace.fire(masterSideReset, interconnectReset, slaveSideReset);
}

template <class T>
Tx_Result RandomContextTransactionGeneratorImpl::uncached(const TransactionAttributes& attributes,
                                                          uint64_t address, AccessBeatIterator* a) {
    // One request serves one page of one slave.
    if (a->log2BeatSize != -1 &&
        (a->log2BeatSize < -1 || (address & kBusPageOffsetMask) + recordBytes(*a) > kBusPageOffsetMask + 1))
        return refuseAll(a, ABORT);
    if constexpr (Channel<T>::kIsRead)
        return channelEnd_->readCache.routeRequest(channelEnd_->readHandler(), address, a, attributes,
                                                   nullptr);
    else
        return channelEnd_->writeCache.routeRequest(channelEnd_->writeHandler(), address, a, attributes,
                                                    nullptr);
}

template <class T>
Tx_Result RandomContextTransactionGeneratorImpl::split(const TransactionAttributes& attributes,
                                                       uint64_t address, AccessBeatIterator* a,
                                                       uint64_t length) {
    if (attributes.flags & TransactionAttributes::kExclusive) return refuseAll(a, EXCLUSIVEABORT);
    if (a->log2BeatSize > 12 || address % (uint64_t(1) << a->log2BeatSize)) return refuseAll(a, ABORT);
    const uint32_t beatBytes = 1u << a->log2BeatSize;
    // Pieces never ask for direct access.
    a->windowFirst = 1;
    a->windowLast = 0;
    a->directAccessRequested = 0;
    a->claim = 0;
    uint8_t* const data = a->data;
    uint8_t* const results = a->beatResults;
    const uint32_t beats = a->beatCount;
    const uint64_t tagLength = a->tagBufferLength;
    uint32_t worst = 0;
    for (uint64_t done = 0; done < length;) {
        const uint64_t first = address + done;
        const uint64_t last = std::min(first | kBusPageOffsetMask, address + length - 1);
        const uint64_t bytes = last - first + 1;
        a->data = data + done;
        a->beatResults = results ? results + done / beatBytes : nullptr;
        a->tagBufferLength = tagLength + done;
        a->beatCount = uint32_t(bytes / beatBytes);
        a->currentBeat = 0;
        worst = std::max<uint32_t>(worst, uncached<T>(attributes, first, a));
        done += bytes;
    }
    a->data = data;
    a->beatResults = results;
    a->beatCount = beats;
    a->tagBufferLength = tagLength;
    a->currentBeat = beats;
    return Tx_Result(worst);
}

template <class T>
bool RandomContextTransactionGeneratorImpl::fastRAMAccess(const TransactionAttributes* attributes,
                                                          uint64_t address, RandomAccessRequest* r,
                                                          uint64_t length) {
    if (!useFastRAM_ || !r->data || !store_->servesRange(address, length)) return false;
    lastAttributes_ = orDefault(attributes);
    // Without a slab (the store reported why) there is no memory to copy: the bus serves the access.
    FastRAM::Slab* slab = store_->getSlab(address, this);
    if (!slab) return false;
    const uint64_t offset = address & (FastRAM::kSlabSize - 1);
    if constexpr (Channel<T>::kIsRead) {
        if (length) std::memcpy(r->data, slab->memory() + offset, length);
    } else {
        const uint64_t last = length ? address + length - 1 : address;
        const bool cleared = store_->monitorCount() != 0 && store_->clearMonitors(address, last);
        slab->writePage(offset, address & ~kBusPageOffsetMask, cleared, this);
        if (length) std::memcpy(slab->memory() + offset, r->data, length);
    }
    return true;
}

template <class T>
Tx_Result RandomContextTransactionGeneratorImpl::access(const TransactionAttributes* attributes,
                                                        AccessHeader* header, uint64_t address,
                                                        RandomAccessRequest* r) {
    constexpr bool isRead = Channel<T>::kIsRead;
    const uint64_t length = r->length();
    const bool crosses = length > 0 && (address >> 12) != ((address + length - 1) >> 12);
    if (!crosses && fastRAMAccess<T>(attributes, address, r, length)) return OK;

    AccessBeatIterator a;
    if (header) a.setHeader(*header);
    a.data = r->data;
    a.payload = r->payload;
    a.context = r->context;
    a.accumulatedLatency = r->latency;
    a.beatResults = r->beatResults;
    a.beatCount = r->beatCount;
    a.log2BeatSize = r->log2BeatSize;
    a.currentBeat = 0;
    a.tagWindow.valid = 3;
    if (r->tagBuffer) {
        a.tagBuffer = r->tagBuffer;
        a.tagBufferLength = r->tagPosition;
    }
    if (r->descriptor) {
        a.directAccessRequested = 1;
        a.claim = r->tracking & 1;
    }
    const TransactionAttributes& attrs = orDefault(attributes);
    const Tx_Result result = crosses ? split<T>(attrs, address, &a, length) : uncached<T>(attrs, address, &a);

    if (header) *header = a.header();
    r->latency = a.accumulatedLatency;
    r->granted = (isRead ? a.readDirectAllowed : a.writeDirectAllowed) != 0;
    if (r->descriptor) describeDirectAccess(isRead, a, result, r->descriptor);
    if (r->tagBuffer) {
        const AddressRange w = a.directAccessRange();
        TagWindow rebased;
        rebased.copyRebased(a.tagWindow, w.first, w.last);
        if (r->tagWindow) *r->tagWindow = rebased;
    }
    return result;
}

Tx_Result RandomContextTransactionGeneratorImpl::read(const TransactionAttributes* attributes,
                                                      AccessHeader* header, uint64_t address,
                                                      RandomAccessRequest* request) {
    return access<AccessRead>(attributes, header, address, request);
}

Tx_Result RandomContextTransactionGeneratorImpl::write(const TransactionAttributes* attributes,
                                                       AccessHeader* header, uint64_t address,
                                                       RandomAccessRequest* request) {
    return access<AccessWrite>(attributes, header, address, request);
}

Tx_Result RandomContextTransactionGeneratorImpl::readRecord(const TransactionAttributes* attributes,
                                                            uint64_t address, AccessBeatIterator* a) {
    return uncached<AccessRead>(orDefault(attributes), address, a);
}

Tx_Result RandomContextTransactionGeneratorImpl::writeRecord(const TransactionAttributes* attributes,
                                                             uint64_t address, AccessBeatIterator* a) {
    return uncached<AccessWrite>(orDefault(attributes), address, a);
}

bool RandomContextTransactionGeneratorImpl::sendPayload(uint64_t capacity, void* payload,
                                                        const TransactionAttributes* attributes,
                                                        uint64_t address, const TagRecord* tags) {
    UserPayloadBase holder(RequestFarAtomic, payload, capacity);
    AccessBeatIterator a;
    a.operation = ACEOperation::Default;
    a.payload = &holder;
    a.beatCount = 0;
    a.log2BeatSize = -1;
    a.tagWindow.valid = 3;
    if (tags && tags->buffer) {
        a.tagBuffer = tags->buffer;
        a.tagBufferLength = tags->position;
    }
    uncached<AccessRead>(orDefault(attributes), address, &a);
    return true;
}

uint8_t* RandomContextTransactionGeneratorImpl::getHostPointer(uint64_t address) {
    AccessBeatIterator a;
    a.operation = ACEOperation::Default;
    a.beatCount = 0;
    a.log2BeatSize = -1;
    a.directAccessRequested = 1;
    a.tagWindow.valid = 3;
    const Tx_Result result = uncached<AccessRead>(lastAttributes_, address, &a);
    if (result != OK || !a.readHostPointer) return nullptr;
    return a.readHostPointer + (a.directAccessRange().first - a.windowFirst);
}

// ---- Factory ----

RandomContextTransactionGeneratorFactory::~RandomContextTransactionGeneratorFactory() {
    while (!generators_.empty()) {
        if (RandomContextTransactionGeneratorImpl* g = generators_.takeLast()) {
            g->detachFromFactory();
            delete g;
        }
    }
}

RandomContextTransactionGenerator* RandomContextTransactionGeneratorFactory::create() {
    auto* g = new RandomContextTransactionGeneratorImpl(this, channelEnd_);
    generators_.push_back(g);
    return g;
}

size_t RandomContextTransactionGeneratorFactory::generatorCount() const {
    size_t n = 0;
    for (size_t i = 0; i < generators_.size(); ++i)
        n += generators_[i] != nullptr;
    return n;
}

} // namespace pv

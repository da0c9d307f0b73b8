#include "pv/transaction_generator.h"

#include "pv/bus_master.h"
#include "pv/pv_payloads.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pv {

namespace {

constexpr uint64_t kPageBytes = 4096;

// Bytes of a burst, or kPageBytes + 1 for sizes that cannot fit one page.
uint64_t burstBytes(uint32_t beats, int32_t log2BeatSize) {
    if (log2BeatSize > 12) return beats ? kPageBytes + 1 : 0;
    return uint64_t(beats) << log2BeatSize;
}

// A burst that would run past its 4 KiB page (or has no meaningful beat size) is never sent: one
// page of one slave is all a channel can serve.  -1 sends no beat size and is not checked.
bool refusedByPageCheck(uint64_t address, uint32_t beats, int32_t log2BeatSize) {
    if (log2BeatSize == -1) return false;
    if (log2BeatSize < -1) return true;
    return (address & (kPageBytes - 1)) + burstBytes(beats, log2BeatSize) > kPageBytes;
}

} // namespace

// ---- TransactionGeneratorImpl ----

TransactionGeneratorImpl::TransactionGeneratorImpl(LegacyTransactionGeneratorFactory* factory,
                                                   ChannelBusMaster* channelEnd)
    : factory_(factory), channelEnd_(channelEnd), storedRead_(TransactionAttributes()),
      storedWrite_(TransactionAttributes()) {
    access_.beatCount = 1;
    access_.log2BeatSize = -1;
    access_.tagWindow.valid = 3;
}

TransactionGeneratorImpl::~TransactionGeneratorImpl() {
    if (factory_) factory_->forget(this);
}

void TransactionGeneratorImpl::attributesChanged() {
    storedRead_.setAttributes(attributes_);
    storedWrite_.setAttributes(attributes_);
}

void TransactionGeneratorImpl::setFlag(uint32_t bit, bool on) {
    attributes_.setFlag(bit, on);
    attributesChanged();
}

void TransactionGeneratorImpl::setPhysicalAddressSpace(uint32_t space) {
    attributes_.setFlag(TransactionAttributes::kNonSecure, space & 1);
    attributes_.setFlag(TransactionAttributes::kNSE, space & 2);
    attributesChanged();
}

void TransactionGeneratorImpl::setAttributes(const TransactionAttributes* attributes) {
    if (!attributes) return;
    attributes_ = *attributes;
    attributesChanged();
}

void TransactionGeneratorImpl::setUserFlags(uint32_t flags) {
    attributes_.userFlags = flags;
    attributesChanged();
}

void TransactionGeneratorImpl::setMasterId(uint32_t id) {
    attributes_.masterId = id;
    attributesChanged();
}

inline void TransactionGeneratorImpl::syncDebugBit(bool debug) {
    if (debug != attributes_.isDebug()) setFlag(TransactionAttributes::kDebug, debug);
}

template <class T>
inline bool TransactionGeneratorImpl::access(uint64_t address, int32_t log2BeatSize, uint8_t* data,
                                             bool debug, uint8_t* beatResults) {
    constexpr bool isRead = Channel<T>::kIsRead;
    syncDebugBit(debug);
    AccessBeatIterator& a = access_;
    lastWasRead_ = isRead;
    a.data = data;
    // A settled record holds no pointers; only a request cut short by a reset leaves some behind.
    if (__builtin_expect(a.readHostPointer || a.writeHostPointer || a.tagWindow.tags || !a.windowEmpty(),
                         0)) {
        if (isRead)
            a.dropReadSide();
        else
            a.dropWriteSide();
    } else if (isRead) {
        a.readDirectAllowed = 0;
        a.tagWindow.dropReadHalf();
    } else {
        a.writeDirectAllowed = 0;
        a.tagWindow.dropWriteHalf();
    }
    a.log2BeatSize = log2BeatSize;
    a.currentBeat = 0;
    a.beatResults = beatResults;

    if (__builtin_expect(refusedByPageCheck(address, a.beatCount, log2BeatSize), 0))
        return refuse(beatResults);

    StoredChannel<T>& stored = *[this] {
        if constexpr (isRead)
            return &storedRead_;
        else
            return &storedWrite_;
    }();
    if (Channel<T>* c = stored.channel()) {
        if (c->handlerState != Channel<T>::NoRoute && c->upstream.first <= address &&
            address <= c->upstream.last) {
            // sendRequest keeps a channel revoked meanwhile alive until it returns.
            DownstreamRequest<T> request(address - c->upstream.first + c->downstream.first, &a, c);
            lastResult_ = c->sendRequest(&request, false);
            return lastResult_ == OK;
        }
    }
    return routeAndStore<T>(address);
}

template <class T> bool TransactionGeneratorImpl::routeAndStore(uint64_t address) {
    Channel<T>* routed = nullptr;
    Tx_Result result;
    if constexpr (Channel<T>::kIsRead) {
        storedRead_.leave();
        result = channelEnd_->readCache.routeRequest(channelEnd_->readHandler(), address, &access_,
                                                     storedRead_.attributes(), &routed);
        storedRead_.store(routed);
    } else {
        storedWrite_.leave();
        result = channelEnd_->writeCache.routeRequest(channelEnd_->writeHandler(), address, &access_,
                                                      storedWrite_.attributes(), &routed);
        storedWrite_.store(routed);
    }
    lastResult_ = result;
    return result == OK;
}

bool TransactionGeneratorImpl::refuse(uint8_t* beatResults) {
    access_.currentBeat = access_.beatCount;
    if (beatResults) std::memset(beatResults, ABORT, access_.beatCount);
    lastResult_ = ABORT;
    return false;
}

bool TransactionGeneratorImpl::read(uint64_t address, int32_t log2BeatSize, uint8_t* data, bool debug,
                                    uint8_t* beatResults) {
    return access<AccessRead>(address, log2BeatSize, data, debug, beatResults);
}

bool TransactionGeneratorImpl::write(uint64_t address, int32_t log2BeatSize, uint8_t* data, bool debug,
                                     uint8_t* beatResults) {
    return access<AccessWrite>(address, log2BeatSize, data, debug, beatResults);
}

bool TransactionGeneratorImpl::readBurst(uint64_t address, uint8_t* data, int32_t log2BeatSize,
                                         uint32_t beats, bool debug, uint8_t* beatResults) {
    access_.beatCount = beats;
    access_.currentBeat = 0;
    const bool ok = access<AccessRead>(address, log2BeatSize, data, debug, beatResults);
    access_.beatCount = 1;
    return ok;
}

bool TransactionGeneratorImpl::writeBurst(uint64_t address, uint8_t* data, int32_t log2BeatSize,
                                          uint32_t beats, bool debug, uint8_t* beatResults) {
    access_.beatCount = beats;
    access_.currentBeat = 0;
    const bool ok = access<AccessWrite>(address, log2BeatSize, data, debug, beatResults);
    access_.beatCount = 1;
    return ok;
}

bool TransactionGeneratorImpl::readWithTags(uint64_t address, int32_t log2BeatSize, uint8_t* data,
                                            uint8_t* beatResults, uint8_t* tags) {
    syncDebugBit(false);
    // Without a data buffer the data is read into scratch room as large as the access and dropped.
    std::vector<uint8_t> scratch;
    if (!data) {
        const uint64_t bytes = log2BeatSize < 0 ? 0 : burstBytes(access_.beatCount, log2BeatSize);
        scratch.resize(bytes <= kPageBytes && bytes > 0 ? bytes : 1);
        data = scratch.data();
    }
    access_.tagBuffer = tags;
    access_.tagBufferLength = 0;
    const bool ok = access<AccessRead>(address, log2BeatSize, data, false, beatResults);
    access_.tagBuffer = nullptr;
    access_.tagBufferLength = 0;
    return ok;
}

bool TransactionGeneratorImpl::writeWithTags(uint64_t address, int32_t log2BeatSize, uint8_t* data,
                                             uint8_t* beatResults, uint8_t* tags) {
    syncDebugBit(false);
    if (!data) return tags ? writeTagsOnly(address, tags) : false;
    access_.tagBuffer = tags;
    access_.tagBufferLength = 0;
    const bool ok = access<AccessWrite>(address, log2BeatSize, data, false, beatResults);
    access_.tagBuffer = nullptr;
    access_.tagBufferLength = 0;
    return ok;
}

bool TransactionGeneratorImpl::writeTagsOnly(uint64_t address, uint8_t* tags) {
    const uint8_t operand = 0;
    FarAtomicPayload payload(far_atomic::atomic_metadata_op, false, false, &operand, 1);
    UserPayloadBase holder(RequestFarAtomic, &payload, 64);
    AccessBeatIterator a;
    a.operation = ACEOperation::Default;
    a.payload = &holder;
    a.directAccessRequested = 1;
    a.tagBuffer = tags;
    a.tagWindow.valid = 3;
    a.beatCount = 0;
    a.log2BeatSize = -1;
    TransactionAttributes attributes = attributes_;
    attributes.flags &= ~TransactionAttributes::kNonAddressRouted;
    attributes.requestClass = (attributes.requestClass & ~0xFu) | RequestFarAtomic;
    channelEnd_->readCache.routeRequest(channelEnd_->readHandler(), address, &a, attributes, nullptr);
    return payload.serviced != 0;
}

bool TransactionGeneratorImpl::readMetaData(uint64_t address, MetaData::MetaDataOpInterface* op) {
    if (!op) return false;
    const bool hadFlag = attributes_.isMetaData();
    syncDebugBit(false);
    if (!hadFlag) setFlag(TransactionAttributes::kMetaData, true);
    alignas(16) uint8_t granule[16];
    access_.metaDataOp = op;
    const bool ok = access<AccessRead>(address & ~uint64_t(15), 4, granule, false, nullptr);
    access_.metaDataOp = nullptr;
    if (!hadFlag) setFlag(TransactionAttributes::kMetaData, false);
    return ok;
}

bool TransactionGeneratorImpl::writeMetaData(uint64_t address, MetaData::MetaDataOpInterface* op) {
    if (!op) return false;
    // Tags alone: the data of the granule stays as it is.
    const uint8_t operand = 0;
    FarAtomicPayload payload(far_atomic::atomic_metadata_op, false, false, &operand, 1);
    UserPayloadBase holder(RequestFarAtomic, &payload, 64);
    AccessBeatIterator a;
    a.operation = ACEOperation::Default;
    a.payload = &holder;
    a.metaDataOp = op;
    a.tagWindow.valid = 3;
    a.beatCount = 0;
    a.log2BeatSize = -1;
    TransactionAttributes attributes = attributes_;
    attributes.flags &= ~(TransactionAttributes::kNonAddressRouted | TransactionAttributes::kDebug);
    attributes.flags |= TransactionAttributes::kMetaData;
    attributes.requestClass = (attributes.requestClass & ~0xFu) | RequestFarAtomic;
    const Tx_Result result = channelEnd_->writeCache.routeRequest(
        channelEnd_->writeHandler(), address & ~uint64_t(15), &a, attributes, nullptr);
    return result == OK && payload.serviced != 0;
}

uint64_t TransactionGeneratorImpl::rangeOperation(bool isRead, RangeOperationPayload::Operation operation,
                                                  uint64_t address, uint64_t length) {
    RangeOperationPayload range(operation, length);
    return sendRange(isRead, range, address);
}

uint64_t TransactionGeneratorImpl::writeRange(uint64_t address, const uint8_t* data, uint64_t length) {
    if (!data) return 0;
    RangeOperationPayload range(RangeOperationPayload::Write, length);
    range.data = data;
    return sendRange(false, range, address);
}

uint64_t TransactionGeneratorImpl::sendRange(bool isRead, RangeOperationPayload& range, uint64_t address) {
    const uint64_t length = range.length;
    UserPayloadBase holder(kRangeOperationKind, &range);
    // A zero-beat direct-access request: whatever is not a memory takes it as a probe and grants
    // nothing.
    AccessBeatIterator a;
    a.payload = &holder;
    a.directAccessRequested = 1;
    a.tagWindow.valid = 3;
    a.beatCount = 0;
    a.log2BeatSize = -1;
    TransactionAttributes attributes = attributes_;
    attributes.setFlag(TransactionAttributes::kDebug, true);
    if (isRead)
        channelEnd_->readCache.routeUnkept(channelEnd_->readHandler(), address, &a, attributes);
    else
        channelEnd_->writeCache.routeUnkept(channelEnd_->writeHandler(), address, &a, attributes);
    return std::min(range.served, length);
}

void TransactionGeneratorImpl::forgetRoutes(uint64_t first, uint64_t last) {
    channelEnd_->readCache.revokeRange({first, last});
    channelEnd_->writeCache.revokeRange({first, last});
}

bool TransactionGeneratorImpl::requestDirectAccess(bool isRead, const TransactionAttributes* attributes,
                                                   AccessHeader* header, uint64_t address,
                                                   DirectAccessDescriptor* descriptor) {
    return requestDirectAccess(isRead, attributes, header, address, descriptor, nullptr);
}

bool TransactionGeneratorImpl::requestDirectAccess(bool isRead, const TransactionAttributes* attributes,
                                                   AccessHeader* header, uint64_t address,
                                                   DirectAccessDescriptor* descriptor,
                                                   UserPayloadBase* payload) {
    if (attributes)
        return requestDirectAccessThrough(channelEnd_, isRead, *attributes, header, address, descriptor,
                                          payload);
    // The generator's own attributes, as its ordinary accesses carry them: the debug flag of its last
    // debug access stays behind in them and must not mark the master's window.
    TransactionAttributes own = attributes_;
    own.setFlag(TransactionAttributes::kDebug, false);
    return requestDirectAccessThrough(channelEnd_, isRead, own, header, address, descriptor, payload);
}

bool requestDirectAccessThrough(ChannelBusMaster* channelEnd, bool isRead, const TransactionAttributes& attrs,
                                AccessHeader* header, uint64_t address, DirectAccessDescriptor* descriptor,
                                UserPayloadBase* payload) {
    AccessBeatIterator a;
    if (header) a.setHeader(*header);
    a.payload = payload;
    a.directAccessRequested = 1;
    a.tagWindow.valid = 3;
    a.beatCount = 0;
    a.log2BeatSize = -1;
    const Tx_Result result =
        isRead ? channelEnd->readCache.routeRequest(channelEnd->readHandler(), address, &a, attrs, nullptr)
               : channelEnd->writeCache.routeRequest(channelEnd->writeHandler(), address, &a, attrs, nullptr);
    if (header) *header = a.header();
    return describeDirectAccess(isRead, a, result, descriptor);
}

bool describeDirectAccess(bool isRead, const AccessBeatIterator& a, Tx_Result result,
                          DirectAccessDescriptor* descriptor) {
    DirectAccessDescriptor d;
    if (a.directAccessRequested) {
        const AddressRange w = a.directAccessRange();
        d.first = w.first;
        d.last = w.last;
        uint8_t* own = isRead ? a.readHostPointer : a.writeHostPointer;
        uint8_t* other = isRead ? a.writeHostPointer : a.readHostPointer;
        if (own && !w.empty() && result == OK) {
            d.hostPointer = own + (w.first - a.windowFirst);
            d.accessKind = other ? DirectAccessDescriptor::ReadWrite
                                 : (isRead ? DirectAccessDescriptor::Read : DirectAccessDescriptor::Write);
            d.readLatency = a.readLatency;
            d.writeLatency = a.writeLatency;
            if (descriptor) *descriptor = d;
            return true;
        }
    }
    d.hostPointer = nullptr;
    d.accessKind = a.directAccessHint == 1
                       ? DirectAccessDescriptor::ReadWrite
                       : (isRead ? DirectAccessDescriptor::Read : DirectAccessDescriptor::Write);
    d.readLatency = d.writeLatency = 0;
    if (descriptor) *descriptor = d;
    return false;
}

void TransactionGeneratorImpl::setBusMasterObserver(BusMasterObserver* observer) {
    channelEnd_->setBusMasterObserver(observer);
}

void TransactionGeneratorImpl::reportPotentialDeadlock(bool masterSideReset, bool interconnectReset,
                                                       bool slaveSideReset) {
    channelEnd_->deadlockTrace.fire(masterSideReset, interconnectReset, slaveSideReset);
}

// ---- LegacyTransactionGeneratorFactory ----

LegacyTransactionGeneratorFactory::~LegacyTransactionGeneratorFactory() {
    while (!generators_.empty()) {
        if (TransactionGeneratorImpl* g = generators_.takeLast()) {
            g->detachFromFactory();
            delete g;
        }
    }
}

TransactionGenerator* LegacyTransactionGeneratorFactory::create() {
    auto* g = new TransactionGeneratorImpl(this, channelEnd_);
    generators_.push_back(g);
    return g;
}

size_t LegacyTransactionGeneratorFactory::generatorCount() const {
    size_t n = 0;
    for (size_t i = 0; i < generators_.size(); ++i)
        n += generators_[i] != nullptr;
    return n;
}

} // namespace pv

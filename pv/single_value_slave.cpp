/*
 * Answers bus accesses from one page of host memory, filled with a repeated pattern at creation,
 * and from two response codes, one per direction. Plain transactions and requests that arrive over
 * a channel end in the same two methods, serveRead and serveWrite; the doReadAccess and
 * doWriteAccess behaviours tie a channel to the slave as its terminal handler. Both methods first
 * offer the access to servePayload, which takes the request classes that carry their answer in a
 * payload, and then deal with the beats and the direct access fields. Writes change nothing, so
 * after creation the page and the settings stay as they are.
 */
#include "pv/single_value_slave.h"
#include "pv/bus_page.h"

#include "framework/component/page_memory.h"
#include "pv/pv_payloads.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pv {

namespace {

// Length of the zero pattern that stands in for an empty one. Any length above 0 would give the
// same page, since zeros repeated are still zeros.
constexpr size_t kEmptyPatternBytes = 144;

// The result for ordinary beats. A code outside 0 to 2 gives Undefined here, while payloadResponse
// turns it into ABORT.
Tx_Result plainResult(int32_t code) {
    switch (code) {
    case 0:
        return OK;
    case 1:
        return ABORT;
    case 2:
        return DECODEABORT;
    default:
        return Undefined;
    }
}

// Payload responses: codes above 2 abort.
Tx_Result payloadResponse(int32_t code) {
    switch (code) {
    case 0:
        return OK;
    case 2:
        return DECODEABORT;
    default:
        return ABORT;
    }
}

// Operations that move no data.
bool movesData(ACEOperation op) {
    // For the operations listed, serveRead leaves the data buffer untouched; an operation that is
    // not listed counts as moving data.
    switch (op) {
    case ACEOperation::CleanShared:
    case ACEOperation::CleanInvalid:
    case ACEOperation::MakeInvalid:
    case ACEOperation::CleanUnique:
    case ACEOperation::MakeUnique:
    case ACEOperation::Evict:
    case ACEOperation::MemoryBarrier:
    case ACEOperation::SynchronisationBarrier:
        return false;
    default:
        return true;
    }
}

// Narrows a valid channel to the 4 KiB bus page of the address before this slave becomes its
// terminal, because the slave has just one page of host memory to show for it. Address 0x12345
// gives the range 0x12000 to 0x12FFF. A channel that is not valid keeps its range, and the request
// is terminated in both cases.
template <class T>
Tx_Result terminateOnPage(DownstreamRequest<T>* request, typename Channel<T>::Handler* handler) {
    Channel<T>* channel = request->channel;
    if (channel->isValid()) {
        const uint64_t page = request->address & ~kBusPageOffsetMask;
        channel->restrictRange({page, page | kBusPageOffsetMask, page});
    }
    return request->terminate(handler);
}

} // namespace

// Debug ports share the behaviours of the ordinary ones, so a debug access gets the same answer.
// The unique_ptr holds the slave while it is set up: when mapping fails, the throw destroys it,
// and the destructor finds page_ null and unmaps nothing.
std::unique_ptr<Bus> createSingleValueSlave(const SingleValueSlaveConfig& config) {
    std::unique_ptr<SingleValueSlave> slave(new SingleValueSlave);
    slave->read.addBehaviour(vk::BehaviourBinding(slave.get(), &SingleValueSlave::readTransaction));
    slave->write.addBehaviour(vk::BehaviourBinding(slave.get(), &SingleValueSlave::writeTransaction));
    slave->debugRead.addBehaviour(vk::BehaviourBinding(slave.get(), &SingleValueSlave::readTransaction));
    slave->debugWrite.addBehaviour(vk::BehaviourBinding(slave.get(), &SingleValueSlave::writeTransaction));
    slave->doReadAccess.addBehaviour(
        vk::BehaviourBinding(slave.get(), &SingleValueSlave::doReadAccessBehaviour));
    slave->doWriteAccess.addBehaviour(
        vk::BehaviourBinding(slave.get(), &SingleValueSlave::doWriteAccessBehaviour));

    auto* page = static_cast<uint8_t*>(vk::mapMemory(kBusPageSize, 2));
    if (!page) throw std::runtime_error("single-value slave: cannot map its page");
    // Stored before the page is filled, so that the destructor unmaps it if building the zero
    // pattern throws.
    slave->page_ = page;
    const std::vector<uint8_t> zeros(kEmptyPatternBytes, 0);
    const std::vector<uint8_t>& pattern = config.fillPattern.empty() ? zeros : config.fillPattern;
    // Lays the pattern end to end and cuts the last copy at the page end: 144 bytes fit 28 times
    // (4032 bytes), and the last copy takes 64. An empty pattern would never advance the loop,
    // hence the zeros above.
    for (size_t at = 0; at < kBusPageSize;) {
        const size_t n = std::min(kBusPageSize - at, pattern.size());
        std::memcpy(page + at, pattern.data(), n);
        at += n;
    }
    // The page can only be read from here on, so the pattern must be complete before this call.
    vk::protectMemory(page, kBusPageSize, 1);
    slave->readResponse_ = config.readResponse;
    slave->writeResponse_ = config.writeResponse;
    slave->allowDirectAccess_ = config.allowDirectAccess;
    return std::unique_ptr<Bus>(slave.release());
}

SingleValueSlave::SingleValueSlave() : Bus(false) {}

SingleValueSlave::~SingleValueSlave() {
    if (page_) vk::unmapMemory(page_, kBusPageSize);
}

// ---- Entry points ----

Tx_Result SingleValueSlave::readTransaction(ReadTransaction tx) {
    // A transaction may come without attributes, but serveRead takes a reference; this shared
    // constant fills the gap.
    static const TransactionAttributes none;
    return serveRead(tx.address, tx.access, tx.attributes ? *tx.attributes : none);
}

Tx_Result SingleValueSlave::writeTransaction(WriteTransaction tx) {
    static const TransactionAttributes none;
    return serveWrite(tx.address, tx.access, tx.attributes ? *tx.attributes : none);
}

Tx_Result SingleValueSlave::doReadAccessBehaviour(DownstreamRequest<AccessRead>* request) {
    return terminateOnPage<AccessRead>(request, this);
}

Tx_Result SingleValueSlave::doWriteAccessBehaviour(DownstreamRequest<AccessWrite>* request) {
    return terminateOnPage<AccessWrite>(request, this);
}

// The attributes are those of the channel, which carries one set for its requests, and not part of
// the request.
Tx_Result SingleValueSlave::handleReadRequest(DownstreamRequest<AccessRead>* request) {
    return serveRead(request->address, request->access, request->channel->attributes);
}

Tx_Result SingleValueSlave::handleWriteRequest(DownstreamRequest<AccessWrite>* request) {
    return serveWrite(request->address, request->access, request->channel->attributes);
}

// ---- Services ----

void SingleValueSlave::copyFromPage(uint64_t address, uint8_t* to, size_t bytes) const {
    // The page repeats its pattern, so an access running past the page end continues at its start
    // instead of reading beyond the mapping.
    uint64_t offset = address & kBusPageOffsetMask;
    while (bytes > 0) {
        // Only the first piece can start inside the page. A 64-byte read at page offset 0xFE0
        // copies 32 bytes from the end of the page, then 32 from its start.
        const size_t n = std::min<size_t>(bytes, kBusPageSize - offset);
        std::memcpy(to, page_ + offset, n);
        to += n;
        bytes -= n;
        offset = 0;
    }
}

// The page when a reader may use it directly, otherwise null. Reads that answer with an error,
// exclusive accesses and accesses without data must reach the slave each time. serveWrite asks
// too, since its answer can offer direct reading.
const uint8_t* SingleValueSlave::readWindow(const TransactionAttributes& attributes) const {
    const bool plain =
        !(attributes.flags & (TransactionAttributes::kExclusive | TransactionAttributes::kNoData));
    return readResponse_ == 0 && plain ? page_ : nullptr;
}

// Completes all beats at once: currentBeat moves to the end and both latencies are 0. beatResults
// is optional; when present, it gets one byte per beat, the low byte of the result.
Tx_Result SingleValueSlave::finish(AccessBeatIterator* access, Tx_Result result) {
    if (access->beatResults) std::memset(access->beatResults, int(result), access->beatCount);
    access->currentBeat = access->beatCount;
    access->readLatency = access->writeLatency = 0;
    return result;
}

// Returns false for the ordinary class alone and then leaves *result untouched, so the caller goes
// on with the beats. Other classes end here with WONTPREFETCH on the bus; what an atomic or a
// block operation achieved is told in its payload.
bool SingleValueSlave::servePayload(uint64_t address, AccessBeatIterator* access,
                                    const TransactionAttributes& attributes, Tx_Result* result) {
    switch (attributes.requestClassValue()) {
    case RequestOrdinary:
        return false;
    case RequestFarAtomic:
        servePayloadFarAtomic(address, access);
        break;
    case RequestAcceleratorAtomic:
        servePayloadBlock(address, access);
        break;
    default:
        break;
    }
    *result = finish(access, WONTPREFETCH);
    return true;
}

void SingleValueSlave::servePayloadFarAtomic(uint64_t address, AccessBeatIterator* access) {
    FarAtomicPayload* p =
        access->payload ? static_cast<FarAtomicPayload*>(access->payload->payload) : nullptr;
    if (!p) return;
    p->serviced = 1;
    // An atomic both reads and writes, so it succeeds only when both codes are 0. Otherwise the
    // read code decides if it is not 0: read 0 and write 2 answer DECODEABORT, read 1 and write 2
    // answer ABORT.
    if (readResponse_ == 0 && writeResponse_ == 0) {
        if (p->returnsPriorValue) {
            // The prior value comes from the fixed page and the update is dropped, so repeating
            // the atomic reports the same value.
            const uint8_t size = p->size;
            if (size == 1 || size == 2 || size == 4 || size == 8 || size == 16)
                copyFromPage(address, p->priorValue, size);
            p->hasPriorValue = 1;
            p->setResponse(OK);
        }
        return;
    }
    p->setResponse(payloadResponse(readResponse_ != 0 ? readResponse_ : writeResponse_));
}

void SingleValueSlave::servePayloadBlock(uint64_t address, AccessBeatIterator* access) {
    Block64Payload* p = access->payload ? static_cast<Block64Payload*>(access->payload->payload) : nullptr;
    if (!p) return;
    p->state = 1;
    switch (p->kind) {
    case Block64Payload::Store:
    case Block64Payload::StoreWithStatus:
        if (readResponse_ != 0 || writeResponse_ != 0)
            p->setResponse(payloadResponse(writeResponse_));
        else if (p->kind == Block64Payload::StoreWithStatus)
            p->statusValue = 0;
        break;
    case Block64Payload::Load:
        if (readResponse_ == 0) {
            // The block goes through a local buffer because its 64 bytes may cross the page end,
            // where copyFromPage continues at the start of the page.
            uint8_t bytes[64];
            copyFromPage(address, bytes, sizeof bytes);
            p->exchangeData(bytes);
        } else {
            p->setResponse(payloadResponse(readResponse_));
        }
        break;
    default:
        break;
    }
}

Tx_Result SingleValueSlave::serveRead(uint64_t address, AccessBeatIterator* access,
                                      const TransactionAttributes& attributes) {
    Tx_Result result = Undefined;
    if (servePayload(address, access, attributes, &result)) return result;
    const uint32_t beats = access->beatCount;
    // An access without beats can only be after the direct access fields, so there is nothing to
    // answer when direct access is not allowed. Otherwise it goes on with no data copied.
    if (beats == 0 && !allowDirectAccess_) return finish(access, WONTPREFETCH);
    if (beats > 0 && movesData(access->operation) && !attributes.movesNoData() && access->data)
        copyFromPage(address, access->data, size_t(beats) * access->beatBytes());
    result = plainResult(readResponse_);
    const uint8_t* window = readWindow(attributes);
    if (allowDirectAccess_) {
        // The window is the bus page of the address, whether or not a pointer is given, and the
        // pointer belongs to the first byte of that window, not to the address. The write pointer
        // stays null because the page cannot be written.
        if (access->directAccessRequested) {
            access->readHostPointer = const_cast<uint8_t*>(window);
            access->setWindow(
                {address & ~kBusPageOffsetMask, (address & ~kBusPageOffsetMask) + kBusPageOffsetMask});
            access->readDirectAllowed = window != nullptr;
            access->writeHostPointer = nullptr;
            access->writeDirectAllowed = 0;
        } else if (window) {
            access->readDirectAllowed = 1;
        }
        access->directAccessHint = 1;
    }
    return finish(access, result);
}

Tx_Result SingleValueSlave::serveWrite(uint64_t address, AccessBeatIterator* access,
                                       const TransactionAttributes& attributes) {
    Tx_Result result = Undefined;
    if (servePayload(address, access, attributes, &result)) return result;
    if (access->beatCount == 0 && !allowDirectAccess_) return finish(access, WONTPREFETCH);
    result = plainResult(writeResponse_); // the data is discarded
    const uint8_t* window = readWindow(attributes);
    if (allowDirectAccess_) {
        if (access->directAccessRequested) {
            access->readHostPointer = const_cast<uint8_t*>(window);
            access->setWindow(
                {address & ~kBusPageOffsetMask, (address & ~kBusPageOffsetMask) + kBusPageOffsetMask});
            access->readDirectAllowed = window != nullptr;
            access->writeHostPointer = nullptr;
            access->writeDirectAllowed = 0;
        } else if (window) {
            access->readDirectAllowed = 1;
        }
        if (!window) access->directAccessHint = 1;
    }
    return finish(access, result);
}

} // namespace pv

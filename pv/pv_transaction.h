#pragma once
// The records every bus access is made of: the transaction handles, the attributes record, the
// access record with its beat iteration and direct-access window, result codes and ACE operations.
// They sit under every access of the simulator, so the hot operations are inline and nothing here
// allocates.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>

namespace pv {

namespace MetaData {
class MetaDataOpInterface;
}

class UserPayloadBase;

// Direction tags of the per-direction templates (channels, requests, handlers, address maps).
struct AccessRead {};
struct AccessWrite {};

// The result of an access or of one beat (one byte per beat in the beat results).
enum Tx_Result : uint32_t {
    Undefined = 0,
    OK = 1,
    ABORT = 2,
    WAIT = 3,
    WONTPREFETCH = 5,
    DECODEABORT = 6,
    EXCLUSIVEABORT = 7,
    ALIGNMENTABORT = 8,
    TRANSFAULT = 9,
    RESET_OCCURRED = 10,
};

// Merges the results of two sub-accesses: the first error other than EXCLUSIVEABORT wins over
// everything, and EXCLUSIVEABORT wins over success.
inline Tx_Result combineTxResults(Tx_Result a, Tx_Result b) {
    if (a == EXCLUSIVEABORT) return (b == Undefined || b == OK) ? EXCLUSIVEABORT : b;
    if (a == Undefined || a == OK) return b;
    return a;
}

enum class ACEOperation : uint32_t {
    ReadNoSnoop = 0,
    ReadOnce = 1,
    ReadClean = 2,
    ReadShared = 3,
    ReadNotSharedDirty = 4,
    ReadUnique = 5,
    CleanShared = 6,
    CleanInvalid = 7,
    MakeInvalid = 8,
    CleanUnique = 9,
    MakeUnique = 10,
    WriteNoSnoop = 11,
    PseudoWriteOnce = 12,
    WriteUnique = 13,
    WriteLineUnique = 14,
    WriteBack = 15,
    WriteClean = 16,
    Evict = 17,
    Default = 18,
    MemoryBarrier = 19,
    SynchronisationBarrier = 20,
    NoOperation = 21,
    DebugRead = 22,
    DebugWrite = 23,
};
constexpr uint32_t kNumACEOperations = 24;

// The name of a valid operation code, null for codes above 23.
const char* aceOperationName(ACEOperation op);

// Request class values (the low four bits of the request-class word).
enum RequestClass : uint32_t {
    RequestOrdinary = 0,
    RequestPCIe = 1,
    RequestFarAtomic = 2,
    RequestAcceleratorAtomic = 3,
};

// An inclusive address range; empty when first > last, stored empty as (1, 0).
struct AddressRange {
    uint64_t first = 1;
    uint64_t last = 0;

    bool empty() const { return first > last; }
    static AddressRange full() { return {0, ~uint64_t(0)}; }
    // The common part of two ranges, (1, 0) when either is empty or they do not meet.
    static AddressRange intersect(AddressRange a, AddressRange b) {
        if (a.empty() || b.empty()) return {};
        AddressRange r{a.first > b.first ? a.first : b.first, a.last < b.last ? a.last : b.last};
        return r.empty() ? AddressRange{} : r;
    }
    bool operator==(const AddressRange& o) const { return first == o.first && last == o.last; }
    bool operator!=(const AddressRange& o) const { return !(*this == o); }
};

struct TransactionAttributes {
    // Flag bits.
    static constexpr uint32_t kInnerMask = 0xFu;
    static constexpr uint32_t kOuterShift = 4;
    static constexpr uint32_t kOuterMask = 0xF0u;
    static constexpr uint32_t kShareShift = 8;
    static constexpr uint32_t kShareMask = 0x300u;
    static constexpr uint32_t kPrivileged = 1u << 10;
    static constexpr uint32_t kNonSecure = 1u << 11;
    static constexpr uint32_t kInstruction = 1u << 12;
    static constexpr uint32_t kDeviceReorder = 1u << 13;
    static constexpr uint32_t kDeviceGather = 1u << 14;
    static constexpr uint32_t kInnerTransient = 1u << 15;
    static constexpr uint32_t kOuterTransient = 1u << 16;
    static constexpr uint32_t kExclusive = 1u << 17;
    static constexpr uint32_t kDebug = 1u << 18;
    static constexpr uint32_t kNoData = 1u << 19;
    static constexpr uint32_t kLocked = 1u << 20;
    static constexpr uint32_t kTranslationLow = 1u << 21;
    static constexpr uint32_t kNonAddressRouted = 1u << 22;
    static constexpr uint32_t kTranslationHigh = 1u << 24;
    static constexpr uint32_t kMetaData = 1u << 25;
    static constexpr uint32_t kNSE = 1u << 26;
    // Bits 28:27 (of the implementation-defined ones): the shareability domain the issuer asks for
    // the access itself, carried unchanged beside the memory shareability of bits 9:8.
    static constexpr uint32_t kRequestDomainShift = 27;
    static constexpr uint32_t kRequestDomainMask = 3u << kRequestDomainShift;

    enum Shareability : uint32_t { NonShareable = 0, InnerShareable = 1, OuterShareable = 2, System = 3 };
    enum TranslationKind : uint32_t { Ordinary = 0, ATSTranslated = 1, NonStallable = 2, TransFaultFlow = 3 };
    enum SecurityState : uint32_t { Secure = 0, NonSecure = 1, Root = 2, Realm = 3 };

    uint32_t flags = 0;
    uint32_t masterId = 0xFFFFFFFFu; // none
    uint32_t userFlags = 0;
    uint32_t requestClass = 0; // low four bits used, the rest carried unchanged
    uint64_t extendedId = 0;

    uint32_t innerAttributes() const { return flags & kInnerMask; }
    uint32_t outerAttributes() const { return (flags & kOuterMask) >> kOuterShift; }
    Shareability shareability() const { return Shareability((flags & kShareMask) >> kShareShift); }
    Shareability requestDomain() const {
        return Shareability((flags & kRequestDomainMask) >> kRequestDomainShift);
    }
    bool isShareable() const {
        Shareability s = shareability();
        return s == InnerShareable || s == OuterShareable;
    }
    bool isPrivileged() const { return flags & kPrivileged; }
    bool isNonSecure() const { return flags & kNonSecure; }
    bool isNSE() const { return flags & kNSE; }
    SecurityState securityState() const { return SecurityState((isNSE() ? 2 : 0) + (isNonSecure() ? 1 : 0)); }
    bool isInstruction() const { return flags & kInstruction; }
    bool isExclusive() const { return flags & kExclusive; }
    bool isDebug() const { return flags & kDebug; }
    bool movesNoData() const { return flags & kNoData; }
    bool isLocked() const { return flags & kLocked; }
    bool isNonAddressRouted() const { return flags & kNonAddressRouted; }
    bool isMetaData() const { return flags & kMetaData; }
    TranslationKind translationKind() const {
        return TranslationKind(((flags & kTranslationHigh) ? 2 : 0) + ((flags & kTranslationLow) ? 1 : 0));
    }
    uint32_t requestClassValue() const { return requestClass & 0xFu; }

    // Device memory reordering counts only for outer attributes 1; gathering only together with it.
    bool isDeviceReordering() const { return outerAttributes() == 1 && (flags & kDeviceReorder); }
    bool isDeviceGathering() const {
        return outerAttributes() == 1 &&
               (flags & (kDeviceReorder | kDeviceGather)) == (kDeviceReorder | kDeviceGather);
    }
    bool isOuterAttr1AndBits13_14Set() const { return isDeviceGathering(); }

    void setFlag(uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
    void setInnerAttributes(uint32_t v) { flags = (flags & ~kInnerMask) | (v & 0xF); }
    void setOuterAttributes(uint32_t v) { flags = (flags & ~kOuterMask) | ((v & 0xF) << kOuterShift); }
    void setShareability(Shareability s) {
        flags = (flags & ~kShareMask) | ((uint32_t(s) & 3) << kShareShift);
    }
    void setRequestDomain(Shareability s) {
        flags = (flags & ~kRequestDomainMask) | ((uint32_t(s) & 3) << kRequestDomainShift);
    }
    void setSecurityState(SecurityState s) {
        setFlag(kNonSecure, uint32_t(s) & 1);
        setFlag(kNSE, uint32_t(s) & 2);
    }
    void setTranslationKind(TranslationKind k) {
        setFlag(kTranslationLow, uint32_t(k) & 1);
        setFlag(kTranslationHigh, uint32_t(k) & 2);
    }

    bool operator==(const TransactionAttributes& o) const {
        return flags == o.flags && masterId == o.masterId && userFlags == o.userFlags &&
               requestClass == o.requestClass && extendedId == o.extendedId;
    }
    bool operator!=(const TransactionAttributes& o) const { return !(*this == o); }

    // Text form (see pv_transaction_print.h); the form without a stream writes to standard error.
    std::ostream& print(std::ostream& os) const;
    void print() const;
};

// Attribute presets: four fixed memory-type settings with a code each.  The preset number is 1 to 4;
// other numbers change nothing and answer false.
bool applyMemoryPreset(unsigned preset, TransactionAttributes* attributes, uint32_t* code);
bool isMemoryPreset(unsigned preset, const TransactionAttributes& attributes, uint32_t code);

// Memory-tag storage matching a direct-access window: one tag byte per 16-byte granule.
struct TagWindow {
    static constexpr uint64_t kReadHalf = 0x5555555555555555ull;
    static constexpr uint64_t kWriteHalf = 0xAAAAAAAAAAAAAAAAull;

    uint8_t* tags = nullptr; // the tag of the granule holding `first`
    uint64_t first = 1;
    uint64_t last = 0;
    uint64_t valid = 0;

    bool isValid() const { return tags != nullptr && first <= last && valid != 0; }
    bool empty() const { return first > last; }
    // Two 16-byte stores of a constant (the member-wise form takes three).
    void reset() {
        static constexpr TagWindow kEmpty{};
        std::memcpy(static_cast<void*>(this), &kEmpty, sizeof kEmpty);
    }
    void dropReadHalf() { valid &= kWriteHalf; }
    void dropWriteHalf() { valid &= kReadHalf; }

    // Converts a window returned from below a channel into the space above it: intersected with the
    // downstream range, then rebased by upstream first - downstream first.
    void clipTo(AddressRange upstream, AddressRange downstream) {
        if (!isValid()) return;
        AddressRange n = AddressRange::intersect({first, last}, downstream);
        if (n.empty()) {
            first = 1;
            last = 0;
            return;
        }
        tags += granuleDistance(first, n.first);
        first = n.first + (upstream.first - downstream.first);
        last = n.last + (upstream.first - downstream.first);
    }
    // Any channel with `upstream` and `downstream` ranges.
    template <class ChannelT> void clipToChannel(const ChannelT& channel) {
        clipTo(channel.upstream, channel.downstream);
    }
    // A copy of `source`, narrowed or moved to [newFirst, newLast] when the source is valid.
    void copyRebased(const TagWindow& source, uint64_t newFirst, uint64_t newLast) {
        *this = source;
        if (!source.isValid()) return;
        tags += granuleDistance(source.first, newFirst);
        first = newFirst;
        last = newLast;
    }

private:
    // Granules from the one holding `from` to the one holding `to` (negative when `to` lies below).
    static ptrdiff_t granuleDistance(uint64_t from, uint64_t to) {
        return ptrdiff_t(to >> 4) - ptrdiff_t(from >> 4);
    }
};

// The first three words of an access record, handed to and back from the generators as one unit.
struct AccessHeader {
    static constexpr uint8_t kResponseBit2 = 1u << 2;
    static constexpr uint8_t kResponseBit3 = 1u << 3;

    ACEOperation operation = ACEOperation::Default;
    uint32_t reserved = 0;
    uint8_t responseFlags = 0;
};

// The access record: operation, data and per-beat results of a burst, the payload, and the
// direct-access window a slave may grant.  16-byte aligned: the window is dropped in 16-byte stores
// (pointers, window, tag window), and aligned ones never straddle a 32-byte boundary.
class alignas(16) AccessBeatIterator : public AccessHeader {
public:
    uint8_t* data = nullptr; // the current beat
    UserPayloadBase* payload = nullptr;
    uint8_t* writeHostPointer = nullptr;
    uint8_t* readHostPointer = nullptr;
    // Beside the pointers, so that both pairs lie on 16-byte boundaries.
    uint64_t windowFirst = 1;
    uint64_t windowLast = 0;
    const void* windowSource = nullptr; // the serving memory page, when a window was requested
    uint8_t directAccessRequested = 0;
    uint8_t claim = 0;
    uint8_t directAccessHint = 0; // the slave's answer holds for both directions
    uint8_t readDirectAllowed = 0;
    uint8_t writeDirectAllowed = 0;
    uint8_t* tagBuffer = nullptr;
    uint64_t tagBufferLength = 0;
    TagWindow tagWindow;
    uint64_t accumulatedLatency = 0;
    uint64_t readLatency = 0;
    uint64_t writeLatency = 0;
    uint32_t beatCount = 0;
    uint8_t* beatResults = nullptr;
    uint32_t currentBeat = 0;
    int32_t log2BeatSize = -1;
    MetaData::MetaDataOpInterface* metaDataOp = nullptr; // null for ordinary accesses
    uint64_t context = 0;                                // handed on unchanged by the generators

    uint32_t beatBytes() const { return log2BeatSize < 0 ? 0u : (1u << log2BeatSize); }
    const AccessHeader& header() const { return *this; }
    void setHeader(const AccessHeader& h) { static_cast<AccessHeader&>(*this) = h; }

    // Records the current beat's result and moves to the next beat; false once the burst is done
    // (the data pointer is then back at the first beat).
    bool completeBeat(Tx_Result result) {
        if (currentBeat == beatCount) return false;
        if (beatResults) beatResults[currentBeat] = uint8_t(result);
        ++currentBeat;
        if (currentBeat == beatCount) {
            moveData(-ptrdiff_t(beatCount - 1) * ptrdiff_t(beatBytes()));
            return false;
        }
        moveData(ptrdiff_t(beatBytes()));
        return true;
    }
    // Makes beat `index` current, wherever the data pointer stands now.
    void seekBeat(uint32_t index) {
        if (currentBeat != beatCount) moveData(-ptrdiff_t(currentBeat) * ptrdiff_t(beatBytes()));
        moveData(ptrdiff_t(index) * ptrdiff_t(beatBytes()));
        currentBeat = index;
    }
    // Moves to beat `index`, the beat count meaning the completed state (data at the first beat).
    uint8_t* moveToBeat(uint32_t index) {
        // In the completed state the data pointer is at the first beat, not past the last.
        int64_t from = currentBeat == beatCount ? 0 : int64_t(currentBeat);
        int64_t to = index == beatCount ? 0 : int64_t(index);
        moveData(ptrdiff_t(to - from) * ptrdiff_t(beatBytes()));
        currentBeat = index;
        return data;
    }
    void setBeatByteSize(uint32_t bytes) {
        switch (bytes) {
        case 1:
            log2BeatSize = 0;
            break;
        case 2:
            log2BeatSize = 1;
            break;
        case 4:
            log2BeatSize = 2;
            break;
        case 8:
            log2BeatSize = 3;
            break;
        case 16:
            log2BeatSize = 4;
            break;
        default:
            log2BeatSize = -1;
            break;
        }
    }

    bool windowEmpty() const { return windowFirst > windowLast; }
    AddressRange window() const { return {windowFirst, windowLast}; }
    void setWindow(AddressRange r) {
        windowFirst = r.first;
        windowLast = r.last;
    }
    // The range usable directly: the window and the tag window, where both are given their overlap.
    AddressRange directAccessRange() const {
        if (tagWindow.empty()) return window();
        if (windowEmpty()) return {tagWindow.first, tagWindow.last};
        return AddressRange::intersect(window(), {tagWindow.first, tagWindow.last});
    }
    void dropWriteSide() {
        writeHostPointer = nullptr;
        tagWindow.dropWriteHalf();
        writeDirectAllowed = 0;
        if (!(readHostPointer && directAccessRequested && !windowEmpty())) tagWindow.reset();
    }
    void dropReadSide() {
        readHostPointer = nullptr;
        tagWindow.dropReadHalf();
        readDirectAllowed = 0;
        if (!(writeHostPointer && directAccessRequested && !windowEmpty())) tagWindow.reset();
    }
    // Grants nothing: no pointers, no flags, the empty window and tag window.
    void dropBothSides() {
        directAccessHint = readDirectAllowed = writeDirectAllowed = 0;
        dropPointersAndWindows();
    }
    // dropBothSides() for a record whose window request was withdrawn: the claim, cleared with the
    // flags beside it, takes one store.
    void dropWindowAndClaim() {
        claim = directAccessHint = readDirectAllowed = writeDirectAllowed = 0;
        dropPointersAndWindows();
    }

    // The operation a memory slave serves for this record's operation in the attributes' domain.
    ACEOperation effectiveOperation(const TransactionAttributes& attributes) const;

private:
    void dropPointersAndWindows() {
        readHostPointer = writeHostPointer = nullptr;
        windowFirst = 1;
        windowLast = 0;
        tagWindow.reset();
    }
    // Records without data (probes, discovery) keep a null pointer.
    void moveData(ptrdiff_t bytes) {
        if (data) data += bytes;
    }
};

// A transaction handle: owns nothing; both records belong to the issuer.
struct Transaction {
    uint64_t address = 0;
    AccessBeatIterator* access = nullptr;
    TransactionAttributes* attributes = nullptr;

    Transaction() = default;
    Transaction(uint64_t a, AccessBeatIterator* acc, TransactionAttributes* attr)
        : address(a), access(acc), attributes(attr) {}
    uint32_t getUserFlags() const { return attributes ? attributes->userFlags : 0; }
};
struct ReadTransaction : Transaction {
    using Transaction::Transaction;
};
struct WriteTransaction : Transaction {
    using Transaction::Transaction;
};

inline uint16_t byteSwap16(uint16_t v) {
    return __builtin_bswap16(v);
}
inline uint32_t byteSwap32(uint32_t v) {
    return __builtin_bswap32(v);
}
inline uint64_t byteSwap64(uint64_t v) {
    return __builtin_bswap64(v);
}

// Shared table of effective operations, indexed [shareable][operation].
extern const uint8_t kEffectiveOperation[2][kNumACEOperations];

inline ACEOperation AccessBeatIterator::effectiveOperation(const TransactionAttributes& attributes) const {
    uint32_t op = uint32_t(operation);
    if (op >= kNumACEOperations) return operation;
    return ACEOperation(kEffectiveOperation[attributes.isShareable() ? 1 : 0][op]);
}

} // namespace pv

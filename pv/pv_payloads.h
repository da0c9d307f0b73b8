#pragma once
// Operation payloads carried by an access record: far atomics (request class 2) and 64-byte block
// operations (request class 3), with the far-atomic arithmetic itself.

#include "pv/pv_transaction.h"

#include <cstdint>
#include <iosfwd>

namespace far_atomic {

enum far_atomic_op_t : uint8_t {
    atomic_add = 0,
    atomic_bit_clear = 1,
    atomic_exclusive_or = 2,
    atomic_bit_set = 3,
    atomic_signed_max = 4,
    atomic_signed_min = 5,
    atomic_unsigned_max = 6,
    atomic_unsigned_min = 7,
    atomic_swap = 8,
    atomic_compare_and_swap = 9,
    atomic_metadata_op = 16,
};

// The operation's name, "<unknown>" for undefined values.
std::ostream& printOperation(std::ostream& os, far_atomic_op_t op);

} // namespace far_atomic

namespace pv {

// The holder an access record points to.  Readers pick the payload type from the request class of
// the attributes (or the holder's kind): 2 far atomic, 3 64-byte block.  The issuer owns both.
class UserPayloadBase {
public:
    UserPayloadBase(uint32_t kind, void* payload, uint64_t capacity = 64)
        : capacity(capacity), payload(payload), kind(kind) {}
    virtual ~UserPayloadBase() {}

    uint64_t capacity;
    void* payload;
    uint32_t kind;
};

// Whether the operation reads big-endian numbers when asked to (add, max and min only).
inline bool farAtomicHasByteOrder(far_atomic::far_atomic_op_t op) {
    return op == far_atomic::atomic_add ||
           (op >= far_atomic::atomic_signed_max && op <= far_atomic::atomic_unsigned_min);
}

struct FarAtomicPayload {
    uint8_t operand[32] = {}; // compare-and-swap: compare half, then swap half
    uint8_t priorValue[16] = {};
    Tx_Result response = Undefined;
    far_atomic::far_atomic_op_t operation = far_atomic::atomic_add;
    uint8_t size = 0;
    uint8_t returnsPriorValue = 0;
    uint8_t hasPriorValue = 0;
    uint8_t bigEndian = 0;
    uint8_t serviced = 0;

    FarAtomicPayload() = default;
    // Copies size bytes of operand (twice that for compare-and-swap) when the size is at most 16.
    // Swap, compare-and-swap and undefined operations up to 15 always return the prior value.
    FarAtomicPayload(far_atomic::far_atomic_op_t op, bool bigEndianOperand, bool returnPrior,
                     const void* operandBytes, uint8_t operandSize);

    bool isWellFormed() const;
    void setResponse(Tx_Result r) { response = r; }
    Tx_Result getResponse() const { return response == Undefined ? ABORT : response; }
};

// Performs the payload's operation in place on `size` bytes at `memory` and sets the response:
// OK when done (also for a compare-and-swap that finds a different value), ABORT with memory
// untouched for an unsupported operation or size.  The serviced flag is left to the caller.
void performFarAtomic(FarAtomicPayload* payload, void* memory);

struct Block64Payload {
    enum Kind : uint8_t { Store = 0, StoreWithStatus = 1, Load = 2 };

    uint8_t state = 0; // 1 once a slave has served it
    uint8_t kind = 0;
    int32_t response = Undefined;
    uint64_t statusValue = 0; // read by the requester for kind 1
    uint8_t data[64] = {};

    Block64Payload() = default;
    // Kinds 0 and 1 copy the 64 bytes in; the others leave the data zero.
    Block64Payload(uint8_t kind, const void* bytes);

    // Moves the 64 bytes to the slave's buffer (kinds 0, 1) or from it (kind 2) and answers OK;
    // any other kind answers ABORT and moves nothing.
    void exchangeData(void* slaveBuffer);
    void setResponse(Tx_Result r) { response = int32_t(r); }
    Tx_Result getResponse() const { return response == Undefined ? ABORT : Tx_Result(response); }
};

// A range operation, carried by a zero-beat direct-access request of the ordinary request class
// (holder kind kRangeOperationKind): the routing stages narrow the request's channel as far as their
// decision holds, and a memory at the end of the route serves the part of the range the route
// covers, from the request's address on.  Nothing else answers it, so `served` stays 0 where no
// memory holds the address.  The request's channel is never kept.
struct RangeOperationPayload {
    enum Operation : uint8_t {
        Probe = 0, // held: every byte read and written from storage
        Zero = 1,  // held bytes made to read zeros
        Write = 2, // held bytes written from `data`, as debug writes would write them
    };

    uint64_t length = 0; // bytes wanted from the request's address on (0: none)
    uint64_t served = 0; // bytes held (and, for Zero and Write, changed) from the request's address on
    Operation operation = Probe;
    const uint8_t* data = nullptr; // Write: `length` bytes, the first for the request's address

    RangeOperationPayload() = default;
    RangeOperationPayload(Operation op, uint64_t bytes) : length(bytes), operation(op) {}
};

// Not a request class: range operations travel with the ordinary class.
constexpr uint32_t kRangeOperationKind = 0x100;

// Typed views of a holder; null when the holder carries another kind.
inline FarAtomicPayload* farAtomicPayloadOf(UserPayloadBase* holder) {
    return holder && holder->kind == RequestFarAtomic ? static_cast<FarAtomicPayload*>(holder->payload)
                                                      : nullptr;
}
inline Block64Payload* block64PayloadOf(UserPayloadBase* holder) {
    return holder && holder->kind == RequestAcceleratorAtomic ? static_cast<Block64Payload*>(holder->payload)
                                                              : nullptr;
}
inline RangeOperationPayload* rangeOperationOf(const UserPayloadBase* holder) {
    return holder && holder->kind == kRangeOperationKind ? static_cast<RangeOperationPayload*>(holder->payload)
                                                         : nullptr;
}

} // namespace pv

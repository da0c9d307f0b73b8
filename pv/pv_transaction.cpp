/*
 * Holds the tables behind ACE operation names and memory presets, and carries out two special
 * kinds of access on a slave's bytes: far atomics and 64-byte block moves. The payload
 * constructors take in the issuer's arguments; performFarAtomic() or exchangeData() then changes
 * the memory or the payload and records the outcome with setResponse(). Far atomics of 1, 2, 4 or
 * 8 bytes run as numbers in integerAtomic(), those of 16 bytes work on raw bytes. Unsupported
 * operations and sizes are answered with ABORT.
 */
#include "pv/pv_transaction.h"

#include "pv/pv_payloads.h"

#include <algorithm>
#include <cstring>

namespace pv {

namespace {

// Indexed by operation code, so the order must follow ACEOperation: entry 11 is WriteNoSnoop.
const char* const kACENames[kNumACEOperations] = {
    "ReadNoSnoop",     "ReadOnce",           "ReadClean",
    "ReadShared",      "ReadNotSharedDirty", "ReadUnique",
    "CleanShared",     "CleanInvalid",       "MakeInvalid",
    "CleanUnique",     "MakeUnique",         "WriteNoSnoop",
    "PseudoWriteOnce", "WriteUnique",        "WriteLineUnique",
    "WriteBack",       "WriteClean",         "Evict",
    "Default",         "MemoryBarrier",      "SynchronisationBarrier",
    "NoOperation",     "DebugRead",          "DebugWrite",
};

struct MemoryPreset {
    uint32_t mask;  // flag bits the preset writes
    uint32_t value; // their value
    uint32_t code;
    uint32_t inner;
    uint32_t outer;
};
// Presets 1 to 4 in order. Mask 0xFF covers the inner and outer attributes; 0x3FF adds the
// shareability bits. Value 0x21F, for example, means inner 0xF, outer 1 and OuterShareable.
// `inner` and `outer` repeat the low eight bits of `value` for isMemoryPreset(), so change them
// together.
const MemoryPreset kPresets[4] = {
    {0xFF, 0x0E, 6, 0xE, 0},
    {0xFF, 0x1E, 6, 0xE, 1},
    {0x3FF, 0x20F, 7, 0xF, 0},
    {0x3FF, 0x21F, 7, 0xF, 1},
};

} // namespace

// Outside shareable domains reads become ReadNoSnoop, writes WriteNoSnoop and the ownership
// operations NoOperation; inside them a WriteNoSnoop becomes PseudoWriteOnce and ReadNoSnoop
// ReadOnce.
const uint8_t kEffectiveOperation[2][kNumACEOperations] = {
    {0, 0, 0, 0, 0, 0, 6, 7, 8, 21, 21, 11, 11, 11, 11, 11, 11, 21, 18, 19, 20, 21, 22, 23},
    {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
};

const char* aceOperationName(ACEOperation op) {
    uint32_t code = uint32_t(op);
    return code < kNumACEOperations ? kACENames[code] : nullptr;
}

// Flags outside the preset's mask survive: preset 4 turns 0x400 (privileged) into 0x61F. `code`
// may be null when the caller does not need it.
bool applyMemoryPreset(unsigned preset, TransactionAttributes* attributes, uint32_t* code) {
    if (preset < 1 || preset > 4 || !attributes) return false;
    const MemoryPreset& p = kPresets[preset - 1];
    attributes->flags = (attributes->flags & ~p.mask) | p.value;
    if (code) *code = p.code;
    return true;
}

// Compares the code and both attribute fields; the shareability bits take no part.
bool isMemoryPreset(unsigned preset, const TransactionAttributes& attributes, uint32_t code) {
    if (preset < 1 || preset > 4) return false;
    const MemoryPreset& p = kPresets[preset - 1];
    return code == p.code && attributes.innerAttributes() == p.inner &&
           attributes.outerAttributes() == p.outer;
}

// ---- Far atomics ----

FarAtomicPayload::FarAtomicPayload(far_atomic::far_atomic_op_t op, bool bigEndianOperand, bool returnPrior,
                                   const void* operandBytes, uint8_t operandSize)
    : operation(op), size(operandSize) {
    // Operations 8 to 15 report the old memory value whatever the caller asked for.
    returnsPriorValue = (returnPrior || (op >= 8 && op <= 15)) ? 1 : 0;
    bigEndian = (bigEndianOperand && farAtomicHasByteOrder(op)) ? 1 : 0;
    if (operandSize <= 16 && operandBytes) {
        // A compare-and-swap operand is two values back to back, the one to compare and then the
        // replacement, so a size of 8 copies 16 bytes. The caller's buffer must be that long.
        size_t bytes = op == far_atomic::atomic_compare_and_swap ? 2u * operandSize : operandSize;
        std::memcpy(operand, operandBytes, bytes);
    }
}

// The arithmetic operations stop at 8 bytes because they are computed in 64-bit integers; those
// that can work byte by byte also accept 16.
bool FarAtomicPayload::isWellFormed() const {
    switch (operation) {
    case far_atomic::atomic_add:
    case far_atomic::atomic_exclusive_or:
    case far_atomic::atomic_signed_max:
    case far_atomic::atomic_signed_min:
    case far_atomic::atomic_unsigned_max:
    case far_atomic::atomic_unsigned_min:
        return size == 1 || size == 2 || size == 4 || size == 8;
    case far_atomic::atomic_bit_clear:
    case far_atomic::atomic_bit_set:
    case far_atomic::atomic_swap:
    case far_atomic::atomic_compare_and_swap:
        return size == 1 || size == 2 || size == 4 || size == 8 || size == 16;
    case far_atomic::atomic_metadata_op:
        return size <= 16;
    default:
        return false;
    }
}

namespace {

// Bytes 12 34 load as 0x3412 in little-endian order and as 0x1234 in big-endian order, whatever
// the host's own order. `size` must not exceed 8.
uint64_t loadNumber(const uint8_t* p, unsigned size, bool bigEndian) {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= uint64_t(p[bigEndian ? size - 1 - i : i]) << (8 * i);
    return v;
}

void storeNumber(uint8_t* p, unsigned size, bool bigEndian, uint64_t v) {
    for (unsigned i = 0; i < size; ++i)
        p[bigEndian ? size - 1 - i : i] = uint8_t(v >> (8 * i));
}

// Moves the operand's sign bit up to bit 63 and shifts it back arithmetically: 0x80 with size 1
// becomes -128. Size 0 would shift by 64, which is undefined.
int64_t signExtend(uint64_t v, unsigned size) {
    unsigned shift = 64 - 8 * size;
    return int64_t(v << shift) >> shift;
}

// Operations 0 to 9 on an integer of 1, 2, 4 or 8 bytes.
void integerAtomic(FarAtomicPayload* p, uint8_t* mem) {
    const unsigned size = p->size;
    const bool be = p->bigEndian && farAtomicHasByteOrder(p->operation);
    // Size 8 is handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = size == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
    const uint64_t m = loadNumber(mem, size, be);
    const uint64_t x = loadNumber(p->operand, size, be);
    uint64_t r = m;
    switch (p->operation) {
    case far_atomic::atomic_add:
        // The sum wraps at the operand's width: 0xFF + 2 in one byte gives 1.
        r = (m + x) & mask;
        break;
    case far_atomic::atomic_bit_clear:
        r = m & ~x;
        break;
    case far_atomic::atomic_exclusive_or:
        r = m ^ x;
        break;
    case far_atomic::atomic_bit_set:
        r = m | x;
        break;
    case far_atomic::atomic_signed_max:
        r = signExtend(m, size) >= signExtend(x, size) ? m : x;
        break;
    case far_atomic::atomic_signed_min:
        r = signExtend(m, size) <= signExtend(x, size) ? m : x;
        break;
    case far_atomic::atomic_unsigned_max:
        r = std::max(m, x);
        break;
    case far_atomic::atomic_unsigned_min:
        r = std::min(m, x);
        break;
    // Swap and compare-and-swap move or compare raw bytes, so byte order does not matter; they
    // return before the store below, which would write the old value back.
    case far_atomic::atomic_swap:
        std::memcpy(mem, p->operand, size);
        return;
    case far_atomic::atomic_compare_and_swap:
        if (std::memcmp(mem, p->operand, size) == 0) std::memcpy(mem, p->operand + size, size);
        return;
    default:
        return; // metadata: data memory untouched
    }
    storeNumber(mem, size, be, r);
}

} // namespace

void performFarAtomic(FarAtomicPayload* p, void* memory) {
    auto* mem = static_cast<uint8_t*>(memory);
    // The old value has to be saved before the memory changes. This also comes before the
    // operation check, so an aborted request can still carry a prior value.
    if (p->returnsPriorValue && p->size <= 16) {
        std::memcpy(p->priorValue, mem, p->size);
        p->hasPriorValue = 1;
    }
    const unsigned op = p->operation;
    if ((op >= 10 && op <= 15) || op > 16) {
        p->setResponse(ABORT);
        return;
    }
    switch (p->size) {
    case 1:
    case 2:
    case 4:
    case 8:
        integerAtomic(p, mem);
        p->setResponse(OK);
        return;
    // There is no 128-bit arithmetic here: the bitwise operations go byte by byte, the swaps use
    // whole-block copies, and the other operations abort.
    case 16:
        switch (p->operation) {
        case far_atomic::atomic_bit_clear:
            for (unsigned i = 0; i < 16; ++i)
                mem[i] &= uint8_t(~p->operand[i]);
            break;
        case far_atomic::atomic_bit_set:
            for (unsigned i = 0; i < 16; ++i)
                mem[i] |= p->operand[i];
            break;
        case far_atomic::atomic_swap:
            std::memcpy(mem, p->operand, 16);
            break;
        case far_atomic::atomic_compare_and_swap:
            if (std::memcmp(mem, p->operand, 16) == 0) std::memcpy(mem, p->operand + 16, 16);
            break;
        default:
            p->setResponse(ABORT);
            return;
        }
        p->setResponse(OK);
        return;
    default:
        p->setResponse(ABORT);
        return;
    }
}

// ---- 64-byte blocks ----

Block64Payload::Block64Payload(uint8_t blockKind, const void* bytes) : kind(blockKind) {
    // Only the store kinds bring data along; for a Load, `data` is filled by exchangeData().
    if ((kind == Store || kind == StoreWithStatus) && bytes) std::memcpy(data, bytes, sizeof data);
}

// `slaveBuffer` must cover the whole block. An unknown kind leaves both sides untouched and
// answers ABORT.
void Block64Payload::exchangeData(void* slaveBuffer) {
    if (kind == Store || kind == StoreWithStatus) {
        std::memcpy(slaveBuffer, data, sizeof data);
    } else if (kind == Load) {
        std::memcpy(data, slaveBuffer, sizeof data);
    } else {
        setResponse(ABORT);
        return;
    }
    setResponse(OK);
}

} // namespace pv

/*
 * Prints coherency records as text and turns DVM messages into two 64-bit packet words and back.
 * createFromPacket picks the class from the type bits of the first word and lets its virtual
 * decode fill the fields; encode writes those type bits back. isValid only informs: print marks a
 * rejected message with "ERROR-", while encode and decode don't consult it. The domain has no bits
 * in the packet, so a message made from one starts out as Inner.
 */
#include "pv/dvm_message.h"

#include "pv/hex_print.h"
#include "pv/pv_transaction_print.h"

#include <ostream>

namespace ACE {

std::ostream& printSnoopRequest(std::ostream& os, const SnoopRequest& r) {
    if (r.operation == uint32_t(Operation::NoOperation)) return os << "<NoOperation>";
    const char* prefix = (r.startAddress & SnoopRequest::kNonSecure) ? "ns-" : " s-";
    uint64_t start = r.startAddress & SnoopRequest::kAddressMask;
    uint64_t end = r.endAddress & SnoopRequest::kAddressMask;
    // Compared after masking, so the flag bits can't make a range look empty. Start 0x2000 with
    // end 0x1fff is printed as 1 to 0, the one text form for empty ranges.
    if (end < start) { // an empty range
        start = 1;
        end = 0;
    }
    os << "[ " << prefix;
    pv::printAddress(os, start);
    os << ", " << prefix;
    pv::printAddress(os, end);
    const char* name = pv::aceOperationName(Operation(r.operation));
    os << "]-" << (name ? name : "<Error>") << '-';
    os << ((r.response & SnoopRequest::PassDirty) ? "PassDirty" : "PassClean");
    os << ((r.response & SnoopRequest::Shared) ? "-Shared" : "-Unique");
    if (r.response & SnoopRequest::DataTransfer) os << "-DataTransfer";
    if (r.response & SnoopRequest::WasUnique) os << "-WasUnique";
    if (r.response & SnoopRequest::Error) os << "-Error";
    return os;
}

} // namespace ACE

namespace DVM {

namespace {

// A value past the end and a null entry give the same text, so a gap such as type 5 is just a
// nullptr slot.
const char* tableText(const char* const* table, size_t size, uint32_t value) {
    return value < size && table[value] ? table[value] : "<unknown>";
}

// Hexadecimal values of the texts: "0x" and 16 lower-case digits.
std::ostream& hexDvmMessage(std::ostream& os, uint64_t value) {
    return pv::printHexWithWidth(os, pv::HexWithWidth{value, 16});
}

// Decimal, whatever the stream's base; fill and flags as before.
template <class T> std::ostream& decimal(std::ostream& os, T value) {
    // The flags are replaced, not added to, so hex or showpos can't reach the number. The pending
    // width is taken off and put back, so a caller's setw lands on the next insertion instead.
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    const std::streamsize width = os.width(0);
    os.flags(std::ios_base::dec);
    os.fill(' ');
    os << value;
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

void printDomainIfOuter(std::ostream& os, uint32_t domain) {
    if (domain != 0) os << '-' << domainText(domain);
}

// Takes bits high..low, both included, down to bit 0: bits(0x3000, 14, 12) gives 3. The field must
// be narrower than 64 bits, as a shift by 64 is undefined.
uint64_t bits(uint64_t word, unsigned high, unsigned low) {
    return (word >> low) & ((uint64_t(1) << (high - low + 1)) - 1);
}

} // namespace

const char* typeText(uint32_t type) {
    static const char* const texts[] = {"tlbinv", "bpinv", "phyicinv", "virticinv", "sync", nullptr, "hint"};
    if (type == Message::SimulatorType) return "simulator";
    return tableText(texts, sizeof texts / sizeof texts[0], type);
}

const char* domainText(uint32_t domain) {
    static const char* const texts[] = {"inner", "outer"};
    return tableText(texts, 2, domain);
}

const char* exceptionLevelText(uint32_t exceptionLevel) {
    static const char* const texts[] = {"hyp+guest", "reserved", "guest", "hyp", "monitor"};
    return tableText(texts, 5, exceptionLevel);
}

const char* securityText(uint32_t security) {
    static const char* const texts[] = {"s+ns", "reserved", "s", "ns", "realm", "root"};
    return tableText(texts, 6, security);
}

std::ostream& printErrorResponse(std::ostream& os, error_response_t response) {
    switch (response) {
    case Ok:
        return os << "ok";
    case Error:
        return os << "error";
    default:
        return os << "<unknown>";
    }
}

std::ostream& printArcId(std::ostream& os, int32_t id) {
    // Without this a pending setw would pad "id:"; the caller's width is kept for the next
    // insertion. An id of -1 prints as id:4294967295.
    const std::streamsize width = os.width(0);
    os << "id:";
    decimal(os, uint32_t(id));
    os.width(width);
    return os;
}

std::ostream& operator<<(std::ostream& os, const Message& message) {
    return message.print(os);
}

// The caller owns the result and can delete it through Message, whose destructor is virtual.
Message* createFromPacket(uint64_t first, uint64_t second) {
    Message* m = nullptr;
    switch (bits(first, 14, 12)) {
    case Message::TLBInvalidateType:
        m = new TLBInvalidate;
        break;
    case Message::BranchPredictorInvalidateType:
        m = new BranchPredictorInvalidate;
        break;
    case Message::PhysicalInstructionCacheInvalidateType:
        m = new PhysicalInstructionCacheInvalidate;
        break;
    case Message::VirtualInstructionCacheInvalidateType:
        m = new VirtualInstructionCacheInvalidate;
        break;
    case Message::SyncType:
        m = new Sync;
        break;
    case Message::HintType:
        m = new Hint;
        break;
    default:
        return nullptr;
    }
    // Fields the packet lacks keep their defaults, such as paOperation 0 in a TLB message.
    m->decode(first, second);
    return m;
}

// ---- TLB invalidate ----

TLBInvalidate::TLBInvalidate(InvalidateAllByPA) : Message(TLBInvalidateType) {
    domain = Outer;
    // Bit 1 without bit 0 is read by getPAOperation as All. Level and security stay 0, which
    // isValid accepts once bit 1 is set.
    paOperation = 2;
}

TLBInvalidate::TLBInvalidate(uint64_t physicalAddress, uint32_t sizeCode, bool leafOnly)
    : Message(TLBInvalidateType) {
    domain = Outer;
    leaf = leafOnly;
    address = physicalAddress;
    // addressValid stays false, as it would label the address "-va:" or "-ipa:". Size code 5 gives
    // 0x500000000003, from which getPAOperation reads back ByAddress and 5; the mask keeps larger
    // codes out of the bits above 47.
    paOperation = (uint64_t(sizeCode & 0xF) << 44) | 3;
}

TLBInvalidate::PAOperation TLBInvalidate::getPAOperation() const {
    PAOperation op;
    if (!(paOperation & 2)) return op;
    if (paOperation & 1) {
        op.kind = PAOperation::ByAddress;
        op.leaf = leaf;
        op.sizeCode = uint32_t(bits(paOperation, 47, 44));
        op.address = address;
    } else {
        op.kind = PAOperation::All;
    }
    return op;
}

// The level decides which fields may be combined. Level 0 stands for invalidation by physical
// address, so a default-constructed message, with paOperation 0, isn't valid.
bool TLBInvalidate::isValid() const {
    const bool pa1 = paOperation & 2, pa0 = paOperation & 1, pa63 = paOperation >> 63;
    switch (exceptionLevel) {
    case 0:
        return security == 0 && pa1;
    case 2:
        if (security == 3) {
            if ((stage2 && !addressValid && !pa0) || pa63) return false;
            // Once the check above has passed, a VMID is enough; without one, no stage, ASID or
            // address may be given.
            if (vmidValid) return true;
            if (stage2 || asidValid || stage1) return false;
            return !addressValid;
        }
        if (security == 2 || security == 4) return stage2 ? (addressValid || pa0) : !pa63;
        return false;
    case 3:
        return (security == 2 || security == 3 || security == 4) && !vmidValid;
    case 4:
        return security == 2;
    default:
        return false;
    }
}

std::ostream& TLBInvalidate::print(std::ostream& os) const {
    if (!isValid()) os << "ERROR-";
    os << typeText(type) << '-' << exceptionLevelText(exceptionLevel) << '-' << securityText(security);
    if (vmidValid) decimal(os << "-vmid:", vmid);
    if (asidValid) decimal(os << "-asid:", asid);
    // One address field serves all forms: stage2 chooses between ipa and va, and paOperation
    // labels it pa.
    if (addressValid) hexDvmMessage(os << (stage2 ? "-ipa:" : "-va:"), address);
    if (paOperation & 2) hexDvmMessage(os << "-pa:", address);
    if (stage1) os << "-stage1";
    if (leaf) os << "-leaf";
    // The other messages add the domain only when it isn't inner; this one names it in both cases.
    return os << '-' << domainText(domain);
}

uint64_t TLBInvalidate::encode(uint64_t* second) const {
    // The level has two bits, so 4 goes out as 1, and the levels table in decode turns 1 back into
    // 4.
    uint64_t w0 = uint64_t(exceptionLevel == 4 ? 1 : (exceptionLevel & 3)) << 10;
    w0 |= uint64_t(security & 3) << 8;
    if (vmidValid) w0 |= 0x40 | uint64_t(vmid & 0xFF) << 24;
    // The ASID is split: 0x1234 puts 0x34 into bits 23..16 and 0x12 into bits 39..32, giving
    // 0x1200340020 with the valid bit.
    if (asidValid) w0 |= 0x20 | uint64_t(asid & 0xFF) << 16 | uint64_t((asid >> 8) & 0xFF) << 32;
    if (leaf) w0 |= 0x10;
    // The two-bit stage field holds one stage, and stage2 wins when both are set.
    if (stage2)
        w0 |= 0x8;
    else if (stage1)
        w0 |= 0x4;
    uint64_t w1 = 0;
    if (addressValid) {
        // Address bits 39..4 keep their place in the second word, where 40 moves to bit 3, 44..41
        // to 43..40 and 52..49 to 47..44. Bits 48..45 and 56..53 go to 43..40 and 47..44 of the
        // first. So 0x200000001000 gives 0x1000 in the second word and sets bit 40 of the first.
        // The other address bits are dropped, and decode must mirror any change.
        w0 |= 1 | bits(address, 48, 45) << 40 | bits(address, 56, 53) << 44;
        w1 = (address & 0xFFFFFFFFF0ull) | bits(address, 40, 40) << 3 | bits(address, 44, 41) << 40 |
             bits(address, 52, 49) << 44;
    }
    if (second) *second = w1;
    return w0;
}

void TLBInvalidate::decode(uint64_t w0, uint64_t w1) {
    static const uint32_t levels[4] = {0, 4, 2, 3};
    exceptionLevel = levels[bits(w0, 11, 10)];
    security = uint32_t(bits(w0, 9, 8));
    vmidValid = w0 & 0x40;
    vmid = uint32_t(bits(w0, 31, 24));
    asidValid = w0 & 0x20;
    asid = uint32_t(bits(w0, 23, 16) | bits(w0, 39, 32) << 8);
    leaf = w0 & 0x10;
    stage2 = bits(w0, 3, 2) == 2;
    stage1 = bits(w0, 3, 2) == 1;
    addressValid = w0 & 1;
    address = (w1 & 0xFFFFFFFFF0ull) | bits(w1, 3, 3) << 40 | bits(w1, 43, 40) << 41 |
              bits(w0, 43, 40) << 45 | bits(w1, 47, 44) << 49 | bits(w0, 47, 44) << 53;
}

// ---- Branch predictor invalidate ----

std::ostream& BranchPredictorInvalidate::print(std::ostream& os) const {
    os << typeText(type);
    if (addressValid) hexDvmMessage(os << "-va:", address);
    printDomainIfOuter(os, domain);
    return os;
}

uint64_t BranchPredictorInvalidate::encode(uint64_t* second) const {
    if (second) *second = addressValid ? (address & ~uint64_t(0xF)) : 0;
    return 0x1000 | (addressValid ? 1 : 0);
}

void BranchPredictorInvalidate::decode(uint64_t w0, uint64_t w1) {
    addressValid = w0 & 1;
    address = w1 & ~uint64_t(0xF);
}

// ---- Physical instruction cache invalidate ----

PhysicalInstructionCacheInvalidate::PhysicalInstructionCacheInvalidate(uint64_t address,
                                                                       uint32_t addressSpace)
    : Message(PhysicalInstructionCacheInvalidateType) {
    // Root and realm are numbered in opposite order on the two sides: 2 becomes 5 and 3 becomes 4.
    // A number past the table counts as non-secure.
    static const uint32_t securities[4] = {2, 3, 5, 4};
    security = addressSpace < 4 ? securities[addressSpace] : 3;
    addressValid = true;
    physicalAddress = address;
}

PhysicalInstructionCacheInvalidate::PhysicalInstructionCacheInvalidate(uint32_t addressSpace)
    : Message(PhysicalInstructionCacheInvalidateType) {
    // Secure and non-secure both widen to 0, "s+ns", while root and realm keep values of their
    // own.
    security = addressSpace == 2 ? 5 : addressSpace == 3 ? 4 : 0;
}

bool PhysicalInstructionCacheInvalidate::isValid() const {
    const bool qualified = security >= 2 && security <= 5;
    if (addressValid) return qualified;
    return !vaIndexValid && (security == 0 || qualified);
}

std::ostream& PhysicalInstructionCacheInvalidate::print(std::ostream& os) const {
    if (!isValid()) os << "ERROR-";
    os << typeText(type) << '-' << securityText(security);
    if (addressValid) {
        hexDvmMessage(os << "-pa:", physicalAddress);
        if (vaIndexValid) hexDvmMessage(os << "-vaindex:", vaIndex);
    }
    printDomainIfOuter(os, domain);
    return os;
}

uint64_t PhysicalInstructionCacheInvalidate::encode(uint64_t* second) const {
    uint64_t w0 = 0x2000 | uint64_t(security & 3) << 8;
    // Bits 0x40 and 0x20 together mark an index. Its bits 27..12 move to 31..16: 0x5000 becomes
    // 0x50000, and decode shifts it back.
    if (vaIndexValid) w0 |= 0x60 | ((vaIndex << 4) & 0xFFFF0000ull);
    if (addressValid) w0 |= 1;
    if (second) *second = addressValid ? (physicalAddress & ~uint64_t(0xF)) : 0;
    return w0;
}

void PhysicalInstructionCacheInvalidate::decode(uint64_t w0, uint64_t w1) {
    security = uint32_t(bits(w0, 9, 8));
    vaIndexValid = (w0 & 0x60) == 0x60;
    if (vaIndexValid) vaIndex = (w0 >> 4) & 0xFFFF000;
    addressValid = w0 & 1;
    physicalAddress = w1;
}

// ---- Virtual instruction cache invalidate ----

bool VirtualInstructionCacheInvalidate::isValid() const {
    switch (exceptionLevel) {
    case 0:
        return (security == 0 || security == 3) && !vmidValid && !asidValid && !addressValid;
    case 2:
        if (security == 2) return !vmidValid && asidValid && addressValid;
        // A VMID is required here, and ASID and address come together or not at all.
        if (security == 3) return vmidValid && asidValid == addressValid;
        return false;
    case 3:
        return security == 3 && !vmidValid && addressValid;
    case 4:
        return security == 0 || security == 2 || security == 3;
    default:
        return false;
    }
}

std::ostream& VirtualInstructionCacheInvalidate::print(std::ostream& os) const {
    if (!isValid()) os << "ERROR-";
    os << typeText(type) << '-' << exceptionLevelText(exceptionLevel) << '-' << securityText(security);
    if (vmidValid) decimal(os << "-vmid:", vmid);
    if (asidValid) decimal(os << "-asid:", asid);
    if (addressValid) hexDvmMessage(os << "-va:", address);
    printDomainIfOuter(os, domain);
    return os;
}

uint64_t VirtualInstructionCacheInvalidate::encode(uint64_t* second) const {
    uint64_t w0 = 0x3000 | uint64_t(exceptionLevel & 3) << 10 | uint64_t(security & 3) << 8;
    // Shifted as an unsigned 32-bit value, so a VMID of -1 leaves 0xFF in bits 31..24 and no sign
    // bits in the upper half.
    if (vmidValid) w0 |= 0x40 | uint64_t(uint32_t(vmid) << 24);
    if (asidValid) w0 |= 0x20 | uint64_t(uint32_t(asid << 16));
    if (addressValid) w0 |= 1;
    if (second) *second = addressValid ? (address & ~uint64_t(0xF)) : 0;
    return w0;
}

void VirtualInstructionCacheInvalidate::decode(uint64_t w0, uint64_t w1) {
    exceptionLevel = uint32_t(bits(w0, 11, 10));
    security = uint32_t(bits(w0, 9, 8));
    vmidValid = w0 & 0x40;
    vmid = int32_t(bits(w0, 31, 24));
    asidValid = w0 & 0x20;
    asid = uint32_t(bits(w0, 23, 16));
    addressValid = w0 & 1;
    address = w1 & ~uint64_t(0xF);
}

// ---- Sync and hint ----

std::ostream& Sync::print(std::ostream& os) const {
    os << "sync";
    printDomainIfOuter(os, domain);
    return os;
}

uint64_t Sync::encode(uint64_t* second) const {
    if (second) *second = 0;
    // Bits 14..12 of 0xC000 hold 4, SyncType; bit 15 is set too, but createFromPacket doesn't look
    // at it.
    return 0xC000;
}

std::ostream& Hint::print(std::ostream& os) const {
    os << "hint";
    printDomainIfOuter(os, domain);
    return os;
}

uint64_t Hint::encode(uint64_t* second) const {
    if (second) *second = 0;
    return 0x6000;
}

} // namespace DVM

/*
 * Turns transactions, attributes, results and far-atomic payloads into compact one-line text, with
 * fields mostly joined by dashes. The printers build on each other: printTransaction() uses
 * printAddress(), and TransactionAttributes::print() uses printMemoryType() and
 * printRequestClass(). Each takes a FormatGuard or saves the stream state itself, so the caller's
 * base, fill and width neither affect the text nor are lost. No printer adds a newline.
 */
#include "pv/pv_transaction_print.h"

#include "framework/util/os.h"

#include <iostream>
#include <string>

namespace pv {

namespace {

// Saves base, fill and width; the printers write unpadded text in between.
class FormatGuard {
public:
    // width(0) returns the old width and clears it in one step; otherwise the first item printed
    // would be padded. The old flags are read before the body replaces them.
    explicit FormatGuard(std::ostream& os)
        : os_(os), flags_(os.flags()), fill_(os.fill()), width_(os.width(0)) {
        // Replaces all flags, so a caller's showbase or uppercase cannot alter the text either.
        os.flags(std::ios_base::dec);
    }
    // Streams drop the width after one formatted output; restoring it here means a caller's setw
    // still applies to whatever is printed next.
    ~FormatGuard() {
        os_.flags(flags_);
        os_.fill(fill_);
        os_.width(width_);
    }

private:
    std::ostream& os_;
    std::ios_base::fmtflags flags_;
    char fill_;
    std::streamsize width_;
};

// Leaves the stream in plain decimal instead of restoring the earlier flags, so call it only while
// a FormatGuard is active. It writes no 0x prefix.
void writeHex(std::ostream& os, uint64_t v) {
    os.flags(std::ios_base::hex);
    os << v;
    os.flags(std::ios_base::dec);
}

// Both tables are indexed by SecurityState: secure, non-secure, root, realm.
const char* const kSecurityUpper[4] = {"S", "N", "RT", "RL"};
const char* const kSecurityLower[4] = {"s", "ns", "rt", "rl"};
// Indexed by TranslationKind; an ordinary access adds nothing.
const char* const kTranslationSuffix[4] = {"", "-ATSTranslatedAccess", "-NonStallable", "-TransFaultFlow"};

// Takes a plain integer so that values outside Tx_Result, such as 4, can be passed and print as
// "Unknown".
const char* txResultName(uint32_t v) {
    switch (v) {
    case Undefined:
        return "Undefined";
    case OK:
        return "OK";
    case ABORT:
        return "ABORT";
    case WAIT:
        return "WAIT";
    case WONTPREFETCH:
        return "WONTPREFETCH";
    case DECODEABORT:
        return "DECODEABORT";
    case EXCLUSIVEABORT:
        return "EXCLUSIVEABORT";
    case ALIGNMENTABORT:
        return "ALIGNMENTABORT";
    case TRANSFAULT:
        return "TRANSFAULT";
    case RESET_OCCURRED:
        return "RESET_OCCURRED";
    default:
        return "Unknown";
    }
}

// Undefined adds no suffix. Results without a case of their own, such as WAIT or TRANSFAULT, share
// the last one.
const char* farAtomicResponseSuffix(uint32_t v) {
    switch (v) {
    case Undefined:
        return "";
    case OK:
        return "-OK";
    case ABORT:
        return "-SLVERR";
    case WONTPREFETCH:
        return "-WONT_PREFETCH";
    case DECODEABORT:
        return "-DECERR";
    case EXCLUSIVEABORT:
        return "-EXABORT";
    case RESET_OCCURRED:
        return "-RESET_OCCURRED";
    default:
        return "-UNKNOWN-RESPONSE";
    }
}

// Writes the highest bit first, with an underscore between groups of eight counted from the low
// end: 0x1FF in 9 digits gives 1_11111111. `count` must not exceed 64, the width of the shifted
// value; printBinaryDigits() clamps it.
void writeBinary(std::ostream& os, uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
        os << (((value >> i) & 1) ? '1' : '0');
        if (i != 0 && i % 8 == 0) os << '_';
    }
}

} // namespace

std::ostream& printTxResult(std::ostream& os, Tx_Result result) {
    FormatGuard guard(os);
    return os << txResultName(result);
}

std::ostream& printRequestClass(std::ostream& os, uint32_t requestClass) {
    FormatGuard guard(os);
    switch (requestClass) {
    case RequestPCIe:
        os << "PCIe";
        break;
    case RequestFarAtomic:
        os << "FarAtomic";
        break;
    case RequestAcceleratorAtomic:
        os << "AcceleratorAtomic";
        break;
    // Ordinary requests and unknown classes print nothing. The value is not masked here, so
    // callers pass requestClassValue().
    default:
        break;
    }
    return os;
}

std::ostream& printAddress(std::ostream& os, uint64_t address) {
    FormatGuard guard(os);
    // The width is set last and applies to the number alone: 0x1000 prints as 0000000000001000.
    os.flags(std::ios_base::hex | std::ios_base::right);
    os.fill('0');
    os.width(16);
    return os << address;
}

std::ostream& printBinaryDigits(std::ostream& os, uint64_t value, unsigned count) {
    FormatGuard guard(os);
    writeBinary(os, value, count > 64 ? 64 : count);
    return os;
}

// Decodes one 4-bit attribute field. With bit 1 and at least one of bits 2 and 3 set it is
// cacheable: 0xE gives WTrawaC, 0xF gives rawaC. Bits 2 or 3 without bit 1 are an error, spelled
// bit by bit with capitals for set bits: 5 gives [ERROR:BcRw]. Of the rest, 3 is NC, 2 is NC-NB
// and 0 is SO; only 1 looks at gathering and reordering.
std::ostream& printMemoryType(std::ostream& os, uint32_t field, bool transient, bool gathering,
                              bool reordering) {
    FormatGuard guard(os);
    const bool b0 = field & 1, b1 = field & 2, b2 = field & 4, b3 = field & 8;
    if ((b2 || b3) && b1) {
        if (!b0) os << "WT";
        if (transient) os << "tr";
        if (b2) os << "ra";
        if (b3) os << "wa";
        os << 'C';
    } else if (b2 || b3) {
        os << "[ERROR:" << (b0 ? 'B' : 'b') << 'c' << (b2 ? 'R' : 'r') << (b3 ? 'W' : 'w') << ']';
    } else if (b1) {
        os << "NC";
        if (!b0) os << "-NB";
    } else if (!b0) {
        os << "SO";
    } else if (gathering && reordering) {
        os << "GRE";
    } else if (gathering) {
        // Not reached from TransactionAttributes::print(), because isDeviceGathering() requires
        // the reorder bit too.
        os << "[ERROR:GnRE not supported]";
    } else if (reordering) {
        os << "nGRE";
    } else {
        os << "DV";
    }
    return os;
}

// Default attributes print as pSD-u0x0-m0xffffffff-SO-SO: unprivileged, secure, data, then user
// flags, master, inner and outer memory type.
std::ostream& TransactionAttributes::print(std::ostream& os) const {
    FormatGuard guard(os);
    os << (isPrivileged() ? 'P' : 'p') << kSecurityUpper[securityState()] << (isInstruction() ? 'I' : 'D');
    os << "-u0x";
    writeHex(os, userFlags);
    os << "-m0x";
    writeHex(os, masterId);
    switch (shareability()) {
    case NonShareable:
        break;
    case InnerShareable:
        os << "-ish";
        break;
    case OuterShareable:
        os << "-ish-osh";
        break;
    case System:
        os << "-sys";
        break;
    }
    // Both depend on the outer attributes being 1, yet serve both fields: an inner value of 1
    // beside another outer value prints DV.
    const bool gathering = isDeviceGathering(), reordering = isDeviceReordering();
    os << '-';
    printMemoryType(os, innerAttributes(), flags & kInnerTransient, gathering, reordering);
    os << '-';
    printMemoryType(os, outerAttributes(), flags & kOuterTransient, gathering, reordering);
    if (requestClassValue() != 0) {
        os << '-';
        printRequestClass(os, requestClassValue());
    }
    if (isNonAddressRouted()) os << "-non-address-routed";
    return os;
}

void TransactionAttributes::print() const {
    print(std::cerr);
}

std::ostream& operator<<(std::ostream& os, const TransactionAttributes& attributes) {
    return attributes.print(os);
}

// With both records null and address 0 the text is
// id:4294967295-s-0000000000000000-0Bx0-iSp-ic0000-oc0000. The master is decimal here, but
// hexadecimal in TransactionAttributes::print().
std::ostream& printTransaction(std::ostream& os, const Transaction& tx) {
    // A handle without records prints as one with default records.
    const TransactionAttributes noAttributes;
    const AccessBeatIterator noAccess;
    const TransactionAttributes& a = tx.attributes ? *tx.attributes : noAttributes;
    const AccessBeatIterator& acc = tx.access ? *tx.access : noAccess;

    FormatGuard guard(os);
    os << "id:" << a.masterId << '-' << kSecurityLower[a.securityState()] << '-';
    printAddress(os, tx.address);
    os << '-' << acc.beatBytes() << "Bx" << acc.beatCount << '-';
    os << (a.isInstruction() ? 'I' : 'i') << kSecurityUpper[a.securityState()]
       << (a.isPrivileged() ? 'P' : 'p');
    if (a.isLocked()) os << "-lock";
    if (a.isExclusive()) os << "-excl";
    os << "-ic";
    writeBinary(os, a.innerAttributes(), 4);
    os << "-oc";
    writeBinary(os, a.outerAttributes(), 4);
    if (a.userFlags != 0) {
        os << "-u";
        writeHex(os, a.userFlags);
    }
    return os << kTranslationSuffix[a.translationKind()];
}

std::ostream& operator<<(std::ostream& os, const ReadTransaction& tx) {
    return printTransaction(os, tx);
}
std::ostream& operator<<(std::ostream& os, const WriteTransaction& tx) {
    return printTransaction(os, tx);
}

// The text runs from operation and byte order through operand and prior value to the outcome.
std::ostream& printFarAtomicPayload(std::ostream& os, const FarAtomicPayload& p) {
    FormatGuard guard(os);
    far_atomic::printOperation(os, p.operation);
    if (farAtomicHasByteOrder(p.operation)) os << (p.bigEndian ? "-be" : "-le");
    // Stops before the dumps, which rely on the size to stay inside the buffers. The cast makes
    // the one-byte size print as a number, not as a character.
    if (!p.isWellFormed()) return os << "-NOT-WELL-FORMED-byte_size:" << unsigned(p.size);
    // The replacement value starts `size` bytes into the operand, as the constructor stored it.
    if (p.operation == far_atomic::atomic_compare_and_swap) {
        os << "-[cmp:";
        vk::hexDump(os, p.operand, p.size, "", false, false);
        os << " repl:";
        vk::hexDump(os, p.operand + p.size, p.size, "", false, false);
        os << ']';
    } else if (p.operation != far_atomic::atomic_metadata_op) {
        os << '-';
        vk::hexDump(os, p.operand, p.size, "", false, false);
    }
    if (p.hasPriorValue) {
        os << '-';
        // Operations 8 to 15 return the prior value by definition, so the note below appears only
        // where it was an explicit choice.
        vk::hexDump(os, p.priorValue, p.size, "", false, false);
    } else if (p.returnsPriorValue && !(p.operation >= 8 && p.operation <= 15)) {
        os << "-returns-prior-value";
    }
    // A payload not marked as serviced gets this note in place of a response.
    if (!p.serviced) return os << "-service-not-found";
    return os << farAtomicResponseSuffix(p.response);
}

std::ostream& operator<<(std::ostream& os, const FarAtomicPayload& payload) {
    return printFarAtomicPayload(os, payload);
}

} // namespace pv

namespace far_atomic {

std::ostream& printOperation(std::ostream& os, far_atomic_op_t op) {
    // Indexed by operation number, 0 to 9. The metadata operation lies outside the table and has
    // its own branch.
    static const char* const names[] = {
        "atomic_add",        "atomic_bit_clear",        "atomic_exclusive_or", "atomic_bit_set",
        "atomic_signed_max", "atomic_signed_min",       "atomic_unsigned_max", "atomic_unsigned_min",
        "atomic_swap",       "atomic_compare_and_swap",
    };
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    // Clears the width as FormatGuard does, so the name is not padded, and restores it at the end.
    const std::streamsize width = os.width(0);
    if (op < sizeof names / sizeof names[0])
        os << names[op];
    else if (op == atomic_metadata_op)
        os << "atomic_metadata_op";
    else
        os << "<unknown>";
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

} // namespace far_atomic

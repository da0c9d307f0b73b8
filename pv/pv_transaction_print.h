#pragma once
// Text forms of the transaction records, as they appear in traces and diagnostics.  Every printer
// writes to the stream it is given, returns it and leaves its base, fill and width as they were.

#include "pv/pv_payloads.h"
#include "pv/pv_transaction.h"

#include <cstdint>
#include <iosfwd>

namespace pv {

// "id:3-ns-0000000080000000-4Bx1-iNp-ic1111-oc1111"
std::ostream& printTransaction(std::ostream& os, const Transaction& tx);
std::ostream& operator<<(std::ostream& os, const ReadTransaction& tx);
std::ostream& operator<<(std::ostream& os, const WriteTransaction& tx);

// "PSD-u0x0-m0x10-rawaC-rawaC"
std::ostream& operator<<(std::ostream& os, const TransactionAttributes& attributes);

// The result's name, "Unknown" for other values.
std::ostream& printTxResult(std::ostream& os, Tx_Result result);
// One 4-bit memory attribute field ("WTrawaC", "NC-NB", "SO", "DV", ...).
std::ostream& printMemoryType(std::ostream& os, uint32_t field, bool transient, bool gathering,
                              bool reordering);
// "PCIe", "FarAtomic", "AcceleratorAtomic"; nothing for other classes.
std::ostream& printRequestClass(std::ostream& os, uint32_t requestClass);
// Exactly 16 lower-case hex digits, no prefix.
std::ostream& printAddress(std::ostream& os, uint64_t address);
// The low `count` bits, most significant first, "_" after the digits of bits 8, 16, 24, ...
std::ostream& printBinaryDigits(std::ostream& os, uint64_t value, unsigned count);
// "atomic_add-le- 01 00 00 00-OK"
std::ostream& printFarAtomicPayload(std::ostream& os, const FarAtomicPayload& payload);
std::ostream& operator<<(std::ostream& os, const FarAtomicPayload& payload);

} // namespace pv

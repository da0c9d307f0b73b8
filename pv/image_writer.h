#pragma once
// Placing an image into memory through a bus master, shared by the platform's image loader and the
// cores' application loading so that both cost the same: file bytes as debug transactions, memory
// the image only describes as zeros as one range.  A debugger's accesses through a core go the same
// way to memory.

#include <cstdint>

namespace pv {

class TransactionGenerator;

struct ImageWrite {
    bool ok = true;
    uint64_t firstFailure = 0; // the address of the first write that failed
};

// count bytes at address in the generator's current address space: where memory holds them in
// storage, one range write per route (see TransactionGenerator::writeRange); anything else bus page
// by bus page as byte writes up to an 8-byte boundary, 8-byte debug writes, bytes at the tail.  Every
// write is issued even after a failure.  A range that wraps past the top of the address space is
// refused whole, nothing written.
ImageWrite writeImageBytes(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                           uint64_t count);

// A debugger's access of `units` units of 2^log2Unit bytes (log2Unit 0 to 3) from `address`, which is
// aligned to the unit.  Where memory holds the units in storage, a write goes in one range write per
// route and a read in one burst of unit-sized beats per bus page; anything else gets one debug access
// of the unit's size per unit, so that a device serves each unit as it serves a program's load or
// store of that size, and none twice.  The first unit that fails ends it.  Units past the top of the
// address space go on at address 0.
struct DebugUnits {
    bool ok = true;
    uint64_t units = 0; // done before the first that failed: all of them when ok
};
DebugUnits readDebugUnits(TransactionGenerator& generator, uint64_t address, uint8_t* data, uint64_t units,
                          unsigned log2Unit);
DebugUnits writeDebugUnits(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                           uint64_t units, unsigned log2Unit);

// Zeros over [address, address + count).  Refused whole, nothing written, unless memory holds every
// byte of it: a range probe walks the routes, each as far as it reaches, and finds memory (reading
// and writing from storage) at the end of every one.  Then cleared route by route by a range
// operation, which a memory keeps without pages or storage where it had none; stops at the first
// address no memory served.
ImageWrite writeImageZeros(TransactionGenerator& generator, uint64_t address, uint64_t count);

} // namespace pv

#pragma once
// Placing an image into memory through a bus master, shared by the platform's image loader and the
// cores' application loading so that both cost the same: file bytes as debug transactions, memory
// the image only describes as zeros as one range.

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

// count bytes at address as a debugger writes them: where memory holds them in storage, one range
// write per route; anything else byte by byte, as asked, since a device may take a byte differently
// from a word.  The first write that fails ends it: the bytes before firstFailure are written, none
// after.  A range that wraps past the top of the address space goes on at address 0.
ImageWrite writeDebugBytes(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                           uint64_t count);

// Zeros over [address, address + count).  Refused whole, nothing written, unless memory holds every
// byte of it: a range probe walks the routes, each as far as it reaches, and finds memory (reading
// and writing from storage) at the end of every one.  Then cleared route by route by a range
// operation, which a memory keeps without pages or storage where it had none; stops at the first
// address no memory served.
ImageWrite writeImageZeros(TransactionGenerator& generator, uint64_t address, uint64_t count);

} // namespace pv

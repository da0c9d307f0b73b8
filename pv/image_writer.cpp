#include "pv/image_writer.h"

#include "pv/transaction_generator.h"

#include <cstring>

namespace pv {

namespace {

// Writes [address, address + count) with the aligned-write pattern; every write is issued.
ImageWrite writeWords(TransactionGenerator& generator, uint64_t address, const uint8_t* data, uint64_t count) {
    ImageWrite result;
    auto note = [&](bool written, uint64_t at) {
        if (!written && result.ok) {
            result.ok = false;
            result.firstFailure = at;
        }
    };
    auto next = [&](uint64_t n) {
        address += n;
        count -= n;
        data += n;
    };
    while ((address & 7) && count) {
        note(generator.write8(address, data, true), address);
        next(1);
    }
    while (count >= 8) {
        uint64_t word = 0;
        std::memcpy(&word, data, 8);
        note(generator.write64(address, &word, true), address);
        next(8);
    }
    while (count) {
        note(generator.write8(address, data, true), address);
        next(1);
    }
    return result;
}

} // namespace

ImageWrite writeImageBytes(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                           uint64_t count) {
    if (count && address + (count - 1) < address) {
        // Wraps past the top of the address space: its tail would land at address 0.
        ImageWrite refused;
        refused.ok = false;
        refused.firstFailure = address;
        return refused;
    }
    return writeWords(generator, address, data, count);
}

ImageWrite writeImageZeros(TransactionGenerator& generator, uint64_t address, uint64_t count) {
    ImageWrite result;
    if (count == 0) return result;
    const uint64_t last = address + (count - 1);
    auto refuse = [&](uint64_t at) {
        result.ok = false;
        result.firstFailure = at;
        return result;
    };
    if (last < address) return refuse(address); // wraps past the top of the address space
    // Route by route: each range operation reaches as far as its route does.  The first address no
    // memory holds ends the walk.
    auto walk = [&](bool isRead, RangeOperationPayload::Operation operation) {
        for (uint64_t at = address;;) {
            const uint64_t served = generator.rangeOperation(isRead, operation, at, last - at + 1);
            if (served == 0) return refuse(at);
            if (served > last - at) return result;
            at += served;
        }
    };
    // Held whole (read as a probe), and only then cleared.
    const ImageWrite held = walk(true, RangeOperationPayload::Probe);
    if (!held.ok) return held;
    return walk(false, RangeOperationPayload::Zero);
}

} // namespace pv

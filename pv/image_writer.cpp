#include "pv/image_writer.h"

#include "pv/transaction_generator.h"

#include <algorithm>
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
    // Whole words in bursts inside one bus page; a beat that failed is issued again alone, so that
    // the first failure is told as single words tell it and no word that was written is repeated.
    constexpr uint64_t kBurstPage = 4096;
    constexpr uint32_t kMaxBeats = kBurstPage / 8;
    uint8_t results[kMaxBeats];
    while (count >= 8) {
        const uint32_t beats =
            uint32_t(std::min<uint64_t>(count / 8, (kBurstPage - (address & (kBurstPage - 1))) / 8));
        std::memset(results, ABORT, beats);
        if (beats > 1 && generator.writeBurst(address, const_cast<uint8_t*>(data), 3, beats, true, results)) {
            next(uint64_t(beats) * 8);
            continue;
        }
        for (uint32_t i = 0; i < beats; ++i) {
            if (beats == 1 || results[i] != OK) {
                uint64_t word = 0;
                std::memcpy(&word, data, 8);
                note(generator.write64(address, &word, true), address);
            }
            next(8);
        }
    }
    while (count) {
        note(generator.write8(address, data, true), address);
        next(1);
    }
    return result;
}

// Where memory holds the bytes in storage, one range write per route, not a route per page;
// anything else bus page by bus page through `single`, which answers how it went.  With
// `stopAtFailure` the first failure ends the walk.
template <class Single>
ImageWrite writeInRanges(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                         uint64_t count, bool stopAtFailure, Single single) {
    ImageWrite result;
    if (count && address + (count - 1) < address) {
        // Wraps past the top of the address space: its tail would land at address 0.
        result.ok = false;
        result.firstFailure = address;
        return result;
    }
    constexpr uint64_t kBusPage = 4096;
    while (count) {
        uint64_t n = std::min(generator.writeRange(address, data, count), count);
        if (n == 0) {
            n = std::min(count, kBusPage - (address & (kBusPage - 1)));
            const ImageWrite part = single(address, data, n);
            if (!part.ok && result.ok) result = part;
            if (!result.ok && stopAtFailure) return result;
        }
        address += n;
        data += n;
        count -= n;
    }
    return result;
}

// Byte by byte up to the first write that fails.
ImageWrite writeSingleBytes(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                            uint64_t count) {
    ImageWrite result;
    for (uint64_t i = 0; i < count; ++i)
        if (!generator.write8(address + i, data + i, true)) {
            result.ok = false;
            result.firstFailure = address + i;
            break;
        }
    return result;
}

} // namespace

ImageWrite writeImageBytes(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                           uint64_t count) {
    return writeInRanges(
        generator, address, data, count, false,
        [&](uint64_t at, const uint8_t* bytes, uint64_t n) { return writeWords(generator, at, bytes, n); });
}

ImageWrite writeDebugBytes(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                           uint64_t count) {
    ImageWrite result;
    // A range that wraps goes as two, as bytes one by one would.
    const uint64_t first = count && address + (count - 1) < address ? 0 - address : count;
    result = writeInRanges(generator, address, data, first, true,
                           [&](uint64_t at, const uint8_t* bytes, uint64_t n) {
                               return writeSingleBytes(generator, at, bytes, n);
                           });
    if (!result.ok || first == count) return result;
    return writeDebugBytes(generator, 0, data + first, count - first);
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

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
// `stopAtFailure` the first failure ends the walk.  Ranges end at a multiple of `unit` bytes from
// `address`: a unit that a route would cut goes to `single` whole.
template <class Single>
ImageWrite writeInRanges(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                         uint64_t count, bool stopAtFailure, uint64_t unit, Single single) {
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
        n -= n % unit;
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

// Unit by unit, each one debug write of its size, up to the first write that fails.
ImageWrite writeSingleUnits(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                            uint64_t count, unsigned log2Unit) {
    ImageWrite result;
    const uint64_t unit = uint64_t(1) << log2Unit;
    for (uint64_t i = 0; i < count; i += unit) {
        uint8_t value[8];
        std::memcpy(value, data + i, unit);
        if (!generator.write(address + i, int32_t(log2Unit), value, true, nullptr)) {
            result.ok = false;
            result.firstFailure = address + i;
            break;
        }
    }
    return result;
}

} // namespace

ImageWrite writeImageBytes(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                           uint64_t count) {
    return writeInRanges(
        generator, address, data, count, false, 1,
        [&](uint64_t at, const uint8_t* bytes, uint64_t n) { return writeWords(generator, at, bytes, n); });
}

DebugUnits writeDebugUnits(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                           uint64_t units, unsigned log2Unit) {
    DebugUnits result;
    // Units that wrap go as two runs: up to the top, then on from address 0.
    const uint64_t count = units << log2Unit;
    const uint64_t first = count && address + (count - 1) < address ? 0 - address : count;
    const struct {
        uint64_t at, from, bytes;
    } runs[] = {{address, 0, first}, {0, first, count - first}};
    for (const auto& run : runs) {
        if (run.bytes == 0) continue;
        const ImageWrite written =
            writeInRanges(generator, run.at, data + run.from, run.bytes, true, uint64_t(1) << log2Unit,
                          [&](uint64_t to, const uint8_t* bytes, uint64_t length) {
                              return writeSingleUnits(generator, to, bytes, length, log2Unit);
                          });
        if (!written.ok) {
            result.ok = false;
            result.units = (run.from + (written.firstFailure - run.at)) >> log2Unit;
            return result;
        }
    }
    result.units = units;
    return result;
}

DebugUnits readDebugUnits(TransactionGenerator& generator, uint64_t address, uint8_t* data, uint64_t units,
                          unsigned log2Unit) {
    DebugUnits result;
    const uint64_t unit = uint64_t(1) << log2Unit;
    constexpr uint64_t kBusPage = 4096;
    // Bytes from the next unit on that memory holds in storage, as the last probe found; a probe
    // that finds none leaves the rest of that bus page to single units.
    uint64_t held = 0;
    uint64_t singlesUntil = 0; // bytes from the next unit on to read unit by unit
    while (result.units < units) {
        const uint64_t at = address + (result.units << log2Unit);
        uint8_t* into = data + (result.units << log2Unit);
        const uint64_t left = (units - result.units) << log2Unit;
        const uint64_t inPage = std::min(left, kBusPage - (at & (kBusPage - 1)));
        if (held == 0 && singlesUntil == 0) {
            held = generator.rangeOperation(true, RangeOperationPayload::Probe, at, left);
            held -= held % unit;
            if (held == 0) singlesUntil = inPage;
        }
        if (held) {
            // Memory has no side effects: a burst it refuses is read again unit by unit.
            const uint64_t n = std::min(held, inPage);
            if (generator.readBurst(at, into, int32_t(log2Unit), uint32_t(n >> log2Unit), true, nullptr)) {
                result.units += n >> log2Unit;
                held -= n;
                continue;
            }
            held = 0;
            singlesUntil = inPage;
        }
        if (!generator.read(at, int32_t(log2Unit), into, true, nullptr)) {
            result.ok = false;
            return result;
        }
        ++result.units;
        singlesUntil -= unit;
    }
    return result;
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

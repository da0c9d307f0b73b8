#include "pv/image_writer.h"
#include "pv/bus_page.h"

#include "pv/transaction_generator.h"

#include <algorithm>
#include <cstring>

namespace pv {

namespace {

constexpr uint64_t kProbeStep = uint64_t(1) << 20;

// Writes [address, address + count) with the aligned-write pattern; data null writes zeros.
// stopAtFailure ends at the first failed write.
ImageWrite writeWords(TransactionGenerator& generator, uint64_t address, const uint8_t* data, uint64_t count,
                      bool stopAtFailure) {
    static const uint8_t kZeros[8] = {};
    ImageWrite result;
    auto note = [&](bool written, uint64_t at) {
        if (!written && result.ok) {
            result.ok = false;
            result.firstFailure = at;
        }
        return written || !stopAtFailure;
    };
    auto next = [&](uint64_t n) {
        address += n;
        count -= n;
        if (data) data += n;
    };
    while ((address & 7) && count) {
        if (!note(generator.write8(address, data ? data : kZeros, true), address)) return result;
        next(1);
    }
    while (count >= 8) {
        uint64_t word = 0;
        if (data) std::memcpy(&word, data, 8);
        if (!note(generator.write64(address, &word, true), address)) return result;
        next(8);
    }
    while (count) {
        if (!note(generator.write8(address, data ? data : kZeros, true), address)) return result;
        next(1);
    }
    return result;
}

} // namespace

ImageWrite writeImageBytes(TransactionGenerator& generator, uint64_t address, const uint8_t* data,
                           uint64_t count) {
    return writeWords(generator, address, data, count, false);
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
    // Held by memory: a memory grants direct reading of its pages, a device does not.  The last
    // byte first, so that a range past every memory is refused at once; then window after window,
    // all before anything is written.
    auto held = [&](uint64_t at, DirectAccessDescriptor& window) {
        AccessHeader header;
        return generator.requestDirectAccess(true, nullptr, &header, at, &window) && window.hostPointer &&
               window.first <= at && at <= window.last;
    };
    DirectAccessDescriptor window;
    if (!held(last, window)) return refuse(last);
    // Every 1 MiB first: a device in the way is found before the walk has asked for every page.
    for (uint64_t at = address; at <= last;) {
        if (!held(at, window)) return refuse(at);
        const uint64_t step = (at | (kProbeStep - 1)) + 1;
        if (step == 0) break;
        at = step;
    }
    for (uint64_t at = address; at <= last;) {
        if (!held(at, window)) return refuse(at);
        if (window.last >= last) break;
        at = window.last + 1;
    }

    // Each page's aligned doublewords as one burst; the edges, and a page that refuses the burst,
    // word by word.
    static const uint8_t kZeroPage[kBusPageSize] = {};
    for (uint64_t at = address;;) {
        const uint64_t end = std::min(last, at | (kBusPageSize - 1)); // last byte cleared in this round
        const uint64_t first = std::min((at + 7) & ~uint64_t(7), end + 1);
        const uint64_t stop = std::max(first, (end + 1) & ~uint64_t(7));
        const bool burst = first < stop && generator.writeBurst(first, const_cast<uint8_t*>(kZeroPage), 3,
                                                                uint32_t((stop - first) / 8), true, nullptr);
        const ImageWrite words = burst ? writeWords(generator, at, nullptr, first - at, true)
                                       : writeWords(generator, at, nullptr, end - at + 1, true);
        if (!words.ok) return words;
        if (burst) {
            const ImageWrite tail = writeWords(generator, stop, nullptr, end + 1 - stop, true);
            if (!tail.ok) return tail;
        }
        if (end == last) return result;
        at = end + 1;
    }
}

} // namespace pv

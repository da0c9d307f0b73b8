#include "pv/image_writer.h"

#include "pv/transaction_generator.h"

#include <algorithm>
#include <cstring>

namespace pv {

namespace {

constexpr uint64_t kProbeStep = uint64_t(1) << 20;
constexpr uint64_t kPageSize = 4096;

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
    if (last < address) { // wraps past the top of the address space
        result.ok = false;
        result.firstFailure = address;
        return result;
    }
    // The last byte first: a range that runs past every memory is refused at once.
    uint8_t probe;
    if (!generator.read8(last, &probe, true)) {
        result.ok = false;
        result.firstFailure = last;
        return result;
    }
    for (uint64_t at = address; at <= last;) {
        if (!generator.read8(at, &probe, true)) {
            result.ok = false;
            result.firstFailure = at;
            return result;
        }
        const uint64_t step = (at | (kProbeStep - 1)) + 1;
        if (step == 0) break;
        at = step;
    }

    uint64_t at = address;
    for (;;) {
        uint64_t end; // last byte cleared in this round
        DirectAccessDescriptor window;
        if (generator.requestDirectAccess(false, nullptr, nullptr, at, &window) && window.hostPointer &&
            window.first <= at && window.last >= at) {
            end = std::min(last, window.last);
            std::memset(window.hostPointer + (at - window.first), 0, end - at + 1);
        } else {
            end = std::min(last, at | (kPageSize - 1));
            const ImageWrite words = writeWords(generator, at, nullptr, end - at + 1, true);
            if (!words.ok) return words;
        }
        if (end == last) return result;
        at = end + 1;
    }
}

} // namespace pv

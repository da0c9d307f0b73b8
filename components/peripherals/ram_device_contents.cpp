/*
 * Reads, writes and copies device memory through host pointers that the bus slave hands out block
 * by block. Each loop asks for the storage at its address, cuts the piece to the shortest of the
 * block, the distance to the end of the device and the bytes still wanted, then moves on with
 * advance(). Addresses are folded into the device first, and the helpers rely on that. A write to
 * COPY_COUNT starts a copy, which uses the two addresses stored by earlier register writes.
 */
#include "components/peripherals/ram_device_contents.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Validation_Pexacore_NMS {

namespace {
constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
}

uint32_t RamDeviceContents::readRegister(uint32_t id, uint64_t& value) const {
    if (id > COPY_COUNT) return 1;
    value = kRegisterReadValue;
    return 0;
}

uint32_t RamDeviceContents::writeRegister(uint32_t id, uint64_t value) {
    switch (id) {
    case COPY_SRC:
        copySource_ = value;
        return 0;
    case COPY_DEST:
        copyDestination_ = value;
        return 0;
    case COPY_COUNT:
        // The cast keeps the low 32 bits, so 0x100000001 copies one byte. The copy ends before
        // this write returns.
        copy(static_cast<uint32_t>(value));
        return 0;
    default:
        return 1;
    }
}

uint64_t RamDeviceContents::toEnd(uint64_t address) const {
    if (size_) return size_ - address;
    // With size 0 the distance from address 0 is 2^64, which does not fit, so the largest value is
    // returned; from 0xFFFFFFFFFFFFF000 it is 0x1000.
    return address ? uint64_t(0) - address : kUnbounded;
}

uint64_t RamDeviceContents::advance(uint64_t address, uint64_t bytes) const {
    const uint64_t next = address + bytes;
    // The callers keep bytes within toEnd(address), so next can reach size_ but not pass it; with
    // size 0 the sum wraps by itself.
    return size_ && next == size_ ? 0 : next;
}

uint64_t RamDeviceContents::blockBytes(uint64_t address, uint64_t limit) {
    if (limit > address) return limit - address;
    if (limit == 0) return address ? uint64_t(0) - address : kUnbounded;
    // A limit at or below the address leaves nothing usable, which the callers treat like missing
    // storage.
    return 0;
}

bool RamDeviceContents::copy(uint32_t count) {
    uint64_t left = count;
    uint64_t source = fold(copySource_);
    uint64_t destination = fold(copyDestination_);
    while (left) {
        unsigned long sourceLimit = 0;
        const uint8_t* sourceBytes = storage_.getReadStorage(source, &sourceLimit);
        const uint64_t sourceBlock = std::min({blockBytes(source, sourceLimit), toEnd(source), left});
        if (!sourceBytes || sourceBlock == 0) return false;
        uint64_t done = 0;
        while (done < sourceBlock) {
            unsigned long limit = 0;
            const uint8_t* current = storage_.getReadStorage(destination, &limit);
            uint64_t piece =
                std::min({blockBytes(destination, limit), toEnd(destination), sourceBlock - done});
            if (!current || piece == 0) return false;
            const uint8_t* from = sourceBytes + done;
            // Equal pieces are left alone so that the sparse store allocates nothing for them.
            if (current != from && std::memcmp(current, from, piece) != 0) {
                uint8_t* target = storage_.getWriteStorage(destination, &limit);
                // The writable block may end earlier than the readable one, so the piece is cut
                // again.
                piece = std::min(piece, blockBytes(destination, limit));
                if (!target || piece == 0) return false;
                // Source and destination may overlap in host memory, which memcpy does not allow.
                std::memmove(target, from, piece);
            }
            done += piece;
            destination = advance(destination, piece);
        }
        source = advance(source, sourceBlock);
        left -= sourceBlock;
    }
    return true;
}

uint32_t RamDeviceContents::readBytes(uint64_t address, uint64_t count, uint8_t* out) {
    address = fold(address);
    while (count) {
        unsigned long limit = 0;
        const uint8_t* bytes = storage_.getReadStorage(address, &limit);
        const uint64_t piece = std::min({blockBytes(address, limit), toEnd(address), count});
        if (!bytes || piece == 0) return 1;
        std::memcpy(out, bytes, piece);
        out += piece;
        count -= piece;
        address = advance(address, piece);
    }
    return 0;
}

uint32_t RamDeviceContents::writeBytes(uint64_t address, uint64_t count, const uint8_t* in) {
    address = fold(address);
    while (count) {
        unsigned long limit = 0;
        uint8_t* bytes = storage_.getWriteStorage(address, &limit);
        const uint64_t piece = std::min({blockBytes(address, limit), toEnd(address), count});
        if (!bytes || piece == 0) return 1;
        std::memcpy(bytes, in, piece);
        in += piece;
        count -= piece;
        address = advance(address, piece);
    }
    return 0;
}

} // namespace Validation_Pexacore_NMS

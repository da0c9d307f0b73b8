#include "debuginfo/dwarf_readers.h"

#include <cstring>

namespace DebugInfoDB {

namespace {

uint64_t readFixed(ByteCursor& cursor, bool bigEndian, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned byteIndex = bigEndian ? i : width - 1 - i;
        value = (value << 8) | cursor[byteIndex];
    }
    cursor += width;
    return value;
}

bool fits(ByteCursor cursor, const uint8_t* end, unsigned width) {
    return cursor < end && static_cast<uint64_t>(end - cursor) >= width;
}

bool isReadableSize(unsigned size) {
    return size == 1 || size == 2 || size == 4 || size == 8;
}

// Gathers one LEB128 number; `end` null means unbounded.  `count` receives the bytes taken and
// `last` the last byte taken.
uint64_t gatherLEB128(ByteCursor& cursor, const uint8_t* end, unsigned& count, uint8_t& last) {
    uint64_t value = 0;
    count = 0;
    last = 0;
    for (;;) {
        last = *cursor++;
        value |= static_cast<uint64_t>(last & 0x7f) << ((7ull * count) % 64);
        ++count;
        if (!(last & 0x80) || (end && cursor >= end)) return value;
    }
}

int64_t signExtend(uint64_t value, unsigned count, uint8_t last) {
    const uint64_t bits = 7ull * count;
    if (bits <= 63 && (last & 0x40)) value |= ~0ull << bits;
    return static_cast<int64_t>(value);
}

} // namespace

uint16_t readU16(ByteCursor& cursor, bool bigEndian) {
    return static_cast<uint16_t>(readFixed(cursor, bigEndian, 2));
}

uint32_t readU32(ByteCursor& cursor, bool bigEndian) {
    return static_cast<uint32_t>(readFixed(cursor, bigEndian, 4));
}

uint64_t readU64(ByteCursor& cursor, bool bigEndian) {
    return readFixed(cursor, bigEndian, 8);
}

uint64_t readSized(ByteCursor& cursor, bool bigEndian, unsigned size) {
    return isReadableSize(size) ? readFixed(cursor, bigEndian, size) : 0;
}

uint16_t readU16(ByteCursor& cursor, const uint8_t* end, bool bigEndian) {
    return static_cast<uint16_t>(readSized(cursor, end, bigEndian, 2));
}

uint32_t readU32(ByteCursor& cursor, const uint8_t* end, bool bigEndian) {
    return static_cast<uint32_t>(readSized(cursor, end, bigEndian, 4));
}

uint64_t readU64(ByteCursor& cursor, const uint8_t* end, bool bigEndian) {
    return readSized(cursor, end, bigEndian, 8);
}

uint64_t readSized(ByteCursor& cursor, const uint8_t* end, bool bigEndian, unsigned size) {
    if (!isReadableSize(size) || !fits(cursor, end, size)) return 0;
    return readFixed(cursor, bigEndian, size);
}

uint64_t readULEB128(ByteCursor& cursor) {
    unsigned count;
    uint8_t last;
    return gatherLEB128(cursor, nullptr, count, last);
}

int64_t readSLEB128(ByteCursor& cursor) {
    unsigned count;
    uint8_t last;
    const uint64_t value = gatherLEB128(cursor, nullptr, count, last);
    return signExtend(value, count, last);
}

uint64_t readULEB128(ByteCursor& cursor, const uint8_t* end) {
    if (cursor >= end) return 0;
    unsigned count;
    uint8_t last;
    return gatherLEB128(cursor, end, count, last);
}

int64_t readSLEB128(ByteCursor& cursor, const uint8_t* end) {
    if (cursor >= end) return 0;
    unsigned count;
    uint8_t last;
    const uint64_t value = gatherLEB128(cursor, end, count, last);
    return signExtend(value, count, last);
}

std::string readCString(ByteCursor& cursor, const uint8_t* end) {
    if (cursor >= end) return std::string();
    const size_t available = static_cast<size_t>(end - cursor);
    const void* nul = std::memchr(cursor, 0, available);
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - cursor) : available;
    std::string text(reinterpret_cast<const char*>(cursor), length);
    cursor += nul ? length + 1 : length;
    return text;
}

std::string skippedText(const std::map<unsigned, unsigned>& countByVersion, const char* what) {
    std::string text = "skipped";
    bool first = true;
    for (const auto& entry : countByVersion) {
        text += first ? " " : " and ";
        text += std::to_string(entry.second);
        if (first) text += std::string(" ") + what + (entry.second == 1 ? "" : "s");
        text += " of version " + std::to_string(entry.first);
        first = false;
    }
    return text;
}

} // namespace DebugInfoDB

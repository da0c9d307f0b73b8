#pragma once
// Reading fields of event records: a fixed-size field holds its bytes little-endian (as the host
// does), a variable-size field has its 16-bit stored length in the two bytes just before its offset.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vk {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are read as little-endian loads");

// The unsigned value of n (at most 8) bytes; the usual widths in one load each.
inline uint64_t recordUnsigned(const uint8_t* bytes, size_t n) {
    switch (n) {
    case 1:
        return bytes[0];
    case 2: {
        uint16_t v;
        std::memcpy(&v, bytes, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        return v;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, bytes, 8);
        return v;
    }
    default: {
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value |= uint64_t(bytes[i]) << (8 * i);
        return value;
    }
    }
}

// The stored length of the variable-size field whose data start at `data`.
inline uint16_t recordStoredLength(const uint8_t* data) {
    return uint16_t(data[-2] | (data[-1] << 8));
}

} // namespace vk

#pragma once
// Digit writers into raw character storage: the one place where the trace text writers turn numbers
// into lower-case hexadecimal and decimal digits, without the C library's formatted output.

#include <cstdint>

namespace trace_digits {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Exactly `digits` lower-case hexadecimal digits of v, most significant first, zero-filled.
inline void writeHex(char* out, uint64_t v, unsigned digits) {
    for (unsigned i = digits; i-- > 0;) {
        out[i] = kHexDigits[v & 0xf];
        v >>= 4;
    }
}

// Number of decimal digits of v (1 for 0).
inline unsigned countDecimal(uint64_t v) {
    unsigned n = 1;
    for (;;) {
        if (v < 10) return n;
        if (v < 100) return n + 1;
        if (v < 1000) return n + 2;
        if (v < 10000) return n + 3;
        v /= 10000;
        n += 4;
    }
}

// The `count` decimal digits of v (count from countDecimal), last digit first.
inline void writeDecimal(char* out, uint64_t v, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

} // namespace trace_digits

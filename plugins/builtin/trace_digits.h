#pragma once
// Digit writers into raw character storage: the one place where the trace text writers turn numbers
// into lower-case hexadecimal and decimal digits, without the C library's formatted output.  Digits
// go two at a time from tables.

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trace_digits {

inline constexpr char kHexDigits[] = "0123456789abcdef";

struct PairTable {
    char c[512];
};

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

constexpr PairTable makePairs(unsigned base, const char* digits = kHexDigits) {
    PairTable t{};
    const unsigned n = base == 16 ? 256 : 100;
    for (unsigned i = 0; i < n; ++i) {
        t.c[2 * i] = digits[i / base];
        t.c[2 * i + 1] = digits[i % base];
    }
    return t;
}

inline constexpr PairTable kHexPairs = makePairs(16);
inline constexpr PairTable kUpperHexPairs = makePairs(16, kUpperHexDigits);
inline constexpr PairTable kDecimalPairs = makePairs(10);

// The two hexadecimal digits of a byte.
inline void writeHexByte(char* out, uint8_t b) {
    std::memcpy(out, &kHexPairs.c[2 * b], 2);
}

// The 8 lower-case hexadecimal digits of v, most significant first: each nibble spread to a byte
// of its own, turned into its digit in all bytes at once.
__attribute__((always_inline)) inline void writeHex8(char* out, uint32_t v, char ten = 'a') {
#if defined(__SSE2__)
    // The same in vector registers: the bytes most significant first, each split into its high and
    // low nibble side by side.
    const __m128i bytes = _mm_cvtsi32_si128(int(__builtin_bswap32(v)));
    const __m128i low = _mm_set1_epi8(0x0f);
    const __m128i nibbles =
        _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), low), _mm_and_si128(bytes, low));
    // The nibbles from 10 on skip the characters between '9' and 'a'.
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(char(ten - '9' - 1)));
    const __m128i digits = _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), digits);
#else
    uint64_t x = v;
    x = ((x & 0xffff0000u) << 16) | (x & 0xffffu);
    x = ((x & 0x0000ff000000ff00ull) << 8) | (x & 0x000000ff000000ffull);
    x = ((x & 0x00f000f000f000f0ull) << 4) | (x & 0x000f000f000f000full);
    // 1 in the bytes of nibbles from 10 on: they skip the characters between '9' and 'a'.
    const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * uint8_t(ten - '9' - 1);
    x = __builtin_bswap64(x); // the most significant digit first in memory
    std::memcpy(out, &x, 8);
#endif
}

__attribute__((always_inline)) inline void writeHex16(char* out, uint64_t v, char ten = 'a') {
    writeHex8(out, static_cast<uint32_t>(v >> 32), ten);
    writeHex8(out + 8, static_cast<uint32_t>(v), ten);
}

// Exactly `digits` (even) lower-case hexadecimal digits of v, most significant first, zero-filled.
inline void writeHex(char* out, uint64_t v, unsigned digits) {
    if (digits == 16) return writeHex16(out, v);
    if (digits == 8) return writeHex8(out, static_cast<uint32_t>(v));
    for (unsigned i = digits; i > 0; i -= 2) {
        writeHexByte(out + i - 2, static_cast<uint8_t>(v));
        v >>= 8;
    }
}

// The same in upper case.
inline void writeUpperHex(char* out, uint64_t v, unsigned digits) {
    if (digits == 16) return writeHex16(out, v, 'A');
    if (digits == 8) return writeHex8(out, static_cast<uint32_t>(v), 'A');
    for (unsigned i = digits; i > 0; i -= 2) {
        std::memcpy(out + i - 2, &kUpperHexPairs.c[2 * static_cast<uint8_t>(v)], 2);
        v >>= 8;
    }
}

struct Powers {
    uint64_t p[20];
};

constexpr Powers makePowers() {
    Powers t{};
    t.p[0] = 1;
    for (unsigned i = 1; i < 20; ++i)
        t.p[i] = t.p[i - 1] * 10;
    return t;
}

inline constexpr Powers kPowersOfTen = makePowers();

// Number of decimal digits of v (1 for 0): from its bit length, corrected by one comparison.
inline unsigned countDecimal(uint64_t v) {
    // v | 1 has the digits of v (a power of ten is even) and is never 0.  1233/4096 is just above
    // log10(2): t is the digit count or one less.
    const uint64_t u = v | 1;
    const unsigned t = ((64 - static_cast<unsigned>(__builtin_clzll(u))) * 1233) >> 12;
    return t + (u >= kPowersOfTen.p[t] ? 1 : 0);
}

// The `count` decimal digits of v (count from countDecimal), last digits first.
inline void writeDecimal(char* out, uint64_t v, unsigned count) {
    char* p = out + count;
    // Eight digits at a time split off in 64 bits, each eight written in 32-bit arithmetic.
    while (v >= 100000000) {
        uint32_t low = static_cast<uint32_t>(v % 100000000);
        v /= 100000000;
        for (int pair = 0; pair < 4; ++pair) {
            p -= 2;
            std::memcpy(p, &kDecimalPairs.c[2 * (low % 100)], 2);
            low /= 100;
        }
    }
    uint32_t w = static_cast<uint32_t>(v);
    while (w >= 100) {
        p -= 2;
        std::memcpy(p, &kDecimalPairs.c[2 * (w % 100)], 2);
        w /= 100;
    }
    if (w >= 10) {
        p -= 2;
        std::memcpy(p, &kDecimalPairs.c[2 * w], 2);
    } else {
        *--p = static_cast<char>('0' + w);
    }
}

// Exactly 8 decimal digits of v (below 10^8), zero-filled.
inline void writeDecimal8(char* out, uint32_t v) {
    const uint32_t high = v / 10000, low = v % 10000;
    std::memcpy(out, &kDecimalPairs.c[2 * (high / 100)], 2);
    std::memcpy(out + 2, &kDecimalPairs.c[2 * (high % 100)], 2);
    std::memcpy(out + 4, &kDecimalPairs.c[2 * (low / 100)], 2);
    std::memcpy(out + 6, &kDecimalPairs.c[2 * (low % 100)], 2);
}

// The 8 decimal digits of v (below 10^8) one to a byte, the last digit in the lowest byte: an
// addend of addToDecimal8.
inline uint64_t unpackDecimal8(uint32_t v) {
    uint64_t digits = 0;
    for (unsigned n = 0; n < 8; ++n, v /= 10)
        digits |= uint64_t(v % 10) << (8 * n);
    return digits;
}

// Adds `digits` (from unpackDecimal8) to the 8 decimal digits at `text`, in place, when the sum
// still has 8 digits: all bytes at once, each digit's carry running into the next.
inline void addToDecimal8(char* text, uint64_t digits) {
    uint64_t x;
    std::memcpy(&x, text, 8);
    x = __builtin_bswap64(x) - 0x3030303030303030ull; // the last digit in the lowest byte
    // With 246 added a digit sum of 10 or more carries out of its byte and leaves the sum less 10;
    // a smaller one stays at 246 or more, and its 246 is taken off again.
    uint64_t s = x + digits + 0xf6f6f6f6f6f6f6f6ull;
    s -= ((s & 0x8080808080808080ull) >> 7) * 0xf6;
    s = __builtin_bswap64(s + 0x3030303030303030ull);
    std::memcpy(text, &s, 8);
}

// The decimal text of a number that mostly grows by one from use to use (an instruction count):
// the text is carried forward digit by digit, and written anew for any other value.
class CountingDecimal {
public:
    // The bytes readable at the text: a caller may copy them all, a fixed size.
    static constexpr unsigned kTextRoom = 24;
    // The digits of v (no terminating NUL) and their number.
    const char* text(uint64_t v, unsigned& length) {
        if (length_ == 0 || v != value_) {
            if (length_ != 0 && v == value_ + 1 && v != 0) {
                increment();
            } else {
                length_ = countDecimal(v);
                writeDecimal(digits_, v, length_);
            }
            value_ = v;
        }
        length = length_;
        return digits_;
    }

private:
    void increment() {
        unsigned at = length_;
        while (at > 0 && digits_[at - 1] == '9')
            digits_[--at] = '0';
        if (at > 0) {
            ++digits_[at - 1];
        } else { // 9...9 + 1: one digit more
            std::memmove(digits_ + 1, digits_, length_);
            digits_[0] = '1';
            ++length_;
        }
    }

    char digits_[kTextRoom] = {};
    unsigned length_ = 0; // 0: nothing written yet
    uint64_t value_ = 0;
};

} // namespace trace_digits

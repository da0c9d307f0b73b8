#pragma once
// The byte buffer in which the built-in trace plug-ins assemble their text lines before writing
// them out.  A plain structure on the C heap: it grows by doubling and is reused from line to line
// (the owner resets `used`), so a line costs no allocation once the buffer has its size.

#include "plugins/builtin/trace_digits.h"

#include <cstdint>
#include <cstring>

struct TraceTextBuffer {
    uint64_t used;     // bytes of content, starting at data; no terminating NUL is stored
    uint64_t capacity; // bytes of room (init and reserve allocate kSlack more)
    char* data;        // malloc / realloc / free
    // Bytes allocated behind the capacity: a block copy (copyBlocks) may read up to 15 bytes past
    // the content it copies, wherever in the buffer that content ends.
    static constexpr uint64_t kSlack = 16;

    // A capacity of 0 gives an empty buffer without storage that allocates on its first append.
    // Allocation failures throw std::bad_alloc and leave the buffer as it was.
    void init(uint64_t initialCapacity);
    // When n exceeds the capacity, the capacity doubles until it holds n; the content is kept.
    void reserve(uint64_t n);
    // Frees the storage; the buffer is then empty and may be initialised again.
    void release();

    // Room for k more bytes behind the content, growing when used + k reaches the capacity (so one
    // byte always stays free, for a caller that wants to add a NUL); returns where they go.  The
    // caller writes them and adds k to `used`.
    char* makeRoom(uint64_t k) {
        if (__builtin_expect(k >= capacity - used, 0)) grow(k);
        return data + used;
    }

    // Every writer appends behind the content and returns the buffer for chaining.
    TraceTextBuffer& appendChar(char c) {
        *makeRoom(1) = c;
        ++used;
        return *this;
    }
    TraceTextBuffer& appendSpace() { return appendChar(' '); }
    TraceTextBuffer& appendText(const char* s); // without its NUL
    // On every piece of every line: always inline.
    __attribute__((always_inline)) TraceTextBuffer& appendBytes(const void* p, uint64_t n) {
        if (n != 0) { // p may be null then
            copyBytes(makeRoom(n), static_cast<const char*>(p), n);
            used += n;
        }
        return *this;
    }
    TraceTextBuffer& appendLabel(const char* name); // a blank, the name and a colon
    // Appends the content of `from` (a buffer made by init or reserve) in whole blocks of 16 bytes
    // without a call; what the last block writes behind the content is written over later.
    __attribute__((always_inline)) TraceTextBuffer& appendBlocks(const TraceTextBuffer& from) {
        copyBlocks(makeRoom(from.used + 16), from.data, from.used);
        used += from.used;
        return *this;
    }
    // n bytes in whole blocks of 16: reads and writes up to 15 bytes behind them, so `from` lies in
    // a buffer made by init or reserve (see kSlack) and `to` has the room.
    __attribute__((always_inline)) static void copyBlocks(char* to, const char* from, uint64_t n) {
        for (uint64_t done = 0; done < n; done += 16)
            std::memcpy(to + done, from + done, 16);
    }

    // Fixed-width lower-case hexadecimal without a prefix: 8 and 16 digits.
    TraceTextBuffer& appendBareHex32(uint32_t v) {
        trace_digits::writeHex8(makeRoom(8), v);
        used += 8;
        return *this;
    }
    TraceTextBuffer& appendBareHex64(uint64_t v) {
        trace_digits::writeHex16(makeRoom(16), v);
        used += 16;
        return *this;
    }
    // The low 8 bits in decimal, 1 to 3 digits.
    TraceTextBuffer& appendDecimalByte(uint32_t v);

    // "0x" and fixed-width lower-case hexadecimal: 16 digits, 8 digits of the low 32 bits, 2 digits
    // of the low 8 bits.
    TraceTextBuffer& appendHex64(uint64_t v);
    TraceTextBuffer& appendHex32(uint64_t v);
    TraceTextBuffer& appendHex8(uint64_t v);
    // Decimal without leading zeros, 1 to 10 digits.
    TraceTextBuffer& appendDecimal32(uint32_t v);

private:
    void grow(uint64_t k);
    // Trace lines are short pieces: up to 32 bytes go as two overlapping blocks, without a call.
    __attribute__((always_inline)) static void copyBytes(char* to, const char* from, uint64_t n) {
        if (n > 16 && n <= 32) {
            char a[16], b[16];
            std::memcpy(a, from, 16);
            std::memcpy(b, from + n - 16, 16);
            std::memcpy(to, a, 16);
            std::memcpy(to + n - 16, b, 16);
        } else if (n >= 8 && n <= 16) {
            uint64_t a, b;
            std::memcpy(&a, from, 8);
            std::memcpy(&b, from + n - 8, 8);
            std::memcpy(to, &a, 8);
            std::memcpy(to + n - 8, &b, 8);
        } else if (n >= 4 && n < 8) {
            uint32_t a, b;
            std::memcpy(&a, from, 4);
            std::memcpy(&b, from + n - 4, 4);
            std::memcpy(to, &a, 4);
            std::memcpy(to + n - 4, &b, 4);
        } else if (n < 4) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        } else {
            std::memcpy(to, from, n);
        }
    }
};

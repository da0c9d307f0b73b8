#pragma once
// The byte buffer in which the built-in trace plug-ins assemble their text lines before writing
// them out.  A plain structure on the C heap: it grows by doubling and is reused from line to line
// (the owner resets `used`), so a line costs no allocation once the buffer has its size.

#include <cstdint>

struct TraceTextBuffer {
    uint64_t used;     // bytes of content, starting at data; no terminating NUL is stored
    uint64_t capacity; // bytes allocated
    char* data;        // malloc / realloc / free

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
    TraceTextBuffer& appendChar(char c);
    TraceTextBuffer& appendSpace() { return appendChar(' '); }
    TraceTextBuffer& appendText(const char* s); // without its NUL
    TraceTextBuffer& appendBytes(const void* p, uint64_t n);
    TraceTextBuffer& appendLabel(const char* name); // a blank, the name and a colon

    // Fixed-width lower-case hexadecimal without a prefix: 8 and 16 digits.
    TraceTextBuffer& appendHex32(uint32_t v);
    TraceTextBuffer& appendHex64(uint64_t v);
    // The low 8 bits in decimal, 1 to 3 digits.
    TraceTextBuffer& appendDecimalByte(uint32_t v);

    // "0x" and fixed-width lower-case hexadecimal: 16 digits, 8 digits of the low 32 bits, 2 digits
    // of the low 8 bits.
    TraceTextBuffer& appendPrefixedHex64(uint64_t v);
    TraceTextBuffer& appendPrefixedHex32(uint64_t v);
    TraceTextBuffer& appendPrefixedHex8(uint64_t v);
    // Decimal without leading zeros, 1 to 10 digits.
    TraceTextBuffer& appendDecimal32(uint32_t v);

private:
    void grow(uint64_t k);
};

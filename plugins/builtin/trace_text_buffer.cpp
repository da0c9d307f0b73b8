#include "plugins/builtin/trace_text_buffer.h"

#include "plugins/builtin/trace_digits.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

void TraceTextBuffer::init(uint64_t initialCapacity) {
    used = 0;
    capacity = 0;
    data = nullptr;
    if (initialCapacity == 0) return;
    if (initialCapacity > std::numeric_limits<uint64_t>::max() - kSlack) throw std::bad_alloc();
    data = static_cast<char*>(std::malloc(initialCapacity + kSlack));
    if (!data) throw std::bad_alloc();
    capacity = initialCapacity;
}

void TraceTextBuffer::reserve(uint64_t n) {
    if (n <= capacity) return;
    uint64_t c = capacity != 0 ? capacity : n;
    while (c < n)
        c = c > std::numeric_limits<uint64_t>::max() / 2 ? n : c * 2;
    if (c > std::numeric_limits<uint64_t>::max() - kSlack) throw std::bad_alloc();
    void* p = std::realloc(data, c + kSlack);
    if (!p) throw std::bad_alloc();
    data = static_cast<char*>(p);
    capacity = c;
}

void TraceTextBuffer::release() {
    std::free(data);
    data = nullptr;
    used = 0;
    capacity = 0;
}

void TraceTextBuffer::grow(uint64_t k) {
    if (k > std::numeric_limits<uint64_t>::max() - used - 1) throw std::length_error("trace text too long");
    reserve(used + k + 1);
}

TraceTextBuffer& TraceTextBuffer::appendText(const char* s) {
    return appendBytes(s, std::strlen(s));
}

TraceTextBuffer& TraceTextBuffer::appendLabel(const char* name) {
    const size_t n = std::strlen(name);
    char* out = makeRoom(n + 2);
    out[0] = ' ';
    std::memcpy(out + 1, name, n);
    out[n + 1] = ':';
    used += n + 2;
    return *this;
}

TraceTextBuffer& TraceTextBuffer::appendDecimalByte(uint32_t v) {
    v &= 0xff;
    const unsigned n = v < 10 ? 1 : v < 100 ? 2 : 3;
    trace_digits::writeDecimal(makeRoom(n), v, n);
    used += n;
    return *this;
}

namespace {

inline void appendPrefixed(TraceTextBuffer& b, uint64_t v, unsigned digits) {
    char* out = b.makeRoom(digits + 2);
    out[0] = '0';
    out[1] = 'x';
    trace_digits::writeHex(out + 2, v, digits);
    b.used += digits + 2;
}

} // namespace

TraceTextBuffer& TraceTextBuffer::appendHex64(uint64_t v) {
    appendPrefixed(*this, v, 16);
    return *this;
}

TraceTextBuffer& TraceTextBuffer::appendHex32(uint64_t v) {
    appendPrefixed(*this, v & 0xffffffffu, 8);
    return *this;
}

TraceTextBuffer& TraceTextBuffer::appendHex8(uint64_t v) {
    appendPrefixed(*this, v & 0xffu, 2);
    return *this;
}

TraceTextBuffer& TraceTextBuffer::appendDecimal32(uint32_t v) {
    const unsigned n = trace_digits::countDecimal(v);
    trace_digits::writeDecimal(makeRoom(n), v, n);
    used += n;
    return *this;
}

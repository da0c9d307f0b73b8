// The trace text buffer and its number writers, checked against glibc's snprintf.

#include "plugins/builtin/trace_text_buffer.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Ties init and release to a scope, so an ASSERT that returns early still gives the storage back.
struct Buffer {
    explicit Buffer(uint64_t capacity) { b.init(capacity); }
    ~Buffer() { b.release(); }
    // Builds the string from the stored length and not up to a NUL, so embedded NULs survive.
    std::string text() const { return std::string(b.data, b.used); }
    TraceTextBuffer b;
};

// The returned length is used unchecked, so the text has to fit 64 bytes with its NUL; the longest
// one here, 0x and 16 digits, has 18 characters.
template <class... A> std::string printf_(const char* format, A... a) {
    char s[64];
    const int n = std::snprintf(s, sizeof s, format, a...);
    return std::string(s, static_cast<size_t>(n));
}

// One number writer and what glibc's snprintf makes of the same value.
struct Writer {
    const char* name;
    std::function<void(TraceTextBuffer&, uint64_t)> write;
    std::function<std::string(uint64_t)> expected;
};

const std::vector<Writer>& writers() {
    // Where a writer takes the full 64-bit value, as appendHex32 and appendHex8 do, it has to cut
    // the value to its width itself; where its parameter is 32 bits wide, the cast in the lambda
    // cuts it first. The expected side narrows the value in the same way.
    static const std::vector<Writer> w = {
        {"appendBareHex32", [](TraceTextBuffer& b, uint64_t v) { b.appendBareHex32(static_cast<uint32_t>(v)); },
         [](uint64_t v) { return printf_("%08x", static_cast<unsigned>(v)); }},
        {"appendBareHex64", [](TraceTextBuffer& b, uint64_t v) { b.appendBareHex64(v); },
         [](uint64_t v) { return printf_("%016llx", static_cast<unsigned long long>(v)); }},
        {"appendHex64", [](TraceTextBuffer& b, uint64_t v) { b.appendHex64(v); },
         [](uint64_t v) { return printf_("0x%016llx", static_cast<unsigned long long>(v)); }},
        {"appendHex32", [](TraceTextBuffer& b, uint64_t v) { b.appendHex32(v); },
         [](uint64_t v) { return printf_("0x%08x", static_cast<unsigned>(v)); }},
        {"appendHex8", [](TraceTextBuffer& b, uint64_t v) { b.appendHex8(v); },
         [](uint64_t v) { return printf_("0x%02x", static_cast<unsigned>(v & 0xff)); }},
        {"appendDecimal32",
         [](TraceTextBuffer& b, uint64_t v) { b.appendDecimal32(static_cast<uint32_t>(v)); },
         [](uint64_t v) { return printf_("%u", static_cast<unsigned>(v)); }},
        {"appendDecimalByte",
         [](TraceTextBuffer& b, uint64_t v) { b.appendDecimalByte(static_cast<uint32_t>(v)); },
         [](uint64_t v) { return printf_("%u", static_cast<unsigned>(v & 0xff)); }},
    };
    return w;
}

// Random values of every magnitude, and the boundaries of each width.
std::vector<uint64_t> sampleValues() {
    std::vector<uint64_t> values = {
        0,    1,    9,     10,    99,        100,        255,         256,
        999,  1000, 65535, 65536, 999999999, 1000000000, 0xffffffffu, 0x100000000ull,
        ~0ull};
    std::mt19937_64 random(20261215);
    // The random shift of 0 to 63 spreads the values over all lengths; unshifted 64-bit values
    // would nearly all have 19 or 20 digits.
    for (int i = 0; i < 20000; ++i)
        values.push_back(random() >> (random() % 64));
    return values;
}

TEST(TraceTextBufferTest, NumberWritersMatchSnprintf) {
    const std::vector<uint64_t> values = sampleValues();
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        // A small buffer that must grow many times while keeping what it holds.
        Buffer all(1);
        std::string expectedAll;
        for (uint64_t v : values) {
            // Has room for any single text without growing, so a failure here points to the
            // digits, while a failure only in the joined text points to the growing.
            Buffer one(64);
            w.write(one.b, v);
            const std::string expected = w.expected(v);
            ASSERT_EQ(expected, one.text()) << "value " << v;
            w.write(all.b, v);
            expectedAll += expected;
            ASSERT_LT(all.b.used, all.b.capacity); // one byte always stays free
        }
        EXPECT_EQ(expectedAll, all.text());
    }
}

TEST(TraceTextBufferTest, NumberWriterEdgeCases) {
    struct Case {
        std::function<void(TraceTextBuffer&)> write;
        const char* expected;
    };
    // Values too wide for a writer lose their high bits: 300 as a decimal byte is 300 - 256 = 44,
    // and 256 is 0. The chained calls work because the writers return the buffer, and appendLabel
    // puts a blank before its text and a colon after it.
    const Case cases[] = {
        {[](TraceTextBuffer& b) { b.appendBareHex64(0xab); }, "00000000000000ab"},
        {[](TraceTextBuffer& b) { b.appendBareHex32(0xab); }, "000000ab"},
        {[](TraceTextBuffer& b) { b.appendHex64(0); }, "0x0000000000000000"},
        {[](TraceTextBuffer& b) { b.appendHex32(255); }, "0x000000ff"},
        {[](TraceTextBuffer& b) { b.appendHex32(0x123456789abcdef0ull); }, "0x9abcdef0"},
        {[](TraceTextBuffer& b) { b.appendHex8(171); }, "0xab"},
        {[](TraceTextBuffer& b) { b.appendHex8(0x1234); }, "0x34"},
        {[](TraceTextBuffer& b) { b.appendDecimal32(0); }, "0"},
        {[](TraceTextBuffer& b) { b.appendDecimal32(999999999); }, "999999999"},
        {[](TraceTextBuffer& b) { b.appendDecimal32(1000000000); }, "1000000000"},
        {[](TraceTextBuffer& b) { b.appendDecimal32(4294967295u); }, "4294967295"},
        {[](TraceTextBuffer& b) { b.appendDecimalByte(300); }, "44"},
        {[](TraceTextBuffer& b) { b.appendDecimalByte(256); }, "0"},
        {[](TraceTextBuffer& b) { b.appendHex8(10).appendHex8(11); }, "0x0a0x0b"},
        {[](TraceTextBuffer& b) { b.appendText("pc").appendLabel("x0").appendSpace().appendChar('='); },
         "pc x0: ="},
    };
    for (const Case& c : cases) {
        Buffer buffer(4);
        c.write(buffer.b);
        EXPECT_STREQ(c.expected, buffer.text().c_str());
    }
    Buffer bytes(1);
    // Checked apart from the cases above because EXPECT_STREQ would stop at the NUL in the middle.
    bytes.b.appendBytes("ab\0c", 4);
    EXPECT_EQ(std::string("ab\0c", 4), bytes.text());
}

// Every length of block, at every alignment of the content: short blocks take their own copy path.
TEST(TraceTextBufferTest, BlocksOfEveryLengthKeepTheirBytes) {
    std::string source;
    // Multiplying by 7 gives 80 different byte values, so a byte copied from the wrong place is
    // noticed. The 80 bytes also cover the furthest read, which ends at 2 + 70 = 72.
    for (int i = 0; i < 80; ++i)
        source += static_cast<char>(i * 7 + 1);
    // The blocks pile up in one buffer, so the place they are written to shifts as well as the
    // place they are read from.
    Buffer buffer(1);
    std::string expected;
    for (size_t lead = 0; lead < 3; ++lead) {
        for (size_t n = 0; n <= 70; ++n) {
            buffer.b.appendBytes(source.data() + lead, n);
            expected.append(source, lead, n);
        }
    }
    EXPECT_EQ(expected, buffer.text());
}

// Block copies read whole blocks of 16 bytes: from any content's end in a buffer of any capacity,
// grown or not, what they read stays inside its storage (the sanitizer build checks it) and only
// the content's bytes arrive.
TEST(TraceTextBufferTest, BlockCopiesFromAnyEndStayInTheirBuffer) {
    for (const uint64_t initial : {1u, 20u, 33u, 64u}) {
        Buffer buffer(initial);
        std::string expected;
        // Runs until there are at least 100 characters and a single free byte is left, so the
        // content ends as close to the end of the storage as it can and a block read has the least
        // slack behind it.
        for (int i = 0; buffer.b.used + 1 < buffer.b.capacity || expected.size() < 100; ++i) {
            buffer.b.appendChar(char('a' + i % 26));
            expected += char('a' + i % 26);
        }
        for (uint64_t begin = 0; begin < buffer.b.used; ++begin) {
            const uint64_t n = buffer.b.used - begin;
            TraceTextBuffer to;
            to.init(0);
            // The extra 16 bytes leave room for a last block that runs past n: with n = 1 a whole
            // block still carries 15 bytes beyond the content. copyBlocks sees just pointers and a
            // count, so used is set by hand afterwards.
            TraceTextBuffer::copyBlocks(to.makeRoom(n + 16), buffer.b.data + begin, n);
            to.used = n;
            EXPECT_EQ(expected.substr(begin), std::string(to.data, to.used)) << initial << " from " << begin;
            // Starts right behind the first copy, so any stray bytes the last block left there
            // have to be overwritten.
            to.appendBlocks(buffer.b);
            EXPECT_EQ(expected.substr(begin) + expected, std::string(to.data, to.used));
            to.release();
        }
    }
}

TEST(TraceTextBufferTest, ReserveDoublesOnlyAboveTheCapacity) {
    Buffer buffer(20);
    buffer.b.appendText("keep");
    buffer.b.reserve(20);
    EXPECT_EQ(20u, buffer.b.capacity);
    buffer.b.reserve(21);
    EXPECT_EQ(40u, buffer.b.capacity);
    // Doubling goes on until the request fits: 40, 80 and 160 are too small for 161, so the
    // capacity becomes 320.
    buffer.b.reserve(161);
    EXPECT_EQ(320u, buffer.b.capacity);
    EXPECT_EQ("keep", buffer.text());
}

// Each writer grows when the content plus its characters reach the capacity, and only then.
TEST(TraceTextBufferTest, WritersGrowWhenTheirTextReachesTheCapacity) {
    const uint64_t value = 0x0123456789abcdefull;
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        const uint64_t n = w.expected(value).size();
        for (uint64_t gap : {0u, 1u}) { // capacity - (used + n)
            Buffer buffer(64);
            // Fills the buffer so that the writer's text ends at the capacity or one byte below
            // it. appendHex64 writes 18 characters: after 46 dots it reaches 64 and the buffer
            // doubles to 128, after 45 it ends at 63 and the capacity stays.
            const uint64_t used = 64 - n - gap;
            buffer.b.appendBytes(std::string(used, '.').data(), used);
            // The filling must not have grown the buffer already, or the capacity check below
            // would say nothing about the writer.
            ASSERT_EQ(64u, buffer.b.capacity);
            w.write(buffer.b, value);
            EXPECT_EQ(gap == 0 ? 128u : 64u, buffer.b.capacity) << "gap " << gap;
            EXPECT_EQ(std::string(used, '.') + w.expected(value), buffer.text());
        }
    }
}

TEST(TraceTextBufferTest, BufferWithoutStorageAllocatesOnFirstAppend) {
    // Built without init. Doubling a capacity of 0 gives 0 again, so the first append needs a
    // starting size from elsewhere.
    TraceTextBuffer zero{0, 0, nullptr};
    zero.appendHex32(7);
    EXPECT_EQ("0x00000007", std::string(zero.data, zero.used));
    zero.release();
    Buffer empty(0);
    // init with capacity 0 allocates nothing, so this buffer also gets its first storage from an
    // append.
    EXPECT_EQ(nullptr, empty.b.data);
    empty.b.appendChar('x');
    EXPECT_EQ("x", empty.text());
}

} // namespace

// The DWARF byte readers: the standard's LEB128 examples, numbers that GNU as encodes, and the
// behaviour at the end of the data.

#include <gtest/gtest.h>

#include <cinttypes>
#include <random>
#include <sstream>
#include <vector>

#include "debuginfo/dwarf_readers.h"
#include "tests/support/temp_dir.h"

namespace dwarf_readers_test {

namespace {

using namespace DebugInfoDB;
using Bytes = std::vector<uint8_t>;

struct LebCase {
    Bytes bytes;
    uint64_t unsignedValue; // readULEB128
    int64_t signedValue;    // readSLEB128
    size_t taken;           // bytes the unbounded readers take
};

// The examples of the DWARF standard's LEB128 tables, and numbers at the edges of 64 bits.
const LebCase kLebCases[] = {
    {{0x02}, 2, 2, 1},
    {{0x7f}, 127, -1, 1},
    {{0x80, 0x01}, 128, 128, 2},
    {{0x81, 0x01}, 129, 129, 2},
    {{0x82, 0x01}, 130, 130, 2},
    {{0xb9, 0x64}, 12857, 12857 - (1 << 14), 2},
    {{0x7e}, 126, -2, 1},
    {{0xff, 0x00}, 127, 127, 2},
    {{0x81, 0x7f}, 16257, -127, 2},
    {{0x80, 0x7f}, 16256, -128, 2},
    {{0xff, 0x7e}, 16255, -129, 2},
    {{0x40}, 64, -64, 1},
    {{0x3f}, 63, 63, 1},
    // Nine bytes reach bit 62; the sign still extends into bit 63.
    {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, ~0ull >> 1, -1, 9},
    {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}, 1ull << 62, -(INT64_C(1) << 62), 9},
    // Ten bytes: of the tenth byte's group only bit 0 lands, in bit 63, and nothing is extended.
    {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, 1ull << 63, INT64_MIN, 10},
    {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, ~0ull, -1, 10},
    // Groups past bit 63 wrap: the eleventh byte's group (k = 10) lands at bit 70 mod 64 = 6.
    {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0x40, 0x40, 11},
    {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, 0, 0, 10},
    // Overlong encodings of small numbers.
    {{0x85, 0x80, 0x00}, 5, 5, 3},
    {{0xff, 0xff, 0x7f}, 0x1fffff, -1, 3},
};

TEST(DwarfReaders, LebNumbersDecodeAndTakeTheirBytes) {
    for (const LebCase& c : kLebCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        Bytes data = c.bytes;
        data.push_back(0x55); // a following byte the readers must not take
        const uint8_t* end = data.data() + data.size();
        ByteCursor cursor = data.data();
        EXPECT_EQ(readULEB128(cursor), c.unsignedValue);
        EXPECT_EQ(static_cast<size_t>(cursor - data.data()), c.taken);
        cursor = data.data();
        EXPECT_EQ(readULEB128(cursor, end), c.unsignedValue);
        EXPECT_EQ(static_cast<size_t>(cursor - data.data()), c.taken);
        cursor = data.data();
        EXPECT_EQ(readSLEB128(cursor), c.signedValue);
        EXPECT_EQ(static_cast<size_t>(cursor - data.data()), c.taken);
        cursor = data.data();
        EXPECT_EQ(readSLEB128(cursor, end), c.signedValue);
        EXPECT_EQ(static_cast<size_t>(cursor - data.data()), c.taken);
    }
}

struct CutCase {
    Bytes bytes; // all within the bounds; the last has bit 7 set
    uint64_t unsignedValue;
    int64_t signedValue; // sign decided by the last byte taken
};

// Numbers cut off by the end of the data give the bits gathered so far; the cursor stops at the end.
const CutCase kCutCases[] = {
    {{0x80}, 0, 0},
    {{0xff}, 0x7f, -1},
    {{0x81, 0x81}, 0x81, 0x81},
    {{0xff, 0xc0}, 0x207f, 0x207f - (1 << 14)},
};

TEST(DwarfReaders, BoundedLebStopsAtTheEnd) {
    for (const CutCase& c : kCutCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const uint8_t* end = c.bytes.data() + c.bytes.size();
        ByteCursor cursor = c.bytes.data();
        EXPECT_EQ(readULEB128(cursor, end), c.unsignedValue);
        EXPECT_EQ(cursor, end);
        cursor = c.bytes.data();
        EXPECT_EQ(readSLEB128(cursor, end), c.signedValue);
        EXPECT_EQ(cursor, end);
    }
}

TEST(DwarfReaders, BoundedReadersAtTheEndGiveZeroAndStay) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (size_t left = 0; left <= 8; ++left) {
        const uint8_t* start = data + 8 - left;
        const uint8_t* end = data + 8;
        struct Reader {
            unsigned width;
            uint64_t (*read)(ByteCursor&, const uint8_t*);
        };
        const Reader readers[] = {
            {2, [](ByteCursor& c, const uint8_t* e) -> uint64_t { return readU16(c, e, false); }},
            {4, [](ByteCursor& c, const uint8_t* e) -> uint64_t { return readU32(c, e, true); }},
            {8, [](ByteCursor& c, const uint8_t* e) -> uint64_t { return readU64(c, e, false); }},
            {1, [](ByteCursor& c, const uint8_t* e) -> uint64_t { return readSized(c, e, false, 1); }},
            {1, [](ByteCursor& c, const uint8_t* e) -> uint64_t { return readULEB128(c, e); }},
            {1, [](ByteCursor& c, const uint8_t* e) -> uint64_t { return readSLEB128(c, e); }},
        };
        for (const Reader& reader : readers) {
            ByteCursor cursor = start;
            const uint64_t value = reader.read(cursor, end);
            if (left < reader.width) {
                EXPECT_EQ(value, 0u) << left;
                EXPECT_EQ(cursor, start) << left;
            } else {
                EXPECT_NE(value, 0u) << left;
                EXPECT_GT(cursor, start) << left;
            }
        }
    }
    // A cursor past the end does not move either.
    ByteCursor past = data + 8;
    EXPECT_EQ(readULEB128(past, data + 4), 0u);
    EXPECT_EQ(readCString(past, data + 4), "");
    EXPECT_EQ(past, data + 8);
}

struct FixedCase {
    unsigned size;
    bool bigEndian;
    uint64_t value;
};

TEST(DwarfReaders, FixedWidthInBothByteOrders) {
    const uint8_t data[9] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    const FixedCase cases[] = {
        {1, false, 0x01},
        {1, true, 0x01},
        {2, false, 0x0201},
        {2, true, 0x0102},
        {4, false, 0x04030201},
        {4, true, 0x01020304},
        {8, false, 0x0807060504030201ull},
        {8, true, 0x0102030405060708ull},
        {0, false, 0},
        {3, true, 0},
        {5, false, 0},
        {16, false, 0},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size << " big " << c.bigEndian);
        const bool readable = c.value != 0;
        const size_t moved = readable ? c.size : 0;
        ByteCursor cursor = data;
        EXPECT_EQ(readSized(cursor, c.bigEndian, c.size), c.value);
        EXPECT_EQ(static_cast<size_t>(cursor - data), moved);
        cursor = data;
        EXPECT_EQ(readSized(cursor, data + sizeof data, c.bigEndian, c.size), c.value);
        EXPECT_EQ(static_cast<size_t>(cursor - data), moved);
        cursor = data;
        if (c.size < 2 || !readable) continue;
        const uint64_t value = c.size == 2   ? readU16(cursor, c.bigEndian)
                               : c.size == 4 ? readU32(cursor, c.bigEndian)
                                             : readU64(cursor, c.bigEndian);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(static_cast<size_t>(cursor - data), c.size);
    }
    // High bytes are not sign-extended.
    const uint8_t high[4] = {0xff, 0xfe, 0xfd, 0xfc};
    ByteCursor cursor = high;
    EXPECT_EQ(readSized(cursor, high + 4, true, 4), 0xfffefdfcull);
}

struct StringCase {
    std::string bytes; // the data, the end at its size
    std::string text;
    size_t cursorAfter;
};

TEST(DwarfReaders, CStrings) {
    const StringCase cases[] = {
        {std::string("abc\0def", 7), "abc", 4},
        {std::string("\0x", 2), "", 1},
        {"abc", "abc", 3}, // no NUL before the end
        {"", "", 0},
        {std::string("a\0\0", 3), "a", 2},
    };
    for (const StringCase& c : cases) {
        const uint8_t* start = reinterpret_cast<const uint8_t*>(c.bytes.data());
        ByteCursor cursor = start;
        EXPECT_EQ(readCString(cursor, start + c.bytes.size()), c.text);
        EXPECT_EQ(static_cast<size_t>(cursor - start), c.cursorAfter) << c.text;
    }
}

// Random numbers of every magnitude, assembled by GNU as from .uleb128 and .sleb128 directives, then
// read back in order.
TEST(DwarfReaders, NumbersThatGnuAsEncodesDecodeToTheirValues) {
    std::mt19937_64 random(20261215);
    std::vector<uint64_t> unsignedValues;
    std::vector<int64_t> signedValues;
    for (int i = 0; i < 400; ++i) {
        const unsigned bits = 1 + static_cast<unsigned>(random() % 64);
        const uint64_t value = bits == 64 ? random() : random() & ((1ull << bits) - 1);
        unsignedValues.push_back(value);
        signedValues.push_back(static_cast<int64_t>(random() % 2 ? value : ~value));
    }
    unsignedValues.insert(unsignedValues.end(), {0, 1, 127, 128, ~0ull});
    signedValues.insert(signedValues.end(), {0, -1, 63, 64, -64, -65, INT64_MIN, INT64_MAX});

    std::ostringstream source;
    source << "\t.data\n";
    for (uint64_t v : unsignedValues)
        source << "\t.uleb128 0x" << std::hex << v << "\n";
    for (int64_t v : signedValues) {
        // gas reads -0x8000000000000000 as a big number; write every negative value as a negation.
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        source << "\t.sleb128 " << (v < 0 ? "-" : "") << "0x" << std::hex << magnitude << "\n";
    }

    vltest::TempDir dir;
    dir.write("leb.s", source.str());
    const std::string q = vltest::shellQuote(dir.path());
    const vltest::CommandResult built = vltest::runCommand("cd " + q +
                                                           " && as leb.s -o leb.o && objcopy -O binary "
                                                           "-j .data leb.o leb.bin");
    ASSERT_EQ(built.status, 0) << built.output;
    const std::string bin = vltest::readFile(dir.file("leb.bin"));
    ASSERT_FALSE(bin.empty());

    const uint8_t* start = reinterpret_cast<const uint8_t*>(bin.data());
    const uint8_t* end = start + bin.size();
    ByteCursor cursor = start;
    ByteCursor unbounded = start;
    for (uint64_t v : unsignedValues) {
        ASSERT_EQ(readULEB128(cursor, end), v);
        ASSERT_EQ(readULEB128(unbounded), v);
    }
    for (int64_t v : signedValues) {
        ASSERT_EQ(readSLEB128(cursor, end), v);
        ASSERT_EQ(readSLEB128(unbounded), v);
    }
    EXPECT_EQ(cursor, end);
    EXPECT_EQ(unbounded, end);
}

} // namespace

} // namespace dwarf_readers_test

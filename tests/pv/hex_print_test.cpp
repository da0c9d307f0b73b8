/*
 * Checks the printers that write a number as "0x" and hexadecimal digits to a stream, both for the
 * text they produce and for the stream state they leave behind. Most expected texts are literals;
 * a seeded random run is compared with snprintf instead.
 */
#include "pv/hex_print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <random>
#include <sstream>

namespace {

// Prints into a fresh stream, so no state carries over between calls. setf adds extra to the
// default flags rather than replacing them.
std::string hex64(uint64_t value, std::ios_base::fmtflags extra = {}) {
    std::ostringstream os;
    os.setf(extra);
    pv::printHex64(os, value);
    return os.str();
}

TEST(PrintHex64, SixteenDigitsInTheStreamsCase) {
    EXPECT_EQ(hex64(0), "0x0000000000000000");
    EXPECT_EQ(hex64(0xabcdef), "0x0000000000abcdef");
    EXPECT_EQ(hex64(~uint64_t(0)), "0xffffffffffffffff");
    EXPECT_EQ(hex64(0xabcdef, std::ios_base::uppercase), "0x0000000000ABCDEF");
    // showbase and showpos of the caller do not leak into the digits.
    EXPECT_EQ(hex64(10, std::ios_base::showbase | std::ios_base::showpos), "0x000000000000000a");

    std::mt19937_64 rng(5);
    for (int i = 0; i < 1000; ++i) {
        // The random shift of 0 to 63 spreads the values over all lengths; unshifted, most would
        // fill all sixteen digits and the zero padding would hardly be tried.
        uint64_t v = rng() >> (rng() % 64);
        char expected[32];
        std::snprintf(expected, sizeof expected, "0x%016llx", static_cast<unsigned long long>(v));
        ASSERT_EQ(hex64(v), expected);
    }
}

TEST(PrintHexWithWidth, PadsToTheCountAndKeepsLongerValues) {
    struct Case {
        uint64_t value;
        unsigned digits;
        const char* text;
    };
    // The count is a minimum: 0xfffff keeps its five digits although 4 are asked for, a count of 0
    // still prints one digit, and 20 puts four zeros before a full 64-bit value.
    const Case cases[] = {{0xff, 4, "0x00ff"},  {0xfffff, 4, "0xfffff"},
                          {0, 1, "0x0"},        {3, 1, "0x3"},
                          {0xAB, 2, "0xab"},    {0, 0, "0x0"},
                          {1, 8, "0x00000001"}, {~uint64_t(0), 20, "0x0000ffffffffffffffff"}};
    for (const Case& c : cases) {
        std::ostringstream os;
        os << std::uppercase; // always lower case
        pv::printHexWithWidth(os, pv::HexWithWidth{c.value, c.digits});
        EXPECT_EQ(os.str(), c.text);
        std::ostringstream os64;
        pv::printHexWithWidth(os64, uint64_t(c.value), c.digits);
        EXPECT_EQ(os64.str(), c.text);
    }
    std::ostringstream os;
    pv::printHexWithWidth(os, uint16_t(0xbeef), 2);
    os << ' ';
    pv::printHexWithWidth(os, uint32_t(0x12), 4);
    os << ' ';
    // Without a count the type sets the width: a uint32_t gets 8 digits.
    pv::printHexWithWidth(os, uint32_t(0x12));
    EXPECT_EQ(os.str(), "0xbeef 0x0012 0x00000012");
}

TEST(HexPrinters, RestoreFillWidthAndFlags) {
    std::ostringstream os;
    os << std::setfill('*') << std::left << std::dec;
    os.width(6);
    pv::printHex64(os, 1);
    os << 42; // the pending width still applies to the caller's next item
    os.width(6);
    pv::printHexWithWidth(os, uint32_t(0xa), 2);
    os << 7;
    // Both hex items come out unpadded despite the width of 6; 42 and 7 then take it,
    // left-aligned, as 42**** and 7*****.
    EXPECT_EQ(os.str(), "0x000000000000000142****0x0a7*****");
    EXPECT_EQ(os.fill(), '*');
    EXPECT_TRUE(os.flags() & std::ios_base::left);
    EXPECT_TRUE(os.flags() & std::ios_base::dec);
}

} // namespace

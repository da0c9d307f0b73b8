// The digit writers behind every trace number, over the whole 64-bit range, against snprintf.

#include "plugins/builtin/trace_digits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(TraceDigitsTest, DecimalAndHexMatchSnprintf) {
    std::vector<uint64_t> values = {0, ~0ull};
    // Powers of ten are sampled with their neighbours because the digit count changes there: 999
    // has three digits, 1000 has four.
    for (uint64_t p = 1; p <= 10000000000000000000ull; p *= 10) {
        values.insert(values.end(), {p - 1, p, p + 1});
        // The loop bound alone cannot end the loop, since 10^19 times ten wraps around. 10^18 is
        // still under a tenth of the maximum, so 10^19 itself is sampled before this break.
        if (p > ~0ull / 10) break;
    }
    for (unsigned bit = 0; bit < 64; ++bit)
        values.insert(values.end(), {(1ull << bit) - 1, 1ull << bit});
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i)
        values.push_back(random() >> (random() % 64));
    for (uint64_t v : values) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%llu", static_cast<unsigned long long>(v));
        char out[32] = {};
        const unsigned n = trace_digits::countDecimal(v);
        trace_digits::writeDecimal(out, v, n);
        ASSERT_EQ(std::string(expected), std::string(out, n)) << v;
        for (unsigned digits : {2u, 4u, 8u, 16u}) {
            // The expected value is masked but the writer gets all of v, so it has to drop the
            // higher digits itself: 0x1234 with two digits gives 34. Sixteen digits need their own
            // mask because shifting a 64-bit value by 64 is undefined.
            std::snprintf(
                expected, sizeof expected, "%0*llx", static_cast<int>(digits),
                static_cast<unsigned long long>(v & (digits == 16 ? ~0ull : (1ull << 4 * digits) - 1)));
            trace_digits::writeHex(out, v, digits);
            ASSERT_EQ(std::string(expected), std::string(out, digits)) << v;
            std::snprintf(
                expected, sizeof expected, "%0*llX", static_cast<int>(digits),
                static_cast<unsigned long long>(v & (digits == 16 ? ~0ull : (1ull << 4 * digits) - 1)));
            trace_digits::writeUpperHex(out, v, digits);
            ASSERT_EQ(std::string(expected), std::string(out, digits)) << v;
        }
    }
}

// Runs of counts that grow by one across every carry and every new digit, and jumps and repeats
// between them, each against snprintf.
TEST(TraceDigitsTest, CountingDecimalMatchesSnprintf) {
    std::vector<uint64_t> values;
    for (uint64_t start : {0ull, 7ull, 95ull, 998ull, 99990ull, 1234567ull, 9999999999999999990ull,
                           18446744073709551600ull}) {
        // The unsigned difference counts the steps even across the wrap: from 18446744073709551600
        // the run reaches the maximum after 15 steps and goes on with 0 to 3.
        for (uint64_t v = start; v - start < 20; ++v)
            values.push_back(v);
        values.insert(values.end(), {start + 5, start + 5, start});
    }
    // One counter serves all the values, so a text may build on the one before it; a new counter
    // per value would leave the stepping untested.
    trace_digits::CountingDecimal counting;
    for (uint64_t v : values) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%llu", static_cast<unsigned long long>(v));
        unsigned length = 0;
        const char* text = counting.text(v, length);
        ASSERT_EQ(std::string(expected), std::string(text, length)) << v;
    }
}

// Eight digits written whole, and a step's digits added to them in place with every carry, each
// against snprintf.
TEST(TraceDigitsTest, EightDigitsAndStepsMatchSnprintf) {
    std::mt19937_64 random(11);
    std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0, 0}, {0, 1}, {9, 1}, {99999998, 1}, {9999, 1}, {89999999, 10000000}, {12345678, 87654321}, {0, 99999999}};
    for (int i = 0; i < 20000; ++i) {
        const uint32_t v = uint32_t(random() % 100000000);
        // The step stays below 100000000 - v so that the sum still fits eight digits; v = 99999999
        // leaves only step 0. Even rounds keep the step at 20000 or less.
        const uint32_t step = uint32_t(i % 2 ? random() % (100000000 - v) : random() % 20001 % (100000000 - v));
        cases.emplace_back(v, step);
    }
    for (const auto& c : cases) {
        char expected[16], out[8];
        std::snprintf(expected, sizeof expected, "%08u", unsigned(c.first));
        trace_digits::writeDecimal8(out, c.first);
        ASSERT_EQ(std::string(expected), std::string(out, 8)) << c.first;
        // Works on the digits already in out, so writeDecimal8 has to run first: 00009999 plus 1
        // becomes 00010000.
        trace_digits::addToDecimal8(out, trace_digits::unpackDecimal8(c.second));
        std::snprintf(expected, sizeof expected, "%08u", unsigned(c.first + c.second));
        ASSERT_EQ(std::string(expected), std::string(out, 8)) << c.first << " + " << c.second;
    }
}

} // namespace

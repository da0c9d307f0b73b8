// The range set against a bitmap of a small address space: random runs added and asked for, with
// runs that touch, nest, overlap and reach either end of the 64-bit space.

#include "framework/util/range_set.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>

namespace {

TEST(RangeSet, AgreesWithABitmapOverRandomRuns) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 200; ++round) {
        vk::RangeSet set;
        std::bitset<256> bits;
        for (int step = 0; step < 40; ++step) {
            uint64_t a = random() % 256, b = random() % 256;
            if (a > b) std::swap(a, b);
            if (random() % 2) {
                set.insert(a, b);
                for (uint64_t i = a; i <= b; ++i)
                    bits.set(i);
            }
            bool expected = false;
            for (uint64_t i = a; i <= b; ++i)
                expected = expected || bits.test(i);
            ASSERT_EQ(set.overlaps(a, b), expected) << "round " << round << " [" << a << ", " << b << "]";
        }
        // Runs stay disjoint and apart: as many as the bitmap's runs of set bits.
        size_t runs = 0;
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits.test(i) && (i == 0 || !bits.test(i - 1))) ++runs;
        EXPECT_EQ(set.runs(), runs);
    }
}

TEST(RangeSet, TouchingRunsJoinAndTheEndsOfTheSpaceHold) {
    const uint64_t top = ~uint64_t(0);
    vk::RangeSet set;
    set.insert(0x1000, 0x1fff);
    set.insert(0x2000, 0x2fff); // touches: one run
    EXPECT_EQ(set.runs(), 1u);
    set.insert(0x3001, 0x3fff); // one byte apart: two
    EXPECT_EQ(set.runs(), 2u);
    EXPECT_FALSE(set.overlaps(0x3000, 0x3000));
    EXPECT_TRUE(set.overlaps(0x2fff, 0x3000));
    EXPECT_FALSE(set.overlaps(0xfff, 0xfff));
    EXPECT_TRUE(set.overlaps(0, 0x1000));
    set.insert(top - 0xfff, top);
    set.insert(top, top);
    EXPECT_TRUE(set.overlaps(top, top));
    EXPECT_FALSE(set.overlaps(0x4000, top - 0x1000));
    set.insert(0, 0);
    EXPECT_TRUE(set.overlaps(0, 0));
    EXPECT_FALSE(set.overlaps(1, 0xfff));
    set.insert(0, top);
    EXPECT_EQ(set.runs(), 1u);
    EXPECT_TRUE(set.overlaps(0x5000, 0x5000));
    set.clear();
    EXPECT_FALSE(set.overlaps(0, top));
}

} // namespace

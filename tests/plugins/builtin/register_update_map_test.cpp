/*
 * Checks the update map's iteration order and its replace-on-store rule, first on a short fixed
 * sequence and then against std::map on random input. Both tests flatten the map in iteration
 * order, so a wrong order fails the comparison just as a wrong value does.
 */
#include "plugins/builtin/register_update_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::pair<bool, uint32_t>, uint64_t>> contents(const RegisterUpdateMap& m) {
    std::vector<std::pair<std::pair<bool, uint32_t>, uint64_t>> v;
    for (const auto& e : m)
        v.push_back({{e.first.is64, e.first.reg}, e.second});
    return v;
}

TEST(RegisterUpdateMapTest, ThirtyTwoBitKeysFirstAndStoringReplaces) {
    RegisterUpdateMap m;
    m.store(false, 5, 1);
    m.store(true, 5, 2);
    EXPECT_EQ(contents(m), (decltype(contents(m)){{{false, 5}, 1}, {{true, 5}, 2}}));
    m.store(true, 5, 3);
    EXPECT_EQ(contents(m), (decltype(contents(m)){{{false, 5}, 1}, {{true, 5}, 3}}));
    ASSERT_NE(nullptr, m.find(true, 5));
    EXPECT_EQ(3u, *m.find(true, 5));
    EXPECT_EQ(nullptr, m.find(false, 6));
}

// The order and the replacing agree with an ordered map keyed by std::pair (false before true).
TEST(RegisterUpdateMapTest, AgreesWithAPairKeyedMap) {
    std::mt19937 random(201);
    RegisterUpdateMap m;
    std::map<std::pair<bool, uint32_t>, uint64_t> oracle;
    for (int i = 0; i < 5000; ++i) {
        const bool is64 = random() & 1;
        // Every third register number spans the full 32 bits while the others fall in 0 to 63, so
        // the 5000 stores hit the same keys many times and exercise replacing as well as
        // inserting.
        const uint32_t reg = i % 3 == 0 ? random() : random() % 64;
        const uint64_t value = (uint64_t(random()) << 32) | random();
        m.store(is64, reg, value);
        oracle[{is64, reg}] = value;
    }
    EXPECT_EQ(contents(m), (decltype(contents(m))(oracle.begin(), oracle.end())));
    m.clear();
    EXPECT_TRUE(m.empty());
}

} // namespace

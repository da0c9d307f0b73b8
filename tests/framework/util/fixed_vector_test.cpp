#include "framework/util/fixed_vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using List = vk::FixedVector<int*, 3>;

std::vector<int*> entries(const List& l) {
    std::vector<int*> v;
    for (size_t i = 0; i < l.size(); ++i)
        v.push_back(l[i]);
    return v;
}

TEST(FixedVector, InlineSlotsThenOverflow) {
    int x[6];
    List l;
    EXPECT_TRUE(l.empty());
    for (int i = 0; i < 6; ++i) {
        l.push_back(&x[i]);
        EXPECT_EQ(l.full(), i >= 2);
    }
    EXPECT_EQ(entries(l), (std::vector<int*>{&x[0], &x[1], &x[2], &x[3], &x[4], &x[5]}));
    // Outside walks a removal moves the last entry into the gap.
    l.removeAt(1);
    EXPECT_EQ(entries(l), (std::vector<int*>{&x[0], &x[5], &x[2], &x[3], &x[4]}));
    EXPECT_TRUE(l.removeFirst(&x[0]));
    EXPECT_FALSE(l.removeFirst(&x[0]));
    EXPECT_EQ(entries(l), (std::vector<int*>{&x[4], &x[5], &x[2], &x[3]}));
    l.pop_back();
    l.pop_back();
    EXPECT_EQ(entries(l), (std::vector<int*>{&x[4], &x[5]}));
    EXPECT_FALSE(l.full());
    l.clear();
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(l.size(), 0u);
}

TEST(FixedVector, RemovalDuringWalkLeavesHolesUntilTheWalkEnds) {
    int x[6];
    List l;
    for (int& v : x)
        l.push_back(&v);
    l.beginWalk();
    l.removeAt(1); // a hole
    l.removeAt(3);
    EXPECT_EQ(entries(l), (std::vector<int*>{&x[0], nullptr, &x[2], nullptr, &x[4], &x[5]}));
    l.removeAt(5); // the last entry: taken with the holes before it
    EXPECT_EQ(entries(l), (std::vector<int*>{&x[0], nullptr, &x[2], nullptr, &x[4]}));
    l.removeAt(4);
    EXPECT_EQ(entries(l), (std::vector<int*>{&x[0], nullptr, &x[2]}));
    l.beginWalk(); // nested
    l.endWalk();
    EXPECT_EQ(l.size(), 3u) << "compaction waits for the outermost walk";
    l.endWalk();
    EXPECT_EQ(entries(l), (std::vector<int*>{&x[0], &x[2]}));
    EXPECT_EQ(l.walkDepth(), 0);
}

TEST(FixedVector, TakeLastAndRemoveAll) {
    int a, b;
    List l;
    for (int* p : {&a, &b, &a, &a, &b})
        l.push_back(p);
    EXPECT_EQ(l.removeAll(&a), 3u);
    EXPECT_EQ(entries(l), (std::vector<int*>{&b, &b}));
    l.beginWalk();
    l.push_back(&a);
    l.removeAt(0);
    l.removeAt(1);
    EXPECT_EQ(l.takeLast(), &a);
    EXPECT_TRUE(l.empty()) << "holes before the last entry go with it";
    EXPECT_EQ(l.takeLast(), nullptr);
    l.endWalk();
}

TEST(FixedVector, WalkVisitsEveryRemainingEntryOnce) {
    // Random removals and additions from inside a walk never skip or repeat an entry that stays.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<int> storage(64);
        List l;
        const int initial = 1 + int(rng() % 12);
        for (int i = 0; i < initial; ++i)
            l.push_back(&storage[i]);
        std::vector<int*> removed;
        std::vector<int> visits(64, 0);
        int next = initial;
        l.walk([&](int* e) {
            visits[e - storage.data()]++;
            if (rng() % 3 == 0 && l.size() > 0) {
                size_t victim = rng() % l.size();
                if (l[victim] && l[victim] != e) {
                    removed.push_back(l[victim]);
                    l.removeAt(victim);
                }
            }
            if (rng() % 4 == 0 && next < 40) l.push_back(&storage[next++]);
        });
        for (int i = 0; i < next; ++i) {
            bool wasRemoved = std::find(removed.begin(), removed.end(), &storage[i]) != removed.end();
            if (!wasRemoved)
                EXPECT_EQ(visits[i], 1) << "round " << round << " entry " << i;
            else
                EXPECT_LE(visits[i], 1);
        }
        for (size_t i = 0; i < l.size(); ++i)
            EXPECT_NE(l[i], nullptr) << "no hole after the walk";
        EXPECT_EQ(l.size(), size_t(next) - removed.size());
    }
}

} // namespace

// The interval tree against a plain list of registrations: random insertions, removals and point
// lookups must give the same matches in the same order, and the tree must stay balanced with
// correct subtree bounds and parent links.

#include "framework/util/interval_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The stored value: id tells which registration a lookup found, and the destructor counts, so that
// a test can see whether the tree frees what it owns. The count is shared by all tests of the
// process.
struct Tag {
    int id;
    explicit Tag(int i) : id(i) {}
    ~Tag() { ++destroyed; }
    static int destroyed;
};
int Tag::destroyed = 0;

using Tree = fs::IntervalTree<Tag>;

// The oracle: registrations in insertion order; a lookup sorts the matches by (low, high) with a
// stable sort, so equal keys keep insertion order.
struct Entry {
    uint64_t low, high;
    int id;
    const Tag* tag;
};

// Both bounds are inclusive. With (5, 9) as id 0, (2, 9) as id 1 and (5, 9) as id 2, address 6
// gives 1, 0, 2: the lower low first, then the equal keys as inserted.
std::vector<int> oracleLookup(const std::vector<Entry>& entries, uint64_t address) {
    std::vector<Entry> hits;
    for (const Entry& e : entries)
        if (e.low <= address && address <= e.high) hits.push_back(e);
    std::stable_sort(hits.begin(), hits.end(), [](const Entry& a, const Entry& b) {
        return a.low != b.low ? a.low < b.low : a.high < b.high;
    });
    std::vector<int> ids;
    for (const Entry& e : hits)
        ids.push_back(e.id);
    return ids;
}

std::vector<int> treeLookup(const Tree& tree, uint64_t address) {
    std::vector<int> ids;
    // The callback returns false so that the walk goes on through every match; true would end it
    // at the first.
    tree.forEachContaining(address, [&](uint64_t low, uint64_t high, Tag& tag) {
        EXPECT_LE(low, address);
        EXPECT_GE(high, address);
        ids.push_back(tag.id);
        return false;
    });
    return ids;
}

// Returns the subtree's height and node count; fails on any broken invariant.
uint64_t checkNode(const Tree::Node* n, const Tree::Node* parent, size_t& nodes) {
    // An empty subtree has height 0, so a leaf has height 1.
    if (!n) return 0;
    ++nodes;
    EXPECT_EQ(n->parent, parent);
    const uint64_t lh = checkNode(n->left, n, nodes);
    const uint64_t rh = checkNode(n->right, n, nodes);
    // The heights are unsigned: the smaller is taken from the larger, or the difference would
    // wrap.
    EXPECT_LE(lh > rh ? lh - rh : rh - lh, 1u);
    EXPECT_EQ(n->height, 1 + std::max(lh, rh));
    // The bound is rebuilt from the children's stored ones, which the recursion above has already
    // checked.
    uint64_t maxHigh = n->high;
    if (n->left) maxHigh = std::max(maxHigh, n->left->maxHigh);
    if (n->right) maxHigh = std::max(maxHigh, n->right->maxHigh);
    EXPECT_EQ(n->maxHigh, maxHigh);
    return n->height;
}

void checkTree(const Tree& tree) {
    // checkNode only adds to the count, so it has to start at 0.
    size_t nodes = 0;
    checkNode(tree.root(), nullptr, nodes);
    EXPECT_EQ(nodes, tree.size());
}

} // namespace

TEST(IntervalTree, AgreesWithBruteForceOnRandomSequences) {
    // Small address spaces give many overlaps and identical keys; the wide one exercises the top
    // of the address range.
    struct Case {
        uint64_t base, span, maxLength;
    };
    const Case cases[] = {{0, 64, 8}, {0, 4096, 300}, {~uint64_t(0) - 200, 200, 50}};
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 10; ++seed) {
            SCOPED_TRACE(testing::Message() << "span " << c.span << " seed " << seed);
            std::mt19937_64 rng(seed);
            Tree tree;
            std::vector<Entry> entries;
            int nextId = 0;
            for (int step = 0; step < 1500; ++step) {
                // Of ten draws four insert, two remove and four look up, so the tree tends to
                // grow. An empty list forces an insertion, which also keeps the modulo by
                // entries.size() below from dividing by zero.
                const unsigned op = rng() % 10;
                if (op < 4 || entries.empty()) {
                    const uint64_t low = c.base + rng() % c.span;
                    // The length is cut to keep high within the span, and in the wide case from
                    // wrapping past the top. With base 0, span 64 and low 60, room is 3 and high
                    // at most 63.
                    const uint64_t room = c.base + c.span - 1 - low;
                    const uint64_t high = low + std::min<uint64_t>(rng() % (c.maxLength + 1), room);
                    const int id = nextId++;
                    Tag* tag = tree.insert(low, high, std::make_unique<Tag>(id));
                    entries.push_back({low, high, id, tag});
                } else if (op < 6) {
                    const size_t index = rng() % entries.size();
                    const Entry e = entries[index];
                    // Several registrations may share a key; the tag pointer says which of them
                    // goes, and the id confirms it.
                    std::unique_ptr<Tag> removed = tree.remove(e.low, e.high, e.tag);
                    ASSERT_NE(removed, nullptr);
                    EXPECT_EQ(removed->id, e.id);
                    entries.erase(entries.begin() + ptrdiff_t(index));
                } else {
                    // With base 0 a draw of 0 wraps to the largest uint64_t, which lies outside
                    // the span as well.
                    const uint64_t address = c.base + rng() % (c.span + 2) - 1; // also just outside
                    ASSERT_EQ(treeLookup(tree, address), oracleLookup(entries, address)) << address;
                }
                ASSERT_EQ(tree.size(), entries.size());
            }
            // The links, heights and bounds are walked once per sequence, the size is compared
            // after every step.
            checkTree(tree);
            for (uint64_t a = 0; a < c.span; ++a)
                ASSERT_EQ(treeLookup(tree, c.base + a), oracleLookup(entries, c.base + a));
        }
    }
}

TEST(IntervalTree, EqualKeysInInsertionOrderAndFirstAcceptedEndsTheWalk) {
    Tree tree;
    for (int id = 0; id < 40; ++id)
        tree.insert(0x10, 0x10, std::make_unique<Tag>(id));
    checkTree(tree);
    std::vector<int> ids = treeLookup(tree, 0x10);
    ASSERT_EQ(ids.size(), 40u);
    for (int id = 0; id < 40; ++id)
        EXPECT_EQ(ids[size_t(id)], id);

    std::vector<int> asked;
    // The walk must stop at id 2 and report the acceptance by returning true; the other 37 tags
    // are never asked.
    EXPECT_TRUE(tree.forEachContaining(0x10, [&](uint64_t, uint64_t, Tag& tag) {
        asked.push_back(tag.id);
        return tag.id == 2;
    }));
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
}

TEST(IntervalTree, BoundsEmptyTreeAndRemovalMisses) {
    Tree tree;
    // The callback would accept anything, so false means that it was not called.
    EXPECT_FALSE(tree.forEachContaining(0, [](uint64_t, uint64_t, Tag&) { return true; }));
    Tag* tag = tree.insert(0x1000, 0x1003, std::make_unique<Tag>(7));
    EXPECT_EQ(treeLookup(tree, 0x1003), std::vector<int>{7});
    EXPECT_TRUE(treeLookup(tree, 0x1004).empty());
    EXPECT_TRUE(treeLookup(tree, 0xfff).empty());
    // A removal must name the registration exactly.
    Tag other(8);
    // First the right interval with another tag, then the right tag with another high: both must
    // miss and leave the size at 1.
    EXPECT_EQ(tree.remove(0x1000, 0x1003, &other), nullptr);
    EXPECT_EQ(tree.remove(0x1000, 0x1004, tag), nullptr);
    EXPECT_EQ(tree.size(), 1u);
}

TEST(IntervalTree, DestructionFreesEveryValue) {
    // Tags of other tests have counted here too.
    Tag::destroyed = 0;
    {
        Tree tree;
        for (int id = 0; id < 100; ++id)
            tree.insert(uint64_t(id % 7), uint64_t(id % 7 + id % 3), std::make_unique<Tag>(id));
        // The key (3, 3) is stored, for id 3 among others (3 % 7 = 3, 3 % 3 = 0), but null names
        // none of its tags. Nothing leaves the tree, so its destructor has all 100 to free.
        std::unique_ptr<Tag> removed = tree.remove(3, 3, nullptr);
        EXPECT_EQ(removed, nullptr);
    }
    EXPECT_EQ(Tag::destroyed, 100);
}

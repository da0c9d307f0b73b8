/*
 * Checks which group the map hands out for a 4 KiB page and its owner, and what becomes of
 * recorded routes when a page changes hands. The tests read the map both by single address and as
 * its whole list of runs, so a wrong merge or split shows even where lookups still agree. The last
 * test exercises the object pool on its own, without a map.
 */
#include "pv/pas_remap_decision_group_map.h"

#include "tests/pv/channel_fakes.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using pv::AccessRead;
using pv::Channel;
using pv::PAS_RemapDecisionGroup;
using pv::PAS_RemapDecisionGroupMap;

// A routed read channel whose route was recorded in a group.
struct Route {
    pvtest::FakeHandler<AccessRead> end;
    Channel<AccessRead>* channel;
    // No request is sent here, so the channel is put into Terminated by hand; revoked() can then
    // see the change to NoRoute.
    explicit Route(PAS_RemapDecisionGroup* group) {
        channel = Channel<AccessRead>::create(&end, pv::TransactionAttributes());
        channel->handlerState = Channel<AccessRead>::Terminated;
        group->recordDecision(channel, group->openDecision());
    }
    // Gives back the reference from create. A Route declared after the map is destroyed before it,
    // while the group it was recorded in still exists.
    ~Route() { channel->release(); }
    bool revoked() const { return channel->handlerState == Channel<AccessRead>::NoRoute; }
};

// (run start, owner) of every run; 255 for no owner.
std::vector<std::pair<uint64_t, int>> owners(const PAS_RemapDecisionGroupMap& m) {
    std::vector<std::pair<uint64_t, int>> out;
    for (const auto& r : m.runs())
        out.push_back({r.first, r.second.group ? r.second.group->pas : 255});
    return out;
}

TEST(PASRemapDecisionGroupMap, FreshMapHasNoOwners) {
    PAS_RemapDecisionGroupMap m;
    for (uint64_t a : {uint64_t(0), uint64_t(0x123456789), std::numeric_limits<uint64_t>::max()})
        EXPECT_EQ(m.lookup(a), nullptr);
}

TEST(PASRemapDecisionGroupMap, NeighbouringPagesOfOneOwnerShareAGroup) {
    PAS_RemapDecisionGroupMap m;
    PAS_RemapDecisionGroup* g = m.assign(0x2000, 1);
    EXPECT_EQ(g->pas, 1);
    EXPECT_EQ(m.assign(0x3000, 1), g); // joins above
    EXPECT_EQ(m.assign(0x1000, 1), g); // joins below
    using Runs = std::vector<std::pair<uint64_t, int>>;
    // Three pages assigned one by one leave a single run, 0x1000 to 0x3FFF; the entry at 0x4000
    // only marks where it ends.
    EXPECT_EQ(owners(m), (Runs{{0, 255}, {0x1000, 1}, {0x4000, 255}}));
    EXPECT_EQ(m.lookup(0x3FFF), g);
    EXPECT_EQ(m.lookup(0x4000), nullptr);
}

TEST(PASRemapDecisionGroupMap, ChangingOwnerRevokesTheWholeRunAndSplitsIt) {
    PAS_RemapDecisionGroupMap m;
    PAS_RemapDecisionGroup* ns = m.assign(0x2000, 1);
    m.assign(0x3000, 1);
    m.assign(0x4000, 1);
    Route a(ns), b(ns);
    // Only the middle page changes owner, yet both routes must go: they were recorded against the
    // group, with no page attached.
    PAS_RemapDecisionGroup* realm = m.assign(0x3000, 3);
    EXPECT_NE(realm, ns);
    EXPECT_EQ(realm->pas, 3);
    EXPECT_TRUE(a.revoked());
    EXPECT_TRUE(b.revoked());
    using Runs = std::vector<std::pair<uint64_t, int>>;
    EXPECT_EQ(owners(m), (Runs{{0, 255}, {0x2000, 1}, {0x3000, 3}, {0x4000, 1}, {0x5000, 255}}));
    // Both halves keep the old group, so one group can own several separate runs.
    EXPECT_EQ(m.lookup(0x2000), ns);
    EXPECT_EQ(m.lookup(0x4000), ns);

    // Moving it back joins the run below, and the realm group returns to the pool.
    const size_t pooled = m.pooledGroups();
    EXPECT_EQ(m.assign(0x3000, 1), ns);
    EXPECT_EQ(m.pooledGroups(), pooled + 1);
    // A page moved to a fresh owner reuses the pooled group.
    EXPECT_EQ(m.assign(0x9000, 0), realm);
    EXPECT_EQ(realm->pas, 0);
}

TEST(PASRemapDecisionGroupMap, TheLastPage) {
    PAS_RemapDecisionGroupMap m;
    // 2^64 - 0x1000. One past the end of this page wraps to 0, so no closing run can follow it.
    const uint64_t last = std::numeric_limits<uint64_t>::max() - 0xFFF;
    PAS_RemapDecisionGroup* g = m.assign(last, 2);
    EXPECT_EQ(m.runs().rbegin()->first, last);
    EXPECT_EQ(m.lookup(std::numeric_limits<uint64_t>::max()), g);
    EXPECT_EQ(m.lookup(last - 1), nullptr);
    EXPECT_EQ(m.assign(last - 0x1000, 2), g);
    EXPECT_EQ(m.runs().rbegin()->first, last - 0x1000);
    EXPECT_EQ(m.assign(0, 2)->pas, 2);
    EXPECT_EQ(m.runs().begin()->second.group->pas, 2);
}

TEST(PASRemapDecisionGroupMap, PoolOutlivedByAHandleDeletesOnRelease) {
    std::shared_ptr<PAS_RemapDecisionGroup> kept;
    {
        pv::ObjectPool<PAS_RemapDecisionGroup> pool;
        kept = pool.acquire();
        std::shared_ptr<PAS_RemapDecisionGroup> other = pool.acquire();
        // Kept for comparing addresses only; after the reset the object belongs to the pool again.
        PAS_RemapDecisionGroup* raw = other.get();
        other.reset();
        EXPECT_EQ(pool.freeCount(), 1u);
        EXPECT_EQ(pool.acquire().get(), raw);
    }
    kept.reset(); // the pool is gone: deleted, not returned (the sanitizer build checks the leak)
}

} // namespace

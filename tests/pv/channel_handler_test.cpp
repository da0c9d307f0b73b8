/*
 * Checks how channel handlers register in lists and how they carry requests between two channels.
 * In the route tests a master's channel ends at a handler made by the router; the handler passes
 * requests to an intermediary, which forwards them through the handler into a downstream channel
 * ending at the slave. Most tests send one request to build and keep that downstream route,
 * disturb it, then send again. The slave's route count shows whether the route was kept or
 * rebuilt, and the router's decision count whether the upstream channel survived.
 */
#include "pv/channel_handler.h"
#include "tests/pv/remap_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::AddressRange;
using pv::ChannelHandlerBase;
using pvtest::Rig;

// ---- Handler lists ----

struct Probe : ChannelHandlerBase {
    // Registers in the owner's list and, if one is given, in the intermediary's list as well;
    // destroying the probe takes it out again.
    explicit Probe(Observer* owner, Observer* intermediary = nullptr)
        : ChannelHandlerBase(owner, intermediary) {}
    void intermediaryDestroyed() override {}
    void busMapChanged(uint64_t, uint64_t) override { ++busMapChanges; }
    void noteReset() override {}
    int busMapChanges = 0;
};

TEST(ChannelHandlerList, FreedEntriesAreReusedMostRecentFirst) {
    // Declared before the probes so that it outlives them, since their destructors still
    // unregister from it.
    ChannelHandlerBase::Observer list;
    std::unique_ptr<Probe> p[5];
    for (int i = 0; i < 5; ++i) {
        p[i] = std::make_unique<Probe>(&list);
        EXPECT_EQ(p[i]->ownerEntry, uint64_t(i)) << "the fifth goes to the overflow storage";
    }
    p[1].reset();
    p[3].reset();
    EXPECT_EQ(list.freeCount, 2u);
    // The head is stored as 2 * entry + 1, so entry 3, freed last, gives 7. It is handed out
    // before entry 1.
    EXPECT_EQ(list.freeHead, 2u * 3 + 1);
    EXPECT_EQ(list.handlerAt(1), nullptr);
    Probe x(&list), y(&list);
    EXPECT_EQ(x.ownerEntry, 3u);
    EXPECT_EQ(y.ownerEntry, 1u);
    EXPECT_EQ(list.freeHead, ChannelHandlerBase::Observer::kNoFreeEntry);
    EXPECT_EQ(list.entryCount(), 5u);

    // Removing the last entry does not trim the free entries before it.
    Probe z(&list);
    // Both freed entries are taken again, so this probe is appended after entries 0 to 4.
    EXPECT_EQ(z.ownerEntry, 5u);
}

TEST(ChannelHandlerList, ListClearsWhenOnlyFreeEntriesRemain) {
    // The live entry is the last one.
    {
        ChannelHandlerBase::Observer list;
        auto a = std::make_unique<Probe>(&list), b = std::make_unique<Probe>(&list);
        auto c = std::make_unique<Probe>(&list);
        a.reset();
        b.reset();
        // Entries 0 and 1 are free but still counted, because a live entry follows them.
        EXPECT_EQ(list.entryCount(), 3u);
        c.reset();
        // With c gone only free entries are left, so the list drops all three and numbering starts
        // again at 0.
        EXPECT_EQ(list.entryCount(), 0u);
        EXPECT_EQ(list.freeCount, 0u);
        Probe d(&list);
        EXPECT_EQ(d.ownerEntry, 0u);
    }
    // The live entry is the first one, the free ones trail.
    {
        ChannelHandlerBase::Observer list;
        auto a = std::make_unique<Probe>(&list), b = std::make_unique<Probe>(&list);
        auto c = std::make_unique<Probe>(&list);
        b.reset();
        c.reset(); // the last: removed, the free entry before it stays
        EXPECT_EQ(list.entryCount(), 2u);
        // Entry 0 was the last live one; the free entry 1 behind it must not keep the list from
        // clearing.
        a.reset();
        EXPECT_EQ(list.entryCount(), 0u);
        EXPECT_EQ(list.freeHead, ChannelHandlerBase::Observer::kNoFreeEntry);
        Probe d(&list);
        EXPECT_EQ(d.ownerEntry, 0u);
    }
}

TEST(ChannelHandlerList, WalkSkipsFreeEntriesAndToleratesChanges) {
    ChannelHandlerBase::Observer owner, other;
    auto a = std::make_unique<Probe>(&owner, &other);
    auto b = std::make_unique<Probe>(&owner);
    auto c = std::make_unique<Probe>(&owner, &other);
    // The two lists number their entries separately: b never joined `other`, so c is third in
    // `owner` but second here.
    EXPECT_EQ(c->intermediaryEntry, 1u);
    b.reset();
    std::unique_ptr<Probe> late;
    int visits = 0;
    // The callback destroys one handler and registers another while the walk runs. The walk has to
    // read the list afresh at each step: a stored pointer to c would dangle, and the late probe
    // would be missed.
    owner.forEachHandler([&](ChannelHandlerBase* h) {
        ++visits;
        h->busMapChanged(0, 1);
        if (h == a.get()) {
            c.reset();                              // unregistered before it is reached
            late = std::make_unique<Probe>(&owner); // reuses a freed entry
        }
    });
    EXPECT_EQ(visits, 2) << "a, then the late one in c's entry";
    EXPECT_EQ(late->busMapChanges, 1);
    // Destroying c removed it from the intermediary's list too, which leaves a alone there.
    EXPECT_EQ(other.liveCount(), 1u);
    a.reset();
    EXPECT_EQ(other.entryCount(), 0u);
}

// ---- Handlers in a route ----

TEST(ChannelHandler, IntermediarySeesEveryRequestOfACachedRoute) {
    Rig<AccessRead> rig;
    rig.throughIntermediary(0x80000000);
    // All three lie in the master's page 0x1000, which is remapped to 0x80000000, so 0x1234
    // becomes 0x80000234. Only the first needs a decision.
    for (uint64_t a : {0x1234u, 0x1238u, 0x1FF8u})
        EXPECT_EQ(rig.master.send(a), pv::OK);
    EXPECT_EQ(rig.router.decisions, 1);
    EXPECT_EQ(rig.intermediary->addresses, std::vector<uint64_t>({0x80000234, 0x80000238, 0x80000FF8}));
    EXPECT_EQ(rig.slave.addresses, std::vector<uint64_t>({0x80000234, 0x80000238, 0x80000FF8}));
    EXPECT_EQ(rig.slave.routes, 1) << "one downstream channel serves them all";

    pv::ChannelHandler<AccessRead>* h = rig.router.handler();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->state, pv::ChannelHandler<AccessRead>::Active);
    EXPECT_EQ(h->refCount, 1) << "the upstream channel's reference";
    EXPECT_EQ(h->range, AddressRange({0x80000000, 0x80000FFF}));
    ASSERT_NE(h->downstream, nullptr);
    EXPECT_EQ(h->downstream->upstream, AddressRange({0x80000000, 0x80000FFF}));
    EXPECT_EQ(rig.master.channel->upstream, AddressRange({0x1000, 0x1FFF}));
    // The upstream channel stops at the handler; the way on to the slave is the handler's own
    // downstream channel. That split lets the route below be rebuilt without touching the master's
    // channel.
    EXPECT_EQ(rig.master.channel->handlers.back(), h);
    EXPECT_EQ(rig.intermediary->handlerList()->liveCount(), 1u);

    // The route ends once: the intermediary hears it, the handler goes.
    rig.master.close();
    EXPECT_EQ(rig.intermediary->ended, 1);
    EXPECT_EQ(rig.router.liveCount(), 0u);
    EXPECT_EQ(rig.intermediary->handlerList()->liveCount(), 0u);
}

TEST(ChannelHandler, WritesGoToTheWriteOperation) {
    Rig<AccessWrite> rig;
    rig.throughIntermediary(0x2000);
    EXPECT_EQ(rig.master.send(0x5010), pv::OK);
    EXPECT_EQ(rig.master.send(0x5FF0), pv::OK);
    // The flag the intermediary sees must be false for both requests, the one that builds the
    // route and the one that reuses it.
    EXPECT_EQ(rig.intermediary->reads, std::vector<bool>({false, false}));
    EXPECT_EQ(rig.slave.addresses, std::vector<uint64_t>({0x2010, 0x2FF0}));
    EXPECT_EQ(rig.slave.routes, 1) << "the second write takes the kept route";
    EXPECT_EQ(rig.router.decisions, 1);
}

// On the kept route without direct access the route below is asked for no window, and nothing it
// grants (pointers, window, flags, tag window) reaches the requester.
TEST(ChannelHandler, KeptRouteAsksForNoWindowAndGrantsNone) {
    static uint8_t page[0x1000];
    static uint8_t tags[0x100];
    Rig<AccessRead> rig;
    rig.throughIntermediary(0x80000000);
    // Builds the route before the script is installed, so the script sees nothing but the request
    // on the kept route.
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    std::vector<std::pair<int, int>> asked; // directAccessRequested, claim as the route saw them
    rig.slave.onRequest = [&](pv::DownstreamRequest<AccessRead>* r) {
        pv::AccessBeatIterator* a = r->access;
        // Recorded on arrival at the slave, before the script sets its own claim. Both must read 0
        // here although the requester set both to 1.
        asked.emplace_back(a->directAccessRequested, a->claim);
        a->readHostPointer = a->writeHostPointer = page;
        a->setWindow({0x80000000, 0x80000FFF});
        a->directAccessHint = a->readDirectAllowed = a->writeDirectAllowed = 1;
        a->tagWindow.tags = tags;
        a->tagWindow.first = 0x80000000;
        a->tagWindow.last = 0x80000FFF;
        a->tagWindow.valid = pv::TagWindow::kReadHalf;
        a->claim = 1;
        return pv::OK;
    };
    // The same access record goes down and comes back, so whatever the slave writes into it would
    // reach the requester unless the handler clears it.
    pv::AccessBeatIterator& a = rig.master.access;
    a.directAccessRequested = 1;
    a.claim = 1;
    // Asked with the channel's window kept, so only the handler's drop clears it.
    EXPECT_EQ(rig.master.send(0x1238, true), pv::OK);
    // One entry shows that the slave was called once for this request, and its zeros that the
    // handler withheld the wish for a window.
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(rig.slave.routes, 1) << "the kept route served it";
    EXPECT_EQ(a.readHostPointer, nullptr);
    EXPECT_EQ(a.writeHostPointer, nullptr);
    EXPECT_TRUE(a.windowEmpty());
    // The sum is zero only if all three flags were cleared.
    EXPECT_EQ(a.directAccessHint + a.readDirectAllowed + a.writeDirectAllowed, 0);
    EXPECT_EQ(a.claim, 0) << "withdrawn with the window";
    EXPECT_TRUE(a.tagWindow.empty());
    EXPECT_EQ(a.tagWindow.tags, nullptr);
    EXPECT_FALSE(rig.master.channel->directAccessHandedOut);
}

// The kept route's request reaches the route below marked delivered, in its downstream channel.
template <class T> void expectKeptRouteRequestMarkedDelivered() {
    Rig<T> rig;
    rig.throughIntermediary(0x80000000);
    // The first request builds the route and goes unrecorded; the two after it are the ones whose
    // marks count.
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    std::vector<uint32_t> marks;
    rig.slave.onRequest = [&](pv::DownstreamRequest<T>* r) {
        marks.push_back(r->delivered);
        // The request must name the handler's downstream channel, not the master's channel it came
        // in on.
        EXPECT_EQ(r->channel, rig.router.handler()->downstream);
        return pv::OK;
    };
    EXPECT_EQ(rig.master.send(0x1238), pv::OK);
    EXPECT_EQ(rig.master.send(0x1FF0), pv::OK);
    EXPECT_EQ(marks, std::vector<uint32_t>({1, 1}));
    EXPECT_EQ(rig.slave.routes, 1) << "the kept route served both";
}

TEST(ChannelHandler, KeptRouteRequestArrivesMarkedDelivered) {
    expectKeptRouteRequestMarkedDelivered<AccessRead>();
    expectKeptRouteRequestMarkedDelivered<AccessWrite>();
}

TEST(ChannelHandler, DirectAccessOnlyWhenTheIntermediaryKeepsIt) {
    static uint8_t page[0x1000];
    // The slave grants the same window in both rounds, so the intermediary's setting alone decides
    // what the requester gets.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        Rig<AccessRead> rig;
        rig.throughIntermediary(0x80000000);
        rig.intermediary->keepDirectAccess = keep;
        rig.slave.onRequest = [](pv::DownstreamRequest<AccessRead>* r) {
            r->access->readHostPointer = page;
            r->access->setWindow({0x80000000, 0x80000FFF});
            r->access->readDirectAllowed = 1;
            return pv::OK;
        };
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        rig.master.access.directAccessRequested = 1;
        EXPECT_EQ(rig.master.send(0x1238), pv::OK);
        if (keep) {
            // The window is translated back into the master's addresses, [0x80000000, 0x80000FFF]
            // to [0x1000, 0x1FFF]. The pointer stays as it is because both ranges start at the
            // page's first byte.
            EXPECT_EQ(rig.master.access.window(), AddressRange({0x1000, 0x1FFF}));
            EXPECT_EQ(rig.master.access.readHostPointer, page);
            EXPECT_TRUE(rig.master.channel->directAccessHandedOut);
        } else {
            EXPECT_TRUE(rig.master.access.windowEmpty());
            EXPECT_EQ(rig.master.access.readHostPointer, nullptr);
            EXPECT_FALSE(rig.master.channel->directAccessHandedOut);
        }
    }
}

TEST(ChannelHandler, AdoptionBlockedDuringTheFirstRequest) {
    // `first` is the answer expected for the disturbed request, and `deadlocks` tells whether the
    // master's observer should hear of it.
    struct Case {
        const char* name;
        bool reset;
        pv::Tx_Result first;
        bool deadlocks;
    };
    for (const Case& k :
         {Case{"reset", true, pv::RESET_OCCURRED, true}, Case{"bus-map change", false, pv::OK, false}}) {
        SCOPED_TRACE(k.name);
        Rig<AccessRead> rig;
        rig.throughIntermediary(0x80000000);
        int calls = 0;
        rig.slave.onRequest = [&](pv::DownstreamRequest<AccessRead>*) {
            // The notice reaches the handler while its first downstream route is still being
            // built. A route made under conditions that have since changed is not kept, though the
            // request itself is completed.
            if (++calls == 1)
                rig.router.forEachHandler([&](ChannelHandlerBase* h) {
                    if (k.reset)
                        h->noteReset();
                    else
                        h->busMapChanged(0x90000000, 0x1000); // does not even overlap
                });
            return pv::OK;
        };
        EXPECT_EQ(rig.master.send(0x1234), k.first);
        // The request crossed the upstream channel twice (requester, then the router's hand-over to
        // the handler): each crossing may report.
        EXPECT_EQ(rig.master.busObserver.deadlocks.empty(), !k.deadlocks);
        // Seen from the master's channel, a reset of the handler's owner counts as one on the
        // slave side.
        for (const auto& d : rig.master.busObserver.deadlocks)
            EXPECT_EQ(d, std::make_tuple(false, false, true));
        pv::ChannelHandler<AccessRead>* h = rig.router.handler();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->downstream, nullptr);
        EXPECT_EQ(h->range, AddressRange({0x80000000, 0x80000FFF})) << "the remapped page without a route";
        // Dropping the unfinished downstream route leaves the master's channel in place, so the
        // retry needs no new decision.
        EXPECT_EQ(rig.master.revocations, 0);
        // The next request builds the route again, and keeps it.
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        // The second request builds route number two and keeps it, as the counter no longer reads
        // 1; the third request leaves the count at 2.
        EXPECT_EQ(rig.slave.routes, 2);
        EXPECT_NE(h->downstream, nullptr);
        EXPECT_EQ(rig.master.send(0x1238), pv::OK);
        EXPECT_EQ(rig.slave.routes, 2);
    }
}

TEST(ChannelHandler, RevokedWhileBeingBuiltIsNotAdopted) {
    Rig<AccessRead> rig;
    rig.throughIntermediary(0x80000000);
    int calls = 0;
    rig.slave.onRequest = [&](pv::DownstreamRequest<AccessRead>* r) {
        // Ends the downstream channel before the handler has taken it over. The answer still goes
        // back, but the handler must not keep a dead channel.
        if (++calls == 1) r->channel->detach(nullptr, nullptr); // revoked further down
        return pv::OK;
    };
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    pv::ChannelHandler<AccessRead>* h = rig.router.handler();
    EXPECT_EQ(h->downstream, nullptr);
    // No revocation may stay queued for a channel that was never adopted.
    EXPECT_TRUE(h->pendingRevoked.empty());
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    EXPECT_NE(h->downstream, nullptr);
}

TEST(ChannelHandler, AbortLatchedByAcquireOnAnAddressIndependentRoute) {
    Rig<AccessRead> rig;
    rig.router.decision = [&](pv::RemapRequest& r) {
        r.intermediary = rig.intermediary.get();
        // The decision covers no particular page. Taking a reference to the generator during a
        // request on such a route latches an abort in the handler.
        r.addressIndependent = true;
        return 0u;
    };
    pv::RemapContextTransactionGenerator* kept = nullptr;
    rig.intermediary->onRequest = [&](uint64_t a, pv::AccessBeatIterator* access,
                                      pv::RemapContextTransactionGenerator* g) {
        // Acquires once only, so the single release at the end balances it.
        if (!kept) {
            kept = g;
            g->acquire();
        }
        return g->forwardRequest(a, access, false);
    };
    EXPECT_EQ(rig.master.send(0x1234), pv::ABORT);
    // Neither a request nor a route reached the slave: the abort is answered in the handler.
    EXPECT_EQ(rig.slave.calls + rig.slave.routes, 0);
    rig.master.access.directAccessRequested = 1;
    // Arbitrary marks in the access record; the latched abort must return before it changes them.
    rig.master.access.setWindow({0x10, 0x20});
    auto* h = rig.router.handler();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->abortLatched);
    const int refs = h->refCount;
    EXPECT_EQ(kept->forwardRequest(0x1234, &rig.master.access, false), pv::ABORT);
    // The early return has to leave the reference count balanced, or the handler would outlive its
    // holder.
    EXPECT_EQ(h->refCount, refs);
    EXPECT_EQ(h->downstream, nullptr);
    EXPECT_EQ(rig.master.access.directAccessRequested, 1) << "the access record is untouched";
    EXPECT_EQ(rig.master.access.window(), AddressRange({0x10, 0x20}));
    rig.master.close();
    EXPECT_EQ(rig.router.liveCount(), 1u) << "kept by its holder";
    // The channel's reference went with close(), so this one is the last and destroys the handler.
    kept->release();
    EXPECT_EQ(rig.router.liveCount(), 0u);
}

TEST(ChannelHandler, BusMapChangesRevokeOnlyOverlappingDownstreamRoutes) {
    struct Case {
        // A change covers [base, base + size - 1]; the kept route is [0x80000000, 0x80000FFF].
        uint64_t base, size;
        bool revokes;
    };
    const Case cases[] = {
        {0x80000000, 0, false},              // empty
        {0xFFFFFFFFFFFFF000, 0x2000, false}, // wraps past the top
        {0x80001000, 0x1000, false},         // beside the route
        {0x80000FFF, 1, true},               // its last byte
        {0, ~uint64_t(0), true},             // [0, 0xFFFFFFFFFFFFFFFE]
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.base);
        Rig<AccessRead> rig;
        rig.throughIntermediary(0x80000000);
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        auto* h = rig.router.handler();
        h->busMapChanged(k.base, k.size);
        // The change is counted even when it misses the route.
        EXPECT_EQ(h->busMapChangeCount, 1);
        // Only an overlap ends the downstream channel, and then at once rather than on the next
        // request.
        EXPECT_EQ(h->downstream == nullptr, k.revokes);
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        EXPECT_EQ(rig.slave.routes, k.revokes ? 2 : 1);
        EXPECT_EQ(rig.master.revocations, 0) << "the rebuilt route still covers the page";
    }
    // A route of the last byte alone: the whole-space change stops one byte short of it.
    Rig<AccessRead> rig;
    rig.throughIntermediary(0xFFFFFFFFFFFFF000);
    // With no address bits left free the route covers one address: 0x1FFF maps to
    // 0xFFFFFFFFFFFFFFFF.
    rig.slave.narrowMask = 0;
    EXPECT_EQ(rig.master.send(0x1FFF), pv::OK);
    ASSERT_NE(rig.router.handler()->downstream, nullptr);
    rig.router.handler()->busMapChanged(0, ~uint64_t(0));
    EXPECT_NE(rig.router.handler()->downstream, nullptr);
    // The last byte is base + size - 1, which is again the top address. It must be computed
    // without base + size, since that wraps to 0.
    rig.router.handler()->busMapChanged(~uint64_t(0), 1);
    EXPECT_EQ(rig.router.handler()->downstream, nullptr);
}

TEST(ChannelHandler, RebuiltRouteThatNoLongerCoversThePageEndsTheUpstreamChannel) {
    // Covers a master that keeps its revoked channel and one that lets go of it inside the notice,
    // where the handler loses its upstream channel in the middle of a request.
    for (bool releaseOnRevoke : {false, true}) {
        SCOPED_TRACE(releaseOnRevoke);
        Rig<AccessRead> rig;
        rig.master.releaseOnRevoke = releaseOnRevoke;
        rig.throughIntermediary(0x80000000);
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        rig.router.handler()->busMapChanged(0x80000000, 0x1000);
        // The rebuilt route is [0x80000000, 0x800007FF], while the master's channel still promises
        // the whole page up to 0x80000FFF. The handler can no longer honour that, so it revokes
        // the upstream channel.
        rig.slave.narrowMask = 0x7FF; // the new route covers half the page
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        EXPECT_EQ(rig.master.revocations, 1);
        EXPECT_EQ(rig.slave.addresses.size(), 2u) << "the request itself was served";
        if (rig.master.channel) {
            EXPECT_TRUE(rig.master.channel->handlers.empty()) << "nothing reaches the handler";
        }
        // The master's next request makes a new decision and a new handler.
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        EXPECT_EQ(rig.router.decisions, 2);
        // The old handler is gone and did not linger beside its successor.
        EXPECT_EQ(rig.router.liveCount(), 1u);
    }
}

TEST(ChannelHandler, ResetsAreCountedOnBothSides) {
    Rig<AccessRead> rig;
    rig.throughIntermediary(0x80000000);
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    auto* h = rig.router.handler();
    pv::Channel<AccessRead>* down = h->downstream;
    // The handler is the slave side of the channel above it and the master side of the one below,
    // so one reset raises a different counter in each.
    const uint16_t slaveGen = rig.master.channel->slaveGeneration, masterGen = down->masterGeneration;
    h->noteReset();
    EXPECT_EQ(rig.master.channel->slaveGeneration, slaveGen + 1);
    EXPECT_EQ(down->masterGeneration, masterGen + 1);
    EXPECT_EQ(h->resetCount, 1);
    // Between requests the counters are enough; a reset during the building of the route blocks
    // its adoption instead.
    EXPECT_EQ(h->downstream, down) << "a reset between requests keeps the route";
}

TEST(ChannelHandler, DeadlockReportsOfTheDownstreamRoute) {
    // The flags choose which generation counters of the downstream channel move during the
    // request, and `reported` whether the router hears of it.
    struct Case {
        const char* name;
        bool m, i, s;
        bool reported;
    };
    const Case cases[] = {
        {"master and slave side", true, false, true, false},
        {"interconnect alone", false, true, false, true},
        {"slave side alone", false, false, true, true},
        {"master side and interconnect", true, true, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig<AccessRead> rig;
        rig.throughIntermediary(0x80000000);
        // Builds the route with steady counters, so the changes below fall within a request on the
        // kept route.
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        rig.slave.onRequest = [&](pv::DownstreamRequest<AccessRead>* r) {
            pv::Channel<AccessRead>* c = r->channel;
            // Adding a bool raises the counter by 1 or leaves it alone.
            c->masterGeneration += k.m;
            c->routingGeneration += k.i;
            c->slaveGeneration += k.s;
            return pv::OK;
        };
        // Any counter that moved turns the slave's OK into RESET_OCCURRED, even in the case that
        // is not reported.
        EXPECT_EQ(rig.master.send(0x1238), pv::RESET_OCCURRED);
        const std::vector<std::tuple<bool, bool, bool>> expected =
            k.reported ? std::vector<std::tuple<bool, bool, bool>>{{k.m, k.i, k.s}}
                       : std::vector<std::tuple<bool, bool, bool>>{};
        // At most one report is made, carrying the sides that changed.
        EXPECT_EQ(rig.router.deadlocks, expected);
    }
}

TEST(ChannelHandler, DirectAccessRevocationsTravelUpward) {
    static uint8_t page[0x1000];
    Rig<AccessRead> rig;
    rig.throughIntermediary(0x80000000);
    auto* h = [&] {
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        return rig.router.handler();
    }();
    // The range lies within the route, but no window has been granted yet, so there is nothing for
    // the master to give up.
    h->channelsInvalidated(0x80000100, 0x800001FF);
    EXPECT_TRUE(rig.master.busObserver.invalidated.empty()) << "nothing was handed out";

    rig.intermediary->keepDirectAccess = true;
    rig.slave.onRequest = [](pv::DownstreamRequest<AccessRead>* r) {
        r->access->readHostPointer = page;
        r->access->setWindow({0x80000000, 0x80000FFF});
        return pv::OK;
    };
    rig.master.access.directAccessRequested = 1;
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    // The channel remembers that a window went out; from here on invalidations are passed up.
    ASSERT_TRUE(rig.master.channel->directAccessHandedOut);
    // Translated into the master's addresses, 0x80000100 to 0x800001FF becomes 0x1100 to 0x11FF.
    h->channelsInvalidated(0x80000100, 0x800001FF);
    // Only the part from 0x80000000 on belongs to the route, which gives 0x1000 to 0x1010. The two
    // calls after this one must add nothing.
    h->channelsInvalidated(0x7FFFF000, 0x80000010); // clipped
    h->channelsInvalidated(0x90000000, 0x90000010); // outside
    h->channelsInvalidated(0x80000200, 0x80000100); // empty
    EXPECT_EQ(rig.master.busObserver.invalidated,
              (std::vector<std::pair<uint64_t, uint64_t>>{{0x1100, 0x11FF}, {0x1000, 0x1010}}));
}

TEST(ChannelHandler, DestroyingTheIntermediaryEndsItsRoutes) {
    for (bool releaseOnRevoke : {false, true}) {
        SCOPED_TRACE(releaseOnRevoke);
        Rig<AccessRead> rig;
        // A second channel through the same intermediary, so that its destruction has two handlers
        // to end.
        pvtest::Master<AccessRead> second(&rig.router);
        rig.master.releaseOnRevoke = second.releaseOnRevoke = releaseOnRevoke;
        rig.throughIntermediary(0x80000000);
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        EXPECT_EQ(second.send(0x2234), pv::OK);
        EXPECT_EQ(rig.intermediary->handlerList()->liveCount(), 2u);
        // One handler is kept alive by a holder to see what follows.
        auto* kept = rig.router.handler(1);
        kept->acquire();
        // Revokes both upstream channels. The handler nobody holds is destroyed during this, so
        // the walk over the intermediary's handlers has to bear the list shrinking under it.
        rig.intermediary.reset();
        EXPECT_EQ(rig.master.revocations, 1);
        EXPECT_EQ(second.revocations, 1);
        EXPECT_EQ(rig.router.liveCount(), 1u);
        // The held handler must not keep pointers to what is gone.
        EXPECT_EQ(kept->intermediary, nullptr);
        EXPECT_EQ(kept->intermediaryObserver, nullptr);
        EXPECT_EQ(kept->upstream, nullptr);
        kept->potentialDeadlock(true, false, false);
        // Reports still reach the router, since the link to the owner remains.
        EXPECT_EQ(rig.router.deadlocks, (std::vector<std::tuple<bool, bool, bool>>{{true, false, false}}));
        kept->release();
        EXPECT_EQ(rig.router.liveCount(), 0u);
        // The next requests decide again.
        rig.intermediary = std::make_unique<pvtest::Intermediary>();
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        // Two decisions came from the first requests of the two masters and the third from this
        // one.
        EXPECT_EQ(rig.router.decisions, 3);
        second.close();
    }
}

TEST(ChannelHandler, AddressOutsideTheKeptRouteTakesARouteOfItsOwn) {
    Rig<AccessRead> rig;
    rig.throughIntermediary(0x80000000);
    rig.intermediary->onRequest = [](uint64_t a, pv::AccessBeatIterator* access,
                                     pv::RemapContextTransactionGenerator* g) {
        // Sends the second request to another address than the remapping gave; 0x90000010 lies
        // outside the kept route [0x80000000, 0x80000FFF].
        return g->forwardRequest(a == 0x80000238 ? 0x90000010 : a, access, false);
    };
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    auto* h = rig.router.handler();
    pv::Channel<AccessRead>* kept = h->downstream;
    EXPECT_EQ(rig.master.send(0x1238), pv::OK);
    EXPECT_EQ(rig.master.send(0x123C), pv::OK);
    EXPECT_EQ(rig.slave.addresses, std::vector<uint64_t>({0x80000234, 0x90000010, 0x8000023C}));
    // The stray request used a route of its own and did not displace the kept one, which the third
    // request takes again. Hence two routes in all.
    EXPECT_EQ(h->downstream, kept);
    EXPECT_EQ(rig.slave.routes, 2);
    EXPECT_EQ(rig.master.revocations, 0);
}

TEST(ChannelHandler, EmptyUpstreamRangeServesOneRequest) {
    Rig<AccessRead> rig;
    rig.throughIntermediary(0x80000000);
    // An empty range covers no address, so the channel cannot be cached for a further request.
    rig.master.channel->upstream = AddressRange();
    EXPECT_EQ(rig.master.send(0), pv::OK);
    EXPECT_EQ(rig.intermediary->requests, 1);
    // The request was served once, and then the channel was stripped of its handlers instead of
    // staying tied to the handler.
    EXPECT_TRUE(rig.master.channel->handlers.empty());
    EXPECT_EQ(rig.master.channel->handlerState, pv::Channel<AccessRead>::NoRoute);
}

// A request on the kept route that changes the route meanwhile: the request is answered, and a
// revoked downstream channel is never used again.
TEST(ChannelHandler, KeptRouteChangedDuringItsRequest) {
    using Handler = pv::ChannelHandler<AccessRead>;
    struct Case {
        const char* name;
        // Runs inside the slave, while the handler is still waiting for the answer from its
        // downstream channel.
        std::function<void(Handler*, pv::Channel<AccessRead>*)> change; // handler, downstream channel
        pv::Tx_Result result;
        bool routeKept;
    };
    const Case cases[] = {
        {"bus map changed over the route", [](Handler* h, auto*) { h->busMapChanged(0x80000000, 0x1000); },
         pv::OK, false},
        {"revoked further down", [](Handler*, pv::Channel<AccessRead>* c) { c->revoke(nullptr); }, pv::OK,
         false},
        {"owner reset", [](Handler* h, auto*) { h->noteReset(); }, pv::RESET_OCCURRED, true},
        {"reset and revoked",
         [](Handler* h, pv::Channel<AccessRead>* c) {
             h->noteReset();
             c->revoke(nullptr);
         },
         pv::RESET_OCCURRED, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig<AccessRead> rig;
        rig.throughIntermediary(0x80000000);
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        Handler* h = rig.router.handler();
        ASSERT_NE(h, nullptr);
        pv::Channel<AccessRead>* kept = h->downstream;
        ASSERT_NE(kept, nullptr);
        std::vector<pv::Channel<AccessRead>*> seen;
        bool once = true;
        rig.slave.onRequest = [&](pv::DownstreamRequest<AccessRead>* r) {
            seen.push_back(r->channel);
            // Only the first scripted request makes the change, so the next one shows the state it
            // left behind.
            if (once) {
                once = false;
                k.change(h, r->channel);
            }
            return pv::OK;
        };
        EXPECT_EQ(rig.master.send(0x1238), k.result);
        // Compares the pointers only; after a revocation `kept` may dangle and must not be
        // followed.
        EXPECT_EQ(h->downstream == kept, k.routeKept);
        EXPECT_EQ(rig.master.send(0x123C), pv::OK);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], kept);
        // A revoked route is not used again: the next request builds one (its channel may reuse
        // the old one's memory, so the count tells, not the address).
        EXPECT_EQ(seen[1], h->downstream);
        EXPECT_EQ(rig.slave.routes, k.routeKept ? 1 : 2);
        EXPECT_EQ(rig.router.decisions, 1) << "the upstream channel still ends at the handler";
        // The building request, the disturbed one and the one after it all passed the
        // intermediary.
        EXPECT_EQ(rig.intermediary->requests, 3);
    }
}

// The master's channel revoked and let go while a request through the handler is still on its way:
// the handler outlives the request, then goes with the channel.
TEST(ChannelHandler, UpstreamChannelLetGoDuringARequest) {
    Rig<AccessRead> rig;
    // The master releases its channel inside the revocation notice, so the channel's reference to
    // the handler can go while the request is still below it.
    rig.master.releaseOnRevoke = true;
    rig.throughIntermediary(0x80000000);
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    // Saved because the master clears its own pointer on letting go.
    pv::Channel<AccessRead>* upstream = rig.master.channel;
    int afterwards = 0;
    rig.slave.onRequest = [&](pv::DownstreamRequest<AccessRead>*) {
        upstream->revoke(nullptr);
        return pv::OK;
    };
    rig.intermediary->onRequest = [&](uint64_t a, pv::AccessBeatIterator* access,
                                      pv::RemapContextTransactionGenerator* g) {
        const pv::Tx_Result result = g->forwardRequest(a, access, false);
        // Reads the generator after the forwarded request has come back. Without a reference held
        // for the length of the request, this would touch a destroyed handler.
        afterwards += g->remappedPageBase == 0x80000000; // the generator is still there
        return result;
    };
    EXPECT_EQ(rig.master.send(0x1238), pv::OK);
    EXPECT_EQ(afterwards, 1);
    EXPECT_EQ(rig.master.channel, nullptr);
    // The end of the route is announced once, and the handler is gone as soon as the request has
    // returned.
    EXPECT_EQ(rig.intermediary->ended, 1);
    EXPECT_EQ(rig.router.liveCount(), 0u);
}

} // namespace

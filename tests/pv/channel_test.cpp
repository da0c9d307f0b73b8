/*
 * Drives the reference-counted channel, and the cache that finds channels by attributes and
 * address, through fake handlers and observers that record what reaches them. The tests share no
 * state; each builds its own channel or lookup. In many of them the handler's callback changes the
 * channel while its request is still in flight, and the test then checks the returned result, the
 * channel's fields and the recorded calls. Channel pointers are raw, so each test depends on
 * knowing who holds the last reference: after the release that returns true, the pointer is dead.
 */
#include "pv/pv_channel.h"
#include "pv/pv_channel_lookup.h"
#include "tests/pv/channel_fakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::ACEOperation;
using pv::Channel;
using pv::DownstreamRequest;
using RChannel = Channel<AccessRead>;
using pvtest::FakeBusMasterObserver;
using pvtest::FakeDestroyedObserver;
using pvtest::FakeHandler;
using pvtest::FakeObserver;

// A channel held by the test (one reference) with one terminated end handler.
struct Routed {
    FakeHandler<AccessRead> end;
    // Set to null by a test that has given up the reference itself, so that the destructor does
    // not release it twice.
    RChannel* channel;
    // Shared by successive sends: whatever one request leaves in the flags or the window is what
    // the next one starts with.
    pv::AccessBeatIterator access;

    Routed() {
        channel = RChannel::create(&end, pv::TransactionAttributes());
        // A created channel starts as Provisional. Setting the state by hand makes the end handler
        // count as a finished route, so requests reach it without any route building.
        channel->handlerState = RChannel::Terminated;
    }
    // The body runs before the members are destroyed, so the end handler still exists while the
    // channel is torn down.
    ~Routed() {
        if (channel) channel->release();
    }
    pv::Tx_Result send(uint64_t address = 0, bool keepWindow = false) {
        DownstreamRequest<AccessRead> r(address, &access, channel);
        return channel->sendRequest(&r, keepWindow);
    }
};

// Both views start as the full address space because narrowing intersects with what is there. The
// creator is already in the handler list, but only as a provisional route that the first appended
// or terminating handler replaces.
TEST(Channel, FreshAndCreatedStates) {
    FakeHandler<AccessRead> creator;
    pv::TransactionAttributes attrs;
    attrs.masterId = 9;
    RChannel* c = RChannel::create(&creator, attrs);
    EXPECT_EQ(c->upstream, pv::AddressRange::full());
    EXPECT_EQ(c->downstream, pv::AddressRange::full());
    EXPECT_EQ(c->handlerState, RChannel::Provisional);
    EXPECT_EQ(c->handlers.size(), 1u);
    EXPECT_EQ(c->attributes.masterId, 9u);
    EXPECT_EQ(c->referenceCount(), 1u);
    EXPECT_EQ(c->pageMark, 1u);
    EXPECT_TRUE(c->crossDirectionAllowed);
    EXPECT_FALSE(c->directAccessHandedOut);
    // True means this was the last reference and the channel is gone, so every field has to be
    // read before this point.
    EXPECT_TRUE(c->release());
}

// A table entry packs two things. The low bits are the operation to send on; bits 6 and 7 say
// whether response flag bits 2 and 3 survive. For 0x45 the operation is 5 and only bit 6 is set,
// so flags 0x0C come back as 0x04. For 0x95 the operation is 0x15, which is 21, and bit 7 keeps
// 0x08. The other flag bits are untouched, which is why 0xFF becomes 0xF3 under 0x05.
TEST(Channel, OperationTableTranslatesAndMasksResponseFlags) {
    struct Case {
        uint8_t entry;
        uint8_t flagsBefore;
        uint32_t sent;
        uint8_t flagsAfter;
    };
    const Case cases[] = {
        {0xC5, 0xFF, 5, 0xFF},  // keeps both bits
        {0x05, 0xFF, 5, 0xF3},  // clears bits 2 and 3
        {0x45, 0x0C, 5, 0x04},  // mask bit 0: keeps bit 2 only
        {0x95, 0x0C, 21, 0x08}, // mask bit 1: keeps bit 3 only
    };
    for (const Case& c : cases) {
        uint8_t table[24];
        // Entry i sends operation i and keeps both flags, so the entry under test is the one that
        // changes anything.
        for (int i = 0; i < 24; ++i)
            table[i] = uint8_t(0xC0 | i);
        // The table is indexed by the operation's number. ReadShared has to select index 3 here,
        // or an identity entry would be used and the handler would not see the expected operation.
        table[3] = c.entry;
        Routed r;
        r.channel->operationTable = table;
        r.access.operation = ACEOperation::ReadShared;
        r.access.responseFlags = c.flagsBefore;
        EXPECT_EQ(r.send(), pv::OK);
        ASSERT_EQ(r.end.operations.size(), 1u);
        EXPECT_EQ(uint32_t(r.end.operations[0]), c.sent);
        // The translated operation is visible downstream only for the length of the request; the
        // caller's value is put back, while the masked flags stay changed.
        EXPECT_EQ(r.access.operation, ACEOperation::ReadShared) << "the operation it came with";
        EXPECT_EQ(r.access.responseFlags, c.flagsAfter) << std::hex << int(c.entry);
    }
    // Without a table the operation and the flags pass unchanged.
    Routed r;
    r.access.operation = ACEOperation::Evict;
    r.access.responseFlags = 0xFF;
    r.send();
    EXPECT_EQ(r.end.operations[0], ACEOperation::Evict);
    EXPECT_EQ(r.access.responseFlags, 0xFF);
}

// The loop counter is a bit set: 1 moves the master side, 2 the interconnect, 4 the slave side.
// Any movement turns the result into a reset, but the deadlock report is narrower: values 1, 2, 3,
// 4 and 6 are reported, while 0, 5 and 7 are not, since in 5 and 7 master and slave moved
// together.
TEST(Channel, ResetDuringRequestAndTheDeadlockMatrix) {
    for (int moved = 0; moved < 8; ++moved) {
        const bool m = moved & 1, i = moved & 2, s = moved & 4;
        Routed r;
        FakeBusMasterObserver master;
        r.channel->addBusMasterObserver(&master);
        r.end.onRequest = [&](DownstreamRequest<AccessRead>* req) {
            EXPECT_TRUE(req->channel->hasRequestsInFlight());
            EXPECT_EQ(req->delivered, 1u);
            // The bools add 0 or 1. The change has to happen inside the handler, because the
            // channel compares the generations from before the delivery with those after it.
            req->channel->masterGeneration += m;
            req->channel->routingGeneration += i;
            req->channel->slaveGeneration += s;
            return pv::OK;
        };
        const pv::Tx_Result result = r.send();
        EXPECT_FALSE(r.channel->hasRequestsInFlight());
        EXPECT_EQ(result, moved ? pv::RESET_OCCURRED : pv::OK) << moved;
        // Reported when exactly one of the master and slave sides moved, or only the interconnect.
        const bool reported = (m != s) || (!m && !s && i);
        if (reported) {
            ASSERT_EQ(master.deadlocks.size(), 1u) << moved;
            // The tuple order is master, interconnect, slave.
            EXPECT_EQ(master.deadlocks[0], std::make_tuple(m, i, s));
        } else {
            EXPECT_TRUE(master.deadlocks.empty()) << moved;
        }
    }
}

// Generations are 16 bits wide, so 0xFFFF plus one is 0. The check has to be for a difference and
// not for a larger value, or this reset would go unnoticed.
TEST(Channel, GenerationsWrap) {
    Routed r;
    r.channel->routingGeneration = 0xFFFF;
    r.end.onRequest = [](DownstreamRequest<AccessRead>* req) {
        ++req->channel->routingGeneration;
        return pv::OK;
    };
    EXPECT_EQ(r.send(), pv::RESET_OCCURRED);
    EXPECT_EQ(r.channel->routingGeneration, 0);
}

TEST(Channel, RestrictRange) {
    struct Case {
        pv::AddressRange up, down;
        // The first two numbers select a part of the current downstream range; the third is the
        // downstream address at which that selection begins afterwards. In the second case
        // [0x1800, 0x2FFF] is cut to [0x1800, 0x1FFF], which starts 0x800 into the old range.
        // Upstream therefore moves up by 0x800 to 0x80001800, and downstream is rebased to [0x0,
        // 0x7FF].
        RChannel::RangeRestriction restriction;
        pv::AddressRange upAfter, downAfter;
    };
    const uint64_t max = ~uint64_t(0);
    const Case cases[] = {
        // The decoder's narrowing to one page, translated to the slave's offset.
        {{0, max}, {0, max}, {0x80001000, 0x80001FFF, 0x1000}, {0x80001000, 0x80001FFF}, {0x1000, 0x1FFF}},
        // A second narrowing works in the downstream view and moves the upstream view along.
        {{0x80001000, 0x80001FFF},
         {0x1000, 0x1FFF},
         {0x1800, 0x2FFF, 0x0},
         {0x80001800, 0x80001FFF},
         {0x0, 0x7FF}},
        // Keeping the addresses.
        {{0x4000, 0x4FFF}, {0x4000, 0x4FFF}, {0x4100, 0x41FF, 0x4100}, {0x4100, 0x41FF}, {0x4100, 0x41FF}},
        // No overlap: both ranges empty (page-aligned inputs).
        {{0x1000, 0x1FFF}, {0x1000, 0x1FFF}, {0x3000, 0x3FFF, 0x3000}, {1, 0}, {1, 0}},
        // An empty upstream range is left alone.
        {{1, 0}, {0x1000, 0x1FFF}, {0x1000, 0x1FFF, 0}, {1, 0}, {0x1000, 0x1FFF}},
    };
    for (const Case& c : cases) {
        Routed r;
        FakeObserver<AccessRead> a, b;
        r.channel->addObserver(&a);
        r.channel->addObserver(&b);
        r.channel->upstream = c.up;
        r.channel->downstream = c.down;
        r.channel->restrictRange(c.restriction);
        EXPECT_EQ(r.channel->upstream, c.upAfter) << std::hex << c.restriction.first;
        EXPECT_EQ(r.channel->downstream, c.downAfter) << std::hex << c.restriction.first;
        // What counts is whether the upstream range was empty beforehand. Narrowing to nothing is
        // still a change and gives one notice; a range that was already empty gives none.
        const int expectedNotices = c.up.empty() ? 0 : 1;
        EXPECT_EQ(a.rangeChanged, expectedNotices);
        EXPECT_EQ(b.rangeChanged, expectedNotices);
        if (expectedNotices) {
            // The notice carries the ranges from before the change, upstream first, each as first
            // and last address.
            EXPECT_EQ(a.oldRanges, (std::vector<uint64_t>{c.up.first, c.up.last, c.down.first, c.down.last}));
        }
        // The observers die before the channel at the end of the loop body, and the final release
        // notifies whoever is still registered, so they have to be taken out here.
        r.channel->removeObserver(&a);
        r.channel->removeObserver(&b);
    }
}

TEST(Channel, ObserversRemovedDuringWalksAreNeitherSkippedNorRepeated) {
    // Each observer removes another one (by a fixed pattern) from inside the callback.
    for (int pattern = 0; pattern < 12; ++pattern) {
        Routed r;
        // The channel keeps raw observer pointers. Holding each observer through a unique_ptr
        // keeps its address fixed while the vector grows.
        std::vector<std::unique_ptr<FakeObserver<AccessRead>>> obs;
        for (int i = 0; i < 12; ++i) {
            obs.push_back(std::make_unique<FakeObserver<AccessRead>>());
            r.channel->addObserver(obs.back().get());
        }
        std::set<int> removed;
        for (int i = 0; i < 12; ++i) {
            // Five and twelve have no common factor, so each observer gets a different victim.
            // With pattern 0, observer 1 aims at 5 and observer 2 at 10, while observer 0 would
            // pick itself and so removes nobody.
            const int victim = (i * 5 + pattern) % 12;
            obs[i]->onRangeChanged = [&, i, victim](RChannel* c) {
                // Only observers that have not been told yet are removed. The removed set is
                // therefore exactly the set that must hear nothing, which makes the 0 or 1
                // expectation below exact.
                if (victim != i && !removed.count(victim) && obs[victim]->rangeChanged == 0) {
                    c->removeObserver(obs[victim].get());
                    removed.insert(victim);
                }
            };
        }
        r.channel->restrictRange({0, 0xFFFF, 0});
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(obs[i]->rangeChanged, removed.count(i) ? 0 : 1) << pattern << " " << i;
        EXPECT_EQ(r.channel->observers.size(), 12 - removed.size()) << "holes closed after the walk";

        // Revocation: every remaining observer hears channelRevoked exactly once, also when the
        // callbacks remove or add observers.
        FakeObserver<AccessRead> late;
        int lateAdds = 0;
        // The set of removed observers carries over from the first walk. Victims are now
        // neighbours shifted by the pattern; with pattern 11 each observer would pick itself, so
        // that round removes nobody.
        for (int i = 0; i < 12; ++i)
            obs[i]->onRevoked = [&, i](RChannel* c) {
                const int victim = (i + pattern + 1) % 12;
                if (!removed.count(victim) && obs[victim]->revoked == 0 && victim != i) {
                    c->removeObserver(obs[victim].get());
                    removed.insert(victim);
                }
                // The late observer is added at most once, by the observer whose number equals the
                // pattern. If that one was removed before its turn, nobody adds it, hence the
                // conditional expectation after the revocation.
                if (i == pattern && lateAdds++ == 0) c->addObserver(&late);
            };
        r.channel->revoke(nullptr);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(obs[i]->revoked, removed.count(i) ? 0 : 1) << pattern << " " << i;
        EXPECT_EQ(late.revoked, removed.count(pattern) ? 0 : 1);
        // Revocation detaches the remaining observers itself; none of them has to call
        // removeObserver.
        EXPECT_TRUE(r.channel->observers.empty());
        EXPECT_EQ(r.channel->handlerState, RChannel::NoRoute);
        EXPECT_TRUE(r.channel->handlers.empty());
        EXPECT_TRUE(r.channel->upstream.empty());
        EXPECT_TRUE(r.channel->downstream.empty());
    }
}

TEST(Channel, DetachAndRelease) {
    // Observers are told before destroyed-and-empty observers; the latter only with no request in flight.
    std::vector<std::string> order;
    FakeObserver<AccessRead> a, exempt;
    FakeDestroyedObserver<AccessRead> d1, d2;
    a.onRevoked = [&](RChannel* c) {
        order.push_back("revoked");
        EXPECT_TRUE(c->isValid()) << "told before the range is emptied";
    };
    d1.onNotice = [&](RChannel*) { order.push_back("d1"); };
    d2.onNotice = [&](RChannel*) { order.push_back("d2"); };
    {
        Routed r;
        r.channel->addObserver(&a);
        r.channel->addObserver(&exempt);
        // Registered twice on purpose of the check below: the exemption has to cover both entries,
        // since skipping just the first would leave a count of 1.
        r.channel->addObserver(&exempt);
        r.channel->addDestroyedAndEmptyObserver(&d1);
        r.channel->addDestroyedAndEmptyObserver(&d2);
        // While a request is in flight, destroyed-and-empty observers wait.
        r.end.onRequest = [&](DownstreamRequest<AccessRead>* req) {
            req->channel->revoke(&exempt);
            return pv::OK;
        };
        // Revoking moves no generation, so the handler's own result comes back and not a reset.
        EXPECT_EQ(r.send(), pv::OK);
        EXPECT_EQ(order, (std::vector<std::string>{"revoked"}));
        EXPECT_EQ(exempt.revoked, 0);
        // The end of the request does not tell them either, because the test still holds its
        // reference.
        EXPECT_EQ(r.channel->destroyedAndEmptyObservers.size(), 2u);
        // The last release tells them (last first) and frees the channel.
        EXPECT_TRUE(r.channel->release());
        r.channel = nullptr;
        EXPECT_EQ(order, (std::vector<std::string>{"revoked", "d2", "d1"}));
    }
    // An observer may take the channel up again from its notice; it is not freed under it.
    RChannel* c = RChannel::create(nullptr, pv::TransactionAttributes());
    FakeObserver<AccessRead> keeper;
    // The notice arrives while the last release is under way. Taking a reference here brings the
    // count back to 1, so that release reports false.
    keeper.onRevoked = [](RChannel* ch) { ch->addRef(); };
    c->addObserver(&keeper);
    EXPECT_FALSE(c->release());
    EXPECT_EQ(c->referenceCount(), 1u);
    // The first revocation already detached the keeper, so nobody revives the channel this time.
    EXPECT_TRUE(c->release());
}

// The handler gives up the creator's reference while the request runs, which leaves the one that
// sendRequest holds for itself. When that goes the channel is freed, so neither the pointer nor
// the request's channel may be used after the call, and the result has to survive the channel.
TEST(Channel, SendRequestWithoutCallersReferenceFreesAfterTheRequest) {
    FakeHandler<AccessRead> end;
    RChannel* c = RChannel::create(&end, pv::TransactionAttributes());
    FakeDestroyedObserver<AccessRead> d;
    c->addDestroyedAndEmptyObserver(&d);
    pv::AccessBeatIterator access;
    end.onRequest = [&](DownstreamRequest<AccessRead>* r) {
        EXPECT_FALSE(r->channel->release()) << "the request in flight keeps it";
        return pv::ABORT;
    };
    DownstreamRequest<AccessRead> r(0, &access, c);
    EXPECT_EQ(c->sendRequest(&r, false), pv::ABORT);
    EXPECT_EQ(d.notices, 1) << "freed once the request is out";
}

TEST(Channel, RouteBuildingAppendAndTerminate) {
    FakeHandler<AccessRead> creator, tracker, end, end2;
    // Asks the channel to record the page of the request that builds the route: 0x12345 gives
    // 0x12000.
    tracker.pageMark = true;
    RChannel* c = RChannel::create(&creator, pv::TransactionAttributes());
    pv::AccessBeatIterator access;
    creator.onRequest = [&](DownstreamRequest<AccessRead>* r) {
        r->appendHandler(&tracker); // replaces the provisional route
        EXPECT_EQ(r->channel->handlerState, RChannel::NoRoute);
        // Terminating also delivers the request along the finished route, starting at its first
        // handler, so the creator must hand back this result and not one of its own.
        return r->terminate(&end);
    };
    c->addRef();
    DownstreamRequest<AccessRead> req(0x12345, &access, c);
    EXPECT_EQ(c->sendRequest(&req, false), pv::OK);
    c->release();
    EXPECT_EQ(c->handlerState, RChannel::Terminated);
    ASSERT_EQ(c->handlers.size(), 2u);
    EXPECT_EQ(c->handlers[0], &tracker);
    EXPECT_EQ(c->handlers[1], &end);
    EXPECT_EQ(tracker.terminatedNotices, 1);
    EXPECT_EQ(c->pageMark, 0x12000u);
    EXPECT_EQ(tracker.calls, 1) << "terminate delivered to the first handler";
    // A second terminate replaces the end handler.
    bool rerouted = false;
    tracker.onRequest = [&](DownstreamRequest<AccessRead>* r) {
        if (rerouted) return pv::OK;
        // Set before terminating, because that call delivers the request to this same handler
        // again. Without the flag the two would call each other without end.
        rerouted = true;
        return r->terminate(&end2);
    };
    DownstreamRequest<AccessRead> again(0, &access, c);
    c->sendRequest(&again, false);
    EXPECT_EQ(c->handlers[1], &end2);
    EXPECT_EQ(tracker.terminatedNotices, 2);
    c->release();

    // A route narrowed to nothing serves its request only.
    RChannel* d = RChannel::create(&creator, pv::TransactionAttributes());
    // A default range is empty. It is set by hand here to stand for a narrowing that found no
    // overlap.
    d->upstream = pv::AddressRange();
    creator.onRequest = [&](DownstreamRequest<AccessRead>* r) { return r->terminate(&end); };
    end.onRequest = [](DownstreamRequest<AccessRead>*) { return pv::DECODEABORT; };
    DownstreamRequest<AccessRead> once(0, &access, d);
    EXPECT_EQ(d->sendRequest(&once, false), pv::DECODEABORT);
    EXPECT_EQ(d->handlerState, RChannel::NoRoute);
    EXPECT_TRUE(d->handlers.empty());
    d->release();
}

TEST(Channel, RequestOnARevokedChannelIsAnswered) {
    Routed r;
    // This empties the handler list, so the next request has nobody to go to and the channel must
    // produce the answer itself.
    r.channel->revoke(nullptr);
    EXPECT_EQ(r.send(), pv::DECODEABORT);
    EXPECT_EQ(r.end.calls, 0);
}

// ---- The direct-access window ----

template <class T> struct WindowCase {
    // The steps share one channel and one access, so their order matters. Upstream lies 0x80000000
    // above downstream. A grant of [0x0, 0x1FFF] is clipped to [0x1000, 0x1FFF], which moves the
    // host pointer forward by 0x1000, and the window is then shifted up to [0x80001000,
    // 0x80001FFF].
    static void run() {
        uint8_t page[0x2000];
        // One tag covers 16 bytes, so 0x2000 bytes need 0x200 tags, and clipping 0x1000 bytes off
        // the front moves the tag pointer by 0x100.
        uint8_t tags[0x200];
        FakeHandler<T> end;
        Channel<T>* c = Channel<T>::create(&end, pv::TransactionAttributes());
        c->handlerState = Channel<T>::Terminated;
        c->upstream = {0x80001000, 0x80001FFF};
        c->downstream = {0x1000, 0x1FFF};
        pv::AccessBeatIterator a;
        pv::AddressRange granted{0x0, 0x1FFF}; // the slave grants more than the channel covers
        // The granted range is captured by reference, so assigning to it later changes what the
        // slave offers from the next request on.
        auto grant = [&](pv::AccessBeatIterator* acc) {
            acc->readHostPointer = acc->writeHostPointer = page;
            acc->readDirectAllowed = acc->writeDirectAllowed = 1;
            acc->setWindow(granted);
            // The last value is a bit set of valid directions: 1 for reads and 2 for writes, as
            // the cross-direction checks below show.
            acc->tagWindow = {tags, granted.first, granted.last, 3};
        };
        end.onRequest = [&](pv::DownstreamRequest<T>* r) {
            grant(r->access);
            return pv::OK;
        };
        auto send = [&](bool requested, bool keep = false) {
            a.directAccessRequested = requested;
            pv::DownstreamRequest<T> r(0x1000, &a, c);
            return c->sendRequest(&r, keep);
        };

        // Clipped to the channel and rebased into the requester's addresses.
        send(true);
        EXPECT_EQ(a.window(), (pv::AddressRange{0x80001000, 0x80001FFF}));
        EXPECT_EQ(a.readHostPointer, page + 0x1000);
        EXPECT_EQ(a.writeHostPointer, page + 0x1000);
        EXPECT_EQ(a.tagWindow.tags, tags + 0x100);
        EXPECT_EQ(a.tagWindow.first, 0x80001000u);
        EXPECT_TRUE(c->directAccessHandedOut);

        // Not requested: nothing is kept.
        send(false);
        EXPECT_EQ(a.readHostPointer, nullptr);
        EXPECT_EQ(a.writeHostPointer, nullptr);
        EXPECT_TRUE(a.windowEmpty());
        EXPECT_EQ(a.tagWindow.tags, nullptr);

        // keepWindow leaves the slave's answer as it is.
        send(true, true);
        // Still in the slave's addresses, neither clipped nor rebased.
        EXPECT_EQ(a.window(), (pv::AddressRange{0x0, 0x1FFF}));

        // Cross-direction access not allowed: the other direction's half goes.
        c->crossDirectionAllowed = false;
        send(true);
        if (Channel<T>::kIsRead) {
            EXPECT_EQ(a.readHostPointer, page + 0x1000);
            EXPECT_EQ(a.writeHostPointer, nullptr);
            EXPECT_EQ(a.writeDirectAllowed, 0);
            EXPECT_EQ(a.tagWindow.valid, 1u);
        } else {
            EXPECT_EQ(a.writeHostPointer, page + 0x1000);
            EXPECT_EQ(a.readHostPointer, nullptr);
            EXPECT_EQ(a.readDirectAllowed, 0);
            EXPECT_EQ(a.tagWindow.valid, 2u);
        }
        c->crossDirectionAllowed = true;

        // A grant that does not meet the channel's range is no grant, even where rebasing would
        // wrap around the address space.
        // (Rebasing [1, 0] by upstream.first - downstream.first = -1 would give the whole space.)
        c->upstream = {0, 0xFFF};
        c->downstream = {1, 0x1000};
        // Lies wholly above the downstream end of 0x1000, so clipping leaves nothing. Emptiness
        // has to be tested before the shift is applied.
        granted = {0x2000, 0x2FFF};
        send(true);
        EXPECT_TRUE(a.windowEmpty());
        EXPECT_EQ(a.readHostPointer, nullptr);
        EXPECT_EQ(a.writeHostPointer, nullptr);
        EXPECT_EQ(a.tagWindow.tags, nullptr);

        // A route that went away during the request hands out nothing.
        c->upstream = {0x80001000, 0x80001FFF};
        c->downstream = {0x1000, 0x1FFF};
        granted = {0x0, 0x1FFF};
        end.onRequest = [&](pv::DownstreamRequest<T>* r) {
            grant(r->access);
            // The state changes after the slave has granted, so the channel has to look at it once
            // the handler returns; a check made before delivery would let the window out.
            r->channel->handlerState = Channel<T>::NoRoute;
            return pv::OK;
        };
        send(true);
        EXPECT_TRUE(a.windowEmpty());
        EXPECT_EQ(a.readHostPointer, nullptr);
        EXPECT_EQ(a.readDirectAllowed | a.writeDirectAllowed | a.directAccessHint, 0);
        c->release();
    }
};

TEST(Channel, DirectAccessWindowSettlingRead) {
    WindowCase<AccessRead>::run();
}
TEST(Channel, DirectAccessWindowSettlingWrite) {
    WindowCase<AccessWrite>::run();
}

// ---- The channel lookup ----

struct Lookup {
    pv::ChannelCache<AccessRead> cache;
    FakeHandler<AccessRead> channelEnd; // the creator: routes the first request
    FakeHandler<AccessRead> slave;      // the route's end
    pv::AccessBeatIterator access;
    pv::TransactionAttributes attrs;
    // Counts how often the creator was asked for a route. A cache hit leaves it unchanged.
    int routes = 0;

    // The callback captures this, so a Lookup must stay where it was built and not be copied or
    // moved.
    Lookup() {
        // The first request of a channel is routed to the page of its address.
        channelEnd.onRequest = [this](DownstreamRequest<AccessRead>* r) {
            ++routes;
            const uint64_t page = r->address & ~uint64_t(0xFFF);
            // Passing the page as the third value keeps addresses the same on both sides: a
            // request for 0x1234 gives [0x1000, 0x1FFF] upstream and downstream.
            r->channel->restrictRange({page, page | 0xFFF, page});
            return r->terminate(&slave);
        };
    }
    // The attributes member selects the map, so changing it between calls sends the next request
    // to a different one.
    pv::Tx_Result route(uint64_t address, RChannel** out) {
        return cache.routeRequest(&channelEnd, address, &access, attrs, out);
    }
};

TEST(ChannelLookup, MissInsertsThenHits) {
    Lookup l;
    RChannel* c1 = nullptr;
    EXPECT_EQ(l.route(0x1234, &c1), pv::OK);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->upstream, (pv::AddressRange{0x1000, 0x1FFF}));
    // The caller gets a borrowed pointer, valid for as long as the channel stays cached.
    EXPECT_EQ(c1->referenceCount(), 1u) << "the map's reference";
    EXPECT_EQ(l.routes, 1);
    EXPECT_EQ(l.cache.pendingCount(), 0u);

    RChannel* c2 = nullptr;
    // Differs from the first answer, so the result seen on the hit must come from the slave.
    l.slave.onRequest = [](DownstreamRequest<AccessRead>*) { return pv::WAIT; };
    EXPECT_EQ(l.route(0x1FF8, &c2), pv::WAIT);
    EXPECT_EQ(c2, c1);
    EXPECT_EQ(l.routes, 1) << "the hit goes straight to the route";
    EXPECT_EQ(l.slave.addresses.back(), 0x1FF8u);

    // Another page, and other attributes, make other channels.
    RChannel* c3 = nullptr;
    l.route(0x2000, &c3);
    EXPECT_NE(c3, c1);
    l.attrs.masterId = 4;
    RChannel* c4 = nullptr;
    l.route(0x1234, &c4);
    EXPECT_NE(c4, c1);
    // One map per set of attributes: the pages at 0x1000 and 0x2000 share the first, and masterId
    // 4 has its own, although three channels were routed.
    EXPECT_EQ(l.cache.mapCount(), 2u);
    EXPECT_EQ(l.routes, 3);
}

TEST(ChannelLookup, FreshChannelCoversEverythingUntilNarrowed) {
    for (bool unrestricted : {true, false}) {
        Lookup l;
        l.cache.leaveUnrestricted = unrestricted;
        pv::AddressRange seen;
        // Replaces the default callback with one that does no narrowing, so the range seen is what
        // the cache itself gave the new channel.
        l.channelEnd.onRequest = [&](DownstreamRequest<AccessRead>* r) {
            seen = r->channel->upstream;
            return r->terminate(&l.slave);
        };
        RChannel* c = nullptr;
        l.route(0x80001234, &c);
        if (unrestricted)
            EXPECT_EQ(seen, pv::AddressRange::full());
        else
            EXPECT_EQ(seen, (pv::AddressRange{0x80001000, 0x80001FFF}));
        ASSERT_NE(c, nullptr);
    }
}

TEST(ChannelLookup, ChannelRevokedDuringItsCreatingRequest) {
    for (int how = 0; how < 3; ++how) {
        Lookup l;
        FakeDestroyedObserver<AccessRead> freed;
        l.channelEnd.onRequest = [&](DownstreamRequest<AccessRead>* r) {
            r->channel->addDestroyedAndEmptyObserver(&freed);
            // The request is answered before the route is taken away, which is why its result is
            // still worth returning. In the second variant the range {0, 0} hits because address
            // 0x40 lies in the first page, and the channel is found although it is not in the map
            // yet. The third variant sends no revocation, so the cache has to look at the state
            // itself before caching.
            pv::Tx_Result result = r->terminate(&l.slave);
            if (how == 0)
                r->channel->revoke(nullptr); // by the route
            else if (how == 1)
                l.cache.revokeRange({0, 0}); // a bus-map change takes pending channels too
            else
                r->channel->handlerState = RChannel::NoRoute; // no usable route
            return result;
        };
        l.slave.onRequest = [](DownstreamRequest<AccessRead>*) { return pv::EXCLUSIVEABORT; };
        // A non-null value that is not dereferenced; it shows that the output is really
        // overwritten with null.
        RChannel* c = reinterpret_cast<RChannel*>(1);
        EXPECT_EQ(l.route(0x40, &c), pv::EXCLUSIVEABORT) << "the request's result is still returned";
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(l.cache.mapFor(l.attrs)->size(), 0u);
        EXPECT_EQ(freed.notices, 1) << "freed when the request's reference went";
        EXPECT_EQ(l.cache.pendingCount(), 0u);
    }
}

TEST(ChannelLookup, RouteCachedMeanwhileWins) {
    Lookup l;
    RChannel* inner = nullptr;
    bool nested = false;
    // Copied before the assignment below replaces it, so that both the nested and the outer
    // request can still use the page routing.
    auto plain = l.channelEnd.onRequest;
    l.channelEnd.onRequest = [&](DownstreamRequest<AccessRead>* r) {
        if (!nested) {
            // Set before the nested call, which enters this same callback for its own new channel
            // and would otherwise nest again without end.
            nested = true;
            // A nested access to the same page caches its own route first.
            l.route(0x1800, &inner);
        }
        return plain(r);
    };
    RChannel* outer = nullptr;
    EXPECT_EQ(l.route(0x1000, &outer), pv::OK);
    ASSERT_NE(inner, nullptr);
    // The outer request was routed on its own channel, but the page was already in the map by
    // then, so the cache hands back the cached channel and keeps a single entry.
    EXPECT_EQ(outer, inner);
    EXPECT_EQ(l.cache.mapFor(l.attrs)->size(), 1u);
}

TEST(ChannelLookup, RevokeRangeAndObservers) {
    Lookup l;
    FakeBusMasterObserver master;
    l.cache.setBusMasterObserver(&master);
    // Borrowed from the cache: once a page is revoked its entry here must not be used again.
    RChannel* pages[4];
    for (int i = 0; i < 4; ++i)
        l.route(0x1000 * (i + 1), &pages[i]);
    ASSERT_EQ(l.cache.mapFor(l.attrs)->size(), 4u);
    EXPECT_EQ(pages[0]->busMasterObservers.size(), 1u);
    FakeObserver<AccessRead> generator;
    pages[1]->addObserver(&generator);

    // [0x2000, 0x3000] overlaps the pages at 0x2000 and 0x3000; those at 0x1000 and 0x4000 stay.
    l.cache.revokeRange({0x2000, 0x3000});
    EXPECT_EQ(l.cache.mapFor(l.attrs)->size(), 2u);
    EXPECT_EQ(generator.revoked, 1);
    ASSERT_EQ(master.invalidated.size(), 1u) << "once per map";
    // The observer is given the range as it was passed in, not the bounds of the pages it hit.
    EXPECT_EQ(master.invalidated[0], std::make_pair(uint64_t(0x2000), uint64_t(0x3000)));
    RChannel* again = nullptr;
    l.route(0x1000, &again);
    EXPECT_EQ(again, pages[0]);

    // An empty range revokes nothing but still tells the observer.
    l.cache.revokeRange(pv::AddressRange());
    EXPECT_EQ(l.cache.mapFor(l.attrs)->size(), 2u);
    EXPECT_EQ(master.invalidated.back(), std::make_pair(uint64_t(1), uint64_t(0)));

    // A channel revoked by someone else leaves the map, which tells the observer its range.
    pages[3]->revoke(nullptr);
    EXPECT_EQ(l.cache.mapFor(l.attrs)->size(), 1u);
    // This time the range is the channel's own, so it has to be taken before the revocation
    // empties it.
    EXPECT_EQ(master.invalidated.back(), std::make_pair(uint64_t(0x4000), uint64_t(0x4FFF)));

    // Swapping the observer reaches cached channels; the cache's destruction releases the rest.
    l.cache.setBusMasterObserver(nullptr);
    EXPECT_EQ(pages[0]->busMasterObservers.size(), 0u);
}

} // namespace

/*
 * Checks how a decision group tracks the channels that a remap decision has routed, and how it
 * takes those routes back. A test opens a ticket, returns it with a channel through
 * recordDecision, then revokes or resets the group and reads the outcome from the channel, the
 * master's observer and the count of onEmpty calls. Several tests do this inside a scripted end
 * handler, so the revocation lands while a request is in flight and the group has to keep a
 * draining decision. Some expectations look into the group's impl for its generation counters and
 * lists.
 */
#include "pv/remap_decision_group.h"
#include "tests/pv/channel_fakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace remap_decision_group_test {

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::Channel;
using pv::DownstreamRequest;
using pv::RemapDecisionGroup;
using RChannel = Channel<AccessRead>;
using WChannel = Channel<AccessWrite>;
using pvtest::FakeDestroyedObserver;
using pvtest::FakeHandler;
using pvtest::FakeObserver;

// Counting the calls tells a group that lost its last ticket or decision from one emptied by
// revokeAll, where the count stays put.
struct CountingGroup : RemapDecisionGroup {
    int empties = 0;
    void onEmpty() override { ++empties; }
};

// A routed channel of one direction held by the test, with a scriptable end handler.
template <class T> struct Route {
    FakeHandler<T> end;
    Channel<T>* channel;
    pv::AccessBeatIterator access;
    FakeObserver<T> master; // a master's cached copy

    // The state is set to Terminated by hand, so a test starts with a channel that counts as
    // routed without any routing pass. The master is the first observer, which is why observer
    // counts below start from 1.
    Route() {
        channel = Channel<T>::create(&end, pv::TransactionAttributes());
        channel->handlerState = Channel<T>::Terminated;
        channel->addObserver(&master);
    }
    // A test that gives up the channel itself must null the pointer first, or this would release
    // it twice. The observer comes off before the reference goes because it is a member and dies
    // with the Route.
    ~Route() {
        if (channel) {
            channel->removeObserver(&master);
            channel->release();
        }
    }
    // Returns the end handler's result, except that a reset during the request turns it into
    // RESET_OCCURRED.
    pv::Tx_Result send() {
        DownstreamRequest<T> r(0, &access, channel);
        return channel->sendRequest(&r, false);
    }
    // Both halves are needed: a range can also be emptied by hand, as one test does, without the
    // route being revoked.
    bool revoked() const { return channel->handlerState == Channel<T>::NoRoute && channel->upstream.empty(); }
};

TEST(RemapDecisionGroup, RecordAndRevokeAll) {
    CountingGroup g;
    EXPECT_TRUE(g.isEmpty());
    Route<AccessRead> r;
    Route<AccessWrite> w;
    // Opened apart from its recording to show that a ticket alone keeps the group from being
    // empty.
    auto t1 = g.openDecision();
    EXPECT_FALSE(g.isEmpty()) << "an open ticket";
    g.recordDecision(r.channel, t1);
    g.recordDecision(w.channel, g.openDecision());
    EXPECT_FALSE(g.isEmpty());
    // One observer is the master, the other is the decision the group has just put on the channel.
    EXPECT_EQ(r.channel->observers.size(), 2u);
    EXPECT_FALSE(g.hasBusyChannels());

    g.revokeAll();
    EXPECT_TRUE(r.revoked());
    EXPECT_TRUE(w.revoked());
    EXPECT_EQ(r.master.revoked, 1);
    EXPECT_EQ(w.master.revoked, 1);
    EXPECT_EQ(r.channel->referenceCount(), 1u) << "the group holds no reference";
    EXPECT_TRUE(g.isEmpty());
    EXPECT_EQ(g.empties, 0) << "revokeAll never runs onEmpty";
    // The group stays usable.
    Route<AccessRead> r2;
    // The ticket is opened after the revokeAll and so is current at generation 1. The new route
    // therefore stands, where an older ticket would have had it revoked.
    g.recordDecision(r2.channel, g.openDecision());
    EXPECT_FALSE(r2.revoked());
    EXPECT_EQ(g.impl->revokeGeneration, 1u);
}

TEST(RemapDecisionGroup, StaleTicketRevokesAtOnce) {
    // Without requests in flight nothing is kept.
    {
        CountingGroup g;
        Route<AccessRead> r;
        // Opened at revoke generation 0 and recorded at 1, so recordDecision revokes the channel
        // instead of keeping a decision.
        auto t = g.openDecision();
        g.revokeAll(); // on an empty group: only the revoke generation moves
        EXPECT_EQ(g.impl->revokeGeneration, 1u);
        EXPECT_EQ(g.impl->resetGeneration, 0u);
        g.recordDecision(r.channel, t);
        EXPECT_TRUE(r.revoked());
        EXPECT_EQ(r.master.revoked, 1);
        EXPECT_TRUE(g.isEmpty());
        // The stale ticket was the last thing keeping the group from being empty, so returning it
        // runs onEmpty.
        EXPECT_EQ(g.empties, 1);
        EXPECT_EQ(r.channel->routingGeneration, 0) << "no reset happened";
    }
    // With the routed request still in flight the group keeps a draining decision until the
    // channel reports destroyed-and-empty.
    {
        CountingGroup g;
        Route<AccessRead> r;
        // The handler runs inside sendRequest, so the stale ticket is recorded while the request
        // is still counted as in flight.
        r.end.onRequest = [&](DownstreamRequest<AccessRead>* req) {
            auto t = g.openDecision();
            g.revokeAll();
            g.recordDecision(req->channel, t);
            EXPECT_FALSE(g.isEmpty());
            EXPECT_TRUE(g.hasBusyChannels());
            EXPECT_EQ(g.impl->readDecisions.draining.first()->drainingChannel, req->channel);
            return pv::OK;
        };
        EXPECT_EQ(r.send(), pv::OK);
        EXPECT_TRUE(r.revoked());
        EXPECT_FALSE(g.isEmpty()) << "still draining";
        // The request has returned, so the channel is no longer busy, yet the draining decision
        // outlives it and waits for the channel's own end.
        EXPECT_FALSE(g.hasBusyChannels());
        EXPECT_EQ(g.empties, 0);
        RChannel* c = r.channel;
        // The pointer is cleared before the release so that ~Route leaves the dead channel alone.
        c->removeObserver(&r.master);
        r.channel = nullptr;
        c->release(); // the last reference: destroyed-and-empty
        EXPECT_TRUE(g.isEmpty());
        EXPECT_EQ(g.empties, 1);
    }
}

TEST(RemapDecisionGroup, InvalidChannelAndNullChannel) {
    CountingGroup g;
    Route<AccessRead> r;
    // Only the range is emptied. The state stays Terminated and the ticket is current, so the
    // range alone makes the group refuse the route.
    r.channel->upstream = pv::AddressRange();
    g.recordDecision(r.channel, g.openDecision());
    EXPECT_EQ(r.master.revoked, 1) << "an empty range is handled like a stale ticket";
    EXPECT_TRUE(r.revoked());
    EXPECT_EQ(g.empties, 1);

    auto t1 = g.openDecision();
    auto t2 = g.openDecision();
    // A null channel just hands the ticket back. Of two open tickets the first return leaves one,
    // so the count stays 1; the second empties the group and makes it 2. The cast supplies the
    // channel type that a bare nullptr lacks.
    g.recordDecision(static_cast<RChannel*>(nullptr), t1);
    EXPECT_EQ(g.empties, 1) << "another ticket is open";
    g.recordDecision(static_cast<WChannel*>(nullptr), t2);
    EXPECT_EQ(g.empties, 2);
    EXPECT_TRUE(g.isEmpty());
}

TEST(RemapDecisionGroup, ResetBetweenOpenAndRecordEndsTheRequestWithResetOccurred) {
    CountingGroup g;
    Route<AccessRead> r;
    // The reset moves both generations past the ticket. The newer reset generation raises the
    // channel's routing generation from 0 to 1, which makes sendRequest drop the handler's OK, and
    // the newer revoke generation takes the route back.
    r.end.onRequest = [&](DownstreamRequest<AccessRead>* req) {
        auto t = g.openDecision();
        g.revokeAllForReset();
        g.recordDecision(req->channel, t);
        return pv::OK;
    };
    EXPECT_EQ(r.send(), pv::RESET_OCCURRED);
    EXPECT_EQ(r.channel->routingGeneration, 1);
    EXPECT_TRUE(r.revoked()) << "the ticket is stale as well";
    EXPECT_EQ(g.impl->resetGeneration, 1u);
    EXPECT_EQ(g.impl->revokeGeneration, 1u);
}

TEST(RemapDecisionGroup, ResetMarksLiveAndDrainingChannels) {
    CountingGroup g;
    Route<AccessRead> live, draining;
    Route<AccessWrite> w;
    g.recordDecision(live.channel, g.openDecision());
    g.recordDecision(w.channel, g.openDecision());
    g.recordDecision(live.channel, g.openDecision()); // twice: counted per decision
    // A draining decision: revoked while its request is out, and reset during that request.
    pv::Tx_Result inner = pv::Undefined;
    // Order matters: the revokeAll turns this decision into a draining one because its request is
    // out, and leaves the routing generation at 0. The reset that follows still finds the channel
    // through that draining decision.
    draining.end.onRequest = [&](DownstreamRequest<AccessRead>* req) {
        g.recordDecision(req->channel, g.openDecision());
        g.revokeAll();
        EXPECT_EQ(req->channel->routingGeneration, 0);
        g.revokeAllForReset();
        EXPECT_EQ(req->channel->routingGeneration, 1) << "draining channels are marked too";
        // Kept outside the handler to prove that the handler itself ended with OK and that
        // RESET_OCCURRED came from the channel.
        inner = pv::OK;
        return inner;
    };
    // The live decisions went with the revokeAll, before the reset.
    EXPECT_EQ(draining.send(), pv::RESET_OCCURRED);
    EXPECT_EQ(inner, pv::OK);
    EXPECT_EQ(live.channel->routingGeneration, 0) << "revoked before the reset";

    CountingGroup h;
    Route<AccessRead> a;
    Route<AccessWrite> b;
    h.recordDecision(a.channel, h.openDecision());
    // The same channel is recorded twice, so the reset marks it once per decision: a goes from 0
    // to 2, while b goes from 0 to 1.
    h.recordDecision(a.channel, h.openDecision());
    h.recordDecision(b.channel, h.openDecision());
    h.revokeAllForReset();
    EXPECT_EQ(a.channel->routingGeneration, 2);
    EXPECT_EQ(b.channel->routingGeneration, 1);
    EXPECT_TRUE(a.revoked());
    EXPECT_TRUE(b.revoked());
    EXPECT_TRUE(h.isEmpty());
}

TEST(RemapDecisionGroup, ReleasedChannelDeletesItsDecision) {
    CountingGroup g;
    FakeHandler<AccessRead> end;
    // No master observer here, so the reference from create is the last one and release returns
    // true.
    RChannel* c = RChannel::create(&end, pv::TransactionAttributes());
    g.recordDecision(c, g.openDecision());
    EXPECT_FALSE(g.isEmpty());
    EXPECT_TRUE(c->release()); // the master's last reference
    EXPECT_TRUE(g.isEmpty());
    EXPECT_EQ(g.empties, 1);
}

TEST(RemapDecisionGroup, TwoDecisionsOnOneChannel) {
    CountingGroup g;
    Route<AccessRead> r, other;
    g.recordDecision(r.channel, g.openDecision());
    g.recordDecision(r.channel, g.openDecision());
    // A second channel keeps a live decision in the group while the first is being revoked; the
    // count of 0 below depends on it.
    g.recordDecision(other.channel, g.openDecision());
    EXPECT_EQ(r.channel->observers.size(), 3u);
    g.revokeAll();
    EXPECT_TRUE(r.revoked());
    EXPECT_TRUE(other.revoked());
    EXPECT_EQ(r.master.revoked, 1);
    EXPECT_TRUE(g.isEmpty());
    // Told channelRevoked by the first, the second decision went with its own notice.
    EXPECT_EQ(g.empties, 0) << "still a live decision on the other channel at that moment";
}

TEST(RemapDecisionGroup, DestroyedWhileDraining) {
    Route<AccessRead> r;
    FakeDestroyedObserver<AccessRead> bystander;
    auto g = std::make_unique<CountingGroup>();
    r.end.onRequest = [&](DownstreamRequest<AccessRead>* req) {
        g->recordDecision(req->channel, g->openDecision());
        g->revokeAll();
        // The one entry is the draining decision. The bystander makes two, and destroying the
        // group takes one away again, so the entry left is the bystander's.
        EXPECT_EQ(req->channel->destroyedAndEmptyObservers.size(), 1u);
        req->channel->addDestroyedAndEmptyObserver(&bystander);
        g.reset(); // the draining decision goes with the group
        EXPECT_EQ(req->channel->destroyedAndEmptyObservers.size(), 1u);
        return pv::OK;
    };
    EXPECT_EQ(r.send(), pv::OK);
    // The channel later tells only the bystander.
    r.channel->revoke(nullptr);
    EXPECT_EQ(bystander.notices, 1);
}

TEST(RemapDecisionGroup, DrainingDecisionDeletedWhenRevokedAgainIdle) {
    CountingGroup g;
    Route<AccessRead> r;
    r.end.onRequest = [&](DownstreamRequest<AccessRead>* req) {
        g.recordDecision(req->channel, g.openDecision());
        g.revokeAll();
        return pv::OK;
    };
    r.send();
    EXPECT_FALSE(g.isEmpty());
    // The Route still holds its reference, so revoking an idle channel is enough to end the
    // draining decision; a release is not required.
    r.channel->revoke(nullptr); // no request in flight now
    EXPECT_TRUE(g.isEmpty());
    EXPECT_EQ(g.empties, 1);
}

TEST(RemapDecisionGroup, NarrowingChangesNothing) {
    CountingGroup g;
    Route<AccessRead> r;
    g.recordDecision(r.channel, g.openDecision());
    // The range shrinks but is not empty, so the decision and its observer stay in place.
    r.channel->restrictRange({0x1000, 0x1FFF, 0});
    EXPECT_FALSE(g.isEmpty());
    EXPECT_EQ(r.channel->observers.size(), 2u);
    EXPECT_EQ(g.empties, 0);
}

TEST(RemapDecisionGroup, GroupDestroyedMidRevocation) {
    // An observer of the first revoked channel destroys the group; the revocation finishes on the
    // surviving implementation and every channel is revoked once.
    Route<AccessRead> a, b, c;
    auto g = std::make_unique<CountingGroup>();
    for (auto* r : {&a, &b, &c})
        g->recordDecision(r->channel, g->openDecision());
    // The pointer is captured by reference, so it becomes null while revokeAll is still running on
    // the object it owned.
    a.master.onRevoked = [&](RChannel*) { g.reset(); };
    g->revokeAll();
    EXPECT_EQ(g, nullptr);
    for (auto* r : {&a, &b, &c}) {
        EXPECT_TRUE(r->revoked());
        EXPECT_EQ(r->master.revoked, 1);
        // Zero rather than one: the master's observer has left the revoked channel too, and no
        // decision stays registered on it.
        EXPECT_EQ(r->channel->observers.size(), 0u);
    }
}

TEST(RemapDecisionGroup, RecordDuringRevocation) {
    // A callback records a new decision while the group revokes: the loop honours it.
    CountingGroup g;
    Route<AccessRead> a, late;
    g.recordDecision(a.channel, g.openDecision());
    // This runs inside g.revokeAll, so the new route joins a group whose revocation is under way
    // and must not outlast it.
    a.master.onRevoked = [&](RChannel*) { g.recordDecision(late.channel, g.openDecision()); };
    g.revokeAll();
    EXPECT_TRUE(late.revoked());
    EXPECT_TRUE(g.isEmpty());
}

TEST(RemapDecisionGroup, PhysicalAddressSpaceGroup) {
    // Recording and revoking work here as with the plain group; pas starts at 255 when nothing
    // sets it.
    pv::PAS_RemapDecisionGroup g;
    EXPECT_EQ(g.pas, 255);
    Route<AccessWrite> w;
    g.recordDecision(w.channel, g.openDecision());
    g.revokeAll();
    EXPECT_TRUE(w.revoked());
}

} // namespace

} // namespace remap_decision_group_test

/*
 * Drives remap decisions through the small rig: the master sends an address, the router asks the
 * scripted decision, and the answer shapes the channel's page, output, coherency table, groups and
 * interposed handler. Results are read from the channel, the slave's log of addresses and
 * operations, and the master's count of revocations. A routed channel skips the decision, so
 * several tests send a second request to see what the first one installed. A decision can also
 * take the transaction and complete it itself, in which case the slave is not reached. The choice
 * of coherency table is tested by a direct call, without a rig.
 */
#include "pv/remap_request.h"
#include "tests/pv/remap_rig.h"

#include <gtest/gtest.h>

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::ACEOperation;
using pv::AddressRange;
using pv::RemapRequest;
using pv::TransactionAttributes;
using pvtest::Rig;

// The slave or the test raises both bits, and the value left afterwards shows whether the route
// cleared them for the requester.
constexpr uint8_t kBoth = pv::AccessHeader::kResponseBit2 | pv::AccessHeader::kResponseBit3;

// Shareability 0..3 with inner and outer attributes.
TransactionAttributes attrs(TransactionAttributes::Shareability share, uint32_t inner, uint32_t outer) {
    TransactionAttributes a;
    a.setShareability(share);
    a.setInnerAttributes(inner);
    a.setOuterAttributes(outer);
    return a;
}
// Cache attributes match kOuterWriteBackAllocate, so a different outcome between the two comes
// from shareability alone.
const TransactionAttributes kNonShareable = attrs(TransactionAttributes::NonShareable, 0xF, 0xF);
// Only the inner half carries an allocation hint; outerOnlyHint further down is the mirror case.
const TransactionAttributes kInnerReadAllocate = attrs(TransactionAttributes::InnerShareable, 0x6, 0);
const TransactionAttributes kOuterWriteBackAllocate = attrs(TransactionAttributes::OuterShareable, 0xF, 0xF);
// Outer shareable, yet not treated as coherent, because the cache attributes count as well as the
// shareability.
const TransactionAttributes kOuterNonCacheable = attrs(TransactionAttributes::OuterShareable, 0x3, 0x3);

TEST(RemapRequest, PageMovedAndLaterRequestsSkipTheDecision) {
    Rig<AccessRead> rig;
    // The page base arrives as the request's own page, 0x1000, so a decision that leaves it alone
    // maps the page onto itself.
    rig.router.decision = [](RemapRequest& r) {
        EXPECT_EQ(r.address, 0x1234u);
        EXPECT_EQ(r.remappedPageBase, 0x1000u);
        EXPECT_TRUE(r.isRead);
        EXPECT_FALSE(r.noDataBeats);
        r.remappedPageBase = 0x80000000;
        return 0u;
    };
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    // The new base 0x80000000 plus the page offset 0x234, which the decision does not touch.
    EXPECT_EQ(rig.slave.addresses, std::vector<uint64_t>({0x80000234}));
    pv::Channel<AccessRead>* c = rig.master.channel;
    // The slave narrows the downstream side to its 4 KiB page, and the channel carries that back
    // to the page the master addressed.
    EXPECT_EQ(c->upstream, AddressRange({0x1000, 0x1FFF}));
    EXPECT_EQ(c->downstream, AddressRange({0x80000000, 0x80000FFF}));
    EXPECT_TRUE(rig.router.pageDecisions);
    EXPECT_FALSE(c->crossDirectionAllowed);
    EXPECT_EQ(c->operationTable, nullptr) << "attributes unchanged: no table named";

    // Both addresses lie in the routed page, so Master::send translates them from the channel's
    // two ranges: 0x1FF0 - 0x1000 + 0x80000000 gives 0x80000FF0. The counts below stay at 1 since
    // neither the decision nor the routing runs again.
    for (uint64_t a : {0x1FF0u, 0x1000u})
        EXPECT_EQ(rig.master.send(a), pv::OK);
    EXPECT_EQ(rig.slave.addresses, std::vector<uint64_t>({0x80000234, 0x80000FF0, 0x80000000}));
    EXPECT_EQ(rig.router.decisions, 1);
    EXPECT_EQ(rig.slave.routes, 1);
}

TEST(RemapRequest, DecisionScopeAndDirection) {
    // The page flag is expected when the decision depends on the address, which includes the
    // identity page used without a controller. Sharing across directions needs both independence
    // flags.
    struct Case {
        const char* name;
        bool controller;
        bool addressIndependent;
        bool directionIndependent;
        AddressRange upstream;
        bool pageFlag;
        bool crossDirection;
    };
    const Case cases[] = {
        {"no controller: identity page", false, false, false, {0x5000, 0x5FFF}, true, false},
        {"plain decision", true, false, false, {0x5000, 0x5FFF}, true, false},
        {"address independent", true, true, false, {0x5000, 0x5FFF}, false, false},
        {"both independent", true, true, true, {0x5000, 0x5FFF}, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig<AccessWrite> rig(k.controller);
        rig.slave.narrowMask = 0xFFF;
        rig.router.decision = [&](RemapRequest& r) {
            EXPECT_FALSE(r.isRead);
            r.addressIndependent = k.addressIndependent;
            r.directionIndependent = k.directionIndependent;
            return 0u;
        };
        EXPECT_EQ(rig.master.send(0x5678), pv::OK);
        EXPECT_EQ(rig.slave.addresses, std::vector<uint64_t>({0x5678}));
        // The slave's own page narrowing bounds the route in every case.
        EXPECT_EQ(rig.master.channel->upstream, k.upstream);
        EXPECT_EQ(rig.router.pageDecisions, k.pageFlag);
        EXPECT_EQ(rig.master.channel->crossDirectionAllowed, k.crossDirection);
        EXPECT_EQ(rig.router.decisions, k.controller ? 1 : 0);
    }
    // Address independent with a slave that keeps the whole range: the channel keeps it too.
    Rig<AccessRead> rig;
    // With this mask the slave asks for 0 up to the highest address, so a narrower channel could
    // only come from the remap step itself.
    rig.slave.narrowMask = ~uint64_t(0);
    rig.router.decision = [](RemapRequest& r) {
        r.addressIndependent = true;
        return 0u;
    };
    EXPECT_EQ(rig.master.send(0x5678), pv::OK);
    EXPECT_EQ(rig.master.channel->upstream, AddressRange::full());
}

TEST(RemapRequest, CompleteWithoutGetTransaction) {
    Rig<AccessRead> rig;
    pv::RemapDecisionGroup group;
    rig.router.group = &group;
    rig.router.decision = [](RemapRequest& r) {
        // Completing without obtaining the transaction ends the request during the decision: no
        // output is chosen, the operation is left as NoOperation and the route is revoked.
        r.completeTransaction(pv::DECODEABORT);
        return 0u;
    };
    rig.master.access.operation = ACEOperation::ReadShared;
    // The extra low bit checks that only the two response bits are cleared: kBoth | 1 ends as 1.
    rig.master.access.responseFlags = kBoth | 1;
    EXPECT_EQ(rig.master.send(0x1234), pv::DECODEABORT);
    EXPECT_EQ(rig.router.operationAfterRoute, ACEOperation::NoOperation);
    EXPECT_EQ(rig.router.flagsAfterRoute, 1) << "both response bits cleared";
    EXPECT_EQ(rig.master.revocations, 1);
    EXPECT_TRUE(rig.master.channel->handlers.empty());
    EXPECT_TRUE(rig.master.channel->upstream.empty());
    EXPECT_EQ(rig.slave.calls + rig.slave.routes, 0);
    EXPECT_TRUE(group.impl->readDecisions.live.empty()) << "a revoked route is not kept";
    // The next request decides again.
    rig.router.decision = [](RemapRequest&) { return 0u; };
    // The master saw the revocation and opens a fresh channel for this send, so the decision runs
    // a second time.
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    EXPECT_EQ(rig.router.decisions, 2);
    EXPECT_FALSE(group.isEmpty());
}

TEST(RemapRequest, GetTransactionThenComplete) {
    struct Case {
        bool passThrough;
        ACEOperation seen; // by the decision
        uint8_t flagsAfter;
    };
    // The channel is coherent and the request attributes are not, so ReadShared is seen as
    // ReadOnce and the response bits go. Pass-through overrides that: the operation and the bits
    // stay.
    for (const Case& k :
         {Case{false, ACEOperation::ReadOnce, 0}, Case{true, ACEOperation::ReadShared, kBoth}}) {
        SCOPED_TRACE(k.passThrough);
        Rig<AccessRead> rig;
        rig.master.attributes = kOuterWriteBackAllocate;
        // Attributes are handed over when a channel is created, so a change takes effect only
        // after reopening it.
        rig.master.close();
        rig.master.open();
        // The page base, attributes and pass-through flag are set before getTransaction, because
        // the transaction it returns already has the moved address and the translated operation.
        rig.router.decision = [&](RemapRequest& r) {
            r.requestAttributes = kOuterNonCacheable;
            r.coherentPassThrough = k.passThrough;
            r.remappedPageBase = 0x80000000;
            pv::Transaction* t = r.getTransaction();
            EXPECT_EQ(r.state, RemapRequest::TransactionObtained);
            EXPECT_EQ(t->address, 0x80000234u);
            EXPECT_EQ(t->access->operation, k.seen);
            EXPECT_EQ(*t->attributes, kOuterWriteBackAllocate) << "a copy of the channel's attributes";
            EXPECT_NE(t->attributes, r.channelAttributes);
            r.completeTransaction(pv::ABORT);
            return 0u;
        };
        rig.master.access.operation = ACEOperation::ReadShared;
        rig.master.access.responseFlags = kBoth;
        EXPECT_EQ(rig.master.send(0x1234), pv::ABORT);
        // The translation is undone for the requester, unlike a completion without getTransaction,
        // which leaves NoOperation behind.
        EXPECT_EQ(rig.router.operationAfterRoute, ACEOperation::ReadShared);
        EXPECT_EQ(rig.router.flagsAfterRoute, k.flagsAfter);
        EXPECT_EQ(rig.master.revocations, 1);
        EXPECT_EQ(rig.slave.calls + rig.slave.routes, 0);
    }
}

TEST(RemapRequest, CoherencyTableChoice) {
    struct Case {
        const char* name;
        TransactionAttributes channel;
        TransactionAttributes request;
        bool forceOneShot;
        bool passThrough;
        const uint8_t* table;
    };
    const TransactionAttributes system = attrs(TransactionAttributes::System, 0xF, 0xF);
    const TransactionAttributes outerOnlyHint = attrs(TransactionAttributes::InnerShareable, 0x0, 0x8);
    // A null table means operations go through unchanged. Pass-through takes precedence over the
    // other inputs, and forceOneShot matters only on a coherent channel: the system and
    // non-shareable rows set it and still get null.
    const Case cases[] = {
        {"coherent, stays coherent", kOuterWriteBackAllocate, kOuterWriteBackAllocate, false, false, nullptr},
        {"coherent, forced one-shot", kOuterWriteBackAllocate, kInnerReadAllocate, true, false,
         pv::kOneShotCoherencyTable},
        {"coherent, made non-cacheable", kOuterWriteBackAllocate, kOuterNonCacheable, false, false,
         pv::kOneShotCoherencyTable},
        {"non-shareable, made coherent", kNonShareable, kInnerReadAllocate, false, false,
         pv::kNonSnoopingCoherencyTable},
        {"outer hint alone counts", kNonShareable, outerOnlyHint, false, false,
         pv::kNonSnoopingCoherencyTable},
        {"system shareability is not coherent", system, system, true, false, nullptr},
        {"neither", kNonShareable, kOuterNonCacheable, true, false, nullptr},
        {"pass-through wins", kNonShareable, kNonShareable, true, true,
         pv::kCoherentPassThroughCoherencyTable},
        {"pass-through on coherent", kOuterWriteBackAllocate, kOuterNonCacheable, false, true,
         pv::kCoherentPassThroughCoherencyTable},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        pv::RemapRequestAttributes d;
        d.requestAttributes = k.request;
        d.forceOneShot = k.forceOneShot;
        d.coherentPassThrough = k.passThrough;
        EXPECT_EQ(pv::chooseCoherencyTable(k.channel, d), k.table);
    }
}

// The installed table applies to the later requests of the channel.
template <class T> struct TranslationCase {
    TransactionAttributes channel;
    TransactionAttributes request;
    bool passThrough;
    ACEOperation sent;
    ACEOperation expected;
    uint8_t flagsAfter;
};

// The first request lets the decision install the table and the second is the one checked, so
// operation and flags are set anew between them. T is deduced from the case, which ties each row
// to a direction.
template <class T> void checkTranslation(const TranslationCase<T>& k) {
    Rig<T> rig;
    rig.master.attributes = k.channel;
    rig.master.close();
    rig.master.open();
    rig.router.decision = [&](RemapRequest& r) {
        r.requestAttributes = k.request;
        r.coherentPassThrough = k.passThrough;
        return 0u;
    };
    // The slave raises both response bits on every answer, so flagsAfter shows whether the table
    // clears them on the way back.
    rig.slave.onRequest = [](pv::DownstreamRequest<T>* r) {
        r->access->responseFlags |= kBoth;
        return pv::OK;
    };
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    rig.master.access.operation = k.sent;
    rig.master.access.responseFlags = 0;
    EXPECT_EQ(rig.master.send(0x1238), pv::OK);
    // The slave has logged both requests; the last entry is the translated one.
    EXPECT_EQ(rig.slave.operations.back(), k.expected);
    EXPECT_EQ(rig.master.access.operation, k.sent) << "restored for the requester";
    EXPECT_EQ(rig.master.access.responseFlags, k.flagsAfter);
}

TEST(RemapRequest, CoherencyTranslationOfLaterRequests) {
    // Pass-through is not a plain identity: MakeInvalid arrives as CleanInvalid, while ReadShared
    // is unchanged. The last row has no table at all and serves as the baseline.
    const TranslationCase<AccessRead> reads[] = {
        {kNonShareable, kInnerReadAllocate, false, ACEOperation::ReadUnique, ACEOperation::ReadNoSnoop, 0},
        {kOuterWriteBackAllocate, kOuterNonCacheable, false, ACEOperation::ReadShared, ACEOperation::ReadOnce,
         0},
        {kNonShareable, kNonShareable, true, ACEOperation::MakeInvalid, ACEOperation::CleanInvalid, kBoth},
        {kNonShareable, kNonShareable, true, ACEOperation::ReadShared, ACEOperation::ReadShared, kBoth},
        {kNonShareable, kNonShareable, false, ACEOperation::ReadShared, ACEOperation::ReadShared, kBoth},
    };
    for (const auto& k : reads)
        checkTranslation(k);
    // An Evict still reaches the slave, but as NoOperation, so the translation replaces the
    // operation without dropping the request.
    const TranslationCase<AccessWrite> writes[] = {
        {kOuterWriteBackAllocate, kOuterNonCacheable, false, ACEOperation::WriteBack,
         ACEOperation::PseudoWriteOnce, 0},
        {kOuterWriteBackAllocate, kOuterNonCacheable, false, ACEOperation::Evict, ACEOperation::NoOperation,
         0},
        {kNonShareable, kInnerReadAllocate, false, ACEOperation::WriteUnique, ACEOperation::WriteNoSnoop, 0},
        {kNonShareable, kNonShareable, true, ACEOperation::WriteBack, ACEOperation::WriteBack, kBoth},
    };
    for (const auto& k : writes)
        checkTranslation(k);
}

TEST(RemapRequest, DecisionGroupsRecordTheRoute) {
    Rig<AccessRead> rig;
    pv::RemapDecisionGroup own, extra;
    rig.router.group = &own;
    rig.router.decision = [&](RemapRequest& r) {
        // The router's own group is already on the list, so adding one makes two.
        r.addDecisionGroup(extra);
        EXPECT_EQ(r.decisionGroups.size(), 2u);
        return 0u;
    };
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    EXPECT_FALSE(own.isEmpty());
    EXPECT_FALSE(extra.isEmpty());
    // Revoking through one group revokes the channel itself, and the other group then drops its
    // decision for that channel.
    extra.revokeAll();
    EXPECT_EQ(rig.master.revocations, 1);
    EXPECT_TRUE(own.isEmpty()) << "the revoked channel leaves every group";
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    EXPECT_EQ(rig.router.decisions, 2);

    // A group destroyed during the decision: the route is revoked at once, nothing dangles.
    auto doomed = std::make_unique<pv::RemapDecisionGroup>();
    rig.router.group = nullptr;
    rig.router.decision = [&](RemapRequest& r) {
        r.addDecisionGroup(*doomed);
        // The group dies after being added but before the route is recorded. The request is still
        // answered with OK; only the route is not kept.
        doomed.reset();
        return 0u;
    };
    // The current channel is routed for page 0x1000. Setting the flag by hand makes the next send
    // replace it, so that 0x2000 gets a decision of its own.
    rig.master.revoked = true; // a fresh channel
    EXPECT_EQ(rig.master.send(0x2000), pv::OK);
    // One revocation came from extra.revokeAll and one from the destroyed group. Closing a channel
    // adds none, since the observer is removed first.
    EXPECT_EQ(rig.master.revocations, 2);
}

TEST(RemapRequest, InterposedHandlerOnlyForItsDirection) {
    // Declared outside the blocks so that the watchers outlive each rig, whose channel holds a
    // plain pointer to the handler.
    pvtest::FakeHandler<AccessRead> readWatcher;
    pvtest::FakeHandler<AccessWrite> writeWatcher;
    {
        Rig<AccessRead> rig;
        rig.router.decision = [&](RemapRequest& r) {
            r.setInterposedHandler(&readWatcher);
            return 0u;
        };
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        // The interposed handler stands in front of the slave. The assertion stops the test before
        // an index could run past the list.
        ASSERT_EQ(rig.master.channel->handlers.size(), 2u);
        EXPECT_EQ(rig.master.channel->handlers[0], &readWatcher);
    }
    {
        Rig<AccessRead> rig;
        rig.router.decision = [&](RemapRequest& r) {
            // A write handler cannot serve a read channel, so it is left out and only the slave
            // remains.
            r.setInterposedHandler(&writeWatcher);
            return 0u;
        };
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        EXPECT_EQ(rig.master.channel->handlers.size(), 1u);
    }
    {
        Rig<AccessRead> rig;
        rig.router.decision = [&](RemapRequest& r) {
            r.setInterposedHandler(&readWatcher);
            // Changed after the handler was set, and the handler is still dropped, so the
            // direction counts as it stands when the decision returns.
            r.isRead = false; // no longer matches the request
            return 0u;
        };
        EXPECT_EQ(rig.master.send(0x1234), pv::OK);
        EXPECT_EQ(rig.master.channel->handlers.size(), 1u);
    }
}

TEST(RemapRequest, SpecialDecisionValues) {
    Rig<AccessRead> rig;
    rig.router.decision = [](RemapRequest&) { return pv::kRemapDecodeAbort; };
    EXPECT_EQ(rig.master.send(0x1234), pv::DECODEABORT);
    // The abort output terminates the route like any slave. Without a fresh channel the second
    // send would follow that route and the value 7 would never be asked for.
    rig.master.revoked = true;
    // The rig has one output, so 0 is the only valid index; its router sends anything higher to
    // the abort slave.
    rig.router.decision = [](RemapRequest&) { return 7u; }; // past the outputs
    EXPECT_EQ(rig.master.send(0x1234), pv::DECODEABORT);
}

TEST(RemapRequest, RouteThatNobodyTerminatesDoesNotKeepTheTracker) {
    Rig<AccessRead> rig;
    // The slave now answers at once without narrowing or ending the route. With no real end the
    // route cannot be kept, so the channel is revoked after the request and nothing added by
    // getTransaction stays on it.
    rig.slave.terminates = false;
    rig.router.decision = [](RemapRequest& r) {
        r.getTransaction();
        return 0u;
    };
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    EXPECT_EQ(rig.slave.calls, 1);
    EXPECT_EQ(rig.master.revocations, 1);
    EXPECT_TRUE(rig.master.channel->handlers.empty());
}

TEST(RemapRequest, GetTransactionKeepsTheRouteForTheRealEnd) {
    Rig<AccessRead> rig;
    rig.router.decision = [](RemapRequest& r) {
        r.remappedPageBase = 0x80000000;
        // Obtaining the transaction without completing it lets routing go on to the chosen output,
        // with the address already moved.
        pv::Transaction* t = r.getTransaction();
        EXPECT_EQ(t->address, 0x80000234u);
        return 0u;
    };
    EXPECT_EQ(rig.master.send(0x1234), pv::OK);
    EXPECT_EQ(rig.master.revocations, 0);
    // Only the slave is left, so whatever getTransaction needed during the routing is off the
    // channel before the next request.
    ASSERT_EQ(rig.master.channel->handlers.size(), 1u);
    EXPECT_EQ(rig.master.channel->handlers[0], &rig.slave);
    // Follows the kept route: offset 0x238 in the moved page gives 0x80000238.
    EXPECT_EQ(rig.master.send(0x1238), pv::OK);
    EXPECT_EQ(rig.slave.addresses, std::vector<uint64_t>({0x80000234, 0x80000238}));
}

} // namespace

// Bus masters and their legacy generators against a small memory at the other end of "pvbus_m":
// route lookups per page, the cached path, revocation, reset marking, the page check, direct
// access and the master's component side.

#include "pv/bus_master.h"

#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "model/base/rebo_trace_stub.h"
#include "pv/pv_payloads.h"
#include "tests/pv/bus_test_memory.h"
#include "tests/pv/channel_fakes.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bus_master_test {

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pvtest::TestMemory;

// Wires a master's bus port to the test memory and takes one generator from it. Tests drive
// traffic through gen and read the result from the memory's counters and the master's channel
// cache. The master owns gen, so the pointer is dead once the master is gone. Members go in
// reverse order, which destroys the memory first, while the master still exists.
struct Rig {
    std::unique_ptr<pv::BusMasterImpl> master;
    TestMemory memory;
    pv::TransactionGenerator* gen = nullptr;

    // With the default null context the master has no trace stub, so a test of trace sources has
    // to pass a context that outlives the rig.
    explicit Rig(vk::SimulationContext* context = nullptr)
        : master(std::make_unique<pv::BusMasterImpl>("top.cpu0.busmaster", context)) {
        vk::connectPorts(&master->busPort(), &memory.port);
        gen = master->create();
    }
    // Walks the read cache and counts what is there, so a revoked channel drops out of the number.
    // Write channels live elsewhere and don't show up here.
    size_t cachedReadChannels() {
        size_t n = 0;
        master->channelEnd().readCache.forEachChannel([&](pv::Channel<AccessRead>*) { ++n; });
        return n;
    }
    // Takes a snapshot of the generations in walk order. Two snapshots can be compared element by
    // element as long as no channel was added or revoked in between.
    std::vector<uint16_t> readGenerations() {
        std::vector<uint16_t> g;
        master->channelEnd().readCache.forEachChannel(
            [&](pv::Channel<AccessRead>* c) { g.push_back(c->masterGeneration); });
        return g;
    }
};

// The four writes land on separate bytes of page 0x1000 (0x1001, 0x1002 to 0x1003, 0x1004 to
// 0x1007, 0x1008 to 0x100F), so no value overwrites another before it is read back.
TEST(BusMaster, SingleBeatAccessesRouteOncePerPageThenTakeTheCachedPath) {
    Rig rig;
    const uint8_t v8 = 0x5A;
    const uint16_t v16 = 0xBEEF;
    const uint32_t v32 = 0x12345678;
    const uint64_t v64 = 0x0123456789ABCDEFull;
    EXPECT_TRUE(rig.gen->write8(0x1001, &v8));
    EXPECT_TRUE(rig.gen->write16(0x1002, &v16));
    EXPECT_TRUE(rig.gen->write32(0x1004, &v32));
    EXPECT_TRUE(rig.gen->write64(0x1008, &v64));
    EXPECT_EQ(rig.memory.routes, 1); // one write channel for the page
    uint8_t r8 = 0;
    uint16_t r16 = 0;
    uint32_t r32 = 0;
    uint64_t r64 = 0;
    EXPECT_TRUE(rig.gen->read8(0x1001, &r8));
    EXPECT_TRUE(rig.gen->read16(0x1002, &r16));
    EXPECT_TRUE(rig.gen->read32(0x1004, &r32));
    EXPECT_TRUE(rig.gen->read64(0x1008, &r64));
    EXPECT_EQ(r8, v8);
    EXPECT_EQ(r16, v16);
    EXPECT_EQ(r32, v32);
    EXPECT_EQ(r64, v64);
    EXPECT_EQ(rig.memory.routes, 2); // and one read channel
    // Each access is served, 4 writes and 4 reads, while routes grows just on the first use of a
    // page in one direction.
    EXPECT_EQ(rig.memory.served, 8);
    EXPECT_EQ(rig.gen->getLatency(), 40u);

    // A second page is routed once; back on the first page the map finds the cached channel.
    EXPECT_TRUE(rig.gen->read32(0x2000, &r32));
    EXPECT_TRUE(rig.gen->read32(0x2004, &r32));
    EXPECT_TRUE(rig.gen->read32(0x1004, &r32));
    EXPECT_EQ(r32, v32);
    // One write route and one read route for page 0x1000, plus one read route for 0x2000, make 3.
    // The reads at 0x2004 and 0x1004 add none.
    EXPECT_EQ(rig.memory.routes, 3);
    EXPECT_EQ(rig.cachedReadChannels(), 2u);

    // A failed read leaves the variable alone.
    r32 = 0xCAFE;
    EXPECT_FALSE(rig.gen->read32(0xFFFE, &r32)); // runs past the memory: ABORT
    EXPECT_EQ(r32, 0xCAFEu);
}

// A generator remembers channels that the master's cache also knows, so the two lifetimes have to
// be untangled when the generator goes first. Here the deleted generator has stored a channel in
// both directions.
TEST(BusMaster, AGeneratorDeletedEarlyLeavesTheChannelsItStored) {
    Rig rig;
    pv::TransactionGenerator* other = rig.master->create();
    uint32_t v = 0;
    const uint32_t w = 5;
    ASSERT_TRUE(other->read32(0x1000, &v));
    ASSERT_TRUE(other->write32(0x1000, &w));
    ASSERT_TRUE(rig.gen->read32(0x1000, &v));
    // Deleting the generator also takes it off the master's list, so the count falls from 2 to 1
    // and the master won't delete it a second time.
    delete other;
    EXPECT_EQ(rig.master->generatorCount(), 1u);
    // Revoking the channels must not reach the deleted generator.
    rig.master->busMapChanged(0, 0x10000);
    // The surviving generator was told of the revocation: its stored pointer is null, so the next
    // read looks for a channel afresh instead of following a stale one. The 5 it reads was written
    // by the deleted generator.
    EXPECT_EQ(static_cast<pv::TransactionGeneratorImpl*>(rig.gen)->storedReadChannel(), nullptr);
    EXPECT_TRUE(rig.gen->read32(0x1000, &v));
    EXPECT_EQ(v, 5u);
}

// Each case caches read channels for four pages, leaving 0x4000 out, then revokes a range. A
// channel goes if its page meets the range anywhere, even in one byte. An empty or wrapping range
// revokes none of these finished channels.
TEST(BusMaster, BusMapChangedRevokesOverlappingChannels) {
    struct Case {
        const char* what;
        uint64_t base, size;
        std::vector<uint64_t> survivors; // page addresses still cached
        // Set where the range is empty or wraps. The observer then hears first 1 and last 0, a
        // pair that holds no address.
        bool observerHearsEmpty;
    };
    // The wrapping case ends at 0x2000 + 0xFFFFFFFFFFFFEFFF - 1, which overflows to 0xFFE, below
    // its base. "several pages" runs from 0x1800 to 0x37FF and so touches 0x1000, 0x2000 and
    // 0x3000. "the gap between" covers 0x4000 to 0x4FFF, which no channel uses.
    const std::vector<Case> cases = {
        {"size 0", 0x2000, 0, {0x1000, 0x2000, 0x3000, 0x5000}, true},
        {"wraps the address space", 0x2000, ~uint64_t(0) - 0x1000, {0x1000, 0x2000, 0x3000, 0x5000}, true},
        {"one byte at a page start", 0x2000, 1, {0x1000, 0x3000, 0x5000}, false},
        {"one byte at a page end", 0x2FFF, 1, {0x1000, 0x3000, 0x5000}, false},
        {"several pages", 0x1800, 0x2000, {0x5000}, false},
        {"the gap between", 0x4000, 0x1000, {0x1000, 0x2000, 0x3000, 0x5000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig per case keeps routes, cache and observer notices from carrying over.
        Rig rig;
        pvtest::FakeBusMasterObserver observer;
        rig.gen->setBusMasterObserver(&observer);
        uint32_t v = 0;
        for (uint64_t page : {0x1000, 0x2000, 0x3000, 0x5000})
            ASSERT_TRUE(rig.gen->read32(page + 4, &v));
        ASSERT_EQ(rig.cachedReadChannels(), 4u);
        rig.master->busMapChanged(c.base, c.size);
        // The comparison depends on order: the survivors are listed by rising address, which is
        // also the order in which the pages were read.
        std::vector<uint64_t> left;
        rig.master->channelEnd().readCache.forEachChannel(
            [&](pv::Channel<AccessRead>* ch) { left.push_back(ch->upstream.first); });
        EXPECT_EQ(left, c.survivors);
        // The observer hears one notice for the one map, with the range (or the empty one).
        ASSERT_EQ(observer.invalidated.size(), 1u);
        if (c.observerHearsEmpty)
            EXPECT_EQ(observer.invalidated[0], std::make_pair(uint64_t(1), uint64_t(0)));
        else
            EXPECT_EQ(observer.invalidated[0], std::make_pair(c.base, c.base + c.size - 1));
        // A revoked page is routed again; the generator's stored channel was forgotten.
        const int before = rig.memory.routes;
        for (uint64_t page : {0x1000, 0x2000, 0x3000, 0x5000})
            ASSERT_TRUE(rig.gen->read32(page + 8, &v));
        // Four pages are read again and the survivors need no route. With one byte revoked at
        // 0x2000 that leaves 4 - 3 = 1 new route, and with several pages revoked 4 - 1 = 3.
        EXPECT_EQ(rig.memory.routes - before, int(4 - c.survivors.size()));
    }
}

// While its first request is still in the memory, a channel is pending and not yet cached. A map
// change at that moment drops it even though the range given is empty, unlike the finished
// channels in the size 0 case. The request itself still completes.
TEST(BusMaster, BusMapChangeDuringAFirstRequestRevokesThePendingChannel) {
    Rig rig;
    pv::BusMaster* master = rig.master.get();
    // The hook runs inside the memory's handling of the request, so it sees the master in
    // mid-access.
    rig.memory.during = [&](pv::AccessBeatIterator*, const pv::TransactionAttributes&) {
        EXPECT_EQ(master->channelEnd().readCache.pendingCount(), 1u);
        master->busMapChanged(0, 0);
    };
    uint32_t v = 0;
    EXPECT_TRUE(rig.gen->read32(0x1000, &v));
    EXPECT_EQ(master->channelEnd().readCache.pendingCount(), 0u);
    EXPECT_EQ(rig.cachedReadChannels(), 0u);
    // The second read is a first request again, so a hook left in place would revoke its channel
    // too.
    rig.memory.during = nullptr;
    EXPECT_TRUE(rig.gen->read32(0x1000, &v));
    // Two routes for one page show that the revoked channel was not kept for the second read.
    EXPECT_EQ(rig.memory.routes, 2);
}

// Clear is the non-zero level and Set the zero one. The port remembers the last level and marks
// when it goes from zero to non-zero. Marking changes a channel's masterGeneration but leaves the
// channel in the cache.
TEST(BusMaster, ResetSignalMarksCachedChannelsOnARisingLevel) {
    Rig rig;
    uint32_t v = 0;
    ASSERT_TRUE(rig.gen->read32(0x1000, &v));
    ASSERT_TRUE(rig.gen->read32(0x3000, &v));
    vk::Signal driver;
    vk::connectPorts(&driver, &rig.master->resetPort());
    const std::vector<uint16_t> start = rig.readGenerations();

    driver.setValue(vk::Signal::Clear); // non-zero without a zero before it
    EXPECT_EQ(rig.readGenerations(), start);
    // The fall to zero marks nothing by itself; it just makes the next non-zero level count as a
    // rise.
    driver.setValue(vk::Signal::Set);
    EXPECT_EQ(rig.readGenerations(), start);
    driver.setValue(vk::Signal::Clear); // the level rises after a zero: marked
    const std::vector<uint16_t> marked = rig.readGenerations();
    // Still two channels: the reset did not evict them, so the old and new snapshots line up by
    // index.
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_NE(marked[0], start[0]);
    EXPECT_NE(marked[1], start[1]);
    driver.setValue(vk::Signal::Clear); // repeated: nothing
    EXPECT_EQ(rig.readGenerations(), marked);

    // The control port's reset marks unconditionally.
    pv::TransactionMasterControl control;
    vk::connectPorts(&control, &rig.master->masterControl());
    // The signal has not moved since the last snapshot, so a change seen now comes from the
    // control port alone.
    control.reset();
    EXPECT_NE(rig.readGenerations(), marked);
}

// The first read caches the channel, so the second is in flight on the cached path when the hook
// resets the master. The channel's generation moves under the request, and the read fails although
// it had reached the memory.
TEST(BusMaster, AResetDuringARequestAnswersResetOccurredAndReportsADeadlock) {
    Rig rig;
    pvtest::FakeBusMasterObserver observer;
    rig.gen->setBusMasterObserver(&observer);
    uint32_t v = 0;
    ASSERT_TRUE(rig.gen->read32(0x1000, &v));
    pv::BusMasterImpl* master = rig.master.get();
    rig.memory.during = [&](pv::AccessBeatIterator*, const pv::TransactionAttributes&) {
        master->masterReset();
    };
    EXPECT_FALSE(rig.gen->read32(0x1004, &v));
    ASSERT_EQ(observer.deadlocks.size(), 1u);
    // The flags stand in the same order as the trace fields MASTER_RESET, INTERCONNECT_RESET and
    // SLAVE_RESET. Here the master alone was reset.
    EXPECT_EQ(observer.deadlocks[0], std::make_tuple(true, false, false));
    // Without this the next read would be reset in flight as well. Its success shows that the
    // failure does not stick to the channel or the generator.
    rig.memory.during = nullptr;
    EXPECT_TRUE(rig.gen->read32(0x1004, &v));
}

// A burst passes if its offset in the page plus beats shifted left by log2 is at most 4096. 0x1FE0
// with 8 beats of 4 bytes gives 4064 + 32 = 4096 and is sent; 0x1FFF with one beat of 2 bytes
// gives 4095 + 2 = 4097 and is refused. A size of 1 shifted by 40 does not fit in 32 bits, so the
// sum must be formed without losing it.
TEST(BusMaster, BurstsCrossingTheirPageAreRefusedOnBothPaths) {
    struct Case {
        uint64_t address;
        int32_t log2;
        uint32_t beats;
        bool sent;
    };
    const Case cases[] = {
        {0x1FE4, 2, 8, false},                                                 // 0xFE4 + 32 = 4100
        {0x1FFC, 2, 1, true},                                                  // exactly 4096
        {0x1FE0, 2, 8, true},   {0x1FFF, 1, 1, false}, {0x1000, 13, 1, false}, // larger than a page
        {0x1000, 40, 1, false},                                                // no shift overflow
        {0x1FFF, -1, 1, true},                                                 // no beat size: not checked
    };
    for (bool cachedFirst : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.address) + " log2 " + std::to_string(c.log2) +
                         (cachedFirst ? " cached" : ""));
            Rig rig;
            uint32_t v = 0;
            // All the cases start in page 0x1000, so this read leaves a channel that the burst can
            // reuse. Without it the burst has to take the routing path, and the check must hold
            // there too.
            if (cachedFirst) {
                ASSERT_TRUE(rig.gen->read32(0x1000, &v));
            }
            const int servedBefore = rig.memory.served;
            std::vector<uint8_t> data(64);
            // Prefilled so that a beat whose status was never written shows up: a refused burst
            // still has to report ABORT for each of its beats.
            std::vector<uint8_t> status(c.beats, 0xEE);
            const bool ok = rig.gen->readBurst(c.address, data.data(), c.log2, c.beats, false, status.data());
            EXPECT_EQ(ok, c.sent);
            // A burst counts as one served access however many beats it has, and a refused one
            // never reaches the memory.
            EXPECT_EQ(rig.memory.served - servedBefore, c.sent ? 1 : 0);
            EXPECT_EQ(status, std::vector<uint8_t>(c.beats, c.sent ? pv::OK : pv::ABORT));
            EXPECT_EQ(static_cast<pv::TransactionGeneratorImpl*>(rig.gen)->accessRecord().beatCount,
                      1u); // single accesses after the burst
        }
    }
}

// Attributes are part of what selects a channel, so a change in them must not leave an old channel
// in use, while setting the same value again should not cost a new lookup.
TEST(BusMaster, DebugBitSelectsItsOwnChannelAndUnchangedAttributesKeepTheStoredOne) {
    Rig rig;
    uint32_t v = 0;
    ASSERT_TRUE(rig.gen->read32(0x1000, &v));
    ASSERT_TRUE(rig.gen->read32(0x1004, &v, true));
    EXPECT_EQ(rig.memory.routes, 2);
    ASSERT_EQ(rig.memory.routedAttributes.size(), 2u);
    EXPECT_FALSE(rig.memory.routedAttributes[0].isDebug());
    EXPECT_TRUE(rig.memory.routedAttributes[1].isDebug());
    // The debug read went to the same page but got a route and a map of its own.
    EXPECT_EQ(rig.master->channelEnd().readCache.mapCount(), 2u);

    auto* impl = static_cast<pv::TransactionGeneratorImpl*>(rig.gen);
    pv::Channel<AccessRead>* stored = impl->storedReadChannel();
    ASSERT_NE(stored, nullptr);
    rig.gen->setPrivileged(false); // already so
    // The setter noticed that nothing changed and kept the stored pointer.
    EXPECT_EQ(impl->storedReadChannel(), stored);
    rig.gen->setPrivileged(true);
    // The stored channel belongs to the unprivileged attributes, so a real change has to forget
    // it. Otherwise the next access would go out with the old ones.
    EXPECT_EQ(impl->storedReadChannel(), nullptr);
    rig.gen->setMasterId(7);
    rig.gen->setPhysicalAddressSpace(3);
    ASSERT_TRUE(rig.gen->read32(0x1000, &v, true));
    const pv::TransactionAttributes& a = rig.memory.routedAttributes.back();
    // Address space 3 has both of its low bits set, and both the non-secure and the NSE flag read
    // true. The debug flag comes from the read call, not from a setter.
    EXPECT_TRUE(a.isPrivileged() && a.isNonSecure() && a.isNSE() && a.isDebug());
    EXPECT_EQ(a.masterId, 7u);
}

TEST(BusMaster, DirectAccessDescriptors) {
    struct Case {
        const char* what;
        bool grant, hint, isRead;
        bool granted;
        // Bit 0 stands for reading and bit 1 for writing. A refusal names the directions refused:
        // 1 for a read, 2 for a write, 3 when the memory's hint covers both. A grant gives 3
        // whichever direction was asked for.
        uint32_t kind;
    };
    const Case cases[] = {
        {"granted read", true, false, true, true, 3},
        {"granted write", true, false, false, true, 3},
        {"refused read", false, false, true, false, 1},
        {"refused write", false, false, false, false, 2},
        {"refused, both directions", false, true, true, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.memory.grantWindow = c.grant;
        rig.memory.bothDirectionsHint = c.hint;
        pv::AccessHeader header;
        header.operation = pv::ACEOperation::ReadOnce;
        pv::TransactionAttributes attrs;
        pv::DirectAccessDescriptor d;
        // The address lies in the middle of a page, yet the window granted is the whole page,
        // 0x2000 to 0x2FFF. The host pointer belongs to the window's first byte, not to 0x2345.
        EXPECT_EQ(rig.gen->requestDirectAccess(c.isRead, &attrs, &header, 0x2345, &d), c.granted);
        // The caller's header has to come back with the operation it went in with.
        EXPECT_EQ(header.operation, pv::ACEOperation::ReadOnce);
        EXPECT_EQ(d.accessKind, c.kind);
        if (c.granted) {
            EXPECT_EQ(d.first, 0x2000u);
            EXPECT_EQ(d.last, 0x2FFFu);
            EXPECT_EQ(d.hostPointer, &rig.memory.bytes[0x2000]);
            EXPECT_EQ(d.readLatency, 3u);
            EXPECT_EQ(d.writeLatency, 4u);
        } else {
            EXPECT_EQ(d.hostPointer, nullptr);
            EXPECT_EQ(d.readLatency, 0u);
        }
    }

    // A window with a tag window grants where both meet, the pointer moved to match.
    Rig rig;
    rig.memory.grantWindow = true;
    static uint8_t tags[256];
    // The memory offers page 0x3000 to 0x3FFF and the tag window covers 0x3100 to 0x31FF. What is
    // granted is the overlap, so the host pointer moves up by 0x100 along with the first address.
    rig.memory.during = [&](pv::AccessBeatIterator* a, const pv::TransactionAttributes&) {
        a->tagWindow.tags = tags;
        a->tagWindow.first = 0x3100;
        a->tagWindow.last = 0x31FF;
    };
    pv::AccessHeader header;
    pv::DirectAccessDescriptor d;
    // Null attributes are accepted here, unlike in the loop above, which passes a set of its own.
    EXPECT_TRUE(rig.gen->requestDirectAccess(true, nullptr, &header, 0x3100, &d));
    EXPECT_EQ(d.first, 0x3100u);
    EXPECT_EQ(d.last, 0x31FFu);
    EXPECT_EQ(d.hostPointer, &rig.memory.bytes[0x3100]);
}

TEST(BusMaster, TagAccesses) {
    Rig rig;
    // A tag read without a data buffer reads into scratch room as large as the access (32 bytes).
    uint8_t tags[4] = {};
    uint8_t status = 0;
    for (size_t i = 0; i < 32; ++i)
        rig.memory.bytes[0x1000 + i] = uint8_t(i);
    std::vector<uint8_t*> seenTags;
    rig.memory.during = [&](pv::AccessBeatIterator* a, const pv::TransactionAttributes&) {
        seenTags.push_back(a->tagBuffer);
    };
    EXPECT_TRUE(rig.gen->readWithTags(0x1000, 5, nullptr, &status, tags));
    EXPECT_EQ(status, pv::OK);
    // The memory sees the caller's own tag buffer, not a copy, and sees it once for the whole
    // access.
    EXPECT_EQ(seenTags, std::vector<uint8_t*>{tags});
    // The generator reuses one access record. A tag pointer left in it would go out with the next
    // plain access and point at a buffer the caller may have dropped.
    EXPECT_EQ(static_cast<pv::TransactionGeneratorImpl*>(rig.gen)->accessRecord().tagBuffer, nullptr);

    // Neither data nor tags: nothing is sent.
    const int served = rig.memory.served;
    EXPECT_FALSE(rig.gen->writeWithTags(0x1000, 2, nullptr, nullptr, nullptr));
    EXPECT_EQ(rig.memory.served, served);

    // Tags alone: a far-atomic metadata request; its serviced flag is the answer.
    pv::FarAtomicPayload* seen = nullptr;
    uint32_t requestClass = 0;
    rig.memory.during = [&](pv::AccessBeatIterator* a, const pv::TransactionAttributes& attrs) {
        seen = pv::farAtomicPayloadOf(a->payload);
        requestClass = attrs.requestClassValue();
        if (seen) seen->serviced = 1;
    };
    EXPECT_TRUE(rig.gen->writeWithTags(0x1040, -1, nullptr, nullptr, tags));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(requestClass, uint32_t(pv::RequestFarAtomic));
}

// Builds the master through its factory and reaches it by port names, where the other cases
// construct the class directly.
TEST(BusMaster, ComponentPortsEventsAndGenerators) {
    // The factory is handed back through release() and not deleted, hence the custom deleter. The
    // component it made is a separate object with an owner of its own.
    std::unique_ptr<vk::ComponentFactory, void (*)(vk::ComponentFactory*)> factory(
        pv::createBusMasterFactory(), [](vk::ComponentFactory* f) { f->release(); });
    std::unique_ptr<vk::ComponentBase> component(factory->instantiate("cpu0.bm", nullptr, vk::Params()));
    ASSERT_NE(component, nullptr);
    for (const char* port : {"control", "reset", "pvbus_m"})
        EXPECT_NE(component->findPort(port), nullptr) << port;
    auto* master = dynamic_cast<pv::BusMasterImpl*>(component.get());
    ASSERT_NE(master, nullptr);

    // Exit requests, errors and warnings are answered only with the behaviours bound.
    EXPECT_FALSE(master->onBusMapEvent(pv::EXIT_REQUEST, nullptr));
    EXPECT_FALSE(master->onBusMapEvent(pv::ERROR_REPORT, "e"));
    EXPECT_FALSE(master->onBusMapEvent(99, nullptr));
    struct Owner {
        std::vector<std::pair<std::string, int>> messages;
        int quits = 0;
        void message(const std::string& t, int s) { messages.emplace_back(t, s); }
        void quit() { ++quits; }
    } owner;
    // Declared after owner and so destroyed before it: the bindings hold a pointer to owner and
    // must not outlast it.
    vk::VKControlProtocol up;
    up.message.addBehaviour(vk::BehaviourBinding(&owner, &Owner::message));
    up.quit.addBehaviour(vk::BehaviourBinding(&owner, &Owner::quit));
    // "$control" and "control" are two ports. The first carries quit and message up to the owner,
    // the second hands out generators and takes resets.
    vk::connectPorts(&up, component->findPort("$control"));
    EXPECT_TRUE(master->onBusMapEvent(pv::EXIT_REQUEST, nullptr));
    EXPECT_TRUE(master->onBusMapEvent(pv::ERROR_REPORT, "bad"));
    EXPECT_TRUE(master->onBusMapEvent(pv::WARNING_REPORT, "odd"));
    EXPECT_EQ(owner.quits, 1);
    // The severity is chosen by the kind of event: an error arrives as -1 and a warning as 0. The
    // exit request adds no message, it goes to quit.
    EXPECT_EQ(owner.messages, (std::vector<std::pair<std::string, int>>{{"bad", -1}, {"odd", 0}}));

    // Generators come through "control" and stay owned by the master; one deleted early leaves.
    pv::TransactionMasterControl control;
    vk::connectPorts(&control, component->findPort("control"));
    pv::TransactionGenerator* a = control.createTransactionGenerator();
    pv::TransactionGenerator* b = control.createTransactionGenerator();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, a);
    EXPECT_EQ(master->generatorCount(), 2u);
    // b is left alone on purpose of ownership: it goes with the master when the component is
    // destroyed, so deleting it here is not needed.
    delete a;
    EXPECT_EQ(master->generatorCount(), 1u);
    EXPECT_EQ(master->traceStub(), nullptr); // no simulation context: no debug interface
}

// Trace callback that copies the record into the vector passed at registration. assign replaces
// the old content, so after several events just the last one is left.
void keepRecord(void* out, const YOL::v1::EventClass* c, const uint8_t* record) {
    static_cast<std::vector<uint8_t>*>(out)->assign(record, record + c->getRecordSize());
}

TEST(BusMaster, DeadlockTraceSourceIsPublishedWithASimulationContext) {
    // Declared before the rig so that it outlives the master, which is given a pointer to it.
    vltest::FakeSimulationContext context;
    Rig rig(&context);
    fs::REBOTraceStub* stub = rig.master->traceStub();
    ASSERT_NE(stub, nullptr);
    YOL::v1::TraceSource* source = stub->trace().getTraceSource("ArchMsg.Warning.BusDeadlockDetected");
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->getDescription(), "A potential bus deadlock has been detected");
    ASSERT_EQ(source->getNumFields(), 3u);
    const char* fields[] = {"MASTER_RESET", "INTERCONNECT_RESET", "SLAVE_RESET"};
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_STREQ(source->getField(i)->getName(), fields[i]);
    // One mask bit per field: 0x7 takes all three flags into the record.
    YOL::v1::EventClass* c = source->createEventClass(0x7);
    std::vector<uint8_t> record;
    ASSERT_EQ(c->registerCallback(&keepRecord, &record), 0u);
    // Reporting straight through the generator reaches the trace source without any bus request.
    // The outer flags are set and the middle one is not, so swapped neighbours would show.
    rig.gen->reportPotentialDeadlock(true, false, true);
    ASSERT_EQ(record.size(), 5u); // the class id, then one byte per flag
    EXPECT_EQ(record[2], 1);
    EXPECT_EQ(record[3], 0);
    EXPECT_EQ(record[4], 1);
    // Both the function and the vector's address must match the registration. It is done before
    // record goes out of scope, as the source would otherwise still hold a pointer to it.
    c->unregisterCallback(&keepRecord, &record);
}

} // namespace

} // namespace bus_master_test

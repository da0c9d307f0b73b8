/*
 * Exercises pv::BusCache between four bus masters and four recording memories, with an Owner that
 * plays the cache logic behind the device port. A master's access enters through an upstream port;
 * the cache then either hands its beats to the Owner or forwards it to a downstream memory, as the
 * Owner's routing decision says. The Owner in turn calls back through the control port to move
 * data to and from line storage, pass transactions through and revoke decisions. Each test builds
 * its own Rig, and the calls logged in the Owner and the memories are the evidence for which path
 * was taken. Lines are 32 bytes except where the factory test sets another size.
 */
#include "pv/bus_cache.h"

#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "tests/pv/bus_test_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace bus_cache_test {

namespace {

using pv::AccessBeatIterator;
using pv::Tx_Result;

// A downstream memory that also takes whole transactions, beat by beat from the current one.
struct Downstream : pvtest::MemorySlave {
    // A snapshot of the access record as the downstream received it, kept because the record
    // itself moves on during the transfer.
    struct Call {
        uint64_t address;
        uint32_t beatCount;
        uint32_t currentBeat;
    };
    std::vector<Call> legacyReads, legacyWrites;

    // These handlers take whole transactions and log them separately from the requests that
    // MemorySlave counts, so a test can tell which of the two ways the cache used.
    Downstream() {
        port.read.addBehaviour(vk::BehaviourBinding(this, &Downstream::legacyRead));
        port.write.addBehaviour(vk::BehaviourBinding(this, &Downstream::legacyWrite));
    }
    // Requests served through channels (every one records its attributes).
    int channelReads() const { return int(flagsSeen.size()) - writes; }
    // Stores each beat's bytes and lets completeBeat() record OK, advance a->data and report
    // whether beats remain. The bus address is not part of the record, so it is advanced by hand.
    // At least one beat is moved, since the test comes after the copy.
    template <bool IsRead> Tx_Result transfer(pv::Transaction t, std::vector<Call>& log) {
        AccessBeatIterator* a = t.access;
        log.push_back({t.address, a->beatCount, a->currentBeat});
        const uint32_t b = a->beatBytes();
        uint64_t address = t.address;
        do {
            // Only the low 16 bits of the address select the byte, so 0x14010 and 0x4010 share one
            // cell.
            uint8_t* mem = &bytes[address & 0xFFFF];
            if (IsRead)
                std::memcpy(a->data, mem, b);
            else
                std::memcpy(mem, a->data, b);
            address += b;
        } while (a->completeBeat(pv::OK));
        return pv::OK;
    }
    Tx_Result legacyRead(pv::ReadTransaction t) { return transfer<true>(t, legacyReads); }
    Tx_Result legacyWrite(pv::WriteTransaction t) { return transfer<false>(t, legacyWrites); }
};

// The cache's owner: serves beats from a pattern, records every call, routes as told.
struct Owner {
    // `data` is filled for writes only; a read is logged with an empty vector.
    struct Beat {
        uint32_t port;
        uint64_t address;
        uint32_t beat;
        std::vector<uint8_t> data;
    };
    // Calls run in opposite directions on these two ports: the cache calls the Owner through
    // `device`, and the Owner calls the cache through `control`.
    pv::CacheDevice device;
    pv::CacheControl control;
    std::vector<Beat> reads, writes;
    std::vector<std::pair<uint32_t, uint64_t>> routed;
    // Either kServeInCache or the index of the downstream port to use. A test may change it at any
    // time, but the cache sees the new value only when it asks again.
    uint32_t decision = pv::CacheRoutingDecision::kServeInCache;
    std::map<uint64_t, Tx_Result> answers; // per beat address; OK otherwise

    // With bindRouting false, routeTransaction has no behaviour at all, which is a different case
    // from a route() that answers kServeInCache.
    explicit Owner(bool bindRouting) {
        device.cacheRead.addBehaviour(vk::BehaviourBinding(this, &Owner::cacheRead));
        device.cacheWrite.addBehaviour(vk::BehaviourBinding(this, &Owner::cacheWrite));
        if (bindRouting) device.routeTransaction.addBehaviour(vk::BehaviourBinding(this, &Owner::route));
    }
    Tx_Result answer(uint64_t address) {
        auto it = answers.find(address);
        return it == answers.end() ? pv::OK : it->second;
    }
    // Each byte returned is the low byte of its own address, so a test can compute what to expect:
    // byte 3 of the beat at 0x1008 is 0x0B. The data is supplied even when the answer is an error.
    Tx_Result cacheRead(uint32_t port, pv::ReadTransaction t) {
        AccessBeatIterator* a = t.access;
        for (uint32_t i = 0; i < a->beatBytes(); ++i)
            a->data[i] = uint8_t(t.address + i);
        reads.push_back({port, t.address, a->currentBeat, {}});
        return answer(t.address);
    }
    Tx_Result cacheWrite(uint32_t port, pv::WriteTransaction t) {
        AccessBeatIterator* a = t.access;
        // The bytes are copied out, so the log stays valid after the master reuses its buffer.
        writes.push_back({port, t.address, a->currentBeat, {a->data, a->data + a->beatBytes()}});
        return answer(t.address);
    }
    pv::CacheRoutingDecision route(uint32_t port, pv::Transaction t) {
        routed.emplace_back(port, t.address);
        return {decision};
    }
};

// Wires master i to bus_in[i] and bus_out[i] to slave i. Upstream and downstream indices are
// independent: a decision of 2 sends an access from master 0 to slave 2.
struct Rig {
    std::unique_ptr<pv::BusCache> cache;
    std::unique_ptr<vk::ComponentBase> masters[4];
    pv::TransactionGenerator* generators[4] = {};
    pv::TransactionMasterControl masterControls[4];
    Downstream slaves[4];
    Owner owner;

    explicit Rig(bool bindRouting, uint32_t lineCount = 16) : owner(bindRouting) {
        vk::ComponentFactory* f = pv::createBusCacheFactory();
        vk::Params params;
        params["line_count"].set(lineCount);
        cache.reset(static_cast<pv::BusCache*>(f->instantiate("l2cc.cache_handler", nullptr, params)));
        f->release();
        vk::ComponentFactory* mf = pv::createBusMasterFactory();
        for (int i = 0; i < 4; ++i) {
            masters[i].reset(mf->instantiate("cpu" + std::to_string(i), nullptr, vk::Params()));
            vk::connectPorts(&masterControls[i], masters[i]->findPort("control"));
            vk::connectPorts(masters[i]->findPort("pvbus_m"), cache->findPort("bus_in", i));
            vk::connectPorts(cache->findPort("bus_out", i), &slaves[i].port);
            // Goes through the control port, so it has to follow the connection made above.
            generators[i] = masterControls[i].createTransactionGenerator();
            // Every memory is filled with its own value, 0x80 to 0x83, so the data read back tells
            // which slave answered.
            for (size_t k = 0; k < slaves[i].bytes.size(); ++k)
                slaves[i].bytes[k] = uint8_t(0x80 + i);
        }
        mf->release();
        vk::connectPorts(cache->findPort("device"), &owner.device);
        vk::connectPorts(&owner.control, cache->findPort("control"));
    }
    ~Rig() {
        // Masters hold channels that end in the cache: they go first.
        for (auto& m : masters)
            m.reset();
    }
};

// A hand-made access record over `data`, with a status byte per beat.
struct Access {
    AccessBeatIterator a;
    std::vector<uint8_t> status;
    // The iterator's data pointer refers to the current beat, not to the start of the buffer: with
    // current = 2 and log2 = 3 it begins at data + 16. The record points into `data` and `status`,
    // so both must outlive its use.
    Access(uint8_t* data, uint32_t beats, int32_t log2, uint32_t current = 0) : status(beats, 0) {
        a.data = data + (uint64_t(current) << log2);
        a.beatCount = beats;
        a.log2BeatSize = log2;
        a.currentBeat = current;
        a.beatResults = status.data();
    }
};

TEST(BusCache, WithoutRoutingEveryBeatOfEveryPortReachesTheOwner) {
    Rig rig(false);
    for (uint32_t port = 0; port < 4; ++port) {
        SCOPED_TRACE(port);
        rig.owner.reads.clear();
        rig.owner.writes.clear();
        const uint64_t base = 0x1000 + port * 0x100;
        uint8_t data[32] = {};
        uint8_t status[4] = {};
        // Twice: the channel now ends in the cache and still brings every beat to the owner.
        for (int round = 0; round < 2; ++round) {
            // The arguments after the buffer are the log2 of the beat size and the beat count:
            // four beats of 8 bytes fill the 32 bytes of `data`.
            ASSERT_TRUE(rig.generators[port]->readBurst(base, data, 3, 4, false, status));
            for (uint32_t i = 0; i < 32; ++i)
                EXPECT_EQ(data[i], uint8_t(base + i));
        }
        // Two rounds of four beats. A second round answered without the Owner would leave only
        // four entries.
        ASSERT_EQ(rig.owner.reads.size(), 8u);
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(rig.owner.reads[i].port, port);
            EXPECT_EQ(rig.owner.reads[i].address, base + 8 * (i % 4));
            EXPECT_EQ(rig.owner.reads[i].beat, i % 4);
        }
        for (uint32_t i = 0; i < 32; ++i)
            data[i] = uint8_t(0xA0 + i);
        // Three beats of 4 bytes, so the addresses step by 4 and the Owner sees the slices 0-3,
        // 4-7 and 8-11 of `data`.
        ASSERT_TRUE(rig.generators[port]->writeBurst(base + 0x40, data, 2, 3, false, status));
        ASSERT_EQ(rig.owner.writes.size(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rig.owner.writes[i].port, port);
            EXPECT_EQ(rig.owner.writes[i].address, base + 0x40 + 4 * i);
            EXPECT_EQ(rig.owner.writes[i].data, std::vector<uint8_t>(data + 4 * i, data + 4 * i + 4));
        }
        pv::DirectAccessDescriptor d;
        // A host pointer would let later accesses go past the Owner, so both directions must be
        // refused and the descriptor must stay empty. The log total remains 8 reads + 3 writes =
        // 11.
        EXPECT_FALSE(rig.generators[port]->requestDirectAccess(true, nullptr, nullptr, base, &d));
        EXPECT_FALSE(rig.generators[port]->requestDirectAccess(false, nullptr, nullptr, base, &d));
        EXPECT_EQ(d.hostPointer, nullptr);
        EXPECT_EQ(rig.owner.reads.size() + rig.owner.writes.size(), 11u)
            << "a probe has no beat for the owner";
        // One channel per direction, although the reads came in two bursts: the second burst
        // reused the first one's channel.
        EXPECT_EQ(rig.cache->servedChannels(port, true), 1u);
        EXPECT_EQ(rig.cache->servedChannels(port, false), 1u);
    }
    for (auto& s : rig.slaves)
        EXPECT_EQ(s.channelReads() + s.writes, 0);
}

TEST(BusCache, BeatResultsCombineAndSingleBeatsKeepTheirStatus) {
    Rig rig(false);
    // 0x2008 is beat 1 of the burst of 8-byte beats that starts at 0x2000, so exactly status[1]
    // has to show the error.
    rig.owner.answers[0x2008] = pv::ABORT;
    rig.owner.answers[0x3000] = pv::DECODEABORT;
    uint8_t data[32] = {};
    uint8_t status[4] = {};
    EXPECT_FALSE(rig.generators[0]->readBurst(0x2000, data, 3, 4, false, status));
    EXPECT_EQ(rig.owner.reads.size(), 4u) << "the other beats are still served";
    EXPECT_EQ(status[0], pv::OK);
    EXPECT_EQ(status[1], pv::ABORT);
    EXPECT_EQ(status[2], pv::OK);
    EXPECT_EQ(status[3], pv::OK);

    // The overall result of a burst through the cache device, seen directly.
    pv::BusCache::CacheDevice device(1, rig.cache.get());
    pv::TransactionAttributes attributes;
    Access burst(data, 4, 3);
    // The burst's result is ABORT although beats 2 and 3 answer OK after it: a later success does
    // not hide an earlier failure.
    EXPECT_EQ(device.read(pv::ReadTransaction(0x2000, &burst.a, &attributes)), pv::ABORT);
    Access single(data, 1, 2);
    EXPECT_EQ(device.write(pv::WriteTransaction(0x3000, &single.a, &attributes)), pv::DECODEABORT);
    EXPECT_EQ(single.status[0], pv::DECODEABORT);
    // A record with no beats and no status array must be accepted and give OK.
    Access none(data, 0, 2);
    none.a.beatResults = nullptr;
    EXPECT_EQ(device.read(pv::ReadTransaction(0x2010, &none.a, &attributes)), pv::OK);
    EXPECT_EQ(device.readStorageRequest(&single.a), pv::WONTPREFETCH);
    EXPECT_EQ(device.name(), "l2cc.cache_handler");
}

TEST(BusCache, PassThroughDecisionSticksUntilRevoked) {
    Rig rig(true);
    rig.owner.decision = 2;
    Downstream& slave = rig.slaves[2];
    uint64_t value = 0;
    ASSERT_TRUE(rig.generators[0]->read64(0x1000, &value));
    // Eight bytes of 0x82 prove that slave 2 answered, although the request came in on port 0.
    EXPECT_EQ(value, 0x8282828282828282ull);
    ASSERT_TRUE(rig.generators[0]->read64(0x1008, &value));
    EXPECT_EQ(slave.channelReads(), 2);
    EXPECT_EQ(rig.owner.routed.size(), 1u) << "the second access took the kept route";
    EXPECT_TRUE(rig.owner.reads.empty());

    rig.owner.decision = pv::CacheRoutingDecision::kServeInCache;
    // Changing owner.decision alone has no effect on a kept route. The revocation makes the cache
    // ask again, so the next read raises `routed` to 2 and lands in the Owner.
    rig.owner.control.revokeRoutingDecisions();
    ASSERT_TRUE(rig.generators[0]->read64(0x1010, &value));
    EXPECT_EQ(rig.owner.routed.size(), 2u);
    EXPECT_EQ(rig.owner.reads.size(), 1u);
    ASSERT_TRUE(rig.generators[0]->read64(0x1018, &value));
    EXPECT_EQ(rig.owner.routed.size(), 2u) << "a decision to serve in the cache sticks as well";
    EXPECT_EQ(rig.owner.reads.size(), 2u);
    EXPECT_EQ(slave.channelReads(), 2);

    // A bus-map change from below withdraws the decisions too.
    rig.owner.decision = 2;
    // The range 0 to 0x10000 covers all addresses used above. The channel held for port 0 reads is
    // dropped at once, before another access arrives, and the next read asks for a route again.
    slave.port.busMapChanged(0, 0x10000);
    EXPECT_EQ(rig.cache->servedChannels(0, true), 0u);
    ASSERT_TRUE(rig.generators[0]->read64(0x1020, &value));
    EXPECT_EQ(rig.owner.routed.size(), 3u);
    EXPECT_EQ(slave.channelReads(), 3);
}

TEST(BusCache, RevocationReachesRoutesAboveTheLowEightTebibytes) {
    Rig rig(true);
    rig.owner.decision = 1;
    uint64_t value = 0;
    // An address with its top 16 bits set, so a revocation that covered only a low address range
    // would leave this route in place and `routed` would stay at 1.
    const uint64_t high = 0xFFFF000000001000ull;
    ASSERT_TRUE(rig.generators[3]->read64(high, &value));
    ASSERT_TRUE(rig.generators[3]->read64(high + 8, &value));
    EXPECT_EQ(rig.owner.routed.size(), 1u);
    rig.owner.control.revokeRoutingDecisions();
    ASSERT_TRUE(rig.generators[3]->read64(high + 16, &value));
    EXPECT_EQ(rig.owner.routed.size(), 2u);
    // The Owner is told the upstream port, 3, and the address of the access that triggered the
    // question, not that of the first one.
    EXPECT_EQ(rig.owner.routed.back(), std::make_pair(3u, high + 16));
}

TEST(BusCache, DecisionNamingNoPortFailsTheAccessAndAsksAgain) {
    Rig rig(true);
    // Downstream ports are 0 to 3, so 4 is the first value past them. The failure is not kept as a
    // route: both reads ask, and no memory is touched.
    rig.owner.decision = 4;
    uint64_t value = 0;
    EXPECT_FALSE(rig.generators[0]->read64(0x1000, &value));
    EXPECT_FALSE(rig.generators[0]->read64(0x1000, &value));
    EXPECT_EQ(rig.owner.routed.size(), 2u);
    for (auto& s : rig.slaves)
        EXPECT_EQ(s.channelReads(), 0);
}

struct PassThroughCase {
    uint64_t address; // of the current beat
    uint32_t beats;
    int32_t log2;
    uint32_t current;
    uint32_t sent;   // beats the downstream receives
    // When the beats sent are the record's last, this is `beats`: 2 + 2 = 4 in the fourth row.
    // Otherwise it is the last beat sent, current + sent - 1, so that the caller's own
    // completeBeat() steps to the first unsent beat.
    uint32_t leftAt; // the current beat afterwards
};

TEST(BusCache, PassThroughSendsOnlyTheBeatsOfOneLine) {
    const PassThroughCase cases[] = {
        {0x1018, 4, 2, 0, 2, 1}, // offset 24 in a 32-byte line: two beats go, the caller moves on to beat 2
        {0x1000, 4, 3, 0, 4, 4}, // the whole line: nothing narrowed
        {0x1018, 4, 3, 1, 1, 1}, // one beat left in the line
        {0x1010, 4, 3, 2, 2, 4}, // the last two beats: the record ends completed
        {0x1004, 1, 2, 0, 1, 1}, // a single beat goes unchanged
        {0x1030, 2, 6, 0, 1, 0}, // a beat wider than the line still goes as one beat
    };
    for (const PassThroughCase& c : cases) {
        SCOPED_TRACE(c.address);
        for (bool isRead : {true, false}) {
            // A new Rig for each direction keeps the logs and the memory free of the previous
            // case.
            Rig rig(true);
            Downstream& slave = rig.slaves[1];
            uint8_t data[256];
            for (int i = 0; i < 256; ++i)
                data[i] = uint8_t(i);
            Access access(data, c.beats, c.log2, c.current);
            const Tx_Result r =
                isRead
                    ? rig.owner.control.passThroughRead(1, pv::ReadTransaction(c.address, &access.a, nullptr))
                    : rig.owner.control.passThroughWrite(1,
                                                         pv::WriteTransaction(c.address, &access.a, nullptr));
            EXPECT_EQ(r, pv::OK);
            auto& log = isRead ? slave.legacyReads : slave.legacyWrites;
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].address, c.address);
            EXPECT_EQ(log[0].beatCount, c.beats == 1 ? 1u : c.sent);
            EXPECT_EQ(log[0].currentBeat, 0u) << "the view starts at the current beat";
            EXPECT_EQ(access.a.beatCount, c.beats);
            EXPECT_EQ(access.a.currentBeat, c.leftAt);
            // The downstream works on a narrowed view of the record; afterwards the caller's beat
            // count and status pointer must be as they were.
            EXPECT_EQ(access.a.beatResults, access.status.data());
            const uint32_t b = 1u << c.log2;
            // Completing the last beat returns the data pointer to the start of the buffer, hence
            // beat 0 for a finished record. In the first row the record stays at beat 1, so the
            // pointer is data + 4.
            const uint32_t dataBeat = c.leftAt == c.beats ? 0 : c.leftAt;
            EXPECT_EQ(access.a.data, data + dataBeat * b);
            // Statuses land at the caller's beat numbers, not at those of the view, which starts
            // from 0. In the third row only status[1] is written.
            for (uint32_t i = 0; i < c.beats; ++i)
                EXPECT_EQ(access.status[i], i >= c.current && i < c.current + c.sent ? uint8_t(pv::OK) : 0)
                    << i;
            // Leaves out only the row with 64-byte beats. Slave 1 holds 0x81 throughout, and the
            // data must start at the current beat's place in the buffer.
            if (isRead && b <= 8) {
                for (uint32_t i = 0; i < c.sent * b; ++i)
                    EXPECT_EQ(data[c.current * b + i], 0x81) << i;
            }
            if (!isRead && b <= 8) {
                for (uint32_t i = 0; i < c.sent * b; ++i)
                    EXPECT_EQ(slave.bytes[(c.address & 0xFFFF) + i], uint8_t(c.current * b + i)) << i;
            }
        }
    }
    // The caller's next completeBeat moves past the beats sent.
    Rig rig(true);
    uint8_t data[16] = {};
    Access access(data, 4, 2);
    rig.owner.control.passThroughRead(0, pv::ReadTransaction(0x1018, &access.a, nullptr));
    // True because beats remain: the record goes from beat 1 to beat 2, and the pointer to 2 * 4 =
    // 8 bytes into the buffer.
    EXPECT_TRUE(access.a.completeBeat(pv::OK));
    EXPECT_EQ(access.a.currentBeat, 2u);
    EXPECT_EQ(access.a.data, data + 8);
    // Port 4 does not exist, which gives an error result instead of a transfer.
    EXPECT_EQ(rig.owner.control.passThroughRead(4, pv::ReadTransaction(0x1018, &access.a, nullptr)),
              pv::DECODEABORT);
}

TEST(BusCache, LineStorageIsMadeOnceOnDemand) {
    Rig rig(true, 4);
    // Asking for reading never creates storage, so null means that the line has not been written
    // yet. Asking for writing creates it, and both calls then return the same pointer.
    EXPECT_EQ(rig.owner.control.getLineContentsForRead(2), nullptr);
    char* line = rig.owner.control.getLineContentsForWrite(2);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(rig.owner.control.getLineContentsForWrite(2), line);
    EXPECT_EQ(rig.owner.control.getLineContentsForRead(2), line);
    EXPECT_EQ(rig.owner.control.getLineContentsForRead(1), nullptr);
    EXPECT_EQ(rig.owner.control.getLineContentsForWrite(4), nullptr) << "past the last line";
    EXPECT_EQ(rig.owner.control.getLineContentsForRead(4), nullptr);
    std::memset(line, 0x5A, 32);
    // Invalidating a hit leaves the stored bytes alone and does not release the line: `line`
    // remains readable.
    rig.owner.control.invalidateLineHit(2, pv::CacheRevocation{2});
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(line[i], 0x5A);
}

TEST(BusCache, WriteToLineCopiesUpToTheLineEndAndChargesEachBeat) {
    Rig rig(true, 4);
    // The configured value is the latency charged for each beat copied into a line.
    rig.owner.control.setTimingAnnotationConfig(pv::PVBusCacheTAConfig{5});
    char* line = rig.owner.control.getLineContentsForWrite(1);
    std::memset(line, 0, 32);
    uint8_t data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = uint8_t(0x40 + i);
    Access access(data, 4, 3);
    access.a.accumulatedLatency = 7;
    // 0x2010 is offset 16 in the line, which leaves 16 bytes: two of the four 8-byte beats fit.
    // The charge is added to the latency already there, 7 + 2 * 5 = 17.
    EXPECT_EQ(rig.owner.control.writeToLine(pv::WriteTransaction(0x2010, &access.a, nullptr), 1), pv::OK);
    EXPECT_EQ(access.a.accumulatedLatency, 7u + 2 * 5);
    EXPECT_EQ(access.a.currentBeat, 1u) << "left at the last beat copied";
    EXPECT_EQ(std::memcmp(line + 16, data, 16), 0);
    // The byte just below offset 16 must stay untouched.
    EXPECT_EQ(line[15], 0);

    // A burst ending inside the line completes.
    Access two(data, 2, 3);
    EXPECT_EQ(rig.owner.control.writeToLine(pv::WriteTransaction(0x2000, &two.a, nullptr), 1), pv::OK);
    // Both beats fit, so the record ends completed, with currentBeat equal to beatCount and the
    // data pointer back at the start.
    EXPECT_EQ(two.a.currentBeat, 2u);
    EXPECT_EQ(two.a.data, data);
    EXPECT_EQ(two.status[0], pv::OK);
    EXPECT_EQ(two.status[1], pv::OK);
    EXPECT_EQ(std::memcmp(line, data, 16), 0);

    // readFromLine copies one beat and charges nothing.
    uint8_t out[8] = {};
    Access read(out, 1, 3);
    // Offset 24 still holds bytes 8-15 of the first burst, because the second one filled only
    // offsets 0 to 15.
    EXPECT_EQ(rig.owner.control.readFromLine(pv::ReadTransaction(0x2018, &read.a, nullptr), 1), pv::OK);
    EXPECT_EQ(std::memcmp(out, data + 8, 8), 0);
    EXPECT_EQ(read.a.accumulatedLatency, 0u);
    EXPECT_EQ(read.a.currentBeat, 0u);
}

TEST(BusCache, WideBeatsAreCopiedAndBeatsOutsideTheLineRefused) {
    Rig rig(true, 4);
    char* line = rig.owner.control.getLineContentsForWrite(0);
    std::memset(line, 0, 32);
    uint8_t data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = uint8_t(i + 1);
    // Beats of 16 and 32 bytes are the widest that fit. The 16-byte one goes to offset 16 and ends
    // exactly at the line's end; the 32-byte one fills the line.
    for (int32_t log2 : {4, 5}) {
        SCOPED_TRACE(log2);
        Access w(data, 1, log2);
        EXPECT_EQ(rig.owner.control.writeToLine(
                      pv::WriteTransaction(0x3000 + (log2 == 4 ? 16 : 0), &w.a, nullptr), 0),
                  pv::OK);
        uint8_t out[32] = {};
        Access r(out, 1, log2);
        EXPECT_EQ(rig.owner.control.readFromLine(
                      pv::ReadTransaction(0x3000 + (log2 == 4 ? 16 : 0), &r.a, nullptr), 0),
                  pv::OK);
        EXPECT_EQ(std::memcmp(out, data, size_t(1) << log2), 0);
    }
    // Wider than the line, crossing its end, a line never made, a line past the last: refused, nothing
    // copied.
    struct Refused {
        uint64_t address;
        int32_t log2;
        uint32_t line;
    } refused[] = {{0x3000, 6, 0}, {0x301C, 3, 0}, {0x3000, 3, 1}, {0x3000, 3, 9}};
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.address + c.line);
        uint8_t before[32];
        std::memcpy(before, line, 32);
        uint8_t out[64] = {};
        Access r(out, 1, c.log2);
        EXPECT_EQ(rig.owner.control.readFromLine(pv::ReadTransaction(c.address, &r.a, nullptr), c.line),
                  pv::ABORT);
        EXPECT_EQ(out[0], 0);
        Access w(data, 1, c.log2);
        EXPECT_EQ(rig.owner.control.writeToLine(pv::WriteTransaction(c.address, &w.a, nullptr), c.line),
                  pv::ABORT);
        EXPECT_EQ(std::memcmp(before, line, 32), 0);
        // A refused write leaves the record on its beat, so the caller can still deal with it.
        EXPECT_EQ(w.a.currentBeat, 0u);
    }
}

TEST(BusCache, WriteToLineAndPassThroughSendsTheSameBeats) {
    Rig rig(true, 4);
    rig.owner.control.setTimingAnnotationConfig(pv::PVBusCacheTAConfig{3});
    char* line = rig.owner.control.getLineContentsForWrite(3);
    uint8_t data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = uint8_t(0x10 + i);
    Access access(data, 4, 3);
    // Offset 16 again limits the burst to two beats of 8 bytes, and the same two must reach both
    // the line and slave 0.
    EXPECT_EQ(
        rig.owner.control.writeToLineAndPassThrough(pv::WriteTransaction(0x4010, &access.a, nullptr), 3, 0),
        pv::OK);
    EXPECT_EQ(std::memcmp(line + 16, data, 16), 0);
    ASSERT_EQ(rig.slaves[0].legacyWrites.size(), 1u);
    EXPECT_EQ(rig.slaves[0].legacyWrites[0].beatCount, 2u);
    EXPECT_EQ(std::memcmp(&rig.slaves[0].bytes[0x4010], data, 16), 0);
    // Data goes to two places, but the record advances and is charged only once: it stays at beat
    // 1, with a latency of 2 * 3 = 6.
    EXPECT_EQ(access.a.currentBeat, 1u);
    EXPECT_EQ(access.a.accumulatedLatency, 6u);

    // A line that cannot take the beats sends nothing downstream either.
    Access other(data, 4, 3);
    EXPECT_EQ(
        rig.owner.control.writeToLineAndPassThrough(pv::WriteTransaction(0x4010, &other.a, nullptr), 2, 0),
        pv::ABORT);
    EXPECT_EQ(rig.slaves[0].legacyWrites.size(), 1u);
}

TEST(BusCache, GeneratorsIssueOutOfTheirDownstreamPort) {
    Rig rig(true);
    // The index is a downstream port, so the write arrives at slave 3 directly. An index past the
    // last port gives null.
    pv::TransactionGenerator* g = rig.owner.control.createTransactionGenerator(3);
    ASSERT_NE(g, nullptr);
    const uint32_t value = 0xCAFEF00D;
    ASSERT_TRUE(g->write32(0x100, &value));
    EXPECT_EQ(rig.slaves[3].writes, 1);
    EXPECT_EQ(std::memcmp(&rig.slaves[3].bytes[0x100], &value, 4), 0);
    EXPECT_EQ(rig.owner.control.createTransactionGenerator(4), nullptr);
    EXPECT_TRUE(rig.owner.routed.empty()) << "line traffic does not pass the upstream ports";
}

TEST(BusCache, FactoryReadsLineGeometry) {
    // A null string leaves the parameter unset, which shows the defaults of 32 and 0. The texts
    // are parsed as numbers: "0x40" is 64, "010" is octal 8 and "true" is 1. A line size of 24
    // comes out as 32.
    struct Case {
        const char* size;
        const char* count;
        uint32_t lineSize;
        uint32_t lineCount;
    } cases[] = {
        {nullptr, nullptr, 32, 0}, {"0x40", "010", 64, 8}, {"128", "true", 128, 1}, {"24", "3", 32, 3}};
    for (const Case& c : cases) {
        vk::Params params;
        if (c.size) params["line_size"].set(c.size);
        if (c.count) params["line_count"].set(c.count);
        vk::ComponentFactory* f = pv::createBusCacheFactory();
        std::unique_ptr<pv::BusCache> cache(
            static_cast<pv::BusCache*>(f->instantiate("cache", nullptr, params)));
        f->release();
        EXPECT_EQ(cache->lineSize(), c.lineSize);
        EXPECT_EQ(cache->lineCount(), c.lineCount);
        EXPECT_EQ(cache->lineLatency(), 0u);
        for (const char* name : {"bus_in", "bus_out"})
            for (int i = 0; i < 4; ++i)
                EXPECT_NE(cache->findPort(name, i), nullptr);
        EXPECT_NE(cache->findPort("device"), nullptr);
        EXPECT_NE(cache->findPort("control"), nullptr);
    }
}

} // namespace

} // namespace bus_cache_test

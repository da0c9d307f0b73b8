// The random-context generator: bursts split at pages, refusals of exclusive and misaligned page
// crossings, the FastRAM path (copies, page revocation, monitors, the fall-back when no slab can be
// had), direct-access requests and host pointers.

#include "pv/bus_master.h"
#include "pv/random_context_generator.h"
#include "tests/pv/bus_test_memory.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace random_context_generator_test {

namespace {

using pvtest::TestMemory;

// Runs a random-context generator, made by a real bus master, against a test memory at the far end
// of the bus. Tests go through Rig, whose read and write fill in a request and hand it to the
// generator, then compare the result, the data and the requests the memory saw. With a
// configuration text, a FastRAM store is attached before the generator is created, and
// memory.served then tells whether an access was copied or went over the bus. The attributes and
// header belong to Rig and are passed to each such call, so a flag set in a test stays set until
// it is reset.
std::unique_ptr<FastRAM::BusMaster> storeFrom(const std::string& text) {
    // The directory object lives only until the return, so the store has to take in its
    // configuration while it is being constructed.
    vltest::TempDir dir;
    return std::make_unique<FastRAM::BusMaster>(dir.write("fr.cfg", text).c_str());
}

struct Rig {
    std::unique_ptr<FastRAM::BusMaster> store;
    std::unique_ptr<pv::BusMasterImpl> master;
    TestMemory memory;
    pv::RandomContextTransactionGenerator* gen = nullptr;
    pv::TransactionAttributes attributes;
    pv::AccessHeader header;

    // With a configuration, the master uses a FastRAM store made from it.
    explicit Rig(const std::string& fastRAMConfig = "")
        : master(std::make_unique<pv::BusMasterImpl>("top.cpu0.busmaster", nullptr)) {
        vk::connectPorts(&master->busPort(), &memory.port);
        if (!fastRAMConfig.empty()) {
            store = storeFrom(fastRAMConfig);
            master->channelEnd().useFastRAMStore(store.get(), true);
        }
        gen = master->masterControl().createRandomContextTransactionGenerator();
    }
    // Members are destroyed in reverse order, which would end memory before master. Resetting
    // master first lets it go while the memory port and the store it uses still exist. gen must
    // not be used after this.
    ~Rig() { master.reset(); }

    pv::Tx_Result read(uint64_t address, int32_t log2, uint32_t beats, uint8_t* data,
                       uint8_t* results = nullptr) {
        pv::RandomAccessRequest r;
        r.log2BeatSize = log2;
        r.beatCount = beats;
        r.data = data;
        r.beatResults = results;
        return gen->read(&attributes, &header, address, &r);
    }
    pv::Tx_Result write(uint64_t address, int32_t log2, uint32_t beats, uint8_t* data) {
        pv::RandomAccessRequest r;
        r.log2BeatSize = log2;
        r.beatCount = beats;
        r.data = data;
        return gen->write(&attributes, &header, address, &r);
    }
};

// The request's context word reaches the access records the generator builds, in both directions.
TEST(RandomContextGenerator, TheRequestsContextWordReachesTheAccess) {
    Rig rig;
    std::vector<uint64_t> seen;
    // Runs during the memory's accesses and notes the context word found in each record.
    rig.memory.during = [&seen](pv::AccessBeatIterator* a, const pv::TransactionAttributes&) {
        seen.push_back(a->context);
    };
    uint8_t data[8] = {};
    for (bool isRead : {true, false}) {
        pv::RandomAccessRequest r;
        r.log2BeatSize = 3;
        r.beatCount = 1;
        r.data = data;
        r.context = 0xfeedface12345678ull;
        EXPECT_EQ(isRead ? rig.gen->read(&rig.attributes, &rig.header, 0x100, &r)
                         : rig.gen->write(&rig.attributes, &rig.header, 0x100, &r),
                  pv::OK);
    }
    // One entry for the read and one for the write, since a single beat at 0x100 stays within its
    // page.
    EXPECT_EQ(seen, (std::vector<uint64_t>{0xfeedface12345678ull, 0xfeedface12345678ull}));
}

TEST(RandomContextGenerator, PageCrossingBurstsAreSplitIntoOneRequestPerPage) {
    Rig rig;
    for (size_t i = 0; i < rig.memory.bytes.size(); ++i)
        rig.memory.bytes[i] = uint8_t(i * 7);
    uint8_t data[16] = {};
    uint8_t results[2] = {};
    // Two 8-byte beats from 0xFF8 cover 0xFF8 to 0x1007, so the page boundary at 0x1000 leaves one
    // beat on each side.
    EXPECT_EQ(rig.read(0xFF8, 3, 2, data, results), pv::OK);
    ASSERT_EQ(rig.memory.requests.size(), 2u);
    EXPECT_EQ(rig.memory.requests[0].address, 0xFF8u);
    EXPECT_EQ(rig.memory.requests[0].beats, 1u);
    EXPECT_EQ(rig.memory.requests[1].address, 0x1000u);
    EXPECT_EQ(rig.memory.requests[1].beats, 1u);
    EXPECT_EQ(0, std::memcmp(data, &rig.memory.bytes[0xFF8], 16));
    EXPECT_EQ(results[0], pv::OK);
    EXPECT_EQ(results[1], pv::OK);

    // The second piece lies past the memory's end: the larger result is the answer.
    EXPECT_EQ(rig.read(0xFFF8, 3, 2, data, results), pv::ABORT);

    // A write splits the same way; its pieces' data follow each other.
    uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Drops the records of the earlier reads, so that the count below covers the write alone.
    rig.memory.requests.clear();
    // Four 2-byte beats: 0x1FFC and 0x1FFE finish one page, 0x2000 and 0x2002 begin the next,
    // giving two beats per request.
    EXPECT_EQ(rig.write(0x1FFC, 1, 4, out), pv::OK);
    ASSERT_EQ(rig.memory.requests.size(), 2u);
    EXPECT_EQ(rig.memory.requests[1].beats, 2u);
    EXPECT_EQ(0, std::memcmp(out, &rig.memory.bytes[0x1FFC], 8));
}

TEST(RandomContextGenerator, ExclusiveOrMisalignedPageCrossingsAreRefusedWithoutARequest) {
    Rig rig;
    uint8_t data[4096] = {};
    std::vector<uint8_t> results(1024, 0);
    // The same burst is split and served when it is not exclusive. With this flag it is refused
    // whole, and both beats get the refusal as their result.
    rig.attributes.flags |= pv::TransactionAttributes::kExclusive;
    EXPECT_EQ(rig.read(0xFF8, 3, 2, data, results.data()), pv::EXCLUSIVEABORT);
    EXPECT_EQ(results[0], pv::EXCLUSIVEABORT);
    EXPECT_EQ(results[1], pv::EXCLUSIVEABORT);
    // Clears the exclusive flag, so that the next refusal comes from the misalignment.
    rig.attributes = pv::TransactionAttributes();
    // 1024 beats of 4 bytes from 0x1002 end at 0x2001. The last beat starts at 0x1FFE and would
    // itself straddle the page boundary, so splitting between beats cannot work.
    EXPECT_EQ(rig.read(0x1002, 2, 1024, data, results.data()), pv::ABORT);
    for (uint8_t r : results)
        ASSERT_EQ(r, pv::ABORT);
    EXPECT_EQ(rig.memory.served, 0);

    // A caller-built record that crosses a page is refused by the page check.
    pv::AccessBeatIterator a;
    a.data = data;
    a.log2BeatSize = 2;
    a.beatCount = 4;
    EXPECT_EQ(rig.gen->readRecord(&rig.attributes, 0xFFC, &a), pv::ABORT);
    // The refused record is left at its end: 0xFFC plus 16 bytes runs to 0x100B, and currentBeat
    // equals beatCount although no beat was transferred.
    EXPECT_EQ(a.currentBeat, 4u);
    EXPECT_EQ(rig.memory.served, 0);
}

TEST(RandomContextGenerator, FastRAMCopiesWithoutTheBus) {
    Rig rig("A\nM ALL\n+ 0 4000000\n");
    uint8_t out[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    uint8_t in[8] = {};
    EXPECT_EQ(rig.write(0x2000, 3, 1, out), pv::OK);
    EXPECT_EQ(rig.read(0x2000, 3, 1, in), pv::OK);
    EXPECT_EQ(0, std::memcmp(in, out, 8));
    EXPECT_EQ(rig.memory.served, 0);
    // Looks into the slab directly to show that the write landed there. The address serves as the
    // offset because this slab's memory starts at address 0.
    FastRAM::Slab* slab = rig.store->getSlab(0x2000, nullptr);
    EXPECT_EQ(0, std::memcmp(slab->memory() + 0x2000, out, 8));

    // Without a data buffer, across a page, or outside the enabled slabs the bus serves it.
    EXPECT_EQ(rig.read(0x2000, 3, 1, nullptr), pv::OK);
    // Beats at 0x2FFC and 0x3000 make two bus requests; with the read without a buffer that gives
    // the 3 served below.
    EXPECT_EQ(rig.read(0x2FFC, 2, 2, in), pv::OK);
    EXPECT_EQ(rig.memory.served, 3);
}

// A direct user of a slab page that hears of writes to it.
struct PageUser : FastRAM::DMI::Master {
    int revokes = 0;
    // Counts the calls and ignores the range, so a test must arrange which page is claimed.
    void revokeRange(uint64_t, uint64_t) override { ++revokes; }
};

TEST(RandomContextGenerator, FastRAMWritesRevokePageUsersAndClearMonitors) {
    Rig rig("A\nM ALL\n+ 0 4000000\n");
    FastRAM::Slab* slab = rig.store->getSlab(0x3000, nullptr);
    PageUser user;
    slab->claimPage(0x3000, 0x3000, &user);
    ASSERT_TRUE(rig.store->setMonitor(0x3040, 0x3047, &user, 5, false));
    uint8_t v[4] = {1, 2, 3, 4};
    // Hits the claimed page but not the monitored bytes 0x3040 to 0x3047: the page user is told
    // once and the monitor stays.
    EXPECT_EQ(rig.write(0x3100, 2, 1, v), pv::OK);
    EXPECT_EQ(user.revokes, 1);
    EXPECT_EQ(rig.store->monitorCount(), 1u) << "another granule";
    // Writes 0x3044 to 0x3047, the upper half of the monitored range, which clears the monitor.
    // The first revocation ended the claim, so the user hears nothing this time.
    EXPECT_EQ(rig.write(0x3044, 2, 1, v), pv::OK);
    EXPECT_EQ(rig.store->monitorCount(), 0u);
    EXPECT_EQ(user.revokes, 1) << "nobody claimed the page again";
}

TEST(RandomContextGenerator, NoSlabFallsBackToTheBus) {
    // Platform memory that the slave refuses: the store reports it and gives no slab.
    Rig rig("M ALL\n+ 0 4000000\n");
    // A value held only by the bus memory, so reading it back proves where the data came from.
    rig.memory.bytes[0x10] = 0x77;
    uint8_t in[1] = {};
    // Capture starts before the first access and ends after the write, so a report from either one
    // is caught.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.read(0x10, 0, 1, in), pv::OK);
    uint8_t out[1] = {0x66};
    EXPECT_EQ(rig.write(0x11, 0, 1, out), pv::OK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("FastRAM: ERROR in Storage - failed to gain DMI"), std::string::npos);
    EXPECT_EQ(in[0], 0x77);
    EXPECT_EQ(rig.memory.bytes[0x11], 0x66);
}

TEST(RandomContextGenerator, DirectAccessHostPointersPayloadsAndOptions) {
    Rig rig;
    EXPECT_EQ(rig.gen->getHostPointer(0x1010), nullptr) << "refused";
    // The refusal just above does not stick: once the memory grants a window, the same address
    // yields a pointer.
    rig.memory.grantWindow = true;
    // The pointer is to the start of the page, 0x1000, and not to 0x1010, so a caller has to add
    // the offset within the page.
    EXPECT_EQ(rig.gen->getHostPointer(0x1010), &rig.memory.bytes[0x1000]);

    pv::DirectAccessDescriptor d;
    pv::RandomAccessRequest r;
    uint8_t data[4];
    r.log2BeatSize = 2;
    r.beatCount = 1;
    r.data = data;
    // With a descriptor in the request, an ordinary read also brings back the direct-access
    // window. For 0x2004 that is the whole page, 0x2000 to 0x2FFF, with its host pointer.
    r.descriptor = &d;
    bool granted = false;
    EXPECT_EQ(rig.gen->read(&rig.attributes, &rig.header, 0x2004, &r, &granted), pv::OK);
    EXPECT_EQ(d.first, 0x2000u);
    EXPECT_EQ(d.last, 0x2FFFu);
    EXPECT_EQ(d.hostPointer, &rig.memory.bytes[0x2000]);
    // The latency comes back in the caller's request, next to the descriptor.
    EXPECT_EQ(r.latency, 5u);

    rig.gen->setOption(1000);
    EXPECT_TRUE(rig.gen->probe());
    int payload = 0;
    EXPECT_TRUE(rig.gen->sendPayload(64, &payload, &rig.attributes, 0x20000, nullptr)) << "even when refused";
    // Rig created one generator, and none of the calls above added another.
    EXPECT_EQ(rig.master->randomContextFactory().generatorCount(), 1u);
}

} // namespace

} // namespace random_context_generator_test

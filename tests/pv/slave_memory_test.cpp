// The slave page store: interval maps, granule sizing, fill-backed and own storage, provided
// storage and its withdrawal, direct-access windows, grant revocation, the storage allocator's
// layouts and the request entry's address folding.

#include "pv/slave_memory.h"

#include "framework/util/address_sanitizer.h"

#include "tests/pv/channel_fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace slave_memory_test {

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::MemoryPage;

// A store with the real request service, a scriptable device and recorded traces.
struct TestStore : pv::SlaveMemory {
    using SlaveMemory::SlaveMemory;

    std::vector<std::tuple<uint32_t, uint64_t, uint32_t>> dmi;
    std::vector<std::pair<uint64_t, uint64_t>> served;         // page base, request address at the entry
    std::vector<std::tuple<bool, bool, uint64_t>> deviceCalls; // read, debug, address
    std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> uninitialised;
    std::vector<std::tuple<uint64_t, bool, uint32_t>> exclusives;
    std::function<void()> during;
    pv::Tx_Result deviceAnswer = pv::OK;

    pv::Tx_Result serveReadRequest(MemoryPage* page, pv::DownstreamRequest<AccessRead>* r) override {
        served.emplace_back(page->base(), r->address);
        return SlaveMemory::serveReadRequest(page, r);
    }
    pv::Tx_Result serveWriteRequest(MemoryPage* page, pv::DownstreamRequest<AccessWrite>* r) override {
        served.emplace_back(page->base(), r->address);
        return SlaveMemory::serveWriteRequest(page, r);
    }
    pv::Tx_Result deviceRead(bool debug, pv::ReadTransaction tx) override {
        deviceCalls.emplace_back(true, debug, tx.address);
        if (during) during();
        return deviceAnswer;
    }
    pv::Tx_Result deviceWrite(bool debug, pv::WriteTransaction tx) override {
        deviceCalls.emplace_back(false, debug, tx.address);
        if (during) during();
        return deviceAnswer;
    }
    void traceDMI(uint32_t op, uint64_t address, uint32_t size, const uint8_t*) override {
        dmi.emplace_back(op, address, size);
    }
    void traceUninitializedRead(uint64_t address, uint8_t width, uint32_t flags) override {
        uninitialised.emplace_back(address, width, flags);
    }
    void traceUnmonitoredExclusive(uint64_t address, bool ns, uint32_t direction) override {
        exclusives.emplace_back(address, ns, direction);
    }
};

// The creator of a test channel hands the first request to the store's entry.
template <class T> struct Entry : pv::Channel<T>::Handler {
    pv::SlaveMemory* store;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<T>* r) override { return store->enterRequest(r); }
};

struct Access {
    pv::AccessBeatIterator record;
    uint8_t data[8] = {};
    explicit Access(int log2 = 2) {
        record.data = data;
        record.beatCount = 1;
        record.log2BeatSize = log2;
    }
};

template <class T> pv::Tx_Result send(pv::Channel<T>* c, uint64_t address, pv::AccessBeatIterator* a) {
    pv::DownstreamRequest<T> r(address - c->upstream.first + c->downstream.first, a, c);
    return c->sendRequest(&r, false);
}

uint32_t read32(TestStore& store, uint64_t address) {
    Entry<AccessRead> entry;
    entry.store = &store;
    auto* c = pv::Channel<AccessRead>::create(&entry, pv::TransactionAttributes());
    Access a;
    EXPECT_EQ(send(c, address, &a.record), pv::OK);
    c->revoke(nullptr);
    c->release();
    uint32_t v;
    std::memcpy(&v, a.data, 4);
    return v;
}

void write32(TestStore& store, uint64_t address, uint32_t value) {
    Entry<AccessWrite> entry;
    entry.store = &store;
    auto* c = pv::Channel<AccessWrite>::create(&entry, pv::TransactionAttributes());
    Access a;
    std::memcpy(a.data, &value, 4);
    EXPECT_EQ(send(c, address, &a.record), pv::OK);
    c->revoke(nullptr);
    c->release();
}

void makeStorage(TestStore& store) {
    store.readAccessMap = {{0, pv::ACCESSMODE_STORAGE}};
    store.writeAccessMap = {{0, pv::ACCESSMODE_STORAGE}};
}

TEST(SlaveMemory, IntervalMapAssign) {
    using M = pv::AccessMap;
    struct Case {
        M start;
        uint64_t base, last;
        uint32_t value;
        M expected;
    };
    const Case cases[] = {
        {{{0, 1}}, 0x1000, 0x1FFF, 2, {{0, 1}, {0x1000, 2}, {0x2000, 1}}},
        {{{0, 1}, {0x1000, 2}, {0x2000, 1}}, 0x1000, 0x1FFF, 1, {{0, 1}}},
        {{{0, 1}, {0x1000, 2}, {0x2000, 3}}, 0x800, ~uint64_t(0), 0, {{0, 1}, {0x800, 0}}},
        {{{0, 1}}, 0, 0xFFF, 1, {{0, 1}}},
        {{{0, 1}}, 0, 0xFFF, 0, {{0, 0}, {0x1000, 1}}},
        {{{0, 1}, {0x1000, 2}}, 0x800, 0xFFF, 2, {{0, 1}, {0x800, 2}}},    // joins the run above
        {{{0, 2}, {0x1000, 1}}, 0x1000, 0x1FFF, 2, {{0, 2}, {0x2000, 1}}}, // joins the run below
        {{{0, 1}, {0x1000, 2}, {0x3000, 1}},
         0x1800,
         0x27FF,
         0,
         {{0, 1}, {0x1000, 2}, {0x1800, 0}, {0x2800, 2}, {0x3000, 1}}},
    };
    for (const Case& c : cases) {
        M m = c.start;
        pv::intervalMapAssign(m, c.base, c.last, c.value);
        EXPECT_EQ(m, c.expected) << std::hex << c.base << ".." << c.last << "=" << c.value;
    }
}

TEST(SlaveMemory, GranuleSizingFollowsBoundariesInsideAndBeforeThePage) {
    struct Case {
        std::vector<uint64_t> keys;
        uint64_t page;
        uint32_t log2;
    };
    const Case cases[] = {
        {{0, 0x1300}, 0x1000, 8},  {{0, 0x1800}, 0x1000, 11}, {{0, 0x1400, 0x2800}, 0x2000, 10},
        {{0, 0x1400}, 0x2000, 12}, {{0, 0x1000}, 0x1000, 12}, {{0, 0x1001}, 0x1000, 0},
    };
    for (const Case& c : cases) {
        TestStore store(0);
        for (uint64_t k : c.keys)
            store.storageRegionMap[k] = pv::StorageRegion();
        EXPECT_EQ(store.findOrCreatePage(c.page)->granuleLog2(), c.log2) << std::hex << c.page;
    }
}

TEST(SlaveMemory, UnwrittenMemoryReadsTheFillPatternUntilWritten) {
    TestStore store(0);
    makeStorage(store);
    uint8_t* fill = store.fillPage().granule(0).readStorage;
    for (int i = 0; i < 4096; ++i)
        fill[i] = uint8_t(i * 7);
    EXPECT_EQ(read32(store, 0x5004), 0x312A231Cu); // pattern bytes 4 to 7: 0x1C 0x23 0x2A 0x31
    MemoryPage* page = store.findPage(0x5000);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->granule(0).flags & MemoryPage::kFillBacked);

    write32(store, 0x5008, 0xDEADBEEF);
    EXPECT_FALSE(page->granule(0).flags & MemoryPage::kFillBacked);
    EXPECT_EQ(read32(store, 0x5008), 0xDEADBEEFu);
    EXPECT_EQ(read32(store, 0x5004), 0x312A231Cu); // the copy kept the fill bytes

    // A new pattern reaches pages never written, not the copy.
    std::memset(fill, 0x11, 4096);
    EXPECT_EQ(read32(store, 0x5004), 0x312A231Cu);
    EXPECT_EQ(read32(store, 0x9004), 0x11111111u);
}

TEST(SlaveMemory, RequestEntryFoldsAddressesIntoTheSlave) {
    struct Case {
        uint64_t size, address;
        uint64_t page, served;
        pv::AddressRange up, down;
    };
    const Case cases[] = {
        {0,
         0x123456789010,
         0x123456789000,
         0x123456789010,
         {0x123456789000, 0x123456789FFF},
         {0x123456789000, 0x123456789FFF}},
        {0x2000, 0x2010, 0, 0x10, {0x2000, 0x2FFF}, {0, 0xFFF}},
        {0x1800, 0x1900, 0, 0x900, {0x1000, 0x1FFF}, {0, 0xFFF}},
    };
    for (const Case& c : cases) {
        TestStore store(c.size);
        makeStorage(store);
        Entry<AccessRead> entry;
        entry.store = &store;
        auto* ch = pv::Channel<AccessRead>::create(&entry, pv::TransactionAttributes());
        Access a;
        EXPECT_EQ(send(ch, c.address, &a.record), pv::OK);
        ASSERT_EQ(store.served.size(), 1u);
        EXPECT_EQ(store.served[0], std::make_pair(c.page, c.served));
        EXPECT_EQ(ch->upstream, c.up);
        EXPECT_EQ(ch->downstream, c.down);
        ch->release(); // the store's page handler revokes it when the store goes
    }
}

TEST(SlaveMemory, ReadWindowsSpanContiguousStorageGranules) {
    TestStore store(0);
    makeStorage(store);
    std::vector<uint8_t> host(0x1000);
    // Provided read-write storage over [0x1400, 0x1BFF] at host[0x400]; own storage elsewhere.
    pv::StorageRegion provided;
    provided.kind = pv::StorageRegion::ReadWrite;
    provided.hostOffset = uint64_t(uintptr_t(host.data())) - 0x1000;
    store.storageRegionMap[0x1400] = provided;
    store.storageRegionMap[0x1C00] = pv::StorageRegion();
    MemoryPage* page = store.findOrCreatePage(0x1000);
    ASSERT_EQ(page->granuleLog2(), 10u);
    // Granules 1 and 2 are contiguous provided storage; 0 and 3 read the fill page.
    MemoryPage::Window w = page->readWindow(0x500);
    EXPECT_EQ(w.first, 0x1400u);
    EXPECT_EQ(w.last, 0x1BFFu);
    EXPECT_TRUE(w.otherDirection);
    // Fill-backed granules around are contiguous with each other but not with the provided ones.
    w = page->readWindow(0x100);
    EXPECT_EQ(w.first, 0x1000u);
    EXPECT_EQ(w.last, 0x13FFu);
    // Another mode ends the run.
    pv::intervalMapAssign(store.readAccessMap, 0x1800, 0x1BFF, pv::ACCESSMODE_ABORT);
    page->applyReadModes(store.readAccessMap);
    w = page->readWindow(0x400);
    EXPECT_EQ(w.first, 0x1400u);
    EXPECT_EQ(w.last, 0x17FFu);
    // A write window of a page with one granule is the page.
    MemoryPage* whole = store.findOrCreatePage(0x8000);
    w = whole->writeWindow(0x10);
    EXPECT_EQ(w.first, 0x8000u);
    EXPECT_EQ(w.last, 0x8FFFu);
    EXPECT_TRUE(w.otherDirection);
}

TEST(SlaveMemory, RevocationTellsOnlyChannelsWhoseGrantOverlaps) {
    TestStore store(0);
    makeStorage(store);
    MemoryPage* page = store.findOrCreatePage(0x3000);
    pvtest::FakeBusMasterObserver observerA, observerB;
    // Channel A is upstream [0x10000, 0x10FFF] over the whole page; B covers only its top half.
    auto* a = pv::Channel<AccessRead>::create(&page->readHandler(), pv::TransactionAttributes());
    a->upstream = {0x10000, 0x10FFF};
    a->downstream = {0x3000, 0x3FFF};
    auto* b = pv::Channel<AccessRead>::create(&page->readHandler(), pv::TransactionAttributes());
    b->upstream = {0x20800, 0x20FFF};
    b->downstream = {0x3800, 0x3FFF};
    for (auto [c, o] : {std::make_pair(a, &observerA), std::make_pair(b, &observerB)}) {
        c->directAccessHandedOut = true;
        c->addBusMasterObserver(o);
        page->readHandler().registerChannel(c);
    }
    EXPECT_EQ(page->readHandler().channelCount(), 2u);

    // Never granted: CLEAR events only.
    store.dmi.clear();
    page->revokeRead(0x3000, 0x3FFF);
    EXPECT_EQ(store.dmi,
              (std::vector<std::tuple<uint32_t, uint64_t, uint32_t>>{{pv::DMI_CLEAR, 0x3000, 4096}}));
    EXPECT_TRUE(observerA.invalidated.empty());

    // A grant over [0x3000, 0x33FF] splits the page; revoking it tells A only, in A's addresses.
    page->markReadGranted(0x3000, 0x33FF);
    EXPECT_EQ(page->granuleLog2(), 10u);
    page->revokeRead(0x3000, 0x3FFF);
    EXPECT_EQ(store.dmi.size(), 1u + 4u);
    EXPECT_EQ(observerA.invalidated, (std::vector<std::pair<uint64_t, uint64_t>>{{0x10000, 0x103FF}}));
    EXPECT_TRUE(observerB.invalidated.empty());
    EXPECT_TRUE(a->directAccessHandedOut); // only part of its range went

    // Revocation goes granule by granule: B hears of each 1 KiB granule and keeps its flag.
    page->markReadGranted(0x3800, 0x3FFF);
    page->revokeRead(0x3800, 0x3FFF);
    EXPECT_EQ(observerB.invalidated,
              (std::vector<std::pair<uint64_t, uint64_t>>{{0x20800, 0x20BFF}, {0x20C00, 0x20FFF}}));
    EXPECT_TRUE(b->directAccessHandedOut);
    EXPECT_EQ(observerA.invalidated.size(), 3u);

    // A page of one granule revokes its whole range at once: the flag of a channel over it clears.
    MemoryPage* whole = store.findOrCreatePage(0x7000);
    auto* c = pv::Channel<AccessRead>::create(&whole->readHandler(), pv::TransactionAttributes());
    c->upstream = {0x7000, 0x7FFF};
    c->downstream = {0x7000, 0x7FFF};
    c->directAccessHandedOut = true;
    whole->readHandler().registerChannel(c);
    whole->markReadGranted(0x7000, 0x7FFF);
    whole->revokeRead(0x7000, 0x7FFF);
    EXPECT_FALSE(c->directAccessHandedOut);
    c->release();
    a->release();
    b->release();
    EXPECT_EQ(page->readHandler().channelCount(), 0u);
}

TEST(SlaveMemory, DestroyingTheStoreRevokesTheChannelsItKnows) {
    auto store = std::make_unique<TestStore>(0);
    makeStorage(*store);
    Entry<AccessRead> entry;
    entry.store = store.get();
    auto* c = pv::Channel<AccessRead>::create(&entry, pv::TransactionAttributes());
    pvtest::FakeObserver<AccessRead> watcher;
    c->addObserver(&watcher);
    Access acc;
    ASSERT_EQ(send(c, 0x4000, &acc.record), pv::OK);
    EXPECT_EQ(c->handlerState, pv::Channel<AccessRead>::Terminated);
    store.reset();
    EXPECT_EQ(watcher.revoked, 1);
    EXPECT_EQ(c->handlerState, pv::Channel<AccessRead>::NoRoute);
    EXPECT_TRUE(c->upstream.empty());
    c->release();
}

TEST(SlaveMemory, OwnStorageOverProvidedStorageStopsUsingIt) {
    TestStore store(0);
    makeStorage(store);
    std::vector<uint8_t> host(0x2000, 0xAB);
    pv::StorageRegion provided;
    provided.kind = pv::StorageRegion::ReadWrite;
    provided.hostOffset = uint64_t(uintptr_t(host.data())) - 0x6000;
    store.storageRegionMap = {{0, pv::StorageRegion()}, {0x6000, provided}, {0x8000, pv::StorageRegion()}};
    EXPECT_EQ(read32(store, 0x6010), 0xABABABABu);
    MemoryPage* page = store.findPage(0x6000);
    page->markReadGranted(0x6000, 0x6FFF);

    // The owner withdraws the storage: the page revokes its grants and leaves the host memory.
    store.storageRegionMap = {{0, pv::StorageRegion()}};
    page->applyRegions(store.storageRegionMap, false);
    MemoryPage::Granule& g = page->granule(0);
    EXPECT_FALSE(g.flags & MemoryPage::kReadGranted);
    EXPECT_EQ(g.writeStorage, nullptr);
    EXPECT_TRUE(g.flags & MemoryPage::kFillBacked);
    host.assign(host.size(), 0xCD); // the owner may reuse its memory now
    EXPECT_EQ(read32(store, 0x6010), 0u);
    write32(store, 0x6010, 0x12345678);
    EXPECT_EQ(read32(store, 0x6010), 0x12345678u);
    EXPECT_EQ(host[0x10], 0xCD);

    // Data the page wrote into storage of its own stays when own storage is applied again.
    page->applyRegions(store.storageRegionMap, false);
    EXPECT_EQ(read32(store, 0x6010), 0x12345678u);
}

TEST(SlaveMemory, StorageLayouts) {
    {
        // Without FastRAM pages lie back to back in slabs, each slab with 32 spare bytes after it.
        // The first slab (16 KiB) already holds the fill page and the zero page.
        TestStore store(0);
        uint8_t* a = store.allocateStorage(4096, 0x1000, true);
        uint8_t* b = store.allocateStorage(4096, 0x2000, true);
        EXPECT_EQ(b, a + 4096);
        EXPECT_TRUE(store.ownsStorage(b + 4096 + 31));
        EXPECT_FALSE(store.ownsStorage(b + 4096 + 32));
        // The next slab doubles: eight pages, then a slab of its own.
        uint8_t* c = store.allocateStorage(4096, 0x3000, true);
        EXPECT_NE(c, b + 4096);
        for (uint64_t i = 1; i < 8; ++i)
            EXPECT_EQ(store.allocateStorage(4096, 0x3000 + i * 4096, true), c + i * 4096);
        EXPECT_TRUE(store.ownsStorage(c + 8 * 4096 + 31));
        EXPECT_FALSE(store.ownsStorage(c + 8 * 4096 + 32));
        EXPECT_NE(store.allocateStorage(4096, 0xB000, true), c + 8 * 4096);
    }
    {
        // A piece of a page keeps at least one spare byte, in steps of 32.
        TestStore store(0);
        uint8_t* a = store.allocateStorage(95, 0x1000, true);
        uint8_t* b = store.allocateStorage(96, 0x1060, true);
        uint8_t* c = store.allocateStorage(32, 0x10E0, true);
        EXPECT_EQ(b, a + 96);
        EXPECT_EQ(c, b + 128);
        EXPECT_TRUE(store.ownsStorage(c + 63));
    }
    {
        // Up to the largest slab a piece takes a slab; beyond, a block of its own beside the slabs.
        TestStore store(0);
        const uint64_t largest = pv::SlaveMemory::kLargestSlab;
        uint8_t* a = store.allocateStorage(4096, 0x1000, true);
        uint8_t* own = store.allocateStorage(largest + 4096, 0x100000000, true);
        EXPECT_TRUE(store.ownsStorage(own + largest + 4096 + 31));
        uint8_t* b = store.allocateStorage(4096, 0x2000, true);
        EXPECT_EQ(b, a + 4096); // the slab was left as it was
        uint8_t* slab = store.allocateStorage(largest, 0x200000000, true);
        EXPECT_TRUE(store.ownsStorage(slab + largest + 31));
        EXPECT_FALSE(store.ownsStorage(slab + largest + 32));
        // The full slab leaves the next page to a new one.
        uint8_t* c = store.allocateStorage(4096, 0x3000, true);
        EXPECT_NE(c, slab + largest);
        EXPECT_TRUE(store.ownsStorage(c + 4095));
    }
    {
        // FastRAM: one contiguous block per 64 MiB stretch.
        TestStore store(0);
        store.fastRAMEnabled = true;
        uint8_t* a = store.allocateStorage(4096, 0x10000, true);
        uint8_t* b = store.allocateStorage(4096, 0x11000, true);
        EXPECT_EQ(b, a + 0x1000);
        uint8_t* c = store.allocateStorage(4096, 0x4000000, true);
        EXPECT_NE(c, a + 0x4000000 - 0x10000);
    }
    {
        // An 80 MiB slave: the second stretch is 16 MiB long.
        TestStore store(0x5000000);
        store.fastRAMEnabled = true;
        uint8_t* c = store.allocateStorage(4096, 0x4000000, true);
        EXPECT_TRUE(store.ownsStorage(c + 0xFFFFFF));
        EXPECT_TRUE(store.ownsStorage(c + 0x1000000)); // the padding byte
        EXPECT_FALSE(store.ownsStorage(c + 0x1000000 + 32));
    }
    {
        // A size that is not a multiple of 4 KiB: every page of the stretch still fits its block.
        TestStore store(0x1800);
        store.fastRAMEnabled = true;
        makeStorage(store);
        write32(store, 0x0, 1);
        write32(store, 0x17FC, 2);
        MemoryPage* page = store.findPage(0x1000);
        ASSERT_NE(page, nullptr);
        std::memset(page->granule(0).writeStorage, 0x77, 4096);
        EXPECT_EQ(read32(store, 0x0), 1u);
        EXPECT_EQ(page->granule(0).writeStorage, store.findPage(0)->granule(0).writeStorage + 0x1000);
    }
}

// ---- The owner's operations ----

uint64_t read64(TestStore& store, uint64_t address) {
    Entry<AccessRead> entry;
    entry.store = &store;
    auto* c = pv::Channel<AccessRead>::create(&entry, pv::TransactionAttributes());
    Access a(3);
    EXPECT_EQ(send(c, address, &a.record), pv::OK);
    c->revoke(nullptr);
    c->release();
    uint64_t v;
    std::memcpy(&v, a.data, 8);
    return v;
}

TEST(SlaveOperations, FillPatternAlternatesTheTwoWords) {
    TestStore store(0);
    EXPECT_EQ(store.fillPage().granule(0).readStorage[100], 0); // zeros from the start
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    EXPECT_EQ(store.readAccessMap, (pv::AccessMap{{0, pv::ACCESSMODE_STORAGE}}));
    EXPECT_EQ(store.writeAccessMap, (pv::AccessMap{{0, pv::ACCESSMODE_STORAGE}}));
    store.setFillPattern(0xAAAA5555, 0x12345678);
    EXPECT_EQ(read32(store, 0x1000), 0xAAAA5555u);
    EXPECT_EQ(read32(store, 0x1004), 0x12345678u);
    EXPECT_EQ(read64(store, 0x1000), 0x12345678AAAA5555ull);
}

TEST(SlaveOperations, SetAccessSplitsRevokesAndMergesAgain) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    write32(store, 0x1004, 0x11223344);
    MemoryPage* page = store.findPage(0x1000);
    page->markWriteGranted(0x1000, 0x1FFF);

    store.setAccess(0x1000, 0x1800, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_IGNORE);
    ASSERT_EQ(page->granuleLog2(), 11u);
    EXPECT_EQ(page->granule(0).writeMode(), uint32_t(pv::ACCESSMODE_IGNORE));
    EXPECT_EQ(page->granule(1).writeMode(), uint32_t(pv::ACCESSMODE_STORAGE));
    EXPECT_FALSE(page->granule(0).flags & MemoryPage::kWriteGranted); // revoked over [0x1000, 0x17FF]
    EXPECT_TRUE(page->granule(1).flags & MemoryPage::kWriteGranted);
    EXPECT_EQ(page->granule(0).readMode(), uint32_t(pv::ACCESSMODE_STORAGE));
    write32(store, 0x1804, 0x55667788);

    // The boundary goes: the page is one granule again, with everything it held.
    store.setAccess(0x1000, 0x2000, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_STORAGE);
    EXPECT_EQ(page->granuleLog2(), 12u);
    EXPECT_FALSE(page->granule(0).flags & (MemoryPage::kReadGranted | MemoryPage::kWriteGranted));
    EXPECT_EQ(read32(store, 0x1004), 0x11223344u);
    EXPECT_EQ(read32(store, 0x1804), 0x55667788u);
}

TEST(SlaveOperations, MergingNeverDropsStorageThatDoesNotRunOn) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    std::vector<uint8_t> host(0x800, 0x5A);
    store.provideStorage(0x1800, 0x2000, pv::StorageRegion::ReadWrite, host.data(), 0, 0);
    write32(store, 0x1000, 0xCAFEF00D);
    MemoryPage* page = store.findPage(0x1000);
    ASSERT_EQ(page->granuleLog2(), 11u);
    store.setAccess(0x1000, 0x2000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    EXPECT_EQ(page->granuleLog2(), 11u); // own block below, the owner's memory above
    EXPECT_EQ(read32(store, 0x1000), 0xCAFEF00Du);
    EXPECT_EQ(read32(store, 0x1810), 0x5A5A5A5Au);
}

TEST(SlaveOperations, HostPointersForTheOwner) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    store.setFillPattern(0x01020304, 0x05060708);
    uint64_t limit = 0;
    const uint8_t* r = store.getReadStorage(0x3010, &limit);
    EXPECT_EQ(limit, 0x4000u);
    EXPECT_EQ(r, store.fillPage().granule(0).readStorage + 0x10);
    EXPECT_EQ(store.findPage(0x3000), nullptr); // reading made no page
    uint8_t* w = store.getWriteStorage(0x3010, &limit);
    EXPECT_EQ(limit, 0x4000u);
    EXPECT_NE(w, r);
    EXPECT_EQ(std::memcmp(w, r, 8), 0); // a private copy of the pattern
    // Plain storage: no page record until a request routes to it.
    EXPECT_EQ(store.findPage(0x3000), nullptr);
    EXPECT_TRUE(store.isPlainPage(0x3FFF));
    w[0] = 0xEE;
    EXPECT_EQ(read32(store, 0x3010) & 0xFF, 0xEEu);
    // The request's page took the same storage, which nobody else holds now.
    EXPECT_FALSE(store.isPlainPage(0x3000));
    MemoryPage::Granule& g = store.findPage(0x3000)->granule(0);
    EXPECT_EQ(g.readStorage, w - 0x10);
    EXPECT_EQ(g.writeStorage, w - 0x10);
    EXPECT_EQ(g.flags & MemoryPage::kFillBacked, 0u);
    EXPECT_EQ(store.getWriteStorage(0x3FF8, &limit), w + 0xFE8);
    EXPECT_EQ(limit, 0x4000u);
}

TEST(SlaveOperations, RegionIteration) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    write32(store, 0x2000, 1);
    write32(store, 0x1000, 2);
    EXPECT_EQ(store.getRegionIterHandle(), 1u);
    store.closeRegionIterHandle(1);
    pv::PVBusSlaveRegionInfo info;
    EXPECT_FALSE(store.getNextRegionInfo(1, &info));
    const uint32_t h = store.getRegionIterHandle();
    EXPECT_EQ(h, 2u);
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    while (store.getNextRegionInfo(h, &info))
        regions.emplace_back(info.start, info.end);
    EXPECT_EQ(regions, (std::vector<std::pair<uint64_t, uint64_t>>{{0x1000, 0x2000}, {0x2000, 0x3000}}));
    EXPECT_FALSE(store.getNextRegionInfo(h, &info)); // forgotten once read to the end
}

TEST(SlaveOperations, ProvidedStorageAndItsWithdrawal) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    std::vector<uint8_t> host(0x3000);
    for (size_t i = 0; i < host.size(); ++i)
        host[i] = uint8_t(i);
    EXPECT_EQ(read32(store, 0x10010), 0u); // the page exists before the storage is provided
    store.provideStorage(0x10000, 0x13000, pv::StorageRegion::ReadWrite, host.data(), 7, 9);
    EXPECT_EQ(read32(store, 0x10010), 0x13121110u);
    EXPECT_EQ(store.storageRegionMap.size(), 3u);
    EXPECT_EQ(store.storageRegionMap.at(0x10000).readLatency, 7u);
    write32(store, 0x12000, 0xFFFFFFFF);
    EXPECT_EQ(host[0x2000], 0xFF);
    store.provideStorage(0x10000, 0x13000, pv::StorageRegion::ReadWrite, nullptr, 0, 0);
    EXPECT_EQ(store.storageRegionMap.size(), 1u);
    host.assign(host.size(), 0x77);
    EXPECT_NE(read32(store, 0x10010), 0x77777777u);
    // A range whose top lies below its base changes nothing.
    store.provideStorage(0x5000, 0x4000, pv::StorageRegion::Read, host.data(), 0, 0);
    EXPECT_EQ(store.storageRegionMap.size(), 1u);
}

TEST(SlaveOperations, AResetDuringARequestAnswersResetOccurred) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    store.setAccess(0x2000, 0x3000, pv::ACCESSTYPE_READ, pv::ACCESSMODE_DEVICE);
    write32(store, 0x2000, 42);
    Entry<AccessRead> entry;
    entry.store = &store;
    auto* c = pv::Channel<AccessRead>::create(&entry, pv::TransactionAttributes());
    pvtest::FakeBusMasterObserver observer;
    c->addBusMasterObserver(&observer);
    Access a;
    ASSERT_EQ(send(c, 0x2000, &a.record), pv::OK);
    // The device resets the slave while it handles the request.
    store.during = [&] { store.resetChannels(); };
    EXPECT_EQ(send(c, 0x2000, &a.record), pv::RESET_OCCURRED);
    EXPECT_EQ(observer.deadlocks, (std::vector<std::tuple<bool, bool, bool>>{{false, false, true}}));
    store.during = nullptr;
    EXPECT_EQ(send(c, 0x2000, &a.record), pv::OK);
    c->release();
    store.setAccess(0x2000, 0x3000, pv::ACCESSTYPE_READ, pv::ACCESSMODE_STORAGE);
    EXPECT_EQ(read32(store, 0x2000), 42u); // the memory kept its contents
}

// ---- The request service ----

template <class T>
pv::Tx_Result issue(TestStore& store, uint64_t address, pv::AccessBeatIterator* a,
                    const pv::TransactionAttributes& attrs = pv::TransactionAttributes()) {
    Entry<T> entry;
    entry.store = &store;
    auto* c = pv::Channel<T>::create(&entry, attrs);
    a->currentBeat = 0; // each request starts at its first beat, as a generator sends it
    const pv::Tx_Result r = send(c, address, a);
    c->revoke(nullptr);
    c->release();
    return r;
}

struct Burst {
    pv::AccessBeatIterator a;
    std::vector<uint8_t> data;
    std::vector<uint8_t> results;
    Burst(int log2, uint32_t beats, bool withResults) : data(size_t(beats) << log2), results(beats, 0xEE) {
        a.data = data.data();
        a.beatCount = beats;
        a.log2BeatSize = log2;
        if (withResults) a.beatResults = results.data();
    }
};

TestStore* storageStore(uint64_t size = 0) {
    auto* store = new TestStore(size);
    store->setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    return store;
}

TEST(SlaveService, BytesLandAtTheirExactAddresses) {
    std::unique_ptr<TestStore> store(storageStore());
    // A misaligned 4-byte write, then the 8 bytes around it.
    Burst w(2, 1, false);
    const uint8_t value[4] = {1, 2, 3, 4};
    std::memcpy(w.data.data(), value, 4);
    ASSERT_EQ(issue<AccessWrite>(*store, 0x1002, &w.a), pv::OK);
    Burst r(3, 1, false);
    ASSERT_EQ(issue<AccessRead>(*store, 0x1000, &r.a), pv::OK);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 0, 0}));
    Burst m(1, 1, false); // a misaligned read takes its own bytes too
    ASSERT_EQ(issue<AccessRead>(*store, 0x1003, &m.a), pv::OK);
    EXPECT_EQ(m.data, (std::vector<uint8_t>{2, 3}));
}

// A debug write of zeros over a whole page that has no storage (an image's zero-fill) keeps none:
// the page reads zeros, not the fill pattern, and gets storage of its own, zeros in it, only when a
// byte of it is written.  Zeros over part of a page, non-zero bytes and ordinary writes take storage.
TEST(SlaveService, ADebugZeroFillOfAWholePageKeepsNoStorage) {
    std::unique_ptr<TestStore> store(storageStore());
    store->setFillPattern(0xDFDFDFDF, 0xDFDFDFDF);
    pv::TransactionAttributes debug;
    debug.flags |= pv::TransactionAttributes::kDebug;
    auto writeStorageOf = [&](uint64_t address) { return store->findPage(address)->granuleAt(address).writeStorage; };
    Burst page(3, 512, false);
    ASSERT_EQ(issue<AccessWrite>(*store, 0x3000, &page.a, debug), pv::OK);
    EXPECT_EQ(writeStorageOf(0x3000), nullptr);
    EXPECT_EQ(read32(*store, 0x3000), 0u);
    EXPECT_EQ(read32(*store, 0x3FFC), 0u);
    EXPECT_EQ(read32(*store, 0x4000), 0xDFDFDFDFu); // the next page still reads the fill pattern
    write32(*store, 0x3800, 0x12345678);
    EXPECT_NE(writeStorageOf(0x3000), nullptr);
    EXPECT_EQ(read32(*store, 0x3800), 0x12345678u);
    EXPECT_EQ(read32(*store, 0x37FC), 0u);
    EXPECT_EQ(read32(*store, 0x3804), 0u);

    Burst half(3, 256, false);
    ASSERT_EQ(issue<AccessWrite>(*store, 0x5000, &half.a, debug), pv::OK);
    EXPECT_NE(writeStorageOf(0x5000), nullptr);
    EXPECT_EQ(read32(*store, 0x57FC), 0u);
    EXPECT_EQ(read32(*store, 0x5800), 0xDFDFDFDFu);
    Burst ones(3, 512, false);
    ones.data[4095] = 1;
    ASSERT_EQ(issue<AccessWrite>(*store, 0x6000, &ones.a, debug), pv::OK);
    EXPECT_NE(writeStorageOf(0x6000), nullptr);
    Burst plain(3, 512, false);
    ASSERT_EQ(issue<AccessWrite>(*store, 0x7000, &plain.a), pv::OK);
    EXPECT_NE(writeStorageOf(0x7000), nullptr);

    // A saved checkpoint lists the zero page with its zeros.
    const uint32_t handle = store->getRegionIterHandle();
    pv::PVBusSlaveRegionInfo info;
    bool listed = false;
    while (store->getNextRegionInfo(handle, &info))
        listed = listed || info.start == 0x3000;
    EXPECT_TRUE(listed);
}

// Every write into the storage by a request, a debugger's write or a zero-fill moves the
// process's count of storage writes (a debug zero-fill of a page without storage among them: its
// bytes change from the fill pattern to zeros); reads do not, nor do writes to a device's granules
// (they cannot change code in the storage).
TEST(SlaveService, WritesIntoTheStorageAreCounted) {
    std::unique_ptr<TestStore> store(storageStore());
    pv::TransactionAttributes debug;
    debug.flags |= pv::TransactionAttributes::kDebug;
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"a request", [&] { write32(*store, 0x1000, 1); }},
        {"a debugger's write", [&] {
             Burst w(2, 1, false);
             ASSERT_EQ(issue<AccessWrite>(*store, 0x2000, &w.a, debug), pv::OK);
         }},
        {"a debug zero-fill of a page", [&] {
             Burst page(3, 512, false);
             ASSERT_EQ(issue<AccessWrite>(*store, 0x3000, &page.a, debug), pv::OK);
         }},
        {"a zero-fill", [&] { store->zeroRange(0x5000, 0x5fff); }},
    };
    for (const auto& [what, write] : cases) {
        SCOPED_TRACE(what);
        const uint64_t before = pv::storageWrites();
        write();
        EXPECT_GT(pv::storageWrites(), before);
    }
    const uint64_t before = pv::storageWrites();
    EXPECT_EQ(read32(*store, 0x1000), 1u);
    store->setAccess(0x6000, 0x7000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    write32(*store, 0x6000, 1);
    EXPECT_EQ(store->deviceCalls.size(), 1u);
    EXPECT_EQ(pv::storageWrites(), before);
}

TEST(SlaveService, WideBeatsAreSplitOrMovedWhole) {
    std::unique_ptr<TestStore> store(storageStore());
    store->log2MaxAccessWidth = 2;
    Burst w(3, 8, true);
    for (size_t i = 0; i < w.data.size(); ++i)
        w.data[i] = uint8_t(i + 1);
    ASSERT_EQ(issue<AccessWrite>(*store, 0x2000, &w.a), pv::OK);
    EXPECT_EQ(w.results, std::vector<uint8_t>(8, pv::OK));
    EXPECT_EQ(w.a.beatCount, 8u); // the requester's own shape again
    EXPECT_EQ(w.a.log2BeatSize, 3);
    // Without results the 32-byte beat is moved whole.
    store->log2MaxAccessWidth = 4;
    Burst r(5, 1, false);
    ASSERT_EQ(issue<AccessRead>(*store, 0x2000, &r.a), pv::OK);
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.end()),
              std::vector<uint8_t>(w.data.begin(), w.data.begin() + 32));
}

TEST(SlaveService, AccessesAcrossGranulesAreCut) {
    std::unique_ptr<TestStore> store(storageStore());
    store->storageRegionMap[0x1008] = pv::StorageRegion(); // 8-byte granules on page 0x1000
    std::vector<uint8_t> pattern(16);
    for (size_t i = 0; i < 16; ++i)
        pattern[i] = uint8_t(0xA0 + i);
    for (uint64_t address : {0x1300, 0x12F8}) {
        SCOPED_TRACE(address);
        Burst w(4, 1, true);
        w.data = pattern;
        w.a.data = w.data.data();
        ASSERT_EQ(issue<AccessWrite>(*store, address, &w.a), pv::OK);
        EXPECT_EQ(w.results[0], pv::OK);
        Burst r(4, 1, true);
        ASSERT_EQ(issue<AccessRead>(*store, address, &r.a), pv::OK);
        EXPECT_EQ(r.data, pattern);
        EXPECT_EQ(r.results[0], pv::OK);
    }
    EXPECT_EQ(store->findPage(0x1000)->granuleLog2(), 3u);
}

TEST(SlaveService, BeatsNeverServedAfterAFailedPieceAreNotOK) {
    // 8-byte granules on page 0x1000 with an abort hole at 0x1308: the walk stops there.
    struct Case {
        int log2Width; // the slave's widest access
        bool read;
    };
    for (const Case c : {Case{4, true}, Case{4, false}, Case{3, true}, Case{3, false}}) {
        SCOPED_TRACE(testing::Message() << "width " << c.log2Width << (c.read ? " read" : " write"));
        std::unique_ptr<TestStore> store(storageStore());
        store->setAccess(0x1308, 0x1310, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_ABORT);
        store->log2MaxAccessWidth = c.log2Width;
        Burst b(4, 2, true);
        b.data.assign(32, 0xEE);
        const pv::Tx_Result r =
            c.read ? issue<AccessRead>(*store, 0x1300, &b.a) : issue<AccessWrite>(*store, 0x1300, &b.a);
        EXPECT_EQ(r, pv::ABORT);
        EXPECT_EQ(store->findPage(0x1000)->granuleLog2(), 3u);
        EXPECT_EQ(b.results, (std::vector<uint8_t>{pv::ABORT, pv::Undefined}));
        if (c.read) { // beat 1 was never read
            EXPECT_EQ(std::vector<uint8_t>(b.data.begin() + 16, b.data.end()), std::vector<uint8_t>(16, 0xEE));
        }
    }
}

TEST(SlaveService, OnlyStorageAccessesStopAtTheEndOfTheirPage) {
    // Device mode: both beats of a burst over the page boundary reach the owner.
    TestStore device(0); // nobody configured it: device mode everywhere
    Burst d(3, 2, true);
    EXPECT_EQ(issue<AccessRead>(device, 0xFF8, &d.a), pv::OK);
    EXPECT_EQ(device.deviceCalls,
              (std::vector<std::tuple<bool, bool, uint64_t>>{{true, false, 0xFF8}, {true, false, 0x1000}}));
    EXPECT_EQ(d.results, std::vector<uint8_t>(2, pv::OK));

    std::unique_ptr<TestStore> store(storageStore());
    Burst s(3, 2, true);
    EXPECT_EQ(issue<AccessRead>(*store, 0xFF8, &s.a), pv::ABORT);
    EXPECT_EQ(s.results, std::vector<uint8_t>(2, pv::ABORT));
    // An operation the slave does not accept is answered OK before storage is looked at.
    Burst clean(3, 2, true);
    clean.a.operation = pv::ACEOperation::CleanInvalid;
    EXPECT_EQ(issue<AccessRead>(*store, 0xFF8, &clean.a), pv::OK);
    // A page cut into granules: the pieces past the page are not served from this page.
    store->storageRegionMap[0x1FF8] = pv::StorageRegion();
    Burst g(3, 2, true);
    EXPECT_EQ(issue<AccessWrite>(*store, 0x1FF8, &g.a), pv::ABORT);
    EXPECT_EQ(g.results[1], pv::ABORT);
    EXPECT_EQ(read32(*store, 0x1000), 0u); // nothing wrapped round to the page's start
}

TEST(SlaveService, AZeroBeatReadWithAFarAtomicPayloadReachesTheBeatService) {
    for (uint32_t requestClass : {uint32_t(0), uint32_t(pv::RequestFarAtomic)}) {
        SCOPED_TRACE(requestClass);
        TestStore store(0); // device mode
        store.config.setOption4(); // payload requests accepted
        const uint32_t one = 1;
        pv::FarAtomicPayload payload(far_atomic::atomic_add, false, true, &one, 4);
        pv::UserPayloadBase holder(pv::RequestFarAtomic, &payload);
        pv::TransactionAttributes attrs;
        attrs.requestClass = requestClass;
        pv::AccessBeatIterator a;
        a.beatCount = 0;
        a.payload = &holder;
        issue<AccessRead>(store, 0x40, &a, attrs);
        EXPECT_EQ(store.deviceCalls, (std::vector<std::tuple<bool, bool, uint64_t>>{{true, false, 0x40}}));
    }
}

TEST(SlaveService, UninitialisedReadsAreReported) {
    std::unique_ptr<TestStore> store(storageStore());
    store->config.enableUninitialisedReadTracking();
    Burst w(2, 1, false);
    ASSERT_EQ(issue<AccessWrite>(*store, 0x1000, &w.a), pv::OK);
    Burst r(3, 1, false);
    ASSERT_EQ(issue<AccessRead>(*store, 0x1000, &r.a), pv::OK);
    EXPECT_EQ(store->uninitialised,
              (std::vector<std::tuple<uint64_t, uint32_t, uint32_t>>{{0x1000, 64, 0xF0}}));
    // A debug read is checked like any other.
    pv::TransactionAttributes debug;
    debug.setFlag(pv::TransactionAttributes::kDebug, true);
    r.a.currentBeat = 0;
    ASSERT_EQ(issue<AccessRead>(*store, 0x1004, &r.a, debug), pv::OK);
    EXPECT_EQ(store->uninitialised.size(), 2u);
}

TEST(SlaveService, ExclusivesWithoutAMonitor) {
    std::unique_ptr<TestStore> store(storageStore());
    pv::TransactionAttributes exclusive;
    exclusive.setFlag(pv::TransactionAttributes::kExclusive, true);
    exclusive.setFlag(pv::TransactionAttributes::kNonSecure, true);
    Burst r(2, 1, false);
    EXPECT_EQ(issue<AccessRead>(*store, 0x1000, &r.a, exclusive), pv::EXCLUSIVEABORT);
    EXPECT_EQ(store->exclusives, (std::vector<std::tuple<uint64_t, bool, uint32_t>>{{0x1000, true, 1}}));
    Burst w(2, 1, false);
    EXPECT_EQ(issue<AccessWrite>(*store, 0x1000, &w.a, exclusive), pv::EXCLUSIVEABORT);
    EXPECT_EQ(std::get<2>(store->exclusives.back()), 0u);
    exclusive.setFlag(pv::TransactionAttributes::kDebug, true);
    EXPECT_EQ(issue<AccessRead>(*store, 0x1000, &r.a, exclusive), pv::OK);
    store->config.enableExclusiveMonitoring();
    exclusive.setFlag(pv::TransactionAttributes::kDebug, false);
    EXPECT_EQ(issue<AccessRead>(*store, 0x1000, &r.a, exclusive), pv::OK);
    EXPECT_EQ(store->deviceCalls.size(), 1u);
}

TEST(SlaveService, RequestsWithoutBeats) {
    std::unique_ptr<TestStore> store(storageStore());
    store->setAccess(0x5000, 0x6000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    pv::AccessBeatIterator a;
    a.beatCount = 0;
    a.directAccessRequested = 1;
    EXPECT_EQ(issue<AccessRead>(*store, 0x3040, &a), pv::OK);
    EXPECT_EQ(a.window(), (pv::AddressRange{0x3000, 0x3FFF}));
    EXPECT_NE(a.readHostPointer, nullptr);
    EXPECT_EQ(a.readDirectAllowed, 1);
    EXPECT_EQ(store->findPage(0x3000)->granule(0).flags & MemoryPage::kReadGranted, MemoryPage::kReadGranted);

    pv::AccessBeatIterator d;
    d.beatCount = 0;
    EXPECT_EQ(issue<AccessRead>(*store, 0x5000, &d), pv::WONTPREFETCH);
    EXPECT_TRUE(store->deviceCalls.empty());
    store->config.enableZeroBeatForwarding();
    EXPECT_EQ(issue<AccessRead>(*store, 0x5000, &d), pv::OK);
    EXPECT_EQ(store->deviceCalls, (std::vector<std::tuple<bool, bool, uint64_t>>{{true, false, 0x5000}}));
}

TEST(SlaveService, FarAtomicsAtStorage) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        std::unique_ptr<TestStore> store(storageStore());
        if (enabled) store->config.enableFarAtomics();
        Burst w(2, 1, false);
        const uint32_t ten = 10;
        std::memcpy(w.data.data(), &ten, 4);
        ASSERT_EQ(issue<AccessWrite>(*store, 0x1010, &w.a), pv::OK);
        const uint32_t five = 5;
        pv::FarAtomicPayload payload(far_atomic::atomic_add, false, true, &five, 4);
        pv::UserPayloadBase holder(pv::RequestFarAtomic, &payload);
        pv::TransactionAttributes attrs;
        attrs.requestClass = pv::RequestFarAtomic;
        Burst r(2, 1, false);
        r.a.payload = &holder;
        EXPECT_EQ(issue<AccessRead>(*store, 0x1010, &r.a, attrs), pv::WONTPREFETCH);
        EXPECT_EQ(payload.serviced, enabled ? 1 : 0);
        Burst check(2, 1, false);
        ASSERT_EQ(issue<AccessRead>(*store, 0x1010, &check.a), pv::OK);
        uint32_t v;
        std::memcpy(&v, check.data.data(), 4);
        EXPECT_EQ(v, enabled ? 15u : 10u);
        if (enabled) {
            EXPECT_EQ(payload.getResponse(), pv::OK);
        }
    }
}

TEST(SlaveService, OperationsOutsideTheAcceptedSetDoNothing) {
    std::unique_ptr<TestStore> store(storageStore());
    Burst r(2, 1, false);
    r.data.assign(4, 0x99);
    r.a.operation = pv::ACEOperation::CleanInvalid;
    EXPECT_EQ(issue<AccessRead>(*store, 0x1000, &r.a), pv::OK);
    EXPECT_EQ(r.data, std::vector<uint8_t>(4, 0x99));
    EXPECT_TRUE(store->dmi.size() <= 1u); // the page's creation only
    pv::slave_config_t none;
    none.accepted_operations = 0;
    store->configure(none);
    r.a.operation = pv::ACEOperation::Default;
    EXPECT_EQ(issue<AccessRead>(*store, 0x1000, &r.a), pv::OK);
    EXPECT_EQ(r.data, std::vector<uint8_t>(4, 0x99));
}

TEST(SlaveService, DeviceModeGoesToTheOwner) {
    TestStore store(0x2000); // nobody configured it: device mode everywhere
    Burst r(2, 1, false);
    EXPECT_EQ(issue<AccessRead>(store, 0x2010, &r.a), pv::OK);
    Burst w(2, 4, true);
    store.deviceAnswer = pv::ABORT;
    EXPECT_EQ(issue<AccessWrite>(store, 0x2020, &w.a), pv::ABORT);
    EXPECT_EQ(w.results, std::vector<uint8_t>(4, pv::ABORT));
    EXPECT_EQ(store.deviceCalls, (std::vector<std::tuple<bool, bool, uint64_t>>{{true, false, 0x10},
                                                                                {false, false, 0x20},
                                                                                {false, false, 0x24},
                                                                                {false, false, 0x28},
                                                                                {false, false, 0x2C}}));
}

TEST(SlaveService, AClaimedReadLosesItsGrantOnTheNextWrite) {
    std::unique_ptr<TestStore> store(storageStore());
    Entry<AccessRead> entry;
    entry.store = store.get();
    auto* c = pv::Channel<AccessRead>::create(&entry, pv::TransactionAttributes());
    pvtest::FakeBusMasterObserver observer;
    c->addBusMasterObserver(&observer);
    Burst r(2, 1, false);
    r.a.directAccessRequested = 1;
    r.a.claim = 1;
    ASSERT_EQ(send(c, 0x7000, &r.a), pv::OK);
    EXPECT_NE(r.a.readHostPointer, nullptr);
    EXPECT_EQ(r.a.writeHostPointer, nullptr);
    EXPECT_TRUE(c->directAccessHandedOut);
    Burst w(2, 1, false);
    ASSERT_EQ(issue<AccessWrite>(*store, 0x7100, &w.a), pv::OK);
    EXPECT_EQ(observer.invalidated, (std::vector<std::pair<uint64_t, uint64_t>>{{0x7000, 0x7FFF}}));
    c->release();
}

// ---- Plain pages ----

// Reading memory never written, through the owner's storage calls as a dump reads it, gives the
// fill pattern (or zeros where it was zeroed) and makes neither a page nor storage.
TEST(PlainPages, ReadingUnwrittenMemoryMakesNothing) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    store.setFillPattern(0x01020304, 0x05060708);
    store.zeroRange(0x40000000, 0x40003FFF);
    const uint8_t* fill = store.fillPage().granule(0).readStorage;
    uint64_t pieces = 0;
    // 1 GiB from 0x20000000 on, across the zeroed pages.
    for (uint64_t at = 0x20000000; at < 0x60000000; ++pieces) {
        uint64_t limit = 0;
        const uint8_t* p = store.getReadStorage(at, &limit);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(limit, at + 0x1000) << std::hex << at;
        const bool zeroed = at >= 0x40000000 && at < 0x40004000;
        ASSERT_EQ(p[0], zeroed ? 0 : fill[0]) << std::hex << at;
        ASSERT_EQ(p[0xFFF], zeroed ? 0 : fill[0xFFF]) << std::hex << at;
        at = limit;
    }
    EXPECT_EQ(pieces, 0x40000u);
    EXPECT_TRUE(store.pages().empty());
    EXPECT_EQ(store.plainPageCount(), 0u);
    EXPECT_TRUE(store.zeroedWithoutPage(0x40003FFF));
}

// A dense window written through the owner's storage calls: its pages are plain storage, a page
// before or past it is not, a page far away and the top page of the address space are plain pages
// of their own, and each reads back through the bus as it was written.
TEST(PlainPages, WindowEdgesASparsePageAndTheTopOfTheSpace) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    store.setFillPattern(0xF111F111, 0xF111F111);
    constexpr uint64_t kWindow = 0x10000000, kPages = 4096; // 16 MiB
    constexpr uint64_t kFar = 0x7FFFFFFF000, kTop = ~uint64_t(0xFFF);
    auto stamp = [](uint64_t page) { return uint32_t(page * 2654435761u) | 1; };
    for (uint64_t i = 0; i < kPages; ++i) {
        uint64_t limit = 0;
        uint8_t* p = store.getWriteStorage(kWindow + i * 0x1000 + 0x10, &limit);
        ASSERT_NE(p, nullptr);
        const uint32_t v = stamp(kWindow / 0x1000 + i);
        std::memcpy(p, &v, 4);
    }
    // A few records for the window (the storage comes in slabs of up to 4 MiB), not one a page.
    EXPECT_EQ(store.plainPageCount(), kPages);
    EXPECT_LE(store.plainRunCount(), 16u);
    EXPECT_TRUE(store.pages().empty());
    for (const uint64_t page : {kFar, kTop}) {
        uint64_t limit = 1;
        uint8_t* p = store.getWriteStorage(page + 0x10, &limit);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(limit, page + 0x1000); // 0 for the top page: the end of the space
        const uint32_t v = stamp(page >> 12);
        std::memcpy(p, &v, 4);
    }
    const struct {
        uint64_t address;
        bool plain;
    } cases[] = {
        {kWindow - 1, false},
        {kWindow, true},
        {kWindow + kPages * 0x1000 - 1, true},
        {kWindow + kPages * 0x1000, false},
        {kFar - 1, false},
        {kFar, true},
        {kFar + 0x1000, false},
        {kTop - 1, false},
        {kTop, true},
        {~uint64_t(0), true},
        {0, false}, // the top page does not run on into page 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(store.isPlainPage(c.address), c.plain);
        uint64_t limit = 1;
        const uint8_t* p = store.getReadStorage(c.address & ~uint64_t(0xFFF), &limit);
        ASSERT_NE(p, nullptr);
        uint32_t v = 0;
        std::memcpy(&v, p + 0x10, 4);
        EXPECT_EQ(v, c.plain ? stamp(c.address >> 12) : 0xF111F111u);
        if (c.address >= kTop) {
            EXPECT_EQ(limit, 0u);
        }
    }
    EXPECT_EQ(store.plainPageCount(), kPages + 2); // reading made none
    EXPECT_TRUE(store.pages().empty());
    // Through the bus, which gives each page it reaches its record with the same storage.
    for (const uint64_t a : {kWindow, kWindow + (kPages - 1) * 0x1000, kFar, kTop})
        EXPECT_EQ(read32(store, a + 0x10), stamp(a >> 12)) << std::hex << a;
    EXPECT_EQ(read32(store, kWindow + kPages * 0x1000 + 0x10), 0xF111F111u);
    EXPECT_EQ(store.plainPageCount(), kPages + 2 - 4);
    EXPECT_FALSE(store.isPlainPage(kTop));
    EXPECT_TRUE(store.isPlainPage(kWindow + 0x1000));
    write32(store, kWindow + 0x14, 0xABCD);
    uint64_t limit = 0;
    EXPECT_EQ(std::memcmp(store.getReadStorage(kWindow + 0x14, &limit), "\xCD\xAB\0\0", 4), 0);
}

// With the FastRAM layout a window's storage is contiguous: the window is one run, handed out
// whole; a page taken out of the middle splits it, and the page after its end joins it again.
TEST(PlainPages, ARunIsHandedOutWholeAndSplitWhereAPageGetsItsRecord) {
    TestStore store(0);
    store.fastRAMEnabled = true;
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    constexpr uint64_t kBase = 0x4000000; // a 64 MiB stretch of its own
    uint64_t limit = 0;
    for (uint64_t i = 0; i < 64; ++i)
        ASSERT_NE(store.getWriteStorage(kBase + i * 0x1000, &limit), nullptr);
    EXPECT_EQ(store.plainRunCount(), 1u);
    uint8_t* first = store.getWriteStorage(kBase + 0x18, &limit);
    EXPECT_EQ(limit, kBase + 64 * 0x1000);
    std::memset(first, 0x5C, 64 * 0x1000 - 0x18);           // the whole run through one pointer
    EXPECT_EQ(read32(store, kBase + 0x20000), 0x5C5C5C5Cu); // page 32 gets its record
    EXPECT_EQ(store.plainRunCount(), 2u);
    EXPECT_EQ(store.plainPageCount(), 63u);
    EXPECT_EQ(store.getReadStorage(kBase + 0x1F000, &limit), first - 0x18 + 0x1F000);
    EXPECT_EQ(limit, kBase + 0x20000);
    EXPECT_EQ(store.getReadStorage(kBase + 0x21000, &limit), first - 0x18 + 0x21000);
    EXPECT_EQ(limit, kBase + 0x40000);
    ASSERT_NE(store.getWriteStorage(kBase + 0x40000, &limit), nullptr); // one past the end joins
    EXPECT_EQ(store.plainRunCount(), 2u);
    EXPECT_EQ(limit, kBase + 0x41000);
    EXPECT_EQ(store.getReadStorage(kBase + 0x21000, &limit), first - 0x18 + 0x21000);
    EXPECT_EQ(limit, kBase + 0x41000);
    EXPECT_EQ(read32(store, kBase + 0x40000), 0u); // a fresh page: the fill pattern, 0 here
}

// Zeros over plain pages clear their storage and leave them plain; whole pages between them that
// were never written stay without a page.
TEST(PlainPages, ZerosOverPlainPagesAndTheGapsBetweenThem) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    store.setFillPattern(0xF111F111, 0xF111F111);
    uint64_t limit = 0;
    std::memset(store.getWriteStorage(0x10000, &limit), 0x5A, 0x1000);
    std::memset(store.getWriteStorage(0x13000, &limit), 0x5A, 0x1000);
    store.zeroRange(0x10800, 0x137FF);
    EXPECT_EQ(store.plainPageCount(), 2u);
    EXPECT_TRUE(store.pages().empty());
    EXPECT_TRUE(store.zeroedWithoutPage(0x11000));
    EXPECT_TRUE(store.zeroedWithoutPage(0x12FFF));
    EXPECT_FALSE(store.zeroedWithoutPage(0x13000));
    const struct {
        uint64_t address;
        uint32_t value;
    } cases[] = {{0x107FC, 0x5A5A5A5A}, {0x10800, 0},          {0x11000, 0},
                 {0x137FC, 0},          {0x13800, 0x5A5A5A5A}, {0x14000, 0xF111F111}};
    for (const auto& c : cases)
        EXPECT_EQ(read32(store, c.address), c.value) << std::hex << c.address;
}

// Plain pages are saved by a checkpoint like pages with a record, in address order; provided
// storage over a plain page gives it its record first, and withdrawing it keeps the data.
TEST(PlainPages, CheckpointRegionsAndProvidedStorage) {
    TestStore store(0);
    store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    write32(store, 0x2000, 1);
    uint64_t limit = 0;
    store.getWriteStorage(0x3000, &limit)[0] = 0x77;
    store.getWriteStorage(0x1000, &limit)[0] = 0x66;
    const uint32_t h = store.getRegionIterHandle();
    pv::PVBusSlaveRegionInfo info;
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    while (store.getNextRegionInfo(h, &info))
        regions.emplace_back(info.start, info.end);
    EXPECT_EQ(regions, (std::vector<std::pair<uint64_t, uint64_t>>{
                           {0x1000, 0x2000}, {0x2000, 0x3000}, {0x3000, 0x4000}}));

    // Provided storage over a page with a record and over a plain page, then withdrawn: both go
    // back alike to the slave's own storage.
    std::vector<uint8_t> host(0x2000, 0xAA);
    store.provideStorage(0x2000, 0x4000, pv::StorageRegion::ReadWrite, host.data(), 0, 0);
    EXPECT_FALSE(store.isPlainPage(0x3000));
    EXPECT_TRUE(store.isPlainPage(0x1000));
    EXPECT_EQ(read32(store, 0x3000), 0xAAAAAAAAu);
    store.provideStorage(0x2000, 0x4000, pv::StorageRegion::ReadWrite, nullptr, 0, 0);
    EXPECT_EQ(read32(store, 0x3000), read32(store, 0x2000));
    EXPECT_EQ(read32(store, 0x1000) & 0xFF, 0x66u);
    // A page under provided storage never becomes plain.
    store.provideStorage(0x8000, 0x9000, pv::StorageRegion::ReadWrite, host.data(), 0, 0);
    EXPECT_EQ(store.getWriteStorage(0x8010, &limit), host.data() + 0x10);
    EXPECT_FALSE(store.isPlainPage(0x8000));
}

// ---- Huge pages for storage written whole ----

// Whether the host was asked to back the memory at `p` with huge pages (the "hg" flag of its
// mapping).
bool adviseHuge(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long first = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (line.find(':') > line.find(' ') && (head >> std::hex >> first >> dash >> end) && dash == '-') {
            inside = at >= first && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

bool hostAdvisesHugePages(std::string* why) {
#ifdef VL_UNDER_ASAN
    *why = "storage comes from the heap under the address sanitizer";
    return false;
#else
    if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) return true;
    *why = "this kernel has no transparent huge pages";
    return false;
#endif
}

constexpr uint64_t kHuge = pv::SlaveMemory::kHugePage;
constexpr uint64_t kStretch = 0x4000000; // with FastRAM, storage at a 64 MiB stretch's offsets

// A writer that makes pages one after another gets huge pages once it has gone through a huge
// page's worth in order: with the FastRAM layout the storage of [2 MiB, 4 MiB) begins a huge page,
// and 512 pages made before it in order (from 0) earn it, 511 (from 4 KiB) do not.  Pages made in
// any other order earn nothing.
TEST(HugePages, AWriterInOrderEarnsThemAfterAHugePagesWorth) {
    std::string why;
    if (!hostAdvisesHugePages(&why)) GTEST_SKIP() << why;
    const struct {
        const char* name;
        uint64_t from;
        bool descending;
        bool second, third; // advised: [2 MiB, 4 MiB), [4 MiB, 6 MiB)
    } cases[] = {
        {"512 pages before", 0, false, true, true},
        {"511 pages before", 0x1000, false, false, true},
        {"downwards", 0, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestStore store(0);
        store.fastRAMEnabled = true;
        store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
        const uint64_t pages = (3 * kHuge - c.from) / 0x1000;
        for (uint64_t i = 0; i < pages; ++i) {
            const uint64_t page = c.descending ? pages - 1 - i : i;
            uint64_t limit = 0;
            uint8_t* p = store.getWriteStorage(kStretch + c.from + page * 0x1000, &limit);
            ASSERT_NE(p, nullptr);
            std::memset(p, int(page), 0x1000);
        }
        uint64_t limit = 0;
        const uint8_t* second = store.getReadStorage(kStretch + kHuge, &limit);
        const uint8_t* third = store.getReadStorage(kStretch + 2 * kHuge, &limit);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(second) % kHuge, 0u); // large blocks start at a huge page
        EXPECT_EQ(adviseHuge(second), c.second);
        EXPECT_EQ(adviseHuge(third), c.third);
        EXPECT_EQ(third[0x1000], uint8_t((2 * kHuge + 0x1000 - c.from) / 0x1000));
    }
}

// A range write tells how far it goes: a huge page of new storage is asked for where the write
// fills it, exactly 512 pages, also where its route ends after the first page (the writer's next
// pages come to this store next); one page short it is not (nothing was made before it in order).
// Pages the write leaves without storage (zeros) end the look ahead.
TEST(HugePages, ARangeWriteAsksForThemWhereItFillsOne) {
    std::string why;
    if (!hostAdvisesHugePages(&why)) GTEST_SKIP() << why;
    const struct {
        const char* name;
        uint64_t bytes;
        uint64_t zeroPage; // offset of a page of zeros, or ~0
        bool onePageRoute;
        bool advised;
    } cases[] = {
        {"512 pages", kHuge, ~uint64_t(0), false, true},
        {"512 pages, a route of one", kHuge, ~uint64_t(0), true, true},
        {"511 pages", kHuge - 0x1000, ~uint64_t(0), false, false},
        {"a page of zeros in them", kHuge, kHuge - 0x1000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestStore store(0);
        store.fastRAMEnabled = true;
        store.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
        std::vector<uint8_t> data(c.bytes, 0x3C);
        if (c.zeroPage < c.bytes) std::memset(data.data() + c.zeroPage, 0, 0x1000);
        pv::RangeOperationPayload range(pv::RangeOperationPayload::Write, data.size());
        range.data = data.data();
        const pv::AddressRange route =
            c.onePageRoute ? pv::AddressRange{kStretch + kHuge, kStretch + kHuge + 0xFFF} : pv::AddressRange::full();
        store.serveRange(kStretch + kHuge, route, range, pv::TransactionAttributes());
        EXPECT_EQ(range.served, c.onePageRoute ? 0x1000 : c.bytes);
        uint64_t limit = 0;
        const uint8_t* p = store.getReadStorage(kStretch + kHuge, &limit);
        EXPECT_EQ(adviseHuge(p), c.advised);
        EXPECT_EQ(p[0xFFF], 0x3C);
    }
}


} // namespace

} // namespace slave_memory_test

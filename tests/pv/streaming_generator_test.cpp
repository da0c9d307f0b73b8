// The streaming generator: direct pages, bounce-buffer fills to the page end, refused windows,
// lazily created regions, and re-fetching after FastRAM or channel revocation.

#include "pv/bus_master.h"
#include "pv/streaming_generator.h"
#include "tests/pv/bus_test_memory.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <memory>

namespace streaming_generator_test {

namespace {

using pvtest::TestMemory;

// Members are destroyed in reverse order, so the store, declared first, outlives the master that
// is given a raw pointer to it.
struct Rig {
    std::unique_ptr<FastRAM::BusMaster> store;
    std::unique_ptr<pv::BusMasterImpl> master;
    TestMemory memory;
    // Borrowed from the master and not deleted here; it must not be used once the master is reset.
    pv::StreamingTransactionGenerator* gen = nullptr;

    explicit Rig(const std::string& fastRAMConfig = "")
        : master(std::make_unique<pv::BusMasterImpl>("top.cpu0.fetch", nullptr)) {
        vk::connectPorts(&master->busPort(), &memory.port);
        // Mixing in the high byte makes equal offsets in different 256-byte blocks differ: 0x1000
        // holds 0x10 and 0x1F00 holds 0x1F, so data from the wrong page fails a comparison.
        for (size_t i = 0; i < memory.bytes.size(); ++i)
            memory.bytes[i] = uint8_t(i ^ (i >> 8));
        // With an empty configuration no store is attached, and fetches depend on the memory's
        // port alone.
        if (!fastRAMConfig.empty()) {
            vltest::TempDir dir;
            store = std::make_unique<FastRAM::BusMaster>(dir.write("fr.cfg", fastRAMConfig).c_str());
            master->channelEnd().useFastRAMStore(store.get(), true);
        }
        gen = master->masterControl().createStreamingTransactionGenerator();
    }
    // Memory is declared after the master and would be destroyed first, so the master, whose port
    // is connected to it, is reset explicitly beforehand.
    ~Rig() { master.reset(); }

    // Asks for n bytes and returns how many were granted, which may be fewer. A refusal fails the
    // test but does not stop it.
    uint32_t get(const uint8_t** p, uint32_t n) {
        uint32_t len = n;
        EXPECT_TRUE(gen->getData(p, &len));
        return len;
    }
};

// A page-aligned 64 KiB host image the memory hands out as direct windows.
struct AlignedImage {
    uint8_t* bytes = static_cast<uint8_t*>(
        mmap(nullptr, 0x10000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ~AlignedImage() { munmap(bytes, 0x10000); }
};

TEST(StreamingGenerator, DirectPagesOnePageAtATime) {
    Rig rig;
    AlignedImage image;
    // At 0x1008 this image holds 0x18, while the memory's own array holds 0x10 at 0x1000, so bytes
    // taken from the wrong source show up.
    for (int i = 0; i < 0x10000; ++i)
        image.bytes[i] = uint8_t(i * 3);
    rig.memory.grantWindow = true;
    rig.memory.windowBase = image.bytes;
    rig.gen->setStreamRange(0x1000, 0x2000);
    rig.gen->seek(0x1000);
    const uint8_t* p = nullptr;
    // The request covers two pages, but a single call stops at the page end, 0x2000.
    EXPECT_EQ(rig.get(&p, 0x2000), 0x1000u);
    EXPECT_EQ(p, image.bytes + 0x1000);
    // No seek is needed in between: the first call moved the position on to 0x2000.
    EXPECT_EQ(rig.get(&p, 0x2000), 0x1000u);
    EXPECT_EQ(p, image.bytes + 0x2000);
    // The stream ends here.
    uint32_t len = 4;
    EXPECT_FALSE(rig.gen->getData(&p, &len));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(len, 0u);

    // A window whose host memory is not page aligned is not used: the data come through the buffer.
    {
        Rig other;
        other.memory.grantWindow = true;
        other.memory.windowBase = image.bytes + 8;
        other.gen->setStreamRange(0x1000, 0x2000);
        other.gen->seek(0x1000);
        EXPECT_EQ(other.get(&p, 0x2000), 0x1000u);
        EXPECT_EQ(0, std::memcmp(p, &other.memory.bytes[0x1000], 0x1000)); // the bus path's bytes
        // The public interface does not show how the data were obtained, so the cast reaches the
        // region and its buffer kind.
        auto* impl = static_cast<pv::StreamingTransactionGeneratorImpl*>(other.gen);
        EXPECT_EQ(impl->regions()->kind, pv::PrefetchBuffer::Owned);
    }
    // An 8 KiB grant reaches the generator cut to the page of its route, and that page is used.
    {
        Rig other;
        other.memory.grantWindow = true;
        other.memory.windowBase = image.bytes;
        other.memory.windowPages = 2;
        other.gen->setStreamRange(0x1000, 0x2000);
        other.gen->seek(0x1000);
        EXPECT_EQ(other.get(&p, 0x2000), 0x1000u);
        EXPECT_EQ(p, image.bytes + 0x1000);
        auto* impl = static_cast<pv::StreamingTransactionGeneratorImpl*>(other.gen);
        EXPECT_EQ(impl->regions()->kind, pv::PrefetchBuffer::Direct);
    }
}

TEST(StreamingGenerator, FillsReachThePageEndAndRegionsAreMadeLazily) {
    Rig rig;
    rig.gen->setStreamRange(0, 0x10000);
    // Only 0x2000 - 0x1F00 = 0x100 bytes remain in this page, so asking for 0x400 yields 0x100.
    rig.gen->seek(0x1F00);
    const uint8_t* p = nullptr;
    // Cleared so that the last recorded request can only come from the fetch below.
    rig.memory.requests.clear();
    EXPECT_EQ(rig.get(&p, 0x400), 0x100u);
    ASSERT_FALSE(rig.memory.requests.empty());
    // The fill starts at the sought address, not at the page start 0x1000, and its 0x100 beats
    // match the bytes left in the page.
    EXPECT_EQ(rig.memory.requests.back().address, 0x1F00u);
    EXPECT_EQ(rig.memory.requests.back().beats, 0x100u);
    EXPECT_EQ(0, std::memcmp(p, &rig.memory.bytes[0x1F00], 0x100));

    // n = 0: a valid pointer, no bytes, position kept.
    auto* impl = static_cast<pv::StreamingTransactionGeneratorImpl*>(rig.gen);
    const uint64_t before = impl->position();
    uint32_t zero = 0;
    EXPECT_TRUE(rig.gen->getData(&p, &zero));
    EXPECT_EQ(zero, 0u);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(impl->position(), before);

    // Seeking back before the first region puts a region in front.
    rig.gen->seek(0x100);
    ASSERT_NE(impl->regions(), nullptr);
    // The new region starts at 0 although the seek went to 0x100.
    EXPECT_EQ(impl->regions()->first, 0u);
    EXPECT_EQ(rig.get(&p, 8), 8u);
    EXPECT_EQ(0, std::memcmp(p, &rig.memory.bytes[0x100], 8));
    // Past the stream: no current region.
    rig.gen->seek(0x10000);
    EXPECT_EQ(impl->currentRegion(), nullptr);

    // The same range keeps the regions; size 0 empties the stream.
    rig.gen->setStreamRange(0, 0x10000);
    EXPECT_NE(impl->regions(), nullptr);
    // Unlike repeating the same range, this drops the regions, so region pointers taken earlier
    // must not be used afterwards.
    rig.gen->setStreamRange(0, 0);
    EXPECT_EQ(impl->regions(), nullptr);
    rig.gen->seek(0);
    EXPECT_EQ(impl->currentRegion(), nullptr);
}

TEST(StreamingGenerator, FastRAMPagesAreDirectAndRefetchedAfterAWrite) {
    Rig rig("A\nM ALL\n+ 0 4000000\n");
    // The slab is looked up at address 0, so offsets into its memory equal the bus addresses used
    // below.
    FastRAM::Slab* slab = rig.store->getSlab(0, nullptr);
    ASSERT_NE(slab, nullptr);
    std::memset(slab->memory() + 0x3000, 0xAB, 0x1000);
    rig.gen->setStreamRange(0x3000, 0x1000);
    rig.gen->seek(0x3000);
    const uint8_t* p = nullptr;
    EXPECT_EQ(rig.get(&p, 0x2000), 0x1000u);
    EXPECT_EQ(p, slab->memory() + 0x3000) << "the page itself, no copy";
    // Nothing was served over the bus, so the data came from the slab alone.
    EXPECT_EQ(rig.memory.served, 0);
    auto* impl = static_cast<pv::StreamingTransactionGeneratorImpl*>(rig.gen);
    pv::PrefetchRegion* region = impl->regions();
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(region->onList()) << "a tracking reader registers on its page";

    // A write through another master's random-context generator revokes the page.
    pv::RandomContextTransactionGenerator* writer =
        rig.master->masterControl().createRandomContextTransactionGenerator();
    uint8_t v[4] = {1, 2, 3, 4};
    pv::RandomAccessRequest r;
    // Beat size is a power of two: 1 << 2 = 4 bytes, and one beat carries the whole of v.
    r.log2BeatSize = 2;
    r.beatCount = 1;
    r.data = v;
    EXPECT_EQ(writer->write(nullptr, nullptr, 0x3010, &r), pv::OK);
    // The write itself has already taken the page away before the next read. The region object
    // stays, with no buffer, so the same pointer can still be inspected.
    EXPECT_EQ(region->kind, pv::PrefetchBuffer::Owned);
    EXPECT_EQ(region->buffer, nullptr);
    // The first read consumed the whole stream up to 0x4000, so the position has to be moved back.
    rig.gen->seek(0x3010);
    EXPECT_EQ(rig.get(&p, 4), 4u);
    EXPECT_EQ(0, std::memcmp(p, v, 4)) << "fetched again, with the new data";
}

TEST(StreamingGenerator, NoSlabFallsBackToTheBus) {
    Rig rig("M ALL\n+ 0 4000000\n"); // platform memory, which this memory never grants
    rig.gen->setStreamRange(0x1000, 0x100);
    rig.gen->seek(0x1000);
    const uint8_t* p = nullptr;
    // Capture must begin before the read, because the message is printed while the page is being
    // fetched.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.get(&p, 0x10), 0x10u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to gain DMI"), std::string::npos);
    EXPECT_EQ(0, std::memcmp(p, &rig.memory.bytes[0x1000], 0x10));
}

TEST(StreamingGenerator, RevokedChannelsAreRebuilt) {
    Rig rig;
    rig.gen->setStreamRange(0x4000, 0x1000);
    rig.gen->seek(0x4000);
    const uint8_t* p = nullptr;
    // Leaves the position at 0x4010, the byte that is changed below.
    EXPECT_EQ(rig.get(&p, 0x10), 0x10u);
    auto* impl = static_cast<pv::StreamingTransactionGeneratorImpl*>(rig.gen);
    pv::PrefetchRegion* region = impl->regions();
    ASSERT_NE(region->channel(), nullptr);
    // Revoking clears the region's channel but keeps the region, so the pointer to it is used
    // again after the next read.
    region->channel()->revoke(nullptr);
    EXPECT_EQ(region->channel(), nullptr);
    // This byte was 0x50 (0x10 ^ 0x40), so a read served from data fetched before the revocation
    // would return the old value.
    rig.memory.bytes[0x4010] = 0xEE;
    EXPECT_EQ(rig.get(&p, 1), 1u);
    EXPECT_EQ(*p, 0xEE);
    EXPECT_NE(region->channel(), nullptr);
    // The channel was rebuilt within the existing generator; no second one was added to the
    // factory.
    EXPECT_EQ(rig.master->streamingFactory().generatorCount(), 1u);
}

} // namespace

} // namespace streaming_generator_test

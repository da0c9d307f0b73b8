/*
 * Checks RamDeviceContents against an in-memory slave that hands out storage one page at a time.
 * The rig connects the device's storage port to that slave, then drives it through direct byte
 * accesses and through three copy registers, the last of which starts the copy. Results are judged
 * both by the bytes read back and by the slave's own state: which pages exist and how often write
 * storage was requested. That second view shows when the device avoided a write. Later tests cover
 * address wrapping, absent storage and access through the generated debug interface.
 */
#include "components/peripherals/ram_device_contents.h"

#include "generated/generated_debug.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using vltest::pattern;

using namespace Validation_Pexacore_NMS;
using Page = std::array<uint8_t, 4096>;

// A sparse slave's storage side: 4 KiB pages made on the first write; unwritten pages read
// through one shared fill page of alternating 32-bit words.  Addresses at or above `noStorageFrom`
// have no storage.
struct SparseSlave {
    PVBusSlaveControl_D7 port;
    Page fill;
    std::map<uint64_t, std::unique_ptr<Page>> pages;
    // Only the start address of a request is compared with this, so a test should set it to a page
    // boundary: a page that begins below it is handed out whole.
    uint64_t noStorageFrom = ~uint64_t(0);
    int writeStorageRequests = 0;

    // On a little-endian host the default words lie in memory as CF DF DF DF DF DF DF CF,
    // repeating every 8 bytes, so the expected fill depends on the address modulo 8. The bindings
    // hold `this`, so the object must stay where it was constructed.
    explicit SparseSlave(uint32_t pattern1 = 0xdfdfdfcf, uint32_t pattern2 = 0xcfdfdfdf) {
        for (size_t i = 0; i < fill.size(); i += 8) {
            std::memcpy(&fill[i], &pattern1, 4);
            std::memcpy(&fill[i + 4], &pattern2, 4);
        }
        port.getReadStorage.addBehaviour(vk::BehaviourBinding(this, &SparseSlave::read));
        port.getWriteStorage.addBehaviour(vk::BehaviourBinding(this, &SparseSlave::write));
    }
    static uint64_t pageOf(uint64_t a) { return a & ~uint64_t(0xFFF); }
    const uint8_t* read(unsigned long a, unsigned long* limit) {
        if (a >= noStorageFrom) return nullptr;
        *limit = pageOf(a) + 0x1000; // 0 after the last page: the end of the space
        // A lookup with find, not operator[], keeps reads from creating map entries; tests rely on
        // `pages` listing written pages only.
        auto it = pages.find(pageOf(a));
        return (it == pages.end() ? fill.data() : it->second->data()) + (a & 0xFFF);
    }
    uint8_t* write(unsigned long a, unsigned long* limit) {
        // Counted before the storage check, so refused requests are included.
        ++writeStorageRequests;
        if (a >= noStorageFrom) return nullptr;
        *limit = pageOf(a) + 0x1000;
        std::unique_ptr<Page>& p = pages[pageOf(a)];
        // A new page starts as a copy of the fill, so bytes around a partial write still read as
        // they did before.
        if (!p) p = std::make_unique<Page>(fill);
        return p->data() + (a & 0xFFF);
    }
};

struct RamRig {
    // Declared before `ram` so that it is built first and destroyed last; the device's port is
    // connected to the slave's port by address.
    SparseSlave slave;
    RamDeviceContents ram;
    explicit RamRig(uint64_t size = 0x100000000ULL) : ram(size) { ram.storagePort().connect(&slave.port); }

    std::vector<uint8_t> read(uint64_t address, size_t n) {
        std::vector<uint8_t> out(n);
        EXPECT_EQ(ram.readBytes(address, n, out.data()), 0u);
        return out;
    }
    void write(uint64_t address, const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(ram.writeBytes(address, bytes.size(), bytes.data()), 0u);
    }
    // COPY_COUNT has to be written last, because that write runs the copy with the source and
    // destination already held in the registers.
    void copy(uint64_t source, uint64_t destination, uint64_t count) {
        ram.writeRegister(RamDeviceContents::COPY_SRC, source);
        ram.writeRegister(RamDeviceContents::COPY_DEST, destination);
        ram.writeRegister(RamDeviceContents::COPY_COUNT, count);
    }
};

TEST(RamDeviceContents, NeverWrittenMemoryReadsTheFillWords) {
    RamRig rig;
    EXPECT_EQ(rig.read(0, 8), (std::vector<uint8_t>{0xCF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xCF}));
    EXPECT_TRUE(rig.slave.pages.empty());
}

TEST(RamDeviceContents, CopyMovesTheBytesAndRegistersReadDeadBeef) {
    RamRig rig;
    const auto data = pattern(32, 1);
    rig.write(0x1000, data);
    rig.copy(0x1000, 0x2000, 0x20);
    EXPECT_EQ(rig.read(0x2000, 32), data);
    EXPECT_EQ(rig.read(0x2020, 4), (std::vector<uint8_t>{0xCF, 0xDF, 0xDF, 0xDF})); // one past the end
    for (uint32_t id : {0u, 1u, 2u}) {
        uint64_t value = 0;
        EXPECT_EQ(rig.ram.readRegister(id, value), 0u);
        EXPECT_EQ(value, 0xdeadbeefu);
    }
    uint64_t value = 0;
    // Ids 0 to 2 exist and return status 0; the next id is refused with 1.
    EXPECT_EQ(rig.ram.readRegister(3, value), 1u);
    // The registers keep their values: a second trigger repeats the copy.
    rig.write(0x1000, pattern(32, 9));
    rig.ram.writeRegister(RamDeviceContents::COPY_COUNT, 0x20);
    EXPECT_EQ(rig.read(0x2000, 32), pattern(32, 9));
}

TEST(RamDeviceContents, CopiesAcrossPageBoundariesAtDifferentOffsets) {
    struct Case {
        uint64_t source, destination, count;
    };
    // The two sides reach their page ends at different points. In the first case the source
    // crosses at 0x2000 after 0x10 bytes and the destination at 0x6000 after 8, so the copy must
    // be cut at whichever end comes first.
    const Case cases[] = {{0x1FF0, 0x5FF8, 0x40}, {0x1F00, 0x6010, 0x2100}, {0x0FFF, 0x8001, 0x1002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RamRig rig;
        const auto data = pattern(c.count, 3);
        rig.write(c.source, data);
        rig.copy(c.source, c.destination, c.count);
        EXPECT_EQ(rig.read(c.destination, c.count), data);
        EXPECT_EQ(rig.read(c.source, c.count), data);
    }
}

TEST(RamDeviceContents, EqualPiecesAllocateNothing) {
    RamRig rig;
    rig.copy(0x10000, 0x20008, 0x3000); // same position modulo 8: fill onto fill
    EXPECT_TRUE(rig.slave.pages.empty());
    EXPECT_EQ(rig.slave.writeStorageRequests, 0);
    EXPECT_EQ(rig.read(0x20008, 8), (std::vector<uint8_t>{0xCF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xCF}));

    // A difference of 4 swaps the words: the destination pieces are written.
    rig.copy(0x10000, 0x30004, 0x10);
    EXPECT_FALSE(rig.slave.pages.empty());
    EXPECT_EQ(rig.read(0x30004, 8), (std::vector<uint8_t>{0xCF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xCF}));
    // The first word is untouched fill; the second is the first copied word, which replaced DF DF
    // DF CF at 0x30004.
    EXPECT_EQ(rig.read(0x30000, 8), (std::vector<uint8_t>{0xCF, 0xDF, 0xDF, 0xDF, 0xCF, 0xDF, 0xDF, 0xDF}));

    // Written bytes copied onto equal bytes do not ask for write storage again.
    const int before = rig.slave.writeStorageRequests;
    rig.copy(0x30004, 0x30004, 0x10);
    EXPECT_EQ(rig.slave.writeStorageRequests, before);
}

TEST(RamDeviceContents, CountUsesTheLowThirtyTwoBits) {
    RamRig rig;
    rig.write(0x100, pattern(8, 5));
    // The low half of 0x100000005 is 5, so bytes 0x200 to 0x204 change and 0x205 keeps its fill.
    rig.copy(0x100, 0x200, 0x100000005ULL);
    const auto got = rig.read(0x200, 8);
    const auto sent = pattern(8, 5);
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 5, got.begin()));
    EXPECT_EQ(got[5], 0xDF);                // untouched fill
    rig.copy(0x100, 0x300, 0x100000000ULL); // a count of 0 copies nothing
    EXPECT_EQ(rig.slave.pages.count(0), 1u);
    EXPECT_EQ(rig.slave.pages.size(), 1u);
}

TEST(RamDeviceContents, RangesWrapAtTheSize) {
    RamRig rig(0x10000);
    rig.write(0xFFF8, pattern(8, 0x40));
    rig.write(0x0, pattern(8, 0x80));
    // Eight bytes come from 0xFFF8 up to the size, the other eight from address 0.
    rig.copy(0xFFF8, 0x8000, 16);
    auto expected = pattern(8, 0x40);
    const auto low = pattern(8, 0x80);
    expected.insert(expected.end(), low.begin(), low.end());
    EXPECT_EQ(rig.read(0x8000, 16), expected);

    // Register values at or above the size are folded when the copy runs and kept as written.
    rig.copy(0x18000, 0x24000, 16);
    EXPECT_EQ(rig.ram.copySource(), 0x18000u);
    EXPECT_EQ(rig.ram.copyDestination(), 0x24000u);
    EXPECT_EQ(rig.read(0x4000, 16), expected);

    // The destination wraps too.
    rig.copy(0x8000, 0xFFFC, 8);
    EXPECT_EQ(rig.read(0xFFFC, 4), std::vector<uint8_t>(expected.begin(), expected.begin() + 4));
    EXPECT_EQ(rig.read(0x0, 4), std::vector<uint8_t>(expected.begin() + 4, expected.begin() + 8));
}

TEST(RamDeviceContents, DebugAccessesWrapAtTheSize) {
    RamRig rig(0x10000);
    rig.write(0xFFFE, {1, 2, 3, 4});
    EXPECT_EQ(rig.read(0xFFFE, 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(rig.read(0x0, 2), (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(rig.read(0x1FFFE, 4), (std::vector<uint8_t>{1, 2, 3, 4})); // folded
    // A length of zero succeeds without needing a buffer.
    EXPECT_EQ(rig.ram.readBytes(0, 0, nullptr), 0u);
}

TEST(RamDeviceContents, SizeZeroIsTheWholeAddressSpace) {
    RamRig rig(0);
    // This is 0xFFFFFFFFFFFFFFFC, four bytes below the end of the space. The slave's limit for
    // this page wraps to 0, which the device has to take as the end and not as an empty range.
    const uint64_t top = ~uint64_t(0) - 3;
    rig.write(top, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(rig.read(top, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(rig.read(0, 4), (std::vector<uint8_t>{5, 6, 7, 8}));
    rig.copy(top, 0x7FFFFFFFFFFFF000ULL, 8);
    EXPECT_EQ(rig.read(0x7FFFFFFFFFFFF000ULL, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RamDeviceContents, MissingStorageIsReportedAndStopsTheCopy) {
    RamRig rig;
    rig.slave.noStorageFrom = 0x3000;
    rig.write(0x1000, pattern(16, 7));
    uint8_t out[16];
    // The eight bytes up to 0x2FFF have storage and the rest do not; a partly served access still
    // returns 1.
    EXPECT_EQ(rig.ram.readBytes(0x2FF8, 16, out), 1u);
    EXPECT_EQ(rig.ram.writeBytes(0x3000, 16, out), 1u);
    EXPECT_FALSE([&] {
        rig.ram.writeRegister(RamDeviceContents::COPY_SRC, 0x1000);
        rig.ram.writeRegister(RamDeviceContents::COPY_DEST, 0x2FF8);
        // Called directly, using the two registers just set, so that its result can be checked.
        return rig.ram.copy(16);
    }());
    // What had storage was copied.
    const auto head = pattern(16, 7);
    EXPECT_EQ(rig.read(0x2FF8, 8), std::vector<uint8_t>(head.begin(), head.begin() + 8));
}

TEST(RamDeviceContents, ServesTheRamContentsDebugSpace) {
    RamRig rig(0x1000);
    Component__RAMDeviceInit_REBO debug(
        nullptr, nullptr, rig.ram.size(),
        [&](uint64_t address, uint32_t units, uint32_t unitBytes, uint8_t* data) {
            // Widening before the multiplication keeps a large units times unitBytes product from
            // overflowing 32 bits.
            return rig.ram.readBytes(address, uint64_t(units) * unitBytes, data);
        },
        [&](uint64_t address, uint32_t units, uint32_t unitBytes, const uint8_t* data) {
            return rig.ram.writeBytes(address, uint64_t(units) * unitBytes, data);
        });
    ruravi::REBOAddrComplete_t address{};
    uint32_t done = 0;
    uint8_t fresh[4] = {};
    address.location.addr = 0x10;
    ASSERT_EQ(debug.REBOMemRead(address, 1, 4, fresh, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(fresh, fresh + 4), (std::vector<uint8_t>{0xCF, 0xDF, 0xDF, 0xDF}));
    const uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_EQ(debug.REBOMemWrite(address, 1, 4, bytes, &done, 0), ruravi::REBO_STATUS_OK);
    // Reading through the rig shows that the debug write reached the same storage the device uses.
    EXPECT_EQ(rig.read(0x10, 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
}

} // namespace

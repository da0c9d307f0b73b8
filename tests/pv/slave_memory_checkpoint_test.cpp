// A bus slave's memory checkpoint: saved through the control port, the "root" stream read back by
// Python's json module, the "data" stream compared with the bytes written, restored into a fresh
// slave, and a short "data" stream refused.

#include "pv/slave_memory_checkpoint.h"

#include "framework/checkpoint/scx_stream_interface.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace slave_memory_checkpoint_test {

namespace {

// A slave with its control port, a master to reach its memory and a checkpoint bound to both the
// control port and the size. Each instance is independent, so two of them can share saved state
// only through the stream files.
struct Memory {
    pv::BusSlave slave;
    pv::BusSlaveControl control;
    pv::BusMasterImpl master{"top.cpu.busmaster", nullptr};
    pv::TransactionGenerator* gen;
    // Built without a control port; the constructor body supplies it together with the size, and
    // save() or restore() must come after that.
    PVBusSlaveMemoryCP checkpoint{nullptr};

    // The default of 0x100000 is 1 MiB, with 0xFFFFF as its last byte. Size 0 stands for the whole
    // 64-bit space, as the number of its bytes does not fit in 64 bits.
    explicit Memory(uint64_t size = 0x100000) : slave("top.ram.bus_slave", nullptr, size, 3) {
        // Comes before the setAccess() and setFillPattern() calls, which reach the slave through
        // this connection.
        vk::connectPorts(&control, &slave.slaveControl());
        vk::connectPorts(&master.busPort(), &slave.busPort());
        control.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
        control.setFillPattern(0xF111F111, 0xF222F222);
        gen = master.create();
        checkpoint.control = &control;
        checkpoint.memorySize = size;
    }
    // A failed read is reported here and the test goes on with whatever v then holds.
    uint32_t read32(uint64_t address) {
        uint32_t v = 0;
        EXPECT_TRUE(gen->read32(address, &v));
        return v;
    }
};

// Runs the program with the file name as sys.argv[1]. Only the output comes back, so a script that
// fails shows up as text that does not match.
std::string python(const std::string& program, const std::string& file) {
    return vltest::runCommand(vltest::python() + " -c " + vltest::shellQuote(program) + " " + vltest::shellQuote(file))
        .output;
}

// Uses two separate slaves, so whatever the second one reads can only have come from the files.
// The list of regions and the raw bytes are checked on their own before the restore.
TEST(SlaveMemoryCheckpoint, SavedStreamsParseAndRestoreIntoAFreshSlave) {
    vltest::TempDir dir;
    scx::SCXStreamInterface streams(dir.path(), "top.ram");
    std::string expectedData;
    {
        // The scope destroys the first slave before the restore begins.
        Memory m;
        // Page 0x3000 whole; page 0x1000 cut into 2 KiB granules by a write-only abort range.
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t v = 0xA0000000u + i;
            ASSERT_TRUE(m.gen->write32(0x3000 + 4 * i, &v));
            ASSERT_TRUE(m.gen->write32(0x1000 + 4 * i, &v));
        }
        // Comes after the writes and forbids only writing, so the upper half of the page at 0x1000
        // can still be read and saved. The differing access splits the page into the regions
        // 0x1000 and 0x1800.
        m.control.setAccess(0x1800, 0x2000, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_ABORT);
        ASSERT_TRUE(m.checkpoint.save(&streams));
        // The bytes of each region as the slave holds them, in the iteration's order: pages
        // upwards, the granules of a split page downwards.
        for (uint64_t base : {0x1800, 0x1000, 0x3000}) {
            // The regions are 0x800, 0x800 and 0x1000 bytes long, 0x2000 in all.
            const uint32_t size = base == 0x3000 ? 0x1000 : 0x800;
            uint64_t limit = 0;
            const uint8_t* p = m.control.getReadStorage(base, &limit);
            expectedData.append(reinterpret_cast<const char*>(p), size);
        }
    }
    const std::string listing =
        python("import json,sys\nd=json.load(open(sys.argv[1]))\n"
               "print(' '.join('%x:%x' % (r['base'], r['size']) for r in d['regions']))",
               streams.fileName("root"));
    // The two halves touch but come in descending order, and they stay separate entries.
    EXPECT_EQ(listing, "1800:800 1000:800 3000:1000\n");
    // A plain comparison keeps a mismatch from printing 8 KiB of binary data.
    EXPECT_TRUE(vltest::readFile(streams.fileName("data")) == expectedData);

    Memory fresh;
    ASSERT_TRUE(fresh.checkpoint.restore(&streams));
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(fresh.read32(0x3000 + 4 * i), 0xA0000000u + i);
        EXPECT_EQ(fresh.read32(0x1000 + 4 * i), 0xA0000000u + i);
    }
    // Bytes of the saved regions that were never written carry the first slave's fill pattern;
    // memory outside the regions keeps the fresh slave's.
    EXPECT_EQ(fresh.read32(0x3040), 0xF111F111u);
    // Both slaves began with the same pattern, so a change after the restore tells stored bytes
    // from memory never touched: 0x8000 follows the new pattern, while 0x3040 keeps the restored
    // value.
    fresh.control.setFillPattern(0x12121212, 0x34343434);
    EXPECT_EQ(fresh.read32(0x8000), 0x12121212u);
    EXPECT_EQ(fresh.read32(0x3040), 0xF111F111u);
}

// With no page allocated, the root must still be valid JSON with an empty list, and restoring it
// must not allocate pages either.
TEST(SlaveMemoryCheckpoint, ASlaveWithoutPagesSavesNothing) {
    vltest::TempDir dir;
    scx::SCXStreamInterface streams(dir.path(), "top.ram");
    Memory m;
    ASSERT_TRUE(m.checkpoint.save(&streams));
    EXPECT_EQ(
        python("import json,sys\nprint(json.load(open(sys.argv[1]))['regions'])", streams.fileName("root")),
        "[]\n");
    EXPECT_EQ(vltest::readFile(streams.fileName("data")), "");
    Memory fresh;
    EXPECT_TRUE(fresh.checkpoint.restore(&streams));
    EXPECT_TRUE(fresh.slave.pages().empty());
}

TEST(SlaveMemoryCheckpoint, AShortDataStreamIsRefused) {
    vltest::TempDir dir;
    scx::SCXStreamInterface streams(dir.path(), "top.ram");
    {
        Memory m;
        const uint32_t v = 7;
        // One word is enough to have the whole 4096-byte page saved.
        ASSERT_TRUE(m.gen->write32(0x5000, &v));
        ASSERT_TRUE(m.checkpoint.save(&streams));
    }
    const std::string data = vltest::readFile(streams.fileName("data"));
    ASSERT_EQ(data.size(), 4096u);
    // Leaves 100 of the 4096 bytes that the root still promises. The temporary stream is closed at
    // the end of this statement, so the restore sees the shortened file.
    std::ofstream(streams.fileName("data"), std::ios::binary | std::ios::trunc).write(data.data(), 100);
    Memory fresh;
    try {
        fresh.checkpoint.restore(&streams);
        FAIL() << "restored from a short stream";
    } catch (const std::runtime_error& e) {
        // A short stream is reported by an exception, and the text is compared whole, including
        // its line break.
        EXPECT_STREQ(e.what(), "Couldn't read from data stream\n");
    }
}

// Neighbouring pages go out as one region, however many: memory written in runs keeps the root
// short.  Pages that lie apart save whatever the set bound of a stream's text: the root may be longer
// by a sixteenth of the bytes it lists.  A restore reads that much and no more: a root one byte longer
// than the set bound plus a sixteenth of its data file is refused, one at it restores.
TEST(SlaveMemoryCheckpoint, PagesSaveAsRunsAndTheRootIsBoundedByTheBytesItLists) {
    // ASSERT_TRUE inside the lambda returns from the lambda only, so a failed write does not stop
    // the test by itself.
    auto fill = [](Memory& m) {
        // 64 neighbouring pages from 0x10000, then 8 pages each with a gap before it.
        for (uint64_t page = 0; page < 64; ++page) {
            const uint32_t v = uint32_t(0xC0000000u + page);
            ASSERT_TRUE(m.gen->write32(0x10000 + page * 0x1000 + 8, &v));
        }
        // The run above ends at 0x50000. These pages are 0x2000 apart, so one untouched page lies
        // between neighbours and none of them can be joined.
        for (uint64_t page = 0; page < 8; ++page) {
            const uint32_t v = uint32_t(0xD0000000u + page);
            ASSERT_TRUE(m.gen->write32(0x60000 + page * 0x2000 + 4, &v));
        }
    };
    vltest::TempDir dir;
    scx::SCXStreamInterface streams(dir.path(), "top.ram");
    {
        Memory m;
        fill(m);
        // The 72 pages hold 294912 bytes, a sixteenth of which is 18432. Together with the bound
        // of 16, the root may take 18448 bytes.
        m.checkpoint.setMaxStreamText(16);
        ASSERT_TRUE(m.checkpoint.save(&streams)) << m.checkpoint.failure();
    }
    EXPECT_EQ(python("import json,sys\nd=json.load(open(sys.argv[1]))\n"
                     "print(' '.join('%x:%x' % (r['base'], r['size']) for r in d['regions']))",
                     streams.fileName("root")),
              "10000:40000 60000:1000 62000:1000 64000:1000 66000:1000 68000:1000 6a000:1000 6c000:1000 "
              "6e000:1000\n");
    {
        Memory fresh;
        fresh.checkpoint.setMaxStreamText(16);
        ASSERT_TRUE(fresh.checkpoint.restore(&streams)) << fresh.checkpoint.failure();
        for (uint64_t page = 0; page < 64; ++page)
            EXPECT_EQ(fresh.read32(0x10000 + page * 0x1000 + 8), 0xC0000000u + page);
        for (uint64_t page = 0; page < 8; ++page)
            EXPECT_EQ(fresh.read32(0x60000 + page * 0x2000 + 4), 0xD0000000u + page);
    }

    // A root of many small regions, longer than a sixteenth of its bytes.
    std::string regions;
    // 200 regions of 16 bytes, one at the start of each page from 0 to 0xC7000; the gaps keep them
    // apart.
    for (int i = 0; i < 200; ++i)
        regions += std::string(i ? "," : "") + R"({"base":)" + std::to_string(0x1000 * i) + R"(,"size":16})";
    const std::string root = vltest::readFile(streams.fileName("root"));
    // Must match the spacing in the saved root exactly, because the position of the list is found
    // by this text.
    const std::string key = "\"regions\" : [";
    const size_t from = root.find(key) + key.size(), to = root.rfind(']');
    ASSERT_LT(from, to) << root;
    // Swaps only the contents of the list, so the rest of the root stays as save() wrote it.
    const std::string text = root.substr(0, from) + regions + root.substr(to);
    std::ofstream(streams.fileName("root"), std::ios::binary | std::ios::trunc) << text;
    std::ofstream(streams.fileName("data"), std::ios::binary | std::ios::trunc) << std::string(200 * 16, 'z');
    // 3200 data bytes divided by 16 allow 200 bytes beyond the set bound.
    const size_t allowance = 200 * 16 / 16;
    // The subtractions below are unsigned and would wrap around if the root were no longer than
    // the allowance.
    ASSERT_GT(text.size(), allowance);
    Memory refusing;
    // The bound plus 200 comes to one byte less than the root's length, the smallest excess that
    // must be refused.
    refusing.checkpoint.setMaxStreamText(text.size() - allowance - 1);
    // An overlong root makes restore() return false and leave a text in failure(), whereas a short
    // data stream throws.
    EXPECT_FALSE(refusing.checkpoint.restore(&streams));
    EXPECT_EQ(refusing.checkpoint.failure(), "Stream \"root\" is longer than " + std::to_string(text.size() - 1) + " bytes");
    Memory fresh;
    // Now the bound plus the allowance equals the root's length exactly.
    fresh.checkpoint.setMaxStreamText(text.size() - allowance);
    ASSERT_TRUE(fresh.checkpoint.restore(&streams)) << fresh.checkpoint.failure();
    // 0xC7000 is the base of the last region, 199 * 0x1000, and 0x7a is the letter z that fills
    // the data.
    EXPECT_EQ(fresh.read32(0xC7000), 0x7a7a7a7au);
}

// The end of this page is 2 to the power of 64, which wraps to 0 in a uint64_t, so saving and
// restoring must cope with a region whose end cannot be represented.
TEST(SlaveMemoryCheckpoint, TheTopPageOfTheAddressSpaceRoundTrips) {
    constexpr uint64_t top = 0xFFFFFFFFFFFFF000ull;
    vltest::TempDir dir;
    scx::SCXStreamInterface streams(dir.path(), "top.ram");
    {
        Memory m(0); // the whole 64-bit space
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t v = 0xB0000000u + i;
            ASSERT_TRUE(m.gen->write32(top + 4 * i, &v));
            // Reaches the last 64 bytes of the address space: the final word lies at offset 0xFFC
            // and ends at 0xFFF.
            ASSERT_TRUE(m.gen->write32(top + 0xFC0 + 4 * i, &v));
            ASSERT_TRUE(m.gen->write32(0x3000 + 4 * i, &v));
        }
        ASSERT_TRUE(m.checkpoint.save(&streams));
    }
    EXPECT_EQ(python("import json,sys\nd=json.load(open(sys.argv[1]))\n"
                     "print(' '.join('%x:%x' % (r['base'], r['size']) for r in d['regions']))",
                     streams.fileName("root")),
              "3000:1000 fffffffffffff000:1000\n");
    EXPECT_EQ(vltest::readFile(streams.fileName("data")).size(), 0x2000u);

    Memory fresh(0);
    ASSERT_TRUE(fresh.checkpoint.restore(&streams));
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(fresh.read32(top + 4 * i), 0xB0000000u + i);
        EXPECT_EQ(fresh.read32(top + 0xFC0 + 4 * i), 0xB0000000u + i);
        EXPECT_EQ(fresh.read32(0x3000 + 4 * i), 0xB0000000u + i);
    }

    // A region that would run past the end of the address space is refused.
    const std::string root = streams.fileName("root");
    // Moves the second region, the top page, up by 0x800, so its 0x1000 bytes would end 0x800 past
    // the address space. Python integers have no fixed width, so the 64-bit base is written back
    // exactly.
    vltest::runCommand(vltest::python() + " -c " +
                       vltest::shellQuote("import json,sys\nd=json.load(open(sys.argv[1]))\n"
                                          "d['regions'][1]['base']=0xfffffffffffff800\n"
                                          "json.dump(d,open(sys.argv[1],'w'))") +
                       " " + vltest::shellQuote(root));
    // Size 0 sets no smaller limit, which leaves the end of the address space as the reason for
    // refusal.
    Memory other(0);
    try {
        other.checkpoint.restore(&streams);
        FAIL() << "restored a region past the end of the address space";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Region at 0xfffffffffffff800 runs past the end of the address space");
    }
}

// Regions the file describes but no memory can hold, regions that overlap, and data the regions do
// not account for end the restore with an error; none hangs it.
TEST(SlaveMemoryCheckpoint, ImpossibleRegionsFailTheRestore) {
    // regions is the JSON text that replaces the empty list of a saved root, and message is the
    // full text of the expected exception.
    struct Case {
        const char* name;
        uint64_t memorySize;
        const char* regions;
        size_t dataBytes;
        const char* message;
    };
    // Sizes sit right at the limits: 1044480 is 0xFF000, so 4096 bytes would just fit in 1 MiB and
    // 4097 are one too many. The overlap cases supply as much data as their sizes add up to, 8193
    // bytes for 4096 + 4097, so the amount of data cannot be what fails.
    const Case cases[] = {
        {"past the end of the address space", 0x100000, R"([{"base":18446744073709551600,"size":4096}])", 8192,
         "Region at 0xfffffffffffffff0 runs past the end of the address space"},
        {"4 GiB from a short data file", 0, R"([{"base":0,"size":4294967295}])", 8192,
         "Couldn't read from data stream\n"},
        {"beyond the memory", 0x100000, R"([{"base":1152921504606846976,"size":4096}])", 4096,
         "Region at 0x1000000000000000 of size 0x0000000000001000 lies outside the memory of size "
         "0x0000000000100000"},
        {"the top page of the address space", 0x100000, R"([{"base":18446744073709547520,"size":4096}])", 4096,
         "Region at 0xfffffffffffff000 of size 0x0000000000001000 lies outside the memory of size "
         "0x0000000000100000"},
        {"across the end of the memory", 0x100000, R"([{"base":1044480,"size":8192}])", 8192,
         "Region at 0x00000000000ff000 of size 0x0000000000002000 lies outside the memory of size "
         "0x0000000000100000"},
        {"one byte past the end of the memory", 0x100000, R"([{"base":1044480,"size":4097}])", 4097,
         "Region at 0x00000000000ff000 of size 0x0000000000001001 lies outside the memory of size "
         "0x0000000000100000"},
        {"the byte after the memory", 0x100000, R"([{"base":1048576,"size":1}])", 1,
         "Region at 0x0000000000100000 of size 0x0000000000000001 lies outside the memory of size "
         "0x0000000000100000"},
        {"overlapping the one before", 0x100000, R"([{"base":4096,"size":4096},{"base":6144,"size":4096}])", 8192,
         "Region at 0x0000000000001800 overlaps the region at 0x0000000000001000"},
        {"overlapping the one before by a byte", 0x100000,
         R"([{"base":4096,"size":4096},{"base":8191,"size":4096}])", 8192,
         "Region at 0x0000000000001fff overlaps the region at 0x0000000000001000"},
        {"overlapping the one after by a byte", 0x100000,
         R"([{"base":8192,"size":4096},{"base":4096,"size":4097}])", 8193,
         "Region at 0x0000000000001000 overlaps the region at 0x0000000000002000"},
        {"the same region twice", 0x100000, R"([{"base":0,"size":4096},{"base":0,"size":4096}])", 8192,
         "Region at 0x0000000000000000 overlaps the region at 0x0000000000000000"},
        {"data after the end", 0x100000, R"([{"base":0,"size":4096}])", 4097,
         "Data stream holds more than its regions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        scx::SCXStreamInterface streams(dir.path(), "top.ram");
        {
            // An empty slave of the same size writes a valid root, in which only the list has to
            // be replaced.
            Memory m(c.memorySize);
            ASSERT_TRUE(m.checkpoint.save(&streams));
        }
        const std::string root = vltest::readFile(streams.fileName("root"));
        // The saved list is empty, so these two characters mark where the regions go.
        const size_t at = root.find("[]");
        ASSERT_NE(at, std::string::npos) << root;
        std::ofstream(streams.fileName("root"), std::ios::binary | std::ios::trunc)
            << root.substr(0, at) << c.regions << root.substr(at + 2);
        std::ofstream(streams.fileName("data"), std::ios::binary | std::ios::trunc) << std::string(c.dataBytes, 'x');
        Memory fresh(c.memorySize);
        try {
            fresh.checkpoint.restore(&streams);
            // Unlike FAIL(), this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "restored";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Adjacent regions up to the last byte of the memory, in either order, with data for exactly
    // them, restore.
    for (const char* regions : {R"([{"base":1040384,"size":4096},{"base":1044480,"size":4096}])",
                                R"([{"base":1044480,"size":4096},{"base":1040384,"size":4096}])"}) {
        SCOPED_TRACE(regions);
        vltest::TempDir dir;
        scx::SCXStreamInterface streams(dir.path(), "top.ram");
        {
            Memory m;
            ASSERT_TRUE(m.checkpoint.save(&streams));
        }
        const std::string root = vltest::readFile(streams.fileName("root"));
        const size_t at = root.find("[]");
        ASSERT_NE(at, std::string::npos) << root;
        std::ofstream(streams.fileName("root"), std::ios::binary | std::ios::trunc)
            << root.substr(0, at) << regions << root.substr(at + 2);
        // Two regions of 4096 bytes use up the data exactly; one byte more would be refused as
        // data beyond the regions.
        std::ofstream(streams.fileName("data"), std::ios::binary | std::ios::trunc) << std::string(8192, 'y');
        Memory fresh;
        EXPECT_TRUE(fresh.checkpoint.restore(&streams));
        // 1040384 is 0xFE000, the first byte of the lower region, and 0xFFFFC is the last word of
        // the memory. Since 0x79 is the letter y, both ends of the restored range are covered.
        EXPECT_EQ(fresh.read32(0xFE000), 0x79797979u);
        EXPECT_EQ(fresh.read32(0xFFFFC), 0x79797979u);
    }
}

} // namespace

} // namespace slave_memory_checkpoint_test

// Range operations through a real bus master, decoder and bus slaves: an image's zero-fill walks the
// routes once each (the decoder's window, not its pages), a memory clears what it holds without
// making pages for it, a range that memory does not hold whole is refused before anything is
// written, and zeroed memory is written, checkpointed and restored like any other.

#include "framework/checkpoint/scx_stream_interface.h"
#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "pv/address_map_control.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/image_writer.h"
#include "pv/memory_protection_engine.h"
#include "pv/slave_memory_checkpoint.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace range_operation_test {

namespace {

constexpr uint64_t kRam0 = 0x100000; // 256 KiB
constexpr uint64_t kRam1 = 0x140000; // 256 KiB, right after the first
constexpr uint64_t kRamSize = 0x40000;
constexpr uint64_t kDevice = 0x180000; // one page of a slave in device mode
constexpr uint32_t kFill = 0xF111F111;

struct Ram {
    pv::BusSlave slave;
    pv::BusSlaveControl control;
    PVBusSlaveMemoryCP checkpoint{nullptr};

    explicit Ram(const std::string& name) : slave(name, nullptr, kRamSize, 3) {
        vk::connectPorts(&control, &slave.slaveControl());
        control.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
        control.setFillPattern(kFill, kFill);
        checkpoint.control = &control;
        checkpoint.memorySize = kRamSize;
    }
};

// Between the master and the decoder: counts the routes being made (requests that reach the decoder).
struct RouteCounter {
    pv::Bus fromMaster, toDecoder;
    int reads = 0, writes = 0;
    RouteCounter() {
        fromMaster.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &RouteCounter::read));
        fromMaster.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &RouteCounter::write));
    }
    pv::Tx_Result read(pv::DownstreamRequest<pv::AccessRead>* r) {
        ++reads;
        return toDecoder.doReadAccess(r);
    }
    pv::Tx_Result write(pv::DownstreamRequest<pv::AccessWrite>* r) {
        ++writes;
        return toDecoder.doWriteAccess(r);
    }
};

struct Rig {
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.decoder", nullptr)};
    std::unique_ptr<vk::ComponentBase> engine; // a protection engine before the decoder, when given
    RouteCounter routes;
    pv::AddressMapControl map;
    Ram ram0{"top.ram0"}, ram1{"top.ram1"};
    pv::BusSlave device{"top.device", nullptr, 0x1000, 3};
    pv::BusMasterImpl master{"top.loader.bm", nullptr};
    pv::TransactionGenerator* gen;

    explicit Rig(const vk::Params* engineParams = nullptr) {
        vk::connectPorts(&master.busPort(), &routes.fromMaster);
        if (engineParams) {
            vk::ComponentFactory* f = pv::createPVMemoryProtectionEngineFactory();
            engine.reset(f->instantiate("top.mpe", nullptr, *engineParams));
            f->release();
            vk::connectPorts(&routes.toDecoder, engine->findPort("pvbus_s"));
            vk::connectPorts(engine->findPort("pvbus_m"), decoder->findPort("pvbus_s"));
        } else {
            vk::connectPorts(&routes.toDecoder, decoder->findPort("pvbus_s"));
        }
        vk::connectPorts(&map, decoder->findPort("pvbus_m_range"));
        vk::connectPorts(map.mapRange(kRam0, kRam0 + kRamSize - 1, 0, kRamSize - 1), &ram0.slave.busPort());
        vk::connectPorts(map.mapRange(kRam1, kRam1 + kRamSize - 1, 0, kRamSize - 1), &ram1.slave.busPort());
        vk::connectPorts(map.mapRange(kDevice, kDevice + 0xFFF, 0, 0xFFF), &device.busPort());
        gen = master.create();
    }
    // Bytes written through the bus, as a program's store would.
    void fill(uint64_t address, uint64_t count, uint8_t value) {
        for (uint64_t i = 0; i < count; ++i)
            ASSERT_TRUE(gen->write8(address + i, &value));
    }
    std::vector<uint8_t> read(uint64_t address, uint64_t count) {
        std::vector<uint8_t> out(count);
        for (uint64_t i = 0; i < count; ++i)
            EXPECT_TRUE(gen->read8(address + i, &out[i])) << std::hex << address + i;
        return out;
    }
    size_t pages() const { return ram0.slave.pages().size() + ram1.slave.pages().size(); }
};

std::vector<uint8_t> bytes(uint64_t count, uint8_t value) {
    return std::vector<uint8_t>(count, value);
}

TEST(RangeOperation, ZerosOverDataAcrossTwoMemoriesWithPartialPagesAtBothEnds) {
    Rig rig;
    // Data over the last page of the first memory and the first two of the second, and fill-pattern
    // memory around it.
    rig.fill(kRam1 - 0x1000, 0x3000, 0x5A);
    const size_t pagesBefore = rig.pages();
    const uint64_t first = kRam1 - 0x1000 + 0x13; // inside a page with data, mid-doubleword
    const uint64_t last = kRam1 + 0x3000 + 0x7FE; // inside a page never touched
    const pv::ImageWrite written = pv::writeImageZeros(*rig.gen, first, last - first + 1);
    ASSERT_TRUE(written.ok) << std::hex << written.firstFailure;
    // Only the page with the range's partial end was made; the untouched page inside stayed
    // without one.
    EXPECT_EQ(rig.pages(), pagesBefore + 1);

    EXPECT_EQ(rig.read(kRam1 - 0x1000, 0x13), bytes(0x13, 0x5A));
    EXPECT_EQ(rig.read(first, 0x40), bytes(0x40, 0));
    EXPECT_EQ(rig.read(kRam1 - 8, 16), bytes(16, 0)); // across the two memories
    EXPECT_EQ(rig.read(kRam1 + 0x2FF8, 0x10), bytes(0x10, 0));
    EXPECT_EQ(rig.read(last - 3, 4), bytes(4, 0));
    uint32_t after = 0;
    ASSERT_TRUE(rig.gen->read32(last + 2, &after)); // past the end: still the fill pattern
    EXPECT_EQ(after, kFill);
}

TEST(RangeOperation, LargeRangesTakeNeitherPagesNorStorage) {
    Rig rig;
    ASSERT_TRUE(pv::writeImageZeros(*rig.gen, kRam0, 2 * kRamSize).ok);
    EXPECT_EQ(rig.pages(), 0u);
    // One route per memory and direction: the probe reads, the clearing writes.
    EXPECT_EQ(rig.routes.reads, 2);
    EXPECT_EQ(rig.routes.writes, 2);
    EXPECT_EQ(rig.read(kRam0 + 0x12345, 8), bytes(8, 0));
    EXPECT_EQ(rig.read(kRam1 + 2 * 0x1000 - 4, 8), bytes(8, 0));
    // Reading made the pages it read, still reading zeros without storage of their own.
    uint64_t limit = 0;
    const uint8_t* p = rig.ram0.control.getReadStorage(0x20000, &limit);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(limit, 0x21000u);
    EXPECT_EQ(p[0], 0);
}

// Through the protection engine: switched off it passes a range on whole, one route per memory; on,
// each page belongs to the space that first touched it, so the walk asks it page by page.
TEST(RangeOperation, TheProtectionEngineDecidesPageByPageOnlyWhenOn) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        vk::Params params;
        params["enable"].set(on ? "true" : "false");
        Rig rig(&params);
        rig.fill(kRam1 - 0x10, 0x20, 0x66);
        rig.routes.reads = rig.routes.writes = 0;
        ASSERT_TRUE(pv::writeImageZeros(*rig.gen, kRam1 - 0x2000, 0x4000).ok);
        EXPECT_EQ(rig.routes.reads, on ? 4 : 2);
        EXPECT_EQ(rig.routes.writes, on ? 4 : 2);
        EXPECT_EQ(rig.read(kRam1 - 0x2000, 0x10), bytes(0x10, 0));
        EXPECT_EQ(rig.read(kRam1 - 0x10, 0x20), bytes(0x20, 0));
        EXPECT_EQ(rig.read(kRam1 + 0x1FF0, 0x10), bytes(0x10, 0));
    }
}

TEST(RangeOperation, ARangeNotHeldWholeIsRefusedWithNothingWritten) {
    struct Case {
        const char* name;
        uint64_t first, count, failure;
    } cases[] = {
        {"into the device", kRam1 + kRamSize - 0x800, 0x1000, kDevice},
        {"from an unmapped hole", kRam0 - 0x10, 0x100, kRam0 - 0x10},
        {"past the device into nothing", kRam1 + kRamSize - 0x10, 0x3000, kDevice},
        {"wrapping the address space", ~uint64_t(0) - 0xF, 0x20, ~uint64_t(0) - 0xF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.fill(kRam1 + kRamSize - 0x1000, 0x1000, 0x77);
        rig.fill(kRam0, 0x10, 0x77);
        const pv::ImageWrite written = pv::writeImageZeros(*rig.gen, c.first, c.count);
        EXPECT_FALSE(written.ok);
        EXPECT_EQ(written.firstFailure, c.failure) << std::hex << written.firstFailure;
        EXPECT_EQ(rig.read(kRam1 + kRamSize - 0x1000, 0x1000), bytes(0x1000, 0x77));
        EXPECT_EQ(rig.read(kRam0, 0x10), bytes(0x10, 0x77));
    }
    // A range partly read-only is not held either.
    Rig rig;
    rig.ram1.control.setAccess(0x8000, 0x9000, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_ABORT);
    const pv::ImageWrite written = pv::writeImageZeros(*rig.gen, kRam1, 0x10000);
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.firstFailure, kRam1 + 0x8000);
    EXPECT_EQ(rig.pages(), 0u);
}

TEST(RangeOperation, WritesAfterAZeroFillLandAndTheRestStaysZero) {
    Rig rig;
    ASSERT_TRUE(pv::writeImageZeros(*rig.gen, kRam0, kRamSize).ok);
    const uint64_t word = 0x1122334455667788ull;
    ASSERT_TRUE(rig.gen->write64(kRam0 + 0x5008, &word));
    uint64_t back = 0;
    ASSERT_TRUE(rig.gen->read64(kRam0 + 0x5008, &back));
    EXPECT_EQ(back, word);
    EXPECT_EQ(rig.read(kRam0 + 0x5000, 8), bytes(8, 0));
    EXPECT_EQ(rig.read(kRam0 + 0x5010, 0x10), bytes(0x10, 0));
    // A write through the control port (the way a debugger's memory write reaches storage).
    uint64_t limit = 0;
    uint8_t* p = rig.ram0.control.getWriteStorage(0x9000, &limit);
    ASSERT_NE(p, nullptr);
    p[1] = 0x42;
    EXPECT_EQ(rig.read(kRam0 + 0x9000, 3), (std::vector<uint8_t>{0, 0x42, 0}));
    // The shared zero page is never written: another zeroed page still reads zeros.
    EXPECT_EQ(rig.read(kRam0 + 0xA000, 4), bytes(4, 0));
}

// An image's bytes across both memories: one range write per memory, no page record for what it
// wrote (plain storage), a whole page of zeros kept without storage, and a page a read had made
// already written as a debug write writes it, so that the read's kept route sees the new bytes.
TEST(RangeOperation, ImageBytesGoAsOneRangeWritePerMemoryWithoutPages) {
    Rig rig;
    const uint64_t first = kRam0 + 0x13, last = kRam1 + kRamSize - 0x7;
    std::vector<uint8_t> data(last - first + 1);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + (i >> 12) + 1);
    std::fill(data.begin() + (kRam0 + 0x5000 - first), data.begin() + (kRam0 + 0x6000 - first), 0);
    uint64_t limit = 0;
    const uint8_t* fill = rig.ram0.control.getReadStorage(0, &limit); // makes no page
    const std::vector<uint8_t> head(fill, fill + 0x13), tail(fill + 0xFFA, fill + 0x1000);
    EXPECT_EQ(rig.read(kRam0 + 0x8000, 4), (std::vector<uint8_t>{0x11, 0xF1, 0x11, 0xF1})); // makes the page
    ASSERT_EQ(rig.ram0.slave.pages().size(), 1u);
    rig.routes.reads = rig.routes.writes = 0;
    const pv::ImageWrite written = pv::writeImageBytes(*rig.gen, first, data.data(), data.size());
    ASSERT_TRUE(written.ok) << std::hex << written.firstFailure;
    EXPECT_EQ(rig.routes.writes, 2);
    EXPECT_EQ(rig.routes.reads, 0);
    EXPECT_EQ(rig.pages(), 1u);
    const uint64_t pages = 2 * kRamSize / 0x1000;
    EXPECT_EQ(rig.ram0.slave.plainPageCount() + rig.ram1.slave.plainPageCount(), pages - 2);
    EXPECT_FALSE(rig.ram0.slave.isPlainPage(0x5000));
    EXPECT_TRUE(rig.ram0.slave.zeroedWithoutPage(0x5000));
    EXPECT_EQ(rig.read(kRam0 + 0x8000, 8), std::vector<uint8_t>(data.begin() + (kRam0 + 0x8000 - first),
                                                                data.begin() + (kRam0 + 0x8008 - first)));
    EXPECT_EQ(rig.read(kRam0, 0x13), head);
    EXPECT_EQ(rig.read(first, data.size()), data);
    EXPECT_EQ(rig.read(last + 1, 6), tail);
}

// The device's side of the rig's device slave: the debug reads and writes it was given, as (offset,
// bytes); from `refuseFrom` on it refuses them.  A read answers each byte's offset.
struct DebugRecorder {
    pv::Device port;
    std::vector<std::pair<uint64_t, uint32_t>> reads, writes;
    uint64_t refuseFrom = ~uint64_t(0);
    explicit DebugRecorder(pv::BusSlave& slave) {
        port.debugRead.addBehaviour(vk::BehaviourBinding(this, &DebugRecorder::read));
        port.debugWrite.addBehaviour(vk::BehaviourBinding(this, &DebugRecorder::write));
        vk::connectPorts(&slave.devicePort(), &port);
    }
    pv::Tx_Result read(pv::ReadTransaction tx) {
        const uint32_t bytes = tx.access->beatBytes();
        reads.emplace_back(tx.address, bytes);
        if (tx.address >= refuseFrom) return pv::ABORT;
        for (uint32_t i = 0; i < bytes; ++i)
            tx.access->data[i] = uint8_t(tx.address + i);
        return pv::OK;
    }
    pv::Tx_Result write(pv::WriteTransaction tx) {
        writes.emplace_back(tx.address, tx.access->beatCount * tx.access->beatBytes());
        return tx.address >= refuseFrom ? pv::ABORT : pv::OK;
    }
};

// The cases of a debugger's units over both memories and into the device after them: memory takes
// them as ranges, the device one access of the unit's size per unit, each once; the first access
// the device refuses ends the access.
struct DebugUnitsCase {
    const char* name;
    uint64_t first, bytes;
    unsigned log2Unit;
    uint64_t refuseFrom; // device offset
    bool ok;
    uint64_t units;        // done
    size_t deviceAccesses; // the device's, the refused one included
};
const DebugUnitsCase kDebugUnitsCases[] = {
    {"bytes over both memories and into the device", kRam0, 2 * kRamSize + 0x40, 0, ~uint64_t(0), true,
     2 * kRamSize + 0x40, 0x40},
    {"halfwords into the device", kRam1 + kRamSize - 0x20, 0x40, 1, ~uint64_t(0), true, 0x20, 0x10},
    {"words into the device", kRam1 + kRamSize - 0x20, 0x40, 2, ~uint64_t(0), true, 0x10, 8},
    {"doublewords into the device", kRam1 + kRamSize - 0x20, 0x40, 3, ~uint64_t(0), true, 8, 4},
    {"the device refuses its 17th byte", kRam1 + kRamSize - 0x20, 0x40, 0, 0x10, false, 0x30, 0x11},
    {"the device refuses its 5th word", kRam1 + kRamSize - 0x20, 0x40, 2, 0x10, false, 0xC, 5},
    {"the device refuses its 2nd doubleword", kRam1 + kRamSize - 0x20, 0x40, 3, 0x8, false, 5, 2},
    {"from an unmapped hole", kRam0 - 0x10, 0x20, 2, ~uint64_t(0), false, 0, 0},
};

std::vector<uint8_t> debugPattern() {
    std::vector<uint8_t> data(2 * kRamSize + 0x40);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + (i >> 12) + 1);
    return data;
}

// The device's accesses of a case: the units from its start, each once, of the unit's size.
void expectOneAccessPerUnit(const std::vector<std::pair<uint64_t, uint32_t>>& accesses, const DebugUnitsCase& c) {
    std::vector<std::pair<uint64_t, uint32_t>> expected;
    for (uint64_t i = 0; i < c.deviceAccesses; ++i)
        expected.emplace_back(i << c.log2Unit, 1u << c.log2Unit);
    EXPECT_EQ(accesses, expected);
}

// Memory takes a debugger's units in one range write per memory and keeps no page records for them.
TEST(RangeOperation, DebugUnitsGoToMemoryInRangesAndToADeviceOneUnitAtATime) {
    const std::vector<uint8_t> data = debugPattern();
    for (const DebugUnitsCase& c : kDebugUnitsCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        DebugRecorder device(rig.device);
        device.refuseFrom = c.refuseFrom;
        const pv::DebugUnits written =
            pv::writeDebugUnits(*rig.gen, c.first, data.data(), c.bytes >> c.log2Unit, c.log2Unit);
        EXPECT_EQ(written.ok, c.ok);
        EXPECT_EQ(written.units, c.units);
        expectOneAccessPerUnit(device.writes, c);
        EXPECT_EQ(rig.pages(), 0u);
        const uint64_t ramEnd = kRam1 + kRamSize;
        if (c.first >= kRam0 && c.first < ramEnd) {
            EXPECT_EQ(rig.read(c.first, ramEnd - c.first),
                      std::vector<uint8_t>(data.begin(), data.begin() + (ramEnd - c.first)));
        }
    }
    // Nothing past the hole reached the memory after it.
    Rig rig;
    ASSERT_FALSE(pv::writeDebugUnits(*rig.gen, kRam0 - 0x10, data.data(), 0x20, 0).ok);
    EXPECT_EQ(rig.read(kRam0, 4), (std::vector<uint8_t>{0x11, 0xF1, 0x11, 0xF1}));
    // One range write per memory, whatever the unit.
    for (unsigned log2Unit = 0; log2Unit < 4; ++log2Unit) {
        rig.routes.writes = 0;
        ASSERT_TRUE(pv::writeDebugUnits(*rig.gen, kRam0 + 8, data.data(), (2 * kRamSize - 16) >> log2Unit,
                                        log2Unit)
                        .ok);
        EXPECT_EQ(rig.routes.writes, 2) << log2Unit;
    }
}

// Memory answers a debugger's units in bursts, a bus page at a time; the device answers one read of
// the unit's size per unit, each once, up to the first it refuses.
TEST(RangeOperation, DebugUnitsReadFromMemoryInBurstsAndFromADeviceOneUnitAtATime) {
    const std::vector<uint8_t> data = debugPattern();
    for (const DebugUnitsCase& c : kDebugUnitsCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        DebugRecorder device(rig.device);
        ASSERT_TRUE(pv::writeDebugUnits(*rig.gen, kRam0, data.data(), 2 * kRamSize, 0).ok);
        device.refuseFrom = c.refuseFrom;
        std::vector<uint8_t> back(c.bytes, 0xEE);
        rig.routes.reads = 0;
        const pv::DebugUnits read = pv::readDebugUnits(*rig.gen, c.first, back.data(), c.bytes >> c.log2Unit,
                                                       c.log2Unit);
        EXPECT_EQ(read.ok, c.ok);
        EXPECT_EQ(read.units, c.units);
        expectOneAccessPerUnit(device.reads, c);
        const uint64_t ramEnd = kRam1 + kRamSize;
        if (c.first < kRam0 || c.first >= ramEnd) continue;
        const uint64_t inRam = ramEnd - c.first;
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + inRam, data.begin() + (c.first - kRam0)));
        for (uint64_t i = inRam; i < (c.units << c.log2Unit); ++i)
            ASSERT_EQ(back[i], uint8_t(i - inRam)) << i;
        // A probe per memory and a burst per page of it; for the device a probe and one route for all
        // its units.
        const int ramPages = int((inRam + 0xFFF) / 0x1000);
        const int memories = c.first < kRam1 ? 2 : 1;
        EXPECT_EQ(rig.routes.reads, memories + ramPages + 2);
    }
}

// A memory whose route ends 2 bytes into a word, and the device right after it.
struct CutRig {
    static constexpr uint64_t kCut = 0x1002;
    pv::BusDecoder decoder{"top.decoder", nullptr};
    pv::AddressMapControl map;
    Ram ram{"top.ram"};
    pv::BusSlave device{"top.device", nullptr, 0x1000, 3};
    pv::BusMasterImpl master{"top.debugger.bm", nullptr};
    pv::TransactionGenerator* gen;
    CutRig() {
        vk::connectPorts(&master.busPort(), decoder.findPort("pvbus_s"));
        vk::connectPorts(&map, decoder.findPort("pvbus_m_range"));
        vk::connectPorts(map.mapRange(kRam0, kRam0 + kCut - 1, 0, kCut - 1), &ram.slave.busPort());
        vk::connectPorts(map.mapRange(kRam0 + kCut, kRam0 + kCut + 0xFFF, 0, 0xFFF), &device.busPort());
        gen = master.create();
    }
};

// Words written over a route's end inside a word: memory takes the whole words before it as a range,
// and the word the route cuts goes whole, as one write of a word, like every word after it; none is
// cut, none reaches past the written bytes.
TEST(RangeOperation, AUnitARouteCutsGoesWhole) {
    CutRig rig;
    DebugRecorder device(rig.device);
    const uint64_t first = kRam0 + 0xFF0, words = 8;
    std::vector<uint8_t> data(4 * words); // exactly the words: nothing past them is read
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i + 1);
    pv::writeDebugUnits(*rig.gen, first, data.data(), words, 2);
    // From the cut word on, words at their own addresses (device offsets from the cut).
    std::vector<std::pair<uint64_t, uint32_t>> expected;
    for (uint64_t at = kRam0 + 0x1004; at < first + 4 * words; at += 4)
        expected.emplace_back(at - (kRam0 + CutRig::kCut), 4u);
    EXPECT_EQ(device.writes, expected);
}

TEST(RangeOperation, CheckpointsCarryZeroedMemory) {
    vltest::TempDir dir;
    scx::SCXStreamInterface streams(dir.path(), "top.ram0");
    {
        Rig rig;
        rig.fill(kRam0 + 0x3000, 0x2000, 0x33);
        ASSERT_TRUE(pv::writeImageZeros(*rig.gen, kRam0 + 0x2000, 0x10000).ok);
        ASSERT_TRUE(rig.ram0.checkpoint.save(&streams));
    }
    Rig fresh;
    fresh.fill(kRam0 + 0x4000, 0x10, 0x99); // restored over: the checkpoint's zeros win
    ASSERT_TRUE(fresh.ram0.checkpoint.restore(&streams));
    EXPECT_EQ(fresh.read(kRam0 + 0x3000, 0x10), bytes(0x10, 0));
    EXPECT_EQ(fresh.read(kRam0 + 0x4000, 0x10), bytes(0x10, 0));
    EXPECT_EQ(fresh.read(kRam0 + 0x9FF0, 0x10), bytes(0x10, 0));
    uint32_t fill = 0;
    ASSERT_TRUE(fresh.gen->read32(kRam0 + 0x12000, &fill));
    EXPECT_EQ(fill, kFill);
}

} // namespace

} // namespace range_operation_test

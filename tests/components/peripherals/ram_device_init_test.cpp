// The RAM device end to end: a bus master reading the fill words and what it wrote, the copy engine
// and the "ram_contents" space through the debug interface, the factory's parameter list, and the
// memory checkpoint saved (root stream read back by Python's json), restored into a fresh device.

#include "components/peripherals/ram_device_init.h"

#include "framework/checkpoint/scx_stream_interface.h"
#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "model/base/base_checkpoint.h"
#include "pv/bus_master.h"
#include "pv/slave_memory_checkpoint.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using vltest::params;
using vltest::pattern;

using namespace Validation_Pexacore_NMS;

struct Device {
    vltest::FakeSimulationContext context;
    std::unique_ptr<vk::ComponentBase> owner;
    Component__RAMDeviceInit* ram = nullptr;
    vk::VKControlProtocol lifecycle;
    pv::BusMasterImpl master{"top.cpu.busmaster", nullptr};
    pv::TransactionGenerator* gen = nullptr;
    // Our own view of the slave's storage, to see which pages exist.
    pv::BusSlaveControl probe;

    explicit Device(const vk::Params& p = vk::Params()) {
        vk::ComponentFactory* f = makeRAMDeviceInitFactory();
        owner.reset(f->instantiate("top.sdram0", &context, p));
        f->release();
        ram = static_cast<Component__RAMDeviceInit*>(owner.get());
        lifecycle.connect(ram->findPort("$control"));
        vk::connectPorts(&master.busPort(), ram->findPort("pvbus"));
        vk::connectPorts(&probe, ram->child(0)->findPort("control"));
        lifecycle.configure(vk::Params());
        lifecycle.init();
        gen = master.create();
    }
    ~Device() { terminate(); }
    void terminate() {
        if (!terminated) lifecycle.terminate();
        terminated = true;
    }
    bool terminated = false;

    ruravi::REBO* debug() { return ram->debugObject(); }
    uint32_t read32(uint64_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(gen->read32(a, &v)) << std::hex << a;
        return v;
    }
    uint64_t read64(uint64_t a) {
        uint64_t v = 0;
        EXPECT_TRUE(gen->read64(a, &v)) << std::hex << a;
        return v;
    }
    std::vector<uint8_t> readBytes(uint64_t a, size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_TRUE(gen->read8(a + i, &out[i]));
        return out;
    }
    void writeBytes(uint64_t a, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            ASSERT_TRUE(gen->write8(a + i, &bytes[i]));
    }
    ruravi::REBOReturn_t writeRegister(uint32_t id, uint64_t value) {
        ruravi::REBOReg_t reg{};
        reg.regNumber = id;
        std::memcpy(reg.bytes, &value, sizeof value);
        uint32_t done = 0;
        return debug()->REBORegWrite(1, &reg, &done, 1);
    }
    uint64_t readRegister(uint32_t id) {
        ruravi::REBOReg_t reg{};
        reg.regNumber = id;
        uint32_t done = 0;
        EXPECT_EQ(debug()->REBORegRead(1, &reg, &done, 1), ruravi::REBO_STATUS_OK);
        uint64_t value = 0;
        std::memcpy(&value, reg.bytes, sizeof value);
        return value;
    }
    void copy(uint64_t source, uint64_t destination, uint64_t count) {
        ASSERT_EQ(writeRegister(RamDeviceContents::COPY_SRC, source), ruravi::REBO_STATUS_OK);
        ASSERT_EQ(writeRegister(RamDeviceContents::COPY_DEST, destination), ruravi::REBO_STATUS_OK);
        ASSERT_EQ(writeRegister(RamDeviceContents::COPY_COUNT, count), ruravi::REBO_STATUS_OK);
    }
    // True while the page holding `a` was never written (it reads through the shared fill page).
    bool unwritten(uint64_t a) {
        uint64_t limit = 0, otherLimit = 0;
        return probe.getReadStorage(a & ~uint64_t(0xFFF), &limit) ==
               probe.getReadStorage(0x7FFF0000, &otherLimit);
    }
};

// The default fill bytes of an 8-byte aligned group.
const uint8_t kFill[8] = {0xCF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xCF};

TEST(RAMDeviceInit, BusReadsOfNeverWrittenMemoryReturnTheFillWords) {
    struct Case {
        vk::Params p;
        uint64_t address;
        uint32_t low;
        uint32_t high;
    };
    const Case cases[] = {
        {vk::Params(), 0x0, 0xdfdfdfcf, 0xcfdfdfdf},
        {vk::Params(), 0xFFFFFFF8, 0xdfdfdfcf, 0xcfdfdfdf},
        // Only the low 32 bits of each pattern count.
        {params({{"fill_pattern_1", "0x711223344"}, {"fill_pattern_2", "0x55667788"}}), 0x2468, 0x11223344,
         0x55667788},
        // Size 0: the whole 64-bit space is memory.
        {params({{"size", "0"}}), 0xFFFFFFFFFFFFFFF8ULL, 0xdfdfdfcf, 0xcfdfdfdf},
    };
    for (const Case& c : cases) {
        Device d(c.p);
        SCOPED_TRACE(d.ram->size());
        EXPECT_EQ(d.read32(c.address), c.low);
        EXPECT_EQ(d.read32(c.address + 4), c.high);
        EXPECT_EQ(d.read64(c.address), (uint64_t(c.high) << 32) | c.low);
        EXPECT_EQ(d.readBytes(c.address, 2), (std::vector<uint8_t>{uint8_t(c.low), uint8_t(c.low >> 8)}));
        const uint64_t v = 0x0123456789ABCDEFULL;
        ASSERT_TRUE(d.gen->write64(c.address, &v));
        EXPECT_EQ(d.read64(c.address), v);
    }
}

TEST(RAMDeviceInit, TheSlaveCoversExactlyTheDeviceSize) {
    struct Case {
        vk::Params p;
        uint64_t size;
    };
    const Case cases[] = {{vk::Params(), 0x100000000ULL},
                          {params({{"size", "0x10000"}}), 0x10000},
                          // The slave's own size is overwritten by the device's.
                          {params({{"size", "0x2000"}, {"bus_slave.size", "0x40"}}), 0x2000},
                          {params({{"size", "0"}}), 0}};
    for (const Case& c : cases) {
        Device d(c.p);
        EXPECT_EQ(d.ram->size(), c.size);
        EXPECT_EQ(static_cast<pv::BusSlave*>(d.ram->child(0))->size(), c.size);
        EXPECT_EQ(d.ram->contents().size(), c.size);
    }
}

TEST(RAMDeviceInit, CopyEngineThroughTheDebugRegisters) {
    struct Case {
        const char* size;
        uint64_t source, destination, count;
        uint64_t bytes;   // what the count means
        uint64_t written; // where the source bytes were put (the wrap case writes two pieces)
    };
    const Case cases[] = {
        {"0x100000000", 0x1000, 0x2000, 0x20, 0x20, 0x1000},
        // Both ranges cross a page boundary, at different offsets.
        {"0x100000000", 0x1FF0, 0x5FFA, 0x40, 0x40, 0x1FF0},
        // Only the low 32 bits of the count.
        {"0x100000000", 0x3000, 0x4000, 0x100000005, 5, 0x3000},
        // Addresses modulo size; the source wraps to 0.
        {"0x10000", 0xFFF8, 0x18000, 16, 16, 0xFFF8},
    };
    for (const Case& c : cases) {
        Device d(params({{"size", c.size}}));
        const uint64_t size = d.ram->size();
        const auto bytes = pattern(c.bytes, 0x21);
        for (uint64_t i = 0; i < c.bytes; ++i)
            d.writeBytes((c.written + i) % size, {bytes[i]});
        d.copy(c.source, c.destination, c.count);
        std::vector<uint8_t> seen;
        for (uint64_t i = 0; i < c.bytes; ++i)
            seen.push_back(d.readBytes((c.destination + i) % size, 1)[0]);
        EXPECT_EQ(seen, bytes) << std::hex << c.source << " -> " << c.destination;
        // The byte after the copy stays the fill.
        const uint64_t after = (c.destination + c.bytes) % size;
        EXPECT_EQ(d.readBytes(after, 1)[0], kFill[after % 8]);
        for (uint32_t id : {0u, 1u, 2u})
            EXPECT_EQ(d.readRegister(id), 0xdeadbeefu);
        EXPECT_EQ(d.ram->contents().copySource(), c.source);
    }
}

TEST(RAMDeviceInit, CopyingFillOntoFillWritesOnlyWhatChanges) {
    Device d;
    // A difference of 8: the destination already reads as the source, no page is made.
    d.copy(0x10000, 0x20008, 0x2000);
    EXPECT_TRUE(d.unwritten(0x20008));
    EXPECT_TRUE(d.unwritten(0x21008));
    EXPECT_EQ(d.read64(0x20008), 0xcfdfdfdfdfdfdfcfULL);
    // A difference of 4: the words arrive swapped.
    d.copy(0x10000, 0x30004, 8);
    EXPECT_FALSE(d.unwritten(0x30004));
    EXPECT_EQ(d.read32(0x30004), 0xdfdfdfcfu);
    EXPECT_EQ(d.read32(0x30008), 0xcfdfdfdfu);
    // A second COUNT write repeats the copy with the kept addresses.
    d.writeBytes(0x10000, {1, 2, 3, 4});
    ASSERT_EQ(d.writeRegister(RamDeviceContents::COPY_COUNT, 4), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(d.readBytes(0x30004, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(RAMDeviceInit, RamContentsSpaceReadsAndWritesTheMemory) {
    Device d(params({{"size", "0x10000"}}));
    ruravi::REBOMemSpaceInfo_t space{};
    uint32_t count = 0;
    ASSERT_EQ(d.debug()->REBOMemGetSpaces(0, 1, &count, &space), ruravi::REBO_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(space.memSpaceName, "ram_contents");
    EXPECT_EQ(space.maxAddress, 0xFFFFu);

    ruravi::REBOAddrComplete_t at{};
    uint32_t done = 0;
    uint8_t fresh[8] = {};
    at.location.addr = 0x40;
    ASSERT_EQ(d.debug()->REBOMemRead(at, 8, 1, fresh, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(fresh, fresh + 8),
              (std::vector<uint8_t>{0xCF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xCF}));

    // The space ends at size - 1.
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    at.location.addr = 0xFFFC;
    ASSERT_EQ(d.debug()->REBOMemWrite(at, 4, 1, bytes, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(d.read32(0xFFFC), 0x44332211u);
    // The callbacks wrap to 0 at size: four bytes at size - 2 are the last two and the first two.
    const uint8_t wrapped[4] = {0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(d.ram->contents().writeBytes(0xFFFE, 4, wrapped), 0u);
    EXPECT_EQ(d.readBytes(0xFFFE, 2), (std::vector<uint8_t>{0x55, 0x66}));
    EXPECT_EQ(d.readBytes(0, 2), (std::vector<uint8_t>{0x77, 0x88}));
    // So does the space: four 1-byte units at size - 2 wrap, in both directions.
    const uint8_t again[4] = {0x9A, 0xAB, 0xBC, 0xCD};
    at.location.addr = 0xFFFE;
    EXPECT_EQ(d.debug()->REBOMemWrite(at, 4, 1, again, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(d.readBytes(0xFFFE, 2), (std::vector<uint8_t>{0x9A, 0xAB}));
    EXPECT_EQ(d.readBytes(0, 2), (std::vector<uint8_t>{0xBC, 0xCD}));
    uint8_t round[6] = {};
    at.location.addr = 0xFFFC;
    EXPECT_EQ(d.debug()->REBOMemRead(at, 3, 2, round, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::vector<uint8_t>(round, round + 6), (std::vector<uint8_t>{0x11, 0x22, 0x9A, 0xAB, 0xBC, 0xCD}));

    // A bus write is seen through the space.
    const uint32_t v = 0xA1B2C3D4;
    ASSERT_TRUE(d.gen->write32(0x1230, &v));
    uint8_t back[4] = {};
    at.location.addr = 0x1230;
    ASSERT_EQ(d.debug()->REBOMemRead(at, 1, 4, back, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(RAMDeviceInit, FactoryPublishesItsParameters) {
    vk::ComponentFactory* f = makeRAMDeviceInitFactory();
    ASSERT_GT(f->getNumParameterGroups(), 0u);
    EXPECT_STREQ(f->getParameterGroup(0u)->targetInfo->description,
                 "RAM device, can be dynamic or static ram, has parameters for init values");
    std::map<std::string, std::pair<uint32_t, std::string>> seen;
    for (uint32_t g = 0; g < f->getNumParameterGroups(); ++g) {
        vk::ParameterGroup* group = f->getParameterGroup(g);
        for (uint32_t i = 0; i < group->numParameters; ++i) {
            const ruravi::REBOParameterInfo_t& info = group->parameterInfos[i];
            const std::string name = group->path.empty() ? info.name : group->path + "." + info.name;
            seen[name] = {info.id, info.defaultString};
        }
    }
    f->release();
    const std::map<std::string, std::pair<uint32_t, std::string>> expected = {
        {"size", {0x100000c2, "0x100000000"}},          {"fill_pattern_1", {0x100000c0, "0xdfdfdfcf"}},
        {"fill_pattern_2", {0x100000c1, "0xcfdfdfdf"}}, {"unknown_tracking", {0x100000e3, "0"}},
        {"enable_atomic_ops", {0x100000e4, "false"}},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(seen.count(e.first)) << e.first;
        EXPECT_EQ(seen[e.first], e.second) << e.first;
    }
}

std::string python(const std::string& program, const std::string& file) {
    return vltest::runCommand(vltest::python() + " -c " + vltest::shellQuote(program) + " " + vltest::shellQuote(file))
        .output;
}

cp::CheckpointInterface* checkpointOf(Device& d) {
    return static_cast<cp::CheckpointInterface*>(d.ram->debugObject()->ObtainInterface(
        cp::CheckpointInterface::kInterfaceName, cp::CheckpointInterface::kInterfaceRevision, nullptr));
}

TEST(RAMDeviceInit, CheckpointRoundTripIntoAFreshDevice) {
    vltest::TempDir dir;
    scx::SCXStreamInterface streams(dir.path(), "top.sdram0");
    const auto low = pattern(0x1000, 3), high = pattern(0x20, 77);
    {
        Device d(params({{"fill_pattern_1", "0x01020304"}}));
        d.writeBytes(0x3000, low);
        d.writeBytes(0x8FFF0, high);
        cp::CheckpointInterface* cp = checkpointOf(d);
        ASSERT_NE(cp, nullptr);
        ASSERT_TRUE(cp->save(&streams));
    }
    const std::string listing =
        python("import json,sys\nd=json.load(open(sys.argv[1]))\n"
               "print(' '.join('%x:%x' % (r['base'], r['size']) for r in d['regions']))",
               streams.fileName("root"));
    // The two neighbouring pages the high write reaches are one region.
    EXPECT_EQ(listing, "3000:1000 8f000:2000\n");

    Device fresh(params({{"fill_pattern_1", "0x01020304"}}));
    EXPECT_NE(fresh.readBytes(0x3000, 0x20), std::vector<uint8_t>(low.begin(), low.begin() + 0x20));
    ASSERT_TRUE(checkpointOf(fresh)->restore(&streams));
    EXPECT_EQ(fresh.readBytes(0x3000, low.size()), low);
    EXPECT_EQ(fresh.readBytes(0x8FFF0, high.size()), high);
    // Never-written memory of the restored device still reads the fill.
    EXPECT_EQ(fresh.read32(0x5000), 0x01020304u);
}

TEST(RAMDeviceInit, TerminateWithdrawsTheCheckpoint) {
    Device d;
    ASSERT_NE(d.ram->memoryCheckpoint(), nullptr);
    EXPECT_EQ(checkpointOf(d), static_cast<cp::CheckpointInterface*>(d.ram->memoryCheckpoint()));
    d.terminate();
    EXPECT_EQ(d.ram->memoryCheckpoint(), nullptr);
    EXPECT_EQ(d.ram->debugObject(), nullptr);
}

} // namespace

namespace {

TEST(RAMDeviceInit, TrackingAndAtomicParametersConfigureTheSlave) {
    struct Case {
        const char* tracking;
        const char* atomics;
        uint8_t expectTracking;
        uint8_t expectAtomics;
    };
    const Case cases[] = {
        {"false", "false", 0, 0}, {"true", "false", 1, 0}, {"0", "1", 0, 1}, {"1", "true", 1, 1}};
    for (const Case& c : cases) {
        Device d(params({{"unknown_tracking", c.tracking}, {"enable_atomic_ops", c.atomics}}));
        const pv::slave_config_t& config = static_cast<pv::BusSlave*>(d.ram->child(0))->config;
        EXPECT_EQ(config.track_uninitialised_reads, c.expectTracking) << c.tracking << " " << c.atomics;
        EXPECT_EQ(config.far_atomics, c.expectAtomics) << c.tracking << " " << c.atomics;
        // Everything else stays the slave's default.
        EXPECT_EQ(config.accepted_operations, pv::slave_config_t().accepted_operations);
    }
}

} // namespace

namespace {

TEST(RAMDeviceInitWrapper, ServesTheBusThroughItsOwnPort) {
    vk::ComponentFactory* factory = makeRAMDeviceInitFactory();
    vk::MTDomainConfig config;
    vltest::FakeSimulationContext context;
    MT::Component__RAMDeviceInit wrapper(factory, config, "", "top:sdram1", &context,
                                         params({{"size", "0x8000"}}));
    factory->release();
    ASSERT_NE(wrapper.inner(), nullptr);
    vk::VKControlProtocol control;
    control.connect(wrapper.findPort("$control"));
    control.configure(vk::Params());
    control.init();
    pv::BusMasterImpl master{"top.cpu.busmaster", nullptr};
    vk::connectPorts(&master.busPort(), &wrapper.pvbus);
    pv::TransactionGenerator* gen = master.create();
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x7FFC, &v));
    EXPECT_EQ(v, 0xcfdfdfdfu);
    const uint32_t w = 0x600DF00D;
    ASSERT_TRUE(gen->write32(0x100, &w));
    ASSERT_TRUE(gen->read32(0x100, &v));
    EXPECT_EQ(v, w);
    control.terminate();
}

} // namespace

namespace {

TEST(RAMDeviceInit, ASizeWrittenAfterInitChangesOnlyTheCopyModulus) {
    Device d(params({{"size", "0x10000"}}));
    d.writeBytes(0x8, {9, 8, 7, 6});
    ASSERT_TRUE(setParameterByName(d.ram->debugObject(), "size", "0x1000"));
    EXPECT_EQ(d.ram->size(), 0x1000u);
    // 0x1008 is now 0x8 and 0x2100 is 0x100.
    d.copy(0x1008, 0x2100, 4);
    EXPECT_EQ(d.readBytes(0x100, 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    // The slave still covers what init set up.
    EXPECT_EQ(d.read32(0xFFFC), 0xcfdfdfdfu);
}

} // namespace

// The bus slave component: factory parameters, ports, a master's traffic end to end (checked with
// dd and cmp), the device port, the control port, its trace sources and revocation.

#include "pv/bus_slave.h"

#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "model/base/rebo_trace_stub.h"
#include "pv/bus_master.h"
#include "pv/slave_memory.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <tuple>
#include <vector>

namespace bus_slave_test {

namespace {

// Builds the slave through its factory, as a component loader would. The factory is released on
// return while the slave lives on. The context is optional, and without one the slave has no trace
// stub.
std::unique_ptr<pv::BusSlave> makeSlave(const vk::Params& params, vk::SimulationContext* context = nullptr) {
    std::unique_ptr<vk::ComponentFactory, void (*)(vk::ComponentFactory*)> factory(
        pv::createBusSlaveFactory(), [](vk::ComponentFactory* f) { f->release(); });
    return std::unique_ptr<pv::BusSlave>(
        dynamic_cast<pv::BusSlave*>(factory->instantiate("top.ram.bus_slave", context, params)));
}

// An owner: a device port and a control port connected to the slave's.
struct Owner {
    pv::Device device;
    pv::BusSlaveControl control;
    // One entry per call in order of arrival: true for a read, false for a write, and the address
    // as the device sees it.
    std::vector<std::pair<bool, uint64_t>> calls;

    // The bindings keep this, so an Owner must stay at one address for as long as the ports are
    // connected.
    explicit Owner(pv::BusSlave& slave) {
        device.read.addBehaviour(vk::BehaviourBinding(this, &Owner::read));
        device.write.addBehaviour(vk::BehaviourBinding(this, &Owner::write));
        vk::connectPorts(&slave.devicePort(), &device); // the slave calls, the owner implements
        vk::connectPorts(&control, &slave.slaveControl());
    }
    pv::Tx_Result read(pv::ReadTransaction tx) {
        calls.emplace_back(true, tx.address);
        // The data pointer may be null, so it is checked first. beatBytes() bounds the fill to the
        // room the access has.
        if (tx.access->data) std::memset(tx.access->data, 0x3C, tx.access->beatBytes());
        return pv::OK;
    }
    // Records the call and drops the data, so a read after a write still returns the 0x3C fill.
    pv::Tx_Result write(pv::WriteTransaction tx) {
        calls.emplace_back(false, tx.address);
        return pv::OK;
    }
};

// A master and a slave joined by their bus ports, with an Owner on the slave's other side. Members
// are built in the order declared, so the slave exists when Owner takes a reference to it, and
// they are destroyed in reverse: master, owner, slave.
struct System {
    std::unique_ptr<pv::BusSlave> slave;
    std::unique_ptr<Owner> owner;
    pv::BusMasterImpl master{"top.cpu.busmaster", nullptr};
    pv::TransactionGenerator* gen;

    explicit System(const vk::Params& params, vk::SimulationContext* context = nullptr)
        : slave(makeSlave(params, context)), owner(std::make_unique<Owner>(*slave)) {
        vk::connectPorts(&master.busPort(), &slave->busPort());
        gen = master.create();
    }
};

// A null argument leaves its parameter unset, so the slave falls back to its default.
vk::Params sized(const char* size, const char* width = nullptr) {
    vk::Params p;
    if (size) p["size"].set(size);
    if (width) p["max_access_width"].set(width);
    return p;
}

// Unset parameters give size 0 and a width of 8 bytes (log2 3). Sizes are parsed from text:
// hexadecimal and decimal both work, and "true" counts as 1. A width that is no power of two up to
// 16 gives -1, but the slave is still created.
TEST(BusSlave, FactoryParametersAndPorts) {
    struct Case {
        const char* size;
        const char* width;
        uint64_t expectedSize;
        int32_t log2;
    };
    const Case cases[] = {{nullptr, nullptr, 0, 3},
                          {"0x2000", "16", 0x2000, 4},
                          {"4096", "3", 4096, -1},
                          {"true", "32", 1, -1},
                          {"0", "1", 0, 0}};
    for (const Case& c : cases) {
        auto slave = makeSlave(sized(c.size, c.width));
        ASSERT_NE(slave, nullptr);
        EXPECT_EQ(slave->size(), c.expectedSize);
        EXPECT_EQ(slave->log2MaxAccessWidth, c.log2);
        for (const char* port : {"pvbus_s", "device", "control", "reset"})
            EXPECT_NE(slave->findPort(port), nullptr) << port;
        EXPECT_EQ(slave->traceStub(), nullptr);
    }
    pv::Device device;
    EXPECT_EQ(device.getProtocolId(), std::string("KOR::pv.PVDevice"));
}

// No access has been set up, so the slave has no storage to use and each request reaches the
// device.
TEST(BusSlave, AnUnconfiguredSlaveHandsEverythingToItsDevice) {
    System s(sized("0x2000"));
    uint32_t v = 0;
    EXPECT_TRUE(s.gen->read32(0x2010, &v));
    EXPECT_EQ(v, 0x3C3C3C3Cu);
    const uint32_t w = 1;
    EXPECT_TRUE(s.gen->write32(0x3FFC, &w));
    // The device gets addresses wrapped to the slave's size of 0x2000: 0x2010 becomes 0x10 and
    // 0x3FFC becomes 0x1FFC.
    EXPECT_EQ(s.owner->calls, (std::vector<std::pair<bool, uint64_t>>{{true, 0x10}, {false, 0x1FFC}}));
}

TEST(BusSlave, RandomBytesRoundTripThroughAMaster) {
    vltest::TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.bin");
    ASSERT_EQ(vltest::runCommand("dd if=/dev/urandom of=" + vltest::shellQuote(in) +
                                 " bs=4096 count=24 2>/dev/null")
                  .status,
              0);
    const std::string bytes = vltest::readFile(in);
    ASSERT_EQ(bytes.size(), 24u * 4096);

    System s(sized("0x100000"));
    // The pair 0, 0 is not an empty range: storage mode takes effect for all the addresses used
    // below, from 0x40000 up.
    s.owner->control.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    // Writes in 64-byte bursts, a misaligned stretch in single bytes; reads in 8-byte beats.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    // The data is 24 * 4096 = 0x18000 bytes, so it ends at 0x58000, well inside the size of
    // 0x100000, and no address wraps.
    const uint64_t base = 0x40000;
    for (size_t at = 0; at < data.size(); at += 64) {
        if (at == 0x2000) {
            for (size_t i = 0; i < 64; ++i)
                ASSERT_TRUE(s.gen->write8(base + at + i, &data[at + i]));
            continue;
        }
        // 8 beats of 8 bytes make 64. As base and step are multiples of 64, no burst crosses a
        // page, which the master would refuse.
        ASSERT_TRUE(s.gen->writeBurst(base + at, &data[at], 3, 8, false, nullptr));
    }
    std::vector<uint8_t> back(data.size());
    for (size_t at = 0; at < back.size(); at += 8) {
        uint64_t v = 0;
        ASSERT_TRUE(s.gen->read64(base + at, &v));
        std::memcpy(&back[at], &v, 8);
    }
    // The stream is a temporary: it is flushed and closed at the end of this statement, before cmp
    // opens the file.
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(back.data()), std::streamsize(back.size()));
    EXPECT_EQ(vltest::runCommand("cmp " + vltest::shellQuote(in) + " " + vltest::shellQuote(out)).status, 0);
    // No device calls at all: the bytes came back from the slave's own storage.
    EXPECT_TRUE(s.owner->calls.empty());
}

TEST(BusSlave, ControlPortShapesTheMemory) {
    vltest::FakeScheduler scheduler; // 1 ps per tick
    vltest::FakeSimulationContext context(&scheduler);
    System s(sized(nullptr), &context);
    pv::BusSlaveControl& c = s.owner->control;
    c.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    c.setFillPattern(0x11111111, 0x22222222);
    uint64_t v = 0;
    ASSERT_TRUE(s.gen->read64(0x9000, &v));
    // The first pattern word fills the lower four bytes of each eight and the second the upper
    // four, so the second appears in the high half of the value.
    EXPECT_EQ(v, 0x2222222211111111ull);
    std::vector<uint8_t> host(0x1000, 0x7E);
    // The end address is exclusive: 0x5000 to 0x6000 is 0x1000 bytes, the size of host. The slave
    // keeps using this buffer and doesn't copy it, so the vector must stay alive and must not be
    // resized while accesses go on.
    c.provideReadWriteStorageEx(0x5000, 0x6000, host.data(), 1e-9, 0.0);
    uint32_t w = 0;
    ASSERT_TRUE(s.gen->read32(0x5010, &w));
    EXPECT_EQ(w, 0x7E7E7E7Eu);
    EXPECT_EQ(s.slave->storageRegionMap.at(0x5000).readLatency, 1000u); // 1 ns at 1 ps per tick
    // Changes the write direction alone. The read storage set above stays, which the
    // getReadStorage call below relies on.
    c.setAccess(0x5000, 0x6000, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_ABORT);
    const uint32_t one = 1;
    EXPECT_FALSE(s.gen->write32(0x5010, &one));
    uint64_t limit = 0;
    // The pointer is for the address asked, 0x5020 - 0x5000 = 0x20 bytes into the buffer, and
    // limit is the end of the region.
    EXPECT_EQ(c.getReadStorage(0x5020, &limit), host.data() + 0x20);
    EXPECT_EQ(limit, 0x6000u);
    pv::slave_config_t config;
    config.accepted_operations = 0;
    c.configure(&config);
    EXPECT_EQ(s.slave->config.accepted_operations, 0u);
    const uint32_t h = c.getRegionIterHandle();
    EXPECT_EQ(h, 1u);
    c.closeRegionIterHandle(h);
    pv::PVBusSlaveRegionInfo info;
    // A handle is dead once closed: the call returns false instead of restarting the walk.
    EXPECT_FALSE(c.getNextRegionInfo(h, &info));
}

TEST(BusSlave, ResetSignalAndRevokePrefetch) {
    System s(sized(nullptr));
    s.owner->control.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    uint32_t v = 0;
    ASSERT_TRUE(s.gen->read32(0x1000, &v));
    ASSERT_TRUE(s.gen->read32(0x3000, &v));
    pv::MemoryPage* page = s.slave->findPage(0x1000);
    // The read must have left a grant, or the check after the revocation would pass without
    // proving anything.
    ASSERT_TRUE(page->granule(0).flags & pv::MemoryPage::kReadGranted);
    // A null handle revokes every page's grants, whatever the range.
    s.owner->device.revokePrefetch(nullptr, vk::range_t<unsigned long>{0, 0});
    EXPECT_FALSE(page->granule(0).flags & pv::MemoryPage::kReadGranted);
    EXPECT_FALSE(s.slave->findPage(0x3000)->granule(0).flags & pv::MemoryPage::kReadGranted);

    // Level 0 on "reset" marks the channels: the generation of the read channel moves.
    pv::Channel<pv::AccessRead>* channel =
        static_cast<pv::TransactionGeneratorImpl*>(s.gen)->storedReadChannel();
    ASSERT_NE(channel, nullptr);
    const uint16_t before = channel->slaveGeneration;
    vk::Signal driver;
    vk::connectPorts(&driver, &s.slave->resetPort());
    // The slave acts on level 0, so a non-zero level changes nothing. The master's reset port
    // differs: it acts when the level rises again.
    driver.setValue(vk::Signal::Clear);
    EXPECT_EQ(channel->slaveGeneration, before);
    driver.setValue(vk::Signal::Set);
    EXPECT_NE(channel->slaveGeneration, before);
}

// Keeps a copy of the latest record, since each event replaces the one before.
void keepRecord(void* out, const YOL::v1::EventClass* c, const uint8_t* record) {
    static_cast<std::vector<uint8_t>*>(out)->assign(record, record + c->getRecordSize());
}

TEST(BusSlave, TraceSourcesWithASimulationContext) {
    vltest::FakeSimulationContext context;
    System s(sized(nullptr), &context);
    fs::REBOTraceStub* stub = s.slave->traceStub();
    ASSERT_NE(stub, nullptr);
    for (const char* name :
         {"ArchMsg.Warning.uninitialized_data_read", "ArchMsg.Warning.unmonitored_exclusive_access",
          "ATOMIC_SLAVE_ACCESS", "DMI_BUS_SLAVE"})
        EXPECT_NE(stub->trace().getTraceSource(name), nullptr) << name;

    // Uninitialised reads: byte flags become byte masks.
    YOL::v1::TraceSource* source = stub->trace().getTraceSource("ArchMsg.Warning.uninitialized_data_read");
    YOL::v1::EventClass* c = source->createEventClass(0xF);
    std::vector<uint8_t> record;
    ASSERT_EQ(c->registerCallback(&keepRecord, &record), 0u);
    s.owner->control.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    pv::slave_config_t config;
    config.enableUninitialisedReadTracking();
    // Tracking has to be on before the write below, so that the slave notes byte 2 as written.
    s.owner->control.configure(&config);
    const uint8_t b = 1;
    ASSERT_TRUE(s.gen->write8(0x1002, &b));
    uint32_t v = 0;
    ASSERT_TRUE(s.gen->read32(0x1000, &v));
    // The class id takes bytes 0 and 1, the address 2 to 9, the width in bits 10, and the two
    // masks 11 to 18 and 19 to 26. The fields are packed without padding, so they are copied out
    // with memcpy.
    ASSERT_EQ(record.size(), 2u + 8 + 1 + 8 + 8);
    uint64_t paddr, mask, mask2;
    std::memcpy(&paddr, &record[2], 8);
    std::memcpy(&mask, &record[11], 8);
    std::memcpy(&mask2, &record[19], 8);
    EXPECT_EQ(paddr, 0x1000u);
    EXPECT_EQ(record[10], 32);
    // Mask byte n covers data byte n. The write to 0x1002 clears byte 2, bits 16 to 23, and leaves
    // the other three at 0xFF.
    EXPECT_EQ(mask, 0xFF00FFFFull); // bytes 0, 1 and 3 never written
    EXPECT_EQ(mask2, 0u);
    c->unregisterCallback(&keepRecord, &record);
}

// Keeps each record in order of arrival, for a check on the whole sequence and not just on the
// last event.
void appendRecord(void* out, const YOL::v1::EventClass* c, const uint8_t* record) {
    static_cast<std::vector<std::vector<uint8_t>>*>(out)->emplace_back(record, record + c->getRecordSize());
}

TEST(BusSlave, DMITraceRecordsCarryTheGrant) {
    vltest::FakeSimulationContext context;
    System s(sized(nullptr), &context);
    fs::REBOTraceStub* stub = s.slave->traceStub();
    ASSERT_NE(stub, nullptr);
    s.owner->control.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);
    YOL::v1::EventClass* dmi = stub->trace().getTraceSource("DMI_BUS_SLAVE")->createEventClass(0xF);
    std::vector<std::vector<uint8_t>> records;
    ASSERT_EQ(dmi->registerCallback(&appendRecord, &records), 0u);
    const uint32_t v = 0x12345678;
    ASSERT_TRUE(s.gen->write32(0x4010, &v));
    // Recording stops right after the single write, so the storage lookup below cannot add to the
    // list.
    dmi->unregisterCallback(&appendRecord, &records);

    // {DMI_OPERATION, ADDRESS, SIZE, STORAGE}: the new page's regions (own storage: host offset 0,
    // so the address itself), its grants cleared, then the write grant of the page and, with it,
    // the read grant, whose storage is the host address of the window's first byte.
    uint64_t limit = 0;
    const uint64_t host = uint64_t(uintptr_t(s.owner->control.getReadStorage(0x4000, &limit)));
    struct Fields {
        uint32_t operation;
        uint64_t address;
        uint32_t size;
        uint64_t storage;
        bool operator==(const Fields& o) const {
            return operation == o.operation && address == o.address && size == o.size && storage == o.storage;
        }
    };
    std::vector<Fields> seen;
    for (const std::vector<uint8_t>& r : records) {
        EXPECT_EQ(r.size(), 2u + 4 + 8 + 4 + 8);
        // A record of the wrong size has already failed the check above. Skipping it keeps the
        // copies below from reading past its end.
        if (r.size() != 26u) continue;
        Fields f;
        std::memcpy(&f.operation, &r[2], 4);
        std::memcpy(&f.address, &r[6], 8);
        std::memcpy(&f.size, &r[14], 4);
        std::memcpy(&f.storage, &r[18], 8);
        seen.push_back(f);
    }
    // The first three entries carry the page's base, 0x4000, while the two grants carry the
    // address that caused them, 0x4010. Their storage is still the host address of 0x4000.
    const std::vector<Fields> expected = {{pv::DMI_SET_STORAGE, 0x4000, 0x1000, 0x4000},
                                          {pv::DMI_CLEAR, 0x4000, 0x1000, 0},
                                          {pv::DMI_CLEAR, 0x4000, 0x1000, 0},
                                          {pv::CHANNEL_WRITE_ACCESS_WRITE, 0x4010, 0x1000, host},
                                          {pv::CHANNEL_WRITE_ACCESS_READ, 0x4010, 0x1000, host}};
    EXPECT_TRUE(seen == expected) << seen.size() << " records";
}

// Checks the packed records of two trace sources. The atomic is sent on a channel built by hand,
// because it needs a payload that the generator's plain read and write calls don't take.
TEST(BusSlave, ExclusiveAndAtomicTraceRecords) {
    vltest::FakeSimulationContext context;
    System s(sized(nullptr), &context);
    fs::REBOTraceStub* stub = s.slave->traceStub();
    ASSERT_NE(stub, nullptr);
    s.owner->control.setAccess(0, 0, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_STORAGE);

    // An exclusive read without a monitor: {PADDR, NS, DIRECTION 1}.
    YOL::v1::EventClass* ex =
        stub->trace().getTraceSource("ArchMsg.Warning.unmonitored_exclusive_access")->createEventClass(0x7);
    std::vector<uint8_t> record;
    ASSERT_EQ(ex->registerCallback(&keepRecord, &record), 0u);
    s.gen->setExclusive(true);
    s.gen->setNonSecure(true);
    uint32_t v = 0;
    // With no monitor to watch the address, the exclusive read fails, and the record is the trace
    // of that.
    EXPECT_FALSE(s.gen->read32(0x2040, &v));
    ASSERT_EQ(record.size(), 2u + 8 + 1 + 4);
    uint64_t paddr;
    uint32_t direction;
    std::memcpy(&paddr, &record[2], 8);
    std::memcpy(&direction, &record[11], 4);
    EXPECT_EQ(paddr, 0x2040u);
    EXPECT_EQ(record[10], 1);
    EXPECT_EQ(direction, 1u);
    ex->unregisterCallback(&keepRecord, &record);
    // The flag stays on the generator until cleared, so the plain accesses below would otherwise
    // go out as exclusive.
    s.gen->setExclusive(false);

    // A 4-byte compare-and-swap performed by the slave: swap half, compare half, prior value, stored.
    pv::slave_config_t config;
    config.enableFarAtomics();
    s.owner->control.configure(&config);
    const uint32_t ten = 10;
    // Seeds the location with the value that the compare half expects, so the swap goes through.
    ASSERT_TRUE(s.gen->write32(0x3000, &ten));
    // Nine fields, so nine mask bits: 0x1FF takes them all.
    YOL::v1::EventClass* at = stub->trace().getTraceSource("ATOMIC_SLAVE_ACCESS")->createEventClass(0x1FF);
    ASSERT_EQ(at->registerCallback(&keepRecord, &record), 0u);
    const uint32_t operands[2] = {10, 20}; // compare, swap
    // The 4 is the size of one half. The operands are 8 bytes in all, compare first and swap
    // second, although the trace lists the swap half first.
    pv::FarAtomicPayload payload(far_atomic::atomic_compare_and_swap, false, true, operands, 4);
    pv::UserPayloadBase holder(pv::RequestFarAtomic, &payload);
    pv::AccessBeatIterator a;
    a.payload = &holder;
    a.beatCount = 1;
    a.log2BeatSize = 2;
    uint8_t data[4] = {};
    a.data = data;
    pv::TransactionAttributes attrs;
    // The request class is given twice, in the payload holder and in the attributes that the
    // channel is created with.
    attrs.requestClass = pv::RequestFarAtomic;
    attrs.masterId = 9;
    // This channel is created directly and not looked up through a generator, so the test has to
    // revoke and release it itself.
    pv::Channel<pv::AccessRead>* c = pv::Channel<pv::AccessRead>::create(&s.master.channelEnd(), attrs);
    pv::DownstreamRequest<pv::AccessRead> request(0x3000, &a, c);
    const uint64_t writesBefore = pv::storageWrites(); // the atomic changes storage: counted
    EXPECT_EQ(c->sendRequest(&request, false), pv::WONTPREFETCH);
    EXPECT_GT(pv::storageWrites(), writesBefore);
    c->revoke(nullptr);
    c->release();
    EXPECT_EQ(payload.serviced, 1);
    ASSERT_EQ(record.size(), 2u + 4 + 8 + 1 + 4 + 4 + 4 * 18);
    // Each of the four values is a 2-byte length followed by 16 bytes of room, 18 in all. The
    // first starts at 2 + 4 + 8 + 1 + 4 + 4 = 23, so field 1 starts at 41. At most 4 bytes are
    // copied, which covers the operands used here.
    auto bytesAt = [&](size_t field) {
        const size_t at = 2 + 4 + 8 + 1 + 4 + 4 + field * 18;
        uint16_t n;
        std::memcpy(&n, &record[at], 2);
        uint32_t value = 0;
        std::memcpy(&value, &record[at + 2], n < 4 ? n : 4);
        return std::make_pair(n, value);
    };
    uint32_t master, operation;
    std::memcpy(&master, &record[2], 4);
    // Offset 15 is the class id, master id, address and one single byte: 2 + 4 + 8 + 1.
    std::memcpy(&operation, &record[15], 4);
    EXPECT_EQ(master, 9u);
    EXPECT_EQ(operation, uint32_t(far_atomic::atomic_compare_and_swap));
    EXPECT_EQ(bytesAt(0), std::make_pair(uint16_t(4), 20u)); // operand: the swap half
    EXPECT_EQ(bytesAt(1), std::make_pair(uint16_t(4), 10u)); // compare half
    EXPECT_EQ(bytesAt(2), std::make_pair(uint16_t(4), 10u)); // loaded (prior) value
    EXPECT_EQ(bytesAt(3), std::make_pair(uint16_t(4), 20u)); // stored
    at->unregisterCallback(&keepRecord, &record);
    ASSERT_TRUE(s.gen->read32(0x3000, &v));
    // An ordinary read finds the swapped value, so the atomic changed the same storage that plain
    // accesses use.
    EXPECT_EQ(v, 20u);
}

} // namespace

} // namespace bus_slave_test

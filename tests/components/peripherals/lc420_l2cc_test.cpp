// The level-2 cache controller as a component: created by its factory, driven through its life
// cycle, reached by a bus master on pvbus_s with a memory slave with error injection on pvbus_m.

#include "components/peripherals/lc420_l2cc.h"

#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "pv/bus_cache.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "tests/pv/fault_memory.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using vltest::params;

using namespace Validation_Pexacore_NMS;
using pv::TransactionAttributes;

constexpr uint64_t kBase = 0x1f002000; // REGFILEBASE default
// Bits 7:4 hold the outer attributes and bits 3:0 the inner ones, so this value leaves the inner
// half 0.
constexpr uint32_t kCacheable = 0xF0;  // outer write-back, read- and write-allocate
// Offsets from kBase. The fixed underlying type lets them be added to an address and passed as a
// register offset without a cast.
enum : uint32_t {
    kCtrl = 0x100,
    kAuxCtrl = 0x104,
    kTagLatency = 0x108,
    kInterruptMask = 0x214,
    kRawStatus = 0x21C,
    kInterruptClear = 0x220,
    kCleanByPA = 0x7B0,
    kCleanByIdxWay = 0x7B8,
    kDataLockdown0 = 0x900,
    kDataLockdown2 = 0x910,
    kAFilterStart = 0xC00,
    kPrefetchOffset = 0xF60,
};

// Keeps each call in order, repeats included, so two raises without a clear between them show as
// {0, 0}. The binding holds the address of the probe, so a probe must stay where it was built.
struct SignalProbe {
    Signal_D7 port;
    std::vector<int> levels; // 0 set, 1 clear
    SignalProbe() { port.setValue.addBehaviour(vk::BehaviourBinding(this, &SignalProbe::onValue)); }
    void onValue(vk::Signal::State s) { levels.push_back(int(s)); }
};

// Every record of one source, copied.
struct Records {
    YOL::v1::EventClass* cls = nullptr;
    std::vector<std::vector<uint8_t>> records;
    // The all-ones mask asks for every field, so the field indexes used by the tests are those of
    // the source.
    explicit Records(YOL::v1::TraceSource* source) {
        cls = source->createEventClass(~0u);
        cls->registerCallback(&Records::onEvent, this);
    }
    // Unregisters the callback before the record list goes away. The tests declare a Records after
    // the rig, so it is destroyed while the trace source still exists.
    ~Records() { cls->unregisterCallback(&Records::onEvent, this); }
    static void onEvent(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        static_cast<Records*>(self)->records.emplace_back(record, record + c->getRecordSize());
    }
    // Reads a fixed-size field of up to 8 bytes. v starts at 0, so on a little-endian host a
    // 1-byte or 4-byte field comes out as the right number.
    uint64_t field(size_t record, int index, size_t size) const {
        uint64_t v = 0;
        std::memcpy(&v, &records.at(record)[cls->getFieldOffset(index)], size);
        return v;
    }
    // Reads a variable-size field. Its length is a 16-bit number stored in the two bytes just
    // before the data, which is why the copy starts at - 2.
    std::vector<uint8_t> bytes(size_t record, int index) const {
        const size_t at = cls->getFieldOffset(index);
        uint16_t length = 0;
        std::memcpy(&length, &records.at(record)[at - 2], 2);
        return std::vector<uint8_t>(&records[record][at], &records[record][at] + length);
    }
};

// Puts the component between a bus master and a test memory and takes it through its life cycle.
// Members are destroyed in reverse order, so the context, declared first, outlives the component
// that was given its address.
struct L2ccRig {
    vltest::FakeSimulationContext context;
    std::unique_ptr<vk::ComponentBase> owner;
    Component__LC420_L2CC* l2 = nullptr;
    vk::VKControlProtocol lifecycle;
    pv::BusMasterImpl master{"top.cpu.busmaster", nullptr};
    pv::TransactionGenerator* gen = nullptr;
    pvtest::FaultMemory memory;
    SignalProbe slverr, l2ccintr;
    TransactionAttributes attrs;
    std::vector<std::pair<std::string, int>> messages;

    void onMessage(const std::string& text, int severity) { messages.push_back({text, severity}); }

    // Order matters: the component is made, the message handler is bound, the ports are connected,
    // and only then do configure, init and reset run, so messages and signals from those steps
    // already have a receiver. The real parameters go in through instantiate(); configure() gets
    // an empty set.
    explicit L2ccRig(const vk::Params& p = vk::Params()) {
        vk::ComponentFactory* f = makeLC420_L2CCFactory();
        owner.reset(f->instantiate("top.l2cc", &context, p));
        f->release();
        l2 = static_cast<Component__LC420_L2CC*>(owner.get());
        lifecycle.message.addBehaviour(vk::BehaviourBinding(this, &L2ccRig::onMessage));
        lifecycle.connect(l2->findPort("$control"));
        vk::connectPorts(&master.busPort(), l2->findPort("pvbus_s"));
        vk::connectPorts(l2->findPort("pvbus_m"), &memory.port);
        vk::connectPorts(l2->findPort("SLVERRINTR"), &slverr.port);
        vk::connectPorts(l2->findPort("L2CCINTR"), &l2ccintr.port);
        lifecycle.configure(vk::Params());
        lifecycle.init();
        lifecycle.reset(0);
        gen = master.create();
        attrs.masterId = 0;
        use(0);
    }
    // Terminates the component in the destructor body, while all members and the connected ports
    // still exist.
    ~L2ccRig() { lifecycle.terminate(); }

    // Leaving out masterId sets it back to 0. writeReg() and readReg() restore the flags through
    // this call and so also leave the master at 0; a test that needs another master calls use()
    // after its register accesses.
    void use(uint32_t flags, uint32_t masterId = 0) {
        attrs.flags = flags;
        attrs.masterId = masterId;
        gen->setAttributes(&attrs);
    }
    vk::ComponentTrace& trace() {
        return *static_cast<vk::ComponentTrace*>(
            l2->debugObject()->ObtainInterface("vk.ComponentTrace", 0, nullptr));
    }
    YOL::v1::TraceSource* source(const char* name) { return trace().getTraceSource(name); }

    // One beat of `bytes` at `address`; the result of the beat.
    // One beat; OK when the access succeeded, else the beat's status (ABORT when none was given).
    pv::Tx_Result read(uint64_t address, uint8_t* data, int32_t log2 = 3) {
        uint8_t result = 0;
        const bool ok = gen->read(address, log2, data, false, &result);
        return outcome(ok, result);
    }
    pv::Tx_Result write(uint64_t address, const uint8_t* data, int32_t log2 = 3) {
        // The generator gets a copy, so the caller's array stays as it was. The array must hold 1
        // << log2 bytes: 8 for the default of 3, 4 for register writes.
        std::vector<uint8_t> copy(data, data + (size_t(1) << log2));
        uint8_t result = 0;
        const bool ok = gen->write(address, log2, copy.data(), false, &result);
        return outcome(ok, result);
    }
    static pv::Tx_Result outcome(bool ok, uint8_t beat) {
        if (ok) return pv::OK;
        // A failed access whose beat says OK is also turned into ABORT, so a failure cannot pass
        // for a success.
        return beat && beat != pv::OK ? pv::Tx_Result(beat) : pv::ABORT;
    }
    std::vector<uint8_t> read8(uint64_t address) {
        // The 0xEE filler makes it visible when a read brought no data. A failed read marks the
        // test as failed but still returns the buffer.
        std::vector<uint8_t> out(8, 0xEE);
        EXPECT_EQ(read(address, out.data()), pv::OK) << std::hex << address;
        return out;
    }
    // Register access by the bus, as secure or non-secure.
    pv::Tx_Result writeReg(uint32_t offset, uint32_t value, bool ns = false) {
        const uint32_t saved = attrs.flags;
        // The access flags of the test are put aside, because register accesses should carry only
        // the security state and not, for example, kCacheable.
        use(ns ? TransactionAttributes::kNonSecure : 0);
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        const pv::Tx_Result r = write(kBase + offset, bytes, 2);
        use(saved);
        return r;
    }
    uint32_t readReg(uint32_t offset) {
        const uint32_t saved = attrs.flags;
        use(0);
        uint8_t bytes[4] = {};
        EXPECT_EQ(read(kBase + offset, bytes, 2), pv::OK);
        use(saved);
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        return v;
    }
    // The debug view's number of the register of that name in group "Default".
    uint32_t debugNumber(const char* name) {
        vk::REBOBase* debug = l2->debugObject();
        ruravi::REBORegGroup_t groups[8];
        uint32_t count = 0;
        debug->REBORegGetGroups(0, 8, &count, groups);
        for (uint32_t g = 0; g < count; ++g) {
            if (std::string(groups[g].name) != "Default") continue;
            std::vector<ruravi::REBORegInfo_t> infos(groups[g].numRegsInGroup);
            uint32_t n = 0;
            debug->REBORegGetMap(groups[g].groupID, 0, uint32_t(infos.size()), &n, infos.data());
            for (uint32_t i = 0; i < n; ++i)
                if (std::string(infos[i].name) == name) return infos[i].regNumber;
        }
        // A wrong name fails the test but does not stop it; the caller goes on with the number
        // ~0u.
        ADD_FAILURE() << "no register " << name;
        return ~0u;
    }
    ruravi::REBOReturn_t debugWrite(const char* name, uint64_t value) {
        ruravi::REBOReg_t reg{};
        reg.regNumber = debugNumber(name);
        std::memcpy(reg.bytes, &value, sizeof value);
        uint32_t done = 0;
        // Returns only the status. A number no register has can also give OK with nothing written,
        // and that would show in done alone.
        return l2->debugObject()->REBORegWrite(1, &reg, &done, 1);
    }
    uint64_t debugRead(const char* name) {
        ruravi::REBOReg_t reg{};
        reg.regNumber = debugNumber(name);
        uint32_t done = 0;
        EXPECT_EQ(l2->debugObject()->REBORegRead(1, &reg, &done, 1), ruravi::REBO_STATUS_OK);
        uint64_t value = 0;
        std::memcpy(&value, reg.bytes, sizeof value);
        return value;
    }
    size_t memoryReads() const {
        size_t n = 0;
        for (const auto& s : memory.served)
            n += s.isRead;
        return n;
    }
};

// Parameters with the cache model switched on. The extra entries are set afterwards, so one with
// the same name would replace the value.
vk::Params modelled(std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    vk::Params p;
    p["cache-state_modelled"].set("true");
    for (const auto& e : extra)
        p[e.first].set(e.second);
    return p;
}

// Runs the register access rules through the bus. Non-secure writes to protected registers end in
// DECODEABORT, while malformed accesses and secure writes that are turned down end in ABORT. The
// offset 0x1F0 shows both, depending on the security state.
TEST(LC420_L2CC, RegisterAccessTableThroughTheBus) {
    L2ccRig rig;
    struct Case {
        const char* what;
        bool isWrite, ns;
        uint32_t offset;
        int32_t log2;
        uint32_t flags;
        pv::Tx_Result expected;
    } cases[] = {
        {"secure read of CacheID", false, false, 0x000, 2, 0, pv::OK},
        {"2-byte read", false, false, 0x000, 1, 0, pv::ABORT},
        {"misaligned read", false, false, 0x102, 2, 0, pv::ABORT},
        {"exclusive read", false, false, 0x000, 2, TransactionAttributes::kExclusive, pv::ABORT},
        {"non-secure TagLatencyCtrl", true, true, kTagLatency, 2, 0, pv::DECODEABORT},
        {"non-secure AFilterStart", true, true, kAFilterStart, 2, 0, pv::DECODEABORT},
        {"non-secure PrefetchOffset", true, true, kPrefetchOffset, 2, 0, pv::DECODEABORT},
        {"non-secure unassigned 0x1F0", true, true, 0x1F0, 2, 0, pv::DECODEABORT},
        {"secure unassigned 0x1F0", true, false, 0x1F0, 2, 0, pv::ABORT},
        {"secure unassigned 0x300", true, false, 0x300, 2, 0, pv::OK},
        {"non-secure DataLockdown2 without AuxCtrl bit 26", true, true, kDataLockdown2, 2, 0,
         pv::DECODEABORT},
        {"secure CleanByIdxWay with way 8 of 8", true, false, kCleanByIdxWay, 2, 0, pv::ABORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.use((c.ns ? TransactionAttributes::kNonSecure : 0) | c.flags);
        uint8_t data[8] = {};
        if (c.offset == kCleanByIdxWay) {
            // Only this row needs a value: way 8 in the top four bits, one past the last of 8
            // ways. The other writes send zeros.
            const uint32_t v = 8u << 28;
            std::memcpy(data, &v, 4);
        }
        const pv::Tx_Result r =
            c.isWrite ? rig.write(kBase + c.offset, data, c.log2) : rig.read(kBase + c.offset, data, c.log2);
        EXPECT_EQ(r, c.expected);
    }
    rig.use(0);
    EXPECT_EQ(rig.readReg(0x000), 0x410000C4u);
    EXPECT_EQ(rig.readReg(0x004), 0x18100100u);
    EXPECT_EQ(rig.writeReg(kCtrl, 0x12345678), pv::OK);
    // Only bit 0 of Ctrl is kept, and 0x12345678 has it clear, so the cache is still off.
    EXPECT_EQ(rig.readReg(kCtrl), 0u);
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    EXPECT_EQ(rig.writeReg(kAuxCtrl, 0x02030000), pv::ABORT) << "only while disabled";
    EXPECT_TRUE(rig.memory.served.empty()) << "the register page never reaches memory";
}

TEST(LC420_L2CC, BigEndianRegistersOnTheBusOnly) {
    L2ccRig rig(params({{"CFGBIGEND", "1"}}));
    // CacheID 0x410000C4 goes out as the bytes 41 00 00 C4, which a little-endian load turns into
    // 0xC4000041. The debug view does not swap. In the same way 0x01000000 below arrives as 1.
    EXPECT_EQ(rig.readReg(0x000), 0xC4000041u);
    EXPECT_EQ(rig.debugRead("CacheID"), 0x410000C4u);
    EXPECT_EQ(rig.writeReg(kCtrl, 0x01000000), pv::OK);
    EXPECT_TRUE(rig.l2->registers().enabled());
}

TEST(LC420_L2CC, ModelOffPassesEverythingWithoutEvents) {
    L2ccRig rig;
    Records miss(rig.source("CACHE_READ_MISS")), hit(rig.source("CACHE_READ_HIT"));
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    rig.use(kCacheable);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The generator adds up latency over several accesses, so it is set to 0 first. The write and
    // the read then cost 5 each, 10 in all.
    rig.gen->setLatency(0);
    EXPECT_EQ(rig.write(0x8000, data), pv::OK);
    // The attributes allow write-back, yet the data is in memory at once, because nothing is
    // cached with the model off.
    EXPECT_EQ(rig.memory.bytes(0x8000, 8), std::vector<uint8_t>(data, data + 8));
    EXPECT_EQ(rig.read8(0x8000), std::vector<uint8_t>(data, data + 8));
    EXPECT_EQ(rig.gen->getLatency(), 10u) << "only the memory's own latency";
    EXPECT_TRUE(miss.records.empty());
    EXPECT_TRUE(hit.records.empty());
}

TEST(LC420_L2CC, MissAllocatesRefillsAndThenHits) {
    L2ccRig rig(modelled({{"delay_cache_hit", "7"}, {"delay_cache_miss", "100"}, {"delay_cache_perbeat", "3"}}));
    Records miss(rig.source("CACHE_READ_MISS")), hit(rig.source("CACHE_READ_HIT"));
    Records start(rig.source("cache_line_refill_start")), refill(rig.source("cache_line_refill"));
    rig.use(kCacheable);
    EXPECT_EQ(rig.read8(0x8008), rig.memory.bytes(0x8008, 8)) << "Ctrl 0: passed by the child";
    EXPECT_TRUE(miss.records.empty());
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);

    const std::vector<uint8_t> line = rig.memory.bytes(0x8000, 32);
    // The read made while Ctrl was 0 has already reached memory, so refill beats are counted from
    // here.
    const size_t before = rig.memory.served.size();
    rig.gen->setLatency(0);
    EXPECT_EQ(rig.read8(0x8008), std::vector<uint8_t>(line.begin() + 8, line.begin() + 16));
    // miss + 4 beats of (per-beat cost + memory latency 5)
    EXPECT_EQ(rig.gen->getLatency(), 100u + 4 * (3 + 5));
    ASSERT_EQ(rig.memory.served.size(), before + 4);
    for (size_t i = 0; i < 4; ++i) {
        // The refill begins at the start of the line, 0x8000, and not at the requested 0x8008.
        EXPECT_EQ(rig.memory.served[before + i].address, 0x8000u + 8 * i);
        EXPECT_TRUE(rig.memory.served[before + i].isRead);
    }
    // 0x8000 >> 5 is 1024, which wraps to set 0 of 1024, so the expected line index is 0 * 8 + 1 =
    // 1.
    const uint32_t set = (0x8000 >> 5) & 1023;
    ASSERT_EQ(miss.records.size(), 1u);
    // The miss record holds the address of the access, while the refill records hold the address
    // of the line.
    EXPECT_EQ(miss.field(0, 1, 8), 0x8008u);
    ASSERT_EQ(start.records.size(), 1u);
    EXPECT_EQ(start.field(0, 0, 4), set * 8 + 1) << "way 1 first";
    EXPECT_EQ(start.field(0, 2, 8), 0x8000u);
    // The outer half of 0xF0, shifted down to 0xF. This is the enumeration value 15, "rawaWB", in
    // the trace source.
    EXPECT_EQ(start.field(0, 3, 4), 0xFu);
    ASSERT_EQ(refill.records.size(), 1u);
    EXPECT_EQ(refill.bytes(0, 4), line);

    // Memory changes behind the cache: the line still answers.
    rig.memory.fill(0x8000, std::vector<uint8_t>(32, 0xAB));
    rig.gen->setLatency(0);
    EXPECT_EQ(rig.read8(0x8010), std::vector<uint8_t>(line.begin() + 16, line.begin() + 24));
    // A hit costs 7 once; neither the per-beat cost nor the memory latency is added.
    EXPECT_EQ(rig.gen->getLatency(), 7u);
    EXPECT_EQ(rig.memory.served.size(), before + 4);
    ASSERT_EQ(hit.records.size(), 1u);
    EXPECT_EQ(hit.field(0, 2, 4), set * 8 + 1);
    // A non-secure access to the same address uses a line of its own.
    rig.use(kCacheable | TransactionAttributes::kNonSecure);
    // The memory was overwritten with 0xAB after the secure line was filled, so these bytes can
    // only come from a new refill.
    EXPECT_EQ(rig.read8(0x8010), std::vector<uint8_t>(8, 0xAB));
    EXPECT_EQ(miss.records.size(), 2u);
}

TEST(LC420_L2CC, DirtyLinesReachMemoryWhenCleaned) {
    L2ccRig rig(modelled());
    Records eviction(rig.source("cache_line_eviction"));
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    rig.use(kCacheable);
    const uint8_t data[8] = {9, 9, 9, 9, 1, 2, 3, 4};
    const std::vector<uint8_t> before = rig.memory.bytes(0x9000, 32);
    // The write misses, so the line is first refilled and then changed in the cache. The other 24
    // bytes must be the memory's old ones when the line is written back.
    EXPECT_EQ(rig.write(0x9008, data), pv::OK);
    EXPECT_EQ(rig.memory.bytes(0x9000, 32), before) << "write-back: held in the line";
    EXPECT_EQ(rig.read8(0x9008), std::vector<uint8_t>(data, data + 8));

    // CleanByWay through the debug view (all ways).
    ASSERT_EQ(rig.debugWrite("CleanByWay", 0xFF), ruravi::REBO_STATUS_OK);
    std::vector<uint8_t> expected = before;
    std::memcpy(&expected[8], data, 8);
    EXPECT_EQ(rig.memory.bytes(0x9000, 32), expected);
    // The walk visits every line, but only the dirty one is written back and recorded.
    ASSERT_EQ(eviction.records.size(), 1u);
    EXPECT_EQ(eviction.field(0, 2, 8), 0x9000u);
    EXPECT_EQ(eviction.bytes(0, 4), expected);
    const auto& wb = rig.memory.served.back();
    // The write-back keeps the outer attributes of the line but goes out with masterId 3, although
    // the data was written by master 0.
    EXPECT_EQ(wb.attributes.masterId, 3u);
    EXPECT_EQ(wb.attributes.flags & 0xFF0u, 0xF0u);
}

TEST(LC420_L2CC, DebugAccessesSeeAndChangeCachedLines) {
    L2ccRig rig(modelled());
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    rig.use(kCacheable);
    const std::vector<uint8_t> line = rig.read8(0xD000);
    // From here on line and memory differ, so the bytes returned tell which of them answered.
    rig.memory.fill(0xD000, std::vector<uint8_t>(8, 0x33));
    std::vector<uint8_t> seen(8);
    uint8_t result = 0;
    // The fourth argument, true, makes this a debug access.
    ASSERT_TRUE(rig.gen->read(0xD000, 3, seen.data(), true, &result));
    EXPECT_EQ(seen, line) << "the line, not memory";
    const size_t served = rig.memory.served.size();
    uint8_t patch[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_TRUE(rig.gen->write(0xD004, 2, patch, true, &result));
    EXPECT_EQ(rig.memory.bytes(0xD004, 4), std::vector<uint8_t>(patch, patch + 4)) << "memory as well";
    // The debug write goes downstream exactly once. The line is patched in place and not refilled,
    // which the read below confirms: its first four bytes are still the old ones and not 0x33.
    EXPECT_EQ(rig.memory.served.size(), served + 1);
    std::vector<uint8_t> expected = line;
    std::memcpy(&expected[4], patch, 4);
    EXPECT_EQ(rig.read8(0xD000), expected) << "and the line";
    // A debug read of an uncached address goes to memory.
    ASSERT_TRUE(rig.gen->read(0xE000, 3, seen.data(), true, &result));
    EXPECT_EQ(seen, rig.memory.bytes(0xE000, 8));
}

TEST(LC420_L2CC, WriteThroughAndFailedWrites) {
    L2ccRig rig(modelled());
    Records status(rig.source("interrupt_status"));
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    const uint8_t data[8] = {1, 3, 5, 7, 9, 11, 13, 15};
    // Outer bits 7:5 without bit 4: allocated, written through.
    rig.use(0xE0);
    EXPECT_EQ(rig.write(0xF008, data), pv::OK);
    EXPECT_EQ(rig.memory.bytes(0xF008, 8), std::vector<uint8_t>(data, data + 8));
    // lookup() returns the index of the line, or a negative number when the address is not held.
    // The second argument selects non-secure.
    EXPECT_GE(rig.l2->cacheModel()->lookup(0xF008, false), 0);
    EXPECT_EQ(rig.read8(0xF008), std::vector<uint8_t>(data, data + 8));

    // A write whose refill fails is dropped with OK.
    rig.use(kCacheable);
    // The mask drops the low five bits, so every access to the 32-byte line at 0xF100 fails.
    // pv::Undefined leaves the answer to the memory itself.
    rig.memory.inject = [](bool, uint64_t address, uint32_t) {
        return (address & ~uint64_t(0x1F)) == 0xF100 ? pv::ABORT : pv::Undefined;
    };
    const std::vector<uint8_t> before = rig.memory.bytes(0xF100, 8);
    // The line has to be refilled before it can take the write. The refill fails, the master is
    // told OK, and the raw status bit is the only sign of the lost data.
    EXPECT_EQ(rig.write(0xF100, data), pv::OK);
    EXPECT_EQ(rig.memory.bytes(0xF100, 8), before);
    EXPECT_LT(rig.l2->cacheModel()->lookup(0xF100, false), 0);
    EXPECT_EQ(rig.readReg(kRawStatus), 0x80u);

    // A write that does not allocate and fails downstream is absorbed when it is bufferable...
    rig.writeReg(kInterruptClear, 0x80);
    rig.use(0x30); // outer bufferable and modifiable, no allocation hint: not cacheable
    EXPECT_EQ(rig.write(0xF100, data), pv::OK);
    EXPECT_EQ(rig.readReg(kRawStatus), 0x80u);
    // ...and returned as it is otherwise.
    rig.writeReg(kInterruptClear, 0x80);
    // Only inner bits are set here, so the write is not outer bufferable. The master sees the
    // error itself and no slave error is raised.
    rig.use(0x03);
    EXPECT_EQ(rig.write(0xF100, data), pv::ABORT);
    EXPECT_EQ(rig.readReg(kRawStatus), 0u);
}

TEST(LC420_L2CC, ExclusiveConfigurationReadsHandLinesUp) {
    L2ccRig rig(modelled());
    // AuxCtrl can be written only while the cache is disabled, so bit 12 is set before Ctrl.
    EXPECT_EQ(rig.writeReg(kAuxCtrl, 0x02020000 | (1u << 12)), pv::OK);
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    const uint8_t data[8] = {};
    rig.use(kCacheable);
    rig.read8(0x4000);                          // a clean line
    EXPECT_EQ(rig.write(0x4020, data), pv::OK); // a dirty line
    // The index is kept because the check below looks at the state bits of this very line.
    const int64_t dirty = rig.l2->cacheModel()->lookup(0x4020, false);
    ASSERT_GE(dirty, 0);

    rig.use(0xFF); // inner and outer write-back allocate: the exclusive configuration
    std::vector<uint8_t> burst(32);
    uint8_t results[4] = {};
    // Four beats of 8 bytes read the whole 32-byte line.
    ASSERT_TRUE(rig.gen->readBurst(0x4000, burst.data(), 3, 4, false, results));
    EXPECT_LT(rig.l2->cacheModel()->lookup(0x4000, false), 0) << "a clean line goes up";
    ASSERT_TRUE(rig.gen->readBurst(0x4020, burst.data(), 3, 4, false, results));
    // Memory does not hold the written data yet, so dropping this line as the clean one was
    // dropped would lose it. It stays valid and only gets the mark.
    const auto& l = rig.l2->cacheModel()->line(uint32_t(dirty));
    EXPECT_TRUE(l.state & L2ccCacheModel::kValid);
    EXPECT_TRUE(l.state & L2ccCacheModel::kHandedUp) << "a dirty line stays, marked";
}

TEST(LC420_L2CC, LockdownByWayKeepsAMasterFromAllocating) {
    L2ccRig rig(modelled());
    Records refill(rig.source("cache_line_refill"));
    // One bit per way: 0xFF locks all 8 ways for master 0. The read is still answered, straight
    // from memory, but no line is filled.
    EXPECT_EQ(rig.writeReg(kDataLockdown0, 0xFF), pv::OK);
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    rig.use(kCacheable, 0);
    EXPECT_EQ(rig.read8(0xA000), rig.memory.bytes(0xA000, 8));
    EXPECT_TRUE(refill.records.empty()) << "every way locked for master 0";
    EXPECT_LT(rig.l2->cacheModel()->lookup(0xA000, false), 0);
    // Master 1 is not covered by the register for master 0, so the same read now fills a line.
    rig.use(kCacheable, 1);
    EXPECT_EQ(rig.read8(0xA000), rig.memory.bytes(0xA000, 8));
    EXPECT_EQ(refill.records.size(), 1u);
    EXPECT_GE(rig.l2->cacheModel()->lookup(0xA000, false), 0);
}

TEST(LC420_L2CC, PrefetchStaysInsideThe4KiBPage) {
    L2ccRig rig(modelled());
    // Bit 28 switches data prefetch on. This too must happen before the cache is enabled.
    EXPECT_EQ(rig.writeReg(kAuxCtrl, 0x02020000 | (1u << 28)), pv::OK);
    EXPECT_EQ(rig.writeReg(kPrefetchOffset, 1), pv::OK);
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    rig.use(kCacheable);
    // With offset 1 the prefetched line is two lines ahead, at address + 2 * 0x20. 0xB000 gives
    // 0xB040 and 0xBFA0 gives 0xBFE0, the last line of the page. 0xBFC0 would give 0xC000 in the
    // next page, so nothing is fetched.
    struct Case {
        uint64_t address;
        uint64_t prefetched; // 0: none
    } cases[] = {{0xB000, 0xB040}, {0xBFC0, 0}, {0xBFA0, 0xBFE0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<uint8_t> data(32);
        uint8_t results[4] = {};
        ASSERT_TRUE(rig.gen->readBurst(c.address, data.data(), 3, 4, false, results));
        EXPECT_EQ(data, rig.memory.bytes(c.address, 32));
        if (c.prefetched) {
            EXPECT_GE(rig.l2->cacheModel()->lookup(c.prefetched, false), 0);
        }
        // The line after next is never fetched, nor anything in the next page.
        EXPECT_LT(rig.l2->cacheModel()->lookup((c.address | 0xFFF) + 1, false), 0);
    }
    EXPECT_LT(rig.l2->cacheModel()->lookup(0xB020, false), 0) << "PrefetchOffset 1 skips one line";
}

TEST(LC420_L2CC, RefillFailureAbortsOnlyTheOverlappingBeatAndRaisesSlaveError) {
    L2ccRig rig(modelled());
    Records status(rig.source("interrupt_status"));
    EXPECT_EQ(rig.writeReg(kInterruptMask, 0x80), pv::OK);
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    rig.use(kCacheable);
    // Only the third beat of the line fails. The first read wants the first beat, which memory
    // delivered, and so gets OK.
    rig.memory.inject = [](bool isRead, uint64_t address, uint32_t) {
        return isRead && address == 0xC010 ? pv::ABORT : pv::Undefined;
    };
    uint8_t data[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(rig.read(0xC000, data), pv::OK);
    // The line never became valid, so no data is copied out and the caller's filler remains,
    // although the result is OK.
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), std::vector<uint8_t>(8, 0xEE)) << "no data from the line";
    // Nothing was kept from the first attempt, so this read starts a new refill. The same beat
    // fails again, and now it overlaps the request.
    EXPECT_EQ(rig.read(0xC010, data), pv::ABORT);
    EXPECT_LT(rig.l2->cacheModel()->lookup(0xC000, false), 0) << "the line stays invalid";
    EXPECT_EQ(rig.readReg(kRawStatus) & 0x80, 0x80u);
    // One set per failed refill, and there were two. The interrupt mask was written beforehand, as
    // without it a raise drives neither output.
    EXPECT_EQ(rig.slverr.levels, (std::vector<int>{0, 0}));
    EXPECT_EQ(rig.l2ccintr.levels, (std::vector<int>{0, 0}));
    ASSERT_GE(status.records.size(), 1u);
    EXPECT_EQ(status.field(0, 0, 4), 0x80u);
    EXPECT_EQ(status.field(0, 1, 4), 0x80u);

    EXPECT_EQ(rig.writeReg(kInterruptClear, 0x80), pv::OK);
    EXPECT_EQ(rig.readReg(kRawStatus), 0u);
    EXPECT_EQ(rig.slverr.levels.back(), 1);
    EXPECT_EQ(rig.l2ccintr.levels.back(), 1);
    rig.memory.inject = nullptr;
    // With the fault gone the line can be refilled normally; the earlier failures leave nothing
    // behind.
    EXPECT_EQ(rig.read8(0xC010), rig.memory.bytes(0xC010, 8));
}

TEST(LC420_L2CC, AddressesAbove4GiBAreNeverCached) {
    L2ccRig rig(modelled());
    Records refill(rig.source("cache_line_refill"));
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    rig.use(kCacheable);
    // The low 32 bits are 0x8000, the address cached next. If the upper bits were lost, this
    // access would hit that line.
    const uint64_t high = 0x100008000ull;
    EXPECT_EQ(rig.read8(0x8000), rig.memory.bytes(0x8000, 8)); // the low line is cached
    const uint8_t data[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(rig.write(high, data), pv::OK);
    EXPECT_EQ(rig.memory.bytes(high, 8), std::vector<uint8_t>(data, data + 8))
        << "straight to its own address";
    EXPECT_EQ(rig.read8(high), std::vector<uint8_t>(data, data + 8));
    EXPECT_EQ(refill.records.size(), 1u) << "only the low line";
    EXPECT_NE(rig.read8(0x8000), std::vector<uint8_t>(data, data + 8)) << "the low line is untouched";
    // The last read of 0x8000 was a hit and did not reach memory, so the read of the high address
    // is still the latest one served.
    EXPECT_EQ(rig.memory.served.back().address, high);
}

TEST(LC420_L2CC, FactoryChildParametersSourcesAndDebugView) {
    // The child's geometry is forced whatever the instance says.
    L2ccRig rig(params({{"cache_handler.line_size", "64"}, {"cache_handler.line_count", "16"}}));
    auto* cache = static_cast<pv::BusCache*>(rig.l2->child(0));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->getName(), "cache_handler");
    EXPECT_EQ(cache->lineSize(), 32u);
    // 16 ways times 32768 sets, the largest geometry the registers can select, and not the 16
    // given to the instance.
    EXPECT_EQ(cache->lineCount(), 524288u);

    vk::ComponentFactory* f = makeLC420_L2CCFactory();
    ASSERT_GE(f->getNumParameterGroups(), 1u);
    // The group with the empty name holds the component's own parameters; those of the child are
    // not counted in the 11.
    const vk::ParameterGroup* own = f->getParameterGroup(std::string());
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->numParameters, 11u);
    EXPECT_STREQ(own->parameterInfos[0].name, "cache-state_modelled");
    EXPECT_EQ(own->parameterInfos[0].id, 0x100000D7u);
    EXPECT_STREQ(own->parameterInfos[3].name, "REGFILEBASE");
    EXPECT_EQ(own->parameterInfos[3].defaultValue, 0x1f002000);
    f->release();

    // Each source: name, description, then "field:size" per field (0 for variable size).
    struct Source {
        const char* name;
        const char* description;
        std::vector<std::pair<const char*, uint16_t>> fields;
    } sources[] = {
        {"register_read",
         "A register read occurred.",
         {{"ns", 1}, {"offset", 8}, {"data", 4}, {"ok", 1}, {"name", 0}}},
        {"register_write",
         "A register write occurred.",
         {{"ns", 1}, {"offset", 8}, {"data", 4}, {"ok", 1}, {"name", 0}}},
        {"interrupt_status", "The raw interrupt status.", {{"new_value", 4}, {"mask_of_new_bit", 4}}},
        {"cache_line_refill_start",
         "The cache is starting to refill a line from downstream.",
         {{"cache_line_index", 4}, {"ns", 1}, {"addr", 8}, {"memory_attributes", 4}}},
        {"cache_line_refill",
         "The cache refilled a line from downstream.",
         {{"cache_line_index", 4}, {"ns", 1}, {"addr", 8}, {"memory_attributes", 4}, {"data", 0}}},
        {"cache_line_eviction",
         "The cache is starting to evict a line to downstream.",
         {{"cache_line_index", 4}, {"ns", 1}, {"addr", 8}, {"memory_attributes", 4}, {"data", 0}}},
        {"CACHE_READ_HIT", "A line read hit occurred", {{"ns", 1}, {"addr", 8}, {"cache_line_index", 4}}},
        {"CACHE_READ_MISS", "A line read miss occurred", {{"ns", 1}, {"addr", 8}}},
        {"CACHE_WRITE_HIT", "A line write hit occurred", {{"ns", 1}, {"addr", 8}, {"cache_line_index", 4}}},
        {"CACHE_WRITE_MISS", "A line write miss occurred", {{"ns", 1}, {"addr", 8}}},
    };
    ASSERT_EQ(rig.trace().getNumOfTraceSources(), 10u);
    for (const Source& source : sources) {
        YOL::v1::TraceSource* s = rig.source(source.name);
        ASSERT_NE(s, nullptr) << source.name;
        EXPECT_STREQ(s->getDescription(), source.description);
        ASSERT_EQ(s->getNumFields(), source.fields.size()) << source.name;
        for (size_t f = 0; f < source.fields.size(); ++f) {
            EXPECT_STREQ(s->getField(int32_t(f))->getName(), source.fields[f].first) << source.name;
            EXPECT_EQ(s->getField(int32_t(f))->getSize(), source.fields[f].second)
                << source.name << " " << source.fields[f].first;
        }
    }
    // Field 3 is the memory attribute. It has 16 values, one for each value of a four-bit half of
    // the flags.
    const YOL::v1::EventFieldType* attributes = rig.source("cache_line_eviction")->getField(3);
    ASSERT_EQ(attributes->getNumEnumElements(), 16u);
    EXPECT_STREQ(attributes->lookupEnumValue(0), "nGnRnE");
    EXPECT_STREQ(attributes->lookupEnumValue(15), "rawaWB");
    EXPECT_STREQ(rig.source("register_read")->getField(4)->getName(), "name");
    EXPECT_EQ(rig.source("register_read")->getField(4)->getMaxSize(), 64u);
    EXPECT_EQ(rig.source("cache_line_refill")->getField(4)->getMaxSize(), 4096u);
    EXPECT_EQ(rig.source("cache_line_refill_start")->getField(3)->getSize(), 4u);
    EXPECT_STREQ(rig.source("interrupt_status")->getField(1)->getDescription(), "A mask of which bit was changed.");

    Records reads(rig.source("register_read"));
    // readReg() expects OK from the bus, and the read does succeed there. Only the ok field of the
    // trace record tells that no register has this offset.
    rig.readReg(0x0F4);
    ASSERT_EQ(reads.records.size(), 1u);
    EXPECT_EQ(reads.field(0, 3, 1), 0u);
    EXPECT_STREQ(Component__LC420_L2CC::registerName(0x0F4), "Unknown[0f4]");

    // Register groups: "Default" with the 46 registers, then the extended features group.
    vk::REBOBase* debug = rig.l2->debugObject();
    ruravi::REBORegGroup_t groups[8];
    uint32_t count = 0;
    ASSERT_EQ(debug->REBORegGetGroups(0, 8, &count, groups), ruravi::REBO_STATUS_OK);
    // The checks sit inside name comparisons and would be skipped without notice if a group were
    // missing. These flags are tested after the loop to catch that.
    bool sawDefault = false, sawETFR = false;
    for (uint32_t g = 0; g < count; ++g) {
        if (std::string(groups[g].name) == "Default") {
            sawDefault = true;
            EXPECT_EQ(groups[g].numRegsInGroup, 46u);
            std::vector<ruravi::REBORegInfo_t> infos(46);
            uint32_t n = 0;
            ASSERT_EQ(debug->REBORegGetMap(groups[g].groupID, 0, 46, &n, infos.data()),
                      ruravi::REBO_STATUS_OK);
            ASSERT_EQ(n, 46u);
            EXPECT_STREQ(infos[0].name, "CacheID");
            EXPECT_STREQ(infos[0].description, "r0 Cache ID");
            EXPECT_STREQ(infos[45].name, "PrefetchOffset");
            EXPECT_STREQ(infos[45].description, "r15 Prefetch Offset Register");
            // Numbered by their offsets.
            EXPECT_EQ(infos[0].regNumber, 0x000u);
            EXPECT_EQ(infos[1].regNumber, 0x004u);
            EXPECT_EQ(infos[2].regNumber, 0x100u);
            EXPECT_EQ(infos[45].regNumber, 0xF60u);
        }
        if (std::string(groups[g].name) == "ExtendedTargetFeatureRegisterGroup") {
            sawETFR = true;
            // ETFR, then one register per parameter, numbered by the parameter's id.
            const std::vector<std::pair<const char*, uint32_t>> parameters = {
                {"cache-state_modelled", 0x100000D7}, {"ASSOCIATIVITY", 0x100000D8},
                {"CACHEID", 0x100000D9},              {"REGFILEBASE", 0x100000C5},
                {"WAYSIZE", 0x100000DA},              {"CFGBIGEND", 0x100000DB},
                {"LOCKDOWN_BY_MASTER", 0x100000DC},   {"LOCKDOWN_BY_LINE", 0x100000DD},
                {"delay_cache_miss", 0x100000DE},     {"delay_cache_hit", 0x100000DF},
                {"delay_cache_perbeat", 0x100000E0}};
            // ETFR plus 11 parameters makes 12 registers.
            ASSERT_EQ(groups[g].numRegsInGroup, 1 + parameters.size());
            std::vector<ruravi::REBORegInfo_t> infos(1 + parameters.size());
            uint32_t n = 0;
            ASSERT_EQ(debug->REBORegGetMap(groups[g].groupID, 0, uint32_t(infos.size()), &n, infos.data()),
                      ruravi::REBO_STATUS_OK);
            ASSERT_EQ(n, infos.size());
            EXPECT_STREQ(infos[0].name, "ETFR");
            EXPECT_EQ(infos[0].attribute, uint32_t(ruravi::REBO_REG_READ_ONLY));
            // The number the target features name as the extended-features register.
            ruravi::REBOTargetFeatures_t features{};
            ASSERT_EQ(debug->REBOXfaceGetFeatures(&features), ruravi::REBO_STATUS_OK);
            EXPECT_EQ(infos[0].regNumber, features.nExtendedTargetFeaturesRegNum);
            EXPECT_EQ(infos[0].regNumber, 1u);
            for (size_t i = 0; i < parameters.size(); ++i) {
                EXPECT_STREQ(infos[1 + i].name, parameters[i].first);
                EXPECT_EQ(infos[1 + i].regNumber, parameters[i].second) << parameters[i].first;
                // The first parameter is a switch and shows as 1 bit, the others as 32 bits.
                EXPECT_EQ(infos[1 + i].bitsWide, i == 0 ? 1u : 32u) << parameters[i].first;
            }
            EXPECT_STREQ(infos[4].description, "Base address for accessing configuration registers");
        }
    }
    {
        // The parameter registers read and write the parameters.
        ruravi::REBOReg_t reg{};
        uint32_t done = 0;
        reg.regNumber = Component__LC420_L2CC::kCacheIdId;
        reg.bytes[0] = 0x2A;
        ASSERT_EQ(debug->REBORegWrite(1, &reg, &done, 1), ruravi::REBO_STATUS_OK);
        EXPECT_EQ(done, 1u);
        uint64_t cacheId = 0;
        // parameter_read_func returns 0 on success and 1 for an unknown id. It reads the parameter
        // by another way than the register view, so the two must agree.
        EXPECT_EQ(rig.l2->parameter_read_func(Component__LC420_L2CC::kCacheIdId, &cacheId), 0u);
        EXPECT_EQ(cacheId, 0x2Au);
        ruravi::REBOReg_t base{};
        base.regNumber = Component__LC420_L2CC::kRegFileBaseId;
        ASSERT_EQ(debug->REBORegRead(1, &base, &done, 1), ruravi::REBO_STATUS_OK);
        EXPECT_EQ(done, 1u);
        uint64_t expected = 0;
        EXPECT_EQ(rig.l2->parameter_read_func(Component__LC420_L2CC::kRegFileBaseId, &expected), 0u);
        uint32_t got = 0;
        std::memcpy(&got, base.bytes, 4);
        EXPECT_EQ(got, uint32_t(expected));
        // ETFR takes no write.
        ruravi::REBOReg_t etfr{};
        etfr.regNumber = 1;
        debug->REBORegWrite(1, &etfr, &done, 1);
        EXPECT_EQ(done, 0u);
    }
    {
        // The list of all registers keeps the numbers of the groups' lists.
        std::vector<ruravi::REBORegInfo_t> all(58);
        uint32_t n = 0;
        ASSERT_EQ(debug->REBORegGetMap(ruravi::REBO_REG_ALLGROUPS, 0, 58, &n, all.data()), ruravi::REBO_STATUS_OK);
        ASSERT_EQ(n, 58u);
        EXPECT_EQ(all[1].regNumber, 0x004u);
        EXPECT_EQ(all[45].regNumber, 0xF60u);
        EXPECT_EQ(all[46].regNumber, 1u);
        EXPECT_EQ(all[57].regNumber, 0x100000E0u);
    }
    {
        ruravi::REBOReg_t reg{};
        reg.regNumber = 0x100;
        reg.bytes[0] = 1;
        uint32_t done = 0;
        ASSERT_EQ(debug->REBORegWrite(1, &reg, &done, 1), ruravi::REBO_STATUS_OK);
        EXPECT_EQ(done, 1u);
        EXPECT_TRUE(rig.l2->registers().enabled());
        EXPECT_EQ(reg.regNumber, 0x100u);
        reg.bytes[0] = 0;
        ASSERT_EQ(debug->REBORegWrite(1, &reg, &done, 1), ruravi::REBO_STATUS_OK);
        EXPECT_FALSE(rig.l2->registers().enabled());
        // A number no register has (a position before) writes nothing.
        reg.regNumber = 2;
        // The status is OK although nothing was written, so a caller has to look at done to learn
        // whether the write took place.
        EXPECT_EQ(debug->REBORegWrite(1, &reg, &done, 1), ruravi::REBO_STATUS_OK);
        EXPECT_EQ(done, 0u);
    }
    EXPECT_TRUE(sawDefault);
    EXPECT_TRUE(sawETFR);
    // Writing 1 to register 0x100 through the view enables the cache.
    ASSERT_EQ(rig.debugWrite("Ctrl", 1), ruravi::REBO_STATUS_OK);
    EXPECT_TRUE(rig.l2->registers().enabled());

    uint64_t value = 0;
    EXPECT_EQ(rig.l2->parameter_read_func(Component__LC420_L2CC::kModelledId, &value), 0u);
    EXPECT_EQ(value, 0u);
    // Standard output is captured because the unknown id is reported there as well as through the
    // return value 1.
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.l2->parameter_read_func(0x12345, &value), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: Component__LC420_L2CC::parameter_read_func: undefined parameter id '0x00012345'\n");
    const uint64_t base = 0x123456789ull;
    EXPECT_EQ(rig.l2->parameter_write_func(Component__LC420_L2CC::kRegFileBaseId, &base), 0u);
    EXPECT_EQ(rig.l2->parameter_read_func(Component__LC420_L2CC::kRegFileBaseId, &value), 0u);
    // 0x123456789 needs 33 bits; the top one is dropped without an error.
    EXPECT_EQ(value, 0x23456789u) << "a 32-bit field";
    // The debugger's parameter view goes through the same callbacks; a changed register base moves
    // the page at once.
    EXPECT_TRUE(setParameterByName(debug, "REGFILEBASE", "0x1f003000"));
    EXPECT_EQ(rig.l2->parameter_read_func(Component__LC420_L2CC::kRegFileBaseId, &value), 0u);
    EXPECT_EQ(value, 0x1f003000u);
    uint8_t id[4] = {};
    EXPECT_EQ(rig.read(0x1f003000, id, 2), pv::OK);
    // Only the lowest byte is compared. CACHEID was set to 0x2A above, and that field starts at
    // bit 10, so it cannot affect this byte.
    EXPECT_EQ(id[0], 0xC4);
    EXPECT_TRUE(setParameterByName(debug, "cache-state_modelled", "true"));
    EXPECT_EQ(rig.l2->parameter_read_func(Component__LC420_L2CC::kModelledId, &value), 0u);
    EXPECT_EQ(value, 1u);
}

TEST(LC420_L2CC, MaintenanceTransactionsFromUpstreamAreWarnedAndPassedOn) {
    L2ccRig rig(modelled());
    pv::AccessBeatIterator a;
    a.operation = pv::ACEOperation(7); // CleanInvalid
    rig.use(kCacheable);
    // The transaction is given the addresses of the beat and of rig.attrs. writeReg() below
    // changes those attributes for its own access and puts the flags back before the next routing
    // call.
    const pv::Transaction clean(0x8000, &a, &rig.attrs);
    EXPECT_EQ(rig.l2->routeTransaction(0, clean).value, 0u) << "disabled: passed on";
    EXPECT_TRUE(rig.messages.empty());
    EXPECT_EQ(rig.writeReg(kCtrl, 1), pv::OK);
    pv::AccessBeatIterator ordinary;
    // An ordinary access with the same attributes is served in the cache, so the result for the
    // clean transaction comes from its operation and not from the flags.
    EXPECT_EQ(rig.l2->routeTransaction(0, pv::Transaction(0x8000, &ordinary, &rig.attrs)).value,
              pv::CacheRoutingDecision::kServeInCache);
    // The second round shows that the warning is repeated and not given just once.
    for (size_t n = 1; n <= 2; ++n) {
        EXPECT_EQ(rig.l2->routeTransaction(0, clean).value, 0u);
        ASSERT_EQ(rig.messages.size(), n) << "one warning per transaction";
        EXPECT_EQ(rig.messages.back().first,
                  "Ignoring cache maintenance operation. Are we connected to an ACE master upstream?");
        EXPECT_EQ(rig.messages.back().second, 0);
    }
}

} // namespace

namespace {

// The wrapped component is set up by hand here, without L2ccRig, because the ports used are
// members of the wrapper itself. The life cycle steps still run in the same order.
TEST(LC420_L2CCWrapper, ServesTheBusAndDrivesItsOutputsThroughItsOwnPorts) {
    vk::ComponentFactory* factory = makeLC420_L2CCFactory();
    vk::MTDomainConfig config;
    vltest::FakeSimulationContext context;
    MT::Component__LC420_L2CC wrapper(factory, config, "", "top:l2cc", &context,
                                      modelled({{"REGFILEBASE", "0x2000"}}));
    factory->release();
    ASSERT_NE(wrapper.inner(), nullptr);
    vk::VKControlProtocol control;
    control.connect(wrapper.findPort("$control"));
    control.configure(vk::Params());
    control.init();
    control.reset(0);
    pv::BusMasterImpl master{"top.cpu.busmaster", nullptr};
    pvtest::FaultMemory memory;
    SignalProbe slverr;
    vk::connectPorts(&master.busPort(), &wrapper.pvbus_s);
    vk::connectPorts(&wrapper.pvbus_m, &memory.port);
    // Position 9 is the slave error output, the same number the register file passes to its drive
    // hook.
    vk::connectPorts(&wrapper.outputs[9], &slverr.port);
    pv::TransactionGenerator* gen = master.create();
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x2000, &v));
    EXPECT_EQ(v, 0x410000C4u);
    const uint32_t mask = 0x80, enable = 1;
    // Without bit 7 in the mask a failed refill would set the raw status but drive no output.
    ASSERT_TRUE(gen->write32(0x2214, &mask));
    // Both register writes are made before the cacheable attributes are set on the generator.
    ASSERT_TRUE(gen->write32(0x2100, &enable));
    TransactionAttributes attrs;
    attrs.flags = kCacheable;
    attrs.masterId = 0;
    gen->setAttributes(&attrs);
    // All four refill beats fail, each raising the error once, which gives the four zeros expected
    // below.
    memory.inject = [](bool isRead, uint64_t, uint32_t) { return isRead ? pv::ABORT : pv::Undefined; };
    uint64_t d = 0;
    EXPECT_FALSE(gen->read64(0x8000, &d));
    EXPECT_EQ(slverr.levels, std::vector<int>(4, 0)) << "raised by each failed refill beat";
    // Called while memory and probe are still alive; they are declared later than the wrapper and
    // so are destroyed before it.
    control.terminate();
}

} // namespace

/*
 * Exercises a component that sits between a bus master and a memory and gives each 4 KiB page one
 * owning address space. The first access claims a page; after that, another space reads it through
 * the XOR of both keys, and a write from another space takes it over. Each test builds a rig with
 * a master on the input, a memory on the output and recorders on the trace sources, then compares
 * returned bytes, stored pages and records. The memory holds the page as its owner sees it. Tests
 * about failures and resets step into a running transfer through hooks in the memory and the
 * scheduler.
 */
#include "pv/memory_protection_engine.h"

#include "debug/rebo/rebo_base.h"
#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/trace/component_trace.h"
#include "model/base/component.h"
#include "pv/pv_bus.h"
#include "pv/pv_payloads.h"
#include "tests/pv/bus_test_parts.h"
#include "tests/pv/fault_memory.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace memory_protection_engine_test {

namespace {

using pv::AccessRead;
using pv::AccessWrite;
using pv::TransactionAttributes;

constexpr uint8_t kKeys[4] = {201, 93, 150, 47}; // the published defaults
// The values serve three purposes: index into kKeys, number cast to a security state in
// attributesOf, and value expected in the address-space fields of the trace records.
enum : uint32_t { S = 0, NS = 1, RT = 2, RL = 3 };

using Memory = pvtest::FaultMemory;

// Sends each access on a channel of its own, so that every access asks for a routing decision.
struct Master {
    pv::Bus port;
    pvtest::Sender<AccessRead> reader;
    pvtest::Sender<AccessWrite> writer;
    // One result per beat of the latest access. The next send overwrites them, so an access nested
    // inside another needs a Master of its own.
    std::vector<uint8_t> lastBeatResults;

    // Both senders use the one port, so reads and writes enter the engine by the same connection.
    Master() { reader.port = writer.port = &port; }

    static TransactionAttributes attributesOf(uint32_t pas) {
        TransactionAttributes a;
        a.setSecurityState(TransactionAttributes::SecurityState(pas));
        return a;
    }
    template <class T>
    pv::Tx_Result send(typename pv::Channel<T>::Handler* sender, uint32_t pas, uint64_t address,
                       uint8_t* data, uint32_t bytes, pv::UserPayloadBase* payload = nullptr,
                       uint32_t requestClass = 0) {
        TransactionAttributes attrs = attributesOf(pas);
        // The request class belongs to the channel's attributes, not to the request, so it has to
        // be set before the channel is created.
        attrs.requestClass = requestClass;
        pv::Channel<T>* c = pv::Channel<T>::create(sender, attrs);
        pv::AccessBeatIterator a;
        // 0xEE marks a beat that nobody has answered. Beats are 8 bytes (log2BeatSize 3), so bytes
        // must be a multiple of 8: 12 would send one beat and leave 4 bytes out.
        lastBeatResults.assign(bytes / 8, 0xEE);
        a.beatCount = bytes / 8;
        a.log2BeatSize = 3;
        a.data = data;
        a.beatResults = lastBeatResults.data();
        a.payload = payload;
        pv::DownstreamRequest<T> r(address, &a, c);
        const pv::Tx_Result result = c->sendRequest(&r, false);
        c->release();
        return result;
    }
    pv::Tx_Result read(uint32_t pas, uint64_t address, uint8_t* data, uint32_t bytes = 8) {
        return send<AccessRead>(&reader, pas, address, data, bytes);
    }
    pv::Tx_Result write(uint32_t pas, uint64_t address, const uint8_t* data, uint32_t bytes = 8) {
        // The access record needs a pointer to writable bytes, so the write works on a copy. The
        // copy lives until send has returned with the result.
        std::vector<uint8_t> copy(data, data + bytes);
        return send<AccessWrite>(&writer, pas, address, copy.data(), bytes);
    }
    std::vector<uint8_t> read(uint32_t pas, uint64_t address, uint32_t bytes = 8) {
        // Bytes that the read leaves alone stay 0xCC. A failed read is reported here with its
        // address in hex, and the buffer is still returned, so the caller's own comparison runs as
        // well.
        std::vector<uint8_t> out(bytes, 0xCC);
        EXPECT_EQ(read(pas, address, out.data(), bytes), pv::OK) << std::hex << address;
        return out;
    }
};

// Every record of one source, copied.
struct Records {
    YOL::v1::EventClass* cls = nullptr;
    std::vector<std::vector<uint8_t>> records;
    explicit Records(YOL::v1::TraceSource* source) {
        cls = source->createEventClass(~0u);
        cls->registerCallback(&Records::onEvent, this);
    }
    // The event class holds this object's address, so the callback must be removed before the
    // object goes, and the object must not be moved while registered. The rig therefore keeps its
    // recorders behind unique_ptr.
    ~Records() { cls->unregisterCallback(&Records::onEvent, this); }
    static void onEvent(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        static_cast<Records*>(self)->records.emplace_back(record, record + c->getRecordSize());
    }
    // Copies size bytes to the start of a zeroed 64-bit value, which gives the number on a
    // little-endian host. The size must be the field's own: 8 for a page base, 1 for an address
    // space, 4 for a status. A record that does not exist makes at() throw.
    uint64_t field(size_t record, int index, size_t size) const {
        uint64_t v = 0;
        std::memcpy(&v, &records.at(record)[cls->getFieldOffset(index)], size);
        return v;
    }
};

// The scheduler whose thread-signal waits run a hook (what other threads would do meanwhile).
struct HookScheduler : vltest::FakeScheduler {
    std::function<void()> onWait;
    void wait(vk::v1_scheduler::ThreadSignal* signal) override {
        // The base class goes first, so the hook runs when the wait itself is over but before the
        // waiting code continues. A reset made in the hook is therefore already in place when the
        // engine looks again.
        vltest::FakeScheduler::wait(signal);
        if (onWait) onWait();
    }
};

struct ControlEnd {
    vk::VKControlProtocol port;
    std::vector<std::pair<std::string, int>> messages;
    // Messages from the component arrive here, while the tests send resets the other way over the
    // same port.
    ControlEnd() { port.message.addBehaviour(vk::BehaviourBinding(this, &ControlEnd::onMessage)); }
    void onMessage(const std::string& text, int severity) { messages.push_back({text, severity}); }
};

// Values are passed as text, as a user would give them. The extra entries are applied last and so
// can replace enable too.
vk::Params enabled(std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    vk::Params p;
    p["enable"].set("true");
    for (const auto& e : extra)
        p[e.first].set(e.second);
    return p;
}

// The order of the members matters for construction and destruction: the scheduler and its context
// come before the component that is built on them, and so also outlive it.
struct Rig {
    HookScheduler scheduler;
    vltest::FakeSimulationContext context{&scheduler};
    std::unique_ptr<vk::Component> mpe;
    Master master;
    Memory memory;
    ControlEnd control;
    // Declared last and thus destroyed first, so that each recorder unregisters while the
    // component and its trace sources still exist.
    std::unique_ptr<Records> status, match, mismatch, update;

    explicit Rig(const vk::Params& params) {
        vk::ComponentFactory* f = pv::createPVMemoryProtectionEngineFactory();
        mpe.reset(static_cast<vk::Component*>(f->instantiate("top.mpe", &context, params)));
        // The component does not need its factory any longer, so the factory is given back at
        // once.
        f->release();
        vk::connectPorts(&master.port, mpe->findPort("pvbus_s"));
        vk::connectPorts(mpe->findPort("pvbus_m"), &memory.port);
        vk::connectPorts(&control.port, mpe->findPort("$control"));
        // Attached before the first access, so the records of a test start with its first page
        // claim.
        status = std::make_unique<Records>(source("PAGE_STATUS"));
        match = std::make_unique<Records>(source("PAS_MATCH"));
        mismatch = std::make_unique<Records>(source("PAS_MISMATCH"));
        update = std::make_unique<Records>(source("PAGE_OWNERSHIP_UPDATE"));
    }
    // The trace is reached through the debug interface, which the component enters in the map
    // under its own name. An absent name gives a null entry, and the casts keep it null, so a
    // missing interface ends in the exception and not in a null access.
    vk::ComponentTrace& trace() {
        vk::CAInterfaceMap map;
        mpe->populateREBOMap(map, "");
        auto* debug = dynamic_cast<vk::REBOBase*>(static_cast<ruravi::REBO*>(map[mpe->getName()]));
        if (!debug) throw std::runtime_error("no debug interface");
        return debug->trace();
    }
    YOL::v1::TraceSource* source(const char* name) { return trace().getTraceSource(name); }
    // Sums all four sources, so a single comparison with 0 proves that nothing was traced.
    size_t events() const {
        return status->records.size() + match->records.size() + mismatch->records.size() +
               update->records.size();
    }
};

// XOR undoes itself, so the mask made of two keys turns either space's view into the other's. For
// S and NS it is 201 ^ 93 = 148, or 0x94.
std::vector<uint8_t> xorBytes(std::vector<uint8_t> v, uint8_t mask) {
    for (uint8_t& b : v)
        b ^= mask;
    return v;
}

TEST(MemoryProtectionEngine, DisabledPassesEverythingUnchangedWithoutTraces) {
    Rig rig{vk::Params()};
    // Read straight from the memory, past the engine, to know what bytes the write does not touch
    // should hold.
    const std::vector<uint8_t> before = rig.memory.page(0x1000);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(rig.master.write(S, 0x1000, data), pv::OK);
    // Another space gets the written bytes as they are; with the engine enabled they would come
    // back XORed with 0x94.
    EXPECT_EQ(rig.master.read(NS, 0x1000), std::vector<uint8_t>(data, data + 8));
    EXPECT_EQ(rig.master.write(RL, 0x1010, data), pv::OK);
    EXPECT_EQ(rig.master.read(RT, 0x1018),
              std::vector<uint8_t>(before.begin() + 0x18, before.begin() + 0x20));
    EXPECT_EQ(rig.events(), 0u);
    // A disabled engine has nothing to report at reset either.
    rig.control.port.reset(0);
    EXPECT_TRUE(rig.control.messages.empty());
}

TEST(MemoryProtectionEngine, PublishesItsSourcesAndParameters) {
    Rig rig{enabled()};
    vk::ComponentTrace& trace = rig.trace();
    ASSERT_EQ(trace.getNumOfTraceSources(), 4u);
    struct Source {
        const char* name;
        const char* description;
        std::vector<const char*> fields;
    } sources[] = {
        {"PAGE_STATUS", "Status of 4KiB page.", {"PAGE_BASE", "Status"}},
        {"PAS_MATCH", "Access is made with owning Physical address space.", {"PAGE_BASE", "PAS", "IS_READ"}},
        {"PAS_MISMATCH",
         "Access is made with non-owning Physical address space.",
         {"PAGE_BASE", "OLD_PAS", "NEW_PAS", "IS_READ"}},
        {"PAGE_OWNERSHIP_UPDATE",
         "Physical address space ownership update of 4KiB page is updated.",
         {"PAGE_BASE", "OLD_PAS", "NEW_PAS"}},
    };
    for (size_t i = 0; i < 4; ++i) {
        YOL::v1::TraceSource* s = trace.getTraceSource(sources[i].name);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->getName(), sources[i].name);
        EXPECT_STREQ(s->getDescription(), sources[i].description);
        ASSERT_EQ(s->getNumFields(), sources[i].fields.size()) << sources[i].name;
        for (size_t f = 0; f < sources[i].fields.size(); ++f)
            EXPECT_STREQ(s->getField(uint32_t(f))->getName(), sources[i].fields[f]);
    }
    // These sizes are the ones the other tests pass to Records::field; a wider field would be read
    // only in part.
    EXPECT_EQ(trace.getTraceSource("PAS_MATCH")->getField(1)->getSize(), 1u);
    EXPECT_EQ(trace.getTraceSource("PAGE_STATUS")->getField(1)->getSize(), 4u);
    EXPECT_EQ(trace.getTraceSource("PAGE_STATUS")->getField(0)->getSize(), 8u);

    vk::CAInterfaceMap map;
    rig.mpe->populateREBOMap(map, "");
    ruravi::REBOTargetFeatures_t features;
    ASSERT_EQ(static_cast<ruravi::REBO*>(map[rig.mpe->getName()])->REBOXfaceGetFeatures(&features),
              ruravi::REBO_STATUS_OK);
    EXPECT_STREQ(features.targetName, "PVMemoryProtectionEngine");
    EXPECT_STREQ(features.targetVersion, "11.19.14");

    vk::ComponentFactory* f = pv::createPVMemoryProtectionEngineFactory();
    ASSERT_EQ(f->getNumParameterGroups(), 1u);
    const vk::ParameterGroup& g = *f->getParameterGroup(0u);
    EXPECT_STREQ(g.targetInfo->targetName, "PVMemoryProtectionEngine");
    EXPECT_STREQ(g.targetInfo->description,
                 "Encrypt memory transactions for each PAS independently to prevent mismatched PAS access.");
    const struct {
        const char* name;
        int64_t min, max, def;
    } expected[] = {{"enable", 0, 0, 0},
                    {"block_size_in_bytes", 1, 4096, 1},
                    {"secure_pas_enc_key", 0, 255, 201},
                    {"non_secure_pas_enc_key", 0, 255, 93},
                    {"root_pas_enc_key", 0, 255, 150},
                    {"realm_pas_enc_key", 0, 255, 47},
                    {"corruption_strategy", 0, 2, 0}};
    ASSERT_EQ(g.numParameters, 7u);
    // The order is checked along with the names. The bounds of 0 and 0 published for enable do not
    // keep it from being set to true.
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_STREQ(g.parameterInfos[i].name, expected[i].name);
        EXPECT_EQ(g.parameterInfos[i].minValue, expected[i].min) << expected[i].name;
        EXPECT_EQ(g.parameterInfos[i].maxValue, expected[i].max) << expected[i].name;
        EXPECT_EQ(g.parameterInfos[i].defaultValue, expected[i].def) << expected[i].name;
    }
    f->release();
}

TEST(MemoryProtectionEngine, FirstTouchTakesThePageAndTheOwnerMatches) {
    Rig rig{enabled()};
    // Looking at the memory directly claims nothing for any space, so the read that follows is
    // still the first touch.
    const std::vector<uint8_t> before = rig.memory.page(0x2000);
    EXPECT_EQ(rig.master.read(RT, 0x2008), std::vector<uint8_t>(before.begin() + 8, before.begin() + 16));
    ASSERT_EQ(rig.update->records.size(), 1u);
    EXPECT_EQ(rig.update->field(0, 0, 8), 0x2000u);
    // 255 in the old-owner field says that the page had no owner; the real owners are 0 to 3.
    EXPECT_EQ(rig.update->field(0, 1, 1), 255u);
    EXPECT_EQ(rig.update->field(0, 2, 1), uint64_t(RT));
    EXPECT_EQ(rig.memory.page(0x2000), before) << "no data change on first touch";

    const uint8_t data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(rig.master.write(RT, 0x2100, data), pv::OK);
    EXPECT_EQ(rig.master.read(RT, 0x2100), std::vector<uint8_t>(data, data + 8));
    // The claiming access is recorded as an update and not as a match, so just the later write and
    // read are counted.
    ASSERT_EQ(rig.match->records.size(), 2u);
    EXPECT_EQ(rig.match->field(0, 0, 8), 0x2000u);
    EXPECT_EQ(rig.match->field(0, 1, 1), uint64_t(RT));
    EXPECT_EQ(rig.match->field(0, 2, 1), 0u); // the write
    EXPECT_EQ(rig.match->field(1, 2, 1), 1u); // the read
    EXPECT_EQ(rig.mismatch->records.size(), 0u);
    EXPECT_EQ(rig.update->records.size(), 1u);
}

TEST(MemoryProtectionEngine, MismatchedReadSeesTheKeyDifferenceAndChangesNothing) {
    Rig rig{enabled()};
    std::vector<uint8_t> plain(64);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(0xA0 + i);
    EXPECT_EQ(rig.master.write(S, 0x3040, plain.data(), 64), pv::OK);
    const std::vector<uint8_t> stored = rig.memory.page(0x3000);

    // Done twice because a read that changed the page or its owner would give other bytes the
    // second time. The first byte 0xA0 comes back as 0xA0 ^ 0x94 = 0x34.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(rig.master.read(NS, 0x3040, 64), xorBytes(plain, kKeys[S] ^ kKeys[NS])) << round;
    EXPECT_EQ(rig.master.read(RL, 0x3040, 64), xorBytes(plain, kKeys[S] ^ kKeys[RL]));
    ASSERT_EQ(rig.mismatch->records.size(), 3u);
    EXPECT_EQ(rig.mismatch->field(0, 0, 8), 0x3000u);
    EXPECT_EQ(rig.mismatch->field(0, 1, 1), uint64_t(S));
    EXPECT_EQ(rig.mismatch->field(0, 2, 1), uint64_t(NS));
    EXPECT_EQ(rig.mismatch->field(0, 3, 1), 1u);

    // The page keeps its owner and its content.
    EXPECT_EQ(rig.memory.page(0x3000), stored);
    // This is the single match counted below: the first write was recorded as the update, and the
    // reads from the other spaces as mismatches.
    EXPECT_EQ(rig.master.read(S, 0x3040, 64), plain);
    EXPECT_EQ(rig.update->records.size(), 1u);
    EXPECT_EQ(rig.match->records.size(), 1u);
}

TEST(MemoryProtectionEngine, BlockSizeOneReencryptsThePageOnTakeover) {
    // block_size_in_bytes absent: its published default 1.
    Rig rig{enabled()};
    const uint8_t first[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(rig.master.write(S, 0x4000, first), pv::OK);
    // Covers the whole page, because the takeover has to convert bytes that no test ever wrote as
    // well as the eight at its start.
    const std::vector<uint8_t> secureView = rig.master.read(S, 0x4000, 4096);
    const uint8_t mask = kKeys[S] ^ kKeys[NS];

    const uint8_t second[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(rig.master.write(NS, 0x4800, second), pv::OK);
    // The order matters: the old content is XORed first and the new bytes are laid on top
    // unchanged. The first byte 0x11 is stored as 0x11 ^ 0x94 = 0x85, while the bytes at 0x800
    // stay 1 to 8.
    std::vector<uint8_t> expected = xorBytes(secureView, mask);
    std::memcpy(&expected[0x800], second, 8);
    EXPECT_EQ(rig.memory.page(0x4000), expected);
    EXPECT_EQ(rig.master.read(NS, 0x4000, 4096), expected) << "now the non-secure page";
    ASSERT_EQ(rig.mismatch->records.size(), 1u);
    EXPECT_EQ(rig.mismatch->field(0, 3, 1), 0u);
    // The former owner now reads through the key difference.
    EXPECT_EQ(rig.master.read(S, 0x4000), std::vector<uint8_t>(first, first + 8));
    // The same mask applied twice gives the old bytes back: 0x11 was stored as 0x85 and reads as
    // 0x11 again. The access still counts as a mismatch, because ownership decides that and not
    // the bytes.
    EXPECT_EQ(rig.mismatch->records.size(), 2u);
}

TEST(MemoryProtectionEngine, BlockSize4096FillsTheTakenPageByStrategy) {
    // The reference of strategy 2 comes from glibc's nrand48 with the engine's seed.
    char seed[32];
    std::snprintf(seed, sizeof seed, "0x%llx", static_cast<unsigned long long>(pv::kMPECorruptionSeed));
    // The seed goes to the script as text from the engine's own constant, so both generators start
    // from the same value.
    const auto run = vltest::runCommand(
        vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/pv/nrand48_page.py") + " " + seed);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<uint8_t> random;
    // The first output line holds two hex digits for each byte. Reading stops at the line end, and
    // the i + 1 bound leaves out a single trailing digit.
    for (size_t i = 0; i + 1 < run.output.size() && run.output[i] != '\n'; i += 2)
        random.push_back(uint8_t(std::stoul(run.output.substr(i, 2), nullptr, 16)));
    // A fatal check, because the cases below copy data into this page at 0x100 and need its full
    // size.
    ASSERT_EQ(random.size(), 4096u);
    std::vector<uint8_t> own(4096);
    pv::fillRandomCorruption(pv::kMPECorruptionSeed, own.data());
    EXPECT_EQ(own, random);

    // Strategy 0 fills the page with the number of the old owner and strategy 1 with that of the
    // new one: RL to RT under 0 gives bytes of 3, and RL to NS under 1 gives bytes of 1. Strategy
    // 2 uses the random page.
    struct Case {
        const char* strategy;
        uint32_t oldOwner, newOwner;
        std::vector<uint8_t> fill;
    } cases[] = {
        {"0", S, NS, std::vector<uint8_t>(4096, 0)},
        {"0", RL, RT, std::vector<uint8_t>(4096, 3)},
        {"1", S, RL, std::vector<uint8_t>(4096, 3)},
        {"1", RL, NS, std::vector<uint8_t>(4096, 1)},
        {"2", S, NS, random},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("strategy ") + c.strategy + " " + std::to_string(c.oldOwner) + "->" +
                     std::to_string(c.newOwner));
        Rig rig{enabled({{"block_size_in_bytes", "4096"}, {"corruption_strategy", c.strategy}})};
        const uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3};
        EXPECT_EQ(rig.master.write(c.oldOwner, 0x5000, data), pv::OK);
        EXPECT_EQ(rig.master.write(c.newOwner, 0x5100, data), pv::OK);
        // The fill replaces everything, including the old owner's eight bytes at 0x5000; the write
        // that caused the takeover is then stored over it at 0x100.
        std::vector<uint8_t> expected = c.fill;
        std::memcpy(&expected[0x100], data, 8);
        EXPECT_EQ(rig.memory.page(0x5000), expected);
        // Every page gets the same fill: the generator state is not consumed.
        EXPECT_EQ(rig.master.write(c.oldOwner, 0x6000, data), pv::OK);
        EXPECT_EQ(rig.master.write(c.newOwner, 0x6100, data), pv::OK);
        EXPECT_EQ(rig.memory.page(0x6000), expected);
    }
}

TEST(MemoryProtectionEngine, EqualKeysMoveOwnershipWithoutTouchingData) {
    // Gives NS the key that S has by default, so the XOR of both keys is 0 and a takeover has
    // nothing to convert.
    Rig rig{enabled({{"non_secure_pas_enc_key", "201"}})};
    const uint8_t data[8] = {1, 1, 2, 3, 5, 8, 13, 21};
    EXPECT_EQ(rig.master.write(S, 0x7000, data), pv::OK);
    const std::vector<uint8_t> before = rig.memory.page(0x7000);
    // page() does not go through the memory's port and so adds nothing to this count. A takeover
    // with different keys would add a read and a write of the whole page.
    const size_t servedBefore = rig.memory.served.size();
    EXPECT_EQ(rig.master.write(NS, 0x7008, data), pv::OK);
    EXPECT_EQ(rig.memory.served.size(), servedBefore + 1) << "only the write itself";
    std::vector<uint8_t> expected = before;
    std::memcpy(&expected[8], data, 8);
    EXPECT_EQ(rig.memory.page(0x7000), expected);
    // The owner moved: a secure access is now the mismatched one.
    EXPECT_EQ(rig.master.read(S, 0x7000), std::vector<uint8_t>(data, data + 8));
    // The write that took the page and the read just above both count as mismatches. The second
    // names NS as the owner, which proves the move although no byte changed.
    ASSERT_EQ(rig.mismatch->records.size(), 2u);
    EXPECT_EQ(rig.mismatch->field(1, 1, 1), uint64_t(NS));
    EXPECT_EQ(rig.mismatch->field(1, 2, 1), uint64_t(S));
}

TEST(MemoryProtectionEngine, UnsupportedSettingsWarnAtResetAndFallBack) {
    // 512 lies within the published bounds of 1 to 4096, and 7 lies outside those of the strategy.
    // Neither stops the component from being created.
    Rig rig{enabled({{"block_size_in_bytes", "512"}, {"corruption_strategy", "7"}})};
    EXPECT_TRUE(rig.control.messages.empty()) << "nothing at construction";
    rig.control.port.reset(0);
    ASSERT_EQ(rig.control.messages.size(), 2u);
    EXPECT_EQ(rig.control.messages[0].first,
              "top.mpe: unsupported encryption block size, configuring encryption_block_size to 1.");
    EXPECT_EQ(rig.control.messages[0].second, 0);
    // The first message is compared word for word; of the second, the severity alone is checked.
    EXPECT_EQ(rig.control.messages[1].second, 0);
    rig.control.port.reset(0);
    EXPECT_EQ(rig.control.messages.size(), 2u) << "reported once";

    // Block size 1: the takeover re-encrypts.
    const uint8_t data[8] = {};
    EXPECT_EQ(rig.master.write(RT, 0x8000, data), pv::OK);
    const std::vector<uint8_t> before = rig.master.read(RT, 0x8000, 4096);
    // Writes the last eight bytes of the page, 0xFF8 to 0xFFF. The data is all zero, so if the new
    // bytes were XORed as well, the key mask itself would appear there.
    EXPECT_EQ(rig.master.write(RL, 0x8FF8, data), pv::OK);
    std::vector<uint8_t> expected = xorBytes(before, kKeys[RT] ^ kKeys[RL]);
    std::memset(&expected[0xFF8], 0, 8);
    EXPECT_EQ(rig.memory.page(0x8000), expected);
}

TEST(MemoryProtectionEngine, FailedPageTransferKeepsTheOldOwnerAndFailsTheWrite) {
    for (bool failRead : {true, false}) {
        SCOPED_TRACE(failRead ? "page read fails" : "page write fails");
        Rig rig{enabled()};
        const uint8_t mine[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(rig.master.write(S, 0x9000, mine), pv::OK);
        const std::vector<uint8_t> before = rig.memory.page(0x9000);
        // Only the engine's whole-page transfers fail.
        rig.memory.inject = [&](bool isRead, uint64_t, uint32_t beats) {
            // A whole page is 512 beats of 8 bytes, while the master in this test sends single
            // beats, so the beat count tells the two apart. Undefined lets the memory serve the
            // access as usual.
            return beats == 512 && isRead == failRead ? pv::ABORT : pv::Undefined;
        };
        const uint8_t theirs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The error of the engine's inner transfer becomes the answer to the write that needed it,
        // both as the result and for its one beat.
        EXPECT_EQ(rig.master.write(NS, 0x9010, theirs), pv::ABORT);
        EXPECT_EQ(rig.master.lastBeatResults, std::vector<uint8_t>{pv::ABORT});
        if (failRead) {
            EXPECT_EQ(rig.memory.page(0x9000), before) << "nothing written";
        }
        rig.memory.inject = nullptr;
        // Still the secure page: secure matches, non-secure reads through the key difference.
        EXPECT_EQ(rig.master.read(S, 0x9000), std::vector<uint8_t>(mine, mine + 8));
        EXPECT_EQ(rig.master.read(NS, 0x9000),
                  xorBytes(std::vector<uint8_t>(mine, mine + 8), kKeys[S] ^ kKeys[NS]));
        // The match belongs to the read from S. The read from NS is a mismatch, and so is not
        // counted here.
        EXPECT_EQ(rig.match->records.size(), 1u);
        // Later the takeover succeeds.
        EXPECT_EQ(rig.master.write(NS, 0x9010, theirs), pv::OK);
        EXPECT_EQ(rig.master.read(NS, 0x9010), std::vector<uint8_t>(theirs, theirs + 8));
        // Shows that the old bytes were converted exactly once over both attempts: 7 reads as 7 ^
        // 0x94 = 0x93. A conversion left over from the failed attempt would have turned it back
        // into 7.
        EXPECT_EQ(rig.master.read(NS, 0x9000),
                  xorBytes(std::vector<uint8_t>(mine, mine + 8), kKeys[S] ^ kKeys[NS]));
    }
}

TEST(MemoryProtectionEngine, ResetWhileWaitingCompletesWithResetOccurred) {
    Rig rig{enabled()};
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(rig.master.write(S, 0xA000, data), pv::OK);
    EXPECT_EQ(rig.master.write(RL, 0xB000, data), pv::OK);

    // While the engine reads page 0xA000 for its takeover, another master reaches a routing decision.
    Master other;
    pv::Bus* input = static_cast<pv::Bus*>(rig.mpe->findPort("pvbus_s"));
    // A second master on the same engine input. It keeps its own beat results, so the nested read
    // cannot overwrite those of the outer write.
    vk::connectPorts(&other.port, input);
    int waits = 0;
    // Plays the part of another thread. The outer write makes the engine read page 0xA000, the
    // memory hook sends the nested read, the engine waits in that read, and the reset arrives
    // during the wait. Both accesses then have to be ended.
    rig.scheduler.onWait = [&] {
        ++waits;
        rig.control.port.reset(0);
    };
    // Filled with 0xAA so that zeros afterwards can come only from the engine; the page itself
    // starts with 1 to 8.
    std::vector<uint8_t> nested(16, 0xAA);
    pv::Tx_Result nestedResult = pv::Undefined;
    std::vector<uint8_t> nestedBeats;
    rig.memory.during = [&](bool isRead, uint64_t, uint32_t beats) {
        // Reacts just to a whole-page read. The result also works as a latch: once the nested read
        // has been answered it is no longer Undefined, and later page reads pass without another
        // nested access.
        if (!isRead || beats != 512 || nestedResult != pv::Undefined) return;
        nestedResult = other.read(RL, 0xB000, nested.data(), 16);
        nestedBeats = other.lastBeatResults;
    };
    EXPECT_EQ(rig.master.write(NS, 0xA008, data), pv::RESET_OCCURRED);
    EXPECT_EQ(rig.master.lastBeatResults, std::vector<uint8_t>{pv::RESET_OCCURRED});
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(nestedResult, pv::RESET_OCCURRED);
    // 16 bytes are two beats, and each must carry the reset result, not just the first.
    EXPECT_EQ(nestedBeats, std::vector<uint8_t>(2, pv::RESET_OCCURRED));
    EXPECT_EQ(nested, std::vector<uint8_t>(16, 0)) << "read data zeroed";
    // One status record, and it names page 0xB000 of the nested read that was waiting, not page
    // 0xA000 that was being taken over.
    ASSERT_EQ(rig.status->records.size(), 1u);
    EXPECT_EQ(rig.status->field(0, 0, 8), 0xB000u);
    EXPECT_EQ(rig.status->field(0, 1, 4), 1u);

    // Afterwards the engine works again: the write's takeover never happened.
    rig.memory.during = nullptr;
    // The bytes come back unchanged for S. Had NS become the owner, 1 would read as 1 ^ 0x94 =
    // 0x95.
    EXPECT_EQ(rig.master.read(S, 0xA000), std::vector<uint8_t>(data, data + 8));
    EXPECT_EQ(rig.master.read(RL, 0xB000), std::vector<uint8_t>(data, data + 8));
}

TEST(MemoryProtectionEngine, RefusedFarAtomicAfterResetAnswersThroughItsPayload) {
    Rig rig{enabled()};
    const uint8_t data[8] = {};
    EXPECT_EQ(rig.master.write(S, 0xC000, data), pv::OK);
    EXPECT_EQ(rig.master.write(NS, 0xD000, data), pv::OK);
    Master other;
    vk::connectPorts(&other.port, rig.mpe->findPort("pvbus_s"));
    // Resets the engine in the middle of a wait, as in the test before, but here the waiting
    // access is an atomic.
    rig.scheduler.onWait = [&] { rig.control.port.reset(0); };
    pv::FarAtomicPayload atomic;
    // The holder refers to the atomic's record by pointer and the engine writes its answer there,
    // so both have to live until the nested send has returned.
    pv::UserPayloadBase holder(pv::RequestFarAtomic, &atomic);
    pv::Tx_Result atomicResult = pv::Undefined;
    rig.memory.during = [&](bool isRead, uint64_t, uint32_t beats) {
        // The same latch as for the nested read above: one atomic, sent from inside the first
        // whole-page read. It travels as a read whose request class marks it as an atomic.
        if (!isRead || beats != 512 || atomicResult != pv::Undefined) return;
        uint8_t none[8] = {};
        atomicResult =
            other.send<AccessRead>(&other.reader, NS, 0xD000, none, 8, &holder, pv::RequestFarAtomic);
    };
    EXPECT_EQ(rig.master.write(RT, 0xC000, data), pv::RESET_OCCURRED);
    // The refusal is reported differently from that of a plain read: the bus result is
    // WONTPREFETCH instead of RESET_OCCURRED. The outcome is in the payload, which is marked as
    // serviced and carries ABORT, so the sender must look there.
    EXPECT_EQ(atomicResult, pv::WONTPREFETCH);
    EXPECT_EQ(atomic.serviced, 1);
    EXPECT_EQ(atomic.response, pv::ABORT);
}

} // namespace

} // namespace memory_protection_engine_test

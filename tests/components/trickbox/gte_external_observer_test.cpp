// External observers of the test engine: descriptor decoding of both forms (control words of the wide
// form packed by Python's struct as the little-endian byte string they are), the refusals, handles,
// and replays through real bus masters against memory, with and without a tag store on the path.

#include "components/trickbox/gte_api.h"

#include "components/trickbox/trickbox_logger.h"
#include "framework/component/params.h"
#include "pv/bus_master.h"
#include "pv/metadata_controller.h"
#include "tests/pv/bus_test_parts.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Op = ExternalObserver::Operation;

// Wide descriptor: access type, target code, size code.
uint16_t wide(uint32_t type, uint32_t target, uint32_t size) {
    // The target code is split around the size: its low three bits go to bit 5, the rest to bit
    // 11. For wide(1, 18, 2), 18 is 2 + (2 << 3), which gives 0x1 | 0x40 | 0x200 | 0x1000 =
    // 0x1241.
    return static_cast<uint16_t>(type | (target & 7) << 5 | size << 8 | (target >> 3) << 11);
}

// The control words of wide set-ups as the register file collects them: the byte string of the count
// and the descriptors, cut into little-endian words by Python, then the two halves of the closing 0.
// One Python process packs every set given (one argument each, descriptors joined by commas).
std::vector<std::vector<uint32_t>> wideControlWordsOf(const std::vector<std::vector<uint16_t>>& sets,
                                                      bool closing = true) {
    // The "<" in the format turns padding off, so the descriptors follow the count byte directly
    // and every second one straddles two words. The single descriptor 0x1841 packs to the bytes 01
    // 41 18, is filled up with 00, and reads back as 0x00184101.
    std::string command =
        vltest::python() + " -c " + vltest::shellQuote("import struct, sys\n"
                                           "for arg in sys.argv[1:]:\n"
                                           "    d = [int(x, 0) for x in arg.split(',') if x]\n"
                                           "    b = struct.pack('<B%dH' % len(d), len(d), *d)\n"
                                           "    b += bytes(-len(b) % 4)\n"
                                           "    print(*struct.unpack('<%dI' % (len(b) // 4), b))\n");
    for (const auto& descriptors : sets) {
        // Each number is followed by a comma, the last one too; the script skips the empty piece
        // this leaves at the end.
        std::string arg;
        for (uint16_t d : descriptors)
            arg += std::to_string(d) + ",";
        command += " " + vltest::shellQuote(arg);
    }
    const vltest::CommandResult run = vltest::runCommand(command);
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the function goes on.
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::vector<uint32_t>> all;
    std::istringstream lines(run.output);
    std::string line;
    // The script prints one line per argument, so the results stand in the order of the sets.
    while (std::getline(lines, line)) {
        std::vector<uint32_t> words;
        std::istringstream in(line);
        uint64_t w;
        while (in >> w)
            words.push_back(static_cast<uint32_t>(w));
        // Left out on request, so that a test can hand over a list that really ends with its last
        // descriptor.
        if (closing) words.insert(words.end(), {0, 0});
        all.push_back(std::move(words));
    }
    EXPECT_EQ(all.size(), sets.size()) << run.output;
    // Keeps front() and at() of the callers within range when Python failed or printed too little;
    // the failure itself is already recorded above.
    all.resize(sets.size());
    return all;
}

std::vector<uint32_t> wideControlWords(const std::vector<uint16_t>& descriptors, bool closing = true) {
    return wideControlWordsOf({descriptors}, closing).front();
}

// The value list: (address, data) per operation, then the closing value of all ones.
std::vector<uint64_t> valueList(const std::vector<std::pair<uint64_t, uint64_t>>& pairs) {
    std::vector<uint64_t> values;
    for (const auto& p : pairs)
        values.insert(values.end(), {p.first, p.second});
    // The pair (0x10, 0) alone becomes 0x10, 0 and 0xffffffffffffffff.
    values.push_back(~uint64_t(0));
    return values;
}

class ObserverTest : public ::testing::Test {
protected:
    // console_ is declared after the logger and the engine and so is initialised after them; the
    // logger can be given the file only in the body. The initial observer takes slot 0, which is
    // why the first set-up in each test returns handle 1.
    ObserverTest() : console_(std::tmpfile()) {
        logger.setConsole(console_);
        gte.setLogger(&logger);
        gte.createInitialObserver();
    }
    ~ObserverTest() override { std::fclose(console_); }

    // Returns what was logged since the last call and starts afresh. Tests also call it without
    // using the result, to drop the lines of a set-up before the part they check.
    std::string messages() {
        std::fflush(console_);
        std::rewind(console_);
        std::string out;
        int c;
        while ((c = std::fgetc(console_)) != EOF)
            out.push_back(static_cast<char>(c));
        std::fclose(console_);
        console_ = std::tmpfile();
        // The old file is closed by now, so the logger must get the new one before anything else
        // is logged.
        logger.setConsole(console_);
        return out;
    }

    TrickboxLogger logger{3, 3, nullptr};
    GTE_API gte;

private:
    std::FILE* console_;
};

} // namespace

TEST_F(ObserverTest, NarrowSetUpOfOneReadFromTheSpecimen) {
    // The low byte of the control word is the count, 1; the next byte, 0x11, is the descriptor:
    // type 1 (read) in the low digit, target 1 in the high one. The address is cut to a multiple
    // of four, 0x12345677 to 0x12345674.
    const uint32_t handle = gte.val_setup_ext_obs({0x12345677, 0xabcd, 0, 0}, {0x1101, 0});
    ASSERT_EQ(handle, 1u) << "slot 0 holds the empty observer";
    const ExternalObserver* observer = gte.externalObserver(handle);
    ASSERT_NE(observer, nullptr);
    ASSERT_EQ(observer->operations.size(), 1u);
    const Op& op = observer->operations[0];
    EXPECT_EQ(op.address, 0x12345674u);
    EXPECT_EQ(op.data, 0xabcdu);
    EXPECT_EQ(op.operation, ExternalObserver::Read);
    // The size code counts down from eight bytes: 0, 1, 2 and 3 stand for 8, 4, 2 and 1.
    EXPECT_EQ(op.sizeCode, 1);
    EXPECT_EQ(op.kind, ExternalObserver::InsideShared);
    EXPECT_EQ(op.selector, ExternalObserver::kSelectorFromRequest);
    EXPECT_EQ(messages(), "GTE_API: Setup External Observer 1\n");
}

TEST_F(ObserverTest, DescriptorsOfBothForms) {
    // Set-ups only look at which masters exist.
    pv::BusMasterImpl unconnected{"top.trickbox.ext_obs_external_poe_busmaster", nullptr};
    // Serves merely as a non-null master; nothing is sent through it in this test.
    pv::TransactionGenerator* const present = unconnected.create();
    struct Row {
        const char* name;
        bool wideForm;
        std::vector<uint16_t> descriptors; // narrow: one byte each
        uint64_t address;
        // Version 8 is the border: below it, access types 3 and 4 are taken as plain reads.
        int32_t version;
        // Concerns the masters for PoP, PoPA and PoE alone. The undefined codes are tried with
        // them present, so that their refusal cannot be put down to a missing master.
        bool withMasters;
        bool ok;
        Op expected; // of the first operation
        // The complete log of a refused set-up. An empty text means the refusal is silent, as for
        // a missing master or an undefined target code.
        const char* message;
    };
    // Leaves the data out, since every row writes 0x55 and the loop checks that value itself.
    auto op = [](int32_t operation, uint8_t size, int32_t kind, uint8_t selector, uint64_t address) {
        Op o;
        o.operation = operation;
        o.sizeCode = size;
        o.kind = kind;
        o.selector = selector;
        o.address = address;
        return o;
    };
    // Marks a target code that names no security space; the space is then supplied when the
    // observer is replayed.
    const uint8_t R = ExternalObserver::kSelectorFromRequest;
    // In the narrow form the low digit is the type and the high digit the target: 0x32 is a write
    // to target 3. Addresses are cut to the access size, 0x1003 to 0x1000 for four bytes. A
    // request for eight bytes off an 8-byte boundary shrinks to four: 0x200c stays, 0x200e becomes
    // 0x200c. Size code 5 has no width to align to, so 0x2003 is kept.
    const Row rows[] = {
        {"narrow write, secure outside",
         false,
         {0x32},
         0x1003,
         8,
         false,
         true,
         op(ExternalObserver::Write, 1, ExternalObserver::OutsideShared, 0, 0x1000),
         ""},
        {"narrow non-secure inside",
         false,
         {0x61},
         0x1006,
         8,
         false,
         true,
         op(ExternalObserver::Read, 1, ExternalObserver::InsideShared, 1, 0x1004),
         ""},
        {"narrow inner cache",
         false,
         {0x21},
         0x1000,
         8,
         false,
         true,
         op(ExternalObserver::Read, 1, ExternalObserver::InnerCache, R, 0x1000),
         ""},
        {"narrow type 3",
         false,
         {0x13},
         0x1000,
         8,
         false,
         false,
         Op(),
         "Unknown access_type 3 for short address 32 bits.\n"},
        {"narrow type 3 before version 8 reads",
         false,
         {0x13},
         0x1000,
         7,
         false,
         true,
         op(ExternalObserver::Read, 1, ExternalObserver::InsideShared, R, 0x1000),
         ""},
        {"narrow wide-only code 11", false, {0xb1}, 0x1000, 8, true, false, Op(), ""},
        {"narrow undefined code 7", false, {0x71}, 0x1000, 8, true, false, Op(), ""},
        {"wide 8 bytes aligned",
         true,
         {wide(1, 3, 0)},
         0x2008,
         8,
         false,
         true,
         op(ExternalObserver::Read, 0, ExternalObserver::OutsideShared, 0, 0x2008),
         ""},
        {"wide 8 bytes at 4 mod 8 becomes 4 bytes",
         true,
         {wide(2, 5, 0)},
         0x200c,
         8,
         false,
         true,
         op(ExternalObserver::Write, 1, ExternalObserver::OutsideShared, 1, 0x200c),
         ""},
        {"wide 8 bytes at 6 mod 8 becomes 4 bytes aligned",
         true,
         {wide(1, 0, 0)},
         0x200e,
         8,
         false,
         true,
         op(ExternalObserver::Read, 1, ExternalObserver::OutsideShared, R, 0x200c),
         ""},
        {"wide 2 bytes",
         true,
         {wide(1, 18, 2)},
         0x2003,
         8,
         false,
         true,
         op(ExternalObserver::Read, 2, ExternalObserver::InsideShared, 3, 0x2002),
         ""},
        {"wide 1 byte",
         true,
         {wide(2, 17, 3)},
         0x2003,
         8,
         false,
         true,
         op(ExternalObserver::Write, 3, ExternalObserver::OutsideShared, 2, 0x2003),
         ""},
        {"wide unusable size kept",
         true,
         {wide(1, 19, 5)},
         0x2003,
         8,
         false,
         true,
         op(ExternalObserver::Read, 5, ExternalObserver::InsideShared, 2, 0x2003),
         ""},
        {"wide tag read",
         true,
         {wide(3, 16, 0)},
         0x2010,
         8,
         false,
         true,
         op(ExternalObserver::TagRead, 0, ExternalObserver::OutsideShared, 3, 0x2010),
         ""},
        {"wide tag write with a size",
         true,
         {wide(4, 0, 1)},
         0x2010,
         8,
         false,
         false,
         Op(),
         "Unknown access_size \"1\" for tag access, expected '0' to indicate 4-bit tag access.\n"},
        {"wide type 5",
         true,
         {wide(5, 0, 0)},
         0x2010,
         8,
         false,
         false,
         Op(),
         "Unknown access_type 5 for long address 64 bits.\n"},
        {"wide type 4 before version 8 reads",
         true,
         {wide(4, 0, 0)},
         0x2010,
         7,
         false,
         true,
         op(ExternalObserver::Read, 0, ExternalObserver::OutsideShared, R, 0x2010),
         ""},
        {"wide PoE without its master", true, {0x1841}, 0x2000, 8, false, false, Op(), ""},
        {"wide PoE",
         true,
         {0x1841},
         0x2000,
         8,
         true,
         true,
         op(ExternalObserver::Read, 0, ExternalObserver::OutsideSharedToPoE, 3, 0x2000),
         ""},
        {"wide PoP",
         true,
         {wide(1, 13, 1)},
         0x2000,
         8,
         true,
         true,
         op(ExternalObserver::Read, 1, ExternalObserver::OutsideSharedToPoP, 1, 0x2000),
         ""},
        {"wide PoP without its master", true, {wide(1, 20, 1)}, 0x2000, 8, false, false, Op(), ""},
        {"wide PoPA",
         true,
         {wide(1, 25, 1)},
         0x2000,
         8,
         true,
         true,
         op(ExternalObserver::Read, 1, ExternalObserver::OutsideSharedToPoPA, 2, 0x2000),
         ""},
        {"wide undefined code 27", true, {wide(1, 27, 1)}, 0x2000, 8, true, false, Op(), ""},
    };
    std::vector<std::vector<uint16_t>> wideSets;
    for (const Row& row : rows)
        if (row.wideForm) wideSets.push_back(row.descriptors);
    const std::vector<std::vector<uint32_t>> wideWords = wideControlWordsOf(wideSets);
    // Moves on for wide rows alone. The sets were collected with the same condition and in the
    // same order, so each row meets its own words.
    size_t nextWide = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new engine for each row keeps the expected handle at 1 and the slot count after a
        // refusal at 1. It shares the fixture's logger, so messages() still sees its text.
        GTE_API engine;
        engine.setLogger(&logger);
        engine.createInitialObserver();
        engine.setObserverEncodingVersion(row.version);
        for (auto which :
             {GTE_API::OutsideSharedToPoP, GTE_API::OutsideSharedToPoPA, GTE_API::OutsideSharedToPoE})
            engine.setObserverMaster(which, row.withMasters ? present : nullptr);
        uint32_t handle;
        if (row.wideForm) {
            handle = engine.val_setup_ext_obs_64(valueList({{row.address, 0x55}}), wideWords.at(nextWide++));
        } else {
            // Count 1 in the low byte and the descriptor above it: 0x32 gives 0x3201.
            const uint32_t first = 1u | uint32_t(row.descriptors[0]) << 8;
            handle = engine.val_setup_ext_obs({row.address, 0x55, 0, 0}, {first, 0});
        }
        // Fetched before the outcome is checked, so that one row's text cannot turn up in the next
        // row's log.
        const std::string logged = messages();
        if (!row.ok) {
            EXPECT_EQ(handle, 0xffffffffu);
            EXPECT_EQ(logged, row.message);
            EXPECT_EQ(engine.observerSlots(), 1u) << "the half-built observer is gone";
            continue;
        }
        ASSERT_EQ(handle, 1u) << logged;
        const Op& got = engine.externalObserver(handle)->operations.at(0);
        EXPECT_EQ(got.operation, row.expected.operation);
        EXPECT_EQ(got.sizeCode, row.expected.sizeCode);
        EXPECT_EQ(got.kind, row.expected.kind);
        EXPECT_EQ(got.selector, row.expected.selector);
        EXPECT_EQ(got.address, row.expected.address);
        EXPECT_EQ(got.data, 0x55u);
    }
}

TEST_F(ObserverTest, ManyDescriptorsAcrossControlWords) {
    // Five wide descriptors span three words; each lands on its own operation.
    std::vector<uint16_t> descriptors;
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (uint32_t i = 0; i < 5; ++i) {
        // The last target is 6 instead of 4, because 6 carries selector 1 and so shows that the
        // descriptor at the end of the list was read correctly. Eleven bytes fill three words, and
        // descriptors 1 and 3 lie across the word borders.
        descriptors.push_back(wide(1 + i % 2, i == 4 ? 6 : i, i % 4));
        pairs.push_back({0x3000 + 0x10 * i, i});
    }
    const uint32_t handle = gte.val_setup_ext_obs_64(valueList(pairs), wideControlWords(descriptors));
    ASSERT_EQ(handle, 1u);
    const auto& ops = gte.externalObserver(handle)->operations;
    ASSERT_EQ(ops.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ops[i].operation, i % 2 ? ExternalObserver::Write : ExternalObserver::Read) << i;
        EXPECT_EQ(ops[i].data, i);
    }
    EXPECT_EQ(ops[4].kind, ExternalObserver::InsideShared);
    EXPECT_EQ(ops[4].selector, 1);

    // Narrow: a count of 4 takes three descriptors from the first word and one from the next.
    const uint32_t narrow =
        gte.val_setup_ext_obs({0x10, 1, 0x20, 2, 0x30, 3, 0x40, 4, 0, 0}, {0x21123204, 0x62, 0});
    // The first observer still holds slot 1, so this one gets slot 2.
    ASSERT_EQ(narrow, 2u);
    const auto& n = gte.externalObserver(narrow)->operations;
    ASSERT_EQ(n.size(), 4u);
    // 0x21123204 read from the low byte up is the count 4, then 0x32, 0x12 and 0x21; the fourth
    // descriptor, 0x62, comes from the low byte of the next word.
    EXPECT_EQ(n[0].kind, ExternalObserver::OutsideShared);
    EXPECT_EQ(n[0].operation, ExternalObserver::Write);
    EXPECT_EQ(n[1].kind, ExternalObserver::InsideShared);
    EXPECT_EQ(n[2].kind, ExternalObserver::InnerCache);
    EXPECT_EQ(n[3].kind, ExternalObserver::InsideShared);
    EXPECT_EQ(n[3].selector, 1);
    EXPECT_EQ(n[3].operation, ExternalObserver::Write);
}

TEST_F(ObserverTest, ListsThatRunOutAreRefused) {
    // Three wide operations need two words; one word passes the count check (1 x 3 >= 3).
    std::vector<uint32_t> oneWord = wideControlWords({wide(1, 0, 1), wide(1, 0, 1), wide(1, 0, 1)}, false);
    // The seven packed bytes fill two words. The first holds the count, descriptor 0 and the low
    // byte of descriptor 1, so the list ends in the middle of a descriptor.
    oneWord.resize(1);
    EXPECT_EQ(gte.val_setup_ext_obs_64(valueList({{0x10, 0}, {0x20, 0}, {0x30, 0}}), oneWord), 0xffffffffu);
    // Two operations in one word: the second descriptor's high byte lies past the list.
    EXPECT_EQ(gte.val_setup_ext_obs_64(valueList({{0x10, 0}, {0x20, 0}}), {0x00220102u}), 0xffffffffu);
    // Seven narrow operations with one word of three descriptors.
    std::vector<uint64_t> values(14, 0x40);
    // The low byte asks for seven operations, and the seven pairs of values are there, but the
    // word has room for three descriptors.
    EXPECT_EQ(gte.val_setup_ext_obs(values, {0x11111107u}), 0xffffffffu);
    // Too few values, too few words, nothing at all.
    EXPECT_EQ(gte.val_setup_ext_obs({0x10, 0}, {0x1102, 0}), 0xffffffffu);
    EXPECT_EQ(gte.val_setup_ext_obs(std::vector<uint64_t>(16, 0), {0x08}), 0xffffffffu);
    // With no control word there is not even a count to read, and the call must still refuse.
    EXPECT_EQ(gte.val_setup_ext_obs({}, {}), 0xffffffffu);
    // None of the refusals above has left a slot behind, which is why the next set-up can expect
    // handle 1.
    EXPECT_EQ(gte.observerSlots(), 1u);
    // A count of 0 sets up an observer without operations.
    EXPECT_EQ(gte.val_setup_ext_obs({0, 0}, {0}), 1u);
    EXPECT_TRUE(gte.externalObserver(1)->operations.empty());
}

TEST_F(ObserverTest, HandlesAndSlots) {
    EXPECT_EQ(gte.val_setup_ext_obs({0x10, 0, 0, 0}, {0x1101, 0}), 1u);
    EXPECT_EQ(gte.val_setup_ext_obs({0x10, 0, 0, 0}, {0x1101, 0}), 2u);
    EXPECT_EQ(gte.val_release_ext_obs(1), 0u);
    EXPECT_EQ(gte.val_release_ext_obs(1), 1u) << "already empty";
    EXPECT_EQ(gte.val_setup_ext_obs({0x10, 0, 0, 0}, {0x1101, 0}), 1u) << "the lowest empty slot again";
    // 3 is the first number past the slots in use, and 0xffffffff is what a refused set-up
    // returns, so passing a failed handle on must do no harm. Reading data with a bad handle gives
    // 1, not the all ones that mark the end of the results.
    for (uint32_t bad : {3u, 1000u, 0xffffffffu}) {
        EXPECT_EQ(gte.val_enable_ext_obs(bad), 1u);
        EXPECT_EQ(gte.val_release_ext_obs(bad), 1u);
        EXPECT_EQ(gte.val_return_observer_data(bad), 1u);
        EXPECT_TRUE(gte.val_perform_ext_obs(bad, false).empty());
    }
    // Drops the lines logged so far, so that the comparison below sees just the two calls in
    // between.
    messages();
    EXPECT_EQ(gte.val_enable_ext_obs(2), 0u);
    EXPECT_EQ(gte.val_release_ext_obs(2), 0u);
    EXPECT_EQ(messages(), "GTE_API: Enable External Observer 2\nGTE_API: Release External Observer 2\n");
}

namespace {

// Two of the test device's observer masters: the outside-shared one reaches memory through a tag
// store, the inner-cache one reaches a plain memory.
struct ReplayRig {
    // Declared before the tag store that was built with it, so it is destroyed after it.
    vltest::FakeSimulationContext context;
    std::unique_ptr<pv::MetaData::MetaDataController> tagStore;
    pv::BusMasterImpl outside{"top.trickbox.ext_obs_external_busmaster", nullptr};
    pv::BusMasterImpl inner{"top.trickbox.ext_obs_innercache_busmaster", nullptr};
    pvtest::MemorySlave memory;
    pvtest::MemorySlave plainMemory;

    explicit ReplayRig(GTE_API& gte) {
        vk::Params params;
        params["is_enabled"].set("true");
        // Differs from the tag 7 that the replay writes, so that reading back 7 shows the write
        // arrived.
        params["init_value"].set("13");
        vk::ComponentFactory* factory = pv::MetaData::createMetaDataControllerFactory();
        // The factory returns the general component type, while the tests need pages() of the
        // controller; from here on the rig owns the component.
        tagStore.reset(static_cast<pv::MetaData::MetaDataController*>(
            factory->instantiate("top.memory_metadata", &context, params)));
        factory->release();
        vk::connectPorts(&outside.busPort(), tagStore->findPort("pvbus_s"));
        vk::connectPorts(tagStore->findPort("pvbus_m"), &memory.port);
        vk::connectPorts(&inner.busPort(), &plainMemory.port);
        gte.setObserverMaster(GTE_API::OutsideShared, outside.create());
        // This master serves the inside-shared operations too: the tag write to that target
        // arrives at plainMemory.
        gte.setObserverMaster(GTE_API::InnerCache, inner.create());
    }
};

} // namespace

TEST_F(ObserverTest, ReplayAgainstMemoryWithAndWithoutTags) {
    ReplayRig rig(gte);
    const uint8_t plain[4] = {0x11, 0x22, 0x33, 0x44};
    // Placed in the plain memory alone, so the last read shows which memory answered: the bytes 11
    // 22 33 44 come back as 0x44332211.
    std::memcpy(&rig.plainMemory.bytes[0x1004], plain, 4);
    const std::vector<std::pair<uint64_t, uint64_t>> pairs = {
        {0x1001, 0xab},                  // 0 write 1 byte, secure
        {0x1002, 0xbeef},                // 1 write 2 bytes, non-secure
        {0x1004, 0x12345678},            // 2 write 4 bytes, security of the request
        {0x1008, 0x0123456789abcdefull}, // 3 write 8 bytes
        {0x1001, 0},                     // 4 read 1 byte
        {0x1002, 0},                     // 5 read 2 bytes
        {0x1004, 0},                     // 6 read 4 bytes
        {0x1008, 0},                     // 7 read 8 bytes
        {0x1010, 0x17},                  // 8 tag write: tag 7
        {0x1018, 0},                     // 9 tag read of the same granule
        {0x1010, 0},                     // 10 tag read, inner cache: no tag store
        {0x1020, 0x5},                   // 11 tag write, inside shared: no tag store
        {0x1000, 0},                     // 12 read of an unusable size
        {0x1024, 0xfeedface12345678ull}, // 13 eight bytes at 4 mod 8: four bytes written
        {0x1004, 0},                     // 14 read 4 bytes, inner cache
    };
    // Runs in step with the list above: entry i describes pair i. Target 3 is outside shared and
    // secure, 5 the same but non-secure, 0 outside shared in the space of the request, 2 the inner
    // cache in the space of the request, and 4 inside shared.
    const std::vector<uint16_t> descriptors = {
        wide(2, 3, 3), wide(2, 5, 2), wide(2, 0, 1), wide(2, 3, 0), wide(1, 3, 3),
        wide(1, 3, 2), wide(1, 3, 1), wide(1, 3, 0), wide(4, 3, 0), wide(3, 3, 0),
        wide(3, 2, 0), wide(4, 4, 0), wide(1, 3, 4), wide(2, 3, 0), wide(1, 2, 1),
    };
    const uint32_t handle = gte.val_setup_ext_obs_64(valueList(pairs), wideControlWords(descriptors));
    ASSERT_EQ(handle, 1u);
    messages();

    // A write that succeeds leaves 0, an operation that fails or cannot be sent leaves 1. The tag
    // written from 0x17 is its low four bits, 7, and the read at 0x1018 finds it because it shares
    // a 16-byte granule with 0x1010.
    const std::vector<uint64_t> expected = {0, 0, 0, 0, 0xab, 0xbeef, 0x12345678, 0x0123456789abcdefull,
                                            0, 7, 1, 1, 1,    0,      0x44332211};
    // The second argument makes the request non-secure. It decides for operations 2, 10 and 14,
    // whose targets name no space; the others keep their own.
    EXPECT_EQ(gte.val_perform_ext_obs(handle, true), expected);

    // The memory holds what the writes carried, little-endian, and nothing beyond the cut-down write.
    const uint8_t written[] = {0x00, 0xab, 0xef, 0xbe, 0x78, 0x56, 0x34, 0x12,
                               0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
    // The first byte stays 0: the one-byte write at 0x1001 must not touch its neighbour.
    EXPECT_EQ(0, std::memcmp(&rig.memory.bytes[0x1000], written, sizeof written));
    // Starts four bytes before the write at 0x1024. Of 0xfeedface12345678 the low half alone is
    // stored.
    const uint8_t cut[] = {0x00, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(&rig.memory.bytes[0x1020], cut, sizeof cut));
    // One granule was given a tag through this store, so one page is enough.
    EXPECT_EQ(rig.tagStore->pages().size(), 1u);

    // Attributes as the memory saw them: write and read memory types, the space of each operation,
    // and the metadata flag of the prepared record.
    const uint32_t W = 0x2000177, R = 0x20001bb, N = pv::TransactionAttributes::kNonSecure;
    // Twelve operations use this path but ten arrive: the tag write is kept by the tag store and
    // the unusable size sends nothing. The last R belongs to the tag read, which does go on to the
    // memory.
    const std::vector<uint32_t> flags = {W, W | N, W | N, W, R, R, R, R, R, W};
    EXPECT_EQ(rig.memory.flagsSeen, flags);
    // The inner-cache path: the tag read (a read of the granule nobody served tags for), the tag-only
    // write nobody serviced, and the 4-byte read.
    EXPECT_EQ(rig.plainMemory.flagsSeen, std::vector<uint32_t>({R | N, W, R | N}));

    const std::string logged = messages();
    // Each line is looked up on its own, so neither their order nor further lines are checked
    // here. The suffix _NS marks the non-secure operations.
    for (const char* line : {
             "GTE_API: Perform External Observer 1\n",
             "GTE_API: External Observer Writes outside_shared address=0x1001 data=000000ab\n",
             "GTE_API: External Observer Writes outside_shared address=0x1002_NS data=0000beef\n",
             "GTE_API: External Observer Writes outside_shared address=0x00001004_NS data=12345678\n",
             "GTE_API: External Observer Writes outside_shared address=0x00001008 data=0123456789abcdef\n",
             "GTE_API: External Observer Reads outside_shared address=0x00001001 data=ab\n",
             "GTE_API: External Observer Reads outside_shared address=0x00001002 data=beef\n",
             "GTE_API: External Observer Reads outside_shared address=0x00001004 data=12345678\n",
             "GTE_API: External Observer Reads outside_shared address=0x00001008 data=123456789abcdef\n",
             "GTE_API: External Observer Tag Writes outside_shared address=0x00001010 tag=0x7\n",
             "GTE_API: External Observer Tag Reads outside_shared address=0x00001018 tag=0x7\n",
             "GTE_API: External Observer Tag Reads inner_cache address=0x00001010_NS tag=0x0 (Abort)\n",
             "GTE_API: External Observer Tag Writes inside_shared address=0x00001020 tag=0x5 (Abort)\n",
             "GTE_API: External Observer Writes outside_shared address=0x00001024 data=12345678\n",
             "GTE_API: External Observer Reads inner_cache address=0x00001004_NS data=44332211\n",
         })
        EXPECT_NE(logged.find(line), std::string::npos) << line << "\nin\n" << logged;
    EXPECT_EQ(logged.find("address=0x00001000"), std::string::npos) << "the unusable size sends nothing";

    // A second replay adds to the first; reading back walks (address, result) pairs through both.
    EXPECT_EQ(gte.val_perform_ext_obs(handle, false).size(), 2 * expected.size());
    const ExternalObserver* observer = gte.externalObserver(handle);
    // There is one result per operation and replay, but one list of addresses, so the index of the
    // address wraps: result 15 belongs to operation 0 again.
    for (size_t i = 0; i < 2 * expected.size(); ++i) {
        EXPECT_EQ(gte.val_return_observer_data(handle), observer->operations[i % expected.size()].address)
            << i;
        EXPECT_EQ(gte.val_return_observer_data(handle), observer->results[i]) << i;
    }
    EXPECT_EQ(gte.val_return_observer_data(handle), ~uint64_t(0));
    // Enabling empties the results; the read position stays where it was.
    EXPECT_EQ(gte.val_enable_ext_obs(handle), 0u);
    EXPECT_TRUE(observer->results.empty());
    // The position is still past the end, now of an empty list, so the answer is all ones once
    // more.
    EXPECT_EQ(gte.val_return_observer_data(handle), ~uint64_t(0));
    // Since the results were emptied, the list holds this replay alone. The request is not
    // non-secure this time, yet the values agree, as the memory keeps the same bytes for both
    // spaces.
    EXPECT_EQ(gte.val_perform_ext_obs(handle, false), expected);
}

TEST_F(ObserverTest, ReadBackOfTwoOperationsAndMissingMasters) {
    ReplayRig rig(gte);
    // Eight different bytes, so that a read of the wrong width or offset would show in the result.
    std::memcpy(&rig.memory.bytes[0x2000], "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // Narrow: a secure read of the outside-shared memory, and a secure write through the inside-shared
    // (inner-cache) master.
    const uint32_t handle = gte.val_setup_ext_obs({0x2000, 0, 0x2004, 0x99, 0, 0}, {0x00423102u, 0});
    // 0x00423102 holds the count 2, then 0x31, a read from target 3, and 0x42, a write to target
    // 4.
    ASSERT_EQ(handle, 1u);
    const std::vector<uint64_t> results = gte.val_perform_ext_obs(handle, false);
    ASSERT_EQ(results.size(), 2u);
    // The narrow form transfers four bytes: 01 02 03 04 in memory is 0x04030201 in little-endian
    // order.
    EXPECT_EQ(results[0], 0x04030201u);
    EXPECT_EQ(results[1], 0u);
    EXPECT_EQ(gte.val_return_observer_data(handle), 0x2000u);
    EXPECT_EQ(gte.val_return_observer_data(handle), 0x04030201u);
    EXPECT_EQ(gte.val_return_observer_data(handle), 0x2004u);
    // The result of the write, not its data: 0 says that it succeeded.
    EXPECT_EQ(gte.val_return_observer_data(handle), 0u);
    EXPECT_EQ(gte.val_return_observer_data(handle), ~uint64_t(0));

    // Without the inner-cache master its operations leave 1 and send nothing.
    gte.setObserverMaster(GTE_API::InnerCache, nullptr);
    // Taken after the first replay, whose write is already recorded, so an unchanged size means
    // the second replay sent nothing to this memory.
    const size_t before = rig.plainMemory.flagsSeen.size();
    const std::vector<uint64_t> again = gte.val_perform_ext_obs(handle, false);
    // The results were not emptied, so the call returns both replays. Index 3 is the write of the
    // second one: two results from the first replay, then operations 0 and 1. The observer itself
    // stays usable, because its master is looked up at replay.
    EXPECT_EQ(again.size(), 4u);
    EXPECT_EQ(again[3], 1u);
    EXPECT_EQ(rig.plainMemory.flagsSeen.size(), before);
}

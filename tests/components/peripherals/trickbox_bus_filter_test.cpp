// The trickbox bus filter against a scripted stand-in of the test device: the route table, the
// checked read and write beat tables, the accelerator's control-bit table, and the component on a
// bus between a master, memory and a register block.

#include "components/peripherals/trickbox_bus_filter.h"

#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "pv/pv_bus.h"
#include "pv/pv_payloads.h"
#include "pv/random_context_generator.h"
#include "tests/pv/bus_test_parts.h"
#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Validation_Pexacore_NMS;
using Logic = TrickBoxBusFilterLogic;
using pv::TransactionAttributes;

// The device: answers from scripts and records what it was asked.
struct FakeDevice : TrickBoxFilterChecks {
    // Scalar copies of the question, taken at the moment it is asked. The record behind t.access
    // is shared and changes as a transaction is processed, so keeping the pointer would show its
    // final state for every entry. `what` points at string literals and needs no owner.
    struct Asked {
        const char* what;
        uint64_t address;
        uint32_t operation, beatCount, currentBeat;
        int32_t log2BeatSize;
        bool hasData;
    };
    std::function<bool(uint64_t)> watches = [](uint64_t) { return false; };
    // Per beat address: -1 lets the beat pass, else the claimed beat's lastAbort answer.
    std::function<int(uint64_t)> claims = [](uint64_t) { return -1; };
    uint64_t control = 0;
    // Links claim() to lastAbort(): claim() stores the scripted answer here and lastAbort()
    // returns it. The value is a real result only after a claim that returned true; it is -1
    // before the first claim and after a beat that passed.
    int lastClaim = -1;
    std::vector<Asked> asked;
    // Optional hook run by both data callbacks. It stays empty in tests that do not need it, and
    // calling an empty std::function throws, hence the check before each call.
    std::function<void(pv::AccessBeatIterator*)> touchData;

    void note(const char* what, const pv::Transaction& t) {
        asked.push_back({what, t.address, uint32_t(t.access->operation), t.access->beatCount,
                         t.access->currentBeat, t.access->log2BeatSize, t.access->data != nullptr});
    }
    bool checkGetDeviceAccess(pv::Transaction t) override {
        note("access", t);
        return watches(t.address);
    }
    // Shared by reads and writes. A script value of -1 returns false, and 0 or more returns true
    // with the value kept for lastAbort(). Claiming a beat is therefore not the same as refusing
    // it: a script value of pv::OK claims the beat and lets it pass.
    bool claim(const char* what, const pv::Transaction& t) {
        note(what, t);
        lastClaim = claims(t.address);
        return lastClaim >= 0;
    }
    bool checkRead(pv::ReadTransaction t) override { return claim("read", t); }
    bool checkWrite(pv::WriteTransaction t) override { return claim("write", t); }
    pv::Tx_Result lastAbort(pv::Transaction t) override {
        note("lastAbort", t);
        return pv::Tx_Result(lastClaim);
    }
    void checkRead_DataPostTransaction(pv::ReadTransaction t) override {
        note("post", t);
        if (touchData) touchData(t.access);
    }
    void checkWrite_DataPreTransaction(pv::WriteTransaction t) override {
        note("pre", t);
        if (touchData) touchData(t.access);
    }
    uint64_t getASDv2_64BYTE_ATOMIC_CTRL() override { return control; }

    // The names of the questions in the order they were asked, so a test can check both how often
    // a callback ran and which came last.
    std::vector<std::string> whats() const {
        std::vector<std::string> w;
        for (const Asked& a : asked)
            w.push_back(a.what);
        return w;
    }
};

TransactionAttributes attributesOf(uint32_t requestClass, uint32_t flags = 0) {
    TransactionAttributes a;
    a.requestClass = requestClass;
    a.flags = flags;
    return a;
}

} // namespace

TEST(TrickBoxBusFilterLogic, RouteTable) {
    // One routing decision. `watched` is what the device would answer if asked, and `asks` tells
    // whether it may be asked at all. Routes read as 0 for straight on, 1 for the check path, 2
    // for the accelerator path, and 3 + n for register block n.
    struct Row {
        const char* name;
        Logic::Settings settings;
        uint64_t address;
        uint32_t requestClass;
        uint32_t flags;
        bool watched;
        uint32_t route;
        bool asks;
    };
    const uint32_t D = TransactionAttributes::kDebug;
    const Logic::Settings defaults;
    const Logic::Settings disabled{0, 0, 1, true};
    // Two blocks of 1 << 16 bytes from 0x20000: block 0 is 0x20000 to 0x2ffff (route 3), block 1
    // is 0x30000 to 0x3ffff (route 4), and 0x40000 is already outside.
    const Logic::Settings window{0x20000, 16, 2, false};
    // The base is rounded down to a multiple of the block size, so 0x2abcd with 64 KiB blocks acts
    // as 0x20000. That puts 0x20010 in block 0 and 0x3fff0 in block 1.
    const Logic::Settings unaligned{0x2abcd, 16, 2, false};
    const Logic::Settings small{0x20000, 11, 4, false};
    // Shifting a 64-bit value by 64 is undefined in C++, so this size has to be caught before any
    // shift. With base 0, address 0 would land in block 0 if the window were open; the expected
    // route 0 shows it is closed.
    const Logic::Settings huge{0, 64, 4, false};
    // Disabling the filter switches off only the questions to the device. The register window
    // keeps routing, so 0x30000 still goes to block 1 while 0x40000 goes straight on even though
    // the device watches it.
    const Logic::Settings windowDisabled{0x20000, 16, 2, true};
    const Row rows[] = {
        {"watched page", defaults, 0x1234, 0, 0, true, 1, true},
        {"unwatched page", defaults, 0x1234, 0, 0, false, 0, true},
        {"far atomic asks too", defaults, 0x1234, 2, 0, true, 1, true},
        {"accelerator atomic", defaults, 0x1234, 3, 0, false, 2, false},
        {"accelerator atomic when disabled", disabled, 0x1234, 3, 0, true, 2, false},
        {"disabled", disabled, 0x1234, 0, 0, true, 0, false},
        {"debug", defaults, 0x1234, 0, D, true, 0, false},
        {"window block 0 start", window, 0x20000, 0, 0, true, 3, false},
        {"window block 0 end", window, 0x2ffff, 0, 0, true, 3, false},
        {"window block 1", window, 0x30000, 0, D, false, 4, false},
        {"past the window", window, 0x40000, 0, 0, true, 1, true},
        {"below the window wraps", window, 0x1ffff, 0, 0, false, 0, true},
        {"far address does not alias block 0", window, 0x1000000020000ull, 0, 0, true, 1, true},
        {"unaligned base rounds down", unaligned, 0x20010, 0, 0, true, 3, false},
        {"unaligned base block 1", unaligned, 0x3fff0, 0, 0, true, 4, false},
        {"window below 4 KiB is off", small, 0x20000, 0, 0, false, 0, true},
        {"shift of 64 keeps the window closed", huge, 0x0, 0, 0, false, 0, true},
        {"window applies when disabled", windowDisabled, 0x30000, 0, 0, true, 4, false},
        {"disabled outside the window", windowDisabled, 0x40000, 0, 0, true, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDevice device;
        device.watches = [&](uint64_t) { return row.watched; };
        // A new device and logic for each row, so the count of questions starts at zero and
        // nothing decided for one row can answer for the next.
        Logic logic(device);
        logic.settings = row.settings;
        TransactionAttributes attributes = attributesOf(row.requestClass, row.flags);
        EXPECT_EQ(logic.route(row.address, attributes, true), row.route);
        // Checks the number of questions, not just the route: a watched page behind a disabled
        // filter must not be asked about. It is an ASSERT because asked[0] is read below.
        ASSERT_EQ(device.asked.size(), row.asks ? 1u : 0u);
        if (row.asks) {
            // The question covers the page: 4096 beats of one byte, no data.
            const FakeDevice::Asked& a = device.asked[0];
            // The device is asked about the start of the page, not the accessed address: 0x1234
            // becomes 0x1000.
            EXPECT_EQ(a.address, row.address & ~uint64_t(0xfff));
            EXPECT_EQ(a.operation, uint32_t(pv::ACEOperation::Default));
            EXPECT_EQ(a.beatCount, 4096u);
            EXPECT_EQ(a.log2BeatSize, 0);
            EXPECT_FALSE(a.hasData);
        }
    }
}

namespace {

// Four beats of four bytes at 0x1000; the downstream side fills or takes the data.
struct BeatRig {
    // Must stay declared before `logic`, which is constructed from a reference to it; members are
    // initialised in declaration order.
    FakeDevice device;
    Logic logic{device};
    uint8_t data[16] = {};
    uint8_t results[4] = {};
    pv::AccessBeatIterator access;
    TransactionAttributes attributes;
    std::vector<uint8_t> downstreamSaw;
    int downstreamCalls = 0;
    // A value no beat of a four-beat access can have, so a later 0 proves that the downstream
    // callback ran and stored it.
    uint32_t downstreamBeat = 99;

    // The access record points into this object's own arrays. A copied rig would still refer to
    // the arrays of the original, so rigs are built in place and not copied.
    BeatRig() {
        access.data = data;
        access.beatResults = results;
        access.beatCount = 4;
        access.log2BeatSize = 2;
    }
    // Widened to int so that a failed comparison prints numbers rather than characters.
    std::vector<int> statuses() const { return {results[0], results[1], results[2], results[3]}; }
};

} // namespace

TEST(TrickBoxBusFilterLogic, CheckedReadBeatTable) {
    // `downstream` is what the performed read returns and `result` what checkedRead() must make of
    // it. They differ once a beat is claimed, because the device's answer then replaces the
    // downstream one.
    struct Row {
        const char* name;
        std::vector<int> claims; // per beat: -1 passes, else lastAbort's answer
        pv::Tx_Result downstream;
        pv::Tx_Result result;
        std::vector<int> statuses;
    };
    // In these tables a status of 1 is OK, 2 is ABORT and 6 is DECODEABORT. For claims {-1, DA,
    // -1, A} the beats end as {1, 6, 1, 2}: each refused beat keeps its own status, while the
    // whole read returns the later refusal, ABORT.
    const int A = pv::ABORT, O = pv::OK, DA = pv::DECODEABORT;
    const Row rows[] = {
        {"nothing claimed", {-1, -1, -1, -1}, pv::OK, pv::OK, {1, 1, 1, 1}},
        {"second beat aborted", {-1, A, -1, -1}, pv::OK, pv::ABORT, {1, 2, 1, 1}},
        {"a later passing claim keeps the abort", {A, -1, O, -1}, pv::OK, pv::ABORT, {2, 1, 1, 1}},
        {"the last refusal is the answer", {-1, DA, -1, A}, pv::OK, pv::ABORT, {1, 6, 1, 2}},
        {"downstream failure stands", {-1, -1, -1, -1}, pv::ABORT, pv::ABORT, {1, 1, 1, 1}},
        {"a claimed passing beat answers for the read",
         {O, -1, -1, -1},
         pv::DECODEABORT,
         pv::OK,
         {1, 1, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BeatRig rig;
        // Turns a beat address into its index in the script: 0x1008 gives (0x1008 - 0x1000) / 4 =
        // 2. It holds only for the four beats from 0x1000 to 0x100f.
        rig.device.claims = [&](uint64_t address) { return row.claims[(address - 0x1000) / 4]; };
        // Index 15 is the last byte only if the data pointer has been moved back to the first beat
        // by the time the device is called. A pointer left at a later beat would put 0xee beyond
        // the buffer's last byte.
        rig.device.touchData = [](pv::AccessBeatIterator* a) { a->data[15] = 0xee; };
        const pv::Tx_Result result = rig.logic.checkedRead(
            pv::ReadTransaction(0x1000, &rig.access, &rig.attributes), [&](pv::ReadTransaction t) {
                ++rig.downstreamCalls;
                // Fills bytes 0x10 to 0x1f. Byte 0 must keep 0x10 through the checks, while byte
                // 15 starts as 0x1f and must end as the device's 0xee.
                for (int i = 0; i < 16; ++i)
                    t.access->data[i] = uint8_t(0x10 + i);
                return row.downstream;
            });
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(rig.statuses(), row.statuses);
        EXPECT_EQ(rig.downstreamCalls, 1) << "the whole read is performed first";
        // Beats are checked at their own addresses; the data stay where the read put them and the
        // device sees them once, after the checks.
        std::vector<uint64_t> checked;
        // The log also holds "lastAbort" and "post" entries, so only the beat checks are picked
        // out. All four beats must appear even when an early one is refused: a refusal does not
        // end the walk.
        for (const FakeDevice::Asked& a : rig.device.asked)
            if (std::string(a.what) == "read") checked.push_back(a.address);
        EXPECT_EQ(checked, (std::vector<uint64_t>{0x1000, 0x1004, 0x1008, 0x100c}));
        EXPECT_EQ(rig.device.whats().back(), "post");
        EXPECT_EQ(rig.device.asked.back().address, 0x1000u);
        EXPECT_EQ(rig.data[0], 0x10);
        EXPECT_EQ(rig.data[15], 0xee);
        EXPECT_EQ(rig.access.data, rig.data) << "the data pointer is back at the first beat";
    }
}

TEST(TrickBoxBusFilterLogic, CheckedWriteBeatTable) {
    // `performed` is all or nothing. One refused beat keeps the entire write from going
    // downstream, unlike a read, which is performed before any beat is checked.
    struct Row {
        const char* name;
        std::vector<int> claims;
        pv::Tx_Result result;
        bool performed;
        std::vector<int> statuses;
    };
    const int A = pv::ABORT, O = pv::OK, DA = pv::DECODEABORT;
    const Row rows[] = {
        {"nothing claimed", {-1, -1, -1, -1}, pv::OK, true, {1, 1, 1, 1}},
        {"last beat refused", {-1, -1, -1, A}, pv::ABORT, false, {1, 1, 1, 2}},
        {"a refusal stands after a passing claim", {DA, -1, O, -1}, pv::DECODEABORT, false, {6, 1, 1, 1}},
        {"claimed and passed", {-1, O, -1, O}, pv::OK, true, {1, 1, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BeatRig rig;
        for (int i = 0; i < 16; ++i)
            rig.data[i] = uint8_t(i);
        rig.device.claims = [&](uint64_t address) { return row.claims[(address - 0x1000) / 4]; };
        // Changes the first byte in the pre-write callback. Seeing 0xaa in the downstream copy
        // proves the order: beat checks, then this callback, then the write.
        rig.device.touchData = [](pv::AccessBeatIterator* a) { a->data[0] = 0xaa; };
        const pv::Tx_Result result = rig.logic.checkedWrite(
            pv::WriteTransaction(0x1000, &rig.access, &rig.attributes), [&](pv::WriteTransaction t) {
                ++rig.downstreamCalls;
                // The checks step through the beats of the same access record, so it has to be
                // rewound to beat 0 before being handed on. Otherwise the downstream side would
                // start in the middle of the burst.
                rig.downstreamBeat = t.access->currentBeat;
                rig.downstreamSaw.assign(t.access->data, t.access->data + 16);
                return pv::OK;
            });
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(rig.statuses(), row.statuses);
        EXPECT_EQ(rig.downstreamCalls, row.performed ? 1 : 0);
        const std::vector<std::string> whats = rig.device.whats();
        // The pre-write callback belongs to writes that will really happen, so a refused write
        // must skip it as well as the downstream call.
        EXPECT_EQ(std::count(whats.begin(), whats.end(), std::string("pre")), row.performed ? 1 : 0);
        if (row.performed) {
            EXPECT_EQ(rig.downstreamBeat, 0u);
            EXPECT_EQ(rig.downstreamSaw[0], 0xaa) << "the device may change the data before the write";
            EXPECT_EQ(rig.downstreamSaw[15], 15);
        }
    }
}

namespace {

// Holds copies of the attributes and data, because the callback receives only pointers, which need
// not stay valid after it returns.
struct BurstRecord {
    bool isWrite;
    TransactionAttributes attributes;
    uint64_t address;
    int32_t log2BeatSize;
    uint32_t beatCount;
    std::vector<uint8_t> data;
};

} // namespace

TEST(TrickBoxBusFilterLogic, AcceleratorControlBitTable) {
    // None expects no warning text, A expects kWarningEnabledState and B expects
    // kWarningInvalidValue; the comparison below does the mapping.
    enum Warning { None, A, B };
    struct Row {
        const char* name;
        uint64_t control;
        bool watched;
        uint8_t kind;
        Warning warning;
        bool stored;
        uint64_t status; // the payload starts with 0x55
    };
    // All ones is the status reported for a refused store, which keeps it apart from the 0 and 1 a
    // performed status store reports.
    const uint64_t kAll = ~uint64_t(0);
    // The low two control bits decide. Unwatched status stores report 0 for 0, report 1 for 1, and
    // are refused for 2. Value 3 warns and stores with status 0. On a watched page 1 and 2 both
    // warn and store with status 0. Plain stores leave the status at 0x55. In the last row 0x4 | 2
    // is 6, whose low bits are 2, so it is refused like the first.
    const Row rows[] = {
        {"E2 unwatched status store: refused", 2, false, 1, None, false, kAll},
        {"E1 unwatched status store: flagged", 1, false, 1, None, true, 1},
        {"E0 unwatched status store", 0, false, 1, None, true, 0},
        {"E3 warns", 3, false, 1, B, true, 0},
        {"E1 watched", 1, true, 1, A, true, 0},
        {"E2 watched", 2, true, 1, A, true, 0},
        {"E0 watched", 0, true, 1, None, true, 0},
        {"E1 plain store", 1, false, 0, A, true, 0x55},
        {"E2 plain store", 2, false, 0, A, true, 0x55},
        {"only bits 1:0 count", 0x4 | 2, false, 1, None, false, kAll},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDevice device;
        device.watches = [&](uint64_t) { return row.watched; };
        device.control = row.control;
        Logic logic(device);
        uint8_t bytes[64];
        // Bytes 1 to 64, none of them zero, so data that was never copied into the burst cannot
        // pass for the payload.
        for (int i = 0; i < 64; ++i)
            bytes[i] = uint8_t(i + 1);
        pv::Block64Payload payload(row.kind, bytes);
        payload.statusValue = 0x55;
        // The logic reaches the payload through access.payload and this holder. All three are
        // locals that must outlive the call, since the results are written back into them.
        pv::UserPayloadBase holder(pv::RequestAcceleratorAtomic, &payload);
        pv::AccessBeatIterator access;
        uint8_t result = 0;
        access.payload = &holder;
        access.beatCount = 1;
        access.beatResults = &result;
        // Starts at a non-zero value so that the later check for 0 shows the field was reset, not
        // merely left alone.
        access.readLatency = 7;
        TransactionAttributes attributes =
            attributesOf(pv::RequestAcceleratorAtomic,
                         TransactionAttributes::kNonAddressRouted | TransactionAttributes::kNonSecure);
        std::vector<BurstRecord> bursts;
        std::vector<std::string> warnings;
        // The request arrives as a read even when it stores. The payload's kind sets the direction
        // of the burst, which is why a ReadTransaction here must produce a burst with isWrite set.
        const pv::Tx_Result answer = logic.acceleratorAtomic(
            pv::ReadTransaction(0x8040, &access, &attributes),
            [&](bool isWrite, const TransactionAttributes* a, pv::AccessHeader* h, uint64_t address,
                pv::RandomAccessRequest* r) {
                EXPECT_EQ(h->operation, pv::ACEOperation::Default);
                bursts.push_back({isWrite, *a, address, r->log2BeatSize, r->beatCount,
                                  std::vector<uint8_t>(r->data, r->data + 64)});
                return pv::OK;
            },
            [&](const std::string& w) { warnings.push_back(w); });
        // The same answer is returned for performed and refused stores. Callers learn the outcome
        // from the payload's status and response, not from this value.
        EXPECT_EQ(answer, pv::WONTPREFETCH);
        EXPECT_EQ(warnings, row.warning == None
                                ? std::vector<std::string>{}
                                : std::vector<std::string>{row.warning == A ? Logic::kWarningEnabledState
                                                                            : Logic::kWarningInvalidValue});
        EXPECT_EQ(payload.statusValue, row.status);
        ASSERT_EQ(bursts.size(), row.stored ? 1u : 0u);
        if (row.stored) {
            const BurstRecord& b = bursts[0];
            EXPECT_TRUE(b.isWrite);
            EXPECT_EQ(b.address, 0x8040u);
            EXPECT_EQ(b.log2BeatSize, 3);
            EXPECT_EQ(b.beatCount, 8u);
            EXPECT_EQ(b.attributes.requestClass, 0u);
            EXPECT_EQ(b.attributes.flags, TransactionAttributes::kNonSecure)
                << "not-address-routed is cleared";
            EXPECT_EQ(0, std::memcmp(b.data.data(), bytes, 64));
            EXPECT_EQ(payload.state, 1);
            EXPECT_EQ(payload.getResponse(), pv::OK);
            EXPECT_EQ(result, pv::OK);
            EXPECT_EQ(access.currentBeat, 1u);
            EXPECT_EQ(access.readLatency, 0u);
        } else {
            EXPECT_EQ(payload.state, 0) << "a refused store leaves the payload as it was";
            EXPECT_EQ(payload.response, int32_t(pv::Undefined));
        }
    }
}

TEST(TrickBoxBusFilterLogic, AcceleratorLoadsMisalignmentAndMissingPayload) {
    FakeDevice device;
    Logic logic(device);
    std::vector<uint64_t> contexts; // of every burst
    // Runs one request with a fresh access record. A null payload leaves access.payload null.
    // `bursts` and `contexts` are appended to across calls, so a check that nothing was sent needs
    // `bursts` cleared first.
    auto run = [&](uint64_t address, pv::Block64Payload* payload, pv::Tx_Result burstResult,
                   std::vector<BurstRecord>& bursts) {
        pv::UserPayloadBase holder(pv::RequestAcceleratorAtomic, payload);
        pv::AccessBeatIterator access;
        access.payload = payload ? &holder : nullptr;
        access.context = 0x5eed0000c0ffee01ull;
        TransactionAttributes attributes = attributesOf(pv::RequestAcceleratorAtomic);
        return logic.acceleratorAtomic(
            pv::ReadTransaction(address, &access, &attributes),
            [&](bool isWrite, const TransactionAttributes* a, pv::AccessHeader*, uint64_t at,
                pv::RandomAccessRequest* r) {
                // Gives the bytes 0xc0 to 0xff, since 0xc0 + 63 is 0xff. Each of the 64 is
                // distinct, so checking the first and last shows that the full length arrived in
                // order.
                for (int i = 0; i < 64; ++i)
                    r->data[i] = uint8_t(0xc0 + i);
                bursts.push_back({isWrite, *a, at, r->log2BeatSize, r->beatCount, {}});
                contexts.push_back(r->context);
                return burstResult;
            },
            [](const std::string&) {});
    };
    // A load fills the payload from the eight beats read.
    pv::Block64Payload load(pv::Block64Payload::Load, nullptr);
    std::vector<BurstRecord> bursts;
    EXPECT_EQ(run(0x9000, &load, pv::OK, bursts), pv::WONTPREFETCH);
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_FALSE(bursts[0].isWrite);
    EXPECT_EQ(load.data[0], 0xc0);
    EXPECT_EQ(load.data[63], 0xff);
    EXPECT_EQ(load.getResponse(), pv::OK);
    EXPECT_EQ(load.state, 1);
    // The burst carries the received access record's context word.
    EXPECT_EQ(contexts, (std::vector<uint64_t>{0x5eed0000c0ffee01ull}));

    // A failing burst leaves its result as the response.
    pv::Block64Payload failing(pv::Block64Payload::Load, nullptr);
    EXPECT_EQ(run(0x9000, &failing, pv::DECODEABORT, bursts), pv::WONTPREFETCH);
    EXPECT_EQ(failing.getResponse(), pv::DECODEABORT);

    // A request off an 8-byte boundary completes with an error and moves nothing.
    pv::Block64Payload misaligned(pv::Block64Payload::StoreWithStatus, nullptr);
    bursts.clear();
    EXPECT_EQ(run(0x9004, &misaligned, pv::OK, bursts), pv::WONTPREFETCH);
    EXPECT_TRUE(bursts.empty());
    EXPECT_EQ(misaligned.state, 1);
    EXPECT_EQ(misaligned.getResponse(), pv::ALIGNMENTABORT);

    // A read without a payload is answered without touching memory.
    EXPECT_EQ(run(0x9000, nullptr, pv::OK, bursts), pv::ABORT);
    EXPECT_TRUE(bursts.empty());
}

namespace {

using Master = pvtest::ChannelMaster;

// Wires the filter between a master, memory and one register block. The context is declared before
// the component that was given its address, so it is destroyed after it.
struct ComponentRig {
    vltest::FakeSimulationContext context;
    std::unique_ptr<vk::ComponentBase> component;
    Master master;
    pvtest::MemorySlave memory;
    pvtest::MemorySlave registers;
    FakeDevice device;
    TrickBoxBusFilterProtocol_D7 devicePort;
    vk::VKControlProtocol lifecycle;

    explicit ComponentRig(const vk::Params& params = vk::Params()) {
        vk::ComponentFactory* f = makeTrickBoxBusFilterFactory();
        component.reset(f->instantiate("top.busfilter", &context, params));
        f->release();
        // The device's answers are bound to the port before the port is connected, and
        // lifecycle.init() comes after all connections, so the component starts with its
        // neighbours in place.
        bindTrickBoxFilterChecks(devicePort, device);
        vk::connectPorts(&master.port, component->findPort("pvbus_s"));
        vk::connectPorts(component->findPort("pvbus_m"), &memory.port);
        vk::connectPorts(component->findPort("trickbox_pvbus", 0), &registers.port);
        vk::connectPorts(component->findPort("trickbox_filter"), &devicePort);
        lifecycle.connect(component->findPort("$control"));
        lifecycle.init();
        // Each memory byte holds the low byte of its own address, so a read at 0x1238 yields 0x38.
        // The registers hold 0xff minus that value, so the data alone tells which target answered.
        for (size_t i = 0; i < memory.bytes.size(); ++i)
            memory.bytes[i] = uint8_t(i);
        for (size_t i = 0; i < registers.bytes.size(); ++i)
            registers.bytes[i] = uint8_t(0xff - i);
    }
    Component__TrickBoxBusFilter& filter() {
        return *static_cast<Component__TrickBoxBusFilter*>(component.get());
    }
    size_t count(const char* what) const {
        const std::vector<std::string> w = device.whats();
        return size_t(std::count(w.begin(), w.end(), std::string(what)));
    }
};

} // namespace

TEST(TrickBoxBusFilter, PagesTheDeviceWatchesTakeTheCheckPath) {
    ComponentRig rig;
    // Comparing for equality works because the device is asked with the page base: accesses to
    // 0x3008 or 0x3010 arrive here as 0x3000.
    rig.device.watches = [](uint64_t page) { return page == 0x3000; };
    uint8_t data[8] = {};
    // Unwatched: straight on, decided once for the page.
    ASSERT_EQ(rig.master.read(0x1238, data), pv::OK);
    EXPECT_EQ(data[0], 0x38);
    // 0x1240 lies in the same page as 0x1238, so the stored decision is used and the count of
    // questions stays at 1.
    ASSERT_EQ(rig.master.read(0x1240, data), pv::OK);
    EXPECT_EQ(rig.count("access"), 1u);
    EXPECT_EQ(rig.count("read"), 0u);

    // Watched: performed downstream, every beat checked, a claimed beat's answer returned.
    rig.device.claims = [](uint64_t address) { return address == 0x3008 ? int(pv::ABORT) : -1; };
    ASSERT_EQ(rig.master.read(0x3000, data), pv::OK);
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(rig.master.read(0x3008, data), pv::ABORT);
    EXPECT_EQ(data[0], 0x08) << "the read was performed";
    // One check for each of the two reads, as each is a single beat. The data callback also ran
    // for the refused read.
    EXPECT_EQ(rig.count("read"), 2u);
    EXPECT_EQ(rig.count("post"), 2u);

    // A refused write never reaches memory; a passing one does.
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    rig.device.claims = [](uint64_t address) { return address == 0x3010 ? int(pv::DECODEABORT) : -1; };
    EXPECT_EQ(rig.master.write(0x3010, out), pv::DECODEABORT);
    EXPECT_EQ(rig.memory.bytes[0x3010], 0x10);
    EXPECT_EQ(rig.master.write(0x3018, out), pv::OK);
    EXPECT_EQ(rig.memory.bytes[0x3018], 9);
    EXPECT_EQ(rig.count("pre"), 1u);
}

TEST(TrickBoxBusFilter, ClearRegionRevokesEveryDecision) {
    ComponentRig rig;
    uint8_t data[8] = {};
    ASSERT_EQ(rig.master.read(0x1000, data), pv::OK);
    EXPECT_EQ(rig.count("access"), 1u);
    // The range given does not contain 0x1000, yet the decision for that page must go too: the
    // call drops all decisions, not only those inside the range.
    rig.devicePort.clearRegion(0x5000, 0x6000);
    EXPECT_GE(rig.master.busMapChanges, 1);
    // Changed only after the revocation. If the old decision were still in use, the next read
    // would go straight on and the device would see no beat check.
    rig.device.watches = [](uint64_t) { return true; };
    ASSERT_EQ(rig.master.read(0x1000, data), pv::OK);
    EXPECT_EQ(rig.count("access"), 2u) << "decided anew";
    EXPECT_EQ(rig.count("read"), 1u);
}

TEST(TrickBoxBusFilter, RegisterWindowDisabledFilterAndDebugAccesses) {
    // Parameters are set before the rig is built because its constructor hands them to the
    // factory. They open two 64 KiB blocks from 0x20000 and turn the address filter off.
    vk::Params params;
    params["register_base"].set("0x20000");
    params["log2_register_size"].set("16");
    params["num_reg_blocks"].set("2");
    params["disable_address_filter"].set("true");
    ComponentRig rig(params);
    rig.device.watches = [](uint64_t) { return true; };
    uint8_t data[8] = {};
    ASSERT_EQ(rig.master.read(0x20008, data), pv::OK);
    EXPECT_EQ(data[0], uint8_t(0xff - 0x08)) << "register block 0";
    ASSERT_EQ(rig.master.read(0x1008, data), pv::OK);
    EXPECT_EQ(data[0], 0x08) << "straight on";
    EXPECT_TRUE(rig.device.asked.empty());

    // A debug access handed to the check path goes on as a debug access.
    ComponentRig checked;
    checked.device.watches = [](uint64_t) { return true; };
    pv::AccessBeatIterator access;
    access.beatCount = 1;
    access.log2BeatSize = 3;
    access.data = data;
    TransactionAttributes attributes;
    // Calls the check path directly, since routing would send a debug access straight on. The test
    // sets no debug flag itself, so the flag the memory sees shows that this entry point marks the
    // access.
    EXPECT_EQ(checked.filter().debugRead(pv::ReadTransaction(0x1010, &access, &attributes)), pv::OK);
    EXPECT_EQ(data[0], 0x10);
    ASSERT_EQ(checked.memory.flagsSeen.size(), 1u);
    EXPECT_TRUE(checked.memory.flagsSeen[0] & TransactionAttributes::kDebug);
    EXPECT_TRUE(checked.device.asked.empty());
}

TEST(TrickBoxBusFilter, AcceleratorStoreThroughTheFiltersOwnMaster) {
    ComponentRig rig;
    // Memory at 0x4040 is unwatched, as the device watches nothing by default, so the store is
    // performed and the reported status is 1.
    rig.device.control = 1; // unwatched status stores report 1
    uint8_t bytes[64];
    for (int i = 0; i < 64; ++i)
        bytes[i] = uint8_t(0xa0 + i);
    pv::Block64Payload payload(pv::Block64Payload::StoreWithStatus, bytes);
    pv::UserPayloadBase holder(pv::RequestAcceleratorAtomic, &payload);
    rig.master.attributes.requestClass = pv::RequestAcceleratorAtomic;
    rig.master.payload = &holder;
    uint8_t data[8] = {};
    EXPECT_EQ(rig.master.read(0x4040, data), pv::WONTPREFETCH);
    EXPECT_EQ(payload.state, 1);
    EXPECT_EQ(payload.getResponse(), pv::OK);
    EXPECT_EQ(payload.statusValue, 1u);
    // 64 bytes from 0x4040 end at 0x407f. The next byte, at 0x4080, must still hold its initial
    // 0x80.
    EXPECT_EQ(0, std::memcmp(&rig.memory.bytes[0x4040], bytes, 64));
    EXPECT_EQ(rig.memory.bytes[0x4080], 0x80) << "nothing past the 64 bytes";
}

TEST(TrickBoxBusFilter, ParametersAreKeptAtTheirWidths) {
    ComponentRig rig;
    Component__TrickBoxBusFilter& filter = rig.filter();
    // Values wider than a parameter lose their upper bits: 0x100000010 reads back as 0x10 and
    // 0x200000003 as 3. The base keeps all 64 bits, and the on/off setting turns 5 into 1.
    const struct {
        uint32_t id;
        uint64_t written, read;
    } rows[] = {
        {Component__TrickBoxBusFilter::kRegisterBaseId, 0xfedcba9876543210ull, 0xfedcba9876543210ull},
        {Component__TrickBoxBusFilter::kLog2RegisterSizeId, 0x100000010ull, 0x10},
        {Component__TrickBoxBusFilter::kNumRegBlocksId, 0x200000003ull, 3},
        {Component__TrickBoxBusFilter::kDisableAddressFilterId, 5, 1},
    };
    for (const auto& row : rows) {
        uint64_t value = 0;
        EXPECT_EQ(filter.parameter_write_func(row.id, &row.written), 0u);
        EXPECT_EQ(filter.parameter_read_func(row.id, &value), 0u);
        EXPECT_EQ(value, row.read) << std::hex << row.id;
    }
    uint32_t id = 0;
    EXPECT_TRUE(filter.parameterIdByName("num_reg_blocks", id));
    EXPECT_EQ(id, Component__TrickBoxBusFilter::kNumRegBlocksId);
    // Capturing has to start before the failing call, because the error line is printed during it.
    // An unknown id returns 1, where the known ones above return 0.
    testing::internal::CaptureStdout();
    uint64_t value = 0;
    EXPECT_EQ(filter.parameter_read_func(5, &value), 1u);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "error: Component__TrickBoxBusFilter::parameter_read_func: undefined parameter id '0x00000005'\n");
}

TEST(TrickBoxBusFilter, FactoryListsItsOwnParameters) {
    vk::ComponentFactory* f = makeTrickBoxBusFilterFactory();
    const vk::ParameterGroup* own = f->getParameterGroup(std::string());
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->targetInfo->targetName, "TrickBoxBusFilter");
    EXPECT_STREQ(own->targetInfo->version, "unreleased");
    ASSERT_EQ(own->numParameters, 4u);
    const char* const names[] = {"register_base", "log2_register_size", "num_reg_blocks",
                                 "disable_address_filter"};
    // Names and ids must agree in order: the ids run consecutively from kRegisterBaseId, so entry
    // 2, num_reg_blocks, has id kRegisterBaseId + 2.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(own->parameterInfos[i].name, names[i]);
        EXPECT_EQ(own->parameterInfos[i].id, Component__TrickBoxBusFilter::kRegisterBaseId + i);
    }
    EXPECT_EQ(own->parameterInfos[2].minValue, 1);
    EXPECT_EQ(own->parameterInfos[2].maxValue, 4);
    EXPECT_EQ(own->parameterInfos[3].isRunTime, 1u);
    // Released last, because `own` was obtained from the factory and is read up to this point.
    f->release();
}

/*
 * Checks the register file of a cache controller on its own, by calling it directly and watching
 * what it calls back. The fixture builds it on a parameter set, a fake line store and four hooks,
 * and logs or counts what arrives there, so a test acts first and then compares the logs. A write
 * reports accepted, refused or aborted; the bus test shows the last two as DECODEABORT and ABORT.
 * The register file sees later changes to the parameters, so tests alter params after
 * construction, in some cases followed by reset().
 */
#include "components/peripherals/l2cc_registers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Validation_Pexacore_NMS;
using Status = L2ccRegisters::WriteStatus;

// A tag store stand-in recording which line operations the registers start.
struct FakeLines : L2ccLineOps {
    std::map<uint32_t, bool> nonSecureLines;
    std::map<uint64_t, uint32_t> held; // line address (secure) -> line index
    std::vector<std::string> calls;

    // Logs the call before it answers, so a miss shows up in calls as well. The held map stands
    // for secure lines only: a non-secure lookup returns -1 for any address.
    int64_t lookup(uint64_t address, bool nonSecure) override {
        calls.push_back("lookup " + std::to_string(address) + (nonSecure ? " ns" : " s"));
        auto it = held.find(address);
        return it != held.end() && !nonSecure ? int64_t(it->second) : -1;
    }
    // The count() test comes first because operator[] alone would insert an entry for each line
    // that is asked about.
    bool lineNonSecure(uint32_t line) override { return nonSecureLines.count(line) && nonSecureLines[line]; }
    void clean(uint32_t line) override { calls.push_back("clean " + std::to_string(line)); }
    void invalidate(uint32_t line) override { calls.push_back("invalidate " + std::to_string(line)); }
    void unlock(uint32_t line) override { calls.push_back("unlock " + std::to_string(line)); }
};

// regs is declared last and so destroyed first, while the parameters, the fake lines and the logs
// its hooks write to still exist.
struct L2ccRegistersTest : ::testing::Test {
    L2ccRegisterParams params;
    FakeLines lines;
    std::vector<std::string> drives;
    std::vector<std::pair<uint32_t, uint32_t>> statusEvents;
    std::vector<std::string> names;
    std::vector<bool> oks;
    int revokes = 0;
    std::unique_ptr<L2ccRegisters> regs;

    // Builds a new register file on the same params and lines. The logs are not cleared, so
    // entries from an earlier instance stay in them. The hooks capture this, which ties the
    // register file to the lifetime of the fixture.
    void make() {
        L2ccRegisters::Hooks hooks;
        hooks.drive = [this](int output, bool asserted) {
            drives.push_back(std::to_string(output) + (asserted ? " set" : " clear"));
        };
        hooks.revokeRoutingDecisions = [this] { ++revokes; };
        hooks.interruptStatus = [this](uint32_t raw, uint32_t mask) { statusEvents.emplace_back(raw, mask); };
        hooks.registerEvent = [this](bool, bool, uint32_t, uint32_t, bool ok, const char* name) {
            names.push_back(name);
            oks.push_back(ok);
        };
        regs = std::make_unique<L2ccRegisters>(params, &lines, hooks);
    }
    void SetUp() override { make(); }
    uint32_t rd(uint32_t offset) { return regs->readRegister(offset, false); }
    // Writes as secure unless ns is set. rd() reads as secure, so the effect of a refused
    // non-secure write can still be checked.
    Status wr(uint32_t offset, uint32_t value, bool ns = false) {
        return regs->writeRegister(offset, value, ns);
    }
};

TEST_F(L2ccRegistersTest, ResetValuesFollowTheParameters) {
    EXPECT_EQ(rd(0x000), 0x410000C4u);
    // The way size code 1 appears twice here, at bit 20 and at bit 8, on top of 0x18000000. The
    // same code at bit 17 of 0x104 gives 0x02020000.
    EXPECT_EQ(rd(0x004), 0x18100100u);
    EXPECT_EQ(rd(0x104), 0x02020000u);
    EXPECT_EQ(rd(0x108), 0x777u);
    EXPECT_EQ(rd(0x10C), 0x777u);
    EXPECT_EQ(regs->ways(), 8u);
    EXPECT_EQ(regs->sets(), 1024u);

    params.cacheId = 5;
    params.associativity = 1;
    params.waySize = 7;
    params.lockdownByMaster = 1;
    params.lockdownByLine = 1;
    // The parameters changed under a live register file, and reset() makes the registers take them
    // up. cacheId 5 lands at bit 10 and adds 0x1400; associativity 1 sets bit 16 of 0x104 and
    // turns 8 ways into 16.
    regs->reset();
    EXPECT_EQ(rd(0x000), 0x410000C4u | (5u << 10));
    EXPECT_EQ(rd(0x104), 0x02000000u | (1u << 16) | (7u << 17));
    // The two lockdown parameters supply bits 25 and 26, the way size code 7 fills bits 22:20 and
    // 10:8, and associativity sets bits 18 and 6.
    EXPECT_EQ(rd(0x004), 0x18000000u | (3u << 25) | (7u << 20) | (7u << 8) | (1u << 18) | (1u << 6));
    EXPECT_EQ(regs->ways(), 16u);
    EXPECT_EQ(regs->sets(), 32768u); // code 7 caps at 32768 sets
}

// Writes through the register file: status and what a secure read sees afterwards.
TEST_F(L2ccRegistersTest, WriteTable) {
    struct Case {
        uint32_t offset, value;
        bool ns;
        Status status;
        uint32_t readBack;
    };
    // Accepted does not mean stored: 0x000 takes a write and keeps its value, and 0xC00 keeps only
    // bits 31:20 and bit 0 of all ones. In the last two rows the top four bits name the way.
    // 0x7FFFFFFF names way 7 of 8 and passes, with the index cut to 10 bits for 1024 sets;
    // 0x8000FFE0 names way 8 and is aborted.
    const Case cases[] = {
        {0x100, 0x12345678, false, L2ccRegisters::kAccepted, 0},
        {0x108, 0xFFFFFFFF, false, L2ccRegisters::kAccepted, 0x777},
        {0x108, 0x1, true, L2ccRegisters::kRefused, 0x777},
        {0xC00, 0xFFFFFFFF, true, L2ccRegisters::kRefused, 0},
        {0xC00, 0xFFFFFFFF, false, L2ccRegisters::kAccepted, 0xFFF00001},
        {0xC04, 0xFFFFFFFF, false, L2ccRegisters::kAccepted, 0xFFF00000},
        {0xF60, 0xFF, true, L2ccRegisters::kRefused, 0},
        {0xF60, 0xFF, false, L2ccRegisters::kAccepted, 0x1F},
        {0xF40, 0xFF, false, L2ccRegisters::kAccepted, 3},
        {0x1F0, 1, true, L2ccRegisters::kRefused, 0},
        {0x1F0, 1, false, L2ccRegisters::kAborted, 0},
        {0x300, 1, false, L2ccRegisters::kAccepted, 0},
        {0x000, 1, false, L2ccRegisters::kAccepted, 0x410000C4},
        {0x214, 0xFFFF, false, L2ccRegisters::kAccepted, 0x1FF},
        {0x214, 0xFFFF, true, L2ccRegisters::kRefused, 0},
        {0x220, 0xFFFF, true, L2ccRegisters::kRefused, 0},
        {0x204, 0xFF, false, L2ccRegisters::kAccepted, 0x3F},
        {0x908, 0x12345, true, L2ccRegisters::kRefused, 0},
        {0x908, 0x12345, false, L2ccRegisters::kAccepted, 0x2345},
        {0x950, 3, false, L2ccRegisters::kAccepted, 1},
        {0x730, 5, true, L2ccRegisters::kAccepted, 0},
        {0x770, 0x8000103F, false, L2ccRegisters::kAccepted, 0x80001020},
        {0x77C, 0xFF, false, L2ccRegisters::kAccepted, 0},
        {0x7BC, 0xFF, false, L2ccRegisters::kAccepted, 0},
        {0x954, 0xFF, false, L2ccRegisters::kAccepted, 0},
        {0x7B8, 0x7FFFFFFF, false, L2ccRegisters::kAccepted, 0x70000000u | (1023u << 5)},
        {0x7B8, 0x8000FFE0, false, L2ccRegisters::kAborted, 0},
    };
    for (const Case& c : cases) {
        // Each row needs a fresh register file. The accepted write to 0x214 leaves 0x1FF, and the
        // refused one in the next row expects to read 0.
        make();
        EXPECT_EQ(wr(c.offset, c.value, c.ns), c.status) << std::hex << c.offset;
        EXPECT_EQ(rd(c.offset), c.readBack) << std::hex << c.offset;
    }
}

TEST_F(L2ccRegistersTest, AuxCtrlOnlyWhileDisabledAndRecomposesCacheType) {
    EXPECT_EQ(wr(0x100, 1), L2ccRegisters::kAccepted);
    EXPECT_EQ(rd(0x100), 1u);
    // With bit 0 of 0x100 set, the write is turned down as a whole and the old value stays. The
    // latency register 0x10C follows the same rule.
    EXPECT_EQ(wr(0x104, (1u << 16) | (3u << 17)), L2ccRegisters::kAborted);
    EXPECT_EQ(rd(0x104), 0x02020000u);
    EXPECT_EQ(wr(0x10C, 0), L2ccRegisters::kAborted);
    EXPECT_EQ(wr(0x100, 0), L2ccRegisters::kAccepted);
    // Bits 11, 14, 15 never stick; bit 25 always reads 1.
    EXPECT_EQ(wr(0x104, 0xFFFFFFFF & ~0x02000000u), L2ccRegisters::kAccepted);
    // The written value is 0xFDFFFFFF. Bit 25 comes back as 1 and bits 11, 14 and 15 as 0, which
    // gives 0xFFFF37FF.
    EXPECT_EQ(rd(0x104), 0xFFFFFFFFu & ~((1u << 11) | (3u << 14)));
    // The cache type follows the way size and associativity just written to 0x104. Bits 25 and 26
    // stay 0, since the lockdown parameters were not changed.
    EXPECT_EQ(rd(0x004), 0x18000000u | (7u << 20) | (7u << 8) | (1u << 18) | (1u << 6));
    EXPECT_EQ(regs->ways(), 16u);
    EXPECT_EQ(regs->sets(), 32768u);
    // Code 3 gives 4096 sets, four times the 1024 of code 1, and bit 16 being clear brings back 8
    // ways.
    EXPECT_EQ(wr(0x104, 3u << 17), L2ccRegisters::kAccepted);
    EXPECT_EQ(regs->sets(), 4096u);
    EXPECT_EQ(regs->ways(), 8u);
}

TEST_F(L2ccRegistersTest, NonSecureLockdownAndInterruptAccessNeedTheirAuxBits) {
    EXPECT_EQ(wr(0x910, 0xF, true), L2ccRegisters::kRefused);
    // Bit 26 opens the lockdown registers to non-secure writes. They come in pairs 8 bytes apart,
    // data first: pair 2 is at 0x900 + 2 * 8 = 0x910, with its instruction half at 0x914.
    EXPECT_EQ(wr(0x104, 1u << 26), L2ccRegisters::kAccepted);
    EXPECT_EQ(wr(0x910, 0xF, true), L2ccRegisters::kAccepted);
    EXPECT_EQ(regs->dataLockdown(2), 0xFu);
    EXPECT_EQ(wr(0x914, 0x3, false), L2ccRegisters::kAccepted);
    EXPECT_EQ(regs->instructionLockdown(2), 0x3u);
    EXPECT_EQ(wr(0x214, 0x80, true), L2ccRegisters::kRefused);
    // A write replaces the whole register, so bit 26 has to be given again next to bit 27, which
    // opens the interrupt mask.
    EXPECT_EQ(wr(0x104, (1u << 26) | (1u << 27)), L2ccRegisters::kAccepted);
    EXPECT_EQ(wr(0x214, 0x80, true), L2ccRegisters::kAccepted);
}

TEST_F(L2ccRegistersTest, EventCountersStoreOnlyForUncountedEvents) {
    // 0x208 selects the event for the counter at 0x210 and 0x204 the one for 0x20C, with the event
    // number from bit 2 up. 0x08 selects event 2, and the counter then accepts a write but does
    // not store it.
    EXPECT_EQ(wr(0x208, 0x08), L2ccRegisters::kAccepted);
    EXPECT_EQ(wr(0x210, 55), L2ccRegisters::kAccepted);
    EXPECT_EQ(rd(0x210), 0u);
    EXPECT_EQ(wr(0x208, 0), L2ccRegisters::kAccepted);
    EXPECT_EQ(wr(0x210, 55), L2ccRegisters::kAccepted);
    EXPECT_EQ(rd(0x210), 55u);
    EXPECT_EQ(wr(0x204, 11u << 2), L2ccRegisters::kAccepted);
    EXPECT_EQ(wr(0x20C, 66), L2ccRegisters::kAccepted);
    EXPECT_EQ(rd(0x20C), 66u);
    // Bit 0 is the part that reads back. Bit 1 clears the counter at 0x210 and leaves 0x20C alone;
    // bit 2, written below, clears 0x20C.
    EXPECT_EQ(wr(0x200, 3), L2ccRegisters::kAccepted);
    EXPECT_EQ(rd(0x200), 1u);
    EXPECT_EQ(rd(0x210), 0u);
    EXPECT_EQ(rd(0x20C), 66u);
    EXPECT_EQ(wr(0x200, 4), L2ccRegisters::kAccepted);
    EXPECT_EQ(rd(0x20C), 0u);
}

TEST_F(L2ccRegistersTest, SlaveErrorMaskAndClear) {
    regs->raiseSlaveError();
    EXPECT_EQ(rd(0x21C), 0x80u);
    EXPECT_EQ(rd(0x218), 0u);
    EXPECT_TRUE(drives.empty());
    EXPECT_EQ(wr(0x214, 0x80), L2ccRegisters::kAccepted);
    // Setting the mask while the raw bit is already pending drives nothing; outputs change on a
    // raise or a clear.
    EXPECT_TRUE(drives.empty());
    EXPECT_EQ(wr(0x220, 0x80), L2ccRegisters::kAccepted);
    EXPECT_EQ(rd(0x21C), 0u);
    // The clear drives output 9 although no set went before it. Output 6 was not asserted and gets
    // no call.
    EXPECT_EQ(drives, (std::vector<std::string>{"9 clear"}));
    ASSERT_EQ(statusEvents.size(), 2u);
    EXPECT_EQ(statusEvents[0], std::make_pair(0x80u, 0x80u));
    EXPECT_EQ(statusEvents[1], std::make_pair(0u, 0x80u));

    // With the mask set a raise drives both outputs; the clear releases both.
    drives.clear();
    regs->raiseSlaveError();
    EXPECT_EQ(rd(0x218), 0x80u);
    EXPECT_EQ(drives, (std::vector<std::string>{"9 set", "6 set"}));
    drives.clear();
    EXPECT_EQ(wr(0x220, 0xFFFFFFFF), L2ccRegisters::kAccepted);
    EXPECT_EQ(drives, (std::vector<std::string>{"9 clear", "6 clear"}));
    EXPECT_EQ(rd(0x218), 0u);
}

TEST_F(L2ccRegistersTest, MaintenanceByAddressAndIndexWay) {
    lines.held[0x80001020] = 77;
    EXPECT_EQ(wr(0x7F0, 0x8000103F), L2ccRegisters::kAccepted);
    // The low five bits are dropped, so 0x8000103F becomes 0x80001020, which is 2147487776. Clean
    // and invalidate each do their own lookup, and clean comes first so that the data is written
    // back before the line goes.
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"lookup 2147487776 s", "clean 77", "lookup 2147487776 s",
                                                     "invalidate 77"}));
    lines.calls.clear();
    // A lookup that finds no line starts no operation, and the write still counts as accepted.
    EXPECT_EQ(wr(0x770, 0x80001020, true), L2ccRegisters::kAccepted);
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"lookup 2147487776 ns"}));

    // Index 3, way 5 of 8 ways: line 3 * 8 + 5.
    lines.calls.clear();
    EXPECT_EQ(wr(0x7F8, (5u << 28) | (3u << 5)), L2ccRegisters::kAccepted);
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"clean 29", "invalidate 29"}));
    // A non-secure write reaches only a non-secure line.
    lines.calls.clear();
    EXPECT_EQ(wr(0x7B8, (5u << 28) | (3u << 5), true), L2ccRegisters::kAccepted);
    EXPECT_TRUE(lines.calls.empty());
    lines.nonSecureLines[29] = true;
    EXPECT_EQ(wr(0x7B8, (5u << 28) | (3u << 5), true), L2ccRegisters::kAccepted);
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"clean 29"}));
    // Way 8 of 8 would be way 0 of the next set: refused, nothing touched, old value kept.
    lines.calls.clear();
    EXPECT_EQ(wr(0x7B8, (8u << 28) | (3u << 5)), L2ccRegisters::kAborted);
    EXPECT_TRUE(lines.calls.empty());
    EXPECT_EQ(rd(0x7B8), (5u << 28) | (3u << 5));
}

TEST_F(L2ccRegistersTest, MaintenanceByWayWalksWaysThenSets) {
    EXPECT_EQ(wr(0x104, 3u << 17), L2ccRegisters::kAccepted); // 8 ways x 4096 sets
    EXPECT_EQ(wr(0x104, 0), L2ccRegisters::kAccepted);        // back to 8 x 1024
    lines.calls.clear();
    // The walk makes two full passes over 1024 sets, clean and then invalidate, hence 2048 calls.
    // Way 1 of set n is line n * 8 + 1, so the first pass ends at 1023 * 8 + 1 = 8185.
    EXPECT_EQ(wr(0x7FC, 0x8002), L2ccRegisters::kAccepted); // way 1 only; bit 15 is beyond 8 ways
    ASSERT_EQ(lines.calls.size(), 2048u);
    EXPECT_EQ(lines.calls[0], "clean 1");
    EXPECT_EQ(lines.calls[1], "clean 9");
    EXPECT_EQ(lines.calls[1023], "clean 8185");
    EXPECT_EQ(lines.calls[1024], "invalidate 1");
    lines.calls.clear();
    lines.nonSecureLines[9] = true;
    EXPECT_EQ(wr(0x954, 0x2, true), L2ccRegisters::kRefused); // lockdown page needs AuxCtrl bit 26
    EXPECT_EQ(wr(0x104, 1u << 26), L2ccRegisters::kAccepted);
    lines.calls.clear();
    EXPECT_EQ(wr(0x954, 0x2, true), L2ccRegisters::kAccepted);
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"unlock 9"}));
    EXPECT_EQ(rd(0x954), 0u);
}

TEST_F(L2ccRegistersTest, CtrlChangesRevokeRoutingOnlyWhenModelled) {
    EXPECT_EQ(wr(0x100, 1), L2ccRegisters::kAccepted);
    EXPECT_EQ(revokes, 0);
    params.cacheStateModelled = true;
    EXPECT_EQ(wr(0x100, 1), L2ccRegisters::kAccepted);
    EXPECT_EQ(revokes, 0); // no change
    EXPECT_EQ(wr(0x100, 0), L2ccRegisters::kAccepted);
    EXPECT_EQ(revokes, 1);
    // Ctrl is already 0 here, so reset() revokes even without a change of value.
    regs->reset();
    EXPECT_EQ(revokes, 2);
}

TEST_F(L2ccRegistersTest, NamesAndRegisterEvents) {
    EXPECT_EQ(L2ccRegisters::registers().size(), 46u);
    EXPECT_STREQ(L2ccRegisters::registerName(0x0F4), "Unknown[0f4]");
    EXPECT_STREQ(L2ccRegisters::registerName(0x93C), "InstructionLockdown7");
    // The table lists the eight data lockdown registers from position 24 and the instruction ones
    // from position 32, although their offsets alternate.
    EXPECT_EQ(L2ccRegisters::registers()[24].name, "DataLockdown0");
    EXPECT_EQ(L2ccRegisters::registers()[32].description, "r9 Instruction Lockdown 0 By Way");
    rd(0x0F4);
    wr(0x0F4, 1);
    wr(0x1F0, 1);
    rd(0x100);
    // An unassigned offset is named differently by reads and writes. The write to 0x0F4 is
    // accepted and reports ok, while the one to 0x1F0 is aborted and does not.
    EXPECT_EQ(names, (std::vector<std::string>{"<unknown>", "Unknown[0f4]", "Unknown[1f0]", "Ctrl"}));
    EXPECT_EQ(oks, (std::vector<bool>{false, true, false, true}));
}

TEST_F(L2ccRegistersTest, BusAccessChecksAndByteOrder) {
    // The low 12 bits of the base are ignored, so the page runs from 0x1F002000 to 0x1F002FFF.
    params.regFileBase = 0x1F002ABC;
    uint8_t data[4] = {};
    EXPECT_TRUE(regs->inPage(0x1F002000));
    EXPECT_TRUE(regs->inPage(0x1F002FFC));
    EXPECT_FALSE(regs->inPage(0x1F003000));
    EXPECT_FALSE(regs->inPage(0x11F002000ull)); // above 4 GiB never aliases the page

    struct Malformed {
        uint64_t address;
        uint32_t bytes, beats;
        bool exclusive;
        uint32_t user;
    };
    // Each row breaks one rule: size, alignment, a single beat, no exclusive access, and bits 26
    // and 27 of user clear.
    const Malformed bad[] = {{0x1F002000, 2, 1, false, 0},        {0x1F002102, 4, 1, false, 0},
                             {0x1F002000, 4, 2, false, 0},        {0x1F002000, 4, 1, true, 0},
                             {0x1F002000, 4, 1, false, 1u << 26}, {0x1F002000, 4, 1, false, 1u << 27}};
    for (const Malformed& m : bad) {
        EXPECT_EQ(regs->busRead(m.address, false, m.bytes, m.beats, m.exclusive, m.user, data), pv::ABORT);
        EXPECT_EQ(regs->busWrite(m.address, false, m.bytes, m.beats, m.exclusive, m.user, data), pv::ABORT);
    }
    // A non-secure write to a secure-only page ends with DECODEABORT before the shape checks.
    EXPECT_EQ(regs->busWrite(0x1F002102, true, 2, 1, false, 0, data), pv::DECODEABORT);
    const uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(regs->busWrite(0x1F0021F0, false, 4, 1, false, 0, one), pv::ABORT);
    EXPECT_EQ(regs->busWrite(0x1F002908, true, 4, 1, false, 0, one), pv::DECODEABORT);

    ASSERT_EQ(regs->busRead(0x1F002000, false, 4, 1, false, 0, data), pv::OK);
    EXPECT_EQ(data[0], 0xC4);
    EXPECT_EQ(data[3], 0x41);

    params.cfgBigEnd = 1;
    ASSERT_EQ(regs->busRead(0x1F002000, false, 4, 1, false, 0, data), pv::OK);
    // The swap applies to bus bytes only. The bytes arrive as 41 00 00 C4, while readRegister()
    // below still returns the plain value.
    EXPECT_EQ(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24,
              0xC4000041u);
    EXPECT_EQ(regs->readRegister(0, false), 0x410000C4u);
    const uint8_t bigOne[4] = {0, 0, 0, 1};
    EXPECT_EQ(regs->busWrite(0x1F002100, false, 4, 1, false, 0, bigOne), pv::OK);
    EXPECT_TRUE(regs->enabled());
}

} // namespace

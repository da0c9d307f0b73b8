// The test engine's protection regions: programming (sizes, alignment, refusals of region numbers
// from the guest), the attribute checks of the three modes against transactions, the sticky failure
// record, the fatal configuration errors, and the report of an unusable output-attribute text.

#include "components/trickbox/gte_api.h"

#include "components/trickbox/trickbox_logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pv::TransactionAttributes;
using Region = ProtectionRegion;

// Collects the texts handed to report() in call order, so a test can compare them exactly. The
// base class sends them to the standard error stream instead.
class ReportingGte : public GTE_API {
public:
    void report(const char* text) override { reports.push_back(text); }
    std::vector<std::string> reports;
};

// Wires one engine to two separate captures: log lines go through the logger into a temporary
// file, and complaints about the output-attribute text go into a string stream. A test programs
// regions, calls messages() to drop what the programming logged, makes an access, then compares
// the return value, the log and the abort record.
class ProtectionTest : public ::testing::Test {
protected:
    ProtectionTest() : console_(std::tmpfile()) {
        logger.setConsole(console_);
        gte.setLogger(&logger);
        gte.setDiagnostics(&diagnostics);
        // The mask puts the size exponent in bits [7:1] of the size-and-enable word, with bit 0 as
        // the enable. A region spans 2^(exponent+1) bytes: 0x17 is enabled with exponent 11, so
        // 2^12 = 0x1000 bytes.
        gte.setRegionSizeFieldMask(0xfe);
    }
    ~ProtectionTest() override { std::fclose(console_); }

    // Everything logged since the last call.
    std::string messages() {
        // The stream was last written, so it has to be flushed and repositioned before it may be
        // read.
        std::fflush(console_);
        std::rewind(console_);
        std::string out;
        // An int, because EOF has to stay distinct from every byte value.
        int c;
        while ((c = std::fgetc(console_)) != EOF)
            out.push_back(static_cast<char>(c));
        // Replacing the file discards what was just read. The logger must be pointed at the new
        // stream before it logs again, since the old one is closed here.
        std::fclose(console_);
        console_ = std::tmpfile();
        logger.setConsole(console_);
        return out;
    }

    TrickboxLogger logger{3, 3, nullptr};
    ReportingGte gte;
    // Receives what configureOutputAttributes() has to say about its text. Tests with a usable,
    // complete text expect it to stay empty.
    std::ostringstream diagnostics;

private:
    std::FILE* console_;
};

TransactionAttributes attributesOf(uint32_t flags, uint64_t extendedId = 0) {
    TransactionAttributes a;
    a.flags = flags;
    a.extendedId = extendedId;
    return a;
}

// NS and NSE together give the security space as NS + 2 x NSE: 0 Secure, 1 NonSecure, 2 Root, 3
// Realm.
constexpr uint32_t NS = TransactionAttributes::kNonSecure;
constexpr uint32_t NSE = TransactionAttributes::kNSE;
constexpr uint32_t PRIV = TransactionAttributes::kPrivileged;
constexpr uint32_t INSTR = TransactionAttributes::kInstruction;
// Outer 1 with the reorder and gather bits: the device predicate of the memory-type table.
constexpr uint32_t DEVICE =
    0x10 | TransactionAttributes::kDeviceReorder | TransactionAttributes::kDeviceGather;

// Packs the transaction's memory attributes into the low flag bits: inner in [3:0], outer in
// [7:4], shareability in [9:8]. For example memory(3, 0xf, 1) is 0x1f3. Arguments are not masked,
// so an oversized one would spill into its neighbour.
uint32_t memory(uint32_t inner, uint32_t outer, uint32_t share = 0) {
    return inner | outer << 4 | share << 8;
}
// Builds the region-word part that turns on the shareability and memory-type checks. One enable
// bit covers both, so a row aimed at one of them must also satisfy the other or switch it off; sh
// = 1 does that for shareability.
uint32_t shMemAttr(uint32_t sh, uint32_t memAttr) {
    return Region::kShMemAttrEnable | sh << Region::kShShift | memAttr << Region::kMemAttrShift;
}

} // namespace

// Runs one access per row against region 0, which is reprogrammed each time. The same mismatch is
// tried in two forms: with bit 31 of the word clear it aborts and leaves no record, with bit 31
// set it lets the access through, logs the line and records the failure.
TEST_F(ProtectionTest, AttributeChecksAgainstTransactions) {
    struct Row {
        // Bits [2:0] choose the space check: 0 none, 1 NonSecure, 2 Secure, 3 Root, 4 Realm. The
        // higher bits enable the other checks, and bit 31 selects recording instead of aborting.
        uint32_t word;
        uint32_t flags;
        bool isRead;
        bool aborts;
        // Must not be null, because the loop dereferences it to tell an empty text from a
        // fragment.
        const char* message; // a fragment of the one line logged, or "" for none
        // Page address combined with one flag per failed check: 1 for S/NS, 2 for shareability or
        // memory type, 4 for InD, 8 for PnU. It stays 0 when the access aborted or passed.
        uint64_t abortInfo;  // what the record reads back afterwards
    };
    // The base is 4 KB aligned, which leaves the low 12 bits of the record free for flags. The
    // access goes to 0x40010, yet the record holds 0x40000 without the offset.
    const uint64_t page = 0x40000;
    // For MemAttr 5 and above, bits [3:2] set the outer type wanted and bits [1:0] the inner one.
    // MemAttr 9 is 0b10 and 0b01, so outer 0x4 with inner 3 passes while outer 0x5 fails. Values
    // 4, 8 and 12 have a zero inner half: they are logged as reserved and fail nothing. In the
    // last row all four flags add up: 1 + 2 + 4 + 8 = 0xf.
    const Row rows[] = {
        // S/NS: the space is non-secure + 2 x NSE.
        {0x2, NS, true, true, "access user read at 0x40010 aborted in S/NS check (ppu 0). Only Secure", 0},
        {0x80000002, NS, true, false, "Only Secure accesses allowed", page | 1},
        {0x2, 0, true, false, "", 0},
        {0x1, PRIV, false, true, "access priv write at 0x40010 aborted in S/NS check (ppu 0). Only NonSecure",
         0},
        {0x1, NS, false, false, "", 0},
        {0x3, 0, true, true, "Only Root accesses allowed", 0},
        {0x3, NS, true, true, "Only Root accesses allowed", 0},
        {0x3, NSE, true, false, "", 0},
        {0x4, NSE, true, true, "Only Realm accesses allowed", 0},
        {0x4, NSE | NS, true, false, "", 0},
        {0x80000004, NS, true, false, "Only Realm accesses allowed", page | 1},
        {0x0, NSE | NS, true, false, "", 0},
        // Shareability: 0 wants 0 or 3, 1 does not check, 2 wants 2, 3 wants 1.
        {shMemAttr(0, 5), memory(3, 3, 3), true, false, "", 0},
        {shMemAttr(0, 5), memory(3, 3, 1), true, true,
         "access  user read at 0x40010 aborted in SH Check (ppu 0)", 0},
        {shMemAttr(1, 5), memory(3, 3, 2), true, false, "", 0},
        {shMemAttr(2, 5), memory(3, 3, 2), true, false, "", 0},
        {shMemAttr(2, 5), memory(3, 3, 1), true, true, "SH Check", 0},
        {shMemAttr(3, 5), memory(3, 3, 1), true, false, "", 0},
        {0x80000000 | shMemAttr(3, 5), memory(3, 3, 0), true, false, "SH Check", page | 2},
        // Memory types.
        {shMemAttr(1, 0), memory(0, 0), true, false, "", 0},
        {shMemAttr(1, 0), memory(0, 0) | DEVICE, true, true, "aborted in MemAttr Check (ppu 0)", 0},
        {shMemAttr(1, 1), memory(1, 0), true, false, "", 0},
        {shMemAttr(1, 1), memory(1, 0) | DEVICE, true, true, "MemAttr Check", 0},
        {shMemAttr(1, 2), memory(0, 0) | DEVICE, true, false, "", 0},
        {shMemAttr(1, 2), memory(0, 0), true, true, "MemAttr Check", 0},
        {shMemAttr(1, 3), memory(1, 0) | DEVICE, true, false, "", 0},
        {shMemAttr(1, 3), memory(0, 0) | DEVICE, true, true, "MemAttr Check", 0},
        {shMemAttr(1, 4), memory(0xf, 0xf), true, false,
         "access 0x40010 MemAttr  Check Enable but Ignore as MemAttr 4 is Reserved (ppu 0)", 0},
        {shMemAttr(1, 8), memory(0, 0), true, false, "MemAttr 8 is Reserved", 0},
        {shMemAttr(1, 12), memory(0, 0), false, false, "MemAttr c is Reserved", 0},
        {shMemAttr(1, 5), memory(3, 3), true, false, "", 0},
        {shMemAttr(1, 5), memory(3, 0xf), true, true, "MemAttr Check", 0},
        {shMemAttr(1, 6), memory(0xa, 3), true, false, "", 0},
        {shMemAttr(1, 6), memory(0xb, 3), true, true, "MemAttr Check", 0},
        {shMemAttr(1, 6), memory(0x2, 3), true, true, "MemAttr Check", 0},
        {shMemAttr(1, 7), memory(0xb, 3), true, false, "", 0},
        {shMemAttr(1, 7), memory(0x5, 3), true, false, "", 0},
        {shMemAttr(1, 9), memory(3, 0x4), true, false, "", 0},
        {shMemAttr(1, 9), memory(3, 0x5), true, true, "MemAttr Check", 0},
        {shMemAttr(1, 10), memory(0x8, 0xe), true, false, "", 0},
        {shMemAttr(1, 11), memory(0x9, 0xe), true, false, "", 0},
        {shMemAttr(1, 11), memory(0x9, 0x2), true, true, "MemAttr Check", 0},
        {shMemAttr(1, 13), memory(3, 0x5), true, false, "", 0},
        {shMemAttr(1, 14), memory(0x4, 0xf), true, false, "", 0},
        {shMemAttr(1, 15), memory(0xf, 0xf), true, false, "", 0},
        {shMemAttr(1, 15), memory(0xe, 0xf), true, true, "MemAttr Check", 0},
        {0x80000000 | shMemAttr(2, 15), memory(0xe, 0xf, 1), true, false, "MemAttr Check", page | 2},
        // Instruction or data.
        {Region::kIndEnable | Region::kIndExpected, INSTR, true, true,
         "access  user read at 0x40010 aborted in InD Check (ppu 0)", 0},
        {Region::kIndEnable | Region::kIndExpected, 0, true, false, "", 0},
        {Region::kIndEnable, 0, true, true, "InD Check", 0},
        {Region::kIndEnable, INSTR, true, false, "", 0},
        {Region::kIndExpected, INSTR, true, false, "", 0},
        {0x80000000 | Region::kIndEnable, 0, false, false, "InD Check", page | 4},
        // Privileged or not.
        {Region::kPnuEnable | Region::kPnuExpected, PRIV, false, true,
         "access  priv write at 0x40010 aborted in PnU Check (ppu 0)", 0},
        {Region::kPnuEnable | Region::kPnuExpected, 0, false, false, "", 0},
        {Region::kPnuEnable, 0, true, true, "PnU Check", 0},
        {Region::kPnuEnable, PRIV, true, false, "", 0},
        {0x80000000 | Region::kPnuEnable, 0, true, false, "PnU Check", page | 8},
        // Several failures of one access add their flags to one record.
        {0x80000001 | shMemAttr(2, 0) | Region::kIndEnable | Region::kPnuEnable, memory(1, 0), true, false,
         "SH Check", page | 0xf},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << row.word << " flags 0x" << row.flags);
        // A result of 0 means the base needed no alignment. The rest of the test is pointless if
        // the region is not in place, hence ASSERT.
        ASSERT_EQ(gte.val_set_ppu_region(0, page, 0x17, row.word), 0);
        // Programming a region logs a line of its own, which would spoil the comparison with an
        // empty log below.
        messages();
        EXPECT_EQ(gte.checkProtection(page + 0x10, attributesOf(row.flags), row.isRead), row.aborts);
        const std::string logged = messages();
        if (*row.message)
            EXPECT_NE(logged.find(row.message), std::string::npos) << logged;
        else
            EXPECT_EQ(logged, "");
        // The record is sticky, so it has to be read in every row; otherwise one row's flags would
        // show up in the next.
        EXPECT_EQ(gte.val_get_ppu_abort_info(), row.abortInfo);
        EXPECT_EQ(gte.val_get_ppu_abort_info(), 0u) << "reading clears the record";
    }
}

// Region 1 covers 0x2000 to 0x2fff. checkProtection() is given no access length, so the start
// address alone decides whether a region applies.
TEST_F(ProtectionTest, ExactLineAndOnlyTheStartAddressMatches) {
    ASSERT_EQ(gte.val_set_ppu_region(1, 0x2000, 0x17, 0x2), 0);
    messages();
    EXPECT_TRUE(gte.checkProtection(0x2ffc, attributesOf(NS), true));
    EXPECT_EQ(
        messages(),
        "GTE_API: access user read at 0x2ffc aborted in S/NS check (ppu 1). Only Secure accesses allowed\n");
    EXPECT_FALSE(gte.checkProtection(0x3000, attributesOf(NS), true));
    // An access starting one byte below the region is not matched, even if it were wide enough to
    // reach into it.
    EXPECT_FALSE(gte.checkProtection(0x1fff, attributesOf(NS), true));
    // Address 0x2000 lies inside the region, so the pass that follows can come from the disabling
    // alone.
    gte.val_enable_ppu_region(1, false);
    EXPECT_FALSE(gte.checkProtection(0x2000, attributesOf(NS), true));
    EXPECT_EQ(messages(), "");
}

// Shows how a base is brought to a multiple of the region size and how sizes too large for 32 bits
// read back. Region 2 is reused for each row.
TEST_F(ProtectionTest, SizesAlignmentAndRegionNumbers) {
    EXPECT_EQ(gte.val_get_ppu_id(), 0x600u);
    struct Row {
        uint32_t sizeAndEnable;
        uint64_t base;
        // 1 says the base had to be moved, not that the call was refused: the region is programmed
        // with the rounded base all the same.
        int32_t result;
        uint64_t alignedBase;
        uint32_t size;
        bool enabled;
    };
    // Rounding adds half the size and clears the low bits: 0x10800 + 0x800 = 0x11000, but 0x107ff
    // + 0x800 = 0x10fff, which drops to 0x10000. An all-ones exponent (0xff) means a single byte,
    // so any base is aligned. For 2^64 bytes, half is 2^63, and adding it to a base of 2^63 wraps
    // to 0.
    const Row rows[] = {
        {0x17, 0x10000, 0, 0x10000, 0x1000, true},
        {0x17, 0x10800, 1, 0x11000, 0x1000, true}, // half way rounds up
        {0x17, 0x107ff, 1, 0x10000, 0x1000, true},
        {0x16, 0x10000, 0, 0x10000, 0x1000, false},
        {0xff, 0x12345, 0, 0x12345, 1, true},
        {0x01, 0x12345, 1, 0x12346, 2, true},
        {0x3f, 0x0, 0, 0, 0xffffffffu, true},                   // 2^32 bytes reads back as the largest size
        {0x7f, 0x8000000000000000ull, 1, 0, 0xffffffffu, true}, // 2^64: the whole space
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.sizeAndEnable << " at " << row.base);
        gte.reports.clear();
        EXPECT_EQ(gte.val_set_ppu_region(2, row.base, row.sizeAndEnable, 0x1234), row.result);
        uint64_t base = 0;
        uint32_t size = 0, attributes = 0;
        ASSERT_TRUE(gte.val_get_ppu_region(2, base, size, attributes));
        EXPECT_EQ(base, row.alignedBase);
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(attributes, 0x1234u);
        EXPECT_EQ(gte.protectionRegionEnabled(2), row.enabled);
        // Moving the base also produces one report; an aligned base produces none. The list is
        // cleared at the top of each row so that reports do not pile up.
        EXPECT_EQ(gte.reports,
                  row.result
                      ? std::vector<std::string>{"Hmmm, val_set_ppu_region() failed but we continue to do it "
                                                 "anyway!  Should we?"}
                      : std::vector<std::string>{});
    }
    // The log prints the 2^64 size as 0x0 because it wraps in 64 bits, while val_get_ppu_region()
    // saturates the same size to 0xffffffff.
    EXPECT_NE(messages().find("GTE_API: Set PPU(2) 7f base 0x0, size 0x0, ctl=1234 enable=1\n"),
              std::string::npos);
    // The whole-space region holds the highest address.
    EXPECT_TRUE(gte.protectionRegion(2)->covers(~uint64_t(0)));

    // Before the test device's set-up the exponent field is bits [5:1]: 0x7f reads as all ones.
    ReportingGte fresh;
    // The same 0x7f meant 2^64 bytes under the fixture's wider mask. Here it is one byte, which is
    // also why the odd base 0x12345 needs no rounding and the result is 0.
    EXPECT_EQ(fresh.val_set_ppu_region(0, 0x12345, 0x7f, 0), 0);
    uint64_t base = 0;
    uint32_t size = 0, attributes = 0;
    ASSERT_TRUE(fresh.val_get_ppu_region(0, base, size, attributes));
    EXPECT_EQ(size, 1u);
}

TEST_F(ProtectionTest, GuestRegionNumbersOutsideTheSixAreRefused) {
    for (int32_t region : {6, 100, -1, INT32_MIN}) {
        // The return value matches that of a rounded base, so it does not tell a refusal apart.
        // The failing read-back below does.
        EXPECT_EQ(gte.val_set_ppu_region(region, 0x1000, 0x17, 0x2), 1) << region;
        uint64_t base = 0;
        uint32_t size = 0, attributes = 0;
        EXPECT_FALSE(gte.val_get_ppu_region(region, base, size, attributes));
        // The outputs are overwritten with all ones on refusal; they do not keep the zeros they
        // started with.
        EXPECT_EQ(base, ~uint64_t(0));
        EXPECT_EQ(size, 0xffffffffu);
        EXPECT_EQ(attributes, 0xffffffffu);
    }
    // The refused numbers must not have landed in a valid slot, for instance through wrapping or
    // truncation.
    for (int32_t region = 0; region < GTE_API::kProtectionRegions; ++region)
        EXPECT_EQ(gte.protectionRegion(region), nullptr) << "nothing was programmed";
    EXPECT_FALSE(gte.checkProtection(0x1000, attributesOf(NS), true));

    // A region never programmed reads back as the refusal too.
    uint64_t base = 0;
    uint32_t size = 0, attributes = 0;
    EXPECT_FALSE(gte.val_get_ppu_region(3, base, size, attributes));
    EXPECT_EQ(attributes, 0xffffffffu);

    // Enabling an out-of-range number (a negative one reads as a large one) enables all six.
    for (int32_t region = 0; region < GTE_API::kProtectionRegions; ++region)
        gte.val_set_ppu_region(region, 0x1000u * (region + 1), 0x16, 0);
    // The regions were programmed disabled (0x16 has bit 0 clear) and the argument here is false
    // too, so the out-of-range number is what turns them on.
    EXPECT_EQ(gte.val_enable_ppu_region(-1, false), 0u);
    for (int32_t region = 0; region < GTE_API::kProtectionRegions; ++region)
        EXPECT_TRUE(gte.protectionRegionEnabled(region)) << region;
    // With a valid number the flag is obeyed and one region changes.
    EXPECT_EQ(gte.val_enable_ppu_region(4, false), 0u);
    EXPECT_FALSE(gte.protectionRegionEnabled(4));
}

// Regions are examined in ascending order until one aborts. Both regions hold address 0x8100, and
// region 1 is the larger: 0x19 gives exponent 12, so 0x2000 bytes.
TEST_F(ProtectionTest, OverlappingRegionsFirstAbortDecides) {
    // Region 0 only records; region 1 aborts: the access is aborted and both log.
    gte.val_set_ppu_region(0, 0x8000, 0x17, 0x80000002);
    gte.val_set_ppu_region(1, 0x8000, 0x19, 0x4);
    messages();
    // A NonSecure access fails both regions, Secure being wanted by region 0 and Realm by region
    // 1. The abort comes from region 1.
    EXPECT_TRUE(gte.checkProtection(0x8100, attributesOf(NS), true));
    const std::string logged = messages();
    EXPECT_NE(logged.find("(ppu 0). Only Secure"), std::string::npos);
    EXPECT_NE(logged.find("(ppu 1). Only Realm"), std::string::npos);
    // A realm access passes region 1; region 0 only records.
    EXPECT_FALSE(gte.checkProtection(0x8100, attributesOf(NS | NSE), true));
    // Both accesses above failed region 0 in the same way, so the sticky record still holds the
    // single flag 1. Reading it also empties it for what follows.
    EXPECT_EQ(gte.val_get_ppu_abort_info(), 0x8000u | 1);

    // Region 0 aborts: region 1 is not examined.
    gte.val_set_ppu_region(0, 0x8000, 0x17, 0x2);
    messages();
    // Region 1 still wants Realm and would fail this access too, so the absence of its line shows
    // that the walk stopped at region 0.
    EXPECT_TRUE(gte.checkProtection(0x8100, attributesOf(NS | PRIV), false));
    const std::string second = messages();
    EXPECT_NE(second.find("(ppu 0)"), std::string::npos);
    EXPECT_EQ(second.find("(ppu 1)"), std::string::npos);
}

// In this mode the region word holds the expected partition id, performance group and space,
// compared with fields that the configured text locates in the extended id. Mismatches are logged
// and recorded, and the access goes through although bit 31 is clear.
TEST_F(ProtectionTest, MpamChecksRecordAndNeverAbort) {
    gte.configureOutputAttributes(
        "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS");
    EXPECT_EQ(diagnostics.str(), "");
    // Places the values where the text above says they are, so the two must be changed together.
    auto encoded = [](uint64_t partid, uint64_t pmg, uint64_t ns) {
        return pmg << 55 | partid << 39 | ns << 38;
    };
    // Bits [30:29] = 1 select the MPAM mode. The partition id sits in [27:12], the group in
    // [11:4], and the space is split: its low bit in bit 3, its high bit in bit 28. word(0x1234,
    // 0x56, 1) is 0x21234568.
    auto word = [](uint32_t partid, uint32_t pmg, uint32_t space) {
        return 1u << 29 | partid << 12 | pmg << 4 | (space & 1) << 3 | (space >> 1) << 28;
    };
    struct Row {
        uint32_t word;
        uint64_t extendedId;
        // Complete lines in the order they are logged, the PARTID mismatch before the PMG one. The
        // S/NS row holds a fragment instead.
        std::vector<std::string> lines;
        // 0x40 stands for PARTID, 0x20 for PMG, 0x10 for the space and 1 for S/NS. Two mismatches
        // combine, as in 0x40 | 0x20 = 0x60.
        uint64_t flags;
    };
    const Row rows[] = {
        {word(0x1234, 0x56, 1), encoded(0x1234, 0x56, 1), {}, 0},
        {word(0x1234, 0x56, 1),
         encoded(0x1235, 0x56, 1),
         {"GTE_API: Access with MPAM PARTID = 4661 at 0x5000 aborted (ppu 0). Expected MPAM PARTID = 4660\n"},
         0x40},
        {word(0x1234, 0x56, 1),
         encoded(0x1235, 0x57, 1),
         {"GTE_API: Access with MPAM PARTID = 4661 at 0x5000 aborted (ppu 0). Expected MPAM PARTID = 4660\n",
          "GTE_API: Access with MPAM PMG = 87 at 0x5000 aborted (ppu 0). Expected MPAM PMG = 86\n"},
         0x60},
        {word(0x1234, 0x56, 1),
         encoded(0x1234, 0x56, 0),
         {"GTE_API: Access with MPAM_NS = 0 at 0x5000 aborted (ppu 0). Expected value = 1\n"},
         0x10},
        // Without RME the decoded space is 0 or 1: an expected 2 or 3 never matches.
        {word(0x1234, 0x56, 3),
         encoded(0x1234, 0x56, 1),
         {"GTE_API: Access with MPAM_NS = 1 at 0x5000 aborted (ppu 0). Expected value = 3\n"},
         0x10},
        // The S/NS check runs in this mode too, recording without aborting.
        {word(0, 0, 0) | 0x2, encoded(0, 0, 0), {"Only Secure accesses allowed"}, 0x1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.word);
        gte.val_set_ppu_region(0, 0x5000, 0x17, row.word);
        messages();
        // The NonSecure flag matters in the last row alone, because the other words leave the
        // space check in bits [2:0] off.
        EXPECT_FALSE(gte.checkProtection(0x5000, attributesOf(NS, row.extendedId), true));
        const std::string logged = messages();
        std::string expected;
        for (const std::string& line : row.lines)
            expected += line;
        // A nonzero S/NS field marks the row whose expected text is a fragment, so it is searched
        // for instead of compared whole.
        if (row.word & 0x7)
            EXPECT_NE(logged.find(expected), std::string::npos) << logged;
        else
            EXPECT_EQ(logged, expected);
        EXPECT_EQ(gte.val_get_ppu_abort_info(), row.flags ? (0x5000 | row.flags) : 0);
    }
}

// With RME the space is two bits wide and is taken from two separate extended-id bits: 38 supplies
// the low one and 37 the high one. The log then names it MPAM_SP.
TEST_F(ProtectionTest, MpamSpaceWithRme) {
    gte.setHasRme(true);
    gte.configureOutputAttributes("ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, "
                                  "ExtendedID[38]=MPAM_SP[0], ExtendedID[37]=MPAM_SP[1]");
    EXPECT_EQ(diagnostics.str(), "");
    gte.val_set_ppu_region(0, 0x5000, 0x17, 1u << 29 | 1u << 28); // space 2
    messages();
    // Bit 37 alone decodes to space 2 and matches. Bit 38 alone, tried next, decodes to 1 and is
    // recorded.
    EXPECT_FALSE(gte.checkProtection(0x5000, attributesOf(0, uint64_t(1) << 37), true));
    EXPECT_EQ(messages(), "");
    EXPECT_FALSE(gte.checkProtection(0x5000, attributesOf(0, uint64_t(1) << 38), true));
    EXPECT_EQ(messages(), "GTE_API: Access with MPAM_SP = 1 at 0x5000 aborted (ppu 0). Expected value = 2\n");
    EXPECT_EQ(gte.val_get_ppu_abort_info(), 0x5000u | 0x10);
}

// Bits [30:29] = 2 select the MECID mode, with the expected id starting at bit 3. As with MPAM, a
// mismatch is logged and recorded under flag 0x80 but does not abort.
TEST_F(ProtectionTest, MecidCheck) {
    // MPAM_NS is not used by this check. It is named because a text without a space symbol draws a
    // warning.
    gte.configureOutputAttributes("ExtendedID[15:0]=MECID, ExtendedID[38]=MPAM_NS");
    gte.val_set_ppu_region(3, 0x7000, 0x17, 2u << 29 | 0x1234u << 3);
    messages();
    EXPECT_FALSE(gte.checkProtection(0x7008, attributesOf(0, 0x1234), true));
    EXPECT_EQ(messages(), "");
    EXPECT_FALSE(gte.checkProtection(0x7008, attributesOf(0, 0x1235), false));
    EXPECT_EQ(messages(),
              "GTE_API: Access with MECID = 4661 at 0x7008 aborted (ppu 3). Expected MECID = 4660\n");
    EXPECT_EQ(gte.val_get_ppu_abort_info(), 0x7000u | 0x80);
}

// A text that cannot be parsed is reported when it is configured, before any access. The help that
// follows depends on RME, so setHasRme() has to come before configureOutputAttributes().
TEST_F(ProtectionTest, UnusableOutputAttributeTextIsReportedAtSetUp) {
    for (bool rme : {false, true}) {
        ReportingGte fresh;
        std::ostringstream out;
        fresh.setDiagnostics(&out);
        fresh.setHasRme(rme);
        fresh.configureOutputAttributes("ExtendedID[3:0]=NoSuchSymbol");
        const std::string text = out.str();
        // Position 0 requires the output to begin with this text, whereas the help may stand
        // anywhere after it.
        EXPECT_EQ(text.find("Error while processing parameter \"output_attributes_parameter_of_core\": "), 0u)
            << text;
        const std::string help =
            std::string(
                "Correct format is output_attributes_parameter_for_core=\"ExtendedID[62:55]=MPAM_PMG, "
                "ExtendedID[54:39]=MPAM_PARTID, ") +
            (rme ? "ExtendedID[38]=MPAM_SP[0], ExtendedID[37]=MPAM_SP[1]" : "ExtendedID[38]=MPAM_NS") + "\".";
        EXPECT_NE(text.find(help), std::string::npos) << text;
    }
    // A text without the space symbol is usable but warned about.
    ReportingGte warned;
    std::ostringstream out;
    warned.setDiagnostics(&out);
    warned.configureOutputAttributes("ExtendedID[15:0]=MECID");
    EXPECT_EQ(out.str(), "MPAM_NS (or MPAM_SP for RME) should be set\n\n");
}

// mustSeeRange() answers for the pages of enabled regions. The attribute word 0 asks for no check
// at all, so being enabled is enough to have the page watched.
TEST_F(ProtectionTest, WatchedPagesOfEnabledRegions) {
    gte.val_set_ppu_region(0, 0x20000, 0x17, 0);
    GteAccess access;
    access.beatSize = 4;
    // The first and the last word of the page 0x20000 to 0x20fff. The words just outside it,
    // 0x21000 and 0x1fffc, must not be watched.
    for (uint64_t address : {0x20000ull, 0x20ffcull}) {
        access.address = address;
        EXPECT_TRUE(gte.mustSeeRange(access)) << std::hex << address;
    }
    access.address = 0x21000;
    EXPECT_FALSE(gte.mustSeeRange(access));
    access.address = 0x1fffc;
    EXPECT_FALSE(gte.mustSeeRange(access));
    gte.val_enable_ppu_region(0, false);
    access.address = 0x20000;
    EXPECT_FALSE(gte.mustSeeRange(access));
}

using ProtectionDeathTest = ProtectionTest;

// Bad configurations are accepted when programmed and end the process at the first access that
// meets the region. EXPECT_DEATH runs that access in a child process, so the engine here survives
// and serves the next row.
TEST_F(ProtectionDeathTest, ConfigurationErrorsEndTheProcess) {
    // The fixture's engine would not do: it keeps reports in a vector, and the death check can
    // match nothing but the standard error stream.
    GTE_API plain; // reports on the standard error stream
    plain.setRegionSizeFieldMask(0xfe);
    // Word 7 with the MPAM mode expects the S/NS message although no output attributes were
    // configured, so that field is checked first. The last two rows die because
    // configureOutputAttributes() was never called on this engine.
    const struct {
        uint32_t word;
        const char* text;
    } rows[] = {
        {0x5, "GTE: Fatal Error: Invalid value programmed in register PPU_Attributes S/NS field. Valid "
              "values: 0-4. "
              "Incorrectly configured to :5"},
        {0x7 | 1u << 29, "Incorrectly configured to :7"},
        {3u << 29,
         "GTE: Fatal Error: Invalid value programmed in register PPUAttributes EDE field. Valid values 0x0 "
         "and 0x1. Incorrectly configured to :3"},
        {1u << 29,
         "GTE: Fatal Error: Check the value passed to parameter \"output_attributes_parameter_of_core\"."},
        {2u << 29,
         "GTE: Fatal Error: Check the value passed to parameter \"output_attributes_parameter_of_core\"."},
    };
    std::ostringstream quiet;
    plain.setDiagnostics(&quiet);
    for (const auto& row : rows) {
        plain.val_set_ppu_region(0, 0x1000, 0x17, row.word);
        std::string pattern;
        for (const char* p = row.text; *p; ++p) {
            // EXPECT_DEATH takes a regular expression, so special characters are escaped to match
            // literally: "0-4." becomes "0-4\.".
            if (std::string("\\^$.|?*+()[]{}").find(*p) != std::string::npos) pattern += '\\';
            pattern += *p;
        }
        EXPECT_DEATH(plain.checkProtection(0x1000, attributesOf(0), true), pattern) << row.text;
    }
}

// Call-frame information: loading CIEs and FDEs, the instruction interpreter, the query for an
// address and the traced listing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debuginfo/dwarf_call_frame.h"
#include "tests/debuginfo/dwarf_builder.h"

namespace {

using namespace DebugInfoDB;
using test::Bytes;

struct Outcome {
    int32_t cfaRegister = 0, cfaOffset = 0;
    RegisterRules rules;
    std::string out, err;
};

// Runs `code` from 0x8000 with code alignment 1, data alignment -4 and no initial rules. The
// default target, the highest address, lets the code run to its end; cfaOffset gives the offset to
// start from, so that a test can see whether it comes back.
Outcome execute(const DWARFCallFrameInfoDB& db, std::initializer_list<uint8_t> code, uint64_t target = ~0ull,
            bool trace = false, int32_t cfaOffset = 0) {
    Outcome r;
    r.cfaOffset = cfaOffset;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    db.ExecuteCallFrameInstructions(std::vector<uint8_t>(code), 0x8000, target, 1, -4, RegisterRules(), trace,
                                    r.cfaRegister, r.cfaOffset, r.rules);
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

RegisterRule ruleOf(const Outcome& r, size_t reg) { return reg < r.rules.size() ? r.rules[reg] : RegisterRule(); }

// A section with one CIE (code alignment 1, data alignment -4, return address r14, def_cfa r13 0)
// and FDEs given as (CIE pointer, location, range, instructions).
struct Fde {
    uint32_t cie;
    uint32_t location, range;
    std::vector<uint8_t> code;
};
Bytes section(std::vector<Fde> fdes, bool withCie = true) {
    Bytes b;
    // The CIE takes 16 bytes, so its length is 12 and the first FDE starts at 0x10. The patch
    // value must be read after the chained writes, an order that C++17 guarantees.
    if (withCie) b.U32(0).U32(0xFFFFFFFF).U8(1).U8(0).Uleb(1).Sleb(-4).U8(14).Raw({0x0C, 13, 0}).Patch32(0, b.size() - 4);
    for (const Fde& f : fdes) {
        const uint32_t at = b.size();
        b.U32(0).U32(f.cie).U32(f.location).U32(f.range);
        b.data.insert(b.data.end(), f.code.begin(), f.code.end());
        b.Patch32(at, b.size() - at - 4);
    }
    return b;
}

// Loads as little-endian with 4-byte addresses and returns the warnings, so an empty string means
// a load without complaint.
std::string load(DWARFCallFrameInfoDB& db, const Bytes& b) {
    testing::internal::CaptureStderr();
    db.LoadDWARF(b.ptr(), b.size(), false, 4);
    return testing::internal::GetCapturedStderr();
}

TEST(DwarfCallFrame, LoadsCieAndFde) {
    DWARFCallFrameInfoDB db;
    EXPECT_EQ(load(db, section({{0, 0x8000, 0x100, {}}})), "");
    ASSERT_EQ(db.cies().size(), 1u);
    ASSERT_EQ(db.fdes().size(), 1u);
    EXPECT_EQ(db.cies()[0].codeAlignment, 1u);
    EXPECT_EQ(db.cies()[0].dataAlignment, -4);
    EXPECT_EQ(db.cies()[0].returnAddressRegister, 14);
    // lastAddress is inclusive: 0x8000 + 0x100 - 1.
    EXPECT_EQ(db.fdes()[0].lastAddress, 0x80FFu);
    EXPECT_EQ(db.fdes()[0].cieIndex, 0u);

    int32_t reg, offset, ra;
    RegisterRules rules;
    EXPECT_TRUE(db.GetCallFrameInfo(0x80FF, reg, offset, ra, rules));
    EXPECT_EQ(reg, 13);
    EXPECT_EQ(ra, 14);
    EXPECT_FALSE(db.GetCallFrameInfo(0x8100, reg, offset, ra, rules));
    // reg held 13 from the query before, so 0 shows that a failed query resets it.
    EXPECT_EQ(reg, 0);
    EXPECT_TRUE(rules.empty());
}

// Version 1 holds the return address register in a byte; version 3 in a ULEB128 number; version 4
// adds the address and segment selector sizes after the augmentation.  From 128 on the number takes
// two bytes, the first of which read as a byte gives the same register: only the instructions after
// it tell the layouts apart.
TEST(DwarfCallFrame, CieLayoutByVersion) {
    struct Case {
        uint8_t version;
        // 0x04 is the code alignment 4 and 0x78 the SLEB128 number -8; the leading 8, 0 of version
        // 4 are its two size bytes.
        std::vector<uint8_t> afterAugmentation; // up to the return address register
        uint8_t returnAddress;
    } cases[] = {
        {1, {0x04, 0x78, 30}, 30},
        {1, {0x04, 0x78, 200}, 200},
        {3, {0x04, 0x78, 30}, 30},
        {3, {0x04, 0x78, 0x80, 0x01}, 128},
        {3, {0x04, 0x78, 0xC8, 0x01}, 200},
        {4, {8, 0, 0x04, 0x78, 30}, 30},
        {4, {8, 0, 0x04, 0x78, 0xFF, 0x01}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("return address register " + std::to_string(c.returnAddress));
        Bytes b;
        b.U32(0).U32(0xFFFFFFFF).U8(c.version).U8(0);
        b.data.insert(b.data.end(), c.afterAugmentation.begin(), c.afterAugmentation.end());
        // A reader that took just one byte of C8 01 would find 200 all the same but hand over 01
        // 0C 1F 00 as instructions, which the comparison below catches.
        b.Raw({0x0C, 31, 0});
        b.Patch32(0, b.size() - 4);
        const uint32_t at = b.size();
        b.U32(0).U32(0).U32(0x8000).U32(0x10).Patch32(at, b.size() - at - 4);
        DWARFCallFrameInfoDB db;
        EXPECT_EQ(load(db, b), "") << int(c.version);
        ASSERT_EQ(db.cies().size(), 1u);
        EXPECT_EQ(db.cies()[0].version, c.version);
        EXPECT_EQ(db.cies()[0].codeAlignment, 4u) << int(c.version);
        EXPECT_EQ(db.cies()[0].dataAlignment, -8) << int(c.version);
        EXPECT_EQ(db.cies()[0].returnAddressRegister, c.returnAddress) << int(c.version);
        EXPECT_EQ(db.cies()[0].instructions, (std::vector<uint8_t>{0x0C, 31, 0})) << int(c.version);
        int32_t reg, offset, ra;
        RegisterRules rules;
        EXPECT_TRUE(db.GetCallFrameInfo(0x8004, reg, offset, ra, rules));
        EXPECT_EQ(reg, 31) << int(c.version);
        EXPECT_EQ(ra, c.returnAddress) << int(c.version);
    }
}

TEST(DwarfCallFrame, BadCiePointersAndMissingCies) {
    DWARFCallFrameInfoDB db;
    EXPECT_EQ(load(db, section({{0x40, 0x8000, 0x10, {}}})),
              "DWARFCallFrameInfoDB::LoadDWARF: FDE entry 0 is pointing to invalid address 0x00000040\n");
    // The FDE is kept, with index 0, in spite of the warning. Without any CIE, as in the next
    // load, the FDEs are dropped.
    EXPECT_EQ(db.fdes()[0].cieIndex, 0u);

    EXPECT_EQ(load(db, section({{0, 0x8000, 0x10, {}}, {4, 0x9000, 0x10, {}}}, false)),
              "DWARFCallFrameInfoDB::LoadDWARF: FDE entry 0 is pointing to invalid address 0x00000000\n"
              "DWARFCallFrameInfoDB::LoadDWARF: FDE entry 1 is pointing to invalid address 0x00000004\n"
              "DWARFCallFrameInfoDB::LoadDWARF: CIE list is empty, no useful call frame info available\n");
    EXPECT_TRUE(db.fdes().empty());

    EXPECT_EQ(load(db, Bytes().Raw({1, 2, 3, 4, 5, 6, 7})),
              "DWARFCallFrameInfoDB::LoadDWARF: FDE list is empty, no useful call frame info available\n"
              "DWARFCallFrameInfoDB::LoadDWARF: CIE list is empty, no useful call frame info available\n");
}

TEST(DwarfCallFrame, CutSectionsKeepWhatWasParsed) {
    const Bytes whole = section({{0, 0x8000, 0x10, {0x41}}, {0, 0x9000, 0x10, {0x42}}});
    // Tries every prefix, from nothing to all 50 bytes. What counts is that loading returns
    // wherever an entry is cut, so the warnings are ignored and only an upper bound is checked.
    for (uint32_t cut = 0; cut <= whole.size(); ++cut) {
        Bytes part;
        part.data.assign(whole.data.begin(), whole.data.begin() + cut);
        DWARFCallFrameInfoDB db;
        load(db, part);
        EXPECT_LE(db.fdes().size(), 2u);
    }
}

TEST(DwarfCallFrame, AdvancePastTargetStops) {
    DWARFCallFrameInfoDB db;
    // 0x44 advances by 4, and 0x8E, 2 stores r14 at 2 * -4 = -8. The first advance reaches the
    // target exactly and the run goes on; the second passes it to 0x8008, is still traced and
    // stops the run, so the rule for r4 is not set.
    const Outcome r = execute(db, {0x44, 0x8E, 2, 0x44, 0x84, 3}, 0x8004, true);
    EXPECT_EQ(ruleOf(r, 14), (RegisterRule{DW_CFA_RR_offset, -8}));
    EXPECT_EQ(r.rules.size(), 15u);
    EXPECT_EQ(r.out, "  DW_CFA_advance_loc: 4 to 00008004\n"
                     "  DW_CFA_offset: r14 at cfa-8\n"
                     "  DW_CFA_advance_loc: 4 to 00008008\n");
}

TEST(DwarfCallFrame, RememberAndRestoreState) {
    DWARFCallFrameInfoDB db;
    // Remember, set the offset to 16, restore. By default the restore leaves the offset at 16;
    // with restore_cfa_with_state it returns to 4. The register rules come back in the third run,
    // where the rule for r5 disappears.
    EXPECT_EQ(execute(db, {0x0A, 0x0E, 16, 0x0B}, ~0ull, false, 4).cfaOffset, 16);
    db.restore_cfa_with_state = true;
    EXPECT_EQ(execute(db, {0x0A, 0x0E, 16, 0x0B}, ~0ull, false, 4).cfaOffset, 4);
    const Outcome rules = execute(db, {0x0A, 0x85, 1, 0x0B});
    EXPECT_TRUE(rules.rules.empty());
    const Outcome empty = execute(db, {0x0B}, ~0ull, false, 4);
    EXPECT_EQ(empty.cfaOffset, 4);
    EXPECT_TRUE(empty.rules.empty());
}

TEST(DwarfCallFrame, RegisterRuleGrowth) {
    DWARFCallFrameInfoDB db;
    const Outcome r = execute(db, {0x09, 7, 3});
    ASSERT_EQ(r.rules.size(), 8u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(r.rules[i].kind, DW_CFA_RR_unspecified);
    EXPECT_EQ(r.rules[7], (RegisterRule{DW_CFA_RR_register, 3}));
}

TEST(DwarfCallFrame, HugeRegisterIsSkipped) {
    DWARFCallFrameInfoDB db;
    // r4096 is refused with a warning; the next instruction still applies.
    const Outcome r = execute(db, {0x09, 0x80, 0x20, 3, 0x85, 1});
    // The refused instruction must still consume its operand 3, or that byte would be read as an
    // opcode and take 0x85 with it.
    EXPECT_EQ(r.rules.size(), 6u);
    EXPECT_EQ(r.rules[5], (RegisterRule{DW_CFA_RR_offset, -4}));
    EXPECT_NE(r.err.find("register 4096"), std::string::npos);
    // FF 1F is 127 + 31 * 128 = 4095, the highest register accepted, one below the refused 80 20.
    EXPECT_EQ(execute(db, {0x09, 0xFF, 0x1F, 3}).rules.size(), 4096u);
}

TEST(DwarfCallFrame, DefCfaSf) {
    DWARFCallFrameInfoDB db;
    Outcome r = execute(db, {0x12, 13, 0x7E});
    EXPECT_EQ(r.cfaRegister, 13);
    EXPECT_EQ(r.cfaOffset, -8);
    db.fold_negative_sf_cfa_offset = true;
    EXPECT_EQ(execute(db, {0x12, 13, 0x7E}).cfaOffset, 8);
}

TEST(DwarfCallFrame, UnknownAndUnsupportedInstructions) {
    DWARFCallFrameInfoDB db;
    Outcome r = execute(db, {0x2E, 0x85, 1});
    EXPECT_EQ(r.err, "DWARFCallFrameInfoDB::ExecuteCallFrameInstructions: warning: unknown call frame instruction "
                     "0x2E ignored\n");
    EXPECT_EQ(ruleOf(r, 5), (RegisterRule{DW_CFA_RR_offset, -4}));
    // Unsupported instructions must still step over their operands: two ULEB128 numbers of two
    // bytes for 0x14, then for 0x10 a register, a length of 2 and that many block bytes. The rules
    // for r5 and r6 show that reading resumed at the right byte.
    r = execute(db, {0x14, 0x81, 0x01, 0x82, 0x01, 0x85, 1, 0x10, 2, 2, 0xAA, 0xBB, 0x86, 1});
    EXPECT_EQ(ruleOf(r, 5), (RegisterRule{DW_CFA_RR_offset, -4}));
    EXPECT_EQ(ruleOf(r, 6), (RegisterRule{DW_CFA_RR_offset, -4}));
    EXPECT_NE(r.err.find("DW_CFA_val_offset not yet supported"), std::string::npos);
    EXPECT_NE(r.err.find("DW_CFA_expresssion not yet supported"), std::string::npos);
}

TEST(DwarfCallFrame, CutOperandReadsZero) {
    DWARFCallFrameInfoDB db;
    // The offset operand is missing; it reads as 0 and the rule for r4 is set all the same.
    const Outcome r = execute(db, {0x05, 4});
    EXPECT_EQ(ruleOf(r, 4), (RegisterRule{DW_CFA_RR_offset, 0}));
}

TEST(DwarfCallFrame, DumpTracesCieAndFdes) {
    DWARFCallFrameInfoDB db;
    load(db, section({{0, 0x8000, 0x100, {0x44, 0x8E, 2}}, {0, 0x9000, 0x10, {}}}));
    testing::internal::CaptureStdout();
    db.Dump();
    // The first column is the entry's offset and the second its length without the 4 length bytes,
    // so the last FDE starts at 0x10 + 4 + 0x0F = 0x23. The pc range prints with an exclusive end,
    // and an FDE without instructions prints its header line alone.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n00000000 0000000c ffffffff CIE\n"
              "  Version:               1\n"
              "  Augmentation:          \"\"\n"
              "  Code alignment factor: 1\n"
              "  Data alignment factor: -4\n"
              "  Return address column: 14\n\n"
              "  DW_CFA_def_cfa: r13 ofs 0\n"
              "\n00000010 0000000f 00000000 FDE cie=00000000 pc=00008000..00008100\n"
              "  DW_CFA_advance_loc: 4 to 00008004\n"
              "  DW_CFA_offset: r14 at cfa-8\n"
              "\n00000023 0000000c 00000000 FDE cie=00000000 pc=00009000..00009010\n");
}

} // namespace

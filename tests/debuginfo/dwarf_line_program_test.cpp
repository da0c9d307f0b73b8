// DWARF line-number programs: header checks, the state machine's rows, paths, programs found
// through the units, and programs cut off inside their tables or operands.

#include <gtest/gtest.h>

#include <sstream>

#include "debuginfo/line_info_db.h"
#include "tests/debuginfo/dwarf_builder.h"

namespace dwarf_line_program_test {

namespace {

using namespace DebugInfoDB;
using test::Bytes;
using test::DwarfBuilder;
using test::LineProgramBuilder;

std::string rowsOf(LineInfoDB& table) {
    std::ostringstream os;
    for (const LineEntry& e : table.entries())
        os << std::hex << e.address << std::dec << " " << table.getFile(e.file).name << ":" << e.line
           << (e.isStmt ? " S" : "") << (e.endSequence ? " E" : "") << "\n";
    return os.str();
}

LineProgramBuilder::Header header(unsigned version = 2) {
    LineProgramBuilder::Header h;
    h.version = version;
    h.directories = {"/src"};
    h.files = {{"a.c", 1}, {"b.h", 0}};
    return h;
}

// Special opcode for a line step of `dl` and an address step of `da` with the header's defaults.
uint8_t special(int dl, unsigned da) { return static_cast<uint8_t>((dl + 5) + 14 * da + 13); }

std::string run(const std::vector<uint8_t>& bytes, int addressSize = 4, bool bigEndian = false) {
    LineInfoDB table;
    table.runLineProgram(bytes.data(), static_cast<uint32_t>(bytes.size()), bigEndian, addressSize);
    return rowsOf(table);
}

std::vector<uint8_t> basicProgram(unsigned version = 2, int addressWidth = 4, bool bigEndian = false,
                                  bool dwarf64 = false) {
    LineProgramBuilder p(bigEndian, dwarf64);
    p.Begin(header(version));
    p.SetAddress(0x1000, addressWidth);
    p.bytes.U8(special(2, 0));                        // 0x1000 line 3
    p.bytes.U8(4).Uleb(2).U8(special(1, 4));          // file b.h, 0x1004 line 4
    p.bytes.U8(6).U8(2).Uleb(8).U8(1);                // not a statement, 0x100c line 4
    p.bytes.U8(3).Sleb(-3).U8(9).U16(0x10).U8(1);     // line 1 at 0x101c
    p.EndSequence();
    p.End();
    return p.bytes.data;
}

TEST(DwarfLineProgram, RunsTheStateMachine) {
    EXPECT_EQ(run(basicProgram()), "1000 /src/a.c:3 S\n"
                                   "1004 b.h:4 S\n"
                                   "100c b.h:4\n"
                                   "101c b.h:1\n"
                                   "101c b.h:1 E\n");
    EXPECT_EQ(run(basicProgram(2, 4, true), 4, true), run(basicProgram()));
}

TEST(DwarfLineProgram, SetAddressReadsTheWidthItsLengthGives) {
    struct Case {
        const char* what;
        unsigned version;
        int operandWidth;
        bool dwarf64;
        int imageAddressSize;
    } cases[] = {
        {"version 2, 8-byte operand, 64-bit image", 2, 8, false, 8},
        // Assemblers write version 3 with 8-byte operands for 64-bit images.
        {"version 3, 8-byte operand, 64-bit image", 3, 8, false, 8},
        {"version 3, 4-byte operand, 64-bit image", 3, 4, false, 8},
        {"version 2, 2-byte operand", 2, 2, false, 4},
        {"64-bit format, 8-byte operand, 32-bit image", 2, 8, true, 4},
        {"64-bit format, 4-byte operand", 3, 4, true, 8},
        {"image address size 3", 2, 4, false, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(basicProgram(c.version, c.operandWidth, false, c.dwarf64), c.imageAddressSize),
                  run(basicProgram()))
            << c.what;
    EXPECT_EQ(run(basicProgram(3, 8, true), 8, true), run(basicProgram())) << "big-endian";
    // Addresses above 4 GiB are kept whole.
    LineProgramBuilder p;
    p.Begin(header(3));
    p.SetAddress(0x400000020ull, 8);
    p.bytes.U8(special(0, 0));
    p.EndSequence();
    p.End();
    EXPECT_EQ(run(p.bytes.data, 8), "400000020 /src/a.c:1 S\n400000020 /src/a.c:1 S E\n");
    // An operand of any other width abandons the program at the first set_address.
    EXPECT_EQ(run(basicProgram(2, 3)), "");
}

TEST(DwarfLineProgram, RefusedHeaders) {
    struct Case {
        const char* what;
        void (*change)(LineProgramBuilder::Header&);
    } cases[] = {
        {"version 4", [](LineProgramBuilder::Header& h) { h.version = 4; }},
        {"default_is_stmt 2", [](LineProgramBuilder::Header& h) { h.defaultIsStmt = 2; }},
        {"minimum_instruction_length 0", [](LineProgramBuilder::Header& h) { h.minimumInstructionLength = 0; }},
        {"line_range 0", [](LineProgramBuilder::Header& h) { h.lineRange = 0; }},
    };
    for (const Case& c : cases) {
        LineProgramBuilder::Header h = header();
        c.change(h);
        LineProgramBuilder p;
        p.Begin(h);
        p.SetAddress(0x1000, 4);
        p.bytes.U8(0x20).U8(8).U8(0xF0);
        p.EndSequence();
        p.End();
        EXPECT_EQ(run(p.bytes.data), "") << c.what;
    }
    std::vector<uint8_t> shortSection = basicProgram();
    shortSection.resize(15);
    EXPECT_EQ(run(shortSection), "");
}

TEST(DwarfLineProgram, OpcodeBaseZeroMakesEveryOpcodeSpecial) {
    LineProgramBuilder::Header h = header();
    h.opcodeBase = 0;
    h.lineBase = 0;
    h.lineRange = 16;
    LineProgramBuilder p;
    p.Begin(h);
    p.bytes.U8(0x00).U8(0x01).U8(0x21); // +0/+0, +0/+1, +2 addresses/+1
    p.End();
    EXPECT_EQ(run(p.bytes.data), "0 /src/a.c:1 S\n0 /src/a.c:2 S\n2 /src/a.c:3 S\n");
}

TEST(DwarfLineProgram, NoRowWhileLineAndFileAreZero) {
    LineProgramBuilder::Header h = header();
    h.files.clear(); // the file register starts at table index 0, which no file holds yet
    LineProgramBuilder p;
    p.Begin(h);
    p.bytes.U8(3).Sleb(-1).U8(1).U8(special(0, 1)); // line 0: nothing
    p.EndSequence();                                // always a row
    p.End();
    EXPECT_EQ(run(p.bytes.data), "1 :0 S E\n");
}

TEST(DwarfLineProgram, FilePaths) {
    const std::vector<std::string> dirs = {"", "/home/x/", "inc"};
    struct Case {
        const char* name;
        unsigned directory;
        const char* path;
    } cases[] = {
        {"src/./a/../b.c", 1, "/home/x/src/b.c"},
        {"../../inc/h.h", 0, "../../inc/h.h"},
        {"C:\\work\\m.c", 0, "C:/work/m.c"},
        {"a/../../b", 0, "../b"},
        {"/x/../..", 0, "/.."},
        {"./", 0, ""},
        {"h.h", 2, "inc/h.h"},
        {"/abs/h.h", 2, "/abs/h.h"},
        {"h.h", 7, "h.h"},
    };
    for (const Case& c : cases) {
        LineProgramFile file;
        file.name = c.name;
        file.directoryIndex = c.directory;
        EXPECT_EQ(buildFilePath(file, dirs), c.path) << c.name;
    }
}

TEST(DwarfLineProgram, FileAttributesAndDefinedFiles) {
    LineProgramBuilder p;
    p.Begin(header());
    p.bytes.U8(0).Uleb(8).U8(3).Str("c.c").Uleb(0).Uleb(0).Uleb(0); // define file 3
    p.bytes.U8(4).Uleb(3).U8(1).U8(4).Uleb(9).U8(1);                   // file 3, then an unknown one
    p.End();
    LineInfoDB table;
    table.runLineProgram(p.bytes.ptr(), p.bytes.size(), false, 4);
    EXPECT_EQ(rowsOf(table), "0 c.c:1 S\n0 c.c:1 S\n");
    EXPECT_EQ(table.getFile(table.findFile("/src/a.c", false)).attribute, 1u);
    EXPECT_EQ(table.getFile(table.findFile("b.h", false)).attribute, 2u);
    EXPECT_EQ(table.getFile(table.findFile("c.c", false)).attribute, 3u);
}

TEST(DwarfLineProgram, CutProgramsKeepTheirRows) {
    const std::vector<uint8_t> whole = basicProgram();
    const std::string all = run(whole);
    // Every cut of the unit length: reads stop at the unit's end, rows so far stay.
    for (uint32_t cut = 16; cut < whole.size(); ++cut) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
        Bytes length;
        length.U32(cut - 4);
        std::copy(length.data.begin(), length.data.end(), bytes.begin());
        std::vector<uint8_t> exact(bytes); // exact size, so that a read past it is seen by ASan
        const std::string rows = run(exact);
        EXPECT_EQ(all.compare(0, rows.size(), rows), 0) << cut;
    }
    // A unit that ends inside its own fixed header fields.
    for (uint32_t length : {0u, 4u, 10u}) {
        std::vector<uint8_t> inside(whole);
        Bytes value;
        value.U32(length);
        std::copy(value.data.begin(), value.data.end(), inside.begin());
        EXPECT_EQ(run(inside), "") << length;
    }
    // A unit length beyond the section refuses the program.
    std::vector<uint8_t> longer(whole);
    longer[0] += 1;
    EXPECT_EQ(run(longer), "");
}

TEST(DwarfLineProgram, ProgramsFoundThroughUnits) {
    // Two programs; the units name the second only, then no unit at all.
    LineProgramBuilder p;
    p.Begin(header());
    p.SetAddress(0x1000, 4).bytes.U8(1);
    p.EndSequence();
    p.End();
    const uint32_t second = p.bytes.size();
    LineProgramBuilder::Header h2 = header();
    h2.files = {{"z.c", 0}};
    p.Begin(h2);
    p.SetAddress(0x2000, 4).bytes.U8(1);
    p.EndSequence();
    p.End();

    DwarfBuilder b;
    const uint32_t cu = b.Abbrev(DW_TAG_compile_unit, false, {{DW_AT_stmt_list, DW_FORM_data4}});
    b.BeginUnit(2);
    b.Entry(cu);
    b.info.U32(second);
    b.EndUnit();
    const std::vector<uint8_t> abbrev = b.AbbrevWithEnd();

    LineInfoDB table;
    table.LoadDWARF(p.bytes.ptr(), p.bytes.size(), b.info.ptr(), b.info.size(), abbrev.data(),
                    static_cast<uint32_t>(abbrev.size()), nullptr, 0, nullptr, 0, nullptr, 0, false, 4);
    EXPECT_EQ(rowsOf(table), "2000 z.c:1 S\n2000 z.c:1 S E\n");

    table.LoadDWARF(p.bytes.ptr(), p.bytes.size(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                    false, 4);
    EXPECT_EQ(rowsOf(table), "1000 /src/a.c:1 S\n1000 /src/a.c:1 S E\n");
}

// Programs no unit leads to (their units are of a version the tree does not read) are counted in
// the one warning when of a version not read either; those that are read keep their rows.
TEST(DwarfLineProgram, ProgramsOfUnitsNotReadAreCountedInTheWarning) {
    auto program = [](LineProgramBuilder& p, unsigned version, uint64_t address) {
        p.Begin(header(version));
        p.SetAddress(address, 4).bytes.U8(1);
        p.EndSequence();
        p.End();
    };
    LineProgramBuilder mixed;
    program(mixed, 3, 0x1000);
    program(mixed, 5, 0x2000);
    program(mixed, 4, 0x3000);
    program(mixed, 5, 0x4000);
    LineProgramBuilder five;
    for (uint64_t address : {0x1000u, 0x2000u, 0x3000u})
        program(five, 5, address);

    DwarfBuilder b;
    const uint32_t cu = b.Abbrev(DW_TAG_compile_unit, false, {{DW_AT_stmt_list, DW_FORM_data4}});
    b.BeginUnit(2);
    b.Entry(cu);
    b.info.U32(0);
    b.EndUnit();
    const std::vector<uint8_t> abbrev = b.AbbrevWithEnd();

    const std::string tail = "; only versions 2 and 3 are read (build with -gdwarf-3 for source lines)\n";
    const struct {
        const char* what;
        const Bytes& line;
        bool units;
        std::string rows, warning;
    } cases[] = {
        {"through a unit", mixed.bytes, true, "1000 /src/a.c:1 S\n1000 /src/a.c:1 S E\n",
         "skipped 1 line program of version 4 and 2 of version 5"},
        {"no unit", mixed.bytes, false, "1000 /src/a.c:1 S\n1000 /src/a.c:1 S E\n",
         "skipped 1 line program of version 4 and 2 of version 5"},
        {"all of version 5", five.bytes, false, "", "skipped 3 line programs of version 5"},
        {"all of version 5, a unit names the first", five.bytes, true, "", "skipped 3 line programs of version 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LineInfoDB table;
        testing::internal::CaptureStderr();
        table.LoadDWARF(c.line.ptr(), c.line.size(), c.units ? b.info.ptr() : nullptr, c.units ? b.info.size() : 0,
                        c.units ? abbrev.data() : nullptr, c.units ? static_cast<uint32_t>(abbrev.size()) : 0,
                        nullptr, 0, nullptr, 0, nullptr, 0, false, 4);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "LineInfoDB::LoadDWARF: warning: " + c.warning + tail);
        EXPECT_EQ(rowsOf(table), c.rows);
    }
}

} // namespace

} // namespace dwarf_line_program_test

// The DWARF database and loader over sections the builder writes: the first pass and full loads,
// header checks and their messages, abbreviation tables, reference resolution across units, the
// relocation of misplaced local variables, the lookups, the statistics, Clear, and the dumps.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "debuginfo/dwarf_info_db.h"
#include "tests/debuginfo/dwarf_builder.h"

namespace {

using namespace DebugInfoDB;
using test::DwarfBuilder;

// Runs only the first pass: entries below a unit's top entry are read later by GetChildren,
// LoadAllUnits or a lookup, so the tests keep the builder alive beside the database. addressSize
// stands for the ELF header's value; the builder writes its own into each unit header, and the
// header test makes the two differ.
void Load(DWARFInfoDB& db, const DwarfBuilder& b, int addressSize = 4) {
    db.LoadDWARF(b.info.ptr(), b.info.size(), b.abbrev.ptr(), b.abbrev.size(), b.loc.ptr(), b.loc.size(), b.str.ptr(),
                 b.str.size(), b.ranges.ptr(), b.ranges.size(), false, addressSize);
}

// Steps one character past each hit, so overlapping matches count too: "aa" occurs twice in "aaa".
// Callers end the needle with a newline where a number closes it, or offset 2 would also match
// offset 25.
size_t CountOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// at() throws if the unit was not read, which fails the test instead of reading past the vector.
// The cast is unchecked, so the child must really be a compile unit.
TreeNode_DW_TAG_compile_unit& Unit(DWARFInfoDB& db, size_t index) {
    return static_cast<TreeNode_DW_TAG_compile_unit&>(*db.root->children.at(index));
}

// One unit with a named top entry and a subprogram child; returns the unit's offset.
uint32_t SimpleUnit(DwarfBuilder& b, uint32_t unitCode, uint32_t functionCode, const char* name,
                    const char* producer, uint64_t low, uint64_t high, unsigned version = 4) {
    // The values below carry no tags of their own. They must follow the attribute order of the two
    // abbreviations that Simple declares: name, producer, low, high for the unit, then name, low,
    // high for the function.
    const uint32_t at = b.BeginUnit(version);
    b.Entry(unitCode);
    b.info.Str(name).Str(producer);
    b.Addr(low);
    b.Addr(high);
    b.Entry(functionCode);
    // The function name derives from the unit name, so unit "a.c" holds "a.c_f" and a test can
    // tell which unit an entry came from.
    b.info.Str(std::string(name) + "_f");
    b.Addr(low);
    b.Addr(high);
    // The unit's abbreviation says it has children, so the sibling list needs its closing null
    // entry; the function's says it has none and needs nothing.
    b.EndChildren();
    b.EndUnit();
    return at;
}

// A builder with one abbreviation table for simple units. The constructor declares both codes
// once, so all units added through Add share that table, and a test may still append bytes or
// further units through b.
struct Simple {
    DwarfBuilder b;
    uint32_t unitCode, functionCode;
    Simple() {
        // DW_AT_high_pc has an address form here, so its value is the absolute end of the range.
        // The tests that use DW_FORM_data4 instead store a length counted from low_pc.
        unitCode = b.Abbrev(DW_TAG_compile_unit, true,
                            {{DW_AT_name, DW_FORM_string}, {DW_AT_producer, DW_FORM_string},
                             {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
        functionCode = b.Abbrev(DW_TAG_subprogram, false,
                                {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
    }
    uint32_t Add(const char* name, const char* producer, uint64_t low, uint64_t high, unsigned version = 4) {
        return SimpleUnit(b, unitCode, functionCode, name, producer, low, high, version);
    }
};

// Null sections of length zero are valid input: the root stays, without children, and in verbose
// mode the size line and the statistics are still printed, both with a count of 0.
TEST(DwarfDatabase, EmptyInfoGivesAnEmptyTree) {
    DWARFInfoDB db;
    db.setQuiet(false);
    db.setVerbose(true);
    testing::internal::CaptureStdout();
    db.LoadDWARF(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, false, 4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(db.root->children.empty());
    EXPECT_NE(out.find("tree-nodes (each of at least size " + std::to_string(sizeof(DWARFInfoTreeNode)) +
                       "), 0 compilation units total)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("DWARFInfoDB::LoadDWARF: GetHRInfo='Number of compilation units total: 0\n"), std::string::npos);
}

TEST(DwarfDatabase, FirstPassReadsTopEntriesOnlyAndTrailingBytesAreReported) {
    Simple s;
    s.Add("one.c", "cc 1", 0x1000, 0x2000);
    // Eight bytes cannot hold the 11-byte header of a 32-bit unit (length 4, version 2,
    // abbreviation offset 4, address size 1), so the loader has to stop here and keep the unit it
    // already read.
    s.b.info.U32(4).U32(0); // eight trailing bytes
    DWARFInfoDB db; // quiet, as constructed
    testing::internal::CaptureStderr();
    Load(db, s.b);
    // The message is expected although the database is quiet, so this one does not depend on
    // setQuiet.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DWARFInfoDB::LoadDWARF: insufficient data for compilation unit header\n");
    ASSERT_EQ(db.root->children.size(), 1u);
    TreeNode_DW_TAG_compile_unit& unit = Unit(db, 0);
    EXPECT_STREQ(unit.GetName(), "one.c");
    // The top entry's attributes are known, but its children are not read yet. An empty child list
    // therefore does not mean the unit has none until IsUnloadedUnit turns false.
    EXPECT_TRUE(unit.IsUnloadedUnit());
    EXPECT_TRUE(unit.children.empty());
    EXPECT_EQ(unit.parent.get(), db.root.get());
    EXPECT_EQ(unit.unitOffset, 0u);
    // unitEnd is a section offset one past the unit's last byte, which here is where the eight
    // trailing bytes begin.
    EXPECT_EQ(unit.unitEnd, s.b.info.size() - 8);
    EXPECT_EQ(db.unitsTotal, 1);
    EXPECT_EQ(db.nodeCount, 1);

    // GetChildren reads the unit's entries into the same node.
    const std::vector<NodeRef>& children = unit.GetChildren();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_STREQ(children[0]->GetName(), "one.c_f");
    EXPECT_EQ(children[0]->parent.get(), &unit);
    EXPECT_FALSE(unit.IsUnloadedUnit());
    // The full load fills the node from the first pass in place. A second node under the root
    // would leave the earlier reference to the unit pointing at a stale one.
    EXPECT_EQ(db.root->children.size(), 1u);
    EXPECT_EQ(db.unitsLoaded, 1);
    // One from the first pass, then two from the full load: the top entry again and its function.
    // nodeCount is thus a count of entries read, not of nodes in the tree.
    EXPECT_EQ(db.nodeCount, 3); // the top entry counts again
}

// Each case writes a unit with one header variation and loads it twice, first with messages on and
// then quiet. The unit's address size must match the ELF header's in version 2, while the version
// 3 case with 2 against 4 is read.
TEST(DwarfDatabase, HeaderChecksAndTheirMessages) {
    const struct {
        unsigned version;
        int headerAddressSize;
        int elfAddressSize;
        const char* message; // null: the unit is read
    } cases[] = {
        {4, 4, 4, nullptr},
        {3, 2, 4, nullptr},
        {2, 4, 4, nullptr},
        {5, 4, 4,
         "DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version 5 not supported (only versions 2 and 3 are "
         "supported)\n"},
        {1, 4, 4,
         "DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version 1 not supported (only versions 2 and 3 are "
         "supported)\n"},
        {2, 2, 4,
         "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header says address size is 2 but ELF header says "
         "address size is 4\n"},
    };
    for (const auto& c : cases) {
        // The builder's address size also sets how many bytes Addr writes, so the entry stays
        // consistent with its own header even where that differs from the ELF size.
        DwarfBuilder b(static_cast<unsigned>(c.headerAddressSize));
        const uint32_t code = b.Abbrev(DW_TAG_compile_unit, false, {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_name, DW_FORM_string}});
        b.BeginUnit(c.version);
        b.Entry(code);
        b.Addr(0x1234);
        b.info.Str("u");
        b.EndUnit();
        DWARFInfoDB db;
        db.setQuiet(false);
        testing::internal::CaptureStderr();
        Load(db, b, c.elfAddressSize);
        const std::string messages = testing::internal::GetCapturedStderr();
        // Only an unsupported version adds this summary line. The version 2 unit with the wrong
        // address size is dropped too, but has just its own message.
        const std::string skipped =
            c.version < 2 || c.version > 4
                ? "DWARFInfoDB::LoadDWARF: warning: skipped 1 compilation unit of version " +
                      std::to_string(c.version) + "; only versions 2 to 4 are read (build with -gdwarf-3)\n"
                : "";
        // The version is recorded before it is judged, so a rejected unit leaves its number here
        // as well.
        EXPECT_EQ(db.lastVersion, static_cast<int32_t>(c.version));
        if (!c.message) {
            EXPECT_EQ(messages, "");
            ASSERT_EQ(db.root->children.size(), 1u) << c.version;
            EXPECT_EQ(Unit(db, 0).addressSize, c.headerAddressSize);
            // A low_pc without a high_pc still yields a range entry that starts at the address.
            EXPECT_EQ(Unit(db, 0).addressRanges.at(0).begin, 0x1234u);
            EXPECT_STREQ(Unit(db, 0).GetName(), "u");
        } else {
            // The order matters: the message for the unit comes while it is read, the summary
            // after it.
            EXPECT_EQ(messages, c.message + skipped);
            EXPECT_TRUE(db.root->children.empty());
        }
        // Quiet silences them, but for the one warning naming what the load skipped.
        DWARFInfoDB quiet;
        testing::internal::CaptureStderr();
        Load(quiet, b, c.elfAddressSize);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), skipped);
    }
}

// Four units: a good one, one with an abbreviation offset outside its section, one that uses an
// unknown code below its top entry, and one with a length past the end. The damage in one unit
// must not cost the units around it.
TEST(DwarfDatabase, CorruptHeadersAndUndeclaredCodes) {
    Simple s;
    s.Add("good.c", "p", 0x1000, 0x1100);
    // The third argument replaces the abbreviation offset in the header; 0x7777 lies far beyond
    // the small table written here. The length is still right, so the loader can step over this
    // unit to the next.
    const uint32_t badAbbrev = s.b.BeginUnit(4, -1, 0x7777);
    s.b.Entry(1);
    s.b.EndUnit();
    const uint32_t undeclared = s.b.BeginUnit();
    s.b.Entry(s.unitCode);
    s.b.info.Str("cut.c").Str("p");
    s.b.Addr(0);
    s.b.Addr(0);
    // No abbreviation has this code. Without a declaration the size of the entry's values is
    // unknown, so nothing after it in the unit can be read.
    s.b.Entry(0x55);
    s.b.EndUnit();
    (void)badAbbrev;
    (void)undeclared;
    // This unit has to come last: the next header is found through the length field, so units
    // behind a corrupt length could not be reached.
    const uint32_t corrupt = s.b.BeginUnit();
    s.b.EndUnit();
    s.b.info.Patch32(corrupt, 0x1000); // longer than the section
    DWARFInfoDB db;
    db.setQuiet(false);
    testing::internal::CaptureStderr();
    Load(db, s.b);
    // The first pass reads no further than the top entries, so code 0x55 is met only now. That is
    // why its message comes after the one for the corrupt length, though its unit stands earlier
    // in the section.
    db.root->LoadAllUnits();
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages,
              "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt offset into .debug_abbrev\n"
              "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt length field\n"
              "DWARFInfoDB::LoadCompileUnit: undeclared abbreviation code 0x55, ignoring rest of this compilation "
              "unit\n");
    // The two units with bad headers get no node, so "cut.c" moves up to index 1. It keeps its
    // place and its name although the rest of it was ignored.
    ASSERT_EQ(db.root->children.size(), 2u);
    EXPECT_STREQ(Unit(db, 1).GetName(), "cut.c");
}

// The expected limits follow the larger of 65536 and a fifth of the section size: 0x4FFFF / 5
// rounds down to 65535 and gives 65536, 0x50000 / 5 is exactly 65536, and 1000000 / 5 is 200000.
TEST(DwarfDatabase, AbbreviationCodeLimitFollowsTheSectionSize) {
    const struct {
        uint32_t size;
        uint32_t limit;
    } cases[] = {{0x4FFFF, 65536}, {0x50000, 65536}, {1000000, 200000}, {0, 65536}};
    for (const auto& c : cases) {
        std::vector<uint8_t> abbrev(c.size, 0);
        DWARFInfoDB db;
        db.LoadDWARF(nullptr, 0, abbrev.data(), c.size, nullptr, 0, nullptr, 0, nullptr, 0, false, 4);
        EXPECT_EQ(db.abbrevCodeLimit(), c.limit) << c.size;
    }
}

TEST(DwarfDatabase, AbbreviationTableLimits) {
    // A code at the limit ends the table; entries with later codes end their unit.
    DwarfBuilder b;
    // Written by hand rather than through Abbrev, to choose the codes freely: code, tag, children
    // flag, then attribute and form pairs closed by two zero bytes.
    b.abbrev.Uleb(1).Uleb(DW_TAG_compile_unit).U8(1).Uleb(DW_AT_name).Uleb(DW_FORM_string).U8(0).U8(0);
    // 0x10000 is 65536, the first code that is not accepted, since this small section leaves the
    // limit at its minimum.
    b.abbrev.Uleb(0x10000).Uleb(DW_TAG_variable).U8(0).U8(0).U8(0);
    b.abbrev.U8(0);
    b.BeginUnit();
    b.Entry(1);
    b.info.Str("u");
    b.EndUnit();
    DWARFInfoDB db;
    db.setQuiet(false);
    testing::internal::CaptureStderr();
    Load(db, b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DWARFInfoDB::LoadCompileUnit: DWARF abbreviation code too high (65536, limit=65536)\n");
    ASSERT_EQ(db.root->children.size(), 1u);
    // Code 1 was stored before the table was cut off, so a unit that uses just this code is read
    // in full.
    EXPECT_STREQ(Unit(db, 0).GetName(), "u");

    // A table that fills as many items as the section has bytes ends there, keeping what it read.
    const uint8_t cutAbbrev[] = {0x01, DW_TAG_compile_unit};
    DwarfBuilder c;
    c.BeginUnit();
    c.Entry(1);
    c.EndUnit();
    DWARFInfoDB cutDb;
    cutDb.setQuiet(false);
    testing::internal::CaptureStderr();
    // The stated abbreviation size of 2 bounds the table build. Neither the attribute list nor the
    // closing zero is there, so without that bound the reader would run past the array.
    cutDb.LoadDWARF(c.info.ptr(), c.info.size(), cutAbbrev, 2, nullptr, 0, nullptr, 0, nullptr, 0, false, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DWARFInfoDB::LoadCompileUnit: DWARF abbrevTableLimit too low (4, limit=2)\n");
    ASSERT_EQ(cutDb.root->children.size(), 1u);
    EXPECT_EQ(cutDb.root->children[0]->tag, DW_TAG_compile_unit);
}

// A table is built once for consecutive units with the same abbreviation offset. The third unit
// names another offset and must get its own table, or its code would be read as the first table's
// and its name missed.
TEST(DwarfDatabase, OneTableBuildForUnitsSharingIt) {
    Simple s;
    s.Add("a.c", "p", 0x1000, 0x1100);
    s.Add("b.c", "p", 0x1100, 0x1200);
    const uint32_t second = s.b.NewTable();
    const uint32_t code = s.b.Abbrev(DW_TAG_compile_unit, false, {{DW_AT_name, DW_FORM_string}});
    s.b.BeginUnit();
    s.b.Entry(code);
    s.b.info.Str("c.c");
    s.b.EndUnit();
    DWARFInfoDB db;
    // The build message goes to stdout and needs verbose mode; it is the only trace of how often a
    // table was built.
    db.setQuiet(false);
    db.setVerbose(true);
    testing::internal::CaptureStdout();
    Load(db, s.b);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "DWARFInfoDB::LoadCompileUnit: building abbreviation table for offset 0\n"), 1u);
    EXPECT_EQ(CountOf(out, "DWARFInfoDB::LoadCompileUnit: building abbreviation table for offset " +
                               std::to_string(second) + "\n"),
              1u);
    ASSERT_EQ(db.root->children.size(), 3u);
    EXPECT_STREQ(Unit(db, 2).GetName(), "c.c");
}

// Two units with different abbreviation tables; the first unit's variable is misplaced and its
// relocation search loads the second unit in the middle of the first unit's entries.
struct RelocationImage {
    DwarfBuilder b;
    uint32_t variableOffset = 0;
    explicit RelocationImage(const char* producer) {
        const uint32_t unitCode = b.Abbrev(DW_TAG_compile_unit, true,
                                           {{DW_AT_producer, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr},
                                            {DW_AT_high_pc, DW_FORM_addr}});
        const uint32_t functionCode = b.Abbrev(DW_TAG_subprogram, true,
                                               {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr},
                                                {DW_AT_high_pc, DW_FORM_addr}});
        const uint32_t variableCode = b.Abbrev(DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}});
        const uint32_t afterCode = b.Abbrev(DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}});
        b.BeginUnit();
        b.Entry(unitCode);
        b.info.Str(producer);
        b.Addr(0x1000);
        b.Addr(0x1100);
        b.Entry(functionCode);
        b.info.Str("inner");
        b.Addr(0x1000);
        b.Addr(0x1100);
        // The address 0x2010 lies outside "inner", which covers 0x1000 to 0x1100, and inside
        // "outer" of the second unit, which covers 0x2000 to 0x2100. This mismatch is what makes
        // the variable misplaced.
        variableOffset = b.Entry(variableCode);
        b.info.Str("lost");
        b.Addr(0x2010);
        // The second table declares just two entries and has none for this code. If the nested
        // load left that table active, "after" would be undeclared and the rest of the unit lost.
        b.Entry(afterCode); // read with this unit's table after the nested load
        b.info.Str("after");
        b.EndChildren();
        b.EndChildren();
        b.EndUnit();

        // The second unit's table gives the same codes other meanings.
        b.NewTable();
        const uint32_t otherUnit = b.Abbrev(DW_TAG_compile_unit, true,
                                            {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
        // The name comes last here but first in the other table's function. Reading this entry
        // with the wrong table would take address bytes for a string.
        const uint32_t otherFunction = b.Abbrev(DW_TAG_subprogram, false,
                                                {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr},
                                                 {DW_AT_name, DW_FORM_string}});
        b.BeginUnit();
        b.Entry(otherUnit);
        b.Addr(0x2000);
        b.Addr(0x2100);
        b.Entry(otherFunction);
        b.Addr(0x2000);
        b.Addr(0x2100);
        b.info.Str("outer");
        b.EndChildren();
        b.EndUnit();
    }
};

// The producer must begin with "ETPUC" in capitals: the bare word is enough, while lower case or a
// missing C leaves the variable where it was written.
TEST(DwarfDatabase, MisplacedLocalVariablesMoveOnlyForTheirProducer) {
    const struct {
        const char* producer;
        bool relocates;
    } cases[] = {{"ETPUC 1.0", true}, {"ETPUC", true}, {"etpuc 1.0", false}, {"ETPU 1.0", false}};
    for (const auto& c : cases) {
        RelocationImage image(c.producer);
        DWARFInfoDB db;
        db.setQuiet(false);
        db.setVerbose(true);
        // Only top entries are read here. The capture starts after this, so the messages searched
        // for below must come from the full load of the first unit.
        Load(db, image.b);
        testing::internal::CaptureStdout();
        const std::vector<NodeRef>& functions = Unit(db, 0).GetChildren();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(functions.size(), 1u);
        // In the moving case "lost" has left this list and "after" is its sole entry; otherwise
        // both remain in the order they were written.
        const std::vector<NodeRef>& inner = functions[0]->GetChildren();
        // In the moving case the search has already loaded this unit, otherwise this call does.
        // The single child checked next also shows that the nested load did not add the entries
        // twice.
        const std::vector<NodeRef>& outer = Unit(db, 1).GetChildren();
        ASSERT_EQ(outer.size(), 1u);
        EXPECT_STREQ(outer[0]->GetName(), "outer");
        if (c.relocates) {
            ASSERT_EQ(inner.size(), 1u) << c.producer;
            EXPECT_STREQ(inner[0]->GetName(), "after");
            ASSERT_EQ(outer[0]->children.size(), 1u);
            EXPECT_STREQ(outer[0]->children[0]->GetName(), "lost");
            // A move has to change both directions, the child list of the new function and the
            // parent link of the variable.
            EXPECT_EQ(outer[0]->children[0]->parent.get(), outer[0].get());
            EXPECT_NE(out.find("DWARFInfoDB::LoadCompileUnit: setting enable_erroneous_local_variable_relocation = "
                               "true"),
                      std::string::npos);
            EXPECT_NE(out.find("moving local variable 'lost' from function 'inner' to function 'outer'"),
                      std::string::npos);
            const std::string info = db.GetHRInfo();
            // The expected line is 49 characters long with its newline, so this compares the very
            // end of the report.
            EXPECT_EQ(info.substr(info.size() - 49), "Number of erroneous local variables relocated: 1\n");
        } else {
            ASSERT_EQ(inner.size(), 2u) << c.producer;
            EXPECT_STREQ(inner[0]->GetName(), "lost");
            // The line is left out when nothing was moved, instead of showing a count of 0.
            EXPECT_EQ(db.GetHRInfo().find("relocated"), std::string::npos);
        }
    }
}

// DW_FORM_ref_addr holds an offset from the start of the section and can cross units, while
// DW_FORM_ref4 counts from its own unit. The first must load the unit it points into; the second
// here points at nothing and must leave the type null.
TEST(DwarfDatabase, ReferenceToAnotherUnitLoadsIt) {
    DwarfBuilder b;
    const uint32_t unitCode = b.Abbrev(DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}});
    const uint32_t variableCode = b.Abbrev(DW_TAG_variable, false, {{DW_AT_type, DW_FORM_ref_addr}});
    const uint32_t typeCode = b.Abbrev(DW_TAG_base_type, false, {{DW_AT_name, DW_FORM_string}});
    const uint32_t missingCode = b.Abbrev(DW_TAG_variable, false, {{DW_AT_type, DW_FORM_ref4}});
    b.BeginUnit();
    b.Entry(unitCode);
    b.info.Str("a.c");
    const uint32_t variable = b.Entry(variableCode);
    // The type's offset is not known until the second unit is written, so a placeholder goes in
    // and its position is kept for Patch32.
    const uint32_t patch = b.info.size();
    b.info.U32(0);
    b.Entry(missingCode);
    // The unit starts at offset 0, so this resolves to section offset 3, inside the unit's own
    // header where no entry can begin.
    b.info.U32(0x3);
    b.EndChildren();
    b.EndUnit();
    b.BeginUnit();
    b.Entry(unitCode);
    b.info.Str("b.c");
    const uint32_t type = b.Entry(typeCode);
    b.info.Str("int");
    b.EndChildren();
    b.EndUnit();
    b.info.Patch32(patch, type);

    DWARFInfoDB db;
    db.setQuiet(false);
    Load(db, b);
    // Started after Load, so the captured message belongs to resolving references in the full load
    // and not to the first pass.
    testing::internal::CaptureStderr();
    const std::vector<NodeRef>& entries = Unit(db, 0).GetChildren();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DWARFInfoDB::LoadCompileUnit: unable to resolve reference to tree node at offset 0x00000003, no tree "
              "node found at this offset\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->offset, variable);
    ASSERT_NE(entries[0]->GetType(), nullptr);
    EXPECT_STREQ(entries[0]->GetType()->GetName(), "int");
    EXPECT_EQ(entries[0]->GetType()->offset, type);
    EXPECT_FALSE(Unit(db, 1).IsUnloadedUnit());
    // The first unit was loaded by GetChildren and the second through the reference alone.
    EXPECT_EQ(db.unitsLoaded, 2);
    EXPECT_EQ(entries[1]->GetType(), nullptr);
}

// A lookup finds the unit that spans the offset, loads it and then looks for an entry at exactly
// that offset. The cache remembers its last position, so lookups in rising order need not start
// over.
TEST(DwarfDatabase, OffsetCacheLookups) {
    Simple s;
    const uint32_t first = s.Add("a.c", "p", 0x1000, 0x1100);
    const uint32_t second = s.Add("b.c", "p", 0x1100, 0x1200);
    DWARFInfoDB db;
    Load(db, s.b);
    DWARFInfoDB::Offset2NodeCache cache(db);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache.Lookup(second + 3), nullptr); // inside the header
    // A unit header takes 11 bytes here, so this is the offset of the unit's top entry.
    DWARFInfoTreeNode* top = cache.Lookup(second + 11);
    const uint32_t beyond = s.b.info.size() + 0x10;
    EXPECT_EQ(cache.Lookup(beyond), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->GetName(), "b.c");
    EXPECT_FALSE(top->IsUnloadedUnit()); // the search loads the unit it enters
    EXPECT_TRUE(Unit(db, 0).IsUnloadedUnit());
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "DWARFInfoDB::Offset2NodeCache::Lookup(%#x): no (partial) compilation unit found for this offset\n",
                  beyond);
    // Just the offset beyond all units is reported. The one inside a header also gives null, but
    // silently, because a unit does span it.
    EXPECT_EQ(out, expected);
    // The function follows the 11-byte header, the 1-byte code, "a.c" with its zero (4), "p" with
    // its zero (2) and two 4-byte addresses. Going back to the first unit also checks that the
    // cache can move backwards.
    DWARFInfoTreeNode* function = cache.Lookup(first + 11 + 1 + 4 + 2 + 4 + 4);
    ASSERT_NE(function, nullptr);
    EXPECT_STREQ(function->GetName(), "a.c_f");
    EXPECT_EQ(cache.unit, &Unit(db, 0));
    // The function is child 0 of its unit, so the next search would begin at child 1.
    EXPECT_EQ(cache.nextStart, 1u);
}

// Producers are listed once each in sorted order and an empty one is left out. "zeta" appears
// although neither of its units is loaded, so the first pass is enough to collect them.
TEST(DwarfDatabase, StatisticsOfThreeUnitsWithOneLoaded) {
    Simple s;
    s.Add("a.c", "zeta", 0x1000, 0x1100);
    s.Add("b.c", "Alpha", 0x1100, 0x1200);
    s.Add("c.c", "zeta", 0x1200, 0x1300);
    s.Add("d.c", "", 0x1300, 0x1400);
    DWARFInfoDB db;
    Load(db, s.b);
    Unit(db, 1).GetChildren();
    EXPECT_EQ(db.GetHRInfo(),
              "Number of compilation units total: 4\nNumber of compilation units loaded: 1\nProducer: Alpha\n"
              "Producer: zeta\n");
    // First in section order, not in the sorted list, where "Alpha" leads.
    EXPECT_STREQ(db.GetFirstProducer(), "zeta");
}

// The ranges nest: "outer" covers 0x1000 to 0x1100, the inlined call 0x1010 to 0x1020 and the
// block 0x1012 to 0x1016, each without its end address. The high_pc values below are lengths, so
// 0x1010 with 0x10 ends at 0x1020.
TEST(DwarfDatabase, AddressSearches) {
    DwarfBuilder b;
    const uint32_t unitCode = b.Abbrev(DW_TAG_compile_unit, true, {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
    const uint32_t functionCode = b.Abbrev(DW_TAG_subprogram, true,
                                           {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
    const uint32_t inlinedCode = b.Abbrev(DW_TAG_inlined_subroutine, true,
                                          {{DW_AT_abstract_origin, DW_FORM_ref4}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
    const uint32_t blockCode = b.Abbrev(DW_TAG_lexical_block, false, {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
    const uint32_t abstractCode = b.Abbrev(DW_TAG_subprogram, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_inline, DW_FORM_data1}});
    const uint32_t unit = b.BeginUnit();
    b.Entry(unitCode);
    b.Addr(0x1000);
    b.info.U32(0x1000);
    const uint32_t abstractAt = b.Entry(abstractCode);
    b.info.Str("helper").U8(3);
    b.Entry(functionCode);
    b.info.Str("outer");
    b.Addr(0x1000);
    b.info.U32(0x100);
    b.Entry(inlinedCode);
    // DW_FORM_ref4 counts from the unit's start, so the unit offset is subtracted. The inlined
    // entry has no name of its own and gets "helper" through this reference.
    b.info.U32(abstractAt - unit);
    b.Addr(0x1010);
    b.info.U32(0x10);
    b.Entry(blockCode);
    b.Addr(0x1012);
    b.info.U32(0x4);
    b.EndChildren();
    b.EndChildren();
    b.EndChildren();
    b.EndUnit();
    DWARFInfoDB db;
    Load(db, b);
    const struct {
        uint64_t address;
        const char* scope;
        // 0x1015 lies in the nameless block too, yet the scope expected is the inlined call, while
        // the function search passes over that call to "outer". 0x1100 is one past "outer" but
        // still inside the unit, so covering by the unit alone is no hit.
        const char* function;
    } cases[] = {{0x1015, "helper", "outer"}, {0x1050, "outer", "outer"}, {0x1000, "outer", "outer"},
                 {0x1100, nullptr, nullptr}, {0x3000, nullptr, nullptr}};
    for (const auto& c : cases) {
        DWARFInfoDB::Hit scope = db.FindScopeByAddress(c.address);
        DWARFInfoDB::Hit function = db.FindFunctionByAddress(c.address);
        // Checked before the misses are sorted out, so the index must also agree with the walk on
        // null.
        EXPECT_EQ(db.LookupScope(c.address).node, scope.node) << std::hex << c.address;
        if (!c.scope) {
            EXPECT_FALSE(scope) << std::hex << c.address;
            EXPECT_FALSE(function);
            continue;
        }
        ASSERT_TRUE(scope) << std::hex << c.address;
        EXPECT_STREQ(scope.node->GetName(), c.scope);
        EXPECT_EQ(scope.rangeIndex, 0u);
        ASSERT_TRUE(function);
        EXPECT_STREQ(function.node->GetName(), c.function);
    }
}

// The address index answers as the walk does, over trees of overlapping scopes, several ranges
// per scope, based ranges, declarations, nested units and units that do not cover their scopes.
TEST(DwarfDatabase, IndexedScopeLookupAgreesWithTheWalk) {
    // A fixed seed with the raw generator output taken modulo n gives the same trees on each
    // platform; the results of the standard distributions may differ between libraries.
    std::mt19937 random(169);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int round = 0; round < 40; ++round) {
        DWARFInfoDB db;
        std::vector<NodeRef> nodes{db.root};
        auto add = [&](const NodeRef& parent, uint32_t tag) {
            NodeRef node = NodeRef::Adopt(NewTreeNode(tag));
            node->tag = static_cast<int32_t>(tag);
            node->parent = parent;
            parent->AddChild(node);
            // Zero, one or two ranges, so some scopes have no address at all and must neither
            // match nor hide their children.
            const uint32_t ranges = pick(3);
            for (uint32_t i = 0; i < ranges; ++i) {
                const uint64_t begin = pick(0x200), base = pick(4) == 0 ? 0x80 : 0;
                // The length may be 0, which makes an empty range that contains no address.
                node->addressRanges.push_back({begin, begin + pick(0x80), base, 0});
            }
            node->declaration = pick(8) == 0;
            nodes.push_back(node);
        };
        const uint32_t tags[] = {DW_TAG_subprogram, DW_TAG_inlined_subroutine, DW_TAG_lexical_block,
                                 DW_TAG_compile_unit};
        for (int i = 0; i < 60; ++i) {
            // Parents are drawn from all nodes so far, which gives deep and wide trees alike. This
            // is a copy because add appends to nodes, and growth would invalidate a reference into
            // the vector.
            const NodeRef parent = nodes[pick(static_cast<uint32_t>(nodes.size()))];
            // Under the root about half the nodes are made units outright. Otherwise the last tag
            // can be drawn only when the inner pick gives 0, a chance of 1 in 24, so units nested
            // below other scopes stay rare but do occur.
            add(parent, parent == db.root && pick(2) ? DW_TAG_compile_unit : tags[pick(pick(6) == 0 ? 4 : 3)]);
        }
        // The highest possible range end is 0x1FF + 0x7F + 0x80 = 0x2FE, so the scan passes the
        // end of all ranges. The tree is complete before the first lookup, so no node is added
        // behind the index.
        for (uint64_t address = 0; address < 0x300; ++address) {
            const DWARFInfoDB::Hit walked = db.FindScopeByAddress(address);
            const DWARFInfoDB::Hit indexed = db.LookupScope(address);
            ASSERT_EQ(indexed.node, walked.node) << "round " << round << " address " << std::hex << address;
            if (walked) {
                // With overlapping ranges in one scope, both searches must also pick the same
                // range and not merely the same node.
                ASSERT_EQ(indexed.rangeIndex, walked.rangeIndex) << round << " " << std::hex << address;
            }
        }
    }
}

// Entries nested 200,000 deep: the walks, the index, the dump and the release need no recursion.
TEST(DwarfDatabase, DeepNestingIsWalkedWithoutRecursion) {
    DwarfBuilder b;
    const uint32_t unitCode = b.Abbrev(DW_TAG_compile_unit, true, {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
    const uint32_t functionCode = b.Abbrev(DW_TAG_subprogram, true,
                                           {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
    const uint32_t blockCode = b.Abbrev(DW_TAG_lexical_block, true, {});
    const uint32_t innerCode = b.Abbrev(DW_TAG_subprogram, false,
                                        {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
    constexpr int kDepth = 200000;
    b.BeginUnit();
    b.Entry(unitCode);
    b.Addr(0x1000);
    b.info.U32(0x1000);
    b.Entry(functionCode);
    b.info.Str("outer");
    b.Addr(0x1000);
    b.info.U32(0x100);
    // The blocks have no attributes, so each is a single code byte, and no list is closed
    // afterwards. The end of the unit has to close all 200,000 levels.
    for (int i = 0; i < kDepth; ++i) b.Entry(blockCode);
    b.Entry(innerCode);
    b.info.Str("deepest");
    b.Addr(0x1040);
    b.info.U32(0x10);
    b.EndUnit();
    DWARFInfoDB db;
    Load(db, b);
    ASSERT_TRUE(db.FindScopeByAddress(0x1044));
    EXPECT_STREQ(db.FindScopeByAddress(0x1044).node->GetName(), "deepest");
    // The blocks between have no ranges. A search that gave up at a scope not covering the address
    // would never reach "deepest".
    EXPECT_STREQ(db.LookupScope(0x1044).node->GetName(), "deepest");
    EXPECT_STREQ(db.LookupScope(0x1000).node->GetName(), "outer");
    // "deepest" is a subprogram covering the address as well, but the function search answers with
    // the outermost one.
    EXPECT_STREQ(db.FindFunctionByAddress(0x1044).node->GetName(), "outer");
    uint64_t value = 0, extended = 0;
    // A name that does not occur forces this search through the whole depth.
    EXPECT_FALSE(db.FindEnumeratorValue("A", value, extended));
    // The listing without indentation by depth, which would grow with its square.
    testing::internal::CaptureStdout();
    // Flag 1 selects the numbered layout, which prints the depth as a number. With four spaces a
    // level, 200,000 levels would take about 80,000,000,000 characters of indentation.
    db.DumpTree(1);
    const std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("DW_AT_name        : deepest"), std::string::npos);
    // Called here so that the release of the deep chain is part of the test itself; freeing
    // children by nested calls could exhaust the stack.
    db.Clear();
}

// The enumeration's byte size decides which bit is the sign, and 4 bytes are assumed without one.
// At size 1, 0xFF becomes all ones while 0x7F stays; at size 2, 0x8001 has bit 15 set and becomes
// 0xFFFFFFFFFFFF8001; at size 8 nothing is left to extend.
TEST(DwarfDatabase, EnumeratorValuesAreSignExtendedFromTheEnumerationWidth) {
    DwarfBuilder b;
    const uint32_t unitCode = b.Abbrev(DW_TAG_compile_unit, true, {});
    const uint32_t sized = b.Abbrev(DW_TAG_enumeration_type, true, {{DW_AT_byte_size, DW_FORM_data1}});
    const uint32_t unsized = b.Abbrev(DW_TAG_enumeration_type, true, {});
    const uint32_t enumerator = b.Abbrev(DW_TAG_enumerator, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_const_value, DW_FORM_data8}});
    b.BeginUnit();
    b.Entry(unitCode);
    const struct {
        int byteSize; // 0: no DW_AT_byte_size
        const char* name;
        uint64_t value;
        uint64_t extended;
    } cases[] = {
        {1, "small", 0xFF, ~0ull},
        {1, "positive", 0x7F, 0x7F},
        {0, "wide", 0x80000000, 0xFFFFFFFF80000000ull},
        {0, "narrow", 0x7FFFFFFF, 0x7FFFFFFF},
        {8, "full", 0x8000000000000000ull, 0x8000000000000000ull},
        {2, "pair", 0x8001, 0xFFFFFFFFFFFF8001ull},
    };
    for (const auto& c : cases) {
        // Each case gets an enumeration of its own, since the width is taken from the parent of
        // the enumerator and not from the 8-byte form of the value.
        if (c.byteSize) {
            b.Entry(sized);
            b.info.U8(static_cast<uint64_t>(c.byteSize));
        } else {
            b.Entry(unsized);
        }
        b.Entry(enumerator);
        b.info.Str(c.name).U64(c.value);
        b.EndChildren();
    }
    b.EndChildren();
    b.EndUnit();
    DWARFInfoDB db;
    Load(db, b);
    uint64_t value = 0, extended = 0;
    EXPECT_FALSE(db.FindEnumeratorValue("small", value, extended)); // units are not loaded for it
    db.root->LoadAllUnits();
    for (const auto& c : cases) {
        ASSERT_TRUE(db.FindEnumeratorValue(c.name, value, extended)) << c.name;
        // The value is returned as stored, next to the extended one, so a caller can choose either
        // reading.
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(extended, c.extended) << c.name;
    }
    // Names are compared with case.
    EXPECT_FALSE(db.FindEnumeratorValue("Small", value, extended));
}

// A unit refers to its children and each child back to its unit, so counting alone would not free
// them. Clear has to cut the links in both directions, and a node held by a caller then lives on
// by that one reference.
TEST(DwarfDatabase, ClearFreesTheTreeButKeepsWhatCallersHold) {
    Simple s;
    s.Add("a.c", "p", 0x1000, 0x1100);
    s.Add("b.c", "p", 0x1100, 0x1200);
    DWARFInfoDB db;
    Load(db, s.b);
    db.root->LoadAllUnits();
    NodeRef held = Unit(db, 1).children.at(0);
    NodeRef unitHeld = db.root->children.at(0);
    // One reference from the unit's child list and one from held.
    ASSERT_EQ(held->refCount, 2);
    db.Clear();
    EXPECT_TRUE(db.root->children.empty());
    // A unit did start at offset 0, so null here shows that the lookup by offset was emptied along
    // with the tree.
    EXPECT_EQ(db.FindUnit(0), nullptr);
    EXPECT_EQ(db.GetHRInfo(), "Number of compilation units total: 0\nNumber of compilation units loaded: 0\n");
    // The held nodes survive, detached from the tree and the database.
    EXPECT_EQ(held->refCount, 1);
    // The child's parent link counted towards this unit before; a count of 1 shows it was dropped,
    // even though the child is itself still held.
    EXPECT_EQ(unitHeld->refCount, 1);
    EXPECT_FALSE(held->parent);
    EXPECT_TRUE(unitHeld->children.empty());
    EXPECT_EQ(held->database, nullptr); // it can no longer load anything
    EXPECT_EQ(held->tag, DW_TAG_subprogram);
    EXPECT_EQ(held->addressRanges.size(), 1u); // its own values stay
    // A fresh load works after Clear; the leak checker sees the rest freed.
    Load(db, s.b);
    EXPECT_EQ(db.root->children.size(), 2u);
}

// ---- dumps ----

std::string DumpOf(DWARFInfoDB& db, unsigned flags) {
    // The capture covers just the dump, so the result can be compared as a whole without output
    // from loading before it.
    testing::internal::CaptureStdout();
    db.DumpTree(flags);
    return testing::internal::GetCapturedStdout();
}

TEST(DwarfDump, NodeLinesInTheNumberedLayout) {
    DwarfBuilder b;
    // The empty list in front takes 8 bytes and gives the block's list an offset other than 0, so
    // a printed 8 can only come from the attribute.
    b.ranges.U32(0).U32(0).U32(0x10).U32(0x20).U32(0).U32(0); // the block's list at offset 8
    const uint32_t unitCode = b.Abbrev(DW_TAG_compile_unit, true,
                                       {{DW_AT_producer, DW_FORM_string}, {DW_AT_language, DW_FORM_data1},
                                        {DW_AT_stmt_list, DW_FORM_sec_offset}});
    const uint32_t functionCode = b.Abbrev(DW_TAG_subprogram, true,
                                           {{DW_AT_name, DW_FORM_string}, {DW_AT_decl_column, DW_FORM_data1},
                                            {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4},
                                            {DW_AT_frame_base, DW_FORM_exprloc}, {DW_AT_external, DW_FORM_flag_present}});
    const uint32_t variableCode = b.Abbrev(DW_TAG_variable, false,
                                           {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref4},
                                            {DW_AT_location, DW_FORM_exprloc}});
    const uint32_t farCode = b.Abbrev(DW_TAG_variable, false, {{DW_AT_type, DW_FORM_ref_addr}});
    const uint32_t blockCode = b.Abbrev(DW_TAG_lexical_block, false, {{DW_AT_ranges, DW_FORM_sec_offset}});
    const uint32_t typeCode = b.Abbrev(DW_TAG_base_type, false,
                                       {{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data1},
                                        {DW_AT_encoding, DW_FORM_data1}});
    b.BeginUnit();
    const uint32_t unitAt = b.Entry(unitCode);
    b.info.Str("cc").U8(0x0c).U32(0);
    const uint32_t functionAt = b.Entry(functionCode);
    b.info.Str("f").U8(0);
    b.Addr(0x1000);
    b.info.U32(0x40).Uleb(1).U8(0x9c);
    const uint32_t variableAt = b.Entry(variableCode);
    b.info.Str("x");
    const uint32_t nearPatch = b.info.size();
    // The expression is DW_OP_fbreg with a signed LEB128 operand: 0x6c is 108 with its sign bit
    // 0x40 set, so it stands for 108 - 128 = -20.
    b.info.U32(0).Uleb(2).Raw({0x91, 0x6c});
    const uint32_t farAt = b.Entry(farCode);
    const uint32_t farPatch = b.info.size();
    b.info.U32(0);
    const uint32_t blockAt = b.Entry(blockCode);
    b.info.U32(8);
    b.EndChildren();
    const uint32_t typeAt = b.Entry(typeCode);
    b.info.Str("int").U8(4).U8(5);
    b.EndChildren();
    b.EndUnit();
    // The same number serves both forms because the unit begins at offset 0. In the dump they
    // still differ: the section-wide reference is marked with a #.
    b.info.Patch32(nearPatch, typeAt);
    b.info.Patch32(farPatch, typeAt);
    DWARFInfoDB db;
    // Only the first pass has run when the dump begins, so DumpTree must load the unit itself to
    // print the nested entries.
    Load(db, b);

    char expected[2048];
    std::snprintf(expected, sizeof expected,
                  " <0><%x>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
                  "     DW_AT_producer    : cc\n"
                  "     DW_AT_language    : 12\t(C99)\n"
                  "     DW_AT_stmt_list   : 0\n"
                  " <1><%x>: Abbrev Number: 2 (DW_TAG_subprogram)\n"
                  "     DW_AT_decl_column : 0\n"
                  "     DW_AT_name        : f\n"
                  "     DW_AT_low_pc      : 0x1000 4096\n"
                  "     DW_AT_high_pc     : 0x1040x 4160\n"
                  "     DW_AT_frame_base  : 1 byte block: 9c \t(DW_OP_call_frame_cfa)\n"
                  "     DW_AT_external    : 1\n"
                  " <2><%x>: Abbrev Number: 3 (DW_TAG_variable)\n"
                  "     DW_AT_name        : x\n"
                  "     DW_AT_type        : <%x>\n"
                  "     DW_AT_location    : 2 byte block: 91 6c \t(DW_OP_fbreg: -20)\n"
                  " <2><%x>: Abbrev Number: 4 (DW_TAG_variable)\n"
                  "     DW_AT_type        : <#%x>\n"
                  " <2><%x>: Abbrev Number: 5 (DW_TAG_lexical_block)\n"
                  "     DW_AT_ranges      : 8\n"
                  " <1><%x>: Abbrev Number: 6 (DW_TAG_base_type)\n"
                  "     DW_AT_name        : int\n"
                  "     DW_AT_byte_size   : 4\n"
                  "     DW_AT_encoding    : 5\t(signed)\n",
                  unitAt, functionAt, variableAt, typeAt, farAt, typeAt, blockAt, typeAt);
    // high_pc was written as the length 0x40 but is printed as the absolute end, 0x1000 + 0x40 =
    // 0x1040 or 4160.
    EXPECT_EQ(DumpOf(db, 1), expected);

    // The indented layout: four spaces a level, one more for the attributes.
    const std::string indented = DumpOf(db, 0);
    // The expected start is 44 characters long: 21 for the tag line with its newline and 23 for
    // the producer line.
    EXPECT_EQ(indented.substr(0, 44), "DW_TAG_compile_unit:\n DW_AT_producer    : cc");
    EXPECT_NE(indented.find("\n    DW_TAG_subprogram:\n     DW_AT_decl_column : 0\n"), std::string::npos);
    EXPECT_NE(indented.find("\n        DW_TAG_variable:\n         DW_AT_name        : x\n"), std::string::npos);
}

TEST(DwarfDump, ReferenceTextsAndAbsentColumns) {
    DWARFInfoDB db;
    NodeRef target = db.CreateNode(DW_TAG_base_type, DWARFInfoDB::kNoOffset);
    target->offset = 0x2d;
    NodeRef holder = db.CreateNode(DW_TAG_variable, DWARFInfoDB::kNoOffset);
    EXPECT_EQ(holder->ReferenceText(target), "<2d>");
    // The mark belongs to the node that holds the reference, so the same target is printed
    // differently by different holders.
    holder->nodeFlags |= DWARFInfoTreeNode::kRefAddrUsed;
    EXPECT_EQ(holder->ReferenceText(target), "<#2d>");

    holder->tag = DW_TAG_variable;
    testing::internal::CaptureStdout();
    holder->Dump(0, 0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DW_TAG_variable:\n"); // no column line for 0xFFFF
}

// Operators follow each other without a separator. Operands of fixed size are printed in hex, even
// the signed 0xff of DW_OP_const1s, while LEB128 operands are printed in decimal with their sign
// where they have one.
TEST(DwarfDump, ExpressionTexts) {
    const struct {
        std::vector<uint8_t> bytes;
        int addressSize;
        const char* text;
    } cases[] = {
        {{0x91, 0x6c}, 4, "DW_OP_fbreg: -20"},
        {{0x03, 0x78, 0x56, 0x34, 0x12}, 4, "DW_OP_addr: 12345678"},
        {{0x03, 0xef, 0xbe, 0xad, 0xde, 0, 0, 0, 0}, 8, "DW_OP_addr: deadbeef"},
        {{0x75, 0x08, 0x06}, 4, "DW_OP_breg5: 8DW_OP_deref"},
        {{0x92, 0x21, 0x7f}, 4, "DW_OP_bregx: 33 -1"},
        {{0x0a, 0x34, 0x12, 0x23, 0x80, 0x01}, 4, "DW_OP_const2u: 1234DW_OP_plus_uconst: 128"},
        {{0x0e, 1, 0, 0, 0, 0, 0, 0, 0x80}, 4, "DW_OP_const8u: 8000000000000001"},
        {{0x09, 0xff}, 4, "DW_OP_const1s: ff"},
        {{0x11, 0x7f}, 4, "DW_OP_consts: -1"},
        {{0x0c, 1, 2}, 4, "DW_OP_const4u"}, // an operand cut by the end ends the text
        {{0x50, 0x93, 0x04}, 4, "DW_OP_reg0DW_OP_piece: 4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpressionText(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), false, c.addressSize), c.text);
    // The same operand value as in the little-endian case with its bytes swapped, so both must
    // print 1234.
    const uint8_t bigEndianConst[] = {0x0a, 0x12, 0x34};
    EXPECT_EQ(ExpressionText(bigEndianConst, 3, true, 4), "DW_OP_const2u: 1234");
}

std::string LocDumpOf(DWARFInfoDB& db) {
    testing::internal::CaptureStdout();
    db.DumpDebugLoc();
    return testing::internal::GetCapturedStdout();
}

// A list is a run of start and end pairs closed by two zeros; each pair is followed by a 2-byte
// length and an expression. The same database is loaded again and again without Clear, so each
// load must replace the section of the one before.
TEST(DwarfDump, DebugLocWalk) {
    DWARFInfoDB db;
    EXPECT_EQ(LocDumpOf(db), "no .debug_loc section present\n");

    DwarfBuilder empty;
    // A loaded section of length zero counts as present, unlike a database that has never been
    // loaded.
    Load(db, empty);
    EXPECT_EQ(LocDumpOf(db),
              "=== Dump of .debug_loc section === (len = 0x0000 (0))\ncorrect end of .debug_loc section reached\n");

    DwarfBuilder b;
    // This entry takes 4 + 4 + 2 + 2 = 12 bytes and the terminator 8, so the next list starts at
    // 20 or 0x14.
    b.loc.U32(0x10).U32(0x20).U16(2).Raw({0x91, 0x6c});
    b.loc.U32(0).U32(0);
    // A start of all ones marks a base address selection and has no length or expression after it.
    // The pair 4 and 8 that follows is printed as 0x1004 and 0x1008.
    b.loc.U32(0xFFFFFFFF).U32(0x1000);
    b.loc.U32(0x4).U32(0x8).U16(1).Raw({0x50});
    b.loc.U32(0).U32(0);
    Load(db, b);
    EXPECT_EQ(LocDumpOf(db),
              "=== Dump of .debug_loc section === (len = 0x002F (47))\n"
              "Offset 0x0000 (0):\n"
              "    00000010 00000020 len= 2 expr='DW_OP_fbreg: -20'\n"
              "    00000000 00000000 (end of list)\n\n"
              "Offset 0x0014 (20):\n"
              "    FFFFFFFF 00001000 (set new base address to 00001000)\n"
              "    00001004 00001008 len= 1 expr='DW_OP_reg0'\n"
              "    00000000 00000000 (end of list)\n\n"
              "correct end of .debug_loc section reached\n");

    DwarfBuilder cut;
    // The length promises 9 bytes but one is left, so the walk must stop before it prints the
    // entry or reads past the section.
    cut.loc.U32(0x10).U32(0x20).U16(9).Raw({0x91});
    Load(db, cut);
    EXPECT_EQ(LocDumpOf(db),
              "=== Dump of .debug_loc section === (len = 0x000B (11))\nOffset 0x0000 (0):\n"
              "error: early end of .debug_loc section when reading location!\n");
    DwarfBuilder shortLoc;
    // Three bytes cannot hold the 8 bytes of a start and end pair; the dump shows them in hex and
    // stops.
    shortLoc.loc.Raw({0xab, 0x01, 0x02});
    Load(db, shortLoc);
    EXPECT_EQ(LocDumpOf(db),
              "=== Dump of .debug_loc section === (len = 0x0003 (3))\nOffset 0x0000 (0):\n"
              "error: early end of .debug_loc section when reading start/end! only 3 bytes remaining (ab 1 2 )\n");
    // Clear also forgets the section, which is more than loading an empty one does.
    db.Clear();
    EXPECT_EQ(LocDumpOf(db), "no .debug_loc section present\n");
}

} // namespace

namespace {

// Range lists count from the unit's base address, its DW_AT_low_pc, whether that comes before the
// unit's own range list (absolute lists under a base of 0) or with a high_pc (lists relative to it).
TEST(DwarfLookups, RangeListsCountFromTheUnitsLowPc) {
    DwarfBuilder b;
    b.ranges.U32(0x1000).U32(0x1010).U32(0x2000).U32(0x2040).U32(0).U32(0); // unit A's list, offset 0
    b.ranges.U32(0x2000).U32(0x2010).U32(0).U32(0);                         // a_func, offset 24
    b.ranges.U32(0x10).U32(0x20).U32(0).U32(0);                             // b_func, offset 40
    const uint32_t rangedUnit = b.Abbrev(
        DW_TAG_compile_unit, true,
        {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_ranges, DW_FORM_sec_offset}});
    const uint32_t plainUnit = b.Abbrev(
        DW_TAG_compile_unit, true,
        {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
    const uint32_t function = b.Abbrev(DW_TAG_subprogram, false,
                                       {{DW_AT_name, DW_FORM_string}, {DW_AT_ranges, DW_FORM_sec_offset}});
    b.BeginUnit();
    b.Entry(rangedUnit);
    b.info.Str("a.c");
    // A base of 0 leaves the unit's lists absolute, so "a_func" covers 0x2000 to 0x2010 just as
    // written. The attribute still has to be read before the range list that depends on it.
    b.Addr(0);
    b.info.U32(0);
    b.Entry(function);
    b.info.Str("a_func").U32(24);
    b.EndChildren();
    b.EndUnit();
    b.BeginUnit();
    b.Entry(plainUnit);
    b.info.Str("b.c");
    // The base for "b_func": its pair 0x10 and 0x20 becomes 0x4010 to 0x4020.
    b.Addr(0x4000);
    b.info.U32(0x100);
    b.Entry(function);
    b.info.Str("b_func").U32(40);
    b.EndChildren();
    b.EndUnit();
    DWARFInfoDB db;
    Load(db, b);
    // Turns a miss into text, so that a failed comparison prints names and GetName is not called
    // through a null node.
    auto name = [](DWARFInfoDB::Hit hit) { return std::string(hit ? hit.node->GetName() : "(none)"); };
    for (uint64_t address : {0x2000ull, 0x200Full})
        EXPECT_EQ(name(db.FindScopeByAddress(address)), "a_func") << address;
    for (uint64_t address : {0x4010ull, 0x401Full})
        EXPECT_EQ(name(db.FindScopeByAddress(address)), "b_func") << address;
    // These are the addresses just outside both functions. 0x10 is there too: it would hit
    // "b_func" if its list were read without the unit's base.
    for (uint64_t address : {0x1FFFull, 0x2010ull, 0x400Full, 0x4020ull, 0x10ull})
        EXPECT_EQ(name(db.FindScopeByAddress(address)), "(none)") << address;
    EXPECT_EQ(name(db.FindFunctionByAddress(0x4018)), "b_func");
}

} // namespace

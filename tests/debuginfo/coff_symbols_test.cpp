// The COFF symbol walk (names, storage classes, functions, blocks, variables, file entries and the
// ends of the walk, over tables of both byte orders), the tree built from it and the reader.

#include <gtest/gtest.h>

#include "debuginfo/coff_symbols.h"
#include "debuginfo/dwarf_info_db.h"

#include <cstring>
#include "tests/debuginfo/dwarf_builder.h"

namespace {

using namespace DebugInfoDB;
using test::Bytes;

// Writes symbol entries, auxiliary entries and a string table.
class CoffTable {
public:
    // Both initialisers read the parameter, which hides the member of the same name.
    explicit CoffTable(bool bigEndian = false) : symbols(bigEndian), bigEndian(bigEndian) {}

    // An entry with an inline name (up to 8 characters) or, for longer names, a string-table name.
    CoffTable& Sym(const std::string& name, uint8_t sclass, uint32_t value = 0, uint32_t type = 0, int8_t numaux = 0) {
        // An entry takes 20 bytes: 8 for the name, 4 for the value, 4 for the type, 1 for the
        // auxiliary count, 1 for the class and 2 for the section number, always 1 here. The
        // positions expected in the tests follow from this.
        if (name.size() <= 8) {
            symbols.data.insert(symbols.data.end(), 8, 0);
            PutReversed(symbols.data.size() - 8, name, 8);
        } else {
            // A zero first word marks a name kept in the string table, and the second word is its
            // offset. The offset has to be taken before the name is appended.
            symbols.U32(0).U32(static_cast<uint32_t>(strings.size()));
            strings.insert(strings.end(), name.begin(), name.end());
            strings.push_back(0);
        }
        // A negative count is stored as its byte pattern, so -1 goes in as 0xFF.
        symbols.U32(value).U32(type).U8(static_cast<uint8_t>(numaux)).U8(sclass).U16(1);
        return *this;
    }
    // An auxiliary entry is 40 bytes, twice the size of a symbol entry, and holds at most 14
    // characters of the name here.
    CoffTable& FileAux(const std::string& name) {
        symbols.data.insert(symbols.data.end(), 40, 0);
        PutReversed(symbols.data.size() - 40, name, 14);
        return *this;
    }
    CoffTable& File(const std::string& name) { return Sym(".file", 103, 0, 0, 1).FileAux(name); }

    // Calls processSymbol until the position reaches the end. The loop has no other exit, so each
    // call has to move the position on, and a symbol that ends the walk has to move it to the end.
    // lastFile keeps its old value unless a call reports a file.
    COFFFileSection Walk(std::vector<COFFFileEntry>& files, std::string& lastFile, bool verbose = false) const {
        COFFFileSection section;
        section.verbose = verbose;
        uint32_t position = 0;
        const uint32_t size = symbols.size();
        while (position < size) {
            bool found = false;
            std::string name;
            section.processSymbol(symbols.ptr(), strings.data(), position, size,
                                  static_cast<uint32_t>(strings.size()), bigEndian, found, name, files);
            if (found) lastFile = name;
        }
        return section;
    }
    COFFFileSection Walk() const {
        std::vector<COFFFileEntry> files;
        std::string last;
        return Walk(files, last);
    }

    Bytes symbols;
    std::vector<uint8_t> strings;
    bool bigEndian;

private:
    void PutReversed(size_t at, const std::string& name, unsigned limit) {
        // Names are stored with each group of four bytes reversed, in tables of both byte orders:
        // characters 0, 1, 2, 3 go to offsets 3, 2, 1, 0 and character 4 to offset 7. The caller
        // has already zeroed the area, which pads short names.
        for (unsigned i = 0; i < name.size() && i < limit; ++i) symbols.data[at + (i & ~3u) + 3 - (i & 3u)] = name[i];
    }
};

TEST(CoffSymbols, InlineNames) {
    CoffTable t;
    // The bytes of ".text" are spelled out by hand, so the name order is checked independently of
    // PutReversed.
    t.symbols.Raw({0x78, 0x65, 0x74, 0x2E, 0, 0, 0, 0x74}).U32(0x100).U32(4).U8(0).U8(2).U16(1);
    t.Sym("eightchr", 2, 0x200, 4);
    const COFFFileSection s = t.Walk();
    ASSERT_EQ(s.globals.size(), 1u); // ".text" is recognised by name before its class
    // Eight characters fill the name field with no closing zero, so the reader has to stop at the
    // field's length.
    EXPECT_EQ(s.globals[0].name, "eightchr");
    EXPECT_EQ(s.currentFunctionName, "eightchr");
}

TEST(CoffSymbols, FunctionsBlocksAndVariables) {
    for (bool big : {false, true}) {
        CoffTable t(big);
        t.File("main.c");
        t.Sym("counter", 2, 0x8000, 4);           // a global
        t.Sym("stat", 1, 0x10, 4);                // class 1 with nothing open: a global too
        t.Sym("main", 2, 0x100, 36);              // derived type: not a global, still the function name
        // It has the same address as "main", yet the function opened by the next ".bf" must still
        // be called "main".
        t.Sym("tagged", 3, 0x100);                // class 3 keeps the name
        t.Sym(".bf", 101, 0x100);
        // The register number is the upper half of the value: (5 << 16) | 16 reads as 5 and the
        // low 16 is dropped.
        t.Sym("arg", 17, (5u << 16) | 16, 4);     // register parameter 5
        t.Sym(".bb", 100, 0x110);
        t.Sym("local", 1, 0xFFFFFFF8u, 4);
        t.Sym(".eb", 100, 0x120);
        t.Sym(".ef", 101, 0x140);
        t.Sym(".ef", 101, 0x150);                 // nothing open: ignored
        t.Sym(".eb", 100, 0x150);
        const COFFFileSection s = t.Walk();
        ASSERT_EQ(s.globals.size(), 2u) << big;
        EXPECT_EQ(s.globals[0].value, 0x8000u);
        // Class 1 keeps its stack mark even when the variable ends up among the globals.
        EXPECT_TRUE(s.globals[1].isStack);
        ASSERT_EQ(s.functions.size(), 1u);
        const COFFFunction& f = s.functions[0];
        EXPECT_EQ(f.name, "main");
        EXPECT_EQ(f.start, 0x100u);
        EXPECT_EQ(f.end, 0x140u);
        ASSERT_EQ(f.variables.size(), 1u);
        EXPECT_EQ(f.variables[0].value, 5u);
        EXPECT_TRUE(f.variables[0].isParameter);
        ASSERT_EQ(f.blocks.size(), 1u);
        // A closed block is found both in its function and in the section's flat list, and both
        // entries carry its end and variables.
        ASSERT_EQ(s.blocks.size(), 1u);
        EXPECT_EQ(f.blocks[0].end, 0x120u);
        ASSERT_EQ(f.blocks[0].variables.size(), 1u);
        EXPECT_EQ(s.blocks[0].variables[0].name, "local");
        // The stray ".ef" and ".eb" neither added a function or block nor left one open.
        EXPECT_TRUE(s.openFunctions.empty());
        EXPECT_TRUE(s.openBlocks.empty());
    }
}

TEST(CoffSymbols, FileEntries) {
    CoffTable t;
    // Positions point at the name bytes, not at the ".file" entry: 20 after the first entry, 60
    // after one auxiliary entry, and 100 + 20 = 120 for the second ".file".
    t.Sym(".file", 103, 0, 0, 2).FileAux("first.c").FileAux("second.c");
    t.Sym(".file", 103, 0, 0, 0);               // no auxiliary entry: the name comes from the next entry
    t.Sym("g", 2, 1, 4);
    std::vector<COFFFileEntry> files;
    std::string last;
    t.Walk(files, last);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "first.c");
    EXPECT_EQ(files[0].position, 20u);
    EXPECT_EQ(files[1].name, "second.c");
    EXPECT_EQ(files[1].position, 60u);
    EXPECT_EQ(files[2].position, 120u);
    EXPECT_EQ(files[2].name, "g"); // the name bytes of the entry after it
    EXPECT_EQ(last, files[2].name);
}

TEST(CoffSymbols, WalkEnds) {
    // Each of these classes ends the walk, so "b" behind it is never seen and only "a" is counted.
    for (uint8_t sclass : {0, 19, 20, 104}) {
        CoffTable t;
        t.Sym("a", 2, 1, 4).Sym("x", sclass).Sym("b", 2, 2, 4);
        EXPECT_EQ(t.Walk().globals.size(), 1u) << int(sclass);
    }
    // A cut entry, auxiliary entries past the end and a negative count.
    CoffTable cut;
    cut.Sym("a", 2, 1, 4).Sym("b", 2, 2, 4);
    // The second entry is left with 19 of its 20 bytes and is dropped whole.
    cut.symbols.data.resize(cut.symbols.data.size() - 1);
    EXPECT_EQ(cut.Walk().globals.size(), 1u);
    CoffTable aux;
    // Three auxiliary entries would need 120 bytes that are not there, so "b" itself is not
    // counted.
    aux.Sym("a", 2, 1, 4).Sym("b", 2, 2, 4, 3);
    EXPECT_EQ(aux.Walk().globals.size(), 1u);
    CoffTable negative;
    // A negative count is taken as no auxiliary entries. The walk goes on directly behind "a" and
    // finds "b".
    negative.Sym("a", 2, 1, 4, -1).Sym("b", 2, 2, 4);
    EXPECT_EQ(negative.Walk().globals.size(), 2u);
}

TEST(CoffSymbols, StringTableNames) {
    CoffTable t;
    const std::string longName(1500, 'n');
    t.Sym(longName, 2, 1, 4).Sym("a_longer_name", 2, 2, 4);
    COFFFileSection s = t.Walk();
    ASSERT_EQ(s.globals.size(), 2u);
    EXPECT_EQ(s.globals[0].name, longName); // not cut
    EXPECT_EQ(s.globals[1].name, "a_longer_name");
    // A name without its end in the string table ends the walk.
    t.strings.pop_back();
    EXPECT_EQ(t.Walk().globals.size(), 1u);
}

TEST(CoffSymbols, SilentUnlessVerbose) {
    CoffTable t;
    // The final entry has class 0 and ends the walk. The same table is walked twice, so any
    // difference in output comes from the verbose flag alone.
    t.File("m.c").Sym("g", 2, 1, 4).Sym(".text", 3).Sym("x", 0);
    std::vector<COFFFileEntry> files;
    std::string last;
    testing::internal::CaptureStdout();
    t.Walk(files, last, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    t.Walk(files, last, true);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("@@@ detected start of file: 'm.c currentPos20\n"), std::string::npos) << out;
    EXPECT_NE(out.find("%%%%%%%%%%%%% numaux=1\n"), std::string::npos);
    EXPECT_NE(out.find("*** detected global variable g scnum:1 value: 0x1 type: int\n"), std::string::npos);
    EXPECT_NE(out.find("*** detected text/data/bss\n"), std::string::npos);
    EXPECT_NE(out.find("^^^ unhandled aux entry\n"), std::string::npos);
}

// 27 is the last code with a name, so 28 checks the upper bound. 36 is the derived type used in
// the walks above.
TEST(CoffSymbols, TypeNames) {
    EXPECT_STREQ(typeName(4), "int");
    EXPECT_STREQ(typeName(27), "quad unsigned char");
    EXPECT_STREQ(typeName(28), "undefined");
    EXPECT_STREQ(typeName(36), "undefined");
}

// Copies the bytes of the first location only. A missing entry and a null expression both give an
// empty vector.
std::vector<uint8_t> expressionOf(const LocationList& list) {
    if (list.empty() || !list[0].expression) return {};
    return std::vector<uint8_t>(list[0].expression, list[0].expression + list[0].expressionLength);
}

// The database and the reader live as long as the object, so several loads add up in them. name is
// passed to load(), which leaves the last file's name in it.
struct ReaderRun {
    COFFDebugReader reader;
    DWARFInfoDB database;
    std::string name = "input";
    std::string out;

    void Load(const CoffTable& t, bool verbose = false, int32_t frameBase = 13) {
        reader.verbose = verbose;
        reader.frameBaseRegister = frameBase;
        // The symbols and the string table have to be set before load(), which does the parsing.
        reader.loadSymbols(t.symbols.ptr(), t.symbols.size());
        reader.setStringTable(t.strings.data(), static_cast<uint32_t>(t.strings.size()));
        testing::internal::CaptureStdout();
        reader.load(t.bigEndian, name, &database);
        std::fflush(stdout);
        out = testing::internal::GetCapturedStdout();
    }
    std::vector<NodeRef>& Units() { return database.root->GetChildren(); }
};

TEST(CoffDebugReader, FirstEntryMustBeAFile) {
    CoffTable t;
    t.Sym("g", 2, 1, 4);
    ReaderRun run;
    run.Load(t, true);
    EXPECT_NE(run.out.find("Reading COFF file returned an error, 'file' entry not where it was expected\n"),
              std::string::npos);
    EXPECT_TRUE(run.Units().empty());

    CoffTable shortTable;
    shortTable.File("a.c");
    // 17 bytes are less than one 20-byte entry, so there is no first entry to judge: no unit and
    // no message.
    shortTable.symbols.data.resize(17);
    ReaderRun cut;
    cut.Load(shortTable);
    EXPECT_TRUE(cut.Units().empty());
    EXPECT_EQ(cut.out, "");
}

TEST(CoffDebugReader, FileOnlyTableGivesBaseTypes) {
    CoffTable t;
    t.Sym(".file", 103, 0, 0, 0);
    // With no auxiliary entry the name is read from the bytes that follow. These 16 are enough for
    // that but too few to count as another entry.
    t.symbols.data.insert(t.symbols.data.end(), 16, 0); // the bytes its name is read from
    ReaderRun run;
    run.Load(t);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.Units().size(), 1u);
    const std::vector<NodeRef>& types = run.Units()[0]->GetChildren();
    // The base types come first, each at the index of its COFF type code: 4 is "int" here just as
    // in typeName(4). Encoding 5 is DWARF's signed integer.
    ASSERT_EQ(types.size(), 19u);
    EXPECT_STREQ(types[4]->name, "int");
    EXPECT_EQ(types[4]->GetEncoding(), 5);
    EXPECT_EQ(types[4]->byteSize, 4);
    EXPECT_EQ(types[7]->byteSize, 4); // double as wide as float
    EXPECT_EQ(types[18]->tag, DW_TAG_base_type);
}

TEST(CoffDebugReader, TreeOfFunctionsAndGlobals) {
    CoffTable t;
    t.File("main.c");
    t.Sym("counter", 2, 0x8000, 4);
    t.Sym("odd", 2, 0x8004, 0x24); // a derived type: not a global, no type
    t.Sym("main", 2, 0x100, 36);
    t.Sym(".bf", 101, 0x100);
    t.Sym("r", 4, 5u << 16, 4);
    // 0xFFFFFFFC is -4 as a signed 32-bit frame offset.
    t.Sym("back", 1, 0xFFFFFFFC, 4);
    t.Sym(".bb", 100, 0x110);
    t.Sym("inner", 1, 12, 0x24);
    t.Sym(".eb", 100, 0x120);
    t.Sym(".ef", 101, 0x140);
    t.File("second.c");
    ReaderRun run;
    run.Load(t);
    EXPECT_EQ(run.name, "second.c");
    // The second ".file" changes the reported name but opens no second unit within one load.
    ASSERT_EQ(run.Units().size(), 1u);
    const std::vector<NodeRef>& top = run.Units()[0]->GetChildren();
    // 19 base types, then the function, then the global. "odd" adds no node.
    ASSERT_EQ(top.size(), 19u + 1 + 1);
    DWARFInfoTreeNode& function = *top[19];
    EXPECT_STREQ(function.name, "main");
    // 0x7D is DW_OP_breg0 (0x70) plus register 13, the default frame base, followed by offset 0.
    EXPECT_EQ(expressionOf(function.GetFrameBase()), (std::vector<uint8_t>{0x7D, 0x00}));
    ASSERT_EQ(function.addressRanges.size(), 1u);
    EXPECT_EQ(function.addressRanges[0].end, 0x140u);
    const std::vector<NodeRef>& vars = function.GetChildren();
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_STREQ(vars[0]->name, "inner"); // block variables first, over the block's range
    EXPECT_EQ(vars[0]->addressRanges[0].begin, 0x110u);
    EXPECT_EQ(vars[0]->type.get(), nullptr);
    // 0x91 is DW_OP_fbreg with the offset in SLEB128: 12 is 0x0C, and -4 below is 0x7C, whose bit
    // 6 is the sign. 0x90 is DW_OP_regx with register 5.
    EXPECT_EQ(expressionOf(vars[0]->GetLocation()), (std::vector<uint8_t>{0x91, 0x0C}));
    EXPECT_EQ(expressionOf(vars[1]->GetLocation()), (std::vector<uint8_t>{0x90, 0x05}));
    EXPECT_EQ(expressionOf(vars[2]->GetLocation()), (std::vector<uint8_t>{0x91, 0x7C}));
    // Compares pointers: a variable refers to the unit's own type node, not to a copy.
    EXPECT_EQ(vars[2]->type.get(), top[4].get());
    DWARFInfoTreeNode& global = *top[20];
    EXPECT_STREQ(global.name, "counter");
    const LocationList& location = global.GetLocation();
    ASSERT_EQ(location.size(), 1u);
    // A global is valid everywhere, so its range reaches to the end of the 32-bit address space.
    EXPECT_EQ(location[0].end, 0xFFFFFFFFu);
    // 0x03 is DW_OP_addr, followed by the address 0x8000 with its lowest byte first.
    EXPECT_EQ(expressionOf(location), (std::vector<uint8_t>{0x03, 0x00, 0x80, 0x00, 0x00}));
}

TEST(CoffDebugReader, TwoLoadsShareTheFileList) {
    CoffTable first, second;
    first.File("a.c");
    second.File("b.c");
    ReaderRun run;
    run.Load(first);
    // The second load adds to the first: a unit, a file section and a file entry each, with the
    // earlier ones kept.
    run.Load(second);
    EXPECT_EQ(run.Units().size(), 2u);
    EXPECT_EQ(run.reader.fileSections.size(), 2u);
    ASSERT_EQ(run.reader.fileEntries.size(), 2u);
    EXPECT_EQ(run.reader.fileEntries[1].name, "b.c");
}

TEST(CoffDebugReader, Diagnostics) {
    const uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    testing::internal::CaptureStdout();
    // Starts at offset 1 and prints 5 bytes, four to a row. The label is the offset in hex, and
    // the characters follow the byte values.
    COFFDebugReader::dumpByteRange(bytes, 1, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "i:00000001--->62\t63\t64\t65\tbcde\ni:00000005--->66\tf\n");
    SectionHeader header;
    // Eight characters fill the name with no closing zero, so the printing has to stop at the
    // field's length.
    std::memcpy(header.name, ".textlon", 8);
    // 0x1F and 31 are the same number, which shows that the address is printed in hex and the size
    // in decimal.
    header.virtualAddress = 0x1F;
    header.size = 31;
    testing::internal::CaptureStdout();
    COFFDebugReader::printSectionHeader(header);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SectionHeader.name                :.textlon\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SectionHeader.virtualAddress    0x:1f\n"), std::string::npos);
    EXPECT_NE(out.find("SectionHeader.size                :31\n"), std::string::npos);
}

} // namespace

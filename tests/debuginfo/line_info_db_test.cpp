// The line-number table: ordering and compaction, lookups, statement and uncovered ranges, files,
// line indexes, bulk changes and the row text.

#include <gtest/gtest.h>

#include <sstream>

#include "debuginfo/line_info_db.h"

namespace {

using namespace DebugInfoDB;

constexpr uint64_t kTop = ~0ull;

LineEntry row(uint64_t address, uint32_t line, bool isStmt = true, uint16_t file = 0, uint16_t column = 0) {
    return LineEntry(address, file, line, column, isStmt, false, false);
}

// End rows carry the position of the sequence's last row; here line 0 unless given.
LineEntry endOf(uint64_t address, uint32_t line = 0) {
    return LineEntry(address, 0, line, 0, false, false, true);
}

LineInfoDB tableOf(std::initializer_list<LineEntry> rows) {
    LineInfoDB table;
    table.getFileIndex("a.c");
    for (const LineEntry& r : rows)
        table.addEntry(r);
    return table;
}

std::vector<AddressSpan> spans(std::initializer_list<AddressSpan> list) {
    return std::vector<AddressSpan>(list);
}

std::string text(const LineEntry& entry) {
    std::ostringstream os;
    os << entry;
    return os.str();
}

TEST(LineInfoDB, FindEntry) {
    LineInfoDB empty;
    EXPECT_EQ(empty.findEntry(0x1000), nullptr);

    LineInfoDB table =
        tableOf({row(0x1010, 3), endOf(0x1020), row(0x1000, 2), row(0x1030, 4), endOf(0x1040)});
    struct Case {
        uint64_t address;
        int line; // -1: no entry
    } cases[] = {
        {0x0fff, -1}, {0x1000, 2},  {0x100f, 2},  {0x1010, 3},
        {0x101f, 3},  {0x1020, -1}, {0x102f, -1}, // the gap after an end of sequence
        {0x1030, 4},  {0x1040, -1}, {kTop, -1},
    };
    for (const Case& c : cases) {
        const LineEntry* found = table.findEntry(c.address);
        if (c.line < 0) {
            EXPECT_EQ(found, nullptr) << std::hex << c.address;
        } else {
            ASSERT_NE(found, nullptr) << std::hex << c.address;
            EXPECT_EQ(found->line, static_cast<uint32_t>(c.line)) << std::hex << c.address;
        }
    }
    EXPECT_FALSE(table.isDirty());
}

TEST(LineInfoDB, EqualAddressesKeepTheOrderOfAppending) {
    LineInfoDB table = tableOf({row(0x2000, 9), row(0x1000, 7), row(0x1000, 5), row(0x1000, 6)});
    ASSERT_NE(table.findEntry(0x1004), nullptr);
    EXPECT_EQ(table.findEntry(0x1004)->line, 7u);
    ASSERT_EQ(table.entries().size(), 4u);
    EXPECT_EQ(table.entries()[1].line, 5u);
    EXPECT_EQ(table.entries()[2].line, 6u);
}

struct CompactionCase {
    const char* label;
    std::vector<LineEntry> appended;
    std::vector<std::string> kept;
};

TEST(LineInfoDB, SortingCompactsRows) {
    const CompactionCase cases[] = {
        {"end of sequence appended before a start at its address gives way to it",
         {row(0x1000, 1), endOf(0x2000), row(0x2000, 5), endOf(0x3000)},
         {"addr: 0x00001000 file #0 line #1 colm #0 is_stmt:1 basic_block:0 end_sequence:0",
          "addr: 0x00002000 file #0 line #5 colm #0 is_stmt:1 basic_block:0 end_sequence:0",
          "addr: 0x00003000 file #0 line #0 colm #0 is_stmt:0 basic_block:0 end_sequence:1"}},
        {"end of sequence appended after a start at its address stays, after the start",
         {row(0x2000, 5), endOf(0x3000, 5), row(0x1000, 1), endOf(0x2000, 1)},
         {"addr: 0x00001000 file #0 line #1 colm #0 is_stmt:1 basic_block:0 end_sequence:0",
          "addr: 0x00002000 file #0 line #5 colm #0 is_stmt:1 basic_block:0 end_sequence:0",
          "addr: 0x00002000 file #0 line #1 colm #0 is_stmt:0 basic_block:0 end_sequence:1",
          "addr: 0x00003000 file #0 line #5 colm #0 is_stmt:0 basic_block:0 end_sequence:1"}},
        {"an end row repeating the end row before it is dropped too",
         {row(0x1000, 1), endOf(0x2000), endOf(0x3000)},
         {"addr: 0x00001000 file #0 line #1 colm #0 is_stmt:1 basic_block:0 end_sequence:0",
          "addr: 0x00002000 file #0 line #0 colm #0 is_stmt:0 basic_block:0 end_sequence:1"}},
        {"a row repeating its predecessor's position is dropped",
         {row(0x1000, 1), row(0x1004, 1), row(0x1008, 1, false), row(0x100c, 1, false, 0, 3), endOf(0x1010)},
         {"addr: 0x00001000 file #0 line #1 colm #0 is_stmt:1 basic_block:0 end_sequence:0",
          "addr: 0x00001008 file #0 line #1 colm #0 is_stmt:0 basic_block:0 end_sequence:0",
          "addr: 0x0000100c file #0 line #1 colm #3 is_stmt:0 basic_block:0 end_sequence:0",
          "addr: 0x00001010 file #0 line #0 colm #0 is_stmt:0 basic_block:0 end_sequence:1"}},
        {"an identical row at the same address is dropped",
         {row(0x1000, 1), row(0x1000, 1)},
         {"addr: 0x00001000 file #0 line #1 colm #0 is_stmt:1 basic_block:0 end_sequence:0"}},
    };
    for (const CompactionCase& c : cases) {
        LineInfoDB table;
        for (const LineEntry& e : c.appended)
            table.addEntry(e);
        std::ostringstream dump;
        table.dump(dump);
        std::string expected;
        for (const std::string& line : c.kept)
            expected += line + "\n";
        EXPECT_EQ(dump.str(), expected) << c.label;
    }
}

TEST(LineInfoDB, EntryText) {
    EXPECT_EQ(text(LineEntry(0x1234, 2, 10, 0, true, false, false)),
              "addr: 0x00001234 file #2 line #10 colm #0 is_stmt:1 basic_block:0 end_sequence:0");
    EXPECT_EQ(text(LineEntry(0x100000000ull, 0, 1, 7, false, true, true)),
              "addr: 0x100000000 file #0 line #1 colm #7 is_stmt:0 basic_block:1 end_sequence:1");
    EXPECT_EQ(text(LineEntry(0xffffffffabcdef12ull, 65535, 4294967295u, 65535, true, true, false)),
              "addr: 0xffffffffabcdef12 file #65535 line #4294967295 colm #65535 is_stmt:1 basic_block:1 "
              "end_sequence:0");
}

TEST(LineInfoDB, StatementRanges) {
    // Line 11 is one statement split over two sequences.
    LineInfoDB table = tableOf({row(0x1000, 10), row(0x1004, 10, false), row(0x1008, 11),
                                row(0x100c, 11, false), endOf(0x1010), row(0x2000, 11, false),
                                row(0x2004, 12), row(0x2008, 12, false), endOf(0x2010)});
    struct Case {
        uint64_t address;
        std::vector<AddressSpan> ranges;
    } cases[] = {
        {0x0fff, {}},
        {0x1000, spans({{0x1000, 8}})},
        {0x1006, spans({{0x1000, 8}})},
        {0x100d, spans({{0x1008, 8}, {0x2000, 4}})},
        {0x1010, {}}, // no entry describes an end of sequence
        {0x2004, spans({{0x2004, 0xc}})},
        {0x200f, spans({{0x2004, 0xc}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.getStatementRanges(c.address), c.ranges) << std::hex << c.address;

    // Without an end of sequence the last statement adds nothing.
    LineInfoDB open = tableOf({row(0x1000, 1), row(0x1004, 1, false)});
    EXPECT_TRUE(open.getStatementRanges(0x1004).empty());
}

TEST(LineInfoDB, RangesNotCoveredByLineInfo) {
    LineInfoDB empty;
    EXPECT_EQ(empty.GetRangesNotCoveredByLineInfo(), spans({{0, kTop}, {kTop, 1}}));

    LineInfoDB one = tableOf({row(0x1000, 1), row(0x1800, 2), endOf(0x2000)});
    EXPECT_EQ(one.GetRangesNotCoveredByLineInfo(), spans({{0, 0x1000}, {0x2000, 0 - 0x2000ull}}));

    LineInfoDB two = tableOf({row(0x3000, 1), endOf(0x3100), row(0, 1), endOf(0x1000)});
    EXPECT_EQ(two.GetRangesNotCoveredByLineInfo(), spans({{0x1000, 0x2000}, {0x3100, 0 - 0x3100ull}}));

    // A last sequence without its end ends at its last row, with one message.
    LineInfoDB open = tableOf({row(0x1000, 1), endOf(0x1100), row(0x2000, 2), row(0x2040, 3)});
    ::testing::internal::CaptureStdout();
    const std::vector<AddressSpan> gaps = open.GetRangesNotCoveredByLineInfo();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(gaps, spans({{0, 0x1000}, {0x1100, 0xf00}, {0x2040, 0 - 0x2040ull}}));
    EXPECT_EQ(printed, "LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence not set in last line info "
                       "(index 3, address 00002040)\n");

    // An end of sequence after another is reported and skipped.
    LineInfoDB doubled = tableOf({row(0x1000, 1), endOf(0x1100, 1), endOf(0x1200, 2)});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(doubled.GetRangesNotCoveredByLineInfo(), spans({{0, 0x1000}, {0x1100, 0 - 0x1100ull}}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence as first line info or after "
              "end_sequence (index 2, address 00001200)\n");
}

TEST(LineInfoDB, ComplementSpans) {
    struct Case {
        std::vector<AddressSpan> in, out;
    } cases[] = {
        {{}, spans({{0, kTop}, {kTop, 1}})},
        {spans({{0x1000, 0x1000}}), spans({{0, 0x1000}, {0x2000, 0 - 0x2000ull}})},
        {spans({{0, kTop}, {kTop, 1}}), spans({{0, kTop}, {kTop, 1}})},
        {spans({{0, 0x10}, {0x20, 0x10}}), spans({{0x10, 0x10}, {0x30, 0 - 0x30ull}})},
        {spans({{0x10, 0 - 0x10ull}}), spans({{0, 0x10}})}, // reaches the top: nothing after it
        {spans({{0, 0}}), spans({{0, kTop}, {kTop, 1}})},
    };
    for (Case& c : cases) {
        std::vector<AddressSpan> s = c.in;
        complementSpans(s);
        EXPECT_EQ(s, c.out);
    }
}

TEST(LineInfoDB, Files) {
    LineInfoDB table;
    EXPECT_EQ(table.getFileIndex("src/a.c"), 0u);
    EXPECT_EQ(table.getFileIndex("src\\a.c"), 1u);
    EXPECT_EQ(table.getFileIndex("xa.c"), 2u);
    EXPECT_EQ(table.getFileIndex("src/a.c"), 0u);
    EXPECT_EQ(table.files().size(), 3u);

    EXPECT_EQ(table.findFile("a.c", true), 0u);
    EXPECT_EQ(table.findFile("a.c", false), LineInfoDB::kNotFound);
    EXPECT_EQ(table.findFile("xa.c", false), 2u);
    EXPECT_EQ(table.findFile("src/a.c", true), 0u);
    EXPECT_EQ(table.findFile("/src/a.c", true), LineInfoDB::kNotFound); // a longer name never matches

    EXPECT_EQ(table.getFile(3).name, "");
    EXPECT_EQ(table.getFile(1).attribute, FileEntry::kNoAttribute);
    table.setFileAttribute("xa.c", 42);
    table.setFileAttribute("new.c", 7);
    EXPECT_EQ(table.findFileByAttribute(42), 2u);
    EXPECT_EQ(table.findFileByAttribute(7), 3u);
    EXPECT_EQ(table.findFileByAttribute(8), LineInfoDB::kNotFound);
}

TEST(LineInfoDB, LineQueries) {
    LineInfoDB table;
    table.getFileIndex("a.c");
    table.getFileIndex("b.c");
    table.getFileIndex("empty.c");
    for (const LineEntry& e :
         {row(0x1000, 5), row(0x1004, 5, false), row(0x1008, 6, true, 1), row(0x100c, 7), endOf(0x1010),
          row(0x2000, 5), row(0x2004, 5, true, 0, 1), endOf(0x2008), row(0x3000, 9, true, 0)})
        table.addEntry(e);

    EXPECT_EQ(table.getLastLine(0), 9u);
    EXPECT_EQ(table.getLastLine(1), 6u);
    EXPECT_EQ(table.getLastLine(2), 0xFFFFFFFFu); // no rows
    EXPECT_EQ(table.getLastLine(3), 0u);          // beyond the table
    EXPECT_TRUE(table.hasLine(0, 5));
    EXPECT_FALSE(table.hasLine(0, 6));
    EXPECT_FALSE(table.hasLine(0, 0)); // end-of-sequence rows are not indexed
    EXPECT_FALSE(table.hasLine(5, 5));
    EXPECT_EQ(table.getLineIndex(3), nullptr);
    ASSERT_NE(table.getLineIndex(0), nullptr);
    EXPECT_EQ(table.getLineIndex(0)->size(), 10u);

    auto addresses = [](const std::vector<const LineEntry*>& rows) {
        std::vector<uint64_t> result;
        for (const LineEntry* r : rows)
            result.push_back(r->address);
        return result;
    };
    EXPECT_EQ(addresses(table.getEntriesForLine(0, 5)),
              (std::vector<uint64_t>{0x1000, 0x1004, 0x2000, 0x2004}));
    EXPECT_TRUE(table.getEntriesForLine(0, 100).empty());
    // Runs: each row of the line, then the rows of the same file and line that follow it.
    EXPECT_EQ(addresses(table.getEntryRunsForLine(0, 5)),
              (std::vector<uint64_t>{0x1000, 0x1004, 0x1004, 0x2000, 0x2004, 0x2004}));

    // A change drops the indexes; the next query sees the new row.
    table.addEntry(row(0x4000, 20));
    EXPECT_EQ(table.getLastLine(0), 9u); // answered from the stored index, as before the sort
    EXPECT_EQ(table.getLineIndex(0)->size(), 21u);
    EXPECT_EQ(table.getLastLine(0), 20u);

    // Line numbers from an image may be anything; the index holds only the lines it has.
    table.addEntry(row(0x5000, 0xFFFFFFFE));
    EXPECT_EQ(table.getEntriesForLine(0, 0xFFFFFFFE).size(), 1u);
    EXPECT_EQ(table.getLastLine(0), 0xFFFFFFFEu);
}

TEST(LineInfoDB, BulkChanges) {
    LineInfoDB table = tableOf({row(0x1000, 1), endOf(0x1010)});
    ASSERT_NE(table.getLineIndex(0), nullptr);
    table.relocate(0x100);
    EXPECT_EQ(table.getFile(0).lineIndex, nullptr);
    EXPECT_FALSE(table.isDirty());
    ASSERT_NE(table.findEntry(0x1100), nullptr);
    EXPECT_EQ(table.findEntry(0x1000), nullptr);
    table.relocate(0 - 0x1200ull); // wraps below 0
    EXPECT_EQ(table.entries()[0].address, 0 - 0x100ull);

    // Rows that wrap past the top and rows that do not change places: the table sorts again.
    LineInfoDB wrapping = tableOf({row(0x10, 1), row(0 - 0x10ull, 2)});
    wrapping.sortEntries();
    wrapping.relocate(0x20);
    ASSERT_NE(wrapping.findEntry(0x10), nullptr);
    EXPECT_EQ(wrapping.findEntry(0x10)->line, 2u);
    EXPECT_EQ(wrapping.entries()[1].address, 0x30u);

    LineInfoDB shifted = tableOf({row(0x4000, 1), row(0x2000, 2), endOf(0x8000)});
    shifted.applyExtendedAddressShift(); // no shift: nothing happens
    EXPECT_EQ(shifted.entries()[0].address, 0x4000u);
    shifted.sortEntries();
    shifted.setExtendedAddressShift(68); // taken modulo 64
    shifted.applyExtendedAddressShift();
    EXPECT_TRUE(shifted.isDirty());
    EXPECT_EQ(shifted.extendedAddressShift(), 0u);
    ASSERT_NE(shifted.findEntry(0x200), nullptr);
    EXPECT_EQ(shifted.findEntry(0x200)->line, 2u);
    EXPECT_EQ(shifted.entries()[2].address, 0x800u);

    // append: files mapped by name as the rows name them; out-of-table files name the empty file.
    LineInfoDB other;
    other.getFileIndex("x.c");
    other.getFileIndex("a.c");
    other.addEntry(row(0x10, 3, true, 1));
    other.addEntry(row(0x20, 4, true, 0));
    other.addEntry(row(0x30, 5, true, 9));
    LineInfoDB target;
    target.getFileIndex("a.c");
    target.append(other);
    EXPECT_TRUE(target.isDirty());
    ASSERT_EQ(target.files().size(), 3u);
    EXPECT_EQ(target.files()[1].name, "x.c");
    EXPECT_EQ(target.files()[2].name, "");
    ASSERT_EQ(target.entries().size(), 3u);
    EXPECT_EQ(target.entries()[0].file, 0u);
    EXPECT_EQ(target.entries()[1].file, 1u);
    EXPECT_EQ(target.entries()[2].file, 2u);
    target.append(target); // a table appended to itself doubles its rows
    EXPECT_EQ(target.entries().size(), 6u);

    table.clear();
    EXPECT_TRUE(table.entries().empty());
    EXPECT_TRUE(table.files().empty());
    EXPECT_EQ(table.extendedAddressShift(), 0u);
}

TEST(LineInfoDB, CopiesShareNoLineIndexes) {
    LineInfoDB source = tableOf({row(0x1000, 1), endOf(0x1010)});
    source.setExtendedAddressShift(3);
    ASSERT_NE(source.getLineIndex(0), nullptr);
    LineInfoDB copy(source);
    EXPECT_EQ(copy.getFile(0).lineIndex, nullptr);
    EXPECT_EQ(copy.extendedAddressShift(), 3u);
    EXPECT_EQ(copy.entries().size(), 2u);
    const LineIndex* copyIndex = copy.getLineIndex(0);
    ASSERT_NE(copyIndex, nullptr);
    EXPECT_EQ(copyIndex->entries(1).front(), &copy.entries()[0]);

    LineInfoDB assigned;
    assigned.getFileIndex("z.c");
    ASSERT_NE(assigned.getLineIndex(0), nullptr);
    assigned = source;
    EXPECT_EQ(assigned.getFile(0).name, "a.c");
    EXPECT_EQ(assigned.getFile(0).lineIndex, nullptr);
    EXPECT_EQ(assigned.getEntriesForLine(0, 1).front(), &assigned.entries()[0]);
}

} // namespace

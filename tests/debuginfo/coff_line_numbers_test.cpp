// COFF line numbers: ".line" records with their file selection and closing row, and "dbg_line"
// records with file switching and base lines.

#include <gtest/gtest.h>

#include <sstream>

#include "debuginfo/line_info_db.h"
#include "tests/debuginfo/dwarf_builder.h"

namespace {

using namespace DebugInfoDB;
using test::Bytes;

std::string rowsOf(const LineInfoDB& table) {
    std::ostringstream os;
    for (const LineEntry& e : table.entries())
        os << std::hex << e.address << std::dec << " f" << e.file << ":" << e.line << (e.endSequence ? " E" : "")
           << "\n";
    return os.str();
}

struct Loaded {
    std::string rows, out;
};

Loaded loadCoff(LineInfoDB& table, const Bytes& b, bool bigEndian) {
    testing::internal::CaptureStdout();
    table.LoadCOFF(b.ptr(), b.size(), bigEndian);
    Loaded r;
    r.out = testing::internal::GetCapturedStdout();
    r.rows = rowsOf(table);
    return r;
}

TEST(CoffLineNumbers, DotLineRecords) {
    for (bool big : {false, true}) {
        LineInfoDB table;
        table.setFileAttribute("a.c", 7);
        table.setFileAttribute("b.c", 9);
        Bytes b(big);
        b.U32(0x10).U16(5);  // before any selection: file 0
        b.U32(9).U16(0);     // select b.c
        b.U32(0x20).U16(6);
        b.U32(0x24).U16(7);
        b.Raw({1, 2, 3});    // a trailing partial record is no record
        const Loaded r = loadCoff(table, b, big);
        EXPECT_EQ(r.rows, "10 f0:5\n20 f1:6\n24 f1:7\n28 f1:7 E\n") << big;
        EXPECT_EQ(r.out, "");
    }
    // The record bytes of both byte orders.
    LineInfoDB little, bigTable;
    little.getFileIndex("a.c");
    bigTable.getFileIndex("a.c");
    EXPECT_EQ(loadCoff(little, Bytes().Raw({0x10, 0, 0, 0, 5, 0}), false).rows, "10 f0:5\n14 f0:5 E\n");
    EXPECT_EQ(loadCoff(bigTable, Bytes().Raw({0, 0, 0, 0x10, 0, 5}), true).rows, "10 f0:5\n14 f0:5 E\n");
}

TEST(CoffLineNumbers, DotLineEdgeCases) {
    LineInfoDB table;
    EXPECT_EQ(loadCoff(table, Bytes().Raw({1, 2, 3, 4, 5}), false).rows, "4 f0:0 E\n");

    LineInfoDB empty;
    Bytes two;
    two.U32(0x10).U16(5).U32(0x12).U16(6);
    const Loaded noFiles = loadCoff(empty, two, false);
    EXPECT_EQ(noFiles.out, "LineInfoDB::LoadCOFF(): error: srcfileIdx (0) out of range (max 0)\n"
                           "LineInfoDB::LoadCOFF(): error: srcfileIdx (0) out of range (max 0)\n");
    EXPECT_EQ(noFiles.rows, "16 f0:6 E\n");

    LineInfoDB unknown;
    unknown.setFileAttribute("a.c", 1);
    Bytes b;
    b.U32(3).U16(0).U32(0x10).U16(5).U32(0xFFFFFFFE).U16(8);
    const Loaded r = loadCoff(unknown, b, false);
    EXPECT_EQ(r.out, "LineInfoDB::LoadCOFF() error: at offset 0x0000000000000000 cannot determine source file index "
                     "for COFF file index 3\n");
    EXPECT_EQ(r.rows, "2 f65535:8 E\n"); // wraps within 32 bits
}

TEST(CoffLineNumbers, DbgLineSwitchesFilesWithBaseLines) {
    // Symbol bytes: the base line of a function sits 47 bytes past its key and the file's position.
    std::vector<uint8_t> symbols(200, 0);
    const std::vector<COFFFileEntry> files = {{"one.c", 20}, {"two.c", 40}};
    symbols[0x10 + 20 + 47] = 10; // one.c, function at key 0x10
    symbols[0x08 + 40 + 47] = 30; // two.c, function at key 0x08
    Bytes lines(true);
    lines.U32(0x10).U16(0).U16(0);      // function start, base line 10
    lines.U32(0x1000).U16(0).U16(1);    // line 10
    lines.U32(0x1004).U16(0).U16(3);    // line 12
    lines.U32(0x08).U16(0).U16(0);      // lower key: next file, base line 30
    lines.U32(0x2000).U16(0).U16(2);    // line 31
    lines.U32(0x04).U16(0).U16(0);      // lower again without a next file: stays; its base byte is 0
    lines.U32(0x2008).U16(0).U16(5);
    lines.U32(0xFFFFFF00).U16(0).U16(0); // a base-line offset past the symbols gives base line 0
    lines.U32(0x2010).U16(0).U16(5);
    lines.Raw({1, 2, 3});
    LineInfoDB table;
    const uint32_t last = table.addCOFFLineEntries(lines.ptr(), lines.size(), symbols.data(),
                                                   static_cast<uint32_t>(symbols.size()), false, "", files);
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(table.getFile(0).name, "one.c");
    EXPECT_EQ(table.getFile(1).name, "two.c");
    EXPECT_EQ(rowsOf(table), "1000 f0:10\n1004 f0:12\n2000 f1:31\n2008 f1:4\n2010 f1:4\n");
}

TEST(CoffLineNumbers, DbgLineWithoutFilesAddsNothing) {
    Bytes lines(true);
    lines.U32(0x10).U16(0).U16(0).U32(0x1000).U16(0).U16(1);
    LineInfoDB table;
    EXPECT_EQ(table.addCOFFLineEntries(lines.ptr(), lines.size(), nullptr, 0, false, "", {}), LineInfoDB::kNotFound);
    EXPECT_TRUE(table.entries().empty());
    EXPECT_TRUE(table.files().empty());
    // No records: the first file is registered and returned.
    EXPECT_EQ(table.addCOFFLineEntries(lines.ptr(), 0, nullptr, 0, false, "", {{"a.c", 0}}), 0u);
    EXPECT_EQ(table.files().size(), 1u);
}

TEST(CoffLineNumbers, DumpBytes) {
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    testing::internal::CaptureStdout();
    dumpBytes(data, 5, 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "i:1--->2\t3\t4\t5\t\ni:5--->6\t\n");
    EXPECT_EQ(readWord32(data, 1, true), 0x02030405u);
    EXPECT_EQ(readWord32(data, 1, false), 0x05040302u);
}

} // namespace

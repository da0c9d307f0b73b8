// The log file's positioned writes and its cut.

#include "debug/rebo_log/xml_log_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using REBO2Logger::XmlLogFile;

namespace {

TEST(RebologFile, OverwritesInPlaceAndCutsAnOlderLongerTail) {
    vltest::TempDir dir;
    const std::string path = dir.file("log.xml");
    XmlLogFile file;
    ASSERT_TRUE(file.open(path));
    file.write("<root>\n</a-very-long-closing-tag>\n");
    file.cutHere(); // nothing beyond the end: unchanged
    EXPECT_EQ(vltest::readFile(path), "<root>\n</a-very-long-closing-tag>\n");
    EXPECT_EQ(file.position(), 34u);
    file.seek(7);
    file.write("<x/>\n</r>\n");
    file.flush();
    // Overwritten in place: the older text after it is still there until the cut.
    EXPECT_EQ(vltest::readFile(path), "<root>\n<x/>\n</r>\nong-closing-tag>\n");
    file.cutHere();
    EXPECT_EQ(vltest::readFile(path), "<root>\n<x/>\n</r>\n");
    // A seek back inside text that is still buffered keeps what follows it.
    file.write("0123456789");
    file.seek(file.position() - 5);
    file.write("ab");
    file.flush();
    EXPECT_EQ(vltest::readFile(path), "<root>\n<x/>\n</r>\n01234ab789");
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.isOpen());
    file.write("after close"); // ignored
    EXPECT_EQ(vltest::readFile(path), "<root>\n<x/>\n</r>\n01234ab789");
}

TEST(RebologFile, LargeTextGoesOutInPieces) {
    vltest::TempDir dir;
    const std::string path = dir.file("big.xml");
    XmlLogFile file;
    ASSERT_TRUE(file.open(path));
    const std::string line(1000, 'x');
    for (int i = 0; i < 300; ++i) file.write(line);
    EXPECT_EQ(file.position(), 300000u);
    file.seek(5);
    file.write("y");
    file.cutHere();
    EXPECT_EQ(vltest::readFile(path), "xxxxxy");
}

TEST(RebologFile, FileThatCannotBeOpenedTakesWritesAndKeepsNothing) {
    XmlLogFile file;
    EXPECT_FALSE(file.open("/nonexistent-directory/log.xml"));
    EXPECT_EQ(errno, ENOENT);
    file.write("lost");
    file.seek(0);
    file.cutHere();
    EXPECT_EQ(file.position(), 0u);
    EXPECT_TRUE(file.close());
}

} // namespace

// The log file's positioned writes and its cut.

#include "debug/rebo_log/xml_log_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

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

std::vector<std::pair<std::string, int>> reportedFailures;

void recordFailure(const std::string& path, int error) {
    reportedFailures.emplace_back(path, error);
}

// Puts the recording handler in place for one test and the previous one back afterwards.
class RecordedFailures {
public:
    RecordedFailures() : previous_(REBO2Logger::setXmlLogWriteFailureHandler(&recordFailure)) {
        reportedFailures.clear();
    }
    ~RecordedFailures() { REBO2Logger::setXmlLogWriteFailureHandler(previous_); }

private:
    REBO2Logger::XmlLogWriteFailureHandler previous_;
};

// A full device: the first failed write is handed on once, with the system's error, and the file
// goes on taking writes; a file opened again starts without a failure.
TEST(RebologFile, TheFirstFailedWriteIsReportedOnce) {
    RecordedFailures recorded;
    XmlLogFile file;
    ASSERT_TRUE(file.open("/dev/full"));
    file.write("<root>\n");
    EXPECT_TRUE(reportedFailures.empty()); // still buffered
    file.cutHere();
    EXPECT_EQ(file.writeError(), ENOSPC);
    file.seek(0);
    file.write("<root/>\n");
    file.flush();
    file.close();
    EXPECT_EQ(reportedFailures, (std::vector<std::pair<std::string, int>>{{"/dev/full", ENOSPC}}));
    ASSERT_TRUE(file.open("/dev/full"));
    EXPECT_EQ(file.writeError(), 0);
    file.write("again");
    file.close();
    EXPECT_EQ(reportedFailures.size(), 2u);
}

// Without a handler of its own the process is told on the standard error stream, in one line.
TEST(RebologFile, TheDefaultHandlerWritesOneLine) {
    const REBO2Logger::XmlLogWriteFailureHandler previous =
        REBO2Logger::setXmlLogWriteFailureHandler(nullptr);
    testing::internal::CaptureStderr();
    {
        XmlLogFile file;
        ASSERT_TRUE(file.open("/dev/full"));
        file.write("x");
        file.flush();
        file.write("y");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REBOLogger: Unable to write logfile \"/dev/full\": No space left on device\n");
    REBO2Logger::setXmlLogWriteFailureHandler(previous);
}

} // namespace

// File names, short names and per-core files of the instruction trace.

#include "plugins/itrace/bervix_output.h"

#include "tests/support/temp_dir.h"

#include <cerrno>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(BervixFileNames, SplitsIntoBaseAndExtension) {
    // The extension starts at the last dot of the last path component, so the dot in "a.b/trace"
    // does not count and "x.tar.gz" loses only ".gz". Both slash and backslash end a directory.
    // The default fills in a missing file name, but a name without a dot keeps an empty extension.
    const struct {
        const char* name;
        const char* base;
        const char* extension;
    } cases[] = {
        {"", "bervix", ".log"},          {"trace.txt", "trace", ".txt"},     {"logs/", "logs/bervix", ".log"},
        {"logs/trace", "logs/trace", ""}, {"a.b/trace", "a.b/trace", ""},     {"STDOUT", "STDOUT", ""},
        {"logs\\", "logs\\bervix", ".log"}, {"x.tar.gz", "x.tar", ".gz"},   {".hidden", "", ".hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [base, extension] = bervix::splitFileName(c.name, bervix::kDefaultTraceFile);
        EXPECT_EQ(c.base, base);
        EXPECT_EQ(c.extension, extension);
    }
    // With an empty default there is nothing to fill in, and both parts stay empty.
    EXPECT_EQ(std::make_pair(std::string(), std::string()), bervix::splitFileName("", ""));
    // A directory takes the default's last component only.
    EXPECT_EQ(std::make_pair(std::string("out/t"), std::string(".x")), bervix::splitFileName("out/", "dir/t.x"));
}

TEST(BervixShortNames, TakeTheLastComponents) {
    // Components are counted from the end. Asking for more than there are, or for a negative
    // number, gives the whole path, and 0 gives nothing. A dot at the very start is not a
    // separator, so ".cpu0" stays whole, while the empty component in "a..b" counts as one.
    const struct {
        const char* path;
        int components;
        const char* expected;
    } cases[] = {
        {"top.a.cpu0", 1, "cpu0"}, {"top.a.cpu0", 2, "a.cpu0"}, {"top.a.cpu0", 3, "top.a.cpu0"},
        {"top.a.cpu0", 7, "top.a.cpu0"}, {".cpu0", 1, ".cpu0"},    {"a..b", 1, "b"},
        {"a..b", 2, ".b"},          {"cpu", 1, "cpu"},             {"top.a", -1, "top.a"},
        {"top.a", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, bervix::shortName(c.path, c.components)) << c.path << " " << c.components;
}

TEST(BervixShortNames, UniqueSuffixLengthTellsThePathsApart) {
    using Paths = std::vector<std::string>;
    // With no path or a single one there is nothing to tell apart, and the shortest useful length,
    // 1, is returned.
    EXPECT_EQ(1, bervix::uniqueSuffixLength({}));
    EXPECT_EQ(1, bervix::uniqueSuffixLength({"x.cpu"}));
    EXPECT_EQ(1, bervix::uniqueSuffixLength(Paths{"top.a.cpu0", "top.a.cpu1"}));
    EXPECT_EQ(2, bervix::uniqueSuffixLength(Paths{"x.cluster0.core", "x.cluster1.core"}));
    EXPECT_EQ(2, bervix::uniqueSuffixLength(Paths{"a.b.cpu", "c.d.cpu"}));
    // The result must hold for the worst pair: "q.c.cpu" already differs at two components, but
    // the first two paths agree up to "a.b.cpu" and need the fourth.
    EXPECT_EQ(4, bervix::uniqueSuffixLength(Paths{"p.a.b.cpu", "q.a.b.cpu", "q.c.cpu"}));
    // A path that is a suffix of another is still told apart once it is whole.
    EXPECT_EQ(3, bervix::uniqueSuffixLength(Paths{"b.cpu", "a.b.cpu"}));
    EXPECT_EQ(4, bervix::uniqueSuffixLength(Paths{"a.b.cpu", "x.a.b.cpu"}));

    testing::internal::CaptureStderr();
    // Equal paths cannot be told apart at any length, so the answer is -1 together with the error
    // message.
    EXPECT_EQ(-1, bervix::uniqueSuffixLength(Paths{"a.cpu", "b.cpu", "a.cpu"}));
    EXPECT_EQ("Error: Need unique instance paths.\n", testing::internal::GetCapturedStderr());
}

// Runs in a fresh working directory.
class BervixPerCoreFiles : public testing::Test {
protected:
    // openPerCoreFile is given relative names, so the test moves into the temporary directory and
    // keeps the old one for later. TearDown goes back before dir_ is destroyed, so the process
    // does not remain in a directory that is being removed.
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(previous_, sizeof previous_));
        ASSERT_EQ(0, chdir(dir_.path().c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, chdir(previous_)); }

    vltest::TempDir dir_;
    char previous_[4096];
};

TEST_F(BervixPerCoreFiles, AreNamedFromTheTraceFileAndAnnounced) {
    // The short name goes between base and extension, and only when there is more than one core:
    // "t.txt" with cpu3 of 4 gives "t_cpu3.txt". "STDOUT" is treated as an ordinary base name here
    // and produces a file.
    const struct {
        const char* traceFile;
        const char* shortName;
        size_t cores;
        const char* file;
    } cases[] = {
        {"", "cpu0", 2, "bervix_cpu0.log"},
        {"", "cpu1", 2, "bervix_cpu1.log"},
        {"", "cluster0.core", 2, "bervix_cluster0.core.log"},
        {"", "cpu0", 1, "bervix.log"},
        {"STDOUT", "cpu0", 2, "STDOUT_cpu0"},
        {"t.txt", "cpu3", 4, "t_cpu3.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testing::internal::CaptureStdout();
        bervix::OutputHandle output = bervix::openPerCoreFile(c.traceFile, c.shortName, c.cores);
        EXPECT_EQ(std::string("Writing to file '") + c.file + "'.\n", testing::internal::GetCapturedStdout());
        ASSERT_TRUE(output);
        std::fputs("line\n", output.get());
        output.reset(); // the last reference flushes and closes
        EXPECT_EQ("line\n", vltest::readFile(dir_.file(c.file)));
    }
}

TEST_F(BervixPerCoreFiles, ThatCannotBeOpenedAreReported) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The directory "missing" does not exist and is not created. The error names the per-core
    // file, not the name passed in, and the "Writing to file" message must not appear for a file
    // that was never opened.
    EXPECT_FALSE(bervix::openPerCoreFile("missing/t.log", "cpu0", 2));
    EXPECT_EQ("Error: Failed to open trace-file 'missing/t_cpu0.log': No such file or directory\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(BervixOutputHandles, CloseOnceAndSayWhyTheyFailed) {
    // On Linux, writes to /dev/full fail with ENOSPC. The short line first stays in the stream's
    // buffer, so the failure shows up only when closing flushes it.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(nullptr, full);
    const bervix::OutputHandle output = bervix::makeOutputHandle(full, "/dev/full");
    EXPECT_EQ("/dev/full", bervix::outputName(output));
    std::fputs("a line\n", full);
    // Cleared so that the ENOSPC checked below must have been set by closeOutput.
    errno = 0;
    EXPECT_FALSE(bervix::closeOutput(output));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_TRUE(bervix::closeOutput(output)); // closed already: nothing more to say
    // A handle built with a deleter of its own was not made by makeOutputHandle and has no
    // recorded name.
    EXPECT_EQ("", bervix::outputName(bervix::OutputHandle(stdout, [](std::FILE*) {})));
}

// The lines the tracers leave in an output's pending text reach the stream before anything else
// written to it after a flush, and at its close; a failure to write them fails the close.  Only a
// handle made here has such a text, and a standard stream's holds nothing back.
TEST(BervixOutputHandles, PendingTextGoesFirstAndItsFailureIsReported) {
    vltest::TempDir dir;
    // Both settings of the last argument must give the same order of text; the flag must not
    // change what ends up in the file.
    for (const bool large : {false, true}) {
        const std::string name = dir.file(large ? "large.log" : "small.log");
        const bervix::OutputHandle output = bervix::makeOutputHandle(std::fopen(name.c_str(), "w"), name, large);
        bervix::PendingText* pending = bervix::pendingText(output);
        ASSERT_NE(nullptr, pending);
        EXPECT_FALSE(pending->standard);
        EXPECT_GT(pending->holds, 0u);
        pending->text.appendText("first\n");
        ASSERT_TRUE(bervix::flushOutput(output));
        EXPECT_EQ("first\n", vltest::readFile(name));
        // Written straight to the stream while the pending text is empty after the flush. "third"
        // is then added to the pending text and reaches the file at the close, behind "second".
        std::fputs("second\n", output.get());
        pending->text.appendText("third\n");
        ASSERT_TRUE(bervix::closeOutput(output));
        EXPECT_EQ("first\nsecond\nthird\n", vltest::readFile(name));
    }
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(nullptr, full);
    const bervix::OutputHandle output = bervix::makeOutputHandle(full, "/dev/full", true);
    // This line is only in the pending text and not yet in the stream, so the close has to write
    // it out first and must report that failure too.
    bervix::pendingText(output)->text.appendText("a line\n");
    errno = 0;
    EXPECT_FALSE(bervix::closeOutput(output));
    EXPECT_EQ(ENOSPC, errno);
    const bervix::OutputHandle standard = bervix::makeOutputHandle(stdout);
    ASSERT_NE(nullptr, bervix::pendingText(standard));
    EXPECT_TRUE(bervix::pendingText(standard)->standard);
    EXPECT_EQ(0u, bervix::pendingText(standard)->holds);
    EXPECT_EQ(nullptr, bervix::pendingText(bervix::OutputHandle(stdout, [](std::FILE*) {})));
}

// A component that ends the process in the middle of a trace (std::exit) loses none of the lines
// written before: those still pending go to their file at exit, as a stream's own buffer would.
TEST(BervixOutputHandles, LinesPendingAtAnExitReachTheirFile) {
    // The fast style forks at the statement, so the child uses the same name. The threadsafe style
    // would run the test again from its start, with a temporary directory of its own.
    GTEST_FLAG_SET(death_test_style, "fast"); // the child writes where this process then reads
    vltest::TempDir dir;
    const std::string name = dir.file("exit.log");
    // std::exit does not destroy local objects, so the child's handle is never released and its
    // deleter does not run. The line can reach the file only through work done at process exit.
    EXPECT_EXIT(
        {
            const bervix::OutputHandle output =
                bervix::makeOutputHandle(std::fopen(name.c_str(), "w"), name, true);
            bervix::pendingText(output)->text.appendText("written before the exit\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ("written before the exit\n", vltest::readFile(name));
}

TEST(BervixOutputHandles, NeverCloseTheStandardStreams) {
    for (std::FILE* standard : {stdout, stderr}) {
        bervix::OutputHandle first = bervix::makeOutputHandle(standard);
        // Two references to one handle, so that resetting the second runs the deleter. If that
        // closed the stream, the calls below would fail, and later output of the test program
        // would be lost.
        bervix::OutputHandle second = first;
        first.reset();
        second.reset();
        EXPECT_NE(-1, fileno(standard));
        EXPECT_NE(EOF, std::fputs("", standard));
        EXPECT_EQ(0, std::fflush(standard));
    }
}

} // namespace

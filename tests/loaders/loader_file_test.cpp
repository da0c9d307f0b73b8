/*
 * Checks the byte-level file layer under the format loaders: line readers, raw reads, seeking,
 * blank-line skipping, and the errors raised when a source fails or cannot be opened. The
 * parameterized fixture builds either a disk reader or a memory reader from the same content, so
 * one test body runs against both. Tests with a position to compare read on through a single
 * reader, and later expectations depend on what the earlier reads consumed. The plain tests at the
 * end cover error types and texts, refused path kinds and range arithmetic.
 */
#include "loaders/loader_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "loaders/gz_file_interface.h"
#include "loaders/object_loader.h"
#include "loaders/object_loader_error.h"
#include "tests/loaders/loader_recorders.h"
#include "tests/support/temp_dir.h"

namespace {

using looktest::bytesOf;
using looktest::FailingFile;

// Every behaviour must be the same for a file on disk and for bytes in memory.
class FileAccess : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter picks the reader: true writes the content to disk and opens it, false
    // wraps the bytes in memory. The disk reader gets the full path and the memory reader the bare
    // name, so tests must ask fileName() instead of assuming the name they passed.
    std::unique_ptr<FileInterface> open(const std::string& content, const std::string& name = "data.txt") {
        if (!GetParam()) return std::make_unique<MemoryFileInterface>(name.c_str(), bytesOf(content));
        std::string path = dir_.write(name, content);
        return std::make_unique<RawFileInterface>(path.c_str());
    }
    // A fixture member, so the directory outlives the readers that a test body opens in it.
    vltest::TempDir dir_;
};

TEST_P(FileAccess, GetlineEndsAtNewlineAndAtFFAndKeepsCarriageReturns) {
    auto file = open("one\r\ntw\xFFo\nlast");
    std::string line;
    const char* expected[] = {"one\r", "tw", "o", "last"};
    for (const char* text : expected) {
        // Cleared before each read because a read that finds no byte leaves the string untouched;
        // old text would otherwise pass for a result.
        line.clear();
        file->getline(line);
        EXPECT_EQ(line, text);
    }
    // The last line had no line end: only the next read runs into the end.
    line = "kept";
    file->getline(line);
    EXPECT_EQ(line, "kept");
    EXPECT_TRUE(file->isEof());
}

// readLine reads getline's lines and tells what ended each.
TEST_P(FileAccess, ReadLineTellsWhatEndedTheLine) {
    using End = FileInterface::LineEnd;
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 4 bytes for "one" and its newline, two 0xFF, 4 for the second word, one 0xFF and 4 for
    // "last" make 15.
    auto file = open(std::string("one\n\xFF\xFFtw\0o\xFFlast", 15));
    // Two 0xFF in a row give two empty lines, each ended by ByteFF. End comes back twice: once
    // with the unterminated text "last", then with nothing, so End alone does not mean that the
    // line is empty.
    const std::pair<std::string, End> expected[] = {
        {"one", End::NewLine}, {"", End::ByteFF}, {"", End::ByteFF}, {std::string("tw\0o", 4), End::ByteFF},
        {"last", End::End},    {"", End::End}};
    for (const auto& [text, end] : expected) {
        std::string line;
        EXPECT_EQ(file->readLine(line), end) << text;
        EXPECT_EQ(line, text);
    }
    EXPECT_TRUE(file->isEof());
}

// A line of one byte more than the bound is told, with its start; the rest of it is left.
TEST_P(FileAccess, GetlineTellsALineBeyondTheBound) {
    const size_t bound = FileInterface::kMaxLineBytes;
    auto file = open(std::string(bound, 'a') + "\n" + std::string(bound + 1, 'b'));
    std::string line;
    EXPECT_TRUE(file->getline(line));
    EXPECT_EQ(line.size(), bound) << "a line of exactly the bound is read";
    line.clear();
    EXPECT_FALSE(file->getline(line));
    // Just a lower bound: how far past the limit the reader has gathered is left open, while what
    // it did gather must come from this line.
    EXPECT_GE(line.size(), bound);
    EXPECT_EQ(line, std::string(line.size(), 'b'));
}

// A 0x00 among the characters gets shows at the length it tells.
TEST_P(FileAccess, GetsTellsTheLengthOfALineWithAZeroByte) {
    auto file = open(std::string("ab\0cd\nef", 8));
    char buffer[16];
    // Starts at a value that no read here produces, so a length that was never written would show.
    size_t length = 99;
    ASSERT_NE(file->gets(buffer, sizeof buffer, &length), nullptr);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(buffer, length), std::string("ab\0cd", 5));
    ASSERT_NE(file->gets(buffer, sizeof buffer, &length), nullptr);
    EXPECT_EQ(length, 2u);
    // At the end the length is set to 0 as well, so a caller cannot pick up the 2 of the line
    // before.
    EXPECT_EQ(file->gets(buffer, sizeof buffer, &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_P(FileAccess, GetsSplitsLongLinesAndReportsTheEnd) {
    auto file = open(std::string(2000, 'a') + "\n\nz");
    char buffer[1344];
    ASSERT_NE(file->gets(buffer, sizeof buffer), nullptr);
    // A buffer of 1344 holds 1343 characters and the terminator. The other 657 of the 2000 come
    // with the next call, which also consumes the newline, so the third call sees the empty line
    // and no leftover line end.
    EXPECT_EQ(std::string(buffer).size(), 1343u);
    ASSERT_NE(file->gets(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::string(buffer).size(), 657u);
    ASSERT_NE(file->gets(buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, ""); // the empty line
    ASSERT_NE(file->gets(buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "z");
    EXPECT_EQ(file->gets(buffer, sizeof buffer), nullptr);
    // Size 1 reads nothing and answers the buffer.
    buffer[0] = 'q';
    // The file is already at its end here, yet the answer is not null. Nothing is stored either,
    // not even a terminator, as the kept 'q' shows.
    EXPECT_EQ(file->gets(buffer, 1), buffer);
    EXPECT_EQ(buffer[0], 'q');
}

TEST_P(FileAccess, GetsTreatsFFAsTheEndWithoutReachingIt) {
    auto file = open("ab\n\xFFmore");
    char buffer[16];
    ASSERT_NE(file->gets(buffer, sizeof buffer), nullptr);
    // A null result does not prove the end of the file: a 0xFF met before any character gives null
    // too, with "more" still unread. Callers tell the two apart with isEof().
    EXPECT_EQ(file->gets(buffer, sizeof buffer), nullptr);
    EXPECT_FALSE(file->isEof());
}

TEST_P(FileAccess, GetcAndReadU16) {
    auto file = open(std::string("\x12\x34\x12\x34\xFF", 5));
    // The flag selects the byte order: true takes the first byte as the high one, so the same pair
    // 12 34 reads as 0x1234 and then as 0x3412.
    EXPECT_EQ(readU16(file.get(), true), 0x1234);
    EXPECT_EQ(readU16(file.get(), false), 0x3412);
    // getc gives the same -1 for a 0xFF byte and for the end, so its result alone cannot tell them
    // apart.
    EXPECT_EQ(file->getc(), -1); // 0xFF
    EXPECT_EQ(file->getc(), -1); // the end
    EXPECT_EQ(file->size(), 5);
}

TEST_P(FileAccess, ShortReadWarnsThenFailsNamingFileOffsetAndSize) {
    auto file = open(std::string(30, 'x'), "short.bin");
    ASSERT_EQ(file->seek(28, SEEK_SET), 0);
    // std::cout is put into an unusual state on purpose. The expected warning has lowercase digits
    // and zero padding all the same, and the flags and fill must be unchanged after it.
    std::cout << std::hex << std::uppercase;
    std::cout.fill('*');
    const std::ios::fmtflags flags = std::cout.flags();
    // Filled with 9 so that bytes cleared by the call differ from bytes left alone. From offset 28
    // of 30, two bytes are read and the last two must become 0.
    uint8_t buffer[4] = {9, 9, 9, 9};
    testing::internal::CaptureStdout();
    std::string message;
    try {
        readExactBytes(buffer, 4, file.get());
    } catch (const ObjectLoaderError& error) {
        message = error.what();
    }
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output,
              "Warning: tried to read 0x4 bytes from file '" + std::string(file->fileName()) +
                  "' at offset 0x0000001c while file is only 0x0000001e bytes long (bytes successfully "
                  "read: 0x2)!\n");
    EXPECT_EQ(std::cout.flags(), flags);
    EXPECT_EQ(std::cout.fill(), '*');
    // std::cout is shared by the whole test program, so the default format is put back for the
    // tests that follow.
    std::cout << std::dec << std::nouppercase;
    std::cout.fill(' ');
    EXPECT_NE(message.find(file->fileName()), std::string::npos) << message;
    EXPECT_NE(message.find("offset 0x1c"), std::string::npos) << message;
    EXPECT_NE(message.find("0x1e bytes long"), std::string::npos) << message;
    EXPECT_EQ(buffer[2], 0); // the part the file did not hold
}

// Lines that cross the file buffer's edges, read with every reader in turn, with the position and
// the end as a byte-wise reader over a standard I/O stream reports them (the oracle: fgetc, feof, ftello).
TEST_P(FileAccess, ReadersAcrossTheBufferEdgesMatchAByteWiseReader) {
    const size_t edge = RawFileInterface::kBufferBytes;
    std::string content;
    // The lengths put line ends right at the buffer's edge: after the first line the content is
    // edge - 2 bytes long, after the second exactly edge, so the empty third line's end is the
    // first byte beyond it.
    for (size_t length : {edge - 3, size_t(1), size_t(0), size_t(5000), edge + 7, size_t(2)}) {
        content += std::string(length, 'x');
        content += content.size() % 3 == 0 ? '\xFF' : '\n';
    }
    content += "tail";
    const std::string path = dir_.write("oracle.txt", content);
    // The oracle reads its own copy from disk for both parameters; the reader under test never
    // shares its stream or position.
    std::unique_ptr<FILE, int (*)(FILE*)> oracle(std::fopen(path.c_str(), "rb"), &std::fclose);
    ASSERT_TRUE(oracle);
    auto file = open(content);
    std::vector<char> buffer(edge + 100);
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE(step);
        // The sizes cycle through one larger than the file buffer, one of 1000 and one of 64, so
        // long lines are taken whole at some steps and in pieces at others.
        const int size = step % 3 == 0 ? int(buffer.size()) : (step % 3 == 1 ? 1000 : 64);
        // The oracle: gets as the byte-wise reader did.
        std::string expected;
        bool ended = false;
        while (expected.size() < size_t(size - 1)) {
            const int c = std::fgetc(oracle.get());
            if (c == EOF || c == 0xFF) {
                ended = true;
                break;
            }
            if (c == '\n') break;
            expected.push_back(char(c));
        }
        const char* got = file->gets(buffer.data(), size);
        if (ended && expected.empty()) {
            EXPECT_EQ(got, nullptr);
        } else {
            // Must stop the test on null, since the next line builds a std::string from the
            // pointer.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), expected);
        }
        // The reader fetches ahead into its buffer, but the position it tells must count only the
        // bytes handed out or passed as line ends.
        EXPECT_EQ(file->tell(), int64_t(ftello(oracle.get())));
        EXPECT_EQ(file->isEof() != 0, std::feof(oracle.get()) != 0);
    }
    // getline and read after a seek into the middle of a buffer.
    ASSERT_EQ(file->seek(int64_t(edge) - 10, SEEK_SET), 0);
    std::string line;
    file->getline(line);
    // The first separator is at edge - 3, so the line read from edge - 10 is 7 characters long.
    EXPECT_EQ(line, content.substr(edge - 10, content.find_first_of(std::string("\n\xFF", 2), edge - 10) - (edge - 10)));
    ASSERT_EQ(file->seek(-4, SEEK_END), 0);
    char tail[8] = {};
    // Asking for 8 with 4 left gives a short count and marks the end. The zeroed array supplies
    // the terminator for the string comparison.
    EXPECT_EQ(file->read(tail, sizeof tail), 4u);
    EXPECT_STREQ(tail, "tail");
    EXPECT_NE(file->isEof(), 0);
    file->rewind();
    EXPECT_EQ(file->isEof(), 0);
    EXPECT_EQ(file->tell(), 0);
}

// A run of blank lines is passed whole and counted; the reader stops at the start of the first line
// with anything else in it (its leading blanks kept) and has not reached the end.  A blank line
// longer than half the buffer, where the buffer ends inside it, is left to the line readers.
TEST_P(FileAccess, SkipBlankLinesStopsAtTheStartOfTheFirstLineWithText) {
    const size_t buffer = RawFileInterface::kBufferBytes, half = buffer / 2;
    std::string crlf;
    for (size_t i = 0; i < buffer; ++i)
        crlf += "\r\n";
    const std::string longBlank(half + 100, ' ');
    struct Case {
        const char* what;
        std::string content;
        uint64_t lines;
        std::string rest; // what is left to read
    };
    // The last two rows straddle the limit. After half newlines exactly half a buffer is left, and
    // the long blank line is passed, giving half + 1 lines. After half - 1 newlines one byte more
    // than half is left, so the reader stays at that line's start.
    const Case cases[] = {
        {"nothing", "", 0, ""},
        {"text at once", "x\n\n", 0, "x\n\n"},
        {"empty lines", "\n\n\nx\n", 3, "x\n"},
        {"every blank", " \t\r\v\f\n  \r\nx", 2, "x"},
        {"the leading blanks of a line with text", "\n  x \n", 1, "  x \n"},
        {"0x08 is no blank", "\n \b\n", 1, " \b\n"},
        {"0x0E is no blank", "\n\x0E\n", 1, "\x0E\n"},
        {"a zero byte", std::string("\n\0\n", 3), 1, std::string("\0\n", 2)},
        {"0xFF", "\n\xFFx\n", 1, "\xFFx\n"},
        {"blanks without a line end", "\n\n   ", 2, "   "},
        {"only blank lines", "\n \n\r\n", 3, ""},
        {"a run across the buffer's edge", std::string(buffer + 10, '\n') + "x", buffer + 10, "x"},
        {"CRLF lines across the edge", crlf + "x", buffer, "x"},
        {"a blank line across the edge", std::string(buffer - 5, '\n') + std::string(20, ' ') + "\nx",
         buffer - 4, "x"},
        {"half a buffer of a blank line is read on", std::string(half, '\n') + longBlank + "\nx", half + 1,
         "x"},
        {"more than half is left", std::string(half - 1, '\n') + longBlank + "\nx", half - 1,
         longBlank + "\nx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = open(c.content);
        EXPECT_EQ(file->skipBlankLines(), c.lines);
        EXPECT_EQ(file->tell(), int64_t(c.content.size() - c.rest.size()));
        // This holds even where nothing is left to read: skipping may stop at the last byte, but
        // the end is marked by a later read that fails to get one.
        EXPECT_EQ(file->isEof(), 0);
        // (A long blank line left once may be passed by a later call, from where its window starts.)
        if (c.rest != longBlank + "\nx") {
            EXPECT_EQ(file->skipBlankLines(), 0u) << "nothing more to pass";
        }
        // One byte larger than the content, so the read asks for more than can be left and surplus
        // bytes would show. It also keeps rest[0] valid for empty content.
        std::string rest(c.content.size() + 1, '?');
        rest.resize(file->read(&rest[0], rest.size()));
        EXPECT_EQ(rest, c.rest);
    }
    // Between lines read, as the text formats call it.
    auto file = open("a\n\n \nb\n\n");
    std::string line;
    EXPECT_EQ(file->skipBlankLines(), 0u);
    file->getline(line);
    EXPECT_EQ(file->skipBlankLines(), 2u);
    line.clear();
    file->getline(line);
    EXPECT_EQ(line, "b");
    EXPECT_EQ(file->skipBlankLines(), 1u);
    EXPECT_EQ(file->isEof(), 0);
    line = "kept";
    file->getline(line);
    EXPECT_EQ(line, "kept");
    EXPECT_NE(file->isEof(), 0);
}

INSTANTIATE_TEST_SUITE_P(RawAndMemory, FileAccess, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Raw" : "Memory";
                         });

TEST(LoaderFileErrors, SystemCallErrors) {
    // With its default arguments this source fails from the first byte, so readExactBytes has to
    // report errno and not a short read.
    FailingFile failing;
    uint8_t buffer[4];
    try {
        readExactBytes(buffer, 4, &failing);
        FAIL();
    } catch (const ObjectLoaderErrorCouldNotOpenFile&) {
        FAIL() << "wrong type";
    } catch (const ObjectLoaderError& error) {
        EXPECT_STREQ(error.what(), "fread error: Input/output error");
    }
    // errno is the hidden input of throwSystemCallError, so it is set directly before each call.
    // ENOENT on "open" gives the could-not-open type; EINVAL on "fseek" gives the general type
    // with the system's text.
    errno = ENOENT;
    EXPECT_THROW(throwSystemCallError("open"), ObjectLoaderErrorCouldNotOpenFile);
    errno = EINVAL;
    try {
        throwSystemCallError("fseek");
    } catch (const ObjectLoaderErrorCouldNotOpenFile&) {
        FAIL() << "wrong type";
    } catch (const ObjectLoaderError& error) {
        EXPECT_STREQ(error.what(), "fseek: Invalid argument");
    }
    try {
        RawFileInterface missing("/nonexistent/file");
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unable to open file");
    }
    EXPECT_STREQ(ObjectLoaderError("text", 7).what(), "text (line 7)");
    // A negative line number means that no line is known, and the suffix is left off.
    EXPECT_STREQ(ObjectLoaderError("text", -1).what(), "text");
}

// Devices, FIFOs and directories never reach a reader: /dev/zero has no end, a FIFO blocks the open.
TEST(LoaderFileErrors, OnlyRegularFilesAreOpened) {
    vltest::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string regular = dir.write("plain.hex", ":00000001FF\n");
    struct Row {
        std::string path;
        std::string message;
    };
    const Row rows[] = {
        {"/dev/zero", "/dev/zero: not a regular file (a character device)"},
        {fifo, fifo + ": not a regular file (a FIFO)"},
        {dir.path(), dir.path() + ": not a regular file (a directory)"},
    };
    for (const Row& r : rows) {
        // Each path is tried directly and through ObjectLoader::loadFile; both must give the same
        // text, with no prefix added by the loader.
        for (int how = 0; how < 2; ++how) {
            try {
                if (how == 0) {
                    openImageFile(r.path);
                } else {
                    looktest::RecordingClient sink;
                    ObjectLoader(nullptr, &sink).loadFile(r.path.c_str());
                }
                ADD_FAILURE() << r.path << " was opened";
            } catch (const ObjectLoaderErrorCouldNotOpenFile& e) {
                // These paths exist, so the could-not-open type, which a missing file gets, would
                // be the wrong answer.
                ADD_FAILURE() << r.path << ": " << e.what();
            } catch (const ObjectLoaderError& e) {
                EXPECT_EQ(e.what(), r.message);
            }
        }
    }
    EXPECT_NE(openImageFile(regular), nullptr);
    EXPECT_THROW(openImageFile(dir.file("missing")), ObjectLoaderErrorCouldNotOpenFile);
}

TEST(LoaderFileErrors, RangesAreCheckedWithoutWrapAround) {
    MemoryFileInterface file("f", bytesOf("0123456789"));
    EXPECT_NO_THROW(checkFileRange(&file, 0, 10, 10, "x"));
    // An empty range may start right at the end, 10 of 10, but not beyond it, as the next line
    // shows with 11.
    EXPECT_NO_THROW(checkFileRange(&file, 10, 0, 10, "x"));
    EXPECT_THROW(checkFileRange(&file, 11, 0, 10, "x"), ObjectLoaderError);
    EXPECT_THROW(checkFileRange(&file, 1, 10, 10, "x"), ObjectLoaderError);
    // The length is 2^64 - 5, so offset plus length wraps to 3, which a plain sum would accept as
    // lying within 10 bytes.
    EXPECT_THROW(checkFileRange(&file, 8, ~0ull - 4, 10, "x"), ObjectLoaderError);
    EXPECT_EQ(file.seek(-1, SEEK_SET), -1);
    EXPECT_EQ(file.seek(-11, SEEK_END), -1);
    // Ten back from the end of ten bytes is offset 0, the furthest allowed; eleven back is refused
    // with -1.
    EXPECT_EQ(file.seek(-10, SEEK_END), 0);
    EXPECT_EQ(file.tell(), 0);
}

} // namespace

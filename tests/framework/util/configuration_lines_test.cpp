#include "framework/util/configuration_lines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

struct Read {
    bool ok;
    std::vector<std::string> events; // "<line>: name=value" or "<line>! message"
};

Read readText(std::istream& in, bool acceptSettings = true) {
    Read r;
    r.ok = vk::readConfigurationLines(
        in,
        [&](unsigned line, const std::string& name, const std::string& value) {
            r.events.push_back(std::to_string(line) + ": " + name + "=" + value);
            return acceptSettings;
        },
        [&](unsigned line, const char* message) {
            r.events.push_back(std::to_string(line) + "! " + message);
        });
    return r;
}

Read readText(const std::string& text, bool acceptSettings = true) {
    std::istringstream in(text);
    return readText(in, acceptSettings);
}

TEST(ConfigurationLines, SettingsCommentsAndBadLines) {
    Read r = readText(" a.b = 1 # one\n\n  # only a comment\nc=\"x y\"\nno equals\n = 5\nd = e = f\nlast=1");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.events, (std::vector<std::string>{"1: a.b=1", "4: c=\"x y\"", "5! Missing '='",
                                                  "6! Missing lvalue", "7: d=e = f", "8: last=1"}));
    EXPECT_TRUE(readText("x=1\r\n\ty = 2\n").ok);
    EXPECT_FALSE(readText("x=1\n", false).ok);
    EXPECT_TRUE(readText("").ok);
}

// A UTF-8 byte-order mark at the start is passed, as editors write one; anywhere else it is text.
TEST(ConfigurationLines, AByteOrderMarkAtTheStartIsPassed) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        std::string text;
        std::vector<std::string> events;
    } cases[] = {
        {mark + "a=1\n", {"1: a=1"}},
        {mark + "\nb=2\n", {"2: b=2"}},
        {mark, {}},
        {"\xEF\xBB" "a=1\n", {"1: \xEF\xBB" "a=1"}},
        {"\n" + mark + "a=1\n", {"2: " + mark + "a=1"}},
    };
    for (const auto& c : cases) {
        const Read r = readText(c.text);
        EXPECT_TRUE(r.ok) << c.text;
        EXPECT_EQ(r.events, c.events) << c.text;
    }
}

// An endless line: the reading stops at the cap instead of growing without bound.
class Endless : public std::streambuf {
protected:
    int_type underflow() override {
        setg(buffer_, buffer_, buffer_ + sizeof buffer_);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    char buffer_[4096] = {};
};

TEST(ConfigurationLines, LongLines) {
    Endless endless;
    std::istream in(&endless);
    Read r = readText(in);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.events, std::vector<std::string>{"1! line too long"});

    const std::string longest(vk::kMaxConfigurationLine - 2, 'v');
    r = readText("a=1\nb=" + longest + "\nc=" + longest + "v\nd=2\n");
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1], "2: b=" + longest);
    EXPECT_EQ(r.events[2], "3! line too long");
}

} // namespace

namespace {

// The scan for blank lines against a byte-wise reading with the C library's isspace: runs that end at
// every place of the scan's blocks of 128 bytes, followed by every byte value.
TEST(BlankLines, MatchAByteWiseScanWithIsspace) {
    auto byteWise = [](const std::string& text) {
        vk::BlankLines run;
        size_t at = 0;
        for (; at < text.size() && std::isspace(static_cast<unsigned char>(text[at])); ++at)
            if (text[at] == '\n') {
                ++run.lines;
                run.bytes = at + 1;
            }
        run.open = at == text.size();
        return run;
    };
    std::vector<std::string> texts = {"", "\n", "x", " ", "\n\n x\n", "\r\n\r\n", std::string(1000, '\n')};
    for (size_t length : {1, 2, 63, 64, 65, 127, 128, 129, 255, 256, 257, 300})
        for (int byte = 0; byte < 256; ++byte) {
            std::string text;
            for (size_t i = 0; i < length; ++i)
                text += " \n\t\n\r\n\v\f"[i % 8];
            text += static_cast<char>(byte);
            texts.push_back(text + "\n\n");
        }
    for (const std::string& text : texts) {
        const vk::BlankLines got = vk::leadingBlankLines(text.data(), text.size());
        const vk::BlankLines want = byteWise(text);
        ASSERT_EQ(got.bytes, want.bytes) << testing::PrintToString(text);
        ASSERT_EQ(got.lines, want.lines) << testing::PrintToString(text);
        ASSERT_EQ(got.open, want.open) << testing::PrintToString(text);
    }
}

// Whether `line` (without its '\n') is of the kind; with `prefix`, whether some line that starts
// with it is.
bool skippedLine(const std::string& line, const vk::SkippedLines& kind, bool prefix) {
    auto blank = [&](unsigned char c) {
        return kind.spaceAndTab ? c == ' ' || c == '\t' : c != '\n' && std::isspace(c);
    };
    size_t i = 0;
    while (i < line.size() && blank(static_cast<unsigned char>(line[i])))
        ++i;
    if (i == line.size() || (kind.spaceAndTab && line[i] == '\r' && i + 1 == line.size())) return true;
    const char c = line[i];
    if (c == 0 || !std::strchr(kind.comments, c) || (kind.atLineStart && i != 0)) return false;
    // A prefix that may become a doubled comment needs one byte more.
    if (kind.doubled && i + 1 == line.size()) return prefix && line.size() < kind.longestComment;
    if (kind.doubled && line[i + 1] != c) return false;
    if (kind.textOnly && line.find_first_of(std::string("\0\xFF", 2)) != std::string::npos) return false;
    return line.size() <= kind.longestComment;
}

vk::BlankLines lineByLine(const std::string& text, const vk::SkippedLines& kind) {
    vk::BlankLines run;
    size_t at = 0;
    for (size_t stop; (stop = text.find('\n', at)) != std::string::npos; at = stop + 1, ++run.lines)
        if (!skippedLine(text.substr(at, stop - at), kind, false)) break;
    run.bytes = at;
    const std::string rest = text.substr(at);
    run.open = rest.find('\n') == std::string::npos && skippedLine(rest, kind, true);
    return run;
}

// The scan for skipped lines of every kind the readers are given against a line-by-line reading:
// runs of mixed blank and comment lines that cross the scan's blocks at every place, each followed
// by every byte value at a line's start and inside a comment.  A comment line at the bound passes,
// one byte longer stops the run, in the blocks (a bound of 64 bytes or more) and byte by byte.
TEST(SkippedLines, MatchALineByLineReading) {
    std::vector<vk::SkippedLines> kinds(8);
    kinds[1].comments = ";#";
    kinds[2].comments = "/";
    kinds[2].doubled = true;
    kinds[3].comments = ";";
    kinds[3].atLineStart = true;
    kinds[3].longestComment = 70;
    kinds[4].spaceAndTab = true;
    kinds[4].comments = "#";
    kinds[5] = kinds[1];
    kinds[5].textOnly = true;
    kinds[6] = kinds[4];
    kinds[6].textOnly = true;
    kinds[6].longestComment = 9;
    kinds[7] = kinds[1];
    kinds[7].longestComment = 64;
    const char* const pieces[] = {";c\n",  "  #x\n", "\n",  "\t; ;\r\n", "//a/\n",
                                  " \r\n", "#\n",    ";\n", "  \n"};
    for (const vk::SkippedLines& kind : kinds) {
        for (size_t length = 0; length < 140; length += 3) {
            std::string run;
            for (size_t i = 0; run.size() < length; ++i)
                run += pieces[(i + length) % (sizeof pieces / sizeof pieces[0])];
            for (int byte = 0; byte < 256; ++byte)
                for (const char* before : {"", "#", ";", "//"}) {
                    const std::string text = run + before + std::string(1, char(byte)) + "\n;\n";
                    const vk::BlankLines got = vk::leadingSkippedLines(text.data(), text.size(), kind);
                    const vk::BlankLines want = lineByLine(text, kind);
                    ASSERT_EQ(got.bytes, want.bytes) << testing::PrintToString(text);
                    ASSERT_EQ(got.lines, want.lines) << testing::PrintToString(text);
                    ASSERT_EQ(got.open, want.open) << testing::PrintToString(text);
                }
        }
    }
    for (const size_t bound : {size_t(9), size_t(64), size_t(100)}) {
        vk::SkippedLines kind;
        kind.comments = ";";
        kind.longestComment = bound;
        for (const size_t lead : {size_t(0), size_t(2), size_t(61), size_t(130)}) {
            const std::string run = std::string(lead, '\n');
            const std::string atBound = run + ";" + std::string(bound - 1, 'c') + "\nx\n";
            const std::string past = run + ";" + std::string(bound, 'c') + "\nx\n";
            EXPECT_EQ(vk::leadingSkippedLines(atBound.data(), atBound.size(), kind).lines, lead + 1) << bound;
            EXPECT_EQ(vk::leadingSkippedLines(past.data(), past.size(), kind).lines, lead) << bound;
        }
    }
}

// Lines through the reader's buffer: lines across its edge, blank runs passed whole, a blank line
// longer than the buffer left to next(), and the end.
TEST(LineReader, LinesAcrossTheBufferAndBlankRuns) {
    const size_t edge = size_t(1) << 16;
    const std::string longBlank(edge + 9, ' ');
    std::istringstream in(std::string(edge - 3, 'a') + "\n" + std::string(edge + 5, '\n') + "  b\n" +
                          longBlank + "\n\r\n" + std::string(edge, 'c'));
    vk::LineReader reader(in);
    std::string line;
    EXPECT_EQ(reader.skipBlankLines(), 0u);
    EXPECT_EQ(reader.next(line, edge), vk::LineRead::Line);
    EXPECT_EQ(line, std::string(edge - 3, 'a'));
    EXPECT_EQ(reader.skipBlankLines(), edge + 5);
    EXPECT_EQ(reader.next(line, edge), vk::LineRead::Line);
    EXPECT_EQ(line, "  b");
    EXPECT_EQ(reader.skipBlankLines(), 0u);
    EXPECT_EQ(reader.next(line, edge + 9), vk::LineRead::Line);
    EXPECT_EQ(line, longBlank);
    EXPECT_EQ(reader.skipBlankLines(), 1u);
    EXPECT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.next(line, edge), vk::LineRead::Line) << "the last line, without its line end";
    EXPECT_EQ(line, std::string(edge, 'c'));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.skipBlankLines(), 0u);
    EXPECT_EQ(reader.next(line, edge), vk::LineRead::End);
    EXPECT_EQ(line, "");
}

// Blank lines keep the numbers of the lines after them.
TEST(ConfigurationLines, BlankRunsKeepTheLineNumbers) {
    const Read r = readText(std::string(70000, '\n') + " \t\r\n" + "a=1\n\n\nno equals\n");
    EXPECT_EQ(r.events, (std::vector<std::string>{"70002: a=1", "70005! Missing '='"}));
}

} // namespace

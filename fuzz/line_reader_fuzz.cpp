// Fuzz target: the line readers (of a stream, of a descriptor, of an image file) against a plain
// split of the same bytes.  The first byte picks the line bound, the second where the runs of
// skipped lines are passed, the third which lines are skipped (blank ones, or also the comment lines
// of a text format); the lines read, the bound, the skipped lines counted, the position and the end
// must be what splitting the text at its line ends gives, blank bytes being those of isspace (or
// space and tab, and a carriage return before the line end).  The text stays below half the readers'
// buffer, where every such line is passed.

#include "framework/util/configuration_lines.h"
#include "fuzz/fuzz_check.h"
#include "loaders/loader_file.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The kinds of skipped lines the readers are given, with a short comment bound beside them.
vk::SkippedLines kindOf(unsigned choice) {
    vk::SkippedLines kind;
    switch (choice % 6) {
    case 1: // S-Record, Intel-Hex
        kind.comments = ";#";
        break;
    case 2: // Verilog-Hex
        kind.comments = "/";
        kind.doubled = true;
        break;
    case 3: // In
        kind.comments = ";";
        kind.atLineStart = true;
        break;
    case 4: // CPI
        kind.spaceAndTab = true;
        kind.comments = "#";
        break;
    case 5:
        kind.comments = "#";
        kind.spaceAndTab = (choice / 6) & 1;
        break;
    default:
        break;
    }
    kind.textOnly = (choice / 12) & 1;
    if ((choice / 24) & 1) kind.longestComment = 60 + (choice / 48) % 8;
    return kind;
}

bool isBlank(unsigned char c, const vk::SkippedLines& kind) {
    return kind.spaceAndTab ? c == ' ' || c == '\t' : c != '\n' && std::isspace(c);
}

// Whether `line` (without its '\n') is skipped; with `prefix`, whether some line that starts with it is.
bool skipped(const std::string& line, const vk::SkippedLines& kind, bool prefix) {
    size_t i = 0;
    while (i < line.size() && isBlank(static_cast<unsigned char>(line[i]), kind))
        ++i;
    if (i == line.size()) return true;
    if (kind.spaceAndTab && line[i] == '\r' && i + 1 == line.size()) return true;
    const char c = line[i];
    if (c == 0 || !std::strchr(kind.comments, c) || (kind.atLineStart && i != 0)) return false;
    // A prefix that may become a doubled comment needs one byte more.
    if (kind.doubled && i + 1 == line.size()) return prefix && line.size() < kind.longestComment;
    if (kind.doubled && line[i + 1] != c) return false;
    if (kind.textOnly && line.find_first_of(std::string("\0\xFF", 2)) != std::string::npos) return false;
    return line.size() <= kind.longestComment;
}

// The whole skipped lines from `at`: their count and the offset after them.
std::pair<uint64_t, size_t> skippedFrom(const std::string& text, size_t at, const vk::SkippedLines& kind) {
    uint64_t lines = 0;
    for (size_t stop; (stop = text.find('\n', at)) != std::string::npos; at = stop + 1, ++lines)
        if (!skipped(text.substr(at, stop - at), kind, false)) break;
    return {lines, at};
}

void checkScan(const std::string& text, size_t at, const vk::SkippedLines& kind) {
    const vk::BlankLines run = vk::leadingSkippedLines(text.data() + at, text.size() - at, kind);
    const auto [lines, end] = skippedFrom(text, at, kind);
    FUZZ_CHECK(run.lines == lines && run.bytes == end - at);
    const std::string rest = text.substr(end);
    FUZZ_CHECK(run.open == (rest.find('\n') == std::string::npos && skipped(rest, kind, true)));
}

void checkLineReader(vk::LineReader& reader, const std::string& text, size_t bound, unsigned choices,
                     const vk::SkippedLines& kind) {
    std::string line;
    size_t at = 0;
    for (unsigned call = 0;; ++call) {
        if ((choices >> (call % 8)) & 1) {
            const auto [lines, end] = skippedFrom(text, at, kind);
            FUZZ_CHECK(reader.skipLines(kind) == lines);
            at = end;
        }
        const vk::LineRead got = reader.next(line, bound);
        if (at == text.size()) {
            FUZZ_CHECK(got == vk::LineRead::End && line.empty());
            return;
        }
        const size_t stop = text.find('\n', at);
        const size_t length = (stop == std::string::npos ? text.size() : stop) - at;
        if (length > bound) {
            FUZZ_CHECK(got == vk::LineRead::TooLong && line == text.substr(at, bound));
            return;
        }
        FUZZ_CHECK(got == vk::LineRead::Line && line == text.substr(at, length));
        at = stop == std::string::npos ? text.size() : stop + 1;
        FUZZ_CHECK(reader.atEnd() == (at == text.size()));
    }
}

// getline ends a line at 0x0A or 0xFF as well, readLine tells which; a file's comment lines hold
// neither 0x00 nor 0xFF.
void checkFileInterface(const std::string& text, unsigned choices, vk::SkippedLines kind) {
    MemoryFileInterface file("fuzz.txt", text.data(), text.size());
    std::string line;
    size_t at = 0;
    const vk::SkippedLines given = kind;
    kind.textOnly = true;
    for (unsigned call = 0; at < text.size(); ++call) {
        if ((choices >> (call % 8)) & 1) {
            const auto [lines, end] = skippedFrom(text, at, kind);
            FUZZ_CHECK(file.skipLines(given) == lines);
            at = end;
            FUZZ_CHECK(file.tell() == int64_t(at) && !file.isEof());
        }
        line.clear();
        const size_t stop = text.find_first_of(std::string("\n\xFF", 2), at);
        if (call & 1) {
            const FileInterface::LineEnd end = file.readLine(line);
            FUZZ_CHECK(end == (stop == std::string::npos ? FileInterface::LineEnd::End
                               : text[stop] == '\n'      ? FileInterface::LineEnd::NewLine
                                                         : FileInterface::LineEnd::ByteFF));
        } else {
            file.getline(line);
        }
        const size_t length = (stop == std::string::npos ? text.size() : stop) - at;
        FUZZ_CHECK(line == text.substr(at, length));
        at = stop == std::string::npos ? text.size() : stop + 1;
        FUZZ_CHECK(file.tell() == int64_t(at));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size - 3 >= RawFileInterface::kBufferBytes / 2) return 0;
    const size_t bound = 1 + data[0] % 128;
    const unsigned choices = data[1];
    const vk::SkippedLines kind = kindOf(data[2]);
    const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
    checkScan(text, 0, kind);
    for (size_t at = text.find('\n'); at != std::string::npos && at < 64; at = text.find('\n', at + 1))
        checkScan(text, at + 1, kind);
    std::istringstream in(text);
    vk::LineReader fromStream(in);
    checkLineReader(fromStream, text, bound, choices, kind);
    // The same text read through a descriptor, as configuration files are.
    const int fd = ::memfd_create("line_reader_fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
               ::lseek(fd, 0, SEEK_SET) == 0);
    {
        vk::LineReader fromDescriptor(fd);
        checkLineReader(fromDescriptor, text, bound, choices, kind);
    }
    ::close(fd);
    checkFileInterface(text, choices, kind);
    return 0;
}

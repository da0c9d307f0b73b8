// Fuzz target: the line readers against a plain split of the same bytes.  The first byte picks the
// line bound, the second where the runs of blank lines are passed; the lines read, the bound, the
// blank lines counted, the position and the end must be what splitting the text at its line ends
// gives, blank bytes being those of isspace.  The text stays below half the readers' buffer, where
// every blank line is passed.

#include "framework/util/configuration_lines.h"
#include "fuzz/fuzz_check.h"
#include "loaders/loader_file.h"

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The whole blank lines from `at`: their count and the offset after them.
std::pair<uint64_t, size_t> blankLinesFrom(const std::string& text, size_t at) {
    uint64_t lines = 0;
    size_t end = at;
    for (size_t i = at; i < text.size() && std::isspace(static_cast<unsigned char>(text[i])); ++i)
        if (text[i] == '\n') {
            ++lines;
            end = i + 1;
        }
    return {lines, end};
}

void checkScan(const std::string& text, size_t at) {
    const vk::BlankLines run = vk::leadingBlankLines(text.data() + at, text.size() - at);
    const auto [lines, end] = blankLinesFrom(text, at);
    FUZZ_CHECK(run.lines == lines && run.bytes == end - at);
    size_t blank = at;
    while (blank < text.size() && std::isspace(static_cast<unsigned char>(text[blank])))
        ++blank;
    FUZZ_CHECK(run.open == (blank == text.size()));
}

void checkLineReader(const std::string& text, size_t bound, unsigned choices) {
    std::istringstream in(text);
    vk::LineReader reader(in);
    std::string line;
    size_t at = 0;
    for (unsigned call = 0;; ++call) {
        if ((choices >> (call % 8)) & 1) {
            const auto [lines, end] = blankLinesFrom(text, at);
            FUZZ_CHECK(reader.skipBlankLines() == lines);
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

// getline ends a line at 0x0A or 0xFF as well.
void checkFileInterface(const std::string& text, unsigned choices) {
    MemoryFileInterface file("fuzz.txt", text.data(), text.size());
    std::string line;
    size_t at = 0;
    for (unsigned call = 0; at < text.size(); ++call) {
        if ((choices >> (call % 8)) & 1) {
            const auto [lines, end] = blankLinesFrom(text, at);
            FUZZ_CHECK(file.skipBlankLines() == lines);
            at = end;
            FUZZ_CHECK(file.tell() == int64_t(at) && !file.isEof());
        }
        line.clear();
        file.getline(line);
        const size_t stop = text.find_first_of(std::string("\n\xFF", 2), at);
        const size_t length = (stop == std::string::npos ? text.size() : stop) - at;
        FUZZ_CHECK(line == text.substr(at, length));
        at = stop == std::string::npos ? text.size() : stop + 1;
        FUZZ_CHECK(file.tell() == int64_t(at));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size - 2 >= RawFileInterface::kBufferBytes / 2) return 0;
    const size_t bound = 1 + data[0] % 128;
    const unsigned choices = data[1];
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    checkScan(text, 0);
    for (size_t at = text.find('\n'); at != std::string::npos && at < 64; at = text.find('\n', at + 1))
        checkScan(text, at + 1);
    checkLineReader(text, bound, choices);
    checkFileInterface(text, choices);
    return 0;
}

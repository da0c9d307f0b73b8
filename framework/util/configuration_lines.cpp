#include "framework/util/configuration_lines.h"

#include "framework/util/string_conversions.h"

#include <cstring>

namespace vk {

namespace {

constexpr size_t kLineReaderBytes = size_t(1) << 16;
// Blocks of a fixed size, so that the compiler scans them with vector instructions.
constexpr size_t kBlankScanBlock = 128;

bool isBlankOrLineEnd(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

BlankLines leadingBlankLines(const char* bytes, size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    BlankLines run;
    // Most lines start with text: no block is looked at for them.
    if (size && !isBlankOrLineEnd(p[0])) return run;
    size_t at = 0;
    for (; size - at >= kBlankScanBlock; at += kBlankScanBlock) {
        unsigned char other = 0, ends = 0;
        for (size_t i = 0; i < kBlankScanBlock; ++i) {
            const unsigned char c = p[at + i];
            other |= static_cast<unsigned char>(!isBlankOrLineEnd(c));
            ends = static_cast<unsigned char>(ends + (c == '\n'));
        }
        if (other) break;
        run.lines += ends;
    }
    for (; at < size && isBlankOrLineEnd(p[at]); ++at)
        run.lines += p[at] == '\n';
    run.open = at == size;
    if (run.lines) run.bytes = size_t(static_cast<const unsigned char*>(memrchr(p, '\n', at)) - p) + 1;
    return run;
}

LineReader::LineReader(std::istream& in) : in_(in), buffer_(kLineReaderBytes) {}

bool LineReader::topUp() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size() || !in_.good()) return false;
    in_.read(buffer_.data() + end_, std::streamsize(buffer_.size() - end_));
    const size_t got = size_t(in_.gcount());
    end_ += got;
    return got > 0;
}

LineRead LineReader::next(std::string& line, size_t maxBytes) {
    line.clear();
    for (;;) {
        const char* from = buffer_.data() + begin_;
        const size_t unread = end_ - begin_;
        const void* stop = unread ? std::memchr(from, '\n', unread) : nullptr;
        const size_t piece = stop ? size_t(static_cast<const char*>(stop) - from) : unread;
        const size_t room = maxBytes - line.size();
        if (piece > room) {
            line.append(from, room);
            begin_ += room + 1;
            return LineRead::TooLong;
        }
        line.append(from, piece);
        if (stop) {
            begin_ += piece + 1;
            return LineRead::Line;
        }
        begin_ = end_;
        if (!topUp()) {
            if (in_.bad()) return LineRead::Failed;
            return line.empty() ? LineRead::End : LineRead::Line;
        }
    }
}

uint64_t LineReader::skipBlankLines() {
    uint64_t lines = 0;
    for (;;) {
        const BlankLines run = leadingBlankLines(buffer_.data() + begin_, end_ - begin_);
        begin_ += run.bytes;
        lines += run.lines;
        // What is left may be the start of one more blank line: read on behind it (a blank line
        // longer than the buffer is left to next()).
        if (!run.open || !topUp()) return lines;
    }
}

bool LineReader::atEnd() {
    return begin_ == end_ && !topUp();
}

bool readConfigurationLines(
    std::istream& in, const std::function<bool(unsigned, const std::string&, const std::string&)>& setting,
    const std::function<void(unsigned, const char*)>& problem) {
    bool ok = true;
    LineReader reader(in);
    std::string line;
    for (unsigned number = 1;; ++number) {
        // Lines of blanks would be skipped below; a run of them is passed at once.
        number += static_cast<unsigned>(reader.skipBlankLines());
        switch (reader.next(line, kMaxConfigurationLine)) {
        case LineRead::End:
            return ok;
        case LineRead::Failed:
            problem(number, "I/O error while reading");
            return false;
        case LineRead::TooLong:
            problem(number, "line too long");
            return false;
        case LineRead::Line:
            break;
        }
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        trim(line);
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            problem(number, "Missing '='");
            ok = false;
            continue;
        }
        std::string name = line.substr(0, equals);
        trim(name);
        if (name.empty()) {
            problem(number, "Missing lvalue");
            ok = false;
            continue;
        }
        std::string value = line.substr(equals + 1);
        trim(value);
        if (!setting(number, name, value)) ok = false;
    }
}

} // namespace vk

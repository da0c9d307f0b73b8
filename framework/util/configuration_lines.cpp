#include "framework/util/configuration_lines.h"

#include "framework/util/string_conversions.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vk {

namespace {

// Blocks of a fixed size, so that the compiler scans them with vector instructions.
constexpr size_t kBlankScanBlock = 128;

// The blanks of a kind of lines, and the '\n'.
template <bool kSpaceAndTab> bool isBlankOrLineEnd(unsigned char c) {
    if (kSpaceAndTab) return c == ' ' || c == '\t' || c == '\n';
    return c == ' ' || (c >= '\t' && c <= '\r');
}

#if defined(__SSE2__)
// Bit k of each mask tells of byte k of a block of 64.
constexpr size_t kMaskBlock = 64;
struct BlockMasks {
    uint64_t ends = 0, blanks = 0, comments = 0, kept = 0, returns = 0;
};

uint64_t bitsOf(__m128i matches, int part) {
    return uint64_t(unsigned(_mm_movemask_epi8(matches))) << (16 * part);
}

// `kept`: 0x00 and 0xFF when textOnly; `returns`: '\r' when kSpaceAndTab (else it is a blank).
template <bool kSpaceAndTab>
BlockMasks blockMasks(const unsigned char* p, unsigned char comment0, unsigned char comment1, bool textOnly) {
    BlockMasks m;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        const __m128i ends = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
        __m128i blanks =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        if (!kSpaceAndTab) {
            // '\t' to '\r' but the '\n': v - '\t' <= 4 unsigned.
            const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
            const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(4)), shifted);
            blanks = _mm_andnot_si128(ends, _mm_or_si128(blanks, low));
        } else {
            m.returns |= bitsOf(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), part);
        }
        m.ends |= bitsOf(ends, part);
        m.blanks |= bitsOf(blanks, part);
        m.comments |= bitsOf(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(comment0))),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(comment1)))),
                             part);
        if (textOnly)
            m.kept |= bitsOf(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8(-1))),
                part);
    }
    return m;
}

unsigned countBits(uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return unsigned((bits * 0x0101010101010101u) >> 56);
}

// Whole blocks of skipped lines from the line start `at`: lines and `at` move on past them.  Stops
// before a block with any other line, a kept byte, or a comment line longer than the bound, and
// answers where it stopped.
template <bool kSpaceAndTab>
size_t skipBlocks(const unsigned char* p, size_t size, const SkippedLines& kind, unsigned char comment0,
                  unsigned char comment1, size_t& at, uint64_t& lines) {
    // Where the line from `at` stands at the block's start.
    enum class Line { Start, Blanks, Comment } line = Line::Start;
    size_t i = at;
    for (; size - i >= kMaskBlock; i += kMaskBlock) {
        const BlockMasks m = blockMasks<kSpaceAndTab>(p + i, comment0, comment1, kind.textOnly);
        const uint64_t lineStarts = m.ends << 1 | (line == Line::Start ? 1 : 0);
        const uint64_t starts = m.ends << 1 | (line != Line::Comment ? 1 : 0);
        // The first byte after each line start and the blanks behind it: the carry of the sum runs
        // through the blanks from a start.
        const uint64_t first = (((starts & m.blanks) + m.blanks) | starts) & ~m.blanks;
        const uint64_t returnEnds = kSpaceAndTab ? m.returns & (m.ends >> 1) : 0;
        const uint64_t comments = kind.atLineStart ? m.comments & lineStarts : m.comments;
        if ((first & ~(m.ends | comments | returnEnds)) || m.kept) break;
        // Lines inside the block are shorter than it; the one that enters it is checked.
        const size_t firstEnd = m.ends ? i + size_t(__builtin_ctzll(m.ends)) : i + kMaskBlock;
        if (firstEnd - at > kind.longestComment) break;
        if (m.ends) {
            const unsigned last = 63 - unsigned(__builtin_clzll(m.ends));
            lines += countBits(m.ends);
            at = i + last + 1;
            line = last == 63 ? Line::Start : ((first >> last) >> 1) ? Line::Comment : Line::Blanks;
        } else if (line != Line::Comment) {
            line = first ? Line::Comment : Line::Blanks;
        }
    }
    return i;
}
#endif

template <bool kSpaceAndTab>
BlankLines skippedLines(const unsigned char* p, size_t size, const SkippedLines& kind) {
    // Comment lines may come one after the other without a blank: their test comes first.
    const unsigned char comment0 = static_cast<unsigned char>(kind.comments[0]);
    const unsigned char comment1 =
        comment0 && kind.comments[1] ? static_cast<unsigned char>(kind.comments[1]) : comment0;
    BlankLines run;
    size_t at = 0; // where the line looked at starts
    size_t i = 0;
#if defined(__SSE2__)
    // Runs of mixed comment and blank lines go in blocks; after a block that stopped them, line by
    // line to its end.
    const bool blocks = comment0 && !kind.doubled && kind.longestComment >= kMaskBlock;
    size_t linesFrom = 0;
#endif
    for (;;) {
#if defined(__SSE2__)
        // From the start of a line that holds a comment after its blanks, if any (a run of blank
        // lines goes faster below).
        if (blocks && i < size && (p[i] == comment0 || p[i] == comment1) && at >= linesFrom &&
            size - at >= kMaskBlock) {
            linesFrom =
                skipBlocks<kSpaceAndTab>(p, size, kind, comment0, comment1, at, run.lines) + kMaskBlock;
            i = at;
        }
#endif
        if (i == size) {
            run.open = true;
            break;
        }
        const unsigned char c = p[i];
        if (comment0 && (c == comment0 || c == comment1) && (!kind.atLineStart || i == at)) {
            size_t end = i + 1;
            if (kind.doubled) {
                if (end == size) {
                    // The line may still become a comment, with one byte more.
                    run.open = size - at < kind.longestComment;
                    break;
                }
                if (p[end++] != c) break;
            }
            if (kind.textOnly) {
                // 0x00 and 0xFF are the bytes b for which b + 1 wraps to 0 or 1.
                while (end < size && p[end] != '\n' && static_cast<unsigned char>(p[end] + 1) > 1)
                    ++end;
                if (end < size && p[end] != '\n') break;
            } else {
                const void* stop = std::memchr(p + end, '\n', size - end);
                end = stop ? size_t(static_cast<const unsigned char*>(stop) - p) : size;
            }
            if (end - at > kind.longestComment) break;
            if (end == size) {
                run.open = true;
                break;
            }
            i = end + 1;
            ++run.lines;
            at = i;
            continue;
        }
        if (isBlankOrLineEnd<kSpaceAndTab>(c)) {
            const uint64_t before = run.lines;
            for (; size - i >= kBlankScanBlock; i += kBlankScanBlock) {
                unsigned char other = 0, ends = 0;
                for (size_t k = 0; k < kBlankScanBlock; ++k) {
                    const unsigned char b = p[i + k];
                    other |= static_cast<unsigned char>(!isBlankOrLineEnd<kSpaceAndTab>(b));
                    ends = static_cast<unsigned char>(ends + (b == '\n'));
                }
                if (other) break;
                run.lines += ends;
            }
            for (; i < size && isBlankOrLineEnd<kSpaceAndTab>(p[i]); ++i)
                run.lines += p[i] == '\n';
            if (run.lines != before)
                at = size_t(static_cast<const unsigned char*>(memrchr(p + at, '\n', i - at)) - p) + 1;
            continue;
        }
        if (!kSpaceAndTab || c != '\r') break;
        if (i + 1 == size) {
            run.open = true;
            break;
        }
        if (p[i + 1] != '\n') break;
        i += 2;
        ++run.lines;
        at = i;
    }
    run.bytes = at;
    return run;
}

} // namespace

BlankLines leadingSkippedLines(const char* bytes, size_t size, const SkippedLines& kind) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    return kind.spaceAndTab ? skippedLines<true>(p, size, kind) : skippedLines<false>(p, size, kind);
}

BlankLines leadingBlankLines(const char* bytes, size_t size) {
    return leadingSkippedLines(bytes, size, SkippedLines{});
}

LineReader::LineReader(std::istream& in) : in_(&in), buffer_(kBufferBytes) {}

LineReader::LineReader(std::FILE* file) : file_(file), buffer_(kBufferBytes) {}

LineReader::LineReader(int fd) : fd_(fd), buffer_(kBufferBytes) {}

bool LineReader::topUp() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) return false;
    size_t got = 0;
    if (fd_ >= 0) {
        if (ended_) return false;
        ssize_t n;
        do
            n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        while (n < 0 && errno == EINTR);
        // The bytes of earlier reads stay: the next top-up tells the failure.
        failed_ = n < 0;
        ended_ = n <= 0;
        got = n > 0 ? size_t(n) : 0;
    } else if (file_) {
        if (std::feof(file_) || std::ferror(file_)) return false;
        got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        failed_ = std::ferror(file_) != 0;
    } else {
        if (!in_->good()) return false;
        in_->read(buffer_.data() + end_, std::streamsize(buffer_.size() - end_));
        got = size_t(in_->gcount());
        failed_ = in_->bad();
    }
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
            if (failed_) return LineRead::Failed;
            return line.empty() ? LineRead::End : LineRead::Line;
        }
    }
}

uint64_t LineReader::skipLines(const SkippedLines& kind) {
    uint64_t lines = 0;
    for (;;) {
        const BlankLines run = leadingSkippedLines(buffer_.data() + begin_, end_ - begin_, kind);
        begin_ += run.bytes;
        lines += run.lines;
        // What is left may be the start of one more such line: read on behind it (a line longer
        // than the buffer is left to next()).
        if (!run.open || !topUp()) return lines;
    }
}

bool LineReader::atEnd() {
    return begin_ == end_ && !topUp();
}

void LineReader::skipByteOrderMark() {
    while (end_ - begin_ < 3 && topUp()) {
    }
    if (end_ - begin_ >= 3 && std::memcmp(buffer_.data() + begin_, "\xEF\xBB\xBF", 3) == 0) begin_ += 3;
}

namespace {

bool readConfigurationLinesOf(LineReader& reader,
                              const std::function<bool(unsigned, const std::string&, const std::string&)>& setting,
                              const std::function<void(unsigned, const char*)>& problem) {
    bool ok = true;
    std::string line;
    reader.skipByteOrderMark();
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

} // namespace

bool readConfigurationLines(
    std::istream& in, const std::function<bool(unsigned, const std::string&, const std::string&)>& setting,
    const std::function<void(unsigned, const char*)>& problem) {
    LineReader reader(in);
    return readConfigurationLinesOf(reader, setting, problem);
}

bool readConfigurationLines(int fd,
                            const std::function<bool(unsigned, const std::string&, const std::string&)>& setting,
                            const std::function<void(unsigned, const char*)>& problem) {
    LineReader reader(fd);
    return readConfigurationLinesOf(reader, setting, problem);
}

} // namespace vk

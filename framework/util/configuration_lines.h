#pragma once
// Configuration texts of "name = value" lines: '#' starts a comment, blanks around names and values
// are dropped, lines left empty are skipped.  Beside them the bounded line reader and the scan for
// runs of blank and comment lines, which the other line-oriented readers share.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace vk {

// Longer lines stop the reading: a file that is one endless line must not take all memory.
constexpr size_t kMaxConfigurationLine = size_t(1) << 20;

// The lines a text format skips, which its readers pass in runs rather than one by one: lines of
// blanks only, and lines that hold only a comment.
struct SkippedLines {
    // Blanks are C's white space (space, tab, carriage return, vertical tab, form feed); with
    // spaceAndTab only space and tab, and one carriage return right before the '\n'.
    bool spaceAndTab = false;
    // The bytes (at most two) that start a comment, which runs to the line's end ("" for none); with
    // `doubled` the byte twice ("//").  With `atLineStart` only as the line's first byte, else after
    // blanks.
    const char* comments = "";
    bool doubled = false;
    bool atLineStart = false;
    // A comment line that holds a 0x00 or a 0xFF byte is not passed.
    bool textOnly = false;
    // The longest comment line passed, without its '\n'.
    size_t longestComment = SIZE_MAX;
};

// The whole skipped lines at the start of [bytes, bytes + size): `bytes` up to and with the last of
// their '\n's, `lines` their count.  `open` when the line the range ends in may still turn out to
// be one of them.
struct BlankLines {
    size_t bytes = 0;
    uint64_t lines = 0;
    bool open = false;
};
BlankLines leadingSkippedLines(const char* bytes, size_t size, const SkippedLines& kind);
// Lines of C's white space only.
BlankLines leadingBlankLines(const char* bytes, size_t size);

enum class LineRead { Line, End, TooLong, Failed };

// The lines of a stream or a C file, which it reads in blocks of its own from construction on: a
// line is found with memchr, and a run of skipped lines is passed in one step, not line by line.
class LineReader {
public:
    static constexpr size_t kBufferBytes = size_t(1) << 16;

    explicit LineReader(std::istream& in);
    // From the file's position on.
    explicit LineReader(std::FILE* file);
    // From the descriptor's position on, by read(2): what came before a failed read is kept, so
    // the line where it failed is the one reported.
    explicit LineReader(int fd);

    // The next line into `line`, without its '\n'.  A line of more than maxBytes stops the reading at
    // that point (TooLong) before more is held; End when nothing was left to read; Failed when the
    // stream failed before its end (for a C file, errno as its failed read left it).
    LineRead next(std::string& line, size_t maxBytes);
    // Passes the whole skipped lines ahead (as leadingSkippedLines counts them) and answers their
    // count; stops at the start of the first line with anything else, or at the end.  A line that
    // does not fit in the buffer with its '\n' is left to next().
    uint64_t skipLines(const SkippedLines& kind);
    uint64_t skipBlankLines() { return skipLines(SkippedLines{}); }
    // Nothing is left to read.
    bool atEnd();
    // Passes a UTF-8 byte-order mark (EF BB BF) when the bytes ahead begin with one; call first.
    void skipByteOrderMark();

private:
    // Moves the unread bytes to the front and reads behind them; false when nothing more came.
    bool topUp();

    std::istream* in_ = nullptr;
    std::FILE* file_ = nullptr;
    int fd_ = -1;
    bool ended_ = false;  // the descriptor gave its end or failed
    bool failed_ = false; // a read failed
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0; // the unread bytes of the buffer
};

// Calls `setting` for each setting and `problem` for each bad line ("Missing '='", "Missing lvalue"),
// both with the line number (from 1).  A UTF-8 byte-order mark at the start is passed.  Stops at a read error ("I/O error while reading") or at a
// line longer than kMaxConfigurationLine bytes ("line too long"), reported through `problem`.
// True when every line was read, none was bad and `setting` accepted every setting.
bool readConfigurationLines(
    std::istream& in,
    const std::function<bool(unsigned line, const std::string& name, const std::string& value)>& setting,
    const std::function<void(unsigned line, const char* message)>& problem);
// The same from a file descriptor's position on.
bool readConfigurationLines(
    int fd, const std::function<bool(unsigned line, const std::string& name, const std::string& value)>& setting,
    const std::function<void(unsigned line, const char* message)>& problem);

} // namespace vk

#pragma once
// Configuration texts of "name = value" lines: '#' starts a comment, blanks around names and values
// are dropped, lines left empty are skipped.  Beside them the bounded line reader and the scan for
// runs of blank lines, which the other line-oriented readers share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace vk {

// Longer lines stop the reading: a file that is one endless line must not take all memory.
constexpr size_t kMaxConfigurationLine = size_t(1) << 20;

// The whole lines at the start of [bytes, bytes + size) that hold nothing but blanks (space, tab,
// carriage return, vertical tab, form feed) before their '\n': `bytes` up to and with the last of
// those '\n's, `lines` their count.  `open` when every byte of the range is a blank or a '\n': the
// line the range ends in may still turn out blank.
struct BlankLines {
    size_t bytes = 0;
    uint64_t lines = 0;
    bool open = false;
};
BlankLines leadingBlankLines(const char* bytes, size_t size);

enum class LineRead { Line, End, TooLong, Failed };

// The lines of a stream, which it reads in blocks of its own from construction on: a line is found
// with memchr, and a run of blank lines is passed in one step, not line by line.
class LineReader {
public:
    explicit LineReader(std::istream& in);

    // The next line into `line`, without its '\n'.  A line of more than maxBytes stops the reading at
    // that point (TooLong) before more is held; End when nothing was left to read; Failed when the
    // stream failed before its end.
    LineRead next(std::string& line, size_t maxBytes);
    // Passes the whole blank lines ahead (as leadingBlankLines counts them) and answers their count;
    // stops at the start of the first line with anything else, or at the end.  A blank line longer
    // than the buffer (64 KiB) is left to next().
    uint64_t skipBlankLines();
    // Nothing is left to read.
    bool atEnd();

private:
    // Moves the unread bytes to the front and reads behind them; false when nothing more came.
    bool topUp();

    std::istream& in_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0; // the unread bytes of the buffer
};

// Calls `setting` for each setting and `problem` for each bad line ("Missing '='", "Missing lvalue"),
// both with the line number (from 1).  Stops at a read error ("I/O error while reading") or at a
// line longer than kMaxConfigurationLine bytes ("line too long"), reported through `problem`.
// True when every line was read, none was bad and `setting` accepted every setting.
bool readConfigurationLines(
    std::istream& in,
    const std::function<bool(unsigned line, const std::string& name, const std::string& value)>& setting,
    const std::function<void(unsigned line, const char* message)>& problem);

} // namespace vk

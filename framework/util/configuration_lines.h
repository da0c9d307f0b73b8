#pragma once
// Configuration texts of "name = value" lines: '#' starts a comment, blanks around names and values
// are dropped, lines left empty are skipped.

#include <cstddef>
#include <functional>
#include <istream>
#include <string>

namespace vk {

// Longer lines stop the reading: a file that is one endless line must not take all memory.
constexpr size_t kMaxConfigurationLine = size_t(1) << 20;

enum class LineRead { Line, End, TooLong, Failed };
// The next line of `in` into `line`, without its '\n'.  A line of more than maxBytes stops the
// reading at that point (TooLong) before more is held; End when nothing was left to read.
LineRead readBoundedLine(std::istream& in, std::string& line, size_t maxBytes);

// Calls `setting` for each setting and `problem` for each bad line ("Missing '='", "Missing lvalue"),
// both with the line number (from 1).  Stops at a read error ("I/O error while reading") or at a
// line longer than kMaxConfigurationLine bytes ("line too long"), reported through `problem`.
// True when every line was read, none was bad and `setting` accepted every setting.
bool readConfigurationLines(
    std::istream& in,
    const std::function<bool(unsigned line, const std::string& name, const std::string& value)>& setting,
    const std::function<void(unsigned line, const char* message)>& problem);

} // namespace vk

// Character classes and range ends shared by the text parsers of this library.
#pragma once

#include <algorithm>
#include <string>

namespace vk {

// Blanks between the fields of a line: space, tab, newline.
inline bool isBlankChar(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
// An ASCII digit, whatever the locale.
inline bool isDigitChar(char c) {
    return c >= '0' && c <= '9';
}
// The end of a range: npos and anything beyond the text stop at its size.
inline size_t limitOf(const std::string& text, size_t end) {
    return std::min(end, text.size());
}

} // namespace vk

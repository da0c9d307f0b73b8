#pragma once
// Conversions between texts and values, C-style escaping and quoting, and small predicates on
// texts and paths.  Everything works on bytes (C locale classes, each byte taken as unsigned),
// keeps no state and may be called from any thread.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace vk {

// Width value that means "no width argument": the format receives the value alone.
constexpr int kNoFormatWidth = 2147483647;

// "1", "t", "y", "yes", "on", "true" are true and "0", "f", "n", "no", "off", "false" false, in
// any case and without trimming.  Any other text is false and sets *error; the flag is written on
// every call when given.
bool stringToBool(const std::string& text, bool* error = nullptr);
std::string boolToString(bool value);

// printf-style formatting of one number.  With a width other than kNoFormatWidth the format
// receives the width first (for a '*' field) and then the value.  The text is as long as the
// format makes it.
std::string formatUnsigned(uint32_t value, const char* format, int width = kNoFormatWidth);
std::string formatInteger(int64_t value, const char* format, int width = kNoFormatWidth);
std::string formatInteger(uint64_t value, const char* format, int width = kNoFormatWidth);
std::string formatDouble(double value, const char* format, int width = kNoFormatWidth);

// Other integer types pick the 64-bit overload of their signedness.
template <typename T,
          typename = std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, int64_t>::value &&
                                      !std::is_same<T, uint64_t>::value>>
std::string formatInteger(T value, const char* format, int width = kNoFormatWidth) {
    if (std::is_signed<T>::value)
        return formatInteger(static_cast<int64_t>(value), format, width);
    return formatInteger(static_cast<uint64_t>(value), format, width);
}

// Reads an integer: blanks, an optional sign, a base prefix (base 0: 0x, 0b, or a leading 0 for
// octal), digits, and in base 10 one power-of-two unit suffix k, m, g, t or p.  Wraps silently on
// overflow.  *end receives the position after the last byte read.
int64_t parseInteger(const char* text, const char** end = nullptr, int base = 0);

// Replaces every occurrence of `from` (left to right, never rescanning inserted text).
int replaceAll(std::string& text, const std::string& from, const std::string& to);

// One byte as it stands in a C literal; `next` is the byte after it (0 at the end), so that a
// numeric escape never swallows a following hex digit.  With escapeSpecials, '@' and a '?'
// followed by '?' are written numerically too.
std::string escapeCChar(unsigned char byte, unsigned char next, bool escapeSpecials);
std::string escapeCString(const std::string& text, bool escapeSpecials);
std::string escapeAndQuote(char byte, char quote);
std::string escapeAndQuote(const std::string& text, char quote);
std::string unescapeCString(const std::string& text);

// Doubles backslashes, escapes double quotes and encloses the text in double quotes.
std::string quoteString(const std::string& text);
std::string quoteIfNotIdentifier(const std::string& text);
// Drops a matching pair of ", ' or ` around a text of at least two bytes.
std::string unquote(const std::string& text);

std::string joinStrings(const std::vector<std::string>& items, const std::string& separator,
                        bool quoteNonIdentifiers);
// Cuts at every separator outside a '...' or "..." run (a backslash inside a run takes the next
// byte along).  An empty text gives no pieces.
std::vector<std::string> split(const std::string& text, char separator, bool trimPieces, bool unquotePieces);

void trim(std::string& text);
std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);
void toForwardSlashes(std::string& text);

bool isIdentifier(const char* text);
bool startsWith(const char* text, const char* prefix);
bool endsWith(const char* text, const char* suffix);
std::string commonPrefix(const std::string& a, const std::string& b);
std::string commonSuffix(const std::string& a, const std::string& b);

bool fileExists(const char* path);
// The part after the last '/', else after the last '\\', else the whole path (points into it).
const char* baseName(const char* path);

} // namespace vk

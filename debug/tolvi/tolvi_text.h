#pragma once
// Text and value helpers shared by the debug protocol's encoders, transports and services.  Their
// rules are visible to users (connection options, instance patterns, names in messages), so they
// are the protocol's own and deliberately differ from the framework's look-alikes: white space is
// exactly space, tab, line feed, carriage return and vertical tab (no form feed), and a bracket
// expression without its ']' makes a pattern fail instead of throwing.

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tolvi {
namespace impl {

std::string trim(const std::string& text);
std::string toLower(const std::string& text);

// Switch words (true/t/yes/y/enable/enabled and their opposites), else any integer (base 0) or
// floating-point text: non-zero is true, NaN is false.  error is set for anything else.
bool parseBool(const std::string& text, bool& error);
// An unsigned number (base 0, leading white space, "-" wraps) with an optional k/M/G/T/P/E suffix.
uint64_t parseUintWithSuffix(const std::string& text, bool& error);
// The variable as an unsigned number (base 0, conversion stops at the first unfit byte); the
// default when it is not set.
uint64_t getEnvU64(const char* name, uint64_t defaultValue);
// The variable's text, or nullopt when it is not set.  Read under the process's environment lock:
// other threads (the engine, plug-ins) set variables while the servers' threads run.
std::optional<std::string> getEnvText(const char* name);
uint64_t getProcessId();

bool startsWith(const std::string& text, const std::string& prefix);
bool startsWithIgnoreCase(const std::string& text, const std::string& prefix);
bool equalsIgnoreCase(const std::string& a, const std::string& b);
bool contains(const std::string& text, const std::string& part);
// Hierarchical instance names: "a.b" is a child of "a", "ab" is not; everything is under "".
bool isNameOrChildOf(const std::string& name, const std::string& prefix);

// Whole-name match of '*', '?', "[set]", "[!set]" (ranges by byte value; "a-c-e" is a to e) and
// backslash escapes.  An unclosed bracket or a trailing backslash never matches.  Patterns may come
// from peers: the work is bounded by pattern length times name length.
bool wildcardMatch(const char* pattern, const char* name);
bool wildcardMatch(const std::string& pattern, const std::string& name);

// Pieces between separators, empty pieces kept; with maxSplits > 0 the last of maxSplits pieces
// holds the rest of the text.
std::vector<std::string> splitString(const std::string& text, char separator, int maxSplits, bool trimParts);
void replaceAll(std::string& text, const std::string& from, const std::string& to);
// Non-alphanumeric bytes become '_', and a leading digit gets a '_' in front.
std::string makeIdentifier(const std::string& name);
bool looksLikeFloat(const std::string& text);
bool isValidUtf8(const char* bytes, size_t length);

// The bytes as the inside of a JSON string (with quotes when asked).  The output is ASCII: control
// bytes, 0x7F and everything from 0x80 up are escaped; a valid UTF-8 sequence becomes the \u escape
// of its code point (a surrogate pair above U+FFFF), a byte outside valid UTF-8 its own \u00XX.
void writeJsonString(std::ostream& os, const char* chars, size_t length, bool quote);
std::string toQuotedString(const std::string& text, bool quote);
void printQuotedStringList(std::ostream& os, const std::vector<std::string>& list);

std::string joinHexBytes(const std::vector<uint8_t>& bytes, const std::string& separator, bool padded);
std::string joinHexU64(const std::vector<uint64_t>& words, const std::string& separator, bool padded);

// "%*.*f %.1s" with an SI prefix (or a 1024-based one when base1024 is set).
std::string formatWithSiPrefix(int precision, bool base1024, bool integerWhenUnscaled, double value);

// Formatted text of any length; a formatting error of the C library throws TolviInternalError.
std::string stringvprintf(const char* format, va_list args);
std::string stringprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace impl

namespace r0main {

// The value through a printf format taking one unsigned long long, at most 79 characters.
std::string formatHex(uint64_t value, const char* format = "0x%llX.");
// "[]", or "[0x1, 0xFF]".
void printU64Array(std::ostream& os, const std::vector<uint64_t>& words);

} // namespace r0main
} // namespace tolvi

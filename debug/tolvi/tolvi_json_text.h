#pragma once
// U64JSON as text: the JSON forms that JSON peers exchange (plain decimal numbers, or numbers beyond
// 32 bits as split objects), messages as JSON-RPC 2.0 objects, and the forms people read in logs,
// traces and failed-call messages (indented, and with hexadecimal comments).  The writers never throw for bad
// words: they write an inline text "(encoding error: ...)" and return -176.  Words come from
// sockets, so every length is checked against the words there are and nesting is bounded.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tolvi {
namespace r0main {

enum U64JsonTextFormat : int {
    Json = 0,           // plain decimal numbers
    JsonSplit64 = 1,    // numbers beyond 32 bits as {"__TolviU64H":h,"__Tolvi64L":l}
    JsonPretty = 2,     // indented JSON
    Readable = 3,       // compact text for logs, with hexadecimal comments
    ReadablePretty = 4, // indented text for logs
};

// Nesting deeper than this is refused by the writers and the parser.
constexpr int kMaxJsonNesting = 512;

// Renders count words in the format; 0, or -176 after an inline error text.  Sets the stream's
// field width to 0 and its base to decimal first.
int printU64JsonText(int format, const uint64_t* words, uint64_t count, std::ostream& os);
// Renders the one value at `value` (its size from its first word; an invalid first word throws
// TolviErrorU64JsonEncodingError).
int u64JsonPrintValue(int format, const uint64_t* value, std::ostream& os);
// The text of one value; "(null)" for a null pointer.  A failed rendering keeps its inline text.
std::string u64JsonToJsonString(const uint64_t* value, int format);

// The format writers: one value from cur (advanced past it) within end.
int printJson(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote);
int printJsonSplit64(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote);
int printJsonPretty(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote);
int printReadable(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote);
int printReadablePretty(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote);

// Every word as 0x and lower-case digits, separated by ", "; "(nullptr)" for a null pointer.  The
// stream is left in decimal.
void printHexWords(std::ostream& os, const uint64_t* words, uint64_t count);
// prefix, "U64JSON: ", "size=<n>, data=<words>" and a line feed ("(null)" for a null value).  Throws
// TolviErrorU64JsonEncodingError when the value's first word has no size.
void dumpU64Json(const std::string& prefix, std::ostream& os, const uint64_t* value);
// prefix, "TolviMessage: ", the value in ReadablePretty and a line feed; then, with withWords, the
// dumpU64Json of the value.  Same error.
void dumpMessage(const std::string& prefix, std::ostream& os, const uint64_t* value, bool withWords);

// The shortest text that reads back to the same double ("0.1", "1e+20", "2.0", "-0.0"); NaN and the
// infinities as NaN, Infinity and -Infinity.
std::string formatJsonDouble(double value);

} // namespace r0main
} // namespace tolvi

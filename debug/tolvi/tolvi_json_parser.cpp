/*
 * Turns JSON text into words appended directly to a TolviU64Buffer, by recursive descent with a
 * single cursor over NUL-terminated text. A general array or object reserves two header words,
 * lets parseValue append its contents, and gets its header filled in when the scope closes.
 * parseObject then passes the finished object to parseJsonRpcMessage, which reads the written
 * words back and may put a message in their place. A separate group of functions scans the raw
 * text for a top-level "id" without the full parse, so it still works on text the parser rejects.
 * Errors leave as exceptions, and words appended before the error stay in the buffer.
 */
#include "debug/tolvi/tolvi_json_parser.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

[[noreturn]] void parseError(const std::string& message) {
    throw TolviErrorJsonParseError(message);
}

// Wider than JSON's own four characters: vertical tab and form feed pass too. NUL does not, so a
// loop over white space stops at the end of the text.
bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdentifierChar(char c) {
    return isIdentifierStart(c) || isDigit(c);
}

// A JSON-RPC id: an integer of either sign; a negative one wraps as the integer rule does.
bool readIdWord(const uint64_t* w, uint64_t& id) {
    // Reads back the forms appendSigned writes: small values are the word itself, small negatives
    // were masked and get their high bits back from kHighOneWord, and two-word integers keep the
    // value in w[1]. Any other tag is refused and id stays untouched.
    if (msb4(*w) == 0x0 || msb4(*w) == 0xF)
        id = *w;
    else if (msb4(*w) == 0x1)
        id = *w | kHighOneWord;
    else if (msb8(*w) == 0xC0 || msb8(*w) == 0xC1)
        id = w[1];
    else
        return false;
    return true;
}

// Past the string quoted by *p (which must be a quote); null when it does not end.
const char* skipQuoted(const char* p, const char* end) {
    const char quote = *p++;
    for (; p < end; ++p) {
        // The character after a backslash is stepped over unseen, so an escaped quote does not end
        // the string.
        if (*p == '\\')
            ++p;
        else if (*p == quote)
            return p + 1;
    }
    return nullptr;
}

// Past one value (its nesting counted, not recursed into), at the comma or closing brace that ends
// it; null when the text ends inside it.
const char* skipMemberValue(const char* p, const char* end) {
    // One counter serves both braces and brackets, so deep nesting costs no stack. For
    // {"a":[1,2]},"b" it goes 1, 2, 1, 0, and the comma inside the brackets is passed while the
    // one after the brace stops the scan.
    size_t depth = 0;
    while (p < end) {
        const char c = *p;
        // Strings are skipped whole, since a brace or comma inside one must not count.
        if (c == '"' || c == '\'') {
            p = skipQuoted(p, end);
            if (!p) return nullptr;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // A closer at depth 0 belongs to the enclosing object, so it ends the value and is not
            // consumed.
            if (depth == 0) return p;
            --depth;
        } else if (c == ',' && depth == 0) {
            return p;
        }
        ++p;
    }
    // A scalar cut off by the end of the text still counts as a value, so the id in {"id":7 can be
    // found; an open container does not.
    return depth == 0 ? p : nullptr;
}

// Gives -1 for anything else, NUL included, which is what stops the digit loops at the end of the
// text.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An unsigned 64-bit integer: sign, then "0x" and hexadecimal digits, a leading 0 and octal digits,
// or decimal digits; the longest valid prefix.  A minus sign wraps modulo 2^64.
struct IntegerScan {
    // The first character not taken; a '.', 'e' or 'p' here tells parseNumber that the text is a
    // floating point value.
    const char* stop = nullptr;
    uint64_t value = 0;     // after the sign
    uint64_t magnitude = 0; // before it
    // False when no digit followed the sign, and then value is 0 without meaning anything.
    bool digits = false;
    // Once set, value and magnitude have wrapped and must not be used.
    bool overflow = false;
    bool negative = false;
};

IntegerScan scanInteger(const char* p) {
    IntegerScan s;
    if (*p == '+' || *p == '-') s.negative = *p++ == '-';
    unsigned base = 10;
    // The prefix counts only with a hexadecimal digit behind it: "0x1F" gives 31, while "0xg"
    // reads as 0 and stops at the x. Each test looks one character further only after the previous
    // one matched, so the NUL is not passed.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // The leading 0 is left for the loop, where it is a valid octal digit: a plain "0" sets
        // digits and gives 0, and "017" gives 15.
        base = 8;
    }
    uint64_t v = 0;
    for (;; ++p) {
        int d = hexDigit(*p);
        if (d < 0 || unsigned(d) >= base) break;
        s.digits = true;
        // Tested before multiplying, because the wrapped product could not show it. In base 10
        // with v = 1844674407370955161, a digit 5 just fits (UINT64_MAX) and a digit 6 overflows.
        if (v > (UINT64_MAX - unsigned(d)) / base) s.overflow = true;
        v = v * base + unsigned(d);
    }
    s.stop = p;
    s.magnitude = v;
    s.value = s.negative ? uint64_t(0) - v : v;
    return s;
}

// Chooses the shortest form by the top four bits of the two's complement pattern. Values from 0 to
// 2^60-1 take one word as they are, and values from -2^60 to -1 (top bits 0xF) take one masked
// word. Everything between needs a tag word and the full pattern. readIdWord depends on the same
// split.
void appendSigned(TolviU64Buffer& out, uint64_t pattern) {
    if (pattern <= 0x0FFFFFFFFFFFFFFFull) {
        out.push(pattern);
    } else if (pattern <= 0xEFFFFFFFFFFFFFFFull) {
        uint64_t* p = out.appendWords(2);
        p[0] = kTagS64Long;
        p[1] = pattern;
    } else {
        out.push(pattern & kNegativeOneWordMask);
    }
}

// Expects a code point up to 0x10FFFF that is no surrogate; decodeString has replaced lone halves
// before it calls. For example, 0x20AC becomes the three bytes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Four hexadecimal characters after "\u" at p; throws the parser's errors.
uint32_t readEscape16(const char* p) {
    // All four characters are checked for the NUL first, since the error message below copies four
    // characters from p.
    for (int i = 0; i < 4; ++i)
        if (p[i] == '\0') parseError("syntax error in string: unexpected end of string in \\u espace");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hexDigit(p[i]);
        if (d < 0)
            parseError("syntax error in string: syntax error in \\u espace '" + std::string(p, 4) + "'");
        v = v * 16 + unsigned(d);
    }
    return v;
}

// Writes the header of an array or object at index with the words appended so far, also when an
// error passes out.
class ContainerHeader {
public:
    // Keeps an index, not a pointer, because appending the contents can move the buffer. Must be
    // created right where the container is to begin.
    ContainerHeader(TolviU64Buffer& out, uint64_t tag) : out_(out), tag_(tag), index_(out.size()) {
        uint64_t* p = out.appendWords(2);
        p[0] = kHeaderPlaceholder;
        p[1] = 0;
    }
    // The length includes the two header words, so an empty container has length 2. It runs on
    // unwinding too, so no placeholder is left behind by a syntax error.
    ~ContainerHeader() { out_.begin[index_] = tag_ | (out_.size() - index_); }
    void countOne() { ++out_.begin[index_ + 1]; }
    uint64_t index() const { return index_; }

private:
    TolviU64Buffer& out_;
    uint64_t tag_;
    uint64_t index_;
};

// Undoes the increment of enterContainer when the container's scope is left, by return or by
// exception. It must be created right after enterContainer succeeds.
struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
};

constexpr TolviPackedString kNameCode("code");
constexpr TolviPackedString kNameMessage("message");
constexpr TolviPackedString kNameData("data");

} // namespace

bool findJsonRpcId(const std::string& text, uint64_t& id) {
    return findJsonRpcId(text.data(), text.size(), id);
}

namespace {

// The value of the top-level member "id" of a JSON object text: [start, end) of its text.
bool findIdValue(const char* text, size_t length, const char*& valueStart, const char*& valueEnd) {
    const char* p = text;
    const char* const end = p + length;
    auto skipSpace = [&] {
        while (p < end && isWhiteSpace(*p))
            ++p;
    };
    skipSpace();
    if (p == end || *p != '{') return false;
    ++p;
    for (;;) {
        skipSpace();
        if (p == end) return false;
        const char* nameStart = p;
        if (*p == '"' || *p == '\'') {
            p = skipQuoted(p, end);
            if (!p) return false;
        } else {
            while (p < end && isIdentifierChar(*p))
                ++p;
        }
        std::string name(nameStart, p);
        // Only the quotes are taken off; escapes in a name are not decoded, so the name has to be
        // spelled "id" literally.
        if (name.size() >= 2 && (name[0] == '"' || name[0] == '\'')) name = name.substr(1, name.size() - 2);
        skipSpace();
        if (p == end || *p != ':') return false;
        ++p;
        skipSpace();
        valueStart = p;
        p = skipMemberValue(p, end);
        // An empty value, as in {"id":,"a":1}, gives no id.
        if (!p || p == valueStart) return false;
        // Checked before the delimiter after the value, so text that breaks off or goes wrong
        // right behind the id still yields it.
        if (name == "id") {
            valueEnd = p;
            while (valueEnd > valueStart && isWhiteSpace(valueEnd[-1]))
                --valueEnd;
            return true;
        }
        if (p == end || *p != ',') return false;
        ++p;
    }
}

} // namespace

bool findJsonRpcId(const char* text, size_t length, uint64_t& id) {
    const char* start = nullptr;
    const char* end = nullptr;
    if (!findIdValue(text, length, start, end)) return false;
    TolviU64Buffer words;
    try {
        // Parses just the value's own text into a private buffer. It may be any form the parser
        // turns into an integer, a split 64-bit object included. The copy in a std::string
        // supplies the terminating NUL the parser needs.
        parseJsonIntoU64Json(std::string(start, end), &words);
    } catch (const TolviErrorException&) {
        return false;
    }
    return !words.empty() && readIdWord(words.begin, id);
}

bool findJsonRpcIdText(const char* text, size_t length, std::string& idText) {
    const char* start = nullptr;
    const char* end = nullptr;
    if (!findIdValue(text, length, start, end)) return false;
    idText.assign(start, end);
    return true;
}

namespace {

// JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumberText(const std::string& t) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < t.size() && isDigit(t[i]))
            ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    // After a leading 0 no further digit is taken, so "01" ends at index 1 and fails the final
    // length test.
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

// An echoed number longer than this is no id anybody numbers requests with.
constexpr size_t kMaxEchoedNumberText = 64;

} // namespace

std::string echoedJsonRpcId(const char* text, size_t length) {
    std::string raw;
    if (!findJsonRpcIdText(text, length, raw) || raw.empty()) return "null";
    // A string id is decoded and written out afresh, not copied, because the parser accepts
    // escapes such as \v that JSON lacks. A single-quoted id does not enter here and comes out as
    // "null" from the number test below.
    if (raw[0] == '"') {
        TolviU64Buffer words;
        try {
            parseJsonIntoU64Json(raw, &words);
            if (words.empty() || u64JsonValueType(words.begin[0]) != TolviValueType::String) return "null";
            TolviU64JsonReader reader(words.begin, words.end);
            std::string id;
            reader.readString(id);
            return TolviValue::makeString(id).toJsonString(Json);
        } catch (const TolviErrorException&) {
            return "null";
        }
    }
    return raw.size() <= kMaxEchoedNumberText && isJsonNumberText(raw) ? raw : "null";
}

void parseJsonIntoU64Json(const std::string& text, TolviU64Buffer* out) {
    parseJsonIntoU64Json(text.c_str(), text.size(), out);
}

void parseJsonIntoU64Json(const char* text, size_t length, TolviU64Buffer* out) {
    JsonToU64JsonParser parser(text, out);
    parser.parseValue();
    // Compared with the given length, not with the position of a NUL: a NUL inside the text stops
    // the parser early, leaves consumed short, and is reported as unexpected text.
    const size_t consumed = size_t(parser.cursor - text);
    if (consumed != length)
        parseError("unexpected text after end of JSON value ('" + std::string(text + consumed, length - consumed) +
                   "')");
}

void JsonToU64JsonParser::skipWhiteSpace() {
    while (isWhiteSpace(*cursor))
        ++cursor;
}

void JsonToU64JsonParser::enterContainer() {
    // Limits the recursion of parseValue through parseArray and parseObject, and with it the stack
    // used by hostile or broken text. The count is taken back before throwing, because the
    // caller's DepthGuard does not exist yet.
    if (++depth_ > kMaxJsonNesting) {
        --depth_;
        parseError("nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels at '" +
                   std::string(cursor) + "'");
    }
}

// Dispatches on the first character; each branch leaves the cursor just behind its value.
// Container code calls back into this for its elements, which is where the recursion happens.
const char* JsonToU64JsonParser::parseValue() {
    skipWhiteSpace();
    const char c = *cursor;
    if (c == '\0') parseError("unexpected end of string or missing JSON value");
    if (c == '"' || c == '\'') {
        appendParsedString();
    } else if (c == '+' || c == '-' || isDigit(c)) {
        parseNumber();
    } else if (c == '[') {
        parseArray();
    } else if (c == '{') {
        // The comparisons stop at the terminating NUL, so a cut-off "tru" is refused without
        // reading past the text. Nothing checks the character after the word; in "truex" the x is
        // left for the caller to reject.
        parseObject();
    } else if (c == 't' && std::strncmp(cursor + 1, "rue", 3) == 0) {
        out_->push(kWordTrue);
        cursor += 4;
    } else if (c == 'f' && std::strncmp(cursor + 1, "alse", 4) == 0) {
        out_->push(kWordFalse);
        cursor += 5;
    } else if (c == 'n' && std::strncmp(cursor + 1, "ull", 3) == 0) {
        out_->push(kWordNull);
        cursor += 4;
    } else {
        parseError("syntax error at '" + std::string(cursor) + "', expected JSON value");
    }
    skipWhiteSpace();
    return cursor;
}

// An upper bound for the decoded size, since escapes count in full: a\n in quotes gives 3 here and
// decodes to 2 bytes. A missing closing quote is not reported here; the count runs to the NUL and
// decodeString throws.
size_t JsonToU64JsonParser::quotedLength() const {
    const char quote = *cursor;
    const char* p = cursor + 1;
    while (*p != quote && *p != '\0')
        p += (*p == '\\' && p[1] != '\0') ? 2 : 1;
    return size_t(p - cursor - 1);
}

size_t JsonToU64JsonParser::decodeString(char* dest, size_t room) {
    const char quote = *cursor++;
    size_t n = 0;
    // Decoding never lengthens the quoted characters; the check keeps a writer in bounds whatever
    // the text.
    auto put = [&](const char* bytes, size_t count) {
        // n never exceeds room, so the subtraction cannot wrap.
        if (count > room - n) parseError("syntax error in string: longer than its quotes");
        std::memcpy(dest + n, bytes, count);
        n += count;
    };
    for (;;) {
        // Plain characters are copied in runs, unchanged; only a quote, a backslash or the NUL
        // ends a run.
        const char* run = cursor;
        while (*cursor != quote && *cursor != '\\' && *cursor != '\0')
            ++cursor;
        put(run, size_t(cursor - run));
        if (*cursor == quote) {
            ++cursor;
            return n;
        }
        if (*cursor == '\0')
            parseError("syntax error in string: missing closing quote (unexpected end of string)");
        const char e = cursor[1];
        char c;
        switch (e) {
        case '"':
        case '\'':
        case '/':
        case '\\':
            c = e;
            break;
        case 'b':
            c = '\b';
            break;
        case 'f':
            c = '\f';
            break;
        case 'n':
            c = '\n';
            break;
        case 'r':
            c = '\r';
            break;
        case 't':
            c = '\t';
            break;
        case 'v':
            c = '\v';
            break;
        case 'u': {
            uint32_t cp = readEscape16(cursor + 2);
            cursor += 6;
            if (cp >= 0xD800 && cp <= 0xDBFF && cursor[0] == '\\' && cursor[1] == 'u') {
                // A high surrogate joins the low one that follows; a lone half is U+FFFD.
                const uint32_t low = readEscape16(cursor + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    cursor += 6;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            std::string utf8;
            appendUtf8(utf8, cp);
            put(utf8.data(), utf8.size());
            // The cursor is already past the escape, so the two-character step at the bottom must
            // be skipped.
            continue;
        }
        default:
            parseError(std::string("syntax error in string: unknown escape sequence '\\") +
                       (e ? std::string(1, e) : std::string()) + "'");
        }
        put(&c, 1);
        cursor += 2;
    }
}

std::string JsonToU64JsonParser::parseString() {
    std::string out(quotedLength(), '\0');
    // Shrinks the string from the bound to the decoded length.
    out.resize(decodeString(&out[0], out.size()));
    return out;
}

void JsonToU64JsonParser::appendParsedString() {
    // Measured in quoted characters, before decoding, so the choice of path needs no decoding.
    const size_t room = quotedLength();
    if (room < kDirectStringBytes) {
        out_->appendString(parseString());
        return;
    }
    // A long text is decoded straight into its place in the output, in the long form (a header word,
    // the bytes, zeros to the end of the last word), and the words it did not need are given back:
    // a message that is mostly one large text is never held twice.
    const size_t index = out_->size();
    // One header word plus the bytes rounded up to whole words: 2048 characters take 257 words.
    out_->appendWords((room + 15) / 8);
    char* bytes = reinterpret_cast<char*>(out_->begin + index + 1);
    // The pointer into the output stays valid because decodeString writes only through it and
    // appends nothing to the buffer.
    const size_t length = decodeString(bytes, room);
    // No escape stands for less than a sixth of its characters: the text is never short.
    static_assert(kDirectStringBytes / 6 > 255, "a text decoded in place is long");
    const size_t words = (length + 15) / 8;
    // Covers the unused bytes of the last word, which may still hold something else. A decoded
    // length of 2001 gives 252 words, and 251 * 8 - 2001 = 7 bytes are zeroed.
    std::memset(bytes + length, 0, (words - 1) * 8 - length);
    out_->begin[index] = kTagStringLong | uint64_t(length);
    out_->end = out_->begin + index + words;
}

void JsonToU64JsonParser::parseNumber() {
    const char* start = cursor;
    const IntegerScan s = scanInteger(start);
    // Decided before the integer checks, so that a long number such as 99999999999999999999.5 is
    // read as a double and not refused for integer overflow. strtod starts again from the sign.
    if (*s.stop == '.' || *s.stop == 'e' || *s.stop == 'E' || *s.stop == 'p' || *s.stop == 'P') {
        char* stop = nullptr;
        // strtod sets errno on a range error but does not clear it, so an older value would be
        // taken for this call's.
        errno = 0;
        const double d = std::strtod(start, &stop);
        // Happens when nothing numeric was there, as in "-e".
        if (stop == start) parseError("syntax error at '" + std::string(start) + "' in floating point value");
        // glibc also flags subnormal results; those are doubles and are kept (the writers produce them).
        if (errno == ERANGE && (d == 0 || std::isinf(d)))
            parseError("floating point value out of range at '" + std::string(start) +
                       "' (must be representable as double)");
        out_->appendDouble(d);
        cursor = stop;
        return;
    }
    if (!s.digits) parseError("syntax error at '" + std::string(start) + "' in integer");
    // A negative magnitude may be exactly 2^63, so -9223372036854775808 passes and one less fails.
    // Without a minus sign the whole range up to 2^64-1 is accepted.
    if (s.overflow || (s.negative && s.magnitude > (uint64_t(1) << 63)))
        parseError("integer value out of range at '" + std::string(start) +
                   "' (must be representable as uint64_t or int64_t)");
    if (s.negative)
        appendSigned(*out_, s.value);
    else
        out_->appendU64(s.value);
    cursor = s.stop;
}

// The fast path: an array of unsigned integers, each piece (after leading white space) exactly one
// integer, becomes a U64Array.  Only this array is scanned, up to the first byte that rules the
// fast path out.
bool JsonToU64JsonParser::parseArrayOfUnsigned() {
    const char* p = cursor;
    // Written in place behind its tag word; taken back when an element is no unsigned integer.
    const size_t index = out_->size();
    out_->push(kTagU64Array);
    size_t count = 0;
    auto decline = [&] {
        // Drops the tag word and the elements pushed so far, so the general path writes from the
        // same index.
        out_->end = out_->begin + index;
        return false;
    };
    for (;;) {
        if (*p == ']' && count != 0) break; // a trailing comma before the bracket
        while (isWhiteSpace(*p))
            ++p;
        if (*p == '-') return decline();
        const IntegerScan s = scanInteger(p);
        // Also declines the empty array, where ']' is no digit; it becomes a general array with no
        // elements.
        if (!s.digits || s.overflow) return decline();
        out_->push(s.value);
        ++count;
        p = s.stop;
        if (*p == ']') break;
        // Anything directly behind the digits other than a comma or bracket declines, including
        // white space and the '.' of a fraction: [1 ,2] and [1,2.5] both take the general path.
        if (*p != ',') return decline();
        ++p;
    }
    out_->begin[index] = kTagU64Array | uint64_t(count);
    cursor = p + 1;
    return true;
}

void JsonToU64JsonParser::parseArray() {
    ++cursor;
    // Tried before enterContainer because the fast path does not recurse and so needs no nesting
    // level.
    if (parseArrayOfUnsigned()) return;
    enterContainer();
    DepthGuard depth{depth_};
    ContainerHeader header(*out_, kTagArray);
    skipWhiteSpace();
    if (*cursor == ']') {
        ++cursor;
        return;
    }
    for (;;) {
        parseValue();
        header.countOne();
        skipWhiteSpace();
        if (*cursor == ',') {
            ++cursor;
            if (*cursor == ']') break;
        } else if (*cursor == ']') {
            break;
        } else {
            parseError("syntax error in array: expected , or ] after value at '" + std::string(cursor) + "'");
        }
    }
    ++cursor;
}

void JsonToU64JsonParser::parseObject() {
    ++cursor;
    skipWhiteSpace();
    bool isSigned = false;
    uint64_t number = 0;
    // Tried before any header is written, since a split number must leave a plain integer and no
    // object in the output. On failure the cursor is back at the first member.
    if (parseSplit64Object(isSigned, number)) {
        if (isSigned)
            appendSigned(*out_, number);
        else
            out_->appendU64(number);
        return;
    }
    enterContainer();
    DepthGuard depth{depth_};
    uint64_t objectIndex;
    {
        // This scope has to close before parseJsonRpcMessage runs: the destructor writes the
        // object's real header, and that is what the reader opens.
        ContainerHeader header(*out_, kTagObject);
        objectIndex = header.index();
        if (*cursor == '}') {
            ++cursor;
            // An empty object has no members to form a message, so the check below is skipped.
            return;
        }
        for (;;) {
            if (*cursor == '"') {
                appendParsedString();
            } else if (isIdentifierStart(*cursor)) {
                const char* name = cursor;
                while (isIdentifierChar(*cursor))
                    ++cursor;
                out_->appendString(name, size_t(cursor - name));
            } else {
                parseError("unexpected char in object at '" + std::string(cursor) +
                           "', expected member name");
            }
            header.countOne();
            skipWhiteSpace();
            if (*cursor != ':')
                parseError("syntax error in object: expected colon after member name at '" +
                           std::string(cursor) + "'");
            ++cursor;
            parseValue();
            skipWhiteSpace();
            if (*cursor == ',') {
                ++cursor;
                skipWhiteSpace();
                if (*cursor == '}') break;
            } else if (*cursor == '}') {
                break;
            } else {
                parseError("syntax error in object: expected , or } after value at '" + std::string(cursor) +
                           "'");
            }
        }
        ++cursor;
    }
    // The result is ignored on purpose: false means the object stays as an ordinary object. This
    // also runs for nested objects, which were finished before the enclosing one.
    parseJsonRpcMessage(objectIndex);
}

bool JsonToU64JsonParser::parseSplit64Object(bool& isSigned, uint64_t& value) {
    saved_.push_back(cursor);
    auto decline = [&] {
        cursor = saved_.back();
        saved_.pop_back();
        return false;
    };
    isSigned = false;
    value = 0;
    bool high = false, low = false;
    // An empty object is no number.
    if (*cursor == '}') return decline();
    for (;;) {
        std::string name;
        if (*cursor == '"') {
            name = parseString();
        } else if (isIdentifierStart(*cursor)) {
            const char* start = cursor;
            while (isIdentifierChar(*cursor))
                ++cursor;
            name.assign(start, size_t(cursor - start));
        } else {
            return decline();
        }
        skipWhiteSpace();
        if (*cursor != ':') return decline();
        ++cursor;
        skipWhiteSpace();
        // Both halves must be plain decimal digits, so an ordinary object usually declines at its
        // first member.
        if (!isDigit(*cursor)) return decline();
        uint64_t half = 0;
        while (isDigit(*cursor)) {
            half = half * 10 + unsigned(*cursor++ - '0');
            // Checked after each digit, which keeps half small enough that the next multiplication
            // cannot overflow 64 bits.
            if (half > 0xFFFFFFFFull) return decline();
        }
        if (name == "__TolviU64H" || name == "__TolviS64H") {
            if (high) return decline();
            high = true;
            // Index 7 is the letter that tells the two names apart. Only the high half carries the
            // sign, and the bits are the same either way: high 1 and low 2 give 4294967298.
            isSigned = name[7] == 'S';
            value |= half << 32;
        } else if (name == "__Tolvi64L") {
            if (low) return decline();
            low = true;
            value |= half;
        }
        skipWhiteSpace();
        if (*cursor == ',') {
            ++cursor;
            skipWhiteSpace();
            continue;
        }
        if (*cursor != '}') return decline();
        break;
    }
    // One half alone is not a number, and the object is parsed as an ordinary one.
    if (!high || !low) return decline();
    ++cursor;
    saved_.pop_back();
    return true;
}

// Works on the words already written, not on the text. Returning false leaves those words as they
// were, because the output is changed only after the message is complete. The member readers can
// throw, which then ends the whole parse.
bool JsonToU64JsonParser::parseJsonRpcMessage(uint64_t objectIndex) {
    enum Kind { None, Request, Result, Error } kind = None;
    bool seenId = false, seenMethod = false, seenVersion = false;
    uint64_t id = 0;
    std::string method;
    // Points into the output buffer, so nothing may be appended there while it is in use.
    const uint64_t* firstValue = nullptr;
    {
        TolviU64JsonReader r(out_->begin + objectIndex, out_->end);
        TolviU64JsonObjectReader object = r.openObject();
        for (uint64_t i = 0; i < object.memberCount; ++i) {
            std::string name;
            r.readString(name, true);
            const uint64_t w = *r.cur;
            const TolviValueType type = u64JsonValueType(w);
            if (name == "id") {
                // An id that is not an integer keeps the object from becoming a message.
                if (!readIdWord(r.cur, id)) return false;
                seenId = true;
            } else if (name == "method") {
                if (type != TolviValueType::String) return false;
                r.readString(method);
                seenMethod = true;
                kind = Request;
                // The string has been consumed by readString, so the skipValue at the end of the
                // loop must not run for it.
                continue;
            } else if (name == "params" || name == "result" || name == "error") {
                if (!firstValue) firstValue = r.cur;
                kind = name == "params" ? Request : name == "result" ? Result : Error;
            } else if (name == "jsonrpc") {
                if (type != TolviValueType::String || r.readString() != "2.0") return false;
                seenVersion = true;
                continue;
            } else {
                // A member outside the known names means this is an ordinary object that happens
                // to look similar.
                return false;
            }
            r.skipValue();
        }
    }
    if (!seenVersion || kind == None) return false;
    if (kind == Request && !seenMethod) return false;
    // A request without an id is a notification, but a response must name the request it answers.
    // Result and Error are set only together with firstValue, so the branches below can rely on
    // it.
    if (kind != Request && !seenId) return false;

    const uint64_t* valuesEnd = out_->end;
    if (kind == Request) {
        uint64_t target = 0;
        uint64_t given = 0;
        const uint64_t* members = nullptr;
        const uint64_t* membersEnd = nullptr;
        // Without params the member pointers stay null, memberWords comes to 0 and the target to
        // 0.
        if (firstValue) {
            TolviU64JsonReader r(firstValue, valuesEnd);
            TolviU64JsonObjectReader params = r.openObject();
            bool found = false;
            try {
                target = params.getMemberU64OrDefault(kNameInstId, found, 0);
            } catch (const TolviErrorTypeMismatch& e) {
                // Named as the services name every other argument of the wrong type.
                throw TolviErrorTypeMismatch(e.getMessage(), "instId", E_argument_type_mismatch);
            }
            given = params.memberCount;
            members = params.firstMember;
            membersEnd = params.objectEnd;
        }
        // The head of the message up to its params' members, which follow it unchanged: the given
        // members first (instId again among them), as the parser wrote them.
        TolviU64Buffer head;
        uint64_t* h = head.appendWords(3);
        h[0] = kHeaderPlaceholder;
        h[1] = seenId ? id : 0;
        h[2] = target;
        head.appendString(method);
        const size_t paramsIndex = head.size();
        TolviU64JsonWriter params = TolviU64JsonWriter::openObject(head);
        // Written even when params lacks it or is absent, so the message always starts its params
        // with an instId.
        params.addMemberU64(kNameInstId, target);
        const size_t memberWords = size_t(membersEnd - members);
        // The length covers words that are not in head yet: the given members are attached behind
        // it by replaceObject.
        head[paramsIndex] = kTagObject | uint64_t(head.size() - paramsIndex + memberWords);
        // Given members are counted on top of the one added here; with instId and one other given,
        // the count becomes 3.
        head[paramsIndex + 1] += given;
        head[0] = makeMessageHeader(seenId ? kMessageRequest : kMessageNotification, head.size() + memberWords);
        replaceObject(objectIndex, head, members, memberWords);
        return true;
    }
    if (kind == Result) {
        TolviU64Buffer head;
        uint64_t* h = head.appendWords(4);
        h[0] = kHeaderPlaceholder;
        h[1] = id;
        h[2] = id >> 32;
        h[3] = 0;
        TolviU64JsonReader r(firstValue, valuesEnd);
        // Used only to find where the result value ends; its words are moved as they are.
        r.skipValue();
        const size_t resultWords = size_t(r.cur - firstValue);
        head[0] = makeMessageHeader(kMessageResponse, head.size() + resultWords);
        replaceObject(objectIndex, head, firstValue, resultWords);
        return true;
    }
    // Built in a buffer of its own, because the text and data are read from the object that it
    // then replaces.
    TolviU64Buffer message;
    {
        uint64_t* head = message.appendWords(4);
        head[0] = kHeaderPlaceholder;
        head[1] = id;
        head[2] = id >> 32;
        head[3] = 0;
        TolviU64JsonReader r(firstValue, valuesEnd);
        {
            TolviU64JsonObjectReader error = r.openObject();
            const int64_t code = error.getMemberS64(kNameCode);
            // An error answer whose code reads as 0 (say 0 or -0.6) is still an error answer: the
            // caller waiting for it hears of a failure, not of a success.
            int32_t code32 = int32_t(uint32_t(uint64_t(code)));
            if (code32 == 0) code32 = E_internal_error;
            const std::string text = error.getMemberString(kNameMessage);
            TolviValue data;
            const bool hasData = error.getMemberValueOptional(kNameData, data);
            // Widened with its sign: -32601 is stored as 0xFFFFFFFFFFFF80A7. A result message has
            // 0 in this word.
            message[3] = uint64_t(int64_t(code32));
            message.appendString(text);
            if (hasData) message.appendValue(data);
        }
        message[0] = makeMessageHeader(kMessageResponse, message.size());
    }
    // Cuts the object off first, so the message starts at the object's own index.
    out_->end = out_->begin + objectIndex;
    out_->appendWords(message.begin, message.size());
    return true;
}

void JsonToU64JsonParser::replaceObject(uint64_t objectIndex, const TolviU64Buffer& head, const uint64_t* tail,
                                        size_t tailWords) {
    // The message takes the object's place.  It is never longer than the object when the tail (a
    // part of the object) is large: the tail moves within the words, which are not held twice.
    const size_t length = head.size() + tailWords;
    if (objectIndex + length <= out_->size()) {
        uint64_t* at = out_->begin + objectIndex;
        // The tail must move before the head is copied, since the head may cover words where the
        // tail still lies. With the object at word 10, a head of 4 words and a tail at 30, the
        // tail moves down to 14. The regions can overlap, hence memmove.
        if (tailWords) std::memmove(at + head.size(), tail, tailWords * 8);
        std::memcpy(at, head.begin, head.size() * 8);
        out_->end = at + length;
        return;
    }
    // The message is longer than the object here, as can happen when an instId is added to a short
    // request. The tail is copied out first because appending overwrites its words and may move
    // the buffer.
    const std::vector<uint64_t> moved(tail, tail + tailWords);
    out_->end = out_->begin + objectIndex;
    out_->appendWords(head.begin, head.size());
    out_->appendWords(moved.data(), moved.size());
}

} // namespace r0main
} // namespace tolvi

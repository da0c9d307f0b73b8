/*
 * Turns U64JSON words into text in one of five layouts and writes it to a stream. The public
 * functions choose a row of kLayouts and start a TextWriter, whose value() dispatches on the top
 * bits of a word and calls container() or message() for nested data, which call value() again. One
 * shared cursor moves forward through the words, while a nested level passes a narrower end, so
 * inner values stay within their enclosing one. The first failure writes its text, moves the
 * cursor to the end and returns a code that the levels above hand straight up, leaving the partial
 * text in the stream.
 */
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_request_texts.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/tolvi_u64json_format.h"
#include "debug/tolvi/tolvi_value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>

namespace tolvi {
namespace r0main {

namespace {

// Returned right after an error text has been written; the levels above pass it on at once and add
// nothing behind the text.
constexpr int kError = E_u64json_encoding_error;

// The layout elements in which the five text forms differ.
struct TextLayout {
    bool split64;              // numbers beyond 32 bits as split objects
    bool quoteNames;           // member names and message keys as JSON strings
    bool pretty;               // one element per line, four spaces per level
    bool comments;             // hexadecimal and error-code comments
    const char* itemSeparator; // between elements and members
    const char* nameSeparator; // between a member name and its value
};

// The row order must follow the U64JsonTextFormat values, because printWith() uses the format
// number as the index: Readable is 3 and takes the fourth row. In the pretty rows the line feed
// belongs to the item separator, so item() only adds the indentation.
const TextLayout kLayouts[] = {
    {false, true, false, false, ",", ":"},   // Json
    {true, true, false, false, ",", ":"},    // JsonSplit64
    {false, true, true, false, ",\n", ": "}, // JsonPretty
    {false, false, false, true, ", ", ":"},  // Readable
    {false, false, true, true, ",\n", ": "}, // ReadablePretty
};
// Upper bound for the range check in printU64JsonText(); printWith() indexes without a check of
// its own.
constexpr int kFormatCount = int(sizeof kLayouts / sizeof kLayouts[0]);

// One rendering: the stream, the layout and the end of all the words.
class TextWriter {
public:
    // Keeps references to the stream and the layout, so both must outlive the writer.
    TextWriter(std::ostream& os, const TextLayout& layout, const uint64_t* end)
        : os_(os), layout_(layout), end_(end) {}

    // Writes one value and leaves cur on the word after it. The quote argument is handed down to
    // string values, while member names of objects follow the layout.
    int value(const uint64_t*& cur, const uint64_t* end, int depth, int quote);

private:
    int fail(const uint64_t*& cur, const char* text) {
        os_ << text;
        // end_ is the end of all the words and not of the enclosing container, so after a failure
        // no caller finds anything left to read.
        cur = end_;
        return kError;
    }
    int failWord(const uint64_t*& cur, const char* text, uint64_t word) {
        // The format supplies the closing parenthesis, so text has to leave its own open.
        os_ << text << formatHex(word, "0x%llX)");
        cur = end_;
        return kError;
    }

    void indent(int depth) {
        for (int i = 0; i < depth; ++i)
            os_ << "    ";
    }
    // In the pretty form the bracket ends its line, item() indents each element and close()
    // returns to the outer depth. An array of 1 and 2 at depth 0 takes four lines: the bracket, 1
    // with a comma, 2, and the closing bracket.
    void open(char bracket) {
        os_ << bracket;
        if (layout_.pretty) os_ << '\n';
    }
    // Before the element or member `index` of a container at `depth`.
    void item(uint64_t index, int depth) {
        if (index) os_ << layout_.itemSeparator;
        if (layout_.pretty) indent(depth + 1);
    }
    void close(char bracket, int depth, bool any) {
        if (layout_.pretty) {
            // An empty container already got its line feed from open(); a second one would leave a
            // blank line.
            if (any) os_ << '\n';
            indent(depth);
        }
        os_ << bracket;
    }
    // A fixed member name of a message or byte array, then the name separator.
    void key(const char* name, bool alwaysBare = false) {
        if (layout_.quoteNames && !alwaysBare)
            os_ << '"' << name << '"';
        else
            os_ << name;
        os_ << layout_.nameSeparator;
    }
    void comment(const char* format, uint64_t v) { os_ << " /*" << formatHex(v, format) << "*/"; }

    // Unsigned values (one word, large one word, tag 0xC0, request ids).
    void unsignedNumber(uint64_t v) {
        // 4294967295 still prints as a plain number; 4294967296 is split into the halves 1 and 0.
        if (layout_.split64 && v > 0xFFFFFFFFull) {
            split(v, false);
            return;
        }
        os_ << v;
        // Values up to 9 look the same in both bases and get no comment; 10 gets 0xau beside it.
        if (layout_.comments && v > 9) comment("%#llxu", v);
    }
    // Raw words: U64Array elements and the words of a bare byte array.
    void rawWord(uint64_t v) {
        // Here the hexadecimal form replaces the decimal number instead of standing beside it. The
        // # flag adds no prefix to zero, so a zero word prints as 0.
        if (layout_.comments)
            os_ << formatHex(v, "%#llx");
        else if (layout_.split64 && v > 0xFFFFFFFFull)
            split(v, false);
        else
            os_ << v;
    }
    // Signed values: negative one-word numbers split below -2147483647; tag 0xC1 values also
    // above 2147483647.
    void signedNumber(int64_t v, bool tagged) {
        // The lower bound leaves out -2147483648, so that value is split too, into 4294967295 and
        // 2147483648. A tagged 2147483648 is split into 0 and 2147483648.
        const bool fits = v >= -2147483647 && (!tagged || v <= 2147483647);
        if (layout_.split64 && !fits) {
            split(uint64_t(v), true);
            return;
        }
        os_ << v;
        // The cast turns a negative number into a large unsigned one, so -1 also gets a comment,
        // 0xffffffffffffffff.
        if (layout_.comments && uint64_t(v) > 9) comment("%#llx", uint64_t(v));
    }
    void split(uint64_t v, bool isSigned) {
        // Both halves are unsigned decimals. Only the name of the high half tells a reader whether
        // the joined 64 bits are signed.
        os_ << (isSigned ? "{\"__TolviS64H\":" : "{\"__TolviU64H\":") << (v >> 32)
            << ",\"__Tolvi64L\":" << (v & 0xFFFFFFFFull) << '}';
    }
    void string(const uint64_t* chars, uint64_t length, int quote, size_t byteOffset) {
        // The short string form keeps its length in the low byte of the first word and passes
        // offset 1 to skip it, which relies on little-endian words. Strings with a separate tag
        // word pass 0.
        impl::writeJsonString(os_, reinterpret_cast<const char*>(chars) + byteOffset, size_t(length),
                              quote != 0);
    }

    void byteArray(uint64_t tag, const uint64_t* data, uint64_t words, int depth);
    int container(const uint64_t*& cur, const uint64_t* end, int depth, int quote, bool object);
    int message(const uint64_t*& cur, const uint64_t* end, int depth, int quote);

    std::ostream& os_;
    const TextLayout& layout_;
    const uint64_t* end_;
};

int TextWriter::value(const uint64_t*& cur, const uint64_t* end, int depth, int quote) {
    if (cur >= end) return fail(cur, "(encoding error: no JSON data)");
    const uint64_t w = *cur++;
    // Words left after the first one. Lengths are compared with this count before cur moves, so a
    // huge length is refused without ever being added to the pointer.
    const size_t left = size_t(end - cur);
    // The top four bits settle numbers, short strings and messages. 0x8, 0xA, 0xB and 0xC fall
    // through to the second switch, which needs the top eight bits.
    switch (msb4(w)) {
    case 0x0:
    case 0xF:
        unsignedNumber(w);
        return 0;
    case 0x1:
        // The OR puts back the high bits that the one-word form gives up for its tag, so the word
        // reads as a negative 64-bit number.
        signedNumber(int64_t(w | kHighOneWord), false);
        return 0;
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: {
        const uint64_t length = w & 0xFF;
        // The first word holds the length byte and up to seven characters, so length / 8 more
        // words follow: 7 characters need none, 8 to 15 need one.
        if (length / 8 > left) return fail(cur, "(encoding error: string too long)");
        string(cur - 1, length, quote, 1);
        cur += length / 8;
        return 0;
    }
    case 0x9:
    case 0xD:
        return failWord(cur, "(encoding error: unknown MSB4 in uint64_t ", w);
    case 0xE:
        // message() reads its own first word, as container() does below, so the cursor steps back
        // onto it.
        --cur;
        return message(cur, end, depth, quote);
    default:
        break;
    }
    const uint64_t field = w & kField56Mask;
    switch (msb8(w)) {
    case 0x80: {
        // The field counts raw words here. The elements bypass value(), so their top bits are not
        // taken as tags.
        if (field > left) return fail(cur, "(encoding error: array too long)");
        open('[');
        for (uint64_t i = 0; i < field; ++i) {
            item(i, depth);
            rawWord(cur[i]);
        }
        close(']', depth, field > 0);
        cur += field;
        return 0;
    }
    case 0xA0:
    case 0xB0:
        --cur;
        return container(cur, end, depth, quote, msb8(w) == 0xB0);
    case 0xC0:
        if (left < 1) return fail(cur, "(encoding error: missing data for U64)");
        unsignedNumber(*cur++);
        return 0;
    case 0xC1:
        if (left < 1) return fail(cur, "(encoding error: missing data for S64)");
        signedNumber(int64_t(*cur++), true);
        return 0;
    case 0xCA: {
        if (left < 1) return fail(cur, "(encoding error: missing data for double)");
        double d;
        // Copying the bytes reinterprets the word as a double without breaking the aliasing rules.
        std::memcpy(&d, cur++, 8);
        os_ << formatJsonDouble(d);
        return 0;
    }
    case 0xCB: {
        // The field is a byte count here, rounded up to whole words: 9 bytes take 2 words, 0 bytes
        // take none. It has at most 56 bits, so adding 7 cannot overflow.
        const uint64_t words = (field + 7) / 8;
        if (words > left) return fail(cur, "(encoding error: missing data for ByteArray)");
        byteArray(w, cur, words, depth);
        cur += words;
        return 0;
    }
    case 0xCC: {
        const uint64_t words = (field + 7) / 8;
        if (words > left) return fail(cur, "(encoding error: missing data for string)");
        string(cur, field, quote, 0);
        cur += words;
        return 0;
    }
    case 0xCD:
        os_ << "null";
        return 0;
    case 0xCE:
        os_ << "false";
        return 0;
    case 0xCF:
        os_ << "true";
        return 0;
    default:
        return failWord(cur, "(encoding error: unknown MSB8 in uint64_t ", w);
    }
}

void TextWriter::byteArray(uint64_t tag, const uint64_t* data, uint64_t words, int depth) {
    if (layout_.comments) {
        // The hexadecimal list stops at the byte count in the tag, while the array below prints
        // whole words, including any padding in the last one.
        const uint64_t bytes = tag & kField56Mask;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
        os_ << "/*ByteArray[";
        for (uint64_t i = 0; i < bytes; ++i) {
            static const char digits[] = "0123456789ABCDEF";
            if (i) os_ << ' ';
            os_ << digits[p[i] >> 4] << digits[p[i] & 15];
        }
        os_ << "]*/";
    }
    open('{');
    item(0, depth);
    key("__u8a", true);
    open('[');
    item(0, depth + 1);
    // The tag goes first in the array so that the byte count stays in the text: 9 and 16 bytes
    // both fill two words and could not be told apart without it.
    rawWord(tag);
    for (uint64_t i = 0; i < words; ++i) {
        item(i + 1, depth + 1);
        rawWord(data[i]);
    }
    close(']', depth + 1, true);
    close('}', depth, true);
}

int TextWriter::container(const uint64_t*& cur, const uint64_t* end, int depth, int quote, bool object) {
    const char* tooLong = object ? "(encoding error: object too long)" : "(encoding error: array too long)";
    // The length includes the tag and the count word, so an empty container has length 2 and
    // anything smaller is refused.
    const uint64_t length = *cur & kField56Mask;
    // A container needs its count word; its elements stay within it.
    if (length > uint64_t(end - cur) || length < 2) return fail(cur, tooLong);
    // Bounds the recursion through value() and with it the stack use. Starting from depth 0, 512
    // levels pass and the next one is refused.
    if (depth >= kMaxJsonNesting) return fail(cur, "(encoding error: nesting too deep)");
    const uint64_t* containerEnd = cur + length;
    const uint64_t count = cur[1];
    cur += 2;
    open(object ? '{' : '[');
    // The count is not compared with the length first. A successful value() takes at least one
    // word, so a count that is too large ends in the missing-data error once cur reaches
    // containerEnd.
    for (uint64_t i = 0; i < count; ++i) {
        item(i, depth);
        if (object) {
            if (int r = value(cur, containerEnd, depth + 1, layout_.quoteNames ? 1 : 0)) return r;
            os_ << layout_.nameSeparator;
        }
        if (int r = value(cur, containerEnd, depth + 1, quote)) return r;
    }
    close(object ? '}' : ']', depth, count > 0);
    return 0;
}

int TextWriter::message(const uint64_t*& cur, const uint64_t* end, int depth, int quote) {
    const uint64_t header = *cur++;
    open('{');
    const uint64_t length = messageLengthWords(header);
    // The zero test has to come first, since length - 1 would wrap round. The length includes the
    // header, which cur has already passed.
    if (length == 0 || length - 1 > uint64_t(end - cur))
        return fail(cur, "(encoding error: message too long)");
    if (messageVersion(header) != 0x20) return fail(cur, "(encoding error: invalid jsonrpc version)");
    if (depth >= kMaxJsonNesting) return fail(cur, "(encoding error: nesting too deep)");
    const uint64_t* messageEnd = cur - 1 + length;
    const unsigned kind = messageKind(header);
    uint64_t members = 0;
    item(members++, depth);
    key("jsonrpc");
    os_ << "\"2.0\"";
    if (kind != 0xE1) {
        if (cur >= messageEnd) return fail(cur, "(encoding error: message too long)");
        item(members++, depth);
        key("id");
        unsignedNumber(cur[0]);
    }
    if (kind == 0xE2) {
        if (messageEnd - cur < 3) return fail(cur, "(encoding error: message too long)");
        // The low 32 bits of the word are the code, read as signed: 0xFFFFFF50 gives -176. Zero
        // selects the result member, any other code the error object.
        const int32_t code = int32_t(uint32_t(cur[2]));
        cur += 3;
        item(members++, depth);
        if (code == 0) {
            key("result");
            if (int r = value(cur, messageEnd, depth + 1, quote)) return r;
        } else {
            key("error");
            open('{');
            item(0, depth + 1);
            key("code");
            // True for -2147483648 alone, in step with signedNumber(). Widening through int64_t
            // extends the sign, so the high half becomes 4294967295.
            if (layout_.split64 && code < -2147483647) {
                split(uint64_t(int64_t(code)), true);
            } else {
                os_ << code;
                if (layout_.comments) os_ << " /*" << errorCodeToText(code) << "*/";
            }
            item(1, depth + 1);
            key("message");
            if (int r = value(cur, messageEnd, depth + 1, quote)) return r;
            // The data member is optional: words left in the message after the error text are read
            // as one more value.
            if (cur < messageEnd) {
                item(2, depth + 1);
                key("data");
                if (int r = value(cur, messageEnd, depth + 2, quote)) return r;
            }
            close('}', depth + 1, true);
        }
    } else if (kind == 0xE0 || kind == 0xE1) {
        if (messageEnd - cur < 3) return fail(cur, "(encoding error: message too long)");
        // Passes the two words behind the header. The first was printed as the id unless the kind
        // is 0xE1; the second, which the logger's summary names as the target, does not appear in
        // the text.
        cur += 2;
        item(members++, depth);
        key("method");
        if (int r = value(cur, messageEnd, depth + 1, quote)) return r;
        item(members++, depth);
        key("params");
        if (int r = value(cur, messageEnd, depth + 1, quote)) return r;
    } else {
        return fail(cur, "(encoding error: invalid message type)");
    }
    // The values must end exactly where the header's length says, so surplus words inside the
    // message are an error too.
    if (cur != messageEnd) return fail(cur, "(encoding error: incorrect message size)");
    close('}', depth, true);
    return 0;
}

int printWith(int format, const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote) {
    TextWriter writer(os, kLayouts[format], end);
    return writer.value(cur, end, depth, quote);
}

} // namespace

std::string formatJsonDouble(double value) {
    // Handled before the conversion, because to_chars would write nan and inf.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buf[32];
    // Without a format argument to_chars picks the shortest digits that round-trip, at most 24
    // characters for a double. It writes no terminating zero, so the string is built from the
    // range up to result.ptr.
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    // The shortest text that reads back as the same double; a whole number has no fraction ("2").
    // Negative zero keeps one: "-0" reads back as the integer 0, without its sign.
    if (value == 0 && std::signbit(value)) return "-0.0";
    return std::string(buf, result.ptr);
}

// The five named writers differ only in their layout. Unlike printU64JsonText() they leave the
// stream's base and width alone and do not report words after the value, so a caller compares cur
// with end itself, as dumpMessage() does.
int printJson(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote) {
    return printWith(Json, cur, end, os, depth, quote);
}

int printJsonSplit64(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote) {
    return printWith(JsonSplit64, cur, end, os, depth, quote);
}

int printJsonPretty(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote) {
    return printWith(JsonPretty, cur, end, os, depth, quote);
}

int printReadable(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote) {
    return printWith(Readable, cur, end, os, depth, quote);
}

int printReadablePretty(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote) {
    return printWith(ReadablePretty, cur, end, os, depth, quote);
}

int printU64JsonText(int format, const uint64_t* words, uint64_t count, std::ostream& os) {
    // A width left by the caller would pad the first piece of text, and a hexadecimal base would
    // change the digits of every plain number.
    os.width(0);
    os << std::dec;
    if (format < 0 || format >= kFormatCount) {
        os << "(encoding error: invalid JSON format)";
        return kError;
    }
    const uint64_t* cur = words;
    const uint64_t* end = words + count;
    const int result = printWith(format, cur, end, os, 0, 1);
    // One value has to use up all the words. After a failure this is skipped, so the first error
    // text stays the only one.
    if (result == 0 && cur < end) {
        os << "(encoding error: not all data consumed)";
        return kError;
    }
    return result;
}

std::string readableU64JsonText(const uint64_t* begin, const uint64_t* end) {
    std::ostringstream os;
    // The result code is not passed on; words that cannot be rendered leave their error text in
    // the returned string.
    printU64JsonText(Readable, begin, uint64_t(end - begin), os);
    return os.str();
}

int u64JsonPrintValue(int format, const uint64_t* value, std::ostream& os) {
    // The size is worked out before the call writes anything, so the exception for an invalid
    // first word leaves os untouched.
    return printU64JsonText(format, value, u64JsonValueSize(value), os);
}

std::string u64JsonToJsonString(const uint64_t* value, int format) {
    if (!value) return "(null)";
    std::ostringstream os;
    u64JsonPrintValue(format, value, os);
    return os.str();
}

} // namespace r0main
} // namespace tolvi

namespace tolvi {
namespace r0main {

void printHexWords(std::ostream& os, const uint64_t* words, uint64_t count) {
    if (!words) {
        os << "(nullptr)";
        return;
    }
    // The base stays set on the stream until it is changed back below. The words 1 and 255 give
    // 0x1, 0xff.
    os << std::hex;
    for (uint64_t i = 0; i < count; ++i)
        os << (i ? ", 0x" : "0x") << words[i];
    os << std::dec;
}

void dumpU64Json(const std::string& prefix, std::ostream& os, const uint64_t* value) {
    os.width(0);
    os << prefix << "U64JSON: ";
    if (!value) {
        os << "(null)\n";
        return;
    }
    // This can throw when the prefix is already out. A caller that wants whole lines renders into
    // a buffer first, as TolviLogger::logMessage() does.
    const uint64_t size = u64JsonValueSize(value);
    os << "size=" << std::dec << size << ", data=";
    printHexWords(os, value, size);
    os << '\n';
}

void dumpMessage(const std::string& prefix, std::ostream& os, const uint64_t* value, bool withWords) {
    os.width(0);
    os << std::dec << prefix << "TolviMessage: ";
    if (!value) {
        os << "(null)\n";
        return;
    }
    const uint64_t size = u64JsonValueSize(value);
    const uint64_t* cur = value;
    const uint64_t* end = value + size;
    // The named writer does not look at leftover words, so the check of printU64JsonText() is
    // repeated here for a rendering that succeeded.
    if (printReadablePretty(cur, end, os, 0, 1) == 0 && cur < end)
        os << "(encoding error: not all data consumed)";
    os << '\n';
    // The prefix is a finished string, so both parts carry the same time stamps.
    if (withWords) dumpU64Json(prefix, os, value);
}

} // namespace r0main
} // namespace tolvi

#include "debug/tolvi/tolvi_json_text.h"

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

constexpr int kError = E_u64json_encoding_error;

// How a layout writes what the JSON forms differ in.
struct TextLayout {
    bool split64; // numbers beyond 32 bits as split objects
};

const TextLayout kLayouts[] = {
    {false}, // Json
    {true},  // JsonSplit64
};

// One rendering: the stream, the layout and the end of all the words.
class TextWriter {
public:
    TextWriter(std::ostream& os, const TextLayout& layout, const uint64_t* end)
        : os_(os), layout_(layout), end_(end) {}

    int value(const uint64_t*& cur, const uint64_t* end, int depth, int quote);

private:
    int fail(const uint64_t*& cur, const char* text) {
        os_ << text;
        cur = end_;
        return kError;
    }
    int failWord(const uint64_t*& cur, const char* text, uint64_t word) {
        os_ << text << formatHex(word, "0x%llX)");
        cur = end_;
        return kError;
    }

    void unsignedNumber(uint64_t v) {
        if (layout_.split64 && v > 0xFFFFFFFFull)
            split(v, false);
        else
            os_ << v;
    }
    // Negative one-word values: split below -2147483647.
    void signedNumber(int64_t v, bool splitPositiveToo) {
        const bool fits = v >= -2147483647 && (!splitPositiveToo || v <= 2147483647);
        if (layout_.split64 && !fits)
            split(uint64_t(v), true);
        else
            os_ << v;
    }
    void split(uint64_t v, bool isSigned) {
        os_ << (isSigned ? "{\"__TolviS64H\":" : "{\"__TolviU64H\":") << (v >> 32)
            << ",\"__Tolvi64L\":" << (v & 0xFFFFFFFFull) << '}';
    }
    void string(const uint64_t* chars, uint64_t length, int quote, size_t byteOffset) {
        impl::writeJsonString(os_, reinterpret_cast<const char*>(chars) + byteOffset, size_t(length),
                              quote != 0);
    }

    int container(const uint64_t*& cur, const uint64_t* end, int depth, bool object);
    int message(const uint64_t*& cur, const uint64_t* end, int depth);

    std::ostream& os_;
    const TextLayout& layout_;
    const uint64_t* end_;
};

int TextWriter::value(const uint64_t*& cur, const uint64_t* end, int depth, int quote) {
    if (cur >= end) return fail(cur, "(encoding error: no JSON data)");
    const uint64_t w = *cur++;
    const size_t left = size_t(end - cur);
    switch (msb4(w)) {
    case 0x0:
        unsignedNumber(w);
        return 0;
    case 0xF:
        if (layout_.split64)
            split(w, false);
        else
            os_ << w;
        return 0;
    case 0x1:
        signedNumber(int64_t(w | kHighOneWord), false);
        return 0;
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: {
        const uint64_t length = w & 0xFF;
        if (length / 8 > left) return fail(cur, "(encoding error: string too long)");
        string(cur - 1, length, quote, 1);
        cur += length / 8;
        return 0;
    }
    case 0x9:
    case 0xD:
        return failWord(cur, "(encoding error: unknown MSB4 in uint64_t ", w);
    case 0xE:
        --cur;
        return message(cur, end, depth);
    default:
        break;
    }
    const uint64_t field = w & kField56Mask;
    switch (msb8(w)) {
    case 0x80: {
        if (field > left) return fail(cur, "(encoding error: array too long)");
        os_ << '[';
        for (uint64_t i = 0; i < field; ++i) {
            if (i) os_ << ',';
            unsignedNumber(cur[i]);
        }
        os_ << ']';
        cur += field;
        return 0;
    }
    case 0xA0:
    case 0xB0:
        --cur;
        return container(cur, end, depth, msb8(w) == 0xB0);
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
        std::memcpy(&d, cur++, 8);
        os_ << formatJsonDouble(d);
        return 0;
    }
    case 0xCB: {
        const uint64_t words = (field + 7) / 8;
        if (words > left) return fail(cur, "(encoding error: missing data for ByteArray)");
        os_ << "{__u8a:[";
        unsignedNumber(w);
        for (uint64_t i = 0; i < words; ++i) {
            os_ << ',';
            unsignedNumber(cur[i]);
        }
        os_ << "]}";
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

int TextWriter::container(const uint64_t*& cur, const uint64_t* end, int depth, bool object) {
    const char* tooLong = object ? "(encoding error: object too long)" : "(encoding error: array too long)";
    const uint64_t length = *cur & kField56Mask;
    // A container needs its count word; its elements stay within it.
    if (length > uint64_t(end - cur) || length < 2) return fail(cur, tooLong);
    if (depth >= kMaxJsonNesting) return fail(cur, "(encoding error: nesting too deep)");
    const uint64_t* containerEnd = cur + length;
    const uint64_t count = cur[1];
    cur += 2;
    os_ << (object ? '{' : '[');
    for (uint64_t i = 0; i < count; ++i) {
        if (i) os_ << ',';
        if (object) {
            if (int r = value(cur, containerEnd, depth + 1, 1)) return r;
            os_ << ':';
        }
        if (int r = value(cur, containerEnd, depth + 1, 1)) return r;
    }
    os_ << (object ? '}' : ']');
    return 0;
}

int TextWriter::message(const uint64_t*& cur, const uint64_t* end, int depth) {
    const uint64_t header = *cur++;
    os_ << '{';
    const uint64_t length = messageLengthWords(header);
    if (length == 0 || length - 1 > uint64_t(end - cur))
        return fail(cur, "(encoding error: message too long)");
    if (messageVersion(header) != 0x20) return fail(cur, "(encoding error: invalid jsonrpc version)");
    if (depth >= kMaxJsonNesting) return fail(cur, "(encoding error: nesting too deep)");
    const uint64_t* messageEnd = cur - 1 + length;
    const unsigned kind = messageKind(header);
    os_ << "\"jsonrpc\":\"2.0\"";
    if (kind != 0xE1) {
        if (cur >= messageEnd) return fail(cur, "(encoding error: message too long)");
        os_ << ",\"id\":";
        unsignedNumber(cur[0]);
    }
    if (kind == 0xE2) {
        if (messageEnd - cur < 3) return fail(cur, "(encoding error: message too long)");
        const int64_t code = int64_t(cur[2]);
        cur += 3;
        if (code == 0) {
            os_ << ",\"result\":";
            if (int r = value(cur, messageEnd, depth + 1, 1)) return r;
        } else {
            os_ << ",\"error\":{\"code\":";
            signedNumber(int32_t(uint32_t(code)), false);
            os_ << ",\"message\":";
            if (int r = value(cur, messageEnd, depth + 1, 1)) return r;
            if (cur < messageEnd) {
                os_ << ",\"data\":";
                if (int r = value(cur, messageEnd, depth + 1, 1)) return r;
            }
            os_ << '}';
        }
    } else if (kind == 0xE0 || kind == 0xE1) {
        if (messageEnd - cur < 3) return fail(cur, "(encoding error: message too long)");
        cur += 2;
        os_ << ",\"method\":";
        if (int r = value(cur, messageEnd, depth + 1, 1)) return r;
        os_ << ",\"params\":";
        if (int r = value(cur, messageEnd, depth + 1, 1)) return r;
    } else {
        return fail(cur, "(encoding error: invalid message type)");
    }
    if (cur != messageEnd) return fail(cur, "(encoding error: incorrect message size)");
    os_ << '}';
    return 0;
}

int printWith(int format, const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote) {
    TextWriter writer(os, kLayouts[format], end);
    return writer.value(cur, end, depth, quote);
}

} // namespace

std::string formatJsonDouble(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buf[32];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, result.ptr);
    // A whole double keeps a fraction, so that a JSON reader reads a double back, not an integer.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

int printJson(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote) {
    return printWith(Json, cur, end, os, depth, quote);
}

int printJsonSplit64(const uint64_t*& cur, const uint64_t* end, std::ostream& os, int depth, int quote) {
    return printWith(JsonSplit64, cur, end, os, depth, quote);
}

int printU64JsonText(int format, const uint64_t* words, uint64_t count, std::ostream& os) {
    os.width(0);
    os << std::dec;
    const uint64_t* cur = words;
    const uint64_t* end = words + count;
    int result;
    if (format == Json || format == JsonSplit64) {
        result = printWith(format, cur, end, os, 0, 1);
    } else {
        os << "(encoding error: invalid JSON format)";
        return kError;
    }
    if (result == 0 && cur < end) {
        os << "(encoding error: not all data consumed)";
        return kError;
    }
    return result;
}

int u64JsonPrintValue(int format, const uint64_t* value, std::ostream& os) {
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

/*
 * Converts resource and parameter values between text, typed values and the 64-bit words of the
 * protocol, and picks instances by a pattern. numericToStr and strToNumeric are the two directions
 * for register-like resources, with the resource type and bitWidth deciding on sign, masking and
 * floating point. parameterValueFromString serves instantiation parameters and has its own integer
 * parser, since those may be longer than 64 bits. The lenient helpers enumValueAsNumber and
 * propertyIsTrue fall back to 0 or false where the strict conversions throw or return an error
 * code.
 */
#include "debug/tolvi/tolvi_conversions.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tolvi {
namespace r0main {

namespace {

// memcpy reinterprets the bits without breaking the aliasing rules; a cast of the number would
// convert its value instead.
double bitsToDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

uint64_t doubleToBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Rounds halves upwards, so 2.5 becomes 3. The upper limit is 2 to the power 64, the first double
// that no longer fits. A NaN fails both comparisons and gives 0 like negative or too large values,
// which keeps the cast within its defined range.
uint64_t roundToU64(double x) {
    const double r = std::floor(x + 0.5);
    return (r >= 0 && r < 18446744073709551616.0) ? uint64_t(r) : 0;
}

// The widths from 64 up are handled apart because shifting a 64-bit value by 64 is undefined.
// Width 8 gives 0xFF and width 0 gives 0.
uint64_t lowMask(uint64_t bitWidth) {
    return bitWidth >= 64 ? ~uint64_t(0) : (uint64_t(1) << bitWidth) - 1;
}

bool onlySpace(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p == 0;
}

// Reads the text as an integer first and switches to floating point only if the integer stopped at
// a character that can continue a number. "0x10" gives 16, "1.5" is read again and rounds to 2,
// and "0x1p4" gives 16. Trailing text other than white space, or a value out of range, gives 0.
uint64_t stringAsNumber(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    // strtoull and strtod report overflow only through errno and do not clear it on success, so it
    // is reset before each of them.
    errno = 0;
    uint64_t v = std::strtoull(s, &end, 0);
    if (end != s && *end && std::strchr(".eEpP", *end)) {
        errno = 0;
        const double d = std::strtod(s, &end);
        if (end == s || errno == ERANGE || !onlySpace(end)) return 0;
        return roundToU64(d);
    }
    if (end == s || errno == ERANGE || !onlySpace(end)) return 0;
    return v;
}

// The format must take exactly one unsigned long long. The buffer easily holds a sign, the prefix
// and 16 hex digits.
std::string hexText(const char* format, uint64_t v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, (unsigned long long)v);
    return buf;
}

// Marked noreturn so that the switches calling it in their default case are known not to continue
// with an unassigned variable.
[[noreturn]] void notConverting(TolviValueType type, const char* to) {
    throw TolviErrorTypeMismatch(std::string("Not implicitly converting ") + TolviValue::typeToString(type) +
                                 " to " + to + ".");
}

} // namespace

uint64_t enumValueAsNumber(const TolviValue& v) {
    switch (v.type) {
    case TolviValueType::Boolean:
    case TolviValueType::NumberU64:
    case TolviValueType::NumberS64:
        return v.number;
    case TolviValueType::NumberDouble:
        return roundToU64(bitsToDouble(v.number));
    case TolviValueType::String:
        return stringAsNumber(v.data);
    case TolviValueType::ByteArray:
    case TolviValueType::U64Array: {
        // The bytes are joined with the lowest first, so 0x34 0x12 becomes 0x1234. More than 8
        // bytes cannot fit into the result and count as 0, as does an empty value.
        if (v.data.empty() || v.data.size() > 8) return 0;
        uint64_t n = 0;
        for (size_t i = 0; i < v.data.size(); ++i)
            n |= uint64_t(static_cast<unsigned char>(v.data[i])) << (8 * i);
        return n;
    }
    default:
        return 0;
    }
}

// Decides by content and not by mere presence: numbers are true when nonzero, byte and word arrays
// when not empty, and a text only when parseBool accepts it as true. Types without a case of their
// own are false.
bool propertyIsTrue(const TolviValue& v) {
    switch (v.type) {
    case TolviValueType::Boolean:
    case TolviValueType::NumberU64:
    case TolviValueType::NumberS64:
        return v.number != 0;
    case TolviValueType::NumberDouble:
        return bitsToDouble(v.number) != 0.0;
    case TolviValueType::String: {
        bool error = false;
        const bool b = impl::parseBool(v.data, error);
        return !error && b;
    }
    case TolviValueType::ByteArray:
    case TolviValueType::U64Array:
        return !v.data.empty();
    case TolviValueType::Array:
    case TolviValueType::Object:
    case TolviValueType::Message: {
        // Constructing or using the reader can throw for malformed data; such a property counts as
        // false, so that one bad value does not end the instance selection that asks for it.
        try {
            TolviU64JsonReader r(v);
            if (r.remaining() < 1) return false;
            if (v.type == TolviValueType::Message) return true;
            // The length is tested first, because the second word may only be read when it is
            // there.
            return r.remaining() >= 2 && r.cur[1] != 0;
        } catch (const TolviErrorException&) {
            return false;
        }
    }
    default:
        return false;
    }
}

// Values of several words are printed as an array whatever their type; the type matters only for a
// single word. A numericFp value whose width is neither 32 nor 64 falls through to the hexadecimal
// form.
std::string numericToStr(const ResourceInfo& info, const std::vector<uint64_t>& words) {
    if (words.empty()) return "(no data)";
    if (words.size() > 1) {
        std::ostringstream os;
        printU64Array(os, words);
        return os.str();
    }
    const uint64_t w = words[0];
    if (info.type == "numericFp" && (info.bitWidth == 64 || info.bitWidth == 32)) {
        char buf[64];
        if (info.bitWidth == 64) {
            std::snprintf(buf, sizeof buf, "%g", bitsToDouble(w));
        } else {
            float f;
            // A 32-bit float sits in the low half of the word, so the word is narrowed before its
            // bits are reinterpreted.
            const uint32_t low = uint32_t(w);
            std::memcpy(&f, &low, sizeof f);
            std::snprintf(buf, sizeof buf, "%g", double(f));
        }
        return buf;
    }
    const uint64_t v = w & lowMask(info.bitWidth);
    if (info.type == "numericSigned") {
        // The sign is the top bit of the resource's own width. For width 8 and the word 0xFF, the
        // bits above are filled with ones and the negation leaves 1, so the text is "-0x1".
        if (info.bitWidth >= 1 && info.bitWidth <= 63 && ((w >> (info.bitWidth - 1)) & 1))
            return hexText("-0x%llX", uint64_t(0) - (v | ~lowMask(info.bitWidth)));
        if (info.bitWidth >= 64 && int64_t(w) < 0) return hexText("-0x%llX", uint64_t(0) - w);
        return hexText("0x%llX", v);
    }
    std::string text = hexText("0x%llX", v);
    for (const EnumElementInfo& e : info.enums)
        if (enumValueAsNumber(e.value) == w) {
            text += " (" + e.symbol + ")";
            break;
        }
    return text;
}

// Appends to out and does not clear it, so the words of several resources can be collected in one
// vector. The text is parsed as JSON first, and the resulting value type then decides whether it
// may be converted.
void strToNumeric(const ResourceInfo& info, const std::string& text, std::vector<uint64_t>& out) {
    const TolviValue v = parseJsonIntoValue(text);
    if (info.type == "numericFp") {
        if (info.bitWidth != 32 && info.bitWidth != 64)
            throw TolviErrorExceptionString(E_data_size_error,
                                            "floating point value with non 32/64-bit bitWidth not supported",
                                            std::string());
        double d;
        switch (v.type) {
        case TolviValueType::NumberDouble:
            d = bitsToDouble(v.number);
            break;
        case TolviValueType::NumberU64:
            d = double(v.number);
            break;
        case TolviValueType::NumberS64:
        case TolviValueType::Boolean:
            d = double(int64_t(v.number));
            break;
        default:
            notConverting(v.type, "NumberDouble");
        }
        if (info.bitWidth == 64) {
            out.push_back(doubleToBits(d));
        } else {
            const float f = float(d);
            // Narrows to float before taking the bits, so "1.0" for a 32-bit resource appends
            // 0x3F800000.
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            out.push_back(bits);
        }
        return;
    }
    if (info.type == "string")
        throw TolviInternalError("strToNumeric must not be called for string resources");
    if (info.type == "numericSigned") {
        int64_t s;
        switch (v.type) {
        case TolviValueType::NumberS64:
        case TolviValueType::Boolean:
            s = int64_t(v.number);
            break;
        case TolviValueType::NumberU64:
            // From 2 to the power 63 upwards the cast to int64_t would turn a positive number into
            // a negative one, so it is refused.
            if (v.number >= (uint64_t(1) << 63))
                throw TolviErrorTypeMismatch("Not implicitly converting high positive integer to NumberS64.");
            s = int64_t(v.number);
            break;
        default:
            notConverting(v.type, "NumberS64");
        }
        uint64_t word = uint64_t(s);
        // Moves the resource's sign bit to bit 63 and back, which copies it into the upper bits.
        // For width 8, the number 200 becomes 0xFFFFFFFFFFFFFFC8, that is -56. Width 0 has to stay
        // out, since it would shift by 64.
        if (info.bitWidth >= 1 && info.bitWidth <= 63) {
            const unsigned shift = unsigned(64 - info.bitWidth);
            word = uint64_t(int64_t(word << shift) >> shift);
        }
        out.push_back(word);
        return;
    }
    if (info.bitWidth <= 64) {
        uint64_t u;
        switch (v.type) {
        case TolviValueType::NumberU64:
        case TolviValueType::Boolean:
            u = v.number;
            break;
        case TolviValueType::NumberS64:
            if (int64_t(v.number) < 0)
                throw TolviErrorTypeMismatch("Not implicitly converting negative integer to NumberU64.");
            u = v.number;
            break;
        default:
            notConverting(v.type, "NumberU64");
        }
        // Bits above the width are dropped without an error: 0x1FF for an 8-bit resource appends
        // 0xFF.
        out.push_back(u & lowMask(info.bitWidth));
        return;
    }
    // Wider resources take the value through its encoded form, so that the reader's own array
    // conversion yields the words.
    TolviU64Buffer buf;
    buf.appendValue(v);
    TolviU64JsonReader r(buf.begin, buf.end);
    std::vector<uint64_t> words;
    r.readU64Array(words);
    // Pads with zeros or cuts to the exact word count, then masks the last word. A width of 72
    // gives two words, of which the second keeps 8 bits.
    words.resize(size_t((info.bitWidth + 63) / 64), 0);
    if (info.bitWidth % 64) words.back() &= lowMask(info.bitWidth % 64);
    out.insert(out.end(), words.begin(), words.end());
}

namespace {

// An integer of any size as 32-bit parts, least significant first; false for a malformed text.
bool parseBigInteger(const std::string& text, bool allowNegative, std::vector<uint64_t>& words) {
    const char* p = text.c_str();
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+') {
        ++p;
    } else if (*p == '-') {
        if (!allowNegative) return false;
        negative = true;
        ++p;
    }
    unsigned base = 10;
    bool prefixed = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        prefixed = true;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        base = 2;
        p += 2;
        prefixed = true;
    } else if (p[0] == '0') {
        base = 8;
        prefixed = true; // the 0 is a digit, but no suffix follows an octal number
    }
    std::vector<uint32_t> parts(1, 0);
    // Replaces the number by number * factor + add. Parts of 32 bits leave room in 64-bit
    // arithmetic for the carry, as the factors used here are at most 2 to the power 20. The vector
    // grows only while a carry is left.
    auto multiplyAdd = [&](uint64_t factor, uint64_t add) {
        uint64_t carry = add;
        for (uint32_t& part : parts) {
            const uint64_t x = uint64_t(part) * factor + carry;
            part = uint32_t(x);
            carry = x >> 32;
        }
        while (carry) {
            parts.push_back(uint32_t(carry));
            carry >>= 32;
        }
    };
    size_t digits = 0;
    for (;; ++p) {
        const int c = std::tolower(static_cast<unsigned char>(*p));
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'z')
            d = unsigned(c - 'a' + 10);
        else
            break;
        // A digit too large for the base ends the number and does not fail at once; "08" stops at
        // the 8, which the check for leftover text then rejects.
        if (d >= base) break;
        multiplyAdd(base, d);
        ++digits;
    }
    // Suffixes are powers of 1024 and follow only decimal numbers: "4k" gives 4096. The p suffix
    // shifts by 50 bits, done in steps of 20, 20 and 10 to keep each factor small.
    if (!prefixed && digits > 0 && *p) {
        static const char kSuffixes[] = "kmgtp";
        const char* s = std::strchr(kSuffixes, std::tolower(static_cast<unsigned char>(*p)));
        if (s && *s) {
            const unsigned shift = unsigned(10 * (s - kSuffixes + 1));
            for (unsigned done = 0; done < shift;) {
                const unsigned step = shift - done > 20 ? 20 : shift - done;
                multiplyAdd(uint64_t(1) << step, 0);
                done += step;
            }
            ++p;
        }
    }
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p) return false;
    bool zero = true;
    for (uint32_t part : parts)
        zero = zero && part == 0;
    const bool twos = negative && !zero;
    // Builds the two's complement by inverting all parts and adding 1. The extra zero part keeps
    // the sign visible when the magnitude already uses the top bit: -0x80000000 becomes
    // 0xFFFFFFFF80000000. Zero is excluded, so "-0" stays 0.
    if (twos) {
        if (parts.back() & 0x80000000u) parts.push_back(0);
        uint64_t carry = 1;
        for (uint32_t& part : parts) {
            const uint64_t x = uint64_t(uint32_t(~part)) + carry;
            part = uint32_t(x);
            carry = x >> 32;
        }
    }
    words.clear();
    for (size_t i = 0; i < parts.size(); i += 2) {
        uint64_t w = parts[i];
        // With an odd number of parts the upper half of the last word has no source. It stays 0,
        // or is filled with ones for a negative number, so "-1" gives a word of all ones.
        if (i + 1 < parts.size())
            w |= uint64_t(parts[i + 1]) << 32;
        else if (twos && (parts[i] & 0x80000000u))
            w |= 0xFFFFFFFF00000000ull;
        words.push_back(w);
    }
    return true;
}

} // namespace

// Enum symbols come first, before the type is looked at, and must match exactly; the first match
// wins. Otherwise the text is taken as it is for strings and parsed for numbers. The name is set
// even when E_invalid_numeric_value is returned, while the value is then left alone.
int32_t parameterValueFromString(InstantiationParameterValue& result, const std::string& text,
                                 const ResourceInfo& info) {
    result.name = info.name;
    for (const EnumElementInfo& e : info.enums) {
        if (e.symbol != text) continue;
        const TolviValue& v = e.value;
        switch (v.type) {
        case TolviValueType::Boolean:
            result.value.setU64Array({v.number ? 1u : 0u});
            break;
        case TolviValueType::NumberU64:
        case TolviValueType::NumberS64:
        case TolviValueType::NumberDouble:
            // The raw word is passed on, so a double keeps its bit pattern and is not rounded as
            // in enumValueAsNumber.
            result.value.setU64Array({v.number});
            break;
        case TolviValueType::String:
            result.value = v;
            break;
        case TolviValueType::ByteArray:
        case TolviValueType::U64Array:
            result.value.setU64Array(packBytes(v.data.data(), v.data.size()));
            break;
        default:
            result.value.setU64Array({});
            break;
        }
        return E_ok;
    }
    if (info.type == "string") {
        result.value = TolviValue::makeString(text);
        return E_ok;
    }
    if (info.type == "numericFp") {
        const char* s = text.c_str();
        char* end = nullptr;
        const double d = std::strtod(s, &end);
        if (*end) return E_invalid_numeric_value;
        result.value.setU64Array({doubleToBits(d)});
        return E_ok;
    }
    std::vector<uint64_t> words;
    // A minus sign is accepted only for numericSigned; for other numeric types it makes the text
    // invalid.
    if (!parseBigInteger(text, info.type == "numericSigned", words)) return E_invalid_numeric_value;
    result.value.setU64Array(words);
    return E_ok;
}

// Applies the comma-separated tokens from left to right, each to the instances that earlier tokens
// left over. An instance therefore appears at most once, and the result is ordered by token first
// and by input order within a token. "core,all" puts the first core in front and the others after
// it.
std::vector<InstanceInfo> selectInstances(const std::vector<InstanceInfo>& instances,
                                          const std::string& pattern) {
    std::vector<InstanceInfo> result;
    std::vector<InstanceInfo> remaining = instances;
    // Declared outside the token loop, so the limit of one instance holds for the whole pattern:
    // "core,core" still selects a single core.
    bool coreTaken = false;
    for (const std::string& token : impl::splitString(pattern, ',', 0, true)) {
        char* end = nullptr;
        const uint64_t number = std::strtoull(token.c_str(), &end, 0);
        // The whole token must be numeric to be compared with ids, so "0x10" means instance 16,
        // while "12abc" is treated as a name pattern.
        const bool isNumber = !token.empty() && *end == 0;
        std::vector<InstanceInfo> rest;
        for (InstanceInfo& inst : remaining) {
            bool selected;
            if (isNumber) {
                selected = inst.instId == number;
            } else if (token == "all") {
                selected = true;
            } else if (token == "components") {
                selected = impl::startsWith(inst.instName, "component.");
            } else if (token == "core" || token == "cores") {
                auto it = inst.properties.find("executesSoftware");
                selected = impl::startsWith(inst.instName, "component.") && it != inst.properties.end() &&
                           propertyIsTrue(it->second) && (token == "cores" || !coreTaken);
                if (selected && token == "core") coreTaken = true;
            } else {
                selected = impl::wildcardMatch(token, inst.instName);
            }
            (selected ? result : rest).push_back(std::move(inst));
        }
        // The instances were moved out of remaining, so it must be replaced by rest before the
        // next token looks at it.
        remaining = std::move(rest);
    }
    return result;
}

} // namespace r0main
} // namespace tolvi

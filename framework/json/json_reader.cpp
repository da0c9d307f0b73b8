#include "framework/json/json_reader.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace vk {
namespace {

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// strtod in the C locale, whatever the process locale is.
double strtodC(const char* text) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text, nullptr, c);
}

} // namespace

JSONReader::~JSONReader() = default;

int JSONReader::get() {
    int c = peek();
    advance();
    return c;
}

void JSONReader::formatDiagnostic(std::ostream& out, const char* message, uint32_t line, uint32_t column) {
    out << "Error: " << message << "\nat line " << line << " column " << column << '\n';
}

int JSONReader::current() {
    if (atEnd())
        return -1;
    int c = peek();
    // A stream reader learns that its input has ended only from the peek.
    if (c == std::char_traits<char>::eof() && atEnd())
        return -1;
    return c;
}

bool JSONReader::parse(JSONValue& target, bool allowTrailing) {
    trailingText_ = false;
    numberOutOfRange_ = false;
    depth_ = 0;
    skipWhitespace();
    JSONValue value;
    if (!parseValue(value)) {
        target = JSONValue();
        return false;
    }
    target = std::move(value);
    if (!allowTrailing) {
        skipWhitespace();
        if (current() >= 0) {
            trailingText_ = true;
            error("Non-whitespace characters found after object");
        }
    }
    return true;
}

// ---- building steps ---------------------------------------------------------------------------

void JSONReader::skipWhitespace() {
    while (isBlank(current()))
        advance();
}

bool JSONReader::acceptChar(int c) {
    if (current() != c)
        return false;
    advance();
    return true;
}

bool JSONReader::acceptChar(int c, int& taken) {
    if (!acceptChar(c))
        return false;
    taken = c;
    return true;
}

bool JSONReader::expectText(const char* text) {
    for (; *text; ++text)
        if (!acceptChar((unsigned char)*text))
            return false;
    return true;
}

bool JSONReader::acceptOneOf(const char* set, int& taken) {
    int c = current();
    if (c <= 0 || !std::strchr(set, c))
        return false;
    advance();
    taken = c;
    return true;
}

bool JSONReader::acceptOneOf(const char* set) {
    int taken;
    return acceptOneOf(set, taken);
}

bool JSONReader::acceptOneOf() { return acceptOneOf(" \t\n\r"); }

bool JSONReader::acceptDigit(DigitClass digits, int* taken) {
    int c = current();
    bool ok = digits == HexDigit ? hexValue(c) >= 0 : (c >= (digits == NonZeroDigit ? '1' : '0') && c <= '9');
    if (!ok)
        return false;
    advance();
    if (taken)
        *taken = c;
    return true;
}

bool JSONReader::parseUnsignedDecimal(uint64_t& value) {
    int c;
    if (!acceptDigit(NonZeroDigit, &c)) {
        error("Invalid number");
        return false;
    }
    uint64_t v = uint64_t(c - '0');
    while (acceptDigit(AnyDigit, &c)) {
        uint64_t digit = uint64_t(c - '0');
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            numberOutOfRange_ = true;
            v = std::numeric_limits<uint64_t>::max();
        } else {
            v = v * 10 + digit;
        }
    }
    value = v;
    return true;
}

bool JSONReader::parseHexDigits(uint64_t& value) {
    int c;
    if (!acceptDigit(HexDigit, &c)) {
        error("Invalid hex number");
        return false;
    }
    uint64_t v = uint64_t(hexValue(c));
    while (acceptDigit(HexDigit, &c)) {
        if (v >> 60)
            numberOutOfRange_ = true; // a digit shifts out
        v = v << 4 | uint64_t(hexValue(c));
    }
    value = v;
    return true;
}

bool JSONReader::enterNested() {
    if (depth_ >= kMaxNesting) {
        error("Too deeply nested");
        return false;
    }
    ++depth_;
    return true;
}

// ---- values -----------------------------------------------------------------------------------

bool JSONReader::parseValue(JSONValue& target) {
    int c = current();
    switch (c) {
    case 'n':
    case 't':
    case 'f':
        return parseLiteral(target);
    case '"': {
        std::string text;
        if (!parseString(text))
            return false;
        target = JSONValue(std::move(text));
        return true;
    }
    case '{':
    case '[': {
        if (!enterNested())
            return false;
        bool ok = c == '{' ? parseObject(target) : parseArray(target);
        --depth_;
        return ok;
    }
    default:
        if (c == '-' || (c >= '0' && c <= '9'))
            return parseNumber(target);
        error("Invalid value");
        return false;
    }
}

bool JSONReader::parseLiteral(JSONValue& target) {
    static const struct {
        const char* text;
        JSONValue::Kind kind;
    } literals[] = {{"null", JSONValue::Null}, {"true", JSONValue::True}, {"false", JSONValue::False}};
    int c = current();
    for (const auto& literal : literals) {
        if (c != literal.text[0])
            continue;
        if (!expectText(literal.text))
            break;
        target = literal.kind == JSONValue::Null ? JSONValue() : JSONValue(literal.kind == JSONValue::True);
        return true;
    }
    error("Invalid value");
    return false;
}

bool JSONReader::parseNumber(JSONValue& target) {
    std::string& text = numberText_;
    text.clear();
    int c;
    bool negative = acceptChar('-');
    if (negative)
        text += '-';
    if (acceptChar('0')) {
        if (acceptOneOf("xX")) {
            if (negative) {
                error("Negative hexadecimal number");
                return false;
            }
            uint64_t value;
            if (!parseHexDigits(value))
                return false;
            target = JSONValue(value);
            return true;
        }
        if (acceptDigit(NonZeroDigit)) {
            error("Invalid non-zero number with leading zero");
            return false;
        }
        text += '0';
    } else {
        if (!acceptDigit(AnyDigit, &c)) {
            error("Number has no integral part");
            return false;
        }
        do
            text += char(c);
        while (acceptDigit(AnyDigit, &c));
    }
    bool isDouble = false;
    if (acceptChar('.')) {
        isDouble = true;
        text += '.';
        if (!acceptDigit(AnyDigit, &c)) {
            error("Number has a decimal point but no fractional digits");
            return false;
        }
        do
            text += char(c);
        while (acceptDigit(AnyDigit, &c));
    }
    if (acceptOneOf("eE")) {
        isDouble = true;
        text += 'e';
        if (acceptOneOf("+-", c))
            text += char(c);
        if (!acceptDigit(AnyDigit, &c)) {
            error("Number has exponent with no digits");
            return false;
        }
        do
            text += char(c);
        while (acceptDigit(AnyDigit, &c));
    }

    const char* first = text.data();
    const char* last = first + text.size();
    if (isDouble) {
        double d = 0;
        auto result = std::from_chars(first, last, d);
        if (result.ec == std::errc::result_out_of_range) {
            d = strtodC(text.c_str());
            if (std::isinf(d)) { // beyond the largest double: its limit, with the number's sign
                numberOutOfRange_ = true;
                d = std::copysign(DBL_MAX, d);
            } else if (d == 0 && text.find_first_of("123456789") < text.find('e')) {
                numberOutOfRange_ = true; // below the smallest subnormal: read as zero
            }
        }
        target = JSONValue(d);
    } else if (negative) {
        int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc::result_out_of_range) {
            numberOutOfRange_ = true;
            v = std::numeric_limits<int64_t>::min();
        }
        target = JSONValue(v);
    } else {
        uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc::result_out_of_range) {
            numberOutOfRange_ = true;
            v = std::numeric_limits<uint64_t>::max();
        }
        target = JSONValue(v);
    }
    return true;
}

// ---- strings ----------------------------------------------------------------------------------

bool JSONReader::parseString(std::string& text) {
    text.clear();
    if (acceptChar('"')) {
        CharacterResult r;
        while ((r = parseStringCharacter(text)) == CharacterAdded) {
        }
        if (r == NoCharacter && acceptChar('"'))
            return true;
    }
    error("Invalid string");
    return false;
}

JSONReader::CharacterResult JSONReader::parseStringCharacter(std::string& text) {
    int c = current();
    if (c >= 0x20 && c <= 0x7e && c != '"' && c != '\\') {
        advance();
        text += char(c);
        return CharacterAdded;
    }
    if (c != '\\')
        return NoCharacter;
    advance();
    static const char escapes[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
    c = current();
    for (const char* e = escapes; *e; e += 2) {
        if (c == (unsigned char)e[0]) {
            advance();
            text += e[1];
            return CharacterAdded;
        }
    }
    if (!acceptChar('u'))
        return CharacterFailed;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit;
        if (!acceptDigit(HexDigit, &digit)) {
            error("\\u must be followed by 4 hex digits in the range 0000-00FF");
            return CharacterFailed;
        }
        value = value << 4 | unsigned(hexValue(digit));
    }
    if (value > 0xff) {
        error("\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range");
        return CharacterFailed;
    }
    text += char(value);
    return CharacterAdded;
}

// ---- objects and arrays -----------------------------------------------------------------------

bool JSONReader::parsePair(JSONValue& object) {
    std::string key;
    if (!parseString(key))
        return false;
    skipWhitespace();
    if (!acceptChar(':'))
        return false;
    skipWhitespace();
    JSONValue value;
    if (!parseValue(value)) {
        error("Invalid pair");
        return false;
    }
    object[key] = std::move(value); // a repeated key keeps the last value
    return true;
}

bool JSONReader::parseObject(JSONValue& target) {
    if (!acceptChar('{'))
        return false;
    JSONValue object = JSONValue::makeObject();
    skipWhitespace();
    if (!acceptChar('}')) {
        if (!parseMembers(object))
            return false;
    }
    target = std::move(object);
    return true;
}

bool JSONReader::parseMembers(JSONValue& object) {
    if (!parsePair(object))
        return false;
    for (;;) {
        skipWhitespace();
        if (!acceptChar(','))
            break;
        skipWhitespace();
        if (!parsePair(object)) {
            error("Invalid object, expecting another member after ','");
            return false;
        }
    }
    skipWhitespace();
    return acceptChar('}');
}

bool JSONReader::parseArray(JSONValue& target) {
    if (!acceptChar('['))
        return false;
    JSONValue array = JSONValue::makeArray(0);
    skipWhitespace();
    if (!acceptChar(']')) {
        if (!parseElements(array))
            return false;
    }
    target = std::move(array);
    return true;
}

bool JSONReader::parseElements(JSONValue& array) {
    for (;;) {
        JSONValue element;
        if (!parseValue(element))
            return false;
        array.append(std::move(element));
        skipWhitespace();
        if (!acceptChar(','))
            break;
        skipWhitespace();
    }
    return acceptChar(']');
}

// ---- concrete readers -------------------------------------------------------------------------

JSONStringReader::JSONStringReader(const char* text) : pos_(text), end_(text + std::strlen(text)) {}

void JSONStringReader::advance() {
    if (pos_ >= end_)
        return;
    if (*pos_ == '\n') {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
    ++pos_;
}

void JSONStringReader::error(const char* message) { formatDiagnostic(diagnostics_, message, line_, column_); }

void JSONStreamReader::count(int c) {
    if (c == std::char_traits<char>::eof())
        return;
    if (c == '\n') {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
}

void JSONStreamReader::advance() { count(in_.get()); }

int JSONStreamReader::get() {
    int c = in_.get();
    count(c);
    return c;
}

void JSONStreamReader::error(const char* message) { formatDiagnostic(diagnostics_, message, line_, column_); }

} // namespace vk

#include "framework/util/string_conversions.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace vk {
namespace {

unsigned char u8(char c) { return static_cast<unsigned char>(c); }

// Character classes of the C locale, whatever locale the process has chosen: texts are bytes.
bool cSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool cPrint(unsigned char c) { return c >= 0x20 && c < 0x7F; }
bool cDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool cUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool cLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool cAlpha(unsigned char c) { return cUpper(c) || cLower(c); }
bool cAlnum(unsigned char c) { return cAlpha(c) || cDigit(c); }
bool cXDigit(unsigned char c) { return cDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned char cToLower(unsigned char c) { return cUpper(c) ? static_cast<unsigned char>(c - 'A' + 'a') : c; }
unsigned char cToUpper(unsigned char c) { return cLower(c) ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

bool isOneOf(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text == w)
            return true;
    return false;
}

// Formats one value; a small buffer serves the usual case and a second pass the long one.  The
// result ends at the first zero byte, as a C string would.
template <typename T>
std::string formatValue(T value, const char* format, int width) {
    auto print = [&](char* buffer, size_t size) {
        return width == kNoFormatWidth ? std::snprintf(buffer, size, format, value)
                                       : std::snprintf(buffer, size, format, width, value);
    };
    char small[80];
    int n = print(small, sizeof small);
    if (n < 0)
        return std::string();
    if (size_t(n) < sizeof small)
        return std::string(small);
    std::string text(size_t(n) + 1, '\0');
    n = print(&text[0], text.size());
    if (n < 0)
        return std::string();
    text.resize(std::strlen(text.c_str()));
    return text;
}

int digitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

int hexValue(unsigned char c) {
    int v = digitValue(c);
    return v < 16 ? v : -1;
}

} // namespace

bool stringToBool(const std::string& text, bool* error) {
    bool value = false;
    bool known = true;
    if (text == "1") {
        value = true;
    } else if (isOneOf(toLower(text), {"t", "y", "yes", "on", "true"})) {
        value = true;
    } else if (text == "0") {
        value = false;
    } else if (isOneOf(toLower(text), {"f", "n", "no", "off", "false"})) {
        value = false;
    } else {
        known = false;
    }
    if (error)
        *error = !known;
    return value;
}

std::string boolToString(bool value) { return value ? "true" : "false"; }

std::string formatUnsigned(uint32_t value, const char* format, int width) {
    return formatValue(value, format, width);
}

std::string formatInteger(int64_t value, const char* format, int width) {
    return formatValue(value, format, width);
}

std::string formatInteger(uint64_t value, const char* format, int width) {
    return formatValue(value, format, width);
}

std::string formatDouble(double value, const char* format, int width) {
    return formatValue(value, format, width);
}

int64_t parseInteger(const char* text, const char** end, int base) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (cSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
            base = 2;
            p += 2;
        } else if (p[0] == '0') {
            base = 8; // the '0' is read as a digit
        } else {
            base = 10;
        }
    } else if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    } else if (base == 2 && p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        p += 2;
    }
    uint64_t value = 0;
    bool anyDigit = false;
    for (;; ++p) {
        int d = digitValue(*p);
        if (d >= base)
            break;
        value = value * uint64_t(base) + uint64_t(d);
        anyDigit = true;
    }
    if (base == 10 && anyDigit) {
        int shift = 0;
        switch (cToLower(*p)) {
        case 'k': shift = 10; break;
        case 'm': shift = 20; break;
        case 'g': shift = 30; break;
        case 't': shift = 40; break;
        case 'p': shift = 50; break;
        default: break;
        }
        if (shift) {
            value <<= shift;
            ++p;
        }
    }
    if (end)
        *end = reinterpret_cast<const char*>(p);
    return static_cast<int64_t>(negative ? 0 - value : value);
}

int replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return 0;
    int count = 0;
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        pos += to.size();
        ++count;
    }
    return count;
}

std::string escapeCChar(unsigned char byte, unsigned char next, bool escapeSpecials) {
    switch (byte) {
    case 7: return "\\a";
    case 8: return "\\b";
    case 9: return "\\t";
    case 10: return "\\n";
    case 11: return "\\v";
    case 13: return "\\r";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    case '"': return "\\042";
    default: break;
    }
    bool numeric = !cPrint(byte) || (escapeSpecials && (byte == '@' || (byte == '?' && next == '?')));
    if (!numeric)
        return std::string(1, char(byte));
    char text[8];
    // An octal escape stops after three digits, so it cannot take a following hex digit along.
    std::snprintf(text, sizeof text, cXDigit(next) ? "\\%03o" : "\\x%02x", unsigned(byte));
    return text;
}

std::string escapeCString(const std::string& text, bool escapeSpecials) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        out += escapeCChar(u8(text[i]), i + 1 < text.size() ? u8(text[i + 1]) : 0, escapeSpecials);
    return out;
}

std::string escapeAndQuote(char byte, char quote) {
    return quote + escapeCChar(u8(byte), 0, false) + quote;
}

std::string escapeAndQuote(const std::string& text, char quote) {
    return quote + escapeCString(text, false) + quote;
}

std::string unescapeCString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            break; // a lone backslash at the end is dropped
        unsigned char c = u8(text[i]);
        if (c >= '0' && c <= '7') {
            unsigned value = c - '0';
            for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k)
                value = value * 8 + unsigned(text[++i] - '0');
            out += char(value & 0xff);
        } else if (c == 'x') {
            unsigned value = 0;
            for (int k = 0; k < 2 && i + 1 < text.size() && hexValue(u8(text[i + 1])) >= 0; ++k)
                value = value * 16 + unsigned(hexValue(u8(text[++i])));
            out += char(value);
        } else {
            switch (c) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            default: out += char(c); break;
            }
        }
    }
    return out;
}

std::string quoteString(const std::string& text) {
    std::string body = text;
    replaceAll(body, "\\", "\\\\");
    replaceAll(body, "\"", "\\\"");
    return "\"" + body + "\"";
}

std::string quoteIfNotIdentifier(const std::string& text) {
    return isIdentifier(text.c_str()) ? text : quoteString(text);
}

std::string unquote(const std::string& text) {
    if (text.size() >= 2 && text.front() == text.back() &&
        (text.front() == '"' || text.front() == '\'' || text.front() == '`'))
        return text.substr(1, text.size() - 2);
    return text;
}

std::string joinStrings(const std::vector<std::string>& items, const std::string& separator,
                        bool quoteNonIdentifiers) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += separator;
        out += quoteNonIdentifiers ? quoteIfNotIdentifier(items[i]) : items[i];
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char separator, bool trimPieces, bool unquotePieces) {
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    auto add = [&](size_t from, size_t to) {
        pieces.push_back(text.substr(from, to - from));
        if (trimPieces)
            trim(pieces.back());
        if (unquotePieces)
            pieces.back() = unquote(pieces.back());
    };
    size_t pieceStart = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != c)
                j += (text[j] == '\\' && j + 1 < text.size()) ? 2 : 1;
            i = j + 1; // past the closing quote, or past the end for a runaway run
        } else if (c == separator) {
            add(pieceStart, i);
            pieceStart = ++i;
        } else {
            ++i;
        }
    }
    add(pieceStart, text.size());
    return pieces;
}

void trim(std::string& text) {
    size_t first = 0;
    while (first < text.size() && cSpace(u8(text[first])))
        ++first;
    size_t last = text.size();
    while (last > first && cSpace(u8(text[last - 1])))
        --last;
    text = text.substr(first, last - first);
}

std::string toLower(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        c = char(cToLower(u8(c)));
    return out;
}

std::string toUpper(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        c = char(cToUpper(u8(c)));
    return out;
}

void toForwardSlashes(std::string& text) { replaceAll(text, "\\", "/"); }

bool isIdentifier(const char* text) {
    if (!text || !(cAlpha(u8(*text)) || *text == '_'))
        return false;
    for (const char* p = text + 1; *p; ++p)
        if (!(cAlnum(u8(*p)) || *p == '_'))
            return false;
    return true;
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool endsWith(const char* text, const char* suffix) {
    size_t n = std::strlen(text);
    size_t m = std::strlen(suffix);
    return m <= n && std::memcmp(text + n - m, suffix, m) == 0;
}

std::string commonPrefix(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return a.substr(0, n);
}

std::string commonSuffix(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return a.substr(a.size() - n);
}

bool fileExists(const char* path) {
    struct stat info;
    return path && ::stat(path, &info) == 0;
}

const char* baseName(const char* path) {
    if (const char* slash = std::strrchr(path, '/'))
        return slash + 1;
    if (const char* backslash = std::strrchr(path, '\\'))
        return backslash + 1;
    return path;
}

} // namespace vk

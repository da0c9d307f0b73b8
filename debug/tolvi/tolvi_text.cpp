#include "debug/tolvi/tolvi_text.h"

#include "framework/util/environment.h"

#include "debug/tolvi/tolvi_errors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace tolvi {
namespace impl {

namespace {

bool isTrimSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v';
}

char lowerByte(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// Length of the valid UTF-8 sequence at p (at most `left` bytes), 0 when there is none; its
// code point in cp.
size_t decodeUtf8(const unsigned char* p, size_t left, uint32_t& cp) {
    unsigned char b = p[0];
    size_t n;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void appendEscape16(std::string& out, uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHexLower[(unit >> shift) & 0xF];
}

// Wildcard element at pattern[pi] against byte c.  width receives the element's length in the
// pattern; a malformed element (unclosed bracket, trailing backslash) never matches.
bool elementMatches(const char* pattern, size_t pi, unsigned char c, size_t& width) {
    const char* p = pattern + pi;
    if (*p == '?') {
        width = 1;
        return true;
    }
    if (*p == '\\') {
        if (p[1] == '\0') {
            width = 1;
            return false;
        }
        width = 2;
        return (unsigned char)p[1] == c;
    }
    if (*p != '[') {
        width = 1;
        return (unsigned char)*p == c;
    }
    const char* q = p + 1;
    bool negate = false;
    if (*q == '!') {
        negate = true;
        ++q;
    }
    bool found = false;
    bool first = true;
    for (;;) {
        if (*q == '\0') {
            width = size_t(q - p);
            return false; // no closing bracket
        }
        if (*q == ']' && !first) break;
        first = false;
        unsigned char lo = (unsigned char)*q++;
        if (q[0] == '-' && q[1] != '\0' && q[1] != ']') {
            // A range, continued from its upper end when another hyphen follows ("a-c-e").
            while (q[0] == '-' && q[1] != '\0' && q[1] != ']') {
                unsigned char hi = (unsigned char)q[1];
                if (lo <= c && c <= hi) found = true;
                lo = hi;
                q += 2;
            }
        } else if (c == lo) {
            found = true;
        }
    }
    width = size_t(q + 1 - p);
    return found != negate;
}

} // namespace

std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isTrimSpace(text[b]))
        ++b;
    while (e > b && isTrimSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::string toLower(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        c = lowerByte(c);
    return out;
}

bool parseBool(const std::string& text, bool& error) {
    error = false;
    const std::string t = toLower(trim(text));
    static const char* const trueWords[] = {"true", "t", "yes", "y", "enable", "enabled"};
    static const char* const falseWords[] = {"false", "f", "no", "n", "disable", "disabled"};
    for (const char* w : trueWords)
        if (t == w) return true;
    for (const char* w : falseWords)
        if (t == w) return false;
    if (!t.empty()) {
        char* stop = nullptr;
        errno = 0;
        long long i = std::strtoll(t.c_str(), &stop, 0);
        if (stop != t.c_str() && *stop == '\0') return i != 0;
        double d = std::strtod(t.c_str(), &stop);
        if (stop != t.c_str() && *stop == '\0') return d != 0.0 && !std::isnan(d);
    }
    error = true;
    return false;
}

uint64_t parseUintWithSuffix(const std::string& text, bool& error) {
    error = false;
    const char* start = text.c_str();
    char* stop = nullptr;
    errno = 0;
    uint64_t value = std::strtoull(start, &stop, 0);
    if (stop == start) {
        error = true;
        return 0;
    }
    static const char suffixes[] = "kMGTPE";
    if (*stop != '\0') {
        const char* s = std::strchr(suffixes, *stop);
        if (s) {
            value <<= 10 * (s - suffixes + 1);
            ++stop;
        }
    }
    // The text itself may hold a NUL; it must end where the conversion did.
    if (size_t(stop - start) != text.size()) {
        error = true;
        return 0;
    }
    return value;
}

uint64_t getEnvU64(const char* name, uint64_t defaultValue) {
    const std::optional<std::string> v = getEnvText(name);
    if (!v) return defaultValue;
    return std::strtoull(v->c_str(), nullptr, 0);
}

std::optional<std::string> getEnvText(const char* name) {
    std::string value;
    if (!VLEnvironmentVariables::try_get_env(name, value)) return std::nullopt;
    return value;
}

uint64_t getProcessId() {
    return uint64_t(::getpid());
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool startsWithIgnoreCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerByte(text[i]) != lowerByte(prefix[i])) return false;
    return true;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && startsWithIgnoreCase(a, b);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool isNameOrChildOf(const std::string& name, const std::string& prefix) {
    if (prefix.empty() || name == prefix) return true;
    return name.size() > prefix.size() && name[prefix.size()] == '.' && startsWith(name, prefix);
}

bool wildcardMatch(const char* pattern, const char* name) {
    // Every element but '*' consumes exactly one byte, so retrying from the last star is as
    // complete as full backtracking while staying within O(pattern x name).
    size_t pi = 0, ni = 0;
    size_t starPi = SIZE_MAX, starNi = 0;
    for (;;) {
        if (pattern[pi] == '*') {
            while (pattern[pi] == '*')
                ++pi;
            starPi = pi;
            starNi = ni;
            continue;
        }
        if (name[ni] == '\0') {
            if (pattern[pi] == '\0') return true;
        } else if (pattern[pi] != '\0') {
            size_t width = 1;
            if (elementMatches(pattern, pi, (unsigned char)name[ni], width)) {
                pi += width;
                ++ni;
                continue;
            }
        }
        if (starPi == SIZE_MAX || name[starNi] == '\0') return false;
        pi = starPi;
        ni = ++starNi;
    }
}

bool wildcardMatch(const std::string& pattern, const std::string& name) {
    return wildcardMatch(pattern.c_str(), name.c_str());
}

std::vector<std::string> splitString(const std::string& text, char separator, int maxSplits, bool trimParts) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    size_t pos = 0;
    for (;;) {
        size_t next = text.find(separator, pos);
        bool last = next == std::string::npos || (maxSplits > 0 && pieces.size() >= size_t(maxSplits));
        if (last) {
            std::string piece = text.substr(pos);
            pieces.push_back(trimParts ? trim(piece) : piece);
            return pieces;
        }
        std::string piece = text.substr(pos, next - pos);
        pieces.push_back(trimParts ? trim(piece) : piece);
        pos = next + 1;
    }
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string makeIdentifier(const std::string& name) {
    std::string out;
    out.reserve(name.size() + 1);
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') out += '_';
    for (char c : name)
        out += isAsciiAlnum(c) ? c : '_';
    return out;
}

bool looksLikeFloat(const std::string& text) {
    if (text.find_first_of(".pP") != std::string::npos) return true;
    if (text.size() < 2) return false;
    if (lowerByte(text[1]) == 'x' || (text.size() > 2 && lowerByte(text[2]) == 'x')) return false;
    return text.find_first_of("eE") != std::string::npos;
}

bool isValidUtf8(const char* bytes, size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        uint32_t cp;
        size_t n = decodeUtf8(p + i, length - i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void writeJsonString(std::ostream& os, const char* chars, size_t length, bool quote) {
    // Runs of characters that need no escape go to the stream as they are: long names cost a
    // block copy, not a step per character.
    std::string out;
    if (quote) out += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(chars);
    size_t i = 0;
    while (i < length) {
        size_t run = i;
        while (run < length && p[run] >= 0x20 && p[run] < 0x7F && p[run] != '\\' && p[run] != '"')
            ++run;
        if (run != i) {
            if (!out.empty()) {
                os.write(out.data(), std::streamsize(out.size()));
                out.clear();
            }
            os.write(chars + i, std::streamsize(run - i));
            i = run;
            continue;
        }
        unsigned char b = p[i];
        switch (b) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case 0x08:
            out += "\\b";
            break;
        case 0x09:
            out += "\\t";
            break;
        case 0x0A:
            out += "\\n";
            break;
        case 0x0C:
            out += "\\f";
            break;
        case 0x0D:
            out += "\\r";
            break;
        default:
            if (b >= 0x20 && b < 0x7F) {
                out += char(b);
            } else if (b < 0x80) {
                appendEscape16(out, b);
            } else {
                uint32_t cp;
                size_t n = decodeUtf8(p + i, length - i, cp);
                if (n == 0) {
                    appendEscape16(out, b);
                } else {
                    if (cp >= 0x10000) {
                        appendEscape16(out, 0xD800 + ((cp - 0x10000) >> 10));
                        appendEscape16(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
                    } else {
                        appendEscape16(out, cp);
                    }
                    i += n;
                    continue;
                }
            }
        }
        ++i;
    }
    if (quote) out += '"';
    os.write(out.data(), std::streamsize(out.size()));
    os << std::dec;
}

std::string toQuotedString(const std::string& text, bool quote) {
    std::ostringstream os;
    writeJsonString(os, text.data(), text.size(), quote);
    return os.str();
}

void printQuotedStringList(std::ostream& os, const std::vector<std::string>& list) {
    os << '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) os << ", ";
        os << toQuotedString(list[i], true);
    }
    os << ']';
}

namespace {
template <typename T>
std::string joinHex(const std::vector<T>& items, const std::string& separator, bool padded) {
    std::string out;
    const int digits = int(sizeof(T) * 2);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        uint64_t v = items[i];
        char buf[17];
        int n = 0;
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            unsigned d = unsigned(v >> shift) & 0xF;
            if (n == 0 && d == 0 && !padded && shift != 0) continue;
            buf[n++] = kHexUpper[d];
        }
        out.append(buf, size_t(n));
    }
    return out;
}
} // namespace

std::string joinHexBytes(const std::vector<uint8_t>& bytes, const std::string& separator, bool padded) {
    return joinHex(bytes, separator, padded);
}

std::string joinHexU64(const std::vector<uint64_t>& words, const std::string& separator, bool padded) {
    return joinHex(words, separator, padded);
}

std::string formatWithSiPrefix(int precision, bool base1024, bool integerWhenUnscaled, double value) {
    static const char* const prefixes[17] = {"y", "z", "a", "f", "p", "n", "u", "m", "",
                                             "k", "M", "G", "T", "P", "E", "Z", "Y"};
    const double base = base1024 ? 1024.0 : 1000.0;
    int index = 8;
    if (value >= base) {
        for (int i = 0; i < 8 && (i == 0 || value >= base); ++i) {
            value /= base;
            ++index;
        }
    } else if (value < 0.999999 && !base1024) {
        for (int i = 0; i < 8 && (i == 0 || value < 0.999999); ++i) {
            value *= 1000.0;
            --index;
        }
    }
    int width = precision + 4;
    int digits = precision;
    if (index == 8 && integerWhenUnscaled) {
        width = 4;
        digits = 0;
    }
    return stringprintf("%*.*f %.1s", width, digits, value, prefixes[index]);
}

std::string stringvprintf(const char* format, va_list args) {
    char buf[1024];
    va_list first;
    va_copy(first, args);
    int n = std::vsnprintf(buf, sizeof buf, format, first);
    va_end(first);
    if (n < 0) throw r0main::TolviInternalError("stringvprintf() return error code");
    if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
    std::string out(size_t(n) + 1, '\0');
    va_list second;
    va_copy(second, args);
    int m = std::vsnprintf(&out[0], out.size(), format, second);
    va_end(second);
    if (m < 0) throw r0main::TolviInternalError("stringvprintf() return error code");
    out.resize(size_t(n));
    return out;
}

std::string stringprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        std::string s = stringvprintf(format, args);
        va_end(args);
        return s;
    } catch (...) {
        va_end(args);
        throw;
    }
}

} // namespace impl

namespace r0main {

std::string formatHex(uint64_t value, const char* format) {
    char buf[80];
    int n = std::snprintf(buf, sizeof buf, format, (unsigned long long)value);
    if (n < 0) return std::string();
    return std::string(buf, std::min(size_t(n), sizeof buf - 1));
}

void printU64Array(std::ostream& os, const std::vector<uint64_t>& words) {
    if (words.empty()) {
        os << "[]";
        return;
    }
    os << "[0x" << impl::joinHexU64(words, ", 0x", false) << ']';
}

} // namespace r0main
} // namespace tolvi

#include "framework/util/text_utils.h"
#include "framework/util/char_classes.h"

#include "framework/util/hex_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace vk {
namespace {

struct BitCountTable {
    unsigned char count[256];
    constexpr BitCountTable() : count() {
        for (int i = 0; i < 256; ++i)
            count[i] = static_cast<unsigned char>((i & 1) + count[i / 2]);
    }
};
constexpr BitCountTable kBitCounts;

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isIdentStart(char c) { return isLetter(c) || c == '_'; }
bool isIdentChar(char c) {
    return isLetter(c) || isDigitChar(c) || c == '_';
}

struct Conversion {
    uint64_t value = 0;
    size_t consumed = 0;
    bool overflow = false;
};

// strtoull base 0 over at most 63 bytes copied into a terminated buffer.
Conversion convert(const char* bytes, size_t length) {
    char buffer[64];
    length = std::min<size_t>(length, 63);
    std::memcpy(buffer, bytes, length);
    buffer[length] = '\0';
    errno = 0;
    char* stop = buffer;
    Conversion c;
    c.value = std::strtoull(buffer, &stop, 0);
    c.consumed = size_t(stop - buffer);
    c.overflow = c.value == ~0ull && (errno == ERANGE || errno == EINVAL);
    return c;
}

} // namespace

int popCount32(uint32_t value) {
    int n = 0;
    for (int i = 0; i < 4; ++i, value >>= 8)
        n += kBitCounts.count[value & 0xff];
    return n;
}

int popCount64(uint64_t value) {
    int n = 0;
    for (int i = 0; i < 8; ++i, value >>= 8)
        n += kBitCounts.count[value & 0xff];
    return n;
}

WordToken scanWord(const std::string& text, size_t start, size_t end) {
    const size_t limit = limitOf(text, end);
    WordToken t;
    t.start = start;
    t.next = end;
    size_t p = start;
    while (p < limit && isBlankChar(text[p]))
        ++p;
    if (p >= limit)
        return t;
    t.start = p;
    size_t q = p;
    while (q < limit && !isBlankChar(text[q]))
        ++q;
    t.length = q - p;
    if (q == limit)
        return t;
    t.endedByBlank = true;
    while (q < limit && isBlankChar(text[q]))
        ++q;
    t.next = q < limit ? q : end;
    return t;
}

WordToken nextWord(const std::string& text, size_t start, size_t end) {
    if (start == npos || start == end || (start == 0 && text.empty())) {
        WordToken t;
        t.start = end;
        t.next = end;
        return t;
    }
    return scanWord(text, start, end);
}

UnsignedToken parseUnsignedField(const std::string& text, size_t start, size_t end, bool lenient) {
    UnsignedToken t;
    static_cast<WordToken&>(t) = nextWord(text, start, end);
    if (t.length == 0)
        return t;
    if (!lenient && t.length > 63) {
        t.next = t.start;
        return t;
    }
    const size_t copied = std::min<size_t>(t.length, 63);
    Conversion c = convert(text.data() + t.start, copied);
    if (c.consumed == 0 || (!lenient && c.consumed != copied)) {
        t.next = t.start;
        return t;
    }
    if (c.overflow) {
        t.overflow = true;
        t.next = t.start;
        return t;
    }
    t.ok = true;
    t.value = c.value;
    if (lenient && c.consumed < t.length)
        t.next = t.start + c.consumed;
    return t;
}

UnsignedToken parseUnsignedPrefix(const std::string& text, size_t start, size_t end) {
    return parseUnsignedField(text, start, end, true);
}

NumberField parseNumberField(const std::string& text, size_t start, size_t length) {
    NumberField f;
    f.present = true;
    f.start = start;
    f.length = length;
    if (start == npos || length == 0 || (text.empty() && start == 0) || start >= text.size())
        return f;
    const size_t end = length > text.size() - start ? text.size() : start + length;
    WordToken w = scanWord(text, start, end);
    if (w.length == 0 || w.length > 63)
        return f;
    Conversion c = convert(text.data() + w.start, w.length);
    f.value = c.value;
    f.numeric = c.consumed == w.length && !c.overflow;
    return f;
}

std::ostream& NumberField::print(std::ostream& os, const std::string& text) const {
    if (!present)
        return os;
    if (numeric)
        return printHexDigits(os, value, 16, false);
    if (start < text.size())
        os << text.substr(start, length);
    return os;
}

TextSpan makeTextSpan(const std::string& source, size_t begin, size_t end) {
    TextSpan s;
    s.text = source.substr(begin, end - begin);
    s.begin = begin;
    s.end = end;
    return s;
}

void printPrefixed(std::ostream& os, const std::string& text, const std::string& prefix, bool trimTrailing) {
    std::string out = prefix + text;
    if (trimTrailing)
        while (out.size() > prefix.size() && (out.back() == ' ' || out.back() == '\n'))
            out.pop_back();
    replaceAll(out, "\n", "\n" + prefix);
    os << out << '\n';
}

void trimWhitespace(std::string& text) {
    size_t first = 0;
    while (first < text.size() && isBlankChar(text[first]))
        ++first;
    size_t last = text.size();
    while (last > first && isBlankChar(text[last - 1]))
        --last;
    text.erase(last);
    text.erase(0, first);
}

void stripTrailingBlanks(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
                out.pop_back();
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    text.swap(out);
}

void printMarkedRegion(std::ostream& os, const std::string& text, size_t begin, size_t end, bool trimSpaces,
                       const std::string& prefix) {
    const size_t regionEnd = limitOf(text, end);
    begin = std::min(begin, regionEnd);
    size_t first = begin;
    size_t last = regionEnd;
    if (trimSpaces) {
        while (first < last && text[first] == ' ')
            ++first;
        while (last > first && text[last - 1] == ' ')
            --last;
        if (first == last) { // spaces only: keep the region as given
            first = begin;
            last = regionEnd;
        }
    }
    os << prefix << text << '\n';
    os << prefix << std::string(first, ' ') << std::string(std::max<size_t>(last - first, 1), '^') << "--- HERE\n";
}

bool isIdentifier(const std::string& text) {
    if (text.empty() || !isIdentStart(text[0]))
        return false;
    return std::all_of(text.begin() + 1, text.end(), isIdentChar);
}

std::pair<bool, size_t> scanQualifiedName(const std::string& text, size_t start, size_t end) {
    const size_t limit = limitOf(text, end);
    if (start >= text.size() || start >= limit)
        return {false, end};
    size_t p = start;
    for (;;) {
        if (!isIdentStart(text[p]))
            return {false, p};
        size_t q = p + 1;
        while (q < limit && isIdentChar(text[q]))
            ++q;
        if (q == limit)
            return {true, end};
        if (text[q] != ':' || q + 1 >= limit || text[q + 1] != ':')
            return {false, q};
        p = q + 2;
        if (p == limit)
            return {false, end};
    }
}

std::pair<bool, size_t> scanQualifiedMemberName(const std::string& text, size_t start, size_t end) {
    const size_t limit = limitOf(text, end);
    if (start >= text.size() || start >= limit)
        return {false, end};
    if (text[start] == '.')
        return {false, start};
    size_t p = start;
    for (;;) {
        if (!isIdentStart(text[p]))
            return {false, p}; // also a '.' straight after "::"
        size_t q = p + 1;
        while (q < limit && isIdentChar(text[q]))
            ++q;
        if (q == limit)
            return {false, end}; // a qualified name without its member
        if (text[q] == '.') {
            size_t m = q + 1;
            if (m == limit)
                return {false, end};
            if (!isIdentStart(text[m]))
                return {false, m};
            size_t r = m + 1;
            while (r < limit && isIdentChar(text[r]))
                ++r;
            return r == limit ? std::make_pair(true, end) : std::make_pair(false, r);
        }
        if (text[q] != ':' || q + 1 >= limit || text[q + 1] != ':')
            return {false, q};
        p = q + 2;
        if (p == limit)
            return {false, end};
    }
}

std::string toCIdentifier(const std::string& text) {
    if (text.empty())
        return "_";
    std::string out;
    out.reserve(text.size() + 1);
    if (isDigitChar(text[0])) out += '_';
    for (char c : text)
        out += isIdentChar(c) ? c : '_';
    return out;
}

std::string quoteCString(const std::string& text, bool splitLines) {
    static const char kOctal[] = "01234567";
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case 0: out += "\\000"; break;
        case 7: out += "\\a"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 11: out += "\\v"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        case '\n': out += splitLines ? "\\n\"\n\"" : "\\n"; break;
        default:
            if (c >= 32 && c <= 126) {
                out += char(c);
            } else {
                out += '\\';
                out += kOctal[c / 64];
                out += kOctal[(c / 8) % 8];
                out += kOctal[c % 8];
            }
            break;
        }
    }
    out += '"';
    return out;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void truncateToCommonPrefix(std::string& text, const std::string& other) {
    size_t n = 0;
    while (n < text.size() && n < other.size() && text[n] == other[n])
        ++n;
    text.resize(n);
}

void splitAtAny(const std::string& text, const std::string& delimiters, bool skipEmpty,
                std::vector<std::string>& pieces, bool append) {
    if (!append)
        pieces.clear();
    if (text.empty())
        return;
    size_t from = 0;
    for (;;) {
        size_t cut = text.find_first_of(delimiters, from);
        size_t to = cut == std::string::npos ? text.size() : cut;
        if (!skipEmpty || to > from)
            pieces.push_back(text.substr(from, to - from));
        if (cut == std::string::npos)
            return;
        from = cut + 1;
    }
}

void printBitRanges(std::ostream& os, uint64_t mask) {
    const char* separator = "";
    for (int bit = 63; bit >= 0;) {
        if (!((mask >> bit) & 1)) {
            --bit;
            continue;
        }
        int high = bit;
        while (bit >= 0 && ((mask >> bit) & 1))
            --bit;
        int low = bit + 1;
        os << separator << high;
        if (low != high)
            os << '-' << low;
        separator = ", ";
    }
}

void RangeListWriter::push(bool bit) {
    const int32_t index = --remaining;
    if (bit) {
        if (runStart == kNoRun) {
            runStart = index;
            if (index == 0)
                *out << separator << "0";
        } else if (index == 0) {
            *out << separator << runStart << "-0";
        }
        return;
    }
    if (runStart == kNoRun)
        return;
    *out << separator << runStart;
    if (runStart != index + 1)
        *out << '-' << index + 1;
    runStart = kNoRun;
    separator = ", ";
}

TreeLayout::TreeLayout(TreeLabel label, TreeChild child, unsigned gap)
    : label_(std::move(label)), child_(std::move(child)), gap_(gap) {
    lines_.reserve(64);
}

void TreeLayout::ensureLine(size_t line) {
    while (lines_.size() <= line)
        lines_.push_back(lines_.empty() ? std::string() : std::string(lines_.back().size(), ' '));
}

size_t TreeLayout::place(const void* node, size_t line, size_t column) {
    ensureLine(line);
    bool more = false;
    const void* child = child_(node, 0, more);
    if (child)
        ensureLine(line + 2);
    for (size_t i = line; i < lines_.size(); ++i)
        lines_[i].resize(column, ' ');
    lines_[line] += label_(node);
    if (!child)
        return lines_[line].size();
    for (size_t index = 1;; ++index) {
        lines_[line + 2] += '|';
        lines_[line + 1] += '+';
        size_t width = place(child, line + 3, lines_[line + 2].size() - 1);
        if (!more)
            return std::max(width, lines_[line].size());
        lines_[line + 2].resize(width + gap_ + 1, ' ');
        lines_[line + 1].resize(width + gap_ + 1, '-');
        child = child_(node, index, more);
        if (!child)
            return std::max(width, lines_[line].size());
    }
}

void drawTree(std::ostream& os, int startColumn, const TreeLabel& label, const TreeChild& child, const void* root,
              unsigned gap) {
    if (!root)
        return;
    TreeLayout layout(label, child, gap);
    layout.place(root, 0, size_t(std::max(startColumn, 0)));
    const std::vector<std::string>& lines = layout.lines();
    for (size_t i = lines.size(); i-- > 0;)
        os << lines[i] << '\n';
}

} // namespace vk

#pragma once
// Text helpers shared by the field parsers and many other places: bit counting, word and
// number scanners over byte ranges, trimming, caret reports, identifiers, C literals, delimiter
// splitting, bit-range lists and a text tree drawer.
//
// Positions are byte offsets; npos as an end means the end of the text and is echoed back
// unchanged.  Blanks are exactly space, tab and newline.  Numbers are read as strtoull with base 0
// reads them, from at most 63 bytes of a word.

#include "framework/util/string_conversions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace vk {

constexpr size_t npos = static_cast<size_t>(-1);

struct WordToken {
    size_t start = 0;
    size_t length = 0;
    size_t next = 0;
    bool endedByBlank = false;
};

struct UnsignedToken : WordToken {
    uint64_t value = 0;
    bool ok = false;
    bool overflow = false; // only together with ok clear
};

struct NumberField {
    bool present = false;
    size_t start = 0;
    size_t length = 0;
    uint64_t value = 0;
    bool numeric = false;

    // Nothing for an absent field, the value when numeric, else the field's text.
    std::ostream& print(std::ostream& os, const std::string& text) const;
};

struct TextSpan {
    std::string text;
    size_t begin = 0;
    size_t end = 0;
};

// Writes the bit indices of a vector fed from its highest bit down as descending ranges
// ("15-12, 7-4, 0").  The owner sets `remaining` to the bit count before the first push.
struct RangeListWriter {
    static constexpr int32_t kNoRun = -2147483647 - 1;

    std::ostream* out = nullptr;
    int32_t remaining = 0;
    int32_t runStart = kNoRun;
    const char* separator = "";

    void push(bool bit);
};

int popCount32(uint32_t value);
int popCount64(uint64_t value);

WordToken scanWord(const std::string& text, size_t start, size_t end = npos);
WordToken nextWord(const std::string& text, size_t start, size_t end = npos);

// Strict: the whole word must be one number.  Lenient: the number may stop inside the word, and
// `next` then points at the first byte after it.
UnsignedToken parseUnsignedField(const std::string& text, size_t start, size_t end, bool lenient);
UnsignedToken parseUnsignedPrefix(const std::string& text, size_t start, size_t end);
NumberField parseNumberField(const std::string& text, size_t start, size_t length);

// A copy of [begin, end) with its range; throws std::out_of_range for a begin beyond the text.
TextSpan makeTextSpan(const std::string& source, size_t begin, size_t end);

// Writes prefix + text with the prefix repeated after every newline, then a newline.
void printPrefixed(std::ostream& os, const std::string& text, const std::string& prefix, bool trimTrailing);
void trimWhitespace(std::string& text);
void stripTrailingBlanks(std::string& text);
// The text, then a line of carets under [begin, min(end, size)) followed by "--- HERE".
void printMarkedRegion(std::ostream& os, const std::string& text, size_t begin, size_t end, bool trimSpaces,
                       const std::string& prefix);

bool isIdentifier(const std::string& text);
// (valid, position): the end argument when valid, else the first offending byte (or the end
// argument when the text simply stops too early).
std::pair<bool, size_t> scanQualifiedName(const std::string& text, size_t start, size_t end = npos);
std::pair<bool, size_t> scanQualifiedMemberName(const std::string& text, size_t start, size_t end = npos);
std::string toCIdentifier(const std::string& text);
// The text as a C string literal; with splitLines every line becomes its own literal.
std::string quoteCString(const std::string& text, bool splitLines);

bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
void truncateToCommonPrefix(std::string& text, const std::string& other);
void splitAtAny(const std::string& text, const std::string& delimiters, bool skipEmpty,
                std::vector<std::string>& pieces, bool append);

void printBitRanges(std::ostream& os, uint64_t mask);

// Tree drawing: children stand above their parents, joined by '+', '-' and '|'.
using TreeLabel = std::function<std::string(const void* node)>;
// The child at `index` (null when there is none); `more` tells whether further children follow.
using TreeChild = std::function<const void*(const void* node, size_t index, bool& more)>;

class TreeLayout {
public:
    TreeLayout(TreeLabel label, TreeChild child, unsigned gap);
    // Places a subtree with its label at (line, column); returns the width it occupies.
    size_t place(const void* node, size_t line, size_t column);
    const std::vector<std::string>& lines() const { return lines_; }

private:
    void ensureLine(size_t line);

    std::vector<std::string> lines_;
    TreeLabel label_;
    TreeChild child_;
    unsigned gap_;
};

void drawTree(std::ostream& os, int startColumn, const TreeLabel& label, const TreeChild& child, const void* root,
              unsigned gap);

} // namespace vk

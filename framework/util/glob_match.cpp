#include "framework/util/glob_match.h"

#include <stdexcept>

namespace {

constexpr size_t npos = std::string::npos;

const char* const kRunawayBracket = "In GlobStyleMatch(): Runaway ']' in pattern";
const char* const kTrailingBackslash = "In GlobStyleMatch(): '' must not be last char in pattern.";

// Position of the ']' that closes the bracket expression at `open`, or npos when it runs away.
size_t bracketClose(const std::string& p, size_t open) {
    bool negated = false;
    for (size_t at = open + 1; at < p.size(); ++at) {
        const size_t j = at - open;
        const char c = p[at];
        const bool leading = j == 1 || (j == 2 && negated);
        if (c == ']' && !leading) return at;
        if (c == '!' && j == 1) negated = true;
    }
    return npos;
}

// Whether the byte belongs to the well-formed bracket expression p[open..close].
bool inSet(const std::string& p, size_t open, size_t close, unsigned char byte) {
    bool members[256] = {};
    bool negated = false;
    bool rangePending = false;
    for (size_t at = open + 1; at < close; ++at) {
        const size_t j = at - open;
        const unsigned char c = static_cast<unsigned char>(p[at]);
        const bool leading = j == 1 || (j == 2 && negated);
        if (c == '-' && !leading) {
            rangePending = true;
        } else if (c == '!' && j == 1) {
            negated = true;
        } else if (rangePending && c != '-' && c != ']' && c != '!') {
            const unsigned char first = static_cast<unsigned char>(p[at - 2]);
            for (unsigned v = first; v <= c; ++v)
                members[v] = true;
            rangePending = false;
        } else {
            members[c] = true;
        }
    }
    if (rangePending) members[static_cast<unsigned char>('-')] = true;
    return members[byte] != negated;
}

// Length of the element at `pi` (a star, '?', a bracket expression, an escape or a plain byte), or
// 0 when it is malformed.
size_t elementLength(const std::string& p, size_t pi) {
    switch (p[pi]) {
    case '[': {
        const size_t close = bracketClose(p, pi);
        return close == npos ? 0 : close - pi + 1;
    }
    case '\\':
        return pi + 1 == p.size() ? 0 : 2;
    default:
        return 1;
    }
}

bool elementMatches(const std::string& p, size_t pi, size_t len, unsigned char byte) {
    switch (p[pi]) {
    case '?':
        return true;
    case '[':
        return inSet(p, pi, pi + len - 1, byte);
    case '\\':
        return static_cast<unsigned char>(p[pi + 1]) == byte;
    default:
        return static_cast<unsigned char>(p[pi]) == byte;
    }
}

// Matches the well-formed pattern prefix p[0..pe) against t[0..te), or against any prefix of it
// when `openEnd`.  Star backtracking: on a mismatch only the last star takes one more byte, since
// any earlier star could only take what the last one already can; no recursion, O(p·t) at worst.
bool matchPrefix(const std::string& p, size_t pe, const std::string& t, size_t te, bool openEnd) {
    size_t pi = 0, ti = 0;
    size_t starP = npos, starT = 0;
    for (;;) {
        if (pi == pe) {
            if (openEnd || ti == te) return true;
        } else if (p[pi] == '*') {
            starP = ++pi;
            starT = ti;
            continue;
        } else if (ti < te) {
            const size_t len = elementLength(p, pi);
            if (elementMatches(p, pi, len, static_cast<unsigned char>(t[ti]))) {
                pi += len;
                ++ti;
                continue;
            }
        }
        if (starP == npos || starT == te) return false;
        pi = starP;
        ti = ++starT;
    }
}

} // namespace

// Nothing can match past a malformed element, so the pattern parses into well-formed elements up
// to at most one malformed one.  That element raises its error when matching can reach it: when
// the part before it matches some prefix of the text (leaving a byte for a bracket to test).
bool GlobStyleMatch(const std::string& pattern, const std::string& text) {
    size_t pe = 0;
    while (pe < pattern.size()) {
        const size_t len = elementLength(pattern, pe);
        if (len == 0) break;
        pe += len;
    }
    if (pe == pattern.size()) return matchPrefix(pattern, pe, text, text.size(), false);

    const bool bracket = pattern[pe] == '[';
    if (bracket && text.empty()) return false;
    const size_t reach = bracket ? text.size() - 1 : text.size();
    if (matchPrefix(pattern, pe, text, reach, true))
        throw std::runtime_error(bracket ? kRunawayBracket : kTrailingBackslash);
    return false;
}

namespace vk {

bool globMatch(const std::string& pattern, const std::string& text, GlobWildcards wildcards) {
    // Iterative with one remembered star: the same answers as the plain recursion, in linear steps
    // per star.
    const bool anyOne = wildcards == GlobWildcards::StarAndQuestion;
    size_t p = 0, t = 0, starP = npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && ((anyOne && pattern[p] == '?') || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starP != npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace vk

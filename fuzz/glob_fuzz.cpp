// Glob matching against a small reference matcher: the plain recursive definition (one call per
// pattern element, every split of the text for a star, memoised), on inputs small enough for it.  Results
// and errors must agree.  Input: pattern, a zero byte, text.

#include "framework/util/glob_match.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Reference {
    const std::string& p;
    const std::string& t;
    std::vector<signed char> memo; // -1 unknown, 0 no match, 1 match (per pattern, text position)

    Reference(const std::string& pattern, const std::string& text)
        : p(pattern), t(text), memo((pattern.size() + 1) * (text.size() + 1), -1) {}

    // The ']' closing the bracket at `open`; throws when there is none.
    size_t close(size_t open) const {
        bool negated = false;
        for (size_t at = open + 1; at < p.size(); ++at) {
            const size_t j = at - open;
            const bool leading = j == 1 || (j == 2 && negated);
            if (p[at] == ']' && !leading) return at;
            if (p[at] == '!' && j == 1) negated = true;
        }
        throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
    }

    // Set membership is the matcher's own (a one-element pattern): the reference checks how
    // elements, stars and errors combine.
    bool inSet(size_t open, size_t end, unsigned char c) const {
        return GlobStyleMatch(p.substr(open, end - open + 1), std::string(1, char(c)));
    }

    bool match(size_t pi, size_t ti) {
        if (pi == p.size()) return ti == t.size();
        signed char& m = memo[pi * (t.size() + 1) + ti];
        if (m >= 0) return m;
        bool result = false;
        switch (p[pi]) {
        case '*':
            for (size_t k = ti; k <= t.size() && !result; ++k)
                result = match(pi + 1, k);
            break;
        case '?':
            result = ti < t.size() && match(pi + 1, ti + 1);
            break;
        case '[':
            if (ti < t.size()) {
                const size_t end = close(pi);
                result = inSet(pi, end, static_cast<unsigned char>(t[ti])) && match(end + 1, ti + 1);
            }
            break;
        case '\\':
            if (pi + 1 == p.size())
                throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
            result = ti < t.size() && t[ti] == p[pi + 1] && match(pi + 2, ti + 1);
            break;
        default:
            result = ti < t.size() && t[ti] == p[pi] && match(pi + 1, ti + 1);
        }
        m = result;
        return result;
    }
};

std::string outcome(const std::string& pattern, const std::string& text, bool reference) {
    try {
        if (reference) {
            Reference r(pattern, text);
            return r.match(0, 0) ? "match" : "no match";
        }
        return GlobStyleMatch(pattern, text) ? "match" : "no match";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    if (split == std::string::npos) return 0;
    const std::string pattern = input.substr(0, split), text = input.substr(split + 1);
    if (pattern.size() > 64 || text.size() > 64) return 0;
    FUZZ_CHECK(outcome(pattern, text, true) == outcome(pattern, text, false));
    return 0;
}

#include "framework/util/glob_match.h"

#include <stdexcept>
#include <vector>

namespace {

class Matcher {
public:
    Matcher(const std::string& pattern, const std::string& text) : p_(pattern), t_(text) {}

    bool match(size_t pi, size_t ti) {
        if (pi == p_.size())
            return ti == t_.size();
        const char c = p_[pi];
        switch (c) {
        case '*':
            return matchStar(pi, ti);
        case '?':
            return ti < t_.size() && match(pi + 1, ti + 1);
        case '[': {
            if (ti == t_.size())
                return false;
            size_t close = 0;
            if (!inSet(pi, static_cast<unsigned char>(t_[ti]), close))
                return false;
            return match(close + 1, ti + 1);
        }
        case '\\':
            if (pi + 1 == p_.size())
                throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
            return ti < t_.size() && t_[ti] == p_[pi + 1] && match(pi + 2, ti + 1);
        default:
            return ti < t_.size() && t_[ti] == c && match(pi + 1, ti + 1);
        }
    }

private:
    // The star takes none, then one, then more bytes of the text, in that order (a malformed tail
    // raises its error only when one of these tries reaches it).  Tries that failed once fail
    // again, so they are remembered; that keeps patterns with many stars linear in practice.
    bool matchStar(size_t pi, size_t ti) {
        if (failed_.empty())
            failed_.assign((p_.size() + 1) * (t_.size() + 1), false);
        for (size_t k = ti; k <= t_.size(); ++k) {
            size_t slot = (pi + 1) * (t_.size() + 1) + k;
            if (failed_[slot])
                continue;
            if (match(pi + 1, k))
                return true;
            failed_[slot] = true;
        }
        return false;
    }

    // Builds the set of the bracket expression at `open` and tests the byte against it; `close`
    // receives the position of its ']'.
    bool inSet(size_t open, unsigned char byte, size_t& close) const {
        bool members[256] = {};
        bool negated = false;
        bool rangePending = false;
        if (open + 1 == p_.size())
            throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
        for (size_t j = 1;; ++j) {
            const size_t at = open + j;
            const unsigned char c = static_cast<unsigned char>(p_[at]);
            const bool leading = j == 1 || (j == 2 && negated);
            if (c == '-' && !leading) {
                rangePending = true;
            } else if (c == ']' && !leading) {
                if (rangePending)
                    members['-'] = true;
                close = at;
                break;
            } else if (c == '!' && j == 1) {
                negated = true;
            } else if (rangePending && c != '-' && c != ']' && c != '!') {
                const unsigned char first = static_cast<unsigned char>(p_[at - 2]);
                for (unsigned v = first; v <= c; ++v)
                    members[v] = true;
                rangePending = false;
            } else {
                members[c] = true;
            }
            if (at + 1 == p_.size())
                throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
        }
        return members[byte] != negated;
    }

    const std::string& p_;
    const std::string& t_;
    std::vector<bool> failed_;
};

} // namespace

bool GlobStyleMatch(const std::string& pattern, const std::string& text) {
    return Matcher(pattern, text).match(0, 0);
}

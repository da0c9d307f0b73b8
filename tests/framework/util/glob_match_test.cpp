#include "framework/util/glob_match.h"
#include "framework/util/system_attributes.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

TEST(GlobStyleMatch, Table) {
    const std::string manyA(200, 'a');
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"", "", true},        {"", "a", false},       {"*", "", true},         {"*", "any.thing/x", true},
        {"a*", "a", true},     {"a*b", "ab", true},    {"a*b", "axxb", true},   {"a*b", "axx", false},
        {"?", "", false},      {"?", "x", true},       {"??", "x", false},      {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false}, {"[!a-c]x", "dx", true}, {"[]]", "]", true},  {"[!]]", "a", true},
        {"[!]]", "]", false},  {"[a-]", "-", true},    {"[a-]", "a", true},     {"[a-]", "b", false},
        {"[z-a]", "z", true},  {"[z-a]", "m", false},  {"[z-a]", "a", false},   {"\\*", "*", true},
        {"\\*", "a", false},   {"\\\\", "\\", true},   {"\\a", "a", true},      {"\\a", "b", false},
        {"[-a]", "-", true},   {"[!-a]", "-", false},  {"[!-a]", "b", true},    {"[a\\]", "\\", true},
        {"a.b", "a.b", true},  {"a.b", "axb", false},  {"A", "a", false},       {"top.*.cpu?", "top.x.y.cpu3", true},
        {"[\x80-\xff]", "\xc3", true}, {"[!\x80-\xff]", "\x7f", true}, {"*a*a*a*a*a*a*a*a*b", manyA.c_str(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobStyleMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(GlobStyleMatch, ErrorsOnlyWhereMatchingReachesThem) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* error; // null: no error, no match
    };
    const Case cases[] = {
        {"ab\\", "ab", "In GlobStyleMatch(): '' must not be last char in pattern."},
        {"ab\\", "xb", nullptr},
        {"\\", "", "In GlobStyleMatch(): '' must not be last char in pattern."},
        {"[abc", "a", "In GlobStyleMatch(): Runaway ']' in pattern"},
        {"[", "", nullptr},
        {"[", "a", "In GlobStyleMatch(): Runaway ']' in pattern"},
        {"[]", "]", "In GlobStyleMatch(): Runaway ']' in pattern"},
        {"x[a", "y", nullptr},
        {"*[a", "bcd", "In GlobStyleMatch(): Runaway ']' in pattern"},
        {"a*\\", "b", nullptr},
        {"*a[", "ba", nullptr},
        {"*a[", "bab", "In GlobStyleMatch(): Runaway ']' in pattern"},
        {"a*b\\", "abxb", "In GlobStyleMatch(): '' must not be last char in pattern."},
    };
    for (const Case& c : cases) {
        if (!c.error) {
            EXPECT_FALSE(GlobStyleMatch(c.pattern, c.text)) << c.pattern;
            continue;
        }
        try {
            GlobStyleMatch(c.pattern, c.text);
            ADD_FAILURE() << "no error for " << c.pattern;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error) << c.pattern;
        }
    }
}

// Long texts and patterns: no stack growth per byte, no table of pattern x text size, and many
// stars against a near miss stay quadratic at worst.
TEST(GlobStyleMatch, LongInputs) {
    const std::string longA(200000, 'a');
    EXPECT_TRUE(GlobStyleMatch(longA, longA));
    EXPECT_FALSE(GlobStyleMatch(longA + "b", longA + "a"));
    EXPECT_TRUE(GlobStyleMatch("*" + longA.substr(1), longA));

    const std::string stars(4000, '*');
    EXPECT_FALSE(GlobStyleMatch(stars + "b", std::string(4000, 'a')));
    std::string starA;
    for (int i = 0; i < 2000; ++i)
        starA += "*a";
    EXPECT_FALSE(GlobStyleMatch(starA + "b", std::string(4000, 'a')));
    EXPECT_TRUE(GlobStyleMatch(starA, std::string(4000, 'a')));
    EXPECT_THROW(GlobStyleMatch(starA + "[", std::string(4000, 'a') + "x"), std::runtime_error);
}

// Against the C library on well-formed patterns: no unclosed brackets, no trailing backslash, no
// backslash, '[' or '^' inside brackets, and ascending ranges.
TEST(GlobStyleMatch, AgreesWithFnmatch) {
    std::mt19937 rng(2024);
    const char* atoms[] = {"a", "b", "c", "-", ".", "/", "*", "?", "*", "?", "[abc]", "[a-c]", "[!ab]",
                           "[]a]", "[!]a]", "[a-]", "[-b]", "[!-]", "[.-/]", "\\*", "\\?", "\\[", "\\a", "\\]", "]", "!"};
    const char nameChars[] = "abc-./*?[]!\\";
    int matches = 0;
    for (int i = 0; i < 30000; ++i) {
        std::string pattern;
        for (int n = int(rng() % 6); n >= 0; --n)
            pattern += atoms[rng() % (sizeof atoms / sizeof atoms[0])];
        std::string name;
        for (int n = int(rng() % 7); n > 0; --n)
            name += nameChars[rng() % (sizeof nameChars - 1)];
        bool expected = fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        ASSERT_EQ(GlobStyleMatch(pattern, name), expected) << "pattern '" << pattern << "' name '" << name << "'";
        matches += expected;
    }
    EXPECT_GT(matches, 500);
}

class Filter : public GlobalSystemAttributes {
public:
    void refresh() override {}
};

TEST(GlobalSystemAttributes, LastMatchingPatternDecides) {
    EXPECT_EQ(GlobalSystemAttributes::instance(), nullptr);
    {
        Filter filter;
        EXPECT_EQ(GlobalSystemAttributes::instance(), &filter);
        EXPECT_TRUE(filter.isIncluded("cluster.cpu0.vmid"));
        EXPECT_FALSE(filter.isIncluded("")); // never, not even without patterns
        filter.addExcludePattern("*");
        EXPECT_FALSE(filter.isIncluded("cluster.cpu0.vmid"));
        filter.addIncludePattern("cluster.*");
        filter.addIncludePattern("");
        filter.addExcludePattern("");
        EXPECT_TRUE(filter.isIncluded("cluster.cpu0.vmid"));
        EXPECT_FALSE(filter.isIncluded("bus.width"));
    }
    EXPECT_EQ(GlobalSystemAttributes::instance(), nullptr);

    Filter reversed;
    reversed.addIncludePattern("cluster.*");
    reversed.addExcludePattern("*");
    EXPECT_FALSE(reversed.isIncluded("cluster.cpu0.vmid"));
    EXPECT_FALSE(reversed.isIncluded("bus.width"));
    reversed.addIncludePattern("bus\\");
    EXPECT_THROW(reversed.isIncluded("bus.width"), std::runtime_error);
}

TEST(GlobalSystemAttributes, DestructorClearsTheInstanceEvenWhenReplaced) {
    auto* first = new Filter;
    Filter second;
    EXPECT_EQ(GlobalSystemAttributes::instance(), &second);
    delete first;
    EXPECT_EQ(GlobalSystemAttributes::instance(), nullptr);
}

} // namespace

namespace {

// Every text of up to `maxLen` bytes over `alphabet`.
std::vector<std::string> allTexts(const std::string& alphabet, size_t maxLen) {
    std::vector<std::string> out{""};
    for (size_t from = 0, len = 1; len <= maxLen; ++len) {
        const size_t to = out.size();
        for (size_t i = from; i < to; ++i)
            for (char c : alphabet)
                out.push_back(out[i] + c);
        from = to;
    }
    return out;
}

// '?' escaped, so that the C library reads it as itself.
std::string questionLiteral(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        if (c == '?') out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// Every pattern of letters, dots, '*' and '?' up to five bytes against every name up to four bytes,
// with the C library's fnmatch (no flags) as the judge; in the star-only mode '?' stands for itself.
TEST(GlobMatch, AgreesWithFnmatchOnEveryShortPattern) {
    const std::vector<std::string> patterns = allTexts("a.*?", 5);
    const std::vector<std::string> names = allTexts("a.?", 4);
    size_t matches = 0, starOnlyMatches = 0;
    for (const std::string& pattern : patterns) {
        const std::string literal = questionLiteral(pattern);
        for (const std::string& name : names) {
            const bool expected = fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
            ASSERT_EQ(vk::globMatch(pattern, name), expected) << "'" << pattern << "' / '" << name << "'";
            const bool expectedStarOnly = fnmatch(literal.c_str(), name.c_str(), 0) == 0;
            ASSERT_EQ(vk::globMatch(pattern, name, vk::GlobWildcards::StarOnly), expectedStarOnly)
                << "'" << pattern << "' / '" << name << "' (star only)";
            matches += expected;
            starOnlyMatches += expectedStarOnly;
        }
    }
    EXPECT_GT(matches, 10000u);
    EXPECT_GT(starOnlyMatches, 5000u);
}

TEST(GlobMatch, LongNearMissStaysLinearPerStar) {
    const std::string manyA(100000, 'a');
    EXPECT_FALSE(vk::globMatch("*a*a*a*b", manyA));
    EXPECT_TRUE(vk::globMatch("*a*a*a*a", manyA));
}

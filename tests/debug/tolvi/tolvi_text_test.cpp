// The protocol's text utilities: the rows of their rules, and glibc and Python as oracles.
// Deliberate differences from glibc fnmatch (flags 0), kept out of the generated patterns:
// - "a-c-e" in a bracket is a to e (fnmatch: a to c, then '-' and 'e');
// - a '[' without its ']' makes the pattern fail (fnmatch matches a literal '[');
// - a trailing backslash makes the pattern fail (fnmatch matches a literal backslash);
// - '^' after '[' is an ordinary member, '[:class:]' has no meaning and a backslash inside
//   brackets is a member (fnmatch negates, names a class, escapes).
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_text.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <random>
#include <sstream>

namespace {

using namespace tolvi::impl;
using namespace tolvitest;
using tolvi::r0main::formatHex;
using tolvi::r0main::printU64Array;

// Form feed stays outside the set, though C's isspace counts it as white space, so trim can't be
// rewritten with isspace without breaking the second and third rows. Text made up of trimmed bytes
// alone becomes empty.
TEST(TolviText, TrimUsesFiveWhiteSpaceBytesAndKeepsFormFeed) {
    EXPECT_EQ(trim(" \t\v\r\nabc d \n\r\v\t "), "abc d");
    EXPECT_EQ(trim("abc\f"), "abc\f");
    EXPECT_EQ(trim("\fabc"), "\fabc");
    EXPECT_EQ(trim(" \t\n"), "");
    EXPECT_EQ(toLower("MiXeD 12-Ab"), "mixed 12-ab");
}

// The text is trimmed and its case ignored, then it must be a known word or a number as a whole.
// Numbers give true unless they are zero, and nan counts as false. Empty or blank text, an unknown
// word and "1 2" set the error and return false.
TEST(TolviText, ParseBoolRows) {
    struct Row {
        const char* text;
        bool value;
        bool error;
    } rows[] = {
        {" Yes ", true, false}, {"ENABLED", true, false}, {"t", true, false},    {"Disable", false, false},
        {"n", false, false},    {"0x0", false, false},    {"0.0", false, false}, {"-3", true, false},
        {"1e3", true, false},   {"nan", false, false},    {"inf", true, false},  {"010", true, false},
        {"", false, true},      {"maybe", false, true},   {"1 2", false, true},  {"  ", false, true},
    };
    for (const Row& r : rows) {
        // The flag starts as the opposite of what the row expects, so the row also fails when
        // parseBool leaves it untouched.
        bool error = !r.error;
        EXPECT_EQ(parseBool(r.text, error), r.value) << r.text;
        EXPECT_EQ(error, r.error) << r.text;
    }
}

// Suffixes are powers of 1024 and their case counts: "4k" is 4 * 1024 = 4096, but "1K" is an
// error. The suffix must follow the digits directly and end the text. Overflow is no error: "32E"
// is 2^5 * 2^60 = 2^65, which wraps to 0, while digits too large for 64 bits give UINT64_MAX. On
// an error the value is 0.
TEST(TolviText, ParseUintWithSuffixRows) {
    struct Row {
        const char* text;
        uint64_t value;
        bool error;
    } rows[] = {
        {"4k", 4096, false},
        {"0x10M", 16777216, false},
        {"1G", 1ull << 30, false},
        {"1E", 1ull << 60, false},
        {"32E", 0, false},
        {"3P", 3ull << 50, false},
        {"1K", 0, true},
        {"1kB", 0, true},
        {"1 k", 0, true},
        {"", 0, true},
        {"k", 0, true},
        {"-1", UINT64_MAX, false},
        {" 7", 7, false},
        {"7 ", 0, true},
        {"010", 8, false},
        {"99999999999999999999", UINT64_MAX, false},
    };
    for (const Row& r : rows) {
        bool error = !r.error;
        EXPECT_EQ(parseUintWithSuffix(r.text, error), r.value) << r.text;
        EXPECT_EQ(error, r.error) << r.text;
    }
}

// The number forms of parseBool, parseUintWithSuffix and getEnvU64 against glibc's own conversions.
TEST(TolviText, NumberFormsAgreeWithGlibc) {
    // The list holds texts where a conversion stops early ("12ab", "0x", "1e"), consumes nothing
    // ("", "-"), or leaves its range ("1e400", 2^64, one below the smallest signed 64-bit number).
    // A new form is run through all three functions by the loop below.
    const char* forms[] = {"0",
                           "17",
                           "-17",
                           "0x1f",
                           "0X1F",
                           "017",
                           "09",
                           "-0x10",
                           "+5",
                           "1e3",
                           "1.5",
                           ".5",
                           "0x1p4",
                           "nan",
                           "-inf",
                           "1e400",
                           "0.0",
                           "-0",
                           "12ab",
                           "0x",
                           "",
                           "-",
                           "1e",
                           "  42",
                           "4294967296",
                           "18446744073709551615",
                           "18446744073709551616",
                           "-9223372036854775809",
                           "infinity",
                           "0x1.8p1"};
    for (const char* f : forms) {
        // parseBool: whole-text strtoll, else whole-text strtod.
        char* stop;
        // Base 0 reads "0x" as hex and a leading 0 as octal. "09" therefore stops at the 9 and
        // isn't whole as an integer, but strtod then takes it whole as 9, so parseBool must return
        // true.
        long long i = std::strtoll(f, &stop, 0);
        // Both halves are needed: for "" the stop already points at the terminator, and just the
        // first half tells that nothing was converted.
        bool intWhole = stop != f && *stop == '\0';
        // The same stop pointer is used again here, so intWhole has to be worked out before this
        // call.
        double d = std::strtod(f, &stop);
        bool dblWhole = stop != f && *stop == '\0';
        bool error = false;
        bool got = parseBool(f, error);
        // A text such as "t" is no number to glibc, yet parseBool knows it as a word. Such forms
        // would have to skip the number comparison; none of the present ones does.
        std::string t = trim(f);
        bool word = false;
        for (const char* w : {"t", "f", "n", "y"})
            word = word || t == w;
        if (!word) {
            EXPECT_EQ(error, !intWhole && !dblWhole) << f;
            // The integer reading goes first and the double is used when that fails: "-0" is
            // decided as integer 0, "0.0" as a double.
            if (intWhole) {
                EXPECT_EQ(got, i != 0) << f;
            } else if (dblWhole) {
                // NaN compares unequal to 0.0, so without the isnan test "nan" would be expected
                // to give true.
                EXPECT_EQ(got, d != 0.0 && !std::isnan(d)) << f;
            }
        }
        // parseUintWithSuffix without a suffix: whole-text strtoull.
        unsigned long long u = std::strtoull(f, &stop, 0);
        bool uWhole = stop != f && *stop == '\0';
        error = false;
        uint64_t v = parseUintWithSuffix(f, error);
        EXPECT_EQ(error, !uWhole) << f;
        // The values are compared for whole texts alone, since on "12ab" strtoull still returns 12
        // while parseUintWithSuffix reports an error.
        if (uWhole) {
            EXPECT_EQ(v, u) << f;
        }
        // getEnvU64: strtoull of the variable's text, stopping where it stops.
        vltest::ScopedEnv number("VL_TOLVI_TEST_NUMBER", f);
        // Unlike the two parsers, getEnvU64 accepts a number followed by other text: "12ab" gives
        // 12. A variable that is set but holds no number gives 0 and not the default 99.
        EXPECT_EQ(getEnvU64("VL_TOLVI_TEST_NUMBER", 99), std::strtoull(f, nullptr, 0)) << f;
    }
    // The default is returned when the variable is absent. The null text stands for that here, in
    // contrast to the empty text in the loop.
    vltest::ScopedEnv unset("VL_TOLVI_TEST_NUMBER", nullptr);
    EXPECT_EQ(getEnvU64("VL_TOLVI_TEST_NUMBER", 99), 99u);
    EXPECT_NE(getProcessId(), 0u);
}

// The pattern must cover the entire name, and a bracket needs one character, so "[!a]" fails on
// "". A ']' directly after '[' or "[!" is a member, as is a '-' at either end. The last row needs
// bytes compared as unsigned: as signed chars, 0xff would be -1 and the range from 1 would hold
// nothing.
TEST(TolviText, WildcardRows) {
    struct Row {
        const char* pattern;
        const char* name;
        bool match;
    } rows[] = {
        {"cpu*", "cpu0", true},
        {"cpu*", "cpu", true},
        {"cpu?", "cpu", false},
        {"[!a]", "", false},
        {"[!a]", "b", true},
        {"[!a]", "a", false},
        {"c[a-c]u", "cbu", true},
        {"c[a-c]u", "cdu", false},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a[b", "a[b", false},
        {"a[b", "ab", false},
        {"a\\", "a\\", false},
        {"a\\", "a", false},
        {"[a-c-e]", "d", true},
        {"[a-c-e]", "-", false},
        {"[]a]", "]", true},
        {"[!]a]", "]", false},
        {"[-a]", "-", true},
        {"[a-]", "-", true},
        {"*a*b", "xxaxxbxb", true},
        {"*a*b", "xxaxxbx", false},
        {"top.*.core?", "top.cluster.core3", true},
        {"", "", true},
        {"", "a", false},
        {"**", "", true},
        {"CPU", "cpu", false},
        {"[\x01-\xff]", "\x80", true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(wildcardMatch(r.pattern, r.name), r.match) << r.pattern << " / " << r.name;
        // The same row goes through std::string arguments too, so that both ways of calling give
        // one answer.
        EXPECT_EQ(wildcardMatch(std::string(r.pattern), std::string(r.name)), r.match) << r.pattern;
    }
}

// Trying every split of the name at each star would multiply the work with each further star and
// in practice not end on these inputs. A change to the matcher that brings back such backtracking
// shows up here as a hanging test.
TEST(TolviText, WildcardWorkStaysBoundedForManyStars) {
    std::string pattern(30, '*');
    pattern += 'b';
    std::string name(200, 'a');
    EXPECT_FALSE(wildcardMatch(pattern, name));
    pattern = "a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c";
    EXPECT_FALSE(wildcardMatch(pattern, name));
    // With the last letter changed, the same star-heavy pattern has to succeed, so a matcher that
    // simply gives up on many stars fails.
    name.back() = 'c';
    EXPECT_TRUE(wildcardMatch(pattern, name));
}

// Generated patterns of the subset shared with glibc fnmatch.
TEST(TolviText, WildcardAgreesWithFnmatch) {
    // The seed is fixed and the C++ standard defines the output of mt19937, so a failing round
    // comes back on every run.
    std::mt19937 rng(20261214);
    // Gives 0 to n - 1. The plain remainder keeps the sequence equal across standard libraries,
    // which uniform_int_distribution doesn't promise.
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    const std::string alphabet = "abc.-]*";
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        for (unsigned n = pick(7); n > 0; --n) {
            switch (pick(6)) {
            case 0:
                pattern += '*';
                break;
            case 1:
                pattern += '?';
                break;
            case 2:
                // A character is added right after the backslash, so no pattern ends in a lone
                // backslash, where the two matchers differ.
                pattern += '\\';
                pattern += alphabet[pick(unsigned(alphabet.size()))];
                break;
            case 3: {
                pattern += '[';
                if (pick(3) == 0) pattern += '!';
                // Here the ']' comes straight after '[' or "[!", the one place where it is a
                // member and doesn't close the bracket.
                if (pick(4) == 0) pattern += ']';
                unsigned members = 1 + pick(3);
                for (unsigned m = 0; m < members; ++m) {
                    char lo = char('a' + pick(4));
                    pattern += lo;
                    if (pick(3) == 0) {
                        pattern += '-';
                        // The upper end is the lower one plus 0 to 2, so ranges don't run
                        // backwards: from 'd' the furthest is 'f'.
                        pattern += char(lo + pick(3));
                        if (m + 1 < members) pattern += 'x'; // no range continued from its end
                    }
                }
                // A '-' just before the closing bracket is a plain member in both matchers, even
                // after a range: "[a-c-]" is a to c and '-'.
                if (pick(4) == 0) pattern += '-';
                pattern += ']';
                break;
            }
            default:
                pattern += "abc."[pick(4)];
                break;
            }
        }
        std::string name;
        for (unsigned n = pick(7); n > 0; --n)
            name += "abcde.-]*"[pick(9)];
        // With flags 0, fnmatch gives '/' and a leading '.' no special meaning, which fits the
        // dotted names used here.
        bool expected = ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        ASSERT_EQ(wildcardMatch(pattern, name), expected)
            << "pattern '" << pattern << "' name '" << name << "'";
    }
}

// A child needs a '.' after the parent's name, so "topcpu" isn't below "top", and the empty parent
// takes in every name. The IgnoreCase helpers differ in length handling: one accepts a longer
// text, the other needs equal lengths.
TEST(TolviText, NamesPrefixesAndCase) {
    EXPECT_TRUE(isNameOrChildOf("top.cpu", "top"));
    EXPECT_FALSE(isNameOrChildOf("topcpu", "top"));
    EXPECT_TRUE(isNameOrChildOf("top", "top"));
    EXPECT_TRUE(isNameOrChildOf("x", ""));
    EXPECT_FALSE(isNameOrChildOf("to", "top"));
    EXPECT_TRUE(startsWith("abc", ""));
    EXPECT_FALSE(startsWith("ab", "abc"));
    EXPECT_TRUE(startsWithIgnoreCase("Content-Length: 5", "content-length"));
    EXPECT_FALSE(startsWithIgnoreCase("Con", "content"));
    EXPECT_TRUE(equalsIgnoreCase("Upgrade", "UPGRADE"));
    EXPECT_FALSE(equalsIgnoreCase("Upgrade", "Upgrades"));
    EXPECT_TRUE(contains("a.b.c", ".b."));
    EXPECT_FALSE(contains("a.b.c", "bc"));
}

TEST(TolviText, SplitReplaceIdentifierAndFloatRows) {
    using V = std::vector<std::string>;
    // The third argument limits the number of cuts, 0 meaning no limit: with 1, "a,b,c" becomes
    // "a" and "b,c". The fourth trims each part. Empty parts are kept, yet an empty text gives no
    // parts at all and not one empty part.
    EXPECT_EQ(splitString(",", ',', 0, false), (V{"", ""}));
    EXPECT_EQ(splitString(" a , b ", ',', 0, true), (V{"a", "b"}));
    EXPECT_EQ(splitString("a,,b", ',', 0, false), (V{"a", "", "b"}));
    EXPECT_EQ(splitString("a,", ',', 0, false), (V{"a", ""}));
    EXPECT_EQ(splitString("a,b,c", ',', 1, false), (V{"a", "b,c"}));
    EXPECT_EQ(splitString("a,b,c", ',', 2, false), (V{"a", "b", "c"}));
    EXPECT_EQ(splitString("", ',', 0, false), V{});

    std::string t = "aaa";
    // The search must go on behind the inserted text. Looking at it again would find the new "a"
    // each time and not end.
    replaceAll(t, "a", "aa");
    EXPECT_EQ(t, "aaaaaa");
    t = "x.y.z";
    replaceAll(t, ".", "::");
    EXPECT_EQ(t, "x::y::z");
    // An empty search text leaves the string as it is; it would match at every position.
    replaceAll(t, "", "!");
    EXPECT_EQ(t, "x::y::z");

    // A leading digit gets an underscore in front, and other bytes that don't fit become one
    // underscore each, so the byte 0xc3 turns into a single '_'.
    EXPECT_EQ(makeIdentifier("3d-view"), "_3d_view");
    EXPECT_EQ(makeIdentifier(""), "");
    EXPECT_EQ(makeIdentifier("r0.cpsr\xc3"), "r0_cpsr_");

    // This judges by marker letters and doesn't validate: "P" passes. In hex text an 'e' is a
    // digit, so "0x1e3" is no float, while the exponent letter 'p' makes "0x1p4" one.
    struct Row {
        const char* text;
        bool isFloat;
    } floats[] = {{"1.5", true}, {"0x1p4", true}, {"1e3", true},  {"0x1e3", false}, {"-0x10", false},
                  {"e", false},  {"12", false},   {"-1E5", true}, {"-0X1E", false}, {"P", true}};
    for (const Row& r : floats)
        EXPECT_EQ(looksLikeFloat(r.text), r.isFloat) << r.text;
}

TEST(TolviText, HexListsAndFormatting) {
    std::ostringstream os;
    printU64Array(os, {1, 255});
    EXPECT_EQ(os.str(), "[0x1, 0xFF]");
    os.str("");
    printU64Array(os, {});
    EXPECT_EQ(os.str(), "[]");
    // The last argument pads to full width, two digits for a byte and sixteen for a word. Without
    // it leading zeros go, so 0x0A prints as "A".
    EXPECT_EQ(joinHexBytes({0x0A, 0xFF, 0x00}, " ", true), "0A FF 00");
    EXPECT_EQ(joinHexBytes({0x0A, 0xFF, 0x00}, ",", false), "A,FF,0");
    EXPECT_EQ(joinHexU64({1, 0xDEADBEEF}, ":", true), "0000000000000001:00000000DEADBEEF");

    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        // The shift is 0 to 63, which spreads the values over all widths instead of mostly 64-bit
        // ones and keeps the shift defined.
        uint64_t v = rng() >> (rng() % 64);
        char buf[80];
        // The default format ends in a period: 255 gives "0xFF.", unlike the elements printed by
        // printU64Array.
        std::snprintf(buf, sizeof buf, "0x%llX.", (unsigned long long)v);
        EXPECT_EQ(formatHex(v), buf);
        std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)v);
        EXPECT_EQ(formatHex(v, "%016llx"), buf);
    }
    // At most 79 characters.
    EXPECT_EQ(formatHex(5, "%0100llu").size(), 79u);
}

// The number is padded to the count of decimals plus 4, so one decimal gives "  1.5". The second
// argument picks 1024 as the step, the third drops the decimals of a whole number. Zero ends at
// the smallest prefix, and a number too large for the last one overflows its width.
TEST(TolviText, SiPrefixes) {
    EXPECT_EQ(formatWithSiPrefix(1, true, false, 1536), "  1.5 k");
    EXPECT_EQ(formatWithSiPrefix(2, false, false, 0.0025), "  2.50 m");
    EXPECT_EQ(formatWithSiPrefix(2, false, true, 12), "  12 ");
    EXPECT_EQ(formatWithSiPrefix(2, false, false, 12), " 12.00 ");
    EXPECT_EQ(formatWithSiPrefix(0, false, false, 0), "   0 y");
    EXPECT_EQ(formatWithSiPrefix(1, false, false, 2.5e30), "2500000.0 Y");
    // Against snprintf with the prefix the scaling picks.
    struct Row {
        double value;
        bool base1024;
        double scaled;
        const char* prefix;
    } rows[] = {{999.0, false, 999.0, ""}, {1000.0, false, 1.0, "k"}, {1023.0, true, 1023.0, ""},
                {3e9, false, 3.0, "G"},    {5e-7, false, 500.0, "n"}, {0.5, true, 0.5, ""}};
    for (const Row& r : rows) {
        char buf[64];
        // Width 7 is 3 decimals plus 4. An empty prefix prints nothing, but the space before it
        // stays.
        std::snprintf(buf, sizeof buf, "%*.*f %.1s", 7, 3, r.scaled, r.prefix);
        EXPECT_EQ(formatWithSiPrefix(3, r.base1024, false, r.value), buf) << r.value;
    }
}

TEST(TolviText, StringPrintfOfAnyLength) {
    std::string big(3000, 'x');
    std::string s = stringprintf("<%s|%d|%s>", big.c_str(), 42, big.c_str());
    char* expected = nullptr;
    // asprintf allocates the text, which is freed below. The assertion stops the test before the
    // pointer is used, because its value isn't defined after a failure.
    ASSERT_GT(::asprintf(&expected, "<%s|%d|%s>", big.c_str(), 42, big.c_str()), 0);
    EXPECT_EQ(s, expected);
    std::free(expected);
    // 1023 and 1024 characters lie on both sides of what a 1024-byte buffer can hold with its
    // terminator, where a formatter with a fixed first try would cut the last one off.
    EXPECT_EQ(stringprintf("%s", std::string(1023, 'y').c_str()).size(), 1023u);
    EXPECT_EQ(stringprintf("%s", std::string(1024, 'y').c_str()).size(), 1024u);
    EXPECT_EQ(stringprintf("%5.2f|%-4s|%llx", 3.14159, "ab", 255ull), " 3.14|ab  |ff");
}

TEST(TolviText, QuotingRows) {
    struct Row {
        std::string text;
        std::string quoted;
    } rows[] = {
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {std::string("\b\t\n\f\r\x01\x1f\x7f", 8), "\"\\b\\t\\n\\f\\r\\u0001\\u001f\\u007f\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\xc3\xa9", "\"\\u00e9\""},
        {"\xe2\x82\xac", "\"\\u20ac\""},
        {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {"\xc3", "\"\\u00c3\""},
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"\xff"
         "a",
         "\"\\u00ffa\""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(toQuotedString(r.text, true), r.quoted) << toHex(r.text);
        EXPECT_EQ(toQuotedString(r.text, false), r.quoted.substr(1, r.quoted.size() - 2));
    }
    std::ostringstream os;
    // The stream is set to hex beforehand, and the 255 after the string has to come out in
    // decimal: the writer leaves the stream in decimal, so a caller can't count on its earlier
    // base.
    os << std::hex;
    writeJsonString(os, "x", 1, true);
    os << 255;
    EXPECT_EQ(os.str(), "\"x\"255");
    os.str("");
    printQuotedStringList(os, {"a", "b\"c"});
    EXPECT_EQ(os.str(), "[\"a\", \"b\\\"c\"]");
}

TEST(TolviText, Utf8VerdictsAgreeWithPython) {
    vltest::TempDir dir;
    auto run = vltest::runCommand(oracle() + " utf8 1214 20000 > " + vltest::shellQuote(dir.file("v")));
    ASSERT_EQ(run.status, 0) << run.output;
    auto lines = vltest::splitLines(vltest::readFile(dir.file("v")));
    // Two lines of verdict tables come first, then the 20000 generated texts.
    ASSERT_EQ(lines.size(), 20002u);
    const std::string& shortOnes = lines[0];
    // One character per verdict: the 256 single bytes, followed by the 65536 byte pairs.
    ASSERT_EQ(shortOnes.size(), 256u + 65536u);
    for (unsigned a = 0; a < 256; ++a) {
        char s[1] = {char(a)};
        ASSERT_EQ(isValidUtf8(s, 1), shortOnes[a] == '1') << a;
    }
    for (unsigned i = 0; i < 65536; ++i) {
        // The first byte is the high half of the index, so the pair C3 A9 is found at 256 +
        // 0xC3A9.
        char s[2] = {char(i >> 8), char(i)};
        ASSERT_EQ(isValidUtf8(s, 2), shortOnes[256 + i] == '1') << std::hex << i;
    }
    const std::string& threes = lines[1];
    // Three-byte texts are covered for the sixteen lead bytes E0 to EF; the bits of the index
    // above 16 choose the lead byte.
    ASSERT_EQ(threes.size(), 16u * 65536u);
    for (unsigned i = 0; i < threes.size(); ++i) {
        char s[3] = {char(0xE0 + (i >> 16)), char(i >> 8), char(i)};
        ASSERT_EQ(isValidUtf8(s, 3), threes[i] == '1') << std::hex << (0xE00000 + i);
    }
    for (size_t i = 2; i < lines.size(); ++i) {
        std::string bytes = fromHex(lines[i].substr(0, lines[i].find(' ')));
        ASSERT_EQ(isValidUtf8(bytes.data(), bytes.size()), lines[i].back() == '1') << lines[i];
    }
}

TEST(TolviText, QuotedTextReadsBackThroughPythonJson) {
    std::mt19937 rng(99);
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "\"\\/",
                                      std::string("\0\x01\x1f\x7f", 4),
                                      "caf\xc3\xa9",
                                      "\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
                                      "\xef\xbf\xbd"};
    // ED 9F BF and EE 80 80 are U+D7FF and U+E000, the neighbours of the surrogate range, which
    // must pass as ordinary characters.
    const char* pieces[] = {"a",
                            "\"",
                            "\\",
                            "\n",
                            "\x01",
                            "\x7f",
                            "\xc3\xa9",
                            "\xe6\x97\xa5",
                            "\xf0\x9d\x84\x9e",
                            "\xed\x9f\xbf",
                            "\xee\x80\x80",
                            "/",
                            " ",
                            "\t"};
    for (int i = 0; i < 300; ++i) {
        std::string t;
        for (unsigned n = rng() % 12; n > 0; --n)
            t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        texts.push_back(t);
    }
    vltest::TempDir dir;
    std::string input;
    for (const std::string& t : texts) {
        ASSERT_TRUE(isValidUtf8(t.data(), t.size()));
        std::string q = toQuotedString(t, true);
        // Quoted text is printable ASCII throughout, so 0x7F has to be escaped as well, although
        // JSON itself allows it raw.
        for (unsigned char c : q)
            ASSERT_TRUE(c >= 0x20 && c < 0x7F) << q;
        input += toHex(q) + "\n";
    }
    dir.write("in", input);
    auto run = vltest::runCommand(oracle() + " json-loads < " + vltest::shellQuote(dir.file("in")));
    ASSERT_EQ(run.status, 0) << run.output;
    auto lines = vltest::splitLines(run.output);
    // Texts and lines are paired by index, so the counts must agree first. The first text is empty
    // and its answer is an empty line, which has to survive the splitting.
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(lines[i], toHex(texts[i])) << toQuotedString(texts[i], true);
}

} // namespace

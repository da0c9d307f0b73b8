/*
 * Checks the text helpers: booleans, number formatting and parsing, replacing, escaping, quoting,
 * splitting, trimming and path names. Most tests walk a table of inputs and expected results.
 * Where an independent judge exists it is used as well: parsing is compared with strtoull on
 * random texts, and escaped strings are compiled by gcc, whose program prints the bytes back for
 * comparison. Unescaping is checked against escaping by a round trip. The random generators have
 * fixed seeds, so a failure repeats on the next run.
 */
#include "framework/util/string_conversions.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>

namespace {

TEST(StringToBool, VocabularyAndErrorFlag) {
    struct Case {
        const char* text;
        bool value;
        bool error;
    };
    // Letter case is ignored, but the whole text must match a word: blanks are not trimmed, and
    // "01" or "2" is not read as a number. Anything else gives false with the error flag set.
    const Case cases[] = {
        {"TRUE", true, false}, {"Yes", true, false}, {"ON", true, false}, {"T", true, false},
        {"1", true, false},    {"y", true, false},   {"0", false, false}, {"No", false, false},
        {"OFF", false, false}, {"F", false, false},  {"n", false, false}, {"false", false, false},
        {" true", false, true}, {"2", false, true},  {"", false, true},   {"true ", false, true},
        {"01", false, true},
    };
    for (const Case& c : cases) {
        bool error = !c.error; // the flag is written on every call
        EXPECT_EQ(vk::stringToBool(c.text, &error), c.value) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // The flag is optional; without it, unknown text cannot be told from a real false.
        EXPECT_EQ(vk::stringToBool(c.text), c.value) << c.text;
    }
    EXPECT_EQ(vk::boolToString(true), "true");
    EXPECT_EQ(vk::boolToString(false), "false");
}

TEST(Format, NumbersWidthsAndWideFields) {
    EXPECT_EQ(vk::formatUnsigned(2000, "%d"), "2000");
    EXPECT_EQ(vk::formatUnsigned(7, "id=%u"), "id=7");
    // The casts choose between the signed and unsigned overloads, and the length modifier in the
    // format has to match the 64-bit argument.
    EXPECT_EQ(vk::formatInteger(uint64_t(255), "0x%lX"), "0xFF");
    EXPECT_EQ(vk::formatInteger(int64_t(-5), "%ld"), "-5");
    EXPECT_EQ(vk::formatInteger(42, "%d byte"), "42 byte"); // plain int picks the signed overload
    EXPECT_EQ(vk::formatDouble(1.5, "%.2f"), "1.50");
    // The width goes to the format before the value.
    EXPECT_EQ(vk::formatUnsigned(5, "%*u", 4), "   5");
    EXPECT_EQ(vk::formatInteger(uint64_t(0xab), "%0*lx", 6), "0000ab");
    // 2.25 is exact in binary, so one decimal is a tie that rounds to the even digit, 2.2; three
    // blanks fill the width of 6.
    EXPECT_EQ(vk::formatDouble(2.25, "%*.1f", 6), "   2.2");

    // Texts longer than any small buffer come back whole.
    std::string wide = vk::formatUnsigned(7, "%*u", 300);
    ASSERT_EQ(wide.size(), 300u);
    EXPECT_EQ(wide, std::string(299, ' ') + "7");
    std::string digits = vk::formatDouble(1.0 / 3.0, "%.150f");
    // "0." plus 150 decimals makes 152 characters.
    EXPECT_EQ(digits.size(), 152u);
    EXPECT_EQ(digits.substr(0, 8), "0.333333");
    // These two results need 80 and 81 bytes with the terminator, so a change to buffer sizes is
    // tested on both sides of that length.
    EXPECT_EQ(vk::formatInteger(uint64_t(1), "%079lu"), std::string(78, '0') + "1");
    EXPECT_EQ(vk::formatInteger(uint64_t(1), "%080lu"), std::string(79, '0') + "1");
}

// `consumed` counts from the start of the text, including blanks, sign, prefix and unit letter: "
// -42" consumes 5.
struct ConversionCase {
    const char* text;
    int base;
    int64_t value;
    size_t consumed;
};

// Escapes the text so that tabs and newlines in a case stay readable in the test output.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << vk::escapeCString(c.text, false) << "_base" << c.base; }

class ParseInteger : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ParseInteger, ValueAndEnd) {
    const ConversionCase& c = GetParam();
    const char* end = nullptr;
    EXPECT_EQ(vk::parseInteger(c.text, &end, c.base), c.value);
    EXPECT_EQ(size_t(end - c.text), c.consumed);
    // The end pointer may be null; the value must not depend on it.
    EXPECT_EQ(vk::parseInteger(c.text, nullptr, c.base), c.value);
}

// Base 0 takes the base from the prefix, so "09" is octal and stops after the 0. A unit letter
// multiplies by a power of 1024, but only after decimal digits: "12k" is 12 * 1024 = 12288 in base
// 10, yet 18 in base 16 with the k left unread. Blanks, sign and prefix count as consumed even
// when no digit follows. "16384p" is 2^14 * 2^50 = 2^64, which leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInteger,
    ::testing::Values(ConversionCase{"0x1F", 0, 31, 4}, ConversionCase{"0b101", 0, 5, 5}, ConversionCase{"017", 0, 15, 3},
                      ConversionCase{"09", 0, 0, 1}, ConversionCase{"  -42", 0, -42, 5}, ConversionCase{"4k", 0, 4096, 2},
                      ConversionCase{"2M", 0, 2097152, 2}, ConversionCase{"1g", 0, int64_t(1) << 30, 2},
                      ConversionCase{"3t", 0, int64_t(3) << 40, 2}, ConversionCase{"1p", 0, int64_t(1) << 50, 2},
                      ConversionCase{"0x10k", 0, 16, 4}, ConversionCase{"k", 0, 0, 0}, ConversionCase{"0x", 0, 0, 2},
                      ConversionCase{"+7z", 0, 7, 2}, ConversionCase{"ff", 16, 255, 2}, ConversionCase{"0XfF", 16, 255, 4},
                      ConversionCase{"0b11", 2, 3, 4}, ConversionCase{"12k", 10, 12288, 3}, ConversionCase{"12k", 16, 18, 2},
                      ConversionCase{"zz", 36, 35 * 36 + 35, 2}, ConversionCase{"0", 0, 0, 1}, ConversionCase{"", 0, 0, 0},
                      ConversionCase{" \t\n-", 0, 0, 4},
                      // 2^64 + 1 wraps to 1; 16p shifts out of range.
                      ConversionCase{"18446744073709551617", 0, 1, 20}, ConversionCase{"16384p", 0, 0, 6}));

// Against the C library where the two grammars coincide: no 0b prefix, no unit suffix, no
// overflow, and no "0x" without digits after it.
TEST(ParseIntegerOracle, AgreesWithStrtoull) {
    std::mt19937 rng(1234);
    const char* blanks[] = {"", " ", "\t ", "\n"};
    const char* signs[] = {"", "+", "-"};
    // Some trailers extend the number in one base and end it in another: "9" is a digit in decimal
    // but stops an octal number, and "z" is a digit only in base 36.
    const char* trailers[] = {"", " 5", "z", "_", "9", "8", "x", ".5"};
    const char digitChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFXYZ";
    int checked = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        // About a third of the rounds use base 0; the rest draw from 2 to 36.
        int base = int(rng() % 3) == 0 ? 0 : 2 + int(rng() % 35);
        std::string text = std::string(blanks[rng() % 4]) + signs[rng() % 3];
        // The base the digits are drawn for. It differs from `base` only when that is 0 and the
        // prefix decides.
        int digitBase = base;
        if (base == 0) {
            switch (rng() % 3) {
            case 0: text += "0x"; digitBase = 16; break;
            case 1: text += "0"; digitBase = 8; break;
            // Starts with 1 to 9, since a leading 0 would make the number octal.
            default: text += char('1' + rng() % 9); digitBase = 10; break;
            }
        } else if (base == 16 && rng() % 2) {
            text += "0x";
        }
        // Twelve digits fit in 64 bits even in base 36, where 36^12 is about 4.7e18. A trailer
        // that counts as a thirteenth digit can overflow, and such texts are skipped through
        // ERANGE.
        int count = 1 + int(rng() % 12);
        for (int i = 0; i < count; ++i) {
            char d;
            // Draws again until the character is a digit of `digitBase`: letters count from 10 in
            // either case, so 'f' is 15 and passes for base 16 but not for base 15.
            do
                d = digitChars[rng() % (sizeof digitChars - 1)];
            while (!(std::strchr("0123456789", d) ? d - '0' < digitBase
                                                  : (std::tolower(d) - 'a' + 10) < digitBase));
            text += d;
        }
        text += trailers[rng() % 8];

        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // skip valid texts.
        errno = 0;
        char* cEnd = nullptr;
        unsigned long long expected = std::strtoull(text.c_str(), &cEnd, base);
        if (errno == ERANGE)
            continue;
        // "0x" without hex digits after it: the C library reads just the "0".
        if (base == 16 && (*cEnd == 'x' || *cEnd == 'X'))
            continue;
        const char* end = nullptr;
        int64_t value = vk::parseInteger(text.c_str(), &end, base);
        // A unit letter after decimal digits is ours only.
        if (base == 0 || base == 10) {
            char next = *cEnd;
            if (std::strchr("kmgtpKMGTP", next) && (base == 10 || digitBase == 10))
                continue;
        }
        // Compared as unsigned because strtoull negates in unsigned arithmetic: "-5" gives 2^64 -
        // 5, the same bits as the signed -5.
        ASSERT_EQ(uint64_t(value), uint64_t(expected)) << "text '" << text << "' base " << base;
        ASSERT_EQ(end, cEnd) << "text '" << text << "' base " << base;
        ++checked;
    }
    // Guards against the skips above growing until the loop compares next to nothing.
    EXPECT_GT(checked, 15000);
}

TEST(ReplaceAll, NonOverlappingAndNotRescanned) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
        int count;
    };
    // Matching resumes after the replaced part: "aaa" with "aa" to "b" gives "ba", and "x" to "xx"
    // does not loop on its own output. An empty search text changes nothing and returns 0.
    const Case cases[] = {
        {"aaa", "aa", "b", "ba", 1},      {"abc", "", "x", "abc", 0},   {"a\\b\\c", "\\", "/", "a/b/c", 2},
        {"xx", "x", "xx", "xxxx", 2},     {"", "a", "b", "", 0},        {"abab", "ab", "", "", 2},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(vk::replaceAll(text, c.from, c.to), c.count) << c.text;
        EXPECT_EQ(text, c.result) << c.text;
    }
    std::string path = "dir\\sub\\file";
    vk::toForwardSlashes(path);
    EXPECT_EQ(path, "dir/sub/file");
}

TEST(Escape, TableOfBytes) {
    struct Case {
        unsigned char byte;
        unsigned char next;
        bool specials;
        const char* out;
    };
    // The following byte decides the form. A hex escape in C runs on through every hex digit, so
    // before one the three-digit octal form is used: 27 before 'A' is \033, but before 'z' it is
    // \x1b. The double quote is octal whatever follows. With specials on, '@' is escaped, and so
    // is a '?' that stands before another '?'.
    const Case cases[] = {
        {27, 'A', false, "\\033"}, {27, 'z', false, "\\x1b"}, {12, 0, false, "\\x0c"},
        {'"', 0, false, "\\042"},  {'"', 'a', false, "\\042"}, {'?', '?', true, "\\x3f"},
        {'?', '?', false, "?"},   {'?', 'a', true, "?"},       {'@', 0, true, "\\x40"},
        {'@', 'b', true, "\\100"}, {'@', 0, false, "@"},       {'\'', 0, false, "\\'"},
        {'\\', 0, false, "\\\\"}, {7, 0, false, "\\a"},       {13, 0, false, "\\r"},
        {10, '1', false, "\\n"},  {0, '7', false, "\\000"},   {200, 'g', false, "\\xc8"},
        {127, 'F', false, "\\177"}, {'A', 0, false, "A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vk::escapeCChar(c.byte, c.next, c.specials), c.out) << int(c.byte) << " " << int(c.next);
    // The first '?' is followed by another and is escaped, the second is followed by '@' and
    // stays, and the '@' is escaped as special.
    EXPECT_EQ(vk::escapeCString("??@", true), "\\x3f?\\x40");
    // The literal is split after \x1b because the compiler would otherwise read the A as a further
    // hex digit.
    EXPECT_EQ(vk::escapeCString(std::string("\x1b" "A\x0c", 3), false), "\\033A\\x0c");
    EXPECT_EQ(vk::escapeAndQuote('\n', '\''), "'\\n'");
    EXPECT_EQ(vk::escapeAndQuote("a\"b@", '"'), "\"a\\042b@\"");
}

// A locale where bytes above 127 are letters and printable (glibc's own Latin-1 definition, compiled
// here): the text functions must still classify bytes as the C locale does.
TEST(Escape, BytesAreClassifiedAsInTheCLocaleWhateverTheProcessLocale) {
    vltest::TempDir dir;
    const vltest::CommandResult made =
        vltest::runCommand("localedef -i en_US -f ISO-8859-1 " + dir.path() + "/en_US.ISO-8859-1 2>&1");
    // A machine without localedef or the locale sources skips the test instead of failing it.
    if (made.status != 0)
        GTEST_SKIP() << "no Latin-1 locale could be compiled: " << made.output;
    // glibc looks for locales in LOCPATH, so it must be set before setlocale is called.
    vltest::ScopedEnv localePath("LOCPATH", dir.path().c_str());
    // A destructor resets the locale because a failing ASSERT returns early; otherwise later tests
    // in the process would run in Latin-1.
    struct CLocaleAfter {
        ~CLocaleAfter() { std::setlocale(LC_ALL, "C"); }
    } cLocaleAfter;
    ASSERT_NE(std::setlocale(LC_ALL, "en_US.ISO-8859-1"), nullptr);
    ASSERT_TRUE(std::isprint(0xE9)); // the locale does differ from C
    ASSERT_TRUE(std::isalpha(0xE9));

    EXPECT_EQ(vk::escapeCChar(0xE9, 0, false), "\\xe9");
    EXPECT_EQ(vk::escapeCString("caf\xE9", false), "caf\\xe9");
    // In this locale the C library's toupper would turn 0xE9 into 0xC9; here only the ASCII letter
    // may change.
    EXPECT_EQ(vk::toUpper("\xE9t\xE9"), "\xE9T\xE9");
    EXPECT_EQ(vk::toLower("\xC9T\xC9"), "\xC9t\xC9");
    EXPECT_FALSE(vk::isIdentifier("\xE9t\xE9"));
}

TEST(Unescape, Table) {
    struct Case {
        const char* in;
        std::string out;
    };
    // Octal takes up to three digits and hex up to two, unlike C, where hex has no limit: "\x414"
    // is 'A' then '4'. Octal 777 is 511, of which the low eight bits, 0xff, remain. \x without
    // digits gives a zero byte, an unknown escape gives its letter, and a lone backslash at the
    // end is dropped.
    const Case cases[] = {
        {"\\101", "A"},          {"\\x41", "A"},          {"\\xg", std::string("\0g", 2)},
        {"\\q", "q"},            {"ab\\", "ab"},          {"\\0", std::string(1, '\0')},
        {"\\1012", "A2"},        {"\\x414", "A4"},        {"\\777", "\xff"},
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},     {"\\\\\\\"\\'\\?", "\\\"'?"},
        {"\\08", std::string("\0" "8", 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vk::unescapeCString(c.in), c.out) << c.in;
}

TEST(Escape, RoundTripsThroughUnescape) {
    std::mt19937 rng(99);
    for (int i = 0; i < 500; ++i) {
        std::string text;
        int n = int(rng() % 20);
        for (int k = 0; k < n; ++k)
            text += char(rng() % 256);
        // Alternates the specials setting, so both spellings have to decode to the same bytes.
        EXPECT_EQ(vk::unescapeCString(vk::escapeCString(text, i % 2 == 0)), text);
    }
}

// Compiles the literals with gcc and returns what the program prints: per literal its length and
// its bytes in hex.
std::string compileAndDump(const std::vector<std::string>& literals, const std::string& flags) {
    std::string program = "#include <stdio.h>\nstruct T { const char* s; unsigned long n; };\n"
                          "static const struct T t[] = {\n";
    // Each literal appears twice, as the initialiser and inside sizeof, because strlen would stop
    // at an embedded zero.
    for (const std::string& l : literals)
        program += "  { " + l + ", sizeof " + l + " - 1 },\n";
    program += "};\nint main(void) {\n"
               "  for (unsigned long i = 0; i < sizeof t / sizeof t[0]; ++i) {\n"
               "    printf(\"%lu:\", t[i].n);\n"
               "    for (unsigned long k = 0; k < t[i].n; ++k) printf(\"%02x\", (unsigned char)t[i].s[k]);\n"
               "    printf(\"\\n\");\n  }\n  return 0;\n}\n";
    vltest::TempDir dir;
    dir.write("lit.c", program);
    auto build = vltest::runCommand("gcc " + flags + " -Wall -Werror -o " + vltest::shellQuote(dir.file("lit")) + " " +
                                    vltest::shellQuote(dir.file("lit.c")) + " 2>&1");
    // Returned as text so that the compiler's messages and the program show up in the failed
    // comparison.
    if (build.status != 0)
        return "build failed:\n" + build.output + "\n" + program;
    return vltest::runCommand(vltest::shellQuote(dir.file("lit"))).output;
}

// Must print exactly what the generated program prints: the bytes 1b 41 become "2:1b41" and a
// newline.
std::string hexDump(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        out += std::to_string(t.size()) + ":";
        // Read as unsigned char; a signed 0xff would widen to ffffffff.
        for (unsigned char c : t)
            out += vk::formatUnsigned(c, "%02x");
        out += "\n";
    }
    return out;
}

std::vector<std::string> awkwardTexts() {
    std::mt19937 rng(7);
    // The length is given because the text starts with a zero byte. It has to change along with
    // the characters.
    const std::string interesting = std::string("\0\x01\x1b\x7f\x80\xff?@\"'\\aAfF09gG\n\t\f\r", 23);
    // The \? spellings keep trigraphs out of this source while the strings still contain them.
    std::vector<std::string> texts = {"", "?\?=", "?\?/", "\x1b" "A", "\x1b" "z", "\x0c", "a?\?b", "@@", "?\?\?)"};
    for (int i = 0; i < 200; ++i) {
        std::string t;
        int n = 1 + int(rng() % 16);
        // About half the characters come from the awkward set, so risky neighbours such as an
        // escape before a hex digit turn up often.
        for (int k = 0; k < n; ++k)
            t += rng() % 2 ? interesting[rng() % interesting.size()] : char(rng() % 256);
        texts.push_back(t);
    }
    return texts;
}

// gcc reads the escaped texts back as C string literals: every byte must come back, which also
// proves that no numeric escape swallowed the hex digit after it.  With escape-specials the
// literals survive trigraph replacement as well.
TEST(Escape, GccCompiledLiteralsGiveBackTheBytes) {
    std::vector<std::string> texts = awkwardTexts();
    std::vector<std::string> plain, special;
    for (const std::string& t : texts) {
        plain.push_back("\"" + vk::escapeCString(t, false) + "\"");
        // Also checks that `escapeAndQuote` equals escaping without specials plus quotes. On a
        // mismatch the bare word bad is emitted, which does not compile and so fails the test.
        special.push_back(vk::escapeAndQuote(t, '"') == plain.back() ? "\"" + vk::escapeCString(t, true) + "\""
                                                                    : std::string("bad"));
    }
    EXPECT_EQ(compileAndDump(plain, "-std=gnu11 -Wno-trigraphs"), hexDump(texts));
    EXPECT_EQ(compileAndDump(special, "-std=c99 -trigraphs -Wno-trigraphs"), hexDump(texts));
}

TEST(Quote, QuoteUnquoteAndIdentifiers) {
    // Here the double quote becomes \", not the octal form that `escapeCChar` produces.
    EXPECT_EQ(vk::quoteString("a\\b\"c"), "\"a\\\\b\\\"c\"");
    EXPECT_EQ(vk::quoteIfNotIdentifier("name_1"), "name_1");
    EXPECT_EQ(vk::quoteIfNotIdentifier("a b"), "\"a b\"");
    EXPECT_EQ(vk::quoteIfNotIdentifier(""), "\"\"");

    struct Case {
        const char* in;
        const char* out;
    };
    // Quotes come off only as a matching pair around the text; a single quote character is not a
    // pair, and '|' does not count as a quote.
    const Case unquoted[] = {{"'ab\"", "'ab\""}, {"\"\"", ""}, {"\"", "\""}, {"`x`", "x"}, {"'y'", "y"},
                             {"|z|", "|z|"},     {"", ""}};
    for (const Case& c : unquoted)
        EXPECT_EQ(vk::unquote(c.in), c.out) << c.in;

    struct IdCase {
        const char* text;
        bool identifier;
    };
    const IdCase ids[] = {{"a", true}, {"_", true}, {"_9", true}, {"a9_b", true}, {"9a", false},
                          {"", false}, {"a-b", false}, {"a b", false}, {"\xe9", false}};
    for (const IdCase& c : ids)
        EXPECT_EQ(vk::isIdentifier(c.text), c.identifier) << c.text;
    // A null pointer is accepted and is not an identifier.
    EXPECT_FALSE(vk::isIdentifier(static_cast<const char*>(nullptr)));
}

TEST(SplitJoin, QuotedRunsAndEmptyPieces) {
    using V = std::vector<std::string>;
    // A separator inside quotes does not split. With both flags on, blanks around the pieces and
    // the quotes themselves are removed.
    EXPECT_EQ(vk::split("a, 'b,c' ,d", ',', true, true), (V{"a", "b,c", "d"}));
    EXPECT_EQ(vk::split("a,,b,", ',', false, false), (V{"a", "", "b", ""}));
    // Empty text gives no pieces at all, whereas a trailing separator gives a final empty one.
    EXPECT_EQ(vk::split("", ',', true, true), V{});
    // An escaped quote does not close the run, so the comma after it still belongs to the first
    // piece.
    EXPECT_EQ(vk::split("\"x\\\",y\",z", ',', false, false), (V{"\"x\\\",y\"", "z"}));
    EXPECT_EQ(vk::split("'unterminated,still", ',', false, false), (V{"'unterminated,still"}));
    EXPECT_EQ(vk::split(" a : b ", ':', false, false), (V{" a ", " b "}));
    // The run is open and the backslash has nothing left to escape; it is kept as it stands.
    EXPECT_EQ(vk::split("'a\\", ',', false, false), (V{"'a\\"}));

    // With the flag on, pieces that are not identifiers are quoted, which keeps the empty one
    // visible.
    EXPECT_EQ(vk::joinStrings({"x", "a b", ""}, ", ", true), "x, \"a b\", \"\"");
    EXPECT_EQ(vk::joinStrings({"x", "a b", ""}, "|", false), "x|a b|");
    EXPECT_EQ(vk::joinStrings({}, ",", true), "");
}

TEST(TextPredicates, TrimCasePrefixSuffix) {
    std::string t = " \t\n a b \r\v\f";
    vk::trim(t);
    EXPECT_EQ(t, "a b");
    // Text made only of blanks trims to empty.
    t = " \t ";
    vk::trim(t);
    EXPECT_EQ(t, "");
    EXPECT_EQ(vk::toLower("AbC\xc9"), "abc\xc9");
    EXPECT_EQ(vk::toUpper("aBc1"), "ABC1");

    EXPECT_TRUE(vk::startsWith("prefix.rest", "prefix"));
    EXPECT_TRUE(vk::startsWith("abc", ""));
    EXPECT_FALSE(vk::startsWith("ab", "abc"));
    EXPECT_TRUE(vk::endsWith("file.cpp", ".cpp"));
    EXPECT_FALSE(vk::endsWith("pp", ".cpp"));
    EXPECT_TRUE(vk::endsWith("x", ""));

    EXPECT_EQ(vk::commonPrefix("abcd", "abxy"), "ab");
    EXPECT_EQ(vk::commonPrefix("", "abxy"), "");
    EXPECT_EQ(vk::commonSuffix("top.cpu0", "sub.cpu0"), ".cpu0");
    EXPECT_EQ(vk::commonSuffix("abc", "abc"), "abc");
}

TEST(Paths, BaseNameAndFileExists) {
    const char* mixed = "dir\\sub/file";
    EXPECT_STREQ(vk::baseName(mixed), "file");
    // The result points into the argument, just past the last separator of either kind, so it
    // lives only as long as that text.
    EXPECT_EQ(vk::baseName(mixed), mixed + 8);
    EXPECT_STREQ(vk::baseName("c:\\a\\b.txt"), "b.txt");
    EXPECT_STREQ(vk::baseName("name"), "name");
    EXPECT_STREQ(vk::baseName("dir/"), "");

    vltest::TempDir dir;
    std::string file = dir.write("f", "x");
    EXPECT_TRUE(vk::fileExists(file.c_str()));
    // Directories count as existing too.
    EXPECT_TRUE(vk::fileExists(dir.path().c_str()));
    EXPECT_FALSE(vk::fileExists(dir.file("missing").c_str()));
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // A symbolic link to an existing file counts as existing.
    EXPECT_TRUE(vk::fileExists(link.c_str()));
}

} // namespace

/*
 * Checks text helpers that scan words, numbers and names by position, and others that quote,
 * split, mark and draw text. The scanners hand back a position for the caller to go on from; when
 * the range is used up they return the end argument itself, npos included, and the tables pin
 * this. Fixed tables cover the edge cases, while compiler builtins, strtoull, gcc and a slow bit
 * model serve as independent references. One helper carries state between calls: the range writer,
 * which takes a bit at a time from the highest down.
 */
#include "framework/util/text_utils.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <sstream>

namespace {

using vk::npos;

TEST(PopCount, AgreesWithBuiltin) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 2000; ++i) {
        // ANDing two random words leaves about a quarter of the bits set. The narrowing cast below
        // then tests the low half alone.
        uint64_t v = rng() & rng();
        ASSERT_EQ(vk::popCount64(v), __builtin_popcountll(v));
        ASSERT_EQ(vk::popCount32(uint32_t(v)), __builtin_popcount(uint32_t(v)));
    }
    // Full and empty words hardly turn up at random, so they are checked by hand.
    EXPECT_EQ(vk::popCount64(~uint64_t(0)), 64);
    EXPECT_EQ(vk::popCount32(0), 0);
}

TEST(ScanWord, Table) {
    // A length of 0 stands for "no word found"; next is where a following scan would start.
    struct Case {
        const char* text;
        size_t start, end;
        size_t wStart, wLength, next;
        bool endedByBlank;
    };
    // In the first row the word "12" sits at offset 2 and next is 5, past the blank. When only
    // blanks follow, next becomes the end argument: npos in one "12  " row, 4 in the other. A
    // range of blanks returns its own start.
    const Case cases[] = {
        {"  12 ab", 0, npos, 2, 2, 5, true},
        {"12", 0, npos, 0, 2, npos, false},
        {"12", 0, 2, 0, 2, 2, false},
        {"12  ", 0, npos, 0, 2, npos, true}, // only blanks after the word
        {"12  ", 0, 4, 0, 2, 4, true},
        {"   ", 1, npos, 1, 0, npos, false},
        {"a\tb\nc", 2, npos, 2, 1, 4, true},
        {"ab cd", 0, 4, 0, 2, 3, true},       // the range cuts the second word
        {"x\r y", 0, npos, 0, 2, 3, true},   // carriage return is no blank
        {"", 0, npos, 0, 0, npos, false},
    };
    for (const Case& c : cases) {
        vk::WordToken t = vk::scanWord(c.text, c.start, c.end);
        EXPECT_EQ(t.start, c.wStart) << c.text;
        EXPECT_EQ(t.length, c.wLength) << c.text;
        EXPECT_EQ(t.next, c.next) << c.text;
        EXPECT_EQ(t.endedByBlank, c.endedByBlank) << c.text;
    }
    // nextWord's empty cases carry the end argument as start.
    for (auto [text, start, end] : {std::make_tuple("ab", npos, size_t(2)), std::make_tuple("ab", size_t(1), size_t(1)),
                                    std::make_tuple("", size_t(0), npos)}) {
        // Here nextWord() differs from scanWord(): for an empty text scanWord() left start at 0,
        // nextWord() sets it to the end argument, npos in the last case.
        vk::WordToken t = vk::nextWord(text, start, end);
        EXPECT_EQ(t.start, end);
        EXPECT_EQ(t.length, 0u);
        EXPECT_EQ(t.next, end);
    }
    EXPECT_EQ(vk::nextWord(" ab", 0, npos).start, 1u);
}

TEST(ParseUnsignedField, StrictLenientAndOverflow) {
    // Overflow is kept apart from ok, so a number that is too large can be told from text that is
    // no number.
    struct Case {
        const char* text;
        bool lenient;
        bool ok, overflow;
        uint64_t value;
        size_t next;
    };
    // Strict mode takes the whole word or nothing, so "0x1g" fails with next at 0. Lenient mode
    // takes the longest numeric start: value 1 and next 3, the "g". Overflow fails in both modes.
    // Blanks alone move next to the end, unlike "abc", where it stays at the word.
    const Case cases[] = {
        {"0x1g", false, false, false, 0, 0},
        {"0x1g", true, true, false, 1, 3},
        {"18446744073709551616", false, false, true, 0, 0},
        {"18446744073709551616", true, false, true, 0, 0},
        {"18446744073709551615", false, true, false, ~0ull, npos},
        {" 017 x", false, true, false, 15, 5},
        {"  42", true, true, false, 42, npos},
        {"-1", false, true, false, ~0ull, npos}, // wraps as strtoull does
        {"abc", true, false, false, 0, 0},
        {"   ", true, false, false, 0, npos},
        {"5-9", true, true, false, 5, 1},
    };
    for (const Case& c : cases) {
        vk::UnsignedToken t = vk::parseUnsignedField(c.text, 0, npos, c.lenient);
        EXPECT_EQ(t.ok, c.ok) << c.text << " lenient " << c.lenient;
        EXPECT_EQ(t.overflow, c.overflow) << c.text;
        // The value is compared on success only; nothing is required of it after a failure.
        if (c.ok) {
            EXPECT_EQ(t.value, c.value) << c.text;
        }
        EXPECT_EQ(t.next, c.next) << c.text << " lenient " << c.lenient;
    }
    // Words beyond 63 bytes: strict refuses, lenient converts the first 63.
    std::string longWord = std::string(60, '0') + "12345";
    // Sixty zeros and five digits make 65 bytes, two over the limit.
    EXPECT_FALSE(vk::parseUnsignedField(longWord, 0, npos, false).ok);
    vk::UnsignedToken t = vk::parseUnsignedPrefix(longWord, 0, npos);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.value, 0123u); // octal, first 63 bytes
    // The converted part ends in "123", which is 83 in octal, and next points at the unread "4".
    EXPECT_EQ(t.next, 63u);
}

// Numbers are what strtoull with base 0 reads from the whole word.
TEST(ParseNumberField, AgreesWithStrtoull) {
    // The list holds near misses: "09" starts like octal but has no octal digit 9, "0x" has no
    // digits after the prefix, and the two 20-digit numbers lie on either side of the 64-bit
    // limit.
    const char* words[] = {"12", "0x1F", "017", "09", "12x", "0x", "-3", "+7", "18446744073709551615",
                           "18446744073709551616", "0X", "1e3", "  ", "0", "0xffffffffffffffff1"};
    for (const char* w : words) {
        std::string text = std::string(" ") + w + " ";
        vk::NumberField f = vk::parseNumberField(text, 0, text.size());
        // strtoull sets errno on overflow but does not clear it on success. A stale ERANGE would
        // make the largest valid number look like an overflow.
        errno = 0;
        char* stop = nullptr;
        std::string word = w;
        vk::trimWhitespace(word);
        unsigned long long v = std::strtoull(word.c_str(), &stop, 0);
        // The empty test must come first: for an empty word strtoull returns 0 with stop at the
        // terminator, which would pass as a number. The maximum value counts as overflow only
        // together with ERANGE.
        bool numeric = !word.empty() && *stop == '\0' && !(v == ~0ull && errno == ERANGE);
        // A field counts as present even when it is blank or not numeric.
        EXPECT_TRUE(f.present);
        EXPECT_EQ(f.numeric, numeric) << w;
        if (numeric) {
            EXPECT_EQ(f.value, v) << w;
        }
    }
    // Only the first word of the field is read; the 9 after it does not spoil the number.
    EXPECT_TRUE(vk::parseNumberField(" 7 9", 0, 4).numeric);
    EXPECT_EQ(vk::parseNumberField(" 7 9", 0, 4).value, 7u);
    EXPECT_FALSE(vk::parseNumberField("", 0, 0).numeric);
    EXPECT_FALSE(vk::parseNumberField("12", npos, 2).numeric);
    EXPECT_FALSE(vk::parseNumberField("12", 0, 0).numeric);
    // The third argument is a length, not an end: from offset 2, two bytes give "12". Read as an
    // end position, the same arguments would describe an empty range.
    EXPECT_EQ(vk::parseNumberField("A[12]", 2, 2).value, 12u);

    // Three outcomes share one stream: a number prints as 16 hex digits (12 becomes ...0c), a
    // field without a number prints its original text "x", and a default field prints nothing.
    std::ostringstream os;
    vk::parseNumberField("x 12", 2, 2).print(os, "x 12");
    vk::parseNumberField("x 12", 0, 1).print(os, "x 12");
    vk::NumberField().print(os, "x 12");
    EXPECT_EQ(os.str(), "0x000000000000000cx");
}

TEST(TextSpan, CopyAndRange) {
    vk::TextSpan s = vk::makeTextSpan("hello world", 6, 11);
    EXPECT_EQ(s.text, "world");
    EXPECT_EQ(s.begin, 6u);
    EXPECT_EQ(s.end, 11u);
    // A start beyond the text throws instead of giving an empty span.
    EXPECT_THROW(vk::makeTextSpan("abc", 4, 5), std::out_of_range);
}

TEST(Trimming, PrefixedAndStripped) {
    std::ostringstream os;
    // With true, trailing blanks and newlines go before the text is cut into lines. With false,
    // the empty piece after the last newline counts as a line, so "a\n" prints two. Text trimmed
    // down to nothing still prints one prefixed line.
    vk::printPrefixed(os, "one\ntwo \n\n", "> ", true);
    vk::printPrefixed(os, "a\n", "# ", false);
    vk::printPrefixed(os, " \n", "! ", true);
    EXPECT_EQ(os.str(), "> one\n> two\n# a\n# \n! \n");

    struct Case {
        const char* in;
        const char* whitespace;
        const char* blanks;
    };
    // trimWhitespace() works on the two ends of the whole string, newlines included.
    // stripTrailingBlanks() works line by line, keeps newlines and leading blanks, and so turns "y
    // \n z" into "y\n z". Neither treats a carriage return as blank.
    const Case cases[] = {
        {" \t a b \n", "a b", " \t a b\n"},
        {"x \t\ny  \n z\t", "x \t\ny  \n z", "x\ny\n z"},
        {"\r a \r", "\r a \r", "\r a \r"},
        {" \n\t", "", "\n"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string a = c.in, b = c.in;
        vk::trimWhitespace(a);
        vk::stripTrailingBlanks(b);
        EXPECT_EQ(a, c.whitespace) << c.in;
        EXPECT_EQ(b, c.blanks) << c.in;
    }
}

TEST(PrintMarkedRegion, CaretsUnderTheRegion) {
    struct Case {
        const char* text;
        size_t begin, end;
        bool trim;
        const char* prefix;
        const char* out;
    };
    // Carets start below begin, shifted by the prefix. An empty region at the text's end still
    // gets one caret, and an end of 99 is cut to the text's length. Trimming narrows 2-8 of "ab
    // cd  ef" to "cd", but a region of blanks alone stays whole, as "a   b" shows.
    const Case cases[] = {
        {"abc def", 4, 7, false, "    ", "    abc def\n        ^^^--- HERE\n"},
        {"abc def", 4, npos, false, "", "abc def\n    ^^^--- HERE\n"},
        {"abc def", 7, npos, false, "", "abc def\n       ^--- HERE\n"},
        {"ab  cd  ef", 2, 8, true, "", "ab  cd  ef\n    ^^--- HERE\n"},
        {"ab  cd  ef", 2, 8, false, "", "ab  cd  ef\n  ^^^^^^--- HERE\n"},
        {"a   b", 1, 4, true, "", "a   b\n ^^^--- HERE\n"},
        {"abc", 1, 99, false, "-", "-abc\n- ^^--- HERE\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        vk::printMarkedRegion(os, c.text, c.begin, c.end, c.trim, c.prefix);
        EXPECT_EQ(os.str(), c.out) << c.text << " " << c.begin;
    }
}

TEST(Identifiers, QualifiedNamesAndCIdentifiers) {
    EXPECT_TRUE(vk::isIdentifier(std::string("_a1")));
    EXPECT_FALSE(vk::isIdentifier(std::string("")));
    EXPECT_FALSE(vk::isIdentifier(std::string("1a")));
    // Bytes above 0x7f are not accepted as letters, although some character sets define this one
    // as a letter.
    EXPECT_FALSE(vk::isIdentifier(std::string("a\xe9")));

    // The qualified form is names joined by "::"; the member form needs a single dot and one more
    // name after that. A position is where the scan failed, or the end argument if the text ran
    // out or matched.
    struct Case {
        const char* text;
        bool qualifiedOk;
        size_t qualifiedPos;
        bool memberOk;
        size_t memberPos;
    };
    // "a::b.c" stops the first scanner at the dot, offset 4, and satisfies the second. "a::" fails
    // with npos, the same position as a success, so the flag has to be checked and not the
    // position.
    const Case cases[] = {
        {"a::b.c", false, 4, true, npos},
        {"a::b", true, npos, false, npos},
        {"a::.b", false, 3, false, 3},
        {"a.9", false, 1, false, 2},
        {"top.port", false, 3, true, npos},
        {"a::", false, npos, false, npos},
        {"", false, npos, false, npos},
        {".c", false, 0, false, 0},
        {"a.", false, 1, false, npos},
        {"9a", false, 0, false, 0},
        {"a:b", false, 1, false, 1},
        {"a.b.c", false, 1, false, 3},
        {"a.b c", false, 1, false, 3},
        {"ns::x_1::y", true, npos, false, npos},
    };
    for (const Case& c : cases) {
        auto q = vk::scanQualifiedName(c.text, 0, npos);
        auto m = vk::scanQualifiedMemberName(c.text, 0, npos);
        EXPECT_EQ(q, std::make_pair(c.qualifiedOk, c.qualifiedPos)) << c.text;
        EXPECT_EQ(m, std::make_pair(c.memberOk, c.memberPos)) << c.text;
    }
    // Ranges: the end argument comes back unchanged.
    EXPECT_EQ(vk::scanQualifiedName("a::b junk", 0, 4), std::make_pair(true, size_t(4)));
    EXPECT_EQ(vk::scanQualifiedMemberName("x a.b", 2, npos), std::make_pair(true, npos));

    // A leading digit gets an underscore in front, and each byte that does not fit is replaced by
    // one, so distinct inputs can end up with the same name.
    EXPECT_EQ(vk::toCIdentifier("9 lives"), "_9_lives");
    EXPECT_EQ(vk::toCIdentifier(""), "_");
    EXPECT_EQ(vk::toCIdentifier("a.b-c\xe9"), "a_b_c_");
    EXPECT_EQ(vk::toCIdentifier("ok_1"), "ok_1");
}

TEST(QuoteCString, ExamplesAndSplitLines) {
    // 200 is 310 in octal. With splitting on, the literal is closed after the newline escape and
    // reopened on the next line; the compiler joins neighbouring literals again.
    const std::string text = std::string("\n") + char(200);
    EXPECT_EQ(vk::quoteCString(text, false), "\"\\n\\310\"");
    EXPECT_EQ(vk::quoteCString("a\nb", true), "\"a\\n\"\n\"b\"");
    // The length is passed explicitly because the text begins with a NUL byte, where a C-string
    // constructor would stop. Apostrophe and question mark stay unescaped.
    EXPECT_EQ(vk::quoteCString(std::string("\0\a\b\t\v\f\r\"\\'?", 11), false),
              "\"\\000\\a\\b\\t\\v\\f\\r\\\"\\\\'?\"");
    EXPECT_EQ(vk::quoteCString(std::string("\x01\x1f\x7f", 3), false), "\"\\001\\037\\177\"");
}

// gcc compiles the literals back into the original bytes, split lines and all.
TEST(QuoteCString, GccCompiledLiteralsGiveBackTheBytes) {
    std::mt19937 rng(11);
    // Digits after a control byte are the hard cases: NUL followed by "7" must become \000 and
    // then 7, as a shortened \07 would be a different byte. The literals here are split for a like
    // reason, since a hex escape swallows the hex digits after it.
    std::vector<std::string> texts = {"", "plain", "a\nb\n", std::string("\0" "7", 2), "\x01" "9",
                                      "\\\"", "\x80\xff" "0"};
    for (int i = 0; i < 150; ++i) {
        std::string t;
        int n = int(rng() % 24);
        // Two thirds of the bytes are arbitrary; the rest come from newline, digits, a letter,
        // backslash, quote and question mark, so that escapes often meet characters that could
        // extend them.
        for (int k = 0; k < n; ++k)
            t += rng() % 3 ? char(rng() % 256) : "\n0a7\\\"?"[rng() % 7];
        texts.push_back(t);
    }
    std::string program = "#include <stdio.h>\nstruct T { const char* s; unsigned long n; };\n"
                          "static const struct T t[] = {\n";
    for (size_t i = 0; i < texts.size(); ++i) {
        // Odd entries use split lines, even ones do not. The program takes the length by sizeof
        // minus the terminator, because strlen would stop at an embedded NUL.
        std::string literal = vk::quoteCString(texts[i], i % 2 == 1);
        program += "{ " + literal + ", sizeof " + literal + " - 1 },\n";
    }
    // The cast to unsigned char keeps bytes from 0x80 up at two digits; a negative char would
    // print as ffffffxx.
    program += "};\nint main(void) {\n  for (unsigned long i = 0; i < sizeof t / sizeof t[0]; ++i) {\n"
               "    printf(\"%lu:\", t[i].n);\n"
               "    for (unsigned long k = 0; k < t[i].n; ++k) printf(\"%02x\", (unsigned char)t[i].s[k]);\n"
               "    printf(\"\\n\");\n  }\n  return 0;\n}\n";
    vltest::TempDir dir;
    dir.write("q.c", program);
    // The gnu11 mode matters: strict C11 mode would replace trigraphs, and the unescaped question
    // marks can form them. The extra flag just silences the warning.
    auto build = vltest::runCommand("gcc -std=gnu11 -Wall -Wno-trigraphs -o " + vltest::shellQuote(dir.file("q")) + " " +
                                    vltest::shellQuote(dir.file("q.c")));
    ASSERT_EQ(build.status, 0) << build.output;
    // Rebuilds the program's output, length, colon and hex bytes on each line, from the original
    // texts.
    std::string expected;
    for (const std::string& t : texts) {
        expected += std::to_string(t.size()) + ":";
        for (unsigned char c : t)
            expected += vk::formatUnsigned(c, "%02x");
        expected += "\n";
    }
    EXPECT_EQ(vltest::runCommand(vltest::shellQuote(dir.file("q"))).output, expected);
}

TEST(PrefixSuffix, StringForms) {
    EXPECT_TRUE(vk::startsWith(std::string("abc"), std::string("")));
    EXPECT_TRUE(vk::startsWith(std::string("abc"), std::string("ab")));
    EXPECT_FALSE(vk::startsWith(std::string("a"), std::string("ab")));
    // Comparison goes by length, so a NUL inside the strings does not end it.
    EXPECT_TRUE(vk::endsWith(std::string("a\0b", 3), std::string("\0b", 2)));
    EXPECT_FALSE(vk::endsWith(std::string("b"), std::string("ab")));
    std::string t = "top.cpu0.l2";
    // Cuts in place at the first differing character, here 0 against 1, without regard to the
    // dots.
    vk::truncateToCommonPrefix(t, "top.cpu1");
    EXPECT_EQ(t, "top.cpu");
}

TEST(SplitAtAny, PiecesAndAppend) {
    using V = std::vector<std::string>;
    // "old" has to vanish: with the last argument false the vector is cleared first. The third
    // argument decides whether empty pieces are dropped.
    V pieces = {"old"};
    vk::splitAtAny("a(b,,c)", "(,)", false, pieces, false);
    // The closing parenthesis is a delimiter too, so an empty piece follows it.
    EXPECT_EQ(pieces, (V{"a", "b", "", "c", ""}));
    vk::splitAtAny("a(b,,c)", "(,)", true, pieces, true);
    EXPECT_EQ(pieces, (V{"a", "b", "", "c", "", "a", "b", "c"}));
    // An empty text gives no piece at all, whereas a lone delimiter gives two empty ones. Without
    // delimiters the text comes back whole.
    vk::splitAtAny("", ",", false, pieces, false);
    EXPECT_TRUE(pieces.empty());
    vk::splitAtAny(",", ",", false, pieces, false);
    EXPECT_EQ(pieces, (V{"", ""}));
    vk::splitAtAny("abc", "", false, pieces, false);
    EXPECT_EQ(pieces, (V{"abc"}));
}

// Reference: the bit vector's runs written out the slow way.
std::string runsOf(const std::vector<bool>& bits) {
    std::string out;
    // The index is signed because it runs down to -1 when bit 0 is reached; an unsigned one would
    // wrap.
    for (int i = int(bits.size()) - 1; i >= 0;) {
        if (!bits[size_t(i)]) {
            --i;
            continue;
        }
        int high = i;
        while (i >= 0 && bits[size_t(i)])
            --i;
        out += (out.empty() ? "" : ", ") + std::to_string(high);
        // The inner loop stops one below the run, so i + 1 is its lowest bit. For 0x6 that gives
        // high 2 and low 1, "2-1"; a single bit has low equal to high and gets no dash.
        if (i + 1 != high)
            out += "-" + std::to_string(i + 1);
    }
    return out;
}

TEST(BitRanges, FixedAndIncrementalWriters) {
    struct Case {
        uint64_t mask;
        const char* text;
    };
    const Case cases[] = {{0, ""}, {1, "0"}, {0x8000000000000001ull, "63, 0"}, {0xF0F1, "15-12, 7-4, 0"},
                          {~0ull, "63-0"}, {0x6, "2-1"}};
    for (const Case& c : cases) {
        std::ostringstream os;
        vk::printBitRanges(os, c.mask);
        EXPECT_EQ(os.str(), c.text);
    }
    std::mt19937_64 rng(17);
    for (int i = 0; i < 500; ++i) {
        // Sizes up to 100 take the incremental writer beyond what a 64-bit mask can hold.
        size_t n = 1 + rng() % 100;
        std::vector<bool> bits(n);
        for (size_t k = 0; k < n; ++k)
            bits[k] = (rng() % 3) != 0;
        std::ostringstream os;
        vk::RangeListWriter writer;
        writer.out = &os;
        // The bit count must be set before the first push. push() receives no index, so numbering
        // starts from this count: with 5, the first bit pushed is bit 4. It also lets the writer
        // end the last run without a closing call.
        writer.remaining = int32_t(n);
        for (size_t k = n; k-- > 0;)
            writer.push(bits[k]);
        ASSERT_EQ(os.str(), runsOf(bits));
        // Up to 64 bits the fixed printer can take the same bits as a mask, and both writers must
        // agree.
        if (n <= 64) {
            uint64_t mask = 0;
            for (size_t k = 0; k < n; ++k)
                mask |= uint64_t(bits[k]) << k;
            std::ostringstream fixed;
            vk::printBitRanges(fixed, mask);
            ASSERT_EQ(fixed.str(), os.str());
        }
    }
}

// Children are held by value, so pointers into the vector stay valid as long as the tree is not
// changed.
struct Node {
    std::string label;
    std::vector<Node> children;
};

TEST(DrawTree, ChildrenStandAboveTheirParent) {
    Node root{"root", {{"a", {}}, {"bb", {{"x", {}}, {"y", {}}}}}};
    vk::TreeLabel label = [](const void* n) { return static_cast<const Node*>(n)->label; };
    // The tree reaches drawTree() through untyped pointers and these callbacks. A null result says
    // there is no child at that index, and more says whether another follows. Writing index + 1 <
    // size avoids the wrap that size - 1 would cause for a leaf.
    vk::TreeChild child = [](const void* n, size_t index, bool& more) -> const void* {
        const Node* node = static_cast<const Node*>(n);
        more = index + 1 < node->children.size();
        return index < node->children.size() ? &node->children[index] : nullptr;
    };
    std::ostringstream os;
    vk::drawTree(os, 0, label, child, &root, 1);
    // Each subtree stands on its first child's column: "a" and a gap of two put "bb", and "x"
    // above it, at column 3.
    EXPECT_EQ(os.str(), "   x  y\n"
                        "   |  |\n"
                        "   +--+\n"
                        "a  bb\n"
                        "|  |\n"
                        "+--+\n"
                        "root\n");
    std::ostringstream single;
    Node leaf{"leaf", {}};
    // A leaf draws no connectors, which leaves the indentation of 2 and the label.
    vk::drawTree(single, 2, label, child, &leaf, 1);
    EXPECT_EQ(single.str(), "  leaf\n");
}

} // namespace

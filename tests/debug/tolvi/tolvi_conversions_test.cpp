// Resource value texts, parameter texts and instance selection: tables of cases, Python's integers
// as the oracle of parameter texts and glibc's fnmatch as the oracle of wildcard tokens.
#include "debug/tolvi/tolvi_conversions.h"
#include "debug/tolvi/tolvi_errors.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fnmatch.h>
#include <random>
#include <sstream>

namespace {

using namespace tolvi::r0main;
using namespace tolvitest;
using Words = std::vector<uint64_t>;

ResourceInfo resource(const std::string& type, uint64_t bitWidth) {
    ResourceInfo r;
    r.name = "p";
    r.type = type;
    r.bitWidth = bitWidth;
    return r;
}

TEST(TolviConversions, NumericToStr) {
    ResourceInfo withEnum = resource("numeric", 8);
    // The enum value 0x1FF does not fit the 8-bit resource. The raw word is compared with it,
    // before masking: 0x1FF prints as 0xFF (X), while 0xFF prints the same digits without a
    // symbol.
    withEnum.enums.push_back({TolviValue::makeU64(0x1FF), "X", ""});
    // Words are cut to bitWidth and read by type: 0xFFFE as a signed 16-bit number is -2,
    // 0x3FC00000 as a 32-bit float is 1.5. A 16-bit float falls back to masked hex, so 0x1FFFF
    // prints as 0xFFFF. More than one word prints as a list of unsigned hex, even for
    // numericSigned.
    const struct {
        ResourceInfo info;
        Words words;
        const char* text;
    } rows[] = {
        {resource("numeric", 8), {0x1FF}, "0xFF"},
        {withEnum, {0x1FF}, "0xFF (X)"},
        {withEnum, {0xFF}, "0xFF"},
        {resource("numericSigned", 16), {0xFFFE}, "-0x2"},
        {resource("numericSigned", 16), {0x7FFF}, "0x7FFF"},
        {resource("numericSigned", 64), {~0ull}, "-0x1"},
        {resource("numericFp", 64), {bitsOf(1.5)}, "1.5"},
        {resource("numericFp", 32), {0x3FC00000}, "1.5"},
        {resource("numericFp", 16), {0x1FFFF}, "0xFFFF"},
        {resource("", 64), {1, 2}, "[0x1, 0x2]"},
        {resource("numericSigned", 8), {1, 0xFF}, "[0x1, 0xFF]"},
        {resource("numeric", 8), {}, "(no data)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(numericToStr(row.info, row.words), row.text) << row.text;
}

TEST(TolviConversions, EnumValuesAsNumbers) {
    TolviValue bytes;
    bytes.setByteArray("\x01\x02", 2);
    // Values with no usable reading give 0 instead of an error, as 12x, the empty string and the
    // negative double do. 2.5 rounds up to 3, the signed -1 keeps its bits, the blank after 1e3 is
    // ignored and the bytes 01 02 are read low byte first.
    const struct {
        TolviValue value;
        uint64_t number;
    } rows[] = {
        {TolviValue(), 0},
        {TolviValue::makeBool(true), 1},
        {TolviValue::makeS64(-1), ~0ull},
        {TolviValue::makeDouble(2.5), 3},
        {TolviValue::makeDouble(-1.0), 0},
        {TolviValue::makeString("0x10"), 16},
        {TolviValue::makeString("1e3 "), 1000},
        {TolviValue::makeString("12x"), 0},
        {TolviValue::makeString(""), 0},
        {bytes, 0x0201},
    };
    for (const auto& row : rows)
        EXPECT_EQ(enumValueAsNumber(row.value), row.number);
}

TEST(TolviConversions, StrToNumeric) {
    // A null error marks a row that must succeed. Values are cut to the width, and signed ones
    // then sign-extended: 300 is 0x12C and leaves 0x2C, while 255 in 8 signed bits becomes all
    // ones, the same as -1. An array is padded with zero words, up to three for 192 bits; with 72
    // bits the second word has 8 usable bits, so 511 becomes 0xFF.
    const struct {
        ResourceInfo info;
        const char* text;
        Words words;
        const char* error;
    } rows[] = {
        {resource("numericSigned", 8), "-1", {~0ull}, nullptr},
        {resource("numericSigned", 8), "255", {~0ull}, nullptr},
        {resource("numeric", 8), "-1", {}, "Not implicitly converting negative integer to NumberU64."},
        {resource("numeric", 8), "300", {0x2C}, nullptr},
        {resource("numeric", 8), "null", {}, "Not implicitly converting Null to NumberU64."},
        {resource("numericSigned", 64),
         "18446744073709551615",
         {},
         "Not implicitly converting high positive integer to NumberS64."},
        {resource("numericFp", 16),
         "1",
         {},
         "floating point value with non 32/64-bit bitWidth not supported"},
        {resource("numericFp", 64), "1.5", {bitsOf(1.5)}, nullptr},
        {resource("numericFp", 32), "2", {0x40000000}, nullptr},
        {resource("numericFp", 64), "'x'", {}, "Not implicitly converting String to NumberDouble."},
        {resource("numeric", 72), "[1,511]", {1, 0xFF}, nullptr},
        {resource("numeric", 192), "[1]", {1, 0, 0}, nullptr},
        {resource("string", 8), "1", {}, "strToNumeric must not be called for string resources"},
    };
    for (const auto& row : rows) {
        // The 42 in front shows that words are appended to what out already holds, and that a
        // failing call leaves out as it was.
        Words out = {42};
        try {
            strToNumeric(row.info, row.text, out);
            EXPECT_EQ(row.error, nullptr) << row.text;
            Words want = {42};
            want.insert(want.end(), row.words.begin(), row.words.end());
            EXPECT_EQ(out, want) << row.text;
        } catch (const TolviErrorException& e) {
            ASSERT_NE(row.error, nullptr) << row.text << ": " << e.what();
            EXPECT_EQ(e.getMessage(), row.error);
            EXPECT_EQ(out, Words{42});
            if (std::strstr(row.error, "floating")) {
                EXPECT_EQ(e.getErrorCode(), E_data_size_error);
            }
        }
    }
}

TEST(TolviConversions, ParameterTexts) {
    // The suffixes are binary: 10k is 10 * 1024 and 1t is 2 to the 40th; after a hex number a
    // suffix is refused. A leading 0 means octal, so 010 is 8. ~0ull ^ 4 clears bit 2 of all ones,
    // which is -5 in 64 bits. Larger numbers take more words, lowest first: 2 to the 64th is {0,
    // 1}. Empty text counts as 0, and a minus sign needs numericSigned.
    const struct {
        const char* type;
        const char* text;
        Words words;
        bool valid;
    } rows[] = {
        {"numeric", "10k", {10240}, true},
        {"numeric", "0x10", {16}, true},
        {"numeric", "010", {8}, true},
        {"numeric", "0b101", {5}, true},
        {"numeric", "1t", {1ull << 40}, true},
        {"numeric", "0x10k", {}, false},
        {"numericSigned", "-5", {~0ull ^ 4}, true},
        {"numeric", "-5", {}, false},
        {"numeric", "", {0}, true},
        {"numeric", " 12 ", {12}, true},
        {"numeric", "18446744073709551616", {0, 1}, true},
        {"numericFp", "1.5", {bitsOf(1.5)}, true},
        {"numericFp", "1.5x", {}, false},
        {"numericSigned", "-2147483648", {0xFFFFFFFF80000000ull}, true},
        {"numericSigned", "-4294967296", {0xFFFFFFFF00000000ull}, true},
    };
    for (const auto& row : rows) {
        InstantiationParameterValue v;
        // On an error this earlier value must survive, although the name is set in either case.
        v.value = TolviValue::makeString("before");
        const int32_t code = parameterValueFromString(v, row.text, resource(row.type, 64));
        EXPECT_EQ(v.name, "p");
        if (!row.valid) {
            EXPECT_EQ(code, E_invalid_numeric_value) << row.text;
            EXPECT_EQ(v.value, TolviValue::makeString("before"));
            continue;
        }
        EXPECT_EQ(code, E_ok) << row.text;
        EXPECT_EQ(v.value.getAsU64Array(), row.words) << row.text;
    }
    ResourceInfo withEnums = resource("numeric", 8);
    withEnums.enums.push_back({TolviValue::makeU64(7), "SEVEN", ""});
    // A text equal to a symbol takes over the enum's own value, so STR yields the string s even
    // though the resource is numeric.
    withEnums.enums.push_back({TolviValue::makeString("s"), "STR", ""});
    InstantiationParameterValue v;
    EXPECT_EQ(parameterValueFromString(v, "SEVEN", withEnums), E_ok);
    EXPECT_EQ(v.value.getAsU64Array(), Words{7});
    EXPECT_EQ(parameterValueFromString(v, "STR", withEnums), E_ok);
    EXPECT_EQ(v.value, TolviValue::makeString("s"));
    EXPECT_EQ(parameterValueFromString(v, "a b", resource("string", 0)), E_ok);
    EXPECT_EQ(v.value, TolviValue::makeString("a b"));
}

TEST(TolviConversions, ParameterTextsAgainstPython) {
    auto run = vltest::runCommand(oracle() + " params 16122 2000");
    ASSERT_EQ(run.status, 0) << run.output;
    size_t checked = 0;
    for (const std::string& line : vltest::splitLines(run.output)) {
        std::istringstream in(line);
        std::string kind, hex, first;
        if (!(in >> kind >> hex >> first)) continue;
        std::string text;
        // Two digits give one byte: 3130 becomes the text 10. The hex form lets a text with blanks
        // come through the stream as one field.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            text += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        InstantiationParameterValue v;
        const int32_t code =
            parameterValueFromString(v, text, resource(kind == "s" ? "numericSigned" : "numeric", 64));
        if (first == "ERR") {
            EXPECT_EQ(code, E_invalid_numeric_value) << line;
        } else {
            Words want = {std::stoull(first, nullptr, 16)};
            std::string w;
            while (in >> w)
                want.push_back(std::stoull(w, nullptr, 16));
            ASSERT_EQ(code, E_ok) << line;
            EXPECT_EQ(v.value.getAsU64Array(), want) << line;
        }
        ++checked;
    }
    // Matches the count given to the script; without this check, empty output or lines passed over
    // above would go unnoticed.
    EXPECT_EQ(checked, 2000u);
}

InstanceInfo inst(uint64_t id, const std::string& name, bool core = false) {
    InstanceInfo i;
    i.instId = id;
    i.instName = name;
    if (core) i.properties["executesSoftware"] = TolviValue::makeU64(1);
    return i;
}

std::vector<uint64_t> ids(const std::vector<InstanceInfo>& list) {
    std::vector<uint64_t> out;
    for (const InstanceInfo& i : list)
        out.push_back(i.instId);
    return out;
}

TEST(TolviConversions, SelectInstances) {
    std::vector<InstanceInfo> list = {inst(1, "framework.GlobalInstance"),
                                      inst(3, "component.cluster.core0", true), inst(5, "component.mem"),
                                      inst(6, "component.cluster.core1", true), inst(7, "debugger")};
    list[4].properties["executesSoftware"] = TolviValue::makeString("yes"); // not a component
    // Tokens are worked off from left to right and an instance is listed once, at its first match:
    // 5,all puts 5 in front of the others. core picks the first core, cores both. In the row with
    // 0x6 the number is an id, the blanks are dropped, and the wildcard adds 3 alone because 6 is
    // already there. A token that matches nothing is no error.
    const struct {
        const char* pattern;
        std::vector<uint64_t> ids;
    } rows[] = {
        {"all,all", {1, 3, 5, 6, 7}},
        {"5,all", {5, 1, 3, 6, 7}},
        {"core", {3}},
        {"core,core", {3}},
        {"cores", {3, 6}},
        {"components", {3, 5, 6}},
        {" 0x6 , component.cluster.*", {6, 3}},
        {"", {}},
        {"nothing", {}},
        {"*core?", {3, 6}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ids(selectInstances(list, row.pattern)), row.ids) << row.pattern;
}

// Wildcard tokens pick exactly the names glibc's fnmatch (no flags) matches.
TEST(TolviConversions, WildcardTokensAgainstFnmatch) {
    // The standard fixes the output of mt19937 for a given seed, and the code takes remainders
    // itself instead of using a distribution, whose results may differ between libraries, so a
    // failing pattern can be reproduced.
    std::mt19937 rng(16122);
    const char alphabet[] = "abc.";
    // No piece holds a comma, a digit or a letter beyond c, so a pattern is not split, read as an
    // id or mistaken for a keyword such as all.
    const char* pieces[] = {"*", "?", "[ab]", "[!a]", "[a-c]", "a", "b", "c", ".", "\\*"};
    std::vector<InstanceInfo> list;
    for (int i = 0; i < 200; ++i) {
        std::string name;
        // Gives names of 0 to 6 characters, so empty and repeated names can occur; repeated ones
        // differ in their ids and must be picked together.
        for (int n = rng() % 7; n > 0; --n)
            name += alphabet[rng() % 4];
        list.push_back(inst(uint64_t(1000 + i), name));
    }
    // The alphabet has no star, so this is the one name that the escaped star among the pieces can
    // match.
    list.push_back(inst(2000, "a*b"));
    for (int t = 0; t < 300; ++t) {
        std::string pattern;
        for (int n = 1 + rng() % 4; n > 0; --n)
            pattern += pieces[rng() % 10];
        // Collected in list order, the order in which a single token yields its matches.
        std::vector<uint64_t> want;
        for (const InstanceInfo& i : list)
            if (fnmatch(pattern.c_str(), i.instName.c_str(), 0) == 0) want.push_back(i.instId);
        EXPECT_EQ(ids(selectInstances(list, pattern)), want) << pattern;
    }
}

} // namespace

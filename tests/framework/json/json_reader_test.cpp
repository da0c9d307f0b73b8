/*
 * Checks which JSON texts are accepted, what values come out and which diagnostics are written.
 * Tables of ReadCase rows feed one parameterized test, and each text goes through parseText, which
 * runs it through a string reader and a stream reader, compares the two and hands back the string
 * reader's result as an Outcome. Separate tests cover error positions, the trailing-text and range
 * flags, the nesting limit and where the stream stands after a parse. A reader serves a single
 * parse here, so no state carries over between texts.
 */
#include "framework/json/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vk::JSONValue;

// What one parse left behind, copied out so that it can be examined after the reader is gone.
struct Outcome {
    bool ok;
    JSONValue value;
    std::vector<std::string> messages; // the "Error: " lines of the diagnostics, in order
    std::string diagnostics;
    // Set when something other than whitespace followed the value and the caller had not allowed
    // it. The parse still counts as successful.
    bool trailing;
    // Set when a number was clamped, became zero or lost high digits. It is a flag and not an
    // error: ok stays true and no diagnostic is written.
    bool outOfRange;
};

std::vector<std::string> messagesOf(const std::string& diagnostics) {
    std::vector<std::string> out;
    std::istringstream lines(diagnostics);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Error: ", 0) == 0)
            out.push_back(line.substr(7));
    return out;
}

// Parses with both readers and insists that they agree.
Outcome parseText(const std::string& text, bool allowTrailing = false) {
    Outcome a, b;
    {
        vk::JSONStringReader reader(text.c_str());
        // A non-null start value exposes a failed parse that leaves its output untouched. With a
        // fresh JSONValue, the check for null after a failure would pass by accident.
        a.value = JSONValue("sentinel");
        a.ok = reader.parse(a.value, allowTrailing);
        a.diagnostics = reader.diagnostics();
        a.trailing = reader.trailingTextFound();
        a.outOfRange = reader.numberOutOfRange();
    }
    {
        std::istringstream in(text);
        vk::JSONStreamReader reader(in);
        b.ok = reader.parse(b.value, allowTrailing);
        b.diagnostics = reader.diagnostics();
        b.trailing = reader.trailingTextFound();
        b.outOfRange = reader.numberOutOfRange();
    }
    EXPECT_EQ(a.ok, b.ok) << text;
    EXPECT_EQ(a.diagnostics, b.diagnostics) << text;
    EXPECT_EQ(a.trailing, b.trailing) << text;
    EXPECT_EQ(a.outOfRange, b.outOfRange) << text;
    EXPECT_EQ(a.value.kind(), b.value.kind()) << text;
    // The kinds must match before the values are compared, because operator== throws for some
    // mixed pairs, such as a string against an integer. Doubles are compared by kind alone here.
    if (a.value.kind() == b.value.kind() && a.value.kind() != JSONValue::FloatingPoint) {
        EXPECT_TRUE(a.value == b.value) << text;
    }
    a.messages = messagesOf(a.diagnostics);
    return a;
}

// This message begins with the whole text of kUDigits, so only comparing complete strings tells
// the two apart.
const char* const kUOutOfRange = "\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range";
const char* const kUDigits = "\\u must be followed by 4 hex digits in the range 0000-00FF";

struct ReadCase {
    const char* text;
    JSONValue expected; // compared when the parse succeeds
    // kFails in this field marks a text that must be refused; the expected value is then ignored.
    JSONValue::Kind kind;
    // The complete list in order. Accepted texts can have entries too, as "1 2" does for its
    // trailing text.
    std::vector<std::string> messages;
};

class ReaderCases : public testing::TestWithParam<ReadCase> {};

TEST_P(ReaderCases, ValueKindAndMessages) {
    const ReadCase& c = GetParam();
    Outcome r = parseText(c.text);
    // Must be the same number as kFails, which is declared further down.
    bool expectOk = c.kind != JSONValue::Kind(99);
    EXPECT_EQ(r.ok, expectOk) << c.text << "\n" << r.diagnostics;
    if (expectOk) {
        EXPECT_EQ(r.value.kind(), c.kind) << c.text;
        EXPECT_TRUE(r.value == c.expected) << c.text;
    } else {
        EXPECT_TRUE(r.value.isNull()) << "a failed parse leaves null: " << c.text;
    }
    EXPECT_EQ(r.messages, c.messages) << c.text;
}

// Not a kind that a parsed value has in these tables, so it can share the kind column with the
// real ones.
const auto kFails = JSONValue::Kind(99);
const auto U = JSONValue::UnsignedInteger;
const auto N = JSONValue::NegativeInteger;
const auto D = JSONValue::FloatingPoint;
const auto S = JSONValue::String;

JSONValue byte255() { return JSONValue(std::string(1, '\xff')); }

// The value decides the kind, not the spelling: 1.0 is stored as 1, 1e2 as 100 and -2.0 as a
// NegativeInteger, while 1e20 lies above 2^64 and stays FloatingPoint. Minus zero is the unsigned
// 0. The last two accepted rows are the ends of the integer range, 2^64-1 and -2^63. A text
// starting with '.' or '+' is not taken for a number at all, hence "Invalid value" rather than a
// number message.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ReaderCases,
    testing::Values(
        ReadCase{"0x1F", JSONValue(31u), U, {}}, ReadCase{"0XfF", JSONValue(255u), U, {}},
        ReadCase{"-0x1", {}, kFails, {"Negative hexadecimal number"}},
        ReadCase{"012", {}, kFails, {"Invalid non-zero number with leading zero"}},
        ReadCase{"0", JSONValue(0u), U, {}}, ReadCase{"-0", JSONValue(0u), U, {}},
        ReadCase{"-5", JSONValue(-5), N, {}}, ReadCase{"1.5", JSONValue(1.5), D, {}},
        ReadCase{"1.0", JSONValue(1u), U, {}}, ReadCase{"1e2", JSONValue(100u), U, {}},
        ReadCase{"-2.0", JSONValue(-2), N, {}}, ReadCase{"1e20", JSONValue(1e20), D, {}},
        ReadCase{"2.5E-3", JSONValue(0.0025), D, {}}, ReadCase{"1E+2", JSONValue(100u), U, {}},
        ReadCase{"1.", {}, kFails, {"Number has a decimal point but no fractional digits"}},
        ReadCase{"1e", {}, kFails, {"Number has exponent with no digits"}},
        ReadCase{"1e+", {}, kFails, {"Number has exponent with no digits"}},
        ReadCase{"-", {}, kFails, {"Number has no integral part"}},
        ReadCase{".5", {}, kFails, {"Invalid value"}}, ReadCase{"+", {}, kFails, {"Invalid value"}},
        ReadCase{"18446744073709551615", JSONValue(~uint64_t(0)), U, {}},
        ReadCase{"-9223372036854775808", JSONValue(std::numeric_limits<int64_t>::min()), N, {}},
        // A 0x without digits is refused rather than read as 0.
        ReadCase{"0x", {}, kFails, {"Invalid hex number"}}, ReadCase{"0x.5", {}, kFails, {"Invalid hex number"}}));

INSTANTIATE_TEST_SUITE_P(
    Strings, ReaderCases,
    testing::Values(ReadCase{"\"\"", JSONValue(""), S, {}},
                    ReadCase{"\"\\u0041\"", JSONValue("A"), S, {}}, ReadCase{"\"\\u00FF\"", byte255(), S, {}},
                    ReadCase{"\"\\u00ff\"", byte255(), S, {}},
                    ReadCase{"\"\\u0000\"", JSONValue(std::string(1, '\0')), S, {}},
                    ReadCase{"\"\\\"\\\\\\/\\b\\f\\n\\r\\t/\"", JSONValue("\"\\/\b\f\n\r\t/"), S, {}},
                    ReadCase{"\"\\u0100\"", {}, kFails, {kUOutOfRange, "Invalid string"}},
                    ReadCase{"\"\\u12\"", {}, kFails, {kUDigits, "Invalid string"}},
                    ReadCase{"\"\\x\"", {}, kFails, {"Invalid string"}},
                    ReadCase{"\"a\tb\"", {}, kFails, {"Invalid string"}},
                    ReadCase{"\"caf\xc3\xa9\"", {}, kFails, {"Invalid string"}},
                    ReadCase{"\"\x7f\"", {}, kFails, {"Invalid string"}},
                    ReadCase{"\"open", {}, kFails, {"Invalid string"}}));

// A literal ends with its last letter, so "nullx" reads as null and the x is reported as trailing
// text, with the parse still successful. Literals are case-sensitive, comments are not skipped,
// and empty or blank text is an invalid value.
INSTANTIATE_TEST_SUITE_P(
    Literals, ReaderCases,
    testing::Values(ReadCase{"true", JSONValue(true), JSONValue::True, {}},
                    ReadCase{"false", JSONValue(false), JSONValue::False, {}},
                    ReadCase{"null", JSONValue(), JSONValue::Null, {}},
                    ReadCase{"nul", {}, kFails, {"Invalid value"}}, ReadCase{"n123", {}, kFails, {"Invalid value"}},
                    ReadCase{"True", {}, kFails, {"Invalid value"}}, ReadCase{"", {}, kFails, {"Invalid value"}},
                    ReadCase{"   ", {}, kFails, {"Invalid value"}},
                    ReadCase{"/* c */ 1", {}, kFails, {"Invalid value"}},
                    ReadCase{"nullx", JSONValue(), JSONValue::Null, {"Non-whitespace characters found after object"}},
                    ReadCase{"1 2", JSONValue(1u), U, {"Non-whitespace characters found after object"}},
                    ReadCase{" \t\r\n7 \n", JSONValue(7u), U, {}}));

// Expected result for the row that names "a" twice, first with 1 and then with 2: the later member
// replaces the earlier one.
JSONValue objectAB() {
    JSONValue o = JSONValue::makeObject();
    o["a"] = JSONValue(2u);
    o["b"] = JSONValue::makeArray(0);
    return o;
}

// Errors pile up from the inside out. In the last row nul gives "Invalid value", then the members
// b and a each add "Invalid pair"; the array between them adds nothing. An empty list on a failing
// row is a real expectation: "[1 2]" or "[1" is refused without an "Error: " line.
INSTANTIATE_TEST_SUITE_P(
    Containers, ReaderCases,
    testing::Values(ReadCase{"{}", JSONValue::makeObject(), JSONValue::Object, {}},
                    ReadCase{"[ ]", JSONValue::makeArray(0), JSONValue::Array, {}},
                    ReadCase{"{ \"a\" : 1 , \"b\":[], \"a\":2 }", objectAB(), JSONValue::Object, {}},
                    ReadCase{"{\"a\":1,}", {}, kFails,
                             {"Invalid string", "Invalid object, expecting another member after ','"}},
                    ReadCase{"[1,]", {}, kFails, {"Invalid value"}}, ReadCase{"[1 2]", {}, kFails, {}},
                    ReadCase{"[1", {}, kFails, {}}, ReadCase{"{\"a\" 1}", {}, kFails, {}},
                    ReadCase{"{\"a\":1", {}, kFails, {}}, ReadCase{"{a:1}", {}, kFails, {"Invalid string"}},
                    ReadCase{"{\"a\":?}", {}, kFails, {"Invalid value", "Invalid pair"}},
                    ReadCase{"{\"a\":{\"b\":[1,nul]}}", {}, kFails,
                             {"Invalid value", "Invalid pair", "Invalid pair"}}));

TEST(JSONReader, ReportsPositionsFromZero) {
    Outcome first = parseText("?");
    EXPECT_EQ(first.diagnostics, "Error: Invalid value\nat line 0 column 0\n");
    Outcome second = parseText("[\nx]");
    EXPECT_EQ(second.diagnostics, "Error: Invalid value\nat line 1 column 0\n");
    Outcome third = parseText("\n  ?");
    EXPECT_EQ(third.diagnostics, "Error: Invalid value\nat line 1 column 2\n");
}

TEST(JSONReader, TrailingTextAndRangeFlags) {
    Outcome trailing = parseText("{} {}");
    EXPECT_TRUE(trailing.ok);
    EXPECT_TRUE(trailing.trailing);
    EXPECT_TRUE(trailing.value.isObject());
    // Allowing trailing text turns off both the flag and the diagnostic.
    Outcome allowed = parseText("{} {}", true);
    EXPECT_TRUE(allowed.ok);
    EXPECT_FALSE(allowed.trailing);
    EXPECT_EQ(allowed.diagnostics, "");

    // Decimal numbers clamp to the nearest end of their range: 2^64 reads as 2^64-1, and 1e400 as
    // the largest double. Numbers too small for a double read as 0 and set the flag, but
    // 0.000e-400 is exactly zero, so nothing is lost and the flag stays clear. Hexadecimal numbers
    // do not clamp; they keep their low 64 bits.
    struct {
        const char* text;
        JSONValue value;
        bool outOfRange;
    } cases[] = {
        {"18446744073709551615", JSONValue(~uint64_t(0)), false},
        {"18446744073709551616", JSONValue(~uint64_t(0)), true},
        {"-9223372036854775809", JSONValue(std::numeric_limits<int64_t>::min()), true},
        {"1e400", JSONValue(std::numeric_limits<double>::max()), true},
        {"-1e400", JSONValue(-std::numeric_limits<double>::max()), true},
        {"1e-400", JSONValue(0u), true},
        {"-0.5e-400", JSONValue(0u), true},
        {"0.000e-400", JSONValue(0u), false},
        {"4.94066e-324", JSONValue(4.94066e-324), false},
        {"0xffffffffffffffff", JSONValue(~uint64_t(0)), false},
        {"0x10000000000000001", JSONValue(1u), true}, // higher digits shift out
        {"[0x0000000000000000000001]", JSONValue::makeArray(0), false},
    };
    for (auto& c : cases) {
        Outcome r = parseText(c.text);
        EXPECT_TRUE(r.ok) << c.text;
        EXPECT_EQ(r.outOfRange, c.outOfRange) << c.text;
        // The array row only checks that leading zeros beyond 16 digits do not set the flag. Its
        // expected value is an empty array while the parse yields one element, so the values are
        // not compared.
        if (!r.value.isArray()) {
            EXPECT_TRUE(r.value == c.value) << c.text;
        }
        EXPECT_EQ(r.diagnostics, "") << c.text;
    }
}

// The long input is also missing its closing brackets. Looking at the first message shows that the
// nesting limit stopped the parse, not the end of the text.
TEST(JSONReader, DeepNestingFailsInsteadOfOverflowingTheStack) {
    std::string ok(vk::JSONReader::kMaxNesting, '[');
    ok += std::string(vk::JSONReader::kMaxNesting, ']');
    EXPECT_TRUE(parseText(ok).ok);
    std::string deep(200000, '[');
    Outcome r = parseText(deep);
    EXPECT_FALSE(r.ok);
    // Has to be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.front(), "Too deeply nested");
}

// The limit is written out as 1000, so unlike the test above this one does not follow kMaxNesting
// when it changes. Arrays and objects count towards the same limit.
TEST(JSONReader, NestingBoundaryIsExactlyOneThousandLevels) {
    auto arrays = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Depth 2 gives {"a":{"a":1}}. The number in the middle does not count as a level.
    auto objects = [](size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += "{\"a\":";
        text += "1";
        return text + std::string(depth, '}');
    };
    // Arrays at even steps, objects at odd ones. Each closer goes in front of the earlier ones so
    // that the innermost closes first: depth 3 gives [{"k":[0]}].
    auto mixed = [](size_t depth) {
        std::string open, close;
        for (size_t i = 0; i < depth; ++i) {
            open += i % 2 ? "{\"k\":" : "[";
            close.insert(0, i % 2 ? "}" : "]");
        }
        return open + "0" + close;
    };
    using Builder = std::function<std::string(size_t)>;
    // Every lambda has a type of its own; wrapping them in Builder lets one list hold all three.
    for (const Builder& build : {Builder(arrays), Builder(objects), Builder(mixed)}) {
        const Outcome accepted = parseText(build(1000));
        EXPECT_TRUE(accepted.ok) << accepted.diagnostics;
        const Outcome refused = parseText(build(1001));
        EXPECT_FALSE(refused.ok);
        ASSERT_FALSE(refused.messages.empty());
        EXPECT_EQ(refused.messages.front(), "Too deeply nested");
    }
}

// The reader must not take anything beyond the closing bracket, so that the caller can go on with
// the same stream. Even the blank before "rest" has to be still there.
TEST(JSONReader, StreamReaderStopsAfterTheValueWhenTrailingTextIsAllowed) {
    std::istringstream in("[1] rest");
    vk::JSONStreamReader reader(in);
    JSONValue v;
    EXPECT_TRUE(reader.parse(v, true));
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, " rest");
}

} // namespace

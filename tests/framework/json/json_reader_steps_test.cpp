// The reader's small building steps, reached through a subclass.
#include "framework/json/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The using lines make the reader's inner steps callable from the tests. The reader keeps its
// position between calls, so the checks below depend on their order.
class Steps : public vk::JSONStringReader {
public:
    explicit Steps(const char* text) : JSONStringReader(text) {}
    using JSONReader::AnyDigit;
    using JSONReader::HexDigit;
    using JSONReader::NonZeroDigit;
    using JSONReader::acceptChar;
    using JSONReader::acceptDigit;
    using JSONReader::acceptOneOf;
    using JSONReader::expectText;
    using JSONReader::parseHexDigits;
    using JSONReader::parseUnsignedDecimal;
    using JSONReader::skipWhitespace;
};

TEST(JSONReaderSteps, SingleCharacterStepsConsumeOnlyOnSuccess) {
    Steps r("a \t\r\n9fZ");
    int c = 0;
    EXPECT_FALSE(r.acceptChar('b'));
    EXPECT_TRUE(r.acceptChar('a', c));
    EXPECT_EQ(c, 'a');
    // Takes the space; the tab, carriage return and newline are left for skipWhitespace().
    EXPECT_TRUE(r.acceptOneOf()); // one blank
    r.skipWhitespace();
    EXPECT_FALSE(r.acceptOneOf("xyz"));
    EXPECT_TRUE(r.acceptDigit(Steps::NonZeroDigit, &c));
    EXPECT_EQ(c, '9');
    // The next character is 'f', which is refused as a decimal digit, stays unread and is then
    // taken as a hexadecimal one.
    EXPECT_FALSE(r.acceptDigit(Steps::AnyDigit));
    EXPECT_TRUE(r.acceptDigit(Steps::HexDigit, &c));
    EXPECT_EQ(c, 'f');
    EXPECT_TRUE(r.acceptOneOf("YZ", c));
    EXPECT_EQ(c, 'Z');
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.acceptOneOf("\0", c)); // the terminator is never a character
    // Refusals by these steps are ordinary answers and leave no diagnostics, unlike the number
    // parsers below.
    EXPECT_EQ(r.diagnostics(), "");
}

TEST(JSONReaderSteps, NumbersAndTexts) {
    uint64_t v = 0;
    Steps decimal("1234x");
    EXPECT_TRUE(decimal.parseUnsignedDecimal(v));
    EXPECT_EQ(v, 1234u);
    // A decimal number must start with a nonzero digit here, so a lone "0" is refused.
    Steps zero("0");
    EXPECT_FALSE(zero.parseUnsignedDecimal(v));
    EXPECT_EQ(zero.diagnostics(), "Error: Invalid number\nat line 0 column 0\n");
    // Twenty nines exceed 18446744073709551615, the largest 64-bit value. The step still succeeds,
    // with the value held at that maximum, and numberOutOfRange() is what reveals the overflow.
    Steps huge("99999999999999999999");
    EXPECT_TRUE(huge.parseUnsignedDecimal(v));
    EXPECT_EQ(v, ~uint64_t(0));
    EXPECT_TRUE(huge.numberOutOfRange());

    Steps hex("DeadBeef!");
    EXPECT_TRUE(hex.parseHexDigits(v));
    EXPECT_EQ(v, 0xdeadbeefu);
    Steps notHex("g");
    EXPECT_FALSE(notHex.parseHexDigits(v));
    EXPECT_EQ(notHex.diagnostics(), "Error: Invalid hex number\nat line 0 column 0\n");

    // The matching "nul" stays consumed after the failure, so unlike the single-character steps
    // this one does not leave the input untouched.
    Steps text("nulL");
    EXPECT_FALSE(text.expectText("null"));
    EXPECT_EQ(text.peek(), 'L'); // stops at the first mismatch
    EXPECT_EQ(text.get(), 'L');
    EXPECT_TRUE(text.atEnd());
}

// parsePair and parseString are virtual: a subclass sees every member.
class KeyCounter : public vk::JSONStringReader {
public:
    using JSONStringReader::JSONStringReader;
    int pairs = 0;
    bool parsePair(vk::JSONValue& object) override {
        // Counted before delegating. Nested objects come back through this override, so inner
        // pairs are counted as well.
        ++pairs;
        return JSONStringReader::parsePair(object);
    }
};

TEST(JSONReaderSteps, SubclassesSeeEveryPair) {
    KeyCounter r("{\"a\":{\"b\":1,\"c\":2},\"d\":[{\"e\":3}]}");
    vk::JSONValue v;
    ASSERT_TRUE(r.parse(v, false));
    // Two pairs in the outer object, two inside "a" and one in the object within the array.
    EXPECT_EQ(r.pairs, 5);
}

} // namespace

/*
 * Checks the text that two JSON writers print, and that the reader turns it back into an equal
 * value. Nearly all output is made by written, which prints one value into a string with the
 * number base, the layout and the writer chosen by flags. A table covers the plain writer;
 * separate tests cover the caller's stream settings, escaped keys, the member order of the
 * checkpoint writer and a round trip through all eight flag combinations.
 */
#include "framework/json/json_reader.h"
#include "framework/json/json_writer.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

namespace {

using vk::JSONValue;

// Each call prints to a new stream with default settings, so doubles come out with six significant
// digits. Both writers take hex before indent; as both are bool, swapped arguments would still
// compile.
std::string written(const JSONValue& v, bool hex = false, bool indent = false, bool checkpoint = false) {
    std::ostringstream out;
    if (checkpoint)
        vk::JSONCheckpointWriter(hex, indent).write(out, v);
    else
        vk::JSONStreamWriter(hex, indent).write(out, v);
    return out.str();
}

// "b" is added before "a", so the expected text shows that members are printed in key order.
JSONValue sample() {
    JSONValue o = JSONValue::makeObject();
    o["b"] = JSONValue(1);
    o["a"] = JSONValue::makeArray(0);
    return o;
}

struct WriteCase {
    JSONValue value;
    bool hex;
    bool indent;
    const char* text;
};

class WriterCases : public testing::TestWithParam<WriteCase> {};

TEST_P(WriterCases, Text) {
    const WriteCase& c = GetParam();
    EXPECT_EQ(written(c.value, c.hex, c.indent), c.text);
}

// Puts an empty object, a null and an object inside an array into one value. Element 0 stays the
// null that makeArray filled in.
JSONValue nested() {
    JSONValue o = JSONValue::makeObject();
    o["x"] = JSONValue::makeObject();
    o["y"] = JSONValue::makeArray(2);
    o["y"].getElement(1) = JSONValue::makeObject();
    o["y"].getElement(1)["k"] = JSONValue("v");
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterCases,
    testing::Values(WriteCase{JSONValue(255u), false, false, "255"}, WriteCase{JSONValue(255u), true, false, "0xff"},
                    WriteCase{JSONValue(0u), true, false, "0x0"}, WriteCase{JSONValue(-1), true, false, "-1"},
                    WriteCase{JSONValue(std::numeric_limits<int64_t>::min()), false, false, "-9223372036854775808"},
                    WriteCase{JSONValue(~uint64_t(0)), false, false, "18446744073709551615"},
                    WriteCase{JSONValue(2.5), false, false, "2.5"},
                    WriteCase{JSONValue(1.0 / 3), false, false, "0.333333"},
                    WriteCase{JSONValue(1e20), false, false, "1e+20"},
                    WriteCase{JSONValue(true), false, true, "true"}, WriteCase{JSONValue(), false, true, "null"},
                    WriteCase{JSONValue(std::string("\"\\\n\x01", 4)), false, false, "\"\\\"\\\\\\n\\u0001\""},
                    WriteCase{JSONValue(std::string("\x1b\xc3/\b\f\r\t\x7f", 8)), false, false,
                              "\"\\u001b\\u00c3/\\b\\f\\r\\t\\u007f\""},
                    WriteCase{sample(), false, false, "{\"a\":[],\"b\":1}"},
                    WriteCase{sample(), false, true, "{\n    \"a\" : [],\n    \"b\" : 1\n}"},
                    WriteCase{JSONValue::makeObject(), false, true, "{\n}"},
                    WriteCase{JSONValue::makeObject(), false, false, "{}"},
                    WriteCase{nested(), false, true,
                              "{\n    \"x\" : {\n    },\n    \"y\" : [null, {\n        \"k\" : \"v\"\n    }]\n}"},
                    WriteCase{nested(), false, false, "{\"x\":{},\"y\":[null,{\"k\":\"v\"}]}"}));

// Under these settings the stream itself would print 255 as FF, which is no JSON number. The
// writer therefore has to override the settings for integers and put them back afterwards, for the
// double that follows and for the caller.
TEST(JSONStreamWriter, KeepsTheCallersFormatSettings) {
    std::ostringstream out;
    out << std::hex << std::uppercase << std::showpos << std::setprecision(3);
    JSONValue a = JSONValue::makeArray(0);
    a.append(JSONValue(255u));
    a.append(JSONValue(-3));
    a.append(JSONValue(0.123456));
    vk::JSONStreamWriter(false, false).write(out, a);
    // Integers stay readable JSON; the double follows the caller's precision.
    EXPECT_EQ(out.str(), "[255,-3,+0.123]");
    EXPECT_TRUE(out.flags() & std::ios::hex);
    EXPECT_TRUE(out.flags() & std::ios::uppercase);
    EXPECT_EQ(out.precision(), 3);
}

TEST(JSONStreamWriter, KeysAreEscapedSoTheyReadBack) {
    JSONValue o = JSONValue::makeObject();
    // Six bytes, of which the quote, the backslash, the newline and 0xE9 need escapes. An
    // unescaped quote would end the key early, and the reader refuses the other raw bytes as well.
    o[std::string("q\"k\\\n\xe9", 6)] = JSONValue(1);
    std::string text = written(o);
    EXPECT_EQ(text, "{\"q\\\"k\\\\\\n\\u00e9\":1}");
    JSONValue back;
    vk::JSONStringReader reader(text.c_str());
    ASSERT_TRUE(reader.parse(back, false));
    EXPECT_TRUE(back == o);
}

// "component" is printed first and "version" second, then the remaining members in key order.
// Plain key order would start with "alpha", and in "inner" with "a". An object that has just one
// of the two starts with that one.
TEST(JSONCheckpointWriter, ComponentAndVersionComeFirstAtEveryDepth) {
    JSONValue o = JSONValue::makeObject();
    o["alpha"] = JSONValue(1);
    o["version"] = JSONValue::makeArray(0);
    o["version"].append(JSONValue(11));
    o["version"].append(JSONValue(19));
    o["component"] = JSONValue("c");
    o["inner"] = JSONValue::makeObject();
    o["inner"]["version"] = JSONValue(2);
    o["inner"]["a"] = JSONValue(3);
    o["only"] = JSONValue::makeObject();
    o["only"]["component"] = JSONValue("x");
    EXPECT_EQ(written(o, false, true, true), "{\n"
                                             "    \"component\" : \"c\",\n"
                                             "    \"version\" : [11, 19],\n"
                                             "    \"alpha\" : 1,\n"
                                             "    \"inner\" : {\n"
                                             "        \"version\" : 2,\n"
                                             "        \"a\" : 3\n"
                                             "    },\n"
                                             "    \"only\" : {\n"
                                             "        \"component\" : \"x\"\n"
                                             "    }\n"
                                             "}");
    // Compact layout still puts blanks around the colon of checkpoint objects.
    EXPECT_EQ(written(o["inner"], false, false, true), "{\"version\" : 2,\"a\" : 3}");
    EXPECT_EQ(written(JSONValue(255u), true, false, true), "0xff");
}

TEST(JSONStreamWriter, WhatTheWritersPrintReadsBackEqual) {
    JSONValue o = JSONValue::makeObject();
    std::string allBytes;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int c = 0; c < 256; ++c)
        allBytes += char(c);
    o["bytes"] = JSONValue(allBytes);
    o["ints"] = JSONValue::makeArray(0);
    for (int64_t v : {int64_t(0), int64_t(-1), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()})
        o["ints"].append(JSONValue(v));
    o["ints"].append(JSONValue(~uint64_t(0)));
    o["nested"] = nested();
    for (bool hex : {false, true})
        for (bool indent : {false, true})
            for (bool checkpoint : {false, true}) {
                // Hex output survives the round trip because negative numbers are printed in
                // decimal even then; the reader refuses a negative hexadecimal number.
                std::string text = written(o, hex, indent, checkpoint);
                std::istringstream in(text);
                vk::JSONStreamReader reader(in);
                JSONValue back;
                ASSERT_TRUE(reader.parse(back, false)) << text;
                // parse also succeeds when text is left over, so this check is what shows that the
                // whole output was one value.
                EXPECT_FALSE(reader.trailingTextFound());
                EXPECT_TRUE(back == o) << text;
            }
    // A double keeps only the digits the stream printed.
    std::string text = written(JSONValue(0.1234567));
    EXPECT_EQ(text, "0.123457");
}

} // namespace

/*
 * Parses short JSON texts and holds the object and array checkers to their verdicts and their
 * exact error wording. Text goes through parse() into a value, and readRegion() reads three
 * integer keys from it, collecting the messages in a string stream. The verdict comes from
 * finish(), which has to follow the reads because a key counts as unexpected when no read has
 * asked for it. The remaining tests drive the checkers directly for signed targets and arrays.
 */
#include "framework/json/json_checker.h"
#include "framework/json/json_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using vk::JSONValue;

// Uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value.
// After a failed parse the test is marked as failed but carries on with whatever v holds.
JSONValue parse(const std::string& text) {
    std::istringstream in(text);
    vk::JSONStreamReader reader(in);
    JSONValue v;
    EXPECT_TRUE(reader.parse(v, false)) << reader.diagnostics();
    return v;
}

// The region reading pattern of the init-values documents: begin, end (aligned to 16), mte_tag (0..15,
// default 13).
struct RegionResult {
    bool valid;
    std::string text;
    uint64_t begin, end, tag;
};
// The location appears in the message when the whole value has the wrong type; errors about a key
// name the key instead.
RegionResult readRegion(const JSONValue& v, const char* location = "region 0") {
    std::ostringstream errors;
    vk::JSONObjectChecker c(location, &v, &errors);
    using Field = vk::JSONIntegerField<uint64_t>;
    // The braces zero the numbers, so a field that the checker leaves unwritten reads as 0 and not
    // as garbage.
    RegionResult r{};
    c.readInteger("begin", "begin address of a range", r.begin, Field::requiredKey().aligned(16));
    c.readInteger("end", "end (exclusive) address of a range", r.end, Field::requiredKey().aligned(16));
    c.readInteger("mte_tag", "MTE allocation tag value", r.tag, Field::optionalKey(13).range(0, 15));
    r.valid = c.finish();
    // Taken after finish(), which can add messages of its own.
    r.text = errors.str();
    return r;
}

// Codes 1 and 2 share the name "integer". Code 9 and a value far beyond the table both give
// "invalid".
TEST(JSONChecker, KindNames) {
    const char* names[] = {"string", "integer", "integer", "floating point", "object",
                           "array",  "true",    "false",   "null",           "invalid"};
    for (uint32_t k = 0; k < 10; ++k)
        EXPECT_STREQ(vk::jsonKindName(k), names[k]);
    EXPECT_STREQ(vk::jsonKindName(1000), "invalid");
}

TEST(JSONChecker, ObjectMessageTable) {
    // A tag of -1 does not fit the unsigned target, so the message shows the full 64-bit range and
    // not 0..15. A tag of 16 fits the target but breaks the inclusive limit of 15. The address
    // 0x1008 is 8 past a multiple of 16, and its error does not stop the tag from being checked
    // too. Unexpected keys come out in sorted order, "a" before "comment", though the document has
    // them the other way round. A value that is no object gives one message and no complaints
    // about missing keys.
    const struct {
        const char* document;
        bool valid;
        const char* text;
    } rows[] = {
        {R"({"begin": 16, "end": 32, "mte_tag": 5})", true, ""},
        {R"({"begin": 16, "end": 32})", true, ""},
        {R"({"begin": 16, "end": 32, "mte_tag": -1})", false,
         "error related to key \"mte_tag\" (expected value in the range ): 0..18446744073709551615\n"},
        {R"({"begin": "16", "end": 32})", false,
         "error related to key \"begin\" (begin address of a range): expected type integer but actual type "
         "is "
         "string\n"},
        {R"({"begin": 1.5, "end": 32})", false,
         "error related to key \"begin\" (begin address of a range): expected type integer but actual type "
         "is "
         "floating point\n"},
        {R"({"begin": 16, "end": 32, "comment": "x", "a": 1})", false,
         "error related to key \"a\" (unexpected key): \nerror related to key \"comment\" (unexpected key): "
         "\n"},
        {R"({"end": 32})", false,
         "error related to key \"begin\" (begin address of a range): required key missing\n"},
        {R"({"begin": 0x1008, "end": 0x2000, "mte_tag": 16})", false,
         "error related to key \"begin\" (begin address of a range): value must be aligned to 16\n"
         "error related to key \"mte_tag\" (MTE allocation tag value): value outside of expected range "
         "0..15\n"},
        {R"([1, 2])", false, "error: region 0: expected type object but actual type is array\n"},
        {R"(null)", false, "error: region 0: expected type object but actual type is null\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.document);
        const RegionResult r = readRegion(parse(row.document));
        EXPECT_EQ(r.valid, row.valid);
        EXPECT_EQ(r.text, row.text);
    }
}

// A value that fails its alignment or range check is still stored, so callers must go by the
// verdict and not by the number. A value of the wrong type leaves the zero in place.
TEST(JSONChecker, ValuesReadWithChecksStayAsRead) {
    RegionResult r = readRegion(parse(R"({"begin": 0x1008, "end": 0x2000, "mte_tag": 16})"));
    EXPECT_EQ(r.begin, 0x1008u);
    EXPECT_EQ(r.tag, 16u);
    r = readRegion(parse(R"({"begin": "x", "end": 0x2000})"));
    EXPECT_EQ(r.begin, 0u);
    EXPECT_EQ(r.tag, 13u) << "the default of a missing optional key";
}

TEST(JSONChecker, SignedTargetRange) {
    std::ostringstream errors;
    // Both large values lie outside the 32-bit limits of -2147483648 and 2147483647. The limits
    // come from the target type, as no field options are passed.
    JSONValue v = parse(R"({"port": -5, "big": 3000000000, "low": -3000000000})");
    vk::JSONObjectChecker c("port map", &v, &errors);
    int32_t port = 0, big = 0, low = 0;
    EXPECT_TRUE(c.readInteger("port", "", port));
    EXPECT_EQ(port, -5);
    EXPECT_FALSE(c.readInteger("big", "", big));
    EXPECT_FALSE(c.readInteger("low", "", low));
    // One failed read is enough to make the final verdict false, even though "port" was read
    // correctly.
    EXPECT_FALSE(c.finish());
    EXPECT_EQ(errors.str(),
              "error related to key \"big\" (expected value in the range ): -2147483648..2147483647\n"
              "error related to key \"low\" (expected value in the range ): -2147483648..2147483647\n");
}

TEST(JSONChecker, ArrayMismatchIsWrittenTwice) {
    std::ostringstream errors;
    JSONValue v = parse(R"({"a": 1})");
    vk::JSONArrayChecker a("regions array", &v, &errors);
    // A value that is no array counts as having no elements, so a loop over the count does
    // nothing.
    EXPECT_EQ(a.elementCount(), 0u);
    EXPECT_FALSE(a.finish());
    EXPECT_EQ(errors.str(), "regions array: expected type array but actual type is object\n"
                            "error: regions array: expected type array but actual type is object\n");

    std::ostringstream ok;
    JSONValue list = parse("[1, 2, 3]");
    vk::JSONArrayChecker b("regions array", &list, &ok);
    EXPECT_EQ(b.elementCount(), 3u);
    EXPECT_TRUE(b.finish());
    vk::JSONArrayChecker c("regions array", &list, &ok);
    // Makes finish() fail without writing anything, so the message about a bad element is left to
    // the caller. The earlier checker on the same list passed: the mark belongs to one checker,
    // not to the value.
    c.setElementError();
    EXPECT_FALSE(c.finish());
    EXPECT_EQ(ok.str(), "");
}

} // namespace

/*
 * Checks the JSON serializer in its three modes: saving builds a JSON value from live variables,
 * restoring assigns them from a stored value, and comparing reports where the two differ. The same
 * visit code runs in all modes, which is why Device has a single serialize method. Start and end
 * calls move a current position through nested objects and arrays, and have to be balanced, with
 * names inside objects and none inside arrays. A large table pins the exact text of the error for
 * each way of breaking those rules. The last test covers parsing of the stored text itself.
 */
#include "framework/checkpoint/serialization.h"
#include "framework/json/json_reader.h"
#include "framework/json/json_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vk::JSONValue;

// Keeps a copy of each message in order, so a test can compare the whole list once the visit is
// over.
struct Messages : cp::SerializationInterface::Callback {
    std::vector<std::string> texts;
    void message(const char* text) override { texts.push_back(text); }
};

// The indented form that checkpoint files have; the round trips below go through it.
std::string checkpointText(const JSONValue& v) {
    std::ostringstream out;
    vk::JSONCheckpointWriter(false, true).write(out, v);
    return out.str();
}

// One line with the members sorted by name, so expected text does not depend on the order of the
// field calls.
std::string compactText(const JSONValue& v) {
    std::ostringstream out;
    vk::JSONStreamWriter(false, false).write(out, v);
    return out.str();
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value, which a function returning
// JSONValue cannot do. Text that fails to parse is therefore reported, and the caller goes on with
// whatever v holds.
JSONValue parsed(const std::string& text) {
    JSONValue v;
    vk::JSONStringReader reader(text.c_str());
    EXPECT_TRUE(reader.parse(v, false)) << text;
    return v;
}

// Turns the outcome into text, so a call that fails to throw shows up as a mismatch with "no
// exception". Other exception types pass through and fail the test. The message is copied out
// before the exception object is gone.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const JSONValue::SerializationException& e) {
        return e.what();
    }
    return "no exception";
}

TEST(JSONSerialization, SavesEveryFieldTypeAndRestoresIt) {
    // The integers mostly sit at a limit of their type, where a conversion through a narrower or
    // differently signed type would change them.
    uint8_t u8 = 255;
    uint16_t u16 = 65535;
    uint32_t u32 = 4294967295u;
    uint64_t u64 = std::numeric_limits<uint64_t>::max();
    int8_t i8 = -128;
    int16_t i16 = 300;
    int32_t i32 = -5;
    int64_t i64 = std::numeric_limits<int64_t>::min();
    // Four shapes of double: a whole number, a short fraction, one with more digits than are kept,
    // and one written with an exponent.
    double three = 3.0, half = 2.5, small = 0.1234567, tiny = 1e-07;
    bool flag = true;
    std::string text = std::string("a\tb\xe9", 4);

    cp::JSONSerialization<cp::SAVE> save(nullptr);
    EXPECT_TRUE(save.isSaving());
    save.field("u8", u8);
    save.field("u16", u16);
    save.field("u32", u32);
    save.field("u64", u64);
    save.field("i8", i8);
    save.field("i16", i16);
    save.field("i32", i32);
    save.field("i64", i64);
    save.field("three", three);
    save.field("half", half);
    save.field("small", small);
    save.field("tiny", tiny);
    save.field("flag", flag);
    save.field("text", text);
    EXPECT_EQ(compactText(save.getJSON()),
              "{\"flag\":true,\"half\":2.5,\"i16\":300,\"i32\":-5,\"i64\":-9223372036854775808,\"i8\":-128,"
              "\"small\":0.123457,\"text\":\"a\\tb\\u00e9\",\"three\":3,\"tiny\":1e-07,\"u16\":65535,"
              "\"u32\":4294967295,\"u64\":18446744073709551615,\"u8\":255}");

    // Going through text matters: restoring sees what a file would hold, such as 3 for the double
    // 3.0, and not the values kept in memory.
    JSONValue stored = parsed(checkpointText(save.getJSON()));
    cp::JSONSerialization<cp::RESTORE> restore(nullptr, stored);
    EXPECT_FALSE(restore.isSaving());
    // The targets start at values that differ from the saved ones, so a field that was skipped
    // would be noticed.
    uint8_t r8 = 0;
    uint16_t r16 = 0;
    uint32_t r32 = 0;
    uint64_t r64 = 0;
    int8_t s8 = 0;
    int16_t s16 = 0;
    int32_t s32 = 0;
    int64_t s64 = 0;
    double d3 = 0, dh = 0, ds = 0, dt = 0;
    bool b = false;
    std::string t;
    restore.field("u8", r8);
    restore.field("u16", r16);
    restore.field("u32", r32);
    restore.field("u64", r64);
    restore.field("i8", s8);
    restore.field("i16", s16);
    restore.field("i32", s32);
    restore.field("i64", s64);
    restore.field("three", d3);
    restore.field("half", dh);
    restore.field("small", ds);
    restore.field("tiny", dt);
    restore.field("flag", b);
    restore.field("text", t);
    EXPECT_EQ(r8, u8);
    EXPECT_EQ(r16, u16);
    EXPECT_EQ(r32, u32);
    EXPECT_EQ(r64, u64);
    EXPECT_EQ(s8, i8);
    EXPECT_EQ(s16, i16);
    EXPECT_EQ(s32, i32);
    EXPECT_EQ(s64, i64);
    EXPECT_EQ(d3, 3.0);
    EXPECT_EQ(dh, 2.5);
    EXPECT_EQ(ds, 0.123457); // six significant digits survive
    EXPECT_EQ(dt, 1e-07);
    EXPECT_TRUE(b);
    EXPECT_EQ(t, text);

    // Out of range for the live type: the JSON value's failure, and the variable is untouched.
    uint32_t narrow = 17;
    EXPECT_EQ(failureOf([&] { restore.field("u64", narrow); }), "Value 18446744073709551615 is too large for uint32");
    EXPECT_EQ(narrow, 17u);
    // A missing member is an error in restoring; the variable does not quietly keep its old value.
    EXPECT_EQ(failureOf([&] { restore.field("missing", narrow); }), "JSON object has no key \"missing\"");
    EXPECT_EQ(failureOf([&] { restore.field("text", narrow); }), "tried to access value of type string as integer");
}

// A visit used by several tests: an object "registers" and an array "regions" of objects.
struct Device : cp::Serializable {
    // The defaults matter to the comparison test, where they are the live side: the bases are 4096
    // and 8192 in decimal.
    uint32_t cntcr = 1;
    std::vector<uint64_t> bases{0x1000, 0x2000};
    uint8_t version[3] = {11, 19, 14};

    // The name is ignored and no object is opened for it, so the members land in the container the
    // caller is in. Paths therefore begin with "registers" and not with "dev".
    void serialize(const char*, cp::SerializationInterface* s) override {
        s->start_object("registers");
        s->field("cntcr", cntcr);
        s->end_object("registers");
        uint64_t count = bases.size();
        s->start_array("regions", &count);
        // Resizing has to come between start_array, which fills in count when restoring, and the
        // loop, which visits as many elements as the vector then has.
        if (!s->isSaving())
            bases.resize(count);
        for (auto& base : bases) {
            // Elements of an array have no name, so both the start and the end of each object pass
            // null.
            s->start_object(nullptr);
            s->field("base", base);
            s->end_object(nullptr);
        }
        s->end_array("regions");
        // The length is fixed by the member array, so no count is asked for. A longer stored array
        // would be caught by end_array, a shorter one by reading past its end.
        s->start_array("version", nullptr);
        for (auto& v : version)
            s->field(nullptr, v);
        s->end_array("version");
    }
};

TEST(JSONSerialization, NestedObjectsAndArraysRoundTripInAnyMemberOrder) {
    Device saved;
    saved.cntcr = 7;
    saved.bases = {1, 2, 3};
    cp::JSONSerialization<cp::SAVE> save(nullptr);
    saved.serialize("dev", &save);
    // The writer puts version first and registers last, the reverse of the visit. Restoring looks
    // members up by name, so this does not matter.
    EXPECT_EQ(checkpointText(save.getJSON()), "{\n"
                                              "    \"version\" : [11, 19, 14],\n"
                                              "    \"regions\" : [{\n"
                                              "        \"base\" : 1\n"
                                              "    }, {\n"
                                              "        \"base\" : 2\n"
                                              "    }, {\n"
                                              "        \"base\" : 3\n"
                                              "    }],\n"
                                              "    \"registers\" : {\n"
                                              "        \"cntcr\" : 7\n"
                                              "    }\n"
                                              "}");
    // Extra members are ignored; order does not matter.
    JSONValue stream = parsed("{\"unused\":[1,{}],\"version\":[11,19,14],\"registers\":{\"cntcr\":7,\"x\":1},"
                              "\"regions\":[{\"base\":1},{\"base\":2},{\"base\":3}]}");
    // A new Device has two bases while the stream has three, so the vector must grow for the
    // values to match.
    Device restored;
    cp::JSONSerialization<cp::RESTORE> restore(nullptr, stream);
    restored.serialize("dev", &restore);
    EXPECT_EQ(restored.cntcr, 7u);
    EXPECT_EQ(restored.bases, saved.bases);

    Messages messages;
    cp::JSONSerialization<cp::COMPARE> compare(&messages, stream);
    // Comparing counts as saving, because the live object supplies the values. Were it to answer
    // false, serialize would resize the very vector it is meant to check.
    EXPECT_TRUE(compare.isSaving());
    EXPECT_TRUE(compare.isConsistent());
    restored.serialize("dev", &compare);
    EXPECT_TRUE(compare.isConsistent());
    EXPECT_TRUE(messages.texts.empty());
}

TEST(JSONSerialization, CompareReportsEachDifferenceWithItsPath) {
    // Values that agree are mixed in and must stay silent: the base 4096 equals 0x1000, and the
    // version numbers 11 and 19 match.
    JSONValue stream = parsed("{\"x\":7,\"registers\":{\"cntcr\":5},\"version\":[11,19,13],"
                              "\"regions\":[{\"base\":4096},{\"base\":9}],\"name\":\"old\",\"on\":true,\"d\":2.5}");
    Messages messages;
    cp::JSONSerialization<cp::COMPARE> compare(&messages, stream);
    uint8_t x = 9;
    compare.field("x", x);
    // The flag drops at the first difference, but the visit goes on and later differences are
    // reported too.
    EXPECT_FALSE(compare.isConsistent());
    EXPECT_EQ(x, 9);
    Device live;
    live.serialize("dev", &compare);
    std::string name = "new";
    bool on = false;
    double d = 0.5;
    compare.field("name", name);
    compare.field("on", on);
    compare.field("d", d);
    // Messages come in the order of the visit. Expected is the stored value and found the live
    // one; array positions count from 0 and booleans print as 1 or 0.
    EXPECT_EQ(messages.texts, (std::vector<std::string>{
                                  "x is inconsistent: Expected 7, found 9",
                                  "registers.cntcr is inconsistent: Expected 5, found 1",
                                  "regions[1].base is inconsistent: Expected 9, found 8192",
                                  "version[2] is inconsistent: Expected 13, found 14",
                                  "name is inconsistent: Expected old, found new",
                                  "on is inconsistent: Expected 1, found 0",
                                  "d is inconsistent: Expected 2.5, found 0.5",
                              }));
    EXPECT_EQ(live.cntcr, 1u); // compare never assigns

    // Without a callback the flag still records the difference.
    cp::JSONSerialization<cp::COMPARE> silent(nullptr, stream);
    silent.field("x", x);
    EXPECT_FALSE(silent.isConsistent());
    cp::JSONSerialization<cp::RESTORE> restore(nullptr, stream);
    // Restoring answers false before any field has been visited, so the flag should be asked only
    // of a comparing serializer.
    EXPECT_FALSE(restore.isConsistent());
}

using Visit = std::function<void(cp::SerializationInterface&)>;

// One misuse of the interface. The visit makes its calls in order until one throws, and the whole
// message has to match, so a throw from an earlier call with other text fails the case.
struct FailureCase {
    const char* label;
    cp::Operation mode;
    // Must not be null in those two modes, since a std::string is built from it.
    const char* stream; // for restore and compare
    Visit visit;
    const char* failure;
};

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, Text) {
    // The mode is a template argument of the serializer, so the value known at run time has to be
    // turned into one of three types here.
    const FailureCase& c = GetParam();
    std::string what;
    if (c.mode == cp::SAVE) {
        cp::JSONSerialization<cp::SAVE> s(nullptr);
        what = failureOf([&] { c.visit(s); });
    } else if (c.mode == cp::RESTORE) {
        cp::JSONSerialization<cp::RESTORE> s(nullptr, parsed(c.stream));
        what = failureOf([&] { c.visit(s); });
    } else {
        cp::JSONSerialization<cp::COMPARE> s(nullptr, parsed(c.stream));
        what = failureOf([&] { c.visit(s); });
    }
    EXPECT_EQ(what, c.failure);
}

// A variable at namespace scope, so the lambdas can use it without a capture. Restoring cases and
// later tests assign to it, so nothing should rely on its starting value of 4.
uint32_t scratch = 4;

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    testing::Values(
        FailureCase{"T1", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        s.start_array("a", nullptr);
                        s.field("n", scratch);
                    },
                    "field(\"n\", ...) current container is an array, so cannot have named members"},
        FailureCase{"T2", cp::SAVE, nullptr, [](cp::SerializationInterface& s) { s.field(nullptr, scratch); },
                    "field(...) current container is an object, so members must be named"},
        FailureCase{"T3", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        // The same call twice: a saved member is not overwritten by a second one
                        // of its name.
                        s.field("n", scratch);
                        s.field("n", scratch);
                    },
                    "field \"n\" already exists"},
        FailureCase{"T4", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        s.start_array("a", nullptr);
                        s.start_object("o");
                    },
                    "start_object(\"o\") current container is an array, so cannot have named members"},
        FailureCase{"T5", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        s.start_array("a", nullptr);
                        s.start_array("b", nullptr);
                    },
                    "start_array(\"b\") current container is an array, so cannot have named members"},
        FailureCase{"T6", cp::SAVE, nullptr, [](cp::SerializationInterface& s) { s.start_object(nullptr); },
                    "start_object() current container is an object, so members must be named"},
        FailureCase{"T7", cp::SAVE, nullptr, [](cp::SerializationInterface& s) { s.start_array(nullptr, nullptr); },
                    "start_array() current container is an object, so members must be named"},
        FailureCase{"T8", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        // Fields and objects share one set of names within their container.
                        s.field("m", scratch);
                        s.start_object("m");
                    },
                    "member \"m\" already exists"},
        FailureCase{"T9", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        s.start_array("a", nullptr);
                        s.end_object("a");
                    },
                    "end_object(\"a\") current item is an array not an object"},
        FailureCase{"T10", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        // "b" exists by the time of the last call but is not the object that is
                        // open. The next case closes a "b" that was never made, and gets the
                        // lookup error instead.
                        s.start_object("b");
                        s.end_object("b");
                        s.start_object("a");
                        s.end_object("b");
                    },
                    "end_object(\"b\") does not match current object"},
        FailureCase{"T10 missing", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        s.start_object("a");
                        s.end_object("b");
                    },
                    "JSON object has no key \"b\""},
        FailureCase{"T11", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        // The object was opened without a name as an array element, so it has to
                        // be closed without one.
                        s.start_array("a", nullptr);
                        s.start_object(nullptr);
                        s.end_object("o");
                    },
                    "end_object(\"o\") current container is an array, so cannot have named members"},
        FailureCase{"T12", cp::RESTORE, "{\"a\":[4,5,6]}",
                    [](cp::SerializationInterface& s) {
                        // Two of the three elements are read, and the message states both numbers.
                        s.start_array("a", nullptr);
                        s.field(nullptr, scratch);
                        s.field(nullptr, scratch);
                        s.end_array("a");
                    },
                    "end_array(\"a\") called before all elements were consumed. 2items consumed but array has 3 elements"},
        FailureCase{"T12 unnamed", cp::COMPARE, "{\"a\":[[1]]}",
                    [](cp::SerializationInterface& s) {
                        // The inner array is reached but none of its elements is read. In this
                        // message the null name prints as an empty pair of quotes.
                        s.start_array("a", nullptr);
                        s.start_array(nullptr, nullptr);
                        s.end_array(nullptr);
                    },
                    "end_array(\"\") called before all elements were consumed. 0items consumed but array has 1 elements"},
        FailureCase{"T13", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        // A closing name is judged by the container outside the one being closed.
                        // Here that is the root object, so a name is needed although the current
                        // item is an array.
                        s.start_array("a", nullptr);
                        s.end_array(nullptr);
                    },
                    "end_array() current container is an object, so members must be named"},
        FailureCase{"T14", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        s.start_object("o");
                        s.end_array("o");
                    },
                    "end_array(\"o\") current item is an object not an array"},
        FailureCase{"T15", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        // The counterpart of T10 for arrays: "b" is there, already closed, while
                        // "a" is open.
                        s.start_array("b", nullptr);
                        s.end_array("b");
                        s.start_array("a", nullptr);
                        s.end_array("b");
                    },
                    "end_array(\"b\") does not match current array"},
        FailureCase{"T16", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        // The array being closed lies inside another array, so the name "x" is
                        // refused.
                        s.start_array("a", nullptr);
                        s.start_array(nullptr, nullptr);
                        s.end_array("x");
                    },
                    "end_array(\"x\") current container is an array, so cannot have named members"},
        FailureCase{"unnamed end_object", cp::SAVE, nullptr,
                    [](cp::SerializationInterface& s) {
                        s.start_object("o");
                        s.end_object(nullptr);
                    },
                    "end_object() current container is an object, so members must be named"},
        FailureCase{"unbalanced end", cp::RESTORE, "{}", [](cp::SerializationInterface& s) { s.end_object("o"); },
                    "end_object(\"o\") has no matching start"},
        FailureCase{"unnamed restore field", cp::RESTORE, "{\"o\":1}",
                    [](cp::SerializationInterface& s) { s.field(nullptr, scratch); },
                    "field(...) current container is not an array, so members must be named"},
        FailureCase{"unnamed restore object", cp::COMPARE, "{\"o\":{}}",
                    [](cp::SerializationInterface& s) { s.start_object(nullptr); },
                    "start_object() current container is not an array, so members must be named"},
        FailureCase{"stored kind differs", cp::RESTORE, "{\"o\":3}",
                    [](cp::SerializationInterface& s) {
                        // The field call inside the object means the case holds whether the
                        // mismatch is found on entering "o" or at the first access in it.
                        s.start_object("o");
                        s.field("f", scratch);
                    },
                    "tried to access value of type integer as object"},
        FailureCase{"past the end", cp::RESTORE, "{\"a\":[1]}",
                    [](cp::SerializationInterface& s) {
                        // The first read takes index 0, the single element; the second asks for
                        // index 1.
                        s.start_array("a", nullptr);
                        s.field(nullptr, scratch);
                        s.field(nullptr, scratch);
                    },
                    "JSON array index out of range (index 1 but array size 1)"}),
    [](const testing::TestParamInfo<FailureCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "T10 missing"
        // becomes T10_missing. Two labels that differ only in other characters would clash. The
        // cast keeps isalnum from being given a negative value.
        std::string name;
        for (const char* p = info.param.label; *p; ++p)
            name += std::isalnum((unsigned char)*p) ? *p : '_';
        return name;
    });

TEST(JSONSerialization, ClosingTheWrongObjectStillLeavesIt) {
    cp::JSONSerialization<cp::SAVE> s(nullptr);
    s.start_object("b");
    s.end_object("b");
    s.start_object("a");
    // The call throws and still leaves "a", so code that catches the exception continues one level
    // up.
    EXPECT_THROW(s.end_object("b"), JSONValue::SerializationException);
    // The position is that of the root again: a named field lands there.
    s.field("after", scratch);
    // Had the position stayed inside "a", the field would be a member of that object and not of
    // the root.
    EXPECT_TRUE(s.getJSON().hasMember("after"));
}

TEST(JSONSerialization, StartArrayReportsTheStoredCount) {
    JSONValue stream = parsed("{\"a\":[1,2,3],\"o\":{}}");
    cp::JSONSerialization<cp::RESTORE> s(nullptr, stream);
    uint64_t count = 0;
    s.start_array("a", &count);
    EXPECT_EQ(count, 3u);
    std::ostringstream path;
    s.printPath(path, "leaf");
    // The index is -1 because the array has been entered but no element visited yet.
    EXPECT_EQ(path.str(), "a[-1].leaf");
    for (int i = 0; i < 3; ++i)
        s.field(nullptr, scratch);
    // The last of the three stored elements is what remains in the shared variable.
    EXPECT_EQ(scratch, 3u);
    s.end_array("a");
    // 99 is a marker to show whether the count was written.
    count = 99;
    s.start_array("o", &count); // not an array: the count is left alone
    EXPECT_EQ(count, 99u);
}

// An array of a fixed length: one stored a single element longer or shorter is refused by name.
TEST(JSONSerialization, AnArrayOfAFixedLengthRefusesAnotherLength) {
    JSONValue stream = parsed("{\"a\":[1,2,3]}");
    // One below and one above the stored length of 3, each with a serializer of its own, since the
    // throw may leave the first one inside the array.
    for (uint64_t length : {2u, 4u}) {
        cp::JSONSerialization<cp::RESTORE> s(nullptr, stream);
        // Caught by hand, because failureOf takes in JSONValue::SerializationException and the
        // refusal is expected as a std::runtime_error. Its text gives the stored length first and
        // the wanted one after it.
        try {
            cp::start_array_of(s, "a", length, "words");
            ADD_FAILURE() << "a length of " << length << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "'a' holds 3 words, not " + std::to_string(length));
        }
    }
    cp::JSONSerialization<cp::RESTORE> s(nullptr, stream);
    // With the right length the array is left open at its first element, so the ordinary reads and
    // end_array follow.
    cp::start_array_of(s, "a", 3, "words");
    for (int i = 0; i < 3; ++i)
        s.field(nullptr, scratch);
    s.end_array("a");
    EXPECT_EQ(scratch, 3u);
}

TEST(JSONSerialization, EmptyObjectMemberOfTheRoot) {
    cp::JSONSerialization<cp::SAVE> s(nullptr);
    s.start_object("preconditions");
    s.end_object("preconditions");
    // An empty object still spans two lines in this format, with the closing brace on a line of
    // its own.
    EXPECT_EQ(checkpointText(s.getJSON()), "{\n    \"preconditions\" : {\n    }\n}");
}

TEST(JSONSerialization, MessagesGoToTheCallback) {
    Messages messages;
    cp::JSONSerialization<cp::SAVE> s(&messages);
    s.message("hello");
    EXPECT_EQ(messages.texts, std::vector<std::string>{"hello"});
    cp::JSONSerialization<cp::SAVE> none(nullptr);
    // Without a callback the text is dropped, and the call must not go through the null pointer.
    none.message("nobody");
}

TEST(ParseCheckpointText, RefusesTrailingTextAndNumbersOutOfRange) {
    // The numbers lie just outside what can be held: 2 to the power 64 in decimal and again in
    // hexadecimal, one below the smallest int64_t, and 1e999, far beyond the largest double. They
    // are refused rather than clamped or turned into infinity.
    struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"{\"a\":1}", true},
        {"{\"a\":1}\n  ", true},
        {"{\"a\":1} {}", false},
        {"{\"a\":18446744073709551616}", false},
        {"{\"a\":-9223372036854775809}", false},
        {"{\"a\":1e999}", false},
        {"{\"a\":0x10000000000000000}", false},
        {"{\"a\":", false},
        {"abc", false},
    };
    for (auto& c : cases) {
        std::istringstream in(c.text);
        // Starts as a string, so finding null after a failure proves that parseCheckpointText
        // reset the value and did not merely leave it alone.
        JSONValue v = JSONValue("sentinel");
        EXPECT_EQ(cp::parseCheckpointText(in, v), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_TRUE(v.isNull()) << c.text;
        }
    }
}

} // namespace

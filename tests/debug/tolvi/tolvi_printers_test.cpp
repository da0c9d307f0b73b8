// The readable printers, message dumps and value conversions: golden texts pinned byte for byte,
// glibc's printf for the hexadecimal comments and Python's json for the indented JSON.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <random>
#include <sstream>

namespace {

using namespace tolvi::r0main;
using namespace tolvitest;
using Words = std::vector<uint64_t>;

// Pins the exact text of hand-encoded and parsed values. The value is compared byte for byte, and
// the accompanying status must be 0. Several rows use encodings that are not the shortest one,
// such as 5 behind kTagS64Long, which still prints as a plain 5.
TEST(TolviPrinters, ValueEdgeCases) {
    struct Row {
        // Encoded form, either spelled out word by word or taken from parse(). In the spelled-out
        // rows a container's first word carries its length in the low bits: 0x8000000000000002 is
        // followed by two elements.
        Words words;
        const char* readable;
        const char* pretty; // JsonPretty
    } rows[] = {
        {{9}, "9", "9"},
        {{10}, "10 /*0xau*/", "10"},
        {{0x1FFFFFFFFFFFFFFF}, "-1 /*0xffffffffffffffff*/", "-1"},
        {{0xF000000000000000}, "17293822569102704640 /*0xf000000000000000u*/", "17293822569102704640"},
        {{kTagS64Long, 5}, "5", "5"},
        {{kTagS64Long, 1ull << 62}, "4611686018427387904 /*0x4000000000000000*/", "4611686018427387904"},
        {{kTagU64Long, 1ull << 63}, "9223372036854775808 /*0x8000000000000000u*/", "9223372036854775808"},
        {{0x8000000000000002, 1, 255}, "[0x1, 0xff]", "[\n    1,\n    255\n]"},
        {{0x8000000000000001, 0}, "[0]", "[\n    0\n]"},
        {{0x8000000000000000}, "[]", "[\n]"},
        {{0xA000000000000002, 0}, "[]", "[\n]"},
        {{0xB000000000000002, 0}, "{}", "{\n}"},
        {parse("{\"a\":1,\"b\":\"x\"}"), "{a:1, b:\"x\"}", "{\n    \"a\": 1,\n    \"b\": \"x\"\n}"},
        {parse("{\"o\":{\"p\":[true,null]},\"e\":[]}"), "{o:{p:[true, null]}, e:[]}",
         "{\n    \"o\": {\n        \"p\": [\n            true,\n            null\n        ]\n    },\n    "
         "\"e\": [\n    ]\n}"},
        {{kTagByteArray | 2, 0xFF0A},
         "/*ByteArray[0A FF]*/{__u8a:[0xcb00000000000002, 0xff0a]}",
         "{\n    __u8a: [\n        14627691589699371010,\n        65290\n    ]\n}"},
        {{kTagDouble, 0x3FF8000000000000}, "1.5", "1.5"},
        {parse("{\"q\\\"\":\"\\u00e9\"}"), "{q\\\":\"\\u00e9\"}", "{\n    \"q\\\"\": \"\\u00e9\"\n}"},
    };
    // Rows are independent here, but one of them is picked out by its index further down, so a row
    // inserted before it shifts that use.
    for (const Row& r : rows) {
        // Starts at -1 so that a printer which leaves the status untouched fails the comparison
        // with 0.
        int result = -1;
        EXPECT_EQ(text(r.words, Readable, &result), r.readable);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(text(r.words, JsonPretty, &result), r.pretty);
        EXPECT_EQ(result, 0);
    }
    // Two bytes are packed into one word with the first byte lowest: 0xFF0A lists as 0A FF. The
    // low bits of the tag word hold the byte count, 2.
    Words bytes = {kTagByteArray | 2, 0xFF0A};
    EXPECT_EQ(text(bytes, ReadablePretty),
              "/*ByteArray[0A FF]*/{\n    __u8a: [\n        0xcb00000000000002,\n        0xff0a\n    ]\n}");
    // Nested at depth 1 from the caller.
    std::ostringstream os;
    // Row 12 is the object {"a":1,"b":"x"}. Starting one level deep puts its members at 8 spaces
    // and the closing brace at 4, while the opening brace gets no indentation because the caller
    // has already placed the cursor.
    const uint64_t* cur = rows[12].words.data();
    EXPECT_EQ(printJsonPretty(cur, cur + rows[12].words.size(), os, 1, 1), 0);
    EXPECT_EQ(os.str(), "{\n        \"a\": 1,\n        \"b\": \"x\"\n    }");
}

// glibc's "%#llx" and "%#llxu" for the comments over generated values.
TEST(TolviPrinters, HexCommentsAgreeWithPrintf) {
    // A fixed seed repeats the same values on each run, so a mismatch can be reproduced.
    std::mt19937_64 rng(77);
    for (int i = 0; i < 2000; ++i) {
        // The first twenty values are 0 to 19, which crosses the point between 9 and 10 where the
        // comment starts. Later ones are shifted right by 0 to 63 bits, so short and long numbers
        // both turn up instead of nearly full-width ones.
        uint64_t v = i < 20 ? uint64_t(i) : rng() >> (rng() % 64);
        TolviU64Buffer buf;
        buf.appendU64(v);
        char expected[128];
        if (v > 9)
            std::snprintf(expected, sizeof expected, "%llu /*%#llxu*/", (unsigned long long)v,
                          (unsigned long long)v);
        else
            std::snprintf(expected, sizeof expected, "%llu", (unsigned long long)v);
        EXPECT_EQ(text(Words(buf.begin, buf.end), Readable), expected);
        // Negative values, in one word or tagged.
        const int64_t s = -int64_t(v >> 1) - 1;
        // s runs from -1 down to the smallest int64: v >> 1 is at most 2^63 - 1, so neither the
        // negation nor the final minus one overflows. For v = 7 it is -4. Unlike small unsigned
        // numbers, a small negative one does get its comment, showing the 64-bit two's complement
        // pattern.
        TolviU64Buffer neg;
        neg.appendS64(s);
        std::snprintf(expected, sizeof expected, "%lld /*%#llx*/", (long long)s, (unsigned long long)s);
        EXPECT_EQ(text(Words(neg.begin, neg.end), Readable), expected);
        // Words inside a 0x80 array are raw, so v needs no tag however large it is. Zero must
        // print as "0" without a prefix, which is also what printf's # flag does.
        Words arr = {0x8000000000000001, v};
        std::snprintf(expected, sizeof expected, "[%#llx]", (unsigned long long)v);
        EXPECT_EQ(text(arr, Readable), expected);
    }
}

// One encoded message with its expected text in the formats under test.
struct MessageCase {
    const char* name;
    // The message as words. Its first word holds the total length in words, for example 5 in
    // 0xE220000000000005.
    Words words;
    const char* json;
    const char* readable;
    // JsonPretty text: quoted names, decimal numbers and no comments, hence plain JSON.
    const char* pretty;
    // ReadablePretty text: the same layout as JsonPretty, but with unquoted names, hexadecimal
    // comments and symbolic error names.
    const char* readablePretty;
};

// Shared by three tests, one of which takes the success case by its index 2, so the order matters.
// The printed params open with the instance id taken from the message: the request shows instId
// twice, once from there and once as an ordinary member, and the notification with empty params
// shows instId:0. Error code 57600 is followed by its symbolic name in the readable forms.
std::vector<MessageCase> messageCases() {
    return {
        {"request",
         parse("{\"jsonrpc\":\"2.0\",\"id\":12884901899,\"method\":\"read\",\"params\":{\"instId\":3,"
               "\"addr\":4096,\"n\":[1,2]}}"),
         nullptr,
         "{jsonrpc:\"2.0\", id:12884901899 /*0x30000000bu*/, method:\"read\", params:{instId:3, instId:3, "
         "addr:4096 /*0x1000u*/, n:[0x1, 0x2]}}",
         "{\n    \"jsonrpc\": \"2.0\",\n    \"id\": 12884901899,\n    \"method\": \"read\",\n    \"params\": "
         "{\n"
         "        \"instId\": 3,\n        \"instId\": 3,\n        \"addr\": 4096,\n        \"n\": [\n"
         "            1,\n            2\n        ]\n    }\n}",
         "{\n    jsonrpc: \"2.0\",\n    id: 12884901899 /*0x30000000bu*/,\n    method: \"read\",\n    "
         "params: {\n"
         "        instId: 3,\n        instId: 3,\n        addr: 4096 /*0x1000u*/,\n        n: [\n"
         "            0x1,\n            0x2\n        ]\n    }\n}"},
        {"notification", parse("{\"jsonrpc\":\"2.0\",\"method\":\"stop\",\"params\":{}}"), nullptr,
         "{jsonrpc:\"2.0\", method:\"stop\", params:{instId:0}}",
         "{\n    \"jsonrpc\": \"2.0\",\n    \"method\": \"stop\",\n    \"params\": {\n        \"instId\": "
         "0\n    }\n}",
         "{\n    jsonrpc: \"2.0\",\n    method: \"stop\",\n    params: {\n        instId: 0\n    }\n}"},
        {"success",
         {0xE220000000000005, 0x200000001, 2, 0, kWordTrue},
         nullptr,
         "{jsonrpc:\"2.0\", id:8589934593 /*0x200000001u*/, result:true}",
         "{\n    \"jsonrpc\": \"2.0\",\n    \"id\": 8589934593,\n    \"result\": true\n}",
         "{\n    jsonrpc: \"2.0\",\n    id: 8589934593 /*0x200000001u*/,\n    result: true\n}"},
        {"error",
         parse("{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":57600,\"message\":\"no such instance\","
               "\"data\":{\"name\":\"cpu\"}}}"),
         nullptr,
         "{jsonrpc:\"2.0\", id:7, error:{code:57600 /*E_unknown_instance_id*/, message:\"no such instance\", "
         "data:{name:\"cpu\"}}}",
         "{\n    \"jsonrpc\": \"2.0\",\n    \"id\": 7,\n    \"error\": {\n        \"code\": 57600,\n"
         "        \"message\": \"no such instance\",\n        \"data\": {\n            \"name\": \"cpu\"\n"
         "        }\n    }\n}",
         "{\n    jsonrpc: \"2.0\",\n    id: 7,\n    error: {\n        code: 57600 "
         "/*E_unknown_instance_id*/,\n"
         "        message: \"no such instance\",\n        data: {\n            name: \"cpu\"\n        }\n    "
         "}\n}"},
    };
}

TEST(TolviPrinters, MessagesInEachFormat) {
    for (const MessageCase& m : messageCases()) {
        // Adds the case name to a failure, since the long texts alone do not tell quickly which
        // message broke.
        SCOPED_TRACE(m.name);
        int result = -1;
        EXPECT_EQ(text(m.words, Readable, &result), m.readable);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(text(m.words, JsonPretty, &result), m.pretty);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(text(m.words, ReadablePretty, &result), m.readablePretty);
        EXPECT_EQ(result, 0);
    }
}

TEST(TolviPrinters, Dumps) {
    std::ostringstream os;
    const uint64_t five = 5;
    // The dump gets just a pointer, so the size it prints has to come from the encoding itself. A
    // plain number is one word.
    dumpU64Json("", os, &five);
    EXPECT_EQ(os.str(), "U64JSON: size=1, data=0x5\n");
    os.str("");
    dumpU64Json("[x] ", os, nullptr);
    EXPECT_EQ(os.str(), "[x] U64JSON: (null)\n");
    os.str("");
    // An undecodable first word throws after the prefix and label have been written, so the stream
    // keeps "p U64JSON: " without a line feed.
    const uint64_t bad = 0x9000000000000000;
    EXPECT_THROW(dumpU64Json("p ", os, &bad), TolviErrorU64JsonEncodingError);
    EXPECT_EQ(os.str(), "p U64JSON: ");
    os.str("");
    // Hexadecimal mode is set beforehand to observe what printHexWords leaves behind: the closing
    // 10 must print as 10, not as a.
    os << std::hex;
    // A null pointer prints "(nullptr)" whatever the count says, without reading three words.
    printHexWords(os, nullptr, 3);
    os << ' ';
    const Words hw = {0, 0xAB, 0xFFFFFFFFFFFFFFFF};
    printHexWords(os, hw.data(), hw.size());
    os << ' ' << 10;
    EXPECT_EQ(os.str(), "(nullptr) 0x0, 0xab, 0xffffffffffffffff 10");

    // Copied by value because the vector returned by messageCases() dies at the end of this
    // statement; a reference into it would dangle.
    const Words success = messageCases()[2].words;
    os.str("");
    // Leftover width and base must not reach the dump. A width of 20 would pad the prefix, and
    // hexadecimal mode would change the decimal id.
    os << std::setw(20) << std::hex;
    dumpMessage("> ", os, success.data(), false);
    EXPECT_EQ(os.str(), "> TolviMessage: {\n    jsonrpc: \"2.0\",\n    id: 8589934593 /*0x200000001u*/,\n"
                        "    result: true\n}\n");
    os.str("");
    // The last argument adds a second line with the raw words, which repeats the prefix. These
    // words print as bare hexadecimal, with zero as 0x0.
    dumpMessage("> ", os, success.data(), true);
    EXPECT_EQ(os.str(),
              "> TolviMessage: {\n    jsonrpc: \"2.0\",\n    id: 8589934593 /*0x200000001u*/,\n"
              "    result: true\n}\n> U64JSON: size=5, data=0xe220000000000005, 0x200000001, 0x2, 0x0, "
              "0xcf00000000000000\n");
    // A broken message: its text up to the error, the inline text and a line feed.
    const Words broken = {0xE220000000000005, 1, 0, 0, kTagU64Long};
    // kTagU64Long announces a value word, but the message ends at its fifth word. Unlike
    // dumpU64Json above, dumpMessage reports this inside the text and does not throw; the closing
    // brace is missing because printing stopped there.
    os.str("");
    dumpMessage("", os, broken.data(), false);
    EXPECT_EQ(os.str(),
              "TolviMessage: {\n    jsonrpc: \"2.0\",\n    id: 1,\n    result: (encoding error: missing "
              "data for U64)\n");
    os.str("");
    // A null message gives a single line even when the raw words are requested.
    dumpMessage("", os, nullptr, true);
    EXPECT_EQ(os.str(), "TolviMessage: (null)\n");
}

// Python reads the indented JSON to the same value as the compact one.
TEST(TolviPrinters, PrettyJsonReadsLikeJsonInPython) {
    std::vector<Words> values;
    for (const MessageCase& m : messageCases())
        values.push_back(m.words);
    // Covers nested and empty containers, a surrogate pair, both ends of the 64-bit integer range,
    // a top-level string and fractions.
    for (const char* t :
         {"{\"a\":[1,-2,3.5,{\"b\":null}],\"c\":\"\\u00e9\\ud83d\\ude00\",\"d\":{}}", "[[],[[]],{}]",
          "[18446744073709551615,-9223372036854775808]", "\"plain\"", "[{\"x\":[1,2,3]}, 0.1]"})
        values.push_back(parse(t));
    std::mt19937_64 rng(3);
    for (int i = 0; i < 100; ++i) {
        TolviU64Buffer buf;
        // Writers nest strictly: the inner array is closed before the next member is added, and
        // the object is closed before the words are copied out of buf.
        TolviU64JsonWriter o = TolviU64JsonWriter::openObject(buf);
        for (int m = 0; m < 4; ++m) {
            TolviU64JsonWriter a = o.addMemberArray(TolviPackedString("m"));
            // Zero to three elements, so empty arrays occur too. The arithmetic shift keeps the
            // sign and varies the magnitude.
            for (uint64_t n = rng() % 4; n > 0; --n)
                a.addElement(TolviValue::makeS64(int64_t(rng()) >> (rng() % 64)));
            a.closeArray();
        }
        o.closeObject();
        values.emplace_back(buf.begin, buf.end);
    }
    vltest::TempDir dir;
    std::string input;
    // One line per value, with the compact and the indented text side by side. Hexadecimal keeps
    // the blanks and line feeds of the indented text from breaking this line format.
    for (const Words& w : values)
        input += toHex(text(w, Json)) + " " + toHex(text(w, JsonPretty)) + "\n";
    dir.write("in", input);
    auto run = vltest::runCommand(
        vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/debug/tolvi/tolvi_oracle.py") +
        " json-same < " + vltest::shellQuote(dir.file("in")));
    // Stops here with the script's output if it failed, before that output is taken for verdicts.
    ASSERT_EQ(run.status, 0) << run.output;
    auto lines = vltest::splitLines(run.output);
    // Must hold before the loop, which uses the line number as an index into values.
    ASSERT_EQ(lines.size(), values.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "ok") << text(values[i], JsonPretty);
}

TEST(TolviValueConversions, FromJsonText) {
    EXPECT_THROW(parseJsonIntoValue(""), TolviErrorJsonParseError);
    // The first number is the byte array tag plus the byte count 3, and 197121 is 0x030201, lowest
    // byte first. An object of this exact shape turns back into a byte array.
    TolviValue bytes =
        parseJsonIntoValue("{\"__u8a\":[14627691589699371011,197121]}"); // ByteArray object of 01 02 03
    EXPECT_EQ(bytes.type, TolviValueType::ByteArray);
    EXPECT_EQ(bytes.data, std::string("\x01\x02\x03"));
    // Twelve bytes would need two words of eight, but one follows. The mismatch is no error: the
    // value stays an ordinary object.
    TolviValue wrongLength =
        parseJsonIntoValue("{\"__u8a\":[14627691589699371020,197121]}"); // claims 12 bytes
    EXPECT_EQ(wrongLength.type, TolviValueType::Object);
    TolviValue message = parseJsonIntoValue("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":2}");
    EXPECT_EQ(message.type, TolviValueType::Message);
    // data holds the encoded words as bytes: five words of eight bytes.
    EXPECT_EQ(message.data.size(), 5u * 8);
    EXPECT_EQ(parseJsonIntoValue("-5"), TolviValue::makeS64(-5));
    // Two small unsigned numbers take the compact array type; a string among the elements, as in
    // the next line, forces the general one.
    EXPECT_EQ(parseJsonIntoValue("[1,2]").type, TolviValueType::U64Array);
    EXPECT_EQ(parseJsonIntoValue("[1,\"a\"]").type, TolviValueType::Array);
    // Blanks around the value and single quotes are accepted here.
    EXPECT_EQ(parseJsonIntoValue(" 'x' "), TolviValue::makeString("x"));

    // A number is none of the kinds this reader function takes, so it must throw instead of
    // storing the 5.
    const Words number = {5, 6};
    TolviU64JsonReader r(number.data(), number.data() + 2);
    TolviValue v;
    try {
        r.readObjectArrayOrMessage(v);
        ADD_FAILURE();
    } catch (const TolviErrorTypeMismatch& e) {
        EXPECT_EQ(e.getMessage(),
                  "setU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    }
    // The header spans three words: itself, the element count 1 and the element 4. The 9 lies
    // outside, and reading it afterwards proves that the reader moved exactly past the array.
    const Words arr = {0xA000000000000003, 1, 4, 9};
    TolviU64JsonReader ra(arr.data(), arr.data() + 4);
    ra.readObjectArrayOrMessage(v);
    EXPECT_EQ(v.type, TolviValueType::Array);
    EXPECT_EQ(ra.readU64(), 9u);
}

// toJsonString differs from printing the words directly: a byte array gets no ByteArray comment in
// the readable forms, and JsonPretty quotes the name __u8a.
TEST(TolviValueConversions, ToTextAndFromReaders) {
    TolviValue v;
    v.setByteArray("\x0a\xff", 2);
    EXPECT_EQ(v.toJsonString(Json), "{\"__u8a\":[14627691589699371010,65290]}");
    // The tag word is split into its upper and lower 32 bits: 3405774848 is 0xCB000000 and the
    // lower half is the byte count 2. The small 65290 stays whole.
    EXPECT_EQ(v.toJsonString(JsonSplit64),
              "{\"__u8a\":[{\"__TolviU64H\":3405774848,\"__Tolvi64L\":2},65290]}");
    EXPECT_EQ(v.toJsonString(JsonPretty),
              "{\n    \"__u8a\": [\n        14627691589699371010,\n        65290\n    ]\n}");
    EXPECT_EQ(v.toJsonString(Readable), "{__u8a:[0xcb00000000000002, 0xff0a]}");
    EXPECT_EQ(v.toJsonString(ReadablePretty),
              "{\n    __u8a: [\n        0xcb00000000000002,\n        0xff0a\n    ]\n}");
    std::ostringstream os;
    // Streaming a value uses the Readable form, hence the comment after 255.
    os << TolviValue::makeU64(255) << ' ' << TolviValue::makeString("s");
    EXPECT_EQ(os.str(), "255 /*0xffu*/ \"s\"");

    const Words words = {7, 0x2000000000006101};
    TolviU64JsonReader r(words.data(), words.data() + 2);
    // Built from a non-const reader, the value consumes its word, so cur moves on by one.
    TolviValue advanced(r);
    EXPECT_EQ(advanced, TolviValue::makeU64(7));
    EXPECT_EQ(r.cur, words.data() + 1);
    // The const reference selects the constructor that only looks: it yields the string at the
    // current position and leaves cur where it was.
    const TolviU64JsonReader& view = r;
    TolviValue peeked(view);
    EXPECT_EQ(peeked, TolviValue::makeString("a"));
    EXPECT_EQ(r.cur, words.data() + 1);
}

} // namespace

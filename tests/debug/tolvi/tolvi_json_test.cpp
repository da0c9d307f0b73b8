// JSON text and JSON-RPC 2.0 to and from U64JSON: the parser's rows with their messages, the
// recognisers, the text writers with their inline errors, and Python's json and glibc's number
// conversions as oracles.  Our extras beyond JSON, absent from the oracle runs: single-quoted
// strings, bare member names, hexadecimal and octal integers, hexadecimal floating point, trailing
// commas, and the bare member name __u8a the writers use for bare byte arrays.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <iomanip>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace {

using namespace tolvi::r0main;
using namespace tolvitest;
using Words = std::vector<uint64_t>;

// The words, or "Class: message".
std::string parseOutcome(const std::string& text) {
    try {
        std::ostringstream os;
        // Lower-case hex without leading zeros, and a space after each word, the last included.
        // hexWords writes the same form, so words and expected rows compare as plain strings.
        os << std::hex;
        for (uint64_t w : parse(text))
            os << w << ' ';
        return os.str();
    } catch (const TolviErrorException& e) {
        // Class name and message go into one string, so a row pins the type thrown as well as its
        // wording.
        return std::string(e.getClassName()) + ": " + e.getMessage();
    }
}

// Must keep the format of parseOutcome to the character, trailing space included, or the rows of
// words fail.
std::string hexWords(const Words& words) {
    std::ostringstream os;
    os << std::hex;
    for (uint64_t w : words)
        os << w << ' ';
    return os.str();
}

const std::string kParse = "TolviErrorJsonParseError: ";

// Integers whose top hex digit is 0 or F take one word as they are. Negatives down to -2^60 put
// digit 1 over their low 60 bits, so -1 is 0x1FFFFFFFFFFFFFFF. Unsigned 2^60 would look like such
// a negative and is therefore written in two words after kTagU64Long; -2^60 - 1 no longer fits 60
// bits and follows kTagS64Long.
TEST(TolviJsonParser, ValueRows) {
    // In a short string the low byte is the length and the bytes follow upwards: "ab" is 02 61 62,
    // giving 0x...626102. Half a surrogate pair becomes U+FFFD, the bytes EF BF BD, and what
    // follows it is kept. "08" reads as octal 0 and leaves the 8 over, hence an error about text
    // after the value and not about a number.
    struct Row {
        const char* text;
        // A std::string, since the expected text is put together at run time from hexWords or
        // kParse.
        std::string outcome;
    } rows[] = {
        {"5", hexWords({5})},
        {"  true  ", hexWords({kWordTrue})},
        {"false", hexWords({kWordFalse})},
        {"null", hexWords({kWordNull})},
        {"5 x", kParse + "unexpected text after end of JSON value ('x')"},
        {"nullx", kParse + "unexpected text after end of JSON value ('x')"},
        {"-1", hexWords({0x1FFFFFFFFFFFFFFF})},
        {"-0", hexWords({0})},
        {"-1152921504606846976", hexWords({0x1000000000000000})},
        {"-1152921504606846977", hexWords({kTagS64Long, 0xEFFFFFFFFFFFFFFF})},
        {"-9223372036854775808", hexWords({kTagS64Long, 0x8000000000000000})},
        {"-9223372036854775809", kParse + "integer value out of range at '-9223372036854775809' (must be "
                                          "representable as uint64_t or int64_t)"},
        {"18446744073709551616", kParse + "integer value out of range at '18446744073709551616' (must be "
                                          "representable as uint64_t or int64_t)"},
        {"18446744073709551615", hexWords({0xFFFFFFFFFFFFFFFF})},
        {"+7", hexWords({7})},
        {"0x10", hexWords({16})},
        {"020", hexWords({16})},
        {"08", kParse + "unexpected text after end of JSON value ('8')"},
        {"1152921504606846976", hexWords({kTagU64Long, 0x1000000000000000})},
        {"17293822569102704640", hexWords({0xF000000000000000})},
        {"1.5", hexWords({kTagDouble, bitsOf(1.5)})},
        {"1e3", hexWords({kTagDouble, bitsOf(1000.0)})},
        {"0x1p4", hexWords({kTagDouble, bitsOf(16.0)})},
        {"-2.5e-3", hexWords({kTagDouble, bitsOf(-2.5e-3)})},
        {"1e400", kParse + "floating point value out of range at '1e400' (must be representable as double)"},
        {"4.9e-324", hexWords({kTagDouble, 1})},
        {"1e-400",
         kParse + "floating point value out of range at '1e-400' (must be representable as double)"},
        {"-", kParse + "syntax error at '-' in integer"},
        {"-x", kParse + "syntax error at '-x' in integer"},
        {"", kParse + "unexpected end of string or missing JSON value"},
        {"   ", kParse + "unexpected end of string or missing JSON value"},
        {"tru", kParse + "syntax error at 'tru', expected JSON value"},
        {"@", kParse + "syntax error at '@', expected JSON value"},
        {"\"ab\"", hexWords({0x2000000000626102})},
        {"'ab'", hexWords({0x2000000000626102})},
        {"\"\\u00e9\"", hexWords({0x2000000000A9C302})},
        {"\"\\ud83d\\ude00\"", hexWords({0x20000080989FF004})},
        {"\"\\ud83d\"", hexWords({0x20000000BDBFEF03})},
        {"\"\\ude00x\"", hexWords({0x20000078BDBFEF04})},
        {"\"\\ud83dx\"", hexWords({0x20000078BDBFEF04})},
        {"\"\\b\\f\\n\\r\\t\\v\\/\\'\\\"\"", hexWords({0x2F0B090D0A0C0809, 0x2227})},
        {"\"\\u12G4\"", kParse + "syntax error in string: syntax error in \\u espace '12G4'"},
        {"\"\\u12", kParse + "syntax error in string: unexpected end of string in \\u espace"},
        {"\"\\q\"", kParse + "syntax error in string: unknown escape sequence '\\q'"},
        {"\"\\", kParse + "syntax error in string: unknown escape sequence '\\'"},
        {"\"abc", kParse + "syntax error in string: missing closing quote (unexpected end of string)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(parseOutcome(r.text), r.outcome) << r.text;
    // Read back through the reader as well: nine characters need ten bytes with the length, so the
    // last two, the quotes, spill into a second word (0x2227). This shows that the reader joins
    // both words in the right order.
    TolviU64Buffer buf;
    parseJsonIntoU64Json("\"\\b\\f\\n\\r\\t\\v\\/\\'\\\"\"", &buf);
    TolviU64JsonReader reader(buf.begin, buf.end);
    EXPECT_EQ(reader.readString(), "\b\f\n\r\t\v/'\"");
}

// Two array forms. Tag 0x8 carries the element count and then bare one-word integers; tag 0xA
// carries the total size in words, itself included, then the count, then the values. Objects use
// 0xB like 0xA, with name and value per member: {abc: 1} is header, count 1, name, 1, so size 4.
TEST(TolviJsonParser, ArrayAndObjectRows) {
    // The spacing decides the form: "[1, 2, 3]" is compact, yet the blank before the comma in "[1
    // , 2]" gives the general form with the same values. A negative, a double or an empty array
    // also takes the general form. "[1,]" is accepted where "[1, ]" is not, and a repeated member
    // name is kept twice in the order written.
    struct Row {
        const char* text;
        std::string outcome;
    } rows[] = {
        {"[1, 2, 3]", hexWords({0x8000000000000003, 1, 2, 3})},
        {"[ 1,2]", hexWords({0x8000000000000002, 1, 2})},
        {"[1,]", hexWords({0x8000000000000001, 1})},
        {"[+1,0x10,020]", hexWords({0x8000000000000003, 1, 16, 16})},
        {"[1 , 2]", hexWords({0xA000000000000004, 2, 1, 2})},
        {"[1, -2]", hexWords({0xA000000000000004, 2, 1, 0x1FFFFFFFFFFFFFFE})},
        {"[1, 2.5]", hexWords({0xA000000000000005, 2, 1, kTagDouble, bitsOf(2.5)})},
        {"[]", hexWords({0xA000000000000002, 0})},
        {"[ ]", hexWords({0xA000000000000002, 0})},
        {"[18446744073709551616]", kParse + "integer value out of range at '18446744073709551616]' (must be "
                                            "representable as uint64_t or int64_t)"},
        {"[1, ]", kParse + "syntax error at ']', expected JSON value"},
        {"[1 2]", kParse + "syntax error in array: expected , or ] after value at '2]'"},
        {"[[1],[]]", hexWords({0xA000000000000006, 2, 0x8000000000000001, 1, 0xA000000000000002, 0})},
        {"{abc: 1}", hexWords({0xB000000000000004, 1, 0x2000000063626103, 1})},
        {"{\"abc\": 1}", hexWords({0xB000000000000004, 1, 0x2000000063626103, 1})},
        {"{a:1,}", hexWords({0xB000000000000004, 1, 0x2000000000006101, 1})},
        {"{}", hexWords({0xB000000000000002, 0})},
        {"{a:1,a:2}", hexWords({0xB000000000000006, 2, 0x2000000000006101, 1, 0x2000000000006101, 2})},
        {"{'a': 1}", kParse + "unexpected char in object at ''a': 1}', expected member name"},
        {"{a 1}", kParse + "syntax error in object: expected colon after member name at '1}'"},
        {"{a:1 b:2}", kParse + "syntax error in object: expected , or } after value at 'b:2}'"},
        {"{a:", kParse + "unexpected end of string or missing JSON value"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(parseOutcome(r.text), r.outcome) << r.text;
}

// The value is the high half times 2^32 plus the low half, so 3 and 9 give 0x300000009. The
// members may come in either order, and the result is encoded like a number written out: U64H
// 268435456 with low 0 is 2^60 and takes the two-word form. An extra member such as x is dropped.
TEST(TolviJsonParser, SplitNumbers) {
    struct Row {
        const char* text;
        Words words;
    } rows[] = {
        {"{\"__TolviU64H\":3,\"__Tolvi64L\":9}", {0x300000009}},
        {"{ __Tolvi64L : 0 , __TolviU64H : 4294967295 }", {0xFFFFFFFF00000000}},
        {"{\"__TolviU64H\":268435456,\"__Tolvi64L\":0}", {kTagU64Long, 0x1000000000000000}},
        {"{\"__TolviS64H\":4294967295,\"__Tolvi64L\":4294967295}", {0x1FFFFFFFFFFFFFFF}},
        {"{\"__TolviS64H\":4294967295,\"__Tolvi64L\":2147483648}", {0x1FFFFFFF80000000}},
        {"{\"__TolviS64H\":2147483648,\"__Tolvi64L\":0}", {kTagS64Long, 0x8000000000000000}},
        {"{\"__TolviS64H\":0,\"__Tolvi64L\":2147483648}", {2147483648}},
        {"{\"__TolviU64H\":1,\"__Tolvi64L\":2,\"x\":3}", {0x100000002}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(parse(r.text), r.words) << r.text;
    // Declined shapes read as plain objects.
    for (const char* t : {"{\"__TolviU64H\":1,\"__TolviU64H\":1,\"__Tolvi64L\":2}",
                          "{\"__TolviU64H\":4294967296,\"__Tolvi64L\":2}",
                          "{\"__TolviU64H\":+1,\"__Tolvi64L\":2}", "{\"__TolviU64H\":1.5,\"__Tolvi64L\":2}",
                          "{\"__TolviU64H\":1}", "{\"__TolviU64H\":1,\"__TolviS64H\":1,\"__Tolvi64L\":2}"}) {
        // Declined here are a repeated half, a half above 32 bits, a plus sign, a fraction, a
        // missing low half, and both kinds of high half at once. None of them throws.
        Words w = parse(t);
        // 0xB0 is the top byte of an object, which shows that no number was made of it.
        EXPECT_EQ(msb8(w[0]), 0xB0u) << t;
    }
}

TEST(TolviJsonRpc, RecognisedMessages) {
    // Request with id 5 and params {x: 1}: instId 0 first, then x.
    TolviU64Buffer expected;
    {
        // The writer lives in its own block, so it is gone before the words of the buffer are
        // compared.
        TolviU64JsonRequestWriter req(expected, 5, 0, "m", false);
        req.params().addMemberU64(kNameInstId, 0);
        req.params().addMemberU64(TolviPackedString("x"), 1);
    }
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"x\":1},\"id\":5}"),
              Words(expected.begin, expected.end));
    Words note = parse("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"x\":1}}");
    // Type 0xE1 is a notification and 0xE0 a request with an id; the next byte, 0x20, is the
    // version 2.0. The size 10 is header, id, instId and method, plus a params object of six
    // words: header, count, and the pairs instId and x.
    EXPECT_EQ(note[0], 0xE12000000000000A);
    // A notification has no id, but its place is kept and holds 0, so the words after it stand
    // where they do in a request.
    EXPECT_EQ(note[1], 0u);

    // Split id, instId given: it is carried twice, the first is the one readers find.
    Words split = parse("{\"jsonrpc\":\"2.0\",\"id\":{\"__TolviU64H\":3,\"__Tolvi64L\":9},\"method\":\"go\","
                        "\"params\":{\"instId\":7,\"n\":\"v\"}}");
    // Four leading words and a params object of eight: header, count 3 and three pairs.
    EXPECT_EQ(split[0], 0xE02000000000000C);
    EXPECT_EQ(split[1], 0x300000009u);
    // The instId in params is also copied into the third word of the message, where it can be read
    // without searching the params.
    EXPECT_EQ(split[2], 7u);
    // Skips header, id, instId and the one-word method name to reach the params object.
    EXPECT_EQ(Words(split.begin() + 4, split.end()),
              (Words{0xB000000000000008, 3, kWordNameInstId, 7, kWordNameInstId, 7, 0x2000000000006E01,
                     0x2000000000007601}));

    Words nullResult = parse("{\"jsonrpc\": \"2.0\", \"result\": null, \"id\": 3}");
    // A response is header, id, instId, code and value. Code 0 marks a result, so a null result
    // still has its own word after it.
    EXPECT_EQ(nullResult, (Words{0xE220000000000005, 3, 0, 0, kWordNull}));

    Words error =
        parse("{\"jsonrpc\":\"2.0\",\"id\":4294967298,\"error\":{\"code\":-176,\"message\":\"bad\"}}");
    // The third word of a parsed response is the high half of its id: 4294967298 is 2^32 + 2,
    // which gives 1. The code is stored as a raw 64-bit two's complement number without a tag, so
    // -176 is 0xFFFFFFFFFFFFFF50.
    EXPECT_EQ(error, (Words{0xE220000000000005, 4294967298, 1, 0xFFFFFFFFFFFFFF50, 0x2000000064616203}));
    Words withData = parse("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601,\"message\":\"Method "
                           "not found\",\"data\":[1]}}");
    EXPECT_EQ(withData[3], uint64_t(-32601));
    // The optional data follows the message text as the last value, here the compact array [1] in
    // two words.
    EXPECT_EQ(Words(withData.end() - 2, withData.end()), (Words{0x8000000000000001, 1}));
    // An error whose code reads as 0 is still an error answer (0 would read as a success).
    for (const char* code : {"0", "-0.6"}) {
        // -0.6 loses its fraction and becomes 0 too, so the check for 0 has to come after the
        // conversion to an integer.
        Words zero = parse(std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":") + code +
                           ",\"message\":\"bad\"}}");
        EXPECT_EQ(zero[0] >> 56, 0xE2u) << code;
        // The cast through int64_t extends the sign, so a negative code matches the 64-bit word in
        // the message.
        EXPECT_EQ(zero[3], uint64_t(int64_t(E_internal_error))) << code;
    }
    // Nested anywhere: a message value inside an array.
    Words nested = parse("[{\"jsonrpc\":\"2.0\",\"result\":1,\"id\":2}, 5]");
    // The message counts as one element of two although it fills five words: header, count, five
    // words and the 5 make the size 8.
    EXPECT_EQ(nested, (Words{0xA000000000000008, 2, 0xE220000000000005, 2, 0, 0, 1, 5}));

    // These have the outline of a message but wrong contents: positional params, an error that is
    // no object or lacks code or message, an instId that is no number. They throw, while the
    // declined shapes further down fall back to plain objects.
    struct Throwing {
        const char* text;
        std::string outcome;
    } throwing[] = {
        {"{\"jsonrpc\":\"2.0\",\"method\":\"subtract\",\"params\":[42,23],\"id\":1}",
         "TolviErrorTypeMismatch: Expected object."},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-1}}",
         "TolviErrorUnknownMember: Unknown object member."},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"message\":\"m\"}}",
         "TolviErrorUnknownMember: Unknown object member."},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":5}", "TolviErrorTypeMismatch: Expected object."},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":\"x\"}}",
         "TolviErrorTypeMismatch: Cannot convert non-numeric type to Number."},
    };
    for (const Throwing& t : throwing)
        EXPECT_EQ(parseOutcome(t.text), t.outcome) << t.text;
    // Class and message of this text are pinned by its row above; here only the data is compared,
    // which names the member that could not be converted.
    try {
        parse("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":\"x\"}}");
    } catch (const TolviErrorTypeMismatch& e) {
        EXPECT_EQ(e.getData(), "{name:\"instId\"}");
    }
    try {
        // The same message is given for a missing code and a missing message, so the data is what
        // tells them apart.
        parse("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-1}}");
    } catch (const TolviErrorUnknownMember& e) {
        EXPECT_EQ(e.getData(), "{name:\"message\"}");
    }

    // Declined shapes stay plain objects.
    for (const char* t :
         {"{\"jsonrpc\":\"1.0\",\"method\":\"m\",\"id\":1}",
          "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"other\":1}",
          "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":1}", "{\"jsonrpc\":\"2.0\",\"result\":1}",
          "{\"jsonrpc\":\"2.0\",\"params\":{},\"id\":1}", "{\"method\":\"m\",\"params\":{}}",
          "{\"jsonrpc\":\"2.0\"}", "{\"jsonrpc\":2.0,\"method\":\"m\"}", "{\"jsonrpc\":\"2.0\",\"method\":5}",
          "{\"jsonrpc\":\"2.0\",\"id\":1.5,\"result\":1}"}) {
        // Each text differs from a message in its outline: the version, an unknown member, an id
        // that is no integer, a response without id, params without method, or a method that is no
        // string. Such objects belong to the caller and must not throw.
        Words w = parse(t);
        EXPECT_EQ(msb8(w[0]), 0xB0u) << t;
    }
    // A batch stays an array of messages.
    Words batch = parse("[{\"jsonrpc\":\"2.0\",\"method\":\"sum\",\"params\":{\"a\":1},\"id\":\"1\"},"
                        "{\"jsonrpc\":\"2.0\",\"method\":\"notify_hello\",\"params\":{\"v\":7}}]");
    EXPECT_EQ(msb8(batch[0]), 0xA0u);
    EXPECT_EQ(batch[1], 2u);
    EXPECT_EQ(msb8(batch[2]), 0xB0u); // a string id is not ours: a plain object
    // Walks the array as a consumer would: skipValue has to step over the whole first object,
    // whatever its size, for cur to land on the header of the second element.
    TolviU64JsonReader r(batch.data(), batch.data() + batch.size());
    TolviU64JsonArrayReader arr = r.openArray();
    TolviU64JsonReader el = arr.elements();
    el.skipValue();
    // The second element has no id and is a notification, even though its neighbour was declined:
    // each element is judged by itself.
    EXPECT_EQ(msb8(*el.cur), 0xE1u);
}

// Texts long enough to be decoded in place give the words of the decoded text, escapes of every
// kind included, on both sides of the length where the in-place decoding starts; cut short they fail
// as shorter ones do.
// The id member's text as written, for answers that must carry it back: found at the top level
// only, whatever comes before or after it, without the white space around it.
TEST(TolviJsonRpc, TheIdIsFoundAsWritten) {
    // The ids inside params must not be taken, whether they come before or after the real one. The
    // result is source text and not a value: a string id keeps its quotes, and a split id is the
    // whole object. An array at the top has no id of its own, and a text that ends after the colon
    // has none either.
    const struct {
        const char* text;
        const char* id; // null: none
    } rows[] = {
        {R"({"jsonrpc":"2.0","id":-1,"method":"m"})", "-1"},
        {R"({"method":"m","params":{"id":3,"x":[1,{"id":4}]}, "id" : -9223372036854775808 })",
         "-9223372036854775808"},
        {R"({'id':"x"})", "\"x\""},
        {R"({"id":{"__TolviS64H":4294967295,"__Tolvi64L":4294967295}})",
         R"({"__TolviS64H":4294967295,"__Tolvi64L":4294967295})"},
        {R"({"params":{"id":3}})", nullptr},
        {R"([{"id":3}])", nullptr},
        {R"({"jsonrpc":"2.0","id":)", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        // Filled beforehand, so a function that returned true without writing the id would be
        // noticed.
        std::string id = "unchanged";
        // The length is passed separately and does not count the terminating zero.
        const bool found = findJsonRpcIdText(row.text, std::strlen(row.text), id);
        EXPECT_EQ(found, row.id != nullptr) << row.text;
        // When nothing is found only the return value is checked; what the string then holds is
        // left open.
        if (row.id) {
            EXPECT_EQ(id, row.id) << row.text;
        }
    }
}

TEST(TolviJsonParser, LongTextsAreDecodedInPlace) {
    // Taken from the parser, so the lengths tried below move along if the threshold changes.
    const size_t edge = JsonToU64JsonParser::kDirectStringBytes;
    // JSON text -> decoded bytes, repeated to the length wanted.
    const struct Piece {
        const char* quoted;
        std::string decoded;
    } pieces[] = {
        {"plain", "plain"},
        {"\\\"\\\\\\/\\b\\f\\n\\r\\t\\v\\'", "\"\\/\b\f\n\r\t\v'"},
        {"\\u00e9\\u20ac", "\xC3\xA9\xE2\x82\xAC"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\ud800x", "\xEF\xBF\xBDx"},
    };
    for (const Piece& piece : pieces) {
        // The length counts the characters as written between the quotes, before escapes are
        // decoded, so pieces that shrink are tried at the same source lengths as plain text.
        for (size_t length : {edge - 1, edge, edge + 1, 3 * edge + 5}) {
            std::string quoted, decoded;
            // Only whole pieces are added, so no escape is cut in two. The rest is filled with z:
            // a piece of twelve characters in a length of 100 fits eight times and leaves four.
            while (quoted.size() + std::strlen(piece.quoted) <= length) {
                quoted += piece.quoted;
                decoded += piece.decoded;
            }
            const size_t pad = length - quoted.size();
            quoted.append(pad, 'z');
            decoded.append(pad, 'z');
            TolviU64Buffer expected;
            expected.appendString(decoded);
            // The string is tried alone and as an element, since inside an array the words before
            // it and the value after it must also stay in place.
            for (const std::string& text : {"\"" + quoted + "\"", "[\"" + quoted + "\",7]"}) {
                Words got = parse(text);
                // Drops the array's header and count in front and the one-word 7 at the end,
                // leaving the words of the string.
                if (text[0] == '[') got = Words(got.begin() + 2, got.end() - 1);
                EXPECT_EQ(got, Words(expected.begin, expected.end)) << piece.quoted << " " << length;
            }
            // Without the closing quote the text ends inside the string, and the message must not
            // depend on the length.
            EXPECT_EQ(parseOutcome("\"" + quoted), kParse + "syntax error in string: missing closing quote "
                                                            "(unexpected end of string)")
                << piece.quoted << " " << length;
        }
    }
    // The bad escape comes after edge plain characters, so it is met in a text past the threshold
    // and not in its first bytes.
    EXPECT_EQ(parseOutcome("\"" + std::string(edge, 'a') + "\\q\""),
              kParse + "syntax error in string: unknown escape sequence '\\q'");
}

// A message takes the place of the object it was parsed from, whatever the order of its members:
// the same words as a writer makes, a large text among the params included.
TEST(TolviJsonRpc, MessagesTakeTheirObjectsPlace) {
    // Three times the threshold, so the params hold a string decoded in place that must survive
    // the change from object to message.
    const std::string large(3 * JsonToU64JsonParser::kDirectStringBytes, 'L');
    TolviU64Buffer request;
    {
        TolviU64JsonRequestWriter req(request, 9, 4, "m", false);
        // instId is written twice on purpose: the parser puts its own first and keeps the member
        // of the text where it stood, here after big.
        req.params().addMemberU64(kNameInstId, 4);
        req.params().addMemberString(TolviPackedString("big"), large);
        req.params().addMemberU64(kNameInstId, 4);
    }
    // In the second order jsonrpc comes last, so the object has been read to its end before it can
    // be known as a message; the words must still be the same.
    for (const std::string& text :
         {R"({"jsonrpc":"2.0","id":9,"method":"m","params":{"big":")" + large + R"(","instId":4}})",
          R"({"params":{"big":")" + large + R"(","instId":4},"method":"m","id":9,"jsonrpc":"2.0"})",
          R"({"id":9,"params":{"big":")" + large + R"(","instId":4},"jsonrpc":"2.0","method":"m"})"})
        EXPECT_EQ(parse(text), Words(request.begin, request.end)) << text.substr(0, 60);

    // Without params a notification is longer than its object.
    TolviU64Buffer note;
    {
        // The object needs header, count, two names and "2.0", five words, plus the method name.
        // The message needs header, id, instId and a params object of four words, seven plus the
        // same name. It grows by two words, so it cannot simply be written over the object.
        TolviU64JsonRequestWriter req(note, 0, 0, "method_of_a_notification", true);
        req.params().addMemberU64(kNameInstId, 0);
    }
    EXPECT_EQ(parse(R"({"jsonrpc":"2.0","method":"method_of_a_notification"})"), Words(note.begin, note.end));

    TolviU64Buffer response;
    {
        // The id 21474836483 in the text below is 5 * 2^32 + 3, that is 0x500000003.
        TolviU64JsonWriter w = TolviU64JsonWriter::openResponse(response, 0x500000003, 0);
        TolviU64JsonWriter object = TolviU64JsonWriter::openObject(response);
        object.addMemberString(TolviPackedString("text"), large);
        // The inner object is closed before the response is finished, since the size of the
        // response covers it.
        object.closeObject();
        w.finishResponse();
    }
    EXPECT_EQ(parse(R"({"result":{"text":")" + large + R"("},"jsonrpc":"2.0","id":21474836483})"),
              Words(response.begin, response.end));
}

TEST(TolviJsonParser, NestingIsBounded) {
    // All three ways to nest are tried, as arrays, objects and message results must count towards
    // the same limit.
    for (const char* open : {"[", "{\"a\":", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":"}) {
        // The brackets are never closed, so the error about depth has to be raised on the way
        // down, before the end of the text is reached.
        std::string deep;
        for (int i = 0; i < 10000; ++i)
            deep += open;
        try {
            parse(deep);
            ADD_FAILURE();
        } catch (const TolviErrorJsonParseError& e) {
            // Only the start is compared, because the message goes on with the text at the place
            // of the error.
            EXPECT_EQ(e.getMessage().rfind("nesting deeper than 512 levels at '", 0), 0u) << open;
        }
    }
    std::string ok;
    for (int i = 0; i < 512; ++i)
        ok += "[";
    for (int i = 0; i < 512; ++i)
        ok += "]";
    // Each level costs two words, header and count, also the innermost, whose count is 0.
    EXPECT_EQ(parse(ok).size(), 2 * 512u);
    // One level more, 513, is the first to be refused.
    EXPECT_THROW(parse("[" + ok + "]"), TolviErrorJsonParseError);

    // Objects nested through params are parsed once each: this would take 2^200 steps otherwise.
    std::string params;
    for (int i = 0; i < 200; ++i)
        params += "{\"params\":";
    params += "1";
    for (int i = 0; i < 200; ++i)
        params += "}";
    // Each object adds header, count and name, and its value is the next object; the final 1 is
    // the one word over.
    EXPECT_EQ(parse(params).size(), 3 * 200 + 1u);
}

// The number rule against glibc: strtoull for the integers, strtod for the rest.
TEST(TolviJsonParser, NumbersAgreeWithGlibc) {
    // A fixed seed, so a failing number comes up again on the next run.
    std::mt19937_64 rng(31);
    std::vector<std::string> forms = {"0",
                                      "7",
                                      "-7",
                                      "0x1F",
                                      "0XaB",
                                      "017",
                                      "0x",
                                      "00",
                                      "+0x10",
                                      "-0x8000000000000000",
                                      "1.25",
                                      "0x1p4",
                                      "0x1.8p1",
                                      "1e-3",
                                      "-1E+2",
                                      "2.5e10",
                                      "9007199254740993",
                                      "1e308",
                                      "4.9e-324",
                                      "123456789012345678901234567890"};
    for (int i = 0; i < 500; ++i) {
        // The shift by 0 to 63 bits spreads the values over all magnitudes; without it nearly all
        // would have 19 or 20 digits.
        uint64_t v = rng() >> (rng() % 64);
        char buf[64];
        const char* fmt[] = {"%llu", "0x%llx", "0%llo", "-%llu", "%llu.5", "%llue-2"};
        std::snprintf(buf, sizeof buf, fmt[rng() % 6], (unsigned long long)v);
        forms.push_back(buf);
    }
    for (const std::string& f : forms) {
        std::string outcome = parseOutcome(f);
        char* stop = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so it is reset before
        // each call.
        errno = 0;
        // Base 0 makes glibc read the prefixes 0x and 0 as hexadecimal and octal, as the parser
        // does.
        unsigned long long u = std::strtoull(f.c_str(), &stop, 0);
        const bool intRange = errno != ERANGE;
        // Stopping at a point or an exponent letter means the text is floating point, so strtod
        // reads it again from the start.
        if (*stop == '.' || *stop == 'e' || *stop == 'E' || *stop == 'p' || *stop == 'P') {
            errno = 0;
            double d = std::strtod(f.c_str(), &stop);
            // glibc may also report ERANGE for subnormal results such as 4.9e-324, which a double
            // can hold and the parser accepts. Only a result of zero or infinity counts as out of
            // range.
            if (errno == ERANGE && (d == 0 || std::isinf(d))) {
                EXPECT_NE(outcome.find("floating point value out of range"), std::string::npos) << f;
            } else if (*stop == '\0') {
                EXPECT_EQ(outcome, hexWords({kTagDouble, bitsOf(d)})) << f;
            }
            continue;
        }
        // Texts that glibc reads only in part, such as "0x" where it stops at the x, give no
        // verdict to compare with.
        if (*stop != '\0') continue;
        const bool negative = f[0] == '-';
        // For a negative text strtoull returns the value negated modulo 2^64 without an error: -7
        // gives 0xFFFFFFFFFFFFFFF9. What fits int64_t is therefore 0 or at least 2^63;
        // -9223372036854775809 gives 0x7FFFFFFFFFFFFFFF and must be refused.
        if (!intRange || (negative && u != 0 && u < 0x8000000000000000ull)) {
            EXPECT_NE(outcome.find("integer value out of range"), std::string::npos) << f;
            continue;
        }
        // The buffer chooses between the one-word and the two-word form, so the expected value
        // needs no rule of its own here.
        TolviU64Buffer expected;
        if (negative)
            expected.appendS64(int64_t(u));
        else
            expected.appendU64(u);
        EXPECT_EQ(outcome, hexWords(Words(expected.begin, expected.end))) << f;
    }
}

// JsonSplit64 splits unsigned values above 2^32 - 1 and signed ones beyond 2^31 - 1 either way, so
// -2147483648 is already split. -0.0 keeps its fraction because "-0" would be read back as the
// integer 0, while 2.0 is written as "2". A byte array is written as its raw words, the header
// first.
TEST(TolviJsonText, ValueTexts) {
    struct Row {
        Words words;
        const char* json;
        // Null where the split text is not compared.
        const char* split;
    } rows[] = {
        {{5}, "5", "5"},
        {{4294967295}, "4294967295", "4294967295"},
        {{4294967296}, "4294967296", "{\"__TolviU64H\":1,\"__Tolvi64L\":0}"},
        {{0xF000000000000000}, "17293822569102704640", "{\"__TolviU64H\":4026531840,\"__Tolvi64L\":0}"},
        {{0x1FFFFFFF80000001}, "-2147483647", "-2147483647"},
        {{0x1FFFFFFF80000000}, "-2147483648", "{\"__TolviS64H\":4294967295,\"__Tolvi64L\":2147483648}"},
        {{kTagS64Long, 2147483648}, "2147483648", "{\"__TolviS64H\":0,\"__Tolvi64L\":2147483648}"},
        {{kTagS64Long, 2147483647}, "2147483647", "2147483647"},
        {{kTagU64Long, 1ull << 63}, "9223372036854775808", "{\"__TolviU64H\":2147483648,\"__Tolvi64L\":0}"},
        {{kTagDouble, bitsOf(0.1)}, "0.1", "0.1"},
        {{kTagDouble, bitsOf(1e20)}, "1e+20", "1e+20"},
        {{kTagDouble, bitsOf(3.14159265)}, "3.14159265", "3.14159265"},
        {{kTagDouble, bitsOf(-0.0)}, "-0.0", "-0.0"},
        {{kTagDouble, bitsOf(2.0)}, "2", "2"},
        {{kTagDouble, bitsOf(1e300)}, "1e+300", "1e+300"},
        {{kTagDouble, bitsOf(5e-324)}, "5e-324", "5e-324"},
        {{kWordNull}, "null", "null"},
        {{kWordTrue}, "true", "true"},
        {{0x2000000000626102}, "\"ab\"", "\"ab\""},
        {{0x2000000000A9C302}, "\"\\u00e9\"", "\"\\u00e9\""},
        {{0x8000000000000002, 1, 1ull << 40},
         "[1,1099511627776]",
         "[1,{\"__TolviU64H\":256,\"__Tolvi64L\":0}]"},
        {{kTagByteArray | 3, 0x030201},
         "{__u8a:[14627691589699371011,197121]}",
         "{__u8a:[{\"__TolviU64H\":3405774848,\"__Tolvi64L\":3},197121]}"},
        {{0xB000000000000006, 2, 0x2000000000006101, 1, 0x2000000000006201, 0xA000000000000002},
         "{\"a\":1,\"b\":(encoding error: array too long)",
         nullptr},
        {{0xA000000000000005, 2, 0xB000000000000002, 0, kWordFalse}, "[{},false]", "[{},false]"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(text(r.words, Json), r.json) << hexWords(r.words);
        if (r.split) {
            EXPECT_EQ(text(r.words, JsonSplit64), r.split) << hexWords(r.words);
        }
    }
}

TEST(TolviJsonText, MessageTexts) {
    Words request = parse("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"m\",\"params\":{\"x\":1}}");
    // The instId 0 was not in the text: the parser adds it to params, and the writer prints params
    // as they are.
    EXPECT_EQ(text(request, Json),
              "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"m\",\"params\":{\"instId\":0,\"x\":1}}");
    Words note = parse("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{}}");
    EXPECT_EQ(text(note, Json), "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":0}}");
    Words ok = {0xE220000000000005, 0x100000002, 1, 0, kWordNull};
    // The instId word of a response is not printed. It can be left out because the parser gets it
    // back from the high half of the id.
    EXPECT_EQ(text(ok, Json), "{\"jsonrpc\":\"2.0\",\"id\":4294967298,\"result\":null}");
    EXPECT_EQ(text(ok, JsonSplit64),
              "{\"jsonrpc\":\"2.0\",\"id\":{\"__TolviU64H\":1,\"__Tolvi64L\":2},\"result\":null}");
    Words err = {0xE220000000000006, 3, 0, 0xFFFFFFFFFFFFFF50, 0x2000000064616203, 7};
    EXPECT_EQ(text(err, Json),
              "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-176,\"message\":\"bad\",\"data\":7}}");
    // The code -2^31, extended to 64 bits, falls just outside the plain range of the split format,
    // so the code is written in halves as well. The message is the empty string, a single word of
    // length 0.
    Words minCode = {0xE220000000000005, 3, 0, 0xFFFFFFFF80000000, 0x2000000000000000};
    EXPECT_EQ(text(minCode, JsonSplit64),
              "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":{\"__TolviS64H\":"
              "4294967295,\"__Tolvi64L\":2147483648},\"message\":\"\"}}");
    // Responses come back unchanged through the parser; requests carry their instId twice then.
    for (const Words& m : {ok, err, minCode}) {
        // The round trip holds because each third word equals the high half of its id: 1 for
        // 0x100000002 and 0 for 3.
        EXPECT_EQ(parse(text(m, Json)), m);
        EXPECT_EQ(parse(text(m, JsonSplit64)), m);
    }
    Words again = parse(text(request, JsonSplit64));
    // Id, instId and method agree. The header is left out, since the second instId adds a name and
    // a value and raises the size by two.
    EXPECT_EQ(Words(again.begin() + 1, again.begin() + 4), Words(request.begin() + 1, request.begin() + 4));
    // Word 5 is the member count of params: instId added by the parser, instId from the text, and
    // x.
    EXPECT_EQ(again[5], 3u);
}

TEST(TolviJsonText, InlineErrors) {
    const std::string prefix = "(encoding error: ";
    // Output written before the error stays, and the error follows it where it was found, without
    // closing brackets. Sizes are checked against the words at hand, so a header that claims more
    // than there are is reported and not followed.
    struct Row {
        Words words;
        std::string out;
    } rows[] = {
        {{}, "(encoding error: no JSON data)"},
        {{0x9000000000000001}, "(encoding error: unknown MSB4 in uint64_t 0x9000000000000001)"},
        {{0xC900000000000000}, "(encoding error: unknown MSB8 in uint64_t 0xC900000000000000)"},
        {{kTagU64Long}, "(encoding error: missing data for U64)"},
        {{kTagS64Long}, "(encoding error: missing data for S64)"},
        {{kTagDouble}, "(encoding error: missing data for double)"},
        {{kTagByteArray | 9, 0}, "(encoding error: missing data for ByteArray)"},
        {{kTagStringLong | 9, 0}, "(encoding error: missing data for string)"},
        {{0x2000000000000010, 0}, "(encoding error: string too long)"},
        {{0xA000000000000009, 0}, "(encoding error: array too long)"},
        {{0x8000000000000009, 0}, "(encoding error: array too long)"},
        {{0xB000000000000009, 0}, "(encoding error: object too long)"},
        {{0xE220000000000009, 0}, "{(encoding error: message too long)"},
        {{0xE230000000000005, 1, 0, 0, kWordNull}, "{(encoding error: invalid jsonrpc version)"},
        {{0xE320000000000002, 1}, "{\"jsonrpc\":\"2.0\",\"id\":1(encoding error: invalid message type)"},
        {{0xE220000000000003, 1, 0}, "{\"jsonrpc\":\"2.0\",\"id\":1(encoding error: message too long)"},
        {{0xE220000000000006, 1, 0, 0, 5, 6},
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":5(encoding error: incorrect message size)"},
        {{5, 6}, "5(encoding error: not all data consumed)"},
    };
    for (const Row& r : rows) {
        int result = 0;
        EXPECT_EQ(text(r.words, Json, &result), r.out) << hexWords(r.words);
        EXPECT_EQ(result, -176);
    }
    int result = 0;
    // The value is valid here and the format number is not; that is reported the same way, in the
    // text and by the result.
    EXPECT_EQ(text({5}, 5, &result), "(encoding error: invalid JSON format)");
    EXPECT_EQ(result, -176);
    // Nesting from a socket is bounded like the parser's.
    Words deep;
    for (int i = 0; i < 600; ++i) {
        // Each level covers all that follows it: the outermost has 2 * 600 + 1 = 1201 words, the
        // next 1199. The sizes are exact, so only the depth can be the cause of the error.
        deep.push_back(kTagArray | uint64_t(2 * (600 - i) + 1));
        deep.push_back(1);
    }
    deep.push_back(7);
    std::string out = text(deep, Json, &result);
    EXPECT_EQ(result, -176);
    // The error text is 34 characters long; before it stand the brackets opened so far.
    EXPECT_EQ(out.substr(out.size() - 34), "(encoding error: nesting too deep)");

    // The stream's state: width 0 and decimal before writing, precision kept.
    std::ostringstream os;
    // Leaves hex and a width on the stream, which would turn 255 into a padded "ff" if the writer
    // took them over.
    os << std::hex << std::setw(9);
    Words v = {255};
    EXPECT_EQ(printU64JsonText(Json, v.data(), 1, os), 0);
    EXPECT_EQ(os.str(), "255");
    EXPECT_EQ(u64JsonToJsonString(nullptr, Json), "(null)");
    // Only a pointer is passed, so the end comes from the value's own header; the 9 after the
    // string is not read as data left over.
    Words s = {0x2000000000626102, 9};
    EXPECT_EQ(u64JsonToJsonString(s.data(), Json), "\"ab\"");
    // This function returns the text itself and has no result code, so an unknown tag throws
    // instead of being written inline.
    const uint64_t bad = 0xD000000000000000;
    EXPECT_THROW(u64JsonToJsonString(&bad, Json), TolviErrorU64JsonEncodingError);
}

// Python's json.dumps output parses to values whose Json and JsonSplit64 texts Python reads back
// to the same values.
TEST(TolviJsonOracle, PythonTextRoundTrips) {
    vltest::TempDir dir;
    // The texts travel as hex, one per line, so quotes, line breaks and other bytes in them cannot
    // disturb the shell or the splitting into lines.
    auto run = vltest::runCommand(oracle() + " gen-json 1214 400 > " + vltest::shellQuote(dir.file("g")));
    ASSERT_EQ(run.status, 0) << run.output;
    auto lines = vltest::splitLines(vltest::readFile(dir.file("g")));
    // Checked before the loop, so a generator that stops early cannot pass with fewer cases.
    ASSERT_EQ(lines.size(), 400u);
    std::string input;
    for (const std::string& hex : lines) {
        TolviU64Buffer buf;
        parseJsonIntoU64Json(fromHex(hex), &buf);
        Words w(buf.begin, buf.end);
        int a = 0, b = 0;
        const std::string plain = text(w, Json, &a), split = text(w, JsonSplit64, &b);
        ASSERT_EQ(a, 0) << fromHex(hex);
        ASSERT_EQ(b, 0) << fromHex(hex);
        // One line per case: the original, the plain text and the split text, from which the
        // oracle compares all three.
        input += hex + " " + toHex(plain) + " " + toHex(split) + "\n";
    }
    dir.write("in", input);
    auto cmp = vltest::runCommand(oracle() + " json-compare < " + vltest::shellQuote(dir.file("in")));
    ASSERT_EQ(cmp.status, 0) << cmp.output;
    auto verdicts = vltest::splitLines(cmp.output);
    // Verdicts are matched to cases by position, so the counts must agree before lines[i] can name
    // the failing text.
    ASSERT_EQ(verdicts.size(), lines.size());
    for (size_t i = 0; i < verdicts.size(); ++i)
        EXPECT_EQ(verdicts[i], "ok") << fromHex(lines[i]);
}

} // namespace

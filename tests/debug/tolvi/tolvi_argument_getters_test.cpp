// The argument getters of received requests for U64 arrays, optional Objects and optional Strings:
// each accepted form, and the error answer of a missing or mistyped argument as the caller sees it.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using namespace tolvi::r0main;
using namespace vltest;

constexpr TolviPackedString kArg("arg");

// Writes the argument "arg" into a request's params.
using ArgWriter = std::function<void(TolviU64Buffer&)>;

TolviMessageView callWith(const ArgWriter& write, const std::function<void(TolviReceivedRequest&)>& handler) {
    TolviRequest request("f", 2);
    if (write) {
        TolviU64JsonWriter params = request.params();
        params.buf->appendPackedString(kArg);
        write(*params.buf);
        // Name and value were appended straight to the buffer, past the writer, which therefore
        // has not counted them. Without this step the object's member count would not cover the
        // argument.
        params.incrementCount();
    }
    return callHandler(handler, request);
}

const ArgWriter kU64Array = [](TolviU64Buffer& b) {
    const uint64_t words[] = {1, 0xFFFFFFFFFFFFFFFFull};
    b.appendU64Array(words, 2);
};
// Bytes are packed low byte first: 0x80 is the highest byte of the second word, which is
// 0x8000000000000002, or 9223372036854775810 in the expected answer.
const ArgWriter kBytes16 = [](TolviU64Buffer& b) {
    const uint8_t bytes[16] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x80};
    b.appendByteArray(bytes, 16);
};
// One and a half 8-byte words, which cannot be read as a U64 array and must be refused.
const ArgWriter kBytes12 = [](TolviU64Buffer& b) {
    const uint8_t bytes[12] = {};
    b.appendByteArray(bytes, 12);
};
const ArgWriter kString = [](TolviU64Buffer& b) { b.appendString("text"); };
const ArgWriter kNumber = [](TolviU64Buffer& b) { b.appendU64(5); };
// The members are written b first; the OptionalMap answer lists a first because its handler walks
// a std::map, which sorts by name.
const ArgWriter kObject = [](TolviU64Buffer& b) {
    TolviU64JsonWriter o = TolviU64JsonWriter::openObject(b);
    o.addMemberU64("b", 2);
    o.addMemberString("a", "x");
    o.closeObject();
};

struct GetterCase {
    const char* name;
    ArgWriter arg;       // null: the argument is missing
    std::string result;  // JSON text of the handler's answer, when it succeeds
    int32_t errorCode;   // else the error answer
    std::string message; // checked when not empty
};

// Expected for a missing argument as well as a mistyped one: both error answers name the argument
// in their data.
const char kMismatchData[] = "{\"name\":\"arg\"}";

void runCases(const std::vector<GetterCase>& cases,
              const std::function<void(TolviReceivedRequest&)>& handler) {
    for (const GetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TolviMessageView v = callWith(c.arg, handler);
        EXPECT_EQ(c.errorCode, v.errorCode);
        if (c.errorCode == 0) {
            EXPECT_EQ(c.result, v.params);
        } else {
            if (!c.message.empty()) {
                EXPECT_EQ(c.message, v.params);
            }
            // The data after the message names the argument.
            TolviU64JsonReader r(v.words.data() + 4, v.words.data() + v.words.size());
            // The payload of an error answer starts at word 4 with the message; skipping it puts
            // the reader on the data. The next check is fatal because without data there would be
            // nothing at r.cur to turn into text.
            r.skipValue();
            ASSERT_FALSE(r.atEnd());
            EXPECT_EQ(kMismatchData, tolviJsonText(r.cur, r.remaining()));
        }
    }
}

// A byte array is accepted in place of a U64 array if it consists of whole 8-byte words; the
// handler echoes the words, so the packing shows in the answer.
TEST(ArgumentGetters, U64Array) {
    auto handler = [](TolviReceivedRequest& rr) {
        std::vector<uint64_t> words;
        rr.getArgU64Array(kArg, words);
        rr.beginResult().appendU64Array(words.data(), words.size());
    };
    runCases({{"U64Array", kU64Array, "[1,18446744073709551615]", 0, ""},
              {"ByteArray of whole words", kBytes16, "[1,9223372036854775810]", 0, ""},
              {"ByteArray of 12 bytes", kBytes12, "", E_argument_type_mismatch, ""},
              {"String", kString, "", E_argument_type_mismatch, ""},
              {"missing", nullptr, "", E_missing_mandatory_argument, "Missing mandatory argument."}},
             handler);
}

TEST(ArgumentGetters, OptionalMap) {
    auto handler = [](TolviReceivedRequest& rr) {
        std::map<std::string, TolviValue> map;
        // A marker for what the getter does to the caller's map: an Object replaces the contents,
        // so the marker is gone from the answer, while an absent argument returns false and leaves
        // it there.
        map["untouched"] = TolviValue::makeBool(true);
        const bool present = rr.getOptionalArgMap(kArg, map);
        TolviU64Buffer& out = rr.beginResult();
        TolviU64JsonWriter o = TolviU64JsonWriter::openObject(out);
        o.addMemberBool("present", present);
        for (const auto& m : map)
            o.addMemberValue(m.first, m.second);
        o.closeObject();
    };
    runCases({{"Object", kObject, "{\"present\":true,\"a\":\"x\",\"b\":2}", 0, ""},
              {"absent", nullptr, "{\"present\":false,\"untouched\":true}", 0, ""},
              {"NumberU64", kNumber, "", E_argument_type_mismatch, ""},
              {"U64Array", kU64Array, "", E_argument_type_mismatch, ""}},
             handler);
}

TEST(ArgumentGetters, OptionalString) {
    auto handler = [](TolviReceivedRequest& rr) {
        // The default stands in for an absent argument alone; a value of another type is an error
        // and does not fall back to dflt.
        rr.beginResult().appendString(rr.getOptionalArgString(kArg, "dflt"));
    };
    runCases({{"String", kString, "\"text\"", 0, ""},
              {"absent", nullptr, "\"dflt\"", 0, ""},
              {"NumberU64", kNumber, "", E_argument_type_mismatch, ""},
              {"Object", kObject, "", E_argument_type_mismatch, ""}},
             handler);
}

TEST(ArgumentGetters, OptionalU64) {
    auto handler = [](TolviReceivedRequest& rr) {
        uint64_t v = 42;
        const bool present = rr.getOptionalArgU64(kArg, v);
        // Shows both outputs of the getter in one number: absent gives 42 + 1000 = 1042, so it
        // returned false and left v alone; present gives the plain 5.
        rr.beginResult().appendU64(present ? v : v + 1000);
    };
    runCases({{"NumberU64", kNumber, "5", 0, ""},
              {"absent", nullptr, "1042", 0, ""},
              {"String", kString, "", E_argument_type_mismatch, ""}},
             handler);
}

} // namespace

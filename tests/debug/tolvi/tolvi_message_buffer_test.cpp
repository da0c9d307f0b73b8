// Operations on encoded words: value copies by the size rule, requests copied to another target,
// members set at a dotted path and the params of a request opened again.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tolvi::r0main;
using vltest::tolviJsonText;
using Words = std::vector<uint64_t>;

Words encode(const std::string& json) {
    TolviU64Buffer out;
    out.appendValue(parseJsonIntoValue(json));
    return Words(out.begin, out.end);
}

std::string bufferText(const TolviU64Buffer& b) {
    return tolviJsonText(b.begin, b.size());
}

std::string encodingError(const std::function<void()>& f) {
    try {
        f();
    } catch (const TolviErrorException& e) {
        EXPECT_EQ(int32_t(E_u64json_encoding_error), e.getErrorCode());
        return e.getMessage();
    }
    return "no error";
}

TEST(TolviMessageBuffer, ValueCopiesFollowTheSizeRule) {
    const struct {
        uint64_t word;
        const char* message;
    } invalid[] = {
        {0x9000000000000001ull, "Invalid MSB4 in uint64_t 0x9000000000000001."},
        {0xD0000000000000FFull, "Invalid MSB4 in uint64_t 0xD0000000000000FF."},
        {0xC200000000000000ull, "Invalid MSB8 in uint64_t 0xC200000000000000."},
    };
    for (const auto& row : invalid) {
        TolviU64Buffer out;
        EXPECT_EQ(row.message, encodingError([&] { out.appendValueCopy(&row.word, 1); }));
        EXPECT_EQ(0u, out.size());
    }

    const struct {
        const char* json;
        size_t words;
    } sizes[] = {{"\"abcdefg\"", 1}, {"\"abcdefgh\"", 2}, {"5", 1},          {"1152921504606846976", 2},
                 {"null", 1},        {"[1,2,3]", 4},      {"{\"a\":[]}", 5}, {"-2.5", 2}};
    for (const auto& row : sizes) {
        Words value = encode(row.json);
        value.push_back(0xC900000000000000ull); // a word beyond the value is never copied
        TolviU64Buffer out;
        out.appendValueCopy(value.data(), value.size());
        EXPECT_EQ(row.words, out.size()) << row.json;
        EXPECT_EQ(row.json, bufferText(out));
    }

    // A value longer than the words there are.
    const Words longString = encode("\"a string of some twenty bytes\"");
    TolviU64Buffer out;
    EXPECT_EQ("Out of data.",
              encodingError([&] { out.appendValueCopy(longString.data(), longString.size() - 1); }));
    EXPECT_EQ(0u, out.size());
}

// A request with the given params words (after its instId-free head).
Words request(uint64_t target, const Words& params) {
    Words m = {0, 0x500000007ull, target};
    const Words method = encode("\"svc_do\"");
    m.insert(m.end(), method.begin(), method.end());
    m.insert(m.end(), params.begin(), params.end());
    m[0] = kMessageRequest | kMessageVersion | m.size();
    return m;
}

TEST(TolviMessageBuffer, RetargetingChangesTheTargetAndAOneWordInstId) {
    const Words pair = encode("{\"instId\":5,\"a\":\"x\"}");
    const Words later = encode("{\"a\":\"x\",\"instId\":5}");
    // instId as a two-word number: 0xC0 and the value.
    const Words twoWord = {kTagObject | 7, 2, kWordNameInstId, kTagU64Long, 5, encode("\"a\"")[0], 1};
    const Words none = encode("{\"a\":5}");
    const struct {
        Words params;
        bool changed;
        const char* after;
    } rows[] = {
        {pair, true, "{\"instId\":9,\"a\":\"x\"}"},
        {later, true, "{\"a\":\"x\",\"instId\":9}"},
        {twoWord, false, "{\"instId\":5,\"a\":1}"},
        {none, false, "{\"a\":5}"},
    };
    for (const auto& row : rows) {
        const Words m = request(5, row.params);
        TolviU64Buffer out;
        EXPECT_EQ(row.changed, retargetRequest(out, m.data(), m.size(), 9)) << row.after;
        ASSERT_EQ(m.size(), out.size());
        EXPECT_EQ(9u, out[2]);
        EXPECT_EQ(m[0], out[0]);
        EXPECT_EQ(m[1], out[1]);
        const vltest::TolviMessageView view = vltest::viewMessage(out.begin);
        EXPECT_EQ("svc_do", view.method);
        EXPECT_EQ(row.after, view.params);
    }

    // Too small a buffer gets exactly the message's length and 20 words; a large one is kept.
    const Words m = request(5, pair);
    TolviU64Buffer small;
    retargetRequest(small, m.data(), 3);
    EXPECT_EQ(m.size() + 20, small.capacity());
    TolviU64Buffer large;
    large.grow(100);
    const uint64_t* kept = large.begin;
    retargetRequest(large, m.data(), 3);
    EXPECT_EQ(kept, large.begin);
    EXPECT_EQ(m.size(), large.size());
}

TEST(TolviMessageBuffer, RetargetingStaysWithinTheParamsAndTheMessage) {
    const uint64_t a = encode("\"a\"")[0];
    const struct {
        const char* what;
        Words params;
    } rows[] = {
        // The params object claims more words than the message has.
        {"params past the message", {kTagObject | 50, 1, kWordNameInstId, 5}},
        // A member's value runs past the params object; the words after it look like instId.
        {"member past the params", {kTagObject | 4, 2, a, kTagStringLong | 40, kWordNameInstId, 5}},
        // A name that runs past the params object.
        {"name past the params", {kTagObject | 3, 1, kTagStringLong | 100, kWordNameInstId, 5}},
        // Containers that claim no words never stall the walk.
        {"empty container", {kTagObject | 6, 2, a, kTagArray | 0, kWordNameInstId, 5}},
        // The member count is not trusted either: the walk ends with the object.
        {"count too high", {kTagObject | 4, 9, a, 1, kWordNameInstId, 5}},
    };
    for (const auto& row : rows) {
        const Words m = request(5, row.params);
        TolviU64Buffer out;
        EXPECT_FALSE(retargetRequest(out, m.data(), m.size(), 9)) << row.what;
        ASSERT_EQ(m.size(), out.size()) << row.what;
        EXPECT_EQ(9u, out[2]) << row.what;
        for (size_t i = 3; i < m.size(); ++i)
            EXPECT_EQ(m[i], out[i]) << row.what << " word " << i;
    }
    // A header that claims more words than arrived is refused before anything is read.
    Words m = request(5, encode("{\"instId\":5}"));
    TolviU64Buffer out;
    EXPECT_EQ("Message length exceeds data length.",
              encodingError([&] { retargetRequest(out, m.data(), m.size() - 1, 9); }));
}

TEST(TolviMessageBuffer, MembersAreSetAtADottedPath) {
    const Words v = encode("[\"v\"]");
    const struct {
        const char* input; // null: no input value
        const char* path;
        const char* output;
    } rows[] = {
        {"{\"a\":{\"c\":1}}", "a.b", "{\"a\":{\"c\":1,\"b\":[\"v\"]}}"},
        {"{\"a\":7}", "a.b", "{\"a\":{\"b\":[\"v\"]}}"},
        {nullptr, "a.b", "{\"a\":{\"b\":[\"v\"]}}"},
        {"{\"a\":1}", "", "[\"v\"]"},
        {"{\"x\":1,\"a\":{\"b\":2,\"c\":3}}", "a.b", "{\"x\":1,\"a\":{\"b\":[\"v\"],\"c\":3}}"},
        {"5", "a", "{\"a\":[\"v\"]}"},
        {"{\"a\":1}", "a..b", "{\"a\":{\"\":{\"b\":[\"v\"]}}}"},
        {"{\"a long member name\":1}", "a long member name", "{\"a long member name\":[\"v\"]}"},
    };
    for (const auto& row : rows) {
        Words input = row.input ? encode(row.input) : Words();
        input.push_back(7); // the next value, where the reader must stop
        TolviU64JsonReader reader(input.data(), input.data() + (row.input ? input.size() : 0));
        TolviU64Buffer out;
        out.appendValueSetMember(reader, row.path, v.data(), v.size());
        EXPECT_EQ(row.output, bufferText(out)) << row.path;
        if (row.input) {
            EXPECT_EQ(input.data() + input.size() - 1, reader.cur) << row.path;
        }
    }
}

TEST(TolviMessageBuffer, SettingAMemberChecksTheInputsWords) {
    const Words v = encode("1");
    const uint64_t a = encode("\"a\"")[0];
    const struct {
        Words input;
        const char* message;
    } rows[] = {
        {{kTagObject | 6, 1, a, 1}, "Object length exceeds data length."},
        {{kTagObject | 1, 0}, "Malformatted object."},
        {{kTagObject | 4, 3, a, 1}, "Out of data."},                   // more members than words
        {{kTagObject | 4, 1, a, kTagStringLong | 80}, "Out of data."}, // a member value past the object
        {{kTagStringLong | 80, 0}, "Out of data."},                    // a non-object past its words
        {{0x9000000000000000ull}, "Invalid MSB4 in uint64_t 0x9000000000000000."},
    };
    for (const auto& row : rows) {
        TolviU64JsonReader reader(row.input.data(), row.input.data() + row.input.size());
        TolviU64Buffer out;
        EXPECT_EQ(row.message,
                  encodingError([&] { out.appendValueSetMember(reader, "a.b", v.data(), v.size()); }));
    }
    // The new value is checked against its own words too.
    const Words shortValue = {kTagStringLong | 20, 0};
    TolviU64JsonReader none(nullptr, nullptr);
    TolviU64Buffer out;
    EXPECT_EQ("Out of data.",
              encodingError([&] { out.appendValueSetMember(none, "a", shortValue.data(), 2); }));
}

TEST(TolviMessageBuffer, ParamsOfARequestOpenAgain) {
    TolviRequest built("svc_do", 4);
    built.params().addMemberU64(TolviPackedString("a"), 1);
    built.setRequestId(0x300000002ull);
    built.finish();
    TolviU64Buffer words;
    words.appendWords(built.message.begin, built.message.size());
    {
        TolviU64JsonRequestWriter writer;
        writer.openRequestParams(&words);
        EXPECT_FALSE(writer.isNotification);
        ASSERT_EQ(&words, writer.paramsBuf);
        writer.params().addMemberString(TolviPackedString("extra"), "more");
        writer.finish();
    }
    const vltest::TolviMessageView view = vltest::viewMessage(words.begin);
    EXPECT_EQ(messageLengthWords(words[0]), words.size());
    EXPECT_EQ(0xE0u, view.kind);
    EXPECT_EQ(0x300000002ull, view.requestId);
    EXPECT_EQ("{\"instId\":4,\"a\":1,\"extra\":\"more\"}", view.params);

    // A notification stays one.
    TolviRequest note("svc_do", 4);
    note.expectResponse = false;
    note.finish();
    TolviU64Buffer noteWords;
    noteWords.appendWords(note.message.begin, note.message.size());
    noteWords[1] = 0;
    noteWords[0] = kMessageNotification | kMessageVersion | noteWords.size();
    TolviU64JsonRequestWriter noteWriter;
    noteWriter.openRequestParams(&noteWords);
    EXPECT_TRUE(noteWriter.isNotification);
    EXPECT_NE(nullptr, noteWriter.paramsBuf);

    // A response, too few words or nothing: no params, a notification, and no header rewritten.
    TolviU64Buffer response;
    writeErrorResponse(response, 0x300000002ull, E_io_error, "x");
    const uint64_t responseHeader = response[0];
    TolviU64Buffer five;
    five.appendWords(built.message.begin, 5);
    for (TolviU64Buffer* b : {&response, &five, static_cast<TolviU64Buffer*>(nullptr)}) {
        TolviU64JsonRequestWriter writer;
        writer.openRequestParams(b);
        EXPECT_EQ(nullptr, writer.paramsBuf);
        EXPECT_EQ(0u, writer.paramsHeaderIndex);
        EXPECT_TRUE(writer.isNotification);
    }
    EXPECT_EQ(responseHeader, response[0]);
}

} // namespace

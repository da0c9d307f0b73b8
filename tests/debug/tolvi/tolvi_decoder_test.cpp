// The function decoder against a test instance: dispatch, error answers, argument checking, the
// decoder's own functions and messages that lie about their sizes (exact-size copies, so that the
// sanitizers see any read beyond them).
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_function_decoder.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/debug/tolvi/tolvi_loopback.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

using namespace tolvi::r0main;
using namespace tolvitest;
using Words = std::vector<uint64_t>;

// Keeps every response the decoder sends.
struct Outgoing : TolviInterface {
    std::vector<Words> sent;
    uint32_t tolviHandleMessage(const uint64_t* m) override {
        sent.push_back(Words(m, m + messageLengthWords(m[0])));
        return E_ok;
    }
};

// result is filled for a success, message and perhaps data for an error; a code of 0 means
// success.
struct Decoded {
    int32_t code = 0;
    std::string message;
    std::string data;
    std::string result;
    uint64_t id = 0;
};

Decoded decode(const Words& response) {
    Decoded d;
    // A response has its id in word 1, the error code in word 3 and its payload from word 4 on.
    // at() throws if the response is too short for the first two.
    d.id = response.at(1);
    // The code occupies the low 32 bits; the cast through uint32_t drops the rest, and a negative
    // code comes out negative.
    d.code = int32_t(uint32_t(response.at(3)));
    TolviU64JsonReader r(response.data() + 4, response.data() + response.size());
    if (d.code == 0) {
        d.result = readable(r.cur, r.end);
    } else {
        d.message = r.readString();
        if (!r.atEnd()) d.data = readable(r.cur, r.end);
    }
    return d;
}

// A test instance with functions of its own.
class TestInstance : public TolviInstance {
public:
    explicit TestInstance(TolviInterface* out) : TolviInstance(nullptr, out, "test") {
        decoder().setOutgoingInterface(out);
        decoder().registerFunction(
            this, "echo", &TestInstance::echo,
            "{description:'Echo.',args:{x:{type:'NumberU64',description:'x'}},retval:{type:'NumberU64'}}",
            "TestInstance");
        // Shares echo's handler but declares no arguments. ArgumentChecking relies on this: with
        // checking on, the decoder refuses x before the handler runs; with checking off, the call
        // reaches echo, which reads x.
        decoder().registerFunction(this, "bare", &TestInstance::echo, "{description:'No args.',args:{}}",
                                   "TestInstance");
        decoder().registerFunction(this, "throws", &TestInstance::throws, "{description:'Fails.'}",
                                   "TestInstance");
        decoder().registerFunction(this, "crashes", &TestInstance::crashes, "{description:'Fails badly.'}",
                                   "TestInstance");
    }
    void echo(TolviReceivedRequest& r) {
        uint64_t x = 0;
        // Leaves the handler with an exception when x is missing or of another type, before a
        // result is begun; the decoder turns that into the error answer.
        r.getArgU64("x", x);
        r.beginResult().appendU64(x);
        decoder().sendResponse(r);
    }
    void throws(TolviReceivedRequest& r) {
        // 99 is a marker: HandlerErrorsAreAnswered searches the response for it to see that a
        // result begun before the exception is discarded.
        r.beginResult().appendU64(99);
        throw TolviErrorExceptionString(E_io_error, "disk gone", "{name:\"dev\"}");
    }
    // Not a Tolvi error, so it carries no error code; the caller must still get an answer,
    // E_internal_error with the text of what().
    void crashes(TolviReceivedRequest&) { throw std::out_of_range("vector index"); }
};

// The message in an exact-size heap copy, handed to the decoder with its word count.
void deliver(TestInstance& inst, const Words& w) {
    std::unique_ptr<uint64_t[]> copy(new uint64_t[w.size()]);
    std::copy(w.begin(), w.end(), copy.get());
    // The count that really arrived is passed beside a header that may claim more, which lets the
    // decoder notice the difference.
    inst.decoder().tolviHandleMessage(copy.get(), w.size());
}

TEST(TolviFunctionDecoder, UnknownFunction) {
    LogCapture log;
    Outgoing out;
    TestInstance inst(&out);
    deliver(inst, parse(R"({"jsonrpc":"2.0","id":12,"method":"foo","params":{"instId":5}})"));
    ASSERT_EQ(out.sent.size(), 1u);
    const Decoded d = decode(out.sent[0]);
    EXPECT_EQ(d.id, 12u);
    EXPECT_EQ(d.code, 0xE110);
    EXPECT_EQ(d.message,
              "TolviFunctionDecoder::tolviHandleRequest(): foo not supported by instance instId=5");
    EXPECT_EQ(log.text.str(), "");

    // Without an id this is a notification and cannot be answered: the number of sent messages
    // stays at 1 and the error goes to the log, which the request before left empty.
    deliver(inst, parse(R"({"jsonrpc":"2.0","method":"foo","params":{"instId":5}})"));
    EXPECT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(
        log.text.str(),
        "test:Error:TolviErrorExceptionString(errorCode=E_function_not_supported_by_instance, "
        "message=TolviFunctionDecoder::tolviHandleRequest(): foo not supported by instance instId=5)\n");
}

TEST(TolviFunctionDecoder, HandlerErrorsAreAnswered) {
    Outgoing out;
    TestInstance inst(&out);
    // The four requests fail in different ways: a Tolvi error thrown by the handler, a standard
    // exception, an argument of the wrong type and a missing one. Their answers are expected in
    // the order of delivery.
    deliver(inst, parse(R"({"jsonrpc":"2.0","id":1,"method":"throws","params":{"instId":5}})"));
    deliver(inst, parse(R"({"jsonrpc":"2.0","id":2,"method":"crashes","params":{"instId":5}})"));
    deliver(inst, parse(R"({"jsonrpc":"2.0","id":3,"method":"echo","params":{"instId":5,"x":"s"}})"));
    deliver(inst, parse(R"({"jsonrpc":"2.0","id":4,"method":"echo","params":{"instId":5}})"));
    ASSERT_EQ(out.sent.size(), 4u);
    Decoded d = decode(out.sent[0]);
    EXPECT_EQ(d.code, E_io_error);
    EXPECT_EQ(d.message, "disk gone");
    EXPECT_EQ(d.data, "{name:\"dev\"}");
    EXPECT_EQ(std::count(out.sent[0].begin(), out.sent[0].end(), 99u), 0); // the begun result is gone
    d = decode(out.sent[1]);
    EXPECT_EQ(d.code, E_internal_error);
    EXPECT_EQ(d.message, "Internal error while handling crashes: vector index");
    d = decode(out.sent[2]);
    EXPECT_EQ(d.code, E_argument_type_mismatch);
    EXPECT_EQ(d.data, "{name:\"x\"}");
    d = decode(out.sent[3]);
    EXPECT_EQ(d.code, E_missing_mandatory_argument);
    EXPECT_EQ(d.message, "Missing mandatory argument.");
}

TEST(TolviFunctionDecoder, ArgumentChecking) {
    // The setting is taken as a number, so 0x1 turns checking on just as 1 does, and 0 has the
    // same effect as null.
    const struct {
        const char* env;
        bool checking;
    } settings[] = {{nullptr, false}, {"0", false}, {"1", true}, {"0x1", true}};
    for (const auto& s : settings) {
        // Has to come before inst: the flag is compared right after construction, before a message
        // has arrived.
        vltest::ScopedEnv check("TOLVI_CHECK_UNSUPPORTED_ARGUMENTS", s.env);
        Outgoing out;
        TestInstance inst(&out);
        EXPECT_EQ(inst.decoder().checkUnsupportedArguments, s.checking);
        // y is not among echo's declared arguments. Neither is instId, yet the second request
        // passes with checking on, so instId is exempt from the check.
        deliver(inst, parse(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"instId":5,"x":3,"y":4}})"));
        deliver(inst, parse(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{"instId":5,"x":3}})"));
        deliver(inst, parse(R"({"jsonrpc":"2.0","id":3,"method":"bare","params":{"instId":5}})"));
        deliver(inst, parse(R"({"jsonrpc":"2.0","id":4,"method":"bare","params":{"instId":5,"x":1}})"));
        ASSERT_EQ(out.sent.size(), 4u);
        Decoded d = decode(out.sent[0]);
        if (s.checking) {
            EXPECT_EQ(d.code, E_unsupported_argument_name);
            EXPECT_EQ(d.message, "Unsupported argument");
            EXPECT_EQ(d.data, "{name:\"y\"}");
            EXPECT_EQ(decode(out.sent[3]).code, E_unsupported_argument_name);
        } else {
            EXPECT_EQ(d.code, 0);
            EXPECT_EQ(decode(out.sent[3]).code, 0);
        }
        EXPECT_EQ(decode(out.sent[1]).result, "3");
        EXPECT_EQ(decode(out.sent[2]).code, E_missing_mandatory_argument); // bare reaches echo: x missing
    }
}

TEST(TolviFunctionDecoder, Registration) {
    LogCapture log;
    Outgoing out;
    TestInstance inst(&out);
    try {
        // The text would not parse, but the expected error is about the name: a taken name is
        // refused before the text is looked at, so nothing is logged.
        inst.decoder().registerFunction(&inst, "echo", &TestInstance::throws, "{not parsed", "x");
        FAIL();
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(),
                  "TolviFunctionDecoder::registerFunction(echo): function is already registered");
    }
    EXPECT_EQ(log.text.str(), "");
    // The refused registration must not have replaced the handler: throws would answer with an
    // error, echo gives 8.
    deliver(inst, parse(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"x":8}})"));
    EXPECT_EQ(decode(out.sent.at(0)).result, "8");
    try {
        inst.decoder().unregisterFunction("nothere");
        FAIL();
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(),
                  "TolviFunctionDecoder::unregisterFunction(nothere): No function by that name registered");
    }
    inst.decoder().unregisterFunction("echo");
    EXPECT_EQ(inst.decoder().functionMap.count("echo"), 0u);

    // Text after a complete value is logged; the value is kept.
    inst.decoder().registerFunction(&inst, "late", &TestInstance::echo, "{description:'x'} trailing", "Late");
    EXPECT_EQ(inst.decoder().functionMap.count("late"), 1u);
    // rfind() with position 0 tests whether the log begins with this text; what the parser adds
    // after it is left open.
    EXPECT_EQ(
        log.text.str().rfind("Late:Error:Error while parsing FunctionInfo JSON for function 'late':\n", 0),
        0u);
    // Such a text is parsed, and logged, at every registration; a clean one is parsed once and
    // gives every registration the same value.
    log.text.str("");
    inst.decoder().registerFunction(&inst, "later", &TestInstance::echo, "{description:'x'} trailing", "Late");
    EXPECT_EQ(
        log.text.str().rfind("Late:Error:Error while parsing FunctionInfo JSON for function 'later':\n", 0),
        0u);
    for (const char* name : {"clean1", "clean2"})
        inst.decoder().registerFunction(&inst, name, &TestInstance::echo, "{description:'same text'}", "C");
    EXPECT_EQ(inst.decoder().functionMap.at("clean1")->functionInfo.data,
              inst.decoder().functionMap.at("clean2")->functionInfo.data);
    // Rules out that the two compare equal just because neither holds a value.
    EXPECT_EQ(inst.decoder().functionMap.at("clean2")->functionInfo.type, TolviValueType::Object);
    // Without a complete value nothing is registered.
    EXPECT_THROW(inst.decoder().registerFunction(&inst, "broken", &TestInstance::echo, "{description:", "B"),
                 TolviErrorU64JsonEncodingError);
    EXPECT_EQ(inst.decoder().functionMap.count("broken"), 0u);
}

TEST(TolviFunctionDecoder, FunctionInfoIsReturnedAsWritten) {
    Outgoing out;
    TestInstance inst(&out);
    // Bare member names, single quotes and a comma after the last member are accepted in a
    // description.
    const char* relaxed =
        "{description:'Keep track.',args:{esId:{type:'NumberU64',description:'x'},},retval:{type:'Null'}}";
    // The members are not in alphabetical order, and zeta is one that the other descriptions do
    // not have. The answer must keep them as they stand.
    const char* reordered =
        "{retval:{type:'Null'},zeta:1,args:{b:{type:'String'},a:{type:'String'}},description:'r'}";
    inst.decoder().registerFunction(&inst, "relaxed", &TestInstance::echo, relaxed, "t");
    inst.decoder().registerFunction(&inst, "reordered", &TestInstance::echo, reordered, "t");
    deliver(
        inst,
        parse(R"({"jsonrpc":"2.0","id":1,"method":"instance_getFunctionInfo","params":{"prefix":"re"}})"));
    // The expected text comes from the same descriptions through parse(), so it has their member
    // order. The functions themselves are sorted by name, and the prefix re picks just these two.
    Words relaxedWords = parse(relaxed), reorderedWords = parse(reordered);
    EXPECT_EQ(decode(out.sent.at(0)).result,
              "{relaxed:" + readable(relaxedWords.data(), relaxedWords.data() + relaxedWords.size()) +
                  ", reordered:" +
                  readable(reorderedWords.data(), reorderedWords.data() + reorderedWords.size()) + "}");

    // The prefix is compared with case, so Instance_ finds nothing. A null prefix leaves params
    // out of the request, and the answer lists the test's functions along with the instance_ ones.
    const struct {
        const char* prefix;
        std::vector<std::string> names;
    } rows[] = {
        {"instance_",
         {"instance_checkFunctionSupport", "instance_getCppInterfaceTolviInstance",
          "instance_getFunctionInfo", "instance_getProperties", "instance_ping", "instance_ping2",
          "instance_registerProxyFunction", "instance_unregisterProxyFunction"}},
        {"Instance_", {}},
        {nullptr,
         {"bare", "crashes", "echo", "instance_checkFunctionSupport", "instance_getCppInterfaceTolviInstance",
          "instance_getFunctionInfo", "instance_getProperties", "instance_ping", "instance_ping2",
          "instance_registerProxyFunction", "instance_unregisterProxyFunction", "relaxed", "reordered",
          "throws"}},
    };
    for (const auto& row : rows) {
        out.sent.clear();
        const std::string params =
            row.prefix ? std::string(",\"params\":{\"prefix\":\"") + row.prefix + "\"}" : "";
        deliver(inst, parse(R"({"jsonrpc":"2.0","id":1,"method":"instance_getFunctionInfo")" + params + "}"));
        const Words& resp = out.sent.at(0);
        TolviU64JsonReader r(resp.data() + 4, resp.data() + resp.size());
        TolviU64JsonObjectReader o = r.openObject();
        // The object's body alternates names and values; skipValue() steps over a whole
        // description, so names nested in it are not collected.
        TolviU64JsonReader m(o.firstMember, o.objectEnd);
        std::vector<std::string> names;
        while (!m.atEnd()) {
            names.push_back(m.readString());
            m.skipValue();
        }
        EXPECT_EQ(names, row.names);
    }
}

TEST(TolviFunctionDecoder, CheckFunctionSupport) {
    Outgoing out;
    TestInstance inst(&out);
    // An empty list counts as supported. In the row with nope, the first unsupported function
    // settles the answer, and the malformed entries behind it raise no error. Asking about
    // arguments of throws fails because its description has no args member, unlike bare with its
    // empty one; an entry without a name gives the same code. An entry that is not an object and a
    // functions argument that is not a list have codes of their own.
    const struct {
        const char* functions;
        const char* result;
        int32_t code;
    } rows[] = {
        {"[]", "true", 0},
        {"[{name:'instance_getFunctionInfo',args:['instId','prefix']}]", "true", 0},
        {"[{name:'instance_getFunctionInfo',args:['instId','prefix','bogus']}]", "false", 0},
        {"[{name:'echo'},{name:'bare',args:[]}]", "true", 0},
        {"[{name:'nope'},5,{bad:1}]", "false", 0},
        {"[{name:'throws',args:['x']}]", nullptr, E_unknown_member},
        {"[{args:['x']}]", nullptr, E_unknown_member},
        {"[7]", nullptr, E_type_mismatch},
        {"'x'", nullptr, E_argument_type_mismatch},
        {nullptr, nullptr, E_missing_mandatory_argument},
    };
    for (const auto& row : rows) {
        out.sent.clear();
        const std::string params =
            row.functions ? std::string(",params:{functions:") + row.functions + "}" : "";
        deliver(inst, parse("{jsonrpc:'2.0',id:9,method:'instance_checkFunctionSupport'" + params + "}"));
        const Decoded d = decode(out.sent.at(0));
        EXPECT_EQ(d.code, row.code) << (row.functions ? row.functions : "none");
        if (row.result) {
            EXPECT_EQ(d.result, row.result) << row.functions;
        }
    }
}

TEST(TolviFunctionDecoder, ResponsesGoToThePendingSet) {
    LogCapture log;
    Outgoing out;
    TestInstance inst(&out);
    // A response to a request that was not made. Its id, in word 1, comes back in the log text,
    // and nothing is sent in return.
    const Words resp = {0xE220000000000005ull, 0x700000003ull, 7, 0, 1};
    deliver(inst, resp);
    EXPECT_EQ(log.text.str(),
              "test:Warning:TolviPendingRequestSet: Received response with request id "
              "0x0000000700000003 but no such request is waiting for a response (numPendingRequests=0).\n");
    log.text.str("");
    // Something that is neither request nor response is logged, never thrown.
    deliver(inst, Words{0x0000000000000005ull, 1, 2});
    EXPECT_EQ(log.text.str(), "test:Error:Dropped a message that is neither a request nor a response.\n");
    EXPECT_TRUE(out.sent.empty());
}

// Messages whose sizes lie: answered when the request id can be read, never read beyond.
TEST(TolviFunctionDecoder, TruncatedAndLyingMessages) {
    LogCapture log;
    Outgoing out;
    TestInstance inst(&out);
    // Of the words changed below, 0 is the header, 3 the method name, 4 the tag of params and 5
    // its member count; the id is in word 1.
    const Words good = parse(R"({"jsonrpc":"2.0","id":77,"method":"echo","params":{"instId":5,"x":3}})");
    struct Row {
        Words words;
        bool answered;
    };
    std::vector<Row> rows;
    // A cut of 1 leaves the header alone; from 2 words on the id has arrived and an answer is due.
    for (size_t cut = 1; cut < good.size(); ++cut)
        rows.push_back(
            {Words(good.begin(), good.begin() + cut), cut >= 2}); // header claims more than arrived
    Words lyingParams = good;
    lyingParams[4] = kTagObject | 0x00FFFFFFFFFFFFFFull; // params longer than the message
    rows.push_back({lyingParams, true});
    Words lyingCount = good;
    lyingCount[5] = 1000; // more members than words
    rows.push_back({lyingCount, true});
    Words lyingMethod = good;
    lyingMethod[3] = kTagStringLong | 0x0000FFFFFFFFFFFFull; // method text longer than the message
    rows.push_back({lyingMethod, true});
    Words lyingHeader = good;
    // Here the header claims too little instead of too much. The id word is within the two
    // claimed, so the sender still gets an answer.
    lyingHeader[0] = makeMessageHeader(kMessageRequest, 2); // too short to be a request
    rows.push_back({lyingHeader, true});
    for (const Row& row : rows) {
        out.sent.clear();
        deliver(inst, row.words);
        if (row.answered) {
            ASSERT_EQ(out.sent.size(), 1u) << row.words.size();
            const Decoded d = decode(out.sent[0]);
            EXPECT_EQ(d.id, 77u);
            EXPECT_EQ(d.code, E_malformatted_request);
        } else {
            EXPECT_TRUE(out.sent.empty());
        }
    }
    // The message cut down to its header has no id to answer to, so its error has to show in the
    // log.
    EXPECT_NE(log.text.str().find("E_malformatted_request"), std::string::npos);
}

TEST(TolviWordBuffer, GrowthMemberWritersAndCountedWords) {
    TolviU64Buffer b;
    // Both capacities come to twice the size plus the words asked for plus 20: 0 + 1 + 20 = 21,
    // and 200 + 3 + 20 = 223. The size itself does not change.
    b.grow(1);
    EXPECT_EQ(b.capacity(), 21u);
    TolviU64Buffer c;
    c.appendWords(100);
    c.grow(3);
    EXPECT_EQ(c.capacity(), 223u);
    EXPECT_EQ(c.size(), 100u);

    // A number below 2 to the 60th is stored as itself in one word. At 2 to the 60th the top four
    // bits are no longer zero, and a tag word goes in front of the value; with those four bits all
    // set, the number takes one word again.
    const struct {
        uint64_t value;
        Words words;
    } rows[] = {
        {(1ull << 60) - 1, {(1ull << 60) - 1}},
        {1ull << 60, {kTagU64Long, 1ull << 60}},
        {0xF000000000000000ull, {0xF000000000000000ull}},
    };
    for (const auto& row : rows) {
        TolviU64Buffer buf;
        TolviU64JsonWriter w = TolviU64JsonWriter::openObject(buf);
        w.addMemberU64("v", row.value);
        // Skips the object's tag, its member count and the name v, leaving the words of the value.
        Words got(buf.begin + 3, buf.end);
        EXPECT_EQ(got, row.words);
        EXPECT_EQ(w.count(), 1u);
    }
    TolviU64Buffer buf;
    TolviU64JsonWriter w = TolviU64JsonWriter::openObject(buf);
    w.addMemberString("s", "");
    w.addMemberBool("b", false);
    EXPECT_EQ(w.count(), 2u);
    EXPECT_EQ(buf[buf.size() - 1], kWordFalse);

    // The length in bytes comes first, then the text, low byte first and padded with zeros: a,
    // 0x61, is the lowest byte of the first text word, and the ninth letter, 0x69, needs a second
    // one. Empty text is the length word alone.
    EXPECT_EQ(toLengthPrefixedWords(""), (Words{0}));
    EXPECT_EQ(toLengthPrefixedWords("abcdefghi"), (Words{9, 0x6867666564636261ull, 0x69}));

    TolviValue v;
    v.setU64Array({1, 2});
    EXPECT_EQ(v.type, TolviValueType::U64Array);
    EXPECT_EQ(v.getAsU64Array(), (Words{1, 2}));
    // The same object is set again; type and data must both change, with nothing left of the U64
    // array.
    v.setByteArray("xyz", 3);
    EXPECT_EQ(v.type, TolviValueType::ByteArray);
    EXPECT_EQ(v.data, "xyz");
}

} // namespace

// Requests, responses and the pending request set through an in-process loopback router, with the
// response delivered on the caller's thread, through its message queue or from another thread.
// Python's json writes the JSON-RPC requests and reads the responses back.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"
#include "tests/debug/tolvi/tolvi_loopback.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace tolvi::r0main;
using namespace tolvitest;
using Words = std::vector<uint64_t>;

// Answers "echo" with its argument x, "fail" with an error carrying data.
void echoHandler(TolviReceivedRequest& r) {
    // Any method name other than "fail" gets its x back, so a registration call is answered too,
    // and the test picks the instance id by choosing x.
    if (r.methodName != "fail") {
        uint64_t x = 0;
        r.getArgU64("x", x);
        r.beginResult().appendU64(x);
    } else {
        r.setErrorResponse(E_unknown_member, "bad member", "{name:'m'}");
    }
}

// A registered instance wired to its loopback. loop is declared first, so it is built before
// instance and destroyed after it, and the pointers handed to instance stay valid for as long as
// instance lives. attach() tells the loopback which pending set takes the responses, so it has to
// run before the first call. The id given to registrationSucceeded() becomes the upper half of the
// request ids.
struct Caller {
    Loopback loop;
    TolviInstance instance;
    Caller(Delivery d, Loopback::Handler h = echoHandler, uint64_t id = 5)
        : loop(d, std::move(h)), instance(&loop, &loop, "caller") {
        loop.attach(&instance.callState().pending);
        instance.registrationSucceeded(id);
    }
};

TEST(TolviRequest, EchoOnEveryDelivery) {
    for (Delivery d : {Delivery::SameThread, Delivery::Queue, Delivery::OtherThread}) {
        Caller c(d);
        // Zero, a small number and one that needs more than 32 bits, so a result cut to its lower
        // half would show.
        for (uint64_t x : {0ull, 7ull, 0x1234567890ABCDEFull}) {
            TolviRequest req("echo", 9);
            req.params().addMemberU64("x", x);
            ASSERT_TRUE(c.instance.callFunction(req));
            EXPECT_EQ(req.errorCode, E_ok);
            EXPECT_EQ(req.result.readU64(), x);
        }
        // An answered request must have left the set by the time callFunction() returns, whichever
        // thread delivered the response.
        EXPECT_EQ(c.instance.callState().pending.numPendingRequests(), 0u);
        ASSERT_EQ(c.loop.sent.size(), 3u);
        // Word 1 of a message is the request id: the caller's instance id in the upper 32 bits and
        // a counter from 0 in the lower. Caller registers as 5, so the first call is
        // 0x0000000500000000 and the third ends in 2. Word 2 is the target, 9 here, and the top
        // byte of word 0 tells the kind: 0xE0 is a request.
        EXPECT_EQ(c.loop.sent[0][1], 0x0000000500000000ull);
        EXPECT_EQ(c.loop.sent[2][1], 0x0000000500000002ull);
        EXPECT_EQ(c.loop.sent[0][2], 9u);
        EXPECT_EQ(msb8(c.loop.sent[0][0]), 0xE0u);
    }
}

// The pending set is attached but registrationSucceeded() is not called, so there is no instance
// id to build a request id from. The call must fail in the caller itself, before a word reaches
// the loopback.
TEST(TolviRequest, UnregisteredCallerSendsNothing) {
    Loopback loop(Delivery::SameThread, echoHandler);
    TolviInstance inst(&loop, &loop, "lonely");
    loop.attach(&inst.callState().pending);
    const char* text =
        "Calling instance has no instId yet. instanceRegistry_registerInstance() must be called "
        "before calling Tolvi functions.";
    TolviRequest req("echo", 4);
    EXPECT_FALSE(inst.callFunction(req));
    EXPECT_EQ(req.errorCode, E_not_connected);
    EXPECT_EQ(req.errorMessage, text);
    // The last error joins code name, message and call. Without a name resolver the target appears
    // as "instance." and its id, here instance.4.
    EXPECT_EQ(inst.callState().getLastErrorMessage(),
              std::string("E_not_connected: ") + text + " (call=lonely->instance.4.echo(instId:4))");
    EXPECT_TRUE(loop.sent.empty());

    // The same failure is now reported by exception. It carries code, message, caller and target
    // names apart, where the last error text has them in one string.
    inst.setThrowOnError(true);
    TolviRequest again("echo", 4);
    try {
        inst.callFunction(again);
        FAIL() << "no exception";
    } catch (const TolviErrorExceptionRequest& e) {
        EXPECT_EQ(e.getErrorCode(), E_not_connected);
        EXPECT_EQ(e.getMessage(), text);
        EXPECT_EQ(e.callerName, "lonely");
        EXPECT_EQ(e.targetName, "instance.4");
    }
    EXPECT_TRUE(loop.sent.empty());
}

TEST(TolviRequest, RegistrationThenInstanceIds) {
    Caller c(Delivery::SameThread);
    // Takes back the registration made by Caller, so that the test can go through the sequence
    // itself: begin, call, then success with the id from the answer.
    c.instance.registrationFailed();
    c.instance.beginRegistration();
    TolviRequest reg("instanceRegistry_registerInstance", 0);
    // The echo handler returns x, so this 3 is the instance id the caller is about to receive.
    reg.params().addMemberU64("x", 3);
    ASSERT_TRUE(c.instance.callFunction(reg));
    // The registering call goes out before an id is held: upper half 0, counter 0. The counter
    // then runs on instead of starting over, which is why the first request as instance 3 is
    // 0x0000000300000001 and not one ending in 0.
    EXPECT_EQ(reg.requestId, 0u);
    c.instance.registrationSucceeded(reg.result.readU64());
    for (uint64_t want : {0x0000000300000001ull, 0x0000000300000002ull}) {
        TolviRequest req("echo", 1);
        req.params().addMemberU64("x", 1);
        ASSERT_TRUE(c.instance.callFunction(req));
        EXPECT_EQ(req.requestId, want);
    }
}

TEST(TolviRequest, NotificationIsSentWithoutWaiting) {
    Caller c(Delivery::OtherThread);
    TolviRequest note("echo", 2);
    TolviU64Buffer built;
    { TolviU64JsonRequestWriter w(built, 0, 2, "echo", true); }
    // The writer above sits in a scope of its own, so it is finished with the buffer before begin
    // and size() are read here. attachMessage() takes expectResponse from the message's kind,
    // which is how a ready-made notification ends up with false.
    note.attachMessage(built.begin, built.size());
    EXPECT_FALSE(note.expectResponse);
    // False does not mean failure here. callFunction() returns true for a result, and a
    // notification gets none, so the code to look at is E_no_response_yet, which is 1.
    EXPECT_FALSE(c.instance.callFunction(note));
    EXPECT_EQ(note.errorCode, E_no_response_yet);
    EXPECT_EQ(int(note.errorCode), 1);
    ASSERT_EQ(c.loop.sent.size(), 1u);
    EXPECT_EQ(msb8(c.loop.sent[0][0]), 0xE1u);
    EXPECT_EQ(c.loop.sent[0][1], 0u);

    TolviRequest plain("echo", 2);
    // The second way to a notification: clearing the flag on an ordinary request makes the header
    // go out as 0xE1 instead of 0xE0. Neither way may leave an entry in the pending set, since no
    // response would ever remove it.
    plain.expectResponse = false;
    EXPECT_FALSE(c.instance.callFunction(plain));
    EXPECT_EQ(msb8(c.loop.sent[1][0]), 0xE1u);
    EXPECT_EQ(c.instance.callState().pending.numPendingRequests(), 0u);
}

// Decoding of responses handed straight to a request.
TEST(TolviRequest, ResponseDefects) {
    // The low part of the first word is the message length in words. A response needs five:
    // header, id, target, error code, and result or message. The rows break one thing at a time: a
    // length of 4 with no result, a request's kind byte, a changed version digit, and a result
    // that runs past the end.
    const struct {
        Words words;
        const char* message;
    } rows[] = {
        {{0xE220000000000004ull, 1, 0, 0}, "Out of data."},
        {{0xE020000000000005ull, 1, 0, 0, 7}, "Expected response."},
        {{0xE221000000000005ull, 1, 0, 0, 7}, "Unrecognised JSON-RPC version"},
        // The result claims more words than the response has.
        {{0xE220000000000005ull, 1, 0, 0, 0xA000000000000009ull}, "Out of data."},
    };
    for (const auto& row : rows) {
        TolviRequest req("m", 1);
        // The array comes from new[] and is not freed here, because the request takes over what is
        // stored in response. Storing the vector's own memory would leave two owners.
        uint64_t* copy = new uint64_t[row.words.size()];
        std::copy(row.words.begin(), row.words.end(), copy);
        req.response.store(copy);
        try {
            req.decodeResponse();
            ADD_FAILURE() << row.message;
        } catch (const TolviErrorException& e) {
            EXPECT_EQ(e.getMessage(), row.message);
        }
    }
}

TEST(TolviRequest, ErrorCodesAndData) {
    // Word 3 is the error code as a signed 64-bit number: 0xFFFFFFFFFFFFFF4F is -177, and 0 would
    // mean a result follows. Word 4 holds the message "m". The length of 5 ends the response
    // there, so errorData must stay null.
    const Words noData = {0xE220000000000005ull, 1, 0, 0xFFFFFFFFFFFFFF4Full, 0x2000000000006D01ull};
    TolviRequest a("m", 1);
    a.response.store(new uint64_t[5]{noData[0], noData[1], noData[2], noData[3], noData[4]});
    EXPECT_FALSE(a.decodeResponse());
    EXPECT_EQ(a.errorCode, E_malformatted_request);
    EXPECT_EQ(a.errorCode, -177);
    EXPECT_EQ(a.errorMessage, "m");
    EXPECT_EQ(a.errorData.cur, nullptr);

    Words withData =
        parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":57616,"message":"no","data":{"name":"x"}}})");
    TolviRequest b("m", 1);
    uint64_t* copy = new uint64_t[withData.size()];
    std::copy(withData.begin(), withData.end(), copy);
    b.response.store(copy);
    EXPECT_FALSE(b.decodeResponse());
    EXPECT_EQ(b.errorCode, E_function_not_supported_by_instance);
    // errorData points into the response array and is not a copy, so it is valid for as long as
    // that array. The short message "no" fits in word 4, hence the data starts at word 5 and runs
    // to the end of the response.
    EXPECT_EQ(b.errorData.cur, copy + 5);
    EXPECT_EQ(b.errorData.end, copy + withData.size());
    EXPECT_EQ(readable(b.errorData.cur, b.errorData.end), "{name:\"x\"}");
}

TEST(TolviRequest, ErrorResponseThrowsOrSetsLastError) {
    Caller c(Delivery::Queue);
    // With a resolver set, the call text names the target by what it returns: id 9 prints as
    // cluster.core0, where the unresolved form would be instance.9.
    c.instance.logger().instanceNameResolver = [](uint64_t id) { return id == 9 ? "cluster.core0" : ""; };
    TolviRequest req("fail", 9);
    EXPECT_FALSE(c.instance.callFunction(req));
    EXPECT_EQ(c.instance.callState().getLastErrorMessage(),
              "E_unknown_member: bad member (data={name:\"m\"}) (call=caller->cluster.core0.fail(instId:9))");
    // The flag alone decides how an error response reaches the caller: false and a last error text
    // before, an exception from here on.
    c.instance.setThrowOnError(true);
    TolviRequest again("fail", 9);
    EXPECT_THROW(c.instance.callFunction(again), TolviErrorExceptionRequest);
}

TEST(TolviRequest, ArgumentGetters) {
    Words m = parse(R"({"jsonrpc":"2.0","id":3,"method":"f","params":{"instId":2,"n":5,"s":"t","b":true}})");
    TolviReceivedRequest r(m.data(), m.size());
    uint64_t n = 0;
    std::string s;
    bool b = false;
    r.getArgU64("n", n);
    r.getArgString("s", s);
    EXPECT_TRUE(r.getArgBool("b", b));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(s, "t");
    EXPECT_TRUE(b);
    // getArgBool() treats its argument as optional: when it is missing the getter returns false
    // and leaves the variable alone, so a caller can preset a default. The number and string
    // getters throw instead. An argument of the wrong type throws from all three.
    bool untouched = true;
    EXPECT_FALSE(r.getArgBool("zz", untouched));
    EXPECT_TRUE(untouched);

    const struct {
        std::function<void()> call;
        int32_t code;
        const char* message;
        const char* data;
        const char* className;
    } rows[] = {
        {[&] { r.getArgU64("zz", n); }, E_missing_mandatory_argument, "Missing mandatory argument.",
         "{name:\"zz\"}", "TolviErrorUnknownMember"},
        {[&] { r.getArgString("zz", s); }, E_missing_mandatory_argument, "Missing mandatory argument.",
         "{name:\"zz\"}", "TolviErrorUnknownMember"},
        {[&] { r.getArgU64("s", n); }, E_argument_type_mismatch, nullptr, "{name:\"s\"}",
         "TolviErrorTypeMismatch"},
        {[&] { r.getArgString("n", s); }, E_argument_type_mismatch, nullptr, "{name:\"n\"}",
         "TolviErrorTypeMismatch"},
        {[&] { r.getArgBool("n", b); }, E_argument_type_mismatch, nullptr, "{name:\"n\"}",
         "TolviErrorTypeMismatch"},
    };
    for (const auto& row : rows) {
        try {
            row.call();
            ADD_FAILURE() << row.data;
        } catch (const TolviErrorException& e) {
            EXPECT_EQ(e.getErrorCode(), row.code);
            // A null message marks the type mismatch rows, whose wording is left unchecked; code,
            // data and class name are compared in each row.
            if (row.message) {
                EXPECT_EQ(e.getMessage(), row.message);
            }
            EXPECT_EQ(e.getData(), row.data);
            EXPECT_STREQ(e.getClassName(), row.className);
        }
    }
}

TEST(TolviRequest, ResponseWriters) {
    // 12884901895 is 0x0000000300000007, request 7 of instance 3. The response goes back to the
    // upper half of the id, so its word 2 has to be 3.
    Words req = parse(R"({"jsonrpc":"2.0","id":12884901895,"method":"f","params":{}})");
    {
        TolviReceivedRequest r(req.data());
        r.beginResult().appendU64(7);
        const uint64_t* w = r.getResponse();
        // Header, id, target, error code 0 and the result 7 make five words, which is also the
        // length in the header.
        EXPECT_EQ(Words(w, w + r.responseSize()), (Words{0xE220000000000005ull, 12884901895ull, 3, 0, 7}));
    }
    {
        TolviReceivedRequest r(req.data());
        const uint64_t* w = r.setNullResult();
        EXPECT_EQ(Words(w, w + r.responseSize()),
                  (Words{0xE220000000000005ull, 12884901895ull, 3, 0, kWordNull}));
    }
    Words note = parse(R"({"jsonrpc":"2.0","method":"f","params":{}})");
    {
        TolviReceivedRequest r(note.data());
        r.beginResult().appendU64(99); // discarded by the error response
        const uint64_t* w = r.setErrorResponse(-176, "x", "{a:1}");
        // A notification has no id, so id and target are both 0 in the response built for it. The
        // code -176 appears in word 3 as 0xFFFFFFFFFFFFFF50, and the result begun earlier must
        // leave no words behind.
        EXPECT_EQ(w[1], 0u);
        EXPECT_EQ(w[2], 0u);
        EXPECT_EQ(w[3], 0xFFFFFFFFFFFFFF50ull);
        EXPECT_EQ(readable(w + 4, w + 5), "\"x\"");
        EXPECT_EQ(readable(w + 5, w + r.responseSize()), "{a:1}");
        EXPECT_EQ(r.responseSize(), messageLengthWords(w[0]));
    }
    {
        // Data that is not JSON is kept as text.
        TolviReceivedRequest r(req.data());
        const uint64_t* w = r.setErrorResponse(E_io_error, "x", "{not json");
        EXPECT_EQ(readable(w + 5, w + r.responseSize()), "\"{not json\"");
    }
}

TEST(TolviRequest, MalformedRequests) {
    // The first row ends before the method, the second has a response's kind byte and the third a
    // changed version digit. They all give the same error, so a caller cannot tell from it which
    // part was wrong.
    const Words rows[] = {
        {0xE020000000000003ull, 1, 0},
        {0xE220000000000004ull, 1, 0, 0x2000000000006601ull},
        {0xE021000000000004ull, 1, 0, 0x2000000000006601ull},
        {0xE020000000000009ull, 1, 0, 0x2000000000006601ull},    // longer than what arrived
        {0xE020000000000004ull, 1, 0, 7},                        // method not a String
        {0xE020000000000005ull, 1, 0, 0x2000000000006601ull, 7}, // params not an Object
        {0xE020000000000005ull, 1, 0, 0x2000000000006601ull, 0xB000000000000009ull}, // params run past
    };
    for (const Words& w : rows) {
        try {
            // The size is passed along so that the length in the header can be checked against
            // what is really there: the fourth row claims 9 words and has 4.
            TolviReceivedRequest r(w.data(), w.size());
            ADD_FAILURE() << "accepted";
        } catch (const TolviErrorException& e) {
            EXPECT_EQ(e.getErrorCode(), E_malformatted_request);
            EXPECT_EQ(e.getMessage(),
                      "Received malformatted request. Expecting optional id (NumberU64), mandatory "
                      "method (String), optional params (Object).");
        }
    }
    // The counterpart to the rows above: four words are enough, as params are optional. Looking up
    // an argument then reports a missing member and does not fail on the absent object.
    Words noParams = {0xE020000000000004ull, 1, 0, 0x2000000000006601ull};
    TolviReceivedRequest r(noParams.data(), noParams.size());
    EXPECT_EQ(r.methodName, "f");
    uint64_t v;
    EXPECT_THROW(r.getArgU64("a", v), TolviErrorUnknownMember);
}

TEST(TolviRequest, GetCallTexts) {
    TolviRequest req("memory_read", 3);
    req.params().addMemberU64("size", 4);
    req.finish();
    Words words(req.message.begin, req.message.end);
    // getCall() rebuilds the call from the message words, and without words it has a fixed text to
    // return.
    EXPECT_EQ(TolviErrorExceptionRequest(1, "", "", {}, "a", "b").getCall(), "(no message)");
    EXPECT_EQ(TolviErrorExceptionRequest(1, "", "", words, "a", "b").getCall(),
              "Notification:a->b.memory_read(instId:3, size:4)");
    // A message that was finished but not sent still reads as a notification, hence the prefix
    // above. Rewriting the header of the copied words as a request removes it.
    words[0] = makeMessageHeader(kMessageRequest, words.size());
    EXPECT_EQ(TolviErrorExceptionRequest(1, "", "", words, "a", "b").getCall(),
              "a->b.memory_read(instId:3, size:4)");
    TolviRequest only("f", 0);
    only.finish();
    Words w2(only.message.begin, only.message.end);
    w2[0] = makeMessageHeader(kMessageRequest, w2.size());
    EXPECT_EQ(TolviErrorExceptionRequest(1, "", "", w2, "a", "").getCall(), "a->.f(instId:0)");
    Words bad = {0xE020000000000002ull, 1};
    // Building the exception does not decode the message; getCall() does, and throws an error of
    // its own for these two words. Code that catches a TolviErrorExceptionRequest must allow for
    // that when it asks for the call text.
    TolviErrorExceptionRequest broken(E_io_error, "m", "", bad, "a", "b");
    try {
        broken.getCall();
        FAIL();
    } catch (const TolviErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_malformatted_request);
    }
    EXPECT_STREQ(broken.getClassName(), "TolviErrorExceptionRequest");
    EXPECT_STREQ(TolviErrorExceptionRequest(E_io_error, "m", "", words, "a", "b").what(),
                 "TolviErrorExceptionRequest(errorCode=E_io_error, message=m, "
                 "call=a->b.memory_read(instId:3, size:4))");
}

TEST(TolviRequest, TcpServerGetPort) {
    // Methods other than the expected one get an error, so a wrong method name would show up as a
    // code other than E_ok.
    Caller c(Delivery::SameThread, [](TolviReceivedRequest& r) {
        if (r.methodName == "tcpServer_getPort")
            r.beginResult().appendU64(0x12345);
        else
            r.setErrorResponse(E_function_not_supported_by_instance, "no", "");
    });
    uint16_t port = 0;
    EXPECT_EQ(c.instance.tcpServerGetPort(port), E_ok);
    // The answer 0x12345 does not fit in 16 bits. The upper part is dropped without an error,
    // leaving 0x2345. The request itself goes to instance 0.
    EXPECT_EQ(port, 0x2345);
    EXPECT_EQ(c.loop.sent.at(0)[2], 0u);
}

// ---- the pending request set ----

TEST(TolviPendingRequestSet, UnmatchedAndRepeatedResponsesWarn) {
    LogCapture log;
    TolviLogger logger("inst");
    TolviPendingRequestSet set(&logger);
    TolviRequest waiting("m", 1);
    waiting.setRequestId(0x500000001ull);
    set.insert(&waiting);
    TolviRequest answered("m", 1);
    answered.setRequestId(0x500000002ull);
    set.insert(&answered);
    Words resp = {0xE220000000000005ull, 0x500000002ull, 5, 0, 7};
    // The first delivery stores the response and takes the request out of the set. The second,
    // with the same id, finds nobody and logs the one warning expected, which counts the single
    // request still waiting.
    set.tolviHandleMessage(resp.data());
    ASSERT_NE(answered.responseWords(), nullptr);
    set.tolviHandleMessage(resp.data());
    EXPECT_EQ(log.text.str(), "inst:Warning:TolviPendingRequestSet: Received response with request id "
                              "0x0000000500000002 but no such request is waiting for a response "
                              "(numPendingRequests=1).\n");
    EXPECT_EQ(waiting.responseWords(), nullptr);
    EXPECT_EQ(set.numPendingRequests(), 1u);

    for (uint64_t kind : {kMessageRequest, kMessageNotification}) {
        // The id matches the waiting request on purpose: the kind must be checked before the
        // lookup, or a request with that id would be taken for the answer.
        Words notResponse = {kind | kMessageVersion | 5, 0x500000001ull, 5, 0x2000000000006601ull, 0};
        try {
            set.tolviHandleMessage(notResponse.data());
            FAIL();
        } catch (const TolviInternalError& e) {
            EXPECT_EQ(e.getMessage(),
                      "TolviPendingRequestSet::tolviHandleMessage() must only be called with responses.");
        }
    }
    EXPECT_EQ(set.numPendingRequests(), 1u);
    EXPECT_EQ(waiting.responseWords(), nullptr);
}

TEST(TolviPendingRequestSet, OneResponseWakesBothWaitersOnlyOneReturns) {
    TolviLogger logger("inst");
    TolviPendingRequestSet set(&logger);
    TolviRequest a("m", 1), b("m", 1);
    a.setRequestId(0x100000001ull);
    b.setRequestId(0x100000002ull);
    set.insert(&a);
    set.insert(&b);
    // One bit per waiter: 1 means only a has returned, 3 means both have.
    std::atomic<int> returned{0};
    std::thread ta([&] {
        set.waitForResponse(a);
        returned |= 1;
    });
    std::thread tb([&] {
        set.waitForResponse(b);
        returned |= 2;
    });
    Words ra = {0xE220000000000005ull, 0x100000001ull, 1, 0, 1};
    // The threads may not have reached waitForResponse() yet. A response that comes first must
    // still end the wait, so the wait has to look for it before blocking.
    set.tolviHandleMessage(ra.data());
    // The limit keeps a lost wake-up from spinning here for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (returned.load() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // EXPECT and not ASSERT: leaving the function with both threads unjoined would end the program
    // in the std::thread destructor.
    EXPECT_EQ(returned.load(), 1);
    EXPECT_EQ(b.responseWords(), nullptr);
    Words rb = {0xE220000000000005ull, 0x100000002ull, 1, 0, 2};
    set.tolviHandleMessage(rb.data());
    ta.join();
    tb.join();
    EXPECT_EQ(returned.load(), 3);
}

// A wait ended by an error code leaves no trace in the set: the late response is only a warning.
class FailingConnection : public TolviInterface, public TolviConnectionInterface {
public:
    uint32_t tolviHandleMessage(const uint64_t* m) override {
        // Keeps a copy of the words, as the test reads the request id from it after the request is
        // gone.
        last = messageWords(m);
        return E_ok;
    }
    uint32_t processAsyncMessages(bool) override { return E_socket_error; }
    Words last;
};

TEST(TolviPendingRequestSet, FailedWaitThenLateResponse) {
    LogCapture log;
    FailingConnection conn;
    TolviInstance inst(&conn, &conn, "x");
    inst.registrationSucceeded(2);
    {
        TolviRequest req("m", 1);
        try {
            // The error from processAsyncMessages() ends the wait. It arrives as an exception
            // although setThrowOnError() was not called, unlike an error response.
            inst.callFunction(req);
            FAIL();
        } catch (const TolviErrorException& e) {
            EXPECT_EQ(e.getErrorCode(), E_socket_error);
        }
        // Checked while req is still alive, so it is the failed wait that removed the entry and
        // not the request's destructor.
        EXPECT_EQ(inst.callState().pending.numPendingRequests(), 0u);
    }
    Words late = {0xE220000000000005ull, conn.last.at(1), 2, 0, 1};
    inst.callState().pending.tolviHandleMessage(late.data());
    EXPECT_NE(log.text.str().find("but no such request is waiting"), std::string::npos);
}

TEST(TolviPendingRequestSet, DestroyedRequestLeavesTheSet) {
    TolviLogger logger("inst");
    TolviPendingRequestSet set(&logger);
    {
        TolviRequest req("m", 1);
        req.setRequestId(7);
        set.insert(&req);
        // The set holds a plain pointer to the request. Going out of scope has to remove it, or a
        // later response would be written to a dead object.
        EXPECT_EQ(set.numPendingRequests(), 1u);
    }
    EXPECT_EQ(set.numPendingRequests(), 0u);
}

TEST(TolviPendingRequestSet, ThreadsThroughOneInstanceNeverShareAnId) {
    Caller c(Delivery::OtherThread);
    std::mutex m;
    std::set<uint64_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                TolviRequest req("echo", 1);
                // i stays below 50, so t * 1000 + i differs for each call, and an answer handed to
                // the wrong thread shows as a wrong number.
                req.params().addMemberU64("x", uint64_t(t * 1000 + i));
                ASSERT_TRUE(c.instance.callFunction(req));
                EXPECT_EQ(req.result.readU64(), uint64_t(t * 1000 + i));
                // Taken after the call, so the calls themselves run side by side and the lock
                // covers just the shared set.
                std::lock_guard<std::mutex> lock(m);
                ids.insert(req.requestId);
            }
        });
    for (auto& t : threads)
        t.join();
    // Four threads with 50 calls each; a repeated id would leave fewer than 200 entries.
    EXPECT_EQ(ids.size(), 200u);
}

// ---- Python's json as the other end ----

std::string hexOf(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: with a signed char, 0xE2 would be negative and c >> 4 would
    // index before the table. As it is, 0xE2 gives "e2".
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string unhex(const std::string& h) {
    std::string out;
    // Takes two digits at a time, so "7b" becomes one brace; a single digit left at the end is
    // ignored.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

TEST(TolviRequest, JsonRpcRoundTripAgainstPython) {
    vltest::TempDir dir;
    auto gen = vltest::runCommand(oracle() + " rpc-gen 70 300");
    ASSERT_EQ(gen.status, 0) << gen.output;
    std::ofstream pairs(dir.file("pairs"));
    size_t count = 0;
    for (const std::string& line : vltest::splitLines(gen.output)) {
        if (line.empty()) continue;
        const std::string text = unhex(line);
        Words msg = parse(text);
        TolviReceivedRequest r(msg.data(), msg.size());
        if (r.methodName == "add") {
            uint64_t a = 0, b = 0;
            r.getArgU64("a", a);
            r.getArgU64("b", b);
            r.beginResult().appendU64(a + b);
        } else {
            std::string m;
            r.getArgString("msg", m);
            // The code is read as a signed 64-bit number and narrowed to the 32 bits
            // setErrorResponse() takes.
            const int64_t code = r.request->params->getMemberS64("code");
            r.setErrorResponse(int32_t(code), m, "{\"name\":" + tolvi::impl::toQuotedString(m, true) + "}");
        }
        const uint64_t* resp = r.getResponse();
        // A notification is handled like the rest, but the checker gets "-" in place of a
        // response. Hex keeps each pair on one line whatever the JSON text contains.
        std::string out = "-";
        if (!r.isNotification()) {
            std::ostringstream os;
            ASSERT_EQ(printU64JsonText(Json, resp, r.responseSize(), os), 0);
            out = hexOf(os.str());
        }
        pairs << line << " " << out << "\n";
        ++count;
    }
    // Closing flushes the file; the checker opens it by name and would miss buffered pairs.
    pairs.close();
    ASSERT_EQ(count, 300u);
    auto check = vltest::runCommand(oracle() + " rpc-check < " + vltest::shellQuote(dir.file("pairs")));
    ASSERT_EQ(check.status, 0) << check.output;
    size_t ok = 0;
    for (const std::string& line : vltest::splitLines(check.output)) {
        if (line == "ok")
            ++ok;
        else if (!line.empty())
            ADD_FAILURE() << line;
    }
    // Counting the "ok" lines catches a checker that stops early without reporting an error.
    EXPECT_EQ(ok, 300u);
}

} // namespace

// The semihosting service: the test acts as the model (output, reads, calls) and scripts client
// instances that follow its events over the loopback router and answer in their callback, after it,
// or not at all.  The thread tests use a router whose messages from other threads wait in the
// simulation thread's queue, as the global instance hands them over; they synchronise on what they
// can observe (an event delivered, the simulation thread waiting in its queue), never on time.
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_instance_semihosting.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tolvi_fake_connection.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tolvi::r0main;
using namespace vltest;

using tolvitest::kServerId;
using tolvitest::kClientId;
using Sh = TolviInstanceSemihosting;

using Args = std::vector<std::pair<std::string, std::string>>; // name, JSON text of the value

// Exercises the semihosting service from both of its sides on one bench. The test calls the
// service directly as the model would (readInput, writeOutput, semihostingCall), while a scripted
// client sends requests to the server's decoder and receives ec_ callbacks from the event streams
// it created. Handlers set with client.on decide when an answer arrives: inside the callback,
// later through conn.post, or from a second thread. Every request made through callFrom comes back
// as this struct, whose result is JSON text and is filled in on success alone.
struct SemihostingAnswer {
    int32_t code = 0;
    std::string message;
    std::string result;
};

// Messages sent from a thread other than the one that made the router wait in a queue that the
// making thread serves when it waits for messages.  A wait that would never end fails the test.
class ThreadedConnection : public TolviFakeConnection {
public:
    // The owner's messages are handled at once on its own stack. Those of other threads are
    // copied, because the words belong to the sender and may be gone once this returns. E_ok then
    // means queued, not handled.
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        if (std::this_thread::get_id() == owner_) return TolviFakeConnection::tolviHandleMessage(message);
        std::lock_guard<std::mutex> lock(m_);
        inbox_.emplace_back(message, message + messageLengthWords(message[0]));
        cv_.notify_all();
        return E_ok;
    }
    // Sleeps only if a wait is asked for and both the inbox and the base class's queue are empty.
    // Otherwise it handles one inbox message, or leaves the work to the base class when the inbox
    // is empty.
    uint32_t processAsyncMessages(bool waitForMessage) override {
        std::unique_lock<std::mutex> lock(m_);
        if (inbox_.empty() && queued() == 0 && waitForMessage) {
            // Set and announced under the lock that wait_for releases as it goes to sleep. A
            // thread that sees waiting_ in awaitWaiting therefore knows that its next message will
            // find the owner asleep and wake it.
            ++waits_;
            waiting_ = true;
            cv_.notify_all();
            // The predicate guards against spurious wakeups and against the notify meant for
            // awaitWaiting, which shares this condition variable.
            const bool arrived = cv_.wait_for(lock, kWaitLimit, [&] { return !inbox_.empty(); });
            waiting_ = false;
            if (!arrived) {
                ADD_FAILURE() << "the simulation thread waited for a message that never came";
                return E_operation_interrupted;
            }
        }
        if (!inbox_.empty()) {
            const std::vector<uint64_t> words = inbox_.front();
            inbox_.pop_front();
            // Handling a message may lead back into this class on the same thread, and m_ is not
            // recursive. The words were copied out above, so the inbox may change meanwhile.
            lock.unlock();
            TolviFakeConnection::tolviHandleMessage(words.data());
            return E_ok;
        }
        lock.unlock();
        return TolviFakeConnection::processAsyncMessages(waitForMessage);
    }
    // Waits (bounded) until the owner thread waits in its queue for the n-th time.
    bool awaitWaiting(unsigned n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, kWaitLimit, [&] { return waiting_ && waits_ >= n; });
    }

private:
    // The thread that constructs the connection becomes the simulation thread. In these tests that
    // is the test's main thread, which builds the fixture and also does the reads.
    const std::thread::id owner_ = std::this_thread::get_id();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::vector<uint64_t>> inbox_;
    unsigned waits_ = 0;
    bool waiting_ = false;
};

// A one-shot signal between threads.
class Signal {
public:
    // The flag stays set, so an await that begins after the raise returns at once instead of
    // missing the notification.
    void raise() {
        std::lock_guard<std::mutex> lock(m_);
        raised_ = true;
        cv_.notify_all();
    }
    bool await() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, kWaitLimit, [&] { return raised_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool raised_ = false;
};

template <class Connection> class SemihostingBench {
public:
    // The event add-on has to exist before the service, which is handed a pointer to it. The
    // members are declared in the same order, so destruction runs backwards: the service goes
    // first and the connection last.
    SemihostingBench() {
        server = conn.makeInstance("server", kServerId);
        conn.addReceiver(kServerId, &server->decoder());
        server->decoder().setOutgoingInterface(&conn);
        // Makes the decoder check for arguments a function does not declare, so the calls in these
        // tests must name their arguments exactly.
        server->decoder().checkUnsupportedArguments = true;
        events.reset(new TolviInstanceEvent(server.get()));
        service.reset(new Sh(server.get(), events.get()));
    }

    // Sends one request to the server and waits for its reply. Each argument is JSON text, so a
    // string value needs its own quotes: "\"x\"" is a string and "9" a number. Errors are handed
    // back in the answer rather than thrown, as the last argument of callFunction is false.
    SemihostingAnswer callFrom(TolviInstance& caller, const std::string& method, const Args& args) {
        TolviRequest request(method, kServerId);
        TolviU64JsonWriter params = request.params();
        for (const auto& a : args)
            params.addMemberValue(a.first, parseJsonIntoValue(a.second));
        TolviInstance::callFunction(caller.callState(), request, false);
        SemihostingAnswer out;
        out.code = request.errorCode;
        out.message = request.errorMessage;
        if (out.code == 0 && request.result.cur)
            out.result = tolviJsonText(request.result.cur, request.result.remaining());
        return out;
    }
    SemihostingAnswer call(const std::string& method, const Args& args) {
        return callFrom(client.instance(), method, args);
    }
    // Packs the text into 64-bit words and passes the true byte count as size, since the last word
    // may be partly filled. For example "now" becomes one word with size 3.
    SemihostingAnswer provide(uint64_t fDes, const std::string& text) {
        std::string words = "[";
        // The text starts as "[", so a length above 1 means that a word is already there and a
        // comma is due.
        for (uint64_t w : packBytes(text.data(), text.size()))
            words += (words.size() > 1 ? "," : "") + std::to_string(w);
        return call(
            "semihosting_provideInputData",
            {{"fDes", std::to_string(fDes)}, {"data", words + "]"}, {"size", std::to_string(text.size())}});
    }
    // Looks the id up by name rather than fixing it in the tests. The search key is 10 characters
    // long, so the number starts at at + 10, and stoull stops at the first character that is not a
    // digit.
    uint64_t sourceId(const char* name) {
        SemihostingAnswer a = call("event_getEventSource", {{"name", std::string("\"") + name + "\""}});
        const size_t at = a.result.find("\"evSrcId\":");
        EXPECT_NE(at, std::string::npos) << name << " " << a.message;
        return std::stoull(a.result.substr(at + 10));
    }
    // Puts the source and the receiving client in front of the extra arguments. The answer is
    // returned as it is, so tests can check refusals; mustCreate is the form for streams that have
    // to exist.
    SemihostingAnswer create(const char* source, Args extra = {}) {
        extra.insert(extra.begin(), {{"evSrcId", std::to_string(sourceId(source))},
                                     {"ecInstId", std::to_string(kClientId)}});
        return call("eventStream_create", extra);
    }
    uint64_t mustCreate(const char* source, Args extra = {}) {
        SemihostingAnswer a = create(source, std::move(extra));
        EXPECT_EQ(a.code, 0) << source << " " << a.message;
        // On failure the all-ones value stands for no stream, after the failed expectation above
        // has been recorded.
        return a.code == 0 ? std::stoull(a.result) : ~uint64_t(0);
    }
    // The callbacks the client received: method and fields as JSON text.
    std::vector<std::pair<std::string, std::string>> received() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const TolviMessageView& v : client.calls) {
            const size_t at = v.params.find("\"fields\":");
            if (at == std::string::npos) continue;
            const size_t begin = at + 9;
            size_t depth = 0, end = begin;
            // Counts braces from the opening one until the depth is back at 0. For {"FDES":0} that
            // is the last character, and end + 1 - begin takes both braces along.
            for (; end < v.params.size(); ++end) {
                if (v.params[end] == '{') ++depth;
                if (v.params[end] == '}' && --depth == 0) break;
            }
            out.emplace_back(v.method, v.params.substr(begin, end + 1 - begin));
        }
        return out;
    }
    static std::string text(const std::vector<uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    }

    Connection conn;
    std::unique_ptr<TolviInstance> server;
    TolviScriptedClient client{conn, "client", kClientId};
    std::unique_ptr<TolviInstanceEvent> events;
    std::unique_ptr<Sh> service;
};

class SemihostingTest : public ::testing::Test, public SemihostingBench<TolviFakeConnection> {
protected:
    // The base classes are built before this body runs, so log misses what the bench's
    // construction writes. The destructor takes the sink away while log still exists, as the base
    // classes are torn down after it.
    SemihostingTest() { TolviLogger::setSink(&log); }
    ~SemihostingTest() override { TolviLogger::setSink(nullptr); }
    std::ostringstream log;
};

using Received = std::vector<std::pair<std::string, std::string>>;

TEST_F(SemihostingTest, SourcesAndFunctions) {
    SemihostingAnswer a = call("event_getEventSources", {});
    for (const char* name : {"TOLVI_SEMIHOSTING_INPUT_REQUEST", "TOLVI_SEMIHOSTING_INPUT_UNBLOCKED",
                             "TOLVI_SEMIHOSTING_OUTPUT", "TOLVI_SEMIHOSTING_CALL"})
        EXPECT_NE(a.result.find(name), std::string::npos) << name;
    // The extension source is declared by enableCallExtension, so it must be absent before that
    // call and present after it.
    EXPECT_EQ(a.result.find("TOLVI_SEMIHOSTING_CALL_EXTENSION"), std::string::npos);
    EXPECT_EQ(
        call("event_getEventSource", {{"name", "\"TOLVI_SEMIHOSTING_CALL\""}}).result,
        "{\"name\":\"TOLVI_SEMIHOSTING_CALL\",\"fields\":[{\"name\":\"OPERATION\",\"type\":\"uint\",\"size\":"
        "8,"
        "\"description\":\"Value of the semihosting 2.0 OPERATION NUMBER "
        "REGISTER.\"},{\"name\":\"PARAMETER\","
        "\"type\":\"uint\",\"size\":8,\"description\":\"Value of the semihosting 2.0 PARAMETER REGISTER.\"}],"
        "\"evSrcId\":3,\"hasSideEffects\":true}");
    // semihosting_return belongs to the extension too: before enabling, the instance does not know
    // the function at all, which differs from the E_invalid_context of an unprompted answer later.
    EXPECT_EQ(call("semihosting_return", {{"retval", "1"}}).code, E_function_not_supported_by_instance);
    service->enableCallExtension();
    // The second call must neither throw nor change the state, although it asks for the same
    // functions and source again.
    service->enableCallExtension(); // once
    // The states seen in these tests are 0 before the extension is enabled, 1 when it is enabled
    // and idle, and 2 while a client is being asked.
    EXPECT_EQ(service->getState(), 1u);
    EXPECT_NE(call("event_getEventSources", {}).result.find("TOLVI_SEMIHOSTING_CALL_EXTENSION"),
              std::string::npos);
    a = call("instance_getFunctionInfo", {{"prefix", "\"semihosting_\""}});
    EXPECT_NE(a.result.find("\"semihosting_provideInputData\":"), std::string::npos);
    EXPECT_NE(a.result.find("\"semihosting_return\":"), std::string::npos);
    EXPECT_NE(a.result.find("\"semihosting_notImplemented\":"), std::string::npos);
    EXPECT_NE(
        a.result.find(
            "\"errors\":[\"E_unknown_instance_id\",\"E_unknown_file_descriptor\",\"E_data_size_error\"]"),
        std::string::npos);
    // Without an event add-on there is nothing to declare the extension in.
    std::unique_ptr<TolviInstance> bare = conn.makeInstance("bare", 9);
    Sh lonely(bare.get());
    EXPECT_EQ(log.str().find("Error while parsing"), std::string::npos) << log.str();
    EXPECT_THROW(lonely.enableCallExtension(), TolviInternalError);
    EXPECT_EQ(lonely.getState(), 0u);
    // A service without an instance stays usable from the model's side: reads return nothing and
    // calls report that nobody handled them.
    Sh detached;
    EXPECT_TRUE(detached.readInput(0, 0, 0).empty());
    EXPECT_EQ(detached.semihostingCall(1, 2), std::make_pair(false, uint64_t(0)));
}

TEST_F(SemihostingTest, CallBeforeTheExtensionOnlyReports) {
    mustCreate("TOLVI_SEMIHOSTING_CALL");
    // The pair holds whether a client handled the call, and the value it returned. A
    // TOLVI_SEMIHOSTING_CALL stream only hears about the call, so the answer is false and 0. The
    // event shows the arguments in decimal: 0x18 is 24 and 0x20026 is 131110.
    EXPECT_EQ(service->semihostingCall(0x18, 0x20026), std::make_pair(false, uint64_t(0)));
    EXPECT_EQ(received(),
              (Received{{"ec_TOLVI_SEMIHOSTING_CALL", "{\"OPERATION\":24,\"PARAMETER\":131110}"}}));
    service->enableCallExtension();
    // Enabled but with no extension stream, there is nobody to ask: the call falls through and the
    // state is back at idle.
    EXPECT_EQ(service->semihostingCall(1, 2), std::make_pair(false, uint64_t(0)));
    EXPECT_EQ(service->getState(), 1u);
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(SemihostingTest, ExtensionClientsInTheOrderOfTheSet) {
    service->enableCallExtension();
    const uint64_t a = mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"syncEc", "true"}});
    const uint64_t b = mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"syncEc", "true"}});
    // The set's order need not be the order of creation, so the test reads the first stream from
    // the set and works out the other. An empty set gives the all-ones value, which fails the
    // assertion below.
    const uint64_t first =
        service->streams(Sh::kCallExtension).begin() == service->streams(Sh::kCallExtension).end()
            ? ~uint64_t(0)
            : (*service->streams(Sh::kCallExtension).begin())->getEsId();
    ASSERT_TRUE(first == a || first == b);
    const uint64_t second = first == a ? b : a;
    std::map<uint64_t, std::string> behaviour; // by esId: "decline" or a value to return
    std::vector<uint64_t> asked;
    std::vector<SemihostingAnswer> answers;
    uint32_t stateSeen = 0;
    // One handler serves both streams because they belong to the same client. The esId argument
    // tells which stream is being asked, and behaviour then selects the answer.
    client.on("ec_TOLVI_SEMIHOSTING_CALL_EXTENSION", [&](TolviIncomingCall& c) {
        uint64_t esId = 0;
        c.request.getArgU64("esId", esId);
        asked.push_back(esId);
        stateSeen = service->getState();
        const std::string& what = behaviour[esId];
        if (what == "decline")
            answers.push_back(call("semihosting_notImplemented", {}));
        else
            answers.push_back(call("semihosting_return", {{"retval", what}}));
    });
    behaviour[first] = "decline";
    behaviour[second] = "42";
    // The first stream declines, so the call moves on to the second and returns its 42.
    EXPECT_EQ(service->semihostingCall(5, 6), std::make_pair(true, uint64_t(42)));
    EXPECT_EQ(asked, (std::vector<uint64_t>{first, second}));
    EXPECT_EQ(stateSeen, 2u);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].result, "null");
    EXPECT_EQ(answers[1].result, "null");
    // An answered call must leave the state idle, otherwise the next call would count as nested.
    EXPECT_EQ(service->getState(), 1u);

    asked.clear();
    behaviour[first] = "7";
    EXPECT_EQ(service->semihostingCall(5, 6), std::make_pair(true, uint64_t(7)));
    EXPECT_EQ(asked, std::vector<uint64_t>{first}); // the second is not asked

    asked.clear();
    behaviour[second] = "decline";
    behaviour[first] = "decline";
    // With every stream declining, each is asked once and the call comes back unhandled.
    EXPECT_EQ(service->semihostingCall(5, 6), std::make_pair(false, uint64_t(0)));
    EXPECT_EQ(asked.size(), 2u);
    const Received got = received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].second, "{\"OPERATION\":5,\"PARAMETER\":6}");
}

TEST_F(SemihostingTest, AnswersAfterTheCallbackAndBadAnswers) {
    service->enableCallExtension();
    mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"syncEc", "true"}});
    SemihostingAnswer bad, late;
    client.on("ec_TOLVI_SEMIHOSTING_CALL_EXTENSION", [&](TolviIncomingCall&) {
        // A bad retval is refused and the call keeps waiting ...
        bad = call("semihosting_return", {{"retval", "\"x\""}});
        // ... for the answer that comes after the callback has returned.
        conn.post([&] { late = call("semihosting_return", {{"retval", "9"}}); });
    });
    EXPECT_EQ(service->semihostingCall(1, 1), std::make_pair(true, uint64_t(9)));
    EXPECT_EQ(bad.code, E_argument_type_mismatch);
    EXPECT_EQ(late.result, "null");

    // A client that never answers, with nothing left in the queue: taken to decline.
    client.on("ec_TOLVI_SEMIHOSTING_CALL_EXTENSION", [&](TolviIncomingCall&) {});
    // Here the queue is empty after the callback. The call must give up and log the fact instead
    // of waiting for an answer that cannot come.
    EXPECT_EQ(service->semihostingCall(1, 1), std::make_pair(false, uint64_t(0)));
    EXPECT_NE(log.str().find("No answer to the semihosting call extension event"), std::string::npos);
    EXPECT_EQ(service->getState(), 1u);

    // Unprompted answers change nothing.
    for (const auto& c :
         {std::make_pair("semihosting_return", "Unprompted semihosting_return() call."),
          std::make_pair("semihosting_notImplemented", "Unprompted semihosting_notImplemented() call.")}) {
        SemihostingAnswer a = call(c.first, {{"retval", "1"}});
        // This function takes no arguments, so it is called again without retval and that second
        // answer is the one checked.
        if (std::string(c.first) == "semihosting_notImplemented") a = call(c.first, {});
        EXPECT_EQ(a.code, E_invalid_context) << c.first;
        EXPECT_EQ(a.message, c.second);
        EXPECT_EQ(service->getState(), 1u);
    }
    // The missing argument is reported even though no call is in progress, so it takes precedence
    // over E_invalid_context.
    EXPECT_EQ(call("semihosting_return", {}).code, E_missing_mandatory_argument);
}

// A client that answers from its callback of TOLVI_SEMIHOSTING_CALL reaches the handler on the same
// thread while the call is under way: it must be answered, not wait for itself.
TEST_F(SemihostingTest, AnswerFromTheCallCallbackDoesNotBlock) {
    service->enableCallExtension();
    mustCreate("TOLVI_SEMIHOSTING_CALL", {{"syncEc", "true"}});
    std::vector<SemihostingAnswer> answers;
    client.on("ec_TOLVI_SEMIHOSTING_CALL", [&](TolviIncomingCall&) {
        answers.push_back(call("semihosting_return", {{"retval", "1"}}));
        answers.push_back(call("semihosting_notImplemented", {}));
    });
    // The client holds a stream for the plain call event alone. Both of its answers are therefore
    // out of context, and the call ends unhandled.
    EXPECT_EQ(service->semihostingCall(3, 4), std::make_pair(false, uint64_t(0)));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].code, E_invalid_context);
    EXPECT_EQ(answers[1].code, E_invalid_context);
}

TEST_F(SemihostingTest, CallsDoNotNest) {
    service->enableCallExtension();
    mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"syncEc", "true"}});
    mustCreate("TOLVI_SEMIHOSTING_CALL");
    std::string inner;
    // The exception is caught inside the callback, so it does not travel back through the router
    // and the outer call can finish normally.
    auto nest = [&](TolviIncomingCall&) {
        try {
            service->semihostingCall(9, 9);
        } catch (const TolviInternalError& e) {
            inner = e.getMessage();
        }
    };
    client.on("ec_TOLVI_SEMIHOSTING_CALL", nest);
    client.on("ec_TOLVI_SEMIHOSTING_CALL_EXTENSION", [&](TolviIncomingCall& c) {
        nest(c);
        call("semihosting_return", {{"retval", "3"}});
    });
    // The refused inner calls must not disturb the outer one, which still gets the client's 3.
    EXPECT_EQ(service->semihostingCall(1, 2), std::make_pair(true, uint64_t(3)));
    EXPECT_EQ(inner, "Cannot perform a semihosting call while another semihosting call is in progress.");
}

TEST_F(SemihostingTest, ExtensionStreamsNeedSyncEcAndAnIdleState) {
    SemihostingAnswer a = create("TOLVI_SEMIHOSTING_CALL");
    EXPECT_EQ(a.code, 0);
    service->enableCallExtension();
    a = create("TOLVI_SEMIHOSTING_CALL_EXTENSION");
    EXPECT_EQ(a.code, E_error_enabling_event_stream);
    // A stream without syncEc may be created as long as it starts disabled. The check then strikes
    // when it is enabled.
    const uint64_t off = mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"disable", "true"}});
    EXPECT_EQ(call("eventStream_enable", {{"esId", std::to_string(off)}}).code,
              E_error_enabling_event_stream);
    const uint64_t on = mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"syncEc", "true"}});
    // Meets the syncEc condition but starts disabled, which leaves it as a candidate for enabling
    // in the middle of a call.
    const uint64_t later =
        mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"syncEc", "true"}, {"disable", "true"}});
    // While a client has the call, the set stays as it is.
    std::vector<int32_t> codes;
    client.on("ec_TOLVI_SEMIHOSTING_CALL_EXTENSION", [&](TolviIncomingCall&) {
        codes.push_back(call("eventStream_enable", {{"esId", std::to_string(later)}}).code);
        codes.push_back(call("eventStream_disable", {{"esId", std::to_string(on)}}).code);
        call("semihosting_return", {{"retval", "0"}});
    });
    // A returned 0 still counts as handled: (true, 0) must stay distinct from the (false, 0) of a
    // declined call.
    EXPECT_EQ(service->semihostingCall(1, 2), std::make_pair(true, uint64_t(0)));
    EXPECT_EQ(codes, (std::vector<int32_t>{E_error_enabling_event_stream, E_error_disabling_event_stream}));
    // The set holds enabled streams only, so the disabled ones do not count. Once the call is
    // over, the same two requests succeed and one stream replaces the other.
    EXPECT_EQ(service->streams(Sh::kCallExtension).size(), 1u);
    EXPECT_EQ(call("eventStream_disable", {{"esId", std::to_string(on)}}).code, 0);
    EXPECT_EQ(call("eventStream_enable", {{"esId", std::to_string(later)}}).code, 0);
    EXPECT_EQ(service->streams(Sh::kCallExtension).size(), 1u);

    // Calls the factory directly with a source the service did not declare. The out pointer has to
    // stay null on refusal.
    EventSourceInfo undeclared;
    undeclared.evSrcId = 99;
    EventStream* stream = nullptr;
    EXPECT_EQ(Sh::createEventStream(service.get(), stream, undeclared, {}), E_unknown_event_source);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(SemihostingTest, DestroyingAStreamDuringACallLeavesTheSet) {
    service->enableCallExtension();
    const uint64_t a = mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"syncEc", "true"}});
    const uint64_t b = mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"syncEc", "true"}});
    int asked = 0;
    client.on("ec_TOLVI_SEMIHOSTING_CALL_EXTENSION", [&](TolviIncomingCall&) {
        ++asked;
        // The client goes away while it has the call: its streams are destroyed.
        std::string text;
        // Plays the registry event that reports the client as removed. Both streams name this
        // client as their receiver, so both are destroyed, including the one whose callback is
        // running.
        events->onInstanceRegistryChanged(
            0, {{"EVENT", TolviValue::makeString("removed")}, {"INST_ID", TolviValue::makeU64(kClientId)}}, 0,
            0, false, text);
        call("semihosting_notImplemented", {});
    });
    EXPECT_EQ(service->semihostingCall(1, 2), std::make_pair(false, uint64_t(0)));
    // The second stream was in the set when the call began but is gone before its turn, so it must
    // not be asked or touched.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(service->streams(Sh::kCallExtension).empty());
    EXPECT_EQ(events->stream(a), nullptr);
    EXPECT_EQ(events->stream(b), nullptr);
}

TEST_F(SemihostingTest, ProvideInputDataSizes) {
    // With n words, size may run from 8 * (n - 1) to 8 * n, so that no whole word is left over.
    // Two words take 8 to 16 bytes, which refuses 7 and 17. One word may carry 0 bytes, while an
    // empty array is refused even with size 0.
    const struct {
        const char* data;
        const char* size;
        int32_t code;
        const char* message;
        size_t buffered;
    } cases[] = {
        {"[1,2]", "8", 0, "", 8},
        {"[1,2]", "9", 0, "", 9},
        {"[1,2]", "16", 0, "", 16},
        {"[1,2]", "7", E_data_size_error, "size parameter is too small for the amount of data provided", 0},
        {"[1,2]", "17", E_data_size_error, "size parameter is too large for the amount of data provided", 0},
        {"[]", "0", E_data_size_error, "data parameter does not contain any data", 0},
        {"[1]", "0", 0, "", 0},
    };
    for (const auto& c : cases) {
        SemihostingAnswer a = call("semihosting_provideInputData", {{"fDes", "5"}, {"data", c.data}, {"size", c.size}});
        EXPECT_EQ(a.code, c.code) << c.data << " " << c.size;
        if (c.code) {
            EXPECT_EQ(a.message, c.message);
        }
        // A refused call must leave nothing buffered, not even the part that would have fitted.
        EXPECT_EQ(service->bufferedBytes(5), c.buffered) << c.size;
        // Drains the descriptor for the next case. The buffered-only flag keeps the read from
        // asking for input when the buffer is already empty.
        service->readInput(5, 0, Sh::kReadRaw | Sh::kReadBufferedOnly);
        EXPECT_EQ(service->bufferedDescriptors(), 0u);
    }
    EXPECT_EQ(call("semihosting_provideInputData", {{"data", "[1]"}, {"size", "1"}}).code,
              E_missing_mandatory_argument);
    EXPECT_EQ(call("semihosting_provideInputData", {{"fDes", "0"}, {"data", "\"x\""}, {"size", "1"}}).code,
              E_argument_type_mismatch);
    // The bytes in little-endian order.
    EXPECT_EQ(
        call("semihosting_provideInputData",
             {{"fDes", "0"}, {"data", "[" + std::to_string(0x0807060504030201ull) + ",266]"}, {"size", "10"}})
            .code,
        0);
    // The second word, 266, is 0x010A and so yields the bytes 10 and 1. Size 10 cuts off its other
    // six bytes.
    EXPECT_EQ(service->readInput(0, 0, Sh::kReadRaw), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 1}));
}

TEST_F(SemihostingTest, BufferedInputIsBounded) {
    // Sixteen chunks of 64 KiB make 1 MiB, which is expected to hit kMaxBufferedBytes exactly. A
    // single further byte must then be refused with the buffer unchanged.
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(provide(0, chunk).code, 0) << i;
    EXPECT_EQ(service->bufferedBytes(0), Sh::kMaxBufferedBytes);
    SemihostingAnswer a = provide(0, "y");
    EXPECT_EQ(a.code, E_data_size_error);
    EXPECT_EQ(a.message, "too much input buffered for this file descriptor");
    EXPECT_EQ(service->bufferedBytes(0), Sh::kMaxBufferedBytes);
    // Descriptor 0 already holds input, so starting at 1 fills the table to exactly its limit.
    for (uint64_t fDes = 1; fDes < Sh::kMaxBufferedDescriptors; ++fDes)
        ASSERT_EQ(provide(fDes, "z").code, 0);
    a = provide(100, "z");
    EXPECT_EQ(a.code, E_data_size_error);
    EXPECT_EQ(a.message, "too many file descriptors with buffered input");
    EXPECT_EQ(service->bufferedDescriptors(), Sh::kMaxBufferedDescriptors);
    EXPECT_EQ(provide(1, "more").code, 0); // a descriptor that holds input may take more
    // Drained buffers go: room for new descriptors again.
    EXPECT_EQ(service->readInput(1, 0, Sh::kReadRaw).size(), 5u);
    EXPECT_EQ(service->readInput(0, 0, Sh::kReadRaw).size(), Sh::kMaxBufferedBytes);
    EXPECT_EQ(service->bufferedDescriptors(), Sh::kMaxBufferedDescriptors - 2);
    EXPECT_EQ(provide(100, "z").code, 0);
}

TEST_F(SemihostingTest, CookedAndRawReads) {
    // Without the raw flag a read ends after the first newline, and a count of 0 sets no limit. So
    // "ab\ncd" with count 2 comes as "ab", "\n", "cd": the newline ends the second read one byte
    // short of its count.
    const struct {
        uint64_t count;
        uint64_t flags;
        std::vector<std::string> reads;
    } cases[] = {
        {0, 0, {"ab\n", "cd", ""}},    {3, Sh::kReadRaw, {"ab\n", "cd"}}, {0, Sh::kReadRaw, {"ab\ncd"}},
        {1, 0, {"a", "b", "\n", "c"}}, {2, 0, {"ab", "\n", "cd"}},        {3, 0, {"ab\n"}},
    };
    for (const auto& c : cases) {
        // Removes what the previous case left behind, such as the "d" after the four one-byte
        // reads.
        service->readInput(0, 0, Sh::kReadRaw); // empty
        ASSERT_EQ(provide(0, "ab\ncd").code, 0);
        for (const std::string& expected : c.reads)
            EXPECT_EQ(text(service->readInput(0, c.count, c.flags | Sh::kReadBufferedOnly)), expected)
                << c.count << " " << c.flags;
    }
    // No stream was created, so neither the reads nor the provided input may have produced a
    // callback.
    EXPECT_TRUE(client.calls.empty());
}

TEST_F(SemihostingTest, BlockingReadAsksWaitsAndReportsTheEnd) {
    mustCreate("TOLVI_SEMIHOSTING_INPUT_REQUEST");
    mustCreate("TOLVI_SEMIHOSTING_INPUT_UNBLOCKED");
    std::vector<std::string> order;
    client.on("ec_TOLVI_SEMIHOSTING_INPUT_REQUEST", [&](TolviIncomingCall&) {
        order.push_back("request");
        // The input comes after the callback, while the read waits.
        conn.post([&] {
            order.push_back("other");
            provide(1, "x"); // another descriptor: the read goes on waiting
            // Posted from within the first message, so the input for descriptor 0 comes in a later
            // step. The read has to check its own descriptor after the first message and go on
            // waiting.
            conn.post([&] {
                order.push_back("input");
                provide(0, "hi\nthere");
            });
        });
    });
    client.on("ec_TOLVI_SEMIHOSTING_INPUT_UNBLOCKED",
              [&](TolviIncomingCall&) { order.push_back("unblocked"); });
    // The count of 64 appears in the event as SIZEHINT but does not hold the read back: the
    // newline ends it after three bytes and "there" stays buffered.
    EXPECT_EQ(text(service->readInput(0, 64, 0)), "hi\n");
    EXPECT_EQ(order, (std::vector<std::string>{"request", "other", "input", "unblocked"}));
    EXPECT_EQ(service->bufferedBytes(1), 1u);
    EXPECT_EQ(received(), (Received{{"ec_TOLVI_SEMIHOSTING_INPUT_REQUEST", "{\"FDES\":0,\"SIZEHINT\":64}"},
                                    {"ec_TOLVI_SEMIHOSTING_INPUT_UNBLOCKED", "{\"FDES\":0}"}}));
    // Buffered input is read without asking.
    EXPECT_EQ(text(service->readInput(0, 0, 0)), "there");
    EXPECT_EQ(received().size(), 2u);

    // Input given in the request's callback itself.
    client.on("ec_TOLVI_SEMIHOSTING_INPUT_REQUEST", [&](TolviIncomingCall&) { provide(0, "now"); });
    // The input is already there when the callback returns, so the read must look in its buffer
    // before it waits for a message.
    EXPECT_EQ(text(service->readInput(0, 0, Sh::kReadRaw)), "now");
    EXPECT_EQ(received().back().second, "{\"FDES\":0}");
    // The last event is the unblocked one, so the request sits just before it. RAW appears in the
    // fields because the flag was given; the first request above had none.
    EXPECT_EQ(received()[received().size() - 2].second, "{\"FDES\":0,\"RAW\":true,\"SIZEHINT\":0}");

    // Nobody answers and nothing is queued: the read returns what there is.
    client.on("ec_TOLVI_SEMIHOSTING_INPUT_REQUEST", [&](TolviIncomingCall&) {});
    EXPECT_TRUE(service->readInput(0, 0, 0).empty());
}

TEST_F(SemihostingTest, NonBlockingAndBufferedOnlyReads) {
    mustCreate("TOLVI_SEMIHOSTING_INPUT_REQUEST");
    mustCreate("TOLVI_SEMIHOSTING_INPUT_UNBLOCKED");
    // The extra bit 8 leaves no trace in the event's fields. A non-blocking read still sends both
    // events and returns at once with what is there.
    EXPECT_TRUE(service->readInput(3, 5, Sh::kReadNonBlocking | Sh::kReadRaw | 8).empty());
    EXPECT_EQ(received(), (Received{{"ec_TOLVI_SEMIHOSTING_INPUT_REQUEST",
                                     "{\"FDES\":3,\"NONBLOCK\":true,\"RAW\":true,\"SIZEHINT\":5}"},
                                    {"ec_TOLVI_SEMIHOSTING_INPUT_UNBLOCKED", "{\"FDES\":3}"}}));
    // These values share bit 4, alone and combined with the two lower bits. The read then looks at
    // the buffer alone, so the event count below stays at 2.
    for (uint64_t flags : {uint64_t(4), uint64_t(5), uint64_t(6)})
        EXPECT_TRUE(service->readInput(3, 0, flags).empty());
    EXPECT_EQ(received().size(), 2u);
    // Nothing may be left queued by reads that do not wait.
    EXPECT_EQ(conn.queued(), 0u);
}

TEST_F(SemihostingTest, WithoutAConnectionABlockingReadReturns) {
    // The instance gets no connection of its own. The router knows it under id 11 and its decoder
    // can send, so events still go out, but the instance has no queue in which a read could wait.
    TolviInstance lone(nullptr, &conn, "lone");
    conn.add(lone, 11);
    conn.addReceiver(11, &lone.decoder());
    lone.decoder().setOutgoingInterface(&conn);
    TolviInstanceEvent loneEvents(&lone);
    Sh loneService(&lone, &loneEvents);
    TolviRequest create("eventStream_create", 11);
    create.params().addMemberU64("evSrcId", 0);
    create.params().addMemberU64("ecInstId", kClientId);
    TolviInstance::callFunction(client.instance().callState(), create, false);
    ASSERT_EQ(create.errorCode, 0);
    // The read must return empty instead of waiting. The single event received shows that it did
    // announce itself first.
    EXPECT_TRUE(loneService.readInput(0, 0, 0).empty());
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(SemihostingTest, OutputWordsAgreeWithPython) {
    const uint64_t esId = mustCreate("TOLVI_SEMIHOSTING_OUTPUT");
    // Chosen around the word boundary: 1, 5 and 8 bytes fit one word, 9 need two and 17 need
    // three.
    const std::vector<size_t> sizes = {1, 5, 8, 9, 17};
    std::string input;
    std::vector<std::vector<uint8_t>> outputs;
    for (size_t n : sizes) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < n; ++i)
            bytes.push_back(uint8_t(0xF1 - 13 * i));
        // One line of hex digits per output. The script answers with one line of hex words for
        // each, so lines[i] belongs to sizes[i].
        input += tolvi::impl::joinHexBytes(bytes, "", true) + "\n";
        outputs.push_back(bytes);
    }
    TempDir dir;
    const CommandResult run = runCommand(
        vltest::python() + " " + shellQuote(sourceDir() + "/tests/debug/tolvi/services/tolvi_services_oracle.py") +
        " words < " + shellQuote(dir.write("bytes", input)));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = splitLines(run.output);
    ASSERT_EQ(lines.size(), sizes.size());
    // An empty output is not sent, so it adds no event and the counts below still match the list
    // of sizes.
    EXPECT_FALSE(service->writeOutput(1, outputs[0].data(), 0));
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_TRUE(service->writeOutput(2, outputs[i].data(), outputs[i].size()));
    // This local list hides the bench's member of the same name for the rest of the test.
    std::vector<TolviMessageView> events;
    for (const TolviMessageView& v : client.calls)
        if (v.method == "ec_TOLVI_SEMIHOSTING_OUTPUT") events.push_back(v);
    ASSERT_EQ(events.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        TolviReceivedRequest r(events[i].words.data(), events[i].words.size());
        std::map<std::string, TolviValue> fields;
        // Reading into a map sorts the fields by name, so their order on the wire, DATA then SIZE
        // then FDES, is checked on the message text further down.
        r.getArgMap("fields", fields);
        std::istringstream expected(lines[i]);
        std::vector<uint64_t> words;
        std::string w;
        while (expected >> w)
            words.push_back(std::stoull(w, nullptr, 16));
        EXPECT_EQ(fields.at("DATA").type, TolviValueType::U64Array);
        EXPECT_EQ(fields.at("DATA").getAsU64Array(), words) << sizes[i];
        EXPECT_EQ(fields.at("SIZE").getAsU64(), sizes[i]);
        EXPECT_EQ(fields.at("FDES").getAsU64(), 2u);
    }
    EXPECT_NE(events[0].params.find("\"fields\":{\"DATA\":"), std::string::npos) << events[0].params;
    EXPECT_NE(events[0].params.find("\"SIZE\":1,\"FDES\":2}"), std::string::npos) << events[0].params;
    // A stream disabled and enabled again hears again.
    EXPECT_EQ(call("eventStream_disable", {{"esId", std::to_string(esId)}}).code, 0);
    // The result tells whether a stream heard the output. With the sole stream disabled it is
    // false, and after enabling it is true again.
    EXPECT_FALSE(service->writeOutput(2, outputs[0].data(), 1));
    EXPECT_EQ(call("eventStream_enable", {{"esId", std::to_string(esId)}}).code, 0);
    EXPECT_TRUE(service->writeOutput(2, outputs[0].data(), 1));
}

TEST_F(SemihostingTest, TheAddOnMayGoBeforeItsStreams) {
    service->enableCallExtension();
    const uint64_t out = mustCreate("TOLVI_SEMIHOSTING_OUTPUT");
    mustCreate("TOLVI_SEMIHOSTING_CALL_EXTENSION", {{"syncEc", "true"}});
    // The streams belong to the event add-on and outlive the service here. They must be disabled
    // and refuse enabling, since nothing is left to serve them, but a client can still destroy
    // them.
    service.reset();
    EXPECT_FALSE(events->stream(out)->isEnabled());
    EXPECT_EQ(call("eventStream_enable", {{"esId", std::to_string(out)}}).code,
              E_error_enabling_event_stream);
    EXPECT_EQ(call("eventStream_destroy", {{"esId", std::to_string(out)}}).code, 0);
}

// ---- other threads ----

class SemihostingThreadTest : public ::testing::Test, public SemihostingBench<ThreadedConnection> {};

TEST_F(SemihostingThreadTest, UnblockFromAnotherThreadEndsABlockingRead) {
    mustCreate("TOLVI_SEMIHOSTING_INPUT_REQUEST");
    mustCreate("TOLVI_SEMIHOSTING_INPUT_UNBLOCKED");
    // Twice: once while the read sleeps in the queue (woken by a message), once as the answer to the
    // request, possibly before the wait has begun.
    for (int round = 0; round < 2; ++round) {
        // A fresh signal for each round, with the handler set anew to refer to it. The join at the
        // end of the round makes sure the thread is done with it before it goes out of scope.
        Signal requested;
        client.on("ec_TOLVI_SEMIHOSTING_INPUT_REQUEST", [&](TolviIncomingCall&) { requested.raise(); });
        std::thread other([&] {
            ASSERT_TRUE(requested.await());
            if (round == 0) {
                // Only the first round waits for the sleep. In the second the read may be
                // unblocked before it sleeps at all, so waiting for another sleep could fail.
                ASSERT_TRUE(conn.awaitWaiting(1));
            }
            service->unblockInput();
        });
        EXPECT_TRUE(service->readInput(0, 0, 0).empty());
        other.join();
    }
    const Received got = received();
    // Each round gives a request followed by an unblocked event, so the unblocked ones stand at 1
    // and 3. An unblocked read reports its end just like one that got input.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], Received::value_type("ec_TOLVI_SEMIHOSTING_INPUT_UNBLOCKED", "{\"FDES\":0}"));
    EXPECT_EQ(got[3], Received::value_type("ec_TOLVI_SEMIHOSTING_INPUT_UNBLOCKED", "{\"FDES\":0}"));
}

TEST_F(SemihostingThreadTest, AnUnblockBeforeTheReadHasNoEffect) {
    mustCreate("TOLVI_SEMIHOSTING_INPUT_REQUEST");
    service->unblockInput();
    std::thread other([&] {
        // Proves that the earlier unblock was not remembered: if it were, the read would return
        // empty without sleeping and this wait would time out.
        ASSERT_TRUE(conn.awaitWaiting(1));
        // Input from another thread reaches the instance through the simulation thread's queue.
        TolviRequest provide("semihosting_provideInputData", kServerId);
        provide.params().addMemberU64("fDes", 0);
        std::vector<uint64_t> words = packBytes("late", 4);
        provide.params().addMemberValue(std::string("data"), [&] {
            TolviValue v;
            v.setU64Array(words);
            return v;
        }());
        provide.params().addMemberU64("size", 4);
        // The message is merely queued when it is sent from this thread and is handled later by
        // the simulation thread, so there is no reply to wait for here.
        provide.expectResponse = false;
        TolviInstance::callFunction(client.instance().callState(), provide, false);
    });
    EXPECT_EQ(text(service->readInput(0, 0, 0)), "late");
    other.join();
}

} // namespace

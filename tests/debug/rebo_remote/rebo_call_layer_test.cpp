// The call layer in process: routing by type word, the call sender's envelope, sequence numbers,
// time-out and answers, the call receivers, and the environment lookups.
#include "debug/rebo_remote/rebo_call_layer.h"
#include "debug/rebo_remote/rebo_comm_log.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>

namespace {

using namespace ruravi;
using rebotest::LevelGuard;
using rebotest::RecordingServer;
using Bytes = std::vector<uint8_t>;

using rebotest::words;

std::vector<uint32_t> wordsOf(const Bytes& bytes) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        out.push_back(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                      uint32_t(bytes[i + 3]) << 24);
    return out;
}

// A channel that keeps what is sent on it.
using FakeChannel = rebotest::CapturingChannel;

struct RecordingSender : ICallSender {
    std::vector<Bytes> responses;
    void wake() override {}
    std::vector<uint8_t> call(const REBOOutgoing&, IChannel*) override { return {}; }
    void post(const REBOOutgoing&, IChannel*) override {}
    void receiveResponse(uint32_t size, const uint8_t* bytes, IChannel*) override {
        responses.emplace_back(bytes, bytes + size);
    }
};

// A callback message with room for the envelope in front.
struct Callback {
    Bytes buffer;
    explicit Callback(std::initializer_list<uint32_t> values) : buffer(kREBOEnvelopeSpace, 0xEE) {
        const Bytes body = words(values);
        buffer.insert(buffer.end(), body.begin(), body.end());
    }
    REBOOutgoing outgoing() {
        return REBOOutgoing{buffer.data() + kREBOEnvelopeSpace, uint32_t(buffer.size() - kREBOEnvelopeSpace),
                            uint32_t(kREBOEnvelopeSpace)};
    }
};

TEST(REBOConnectionCB, RoutesByTypeWordInServerAndClientMode) {
    struct Row {
        uint32_t type;
        bool serverMode;
        REBORoute route;
        int requests, responses;
        const char* line;
    };
    vltest::ScopedEnv noTrace("REBO_CALL_DEBUG", nullptr); // the callbacks switch the trace off
    const Row rows[] = {
        {0, true, REBORoute::Request, 1, 0, ""},
        {1, true, REBORoute::DropCallback, 0, 0, "REBOServer: Dropping malformed CALLBACK packet\n"},
        {2, true, REBORoute::Response, 0, 1, ""},
        {9, true, REBORoute::Drop, 0, 0, ""},
        {0, false, REBORoute::Response, 0, 1, ""},
        {1, false, REBORoute::Request, 1, 0, ""},
        {2, false, REBORoute::Response, 0, 1, ""},
        {9, false, REBORoute::Drop, 0, 0, ""},
    };
    REBOMarshaller marshaller;
    for (const Row& row : rows) {
        RecordingServer server;
        RecordingSender sender;
        FakeChannel channel;
        REBOConnectionCB cb(&sender, &server, &marshaller, row.serverMode);
        const Bytes frame = words({row.type, 5, 42});
        testing::internal::CaptureStdout();
        cb.receiveMessage(uint32_t(frame.size()), frame.data(), &channel);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line) << row.type << " " << row.serverMode;
        EXPECT_EQ(int(server.requests.size()), row.requests) << row.type << " " << row.serverMode;
        EXPECT_EQ(int(sender.responses.size()), row.responses) << row.type << " " << row.serverMode;
        if (row.requests) {
            EXPECT_EQ(server.requests[0].first, &channel);
            EXPECT_EQ(server.requests[0].second, frame);
        }
        if (row.responses) {
            EXPECT_EQ(sender.responses[0], frame);
        }
        EXPECT_EQ(reboRouteOf(row.type, row.serverMode), row.route);
    }
}

TEST(REBOConnectionCB, EnvelopeIsReadOnlyAboveSevenZero) {
    REBOMarshaller marshaller;
    RecordingServer server;
    RecordingSender sender;
    REBOConnectionCB cb(&sender, &server, &marshaller, true);
    const Bytes enveloped = words({3, 77, 0, 5});
    for (int version : {0x70001, 0x70000}) {
        FakeChannel channel;
        channel.version = version;
        testing::internal::CaptureStdout();
        cb.receiveMessage(uint32_t(enveloped.size()), enveloped.data(), &channel);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // 7.1: the call inside the envelope; 7.0: the type word 3 means nothing and is dropped.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(REBOConnectionCB, FramesShorterThanTheirLeadingWordsAreDropped) {
    vltest::ScopedEnv trace("REBO_CALL_DEBUG", "");
    REBOMarshaller marshaller;
    RecordingServer server;
    RecordingSender sender;
    REBOConnectionCB cb(&sender, &server, &marshaller, true);
    ASSERT_TRUE(reboCallTraceOn());
    FakeChannel sequenced;
    sequenced.version = 0x70001;
    const Bytes full = words({3, 1, 2, 9});
    for (size_t size : {0, 1, 3}) {
        FakeChannel plain;
        testing::internal::CaptureStdout();
        cb.receiveMessage(uint32_t(size), full.data(), &plain);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "REBOServer warning: Dropping malformed packet\n") << size;
    }
    for (size_t size : {4, 8, 11}) {
        testing::internal::CaptureStdout();
        cb.receiveMessage(uint32_t(size), full.data(), &sequenced);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "REBOServer warning: Dropping malformed packet\n") << size;
    }
    cb.receiveMessage(12, full.data(), &sequenced);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(sender.responses.size(), 1u); // 3, 1, then type 2: an answer
    // A callback made without the variable switches the trace off again.
    vltest::ScopedEnv off("REBO_CALL_DEBUG", nullptr);
    REBOConnectionCB quiet(&sender, &server, &marshaller, true);
    EXPECT_FALSE(reboCallTraceOn());
}

TEST(REBOCallSender, EnvelopeAboveSevenZeroAndNumbersGrowPerCallNotPerPost) {
    LevelGuard level(0);
    REBOMarshaller marshaller;
    REBOCallSender sender(0, &marshaller);
    FakeChannel newer, older;
    newer.version = 0x70001;
    older.version = 0x70000;
    Callback a({1, 5, 42});
    sender.post(a.outgoing(), &newer);
    Callback b({1, 5, 43});
    EXPECT_TRUE(sender.call(b.outgoing(), &newer).empty()); // nobody answers within 0 ms
    Callback c({1, 5, 44});
    sender.post(c.outgoing(), &newer);
    Callback d({1, 5, 45});
    sender.post(d.outgoing(), &older);
    ASSERT_EQ(newer.sentCount(), 3u);
    EXPECT_EQ(wordsOf(newer.sentAt(0)), (std::vector<uint32_t>{3, 0, 1, 5, 42}));
    EXPECT_EQ(wordsOf(newer.sentAt(1)), (std::vector<uint32_t>{3, 0, 1, 5, 43}));
    EXPECT_EQ(wordsOf(newer.sentAt(2)), (std::vector<uint32_t>{3, 1, 1, 5, 44}));
    EXPECT_EQ(wordsOf(older.sentAt(0)), (std::vector<uint32_t>{1, 5, 45}));
    EXPECT_EQ(sender.sequenceNumber(), 1u);
}

TEST(REBOCallSender, NoRoomForTheEnvelopeSendsNothing) {
    LevelGuard level(0);
    REBOMarshaller marshaller;
    REBOCallSender sender(0, &marshaller);
    FakeChannel newer;
    newer.version = 0x70001;
    Bytes body = words({1, 5, 42});
    testing::internal::CaptureStderr();
    sender.post(REBOOutgoing{body.data(), uint32_t(body.size()), 4}, &newer);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no room for the envelope"), std::string::npos);
    EXPECT_EQ(newer.sentCount(), 0u);
}

// Runs one call on its own thread and waits until its callback went out.
struct PendingCall {
    std::future<Bytes> result;
    PendingCall(REBOCallSender& sender, Callback& message, FakeChannel& channel) {
        const size_t before = channel.sentCount();
        result = std::async(std::launch::async, [&sender, &message, &channel] {
            return sender.call(message.outgoing(), &channel);
        });
        EXPECT_TRUE(vltest::waitUntil([&] { return channel.sentCount() > before; }));
    }
};

TEST(REBOCallSender, AnswerWithAnotherNumberIsDroppedAndTheRightOneAccepted) {
    LevelGuard level(1);
    REBOMarshaller marshaller;
    REBOCallSender sender(20000, &marshaller);
    FakeChannel channel;
    channel.version = 0x70001;
    Callback message({1, 5, 42});
    PendingCall pending(sender, message, channel);
    const Bytes wrong = words({3, 7, 2, 5, 0});
    testing::internal::CaptureStderr();
    sender.receiveResponse(uint32_t(wrong.size()), wrong.data(), &channel);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("server:REBOComm: REBOServer error:  Discard out-of-sequence response message 7 0\n, errno = "),
              std::string::npos)
        << err;
    const Bytes right = words({3, 0, 2, 5, 0});
    sender.receiveResponse(uint32_t(right.size()), right.data(), &channel);
    EXPECT_EQ(pending.result.get(), right);
    EXPECT_EQ(sender.sequenceNumber(), 1u);
}

TEST(REBOCallSender, UnexpectedAnswersAreDiscarded) {
    REBOMarshaller marshaller;
    REBOCallSender sender(20000, &marshaller);
    FakeChannel channel, other;
    const Bytes answer = words({2, 5, 0});
    testing::internal::CaptureStdout();
    sender.receiveResponse(uint32_t(answer.size()), answer.data(), &channel);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "REBOCallSender: Received unexpected response; discarding\n");

    // While a call waits, an answer from another client's channel is not its answer.
    Callback message({1, 5, 42});
    PendingCall pending(sender, message, channel);
    testing::internal::CaptureStdout();
    sender.receiveResponse(uint32_t(answer.size()), answer.data(), &other);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "REBOCallSender: Received unexpected response; discarding\n");
    sender.receiveResponse(uint32_t(answer.size()), answer.data(), &channel); // older peer: no number check
    EXPECT_EQ(pending.result.get(), answer);
}

TEST(REBOCallSender, TimedOutCallGivesNothingAndTheNextCarriesTheNextNumber) {
    LevelGuard level(0);
    vltest::ScopedEnv timeoutSetting("SERVER_REBO_TIMEOUT", "100");
    int timeout = 0;
    ASSERT_TRUE(getEnvironmentInt("SERVER", "REBO_TIMEOUT", timeout, 5000));
    REBOMarshaller marshaller;
    REBOCallSender sender(timeout, &marshaller);
    FakeChannel channel;
    channel.version = 0x70001;
    Callback first({1, 0, 1});
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sender.call(first.outgoing(), &channel).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("server:REBOComm: cond timeout\n, errno = "), std::string::npos);
    // The late answer of the first call finds nobody waiting.
    const Bytes late = words({3, 0, 2, 0, 0});
    testing::internal::CaptureStdout();
    sender.receiveResponse(uint32_t(late.size()), late.data(), &channel);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "REBOCallSender: Received unexpected response; discarding\n");
    Callback second({1, 0, 2});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(sender.call(second.outgoing(), &channel).empty());
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(channel.sentCount(), 2u);
    EXPECT_EQ(wordsOf(channel.sentAt(1))[1], 1u);
}

TEST(REBOCallSender, WakeDoesNotEndTheWait) {
    LevelGuard level(0);
    REBOMarshaller marshaller;
    REBOCallSender sender(300, &marshaller);
    FakeChannel channel;
    Callback message({1, 0, 1});
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done) {
            sender.wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const Bytes result = sender.call(message.outgoing(), &channel);
    const auto waited = std::chrono::steady_clock::now() - start;
    done = true;
    waker.join();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.empty());
    EXPECT_GE(waited, std::chrono::milliseconds(300));
}

// A client that is gone does not keep a call waiting for its answer until the time-out: abandoning
// its channel ends the wait without an answer, and a call over a channel that cannot send does not
// wait at all.
TEST(REBOCallSender, AnAbandonedOrUnsendableCallEndsAtOnceWithoutAnAnswer) {
    REBOMarshaller marshaller;
    REBOCallSender sender(3600000, &marshaller); // far beyond the test's own limit
    FakeChannel channel, other;
    Callback message({1, 5, 42});
    PendingCall pending(sender, message, channel);
    sender.abandon(&other); // another client's departure is not this call's
    EXPECT_EQ(pending.result.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    sender.abandon(&channel);
    ASSERT_EQ(pending.result.wait_for(vltest::kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(pending.result.get().empty());
    EXPECT_EQ(sender.sequenceNumber(), 1u);

    struct GoneChannel : FakeChannel {
        bool send(int, const void*) override { return false; }
    } gone;
    auto unsent = std::async(std::launch::async, [&] { return sender.call(message.outgoing(), &gone); });
    ASSERT_EQ(unsent.wait_for(vltest::kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(unsent.get().empty());
    EXPECT_EQ(sender.sequenceNumber(), 2u);
}

TEST(REBOCallSender, CallTracePrintsTheSendingAndResponseLines) {
    vltest::ScopedEnv trace("REBO_CALL_DEBUG", "1");
    REBOMarshaller marshaller;
    REBOCallSender sender(20000, &marshaller);
    RecordingServer server;
    REBOConnectionCB cb(&sender, &server, &marshaller, true);
    FakeChannel channel;
    channel.version = 0x70001;
    Callback message({1, 5, 42});
    testing::internal::CaptureStdout();
    PendingCall pending(sender, message, channel);
    const Bytes answer = words({3, 0, 2, 5, 9});
    cb.receiveMessage(uint32_t(answer.size()), answer.data(), &channel);
    EXPECT_EQ(pending.result.get(), answer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "sending 3 0 1 5 REBO_CB_ModeChange\n"
              "response x[0]:3 x[1]:0 x[2]:2 x[3]:5 REBO_CB_ModeChange x[4]:9 / seq:0\n");
}

TEST(REBOCallReceiver, HandsRequestsToTheBoundServerAndSendsReplies) {
    RecordingServer target;
    FakeChannel bound, unbound;
    bound.service = &target;
    REBOCallReceiver receiver;
    const Bytes request = words({0, 2});
    receiver.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &bound});
    receiver.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &unbound});
    receiver.connectionClosed(&bound);
    receiver.connectionClosed(&unbound);
    ASSERT_EQ(target.requestCount(), 1u);
    EXPECT_EQ(target.requests[0].first, &bound);
    EXPECT_EQ(target.closed, std::vector<IChannel*>{&bound});
    IResponseReceiver& responses = receiver;
    responses.sendResponse(REBOMessage{uint32_t(request.size()), request.data(), &bound});
    ASSERT_EQ(bound.sentCount(), 1u);
    EXPECT_EQ(bound.sentAt(0), request);

    REBONullCallReceiver null(&target);
    null.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &unbound});
    EXPECT_EQ(target.requestCount(), 2u);
}

TEST(REBOStandaloneCallReceiver, HandsCopiesInOrderOnItsOwnThread) {
    RecordingServer target;
    FakeChannel channel;
    {
        REBOStandaloneCallReceiver standalone(&target);
        for (uint32_t id = 0; id < 5; ++id) {
            Bytes request = words({0, id});
            standalone.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &channel});
            std::fill(request.begin(), request.end(), 0xFF); // the receive buffer is reused
        }
    } // the destructor lets the worker finish the queue
    ASSERT_EQ(target.requestCount(), 5u);
    for (uint32_t id = 0; id < 5; ++id)
        EXPECT_EQ(wordsOf(target.requests[id].second), (std::vector<uint32_t>{0, id}));
}

TEST(REBOEnvironment, LooksUpPrefixUnderscoreNameAndReadsNumbers) {
    struct Row {
        const char* value; // null: not set
        bool found;
        int result;
    };
    const Row rows[] = {{nullptr, false, 5000}, {"250", true, 250}, {"abc", true, 0}, {"", true, 0},
                        {"-7", true, -7},      {"12x", true, 12}};
    for (const Row& row : rows) {
        vltest::ScopedEnv setting("SERVER_REBO_TIMEOUT", row.value);
        int result = -1;
        EXPECT_EQ(getEnvironmentInt("SERVER", "REBO_TIMEOUT", result, 5000), row.found) << row.value;
        EXPECT_EQ(result, row.result) << (row.value ? row.value : "unset");
    }
    std::string text = "kept";
    {
        vltest::ScopedEnv unset("SERVER_REBO_PRINT_PORT", nullptr);
        EXPECT_FALSE(getEnvironmentString("SERVER", "REBO_PRINT_PORT", text));
        EXPECT_EQ(text, "kept");
    }
    vltest::ScopedEnv printPort("SERVER_REBO_PRINT_PORT", "1");
    EXPECT_TRUE(getEnvironmentString("SERVER", "REBO_PRINT_PORT", text));
    EXPECT_EQ(text, "1");
}

TEST(UnnamedSemaphore, WaitTakesWhatPostGave) {
    UnnamedSemaphore semaphore;
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        for (int i = 0; i < 3; ++i) {
            semaphore.wait();
            ++taken;
        }
    });
    for (int i = 0; i < 3; ++i)
        semaphore.post();
    waiter.join();
    EXPECT_EQ(taken.load(), 3);
}

} // namespace

// The target server's callbacks to its clients: the fan-out rules for every callback, the results
// without clients and without answers, console output and input (with its wait), dropping clients,
// and the error and simulation notices; and its requests handed to a simulation thread meanwhile.
#include "debug/rebo_remote/rebo_server.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <unistd.h>

namespace rebo_server_fanout_test {

using namespace ruravi;
using rebotest::CapturingChannel;
using rebotest::words;
using rebotest::Bytes;
using rebotest::operator+;

Bytes text(const std::string& s, bool nul = true) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}

// A counted text: the count with the NUL, the characters and the NUL.
Bytes counted(const std::string& s) {
    return words({uint32_t(s.size() + 1)}) + text(s);
}

// A client's answer frame to a callback: type 2, the id, the results.
Bytes answer(uint32_t id, const Bytes& results) {
    return words({2, id}) + results;
}

struct Sent {
    IChannel* channel;
    bool call;
    Bytes bytes;
};

// A call sender that keeps every message and answers calls from a script per channel (no script:
// no answer, as after the time-out).
struct ScriptedSender : ICallSender {
    std::mutex mutex;
    std::vector<Sent> sent;
    std::map<IChannel*, std::function<Bytes(const Bytes&)>> answers;

    void wake() override {}
    std::vector<uint8_t> call(const REBOOutgoing& m, IChannel* channel) override {
        const Bytes message = keep(m, channel, true);
        std::function<Bytes(const Bytes&)> script;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = answers.find(channel);
            if (it != answers.end()) script = it->second;
        }
        return script ? script(message) : Bytes{};
    }
    void post(const REBOOutgoing& m, IChannel* channel) override { keep(m, channel, false); }
    void receiveResponse(uint32_t, const uint8_t*, IChannel*) override {}
    void abandon(IChannel* channel) override {
        std::lock_guard<std::mutex> lock(mutex);
        abandoned.push_back(channel);
    }
    bool wasAbandoned(IChannel* channel) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(abandoned.begin(), abandoned.end(), channel) != abandoned.end();
    }
    std::vector<IChannel*> abandoned;

    Bytes keep(const REBOOutgoing& m, IChannel* channel, bool isCall) {
        EXPECT_GE(m.headroom, kREBOEnvelopeSpace);
        Bytes message(m.bytes, m.bytes + m.size);
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(Sent{channel, isCall, message});
        return message;
    }
    std::vector<Sent> to(IChannel* channel) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.channel == channel) out.push_back(s);
        return out;
    }
    void answer(IChannel* channel, std::function<Bytes(const Bytes&)> script) {
        std::lock_guard<std::mutex> lock(mutex);
        answers[channel] = std::move(script);
    }
};

struct Rig {
    REBOCallReceiver replies;
    ScriptedSender sender;
    REBOServer server{&replies, &sender};

    // A client of the channel at the version, with these callback flags.
    REBOServerCallback* client(CapturingChannel& channel, uint32_t version, std::initializer_list<uint32_t> flags) {
        channel.version = int(version);
        REBOCallbackEnables enable{};
        for (uint32_t f : flags)
            enable[size_t(f)] = 1;
        return server.getClientCallback(&channel, enable);
    }
};

std::initializer_list<uint32_t> allFlags() {
    static const std::initializer_list<uint32_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return all;
}

// Standard input replaced by a pipe that holds the text, for a scope.
struct StdinPipe {
    int saved = -1;
    explicit StdinPipe(const std::string& input) {
        int p[2];
        if (::pipe(p) != 0) return;
        EXPECT_EQ(::write(p[1], input.data(), input.size()), ssize_t(input.size()));
        ::close(p[1]);
        saved = ::dup(0);
        ::dup2(p[0], 0);
        ::close(p[0]);
        std::clearerr(stdin);
    }
    ~StdinPipe() {
        ::dup2(saved, 0);
        ::close(saved);
        std::clearerr(stdin);
    }
};

// ---- The rules, callback by callback ----------------------------------------------------------------

struct Raise {
    REBOFanOut callback;
    std::function<void(REBOServer&)> raise;
};

std::vector<Raise> raises() {
    return {
        {REBOFanOut::AppliOpen, [](REBOServer& s) { s.appliOpen("f", "r"); }},
        // Not stream 0: the input of another stream goes to every client without a wait.
        {REBOFanOut::AppliInput,
         [](REBOServer& s) {
             uint32_t n = 0;
             char b[4];
             s.appliInput(1, 4, &n, b);
         }},
        {REBOFanOut::AppliOutput,
         [](REBOServer& s) {
             uint32_t n = 0;
             s.appliOutput(0, 2, &n, "hi");
         }},
        {REBOFanOut::AppliClose, [](REBOServer& s) { s.appliClose(3); }},
        {REBOFanOut::String, [](REBOServer& s) { s.doString("x"); }},
        {REBOFanOut::ModeChange, [](REBOServer& s) { s.modeChange(1, 2); }},
        {REBOFanOut::Reset, [](REBOServer& s) { s.reset(1); }},
        {REBOFanOut::CycleTick, [](REBOServer& s) { s.cycleTick(); }},
        {REBOFanOut::KillInterface, [](REBOServer& s) { s.killInterface(); }},
        {REBOFanOut::Bypass,
         [](REBOServer& s) {
             char r[4];
             s.bypass(2, "ab", 4, r);
         }},
        {REBOFanOut::LookupSymbol,
         [](REBOServer& s) {
             char r[4];
             s.lookupSymbol(2, "ab", 4, r);
         }},
        {REBOFanOut::Refresh, [](REBOServer& s) { s.refresh(1); }},
        {REBOFanOut::ProfileResourceAccess, [](REBOServer& s) { s.profileResourceAccess("r", 1); }},
        {REBOFanOut::ProfileRegisterHazard,
         [](REBOServer& s) {
             REBOProfileRegisterHazard_t hazard{};
             s.profileRegisterHazard(&hazard);
         }},
    };
}

size_t countId(const std::vector<Sent>& sent, uint32_t id) {
    size_t n = 0;
    for (const Sent& s : sent)
        if (s.bytes.size() >= 8 && s.bytes[4] == (id & 0xFF) && s.bytes[5] == (id >> 8)) ++n;
    return n;
}

TEST(REBOServerFanOut, TheRulesAreOneRowPerCallbackInOrder) {
    size_t i = 0;
    for (const REBOFanOutRule& rule : reboFanOutRules()) {
        EXPECT_EQ(size_t(rule.callback), i) << rule.id;
        EXPECT_EQ(&reboFanOutRule(rule.callback), &rule);
        ++i;
    }
    EXPECT_EQ(i, size_t(REBOFanOut::Count));
}

TEST(REBOServerFanOut, EachCallbackGoesOutUnderItsFlagFromItsVersionAsCallOrPost) {
    for (const Raise& r : raises()) {
        const REBOFanOutRule& rule = reboFanOutRule(r.callback);
        SCOPED_TRACE(rule.id);
        {
            Rig rig;
            CapturingChannel ch;
            rig.client(ch, 0x70001, allFlags());
            r.raise(rig.server);
            const std::vector<Sent> sent = rig.sender.to(&ch);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(Bytes(sent[0].bytes.begin(), sent[0].bytes.begin() + 8), words({1, rule.id}));
            EXPECT_EQ(sent[0].call, rule.send == REBOSend::Call);
        }
        {
            // Its own flag cleared: nothing of this id (the kill goes out all the same).
            Rig rig;
            CapturingChannel ch;
            REBOServerCallback* c = rig.client(ch, 0x70001, allFlags());
            if (rule.flag >= 0) c->enable[size_t(rule.flag)] = 0;
            r.raise(rig.server);
            EXPECT_EQ(countId(rig.sender.to(&ch), rule.id), rule.flag >= 0 ? 0u : 1u);
        }
        if (rule.minVersion > 0) {
            Rig rig;
            CapturingChannel ch;
            rig.client(ch, rule.minVersion - 1, allFlags());
            r.raise(rig.server);
            EXPECT_EQ(countId(rig.sender.to(&ch), rule.id), 0u);
        }
    }
}

TEST(REBOServerFanOut, ArgumentsTravelInTheirEncodings) {
    Rig rig;
    CapturingChannel ch;
    rig.client(ch, 0x70001, allFlags());
    rig.server.appliOpen("file", "rb");
    rig.server.modeChange(2, 7);
    rig.server.doString("out");
    char response[4] = {};
    rig.server.lookupSymbol(3, "abc", 4, response);
    uint32_t n = 0;
    rig.server.appliOutput(1, 3, &n, "xyz");
    rig.server.profileResourceAccess("res", 9);
    const std::vector<Sent> sent = rig.sender.to(&ch);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].bytes, words({1, 0}) + counted("file") + counted("rb"));
    EXPECT_EQ(sent[1].bytes, words({1, 5, 2, 7}));
    EXPECT_EQ(sent[2].bytes, words({1, 4}) + text("out"));
    EXPECT_EQ(sent[3].bytes, words({1, 10, 3}) + text("abc", false) + words({4}));
    EXPECT_EQ(sent[4].bytes, words({1, 2, 1, 3}) + text("xyz", false));
    // The client's channel is at 7.0.1: the value of a resource access travels (not at 2.0).
    EXPECT_EQ(sent[5].bytes, words({1, 150}) + counted("res") + words({9}));
}

// ---- Results ------------------------------------------------------------------------------------------

TEST(REBOServerFanOut, WithoutClientsOpenAndCloseFailAndOutputGoesToStandardOutput) {
    Rig rig;
    EXPECT_EQ(rig.server.appliOpen("f", "r"), 0xFFFFFFFFu);
    EXPECT_EQ(rig.server.appliClose(1), 0xFFFFFFFFu);
    char response[2] = {'k', 'k'};
    EXPECT_EQ(rig.server.lookupSymbol(1, "a", 2, response), 0u);
    EXPECT_EQ(rig.server.bypass(1, "a", 2, response), 0u);
    EXPECT_EQ(std::string(response, 2), "kk");
    uint32_t actual = 77;
    testing::internal::CaptureStdout();
    rig.server.appliOutput(0, 9, &actual, "hello\0bye");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello");
    EXPECT_EQ(actual, 77u);
}

TEST(REBOServerFanOut, WithoutClientsInputComesFromStandardInput) {
    Rig rig;
    StdinPipe input("ab\nrest");
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t actual = 0;
    rig.server.appliInput(0, 5, &actual, buffer);
    EXPECT_EQ(actual, 3u);
    EXPECT_EQ(std::string(buffer, 5), std::string("ab\n\0#", 5));
    // A last line without its line end gets one; nothing is lost of a line longer than the buffer.
    rig.server.appliInput(0, 3, &actual, buffer);
    EXPECT_EQ(std::string(buffer, actual), "re");
    rig.server.appliInput(0, 8, &actual, buffer);
    EXPECT_EQ(std::string(buffer, actual), "st\n");
    rig.server.appliInput(0, 8, &actual, buffer);
    EXPECT_EQ(actual, 0u);
}

TEST(REBOServerFanOut, OfTwoClientsTheLastOnesResultWins) {
    for (bool answeringFirst : {true, false}) {
        Rig rig;
        CapturingChannel a, b;
        rig.client(a, 0x70001, {answeringFirst ? REBO_CB_AppliOpen : REBO_CB_String});
        rig.client(b, 0x70001, {answeringFirst ? REBO_CB_String : REBO_CB_AppliOpen});
        CapturingChannel& answering = answeringFirst ? a : b;
        rig.sender.answer(&answering, [](const Bytes&) { return answer(0, words({5})); });
        EXPECT_EQ(rig.server.appliOpen("f", "r"), answeringFirst ? 0u : 5u);
        EXPECT_EQ(rig.sender.to(&answering).size(), 1u);
    }
}

TEST(REBOServerFanOut, AStringOnlyClientGetsOutputAsTextAndTheCountIsTaken) {
    Rig rig;
    CapturingChannel ch;
    rig.client(ch, 0x70001, {REBO_CB_String});
    uint32_t actual = 0;
    rig.server.appliOutput(0, 5, &actual, "hello, more");
    const std::vector<Sent> sent = rig.sender.to(&ch);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, words({1, 4}) + text("hello"));
    EXPECT_FALSE(sent[0].call);
    EXPECT_EQ(actual, 5u);
}

TEST(REBOServerFanOut, OutputClientsAnswerTheCount) {
    Rig rig;
    CapturingChannel ch;
    rig.client(ch, 0x70001, {REBO_CB_AppliOutput, REBO_CB_String});
    rig.sender.answer(&ch, [](const Bytes&) { return words({3, 9}) + answer(2, words({4})); });
    uint32_t actual = 0;
    rig.server.appliOutput(0, 5, &actual, "hello");
    EXPECT_EQ(actual, 4u);
    EXPECT_EQ(rig.sender.to(&ch).size(), 1u);
}

TEST(REBOServerFanOut, ASixZeroClientGetsStopForRefreshAndNoProfiling) {
    Rig rig;
    CapturingChannel ch, quiet;
    rig.client(ch, 0x60000, allFlags());
    rig.client(quiet, 0x60000, {REBO_CB_Refresh});
    rig.server.refresh(3);
    REBOProfileRegisterHazard_t hazard{};
    rig.server.profileRegisterHazard(&hazard);
    rig.server.profileResourceAccess("r", 1);
    const std::vector<Sent> sent = rig.sender.to(&ch);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, words({1, 5, 0, 0}));
    EXPECT_TRUE(rig.sender.to(&quiet).empty());
}

TEST(REBOServerFanOut, ASevenZeroClientNeverGetsInputWhichComesFromStandardInput) {
    Rig rig;
    CapturingChannel ch;
    REBOServerCallback* c = rig.client(ch, 0x70000, allFlags());
    EXPECT_FALSE(c->enabled(REBO_CB_AppliInput));
    StdinPipe input("typed\n");
    char buffer[16] = {};
    uint32_t actual = 0;
    rig.server.appliInput(0, sizeof buffer, &actual, buffer);
    EXPECT_EQ(std::string(buffer, actual), "typed\n");
    EXPECT_TRUE(rig.sender.to(&ch).empty());
}

TEST(REBOServerFanOut, ATwoZeroClientGetsNoBypassNorSymbolLookup) {
    Rig rig;
    CapturingChannel ch;
    rig.client(ch, 0x20000, allFlags());
    rig.sender.answer(&ch, [](const Bytes&) { return answer(10, text("sym", false) + words({6})); });
    char response[3] = {'k', 'k', 'k'};
    EXPECT_EQ(rig.server.lookupSymbol(1, "a", 3, response), 0u);
    EXPECT_EQ(rig.server.bypass(1, "a", 3, response), 0u);
    EXPECT_EQ(std::string(response, 3), "kkk");
    EXPECT_TRUE(rig.sender.to(&ch).empty());
    // From 2.1 on the answer fills the response, and the lookup answers its status.
    CapturingChannel newer;
    rig.client(newer, 0x20001, {REBO_CB_LookupSymbol});
    rig.sender.answer(&newer, [](const Bytes&) { return answer(10, text("sym", false) + words({6})); });
    EXPECT_EQ(rig.server.lookupSymbol(1, "a", 3, response), 6u);
    EXPECT_EQ(std::string(response, 3), "sym");
}

TEST(REBOServerFanOut, KillInterfaceGoesOutWithItsFlagOffAndDisconnects) {
    vltest::ScriptedREBOTarget target;
    Rig rig;
    rig.server.setTarget(&target, nullptr);
    ASSERT_TRUE(rig.server.targetCallbackRegistered());
    CapturingChannel ch;
    rig.client(ch, 0x70001, {REBO_CB_ModeChange});
    const uint8_t notices[3] = {1, 1, 1};
    rig.server.addErrorCallback(&ch, 1);
    rig.server.addSimulationCallback(&ch, 2, notices);
    rig.server.killInterface();
    const std::vector<Sent> sent = rig.sender.to(&ch);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, words({1, 8}));
    EXPECT_EQ(ch.disconnects.load(), 1);
    EXPECT_TRUE(rig.server.callbacks().empty());
    EXPECT_TRUE(rig.server.errorCallbacks().empty());
    EXPECT_TRUE(rig.server.simulationCallbacks().empty());
    // The target is not called again.
    EXPECT_FALSE(rig.server.targetCallbackRegistered());
    rig.server.detachFromTarget();
    EXPECT_EQ(target.script.count("REBOXfaceRemoveCallback"), 0u);
}

// ---- Requests while a call waits for its client ----------------------------------------------------

// While a callback waits for a client's answer, the receiver thread still takes requests that
// change the client lists (here another debugger registering): the answer it must then read is not
// held up behind them.
TEST(REBOServerFanOut, ARequestIsTakenWhileACallWaitsForItsClient) {
    Rig rig;
    CapturingChannel a, b;
    rig.client(a, 0x70001, allFlags());
    std::future<REBOServerCallback*> registering;
    bool takenDuringTheCall = false;
    rig.sender.answer(&a, [&](const Bytes&) {
        registering = std::async(std::launch::async, [&] { return rig.client(b, 0x70001, allFlags()); });
        takenDuringTheCall = registering.wait_for(vltest::kWaitLimit) == std::future_status::ready;
        return answer(0, words({7}));
    });
    EXPECT_EQ(rig.server.appliOpen("f", "r"), 7u);
    EXPECT_TRUE(takenDuringTheCall);
    EXPECT_NE(registering.get(), nullptr);
    EXPECT_EQ(rig.server.callbacks().size(), 2u);
}

// A client whose connection closes while a call waits for its answer: the wait is ended for it,
// the closing returns only once the call has (the channel is freed then), and the call's result is
// the unanswered one.
TEST(REBOServerFanOut, AConnectionClosedDuringACallEndsItsWaitAndGoesAfterIt) {
    Rig rig;
    CapturingChannel a;
    rig.client(a, 0x70001, allFlags());
    std::future<void> closing;
    bool abandonedDuringTheCall = false, closedDuringTheCall = true;
    rig.sender.answer(&a, [&](const Bytes&) {
        closing = std::async(std::launch::async, [&] { rig.server.connectionClosed(&a); });
        abandonedDuringTheCall = vltest::waitUntil([&] { return rig.sender.wasAbandoned(&a); });
        closedDuringTheCall = closing.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        return Bytes{}; // the ended wait has no answer
    });
    EXPECT_EQ(rig.server.appliOpen("f", "r"), reboFanOutRule(REBOFanOut::AppliOpen).unanswered);
    EXPECT_TRUE(abandonedDuringTheCall);
    EXPECT_FALSE(closedDuringTheCall);
    ASSERT_EQ(closing.wait_for(vltest::kWaitLimit), std::future_status::ready);
    closing.get();
    EXPECT_TRUE(rig.server.callbacks().empty());
}

// ---- Console input from a client -----------------------------------------------------------------

TEST(REBOServerFanOut, InputWaitsForTheClientsNoticeAndTakesItsSecondAnswer) {
    Rig rig;
    CapturingChannel ch;
    rig.client(ch, 0x70001, {REBO_CB_AppliInput});
    std::atomic<int> asked{0};
    rig.sender.answer(&ch, [&](const Bytes& m) {
        EXPECT_EQ(m, words({1, 1, 0, 8}));
        return ++asked == 1 ? answer(1, words({0})) : answer(1, words({2}) + text("xy", false));
    });
    char buffer[8] = {};
    uint32_t actual = 0;
    auto input = std::async(std::launch::async, [&] { rig.server.appliInput(0, 8, &actual, buffer); });
    ASSERT_TRUE(vltest::waitUntil([&] { return asked.load() == 1; }));
    EXPECT_EQ(input.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    rig.server.notifyConsoleInput();
    input.get();
    EXPECT_EQ(asked.load(), 2);
    EXPECT_EQ(std::string(buffer, actual), "xy");
}

TEST(REBOServerFanOut, AClientGoneDuringTheInputWaitLeavesTheLineToStandardInput) {
    Rig rig;
    CapturingChannel ch;
    rig.client(ch, 0x70001, {REBO_CB_AppliInput});
    std::atomic<int> asked{0};
    rig.sender.answer(&ch, [&](const Bytes&) {
        ++asked;
        return answer(1, words({0}));
    });
    StdinPipe typed("line\n");
    char buffer[8] = {};
    uint32_t actual = 0;
    auto input = std::async(std::launch::async, [&] { rig.server.appliInput(0, 8, &actual, buffer); });
    ASSERT_TRUE(vltest::waitUntil([&] { return asked.load() == 1; }));
    rig.server.connectionClosed(&ch);
    input.get();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(std::string(buffer, actual), "line\n");
}

TEST(REBOServerFanOut, AnInputAnswerReachesTheBufferOnlyWithinCountAndWhatItCarries) {
    struct Case {
        Bytes results;
        uint32_t count;
        uint32_t actual;
        std::string buffer; // all 8 bytes after the call
    };
    const Case cases[] = {
        {words({3}) + text("abc", false), 8, 3, "abc#####"},
        {words({100}) + text("abc", false), 8, 3, "abc#####"},          // claims more than it sent
        {words({100}) + text("abcdefghij", false), 4, 4, "abcd####"},   // more than the buffer
        {words({0}) + text("abc", false), 8, 0, "########"},
        {words({0xFFFFFFFF}) + text("abc", false), 8, 0xFFFFFFFF, "########"},
        {Bytes{1, 2}, 8, 55, "########"},                               // no count at all
    };
    for (const Case& c : cases) {
        Rig rig;
        CapturingChannel ch;
        rig.client(ch, 0x70001, {REBO_CB_AppliInput});
        rig.sender.answer(&ch, [&](const Bytes&) { return answer(1, c.results); });
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        uint32_t actual = 55;
        rig.server.appliInput(2, c.count, &actual, buffer);
        EXPECT_EQ(actual, c.actual);
        EXPECT_EQ(std::string(buffer, 8), c.buffer);
    }
}

// ---- Without an answer ------------------------------------------------------------------------------

TEST(REBOServerFanOut, UnansweredCallsYieldTheTimeOutResults) {
    REBOMarshaller marshaller;
    REBOCallSender sender(20, &marshaller);
    REBOCallReceiver replies;
    REBOServer server(&replies, &sender);
    CapturingChannel ch;
    ch.version = 0x70001;
    REBOCallbackEnables enable;
    enable.fill(1);
    server.getClientCallback(&ch, enable);
    EXPECT_EQ(server.appliOpen("f", "r"), 0u);
    EXPECT_EQ(server.appliClose(1), 0u);
    char response[2] = {'k', 'k'};
    EXPECT_EQ(server.lookupSymbol(1, "a", 2, response), 0u);
    EXPECT_EQ(server.bypass(1, "a", 2, response), 0u);
    EXPECT_EQ(std::string(response, 2), "kk");
    uint32_t actual = 9;
    server.appliOutput(0, 2, &actual, "hi");
    EXPECT_EQ(actual, 0u);
    char buffer[2] = {'k', 'k'};
    actual = 9;
    server.appliInput(1, 2, &actual, buffer);
    EXPECT_EQ(actual, 9u);
    EXPECT_EQ(std::string(buffer, 2), "kk");
    // Each went out in the envelope with the next sequence number.
    ASSERT_EQ(ch.sentCount(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const Bytes frame = ch.sentAt(i);
        ASSERT_GE(frame.size(), 12u);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 12), words({3, uint32_t(i), 1}));
    }
}

// ---- Error and simulation notices -----------------------------------------------------------------

TEST(REBOServerFanOut, ErrorAndSimulationNoticesCarryTheClientsHandleUnderTheirFlags) {
    Rig rig;
    CapturingChannel ch;
    const uint8_t notices[3] = {1, 0, 1};
    rig.server.addErrorCallback(&ch, 0x1234);
    rig.server.addSimulationCallback(&ch, 0x5678, notices);
    rig.server.Error(2, 3, -1, "");
    rig.server.Error(1, 0, 4, nullptr);
    rig.server.simMessage("note");
    rig.server.simShutdown();
    rig.server.simKilled();
    const std::vector<Sent> sent = rig.sender.to(&ch);
    ASSERT_EQ(sent.size(), 4u);
    // The server is at 2.0: handles are 4 bytes; an empty message has the count 1.
    EXPECT_EQ(sent[0].bytes, words({1, 166, 0x1234, 2, 3, 0xFFFFFFFF, 1}) + Bytes{0});
    EXPECT_EQ(sent[1].bytes, words({1, 166, 0x1234, 1, 0, 4, 1}) + Bytes{0});
    EXPECT_EQ(sent[2].bytes, words({1, 167, 0x5678}) + counted("note"));
    EXPECT_EQ(sent[3].bytes, words({1, 169, 0x5678}));
    for (const Sent& s : sent)
        EXPECT_FALSE(s.call);
}

TEST(REBOServerFanOut, SimulationShutdownDetachesTheTargetFirst) {
    vltest::ScriptedREBOTarget target;
    Rig rig;
    rig.server.setTarget(&target, nullptr);
    CapturingChannel ch;
    const uint8_t notices[3] = {1, 1, 1};
    rig.server.addSimulationCallback(&ch, 7, notices);
    size_t removalsWhenNotified = 99;
    target.script.fills["REBOXfaceRemoveCallback"] = [&](const std::vector<void*>&) {
        removalsWhenNotified = rig.sender.to(&ch).size();
    };
    rig.server.simShutdown();
    EXPECT_EQ(target.script.count("REBOXfaceRemoveCallback"), 1u);
    EXPECT_EQ(removalsWhenNotified, 0u);
    EXPECT_EQ(rig.sender.to(&ch).size(), 1u);
    EXPECT_FALSE(rig.server.targetCallbackRegistered());
}

// ---- Requests handed to the simulation thread ----------------------------------------------------

// A thread that runs the work handed to it in order, as the engine's simulation thread does between
// its quanta; held, it takes none.
struct SimulationThread {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool held = false, stopping = false;
    std::thread thread{[this] { run(); }};

    ~SimulationThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            held = false;
        }
        changed.notify_all();
        thread.join();
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || (!held && !queue.empty()); });
            if (queue.empty() || held) return;
            std::function<void()> work = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }
    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(work));
        }
        changed.notify_all();
    }
    void hold(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = on;
        }
        changed.notify_all();
    }
    size_t waiting() {
        std::lock_guard<std::mutex> lock(mutex);
        return queue.size();
    }
    REBOServerExecutor executor() {
        return [this](uint64_t, std::function<void(bool)> work) { post([work] { work(true); }); };
    }
};

// A target server whose calls go to its own simulation thread.
struct HandOverRig : Rig {
    vltest::ScriptedREBOTarget target;
    SimulationThread simulation;
    HandOverRig() {
        server.setTarget(&target, nullptr);
        server.setExecutor(simulation.executor());
    }
    void ask(CapturingChannel& channel, const Bytes& request) {
        server.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &channel});
    }
};

// ZUPI_EXEC_GETMODE and its reply with the mode 2.
const Bytes kGetMode = words({0, 14});
const Bytes kModeReply = words({0, 14, 2, 0});

// A call on the target runs on the simulation thread and is answered from there; the receiving
// thread returns at once and answers another channel's own request meanwhile, and a channel's
// requests are answered in the order it sent them, whoever answers them.
TEST(REBOServerHandOver, TargetCallsRunOnTheSimulationThreadInEachChannelsOrder) {
    HandOverRig rig;
    std::thread::id ranOn;
    rig.target.script.fills["REBOExecGetMode"] = [&](const std::vector<void*>& outs) {
        ranOn = std::this_thread::get_id();
        *static_cast<uint32_t*>(outs[0]) = 2;
    };
    CapturingChannel a, b;
    rig.simulation.hold(true);
    rig.ask(a, kGetMode);
    // A call type without a handler is the server's own answer, after a's call.
    rig.ask(a, words({0, 38}));
    rig.ask(b, words({0, 38}));
    EXPECT_EQ(a.sentCount(), 0u);
    ASSERT_EQ(b.sentCount(), 1u);
    EXPECT_EQ(b.sentAt(0), words({0, 38, 2}));
    rig.simulation.hold(false);
    ASSERT_TRUE(vltest::waitUntil([&] { return a.sentCount() == 2; }));
    EXPECT_EQ(a.sentAt(0), kModeReply);
    EXPECT_EQ(a.sentAt(1), words({0, 38, 2}));
    EXPECT_EQ(ranOn, rig.simulation.thread.get_id());
    // Idle again: the channel's own requests are answered on the receiving thread at once.
    rig.ask(a, words({0, 38}));
    EXPECT_EQ(a.sentCount(), 3u);
}

// The simulation thread waits in a target's console-input callback for the client's input notice;
// the client's target call sent meanwhile waits for the simulation thread, but its input notice is
// taken at once and answered before the input goes on: the input completes, then the call is made
// and answered, its reply always after the notice's.
TEST(REBOServerHandOver, AClientsInputNoticeReachesASimulationThreadWaitingForItsInput) {
    HandOverRig rig;
    CapturingChannel ch;
    rig.client(ch, 0x70001, {REBO_CB_AppliInput});
    std::atomic<int> asked{0};
    rig.sender.answer(&ch, [&](const Bytes&) {
        return ++asked == 1 ? answer(1, words({0})) : answer(1, words({2}) + text("ok", false));
    });
    rig.target.script.fills["REBOExecGetMode"] = [](const std::vector<void*>& outs) {
        *static_cast<uint32_t*>(outs[0]) = 2;
    };
    char buffer[8] = {};
    uint32_t actual = 0;
    std::atomic<bool> inputDone{false};
    rig.simulation.post([&] {
        rig.server.appliInput(0, 8, &actual, buffer);
        inputDone = true;
    });
    ASSERT_TRUE(vltest::waitUntil([&] { return asked.load() == 1; }));
    rig.ask(ch, words({3, 1, 0, 14}));
    rig.ask(ch, words({3, 2, 0, 107, 0xFFFFFFFFu}));
    ASSERT_TRUE(vltest::waitUntil([&] { return inputDone.load(); }));
    EXPECT_EQ(std::string(buffer, actual), "ok");
    ASSERT_TRUE(vltest::waitUntil([&] { return ch.sentCount() == 2; }));
    // The notice is answered first; the call's reply follows once the input is done.
    EXPECT_EQ(ch.sentAt(0), words({3, 2, 0, 107, 0}));
    EXPECT_EQ(ch.sentAt(1), words({3, 1, 0, 14, 2, 0}));
    // The call's turn ends on the simulation thread after its reply went out: the channel outlives it.
    rig.simulation.post([] {});
    ASSERT_TRUE(vltest::waitUntil([&] { return rig.simulation.waiting() == 0; }));
}

// A client that leaves while its calls wait for the simulation thread: closing returns without
// waiting for that thread, the calls are not made, nothing is sent on the freed channel, and a later
// channel at the same address is served afresh.
TEST(REBOServerHandOver, CallsOfAChannelThatClosedAreNotMadeNorAnswered) {
    HandOverRig rig;
    CapturingChannel ch;
    rig.simulation.hold(true);
    rig.ask(ch, kGetMode);
    rig.ask(ch, words({0, 18}));
    rig.server.connectionClosed(&ch);
    rig.simulation.hold(false);
    ASSERT_TRUE(vltest::waitUntil([&] { return rig.simulation.waiting() == 0; }));
    rig.simulation.post([] {});
    ASSERT_TRUE(vltest::waitUntil([&] { return rig.simulation.waiting() == 0; }));
    EXPECT_EQ(rig.target.script.count("REBOExecGetMode"), 0u);
    EXPECT_EQ(rig.target.script.count("REBOExecStop"), 0u);
    EXPECT_EQ(ch.sentCount(), 0u);
    rig.ask(ch, words({0, 18}));
    ASSERT_TRUE(vltest::waitUntil([&] { return ch.sentCount() == 1; }));
    EXPECT_EQ(ch.sentAt(0), words({0, 18, 0}));
}

// A call whose channel closes while the simulation thread makes it is made, but its reply goes
// nowhere; the close returns (and its channel may be freed) only once the call is done with it.
TEST(REBOServerHandOver, TheReplyOfACallUnderWayWhenItsChannelClosesIsDropped) {
    HandOverRig rig;
    CapturingChannel ch;
    std::promise<void> entered, closing;
    std::atomic<bool> closeReturned{false};
    bool closeReturnedUnderTheCall = false;
    rig.target.script.fills["REBOExecGetMode"] = [&](const std::vector<void*>&) {
        entered.set_value();
        closing.get_future().wait();
        // A close that does not wait for the call returns at once.
        closeReturnedUnderTheCall =
            vltest::waitUntil([&] { return closeReturned.load(); }, std::chrono::milliseconds(300));
    };
    rig.ask(ch, kGetMode);
    ASSERT_EQ(entered.get_future().wait_for(vltest::kWaitLimit), std::future_status::ready);
    std::thread closer([&] {
        closing.set_value();
        rig.server.connectionClosed(&ch);
        closeReturned = true;
    });
    ASSERT_TRUE(vltest::waitUntil([&] { return closeReturned.load(); }));
    closer.join();
    rig.simulation.post([] {});
    ASSERT_TRUE(vltest::waitUntil([&] { return rig.simulation.waiting() == 0; }));
    rig.simulation.hold(true); // the last work has returned once the thread takes the hold
    EXPECT_FALSE(closeReturnedUnderTheCall);
    EXPECT_EQ(rig.target.script.count("REBOExecGetMode"), 1u);
    EXPECT_EQ(ch.sentCount(), 0u);
}

// Work the simulation thread will not run (the simulation going away) is refused with TargetBusy in
// the call's layout; a server deleted with work still queued is not called by it.
TEST(REBOServerHandOver, RefusedWorkIsAnsweredTargetBusyAndAGoneServerIsNotCalled) {
    vltest::ScriptedREBOTarget target;
    REBOCallReceiver replies;
    ScriptedSender sender;
    std::vector<std::function<void(bool)>> kept;
    CapturingChannel ch;
    {
        REBOServer server(&replies, &sender);
        server.setTarget(&target, nullptr);
        server.setExecutor([&](uint64_t, std::function<void(bool)> work) { kept.push_back(std::move(work)); });
        server.handleRequest(REBOMessage{uint32_t(kGetMode.size()), kGetMode.data(), &ch});
        ASSERT_EQ(kept.size(), 1u);
        kept[0](false);
        ASSERT_EQ(ch.sentCount(), 1u);
        EXPECT_EQ(ch.sentAt(0), words({0, 14, 0, 8}));
        server.handleRequest(REBOMessage{uint32_t(kGetMode.size()), kGetMode.data(), &ch});
        ASSERT_EQ(kept.size(), 2u);
    }
    kept[1](true);
    EXPECT_EQ(target.script.count("REBOExecGetMode"), 0u);
    EXPECT_EQ(ch.sentCount(), 1u);
}

// An executor that runs work at once (the simulation thread's own) serves the requests a channel
// pipelined behind a call in order, one after the other, not one inside the other.
TEST(REBOServerHandOver, AnExecutorThatRunsAtOnceServesPipelinedRequestsInOrderWithoutNesting) {
    vltest::ScriptedREBOTarget target;
    REBOCallReceiver replies;
    ScriptedSender sender;
    REBOServer server(&replies, &sender);
    server.setTarget(&target, nullptr);
    std::vector<std::function<void(bool)>> kept;
    bool atOnce = false;
    int depth = 0, deepest = 0;
    server.setExecutor([&](uint64_t, std::function<void(bool)> work) {
        if (!atOnce) return kept.push_back(std::move(work));
        deepest = std::max(deepest, ++depth);
        work(true);
        --depth;
    });
    CapturingChannel ch;
    const Bytes requests[] = {kGetMode, words({0, 18}), words({0, 38}), words({0, 17}), words({0, 18})};
    for (const Bytes& request : requests)
        server.handleRequest(REBOMessage{uint32_t(request.size()), request.data(), &ch});
    ASSERT_EQ(kept.size(), 1u);
    atOnce = true;
    ++depth;
    kept[0](true);
    --depth;
    ASSERT_EQ(ch.sentCount(), 5u);
    const Bytes expected[] = {words({0, 14, 0, 0}), words({0, 18, 0}), words({0, 38, 2}), words({0, 17, 0}),
                              words({0, 18, 0})};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(ch.sentAt(i), expected[i]) << i;
    EXPECT_EQ(deepest, 2);
}

} // namespace rebo_server_fanout_test

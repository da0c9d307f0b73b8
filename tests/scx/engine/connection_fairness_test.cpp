// Requests of debug connections wait for the simulation thread in a queue per connection, served in
// turn: a connection that floods the simulator delays itself, is refused beyond its share with an
// error answer, and what it left queued when it closed is still carried out, its answers going
// nowhere.  The test thread plays the
// simulation thread.  The engine is a process singleton; ctest runs each case in its own process.

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"
#include "tests/debug/tolvi/transport/transport_fixtures.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace connection_fairness_test {

using namespace tolvi::r0main;

class Recorder : public TolviInterface {
public:
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        messages.emplace_back(message, message + messageLengthWords(message[0]));
        return 0;
    }
    std::vector<std::vector<uint64_t>> messages;
};

class Fairness : public testing::Test {
protected:
    void SetUp() override {
        engine = vltest::createMarshallingEngine(&vltest::processController());
        global = engine->tolviGlobalInstance();
        // The target stands for a local instance; a and b for two connections that call it.
        target = global->registerChannel(&targetReceiver);
        a = global->registerTransportChannel(&aReceiver);
        b = global->registerTransportChannel(&bReceiver);
    }
    void TearDown() override {
        for (uint64_t channel : {target, a, b})
            if (channel != ~uint64_t(0)) global->unregisterChannel(channel);
    }

    // count requests of the connection's peer, numbered from first, posted from a transport's thread.
    void request(uint64_t channel, uint32_t first, uint32_t count) {
        std::thread([&] {
            for (uint32_t i = first; i < first + count; ++i) {
                const uint64_t message[3] = {kMessageRequest | kMessageVersion | 3,
                                             (channelCallerId(channel) << 32) | i, 77};
                engine->tolviHandleMessage(&targetReceiver, 77, message, 3);
            }
        }).join();
    }
    // The connection each delivered request came from, in delivery order.
    std::vector<uint64_t> deliveredFrom() const {
        std::vector<uint64_t> out;
        for (const auto& m : targetReceiver.messages)
            out.push_back(channelOfCaller(m[1] >> 32));
        return out;
    }

    scx::SimulationEngine* engine = nullptr;
    TolviGlobalInstance* global = nullptr;
    Recorder targetReceiver, aReceiver, bReceiver;
    uint64_t target = ~uint64_t(0), a = ~uint64_t(0), b = ~uint64_t(0);
};

TEST_F(Fairness, AnotherConnectionsRequestDoesNotWaitBehindAFlood) {
    request(a, 0, 50);
    request(b, 0, 1);
    engine->processDebug();
    const std::vector<uint64_t> from = deliveredFrom();
    ASSERT_EQ(from.size(), 51u);
    // In turn: one of a's, then b's, then the rest of a's.
    EXPECT_EQ(from[1], b);
    EXPECT_EQ(std::count(from.begin(), from.end(), a), 50);
}

TEST_F(Fairness, AConnectionBeyondItsShareIsAnsweredBusyAndOthersStillGetIn) {
    const uint32_t share = uint32_t(scx::SimulationEngine::kMaxQueuedPerConnection);
    request(a, 0, share + 2);
    request(b, 0, 1);
    // The two beyond the share are answered at once, through a's channel, with an error (the answers
    // do not queue behind a's requests).
    EXPECT_EQ(engine->queuedAsyncEvents(), share + 1);
    EXPECT_EQ(vltest::reportsOfType("target busy").size(), 1u);
    ASSERT_EQ(aReceiver.messages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<uint64_t>& answer = aReceiver.messages[i];
        ASSERT_GE(answer.size(), 4u);
        EXPECT_EQ(messageKind(answer[0]), messageKind(kMessageResponse));
        EXPECT_EQ(uint32_t(answer[1]), share + i);
        EXPECT_EQ(answer[3], uint64_t(E_internal_error));
    }
    engine->processDebug();
    const std::vector<uint64_t> from = deliveredFrom();
    EXPECT_EQ(from.size(), share + 1);
    EXPECT_EQ(std::count(from.begin(), from.end(), b), 1);
}

TEST_F(Fairness, WhatAClosedConnectionLeftQueuedIsStillCarriedOutInItsOrder) {
    request(a, 0, 5);
    request(b, 0, 1);
    global->unregisterChannel(a);
    a = ~uint64_t(0);
    engine->processDebug();
    // b's, which was waiting in its turn, then a's five in the order sent, under the caller whose
    // answers go nowhere.
    const uint64_t closed = channelOfCaller(kClosedChannelCaller);
    EXPECT_EQ(deliveredFrom(), (std::vector<uint64_t>{b, closed, closed, closed, closed, closed}));
    for (uint32_t i = 0; i < 5 && i + 1 < targetReceiver.messages.size(); ++i)
        EXPECT_EQ(uint32_t(targetReceiver.messages[i + 1][1]), i);
    EXPECT_TRUE(aReceiver.messages.empty());
}

// Over TCP: a peer pipelines more pings than it may leave unanswered and reads nothing; the server
// stops taking its messages there (TCP holds it back), a second peer's ping is answered with its
// result, and in the end every ping of the flood is answered too.  The flooding peer calls without an
// instance or as an instance it registered first: both are held back alike.  The pings are
// instance_ping2, which the simulation thread runs (instance_ping is answered where it arrives).
void floodWhileAnotherPings(scx::SimulationEngine* engine, TolviGlobalInstance* global, bool asInstance) {
    using transporttest::RawClient;
    tolvi::impl::TolviTcpServer server(global);
    const int port = transporttest::startOnFreshPort(server);
    ASSERT_GT(port, 0);
    RawClient flooder{uint16_t(port)}, client{uint16_t(port)};
    ASSERT_TRUE(transporttest::handshakeJson(flooder) && transporttest::handshakeJson(client));
    uint64_t caller = 0;
    if (asInstance) {
        flooder.send(transporttest::jsonFrame(
            R"({"jsonrpc":"2.0","id":1,"method":"instanceRegistry_registerInstance","params":{"instId":0,)"
            R"("instName":"client.flooder"}})"));
        ASSERT_TRUE(vltest::waitUntil([&] {
            engine->processDebug();
            flooder.poll();
            return flooder.received.find("\"instId\":") != std::string::npos;
        }));
        const size_t at = flooder.received.find("\"instId\":");
        caller = std::stoull(flooder.received.substr(at + 9)) << 32;
        flooder.received.clear();
    }
    const size_t held = tolvi::impl::TolviRpcAdapterTcp::kMaxUnansweredRequests;
    const size_t total = scx::SimulationEngine::kMaxQueuedPerConnection + 8;
    std::string flood;
    for (size_t i = 0; i < total; ++i)
        flood += transporttest::jsonFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(caller | (i + 1)) +
                                          R"(,"method":"instance_ping2","params":{"instId":0,"payload":1}})");
    flooder.send(flood);
    // Nothing runs yet: the server takes the flood up to the unanswered limit and no further.
    ASSERT_TRUE(vltest::waitUntil([&] { return engine->queuedAsyncEvents() == held; }));
    client.send(transporttest::jsonFrame(
        R"({"jsonrpc":"2.0","id":7777,"method":"instance_ping2","params":{"instId":0,"payload":42}})"));
    ASSERT_TRUE(vltest::waitUntil([&] { return engine->queuedAsyncEvents() == held + 1; }));
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(vltest::waitUntil([&] {
        engine->processDebug();
        client.poll();
        flooder.poll();
        return client.received.find("\"id\":7777") != std::string::npos &&
               count(flooder.received, "\"result\"") == total;
    }));
    EXPECT_NE(client.received.find("\"result\""), std::string::npos) << client.received;
    EXPECT_EQ(client.received.find("\"error\""), std::string::npos) << client.received;
    EXPECT_EQ(count(flooder.received, "\"error\""), 0u);
    server.stopServer();
}

TEST_F(Fairness, AWellBehavedClientIsAnsweredWhileAnotherFloods) {
    floodWhileAnotherPings(engine, global, false);
}

TEST_F(Fairness, AWellBehavedClientIsAnsweredWhileARegisteredInstanceFloods) {
    floodWhileAnotherPings(engine, global, true);
}

} // namespace connection_fairness_test

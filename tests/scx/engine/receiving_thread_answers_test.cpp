// A connection's pings and registry lookups are answered on the thread that received them, without
// the simulation thread, unless that connection has work queued for or running on the simulation
// thread: then they wait behind it, and a connection's requests take effect and are answered in the
// order it sent them.  Over real loopback connections; the test thread plays the simulation thread
// and runs nothing unless it calls processDebug.  The engine is a process singleton; ctest runs
// each case in its own process.

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"
#include "tests/debug/tolvi/transport/transport_fixtures.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace receiving_thread_answers_test {

using transporttest::RawClient;

std::string call(int id, const std::string& method, const std::string& params = "") {
    return transporttest::jsonFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                                    method + R"(","params":{"instId":0)" + (params.empty() ? "" : ",") +
                                    params + "}}");
}

// The frames a client received, in order.
std::vector<std::string> frames(const std::string& received) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = received.find("TolviJson:", at)) != std::string::npos;) {
        const size_t colon = received.find(':', at + 10);
        if (colon == std::string::npos) break;
        const size_t length = std::stoul(received.substr(at + 10, colon - at - 10));
        if (colon + 1 + length > received.size()) break;
        out.push_back(received.substr(colon + 1, length));
        at = colon + 1 + length;
    }
    return out;
}

class ReceivingThreadAnswers : public testing::Test {
protected:
    void SetUp() override {
        engine = vltest::createMarshallingEngine(&vltest::processController());
        global = engine->tolviGlobalInstance();
        server.reset(new tolvi::impl::TolviTcpServer(global));
        port = transporttest::startOnFreshPort(*server);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        // What the clients left queued goes with their connections.
        engine->processDebug();
        if (server) server->stopServer();
    }
    // Waits until the client holds count frames.
    static bool receive(RawClient& client, size_t count) {
        return vltest::waitUntil([&] {
            client.poll();
            return frames(client.received).size() >= count;
        });
    }

    scx::SimulationEngine* engine = nullptr;
    tolvi::r0main::TolviGlobalInstance* global = nullptr;
    std::unique_ptr<tolvi::impl::TolviTcpServer> server;
    int port = 0;
};

// The simulation thread runs nothing here: a ping and the registry's lookups are answered all the
// same, and nothing waits for it.
TEST_F(ReceivingThreadAnswers, PingAndRegistryLookupsAreAnsweredWhileTheSimulationThreadIsBlocked) {
    RawClient client{uint16_t(port)};
    ASSERT_TRUE(transporttest::handshakeJson(client));
    client.received.clear();
    client.send(call(1, "instance_ping", R"("payload":5)") + call(2, "instanceRegistry_getList") +
                call(3, "instanceRegistry_getInstanceInfoByName", R"("instName":"framework.GlobalInstance")") +
                call(4, "instanceRegistry_getInstanceInfoByInstId", R"("aInstId":0)"));
    ASSERT_TRUE(receive(client, 4)) << client.received;
    const std::vector<std::string> answers = frames(client.received);
    EXPECT_EQ(answers[0], R"({"jsonrpc":"2.0","id":1,"result":5})");
    EXPECT_NE(answers[1].find(R"("id":2,"result":[)"), std::string::npos) << answers[1];
    EXPECT_NE(answers[1].find(R"("instName":"framework.GlobalInstance")"), std::string::npos) << answers[1];
    EXPECT_EQ(answers[2], R"({"jsonrpc":"2.0","id":3,"result":{"instId":0,"instName":"framework.GlobalInstance"}})");
    EXPECT_EQ(answers[3], R"({"jsonrpc":"2.0","id":4,"result":{"instId":0,"instName":"framework.GlobalInstance"}})");
    EXPECT_EQ(engine->queuedAsyncEvents(), 0u);
}

// Requests sent back to back behind one that needs the simulation thread (a registration, then an
// unregistration) wait for it: nothing is answered before the simulation thread runs, then all in
// order, each seeing the effects of those before it.  Another connection is answered at once
// meanwhile, and the connection itself again once nothing of it waits.
TEST_F(ReceivingThreadAnswers, AConnectionsRequestsBehindSimulationWorkKeepTheirOrder) {
    RawClient client{uint16_t(port)}, other{uint16_t(port)};
    ASSERT_TRUE(transporttest::handshakeJson(client) && transporttest::handshakeJson(other));
    client.received.clear();
    other.received.clear();
    const std::string name = R"("instName":"client.ordered")";
    auto answersAfterSimulation = [&](size_t count) {
        // All of them queued: none was answered at once.
        EXPECT_EQ(engine->queuedAsyncEvents(), count);
        client.poll();
        EXPECT_EQ(client.received, "");
        std::vector<std::string> answers;
        EXPECT_TRUE(vltest::waitUntil([&] {
            engine->processDebug();
            client.poll();
            return (answers = frames(client.received)).size() >= count;
        })) << client.received;
        client.received.clear();
        answers.resize(count);
        return answers;
    };

    client.send(call(1, "instanceRegistry_registerInstance", name) +
                call(2, "instanceRegistry_getInstanceInfoByName", name) + call(3, "instance_ping", R"("payload":3)"));
    ASSERT_TRUE(vltest::waitUntil([&] { return engine->queuedAsyncEvents() == 3; }))
        << engine->queuedAsyncEvents() << " queued; received " << (client.poll(), client.received);
    std::vector<std::string> answers = answersAfterSimulation(3);
    const size_t at = answers[0].find(R"("instId":)");
    ASSERT_NE(at, std::string::npos) << answers[0];
    const std::string id = answers[0].substr(at + 9, answers[0].find(',', at) - at - 9);
    const std::string info = R"("result":{"instId":)" + id + R"(,"instName":"client.ordered"}})";
    EXPECT_EQ(answers[0], R"({"jsonrpc":"2.0","id":1,)" + info);
    EXPECT_EQ(answers[1], R"({"jsonrpc":"2.0","id":2,)" + info);
    EXPECT_EQ(answers[2], R"({"jsonrpc":"2.0","id":3,"result":3})");

    client.send(call(4, "instanceRegistry_unregisterInstance", R"("aInstId":)" + id) +
                call(5, "instanceRegistry_getInstanceInfoByName", name) + call(6, "instance_ping", R"("payload":6)"));
    ASSERT_TRUE(vltest::waitUntil([&] { return engine->queuedAsyncEvents() == 3; }))
        << engine->queuedAsyncEvents() << " queued; received " << (client.poll(), client.received);
    other.send(call(9, "instance_ping", R"("payload":9)"));
    ASSERT_TRUE(receive(other, 1)) << other.received;
    EXPECT_EQ(frames(other.received)[0], R"({"jsonrpc":"2.0","id":9,"result":9})");
    answers = answersAfterSimulation(3);
    EXPECT_EQ(answers[0], R"({"jsonrpc":"2.0","id":4,"result":null})");
    EXPECT_NE(answers[1].find(R"("id":5,"error")"), std::string::npos) << answers[1];
    EXPECT_EQ(answers[2], R"({"jsonrpc":"2.0","id":6,"result":6})");

    client.send(call(7, "instanceRegistry_getInstanceInfoByName", name));
    ASSERT_TRUE(receive(client, 1)) << client.received;
    EXPECT_NE(frames(client.received)[0].find(R"("id":7,"error")"), std::string::npos) << client.received;
    EXPECT_EQ(engine->queuedAsyncEvents(), 0u);
}

// A notification names no connection it came from: until the simulation thread has run it, the
// thread that received it answers nothing at once, so a ping sent after it is not answered before it.
TEST_F(ReceivingThreadAnswers, APingWaitsBehindTheConnectionsNotification) {
    RawClient client{uint16_t(port)};
    ASSERT_TRUE(transporttest::handshakeJson(client));
    client.received.clear();
    client.send(transporttest::jsonFrame(R"({"jsonrpc":"2.0","method":"instance_ping2","params":{"instId":0}})") +
                call(1, "instance_ping", R"("payload":1)"));
    ASSERT_TRUE(vltest::waitUntil([&] { return engine->queuedAsyncEvents() == 2; }))
        << engine->queuedAsyncEvents() << " queued; received " << (client.poll(), client.received);
    client.poll();
    EXPECT_EQ(client.received, "");
    ASSERT_TRUE(vltest::waitUntil([&] {
        engine->processDebug();
        client.poll();
        return !frames(client.received).empty();
    })) << client.received;
    EXPECT_EQ(frames(client.received), std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":1})"});
}

} // namespace receiving_thread_answers_test

// The connection server over real TCP, driven by the Python client: binding a channel by name,
// connection requests, disconnections reaching the call layer, callbacks with sequence numbers, and
// the start and stop lines.
#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/rebo_call_layer.h"
#include "debug/rebo_remote/rebo_comm_log.h"
#include "debug/rebo_remote/rebo_conn_server.h"
#include "debug/rebo_remote/rebo_host_interfaces.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

namespace {

using namespace rebotest;
using namespace ruravi;
using Bytes = std::vector<uint8_t>;

// The connection-request server: a fixed reply, and the requests it was given.
struct FixedRequests : IConnectionRequestServer {
    std::mutex mutex;
    std::vector<Bytes> seen;
    std::vector<uint8_t> handleRequest(const uint8_t* request, uint32_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(request, request + size);
        return {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'o', 'k'};
    }
};

// The server side as the registry assembles it: call layer, connection server and one target.
struct Rig {
    REBOMarshaller marshaller;
    REBOCallSender sender;
    REBOCallReceiver receiver;
    REBOConnectionCB connectionCB;
    RecordingServer target;
    ConnServer* server = ConnServer::getInstance();

    explicit Rig(int timeoutMs = 20000)
        : sender(timeoutMs, &marshaller), connectionCB(&sender, &receiver, &marshaller, true) {
        target.responses = &receiver;
    }
    ~Rig() {
        server->stop();
        ConnServer::destroyInstance();
        setREBOConnectionRequestServer(nullptr);
    }
    bool start() {
        server->registerTarget("cpu0", &target);
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int p = vltest::freshLoopbackPort();
            server->initialize("localhost", p, p, &connectionCB);
            if (server->start()) break;
        }
        if (!server->running()) return false;
        server->enableConnections();
        return true;
    }
    std::string port() const { return std::to_string(server->getPort()); }
};

TEST(ConnServer, BindsByExactNameAndLaterFramesReachTheCallLayer) {
    LevelGuard level(0);
    Rig rig;
    ASSERT_TRUE(rig.start());
    auto py = pythonClient();
    ASSERT_EQ(py->ask("open " + rig.port()).rfind("open ", 0), 0u);
    // Neither a short frame, nor a name without its NUL, nor another first word, nor a name
    // that is not registered byte for byte is answered; the channel stays usable.
    EXPECT_EQ(py->ask("raw 0700"), "sent");
    EXPECT_EQ(py->ask("raw 0700000063707530"), "sent"); // "cpu0" without NUL
    EXPECT_EQ(py->ask("raw 0500000063707530"), "sent");
    for (const char* name : {"CPU0", "cpu", "cpu0x"})
        EXPECT_EQ(py->ask(std::string("connect ") + name), "sent");
    EXPECT_EQ(py->ask("connect cpu0"), "sent");
    EXPECT_EQ(py->ask("recv"), "frame 0700000000000000");
    EXPECT_EQ(py->ask("call 2 9"), "sent");
    // The echo of the target is the next frame: nothing else was answered before.
    EXPECT_EQ(py->ask("recv"), "frame 000000000200000009000000");
    ASSERT_EQ(rig.target.requestCount(), 1u);
    EXPECT_NE(rig.target.requests[0].first, nullptr);
    EXPECT_EQ(rig.target.requests[0].first->getService(), &rig.target);
    // A bound channel's frame beginning with 7 goes to the call layer too (dropped there as type 7).
    EXPECT_EQ(py->ask("connect cpu0"), "sent");
    EXPECT_EQ(py->ask("call 3"), "sent");
    EXPECT_EQ(py->ask("recv"), "frame 0000000003000000");
    EXPECT_EQ(rig.target.requestCount(), 2u);
}

TEST(ConnServer, ConnectionRequestIsHandedToTheRequestServerAndAnsweredAsOneFrame) {
    LevelGuard level(0);
    Rig rig;
    FixedRequests requests;
    setREBOConnectionRequestServer(&requests);
    ASSERT_TRUE(rig.start());
    auto py = pythonClient();
    ASSERT_EQ(py->ask("open " + rig.port()).rfind("open ", 0), 0u);
    EXPECT_EQ(py->ask("call 6 1"), "sent");
    EXPECT_EQ(py->ask("recv"), "frame 0000000003000000000000006f6b");
    std::lock_guard<std::mutex> lock(requests.mutex);
    ASSERT_EQ(requests.seen.size(), 1u);
    EXPECT_EQ(hex(requests.seen[0]), "000000000600000001000000");
    EXPECT_EQ(rig.target.requestCount(), 0u);
}

TEST(ConnServer, TheClientDecodesTheTargetListOfTheRealRequestServer) {
    LevelGuard level(0);
    Rig rig;
    PortMapDatabase portMap("target.xml");
    portMap.setStartTime("Thu Jan  1 00:00:00 1970");
    portMap.add(std::unique_ptr<PortMapEntry>(new PortMapEntry("core", "cpu0", "6666")));
    portMap.add(std::unique_ptr<PortMapEntry>(new PortMapEntry("timer", "tmr", " 42x")));
    REBOConnServer requests(portMap, nullptr);
    setREBOConnectionRequestServer(&requests);
    ASSERT_TRUE(rig.start());
    auto py = pythonClient();
    ASSERT_EQ(py->ask("open " + rig.port()).rfind("open ", 0), 0u);
    EXPECT_EQ(py->ask("targets"), "targets " + portMap.pid() + "|" + portMap.hostname() + "|" +
                                      portMap.workingDirectory() + "|" + portMap.user() +
                                      "|Thu Jan  1 00:00:00 1970|keltis|2|cpu0|core|6666|tmr|timer|42|0");
}

TEST(ConnServer, OnlyABoundClientsDisconnectReachesTheCallLayerOnce) {
    LevelGuard level(0);
    Rig rig;
    ASSERT_TRUE(rig.start());
    auto unbound = pythonClient();
    auto bound = pythonClient();
    ASSERT_EQ(unbound->ask("open " + rig.port()).rfind("open ", 0), 0u);
    ASSERT_EQ(bound->ask("open " + rig.port()).rfind("open ", 0), 0u);
    EXPECT_EQ(bound->ask("connect cpu0"), "sent");
    EXPECT_EQ(bound->ask("recv"), "frame 0700000000000000");
    EXPECT_EQ(bound->ask("call 1"), "sent");
    EXPECT_EQ(bound->ask("recv"), "frame 0000000001000000");
    EXPECT_EQ(unbound->ask("close"), "closed");
    // Two round trips later the receiver has passed over the unbound client's end.
    for (const char* id : {"2", "3"}) {
        EXPECT_EQ(bound->ask(std::string("call ") + id), "sent");
        EXPECT_EQ(bound->ask("recv").rfind("frame 00000000", 0), 0u);
    }
    EXPECT_EQ(rig.target.closedCount(), 0u);
    EXPECT_EQ(bound->ask("close"), "closed");
    ASSERT_TRUE(vltest::waitUntil([&] { return rig.target.closedCount() == 1; }));
    std::lock_guard<std::mutex> lock(rig.target.mutex);
    EXPECT_EQ(rig.target.closed[0], rig.target.requests[0].first);
}

// A callback to a client of version 7.1: the client sees the envelope and the number; an answer
// with another number is not taken (the call times out), the next call's right answer is.
TEST(ConnServer, CallbacksCarrySequenceNumbersThatTheAnswerMustMatch) {
    LevelGuard level(0);
    vltest::ScopedEnv timeoutSetting("SERVER_REBO_TIMEOUT", "1500");
    int timeout = 0;
    ASSERT_TRUE(getEnvironmentInt("SERVER", "REBO_TIMEOUT", timeout, 5000));
    Rig rig(timeout);
    ASSERT_TRUE(rig.start());
    auto py = pythonClient();
    ASSERT_EQ(py->ask("open " + rig.port()).rfind("open ", 0), 0u);
    EXPECT_EQ(py->ask("connect cpu0"), "sent");
    EXPECT_EQ(py->ask("recv"), "frame 0700000000000000");
    EXPECT_EQ(py->ask("call 1"), "sent");
    EXPECT_EQ(py->ask("recv"), "frame 0000000001000000");
    ASSERT_EQ(rig.target.requestCount(), 1u);
    IChannel* channel = rig.target.requests[0].first;
    channel->setVersion(0x70001); // as the version command of the target server does

    auto callback = [&](uint32_t value) {
        return std::async(std::launch::async, [&rig, channel, value] {
            std::vector<uint8_t> buffer(kREBOEnvelopeSpace, 0);
            for (uint32_t w : {1u, 5u, value})
                for (int b = 0; b < 4; ++b)
                    buffer.push_back(uint8_t(w >> (8 * b)));
            return rig.sender.call(REBOOutgoing{buffer.data() + kREBOEnvelopeSpace, 12, uint32_t(kREBOEnvelopeSpace)},
                                   channel);
        });
    };
    testing::internal::CaptureStderr();
    auto first = callback(42);
    EXPECT_EQ(py->ask("callback"), "words 3 0 1 5 42");
    EXPECT_EQ(py->ask("respond 1 5"), "sent");
    EXPECT_TRUE(first.get().empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cond timeout"), std::string::npos);

    auto second = callback(43);
    EXPECT_EQ(py->ask("callback"), "words 3 1 1 5 43");
    EXPECT_EQ(py->ask("respond 1 5"), "sent");
    const Bytes answer = second.get();
    EXPECT_EQ(hex(answer), "03000000010000000200000005000000" "00000000");
}

TEST(ConnServer, StopBeforeStartAndStartTwice) {
    LevelGuard level(2);
    ConnServer* server = ConnServer::getInstance();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(server->stop());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "server:REBOComm: ConnServer wasn't running\n");
    rebocomm::setLogLevel(0);
    Rig rig;
    ASSERT_TRUE(rig.start());
    const int port = rig.server->getPort();
    // The range is that one port: listening again would fail.
    EXPECT_TRUE(rig.server->start());
    EXPECT_EQ(rig.server->getPort(), port);
    TCPIPConnection client;
    EXPECT_TRUE(client.connectToServer("localhost", port));
}

TEST(ConnServer, StartUpLinesAtLevelThreeAndOtherLevelsLeaveItAlone) {
    LevelGuard level(0);
    for (const char* text : {"7", "-1", "x"}) {
        vltest::ScopedEnv log("REBO_COMM_LOG", text);
        ConnServer::getInstance()->initialize("localhost", 1, 1, nullptr);
        EXPECT_EQ(rebocomm::logLevel(), 0) << text;
        ConnServer::destroyInstance();
    }
    vltest::ScopedEnv log("REBO_COMM_LOG", "3");
    Rig rig;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rig.start());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rebocomm::logLevel(), 3);
    const std::string port = rig.port();
    for (const std::string& line :
         {std::string("server:REBOComm: ConnServer initialized successfully\n"),
          "server:REBOComm: Server listening on port = " + port + "\n",
          std::string("server:REBOComm: ConnServer started successfully\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_LT(out.find("initialized"), out.find("listening"));
    EXPECT_LT(out.rfind("listening"), out.find("started successfully"));
    rebocomm::setLogLevel(0);
}

} // namespace

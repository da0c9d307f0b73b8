// Callbacks as a client sees them over TCP: the Python client, written from the protocol's
// description, selects the simulation with its own handles and receives the simulation's notices,
// and receives a target's mode changes and console output, which it answers.
#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/rebo_server.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_rebo_target.h"

#include <gtest/gtest.h>

#include <future>

namespace rebo_server_client_test {

using namespace ruravi;
using rebotest::words;
using rebotest::Bytes;
using rebotest::operator+;

std::string hex(const Bytes& b) {
    return rebotest::hexOf(b.data(), b.size());
}

Bytes u64(uint64_t v) {
    return words({uint32_t(v), uint32_t(v >> 32)});
}

// A target server and the broker's server behind the connection server, on one call layer.
struct Rig {
    vltest::FakeREBOSimulation simulation;
    vltest::FakeREBOBroker broker;
    vltest::ScriptedREBOTarget target;
    REBOMarshaller marshaller;
    REBOCallSender sender{20000, &marshaller};
    REBOCallReceiver receiver;
    REBOConnectionCB connectionCB{&sender, &receiver, &marshaller, true};
    REBOServer targetServer{&receiver, &sender};
    REBOServer brokerServer{&receiver, &sender};
    ConnServer* front = ConnServer::getInstance();
    std::unique_ptr<vltest::LineChild> py = rebotest::pythonClient();

    Rig() {
        REBOSimulationInfo_t info{};
        broker.simulations = {{info, &simulation}};
        targetServer.setTarget(&target, nullptr);
        brokerServer.setBroker(&broker);
    }
    ~Rig() {
        front->stop();
        ConnServer::destroyInstance();
    }
    bool start() {
        front->registerTarget("cpu0", &targetServer);
        front->registerTarget("_BROKER_CHANNEL_", &brokerServer);
        return rebotest::startOnSomePort(*front, &connectionCB);
    }
    // Opens a session bound to the target of that name.
    void bind(const std::string& name) {
        ASSERT_EQ(py->ask("open " + std::to_string(front->getPort())).rfind("open ", 0), 0u);
        ASSERT_EQ(py->ask("connect " + name), "sent");
        ASSERT_EQ(py->ask("recv"), "frame 0700000000000000");
    }
};

TEST(REBOServerClient, TheClientSelectsTheSimulationAndGetsItsNoticesUnderItsHandles) {
    rebotest::LevelGuard level(0);
    Rig rig;
    ASSERT_TRUE(rig.start());
    rig.bind("_BROKER_CHANNEL_");
    ASSERT_EQ(rig.py->ask("announce 7.1"), "announced 70001");
    ASSERT_EQ(rig.py->ask("raw " + hex(words({0, 163, 5}) + u64(0x1111) + u64(0x2222) + Bytes{1, 1, 1})), "sent");
    EXPECT_EQ(rig.py->ask("recv"), "frame " + hex(words({0, 163}) + u64(uint64_t(uintptr_t(&rig.simulation)))));
    ASSERT_EQ(rig.broker.selections.size(), 1u);
    // The simulation reaches the server's own faces, which pass each notice on.
    REBOSimulationCallback* notices = rig.broker.selections[0].simulationCallback;
    REBOErrorCallback* errors = rig.broker.selections[0].errorCallback;
    notices->simMessage("hello");
    errors->Error(2, 3, -1, "bad");
    notices->simShutdown();
    notices->simKilled();
    EXPECT_EQ(rig.py->ask("cb"), "callback 0 167 8738 hello");
    EXPECT_EQ(rig.py->ask("cb"), "callback 0 166 4369 2 3 4294967295 bad");
    EXPECT_EQ(rig.py->ask("cb"), "callback 0 168 8738");
    EXPECT_EQ(rig.py->ask("cb"), "callback 0 169 8738");
    EXPECT_EQ(rig.py->ask("close"), "closed");
}

TEST(REBOServerClient, ABoundClientGetsModeChangesAndAnswersConsoleOutput) {
    rebotest::LevelGuard level(0);
    Rig rig;
    ASSERT_TRUE(rig.start());
    rig.bind("cpu0");
    // At 2.0 the registration carries 14 flags.
    Bytes flags(14, 0);
    flags[REBO_CB_AppliOutput] = 1;
    flags[REBO_CB_ModeChange] = 1;
    ASSERT_EQ(rig.py->ask("raw " + hex(words({0, 4}) + flags)), "sent");
    EXPECT_EQ(rig.py->ask("recv"), "frame " + hex(words({0, 4, 0})));
    rig.targetServer.modeChange(2, 7);
    EXPECT_EQ(rig.py->ask("cb"), "callback - 5 2 7");
    uint32_t actual = 0;
    auto output = std::async(std::launch::async, [&] { rig.targetServer.appliOutput(0, 5, &actual, "hello"); });
    EXPECT_EQ(rig.py->ask("cb"), "callback - 2 0 68656c6c6f");
    EXPECT_EQ(rig.py->ask("answer 2 " + hex(words({5}))), "sent");
    output.get();
    EXPECT_EQ(actual, 5u);
    EXPECT_EQ(rig.py->ask("close"), "closed");
}

} // namespace rebo_server_client_test

// service_connect against a second process with its own global instance and server: the instance
// it serves joins this registry through the connection and calls across; the connection's rules,
// its removal and its waiting callers.
#include "debug/tolvi/transport/tolvi_service_client.h"
#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/debug/tolvi/global/peer_test_support.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace gitest {
namespace {

using namespace std::chrono;

// client.test with local_add, which the other process calls.
class Local {
public:
    explicit Local(TolviGlobalInstance& gi) : instance(&gi, "client.test", kTolviThrowOnFailedRegistration) {
        const char* info = R"({"description":"x","args":{"a":{"type":"NumberU64"},"b":{"type":"NumberU64"}},)"
                           R"("retval":{"type":"NumberU64"}})";
        instance.decoder().registerFunction(this, "local_add", &Local::add, info, "Local");
    }
    void add(TolviReceivedRequest& request) {
        uint64_t a = 0, b = 0;
        request.getArgU64(TolviPackedString("a"), a);
        request.getArgU64(TolviPackedString("b"), b);
        request.beginResult().appendU64(a + b);
        if (const uint64_t* r = request.getResponse()) instance.callState().router->tolviHandleMessage(r);
    }
    TolviInstance instance;
};

auto target(const std::string& host, uint64_t port) {
    return [=](TolviU64JsonWriter& p) {
        p.addMemberString(TolviPackedString("hostname"), host);
        p.addMemberU64(TolviPackedString("port"), port);
    };
}

TEST(ServiceConnect, AnotherProcessJoinsCallsAcrossAndLeaves) {
    TolviGlobalInstance gi;
    Local local(gi);
    peertest::Child peer({VLTEST_TOLVI_SERVICE_PEER, std::to_string(uint16_t(vltest::freshLoopbackPort()))});
    const std::string portLine = peer.readLine();
    ASSERT_EQ(portLine.substr(0, 5), "port ") << portLine;
    const uint64_t port = std::stoull(portLine.substr(5));

    TolviMessageView r = call(local.instance, "service_connect", 0, target("127.0.0.1", port));
    ASSERT_EQ(r.errorCode, 0) << r.params;
    const std::string registered = peer.readLine();
    ASSERT_EQ(registered.substr(0, 11), "registered ") << registered;
    const uint64_t remoteId = std::stoull(registered.substr(11));
    EXPECT_EQ(gi.instanceNameOf(remoteId), "component.remote.echo");
    EXPECT_FALSE(gi.isInProcessInstance(remoteId));

    // Its calls into this process, and the rule for peers on this side of a connection.
    EXPECT_EQ(peer.readLine(),
              "byname 0 {\"instId\":" + std::to_string(local.instance.getInstanceInfo().instId) +
                  ",\"instName\":\"client.test\"}");
    EXPECT_EQ(peer.readLine(), "add 0 5");
    EXPECT_EQ(peer.readLine(), "stop " + std::to_string(E_function_not_supported_by_instance));

    // The same key again is refused and the first connection keeps working.
    r = call(local.instance, "service_connect", 0, target("127.0.0.1", port));
    EXPECT_EQ(r.errorCode, E_already_connected);
    EXPECT_EQ(gi.serviceClient()->connectionCount(), 1u);

    // A caller waits for the other process, which then goes away: the wait ends with the
    // connection, long before the time allowed for peers, and its instance leaves the registry.
    auto pending = std::async(std::launch::async, [&] {
        const auto start = steady_clock::now();
        const TolviMessageView all = call(local.instance, "perInstanceExecution_getStateAll", 0);
        return std::make_pair(all, duration_cast<milliseconds>(steady_clock::now() - start).count());
    });
    EXPECT_EQ(peer.readLine(), "getState received");
    peer.finish();
    ASSERT_EQ(pending.wait_for(seconds(30)), std::future_status::ready);
    const auto result = pending.get();
    EXPECT_EQ(result.first.errorCode, 0);
    EXPECT_LT(result.second, 4500);
    EXPECT_TRUE(vltest::waitUntil([&] { return gi.serviceClient()->connectionCount() == 0; }));
    EXPECT_TRUE(vltest::waitUntil([&] { return gi.instanceNameOf(remoteId).empty(); }));

    // The key is free again.
    r = call(local.instance, "service_disconnect", 0, target("127.0.0.1", port));
    EXPECT_EQ(r.errorCode, E_not_connected);
}

// A server whose backlog is full takes no connection: the attempt ends with the time-out, not when
// the kernel gives up.
TEST(ServiceConnect, AServerThatAcceptsNothingTimesOut) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len));
    ASSERT_EQ(0, ::listen(listener, 0));
    // Connections nobody accepts fill the queue; later ones wait for an answer that never comes.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    TolviGlobalInstance gi;
    tolvi::impl::TolviServiceClient client(&gi);
    std::string text;
    const auto start = steady_clock::now();
    std::future<int32_t> attempt = std::async(std::launch::async, [&] {
        return client.connectService("127.0.0.1", ntohs(a.sin_port), 300, text);
    });
    const bool ended = attempt.wait_for(vltest::kWaitLimit) == std::future_status::ready;
    // Without the time-out the attempt ends only when the server goes away.
    ::close(listener);
    EXPECT_TRUE(ended);
    EXPECT_EQ(int32_t(E_timeout), attempt.get());
    if (ended) {
        EXPECT_GE(steady_clock::now() - start, milliseconds(300));
    }
    EXPECT_EQ(0u, client.connectionCount());
    for (int fd : fillers)
        ::close(fd);
}

TEST(ServiceConnect, DisconnectClosesAndTheKeyIsFreeAgain) {
    TolviGlobalInstance gi;
    Local local(gi);
    peertest::Child peer({VLTEST_TOLVI_SERVICE_PEER, std::to_string(uint16_t(vltest::freshLoopbackPort()))});
    const std::string portLine = peer.readLine();
    ASSERT_EQ(portLine.substr(0, 5), "port ") << portLine;
    const uint64_t port = std::stoull(portLine.substr(5));
    ASSERT_EQ(call(local.instance, "service_connect", 0, target("127.0.0.1", port)).errorCode, 0);
    const std::string registered = peer.readLine();
    ASSERT_EQ(registered.substr(0, 11), "registered ");
    const uint64_t remoteId = std::stoull(registered.substr(11));
    for (int i = 0; i < 3; ++i)
        peer.readLine();
    // The high bits of the port are not part of the key.
    const TolviMessageView r =
        call(local.instance, "service_disconnect", 0, target("127.0.0.1", port + 65536));
    EXPECT_EQ(r.errorCode, 0) << r.params;
    // The event thread is woken: the connection and its instance go without other traffic.
    EXPECT_TRUE(vltest::waitUntil([&] { return gi.serviceClient()->connectionCount() == 0; }));
    EXPECT_TRUE(vltest::waitUntil([&] { return gi.instanceNameOf(remoteId).empty(); }));
}

} // namespace
} // namespace gitest

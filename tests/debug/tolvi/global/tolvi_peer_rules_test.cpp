// What a debugger connected over TCP may call on this process, checked with a Python client.
#include "debug/tolvi/transport/tolvi_tcp_server.h"
#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/debug/tolvi/global/peer_test_support.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gitest {
namespace {

const std::string kRefused = "err 57616 ";

// A global instance with its server started the way a host starts it, and a Python debugger on it.
class PeerRules : public ::testing::Test {
protected:
    void SetUp() override {
        const uint64_t low = uint16_t(vltest::freshLoopbackPort());
        const TolviMessageView r = call(caller, "tcpServer_start", 0, [&](TolviU64JsonWriter& p) {
            p.addMemberU64(TolviPackedString("minPort"), low);
            p.addMemberU64(TolviPackedString("maxPort"), low + 40);
        });
        ASSERT_EQ(r.errorCode, 0) << r.params;
        port = std::stoul(r.params);
    }
    std::unique_ptr<peertest::Child> client() {
        std::unique_ptr<peertest::Child> c(
            new peertest::Child({vltest::pythonPath(), peertest::peerClientScript(), std::to_string(port)}));
        EXPECT_EQ(c->readLine(), "TolviRpc/1.0 200 OK");
        return c;
    }

    TolviGlobalInstance gi;
    TolviInstance caller{&gi, "client.test", kTolviThrowOnFailedRegistration};
    unsigned long port = 0;
};

TEST_F(PeerRules, RegistryFunctionsFromAPythonClient) {
    TolviInstance ram(&gi, "component.root.ram", 0), bank(&gi, "component.root.ram.bank0", 0),
        device(&gi, "component.root.ramdevice", 0);
    auto py = client();
    const std::string reg = py->ask("register client.py");
    ASSERT_EQ(reg.substr(0, 3), "ok ") << reg;
    EXPECT_NE(reg.find("\"instName\":\"client.py\""), std::string::npos) << reg;
    // A clashing name with uniquify comes back suffixed.
    EXPECT_NE(
        py->ask("call 0 instanceRegistry_registerInstance {\"instName\":\"client.py\",\"uniquify\":true}")
            .find("\"instName\":\"client.py_1\""),
        std::string::npos);
    EXPECT_EQ(py->ask("call 0 instanceRegistry_registerInstance {\"instName\":\"client.py\"}"),
              "err 57615 instance \"client.py\" already registered and uniquify=false");

    const std::string ids =
        std::to_string(ram.getInstanceInfo().instId) + "," + std::to_string(bank.getInstanceInfo().instId);
    EXPECT_EQ(py->ask("call 0 instanceRegistry_getList {\"prefix\":\"component.root.ram\"}"),
              "ok [{\"instId\":" + std::to_string(ram.getInstanceInfo().instId) +
                  ",\"instName\":\"component.root.ram\"},{\"instId\":" +
                  std::to_string(bank.getInstanceInfo().instId) +
                  ",\"instName\":\"component.root.ram.bank0\"}]");
    const std::string all = py->ask("call 0 instanceRegistry_getList {}");
    EXPECT_EQ(all.find("ok [{\"instId\":0,\"instName\":\"framework.GlobalInstance\"}"), 0u) << all;
    EXPECT_NE(all.find("component.root.ramdevice"), std::string::npos);
    EXPECT_EQ(py->ask("call 0 instanceRegistry_getInstanceInfoByName {\"instName\":\"component.root.ram\"}"),
              "ok {\"instId\":" + std::to_string(ram.getInstanceInfo().instId) +
                  ",\"instName\":\"component.root.ram\"}");
    EXPECT_EQ(py->ask("call 0 instanceRegistry_getInstanceInfoByName {\"instName\":\"component.none\"}"),
              "err 57647 instance with this name is not registered in the instance registry");
    EXPECT_EQ(py->ask("call 0 instanceRegistry_getInstanceInfoByInstId {\"aInstId\":4000}"),
              "err 57600 instance with this id is not registered in the instance registry");
}

// Each rule answers E_function_not_supported_by_instance naming it; the process is unchanged.
TEST_F(PeerRules, ControlFunctionsAreRefusedToPeers) {
    auto py = client();
    ASSERT_EQ(py->ask("register client.py").substr(0, 3), "ok ");
    const uint64_t local = caller.getInstanceInfo().instId;
    const struct {
        std::string command;
        std::string rule;
    } cases[] = {
        {"call 0 tcpServer_stop {}", "tcpServer_stop is not available to peers"},
        {"call 0 tcpServer_start {\"connectionSpec\":\"tcpserver\"}", "tcpServer_start is not available"},
        {"call 0 service_connect {\"hostname\":\"127.0.0.1\",\"port\":1}",
         "service_connect is not available"},
        {"call 0 plugin_load {\"path\":\"/lib/x86_64-linux-gnu/libm.so.6\"}", "TOLVI_ALLOW_PEER_CONTROL"},
        {"call " + std::to_string(local) + " instance_getCppInterfaceTolviInstance {}", "addresses"},
        {"call " + std::to_string(local) + " instance_registerProxyFunction {\"name\":\"f\"}",
         "instance_registerProxyFunction is not available"},
        {"call 0 instance_unregisterProxyFunction {\"name\":\"f\"}", "instance_unregisterProxyFunction"},
        {"call 0 instanceRegistry_unregisterInstance {\"aInstId\":0}", "registered through that connection"},
        {"call 0 instanceRegistry_unregisterInstance {\"aInstId\":" + std::to_string(local) + "}",
         "registered through that connection"},
    };
    for (const auto& c : cases) {
        const std::string answer = py->ask(c.command);
        EXPECT_EQ(answer.substr(0, kRefused.size()), kRefused) << c.command << " -> " << answer;
        EXPECT_NE(answer.find(c.rule), std::string::npos) << c.command << " -> " << answer;
    }
    // Nothing changed: the server runs, the local instance is registered.
    EXPECT_NE(gi.tcpServer(), nullptr);
    EXPECT_EQ(gi.instanceNameOf(local), "client.test");
    // A notification is dropped as silently as it came.
    EXPECT_EQ(py->ask("notify 0 tcpServer_stop {}"), "sent");
    EXPECT_EQ(py->ask("call 0 instanceRegistry_getInstanceInfoByInstId {\"aInstId\":0}"),
              "ok {\"instId\":0,\"instName\":\"framework.GlobalInstance\"}");
    EXPECT_NE(gi.tcpServer(), nullptr);
    // In-process callers keep every function.
    EXPECT_EQ(call(caller, "service_disconnect", 0,
                   [](TolviU64JsonWriter& p) {
                       p.addMemberString(TolviPackedString("hostname"), "h");
                       p.addMemberU64(TolviPackedString("port"), 1);
                   })
                  .errorCode,
              E_internal_error);
}

TEST_F(PeerRules, PeersRemoveOnlyTheirOwnInstances) {
    auto py = client();
    auto other = client();
    const std::string mine = py->ask("register client.py");
    ASSERT_EQ(mine.substr(0, 3), "ok ");
    const std::string theirs = other->ask("register client.other");
    ASSERT_EQ(theirs.substr(0, 3), "ok ");
    const std::string theirId =
        theirs.substr(theirs.find("\"instId\":") + 9, theirs.find(',') - theirs.find("\"instId\":") - 9);
    const std::string myId =
        mine.substr(mine.find("\"instId\":") + 9, mine.find(',') - mine.find("\"instId\":") - 9);
    EXPECT_EQ(py->ask("call 0 instanceRegistry_unregisterInstance {\"aInstId\":" + theirId + "}")
                  .substr(0, kRefused.size()),
              kRefused);
    EXPECT_EQ(gi.instanceNameOf(std::stoull(theirId)), "client.other");
    // Its own instance: removed, and the answer still reaches it.
    EXPECT_EQ(py->ask("call 0 instanceRegistry_unregisterInstance {\"aInstId\":" + myId + "}"), "ok null");
    EXPECT_EQ(gi.instanceNameOf(std::stoull(myId)), "");
}

// With the opt-in, peers may load the libraries of the allow-list and connect to other servers.
TEST(PeerRulesOptIn, AllowListDecidesWhichPluginsPeersLoad) {
    vltest::TempDir dir;
    const std::string allowed = dir.file("allowed.so");
    ASSERT_EQ(std::system(("cp " + std::string(VLTEST_TOLVI_PLUGIN) + " " + allowed).c_str()), 0);
    const std::string other = dir.file("other.so");
    ASSERT_EQ(std::system(("cp " + std::string(VLTEST_TOLVI_PLUGIN) + " " + other).c_str()), 0);
    vltest::ScopedEnv peerControl("TOLVI_ALLOW_PEER_CONTROL", "1");
    vltest::ScopedEnv pluginPaths("TOLVI_PEER_PLUGIN_PATHS",
                                  ("/nonexistent.so:" + dir.path() + "/./allowed.so").c_str());
    TolviGlobalInstance gi;
    TolviInstance caller(&gi, "client.test", kTolviThrowOnFailedRegistration);
    const uint64_t low = uint16_t(vltest::freshLoopbackPort());
    const TolviMessageView r = call(caller, "tcpServer_start", 0, [&](TolviU64JsonWriter& p) {
        p.addMemberString(TolviPackedString("connectionSpec"),
                          "tcpserver,port=" + std::to_string(low) + ",endport=" + std::to_string(low + 40));
    });
    ASSERT_EQ(r.errorCode, 0) << r.params;
    peertest::Child py({vltest::pythonPath(), peertest::peerClientScript(), std::to_string(gi.tcpServer()->getPort())});
    ASSERT_EQ(py.readLine(), "TolviRpc/1.0 200 OK");
    ASSERT_EQ(py.ask("register client.py").substr(0, 3), "ok ");
    EXPECT_EQ(py.ask("call 0 plugin_load {\"path\":\"" + other + "\"}").substr(0, kRefused.size()), kRefused);
    EXPECT_EQ(py.ask("call 0 plugin_load {\"path\":\"" + allowed + "\"}"), "ok []");
    // Past the rule, the function's own checks.
    EXPECT_EQ(py.ask("call 0 service_connect {\"hostname\":\"127.0.0.1\",\"port\":65536}"),
              "err 57602 Port is too large");
    // Served on the server's own thread here (no host moves it elsewhere): refused, not a self-join.
    EXPECT_EQ(py.ask("call 0 tcpServer_stop {}"),
              "err 61184 Cannot stop Tolvi server from a request that its own thread serves");
    EXPECT_NE(gi.tcpServer(), nullptr);
    // Always refused, opt-in or not.
    EXPECT_EQ(py.ask("call 0 instance_registerProxyFunction {}").substr(0, kRefused.size()), kRefused);
}

} // namespace
} // namespace gitest

// The connection requests, reply by reply and byte for byte, with a port map, a registry, a host
// interface and a broker of the test's own.
#include "debug/rebo_remote/conn_server.h"
#include "debug/rebo_remote/rebo_comm_log.h"
#include "debug/rebo_remote/rebo_conn_server.h"
#include "framework/component/parameter_info.h"
#include "framework/component/rebo_simulation.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

using namespace ruravi;
using Bytes = std::vector<uint8_t>;

// Builds expected replies from the value forms of the protocol.
struct Expect {
    Bytes b;
    Expect& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Expect& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Expect& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Expect& text(const std::string& t) {
        b.insert(b.end(), t.begin(), t.end());
        return u8(0);
    }
    Expect& bounded(const std::string& t, size_t limit) { return text(t.substr(0, limit - 1)); }
    Expect& counted(const std::string& t) { return u32(uint32_t(t.size() + 1)).text(t); }
};

Bytes request(std::initializer_list<uint32_t> words) {
    Expect e;
    for (uint32_t w : words)
        e.u32(w);
    return e.b;
}

// Describes an entry's target from the entry: its id and type come back in the description.
struct Host : REBOHostInterface {
    std::vector<bool> released;
    std::string instanceName;
    void simulationSelected() override {}
    void simulationReleased(bool shutdown) override { released.push_back(shutdown); }
    void forwardRequest(IRequestServer* server, const REBOMessage& request) override { server->handleRequest(request); }
    void getTargetInfo(const PortMapEntry& entry, REBOTargetInfo_t* info) override {
        std::snprintf(info->targetName, sizeof info->targetName, "%s", entry.id().c_str());
        std::snprintf(info->instanceName, sizeof info->instanceName, "%s",
                      instanceName.empty() ? entry.type().c_str() : instanceName.c_str());
        std::strcpy(info->version, "1.0");
        std::strcpy(info->description, "a core");
        std::strcpy(info->componentType, "Core");
        info->numberOfParameters = 3;
        info->executesSoftware = 1;
        info->isHardwareModel = 0;
        std::strcpy(info->systemName, "sys");
        std::memset(info->systemDescription, 'd', sizeof info->systemDescription); // no NUL at all
        info->id = 99;
    }
};

// Lists `count` factories, page by page.
struct Broker : REBOBroker {
    uint32_t count = 0;
    std::deque<std::string> names; // the places point into it
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release() override {}
    REBOReturn_t GetSimulationFactories(uint32_t start, uint32_t desired, REBOSimulationFactory_t* places,
                                        uint32_t* actual) override {
        if (!places || !actual) return REBO_STATUS_IllegalArgument;
        *actual = 0;
        for (uint32_t i = start; i < count && *actual < desired; ++i, ++*actual) {
            names.push_back("f" + std::to_string(i));
            places[*actual] = REBOSimulationFactory_t{factory(i), names.back().c_str(), i % 2 ? nullptr : "desc"};
        }
        return REBO_STATUS_OK;
    }
    REBOReturn_t GetSimulationInfos(uint32_t, uint32_t, REBOSimulationInfo_t*, uint32_t*) override {
        return REBO_STATUS_CmdNotSupported;
    }
    REBOSimulation* SelectSimulation(uint32_t, REBOErrorCallback*, REBOSimulationCallback*, const char*) override {
        return nullptr;
    }
    // Distinct identities; never called.
    static CAInterface* factory(uint32_t i) { return reinterpret_cast<CAInterface*>(uintptr_t(0x10000 + 16 * i)); }
};

using Registry = rebotest::FakeRegistry;

struct Fixture : testing::Test {
    PortMapDatabase portMap{"target.xml"};
    Host host;
    Registry registry;
    vltest::ScopedEnv debugUnset{"REBOCONNSERVER_DEBUG", nullptr};
    void SetUp() override {
        registry.host = &host;
        portMap.setPid("4242");
        portMap.setHostname("h");
        portMap.setWorkingDirectory("/w");
        portMap.setUser("u");
        portMap.setStartTime("Thu Jan  1 00:00:00 1970");
    }
    void addEntries(int n) {
        for (int i = 0; i < n; ++i)
            portMap.add(std::unique_ptr<PortMapEntry>(
                new PortMapEntry("inst" + std::to_string(i), "cpu" + std::to_string(i), "6666")));
    }
    Expect header(uint32_t reply, uint32_t count) {
        Expect e;
        e.u32(0).u32(reply).u32(4242).text("h").text("/w").text("u").text("Thu Jan  1 00:00:00 1970").text("keltis");
        return e.u32(count);
    }
    void description(Expect& e, int i, uint32_t port, size_t limit) {
        e.u32(port).bounded("cpu" + std::to_string(i), limit).bounded("inst" + std::to_string(i), limit);
        e.text("1.0").text("a core").bounded("Core", limit).u32(3).u8(1).u32(0).bounded("sys", limit);
        e.counted(std::string(1024, 'd'));
    }
};

using REBOConnServerReplies = Fixture;

TEST_F(REBOConnServerReplies, ListsTheProcessAndItsTargets) {
    REBOConnServer server(portMap, &registry);
    EXPECT_EQ(server.handleRequest(request({0, 1}).data(), 8), header(1, 0).u32(0).b);

    addEntries(3);
    Expect shortList = header(1, 3);
    for (int i = 0; i < 3; ++i)
        shortList.text("cpu" + std::to_string(i)).text("inst" + std::to_string(i)).u32(6666);
    EXPECT_EQ(server.handleRequest(request({0, 1}).data(), 8), shortList.u32(0).b);

    setREBOServerPort(7005);
    EXPECT_EQ(server.handleRequest(request({0, 4}).data(), 8), header(4, 3).u32(7005).u32(0).b);

    Expect described = header(2, 3);
    for (int i = 0; i < 3; ++i)
        description(described, i, 6666, 64);
    EXPECT_EQ(server.handleRequest(request({0, 2}).data(), 8), described.u32(0).b);
}

TEST_F(REBOConnServerReplies, RequestSixReportsTheListeningPortAndTheFlagSetsTheNameLimit) {
    rebotest::LevelGuard level(0);
    addEntries(1);
    ConnServer* conn = ConnServer::getInstance();
    for (int attempt = 0; attempt < 50 && !conn->running(); ++attempt) {
        const int p = vltest::freshLoopbackPort();
        conn->initialize("localhost", p, p, nullptr);
        conn->start();
    }
    ASSERT_TRUE(conn->running());
    const uint32_t port = uint32_t(conn->getPort());
    REBOConnServer server(portMap, &registry);

    Expect six = header(6, 1);
    description(six, 0, port, 64);
    EXPECT_EQ(server.handleRequest(request({0, 6, 1}).data(), 12), six.u32(0).b);
    Expect eight = header(8, 1);
    description(eight, 0, port, 1024);
    EXPECT_EQ(server.handleRequest(request({0, 6, 0}).data(), 12), eight.u32(0).b);

    // Long names: cut at 63 with the flag, whole up to 1,023 without it.
    portMap.clear();
    const std::string name(1100, 'n');
    portMap.add(std::unique_ptr<PortMapEntry>(new PortMapEntry("inst0", name, "1")));
    host.instanceName = "short";
    Bytes cut = server.handleRequest(request({0, 6, 1}).data(), 12);
    Bytes whole = server.handleRequest(request({0, 6, 0}).data(), 12);
    const Bytes head = header(6, 1).u32(port).b;
    ASSERT_GT(cut.size(), head.size() + 64);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut.data()) + head.size()), std::string(63, 'n'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole.data()) + head.size()), std::string(1023, 'n'));
    // The encoder is back at the short limit afterwards.
    EXPECT_EQ(server.handleRequest(request({0, 6, 1}).data(), 12), cut);
    conn->stop();
    ConnServer::destroyInstance();
}

TEST_F(REBOConnServerReplies, LongInstanceNamesAreAbbreviated) {
    addEntries(1);
    REBOConnServer server(portMap, &registry);
    std::string n63, n64;
    for (int i = 0; i < 63; ++i)
        n63 += char('A' + i % 26);
    n64 = n63 + "!";
    for (const std::string& name : {n63, n64}) {
        host.instanceName = name;
        const Bytes reply = server.handleRequest(request({0, 2}).data(), 8);
        const Bytes head = header(2, 1).u32(6666).bounded("cpu0", 64).b;
        ASSERT_GT(reply.size(), head.size());
        const std::string sent(reinterpret_cast<const char*>(reply.data()) + head.size());
        EXPECT_EQ(sent, name.size() < 64 ? name : name.substr(0, 10) + "..." + name.substr(name.size() - 50));
        EXPECT_EQ(sent.size(), 63u);
    }
}

TEST_F(REBOConnServerReplies, FeaturesFactoriesHeartbeatShutdownAndUnknownIds) {
    REBOConnServer server(portMap, &registry);
    EXPECT_EQ(server.handleRequest(request({0, 9}).data(), 8), Expect().u32(0).u32(9).counted("").b);
    EXPECT_EQ(server.handleRequest(request({0, 11}).data(), 8), Expect().u32(0).u32(11).u64(0).b);
    EXPECT_EQ(server.handleRequest(request({0, 3}).data(), 8), Expect().u32(0).u32(3).u32(0).b);
    EXPECT_EQ(server.handleRequest(request({0, 5}).data(), 8), Expect().u32(0).u32(5).u32(0).b);
    EXPECT_EQ(host.released, std::vector<bool>{false});
    for (uint32_t id : {0u, 7u, 8u, 10u, 12u, 0xFFFFFFFFu})
        EXPECT_EQ(server.handleRequest(request({0, id}).data(), 8), Expect().u32(0).u32(id).u32(2).b) << id;
    // Too short for its words: like an unknown id (request 6 needs its flag).
    const Bytes six = request({0, 6, 1});
    EXPECT_EQ(server.handleRequest(six.data(), 8), Expect().u32(0).u32(6).u32(2).b);
    for (uint32_t size : {0u, 3u, 4u, 7u})
        EXPECT_EQ(server.handleRequest(six.data(), size), Expect().u32(0).u32(0).u32(2).b) << size;
    EXPECT_EQ(server.handleRequest(nullptr, 0), Expect().u32(0).u32(0).u32(2).b);

    Broker broker;
    broker.count = 150;
    registry.broker = &broker;
    EXPECT_EQ(server.handleRequest(request({0, 9}).data(), 8),
              Expect().u32(0).u32(9).counted("SUPPORTS_REBO20_FACTORY").b);
    const Bytes listed = server.handleRequest(request({0, 11}).data(), 8);
    Expect factories;
    factories.u32(0).u32(11);
    for (uint32_t i = 0; i < 150; ++i)
        factories.u64(reboFactoryId(Broker::factory(i))).counted("f" + std::to_string(i)).counted(i % 2 ? "" : "desc");
    EXPECT_EQ(listed, factories.u64(0).b);
    // Small ids that lead back to the factories, and stay the same on the next listing.
    EXPECT_EQ(reboFactoryById(reboFactoryId(Broker::factory(149))), Broker::factory(149));
    // The table is the process's: ids given before (to other cases' factories) come first.
    EXPECT_EQ(reboFactoryId(Broker::factory(149)), reboFactoryId(Broker::factory(0)) + 149);
    EXPECT_EQ(reboFactoryById(0), nullptr);
    EXPECT_EQ(server.handleRequest(request({0, 11}).data(), 8), listed);

    registry.host = nullptr; // a shut-down without a host interface only answers
    EXPECT_EQ(server.handleRequest(request({0, 5}).data(), 8), Expect().u32(0).u32(5).u32(0).b);
}

TEST_F(REBOConnServerReplies, DebugLevelZeroAnnouncesItselfOnceAndNothingPerRequest) {
    {
        vltest::ScopedEnv debug("REBOCONNSERVER_DEBUG", "0");
        testing::internal::CaptureStdout();
        REBOConnServer quiet(portMap, &registry);
        quiet.handleRequest(request({0, 3}).data(), 8);
        quiet.handleRequest(request({0, 7}).data(), 8);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "REBOConnServer: enable debug messages (vlevel=0).\n");
    }
    {
        vltest::ScopedEnv debug("REBOCONNSERVER_DEBUG", "2x");
        testing::internal::CaptureStdout();
        REBOConnServer loud(portMap, &registry);
        for (uint32_t id : {1u, 3u, 4u, 7u})
            loud.handleRequest(request({0, id}).data(), 8);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "REBOConnServer: enable debug messages (vlevel=2).\n"
                  "REBOConnServer::handleRequest: REBO_CONN_GET_TARGETS\n"
                  "REBOConnServer::handleRequest: REBO_CONN_HEARTBEAT\n"
                  "REBOConnServer::handleRequest: REBO_CONN_GET_TARGETS\n"
                  "REBOConnServer::handleRequest: invalid request id '7'\n");
    }
    testing::internal::CaptureStdout();
    REBOConnServer silent(portMap, &registry);
    silent.handleRequest(request({0, 7}).data(), 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace

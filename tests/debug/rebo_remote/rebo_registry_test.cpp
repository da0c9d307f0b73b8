// The server registry: target servers in name order, the broker's channel only with a broker, the
// environment it reads, the release handshake, and a take-down that leaves every target unregistered
// and another tool's port-map file alone.  The Python client lists what the registry published.
#include "debug/rebo_remote/rebo_registry.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace rebo_registry_test {

using namespace ruravi;

// A target's host interface around a scripted target.
struct Wrapper : REBOWrapperHostInterface {
    vltest::ScriptedREBOTarget target;
    // The registry hands this pointer over through setServer. The name-order test compares it with
    // targetServers() to show that each wrapper was given the server of its own entry.
    REBOServer* server = nullptr;
    std::vector<std::string> printed;
    void setServer(REBOServer* s) override { server = s; }
    REBO* getREBO() override { return &target; }
    REBOReturn_t addReference(uint16_t*) override { return REBO_STATUS_OK; }
    REBOReturn_t releaseReference(uint16_t*) override { return REBO_STATUS_OK; }
    void referencesReleased() override {}
    void protocolVersionChanged(uint32_t) override {}
    REBOReturn_t setApplication(const char*) override { return REBO_STATUS_OK; }
    void printText(const char* text) override { printed.emplace_back(text ? text : ""); }
    // Reports no characters read. The count is written without a null test, so a caller must pass
    // a real pointer.
    void appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) override { *actualCount = 0; }
};

struct Rig {
    // Declared out of name order on purpose for the sorting test: the servers must still come out
    // as bus, cpu0, cpu1.
    Wrapper cpu1, cpu0, bus;
    vltest::FakeREBOSimulation simulation;
    vltest::FakeREBOBroker broker;
    DefaultREBORegistry* registry = nullptr;
    int port = -1;

    // The destructor body runs before the members are destroyed, so the registry is gone while the
    // wrappers and the broker it points to still exist.
    ~Rig() { DefaultREBORegistry::destroyInstance(); }
    // Enters the three targets (and the broker) and starts the server on some free port.
    bool start(bool withBroker) {
        // A port found free can be taken before the server binds it, so up to 20 ports are tried.
        // Each try builds a new registry, because the previous one has already been through a
        // failed start.
        for (int attempt = 0; attempt < 20 && port <= 0; ++attempt) {
            DefaultREBORegistry::destroyInstance();
            registry = DefaultREBORegistry::instance();
            registry->addTarget("cpu1", &cpu1, "top.cpu1");
            // Entered first with the wrong wrapper and name, then entered again on the next line.
            // The later entry must replace this one, which is why the tests count three targets
            // and expect top.cpu0.
            registry->addTarget("cpu0", &bus, "stale");
            registry->addTarget("cpu0", &cpu0, "top.cpu0");
            registry->addTarget("bus", &bus, "top.bus");
            if (withBroker) registry->setBroker(&broker);
            const int p = vltest::freshLoopbackPort();
            port = registry->startServer("localhost", p, p);
        }
        // Connections are enabled only after a start that gave a positive port; otherwise port
        // stays at or below 0 and start() returns false.
        if (port > 0) registry->enableConnections();
        return port > 0;
    }
};

TEST(DefaultREBORegistry, ServesTheTargetsInNameOrderAndNoBrokerChannelWithoutABroker) {
    rebotest::LevelGuard level(0);
    Rig rig;
    ASSERT_TRUE(rig.start(false));
    EXPECT_EQ(rig.registry->brokerServer(), nullptr);
    ASSERT_EQ(rig.registry->targetServers().size(), 3u);
    EXPECT_EQ(rig.registry->getWrapperHostInterfaces(), (std::vector<REBOWrapperHostInterface*>{&rig.bus, &rig.cpu0,
                                                                                                 &rig.cpu1}));
    EXPECT_EQ(rig.bus.server, rig.registry->targetServers()[0].get());
    EXPECT_EQ(rig.cpu1.server, rig.registry->targetServers()[2].get());
    // The free function must report the same port as the registry that was started through
    // startServer.
    EXPECT_EQ(reboServerPort(), rig.port);
    auto py = rebotest::pythonClient();
    // rfind with position 0 can match only at the start, so a result of 0 means that the answer
    // begins with "open ".
    ASSERT_EQ(py->ask("open " + std::to_string(rig.port)).rfind("open ", 0), 0u);
    const std::string targets = py->ask("targets");
    // The count comes first, then three fields for each target in name order, with the instance
    // name from the last addTarget of that name.
    EXPECT_NE(targets.find("|3|bus|top.bus|6666|cpu0|top.cpu0|6666|cpu1|top.cpu1|6666|"), std::string::npos)
        << targets;
    // A target channel serves its target; there is no broker channel.
    ASSERT_EQ(py->ask("open " + std::to_string(rig.port)).rfind("open ", 0), 0u);
    ASSERT_EQ(py->ask("connect cpu0"), "sent");
    EXPECT_EQ(py->ask("recv"), "frame 0700000000000000");
    ASSERT_EQ(py->ask("open " + std::to_string(rig.port)).rfind("open ", 0), 0u);
    ASSERT_EQ(py->ask("connect _BROKER_CHANNEL_"), "sent");
    // Still unbound: a connection request is answered as one.
    EXPECT_EQ(py->ask("targets").rfind("targets ", 0), 0u);
}

// A name asked for that is not there is entered, with an empty instance name.
TEST(DefaultREBORegistry, AnInstanceNameAskedForIsEnteredWhenMissing) {
    // The registry is a process-wide instance, so one left by an earlier test would add its names
    // to the map compared below.
    DefaultREBORegistry::destroyInstance();
    DefaultREBORegistry* registry = DefaultREBORegistry::instance();
    Wrapper cpu;
    registry->addTarget("cpu", &cpu, "top.cpu");
    EXPECT_EQ(registry->getInstanceName("cpu"), "top.cpu");
    // The lookup has a side effect: asking for ghost returns an empty text and also adds the key,
    // as the next check shows.
    EXPECT_EQ(registry->getInstanceName("ghost"), "");
    EXPECT_EQ(registry->instanceNames(),
              (std::map<std::string, std::string>{{"cpu", "top.cpu"}, {"ghost", ""}}));
    DefaultREBORegistry::destroyInstance();
}

TEST(DefaultREBORegistry, ABrokerGetsItsServer) {
    rebotest::LevelGuard level(0);
    Rig rig;
    ASSERT_TRUE(rig.start(true));
    ASSERT_NE(rig.registry->brokerServer(), nullptr);
    EXPECT_EQ(rig.registry->brokerServer()->broker(), &rig.broker);
    EXPECT_EQ(rig.registry->brokerServer()->target(), nullptr);
}

TEST(DefaultREBORegistry, DebugLevelAndPrintPortDecideWhatIsPrinted) {
    struct Case {
        const char* debug;
        const char* printPort;
        bool banner;
        bool portLine;
    };
    // The port line has two triggers. Level 0x1 brings both lines, while print port "0" brings the
    // port line without the banner, so that variable's value of 0 does not switch the line off.
    const Case cases[] = {{"0x1", nullptr, true, true}, {"0", nullptr, false, false}, {nullptr, "0", false, true}};
    for (const Case& c : cases) {
        vltest::ScopedEnv debug("REBOSERVER_DEBUG", c.debug);
        vltest::ScopedEnv print("SERVER_REBO_PRINT_PORT", c.printPort);
        testing::internal::CaptureStdout();
        {
            // The rig lives in its own scope and the registry is destroyed in it, so whatever is
            // printed up to the end of the take-down is captured before the text is fetched.
            Rig rig;
            rig.start(false);
            DefaultREBORegistry::destroyInstance();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("REBOServer: TCP-only-version p0\n") != std::string::npos, c.banner) << out;
        EXPECT_EQ(out.find("REBO server started listening to port ") != std::string::npos, c.portLine) << out;
    }
}

// The time-out is a whole number of milliseconds; any other text is refused by name and the server
// does not start (no time-out of 0 that fails every callback at once).
TEST(DefaultREBORegistry, TheCallTimeOutComesFromTheEnvironment) {
    // Both ends of the range, 1 and 86400000, are accepted, and 5000 applies when no value is
    // given.
    const std::pair<const char*, int> cases[] = {{nullptr, 5000}, {"250", 250}, {"1", 1}, {"86400000", 86400000}};
    for (const auto& c : cases) {
        vltest::ScopedEnv timeout("SERVER_REBO_TIMEOUT", c.first);
        Rig rig;
        ASSERT_TRUE(rig.start(false));
        EXPECT_EQ(rig.registry->callTimeoutMs(), c.second);
    }
    // 0 and 86400001 lie just outside the range. "1e3" starts with a valid digit, so it is refused
    // only if the whole text is checked.
    for (const char* refused : {"soon", "0", "1e3", "-1", "86400001"}) {
        SCOPED_TRACE(refused);
        vltest::ScopedEnv timeout("SERVER_REBO_TIMEOUT", refused);
        DefaultREBORegistry::destroyInstance();
        DefaultREBORegistry* registry = DefaultREBORegistry::instance();
        testing::internal::CaptureStderr();
        // The port range is as wide as it can be, so the result must come from the setting and not
        // from a lack of free ports.
        EXPECT_EQ(registry->startServer("localhost", 1, 65535), DefaultREBORegistry::kSettingRefused);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "server:REBOComm: SERVER_REBO_TIMEOUT=\"" + std::string(refused) +
                      "\" is refused: not a whole number from 1 to 86400000\n");
        DefaultREBORegistry::destroyInstance();
    }
}

TEST(DefaultREBORegistry, AReleaseBeforeTheWaitIsNotLost) {
    // start() is not called here; the rig serves only to destroy the registry when the test ends.
    Rig rig;
    DefaultREBORegistry* registry = DefaultREBORegistry::instance();
    registry->releaseClients();
    // The release came first on this same thread. If it were not remembered, this wait would have
    // nobody left to end it and the test would hang.
    registry->waitForRelease();
    SUCCEED();
}

TEST(DefaultREBORegistry, TakingDownLeavesEveryTargetUnregisteredAndTheOtherToolsFileAlone) {
    rebotest::LevelGuard level(0);
    vltest::TempDir dir;
    vltest::ScopedEnv keltis("KELTISPATH", dir.path().c_str());
    const std::string file = dir.path() + "/target.xml";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the server starts.
    std::ofstream(file) << "<targets/>\n";
    Rig rig;
    ASSERT_TRUE(rig.start(true));
    for (Wrapper* w : {&rig.bus, &rig.cpu0, &rig.cpu1})
        EXPECT_EQ(w->target.script.count("REBOXfaceAddCallback"), 1u);
    // The end of the simulation, in the plug-in's order.
    rig.registry->notifySimulationShutdown();
    // releaseClients must come before waitForRelease, as both run on this thread. The servers are
    // taken down last, by shutdown.
    rig.registry->killClients(nullptr);
    rig.registry->releaseClients();
    rig.registry->waitForRelease();
    rig.registry->shutdown();
    for (Wrapper* w : {&rig.bus, &rig.cpu0, &rig.cpu1})
        EXPECT_EQ(w->target.script.count("REBOXfaceRemoveCallback"), 1u);
    EXPECT_TRUE(rig.registry->targetServers().empty());
    struct stat st;
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
}

TEST(DefaultREBORegistry, PrintTextGoesToTheServersWrapperOrToEveryTargetsOutput) {
    rebotest::LevelGuard level(0);
    Rig rig;
    ASSERT_TRUE(rig.start(false));
    // Index 1 is cpu0, because the servers stand in name order: bus, cpu0, cpu1.
    rig.registry->printText("to cpu0", rig.registry->targetServers()[1].get());
    EXPECT_EQ(rig.cpu0.printed, std::vector<std::string>{"to cpu0"});
    testing::internal::CaptureStdout();
    // A server that the registry does not own, with no receiver and no sender; it serves only as
    // an unknown address to look up.
    REBOServer stranger(nullptr, nullptr);
    rig.registry->printText("lost", &stranger);
    rig.registry->printText("all\n", nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // Not a target server: the first wrapper takes it.  Without clients every target prints the text.
    EXPECT_EQ(rig.bus.printed, std::vector<std::string>{"lost"});
    EXPECT_EQ(out, "REBOServer: wrapper not found\nall\nall\nall\n");
}

} // namespace rebo_registry_test

// The remote connection plug-in: its factory and parameters, registering a fake simulation's targets
// in batches, the reports of every failure, the port it takes (free ports found at run time), the
// warning of remote access, console input, and a release that leaves the targets as it found them.
#include "plugins/rebo_remote/rebo_remote_plugin.h"

#include "debug/rebo_log/rebo_logger.h"
#include "debug/rebo_remote/port_map_database.h"
#include "debug/rebo_remote/rebo_registry.h"
#include "tests/debug/rebo_remote/rebo_remote_test_support.h"
#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_rebo_target.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rebo_remote_plugin_test {

using namespace ruravi;

// The cast relies on the exported interface being the factory object itself; the first test checks
// that asking it for PluginFactory0 gives the same pointer back.
YOL::v1::PluginFactory* factory() {
    return static_cast<YOL::v1::PluginFactory*>(REBOIPCRemoteConnection_GetCAInterface());
}

REBOParameterValue_t value(uint32_t id, int64_t intValue, const char* text = "") {
    // Zeroing the whole struct and copying at most one byte less than the array keeps stringValue
    // terminated, even when text is too long and gets cut.
    REBOParameterValue_t v{};
    v.parameterID = id;
    v.intValue = intValue;
    std::strncpy(v.stringValue, text, sizeof v.stringValue - 1);
    return v;
}

// The simulation's "reboSimulation" component: its target list and its broker.
struct SimulationFace : CAInterface {
    vltest::FakeREBOSimulation simulation;
    vltest::FakeREBOBroker broker;
    // Clearing brokerFace or simulationFace makes the matching ObtainInterface query answer null,
    // which is how the failure cases take away one interface at a time.
    bool brokerFace = true;
    bool simulationFace = true;
    // Any value other than REBO_STATUS_OK is returned for the query that starts at 0, before the
    // fake's own list is looked at.
    REBOReturn_t firstQuery = REBO_STATUS_OK;
    // The answer of a query that starts past the last target (the fake's own answers status 0).
    REBOReturn_t pastTheEnd = REBO_STATUS_OK;
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        if (name && std::strcmp(name, "ruravi.REBOSimulation2") == 0) return simulationFace ? &list : nullptr;
        if (name && std::strcmp(name, "ruravi.REBOBroker2") == 0 && brokerFace) return &broker;
        return nullptr;
    }
    // Stands before the fake's target query to note where each batch starts and to put in the
    // failures that the owner asks for.
    struct List : vltest::FakeREBOSimulation {
        SimulationFace* owner = nullptr;
        std::vector<uint32_t> starts;
        REBOReturn_t GetTargetInfos(uint32_t start, uint32_t desired, REBOTargetInfo_t* infos,
                                    uint32_t* actual) override {
            starts.push_back(start);
            if (start == 0 && owner->firstQuery != REBO_STATUS_OK) return owner->firstQuery;
            // The test for start > 0 keeps this apart from firstQuery: an empty list asked from 0
            // still gets the fake's own answer.
            if (start > 0 && start >= targets.size() && owner->pastTheEnd != REBO_STATUS_OK) {
                *actual = 0;
                return owner->pastTheEnd;
            }
            return FakeREBOSimulation::GetTargetInfos(start, desired, infos, actual);
        }
    } list;
    // The nested list reads its settings through this pointer. A copied SimulationFace would still
    // point at the one it was copied from, so it has to stay in place.
    SimulationFace() { list.owner = this; }
};

// A whole simulation for one plug-in: context, component and scripted targets. The usual order is
// construct, make or makeRemote, then registerSimulation; the plug-in pointer is null until one of
// the make calls has run.
struct Rig {
    vltest::FakeSimulationContext context;
    SimulationFace face;
    std::vector<std::unique_ptr<vltest::ScriptedREBOTarget>> targets;
    REBOIPCRemoteConnection::Plugin* plugin = nullptr;

    // Gives the targets the instance names top.core0, top.core1 and so on, and registers the
    // component that the plug-in looks up by name.
    explicit Rig(size_t targetCount = 2) {
        for (size_t i = 0; i < targetCount; ++i) {
            targets.emplace_back(new vltest::ScriptedREBOTarget());
            // Cores of one kind share their target name.
            face.list.addTarget("top.core" + std::to_string(i), targets.back().get(), true, "Core");
        }
        context.components().registerComponent("reboSimulation", &face);
    }
    // The body runs before the members are destroyed, so the targets still exist while the plug-in
    // takes its callbacks off them. The registry is a process-wide singleton; destroying it keeps
    // one rig's targets out of the next.
    ~Rig() {
        if (plugin) plugin->Release();
        DefaultREBORegistry::destroyInstance();
    }
    // The values need to live just for the Instantiate call, as the vector is gone when this
    // function returns.
    void make(std::vector<REBOParameterValue_t> values) {
        plugin = static_cast<REBOIPCRemoteConnection::Plugin*>(
            factory()->Instantiate("REBOServer", uint32_t(values.size()), values.data()));
    }
    // Remote access on 127.0.0.1 from the port over the range.
    void makeRemote(int port, int range) {
        // Sets all four parameters by id: 0 enables remote access, 1 is the address, 2 the first
        // port and 3 the number of further ports that may be tried.
        make({value(0, 1), value(1, 0, "127.0.0.1"), value(2, port), value(3, range)});
    }
    REBOReturn_t registerSimulation(std::string* errors = nullptr) {
        // Google Test allows one stderr capture at a time, so callers must not have one open. The
        // captured text is not printed again; tests that want it in their failure output pass
        // errors and stream it.
        testing::internal::CaptureStderr();
        const REBOReturn_t status = plugin->RegisterSimulation(&context.globalRegistry());
        const std::string text = testing::internal::GetCapturedStderr();
        if (errors) *errors = text;
        return status;
    }
};

// Call logging asked for by an empty VK_ENABLE_REBO_LOG, its files in a scratch directory.
struct EnvGuardForLog {
    // Declared first and therefore removed last, after the destructor body has moved the process
    // back to its former working directory.
    vltest::TempDir dir;
    std::string cwd;
    vltest::ScopedEnv log{"VK_ENABLE_REBO_LOG", ""};
    EnvGuardForLog() {
        char here[4096];
        cwd = ::getcwd(here, sizeof here) ? here : ".";
        EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    }
    ~EnvGuardForLog() { EXPECT_EQ(::chdir(cwd.c_str()), 0); }
};

// A listening socket on 127.0.0.1:port for a scope.
struct Held {
    // Stays -1 when the port could not be taken, which is how the port search below tells a busy
    // port from a free one.
    int fd = -1;
    explicit Held(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Looks as the server looks: a port that only TIME-WAIT connections hold is free to it.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding alone is not enough here: a failure of either call closes the socket and counts
        // as a port in use.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(REBOIPCRemoteConnection, TheFactoryAndItsParameters) {
    YOL::v1::PluginFactory* f = factory();
    EXPECT_STREQ(f->GetType(), "REMOTE_CONNECTION");
    // Starts at a value the factory does not report, so the check for 1 proves that the call wrote
    // it.
    uint32_t revision = 9;
    EXPECT_EQ(f->ObtainInterface("PluginFactory0", 1, &revision), f);
    EXPECT_EQ(revision, 1u);
    // Asking for revision 2 of an interface that reports revision 1 gives null.
    EXPECT_EQ(f->ObtainInterface("PluginFactory0", 2, nullptr), nullptr);
    ASSERT_EQ(f->GetNumberOfParameters(), 4u);
    EXPECT_EQ(f->GetParameterInfos(nullptr), REBO_STATUS_IllegalArgument);
    std::vector<REBOParameterInfo_t> infos(4);
    ASSERT_EQ(f->GetParameterInfos(infos.data()), REBO_STATUS_OK);
    struct Row {
        const char* name;
        uint32_t type;
        int64_t min, max, def;
        const char* text;
    };
    const Row rows[] = {{"enable_remote_rebo", REBO_PARAM_BOOL, 0, 1, 0, ""},
                        {"listen_address", REBO_PARAM_STRING, 0, 0, 0, "127.0.0.1"},
                        {"port", REBO_PARAM_INT, 1, 65535, 31627, ""},
                        {"range", REBO_PARAM_INT, 0, 100, 0, ""}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(infos[i].id, i);
        EXPECT_STREQ(infos[i].name, rows[i].name);
        EXPECT_EQ(infos[i].dataType, rows[i].type);
        EXPECT_EQ(infos[i].minValue, rows[i].min);
        EXPECT_EQ(infos[i].maxValue, rows[i].max);
        EXPECT_EQ(infos[i].defaultValue, rows[i].def);
        EXPECT_STREQ(infos[i].defaultString, rows[i].text);
        EXPECT_EQ(infos[i].isRunTime, 0u);
    }
    // The ids come out of order and 2 comes twice: the later value, 6, wins over 5. The vector is
    // a temporary that dies with this statement, so the address read below must be the plug-in's
    // own copy. Parameter 0 is not given and keeps its default, off.
    auto* plugin = static_cast<REBOIPCRemoteConnection::Plugin*>(
        f->Instantiate("REBOServer", 3, std::vector<REBOParameterValue_t>{value(2, 5), value(1, 0, "h"), value(2, 6)}.data()));
    EXPECT_EQ(plugin->port(), 6);
    EXPECT_EQ(plugin->listenAddress(), "h");
    EXPECT_FALSE(plugin->enableRemote());
    // No port is bound by creating the plug-in; that waits for RegisterSimulation.
    EXPECT_EQ(plugin->boundPort(), -1);
    EXPECT_STREQ(plugin->GetName(), "REBOServer");
    plugin->Release();
}

// Without remote access the server takes the first free port of 7000-7063 on the loopback address
// (ports other programs hold at the moment are passed over, as the server passes them over).  Other
// programs may take a port, or give one back, between the look and the server's bind: a few tries,
// one of which must find the server on the first free port.
TEST(REBOIPCRemoteConnection, LocallyTheFirstFreePortFromSevenThousandIsServed) {
    std::vector<std::pair<int, int>> tries; // first free, bound
    for (int attempt = 0; attempt < 5; ++attempt) {
        int firstFree = -1;
        // The probing Held is a temporary whose socket closes as soon as its fd has been tested,
        // so the probe does not itself block the port for the server.
        for (int port = 7000; port <= 7063 && firstFree < 0; ++port)
            if (Held(port).fd >= 0) firstFree = port;
        if (firstFree < 0) GTEST_SKIP() << "every port of 7000-7063 is in use";
        // Made anew for each attempt and destroyed at the end of it, so a server from a failed
        // attempt is released before the next probe.
        Rig rig;
        rig.make({});
        std::string errors;
        ASSERT_EQ(rig.registerSimulation(&errors), REBO_STATUS_OK) << errors;
        const int bound = rig.plugin->boundPort();
        ASSERT_GE(bound, 7000);
        ASSERT_LE(bound, 7063);
        // One match is enough to pass. A mismatch may just mean that another program took or freed
        // a port in between, so it is noted and tried again.
        if (bound == firstFree) return;
        tries.emplace_back(firstFree, bound);
    }
    std::string seen;
    for (const auto& t : tries)
        seen += " " + std::to_string(t.first) + "->" + std::to_string(t.second);
    ADD_FAILURE() << "never served on the first free port (first free -> bound):" << seen;
}

TEST(REBOIPCRemoteConnection, RegistersEveryTargetAndServesFromAFreePort) {
    const int base = vltest::freshLoopbackRange(2);
    ASSERT_GT(base, 0);
    Rig rig;
    // Keeps the first port busy until the end of the test, which forces the server on to the
    // second.
    Held taken(base);
    // The range counts ports after the first: 1 means base and base + 1, the same two ports that
    // the warning names.
    rig.makeRemote(base, 1);
    std::string errors;
    ASSERT_EQ(rig.registerSimulation(&errors), REBO_STATUS_OK) << errors;
    // The base was taken: the next port of the range.
    EXPECT_EQ(rig.plugin->boundPort(), base + 1);
    EXPECT_NE(errors.find("Warning: REBOServer: remote connections are enabled on 127.0.0.1, ports " +
                          std::to_string(base) + " to " + std::to_string(base + 1) +
                          ": every peer that reaches them controls the simulation"),
              std::string::npos)
        << errors;
    DefaultREBORegistry* registry = DefaultREBORegistry::instance();
    EXPECT_EQ(registry->getBroker(), &rig.face.broker);
    ASSERT_EQ(registry->targetServers().size(), 2u);
    for (auto& t : rig.targets) {
        ASSERT_EQ(t->script.count("REBOXfaceAddCallback"), 2u); // the plug-in's, then the server's
        // The plug-in's callback has to be the first call that a target sees.
        EXPECT_EQ(t->script.calls[0].name, "REBOXfaceAddCallback");
    }
    // Each target is served under its instance name, which connection replies describe it by.
    EXPECT_EQ(registry->getInstanceName("top.core1"), "Core");
    EXPECT_EQ(registry->getTargetInterface("top.core0"), rig.targets[0].get());
    REBOTargetInfo_t info;
    rig.plugin->hostInterface()->getTargetInfo(PortMapEntry("Core", "top.core1", "6666"), &info);
    EXPECT_STREQ(info.version, "11.19.14");
    EXPECT_STREQ(info.instanceName, "top.core1");
    // No registered target has this instance name, so the reply falls back on the two names in the
    // port map entry itself.
    REBOTargetInfo_t unknown;
    rig.plugin->hostInterface()->getTargetInfo(PortMapEntry("X", "top.x", "6666"), &unknown);
    EXPECT_STREQ(unknown.targetName, "X");
    EXPECT_STREQ(unknown.instanceName, "top.x");
    // Release takes every callback object of the plug-in and of the servers off the targets.
    rig.plugin->Release();
    // Cleared so that the rig's destructor does not release the plug-in a second time.
    rig.plugin = nullptr;
    for (auto& t : rig.targets)
        EXPECT_EQ(t->script.count("REBOXfaceRemoveCallback"), 2u);
}

TEST(REBOIPCRemoteConnection, TargetsAreAskedForInBatchesOfAHundred) {
    struct Case {
        size_t targets;
        REBOReturn_t pastTheEnd;
        std::vector<uint32_t> starts;
    };
    // A full batch of 100 cannot show that it was the last, so a second query starts at 100; an
    // error there counts as the end of the list, not as a failure. With 250 targets the third
    // batch brings 50, fewer than asked for, and no query at 300 follows.
    const Case cases[] = {{100, REBO_STATUS_IllegalArgument, {0, 100}},
                          {100, REBO_STATUS_OK, {0, 100}},
                          {250, REBO_STATUS_OK, {0, 100, 200}}};
    for (const Case& c : cases) {
        const int base = vltest::freshLoopbackRange(1);
        Rig rig(c.targets);
        rig.face.pastTheEnd = c.pastTheEnd;
        rig.makeRemote(base, 0);
        std::string errors;
        EXPECT_EQ(rig.registerSimulation(&errors), REBO_STATUS_OK) << errors;
        EXPECT_EQ(rig.face.list.starts, c.starts);
        EXPECT_EQ(DefaultREBORegistry::instance()->targetServers().size(), c.targets);
    }
}

TEST(REBOIPCRemoteConnection, EveryFailureIsReported) {
    struct Case {
        // Damages one thing in a rig whose plug-in exists but has not yet registered, so the
        // failure has to come from RegisterSimulation.
        std::function<void(Rig&)> spoil;
        const char* message;
    };
    // Target numbers in the messages count from 1: spoiling list entry 1 reports target 2, and
    // spoiling targets[0] reports target 1.
    const Case cases[] = {
        {[](Rig& r) { r.context.components().unregisterComponent("reboSimulation"); },
         "cannot get reboSimulation component"},
        {[](Rig& r) { r.face.simulationFace = false; }, "cannot get REBOSimulation interface"},
        {[](Rig& r) { r.face.firstQuery = REBO_STATUS_IllegalArgument; }, "error: cannot GetTargetInfos"},
        {[](Rig& r) { r.face.list.targets[1].second = nullptr; }, "error: failed to get REBO interface for target 2"},
        {[](Rig& r) { r.targets[0]->script.statuses["REBOXfaceAddCallback"] = REBO_STATUS_GeneralError; },
         "error: failed to set REBO callback for target 1"},
        {[](Rig& r) { r.face.brokerFace = false; }, "cannot get REBOBroker interface"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.make({});
        c.spoil(rig);
        std::string errors;
        EXPECT_EQ(rig.registerSimulation(&errors), REBO_STATUS_GeneralError);
        // Compared whole, so a second message or a stray warning on stderr would fail the case
        // too.
        EXPECT_EQ(errors, std::string("Error: REBOServer: ") + c.message + "\n");
        EXPECT_EQ(rig.plugin->boundPort(), -1);
    }
    Rig rig;
    rig.make({});
    // Captured by hand because the rig's helper passes the context's registry, and this case needs
    // a null one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.plugin->RegisterSimulation(nullptr), REBO_STATUS_GeneralError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: REBOServer: cannot get ComponentRegistry interface\n");
}

TEST(REBOIPCRemoteConnection, ARangeWithoutAFreePortNamesTheRequestedPort) {
    const int base = vltest::freshLoopbackRange(4);
    ASSERT_GT(base, 0);
    // A range of 3 allows four ports, base to base + 3, so all four must be held. The error names
    // just the first of them.
    Held a(base), b(base + 1), c(base + 2), d(base + 3);
    Rig rig;
    rig.makeRemote(base, 3);
    std::string errors;
    EXPECT_EQ(rig.registerSimulation(&errors), REBO_STATUS_GeneralError);
    EXPECT_NE(errors.find("Error: REBOServer: failed to bind to specified port (" + std::to_string(base) + ")\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(rig.plugin->boundPort(), -1);
}

TEST(REBOIPCRemoteConnection, ConsoleInputIsALineWithItsEnd) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Three bytes fit in the pipe's buffer, so the write cannot block although nobody reads yet.
    // Closing the write end then gives a reader end of file after the line instead of a wait.
    ASSERT_EQ(::write(p[1], "ok\n", 3), 3);
    ::close(p[1]);
    // Standard input is swapped at descriptor level, and this duplicate is what puts the real one
    // back afterwards.
    const int saved = ::dup(0);
    ::dup2(p[0], 0);
    ::close(p[0]);
    // An end-of-file mark left on stdin by earlier reads could stop the call from reading the
    // pipe; the second clearerr keeps this test's own mark from reaching later ones.
    std::clearerr(stdin);
    vltest::ScriptedREBOTarget target;
    REBOIPCRemoteConnection::REBOWrapperHostInterface wrapper(&target);
    char buffer[5];
    // The filler makes the terminator visible: a zero at index 3 can then come from the call
    // alone.
    std::memset(buffer, '#', sizeof buffer);
    uint32_t actual = 0;
    wrapper.appliInput(0, 5, &actual, buffer);
    ::dup2(saved, 0);
    ::close(saved);
    std::clearerr(stdin);
    // Counts 'o', 'k' and the newline, but not the terminating zero, which the four-byte
    // comparison below covers.
    EXPECT_EQ(actual, 3u);
    EXPECT_EQ(std::string(buffer, 4), std::string("ok\n\0", 4));
    EXPECT_EQ(wrapper.getREBO(), &target);
}

TEST(REBOIPCRemoteConnection, RemoteAccessServesTheConfiguredAddress) {
    const int base = vltest::freshLoopbackRange(1);
    Rig rig;
    rig.make({value(0, 1), value(1, 0, "127.0.0.2"), value(2, base), value(3, 0)});
    std::string errors;
    ASSERT_EQ(rig.registerSimulation(&errors), REBO_STATUS_OK) << errors;
    EXPECT_NE(errors.find("remote connections are enabled on 127.0.0.2"), std::string::npos) << errors;
    auto py = rebotest::pythonClient();
    // rfind with position 0 gives 0 just when the reply begins with "open ", whatever follows it.
    EXPECT_EQ(py->ask("open " + std::to_string(rig.plugin->boundPort()) + " 127.0.0.2").rfind("open ", 0), 0u);
    EXPECT_EQ(py->ask("connect top.core1"), "sent");
    EXPECT_EQ(py->ask("recv"), "frame 0700000000000000");
}

TEST(REBOIPCRemoteConnection, CallLoggingPutsALoggerBeforeEachTarget) {
    // Declared before the rig, so the variable and the scratch directory are in place when targets
    // are registered and stay until the rig has been torn down.
    EnvGuardForLog log;
    const int base = vltest::freshLoopbackRange(1);
    Rig rig;
    rig.makeRemote(base, 0);
    std::string errors;
    ASSERT_EQ(rig.registerSimulation(&errors), REBO_STATUS_OK) << errors;
    REBO* served = DefaultREBORegistry::instance()->getTargetInterface("top.core0");
    // The registry hands out the logger in place of the raw target, so calls made through it pass
    // the logger first.
    EXPECT_NE(served, rig.targets[0].get());
    EXPECT_NE(dynamic_cast<REBO2Logger::REBOLogger*>(served), nullptr);
}

} // namespace rebo_remote_plugin_test

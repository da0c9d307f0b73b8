// The engine's debug-protocol face: its instance beside the global instance, the thread-id resources,
// the switches that enable debugging and logging, the delegates behind parameters, reset and
// shutdown.  Cases that run the kernel need their own process (ctest runs every case alone).

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_instance_simulation.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_resource_records.h"
#include "debug/tolvi/tolvi_value.h"
#include "framework/component/ca_tolvi_interface.h"
#include "framework/component/rebo_ports.h"
#include "scx/engine/evs_module.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/simconfig.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolvi::r0main;
using testing::ElementsAre;
using testing::HasSubstr;

class PhaseLog : public scx::SimulationPhaseObserver {
public:
    void notifySimulationPhase(uint64_t, uint32_t phase) override { phases.push_back(phase); }
    std::vector<uint32_t> phases;
};

// Runs the body as a kernel thread, then asks the platform to quit.
class Driver : public sc_core::sc_module {
public:
    Driver(const sc_core::sc_module_name& name, std::function<void()> body)
        : sc_core::sc_module(name), body_(std::move(body)) {
        SC_THREAD(run);
    }
    SC_HAS_PROCESS(Driver);

private:
    void run() {
        sc_core::wait(10, sc_core::SC_NS);
        if (body_) body_();
        vltest::TestPlatformFactory::lastTop->quit();
    }
    std::function<void()> body_;
};

// glibc prints a std::thread::id as the number of its pthread_t.
std::string pthreadText(pthread_t thread) {
    return std::to_string(static_cast<unsigned long>(thread));
}

// Whether the process's server runs, and its port.
bool serverRunning(scx::SimulationEngine* engine, uint16_t& port) {
    TolviInstance* instance = engine->tolviInstance();
    instance->setThrowOnError(false);
    const int32_t code = instance->tcpServerGetPort(port);
    instance->setThrowOnError(true);
    return code == E_ok;
}

std::string resultText(TolviRequest& request) {
    return TolviValue(request.result).toJsonString(0);
}

// A debugger that subscribes to every simulation phase of the engine's instance.
class PhaseClient : public TolviInstance {
public:
    explicit PhaseClient(TolviGlobalInstance* global)
        : TolviInstance(global, "test.phases", kTolviThrowOnFailedRegistration) {
        registerEventCallback(this, static_cast<TolviEventCallbackMember>(&PhaseClient::onPhase), "ec_phase",
                              "a phase", "PhaseClient");
        for (int32_t phase = 0; phase < TOLVI_SIM_PHASE_NUM; ++phase) {
            TolviRequest find(std::string("event_getEventSource"), 1);
            find.params().addMemberString(TolviPackedString("name"), simulationPhaseName(phase));
            callFunction(callState(), find, true);
            bool found = false;
            TolviU64JsonObjectReader source = find.result.openObject();
            const uint64_t evSrcId = source.getMemberU64OrDefault(TolviPackedString("evSrcId"), found, 0);
            EXPECT_TRUE(found) << phase;
            TolviRequest make(std::string("eventStream_create"), 1);
            make.params().addMemberU64(TolviPackedString("evSrcId"), evSrcId);
            make.params().addMemberU64(TolviPackedString("ecInstId"), getInstanceId());
            make.params().addMemberString(TolviPackedString("ecFunc"), "ec_phase");
            callFunction(callState(), make, true);
            std::lock_guard<std::mutex> lock(mutex);
            phaseOfStream[make.result.readU64()] = uint32_t(phase);
        }
    }

    int32_t onPhase(uint64_t esId, const std::map<std::string, TolviValue>&, uint64_t, uint64_t, bool,
                    std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        phases.push_back(phaseOfStream.count(esId) ? phaseOfStream[esId] : 99);
        return 0;
    }

    std::mutex mutex;
    std::map<uint64_t, uint32_t> phaseOfStream;
    std::vector<uint32_t> phases;
};

class EngineDebugFace : public testing::Test {
protected:
    vltest::ScopedEnvList env;

    void SetUp() override {
        env.set("VL_SCX_DISABLE_BANNER", "1");
        for (const char* name :
             {"TOLVI_START_SERVER", "TOLVI_ALLOW_REMOTE_CONNECTION", "TOLVI_PRINT_PORT_NUMBER",
              "VL_ALLOW_DEBUG_PLUGIN", "VK_ENABLE_REBO_LOG", "SERVER_REBO_PRINT_PORT"})
            env.set(name, nullptr);
        engine = vltest::createEngine("Validation_Pexacore", scx::default_simcontroller());
        engine->setPhaseObserver(&phaseLog);
    }

    void makeModule(bool single) {
        if (single) scx::scx_set_single_evs();
        module =
            new scx::scx_evs_module("Validation_Pexacore", new vltest::TestPlatformFactory(), "scx_evs_test");
    }

    void run(std::function<void()> body) {
        Driver driver("driver", std::move(body));
        sc_core::sc_start();
    }

    void TearDown() override {
        delete module;
        engine->setPhaseObserver(nullptr);
    }

    static int countOf(const std::string& kind) {
        const std::vector<std::string>& log = vltest::platformLog();
        return int(std::count_if(log.begin(), log.end(), [&](const std::string& entry) {
            return entry.substr(entry.find('.') + 1) == kind;
        }));
    }

    scx::SimulationEngine* engine = nullptr;
    scx::scx_evs_module* module = nullptr;
    PhaseLog phaseLog;
};

TEST_F(EngineDebugFace, RegistersItsInstanceAsOneBesideTheGlobalInstance) {
    TolviGlobalInstance* global = engine->tolviGlobalInstance();
    ASSERT_NE(global, nullptr);
    ASSERT_NE(engine->tolviInstance(), nullptr);
    EXPECT_EQ(engine->tolviInstance()->getInstanceId(), 1u);
    EXPECT_EQ(global->instanceNameOf(0), "framework.GlobalInstance");
    EXPECT_EQ(global->instanceNameOf(1), "framework.SimulationEngine");
    const auto properties = engine->tolviInstance()->getInstanceProperties();
    ASSERT_TRUE(properties.count("componentName"));
    EXPECT_EQ(properties.at("componentName").data, "scx::SimulationEngine");

    // Components reach the global instance's connection through the simulation's registries.
    TolviConnectionInterface* connection = global;
    EXPECT_EQ(engine->getTolviInterface(), connection);
    EXPECT_EQ(scx::scx_get_tolvi_interface(), connection);
    EXPECT_EQ(vk::obtainCATolviInterface(engine->getSimulationContext()->getGlobalInterface()), connection);

    // Another in-process instance finds the engine by name through the registry.
    TolviInstance client(global, "test.client", kTolviThrowOnFailedRegistration);
    TolviRequest request(std::string("instanceRegistry_getList"), 0);
    ASSERT_TRUE(TolviInstance::callFunction(client.callState(), request, false)) << request.errorMessage;
    const std::string list = resultText(request);
    EXPECT_THAT(list, HasSubstr("framework.GlobalInstance"));
    EXPECT_THAT(list, HasSubstr("framework.SimulationEngine"));
    EXPECT_EQ(scx::scx_get_tolvi_server_port(), 0u);
}

TEST_F(EngineDebugFace, ThreadIdResourcesReadAsDecimalTextAndRefuseWrites) {
    TolviInstance client(engine->tolviGlobalInstance(), "test.client", kTolviThrowOnFailedRegistration);
    const std::string self = pthreadText(pthread_self());

    TolviRequest read(TolviPackedString("resource_read"), 1);
    {
        TolviU64JsonWriter ids = read.params().addMemberArray(TolviPackedString("rscIds"));
        ids.addElementU64(0);
        ids.addElementU64(1);
        ids.closeArray();
    }
    ASSERT_TRUE(TolviInstance::callFunction(client.callState(), read, false)) << read.errorMessage;
    // Read on the thread that created the engine, which is the simulation thread here.
    EXPECT_THAT(resultText(read), HasSubstr("\"" + self + "\",\"" + self + "\""));

    // From another thread the read waits for the simulation thread, which answers it.
    std::string fromOther;
    std::atomic<bool> done{false};
    std::thread other([&] {
        {
            // Going away talks to the global instance too, which the loop below serves.
            TolviInstance remote(engine->tolviGlobalInstance(), "test.other",
                                 kTolviThrowOnFailedRegistration);
            TolviRequest request(TolviPackedString("resource_read"), 1);
            TolviU64JsonWriter ids = request.params().addMemberArray(TolviPackedString("rscIds"));
            ids.addElementU64(1);
            ids.closeArray();
            if (TolviInstance::callFunction(remote.callState(), request, false))
                fromOther = resultText(request);
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        engine->processDebug();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other.join();
    EXPECT_THAT(fromOther, HasSubstr("\"" + self + "\""));

    TolviRequest write(TolviPackedString("resource_write"), 1);
    {
        TolviU64JsonWriter ids = write.params().addMemberArray(TolviPackedString("rscIds"));
        ids.addElementU64(0);
        ids.addElementU64(1);
        ids.closeArray();
        TolviU64JsonWriter data = write.params().addMemberArray(TolviPackedString("data"));
        data.closeArray();
        TolviU64JsonWriter strings = write.params().addMemberArray(TolviPackedString("strings"));
        strings.addElement(TolviValue::makeString("1"));
        strings.addElement(TolviValue::makeString("2"));
        strings.closeArray();
    }
    ASSERT_TRUE(TolviInstance::callFunction(client.callState(), write, false)) << write.errorMessage;
    const std::string refused = std::to_string(uint32_t(E_error_writing_read_only_resource));
    EXPECT_THAT(resultText(write), HasSubstr("0," + refused + ",1," + refused));

    // The delegates themselves: a name the group does not declare is unknown.
    struct Case {
        const char* name;
        uint32_t read;
        uint32_t write;
    };
    const Case cases[] = {
        {"ThreadIdSimulation", E_ok, E_error_writing_read_only_resource},
        {"ThreadIdResourceRd", E_ok, E_error_writing_read_only_resource},
        {"ThreadIdOther", E_unknown_resource_id, E_unknown_resource_id},
        {"", E_unknown_resource_id, E_unknown_resource_id},
    };
    for (const Case& c : cases) {
        ResourceInfo info;
        info.name = c.name;
        ResourceReadResult result;
        EXPECT_EQ(engine->resourceRead(info, result), c.read) << c.name;
        EXPECT_EQ(engine->resourceWrite(info), c.write) << c.name;
    }
    EXPECT_EQ(scx::SimulationEngine::threadIdText(std::thread::id()), "thread::id of a non-executing thread");
}

TEST_F(EngineDebugFace, DebugSwitchesBeforeInitEnableDebugging) {
    engine->enableDebug(false, false, false);
    EXPECT_FALSE(engine->debugEnabled());
    // The debug plug-in alone enables debugging without the REBO server.
    engine->enableDebug(false, false, true);
    EXPECT_TRUE(engine->debugEnabled());
    EXPECT_FALSE(engine->reboServerEnabled());
    engine->enableDebug(true, true, false);
    EXPECT_TRUE(engine->debugEnabled());
    EXPECT_TRUE(engine->reboServerEnabled());
    // Present with any value, even empty, the variable counts as the plug-in switch.
    env.set("VL_ALLOW_DEBUG_PLUGIN", "");
    engine->enableDebug(false, false, false);
    EXPECT_TRUE(engine->debugEnabled());
    EXPECT_FALSE(engine->reboServerEnabled());
    // The command line's REBO server enables debugging and the server's plug-in.
    env.set("VL_ALLOW_DEBUG_PLUGIN", nullptr);
    engine->enableDebug(false, false, false);
    scx::scx_enable_debug(true, false, false);
    EXPECT_TRUE(engine->debugEnabled());
    EXPECT_TRUE(engine->reboServerEnabled());
    engine->enableDebug(false, false, false);
    scx::scx_enable_debug(false, false, true);
    EXPECT_TRUE(engine->debugEnabled());
    EXPECT_FALSE(engine->reboServerEnabled());
}

TEST_F(EngineDebugFace, LogSwitchesSetTheTransportVariables) {
    const std::pair<uint32_t, const char*> levels[] = {{0, "0"}, {1, "0"}, {2, "1"}, {3, "2"}};
    for (const auto& level : levels) {
        scx::scx_enable_tolvi_log(level.first);
        EXPECT_STREQ(getenv("TOLVI_TCP_SERVER_VERBOSE"), level.second) << level.first;
        EXPECT_STREQ(getenv("TOLVI_TCP_CLIENT_VERBOSE"), level.second) << level.first;
    }
    scx::scx_print_port_number(false);
    EXPECT_EQ(getenv("TOLVI_PRINT_PORT_NUMBER"), nullptr);
    scx::scx_print_port_number(true);
    EXPECT_STREQ(getenv("TOLVI_PRINT_PORT_NUMBER"), "1");
    EXPECT_STREQ(getenv("SERVER_REBO_PRINT_PORT"), "1");

    engine->enableLogging(false);
    EXPECT_FALSE(engine->reboLogEnabled());
    env.set("VK_ENABLE_REBO_LOG", "0");
    engine->enableLogging(false);
    EXPECT_TRUE(engine->reboLogEnabled());
}

TEST_F(EngineDebugFace, ParameterValuesFromDebuggersSayWhetherTheyWereTaken) {
    makeModule(true);
    auto array = [](std::vector<uint64_t> words) {
        TolviValue value;
        value.setU64Array(words);
        return value;
    };
    struct Case {
        const char* name;
        TolviValue value;
        uint32_t code;
        const char* after; // the parameter's text afterwards
    };
    const Case cases[] = {
        {"periph.label", TolviValue::makeString("x y"), E_ok, "x y"},
        {"core0.freq", array({7}), E_ok, "7"},
        {"core0.freq", array({8, 9}), E_data_size_error, "7"},
        {"core0.freq", array({}), E_data_size_error, "7"},
        {"core0.freq", TolviValue::makeString("2000"), E_error_writing_resource, "7"},
        {"core0.freq", TolviValue::makeBool(true), E_type_mismatch, "7"},
        {"core0.freq", TolviValue::makeU64(9), E_type_mismatch, "7"},
        {"no.such", TolviValue::makeString("1"), E_error_writing_resource, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.toJsonString(0));
        EXPECT_EQ(engine->setParameterFromTolviValue(c.name, c.value), c.code);
        std::string value;
        if (c.after) {
            ASSERT_TRUE(scx::scx_get_parameter(c.name, value));
            EXPECT_EQ(value, c.after);
        }
    }

    std::vector<ResourceInfo> resources(3);
    engine->getParameterResourceInfos(resources);
    const std::vector<ruravi::REBOParameterInfo_t> infos = engine->getParameterInfos();
    ASSERT_EQ(resources.size(), infos.size());
    auto find = [&](const std::string& name) -> const ResourceInfo* {
        for (const ResourceInfo& info : resources)
            if (info.name == name) return &info;
        return nullptr;
    };
    const ResourceInfo* freq = find("core0.freq");
    ASSERT_NE(freq, nullptr);
    EXPECT_EQ(freq->type, "numeric");
    EXPECT_EQ(freq->bitWidth, 64u);
    EXPECT_TRUE(freq->hasParameterInfo);
    EXPECT_THAT(freq->parameterInfo.defaultData, ElementsAre(100u));
    EXPECT_THAT(freq->parameterInfo.min, ElementsAre(1u));
    EXPECT_THAT(freq->parameterInfo.max, ElementsAre(1000u));
    const ResourceInfo* vfp = find("core0.vfp");
    ASSERT_NE(vfp, nullptr);
    EXPECT_EQ(vfp->bitWidth, 1u);
    ASSERT_EQ(vfp->enums.size(), 2u);
    EXPECT_EQ(vfp->enums[0].symbol, "false");
    EXPECT_EQ(vfp->enums[1].symbol, "true");
    EXPECT_EQ(vfp->enums[1].value, TolviValue::makeU64(1));
    const ResourceInfo* label = find("periph.label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->type, "string");
    EXPECT_EQ(label->bitWidth, 0u);
    EXPECT_EQ(label->rscId, 0u);
}

struct ResetCase {
    bool single;
    bool allowPartialReset;
    uint32_t code;
};

class EngineReset : public EngineDebugFace, public testing::WithParamInterface<ResetCase> {};

// Stopped: a full reset needs single-subsystem mode unless partial resets are allowed.
// A reset is announced to the debug interfaces once the subsystems are through.
TEST_P(EngineReset, WhileStoppedResetsOnlyWhatItMay) {
    const ResetCase c = GetParam();
    makeModule(c.single);
    struct Listener {
        void reset(uint32_t level) { levels.push_back(level); }
        std::vector<uint32_t> levels;
    } listener;
    vk::REBOExecutionControlProtocolVortak client;
    client.callbackReset.addBehaviour(vk::BehaviourBinding(&listener, &Listener::reset));
    client.connect(&engine->reboExecPort());
    EXPECT_EQ(engine->simulationReset(c.allowPartialReset), c.code);
    if (c.code == E_ok) {
        EXPECT_THAT(phaseLog.phases, ElementsAre(13, 14, 15));
        EXPECT_THAT(listener.levels, ElementsAre(0u));
    } else {
        EXPECT_TRUE(phaseLog.phases.empty());
        EXPECT_TRUE(listener.levels.empty());
    }
    client.disconnect(&engine->reboExecPort());
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineReset,
                         testing::Values(ResetCase{false, false, E_full_reset_not_supported},
                                         ResetCase{false, true, E_ok}, ResetCase{true, false, E_ok},
                                         ResetCase{true, true, E_ok}));

TEST_F(EngineDebugFace, WhileRunningResetIsRefusedAndShutdownInterruptsOnce) {
    makeModule(false);
    uint32_t partial = 0, full = 0, first = 1, second = 1;
    int interruptsAfterFirst = 0;
    bool debugAfterInit = true;
    run([&] {
        partial = engine->simulationReset(true);
        full = engine->simulationReset(false);
        engine->enableDebug(true, false, false);
        debugAfterInit = engine->debugEnabled();
        first = engine->requestShutdown();
        interruptsAfterFirst = countOf("interrupt");
        second = engine->requestShutdown();
    });
    EXPECT_EQ(partial, uint32_t(E_simulation_running));
    // The mode is checked before the run state.
    EXPECT_EQ(full, uint32_t(E_full_reset_not_supported));
    EXPECT_EQ(first, uint32_t(E_ok));
    EXPECT_EQ(second, uint32_t(E_ok));
    EXPECT_EQ(interruptsAfterFirst, 4);
    EXPECT_EQ(countOf("interrupt"), 4);
    // After init the switches enable nothing and no REBO server is announced.
    EXPECT_FALSE(debugAfterInit);
    for (const auto& report : vltest::capturedReports())
        EXPECT_THAT(report.text, testing::Not(HasSubstr("REBO Debug Server started")));
    EXPECT_THAT(phaseLog.phases, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18, 19));

    uint64_t ticks = 0, tickHz = 0;
    bool running = true;
    engine->simulationTimeGet(ticks, tickHz, running);
    EXPECT_EQ(tickHz, 1000000000000u);
    EXPECT_FALSE(running);
    EXPECT_EQ(ticks, uint64_t(sc_core::sc_time_stamp().value()));
}

// Debuggers receive every phase as an event of the engine's instance: a debugger's reset while
// stopped, then start-up and the end.
TEST_F(EngineDebugFace, DebuggersHearEveryPhase) {
    makeModule(true);
    PhaseClient client(engine->tolviGlobalInstance());
    EXPECT_EQ(client.phaseOfStream.size(), 20u);
    EXPECT_EQ(engine->simulationReset(false), uint32_t(E_ok));
    run([] {});
    std::lock_guard<std::mutex> lock(client.mutex);
    EXPECT_THAT(client.phases,
                ElementsAre(13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18, 19));
    EXPECT_EQ(client.phases, std::vector<uint32_t>(phaseLog.phases.begin(), phaseLog.phases.end()));
}

// The port announcement follows TOLVI_PRINT_PORT_NUMBER read as a number and waits until the
// instances a client can list are registered (then it comes once, however often the server was
// started); later a second start finds the server running and announces its port again; stopping
// twice is quiet.
TEST_F(EngineDebugFace, TheServerAnnouncesItsPortWhenAskedAndStartsOnce) {
    const struct {
        const char* print;
        bool announced;
        bool registered; // the instances are registered before the starts
    } cases[] = {{"0x1", true, false}, {"0", false, true}, {"010", true, true}, {nullptr, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.print ? c.print : "(unset)");
        vltest::ScopedEnv print("TOLVI_PRINT_PORT_NUMBER", c.print);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(engine->startTolviServer(""));
        EXPECT_TRUE(engine->startTolviServer(""));
        std::string printed = testing::internal::GetCapturedStdout();
        const uint16_t port = scx::scx_get_tolvi_server_port();
        EXPECT_GE(port, 7100);
        EXPECT_LE(port, 7163);
        const std::string line = "Tolvi server started listening to port " + std::to_string(port) + "\n";
        if (!c.registered) {
            EXPECT_EQ(printed, "");
            testing::internal::CaptureStdout();
            engine->announceTolviServer();
            engine->announceTolviServer();
            printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(printed, c.announced ? line : "");
        } else {
            EXPECT_EQ(printed, c.announced ? line + line : "");
        }
        uint16_t running = 0;
        EXPECT_TRUE(serverRunning(engine, running));
        EXPECT_EQ(running, port);
        scx::scx_enable_tolvi_server(false);
        scx::scx_tolvi_connect("");
        EXPECT_FALSE(serverRunning(engine, running));
    }
    EXPECT_TRUE(vltest::reportsOfType("stop Tolvi TCP server failed").empty());
    EXPECT_TRUE(engine->debugEnabled());
}

TEST_F(EngineDebugFace, AFailedStartIsReportedAndEnablesNothing) {
    engine->enableDebug(false, false, false);
    EXPECT_FALSE(engine->startTolviServer("tcpserver,port=7000,endport=6000"));
    EXPECT_FALSE(engine->startTolviServer("nosuchtype"));
    EXPECT_EQ(vltest::reportsOfType("Starting Tolvi TCP server failed").size(), 2u);
    EXPECT_FALSE(engine->debugEnabled());
    EXPECT_EQ(scx::scx_get_tolvi_server_port(), 0u);
}

struct EnvironmentCase {
    const char* start;  // TOLVI_START_SERVER, null: unset
    const char* remote; // TOLVI_ALLOW_REMOTE_CONNECTION, null: unset
    bool server;
};

class EngineFromEnvironment : public testing::TestWithParam<EnvironmentCase> {};

// The engine starts the server from the environment before the command line is read.
TEST_P(EngineFromEnvironment, StartsTheServerTheSwitchesName) {
    const EnvironmentCase c = GetParam();
    vltest::ScopedEnv noBanner("VL_SCX_DISABLE_BANNER", "1");
    vltest::ScopedEnv print("TOLVI_PRINT_PORT_NUMBER", nullptr);
    vltest::ScopedEnv start("TOLVI_START_SERVER", c.start);
    vltest::ScopedEnv remote("TOLVI_ALLOW_REMOTE_CONNECTION", c.remote);
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", scx::default_simcontroller());
    uint16_t port = 0;
    EXPECT_EQ(serverRunning(engine, port), c.server);
    EXPECT_EQ(engine->getTolviServerPort() != 0, c.server);
    EXPECT_EQ(engine->debugEnabled(), c.server);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, EngineFromEnvironment,
    testing::Values(EnvironmentCase{"0", "1", false}, EnvironmentCase{nullptr, "yes", true},
                    EnvironmentCase{nullptr, "0", false}, EnvironmentCase{nullptr, "2", false},
                    EnvironmentCase{"on", nullptr, true}, EnvironmentCase{nullptr, nullptr, false}));

} // namespace

namespace {

// With remote peers allowed, checkpoints go only below TOLVI_CHECKPOINT_ROOT (else the working
// directory): a directory outside is refused before the engine is asked.
TEST(EngineCheckpointRoot, RemotePeersSaveOnlyBelowTheRoot) {
    vltest::TempDir root;
    vltest::ScopedEnv noBanner("VL_SCX_DISABLE_BANNER", "1");
    vltest::ScopedEnv start("TOLVI_START_SERVER", nullptr);
    vltest::ScopedEnv print("TOLVI_PRINT_PORT_NUMBER", nullptr);
    vltest::ScopedEnv remote("TOLVI_ALLOW_REMOTE_CONNECTION", "yes");
    vltest::ScopedEnv checkpointRoot("TOLVI_CHECKPOINT_ROOT", root.path().c_str());
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", scx::default_simcontroller());
    TolviInstance client(engine->tolviGlobalInstance(), "test.client", kTolviThrowOnFailedRegistration);
    TolviRequest request(std::string("checkpoint_save"), 1);
    request.params().addMemberString(TolviPackedString("checkpointDir"), "/");
    TolviInstance::callFunction(client.callState(), request, false);
    EXPECT_EQ(request.errorCode, E_error_saving_checkpoint) << request.errorMessage;
    EXPECT_THAT(request.errorMessage, HasSubstr("outside the checkpoint root"));
}

} // namespace

// The engine's plug-in management against a fake plug-in manager: the VL_PLUGINS list, parameters
// kept as text and converted at instantiation, the instances kept, registered as targets and with the
// simulation in stages, released once.  The engine is a process singleton; ctest runs each case in its
// own process.

#include "framework/trace/trace_plugin_manager.h"
#include "framework/util/system_attributes.h"
#include "scx/engine/simconfig.h"
#include "tests/scx/engine/engine_test_support.h"
#include "tests/scx/test_platform/fake_target.h"
#include "tests/scx/test_platform/test_platform.h"
#include "tests/support/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;

const char* const kServer = "REBOServer=<<internal><REBOIPCRemoteConnection>>";

struct Log {
    std::vector<std::string> calls;
    std::vector<ruravi::REBOParameterValue_t> values;
    int managers = 0;
    bool failCreation = false;
    bool failInstance = false; // an instance that could not be made: a null entry
    uint32_t failStage = 99;
};

Log& log() {
    static Log state;
    return state;
}

class FakeInstance : public TracePluginInstance {
public:
    FakeInstance(const char* name, bool withFace) : name_(name), withFace_(withFace) {}
    std::string getName() const override { return name_; }
    ruravi::CAInterface* getDebugInterface() override { return withFace_ ? &face_ : nullptr; }
    bool RegisterSimulation(ruravi::CAInterface* registry, uint32_t stage) override {
        // From the end of elaboration on, the plug-ins find the traced components.
        const bool traces = registry && registry->ObtainInterface("SystemTraceInterface1", 0, nullptr);
        log().calls.push_back(name_ + ".stage" + std::to_string(stage) + (registry ? "" : " without registry") +
                              (traces ? " with traces" : ""));
        return stage != log().failStage;
    }
    void Release() override { log().calls.push_back(name_ + ".Release"); }

private:
    std::string name_;
    bool withFace_;
    vltest::FakeTarget face_;
};

class FakeManager : public TracePluginManagerImpl {
public:
    ~FakeManager() override { log().calls.push_back("~manager"); }
    void setTolviInstance(tolvi::r0main::TolviInterface*) override {
        log().calls.push_back("setTolviInstance");
    }
    void loadPlugins() override { log().calls.push_back("loadPlugins"); }
    bool isPlovaLoaded() override { return true; }
    std::vector<ruravi::REBOParameterInfo_t> getParameterInfos() override {
        return {
            ruravi::REBOParameterInfo_t(0, "TRACE.level", ruravi::REBO_PARAM_INT, "Trace level", 0, 0, 100, 3,
                                        ""),
            ruravi::REBOParameterInfo_t(1, "TRACE.file", ruravi::REBO_PARAM_STRING, "Output file", 0, 0, 0, 0,
                                        "out.txt"),
            ruravi::REBOParameterInfo_t(2, "TRACE.verbose", ruravi::REBO_PARAM_BOOL, "Verbose", 0, 0, 1, 1,
                                        ""),
            ruravi::REBOParameterInfo_t(3, "TRACE.hidden", ruravi::REBO_PARAM_INT, "Hidden", 0, 0, 100, 7,
                                        ""),
        };
    }
    std::vector<TracePluginInstance*>
    instantiatePlugins(const std::vector<ruravi::REBOParameterValue_t>& values) override {
        log().values = values;
        log().calls.push_back("instantiatePlugins");
        // Alive until the process ends: the engine, a process singleton, releases them at exit.
        static FakeInstance* server = new FakeInstance("REMOTE_CONNECTION.REBOServer", false);
        static FakeInstance* prefetch = new FakeInstance("InstPrefetch.InstPrefetch", false);
        static FakeInstance* trace = new FakeInstance("TRACE.Trace", true);
        if (log().failInstance) return {server, nullptr, trace};
        return {server, prefetch, trace};
    }
};

TracePluginManagerImpl* makeManager() {
    ++log().managers;
    if (log().failCreation) return nullptr;
    return new FakeManager();
}

// Hides "TRACE.hidden" from the plug-in parameters.
class HideParameter : public GlobalSystemAttributes {
public:
    void refresh() override {}
};

class Plugins : public testing::Test {
protected:
    vltest::ScopedEnvList env;

    void SetUp() override {
        for (const char* name :
             {"VL_PLUGINS", "VL_TRACE_PLUGINS", "VL_PLUGINS_VERBOSE", "VL_TRACE_PLUGINS_VERBOSE"})
            env.set(name, nullptr);
        TracePluginManagerImpl::setFactory(&makeManager);
        log(); // outlives the engine, which deletes the manager at exit
        engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    }
    void TearDown() override { TracePluginManagerImpl::setFactory(nullptr); }

    const ruravi::REBOParameterValue_t& value(uint32_t id) { return log().values.at(id); }

    scx::SimulationEngine* engine = nullptr;
};

struct ListCase {
    const char* name;
    const char* initial; // null: unset
    std::string expected;
};

class PluginList : public Plugins, public testing::WithParamInterface<ListCase> {};

TEST_P(PluginList, TheRemoteServerIsAlwaysAppendedAndNothingAfterLoading) {
    if (GetParam().initial) env.set("VL_PLUGINS", GetParam().initial);
    engine->loadPlugin("Extra=extra.so");
    engine->loadPlugins();
    const char* current = std::getenv("VL_PLUGINS");
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, GetParam().expected);
    EXPECT_TRUE(engine->isPlovaLoaded());
    engine->loadPlugin("Late=late.so");
    engine->loadPlugins();
    EXPECT_EQ(std::string(std::getenv("VL_PLUGINS")), GetParam().expected);
    EXPECT_THAT(
        vltest::reportsOfType("Late=late.so"),
        ElementsAre("plug-in not loaded: scx_get_parameter() or scx_set_parameter() already called?"));
    EXPECT_EQ(log().managers, 1);
}

TEST_F(Plugins, TheOldTracePluginCallLoadsAndWarnsOnlyOnce) {
    scx::scx_load_trace_plugin("One=one.so");
    scx::scx_load_trace_plugin("Two=two.so");
    EXPECT_THAT(vltest::reportsOfType("/KOR/Velora/deprecated"),
                ElementsAre("scx_load_trace_plugin() is deprecated. Use scx_load_plugin() instead."));
    ASSERT_NE(std::getenv("VL_PLUGINS"), nullptr);
    EXPECT_EQ(std::string(std::getenv("VL_PLUGINS")), "One=one.so;Two=two.so");
}

INSTANTIATE_TEST_SUITE_P(Environment, PluginList,
                         testing::Values(ListCase{"Unset", nullptr, std::string("Extra=extra.so;") + kServer},
                                         ListCase{"Set", "A=a.so;B=b.so",
                                                  std::string("A=a.so;B=b.so;Extra=extra.so;") + kServer},
                                         ListCase{"Empty", "", std::string(";Extra=extra.so;") + kServer}),
                         [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

struct ValueCase {
    const char* name;
    const char* parameter;
    std::string text;
    int64_t intValue;      // integer and boolean parameters
    std::string textValue; // string parameters
    bool warns;
};

class PluginValues : public Plugins, public testing::WithParamInterface<ValueCase> {};

TEST_P(PluginValues, AreTextUntilInstantiationConvertsThem) {
    const ValueCase& c = GetParam();
    ASSERT_TRUE(engine->setPluginParameter(c.parameter, c.text));
    std::string stored;
    ASSERT_TRUE(engine->getPluginParameter(c.parameter, stored));
    EXPECT_EQ(stored, c.text);
    ASSERT_TRUE(engine->instantiatePlugins());
    const uint32_t id = std::string(c.parameter) == "TRACE.level"  ? 0
                        : std::string(c.parameter) == "TRACE.file" ? 1
                                                                   : 2;
    if (id == 1)
        EXPECT_EQ(std::string(value(id).stringValue), c.textValue);
    else
        EXPECT_EQ(value(id).intValue, c.intValue);
    const std::vector<std::string> warnings = vltest::reportsOfType("parameter error");
    if (c.warns)
        EXPECT_THAT(warnings, ElementsAre("'" + std::string(c.parameter) + "': invalid parameter value: '" +
                                          c.text + "', default value will be used instead"));
    else
        EXPECT_TRUE(warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Conversions, PluginValues,
                         testing::Values(ValueCase{"HexInteger", "TRACE.level", "0x10", 16, "", false},
                                         ValueCase{"IntegerWithLetters", "TRACE.level", "12abc", 3, "", true},
                                         ValueCase{"BooleanOff", "TRACE.verbose", "off", 0, "", false},
                                         ValueCase{"BooleanYes", "TRACE.verbose", "YES", 1, "", false},
                                         ValueCase{"BadBoolean", "TRACE.verbose", "maybe", 1, "", true},
                                         ValueCase{"LongestString", "TRACE.file", std::string(1023, 'f'), 0,
                                                   std::string(1023, 'f'), false},
                                         ValueCase{"TooLongString", "TRACE.file", std::string(1024, 'f'), 0,
                                                   "out.txt", true}),
                         [](const testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST_F(Plugins, ParametersStartFromTheirDefaultsAndUnknownNamesAreRefused) {
    EXPECT_EQ(
        engine->getPluginParameters(),
        (std::map<std::string, std::string>{
            {"TRACE.file", "out.txt"}, {"TRACE.hidden", "7"}, {"TRACE.level", "3"}, {"TRACE.verbose", "1"}}));
    EXPECT_EQ(engine->getPluginParameterDescriptions().at("TRACE.level"), "Trace level");
    EXPECT_TRUE(engine->hasPluginParameter("TRACE.file"));
    EXPECT_FALSE(engine->setPluginParameter("TRACE.nothing", "1"));
    EXPECT_THAT(vltest::reportsOfType("parameter error"),
                ElementsAre("'TRACE.nothing': parameter not found"));
    std::string value;
    EXPECT_FALSE(engine->getPluginParameter("TRACE.nothing", value));
}

TEST_F(Plugins, TheEnginesParameterOperationsTryPluginParametersFirst) {
    EXPECT_TRUE(engine->setParameter("TRACE.level", "9"));
    std::string value;
    EXPECT_TRUE(engine->getParameter("TRACE.level", value));
    EXPECT_EQ(value, "9");
    EXPECT_EQ(engine->getParameters().at("TRACE.level"), "9");
    std::vector<std::string> names;
    for (const ruravi::REBOParameterInfo_t& info : engine->getParameterInfos())
        names.push_back(info.name);
    EXPECT_THAT(names, ElementsAre("TRACE.level", "TRACE.file", "TRACE.verbose", "TRACE.hidden"));
}

TEST_F(Plugins, AParameterTheSystemAttributesRefuseIsConvertedFromTheEmptyText) {
    HideParameter attributes;
    attributes.addExcludePattern("TRACE.hidden");
    attributes.addExcludePattern("TRACE.verbose");
    EXPECT_FALSE(engine->hasPluginParameter("TRACE.hidden"));
    ASSERT_TRUE(engine->instantiatePlugins());
    EXPECT_EQ(value(3).intValue, 0);
    EXPECT_EQ(value(2).intValue, 1);
    EXPECT_THAT(
        vltest::reportsOfType("parameter error"),
        ElementsAre("'TRACE.verbose': invalid parameter value: '', default value will be used instead"));
}

TEST_F(Plugins, InstancesAreFilteredRegisteredInStagesAsTargetsAndReleasedOnce) {
    env.set("VL_PLUGINS_VERBOSE", "");
    engine->setDebugEnabled(true);
    EXPECT_FALSE(engine->instantiatePlugins()); // nothing loaded yet
    engine->loadPlugins();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine->instantiatePlugins());
    ASSERT_TRUE(engine->instantiatePlugins());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Registering plug-in 'TRACE.Trace'.\nAdding plug-in 'TRACE.Trace' as target.\n");
    // The instances this run does not use (no remote server, no subsystem to prefetch for) are
    // released at once; nothing else would release them.
    EXPECT_THAT(log().calls, ElementsAre("setTolviInstance", "loadPlugins", "instantiatePlugins",
                                         "REMOTE_CONNECTION.REBOServer.Release", "InstPrefetch.InstPrefetch.Release",
                                         "TRACE.Trace.stage0", "TRACE.Trace.stage1"));
    ASSERT_EQ(engine->targetInfos().size(), 1u);
    const ruravi::REBOTargetInfo_t* info = engine->targetInfos().front();
    EXPECT_STREQ(info->instanceName, "TRACE.Trace");
    EXPECT_STREQ(info->targetName, "TRACE.Trace");
    EXPECT_STREQ(info->componentType, "Plugin");
    EXPECT_STREQ(info->systemName, "Vortak:Validation_Pexacore");
    EXPECT_EQ(engine->targets().count("TRACE.Trace"), 1u);

    log().calls.clear();
    engine->init();
    ASSERT_NE(engine->systemTrace(), nullptr);
    const auto traceRegistry = [this] {
        return vk::obtainComponentInterface(engine->getSimulationContext()->getGlobalInterface(), "yolRegistry",
                                            "SystemTraceInterface1", 0, nullptr, nullptr);
    };
    EXPECT_EQ(traceRegistry(), engine->systemTrace());
    engine->end();
    engine->end();
    EXPECT_THAT(log().calls, ElementsAre("TRACE.Trace.stage8 with traces", "TRACE.Trace.Release"));
    // The trace manager goes after the release; nothing finds it afterwards.
    EXPECT_EQ(engine->systemTrace(), nullptr);
    EXPECT_EQ(traceRegistry(), nullptr);
    EXPECT_EQ(engine->targets().count("TRACE.Trace"), 1u);
    engine->deletePlugins();
    EXPECT_THAT(log().calls, ElementsAre("TRACE.Trace.stage8 with traces", "TRACE.Trace.Release", "~manager"));
    // The debug face went with the manager, and its target before it.
    EXPECT_EQ(engine->targets().count("TRACE.Trace"), 0u);
    EXPECT_TRUE(engine->targetInfos().empty());
}

TEST_F(Plugins, TheRemoteServerIsKeptOnlyWhenEnabled) {
    engine->setReboServerEnabled(true);
    engine->loadPlugins();
    ASSERT_TRUE(engine->instantiatePlugins());
    std::vector<std::string> names;
    for (TracePluginInstance* instance : engine->pluginInstances()->instances())
        names.push_back(instance->getName());
    EXPECT_THAT(names, ElementsAre("REMOTE_CONNECTION.REBOServer", "TRACE.Trace"));
    EXPECT_TRUE(engine->targetInfos().empty()); // debugging is off
}

struct StageCase {
    const char* name;
    uint32_t stage;
    const char* message;
};

class PluginStages : public Plugins, public testing::WithParamInterface<StageCase> {};

TEST_P(PluginStages, AFailedStageIsAnErrorNamingIt) {
    log().failStage = GetParam().stage;
    engine->loadPlugins();
    testing::internal::CaptureStderr();
    const bool instantiated = engine->instantiatePlugins();
    if (GetParam().stage < 8) {
        EXPECT_FALSE(instantiated);
    } else {
        EXPECT_TRUE(instantiated);
        engine->init();
        // Init ends before debugging is set up, and the run before it starts.
        EXPECT_TRUE(engine->callbackObjects().empty());
        EXPECT_TRUE(engine->isShutdown());
    }
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("Error in plugin detected, aborting.\n"));
    EXPECT_THAT(vltest::reportsOfType("register plug-ins failed"), ElementsAre(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, PluginStages,
    testing::Values(StageCase{"Initial", 0, "Validation_Pexacore (during INITIAL_PLUGIN_LOADING_COMPLETE)"},
                    StageCase{"Connect", 1, "Validation_Pexacore (during PLUGINS_CONNECT_TO_PLUGINS)"},
                    StageCase{"Instances", 8, "Validation_Pexacore (during RegisterInstances)"}),
    [](const testing::TestParamInfo<StageCase>& info) { return info.param.name; });

// An instance that could not be made (a CPI file that did not load) fails instantiation before any
// stage, as a failed stage does; the instances made are released with the others at the end.
TEST_F(Plugins, AnInstanceThatCouldNotBeMadeFailsInstantiationBeforeAnyStage) {
    log().failInstance = true;
    engine->loadPlugins();
    log().calls.clear();
    EXPECT_FALSE(engine->instantiatePlugins());
    EXPECT_THAT(log().calls, ElementsAre("instantiatePlugins", "REMOTE_CONNECTION.REBOServer.Release"));
    EXPECT_THAT(vltest::reportsOfType("instantiate plug-ins failed"),
                ElementsAre("Validation_Pexacore: a plug-in could not be created (the reason is above)"));
    engine->end();
    EXPECT_THAT(log().calls, ElementsAre("instantiatePlugins", "REMOTE_CONNECTION.REBOServer.Release",
                                         "TRACE.Trace.Release"));
}

TEST_F(Plugins, AManagerThatCannotBeCreatedFailsInstantiationAndConnectShutsDown) {
    log().failCreation = true;
    engine->connect();
    EXPECT_THAT(vltest::reportsOfType("load plug-ins failed"), ElementsAre("Validation_Pexacore"));
    EXPECT_TRUE(engine->isShutdown());
}

TEST(PluginsWithoutHost, ThePluginsAskedForAreNamedOnceOnStandardError) {
    vltest::ScopedEnv plugins(
        "VL_PLUGINS", "Mine=/m.so;Arch=<<internal><Arch_Get>>;Opt=<<quiet>><<exec_path>>Opt.so;Mine=/m.so");
    vltest::ScopedEnv tracePlugins("VL_TRACE_PLUGINS", "/t.so");
    TracePluginManagerImpl::setFactory(nullptr);
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    testing::internal::CaptureStderr();
    engine->loadPlugin("Late=/late.so");
    engine->connect();
    engine->getPluginParameters(); // loads again: nothing more is said
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Validation_Pexacore: 'Late=/late.so': plug-in not loaded: no plug-in host in this build\n"
                    "Validation_Pexacore: 'Mine=/m.so': plug-in not loaded: no plug-in host in this build\n"
                    "Validation_Pexacore: '/t.so': plug-in not loaded: no plug-in host in this build\n");
    EXPECT_FALSE(engine->isShutdown());
}

TEST(PluginsWithoutHost, RunWithoutPlugins) {
    vltest::ScopedEnv plugins("VL_PLUGINS", nullptr);
    TracePluginManagerImpl::setFactory(nullptr);
    scx::SimulationEngine* engine = vltest::createEngine("Validation_Pexacore", &vltest::processController());
    EXPECT_TRUE(engine->instantiatePlugins());
    EXPECT_TRUE(engine->getPluginParameters().empty());
    EXPECT_EQ(std::getenv("VL_PLUGINS"), nullptr);
    engine->connect();
    EXPECT_FALSE(engine->isShutdown());
}

} // namespace

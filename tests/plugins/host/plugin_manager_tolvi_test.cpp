// Debug-server plug-ins: the protocol plug-in of the debug-server tests, loaded by the host.

#include "plugins/host/plugin_manager.h"

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_error_codes.h"
#include "debug/tolvi/tolvi_json_parser.h"
#include "debug/tolvi/tolvi_request.h"
#include "framework/util/os.h"
#include "tests/debug/tolvi/global/global_test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

#include <sstream>

using namespace tolvi::r0main;

namespace {

std::string tolviPluginPath() {
    std::string directory;
    fs::getExecutableDirectory(directory);
    return directory + "/vltest_host_tolvi_plugin.so";
}

// The test plug-in, opened as the host will find it, set to register the instance client.testPlugin
// from its entry point; null when it cannot be opened.
void* preparedTolviPlugin() {
    void* handle = ::dlopen(tolviPluginPath().c_str(), RTLD_NOW);
    if (!handle) return nullptr;
    using Prepare = void (*)(const uint64_t*, uint64_t, uint64_t, const uint64_t*, uint64_t);
    auto prepare = reinterpret_cast<Prepare>(::dlsym(handle, "testPluginPrepare"));
    if (!prepare) return nullptr;
    const TolviU64Buffer reg = gitest::pluginRegistration("client.testPlugin");
    prepare(reg.begin, reg.size(), gitest::kChannelPlaceholder, nullptr, 0);
    return handle;
}

// A successful response with the given JSON result, for the test plug-in to send.
TolviU64Buffer response(const std::string& resultJson) {
    TolviU64Buffer out;
    TolviU64JsonWriter writer = TolviU64JsonWriter::openResponse(out, 0, E_ok);
    parseJsonIntoU64Json(resultJson, &out);
    writer.finishResponse();
    return out;
}

// The params (as JSON) of every request of a method to an instance, in order.
std::vector<std::string> paramsSent(const gitest::RecordingProxy& proxy, uint64_t instId,
                                    const std::string& method) {
    std::lock_guard<std::mutex> lock(proxy.mutex);
    std::vector<std::string> out;
    for (size_t i = 0; i < proxy.seen.size(); ++i)
        if (proxy.seen[i].kind == 0xE0 && proxy.targets[i] == instId && proxy.seen[i].method == method)
            out.push_back(proxy.seen[i].params);
    return out;
}

} // namespace

TEST(PluginManagerTolvi, WithoutTheEnginesInstanceTheLoadIsRefused) {
    std::ostringstream errors;
    plugin_host::PluginManager manager({}, &errors);
    const std::string path = tolviPluginPath();
    manager.loadList("d=" + path);
    EXPECT_EQ(errors.str(), "When loading plugin \"" + path +
                                "\":\nNo simlulation engine Tolvi instance provided to TracePluginManager.\n"
                                "Forgot to call setTolviInstance()?\n");
    // The record stays: a debug-server plug-in, never called by the host.
    ASSERT_EQ(manager.libraries().size(), 1u);
    EXPECT_TRUE(manager.libraries()[0]->tolviPlugin);
    EXPECT_EQ(manager.libraries()[0]->entry, nullptr);
    EXPECT_EQ(manager.parameterRanges().at("d").count, 0);
}

TEST(PluginManagerTolvi, LoadsThroughTheGlobalInstanceAndAsksItsInstances) {
    TolviGlobalInstance global;
    gitest::RecordingProxy proxy;
    global.setTolviProxyInterface(&proxy);

    const std::string path = tolviPluginPath();
    void* handle = preparedTolviPlugin();
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto setAnswerCode = reinterpret_cast<void (*)(int32_t)>(::dlsym(handle, "testPluginSetAnswerCode"));
    ASSERT_TRUE(setAnswerCode);
    // The plug-in answers no request: its refusal ends the host's question at once.
    setAnswerCode(E_function_not_supported_by_instance);

    std::ostringstream errors;
    {
        plugin_host::PluginManager manager({}, &errors);
        manager.setTolviInstance(&global);
        manager.loadList("d=" + path);
        EXPECT_EQ(errors.str(), "");
        ASSERT_EQ(manager.libraries().size(), 1u);
        EXPECT_TRUE(manager.libraries()[0]->tolviPlugin);
        // An instance that cannot instantiate is no factory of the plug-in.
        EXPECT_TRUE(manager.tolviFactories().empty());
        EXPECT_EQ(manager.parameterRanges().at("d").count, 0);

        uint64_t pluginInstance = ~uint64_t(0);
        for (uint64_t id = 0; id < 16; ++id)
            if (global.instanceNameOf(id) == "client.testPlugin") pluginInstance = id;
        ASSERT_NE(pluginInstance, ~uint64_t(0));
        const std::vector<std::string> global0 = proxy.methodsTo(0);
        EXPECT_EQ(std::count(global0.begin(), global0.end(), "plugin_load"), 1)
            << ::testing::PrintToString(global0);
        EXPECT_EQ(proxy.methodsTo(pluginInstance), std::vector<std::string>{"instance_checkFunctionSupport"});
        // Loaded once: a second instance of the plug-in sends nothing more and fails nothing.
        manager.loadList("e=" + path);
        EXPECT_EQ(errors.str(), "");
        EXPECT_EQ(proxy.methodsTo(0), global0);
        EXPECT_EQ(proxy.methodsTo(pluginInstance).size(), 1u);
        EXPECT_EQ(manager.libraries()[0]->instanceNames, (std::vector<std::string>{"d", "e"}));
    }
    global.setTolviProxyInterface(nullptr);
    global.shutDown();
}

TEST(PluginManagerTolvi, AFactoryInstanceIsAskedItsParametersAndInstantiatesEachInstance) {
    TolviGlobalInstance global;
    gitest::RecordingProxy proxy;
    global.setTolviProxyInterface(&proxy);

    const std::string path = tolviPluginPath();
    void* handle = preparedTolviPlugin();
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto queue =
        reinterpret_cast<void (*)(const uint64_t*, uint64_t)>(::dlsym(handle, "testPluginQueueAnswer"));
    ASSERT_TRUE(queue);
    // The answers in the order the host asks: it can instantiate, its two parameters, then the first
    // instance is made and the second refused.
    const TolviU64Buffer answers[] = {
        response("true"),
        response(R"([{"rscId":3,"name":"count","cname":"count","description":"Entries kept.","bitWidth":32,)"
                 R"("type":"numeric","parameterInfo":{"defaultData":[5],"min":[1],"max":[100]}},)"
                 R"({"rscId":4,"name":"label","cname":"label","bitWidth":0,"type":"string",)"
                 R"("parameterInfo":{"defaultString":"none","initOnly":true}}])"),
        response(R"({"success":true,"errors":[]})"),
        response(R"({"success":false,"errors":["no room"]})"),
    };
    for (const TolviU64Buffer& answer : answers)
        queue(answer.begin, answer.size());

    std::ostringstream errors;
    {
        plugin_host::PluginManager manager({}, &errors);
        manager.setTolviInstance(&global);
        manager.loadList("|count=7||label=hi|d=" + path + ";e=" + path);
        ASSERT_EQ(errors.str(), "");

        uint64_t pluginInstance = ~uint64_t(0);
        for (uint64_t id = 0; id < 16; ++id)
            if (global.instanceNameOf(id) == "client.testPlugin") pluginInstance = id;
        ASSERT_NE(pluginInstance, ~uint64_t(0));
        EXPECT_EQ(paramsSent(proxy, 0, "plugin_load"),
                  std::vector<std::string>{R"({"instId":0,"path":")" + path + R"("})"});
        EXPECT_EQ(manager.tolviFactories().at(path), std::vector<uint64_t>{pluginInstance});
        EXPECT_EQ(paramsSent(proxy, pluginInstance, "instance_checkFunctionSupport"),
                  std::vector<std::string>{R"({"instId":)" + std::to_string(pluginInstance) +
                                           R"(,"functions":[{"name":"plugin_instantiate"}]})"});
        // Asked once, although two instances use the plug-in.
        EXPECT_EQ(paramsSent(proxy, pluginInstance, "plugin_getInstantiationParameterInfo"),
                  std::vector<std::string>{R"({"instId":)" + std::to_string(pluginInstance) + "}"});

        // Each instance publishes the plug-in's parameters under its own name.
        struct Expected {
            const char* name;
            const char* description;
            uint32_t dataType;
            bool runTime;
            int64_t minimum, maximum, defaultValue;
            const char* defaultString;
        };
        const Expected expected[] = {
            {"d.count", "d.Entries kept.", ruravi::REBO_PARAM_INT, true, 1, 100, 5, ""},
            {"d.label", "d.", ruravi::REBO_PARAM_STRING, false, 0, 0, 0, "none"},
            {"e.count", "e.Entries kept.", ruravi::REBO_PARAM_INT, true, 1, 100, 5, ""},
            {"e.label", "e.", ruravi::REBO_PARAM_STRING, false, 0, 0, 0, "none"},
        };
        const std::vector<ruravi::REBOParameterInfo_t> infos = manager.getParameterInfos();
        ASSERT_EQ(infos.size(), std::size(expected));
        for (size_t i = 0; i < infos.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_STREQ(infos[i].name, expected[i].name);
            EXPECT_STREQ(infos[i].description, expected[i].description);
            EXPECT_EQ(uint32_t(infos[i].dataType), expected[i].dataType);
            EXPECT_EQ(bool(infos[i].isRunTime), expected[i].runTime);
            EXPECT_EQ(infos[i].minValue, expected[i].minimum);
            EXPECT_EQ(infos[i].maxValue, expected[i].maximum);
            EXPECT_EQ(infos[i].defaultValue, expected[i].defaultValue);
            EXPECT_STREQ(infos[i].defaultString, expected[i].defaultString);
        }

        // The engine hands back every published parameter at its default.
        std::vector<ruravi::REBOParameterValue_t> values;
        for (const ruravi::REBOParameterInfo_t& info : infos) {
            ruravi::REBOParameterValue_t value{};
            value.parameterID = info.id;
            value.dataType = info.dataType;
            value.intValue = info.defaultValue;
            ruravi::REBOCopyText(value.stringValue, info.defaultString);
            values.push_back(value);
        }
        // The plug-in's instances live on its side: the host keeps none; e's refusal is a null entry,
        // which ends the engine's run.
        EXPECT_EQ(std::vector<TracePluginInstance*>{nullptr}, manager.instantiatePlugins(values));
        // d is sent the values of its own parameter groups, e the defaults; e's refusal is reported.
        const std::string id = std::to_string(pluginInstance);
        EXPECT_EQ(
            paramsSent(proxy, pluginInstance, "plugin_instantiate"),
            (std::vector<std::string>{R"({"instId":)" + id +
                                          R"(,"instName":"d","paramValues":[{"name":"count","value":[7]},)"
                                          R"({"name":"label","value":"hi"}]})",
                                      R"({"instId":)" + id +
                                          R"(,"instName":"e","paramValues":[{"name":"count","value":[5]},)"
                                          R"({"name":"label","value":"none"}]})"}));
        EXPECT_EQ(errors.str(), "Failed to instantiate plugin \"" + path + "\" instance \"e\".\n");
        EXPECT_EQ(
            proxy.methodsTo(pluginInstance),
            (std::vector<std::string>{"instance_checkFunctionSupport", "plugin_getInstantiationParameterInfo",
                                      "plugin_instantiate", "plugin_instantiate"}));
    }
    global.setTolviProxyInterface(nullptr);
    global.shutDown();
}

// Debug-server plug-ins: the protocol plug-in of the debug-server tests, loaded by the host.

#include "plugins/host/plugin_manager.h"

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_error_codes.h"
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
    void* handle = ::dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    using Prepare = void (*)(const uint64_t*, uint64_t, uint64_t, const uint64_t*, uint64_t);
    auto prepare = reinterpret_cast<Prepare>(::dlsym(handle, "testPluginPrepare"));
    auto setAnswerCode = reinterpret_cast<void (*)(int32_t)>(::dlsym(handle, "testPluginSetAnswerCode"));
    ASSERT_TRUE(prepare && setAnswerCode);
    const TolviU64Buffer reg = gitest::pluginRegistration("client.testPlugin");
    prepare(reg.begin, reg.size(), gitest::kChannelPlaceholder, nullptr, 0);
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
        EXPECT_EQ(std::count(global0.begin(), global0.end(), "plugin_load"), 1) << ::testing::PrintToString(global0);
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

#include "framework/component/component_registry.h"
#include "framework/trace/system_trace.h"
#include "framework/trace/trace_plugin_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what it finds in the registry it is offered, and fails the phases the test names.
class Instance : public TracePluginInstance {
public:
    explicit Instance(std::string name) : name_(std::move(name)) {}
    std::string getName() const override { return name_; }
    ruravi::CAInterface* getDebugInterface() override { return nullptr; }
    bool RegisterSimulation(ruravi::CAInterface* registry, uint32_t phase) override {
        std::string line = name_ + " " + std::to_string(phase);
        for (const char* name : {"vk.ComponentRegistry", "SystemTraceInterface1"})
            if (registry->ObtainInterface(name, 0, nullptr)) line += std::string(" ") + name;
        calls.push_back(line);
        registries.push_back(registry);
        return phase != failPhase;
    }
    void Release() override { calls.push_back(name_ + " Release"); }

    std::vector<std::string>& calls = sharedCalls;
    std::vector<ruravi::CAInterface*> registries;
    uint32_t failPhase = ~0u;
    static std::vector<std::string> sharedCalls;

private:
    std::string name_;
};
std::vector<std::string> Instance::sharedCalls;

using Calls = std::vector<std::string>;

// The simulation's global registry, its component registry and the engine's trace registry in it.
struct Simulation {
    Simulation() {
        global.RegisterInterface("vk.ComponentRegistry", 0, &components);
        components.registerComponent("yolRegistry", &yol);
        yol.RegisterInterface("SystemTraceInterface1", 0, &trace);
    }
    ruravi::CAInterfaceRegistry global{"global", false};
    vk::SimpleComponentRegistry components;
    ruravi::CAInterfaceRegistry yol{"yol", false};
    VKTraceManager trace{{}};
};

TEST(TracePluginInstancesManager, OffersItsOwnRegistryAndTheSystemTraceFromPhaseEight) {
    Instance::sharedCalls.clear();
    Simulation simulation;
    Instance a("TRACE.a"), b("TRACE.b");
    TracePluginInstancesManager manager({&a, &b});
    EXPECT_EQ(manager.pluginInterfaceRegistry(), nullptr);
    testing::internal::CaptureStderr();
    for (uint32_t phase : {0u, 1u, 8u})
        EXPECT_TRUE(manager.RegisterSimulation(&simulation.global, phase));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Instance::sharedCalls,
              (Calls{"TRACE.a 0 vk.ComponentRegistry", "TRACE.b 0 vk.ComponentRegistry",
                     "TRACE.a 1 vk.ComponentRegistry", "TRACE.b 1 vk.ComponentRegistry",
                     "TRACE.a 8 vk.ComponentRegistry SystemTraceInterface1",
                     "TRACE.b 8 vk.ComponentRegistry SystemTraceInterface1"}));
    ruravi::CAInterfaceRegistry* registry = manager.pluginInterfaceRegistry();
    ASSERT_NE(registry, nullptr);
    EXPECT_STREQ(registry->GetName(),
                 "TracePluginInstancesManager::RegisterInstances::pluginInterfaceRegistry");
    EXPECT_EQ(a.registries, (std::vector<ruravi::CAInterface*>{registry, registry, registry}));
    EXPECT_EQ(registry->ObtainInterface("ruravi.CAInterface", 0, nullptr), registry);
    EXPECT_EQ(registry->ObtainInterface("vk.ComponentRegistry", 0, nullptr), &simulation.components);
    EXPECT_EQ(registry->ObtainInterface("SystemTraceInterface1", 0, nullptr), &simulation.trace);
    EXPECT_EQ(registry->ObtainInterface("ruravi.CAInterfaceRegistry", 0, nullptr), nullptr);

    Instance::sharedCalls.clear();
    manager.releaseAll();
    manager.releaseAll();
    EXPECT_EQ(Instance::sharedCalls, (Calls{"TRACE.a Release", "TRACE.b Release"}));
}

TEST(TracePluginInstancesManager, AFailingInstanceAbortsAfterEveryInstanceHadItsTurn) {
    Instance::sharedCalls.clear();
    Simulation simulation;
    Instance a("TRACE.a"), b("TRACE.b");
    a.failPhase = 1;
    TracePluginInstancesManager manager({&a, &b});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(manager.RegisterSimulation(&simulation.global, 0));
    EXPECT_FALSE(manager.RegisterSimulation(&simulation.global, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in plugin detected, aborting.\n");
    EXPECT_EQ(Instance::sharedCalls.back(), "TRACE.b 1 vk.ComponentRegistry");

    // Without instances there is nothing to fail.
    TracePluginInstancesManager none({});
    EXPECT_TRUE(none.RegisterSimulation(&simulation.global, 8));
    EXPECT_NE(none.pluginInterfaceRegistry(), nullptr);
}

TEST(TracePluginInstancesManager, WhatCannotBeAddedIsReportedNotFailed) {
    Instance::sharedCalls.clear();
    Instance a("TRACE.a");
    TracePluginInstancesManager manager({&a});
    // Before the first registration there is no registry to add to: nothing happens.
    ruravi::CAInterfaceRegistry bare("bare", false);
    testing::internal::CaptureStderr();
    manager.AddInterface(&bare, nullptr, "x", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const std::string prefix = "TracePluginInstancesManager::AddInterface(): ";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(manager.RegisterSimulation(&bare, 8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix +
                  "interface 'vk.ComponentRegistry' not found (in component (global interface registry))\n" +
                  prefix + "component registry not found in global interface registry\n");

    Simulation simulation;
    simulation.components.unregisterComponent("yolRegistry");
    const struct {
        const char* component;
        const char* ifName;
        uint32_t revision;
        std::string message;
    } rows[] = {
        {"yolRegistry", "SystemTraceInterface1", 0, prefix + "component 'yolRegistry' not found\n"},
        {nullptr, "vk.ComponentRegistry", 1,
         prefix + "interface 'vk.ComponentRegistry' not found (in component (global interface registry))\n"},
        {nullptr, nullptr, 0, ""},
    };
    for (const auto& row : rows) {
        testing::internal::CaptureStderr();
        manager.AddInterface(&simulation.global, row.component, row.ifName, row.revision);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
    }
    simulation.components.registerComponent("yolRegistry", &simulation.yol);
    simulation.yol.UnregisterInterface("SystemTraceInterface1");
    testing::internal::CaptureStderr();
    manager.AddInterface(&simulation.global, "yolRegistry", "SystemTraceInterface1", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix + "interface 'SystemTraceInterface1' not found (in component yolRegistry)\n");
    manager.releaseAll();
}

} // namespace

#include "framework/component/simulation_singleton_registry.h"

#include "tests/support/fake_simulation_context.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what happens to the object it guards.
struct Hook : vk::SingletonRegistry::ReleaseHook {
    std::vector<std::string>* log;
    std::string name;
    Hook(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    ~Hook() override { log->push_back("delete " + name); }
    void releaseObject() override { log->push_back("release " + name); }
};

class SingletonRegistryTest : public ::testing::Test {
protected:
    bool registryExists() { return context.components().getComponent("SingletonRegistry") != nullptr; }

    vltest::FakeSimulationContext context;
    std::vector<std::string> log;
    int objectA = 1, objectB = 2;
};

TEST_F(SingletonRegistryTest, SimulationWithoutSingletonsLeavesNothing) {
    EXPECT_FALSE(registryExists());
    vk::SingletonRegistry::releaseSimulation(&context);
    EXPECT_FALSE(registryExists());
    EXPECT_TRUE(log.empty());
}

TEST_F(SingletonRegistryTest, RegistryIsPublishedWithItsInterfaces) {
    EXPECT_EQ(vk::SingletonRegistry::get(&context, "never", false), nullptr);
    ruravi::CAInterface* registry = context.components().getComponent("SingletonRegistry");
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->ObtainInterface("vk.SingletonRegistry", 0, nullptr), registry);
    auto* interfaces = static_cast<ruravi::CAInterfaceRegistryIF*>(
        registry->ObtainInterface("ruravi.CAInterfaceRegistry", 0, nullptr));
    ASSERT_NE(interfaces, nullptr);
    EXPECT_STREQ(interfaces->GetName(), "SingletonRegistry");
    EXPECT_EQ(registry->ObtainInterface("ruravi.CAInterface", 0, nullptr), interfaces);
    EXPECT_EQ(registry->ObtainInterface("vk.SingletonRegistry", 1, nullptr), nullptr);
    // A get of an unknown name leaves no entry behind: the registry ends with the simulation.
    vk::SingletonRegistry::releaseSimulation(&context);
    EXPECT_FALSE(registryExists());
}

TEST_F(SingletonRegistryTest, EntryInUseOutlivesTheSimulation) {
    vk::SingletonRegistry::set(&context, "mutexes", &objectA, new Hook(&log, "A"));
    EXPECT_EQ(vk::SingletonRegistry::get(&context, "mutexes", false), &objectA);
    vk::SingletonRegistry::releaseSimulation(&context);
    EXPECT_TRUE(registryExists()) << "the entry in use holds the registry";
    EXPECT_TRUE(log.empty());
    vk::SingletonRegistry::release(&context, "mutexes");
    EXPECT_FALSE(registryExists());
    EXPECT_EQ(log, (std::vector<std::string>{"release A", "delete A"}));
}

TEST_F(SingletonRegistryTest, UseCountsKeepObjectsUntilTheLastRelease) {
    vk::SingletonRegistry::set(&context, "x", &objectA, new Hook(&log, "A"));
    EXPECT_EQ(vk::SingletonRegistry::get(&context, "x", true), &objectA); // 2 users
    vk::SingletonRegistry::releaseSimulation(&context);
    vk::SingletonRegistry::release(&context, "x");
    EXPECT_TRUE(registryExists());
    vk::SingletonRegistry::release(&context, "x");
    EXPECT_FALSE(registryExists());
    EXPECT_EQ(log, (std::vector<std::string>{"release A", "delete A"}));
}

TEST_F(SingletonRegistryTest, ReleasedObjectStaysUntilTheRegistryGoes) {
    vk::SingletonRegistry::set(&context, "x", &objectA, new Hook(&log, "A"));
    vk::SingletonRegistry::release(&context, "x");
    EXPECT_TRUE(log.empty()) << "not disposed of at release";
    EXPECT_EQ(vk::SingletonRegistry::get(&context, "x", true), &objectA); // in use again
    vk::SingletonRegistry::releaseSimulation(&context);
    EXPECT_TRUE(registryExists());
    vk::SingletonRegistry::release(&context, "x");
    EXPECT_FALSE(registryExists());
    EXPECT_EQ(log, (std::vector<std::string>{"release A", "delete A"}));

    // Releasing a name never stored, or more often than used, changes nothing.
    vk::SingletonRegistry::release(&context, "never");
    vk::SingletonRegistry::release(&context, "never");
    vk::SingletonRegistry::releaseSimulation(&context);
    EXPECT_FALSE(registryExists());
}

TEST_F(SingletonRegistryTest, SettingAnEntryInUseAddsNoReferenceAndLeaksNoHook) {
    vk::SingletonRegistry::set(&context, "x", &objectA, new Hook(&log, "A"));
    vk::SingletonRegistry::set(&context, "x", &objectB, new Hook(&log, "B"));
    EXPECT_EQ(log, (std::vector<std::string>{"delete A"}))
        << "the old hook goes; its object may still be in use";
    EXPECT_EQ(vk::SingletonRegistry::get(&context, "x", false), &objectB);
    vk::SingletonRegistry::releaseSimulation(&context);
    vk::SingletonRegistry::release(&context, "x"); // the use count was reset to 1
    EXPECT_FALSE(registryExists()) << "no reference was left behind";
    EXPECT_EQ(log, (std::vector<std::string>{"delete A", "release B", "delete B"}));
}

TEST_F(SingletonRegistryTest, SettingAReleasedEntryDisposesOfTheOldObject) {
    vk::SingletonRegistry::set(&context, "x", &objectA, new Hook(&log, "A"));
    vk::SingletonRegistry::release(&context, "x");
    vk::SingletonRegistry::set(&context, "x", &objectB, new Hook(&log, "B"));
    EXPECT_EQ(log, (std::vector<std::string>{"release A", "delete A"}));
    Hook* same = new Hook(&log, "C");
    vk::SingletonRegistry::set(&context, "y", &objectA, same);
    vk::SingletonRegistry::set(&context, "y", &objectA, same); // the same hook again: kept
    vk::SingletonRegistry::releaseSimulation(&context);
    vk::SingletonRegistry::release(&context, "x");
    EXPECT_TRUE(registryExists());
    vk::SingletonRegistry::release(&context, "y");
    EXPECT_FALSE(registryExists());
    ASSERT_EQ(log.size(), 6u);
    std::vector<std::string> last(log.begin() + 2, log.end()); // table order is not defined
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::string>{"delete B", "delete C", "release B", "release C"}));
}

TEST_F(SingletonRegistryTest, HooksMayUseSingletonsThemselves) {
    struct Reentrant : vk::SingletonRegistry::ReleaseHook {
        vltest::FakeSimulationContext* context;
        void* seen = reinterpret_cast<void*>(1);
        void releaseObject() override { seen = vk::SingletonRegistry::get(context, "other", false); }
    };
    auto* hook = new Reentrant;
    hook->context = &context;
    vk::SingletonRegistry::set(&context, "x", &objectA, hook);
    vk::SingletonRegistry::release(&context, "x");
    vk::SingletonRegistry::releaseSimulation(&context); // runs the hook; must not deadlock
    // The hook's get reached a fresh registry, which the simulation still has to end.
    EXPECT_TRUE(registryExists());
    vk::SingletonRegistry::releaseSimulation(&context);
    EXPECT_FALSE(registryExists());
}

TEST_F(SingletonRegistryTest, ThreadsReachOneRegistry) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            EXPECT_TRUE(vltest::waitUntil([&] { return ready.load() >= kThreads; }));
            vk::SingletonRegistry::set(&context, "t" + std::to_string(i), &objectA, nullptr);
            vk::SingletonRegistry::get(&context, "shared", true);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(vk::SingletonRegistry::get(&context, "t" + std::to_string(i), false), &objectA) << i;
    for (int i = 0; i < kThreads; ++i)
        vk::SingletonRegistry::release(&context, "t" + std::to_string(i));
    vk::SingletonRegistry::releaseSimulation(&context);
    EXPECT_FALSE(registryExists());
}

TEST(SingletonRegistryContext, MissingRegistriesAreClearErrors) {
    struct Bare : vk::SimulationContext {};
    Bare bare;
    ruravi::CAInterfaceRegistry empty("empty", true);
    struct NoComponents : vk::SimulationContext {
        ruravi::CAInterface* global;
        ruravi::CAInterface* getGlobalInterface() override { return global; }
    } noComponents;
    noComponents.global = &empty;
    int object = 0;
    EXPECT_THROW(vk::SingletonRegistry::set(nullptr, "x", &object, nullptr), std::invalid_argument);
    EXPECT_THROW(vk::SingletonRegistry::get(&bare, "x", false), std::logic_error);
    EXPECT_THROW(vk::SingletonRegistry::release(&noComponents, "x"), std::logic_error);
    EXPECT_THROW(vk::SingletonRegistry::releaseSimulation(&noComponents), std::logic_error);
}

} // namespace

/*
 * Checks how components and their interfaces are found by name, from the registry's table up to
 * the helper functions that search through it. The registry tests cover requests for its own
 * interfaces, with and without a delegate, and then the stored entries with their counts and
 * listing. The helper tests go through the lookup one step at a time, making each step fail in
 * turn before one search succeeds. Small fake interfaces stand at the end of each search, so a
 * result can be compared by address.
 */
#include "framework/component/ca_tolvi_interface.h"
#include "framework/component/component_registry.h"

#include "tests/support/fake_simulation_context.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// An interface object answering a fixed name and revision with itself.
struct Face : ruravi::CAInterface {
    std::string name;
    uint32_t revision;
    Face(std::string n, uint32_t r) : name(std::move(n)), revision(r) {}
    // Refuses a null or different name, or a minimum revision above its own. The out-argument is
    // written only on success, which the tests of failed lookups rely on.
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        if (!ifName || name != ifName || revision < minRev) return nullptr;
        if (actualRev) *actualRev = revision;
        return this;
    }
};

// Keeps the visits in the order they arrive, so the order of enumeration can be checked as well as
// its contents.
struct Collect : vk::ComponentVisitor {
    std::vector<std::pair<std::string, ruravi::CAInterface*>> seen;
    void visitComponent(const char* name, ruravi::CAInterface* component) override {
        seen.emplace_back(name, component);
    }
};

TEST(SimpleComponentRegistry, AnswersForItselfWithoutDelegate) {
    vk::SimpleComponentRegistry registry;
    // Starts at 99 so that an argument left alone can be told from a written revision 0. The
    // registry offers revision 0, so the request for revision 1 fails and must not touch it.
    uint32_t actual = 99;
    EXPECT_EQ(registry.ObtainInterface("vk.ComponentRegistry", 1, &actual), nullptr);
    EXPECT_EQ(actual, 99u);
    EXPECT_EQ(registry.ObtainInterface("vk.ComponentRegistry", 0, &actual), &registry);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(registry.ObtainInterface("ruravi.CAInterface", 0, nullptr), &registry);
    EXPECT_EQ(registry.ObtainInterface("vk.SingletonRegistry", 0, nullptr), nullptr);
    EXPECT_EQ(registry.ObtainInterface(nullptr, 0, nullptr), nullptr);

    // With a delegate every request goes there, the registry's own names too.
    ruravi::CAInterfaceRegistry global("global", true);
    vk::SimpleComponentRegistry delegating(&global);
    // The delegate does not know this name yet, and the registry does not fall back to itself, so
    // the answer is null until the next line registers it there.
    EXPECT_EQ(delegating.ObtainInterface("vk.ComponentRegistry", 0, nullptr), nullptr);
    global.RegisterInterface("vk.ComponentRegistry", 0, &delegating);
    EXPECT_EQ(delegating.ObtainInterface("vk.ComponentRegistry", 0, nullptr), &delegating);
    EXPECT_EQ(delegating.ObtainInterface("ruravi.CAInterfaceRegistry", 0, nullptr), &global);
}

TEST(SimpleComponentRegistry, TableOperations) {
    vk::SimpleComponentRegistry registry;
    Face a("a", 0), b("b", 0), c("c", 0);
    registry.registerComponent("scheduler", &a);
    registry.registerComponent("reboSimulation", &b);
    registry.registerComponent("Zeta", &c);
    // A null name or a null component must be tolerated and leave nothing that can be found.
    registry.registerComponent(nullptr, &c);
    registry.registerComponent("null", nullptr);
    EXPECT_EQ(registry.getComponent("null"), nullptr);
    EXPECT_EQ(registry.getComponent(nullptr), nullptr);

    // Returns the count after the change: 0 + 3 is 3, then 3 - 5 is -2, so a count may go below
    // zero.
    EXPECT_EQ(registry.addToComponentCount("scheduler", 3), 3);
    EXPECT_EQ(registry.addToComponentCount("scheduler", -5), -2);
    // An unknown or null name gives 0, and asking must not bring an entry into being.
    EXPECT_EQ(registry.addToComponentCount("absent", 4), 0);
    EXPECT_EQ(registry.addToComponentCount(nullptr, 4), 0);
    EXPECT_EQ(registry.getComponent("absent"), nullptr);

    registry.unlistComponent("reboSimulation");
    registry.unlistComponent("absent");
    EXPECT_EQ(registry.getComponent("reboSimulation"), &b) << "unlisted entries are still found";
    Collect visited;
    registry.enumerateComponents(&visited);
    registry.enumerateComponents(nullptr);
    // The order is by name and not by registration: "Zeta" was registered last but comes first, as
    // capitals sort before small letters. The unlisted "reboSimulation" is left out.
    const std::vector<std::pair<std::string, ruravi::CAInterface*>> expected = {{"Zeta", &c},
                                                                                {"scheduler", &a}};
    EXPECT_EQ(visited.seen, expected);

    // Registering again replaces, resets the count and lists the entry again.
    registry.registerComponent("scheduler", &c);
    registry.registerComponent("reboSimulation", &b);
    EXPECT_EQ(registry.getComponent("scheduler"), &c);
    // The count stood at -2 before the entry was replaced. A result of 1, not -1, shows that it
    // started again from 0.
    EXPECT_EQ(registry.addToComponentCount("scheduler", 1), 1);
    Collect again;
    registry.enumerateComponents(&again);
    // The three are "Zeta", "scheduler" and "reboSimulation", which is listed again after its
    // second registration.
    EXPECT_EQ(again.seen.size(), 3u);

    registry.unregisterComponent("scheduler");
    registry.unregisterComponent(nullptr);
    registry.unregisterComponent("absent");
    EXPECT_EQ(registry.getComponent("scheduler"), nullptr);
}

TEST(ObtainComponentInterface, ReportsTheStepThatFailed) {
    vltest::FakeSimulationContext context;
    Face scheduler("vk.SchedulerInterfaceForComponents", 1);
    context.components().registerComponent("scheduler", &scheduler);
    ruravi::CAInterfaceRegistry empty("empty", true);
    ruravi::CAInterface* global = context.getGlobalInterface();

    // The rows follow the order of the steps: null arguments, the registry interface, the
    // component, then its interface. The scheduler offers revision 1, so asking for 2 fails at the
    // last step while asking for 1 succeeds.
    const struct {
        ruravi::CAInterface* registry;
        const char* component;
        const char* ifName;
        uint32_t minRev;
        const char* error; // null: found
    } cases[] = {
        {nullptr, "scheduler", "x", 0, "componentRegistryInterface pointer may not be NULL"},
        {global, nullptr, "x", 0, "componentName pointer may not be NULL"},
        {global, "scheduler", nullptr, 0, "ifName pointer may not be NULL"},
        {&empty, "scheduler", "vk.SchedulerInterfaceForComponents", 1,
         "ComponentRegistry interface not found"},
        {global, "yolRegistry", "SystemTraceInterface1", 0, "component not found in component registry"},
        {global, "scheduler", "vk.SchedulerInterfaceForComponents", 2, "interface not found"},
        {global, "scheduler", "vk.SchedulerInterfaceForComponents", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "found");
        // Both out-arguments start with marker values, because each outcome writes just one of
        // them: a failure sets the error and leaves the revision at 77, a success does the
        // reverse.
        std::string error = "untouched";
        uint32_t actual = 77;
        ruravi::CAInterface* found =
            vk::obtainComponentInterface(c.registry, c.component, c.ifName, c.minRev, &actual, &error);
        if (c.error) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(actual, 77u);
        } else {
            EXPECT_EQ(found, &scheduler);
            EXPECT_EQ(error, "untouched");
            EXPECT_EQ(actual, 1u);
        }
        // Without out-arguments nothing is written and the answer is the same.
        EXPECT_EQ(vk::obtainComponentInterface(c.registry, c.component, c.ifName, c.minRev, nullptr, nullptr),
                  found);
    }
}

// Gives out a fixed connection pointer, which may be null. Its ObtainInterface finds nothing, so a
// lookup can succeed only through the registry entry and getTolviInterface.
struct FakeTolvi : vk::CATolviInterface {
    tolvi::r0main::TolviConnectionInterface* answer;
    explicit FakeTolvi(tolvi::r0main::TolviConnectionInterface* a) : answer(a) {}
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    tolvi::r0main::TolviConnectionInterface* getTolviInterface() override { return answer; }
};

TEST(ObtainCATolviInterface, AsksForTheDebugProtocolFace) {
    // A made-up address that is only compared. It must not be dereferenced, as no object lives
    // there.
    auto* instance = reinterpret_cast<tolvi::r0main::TolviConnectionInterface*>(0x1000);
    FakeTolvi engine(instance);
    FakeTolvi none(nullptr);
    ruravi::CAInterfaceRegistry withFace("reboSimulation", true);
    withFace.RegisterInterface("vk.CATolviInterface", 0, &engine);
    ruravi::CAInterfaceRegistry withNull("other", false);
    // Here the interface is found but has no connection to give, so the null has to be passed on
    // to the caller.
    withNull.RegisterInterface("vk.CATolviInterface", 0, &none);
    ruravi::CAInterfaceRegistry without("bare", true);

    EXPECT_EQ(vk::obtainCATolviInterface(nullptr), nullptr);
    EXPECT_EQ(vk::obtainCATolviInterface(&without), nullptr);
    EXPECT_EQ(vk::obtainCATolviInterface(&withNull), nullptr);
    EXPECT_EQ(vk::obtainCATolviInterface(&withFace), instance);
}

} // namespace

// A generated component's own debug-protocol instance: registered through the simulation's global
// instance under "component." + its path, with the descriptive properties of its property table.

#include "debug/rebo/rebo_base.h"
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "model/base/vortak_component.h"
#include "tests/support/fake_simulation_context.h"
#include "tests/support/fake_tolvi_face.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using tolvi::r0main::InstanceInfo;
using tolvi::r0main::TolviGlobalInstance;
using tolvi::r0main::TolviInstance;
using tolvi::r0main::TolviValue;

namespace {

// Checks how a component's debug-protocol instance is registered, filled with properties and taken
// down again. Generated makes its debug interface in the constructor, and setUp() then creates the
// instance from the property table, so construction and set-up are two steps in a fixed order. The
// fixture publishes a global instance in the simulation context that the components are given. A
// separate client instance lists the registry, and the tests compare that list with the tables.
// The last test works without a context and asks the instance directly.
class Generated : public VortakComponent {
public:
    // The debug interface has to exist before setUp(). This class allocates it and deletes it
    // again.
    Generated(const char* name, vk::SimulationContext* context, const PropertyEntry* table)
        : VortakComponent(name, context, vk::Params(), table) {
        debugInterface = new vk::REBOBase(getName(), nullptr);
    }
    ~Generated() override { delete debugInterface; }
    // No registers and no parameters are handed over; these tests look only at the instance and
    // its properties.
    void setUp() { initDebugInterface(nullptr, 0, nullptr, nullptr, nullptr, 0); }
};

class ComponentInstance : public ::testing::Test {
protected:
    ComponentInstance() : face(&gi) {
        // Has to come before the set-up of a component, which finds the global instance through
        // the context's registry.
        face.publishIn(context.globalRegistry());
        client.reset(new TolviInstance(&gi, "client.test", tolvi::r0main::kTolviThrowOnFailedRegistration));
    }
    // The client was made against gi, so it is dropped while gi still exists.
    ~ComponentInstance() override { client.reset(); }

    // What a debugger sees: the registry's list under the prefix, each with its properties.
    std::map<std::string, std::map<std::string, TolviValue>> listed(const std::string& prefix) {
        // The client's own name, "client.test", lies outside the prefixes asked for, so it does
        // not disturb the counts in the tests.
        std::vector<InstanceInfo> list;
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
        EXPECT_EQ(client->instanceRegistryGetList(list, prefix, true), 0);
        std::map<std::string, std::map<std::string, TolviValue>> out;
        for (const InstanceInfo& info : list)
            out[info.instName] = info.properties;
        return out;
    }

    // First member, so it is destroyed last, after the face and the client that point to it.
    TolviGlobalInstance gi;
    vltest::FakeTolviFace face;
    vltest::FakeSimulationContext context;
    std::unique_ptr<TolviInstance> client;
};

// A row of null pointers ends each table. The keys are published under other spellings:
// component_name becomes componentName, for example.
const VortakComponent::PropertyEntry kFull[] = {
    {"component_name", "OrGate", 0},      {"component_type", "Signals", 0}, {"description", "", 0},
    {"documentation_file", "doc.pdf", 0}, {"executes_software", "0x1", 0},  {"hidden", "0", 0},
    {"loadfile_extension", ".elf", 0},    {"version", "11.19.14", 0},       {nullptr, nullptr, 0}};
const VortakComponent::PropertyEntry kNoVersion[] = {{"component_name", "Bare", 0}, {nullptr, nullptr, 0}};

} // namespace

// Only the last colon of the name turns into a dot: "top:cluster:gate" is registered as
// "component.top:cluster.gate".
TEST_F(ComponentInstance, RegistersUnderItsPathWithThePublishedProperties) {
    Generated component("top:cluster:gate", &context, kFull);
    component.setUp();
    ASSERT_NE(component.debugProtocolInstance(), nullptr);
    EXPECT_TRUE(component.debugProtocolInstance()->isRegistered());

    auto instances = listed("component");
    // Checked with ASSERT first, since operator[] below would quietly add an entry for a missing
    // name.
    ASSERT_EQ(instances.count("component.top:cluster.gate"), 1u);
    auto& properties = instances["component.top:cluster.gate"];
    const std::map<std::string, std::string> texts = {
        {"componentName", "OrGate"},      {"componentType", "Signals"},  {"description", ""},
        {"documentationFile", "doc.pdf"}, {"loadfileExtension", ".elf"}, {"version", "11.19.14"}};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.first);
        ASSERT_EQ(properties.count(text.first), 1u);
        EXPECT_EQ(properties[text.first].data, text.second);
    }
    // Not in the list of texts above, because it is published as a number: "0x1" in the table
    // reads back as 1.
    ASSERT_EQ(properties.count("executesSoftware"), 1u);
    EXPECT_EQ(properties["executesSoftware"].getAsU64(), 1u);
    // Descriptive keys stay with the component.
    EXPECT_EQ(properties.count("hidden"), 0u);
}

TEST_F(ComponentInstance, AbsentKeysPublishNothing) {
    Generated component("top", &context, kNoVersion);
    component.setUp();
    // The inner map is copied, so it stays valid after the temporary that listed() returned is
    // gone.
    auto properties = listed("component.top")["component.top"];
    EXPECT_EQ(properties.count("componentName"), 1u);
    for (const char* absent : {"version", "executesSoftware", "componentType", "description"})
        EXPECT_EQ(properties.count(absent), 0u) << absent;
}

// The inner block ends the component's life, and its entry must leave the registry with it.
TEST_F(ComponentInstance, UnregistersWhenTheComponentGoes) {
    {
        Generated component("top", &context, kNoVersion);
        component.setUp();
        EXPECT_EQ(listed("component").size(), 1u);
    }
    EXPECT_TRUE(listed("component").empty());
}

// Both components map to "component.top". The later one is refused by an exception and ends up
// without an instance, while the first stays registered.
TEST_F(ComponentInstance, ARefusedRegistrationKeepsThePreviousInstance) {
    Generated first("top", &context, kNoVersion);
    first.setUp();
    Generated second("top", &context, kFull);
    try {
        second.setUp();
        ADD_FAILURE() << "a second instance of the same name was registered";
    } catch (const tolvi::r0main::TolviErrorException& error) {
        EXPECT_EQ(error.getMessage(), "Failed to register instance.");
        EXPECT_EQ(error.getErrorCode(), tolvi::r0main::E_instance_already_registered);
    }
    EXPECT_EQ(second.debugProtocolInstance(), nullptr);
    EXPECT_TRUE(first.debugProtocolInstance()->isRegistered());
}

// "yes" is no number, so the conversion throws out of setUp(). The properties are published in
// turn: componentName is already there, executesSoftware is not, and the instance remains listed.
TEST_F(ComponentInstance, ABadExecutesSoftwareThrowsAfterTheEarlierProperties) {
    const VortakComponent::PropertyEntry table[] = {
        {"component_name", "Core", 0}, {"executes_software", "yes", 0}, {nullptr, nullptr, 0}};
    Generated component("core", &context, table);
    try {
        component.setUp();
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        // The text is that of the standard library's std::stoull exception, passed on unchanged.
        EXPECT_STREQ(error.what(), "stoull");
    }
    auto properties = listed("component.core")["component.core"];
    EXPECT_EQ(properties["componentName"].data, "Core");
    EXPECT_EQ(properties.count("executesSoftware"), 0u);
}

// With no context there is no global instance to register with. The instance is made and filled
// all the same, so its properties are read from it and not through a client.
TEST(ComponentInstanceUnconnected, WithoutAContextTheInstanceIsMadeUnregistered) {
    Generated component("top", nullptr, kFull);
    component.setUp();
    ASSERT_NE(component.debugProtocolInstance(), nullptr);
    EXPECT_FALSE(component.debugProtocolInstance()->isRegistered());
    auto properties = component.debugProtocolInstance()->getInstanceProperties();
    EXPECT_EQ(properties["version"].data, "11.19.14");
    EXPECT_EQ(properties["executesSoftware"].getAsU64(), 1u);
}

// The or-gate through its factory and control port, as the platform top drives it.

#include "generated/or_gate.h"

#include "framework/component/control_protocol.h"
#include "framework/component/mt_domain_config.h"
#include "framework/component/params.h"
#include "framework/component/standard_ports.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;
using comptest::CapturedStreams;

namespace {

// Exercises the or-gate from outside, through its factory and its ports. A shared fixture plays
// the parent: it builds the gate, connects a controller, attaches a driver to each of the 16
// inputs and records the values that arrive from the output. Signals travel from a driver through
// the gate to the recording sink, where 0 means set and 1 means clear. Further tests cover the
// published description, the debug object, the parameter callbacks and a wrapper that forwards to
// an inner gate.
struct SignalSink {
    void setValue(vk::Signal::State value) { seen.push_back(static_cast<uint32_t>(value)); }
    std::vector<uint32_t> seen;
};

// The parent's side of the gate: control port, a receiver on "output", a driver per input.
struct Fixture {
    // The receiver gets its behaviour before it is connected, so no output value can be missed.
    // The binding holds the address of this fixture's sink, so the fixture must not be relocated.
    Fixture() {
        vk::ComponentFactory* factory = makeOrGateFactory();
        component.reset(static_cast<Component__OrGate*>(
            factory->instantiate("top:core_timer_OrGate_cpu_0", nullptr, vk::Params())));
        factory->release();
        control.connect(component->findPort("$control"));
        receiver.setValue.addBehaviour(vk::BehaviourBinding(&sink, &SignalSink::setValue));
        component->findPort("output")->connect(&receiver);
        for (unsigned i = 0; i < 16; ++i)
            drivers[i].connect(component->findPort("input", static_cast<int>(i)));
    }

    // Declared first and therefore destroyed last: the controller, receiver and drivers connected
    // to the gate's ports go away before it does.
    std::unique_ptr<Component__OrGate> component;
    vk::VKControlProtocol control;
    Signal_D7 receiver;
    SignalSink sink;
    Signal_D7 drivers[16];
};

} // namespace

TEST(OrGateFactory, DescribesOneGroupWithoutParameters) {
    vk::ComponentFactory* factory = makeOrGateFactory();
    ASSERT_EQ(factory->getNumParameterGroups(), 1u);
    vk::ParameterGroup* group = factory->getParameterGroup(std::string());
    ASSERT_NE(group, nullptr);
    // Lookup by the empty path and by index 0 must give the same object, not two equal ones.
    EXPECT_EQ(group, factory->getParameterGroup(0u));
    EXPECT_EQ(group->numParameters, 0u);
    // The array holds an end record even when there are no parameters, so reading element 0 is
    // valid although the count is 0.
    EXPECT_STREQ(group->parameterInfos[0].name, ""); // only the end record
    EXPECT_EQ(group->parameterInfos[0].maxValue, -1);
    EXPECT_STREQ(group->targetInfo->targetName, "OrGate");
    EXPECT_STREQ(group->targetInfo->version, "11.19.14");
    EXPECT_STREQ(group->targetInfo->description, "Or Gate");
    EXPECT_STREQ(group->targetInfo->componentType, "Signals");
    EXPECT_EQ(factory->getParameterGroup(1u), nullptr);
    // "input" is a port of the gate; port names do not open a parameter group.
    EXPECT_EQ(factory->getParameterGroup(std::string("input")), nullptr);
    factory->release();
}

TEST(OrGate, ConfigureInitAndTheDebugObject) {
    Fixture f;
    EXPECT_EQ(f.component->getName(), "core_timer_OrGate_cpu_0");
    EXPECT_EQ(f.component->getHierarchicalName(), "top.core_timer_OrGate_cpu_0");
    // The debug object does not exist before configure, so callers must expect null until then.
    EXPECT_EQ(f.component->debugObject(), nullptr);

    f.control.configure(vk::Params());
    vk::REBOBase* debug = f.component->debugObject();
    ASSERT_NE(debug, nullptr);
    ruravi::REBOTargetFeatures_t features;
    ASSERT_EQ(debug->REBOXfaceGetFeatures(&features), ruravi::REBO_STATUS_OK);
    EXPECT_STREQ(features.targetName, "OrGate");
    // The debug side reports "unreleased" while the factory publishes "11.19.14"; the two versions
    // are separate values.
    EXPECT_STREQ(features.targetVersion, "unreleased");
    EXPECT_TRUE(features.nExtendedTargetFeaturesRegNumValid);
    EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, 0u);
    EXPECT_EQ(features.nPCRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(f.component->debugProtocolInstanceName(), "component.top.core_timer_OrGate_cpu_0");

    // The "ETFR" register is register 0, a text register.
    ruravi::REBOReg_t etfr{};
    uint32_t done = 0;
    EXPECT_EQ(debug->REBORegRead(1, &etfr, &done, 0), ruravi::REBO_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(etfr.bytes), "");

    vk::CAInterfaceMap map;
    f.control.populateREBOMap(map, "top.");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, "top.core_timer_OrGate_cpu_0");
    EXPECT_EQ(map.begin()->second, debug);

    f.control.init();
    // All inputs start at 1, the clear state, and the output agrees with them.
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(f.component->inputState(i), 1u);
    EXPECT_EQ(f.component->outputState(), 1u);
    EXPECT_TRUE(f.sink.seen.empty()); // init does not drive the output

    // terminate twice deletes the debug object once.
    f.control.terminate();
    EXPECT_EQ(f.component->debugObject(), nullptr);
    f.control.terminate();
}

TEST(OrGate, SetValueSequence) {
    struct Step {
        unsigned input;
        uint32_t value;
        std::vector<uint32_t> driven; // output calls made by this step
        uint32_t output;              // stored output afterwards
    };
    // The output is 0 while any input is 0, and it is driven only when it changes. Input 3 going
    // to 0 drives 0; repeating that, or adding input 5, drives nothing. When 3 returns to 1 the
    // output stays at 0 because 5 still holds it, and only the release of 5 drives 1.
    const Step steps[] = {
        {0, 1, {}, 1},   {3, 0, {0}, 0},  {3, 0, {}, 0}, {5, 0, {}, 0},
        {3, 1, {}, 0},   {5, 1, {1}, 1},  {7, 2, {}, 1}, // any value other than 0 counts as clear
        {15, 0, {0}, 0}, {15, 1, {1}, 1},
    };
    Fixture f;
    f.control.init();
    for (const Step& step : steps) {
        SCOPED_TRACE("input " + std::to_string(step.input) + " value " + std::to_string(step.value));
        // Clearing the record limits the comparison to this step's calls. The gate itself is not
        // reset, so each row depends on the ones before it.
        f.sink.seen.clear();
        f.drivers[step.input].setValue(static_cast<vk::Signal::State>(step.value));
        EXPECT_EQ(f.sink.seen, step.driven);
        EXPECT_EQ(f.component->outputState(), step.output);
        // The input keeps the raw value: after the step with 2 it reads 2, even though it counts
        // as clear.
        EXPECT_EQ(f.component->inputState(step.input), step.value);
    }
}

TEST(OrGate, SetAndClearAreSetValueAndAnUnconnectedOutputStillTracks) {
    Fixture f;
    f.control.init();
    // set() arrives at the sink as 0 and clear() as 1, the same values that setValue carries.
    f.drivers[0].set();
    EXPECT_EQ(f.sink.seen, (std::vector<uint32_t>{0}));
    f.drivers[0].clear();
    EXPECT_EQ(f.sink.seen, (std::vector<uint32_t>{0, 1}));

    vk::ComponentFactory* factory = makeOrGateFactory();
    std::unique_ptr<vk::ComponentBase> lone(factory->instantiate("gate", nullptr, vk::Params()));
    factory->release();
    auto* gate = static_cast<Component__OrGate*>(lone.get());
    vk::VKControlProtocol control;
    control.connect(gate->findPort("$control"));
    control.init();
    // Calls the component directly, with neither a driver nor a receiver attached; the stored
    // output must change all the same.
    gate->inputSetValue(2, vk::Signal::Set);
    EXPECT_EQ(gate->outputState(), 0u);
}

TEST(OrGate, ParameterCallbacksKnowNoIds) {
    Fixture f;
    uint64_t value = 0;
    std::string text;
    CapturedStreams streams;
    EXPECT_EQ(f.component->parameter_read_func(0x12, &value), 1u);
    EXPECT_EQ(f.component->parameter_write_func(0xABCDEF01, &value), 1u);
    EXPECT_EQ(f.component->parameter_read_string_func(0, &text), 1u);
    EXPECT_EQ(f.component->parameter_write_string_func(7, "x"), 1u);
    // The pointer is checked before the id: 0x12 is unknown, yet the answer is 3 and not 1, and no
    // message is printed.
    EXPECT_EQ(f.component->parameter_read_func(0x12, nullptr), 3u);
    EXPECT_EQ(f.component->parameter_write_func(0x12, nullptr), 3u);
    streams.finish();
    // Six calls give four lines, as the two null-pointer calls stay silent. Ids are printed with
    // eight lower-case hexadecimal digits.
    EXPECT_EQ(streams.out(),
              "error: Component__OrGate::parameter_read_func: undefined parameter id '0x00000012'\n"
              "error: Component__OrGate::parameter_write_func: undefined parameter id '0xabcdef01'\n"
              "error: Component__OrGate::parameter_read_string_func: undefined parameter id "
              "'0x00000000'\n"
              "error: Component__OrGate::parameter_write_string_func: undefined parameter id "
              "'0x00000007'\n");
    uint32_t id = 0;
    // The empty name is that of the end record, so this lookup succeeds and yields 0xFFFFFFFF
    // instead of a usable id.
    ASSERT_TRUE(f.component->parameterIdByName("", id));
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_FALSE(f.component->parameterIdByName("input", id));
}

TEST(OrGate, PropertiesAndApplications) {
    Fixture f;
    EXPECT_EQ(f.control.getProperty("component_type"), "Signals");
    EXPECT_EQ(f.control.getProperty("version"), "11.19.14");
    EXPECT_EQ(f.control.getProperty("no such"), "");
    // Asking for an unknown property above returned an empty string and must not have added an
    // entry.
    EXPECT_EQ(f.component->getProperties().count("no such"), 0u);

    f.control.configure(vk::Params());
    // The port belongs to the debug object, so configure has to come first and the reference must
    // not be used after terminate.
    vk::REBOProtocol& debugSide = f.component->debugObject()->reboPort();
    // The old text shows that a failed lookup empties the output string as well as returning 1.
    std::string value = "stale";
    EXPECT_EQ(debugSide.GetProperty("no such", value), 1u);
    EXPECT_EQ(value, "");
    EXPECT_EQ(debugSide.GetProperty("component_name", value), 0u);
    EXPECT_EQ(value, "OrGate");

    debugSide.LoadApplicationFile("app.elf");
    debugSide.LoadApplicationFile("app.elf");
    // Loading the same file twice gives one entry, and "old" disappears because the map is
    // replaced, not extended.
    vk::ApplicationMap applications = {{"old", "x"}};
    debugSide.GetApplicationsAndCommandLineParams(applications);
    EXPECT_EQ(applications, (vk::ApplicationMap{{"app.elf", ""}}));
    f.control.terminate();
}

TEST(OrGateWrapper, ForwardsToTheInnerComponentThroughItsOwnPorts) {
    vk::ComponentFactory* factory = makeOrGateFactory();
    vk::MTDomainConfig config;
    // The wrapper builds its inner gate from the factory during construction, which is why the
    // factory can be released on the next line.
    MT::Component__OrGate wrapper(factory, config, "", "top:gate", nullptr, vk::Params());
    factory->release();
    ASSERT_NE(wrapper.inner(), nullptr);
    EXPECT_EQ(wrapper.getHierarchicalName(), "top.gate");

    vk::VKControlProtocol control;
    control.connect(wrapper.findPort("$control"));
    // Sent to the wrapper's control port; the inner gate has to be initialised through it before
    // signals are tried.
    control.init();

    SignalSink sink;
    Signal_D7 receiver;
    receiver.setValue.addBehaviour(vk::BehaviourBinding(&sink, &SignalSink::setValue));
    wrapper.output.connect(&receiver);
    Signal_D7 driver;
    driver.connect(&wrapper.input[3]);
    driver.setValue(vk::Signal::Set);
    // One entry shows that the change crossed the wrapper in both directions and was not delivered
    // twice.
    EXPECT_EQ(sink.seen, (std::vector<uint32_t>{0}));
}

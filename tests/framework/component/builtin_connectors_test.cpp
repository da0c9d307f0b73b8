// The connector instances of the built-in protocols as the protocol ports hold them: dispatch
// resolution, broadcasts, call ids, clones and interception on the real signatures.

#include "framework/component/control_protocol.h"
#include "framework/component/debug_protocol.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

using comptest::CapturedStreams;

namespace {

// Plays the implementation behind a connector. The two string methods append to a log shared by
// all instances of a fixture, so a test can check which one ran and in what order. They write
// through the pointer unchecked, so it may be null only where nothing but cycles is called.
struct Answer {
    std::string who;
    std::vector<std::string>* log;
    std::string property(const std::string& name) {
        log->push_back(who);
        return who + ":" + name;
    }
    // The sequence goes into the log and not into the answer: a second call with "x" logs "far#2"
    // but still returns "far:x".
    std::string propertyWithId(vk::CallId id, const std::string& name) {
        log->push_back(who + "#" + std::to_string(id.sequence));
        return who + ":" + name;
    }
    ruravi::REBOReturn_t cycles(uint64_t& count, bool system) {
        count = system ? 1000 : 10;
        return ruravi::REBO_STATUS_OK;
    }
};

// A controller's getProperty connected to a component's "$control".
class GetPropertyDispatch : public testing::Test {
protected:
    // The controller is the calling end: tests call controller.getProperty and bind the
    // implementation on the component's side.
    GetPropertyDispatch() { controller.connect(&component); }

    vk::VKControlProtocol controller, component;
    std::vector<std::string> log;
    Answer near{"near", &log}, far{"far", &log};
};

TEST_F(GetPropertyDispatch, FirstCallResolvesToTheImplementation) {
    const vk::BehaviourBinding direct(&far, &Answer::property);
    component.getProperty.addBehaviour(direct);
    // The lazy resolver, on the connector itself, until the first call.
    using Typed = vk::ConcreteConnectorBaseT<std::string, const std::string&>;
    // The cast makes the expected object pointer and method belong to the same base, as the
    // resolver is a method of that base.
    EXPECT_EQ(controller.getProperty.callBinding,
              vk::BehaviourBinding(static_cast<Typed*>(&controller.getProperty), &Typed::resolveAndCall));
    EXPECT_EQ(controller.getProperty("version"), "far:version");
    EXPECT_EQ(controller.getProperty.callBinding, direct); // from now on one indirect call
    EXPECT_EQ(controller.getProperty("type"), "far:type");
}

TEST_F(GetPropertyDispatch, BothEndsBoundBroadcastAndLastAnswers) {
    component.getProperty.addBehaviour(vk::BehaviourBinding(&far, &Answer::property));
    // This call has to come before the second binding, so that the connector has already settled
    // on one target and must give it up.
    EXPECT_EQ(controller.getProperty("a"), "far:a");
    // A binding added after calls were made re-resolves at the next call.
    controller.getProperty.addBehaviour(vk::BehaviourBinding(&near, &Answer::property));
    EXPECT_EQ(controller.getProperty("b"), "far:b");
    // The first "far" is from call "a". Call "b" then runs near and far in that order, and the
    // caller gets far's answer.
    EXPECT_EQ(log, (std::vector<std::string>{"far", "near", "far"}));
}

TEST_F(GetPropertyDispatch, CallIdBehavioursCountTheirCalls) {
    component.getProperty.addCallIdBehaviour(vk::BehaviourBinding(&far, &Answer::propertyWithId));
    // The caller passes just the name; the id is added on the way, starting at 1 and rising by one
    // for each call.
    for (int i = 0; i < 3; ++i)
        controller.getProperty("x");
    EXPECT_EQ(log, (std::vector<std::string>{"far#1", "far#2", "far#3"}));
}

TEST_F(GetPropertyDispatch, InterceptionWithoutInterceptorKeepsCallsFlowing) {
    const vk::BehaviourBinding direct(&far, &Answer::property);
    component.getProperty.addBehaviour(direct);
    controller.getProperty.enableInterception();
    EXPECT_EQ(controller.getProperty("x"), "far:x");
    controller.getProperty.disableInterception();
    EXPECT_EQ(controller.getProperty("y"), "far:y");
    // Checked after a further call, by which time the direct binding must be back in place.
    EXPECT_EQ(controller.getProperty.callBinding, direct);
}

TEST(BuiltinConnectors, StatusBehaviourWritesThroughReference) {
    vk::REBOProtocol debug, component;
    debug.connect(&component);
    Answer counter{"c", nullptr};
    component.GetCycleCount.addBehaviour(vk::BehaviourBinding(&counter, &Answer::cycles));
    // Starting from 0 shows that the behaviour wrote to this very variable: a copy made on the way
    // would leave it at 0.
    uint64_t count = 0;
    EXPECT_EQ(debug.GetCycleCount(count, true), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(count, 1000u);
}

// Slave and master clones come out not local; a plain directed connector keeps its flag.
TEST(BuiltinConnectors, ClonesAndTheLocalFlag) {
    vk::VKControlProtocol port;
    port.populateREBOMap.setLocal(true);
    port.message.setLocal(true);
    vk::DirectedConnectorT<void, vk::CAInterfaceMap&, const std::string&> plain(vk::DirectedConnectorBase::Slave);
    plain.setLocal(true);
    struct Case {
        vk::ConnectorBase* original;
        bool cloneLocal;
    };
    // All three originals have the flag set, so a false on a copy can come only from cloning. The
    // kind must survive in each case.
    const Case cases[] = {{&port.populateREBOMap, false}, {&port.message, false}, {&plain, true}};
    for (const Case& c : cases) {
        std::unique_ptr<vk::ConnectorBase> copy(c.original->clone());
        EXPECT_EQ(copy->typeName(), c.original->typeName());
        EXPECT_EQ(copy->asDirectedConnector()->kind(), c.original->asDirectedConnector()->kind());
        EXPECT_EQ(copy->asDirectedConnector()->isLocal(), c.cloneLocal) << c.original->typeName();
    }
}

} // namespace

// The built-in debug protocol between a component and its debug interface.

#include "framework/component/debug_protocol.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

using comptest::BehaviourShape;
using comptest::CapturedStreams;
using comptest::shape;

namespace {

using vk::MasterConnector;
using vk::SlaveConnector;
using Status = ruravi::REBOReturn_t;

TEST(REBOProtocol, BehaviourListIsFixed) {
    vk::REBOProtocol port;
    const std::vector<BehaviourShape> expected = {
        shape<SlaveConnector<Status(uint32_t, uint32_t, uint32_t*, ruravi::REBOParameterInfo_t*)>>("GetParameters", 'S'),
        shape<SlaveConnector<Status(const std::string&, ruravi::REBOParameterInfo_t*)>>("GetParameterInfo", 'S'),
        shape<SlaveConnector<Status(uint32_t, uint32_t*, ruravi::REBOParameterValue_t*)>>("GetParameterValues", 'S'),
        shape<SlaveConnector<Status(uint32_t, ruravi::REBOParameterValue_t*, ruravi::REBOFactoryErrorMessage_t*)>>(
            "SetParameters", 'S'),
        shape<SlaveConnector<Status(uint64_t&)>>("GetInstructionCount", 'S'),
        shape<SlaveConnector<Status(uint64_t&, bool)>>("GetCycleCount", 'S'),
        shape<SlaveConnector<void(const std::string&)>>("LoadApplicationFile", 'S'),
        shape<SlaveConnector<Status(const std::string&, std::string&)>>("GetProperty", 'S'),
        shape<SlaveConnector<void(std::map<std::string, std::string>&)>>("GetApplicationsAndCommandLineParams", 'S'),
        shape<MasterConnector<void()>>("simShutdown", 'M'),
        shape<MasterConnector<void(uint32_t)>>("reboRefresh", 'M'),
    };
    EXPECT_EQ(comptest::shapesOf(port), expected);
    EXPECT_EQ(port.getProtocolId(), "");
    EXPECT_FALSE(port.ownsBehaviours());
    for (const auto& entry : port.behaviours()) {
        EXPECT_FALSE(entry.connector->asDirectedConnector()->isLocal()) << entry.name;
        EXPECT_TRUE(entry.connector->defaultBindings().empty()) << entry.name;
    }
}

// Unbound status calls answer REBO_STATUS_OK and leave their out-arguments alone.
TEST(REBOProtocol, UnboundCallsLeaveOutArgumentsAlone) {
    vk::REBOProtocol port;
    uint64_t count = 77;
    std::string value = "kept";
    uint32_t delivered = 5;
    std::map<std::string, std::string> apps{{"a.elf", ""}};
    struct Case {
        const char* behaviour;
        std::function<Status()> call;
    };
    const Case cases[] = {
        {"GetCycleCount", [&] { return port.GetCycleCount(count, true); }},
        {"GetInstructionCount", [&] { return port.GetInstructionCount(count); }},
        {"GetProperty", [&] { return port.GetProperty("name", value); }},
        {"GetParameters", [&] { return port.GetParameters(0, 4, &delivered, nullptr); }},
        {"GetApplicationsAndCommandLineParams",
         [&] { port.GetApplicationsAndCommandLineParams(apps); return Status(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CapturedStreams streams;
        EXPECT_EQ(c.call(), ruravi::REBO_STATUS_OK);
        EXPECT_EQ(streams.err(), "*** Call to undefined behaviour:\n");
        EXPECT_EQ(streams.out().rfind(std::string("SlaveConnector:  (unpublished port).") + c.behaviour + "(", 0), 0u);
    }
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(delivered, 5u);
    EXPECT_EQ(apps.size(), 1u);
}

// The component side as a generated component binds it, and the debug-interface side.
struct ComponentSide {
    ComponentSide() {
        port.LoadApplicationFile.addBehaviour(vk::BehaviourBinding(this, &ComponentSide::load));
        port.GetProperty.addBehaviour(vk::BehaviourBinding(this, &ComponentSide::property));
        port.GetApplicationsAndCommandLineParams.addBehaviour(vk::BehaviourBinding(this, &ComponentSide::apps));
    }
    void load(const std::string& file) { loaded[file] = ""; }
    Status property(const std::string& name, std::string& value) {
        auto found = properties.find(name);
        value = found == properties.end() ? "" : found->second;
        return found == properties.end() ? 1 : 0;
    }
    void apps(std::map<std::string, std::string>& out) { out = loaded; }

    std::map<std::string, std::string> properties{{"component_type", "Peripheral"}};
    std::map<std::string, std::string> loaded;
    vk::REBOProtocol port;
};

struct DebugSide {
    DebugSide() {
        port.simShutdown.addBehaviour(vk::BehaviourBinding(this, &DebugSide::shutdown));
        port.reboRefresh.addBehaviour(vk::BehaviourBinding(this, &DebugSide::refresh));
    }
    void shutdown() { events.push_back("shutdown"); }
    void refresh(uint32_t n) { events.push_back("refresh " + std::to_string(n)); }

    std::vector<std::string> events;
    vk::REBOProtocol port;
};

class DebugLink : public testing::Test {
protected:
    DebugLink() : component(new ComponentSide) { debug.port.connect(&component->port); }
    ~DebugLink() override { delete component; }

    DebugSide debug;
    ComponentSide* component;
};

TEST_F(DebugLink, PropertiesAnswerValueAndStatus) {
    struct Case {
        const char* name;
        Status status;
        const char* value;
    };
    const Case cases[] = {{"component_type", 0, "Peripheral"}, {"no_such_property", 1, ""}};
    for (const Case& c : cases) {
        std::string value = "stale";
        ASSERT_FALSE(debug.port.GetProperty.isUnbound());
        EXPECT_EQ(debug.port.GetProperty(c.name, value), c.status);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(DebugLink, LoadedApplicationIsListed) {
    debug.port.LoadApplicationFile("image.axf");
    std::map<std::string, std::string> apps{{"old", "x"}};
    debug.port.GetApplicationsAndCommandLineParams(apps);
    EXPECT_EQ(apps, (std::map<std::string, std::string>{{"image.axf", ""}}));
}

TEST_F(DebugLink, ComponentRequestsReachTheDebugInterface) {
    component->port.simShutdown();
    component->port.reboRefresh(3);
    EXPECT_EQ(debug.events, (std::vector<std::string>{"shutdown", "refresh 3"}));
    // The six parameter and count queries stay unbound on a generated component.
    EXPECT_TRUE(debug.port.GetCycleCount.isUnbound());
    EXPECT_TRUE(debug.port.SetParameters.isUnbound());
}

TEST_F(DebugLink, DestroyedComponentLeavesDebugSideUnbound) {
    delete component;
    component = nullptr;
    for (const auto& entry : debug.port.behaviours()) {
        vk::DirectedConnectorBase* d = entry.connector->asDirectedConnector();
        EXPECT_TRUE(d->connectedTo().empty()) << entry.name;
        if (d->kind() == vk::DirectedConnectorBase::Slave) {
            EXPECT_TRUE(entry.connector->isUnbound()) << entry.name;
        }
    }
}

} // namespace

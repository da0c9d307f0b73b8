// The debug-interface set-up that every generated component runs: tables handed to the debug
// interface, the debug-protocol instance name, and the published properties' conversions.

#include "debug/rebo/rebo_base.h"
#include "model/base/vortak_component.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Checks what a component's debug set-up hands over and what it does with bad input.
// DebugSetupComponent describes one parameter and makes the debug interface in its constructor;
// setUp() then passes one register and the access functions of both. The tests read the values
// back through the interface or look at the instance name. There is no simulation context, so the
// name is checked on the component itself.
class DebugSetupComponent : public VortakComponent {
public:
    DebugSetupComponent(const char* name, const PropertyEntry* table)
        : VortakComponent(name, nullptr, vk::Params(), table) {
        // The id 0x10 ties this description to the access function that setUp() supplies under the
        // same id.
        ruravi::REBOParameterInfo_t info(0x10, "enable", ruravi::REBO_PARAM_BOOL, "Enable", 1, 0, 1, 0,
                                         "false");
        parameterInfos.push_back(info);
        debugInterface = new vk::REBOBase(getName(), nullptr);
    }
    ~DebugSetupComponent() override { delete debugInterface; }

    void setUp() {
        vk::REBOBase::RegisterDescription reg;
        reg.name = "ETFR";
        reg.groups = "ExtendedTargetFeatureRegisterGroup";
        reg.display = ruravi::REBO_REGTYPE_STRING;
        reg.hasAccessFunctions = true;
        vk::REBOBase::RegisterAccess access;
        access.textRead = [](uint32_t, std::string& text, bool) -> uint32_t {
            text = "features";
            return 0;
        };
        vk::REBOBase::ParameterAccess parameter;
        parameter.id = 0x10;
        // Reads the member at the time of the call, through the captured pointer, so the component
        // must be alive whenever the parameter is read.
        parameter.readInteger = [this](uint32_t, int64_t& value) -> uint32_t {
            value = enable;
            return 0;
        };
        // The tables are locals of this function, yet the tests read through the interface after
        // it has returned. Set-up therefore has to copy what it needs and must not keep these
        // addresses.
        initDebugInterface(&reg, 1, &access, nullptr, &parameter, 1);
    }

    vk::REBOBase* debug() { return debugInterface; }
    void dropDebug() {
        delete debugInterface;
        // Set to null so that the destructor's delete does nothing afterwards.
        debugInterface = nullptr;
    }
    int64_t enable = 1;
};

const VortakComponent::PropertyEntry kNumber[] = {{"executes_software", "0x1", 0}, {nullptr, nullptr, 0}};

} // namespace

TEST(DebugInterfaceSetup, HandsTheTablesToTheDebugInterface) {
    DebugSetupComponent component("top:cluster:gate", kNumber);
    component.setUp();
    EXPECT_EQ(component.debugProtocolInstanceName(), "component.top:cluster.gate");

    // Room for two although one parameter is expected, so a surplus entry would show in count.
    ruravi::REBOParameterInfo_t infos[2];
    uint32_t count = 0;
    ASSERT_EQ(component.debug()->REBOGetParameters(0, 2, &count, infos), ruravi::REBO_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(infos[0].name, "enable");
    ruravi::REBOParameterValue_t value{};
    // The request selects the parameter by its id, and readInteger then supplies the value of
    // enable, which is 1.
    value.parameterID = 0x10;
    value.dataType = ruravi::REBO_PARAM_BOOL;
    uint32_t read = 0;
    ASSERT_EQ(component.debug()->REBOGetParameterValues(1, &read, &value), ruravi::REBO_STATUS_OK);
    EXPECT_EQ(value.intValue, 1);

    ruravi::REBOReg_t reg{};
    reg.regNumber = 0;
    ASSERT_EQ(component.debug()->REBORegRead(1, &reg, &read, 0), ruravi::REBO_STATUS_OK);
    // A text register delivers its characters in bytes, zero-terminated.
    EXPECT_STREQ(reinterpret_cast<char*>(reg.bytes), "features");
}

TEST(DebugInterfaceSetup, InstanceNameOfAnEmptyPath) {
    // Also shows that a null property table is accepted.
    DebugSetupComponent component("", nullptr);
    component.setUp();
    EXPECT_EQ(component.debugProtocolInstanceName(), "component.");
}

TEST(DebugInterfaceSetup, ExecutesSoftwareIsReadAsANumber) {
    struct Case {
        const char* text;
        const char* error; // null: accepted
    };
    // " 010" passes because the conversion skips leading blanks. The last text has 23 digits, too
    // many for 64 bits, so it fails as out of range and not as malformed.
    const Case cases[] = {{"1", nullptr},
                          {"0x1", nullptr},
                          {" 010", nullptr},
                          {"yes", "stoull"},
                          {"99999999999999999999999", "stoull"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Declared before the component, so the table outlives it.
        const VortakComponent::PropertyEntry table[] = {{"executes_software", c.text, 0},
                                                        {nullptr, nullptr, 0}};
        DebugSetupComponent component("top", table);
        if (!c.error) {
            EXPECT_NO_THROW(component.setUp());
            continue;
        }
        try {
            component.setUp();
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error& error) { // invalid_argument and out_of_range
            EXPECT_STREQ(error.what(), c.error);
            // The steps before the properties took effect.
            EXPECT_EQ(component.debugProtocolInstanceName(), "component.top");
        }
    }
}

TEST(DebugInterfaceSetup, NeedsTheDebugInterface) {
    DebugSetupComponent component("top", nullptr);
    // Must come before setUp(), which throws a logic_error when it finds no debug interface to
    // fill.
    component.dropDebug();
    EXPECT_THROW(component.setUp(), std::logic_error);
}

// Debug parameters: the component's behaviours when bound, else the installed tables or the store of
// the values the component was created with.

#include "debug/rebo/rebo_base.h"
#include "framework/component/params.h"
#include "tests/debug/rebo/rebo_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace ruravi;
using rebotest::enableFor;
using rebotest::FakeEngine;
using rebotest::RecordingCallback;
using rebotest::Status;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The ids start at 0x10, so an id cannot be mistaken for an index. The defaults 7 and "default"
// show through where no value was given, and the invalid type of broken makes reading it fail.
std::vector<REBOParameterInfo_t> descriptions() {
    return {REBOParameterInfo_t(0x10, "count", REBO_PARAM_INT, "a number", 0, 0, 100, 7, ""),
            REBOParameterInfo_t(0x11, "name", REBO_PARAM_STRING, "a text", 0, 0, 0, 0, "default"),
            REBOParameterInfo_t(0x12, "enabled", REBO_PARAM_BOOL, "a flag", 1, 0, 1, 1, ""),
            REBOParameterInfo_t(0x13, "broken", REBO_PARAM_INVALID, "", 0, 0, 0, 0, "")};
}

// Builds a request record. It is cleared first, so a value seen after a read was put there by the
// call. The type has to be set because a read depends on it as well as on the id.
REBOParameterValue_t valueOf(uint32_t id, uint32_t type) {
    REBOParameterValue_t value;
    std::memset(&value, 0, sizeof value);
    value.parameterID = id;
    value.dataType = type;
    return value;
}

class REBOParametersTest : public testing::Test {
protected:
    FakeEngine engine;
    vk::REBOBase target{"top.dev", &engine};
};

TEST_F(REBOParametersTest, WithoutDescriptionsNothingIsOffered) {
    REBOParameterInfo_t info;
    uint32_t count = 0;
    EXPECT_EQ(target.REBOGetParameters(0, 1, &count, &info), REBO_STATUS_CmdNotSupported);
    EXPECT_EQ(target.REBOGetParameterInfo("count", &info), REBO_STATUS_CmdNotSupported);
    // Null arguments are reported as such even here, so the argument check comes before the check
    // for descriptions.
    EXPECT_EQ(target.REBOGetParameters(0, 1, nullptr, &info), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(target.REBOGetParameterInfo(nullptr, &info), REBO_STATUS_IllegalArgument);
}

TEST_F(REBOParametersTest, StoreServesCreationValuesReadOnly) {
    vk::Params initial;
    // Values are handed over as text and come back in the described type: "42" is read below as
    // the integer 42.
    initial["count"].set("42");
    initial["name"].set("custom");
    // The parameter enabled has no value in initial, so its described default of 1 is served.
    target.setupParameters(descriptions(), initial);

    REBOParameterInfo_t infos[8];
    uint32_t count = 0;
    // Start 1 with room for 2 skips count, and broken no longer fits.
    ASSERT_EQ(target.REBOGetParameters(1, 2, &count, infos), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(infos[0].name, "name");
    EXPECT_STREQ(infos[1].name, "enabled");
    // A start past the four descriptions is no error: the call succeeds with 0 records.
    ASSERT_EQ(target.REBOGetParameters(5, 10, &count, infos), REBO_STATUS_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(target.REBOGetParameterInfo("enabled", infos), REBO_STATUS_OK);
    EXPECT_EQ(infos[0].id, 0x12u);
    // Names are compared whole, so a mere beginning finds nothing.
    EXPECT_EQ(target.REBOGetParameterInfo("enable", infos), REBO_STATUS_GeneralError);

    REBOParameterValue_t values[3] = {valueOf(0x10, REBO_PARAM_INT), valueOf(0x11, REBO_PARAM_STRING),
                                      valueOf(0x12, REBO_PARAM_BOOL)};
    ASSERT_EQ(target.REBOGetParameterValues(3, &count, values), REBO_STATUS_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(values[0].intValue, 42);
    EXPECT_STREQ(values[1].stringValue, "custom");
    EXPECT_EQ(values[2].intValue, 1); // the default

    // Unknown ids and types end the read with what was read before.
    REBOParameterValue_t mixed[3] = {valueOf(0x10, REBO_PARAM_INT), valueOf(0x99, REBO_PARAM_INT),
                                     valueOf(0x10, REBO_PARAM_INT)};
    // The third record is valid but stands behind the unknown 0x99, so it is not reached and the
    // count stays at 1.
    EXPECT_EQ(target.REBOGetParameterValues(3, &count, mixed), REBO_STATUS_GeneralError);
    EXPECT_EQ(count, 1u);
    REBOParameterValue_t invalid = valueOf(0x13, REBO_PARAM_INVALID);
    EXPECT_EQ(target.REBOGetParameterValues(1, &count, &invalid), REBO_STATUS_GeneralError);
    // Asking for broken as an integer fails as well, since there is no value of that type to
    // serve.
    REBOParameterValue_t noValue = valueOf(0x13, REBO_PARAM_INT);
    EXPECT_EQ(target.REBOGetParameterValues(1, &count, &noValue), REBO_STATUS_GeneralError);

    RecordingCallback debugger;
    const auto enable = enableFor({REBO_CB_Refresh});
    target.REBOXfaceAddCallback(&debugger, enable.data());
    REBOFactoryErrorMessage_t error;
    // The refused change must not send a refresh, as there is nothing new for the debugger to
    // read.
    values[0].intValue = 5;
    EXPECT_EQ(target.REBOSetParameters(1, values, &error), REBO_STATUS_IllegalArgument);
    EXPECT_TRUE(debugger.log.empty());
}

TEST_F(REBOParametersTest, SettingParametersReportsErrorsInTheRecord) {
    // The handlers hold this map by reference, so it must stay alive for as long as the target is
    // asked for parameters.
    std::map<uint32_t, int64_t> numbers;
    vk::REBOBase::ParameterAccess access;
    access.id = 0x10;
    access.readInteger = [&](uint32_t id, int64_t& value) -> uint32_t {
        value = numbers[id];
        return 0;
    };
    access.writeInteger = [&](uint32_t id, int64_t value) -> uint32_t {
        // The refusal returns 30, a status the target does not know, and stores nothing. This
        // drives the last case of the test.
        if (value < 0)
            return 30;
        numbers[id] = value;
        return 0;
    };
    const auto infos = descriptions();
    // One access record and one description are installed, so 0x10 is the sole id the target knows
    // here.
    target.installParameterTables(&access, 1, infos.data(), 1);

    REBOFactoryErrorMessage_t error;
    // The 0x7F filling shows that the call itself resets the fields, even with nothing to set. A
    // null array is accepted for a count of 0.
    std::memset(&error, 0x7F, sizeof error);
    EXPECT_EQ(target.REBOSetParameters(0, nullptr, &error), REBO_STATUS_OK);
    EXPECT_EQ(error.errorCode, 0u);
    EXPECT_EQ(error.erroneousParameterId, 0xFFFFFFFFu);
    EXPECT_STREQ(error.message, "");
    EXPECT_EQ(error.severity, 0u);
    EXPECT_EQ(target.REBOSetParameters(1, nullptr, nullptr), REBO_STATUS_IllegalArgument);

    // Now one value is promised, so the null array is an error, and both code and message land in
    // the record.
    EXPECT_EQ(target.REBOSetParameters(1, nullptr, &error), REBO_STATUS_IllegalArgument);
    EXPECT_EQ(error.errorCode, 11u);
    EXPECT_STREQ(error.message, "Argument 'params' must not be NULL");

    RecordingCallback debugger;
    const auto enable = enableFor({REBO_CB_Refresh});
    target.REBOXfaceAddCallback(&debugger, enable.data());
    REBOParameterValue_t value = valueOf(0x10, REBO_PARAM_INT);
    value.intValue = 9;
    ASSERT_EQ(target.REBOSetParameters(1, &value, &error), REBO_STATUS_OK);
    EXPECT_EQ(numbers[0x10], 9);
    // Exactly one refresh follows the change. A parameter change is logged with 8, where the
    // register tests see 2 for a register write.
    EXPECT_EQ(debugger.log, std::vector<std::string>{"refresh 8"});

    // The message prints the id in decimal, so 0x2A appears as 42.
    REBOParameterValue_t foreign = valueOf(0x2A, REBO_PARAM_INT);
    EXPECT_EQ(target.REBOSetParameters(1, &foreign, &error), REBO_STATUS_GeneralError);
    EXPECT_EQ(error.errorCode, 10u);
    // The text holds two runs of 26 spaces and is compared whole, so a change in its spacing
    // breaks this test.
    const std::string gap(26, ' ');
    EXPECT_EQ(std::string(error.message),
              "Invalid parameter ID 42 (note that the parameter IDs reported by REBOFactory::GetParameters()" + gap +
                  "can not be used for REBO::REBOSetParameters(), instead the ones reported by "
                  "REBO::REBOGetparameters()" +
                  gap + "of the same REBO interface must be used)\n");

    value.intValue = -1;
    CaptureStderr();
    EXPECT_EQ(target.REBOSetParameters(1, &value, &error), REBO_STATUS_GeneralError);
    EXPECT_EQ(GetCapturedStderr(), "REBOBase::AccessFuncResultToReboStatus(): unknown AccessFuncResult value '30'\n");
    // The handler's 30 became GeneralError. The log still has its one entry from the successful
    // write, so neither of the failed calls sent a refresh.
    EXPECT_EQ(debugger.log.size(), 1u);
}

// Answers with 3 parameters and error code 5, which the tables here would not give, so a test can
// tell which side served the call. getParameters fills in no record, so a caller may look at the
// count alone.
struct ComponentParameters {
    Status getParameters(uint32_t, uint32_t, uint32_t* actual, REBOParameterInfo_t*) {
        *actual = 3;
        return 0;
    }
    Status setParameters(uint32_t, REBOParameterValue_t*, REBOFactoryErrorMessage_t* error) {
        error->errorCode = 5;
        return 0;
    }
};

TEST_F(REBOParametersTest, ComponentBehavioursWinOverTheTables) {
    rebotest::FakeComponent component(target);
    ComponentParameters own;
    // The target has no descriptions in this test, so without this behaviour the listing would end
    // with CmdNotSupported.
    component.port.GetParameters.addBehaviour(vk::BehaviourBinding(&own, &ComponentParameters::getParameters));
    component.port.SetParameters.addBehaviour(vk::BehaviourBinding(&own, &ComponentParameters::setParameters));
    REBOParameterInfo_t info;
    uint32_t count = 0;
    ASSERT_EQ(target.REBOGetParameters(0, 1, &count, &info), REBO_STATUS_OK);
    EXPECT_EQ(count, 3u);
    REBOParameterValue_t value = valueOf(1, REBO_PARAM_INT);
    REBOFactoryErrorMessage_t error;
    ASSERT_EQ(target.REBOSetParameters(1, &value, &error), REBO_STATUS_OK);
    // The status is the behaviour's 0 while its error code is passed on beside it: an error code
    // in the record does not turn the status into a failure.
    EXPECT_EQ(error.errorCode, 5u);
}

// A face without parameters of its own takes those handed to it through the named interface, and
// serves them as the store above does; a face that has its own, described or bound, keeps them.
TEST_F(REBOParametersTest, AFaceWithoutParametersAdoptsThoseHandedToIt) {
    // The lookup gives a general interface pointer, so the type in the cast has to match the name
    // asked for.
    auto* table = static_cast<vk::DebugParameterTable*>(target.ObtainInterface(
        vk::DebugParameterTable::kInterfaceName, vk::DebugParameterTable::kInterfaceRevision, nullptr));
    ASSERT_NE(table, nullptr);
    // The table leads back to the target it belongs to. The cast makes both sides pointers to the
    // same base class before they are compared.
    EXPECT_EQ(table->ObtainInterface("ruravi.REBO2", 0, nullptr), static_cast<CAInterface*>(&target));
    const std::vector<REBOParameterInfo_t> given = descriptions();
    vk::Params values;
    // The text is read with its prefix, so 0x20 comes back as 32. The parameter name gets no value
    // and falls back to "default".
    values["count"].set("0x20");
    // An empty list is refused and does not count as an adoption, so the next call can still
    // succeed.
    EXPECT_FALSE(table->adoptParameters(given.data(), 0, values));
    ASSERT_TRUE(table->adoptParameters(given.data(), 2, values));
    // The first adoption stays: the listing below has 2 entries, not the 4 offered here.
    EXPECT_FALSE(table->adoptParameters(given.data(), uint32_t(given.size()), values));

    REBOParameterInfo_t infos[4];
    uint32_t count = 0;
    ASSERT_EQ(target.REBOGetParameters(0, 4, &count, infos), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(infos[1].name, "name");
    REBOParameterValue_t read[2] = {valueOf(0x10, REBO_PARAM_INT), valueOf(0x11, REBO_PARAM_STRING)};
    ASSERT_EQ(target.REBOGetParameterValues(2, &count, read), REBO_STATUS_OK);
    EXPECT_EQ(read[0].intValue, 32);
    EXPECT_STREQ(read[1].stringValue, "default");
    REBOFactoryErrorMessage_t error;
    EXPECT_EQ(target.REBOSetParameters(1, read, &error), REBO_STATUS_IllegalArgument);

    vk::REBOBase described{"top.other", &engine};
    // One described parameter is enough to refuse the four offered, and the count afterwards is
    // still 1.
    described.setupParameters({given[0]}, vk::Params());
    auto* describedTable = static_cast<vk::DebugParameterTable*>(
        described.ObtainInterface(vk::DebugParameterTable::kInterfaceName, 0, nullptr));
    EXPECT_FALSE(describedTable->adoptParameters(given.data(), uint32_t(given.size()), values));
    ASSERT_EQ(described.REBOGetParameters(0, 4, &count, infos), REBO_STATUS_OK);
    EXPECT_EQ(count, 1u);

    vk::REBOBase bound{"top.bound", &engine};
    rebotest::FakeComponent component(bound);
    ComponentParameters own;
    // Nothing is described here; the bound GetParameters alone counts as having parameters.
    component.port.GetParameters.addBehaviour(vk::BehaviourBinding(&own, &ComponentParameters::getParameters));
    auto* boundTable = static_cast<vk::DebugParameterTable*>(
        bound.ObtainInterface(vk::DebugParameterTable::kInterfaceName, 0, nullptr));
    EXPECT_FALSE(boundTable->adoptParameters(given.data(), uint32_t(given.size()), values));
}

} // namespace

// The per-instance execution service as a debugger reaches it: the Boolean forms of enable, the
// default delegates and the delegates' codes passed through with the fixed messages.
#include "debug/tolvi/services/tolvi_instance_per_instance_execution.h"
#include "tests/debug/tolvi/services/tolvi_service_bench.h"

#include <gtest/gtest.h>

namespace {

using namespace servicetest;

// Drives the service through decoder messages while ExecutionModel stands in for the simulated
// component behind its two delegates. Each test attaches the service to the bench's target, sends
// perInstanceExecution_setState or perInstanceExecution_getState, and compares the error code and
// answer text with what the model recorded. The model's fields steer the delegates: code is what
// both return, touch decides whether get writes its result.
struct ExecutionModel {
    std::vector<std::string> calls;
    TolviErrorCode code = E_ok;
    bool enabled = true;
    bool touch = true;

    static TolviErrorCode set(void* object, bool enable) {
        ExecutionModel& m = *static_cast<ExecutionModel*>(object);
        // Logged before the code is looked at, so a call that the delegate itself fails still
        // shows up in calls.
        m.calls.push_back(enable ? "set true" : "set false");
        // A failing set leaves the state alone, which lets a test prove that a refused change did
        // not take effect.
        if (m.code == E_ok) m.enabled = enable;
        return m.code;
    }
    static TolviErrorCode get(void* object, bool& enable) {
        ExecutionModel& m = *static_cast<ExecutionModel*>(object);
        m.calls.push_back("get");
        // With touch off the reference stays as the service passed it in, so the answer then shows
        // the service's own preset.
        if (m.touch) enable = m.enabled;
        return m.code;
    }
};

class PerInstanceExecutionTest : public ServiceBench {
public:
    TolviInstancePerInstanceExecution service;
    ExecutionModel model;
};

TEST_F(PerInstanceExecutionTest, EnableForms) {
    service.setSetStateDelegate(&model, &ExecutionModel::set);
    service.setGetStateDelegate(&model, &ExecutionModel::get);
    service.attachTo(target.get());
    EXPECT_EQ("target", service.logger().name);

    // Booleans and the integers 0 and 1 are accepted. The integer 2 and the string "true" fail
    // conversion, and an argument under another name counts as enable being missing.
    const struct {
        ArgWriter enable;
        const char* call; // null: refused before the delegate
        int32_t code;
        const char* answer;
    } cases[] = {
        {boolean("enable", false), "set false", 0, "null"},
        {boolean("enable", true), "set true", 0, "null"},
        {u64("enable", 0), "set false", 0, "null"},
        {u64("enable", 1), "set true", 0, "null"},
        {u64("enable", 2), nullptr, E_argument_type_mismatch, "Cannot convert value to bool."},
        {str("enable", "true"), nullptr, E_argument_type_mismatch, "Cannot convert value to bool."},
        {str("other", "x"), nullptr, E_missing_mandatory_argument, "Missing mandatory argument."},
    };
    for (const auto& c : cases) {
        model.calls.clear();
        const TolviMessageView v = call("perInstanceExecution_setState", {c.enable});
        EXPECT_EQ(c.code, v.errorCode);
        EXPECT_EQ(c.answer, v.params);
        // An empty list proves that the service refused the message before it reached the
        // delegate.
        EXPECT_EQ(c.call ? std::vector<std::string>{c.call} : std::vector<std::string>(), model.calls);
    }
    model.calls.clear();
    EXPECT_EQ(E_missing_mandatory_argument, call("perInstanceExecution_setState", {}).errorCode);
    EXPECT_TRUE(model.calls.empty());

    call("perInstanceExecution_setState", {boolean("enable", false)});
    EXPECT_EQ("{\"enable\":false}", call("perInstanceExecution_getState", {}).params);
    call("perInstanceExecution_setState", {boolean("enable", true)});
    EXPECT_EQ("{\"enable\":true}", call("perInstanceExecution_getState", {}).params);
    // A delegate that succeeds without writing answers the preset false.
    model.touch = false;
    EXPECT_EQ("{\"enable\":false}", call("perInstanceExecution_getState", {}).params);
}

TEST_F(PerInstanceExecutionTest, DelegateCodesPassThrough) {
    service.attachTo(target.get());
    // No delegate has been set yet, so the defaults answer E_not_implemented under the same fixed
    // messages as a failing delegate.
    TolviMessageView v = call("perInstanceExecution_setState", {boolean("enable", true)});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to set execution state", v.params);
    v = call("perInstanceExecution_getState", {});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to get execution state", v.params);

    // Delegates may also be set after attachTo: the functions registered earlier must pick up the
    // new ones.
    service.setSetStateDelegate(&model, &ExecutionModel::set);
    service.setGetStateDelegate(&model, &ExecutionModel::get);
    for (TolviErrorCode code : {E_unknown_instance_id, E_internal_error}) {
        model.code = code;
        v = call("perInstanceExecution_setState", {boolean("enable", false)});
        EXPECT_EQ(code, v.errorCode);
        EXPECT_EQ("Failed to set execution state", v.params);
        v = call("perInstanceExecution_getState", {});
        EXPECT_EQ(code, v.errorCode);
        EXPECT_EQ("Failed to get execution state", v.params);
    }
    // Both rounds asked for false with a failing code, so the initial true must have survived.
    EXPECT_TRUE(model.enabled);
}

TEST_F(PerInstanceExecutionTest, SecondRegistrationIsRefusedByTheDecoder) {
    // The constructor that takes an instance registers the functions at once, so the attachTo
    // below collides on the first name, perInstanceExecution_setState.
    TolviInstancePerInstanceExecution first(target.get());
    try {
        service.attachTo(target.get());
        FAIL() << "registered twice";
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(
            "TolviFunctionDecoder::registerFunction(perInstanceExecution_setState): function is already "
            "registered",
            e.getMessage());
    }
}

} // namespace

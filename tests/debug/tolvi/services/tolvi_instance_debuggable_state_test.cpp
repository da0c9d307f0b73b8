// The debuggable-state service as a debugger reaches it: the forms of request, the acknowledge a
// delegate leaves untouched, the default delegates and the refused second attachment.
#include "debug/tolvi/services/tolvi_instance_debuggable_state.h"
#include "tests/debug/tolvi/services/tolvi_service_bench.h"

#include <gtest/gtest.h>

namespace {

using namespace servicetest;

// Exercises the debuggable-state service against a small model of an instance that holds one flag.
// A set request is logged and stored, and a later get copies the stored flag into the output
// argument, so a test can follow a value through both calls. Tests install the delegates and
// attach the service themselves, because some need it attached with the defaults still in place.
struct Model {
    std::vector<std::string> calls;
    TolviErrorCode code = E_ok;
    bool requested = false;
    // When false, get reports its code without writing the output argument, which exposes the
    // value the service started it with.
    bool touch = true;

    static TolviErrorCode set(void* object, bool request) {
        Model& m = *static_cast<Model*>(object);
        m.calls.push_back(request ? "set true" : "set false");
        // A failing set is still logged but leaves the flag as it was.
        if (m.code == E_ok) m.requested = request;
        return m.code;
    }
    // The instance acknowledges at once what was requested.
    static TolviErrorCode get(void* object, bool& acknowledge) {
        Model& m = *static_cast<Model*>(object);
        m.calls.push_back("get");
        if (m.touch) acknowledge = m.requested;
        return m.code;
    }
};

class DebuggableStateTest : public ServiceBench {
public:
    TolviInstanceDebuggableState service;
    Model model;
};

TEST_F(DebuggableStateTest, RequestForms) {
    service.setSetRequestDelegate(&model, &Model::set);
    service.setGetAcknowledgeDelegate(&model, &Model::get);
    service.attachTo(target.get());
    // The rows share one model, so their order matters. An omitted request means true, and the
    // integers 0 and 1 convert, while 7 and the string "false" do not. The last two rows expect
    // "true" because the row before them set the flag and their own refused requests never changed
    // it.
    const struct {
        std::vector<ArgWriter> args;
        const char* call; // null: refused before the delegate
        int32_t code;
        const char* answer;
        const char* acknowledge;
    } cases[] = {
        {{}, "set true", 0, "null", "true"},
        {{boolean("request", false)}, "set false", 0, "null", "false"},
        {{boolean("request", true)}, "set true", 0, "null", "true"},
        {{u64("request", 0)}, "set false", 0, "null", "false"},
        {{u64("request", 1)}, "set true", 0, "null", "true"},
        {{str("request", "false")},
         nullptr,
         E_argument_type_mismatch,
         "Cannot convert value to bool.",
         "true"},
        {{u64("request", 7)}, nullptr, E_argument_type_mismatch, "Cannot convert value to bool.", "true"},
    };
    for (const auto& c : cases) {
        model.calls.clear();
        const TolviMessageView v = call("debuggableState_setRequest", c.args);
        EXPECT_EQ(c.code, v.errorCode);
        EXPECT_EQ(c.answer, v.params);
        // This must come before the acknowledge call below, which would add "get" to the log. A
        // null call becomes an empty vector.
        EXPECT_EQ(c.call ? std::vector<std::string>{c.call} : std::vector<std::string>(), model.calls);
        EXPECT_EQ(c.acknowledge, call("debuggableState_getAcknowledge", {}).params);
    }
    // A delegate that succeeds without writing the flag answers false.
    model.touch = false;
    // The model's flag is still true from the last accepted row, so the "false" expected here
    // cannot have come from the model.
    const TolviMessageView v = call("debuggableState_getAcknowledge", {});
    EXPECT_EQ(0, v.errorCode);
    EXPECT_EQ("false", v.params);
}

TEST_F(DebuggableStateTest, DelegateCodesPassThrough) {
    service.attachTo(target.get());
    // The argument may be omitted, so the call gets as far as the default delegate, and the error
    // is that delegate's code.
    TolviMessageView v = call("debuggableState_setRequest", {});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to set debuggable-state-request flag", v.params);
    v = call("debuggableState_getAcknowledge", {});
    EXPECT_EQ(E_not_implemented, v.errorCode);
    EXPECT_EQ("Failed to get debuggable-state-acknowledged flag", v.params);

    // Delegates replaced after attachment take effect from the next call.
    service.setSetRequestDelegate(&model, &Model::set);
    service.setGetAcknowledgeDelegate(&model, &Model::get);
    model.code = E_unknown_instance_id;
    v = call("debuggableState_setRequest", {boolean("request", false)});
    EXPECT_EQ(E_unknown_instance_id, v.errorCode);
    EXPECT_EQ("Failed to set debuggable-state-request flag", v.params);
    // The model writes the flag even when it returns an error, yet the reply carries the failure
    // message and not the flag.
    v = call("debuggableState_getAcknowledge", {});
    EXPECT_EQ(E_unknown_instance_id, v.errorCode);
    EXPECT_EQ("Failed to get debuggable-state-acknowledged flag", v.params);
}

TEST_F(DebuggableStateTest, SecondAttachIsRefusedAndKeepsTheFirst) {
    service.setSetRequestDelegate(&model, &Model::set);
    service.attachTo(target.get());
    // Attaching again is refused both for a different instance and for the one already attached.
    for (TolviInstance* other : {client.get(), target.get()}) {
        try {
            service.attachTo(other);
            FAIL() << "attached twice";
        } catch (const TolviInternalError& e) {
            EXPECT_EQ("DebuggableState add-on already attached to an TolviInstance", e.getMessage());
        }
    }
    EXPECT_EQ(target.get(), service.getInstance());
    EXPECT_EQ(0u, client->decoder().functionMap.count("debuggableState_setRequest"));
    EXPECT_EQ(0, call("debuggableState_setRequest", {}).errorCode);
    // A single entry shows that the original attachment still works and that the refused attempts
    // ran no delegate.
    EXPECT_EQ((std::vector<std::string>{"set true"}), model.calls);
}

} // namespace

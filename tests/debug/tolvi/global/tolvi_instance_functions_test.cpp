// What every instance answers itself: properties, the two echo calls with their reverse and nested
// pings, and the in-process object interfaces.  Calls travel through a real global instance.

#include "tests/debug/tolvi/global/global_test_support.h"

#include "debug/tolvi/tolvi_records.h"

#include <gtest/gtest.h>

#include <typeinfo>
#include <unistd.h>

namespace gitest {
namespace {

class InstanceFunctions : public ::testing::Test {
protected:
    InstanceFunctions() {
        gi.setTolviProxyInterface(&proxy);
        caller.reset(new TolviInstance(&gi, "client.caller", kTolviThrowOnFailedRegistration));
        target.reset(new TolviInstance(&gi, "component.target", kTolviThrowOnFailedRegistration));
    }
    ~InstanceFunctions() override {
        caller.reset();
        target.reset();
        gi.setTolviProxyInterface(nullptr);
    }

    TolviMessageView ping2(const std::string& paramsJson) {
        TolviRequest request("instance_ping2", target->getInstanceId());
        const TolviValue params = parseJsonIntoValue(paramsJson);
        const uint64_t* words = nullptr;
        size_t count = 0;
        params.getU64JsonDataForObjectOrArray(words, count);
        // The members appended one by one after instId.
        TolviU64JsonReader reader(words, words + count);
        TolviU64JsonObjectReader members = reader.openObject();
        for (uint64_t i = 0; i < members.memberCount; ++i) {
            std::string name;
            reader.readString(name, true);
            TolviValue value;
            reader.readValue(value);
            request.params().addMemberValue(name, value);
        }
        TolviInstance::callFunction(caller->callState(), request, false);
        return viewMessage(request.responseWords());
    }
    // The params of the pings that went back to the caller.
    std::vector<std::string> reversePings() const {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> lock(proxy.mutex);
        for (size_t i = 0; i < proxy.seen.size(); ++i)
            if (proxy.seen[i].method == "instance_ping2" && proxy.targets[i] == caller->getInstanceId())
                out.push_back(proxy.seen[i].params);
        return out;
    }

    RecordingProxy proxy;
    TolviGlobalInstance gi;
    std::unique_ptr<TolviInstance> caller;
    std::unique_ptr<TolviInstance> target;
};

TEST_F(InstanceFunctions, PingEchoesItsPayload) {
    const struct {
        const char* payload; // null: none
        const char* result;
    } rows[] = {{nullptr, "null"},
                {"42", "42"},
                {"null", "null"},
                {"\"text\"", "\"text\""},
                {"[1,{\"a\":2}]", "[1,{\"a\":2}]"}};
    for (const auto& row : rows) {
        const TolviMessageView answer =
            call(*caller, "instance_ping", target->getInstanceId(), [&](TolviU64JsonWriter& p) {
                if (row.payload)
                    p.addMemberValue(TolviPackedString("payload"), parseJsonIntoValue(row.payload));
            });
        EXPECT_EQ(0, answer.errorCode) << row.result;
        EXPECT_EQ(row.result, answer.params);
    }
}

TEST_F(InstanceFunctions, Ping2AnswersAndCallsBackAsAsked) {
    const struct {
        const char* params;
        const char* result;
        std::vector<std::string> reverse; // the params of the calls back to the caller
    } rows[] = {
        {"{}", "{}", {}},
        {"{\"payload\":7,\"seqNr\":5}", "{\"payload\":7,\"seqNr\":5}", {}},
        {"{\"payload\":null}", "{}", {}},
        {"{\"recursive\":0}", "{\"recursive\":0}", {}},
        {"{\"recursive\":1,\"nCalls\":0}", "{\"recursive\":1,\"numCallsOk\":0}", {}},
        {"{\"recursive\":1,\"nCalls\":3}",
         "{\"recursive\":1,\"numCallsOk\":3}",
         {"{\"instId\":2}", "{\"instId\":2}", "{\"instId\":2}"}},
        {"{\"recursive\":1,\"nCalls\":3,\"seqNr\":9,\"payload\":\"p\"}",
         "{\"payload\":\"p\",\"seqNr\":9,\"recursive\":1,\"numCallsOk\":3}",
         {"{\"instId\":2,\"payload\":\"p\",\"seqNr\":0}", "{\"instId\":2,\"payload\":\"p\",\"seqNr\":1}",
          "{\"instId\":2,\"payload\":\"p\",\"seqNr\":2}"}},
        // The inner level's own count is added to the one for the inner call itself.
        {"{\"recursive\":2,\"nCalls\":4}",
         "{\"recursive\":2,\"numCallsOk\":5}",
         {"{\"instId\":2,\"recursive\":1,\"nCalls\":4}"}},
    };
    for (const auto& row : rows) {
        proxy.seen.clear();
        proxy.targets.clear();
        proxy.wordCounts.clear();
        const TolviMessageView answer = ping2(row.params);
        EXPECT_EQ(0, answer.errorCode) << row.params;
        EXPECT_EQ(row.result, answer.params) << row.params;
        EXPECT_EQ(row.reverse, reversePings()) << row.params;
    }
}

TEST_F(InstanceFunctions, Ping2NestsToItsBoundAndNoFurther) {
    const TolviMessageView deep = ping2("{\"recursive\":100}");
    EXPECT_EQ(0, deep.errorCode);
    EXPECT_EQ("{\"recursive\":100,\"numCallsOk\":100}", deep.params);
    const TolviMessageView tooDeep = ping2("{\"recursive\":101}");
    EXPECT_EQ(int32_t(E_unsupported_argument_value), tooDeep.errorCode);
    EXPECT_EQ(50u, reversePings().size());
}

// A caller whose echo answers with another payload.
struct WrongEcho {
    explicit WrongEcho(TolviInstance& instance) : instance(instance) {
        instance.decoder().unregisterFunction("instance_ping2");
        instance.decoder().registerFunction(
            this, "instance_ping2", &WrongEcho::handle,
            "{\"description\":\"x\",\"args\":{},\"retval\":{\"type\":\"Value\"}}", "WrongEcho");
    }
    void handle(TolviReceivedRequest& request) {
        TolviU64JsonWriter result = TolviU64JsonWriter::openObject(request.beginResult());
        result.addMemberU64(TolviPackedString("payload"), 99);
        result.closeObject();
        instance.callState().router->tolviHandleMessage(request.getResponse());
    }
    TolviInstance& instance;
};

TEST_F(InstanceFunctions, AMismatchingEchoIsReportedInASuccess) {
    WrongEcho wrong(*caller);
    const TolviMessageView answer = ping2("{\"recursive\":1,\"nCalls\":2,\"payload\":5}");
    EXPECT_EQ(0, answer.errorCode);
    EXPECT_EQ("{\"payload\":5,\"recursive\":1,\"numCallsOk\":0,\"errors\":[57622,57622]}", answer.params);
}

TEST_F(InstanceFunctions, ANotifiedPingCallsBackInstanceZero) {
    // A notification has no caller: the call back goes to instance 0, which has the echo too.
    const size_t before = proxy.methodsTo(0).size();
    TolviRequest note("instance_ping2", target->getInstanceId());
    note.expectResponse = false;
    note.params().addMemberU64(TolviPackedString("recursive"), 1);
    TolviInstance::callFunction(caller->callState(), note, false);
    const std::vector<std::string> toZero = proxy.methodsTo(0);
    EXPECT_EQ(std::vector<std::string>{"instance_ping2"},
              std::vector<std::string>(toZero.begin() + before, toZero.end()));
}

TEST_F(InstanceFunctions, PropertiesComeInNameOrder) {
    target->setInstanceProperty("aaa", "first");
    target->setInstanceProperty("zzz", 5);
    const TolviMessageView answer = call(*caller, "instance_getProperties", target->getInstanceId());
    EXPECT_EQ("{\"aaa\":\"first\",\"instId\":3,\"instName\":\"component.target\",\"pid\":" +
                  std::to_string(getpid()) + ",\"zzz\":5}",
              answer.params);
}

struct Widget {
    int a = 1;
    double b = 2;
};

TEST_F(InstanceFunctions, CppInterfacesAnswerForKnownClassesOnly) {
    TolviRequest own("instance_getCppInterfaceTolviInstance", target->getInstanceId());
    ASSERT_TRUE(TolviInstance::callFunction(caller->callState(), own, false));
    CppInterfacePointer pointer;
    readCppInterfacePointer(own.result, pointer);
    EXPECT_EQ(uint64_t(reinterpret_cast<uintptr_t>(target.get())), pointer.pointer);
    EXPECT_EQ(typeid(TolviInstance).name(), pointer.typeidName);
    EXPECT_EQ(sizeof(TolviInstance), pointer.sizeOf);
    EXPECT_EQ(uint64_t(getpid()), pointer.pid);
    pointer.answeredByLocalInstance = caller->isInProcessInstance(target->getInstanceId());
    EXPECT_TRUE(pointer.isCompatibleWith<TolviInstance>());
    EXPECT_FALSE(pointer.isCompatibleWith<Widget>());

    Widget widget;
    target->addCppInterface(&widget, "Widget", "A widget of the test.");
    TolviRequest other("instance_getCppInterfaceWidget", target->getInstanceId());
    ASSERT_TRUE(TolviInstance::callFunction(caller->callState(), other, false));
    readCppInterfacePointer(other.result, pointer);
    EXPECT_EQ(uint64_t(reinterpret_cast<uintptr_t>(&widget)), pointer.pointer);
    EXPECT_EQ(sizeof(Widget), pointer.sizeOf);
    EXPECT_THROW(target->addCppInterface(&widget, "Widget", "again"), TolviErrorException);

    // The FunctionInfo carries the class's description first.
    const TolviMessageView info =
        call(*caller, "instance_getFunctionInfo", target->getInstanceId(), [](TolviU64JsonWriter& p) {
            p.addMemberString(TolviPackedString("prefix"), "instance_getCppInterfaceW");
        });
    EXPECT_NE(std::string::npos,
              info.params.find("\"description\":\"A widget of the test.\\nIf this function is present"));

    const TolviMessageView unknown = call(*caller, "instance_getCppInterfaceGadget", target->getInstanceId());
    EXPECT_EQ(int32_t(E_function_not_supported_by_instance), unknown.errorCode);
}

} // namespace
} // namespace gitest

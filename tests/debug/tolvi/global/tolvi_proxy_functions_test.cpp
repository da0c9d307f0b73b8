// Proxy functions on the global instance: registration against the target's FunctionInfo, calls
// forwarded with the target changed and answered straight to the caller, unregistration.

#include "tests/debug/tolvi/global/global_test_support.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace gitest {
namespace {

// An instance that implements svc_do: it answers with the params it got, at once or when told.
struct Service {
    Service(TolviGlobalInstance& gi, const std::string& name)
        : instance(&gi, name, kTolviThrowOnFailedRegistration) {
        instance.decoder().registerFunction(
            this, "svc_do", &Service::handle,
            "{\"description\":\"Does the "
            "service.\",\"args\":{\"zeta\":{\"type\":\"NumberU64\",\"description\":"
            "\"Last.\"},\"alpha\":{\"type\":\"String\",\"description\":\"\",\"optional\":true},\"instId\":{"
            "\"type\":\"NumberU64\",\"description\":\"Target.\"}},\"errors\":[\"E_io_error\"],\"retval\":{"
            "\"type\":\"Value\",\"description\":\"The params.\"}}",
            "Service");
    }
    void handle(TolviReceivedRequest& request) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(viewMessage(request.request->messageBegin));
        request.beginResult().appendValueCopy(
            request.request->paramsBegin,
            uint64_t(request.request->paramsEnd - request.request->paramsBegin));
        const uint64_t* response = request.getResponse();
        if (holdAnswers) {
            held.assign(response, response + messageLengthWords(response[0]));
            return;
        }
        instance.callState().router->tolviHandleMessage(response);
    }
    size_t receivedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }

    TolviInstance instance;
    std::mutex mutex;
    std::vector<TolviMessageView> received;
    bool holdAnswers = false;
    std::vector<uint64_t> held;
};

TolviMessageView registerProxy(TolviInstance& caller, const std::string& name, const uint64_t* target) {
    return call(caller, "instance_registerProxyFunction", 0, [&](TolviU64JsonWriter& p) {
        p.addMemberString(TolviPackedString("name"), name);
        if (target) p.addMemberU64(TolviPackedString("targetInstId"), *target);
    });
}

class ProxyFunctions : public ::testing::Test {
protected:
    ProxyFunctions() {
        gi.setTolviProxyInterface(&proxy);
        // Ids 2 to 6 are taken, so that the service is instance 7.
        for (int i = 0; i < 5; ++i)
            fillers.emplace_back(
                new TolviInstance(&gi, "client.filler" + std::to_string(i), kTolviThrowOnFailedRegistration));
        service.reset(new Service(gi, "component.service"));
        fillers.emplace_back(new TolviInstance(&gi, "client.filler5", kTolviThrowOnFailedRegistration));
        client.reset(new TolviInstance(&gi, "client.nine", kTolviThrowOnFailedRegistration));
    }
    ~ProxyFunctions() override {
        client.reset();
        service.reset();
        fillers.clear();
        gi.setTolviProxyInterface(nullptr);
    }

    RecordingProxy proxy;
    TolviGlobalInstance gi;
    std::vector<std::unique_ptr<TolviInstance>> fillers;
    std::unique_ptr<Service> service;
    std::unique_ptr<TolviInstance> client;
};

TEST_F(ProxyFunctions, TheTargetDefaultsToTheCaller) {
    ASSERT_EQ(7u, service->instance.getInstanceId());
    ASSERT_EQ(9u, client->getInstanceId());
    const TolviMessageView answer = registerProxy(service->instance, "svc_do", nullptr);
    EXPECT_EQ(0, answer.errorCode) << answer.params;
    EXPECT_EQ("null", answer.params);
    EXPECT_EQ(7u, gi.ownInstance().decoder().proxyFunctionNames.at("svc_do"));
}

TEST_F(ProxyFunctions, RegistrationRefusals) {
    const uint64_t nobody = 99, seven = 7;
    const struct {
        const char* name;
        const uint64_t* target;
        int32_t code;
        const char* message;
    } rows[] = {
        {"instance_ping", &seven, E_function_already_registered,
         "function was already registered, either as a proxy or a non-proxy function"},
        {"svc_do", &nobody, E_unknown_instance_id, "error getting function info for proxy function"},
        {"", &seven, E_unknown_function_name, "proxy function  not known in target instance"},
        {"svc_other", &seven, E_unknown_function_name,
         "proxy function svc_other not known in target instance"},
    };
    for (const auto& row : rows) {
        const TolviMessageView answer = registerProxy(*client, row.name, row.target);
        EXPECT_EQ(row.code, answer.errorCode) << row.name;
        EXPECT_EQ(row.message, answer.params) << row.name;
    }
    // A target FunctionInfo that says nothing of the result cannot be taken over.
    service->instance.decoder().registerFunction(service.get(), "svc_bare", &Service::handle,
                                                 "{\"description\":\"x\",\"args\":{}}", "Service");
    const TolviMessageView bare = registerProxy(*client, "svc_bare", &seven);
    EXPECT_EQ(int32_t(E_unknown_member), bare.errorCode);
    EXPECT_EQ("Unknown object member.", bare.params);
    EXPECT_TRUE(gi.ownInstance().decoder().proxyFunctionNames.empty());
    // The function of the proxy instance itself is untouched.
    EXPECT_EQ("5", call(*client, "instance_ping", 0, [](TolviU64JsonWriter& p) {
                       p.addMemberU64(TolviPackedString("payload"), 5);
                   }).params);
    // The empty name asked the target for all of its functions: no prefix.
    bool sawBare = false;
    for (size_t i = 0; i < proxy.seen.size(); ++i)
        if (proxy.seen[i].method == "instance_getFunctionInfo" && proxy.targets[i] == 7)
            sawBare = sawBare || proxy.seen[i].params == "{\"instId\":7}";
    EXPECT_TRUE(sawBare);
    // A wrongly typed argument is the caller's error.
    const TolviMessageView typed =
        call(*client, "instance_registerProxyFunction", 0, [](TolviU64JsonWriter& p) {
            p.addMemberString(TolviPackedString("name"), "svc_do");
            p.addMemberString(TolviPackedString("targetInstId"), "seven");
        });
    EXPECT_EQ(int32_t(E_argument_type_mismatch), typed.errorCode);
}

TEST_F(ProxyFunctions, TheProxysFunctionInfoIsTheTargetsReduced) {
    const uint64_t seven = 7;
    ASSERT_EQ(0, registerProxy(*client, "svc_do", &seven).errorCode);
    const TolviMessageView info = call(*client, "instance_getFunctionInfo", 0, [](TolviU64JsonWriter& p) {
        p.addMemberString(TolviPackedString("prefix"), "svc_");
    });
    EXPECT_EQ(
        "{\"svc_do\":{\"description\":\"Does the service.\",\"args\":{\"alpha\":{\"type\":\"String\","
        "\"optional\":true},\"instId\":{\"type\":\"NumberU64\",\"description\":\"Target.\"},\"zeta\":{"
        "\"type\":\"NumberU64\",\"description\":\"Last.\"}},\"retval\":{\"type\":\"Value\",\"description\":"
        "\"The params.\"}}}",
        info.params);
}

TEST_F(ProxyFunctions, CallsReachTheTargetAndAnswersBypassTheProxyInstance) {
    const uint64_t seven = 7;
    ASSERT_EQ(0, registerProxy(*client, "svc_do", &seven).errorCode);
    proxy.seen.clear();
    proxy.targets.clear();
    const TolviMessageView answer = call(
        *client, "svc_do", 0, [](TolviU64JsonWriter& p) { p.addMemberU64(TolviPackedString("zeta"), 3); });
    EXPECT_EQ(0, answer.errorCode);
    EXPECT_EQ("{\"instId\":7,\"zeta\":3}", answer.params);
    ASSERT_EQ(1u, service->received.size());
    const TolviMessageView& forwarded = service->received[0];
    EXPECT_EQ(9u, forwarded.requestId >> 32);
    EXPECT_EQ(answer.requestId, forwarded.requestId);
    EXPECT_EQ(7u, forwarded.instId);
    // Request to 0, the copy to 7, the answer to 9: nothing else went to instance 0.
    ASSERT_EQ(3u, proxy.seen.size());
    EXPECT_EQ((std::vector<uint64_t>{0, 7, 9}), proxy.targets);
    EXPECT_EQ(0xE2u, proxy.seen[2].kind);
    EXPECT_EQ(answer.requestId, proxy.seen[2].requestId);
}

TEST_F(ProxyFunctions, UnregisteringLeavesAPendingCallAlone) {
    const uint64_t seven = 7;
    ASSERT_EQ(0, registerProxy(*client, "svc_do", &seven).errorCode);
    service->holdAnswers = true;
    std::atomic<bool> done{false};
    TolviMessageView answer;
    std::thread caller([&] {
        answer = call(*client, "svc_do", 0,
                      [](TolviU64JsonWriter& p) { p.addMemberU64(TolviPackedString("zeta"), 8); });
        done = true;
    });
    ASSERT_TRUE(vltest::waitUntil([&] { return service->receivedCount() == 1; }));
    service->holdAnswers = false;
    const TolviMessageView gone =
        call(service->instance, "instance_unregisterProxyFunction", 0,
             [](TolviU64JsonWriter& p) { p.addMemberString(TolviPackedString("name"), "svc_do"); });
    EXPECT_EQ(0, gone.errorCode);
    EXPECT_FALSE(done.load());
    gi.tolviHandleMessage(service->held.data());
    ASSERT_TRUE(vltest::waitUntil([&] { return done.load(); }));
    caller.join();
    EXPECT_EQ(0, answer.errorCode);
    EXPECT_EQ("{\"instId\":7,\"zeta\":8}", answer.params);

    EXPECT_EQ(int32_t(E_function_not_supported_by_instance), call(*client, "svc_do", 0).errorCode);
    // It can come back, and a normal function cannot be removed as a proxy.
    EXPECT_EQ(0, registerProxy(*client, "svc_do", &seven).errorCode);
    const TolviMessageView normal =
        call(*client, "instance_unregisterProxyFunction", 0,
             [](TolviU64JsonWriter& p) { p.addMemberString(TolviPackedString("name"), "instance_ping"); });
    EXPECT_EQ(int32_t(E_unknown_function_name), normal.errorCode);
    EXPECT_EQ("function was not previously registered as proxy function", normal.params);
    EXPECT_EQ(0, call(*client, "instance_ping", 0).errorCode);
}

TEST_F(ProxyFunctions, AProxyWhoseTargetWentIsAnsweredByTheRouter) {
    const uint64_t seven = 7;
    ASSERT_EQ(0, registerProxy(*client, "svc_do", &seven).errorCode);
    service.reset();
    LogCapture log;
    const TolviMessageView answer = call(*client, "svc_do", 0);
    EXPECT_EQ(int32_t(E_unknown_instance_id), answer.errorCode);
}

// Delivers a second registration of the same name while the first one waits for the target.
class InterleavingProxy : public RecordingProxy {
public:
    void tolviHandleMessage(TolviInterface* target, uint64_t instanceId, const uint64_t* message,
                            uint64_t receivedWords) override {
        const TolviMessageView view = viewMessage(message);
        if (other && !fired && view.method == "instance_getFunctionInfo" && instanceId == 7) {
            fired = true;
            const uint64_t seven = 7;
            secondAnswer = registerProxy(*other, "svc_do", &seven);
        }
        RecordingProxy::tolviHandleMessage(target, instanceId, message, receivedWords);
    }
    TolviInstance* other = nullptr;
    bool fired = false;
    TolviMessageView secondAnswer;
};

TEST(ProxyFunctionRace, ARegistrationThatCompletedMeanwhileWins) {
    InterleavingProxy proxy;
    TolviGlobalInstance gi;
    gi.setTolviProxyInterface(&proxy);
    {
        std::vector<std::unique_ptr<TolviInstance>> fillers;
        for (int i = 0; i < 5; ++i)
            fillers.emplace_back(
                new TolviInstance(&gi, "client.f" + std::to_string(i), kTolviThrowOnFailedRegistration));
        Service service(gi, "component.service");
        TolviInstance first(&gi, "client.first", kTolviThrowOnFailedRegistration);
        TolviInstance second(&gi, "client.second", kTolviThrowOnFailedRegistration);
        proxy.other = &second;
        const uint64_t seven = 7;
        const TolviMessageView answer = registerProxy(first, "svc_do", &seven);
        ASSERT_TRUE(proxy.fired);
        EXPECT_EQ(0, proxy.secondAnswer.errorCode);
        EXPECT_EQ(int32_t(E_internal_error), answer.errorCode);
        EXPECT_EQ("TolviFunctionDecoder::registerFunction(svc_do): function is already registered",
                  answer.params);
        EXPECT_EQ(7u, gi.ownInstance().decoder().proxyFunctionNames.at("svc_do"));
        proxy.other = nullptr;
    }
    gi.setTolviProxyInterface(nullptr);
}

} // namespace
} // namespace gitest

// Instances against a stand-in of the global instance: registration and its failures, the stubs'
// exact requests, local event callbacks and the registry cache.
#include "debug/tolvi/tolvi_call_stubs.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/tolvi_fake_connection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace {

using namespace tolvi::r0main;
using namespace vltest;
using namespace tolvitest;

using Fields = std::map<std::string, TolviValue>;

std::string dataText(const TolviRequest& request) {
    return tolviJsonText(request.errorData.cur, uint64_t(request.errorData.end - request.errorData.cur));
}

// ---- stubs and value operations ----

TEST(TolviCallStubs, EventStreamCreateSendsOnlyWhatIsSet) {
    TolviFakeConnection net;
    TolviInstance a(&net, "a", kTolviThrowOnFailedRegistration);
    const struct {
        bool hasFields;
        std::string expected;
    } cases[] = {
        {false, "{\"instId\":0,\"evSrcId\":2,\"ecInstId\":9}"},
        {true, "{\"instId\":0,\"evSrcId\":2,\"ecInstId\":9,\"fields\":[]}"},
    };
    for (const auto& c : cases) {
        EventStreamCreateOptions options;
        options.hasFields = c.hasFields;
        uint64_t esId = 0;
        ASSERT_EQ(E_ok, eventStream_create(a.throwingCaller(), 0, 2, 9, options, esId));
        EXPECT_EQ(c.expected, net.streams.at(esId).params);
    }
    EventStreamCreateOptions all;
    all.ecFunc = "f";
    all.counter = true;
    all.startVal = 5;
    all.hasCounterMode = true;
    all.counterMode.overflowStopSim = true;
    all.syncEc = true;
    all.hasOptions = true;
    all.options["k"] = TolviValue::makeU64(1);
    all.minEsId = 7;
    uint64_t esId = 0;
    ASSERT_EQ(E_ok, eventStream_create(a.throwingCaller(), 0, 2, 9, all, esId));
    EXPECT_EQ(
        "{\"instId\":0,\"evSrcId\":2,\"ecInstId\":9,\"ecFunc\":\"f\",\"counter\":true,\"startVal\":5,"
        "\"counterMode\":{\"overflowStopSim\":true},\"syncEc\":true,\"options\":{\"k\":1},\"minEsId\":7}",
        net.streams.at(esId).params);
    // A failure: the non-throwing caller returns the code, the variable stays; the throwing one throws.
    uint64_t kept = 77;
    EXPECT_EQ(E_unknown_event_stream_id, eventStream_destroy(a.nonThrowingCaller(), 0, 12345));
    EXPECT_THROW(eventStream_destroy(a.throwingCaller(), 0, 12345), TolviErrorException);
    EXPECT_EQ(E_unknown_instance_id,
              eventStream_create(a.nonThrowingCaller(), 42, 2, 9, EventStreamCreateOptions(), kept));
    EXPECT_EQ(77u, kept);
}

TEST(TolviCallStubs, ResourceWriteErrorList) {
    TolviFakeConnection net;
    TolviInstance a(&net, "a", 0);
    TolviScriptedClient target(net, "target", 30);
    bool withErrors = false;
    target.on("resource_write", [&](TolviIncomingCall& call) {
        TolviU64Buffer& out = call.request.beginResult();
        TolviU64JsonWriter result = TolviU64JsonWriter::openObject(out);
        if (withErrors) {
            out.appendPackedString("error");
            const uint64_t codes[] = {0, 0xE11A};
            out.appendU64Array(codes, 2);
            result.incrementCount();
        }
        result.closeObject();
    });
    std::vector<uint64_t> errors = {1, 2, 3};
    const std::vector<std::string> strings = {"x"};
    ASSERT_EQ(E_ok, resource_write(a.nonThrowingCaller(), 30, {4, 5}, {6}, &strings, errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ("{\"instId\":30,\"rscIds\":[4,5],\"data\":[6],\"strings\":[\"x\"]}",
              target.calls.back().params);
    withErrors = true;
    ASSERT_EQ(E_ok, resource_write(a.nonThrowingCaller(), 30, {4}, {6}, nullptr, errors));
    EXPECT_EQ((std::vector<uint64_t>{0, 0xE11A}), errors);
    EXPECT_EQ("{\"instId\":30,\"rscIds\":[4],\"data\":[6]}", target.calls.back().params);
}

TEST(TolviValueOperations, WritersAndConversions) {
    TolviU64Buffer mode;
    EventCounterMode stop;
    stop.overflowStopSim = true;
    writeCounterMode(mode, stop);
    EXPECT_EQ("{\"overflowStopSim\":true}", tolviJsonText(mode.begin, mode.size()));
    TolviU64Buffer none;
    writeCounterMode(none, EventCounterMode());
    EXPECT_EQ("{}", tolviJsonText(none.begin, none.size()));

    // Seven-byte names: short form while the seventh byte, read signed, is at least 0x20.
    const struct {
        std::string name;
        uint64_t nameWords;
    } names[] = {{std::string("abcdefA"), 1}, {std::string("abcdef\x80", 7), 2}};
    for (const auto& n : names) {
        TolviU64Buffer out;
        appendObject(out, {{n.name, TolviValue::makeU64(1)}});
        ASSERT_EQ(2 + n.nameWords + 1, out.size()) << n.name;
        EXPECT_EQ(kTagObject | out.size(), out[0]);
        EXPECT_EQ(1u, out[1]);
        if (n.nameWords == 2) {
            EXPECT_EQ(kTagStringLong | 7u, out[2]);
        }
    }

    TolviU64Buffer sync;
    SyncStepResultEvent event;
    event.fields["PC"] = TolviValue::makeU64(16);
    event.time = 3;
    event.esInfoId = 4;
    writeSyncStepResult(sync, {event});
    EXPECT_EQ("{\"events\":[{\"fields\":{\"PC\":16},\"time\":3,\"esInfoId\":4}]}",
              tolviJsonText(sync.begin, sync.size()));
    TolviU64Buffer empty;
    writeSyncStepResult(empty, {});
    EXPECT_EQ("{\"events\":[]}", tolviJsonText(empty.begin, empty.size()));

    EXPECT_EQ(std::ldexp(1.0, 64), TolviValue::makeU64(~uint64_t(0)).getAsDouble());
    try {
        TolviValue::makeString("x").getAsDouble();
        FAIL();
    } catch (const TolviErrorException& e) {
        EXPECT_EQ(E_type_mismatch, e.getErrorCode());
        EXPECT_EQ("Not implicitly converting String to NumberDouble.", e.getMessage());
    }

    TolviRequest request("f", 3);
    request.params().addMemberU64("other", 1);
    request.setRequestId(1);
    request.finish();
    TolviReceivedRequest received(request.message.begin, request.message.size());
    uint64_t value = 99;
    EXPECT_FALSE(received.getOptionalArgU64("absent", value));
    EXPECT_EQ(99u, value);
    EXPECT_TRUE(received.getOptionalArgU64("other", value));
    EXPECT_EQ(1u, value);
}

// ---- construction, registration, lifetime ----

TEST(TolviInstanceLife, UnregisteredInstancesSendNothing) {
    TolviFakeConnection net;
    {
        TolviInstance detached(nullptr, "alone", kTolviThrowOnFailedRegistration);
        TolviInstance nameless(&net, "", kTolviThrowOnFailedRegistration);
        for (TolviInstance* i : {&detached, &nameless}) {
            EXPECT_FALSE(i->isRegistered());
            const auto props = i->getInstanceProperties();
            ASSERT_EQ(1u, props.size());
            EXPECT_EQ(1u, props.count("pid"));
            EXPECT_EQ(kUnregisteredRequestIdBase, i->callState().requestIdBase.load());
            EXPECT_EQ(&i->callState().pending, i->decoder().responseHandler);
            EXPECT_EQ(E_internal_error, i->unregisterInstance());
        }
    }
    EXPECT_TRUE(net.log.empty());
    EXPECT_EQ(0u, net.channelCount());
}

TEST(TolviInstanceLife, RegistrationOutcomesByFlags) {
    TolviFakeConnection net;
    TolviInstance alpha(&net, "alpha", kTolviThrowOnFailedRegistration);
    ASSERT_TRUE(alpha.isRegistered());
    EXPECT_EQ(alpha.getInstanceInfo().instId << 32, alpha.callState().requestIdBase.load());
    EXPECT_EQ("{\"instId\":0,\"instName\":\"alpha\",\"channelId\":" + std::to_string(alpha.getChannelId()) +
                  "}",
              net.callsTo(0).front().params);
    const size_t channels = net.channelCount();

    try {
        TolviInstance taken(&net, "alpha", kTolviThrowOnFailedRegistration);
        FAIL();
    } catch (const TolviErrorExceptionCString& e) {
        EXPECT_EQ(E_instance_already_registered, e.getErrorCode());
        EXPECT_EQ("Failed to register instance.", e.getMessage());
    }
    EXPECT_EQ(channels, net.channelCount());

    TolviInstance unique(&net, "alpha", kTolviUniquifyName);
    ASSERT_TRUE(unique.isRegistered());
    EXPECT_EQ("alpha_1", unique.getInstanceInfo().instName);
    EXPECT_EQ(TolviValue::makeString("alpha_1"), unique.getInstanceProperties().at("instName"));
    EXPECT_EQ(TolviValue::makeU64(unique.getInstanceInfo().instId),
              unique.getInstanceProperties().at("instId"));
    EXPECT_EQ("alpha", unique.logger().name);
    EXPECT_EQ(&unique.nonThrowingCaller(), &unique.defaultCaller());

    TolviInstance quiet(&net, "alpha", 0);
    EXPECT_FALSE(quiet.isRegistered());
    EXPECT_EQ(&quiet.nonThrowingCaller(), &quiet.defaultCaller());
    EXPECT_EQ(~uint64_t(0), quiet.getChannelId());
    EXPECT_EQ(channels + 1, net.channelCount()); // unique's channel only

    // Each registered instance listens for the global shutdown.
    size_t shutdownStreams = 0;
    for (const auto& s : net.streams)
        if (s.second.evSrcId == TolviFakeConnection::kShutdownLeaveSource) ++shutdownStreams;
    EXPECT_EQ(2u, shutdownStreams);
}

TEST(TolviInstanceLife, UnregisterAndDestruction) {
    TolviFakeConnection net;
    {
        TolviInstance a(&net, "a", kTolviThrowOnFailedRegistration);
        ASSERT_EQ(1u, net.streams.size());
        const size_t before = net.log.size();
        EXPECT_EQ(E_ok, a.unregisterInstance());
        EXPECT_EQ("instanceRegistry_unregisterInstance", net.views()[before].method);
        EXPECT_EQ(0u, net.channelCount());
        EXPECT_EQ(nullptr, a.callState().router);
        EXPECT_EQ(E_internal_error, a.unregisterInstance());
        EXPECT_EQ(before + 2, net.log.size());
    }
    {
        // A registered instance gives back its stream and its registration.
        TolviInstance b(&net, "b", kTolviThrowOnFailedRegistration);
        EXPECT_EQ(2u, net.registry.size());
    }
    EXPECT_EQ(1u, net.registry.size());
    EXPECT_EQ(1u, net.streams.size()); // a's, never destroyed after its unregistration
    {
        TolviInstance c(&net, "c", kTolviThrowOnFailedRegistration);
        int heard = 0;
        c.setShutdownLeaveCallback([&](uint64_t, const Fields&, uint64_t, uint64_t, bool, std::string&) {
            ++heard;
            return 0;
        });
        net.emitGlobalEvent(TolviFakeConnection::kShutdownLeaveSource, {});
        EXPECT_EQ(1, heard);
        EXPECT_FALSE(c.isRegistered());
        net.log.clear();
    }
    EXPECT_TRUE(net.log.empty());
}

TEST(TolviInstanceLife, ShutdownSubscriptionFailureOnlyWarns) {
    TolviFakeConnection net;
    net.failGetEventSource = E_unknown_event_source;
    LogCapture log;
    TolviInstance a(TolviInstanceContext{&net, "component", "cpu0", kTolviThrowOnFailedRegistration});
    EXPECT_TRUE(a.isRegistered());
    EXPECT_EQ("component.cpu0", a.getInstanceInfo().instName);
    EXPECT_EQ(1u, log.lines());
    EXPECT_NE(std::string::npos, log.text.str().find("Failed to create event stream for global event "
                                                     "TOLVI_SHUTDOWN_LEAVE. This may lead to problems"));
    EXPECT_TRUE(net.streams.empty());
}

// ---- local event callbacks ----

struct CallbackFixture : ::testing::Test {
    CallbackFixture()
        : a(&net, "a", kTolviThrowOnFailedRegistration), b(&net, "b", kTolviThrowOnFailedRegistration) {
        a.addInstanceRegistryChangedCallback(
            [this](uint64_t, const Fields& f, uint64_t, uint64_t, bool syncEc, std::string& text) {
                seen = f;
                seenSyncEc = syncEc;
                text = "broken";
                return result;
            });
    }
    TolviRequest& event(bool withFields = true) {
        request.reset(
            new TolviRequest("ec_TolviInstance_TOLVI_INSTANCE_REGISTRY_CHANGED", a.getInstanceInfo().instId));
        TolviU64JsonWriter params = request->params();
        params.addMemberU64("esId", 1);
        if (withFields) params.addMemberObject("fields").closeObject();
        params.addMemberU64("time", 2);
        params.addMemberU64("sInstId", 0);
        return *request;
    }
    TolviFakeConnection net;
    TolviInstance a;
    TolviInstance b;
    int32_t result = 0;
    Fields seen;
    bool seenSyncEc = true;
    std::unique_ptr<TolviRequest> request;
};

TEST_F(CallbackFixture, RequestIsAnsweredWithNull) {
    net.emitGlobalEvent(TolviFakeConnection::kRegistryChangedSource,
                        {{"EVENT", TolviValue::makeString("added")}});
    EXPECT_EQ(TolviValue::makeString("added"), seen.at("EVENT"));
    EXPECT_FALSE(seenSyncEc);
    const TolviWords& answer = net.log.back();
    ASSERT_EQ(5u, answer.size());
    EXPECT_EQ(0u, answer[3]);
    EXPECT_EQ(0xCD00000000000000ull, answer[4]);

    result = E_unknown_instance_id;
    TolviRequest& r = event();
    EXPECT_FALSE(TolviInstance::callFunction(b.callState(), r, false));
    EXPECT_EQ(E_unknown_instance_id, r.errorCode);
    EXPECT_EQ("broken", r.errorMessage);
}

TEST_F(CallbackFixture, FailingNotificationLogsOneLine) {
    result = E_not_a_counter;
    const size_t before = net.log.size();
    LogCapture log;
    net.emitGlobalEvent(TolviFakeConnection::kRegistryChangedSource, {}, true);
    EXPECT_EQ(before + 1, net.log.size()); // the notification, no answer
    const std::string text = log.text.str();
    EXPECT_NE(std::string::npos,
              text.find("ec_TolviInstance_TOLVI_INSTANCE_REGISTRY_CHANGED returned E_not_a_counter: broken"))
        << text;
    // The registry warning and the callback line.
    EXPECT_EQ(2u, log.lines()) << text;
}

TEST_F(CallbackFixture, ArgumentErrors) {
    TolviRequest& missing = event(false);
    EXPECT_FALSE(TolviInstance::callFunction(b.callState(), missing, false));
    EXPECT_EQ(E_missing_mandatory_argument, missing.errorCode);
    EXPECT_EQ("Missing mandatory argument.", missing.errorMessage);
    EXPECT_EQ("{\"name\":\"fields\"}", dataText(missing));

    TolviRequest& numeric = event();
    numeric.params().addMemberU64("syncEc", 1);
    EXPECT_FALSE(TolviInstance::callFunction(b.callState(), numeric, false));
    EXPECT_EQ(E_argument_type_mismatch, numeric.errorCode);
    EXPECT_EQ("{\"name\":\"syncEc\"}", dataText(numeric));

    TolviRequest& synced = event();
    synced.params().addMemberBool("syncEc", true);
    EXPECT_TRUE(TolviInstance::callFunction(b.callState(), synced, false));
    EXPECT_TRUE(seenSyncEc);
}

TEST_F(CallbackFixture, UnimplementedCallbackAndRegistrationClash) {
    // A callback registered without a function answers that it is not implemented.
    a.registerEventCallback(&a, nullptr, "ec_Test_NOTHING", "Nothing behind it.", "Test");
    TolviRequest request("ec_Test_NOTHING", a.getInstanceInfo().instId);
    request.params().addMemberU64("esId", 1);
    request.params().addMemberObject("fields").closeObject();
    request.params().addMemberU64("time", 2);
    request.params().addMemberU64("sInstId", 1);
    EXPECT_FALSE(TolviInstance::callFunction(b.callState(), request, false));
    EXPECT_EQ(E_not_implemented, request.errorCode);
    EXPECT_THROW(a.registerEventCallback(&a, &TolviInstance::onShutdownLeave,
                                         "ec_TolviInstance_TOLVI_SHUTDOWN_LEAVE", "again", "TolviInstance"),
                 TolviErrorException);
    a.unregisterEventCallback("ec_TolviInstance_TOLVI_SHUTDOWN_LEAVE");
    EXPECT_THROW(a.unregisterEventCallback("ec_TolviInstance_TOLVI_SHUTDOWN_LEAVE"), TolviErrorException);
}

// ---- registry cache ----

TEST(TolviInstanceRegistry, CacheLoadsOnceAndIsClearedOnRequest) {
    TolviFakeConnection net;
    TolviInstance a(&net, "a", kTolviThrowOnFailedRegistration);
    const uint64_t cpu0 = net.registerName("cpu0");
    net.registerName("cpu1");
    EXPECT_EQ("", a.getCachedInstanceName(cpu0));
    EXPECT_EQ("cpu0", a.getInstanceName(cpu0));
    EXPECT_EQ("cpu0", a.getCachedInstanceName(cpu0));
    EXPECT_EQ("framework.GlobalInstance", a.getInstanceInfo(0).instName);
    EXPECT_EQ("instance.4242", a.getInstanceName(4242));
    EXPECT_EQ(TolviValue::makeString("cpu0"), a.getInstanceInfo(cpu0).properties.at("instName"));
    EXPECT_EQ(cpu0, a.findInstanceIdByPattern("cpu0"));
    EXPECT_EQ(1u, net.getListCalls);

    const uint64_t later = net.registerName("later");
    try {
        a.getInstanceInfo(later);
        FAIL();
    } catch (const TolviErrorException& e) {
        EXPECT_EQ(E_unknown_instance_id, e.getErrorCode());
        EXPECT_EQ("Unknown instance id", e.getMessage());
    }
    EXPECT_EQ(1u, net.getListCalls);
    a.clearInstanceInfoCache();
    EXPECT_EQ("later", a.getInstanceInfo(later).instName);
    EXPECT_EQ(2u, net.getListCalls);

    EXPECT_EQ(2u, a.findInstancesByPattern("cpu*").size());
    const struct {
        const char* pattern;
        const char* message;
    } failures[] = {
        {"cpu*", "More than one instance matched the pattern 'cpu*'"},
        {"gpu*", "No instance matched the pattern 'gpu*'"},
    };
    for (const auto& f : failures) {
        try {
            a.findInstanceByPattern(f.pattern);
            FAIL() << f.pattern;
        } catch (const TolviErrorException& e) {
            EXPECT_EQ(E_unknown_instance_name, e.getErrorCode());
            EXPECT_EQ(f.message, e.getMessage());
        }
    }
}

TEST(TolviInstanceRegistry, NamesWithoutARegistry) {
    TolviInstance alone(nullptr, "alone", 0);
    EXPECT_EQ("framework.GlobalInstance", alone.getInstanceName(0));
    EXPECT_EQ("instance.42", alone.getInstanceName(42));
    EXPECT_THROW(alone.getInstanceList(), TolviErrorException);

    TolviFakeConnection net;
    net.failGetList = E_not_connected;
    TolviInstance refused(&net, "refused", kTolviThrowOnFailedRegistration);
    EXPECT_EQ("framework.GlobalInstance", refused.getInstanceName(0));
    EXPECT_EQ("instance.7", refused.getInstanceName(7));
}

TEST(TolviInstanceRegistry, ChangeCallbacksShareOneStream) {
    TolviFakeConnection net;
    TolviInstance a(&net, "a", kTolviThrowOnFailedRegistration);
    std::vector<int> calls;
    a.addInstanceRegistryChangedCallback(
        [&](uint64_t, const Fields&, uint64_t, uint64_t, bool, std::string&) {
            calls.push_back(1);
            return int32_t(E_unknown_instance_id);
        });
    a.addInstanceRegistryChangedCallback(
        [&](uint64_t, const Fields&, uint64_t, uint64_t, bool, std::string&) {
            calls.push_back(2);
            return int32_t(E_unknown_event_source);
        });
    size_t registryStreams = 0;
    for (const auto& s : net.streams)
        if (s.second.evSrcId == TolviFakeConnection::kRegistryChangedSource) ++registryStreams;
    EXPECT_EQ(1u, registryStreams);

    LogCapture log;
    std::string text;
    EXPECT_EQ(E_unknown_instance_id, a.onInstanceRegistryChanged(1, {}, 0, 0, false, text));
    EXPECT_EQ((std::vector<int>{1, 2}), calls);
    EXPECT_EQ(1u, log.lines());
    EXPECT_NE(
        std::string::npos,
        log.text.str().find(
            "Bad status from one or more callback functions for TOLVI_INSTANCE_REGISTRY_CHANGED event"));

    // A failed subscription keeps the callback and tries again next time.
    TolviFakeConnection down;
    TolviInstance b(&down, "b", kTolviThrowOnFailedRegistration);
    down.failGetEventSource = E_unknown_event_source;
    EXPECT_THROW(b.addInstanceRegistryChangedCallback(
                     [](uint64_t, const Fields&, uint64_t, uint64_t, bool, std::string&) { return 0; }),
                 TolviErrorException);
    down.failGetEventSource = 0;
    b.addInstanceRegistryChangedCallback(
        [](uint64_t, const Fields&, uint64_t, uint64_t, bool, std::string&) { return 0; });
    EXPECT_EQ(2u, down.streams.size()); // shutdown and registry
}

TEST(TolviInstanceRegistry, IdentifiersAndWords) {
    const struct {
        const char* name;
        const char* id;
    } ids[] = {{"cpu0.x-y", "cpu0_x_y"}, {"3d", "_3d"}, {"", ""}, {"a\xc3\xa9", "a__"}};
    for (const auto& c : ids)
        EXPECT_EQ(c.id, tolvi::impl::toIdentifier(c.name)) << c.name;

    const struct {
        TolviValue value;
        std::vector<uint64_t> words;
    } words[] = {
        {TolviValue::makeString("abcdefghi"), {0x6867666564636261ull, 0x69}},
        {TolviValue::makeBool(true), {1}},
        {TolviValue::makeS64(-1), {~uint64_t(0)}},
        {TolviValue::makeString(""), {}},
        {parseJsonIntoValue("{\"a\":1}"), {}},
    };
    for (const auto& c : words)
        EXPECT_EQ(c.words, valueToWords(c.value)) << c.value;
}

} // namespace

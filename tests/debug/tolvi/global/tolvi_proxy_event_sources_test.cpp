// Proxy event sources: an instance offers the event source of another instance.  The target here is
// scripted, so that its answers (ids, refusals, unsorted members) are chosen by the test; the real
// event service as a target is covered by the simulation-time tests.

#include "tests/debug/tolvi/global/global_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace gitest {
namespace {

using Answer = std::function<void(TolviReceivedRequest&)>;

// Answers the event functions as told (Null by default) and records every call it gets.
struct ScriptedTarget {
    ScriptedTarget(TolviGlobalInstance& gi, const std::string& name)
        : instance(&gi, name, kTolviThrowOnFailedRegistration) {
        const char* info = "{\"description\":\"x\",\"args\":{},\"retval\":{\"type\":\"Value\"}}";
        for (const char* method :
             {"event_getEventSource", "eventStream_create", "eventStream_destroy", "eventStream_enable",
              "eventStream_disable", "eventStream_getCounter", "eventStream_setTraceRanges",
              "eventStream_getState", "eventStream_flush", "eventStream_setOptions", "eventStream_action"})
            instance.decoder().registerFunction(this, method, &ScriptedTarget::handle, info,
                                                "ScriptedTarget");
        answers["event_getEventSource"] = [](TolviReceivedRequest& r) {
            std::string name;
            r.getArgString(TolviPackedString("name"), name);
            EventSourceInfo info;
            info.name = name;
            info.description = "Target source.";
            info.addField("A", "uint", 8, "A field.");
            info.evSrcId = 5;
            writeEventSourceInfo(r.beginResult(), info);
        };
        answers["eventStream_create"] = [this](TolviReceivedRequest& r) {
            r.beginResult().appendU64(nextEsId);
        };
    }
    void handle(TolviReceivedRequest& request) {
        calls.push_back(viewMessage(request.request->messageBegin));
        auto it = answers.find(request.methodName);
        if (it != answers.end()) {
            it->second(request);
        } else {
            request.setNullResult();
        }
        instance.decoder().sendResponse(request);
    }
    std::vector<std::string> callsOf(const std::string& method) const {
        std::vector<std::string> out;
        for (const TolviMessageView& m : calls)
            if (m.method == method) out.push_back(m.params);
        return out;
    }
    static Answer refuse(int32_t code, const std::string& message) {
        return [code, message](TolviReceivedRequest& r) { r.setErrorResponse(code, message, std::string()); };
    }

    TolviInstance instance;
    std::map<std::string, Answer> answers;
    std::vector<TolviMessageView> calls;
    uint64_t nextEsId = 0;
};

TolviErrorCode makeLocalStream(void* set, EventStream*& stream, const EventSourceInfo&,
                               const std::vector<std::string>&) {
    stream = new TolviEventStream(static_cast<EventStreamSet*>(set));
    return E_ok;
}

class ProxySources : public ::testing::Test {
protected:
    ProxySources()
        : target(gi, "component.target"), proxyInstance(&gi, "client.proxy", kTolviThrowOnFailedRegistration),
          proxyEvents(&proxyInstance), driver(&gi, "client.driver", kTolviThrowOnFailedRegistration) {
        gi.setTolviProxyInterface(&recorder);
        EventSourceEntry& local = proxyEvents.addEventSource("LOCAL");
        local.createStream = CreateEventStreamDelegate{&localStreams, &makeLocalStream};
    }
    ~ProxySources() override { gi.setTolviProxyInterface(nullptr); }

    TolviMessageView registerSource(const std::string& name, const uint64_t* targetInstId,
                                    TolviInstance* caller = nullptr) {
        return call(caller ? *caller : driver, "event_registerProxyEventSource", kProxy,
                    [&](TolviU64JsonWriter& p) {
                        p.addMemberString(TolviPackedString("name"), name);
                        if (targetInstId) p.addMemberU64(TolviPackedString("targetInstId"), *targetInstId);
                    });
    }
    TolviMessageView unregisterSource(const std::string& name) {
        return call(driver, "event_unregisterProxyEventSource", kProxy,
                    [&](TolviU64JsonWriter& p) { p.addMemberString(TolviPackedString("name"), name); });
    }
    TolviMessageView create(uint64_t evSrcId,
                            const std::function<void(TolviU64JsonWriter&)>& more = nullptr) {
        return call(driver, "eventStream_create", kProxy, [&](TolviU64JsonWriter& p) {
            p.addMemberU64(TolviPackedString("evSrcId"), evSrcId);
            p.addMemberU64(TolviPackedString("ecInstId"), kDriver);
            if (more) more(p);
        });
    }
    TolviMessageView onStream(const std::string& method, uint64_t esId) {
        return call(driver, method, kProxy,
                    [&](TolviU64JsonWriter& p) { p.addMemberU64(TolviPackedString("esId"), esId); });
    }
    // The proxy source SRC (evSrcId 1, after LOCAL) of the scripted target.
    void registerSrc() {
        const uint64_t t = kTarget;
        ASSERT_EQ(0, registerSource("SRC", &t).errorCode);
    }

    static constexpr uint64_t kTarget = 2, kProxy = 3, kDriver = 4, kSrc = 1;
    RecordingProxy recorder;
    TolviGlobalInstance gi;
    ScriptedTarget target;
    EventStreamSet localStreams;
    TolviInstance proxyInstance;
    TolviInstanceEvent proxyEvents;
    TolviInstance driver;
};

TEST_F(ProxySources, Registration) {
    ASSERT_EQ(kTarget, target.instance.getInstanceId());
    ASSERT_EQ(kProxy, proxyInstance.getInstanceId());
    ASSERT_EQ(kDriver, driver.getInstanceId());
    registerSrc();
    EXPECT_EQ(std::vector<std::string>{"{\"instId\":2,\"name\":\"SRC\"}"},
              target.callsOf("event_getEventSource"));
    const EventSourceEntry& src = proxyEvents.source(kSrc);
    EXPECT_TRUE(src.isProxy);
    EXPECT_EQ(kTarget, src.proxyTargetInstId);
    EXPECT_EQ(5u, src.proxyTargetEvSrcId);
    // Only the name is taken over.
    EXPECT_EQ("{\"name\":\"SRC\",\"fields\":[],\"evSrcId\":1}",
              call(driver, "event_getEventSource", kProxy, [](TolviU64JsonWriter& p) {
                  p.addMemberString(TolviPackedString("name"), "SRC");
              }).params);

    // A name in use, proxy or not, is refused and the source stays as it was.
    const uint64_t t = kTarget;
    for (const char* name : {"SRC", "LOCAL"}) {
        const TolviMessageView again = registerSource(name, &t);
        EXPECT_EQ(int32_t(E_event_source_already_registered), again.errorCode) << name;
        EXPECT_EQ("Event already registered with instance Id = 3", again.params) << name;
    }
    EXPECT_EQ(2u, proxyEvents.sourceCount());

    // The target's refusal is passed on and nothing is added.
    target.answers["event_getEventSource"] =
        ScriptedTarget::refuse(E_unknown_event_source, "Unknown event source");
    const TolviMessageView ghost = registerSource("GHOST", &t);
    EXPECT_EQ(int32_t(E_unknown_event_source), ghost.errorCode);
    EXPECT_EQ("Unknown event source", ghost.params);
    const uint64_t nobody = 99;
    EXPECT_EQ(int32_t(E_unknown_instance_id), registerSource("GHOST", &nobody).errorCode);
    EXPECT_EQ(2u, proxyEvents.sourceCount());
}

TEST_F(ProxySources, WithoutATargetTheCallerIsTheTarget) {
    ASSERT_EQ(0, registerSource("SRC", nullptr, &target.instance).errorCode);
    EXPECT_EQ(kTarget, proxyEvents.source(kSrc).proxyTargetInstId);

    // Sent as a notification, the target is the global instance.
    TolviRequest note("event_registerProxyEventSource", kProxy);
    note.expectResponse = false;
    note.params().addMemberString(TolviPackedString("name"), "TOLVI_SHUTDOWN_ENTER");
    TolviInstance::callFunction(driver.callState(), note, false);
    ASSERT_EQ(3u, proxyEvents.sourceCount());
    const EventSourceEntry& shutdown = proxyEvents.source(2);
    EXPECT_TRUE(shutdown.isProxy);
    EXPECT_EQ(0u, shutdown.proxyTargetInstId);
    EXPECT_EQ(gi.eventService().source(shutdown.proxyTargetEvSrcId).name, "TOLVI_SHUTDOWN_ENTER");
}

TEST_F(ProxySources, TheTargetIdSizesTheTable) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, create(0).errorCode);
    registerSrc();
    target.nextEsId = 7;
    const TolviMessageView made = create(kSrc);
    ASSERT_EQ(0, made.errorCode) << made.params;
    EXPECT_EQ("7", made.params);
    // Without client arguments: no fields, no counter flags, no options, the table size as minimum.
    EXPECT_EQ("{\"instId\":2,\"evSrcId\":5,\"ecInstId\":4,\"fields\":[],\"counterMode\":{},\"options\":{},"
              "\"minEsId\":3,\"isProxy\":true}",
              target.callsOf("eventStream_create").back());
    ASSERT_NE(nullptr, proxyEvents.stream(7));
    EXPECT_TRUE(proxyEvents.stream(7)->IsProxyForOtherInstance());
    EXPECT_FALSE(proxyEvents.stream(7)->isEnabled());
    EXPECT_EQ((std::vector<uint64_t>{3, 4, 5, 6}), proxyEvents.freeEsIds());
    EXPECT_EQ(std::vector<uint64_t>{7}, proxyEvents.source(kSrc).proxyEsIds);
    // Local streams still use the skipped ids.
    EXPECT_EQ("3", create(0).params);
}

TEST_F(ProxySources, ClientArgumentsArePassedOn) {
    registerSrc();
    target.nextEsId = 20;
    const TolviMessageView made = create(kSrc, [](TolviU64JsonWriter& p) {
        TolviU64JsonWriter fields = p.addMemberArray(TolviPackedString("fields"));
        p.buf->appendString("A");
        fields.incrementCount();
        fields.closeArray();
        p.addMemberString(TolviPackedString("ecFunc"), "ec_mine");
        p.addMemberBool(TolviPackedString("counter"), true);
        p.addMemberU64(TolviPackedString("startVal"), 5);
        TolviU64JsonWriter mode = p.addMemberObject(TolviPackedString("counterMode"));
        mode.addMemberBool(TolviPackedString("overflowReload"), true);
        mode.closeObject();
        p.addMemberBool(TolviPackedString("disable"), true);
        p.addMemberBool(TolviPackedString("syncEc"), true);
        TolviU64JsonWriter options = p.addMemberObject(TolviPackedString("options"));
        options.addMemberU64(TolviPackedString("b"), 1);
        options.addMemberU64(TolviPackedString("a"), 2);
        options.closeObject();
        p.addMemberU64(TolviPackedString("minEsId"), 20);
    });
    ASSERT_EQ(0, made.errorCode) << made.params;
    EXPECT_EQ("{\"instId\":2,\"evSrcId\":5,\"ecInstId\":4,\"fields\":[\"A\"],\"ecFunc\":\"ec_mine\","
              "\"counter\":true,"
              "\"startVal\":5,\"counterMode\":{\"overflowReload\":true},\"disable\":true,\"syncEc\":true,"
              "\"options\":{\"a\":2,\"b\":1},\"minEsId\":20,\"isProxy\":true}",
              target.callsOf("eventStream_create").back());
    EXPECT_EQ("ec_mine", proxyEvents.stream(20)->getEcFunc());
    EXPECT_TRUE(proxyEvents.stream(20)->getSyncEc());
}

TEST_F(ProxySources, AnIdTakenWhileTheTargetAnsweredIsAskedAgain) {
    registerSrc();
    // The target's first answer comes after a local stream took the id it hands out.
    int answers = 0;
    target.answers["eventStream_create"] = [&](TolviReceivedRequest& r) {
        if (++answers == 1) {
            EXPECT_EQ("0", create(0).params);
        }
        uint64_t minEsId = 0;
        r.getOptionalArgU64(TolviPackedString("minEsId"), minEsId);
        r.beginResult().appendU64(minEsId);
    };
    const TolviMessageView made = create(kSrc);
    EXPECT_EQ("1", made.params);
    EXPECT_EQ(std::vector<std::string>{"{\"instId\":2,\"esId\":0}"}, target.callsOf("eventStream_destroy"));
    EXPECT_FALSE(proxyEvents.stream(0)->IsProxyForOtherInstance());
    EXPECT_TRUE(proxyEvents.stream(1)->IsProxyForOtherInstance());
    EXPECT_EQ(std::vector<uint64_t>{1}, proxyEvents.source(kSrc).proxyEsIds);
}

TEST_F(ProxySources, RefusedTargetIdsDestroyTheTargetStream) {
    ASSERT_EQ(0, create(0).errorCode); // the table has one slot: ids from 1 up to 65537
    registerSrc();
    const struct {
        uint64_t answer;
        int32_t code;
        const char* message;
    } rows[] = {
        {0, E_internal_error, "Error: Target event stream Id is less than the minimum requested"},
        {65538, E_internal_error, "Error: Target event stream Id is too far above the stream table"},
        {uint64_t(1) << 62, E_internal_error,
         "Error: Target event stream Id is too far above the stream table"},
    };
    for (const auto& row : rows) {
        target.nextEsId = row.answer;
        const TolviMessageView refused = create(kSrc);
        EXPECT_EQ(row.code, refused.errorCode) << row.answer;
        EXPECT_EQ(row.message, refused.params) << row.answer;
        EXPECT_EQ("{\"instId\":2,\"esId\":" + std::to_string(row.answer) + "}",
                  target.callsOf("eventStream_destroy").back());
        EXPECT_TRUE(proxyEvents.source(kSrc).proxyEsIds.empty());
        if (row.answer != 0) {
            EXPECT_EQ(nullptr, proxyEvents.stream(row.answer));
        }
    }
    // The farthest id allowed.
    target.nextEsId = 65537;
    EXPECT_EQ("65537", create(kSrc).params);

    // A client minEsId that far is refused before the target is asked.
    const size_t asked = target.callsOf("eventStream_create").size();
    const TolviMessageView far = create(
        kSrc, [](TolviU64JsonWriter& p) { p.addMemberU64(TolviPackedString("minEsId"), uint64_t(1) << 40); });
    EXPECT_EQ(int32_t(E_error_creating_event_stream), far.errorCode);
    EXPECT_EQ(asked, target.callsOf("eventStream_create").size());

    // The target's own refusal reaches the client; nothing is made.
    target.answers["eventStream_create"] = ScriptedTarget::refuse(E_unknown_event_field, "Unknown field Q");
    const TolviMessageView refused = create(kSrc);
    EXPECT_EQ(int32_t(E_unknown_event_field), refused.errorCode);
    EXPECT_EQ("Unknown field Q", refused.params);
}

TEST_F(ProxySources, StreamCallsAreForwarded) {
    registerSrc();
    target.nextEsId = 7;
    ASSERT_EQ("7", create(kSrc).params);
    target.answers["eventStream_getCounter"] = [](TolviReceivedRequest& r) { r.beginResult().appendU64(42); };
    target.answers["eventStream_getState"] = [](TolviReceivedRequest& r) {
        TolviU64JsonWriter o = TolviU64JsonWriter::openObject(r.beginResult());
        o.addMemberU64(TolviPackedString("zeta"), 1);
        o.addMemberString(TolviPackedString("alpha"), "x");
        o.closeObject();
    };
    const uint64_t allOnes = ~uint64_t(0);
    const struct {
        const char* method;
        std::function<void(TolviU64JsonWriter&)> more;
        const char* sent; // after instId and esId
        const char* answer;
    } rows[] = {
        {"eventStream_enable", nullptr, "", "null"},
        {"eventStream_disable", nullptr, "", "null"},
        {"eventStream_flush", nullptr, "", "null"},
        {"eventStream_getCounter", nullptr, "", "42"},
        {"eventStream_getState", nullptr, "", "{\"alpha\":\"x\",\"zeta\":1}"},
        {"eventStream_setTraceRanges",
         [](TolviU64JsonWriter& p) {
             p.addMemberString(TolviPackedString("aspect"), "A");
             const uint64_t ranges[] = {1, 2, 3};
             p.buf->appendPackedString(TolviPackedString("ranges"));
             p.buf->appendU64Array(ranges, 3);
             p.incrementCount();
         },
         ",\"ranges\":[1,2,3],\"aspect\":\"A\"", "null"},
        {"eventStream_setOptions",
         [](TolviU64JsonWriter& p) {
             TolviU64JsonWriter o = p.addMemberObject(TolviPackedString("options"));
             o.addMemberU64(TolviPackedString("z"), 1);
             o.addMemberBool(TolviPackedString("a"), true);
             o.closeObject();
         },
         ",\"options\":{\"a\":true,\"z\":1}", "null"},
        {"eventStream_action",
         [](TolviU64JsonWriter& p) {
             TolviU64JsonWriter o = p.addMemberObject(TolviPackedString("action"));
             o.addMemberString(TolviPackedString("action"), "stop");
             o.closeObject();
         },
         ",\"action\":{\"action\":\"stop\",\"esId\":0}", "null"},
        {"eventStream_action",
         [&](TolviU64JsonWriter& p) {
             TolviU64JsonWriter o = p.addMemberObject(TolviPackedString("action"));
             o.addMemberU64(TolviPackedString("esId"), allOnes);
             o.addMemberString(TolviPackedString("action"), "stop");
             o.closeObject();
         },
         ",\"action\":{\"action\":\"stop\"}", "null"},
    };
    for (const auto& row : rows) {
        const TolviMessageView answer = call(driver, row.method, kProxy, [&](TolviU64JsonWriter& p) {
            p.addMemberU64(TolviPackedString("esId"), 7);
            if (row.more) row.more(p);
        });
        EXPECT_EQ(0, answer.errorCode) << row.method << ": " << answer.params;
        EXPECT_EQ(row.answer, answer.params) << row.method;
        EXPECT_EQ(std::string("{\"instId\":2,\"esId\":7") + row.sent + "}", target.callsOf(row.method).back())
            << row.method;
    }
    EXPECT_FALSE(proxyEvents.stream(7)->isEnabled());

    // The target's refusal reaches the client; an argument the client left out is its own error.
    target.answers["eventStream_getCounter"] = ScriptedTarget::refuse(E_not_a_counter, "Not a counter");
    const TolviMessageView notCounter = onStream("eventStream_getCounter", 7);
    EXPECT_EQ(int32_t(E_not_a_counter), notCounter.errorCode);
    EXPECT_EQ("Not a counter", notCounter.params);
    const size_t forwarded = target.callsOf("eventStream_setTraceRanges").size();
    EXPECT_EQ(int32_t(E_missing_mandatory_argument), onStream("eventStream_setTraceRanges", 7).errorCode);
    EXPECT_EQ(forwarded, target.callsOf("eventStream_setTraceRanges").size());
}

TEST_F(ProxySources, Destroy) {
    registerSrc();
    target.nextEsId = 7;
    ASSERT_EQ("7", create(kSrc).params);
    target.nextEsId = 8;
    ASSERT_EQ("8", create(kSrc).params);

    // A refusal keeps the stand-in, and a later destroy can still succeed.
    target.answers["eventStream_destroy"] = ScriptedTarget::refuse(E_not_implemented, "Busy");
    const TolviMessageView busy = onStream("eventStream_destroy", 7);
    EXPECT_EQ(int32_t(E_not_implemented), busy.errorCode);
    EXPECT_NE(std::string::npos, busy.params.find("Busy")) << busy.params;
    EXPECT_NE(nullptr, proxyEvents.stream(7));
    EXPECT_EQ((std::vector<uint64_t>{7, 8}), proxyEvents.source(kSrc).proxyEsIds);

    target.answers.erase("eventStream_destroy");
    EXPECT_EQ("null", onStream("eventStream_destroy", 7).params);
    EXPECT_EQ(nullptr, proxyEvents.stream(7));
    EXPECT_EQ(std::vector<uint64_t>{8}, proxyEvents.source(kSrc).proxyEsIds);
    EXPECT_EQ("{\"instId\":2,\"esId\":7}", target.callsOf("eventStream_destroy").back());

    // A target that no longer has the stream answers its error, and the stand-in goes all the same.
    target.answers["eventStream_destroy"] =
        ScriptedTarget::refuse(E_unknown_event_stream_id, "Unknown event stream id");
    EXPECT_EQ(int32_t(E_unknown_event_stream_id), onStream("eventStream_destroy", 8).errorCode);
    EXPECT_EQ(nullptr, proxyEvents.stream(8));
    EXPECT_TRUE(proxyEvents.source(kSrc).proxyEsIds.empty());
    EXPECT_EQ(int32_t(E_unknown_event_stream_id), onStream("eventStream_destroy", 8).errorCode);
}

TEST_F(ProxySources, AStreamWhoseTargetIsGoneCanBeDestroyed) {
    std::unique_ptr<ScriptedTarget> gone(new ScriptedTarget(gi, "component.gone"));
    const uint64_t goneId = gone->instance.getInstanceId();
    ASSERT_EQ(0, registerSource("GONE", &goneId).errorCode);
    gone->nextEsId = 4;
    ASSERT_EQ("4", create(kSrc).params);
    gone.reset();
    const TolviMessageView answer = onStream("eventStream_destroy", 4);
    EXPECT_EQ(int32_t(E_unknown_instance_id), answer.errorCode) << answer.params;
    EXPECT_EQ(nullptr, proxyEvents.stream(4));
}

TEST_F(ProxySources, StreamsKeepTheTargetTheyWereMadeFor) {
    registerSrc();
    target.nextEsId = 7;
    ASSERT_EQ("7", create(kSrc).params);
    // Unregistering fails for the stream (the target refuses), yet the source goes; the name is then
    // registered again for another target.
    target.answers["eventStream_destroy"] = ScriptedTarget::refuse(E_not_implemented, "Busy");
    EXPECT_EQ(int32_t(E_not_implemented), unregisterSource("SRC").errorCode);
    ScriptedTarget other(gi, "component.other");
    const uint64_t otherId = other.instance.getInstanceId();
    ASSERT_EQ(0, registerSource("SRC", &otherId).errorCode);

    EXPECT_EQ("null", onStream("eventStream_enable", 7).params);
    EXPECT_EQ(1u, target.callsOf("eventStream_enable").size());
    target.answers.erase("eventStream_destroy");
    EXPECT_EQ("null", onStream("eventStream_destroy", 7).params);
    EXPECT_TRUE(other.calls.size() == 1 && other.calls[0].method == "event_getEventSource");
    EXPECT_EQ(nullptr, proxyEvents.stream(7));
}

TEST_F(ProxySources, Unregister) {
    registerSrc();
    for (uint64_t id : {7, 8}) {
        target.nextEsId = id;
        ASSERT_EQ(std::to_string(id), create(kSrc).params);
    }
    const size_t before = recorder.methodsTo(kProxy).size();
    EXPECT_EQ("null", unregisterSource("SRC").params);
    // Each stream through the proxy's own destroy, which reached the target.
    std::vector<std::string> toProxy = recorder.methodsTo(kProxy);
    toProxy.erase(toProxy.begin(), toProxy.begin() + before);
    EXPECT_EQ((std::vector<std::string>{"event_unregisterProxyEventSource", "eventStream_destroy",
                                        "eventStream_destroy"}),
              toProxy);
    EXPECT_EQ((std::vector<std::string>{"{\"instId\":2,\"esId\":7}", "{\"instId\":2,\"esId\":8}"}),
              target.callsOf("eventStream_destroy"));
    EXPECT_EQ(nullptr, proxyEvents.stream(7));
    EXPECT_EQ(nullptr, proxyEvents.stream(8));
    EXPECT_EQ(int32_t(E_unknown_event_source),
              call(driver, "event_getEventSource", kProxy, [](TolviU64JsonWriter& p) {
                  p.addMemberString(TolviPackedString("name"), "SRC");
              }).errorCode);

    // One failure: the source goes all the same and the answer carries the last failure.
    registerSrc();
    const uint64_t again = proxyEvents.sourceCount() - 1;
    for (uint64_t id : {9, 10, 11}) {
        target.nextEsId = id;
        ASSERT_EQ(std::to_string(id), create(again).params);
    }
    target.answers["eventStream_destroy"] = [](TolviReceivedRequest& r) {
        uint64_t esId = 0;
        r.getArgU64(TolviPackedString("esId"), esId);
        if (esId == 9) return r.setErrorResponse(E_io_error, "first", std::string()), void();
        if (esId == 10) return r.setErrorResponse(E_not_implemented, "second", std::string()), void();
        r.setNullResult();
    };
    const TolviMessageView failed = unregisterSource("SRC");
    EXPECT_EQ(int32_t(E_not_implemented), failed.errorCode);
    EXPECT_NE(std::string::npos, failed.params.find("second")) << failed.params;
    EXPECT_NE(nullptr, proxyEvents.stream(9));
    EXPECT_EQ(nullptr, proxyEvents.stream(11));
    EXPECT_EQ(0, registerSource("SRC", &kTarget).errorCode);

    // Refusals.
    const struct {
        const char* name;
        const char* message;
    } rows[] = {
        {"LOCAL", "Event is not registered with instance ID = 3"},
        {"NOPE", "Event is unknown to instance ID = 3"},
    };
    for (const auto& row : rows) {
        const TolviMessageView refused = unregisterSource(row.name);
        EXPECT_EQ(int32_t(E_unknown_event_source), refused.errorCode) << row.name;
        EXPECT_EQ(row.message, refused.params) << row.name;
    }
    EXPECT_TRUE(proxyEvents.source(0).valid);
    EXPECT_EQ("0", create(0).params);
}

TEST_F(ProxySources, TheGlobalInstanceAsProxy) {
    const uint64_t t = kTarget;
    const auto onGlobal = [&](const std::string& method,
                              const std::function<void(TolviU64JsonWriter&)>& params) {
        return call(driver, method, 0, params);
    };
    ASSERT_EQ("null", onGlobal("event_registerProxyEventSource", [&](TolviU64JsonWriter& p) {
                          p.addMemberString(TolviPackedString("name"), "SRC");
                          p.addMemberU64(TolviPackedString("targetInstId"), t);
                      }).params);
    const uint64_t evSrcId = gi.eventService().sourceCount() - 1;
    target.nextEsId = 40;
    const TolviMessageView made = onGlobal("eventStream_create", [&](TolviU64JsonWriter& p) {
        p.addMemberU64(TolviPackedString("evSrcId"), evSrcId);
        p.addMemberU64(TolviPackedString("ecInstId"), kDriver);
    });
    ASSERT_EQ("40", made.params);
    // The global instance destroys the stream through its own eventStream_destroy.
    EXPECT_EQ("null", onGlobal("event_unregisterProxyEventSource", [](TolviU64JsonWriter& p) {
                          p.addMemberString(TolviPackedString("name"), "SRC");
                      }).params);
    EXPECT_EQ(std::vector<std::string>{"{\"instId\":2,\"esId\":40}"}, target.callsOf("eventStream_destroy"));
    EXPECT_EQ(nullptr, gi.eventService().stream(40));
    EXPECT_FALSE(gi.eventService().source(evSrcId).valid);
}

} // namespace
} // namespace gitest

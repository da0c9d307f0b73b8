// The event service through the protocol: a client calls the service's functions on a server
// instance (argument checking on) over the loopback router, with a stand-in global instance for the
// registry.  Streams of the test's sources tell when they are deleted and what they were asked.
#include "debug/tolvi/services/tolvi_breakpoint_action.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/tolvi_fake_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tolvi::r0main;
using namespace vltest;

using tolvitest::kServerId;
using tolvitest::kClientId;
constexpr uint64_t kOtherClientId = 4;

struct StreamLog {
    std::vector<std::vector<std::string>> fieldLists;
    int created = 0;
    int deleted = 0;
    uint64_t flushId = 1234;
    std::vector<std::pair<std::string, uint64_t>> actions;
};

class TestStream : public TolviEventStream {
public:
    TestStream(EventStreamSet* set, StreamLog* log) : TolviEventStream(set), log_(log) {}
    ~TestStream() override { ++log_->deleted; }
    TolviErrorCode flush(uint64_t requestId) override {
        log_->flushId = requestId;
        return E_ok;
    }
    TolviErrorCode action(const BreakpointAction& action) override {
        log_->actions.emplace_back(action.action, action.esId);
        return action.action == "eventStream_refuse" ? E_not_supported_for_event_source : E_ok;
    }

private:
    StreamLog* log_;
};

struct TestSource {
    EventStreamSet set;
    StreamLog log;

    static TolviErrorCode create(void* object, EventStream*& stream, const EventSourceInfo&,
                                 const std::vector<std::string>& fields) {
        TestSource* self = static_cast<TestSource*>(object);
        self->log.fieldLists.push_back(fields);
        ++self->log.created;
        stream = new TestStream(&self->set, &self->log);
        return E_ok;
    }
};

using Args = std::vector<std::pair<std::string, std::string>>; // name, JSON text of the value

struct EventAnswer {
    int32_t code = 0;
    std::string message;
    std::string result; // JSON text
    uint64_t u64 = 0;
};

class EventServiceTest : public ::testing::Test {
protected:
    EventServiceTest() {
        server = conn.makeInstance("server", kServerId);
        conn.addReceiver(kServerId, &server->decoder());
        server->decoder().setOutgoingInterface(&conn);
        server->decoder().checkUnsupportedArguments = true;
        service.reset(new TolviInstanceEvent(server.get()));
        src = addSource("SRC", &testSource);
    }

    uint64_t addSource(const std::string& name, TestSource* delegate) {
        EventSourceEntry& e = service->addEventSource(name);
        e.addField("A", "uint", 8, "");
        e.addField("B", "uint", 4, "");
        e.addField("C", "string", 0, "");
        if (delegate) e.createStream = CreateEventStreamDelegate{delegate, &TestSource::create};
        return e.evSrcId;
    }

    EventAnswer call(const std::string& method, const Args& args, bool notification = false) {
        TolviRequest request(method, kServerId);
        TolviU64JsonWriter params = request.params();
        for (const auto& a : args)
            params.addMemberValue(a.first, parseJsonIntoValue(a.second));
        request.expectResponse = !notification;
        client.instance().setThrowOnError(false);
        TolviInstance::callFunction(client.instance().callState(), request, false);
        EventAnswer out;
        if (notification) return out;
        out.code = request.errorCode;
        out.message = request.errorMessage;
        if (out.code == 0 && request.result.cur) {
            out.result = tolviJsonText(request.result.cur, request.result.remaining());
            if (out.result.find_first_not_of("0123456789") == std::string::npos)
                out.u64 = std::stoull(out.result);
        }
        return out;
    }
    EventAnswer create(Args extra = {}, uint64_t ecInstId = kClientId) {
        extra.insert(extra.begin(),
                     {{"evSrcId", std::to_string(src)}, {"ecInstId", std::to_string(ecInstId)}});
        return call("eventStream_create", extra);
    }
    uint64_t mustCreate(Args extra = {}, uint64_t ecInstId = kClientId) {
        EventAnswer a = create(std::move(extra), ecInstId);
        EXPECT_EQ(a.code, 0) << a.message;
        return a.u64;
    }
    EventAnswer onStream(const std::string& method, uint64_t esId, Args extra = {}) {
        extra.insert(extra.begin(), {"esId", std::to_string(esId)});
        return call(method, extra);
    }

    TolviFakeConnection conn;
    std::unique_ptr<TolviInstance> server;
    TolviScriptedClient client{conn, "client", kClientId};
    TestSource testSource;
    std::unique_ptr<TolviInstanceEvent> service;
    uint64_t src = 0;
};

TEST_F(EventServiceTest, FieldListsAndEcFunc) {
    const struct {
        Args args;
        std::vector<std::string> fields;
        std::string ecFunc;
    } cases[] = {
        {{}, {"A", "B", "C"}, "ec_SRC"},
        {{{"fields", "[]"}}, {}, "ec_SRC"},
        {{{"fields", "[\"C\",\"A\"]"}, {"ecFunc", "\"\""}}, {"C", "A"}, "ec_SRC"},
        {{{"ecFunc", "\"ec_mine\""}}, {"A", "B", "C"}, "ec_mine"},
    };
    for (const auto& c : cases) {
        testSource.log.fieldLists.clear();
        const uint64_t esId = mustCreate(c.args);
        ASSERT_EQ(testSource.log.fieldLists.size(), 1u);
        EXPECT_EQ(testSource.log.fieldLists[0], c.fields);
        ASSERT_NE(service->stream(esId), nullptr);
        EXPECT_EQ(service->stream(esId)->getEcFunc(), c.ecFunc);
        EXPECT_TRUE(service->stream(esId)->isEnabled());
    }
    for (const char* bad : {"\"ec\"", "\"e\"", "\"xc_a\""}) {
        const int before = testSource.log.created;
        EventAnswer a = create({{"ecFunc", bad}});
        EXPECT_EQ(a.code, E_unsupported_argument_value) << bad;
        EXPECT_EQ(a.message, "ecFunc must always start with 'ec_'");
        EXPECT_EQ(testSource.log.created, before);
    }
}

TEST_F(EventServiceTest, EsIdAllocation) {
    EXPECT_EQ(mustCreate(), 0u);
    EXPECT_EQ(mustCreate(), 1u);
    EXPECT_EQ(mustCreate({{"minEsId", "5"}}), 5u);
    EXPECT_EQ(service->freeEsIds(), (std::vector<uint64_t>{2, 3, 4}));
    EXPECT_EQ(mustCreate(), 2u);
    EXPECT_EQ(onStream("eventStream_destroy", 0).result, "null");
    EXPECT_EQ(service->stream(0), nullptr);
    EXPECT_EQ(mustCreate({{"minEsId", "1"}}), 3u); // freed ids below minEsId are passed over
    EXPECT_EQ(mustCreate(), 4u);
    EXPECT_EQ(mustCreate(), 0u); // the destroyed id
    EXPECT_EQ(testSource.log.deleted, 1);
}

TEST_F(EventServiceTest, MinEsIdFarBeyondTheTableIsRefused) {
    const uint64_t size = 1;
    EXPECT_EQ(mustCreate(), 0u);
    for (const char* huge : {"1099511627776", "18446744073709551615", "65538"}) {
        EventAnswer a = create({{"minEsId", huge}});
        EXPECT_EQ(a.code, E_error_creating_event_stream) << huge;
        EXPECT_EQ(a.message, "minEsId out of range");
    }
    EXPECT_EQ(testSource.log.created, 1); // the delegate never ran
    EXPECT_EQ(mustCreate({{"minEsId", std::to_string(size + TolviInstanceEvent::kMaxEsIdGap)}}), 65537u);
    EXPECT_EQ(service->freeEsIds().size(), 65536u);
    EXPECT_EQ(mustCreate(), 1u);
}

TEST_F(EventServiceTest, StreamCallsAndTheirErrors) {
    const uint64_t plain = mustCreate();
    const uint64_t counting =
        mustCreate({{"counter", "true"}, {"startVal", "7"}, {"counterMode", "{\"overflowReload\":true}"}});
    EventAnswer a = onStream("eventStream_getCounter", plain);
    EXPECT_EQ(a.code, E_not_a_counter);
    EXPECT_EQ(a.message, "Not a counter");
    EXPECT_EQ(onStream("eventStream_getCounter", counting).u64, 7u);
    EXPECT_TRUE(service->stream(counting)->getCounterMode().overflowReload);

    a = onStream("eventStream_setTraceRanges", plain, {{"aspect", "\":pc\""}, {"ranges", "[1,2,3,4]"}});
    EXPECT_EQ(a.code, E_not_supported_for_event_source);
    EXPECT_EQ(a.message, "Failed to set ranges for the given aspect");
    EXPECT_EQ(
        onStream("eventStream_setTraceRanges", plain, {{"aspect", "\":pc\""}, {"ranges", "[16,32,0]"}}).code,
        0);
    EXPECT_EQ(service->stream(plain)->getRanges().size(), 3u);
    EXPECT_EQ(onStream("eventStream_setTraceRanges", plain, {{"aspect", "\":pc\""}, {"ranges", "[]"}}).result,
              "null");
    EXPECT_TRUE(service->stream(plain)->getRanges().empty());

    EXPECT_EQ(onStream("eventStream_enable", plain).result, "null"); // already enabled
    EXPECT_TRUE(service->stream(plain)->isEnabled());
    EXPECT_EQ(testSource.set.size(), 2u);
    EXPECT_EQ(onStream("eventStream_disable", plain).result, "null");
    EXPECT_FALSE(service->stream(plain)->isEnabled());
    EXPECT_EQ(onStream("eventStream_disable", plain).result, "null");
    EXPECT_EQ(onStream("eventStream_enable", plain).result, "null");
    EXPECT_TRUE(service->stream(plain)->isEnabled());

    a = onStream("eventStream_getState", plain);
    EXPECT_EQ(a.code, E_not_supported_for_event_source);
    EXPECT_EQ(a.message, "Failed to get the current state");
    a = onStream("eventStream_setOptions", plain, {{"options", "{\"x\":1}"}});
    EXPECT_EQ(a.code, E_not_supported_for_event_source);
    EXPECT_EQ(a.message, "Error setting options");
    EXPECT_EQ(onStream("eventStream_setOptions", plain, {{"options", "{}"}}).result, "null");

    for (const char* method : {"eventStream_enable", "eventStream_disable", "eventStream_destroy",
                               "eventStream_getCounter", "eventStream_getState", "eventStream_flush"}) {
        for (uint64_t unknown : {uint64_t(2), uint64_t(99)}) {
            a = onStream(method, unknown);
            EXPECT_EQ(a.code, E_unknown_event_stream_id) << method;
            EXPECT_EQ(a.message, "Unknown event stream id") << method;
        }
    }
    a = call("eventStream_enable", {});
    EXPECT_EQ(a.code, E_missing_mandatory_argument);
    a = onStream("eventStream_enable", plain, {{"bogus", "1"}});
    EXPECT_EQ(a.code, E_unsupported_argument_name); // argument checking is on
}

TEST_F(EventServiceTest, FlushPassesTheRequestId) {
    const uint64_t esId = mustCreate();
    EXPECT_EQ(onStream("eventStream_flush", esId).result, "null");
    EXPECT_EQ(testSource.log.flushId >> 32, kClientId);
    TolviRequest note("eventStream_flush", kServerId);
    note.params().addMemberU64("esId", esId);
    note.expectResponse = false;
    TolviInstance::callFunction(client.instance().callState(), note, false);
    EXPECT_EQ(testSource.log.flushId, 0u);
}

TEST_F(EventServiceTest, Actions) {
    const uint64_t esId = mustCreate();
    EXPECT_EQ(
        onStream("eventStream_action", esId, {{"action", "{\"action\":\"eventStream_disable\",\"esId\":4}"}})
            .result,
        "null");
    EXPECT_EQ(
        onStream("eventStream_action", esId, {{"action", "{\"action\":\"eventStream_enable\"}"}}).result,
        "null");
    EventAnswer a = onStream("eventStream_action", esId, {{"action", "{\"action\":\"eventStream_refuse\"}"}});
    EXPECT_EQ(a.code, E_not_supported_for_event_source);
    EXPECT_EQ(a.message, "Error executing action");
    using Seen = std::vector<std::pair<std::string, uint64_t>>;
    EXPECT_EQ(testSource.log.actions, (Seen{{"eventStream_disable", 4},
                                            {"eventStream_enable", ~uint64_t(0)},
                                            {"eventStream_refuse", ~uint64_t(0)}}));
    const struct {
        const char* value;
        int32_t code;
    } bad[] = {{"{}", E_unknown_member},
               {"{\"action\":1}", E_argument_type_mismatch},
               {"{\"action\":\"eventStream_x\",\"esId\":\"1\"}", E_argument_type_mismatch},
               {"7", E_argument_type_mismatch}};
    for (const auto& b : bad)
        EXPECT_EQ(onStream("eventStream_action", esId, {{"action", b.value}}).code, b.code) << b.value;
    EXPECT_EQ(onStream("eventStream_action", esId).code, E_missing_mandatory_argument);
    EXPECT_EQ(testSource.log.actions.size(), 3u);
}

TEST_F(EventServiceTest, OptionsAtCreate) {
    const uint64_t esId = mustCreate({{"options", "{}"}});
    EventAnswer a = create({{"options", "{\"depth\":3}"}});
    EXPECT_EQ(a.code, E_not_supported_for_event_source);
    EXPECT_EQ(a.message, "Error setting options for event 'SRC'");
    EXPECT_EQ(testSource.log.deleted, 1);
    EXPECT_EQ(service->freeEsIds(), std::vector<uint64_t>{esId + 1});
    EXPECT_EQ(mustCreate({{"disable", "true"}, {"stop", "true"}}), esId + 1);
    EXPECT_FALSE(service->stream(esId + 1)->isEnabled());
}

TEST_F(EventServiceTest, EveryCreateArgumentIsDeclared) {
    const uint64_t esId = mustCreate({{"instId", "2"},
                                      {"counter", "true"},
                                      {"counterMode", "{\"overflowStopSim\":true,\"nonOverflowTrace\":true}"},
                                      {"disable", "false"},
                                      {"ecFunc", "\"ec_x\""},
                                      {"fields", "[\"A\"]"},
                                      {"startVal", "3"},
                                      {"stop", "false"},
                                      {"syncEc", "true"},
                                      {"options", "{}"},
                                      {"minEsId", "2"},
                                      {"isProxy", "true"}});
    EXPECT_EQ(esId, 2u);
    const EventStream& s = *service->stream(esId);
    EXPECT_TRUE(s.getSyncEc());
    EXPECT_EQ(s.getCounter(), 3u);
    EXPECT_TRUE(s.getCounterMode().overflowStopSim && s.getCounterMode().nonOverflowTrace);
    EXPECT_EQ(s.getSourceInstanceId(), kClientId); // the calling instance is the events' source
    EventAnswer a = create({{"fields", "[1]"}});
    EXPECT_EQ(a.code, E_argument_type_mismatch);
}

TEST_F(EventServiceTest, SourcesListedAndDeleted) {
    const uint64_t before = mustCreate();
    TestSource other;
    const uint64_t second = addSource("SRC", &other); // same name: both listed, the name finds the second
    EXPECT_EQ(call("event_getEventSource", {{"name", "\"SRC\""}})
                      .result.find("\"evSrcId\":" + std::to_string(second)) != std::string::npos,
              true);
    EXPECT_THROW(service->addEventSourceInfo(service->source(src)), TolviInternalError);
    try {
        service->addEventSourceInfo(service->source(src));
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Duplicate event source added");
    }
    EventSourceEntry hidden;
    hidden.name = "HIDDEN";
    hidden.hidden = true;
    const uint64_t hiddenId = service->addEventSourceInfo(hidden);
    EXPECT_EQ(hiddenId, 2u);
    EXPECT_EQ(call("event_getEventSource", {{"name", "\"HIDDEN\""}}).code, 0);

    auto listedIds = [&] {
        const std::string list = call("event_getEventSources", {}).result;
        std::vector<uint64_t> ids;
        for (size_t at = list.find("\"evSrcId\":"); at != std::string::npos;
             at = list.find("\"evSrcId\":", at + 1))
            ids.push_back(std::stoull(list.substr(at + 10)));
        return ids;
    };
    EXPECT_EQ(listedIds(), (std::vector<uint64_t>{0, 1}));

    service->deleteEventSource("SRC");
    EXPECT_EQ(listedIds(), (std::vector<uint64_t>{0}));
    EventAnswer a = call("eventStream_create", {{"evSrcId", std::to_string(second)}, {"ecInstId", "3"}});
    EXPECT_EQ(a.code, E_unknown_event_source_id);
    EXPECT_EQ(a.message, "Unknown event source id");
    a = call("event_getEventSource", {{"name", "\"SRC\""}});
    EXPECT_EQ(a.code, E_unknown_event_source);
    EXPECT_EQ(a.message, "Unknown event source");
    try {
        service->deleteEventSource("SRC"); // the first entry is indexed no longer
        FAIL() << "deleted twice";
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(
            e.getMessage(),
            "Internal Error: Unknown event in deleteEventSource, instance name = server, event name = SRC");
    }
    EXPECT_EQ(call("eventStream_create", {{"evSrcId", std::to_string(src)}, {"ecInstId", "3"}}).code, 0);
    EXPECT_EQ(onStream("eventStream_disable", before).result, "null"); // old streams still answer
    EXPECT_EQ(onStream("eventStream_destroy", before).result, "null");
    service->deleteEventSource("HIDDEN");
    EXPECT_EQ(call("eventStream_create", {{"evSrcId", "99"}, {"ecInstId", "3"}}).code,
              E_unknown_event_source_id);
}

TEST_F(EventServiceTest, EventSourceRecord) {
    EventSourceEntry& e = service->addEventSource("REC");
    e.description = "d";
    e.counter = true;
    e.addField("K", "uint", 1, "kind");
    e.addEnumElement(1, "ONE", "");
    ArgumentInfo opt;
    opt.type = "NumberU64";
    opt.optional = true;
    opt.defval = TolviValue::makeU64(4);
    e.options["depth"] = opt;
    ArgumentInfo plain;
    plain.type = "Boolean";
    plain.defval = TolviValue::makeBool(false);
    e.options["a"] = plain;
    EXPECT_EQ(
        call("event_getEventSource", {{"name", "\"REC\""}}).result,
        "{\"name\":\"REC\",\"fields\":[{\"name\":\"K\",\"type\":\"uint\",\"size\":1,\"description\":\"kind\","
        "\"enums\":[{\"value\":1,\"symbol\":\"ONE\"}]}],\"evSrcId\":1,\"description\":\"d\",\"counter\":true,"
        "\"options\":{\"a\":{\"type\":\"Boolean\"},\"depth\":{\"type\":\"NumberU64\",\"optional\":true,"
        "\"defval\":4}}}");
    EventAnswer a = call("event_getEventSource", {{"name", "\"SRC\""}});
    EXPECT_EQ(
        a.result,
        "{\"name\":\"SRC\",\"fields\":[{\"name\":\"A\",\"type\":\"uint\",\"size\":8},{\"name\":\"B\","
        "\"type\":\"uint\",\"size\":4},{\"name\":\"C\",\"type\":\"string\",\"size\":0}],\"evSrcId\":0}");
}

TEST_F(EventServiceTest, SourceWithoutDelegate) {
    EventSourceEntry& e = service->addEventSource("NONE");
    EventAnswer a = call("eventStream_create", {{"evSrcId", std::to_string(e.evSrcId)}, {"ecInstId", "3"}});
    EXPECT_EQ(a.code, E_not_implemented);
    EXPECT_EQ(a.message, "Failed to create the event stream");
    EXPECT_EQ(mustCreate(), 0u);
}

TEST_F(EventServiceTest, DestroyFromInsideTheSynchronousCallback) {
    const uint64_t esId = mustCreate({{"syncEc", "true"}});
    EventAnswer inner;
    uint64_t replacement = ~uint64_t(0);
    int deletedDuringCallback = -1;
    client.on("ec_SRC", [&](TolviIncomingCall&) {
        inner = onStream("eventStream_destroy", esId);
        deletedDuringCallback = testSource.log.deleted;
        replacement = mustCreate();
    });
    emitEventBeginAll(testSource.set, 10);
    emitEventEndAll(testSource.set);
    EXPECT_EQ(inner.code, 0);
    EXPECT_EQ(inner.result, "null");
    EXPECT_EQ(deletedDuringCallback, 0); // kept alive until its callback was answered
    EXPECT_EQ(replacement, esId);
    EXPECT_EQ(testSource.log.deleted, 1);
    ASSERT_NE(service->stream(esId), nullptr);
    EXPECT_TRUE(service->stream(esId)->isEnabled());
}

// The registry's events are scripted: the stand-in global instance does not deliver them to the
// instance's callbacks.
TEST_F(EventServiceTest, RemovedClientLosesOnlyItsStreams) {
    const uint64_t mine = mustCreate({}, 7);
    const uint64_t others = mustCreate({}, kOtherClientId);
    const uint64_t mine2 = mustCreate({{"disable", "true"}}, 7);
    // Subscribed once, at the first create.
    ASSERT_EQ(conn.streams.size(), 1u);
    EXPECT_EQ(conn.streams.begin()->second.ecFunc, "ec_TolviInstance_TOLVI_INSTANCE_REGISTRY_CHANGED");
    std::string text;
    auto changed = [&](const char* event, uint64_t instId) {
        return service->onInstanceRegistryChanged(
            0, {{"EVENT", TolviValue::makeString(event)}, {"INST_ID", TolviValue::makeU64(instId)}}, 0, 0,
            false, text);
    };
    EXPECT_EQ(changed("added", 7), E_ok);
    EXPECT_NE(service->stream(mine), nullptr);
    EXPECT_EQ(changed("removed", 7), E_ok);
    EXPECT_EQ(service->stream(mine), nullptr);
    EXPECT_EQ(service->stream(mine2), nullptr);
    EXPECT_NE(service->stream(others), nullptr);
    EXPECT_EQ(testSource.log.deleted, 2);
    EXPECT_EQ(testSource.set.size(), 1u);
    EXPECT_EQ(service->freeEsIds(), (std::vector<uint64_t>{mine, mine2}));
    EXPECT_EQ(mustCreate(), mine);
    EXPECT_THROW(service->onInstanceRegistryChanged(0, {}, 0, 0, false, text), TolviErrorTypeMismatch);
    EXPECT_EQ(conn.streams.size(), 1u);
}

TEST_F(EventServiceTest, RegistrySubscriptionFailureWarnsOnce) {
    std::ostringstream log;
    TolviLogger::setSink(&log);
    conn.failGetEventSource = E_unknown_event_source;
    const size_t before = conn.log.size();
    EXPECT_EQ(mustCreate(), 0u);
    const size_t afterFirst = conn.log.size();
    EXPECT_EQ(mustCreate(), 1u);
    TolviLogger::setSink(nullptr);
    const std::string text = log.str();
    const std::string warning =
        "Failed to create TOLVI_INSTANCE_REGISTRY_CHANGED event stream. GlobalInstance returned";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
    EXPECT_NE(text.find("server"), std::string::npos); // the channel is named after the instance
    EXPECT_EQ(conn.log.size() - afterFirst, afterFirst - before - 2); // no second attempt: 2 messages fewer
    EXPECT_TRUE(conn.streams.empty());
}

TEST_F(EventServiceTest, DestroyingTheServiceDeletesEveryStream) {
    mustCreate();
    mustCreate({{"disable", "true"}});
    mustCreate({{"minEsId", "4"}});
    EXPECT_EQ(testSource.set.size(), 2u);
    service.reset();
    EXPECT_EQ(testSource.log.deleted, 3);
    EXPECT_TRUE(testSource.set.empty());
}

TEST_F(EventServiceTest, AttachingTwiceIsRefused) {
    try {
        TolviInstanceEvent second(server.get());
        FAIL() << "registered twice";
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(
            e.getMessage(),
            "TolviFunctionDecoder::registerFunction(event_getEventSources): function is already registered");
    }
}

} // namespace

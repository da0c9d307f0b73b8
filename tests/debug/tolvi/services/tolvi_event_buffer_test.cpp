// Event buffers through the protocol: a client creates buffers on an owner instance whose streams
// live on a second source instance and on the owner itself (so the owner's own calls re-enter it),
// feeds them ec_eventBuffer calls and reads what the client's callback and the step answer carry.
#include "debug/tolvi/services/tolvi_event_buffer.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_function_infos.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_value.h"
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

// Some expected texts below spell the ids out as digits: 2 for the owner, 3 for the client, 5 for
// the source. Changing one of the constants means changing those strings too.
constexpr uint64_t kOwnerId = 2;
using tolvitest::kClientId;
constexpr uint64_t kSourceId = 5;

using Args = std::vector<std::pair<std::string, std::string>>; // name, JSON text of the value

// What one call brought back. On an error, result stays empty and code and message carry the
// outcome. A successful call that returns Null has the text "null" here, so the two cases can be
// told apart.
struct Answer {
    int32_t code = 0;
    std::string message;
    std::string result;
};

class NullStream : public TolviEventStream {
public:
    explicit NullStream(EventStreamSet* set) : TolviEventStream(set) {}
};

// One protocol instance together with its event service and a single source, SRC, which has one
// field, A. The fixture holds two of these, so the same setup serves as buffer owner and as remote
// source.
struct Side {
    // Streams live in the set: the service goes first.
    EventStreamSet set;
    std::unique_ptr<TolviInstance> instance;
    std::unique_ptr<TolviInstanceEvent> service;

    // Static because the delegate is a plain function plus an object pointer; the Side comes back
    // in through object. The new stream is tied to that Side's own set and handed out through the
    // reference.
    static TolviErrorCode create(void* object, EventStream*& stream, const EventSourceInfo&,
                                 const std::vector<std::string>&) {
        stream = new NullStream(&static_cast<Side*>(object)->set);
        return E_ok;
    }
    // The instance must exist before the service, which is built on its raw pointer. The delegate
    // keeps the address of this Side, so a Side must stay where it is once make() has run.
    void make(TolviFakeConnection& conn, const std::string& name, uint64_t id) {
        instance = conn.makeInstance(name, id);
        conn.addReceiver(id, &instance->decoder());
        instance->decoder().setOutgoingInterface(&conn);
        instance->decoder().checkUnsupportedArguments = true;
        service.reset(new TolviInstanceEvent(instance.get()));
        EventSourceEntry& e = service->addEventSource("SRC");
        e.addField("A", "uint", 8, "");
        e.createStream = CreateEventStreamDelegate{this, &Side::create};
    }
};

class EventBufferTest : public ::testing::Test {
protected:
    // The client is a member with an initializer, so it already exists when this body gives the
    // owner and the source their instances.
    EventBufferTest() {
        owner.make(conn, "owner", kOwnerId);
        source.make(conn, "source", kSourceId);
    }

    // Sends one request from the client and waits for its outcome. Each argument is JSON text, so
    // a string value needs its own quotes inside the C++ literal, as in "\"drop\"".
    Answer call(const std::string& method, const Args& args, uint64_t target = kOwnerId) {
        TolviRequest request(method, target);
        TolviU64JsonWriter params = request.params();
        for (const auto& a : args)
            params.addMemberValue(a.first, parseJsonIntoValue(a.second));
        // With throwing off, a refused call leaves its code and message in the request, where the
        // tests read them, instead of ending the test with an exception.
        client.instance().setThrowOnError(false);
        TolviInstance::callFunction(client.instance().callState(), request, false);
        Answer out;
        out.code = request.errorCode;
        out.message = request.errorMessage;
        if (out.code == 0 && request.result.cur)
            out.result = tolviJsonText(request.result.cur, request.result.remaining());
        return out;
    }
    // Puts the two arguments shared by these tests in front of the extra ones. Without ebcInstId
    // in extra, the buffer sends to the caller, which is why the batches arrive at the client with
    // instId 3.
    Answer create(const std::string& infos, Args extra = {}) {
        extra.insert(extra.begin(), {{"eventStreamInfos", infos}, {"ebcFunc", "\"ec_buf\""}});
        return call("eventBuffer_create", extra);
    }
    // Plays the part of a source stream: the client itself sends the ingress call and names any
    // sInstId and esId it likes. That lets a test feed events for streams that do not exist. An
    // empty fields text leaves the member out altogether.
    void event(uint64_t sInstId, uint64_t esId, uint64_t time, const std::string& fields = "{\"A\":1}") {
        TolviRequest request(std::string("ec_eventBuffer"), kOwnerId);
        TolviU64JsonWriter params = request.params();
        params.addMemberU64("esId", esId);
        if (!fields.empty()) params.addMemberValue(std::string("fields"), parseJsonIntoValue(fields));
        params.addMemberU64("time", time);
        params.addMemberU64("sInstId", sInstId);
        // Sent as a notification, so nothing comes back for the event. Whether it was taken shows
        // up in the buffer, in the callbacks or in the log.
        request.expectResponse = false;
        TolviInstance::callFunction(client.instance().callState(), request, false);
    }
    std::vector<std::string> callbacks() const {
        std::vector<std::string> out;
        for (const TolviMessageView& v : client.calls)
            if (v.method == "ec_buf") out.push_back(v.params);
        return out;
    }

    // Declared first and so destroyed last: both sides and the client are attached to this
    // connection and must go before it.
    TolviFakeConnection conn;
    Side owner;
    Side source;
    TolviScriptedClient client{conn, "client", kClientId};
};

const char* kOneRecord = "[{\"sInstId\":5,\"evSrcId\":0}]";

TEST_F(EventBufferTest, ModesAndUnknownMode) {
    Answer a = create(kOneRecord, {{"mode", "\"keep\""}});
    EXPECT_EQ(a.code, E_unsupported_mode);
    EXPECT_EQ(a.message, "Unknown event buffer mode");
    // The mode is refused before anything lasting is left behind: no buffer under id 0, no stream
    // on the source and no route on the owner.
    EXPECT_FALSE(owner.service->isValidEventBufferId(0));
    EXPECT_EQ(source.service->stream(0), nullptr);
    EXPECT_EQ(owner.service->routeCount(), 0u);
    for (const char* mode : {"\"overwrite\"", "\"drop\"", "\"send\""}) {
        a = create(kOneRecord, {{"mode", mode}});
        EXPECT_EQ(a.code, 0) << mode << a.message;
    }
    // The three accepted buffers get the ids 0, 1 and 2 in the order of the modes, so id 1 is the
    // one made with "drop". The refused attempt left no gap in the numbering.
    EXPECT_EQ(owner.service->eventBuffer(1)->mode(), "drop");
}

TEST_F(EventBufferTest, SizeLimits) {
    ASSERT_EQ(create("[]").code, 0);
    EXPECT_EQ(owner.service->eventBuffer(0)->sizeLimit(), 131072u);
    // The limit is not kept in the unit of the argument: 9 becomes 2, as nine bytes rounded up to
    // words of eight bytes would.
    ASSERT_EQ(create("[]", {{"bufferSize", "9"}}).code, 0);
    EXPECT_EQ(owner.service->eventBuffer(1)->sizeLimit(), 2u);

    // Size 0: every event goes out at once.
    Answer a = create(kOneRecord, {{"bufferSize", "0"}});
    ASSERT_EQ(a.code, 0) << a.message;
    // The answer repeats the given record and adds the esId which the source instance assigned to
    // the new stream.
    EXPECT_EQ(a.result, "{\"evBufId\":2,\"eventStreamInfos\":[{\"sInstId\":5,\"evSrcId\":0,\"esId\":0}]}");
    event(kSourceId, 0, 10);
    event(kSourceId, 0, 11, "");
    // Two batches of one event each, with reason "send". An event that came without fields has no
    // fields member in its batch, rather than an empty object.
    const std::vector<std::string> expected = {
        "{\"instId\":3,\"evBufId\":2,\"reason\":\"send\",\"events\":[{\"fields\":{\"A\":1},\"time\":10,"
        "\"esInfoId\":0}]}",
        "{\"instId\":3,\"evBufId\":2,\"reason\":\"send\",\"events\":[{\"time\":11,\"esInfoId\":0}]}",
    };
    EXPECT_EQ(callbacks(), expected);
    EXPECT_EQ(owner.service->eventBuffer(2)->eventCount(), 0u);
}

TEST_F(EventBufferTest, FlushOfAnEmptyBuffer) {
    ASSERT_EQ(create(kOneRecord).code, 0);
    // The flush is tried without a mode and with one. Either way an empty buffer still calls the
    // client, with an empty events array, so a reader can count on one callback for each flush.
    for (const Args& extra : {Args{}, Args{{"mode", "\"drop\""}}}) {
        Args args = extra;
        args.insert(args.begin(), {"evBufId", "0"});
        EXPECT_EQ(call("eventBuffer_flush", args).result, "null");
    }
    const std::string flush = "{\"instId\":3,\"evBufId\":0,\"reason\":\"flush\",\"events\":[]}";
    EXPECT_EQ(callbacks(), (std::vector<std::string>{flush, flush}));
    for (const char* method : {"eventBuffer_flush", "eventBuffer_destroy"}) {
        Answer a = call(method, {{"evBufId", "7"}});
        EXPECT_EQ(a.code, E_unknown_event_buffer_id);
        // The message ends with the name of the function that was called, so flush and destroy
        // report the same unknown id differently.
        EXPECT_EQ(a.message, std::string("Unknown event buffer id (in ") + method + "())");
    }
}

TEST_F(EventBufferTest, RecordsResolvedAndRefused) {
    // By name on the source instance, and on the owner itself (a call that re-enters the owner).
    Answer a =
        create("[{\"sInstId\":5,\"evSrcName\":\"SRC\"},{\"sInstId\":2,\"evSrcName\":\"SRC\",\"stop\":true}]");
    ASSERT_EQ(a.code, 0) << a.message;
    // The records come back with evSrcId filled in from the name and with "stop" kept. Both show
    // esId 0 because each instance numbers its own streams; it takes sInstId and esId together to
    // identify one.
    EXPECT_EQ(a.result,
              "{\"evBufId\":0,\"eventStreamInfos\":[{\"sInstId\":5,\"evSrcId\":0,\"evSrcName\":\"SRC\","
              "\"esId\":0},{\"sInstId\":2,\"evSrcId\":0,\"evSrcName\":\"SRC\",\"stop\":true,\"esId\":0}]}");
    ASSERT_NE(owner.service->stream(0), nullptr);
    // The stream calls back into the owner's ingress function, not into the client's ec_buf. The
    // client hears from the buffer, never from the stream directly.
    EXPECT_EQ(owner.service->stream(0)->getEcFunc(), "ec_eventBuffer");

    // Neither id nor name: the streams of the earlier records go again and the id is freed.
    a = create("[{\"sInstId\":5,\"evSrcId\":0},{\"sInstId\":5}]");
    EXPECT_EQ(a.code, E_unknown_event_source_id);
    EXPECT_EQ(a.message, "Need either event source id or name");
    EXPECT_EQ(source.service->stream(1), nullptr);
    EXPECT_EQ(owner.service->freeEvBufIds(), (std::vector<uint64_t>{1}));
    EXPECT_EQ(owner.service->routeCount(), 2u);

    // An error of the other instance comes back as it was answered.
    a = create("[{\"sInstId\":5,\"evSrcName\":\"NONE\"}]");
    EXPECT_EQ(a.code, E_unknown_event_source);
    EXPECT_EQ(a.message, "Unknown event source");
    a = create("[{\"evSrcId\":0}]");
    EXPECT_EQ(a.code, E_missing_mandatory_argument);
    EXPECT_EQ(a.message, "Missing mandatory argument.");
    a = create("[{\"sInstId\":\"x\"}]");
    EXPECT_EQ(a.code, E_argument_type_mismatch);
}

// A buffer sends only to an instance that takes its batches: the global instance (ebcInstId 0, or
// by default the caller of a request whose id names no instance) and an id nobody holds are
// refused, with what to do instead, and nothing is made.
TEST_F(EventBufferTest, ABufferWithoutAReaderIsRefused) {
    const std::string hint =
        ": register an instance (instanceRegistry_registerInstance) and pass its instId as ebcInstId";
    // Both ids get the same code and the same hint; the id is part of the message, so 0 and 99 are
    // told apart by their text.
    for (const std::string given : {"0", "99"}) {
        const Answer a = create(kOneRecord, {{"ebcInstId", given}});
        EXPECT_EQ(a.code, E_unknown_callback_instance_id) << given;
        EXPECT_EQ(a.message, "No instance " + given + " to send the buffer's events to" + hint);
    }
    // As a plain client's request reaches the owner: an id with nothing in its upper half.
    TolviRequest request(std::string("eventBuffer_create"), kOwnerId);
    request.params().addMemberValue(std::string("eventStreamInfos"), parseJsonIntoValue(kOneRecord));
    request.finish();
    request.setRequestId(7);
    // Handed straight to the connection instead of going through the client's instance, since a
    // call made by that instance would carry it as the caller.
    conn.tolviHandleMessage(request.message.begin);
    const std::vector<TolviMessageView> views = conn.views();
    const TolviMessageView& answer = views.back();
    EXPECT_EQ(answer.kind, 0xE2u);
    EXPECT_EQ(answer.requestId, 7u);
    EXPECT_EQ(answer.errorCode, E_unknown_callback_instance_id);
    EXPECT_EQ(answer.params, "The caller has no instance to send the buffer's events to" + hint);
    // The free list is empty because no buffer id was ever taken. This differs from a record that
    // fails later, where an id has been assigned and is put back on the list.
    EXPECT_TRUE(owner.service->freeEvBufIds().empty());
    EXPECT_EQ(owner.service->routeCount(), 0u);
    EXPECT_EQ(source.service->stream(0), nullptr);
    // The client itself is an instance: its buffer is made.
    EXPECT_EQ(create(kOneRecord).code, 0);
}

// Three ways to miss a route: a known instance with an unknown stream, an unknown instance, and a
// pair that was valid until its buffer was destroyed.
TEST_F(EventBufferTest, StrayEventsAreLoggedAndDropped) {
    ASSERT_EQ(create(kOneRecord).code, 0);
    std::ostringstream log;
    TolviLogger::setSink(&log);
    event(kSourceId, 1, 10);
    event(7, 0, 10);
    EXPECT_EQ(call("eventBuffer_destroy", {{"evBufId", "0"}}).result, "null");
    EXPECT_EQ(source.service->stream(0), nullptr);
    event(kSourceId, 0, 10);
    // The sink points at a local stream, so it must be taken off before the test returns. The
    // checks before it are EXPECTs, which do not leave the function early.
    TolviLogger::setSink(nullptr);
    const std::string text = log.str();
    for (const char* pair : {"sInstId=5, esId=1", "sInstId=7, esId=0", "sInstId=5, esId=0"})
        EXPECT_NE(text.find(std::string("Ignoring stray ec_eventBuffer(") + pair +
                            ") call from unknown source instance or unknown event stream."),
                  std::string::npos)
            << text;
    EXPECT_TRUE(callbacks().empty());
    EXPECT_EQ(owner.service->routeCount(), 0u);
}

TEST_F(EventBufferTest, BuffersKeepTheirOwnEvents) {
    ASSERT_EQ(create(kOneRecord).code, 0);                                                      // esId 0
    ASSERT_EQ(create("[{\"sInstId\":5,\"evSrcId\":0},{\"sInstId\":5,\"evSrcId\":0}]").code, 0); // 1, 2
    // The events arrive out of esId order, and esId 2 and 1 share a buffer. In the batch they
    // stand in order of arrival, times 1 and 3.
    event(kSourceId, 2, 1);
    event(kSourceId, 0, 2);
    event(kSourceId, 1, 3, "");
    EXPECT_EQ(call("eventBuffer_flush", {{"evBufId", "0"}}).result, "null");
    EXPECT_EQ(call("eventBuffer_flush", {{"evBufId", "1"}}).result, "null");
    // esInfoId is the position of the record in its own buffer, not the esId. In buffer 1, esId 1
    // is record 0 and esId 2 is record 1.
    const std::vector<std::string> expected = {
        "{\"instId\":3,\"evBufId\":0,\"reason\":\"flush\",\"events\":[{\"fields\":{\"A\":1},\"time\":2,"
        "\"esInfoId\":0}]}",
        "{\"instId\":3,\"evBufId\":1,\"reason\":\"flush\",\"events\":[{\"fields\":{\"A\":1},\"time\":1,"
        "\"esInfoId\":1},"
        "{\"time\":3,\"esInfoId\":0}]}",
    };
    EXPECT_EQ(callbacks(), expected);
}

TEST_F(EventBufferTest, FreedIdsAreReusedLastFirst) {
    // Takes the ids 0 to 5. Freeing 2 and then 5 makes 5 the first to be handed out again, then 2;
    // with the list empty, the next buffer gets the new id 6.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(create("[]").code, 0);
    EXPECT_EQ(call("eventBuffer_destroy", {{"evBufId", "2"}}).result, "null");
    EXPECT_EQ(call("eventBuffer_destroy", {{"evBufId", "5"}}).result, "null");
    EXPECT_NE(create("[]").result.find("\"evBufId\":5"), std::string::npos);
    EXPECT_NE(create("[]").result.find("\"evBufId\":2"), std::string::npos);
    EXPECT_NE(create("[]").result.find("\"evBufId\":6"), std::string::npos);
}

TEST_F(EventBufferTest, UnreadableFieldsAreLeftOut) {
    ASSERT_EQ(create(kOneRecord).code, 0);
    // Both texts are valid JSON, but neither is an object. The event itself is kept with its time
    // and loses just the fields.
    event(kSourceId, 0, 4, "5");
    event(kSourceId, 0, 5, "[1]");
    EXPECT_EQ(call("eventBuffer_flush", {{"evBufId", "0"}}).result, "null");
    EXPECT_EQ(callbacks(),
              (std::vector<std::string>{"{\"instId\":3,\"evBufId\":0,\"reason\":\"flush\",\"events\":[{"
                                        "\"time\":4,\"esInfoId\":0},{\"time\":5,\"esInfoId\":0}]}"}));
}

// The words the buffer sends and answers, against the same messages built member by member.
void writeEvents(TolviU64JsonWriter& holder, size_t count) {
    TolviU64JsonWriter events = holder.addMemberArray("events");
    for (size_t i = 0; i < count; ++i) {
        // The element is opened directly on the underlying buffer, which the array writer does not
        // see, so it has to be counted by hand.
        events.incrementCount();
        TolviU64JsonWriter e = TolviU64JsonWriter::openObject(*holder.buf);
        // Event 1 has no fields, matching the events the test below sends. With i running through
        // 0, 1, 2 the esInfoIds are 0, 1, 0, as the events alternate between the two records.
        if (i != 1)
            e.addMemberValue(std::string("fields"), parseJsonIntoValue("{\"A\":" + std::to_string(i) + "}"));
        e.addMemberU64("time", 100 + i);
        e.addMemberU64("esInfoId", i % 2);
        e.closeObject();
    }
    events.closeArray();
}

TEST_F(EventBufferTest, MessagesMatchWordForWord) {
    for (const bool sync : {false, true}) {
        for (const size_t count : {size_t(0), size_t(1), size_t(3)}) {
            SCOPED_TRACE(std::to_string(count) + (sync ? " sync" : " notify"));
            // The number of callbacks is compared with the round number further down, so calls
            // from the previous combination must not linger.
            client.calls.clear();
            Answer a = create("[{\"sInstId\":5,\"evSrcId\":0},{\"sInstId\":2,\"evSrcId\":0}]",
                              {{"syncEbc", sync ? "true" : "false"}});
            ASSERT_EQ(a.code, 0) << a.message;
            const uint64_t evBufId = 0; // each round frees it again
            ASSERT_NE(a.result.find("\"evBufId\":" + std::to_string(evBufId)), std::string::npos) << a.result;
            EventBuffer* buffer = owner.service->eventBuffer(evBufId);
            // Taken from the buffer instead of assumed, since each stream id was assigned by a
            // different instance. Even events go to the source's stream, odd ones to the owner's.
            const uint64_t esIds[2] = {buffer->streams[0].esId, buffer->streams[1].esId};
            for (size_t i = 0; i < count; ++i)
                event(i % 2 ? kOwnerId : kSourceId, esIds[i % 2], 100 + i,
                      i == 1 ? "" : "{\"A\":" + std::to_string(i) + "}");

            // The step answer, twice: the buffer stays as it is until it is reset.
            TolviU64Buffer step;
            TolviU64JsonWriter response = TolviU64JsonWriter::openResponse(step, 0x0000000700000009ull, E_ok);
            TolviU64JsonWriter result = TolviU64JsonWriter::openObject(step);
            writeEvents(result, count);
            result.closeObject();
            response.finishResponse();
            for (int twice = 0; twice < 2; ++twice) {
                const uint64_t* words = owner.service->getEventBufferContent(evBufId, 0x0000000700000009ull);
                ASSERT_NE(words, nullptr);
                // The service returns a bare pointer without a length, so the expected message
                // decides how many words are compared.
                EXPECT_EQ(TolviWords(words, words + step.size()), TolviWords(step.begin, step.end));
            }

            // Flushed three times: after the step answer, and twice after a send emptied the buffer.
            for (size_t round = 1; round <= 3; ++round) {
                SCOPED_TRACE(round);
                // Round 1 still has the events fed before the step answer, because reading the
                // content did not remove them. Later rounds have to feed them again, since the
                // flush emptied the buffer.
                if (round > 1) {
                    for (size_t i = 0; i < count; ++i)
                        event(i % 2 ? kOwnerId : kSourceId, esIds[i % 2], 100 + i,
                              i == 1 ? "" : "{\"A\":" + std::to_string(i) + "}");
                }
                ASSERT_EQ(call("eventBuffer_flush", {{"evBufId", std::to_string(evBufId)}}).code, 0);
                std::vector<TolviMessageView> sent;
                for (const TolviMessageView& v : client.calls)
                    if (v.method == "ec_buf") sent.push_back(v);
                ASSERT_EQ(sent.size(), round);
                TolviU64Buffer callback;
                {
                    // The request id is chosen by the sender, so it is copied from the message
                    // received; the remaining words are built independently. The last argument
                    // asks for a notification when the callback is not synchronous.
                    TolviU64JsonRequestWriter writer(callback, sent.back().requestId, kClientId, "ec_buf", !sync);
                    TolviU64JsonWriter params = writer.params();
                    params.addMemberU64("instId", kClientId);
                    params.addMemberU64("evBufId", evBufId);
                    params.addMemberString("reason", "flush");
                    writeEvents(params, count);
                    writer.finish();
                }
                EXPECT_EQ(sent.back().kind, sync ? 0xE0u : 0xE1u);
                EXPECT_EQ(sent.back().words, TolviWords(callback.begin, callback.end));
            }
            EXPECT_EQ(buffer->eventCount(), 0u);
            // An empty buffer answers an empty events Array after a reset as well.
            event(kSourceId, esIds[0], 1);
            // A reset discards the waiting event without calling the client, unlike a flush.
            owner.service->resetEventBuffer(evBufId);
            EXPECT_EQ(buffer->eventCount(), 0u);
            // Frees id 0 for the next combination, which relies on getting it again. It also ends
            // the life of the object behind the buffer pointer.
            EXPECT_EQ(call("eventBuffer_destroy", {{"evBufId", std::to_string(evBufId)}}).code, 0);
        }
    }
    EXPECT_EQ(owner.service->getEventBufferContent(0, 1), nullptr);
    owner.service->resetEventBuffer(99); // ignored
}

TEST_F(EventBufferTest, FunctionsAreRegistered) {
    for (const char* name :
         {"eventBuffer_create", "eventBuffer_flush", "eventBuffer_destroy", "ec_eventBuffer"})
        EXPECT_EQ(owner.instance->decoder().functionMap.count(name), 1u) << name;
    const std::string ingress =
        std::string("{description:'") + "Event buffer ingress port." +
        "',args:{  instId:{type:'NumberU64', description:'Target instance id.'},  esId:{type:'NumberU64', "
        "description:'Event stream id.'},  fields:{type:'Object', description:'Object which contains the "
        "names and "
        "values of event source fields.'},  time:{type:'NumberU64', description:'Simulation time timestamp "
        "of the "
        "event.'},  sInstId:{type:'NumberU64', description:'Source instId: Instance which generated and sent "
        "this "
        "event.'},  syncEc:{type:'Boolean', description:'Synchronous callback behaviour.', "
        "optional:true},},retval:{type:'Null'}}";
    // This must stop the test on null, because the next line compares the text with a std::string.
    ASSERT_NE(findFunctionInfoText("ec_eventBuffer"), nullptr);
    EXPECT_EQ(findFunctionInfoText("ec_eventBuffer"), ingress);
}

} // namespace

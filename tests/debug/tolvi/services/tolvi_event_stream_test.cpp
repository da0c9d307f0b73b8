// Event streams: counters, trace ranges, the callback request, synchronous callbacks that change the
// set while an occurrence is served, and emitter streams' field use.  Streams send through a
// loopback router to a scripted client on the calling thread.
#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

namespace {

using namespace tolvi::r0main;
using namespace vltest;

using tolvitest::kAllOnes;
using tolvitest::kServerId;
using tolvitest::kClientId;

// A stream that tells when it is gone.
class ObservedStream : public TolviEventStream {
public:
    // The counter belongs to the test and is raised in the destructor, so it must outlive the
    // stream.
    ObservedStream(EventStreamSet* set, int* deleted) : TolviEventStream(set), deleted_(deleted) {}
    ~ObservedStream() override { ++*deleted_; }

private:
    int* deleted_;
};

class EventStreamTest : public ::testing::Test {
protected:
    // The fields cover the kinds the tests need: unsigned numbers for ranges, a string that is
    // refused as a range aspect, and a Boolean that is accepted.
    EventStreamTest() {
        server = router.makeInstance("server", kServerId);
        source.name = "SRC";
        source.addField("PC", "uint", 8, "");
        source.addField("VALUE", "uint", 8, "");
        source.addField("NAME", "string", 0, "");
        source.addField("FLAG", "bool", 1, "");
        TolviLogger::setSink(&log);
    }
    // Streams leave the set before they are deleted. A stream the test destroys itself must have
    // been taken out with forget(), or it would be deleted twice here. The log sink goes last,
    // while the string stream behind it still exists.
    ~EventStreamTest() override {
        for (EventStream* s : owned) {
            s->disable();
            delete s;
        }
        TolviLogger::setSink(nullptr);
    }

    // Makes a stream that calls ec_SRC on the client. Enabling is what puts it into the set, so
    // one added with enable false gets no occurrences until the test enables it.
    EventStream* addStream(uint64_t esId, bool syncEc = false, bool enable = true) {
        EventStream* s = new ObservedStream(&set, &deleted);
        s->setProperties(server.get(), &source, kClientId, "ec_SRC", esId, syncEc);
        if (enable) {
            EXPECT_EQ(E_ok, s->enable());
        }
        owned.push_back(s);
        return s;
    }
    // Hands the stream's lifetime over to the test. It must still be in owned: erasing the end
    // iterator is undefined.
    void forget(EventStream* s) { owned.erase(std::find(owned.begin(), owned.end(), s)); }

    // One occurrence at time t: pc, and the field VALUE unless it is all ones.
    void emit(uint64_t t, uint64_t pc = EventStream::kNoPc, uint64_t value = kAllOnes) {
        emitEventBeginAll(set, t, pc);
        if (value != kAllOnes) addFieldAll(set, "VALUE", TolviValue::makeU64(value));
        emitEventEndAll(set);
    }
    // The times of the events that reached the client.
    std::vector<uint64_t> sentTimes() const {
        std::vector<uint64_t> out;
        for (const TolviMessageView& v : client.calls) {
            const std::string key = "\"time\":";
            const size_t at = v.params.find(key);
            out.push_back(std::stoull(v.params.substr(at + key.size())));
        }
        return out;
    }

    TolviLoopbackRouter router;
    std::unique_ptr<TolviInstance> server;
    TolviScriptedClient client{router, "client", kClientId};
    // Receives the stop requests of streams with overflowStopSim. It is a separate client, so its
    // calls do not mix with the events in client.calls.
    TolviScriptedClient engine{router, "framework.SimulationEngine", 1};
    EventSourceInfo source;
    EventStreamSet set;
    // Raw pointers, deleted by the fixture's destructor unless forget() has removed them.
    std::vector<EventStream*> owned;
    int deleted = 0;
    std::ostringstream log;
};

// ---- counter ----

struct CounterCase {
    const char* name;
    // The counter goes up by one for each event that passes and overflows when it wraps from all
    // ones to 0. A start value of all ones therefore overflows on the first event.
    uint64_t startVal;
    EventCounterMode mode;
    int events;
    std::vector<uint64_t> sent; // event numbers, from 1
    uint64_t counterAfter;
    bool enabledAfter;
};

TEST_F(EventStreamTest, CounterSendsAndCountsByItsFlags) {
    auto mode = [](bool reload, bool disable, bool overflowTrace, bool nonOverflowTrace) {
        EventCounterMode m;
        m.overflowReload = reload;
        m.overflowDisableTrace = disable;
        m.overflowTrace = overflowTrace;
        m.nonOverflowTrace = nonOverflowTrace;
        return m;
    };
    // This is 2^64 - 3, so the third event wraps the counter to 0.
    const uint64_t minus3 = kAllOnes - 2;
    // Without reload, counting goes on from 0: starting at minus3, event 3 wraps and events 4 and
    // 5 leave 2. With reload, event 3 puts the start value back, so 6 and 9 overflow too and event
    // 10 leaves minus3 + 1. A stream disabled by its overflow stays at 0, as later events no
    // longer reach it.
    const CounterCase cases[] = {
        {"all ones overflows at once, sent with overflowTrace",
         kAllOnes,
         mode(false, false, true, false),
         2,
         {1},
         1,
         true},
        {"all ones overflows at once, not sent without it",
         kAllOnes,
         mode(false, false, false, false),
         2,
         {},
         1,
         true},
        {"no flags: counts only", 0, mode(false, false, false, false), 5, {}, 5, true},
        {"nonOverflowTrace skips only the overflow",
         minus3,
         mode(false, false, false, true),
         5,
         {1, 2, 4, 5},
         2,
         true},
        {"reload overflows every third event",
         minus3,
         mode(true, false, true, false),
         10,
         {3, 6, 9},
         minus3 + 1,
         true},
        {"overflowDisableTrace disables after that event",
         kAllOnes,
         mode(false, true, true, true),
         3,
         {1},
         0,
         false},
        {"overflowDisableTrace without overflowTrace",
         kAllOnes,
         mode(false, true, false, true),
         3,
         {},
         0,
         false},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.name);
        client.calls.clear();
        EventStream* s = addStream(7);
        s->setCounter(c.startVal, c.mode);
        for (int i = 1; i <= c.events; ++i)
            emit(uint64_t(i));
        EXPECT_EQ(c.sent, sentTimes());
        EXPECT_EQ(c.counterAfter, s->getCounter());
        EXPECT_EQ(c.enabledAfter, s->isEnabled());
        EXPECT_TRUE(engine.calls.empty());
        // The streams of all cases use the same esId and stay in owned until the fixture goes.
        // Disabling takes this one out of the set, so it cannot send during the next case.
        s->disable();
    }
}

TEST_F(EventStreamTest, OverflowStopSimStopsTheEngineBeforeTheEventIsSent) {
    EventStream* s = addStream(7);
    EventCounterMode m;
    m.overflowStopSim = true;
    m.overflowTrace = true;
    s->setCounter(kAllOnes, m);
    emit(1);
    ASSERT_EQ(1u, engine.calls.size());
    EXPECT_EQ("simulationTime_stop", engine.calls[0].method);
    // The stop request carries nothing but the engine's own instance id.
    EXPECT_EQ("{\"instId\":1}", engine.calls[0].params);
    EXPECT_EQ(std::vector<uint64_t>{1}, sentTimes());
    // The stop request went out before the event.
    const auto views = router.views();
    EXPECT_EQ("simulationTime_stop", views[0].method);
}

TEST_F(EventStreamTest, FailedStopIsLoggedAndEveryEventStillEnds) {
    // The throw reaches the stream as an error answer to its stop request. Each of the two streams
    // asks for its own stop, so the engine is called twice, and both events are still sent and
    // closed.
    engine.on("simulationTime_stop", [](TolviIncomingCall&) {
        throw TolviErrorExceptionCString(E_simulation_running, "cannot stop now");
    });
    EventCounterMode m;
    m.overflowStopSim = true;
    m.overflowTrace = true;
    EventStream* a = addStream(7);
    EventStream* b = addStream(8);
    a->setCounter(kAllOnes, m);
    b->setCounter(kAllOnes, m);
    emit(1);
    EXPECT_EQ(2u, engine.calls.size());
    EXPECT_EQ(2u, client.calls.size());
    EXPECT_FALSE(a->isEventOpen());
    EXPECT_FALSE(b->isEventOpen());
    EXPECT_NE(std::string::npos, log.str().find("cannot stop now")) << log.str();
    // The next occurrence is served normally.
    emit(2);
    EXPECT_EQ(2u, client.calls.size()); // no overflow, no nonOverflowTrace
    // The overflow left the counter at 0 and the second event raised it to 1. Neither overflow nor
    // nonOverflowTrace applies to that event, so the client still has two calls.
    EXPECT_EQ(1u, a->getCounter());
}

TEST_F(EventStreamTest, StreamDestroyedWhileItsStopWaitsSendsNothingMore) {
    EventCounterMode m;
    m.overflowStopSim = true;
    m.overflowTrace = true;
    EventStream* a = addStream(7, true);
    EventStream* b = addStream(8, true);
    a->setCounter(kAllOnes, m);
    b->setCounter(kAllOnes, m);
    // The set serves its streams in order of their addresses, which may differ from the order in
    // which they were made. The test therefore picks the victim by comparing pointers.
    EventStream* victim = a < b ? a : b; // served first
    forget(victim);
    engine.on("simulationTime_stop", [&](TolviIncomingCall& call) {
        // The second stop request, from the surviving stream, arrives here as well and must find
        // nothing left to destroy.
        if (!victim) return;
        EventStream* s = victim;
        victim = nullptr;
        // A stream waiting for the answer to its stop counts as being in a synchronous callback.
        // That makes destroy() put the deletion off until the stream is no longer in use.
        EXPECT_TRUE(s->isInSyncCallback());
        s->disable();
        EventStream::destroy(s);
        emit(50); // a nested occurrence passes the waiting stream by
        call.answerLater = true;
    });
    emit(1);
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(2u, engine.calls.size());
    // The survivor's event of the nested occurrence was replaced, its outer one ended once: one
    // event reached the client, from the survivor.
    for (const TolviMessageView& v : client.calls)
        EXPECT_EQ(std::string::npos, v.params.find("\"esId\":" + std::to_string(a < b ? 7 : 8)));
}

// ---- ranges ----

struct RangeCase {
    const char* name;
    std::string aspect;
    // Triples of start, end and mask. The pc or field value is combined with the mask and passes
    // if the result lies between start and end, both included; one matching triple is enough.
    std::vector<uint64_t> ranges;
    struct Event {
        uint64_t pc;
        uint64_t value; // all ones: VALUE not written
    };
    std::vector<Event> events;
    std::vector<uint64_t> sent; // event numbers, from 1
};

TEST_F(EventStreamTest, TraceRangesFilterByPcOrField) {
    // With the mask 0xF0 and the range 0x80 to 0x80, pc 0x8C gives 0x80 and passes, while 0x9C
    // gives 0x90 and fails. In the case with two triples, 0x35 misses the first and matches the
    // second, and 0x25 lies between them.
    const RangeCase cases[] = {
        {"pc range with full mask",
         ":pc",
         {0x100, 0x1FF, kAllOnes},
         {{0x100, kAllOnes}, {0x1FF, kAllOnes}, {0x200, kAllOnes}, {0xFF, kAllOnes}},
         {1, 2}},
        {"pc value and mask", ":pc", {0x80, 0x80, 0xF0}, {{0x8C, kAllOnes}, {0x9C, kAllOnes}}, {1}},
        {"first matching triple of several",
         ":pc",
         {0x10, 0x1F, kAllOnes, 0x30, 0x3F, kAllOnes},
         {{0x35, kAllOnes}, {0x25, kAllOnes}},
         {1}},
        {"no pc passes", ":pc", {0x100, 0x1FF, kAllOnes}, {{EventStream::kNoPc, kAllOnes}}, {1}},
        {"field range", "VALUE", {0x100, 0x1FF, kAllOnes}, {{0, 0x150}, {0, 0x250}}, {1}},
        {"unwritten aspect field passes", "VALUE", {0x100, 0x1FF, kAllOnes}, {{0x5000, kAllOnes}}, {1}},
        {"field aspect ignores the pc", "VALUE", {0x100, 0x1FF, kAllOnes}, {{0x150, 0x500}}, {}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        client.calls.clear();
        EventStream* s = addStream(7);
        EventCounterMode m;
        // Sends each event that gets past the ranges. Counting from 0, the counter then equals the
        // number of events that passed.
        m.nonOverflowTrace = true;
        s->setCounter(0, m);
        ASSERT_EQ(E_ok, s->setTraceRanges(c.aspect, c.ranges));
        for (size_t i = 0; i < c.events.size(); ++i)
            emit(i + 1, c.events[i].pc, c.events[i].value);
        EXPECT_EQ(c.sent, sentTimes());
        // An event that fails the ranges is not counted either.
        EXPECT_EQ(c.sent.size(), s->getCounter());
        s->disable();
    }
}

TEST_F(EventStreamTest, TraceRangeSettingsRefusedOrCleared) {
    EventStream* s = addStream(7);
    const std::vector<uint64_t> ranges{0x100, 0x1FF, kAllOnes};
    ASSERT_EQ(E_ok, s->setTraceRanges(":pc", ranges));
    // Refused: unknown field, string field; the old setting stays.
    EXPECT_EQ(E_not_supported_for_event_source, s->setTraceRanges("X", {1, 2, 3}));
    EXPECT_EQ(E_not_supported_for_event_source, s->setTraceRanges("NAME", {1, 2, 3}));
    EXPECT_EQ(":pc", s->getAspect());
    EXPECT_EQ(ranges, s->getRanges());
    // A Boolean field is a valid aspect.
    EXPECT_EQ(E_ok, s->setTraceRanges("FLAG", {1, 1, kAllOnes}));
    EXPECT_EQ("FLAG", s->getAspect());
    // No ranges: the aspect is cleared and every event passes.
    EXPECT_EQ(E_ok, s->setTraceRanges(":pc", {}));
    EXPECT_EQ("", s->getAspect());
    // This pc lies outside the range set at the start, so the event would be held back if clearing
    // had not worked.
    emit(1, 0x5000);
    EXPECT_EQ(std::vector<uint64_t>{1}, sentTimes());
}

// ---- the callback request ----

TEST_F(EventStreamTest, CallbackWordsForBothSyncEcValues) {
    // Encoded by hand: method "ec_SRC", params {instId 3, [syncEc true,] time 0x1234, fields {PC 0x40},
    // esId 7, sInstId 2}.
    const TolviWords notification = {0xE120000000000013ull,
                                     0,
                                     3,
                                     0x204352535F636506ull,
                                     0xB00000000000000Full,
                                     5,
                                     0x20644974736E6906ull,
                                     3,
                                     0x200000656D697404ull,
                                     0x1234,
                                     0x2073646C65696606ull,
                                     0xB000000000000004ull,
                                     1,
                                     0x2000000000435002ull,
                                     0x40,
                                     0x2000006449736504ull,
                                     7,
                                     0x644974736E497307ull,
                                     2};
    // The synchronous form has two words more, the key syncEc and its value, so the total in the
    // first word goes from 0x13 to 0x15, the params object from 0xF to 0x11 words and its member
    // count from 5 to 6. The second word is the request id with the server's id 2 in its upper
    // half; a notification has 0 there.
    const TolviWords request = {0xE020000000000015ull,
                                0x200000000ull,
                                3,
                                0x204352535F636506ull,
                                0xB000000000000011ull,
                                6,
                                0x20644974736E6906ull,
                                3,
                                0x206345636E797306ull,
                                0xCF00000000000000ull,
                                0x200000656D697404ull,
                                0x1234,
                                0x2073646C65696606ull,
                                0xB000000000000004ull,
                                1,
                                0x2000000000435002ull,
                                0x40,
                                0x2000006449736504ull,
                                7,
                                0x644974736E497307ull,
                                2};
    for (bool syncEc : {false, true}) {
        SCOPED_TRACE(syncEc ? "syncEc" : "async");
        // The callback must be the first message in the log for the comparison with router.log[0].
        router.log.clear();
        EventStream* s = addStream(7, syncEc);
        // The pc given here serves the ranges and does not appear in the message by itself. PC is
        // in the expected words because the test adds it as a field.
        s->emitEventBeginNewRequest(0x1234, 0x40);
        s->addFieldU64("PC", 0x40);
        s->emitEventEnd(true);
        ASSERT_FALSE(router.log.empty());
        EXPECT_EQ(syncEc ? request : notification, router.log[0]);
        // A request is answered (Null, by the client), a notification is not.
        EXPECT_EQ(syncEc ? 2u : 1u, router.log.size());
        s->disable();
    }
}

TEST_F(EventStreamTest, ProxySourceInstanceIdAndTypedFields) {
    EventStream* s = addStream(9);
    // Replaces the server's own id 2 as sInstId, so a stream can report events on behalf of
    // another instance. The fields come out in the order in which they were added.
    s->setSourceInstanceId(44);
    s->emitEventBeginNewRequest(5);
    s->addField("VALUE", TolviValue::makeU64(0x1122334455667788ull));
    s->addField("NAME", TolviValue::makeString("core0"));
    s->addField("FLAG", TolviValue::makeBool(true));
    s->emitEventEnd(true);
    ASSERT_EQ(1u, client.calls.size());
    EXPECT_EQ("{\"instId\":3,\"time\":5,\"fields\":{\"VALUE\":1234605616436508552,\"NAME\":\"core0\","
              "\"FLAG\":true},"
              "\"esId\":9,\"sInstId\":44}",
              client.calls[0].params);
    EXPECT_EQ(0xE1u, client.calls[0].kind);
}

TEST_F(EventStreamTest, EventIntoTheCallersRequestStartsItAnew) {
    EventStream* s = addStream(4);
    TolviRequest request("unrelated", 9);
    // Neither this member nor the method and target of the request may survive, because beginning
    // an event rewrites the request from the start. The second pass shows the same for the
    // previous event: its message holds time 11 and nothing of 10.
    request.params().addMemberU64("junk", 1);
    for (uint64_t t : {10u, 11u}) {
        s->emitEventBegin(&request, t);
        s->addFieldU64("VALUE", t);
        s->emitEventEnd(true);
    }
    ASSERT_EQ(2u, client.calls.size());
    EXPECT_EQ("{\"instId\":3,\"time\":11,\"fields\":{\"VALUE\":11},\"esId\":4,\"sInstId\":2}",
              client.calls[1].params);
}

TEST_F(EventStreamTest, StreamDeletedWithAnOpenEventLeavesTheCallersRequestWhole) {
    EventStream* s = addStream(4);
    forget(s);
    TolviRequest request("x", 3);
    s->emitEventBegin(&request, 1);
    s->addFieldU64("VALUE", 2);
    s->disable();
    delete s;
    request.finish();
    // esId and sInstId are missing because they are written when the event ends, which did not
    // happen here. Deleting the stream leaves the words already written in place, and the caller
    // can still finish the message.
    EXPECT_EQ("{\"instId\":3,\"time\":1,\"fields\":{\"VALUE\":2}}",
              viewMessage(request.message.begin).params);
}

// ---- synchronous callbacks that change the set ----

TEST_F(EventStreamTest, StreamDestroyedInItsOwnCallbackIsDeletedAfterTheAnswer) {
    EventStream* streams[3] = {addStream(0, true), addStream(1, true), addStream(2, true)};
    EventStream* victim = streams[1];
    forget(victim);
    // Starts at -1 so that a callback that never ran cannot be mistaken for one that saw no
    // deletion.
    int deletedInCallback = -1;
    client.on("ec_SRC", [&](TolviIncomingCall& call) {
        uint64_t esId = 0;
        call.request.getArgU64("esId", esId);
        if (esId != 1) return;
        // What the event service does for eventStream_destroy.
        victim->disable();
        // The stream is still waiting for this very callback, so destroy() may only mark it. The
        // count is 0 inside the callback and 1 once the answer is back and the emission has moved
        // on.
        EventStream::destroy(victim);
        deletedInCallback = deleted;
    });
    emit(1);
    EXPECT_EQ(0, deletedInCallback);
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(3u, client.calls.size());
    EXPECT_EQ(2u, set.size());
    emit(2);
    // Three calls from the first occurrence plus one for each of the two remaining streams.
    EXPECT_EQ(5u, client.calls.size());
}

TEST_F(EventStreamTest, StreamDestroyedWhileItsAnswerIsLate) {
    EventStream* a = addStream(0, true);
    EventStream* b = addStream(1, true);
    EventStream* victim = a < b ? a : b; // served first
    forget(victim);
    // Copied beforehand because the handler runs again for the other stream, when the victim has
    // already been deleted and can no longer be asked for its id.
    const uint64_t victimId = victim->getEsId();
    client.on("ec_SRC", [&](TolviIncomingCall& call) {
        uint64_t esId = 0;
        call.request.getArgU64("esId", esId);
        if (esId != victimId) return;
        // The answer comes after a destroy that runs while the producer waits.
        call.router.post([&] {
            EXPECT_TRUE(victim->isInSyncCallback());
            victim->disable();
            EventStream::destroy(victim);
        });
        call.answerLater = true;
    });
    emit(1);
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(2u, client.calls.size());
    EXPECT_EQ(0u, router.queued());
}

TEST_F(EventStreamTest, StreamEnabledDuringTheEmissionGetsNoEventOfIt) {
    addStream(0, true);
    addStream(1, true);
    EventStream* late = addStream(5, true, false);
    // Runs for both callbacks of the first occurrence; enabling a stream that is already enabled
    // is harmless. The new member of the set must wait for the next occurrence, which then makes
    // three calls and brings the total to 5.
    client.on("ec_SRC", [&](TolviIncomingCall&) { late->enable(); });
    emit(1);
    EXPECT_EQ(2u, client.calls.size());
    for (const TolviMessageView& v : client.calls)
        EXPECT_EQ(std::string::npos, v.params.find("\"esId\":5"));
    emit(2);
    EXPECT_EQ(5u, client.calls.size());
}

TEST_F(EventStreamTest, StreamDisabledByAnEarlierCallbackIsPassedBy) {
    EventStream* a = addStream(0, true);
    EventStream* b = addStream(1, true);
    EventStream* first = a < b ? a : b;
    EventStream* second = a < b ? b : a;
    // Taking the second stream out of the set while the set is being walked must not disturb the
    // walk, and the stream must not get the event.
    client.on("ec_SRC", [&](TolviIncomingCall&) { second->disable(); });
    emit(1);
    ASSERT_EQ(1u, client.calls.size());
    EXPECT_NE(std::string::npos, client.calls[0].params.find("\"esId\":" + std::to_string(first->getEsId())));
    EXPECT_FALSE(second->isEnabled());
}

TEST_F(EventStreamTest, NestedEmissionPassesByTheStreamWaitingForItsCallback) {
    EventStream* s = addStream(0, true);
    int nested = 0;
    client.on("ec_SRC", [&](TolviIncomingCall&) {
        // Lets the first callback alone start a nested occurrence, so the test cannot recurse. The
        // only stream is busy, so the occurrence at time 99 passes it by and is not sent later.
        if (nested++) return;
        emit(99); // the producer runs again while the first callback waits
    });
    emit(1);
    EXPECT_EQ(std::vector<uint64_t>{1}, sentTimes());
    EXPECT_FALSE(s->isEventOpen());
}

TEST_F(EventStreamTest, UndeliverableCallbackCostsOnlyThatEvent) {
    EventStream* s = addStream(0, true);
    // Redirects a stream that is already enabled to an id nobody holds. The failed send must not
    // escape from emit() or leave the event open.
    s->setProperties(server.get(), &source, 77, "ec_SRC", 0, true); // no such client
    emit(1);
    EXPECT_FALSE(s->isEventOpen());
    EXPECT_EQ(0u, client.calls.size());
}

TEST_F(EventStreamTest, EnableAndDisableFollowTheSet) {
    EventStream* s = addStream(0, false, false);
    EXPECT_EQ(E_ok, s->enable());
    EXPECT_EQ(E_ok, s->enable());
    EXPECT_EQ(1u, set.size());
    // A set that already holds the stream refuses a second insertion.
    s->disable();
    // Changes the set behind the stream's back: the stream still regards itself as disabled, so
    // enable() tries to insert it and fails without changing that state.
    set.insert(s);
    EXPECT_EQ(E_error_enabling_event_stream, s->enable());
    EXPECT_FALSE(s->isEnabled());
    set.erase(s);
    ASSERT_EQ(E_ok, s->enable());
    set.erase(s);
    // The reverse case: the stream is no longer in the set, so disabling fails and it remains
    // enabled.
    EXPECT_EQ(E_error_disabling_event_stream, s->disable());
    EXPECT_TRUE(s->isEnabled());
    // Restores the match between stream and set, so that the disable() in the fixture's destructor
    // succeeds.
    set.insert(s);
}

TEST_F(EventStreamTest, DefaultOperations) {
    EventStream* s = addStream(0);
    TolviValueMap state, options;
    std::string text;
    EXPECT_EQ(E_not_supported_for_event_source, s->getState(state));
    EXPECT_EQ(E_not_supported_for_event_source, s->flush(0));
    // An empty option map is accepted; a single option is enough to have the call refused, as this
    // kind of stream supports none.
    EXPECT_EQ(E_ok, s->setOptions(options, true, text));
    options["x"] = TolviValue::makeU64(1);
    EXPECT_EQ(E_not_supported_for_event_source, s->setOptions(options, false, text));
    EXPECT_EQ(E_not_supported_for_event_source, s->control(options));
}

// ---- emitter streams ----

TEST(EventEmitterStream, FieldUseCounts) {
    EventSourceInfo source;
    source.addField("A", "uint", 8, "");
    source.addField("B", "uint", 8, "");
    EventEmitterBase emitter;
    const CreateEventStreamDelegate create = emitter.delegate();

    EventStream* bad = nullptr;
    // Making a stream with an unknown field succeeds; the name is reported when the stream is
    // enabled. The failed enable leaves no trace, not even a use of the valid field A.
    ASSERT_EQ(E_ok, create(bad, source, {"A", "X"}));
    ASSERT_EQ(2u, emitter.fieldUsage.size());
    EXPECT_EQ(E_unknown_event_field, bad->enable());
    EXPECT_EQ(0u, emitter.fieldUsage[0].useCount);
    EXPECT_FALSE(bad->isEnabled());
    EXPECT_FALSE(emitter.hasEnabledStreams());

    EventStream* all = nullptr;
    EventStream* onlyB = nullptr;
    // An empty field list stands for all fields of the source. With both streams enabled, A is
    // used once and B twice; disabling this one brings A to 0 and leaves B at 1.
    ASSERT_EQ(E_ok, create(all, source, {}));
    ASSERT_EQ(E_ok, create(onlyB, source, {"B"}));
    ASSERT_EQ(E_ok, all->enable());
    ASSERT_EQ(E_ok, onlyB->enable());
    EXPECT_EQ(1u, emitter.fieldUsage[0].useCount);
    EXPECT_EQ(2u, emitter.fieldUsage[1].useCount);
    EXPECT_TRUE(emitter.isFieldUsed(0));
    ASSERT_EQ(E_ok, all->disable());
    EXPECT_FALSE(emitter.isFieldUsed(0));
    EXPECT_EQ(1u, emitter.fieldUsage[1].useCount);
    ASSERT_EQ(E_ok, onlyB->disable());
    EXPECT_EQ(0u, emitter.fieldUsage[1].useCount);
    // The streams are deleted while the emitter they came from still exists, and after the enabled
    // ones have given back their field uses.
    delete bad;
    delete all;
    delete onlyB;
}

TEST(EventEmitterStream, DefaultDelegateMakesNothing) {
    EventSourceInfo source;
    EventStream* s = nullptr;
    // A delegate without a target reports an error and leaves the pointer as it was, so a source
    // without a creation function can be called without a separate check.
    EXPECT_EQ(E_not_implemented, CreateEventStreamDelegate()(s, source, {}));
    EXPECT_EQ(nullptr, s);
}

} // namespace

// A component's trace sources as event sources of its debug-protocol instance: what a debugger sees
// declared, the streams it creates with the fields it asks for, and the events that trace records
// fired by the component become, as they reach the debugger.

#include "debug/tolvi_adapter/rebo_tolvi_adapter.h"

#include "debug/tolvi/builder/tolvi_instance_builder.h"
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "framework/trace/component_trace.h"
#include "framework/trace/typed_event_source.h"
#include "tests/support/fake_debug_system.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/fake_trace_source.h"
#include "tests/support/tolvi_loopback_router.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tolvi::r0main;
using vltest::FakeEventClass;
using vltest::FakeTraceSource;

// A debugger whose event callback "ec_trace" keeps every event it gets.
class Listener : public TolviInstance {
public:
    explicit Listener(TolviGlobalInstance* gi)
        : TolviInstance(gi, "client.listener", kTolviThrowOnFailedRegistration) {
        // The name here is the one create() sends as ecFunc, so the two strings must stay the same
        // for events to arrive.
        decoder().registerFunction(
            this, "ec_trace", &Listener::onEvent,
            "{description:'Keeps the event.',args:{esId:{type:'NumberU64'},"
            "fields:{type:'Object'},time:{type:'NumberU64'},sInstId:{type:'NumberU64'},"
            "syncEc:{type:'Boolean',optional:true}},retval:{type:'Null'}}",
            "Listener");
    }
    // Each message is stored before it is answered, so a test can look at everything that reached
    // the listener, in order of arrival.
    void onEvent(TolviReceivedRequest& request) {
        events.push_back(vltest::viewMessage(request.request->messageBegin));
        // A notification expects no reply. Only a real request gets one, and its null result
        // matches the declared retval type.
        if (!request.isNotification()) {
            request.setNullResult();
            decoder().sendResponse(request);
        }
    }
    std::vector<vltest::TolviMessageView> events;
};

// Standard error as the test sees it, for the duration of the object.
class CapturedStderr {
public:
    // rdbuf() installs the new buffer and hands back the previous one. text_ must stay declared
    // before old_, since members are built in declaration order and text_ has to exist when old_
    // is initialised from it.
    CapturedStderr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    // The destructor body runs before the members go, so std::cerr is off text_'s buffer by the
    // time that buffer is destroyed.
    ~CapturedStderr() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::stringstream text_;
    std::streambuf* old_;
};

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

class TraceAdapterTest : public ::testing::Test {
protected:
    // No adapter is built here. A test can therefore still add fields or further sources before it
    // calls attach().
    TraceAdapterTest() : trace("Fake", "11.19.14"), source("SRC", "A source of every field type") {
        source.addStandardFields();
        trace.sources.push_back(&source);
        listener.reset(new Listener(&gi));
    }
    // The adapter was built on a raw pointer to the instance, so it goes first. The global
    // instance, scheduler and source are declared earlier and outlive all three.
    ~TraceAdapterTest() override {
        adapter.reset();
        instance.reset();
        listener.reset();
    }

    // Call this once per test, after the sources are complete: a second call would replace the
    // instance while the earlier adapter, built on the old one, still exists. Without a target the
    // fixture's own trace is used.
    void attach(ruravi::CAInterface* target = nullptr) {
        instance.reset(new TolviInstance(&gi, "component.fake", kTolviThrowOnFailedRegistration));
        adapter.reset(
            new vk::REBOTolviAdapter(instance.get(), target ? target : &trace, &scheduler, nullptr));
    }
    TolviInstanceEvent* events() { return instance->getBuilder()->getEventAddOn(); }
    // Source ids are walked as plain indexes from 0 and the first match wins, so a second entry of
    // the same name would go unnoticed here. The pointer belongs to the instance; null means that
    // the name was not declared.
    const EventSourceEntry* declared(const std::string& name) {
        for (uint64_t id = 0; id < events()->sourceCount(); ++id)
            if (events()->source(id).name == name) return &events()->source(id);
        return nullptr;
    }

    // Sends one request from the listener to the component's instance and turns the outcome into
    // one string: the result as text, or "error N" for a non-zero code. The answer is read from
    // the request right after the call, so the call has to be complete when callFunction returns.
    std::string call(const std::string& method, const std::function<void(TolviU64JsonWriter&)>& args) {
        TolviRequest request(method, instance->getInstanceId());
        TolviU64JsonWriter params = request.params();
        args(params);
        TolviInstance::callFunction(listener->callState(), request, false);
        const vltest::TolviMessageView view = vltest::viewMessage(request.responseWords());
        return view.errorCode ? "error " + std::to_string(view.errorCode) : view.params;
    }
    // A stream of the listener on SRC with these fields (all of them when null); its answer.
    std::string create(const std::vector<std::string>* fields, bool disabled = false) {
        const EventSourceEntry* src = declared("SRC");
        return call("eventStream_create", [&](TolviU64JsonWriter& p) {
            // If SRC is not declared the id 999 goes out, so the test sees an answer to compare
            // instead of following a null pointer.
            p.addMemberU64(TolviPackedString("evSrcId"), src ? src->evSrcId : 999);
            p.addMemberU64(TolviPackedString("ecInstId"), listener->getInstanceId());
            p.addMemberString(TolviPackedString("ecFunc"), "ec_trace");
            // The member is left out rather than sent as false, so ordinary calls rely on the
            // default, which is an enabled stream.
            if (disabled) p.addMemberBool(TolviPackedString("disable"), true);
            // Null and empty differ: null sends no "fields" member and selects every declared
            // field, while an empty list sends an empty array and selects none.
            if (!fields) return;
            TolviU64JsonWriter array = p.addMemberArray(TolviPackedString("fields"));
            for (const std::string& f : *fields) {
                // The string goes straight into the shared buffer, past the array writer, which
                // therefore has to be told of each element by hand.
                p.buf->appendString(f);
                array.incrementCount();
            }
            array.closeArray();
        });
    }
    // esId is the decimal text returned by create(). std::stoull throws on text such as "error 5",
    // which is why the tests look for "error" before they use the id.
    std::string streamCall(const std::string& method, const std::string& esId) {
        return call(method, [&](TolviU64JsonWriter& p) {
            p.addMemberU64(TolviPackedString("esId"), std::stoull(esId));
        });
    }
    // The fields object of the listener's last event.
    std::string lastFields() {
        if (listener->events.empty()) return "(no event)";
        const std::string& params = listener->events.back().params;
        // The object is cut out between "fields": (nine characters) and the esId member, so this
        // relies on esId directly following fields in the message. Without a fields member the
        // whole params text is returned and shows up in the failed comparison.
        const size_t at = params.find("\"fields\":");
        const size_t end = params.find(",\"esId\"");
        return at == std::string::npos ? params : params.substr(at + 9, end - at - 9);
    }

    TolviGlobalInstance gi;
    vltest::FakeScheduler scheduler;
    vltest::FakeComponentTrace trace;
    FakeTraceSource source;
    std::unique_ptr<Listener> listener;
    std::unique_ptr<TolviInstance> instance;
    std::unique_ptr<vk::REBOTolviAdapter> adapter;
};

} // namespace

TEST_F(TraceAdapterTest, SourcesAreDeclaredWithTheirPublishedFields) {
    attach();
    const EventSourceEntry* src = declared("SRC");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->description, "A source of every field type");
    struct Expected {
        const char* name;
        const char* type;
        // In bytes. Fields of variable length, the string and the blob, are declared with size 0.
        uint64_t size;
    };
    // "odd" (type code 6) is left out; the others keep their order.
    const Expected expected[] = {{"u32", "uint", 4},  {"i1", "int", 1},    {"i2", "int", 2},
                                 {"i3", "int", 3},    {"flag", "bool", 1}, {"mode", "uint", 4},
                                 {"f4", "float", 4},  {"f8", "float", 8},  {"text", "string", 0},
                                 {"blob", "uint", 0}, {"u16", "uint", 2}};
    // The loop below indexes expected by the number of declared fields, so a mismatch has to stop
    // the test here.
    ASSERT_EQ(src->fields.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < src->fields.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(src->fields[i].name, expected[i].name);
        EXPECT_EQ(src->fields[i].type, expected[i].type);
        EXPECT_EQ(src->fields[i].size, expected[i].size);
    }
    EXPECT_EQ(src->fields[0].description, "an unsigned word");
    // Index 5 is "mode". The dropped field comes later in the source, so up to here published and
    // source indexes agree.
    const auto& enums = src->fields[5].enums;
    ASSERT_EQ(enums.size(), 3u);
    EXPECT_EQ(enums[0].value, TolviValue::makeU64(0));
    EXPECT_EQ(enums[1].symbol, "on");
    // The all-ones word stays the unsigned 4294967295, in line with the field's "uint" type, and
    // does not become -1.
    EXPECT_EQ(enums[2].value, TolviValue::makeU64(0xFFFFFFFF));
    EXPECT_EQ(enums[2].description, "");
    EXPECT_TRUE(src->fields[0].enums.empty());

    ASSERT_EQ(instance->cppInterfaces().count("ComponentTraceInterface"), 1u);
    // The cast to the interface comes before the cast to a number, because a base class subobject
    // may lie at another address than the whole object. The published number has to be the
    // interface's own address.
    EXPECT_EQ(instance->cppInterfaces().at("ComponentTraceInterface").pointer,
              uint64_t(reinterpret_cast<uintptr_t>(static_cast<YOL::v1::ComponentTraceInterface*>(&trace))));
}

TEST_F(TraceAdapterTest, RecordsBecomeEventsWithTheSchedulersTime) {
    attach();
    // "odd" is asked for by name although it is not published. The request succeeds, and the mask
    // has all twelve bits, but the event below carries no such field.
    const std::vector<std::string> all = {"u32", "i1", "i2",   "i3",   "flag", "mode",
                                          "f4",  "f8", "text", "blob", "odd",  "u16"};
    const std::string esId = create(&all);
    ASSERT_EQ(esId.find("error"), std::string::npos) << esId;
    FakeEventClass* c = source.eventClass(0xFFF);
    ASSERT_NE(c, nullptr);
    // A stream created without "disable" registers its callback at once.
    EXPECT_EQ(c->callbacks(), 1u);

    std::vector<uint8_t> record = c->record();
    // The integer values sit on the sign boundaries. 0xFFFFFFFF stays 4294967295 because u32 is
    // unsigned, 0x80 in one byte is -128, and 0x800000 in three bytes has its top bit set and
    // reads as -8388608.
    c->putValue(record, "u32", 0xFFFFFFFF);
    c->putValue(record, "i1", 0x80);
    c->putValue(record, "i2", 0xFFFF);
    c->putValue(record, "i3", 0x800000);
    // Any non-zero byte counts as true, not just 1.
    c->putValue(record, "flag", 2);
    c->putValue(record, "mode", 1);
    float f4 = 1.5f;
    double f8 = -2.25;
    uint32_t f4bits;
    uint64_t f8bits;
    // putValue is given the bit patterns. memcpy takes them over unchanged, where assigning 1.5 to
    // an integer would leave 1.
    std::memcpy(&f4bits, &f4, 4);
    std::memcpy(&f8bits, &f8, 8);
    c->putValue(record, "f4", f4bits);
    c->putValue(record, "f8", f8bits);
    c->put(record, "text", bytes({'h', 'i', 0, 'x', 'y'})); // stops at its zero
    // Ten bytes become two 64-bit words, lowest byte first: 1 to 8 give 0x0807060504030201, which
    // is 578437695752307201, and 9 and 10 give 0x0A09, which is 2569. The separate blob__size
    // tells how many bytes of the last word count.
    c->put(record, "blob", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    c->putValue(record, "odd", 77);
    c->putValue(record, "u16", 0xFFFF);
    // Time moves between creating the stream and firing, so 12345 in the event shows that the
    // clock is read when the record is fired.
    scheduler.advance(12345);
    c->fire(record);

    ASSERT_EQ(listener->events.size(), 1u);
    const vltest::TolviMessageView& event = listener->events[0];
    EXPECT_EQ(event.method, "ec_trace");
    EXPECT_NE(event.params.find("\"time\":12345"), std::string::npos) << event.params;
    EXPECT_NE(event.params.find("\"esId\":" + esId), std::string::npos) << event.params;
    // The sender is the component's instance, not the listener's.
    EXPECT_NE(event.params.find("\"sInstId\":" + std::to_string(instance->getInstanceId())),
              std::string::npos);
    EXPECT_EQ(lastFields(),
              "{\"u32\":4294967295,\"i1\":-128,\"i2\":-1,\"i3\":-8388608,\"flag\":true,\"mode\":1,"
              "\"f4\":1.5,\"f8\":-2.25,\"text\":\"hi\",\"blob__size\":10,"
              "\"blob\":[578437695752307201,2569],\"u16\":65535}");
}

TEST_F(TraceAdapterTest, FieldsAreAskedForByMask) {
    attach();
    struct Case {
        const char* what;
        std::vector<std::string> fields;
        uint32_t mask;
    };
    // A field's bit is its index in the source, counting "odd" at 10. So u16 is bit 11 although it
    // is the eleventh published field, and {"u16", "u32"} gives 0x800 + 0x1 = 0x801 in whatever
    // order they are named.
    const Case cases[] = {
        {"empty list", {}, 0},
        {"one field", {"i2"}, 0x4},
        {"out of order", {"u16", "u32"}, 0x801},
        {"a field never published", {"odd"}, 0x400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With the list cleared, comparing against a single mask also shows that each create asks
        // the source exactly once.
        source.requestedMasks.clear();
        const std::string answer = create(&c.fields);
        EXPECT_EQ(answer.find("error"), std::string::npos) << answer;
        EXPECT_EQ(source.requestedMasks, std::vector<uint32_t>{c.mask});
    }
    // No list at all: every declared field.
    source.requestedMasks.clear();
    create(nullptr);
    // 0xFFF without bit 10: the default is built from the declared fields, and "odd" is not among
    // them.
    EXPECT_EQ(source.requestedMasks, std::vector<uint32_t>{0xBFF});
}

TEST_F(TraceAdapterTest, UnknownFieldsAndFieldsBeyondTheMaskAreRefused) {
    // The standard fields hold indexes 0 to 11 and the pads 12 to 32. "far" therefore lands on 33,
    // and 33 - 32 = 1 is the index of "i1".
    for (int i = 0; i < 21; ++i)
        source.addField("pad" + std::to_string(i), 0, 1);
    source.addField("far", 0, 4); // index 33: its bit would be field 1's
    attach();
    // One bad name refuses the whole list, even next to a good one. The last list pairs the two
    // fields that would share a bit if the index wrapped.
    for (const std::vector<std::string>& fields :
         {std::vector<std::string>{"u32", "nope"}, std::vector<std::string>{"far"},
          std::vector<std::string>{"i1", "far"}}) {
        source.requestedMasks.clear();
        EXPECT_EQ(create(&fields), "error " + std::to_string(E_unknown_event_field));
        // The refusal comes before the source is asked for an event class, so nothing has to be
        // undone.
        EXPECT_TRUE(source.requestedMasks.empty());
    }
    const std::vector<std::string> below = {"pad19"}; // index 31, the last bit
    EXPECT_EQ(create(&below).find("error"), std::string::npos);
    EXPECT_EQ(source.requestedMasks, std::vector<uint32_t>{0x80000000u});
}

TEST_F(TraceAdapterTest, EnableAndDisableFollowTheCallbackRegistration) {
    attach();
    const std::vector<std::string> fields = {"u32"};
    // Creating an enabled stream includes registering, so a failed registration fails the creation
    // itself.
    source.failRegister = true;
    EXPECT_EQ(create(&fields), "error " + std::to_string(E_error_enabling_event_stream));
    source.failRegister = false;

    const std::string esId = create(&fields, true);
    ASSERT_EQ(esId.find("error"), std::string::npos) << esId;
    FakeEventClass* c = source.eventClass(0x1);
    EXPECT_EQ(c->callbacks(), 0u);
    // A failed enable leaves the stream disabled but usable: the same id is enabled successfully
    // just below.
    source.failRegister = true;
    EXPECT_EQ(streamCall("eventStream_enable", esId),
              "error " + std::to_string(E_error_enabling_event_stream));
    EXPECT_EQ(c->callbacks(), 0u);
    source.failRegister = false;
    EXPECT_EQ(streamCall("eventStream_enable", esId), "null");
    EXPECT_EQ(c->callbacks(), 1u);

    source.failUnregister = true;
    EXPECT_EQ(streamCall("eventStream_disable", esId),
              "error " + std::to_string(E_error_disabling_event_stream));
    // Still enabled: events keep coming.
    c->fire(c->record());
    EXPECT_EQ(listener->events.size(), 1u);
    source.failUnregister = false;
    EXPECT_EQ(streamCall("eventStream_disable", esId), "null");
    EXPECT_EQ(c->callbacks(), 0u);
    c->fire(c->record());
    // The count is still 1, so the record fired after the disable was not delivered.
    EXPECT_EQ(listener->events.size(), 1u);

    // Destroying an enabled stream unregisters its callback first.
    EXPECT_EQ(streamCall("eventStream_enable", esId), "null");
    EXPECT_EQ(streamCall("eventStream_destroy", esId), "null");
    EXPECT_EQ(c->callbacks(), 0u);
}

TEST_F(TraceAdapterTest, AnUnknownSourceIsAnInternalError) {
    attach();
    EventStream* stream = nullptr;
    EventSourceInfo gone;
    gone.name = "GONE";
    // Called directly, because a request names its source by the id of a declared one and could
    // not carry this name. On failure the stream pointer must stay null.
    EXPECT_EQ(vk::REBOTolviAdapter::createEventStream(adapter.get(), stream, gone, {}), E_internal_error);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(TraceAdapterTest, ADuplicateSourceIsDeclaredOnceWithOneWarning) {
    FakeTraceSource again("SRC", "the second one");
    again.addField("other", 0, 4);
    trace.sources.push_back(&again);
    // The warning is written while the adapter is being attached, so the capture has to start
    // before that.
    CapturedStderr captured;
    attach();
    EXPECT_EQ(captured.text(), "WARNING: Trace Source SRC already added for this Tolvi instance\n");
    EXPECT_EQ(declared("SRC")->description, "A source of every field type");
    size_t named = 0;
    // Counts every entry, since declared() stops at the first. Each comparison adds 0 or 1.
    for (uint64_t id = 0; id < events()->sourceCount(); ++id)
        named += events()->source(id).name == "SRC";
    EXPECT_EQ(named, 1u);
}

TEST_F(TraceAdapterTest, TheRangeFilterReadsTheRecordsValues) {
    attach();
    const std::vector<std::string> fields = {"i2", "u16"};
    const std::string esId = create(&fields);
    const std::string ranges = call("eventStream_setTraceRanges", [&](TolviU64JsonWriter& p) {
        p.addMemberU64(TolviPackedString("esId"), std::stoull(esId));
        p.addMemberString(TolviPackedString("aspect"), "i2");
        // The first two words are -2 and -1 as 64-bit patterns. The two-byte value has to be
        // sign-extended before it is compared: 0xFFFE becomes -2 and matches, while as 65534 it
        // would not.
        const uint64_t r[] = {uint64_t(-2), uint64_t(-1), ~uint64_t(0)};
        // Name and array are appended directly to the buffer, so the writer's member count is
        // raised by hand.
        p.buf->appendPackedString(TolviPackedString("ranges"));
        p.buf->appendU64Array(r, 3);
        p.incrementCount();
    });
    ASSERT_EQ(ranges, "null");
    FakeEventClass* c = source.eventClass(0x804);
    // The value that is filtered out comes second, which shows that a rejected record does not
    // stop later ones. The last event is then the one for -2.
    for (uint64_t v : {0xFFFFu, 5u, 0xFFFEu}) {
        std::vector<uint8_t> record = c->record();
        c->putValue(record, "i2", v);
        c->fire(record);
    }
    // -1 and -2 pass, 5 does not.
    ASSERT_EQ(listener->events.size(), 2u);
    EXPECT_EQ(lastFields(), "{\"i2\":-2,\"u16\":0}");
}

TEST_F(TraceAdapterTest, EventsOfARealTraceSource) {
    // The framework's own source and class, the record as it writes it.
    vk::EventSource<uint32_t, const char*, bool> real("REAL", "a framework source");
    real.addField("count", "a count", 0, 4, 0);
    real.addField("name", "a name", YOL::v1::FIELD_TYPE_STRING, 0, 8);
    real.addField("on", "a flag", YOL::v1::FIELD_TYPE_BOOL, 1, 0);
    vk::ComponentTrace face("Real", "11.19.14");
    face.addTraceSource(&real);
    attach(&face);
    const EventSourceEntry* src = declared("REAL");
    ASSERT_NE(src, nullptr);
    // Written out because create() is tied to SRC. Without a "fields" member all three fields are
    // selected.
    const std::string esId = call("eventStream_create", [&](TolviU64JsonWriter& p) {
        p.addMemberU64(TolviPackedString("evSrcId"), src->evSrcId);
        p.addMemberU64(TolviPackedString("ecInstId"), listener->getInstanceId());
        p.addMemberString(TolviPackedString("ecFunc"), "ec_trace");
    });
    ASSERT_EQ(esId.find("error"), std::string::npos) << esId;
    scheduler.advance(7);
    real.fire(42, "a long name cut", true);
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_NE(listener->events[0].params.find("\"time\":7"), std::string::npos);
    // "name" was added with 8 and arrives as its first seven characters, the trailing space
    // included.
    EXPECT_EQ(lastFields(), "{\"count\":42,\"name\":\"a long \",\"on\":true}");
    // The source is a local that dies before the fixture is torn down, so the stream has to be
    // destroyed inside the test.
    EXPECT_EQ(streamCall("eventStream_destroy", esId), "null");
    EXPECT_FALSE(real.isActive());
}

TEST_F(TraceAdapterTest, ADetachedAdapterMakesNoStreamsButThoseMadeStay) {
    attach();
    const std::vector<std::string> fields = {"u32"};
    const std::string esId = create(&fields);
    ASSERT_EQ(esId.find("error"), std::string::npos) << esId;
    adapter->detachFromInstance();
    EXPECT_EQ(create(&fields), "error " + std::to_string(E_not_implemented));
    FakeEventClass* c = source.eventClass(0x1);
    c->fire(c->record());
    EXPECT_EQ(listener->events.size(), 1u);
    // Even with the adapter gone, the existing stream must still turn records into events and must
    // still unregister its callback when destroyed.
    adapter.reset();
    c->fire(c->record());
    EXPECT_EQ(listener->events.size(), 2u);
    EXPECT_EQ(streamCall("eventStream_destroy", esId), "null");
    EXPECT_EQ(c->callbacks(), 0u);
}

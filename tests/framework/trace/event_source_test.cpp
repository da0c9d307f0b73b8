// Trace sources: classes and their layouts, the exact bytes of event records, callbacks with
// nested removal, count pointers, event counters and activation.
#include "framework/trace/typed_event_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vk::EventSource;
using vk::EventSourceBase;
using vk::size_and_pointer;

// Keeps a copy of every record it receives.
struct RecordSink {
    std::vector<std::vector<uint8_t>> records;
    const YOL::v1::EventClass* cls = nullptr;
    static void callback(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        auto* sink = static_cast<RecordSink*>(self);
        sink->records.emplace_back(record, record + c->getRecordSize());
    }
    void subscribe(YOL::v1::EventClass* c) {
        cls = c;
        ASSERT_EQ(c->registerCallback(&RecordSink::callback, this), 0u);
    }
};

template <class T>
T read(const std::vector<uint8_t>& record, size_t offset) {
    T value;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

TEST(EventSource, ConstructorRefusesNullTexts) {
    EXPECT_THROW(EventSourceBase(nullptr, "d"), std::logic_error);
    EXPECT_THROW(EventSourceBase("n", nullptr), std::logic_error);
}

TEST(EventSource, ClassLayoutAndIds) {
    EventSource<uint64_t, const char*, bool> s("S", "");
    s.addField("addr", "", 0, 8, 0);
    s.addField("text", "", YOL::v1::FIELD_TYPE_STRING, 0, 64);
    s.addField("ns", "", YOL::v1::FIELD_TYPE_BOOL, 1, 0);
    EXPECT_EQ(s.getField(0)->getMaxSize(), 8); // a fixed field's maximum is its size

    YOL::v1::EventClass* all = s.createEventClass(0x7);
    EXPECT_GE(all->getId(), 1); // the first class of the process has 1; others of the process may be older
    EXPECT_EQ(all->getRecordSize(), 2u + 8 + 66 + 1);
    EXPECT_EQ(all->getFieldOffset(0), 2u);
    EXPECT_EQ(all->getFieldOffset(1), 12u);
    EXPECT_EQ(all->getFieldOffset(2), 76u);
    EXPECT_EQ(all->getFieldOffset(3), 0u);
    EXPECT_EQ(all->getFieldIndex("ns"), 2);
    EXPECT_EQ(s.createEventClass(0x7), all); // same mask, same class, no new id

    EventSource<> other("O", "");
    YOL::v1::EventClass* next = other.createEventClass(0);
    EXPECT_EQ(next->getId(), all->getId() + 1); // ids are process-wide, in the order classes are made

    // Bits above the last field count but select nothing.
    YOL::v1::EventClass* wide = s.createEventClass(0x15);
    EXPECT_EQ(wide->getNumFields(), 3u);
    EXPECT_EQ(wide->getField(0), s.getField(0));
    EXPECT_EQ(wide->getField(1), s.getField(2));
    EXPECT_EQ(wide->getField(2), nullptr);
    EXPECT_EQ(wide->getRecordSize(), 2u + 8 + 1);
    EXPECT_EQ(wide->getFieldIndex("text"), -1);
    EXPECT_EQ(wide->getFieldIndex("missing"), -1);
    EXPECT_EQ(s.getCombinedClassMask(), 0x17u);
}

TEST(EventSource, RecordHoldsSelectedFieldsOnly) {
    EventSource<unsigned long, bool, unsigned int> s("ACCESS", "");
    s.addField("addr", "", 0, 8, 0);
    s.addField("ns", "", 2, 1, 0);
    s.addField("index", "", 0, 4, 0);
    RecordSink sink;
    sink.subscribe(s.createEventClass(0x5));
    s.fire(0x1122334455667788ul, true, 0xAABBCCDDu);
    ASSERT_EQ(sink.records.size(), 1u);
    const auto& r = sink.records[0];
    ASSERT_EQ(r.size(), 14u);
    EXPECT_EQ(read<uint16_t>(r, 0), sink.cls->getId());
    EXPECT_EQ(read<uint64_t>(r, 2), 0x1122334455667788u);
    EXPECT_EQ(read<uint32_t>(r, 10), 0xAABBCCDDu);
}

TEST(EventSource, VariableSizeSlots) {
    // A text of 64 bytes, a byte array of 16, and a 4-byte field behind them.
    EventSource<const char*, size_and_pointer<16>, unsigned int> s("VAR", "");
    s.addField("text", "", YOL::v1::FIELD_TYPE_STRING, 0, 64);
    s.addField("data", "", 0, 0, 16);
    s.addField("tail", "", 0, 4, 0);
    RecordSink sink;
    sink.subscribe(s.createEventClass(0x7));
    ASSERT_EQ(sink.cls->getRecordSize(), 2u + 66 + 18 + 4);
    const uint64_t tailOffset = sink.cls->getFieldOffset(2);
    ASSERT_EQ(tailOffset, 86u);

    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    const std::string longText(100, 'x');

    struct Case {
        const char* text;
        int64_t count;
        uint16_t textLength;
        uint16_t dataLength;
    } cases[] = {
        {"abc", 20, 4, 16},             // short text; byte array cut to its maximum
        {longText.c_str(), 5, 64, 5},   // text cut: 63 characters and a NUL
        {nullptr, -1, 1, 0},            // null text recorded empty; negative count carries no bytes
    };
    for (const Case& c : cases) {
        sink.records.clear();
        s.fire(c.text, size_and_pointer<16>(c.count, bytes), 0x01020304u);
        ASSERT_EQ(sink.records.size(), 1u);
        const auto& r = sink.records[0];
        EXPECT_EQ(read<uint16_t>(r, 2), c.textLength);
        const std::string expectedText = c.text ? std::string(c.text).substr(0, c.textLength - 1) : "";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[4])), expectedText);
        EXPECT_EQ(read<uint16_t>(r, 68), c.dataLength);
        EXPECT_EQ(0, std::memcmp(&r[70], bytes, c.dataLength));
        // The field behind the variable slots stays at its class offset whatever the lengths.
        EXPECT_EQ(read<uint32_t>(r, tailOffset), 0x01020304u);
    }
}

// Integers and bounded texts, one argument per field: every class gets the fields it selects at
// its own offsets, a text cut to its room with its length, whatever the other classes select.
TEST(EventSource, BoundedTextsAndIntegersFillEachClassAtItsOffsets) {
    EventSource<uint64_t, const char*, bool, unsigned int> s("MIX", "");
    s.addField("addr", "", 0, 8, 0);
    s.addField("text", "", YOL::v1::FIELD_TYPE_STRING, 0, 8);
    s.addField("flag", "", YOL::v1::FIELD_TYPE_BOOL, 1, 0);
    s.addField("tail", "", 0, 4, 0);
    const uint32_t masks[] = {0xF, 0xA, 0x4, 0x1};
    RecordSink sinks[4];
    for (int n = 0; n < 4; ++n)
        sinks[n].subscribe(s.createEventClass(masks[n]));
    const std::string cut = "0123456"; // 7 characters and the NUL fill the room of 8
    for (const char* text : {"abc", "0123456789", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text ? text : "(null)");
        s.fire(0x1122334455667788u, text, true, 0xa1b2c3d4u);
        const std::string expected = !text ? "" : std::strlen(text) < 8 ? std::string(text) : cut;
        for (RecordSink& sink : sinks) {
            ASSERT_EQ(1u, sink.records.size());
            const std::vector<uint8_t>& r = sink.records.back();
            ASSERT_EQ(sink.cls->getRecordSize(), r.size());
            EXPECT_EQ(sink.cls->getId(), read<uint16_t>(r, 0));
            if (const uint64_t at = sink.cls->getFieldOffset(sink.cls->getFieldIndex("addr"))) {
                EXPECT_EQ(0x1122334455667788u, read<uint64_t>(r, at));
            }
            if (const uint64_t at = sink.cls->getFieldOffset(sink.cls->getFieldIndex("text"))) {
                EXPECT_EQ(expected.size() + 1, read<uint16_t>(r, at - 2));
                EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(&r[at])));
            }
            if (const uint64_t at = sink.cls->getFieldOffset(sink.cls->getFieldIndex("flag"))) {
                EXPECT_EQ(1, r[at]);
            }
            if (const uint64_t at = sink.cls->getFieldOffset(sink.cls->getFieldIndex("tail"))) {
                EXPECT_EQ(0xa1b2c3d4u, read<uint32_t>(r, at));
            }
            sink.records.clear();
        }
    }
}

TEST(EventSource, UnboundedFieldsNeverOverrunTheBuffer) {
    EventSource<const char*, size_and_pointer<0xFFFF>> s("BIG", "");
    s.addField("text", "", YOL::v1::FIELD_TYPE_STRING, 0, 0); // no maximum
    s.addField("data", "", 0, 0, 0);
    RecordSink sink;
    YOL::v1::EventClass* c = s.createEventClass(0x3);
    c->registerCallback(
        [](void* self, const YOL::v1::EventClass*, const uint8_t* record) {
            auto* sink = static_cast<RecordSink*>(self);
            uint16_t textLength, dataLength;
            std::memcpy(&textLength, record + 2, 2);
            std::memcpy(&dataLength, record + 4 + textLength, 2);
            sink->records.push_back({static_cast<uint8_t>(textLength & 0xff), static_cast<uint8_t>(textLength >> 8),
                                     static_cast<uint8_t>(dataLength & 0xff), static_cast<uint8_t>(dataLength >> 8)});
        },
        &sink);
    const std::string text(70000, 't');
    std::vector<uint8_t> data(70000, 0xAB);
    s.fire(text.c_str(), size_and_pointer<0xFFFF>(static_cast<int64_t>(data.size()), data.data()));
    s.fire("abc", size_and_pointer<0xFFFF>(3, data.data()));
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0], (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff})); // 65535 each, never wrapped
    EXPECT_EQ(sink.records[1], (std::vector<uint8_t>{4, 0, 3, 0}));
}

TEST(EventSource, SixteenByteFieldTakesTwoValues) {
    EventSourceBase s("WIDE", "");
    s.addField("value", "", 0, 16, 0);
    s.addField("after", "", 0, 1, 0);
    RecordSink sink;
    YOL::v1::EventClass* c = s.createEventClass(0x3);
    sink.subscribe(c);
    s.beginRecord(static_cast<vk::VKEventClass*>(c));
    s.putField(uint64_t(0x1111));
    s.putField(uint64_t(0x2222));
    s.putField(uint8_t(0x33));
    s.invokeCallbacks(static_cast<vk::VKEventClass*>(c));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(read<uint64_t>(sink.records[0], 2), 0x1111u);
    EXPECT_EQ(read<uint64_t>(sink.records[0], 10), 0x2222u);
    EXPECT_EQ(sink.records[0][18], 0x33);
}

enum class Space : int { Secure = 0, NonSecure = 1, Realm = 2 };

TEST(EventSource, TwoClassesEachGetTheirOwnRecord) {
    EventSource<unsigned int, Space> s("TWO", "");
    s.addField("a", "", 0, 4, 0);
    s.addField("space", "", 0, 4, 0);
    RecordSink first, second;
    first.subscribe(s.createEventClass(0x1));
    second.subscribe(s.createEventClass(0x2));
    s.fire(7u, Space::Realm);
    ASSERT_EQ(first.records.size(), 1u);
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_EQ(read<uint16_t>(first.records[0], 0), first.cls->getId());
    EXPECT_EQ(read<uint32_t>(first.records[0], 2), 7u);
    EXPECT_EQ(read<uint16_t>(second.records[0], 0), second.cls->getId());
    EXPECT_EQ(read<uint32_t>(second.records[0], 2), 2u);
}

TEST(EventSource, PointerIntoAnEightByteField) {
    EventSource<const void*, unsigned char> s("PTR", "");
    s.addField("where", "", 0, 8, 0);
    s.addField("tag", "", 0, 1, 0);
    RecordSink all, tagOnly;
    all.subscribe(s.createEventClass(0x3));
    tagOnly.subscribe(s.createEventClass(0x2));
    int object = 0;
    s.fire(&object, 0x5a);
    ASSERT_EQ(all.records.size(), 1u);
    EXPECT_EQ(read<const void*>(all.records[0], 2), &object);
    EXPECT_EQ(all.records[0][10], 0x5a);
    // Not selected: nothing written, the next field stays at its offset.
    ASSERT_EQ(tagOnly.records.size(), 1u);
    EXPECT_EQ(tagOnly.records[0].size(), 3u);
    EXPECT_EQ(tagOnly.records[0][2], 0x5a);
}

TEST(EventSource, MoreArgumentsThanFieldsAreDropped) {
    EventSource<unsigned int, unsigned int> s("SHORT", "");
    s.addField("a", "", 0, 4, 0);
    RecordSink sink;
    sink.subscribe(s.createEventClass(0xFFFFFFFF));
    s.fire(1u, 2u);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].size(), 6u);
}

TEST(EventSource, ActivationFollowsSubscriptions) {
    EventSource<unsigned int> s("ACT", "");
    s.addField("a", "", 0, 4, 0);
    bool before = true, after = true;
    s.registerActiveFlag(&before);
    EXPECT_FALSE(before);
    YOL::v1::EventClass* c = s.createEventClass(1);
    RecordSink sink;
    sink.subscribe(c);
    EXPECT_TRUE(s.isActive());
    EXPECT_TRUE(before);
    s.registerActiveFlag(&after); // an active source sets the flag at once
    EXPECT_TRUE(after);
    s.registerActiveFlag(nullptr);
    EXPECT_EQ(c->unregisterCallback(&RecordSink::callback, &sink), 0u);
    EXPECT_FALSE(s.isActive());
    EXPECT_FALSE(before);
    EXPECT_FALSE(after);
    EXPECT_EQ(c->unregisterCallback(&RecordSink::callback, &sink), 3u);

    uint64_t count64 = 0;
    uint32_t count32 = 0;
    EXPECT_EQ(s.removeEventCountPointer(&count64), 3u);
    EXPECT_EQ(s.addEventCountPointer(&count64), 0u);
    EXPECT_EQ(s.addEventCountPointer32(&count32), 0u);
    EXPECT_EQ(s.addEventCountPointer32(&count32), 0u); // twice: counted twice
    EXPECT_TRUE(before);
    s.fire(1u);
    s.fire(2u);
    EXPECT_EQ(count64, 2u);
    EXPECT_EQ(count32, 4u);
    EXPECT_EQ(s.getEventCount(), 2u);
    s.resetEventClassCounters();
    EXPECT_TRUE(s.isActive()); // until the next update
    s.updateActivation();
    EXPECT_FALSE(s.isActive());
    s.fire(3u); // inactive: nothing counted
    EXPECT_EQ(count64, 2u);
    EXPECT_EQ(s.getEventCount(), 2u);
}

// Removes itself, and optionally another registration, from inside a callback.
struct SelfRemover {
    YOL::v1::EventClass* cls = nullptr;
    int calls = 0;
    SelfRemover* alsoRemove = nullptr;
    static void callback(void* p, const YOL::v1::EventClass*, const uint8_t*) {
        auto* self = static_cast<SelfRemover*>(p);
        ++self->calls;
        self->cls->unregisterCallback(&SelfRemover::callback, self);
        if (self->alsoRemove)
            self->cls->unregisterCallback(&SelfRemover::callback, self->alsoRemove);
    }
};

TEST(EventSource, CallbackRemovalDuringAPass) {
    EventSource<unsigned int> s("NEST", "");
    s.addField("a", "", 0, 4, 0);
    YOL::v1::EventClass* c = s.createEventClass(1);
    SelfRemover first, third;
    RecordSink middle;
    first.cls = third.cls = c;
    first.alsoRemove = &third; // removes a later one: it is not called in this pass
    c->registerCallback(&SelfRemover::callback, &first);
    middle.subscribe(c);
    c->registerCallback(&SelfRemover::callback, &third);
    s.fire(1u);
    s.fire(2u);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(third.calls, 0);
    EXPECT_EQ(middle.records.size(), 2u);
    EXPECT_TRUE(s.isActive());
}

// Fires the same source again from its callback, once.
struct Refire {
    EventSource<unsigned int>* source;
    std::vector<unsigned> seen;
    static void callback(void* p, const YOL::v1::EventClass*, const uint8_t* record) {
        auto* self = static_cast<Refire*>(p);
        unsigned v;
        std::memcpy(&v, record + 2, 4);
        self->seen.push_back(v);
        if (v == 1)
            self->source->fire(2u);
    }
};

TEST(EventSource, CallbacksMayFireAgain) {
    EventSource<unsigned int> s("AGAIN", "");
    s.addField("a", "", 0, 4, 0);
    Refire r{&s, {}};
    s.createEventClass(1)->registerCallback(&Refire::callback, &r);
    s.fire(1u);
    EXPECT_EQ(r.seen, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(s.getEventCount(), 2u);
}

struct CountingCounter : vk::EventCounter {
    explicit CountingCounter(uint32_t value) : vk::EventCounter(value) {}
    void onTargetReached() override { ++reached; }
    int reached = 0;
};

TEST(EventSource, EventCountersAreToldWhenDue) {
    EventSource<> s("COUNT", "");
    uint64_t keepActive = 0;
    s.addEventCountPointer(&keepActive);
    for (int i = 0; i < 10; ++i)
        s.fire();
    // A far counter first, then a near one: the near one is due before the far one's target.
    CountingCounter far(static_cast<uint32_t>(-100)), near(static_cast<uint32_t>(-3));
    s.addEventCounter(&far);
    s.addEventCounter(&near);
    EXPECT_EQ(near.getCount(), static_cast<uint32_t>(-3));
    for (int i = 0; i < 3; ++i)
        s.fire();
    EXPECT_EQ(near.reached, 1);
    EXPECT_EQ(near.getCount(), 0u);
    EXPECT_EQ(far.reached, 0);
    for (int i = 0; i < 97; ++i)
        s.fire();
    EXPECT_EQ(far.reached, 1);
    EXPECT_EQ(near.reached, 1);

    s.removeEventCounter(&near);
    EXPECT_EQ(near.getSource(), nullptr);
    EXPECT_EQ(near.getCount(), 97u); // kept as a local count

    // Moving the event count makes the counters due from the new count on.
    far.setValue(0);
    CountingCounter again(static_cast<uint32_t>(-2));
    s.addEventCounter(&again);
    s.setEventCount(1000);
    EXPECT_EQ(again.getCount(), 1000u - 2 - 110);
    s.setEventCount(110);
    s.fire();
    s.fire();
    EXPECT_EQ(again.reached, 1);
}

TEST(EventSource, CountersOutliveOrPrecedeTheirSource) {
    CountingCounter survivor(0);
    {
        EventSource<> s("GONE", "");
        s.addEventCounter(&survivor);
        EXPECT_TRUE(s.isActive());
        s.fire();
        s.fire();
        {
            CountingCounter shortLived(5);
            s.addEventCounter(&shortLived);
        } // leaves the source on destruction
        s.fire();
    }
    EXPECT_EQ(survivor.getSource(), nullptr);
    EXPECT_EQ(survivor.getCount(), 3u);
}

TEST(EventSource, EnumTablesStaySortedAndUnique) {
    EventSourceBase s("ENUM", "");
    int32_t i = s.addField("state", "", YOL::v1::FIELD_TYPE_ENUM, 4, 0);
    EXPECT_TRUE(s.addFieldEnumValue(i, 3, "three"));
    EXPECT_TRUE(s.addFieldEnumValue(i, 1, "one"));
    EXPECT_TRUE(s.addFieldEnumValue(i, 2, "two"));
    EXPECT_FALSE(s.addFieldEnumValue(i, 1, "uno"));
    EXPECT_FALSE(s.addFieldEnumValue(5, 1, "x"));
    const YOL::v1::EventFieldType* f = s.getField(i);
    ASSERT_EQ(f->getNumEnumElements(), 3u);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(f->getEnumElement(k).value, k + 1);
    EXPECT_STREQ(f->lookupEnumValue(1), "one");
    EXPECT_TRUE(s.setFieldEnumName(i, 2, "deux"));
    EXPECT_STREQ(f->lookupEnumValue(2), "deux");
    EXPECT_TRUE(s.removeFieldEnumValue(i, 3));
    EXPECT_FALSE(s.removeFieldEnumValue(i, 3));
    EXPECT_EQ(f->lookupEnumValue(3), nullptr);
    EXPECT_EQ(s.getField(-1), nullptr);
    EXPECT_EQ(s.getField(1), nullptr);
    EXPECT_EQ(s.getFieldByName("state"), f);
}

TEST(EventSource, FieldsAddedAfterActivationStillFit) {
    EventSource<const char*, const char*> s("LATE", "");
    s.addField("a", "", YOL::v1::FIELD_TYPE_STRING, 0, 8);
    RecordSink sink;
    sink.subscribe(s.createEventClass(0x1)); // allocates the buffer
    s.addField("b", "", YOL::v1::FIELD_TYPE_STRING, 0, 4000);
    sink.subscribe(s.createEventClass(0x3));
    const std::string text(5000, 'b');
    s.fire("a", text.c_str());
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(read<uint16_t>(sink.records[1], 12), 4000u);
}

// The integer firing writes what the field-by-field puts write: twin sources, one fired, one driven
// put by put, for every selection of fields of several layouts (fewer fields than arguments, a
// variable-size field, a sixteen-byte one).
TEST(EventSource, IntegerFiringWritesWhatThePutsWrite) {
    struct Layout {
        std::vector<uint16_t> sizes; // 0: a byte array with a 6-byte maximum
    };
    const Layout layouts[] = {{{8, 1, 4, 2}}, {{1, 2}}, {{4, 4, 8, 1}}, {{2, 8, 0, 4}}, {{16, 4}}, {{8}}};
    const uint64_t values[4] = {0x1122334455667788u, 0x99, 0xAABBCCDD, 0xEEFF};
    for (const Layout& layout : layouts) {
        const uint32_t fields = static_cast<uint32_t>(layout.sizes.size());
        for (uint32_t mask = 1; mask < (1u << fields); ++mask) {
            EventSource<uint64_t, uint8_t, uint32_t, uint16_t> fired("FIRED", "");
            EventSource<uint64_t, uint8_t, uint32_t, uint16_t> put("PUT", "");
            for (uint16_t size : layout.sizes) {
                fired.addField("f", "", 0, size, size ? 0 : 6);
                put.addField("f", "", 0, size, size ? 0 : 6);
            }
            RecordSink fromFire, fromPuts;
            fromFire.subscribe(fired.createEventClass(mask));
            fromPuts.subscribe(put.createEventClass(mask));
            fired.fire(values[0], uint8_t(values[1]), uint32_t(values[2]), uint16_t(values[3]));
            auto* cls = static_cast<vk::VKEventClass*>(const_cast<YOL::v1::EventClass*>(fromPuts.cls));
            put.beginRecord(cls);
            put.putField(values[0]);
            put.putField(uint8_t(values[1]));
            put.putField(uint32_t(values[2]));
            put.putField(uint64_t(values[3]));
            put.invokeCallbacks(cls);
            ASSERT_EQ(fromFire.records.size(), 1u);
            ASSERT_EQ(fromPuts.records.size(), 1u);
            const auto& a = fromFire.records[0];
            const auto& b = fromPuts.records[0];
            ASSERT_EQ(a.size(), b.size()) << "layout " << fields << " mask " << mask;
            // Past the class id, which differs between the twins.
            EXPECT_TRUE(std::equal(a.begin() + 2, a.end(), b.begin() + 2))
                << "layout " << fields << " mask " << mask;
        }
    }
}

// A lone listener is served the short way; anything that joins it is served as well.
TEST(EventSource, ListenersJoiningALoneCallbackAreServed) {
    EventSource<unsigned int> s("JOIN", "");
    s.addField("a", "", 0, 4, 0);
    RecordSink first, second;
    YOL::v1::EventClass* firstClass = s.createEventClass(1);
    first.subscribe(firstClass);
    s.fire(1u);
    uint64_t count = 0;
    s.addEventCountPointer(&count);
    s.fire(2u);
    EXPECT_EQ(count, 1u);
    second.subscribe(s.createEventClass(0));
    s.fire(3u);
    EXPECT_EQ(first.records.size(), 3u);
    EXPECT_EQ(second.records.size(), 1u);
    EXPECT_EQ(firstClass->unregisterCallback(&RecordSink::callback, &first), 0u);
    s.removeEventCountPointer(&count);
    s.fire(4u);
    EXPECT_EQ(first.records.size(), 3u);
    EXPECT_EQ(second.records.size(), 2u);
    EXPECT_EQ(s.getEventCount(), 4u);
}

TEST(EventSource, ALoneCallbackMayRemoveItself) {
    EventSource<unsigned int> s("ALONE", "");
    s.addField("a", "", 0, 4, 0);
    SelfRemover only;
    only.cls = s.createEventClass(1);
    only.cls->registerCallback(&SelfRemover::callback, &only);
    s.fire(1u);
    s.fire(2u);
    EXPECT_EQ(only.calls, 1);
    EXPECT_FALSE(s.isActive());
}

struct Thrower {
    int calls = 0;
    static void callback(void* p, const YOL::v1::EventClass*, const uint8_t*) {
        if (++static_cast<Thrower*>(p)->calls == 1) throw std::runtime_error("listener failed");
    }
};

// A throwing callback leaves the source usable, alone or among others that remove themselves.
TEST(EventSource, AThrowingCallbackLeavesTheSourceUsable) {
    for (bool alone : {true, false}) {
        EventSource<unsigned int> s("THROW", "");
        s.addField("a", "", 0, 4, 0);
        YOL::v1::EventClass* c = s.createEventClass(1);
        Thrower thrower;
        SelfRemover remover;
        remover.cls = c;
        if (!alone) c->registerCallback(&SelfRemover::callback, &remover);
        c->registerCallback(&Thrower::callback, &thrower);
        EXPECT_THROW(s.fire(1u), std::runtime_error);
        s.fire(2u);
        EXPECT_EQ(thrower.calls, 2);
        EXPECT_EQ(remover.calls, alone ? 0 : 1);
        // The removal made during the failed pass is complete: one live callback is left.
        EXPECT_EQ(static_cast<vk::VKEventClass*>(c)->getNumLiveCallbacks(), 1u);
        EXPECT_EQ(c->unregisterCallback(&Thrower::callback, &thrower), 0u);
        EXPECT_FALSE(s.isActive());
    }
}

} // namespace

namespace {

using TypedMix = EventSource<uint64_t, const char*, size_and_pointer<6>, uint16_t, bool>;

void addMixFields(EventSourceBase& s) {
    s.addField("addr", "", 0, 8, 0);
    s.addField("text", "", YOL::v1::FIELD_TYPE_STRING, 0, 5);
    s.addField("data", "", 0, 0, 6);
    s.addField("half", "", 0, 2, 0);
    s.addField("flag", "", YOL::v1::FIELD_TYPE_BOOL, 1, 0);
}

} // namespace

// A typed firing of texts and bytes writes the bytes the untyped firing of the same arguments
// writes, every byte of the record, for every selection, with or without count pointers; its
// count pointers and event count follow every firing.
TEST(EventSource, TypedFiringWritesWhatTheUntypedFiringWrites) {
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Firing {
        const char* text;
        int64_t count;
        const void* data;
    } firings[] = {{"abcdefgh", 10, bytes}, {"ab", 3, bytes}, {nullptr, -1, bytes}, {"", 4, nullptr},
                   {"abcd", 6, bytes},      {"x", 0, bytes}};
    for (bool counted : {false, true}) {
        for (uint32_t mask = 0; mask < 32; ++mask) {
            SCOPED_TRACE("mask " + std::to_string(mask) + (counted ? " counted" : ""));
            TypedMix typed("TYPED", "");
            EventSource<> untyped("UNTYPED", "");
            addMixFields(typed);
            addMixFields(untyped);
            RecordSink fromTyped, fromUntyped;
            fromTyped.subscribe(typed.createEventClass(mask));
            fromUntyped.subscribe(untyped.createEventClass(mask));
            uint64_t count64 = 0;
            uint32_t count32 = 0;
            if (counted) {
                typed.addEventCountPointer(&count64);
                typed.addEventCountPointer32(&count32);
            }
            uint64_t n = 0;
            for (const Firing& f : firings) {
                const uint64_t addr = 0x1122334455667788u + n++;
                typed.fire(addr, f.text, size_and_pointer<6>(f.count, f.data), uint16_t(0xBEEF), n % 2 == 0);
                const vk::TraceArg args[] = {
                    {vk::TraceArg::UnsignedLong, 0, addr, nullptr},
                    {vk::TraceArg::String, 0, 0, f.text},
                    {vk::TraceArg::Bytes, 6, static_cast<uint64_t>(f.count), f.data},
                    {vk::TraceArg::UnsignedShort, 0, 0xBEEF, nullptr},
                    {vk::TraceArg::Bool, 0, n % 2 == 0, nullptr}};
                untyped.fireArgs(args, 5);
            }
            ASSERT_EQ(fromTyped.records.size(), std::size(firings));
            ASSERT_EQ(fromUntyped.records.size(), std::size(firings));
            // Past the class id, which differs between the twins.
            for (size_t i = 0; i < std::size(firings); ++i)
                EXPECT_EQ(std::vector<uint8_t>(fromTyped.records[i].begin() + 2, fromTyped.records[i].end()),
                          std::vector<uint8_t>(fromUntyped.records[i].begin() + 2, fromUntyped.records[i].end()))
                    << "firing " << i;
            EXPECT_EQ(count64, counted ? std::size(firings) : 0u);
            EXPECT_EQ(count32, counted ? std::size(firings) : 0u);
            EXPECT_EQ(typed.getEventCount(), std::size(firings));
        }
    }
}

// A text given with its length writes what the same text given alone writes, every byte of the
// record, in a field with room to spare, with room for the text but not its NUL, and with less, for
// every selection, counted or not.
TEST(EventSource, ATextOfKnownLengthWritesWhatTheTextWrites) {
    constexpr unsigned kLength = 6;
    const char* const texts[] = {"abcdef", "ghijkl", "012345"};
    for (uint32_t room : {64u, kLength + 1, kLength, 3u}) {
        for (bool counted : {false, true}) {
            for (uint32_t mask = 0; mask < 4; ++mask) {
                SCOPED_TRACE("room " + std::to_string(room) + " mask " + std::to_string(mask) +
                             (counted ? " counted" : ""));
                EventSource<vk::text_of_length<kLength>, uint32_t> known("KNOWN", "");
                EventSource<const char*, uint32_t> plain("PLAIN", "");
                for (EventSourceBase* s :
                     {static_cast<EventSourceBase*>(&known), static_cast<EventSourceBase*>(&plain)}) {
                    s->addField("text", "", YOL::v1::FIELD_TYPE_STRING, 0, room);
                    s->addField("word", "", 0, 4, 0);
                }
                RecordSink fromKnown, fromPlain;
                fromKnown.subscribe(known.createEventClass(mask));
                fromPlain.subscribe(plain.createEventClass(mask));
                uint64_t count = 0;
                if (counted) known.addEventCountPointer(&count);
                uint32_t n = 0;
                for (const char* text : texts) {
                    known.fire(vk::text_of_length<kLength>(text), 0xC0DE0000u + n);
                    plain.fire(text, 0xC0DE0000u + n++);
                }
                ASSERT_EQ(fromKnown.records.size(), std::size(texts));
                ASSERT_EQ(fromPlain.records.size(), std::size(texts));
                for (size_t i = 0; i < std::size(texts); ++i)
                    EXPECT_EQ(
                        std::vector<uint8_t>(fromKnown.records[i].begin() + 2, fromKnown.records[i].end()),
                        std::vector<uint8_t>(fromPlain.records[i].begin() + 2, fromPlain.records[i].end()))
                        << "firing " << i;
                EXPECT_EQ(count, counted ? std::size(texts) : 0u);
            }
        }
    }
}

// A lone listener of texts is served the short way; whatever joins it later is served as well:
// another class, a counter, a listener that removes itself, a new field.
TEST(EventSource, ListenersJoiningALoneTypedCallbackAreServed) {
    TypedMix s("JOIN", "");
    addMixFields(s);
    RecordSink first, second;
    first.subscribe(s.createEventClass(0x1F));
    const uint8_t data[2] = {7, 8};
    auto fire = [&](uint64_t n) { s.fire(n, "t", size_and_pointer<6>(2, data), uint16_t(1), true); };
    fire(1);
    fire(2);
    uint64_t count = 0;
    s.addEventCountPointer(&count);
    fire(3);
    EXPECT_EQ(count, 1u);
    second.subscribe(s.createEventClass(0x3));
    fire(4);
    EXPECT_EQ(first.records.size(), 4u);
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_EQ(read<uint64_t>(second.records[0], 2), 4u);
    CountingCounter due(static_cast<uint32_t>(-2));
    s.addEventCounter(&due);
    fire(5);
    fire(6);
    EXPECT_EQ(due.reached, 1);
    s.removeEventCounter(&due);
    EXPECT_EQ(const_cast<YOL::v1::EventClass*>(second.cls)->unregisterCallback(&RecordSink::callback, &second),
              0u);
    SelfRemover remover;
    remover.cls = s.createEventClass(0x1);
    remover.cls->registerCallback(&SelfRemover::callback, &remover);
    fire(7);
    fire(8);
    EXPECT_EQ(remover.calls, 1);
    s.addField("late", "", 0, 4, 0);
    fire(9);
    EXPECT_EQ(first.records.size(), 9u);
    EXPECT_EQ(second.records.size(), 3u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(s.getEventCount(), 9u);
    EXPECT_EQ(read<uint64_t>(first.records.back(), 2), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&first.records.back()[2 + 8 + 2])), "t");
}

namespace {

// Logs the integers, texts and ends of events it is handed (the sources here fire no other kind).
struct EventLog : vk::BypassTraceConsumer {
    std::vector<std::string> calls;
    int cookie = 0;
    void putBool(void*, uint32_t, bool) override {}
    void putChar(void*, uint32_t, char) override {}
    void putSignedChar(void*, uint32_t, signed char) override {}
    void putUnsignedChar(void*, uint32_t, unsigned char) override {}
    void putShort(void*, uint32_t, short) override {}
    void putUnsignedShort(void*, uint32_t, unsigned short) override {}
    void putInt(void*, uint32_t, int) override {}
    void putUnsignedInt(void*, uint32_t, unsigned int v) override { calls.push_back(std::to_string(v)); }
    void putLong(void*, uint32_t, long) override {}
    void putUnsignedLong(void*, uint32_t, unsigned long) override {}
    void putLongLong(void*, uint32_t, long long) override {}
    void putUnsignedLongLong(void*, uint32_t, unsigned long long) override {}
    void putBytes(void*, uint32_t, const uint8_t*, uint32_t) override {}
    void putString(void*, uint32_t, const char* v) override { calls.push_back(v); }
    void putPointer(void*, uint32_t, const void*) override {}
    void putEnum(void*, uint32_t, uint64_t, uint32_t) override {}
    void endEvent(void*) override { calls.push_back("end"); }
    void registerSource(EventSourceBase* source) override { source->setBypassConsumer(this, &cookie, true); }
    void unregisterSource(EventSourceBase*, void*) override {}
    void addSource(EventSourceBase* source) override { source->setBypassConsumer(this, nullptr, true); }
};

void countCall(void* calls, const YOL::v1::EventClass*, const uint8_t*) {
    ++*static_cast<int*>(calls);
}

} // namespace

// A bypass set on a source whose lone listener is served the short way gets every later event,
// for integers and for texts alike; the listener keeps its calls.
TEST(EventSource, ABypassJoiningALoneListenerIsServed) {
    EventLog log;
    EventSource<unsigned int> numbers("NUMBERS", "");
    EventSource<const char*> texts("TEXTS", "");
    numbers.addField("a", "", 0, 4, 0);
    texts.addField("t", "", YOL::v1::FIELD_TYPE_STRING, 0, 8);
    for (EventSourceBase* s : {static_cast<EventSourceBase*>(&numbers), static_cast<EventSourceBase*>(&texts)})
        s->setBypassConsumer(nullptr, nullptr, false); // no bypass, whatever the environment says
    int calls = 0;
    numbers.createEventClass(1)->registerCallback(&countCall, &calls);
    texts.createEventClass(1)->registerCallback(&countCall, &calls);
    for (int i = 0; i < 3; ++i) {
        numbers.fire(1u);
        texts.fire("x");
    }
    log.addSource(&numbers);
    log.addSource(&texts);
    numbers.fire(2u);
    texts.fire("y");
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"2", "end", "y", "end"}));
    numbers.setBypassConsumer(nullptr, nullptr, false);
    texts.setBypassConsumer(nullptr, nullptr, false);
}

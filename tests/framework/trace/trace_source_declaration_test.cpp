// Declared trace sources: fields from argument types, labels, defaults, and a full record.
#include "framework/trace/component_trace.h"
#include "framework/trace/trace_source_declaration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct CACHE_READ_MISS_t : trace_source_t<void(bool, unsigned long)> {
    void describe() override {
        describeSource("CACHE_READ_MISS", "A line read miss occurred");
        describeField(0, "ns", trace_source_details::field_description("Non-secure."));
        describeField(1, "addr", trace_source_details::field_description("Address of transaction"));
    }
};

enum PASpace : int { S = 0, NS = 1, RT = 2, RL = 3 };

// Every argument kind of the declarations, with labels on two of them.
struct register_write_t
    : trace_source_t<void(bool, unsigned char, unsigned short, unsigned int, unsigned long, PASpace,
                          trace_fixed_length_string<64>, vk::size_and_pointer<16>)> {
    void describe() override {
        describeSource("REGISTER_WRITE", "A register was written");
        describeField(0, "secure", trace_source_details::field_description("Secure access.")
                                       .addFieldEnumValue(0, "no")
                                       .addFieldEnumValue(1, "yes"));
        describeField(1, "width", trace_source_details::field_description("Width."));
        describeField(2, "id", trace_source_details::field_description("Id."));
        auto states = trace_source_details::field_description("State.")
                          .addFieldEnumValue(3, "three")
                          .addFieldEnumValue(1, "one")
                          .addFieldEnumValue(2, "two")
                          .addFieldEnumValue(1, "uno");
        if (!vk::lookupEnumLabel(states, 0))
            states.addFieldEnumValue(0, "zero");
        describeField(3, "state", states);
        describeField(4, "addr", trace_source_details::field_description("Address."));
        describeField(5, "pas", trace_source_details::field_description("Space.")
                                    .addFieldEnumValue(0, "S")
                                    .addFieldEnumValue(1, "NS")
                                    .addFieldEnumValue(2, "RT")
                                    .addFieldEnumValue(3, "RL"));
        describeField(6, "name", trace_source_details::field_description("Register name."));
        describeField(7, "data", trace_source_details::field_description("Bytes written."));
    }
};

TEST(TraceSourceDeclaration, ReadMissFields) {
    CACHE_READ_MISS_t s;
    s.describe();
    EXPECT_STREQ(s.getName(), "CACHE_READ_MISS");
    EXPECT_STREQ(s.getDescription(), "A line read miss occurred");
    ASSERT_EQ(s.getNumFields(), 2u);
    struct Expected {
        const char* name;
        const char* description;
        uint32_t type;
        uint16_t size;
        uint16_t max;
    } expected[] = {{"ns", "Non-secure.", 2, 1, 1}, {"addr", "Address of transaction", 0, 8, 8}};
    for (int i = 0; i < 2; ++i) {
        const YOL::v1::EventFieldType* f = s.getField(i);
        EXPECT_EQ(f->getIndex(), i);
        EXPECT_STREQ(f->getName(), expected[i].name);
        EXPECT_STREQ(f->getDescription(), expected[i].description);
        EXPECT_EQ(f->getType(), expected[i].type);
        EXPECT_EQ(f->getSize(), expected[i].size);
        EXPECT_EQ(f->getMaxSize(), expected[i].max);
    }
}

TEST(TraceSourceDeclaration, NameSetBeforeDescribeStays) {
    CACHE_READ_MISS_t s;
    s.setName("MY_MISS");
    s.describe();
    EXPECT_STREQ(s.getName(), "MY_MISS");
    EXPECT_STREQ(s.getDescription(), "A line read miss occurred");
}

TEST(TraceSourceDeclaration, EveryArgumentKindAndLabels) {
    register_write_t s;
    s.describe();
    ASSERT_EQ(s.getNumFields(), 8u);
    struct Expected {
        uint32_t type;
        uint16_t size;
        uint16_t max;
        uint32_t labels;
    } expected[] = {{3, 1, 1, 2}, {0, 1, 1, 0}, {0, 2, 2, 0}, {3, 4, 4, 4},
                    {0, 8, 8, 0}, {3, 4, 4, 4}, {5, 0, 64, 0}, {0, 0, 16, 0}};
    for (int i = 0; i < 8; ++i) {
        const YOL::v1::EventFieldType* f = s.getField(i);
        EXPECT_EQ(f->getType(), expected[i].type) << i;
        EXPECT_EQ(f->getSize(), expected[i].size) << i;
        EXPECT_EQ(f->getMaxSize(), expected[i].max) << i;
        EXPECT_EQ(f->getNumEnumElements(), expected[i].labels) << i;
    }
    // Labels 3, 1, 2 (1 twice, then the default 0) come back sorted; the first label of a value wins.
    const YOL::v1::EventFieldType* state = s.getField(3);
    const char* order[] = {"zero", "one", "two", "three"};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(state->getEnumElement(k).value, k);
        EXPECT_STREQ(state->getEnumElement(k).label, order[k]);
    }
    EXPECT_STREQ(s.getField(5)->lookupEnumValue(3), "RL");
}

void keepRecord(void* out, const YOL::v1::EventClass* c, const uint8_t* record) {
    static_cast<std::vector<uint8_t>*>(out)->assign(record, record + c->getRecordSize());
}

TEST(TraceSourceDeclaration, FiresIntoASubscribedCallbackWithTheExactLayout) {
    vk::ComponentTrace trace("l2", "1.0");
    register_write_t s;
    s.describe();
    trace.addTraceSource(&s);

    YOL::v1::TraceSource* found = trace.getTraceSource("REGISTER_WRITE");
    ASSERT_EQ(found, &s);
    EXPECT_FALSE(s.isActive());
    // Every field but "width".
    YOL::v1::EventClass* c = found->createEventClass(0xFD);
    std::vector<uint8_t> record;
    ASSERT_EQ(c->registerCallback(&keepRecord, &record), 0u);
    EXPECT_TRUE(s.isActive());

    const uint8_t data[] = {0xde, 0xad, 0xbe, 0xef};
    s.fire(true, 4, 0x1234, 2u, 0x8000F000ul, RL, "CTRL", vk::size_and_pointer<16>(4, data));

    std::vector<uint8_t> expected;
    auto put = [&](const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        expected.insert(expected.end(), b, b + n);
    };
    const uint16_t id = c->getId();
    put(&id, 2);
    expected.push_back(1);                  // secure
    const uint16_t idValue = 0x1234;
    put(&idValue, 2);
    const uint32_t state = 2;
    put(&state, 4);
    const uint64_t addr = 0x8000F000;
    put(&addr, 8);
    const uint32_t pas = 3;
    put(&pas, 4);
    const uint16_t nameLength = 5;
    put(&nameLength, 2);
    put("CTRL", 5);
    expected.resize(expected.size() + 64 - 5); // untouched slot bytes: zero in a fresh buffer
    const uint16_t dataLength = 4;
    put(&dataLength, 2);
    put(data, 4);
    expected.resize(expected.size() + 12);
    ASSERT_EQ(c->getRecordSize(), expected.size());
    EXPECT_EQ(record, expected);
    EXPECT_EQ(c->getFieldOffset(c->getFieldIndex("addr")), 9u);

    c->unregisterCallback(&keepRecord, &record);
    EXPECT_FALSE(s.isActive());
}

} // namespace

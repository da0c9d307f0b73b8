// Message formats compiled from sources' descriptions, over records that the trace framework's own
// event sources deliver.

#include "plugins/archmsg/archmsg_format.h"

#include "framework/trace/event_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using YOL::v1::FIELD_TYPE_ENUM;
using YOL::v1::FIELD_TYPE_UNSIGNED;

// One field of a test source. The type is a FIELD_TYPE_ value, and the size in bytes also fixes
// the digits of a hexadecimal value: 4 bytes print eight digits, 1 byte prints two.
struct Field {
    std::string name;
    uint32_t type;
    uint16_t size;
};

// A source with the given description and fields, one event class of all fields, the last record.
class Rig {
public:
    // Fields are added in the order given, so values handed to message() must follow the same
    // order.
    Rig(const std::string& description, const std::vector<Field>& fields)
        : source_("ArchMsg.Warning.thing", description.c_str()) {
        for (const Field& f : fields) {
            const int32_t index = source_.addField(f.name, "", f.type, f.size, f.size);
            // Enum fields share these two names, which is why a case with an enum value of 1
            // expects RUN.
            if (f.type == FIELD_TYPE_ENUM) {
                source_.addFieldEnumValue(index, 0, "IDLE");
                source_.addFieldEnumValue(index, 1, "RUN");
            }
        }
        // One mask bit per field: two fields give (1 << 2) - 1 = 3, no fields give 0. Shifting a
        // 32-bit value by 32 is undefined, so 32 fields or more take the full mask instead.
        class_ = source_.createEventClass(fields.size() >= 32 ? ~0u : (1u << fields.size()) - 1);
        // The callback keeps this object's address, so a Rig has to stay where it was constructed
        // while its source can fire.
        class_->registerCallback(&Rig::capture, this);
    }

    // Fires the values through the real source, keeps the record that capture() receives, and runs
    // a freshly compiled format over it. The result is the whole text, line breaks included.
    std::string message(const std::vector<uint64_t>& values, bool supplemental = false) {
        archmsg::MessageFormat format(source_, *class_, "Warning: thing: ", supplemental);
        std::vector<vk::TraceArg> args;
        // Values travel as 64-bit arguments whatever the field's size; the source stores them in
        // the record's own layout.
        for (uint64_t v : values)
            args.push_back(vk::TraceArg{vk::TraceArg::UnsignedLongLong, 0, v, nullptr});
        // Emptied first, so that the check after the firing proves that this event delivered a
        // record and not an earlier one.
        record_.clear();
        source_.fireArgs(args.data(), uint32_t(args.size()));
        EXPECT_FALSE(record_.empty());
        TraceTextBuffer out;
        out.init(0);
        format.run(out, record_.data());
        // Copied by length, before release() gives up the buffer.
        std::string text(out.data, out.used);
        out.release();
        return text;
    }

    // Public because the filter test builds its filters directly from the source and the event
    // class.
    vk::EventSourceBase source_;
    YOL::v1::EventClass* class_;

private:
    // A static function, since the source calls back with a plain pointer; self is the Rig given
    // at registration. It copies the record so that message() can read it after fireArgs has
    // returned.
    static void capture(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        static_cast<Rig*>(self)->record_.assign(record, record + c->getRecordSize());
    }
    std::vector<uint8_t> record_;
};

// One row of the message table: values holds one entry per field, in field order, and expected is
// the complete output with its prefix and final line break.
struct Case {
    const char* description;
    std::vector<Field> fields;
    std::vector<uint64_t> values;
    bool supplemental;
    const char* expected;
};

// Long enough to overrun a small fixed name buffer; used both as a field name and as a primary
// key.
const std::string kLongName(300, 'N');
// The lists in parentheses are indexed by the field's value: NS 0 picks the empty text and 1 picks
// "non-". The NS list has no closing parenthesis, so the brace has to end it.
const char* const kExclusive =
    "Exclusive access to address not covered by an exclusive monitor.\nDISPLAY Exclusive %{NS:(|non-}secure "
    "%{DIRECTION:(write to|read from)} physical address %{PADDR:x} not covered by an exclusive monitor";
const std::vector<Field> kExclusiveFields = {
    {"NS", FIELD_TYPE_UNSIGNED, 1}, {"DIRECTION", FIELD_TYPE_UNSIGNED, 1}, {"PADDR", FIELD_TYPE_UNSIGNED, 8}};

TEST(ArchMsgFormat, MessagesOfDescriptionsAndTemplates) {
    // Must outlive the table, whose rows hold only pointers to the text.
    const std::string longTemplate = "DISPLAY v=%{" + kLongName + ":d}";
    // Without a suffix an enum prints its name and a number prints in hexadecimal; ":d" asks for
    // decimal and ":x" for hexadecimal, also for an enum. Selected bits are joined from left to
    // right: 0xb5 is 10110101, bits 7 to 4 and then bit 0 make 10111, which is 0x17. A value past
    // the end of a choice list prints as a number, whereas an empty last choice prints nothing.
    const Case cases[] = {
        // Without a template: the description, then every field as name=value.
        {"Plain text.", {{"MODE", FIELD_TYPE_ENUM, 4}, {"N", FIELD_TYPE_UNSIGNED, 4}}, {1, 0x1234}, false,
         "Warning: thing: Plain text. MODE=RUN N=0x00001234\n"},
        {"DISPLAY n=%{F:d} m=%{M:x} h=%{F}", {{"F", FIELD_TYPE_UNSIGNED, 4}, {"M", FIELD_TYPE_ENUM, 4}},
         {1234, 1}, false, "Warning: thing: n=1234 m=0x00000001 h=0x000004d2\n"},
        {"DISPLAY %{M} %{M:x}", {{"M", FIELD_TYPE_ENUM, 4}}, {1}, false, "Warning: thing: RUN 0x00000001\n"},
        // Bits 7 to 4, then bit 0: 1011 and 1.
        {"DISPLAY %{B[7:4.0]}", {{"B", FIELD_TYPE_UNSIGNED, 1}}, {0xb5}, false, "Warning: thing: 17\n"},
        {"DISPLAY %{B[7:4][0]}", {{"B", FIELD_TYPE_UNSIGNED, 1}}, {0xb5}, false, "Warning: thing: 17\n"},
        {"DISPLAY %{B[3:0]}", {{"B", FIELD_TYPE_UNSIGNED, 2}}, {0xb5}, false, "Warning: thing: 0005\n"},
        // A[3:0]B names the field AB.
        {"DISPLAY %{A[3:0]B}", {{"AB", FIELD_TYPE_UNSIGNED, 1}}, {0x3c}, false, "Warning: thing: 0c\n"},
        {"DISPLAY %{S(off|on)}", {{"S", FIELD_TYPE_UNSIGNED, 1}}, {0}, false, "Warning: thing: off\n"},
        {"DISPLAY %{S(off|on)}", {{"S", FIELD_TYPE_UNSIGNED, 1}}, {1}, false, "Warning: thing: on\n"},
        {"DISPLAY %{S(off|on)}", {{"S", FIELD_TYPE_UNSIGNED, 1}}, {2}, false, "Warning: thing: 02\n"},
        {"DISPLAY <%{S(off|on|)}>", {{"S", FIELD_TYPE_UNSIGNED, 1}}, {2}, false, "Warning: thing: <>\n"},
        {"DISPLAY %{S:(a|b}", {{"S", FIELD_TYPE_UNSIGNED, 8}}, {1}, false, "Warning: thing: b\n"},
        // An unknown or empty name contributes nothing.
        {"DISPLAY [%{NOPE}][%{}]", {{"S", FIELD_TYPE_UNSIGNED, 1}}, {1}, false, "Warning: thing: [][]\n"},
        // The template ends at the first blank line.
        {"First line.\nDISPLAY a %{S:d}\nb\n\nPRIMARY KEY S", {{"S", FIELD_TYPE_UNSIGNED, 4}}, {7}, false,
         "Warning: thing: a 7\nb\n"},
        // Supplemental lines start with four spaces, also after a template's line break.
        {"DISPLAY x\ny %{S:d}", {{"S", FIELD_TYPE_UNSIGNED, 4}}, {3}, true, "    x\n    y 3\n"},
        {"Copied\nwhole", {}, {}, true, "    Copied\nwhole\n"},
        {kExclusive, kExclusiveFields,
         {1, 0, 0x80001000},
         false,
         "Warning: thing: Exclusive non-secure write to physical address 0x0000000080001000 not covered by an "
         "exclusive monitor\n"},
        {kExclusive, kExclusiveFields,
         {0, 1, 0x40},
         false,
         "Warning: thing: Exclusive secure read from physical address 0x0000000000000040 not covered by an "
         "exclusive monitor\n"},
        {"Unwritten data read warning for ACCESSMODE_TRACKED_MEMORY.\nDISPLAY At %{PADDR:x}, %{WIDTH:d}bit read "
         "contains uninitialized bytes in position %{MASK:x}",
         {{"PADDR", FIELD_TYPE_UNSIGNED, 8}, {"WIDTH", FIELD_TYPE_UNSIGNED, 4}, {"MASK", FIELD_TYPE_UNSIGNED, 4}},
         {0x1000, 32, 0xf0},
         false,
         "Warning: thing: At 0x0000000000001000, 32bit read contains uninitialized bytes in position 0x000000f0\n"},
        // Field names of any length.
        {longTemplate.c_str(), {{kLongName, FIELD_TYPE_UNSIGNED, 4}}, {99}, false, "Warning: thing: v=99\n"},
    };
    for (const Case& c : cases) {
        // Each row needs a source of its own, because the description and the fields belong to the
        // source.
        Rig rig(c.description, c.fields);
        EXPECT_EQ(c.expected, rig.message(c.values, c.supplemental)) << c.description;
    }
}

// The key clause counts only at the start of a line; elsewhere the name falls back to "KEY". A
// clause without a name gives an empty name, not the fallback.
TEST(ArchMsgFormat, PrimaryKeyNames) {
    const std::string longKey = "PRIMARY KEY " + kLongName;
    const std::pair<std::string, std::string> cases[] = {
        {"PRIMARY KEY ADDR", "ADDR"},     {"Text\nPRIMARY KEY \t PC\nmore", "PC"},
        {"Text PRIMARY KEY PC", "KEY"},   {"", "KEY"},
        {"PRIMARY KEY", ""},              {longKey, kLongName},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, archmsg::primaryKeyName(c.first)) << c.first;
}

TEST(ArchMsgFormat, PatternLists) {
    // Blanks, tabs and line breaks all separate patterns, and runs of them, leading or trailing,
    // yield no empty pattern.
    EXPECT_EQ((std::vector<std::string>{"a", "b.*", "c"}), archmsg::splitPatterns("  a\tb.*\n\nc "));
    EXPECT_TRUE(archmsg::splitPatterns(" \t\n").empty());
}

// The filters: the first message per key passes; continuations share their main message's fate.
TEST(ArchMsgFormat, RepeatFilters) {
    Rig rig("PRIMARY KEY PC", {{"PC", FIELD_TYPE_UNSIGNED, 8}});
    auto filter = archmsg::makeKeyCompare(rig.source_, *rig.class_);
    ASSERT_TRUE(filter);
    // Holds a bare pointer to the main filter, so the filter must live at least as long.
    archmsg::SupplementalKeyCompare continuation(filter.get());
    // The key's place comes from the event class, as the record's layout is the source's business.
    const uint64_t offset = rig.class_->getFieldOffset(0);
    std::vector<uint8_t> record(rig.class_->getRecordSize());
    // The second 5 after the 6 is still a repeat: the filter remembers earlier keys, not just the
    // last one.
    const std::pair<uint64_t, bool> sequence[] = {{5, false}, {5, true}, {6, false}, {5, true}, {1ull << 40, false}};
    for (const auto& step : sequence) {
        std::memcpy(record.data() + offset, &step.first, 8);
        // The main filter is asked first. The continuation then returns that verdict instead of
        // looking the key up again, which would call the first 5 a repeat.
        EXPECT_EQ(step.second, filter->isRepeat(record.data())) << step.first;
        EXPECT_EQ(step.second, continuation.isRepeat(record.data()));
    }
    // With no main filter to follow, a continuation is let through.
    archmsg::SupplementalKeyCompare orphan(nullptr);
    EXPECT_FALSE(orphan.isRepeat(record.data()));

    // No filter is made when the key names no field, here the fallback "KEY", or when the field
    // has an unsupported size such as 3 bytes. A field that is really called "KEY" works without a
    // clause.
    Rig noKey("Nothing", {{"PC", FIELD_TYPE_UNSIGNED, 8}});
    EXPECT_FALSE(archmsg::makeKeyCompare(noKey.source_, *noKey.class_));
    Rig oddSize("PRIMARY KEY PC", {{"PC", FIELD_TYPE_UNSIGNED, 3}});
    EXPECT_FALSE(archmsg::makeKeyCompare(oddSize.source_, *oddSize.class_));
    Rig byDefault("Text", {{"KEY", FIELD_TYPE_UNSIGNED, 2}});
    EXPECT_TRUE(archmsg::makeKeyCompare(byDefault.source_, *byDefault.class_));
}

} // namespace

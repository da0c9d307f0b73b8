// Compiled trace line formats over records made by the trace framework's own event sources, with
// glibc's snprintf as the oracle for the numbers.

#include "plugins/builtin/trace_format.h"

#include "framework/trace/event_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using YOL::v1::FIELD_TYPE_BOOL;
using YOL::v1::FIELD_TYPE_ENUM;
using YOL::v1::FIELD_TYPE_STRING;
using YOL::v1::FIELD_TYPE_UNSIGNED;

// Describes one field to add to the source. A size of 0 goes with a maxSize for fields whose
// length varies by record; fixed-size fields give size and leave maxSize 0. The names are value
// and text pairs for enum fields.
struct FieldSpec {
    uint32_t type;
    uint16_t size;
    uint16_t maxSize;
    std::vector<std::pair<uint32_t, const char*>> names;
};

// A trace source with the given fields, one event class selecting all of them, and the last record
// it delivered.
class Rig {
public:
    explicit Rig(const std::vector<FieldSpec>& fields) : source_("SRC", "test source") {
        for (size_t i = 0; i < fields.size(); ++i) {
            const FieldSpec& f = fields[i];
            const int32_t index = source_.addField("F" + std::to_string(i), "", f.type, f.size, f.maxSize);
            for (const auto& n : f.names)
                source_.addFieldEnumValue(index, n.first, n.second);
        }
        // One mask bit per field: three fields give binary 111. From 32 fields on all bits are set
        // directly, because shifting a 32-bit value by 32 is undefined.
        class_ = source_.createEventClass(fields.size() >= 32 ? ~0u : (1u << fields.size()) - 1);
        // The callback gets this Rig's address as its context, so the Rig has to stay where it was
        // built for as long as events are fired.
        class_->registerCallback(&Rig::capture, this);
    }
    const YOL::v1::EventFieldType& field(int i) const { return *class_->getField(i); }
    uint64_t offset(int i) const { return class_->getFieldOffset(i); }

    // Fires one event and returns the record that capture stored during the call. Clearing first
    // makes an event that was not delivered show up as an empty record instead of the previous
    // one. The pointer leads into the record member, so the next fire may invalidate it.
    const uint8_t* fire(const std::vector<vk::TraceArg>& args) {
        record.clear();
        source_.fireArgs(args.data(), static_cast<uint32_t>(args.size()));
        EXPECT_FALSE(record.empty());
        return record.data();
    }
    // A record written by hand, for field sizes the sources do not fire (3 bytes, for one).
    std::vector<uint8_t> blankRecord() const { return std::vector<uint8_t>(class_->getRecordSize()); }

    std::vector<uint8_t> record;

private:
    // Static because the event class calls a plain function; the object comes back through self.
    // The bytes are copied so that the test can read them after the callback has returned.
    static void capture(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        static_cast<Rig*>(self)->record.assign(record, record + c->getRecordSize());
    }
    vk::EventSourceBase source_;
    YOL::v1::EventClass* class_;
};

// Passes the value at full 64-bit width whatever the field's size; a test that gives a narrower
// field a wide value expects the low bytes in the record.
vk::TraceArg integer(uint64_t v) {
    return vk::TraceArg{vk::TraceArg::UnsignedLongLong, 0, v, nullptr};
}
vk::TraceArg text(const char* s) {
    return vk::TraceArg{vk::TraceArg::String, 0, 0, s};
}
// The length travels in the integer member and the data in the pointer member, whereas a string
// argument leaves the integer at 0 and relies on its NUL.
vk::TraceArg bytes(const void* p, int64_t n) {
    return vk::TraceArg{vk::TraceArg::Bytes, 0, static_cast<uint64_t>(n), p};
}

// A format of "<", the rig's fields separated by blanks, and ">".
struct Format {
    Format() { f.init(); }
    // Tied to the object's lifetime, so an ASSERT that leaves the test early still destroys the
    // format.
    ~Format() { f.destroy(); }
    void build(const Rig& rig, int fields, bool rawEnum = false) {
        f.appendLiteral('<');
        for (int i = 0; i < fields; ++i) {
            if (i) f.appendLiteral(' ');
            f.addField(rig.offset(i), rig.field(i), rawEnum);
        }
        f.appendLiteral('>');
        // Has to come last: run throws std::logic_error on a format that was not ended, and an
        // ended one refuses further fields and literals.
        f.endLiteral();
    }
    std::string run(const uint8_t* record) {
        TraceTextBuffer out;
        // A capacity of 1 forces the buffer to grow during the run, so the growing is exercised
        // along with the text.
        out.init(1);
        f.run(out, record);
        // The text is copied by its length before release gives up the storage it lies in.
        std::string s(out.data, out.used);
        out.release();
        return s;
    }
    TraceFormat f;
};

std::string format(const FieldSpec& spec, const std::vector<vk::TraceArg>& args, bool decimal = false,
                   bool rawEnum = false) {
    Rig rig({spec});
    Format f;
    // Has to be set before build, because addField reads the flag when the field is added and not
    // when the format runs.
    f.f.decimal = decimal;
    f.build(rig, 1, rawEnum);
    return f.run(rig.fire(args));
}

TEST(TraceFormatTest, OneFieldByTypeAndSize) {
    const std::vector<std::pair<uint32_t, const char*>> modes = {{0, "IDLE"}, {1, "RUN"}, {7, "HALT"}};
    const uint8_t twoBytes[] = {0x01, 0x02};
    struct Case {
        FieldSpec spec;
        std::vector<vk::TraceArg> args;
        bool decimal;
        bool rawEnum;
        const char* expected;
    };
    // A string field of at most 4 bytes keeps three characters and the NUL, so abcdef becomes abc.
    // A bool other than 0 and 1, or an enum value without a name, is shown as a question mark and
    // the decimal number. A raw enum prints like an integer of its size: 7 in 4 bytes is
    // 0x00000007, or 7 in decimal. The bytes 01 02 print as 0x0201:2, last byte first.
    const Case cases[] = {
        {{FIELD_TYPE_STRING, 0, 32, {}}, {text("abc")}, false, false, "<\"abc\">"},
        {{FIELD_TYPE_STRING, 0, 32, {}}, {text("")}, false, false, "<\"\">"},
        {{FIELD_TYPE_STRING, 0, 4, {}}, {text("abcdef")}, false, false, "<\"abc\">"},
        {{FIELD_TYPE_BOOL, 1, 0, {}}, {integer(0)}, false, false, "<N>"},
        {{FIELD_TYPE_BOOL, 1, 0, {}}, {integer(1)}, false, false, "<Y>"},
        {{FIELD_TYPE_BOOL, 1, 0, {}}, {integer(2)}, false, false, "<?2>"},
        {{FIELD_TYPE_BOOL, 1, 0, {}}, {integer(255)}, false, false, "<?255>"},
        {{FIELD_TYPE_ENUM, 4, 0, modes}, {integer(7)}, false, false, "<HALT>"},
        {{FIELD_TYPE_ENUM, 4, 0, modes}, {integer(0)}, false, false, "<IDLE>"},
        {{FIELD_TYPE_ENUM, 4, 0, modes}, {integer(5)}, false, false, "<?5>"},
        {{FIELD_TYPE_ENUM, 4, 0, modes}, {integer(4294967295u)}, false, false, "<?4294967295>"},
        {{FIELD_TYPE_ENUM, 8, 0, modes}, {integer(0x100000001ull)}, false, false, "<RUN>"}, // low 32 bits
        {{FIELD_TYPE_ENUM, 1, 0, modes}, {integer(7)}, false, false, "<HALT>"},
        {{FIELD_TYPE_ENUM, 4, 0, modes}, {integer(7)}, false, true, "<0x00000007>"},
        {{FIELD_TYPE_ENUM, 4, 0, modes}, {integer(7)}, true, true, "<7>"},
        {{FIELD_TYPE_UNSIGNED, 0, 16, {}}, {bytes(twoBytes, 2)}, false, false, "<0x0201:2>"},
        {{FIELD_TYPE_UNSIGNED, 0, 16, {}}, {bytes(twoBytes, 0)}, false, false, "<0x:0>"},
        {{FIELD_TYPE_UNSIGNED, 1, 0, {}}, {integer(0xff)}, false, false, "<0xff>"},
        {{FIELD_TYPE_UNSIGNED, 2, 0, {}}, {integer(42)}, false, false, "<0x002a>"},
        {{FIELD_TYPE_UNSIGNED, 2, 0, {}}, {integer(42)}, true, false, "<42>"},
        {{FIELD_TYPE_UNSIGNED, 4, 0, {}}, {integer(0)}, true, false, "<0>"},
        {{FIELD_TYPE_UNSIGNED, 8, 0, {}},
         {integer(0x0123456789abcdefull)},
         false,
         false,
         "<0x0123456789abcdef>"},
        {{FIELD_TYPE_UNSIGNED, 8, 0, {}}, {integer(~0ull)}, true, false, "<18446744073709551615>"},
        {{1, 4, 0, {}}, {integer(0xfffffffe)}, false, false, "<0xfffffffe>"},
        {{4, 4, 0, {}}, {integer(1)}, false, false, "<Yet unsupported type.>"},
        {{6, 4, 0, {}}, {integer(1)}, false, false, "<Yet unsupported type.>"},
    };
    for (const Case& c : cases) {
        // Names the failing case by its expected text, since all the cases share one EXPECT line.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, format(c.spec, c.args, c.decimal, c.rawEnum));
    }
}

// Integers of sizes other than 1, 2, 4 and 8 show their bytes, last first, and their size.
TEST(TraceFormatTest, OddSizedIntegers) {
    struct Case {
        uint16_t size;
        std::vector<uint8_t> bytes;
        const char* expected;
    };
    const Case cases[] = {
        {3, {0x01, 0x02, 0x03}, "<0x030201:3>"},
        {5, {0xa0, 0, 0, 0, 0x0b}, "<0x0b000000a0:5>"},
        {16,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         "<0x100f0e0d0c0b0a090807060504030201:16>"},
    };
    for (const Case& c : cases) {
        Rig rig({{FIELD_TYPE_UNSIGNED, c.size, 0, {}}});
        // The record is zero-filled and has the class's real size, so the field can be written at
        // its own offset with nothing else set.
        std::vector<uint8_t> record = rig.blankRecord();
        std::memcpy(record.data() + rig.offset(0), c.bytes.data(), c.bytes.size());
        Format f;
        f.build(rig, 1);
        EXPECT_EQ(c.expected, f.run(record.data()));
        // The colon and the size are the format's own literal text.
        ASSERT_EQ(1u, f.f.itemCount);
        // A literal piece stands before, between and after the items, so literals[1] is what
        // follows the only item: ":3>" for the 3-byte field.
        const std::string tail(f.f.literals[1].data, f.f.literals[1].used);
        EXPECT_EQ(":" + std::to_string(c.size) + ">", tail);
    }
}

// Texts of records written by hand: a fixed-size text ends at its first NUL (no NUL goes into the
// line); a stored length of 0 is the empty text.
TEST(TraceFormatTest, StringEnds) {
    struct Case {
        FieldSpec spec;
        std::vector<uint8_t> bytes; // at the field's offset
        const char* expected;
    };
    // Six characters in a 6-byte field leave no room for a NUL, so the size has to end the text.
    // The last case writes nothing: the zeroed record itself supplies the stored length of 0.
    const Case cases[] = {
        {{FIELD_TYPE_STRING, 6, 0, {}}, {'a', 'b', 0, 0, 0, 0}, "<\"ab\">"},
        {{FIELD_TYPE_STRING, 6, 0, {}}, {'a', 'b', 'c', 'd', 'e', 'f'}, "<\"abcdef\">"},
        {{FIELD_TYPE_STRING, 0, 8, {}}, {}, "<\"\">"},
    };
    for (const Case& c : cases) {
        Rig rig({c.spec});
        std::vector<uint8_t> record = rig.blankRecord();
        std::copy(c.bytes.begin(), c.bytes.end(), record.begin() + static_cast<long>(rig.offset(0)));
        Format f;
        f.build(rig, 1);
        EXPECT_EQ(c.expected, f.run(record.data()));
    }
}

TEST(TraceFormatTest, FormatWithoutItemsIsOneLiteralPiece) {
    Format f;
    f.f.appendLiteral("a line without fields, longer than twenty characters\n");
    f.f.endLiteral();
    EXPECT_EQ(1u, f.f.literalCount);
    EXPECT_EQ(0u, f.f.itemCount);
    TraceTextBuffer out;
    out.init(8);
    out.appendText("before|");
    // A null record is allowed here because the format has no items that would read from it.
    f.f.run(out, nullptr);
    f.f.run(out, nullptr); // out is not cleared
    EXPECT_EQ("before|a line without fields, longer than twenty characters\n"
              "a line without fields, longer than twenty characters\n",
              std::string(out.data, out.used));
    out.release();
}

TEST(TraceFormatTest, VariableFieldsInARowLeaveAnEmptyPiece) {
    Rig rig({{FIELD_TYPE_BOOL, 1, 0, {}}, {FIELD_TYPE_UNSIGNED, 4, 0, {}}});
    Format f;
    // Decimal numbers carry no 0x prefix, so the line has no constant text at all and the pieces
    // can be empty.
    f.f.decimal = true;
    f.f.addField(rig.offset(0), rig.field(0), false);
    f.f.addField(rig.offset(1), rig.field(1), false);
    f.f.endLiteral();
    // Two items need three pieces, and the empty ones are counted too; run can then pair pieces
    // with items without a special case for neighbouring fields.
    ASSERT_EQ(3u, f.f.literalCount);
    EXPECT_EQ(0u, f.f.literals[0].used);
    EXPECT_EQ(0u, f.f.literals[1].used);
    EXPECT_EQ(0u, f.f.literals[2].used);
    EXPECT_EQ("Y1234", f.run(rig.fire({integer(1), integer(1234)})));
}

TEST(TraceFormatTest, DecimalIsReadPerField) {
    Rig rig({{FIELD_TYPE_UNSIGNED, 2, 0, {}}, {FIELD_TYPE_UNSIGNED, 2, 0, {}}});
    Format f;
    f.f.addField(rig.offset(0), rig.field(0), false);
    f.f.appendLiteral(' ');
    // Affects only fields added from here on: the first field keeps its hexadecimal form, so the
    // same 42 prints as 0x002a and then as 42.
    f.f.decimal = true;
    f.f.addField(rig.offset(1), rig.field(1), false);
    f.f.endLiteral();
    EXPECT_EQ("0x002a 42", f.run(rig.fire({integer(42), integer(42)})));
}

// An enum field with any elements, equal values among them included (the sources refuse those).
struct FakeEnumField : YOL::v1::EventFieldType {
    FakeEnumField(uint16_t size, std::vector<YOL::v1::EnumElement> elements)
        : size(size), elements(elements) {}
    YOL::v1::TraceSource* getEventSource() const override { return nullptr; }
    int32_t getIndex() const override { return 0; }
    const char* getName() const override { return "E"; }
    const char* getDescription() const override { return ""; }
    uint32_t getType() const override { return FIELD_TYPE_ENUM; }
    uint16_t getSize() const override { return size; }
    uint16_t getMaxSize() const override { return size; }
    uint32_t getNumEnumElements() const override { return static_cast<uint32_t>(elements.size()); }
    // Does no range check, so the caller has to keep i below getNumEnumElements.
    YOL::v1::EnumElement getEnumElement(uint32_t i) const override { return elements[i]; }
    // Finds no name for any value, so the names the test expects can only come from the element
    // list.
    const char* lookupEnumValue(uint32_t) const override { return nullptr; }
    uint16_t size;
    std::vector<YOL::v1::EnumElement> elements;
};

// The first name of a value wins, and only the field's low bytes (at most 4) are looked up.
TEST(TraceFormatTest, EnumNamesByFieldValue) {
    // The list is unsorted, has 3 twice and mixes small values with one near the top of the 31-bit
    // range, so a lookup may not count on order, uniqueness or density.
    const std::vector<YOL::v1::EnumElement> elements = {
        {3, "first"},       {1, "one"},          {3, "second"},         {0x10001, "wide"},
        {0x30201, "three"}, {0x4030201, "four"}, {0x7fffffff, "sparse"}};
    struct Case {
        uint16_t size;
        std::vector<uint8_t> bytes;
        const char* expected;
    };
    // The bytes are little-endian: 01 02 03 04 reads as 0x30201 in a 3-byte field, 0x4030201 in a
    // 4-byte one, and the same in an 8-byte field, whose upper four bytes are ignored. Three bytes
    // of ff without a name give ?16777215.
    const Case cases[] = {
        {2, {3, 0}, "first"},
        {2, {1, 0}, "one"},
        {2, {1, 0, 1, 0}, "one"}, // 0x10001 is out of reach of a 2-byte field
        {4, {1, 0, 1, 0}, "wide"},
        {3, {1, 2, 3, 4}, "three"},
        {4, {1, 2, 3, 4}, "four"},
        {8, {1, 2, 3, 4, 9, 9, 9, 9}, "four"},
        {4, {0xff, 0xff, 0xff, 0x7f}, "sparse"},
        {4, {2, 0, 0, 0}, "?2"},
        {3, {0xff, 0xff, 0xff, 0xff}, "?16777215"},
    };
    for (const Case& c : cases) {
        FakeEnumField field(c.size, elements);
        Format f;
        // Offset 2 skips the two zero bytes put in front of the record below; a format that
        // ignored the offset would read those instead.
        f.f.addField(2, field, false);
        f.f.endLiteral();
        std::vector<uint8_t> record = {0, 0};
        record.insert(record.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(c.expected, f.run(record.data()));
    }
}

// Many fields of every kind in one line, over random records fired through an event source.
TEST(TraceFormatTest, MixedLineMatchesSnprintf) {
    // Value 2 has no name, and the random mode runs from 0 to 4, so both named and unnamed values
    // occur.
    const std::vector<std::pair<uint32_t, const char*>> modes = {{0, "USER"}, {1, "KERNEL"}, {3, "HYP"}};
    const std::vector<FieldSpec> fields = {
        {FIELD_TYPE_UNSIGNED, 8, 0, {}}, {FIELD_TYPE_STRING, 0, 40, {}},  {FIELD_TYPE_UNSIGNED, 1, 0, {}},
        {FIELD_TYPE_ENUM, 4, 0, modes},  {FIELD_TYPE_UNSIGNED, 2, 0, {}}, {FIELD_TYPE_BOOL, 1, 0, {}},
        {FIELD_TYPE_UNSIGNED, 4, 0, {}}, {FIELD_TYPE_UNSIGNED, 4, 0, {}}, {FIELD_TYPE_UNSIGNED, 8, 0, {}},
        {FIELD_TYPE_UNSIGNED, 0, 8, {}}, {FIELD_TYPE_UNSIGNED, 4, 0, {}},
    };
    Rig rig(fields);
    Format f;
    for (int repeat = 0; repeat < 2; ++repeat) { // 22 fields: the item array doubles
        for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
            f.f.appendLiteral(" f=");
            // Fields 7 and 8, one of 4 and one of 8 bytes, are shown in decimal, matching %u and
            // the lone %llu without a width in the expected line.
            f.f.decimal = i == 7 || i == 8;
            f.f.addField(rig.offset(i), rig.field(i), false);
        }
    }
    f.f.appendLiteral('\n');
    f.f.endLiteral();

    std::mt19937_64 random(110);
    TraceTextBuffer out;
    out.init(16);
    for (int n = 0; n < 3000; ++n) {
        const uint64_t a = random(), b = random(), c = random(), d = random(), e = random();
        // Lengths run from 0 to 44 while the field holds 40 bytes with the NUL, so some strings
        // fit and others are cut.
        std::string s(random() % 45, 'x');
        for (char& ch : s)
            ch = static_cast<char>('a' + random() % 26);
        uint8_t raw[10];
        for (uint8_t& r : raw)
            r = static_cast<uint8_t>(random());
        // Up to 10 bytes are offered to a field that keeps 8, so counts of 9 and 10 test the cut,
        // and 0 tests the empty field.
        const int rawCount = static_cast<int>(random() % 11);
        const uint32_t mode = static_cast<uint32_t>(random() % 5);
        const uint64_t flag = random() % 3;
        const uint8_t* record =
            rig.fire({integer(a), text(s.c_str()), integer(b), integer(mode), integer(c), integer(flag),
                      integer(d), integer(e), integer(a ^ e), bytes(raw, rawCount), integer(b >> 7)});
        // The longest line needs 180 characters. snprintf returns the untruncated length, and that
        // length builds the expected string, so the array has to stay larger than any line if
        // fields are added.
        char line[400];
        const std::string shown = s.substr(0, 39); // the field holds 39 characters and the NUL
        const char* modeName = mode == 0 ? "USER" : mode == 1 ? "KERNEL" : mode == 3 ? "HYP" : nullptr;
        char modeText[16];
        if (modeName)
            std::snprintf(modeText, sizeof modeText, "%s", modeName);
        else
            std::snprintf(modeText, sizeof modeText, "?%u", mode);
        const char* flagText = flag == 0 ? "N" : flag == 1 ? "Y" : "?2";
        const int kept = std::min(rawCount, 8);
        std::string rawHex;
        // Counts down from kept - 1 to 0, because the format prints the last byte first: bytes 01
        // 02 03 become 030201.
        for (int i = kept; i-- > 0;) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", raw[i]);
            rawHex += h;
        }
        const int w = std::snprintf(line, sizeof line,
                                    " f=0x%0*llx f=\"%s\" f=0x%0*llx f=%s f=0x%0*llx f=%s f=0x%0*llx f=%u "
                                    "f=%llu f=0x%s:%d f=0x%0*llx",
                                    16, static_cast<unsigned long long>(a), shown.c_str(), 2,
                                    static_cast<unsigned long long>(b & 0xff), modeText, 4,
                                    static_cast<unsigned long long>(c & 0xffff), flagText, 8,
                                    static_cast<unsigned long long>(d & 0xffffffff), static_cast<unsigned>(e),
                                    static_cast<unsigned long long>(a ^ e), rawHex.c_str(), kept, 8,
                                    static_cast<unsigned long long>((b >> 7) & 0xffffffff));
        const std::string once(line, static_cast<size_t>(w));
        // Empties the text but keeps the storage, so after the first records have grown the buffer
        // the later runs reuse it.
        out.used = 0;
        f.f.run(out, record);
        ASSERT_EQ(once + once + "\n", std::string(out.data, out.used)) << "record " << n;
    }
    out.release();
}

TEST(TraceFormatTest, MisuseIsRefused) {
    Rig rig({{FIELD_TYPE_UNSIGNED, 4, 0, {}}});
    Format f;
    // Starts without storage, so a refused or empty run has nothing to write into.
    TraceTextBuffer out{0, 0, nullptr};
    EXPECT_THROW(f.f.run(out, nullptr), std::logic_error); // not ended
    // The cast picks the fixed-slot kind of formatter, which a bare nullptr would not tell from
    // the variable kind.
    EXPECT_THROW(f.f.addItem(TRACE_ITEM_TEXT, 0, static_cast<TraceFixedFormatter>(nullptr), 0, 0),
                 std::logic_error);
    // The formatter itself is valid, so the item kind 3 is the one thing left to refuse.
    EXPECT_THROW(f.f.addItem(
                     3, 0,
                     [](uint64_t* n, uint64_t, const uint8_t*, uint64_t) -> const char* {
                         *n = 0;
                         return "";
                     },
                     0, 0),
                 std::logic_error);
    // A refused item leaves no trace, so the format can still be ended and run after the
    // exceptions.
    EXPECT_EQ(0u, f.f.itemCount);
    f.f.endLiteral();
    EXPECT_THROW(f.f.addField(rig.offset(0), rig.field(0), false), std::logic_error);
    EXPECT_THROW(f.f.appendLiteral('x'), std::logic_error);
    EXPECT_THROW(f.f.endLiteral(), std::logic_error);
    f.f.run(out, nullptr);
    EXPECT_EQ(0u, out.used);
    out.release();
}

// A format's own items: fixed slots filled in place, variable bytes as text or hexadecimal.
TEST(TraceFormatTest, OwnItems) {
    Format f;
    f.f.appendLiteral("pc=");
    // The callback fills the slot with six ready digit characters; the 0x in front of them comes
    // from addHexItem, as the literal holds just "pc=".
    f.f.addHexItem([](char* slot, uint64_t, const uint8_t* r) { std::memcpy(slot, r, 6); }, 0, 3, 0);
    f.f.appendLiteral(" mark=");
    // The slot is 2 characters wide, and the '*' given after the callback reaches it as u, so one
    // callback can serve several items with different arguments.
    f.f.addItem(
        TRACE_ITEM_TEXT, 2, [](char* slot, uint64_t u, const uint8_t*) { slot[0] = slot[1] = char(u); }, '*',
        0);
    f.f.appendLiteral(" raw=");
    // A variable item returns a pointer and sets the length through n instead of filling a slot.
    // Here it points into the record, which has to live until run is done. The 2 arrives as count;
    // the bytes fe 0a print last first as 0afe, without the prefix and size that a field would
    // add.
    f.f.addItem(
        TRACE_ITEM_HEX, 0,
        [](uint64_t* n, uint64_t, const uint8_t* r, uint64_t count) {
            *n = count;
            return reinterpret_cast<const char*>(r + 6);
        },
        0, 2);
    f.f.endLiteral();
    const uint8_t record[] = {'a', 'b', 'c', 'd', 'e', 'f', 0xfe, 0x0a};
    EXPECT_EQ("pc=0xabcdef mark=** raw=0afe", f.run(record));
}

} // namespace

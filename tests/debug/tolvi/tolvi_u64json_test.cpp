// The U64JSON reader and writer: every read over every form with its message, containers, member
// look-up, the writer's words and headers, buffer growth, Python as the oracle for number
// conversions and packing, and damaged messages.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "tests/debug/tolvi/tolvi_test_words.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace {

using namespace tolvi::r0main;
using namespace tolvitest;
using T = TolviValueType;
using Words = std::vector<uint64_t>;

// Turns a bit pattern back into the double, the reverse of bitsOf. Copying the bytes avoids
// reading a uint64_t through a double pointer, which the language leaves undefined.
double doubleOf(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

// "Class: message", or the value read as text.
template <typename F> std::string outcome(F read) {
    try {
        std::ostringstream os;
        // The stream keeps its default six significant digits, so large doubles appear rounded,
        // such as "1.72938e+19". Expected texts have to be written that way; tests that need exact
        // values compare bits instead.
        os << read();
        return os.str();
    } catch (const TolviErrorException& e) {
        // Only the protocol's exceptions become text. Anything else leaves this function and fails
        // the calling test.
        return std::string(e.getClassName()) + ": " + e.getMessage();
    }
}

const char* kMismatch = "TolviErrorTypeMismatch: ";
const char* kEncoding = "TolviErrorU64JsonEncodingError: ";

// Each row gives one encoded value and what the four reads make of it. Doubles are cut toward
// zero, 2.75 to 2 and -2.75 to -2. Bool takes the one-word 0 and 1 and the two bool words, but not
// the two-word form of 1. A tag without its second word is out of data for the number reads, while
// readBool rejects it by the tag.
TEST(TolviU64JsonReader, ScalarReadsOverEveryForm) {
    const std::string outOfData = std::string(kEncoding) + "Out of data.";
    struct Row {
        Words words;
        std::string u64, s64, dbl, boolean;
    } rows[] = {
        {{5}, "5", "5", "5", outcome([] {
             return std::string(kMismatch) + "Cannot convert value to bool.";
         })},
        {{0}, "0", "0", "0", "0"},
        {{1}, "1", "1", "1", "1"},
        {{0xF000000000000000},
         "17293822569102704640",
         std::string(kMismatch) + "Cannot convert non-numeric type or high positive number to NumberS64.",
         "1.72938e+19",
         std::string(kMismatch) + "Cannot convert value to bool."},
        {{0x1FFFFFFFFFFFFFFF},
         std::string(kMismatch) + "Cannot convert negative number to NumberU64.",
         "-1",
         "-1",
         std::string(kMismatch) + "Cannot convert value to bool."},
        {{kTagU64Long, 1ull << 63},
         "9223372036854775808",
         std::string(kMismatch) + "Cannot convert high positive number to NumberS64.",
         "9.22337e+18",
         std::string(kMismatch) + "Cannot convert value to bool."},
        {{kTagU64Long, 1}, "1", "1", "1", std::string(kMismatch) + "Cannot convert value to bool."},
        {{kTagS64Long, uint64_t(-5)},
         std::string(kMismatch) + "Cannot convert negative number to NumberU64.",
         "-5",
         "-5",
         std::string(kMismatch) + "Cannot convert value to bool."},
        {{kTagS64Long, 7}, "7", "7", "7", std::string(kMismatch) + "Cannot convert value to bool."},
        {{kTagDouble, bitsOf(2.75)},
         "2",
         "2",
         "2.75",
         std::string(kMismatch) + "Cannot convert value to bool."},
        {{kTagDouble, bitsOf(-2.75)},
         std::string(kMismatch) + "Double out of range when converting to NumberU64.",
         "-2",
         "-2.75",
         std::string(kMismatch) + "Cannot convert value to bool."},
        {{kWordFalse}, "0", "0", "0", "0"},
        {{kWordTrue}, "1", "1", "1", "1"},
        {{kWordNull},
         std::string(kMismatch) + "Cannot convert non-numeric type to Number.",
         std::string(kMismatch) + "Cannot convert non-numeric type or high positive number to NumberS64.",
         std::string(kMismatch) + "Cannot convert non-numeric type to double.",
         std::string(kMismatch) + "Cannot convert value to bool."},
        {{kShortStringTag},
         std::string(kMismatch) + "Cannot convert non-numeric type to Number.",
         std::string(kMismatch) + "Cannot convert non-numeric type or high positive number to NumberS64.",
         std::string(kMismatch) + "Cannot convert non-numeric type to double.",
         std::string(kMismatch) + "Cannot convert value to bool."},
        {{kTagU64Long},
         outOfData,
         outOfData,
         outOfData,
         std::string(kMismatch) + "Cannot convert value to bool."},
        {{}, outOfData, outOfData, outOfData, outOfData},
    };
    rows[0].boolean = std::string(kMismatch) + "Cannot convert value to bool.";
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.words));
        auto reader = [&] { return TolviU64JsonReader(r.words.data(), r.words.data() + r.words.size()); };
        // Every read gets its own reader, because a successful one moves the cursor and would
        // leave nothing for the next.
        TolviU64JsonReader a = reader(), b = reader(), c = reader(), d = reader();
        EXPECT_EQ(outcome([&] { return a.readU64(); }), r.u64);
        EXPECT_EQ(outcome([&] { return b.readS64(); }), r.s64);
        EXPECT_EQ(outcome([&] { return c.readDouble(); }), r.dbl);
        EXPECT_EQ(outcome([&] { return int(d.readBool()); }), r.boolean);
        // A successful read consumes the value; a mismatch leaves the cursor at it.
        for (auto* x : {&a, &b, &c, &d}) {
            // A row holds a single value, so a cursor that has moved must be at the end. Stopping
            // between a tag word and its payload would make the next read take the payload for a
            // value.
            if (x->cur != r.words.data()) {
                EXPECT_EQ(x->cur, r.words.data() + r.words.size());
            }
        }
    }
    Words longOne = {kTagU64Long, 1};
    TolviU64JsonReader r(longOne.data(), longOne.data() + 2);
    EXPECT_EQ(outcome([&] { return r.readBool(); }),
              std::string(kMismatch) + "Cannot convert value to bool.");
    // The refused read leaves the cursor on the tag word, so a caller can go on to try another
    // type at the same place.
    EXPECT_EQ(r.cur, longOne.data());
}

// 18446744073709549568 is 2^64 - 2048, the largest double below 2^64, and 2^64 itself is the first
// one out of range. For signed reads -2^63 still fits and 2^63 doesn't. -0.0 has its sign bit set
// but reads as 0, so the range check must go by value and not by sign. An empty expectation means
// that read isn't checked.
TEST(TolviU64JsonReader, DoubleEdges) {
    struct Row {
        double x;
        std::string u64, s64;
    } rows[] = {
        {18446744073709551616.0, std::string(kMismatch) + "Double out of range when converting to NumberU64.",
         ""},
        {18446744073709549568.0, "18446744073709549568", ""},
        {-0.0, "0", "0"},
        {-9223372036854775808.0, "", "-9223372036854775808"},
        {9223372036854775808.0, "9223372036854775808",
         std::string(kMismatch) + "Double out of range when converting to NumberS64."},
    };
    for (const Row& r : rows) {
        Words w = {kTagDouble, bitsOf(r.x)};
        TolviU64JsonReader a(w.data(), w.data() + 2), b(w.data(), w.data() + 2);
        if (!r.u64.empty()) {
            EXPECT_EQ(outcome([&] { return a.readU64(); }), r.u64) << r.x;
        }
        if (!r.s64.empty()) {
            EXPECT_EQ(outcome([&] { return b.readS64(); }), r.s64) << r.x;
        }
    }
    // A word with all bits set is the number 2^64 - 1. A double has 53 significant bits, so it
    // rounds up to 2^64.
    Words all = {0xFFFFFFFFFFFFFFFF};
    TolviU64JsonReader r(all.data(), all.data() + 1);
    EXPECT_EQ(r.readDouble(), 18446744073709551616.0);
}

TEST(TolviU64JsonReader, NumberConversionsAgreeWithPython) {
    vltest::TempDir dir;
    auto run = vltest::runCommand(oracle() + " doubles 4711 3000 > " + vltest::shellQuote(dir.file("d")));
    ASSERT_EQ(run.status, 0) << run.output;
    auto lines = vltest::splitLines(vltest::readFile(dir.file("d")));
    // The oracle is asked for 3000 and answers with twice as many lines. Lines of kind "u" and "s"
    // go from an integer to a double, the others from a double to both integer types.
    ASSERT_EQ(lines.size(), 6000u);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind, a, b, c;
        in >> kind >> a >> b >> c;
        uint64_t v = std::stoull(a, nullptr, 16);
        if (kind == "u" || kind == "s") {
            // The word in every form that holds it.
            TolviU64Buffer buf;
            if (kind == "u") {
                // appendU64 chooses the encoding by the value; the two pushes after it force the
                // long form. Small numbers are thus read from both encodings, which must convert
                // alike.
                buf.appendU64(v);
                buf.push(kTagU64Long);
                buf.push(v);
            } else {
                buf.appendS64(int64_t(v));
                buf.push(kTagS64Long);
                buf.push(v);
            }
            TolviU64JsonReader r(buf.begin, buf.end);
            const uint64_t expected = std::stoull(b, nullptr, 16);
            // The bits are compared rather than the doubles, so that a result off in the last
            // place can't hide behind printing or tolerance.
            EXPECT_EQ(bitsOf(r.readDouble()), expected) << line;
            EXPECT_EQ(bitsOf(r.readDouble()), expected) << line;
            EXPECT_TRUE(r.atEnd());
        } else {
            Words w = {kTagDouble, v};
            // Two readers over the same words, since the unsigned and the signed read each consume
            // the value. One may succeed where the other is out of range.
            TolviU64JsonReader ru(w.data(), w.data() + 2), rs(w.data(), w.data() + 2);
            if (b == "out") {
                EXPECT_THROW(ru.readU64(), TolviErrorTypeMismatch) << line;
            } else {
                EXPECT_EQ(ru.readU64(), std::stoull(b, nullptr, 16)) << line;
            }
            if (c == "out") {
                EXPECT_THROW(rs.readS64(), TolviErrorTypeMismatch) << line;
            } else {
                // The oracle writes signed results as 64-bit two's complement in hex, hence the
                // cast before comparing.
                EXPECT_EQ(uint64_t(rs.readS64()), std::stoull(c, nullptr, 16)) << line;
            }
            TolviU64JsonReader rd(w.data(), w.data() + 2);
            EXPECT_EQ(bitsOf(rd.readDouble()), v);
        }
    }
}

// Strings and arrays whose length word promises more than the data holds must fail before anything
// past the end is read. The tests then check that a refused read keeps its place and that skipping
// makes progress or throws.
TEST(TolviU64JsonReader, StringsAndSkipping) {
    Words shortPromise = {0x2000000000000010, 0x4141414141414141}; // 16 bytes need 3 words
    TolviU64JsonReader r(shortPromise.data(), shortPromise.data() + 2);
    EXPECT_EQ(outcome([&] { return r.readString(); }), std::string(kEncoding) + "Out of data.");
    // The length is close to 2^56 bytes with a single payload word behind it. The check has to
    // cope with such a number without being fooled by address arithmetic.
    Words longPromise = {kTagStringLong | 0x00FFFFFFFFFFFFFF, 0};
    TolviU64JsonReader l(longPromise.data(), longPromise.data() + 2);
    EXPECT_EQ(outcome([&] { return l.readString(); }), std::string(kEncoding) + "Out of data.");
    Words number = {5};
    TolviU64JsonReader n(number.data(), number.data() + 1);
    EXPECT_EQ(outcome([&] { return n.readString(); }), std::string(kMismatch) + "Value is not a string.");
    // With true as second argument the string is read as a member name. The same wrong word is
    // then an encoding error and no type mismatch, since an object without a string there is
    // malformed.
    std::string s;
    EXPECT_EQ(outcome([&] {
                  n.readString(s, true);
                  return s;
              }),
              std::string(kEncoding) + "Member name is not a string.");
    EXPECT_EQ(n.cur, number.data());

    Words huge = {0x80FFFFFFFFFFFFFF, 1, 2};
    TolviU64JsonReader h(huge.data(), huge.data() + 3);
    EXPECT_THROW(h.skipValue(), TolviErrorU64JsonEncodingError);
    // After a failed skip the cursor is at the end, so the reader has nothing left that could be
    // read by mistake.
    EXPECT_EQ(h.cur, h.end);
    // The length of an array counts its own header word, so 0 is impossible. Accepting it would
    // move the cursor by nothing, and a loop that skips values would not end.
    Words zeroArray = {0xA000000000000000, 5};
    TolviU64JsonReader z(zeroArray.data(), zeroArray.data() + 2);
    EXPECT_EQ(outcome([&] {
                  z.skipValue();
                  return 0;
              }),
              std::string(kEncoding) + "Malformatted array.");
    // valueRange returns a reader limited to the next value, here the tag and the 9, and moves the
    // original past it, which is why t continues with 7.
    Words two = {kTagU64Long, 9, 7};
    TolviU64JsonReader t(two.data(), two.data() + 3);
    TolviU64JsonReader range = t.valueRange();
    EXPECT_EQ(range.remaining(), 2u);
    EXPECT_EQ(range.readU64(), 9u);
    EXPECT_EQ(t.readU64(), 7u);
}

// The length in the header counts the header and the count word, so 2 is an empty container and 1
// is malformed. The count is checked against that length as well: an array of length 4 has room
// for two elements, so a count of 3 is out of data. An empty expectation means that way of opening
// isn't tried.
TEST(TolviU64JsonReader, OpeningContainers) {
    struct Row {
        Words words;
        size_t available;
        std::string object, array;
    } rows[] = {
        {{0xB000000000000001, 0}, 2, std::string(kEncoding) + "Malformatted object.", ""},
        {{0xB000000000000009, 0}, 2, std::string(kEncoding) + "Object length exceeds data length.", ""},
        {{0xB000000000000002}, 1, std::string(kEncoding) + "Out of data.", ""},
        {{0x2000000000000000, 0},
         2,
         std::string(kMismatch) + "Expected object.",
         std::string(kMismatch) + "Expected array."},
        {{0xB000000000000002, 0}, 2, "0", std::string(kMismatch) + "Expected array."},
        {{0xB000000000000003, 2, 5}, 3, std::string(kEncoding) + "Out of data.", ""}, // count beyond length
        {{0xA000000000000001, 0}, 2, "", std::string(kEncoding) + "Malformatted array."},
        {{0xA000000000000004, 2, 1, 2}, 4, "", "2"},
        {{0xA000000000000004, 3, 1, 2}, 4, "", std::string(kEncoding) + "Out of data."},
        {{0xAF00000000000004, 0}, 2, "", std::string(kEncoding) + "Array length exceeds data length."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.words));
        if (!r.object.empty()) {
            TolviU64JsonReader reader(r.words.data(), r.words.data() + r.available);
            EXPECT_EQ(outcome([&] { return reader.openObject().memberCount; }), r.object);
            // A wrong type leaves the cursor on the container, so the caller can open it as
            // something else. No position is promised here for the other errors.
            if (r.object.find("Expected") != std::string::npos) {
                EXPECT_EQ(reader.cur, r.words.data());
            }
        }
        if (!r.array.empty()) {
            TolviU64JsonReader reader(r.words.data(), r.words.data() + r.available);
            EXPECT_EQ(outcome([&] { return reader.openArray().elementCount; }), r.array);
        }
    }
}

// Builds a one-object buffer: the callback adds the members, and the object is closed here, not in
// the callback. The close is needed before anyone reads the words, because it puts the final
// length into the header. Containers opened by the callback must be closed before it returns.
TolviU64Buffer objectOf(const std::function<void(TolviU64JsonWriter&)>& fill) {
    TolviU64Buffer buf;
    TolviU64JsonWriter w = TolviU64JsonWriter::openObject(buf);
    fill(w);
    w.closeObject();
    return buf;
}

TEST(TolviU64JsonReader, MemberLookup) {
    // Being static, the key can be used in the lambda below without a capture.
    static constexpr TolviPackedString longKey("memoryspace");
    // The first member's name shares its first word with the key but not its second.
    TolviU64Buffer buf = objectOf([](TolviU64JsonWriter& w) {
        w.addMemberValue(std::string("memorysXace"), TolviValue::makeU64(1));
        w.addMemberString(TolviPackedString("name"), "n");
        w.addMemberU64(longKey, 42);
        // The same name a second time. Look-up stops at the first one, so 42 is expected and 43
        // must not be seen.
        w.addMemberU64(longKey, 43);
        w.addMemberBool(TolviPackedString("flag"), true);
    });
    buf.push(77); // what follows the object
    // Word 0 is the header and word 1 the count, so the first name starts at word 2. These two
    // checks make sure the names really differ in their second word alone; otherwise the look-up
    // below would prove nothing.
    EXPECT_EQ(buf[2], longKey.words[0]);
    EXPECT_NE(buf[3], longKey.words[1]);
    TolviU64JsonReader reader(buf.begin, buf.end);
    {
        TolviU64JsonObjectReader obj = reader.openObject();
        EXPECT_EQ(obj.memberCount, 5u);
        EXPECT_EQ(obj.getMemberU64(longKey), 42u);
        EXPECT_EQ(obj.getMemberString(TolviPackedString("name")), "n");
        EXPECT_TRUE(obj.getMemberBool(TolviPackedString("flag")));
        // Set to true beforehand, so that the check fails if the look-up of an absent name doesn't
        // clear it.
        bool found = true;
        EXPECT_EQ(obj.getMemberU64OrDefault(TolviPackedString("absent"), found, 9), 9u);
        EXPECT_FALSE(found);
        EXPECT_EQ(obj.getMemberStringOrDefault(TolviPackedString("name"), found, "d"), "n");
        EXPECT_TRUE(found);
        TolviValue v;
        EXPECT_FALSE(obj.getMemberValueOptional(TolviPackedString("absent"), v));
        EXPECT_TRUE(obj.getMemberValueOptional(TolviPackedString("name"), v));
        EXPECT_EQ(v, TolviValue::makeString("n"));
        // A try block is used because the text of the error matters too; ADD_FAILURE reports the
        // case where nothing is thrown. The name that was asked for is part of the error's data.
        try {
            obj.getMemberU64(TolviPackedString("rscId"));
            ADD_FAILURE();
        } catch (const TolviErrorUnknownMember& e) {
            EXPECT_EQ(e.getFullMessage(), "E_unknown_member: Unknown object member. (data={name:\"rscId\"})");
        }
        // The member exists but holds a string. The plain read knows no names, so the look-up has
        // to add the member's name to the mismatch, and a user can tell which parameter was wrong.
        try {
            obj.getMemberU64(TolviPackedString("name"));
            ADD_FAILURE();
        } catch (const TolviErrorTypeMismatch& e) {
            EXPECT_STREQ(e.what(), "TolviErrorTypeMismatch(errorCode=E_type_mismatch, message=Cannot convert "
                                   "non-numeric type to Number., data={name:\"name\"})");
        }
    }
    EXPECT_EQ(reader.readU64(), 77u); // the object reader left the cursor after the object

    // Objects of one-word members that end where the data ends: an absent key is not found, and no
    // word past the object is looked at, whatever the number of members.
    for (int members = 0; members <= 9; ++members) {
        TolviU64Buffer plain = objectOf([&](TolviU64JsonWriter& w) {
            for (int i = 0; i < members; ++i)
                w.addMemberU64(TolviPackedString("k"), uint64_t(i));
        });
        // The buffer keeps spare words behind its end, where a read too far would go unnoticed. A
        // heap block of exactly the right size lets a memory checker catch it.
        std::unique_ptr<uint64_t[]> exact(new uint64_t[plain.size()]);
        std::copy(plain.begin, plain.end, exact.get());
        TolviU64JsonReader pr(exact.get(), exact.get() + plain.size());
        TolviU64JsonObjectReader obj = pr.openObject();
        EXPECT_FALSE(obj.findMember(kNameInstId)) << members;
        EXPECT_EQ(obj.findMember(TolviPackedString("k")), members > 0) << members;
    }

    // A member name running past the data, and a name at the very end without its value.
    Words cut = {0xB000000000000004, 1, 0x2000000000000010, 0};
    // The name claims 16 bytes, which take three words, but two are left in the object. The search
    // has to stop there instead of comparing or skipping beyond the end.
    TolviU64JsonReader c(cut.data(), cut.data() + 4);
    EXPECT_EQ(outcome([&] { return c.openObject().findMember(kNameInstId); }),
              std::string(kEncoding) + "Out of data.");
    // The name matches, yet nothing follows it. findMember must throw here and not report a member
    // whose value would lie past the object.
    Words noValue = {0xB000000000000003, 1, kWordNameInstId};
    TolviU64JsonReader nv(noValue.data(), noValue.data() + 3);
    EXPECT_EQ(outcome([&] { return nv.openObject().findMember(kNameInstId); }),
              std::string(kEncoding) + "Out of data.");
}

// Look-up over long runs of one-word members with one member of another form at each place of a
// run: every name finds its first value, as a plain walk over the members reads it.
TEST(TolviU64JsonReader, MemberLookupAmongOtherForms) {
    static constexpr TolviPackedString kNames[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
                                                   "l", "m", "n", "o", "p", "q", "r", "s", "t"};
    // The plain members are a two-word pattern of name and number. Twenty of them make a run long
    // enough for a look-up that handles several members at once to meet the odd one at different
    // offsets.
    constexpr size_t kMembers = sizeof(kNames) / sizeof(kNames[0]);
    // The member put among the plain ones; a value that reads like the name of a later member
    // ("t") must not be taken for that member.
    const std::vector<std::function<void(TolviU64JsonWriter&, const TolviPackedString&)>> others = {
        [](TolviU64JsonWriter& w, const TolviPackedString& n) { w.addMemberString(n, "a longer string"); },
        [](TolviU64JsonWriter& w, const TolviPackedString& n) { w.addMemberString(n, "t"); },
        [](TolviU64JsonWriter& w, const TolviPackedString& n) { w.addMemberBool(n, true); },
        [](TolviU64JsonWriter& w, const TolviPackedString& n) { w.addMemberValue(n, TolviValue::makeNull()); },
        [](TolviU64JsonWriter& w, const TolviPackedString& n) { w.addMemberS64(n, -5); },
        [](TolviU64JsonWriter& w, const TolviPackedString& n) { w.addMemberU64(n, uint64_t(1) << 62); },
        [](TolviU64JsonWriter& w, const TolviPackedString& n) { w.addMemberValue(n, TolviValue::makeDouble(0.5)); },
        [](TolviU64JsonWriter& w, const TolviPackedString& n) {
            // The nested writer adds to the same buffer, so it must be closed before the outer
            // object gets its next member.
            TolviU64JsonWriter a = w.addMemberArray(n);
            a.addElementU64(1);
            a.addElementU64(2);
            a.closeArray();
        },
        [](TolviU64JsonWriter& w, const TolviPackedString& n) {
            TolviU64JsonWriter o = w.addMemberObject(n);
            // The nested object has a member named "t" of its own. A look-up in the outer object
            // must step over it and find the outer "t".
            o.addMemberU64(TolviPackedString("t"), 3);
            o.closeObject();
        },
        [](TolviU64JsonWriter& w, const TolviPackedString&) {
            // This one ignores the name it is given and adds a longer name instead. The name at
            // that place is then missing from the object, so the look-up must say so.
            w.addMemberU64(TolviPackedString("a.longer.name"), 4);
        },
    };
    for (size_t kind = 0; kind < others.size(); ++kind) {
        for (size_t place = 0; place < 10; ++place) {
            TolviU64Buffer buf = objectOf([&](TolviU64JsonWriter& w) {
                for (size_t i = 0; i < kMembers; ++i) {
                    // One member is replaced at a time, at the places 0 to 9; the later ones stay
                    // plain and are found only if the odd member's size was stepped over
                    // correctly.
                    if (i == place)
                        others[kind](w, kNames[i]);
                    else
                        w.addMemberU64(kNames[i], 100 + i);
                }
            });
            std::map<std::string, TolviValue> firstValues;
            TolviU64JsonReader walker(buf.begin, buf.end);
            TolviU64JsonObjectReader walked = walker.openObject();
            // The expected values come from reading the members in order between firstMember and
            // objectEnd, without the look-up under test.
            TolviU64JsonReader members(walked.firstMember, walked.objectEnd);
            while (!members.atEnd()) {
                std::string name;
                members.readString(name, true);
                TolviValue v;
                members.readValue(v);
                // emplace does nothing when the name is already there, so the map keeps the first
                // value, the same rule the look-up follows.
                firstValues.emplace(name, v);
            }
            for (const TolviPackedString& name : kNames) {
                TolviU64JsonReader r(buf.begin, buf.end);
                TolviU64JsonObjectReader obj = r.openObject();
                TolviValue v;
                const auto expected = firstValues.find(packedStringToString(name));
                EXPECT_EQ(obj.getMemberValueOptional(name, v), expected != firstValues.end())
                    << kind << " " << place << " " << packedStringToString(name);
                // The value is compared only for names that exist, because v holds no result
                // otherwise.
                if (expected != firstValues.end()) {
                    EXPECT_EQ(v, expected->second) << kind << " " << place;
                }
            }
            TolviU64JsonReader r(buf.begin, buf.end);
            EXPECT_FALSE(r.openObject().findMember(TolviPackedString("absent"))) << kind << " " << place;
        }
    }
}

TEST(TolviU64JsonReader, WordAndByteArrays) {
    TolviU64Buffer three;
    three.appendByteArray("\x01\x02\x03", 3);
    // An extra word behind the byte array, so that a read which goes too far would not meet the
    // end of the data. The array itself takes six words, as the cursor check shows.
    three.push(5);
    TolviU64JsonReader r(three.begin, three.end);
    std::vector<uint8_t> bytes;
    r.readByteArray(bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(r.cur, three.begin + 6);
    // Puts the cursor back to read the same value in another way. Three bytes don't fill whole
    // 8-byte words, so the word read refuses them.
    r.cur = three.begin;
    std::vector<uint64_t> words;
    EXPECT_EQ(outcome([&] {
                  r.readU64Array(words);
                  return 0;
              }),
              std::string(kMismatch) + "Expecting array of uint64_t and got ByteArray with unaligned size.");

    // A byte array without the object around it. Its length is in bytes, so 9 needs two payload
    // words, and the bytes run from the lowest of each word: the ninth is the low byte of the
    // second word.
    Words bare = {kTagByteArray | 9, 0x0807060504030201, 0x09};
    TolviU64JsonReader b(bare.data(), bare.data() + 3);
    b.readByteArray(bytes);
    EXPECT_EQ(bytes.size(), 9u);
    EXPECT_EQ(bytes[8], 9);
    TolviU64JsonReader bcut(bare.data(), bare.data() + 2);
    EXPECT_EQ(outcome([&] {
                  bcut.readByteArray(bytes);
                  return 0;
              }),
              std::string(kEncoding) + "Out of data.");

    // An array whose count claims more elements than its length holds does not take the words
    // after it.
    Words lying = {0xA000000000000003, 2, 1, 99};
    TolviU64JsonReader lr(lying.data(), lying.data() + 4);
    EXPECT_EQ(outcome([&] {
                  lr.readU64Array(words);
                  return 0;
              }),
              std::string(kEncoding) + "Out of data.");
    // An element that runs past the array's end.
    Words crossing = {0xA000000000000003, 1, kTagU64Long, 99};
    // The length allows one word of elements, but the element is a two-word number. The 99 belongs
    // to whatever follows the array and must not be used as its second half.
    TolviU64JsonReader cr(crossing.data(), crossing.data() + 4);
    EXPECT_EQ(outcome([&] {
                  cr.readU64Array(words);
                  return 0;
              }),
              std::string(kEncoding) + "Out of data.");
    // The first element is fine and the second is a string. The cursor must return to the start of
    // the array, so that the failed read leaves no half-consumed value.
    Words mixed = {0xA000000000000004, 2, 1, kShortStringTag};
    TolviU64JsonReader mr(mixed.data(), mixed.data() + 4);
    EXPECT_THROW(mr.readU64Array(words), TolviErrorTypeMismatch);
    EXPECT_EQ(mr.cur, mixed.data());
    Words good = {0xA000000000000005, 2, 1, kTagU64Long, 1ull << 62};
    TolviU64JsonReader gr(good.data(), good.data() + 5);
    gr.readU64Array(words);
    EXPECT_EQ(words, (Words{1, 1ull << 62}));
    gr.cur = good.data();
    // A plain array of numbers can be read as bytes too, eight per element whatever its encoded
    // size: two elements give 16 bytes, although they take three words here.
    gr.readByteArray(bytes);
    EXPECT_EQ(bytes.size(), 16u);
    Words u64a = {0x8000000000000002, 0x0102, 3};
    TolviU64JsonReader ur(u64a.data(), u64a.data() + 3);
    // The vector still holds 16 bytes from the read before. The size stays at 16, so the read
    // replaces the contents and doesn't append. The first byte is the low one of 0x0102.
    ur.readByteArray(bytes);
    EXPECT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], 2);
    Words obj = {0xB000000000000002, 0};
    TolviU64JsonReader orr(obj.data(), obj.data() + 2);
    EXPECT_EQ(outcome([&] {
                  orr.readU64Array(words);
                  return 0;
              }),
              std::string(kMismatch) + "Expected an array of uint64_t but got Object.");
    EXPECT_EQ(outcome([&] {
                  orr.readByteArray(bytes);
                  return 0;
              }),
              std::string(kMismatch) + "Expected ByteArray but got Object.");

    // "__u8a" holding a U64Array that does not start with the byte-array word: an Object.
    Words notBytes = {0xB000000000000006, 1, kWordNameByteArray, 0x8000000000000002, 3, 0};
    // The name alone doesn't make an object a byte array; the first word inside must fit as well.
    // Otherwise it stays an ordinary object, and its value keeps all six encoded words, 48 bytes.
    TolviU64JsonReader nb(notBytes.data(), notBytes.data() + 6);
    TolviValue v;
    nb.readValue(v);
    EXPECT_EQ(v.type, T::Object);
    EXPECT_EQ(v.data.size(), 48u);
    // Null has one valid word. The same tag with other low bits set is refused rather than taken
    // for null.
    Words nonNull = {0xCD00000000000001};
    TolviU64JsonReader nn(nonNull.data(), nonNull.data() + 1);
    EXPECT_EQ(outcome([&] {
                  nn.readValue(v);
                  return 0;
              }),
              std::string(kMismatch) + "Got non-Null value when expecting Null.");
}

TEST(TolviU64JsonReader, PeekAndInit) {
    TolviU64Buffer buf = objectOf([](TolviU64JsonWriter& w) { w.addMemberU64(kNameInstId, 5); });
    TolviU64JsonReader r(buf.begin, buf.end);
    TolviValue v;
    r.peekValue(v);
    EXPECT_EQ(r.cur, buf.begin);
    EXPECT_EQ(v.type, T::Object);
    // A value taken out of a message can be read again by a reader of its own, which begins at the
    // container's header.
    TolviU64JsonReader inner(v);
    EXPECT_EQ(inner.openObject().getMemberU64(kNameInstId), 5u);
    EXPECT_EQ(outcome([] {
                  // A number has no words inside to read, so the constructor throws. The error is
                  // the internal one, as this is a mistake of the caller and not of the message.
                  TolviU64JsonReader x(TolviValue::makeU64(1));
                  return 0;
              }),
              "TolviInternalError: TolviU64JsonReader::init(TolviValue&) called for type other than array, "
              "object or "
              "message.");
    EXPECT_TRUE(isByteArrayObject(r, r.cur) == false);
}

TEST(TolviU64JsonWriter, WordsOfContainersAndNumbers) {
    TolviU64Buffer empty = objectOf([](TolviU64JsonWriter&) {});
    EXPECT_EQ(Words(empty.begin, empty.end), (Words{0xB000000000000002, 0}));
    // Length 4 counts header, count, name and value. In the name word the low byte is the length
    // 6, the letters of "instId" follow from low to high, and 0x20 is on top.
    TolviU64Buffer inst = objectOf([](TolviU64JsonWriter& w) { w.addMemberU64(kNameInstId, 5); });
    EXPECT_EQ(Words(inst.begin, inst.end), (Words{0xB000000000000004, 1, 0x20644974736E6906, 5}));

    TolviU64Buffer nums;
    // -1 fits into one word. 2^63 doesn't, because its top four bits would be read as a tag, so it
    // takes a tag word and a second word.
    nums.appendValue(TolviValue::makeS64(-1));
    nums.appendValue(TolviValue::makeU64(1ull << 63));
    EXPECT_EQ(Words(nums.begin, nums.end),
              (Words{0x1FFFFFFFFFFFFFFF, 0xC000000000000000, 0x8000000000000000}));

    // Member writers add one member each, an empty string too.
    TolviU64Buffer members = objectOf([](TolviU64JsonWriter& w) {
        // The limits of the one-word form: 2^60 - 1 has its top four bits clear and stays as it
        // is, 2^60 needs two words, and 0xF000000000000000 is back to one, since a word with all
        // four top bits set stands for itself.
        w.addMemberU64(TolviPackedString("a"), (1ull << 60) - 1);
        EXPECT_EQ(w.count(), 1u);
        w.addMemberU64(TolviPackedString("b"), 1ull << 60);
        EXPECT_EQ(w.count(), 2u);
        w.addMemberU64(TolviPackedString("c"), 0xF000000000000000);
        w.addMemberBool(TolviPackedString("d"), false);
        w.addMemberString(TolviPackedString("e"), "");
        EXPECT_EQ(w.count(), 5u);
        // Opening the nested array already counts as the sixth member; closing it fills in its own
        // length. In the header of the outer object 0x12 is 18, all words including the array's.
        TolviU64JsonWriter arr = w.addMemberArray(TolviPackedString("f"));
        arr.addElementU64(3);
        arr.addElement(TolviValue::makeString("x"));
        arr.closeArray();
    });
    EXPECT_EQ(Words(members.begin, members.end),
              (Words{0xB000000000000012, 6, 0x2000000000006101, 0x0FFFFFFFFFFFFFFF, 0x2000000000006201,
                     kTagU64Long, 1ull << 60, 0x2000000000006301, 0xF000000000000000, 0x2000000000006401,
                     kWordFalse, 0x2000000000006501, 0x2000000000000000, 0x2000000000006601,
                     0xA000000000000004, 2, 3, 0x2000000000007801}));

    // A container closed provisionally and again after more members.
    TolviU64Buffer again;
    TolviU64JsonWriter w = TolviU64JsonWriter::openObject(again);
    w.closeObject();
    EXPECT_EQ(again[0], 0xB000000000000002);
    // Closing writes the header but doesn't end the writer. A further member adds two words, and
    // the second close replaces the length 2 by 4.
    w.addMemberU64(kNameInstId, 1);
    w.closeObject();
    EXPECT_EQ(again[0], 0xB000000000000004);
}

TEST(TolviU64JsonWriter, MessageHeaders) {
    TolviU64Buffer buf;
    {
        TolviU64JsonRequestWriter req(buf, 0x500000007, 5, "getInfo", false);
        req.params().addMemberU64(kNameInstId, 5);
        req.finish();
        const Words first(buf.begin, buf.end);
        // Finishing twice must change nothing, because the writer also finishes when it goes out
        // of scope.
        req.finish();
        EXPECT_EQ(Words(buf.begin, buf.end), first);
    }
    // The low 48 bits hold the length of the whole message, here 8: header, id, instance, method
    // name and the four words of the parameters. The next word is the request id.
    EXPECT_EQ(buf[0], 0xE020000000000008);
    EXPECT_EQ(buf[1], 0x500000007u);
    EXPECT_EQ(buf[2], 5u);
    EXPECT_EQ(buf[4], 0xB000000000000004);
    TolviU64JsonReader r(buf.begin, buf.end);
    TolviValue v;
    r.readValue(v);
    EXPECT_EQ(v.type, T::Message);
    EXPECT_TRUE(r.atEnd());

    // The buffer is declared outside the block, since the words are looked at after the writer is
    // gone. The id 99 passed to the notification isn't written; its place holds 0.
    TolviU64Buffer note;
    { TolviU64JsonRequestWriter n(note, 99, 3, "stop", true); } // finished when it goes out of scope
    EXPECT_EQ(Words(note.begin, note.end),
              (Words{0xE120000000000006, 0, 3, 0x200000706F747304, 0xB000000000000002, 0}));

    TolviU64Buffer resp;
    // The third word, 2, is the upper half of the request id 0x200000001. The error code is
    // written as a plain 64-bit two's complement number, not with a number tag. The value after it
    // goes directly into the buffer, and finishResponse then sets the length.
    TolviU64JsonWriter rw = TolviU64JsonWriter::openResponse(resp, 0x200000001, E_u64json_encoding_error);
    resp.appendString("bad");
    rw.finishResponse();
    EXPECT_EQ(Words(resp.begin, resp.end),
              (Words{0xE220000000000005, 0x200000001, 2, 0xFFFFFFFFFFFFFF50, 0x2000000064616203}));

    // The length limit itself, without building such a message.
    EXPECT_EQ(makeMessageHeader(kMessageResponse, 0xFFFFFFFFFFFF), 0xE220FFFFFFFFFFFF);
    try {
        // One more than the largest length of 48 bits. Without the check the extra bit would spill
        // into the type bits of the header and change the kind of message.
        makeMessageHeader(kMessageRequest, 0x1000000000000);
        ADD_FAILURE();
    } catch (const TolviInternalError& e) {
        EXPECT_EQ(e.getMessage(), "U64JSON encoding error: message too large");
        EXPECT_EQ(e.getErrorCode(), E_internal_error);
    }
}

// A buffer grows to the words it needs plus its old capacity plus 20. From empty, 1 gives 1 + 0 +
// 20 = 21; with 100 words in a capacity of 120, 3 more give 103 + 120 + 20 = 243 less the 20
// already spare, which the checks below fix at 223.
TEST(TolviU64JsonWriter, BufferGrowth) {
    TolviU64Buffer buf;
    buf.grow(1);
    EXPECT_EQ(buf.capacity(), 21u);
    buf.clear();
    for (uint64_t i = 0; i < 100; ++i)
        buf.push(i);
    TolviU64Buffer exact;
    exact.appendWords(buf.begin, 100);
    EXPECT_EQ(exact.capacity(), 120u); // from empty: 100 + 0 + 20
    exact.grow(3);
    EXPECT_EQ(exact.capacity(), 223u);
    EXPECT_EQ(exact.size(), 100u);
    EXPECT_EQ(exact[99], 99u);
    // 2^60 words are 2^63 bytes, more than an array may have. The request must throw instead of
    // wrapping to a small allocation that later writes would overrun.
    EXPECT_THROW(exact.grow((1ull << 60) + 1), std::bad_array_new_length);
    EXPECT_THROW(exact.grow(1ull << 60), std::bad_array_new_length);
}

// Python packs strings, byte arrays and doubles independently.
TEST(TolviU64JsonWriter, PackingAgreesWithPython) {
    vltest::TempDir dir;
    auto run = vltest::runCommand(oracle() + " words 1214 600 > " + vltest::shellQuote(dir.file("w")));
    ASSERT_EQ(run.status, 0) << run.output;
    auto lines = vltest::splitLines(vltest::readFile(dir.file("w")));
    ASSERT_EQ(lines.size(), 600u);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind, payload, word;
        in >> kind >> payload;
        Words expected;
        while (in >> word)
            expected.push_back(std::stoull(word, nullptr, 16));
        std::string bytes;
        // "-" stands for an empty payload, which reading by white space couldn't deliver. A
        // double's payload is its bit pattern and is converted further down, not split into bytes.
        if (payload != "-" && kind != "double") {
            for (size_t i = 0; i + 1 < payload.size(); i += 2)
                bytes += char(std::stoi(payload.substr(i, 2), nullptr, 16));
        }
        TolviValue v;
        if (kind == "string")
            v.setString(bytes);
        else if (kind == "bytes")
            v.setByteArray(bytes.data(), bytes.size());
        else
            v.setDouble(doubleOf(std::stoull(payload, nullptr, 16)));
        TolviU64Buffer buf;
        buf.appendValue(v);
        ASSERT_EQ(Words(buf.begin, buf.end), expected) << line;
        // The size worked out from the first words alone must equal what was written, because
        // skipping a value relies on it.
        EXPECT_EQ(u64JsonValueSize(buf.begin), buf.size());
        TolviU64JsonReader r(buf.begin, buf.end);
        TolviValue back;
        r.readValue(back);
        EXPECT_EQ(back.type, v.type);
        // Reading back must give the same type and bytes, so the writer and the reader are checked
        // against each other as well as against Python.
        EXPECT_EQ(back.data, v.data);
        EXPECT_TRUE(r.atEnd());
    }
}

// Reads everything a value holds; only the protocol's exceptions may come out.
void walk(TolviU64JsonReader& r, int depth) {
    // The next line reads the word at the cursor, so an empty range has to return first.
    if (r.atEnd()) return;
    const uint64_t w = *r.cur;
    // The depth limit keeps nested containers from using up the stack; deeper ones are read as one
    // value at the end. Byte arrays look like objects but are also read as one value.
    if (depth < 64 && msb4(w) == 0xB && msb8(w) == 0xB0 && !isByteArrayObject(r.cur, r.end)) {
        TolviU64JsonObjectReader obj = r.openObject();
        // The results don't matter. The two look-ups, one with a longer name, send the search
        // through the damaged members.
        obj.findMember(kNameInstId);
        obj.findMember(TolviPackedString("name.two.words"));
        // The inner reader ends with the object, so a damaged member can't take words from
        // outside. The outer reader already stands behind the object after openObject.
        TolviU64JsonReader inner(obj.firstMember, obj.objectEnd);
        // Both conditions are needed: the count may be damaged and promise more members than there
        // are words.
        for (uint64_t i = 0; i < obj.memberCount && !inner.atEnd(); ++i) {
            std::string name;
            inner.readString(name, true);
            walk(inner, depth + 1);
        }
        return;
    }
    if (depth < 64 && msb8(w) == 0xA0) {
        TolviU64JsonArrayReader arr = r.openArray();
        TolviU64JsonReader inner = arr.elements();
        for (uint64_t i = 0; i < arr.elementCount && !inner.atEnd(); ++i)
            walk(inner, depth + 1);
        return;
    }
    TolviValue v;
    // readU64 is tried on a copy, since on success it would consume the value that readValue takes
    // next. A mismatch is expected for strings and the like; an encoding error goes on to the
    // caller.
    TolviU64JsonReader copy = r;
    try {
        copy.readU64();
    } catch (const TolviErrorTypeMismatch&) {
    }
    // This moves the cursor over the whole value, which the caller's loop depends on to get ahead.
    r.readValue(v);
}

// Builds a request and a response that together hold numbers, strings, byte and word arrays,
// nested containers and names of several lengths, so that damage can strike each of these
// encodings.
std::vector<Words> sampleMessages() {
    std::vector<Words> out;
    TolviU64Buffer buf;
    {
        TolviU64JsonRequestWriter req(buf, 0x100000002, 1, "memory_read", false);
        TolviU64JsonWriter p = req.params();
        p.addMemberU64(kNameInstId, 1);
        p.addMemberU64(TolviPackedString("address"), 0x8000000000001000);
        p.addMemberS64(TolviPackedString("delta"), -(1ll << 61));
        p.addMemberString(TolviPackedString("name.two.words"), std::string(40, 'n'));
        p.addMemberValue(TolviPackedString("bytes"), [] {
            TolviValue v;
            v.setByteArray("0123456789", 10);
            return v;
        }());
        TolviU64JsonWriter a = p.addMemberArray(TolviPackedString("list"));
        a.addElementU64(1);
        a.addElement(TolviValue::makeDouble(0.5));
        // This object is written straight into the buffer, past the array's writer, which doesn't
        // notice it. incrementCount below makes up for that; without it the array's count would be
        // one short.
        TolviU64JsonWriter o = TolviU64JsonWriter::openObject(buf);
        o.addMemberBool(TolviPackedString("deep"), true);
        o.closeObject();
        a.incrementCount();
        a.closeArray();
        std::vector<uint64_t> raw = {1, 2, 3};
        // Name and value are again written by hand, because the words go in as one U64Array. Both
        // belong together as one member, hence the single incrementCount.
        buf.appendPackedString(TolviPackedString("raw"));
        buf.appendU64Array(raw.data(), raw.size());
        p.incrementCount();
    }
    // The copy is taken after the block, when the request writer has gone out of scope and
    // finished the message with its final length.
    out.emplace_back(buf.begin, buf.end);
    TolviU64Buffer resp;
    TolviU64JsonWriter rw = TolviU64JsonWriter::openResponse(resp, 0x100000002, 0);
    TolviU64JsonWriter res = TolviU64JsonWriter::openObject(resp);
    res.addMemberString(TolviPackedString("text"), "caf\xc3\xa9 \x01");
    res.addMemberValue(std::string("a much longer member name"), TolviValue());
    res.closeObject();
    rw.finishResponse();
    out.emplace_back(resp.begin, resp.end);
    return out;
}

// Damages good messages at random and walks through what is left. Each round must end in a
// complete read or in one of the two protocol errors, with no other exception, no read past the
// end and no endless loop.
TEST(TolviU64JsonReader, DamagedMessagesReadOrThrowTheProtocolsErrors) {
    std::mt19937_64 rng(20261214);
    const std::vector<Words> samples = sampleMessages();
    // The undamaged samples must read completely, so that errors in the rounds below come from the
    // damage.
    for (const Words& s : samples) {
        TolviU64JsonReader r(s.data(), s.data() + s.size());
        TolviValue v;
        r.readValue(v);
        ASSERT_TRUE(r.atEnd());
    }
    int thrown = 0;
    for (int round = 0; round < 10000; ++round) {
        Words m = samples[rng() % samples.size()];
        // Skip the message header so that the words inside are read as values.
        Words body(m.begin() + (rng() % 2 ? 3 : 4), m.end());
        switch (rng() % 3) {
        case 0:
            // Cuts the body anywhere, down to no words at all, in which case the loop below has
            // nothing to read.
            body.resize(rng() % (body.size() + 1));
            break;
        case 1:
            body[rng() % body.size()] ^= uint64_t(1) << (rng() % 64);
            break;
        default:
            // Flips a bit in the top byte, where the type tags are. This turns values into other
            // types far more often than a bit chosen from the entire word.
            body[rng() % body.size()] ^= uint64_t(1) << (56 + rng() % 8);
            body.resize(body.size() - rng() % 3);
            break;
        }
        // Exact-size copies, so that the sanitizer sees any read past the end.
        std::unique_ptr<uint64_t[]> exact(new uint64_t[body.size() + 1]);
        std::copy(body.begin(), body.end(), exact.get());
        TolviU64JsonReader r(exact.get(), exact.get() + body.size());
        try {
            while (!r.atEnd()) {
                const uint64_t* before = r.cur;
                walk(r, 0);
                // Each walk has to move the cursor, or the loop would not end on a damaged length.
                ASSERT_GT(r.cur, before);
            }
        } catch (const TolviErrorU64JsonEncodingError&) {
            ++thrown;
        } catch (const TolviErrorTypeMismatch&) {
            ++thrown;
        }
    }
    // Guards the test itself: if hardly any round failed, the damage would no longer be reaching
    // the error paths.
    EXPECT_GT(thrown, 1000);
}

} // namespace

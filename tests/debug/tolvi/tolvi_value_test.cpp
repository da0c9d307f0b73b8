// Tolvi values, the classification and sizing of U64JSON words, and the value conversions.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/tolvi_u64json_writer.h"
#include "debug/tolvi/tolvi_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace tolvi::r0main;
using T = TolviValueType;
using Words = std::vector<uint64_t>;

Words wordsOf(const TolviValue& v) {
    TolviU64Buffer buf;
    buf.appendValue(v);
    return Words(buf.begin, buf.end);
}

TolviValue bytesValue(const std::string& bytes) {
    TolviValue v;
    v.setByteArray(bytes.data(), bytes.size());
    return v;
}

// A string of n bytes with printable characters, the seventh replaced by `seventh` when given.
std::string sampleText(size_t n, char seventh = 'A') {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char('a' + i % 26);
    if (n > 6) s[6] = seventh;
    return s;
}

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TolviErrorException& e) {
        return std::string(e.getClassName()) + ": " + e.getMessage();
    }
    return "(no exception)";
}

// One table of values and their words: the writer's choice of form, the size and kind read from
// the first word, and what the reader gives back.
TEST(TolviValues, ValueAndWordsTable) {
    const double x = -2.5;
    uint64_t xBits;
    std::memcpy(&xBits, &x, 8);
    struct Row {
        const char* what;
        TolviValue value;
        Words words; // empty: only the first word and the size are given
        uint64_t firstWord;
        uint64_t size;
        T kind;    // by the first word
        T readsAs; // after reading back
    } rows[] = {
        {"2^60-1",
         TolviValue::makeU64(0x0FFFFFFFFFFFFFFF),
         {0x0FFFFFFFFFFFFFFF},
         0,
         1,
         T::NumberU64,
         T::NumberU64},
        {"2^60",
         TolviValue::makeU64(1ull << 60),
         {kTagU64Long, 1ull << 60},
         0,
         2,
         T::NumberU64,
         T::NumberU64},
        {"0xF0..0",
         TolviValue::makeU64(0xF000000000000000),
         {0xF000000000000000},
         0,
         1,
         T::NumberU64,
         T::NumberU64},
        {"2^63",
         TolviValue::makeU64(1ull << 63),
         {kTagU64Long, 1ull << 63},
         0,
         2,
         T::NumberU64,
         T::NumberU64},
        {"-1", TolviValue::makeS64(-1), {0x1FFFFFFFFFFFFFFF}, 0, 1, T::NumberS64, T::NumberS64},
        {"-2^60", TolviValue::makeS64(-(1ll << 60)), {0x1000000000000000}, 0, 1, T::NumberS64, T::NumberS64},
        {"-2^60-1",
         TolviValue::makeS64(-(1ll << 60) - 1),
         {kTagS64Long, 0xEFFFFFFFFFFFFFFF},
         0,
         2,
         T::NumberS64,
         T::NumberS64},
        {"S64 5", TolviValue::makeS64(5), {5}, 0, 1, T::NumberU64, T::NumberU64},
        {"S64 2^62",
         TolviValue::makeS64(1ll << 62),
         {kTagS64Long, 1ull << 62},
         0,
         2,
         T::NumberS64,
         T::NumberS64},
        {"empty string", TolviValue::makeString(""), {0x2000000000000000}, 0, 1, T::String, T::String},
        {"instId", TolviValue::makeString("instId"), {kWordNameInstId}, 0, 1, T::String, T::String},
        {"7 chars, A", TolviValue::makeString("abcdefA"), {0x4166656463626107}, 0, 1, T::String, T::String},
        {"7 chars, control",
         TolviValue::makeString(sampleText(7, '\x1f')),
         {},
         kTagStringLong | 7,
         2,
         T::String,
         T::String},
        {"7 chars, 0x80",
         TolviValue::makeString(sampleText(7, '\x80')),
         {},
         kTagStringLong | 7,
         2,
         T::String,
         T::String},
        {"15 bytes", TolviValue::makeString(sampleText(15)), {}, 0, 2, T::String, T::String},
        {"16 bytes", TolviValue::makeString(sampleText(16)), {}, 0, 3, T::String, T::String},
        {"255 bytes", TolviValue::makeString(sampleText(255)), {}, 0, 32, T::String, T::String},
        {"256 bytes", TolviValue::makeString(sampleText(256)), {}, kTagStringLong | 256, 33, T::String, T::String},
        {"empty ByteArray",
         bytesValue(""),
         {0xB000000000000005, 1, 0x20006138755F5F05, 0x8000000000000001, 0xCB00000000000000},
         0,
         5,
         T::Object,
         T::ByteArray},
        {"3 bytes",
         bytesValue("\x01\x02\x03"),
         {0xB000000000000006, 1, 0x20006138755F5F05, 0x8000000000000002, 0xCB00000000000003, 0x030201},
         0,
         6,
         T::Object,
         T::ByteArray},
        {"true", TolviValue::makeBool(true), {kWordTrue}, 0, 1, T::Boolean, T::Boolean},
        {"false", TolviValue::makeBool(false), {kWordFalse}, 0, 1, T::Boolean, T::Boolean},
        {"null", TolviValue(), {kWordNull}, 0, 1, T::Null, T::Null},
        {"double", TolviValue::makeDouble(x), {kTagDouble, xBits}, 0, 2, T::NumberDouble, T::NumberDouble},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Words w = wordsOf(r.value);
        if (!r.words.empty()) {
            EXPECT_EQ(w, r.words);
        }
        if (r.firstWord) {
            EXPECT_EQ(w[0], r.firstWord);
        }
        EXPECT_EQ(w.size(), r.size);
        EXPECT_EQ(u64JsonValueSize(w.data()), r.size);
        EXPECT_EQ(u64JsonValueType(w[0]), r.kind);
        TolviU64JsonReader reader(w.data(), w.data() + w.size());
        TolviValue back;
        reader.readValue(back);
        EXPECT_EQ(reader.cur, w.data() + w.size());
        EXPECT_EQ(back.type, r.readsAs);
        if (r.readsAs == r.value.type) {
            EXPECT_EQ(back, r.value);
        }
    }
    // Sizes taken from headers alone.
    EXPECT_EQ(u64JsonValueSize(Words{0xB000000000000007}.data()), 7u);
    EXPECT_EQ(u64JsonValueSize(Words{0xA000000000000002}.data()), 2u);
    EXPECT_EQ(u64JsonValueSize(Words{0x8000000000000003}.data()), 4u);
    EXPECT_EQ(u64JsonValueSize(Words{0xE02000000000000A}.data()), 10u);
    EXPECT_EQ(u64JsonValueSize(Words{0xCB00000000000009}.data()), 3u);
    EXPECT_EQ(u64JsonValueType(0xE120000000000004), T::Message);
}

TEST(TolviValues, EveryInvalidFirstWordIsNamed) {
    for (unsigned top : {0x9u, 0xDu}) {
        const uint64_t w = (uint64_t(top) << 60) | 0x123;
        char expected[80];
        std::snprintf(expected, sizeof expected,
                      "TolviErrorU64JsonEncodingError: Invalid MSB4 in uint64_t 0x%llX.",
                      (unsigned long long)w);
        EXPECT_EQ(messageOf([&] { u64JsonValueSize(&w); }), expected);
        EXPECT_EQ(messageOf([&] { u64JsonValueType(w); }), expected);
    }
    const unsigned valid[] = {0x80, 0xA0, 0xB0, 0xC0, 0xC1, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
    int invalid = 0;
    for (unsigned top : {0x8u, 0xAu, 0xBu, 0xCu}) {
        for (unsigned low = 0; low < 16; ++low) {
            const unsigned b = top << 4 | low;
            if (std::find(std::begin(valid), std::end(valid), b) != std::end(valid)) continue;
            ++invalid;
            const uint64_t w = (uint64_t(b) << 56) | 0xFF;
            char expected[80];
            std::snprintf(expected, sizeof expected,
                          "TolviErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0x%llX.",
                          (unsigned long long)w);
            EXPECT_EQ(messageOf([&] { u64JsonValueSize(&w); }), expected);
            EXPECT_EQ(messageOf([&] { u64JsonValueType(w); }), expected);
        }
    }
    EXPECT_EQ(invalid, 53);
    EXPECT_EQ(messageOf([] { u64JsonValueType(0xC9FFFFFFFFFFFFFF); }),
              "TolviErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0xC9FFFFFFFFFFFFFF.");
}

TEST(TolviValues, ByteArrayObjectShapeIsExact) {
    const Words good = {0xB000000000000006, 1,       kWordNameByteArray, 0x8000000000000002,
                        0xCB00000000000003, 0x030201};
    EXPECT_TRUE(isByteArrayObject(good.data(), good.data() + good.size()));
    EXPECT_FALSE(isByteArrayObject(good.data(), good.data() + 5)); // length beyond the data
    struct Change {
        size_t index;
        uint64_t word;
    } changes[] = {
        {0, 0xB100000000000006},
        {0, 0xB000000000000005},
        {1, 2},
        {1, 0},
        {2, kWordNameInstId},
        {3, 0x8000000000000003},
        {3, 0xA000000000000002},
        {4, 0xCC00000000000003},
        {4, 0xCB00000000000009},
        {4, 0xCB00000000000000},
    };
    for (const Change& c : changes) {
        Words w = good;
        w[c.index] = c.word;
        EXPECT_FALSE(isByteArrayObject(w.data(), w.data() + w.size()))
            << c.index << " " << std::hex << c.word;
        // Still a well-formed object when its length holds: it reads as an ordinary Object.
        if (c.index != 0 && c.index != 3) {
            TolviU64JsonReader r(w.data(), w.data() + w.size());
            TolviValue v;
            r.readValue(v);
            EXPECT_EQ(v.type, T::Object);
        }
    }
    // Bytes 1..8 all fit one data word.
    for (uint64_t b = 1; b <= 8; ++b) {
        Words w = good;
        w[4] = kTagByteArray | b;
        EXPECT_TRUE(isByteArrayObject(w.data(), w.data() + w.size())) << b;
    }
    const Words tooShort = {0xB000000000000004, 1, kWordNameByteArray, 0x8000000000000000};
    EXPECT_FALSE(isByteArrayObject(tooShort.data(), tooShort.data() + tooShort.size()));
}

TEST(TolviValues, ConversionTable) {
    TolviValue bytes = bytesValue("abc");
    TolviValue bytes8 = bytesValue("abcdefgh");
    TolviValue arr;
    arr.setU64Array({1, 2});
    TolviValue obj;
    const Words objWords = {0xB000000000000002, 0};
    obj.setU64JsonDataForObjectOrArray(objWords.data(), objWords.data() + 2);
    const std::string prefix = "TolviErrorTypeMismatch: ";
    struct Row {
        const char* what;
        std::function<void()> call;
        std::string error; // empty: succeeds
    } rows[] = {
        {"bool of true", [] { EXPECT_TRUE(TolviValue::makeBool(true).getAsBool()); }, ""},
        {"bool of U64 1", [] { EXPECT_TRUE(TolviValue::makeU64(1).getAsBool()); }, ""},
        {"bool of S64 0", [] { EXPECT_FALSE(TolviValue::makeS64(0).getAsBool()); }, ""},
        {"bool of 2", [] { TolviValue::makeU64(2).getAsBool(); },
         "Not implicitly converting non-0/1 integer to bool."},
        {"bool of -1", [] { TolviValue::makeS64(-1).getAsBool(); },
         "Not implicitly converting non-0/1 integer to bool."},
        {"bool of string", [] { TolviValue::makeString("1").getAsBool(); },
         "Not implicitly converting String to bool."},
        {"bool of double", [] { TolviValue::makeDouble(1).getAsBool(); },
         "Not implicitly converting NumberDouble to bool."},
        {"u64 of true", [] { EXPECT_EQ(TolviValue::makeBool(true).getAsU64(), 1u); }, ""},
        {"u64 of S64 7", [] { EXPECT_EQ(TolviValue::makeS64(7).getAsU64(), 7u); }, ""},
        {"u64 of -1", [] { TolviValue::makeS64(-1).getAsU64(); },
         "Not implicitly converting negative integer to NumberU64."},
        {"u64 of null", [] { TolviValue().getAsU64(); }, "Not implicitly converting Null to NumberU64."},
        {"s64 of 2^63-1", [] { EXPECT_EQ(TolviValue::makeU64(INT64_MAX).getAsS64(), INT64_MAX); }, ""},
        {"s64 of 2^63", [] { TolviValue::makeU64(1ull << 63).getAsS64(); },
         "Not implicitly converting high positive integer to NumberS64."},
        {"s64 of false", [] { EXPECT_EQ(TolviValue::makeBool(false).getAsS64(), 0); }, ""},
        {"s64 of U64Array", [&] { arr.getAsS64(); }, "Not implicitly converting U64Array to NumberS64."},
        {"bytes cut",
         [&] {
             EXPECT_EQ(bytes.getAsByteArray(2), (std::vector<uint8_t>{'a', 'b'}));
         },
         ""},
        {"bytes of U64Array", [&] { EXPECT_EQ(arr.getAsByteArray().size(), 16u); }, ""},
        {"bytes of object", [&] { obj.getAsByteArray(); }, "Not implicitly converting Object to ByteArray."},
        {"words of 8 bytes", [&] { EXPECT_EQ(bytes8.getAsU64Array(), (Words{0x6867666564636261})); }, ""},
        {"words of 3 bytes", [&] { bytes.getAsU64Array(); },
         "Not implicitly converting ByteArray which is not a multiple of 8 to U64Array."},
        {"words of string", [] { TolviValue::makeString("").getAsU64Array(); },
         "Not implicitly converting String to U64Array."},
        {"raw of object",
         [&] {
             const uint64_t* w;
             size_t n;
             obj.getU64JsonDataForObjectOrArray(w, n);
             EXPECT_EQ(n, 2u);
             EXPECT_EQ(w[0], objWords[0]);
         },
         ""},
        {"raw of string",
         [] {
             const uint64_t* w;
             size_t n;
             TolviValue::makeString("x").getU64JsonDataForObjectOrArray(w, n);
         },
         "getU64JsonDataForObjectOrArray() may only be called for Object, Array or Message."},
        {"set raw of number",
         [] {
             const uint64_t w = 5;
             TolviValue v;
             v.setU64JsonDataForObjectOrArray(&w, &w + 1);
         },
         "setU64JsonDataForObjectOrArray() may only be called for Object, Array or Message."},
    };
    for (const Row& r : rows) {
        std::string got = messageOf(r.call);
        EXPECT_EQ(got, r.error.empty() ? "(no exception)" : prefix + r.error) << r.what;
    }
    try {
        TolviValue().getAsU64();
    } catch (const TolviErrorTypeMismatch& e) {
        EXPECT_EQ(e.getErrorCode(), E_type_mismatch);
        EXPECT_EQ(e.getData(), "");
    }
    for (int32_t t = 0; t <= 10; ++t)
        EXPECT_STRNE(TolviValue::typeToString(t), "(invalid type)");
    EXPECT_STREQ(TolviValue::typeToString(4), "NumberDouble");
    EXPECT_STREQ(TolviValue::typeToString(11), "(invalid type)");
    EXPECT_STREQ(TolviValue::typeToString(-1), "(invalid type)");
    const Words msg = {0xE220000000000004, 0, 0, 0};
    TolviValue m;
    m.setU64JsonDataForObjectOrArray(msg.data(), msg.data() + 4);
    EXPECT_EQ(m.type, T::Message);
}

TEST(TolviValues, PackedNamesAreBuiltAtCompileTime) {
    constexpr TolviPackedString one("abc");
    constexpr TolviPackedString two("abcdefghij");
    constexpr TolviPackedString three("abcdefghijklmnopqrstuvw");
    static_assert(one.wordCount == 1 && two.wordCount == 2 && three.wordCount == 3, "word counts");
    TolviU64Buffer buf;
    for (const char* s : {"abc", "abcdefghij", "abcdefghijklmnopqrstuvw"})
        buf.appendString(s);
    EXPECT_EQ(Words(buf.begin, buf.begin + 1), Words(one.words, one.words + 1));
    EXPECT_EQ(Words(buf.begin + 1, buf.begin + 3), Words(two.words, two.words + 2));
    EXPECT_EQ(Words(buf.begin + 3, buf.end), Words(three.words, three.words + 3));
    EXPECT_EQ(packedStringToString(three), "abcdefghijklmnopqrstuvw");
}

} // namespace

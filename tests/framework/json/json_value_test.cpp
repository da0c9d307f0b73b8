/*
 * Pins down how a JSON value stores numbers, guards its getters, holds members and elements, and
 * compares. Construction picks the kind, and the rest builds on that: getters check the kind and
 * then the range, and equality depends on the kinds of both sides. Misuse is reported by
 * exceptions, so failureOf turns a call into its error text and the tests compare the exact
 * wording. Two parameterized suites cover conversion from double and the getters; plain tests
 * cover containers, copying and equality.
 */
#include "framework/json/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using vk::JSONValue;

// Gives the exception's text, or "no exception" when the call returns, so one string comparison
// covers both outcomes. Exceptions unrelated to SerializationException pass through and make the
// test fail.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const JSONValue::SerializationException& e) {
        return e.what();
    }
    return "no exception";
}

// The sign of the value selects the kind, not the signedness of the C++ type: int32_t(0) is an
// UnsignedInteger, and only values below zero are NegativeInteger.
TEST(JSONValue, IntegerConstructionSplitsBySign) {
    EXPECT_EQ(JSONValue(int32_t(0)).kind(), JSONValue::UnsignedInteger);
    EXPECT_EQ(JSONValue(int64_t(-1)).kind(), JSONValue::NegativeInteger);
    EXPECT_EQ(JSONValue(int32_t(-1)).getInt32(), -1);
    EXPECT_EQ(JSONValue(std::numeric_limits<uint64_t>::max()).kind(), JSONValue::UnsignedInteger);
    EXPECT_EQ(JSONValue(uint32_t(7)).getUint64(), 7u);
    EXPECT_EQ(JSONValue(true).kind(), JSONValue::True);
    EXPECT_EQ(JSONValue(false).kind(), JSONValue::False);
    EXPECT_EQ(JSONValue().kind(), JSONValue::Null);
    EXPECT_EQ(JSONValue("text").kind(), JSONValue::String); // not the bool constructor
    // The explicit length keeps the embedded null; without it the std::string would end after "a".
    EXPECT_EQ(JSONValue(std::string("a\0b", 3)).getString().size(), 3u);
}

struct DoubleCase {
    double input;
    JSONValue::Kind kind;
    uint64_t bits; // the integer's 64-bit pattern when stored as an integer
};

class DoubleStorage : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleStorage, WholeNumbersInRangeBecomeIntegers) {
    const DoubleCase& c = GetParam();
    JSONValue v(c.input);
    EXPECT_EQ(v.kind(), c.kind);
    if (c.kind == JSONValue::UnsignedInteger) {
        EXPECT_EQ(v.getUint64(), c.bits);
    } else if (c.kind == JSONValue::NegativeInteger) {
        // The cast lets one unsigned field serve both signs: -2 is compared as 2^64-2.
        EXPECT_EQ(uint64_t(v.getInt64()), c.bits);
    } else if (!std::isnan(c.input)) {
        // NaN rows do not get here, because NaN is unequal even to itself; for them the kind is
        // all that is checked.
        EXPECT_EQ(v.getDouble(), c.input);
    }
}

const double kInf = std::numeric_limits<double>::infinity();
// The large values are neighbouring doubles around the limits. 18446744073709549568 is 2^64-2048,
// the largest double below 2^64, and becomes an integer, while 2^64 stays FloatingPoint. At the
// other end -2^63 still fits and the next double, -2^63-2048, does not. Minus zero turns into the
// unsigned 0, so its sign is gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleStorage,
    testing::Values(DoubleCase{5.0, JSONValue::UnsignedInteger, 5}, DoubleCase{-0.0, JSONValue::UnsignedInteger, 0},
                    DoubleCase{-2.0, JSONValue::NegativeInteger, uint64_t(-2)},
                    DoubleCase{-9223372036854775808.0, JSONValue::NegativeInteger, uint64_t(1) << 63},
                    DoubleCase{18446744073709549568.0, JSONValue::UnsignedInteger, 18446744073709549568u},
                    DoubleCase{18446744073709551616.0, JSONValue::FloatingPoint, 0},
                    DoubleCase{-9223372036854777856.0, JSONValue::FloatingPoint, 0},
                    DoubleCase{0.25, JSONValue::FloatingPoint, 0}, DoubleCase{1e20, JSONValue::FloatingPoint, 0},
                    DoubleCase{kInf, JSONValue::FloatingPoint, 0}, DoubleCase{-kInf, JSONValue::FloatingPoint, 0},
                    DoubleCase{std::nan(""), JSONValue::FloatingPoint, 0}));

// One getter call on one value, with the exact text of the exception it must throw.
struct GetterCase {
    JSONValue value;
    std::function<void(const JSONValue&)> get;
    const char* failure; // null when the getter succeeds
};

class IntegerGetters : public testing::TestWithParam<GetterCase> {};

TEST_P(IntegerGetters, RangeChecksAndTexts) {
    const GetterCase& c = GetParam();
    std::string what = failureOf([&] { c.get(c.value); });
    // A null failure maps to the text failureOf returns when nothing was thrown.
    EXPECT_EQ(what, c.failure ? c.failure : "no exception");
}

// Wraps a call of the named member function in a lambda. It takes a macro because the name itself
// is substituted; the cast to void marks the result as deliberately dropped.
#define GETTER(name) [](const JSONValue& v) { (void)v.name(); }
// Limits are inclusive: 255 fits uint8 and 256 does not. A wrong kind is reported as a type error,
// not a range error. The message names one expected kind even where two would do, so getBool on
// null says "as true". getDouble takes an integer only if a double holds it exactly: 2^53+1 needs
// 54 significant bits and a double has 53, so it is refused, and with the wrong-type text.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerGetters,
    testing::Values(
        GetterCase{JSONValue(255u), GETTER(getUint8), nullptr},
        GetterCase{JSONValue(256u), GETTER(getUint8), "Value 256 is too large for uint8"},
        GetterCase{JSONValue(300u), GETTER(getUint8), "Value 300 is too large for uint8"},
        GetterCase{JSONValue(-1), GETTER(getUint8), "Value -1 is too small for uint8"},
        GetterCase{JSONValue("x"), GETTER(getUint8), "tried to access value of type string as integer"},
        GetterCase{JSONValue(65535u), GETTER(getUint16), nullptr},
        GetterCase{JSONValue(65536u), GETTER(getUint16), "Value 65536 is too large for uint16"},
        GetterCase{JSONValue(4294967295u), GETTER(getUint32), nullptr},
        GetterCase{JSONValue(uint64_t(4294967296u)), GETTER(getUint32), "Value 4294967296 is too large for uint32"},
        GetterCase{JSONValue(-1), GETTER(getUint32), "Value -1 is too small for uint32"},
        GetterCase{JSONValue(int64_t(-5)), GETTER(getUint64), "Value -5 is too small for uint64"},
        GetterCase{JSONValue(~uint64_t(0)), GETTER(getUint64), nullptr},
        GetterCase{JSONValue(127), GETTER(getInt8), nullptr},
        GetterCase{JSONValue(128), GETTER(getInt8), "Value 128 is too large for int8"},
        GetterCase{JSONValue(-128), GETTER(getInt8), nullptr},
        GetterCase{JSONValue(-129), GETTER(getInt8), "Value -129 is too small for int8"},
        GetterCase{JSONValue(32768), GETTER(getInt16), "Value 32768 is too large for int16"},
        GetterCase{JSONValue(-32769), GETTER(getInt16), "Value -32769 is too small for int16"},
        GetterCase{JSONValue(int64_t(2147483648)), GETTER(getInt32), "Value 2147483648 is too large for int32"},
        GetterCase{JSONValue(int64_t(-2147483649)), GETTER(getInt32), "Value -2147483649 is too small for int32"},
        GetterCase{JSONValue(uint64_t(1) << 63), GETTER(getInt64), "Value 9223372036854775808 is too large for int64"},
        GetterCase{JSONValue(std::numeric_limits<int64_t>::min()), GETTER(getInt64), nullptr},
        GetterCase{JSONValue(2.5), GETTER(getInt64), "tried to access value of type floating point as integer"},
        GetterCase{JSONValue(), GETTER(getBool), "tried to access value of type null as true"},
        GetterCase{JSONValue(1u), GETTER(getString), "tried to access value of type integer as string"},
        GetterCase{JSONValue((uint64_t(1) << 53) + 1), GETTER(getDouble),
                   "tried to access value of type integer as floating point"},
        GetterCase{JSONValue(~uint64_t(0)), GETTER(getDouble), "tried to access value of type integer as floating point"},
        GetterCase{JSONValue(true), GETTER(getDouble), "tried to access value of type true as floating point"},
        GetterCase{JSONValue::makeArray(1), GETTER(memberCount), "tried to access value of type array as object"},
        GetterCase{JSONValue::makeObject(), GETTER(size), "tried to access value of type object as array"}));
#undef GETTER

// 2^53 and -2^63 are powers of two and convert without rounding, however large they are.
TEST(JSONValue, GetDoubleConvertsExactIntegers) {
    EXPECT_EQ(JSONValue(uint64_t(1) << 53).getDouble(), 9007199254740992.0);
    EXPECT_EQ(JSONValue(int64_t(-3)).getDouble(), -3.0);
    EXPECT_EQ(JSONValue(std::numeric_limits<int64_t>::min()).getDouble(), -9223372036854775808.0);
    EXPECT_TRUE(JSONValue(true).getBool());
    EXPECT_FALSE(JSONValue(false).getBool());
}

// getInt32 accepts both integer kinds, but the exception carries a single expected kind, and that
// is UnsignedInteger.
TEST(JSONValue, WrongTypeCarriesKinds) {
    try {
        JSONValue("s").getInt32();
        // Reached only if getInt32 did not throw; without it the test would pass in that case.
        FAIL();
    } catch (const JSONValue::WrongType& e) {
        EXPECT_EQ(e.expected(), uint32_t(JSONValue::UnsignedInteger));
        EXPECT_EQ(e.actual(), uint32_t(JSONValue::String));
    }
    EXPECT_STREQ(JSONValue::kindName(9), "invalid");
}

// Keys sort by byte value, not by insertion or alphabet: 'B' is 0x42 and comes before 'a' at 0x61,
// and "a" comes before "ab" as its prefix.
TEST(JSONValue, ObjectMembersAreSortedAndLookedUpByteWise) {
    JSONValue o = JSONValue::makeObject();
    o["b"] = JSONValue(1);
    o["a"] = JSONValue(2);
    o["B"] = JSONValue(3);
    o["ab"] = JSONValue(4);
    std::vector<std::string> keys;
    for (auto it = o.membersBegin(); it != o.membersEnd(); ++it)
        keys.push_back(it->first);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "b"}));

    JSONValue ac = JSONValue::makeObject();
    ac["a"] = JSONValue(1);
    ac["c"] = JSONValue(2);
    // The missing key sorts between the two stored ones, so a search that stops at the next
    // greater key without comparing it would return the value of "c".
    EXPECT_EQ(failureOf([&] { ac.getMember("b"); }), "JSON object has no key \"b\"");
    // The failed getMember added nothing, whereas operator[] on the next line inserts a null
    // member, taking the count from 2 to 3.
    EXPECT_EQ(ac.memberCount(), 2u);
    EXPECT_TRUE(ac["b"].isNull());
    EXPECT_EQ(ac.memberCount(), 3u);
    EXPECT_TRUE(ac.hasMember("b"));
    EXPECT_FALSE(ac.hasMember(std::string("d")));

    // insertMember does not overwrite: for a key already present it gives access to the stored
    // value, still 1, and false. Replacing a value takes an assignment through operator[].
    auto existing = ac.insertMember("a", JSONValue(9));
    EXPECT_FALSE(existing.second);
    EXPECT_EQ(existing.first->getInt32(), 1);
    auto fresh = ac.insertMember("z", JSONValue(9));
    EXPECT_TRUE(fresh.second);
    EXPECT_EQ(ac.getMember("z").getInt32(), 9);
}

// The argument lives inside the container being changed. Its copy has to be finished before the
// container grows or gives up its old contents, or the source would vanish while it is being read.
TEST(JSONValue, InsertingAValueIntoTheObjectHoldingIt) {
    JSONValue o = JSONValue::makeObject();
    o["inner"] = JSONValue("x");
    o.insertMember("copy", o);
    EXPECT_EQ(o.getMember("copy").getMember("inner").getString(), "x");
    JSONValue a = JSONValue::makeArray(1);
    a.getElement(0) = JSONValue(5);
    a.append(a.getElement(0));
    // The array holds [5, 5] at this point and that is what gets copied, so it ends with three
    // elements, the last of size 2.
    a.append(a);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a.getElement(2).size(), 2u);
    a = a.getElement(2); // assigning a part of itself
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.getElement(1).getInt32(), 5);
}

TEST(JSONValue, ArraysAndDeepCopies) {
    JSONValue a = JSONValue::makeArray(2);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_TRUE(a.getElement(0).isNull() && a.getElement(1).isNull());
    a.append(JSONValue("third"));
    // Valid indexes end at size minus one; index 3 is the first bad one for three elements.
    EXPECT_EQ(failureOf([&] { a.getElement(3); }), "JSON array index out of range (index 3 but array size 3)");

    // The copy shares no elements with its source, so the change on the next line must not show up
    // in a.
    JSONValue copy = a;
    copy.getElement(2) = JSONValue("changed");
    EXPECT_EQ(a.getElement(2).getString(), "third");
    // An assignment that released the old contents before copying would lose the element here.
    JSONValue& same = copy;
    copy = same; // self-assignment
    EXPECT_EQ(copy.getElement(2).getString(), "changed");
    size_t n = 0;
    for (auto it = a.elementsBegin(); it != a.elementsEnd(); ++it)
        ++n;
    EXPECT_EQ(n, a.elements().size());
}

// Equality is not symmetric and can throw. Two JSONValues of different kinds are sometimes just
// unequal and sometimes raise the wrong-type exception, so callers comparing mixed kinds have to
// check the kinds first.
TEST(JSONValue, EqualityRules) {
    const JSONValue one(1u), minusOne(-1), oneDouble(1.0), half(0.5), nan(std::nan(""));
    EXPECT_EQ(oneDouble.kind(), JSONValue::UnsignedInteger);
    EXPECT_TRUE(one == 1.0);
    EXPECT_TRUE(one == oneDouble);
    EXPECT_FALSE(minusOne == one);
    EXPECT_FALSE(minusOne == 1.0);
    EXPECT_TRUE(minusOne == -1.0);
    EXPECT_TRUE(JSONValue(0u) == -0.0);
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan == std::nan(""));
    EXPECT_TRUE(half == JSONValue(0.5));
    EXPECT_FALSE(one == half); // an integer against a double: unequal, no exception
    // The other value's kind decides: against an integer, this value must be an integer.
    EXPECT_EQ(failureOf([&] { (void)(half == one); }), "tried to access value of type floating point as integer");
    EXPECT_TRUE(JSONValue(~uint64_t(0)) == ~uint64_t(0));
    // Converted to double, 2^64-1 rounds up to 2^64, so a comparison done in doubles would call
    // these equal.
    EXPECT_FALSE(JSONValue(~uint64_t(0)) == 18446744073709551616.0);
    EXPECT_FALSE(JSONValue(uint64_t(1) << 63) == int64_t(-1));
    EXPECT_TRUE(minusOne == int64_t(-1));
    EXPECT_FALSE(minusOne == uint64_t(1));
    EXPECT_TRUE(JSONValue("abc") == "abc");
    // Against a plain C string a value of another kind is simply unequal; the same text wrapped in
    // a JSONValue throws, as shown below.
    EXPECT_FALSE(JSONValue(1u) == "1");
    EXPECT_TRUE(JSONValue() == JSONValue());
    EXPECT_FALSE(JSONValue(true) == JSONValue(false));
    EXPECT_FALSE(JSONValue() == JSONValue::makeObject());

    EXPECT_EQ(failureOf([&] { (void)(one == JSONValue("1")); }), "tried to access value of type integer as string");
    EXPECT_EQ(failureOf([&] { (void)(JSONValue("1") == one); }), "tried to access value of type string as integer");

    // The members are added in opposite order and one number is given as 1.0. Neither matters,
    // since keys are kept sorted and whole doubles are stored as integers.
    JSONValue x = JSONValue::makeObject(), y = JSONValue::makeObject();
    x["k"] = JSONValue(1);
    x["j"] = JSONValue::makeArray(1);
    y["j"] = JSONValue::makeArray(1);
    y["k"] = JSONValue(1.0);
    EXPECT_TRUE(x == y);
    // The added element is null, yet the arrays now differ in length, 2 against 1.
    y["j"].append(JSONValue());
    EXPECT_FALSE(x == y);
    // Nested members of different kinds throw like top-level values do.
    JSONValue s = JSONValue::makeObject(), n = JSONValue::makeObject();
    s["m"] = JSONValue("text");
    n["m"] = JSONValue(3);
    EXPECT_EQ(failureOf([&] { (void)(s == n); }), "tried to access value of type string as integer");
}

} // namespace

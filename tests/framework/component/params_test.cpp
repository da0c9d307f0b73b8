#include "framework/component/params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// How one stored text reads through every typed form.
struct Reading {
    const char* text;
    bool boolean;
    long long signedValue;
    unsigned long long unsignedValue;
    int int32;
    unsigned int uint32;
};

const Reading kReadings[] = {
    {"TRUE", true, 1, 1, 1, 1},
    {"True", true, 1, 1, 1, 1},
    {"False", false, 0, 0, 0, 0},
    {"0x1F", true, 31, 31, 31, 31},
    {"010", true, 8, 8, 8, 8},
    {"12abc", true, 12, 12, 12, 12},
    {"abc", true, 0, 0, 0, 0},
    {"", false, 0, 0, 0, 0},
    {"0", false, 0, 0, 0, 0},
    {"1", true, 1, 1, 1, 1},
    {"-1", true, -1, 18446744073709551615ull, -1, 4294967295u},
    {"4294967296", true, 4294967296ll, 4294967296ull, 0, 0},
    {"99999999999999999999", true, INT64_MAX, UINT64_MAX, -1, 4294967295u},
    {"-99999999999999999999", true, INT64_MIN, UINT64_MAX, -1, 4294967295u},
    {"  42", true, 42, 42, 42, 42},
    {" true", true, 0, 0, 0, 0},
    {"00", true, 0, 0, 0, 0},
    {" 0", true, 0, 0, 0, 0},
    {"false ", true, 0, 0, 0, 0},
    // One boolean vocabulary with the parameter checks: these texts pass a boolean check and read
    // as the check reads them.
    {"off", false, 0, 0, 0, 0},
    {"OFF", false, 0, 0, 0, 0},
    {"no", false, 0, 0, 0, 0},
    {"n", false, 0, 0, 0, 0},
    {"f", false, 0, 0, 0, 0},
    {"on", true, 1, 1, 1, 1},
    {"Yes", true, 1, 1, 1, 1},
    {"y", true, 1, 1, 1, 1},
    {"t", true, 1, 1, 1, 1},
};

TEST(ParamRefReading, EveryFormReadsTheTable) {
    for (const Reading& r : kReadings) {
        SCOPED_TRACE(std::string("text '") + r.text + "'");
        vk::Params params;
        params["p"].set(r.text);
        vk::ParamRef ref = params["p"];

        bool b = !r.boolean;
        long long ll = 7;
        long l = 7;
        unsigned long long ull = 7;
        unsigned long ul = 7;
        int i = 7;
        unsigned int u = 7;
        ASSERT_TRUE(ref.get(b) && ref.get(ll) && ref.get(l) && ref.get(ull) && ref.get(ul) && ref.get(i) &&
                    ref.get(u));
        EXPECT_EQ(b, r.boolean);
        EXPECT_EQ(ll, r.signedValue);
        EXPECT_EQ(l, static_cast<long>(r.signedValue));
        EXPECT_EQ(ull, r.unsignedValue);
        EXPECT_EQ(ul, static_cast<unsigned long>(r.unsignedValue));
        EXPECT_EQ(i, r.int32);
        EXPECT_EQ(u, r.uint32);

        // The conversions: bool as above; every integer width from the unsigned reading.
        EXPECT_EQ(static_cast<bool>(ref), r.boolean);
        EXPECT_EQ(static_cast<int>(ref), r.int32);
        EXPECT_EQ(static_cast<unsigned int>(ref), r.uint32);
        EXPECT_EQ(static_cast<unsigned long long>(ref), r.unsignedValue);
        EXPECT_EQ(static_cast<long long>(ref), static_cast<long long>(r.unsignedValue));
        EXPECT_EQ(static_cast<long>(ref), static_cast<long>(r.unsignedValue));
        EXPECT_EQ(ref.text(), r.text);
    }
}

TEST(ParamRefReading, AbsentNamesReadNothingAndCreateNothing) {
    vk::Params params;
    vk::ParamRef ref = params["missing"];
    std::string s = "kept";
    bool b = true;
    long long ll = 5;
    unsigned int u = 9;
    EXPECT_FALSE(ref.get(s));
    EXPECT_FALSE(ref.get(b));
    EXPECT_FALSE(ref.get(ll));
    EXPECT_FALSE(ref.get(u));
    EXPECT_EQ(s, "kept");
    EXPECT_TRUE(b);
    EXPECT_EQ(ll, 5);
    EXPECT_EQ(u, 9u);
    EXPECT_FALSE(static_cast<bool>(ref));
    EXPECT_EQ(static_cast<unsigned long long>(ref), 0u);
    EXPECT_EQ(static_cast<std::string>(ref), "");

    // The shared empty text: one object, whichever map or name asked.
    vk::Params other;
    EXPECT_EQ(&ref.text(), &other.text("x"));
    EXPECT_EQ(&params.text("y"), &other["z"].text());
    EXPECT_TRUE(params.empty());
    EXPECT_TRUE(other.empty());
}

TEST(ParamRefWriting, StoresDecimalTextAndChains) {
    vk::Params params;
    params["b1"].set(true);
    params["b0"].set(false);
    params["neg"].set(-7);
    params["u32"].set(4294967295u);
    params["ll"].set(-9223372036854775807ll - 1);
    params["ull"].set(18446744073709551615ull);
    params["l"].set(-5l);
    params["ul"].set(12ul);
    params["s"].set(std::string("text"));
    params["twice"].set("first").set("second");
    EXPECT_EQ(params.text("b1"), "1");
    EXPECT_EQ(params.text("b0"), "0");
    EXPECT_EQ(params.text("neg"), "-7");
    EXPECT_EQ(params.text("u32"), "4294967295");
    EXPECT_EQ(params.text("ll"), "-9223372036854775808");
    EXPECT_EQ(params.text("ull"), "18446744073709551615");
    EXPECT_EQ(params.text("l"), "-5");
    EXPECT_EQ(params.text("ul"), "12");
    EXPECT_EQ(params.text("s"), "text");
    EXPECT_EQ(params.text("twice"), "second");

    // Copying from another parameter; an absent one gives an entry with the empty text.
    params["copy"].set(params["neg"]);
    params["fromAbsent"].set(params["nothing"]);
    params["neg"].set(params["neg"]);
    EXPECT_EQ(params.text("copy"), "-7");
    EXPECT_EQ(params.count("fromAbsent"), 1u);
    EXPECT_EQ(params.text("fromAbsent"), "");
    EXPECT_EQ(params.count("nothing"), 0u);
    EXPECT_EQ(params.text("neg"), "-7");

    EXPECT_THROW(params["null"].set(static_cast<const char*>(nullptr)), std::logic_error);
    EXPECT_EQ(params.count("null"), 0u);
}

TEST(Params, ParseAssignment) {
    const struct {
        const char* text;
        bool accepted;
        const char* name;
        const char* value;
    } cases[] = {
        {" a = b=c \n", true, "a", "b=c"},
        {"a = ", false, nullptr, nullptr},
        {"a=", false, nullptr, nullptr},
        {"=b", false, nullptr, nullptr},
        {"no equals", false, nullptr, nullptr},
        {"\tx\t=\t1\t", true, "x", "1"},
        {"cr=1\r", true, "cr", "1\r"}, // carriage returns stay
        {"cpu.core.x = 0x10", true, "cpu.core.x", "0x10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        vk::Params params;
        EXPECT_EQ(params.parseAssignment(c.text), c.accepted);
        if (c.accepted) {
            ASSERT_EQ(params.size(), 1u);
            EXPECT_EQ(params.text(c.name), c.value);
        } else {
            EXPECT_TRUE(params.empty());
        }
    }
}

TEST(Params, MergeAndSubParams) {
    vk::Params params;
    for (const auto& kv : {std::pair<const char*, const char*>{"cpu.x", "1"},
                           {"cpu", "2"},
                           {"cpux.y", "3"},
                           {".cpu", "4"},
                           {"cpu.", "5"},
                           {"cpu.core.x", "6"},
                           {"cpu.corex", "7"}})
        params[kv.first].set(kv.second);

    const vk::Params sub = params.subParams("cpu");
    std::vector<std::pair<std::string, std::string>> got(sub.begin(), sub.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", "5"}, {"core.x", "6"}, {"corex", "7"}, {"x", "1"}};
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(params.subParams("").empty());
    EXPECT_TRUE(params.subParams("cpu.core").empty()); // a dotted prefix selects nothing here

    const vk::Params byPrefix = params.subParamsByPrefix("cpu.core");
    ASSERT_EQ(byPrefix.size(), 1u);
    EXPECT_EQ(byPrefix.text("x"), "6"); // "cpu.corex" does not continue with '.'

    vk::Params target;
    target["x"].set("old");
    target["keep"].set("k");
    target.merge(sub);
    EXPECT_EQ(target.text("x"), "1");
    EXPECT_EQ(target.text("keep"), "k");

    vk::Params nested;
    nested.addSubParams("cluster", sub);
    EXPECT_EQ(nested.text("cluster.core.x"), "6");
    EXPECT_EQ(nested.text("cluster."), "5");
    EXPECT_EQ(nested.subParams("cluster").size(), sub.size());

    vk::Params copy = params;
    copy["cpu"].set("changed");
    EXPECT_EQ(params.text("cpu"), "2");
}

struct Substitution {
    const char* input;
    const char* output;
    std::vector<vk::Params::SubstitutionError> faults;
};

TEST(Params, Substitute) {
    vk::Params params;
    params["a"].set("1");
    params["long"].set("xyz");
    params["ref"].set("$a");
    params["dotted.name"].set("D");
    const Substitution cases[] = {
        {"$a+${a}", "1+1", {}},
        {"$$a", "$a", {}},
        {"${long}-$a", "xyz-1", {}},
        {"$b", "$b", {{"b", 1}}},
        {"x$ a", "x$ a", {{"", 2}}},
        {"$a$", "1$", {{"", 3}}},
        {"${a", "${a", {{"a", 2}}},
        {"${}", "${}", {{"", 2}}},
        {"$long$b", "xyz$b", {{"b", 6}}},
        {"$ref", "$a", {}}, // inserted values are not scanned again
        {"${dotted.name}!", "D!", {}},
        {"${$}", "$", {}},
        {"$1x", "$1x", {{"", 1}}},
        {"${", "${", {{"", 2}}},
        {"${}$a$q", "${}1$q", {{"", 2}, {"q", 6}}},
        {"$long$long$a${b}", "xyzxyz1${b}", {{"b", 14}}},
        {"", "", {}},
        {"no references", "no references", {}},
    };
    for (const Substitution& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<vk::Params::SubstitutionError> faults;
        faults.push_back({"earlier", 99}); // appended to, never cleared
        EXPECT_EQ(params.substitute(c.input, faults), c.output);
        ASSERT_EQ(faults.size(), c.faults.size() + 1);
        for (size_t i = 0; i < c.faults.size(); ++i) {
            EXPECT_EQ(faults[i + 1].text, c.faults[i].text) << "fault " << i;
            EXPECT_EQ(faults[i + 1].position, c.faults[i].position) << "fault " << i;
        }
    }
}

TEST(Params, SubstituteBetweenBounds) {
    vk::Params params;
    params["a"].set("1");
    std::vector<vk::Params::SubstitutionError> faults;
    EXPECT_EQ(params.substitute("$a $a $a", faults, 3), "$a 1 1");
    EXPECT_EQ(params.substitute("$a $a $a", faults, 0, 4), "1 1 $a");
    EXPECT_EQ(params.substitute("$a", faults, 2), "$a");
    EXPECT_TRUE(faults.empty());
}

} // namespace

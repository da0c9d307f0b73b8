/*
 * Checks how a named group of instruction classes is flattened into class names, and how CPI
 * values written for classes and groups end up in performance profiles. The first half builds
 * Definitions by hand and calls ExpandGroup, ApplyGroupCpi and ApplyClassCpi directly. The second
 * half goes through Built, which parses configuration lines and passes the result to BuildProfiles
 * on a store that outlives the parser, so a second load shows what is kept. Error text is captured
 * from standard error, and profiles are boiled down to short strings so that one comparison covers
 * a whole result.
 */
#include "plugins/cpi/class_tree.h"
#include "plugins/cpi/cpi_parser.h"
#include "plugins/cpi/group_expansion.h"
#include "tests/plugins/cpi/cpi_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using cpitest::standardError;
using namespace CPIPerClass;

// "name:iset:members" rows, members separated by '+'.
Definitions groups(const std::vector<std::string>& rows) {
    // In "G:A32:a+H+b" the colons are at 1 and 5, so the name is "G", the set "A32" and the
    // members start at 6. A row needs both colons. No '+' follows the last member: find gives npos
    // there, min cuts it to the row size, and the loop ends.
    Definitions d;
    for (const std::string& row : rows) {
        const size_t a = row.find(':');
        const size_t b = row.find(':', a + 1);
        std::vector<std::string> members;
        for (size_t at = b + 1; at < row.size();) {
            const size_t end = std::min(row.find('+', at), row.size());
            members.push_back(row.substr(at, end - at));
            at = end + 1;
        }
        // EXPECT is used because a gtest ASSERT does not compile in a function that returns a
        // value. The CPU type "*" lets a lookup for "Core" find these groups.
        EXPECT_TRUE(d.DefineGroup(row.substr(0, a), members, row.substr(a + 1, b - a - 1), "*", {})) << row;
    }
    return d;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ",") + n;
    return out;
}

TEST(CpiGroups, Expansion) {
    // The classes column is checked for failing rows too: names collected before the failure stay
    // in the output. In "A contains B contains A", x is appended before the walk enters B and
    // meets A again, so the row expects both "x" and the error.
    const struct {
        const char* what;
        std::vector<std::string> rows;
        const char* group;
        bool ok;
        std::string classes;
        std::string errors;
    } cases[] = {
        {"nested groups, depth first", {"G:A32:a+H+b", "H:*:c+d"}, "G", true, "a,c,d,b", ""},
        {"a group reached twice is listed twice", {"G:A32:H+K", "K:A32:H", "H:A32:c"}, "G", true, "c,c", ""},
        {"a group of another set is a class name", {"G:A32:H", "H:A64:c"}, "G", true, "H", ""},
        {"A contains B contains A", {"A:A32:x+B", "B:A32:A"}, "A", false, "x",
         "ERROR: Circular dependency detected: A contains B contains A\n"},
        {"A contains A", {"A:A32:A"}, "A", false, "", "ERROR: Circular dependency detected: A contains A\n"},
        {"no such group", {"A:A64:x"}, "A", false, "", "ERROR: Couldn't find definition for group named:A\n"},
    };
    for (const auto& c : cases) {
        const Definitions d = groups(c.rows);
        std::vector<std::string> names;
        // Starts as the opposite of the expected result, so a call that never assigns it cannot
        // pass.
        bool ok = !c.ok;
        EXPECT_EQ(standardError([&] { ok = ExpandGroup(c.group, Utils::A32, "Core", d, names); }), c.errors) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(joined(names), c.classes) << c.what;
    }
}

// Builds a chain with one link per level. For levels = 2 the rows would be G0 holding G1, G1
// holding G2 and G2 holding leaf, with the path "G0 contains G1 contains G2". The limit counts
// links between groups, so the final group with its class is one more row than levels.
TEST(CpiGroups, SixtyFourLevelsExpandSixtyFiveFail) {
    for (const unsigned levels : {kMaxGroupDepth, kMaxGroupDepth + 1}) {
        std::vector<std::string> rows;
        std::string path = "G0";
        for (unsigned i = 0; i < levels; ++i) {
            rows.push_back("G" + std::to_string(i) + ":*:G" + std::to_string(i + 1));
            path += " contains G" + std::to_string(i + 1);
        }
        rows.push_back("G" + std::to_string(levels) + ":*:leaf");
        const Definitions d = groups(rows);
        std::vector<std::string> names;
        bool ok = false;
        // The rows are written for any set and any CPU type, so asking with A64 and "*" still
        // finds them.
        const std::string errors = standardError([&] { ok = ExpandGroup("G0", Utils::A64, "*", d, names); });
        if (levels == kMaxGroupDepth) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(joined(names), "leaf");
        } else {
            // The expected message carries the path down to the last group, G65 when the limit is
            // 64; the leaf class is not part of it.
            EXPECT_FALSE(ok);
            EXPECT_EQ(errors, "ERROR: Aparently endless group indirection detected: " + path + "\n");
        }
    }
}

CpiDefinition value(const char* name, double cpi, Utils::EnumInstructSet iset = Utils::A32) {
    CpiDefinition v;
    v.name = name;
    v.iset = iset;
    v.cpuType = "*";
    v.cpi = cpi;
    return v;
}

// The top-level classes' CPIs, by name.
std::string costs(const CorePerformanceProfile& p, Utils::EnumInstructSet iset = Utils::A32) {
    // CPIs are cut to whole numbers, so tests read through here should use whole values: 3.25
    // would show as 3. Sorting keeps the text independent of the order in which the profile holds
    // its classes.
    std::vector<std::string> out;
    for (const ClassNode& n : p.entries[iset].classes)
        out.push_back(n.name + "=" + std::to_string(int(n.cpi)));
    std::sort(out.begin(), out.end());
    return joined(out);
}

TEST(CpiGroups, ApplyingValues) {
    Definitions d;
    // Comes before the class that names it, since a CPU type has to be defined before use.
    ASSERT_TRUE(d.DefineCpuType("Core", {"A32"}));
    ASSERT_TRUE(d.DefineClass("a", 0xF, 1, {}, "A32", "*", 4));
    ASSERT_TRUE(d.DefineClass("b", 0xF, 2, {}, "A32", "*", 4));
    ASSERT_TRUE(d.DefineClass("core", 0xF, 3, {}, "A32", "Core", 4));
    ASSERT_TRUE(d.DefineGroup("G", {"a", "b"}, "A32", "*", {}));
    ASSERT_TRUE(d.DefineGroup("H", {"core"}, "A32", "*", {}));

    // Two group values: the first applied wins; a class value wins in either order.
    CorePerformanceProfile p;
    // The name doubles as the CPU type in lookups, so it has to be set before any value is
    // applied.
    p.name = "Core";
    // G expands to a and b, and both get 5. The second call finds them already set by a group and
    // changes nothing, yet it still counts as a success.
    ASSERT_TRUE(ProfileStore::ApplyGroupCpi(p, value("G", 5), Utils::A32, d));
    ASSERT_TRUE(ProfileStore::ApplyGroupCpi(p, value("G", 7), Utils::A32, d));
    EXPECT_EQ(costs(p), "a=5,b=5");
    ASSERT_TRUE(ProfileStore::ApplyClassCpi(p, value("a", 2), Utils::A32, d));
    EXPECT_EQ(costs(p), "a=2,b=5");
    CorePerformanceProfile q;
    q.name = "Core";
    // The reverse order: b already has a class value of 3, so the group value only fills in a.
    ASSERT_TRUE(ProfileStore::ApplyClassCpi(q, value("b", 3), Utils::A32, d));
    ASSERT_TRUE(ProfileStore::ApplyGroupCpi(q, value("G", 5), Utils::A32, d));
    EXPECT_EQ(costs(q), "a=5,b=3");

    // The default profile's name is its CPU type: only any-type classes are found.
    CorePerformanceProfile def;
    def.name = ProfileStore::kDefaultProfileName;
    EXPECT_EQ(standardError([&] { EXPECT_FALSE(ProfileStore::ApplyClassCpi(def, value("core", 4), Utils::A32, d)); }),
              "ERROR: Instruction Class or Group 'core' has no definition, when Instruction Set is 'A32' and the CPU "
              "Type is 'Default KOR Core'.\n");
    EXPECT_EQ(standardError([&] { EXPECT_FALSE(ProfileStore::ApplyGroupCpi(def, value("H", 4), Utils::A32, d)); }),
              "ERROR: Instruction Class 'core' has no definition, when Instruction Set is 'A32' and the CPU Type is "
              "'Default KOR Core'.\n");
    // The same value that the default profile has just refused succeeds here, because p is named
    // "Core" and therefore sees the class "core".
    EXPECT_TRUE(ProfileStore::ApplyGroupCpi(p, value("H", 4), Utils::A32, d));

    // A value written for any set, of a group defined for A32 only, fails on A64.
    const CpiDefinition any = value("G", 5, Utils::AnyInstructSet);
    // NamesNoGroup still recognises G although the value is for any set and the group for A32. The
    // mismatch only surfaces when the group is expanded for A64, which reports twice: once from
    // the lookup and once from the caller.
    EXPECT_FALSE(NamesNoGroup(d.groups, any));
    EXPECT_TRUE(NamesNoGroup(d.groups, value("a", 1)));
    EXPECT_EQ(standardError([&] { EXPECT_FALSE(ProfileStore::ApplyGroupCpi(p, any, Utils::A64, d)); }),
              "ERROR: Couldn't find definition for group named:G\n"
              "ERROR: Instruction Group 'G' could not be expanded, Instruction Set is 'A64' and the CPU Type is "
              "'Core'.\n");
}

} // namespace

namespace {

// Keeps one store across calls of load while the parser is new for each, so nothing but the store
// carries over from an earlier file. The errors are those of the latest load.
struct Built {
    ProfileStore store;
    bool ok = false;
    std::string errors;

    void load(const std::vector<std::string>& lines) {
        CPIPerClassParser parser;
        errors = standardError([&] {
            // On a parse failure ASSERT leaves only the lambda: BuildProfiles is skipped and ok
            // keeps its earlier value.
            ASSERT_EQ(parser.ParseLines(lines), 0);
            ok = store.BuildProfiles(parser.GetDefinitions());
        });
    }
    // Gives null when no profile has the name, so callers check before they dereference. The
    // pointer refers into the store.
    const CorePerformanceProfile* profile(const std::string& name) const {
        for (const CorePerformanceProfile& p : store.profiles)
            if (p.name == name) return &p;
        return nullptr;
    }
};

// Lists the default CPIs in set order, A32, A64, Thimbo, T2EE, each cut to a whole number.
std::string defaults(const CorePerformanceProfile& p) {
    std::string out;
    for (const ISetEntry& e : p.entries)
        out += (out.empty() ? "" : ",") + std::to_string(int(e.defaultCpi));
    return out;
}

TEST(CpiProfiles, BuildEmptyAndDefaults) {
    Built empty;
    empty.load({});
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.store.profiles.empty());
    EXPECT_EQ(defaults(empty.store.defaultProfile), "1,1,1,1");

    // Runs with the A32 line before and after the any-set line of the same CPU type. Both orders
    // give 3 for A32 and 2 elsewhere, so the narrower set wins whatever the file order. The line
    // without a CPU type reaches the default profile and does not override X's own values.
    for (const bool specificFirst : {true, false}) {
        Built b;
        std::vector<std::string> lines{"DefineCpuType X ISets=*", "Defaults ISet=A32 Cpi=3 CpuType=X",
                                       "Defaults ISet=* Cpi=2 CpuType=X", "Defaults ISet=* Cpi=4"};
        if (!specificFirst) std::swap(lines[1], lines[2]);
        b.load(lines);
        EXPECT_TRUE(b.ok) << b.errors;
        ASSERT_NE(b.profile("X"), nullptr);
        EXPECT_EQ(defaults(*b.profile("X")), "3,2,2,2");
        EXPECT_EQ(defaults(b.store.defaultProfile), "4,4,4,4");
    }
}

TEST(CpiProfiles, ClassAndGroupValues) {
    Built b;
    // For X, D ends at 2 and not 7: the group value without a CPU type takes hold before X's own,
    // although it stands later in the file, and a second group value does not replace it. C ends
    // at 5 because a class value overrides a group value.
    b.load({"DefineCpuType X ISets=*", "DefineClass C Mask=0xF Value=1 ISet=A32", "DefineClass D Mask=0xF Value=2 ISet=A32",
            "DefineGroup G ISet=A32 Classes=C,D", "DefineCpi G ISet=A32 Cpi=7 CpuType=X", "DefineCpi G ISet=A32 Cpi=2",
            "DefineCpi C ISet=A32 Cpi=5 CpuType=X", "MapCpu top.cpu ToCpuType=X"});
    EXPECT_TRUE(b.ok) << b.errors;
    ASSERT_NE(b.profile("X"), nullptr);
    EXPECT_EQ(costs(*b.profile("X")), "C=5,D=2");
    EXPECT_EQ(costs(b.store.defaultProfile), "C=2,D=2");
    ASSERT_EQ(b.store.cpuMappings.size(), 1u);

    // A second file into the same store: profiles updated in place, mappings appended.
    b.load({"DefineCpuType X ISets=*", "DefineClass C Mask=0xF Value=1 ISet=A32", "DefineCpi C ISet=A32 Cpi=9 CpuType=X",
            "MapCpu other ToCpuType=X"});
    EXPECT_TRUE(b.ok) << b.errors;
    EXPECT_EQ(b.store.profiles.size(), 1u);
    // D is absent from the second file and keeps the 2 from the first load.
    EXPECT_EQ(costs(*b.profile("X")), "C=9,D=2");
    ASSERT_EQ(b.store.cpuMappings.size(), 2u);
    EXPECT_EQ(b.store.cpuMappings[1].instanceName, "other");
}

TEST(CpiProfiles, FailuresSkipTheLaterSteps) {
    Built b;
    // C exists for A32 only, so a value for any set works on A32 and fails on A64. The single
    // message shows that the remaining sets are not tried, and the empty mapping list that the
    // MapCpu step is not reached.
    b.load({"DefineCpuType X ISets=*", "DefineClass C Mask=0xF Value=1 ISet=A32", "DefineCpi C ISet=* Cpi=5",
            "MapCpu top.cpu ToCpuType=X"});
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.errors, "ERROR: Instruction Class or Group 'C' has no definition, when Instruction Set is 'A64' and "
                        "the CPU Type is 'Default KOR Core'.\n");
    EXPECT_TRUE(b.store.cpuMappings.empty());

    Built typed;
    // A value without a CPU type goes to the default profile, which cannot see a class that
    // belongs to X.
    typed.load({"DefineCpuType X ISets=*", "DefineClass C Mask=0xF Value=1 ISet=A32 CpuType=X",
                "DefineCpi C ISet=A32 Cpi=5"});
    EXPECT_FALSE(typed.ok);
    EXPECT_NE(typed.errors.find("the CPU Type is 'Default KOR Core'."), std::string::npos) << typed.errors;
}

} // namespace

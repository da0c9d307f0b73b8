#include "plugins/cpi/definitions.h"
#include "tests/plugins/cpi/cpi_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace {

using namespace cpitest;

struct Step {
    const char* what;
    std::function<bool(Definitions&)> op;
    bool accepted;
    std::string error; // standard error, in full
};

// Runs the steps on one database in order.
void runSteps(Definitions& d, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        bool result = !s.accepted;
        EXPECT_EQ(standardError([&] { result = s.op(d); }), s.error) << s.what;
        EXPECT_EQ(result, s.accepted) << s.what;
    }
}

auto cls(const char* name, uint32_t mask, uint32_t value, const char* iset = "A32", const char* cpu = "*",
         ProhibitedPairs pairs = {}) {
    return [=](Definitions& d) { return d.DefineClass(name, mask, value, pairs, iset, cpu, 4); };
}
auto group(const char* name, const char* iset = "A32", const char* cpu = "*") {
    return [=](Definitions& d) { return d.DefineGroup(name, {"A", "B"}, iset, cpu, {}); };
}
auto mixIn(const char* name, uint32_t mask, uint32_t value) {
    return [=](Definitions& d) { return d.DefineMixIn(name, mask, value, "Sfx"); };
}

std::string sameName(const char* name) {
    return std::string("ERROR: The same name \"") + name + "\" is used within the same instruction set and CPU type.\n";
}
std::string unknownType(const char* type) {
    return std::string("Unknown Cpu Type: '") + type + "' (Any user defined CPU Types must be defined before use)\n";
}
const std::string kNotMasked = "ERROR: The Value isn't masked by the Mask\n";
const std::string kPairNotMasked = "ERROR: The prohibited value isn't masked by the prohibited mask\n";
const std::string kCommonBits = "ERROR: The Value Mask and Prohibited Mask have bits in common.\n";

std::vector<std::string> classNames(const Definitions& d) {
    std::vector<std::string> out;
    for (const ClassDefinition& c : d.classes)
        out.push_back(c.name + "/" + Utils::InstructSetName(c.iset) + "/" + c.cpuType);
    return out;
}

TEST(Definitions, BuiltInCpuTypesAreTwentyDistinctNames) {
    const std::vector<std::string>& names = Definitions::BuiltInCpuTypes();
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 20u);
    Definitions d;
    for (const std::string& n : names)
        EXPECT_TRUE(d.IsKnownCpuType(n)) << n;
    EXPECT_EQ(standardError([&] { EXPECT_FALSE(d.IsKnownCpuType(names[0] + " ")); }),
              unknownType((names[0] + " ").c_str()));
}

TEST(Definitions, ClassChecks) {
    Definitions d;
    runSteps(d, {
        {"mask and value 0", cls("Zero", 0, 0), true, ""},
        {"value outside the mask", cls("Bad", 0xF0, 0x1F0), false, kNotMasked},
        {"prohibited mask sharing bits with the mask", cls("Bad", 0xF0, 0x10, "A32", "*", {{0x18, 0x08}}), false,
         kCommonBits},
        {"earlier faulty pair: outside its mask", cls("Bad", 0xF0, 0x10, "A32", "*", {{0x0F, 0x1F}, {0x10, 0}}),
         false, kPairNotMasked},
        {"earlier faulty pair: common bits", cls("Bad", 0xF0, 0x10, "A32", "*", {{0x10, 0}, {0x0F, 0x1F}}), false,
         kCommonBits},
        {"unknown CPU type first", cls("Bad", 0xF0, 0x1F0, "A32", "Nobody"), false, unknownType("Nobody")},
        {"unknown set: the conversion's line alone", cls("Bad", 0xF0, 0x1F0, "a32", "Nobody"), false,
         "Unknown Instruction Set : 'a32'\n"},
        {"X for A32", cls("X", 0xF00, 0x100, "A32"), true, ""},
        {"X for A64", cls("X", 0xF00, 0x100, "A64"), true, ""},
        {"X for any set", cls("X", 0xF00, 0x200, "*"), false, sameName("X")},
        {"Y for any CPU type", cls("Y", 0xF00, 0x300, "T2EE", "*"), true, ""},
        {"Y for a named CPU type", cls("Y", 0xF00, 0x400, "T2EE", "Pexa-M1"), false, sameName("Y")},
        {"Y for a named type, other set", cls("Y", 0xF00, 0x400, "Thimbo", "Pexa-M1"), true, ""},
        {"same encoding, pairs in another order", cls("Enc2", 0xF000, 0x1000, "A32", "Pexa-P1", {{0xF, 1}, {0xF0, 2 << 4}}),
         true, ""},
        {"refused, naming the first", cls("Enc3", 0xF000, 0x1000, "A32", "*", {{0xF0, 2 << 4}, {0xF, 1}}), false,
         "Error: Instruction class \"Enc3\" has the same encoding as \"Enc2\" for the same instruction set and cpu "
         "type.\n"},
        {"other pairs accepted", cls("Enc4", 0xF000, 0x1000, "A32", "*", {{0xF0, 2 << 4}}), true, ""},
        {"same encoding, other set", cls("Enc5", 0xF000, 0x1000, "A64", "*", {{0xF0, 2 << 4}}), true, ""},
    });
    EXPECT_EQ(classNames(d), (std::vector<std::string>{"Zero/A32/*", "X/A32/*", "X/A64/*", "Y/T2EE/*",
                                                       "Y/Thimbo/Pexa-M1", "Enc2/A32/Pexa-P1", "Enc4/A32/*",
                                                       "Enc5/A64/*"}));
    EXPECT_EQ(d.usedNames.size(), d.classes.size());
}

TEST(Definitions, NamesOfClassesGroupsAndMixIns) {
    Definitions d;
    runSteps(d, {
        {"class C", cls("C", 0xF, 1), true, ""},
        {"mix-in named like a class", mixIn("C", 0xF0, 0x10), false,
         "ERROR: The same name \"C\" is used for a Mix-In as already exists.\n"},
        {"mix-in M", mixIn("M", 0xF0, 0x10), true, ""},
        {"class named like a mix-in", cls("M", 0xF, 2, "T2EE", "Pexa-S4"), false, sameName("M")},
        {"mix-in value outside its mask", mixIn("N", 0xF0, 0x100), false, kNotMasked},
        {"mix-in in use and bad value: the name", mixIn("M", 0xF0, 0x100), false,
         "ERROR: The same name \"M\" is used for a Mix-In as already exists.\n"},
        {"group named like a class", group("C"), false, sameName("C")},
        {"group named like a class, other set", group("C", "A64"), true, ""},
        {"class named like that group", cls("C", 0xF, 3, "*", "*"), false, sameName("C")},
        {"group of an unknown type", group("G", "A32", "Nobody"), false, unknownType("Nobody")},
        {"group of an unknown set", group("G", "B32", "Nobody"), false, "Unknown Instruction Set : 'B32'\n"},
    });
    EXPECT_EQ(d.groups.size(), 1u);
    EXPECT_EQ(d.mixIns.size(), 1u);
    ASSERT_EQ(d.usedNames.size(), 3u);
    EXPECT_EQ(d.usedNames[1].name, "M");
    EXPECT_EQ(d.usedNames[1].iset, Utils::AnyInstructSet);
    EXPECT_EQ(d.usedNames[1].cpuType, "*");
    EXPECT_EQ(d.groups[0].classNames, (std::vector<std::string>{"A", "B"}));
}

TEST(Definitions, CpuTypesDefaultsCpisAndMappings) {
    Definitions d;
    runSteps(d, {
        {"mapping to any", [](Definitions& d) { return d.MapCpu("cpu0", "*"); }, false,
         "ERROR: Nonsense to MapCPU to * (any) CPU\n"},
        {"mapping to a type defined further down", [](Definitions& d) { return d.MapCpu("cpu0", "Mine"); }, false,
         unknownType("Mine")},
        {"default of a type defined further down", [](Definitions& d) { return d.DefineDefault("A32", "Mine", 2); },
         false, unknownType("Mine")},
        {"type with one unknown set", [](Definitions& d) { return d.DefineCpuType("Mine", {"A32", "X64", "A64"}); },
         false, "Unknown Instruction Set : 'X64'\n"},
        {"still unknown", [](Definitions& d) { return d.DefineCpi("C", "*", "Mine", 2); }, false, unknownType("Mine")},
        {"type defined", [](Definitions& d) { return d.DefineCpuType("Mine", {"A32", "T32", "*", "A32"}); }, true, ""},
        {"type without sets", [](Definitions& d) { return d.DefineCpuType("Pexa-E1", {}); }, true, ""},
        {"mapping", [](Definitions& d) { return d.MapCpu("cluster*.cpu0", "Mine"); }, true, ""},
        {"the same instance again", [](Definitions& d) { return d.MapCpu("cluster*.cpu0", "Pexa-E2"); }, true, ""},
        {"unknown set and type: the conversion alone",
         [](Definitions& d) { return d.DefineDefault("Jovix", "Nobody", 2); }, false,
         "Unknown Instruction Set : 'Jovix'\n"},
        {"default", [](Definitions& d) { return d.DefineDefault("A32", "Mine", 2); }, true, ""},
        {"CPI value", [](Definitions& d) { return d.DefineCpi("AnyName", "*", "*", 3); }, true, ""},
        {"CPI value of an unknown set", [](Definitions& d) { return d.DefineCpi("C", "a64", "*", 3); }, false,
         "Unknown Instruction Set : 'a64'\n"},
    });
    ASSERT_EQ(d.cpuTypes.size(), 2u);
    EXPECT_EQ(d.cpuTypes[0].isets, (std::vector<Utils::EnumInstructSet>{Utils::A32, Utils::Thimbo,
                                                                          Utils::AnyInstructSet, Utils::A32}));
    EXPECT_TRUE(d.cpuTypes[1].isets.empty());
    ASSERT_EQ(d.cpuMappings.size(), 2u);
    EXPECT_EQ(d.cpuMappings[1].cpuType, "Pexa-E2");
    ASSERT_EQ(d.defaults.size(), 1u);
    EXPECT_EQ(d.defaults[0].cpuType, "Mine");
    ASSERT_EQ(d.cpis.size(), 1u);
    EXPECT_EQ(d.cpis[0].name, "AnyName");
}

TEST(Definitions, FindInDefinitionOrder) {
    Definitions d;
    ASSERT_TRUE(d.DefineClass("X", 0xF, 1, {}, "A64", "*", 4));
    ASSERT_TRUE(d.DefineClass("X", 0xF, 2, {{0xF0, 0x10}}, "A32", "Pexa-E1", 4));
    ASSERT_TRUE(d.DefineClass("X", 0xF, 3, {}, "A32", "Pexa-E2", 2));
    ASSERT_TRUE(d.DefineGroup("G", {"X"}, "T2EE", "*", {"M"}));
    const struct {
        const char* name;
        Utils::EnumInstructSet iset;
        const char* cpu;
        int value; // -1: not found
    } cases[] = {
        {"X", Utils::AnyInstructSet, "*", 1}, {"X", Utils::A32, "*", 2},        {"X", Utils::A32, "Pexa-E2", 3},
        {"X", Utils::A64, "Pexa-E9", 1},      {"X", Utils::Thimbo, "*", -1},    {"Y", Utils::AnyInstructSet, "*", -1},
        {"x", Utils::AnyInstructSet, "*", -1},
    };
    for (const auto& c : cases) {
        ClassDefinition out;
        out.name = "untouched";
        const bool found = d.FindClass(c.name, c.iset, c.cpu, out);
        EXPECT_EQ(found, c.value >= 0) << c.name << " " << c.iset << " " << c.cpu;
        EXPECT_EQ(found ? int(out.value) : -1, c.value);
        if (!found) {
            EXPECT_EQ(out.name, "untouched");
        }
    }
    ClassDefinition e1;
    ASSERT_TRUE(d.FindClass("X", Utils::A32, "Pexa-E1", e1));
    EXPECT_EQ(e1.prohibited.size(), 1u);
    GroupDefinition g;
    EXPECT_TRUE(d.FindGroup("G", Utils::AnyInstructSet, "Pexa-R1", g));
    EXPECT_EQ(g.mixNames, (std::vector<std::string>{"M"}));
    GroupDefinition none;
    EXPECT_FALSE(d.FindGroup("G", Utils::A32, "*", none));
    EXPECT_FALSE(d.FindGroup("X", Utils::A32, "*", none));
}

// --- ambiguity check ---

DefaultCpi dflt(Utils::EnumInstructSet iset, const char* cpu, double cpi) {
    return {iset, cpu, cpi};
}
CpiDefinition cpiOf(const char* name, Utils::EnumInstructSet iset, const char* cpu, double cpi) {
    return {name, iset, cpu, cpi};
}
const Utils::EnumInstructSet kAny = Utils::AnyInstructSet;
const std::string kClosing = "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above.\n";

TEST(AmbiguityCheck, Table) {
    const std::string global = "Error: More than one default CPI matching any ISet with any CPU Typename.\n";
    auto crossingDefault = [](const char* cpu, const char* iset) {
        return std::string("ERROR: Two defaults for CPI that could apply for CPU \"") + cpu +
               "\" with the instruction set as " + iset + "\n";
    };
    auto crossingCpi = [](const char* name, const char* cpu, const char* iset) {
        return std::string("ERROR: Two CPI values for Class \"") + name + "\" that could apply for CPU \"" + cpu +
               "\" with the instruction set as \"" + iset + "\"\n";
    };
    const struct {
        const char* what;
        std::vector<DefaultCpi> defaults;
        std::vector<CpiDefinition> cpis;
        bool ok;
        std::string error;
    } cases[] = {
        {"empty lists", {}, {}, true, ""},
        {"global defaults 1, 1", {dflt(kAny, "*", 1), dflt(kAny, "*", 1)}, {}, true, ""},
        {"global defaults 1, 1, 2: one line, no closing line",
         {dflt(kAny, "*", 1), dflt(kAny, "*", 1), dflt(kAny, "*", 2), dflt(kAny, "X", 1), dflt(Utils::A64, "*", 1)},
         {},
         false,
         global},
        {"a not-a-number global default differs", {dflt(kAny, "*", NAN), dflt(kAny, "*", NAN)}, {}, false, global},
        {"crossing X / A64", {dflt(kAny, "X", 2), dflt(Utils::A64, "*", 3)}, {}, false,
         crossingDefault("X", "A64") + kClosing},
        {"crossing X / A64 settled", {dflt(kAny, "X", 2), dflt(Utils::A64, "*", 3), dflt(Utils::A64, "X", 4)}, {},
         true, ""},
        {"two crossings in order of addition",
         {dflt(Utils::A32, "*", 3), dflt(kAny, "X", 2), dflt(Utils::A64, "*", 3)},
         {},
         false,
         crossingDefault("X", "A32") + crossingDefault("X", "A64") + kClosing},
        {"a record twice gives its lines twice",
         {dflt(kAny, "X", 2), dflt(kAny, "X", 5), dflt(Utils::T2EE, "*", 3)},
         {},
         false,
         crossingDefault("X", "T2EE") + crossingDefault("X", "T2EE") + kClosing},
        {"CPI values of different classes", {}, {cpiOf("C", kAny, "X", 2), cpiOf("D", Utils::A32, "*", 3)}, true,
         ""},
        {"CPI values of one class", {}, {cpiOf("C", kAny, "X", 2), cpiOf("C", Utils::A32, "*", 3)}, false,
         crossingCpi("C", "X", "A32") + kClosing},
        {"CPI values of one class settled",
         {},
         {cpiOf("C", kAny, "X", 2), cpiOf("C", Utils::A32, "*", 3), cpiOf("C", Utils::A32, "X", 4)},
         true,
         ""},
        {"a default neither conflicts with nor settles a CPI value",
         {dflt(kAny, "X", 2), dflt(Utils::A32, "X", 2)},
         {cpiOf("C", Utils::A32, "*", 3), cpiOf("C", kAny, "X", 3)},
         false,
         crossingCpi("C", "X", "A32") + kClosing},
        {"defaults and CPI values apart", {dflt(kAny, "X", 2)}, {cpiOf("C", Utils::A32, "*", 3)}, true, ""},
        {"global CPI values are not defaults", {}, {cpiOf("C", kAny, "*", 1), cpiOf("C", kAny, "*", 2)}, true, ""},
        {"same rank never meets", {dflt(kAny, "X", 1), dflt(kAny, "X", 2)},
         {cpiOf("C", Utils::A32, "X", 1), cpiOf("C", Utils::A32, "X", 2)}, true, ""},
        {"both kinds listed, one closing line",
         {dflt(kAny, "X", 2), dflt(Utils::A64, "*", 3)},
         {cpiOf("C", kAny, "Y", 2), cpiOf("C", Utils::T2EE, "*", 3)},
         false,
         crossingDefault("X", "A64") + crossingCpi("C", "Y", "T2EE") + kClosing},
    };
    for (const auto& c : cases) {
        Definitions d;
        d.defaults = c.defaults;
        d.cpis = c.cpis;
        bool ok = !c.ok;
        EXPECT_EQ(standardError([&] { ok = d.SortAndCheckAmbiguity(); }), c.error) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
        for (size_t i = 1; i < d.defaults.size(); ++i) // ranks ascend whatever the result
            EXPECT_LE((d.defaults[i - 1].iset != kAny) * 2 + (d.defaults[i - 1].cpuType != "*"),
                      (d.defaults[i].iset != kAny) * 2 + (d.defaults[i].cpuType != "*"))
                << c.what;
    }
}

TEST(AmbiguityCheck, StableOrderOfTheFiveDefaultsExample) {
    Definitions d;
    d.defaults = {dflt(Utils::A32, "X", 1), dflt(kAny, "*", 2), dflt(Utils::A32, "*", 3), dflt(kAny, "Y", 4),
                  dflt(kAny, "*", 2)}; // equal global defaults are accepted
    d.cpis = {cpiOf("Z", Utils::A64, "Q", 1), cpiOf("B", kAny, "*", 2), cpiOf("A", Utils::A64, "*", 3),
              cpiOf("C", kAny, "*", 4)};
    EXPECT_EQ(standardError([&] { EXPECT_FALSE(d.SortAndCheckAmbiguity()); }),
              "ERROR: Two defaults for CPI that could apply for CPU \"Y\" with the instruction set as A32\n" + kClosing);
    std::vector<double> order;
    for (const DefaultCpi& x : d.defaults)
        order.push_back(x.cpi);
    EXPECT_EQ(order, (std::vector<double>{2, 2, 4, 3, 1}));
    EXPECT_EQ(d.defaults[0].cpuType, "*");
    EXPECT_EQ(d.defaults[2].cpuType, "Y");
    EXPECT_EQ(d.defaults[4].cpuType, "X");
    std::string names;
    for (const CpiDefinition& x : d.cpis)
        names += x.name;
    EXPECT_EQ(names, "BCAZ");
    const std::vector<DefaultCpi> before = d.defaults;
    standardError([&] { d.SortAndCheckAmbiguity(); });
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(d.defaults[i].cpi, before[i].cpi);
}

// --- merging an included file ---

Definitions includedFile() {
    Definitions inc;
    standardError([&] {
        EXPECT_TRUE(inc.DefineCpuType("IncType", {"A32"}));
        EXPECT_TRUE(inc.DefineDefault("A32", "IncType", 3));
        EXPECT_TRUE(inc.DefineClass("I1", 0xF0, 0x10, {}, "A32", "IncType", 4));
        EXPECT_TRUE(inc.DefineClass("I2", 0xF0, 0x20, {}, "A32", "*", 4));
        EXPECT_TRUE(inc.DefineGroup("IG", {"I1", "I2"}, "A32", "*", {}));
        EXPECT_TRUE(inc.DefineMixIn("IM", 0xF00, 0x100, "W"));
        EXPECT_TRUE(inc.DefineCpi("OuterClass", "A32", "*", 5));
        EXPECT_TRUE(inc.MapCpu("inc.cpu*", "IncType"));
    });
    return inc;
}

TEST(Merge, Table) {
    const std::string i2Taken = sameName("I2");
    const struct {
        const char* what;
        std::function<void(Definitions&)> before;
        bool ok;
        std::string error;
        size_t cpuTypes, defaults, classes, groups, mixIns, cpis, mappings;
    } cases[] = {
        {"into an empty database", [](Definitions&) {}, true, "", 1, 1, 2, 1, 1, 1, 1},
        {"a class name in use: earlier classes, types and defaults stay",
         [](Definitions& d) { d.DefineClass("I2", 0xF, 0x1, {}, "*", "*", 4); }, false, i2Taken, 1, 1, 2, 0, 0, 0,
         0},
        {"a mix-in name in use by a class of another set",
         [](Definitions& d) { d.DefineClass("IM", 0xF, 0x1, {}, "T2EE", "Pexa-E1", 4); }, false,
         "ERROR: The same name \"IM\" is used for a Mix-In as already exists.\n", 1, 1, 3, 1, 0, 0, 0},
        {"the same encoding as a class of the including file",
         [](Definitions& d) { d.DefineClass("Outer", 0xF0, 0x20, {}, "A32", "*", 4); }, false,
         "Error: Instruction class \"I2\" has the same encoding as \"Outer\" for the same instruction set and cpu "
         "type.\n",
         1, 1, 2, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Definitions d;
        c.before(d);
        const Definitions inc = includedFile();
        bool ok = !c.ok;
        EXPECT_EQ(standardError([&] { ok = d.Merge(inc); }), c.error) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(d.cpuTypes.size(), c.cpuTypes) << c.what;
        EXPECT_EQ(d.defaults.size(), c.defaults) << c.what;
        EXPECT_EQ(d.classes.size(), c.classes) << c.what;
        EXPECT_EQ(d.groups.size(), c.groups) << c.what;
        EXPECT_EQ(d.mixIns.size(), c.mixIns) << c.what;
        EXPECT_EQ(d.cpis.size(), c.cpis) << c.what;
        EXPECT_EQ(d.cpuMappings.size(), c.mappings) << c.what;
    }
}

TEST(Merge, OrderAroundTheIncludeLineAndTwice) {
    Definitions d;
    ASSERT_TRUE(d.MapCpu("before", "Pexa-P1"));
    ASSERT_TRUE(d.DefineClass("OuterClass", 0xF000, 0x1000, {}, "A32", "*", 4));
    Definitions empty;
    const Definitions snapshot = d;
    EXPECT_EQ(standardError([&] { EXPECT_TRUE(d.Merge(empty)); }), "");
    EXPECT_EQ(d.classes.size(), snapshot.classes.size());
    EXPECT_EQ(d.usedNames.size(), snapshot.usedNames.size());

    EXPECT_TRUE(d.Merge(includedFile()));
    ASSERT_TRUE(d.MapCpu("after", "IncType")); // the included file's type is known now
    std::string order;
    for (const CpuMapping& m : d.cpuMappings)
        order += m.instanceName + ";";
    EXPECT_EQ(order, "before;inc.cpu*;after;");
    EXPECT_EQ(d.cpis.back().name, "OuterClass"); // appended without a test
    EXPECT_EQ(d.usedNames.size(), 1u + 2u + 1u + 1u);

    // The same file again: refused at its first class; its types and defaults are listed twice.
    const Definitions again = includedFile();
    EXPECT_EQ(standardError([&] { EXPECT_FALSE(d.Merge(again)); }), sameName("I1"));
    EXPECT_EQ(d.cpuTypes.size(), 2u);
    EXPECT_EQ(d.defaults.size(), 2u);
    EXPECT_EQ(d.classes.size(), 3u);

    // A file of types, defaults, CPI values and mappings only merges twice.
    Definitions plain;
    ASSERT_TRUE(plain.DefineDefault("*", "*", 1));
    ASSERT_TRUE(plain.MapCpu("x", "Pexa-S1"));
    Definitions outer;
    EXPECT_TRUE(outer.Merge(plain));
    EXPECT_TRUE(outer.Merge(plain));
    EXPECT_EQ(outer.defaults.size(), 2u);
    EXPECT_EQ(outer.cpuMappings.size(), 2u);
}

TEST(Merge, ACopyIsDeep) {
    Definitions original = includedFile();
    Definitions copy = original;
    original.classes[0].prohibited.push_back({0xF, 0x1});
    original.groups[0].classNames.clear();
    original.cpuTypes[0].isets.clear();
    EXPECT_TRUE(copy.classes[0].prohibited.empty());
    EXPECT_EQ(copy.groups[0].classNames.size(), 2u);
    EXPECT_EQ(copy.cpuTypes[0].isets.size(), 1u);
}

} // namespace

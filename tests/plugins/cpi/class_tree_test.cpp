/*
 * Checks how instruction classes, made of a mask, a value and pairs of refused bit patterns, are
 * nested into trees and found again by opcode. The first tests take the relations between two
 * classes alone (same pairs, containment, order); inserting, sorting and searching in the later
 * tests rest on them. Trees are built by insertion, or pushed together by hand where insertion
 * would give another shape. Shapes are compared as text such as A(B,C),X, with children in
 * parentheses and siblings in stored order, and messages are captured from standard error.
 */
#include "plugins/cpi/class_tree.h"
#include "tests/plugins/cpi/cpi_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace cpitest;

// An opcode hits a pair when its bits under the pair's mask equal the pair's value, and a class
// refuses opcodes that hit one of its pairs. The three masks share no bit, so one opcode can hit
// several pairs: 0x0012 hits both p1 and p2.
const ProhibitedPair p1{0x00F0, 0x0010}, p2{0x000F, 0x0002}, p3{0x0F00, 0x0300};

// The lists must be equally long and each pair of the first must occur in the second; the reverse
// is not looked at. {p1, p1} against {p1, p2} is true because p1 is found twice, while the swapped
// call fails on p2.
TEST(ClassTree, SameProhibitedPairsDependsOnWhichListComesFirst) {
    const struct {
        ProhibitedPairs first, second;
        bool same;
    } cases[] = {
        {{}, {}, true},           {{p1, p2}, {p2, p1}, true}, {{p1, p1}, {p1, p2}, true},
        {{p1, p2}, {p1, p1}, false}, {{p1}, {p1, p1}, false}, {{p1}, {}, false},
        {{p1}, {p2}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameProhibitedPairs(c.first, c.second), c.same);
}

// A contains B when B fixes at least A's mask bits to the same values and B holds nothing that A's
// pairs refuse. In the first case 0x1200 & 0xF000 is 0x1000, A's value. For a pair of A there are
// three ways to be covered: a matching pair in B (case 1), a wider refusal in B (case 2), or fixed
// bits of B that can never hit it (case 3).
TEST(ClassTree, Containment) {
    const struct {
        ClassNode a, b;
        bool contains;
    } cases[] = {
        {node("A", 0xF000, 0x1000), node("B", 0xFF00, 0x1200), true},
        {node("A", 0xF000, 0x1000), node("B", 0xFF00, 0x2200), false},        // value differs under A's mask
        {node("A", 0xFF00, 0x1200), node("B", 0xF000, 0x1000), false},        // B tests fewer bits
        {node("A", 0xF000, 0x1000), node("B", 0xF000, 0x1000, {p1}), true},    // no pairs: contains
        {node("A", 0xF000, 0x1000, {p1}), node("B", 0xF000, 0x1000), false},   // B holds what A refuses
        // case 2: B's pair refuses at least what A's refuses
        {node("A", 0xF000, 0x1000, {{0x00FF, 0x0012}}), node("B", 0xF000, 0x1000, {{0x00F0, 0x0010}}), true},
        // case 3: B's fixed bits disagree with A's pair
        {node("A", 0xF000, 0x1000, {{0x00F0, 0x0010}}), node("B", 0xF0F0, 0x1020), true},
        {node("A", 0xF000, 0x1000, {{0x00F0, 0x0010}}), node("B", 0xF0F0, 0x1010), false},
        // case 1 with the same pair mask
        {node("A", 0xF000, 0x1000, {p1}), node("B", 0xF000, 0x1000, {p1, p2}), true},
        // case 1 with extra pair bits that B's fixed bits decide as the pair does
        {node("A", 0xF000, 0x1000, {{0x00F0, 0x0010}}), node("B", 0xF00F, 0x1001, {{0x00FF, 0x0011}}), true},
        // case 1 where B's fixed bits do not decide the extra bits: B holds 0x1111, which A refuses
        {node("A", 0xF000, 0x1000, {{0x0F00, 0x0100}}), node("B", 0xF00F, 0x1001, {{0x0FF0, 0x0100}}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a.Contains(c.b), c.contains) << c.a.name << " " << std::hex << c.a.mask << "/" << c.b.mask;
}

// The set relation behind containment, by brute force over 16-bit opcodes.
TEST(ClassTree, ContainmentNeverClaimsAnOpcodeTheParentRefuses) {
    // A and B are the pair that must stay apart: B matches 0x1111, since 0x1111 & 0x0FF0 is 0x0110
    // and not 0x0100, but A refuses it, since 0x1111 & 0x0F00 is 0x0100.
    const ClassNode classes[] = {
        node("A", 0xF000, 0x1000, {{0x0F00, 0x0100}}), node("B", 0xF00F, 0x1001, {{0x0FF0, 0x0100}}),
        node("C", 0xF000, 0x1000, {{0x00F0, 0x0010}}), node("D", 0xF00F, 0x1001, {{0x00FF, 0x0011}}),
        node("E", 0xF000, 0x1000), node("F", 0xF0F0, 0x1020), node("G", 0xF000, 0x1000, {{0x00FF, 0x0012}}),
        node("H", 0xF000, 0x1000, {{0x00F0, 0x0010}, {0x000F, 0x0003}}), node("I", 0xFF00, 0x1100, {{0x00F0, 0x0010}}),
    };
    for (const ClassNode& a : classes)
        for (const ClassNode& b : classes) {
            // Only claimed containments are tested. A containment that Contains fails to claim
            // passes here; it costs nesting but puts no opcode under a parent that refuses it.
            if (!a.Contains(b)) continue;
            // The masks above lie in the low 16 bits, so higher opcode bits cannot change a match
            // and 0x10000 opcodes are exhaustive.
            for (uint32_t op = 0; op < 0x10000; ++op)
                ASSERT_FALSE(b.Matches(op) && !a.Matches(op)) << a.name << " claims " << b.name << " at " << op;
        }
}

// The order compares mask, then value, then the pairs one by one, each by mask and then value. The
// last case has equal classes under different names and expects false: the name breaks no tie, and
// a sort needs a comparison that is false for equals.
TEST(ClassTree, ClassOrder) {
    const struct {
        ClassNode a, b;
        bool before;
    } cases[] = {
        {node("A", 0x7FFFFFFF, 0), node("B", 0x80000000, 0), true}, // unsigned: top bit sorts last
        {node("A", 0x80000000, 0), node("B", 0x7FFFFFFF, 0), false},
        {node("A", 0xF0, 0x10), node("B", 0xF0, 0x20), true},
        {node("A", 0xF0, 0x10, {p1}), node("B", 0xF0, 0x10, {p1, p2}), true}, // a prefix first
        {node("A", 0xF0, 0x10, {p1, p2}), node("B", 0xF0, 0x10, {p1}), false},
        {node("A", 0xF0, 0x10, {p2}), node("B", 0xF0, 0x10, {p1}), true}, // pair mask 0x0F < 0xF0
        {node("A", 0xF0, 0x10, {{0xF, 1}}), node("B", 0xF0, 0x10, {{0xF, 2}}), true},
        {node("A", 0xF0, 0x10, {p1}), node("B", 0xF0, 0x10, {p1}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassBefore(c.a, c.b), c.before) << c.a.name << "/" << c.b.name;
}

// Inserting nodes in order gives the shape; the last node's CPI and name are read where the shape says.
TEST(ClassTree, InsertionAdoptionAndIdentity) {
    // A node that fits under no sibling goes to the front of its list, which is why W followed by
    // N reads N,W. Containment counts only between nodes of one size, so a size-2 W does not take
    // N although its bits would allow it. Before A arrives in the case that adopts two, the list
    // reads C,B,X; A then takes B and C and stands ahead of X.
    const struct {
        const char* what;
        std::vector<ClassNode> inserts;
        const char* shape;
    } cases[] = {
        {"empty list", {node("A", 0xF0, 0x10)}, "A"},
        {"child below its container", {node("A", 0xF0, 0x10), node("B", 0xFF, 0x12)}, "A(B)"},
        {"container adopts", {node("B", 0xFF, 0x12), node("A", 0xF0, 0x10)}, "A(B)"},
        {"adopts two in former order, stands first",
         {node("X", 0xF00, 0x200), node("B", 0xFF, 0x13), node("C", 0xFF, 0x12), node("A", 0xF0, 0x10)},
         "A(B,C),X"},
        {"adopted sibling takes a later adopted one",
         {node("B", 0xFF0, 0x110), node("C", 0xFFF, 0x112), node("A", 0xF00, 0x100)}, "A(B(C))"},
        {"identical top level keeps shape", {node("A", 0xF0, 0x10), node("B", 0xFF, 0x12), node("A2", 0xF0, 0x10)},
         "A(B)"},
        {"identical deeper", {node("A", 0xF0, 0x10), node("B", 0xFF, 0x12), node("B2", 0xFF, 0x12)}, "A(B)"},
        {"same pairs in another order are identical",
         {node("A", 0xF000, 0x1000, {p1, p2}), node("A2", 0xF000, 0x1000, {p2, p1})}, "A"},
        {"pair outside the mask: B below A, A first",
         {node("A", 0xF000, 0x1000), node("B", 0xF000, 0x1000, {p1})}, "A(B)"},
        {"pair outside the mask: B below A, B first",
         {node("B", 0xF000, 0x1000, {p1}), node("A", 0xF000, 0x1000)}, "A(B)"},
        {"other size container passed over", {node("W", 0xF0, 0x10, {}, 1, 2), node("N", 0xFF, 0x12)}, "N,W"},
        {"adopts only its own size",
         {node("W", 0xFF, 0x12, {}, 1, 2), node("V", 0xFF, 0x13), node("N", 0xF0, 0x10)}, "N(V),W"},
        {"overlapping siblings stay siblings", {node("A", 0xF0, 0x10), node("B", 0x0F, 0x02)}, "B,A"},
        {"containment fault: B holds opcodes A refuses",
         {node("A", 0xF000, 0x1000, {{0x0F00, 0x0100}}), node("B", 0xF00F, 0x1001, {{0x0FF0, 0x0100}})}, "B,A"},
    };
    for (const auto& c : cases) {
        std::vector<ClassNode> list;
        double cpi = 1;
        // Taken by copy because the cases are const and each inserted node gets a cost of its own.
        for (ClassNode n : c.inserts) {
            n.cpi = cpi++;
            InsertClass(list, n);
        }
        EXPECT_EQ(shape(list), c.shape) << c.what;
    }
}

// An identical class changes the cost of the node already in the tree and nothing else, at the top
// level as well as deeper down.
TEST(ClassTree, IdentityReplacesOnlyTheCost) {
    std::vector<ClassNode> list;
    InsertClass(list, node("A", 0xF0, 0x10, {}, 2.0, 4));
    InsertClass(list, node("B", 0xFF, 0x12, {}, 3.0, 4));
    // Size 2 against A's 4: identity is decided without the size, so this lands on A rather than
    // becoming a second root, and A keeps size 4.
    InsertClass(list, node("A-again", 0xF0, 0x10, {}, 5.0, 2));
    InsertClass(list, node("B-again", 0xFF, 0x12, {}, 7.0, 4));
    ASSERT_EQ(shape(list), "A(B)");
    EXPECT_EQ(list[0].cpi, 5.0);
    EXPECT_EQ(list[0].size, 4u);
    EXPECT_EQ(list[0].children[0].cpi, 7.0);
    EXPECT_EQ(list[0].children[0].name, "B");
}

// If B were nested under A, a lookup of 0x1111 would stop at A's refusal and never reach B's cost.
TEST(ClassTree, ContainmentFaultCounterexampleIsLookedUp) {
    CorePerformanceProfile p;
    AddClassToProfile(p, Utils::A32, 0xF000, 0x1000, {{0x0F00, 0x0100}}, "A", 2.0, 4);
    AddClassToProfile(p, Utils::A32, 0xF00F, 0x1001, {{0x0FF0, 0x0100}}, "B", 3.0, 4);
    SortClasses(p);
    // Insertion leaves B in front; sorting puts A first, as mask 0xF000 is below 0xF00F.
    EXPECT_EQ(shape(p.entries[Utils::A32].classes), "A,B");
    EXPECT_EQ(p.LookupCpi(0x1111, Utils::A32), 3.0); // in B, refused by A
    // 0x1000 & 0xF00F is 0x1000, not B's 0x1001, so only A matches.
    EXPECT_EQ(p.LookupCpi(0x1000, Utils::A32), 2.0);
}

// The search goes down the same path as an insertion, so it tells whether inserting the definition
// would meet an identical node, not whether one exists somewhere in the tree.
TEST(ClassTree, ProfileHasClassFollowsTheFirstContainingSibling) {
    CorePerformanceProfile p;
    // X and Y overlap; C (inside both) lands below X, the first containing sibling; D is identical to
    // a node reached only through Y.
    auto& top = p.entries[Utils::A32].classes;
    // Pushed by hand, because insertion would put Y in front of X and the descent would then go
    // through Y.
    top.push_back(node("X", 0xF0, 0x10));
    top.push_back(node("Y", 0x0F, 0x02));
    top[1].children.push_back(node("D", 0xFF, 0x12));
    ClassDefinition d;
    d.mask = 0xFF;
    d.value = 0x12;
    // 0x12 & 0xF0 is 0x10, so the search enters X, finds no children there and does not come back
    // to try Y, where D sits.
    EXPECT_FALSE(ProfileHasClass(p, Utils::A32, d));
    ClassDefinition y;
    y.mask = 0x0F;
    y.value = 0x02;
    EXPECT_TRUE(ProfileHasClass(p, Utils::A32, y));
    EXPECT_FALSE(ProfileHasClass(p, Utils::A64, y));
    y.instructionSize = 2; // identity ignores the size
    EXPECT_TRUE(ProfileHasClass(p, Utils::A32, y));
    // C has the mask and value of D, yet it becomes a new node below X instead of replacing D's
    // cost. From then on the search for d succeeds.
    AddClassToProfile(p, Utils::A32, 0xFF, 0x12, {}, "C", 1.0, 4);
    EXPECT_EQ(shape(top), "X(C),Y(D)");
    EXPECT_TRUE(ProfileHasClass(p, Utils::A32, d));
}

TEST(ClassTree, SortingIsRecursiveAndCopyIsDeep) {
    CorePerformanceProfile p;
    auto& top = p.entries[Utils::T2EE].classes;
    top.push_back(node("Top", 0x80000000, 0x80000000));
    top.push_back(node("Low", 0x1, 0x1));
    // Children are given in the wrong order, so a sort of the top level alone would leave PQ ahead
    // of P.
    top[0].children = {node("PQ", 0xF0000000, 0x80000000, {p1, p2}), node("P", 0xF0000000, 0x80000000, {p1})};
    SortClasses(p);
    EXPECT_EQ(shape(top), "Low,Top(P,PQ)");
    CorePerformanceProfile copy;
    CopyProfile(copy, p, "Copy");
    // Top is at index 1 since the sort. Emptying it in the source must leave the copy's children
    // in place.
    top[1].children.clear();
    // AnyInstructSet writes the default of each entry, whereas the call for A64 further down
    // touches that entry alone.
    SetDefaultCpi(p, Utils::AnyInstructSet, 9.0);
    EXPECT_EQ(copy.name, "Copy");
    EXPECT_EQ(shape(copy.entries[Utils::T2EE].classes), "Low,Top(P,PQ)");
    for (const ISetEntry& e : copy.entries)
        EXPECT_EQ(e.defaultCpi, 1.0);
    for (const ISetEntry& e : p.entries)
        EXPECT_EQ(e.defaultCpi, 9.0);
    SetDefaultCpi(p, Utils::A64, 2.0);
    EXPECT_EQ(p.entries[Utils::A64].defaultCpi, 2.0);
    EXPECT_EQ(p.entries[Utils::A32].defaultCpi, 9.0);
}

// Nodes are compared with the root of their tree, not with their parent: Deep hangs below Right,
// which is sound, and is still reported against Root. Below differs from Root too, but gets no
// line because it hangs under Wrong, which is already reported.
TEST(ClassTree, SizeCheckReportsANodeOnce) {
    CorePerformanceProfile p;
    EXPECT_TRUE(CheckClassSizes(p));
    auto& top = p.entries[Utils::Thimbo].classes;
    top.push_back(node("Root", 0xF0, 0x10, {}, 1, 2));
    top[0].children.push_back(node("Wrong", 0xFF, 0x11, {}, 1, 4));
    top[0].children[0].children.push_back(node("Below", 0xFFF, 0x111, {}, 1, 4));
    top[0].children.push_back(node("Right", 0xFF, 0x12, {}, 1, 2));
    top[0].children[1].children.push_back(node("Deep", 0xFFF, 0x112, {}, 1, 4));
    p.entries[Utils::A32].classes.push_back(node("Fine", 0xF0, 0x10));
    bool ok = true;
    EXPECT_EQ(standardError([&] { ok = CheckClassSizes(p); }),
              "ERROR: Inst \"Wrong\" has size 4 but its root is Inst \"Root\" of size 2.\n"
              "ERROR: Inst \"Deep\" has size 4 but its root is Inst \"Root\" of size 2.\n");
    EXPECT_FALSE(ok);
}

// Only the deepest match on a path counts. 0x1011 matches P and its child C1, which is one class;
// 0x1012 matches the siblings C1 and C2, which is an error.
TEST(ClassTree, CheckOpcodeCountsDeepestMatches) {
    CorePerformanceProfile p;
    AddClassToProfile(p, Utils::A32, 0xF0, 0x10, {}, "A", 1, 4);
    AddClassToProfile(p, Utils::A32, 0x0F, 0x02, {}, "B", 1, 4);
    AddClassToProfile(p, Utils::A64, 0xF000, 0x1000, {}, "P", 1, 4);
    AddClassToProfile(p, Utils::A64, 0xF0F0, 0x1010, {}, "C1", 1, 4);
    AddClassToProfile(p, Utils::A64, 0xF00F, 0x1002, {}, "C2", 1, 4);
    AddClassToProfile(p, Utils::Thimbo, 0xF0, 0x10, {}, "N", 1, 2);
    AddClassToProfile(p, Utils::Thimbo, 0x0F, 0x02, {}, "M", 1, 2);
    // Sorting fixes the order of names in the messages: B with mask 0x0F comes before A with 0xF0.
    SortClasses(p);
    const struct {
        uint32_t opcode;
        uint32_t iset;
        bool ok;
        const char* error;
    } cases[] = {
        {0x12, Utils::A32, false,
         "ERROR: Instruction with opcode:0x12 maps to multiple instruction classes in instruction set \"A32\" "
         "(\"B\",\"A\")\n"},
        {0x11, Utils::A32, true, ""},
        {0x33, Utils::A32, true, ""},
        {0x1012, Utils::A64, false,
         "ERROR: Instruction with opcode:0x1012 maps to multiple instruction classes in instruction set \"A64\" "
         "(\"C2\",\"C1\")\n"},
        {0x1011, Utils::A64, true, ""},
        {0x12, Utils::Thimbo, false,
         "ERROR: Instruction with opcode:0x12 maps to multiple instruction classes in instruction set \"Thimbo\" "
         "(\"M\",\"N\")\n"},
        {0xF0000012, Utils::Thimbo, true, ""}, // size 4: the size-2 classes are not looked at
        {0x12, Utils::T2EE, true, ""},
        {0x12, Utils::AnyInstructSet, false,
         "ERROR: Instruction with opcode:0x12 maps to multiple instruction classes in instruction set \"A32\" "
         "(\"B\",\"A\")\n"
         "ERROR: Instruction with opcode:0x12 maps to multiple instruction classes in instruction set \"Thimbo\" "
         "(\"M\",\"N\")\n"},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected result, so a call that never assigned it would
        // fail the check.
        bool ok = !c.ok;
        EXPECT_EQ(standardError([&] { ok = CheckOpcode(p, c.opcode, Utils::EnumInstructSet(c.iset)); }), c.error)
            << std::hex << c.opcode;
        EXPECT_EQ(ok, c.ok) << std::hex << c.opcode;
    }
}

// Bits that belong to one pair only are set to the opposite of that pair's value: for {0xF0, 0x10}
// this gives 0xE0, and 0x100 becomes 0x1E0. Bits shared by several pairs are tried value by value
// until no pair is hit: with {0x3, 0x0} and {0x3, 0x1}, 0 and 1 are refused and 2 is free. In the
// chain, 0x205 & 0x102 is 0 and hits the last pair; adding shared bit 0x2 gives 0x207, which hits
// none.
TEST(ClassTree, RepresentativeOpcodes) {
    const uint32_t V = 0x100000;
    const struct {
        uint32_t value;
        ProhibitedPairs pairs;
        std::optional<uint32_t> opcode;
    } cases[] = {
        {V, {}, V},
        {0x100, {{0xF0, 0x10}}, 0x1E0},
        {V, {{0x3, 0x0}, {0x3, 0x1}}, V | 0x2},
        {V, {{0x1, 0x0}, {0x1, 0x1}}, std::nullopt},
        {V, {{0xF0, 0xF0}, {0x0F, 0x00}}, V | 0x0F},                   // disjoint masks, not tested
        {V, {{0x3, 0x0}, {0x3, 0x1}, {0x300, 0x100}}, V | 0x2 | 0x200}, // two groups
        // one group through a chain: private bits 0x205, shared 0x102; base 0x205 hits the last pair
        {V, {{0x3, 0x0}, {0x300, 0x100}, {0x6, 0x2}, {0x102, 0x0}}, V | 0x207},
        // every bit shared (2^32 candidates), none of them free: given up after 2^24 tries
        {V, {{0x1, 0x0}, {0x1, 0x1}, {0xFFFFFFFF, 0x12345678}, {0xFFFFFFFE, 0x2}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RepresentativeOpcode(c.value, c.pairs), c.opcode) << c.pairs.size();
        // Tests the larger results against the pairs themselves, independently of the expected
        // constants in the table.
        if (c.opcode && c.pairs.size() > 2) {
            for (const ProhibitedPair& p : c.pairs)
                EXPECT_FALSE(p.Hits(*c.opcode));
        }
    }
}

TEST(ClassTree, SingleClassPerOpcodeOverDefinitions) {
    CorePerformanceProfile p;
    AddClassToProfile(p, Utils::A32, 0xF0, 0x10, {}, "A", 1, 4);
    AddClassToProfile(p, Utils::A32, 0x0F, 0x02, {}, "B", 1, 4);
    SortClasses(p);
    Definitions defs;
    auto cls = [](const char* name, uint32_t mask, uint32_t value, ProhibitedPairs pairs, Utils::EnumInstructSet iset) {
        ClassDefinition c;
        c.name = name;
        c.mask = mask;
        c.value = value;
        c.prohibited = std::move(pairs);
        c.iset = iset;
        c.cpuType = "*";
        return c;
    };
    // B's pair forces the overlap: the opposite of 0xE0 under 0xF0 is 0x10, so its opcode is 0x02
    // | 0x10 = 0x12, which A holds as well. None refuses both values of bit 0 and so has no
    // opcode; its error does not keep B from being checked.
    defs.classes = {cls("A", 0xF0, 0x10, {}, Utils::A32), cls("None", 0, 0, {{0x1, 0}, {0x1, 1}}, Utils::A32),
                    cls("B", 0x0F, 0x02, {{0xF0, 0xE0}}, Utils::AnyInstructSet)};
    bool ok = true;
    EXPECT_EQ(standardError([&] { ok = CheckSingleClassPerOpcode(p, defs); }),
              "ERROR: Couldn't find an opcode which could match this instruction.\n"
              "ERROR: Instruction with opcode:0x12 maps to multiple instruction classes in instruction set \"A32\" "
              "(\"B\",\"A\")\n");
    EXPECT_FALSE(ok);
    // Without its pair, B's representative opcode is its value 0x02, which A does not hold.
    defs.classes.erase(defs.classes.begin() + 1);
    // B moved to index 1 when None was erased.
    defs.classes[1].prohibited.clear();
    EXPECT_EQ(standardError([&] { ok = CheckSingleClassPerOpcode(p, defs); }), "");
    EXPECT_TRUE(ok);
}

} // namespace

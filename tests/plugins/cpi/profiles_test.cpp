/*
 * Covers the run-time side of CPI lookup: finding the cost of an opcode in a profile's class tree,
 * the instruction set and size helpers behind that, the mapping of CPU instance names to CPU
 * types, and the printed form of a store. Profiles are built by hand with AddClassToProfile and
 * SortClasses, and then read through a HandlerImplementation that is given their address. Sizes
 * matter to the lookup because a Thimbo class applies only to opcodes of its own size. Two tests
 * use an outside judge, objdump for instruction sizes and fnmatch for name patterns, so the
 * expected values do not rest on the tables alone.
 */
#include "plugins/cpi/profiles.h"
#include "tests/plugins/cpi/cpi_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <sstream>
#include <stdexcept>

namespace {

using namespace cpitest;
using Utils::EnumInstructSet;

// A32: T3 (low nibble 1) with a child that never meets T1's opcodes; T1 (top nibble 1) with two
// overlapping children.  A64, Thimbo and T2EE: one or two classes each, own defaults.
CorePerformanceProfile handProfile() {
    CorePerformanceProfile p;
    p.name = "hand";
    // The arguments after the set are mask, value, prohibited pairs, name, CPI and size in bytes.
    // C1 and C2 narrow T1's mask and D narrows T3's, which makes them children; nothing states the
    // parent explicitly.
    AddClassToProfile(p, Utils::A32, 0xF0000000, 0x10000000, {}, "T1", 3.0, 4);
    AddClassToProfile(p, Utils::A32, 0xFF000000, 0x11000000, {}, "C1", 5.0, 4);
    AddClassToProfile(p, Utils::A32, 0xF0F00000, 0x10100000, {}, "C2", 7.0, 4);
    AddClassToProfile(p, Utils::A32, 0x0000000F, 0x00000001, {}, "T3", 9.0, 4);
    AddClassToProfile(p, Utils::A32, 0xF000000F, 0x20000001, {}, "D", 11.0, 4);
    AddClassToProfile(p, Utils::A64, 0xFF000000, 0xAA000000, {}, "W", 2.0, 4);
    // An empty mask matches any opcode, so only the size of 2 keeps this class away from 4-byte
    // instructions.
    AddClassToProfile(p, Utils::Thimbo, 0, 0, {}, "Narrow", 6.0, 2);
    AddClassToProfile(p, Utils::Thimbo, 0xF8000000, 0xF0000000, {}, "Wide", 8.0, 4);
    AddClassToProfile(p, Utils::T2EE, 0xFF00, 0x4600, {}, "Mov", 4.5, 2);
    // The four defaults differ from each other and from the class CPIs, so a result reveals which
    // set answered. They are exact in binary, which allows plain equality checks.
    SetDefaultCpi(p, Utils::A32, 1.5);
    SetDefaultCpi(p, Utils::A64, 1.25);
    SetDefaultCpi(p, Utils::Thimbo, 1.75);
    SetDefaultCpi(p, Utils::T2EE, 2.5);
    // Comes last, once the classes are in. Lookup follows the sorted order, which differs from the
    // order of adding: T1 was added before T3, and C1 before C2.
    SortClasses(p);
    return p;
}

TEST(ComputeCpi, Table) {
    const CorePerformanceProfile profile = handProfile();
    // The rows below depend on this order, so the test stops here if the tree is arranged
    // differently.
    ASSERT_EQ(shape(profile.entries[Utils::A32].classes), "T3(D),T1(C2,C1)");
    HandlerImplementation handler(&profile);
    // A 2-byte opcode sits in the low half of the word, while a 4-byte one has its first halfword
    // on top. With code type 1, 0xF8000000 starts with 11111 and has size 4, so Narrow is skipped;
    // masked with 0xF8000000 it is not 0xF0000000, so Wide fails as well and the default 1.75
    // remains. Unsupported code types give 0.0 and a message.
    const struct {
        uint32_t opcode;
        int32_t codeType;
        double cpi;
        const char* error;
    } cases[] = {
        {0x00000000, 0, 1.5, ""},                 // A32: nothing matches, the default
        {0x10000000, 0, 3.0, ""},                 // top-level class, no child matches
        {0x11000000, 0, 5.0, ""},                 // a child
        {0x11100000, 0, 7.0, ""},                 // both children: the earlier in class order
        {0x10000001, 0, 9.0, ""},                 // T3 first; its child fails, T1 is not tried
        {0x20000001, 0, 11.0, ""},                // T3's child
        {0xAA000000, 4, 2.0, ""},                 // code type 4 is A64
        {0xAB000000, 4, 1.25, ""},
        {0xAA000000, 0, 1.5, ""},                 // not an A32 class
        {0x00001234, 1, 6.0, ""},                 // code type 1 is Thimbo; size 2
        {0xF0001234, 1, 8.0, ""},                 // bits 31..27 11110: size 4
        {0xE8001234, 1, 1.75, ""},                // size 4: the size-2 class is skipped
        {0xF8000000, 1, 1.75, ""},
        {0x00004601, 3, 4.5, ""},                 // code type 3 is T2EE
        {0x00004701, 3, 2.5, ""},
        {0x11000000, 2, 0.0, "CPIPerClas plugin doesn't support Jovix Code\n"},
        {0x11000000, 5, 0.0, "Unknown code type passed to ComputeCpi\n"},
        {0x11000000, -1, 0.0, "Unknown code type passed to ComputeCpi\n"},
    };
    for (const auto& c : cases) {
        // No row expects -1, so an unassigned result shows up.
        double cpi = -1;
        EXPECT_EQ(standardError([&] { cpi = handler.ComputeCpi(c.opcode, c.codeType); }), c.error)
            << std::hex << c.opcode << " " << c.codeType;
        EXPECT_EQ(cpi, c.cpi) << std::hex << c.opcode << " " << std::dec << c.codeType;
    }
}

// A store with nothing loaded is still usable: its default profile already has a name, and a CPI
// of 1 for each of the four sets.
TEST(ComputeCpi, EmptyDefaultProfileAnswersOne) {
    ProfileStore store;
    HandlerImplementation handler(&store.defaultProfile);
    for (int32_t codeType : {0, 1, 3, 4})
        EXPECT_EQ(handler.ComputeCpi(0xDEADBEEF, codeType), 1.0);
    EXPECT_EQ(store.defaultProfile.name, "Default KOR Core");
}

TEST(InstructionSets, ParseAndName) {
    // The numbers are fixed on purpose, since the values from 0 to 3 also index a profile's
    // entries. 4 is the answer for unknown text and 5 stands for any set. Matching is exact: case
    // counts and a trailing space is not trimmed.
    const struct {
        const char* text;
        uint32_t iset;
        const char* error;
    } cases[] = {
        {"A32", 0, ""}, {"A64", 1, ""}, {"Thimbo", 2, ""}, {"T32", 2, ""}, {"T2EE", 3, ""}, {"*", 5, ""},
        {"a32", 4, "Unknown Instruction Set : 'a32'\n"}, {"", 4, "Unknown Instruction Set : ''\n"},
        {"A32 ", 4, "Unknown Instruction Set : 'A32 '\n"},
    };
    for (const auto& c : cases) {
        EnumInstructSet iset{};
        EXPECT_EQ(standardError([&] { iset = Utils::ParseInstructSet(c.text); }), c.error) << c.text;
        EXPECT_EQ(iset, c.iset) << c.text;
    }
    // The position in the array is the enum value. Parsing accepts both "Thimbo" and "T32" for 2,
    // but the name given back is "Thimbo".
    const char* names[] = {"A32", "A64", "Thimbo", "T2EE", "MAX Instruct Set (alias Invalid Instruct Set)", "*"};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_STREQ(Utils::InstructSetName(EnumInstructSet(i)), names[i]);
    // A value past the last enumerator is reported on standard error and then thrown. The throw is
    // caught inside the capture so that the text can still be compared.
    std::string error = standardError([] {
        EXPECT_THROW(Utils::InstructSetName(EnumInstructSet(6)), std::runtime_error);
    });
    EXPECT_EQ(error, "Unknown Enum Instruction Set Value\n");
    // The size function writes its own prefix first and then asks for the set's name, which
    // throws; hence the two messages run together on one line.
    error = standardError([] { EXPECT_THROW(Utils::GetInstructionSize(0, EnumInstructSet(7)), std::runtime_error); });
    EXPECT_EQ(error, "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:"
                     "Unknown Enum Instruction Set Value\n");
    // MaxInstructSet does have a name, so the same complaint is printed without a throw, and the
    // fallback size of 4 is returned.
    uint32_t size = 0;
    error = standardError([&] { size = Utils::GetInstructionSize(0, Utils::MaxInstructSet); });
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(error, "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:"
                     "MAX Instruct Set (alias Invalid Instruct Set)\n");
}

TEST(InstructionSizes, ClassForm) {
    const char* const misidentified =
        "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a 32-bit instruction\n";
    // For Thimbo and T2EE, mask or pair bits above bit 15 point to a 4-byte class. That guess is
    // then tested against the prefixes 11101, 11110 and 11111 in bits 31 to 27. Value 0xC0000000
    // has prefix 11000, so it falls back to 2 with a message; so does a class whose only possible
    // prefix is prohibited. For A32, A64 and "*" the size is 4 whatever the mask, and an unknown
    // set name also gives 4, after two messages.
    const struct {
        uint32_t mask, value;
        ProhibitedPairs prohibited;
        const char* iset;
        uint32_t size;
        std::string error;
    } cases[] = {
        {0xFFFF, 0x1234, {}, "Thimbo", 2, ""},
        {0xFF00, 0x1200, {{0x00FF, 0x0001}}, "T32", 2, ""},
        {0xF8000000, 0xF0000000, {}, "Thimbo", 4, ""},
        {0xF8000000, 0xE8000000, {}, "T2EE", 4, ""},
        {0xF8000000, 0xF0000000, {{0xF8000000, 0xF0000000}}, "Thimbo", 2, misidentified},
        {0xF8000000, 0xC0000000, {}, "Thimbo", 2, misidentified},   // no 32-bit prefix possible
        {0x0000FFFF, 0x1234, {{0x00010000, 0}}, "Thimbo", 4, ""},   // a pair above bit 15
        {0xFFFF, 0x1234, {}, "A32", 4, ""},
        {0, 0, {}, "*", 4, ""},
        {0xFFFF, 0x1234, {}, "A64", 4, ""},
        {0xFFFF, 0x1234, {}, "bogus", 4,
         "Unknown Instruction Set : 'bogus'\n"
         "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:bogus\n"},
    };
    for (const auto& c : cases) {
        uint32_t size = 0;
        EXPECT_EQ(standardError([&] { size = Utils::GetInstructionSize(c.mask, c.value, c.prohibited, c.iset); }),
                  c.error)
            << std::hex << c.mask << " " << c.value;
        EXPECT_EQ(size, c.size) << std::hex << c.mask << " " << c.value;
    }
}

// The cross binutils decide the length of every Thimbo encoding they print; the opcode form must
// agree for real instructions and for a first halfword with each of the 32 values of bits 15..11.
TEST(InstructionSizes, OpcodeFormAgreesWithObjdump) {
    // Without the cross tools there is nothing to compare with, so the test is skipped instead of
    // failing.
    if (vltest::runCommand("command -v arm-linux-gnueabihf-as arm-linux-gnueabihf-objdump").status != 0)
        GTEST_SKIP() << "binutils-arm-linux-gnueabihf is not installed (scripts/deps.sh installs it)";
    vltest::TempDir dir;
    // Real instructions of both lengths; the .w and .n suffixes force the choice where the
    // assembler could pick either.
    std::string source = ".syntax unified\n.thumb\nmovs r0, #1\nbl 1f\n1: ldr.w r0, [r1]\nadds r0, r1\n"
                         "mov.w r0, #1\npush {r4, lr}\nstrd r0, r1, [r2]\nb.n 1b\nldmia.w r0!, {r1, r2}\n";
    for (uint32_t prefix = 0; prefix < 32; ++prefix) {
        char line[64];
        // Shifting by 11 puts the five bits at 15 to 11: prefix 29 gives 0xe800. The fixed
        // halfword that follows gives a wide prefix its second half, so it cannot swallow the next
        // prefix under test.
        std::snprintf(line, sizeof line, ".inst.n 0x%04x\n.inst.n 0xbf00\n", prefix << 11);
        source += line;
    }
    dir.write("mix.s", source);
    // The commands are chained with &&, so a failure in one of them becomes the status that is
    // checked next, and its output is shown.
    const vltest::CommandResult run = vltest::runCommand(
        "cd " + vltest::shellQuote(dir.path()) +
        " && arm-linux-gnueabihf-as mix.s -o mix.o && arm-linux-gnueabihf-objdump -d mix.o");
    ASSERT_EQ(run.status, 0) << run.output;
    size_t narrow = 0, wide = 0;
    for (const std::string& line : vltest::splitLines(run.output)) {
        // "   2:\tf000 f800 \tbl\t..." or "   0:\t2001      \tmovs\t...": the halfwords between the tabs.
        const size_t tab = line.find('\t');
        // Headings and blank lines are dropped: an instruction line has its address colon before
        // the first tab. With no colon at all, find gives npos, which is also greater than tab.
        if (tab == std::string::npos || line.find(':') > tab) continue;
        const size_t end = line.find('\t', tab + 1);
        std::istringstream fields(line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1));
        std::vector<uint32_t> halfwords;
        for (std::string word; fields >> word;) {
            // Four hex digits per halfword is the layout this parsing relies on. Another layout
            // stops the test at once instead of producing wrong opcodes.
            ASSERT_EQ(word.size(), 4u) << line;
            halfwords.push_back(uint32_t(std::stoul(word, nullptr, 16)));
        }
        ASSERT_TRUE(halfwords.size() == 1 || halfwords.size() == 2) << line;
        const bool isWide = halfwords.size() == 2;
        // The first halfword goes on top, as GetInstructionSize expects: "f000 f800" becomes
        // 0xF000F800, while a lone "2001" stays 0x2001.
        const uint32_t opcode = isWide ? (halfwords[0] << 16 | halfwords[1]) : halfwords[0];
        for (EnumInstructSet iset : {Utils::Thimbo, Utils::T2EE})
            EXPECT_EQ(Utils::GetInstructionSize(opcode, iset), isWide ? 4u : 2u) << line;
        ++(isWide ? wide : narrow);
    }
    // Lower bounds guard against a listing in which no line was recognised; the loop would then
    // have compared nothing and passed.
    EXPECT_GE(wide, 3u + 3u);    // the real 32-bit ones and the three wide prefixes
    EXPECT_GE(narrow, 5u + 29u); // the real 16-bit ones and the 29 narrow prefixes
}

TEST(CpuMappings, MatchAsFnmatchDoesForStarPatterns) {
    // Several rows need a star to be retried. For "*a" on "aba" the first a is not the end of the
    // name, so the star has to stretch on to the last one. In "cluster*.cpu1" on
    // "cluster0.cpu0.cpu1" it has to reach past the first ".cpu".
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"cluster0.cpu0", "cluster0.cpu0", true}, {"cluster0.cpu", "cluster0.cpu0", false},
        {"cluster*", "cluster0.cpu0", true},      {"cluster*", "cluster", true},
        {"*", "cluster0.cpu0", true},             {"*", "", true},
        {"*0", "cluster0.cpu0", true},            {"*a", "aba", true},
        {"*a", "abb", false},                     {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},                  {"*cpu*", "cluster0.cpu3", true},
        {"**", "x", true},                        {"cluster*.cpu1", "cluster0.cpu0.cpu1", true},
        {"cluster*.cpu1", "cluster0.cpu10", false}, {"", "", true},
        {"", "x", false},                         {"c*r*0", "cluster0.cpu0", true},
    };
    for (const auto& c : cases) {
        // Checks the table row itself first, so a mistake in the expected column is not blamed on
        // MatchCpuInstance. The patterns contain no special character but the star, which is where
        // the two agree.
        ASSERT_EQ(fnmatch(c.pattern, c.name, 0) == 0, c.matches) << c.pattern << " / " << c.name;
        ProfileStore store;
        store.cpuMappings.push_back({c.pattern, "TypeX"});
        // A failed match must leave the caller's string alone, so it starts with a text that no
        // mapping yields.
        std::string cpuType = "unchanged";
        bool matched = false;
        // A match is announced on standard output, with both the pattern and the type; a miss
        // prints nothing.
        const std::string out = standardOutput([&] { matched = store.MatchCpuInstance(c.name, cpuType); });
        EXPECT_EQ(matched, c.matches) << c.pattern << " / " << c.name;
        EXPECT_EQ(cpuType, c.matches ? "TypeX" : "unchanged");
        EXPECT_EQ(out, c.matches ? std::string("CPIPerClassPlugin:") + c.name + " matched " + c.pattern +
                                       " (mapped to TypeX)\n"
                                 : "");
    }
}

TEST(CpuMappings, FirstMatchWinsAndQuestionMarkIsLiteral) {
    ProfileStore store;
    // "cluster.cpu0" fits the second and the third pattern, and the earlier entry decides. fnmatch
    // would let "cpu?" match "cpu1"; here it matches only a name that really ends in a question
    // mark.
    store.cpuMappings = {{"cpu?", "Q"}, {"cluster*", "First"}, {"*cpu0", "Second"}};
    std::string type;
    EXPECT_EQ(standardOutput([&] { EXPECT_TRUE(store.MatchCpuInstance("cluster.cpu0", type)); }),
              "CPIPerClassPlugin:cluster.cpu0 matched cluster* (mapped to First)\n");
    EXPECT_EQ(type, "First");
    EXPECT_EQ(standardOutput([&] { EXPECT_FALSE(store.MatchCpuInstance("cpu1", type)); }), "");
    EXPECT_TRUE(store.MatchCpuInstance("cpu?", type));
    EXPECT_EQ(type, "Q");
}

TEST(ProfileStore, ProfileForCpuTypeFallsBackToDefault) {
    ProfileStore store;
    store.profiles.emplace_back();
    store.profiles.back().name = "TypeA";
    // Taken before the appends below. Handlers keep such addresses, so the profile container must
    // not move its elements as it grows.
    const CorePerformanceProfile* a = &store.profiles.back();
    for (int i = 0; i < 100; ++i) // later loads append; earlier profiles stay where handlers see them
        store.profiles.emplace_back().name = "Other" + std::to_string(i);
    // Addresses are compared, not contents: the result must be the stored profile itself. Names
    // are case-sensitive, and an unknown or empty one gives the default profile.
    EXPECT_EQ(&store.ProfileForCpuType("TypeA"), a);
    EXPECT_EQ(&store.ProfileForCpuType("typea"), &store.defaultProfile);
    EXPECT_EQ(&store.ProfileForCpuType(""), &store.defaultProfile);
}

TEST(ProfileStore, PrintGolden) {
    ProfileStore store;
    store.cpuMappings = {{"cluster*.cpu0", "Big"}, {"*", "Little"}};
    // Set before the copy below, so 1.5 has to appear in both printed profiles.
    SetDefaultCpi(store.defaultProfile, Utils::Thimbo, 1.5);
    AddClassToProfile(store.defaultProfile, Utils::A32, 0x0F000000, 0x0A000000, {}, "Branch", 2.0, 4);
    // An identical class added a second time is expected to print only once.
    AddClassToProfile(store.defaultProfile, Utils::A32, 0x0F000000, 0x0A000000, {}, "Branch", 2.0, 4);
    CorePerformanceProfile& big = store.profiles.emplace_back();
    // Brings over Branch and the default CPIs under the new name. What is added to big afterwards
    // must not show up in the default profile's part of the output.
    CopyProfile(big, store.defaultProfile, "Big");
    // The mask and value include those of Branch, so this becomes its child and is printed one
    // level deeper. With a single prohibited pair the printout uses plain parentheses; Mov, with
    // two pairs, shows the bracketed form joined by "&&".
    AddClassToProfile(big, Utils::A32, 0x0F0000F0, 0x0A000010, {{0x0000000F, 0x0000000F}}, "BranchSub", 3.25, 4);
    AddClassToProfile(big, Utils::T2EE, 0xFF00, 0x4600, {{0x00F0, 0x0010}, {0x000F, 0x0001}}, "Mov", 0.5, 2);
    std::ostringstream out;
    out << std::hex; // flags of the caller are left alone by the node printout
    store.Print(out);
    const std::string rule(80, '-');
    const std::string expected =
        "CPI Per Class Mappings:\n"
        "cluster*.cpu0 -> Big\n"
        "* -> Little\n" +
        rule + "\nCore Performance Profile: Default KOR Core\n" + rule +
        "\n"
        "Instruction Set: A32 Default Cpi:1\n"
        "    (0x0f000000|0x0a000000) Cpi:2 Name:Branch\n"
        "Instruction Set: A64 Default Cpi:1\n"
        "Instruction Set: Thimbo Default Cpi:1.5\n"
        "Instruction Set: T2EE Default Cpi:1\n" +
        rule + "\nCore Performance Profile: Big\n" + rule +
        "\n"
        "Instruction Set: A32 Default Cpi:1\n"
        "    (0x0f000000|0x0a000000) Cpi:2 Name:Branch\n"
        "        (0x0f0000f0|0x0a000010) Prohibited(0x0000000f|0x0000000f) Cpi:3.25 Name:BranchSub\n"
        "Instruction Set: A64 Default Cpi:1\n"
        "Instruction Set: Thimbo Default Cpi:1.5\n"
        "Instruction Set: T2EE Default Cpi:1\n"
        "    (0x0000ff00|0x00004600) Prohibited[(0x000000f0|0x00000010) && (0x0000000f|0x00000001)] Cpi:0.5 "
        "Name:Mov\n";
    EXPECT_EQ(out.str(), expected);
    // The flag set before Print has to survive it, even though nodes are printed in a format of
    // their own.
    EXPECT_TRUE(out.flags() & std::ios_base::hex);
}

} // namespace

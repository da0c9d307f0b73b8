/*
 * Checks that a group with a Mix list yields a second group whose classes have the mix-in's mask
 * and value bits merged in. Cases are fed as lines to a parser, and run compares three things: the
 * return code, the exact error text and a one-line summary of the resulting definitions. The
 * summary is compared after failures as well, which pins down what a failed mix leaves behind.
 * Later tests call MixGroup with two databases, or parse real files, to show what an included file
 * can and cannot see of the file that includes it.
 */
#include "plugins/cpi/cpi_parser.h"
#include "tests/plugins/cpi/cpi_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

using cpitest::standardError;
using namespace CPIPerClass;

// A 32-bit value takes at most eight hex digits, so 16 characters leave room for the terminator.
std::string hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", v);
    return buffer;
}

// "A=F/1 B=F0/10[3/1] | G(A,B) G_X(A_X,B_X)": classes with mask/value and pairs, then groups.
std::string summary(const Definitions& d) {
    // Definitions appear in stored order, which makes the order in which mixed classes and groups
    // are added part of what the tests check. A '*' after the value marks a class for any
    // instruction set.
    std::string out;
    for (const ClassDefinition& c : d.classes) {
        out += c.name + "=" + hex(c.mask) + "/" + hex(c.value);
        if (c.iset == Utils::AnyInstructSet) out += "*";
        for (const ProhibitedPair& p : c.prohibited)
            out += "[" + hex(p.mask) + "/" + hex(p.value) + "]";
        out += " ";
    }
    out += "|";
    for (const GroupDefinition& g : d.groups) {
        out += " " + g.name + "(";
        for (size_t i = 0; i < g.classNames.size(); ++i)
            out += (i ? "," : "") + g.classNames[i];
        out += ")";
    }
    return out;
}

// One parse and its full outcome. The result is 0 on success and -1 on failure, and the error text
// must match to the last newline; an empty string demands silence.
struct Case {
    const char* what;
    std::vector<std::string> lines;
    int result;
    std::string errors;
    std::string definitions; // summary() after the lines
};

void run(const Case& c) {
    CPIPerClassParser parser;
    // 1 is neither of the two results a case expects, so a value left unassigned is noticed.
    int result = 1;
    EXPECT_EQ(standardError([&] { result = parser.ParseLines(c.lines); }), c.errors) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(summary(parser.GetDefinitions()), c.definitions) << c.what;
}

// Mixing ORs this into a class: A with mask 0xF and value 1 becomes A_X with mask 0xF | 0xF000 =
// 0xF00F and value 1 | 0x1000 = 0x1001.
const char* const kMixX = "DefineMixIn M Mask=0xF000 Value=0x1000 Suffix=X";

TEST(CpiMixIns, Expansion) {
    // Mixing waits until the lines have been read, which is why a group may precede its mix-in and
    // members. Source definitions stay, and mixed ones are appended after them, members before the
    // groups that hold them: H_X comes before G_X. A mixed group that the file already defines
    // stops the work early, so not even A_X is made. The mix-in's mask must be disjoint from the
    // class mask: 0x100F and 0xF000 share 0x1000, and that is refused even though the values agree
    // there.
    const Case cases[] = {
        {"no groups", {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32"}, 0, "", "A=F/1 |"},
        {"groups without Mix", {"DefineClass A Mask=0xF Value=1 ISet=A32", "DefineGroup G ISet=A32 Classes=A"}, 0, "",
         "A=F/1 | G(A)"},
        {"G of A and B mixed with X",
         {"DefineGroup G ISet=A32 Classes=A,B Mix=M", kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32",
          "DefineClass B Mask=0xF0 Value=0x20 ISet=A32"},
         0, "", "A=F/1 B=F0/20 A_X=F00F/1001 B_X=F0F0/1020 | G(A,B) G_X(A_X,B_X)"},
        {"G over H: H is mixed first",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32", "DefineClass B Mask=0xF0 Value=0x20 ISet=A32",
          "DefineGroup H ISet=A32 Classes=B", "DefineGroup G ISet=A32 Classes=A,H Mix=M"},
         0, "", "A=F/1 B=F0/20 A_X=F00F/1001 B_X=F0F0/1020 | H(B) G(A,H) H_X(B_X) G_X(A_X,H_X)"},
        {"the same mix-in twice, and a group mixed on its own and as a member",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32", "DefineGroup H ISet=A32 Classes=A Mix=M,M",
          "DefineGroup G ISet=A32 Classes=H Mix=M"},
         0, "", "A=F/1 A_X=F00F/1001 | H(A) G(H) H_X(A_X) G_X(H_X)"},
        {"a mixed group the file defines is left alone",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32", "DefineGroup G_X ISet=* Classes=A",
          "DefineGroup G ISet=A32 Classes=A Mix=M"},
         0, "", "A=F/1 | G_X(A) G(A)"},
        {"a class sharing mask bits with the mix-in, values agreeing",
         {kMixX, "DefineClass A Mask=0x100F Value=0x1001 ISet=A32", "DefineGroup G ISet=A32 Classes=A Mix=M"}, -1,
         "Unable to Mix \"M\" with the Class \"A\" as their Mask|Value conflicit.\n", "A=100F/1001 | G(A)"},
        {"an identical mixed class is reused (pairs in another order)",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32 ProhibitedMask=0x30 ProhibitedValue=0x10 "
                 "ProhibitedMask=0xC0 ProhibitedValue=0x40",
          "DefineClass A_X Mask=0xF00F Value=0x1001 ISet=A32 ProhibitedMask=0xC0 ProhibitedValue=0x40 "
          "ProhibitedMask=0x30 ProhibitedValue=0x10",
          "DefineGroup G ISet=A32 Classes=A Mix=M"},
         0, "", "A=F/1[30/10][C0/40] A_X=F00F/1001[C0/40][30/10] | G(A) G_X(A_X)"},
        {"a different existing mixed class",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32", "DefineClass A_X Mask=0xF00F Value=0x2001 ISet=A32",
          "DefineGroup G ISet=A32 Classes=A Mix=M"},
         -1,
         "There already exists an Instruction Class \"A_X\" which conflicts with the Mixed Class formed from "
         "Instruction Class \"A\" and MixInType \"M\"\n",
         "A=F/1 A_X=F00F/2001 | G(A)"},
        {"the any set is kept",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=*", "DefineGroup G ISet=A32 Classes=A Mix=M"}, 0, "",
         "A=F/1* A_X=F00F/1001* | G(A) G_X(A_X)"},
        {"an unknown mix-in", {"DefineGroup G ISet=A32 Classes=A Mix=Q"}, -1,
         "ERROR: Unable to find a definition for the Mix type:Q\n", "| G(A)"},
        {"Mix=, names the comma", {"DefineGroup G ISet=A32 Classes=A Mix=,"}, -1,
         "ERROR: Unable to find a definition for the Mix type:,\n", "| G(A)"},
        {"an unknown member", {kMixX, "DefineGroup G ISet=A32 Classes=Z Mix=M"}, -1,
         "No definition for the group named:\"Z\"\n", "| G(Z)"},
    };
    for (const Case& c : cases)
        run(c);
}

// A pair that can never hit a mixed member is dropped; a pair left hitting every member is an error.
TEST(CpiMixIns, ProhibitedPairsSharingTheMixInsBits) {
    // Each pair is split by the mix-in's mask 0xF000. For 0x30F0/0x1030 the shared bits are
    // 0x3000; the pair wants 0x1000 there and so does the mix-in, so these bits are settled and
    // 0xF0/0x30 remains. With 0x2030 the pair wants 0x2000, which a mixed instruction never has,
    // so the pair goes. For 0x3000/0x1000 nothing remains after clearing, and an empty mask would
    // match every instruction, hence the error.
    const Case cases[] = {
        {"no shared bit: copied",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32 ProhibitedMask=0xF0 ProhibitedValue=0x30",
          "DefineGroup G ISet=A32 Classes=A Mix=M"},
         0, "", "A=F/1[F0/30] A_X=F00F/1001[F0/30] | G(A) G_X(A_X)"},
        {"shared bits agree with the mix-in: cleared",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32 ProhibitedMask=0x30F0 ProhibitedValue=0x1030",
          "DefineGroup G ISet=A32 Classes=A Mix=M"},
         0, "", "A=F/1[30F0/1030] A_X=F00F/1001[F0/30] | G(A) G_X(A_X)"},
        {"shared bits disagree: the pair never hits and is dropped",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32 ProhibitedMask=0x30F0 ProhibitedValue=0x2030",
          "DefineGroup G ISet=A32 Classes=A Mix=M"},
         0, "", "A=F/1[30F0/2030] A_X=F00F/1001 | G(A) G_X(A_X)"},
        {"wholly inside the mask and agreeing: every member excluded",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32 ProhibitedMask=0x3000 ProhibitedValue=0x1000",
          "DefineGroup G ISet=A32 Classes=A Mix=M"},
         -1,
         "Unable to Mix \"M\" with the Class \"A\" as a prohibited pair of the class excludes every instruction of "
         "the mixed class.\n",
         "A=F/1[3000/1000] | G(A)"},
        {"wholly inside the mask and disagreeing: dropped",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32 ProhibitedMask=0x3000 ProhibitedValue=0x2000",
          "DefineGroup G ISet=A32 Classes=A Mix=M"},
         0, "", "A=F/1[3000/2000] A_X=F00F/1001 | G(A) G_X(A_X)"},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(CpiMixIns, SelfContainingGroupsFail) {
    // Members are mixed in order and the cycle is found only on reaching it. In the first case A_X
    // therefore already exists when G turns up inside itself, while G_X is not added. In the
    // second, mixing starts at G, but the loop is H and K, so the message names H and starts its
    // path there.
    const Case cases[] = {
        {"directly",
         {kMixX, "DefineClass A Mask=0xF Value=1 ISet=A32", "DefineGroup G ISet=A32 Classes=A,G Mix=M"},
         -1, "ERROR: Unable to Mix \"M\" with the Group \"G\" as it contains itself: G -> G\n",
         "A=F/1 A_X=F00F/1001 | G(A,G)"},
        {"through another group",
         {kMixX, "DefineGroup G ISet=A32 Classes=H Mix=M", "DefineGroup H ISet=A32 Classes=K",
          "DefineGroup K ISet=A32 Classes=H"},
         -1, "ERROR: Unable to Mix \"M\" with the Group \"H\" as it contains itself: H -> K -> H\n",
         "| G(H) H(K) K(H)"},
    };
    for (const Case& c : cases)
        run(c);
}

// The names of classes and groups are one name space in a file: only across the two databases can a
// member be both, and the class (searched in both first) wins.
TEST(CpiMixIns, NameBothClassAndGroupIsMixedAsTheClass) {
    Definitions target;
    Definitions other;
    // B is defined in neither database, so mixing A as a group would end in an error; the silent
    // success below shows that the class was taken.
    ASSERT_TRUE(target.DefineGroup("A", {"B"}, "A32", "*", {}));
    ASSERT_TRUE(other.DefineClass("A", 0xF, 1, {}, "A32", "*", 4));
    // G is handed over directly and is never added to a database, which is why the summary of
    // target lists G_X but no G.
    GroupDefinition g;
    g.name = "G";
    g.classNames = {"A"};
    g.iset = Utils::A32;
    g.cpuType = "*";
    // In order: name, suffix, mask and value.
    const MixInDefinition m{"M", "X", 0xF000, 0x1000};
    // New definitions go to target. The second database is only searched, and its summary
    // afterwards is unchanged.
    EXPECT_EQ(standardError([&] { EXPECT_TRUE(CPIPerClassParser::MixGroup(g, m, target, &other)); }), "");
    EXPECT_EQ(summary(target), "A_X=F00F/1001 | A(B) G_X(A_X)");
    EXPECT_EQ(summary(other), "A=F/1 |");
}

TEST(CpiMixIns, IncludedFileFindsTheIncludingMembersButNotItsMixIns) {
    vltest::TempDir dir;
    // This file brings its own mix-in N but refers to A and H, which only the including file
    // defines.
    dir.write("members.cpi", "DefineMixIn N Mask=0xF00 Value=0x200 Suffix=Y\n"
                             "DefineGroup G ISet=A32 Classes=A,H Mix=N\n");
    // The opposite arrangement: the mix-in M is known to the including file alone.
    dir.write("mixin.cpi", "DefineGroup G2 ISet=A32 Classes=A Mix=M\n");
    // The returned path is what the parser opens, and error messages quote it again. A, B and H
    // stand before the Include line, so they are known by the time members.cpi is read.
    const std::string top = dir.write("top.cpi", std::string(kMixX) + "\n"
                                                 "DefineClass A Mask=0xF Value=1 ISet=A32\n"
                                                 "DefineClass B Mask=0xF0 Value=0x20 ISet=A32\n"
                                                 "DefineGroup H ISet=A32 Classes=B\n"
                                                 "Include FilePath=members.cpi\n");
    CPIPerClassParser parser;
    int result = 1;
    EXPECT_EQ(standardError([&] { result = parser.ParseFile(top); }), "");
    EXPECT_EQ(result, 0);
    // N adds mask 0xF00 and value 0x200: A becomes 0xF0F/0x201 and B becomes 0xFF0/0x220. H is a
    // member of G and gets its mixed twin first. The results end up in the including parser's
    // definitions.
    EXPECT_EQ(summary(parser.GetDefinitions()),
              "A=F/1 B=F0/20 A_Y=F0F/201 B_Y=FF0/220 | H(B) G(A,H) H_Y(B_Y) G_Y(A_Y,H_Y)");

    const std::string second = dir.write("second.cpi", std::string(kMixX) + "\n"
                                                       "DefineClass A Mask=0xF Value=1 ISet=A32\n"
                                                       "Include FilePath=mixin.cpi\n");
    const std::string errors = standardError([&] { result = CPIPerClassParser().ParseFile(second); });
    EXPECT_EQ(result, -1);
    // The failure is reported twice: by the included file, and then by the including file against
    // its own third line, the Include.
    EXPECT_EQ(errors, "ERROR: Unable to find a definition for the Mix type:M\n"
                      "ERROR [" + second + ", Line:3] \"Include FilePath=mixin.cpi\" Line Contains Errors\n");
}

// The included file does not know the CPU type of a member it finds in the including file, so the
// mixed class, which keeps that CPU type, is refused there.
TEST(CpiMixIns, IncludedFileCannotMixAMemberOfACpuTypeOnlyTheIncludingFileDefines) {
    vltest::TempDir dir;
    dir.write("members.cpi", "DefineMixIn N Mask=0xF00 Value=0x200 Suffix=Y\n"
                             "DefineGroup G ISet=A32 Classes=A Mix=N\n");
    // Big is defined here and nowhere in members.cpi, although the class A that is mixed there
    // belongs to it.
    const std::string top = dir.write("top.cpi", "DefineCpuType Big ISets=A32\n"
                                                 "DefineClass A Mask=0xF Value=1 ISet=A32 CpuType=Big\n"
                                                 "Include FilePath=members.cpi\n");
    // Starts at the success value, so the -1 has to come from the parse.
    int result = 0;
    const std::string errors = standardError([&] { result = CPIPerClassParser().ParseFile(top); });
    EXPECT_EQ(result, -1);
    // The messages run from the inside out: the refused class definition, the mix that needed it,
    // and the Include line that led there.
    EXPECT_EQ(errors, "Unknown Cpu Type: 'Big' (Any user defined CPU Types must be defined before use)\n"
                      "Unable to Mix \"N\" with the Class \"A\" (See above in the error log)\n"
                      "ERROR [" + top + ", Line:3] \"Include FilePath=members.cpi\" Line Contains Errors\n");
}

} // namespace

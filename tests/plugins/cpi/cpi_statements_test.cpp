/*
 * Feeds cost-file text to the parser and compares both results: the definitions it collects and
 * the exact reports it writes to standard error. Single statements go in from memory as lines,
 * while Include statements need real files in temporary directories. A successful read returns 0
 * and a failing one -1, with a closing report for the line that failed. The search for an included
 * file depends on the working directory and the environment, so those tests start this same
 * program again as a child and compare the reports it prints.
 */
#include "plugins/cpi/cpi_parser.h"
#include "tests/plugins/cpi/cpi_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

using cpitest::standardError;
using namespace CPIPerClass;

// Reads lines from memory; the report of a failing line is its ParseLines report.
struct Read {
    // One parser for each Read, so definitions from one case cannot affect the next.
    CPIPerClassParser parser;
    // 1 is neither the success value 0 nor the failure value -1, so either one must have come from
    // the parser.
    int result = 1;
    std::string errors;

    explicit Read(const std::vector<std::string>& lines) {
        errors = standardError([&] { result = parser.ParseLines(lines); });
    }
    // Refers into the parser held here, so it is valid only as long as this Read.
    const Definitions& d() const { return parser.GetDefinitions(); }
};

// The report that gives only a position. Lines read from memory have no file name, so nothing
// stands between the bracket and the comma.
std::string lineForm(const std::string& message) {
    return "ERROR [, Line:1] " + message + "\n";
}

// The report that also quotes the offending line, exactly as it was given to the parser.
std::string textForm(const std::string& line, const std::string& message) {
    return "ERROR [, Line:1] \"" + line + "\" " + message + "\n";
}

TEST(CpiStatements, WorkedExample) {
    vltest::TempDir dir;
    // Included below by its bare name, so it has to be found in the directory of costs.cpi and not
    // in the working directory.
    dir.write("extra.cpi", "DefineClass Mul Mask=0x0FE000F0 Value=0x00000090 ISet=A32\n"
                           "DefineCpi Mul ISet=A32 Cpi=4.5\n");
    const std::string path = dir.write("costs.cpi", "# costs of a small core\n"
                                                    "DefineCpuType SmallCore ISets=A32, T32\n"
                                                    "DefineClass Load Mask=0x0C100000 Value=0x04100000 ISet=A32\n"
                                                    "DefineClass Store Mask=0x0C100000 Value=0x04000000 ISet=A32\n"
                                                    "DefineClass Branch Mask=0x0E000000 Value=0x0A000000 ISet=A32 "
                                                    "ProhibitedMask=0xF0000000 ProhibitedValue=0xF0000000\n"
                                                    "DefineGroup Memory ISet=A32 Classes=Load,Store Mix=Always\n"
                                                    "DefineMixIn Always Mask=0xF0000000 Value=0xE0000000 Suffix=AL\n"
                                                    "DefineCpi Memory ISet=A32 Cpi=3 CpuType=SmallCore\n"
                                                    "DefineCpi Branch ISet=A32 Cpi=2\n"
                                                    "Defaults ISet=* Cpi=1\n"
                                                    "MapCpu cluster.cpu* ToCpuType=SmallCore\n"
                                                    "Include FilePath=extra.cpi\n");
    CPIPerClassParser parser;
    int result = 1;
    EXPECT_EQ(standardError([&] { result = parser.ParseFile(path); }), "");
    // Stops on failure, because the checks below index into lists that a failed read may have left
    // short.
    ASSERT_EQ(result, 0);
    const Definitions& d = parser.GetDefinitions();
    ASSERT_EQ(d.cpuTypes.size(), 1u);
    EXPECT_EQ(d.cpuTypes[0].name, "SmallCore");
    // The space after the comma in "A32, T32" is not part of the name. T32 is read as the
    // enumerator Thimbo.
    EXPECT_EQ(d.cpuTypes[0].isets, (std::vector<Utils::EnumInstructSet>{Utils::A32, Utils::Thimbo}));
    // The end-of-file expansion mixes Memory with Always after the included Mul.
    ASSERT_EQ(d.classes.size(), 6u);
    // A mixed class ORs the mix-in's mask and value into its own. For Load, 0x0C100000 |
    // 0xF0000000 = 0xFC100000 and 0x04100000 | 0xE0000000 = 0xE4100000. Its name is the class
    // name, an underscore and the suffix.
    const struct {
        const char* name;
        uint32_t mask, value;
        ProhibitedPairs prohibited;
    } classes[] = {
        {"Load", 0x0C100000, 0x04100000, {}},
        {"Store", 0x0C100000, 0x04000000, {}},
        {"Branch", 0x0E000000, 0x0A000000, {{0xF0000000, 0xF0000000}}},
        {"Mul", 0x0FE000F0, 0x00000090, {}},
        {"Load_AL", 0xFC100000, 0xE4100000, {}},
        {"Store_AL", 0xFC100000, 0xE4000000, {}},
    };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d.classes[i].name, classes[i].name);
        EXPECT_EQ(d.classes[i].mask, classes[i].mask);
        EXPECT_EQ(d.classes[i].value, classes[i].value);
        EXPECT_EQ(d.classes[i].prohibited, classes[i].prohibited);
        EXPECT_EQ(d.classes[i].iset, Utils::A32);
        // No DefineClass line here names a CPU type, and leaving it out means "*". The mixed
        // classes carry the same value.
        EXPECT_EQ(d.classes[i].cpuType, "*");
        // The size is not written in the file; it follows from the instruction set, 4 bytes for
        // A32.
        EXPECT_EQ(d.classes[i].instructionSize, 4u);
    }
    ASSERT_EQ(d.groups.size(), 2u);
    // The group as written keeps its plain classes and its mix name; the expansion adds a second
    // group instead of changing this one.
    EXPECT_EQ(d.groups[0].classNames, (std::vector<std::string>{"Load", "Store"}));
    EXPECT_EQ(d.groups[0].mixNames, (std::vector<std::string>{"Always"}));
    EXPECT_EQ(d.groups[1].name, "Memory_AL");
    EXPECT_EQ(d.groups[1].classNames, (std::vector<std::string>{"Load_AL", "Store_AL"}));
    // The expanded group names no mix-ins of its own, so it asks for no further expansion.
    EXPECT_TRUE(d.groups[1].mixNames.empty());
    ASSERT_EQ(d.mixIns.size(), 1u);
    EXPECT_EQ(d.mixIns[0].suffix, "AL");
    EXPECT_EQ(d.mixIns[0].mask, 0xF0000000u);
    EXPECT_EQ(d.mixIns[0].value, 0xE0000000u);
    ASSERT_EQ(d.defaults.size(), 1u);
    EXPECT_EQ(d.defaults[0].iset, Utils::AnyInstructSet);
    EXPECT_EQ(d.defaults[0].cpi, 1.0);
    // Memory, Branch and the included Mul. The Defaults line is kept in a list of its own and is
    // not counted here.
    ASSERT_EQ(d.cpis.size(), 3u);
    double memory = 0, branch = 0, mul = 0;
    // Sorts the costs by name, so the test does not depend on their order in the list. Whatever is
    // neither Memory nor Branch goes to mul.
    for (const CpiDefinition& c : d.cpis)
        (c.name == "Memory" ? memory : c.name == "Branch" ? branch : mul) = c.cpi;
    EXPECT_EQ(memory, 3.0);
    EXPECT_EQ(branch, 2.0);
    EXPECT_EQ(mul, 4.5);
    ASSERT_EQ(d.cpuMappings.size(), 1u);

    // The Part's rejected line.
    Read bad({"DefineClass Move Mask=0x0C100000 ISet=A32"});
    // A failing line gives two reports: first the reason, then the line itself with the general
    // message.
    EXPECT_EQ(bad.errors, lineForm("Missing Value attribute") +
                              textForm("DefineClass Move Mask=0x0C100000 ISet=A32", "Line Contains Errors"));
    EXPECT_EQ(bad.result, -1);
}

// One failing line per report; each is followed by "Line Contains Errors".
TEST(CpiStatements, FailureTable) {
    // Texts shared by several rows. They are compared in full, so a change of wording in the
    // parser has to be repeated here.
    const char* const classCount = "Unknown attribute present. Accepts Mask, Value, ISet and optionally CpuType, "
                                   "ProhibitedMask and ProhibitedValue";
    const char* const pairs =
        "ProhibitedMask and ProhibitedValue attributes must be present as matched pairs if either are present.";
    const char* const groupCount = "Unknown attribute present. Accepts ISet and Classes and optionally CpuType and Mix.";
    const char* const cpiCount = "Should have attributes ISet and Cpi with optional attribute CpuType.";
    const char* const positive = "Cpi needs to be a positive non-zero number";
    const char* const rule = " Alphanumerical values only with '_ 'and '-' characters.";
    // The rows also fix the order of the checks, as only the first failure is reported.
    // "DefineGroup G Classes=X Cl=X" has an unknown attribute and lacks ISet, and the lack is what
    // gets reported. A value that is not a number counts as missing: Value=x gives "Missing Value
    // attribute".
    const struct {
        const char* line;
        std::string report; // L: line form, T: line-with-text form
    } cases[] = {
        {"DefineCpuType", "LMissing CPU Type Name property"},
        {"DefineCpuType C ISets=A32 X=1", "TShould have attribute ISets"},
        {"DefineCpuType C X=A32", "LMissing ISets attribute"},
        {"DefineClass a.b Mask=1 Value=1 ISet=A32", std::string("LInvalid Instruction class name.") + rule},
        {"DefineClass", "LMissing Instruction Class Name property"},
        {"DefineClass C Value=1 ISet=A32", "LMissing Mask attribute"},
        {"DefineClass C Mask=1 Value=x ISet=A32", "LMissing Value attribute"},
        {"DefineClass C Mask=1 Value=1", "LMissing ISet attribute"},
        {"DefineClass C Mask=1 Value=1 ISet=A32 ProhibitedValue=2", std::string("T") + pairs},
        {"DefineClass C Mask=1 Value=1 ISet=A32 ProhibitedMask=2", std::string("T") + pairs},
        {"DefineClass C Mask=1 Value=1 ISet=A32 Size=4", std::string("T") + classCount},
        {"DefineGroup a.b ISet=A32 Classes=X", std::string("LInvalid Instruction group name.") + rule},
        {"DefineGroup", "LMissing Instruction Class Group property"},
        {"DefineGroup G ISet=A32", "TShould have attributes ISet and Classes with optional attributes CpuType and Mix"},
        {"DefineGroup G ISet=A32 Cl=X", "LMissing Classes attribute"},
        {"DefineGroup G Classes=X Cl=X", "LMissing ISet attribute"},
        {"DefineGroup G ISet=A32 Classes=X CpuType=A CpuType=B", std::string("T") + groupCount},
        {"DefineMixIn a.b Mask=1 Value=1 Suffix=S", std::string("LInvalid Mix-In name.") + rule},
        {"DefineMixIn", "LMissing Mix In Class Name property"},
        {"DefineMixIn M Mask=1 Value=1", "TShould have attributes Mask, Value and Suffix"},
        {"DefineMixIn M Mask=1 Value=1 Suf=S", "LMissing Suffix attribute"},
        {"DefineMixIn M Mask=1 Value=1 Suffix=a.b", std::string("LInvalid Mix-In Suffix.") + rule},
        {"DefineMixIn M Mas=1 Value=1 Suffix=S", "LMissing Mask attribute"},
        {"DefineMixIn M Mask=1 Valu=1 Suffix=S", "LMissing Value attribute"},
        {"DefineCpi", "LMissing Instruction Class Name property"},
        {"DefineCpi C ISet=A32", std::string("T") + cpiCount},
        {"Defaults ISet=A32 Cpi=1 CpuType=A X=1", std::string("T") + cpiCount},
        {"Defaults IS=A32 Cpi=1", "LMissing ISet attribute"},
        {"DefineCpi C ISet=A32 Cp=1", "LMissing Cpi attribute"},
        {"Defaults ISet=A32 Cpi=0", std::string("T") + positive},
        {"Defaults ISet=A32 Cpi=-2", std::string("T") + positive},
        {"Defaults ISet=A32 Cpi=nan", std::string("T") + positive},
        {"DefineCpi C ISet=A32 Cpi=inf", std::string("T") + positive},
        {"DefineCpi C ISet=A32 Cpi=-inf", std::string("T") + positive},
        {"DefineCpi Foo ISet=A32 Cpi=2 Bar=1", "TUnknown attribute present. Accepts ISet, Cpi and CpuType"},
        {"MapCpu", "LMissing CPU Instance Name property"},
        {"MapCpu c ToCpuType=A X=1", "TShould have attribute ToCpuType"},
        {"MapCpu c To=A", "LMissing ToCpuType attribute"},
        {"Include", "TShould have a single attribute FilePath"},
        {"Include Path=x", "LMissing FilePath attribute"},
    };
    for (const auto& c : cases) {
        const Read read({c.line});
        // The first character only chooses the form and is not part of the expected text.
        const std::string message = c.report.substr(1);
        const std::string report = c.report[0] == 'L' ? lineForm(message) : textForm(c.line, message);
        // Compares all that was printed, so an extra report fails the case as surely as a wrong
        // one. For "DefineCpi" this is the line-form message followed by the quoted line.
        EXPECT_EQ(read.errors, report + textForm(c.line, "Line Contains Errors")) << c.line;
        EXPECT_EQ(read.result, -1) << c.line;
    }
}

TEST(CpiStatements, AcceptedForms) {
    const struct {
        const char* line;
        // Looks into the definitions after the line was accepted. The checks use at(0) first,
        // which throws when nothing was stored instead of reading past the end.
        std::function<bool(const Definitions&)> check;
    } cases[] = {
        {"DefineClass  C\tMask = 0xF0\t Value= 0x10 ISet =A32",
         [](const Definitions& d) { return d.classes.at(0).mask == 0xF0 && d.classes[0].value == 0x10; }},
        {"DefineClass C ISet=T32 CpuType=BigCore Value=0x10 Mask=0xF0",
         [](const Definitions& d) {
             // The attributes come in a different order from the row above and are still matched
             // by name. T32 gives an instruction size of 2.
             return d.classes.at(0).iset == Utils::Thimbo && d.classes[0].cpuType == "BigCore" &&
                    d.classes[0].instructionSize == 2;
         }},
        {"DefineClass C Mask=0xF0 Value=0x10 ISet=A32 ProhibitedMask=1 ProhibitedMask=2 ProhibitedValue=1 "
         "ProhibitedValue=2",
         [](const Definitions& d) { return d.classes.at(0).prohibited == ProhibitedPairs{{1, 1}, {2, 2}}; }},
        {"DefineCpi a.b ISet=A32 Cpi=0.001", [](const Definitions& d) { return d.cpis.at(0).cpi == 0.001; }},
        {"DefineCpi a ISet=* Cpi=2 CpuType=BigCore",
         [](const Definitions& d) { return d.cpis.at(0).cpuType == "BigCore"; }},
        {"Defaults ISet=A32 Cpi=0.001",
         [](const Definitions& d) { return d.defaults.at(0).cpi == 0.001 && d.defaults[0].cpuType == "*"; }},
        {"MapCpu top.cluster.cpu* ToCpuType=BigCore",
         [](const Definitions& d) { return d.cpuMappings.size() == 1; }},
        {"DefineGroup G ISet=A32 Classes=A, B ,C CpuType=BigCore Mix=M",
         [](const Definitions& d) {
             // Blanks on either side of a comma are dropped: "A, B ,C" gives three clean names.
             return d.groups.at(0).classNames == std::vector<std::string>{"A", "B", "C"} &&
                    d.groups[0].cpuType == "BigCore" && d.groups[0].mixNames == std::vector<std::string>{"M"};
         }},
        {"DefineGroup G ISet=A32 Classes=A Mix=,",
         [](const Definitions& d) { return d.groups.at(0).mixNames == std::vector<std::string>{","}; }},
        {"DefineMixIn M Suffix=S Value=1 Mask=3",
         [](const Definitions& d) { return d.mixIns.at(0).mask == 3 && d.mixIns[0].value == 1; }},
    };
    for (const auto& c : cases) {
        CPIPerClassParser parser;
        ASSERT_TRUE(parser.ParseLine("DefineCpuType BigCore ISets=A32,T32", 1));
        bool accepted = false;
        // Accepted means silent as well: nothing may be written to standard error.
        EXPECT_EQ(standardError([&] { accepted = parser.ParseLine(c.line, 2); }), "") << c.line;
        EXPECT_TRUE(accepted) << c.line;
        // A refused line has stored nothing to look at, and it has already been counted as a
        // failure above.
        if (accepted) {
            EXPECT_TRUE(c.check(parser.GetDefinitions())) << c.line;
        }
    }
}

TEST(CpiStatements, ReportsBeyondTheStatement) {
    // An ill-formed Mix reports the list, then the count.
    const std::string mix = "DefineGroup G ISet=A32 Classes=A Mix=A,";
    // The list report has empty brackets, without file or line, so it is the next report that
    // tells where the fault is. A trailing comma after a name is ill-formed, whereas the lone
    // comma accepted in the table above is taken as a name.
    EXPECT_EQ(Read({mix}).errors, "ERROR [] Ill Formed Comma-separated list\n" +
                                      textForm(mix, "Unknown attribute present. Accepts ISet and Classes and "
                                                    "optionally CpuType and Mix.") +
                                      textForm(mix, "Line Contains Errors"));
    // The database refuses "*" as a target CPU type: its message stands for the statement's.
    const Read star({"MapCpu c ToCpuType=*"});
    // Only the closing report is looked for here, so the wording of the first message may change
    // without breaking this test.
    EXPECT_EQ(star.result, -1);
    EXPECT_NE(star.errors.find("Line Contains Errors"), std::string::npos);
    // A refused mapping leaves no trace in the definitions.
    EXPECT_TRUE(star.d().cpuMappings.empty());
    // A CPU type must be defined above the first line naming it.
    const Read order({"DefineCpi C ISet=A32 Cpi=1 CpuType=Small", "DefineCpuType Small ISets=A32"});
    // Lines are handled from top to bottom, so a definition of Small further down does not help
    // the line above it.
    EXPECT_EQ(order.result, -1);
}

// ---- Include ----

std::string selfPath() {
    // readlink does not terminate what it writes, so the string is built from the returned length.
    // On failure that is -1 and the result is an empty path.
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Reads a file with a new parser and returns what was reported. The parser ends with the call, so
// this suits tests that need only the reports and the result.
std::string readWithErrors(const std::string& path, int& result) {
    CPIPerClassParser parser;
    return standardError([&] { result = parser.ParseFile(path); });
}

TEST(CpiInclude, FoundNextToTheIncludingFileAndMerged) {
    vltest::TempDir dir;
    dir.write("inner.cpi", "DefineClass In Mask=0xF Value=1 ISet=A32\n");
    const std::string outer = dir.write("outer.cpi", "DefineClass Out Mask=0xF Value=2 ISet=A32\n"
                                                     "Include FilePath=inner.cpi\n"
                                                     "Include  FilePath = inner.cpi\n");
    // The second Include defines In again: the merge refuses the clash.
    CPIPerClassParser parser;
    // Starts at 0, so the -1 expected below must have come from ParseFile.
    int result = 0;
    const std::string errors = standardError([&] { result = parser.ParseFile(outer); });
    EXPECT_EQ(result, -1);
    // The report quotes the Include line with its spacing unchanged, although the extra blanks do
    // not matter to the parser.
    EXPECT_NE(errors.find("ERROR [" + outer + ", Line:3] \"Include  FilePath = inner.cpi\" Line Contains Errors"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("Line:2]"), std::string::npos) << errors;
    // Out from the outer file and In from the first Include. The refused merge added no second In.
    ASSERT_EQ(parser.GetDefinitions().classes.size(), 2u);
    EXPECT_EQ(parser.GetDefinitions().classes[1].name, "In");
}

TEST(CpiInclude, IncludedErrorsComeFirstWithTheirOwnNames) {
    vltest::TempDir dir;
    const std::string inner = dir.write("inner.cpi", "# c\nDefineClass In Mask=0xF ISet=A32\n");
    const std::string outer = dir.write("outer.cpi", "Include FilePath=" + inner + "\n");
    int result = 0;
    // The included file is read completely before the Include line is judged, so its two reports
    // come first under its own path. The outer file adds only the closing report.
    EXPECT_EQ(readWithErrors(outer, result),
              "ERROR [" + inner + ", Line:2] Missing Value attribute\n"
              "ERROR [" + inner + ", Line:2] \"DefineClass In Mask=0xF ISet=A32\" Line Contains Errors\n"
              "ERROR [" + outer + ", Line:1] \"Include FilePath=" + inner + "\" Line Contains Errors\n");
    EXPECT_EQ(result, -1);
}

TEST(CpiInclude, CyclesAndDepthAreRefused) {
    vltest::TempDir dir;
    // The shortest cycle, a file that includes itself. The bare name is found next to the
    // including file, which here is the same file.
    const std::string self = dir.write("self.cpi", "Include FilePath=self.cpi\n");
    int result = 0;
    // The first name in the message is the one written in the Include line; the second is the path
    // of the file that contains it.
    EXPECT_EQ(readWithErrors(self, result),
              "ERROR [" + self + ", Line:1] The File \"self.cpi\" included in \"" + self +
                  "\" is already being read: the files include each other.\n"
                  "ERROR [" + self + ", Line:1] \"Include FilePath=self.cpi\" Line Contains Errors\n");
    EXPECT_EQ(result, -1);

    const std::string a = dir.write("a.cpi", "Include FilePath=b.cpi\n");
    // Points back to a.cpi under a different spelling, with an extra "/./" in the path. Comparing
    // the paths as plain text would not notice that it is the same file.
    const std::string b = dir.write("b.cpi", "# b\nInclude FilePath=" + dir.path() + "/./a.cpi\n");
    const std::string errors = readWithErrors(a, result);
    EXPECT_EQ(result, -1);
    EXPECT_NE(errors.find("ERROR [" + dir.file("b.cpi") + ", Line:2] The File"), std::string::npos) << errors;
    EXPECT_NE(errors.find("is already being read"), std::string::npos) << errors;

    // A chain of 33 distinct files: 32 nested levels are read, the 33rd is refused.
    const size_t levels = CPIPerClassParser::kMaxIncludeDepth;
    // Writes n0 to n32, each including the next one, so that the same chain can be entered at two
    // points.
    for (size_t i = 0; i <= levels; ++i)
        dir.write("n" + std::to_string(i) + ".cpi", "Include FilePath=n" + std::to_string(i + 1) + ".cpi\n");
    // The end of the chain, n33, holds a plain definition. Without it the deepest permitted read
    // would fail for another reason than depth.
    dir.write("n" + std::to_string(levels + 1) + ".cpi", "DefineClass Deep Mask=1 Value=1 ISet=A32\n");
    // From n1, the files n2 to n33 are nested: exactly 32 levels, which is still allowed.
    const std::string deep = readWithErrors(dir.file("n1.cpi"), result);
    EXPECT_EQ(result, 0) << deep;
    // Entering one file earlier makes n33 the 33rd level, and the read fails.
    const std::string tooDeep = readWithErrors(dir.file("n0.cpi"), result);
    EXPECT_EQ(result, -1);
    EXPECT_NE(tooDeep.find("is nested more than 32 levels deep."), std::string::npos) << tooDeep;
}

// Run in a child under `env -u DEZIR_HOME` (or with it set) by the tests below.
TEST(CpiIncludeChild, MissingFile) {
    // The variable is the sign that a parent test started this process. In an ordinary run of the
    // whole suite it is not set and the test skips itself.
    const char* dir = std::getenv("VL_CPI_INCLUDE_DIR");
    if (!dir) GTEST_SKIP() << "run by CpiInclude.* only";
    // A file name without a directory: the second try is next to it in the working directory.
    ASSERT_EQ(chdir(dir), 0);
    // The working directory belongs to the whole process, so changing it here, in a child, leaves
    // the other tests undisturbed.
    CPIPerClassParser parser;
    std::string errors = standardError([&] { parser.ParseFile("top.cpi"); });
    // Passes the captured reports on to standard output, where the parent picks them out of the
    // test runner's own lines.
    std::fputs(errors.c_str(), stdout);
}

// Runs the child test and returns just the reports it printed. The environment argument is the
// start of an env command, and the directory variable follows it as one more assignment, so it has
// to stand before the program's path.
std::string childReport(const std::string& environment, const std::string& dir) {
    const vltest::CommandResult r = vltest::runCommand(
        environment + " VL_CPI_INCLUDE_DIR=" + dir + " " + selfPath() + " --gtest_filter=CpiIncludeChild.MissingFile");
    EXPECT_EQ(r.status, 0) << r.output;
    // The reports lie between the first "ERROR [" and the runner's OK line, which is printed once
    // the child test has ended.
    const size_t from = r.output.find("ERROR [");
    const size_t to = r.output.find("[       OK ]");
    // No report at all means that the file and its Include were read, which the caller checks by
    // comparing with an empty string.
    if (from == std::string::npos) return "";
    // Without the OK line the child did not pass. The whole output is returned, so the comparison
    // in the caller fails and shows it.
    return to == std::string::npos ? r.output : r.output.substr(from, to - from);
}

TEST(CpiInclude, MissingFileWithoutDezirHome) {
    vltest::TempDir dir;
    dir.write("top.cpi", "Include FilePath=sub/missing.cpi\n");
    // The name is tried as written and then in the directory of the including file, which is "."
    // because top.cpi was opened without one. The third place needs DEZIR_HOME, so a separate
    // report stands in for a third attempt.
    EXPECT_EQ(childReport("env -u DEZIR_HOME", dir.path()),
              "ERROR [top.cpi, Line:1] The File \"sub/missing.cpi\" included in \"top.cpi\" could not be read.\n"
              "\tINFO: Tried to read \"sub/missing.cpi\"\n"
              "\tINFO: Tried to read \"./sub/missing.cpi\"\n\n"
              "ERROR [top.cpi, Line:1] DEZIR_HOME enviroment variable not defined. Is the Include file path "
              "relative to it?\n"
              "ERROR [top.cpi, Line:1] \"Include FilePath=sub/missing.cpi\" Line Contains Errors\n");
    // Set but empty counts as not defined.
    EXPECT_NE(childReport("env DEZIR_HOME=", dir.path()).find("DEZIR_HOME enviroment variable not defined"),
              std::string::npos);
}

TEST(CpiInclude, DezirHome) {
    vltest::TempDir dir;
    // A second directory, apart from the one with top.cpi, so that a file placed in it can be
    // reached only through DEZIR_HOME.
    vltest::TempDir home;
    dir.write("top.cpi", "Include FilePath=sub/missing.cpi\n");
    // With the variable set, the third attempt is listed after the other two and the report about
    // the undefined variable is gone.
    EXPECT_EQ(childReport("env DEZIR_HOME=" + home.path(), dir.path()),
              "ERROR [top.cpi, Line:1] The File \"sub/missing.cpi\" included in \"top.cpi\" could not be read.\n"
              "\tINFO: Tried to read \"sub/missing.cpi\"\n"
              "\tINFO: Tried to read \"./sub/missing.cpi\"\n"
              "\tINFO: Tried to read \"" + home.path() + "/sub/missing.cpi\"\n\n"
              "ERROR [top.cpi, Line:1] \"Include FilePath=sub/missing.cpi\" Line Contains Errors\n");
    // Found at the third try.
    ASSERT_EQ(vltest::runCommand("mkdir -p " + home.path() + "/sub").status, 0);
    // Same relative path as in the Include line, now below the home directory. The first two
    // attempts still find nothing.
    home.write("sub/missing.cpi", "DefineClass Home Mask=1 Value=1 ISet=A32\n");
    // An empty report means success. The failed attempts before the third are not mentioned once
    // the file has been found.
    EXPECT_EQ(childReport("env DEZIR_HOME=" + home.path(), dir.path()), "");
}

} // namespace

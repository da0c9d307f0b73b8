/*
 * Drives the CPI file parser from whole files down to single attributes. The CpiFile tests run
 * files, streams and lines from memory through one parser object and compare its return value, its
 * exact messages and the definitions it leaves behind. The CpiSyntax tests call the helpers that a
 * statement is read with: keyword and name first, then the attribute count, then the search for a
 * value and its conversion. Positions are indexes into the line, and a helper's end position can
 * serve as the start of the next search.
 */
#include "plugins/cpi/cpi_parser.h"
#include "tests/plugins/cpi/cpi_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <sstream>

#include <sys/stat.h>

namespace {

using cpitest::standardError;

// The position helpers return this when there is nothing to point at, so it must be tested before
// the result is used as an index.
constexpr size_t kNo = CPIPerClassParser::kNoIndex;

// Shows that a file without statements, or one whose first statement fails, has left no entry in
// these lists.
bool emptyDefinitions(const CPIPerClass::Definitions& d) {
    return d.defaults.empty() && d.cpis.empty() && d.classes.empty() && d.groups.empty() && d.mixIns.empty() &&
           d.cpuMappings.empty() && d.cpuTypes.empty() && d.usedNames.empty();
}

TEST(CpiFile, FilesFromDisk) {
    vltest::TempDir dir;
    const struct {
        const char* what;
        std::string text;
        int result;
        std::string error; // "%s" stands for the file's path
    } cases[] = {
        {"empty file", "", 0, ""},
        {"comments and blank lines", "# a CPI file\n\n   \n\t \t\n  # indented\n#\n", 0, ""},
        {"a lone carriage return, a blank line with one", "\r\n \t\r\n# c\r\n", 0, ""},
        {"a line that is no statement", "# c\nCycles are 3\n# never read\nalso not", -1,
         "ERROR [%s, Line:2] \"Cycles are 3\" Line Contains Errors\n"},
        {"a keyword after another word", "x DefineCpi C ISet=A32 Cpi=1\n", -1,
         "ERROR [%s, Line:1] \"x DefineCpi C ISet=A32 Cpi=1\" Line Contains Errors\n"},
        {"the last line without a line feed is read", "# c\n\n  X", -1,
         "ERROR [%s, Line:3] \"  X\" Line Contains Errors\n"},
        {"two carriage returns: one stays and is shown", "# c\n \t\r\r\n", -1,
         "ERROR [%s, Line:2] \" \t\r\r\" Line Contains Errors\n"},
        {"the line as read, its carriage return included", "Bogus\r\n", -1,
         "ERROR [%s, Line:1] \"Bogus\r\" Line Contains Errors\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new parser for each case, so that definitions or a file name from an earlier case
        // cannot hide a failure.
        const std::string path = dir.write("f" + std::to_string(n++) + ".cpi", c.text);
        CPIPerClassParser parser;
        // Neither 0 nor -1, the two results ParseFile is expected to give.
        int result = 1;
        std::string expected = c.error;
        if (const size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_EQ(standardError([&] { result = parser.ParseFile(path); }), expected) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(parser.FileName(), path);
        EXPECT_TRUE(emptyDefinitions(parser.GetDefinitions())) << c.what;
    }
    CPIPerClassParser parser;
    const std::string missing = dir.file("missing.cpi");
    int result = 0;
    EXPECT_EQ(standardError([&] { result = parser.ParseFile(missing); }),
              "ERROR [" + missing + "] File could not be opened\n");
    EXPECT_EQ(result, -1);
    // An empty path fails like a missing file, with nothing between the brackets.
    EXPECT_EQ(standardError([&] { result = parser.ParseFile(""); }), "ERROR [] File could not be opened\n");
    EXPECT_EQ(result, -1);
}

// What is no regular file is refused at once, as the file itself and as the file an Include names
// (a FIFO without a writer must not make the reader wait); a line past the bound and a failed read
// are errors, not the end of the file.
TEST(CpiFile, OnlyRegularFilesAreReadAndReadingFailuresAreErrors) {
    vltest::TempDir dir;
    const std::string fifo = dir.file("pipe.cpi");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // The overlong line is a comment, which shows that the bound holds for lines whose content is
    // ignored. It is the second line, so the message also proves the line count.
    const std::string longLine = dir.write("long.cpi", "# c\n" + std::string(CPIPerClassParser::kMaxLineLength + 1, '#') + "\n");
    const std::string justFits = dir.write("fits.cpi", std::string(CPIPerClassParser::kMaxLineLength, '#') + "\n");
    for (const std::string& path : {std::string("/dev/zero"), dir.path(), fifo}) {
        CPIPerClassParser parser;
        int result = 0;
        EXPECT_EQ(standardError([&] { result = parser.ParseFile(path); }),
                  "ERROR [" + path + "] File is not a regular file\n");
        EXPECT_EQ(result, -1) << path;
        // A failing Include yields two messages: one about the named file, and one about the line
        // in the outer file that asked for it.
        const std::string outer = dir.write("outer.cpi", "# c\nInclude FilePath=" + path + "\n");
        const std::string errors = standardError([&] { result = parser.ParseFile(outer); });
        EXPECT_EQ(result, -1) << path;
        EXPECT_NE(errors.find("ERROR [" + path + "] File is not a regular file\n"), std::string::npos) << errors;
        EXPECT_NE(errors.find("ERROR [" + outer + ", Line:2] \"Include FilePath=" + path + "\" Line Contains Errors"),
                  std::string::npos)
            << errors;
    }
    CPIPerClassParser parser;
    int result = 0;
    EXPECT_EQ(standardError([&] { result = parser.ParseFile(longLine); }),
              "ERROR [" + longLine + ", Line:2] Line is longer than 65536 characters\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(standardError([&] { result = parser.ParseFile(justFits); }), "");
    EXPECT_EQ(result, 0);
    // Runs of blank and comment lines are passed unread, within the same bound and with the same
    // numbers: comment and blank lines at the bound and one past it, after runs longer than the
    // reader's buffer; a carriage return is a blank only right before the line end.
    const size_t bound = CPIPerClassParser::kMaxLineLength;
    // These are 70004 lines: 70000 empty ones, two comments and two blank lines ending in a
    // carriage return. The empty stretch alone is longer than the 65536 characters allowed for one
    // line, so the bound must apply per line and not to the run.
    const std::string run = std::string(70000, '\n') + "#\n \t# x\r\n\r\n \r\n";
    // The length includes a carriage return but not the line feed: 65535 tabs and a carriage
    // return make 65536 and fit, while 65536 tabs and a carriage return do not. In the comment
    // cases the three characters before the filler count as well.
    const struct {
        std::string line;
        bool fits;
    } lines[] = {
        {std::string(bound, '#'), true},
        {std::string(bound + 1, '#'), false},
        {"  #" + std::string(bound - 3, 'c'), true},
        {"  #" + std::string(bound - 2, 'c'), false},
        {std::string(bound, ' '), true},
        {std::string(bound + 1, ' '), false},
        {std::string(bound - 1, '\t') + "\r", true},
        {std::string(bound, '\t') + "\r", false},
    };
    // Counted from the text rather than written down; with 70004 lines in the run, the tested line
    // is number 70005.
    const int runLines = int(std::count(run.begin(), run.end(), '\n'));
    for (const auto& l : lines) {
        // The second run shows that a line at the bound does not end the reading early or disturb
        // what follows.
        const std::string path = dir.write("bound.cpi", run + l.line + "\n" + run + "\n");
        CPIPerClassParser reader;
        const std::string said = standardError([&] { result = reader.ParseFile(path); });
        EXPECT_EQ(result, l.fits ? 0 : -1) << l.line.size();
        EXPECT_EQ(said, l.fits ? ""
                               : "ERROR [" + path + ", Line:" + std::to_string(runLines + 1) +
                                     "] Line is longer than 65536 characters\n")
            << l.line.size();
    }
    // Each text ends in a line that only resembles a blank or a comment: a carriage return with a
    // space after it, two carriage returns, a vertical tab, and a word before the '#'. Skipping
    // them as blank would lose the error, and miscounting the run would give the wrong number.
    for (const std::string& text : {run + " \r \n", run + "\r\r\n", run + "\v\n", run + "x #\n"}) {
        const std::string path = dir.write("bad.cpi", text);
        CPIPerClassParser reader;
        const std::string said = standardError([&] { result = reader.ParseFile(path); });
        EXPECT_EQ(result, -1);
        EXPECT_NE(said.find("ERROR [" + path + ", Line:" + std::to_string(runLines + 1) + "] \""),
                  std::string::npos)
            << said;
    }
    // A directory opens as a stream; its first read fails.
    std::FILE* directory = std::fopen(dir.path().c_str(), "r");
    ASSERT_NE(directory, nullptr);
    // ParseStream takes no name, so the message carries the one from the last ParseFile call,
    // justFits. The line count does start again at 1.
    EXPECT_EQ(standardError([&] { result = parser.ParseStream(directory); }),
              "ERROR [" + justFits + ", Line:1] File could not be read: Is a directory\n");
    EXPECT_EQ(result, -1);
    // The caller opened the stream and closes it; ParseStream leaves it open.
    std::fclose(directory);
}

// Lines from memory have no file name, hence the empty place before the comma in the message.
// Comment, empty and carriage-return lines still count, which makes the bad one number 4.
TEST(CpiFile, LinesFromMemoryAndTheEndOfFileSteps) {
    CPIPerClassParser parser;
    int result = 1;
    EXPECT_EQ(standardError([&] { result = parser.ParseLines({"# c", "", "\r", "Bogus X"}); }),
              "ERROR [, Line:4] \"Bogus X\" Line Contains Errors\n");
    EXPECT_EQ(result, -1);
    // No lines at all is a success, even right after a failed call on the same parser.
    EXPECT_EQ(parser.ParseLines({}), 0);

    // The ambiguity check runs at the end of the lines and leaves the lists ordered.
    CPIPerClass::Definitions& d = parser.GetDefinitions();
    // Entered directly into the parser's own definitions, which later calls keep and add to. The
    // last two both match any instruction set and any CPU type, and that is the ambiguity.
    ASSERT_TRUE(d.DefineDefault("A32", "*", 2));
    ASSERT_TRUE(d.DefineDefault("*", "*", 1));
    ASSERT_TRUE(d.DefineDefault("*", "*", 3));
    EXPECT_EQ(standardError([&] { result = parser.ParseLines({"# only a comment"}); }),
              "Error: More than one default CPI matching any ISet with any CPU Typename.\n"
              "Failed to sort or deal with ambiguity\n");
    EXPECT_EQ(result, -1);
    // Sorting puts the general defaults ahead of the one for A32 and keeps equal ones in the order
    // they were defined, so the costs 2, 1, 3 become 1, 3, 2. The lists are left sorted although
    // the call failed.
    EXPECT_EQ(d.defaults[0].cpi, 1);
    EXPECT_EQ(d.defaults[2].cpi, 2);
}

// Acceptance means that the line gave no error, so blank and comment lines are accepted too. A
// keyword alone is not enough: DefineCpi without a name or attributes is refused.
TEST(CpiFile, ParseLine) {
    const struct {
        const char* line;
        bool accepted;
    } cases[] = {
        {"", true},     {"\r", true},      {" \t ", true},   {" \t\r", true},  {"#", true},
        {"  # x", true}, {"\r\r", false},  {"x", false},     {"x # y", false}, {"\v", false},
        {"DefineCpi", false},
    };
    for (const auto& c : cases) {
        CPIPerClassParser parser;
        EXPECT_EQ(parser.ParseLine(c.line, 1), c.accepted) << c.line;
    }
}

TEST(CpiFile, ReportForms) {
    vltest::TempDir dir;
    CPIPerClassParser parser;
    // The file does not exist. The call is made only for its side effect, as the parser keeps the
    // name even when opening fails; its own message is captured and dropped.
    standardError([&] { parser.ParseFile(dir.file("cost.cpi")); });
    const std::string name = dir.file("cost.cpi");
    EXPECT_EQ(standardError([&] { parser.ReportError("message"); }), "ERROR [" + name + "] message\n");
    EXPECT_EQ(standardError([&] { parser.ReportError(12, "message"); }), "ERROR [" + name + ", Line:12] message\n");
    // The largest 32-bit value would print as -1 if the line number were treated as signed. The
    // quoted text and the message are written as they are, with no escaping of quotes, carriage
    // returns or line feeds.
    EXPECT_EQ(standardError([&] { parser.ReportError(4294967295u, "a \"b\"\r", "line\nfeed"); }),
              "ERROR [" + name + ", Line:4294967295] \"a \"b\"\r\" line\nfeed\n");
}

// No blank is needed after the keyword: in the second case it ends at 2 + 11 = 13 and the name
// Loads follows at once, ending at 18. Quotes stay part of a name and let it hold an '='. The
// keyword must be the first word and match in case.
TEST(CpiSyntax, KeywordAndNameProperty) {
    const struct {
        const char* line;
        const char* keyword;
        size_t afterKeyword;
        size_t afterName;
        const char* name;
    } cases[] = {
        {"DefineClass Loads Mask=1", "DefineClass", 11, 17, "Loads"},
        {" \tDefineClassLoads", "DefineClass", 13, 18, "Loads"},
        {"DefineClass", "DefineClass", 11, kNo, ""},
        {"DefineClass \t ", "DefineClass", 11, kNo, ""},
        {"DefineClass \"a=b\"\tx", "DefineClass", 11, 17, "\"a=b\""},
        {"x DefineClass A", "DefineClass", kNo, kNo, ""},
        {"defineclass A", "DefineClass", kNo, kNo, ""},
        {"Define", "DefineClass", kNo, kNo, ""},
    };
    for (const auto& c : cases) {
        const size_t at = CPIPerClassParser::MatchKeyword(c.line, c.keyword);
        EXPECT_EQ(at, c.afterKeyword) << c.line;
        // Without a keyword there is no position from which to read a name.
        if (at == kNo) continue;
        std::string name;
        EXPECT_EQ(CPIPerClassParser::GetNameProperty(c.line, at, name), c.afterName) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
    }
}

// A word counts as one attribute together with its '=' and value, and a bare word is accepted only
// at the end of the text. So " Mask=1 #" gives 2, but another word after the '#' makes the '#' an
// unexpected token. A comma joins list items across blanks on either side: in " A=x, B=y" the
// value is "x, B", and the next '=' has nothing to its left.
TEST(CpiSyntax, CountAttributes) {
    const std::string lhs = "ERROR [, Line:7] Syntax Error: '=' missing Left Hand Side\n";
    const std::string token = "ERROR [, Line:7] Syntax Error: Unexpected token\n";
    const size_t fail = CPIPerClassParser::kCountFailure;
    const struct {
        const char* text;
        size_t count;
        std::string error;
    } cases[] = {
        {"", 0, ""},
        {"   ", 0, ""},
        {" Mask=1", 1, ""},
        {" Mask = 0x10 \t Value= 2 ISet =A32", 3, ""},
        {" Mask=1 # word", fail, token},
        {" Mask=1 #", 2, ""}, // a final bare word counts
        {" word", 1, ""},
        {" A=", 1, ""},
        {" A=  ", 1, ""},
        {" A", 1, ""},
        {" A B", fail, token},
        {"=1", fail, lhs},
        {" A=1=", fail, lhs},
        {" Classes=A,B", 1, ""},
        {" Classes=A , B", 1, ""},
        {" Classes=A, B ,C ISet=A32", 2, ""},
        {" Classes=A B", 2, ""},
        {" A=x, B=y", fail, lhs}, // the list goes on into B, which ends at '='
        {" A=,x", 1, ""},
        {" Suffix=\"x y\" A=1", 2, ""},
        {" \"quoted name\"=1", 1, ""},
        {" \"unmatched=1", fail, "ERROR [, Line:7] Contains un-matched '\"'\n"},
        {" A=\"unmatched", fail, "ERROR [, Line:7] Contians un-matched '\"'\n"},
        {" A=1\r", 1, ""},
    };
    // This parser has read no file, so the place for the name in the messages is empty.
    CPIPerClassParser parser;
    for (const auto& c : cases) {
        size_t count = 0;
        EXPECT_EQ(standardError([&] { count = parser.CountAttributes(c.text, 7); }), c.error) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
}

// The result is the index of the value's first character, after any blanks around the '='. The
// name must stand at the start of the text or after a blank; this keeps Value from being found
// inside ProhibitedValue, so the second case skips to index 25. A name with nothing but blanks
// after its '=' counts as not found.
TEST(CpiSyntax, FindAttributeValue) {
    const struct {
        const char* text;
        const char* name;
        size_t start;
        size_t at;
    } cases[] = {
        {" Value=2", "Value", 0, 7},
        {" ProhibitedValue=1 Value=2", "Value", 0, 25},
        {" ProhibitedValue=1", "Value", 0, kNo},
        {"Value =  3", "Value", 0, 9},
        {" Value=", "Value", 0, kNo},
        {" Value= \t", "Value", 0, kNo},
        {" Value= ", "Value", 0, kNo},
        {" Value=1 Value=2", "Value", 0, 7}, // the first qualifying occurrence
        {" Value=1 Value=2", "Value", 2, 15},
        {" Value", "Value", 0, kNo},
        {" value=1", "Value", 0, kNo},
        {" Mask=1 X=Value=2", "Value", 0, kNo}, // preceded by '='
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPIPerClassParser::FindAttributeValue(c.text, c.name, c.start), c.at) << c.text;
}

// The token table and its values come from glibc through number_oracle.py; the test checks both the
// table against the oracle and the reader against the table.
TEST(CpiSyntax, NumbersAgreeWithTheCLibrary) {
    // The used counts say how many characters a conversion consumed. The same token can differ by
    // type: 010 is octal 8 as an unsigned number and 10 as a real one, and 25e-1 stops after 25 in
    // one and gives 2.5 in the other. -1 wraps to 0xFFFFFFFF.
    const struct {
        const char* token;
        uint32_t number;
        int numberUsed;
        double real;
        int realUsed;
        bool validUnsigned;
    } cases[] = {
        {"0x1F0zz", 0x1F0, 5, 496, 5, true},  {"010", 8, 3, 10, 3, true},      {"-1", 0xFFFFFFFF, 2, -1, 2, true},
        {"12abc", 12, 2, 12, 2, true},        {"0X0", 0, 3, 0, 3, false},       {"0x0", 0, 3, 0, 3, true},
        {"0", 0, 1, 0, 1, true},              {"25e-1", 25, 2, 2.5, 5, true},   {"2.5cycles", 2, 1, 2.5, 3, true},
        {"0x1p1", 1, 3, 2, 5, true},          {"abc", 0, 0, 0, 0, false},
    };
    std::string command = vltest::python() + " " + vltest::shellQuote(vltest::sourceDir() + "/tests/plugins/cpi/number_oracle.py");
    std::string expected;
    for (const auto& c : cases) {
        command += " " + vltest::shellQuote(c.token);
        // Must match the oracle's output format character for character. Seventeen significant
        // digits are enough to tell any two doubles apart.
        char line[128];
        std::snprintf(line, sizeof line, "%s %x %d %.17g %d", c.token, c.number, c.numberUsed, c.real, c.realUsed);
        expected += std::string(line) + "\n";
    }
    const vltest::CommandResult oracle = vltest::runCommand(command);
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    EXPECT_EQ(oracle.output, expected);

    for (const auto& c : cases) {
        const std::string text = std::string(" Mask=") + c.token + " Cpi=" + c.token;
        // A marker that no token in the table produces, to show that a refused token leaves the
        // caller's number as it was.
        uint32_t number = 77;
        size_t end = 0;
        EXPECT_EQ(CPIPerClassParser::GetUnsignedAttribute(text, "Mask", 0, number, end), c.validUnsigned) << c.token;
        if (c.validUnsigned) {
            EXPECT_EQ(number, c.number) << c.token;
            // 6 is the length of " Mask=". The end lies behind the whole token and not behind the
            // digits used: for 12abc it is 11, although only 12 was converted.
            EXPECT_EQ(end, 6 + std::string(c.token).size()) << c.token;
        } else {
            EXPECT_EQ(number, 77u) << c.token;
        }
        double real = -7;
        // Returns true for abc as well. The result tells that a value is present, not that it is a
        // number; abc simply reads as 0.
        EXPECT_TRUE(CPIPerClassParser::GetDoubleAttribute(text, "Cpi", real)) << c.token;
        EXPECT_EQ(real, c.real) << c.token;
    }
}

// A conversion that yields 0 may mean a zero or no number at all, so the spelling decides: an
// optional sign, an optional lower-case 0x, then nothing but zeros, possibly none. That is why 0z
// is refused while 12abc is accepted in the test above: a result other than 0 needs no such check.
TEST(CpiSyntax, WrittenZeros) {
    const struct {
        const char* token;
        bool valid;
    } cases[] = {
        {"0", true},   {"00", true},   {"0x0", true},  {"0x", true},    {"-0x00", true}, {"+0", true},
        {"-", true},   {"+", true},    {"0X0", false}, {"x0", false},   {"\"0\"", false}, {"00x", false},
        {"0x0x", false}, {"-x0", false}, {"0z", false}, {"+-0", false},
    };
    for (const auto& c : cases) {
        uint32_t number = 77;
        size_t end = 0;
        EXPECT_EQ(CPIPerClassParser::GetUnsignedAttribute(std::string(" Mask=") + c.token, "Mask", 0, number, end),
                  c.valid)
            << c.token;
        EXPECT_EQ(number, c.valid ? 0u : 77u) << c.token;
    }
    uint32_t number = 0;
    size_t end = 0;
    EXPECT_FALSE(CPIPerClassParser::GetUnsignedAttribute(" Value=1", "Mask", 0, number, end));
    EXPECT_FALSE(CPIPerClassParser::GetUnsignedAttribute(" Mask=\"1", "Mask", 0, number, end));
    // A second pair is found from the end of the first.
    const std::string pairs = " ProhibitedMask=0xF ProhibitedMask=0x30";
    ASSERT_TRUE(CPIPerClassParser::GetUnsignedAttribute(pairs, "ProhibitedMask", 0, number, end));
    EXPECT_EQ(number, 0xFu);
    // Starting from 0 again would return the first mask once more. Starting at its end is how
    // repeated attributes are read in order.
    ASSERT_TRUE(CPIPerClassParser::GetUnsignedAttribute(pairs, "ProhibitedMask", end, number, end));
    EXPECT_EQ(number, 0x30u);
    EXPECT_EQ(end, pairs.size());
}

// A string keeps its quotes, and without quotes it stops at the next '=', so a/b=c gives a/b.
TEST(CpiSyntax, StringsAndDoubles) {
    std::string value;
    EXPECT_TRUE(CPIPerClassParser::GetStringAttribute(" Suffix=\"x\" A=1", "Suffix", value));
    EXPECT_EQ(value, "\"x\"");
    EXPECT_TRUE(CPIPerClassParser::GetStringAttribute(" FilePath = a/b=c", "FilePath", value));
    EXPECT_EQ(value, "a/b");
    value = "kept";
    EXPECT_FALSE(CPIPerClassParser::GetStringAttribute(" Suffix=\"x", "Suffix", value));
    EXPECT_FALSE(CPIPerClassParser::GetStringAttribute(" Other=x", "Suffix", value));
    double cpi = 0;
    EXPECT_TRUE(CPIPerClassParser::GetDoubleAttribute(" Cpi=2.5", "Cpi", cpi));
    EXPECT_EQ(cpi, 2.5);
    // False only because no value follows the '='. The quoted 2 below is present and therefore
    // true, but it converts to 0.
    EXPECT_FALSE(CPIPerClassParser::GetDoubleAttribute(" Cpi=", "Cpi", cpi));
    EXPECT_TRUE(CPIPerClassParser::GetDoubleAttribute(" Cpi=\"2\"", "Cpi", cpi)); // present, not a number
    EXPECT_EQ(cpi, 0);
}

// Items are separated by a comma with optional blanks around it, and the list ends at the first
// item not followed by one, so A B gives only A. After a comma the next character always starts an
// item, which turns A,,B into A and ",B". A list that breaks off returns false and hands over no
// items, not even those already read. An absent attribute also returns false, but without a
// message.
TEST(CpiSyntax, Lists) {
    const std::string ill = "ERROR [] Ill Formed Comma-separated list\n";
    const struct {
        const char* text;
        bool present;
        std::vector<std::string> items;
        std::string error;
    } cases[] = {
        {" Classes=A, B ,C", true, {"A", "B", "C"}, ""},
        {" Classes=A", true, {"A"}, ""},
        {" Classes = A,B ISet=A32", true, {"A", "B"}, ""},
        {" Classes=A B", true, {"A"}, ""},
        {" Classes=A,", false, {}, ill},
        {" Classes=A,  \t", false, {}, ill},
        {" Classes=A,,B", true, {"A", ",B"}, ""},
        {" Classes=\"a b\",C", true, {"\"a b\"", "C"}, ""},
        {" Classes=\"a b", false, {}, ill},
        {" Classes=A=B", true, {"A=B"}, ""},
        {" ISet=A32", false, {}, ""},
        {"Classes=A", false, {}, ""}, // searched from index 1
    };
    CPIPerClassParser parser;
    for (const auto& c : cases) {
        std::vector<std::string> items;
        bool present = !c.present;
        EXPECT_EQ(standardError([&] { present = parser.GetStringListAttribute(c.text, "Classes", items); }), c.error)
            << c.text;
        EXPECT_EQ(present, c.present) << c.text;
        EXPECT_EQ(items, c.items) << c.text;
    }
    // The caller must pass an empty vector. A filled one is reported as an internal error, yet the
    // call goes on, returns true and puts the new item last.
    std::vector<std::string> items{"left over"};
    EXPECT_EQ(standardError([&] { EXPECT_TRUE(parser.GetStringListAttribute(" Mix=M", "Mix", items)); }),
              "ERROR [] Internal Error: CPIPerClassParser::GetStringListAttribute\n");
    EXPECT_EQ(items.back(), "M");
}

// Only ASCII letters, digits, '_' and '-' are allowed. GetNameProperty is more lenient and returns
// quoted names with their quotes, which this rule then refuses. The two bytes of an accented
// letter fail as well.
TEST(CpiSyntax, NameRule) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"Load_Store-2", true}, {"abcXYZ09", true}, {"a.b", false}, {"a b", false},
        {"\"q\"", false},       {"caf\xc3\xa9", false}, {"a=b", false}, {"a\r", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPIPerClassParser::IsValidName(c.name), c.valid) << c.name;
}

} // namespace

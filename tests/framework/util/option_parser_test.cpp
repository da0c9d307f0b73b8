/*
 * Runs vk::getOptLong over argument vectors and compares the options, messages, globals and
 * rewritten vector with expected ones, then checks the help formatting. runParser calls the parser
 * until it gives -1 or 63 and gathers the outcome in a ParseRun, which table rows and single tests
 * compare with what they expect. The parser answers through its return value, vk::optionArgument,
 * vk::optionIndex and the table index, and it keeps its progress between calls, so the tests that
 * abandon a cycle or swap the vector call it directly. An error anywhere in a vector is expected
 * on the first call, ahead of the valid options before it.
 */
#include "framework/util/option_parser.h"

#include "tests/framework/util/option_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using optiontest::Argv;
using optiontest::Result;

// The expected results name records by position, so a new record belongs just before the
// terminator. Names matter too: "plugin" is both a full name and a prefix of "plugins", and a
// second name starting with "dump-" would make the `--dump-` case ambiguous.
const vk::CommandLineOption kTable[] = {
    {"plugin", 1, nullptr, 9, "load plugin FILE\1FILE"},       // 0
    {"plugins", 1, nullptr, 80, "plugin list"},                // 1
    {"dump", 1, nullptr, 5, "dump memory"},                    // 2
    {"dump-params", 0, nullptr, 14, "dump parameters"},        // 3
    {"stat", 0, nullptr, 6, "print statistics"},               // 4
    {"config-file", 1, nullptr, 'f', "load config\1FILE"},     // 5
    {"application", 1, nullptr, 'a', "application\1FILE"},    // 6
    {"output", 1, nullptr, 'o', "output file"},                // 7
    {"verbose", 0, nullptr, 'v', "more output"},               // 8
    {"wide", 0, nullptr, 255, nullptr},                        // 9
    {"one", 0, nullptr, 1, nullptr},                           // 10
    {"zero", 0, nullptr, 0, nullptr},                          // 11
    {"ii", 0, nullptr, 'i', nullptr},                          // 12
    {nullptr, 0, nullptr, 0, nullptr},
};

struct ParseRun {
    // One entry per option returned before the end; it stays empty when the first call already
    // fails.
    std::vector<Result> results;
    int last = 0;             // -1 or 63
    std::string errors;       // what went to standard error
    // Keeps -1 when the parse ends with 63, just as nonOptions stays empty then.
    int endIndex = -1;        // optionIndex after -1
    std::vector<std::string> nonOptions;
};

// Calls the parser until it returns -1 or 63 (callers stop at 63).
ParseRun runParser(Argv& args, const vk::CommandLineOption* table, const char* shortOptions = nullptr) {
    ParseRun run;
    // The capture has to start before the first call, since that call already checks the whole
    // vector and prints the message. Each capture must be fetched before the next one starts,
    // because googletest allows one at a time.
    testing::internal::CaptureStderr();
    // The bound keeps a parser that never ends from hanging the test; last then stays 0, which
    // matches neither expected ending.
    for (int guard = 0; guard < 100; ++guard) {
        // No record has index -7, so a table index the parser failed to write shows up in the
        // comparison.
        int tableIndex = -7;
        const int v = vk::getOptLong(args.argc(), args.argv(), shortOptions, table, &tableIndex);
        if (v == -1 || v == 63) {
            run.last = v;
            break;
        }
        // Result copies the argument into a std::string at once, because the next call changes the
        // globals. This also requires a non-null optionArgument for every returned option: one
        // without an argument must give "", not null.
        run.results.push_back({v, vk::optionArgument, vk::optionIndex, tableIndex});
    }
    run.errors = testing::internal::GetCapturedStderr();
    if (run.last == -1) {
        EXPECT_EQ(vk::optionArgument, nullptr);
        run.endIndex = vk::optionIndex;
        // Read only after the parse has finished, because the non-options reach the end of argv by
        // then. For app1 -v app2 -- -y the end index is 3 and the tail is app1, app2, -y.
        run.nonOptions = args.tail(vk::optionIndex);
    }
    return run;
}

struct ParseCase {
    const char* label;
    std::vector<std::string> words; // after the program name
    // Each entry reads value, argument, word index, table index. In the second result of
    // SameResultEitherWay, {9, "x", 3, 0}, the 3 is the word `--plugin=x`, counted with the
    // program name as word 0.
    std::vector<Result> results;
    std::vector<std::string> nonOptions;
    const char* error; // expected message, null when the parse succeeds
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class ParseCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCases, ResultsMessagesAndNonOptions) {
    const ParseCase& c = GetParam();
    // The directory is there on purpose: the expected messages begin with "prog:", so they also
    // check that the path is cut off.
    std::vector<std::string> words{"/opt/sim/bin/prog"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Argv args(words);
    const ParseRun run = runParser(args, kTable);
    if (c.error) {
        EXPECT_EQ(run.last, 63);
        EXPECT_EQ(run.errors, c.error);
        // Holds even where valid options precede the bad one: `--stat --config-file` fails for its
        // second word, and `--stat` is never returned.
        EXPECT_TRUE(run.results.empty());
        return;
    }
    EXPECT_EQ(run.last, -1);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.results, c.results);
    EXPECT_EQ(run.nonOptions, c.nonOptions);
    // The non-options must fill the vector exactly to its end, whatever was dropped. For - a - -v
    // argc is 5 and one non-option remains, so the index is 4 although two lone dashes vanished.
    EXPECT_EQ(run.endIndex, args.argc() - int(c.nonOptions.size()));
}

// A short option reports table index 0 wherever its record stands: `-a` gives 0, `--application`
// gives 6. In `-vvof` the two v take no argument and o takes the rest, "f", all three at word 1.
// An argument is taken as it comes, even `-v` or `--`. In `--=1` the empty name is a prefix of
// every record, hence ambiguous.
const ParseCase kParseCases[] = {
    {"ExactNameBeatsLongerName", {"--plugin=x"}, {{9, "x", 1, 0}}, {}, nullptr},
    {"ArgumentInNextWord", {"--plugins", "x"}, {{80, "x", 1, 1}}, {}, nullptr},
    {"SameResultEitherWay", {"--plugin", "x", "--plugin=x"}, {{9, "x", 1, 0}, {9, "x", 3, 0}}, {}, nullptr},
    {"AmbiguousPrefix", {"--plug=x"}, {}, {}, "prog: option `--plug=x' is ambiguous\n"},
    {"ArgumentWithSpecials", {"--dump=f@0,4"}, {{5, "f@0,4", 1, 2}}, {}, nullptr},
    {"ExactWithoutArgument", {"--dump-params"}, {{14, "", 1, 3}}, {}, nullptr},
    {"UniquePrefix", {"--dump-"}, {{14, "", 1, 3}}, {}, nullptr},
    {"AmbiguousShortPrefix", {"--du"}, {}, {}, "prog: option `--du' is ambiguous\n"},
    {"NoArgumentAllowed", {"--stat=1"}, {}, {}, "prog: option `--stat=1' doesn't allow an argument\n"},
    {"MissingLongArgument", {"--stat", "--config-file"}, {}, {},
     "prog: option `--config-file' requires an argument\n"},
    {"Unrecognized", {"--bogus"}, {}, {}, "prog: unrecognized option `--bogus'\n"},
    {"UnrecognizedWithArgument", {"--bogus=3"}, {}, {}, "prog: unrecognized option `--bogus=3'\n"},
    {"ShortArgumentNextWord", {"-a", "x"}, {{'a', "x", 1, 0}}, {}, nullptr},
    {"ShortArgumentAttached", {"-ax"}, {{'a', "x", 1, 0}}, {}, nullptr},
    {"LongFormOfShort", {"--application=x"}, {{'a', "x", 1, 6}}, {}, nullptr},
    {"ShortMissingArgument", {"-a"}, {}, {}, "prog: option requires an argument -- a\n"},
    {"InvalidShort", {"-z"}, {}, {}, "prog: invalid option -- z\n"},
    {"InvalidInCluster", {"-vz"}, {}, {}, "prog: invalid option -- z\n"},
    {"ColonIsNoOption", {"-:"}, {}, {}, "prog: invalid option -- :\n"},
    {"ClusterEndsAtArgument", {"-vvof", "-v"}, {{'v', "", 1, 0}, {'v', "", 1, 0}, {'o', "f", 1, 0}, {'v', "", 2, 0}}, {}, nullptr},
    {"RepeatedLetter", {"-ii"}, {{'i', "", 1, 0}, {'i', "", 1, 0}}, {}, nullptr},
    {"LongOnlyValues", {"--wide", "--one", "--zero"}, {{255, "", 1, 9}, {1, "", 2, 10}, {0, "", 3, 11}}, {}, nullptr},
    {"NonOptionsMoveBehind", {"app1", "-v", "app2", "--", "-y"}, {{'v', "", 2, 0}}, {"app1", "app2", "-y"}, nullptr},
    {"ArgumentLooksLikeOption", {"--output", "-v"}, {{'o', "-v", 1, 7}}, {}, nullptr},
    {"DashesAsArgument", {"-o", "--", "x"}, {{'o', "--", 1, 0}}, {"x"}, nullptr},
    {"EmptyInlineArgument", {"--output="}, {{'o', "", 1, 7}}, {}, nullptr},
    {"LoneDashDropped", {"-", "a", "-", "-v"}, {{'v', "", 4, 0}}, {"a"}, nullptr},
    {"TrailingDashesEndOptions", {"x", "--"}, {}, {"x"}, nullptr},
    {"DashesThenDashes", {"--", "--", "-"}, {}, {"--", "-"}, nullptr},
    {"EmptyNamePart", {"--=1"}, {}, {}, "prog: option `--=1' is ambiguous\n"},
    {"Nothing", {}, {}, {}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseCases, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             // The label becomes part of the test's name, so it must be unique in
                             // the table and use only letters, digits and underscores.
                             return std::string(info.param.label);
                         });

TEST(GetOptLong, OneParsePerCycleAndRestartAfterTheEnd) {
    // Options stay where they are and only the non-options are written over the end. Here k is 1,
    // so "file" replaces `--stat` in entry 3 while entry 2 keeps its own "file".
    Argv args({"prog", "-v", "file", "--stat"});
    ParseRun first = runParser(args, kTable);
    ASSERT_EQ(first.last, -1);
    ASSERT_EQ(first.results.size(), 2u);
    EXPECT_EQ(args.tail(0), (std::vector<std::string>{"prog", "-v", "file", "file"}))
        << "only the last k entries are rewritten";

    // The cycle ended: the same vector is parsed afresh (now as rewritten).
    ParseRun second = runParser(args, kTable);
    // `--stat` is gone from the rewritten vector, so only -v is found, and "file" now counts
    // twice.
    EXPECT_EQ(second.results, (std::vector<Result>{{'v', "", 1, 0}}));
    EXPECT_EQ(second.nonOptions, (std::vector<std::string>{"file", "file"}));
}

TEST(GetOptLong, NewVectorRestartsMidCycle) {
    Argv a({"prog", "-v", "-v"});
    Argv b({"prog", "--stat"});
    // Leaves the second -v of this vector undelivered; the next call must not return it for the
    // other vector. The null last argument shows that the table index is optional.
    EXPECT_EQ(vk::getOptLong(a.argc(), a.argv(), nullptr, kTable, nullptr), 'v');
    int tableIndex = -1;
    EXPECT_EQ(vk::getOptLong(b.argc(), b.argv(), nullptr, kTable, &tableIndex), 6);
    EXPECT_EQ(tableIndex, 4);
    EXPECT_EQ(vk::getOptLong(b.argc(), b.argv(), nullptr, kTable, nullptr), -1);
    // Equals argc, as this vector has no non-options.
    EXPECT_EQ(vk::optionIndex, 2);
}

TEST(GetOptLong, AnErrorEndsTheParse) {
    // Both -v and --stat are valid and stand before the error, and x and y would move to the end
    // if the parse succeeded.
    Argv args({"prog", "-v", "x", "--stat", "--bogus", "y"});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Nothing parsed before the error stays queued: a call after it parses the vector again.
        testing::internal::CaptureStderr();
        EXPECT_EQ(vk::getOptLong(args.argc(), args.argv(), nullptr, kTable, nullptr), 63);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: unrecognized option `--bogus'\n");
        // The globals describe this command line, not the one before (whose end may lie past this one's).
        ASSERT_NE(vk::optionArgument, nullptr);
        EXPECT_STREQ(vk::optionArgument, "");
        // The word at fault: `--bogus` is entry 4, counting the program name as 0.
        EXPECT_EQ(vk::optionIndex, 4);
        EXPECT_EQ(args.tail(0), (std::vector<std::string>{"prog", "-v", "x", "--stat", "--bogus", "y"}))
            << "the vector is untouched on failure";
    }
}

// One argv buffer, filled with one command line after the other, as a freed vector's memory is reused
// for the next: the second is parsed as itself whatever the first left.
struct InTurnCase {
    const char* label;
    std::vector<std::string> first;
    // Chosen so that the first vector either fails at once or still has options to deliver when it
    // is replaced.
    int firstCalls; // calls made on the first vector before it is replaced
    std::vector<std::string> second;
    std::vector<Result> secondResults;
    int secondLast;
};

class VectorsInTurn : public testing::TestWithParam<InTurnCase> {};

TEST_P(VectorsInTurn, AtOneAddress) {
    const InTurnCase& c = GetParam();
    // Neither vector changes size after this, so argv.data() is the same address for both command
    // lines. A case may have at most eight words including the program name: fill copies no more,
    // yet returns the full count. The ninth argv entry stays null as the terminator.
    std::vector<std::string> words(8);
    std::vector<char*> argv(9, nullptr);
    const auto fill = [&](const std::vector<std::string>& line) {
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = i < line.size() ? line[i] : std::string();
            // The pointer is taken after the assignment above, which may move the string's
            // storage.
            argv[i] = i < line.size() ? &words[i][0] : nullptr;
        }
        return int(line.size());
    };
    int argc = fill(c.first);
    // Messages of both command lines are swallowed, not compared; these cases check only results
    // and endings.
    testing::internal::CaptureStderr();
    for (int i = 0; i < c.firstCalls; ++i)
        vk::getOptLong(argc, argv.data(), nullptr, kTable, nullptr);
    argc = fill(c.second);
    std::vector<Result> results;
    int last = 0;
    for (int guard = 0; guard < 20; ++guard) {
        int tableIndex = -7;
        last = vk::getOptLong(argc, argv.data(), nullptr, kTable, &tableIndex);
        if (last == -1 || last == 63)
            break;
        results.push_back({last, vk::optionArgument, vk::optionIndex, tableIndex});
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(results, c.secondResults);
    EXPECT_EQ(last, c.secondLast);
}

// Each row would go wrong if state from the first vector survived. In MidCycleShorter two of three
// -v are delivered, and the leftover one must not appear before `--stat`. In MidCycleWordRewritten
// the count and the first option agree, so only the text of the last word tells the lines apart:
// `-o` lacks its argument and gives 63, where a stale cycle would deliver -i.
const InTurnCase kInTurnCases[] = {
    // The first stops at its error with -v parsed before it.
    {"AfterAnError", {"prog", "-v", "--bogus"}, 1, {"prog", "-z"}, {}, 63},
    {"AfterAnErrorSameLength", {"prog", "-v", "--bogus"}, 1, {"prog", "--stat", "-z"}, {}, 63},
    {"AfterAnErrorThenOptions", {"prog", "-v", "--bogus"}, 1, {"prog", "--stat"}, {{6, "", 1, 4}}, -1},
    // The first is left in the middle of its results; the second has as many words, or fewer.
    {"MidCycleSameLength", {"prog", "-v", "-v"}, 1, {"prog", "--stat", "-a"}, {}, 63},
    {"MidCycleShorter", {"prog", "-v", "-v", "-v"}, 2, {"prog", "--stat"}, {{6, "", 1, 4}}, -1},
    // Equal words in equal places, but one of them changed in place.
    {"MidCycleWordRewritten", {"prog", "-v", "-i"}, 1, {"prog", "-v", "-o"}, {}, 63},
};

INSTANTIATE_TEST_SUITE_P(Table, VectorsInTurn, testing::ValuesIn(kInTurnCases),
                         [](const testing::TestParamInfo<InTurnCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(GetOptLong, ExplicitShortOptionStringAndMissingTables) {
    // The caller's string replaces the one built from the table: -q is known, -v is not.
    Argv args({"prog", "-qk", "val", "--verbose"});
    // The colon gives k an argument. In `-qk` q stands alone and k, ending the word, takes "val",
    // so both report word 1 and `--verbose` is word 3. Long names still come from the table, which
    // is why `--verbose` works while v is not in the string.
    ParseRun run = runParser(args, kTable, "qk:");
    EXPECT_EQ(run.results, (std::vector<Result>{{'q', "", 1, 0}, {'k', "val", 1, 0}, {'v', "", 3, 8}}));

    Argv noTable({"prog", "--stat"});
    run = runParser(noTable, nullptr);
    EXPECT_EQ(run.last, 63);
    EXPECT_EQ(run.errors, "prog: unrecognized option `--stat'\n");

    // A table holding just the terminator yields no short options either, so -s is invalid.
    const vk::CommandLineOption empty[] = {{nullptr, 0, nullptr, 0, nullptr}};
    Argv shortOnly({"prog", "-s"});
    run = runParser(shortOnly, empty);
    EXPECT_EQ(run.errors, "prog: invalid option -- s\n");

    Argv bare({"prog", "a", "b"});
    run = runParser(bare, nullptr);
    EXPECT_EQ(run.last, -1);
    EXPECT_EQ(run.nonOptions, (std::vector<std::string>{"a", "b"}));
}

TEST(GetOptLong, ProgramNameWithoutDirectoryAndAnyHasArgumentValue) {
    const vk::CommandLineOption table[] = {
        {"level", 2, nullptr, 'l', nullptr}, // any non-zero hasArgument requires one
        {nullptr, 0, nullptr, 0, nullptr},
    };
    // A name without a slash is printed as it is; the second vector shows that otherwise only the
    // part after the last slash is kept.
    Argv args({"sim", "--level"});
    ParseRun run = runParser(args, table);
    EXPECT_EQ(run.errors, "sim: option `--level' requires an argument\n");
    Argv shortForm({"./a/b/sim", "-l"});
    run = runParser(shortForm, table);
    EXPECT_EQ(run.errors, "sim: option requires an argument -- l\n");
    Argv given({"sim", "-l3"});
    run = runParser(given, table);
    EXPECT_EQ(run.results, (std::vector<Result>{{'l', "3", 1, 0}}));
}

// --- help ---------------------------------------------------------------------------------------

TEST(FilterOptionHelp, SelectorsAndHiddenMarks) {
    // A leading '@' is always removed. Text of the form %selector%help is shown only if the
    // selector matches in full, so both "exper" and "experts" give nothing. A '%' that is not
    // first, or has no second one to close it, is ordinary text. Null help gives an empty string.
    struct Case {
        const char* help;
        const char* selector;
        const char* shown;
    } cases[] = {
        {"plain", nullptr, "plain"},
        {"plain", "expert", "plain"},
        {"@hidden", nullptr, "hidden"},
        {"%expert%details", "expert", "details"},
        {"@%expert%details", "expert", "details"},
        {"%expert%details", nullptr, ""},
        {"%expert%details", "exper", ""},
        {"%expert%details", "experts", ""},
        {"%expert", nullptr, "%expert"},
        {"100% sure", nullptr, "100% sure"},
        {"%%empty selector", "", "empty selector"},
        {"", nullptr, ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vk::filterOptionHelp(c.help, c.selector), c.shown)
            << (c.help ? c.help : "(null)") << " / " << (c.selector ? c.selector : "(null)");
    }
}

// In the help text \1 separates the description from the argument's name. It is an octal escape,
// so an argument name starting with a digit from 0 to 7 would be swallowed by it.
const vk::CommandLineOption kHelpTable[] = {
    {"help", 0, nullptr, 'h', "print this help message and exit"},
    {"config-file", 1, nullptr, 'f', "load model parameters from configuration file FILE\1FILE"},
    {nullptr, 0, nullptr, 0, nullptr},
};

TEST(PrintOptionHelp, LayoutOfShortAndLongColumns) {
    // W = 2 + strlen("config-file") + 1 + strlen("FILE") = 18; help starts at column 24.
    EXPECT_EQ(vk::formatOptionHelp("Usage: prog [OPTION]...", kHelpTable, "Bye.", false),
              "Usage: prog [OPTION]...\n"
              "-h, --help              print this help message and exit\n"
              "-f, --config-file FILE  load model parameters from configuration file FILE\n"
              "Bye.\n"
              "\n");
    // A null heading or closing text leaves out its line, but the final empty line remains.
    EXPECT_EQ(vk::formatOptionHelp(nullptr, kHelpTable, nullptr, false),
              "-h, --help              print this help message and exit\n"
              "-f, --config-file FILE  load model parameters from configuration file FILE\n"
              "\n");
}

// Column 20 is 4 for the short option, 14 for the name column and 2 spaces. Later lines of a help
// text are indented to it unless they start with '@', which is dropped. The newline ending the
// text of "limit" yields one more line holding only the indent.
TEST(PrintOptionHelp, HiddenUnhelpedSelectedAndContinuedRecords) {
    // Only a letter or digit gets a short column: 1, 4 and '+' do not, nor does 'a' + 256,
    // although its low byte is a letter. "data" names no argument, so ARG is printed. The 25
    // characters of `--a-very-long-option-name` do not widen the column, even when that record is
    // shown.
    const vk::CommandLineOption table[] = {
        {"cyclelimit", 1, nullptr, 1, "number of cycles\1N"},
        {"limit", 1, nullptr, 4, "first line\nsecond line\n@flush left\n"},
        {"skip", 0, nullptr, 12, "@hidden one"},
        {"bare", 0, nullptr, 'B', nullptr},
        {"punct", 0, nullptr, '+', "plus"},
        {"high", 0, nullptr, 'a' + 256, "low byte is a letter"},
        {"expert", 0, nullptr, 'x', "%expert%only for experts"},
        {"a-very-long-option-name", 0, nullptr, 300, nullptr},
        {"data", 1, nullptr, '9', "raw data"},
        {nullptr, 0, nullptr, 0, nullptr},
    };
    // W = 2 + strlen("cyclelimit") + 1 + strlen("N") = 14; help and continuations at column 20.
    EXPECT_EQ(vk::formatOptionHelp(nullptr, table, nullptr, false),
              "    --cyclelimit N  number of cycles\n"
              "    --limit ARG     first line\n"
              "                    second line\n"
              "flush left\n"
              "                    \n"
              "    --punct         plus\n"
              "    --high          low byte is a letter\n"
              "-9, --data ARG      raw data\n"
              "\n");
    // show-all: hidden records and records without help appear; an unhelped name wider than the
    // column is printed unpadded.
    EXPECT_EQ(vk::formatOptionHelp(nullptr, table, nullptr, true, "expert"),
              "    --cyclelimit N  number of cycles\n"
              "    --limit ARG     first line\n"
              "                    second line\n"
              "flush left\n"
              "                    \n"
              "    --skip          hidden one\n"
              "-B, --bare          (no help)\n"
              "    --punct         plus\n"
              "    --high          low byte is a letter\n"
              "-x, --expert        only for experts\n"
              "    --a-very-long-option-name  (no help)\n"
              "-9, --data ARG      raw data\n"
              "\n");
}

TEST(PrintOptionHelp, WritesToStandardOutput) {
    testing::internal::CaptureStdout();
    // The text is compared with formatOptionHelp, so the layout is spelled out only in the tests
    // above.
    EXPECT_TRUE(vk::printOptionHelp("head", kHelpTable, nullptr, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              vk::formatOptionHelp("head", kHelpTable, nullptr, false));
}

TEST(PrintOptionHelp, ReportsAFailedWrite) {
    // Runs in a child process, since descriptor 1 is replaced for good. Every write to /dev/full
    // fails for lack of space, but buffered output meets that error only when flushed, so
    // printOptionHelp must flush before it answers. Code 3 stands for a false answer, and the
    // anchored pattern allows nothing else on standard error.
    EXPECT_EXIT(
        {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            exit(vk::printOptionHelp("head", kHelpTable, nullptr, false) ? 0 : 3);
        },
        testing::ExitedWithCode(3), "^error writing the help to standard output: No space left on device\n$");
}

} // namespace

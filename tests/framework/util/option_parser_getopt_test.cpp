// vk::getOptLong against glibc's getopt_long on the same argument vectors.
//
// Deliberate differences, kept out of the compared vectors and shown in DeliberateDifferences:
// - messages: ours have their own texts (glibc's are silenced here with opterr = 0);
// - errors: ours parses the whole line first and returns '?' before any option, and the parse ends
//   there; glibc returns the options before the error first, then '?';
// - a lone "-": ours drops it, glibc keeps it as a non-option;
// - ours never reads the flag pointer and treats every non-zero hasArgument as "required" (glibc:
//   2 = optional); the tables here use null flags and 0/1 only;
// - an abbreviation matching several records that share hasArgument, flag and value is ambiguous
//   for ours and the first of them for glibc; the values here are all distinct.
#include "framework/util/option_parser.h"

#include "tests/framework/util/option_test_support.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <getopt.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace option_parser_getopt_test {

namespace {

using optiontest::Argv;

const vk::CommandLineOption kOurs[] = {
    {"alpha", 0, nullptr, 'a', nullptr},
    {"alphabet", 1, nullptr, 200, nullptr},
    {"beta", 1, nullptr, 'b', nullptr},
    {"bet", 0, nullptr, 'B', nullptr},
    {"gamma", 1, nullptr, 0, nullptr},
    {"delta", 0, nullptr, 255, nullptr},
    {"output", 1, nullptr, 'o', nullptr},
    {"verbose", 0, nullptr, 'v', nullptr},
    {"one", 0, nullptr, 1, nullptr},
    {"x-ray", 1, nullptr, 'x', nullptr},
    {nullptr, 0, nullptr, 0, nullptr},
};

// The same table for glibc, and the short-option string ours builds from it.
std::vector<option> glibcTable() {
    std::vector<option> table;
    for (const vk::CommandLineOption* o = kOurs; o->name; ++o)
        table.push_back({o->name, o->hasArgument, nullptr, o->value});
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}
const char kShortOptions[] = "ab:Bo:vx:";

struct Outcome {
    std::vector<std::string> options; // "value|argument|tableIndex"
    bool failed = false;
    std::vector<std::string> nonOptions; // only when not failed
};

std::string describe(int value, const char* argument, int tableIndex) {
    std::ostringstream s;
    s << value << '|' << (argument ? argument : "") << '|' << tableIndex;
    return s.str();
}

Outcome runGlibc(const std::vector<std::string>& words) {
    Argv args(words);
    const std::vector<option> table = glibcTable();
    Outcome out;
    optind = 0; // full reinitialisation of glibc's scanner
    opterr = 0;
    for (;;) {
        int tableIndex = 0;
        const int v = getopt_long(args.argc(), args.argv(), kShortOptions, table.data(), &tableIndex);
        if (v == -1)
            break;
        if (v == '?') {
            out.failed = true;
            return out;
        }
        out.options.push_back(describe(v, optarg, tableIndex));
    }
    out.nonOptions = args.tail(optind);
    return out;
}

Outcome runOurs(const std::vector<std::string>& words) {
    Argv args(words);
    Outcome out;
    testing::internal::CaptureStderr();
    for (;;) {
        int tableIndex = 0;
        const int v = vk::getOptLong(args.argc(), args.argv(), nullptr, kOurs, &tableIndex);
        if (v == -1)
            break;
        if (v == 63) {
            // Before any option: ours parses the whole line first.
            EXPECT_TRUE(out.options.empty());
            out.failed = true;
            break;
        }
        out.options.push_back(describe(v, vk::optionArgument, tableIndex));
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.empty(), !out.failed) << errors;
    if (!out.failed)
        out.nonOptions = args.tail(vk::optionIndex);
    return out;
}

void expectSame(const std::vector<std::string>& words) {
    SCOPED_TRACE(testing::PrintToString(words));
    const Outcome theirs = runGlibc(words);
    const Outcome ours = runOurs(words);
    EXPECT_EQ(ours.failed, theirs.failed);
    if (!ours.failed) { // glibc hands out the options before its error, ours none (see above)
        EXPECT_EQ(ours.options, theirs.options);
    }
    EXPECT_EQ(ours.nonOptions, theirs.nonOptions);
}

class AgainstGlibc : public testing::Test {
protected:
    vltest::ScopedEnv posixlyCorrect_{"POSIXLY_CORRECT", nullptr}; // glibc would stop at the first non-option
};

TEST_F(AgainstGlibc, ChosenVectors) {
    const std::vector<std::vector<std::string>> vectors = {
        {"prog"},
        {"prog", "-a", "--alpha", "--alph", "--alphabet", "x", "--alphab=y"},
        {"prog", "--bet", "--beta", "b1", "--beta=", "-bB", "-b", "B"},
        {"prog", "-avB", "-ofile", "-o", "file", "-xo", "-vx", "-v"},
        {"prog", "--gamma=g", "--gam", "-g", "--delta", "--del", "--one", "--x-ray=1=2"},
        {"prog", "f1", "-v", "f2", "--output", "--", "f3", "--", "-a", "f4"},
        {"prog", "--output", "-v", "--verbose", "--verb", "--ver"},
        {"prog", "f1", "--", "-v", "--alpha"},
        {"prog", "--be"},
        {"prog", "--al", "-v"},
        {"prog", "-v", "f", "--bogus"},
        {"prog", "-v", "--delta=1"},
        {"prog", "-vq"},
        {"prog", "-v", "-b"},
        {"prog", "f", "-v", "--beta"},
        {"prog", "--=x"},
        {"prog", "--", "--"},
    };
    for (const auto& v : vectors)
        expectSame(v);
}

TEST_F(AgainstGlibc, RandomVectors) {
    const std::vector<std::string> pool = {
        "-a", "-b", "-bval", "-B", "-v", "-vv", "-avB", "-vo", "-ofile", "-x", "-xy", "-q",
        "--alpha", "--alp", "--alph", "--alphabet", "--alphabet=3", "--alphab", "--al",
        "--beta", "--beta=", "--beta=v", "--bet", "--be", "--gamma=g", "--gamma", "--gam",
        "--delta", "--del", "--delta=1", "--output", "--out=a=b", "--verbose", "--verb",
        "--one", "--x-ray=1", "--x", "--bogus", "--", "file1", "file2", "f=3", "-1",
    };
    std::mt19937 random(20261214);
    std::uniform_int_distribution<size_t> length(0, 8);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    for (int n = 0; n < 4000; ++n) {
        std::vector<std::string> words{"prog"};
        for (size_t k = length(random); k > 0; --k)
            words.push_back(pool[pick(random)]);
        expectSame(words);
        if (HasFailure())
            break; // one vector is enough to look at
    }
}

// A parse by both, call by call, rendered for the table of cases: each option as its name (-c, or
// --name and the value), "=argument" when it takes one, and "@" the index of the word that held it
// in the vector as it was; then "end@" the index of the first non-option and the words from there
// (the vector's order after the end), or "?" at an error.  A row may leave the parse after a number
// of results (an end or an error among them) and set the index (optind, vk::optionIndex) to start
// again: "/" then the new parse.
struct Row {
    const char* name;
    std::vector<std::string> words;
    int abandonAfter; // -1: parsed to the end once
    int restartWith;
    // Null where both give the same; else why not, and what ours gives.
    const char* differs;
    const char* ours;
};

// The tables of the rows with an optional argument: glibc's optional, ours (as every non-zero
// hasArgument) required.
const vk::CommandLineOption kOursOptional[] = {
    {"maybe", 2, nullptr, 'm', nullptr},
    {"verbose", 0, nullptr, 'v', nullptr},
    {nullptr, 0, nullptr, 0, nullptr},
};
const option kGlibcOptional[] = {{"maybe", 2, nullptr, 'm'}, {"verbose", 0, nullptr, 'v'}, {nullptr, 0, nullptr, 0}};
const char kShortOptional[] = "m::v";

struct Tables {
    const vk::CommandLineOption* ours;
    std::vector<option> glibc;
    const char* shortOptions;
};

Tables tablesFor(const Row& row) {
    for (const std::string& w : row.words)
        if (w.compare(0, 7, "--maybe") == 0 || w.compare(0, 2, "-m") == 0)
            return {kOursOptional, std::vector<option>(std::begin(kGlibcOptional), std::end(kGlibcOptional)),
                    kShortOptional};
    return {kOurs, glibcTable(), kShortOptions};
}

bool takesArgument(const std::string& shortOptions, int value) {
    const size_t at = shortOptions.find(char(value));
    return at != std::string::npos && at + 1 < shortOptions.size() && shortOptions[at + 1] == ':';
}

int indexOf(const std::vector<char*>& original, const char* word) {
    for (size_t i = 0; i < original.size(); ++i)
        if (original[i] == word)
            return int(i);
    return -1;
}

std::string render(int value, const char* name, const char* argument, int word) {
    std::ostringstream s;
    if (name)
        s << "--" << name << '(' << value << ')';
    else
        s << '-' << char(value);
    if (argument)
        s << '=' << argument;
    s << '@' << word << ' ';
    return s.str();
}

std::string renderEnd(Argv& args, int first) {
    std::ostringstream s;
    s << "end@" << first;
    for (const std::string& w : args.tail(first))
        s << ' ' << w;
    return s.str();
}

std::string glibcRun(const Row& row) {
    Argv args(row.words);
    const std::vector<char*> original(args.argv(), args.argv() + args.argc());
    const Tables t = tablesFor(row);
    std::string out;
    optind = 0;
    opterr = 0;
    // glibc reads the option words from optind on, each to its end (a cluster over several calls):
    // the cluster it is in, and the offset of its next letter.
    int cluster = -1;
    size_t next = 0;
    for (int calls = 0;; ++calls) {
        if (calls == row.abandonAfter) {
            out += "/ ";
            optind = row.restartWith;
            if (optind == 0)
                cluster = -1; // a full start; on 1 glibc goes on with a cluster it is in
        }
        const int before = optind == 0 ? 1 : optind;
        int longIndex = -1;
        const int v = getopt_long(args.argc(), args.argv(), t.shortOptions, t.glibc.data(), &longIndex);
        if (v == -1 || v == '?') {
            out += v == -1 ? renderEnd(args, optind) : "?";
            if (calls >= row.abandonAfter)
                return out;
            out += ' ';
            continue;
        }
        int word = cluster;
        size_t letter = next;
        if (word < 0) {
            word = before;
            while (args.argv()[word][0] != '-' || args.argv()[word][1] == '\0')
                ++word;
            letter = 1;
        }
        const char* text = args.argv()[word];
        cluster = -1;
        if (longIndex >= 0) {
            out += render(v, t.glibc[size_t(longIndex)].name, optarg, indexOf(original, text));
            continue;
        }
        if (!takesArgument(t.shortOptions, v) && text[letter + 1] != '\0') {
            cluster = word;
            next = letter + 1;
        }
        out += render(v, nullptr, optarg, indexOf(original, text));
    }
}

std::string oursRun(const Row& row) {
    Argv args(row.words);
    const std::vector<char*> original(args.argv(), args.argv() + args.argc());
    const Tables t = tablesFor(row);
    const std::string shortOptions = t.shortOptions;
    std::string out;
    testing::internal::CaptureStderr();
    vk::optionIndex = 0;
    for (int calls = 0;; ++calls) {
        if (calls == row.abandonAfter) {
            out += "/ ";
            vk::optionIndex = row.restartWith;
        }
        int tableIndex = 0;
        const int v = vk::getOptLong(args.argc(), args.argv(), nullptr, t.ours, &tableIndex);
        if (v == -1 || v == '?') {
            out += v == -1 ? renderEnd(args, vk::optionIndex) : "?";
            if (calls >= row.abandonAfter)
                break;
            out += ' ';
            continue;
        }
        const char* text = args.argv()[vk::optionIndex];
        const bool isLong = text[0] == '-' && text[1] == '-';
        const vk::CommandLineOption* record = isLong ? &t.ours[tableIndex] : nullptr;
        const bool hasArgument = record ? record->hasArgument != 0 : takesArgument(shortOptions, v);
        // An option without an argument gets an empty text where glibc gives null.
        EXPECT_TRUE(vk::optionArgument && (hasArgument || !*vk::optionArgument)) << out;
        out += render(v, record ? record->name : nullptr, hasArgument ? vk::optionArgument : nullptr,
                      indexOf(original, text));
    }
    testing::internal::GetCapturedStderr();
    return out;
}

// glibc's getopt_long as the oracle, case by case; where ours differs on purpose the row says why.
// Throughout: ours leaves the words before the first non-option as they were, glibc puts the
// options there in order (the non-options, compared, end both vectors alike); an option without
// an argument has an empty text for ours, null for glibc (both shown without "=").
TEST_F(AgainstGlibc, TableOfCases) {
    const char* kErrorFirst = "an error: ours parses the whole line first and gives 63 before any option";
    const std::vector<Row> rows = {
        {"short options", {"prog", "-a", "-v", "-B"}, -1, 0, nullptr, nullptr},
        {"clustered short options", {"prog", "-avB", "-vo", "file", "-vofile2", "-Bx1"}, -1, 0, nullptr, nullptr},
        {"required arguments, attached and in the next word",
         {"prog", "-bx", "-b", "y", "--beta=z", "--beta", "w", "--beta=", "--x-ray=1=2"}, -1, 0, nullptr, nullptr},
        {"an argument that looks like an option is taken", {"prog", "--output", "-v", "-o", "--alpha", "-b", "--"},
         -1, 0, nullptr, nullptr},
        {"-- ends the options", {"prog", "-v", "--", "-a", "f", "--"}, -1, 0, nullptr, nullptr},
        {"-- as the last word", {"prog", "f", "-v", "--"}, -1, 0, nullptr, nullptr},
        {"abbreviations", {"prog", "--alphab=3", "--verb", "--x=1", "--del", "--gam=g", "x"}, -1, 0,
         nullptr, nullptr},
        {"an exact name before its longer ones", {"prog", "--alpha", "--bet", "--beta", "b"}, -1, 0, nullptr,
         nullptr},
        {"permutation", {"prog", "f1", "-v", "f2", "--output", "x", "f3", "-a", "f4"}, -1, 0, nullptr, nullptr},
        {"an ambiguous abbreviation", {"prog", "--alph"}, -1, 0, nullptr, nullptr},
        {"an ambiguous abbreviation after an option", {"prog", "-v", "--alph"}, -1, 0, kErrorFirst, "?"},
        {"a missing argument, long", {"prog", "f", "--beta"}, -1, 0, nullptr, nullptr},
        {"a missing argument, short", {"prog", "-vb"}, -1, 0, kErrorFirst, "?"},
        {"an unknown long option", {"prog", "--bogus", "-v"}, -1, 0, nullptr, nullptr},
        {"an unknown short option", {"prog", "-q"}, -1, 0, nullptr, nullptr},
        {"an unknown short option in a cluster", {"prog", "-vq"}, -1, 0, kErrorFirst, "?"},
        {"an argument to an option that takes none", {"prog", "--delta=1"}, -1, 0, nullptr, nullptr},
        {"a lone dash", {"prog", "-", "-v", "f"}, -1, 0, "ours drops a lone dash, glibc keeps it as a non-option",
         "-v@2 end@3 f"},
        {"an optional argument attached", {"prog", "--maybe=x", "-mx", "-v", "--maybe="}, -1, 0, nullptr, nullptr},
        {"an optional argument in the next word", {"prog", "--maybe", "x", "-v"}, -1, 0,
         "every non-zero hasArgument requires an argument for ours: the next word is it",
         "--maybe(109)=x@1 -v@3 end@4"},
        {"an optional argument left out", {"prog", "-v", "-m"}, -1, 0,
         "every non-zero hasArgument requires an argument for ours: a missing one is an error", "?"},
        {"restart with 0 after an abandoned parse", {"prog", "-v", "f", "--output", "x", "-a"}, 1, 0, nullptr,
         nullptr},
        {"restart with 1 after an abandoned parse", {"prog", "-v", "f", "--output", "x", "-a"}, 1, 1, nullptr,
         nullptr},
        {"restart with 1 after the first option only", {"prog", "-v", "-a"}, 1, 1, nullptr, nullptr},
        {"restart with 1 after glibc has moved words", {"prog", "f1", "-v", "f2", "-a", "f3", "-B"}, 3, 1, nullptr,
         nullptr},
        {"an index of 2 after the first word is no restart", {"prog", "-v", "-a", "-B"}, 1, 2, nullptr, nullptr},
        {"restart with 0 within a cluster", {"prog", "-va", "-B"}, 1, 0, nullptr, nullptr},
        {"restart with 1 within a cluster", {"prog", "-va", "-B"}, 1, 1,
         "an abandoned parse never goes on: glibc goes on with the rest of the cluster",
         "-v@1 / -v@1 -a@1 -B@2 end@3"},
        {"restart with 0 after an error", {"prog", "-v", "-q", "f"}, 1, 0, kErrorFirst, "? / ?"},
        {"restart with 0 after the end", {"prog", "-v", "f"}, 2, 0, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + testing::PrintToString(row.words));
        const std::string theirs = glibcRun(row);
        const std::string ours = oursRun(row);
        if (!row.differs) {
            EXPECT_EQ(ours, theirs);
        } else {
            EXPECT_EQ(ours, row.ours) << row.differs;
            EXPECT_NE(ours, theirs) << row.differs;
        }
    }
}

TEST_F(AgainstGlibc, DeliberateDifferences) {
    // A lone "-": glibc keeps it as a non-option, ours drops it.
    Outcome theirs = runGlibc({"prog", "-", "-v", "f"});
    Outcome ours = runOurs({"prog", "-", "-v", "f"});
    EXPECT_EQ(theirs.nonOptions, (std::vector<std::string>{"-", "f"}));
    EXPECT_EQ(ours.nonOptions, (std::vector<std::string>{"f"}));
    EXPECT_EQ(ours.options, theirs.options);

    // An error: glibc hands out -v first, ours reports at once and ends the parse.
    Argv args({"prog", "-v", "--bogus"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(vk::getOptLong(args.argc(), args.argv(), nullptr, kOurs, nullptr), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: unrecognized option `--bogus'\n");
    const std::vector<option> table = glibcTable();
    Argv same({"prog", "-v", "--bogus"});
    optind = 0;
    opterr = 0;
    EXPECT_EQ(getopt_long(same.argc(), same.argv(), kShortOptions, table.data(), nullptr), 'v');
    EXPECT_EQ(getopt_long(same.argc(), same.argv(), kShortOptions, table.data(), nullptr), '?');
}

} // namespace

} // namespace option_parser_getopt_test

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

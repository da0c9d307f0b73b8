// The platform's option table read by vk::getOptLong and by the C library's getopt_long must give the
// same options, arguments and leftover words: abbreviations, clusters, "=" or the next word, and
// permutation of non-options.

#include "framework/util/option_parser.h"
#include "platform/platform_options.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Parses each command line twice, once with each parser, and compares the two results as values.
// SetUp has to come first, since both ours() and glibc() read the platform_option_list that
// parse_platform_options builds. Each of them takes its own writable argv of the same words, so
// reordering by one parser does not reach the other, and reduces its parse to an Outcome. After an
// error the Outcome keeps the options read before it and leaves rest empty.
struct Outcome {
    std::vector<std::pair<int, std::string>> options;
    std::vector<std::string> rest;
    bool failed = false;
    bool operator==(const Outcome& other) const {
        return options == other.options && rest == other.rest && failed == other.failed;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    for (const auto& option : o.options)
        out << "(" << option.first << "," << option.second << ")";
    out << " rest";
    for (const std::string& word : o.rest)
        out << " " << word;
    return out << (o.failed ? " failed" : "");
}

class GetoptOracle : public ::testing::Test {
protected:
    void SetUp() override {
        static char program[] = "vp";
        char* argv[] = {program, nullptr};
        ::testing::internal::CaptureStdout();
        parse_platform_options(1, argv, default_plugin_list); // builds the option list
        ::testing::internal::GetCapturedStdout();
    }

    std::vector<char*>& argv(const std::vector<std::string>& words) {
        words_.emplace_back(words);
        // The program name goes in before any pointer is taken: inserting at the front moves the
        // strings and would leave earlier pointers dangling. The null added at the end is why
        // callers pass size() - 1 as argc.
        words_.back().insert(words_.back().begin(), "vp");
        std::vector<char*>& result = argvs_.emplace_back();
        for (std::string& word : words_.back())
            result.push_back(&word[0]);
        result.push_back(nullptr);
        return result;
    }

    Outcome ours(const std::vector<std::string>& words) {
        std::vector<char*>& args = argv(words);
        const int argc = int(args.size() - 1);
        Outcome outcome;
        ::testing::internal::CaptureStderr();
        for (int value; (value = vk::getOptLong(argc, args.data(), nullptr, platform_option_list->data(),
                                                nullptr)) != -1;) {
            if (value == '?') {
                outcome.failed = true;
                break;
            }
            outcome.options.emplace_back(value, vk::optionArgument);
        }
        ::testing::internal::GetCapturedStderr();
        if (!outcome.failed)
            for (int i = vk::optionIndex; i < argc; ++i)
                outcome.rest.push_back(args[size_t(i)]);
        return outcome;
    }

    Outcome glibc(const std::vector<std::string>& words) {
        std::vector<char*>& args = argv(words);
        const int argc = int(args.size() - 1);
        std::vector<option> table;
        std::string shortOptions;
        for (const vk::CommandLineOption& o : *platform_option_list) {
            if (!o.name) break;
            table.push_back({o.name, o.hasArgument ? required_argument : no_argument, nullptr, o.value});
            // Values 33 to 126 are printable characters and so double as short options; an entry
            // with value 'a' and an argument adds "a:". A value that several long names share is
            // added once, with the colon decided by its first entry.
            if (o.value >= 33 && o.value <= 126 && shortOptions.find(char(o.value)) == std::string::npos) {
                shortOptions += char(o.value);
                if (o.hasArgument) shortOptions += ':';
            }
        }
        table.push_back({nullptr, 0, nullptr, 0});
        Outcome outcome;
        // Zero, unlike 1, makes glibc also drop its hidden scan state, such as a place inside a
        // cluster left when an earlier line stopped at an error.
        optind = 0; // full re-initialisation
        opterr = 0;
        for (int value;
             (value = getopt_long(argc, args.data(), shortOptions.c_str(), table.data(), nullptr)) != -1;) {
            if (value == '?' || value == ':') {
                outcome.failed = true;
                break;
            }
            // optarg is null for an option without an argument, and a std::string cannot be built
            // from null.
            outcome.options.emplace_back(value, optarg ? optarg : "");
        }
        if (!outcome.failed)
            for (int i = optind; i < argc; ++i)
                outcome.rest.push_back(args[size_t(i)]);
        return outcome;
    }

    // Lists, because growing one leaves its elements in place: the argv pointers into words_ and
    // the references argv() returned stay valid.
    std::list<std::vector<std::string>> words_;
    std::list<std::vector<char*>> argvs_;
};

TEST_F(GetoptOracle, AgreesWithTheCLibrary) {
    // No expected result is written down: a line that both parsers reject passes if the options
    // before the error agree. Words after "--" must come out in rest even when they look like
    // options.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--cyclelimit=100", "--stat"},
        {"--cyclelimit", "100"},
        {"--cyc", "7", "--outp=o.txt"},
        {"-ii", "-qa", "f.elf", "-af2.elf"},
        {"app.elf", "--stat", "second.elf", "-T", "5", "third"},
        {"-C", "a.b=1", "--", "--stat", "-q"},
        {"--plugin", "x=y"},
        {"--list-i", "--list-p"},
        {"-N4", "--num-cpus=8", "x"},
        {"--stat=1"},
        {"--bogus"},
        {"--list"},
        {"-Z"},
        {"--cyclelimit"},
        {"-T"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(::testing::PrintToString(line));
        EXPECT_EQ(glibc(line), ours(line));
    }
}

} // namespace

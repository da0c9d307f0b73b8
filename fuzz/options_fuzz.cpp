// The option parser and the platform pre-parser over any command line.  Input: the words of the
// command line, separated by zero bytes.  The parser's results must point into the command line;
// the pre-parser either refuses the line or hands every word on.

#include "framework/util/option_parser.h"
#include "fuzz/fuzz_check.h"
#include "platform/platform_options.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const vk::CommandLineOption kTable[] = {
    {"alpha", 0, nullptr, 'a', "no argument"},
    {"beta", 1, nullptr, 'b', "an argument\x01VALUE"},
    {"bet", 1, nullptr, 300, "a prefix of another name"},
    {"gamma", 1, nullptr, 301, "@hidden"},
    {"g", 0, nullptr, 'g', "one letter"},
    {nullptr, 0, nullptr, 0, nullptr},
};

void parser(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int argc = int(argv.size() - 1);
    size_t letters = 0; // a cluster of short options gives one result per letter
    for (const std::string& w : words)
        letters += w.size();
    size_t results = 0;
    for (;;) {
        int tableIndex = -1;
        const int value = vk::getOptLong(argc, argv.data(), nullptr, kTable, &tableIndex);
        if (value == -1) break;
        FUZZ_CHECK(++results <= letters);
        FUZZ_CHECK(vk::optionArgument != nullptr);
        FUZZ_CHECK(vk::optionIndex >= 0 && vk::optionIndex < argc);
        // An error ends the parse as -1 does: the next call would parse the line again.
        if (value == '?') break;
        FUZZ_CHECK(tableIndex >= 0 && tableIndex < int(sizeof kTable / sizeof kTable[0]) - 1);
    }
    FUZZ_CHECK(vk::optionIndex >= 1 && vk::optionIndex <= argc);
}

// --help prints the help and ends the process: lines that may ask for it are left out (a "--" may be
// an option's argument, so it does not end the search).
bool mayAskForHelp(const std::vector<std::string>& words) {
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.compare(0, 3, "--h") == 0 ||
            (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('h') != std::string::npos))
            return true;
    }
    return false;
}

void preParser(std::vector<std::string> words) {
    if (mayAskForHelp(words)) return;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int argc = int(argv.size() - 1);
    if (parse_platform_options(argc, argv.data(), default_plugin_list))
        FUZZ_CHECK(scx_argument_list->size() >= 1);
    // The environment is the executable's to change, not the pre-parser's.
    FUZZ_CHECK(std::getenv("VL_PLUGINS") == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"/bin/vp"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(char(data[i]));
        }
    }
    words.push_back(word);
    if (words.size() > 64) return 0;
    parser(words);
    unsetenv("VL_PLUGINS"); // each command line starts without one
    preParser(words);
    return 0;
}

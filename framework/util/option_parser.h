#pragma once
// GNU-style command-line parsing over tables of option records, and the matching help printer.
//
// Unlike getopt_long, the whole command line is parsed on the first call; later calls with the same
// vector holding the same words hand out one result each.  A parse ends at -1 and at an error (63):
// the next call parses again.  Setting optionIndex to 0 or 1 ends the parse as well, as setting
// optind does for getopt_long: a caller that may have left a parse unfinished starts with it, so
// that it never goes on with the rest of an earlier one.  Non-options may be mixed with options and
// end up behind them.

#include <cstdint>
#include <string>

namespace vk {

struct CommandLineOption {
    const char* name;    // long name without dashes; null ends a table
    int32_t hasArgument; // 0: none; anything else: the option requires an argument
    int* flag;           // never read here
    int32_t value;       // returned for the option; 33..126 also makes it that short option
    // Optional '@' (hidden), optional "%selector%", the text (newlines continue it; a continuation
    // line starting with '@' starts at column 0), optional byte 1 and the argument's name.
    const char* help;
};

// Set by every getOptLong call: the returned option's argument (empty text when it has none; null
// at the end) and the index of the word that held it (at the end: the first non-option).  A caller
// sets optionIndex to 0 (or 1) to start a new parse; the parser tells its own values from the
// caller's, since the word of the first option is 1 too.
extern const char* optionArgument;
class OptionIndex {
public:
    operator int32_t() const { return value_; }
    OptionIndex& operator=(int32_t value) {
        value_ = value;
        restart_ = value == 0 || value == 1;
        return *this;
    }

private:
    friend struct OptionIndexAccess;
    int32_t value_ = 0;
    bool restart_ = false;
};
extern OptionIndex optionIndex;

// Returns the next option's value, -1 at the end (the non-options then fill argv[optionIndex..argc)),
// or 63 after printing a message to standard error.  shortOptions null: built from the table.
// tableIndex, when given, receives the record's table index (0 for a short option).
int getOptLong(int argc, char** argv, const char* shortOptions, const CommandLineOption* table,
               int* tableIndex);

// The part of a help text shown for the selector (null: none); empty when nothing is shown.
std::string filterOptionHelp(const char* help, const char* selector);

// The help listing printOptionHelp prints.
std::string formatOptionHelp(const char* header, const CommandLineOption* table, const char* footer,
                             bool showAll, const char* selector = nullptr);

// Prints the header, one line per shown record, the footer and an empty line to standard output.
// False, after a message on standard error, when standard output could not take it all.
bool printOptionHelp(const char* header, const CommandLineOption* table, const char* footer,
                     bool showAll, const char* selector = nullptr);

} // namespace vk

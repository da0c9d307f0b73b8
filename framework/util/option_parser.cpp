/*
 * Parses a whole command line into a queue of results, hands them out one call at a time, and
 * formats the help for the same tables. getOptLong decides whether a call continues the queue or
 * starts afresh; parseAll fills the queue and the non-option list; the call that finds the queue
 * used up writes the non-options into argv's tail. That state is one process-wide object without a
 * lock, so calls must not overlap. The help side keeps no state: printOptionHelp writes what
 * formatOptionHelp builds from texts passed through filterOptionHelp.
 */
#include "framework/util/option_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vk {

const char* optionArgument = nullptr;
OptionIndex optionIndex;

// The parser's own writes, and whether a caller asked for a new parse since.
struct OptionIndexAccess {
    // Writes the fields directly: going through operator= would take an option found in word 1 for
    // a caller's request to restart, and the parse would never advance.
    static void set(int32_t value) {
        optionIndex.value_ = value;
        optionIndex.restart_ = false;
    }
    static bool restartAsked() { return optionIndex.restart_; }
};

namespace {

struct ParsedOption {
    int32_t value;
    // Owned here because optionArgument points into it; the pointer holds until a new parse clears
    // the results.
    std::string argument;
    int32_t wordIndex;
    unsigned tableIndex;
};

// One parser per process: the system parses its command lines on the start-up thread only.
struct ParserState {
    // The command line being handed out: its address alone does not name it, since a freed vector's
    // address comes back for the next one.
    char** argv = nullptr;
    int argc = 0;
    std::vector<const char*> wordAddresses;
    std::vector<std::string> words;
    bool parsed = false;
    size_t next = 0;
    std::vector<ParsedOption> results;
    std::vector<char*> nonOptions;
    int32_t wordInProgress = 0; // the option word parseAll is reading (on failure: the bad one)
};

ParserState& state() {
    static ParserState s;
    return s;
}

const int kError = 63;
const char kArgumentNameMark = '\1';

std::string buildShortOptions(const CommandLineOption* table) {
    std::string text;
    for (const CommandLineOption* o = table; o && o->name; ++o) {
        if (o->value >= 33 && o->value <= 126) {
            text += char(o->value);
            if (o->hasArgument)
                text += ':';
        }
    }
    return text;
}

// Position of option character c in a getopt-style option string, or npos.  ':' marks arguments
// and is never an option itself.
size_t findShortOption(const std::string& options, char c) {
    if (c == ':')
        return std::string::npos;
    return options.find(c);
}

// strncmp stops at the end of a shorter text, so no length check is needed before the call.
bool startsWith(const char* text, const char* prefix, size_t prefixLength) {
    return std::strncmp(text, prefix, prefixLength) == 0;
}

// Parses argv[1..argc) into the state; false after printing a message.
bool parseAll(ParserState& s, int argc, char** argv, const char* shortOptionText,
              const CommandLineOption* table) {
    const char* program = "";
    if (argc > 0 && argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        program = slash ? slash + 1 : argv[0];
    }
    // An empty text differs from null: it is used as given, and every short option is then
    // invalid.
    const std::string shortOptions =
        shortOptionText ? std::string(shortOptionText) : buildShortOptions(table);

    bool recognise = true;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (!word)
            continue;
        if (!recognise || word[0] != '-') {
            s.nonOptions.push_back(word);
            continue;
        }
        // The "--" itself is dropped: it enters neither the results nor the non-options.
        if (std::strcmp(word, "--") == 0) {
            recognise = false;
            continue;
        }
        if (word[1] == '\0')
            continue; // a lone "-" is neither an option nor an argument
        // Kept before an argument in the next word advances i, so that optionIndex names the
        // option's word and not its argument's.
        const int wordIndex = i;
        s.wordInProgress = i;

        if (word[1] == '-') {
            const char* name = word + 2;
            const char* equals = std::strchr(name, '=');
            const size_t nameLength = equals ? size_t(equals - name) : std::strlen(name);

            long found = -1;
            // Exact names go first, over the whole table: with "seed" and "seed-count", "--seed"
            // would otherwise be ambiguous as a prefix of both.
            for (long k = 0; table && table[k].name; ++k) {
                if (std::strlen(table[k].name) == nameLength &&
                    startsWith(table[k].name, name, nameLength)) {
                    found = k;
                    break;
                }
            }
            if (found < 0) {
                for (long k = 0; table && table[k].name; ++k) {
                    if (!startsWith(table[k].name, name, nameLength))
                        continue;
                    // A second prefix match fails the parse, even if both records return the same
                    // value. With "verbose" and "version", "--ver" is refused while "--verb" finds
                    // the first.
                    if (found >= 0) {
                        std::fprintf(stderr, "%s: option `%s' is ambiguous\n", program, word);
                        return false;
                    }
                    found = k;
                }
            }
            if (found < 0) {
                std::fprintf(stderr, "%s: unrecognized option `%s'\n", program, word);
                return false;
            }
            const CommandLineOption& option = table[found];
            std::string argument;
            if (option.hasArgument) {
                if (equals) {
                    // "--out=" gives an empty argument here and does not reach for the next word.
                    argument = equals + 1;
                } else if (i + 1 < argc && argv[i + 1]) {
                    // The next word is taken whatever it looks like, even "--" or "-x"; advancing
                    // i keeps it from being parsed again as a word of its own.
                    argument = argv[++i];
                } else {
                    std::fprintf(stderr, "%s: option `%s' requires an argument\n", program, word);
                    return false;
                }
            } else if (equals) {
                std::fprintf(stderr, "%s: option `%s' doesn't allow an argument\n", program, word);
                return false;
            }
            s.results.push_back({option.value, argument, wordIndex, unsigned(found)});
            continue;
        }

        // A cluster of short options.
        for (const char* p = word + 1; *p; ++p) {
            const size_t at = findShortOption(shortOptions, *p);
            if (at == std::string::npos) {
                std::fprintf(stderr, "%s: invalid option -- %c\n", program, *p);
                return false;
            }
            // Through unsigned char, a byte above 127 cannot become negative and be mistaken for
            // the -1 that marks the end.
            const int32_t value = static_cast<unsigned char>(*p);
            if (at + 1 < shortOptions.size() && shortOptions[at + 1] == ':') {
                std::string argument;
                if (p[1]) {
                    argument = p + 1;
                } else if (i + 1 < argc && argv[i + 1]) {
                    argument = argv[++i];
                } else {
                    std::fprintf(stderr, "%s: option requires an argument -- %c\n", program, *p);
                    return false;
                }
                s.results.push_back({value, argument, wordIndex, 0});
                break;
            }
            s.results.push_back({value, std::string(), wordIndex, 0});
        }
    }
    return true;
}

void appendPadded(std::string& out, const std::string& text, size_t width) {
    out += text;
    if (text.size() < width)
        out.append(width - text.size(), ' ');
}

// Unlike std::isalnum, the answer does not depend on the C locale.
bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The option column before padding: "--name", then " ARGNAME" or " ARG" for an option with argument.
std::string optionColumn(const CommandLineOption& option) {
    std::string column = "--";
    column += option.name;
    if (option.hasArgument) {
        // Everything after the mark is the argument's name: for the option "out", a help ending in
        // byte 1 and "FILE" gives "--out FILE".
        const char* mark = option.help ? std::strchr(option.help, kArgumentNameMark) : nullptr;
        column += ' ';
        column += mark ? mark + 1 : "ARG";
    }
    return column;
}

// Whether a call's command line is the one being handed out: the same vector holding the same words.
bool sameCommandLine(const ParserState& s, int argc, char** argv) {
    if (argv != s.argv || argc != s.argc)
        return false;
    for (int i = 0; i < int(s.words.size()); ++i) {
        // The text is compared as well as the pointer, since a word may be rewritten in place or
        // its buffer reused at the same address. A null word counts as empty text, as it was
        // stored.
        if (argv[i] != s.wordAddresses[size_t(i)] || (argv[i] ? argv[i] : "") != s.words[size_t(i)])
            return false;
    }
    return true;
}

} // namespace

int getOptLong(int argc, char** argv, const char* shortOptions, const CommandLineOption* table,
               int* tableIndex) {
    ParserState& s = state();
    // With no words to read, the call ends at once with -1 and optionIndex 0.
    if (!argv)
        argc = 0;
    // parsed is false before the first call and after an end or an error. A restart request works
    // once: each way out of this function goes through OptionIndexAccess::set, which clears it.
    if (!s.parsed || OptionIndexAccess::restartAsked() || !sameCommandLine(s, argc, argv)) {
        s.results.clear();
        s.nonOptions.clear();
        s.argv = argv;
        s.argc = argc;
        const int count = argc > 0 ? argc : 0;
        s.wordAddresses.assign(argv, argv + count);
        s.words.clear();
        for (int i = 0; i < count; ++i)
            s.words.emplace_back(argv[i] ? argv[i] : "");
        s.next = 0;
        s.parsed = true;
        if (!parseAll(s, argc, argv, shortOptions, table)) {
            // The parse ends here: nothing stays queued for a vector that may be freed before the
            // next call.  The globals still describe the last command line: point them at this one,
            // whose bad word takes no argument.
            s.parsed = false;
            OptionIndexAccess::set(s.wordInProgress);
            optionArgument = "";
            return kError;
        }
    }

    if (s.next < s.results.size()) {
        const ParsedOption& r = s.results[s.next++];
        OptionIndexAccess::set(r.wordIndex);
        optionArgument = r.argument.c_str();
        // Written only along with a result: at the end and on an error the caller's variable keeps
        // its old value.
        if (tableIndex)
            *tableIndex = int(r.tableIndex);
        return r.value;
    }

    const int k = int(s.nonOptions.size());
    // Only the tail is written, from pointers saved during the parse, so overwriting loses no
    // non-option. {app, a, -v, b} with a plain -v becomes {app, a, a, b}, and optionIndex is 2.
    for (int j = 0; j < k; ++j)
        argv[argc - k + j] = s.nonOptions[size_t(j)];
    optionArgument = nullptr;
    OptionIndexAccess::set(argc - k);
    s.parsed = false;
    return -1;
}

std::string filterOptionHelp(const char* help, const char* selector) {
    if (!help)
        return std::string();
    // The mark is only stripped here; whether a hidden record is shown is formatOptionHelp's
    // decision.
    if (*help == '@')
        ++help;
    if (*help != '%')
        return help;
    const char* close = std::strchr(help + 1, '%');
    // Without a closing '%' the text has no selector and is shown whole, its first '%' included.
    if (!close)
        return help;
    if (!selector)
        return std::string();
    const size_t length = size_t(close - (help + 1));
    // The lengths must agree too: "%gui%Shows it" gives "Shows it" for "gui", but nothing for "gu"
    // or "guide".
    if (std::strlen(selector) == length && startsWith(help + 1, selector, length))
        return close + 1;
    return std::string();
}

std::string formatOptionHelp(const char* header, const CommandLineOption* table, const char* footer,
                             bool showAll, const char* selector) {
    std::string out;
    if (header) {
        out += header;
        out += '\n';
    }

    // Hidden and filtered-out records count as well, so the column stays equally wide whatever the
    // selector or showAll.
    size_t width = 0;
    for (const CommandLineOption* o = table; o && o->name; ++o) {
        if (o->help)
            width = std::max(width, optionColumn(*o).size());
    }
    // The 6 is the four characters of "-x, " (or the blanks in its place) plus the two spaces
    // after the column, so continuation lines start under the help text.
    const std::string indent(width + 6, ' ');

    for (const CommandLineOption* o = table; o && o->name; ++o) {
        std::string text;
        // showAll reveals hidden records and those without help, but a text meant for another
        // selector still comes back empty and is left out.
        if (showAll)
            text = o->help ? filterOptionHelp(o->help, selector) : std::string("(no help)");
        else if (o->help && o->help[0] != '@')
            text = filterOptionHelp(o->help, selector);
        if (text.empty())
            continue;
        // The column already shows the argument's name. Cutting it after the test for empty text
        // keeps the line of a record whose help is nothing but that name.
        const size_t mark = text.find(kArgumentNameMark);
        if (mark != std::string::npos)
            text.resize(mark);

        const unsigned char letter = static_cast<unsigned char>(o->value & 0xff);
        // The upper bound matters because letter is only the low byte: 0x161 would otherwise be
        // listed as "-a", though the parser does not accept it as a short option.
        if (o->value <= 126 && isAsciiAlnum(letter)) {
            out += '-';
            out += char(letter);
            out += ", ";
        } else {
            out += "    ";
        }
        // A record without help shown by showAll may be wider than the column: left unpadded.
        appendPadded(out, optionColumn(*o), width);
        out += "  ";
        for (size_t i = 0; i < text.size(); ++i) {
            out += text[i];
            if (text[i] != '\n')
                continue;
            // In "one\n@two" the '@' is skipped and "two" starts at column 0; without it the
            // indent is added.
            if (i + 1 < text.size() && text[i + 1] == '@')
                ++i;
            else
                out += indent;
        }
        out += '\n';
    }

    if (footer) {
        out += footer;
        out += '\n';
    }
    out += '\n';
    return out;
}

bool printOptionHelp(const char* header, const CommandLineOption* table, const char* footer,
                     bool showAll, const char* selector) {
    const std::string text = formatOptionHelp(header, table, footer, showAll, selector);
    // The flush is part of the test: output is buffered, so a full disk may show only when the
    // buffer goes out.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written) {
        std::fprintf(stderr, "error writing the help to standard output: %s\n", std::strerror(errno));
        // The error flag would otherwise stay set and make the next call report a failure even if
        // its own write succeeded.
        std::clearerr(stdout);
    }
    return written;
}

} // namespace vk

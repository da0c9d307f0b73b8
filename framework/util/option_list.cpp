/*
 * Keeps the two option tables the host registers and copies records out of them, by name, into a
 * caller's list. The short overload of the append function forwards the registered tables to the
 * one that takes them explicitly, so both search alike. Until the tables are set both are null,
 * and a look-up then finds nothing.
 */
#include "framework/util/option_list.h"

#include <cstring>

namespace vk {
namespace {

struct Tables {
    const CommandLineOption* standard = nullptr;
    const CommandLineOption* extra = nullptr;
};

Tables& tables() {
    static Tables t;
    return t;
}

const CommandLineOption* findByName(const CommandLineOption* table, const char* name) {
    for (const CommandLineOption* o = table; o && o->name; ++o) {
        if (std::strcmp(o->name, name) == 0)
            return o;
    }
    return nullptr;
}

} // namespace

void setCommandLineOptionTables(const CommandLineOption* standard, const CommandLineOption* extra) {
    tables().standard = standard;
    tables().extra = extra;
}

bool appendCommandLineOption(std::vector<CommandLineOption>& list, const char* name, bool alsoExtra) {
    return appendCommandLineOption(list, tables().standard, tables().extra, name, alsoExtra);
}

bool appendCommandLineOption(std::vector<CommandLineOption>& list, const CommandLineOption* standard,
                             const CommandLineOption* extra, const char* name, bool alsoExtra) {
    if (!name)
        return false;
    const CommandLineOption* found = findByName(standard, name);
    if (!found && alsoExtra)
        found = findByName(extra, name);
    if (!found)
        return false;
    // The copy is shallow: its name and help still point at the table's own strings.
    list.push_back(*found);
    return true;
}

void appendOptionTerminator(std::vector<CommandLineOption>& list) {
    list.push_back(CommandLineOption{nullptr, 0, nullptr, 0, nullptr});
}

} // namespace vk

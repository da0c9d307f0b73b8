#pragma once
// Assembly of the option list a run offers, by name, from the host's standard and extra option
// tables, for getOptLong and printOptionHelp.

#include "framework/util/option_parser.h"

#include <vector>

namespace vk {

// The host's two tables, each ended by a record whose name is null (either may be null: no
// records).  The host sets them once at start-up, before assembling its list.
void setCommandLineOptionTables(const CommandLineOption* standard, const CommandLineOption* extra);

// Appends a copy of the first record named `name` of the standard table or, when it has none and
// alsoExtra is set, of the extra table.  A name in neither appends nothing and returns false.
bool appendCommandLineOption(std::vector<CommandLineOption>& list, const char* name, bool alsoExtra);

// The same over explicitly given tables.
bool appendCommandLineOption(std::vector<CommandLineOption>& list, const CommandLineOption* standard,
                             const CommandLineOption* extra, const char* name, bool alsoExtra);

// The host's command line knows the look-up by this name.
inline bool findCommandLineOption(std::vector<CommandLineOption>& list, const char* name,
                                  bool alsoExtra) {
    return appendCommandLineOption(list, name, alsoExtra);
}

// Appends the all-zero record that ends a table.
void appendOptionTerminator(std::vector<CommandLineOption>& list);

} // namespace vk

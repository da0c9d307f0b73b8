#pragma once
// The platform's own command line: a superset of the scx command line.  The pre-parser handles the
// platform's options, edits the plug-in list (to be published in VL_PLUGINS) and translates the rest
// into the arguments of the scx command line.  It leaves the process environment as it found it:
// what the command line asks of it is kept in platform_environment, which the executable applies.

#include "framework/util/option_parser.h"

#include <string>
#include <vector>

// The scx command line's argument vector (strdup copies; element 0 is the program path).
extern std::vector<char*>* scx_argument_list;
// The options the pre-parser offers and its usage line (sc_main prints the help from them).
extern std::vector<vk::CommandLineOption>* platform_option_list;
extern std::string* platform_usage;

// Process flags set from the platform command line.
extern bool use_legacy_reordering;
extern bool model_exit_codes_enabled;
extern bool version_only;

// What the last command line asks of the process environment, in order: a variable set to a value,
// or unset.
struct PlatformEnvironmentSetting {
    std::string name;
    bool set;
    std::string value;
};
extern std::vector<PlatformEnvironmentSetting>* platform_environment;

// Makes the settings of platform_environment in the process environment.
void apply_platform_environment();

// The trailer of the platform's help.
extern const char* const platform_help_trailer;

// The four plug-ins loaded by default, null-terminated.
extern const char* const default_plugin_list[];

// True when scx_argument_list is ready; false when the help must be printed (the command line is
// unusable).  --help prints the help and ends the process with status 0.
bool parse_platform_options(int argc, char** argv, const char* const* pluginList);

// Adds an option in front of the list's terminator.
void add_platform_option(const char* name, int hasArgument, int value, const char* help);

// Replaces the contents of scx_argument_list by copies of the arguments.
void set_scx_arguments(const std::vector<std::string>& arguments);

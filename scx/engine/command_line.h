#pragma once
// The scx command line: checks every option, then hands the requests to the simulation engine.

#include <string>

namespace scx {

class SimulationEngine;

// Reads the options of argv (argv[0] is the program path) and applies them to the engine.  The help
// trailer, when given, follows the option list in the help.  With installSignalHandlers the stop
// signals SIGINT and SIGTERM are handled.  Help, the parameter listing and the dump end the process
// with status 0, every error with status 1.
SimulationEngine* scx_parse_command_line(int argc, char** argv, const char* helpTrailer = nullptr,
                                         bool installSignalHandlers = true);

// Whether the long option `name` (without its dashes) is one this command line offers.
bool scx_is_command_line_option(const std::string& name);
// The offered long option that `name` names as this command line reads it: itself, or the one
// option it is an abbreviation of; empty when none or several.
std::string scx_command_line_option_abbreviated(const std::string& name);
// The long name (without its dashes) of the option this command line offers under the short
// option `letter`; empty when there is none.
std::string scx_command_line_option_name(char letter);

} // namespace scx

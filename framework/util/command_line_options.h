#pragma once
// The command-line options the platform's pre-parser and the scx command line both offer: one
// record each, which both option tables take, so that the two never drift apart.

#include "framework/util/option_parser.h"

namespace vk {
namespace command_line_options {

inline constexpr CommandLineOption kDump{
    "dump", 1, nullptr, 5,
    "dump section of memory into FILE, format: --dump [INST=]FILE@[MEMSPACE:]ADDRESS,SIZE "
    "(may be specified multiple times)\x01"
    "FILE@ADDRESS,SIZE"};
inline constexpr CommandLineOption kBreak{
    "break", 1, nullptr, 'b',
    "set breakpoint, format: -b [INST=]ADDRESS (may be specified multiple times)\x01"
    "ADDRESS"};
inline constexpr CommandLineOption kStart{
    "start", 1, nullptr, 7,
    "set initial PC to application start address, format: --start [INST=]ADDRESS\x01"
    "ADDRESS"};
inline constexpr CommandLineOption kReboServer{
    "rebo-server", 0, nullptr, 'S',
    "start REBO server allowing debuggers to connect to targets in the simulation"};
inline constexpr CommandLineOption kTolviServer{
    "tolvi-server", 0, nullptr, 'I',
    "Start Tolvi server allowing debuggers to connect to targets in the simulation"};
inline constexpr CommandLineOption kTolviLog{
    "tolvi-log", 0, nullptr, 'i',
    "Tolvi log level (may be specified multiple times), example: -ii for level 2"};
inline constexpr CommandLineOption kTolviAllowRemote{
    "tolvi-allow-remote", 0, nullptr, 'A',
    "Allow remote connections from other machine to Tolvi server (default: disabled)"};
inline constexpr CommandLineOption kTolviConnect{
    "tolvi-connect", 1, nullptr, 18,
    "Start Tolvi server according to connection specification CONSPEC. Use \"--tolvi-connect "
    "help\" to get a list of supported connection types. --tolvi-server, --tolvi-allow-remote, "
    "--tolvi-port and --tolvi-port-range are ignored when using --tolvi-connect. Please use "
    "\"--tolvi-connect tcpserver,allowRemote,port=X,endport=Y\" to set these connection parameters.\x01"
    "CONSPEC"};
inline constexpr CommandLineOption kReboLog{"rebo-log", 0, nullptr, 'L',
                                            "log all REBO calls into an XML logfile"};
inline constexpr CommandLineOption kConfigFile{"config-file", 1, nullptr, 'f',
                                               "load model parameters from configuration file FILE\x01"
                                               "FILE"};
inline constexpr CommandLineOption kOutput{
    "output", 1, nullptr, 'o',
    "redirect parameters, memory and instance lists to output file FILE\x01"
    "FILE"};
inline constexpr CommandLineOption kStat{"stat", 0, nullptr, 6,
                                         "print some run statistics on simulation exit"};
inline constexpr CommandLineOption kHelp{"help", 0, nullptr, 'h', "print this help message and exit"};
inline constexpr CommandLineOption kListInstances{"list-instances", 0, nullptr, 2,
                                                  "print list of target instances to standard output"};
inline constexpr CommandLineOption kListParams{"list-params", 0, nullptr, 'l',
                                               "print list of model parameters to standard output"};
inline constexpr CommandLineOption kListRegs{"list-regs", 0, nullptr, 8,
                                             "print model register information to standard output"};
inline constexpr CommandLineOption kCheckRegs{
    "check-regs", 0, nullptr, 10,
    "same as --list-regs but do more consistency checks on the REBO register API"};
inline constexpr CommandLineOption kDumpParams{"dump-params", 0, nullptr, 14,
                                               "dump list of model parameters to JSON file"};
inline constexpr CommandLineOption kParameter{"parameter", 1, nullptr, 'C',
                                              "set parameter, format: -C INST.PARAM=VALUE\x01"
                                              "SPEC"};
inline constexpr CommandLineOption kPrintPortNumber{
    "print-port-number", 0, nullptr, 'p',
    "print port number debug server is listening to. Use in combination with --rebo-server "
    "or --tolvi-server"};
inline constexpr CommandLineOption kCyclelimit{
    "cyclelimit", 1, nullptr, 1,
    "number of cycles to run, ignored when debug server started (default: unlimited)\x01"
    "N"};
inline constexpr CommandLineOption kQuiet{"quiet", 0, nullptr, 'q',
                                          "run quiet, suppress informational output"};
inline constexpr CommandLineOption kAllowDebugPlugin{"allow-debug-plugin", 0, nullptr, 'D',
                                                     "allow a plugin to debug the simulation"};
inline constexpr CommandLineOption kOptLevel{"opt-level", 1, nullptr, 'O',
                                             "@Set the translator optimization level\x01"
                                             "N"};

} // namespace command_line_options
} // namespace vk

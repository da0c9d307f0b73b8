#!/usr/bin/env python3
"""Writes the expected --help text of the platform executable (platform_help.txt).

The option table is transcribed from the platform's option list (the records in their order, with the
two options the default plug-in list adds), and the layout follows the help printer's rules; nothing
is taken from the simulator's output.  PROGRAM stands for the program name.

    python3 platform_help.py            # the text on standard output
    python3 platform_help.py FILE       # the text into FILE
"""
import sys

# (name, argument name or None, value, help text); "ARG": an argument without a name of its own.
OPTIONS = [
    ("application", "FILE", ord("a"), "application to load, format: -a [INST=]FILE (use -a INST=FILE for a "
                                      "specific instance, use -a INST*=FILE for SMP cores)"),
    ("data", "FILE@ADDRESS", 4, "raw data to load at specified address, format: --data "
                                "[INST=]FILE@[MEMSPACE:]ADDRESS"),
    ("dump", "FILE@ADDRESS,SIZE", 5, "dump section of memory into FILE, format: --dump "
                                     "[INST=]FILE@[MEMSPACE:]ADDRESS,SIZE (may be specified multiple times)"),
    ("break", "ADDRESS", ord("b"), "set breakpoint, format: -b [INST=]ADDRESS (may be specified multiple times)"),
    ("start", "ADDRESS", 7, "set initial PC to application start address, format: --start [INST=]ADDRESS"),
    ("rebo-server", None, ord("S"), "start REBO server allowing debuggers to connect to targets in the simulation"),
    ("tolvi-server", None, ord("I"), "Start Tolvi server allowing debuggers to connect to targets in the "
                                     "simulation"),
    ("tolvi-log", None, ord("i"), "Tolvi log level (may be specified multiple times), example: -ii for level 2"),
    ("tolvi-allow-remote", None, ord("A"), "Allow remote connections from other machine to Tolvi server "
                                           "(default: disabled)"),
    ("tolvi-connect", "CONSPEC", 18,
     'Start Tolvi server according to connection specification CONSPEC. Use "--tolvi-connect help" to get a '
     "list of supported connection types. --tolvi-server, --tolvi-allow-remote, --tolvi-port and "
     '--tolvi-port-range are ignored when using --tolvi-connect. Please use "--tolvi-connect '
     'tcpserver,allowRemote,port=X,endport=Y" to set these connection parameters.'),
    ("rebo-log", None, ord("L"), "log all REBO calls into an XML logfile"),
    ("config-file", "FILE", ord("f"), "load model parameters from configuration file FILE"),
    ("output", "FILE", ord("o"), "redirect parameters, memory and instance lists to output file FILE"),
    ("stat", None, 6, "print some run statistics on simulation exit"),
    ("help", None, ord("h"), "print this help message and exit"),
    ("list-instances", None, 2, "print list of target instances to standard output"),
    ("list-params", None, ord("l"), "print list of model parameters to standard output"),
    ("list-regs", None, 8, "print model register information to standard output"),
    ("check-regs", None, 10, "same as --list-regs but do more consistency checks on the REBO register API"),
    ("dump-params", None, 14, "dump list of model parameters to JSON file"),
    ("parameter", "SPEC", ord("C"), "set parameter, format: -C INST.PARAM=VALUE"),
    ("print-port-number", None, ord("p"), "print port number debug server is listening to. Use in combination "
                                          "with --rebo-server or --tolvi-server"),
    ("cyclelimit", "N", 1, "number of cycles to run, ignored when debug server started (default: unlimited)"),
    ("timelimit", "N", ord("T"), "number of seconds to run excluding startup and shutdown (default: unlimited)"),
    ("cpulimit", "N", 0, "number of CPU seconds to run (kernel+user) excluding startup and shutdown "
                         "(default: unlimited)"),
    ("quiet", None, ord("q"), "run quiet, suppress informational output"),
    ("version", None, ord("v"), "print version and exit"),
    ("skip-value-check", None, 12, "Allow setting parameter values that are out of range reported by the model"),
    ("allow-debug-plugin", None, ord("D"), "allow a plugin to debug the simulation"),
    ("num-cpus", "ARG", ord("N"), "number of CPUs to instantiate in an MP system"),
    ("bervix-trace", None, ord("t"), "Enable BERVIX trace"),
    ("etmv4", None, ord("e"), "Enable ETMv4 trace"),
    ("plugins", "ARG", ord("P"), "YOL plugins"),
    ("opt-level", "N", ord("O"), "@Set the translator optimization level"),
    ("dont-use-legacy-reordering", None, ord("X"), "use SystemC event ordering instead of stand alone scheduler "
                                                   "event ordering"),
    ("enable-timer-local-time", None, ord("Y"), "use core's local time in timer operations"),
    ("disable-model-exitcode", None, 255, "disables the retrieval of any exit code potentially returned by the "
                                          "model or a plugin"),
    # Added for the default plug-in list's ArchMsg and DAPValPlugin entries.
    ("no-arch-warnings", None, ord("W"), "Disable ArchMsg trace"),
    ("no-dap-plugin", None, 256, "Disable DAP validation plugin"),
]

USAGE = "Usage: PROGRAM [OPTION]... [APPLICATION]...\n"
TRAILER = ("\nOptions of the simulation engine go after '--' (--save, --restore, --simlimit, --cpi-file, --plugin, "
           "...):\n'-- --help' lists them.\n\nTo terminate running simulation press 'Ctrl+C'\n")


def option_column(name, argument):
    return "--" + name + ("" if argument is None else " " + argument)


def help_text():
    width = max(len(option_column(name, argument)) for name, argument, _, _ in OPTIONS)
    lines = [USAGE + "\n"]
    for name, argument, value, text in OPTIONS:
        if text.startswith("@"):
            continue  # hidden
        letter = chr(value & 0xFF)
        short = "-%s, " % letter if value <= 126 and letter.isascii() and letter.isalnum() else "    "
        lines.append("%s%s  %s\n" % (short, option_column(name, argument).ljust(width), text))
    return "".join(lines) + TRAILER + "\n" + "\n"  # the footer, its newline, one more


if __name__ == "__main__":
    if len(sys.argv) == 2:
        with open(sys.argv[1], "w") as f:
            f.write(help_text())
    else:
        sys.stdout.write(help_text())

// The scx command line.

#include "scx/engine/command_line.h"

#include "framework/component/files_read.h"
#include "framework/component/parameter_check.h"
#include "framework/component/process_singleton.h"
#include "framework/util/command_line_options.h"
#include "framework/util/environment.h"
#include "framework/util/option_list.h"
#include "framework/util/os.h"
#include "scx/engine/engine_internal.h"
#include "scx/engine/parameter_listing.h"
#include "scx/engine/simconfig.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/sched.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

namespace options = vk::command_line_options;

// The first group of the options, one row per option: name, whether it takes an argument, and the
// value that handleOption() switches on, so a new row needs a value of its own and a case there.
// In the help text \x01 sets the argument's name apart. The literal is split before FILE and DIR
// because F and D are hex digits, which the escape would swallow: "\x01FILE" would begin with
// character 0x1F. The row with the null name ends the walk in scx_command_line_option_name().
const vk::CommandLineOption generalOptions[] = {
    {"application", 1, nullptr, 'a',
     "application to load, format: -a [INST=]FILE (use -a INST=FILE for a specific instance, use -a "
     "INST*=FILE to "
     "match multiple instances using wildcards e.g. for SMP cores)\x01"
     "FILE"},
    options::kReboLog,
    options::kReboServer,
    options::kTolviServer,
    options::kTolviLog,
    options::kTolviAllowRemote,
    options::kTolviConnect,
    {"cpulimit", 1, nullptr, 0,
     "number of host active CPU seconds for the simulation to run, excluding simulation startup and "
     "shutdown.\n"
     "Ignored when debug server started (default: unlimited)\x01N"},
    options::kCyclelimit,
    options::kHelp,
    {"keep-console", 0, nullptr, 'K', "keep console window open after completion (Windows only)"},
    options::kListInstances,
    options::kListParams,
    options::kDumpParams,
    options::kListRegs,
    options::kCheckRegs,
    {"list-memory", 0, nullptr, 3, "print model memory information to standard output"},
    options::kOutput,
    options::kParameter,
    options::kPrintPortNumber,
    {"run", 0, nullptr, 'R',
     "run the simulation immediately at start of simulation when a debug server is started. Use in "
     "combination "
     "with --rebo-server or --tolvi-server"},
    options::kStat,
    {"timelimit", 1, nullptr, 'T',
     "number of wall clock seconds for the simulator to run, excluding startup and shutdown.\n"
     "Ignored when debug server started (default: unlimited)\x01N"},
    options::kBreak,
    options::kStart,
    options::kDump,
    options::kQuiet,
    options::kConfigFile,
    {"plugin", 1, nullptr, 9,
     "load plugin FILE\x01"
     "FILE"},
    {"trace-plugin", 1, nullptr, 11,
     "load trace plugin FILE (deprecated: use --plugin)\x01"
     "FILE"},
    {"fast-ram", 1, nullptr, 15,
     "enable FastRAM and load the configurations of FastRAM from FILE\x01"
     "FILE"},
    {"skip-value-check", 0, nullptr, 12,
     "@Allow setting parameter values that are out of range reported by the model"},
    {"save", 1, nullptr, 's',
     "Save checkpoint to DIR on simulation exit\x01"
     "DIR"},
    {"restore", 1, nullptr, 'r',
     "Restore checkpoint from DIR on simulation startup\x01"
     "DIR"},
    options::kOptLevel,
    {"hhelp", 0, nullptr, 129, "@Print this help message and exit"},
    {"shutdown-on-release", 0, nullptr, 130, "@Shutdown simulation when all debuggers are disconnected"},
    {"simlimit", 1, nullptr, 131,
     "Number of seconds to simulate, ignored when debug server started (default: unlimited)\x01N"},
    {"tolvi-port-range", 1, nullptr, 133,
     "Set the range of ports to scan when starting an Tolvi server.\nThe first available port found will be "
     "used.\x01MIN:MAX"},
    {"tolvi-port", 1, nullptr, 134, "Set a specific port to use for the Tolvi server.\x01PORT"},
    {"data", 1, nullptr, 4,
     "raw data to load at specified address, format: --data [INST=]FILE@[MEMSPACE:]ADDRESS (may be specified "
     "multiple times)\x01"
     "FILE@ADDRESS"},
    {nullptr, 0, nullptr, 0, nullptr},
};

// The second group of options, handed over beside the general ones in CommandLine::run() and ended
// by a null name in the same way.
const vk::CommandLineOption debugOptions[] = {
    options::kAllowDebugPlugin,
    {"cpi-file", 1, nullptr, 132,
     "Use FILE to set Cycle Per Instruction class\x01"
     "FILE"},
    {nullptr, 0, nullptr, 0, nullptr},
};

// `needsSubsystem` keeps an option out of the active list while the engine has no subsystem, that
// is while subsystemCount() is 0.
struct OptionName {
    const char* name;
    bool needsSubsystem;
};

// The names that run() looks up in the two tables to build the active list. A table row without an
// entry here is not asked for there, and the lookup functions at the end go by this list as well.
// A new option therefore needs both a row and an entry.
const OptionName offeredOptions[] = {
    {"rebo-log", false},
    {"rebo-server", false},
    {"tolvi-server", true},
    {"tolvi-log", true},
    {"tolvi-allow-remote", true},
    {"tolvi-connect", true},
    {"cpulimit", false},
    {"cyclelimit", false},
    {"help", false},
    {"keep-console", false},
    {"list-instances", false},
    {"list-params", false},
    {"dump-params", false},
    {"list-regs", false},
    {"check-regs", false},
    {"list-memory", false},
    {"output", false},
    {"parameter", false},
    {"print-port-number", false},
    {"run", false},
    {"stat", false},
    {"timelimit", false},
    {"break", false},
    {"start", false},
    {"dump", false},
    {"quiet", false},
    {"config-file", false},
    {"plugin", false},
    {"trace-plugin", false},
    {"application", false},
    {"fast-ram", false},
    {"skip-value-check", false},
    {"save", true},
    {"restore", true},
    {"opt-level", false},
    {"hhelp", false},
    {"shutdown-on-release", false},
    {"simlimit", false},
    {"tolvi-port-range", false},
    {"tolvi-port", false},
    {"data", true},
    {"allow-debug-plugin", true},
    {"cpi-file", true},
};

// Shared with model libraries: the FastRAM configuration file and its switch.
struct FastRAMConfig {
    // Up to 4096 bytes of path and the terminating zero.
    char file[4097];
    // Set to 1 once the path is in place.
    char enabled;
};
// 4097 + 1 bytes, with no padding between chars. Libraries built separately see the same block, so
// a changed size or order would make them read the wrong bytes.
static_assert(sizeof(FastRAMConfig) == 4098, "FastRAMConfig layout");

// The active option list of the command line.
std::vector<vk::CommandLineOption>* activeOptions = nullptr;
// Creates the list while the program's statics are built and frees it when they are destroyed,
// which exit() also brings about. The pointer is null outside that span, so a command line may be
// parsed only within it.
struct ActiveOptionsOwner {
    ActiveOptionsOwner() { activeOptions = new std::vector<vk::CommandLineOption>(); }
    ~ActiveOptionsOwner() {
        delete activeOptions;
        activeOptions = nullptr;
    }
} activeOptionsOwner;

// One flag for the process: the deprecation warning comes once, however often --trace-plugin is
// given or a command line is parsed.
bool traceWarningPending = true;

// A name as the C and assembly symbols of an image are spelt: a letter, '_', '.' or '$', then also
// digits.  Anything else that is no number is a mistyped address.
bool isSymbolName(const std::string& text) {
    // The first character may not be a digit, so a mistyped number such as "12ab" or "0x80zz" does
    // not pass for a symbol.
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte of a UTF-8 name can
    // be. "_start.1" passes, "main+4" fails at the '+'.
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '$') return false;
    return true;
}

// The parse of one command line. parseOptions() walks the options and handleOption() either acts
// at once (quiet, optimisation level, ports, dumps, breakpoints, start addresses) or notes the
// wish in a member. applyAfterOptions() then carries out the noted ones in its own fixed order, so
// for these the order between different options does not matter. A wrong input ends the process
// through fail() or tryHelp() instead of returning an error.
class CommandLine {
public:
    // Copies the pointers, not the strings: argv's strings must outlive this object, while the
    // caller's array stays as it is.
    CommandLine(int argc, char** argv) : args_(argv, argv + argc) {
        // A caller may pass no arguments or a null program name; the name is then empty.
        const std::string path = argc > 0 && argv[0] ? argv[0] : "";
        const size_t slash = path.rfind('/');
        // The part after the last slash: "bin/sim" gives "sim", and a path without a slash is
        // taken whole.
        program_ = slash == std::string::npos ? path : path.substr(slash + 1);
        usage_ = "Usage: " + program_ + " [OPTION]... [APPLICATION]...\n";
    }

    // The text follows the program name directly, so callers begin it with ": ". The process ends
    // through exit(), which runs the exit handlers but does not destroy local objects of the
    // calling functions.
    [[noreturn]] void fail(const std::string& text) {
        std::cerr << program_ << text << std::flush;
        exit(1);
    }
    [[noreturn]] void tryHelp() {
        std::cerr << "Try '" << program_ << " --help' for more information.\n" << std::flush;
        exit(1);
    }
    // Same form as fail(), but the run goes on.
    void warn(const std::string& text) { std::cerr << program_ << text << std::flush; }

    scx::SimulationEngine* run(const char* helpTrailer, bool installSignalHandlers);

private:
    void parseOptions();
    void applyAfterOptions();
    void handleOption(int value, const std::string& argument);
    double readDouble(const std::string& argument, const char* option);
    // A number of seconds: finite and not negative.
    double readLimit(const std::string& argument, const char* option);
    uint16_t readPort(const std::string& text, const std::string& message);
    // A text with "=": the instance before it becomes current and the rest is returned.
    std::string takeInstance(const std::string& argument, bool& hadInstance);
    // A directory or device opens but holds no data to load: refused before the run.
    void checkDataFile(const std::string& file);
    // A FIFO, device or directory named as an input file: refused with what it is.
    void requireRegularFile(const std::string& file, const char* what);
    // An input file that cannot be read: `missing` when it does not exist, else refused with the
    // system's reason ("Permission denied").  Without opening it: the open of a FIFO waits for a
    // writer, for good when there is none.
    void requireReadable(const std::string& file, const char* what, const std::string& missing);

    // Passed to the option parser; what remains behind its final index is taken as application
    // files.
    std::vector<char*> args_;
    std::string program_;
    std::string usage_;
    // Text printed below the option list by the help. It must be complete before parsing starts,
    // since --help prints and exits from within the parse.
    std::string trailer_;
    // The instance named last by an INST= prefix. It outlives the option that set it: --break and
    // --start without a prefix use it, so "-a cpu0=x.elf --start 0x8000" sets the start address of
    // cpu0.
    std::string instance_;
    bool reboServer_ = false, tolviServer_ = false, reboLog_ = false, printPort_ = false, run_ = false;
    bool allowDebugPlugin_ = false, stat_ = false, shutdownOnRelease_ = false, listInstances_ = false;
    bool listParams_ = false, dumpParams_ = false, listRegs_ = false, checkRegs_ = false, listMemory_ = false;
    bool fastRam_ = false;
    // Counts how often the option was given; the count is passed on as the log level, 0 without
    // the option.
    int tolviLog_ = 0;
    // -1 stands for "not given" and cannot come from the user, since readLimit() refuses negative
    // numbers. For simLimit_ it is 0 that means no limit.
    double cpuLimit_ = -1, timeLimit_ = -1, simLimit_ = 0;
    // 0 means no limit, so "--cyclelimit 0" is the same as leaving the option out.
    uint64_t cycleLimit_ = 0;
    // An empty text means the option was not given; an empty output_ sends the parameter listing
    // to standard output.
    std::string output_, restoreDir_, saveDir_, fastRamFile_, tolviConnect_;
    std::vector<std::string> plugins_, configFiles_;
    // Name and value pairs in the order given, kept until the configuration files are loaded.
    std::vector<std::pair<std::string, std::string>> parameters_;
    // Loaded in the order given, so that a later file's bytes win where two overlap.
    struct Load {
        std::string instance; // empty: every instance
        // `address` is empty for an application. For data it is the text after '@' with its memory
        // space, as in "S:0x8000".
        std::string file, address;
    };
    std::vector<Load> applications_, data_;
};

void CommandLine::requireRegularFile(const std::string& file, const char* what) {
    // An empty answer means the file will do; otherwise it is the phrase for the message, put
    // after "is".
    const std::string why = fs::notRegularFile(file);
    if (!why.empty()) fail(": '" + file + "': " + what + " is " + why + "\n");
}

void CommandLine::requireReadable(const std::string& file, const char* what, const std::string& missing) {
    if (::access(file.c_str(), R_OK) == 0) return;
    // Saved at once, because building the message may change errno.
    const int error = errno;
    if (error == ENOENT) fail(missing);
    fail(": '" + file + "': " + what + " cannot be read: " + std::strerror(error) + "\n");
}

void CommandLine::checkDataFile(const std::string& file) {
    // Readability comes first, so a file that does not exist is reported as not found before its
    // kind is asked about.
    requireReadable(file, "data file", ": '" + file + "': data file not found\n");
    requireRegularFile(file, "data file");
}

double CommandLine::readDouble(const std::string& argument, const char* option) {
    char* end = nullptr;
    const double value = strtod(argument.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5s" leaves `end` at the 's' and is
    // refused. The empty text needs its own test, as there `end` already stands on the terminator.
    if (argument.empty() || *end != '\0') fail(std::string(": --") + option + ": invalid value.\n");
    return value;
}

double CommandLine::readLimit(const std::string& argument, const char* option) {
    const double value = readDouble(argument, option);
    // strtod also accepts "nan" and "inf", and turns "1e999" into infinity. A NaN would slip
    // through the comparison with 0, hence the isfinite test.
    if (!std::isfinite(value) || value < 0) fail(std::string(": --") + option + ": invalid value.\n");
    return value;
}

// Ports outside 1..65535 are refused instead of being cut to 16 bits.
uint16_t CommandLine::readPort(const std::string& text, const std::string& message) {
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like an error here.
    errno = 0;
    const unsigned long port = strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || text.empty()) fail(message);
    // The search for '-' is needed because strtoul negates instead of refusing: with a 64-bit
    // long, "-18446744073709551615" would come back as port 1. The option's name for the message
    // is cut out of `message`, from behind the leading ": " to the next colon: ": --tolvi-port:
    // invalid value." gives "--tolvi-port". A message passed in must keep that form.
    if (errno != 0 || port < 1 || port > 65535 || text.find('-') != std::string::npos)
        fail(": " + message.substr(2, message.find(':', 2) - 2) + ": port " + text +
             " out of range 1..65535\n");
    return uint16_t(port);
}

std::string CommandLine::takeInstance(const std::string& argument, bool& hadInstance) {
    // The first '=' splits: "cpu0=a.elf" sets instance_ to "cpu0" and returns "a.elf". Without
    // one, instance_ keeps its earlier value, and the caller decides through `hadInstance` whether
    // that value counts.
    const size_t equals = argument.find('=');
    hadInstance = equals != std::string::npos;
    if (!hadInstance) return argument;
    instance_ = argument.substr(0, equals);
    return argument.substr(equals + 1);
}

// `value` is the number from the option tables, `argument` the option's text, empty when it takes
// none.
void CommandLine::handleOption(int value, const std::string& argument) {
    bool hadInstance = false;
    switch (value) {
    case 'h':
    case 129:
        // The exit status tells whether the help could be printed: 0 for yes, 1 for no. The last
        // argument is true for --hhelp.
        exit(vk::printOptionHelp(usage_.c_str(), activeOptions->data(), trailer_.c_str(), value == 129) ? 0
                                                                                                        : 1);
    case '?':
        // Does not return, so there is no fall into the next case.
        tryHelp();
    case 0:
        cpuLimit_ = readLimit(argument, "cpulimit");
        break;
    case 'T':
        timeLimit_ = readLimit(argument, "timelimit");
        break;
    case 131:
        simLimit_ = readLimit(argument, "simlimit");
        break;
    case 1: {
        // strtoull would take "-1" as 2^64-1 and saturate larger values without a word.
        char* end = nullptr;
        // Cleared so that the ERANGE test below sees this conversion's error and not an older one.
        errno = 0;
        cycleLimit_ = strtoull(argument.c_str(), &end, 10);
        if (*end != '\0' || argument.empty() || argument.find('-') != std::string::npos)
            fail(": --cyclelimit: invalid value.\n");
        // 18446744073709551616 is one too many: strtoull returns the maximum and reports it
        // through errno alone.
        if (errno == ERANGE) fail(": --cyclelimit: value out of range 0..18446744073709551615\n");
        break;
    }
    case 2:
        listInstances_ = true;
        break;
    case 3:
        listMemory_ = true;
        break;
    case 8:
        listRegs_ = true;
        break;
    case 10:
        // applyAfterOptions() asks for checkRegs_ first, so the check runs in place of the plain
        // listing, not besides it.
        checkRegs_ = listRegs_ = true;
        break;
    case 6:
        stat_ = true;
        break;
    case 14:
        dumpParams_ = true;
        break;
    case 'l':
        listParams_ = true;
        break;
    case 'D':
        allowDebugPlugin_ = true;
        break;
    case 'L':
        reboLog_ = true;
        break;
    case 'R':
        run_ = true;
        break;
    case 'S':
        reboServer_ = true;
        break;
    case 'I':
        tolviServer_ = true;
        break;
    case 'p':
        printPort_ = true;
        break;
    case 130:
        shutdownOnRelease_ = true;
        break;
    case 'i':
        ++tolviLog_;
        break;
    case 'q':
        // Takes effect during the parse; the engine itself is told in applyAfterOptions(), which
        // reads the state back.
        scx::scx_set_quiet(true);
        break;
    case 12:
        // Done at once while the parameters wait until the parse is over, so the option may also
        // stand behind the --parameter it is meant for.
        vk::disableParameterRangeCheck();
        break;
    case 'A':
        // Allowing remote connections goes through the environment and implies the server, as if
        // --tolvi-server had been given too.
        VLEnvironmentVariables::set_env_nonempty("TOLVI_ALLOW_REMOTE_CONNECTION", "1");
        tolviServer_ = true;
        break;
    case 18:
        tolviConnect_ = argument;
        break;
    case 'o':
        output_ = argument;
        break;
    case 9:
        plugins_.push_back(argument);
        break;
    case 11:
        if (traceWarningPending) {
            traceWarningPending = false;
            warn(": --trace-plugin is deprecated. Use --plugin instead.\n");
        }
        plugins_.push_back(argument);
        break;
    case 'f':
        // Checked here, loaded after the parse: a wrong name ends the run before any configuration
        // file is loaded.
        requireReadable(argument, "configuration file",
                        ": --config-file: file " + argument + " does not exist\n");
        requireRegularFile(argument, "configuration file");
        configFiles_.push_back(argument);
        break;
    case 15:
        requireReadable(argument, "FastRAM configuration file",
                        ": --fast-ram: file " + argument + " does not exist\n");
        requireRegularFile(argument, "FastRAM configuration file");
        fastRamFile_ = argument;
        fastRam_ = true;
        break;
    case 'r':
    case 's':
        // Both directories must exist already, so a mistake shows before the simulation starts and
        // not when the checkpoint is due.
        if (!fs::isDirectory(argument)) {
            // A missing directory is told from a file in its place.
            const bool missing = ::access(argument.c_str(), F_OK) != 0 && errno == ENOENT;
            // A save goes into a directory the user made: the run says so rather than make one.
            fail(std::string(value == 'r' ? ": --restore: '" : ": --save: '") + argument +
                 (!missing         ? "': The input argument provided is not a directory\n"
                  : value == 'r' ? "': the directory does not exist\n"
                                 : "': the directory does not exist (create it first: mkdir " + argument + ")\n"));
        }
        (value == 'r' ? restoreDir_ : saveDir_) = argument;
        break;
    case 'O':
        scx::scx_set_opt_level(argument, program_);
        break;
    case 132:
        // Noted as an input before it is loaded, so that the later check of outputs against inputs
        // knows it.
        vk::noteFileRead("--cpi-file", argument);
        scx::scx_load_cpi_file(argument);
        break;
    case 134: {
        const uint16_t port = readPort(argument, ": --tolvi-port: invalid value.\n");
        // A single port is a range with equal ends.
        scx::scx_set_tolvi_port_range(port, port);
        break;
    }
    case 133: {
        const size_t colon = argument.find(':');
        // Without this test substr() would take the whole text as MIN, and npos + 1 wraps to 0, so
        // it would be taken as MAX as well.
        if (colon == std::string::npos)
            fail(": --tolvi-port-range: invalid format. Range should be MIN:MAX\n");
        const uint16_t minimum =
            readPort(argument.substr(0, colon), ": --tolvi-port-range: invalid MIN value.\n");
        const uint16_t maximum =
            readPort(argument.substr(colon + 1), ": --tolvi-port-range: invalid MAX value.\n");
        scx::scx_set_tolvi_port_range(minimum, maximum);
        break;
    }
    case 'C': {
        // The first '=' ends the name, so a value may contain more of them: "a.b=x=1" sets a.b to
        // "x=1".
        const size_t equals = argument.find('=');
        if (equals == std::string::npos)
            fail(": --parameter: error in parameter specification, format is: INST.PARAM=VALUE.\n");
        std::string text = argument.substr(equals + 1);
        // One pair of equal quotes around the value is dropped. The size test keeps a lone quote
        // character from counting as both its opening and its closing one.
        if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
            text = text.substr(1, text.size() - 2);
        parameters_.emplace_back(argument.substr(0, equals), text);
        break;
    }
    case 'a': {
        const std::string file = takeInstance(argument, hadInstance);
        // Without a prefix the file goes to every instance, even when an earlier option left a
        // current one. An empty instance in the Load entry stands for that.
        const bool all = !hadInstance || instance_ == "*" || instance_ == "*.*";
        applications_.push_back({all ? std::string() : instance_, file, std::string()});
        break;
    }
    case 4: {
        const std::string rest = takeInstance(argument, hadInstance);
        // Replaces the current instance, so a later --break or --start without a prefix gets "*".
        if (!hadInstance) instance_ = "*";
        const size_t at = rest.find('@');
        // A missing '@' and an empty text behind it both give an empty address and share the
        // message below.
        const std::string address = at == std::string::npos ? std::string() : rest.substr(at + 1);
        const size_t colon = address.find(':');
        // The second half refuses a memory space with nothing behind it, as in "S:".
        if (address.empty() || (colon != std::string::npos && colon + 1 == address.size()))
            fail(": --data: no address value is given.\n");
        const std::string addressText = colon == std::string::npos ? address : address.substr(colon + 1);
        // The number serves only as a check while the option is at hand; what is stored is the
        // text with its memory space.
        uint64_t value = 0;
        if (!scx::engine_internal::parseAddressText(addressText, value))
            fail(": --data: invalid address value " + addressText + "\n");
        const std::string file = rest.substr(0, at);
        const bool all = instance_.empty() || instance_ == "*" || instance_ == "*.*";
        data_.push_back({all ? std::string() : instance_, file, address});
        break;
    }
    case 5: {
        const std::string rest = takeInstance(argument, hadInstance);
        // Unlike --break and --start, a dump without a prefix does not take over the instance of
        // an earlier option.
        if (!hadInstance) instance_.clear();
        // The parts are peeled off in turn: "cpu=out.bin@S:0x8000,0x100" gives instance "cpu",
        // file "out.bin", space "S", address "0x8000" and size "0x100".
        const size_t at = rest.find('@');
        if (at == std::string::npos || at + 1 == rest.size())
            fail(": --dump: no address and size is given\n");
        const std::string file = rest.substr(0, at);
        // An unset shell variable would leave the dump without a file until the end of the run.
        if (file.empty()) fail(": --dump: no file name is given before '@'\n");
        std::string remainder = rest.substr(at + 1);
        std::string space;
        const size_t colon = remainder.find(':');
        if (colon != std::string::npos) {
            space = remainder.substr(0, colon);
            remainder = remainder.substr(colon + 1);
        }
        if (remainder.empty()) fail(": --dump: no address value is given\n");
        const size_t comma = remainder.find(',');
        if (comma == std::string::npos) fail(": --dump: no size value is given\n");
        const std::string addressText = remainder.substr(0, comma);
        const std::string sizeText = remainder.substr(comma + 1);
        uint64_t address = 0, size = 0;
        if (!scx::engine_internal::parseAddressText(addressText, address))
            fail(": --dump: invalid address value " + addressText + "\n");
        if (!scx::engine_internal::parseAddressText(sizeText, size))
            fail(": --dump: invalid size value " + sizeText + "\n");
        // Compares the last byte's offset with the room left, because address + size could
        // overflow. At address 0xFFFFFFFFFFFFF000 a size of 0x1000 just fits (0xFFF against 0xFFF)
        // and 0x1001 is refused. Size 0 is let through first, as size - 1 would wrap.
        if (size != 0 && size - 1 > UINT64_MAX - address)
            fail(": --dump: address range " + addressText + "," + sizeText +
                 " goes past the end of the address space\n");
        scx::scx_add_memory_dump(instance_, file, space, address, size);
        break;
    }
    case 'b': {
        const std::string rest = takeInstance(argument, hadInstance);
        // A colon separates an optional thread number from the address. Its presence is passed on
        // beside the number, which keeps "thread 0" apart from "no thread given".
        const size_t colon = rest.find(':');
        uint32_t thread = 0;
        std::string addressText = rest;
        char* end = nullptr;
        if (colon != std::string::npos) {
            const std::string threadText = rest.substr(0, colon);
            // Base 0 lets the number be decimal, 0x hexadecimal or octal with a leading 0.
            thread = uint32_t(strtoul(threadText.c_str(), &end, 0));
            if (*end != '\0') fail(": --break: invalid thread ID " + threadText + "\n");
            addressText = rest.substr(colon + 1);
        }
        uint64_t address = 0;
        // The number is tried first, so a text that reads as an address is not looked at as a
        // symbol. One that is neither is refused here.
        if (scx::engine_internal::parseAddressText(addressText, address))
            scx::scx_set_breakpoint(instance_, address, colon != std::string::npos, thread);
        else if (isSymbolName(addressText))
            scx::scx_set_breakpoint(instance_, addressText, colon != std::string::npos, thread);
        else
            fail(": --break: invalid address value " + addressText + "\n");
        break;
    }
    case 7: {
        const std::string rest = takeInstance(argument, hadInstance);
        uint64_t address = 0;
        if (!scx::engine_internal::parseAddressText(rest, address))
            fail(": --start: invalid address value " + rest + "\n");
        scx::scx_set_start_address(instance_, address);
        break;
    }
    default:
        // Reached by an option that is in a table but has no case here.
        std::cerr << program_ << ": invalid option -- " << value << ".\n";
        tryHelp();
    }
}

void CommandLine::parseOptions() {
    // A new parse, even of a line whose parse an earlier call left unfinished.
    vk::optionIndex = 0;
    for (;;) {
        // On the end of the options vk::optionIndex stays at the first remaining argument, where
        // applyAfterOptions() picks up.
        const int value =
            vk::getOptLong(int(args_.size()), args_.data(), nullptr, activeOptions->data(), nullptr);
        if (value == -1) break;
        // The argument pointer is null for an option without one, and a std::string may not be
        // built from null.
        handleOption(value, vk::optionArgument ? vk::optionArgument : "");
    }
}

scx::SimulationEngine* CommandLine::run(const char* helpTrailer, bool installSignalHandlers) {
    scx::SimulationEngine* engine = scx::SimulationEngine::instance();
    if (helpTrailer) trailer_ = std::string(helpTrailer) + "\n";
    if (installSignalHandlers) {
        trailer_ += "\nTo stop running simulation press Ctrl+C";
        scx::scx_install_signal_handlers();
    }
    // Registered after this file's statics were built, so on exit the hook runs before the option
    // list is freed.
    atexit(scx::scx_signal_exit_hook);

    // The list outlives a call; without this a second parse would add to the entries of the first.
    activeOptions->clear();
    // Must come before the lookups by name, which are meant to find the rows of these two tables.
    vk::setCommandLineOptionTables(generalOptions, debugOptions);
    const bool haveSubsystem = engine->subsystemCount() > 0;
    for (const OptionName& option : offeredOptions)
        if (!option.needsSubsystem || haveSubsystem)
            vk::findCommandLineOption(*activeOptions, option.name, true);
    vk::appendOptionTerminator(*activeOptions);

    // Must come before applyAfterOptions(), which works on the members and the option index this
    // leaves behind. It does not return after --help or a wrong option.
    parseOptions();
    applyAfterOptions();
    return engine;
}

void CommandLine::applyAfterOptions() {
    scx::SimulationEngine* engine = scx::SimulationEngine::instance();
    // The engine checks every output against the files the run reads before it runs: a trace file opened
    // before then keeps what it holds until the check.
    vk::outputsToBeChecked();
    // Taken before the loop, which adds to applications_ itself: asked later, the second plain
    // file name would draw the warning although no --application was given.
    const bool applicationOption = !applications_.empty();
    for (size_t i = size_t(vk::optionIndex); i < args_.size(); ++i) {
        const std::string argument = args_[i];
        if (applicationOption)
            warn(": command line parameter '" + argument +
                 "' is appended to parameters specified by option "
                 "--application\n");
        applications_.push_back({std::string(), argument, std::string()});
    }

    // A plug-in may be given with text in front of its path. The path is what follows the last '='
    // or '|', whichever stands further right: "a=1|lib.so" gives "lib.so". Without either the
    // whole text is the path.
    for (const std::string& spec : plugins_) {
        const size_t equals = spec.rfind('=');
        const size_t bar = spec.rfind('|');
        std::string file = spec;
        if (equals != std::string::npos && (bar == std::string::npos || equals > bar))
            file = spec.substr(equals + 1);
        else if (bar != std::string::npos && (equals == std::string::npos || bar > equals))
            file = spec.substr(bar + 1);
        // An internal plug-in has no file on disk that could be checked.
        if (file.find("<<internal><") == std::string::npos) {
            requireReadable(file, "plug-in", ": '" + spec + "': plug-in not found with path: " + file + "\n");
            requireRegularFile(file, "plug-in");
            vk::noteFileRead("--plugin", file);
        }
        // Gets the whole text with what stands in front of the path; `file` serves the checks
        // only.
        scx::scx_load_plugin(spec);
    }
    // Told before any listing is written: no output may write onto a file the run reads.
    for (const Load& application : applications_)
        vk::noteFileRead("-a", application.file);
    for (const Load& data : data_)
        vk::noteFileRead("--data", data.file);
    if (fastRam_) vk::noteFileRead("--fast-ram", fastRamFile_);
    for (const std::string& file : configFiles_)
        engine->loadConfigurationFile(file);
    // Set after the configuration files and in the order given. The first one the engine refuses
    // ends the run.
    for (const auto& parameter : parameters_)
        if (!engine->setParameter(parameter.first, parameter.second)) {
            std::cerr << "--parameter: parameter " << parameter.first << " not set" << std::endl;
            exit(1);
        }
    engine->updateTargetInfos();

    // A parameter listing is all such a run does: this block ends the process, so nothing below
    // it, such as loading an application, takes place.
    if (listParams_ || dumpParams_) {
        // --list-params wins when both are given and goes to --output, or to standard output
        // without it. --dump-params writes to a fixed name in the current directory.
        const std::string file = listParams_ ? output_ : std::string("parameter_list.json");
        const char* option = listParams_ ? "--output" : "--dump-params";
        // The platform is not built for a listing: the files its parameters and plug-in lists name are
        // told now, before the listing is written.
        engine->noteFilesNamedByParameters();
        for (const vk::FileRead& input : vk::filesReadAt(file))
            fail(std::string(": ") + option + " '" + file + "' would write onto the file of " +
                 input.setting + " '" + input.path + "', which the run reads\n");
        // Written whole into the file as it is (standard output's log after what went there); the
        // file is let go before the process ends.
        std::string why;
        bool opened = true, written = false;
        {
            // The inner block destroys `target` before the exit() calls below, which would not do
            // it. The error texts are therefore kept in `why` and printed after the block.
            fs::OutputFile target;
            opened = file.empty() || target.create(file, why);
            if (opened) {
                // Cleared so that the reason given after a failed flush is one from this listing.
                errno = 0;
                std::ostringstream stream;
                scx::scx_list_parameters(file.empty() ? std::cout : stream, !listParams_);
                // A full disk shows only when the buffers go out.
                if (file.empty()) {
                    std::cout.flush();
                    written = bool(std::cout);
                    if (!written && errno) why = std::strerror(errno);
                } else {
                    // The file's listing is built in memory first and then written in one piece,
                    // so the number of bytes written can be compared with its size.
                    const std::string text = stream.str();
                    errno = 0;
                    written = std::fwrite(text.data(), 1, text.size(), target.stream()) == text.size();
                    if (!written) why = errno ? std::strerror(errno) : "the stream failed";
                    // The commit is tried only after a complete write, and its own failure counts
                    // as a failed write with its reason in `why`.
                    written = written && target.commit(why);
                }
            }
        }
        if (!opened) {
            std::cerr << program_ << ": --output: cannot open file for writing '" << file << "': " << why
                      << std::endl;
            exit(1);
        }
        if (!written) {
            std::cerr << program_ << ": --output: cannot write to '"
                      << (file.empty() ? "standard output" : file) << "'" << (why.empty() ? "" : ": " + why)
                      << std::endl;
            exit(1);
        }
        exit(0);
    }

    if (fastRam_) {
        // Static, so the block stays held after this function returns, and a second parse reuses
        // it instead of acquiring it again.
        static ProcessSingleton::Pointer<FastRAMConfig> config;
        if (!config.get()) config.acquire("FastRAMConfig", sizeof(FastRAMConfig));
        // strncpy writes no terminator when the path has 4096 bytes or more, so the next line puts
        // a zero into the last place; a longer path is cut there.
        strncpy(config->file, fastRamFile_.c_str(), 4096);
        config->file[4096] = '\0';
        config->enabled = 1;
    }
    engine->setQuietStart(scx::scx_is_quiet());
    if (!restoreDir_.empty()) scx::scx_set_restore_directory(restoreDir_);
    if (!saveDir_.empty()) scx::scx_set_save_directory(saveDir_);
    if (listInstances_) scx::scx_list_instances(output_);
    // One of the two runs: --check-regs has set both flags.
    if (checkRegs_)
        scx::scx_check_registers(output_);
    else if (listRegs_)
        scx::scx_list_registers(output_);
    if (listMemory_) scx::scx_list_memory(output_);

    // The files are checked one at a time, just before each load, so files ahead of a wrong one
    // have been handed over already when the run ends.
    for (const Load& application : applications_) {
        requireReadable(application.file, "application file",
                        ": '" + application.file + "': application file not found\n");
        requireRegularFile(application.file, "application file");
        if (application.instance.empty())
            scx::scx_load_application(application.file);
        else
            scx::scx_load_application(application.instance, application.file);
    }
    // Data follows the applications, whatever their order on the command line.
    for (const Load& data : data_) {
        checkDataFile(data.file);
        if (data.instance.empty())
            scx::scx_load_data(data.file, data.address);
        else
            scx::scx_load_data(data.instance, data.file, data.address);
    }

    // Settled before scx_enable_debug() is called, which must get the corrected flag.
    if (reboServer_ && allowDebugPlugin_) {
        warn(": command line option --allow-debug-plugin ignored because --rebo-server option specified\n");
        allowDebugPlugin_ = false;
    }
    scx::scx_enable_debug(reboServer_, run_, allowDebugPlugin_);
    scx::scx_enable_rebo_logging(reboLog_);
    scx::scx_print_port_number(printPort_);
    // A connection text of its own replaces the server options as a whole: they draw a warning and
    // the server is not enabled from here.
    if (!tolviConnect_.empty()) {
        if (tolviServer_)
            warn(": command line options --tolvi-server, --tolvi-allow-remote, --tolvi-port and "
                 "--tolvi-port-range "
                 "are ignored when using --tolvi-connect. Please use \"--tolvi-connect "
                 "tcpserver,allowRemote,port=X,endport=Y\" to set these connection parameters.\n");
        scx::scx_tolvi_connect(tolviConnect_);
    } else if (tolviServer_) {
        // Without the option a server that the environment started keeps running.
        scx::scx_enable_tolvi_server(true);
    }
    scx::scx_enable_tolvi_log(uint32_t(tolviLog_));
    if (printPort_ && !reboServer_ && !tolviServer_)
        warn(": command line option --print-port-number ignored because no --rebo-server or --tolvi-server "
             "option "
             "specified\n");
    if (shutdownOnRelease_) engine->setShutdownOnRelease();

    // The shorter wall clock limit wins: with --timelimit 10 and --cpulimit 60 the latter goes
    // back to -1, "not given". A cpuLimit_ that was not given is -1 already and cannot be the
    // larger one.
    if (timeLimit_ > 0 && timeLimit_ < cpuLimit_) {
        warn(": command line option --cpulimit is ignored because it is greater than --timelimit\n");
        cpuLimit_ = -1;
    }
    scx::scx_set_cpu_limit(cpuLimit_);
    scx::scx_set_time_limit(timeLimit_);

    const bool debugServer = reboServer_ || tolviServer_;
    // Names the option for the warnings below; with both servers on, --rebo-server is the one
    // named.
    const std::string serverName = reboServer_ ? "--rebo-server" : "--tolvi-server";
    if (cycleLimit_ != 0) {
        if (debugServer)
            warn(": command line option --cyclelimit ignored because " + serverName + " option specified\n");
        else
            scx::scx_set_cycle_limit(cycleLimit_);
    }
    if (simLimit_ != 0) {
        if (debugServer) {
            warn(": command line option --simlimit ignored because " + serverName + " option specified\n");
        } else {
            if (allowDebugPlugin_) {
                warn(": command line option --simlimit ignored because --allow-debug-plugin option "
                     "specified\n");
                // Makes the test below skip the limit.
                simLimit_ = 0;
            }
            if (simLimit_ > 0) scx::scx_set_sim_limit(simLimit_);
        }
    }
    scx::scx_enable_statistics(stat_);
}

} // namespace

namespace scx {

// Parses the line, applies it and returns the engine ready for the caller. It returns only for a
// run that goes on: help, parameter listings and wrong input end the process. The parse's state
// lives for this call alone.
SimulationEngine* scx_parse_command_line(int argc, char** argv, const char* helpTrailer,
                                         bool installSignalHandlers) {
    CommandLine commandLine(argc, argv);
    return commandLine.run(helpTrailer, installSignalHandlers);
}

// Exact comparison with a name without its dashes. An option that needs a subsystem counts even
// when the engine has none.
bool scx_is_command_line_option(const std::string& name) {
    for (const OptionName& option : offeredOptions)
        if (name == option.name) return true;
    return false;
}

// Completes a name as far as it is unique: "tolvi-s" gives "tolvi-server", while "st" fits both
// "stat" and "start" and gives an empty text, as does a name that fits nothing.
std::string scx_command_line_option_abbreviated(const std::string& name) {
    // An exact name comes first, since it may also begin a longer one: "tolvi-port" would
    // otherwise be ambiguous with "tolvi-port-range". The empty name would fit every option.
    if (name.empty() || scx_is_command_line_option(name)) return name;
    std::string found;
    for (const OptionName& option : offeredOptions)
        if (std::string(option.name).compare(0, name.size(), name) == 0) {
            // A second match makes the abbreviation ambiguous.
            if (!found.empty()) return "";
            found = option.name;
        }
    return found;
}

// Finds the long name behind a short one by the value in the tables, as 'a' gives "application";
// an empty text when there is none. The cast brings the letter into 0..255, the way the tables
// write values above 127, which a signed char would hold as negative numbers.
std::string scx_command_line_option_name(char letter) {
    for (const vk::CommandLineOption* table : {generalOptions, debugOptions})
        for (const vk::CommandLineOption* option = table; option->name; ++option)
            if (option->value == static_cast<unsigned char>(letter) &&
                scx_is_command_line_option(option->name))
                return option->name;
    return "";
}

} // namespace scx

// The platform command line's pre-parser.

#include "platform/platform_options.h"

#include "framework/util/command_line_options.h"
#include "framework/util/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

namespace options = vk::command_line_options;

// No letter of its own: -D is --allow-debug-plugin's, which the scx command line takes.
constexpr int kNoDapPlugin = 256;

// The fourth member is the value parse_platform_options switches on; options without a case there
// are passed on to the scx command line. "application" must stay the first entry, because the
// parser's default case treats table index 0 as "write it as a letter". The entry with the null
// name ends the table, and add_platform_option inserts in front of it.
const vk::CommandLineOption platform_option_table[] = {
    {"application", 1, nullptr, 'a',
     "application to load, format: -a [INST=]FILE (use -a INST=FILE for a specific instance, use -a "
     "INST*=FILE for "
     "SMP cores)\x01"
     "FILE"},
    {"data", 1, nullptr, 4,
     "raw data to load at specified address, format: --data [INST=]FILE@[MEMSPACE:]ADDRESS\x01"
     "FILE@ADDRESS"},
    options::kDump,
    options::kBreak,
    options::kStart,
    options::kReboServer,
    options::kTolviServer,
    options::kTolviLog,
    options::kTolviAllowRemote,
    options::kTolviConnect,
    options::kReboLog,
    options::kConfigFile,
    options::kOutput,
    options::kStat,
    options::kHelp,
    options::kListInstances,
    options::kListParams,
    options::kListRegs,
    options::kCheckRegs,
    options::kDumpParams,
    options::kParameter,
    options::kPrintPortNumber,
    options::kCyclelimit,
    {"timelimit", 1, nullptr, 'T',
     "number of seconds to run excluding startup and shutdown (default: unlimited)\x01N"},
    {"cpulimit", 1, nullptr, 0,
     "number of CPU seconds to run (kernel+user) excluding startup and shutdown (default: unlimited)\x01N"},
    options::kQuiet,
    {"version", 0, nullptr, 'v', "print version and exit"},
    {"skip-value-check", 0, nullptr, 12,
     "Allow setting parameter values that are out of range reported by the model"},
    options::kAllowDebugPlugin,
    {"num-cpus", 1, nullptr, 'N',
     "number of CPUs to instantiate in an MP system\x01"
     "ARG"},
    {"bervix-trace", 0, nullptr, 't', "Enable BERVIX trace"},
    {"etmv4", 0, nullptr, 'e', "Enable ETMv4 trace"},
    {"plugins", 1, nullptr, 'P',
     "YOL plugins\x01"
     "ARG"},
    options::kOptLevel,
    {"dont-use-legacy-reordering", 0, nullptr, 'X',
     "use SystemC event ordering instead of stand alone scheduler event ordering"},
    {"enable-timer-local-time", 0, nullptr, 'Y', "use core's local time in timer operations"},
    {"disable-model-exitcode", 0, nullptr, 255,
     "disables the retrieval of any exit code potentially returned by the model or a plugin"},
    {nullptr, 0, nullptr, 0, nullptr},
};

// Owns the process-wide lists; released at exit.
struct PlatformState {
    // Runs during static initialisation, so the lists exist before main and the functions below
    // use them without a null check.
    PlatformState() {
        scx_argument_list = new std::vector<char*>();
        platform_option_list = new std::vector<vk::CommandLineOption>();
        platform_usage = new std::string();
        platform_environment = new std::vector<PlatformEnvironmentSetting>();
    }
    ~PlatformState() {
        // The copies come from strdup, hence free and not delete.
        for (char* argument : *scx_argument_list)
            free(argument);
        delete scx_argument_list;
        scx_argument_list = nullptr;
        delete platform_option_list;
        platform_option_list = nullptr;
        delete platform_usage;
        platform_usage = nullptr;
        delete platform_environment;
        platform_environment = nullptr;
    }
};

// Only queues the setting. The process environment changes when apply_platform_environment runs.
void setLater(const char* name, const std::string& value) {
    platform_environment->push_back({name, true, value});
}

void unsetLater(const char* name) {
    platform_environment->push_back({name, false, std::string()});
}

// A text shorter than the prefix does not match: "Arch" compared with "ArchMsg=" is unequal.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

void removeFirst(std::vector<std::string>& plugins, const char* prefix) {
    for (auto it = plugins.begin(); it != plugins.end(); ++it)
        if (startsWith(*it, prefix)) {
            // The erase invalidates the iterator, so the loop must end here. A repeated option
            // finds no further match and changes nothing.
            plugins.erase(it);
            return;
        }
}

// True for whatever stat can reach, a directory included; it does not tell whether the file can be
// loaded.
bool fileExists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// --etmv4: the trace plug-in library beside the executable or in VL_SEARCH.
void addEtmPlugin(std::vector<std::string>& plugins) {
    char path[4097];
    // readlink writes no terminator. Reading at most 4096 of the 4097 bytes leaves room for the
    // one added below.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length < 0) return;
    path[length] = '\0';
    std::string first, second, search;
    // VL_SEARCH replaces the executable's directory instead of adding to it, and its text is used
    // as one directory, without being split.
    if (VLEnvironmentVariables::try_get_env("VL_SEARCH", search)) {
        first = search + "/Etmv4_all.so";
        second = search + "/libete-plugin.so";
    } else {
        const std::string exe = path;
        const size_t separator = exe.find_last_of("/\\");
        if (separator == std::string::npos) return;
        // The separator is kept, so the file names are appended without one: "/opt/sim/run" gives
        // "/opt/sim/".
        const std::string directory = exe.substr(0, separator + 1);
        first = directory + "Etmv4_all.so";
        second = directory + "libete-plugin.so";
    }
    // One library at most is added, with Etmv4_all.so preferred when both exist. When neither
    // exists the message is printed and parsing goes on without the trace.
    if (fileExists(first))
        plugins.push_back("etmv4=" + first);
    else if (fileExists(second))
        plugins.push_back("ete=" + second);
    else
        std::cerr << "--etmv4: Missing library for ETM/ETE trace - not enabled.\n" << std::flush;
}

} // namespace

std::vector<char*>* scx_argument_list = nullptr;
std::vector<vk::CommandLineOption>* platform_option_list = nullptr;
std::string* platform_usage = nullptr;
std::vector<PlatformEnvironmentSetting>* platform_environment = nullptr;
// The parser moves these three flags away from their defaults and does not set them back, so a
// later parse keeps what an earlier one chose.
bool use_legacy_reordering = true;
bool model_exit_codes_enabled = true;
bool version_only = false;

// The engine's options are not in the table: the help says where they go and which help lists them.
const char* const platform_help_trailer =
    "\nOptions of the simulation engine go after '--' (--save, --restore, --simlimit, --cpi-file, --plugin, ...):\n"
    "'-- --help' lists them.\n"
    "\nTo terminate running simulation press 'Ctrl+C'\n";

// Each entry is NAME=LIBRARY. The parser recognises "ArchMsg=" and "DAPValPlugin=" by these
// prefixes, both to offer the options that disable them and to remove them, so a renamed entry
// needs the same change there.
const char* const default_plugin_list[] = {
    "ArchMsg=<<internal><ArchMsgTrace_GetCAInterface>>",
    "DAPValPlugin=<<internal><DAPValPlugin_GetCAInterface>>",
    "Crypto=<<quiet>><<exec_path>>Crypto.so",
    "ScalableVectorExtension=<<quiet>><<exec_path>>ScalableVectorExtension.so",
    nullptr,
};

// The null initialisers of the pointers above are constants and take effect before this
// constructor runs, so they cannot overwrite what it allocates.
static PlatformState platformState;

// The list may be empty or lack its terminator, and then the option goes to the end. The name is
// kept as a pointer and must outlive the list; the callers here pass literals.
void add_platform_option(const char* name, int hasArgument, int value, const char* help) {
    const vk::CommandLineOption option{name, hasArgument, nullptr, value, help};
    if (platform_option_list->empty() || platform_option_list->back().name != nullptr)
        platform_option_list->push_back(option);
    else
        platform_option_list->insert(platform_option_list->end() - 1, option);
}

// Frees the old copies first, so pointers taken from the list before this call are no longer
// valid.
void set_scx_arguments(const std::vector<std::string>& arguments) {
    for (char* argument : *scx_argument_list)
        free(argument);
    scx_argument_list->clear();
    for (const std::string& argument : arguments)
        scx_argument_list->push_back(strdup(argument.c_str()));
}

// Settings are made in the order they were queued, so the last one for a name wins.
void apply_platform_environment() {
    for (const PlatformEnvironmentSetting& setting : *platform_environment)
        if (setting.set)
            VLEnvironmentVariables::set_env_nonempty(setting.name.c_str(), setting.value.c_str());
        else
            VLEnvironmentVariables::unset_env(setting.name.c_str());
}

// Options the platform handles itself are consumed here and the others are collected in arguments.
// The result is ordered: program path, passed-on options, remaining words, then the --data
// options. scx_argument_list is replaced only at the end, so a refused command line leaves its
// former contents.
bool parse_platform_options(int argc, char** argv, const char* const* pluginList) {
    platform_option_list->assign(std::begin(platform_option_table), std::end(platform_option_table));
    platform_environment->clear();
    std::vector<std::string> plugins;
    // A null list counts as empty. The two disabling options exist only when the list holds their
    // plug-in.
    for (const char* const* entry = pluginList; entry && *entry; ++entry) {
        plugins.push_back(*entry);
        if (startsWith(*entry, "ArchMsg="))
            add_platform_option("no-arch-warnings", 0, 'W', "Disable ArchMsg trace");
        else if (startsWith(*entry, "DAPValPlugin="))
            add_platform_option("no-dap-plugin", 0, kNoDapPlugin, "Disable DAP validation plugin");
    }

    const std::string path = argc > 0 && argv[0] ? argv[0] : "";
    std::vector<std::string> arguments{path};
    const size_t slash = path.rfind('/');
    // "bin/sim" gives "sim"; a path without a slash is used whole.
    const std::string programName = slash == std::string::npos ? path : path.substr(slash + 1);
    *platform_usage = "Usage: " + programName + " [OPTION]... [APPLICATION]...\n";

    // Held back during the loop: extra plug-ins follow the default ones, and data options follow
    // the application words.
    std::vector<std::string> extraPlugins, data;
    bool bervixTrace = false;
    // A new parse, even of a line whose parse an earlier call left at an option it refused.
    vk::optionIndex = 0;
    for (;;) {
        // Back to 0 in each round, because the default case reads 0 as "a short option or
        // --application".
        int tableIndex = 0;
        const int value = vk::getOptLong(argc, argv, nullptr, platform_option_list->data(), &tableIndex);
        if (value == -1) break;
        const std::string argument = vk::optionArgument ? vk::optionArgument : "";
        // Used below as the word that holds the option just read.
        const std::string element = argv[vk::optionIndex];
        // An empty argument cannot be passed on: the next word would take its place.
        if (argument.empty() && value != '?') {
            // A long option is identified by its table index. A short one has no index, so it is
            // searched for by its value.
            const bool isLong = element.compare(0, 2, "--") == 0;
            const vk::CommandLineOption* option = nullptr;
            if (isLong) {
                option = &(*platform_option_list)[size_t(tableIndex)];
            } else {
                for (const vk::CommandLineOption& o : *platform_option_list)
                    if (o.name && o.value == value) {
                        option = &o;
                        break;
                    }
            }
            // Options that take no argument also arrive with an empty one and pass. "--plugins="
            // is refused here.
            if (option && option->hasArgument) {
                const std::string name =
                    isLong ? std::string("--") + option->name : std::string("-") + char(value);
                fprintf(stderr, "%s: option '%s' needs a non-empty argument\n", programName.c_str(),
                        name.c_str());
                return false;
            }
        }
        switch (value) {
        case 'h':
            exit(vk::printOptionHelp(platform_usage->c_str(), platform_option_list->data(),
                                     platform_help_trailer, false)
                     ? 0
                     : 1);
        case '?':
            return false;
        case 'v':
            // sc_main disables the banner before parsing; the queued unset takes that back.
            // Parsing continues, so the options that follow still count.
            unsetLater("VL_SCX_DISABLE_BANNER");
            setLater("VL_SCX_PRINT_VALIDATION_PLATFORM_BANNER", "1");
            setLater("KOR_DISABLE_ANALYTICS", "1");
            version_only = true;
            break;
        case 'N': {
            char* end = nullptr;
            const long count = strtol(argument.c_str(), &end, 10);
            // Empty arguments were refused above, so a stop at the terminator means that the whole
            // text was a number. "4x" stops at the x and is refused.
            if (*end != '\0') {
                fprintf(stderr, "--num-cpus: Invalid number of CPUs (%s)\n", argument.c_str());
                return false;
            }
            char text[64];
            // The count is read as decimal and passed on as hexadecimal: 16 becomes
            // "cpu.NUM_CORES=0x10". The text needs at most 33 bytes with a 64-bit long.
            snprintf(text, sizeof(text), "cpu.NUM_CORES=0x%lx", static_cast<unsigned long>(count));
            arguments.push_back("-C");
            arguments.push_back(text);
            break;
        }
        case 'W':
            // Acts on the default list alone; an ArchMsg entry given with --plugins stays.
            removeFirst(plugins, "ArchMsg=");
            break;
        case kNoDapPlugin:
            removeFirst(plugins, "DAPValPlugin=");
            break;
        case 'P':
            extraPlugins.push_back(argument);
            break;
        case 4:
            data.push_back(element);
            // Without '=' in the option's word the argument was the next word and must follow
            // separately: "--data F@0x100" gives two arguments, "--data=F@0x100" one.
            if (!argument.empty() && element.find('=') == std::string::npos) data.push_back(argument);
            break;
        case 't':
            bervixTrace = true;
            break;
        case 'e':
            addEtmPlugin(plugins);
            break;
        case 'X':
            use_legacy_reordering = false;
            break;
        case 'Y':
            setLater("VELORA_ENABLE_TIMER_LOCAL_TIME", "1");
            break;
        case 255:
            model_exit_codes_enabled = false;
            break;
        default:
            // A long option is passed on as it was written. This also covers --cpulimit, whose
            // value 0 has no letter.
            if (tableIndex != 0) {
                arguments.push_back(element);
                if (!argument.empty() && element.find('=') == std::string::npos)
                    arguments.push_back(argument);
            } else {
                // Rebuilt from the value, which separates an argument glued to its letter: "-T5"
                // becomes "-T" and "5". The long form --application=FILE comes here too and
                // becomes "-a" and "FILE".
                arguments.push_back(std::string("-") + char(value));
                if (!argument.empty()) arguments.push_back(argument);
            }
            break;
        }
    }
    for (int i = vk::optionIndex; i < argc; ++i)
        arguments.push_back(argv[i]);
    // The order is default plug-ins, the trace library of --etmv4, then those of --plugins.
    plugins.insert(plugins.end(), extraPlugins.begin(), extraPlugins.end());
    arguments.insert(arguments.end(), data.begin(), data.end());

    std::string text;
    VLEnvironmentVariables::try_get_env("VL_PLUGINS", text);
    // Appends to what VL_PLUGINS already holds: "x" with the plug-ins A and B gives "x;A;B", and
    // an empty start gets no leading semicolon.
    for (const std::string& plugin : plugins)
        text += (text.empty() ? "" : ";") + plugin;
    if (bervixTrace)
        text += std::string(text.empty() ? "" : ";") + "bervix=<<internal><BervixTrace_GetCAInterface>>";
    if (!plugins.empty()) setLater("VL_PLUGINS", text);

    set_scx_arguments(arguments);
    return true;
}

// The simulation host's entry: prepares the environment, translates the platform command line,
// creates the engine and the platform module, runs the simulation and turns the outcome into the
// process exit code.

#include "platform/platform_factory.h"
#include "platform/platform_options.h"

#include "framework/util/core_states.h"
#include "framework/util/environment.h"
#include "framework/util/os.h"
#include "framework/util/string_conversions.h"
#include "loaders/object_loader_error.h"
#include "plugins/host/plugin_manager.h"
#include "scx/engine/command_line.h"
#include "scx/engine/evs_module.h"
#include "scx/engine/simconfig.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/sched.h"
#include "scx/host/simcontroller.h"

#include <systemc>
#include <tlm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

scx_simcontroller_val* legacyController() {
    static scx_simcontroller_val controller;
    return &controller;
}

void removeStopActions(sc_core::sc_severity severity) {
    // Setting answers the previous actions: read them, then write them back without the two.
    const sc_core::sc_actions actions = sc_core::sc_report_handler::set_actions(severity);
    sc_core::sc_report_handler::set_actions(severity, actions & ~(sc_core::SC_THROW | sc_core::SC_ABORT));
}

// The engine's own options reach it only after "--".  Before it, each gets a line saying where it
// goes: those the platform's parser knows not (short forms too), and those it would take as an
// abbreviation of one of its own (--plugin for --plugins), which are refused as unrecognised here
// when the parser took them.  True when there was one.
bool pointEngineOptionsPastTheSeparator(int argc, char* argv[], bool parsed) {
    const char* program = vk::baseName(argc > 0 && argv[0] ? argv[0] : "");
    bool found = false;
    auto point = [&](const std::string& shown) {
        std::cerr << program << ": " << shown
                  << " is an option of the simulation engine: give it after '--' ('" << program
                  << " -- --help' lists them)\n";
        found = true;
    };
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;
        if (word.size() < 2 || word[0] != '-') continue;
        const vk::CommandLineOption* platform = nullptr; // the platform's option the word is
        if (word[1] == '-') {
            const size_t equals = word.find('=');
            const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
            const vk::CommandLineOption* prefixed = nullptr;
            size_t prefixes = 0;
            for (const vk::CommandLineOption& option : *platform_option_list) {
                if (!option.name) continue;
                if (name == option.name) platform = &option;
                if (std::string(option.name).compare(0, name.size(), name) == 0 && ++prefixes == 1)
                    prefixed = &option;
            }
            // An engine option, or an abbreviation the engine reads as one (--sav) that is none of
            // the platform's own options: an abbreviation of one of those too (--plug) is refused
            // rather than taken as the platform's.
            const std::string engine = platform ? std::string() : scx::scx_command_line_option_abbreviated(name);
            bool platformNamesIt = false;
            for (const vk::CommandLineOption& option : *platform_option_list)
                platformNamesIt |= option.name && engine == option.name;
            if (!engine.empty() && !platformNamesIt) {
                if (parsed) std::cerr << program << ": unrecognized option `" << word << "'\n";
                point(engine == name ? "--" + name : "--" + name + " (--" + engine + ")");
                continue;
            }
            if (!platform && prefixes == 1) platform = prefixed;
            // Its argument is the next word, whatever that looks like.
            if (platform && platform->hasArgument && equals == std::string::npos) ++i;
            continue;
        }
        for (size_t k = 1; k < word.size(); ++k) {
            platform = nullptr;
            for (const vk::CommandLineOption& option : *platform_option_list)
                if (option.name && option.value == static_cast<unsigned char>(word[k])) platform = &option;
            if (platform && platform->hasArgument) {
                if (k + 1 == word.size()) ++i;
                break;
            }
            if (platform) continue;
            const std::string name = scx::scx_command_line_option_name(word[k]);
            if (!name.empty()) point(std::string("-") + word[k] + " (--" + name + ")");
        }
    }
    return found;
}

// "every core waits: cpu0 WFI at 0x1234, ..." on the standard error; false without cores.
bool reportNothingLeftToHappen() {
    const std::vector<std::string> cores = fs::CoreStates::describe();
    if (cores.empty()) return false;
    std::string line = "every core waits:";
    const char* separator = " ";
    for (const std::string& core : cores) {
        line += separator + core;
        separator = ", ";
    }
    std::fflush(stdout);
    std::cerr << line << std::endl;
    return true;
}

} // namespace

extern "C" int sc_main(int argc, char* argv[]) {
    // A closed standard output must not become the first file the run opens (a dump's).
    fs::holdClosedStandardDescriptors();
    // Elaboration builds some 50 MB of small objects (thousands of ports): on huge pages it takes
    // far fewer page faults.
    fs::adviseHugePagesForHeapGrowth(size_t(64) << 20);
    VLEnvironmentVariables::set_env_nonempty("VL_SCX_DISABLE_BANNER", "1");
    std::string validation;
    if (!VLEnvironmentVariables::try_get_env("VELORA_VALIDATION", validation) || validation.empty())
        VLEnvironmentVariables::set_env_nonempty("VELORA_VALIDATION", "1");
    VLEnvironmentVariables::set_env_nonempty("VELORA_AUTO_SYNC", "0");
    VLEnvironmentVariables::set_env_nonempty("VELORA_DISABLE_NON_DMI_AUTO_SYNC", "1");
    VLEnvironmentVariables::set_env_nonempty("VELORA_DISABLE_GENERIC_TIMERS_AUTO_SYNC", "1");
    VLEnvironmentVariables::set_env_nonempty("VELORA_DISABLE_BARRIER_AUTO_SYNC", "1");

    sc_core::sc_report_handler::force(sc_core::SC_DISPLAY);
    set_scx_arguments({argc > 0 && argv[0] ? argv[0] : ""});

    const bool parsed = parse_platform_options(argc, argv, default_plugin_list);
    if (pointEngineOptionsPastTheSeparator(argc, argv, parsed) || !parsed) {
        // An unusable command line is a failure, even though the help follows.
        vk::printOptionHelp(platform_usage->c_str(), platform_option_list->data(), platform_help_trailer,
                            false);
        return 1;
    }
    apply_platform_environment();

    scx::scx_simcontrol_if* controller =
        use_legacy_reordering ? static_cast<scx::scx_simcontrol_if*>(legacyController())
                              : static_cast<scx::scx_simcontrol_if*>(scx::default_simcontroller());
    // The plug-in host, before the engine exists that will ask it for plug-ins.
    plugin_host::install();
    scx::scx_initialize("Validation_Pexacore", controller);
    scx::scx_set_single_evs();

    if (!getenv("VL_SCX_DISABLE_NON_DEFAULT_SYSC_ACTIONS")) {
        removeStopActions(sc_core::SC_FATAL);
        removeStopActions(sc_core::SC_ERROR);
    }

    sc_core::sc_module* platform = new scx::scx_evs_module(
        "Validation_Pexacore", platform_component_factory(), "scx_evs_Validation_Pexacore");

    scx::scx_parse_command_line(int(scx_argument_list->size()), scx_argument_list->data(), nullptr, true);

    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(1e-6, sc_core::SC_SEC));
    scx::scx_set_min_sync_latency(1e-6);

    int exceptionFlag = 0;
    if (version_only) {
        // The version is all that was asked: text that was lost fails the run, as for the help.
        errno = 0;
        int error = std::fflush(stdout) == 0 ? 0 : errno;
        if (const int banner = scx::SimulationEngine::instance()->bannerWriteError()) error = banner;
        if (error != 0 || !std::cout || std::ferror(stdout)) {
            std::cerr << "error writing the version to standard output: "
                      << std::strerror(error != 0 ? error : EIO) << std::endl;
            exceptionFlag = 1;
        }
    } else {
        try {
            // The run has no time limit: a core alone in the simulation may run ahead of its waits.
            scx::scx_set_run_ahead(true);
            sc_core::sc_start();
            // Every core waits for what never comes, as a test whose interrupt never came, and
            // nobody ended the run (the program through the test device, a limit, a signal, a
            // debugger): the scheduler ended it when nothing but count-keeping was left (a running
            // system counter, a time limit), or the kernel ran out of events.  That is no pass.  (A
            // platform without cores has nothing to run and ends as it began.)
            if ((scx::nothing_left_to_happen() || !scx::kernel_stop_requested()) && reportNothingLeftToHappen())
                exceptionFlag = 1;
        } catch (const ObjectLoaderError& error) {
            // An image that cannot be loaded is the user's input, not a fault of the program: its
            // message alone, as the command line gives it for an application.
            std::cerr << vk::baseName(argc > 0 && argv[0] ? argv[0] : "") << ": " << error.what() << std::endl;
            scx::SimulationEngine::instance()->loadFailedBeforeStart();
            exceptionFlag = 1;
        } catch (const std::exception& exception) {
            std::cerr << "ERROR: uncaught exception occurred. Exception message follows:" << std::endl
                      << exception.what() << std::endl
                      << std::flush;
            exceptionFlag = 1;
        } catch (...) {
            std::cerr << "ERROR: uncaught exception occurred. Terminating program!" << std::endl
                      << std::flush;
            exceptionFlag = 1;
        }
    }

    // The process ends next: the platform's model tree goes with it.
    scx::scx_leave_models_to_process_exit();
    delete platform;

    const uint64_t hostErrors = uint64_t(exceptionFlag) +
                                sc_core::sc_report_handler::get_count(sc_core::SC_ERROR) +
                                sc_core::sc_report_handler::get_count(sc_core::SC_FATAL);
    // The engine adds its own errors and, when enabled, the models' codes; the OS keeps only 8 bits,
    // so a code above 255 is reported as 255.
    return scx::SimulationEngine::instance()->exitCode(hostErrors, model_exit_codes_enabled);
}

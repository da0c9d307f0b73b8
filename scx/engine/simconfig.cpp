// The scx programming interface over the simulation engine.

#include "scx/engine/simconfig.h"

#include "framework/component/global_data.h"
#include "framework/component/stop_request.h"
#include "framework/util/banner.h"
#include "framework/util/environment.h"
#include "framework/util/os.h"
#include "framework/util/string_conversions.h"
#include "scx/engine/run_control.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"
#include "scx/host/simcontroller.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

namespace scx {

namespace {

const char* const kSimconfigFile = "Framework/Runtime/scx_simconfig";

bool quietFlag = false;
bool traceDeprecationPending = true;

// Stop signals.  The handler touches only these and async-signal-safe calls.
volatile sig_atomic_t stopSignalReceived = 0;
volatile sig_atomic_t lastStopSignal = 0;
volatile sig_atomic_t quietForSignals = 0;
volatile sig_atomic_t endAtOnce = 0; // the run's outputs are written: a signal ends the process
bool modelsLeftToExit = false;
volatile sig_atomic_t terminationTold = 0;
int stopPipe[2] = {-1, -1};
// Texts stay allocated once set (kept by scx_set_signal_notice): a handler may be reading one as
// another takes its place.
std::atomic<const char*> signalNotice{nullptr};

void writeText(const char* text, int fd = STDOUT_FILENO) {
    size_t length = strlen(text);
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written <= 0) return;
        text += written;
        length -= size_t(written);
    }
}

// "\nSimulation received signal N\n", without the C library's formatting.
void writeSignalReceived(int sig) {
    char digits[16];
    int length = 0;
    int rest = sig;
    do {
        digits[length++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest > 0 && length < 15);
    char number[16];
    for (int i = 0; i < length; ++i)
        number[i] = digits[length - 1 - i];
    number[length] = '\0';
    writeText("\nSimulation received signal ");
    writeText(number);
    writeText("\n");
}

// Reads one byte per first stop signal and asks the engine to shut down, off the signal context.
void stopWatcher() {
    for (;;) {
        char signal = 0;
        const ssize_t got = read(stopPipe[0], &signal, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        if (!quietForSignals) std::cout << "\nStopping simulation...\n\n" << std::flush;
        if (SimulationEngine* engine = SimulationEngine::existing()) engine->shutdown();
    }
}

// The text of the parameter converted with strtoull base 0; false for leftovers or overflow.  An empty
// text converts to 0, as strtoull reads it.
bool readUnsigned(const std::string& name, unsigned long long& number) {
    std::string text;
    if (!SimulationEngine::instance()->getParameter(name, text)) return false;
    errno = 0;
    char* end = nullptr;
    number = strtoull(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// A 64-bit pattern plus the offset must not exceed the mask.
template <typename T> bool readInteger(const std::string& name, T& value, uint64_t offset, uint64_t mask) {
    unsigned long long number = 0;
    if (!readUnsigned(name, number)) return false;
    if (mask != 0 && uint64_t(number) + offset > mask) return false;
    value = static_cast<T>(number);
    return true;
}

} // namespace

void scx_initialize(const std::string& name, scx_simcontrol_if* controller) {
    if (!controller) {
        std::cerr << "\nFatal: simulation control pointer must not be NULL"
                  << "initialize(" << name << ")\n";
        exit(1);
    }
    scx_report_handler_if* handler = controller->get_report_handler();
    if (!handler) {
        std::cerr << "\nFatal: get report handler failed"
                  << "scx_initialize(" << name << ")\n";
        exit(1);
    }
    scx_set_report_handler(handler);
    handler->report_verbose(500, "scx_initialize()", kSimconfigFile, __LINE__, "id=%s", name.c_str());

    std::string value;
    if (!VLEnvironmentVariables::try_get_env("VL_SCX_DISABLE_REBO_PROXYING", value) || value.empty())
        VLEnvironmentVariables::set_env_nonempty("VL_SCX_DISABLE_REBO_PROXYING", "0");
    std::string disableTA;
    if (!VLEnvironmentVariables::try_get_env("VELORA_DISABLE_TA", disableTA) || disableTA.empty()) {
        VLEnvironmentVariables::set_env_nonempty("VELORA_DISABLE_TA", "0");
        disableTA = "0";
    }
    handler->report_verbose(500, "scx_initialize()", kSimconfigFile, __LINE__, "\n\n%s",
                            vk::buildBanner().c_str());

    static const char* const logged[] = {"VELORA_DISABLE_TA",
                                         "VELORA_AUTO_SYNC",
                                         "VELORA_DISABLE_NON_DMI_AUTO_SYNC",
                                         "VELORA_DISABLE_GENERIC_TIMERS_AUTO_SYNC",
                                         "VELORA_DISABLE_BARRIER_AUTO_SYNC",
                                         "VELORA_DISABLE_SIGNAL_AUTO_SYNC",
                                         "VELORA_ICACHE_PREFETCH_ENABLED",
                                         "VELORA_ICACHE_PREFETCH_LEVEL",
                                         "VELORA_ICACHE_NPREFETCH",
                                         "VELORA_ENABLE_DCACHE_PREFETCH",
                                         "VELORA_ENABLE_TIMER_LOCAL_TIME",
                                         "VK_ENABLE_REBO_LOG",
                                         "VL_ALLOW_DEBUG_PLUGIN",
                                         "VL_PLUGINS",
                                         "VL_PLUGINS_VERBOSE",
                                         "VL_TRACE_PLUGINS_VERBOSE",
                                         "VL_SCX_DEPRECATION_WARNINGS",
                                         "VL_SCX_VERBOSITY_LEVEL",
                                         "VL_SCX_ENABLE_ASYNC_REPORT",
                                         "VL_SCX_ASYNC_REPORT_MAX_SIZE",
                                         "SCX_EVS_VERBOSE",
                                         "VL_SCX_DISABLE_IDLE",
                                         "VL_SCX_STOP_PERIOD",
                                         "VL_SCX_DISABLE_REBO_PROXYING",
                                         "VL_SCX_DISABLE_NON_DEFAULT_SYSC_ACTIONS",
                                         "KOR_DISABLE_ANALYTICS"};
    for (const char* variable : logged) {
        std::string line = variable;
        line +=
            VLEnvironmentVariables::try_get_env(variable, value) ? "=" + value : std::string("=<not set>");
        handler->report_verbose(500, name.c_str(), kSimconfigFile, __LINE__, "%s", line.c_str());
    }

    SimulationEngine::create(name, controller);
    if (disableTA != "1") scx_load_plugin("InstPrefetch=<<internal><InstPrefetch>>");
}

// --- stop signals -------------------------------------------------------------------------------

bool scx_stop_signal_received() {
    return stopSignalReceived != 0;
}

void scx_signal_handler(int sig) {
    const int savedErrno = errno;
    if (!stopSignalReceived && !endAtOnce) {
        stopSignalReceived = 1;
        lastStopSignal = sig;
        // A load in progress (in this copy of the framework or a model library's) ends on it.
        vk::requestStop();
        signal(sig, scx_signal_handler);
        // The shutdown takes locks and allocates: the watcher thread does it.
        const char byte = char(sig);
        if (stopPipe[1] >= 0 && write(stopPipe[1], &byte, 1) < 0) {
        }
        errno = savedErrno;
        return;
    }
    // A second signal ends the process at once, without touching the engine, and without the new
    // files of outputs not yet in place; a file being written in place is finished first.
    if (fs::deferEndingSignal(sig)) {
        if (!quietForSignals && !terminationTold) {
            terminationTold = 1;
            writeSignalReceived(sig);
            writeText("Terminating simulation once the file being written is whole...\n\n");
        }
        errno = savedErrno;
        return;
    }
    signal(sig, SIG_DFL);
    fs::removeReplacementFiles();
    if (!quietForSignals && !terminationTold) {
        writeSignalReceived(sig);
        writeText("Terminating simulation...\n\n");
    }
    if (const char* notice = signalNotice.load()) writeText(notice, STDERR_FILENO);
    kill(getpid(), sig);
    errno = savedErrno;
}

void scx_set_signal_notice(const std::string& text) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<char[]>>* const kept = new std::vector<std::unique_ptr<char[]>>();
    char* copy = nullptr;
    if (!text.empty()) {
        std::lock_guard<std::mutex> hold(lock);
        kept->emplace_back(new char[text.size() + 1]);
        copy = kept->back().get();
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    signalNotice.store(copy);
}

void scx_update_signal_notice(const std::string& text) {
    if (signalNotice.load()) scx_set_signal_notice(text);
}

void scx_signal_exit_hook() {
    if (!stopSignalReceived) return;
    // A run stopped by a signal ends with that signal.
    const int sig = lastStopSignal;
    std::cout.flush();
    signal(sig, SIG_DFL);
    kill(getpid(), sig);
}

void scx_install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    vk::prepareStopRequest();
    if (pipe(stopPipe) != 0) {
        stopPipe[0] = stopPipe[1] = -1;
    } else {
        std::thread(stopWatcher).detach();
    }
    signal(SIGINT, scx_signal_handler);
    signal(SIGTERM, scx_signal_handler);
}

void scx_end_at_once_on_signal() {
    endAtOnce = 1;
}

void scx_leave_models_to_process_exit() {
    modelsLeftToExit = true;
}

bool scx_models_left_to_process_exit() {
    return modelsLeftToExit;
}

void scx_set_quiet(bool quiet) {
    quietFlag = quiet;
    quietForSignals = quiet ? 1 : 0;
}

bool scx_is_quiet() {
    return quietFlag;
}

// --- forwarding ---------------------------------------------------------------------------------

void scx_set_single_evs() {
    SimulationEngine::instance()->setSingleEVS(true);
}

void scx_load_application(const std::string& instance, const std::string& file) {
    SimulationEngine::instance()->loadApplication(instance, file);
}

void scx_load_application(const std::string& file) {
    SimulationEngine::instance()->loadApplicationToAll(file);
}

void scx_load_data(const std::string& instance, const std::string& file, const std::string& address) {
    SimulationEngine::instance()->loadData(instance, file, address);
}

void scx_load_data(const std::string& file, const std::string& address) {
    SimulationEngine::instance()->loadDataToAll(file, address);
}

bool scx_set_parameter(const std::string& name, const std::string& value) {
    return SimulationEngine::instance()->setParameter(name, value);
}

bool scx_get_parameter(const std::string& name, std::string& value) {
    return SimulationEngine::instance()->getParameter(name, value);
}

bool scx_get_parameter(const std::string& name, bool& value) {
    std::string text;
    if (!SimulationEngine::instance()->getParameter(name, text)) return false;
    bool error = false;
    const bool result = vk::stringToBool(text, &error);
    if (error) return false;
    value = result;
    return true;
}

bool scx_get_parameter(const std::string& name, int16_t& value) {
    return readInteger(name, value, 0x8000, 0xffff);
}
bool scx_get_parameter(const std::string& name, uint16_t& value) {
    return readInteger(name, value, 0, 0xffff);
}
bool scx_get_parameter(const std::string& name, int32_t& value) {
    return readInteger(name, value, 0x80000000u, 0xffffffffu);
}
bool scx_get_parameter(const std::string& name, uint32_t& value) {
    return readInteger(name, value, 0, 0xffffffffu);
}
bool scx_get_parameter(const std::string& name, long& value) {
    return readInteger(name, value, 0, 0);
}
bool scx_get_parameter(const std::string& name, unsigned long& value) {
    return readInteger(name, value, 0, 0);
}
bool scx_get_parameter(const std::string& name, long long& value) {
    return readInteger(name, value, 0, 0);
}
bool scx_get_parameter(const std::string& name, unsigned long long& value) {
    return readInteger(name, value, 0, 0);
}

std::map<std::string, std::string> scx_get_parameter_list() {
    return SimulationEngine::instance()->getParameters();
}

std::vector<ruravi::REBOParameterInfo_t> scx_get_parameter_infos() {
    return SimulationEngine::instance()->getParameterInfos();
}

std::vector<ruravi::REBOParameterInfo_t> scx_get_parameter_infos(std::ostream& errors) {
    return SimulationEngine::instance()->getParameterInfos(errors, {});
}

std::map<std::string, std::string> scx_get_parameter_descriptions() {
    std::map<std::string, std::string> descriptions;
    for (const ruravi::REBOParameterInfo_t& info : SimulationEngine::instance()->getParameterInfos())
        descriptions.emplace(info.name, info.description);
    return descriptions;
}

void scx_load_cpi_file(const std::string& file) {
    scx_load_plugin("|cpi_file=" + file + "|CPIPerClass=<<internal><CPIPerClass>>");
}

void scx_set_cpu_limit(double seconds) {
    SimulationEngine::instance()->setCpuTimeLimit(seconds);
}
void scx_set_time_limit(double seconds) {
    SimulationEngine::instance()->setRunTimeLimit(seconds);
}

void scx_set_breakpoint(const std::string& instance, uint64_t address, bool condThreadID, uint32_t threadID) {
    SimulationEngine::instance()->addBreakpoint(instance, address, condThreadID, threadID);
}

void scx_set_breakpoint(const std::string& instance, const std::string& symbol, bool condThreadID,
                        uint32_t threadID) {
    SimulationEngine::instance()->addBreakpoint(instance, symbol, condThreadID, threadID);
}

void scx_set_start_address(const std::string& instance, uint64_t address) {
    SimulationEngine::instance()->addStartAddress(instance, address);
}

void scx_add_memory_dump(const std::string& instance, const std::string& file, const std::string& memorySpace,
                         uint64_t address, uint64_t size) {
    SimulationEngine::MemoryDumpRequest request;
    request.instance = instance;
    request.file = file;
    request.memorySpace = memorySpace;
    request.address = address;
    request.size = size;
    SimulationEngine::instance()->addMemoryDumpRequest(request);
}

void scx_load_configuration_file(const std::string& file) {
    SimulationEngine::instance()->loadConfigurationFile(file);
}

void scx_list_instances(const std::string& file) {
    SimulationEngine::instance()->requestInstanceListing(file);
}
void scx_list_registers(const std::string& file) {
    SimulationEngine::instance()->requestRegisterListing(file);
}
void scx_check_registers(const std::string& file) {
    SimulationEngine::instance()->requestRegisterCheck(file);
}
void scx_list_memory(const std::string& file) {
    SimulationEngine::instance()->requestMemoryListing(file);
}

void scx_set_restore_directory(const std::string& directory) {
    SimulationEngine::instance()->setCheckpointRestoreDir(directory);
}

void scx_set_save_directory(const std::string& directory) {
    SimulationEngine::instance()->setCheckpointSaveDir(directory);
}

void scx_register_synchronous_thread(pthread_t thread) {
    SimulationEngine::instance()->addSynchronousThread(thread);
}

int64_t scx_get_exit_code() {
    return int64_t(SimulationEngine::instance()->getErrorCount());
}

std::vector<ExitCodeRecord> scx_get_exit_code_records() {
    return SimulationEngine::instance()->getExitCodeRecords();
}

void scx_enable_rebo_logging(bool enabled) {
    SimulationEngine::instance()->enableLogging(enabled);
}

void scx_enable_statistics(bool enabled) {
    SimulationEngine::instance()->enableStatistics(enabled);
}

ruravi::CAInterface* scx_register_target(ruravi::CAInterface* target, ruravi::REBOTargetInfo_t* info) {
    if (!target) return nullptr;
    SimulationEngine::instance()->registerTarget(info, target, true);
    return target;
}

void scx_unregister_target(const std::string& instanceName) {
    SimulationEngine::instance()->unregisterTarget(instanceName);
}

void scx_load_plugin(const std::string& spec) {
    SimulationEngine::instance()->loadPlugin(spec);
}

void scx_load_trace_plugin(const std::string& spec) {
    if (traceDeprecationPending) {
        traceDeprecationPending = false;
        scx_get_report_handler()->report_warning(
            "/KOR/Velora/deprecated", kSimconfigFile, __LINE__, "%s",
            "scx_load_trace_plugin() is deprecated. Use scx_load_plugin() instead.");
    }
    scx_load_plugin(spec);
}

ruravi::CAInterfaceRegistry* scx_get_global_interface_registry() {
    return &SimulationEngine::instance()->getSimulationContext()->m_interfaceRegistry;
}

// --- translator optimisation level ---------------------------------------------------------------

void scx_set_opt_level(const std::string& level, const std::string& programName) {
    vk::GlobalData& data = vk::GlobalData::instance();
    data.optLevelGiven = 1;
    char* end = nullptr;
    data.optLevel = int32_t(strtoul(level.c_str(), &end, 10));
    if (end && *end != '\0') {
        std::cerr << programName << ": --opt-level: invalid value\n";
        exit(1);
    }
}

void scx_apply_opt_level_from_environment() {
    std::string level;
    if (VLEnvironmentVariables::try_get_env("NEW_TRANSLATOR_OPTIMISATION_LEVEL", level))
        scx_set_opt_level(level, "");
}

std::pair<int32_t, int32_t> scx_get_opt_level() {
    const vk::GlobalData& data = vk::GlobalData::instance();
    return {data.optLevelGiven, data.optLevel};
}

// --- debug servers ------------------------------------------------------------------------------

void scx_enable_debug(bool reboServer, bool runAtStart, bool allowDebugPlugin) {
    SimulationEngine::instance()->enableDebug(reboServer, runAtStart, allowDebugPlugin);
}

void scx_print_port_number(bool enabled) {
    SimulationEngine::instance()->printPortNumber(enabled);
}

void scx_tolvi_connect(const std::string& connectionSpec) {
    SimulationEngine* engine = SimulationEngine::instance();
    if (connectionSpec.empty())
        engine->stopTolviServer();
    else
        engine->startTolviServer(connectionSpec);
}

void scx_enable_tolvi_server(bool enabled) {
    SimulationEngine* engine = SimulationEngine::instance();
    if (enabled)
        engine->startTolviServer(std::string());
    else
        engine->stopTolviServer();
}

void scx_set_tolvi_port_range(uint16_t minimum, uint16_t maximum) {
    SimulationEngine::instance()->setTolviPortRange(minimum, maximum);
}

std::pair<uint16_t, uint16_t> scx_get_tolvi_port_range() {
    return SimulationEngine::instance()->tolviPortRange();
}

uint16_t scx_get_tolvi_server_port() {
    return SimulationEngine::instance()->getTolviServerPort();
}

void scx_enable_tolvi_log(uint32_t level) {
    SimulationEngine::instance()->enableTolviLog(level);
}

tolvi::r0main::TolviConnectionInterface* scx_get_tolvi_interface() {
    return SimulationEngine::instance()->getTolviInterface();
}

} // namespace scx

#pragma once
// The scx programming interface: creating the engine, the stop signals and free functions that
// forward to the one simulation engine.  Every function but scx_initialize needs the engine; called
// before it exists the process ends with status 1.

#include <pthread.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ruravi {
class CAInterface;
class CAInterfaceRegistry;
struct REBOParameterInfo_t;
struct REBOTargetInfo_t;
} // namespace ruravi

namespace tolvi {
namespace r0main {
class TolviConnectionInterface;
}
} // namespace tolvi

namespace scx {

class scx_simcontrol_if;
class SimulationEngine;
struct ExitCodeRecord;

// Creates the engine for the platform name with the controller; a null controller or a controller
// without report handler ends the process with status 1.
void scx_initialize(const std::string& name, scx_simcontrol_if* controller);

// The stop-signal handler of SIGINT and SIGTERM and the exit hook (installed by the command line).
void scx_signal_handler(int sig);
void scx_signal_exit_hook();
// Installs the handler for SIGINT and SIGTERM.  The handler itself only records the signal; the
// shutdown is carried out by a watcher thread started here.
void scx_install_signal_handlers();
// Whether a stop signal (SIGINT, SIGTERM) has come since the process started.
bool scx_stop_signal_received();
// What a signal that ends the process now leaves of an output being written, told on the standard
// error as it ends it ("the checkpoint in 'saved' is not written: ..."); empty for none.  The update
// replaces a text that is set, and sets none.
void scx_set_signal_notice(const std::string& text);
void scx_update_signal_notice(const std::string& text);

// Once the run's outputs are written there is nothing left to stop: a SIGINT or SIGTERM from then on
// ends the process at once, as a second one does during the run.
void scx_end_at_once_on_signal();

// The process ends when the platform has gone: its subsystems leave their model trees to the
// process's end, whose memory the system takes back at once, where deleting them object by object
// (a page and its routes for every page the run touched) would take seconds for a GiB.
void scx_leave_models_to_process_exit();
bool scx_models_left_to_process_exit();

// The process quiet flag (--quiet).
void scx_set_quiet(bool quiet);
bool scx_is_quiet();

void scx_set_single_evs();
void scx_load_application(const std::string& instance, const std::string& file);
void scx_load_application(const std::string& file);
void scx_load_data(const std::string& instance, const std::string& file, const std::string& address);
void scx_load_data(const std::string& file, const std::string& address);

bool scx_set_parameter(const std::string& name, const std::string& value);
bool scx_get_parameter(const std::string& name, std::string& value);
// Integer texts in base 0; false (value untouched) for leftovers, overflow or a value out of range.
bool scx_get_parameter(const std::string& name, bool& value);
bool scx_get_parameter(const std::string& name, int16_t& value);
bool scx_get_parameter(const std::string& name, uint16_t& value);
bool scx_get_parameter(const std::string& name, int32_t& value);
bool scx_get_parameter(const std::string& name, uint32_t& value);
bool scx_get_parameter(const std::string& name, long& value);
bool scx_get_parameter(const std::string& name, unsigned long& value);
bool scx_get_parameter(const std::string& name, long long& value);
bool scx_get_parameter(const std::string& name, unsigned long long& value);
std::map<std::string, std::string> scx_get_parameter_list();
std::vector<ruravi::REBOParameterInfo_t> scx_get_parameter_infos();
std::vector<ruravi::REBOParameterInfo_t> scx_get_parameter_infos(std::ostream& errors);
// Name to description; the first record of a name wins.
std::map<std::string, std::string> scx_get_parameter_descriptions();

void scx_load_cpi_file(const std::string& file);
void scx_set_cpu_limit(double seconds);
void scx_set_time_limit(double seconds);
void scx_set_breakpoint(const std::string& instance, uint64_t address, bool condThreadID, uint32_t threadID);
// At a function or object symbol of the images loaded, looked up when the simulation starts.
void scx_set_breakpoint(const std::string& instance, const std::string& symbol, bool condThreadID,
                        uint32_t threadID);
void scx_set_start_address(const std::string& instance, uint64_t address);
void scx_add_memory_dump(const std::string& instance, const std::string& file, const std::string& memorySpace,
                         uint64_t address, uint64_t size);
void scx_load_configuration_file(const std::string& file);
void scx_list_instances(const std::string& file);
void scx_list_registers(const std::string& file);
void scx_check_registers(const std::string& file);
void scx_list_memory(const std::string& file);
void scx_set_restore_directory(const std::string& directory);
void scx_set_save_directory(const std::string& directory);
void scx_register_synchronous_thread(pthread_t thread);
int64_t scx_get_exit_code();
std::vector<ExitCodeRecord> scx_get_exit_code_records();
// Every debug target is wrapped in a call logger (one XML log per target).
void scx_enable_rebo_logging(bool enabled);
void scx_enable_statistics(bool enabled);
// Registers an external debug target; the description stays the caller's.  Null target: null.
ruravi::CAInterface* scx_register_target(ruravi::CAInterface* target, ruravi::REBOTargetInfo_t* info);
void scx_unregister_target(const std::string& instanceName);
void scx_load_plugin(const std::string& spec);
// As scx_load_plugin; the first call warns that it is deprecated.
void scx_load_trace_plugin(const std::string& spec);
ruravi::CAInterfaceRegistry* scx_get_global_interface_registry();

// The translator optimisation level, kept in the process singleton "GlobalData".  A level with
// characters after the number ends the process with status 1.
void scx_set_opt_level(const std::string& level, const std::string& programName);
void scx_apply_opt_level_from_environment();
// (given, level) as stored.
std::pair<int32_t, int32_t> scx_get_opt_level();

// Debug servers.  The remote debug-interface server, or a debug plug-in alone, enables debugging.
void scx_enable_debug(bool reboServer, bool runAtStart, bool allowDebugPlugin);
void scx_print_port_number(bool enabled);
// The Tolvi server: a non-empty specification starts it, an empty one stops it.
void scx_tolvi_connect(const std::string& connectionSpec);
// True: the server on the port range; false: stops it.
void scx_enable_tolvi_server(bool enabled);
// Used when the server starts on the port range (7100..7163 until set).
void scx_set_tolvi_port_range(uint16_t minimum, uint16_t maximum);
std::pair<uint16_t, uint16_t> scx_get_tolvi_port_range();
// 0 until a server has started.
uint16_t scx_get_tolvi_server_port();
void scx_enable_tolvi_log(uint32_t level);
// The connection of the process's debug-protocol global instance, or null.
tolvi::r0main::TolviConnectionInterface* scx_get_tolvi_interface();

} // namespace scx

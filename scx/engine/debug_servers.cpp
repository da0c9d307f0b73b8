// The engine's debug servers and its own debug-protocol instance: the switches that enable
// debugging, the Tolvi server of the process, the instance "framework.SimulationEngine" with its
// services and the delegates that answer debuggers.

#include "scx/engine/engine_internal.h"
#include "scx/engine/simulation_engine.h"

#include "debug/tolvi_adapter/rebo_tolvi_adapter_manager.h"

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_instance_checkpoint.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_instance_simulation.h"
#include "debug/tolvi/services/tolvi_instance_simulation_time.h"
#include "debug/tolvi/services/tolvi_resource_service.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_u64json_reader.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"
#include "framework/util/environment.h"
#include "framework/util/string_conversions.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/rebo_callback_obj.h"
#include "scx/host/report_handler.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace scx {

using namespace engine_internal;
using namespace tolvi::r0main;

namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

constexpr const char* kGroupName = "Simulation";
constexpr const char* kGroupDescription =
    "Internal state of the simulation engine. This is mainly for debugging "
    "purposes and the interface may change any time.";
constexpr const char* kThreadIdSimulation = "ThreadIdSimulation";
constexpr const char* kThreadIdResourceRd = "ThreadIdResourceRd";

uint32_t readDelegate(void* object, const ResourceInfo& info, ResourceReadResult& result) {
    return static_cast<SimulationEngine*>(object)->resourceRead(info, result);
}

uint32_t writeDelegate(void* object, const ResourceInfo& info, const ResourceWriteValue&) {
    return static_cast<SimulationEngine*>(object)->resourceWrite(info);
}

TolviErrorCode saveDelegate(void* object, const std::string& directory) {
    return TolviErrorCode(static_cast<SimulationEngine*>(object)->saveEngineCheckpoint(directory));
}

TolviErrorCode restoreDelegate(void* object, const std::string& directory) {
    return TolviErrorCode(static_cast<SimulationEngine*>(object)->restoreEngineCheckpoint(directory));
}

SimulationEngine& engineOf(void* object) {
    return *static_cast<SimulationEngine*>(object);
}

TolviErrorCode runDelegate(void* object) {
    engineOf(object).debuggerRun();
    return E_ok;
}

TolviErrorCode stopDelegate(void* object) {
    engineOf(object).debuggerStop();
    return E_ok;
}

TolviErrorCode getTimeDelegate(void* object, uint64_t& ticks, uint64_t& tickHz, bool& running) {
    engineOf(object).simulationTimeGet(ticks, tickHz, running);
    return E_ok;
}

TolviErrorCode resetDelegate(void* object, const ResetOptions* options) {
    return TolviErrorCode(engineOf(object).simulationReset(options && options->allowPartialReset()));
}

TolviErrorCode requestShutdownDelegate(void* object) {
    return TolviErrorCode(engineOf(object).requestShutdown());
}

TolviErrorCode parameterInfoDelegate(void* object, std::vector<ResourceInfo>* list) {
    if (list) engineOf(object).getParameterResourceInfos(*list);
    return E_ok;
}

TolviErrorCode parameterValueDelegate(void* object, const InstantiationParameterValue* value) {
    if (!value) return E_type_mismatch;
    return TolviErrorCode(engineOf(object).setParameterFromTolviValue(value->name, value->value));
}

// TOLVI_PRINT_PORT_NUMBER read as a number in any base; absent or 0: no printing.
bool printPortRequested() {
    std::string value;
    if (!VLEnvironmentVariables::try_get_env("TOLVI_PRINT_PORT_NUMBER", value)) return false;
    return std::strtoull(value.c_str(), nullptr, 0) != 0;
}

} // namespace

// --- switches -----------------------------------------------------------------------------------

void SimulationEngine::enableDebug(bool reboServer, bool runSimulation, bool debugOnly) {
    ENGINE_TRACE("enableDebug(reboServer=%s, runSimulation=%s, debugOnly=%s)", boolText(reboServer),
                 boolText(runSimulation), boolText(debugOnly));
    const bool allow = debugOnly || VLEnvironmentVariables::is_env_present("VL_ALLOW_DEBUG_PLUGIN");
    m_runSimulation = runSimulation;
    m_debugEnabled = (reboServer || allow) && !m_initialised;
    m_reboServerEnabled = reboServer && !m_initialised;
}

void SimulationEngine::enableLogging(bool on) {
    ENGINE_TRACE("enableLogging(%s)", boolText(on));
    if (on) {
        VLEnvironmentVariables::set_env_nonempty("VK_ENABLE_REBO_LOG", "1");
        m_reboLogEnabled = true;
    } else {
        m_reboLogEnabled = VLEnvironmentVariables::is_env_present("VK_ENABLE_REBO_LOG");
    }
}

void SimulationEngine::enableTolviLog(uint32_t level) {
    ENGINE_TRACE("enableTolviLog(%u)", level);
    if (m_tolviGlobalInstance) m_tolviGlobalInstance->setLogLevel(int32_t(level));
    const std::string verbose = std::to_string(level == 0 ? 0u : level - 1);
    VLEnvironmentVariables::set_env_nonempty("TOLVI_TCP_SERVER_VERBOSE", verbose.c_str());
    VLEnvironmentVariables::set_env_nonempty("TOLVI_TCP_CLIENT_VERBOSE", verbose.c_str());
}

void SimulationEngine::printPortNumber(bool on) {
    ENGINE_TRACE("printPortNumber(%s)", boolText(on));
    if (!on) return;
    VLEnvironmentVariables::set_env_nonempty("SERVER_REBO_PRINT_PORT", "1");
    VLEnvironmentVariables::set_env_nonempty("TOLVI_PRINT_PORT_NUMBER", "1");
}

// --- the Tolvi server ---------------------------------------------------------------------------

bool SimulationEngine::startTolviServer(const std::string& connectionSpec) {
    ENGINE_TRACE("startTolviServer(%s)", connectionSpec.c_str());
    const bool printPort = printPortRequested();
    scx_report_handler_if* reports = scx_get_report_handler();
    if (!m_tolviInstance) {
        reports->report_error("Starting Tolvi TCP server failed", kEngineFile, __LINE__, "%s",
                              "the simulation engine has no debug-protocol instance");
        return false;
    }
    bool print = printPort;
    try {
        TolviRequest request(TolviPackedString("tcpServer_start"), 0);
        if (!connectionSpec.empty()) {
            request.params().addMemberString(TolviPackedString("connectionSpec"), connectionSpec);
        } else {
            request.params().addMemberU64(TolviPackedString("minPort"), m_tolviPortMin);
            request.params().addMemberU64(TolviPackedString("maxPort"), m_tolviPortMax);
        }
        TolviInstance::callFunction(m_tolviInstance->callState(), request, true);
        if (connectionSpec.empty()) {
            m_tolviPort = uint16_t(request.result.readU64());
        } else {
            bool found = false;
            TolviU64JsonObjectReader result = request.result.openObject();
            const uint64_t port = result.getMemberU64OrDefault(TolviPackedString("port"), found, 0);
            m_tolviPort = found ? uint16_t(port) : 0;
        }
    } catch (const TolviErrorException& error) {
        switch (error.getErrorCode()) {
        case E_server_already_running:
            if (printPort) {
                uint16_t port = 0;
                m_tolviInstance->setThrowOnError(false);
                const int32_t code = m_tolviInstance->tcpServerGetPort(port);
                m_tolviInstance->setThrowOnError(true);
                if (code != E_ok) {
                    reports->report_error("Tolvi tcpServer_getPort() failed", kEngineFile, __LINE__, "%s",
                                          errorCodeToText(code).c_str());
                    print = false;
                } else {
                    m_tolviPort = port;
                }
            }
            break;
        case E_help_message:
            reports->report_error("TCP server not started because \"help\" was specified", kEngineFile,
                                  __LINE__, "\n\n%s", error.getMessage().c_str());
            std::cout.flush();
            std::exit(1);
        default:
            reports->report_error("Starting Tolvi TCP server failed", kEngineFile, __LINE__, "%s",
                                  error.getFullMessage().c_str());
            return false;
        }
    }
    // A client that connects on the announcement lists every instance: before they are all
    // registered the line waits for them.
    if (print) {
        m_tolviAnnouncementDue = true;
        if (m_debugInstancesRegistered) announceTolviServer();
    }
    m_debugEnabled = !m_initialised;
    return m_debugEnabled;
}

void SimulationEngine::announceTolviServer() {
    m_debugInstancesRegistered = true;
    if (!m_tolviAnnouncementDue) return;
    m_tolviAnnouncementDue = false;
    std::cout.flush();
    std::printf("Tolvi server started listening to port %d\n", int(m_tolviPort));
    std::fflush(stdout);
}

void SimulationEngine::stopTolviServer() {
    ENGINE_TRACE("stopTolviServer()");
    if (!m_tolviInstance) return;
    TolviRequest request(TolviPackedString("tcpServer_stop"), 0);
    try {
        TolviInstance::callFunction(m_tolviInstance->callState(), request, true);
    } catch (const TolviErrorException& error) {
        if (error.getErrorCode() != E_server_not_running)
            scx_get_report_handler()->report_error("stop Tolvi TCP server failed", kEngineFile, __LINE__,
                                                   "%s", errorCodeToText(error.getErrorCode()).c_str());
    }
}

// --- the engine's instance ----------------------------------------------------------------------

void SimulationEngine::initTolviInstance() {
    m_tolviGlobalInstance->setTolviProxyInterface(this);
    std::atomic_thread_fence(std::memory_order_seq_cst);

    m_tolviInstance.reset(new TolviInstance(m_tolviGlobalInstance.get(), "framework.SimulationEngine",
                                            kTolviThrowOnFailedRegistration));
    m_tolviInstance->setInstanceProperty("componentName", "scx::SimulationEngine");

    m_tolviEvents.reset(new TolviInstanceEvent(m_tolviInstance.get()));
    m_tolviInstance->setEventHandler(m_tolviEvents.get());

    m_tolviSimulationTime.reset(new TolviInstanceSimulationTime(m_tolviInstance.get(), m_tolviEvents.get()));
    m_tolviSimulationTime->registerEventOnGlobalInstance();
    m_tolviSimulationTime->setRunDelegate(this, &runDelegate);
    m_tolviSimulationTime->setStopDelegate(this, &stopDelegate);
    m_tolviSimulationTime->setGetTimeDelegate(this, &getTimeDelegate);

    m_tolviSimulation.reset(new TolviInstanceSimulation(m_tolviInstance.get(), m_tolviGlobalInstance.get()));
    m_tolviSimulation->setEventHandler(m_tolviEvents.get());
    m_tolviSimulation->registerPhaseEventsOnGlobalInstance();
    m_tolviSimulation->setResetDelegate(this, &resetDelegate);
    m_tolviSimulation->setRequestShutdownDelegate(this, &requestShutdownDelegate);
    m_tolviSimulation->setGetInstantiationParameterInfoDelegate(this, &parameterInfoDelegate);
    m_tolviSimulation->setSetInstantiationParameterValueDelegate(this, &parameterValueDelegate);
    m_tolviSimulation->cacheInstantiationParameterInfo();

    m_tolviResources.reset(new TolviInstanceResource(m_tolviInstance.get()));
    m_tolviResources->beginResourceGroup(kGroupName, kGroupDescription, TolviInstanceResource::kNone);
    for (const auto& resource :
         {std::make_pair(kThreadIdSimulation,
                         "Thread id (as in std::this_thread::get_id() of the simulation thread."),
          std::make_pair(
              kThreadIdResourceRd,
              "Thread id (as in std::this_thread::get_id() of the thread which read this register. "
              "This should be identical to ThreadIdSimulation.")}) {
        ResourceEntry& entry = m_tolviResources->addResource("string", resource.first, resource.second);
        entry.info.rwMode = "r";
        entry.readDelegate = {this, &readDelegate};
        entry.writeDelegate = {this, &writeDelegate};
    }

    // A value that reads as true starts the server; TOLVI_START_SERVER decides when it is set.
    std::string value;
    if (VLEnvironmentVariables::try_get_env("TOLVI_START_SERVER", value) ||
        VLEnvironmentVariables::try_get_env("TOLVI_ALLOW_REMOTE_CONNECTION", value)) {
        bool error = false;
        if (vk::stringToBool(value, &error) && !error) startTolviServer(std::string());
    }

    if (m_checkpoint) {
        m_tolviCheckpoint.reset(new TolviInstanceCheckpoint(m_tolviInstance.get()));
        m_tolviCheckpoint->setSaveDelegate(this, &saveDelegate);
        m_tolviCheckpoint->setRestoreDelegate(this, &restoreDelegate);
    }
}

void SimulationEngine::releaseTolvi() {
    // Peers are let go first: a closing connection unregisters its instances, which asks this
    // engine for the simulation time, so its services must outlive the server's threads.
    if (m_tolviGlobalInstance) m_tolviGlobalInstance->shutDown();
    m_adapterManager.reset(); // its instances unregister while the global instance is there
    if (!m_tolviGlobalInstance) return;
    m_tolviGlobalInstance->setTolviProxyInterface(nullptr);
    m_tolviCheckpoint.reset();
    m_tolviSimulation.reset();
    m_tolviSimulationTime.reset();
    m_tolviResources.reset();
    m_tolviEvents.reset();
    m_tolviInstance.reset();
    m_tolviGlobalInstance.reset();
}

void SimulationEngine::notifySimulationTimeEvent(bool atBreakpoint) {
    // A stop at a breakpoint says so; every other event carries no reason.
    if (m_tolviSimulationTime)
        m_tolviSimulationTime->notifySimulationTimeEvent(atBreakpoint ? tolvi::r0main::kStopReasonBreakpoint : 0);
}

std::string SimulationEngine::threadIdText(const std::thread::id& id) {
    if (id == std::thread::id()) return "thread::id of a non-executing thread";
    std::ostringstream text;
    text << id;
    return text.str();
}

uint32_t SimulationEngine::resourceRead(const ResourceInfo& info, ResourceReadResult& result) {
    if (info.name == kThreadIdSimulation)
        result.strings.push_back(threadIdText(m_simulationThreadId));
    else if (info.name == kThreadIdResourceRd)
        result.strings.push_back(threadIdText(std::this_thread::get_id()));
    else
        return E_unknown_resource_id;
    return E_ok;
}

uint32_t SimulationEngine::resourceWrite(const ResourceInfo& info) {
    if (info.name == kThreadIdSimulation || info.name == kThreadIdResourceRd)
        return E_error_writing_read_only_resource;
    return E_unknown_resource_id;
}

// --- delegates of the simulation services -------------------------------------------------------

void SimulationEngine::getParameterResourceInfos(std::vector<ResourceInfo>& resources) {
    const std::vector<ruravi::REBOParameterInfo_t> infos = getParameterInfos();
    resources.clear();
    resources.resize(infos.size());
    for (size_t i = 0; i < infos.size(); ++i) {
        const ruravi::REBOParameterInfo_t& from = infos[i];
        ResourceInfo& to = resources[i];
        to.rscId = 0;
        to.name = textOf(from.name);
        to.description = textOf(from.description);
        to.hasParameterInfo = true;
        bool numbers = false;
        switch (from.dataType) {
        case ruravi::REBO_PARAM_STRING:
            to.type = "string";
            to.bitWidth = 0;
            to.parameterInfo.defaultString = textOf(from.defaultString);
            break;
        case ruravi::REBO_PARAM_BOOL:
            to.type = "numeric";
            to.bitWidth = 1;
            to.enums.resize(2);
            to.enums[0].value = TolviValue::makeU64(0);
            to.enums[0].symbol = "false";
            to.enums[1].value = TolviValue::makeU64(1);
            to.enums[1].symbol = "true";
            numbers = true;
            break;
        case ruravi::REBO_PARAM_INT:
            to.type = "numeric";
            to.bitWidth = 64;
            numbers = true;
            break;
        case ruravi::REBO_PARAM_INVALID:
        case 0xFFFFFFFFu:
            scx_get_report_handler()->report_warning("parameter error", kEngineFile, __LINE__,
                                                     "\"%s\" has invalid parameter type", to.name.c_str());
            break;
        default:
            break;
        }
        if (numbers) {
            to.parameterInfo.defaultData.push_back(uint64_t(from.defaultValue));
            to.parameterInfo.min.push_back(uint64_t(from.minValue));
            to.parameterInfo.max.push_back(uint64_t(from.maxValue));
        }
    }
}

uint32_t SimulationEngine::setParameterFromTolviValue(const std::string& name, const TolviValue& value) {
    std::string text;
    switch (value.type) {
    case TolviValueType::String:
        text = value.data;
        break;
    case TolviValueType::U64Array:
    case TolviValueType::Array: {
        std::vector<uint64_t> numbers;
        try {
            numbers = value.getAsU64Array();
        } catch (const TolviErrorException&) {
            return E_type_mismatch;
        }
        // Exactly one number is a value; none or several are not.
        if (numbers.size() != 1) return E_data_size_error;
        text = std::to_string(numbers[0]);
        break;
    }
    default:
        return E_type_mismatch;
    }
    // A value the parameter refused must not look written to the debugger.
    return setParameter(name, text) ? uint32_t(E_ok) : uint32_t(E_error_writing_resource);
}

uint32_t SimulationEngine::simulationReset(bool allowPartialReset) {
    if (!allowPartialReset && !m_singleEVS) return E_full_reset_not_supported;
    if (m_controller && m_controller->status()) return E_simulation_running;
    resetSimulation();
    return E_ok;
}

uint32_t SimulationEngine::requestShutdown() {
    shutdown();
    return E_ok;
}

void SimulationEngine::simulationTimeGet(uint64_t& ticks, uint64_t& tickHz, bool& running) {
    ticks = m_scheduler ? m_scheduler->getCurrentTime() : 0;
    const double period = m_scheduler ? m_scheduler->getTickPeriod() : 0.0;
    tickHz = period > 0.0 ? uint64_t(1.0 / period) : 0;
    running = m_controller && m_controller->status();
}

// --- start and end of debugging -----------------------------------------------------------------

void SimulationEngine::startDebug() {
    ENGINE_TRACE("startDebug(): m_debugEnabled=%s", boolText(m_debugEnabled));
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        m_debugReady = true;
    }
    if (!m_marshallingEnabled) processDebug();
    if (m_reboServerEnabled)
        scx_get_report_handler()->report_info(m_name.c_str(), kEngineFile, __LINE__, "%s",
                                              "REBO Debug Server started for KOR Models...");
}

void SimulationEngine::endDebug() {
    ENGINE_TRACE("endDebug(): m_debugEnabled=%s", boolText(m_debugEnabled));
    if (m_scheduler) m_scheduler->removeCallback(&m_schedulerCallback);
    endSlowPeersHold();
    processDebugEvents(SIZE_MAX, false);
    m_reboCallbacks.clear();
    m_callLoggers.clear();
    // The components' instances are served no more; the instances the manager made go with it.
    m_adapterManager.reset();
}

} // namespace scx

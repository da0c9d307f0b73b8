#include "scx/engine/simulation_engine.h"
#include "scx/engine/engine_internal.h"

#include "debug/rebo_log/xml_log_file.h"
#include "debug/tolvi/global/tolvi_global_instance.h"
#include "debug/tolvi/services/tolvi_instance_checkpoint.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_instance_simulation.h"
#include "debug/tolvi/services/tolvi_instance_simulation_time.h"
#include "debug/tolvi/services/tolvi_resource_service.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/transport/tolvi_slow_peers.h"
#include "debug/tolvi_adapter/rebo_tolvi_adapter_manager.h"
#include "framework/component/rebo_ports.h"
#include "framework/component/simulation_singleton_registry.h"
#include "framework/component/stop_request.h"
#include "framework/trace/system_trace.h"
#include "framework/trace/trace_plugin_manager.h"
#include "framework/util/banner.h"
#include "framework/util/environment.h"
#include "framework/util/string_conversions.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/rebo_callback_obj.h"
#include "scx/engine/run_control_state.h"
#include "scx/engine/simconfig.h"
#include "scx/host/async_event.h"
#include "scx/host/report_handler.h"
#include "scx/host/scheduler_checkpoint.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

namespace scx {

using namespace engine_internal;

namespace {

constexpr uint32_t kTolviOk = 0;
constexpr uint32_t kNoMessageQueue = 0xE145; // E_current_thread_does_not_have_a_message_queue

std::atomic<SimulationEngine*> g_engine{nullptr};
std::atomic<scx_report_handler_if*> g_reportHandler{nullptr};

[[noreturn]] void notInitialised() {
    std::fputs("Fatal: simulation not properly initialized: did you forget to call scx_initialize()?\n",
               stderr);
    std::exit(1);
}

bool envTrue(const char* name) {
    std::string value;
    if (!VLEnvironmentVariables::try_get_env(name, value)) return false;
    bool error = false;
    return vk::stringToBool(value, &error) && !error;
}

} // namespace

scx_report_handler_if* scx_get_report_handler() {
    scx_report_handler_if* handler = g_reportHandler.load();
    if (!handler) notInitialised();
    return handler;
}

void scx_set_report_handler(scx_report_handler_if* handler) {
    g_reportHandler.store(handler);
}

// --- simulation context ------------------------------------------------------------------------

SimulationContext::SimulationContext()
    : m_interfaceRegistry("scx::SimulationContext::m_interfaceRegistry", true),
      componentRegistry(&m_interfaceRegistry) {}

SimulationContext::~SimulationContext() = default;

vk::ComponentBase* SimulationContext::getSimulationEngine() {
    return engine;
}

ruravi::CAInterface* SimulationContext::getGlobalInterface() {
    return &m_interfaceRegistry;
}

// --- scheduler callback and the debugger's reset -----------------------------------------------

const char* SimulationEngine::SchedulerCallback::getName() const {
    return engine_->m_name.c_str();
}

void SimulationEngine::SchedulerCallback::schedulerCallback() {
    scx_get_report_handler()->report_verbose(kTraceVerbosity, kEngineType, kEngineFile, __LINE__,
                                             "schedulerCallback()");
    // Work that arrives during the simulation's turn waits for the timer, as work left over does.
    const bool simulationsTurn = std::chrono::steady_clock::now() < engine_->m_nextDebugShare;
    const uint64_t ticks = simulationsTurn ? engine_->m_debugShareTicks : engine_->processDebugShare();
    if (!ticks || !engine_->m_scheduler || engine_->m_pluginsReleased) return;
    if (!engine_->m_debugTimer)
        engine_->m_debugTimer.reset(engine_->m_scheduler->createTimer("debug share", this));
    if (engine_->m_debugTimer && !engine_->m_debugTimer->isSet()) engine_->m_debugTimer->set(ticks);
}

// The share runs as the callback does, in the scheduler's thread (where work may wait), not in the
// timer's context.
uint64_t SimulationEngine::SchedulerCallback::timerExpired() {
    if (engine_->m_pluginsReleased || !engine_->queuedAsyncEvents()) return 0;
    if (std::chrono::steady_clock::now() < engine_->m_nextDebugShare) return engine_->m_debugShareTicks;
    engine_->m_scheduler->addCallback(this);
    return 0;
}

// --- the hold for slow peers --------------------------------------------------------------------

class SimulationEngine::SlowPeersHold : public tolvi::impl::TolviSlowPeers::Host,
                                        public vk::v1_scheduler::SchedulerCallback {
public:
    explicit SlowPeersHold(SimulationEngine* engine) : engine_(engine) {}
    const char* getName() const override { return "slow debug peers"; }
    void schedulerCallback() override {
        asked_.store(false);
        engine_->holdForSlowPeers();
    }
    bool isHeldThread() override { return engine_->isSynchronousThread(); }
    bool holdSoon() override {
        if (!engine_->m_scheduler || engine_->m_pluginsReleased || engine_->m_shutdown) return false;
        // One callback asked for at a time: a sender over the limit asks again while it is pending.
        if (!asked_.exchange(true)) engine_->m_scheduler->addCallback(this);
        return true;
    }
    void peersMoved() override {
        {
            std::lock_guard<std::mutex> lock(engine_->m_monitorMutex);
            moved = true;
        }
        engine_->m_monitorCondition.notify_all();
    }
    // A request waiting is served at the next point between instructions, which the hold asked for
    // is: a sender past twice the limit (one batch larger than that) goes on rather than keep it.
    bool stopAsked() override { return engine_->stopOrEndAsked() || engine_->m_debugWorkQueued.load(); }
    // Under m_monitorMutex: a noted peer caught up or went since the hold last looked.
    bool moved = false;

private:
    SimulationEngine* engine_;
    std::atomic<bool> asked_{false};
};

namespace {
// How often a hold looks at the slow peers by itself (a server's event thread tells it sooner).
constexpr auto kSlowPeersLook = std::chrono::milliseconds(20);
} // namespace

bool SimulationEngine::stopOrEndAsked() {
    return m_pluginsReleased || m_shutdown || m_stopRequested.load() ||
           (m_controller && m_controller->change_pending());
}

void SimulationEngine::holdForSlowPeers() {
    // Called between instructions: nothing runs while a peer lags but the debuggers' requests, and a
    // stop among them ends the hold, so that it is made at once.
    while (!stopOrEndAsked() && tolvi::impl::TolviSlowPeers::lagging()) {
        processDebugEvents(SIZE_MAX, true);
        std::unique_lock<std::mutex> lock(m_monitorMutex);
        m_monitorCondition.wait_for(lock, kSlowPeersLook,
                                    [this] { return !m_asyncEvents.empty() || m_slowPeersHold->moved; });
        m_slowPeersHold->moved = false;
    }
}

void SimulationEngine::endSlowPeersHold() {
    if (m_scheduler) m_scheduler->removeCallback(m_slowPeersHold.get());
}

uint32_t SimulationEngine::ResetREBOEvent::execute() {
    engine_->resetSimulation();
    return 0;
}

// --- creation -----------------------------------------------------------------------------------

SimulationEngine* SimulationEngine::create(const std::string& name, scx_simcontrol_if* controller) {
    ENGINE_TRACE("create('%s', %p)", name.c_str(), static_cast<void*>(controller));
    if (SimulationEngine* engine = g_engine.load()) return engine;
    // Destroyed at process exit, after the subsystems that sc_main deleted.
    static SimulationEngine engine(name, controller);
    return &engine;
}

SimulationEngine* SimulationEngine::instance() {
    SimulationEngine* engine = g_engine.load();
    if (!engine) notInitialised();
    return engine;
}

SimulationEngine* SimulationEngine::existing() {
    return g_engine.load();
}

SimulationEngine::SimulationEngine(const std::string& name, scx_simcontrol_if* controller)
    : vk::ComponentWithPorts(name),
      m_reboSimulationInterfaceRegistry("scx::SimulationEngine::m_reboSimulationInterfaceRegistry", false),
      m_yolInterfaceRegistry("scx::SimulationEngine::m_yolInterfaceRegistry", false),
      m_schedulerInterfaceRegistry("scx::SimulationEngine::m_schedulerInterfaceRegistry", false),
      m_controller(controller), m_initThread(pthread_self()), m_name(name), m_schedulerCallback(this),
      m_slowPeersHold(new SlowPeersHold(this)) {
    g_engine.store(this);
    tolvi::impl::TolviSlowPeers::setHost(m_slowPeersHold.get());
    // Call logs are written by the engine's debug set-up and by the remote server's plug-in alike.
    REBO2Logger::setXmlLogWriteFailureHandler([](const std::string& path, int error) {
        if (SimulationEngine* engine = g_engine.load()) engine->callLogWriteFailed(path, error);
    });
    m_simulationThreadId = std::this_thread::get_id();
    m_tolviGlobalInstance.reset(new tolvi::r0main::TolviGlobalInstance());
    m_validation = VLEnvironmentVariables::is_env_present("VELORA_VALIDATION");
    ENGINE_TRACE("SimulationEngine('%s', %p)", name.c_str(), static_cast<void*>(controller));
    m_simulationContext.engine = this;
    m_simulationContext.m_interfaceRegistry.RegisterInterface("vk.ComponentRegistry", 0,
                                                              &m_simulationContext.componentRegistry);
    // The simulation-level debug faces, the execution ports and the stop mode exist even when the
    // scheduler is missing, so that debuggers and shutdown still find them.
    initRunControl();

    vk::v1_scheduler::SchedulerInterfaceForComponents* schedulerObject =
        controller ? controller->get_scheduler() : nullptr;
    if (!schedulerObject) {
        scx_get_report_handler()->report_error("get scheduler failed", kEngineFile, __LINE__,
                                               "%s: null pointer returned", name.c_str());
        return;
    }
    m_scheduler =
        static_cast<vk::v1_scheduler::SchedulerInterfaceForComponents*>(schedulerObject->ObtainInterface(
            vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName,
            vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceRevision, nullptr));
    if (!m_scheduler) {
        scx_get_report_handler()->report_error("get scheduler failed", kEngineFile, __LINE__,
                                               "%s: %s:%u: interface not found", name.c_str(), kEngineFile,
                                               static_cast<unsigned>(__LINE__));
        return;
    }

    vk::SimpleComponentRegistry& components = m_simulationContext.componentRegistry;
    components.registerComponent("scheduler", &m_schedulerInterfaceRegistry);
    components.registerComponent("reboSimulation", &m_reboSimulationInterfaceRegistry);
    components.registerComponent("yolRegistry", &m_yolInterfaceRegistry);
    m_schedulerInterfaceRegistry.RegisterInterface("vk.SchedulerInterfaceForComponents", 1, m_scheduler);
    m_reboSimulationInterfaceRegistry.RegisterInterface("vk.CATolviInterface", 0,
                                                        static_cast<vk::CATolviInterface*>(this));
    m_reboSimulationInterfaceRegistry.RegisterInterface(vk::RunFailureInterface::kInterfaceName,
                                                        vk::RunFailureInterface::kInterfaceRevision, &m_runFailureFace);
    m_reboSimulationInterfaceRegistry.RegisterInterface(vk::StopReasonInterface::kInterfaceName,
                                                        vk::StopReasonInterface::kInterfaceRevision, &m_stopReasonFace);
    m_reboSimulationInterfaceRegistry.RegisterInterface(vk::SimulationThreadWork::kInterfaceName,
                                                        vk::SimulationThreadWork::kInterfaceRevision,
                                                        &m_threadWorkFace);
    m_simulationContext.m_interfaceRegistry.RegisterInterface("vk.CATolviInterface", 0,
                                                              static_cast<vk::CATolviInterface*>(this));
    // The engine's own checkpoint, published beside the simulation-level face that owns it.
    m_checkpoint.reset(new SCXSimulationEngineCP(
        m_reboSimulationInterfaceRegistry.ObtainInterface("ruravi.REBOSimulation2", 0, nullptr),
        m_scheduler));
    m_reboSimulationInterfaceRegistry.RegisterInterface("CheckpointInterface0", 0, m_checkpoint.get());

    if (m_controller) m_controller->add_callback(this);
    scx_attach_engine(this);

    if (envTrue("VL_SCX_DISABLE_REBO_PROXYING")) {
        m_marshallingEnabled = false;
        scx_get_report_handler()->report_warning(
            "disabling thread marshalling", kEngineFile, __LINE__, "%s",
            "Marshalling Tolvi and REBO function calls onto the simulation thread is globally\n"
            "disabled because VL_SCX_DISABLE_REBO_PROXYING is set to 1.\n"
            "This is only safe when calling Tolvi or REBO functions from threads which are\n"
            "inherently synchronized with the simulation thread (e.g. while the simulation\n"
            "thread is blocked by a surrounding tool).\n"
            "Calling Tolvi or REBO functions from threads without any additional\n"
            "synchronization will lead to random crashes or other misbehavior.\n"
            "The intended way is to not set this environment variable and instead declare\n"
            "each thread that is inherently synchronous with the simulation thread by\n"
            "calling scx_register_synchronous_thread(). For these threads the marshalling is\n"
            "then disabled.");
    }
    m_synchronousThreads.push_back(m_initThread);
    m_singleThreaded = VLEnvironmentVariables::is_env_present("KOR_VALIDATION_DSO_SINGLE_THREADED");
    // Before the command line: a server asked for in the environment runs from here on.
    initTolviInstance();
}

SimulationEngine::~SimulationEngine() {
    ENGINE_TRACE("~SimulationEngine()");
    tolvi::impl::TolviSlowPeers::setHost(nullptr);
    if (g_engine.load() == this) {
        endRunControl();
        if (!m_pluginsReleased) {
            ENGINE_TRACE("end()");
            releasePlugins();
        }
        // Callback objects leave their targets while the target table still names them.
        m_reboCallbacks.clear();
        m_callLoggers.clear();
        deletePlugins();
        for (ruravi::REBOTargetInfo_t* info : m_targetInfos)
            if (!m_externalTargets.count(info->instanceName)) delete info;
        m_targetInfos.clear();
        m_targetInfosByName.clear();
        m_targetNamesById.clear();
        // Events nobody will run any more are dropped.
        std::vector<vk::AsyncEvent*> events;
        {
            std::lock_guard<std::mutex> lock(m_monitorMutex);
            events = m_asyncEvents.takeAll();
        }
        for (vk::AsyncEvent* event : events)
            event->reject();
        releaseTolvi();
        m_checkpoint.reset();
        if (scx_attached_engine() == this) scx_attach_engine(nullptr);
        REBO2Logger::setXmlLogWriteFailureHandler(nullptr);
        g_engine.store(nullptr);
    }
}

void SimulationEngine::printBanner() {
    if (VLEnvironmentVariables::is_env_present("VL_SCX_DISABLE_BANNER")) return;
    const std::string text =
        VLEnvironmentVariables::is_env_present("VL_SCX_PRINT_VALIDATION_PLATFORM_BANNER")
            ? vk::buildVersionText("ZUV Target Model", "11.19.14", false, "Sep  8 2022") + "\n"
            : "\n" + vk::buildBanner() + "\n";
    errno = 0;
    if (!std::cout.write(text.data(), std::streamsize(text.size())).flush())
        m_bannerWriteError = errno != 0 ? errno : EIO;
}

void SimulationEngine::registerSubsystem(ExportedVirtualSubsystem* subsystem) {
    if (!subsystem) return;
    const std::string name = subsystem->getName();
    ENGINE_TRACE("registerSubsystem(): evsPtr->getName()='%s'", name.c_str());
    for (ExportedVirtualSubsystem* known : m_subsystems) {
        if (known->getName() == name) {
            scx_get_report_handler()->report_error("EVS already exists", kEngineFile, __LINE__, "'%s'",
                                                   name.c_str());
            return;
        }
    }
    if (m_singleEVS || m_subsystems.empty()) {
        if (m_singleEVS && !m_subsystems.empty()) {
            scx_get_report_handler()->report_error(
                "EVS already exists", kEngineFile, __LINE__,
                "scx::scx_set_single_evs() called but multiple EVSes are attempting to be registered.(%s)",
                name.c_str());
            return;
        }
        printBanner();
    }
    m_subsystems.push_back(subsystem);
    const uint32_t groups = subsystem->getNumParameterGroups();
    for (uint32_t index = 0; index < groups; ++index) {
        vk::ParameterGroup* group = subsystem->getParameterGroup(index);
        if (!group || !group->targetInfo) continue;
        auto* info = new ruravi::REBOTargetInfo_t(*group->targetInfo);
        copyField(info->instanceName, sizeof info->instanceName,
                  group->path.empty() ? name : name + "." + group->path);
        copyField(info->systemName, sizeof info->systemName, "Vortak:" + m_name);
        registerTarget(info, nullptr, false);
    }
}

void SimulationEngine::unregisterSubsystem(ExportedVirtualSubsystem* subsystem) {
    if (!subsystem) return;
    ENGINE_TRACE("unregisterSubsystem(): evsPtr->getName()='%s'", subsystem->getName().c_str());
    if (!m_pluginsReleased) {
        ENGINE_TRACE("end()");
        releasePlugins();
    }
    m_subsystems.erase(std::remove(m_subsystems.begin(), m_subsystems.end(), subsystem), m_subsystems.end());
}

void SimulationEngine::registerTarget(ruravi::REBOTargetInfo_t* info, ruravi::CAInterface* iface,
                                      bool external) {
    if (!info) return;
    const std::string name(info->instanceName, strnlen(info->instanceName, sizeof info->instanceName));
    if (m_targetInfosByName.count(name)) {
        scx_get_report_handler()->report_warning(name.c_str(), kEngineFile, __LINE__,
                                                 "target already registered");
        if (!external) delete info;
        return;
    }
    const auto id = static_cast<uint32_t>(m_targetInfos.size());
    info->id = id;
    copyField(info->systemName, sizeof info->systemName, "Vortak:" + m_name);
    m_targetInfos.push_back(info);
    m_targetInfosByName[name] = info;
    m_targetNamesById[id] = name;
    if (iface) {
        m_targets[name] = iface;
        m_targetNamesByInterface[iface] = name;
        if (external) m_externalTargets[name] = iface;
    }
    ENGINE_TRACE(
        "registerTarget(%p, %p): instanceName='%s', id=%u, targetName='%s', componentType='%s', version='%s'",
        static_cast<void*>(info), static_cast<void*>(iface), name.c_str(), id, info->targetName,
        info->componentType, info->version);
}

// --- phases -------------------------------------------------------------------------------------

void SimulationEngine::notifySimulationPhase(uint32_t phase) {
    const uint64_t ticks = m_scheduler ? m_scheduler->getCurrentTime() : 0;
    if (m_tolviSimulation) m_tolviSimulation->notifySimulationPhase(ticks, int32_t(phase));
    if (m_phaseObserver) m_phaseObserver->notifySimulationPhase(ticks, phase);
}

bool SimulationEngine::loadAndInstantiatePlugins() {
    loadPlugins();
    return instantiatePlugins();
}

void SimulationEngine::notifyInstantiationComplete() {
    // The instantiation functions go away and the reset arrives.
    if (m_tolviSimulation) m_tolviSimulation->setInstantiated();
}

void SimulationEngine::detachTolviProxy() {
    // From here on messages are delivered at once: nobody runs the engine's queue any more.
    if (m_tolviGlobalInstance) m_tolviGlobalInstance->setTolviProxyInterface(nullptr);
}

void SimulationEngine::initTraceAndDebug() {
    // The traced components first: every component then gets its debug-protocol instance with an
    // adapter behind it (components that made their own are adopted), the traced ones included.
    initTrace();
    m_adapterManager.reset(new vk::REBOTolviAdapterManager(&m_simulationContext));
}

void SimulationEngine::applyRequestsAtStart() {
    // Here the checkpoint named for restoring is restored, the command line's breakpoints and start
    // addresses are applied, the debug servers start, the processor-time and wall-time limits and the
    // statistics begin.
    if (!m_checkpointRestoreDir.empty()) restoreCheckpoint();
    setBreakpoints();
    setStartAddresses();
    startDebug();
    initCpuTimeLimits();
    initStatistics();
}

void SimulationEngine::endDebugAndDump() {
    collectStatistics();
    endCpuTimeLimits();
    // Ending debugging takes the callback objects off their targets while the targets still exist.
    endDebug();
    if (!m_startReached) return;
    // A load cut by Ctrl+C, also one a debugger asked for during the run, left part of an image.
    if (m_outputsWithheld || vk::loadCutByStop()) {
        warnOutputsNotWritten();
        dropDumpFiles();
        return;
    }
    dumpMemory();
    if (!m_checkpointSaveDir.empty()) saveCheckpoint();
}

void SimulationEngine::warnOutputsNotWritten() {
    // A dump or checkpoint of memory that is not what was asked for would pass for one that is.
    if (m_outputsNotWrittenTold || (m_memoryDumpRequests.empty() && m_checkpointSaveDir.empty())) return;
    m_outputsNotWrittenTold = true;
    scx_get_report_handler()->report_warning(
        "outputs not written", kEngineFile, __LINE__, "%s",
        vk::loadCutByStop() ? "memory dumps and checkpoint are not written: a load was stopped by a signal.\n"
                            : "memory dumps and checkpoint are not written: the run did not start as asked.\n");
}

void SimulationEngine::loadFailedBeforeStart() {
    if (m_startReached) return; // the end of the run tells it
    m_outputsWithheld = true;
    warnOutputsNotWritten();
}

void SimulationEngine::simShutdownHandler() {
    simExecPortSimShutdown();
}

void SimulationEngine::connect(ExportedVirtualSubsystem* subsystem) {
    ENGINE_TRACE("connect()");
    if (!m_subsystems.empty() && subsystem)
        connect_impl(subsystem);
    else if (!m_subsystems.empty())
        for (ExportedVirtualSubsystem* each : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
            connect_impl(each);
    else
        connect_impl();
}

void SimulationEngine::connect_begin() {
    ENGINE_TRACE("connect_begin()");
    if (loadAndInstantiatePlugins()) {
        notifySimulationPhase(PHASE_INITIAL_PLUGIN_LOADING_COMPLETE);
        notifySimulationPhase(PHASE_INSTANTIATE_ENTER);
        notifySimulationPhase(PHASE_INSTANTIATE);
    } else if (!m_shutdown) {
        shutdown();
    }
}

void SimulationEngine::adoptSimulationThread() {
    if (pthread_equal(pthread_self(), m_initThread)) return;
    ENGINE_TRACE(
        "connect_impl(): simulation started in a thread different from where scx_initialize() was called");
    m_initThread = pthread_self();
    m_simulationThreadId = std::this_thread::get_id();
}

void SimulationEngine::connect_impl() {
    ENGINE_TRACE("connect_impl()");
    adoptSimulationThread();
    if (m_connected) return;
    m_connected = true;
    connect_begin();
    const std::vector<ExportedVirtualSubsystem*> subsystems(m_subsystems);
    for (ExportedVirtualSubsystem* each : subsystems)
        if (!m_shutdown) each->instantiate();
    notifySimulationPhase(PHASE_INSTANTIATE_LEAVE);
    notifyInstantiationComplete();
    for (ExportedVirtualSubsystem* each : subsystems)
        if (!m_shutdown) each->configure();
    notifySimulationPhase(PHASE_INIT_ENTER);
    notifySimulationPhase(PHASE_INIT);
    for (ExportedVirtualSubsystem* each : subsystems)
        if (!m_shutdown) each->init();
    notifySimulationPhase(PHASE_INIT_LEAVE);
    // The image loader loads as it interconnects: outputs are checked first.
    checkOutputsBeforeLoading();
    for (ExportedVirtualSubsystem* each : subsystems)
        if (!m_shutdown) each->interconnect();
    for (ExportedVirtualSubsystem* each : subsystems)
        if (!m_shutdown) each->populateReboMap();
    ENGINE_TRACE("connect_end()");
    notifySimulationPhase(PHASE_BEFORE_END_OF_ELABORATION);
}

void SimulationEngine::connect_impl(ExportedVirtualSubsystem* subsystem) {
    adoptSimulationThread();
    // Several hooks may name the same subsystem; its steps run once.
    if (!m_connectedSubsystems.insert(subsystem).second) return;
    if (!m_connected) {
        m_connected = true;
        connect_begin();
    }
    ENGINE_TRACE("connect_impl(%s)", subsystem->getName().c_str());
    m_connectCount += 1;
    const bool last = m_connectCount == m_subsystems.size();
    if (!m_shutdown) subsystem->instantiate();
    if (last) {
        notifySimulationPhase(PHASE_INSTANTIATE_LEAVE);
        notifyInstantiationComplete();
    }
    if (!m_shutdown) subsystem->configure();
    if (m_connectCount == 1) {
        notifySimulationPhase(PHASE_INIT_ENTER);
        notifySimulationPhase(PHASE_INIT);
    }
    if (!m_shutdown) subsystem->init();
    if (last) notifySimulationPhase(PHASE_INIT_LEAVE);
    if (m_connectCount == 1) checkOutputsBeforeLoading();
    if (!m_shutdown) subsystem->interconnect();
    if (!m_shutdown) subsystem->populateReboMap();
    if (last) {
        ENGINE_TRACE("connect_end()");
        notifySimulationPhase(PHASE_BEFORE_END_OF_ELABORATION);
    }
}

void SimulationEngine::init() {
    ENGINE_TRACE("init()");
    if (m_initialised) return;
    m_initialised = true;
    for (ExportedVirtualSubsystem* subsystem : m_subsystems)
        for (const auto& entry : subsystem->reboMap())
            m_targets.insert(entry);
    m_targetNamesByInterface.clear();
    for (const auto& entry : m_targets)
        m_targetNamesByInterface[entry.second] = entry.first;
    m_targetNamesById.clear();
    uint32_t id = 0;
    for (auto it = m_targetInfos.begin(); it != m_targetInfos.end();) {
        ruravi::REBOTargetInfo_t* info = *it;
        const std::string name(info->instanceName, strnlen(info->instanceName, sizeof info->instanceName));
        if (!m_targets.count(name)) {
            ENGINE_TRACE("init(): skipping '%s'", name.c_str());
            m_targetInfosByName.erase(name);
            if (!m_externalTargets.count(name)) delete info;
            it = m_targetInfos.erase(it);
            continue;
        }
        info->id = id;
        m_targetNamesById[id] = name;
        ++id;
        ++it;
    }
    initTraceAndDebug();
    // A failed registration of the plug-in instances ends init here, before debugging starts, and
    // the run with it, as a failure of the earlier plug-in stages does.
    if (!registerPluginInstances()) {
        m_outputsWithheld = true;
        if (!m_shutdown) shutdown();
        return;
    }
    initDebug();
    announceTolviServer();
    notifySimulationPhase(PHASE_END_OF_ELABORATION);
    printListings();
}

void SimulationEngine::resetLogging() {
    if (m_scheduler) {
        ENGINE_TRACE("reset(): getGlobalQuantum()=%lu",
                     static_cast<unsigned long>(m_scheduler->getGlobalQuantum()));
        ENGINE_TRACE("reset(): getMinSyncLatency()=%lu",
                     static_cast<unsigned long>(m_scheduler->getMinSyncLatency()));
    }
    notifySimulationPhase(PHASE_INITIAL_RESET_ENTER);
    notifySimulationPhase(PHASE_INITIAL_RESET);
}

void SimulationEngine::reset(ExportedVirtualSubsystem* subsystem) {
    ENGINE_TRACE("reset()");
    if (m_subsystems.empty()) {
        ENGINE_TRACE("reset_impl()");
        if (m_resetDone) return;
        m_resetDone = true;
        ruravi::closeInitTimeParameters();
        resetLogging();
        startOfSimulation();
        return;
    }
    if (subsystem) {
        reset_impl(subsystem);
        return;
    }
    for (ExportedVirtualSubsystem* each : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
        reset_impl(each);
}

void SimulationEngine::reset_impl(ExportedVirtualSubsystem* subsystem) {
    ENGINE_TRACE("reset_impl(%p)", static_cast<void*>(subsystem));
    if (!m_resetDone) {
        m_resetDone = true;
        ruravi::closeInitTimeParameters();
        resetLogging();
    }
    if (!subsystem || !m_resetSubsystems.insert(subsystem).second) return;
    m_resetCount += 1;
    if (!m_shutdown) subsystem->reset();
    if (m_resetCount == m_subsystems.size()) startOfSimulation();
}

void SimulationEngine::startOfSimulation() {
    m_startReached = true;
    notifySimulationPhase(PHASE_INITIAL_RESET_LEAVE);
    notifySimulationPhase(PHASE_START_OF_SIMULATION);
    // Outputs are checked before anything is loaded or run (here when no interconnect came first);
    // the checkpoint's files are known now.
    checkOutputsBeforeLoading();
    if (!m_outputsWithheld) {
        const bool apart = checkCheckpointsApart();
        if (!checkSaveDirectory() || !apart) failBeforeStart();
    }
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems)) {
        if (m_shutdown) break;
        subsystem->loadPendingApplicationsAndData();
    }
    // A dump that cannot be done must not wait for the end of a whole run to say so.
    if (!m_outputsWithheld && !checkMemoryDumpRequests()) failBeforeStart();
    applyRequestsAtStart();
    if (m_shutdown) return;
    if (!(m_debugEnabled && !m_runSimulation)) {
        firstRun();
        if (!m_quietStart && m_validation) {
            std::cout << "Simulation is started\n";
            std::cout.flush();
        }
    }
}

void SimulationEngine::failRun(const std::string& text) {
    message(text, -1);
    if (!m_shutdown) shutdown();
}

ruravi::CAInterface* SimulationEngine::RunFailureFace::ObtainInterface(const char* ifName, uint32_t minRev,
                                                                      uint32_t* actualRev) {
    if (!ifName || std::strcmp(ifName, kInterfaceName) != 0 || minRev > kInterfaceRevision) return nullptr;
    if (actualRev) *actualRev = kInterfaceRevision;
    return this;
}

ruravi::CAInterface* SimulationEngine::StopReasonFace::ObtainInterface(const char* ifName, uint32_t minRev,
                                                                      uint32_t* actualRev) {
    if (!ifName || std::strcmp(ifName, kInterfaceName) != 0 || minRev > kInterfaceRevision) return nullptr;
    if (actualRev) *actualRev = kInterfaceRevision;
    return this;
}

void SimulationEngine::failBeforeStart() {
    ++m_errorCount;
    m_outputsWithheld = true;
    if (!m_shutdown) shutdown();
}

void SimulationEngine::firstRun() {
    if (m_shutdown || !m_controller) return;
    if (m_cycleLimit == 0)
        reboExecPortRun();
    else
        singleStepCycles();
}

void SimulationEngine::end() {
    ENGINE_TRACE("end()");
    if (!m_pluginsReleased) releasePlugins();
}

void SimulationEngine::releasePlugins() {
    m_pluginsReleased = true;
    // Its expiry would find the models gone; what it would have taken is rejected with the rest.
    m_debugTimer.reset();
    detachTolviProxy();
    notifySimulationPhase(PHASE_END_OF_SIMULATION);
    // Debug interfaces get their final Stop notice before the models shut down.
    vk::REBOExecutionControlProtocolVortak& reboExec = reboExecPort();
    if (!reboExec.callbackModeChangeStop.isUnbound()) reboExec.callbackModeChangeStop();
    simShutdownHandler();
    if (!m_shutdown) shutdown();
    if (m_controller) m_controller->remove_callback(this);
    endDebugAndDump();
    const std::vector<ExportedVirtualSubsystem*> subsystems(m_subsystems);
    for (ExportedVirtualSubsystem* subsystem : subsystems)
        subsystem->disconnect();
    notifySimulationPhase(PHASE_TERMINATE_ENTER);
    notifySimulationPhase(PHASE_TERMINATE);
    releasePluginInstances();
    ENGINE_TRACE("endTrace()");
    endTrace();
    for (ExportedVirtualSubsystem* subsystem : subsystems)
        subsystem->terminate();
    notifySimulationPhase(PHASE_TERMINATE_LEAVE);
    vk::SingletonRegistry::releaseSimulation(&m_simulationContext);
    printStatistics();
    // What the run writes is out: from here on a stop signal ends the process at once.
    std::cout.flush();
    std::fflush(nullptr);
    scx_end_at_once_on_signal();
}

void SimulationEngine::resetSimulation() {
    // No debug call is served while the subsystems reset.
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        m_debugReady = false;
    }
    notifySimulationPhase(PHASE_RESET_ENTER);
    notifySimulationPhase(PHASE_RESET);
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems)) {
        if (m_shutdown) break;
        subsystem->reset();
    }
    notifySimulationPhase(PHASE_RESET_LEAVE);
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        m_debugReady = true;
    }
    // The debug interfaces tell their debuggers that the targets were reset.
    if (!m_runControl->reboExec.callbackReset.isUnbound()) m_runControl->reboExec.callbackReset(0);
}

void SimulationEngine::shutdown() {
    ENGINE_TRACE("shutdown()");
    // Effective once, whichever thread asks first.
    if (m_shutdown.exchange(true)) return;
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
        subsystem->interrupt();
    if (m_controller) m_controller->shutdown();
}

void SimulationEngine::message(const std::string& text, int severity) {
    ENGINE_TRACE("message('%s')", text.c_str());
    scx_report_handler_if* handler = scx_get_report_handler();
    const char* type = m_name.c_str();
    const bool fromControlPort = m_singleEVS && m_inControlMessage;
    switch (severity) {
    case 0:
        handler->report_warning(type, "(unknown)", 0, "%s", text.c_str());
        break;
    case -1:
        handler->report_error(type, "(unknown)", 0, "%s", text.c_str());
        ++m_errorCount;
        tellErrorCallbacks("ERROR: " + text);
        break;
    case -2:
        ++m_errorCount;
        handler->report_fatal(type, "(unknown)", 0, "%s", text.c_str());
        tellErrorCallbacks("FATAL ERROR: " + text);
        if (!m_shutdown) shutdown();
        break;
    case 2:
        handler->report_verbose(fromControlPort ? 0 : kTraceVerbosity, type, "(unknown)", 0, "%s",
                                text.c_str());
        break;
    default:
        if (fromControlPort)
            handler->report_verbose(0, type, "(unknown)", 0, "%s", text.c_str());
        else
            handler->report_info(type, "(unknown)", 0, "%s", text.c_str());
        break;
    }
}

// --- work for the simulation thread -------------------------------------------------------------

bool SimulationEngine::postAsyncEvent(vk::AsyncEvent* event) {
    if (!event) return false;
    bool full = false;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        first = m_asyncEvents.empty();
        // Debug transports may feed the queue faster than the simulation drains it.
        full = m_asyncEvents.push(FairEventQueue::kLocal, event) != FairEventQueue::Push::Queued;
    }
    if (full) {
        scx_get_report_handler()->report_warning("target busy", kEngineFile, __LINE__,
                                                 "work for the simulation thread refused: %u events wait",
                                                 static_cast<unsigned>(kMaxAsyncEvents));
        event->reject();
        return false;
    }
    if (first) wakeSimulationThread();
    return true;
}

// Only the event that finds the queue empty wakes the simulation thread: a wake leads to a share
// of processDebug whose timer comes back until the queue is empty, so every later event is taken.
void SimulationEngine::wakeSimulationThread() {
    m_debugWorkQueued.store(true);
    m_monitorCondition.notify_all();
    if (m_scheduler) m_scheduler->addCallback(&m_schedulerCallback);
    if (m_controller) m_controller->wake_up();
}

void SimulationEngine::postTolviEvent(const ConnectionWork::Ends& ends, TolviMessageAsyncEvent* event) {
    const uint64_t connection = ends.from;
    FairEventQueue::Push result;
    bool report = false;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        first = m_asyncEvents.empty();
        result = m_asyncEvents.push(connection, event);
        if (result == FairEventQueue::Push::Queued) m_connectionWork.queued(event, ends);
        // A flooding connection is reported once, not once per refused request.
        if (result == FairEventQueue::Push::SourceFull) report = m_busyConnections.insert(connection).second;
    }
    if (result == FairEventQueue::Push::Queued) {
        if (first) wakeSimulationThread();
        return;
    }
    if (result == FairEventQueue::Push::Full)
        scx_get_report_handler()->report_warning("target busy", kEngineFile, __LINE__,
                                                 "work for the simulation thread refused: %u events wait",
                                                 static_cast<unsigned>(kMaxAsyncEvents));
    else if (report)
        scx_get_report_handler()->report_warning(
            "target busy", kEngineFile, __LINE__,
            "requests of debug connection %llu refused while %u of them wait for the simulation thread",
            static_cast<unsigned long long>(connection), static_cast<unsigned>(kMaxQueuedPerConnection));
    event->refuseBusy();
}

namespace {

// Where the work of a closed connection waits, in its own turn: apart from the connection given its
// channel id next, and from the local work (the unregistration of its instances among it) that would
// otherwise wait behind all of it.
uint64_t closedConnectionSource(uint64_t channelId) {
    return channelId | (uint64_t(1) << 62);
}

} // namespace

void SimulationEngine::channelClosing(uint64_t channelId, tolvi::r0main::TolviInterface* receiver) {
    std::vector<vk::AsyncEvent*> dropped;
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        for (vk::AsyncEvent* event : m_asyncEvents.take(channelId)) {
            // A run, a stop or a write sent just before the close is carried out as the peer asked;
            // only a message for the peer, whose receiver goes now, has nowhere to go, and an
            // instance registered on the channel would belong to whichever connection gets its id
            // next.
            auto* message = dynamic_cast<TolviMessageAsyncEvent*>(event);
            if (message && !message->isFor(receiver) && !message->isRegistration()) {
                message->answerNowhere(channelId);
                if (m_asyncEvents.push(closedConnectionSource(channelId), event) ==
                    FairEventQueue::Push::Queued)
                    continue;
            }
            m_connectionWork.finished(m_connectionWork.started(event));
            dropped.push_back(event);
        }
        m_busyConnections.erase(channelId);
    }
    for (vk::AsyncEvent* event : dropped)
        delete event;
}

namespace {

// A debug server's work: run once on the simulation thread, or told that it will not run.
class ServerWorkEvent : public vk::AsyncEvent {
public:
    explicit ServerWorkEvent(vk::SimulationThreadWork::Work work) : work_(std::move(work)) {}
    uint32_t process() override {
        work_(true);
        delete this;
        return 0;
    }
    void reject() override {
        work_(false);
        delete this;
    }

private:
    vk::SimulationThreadWork::Work work_;
};

// The servers' sources in the queue, apart from the debug-protocol connections' ids.
uint64_t serverWorkSource(uint64_t source) {
    const uint64_t key = source | (uint64_t(1) << 63);
    return key == FairEventQueue::kLocal ? key - 1 : key;
}

} // namespace

void SimulationEngine::postWork(uint64_t source, vk::SimulationThreadWork::Work work) {
    if (!work) return;
    // Queued even on the simulation thread: a client's next call waits for its turn behind the
    // others', it does not follow its last one at once.
    if (!m_marshallingEnabled || m_singleThreaded) {
        work(!m_pluginsReleased && !m_shutdown);
        return;
    }
    auto* event = new ServerWorkEvent(std::move(work));
    FairEventQueue::Push result = FairEventQueue::Push::Full;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        // Nothing runs the queue any more once the simulation goes away.
        if (!m_pluginsReleased && !m_shutdown) {
            first = m_asyncEvents.empty();
            result = m_asyncEvents.push(serverWorkSource(source), event);
        }
    }
    if (result != FairEventQueue::Push::Queued) {
        event->reject();
        return;
    }
    if (first) wakeSimulationThread();
}

ruravi::CAInterface* SimulationEngine::ThreadWorkFace::ObtainInterface(const char* ifName, uint32_t minRev,
                                                                       uint32_t* actualRev) {
    if (!ifName || std::strcmp(ifName, kInterfaceName) != 0 || minRev > kInterfaceRevision) return nullptr;
    if (actualRev) *actualRev = kInterfaceRevision;
    return this;
}

size_t SimulationEngine::queuedAsyncEvents() {
    std::lock_guard<std::mutex> lock(m_monitorMutex);
    return m_asyncEvents.size();
}

void SimulationEngine::processDebug() {
    if (!m_marshallingEnabled)
        ENGINE_TRACE("processDebug(reject=%s)", m_pluginsReleased || m_shutdown ? "true" : "false");
    cancelCalledOffSteps();
    processDebugEvents(SIZE_MAX, true);
}

bool SimulationEngine::runChangePending() {
    if (!m_marshallingEnabled || m_singleThreaded || m_pluginsReleased || m_shutdown || !m_controller) return false;
    return m_controller->change_pending();
}

// Clients that send as fast as they are answered never let the queue empty: a running simulation
// handles what was queued when it came, then lets simulated time move on before the next share
// (a callback re-added at once would run in the same round, at the same time).
uint64_t SimulationEngine::processDebugShare() {
    // The stopped simulation takes it, at once (its controller is woken for work).
    if (m_stopRequested.load() || runChangePending()) return 0;
    size_t share = 0;
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        share = m_asyncEvents.size();
    }
    const auto start = std::chrono::steady_clock::now();
    const bool remain = processDebugEvents(share, true);
    const auto end = std::chrono::steady_clock::now();
    m_nextDebugShare = end + (end - start);
    if (!remain || !m_scheduler) return 0;
    const uint64_t quantum = m_scheduler->getGlobalQuantum();
    const uint64_t ticks = quantum ? quantum : vk::v1_scheduler::secondsToTicks(1e-6, m_scheduler->getTickPeriod());
    m_debugShareTicks = ticks ? ticks : 1;
    return m_debugShareTicks;
}

bool SimulationEngine::processDebugEvents(size_t limit, bool behindRunChange) {
    std::unique_lock<std::mutex> lock(m_monitorMutex);
    for (; limit; --limit) {
        if (behindRunChange && !m_asyncEvents.empty()) {
            lock.unlock();
            const bool wait = runChangePending();
            lock.lock();
            if (wait) break;
        }
        vk::AsyncEvent* event = m_asyncEvents.pop();
        if (!event) break;
        // A debugger's next call finds no step that a stop called off.
        if (m_runControl->stepCalledOff.load(std::memory_order_relaxed)) {
            lock.unlock();
            cancelCalledOffSteps();
            lock.lock();
        }
        // Its connections' work until it has run: what they send meanwhile waits behind it.
        const ConnectionWork::Ends ends = m_connectionWork.started(event);
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        if (m_pluginsReleased || m_shutdown)
            event->reject();
        else
            event->process();
        const auto spent = std::chrono::steady_clock::now() - start;
        lock.lock();
        m_connectionWork.finished(ends);
        // What its event took counts against its connection's turn.
        m_asyncEvents.charge(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
    }
    const bool remain = !m_asyncEvents.empty();
    if (!remain) m_debugWorkQueued.store(false);
    return remain;
}

uint32_t SimulationEngine::runRunnableOnSimulationThread(vk::Runnable& runnable) {
    auto* event = new VKRunnableREBOEvent(runnable);
    postAsyncEvent(event);
    switch (event->waitForOutcome(0)) {
    case VKAsyncEvent::Outcome::Completed:
        return ruravi::REBO_STATUS_OK;
    // A refused work item did not run: the debugger must be able to tell.
    default:
        return ruravi::REBO_STATUS_TargetBusy;
    }
}

bool SimulationEngine::isSynchronousThread() const {
    const pthread_t self = pthread_self();
    for (pthread_t thread : m_synchronousThreads)
        if (pthread_equal(thread, self)) return true;
    return false;
}

void SimulationEngine::processIdle() {
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems)) {
        if (m_shutdown) break;
        subsystem->processIdle();
    }
}

void SimulationEngine::tolviHandleMessage(tolvi::r0main::TolviInterface* target, uint64_t,
                                          const uint64_t* message, uint64_t receivedWords) {
    if (!target || !message) return;
    if (isSynchronousThread() || !m_marshallingEnabled || m_singleThreaded) {
        target->tolviHandleMessage(message);
        return;
    }
    const uint64_t header = message[0];
    const uint64_t words = tolvi::r0main::messageLengthWords(header);
    // The copy is made only of a message whose header agrees with what actually arrived.
    if (!tolvi::r0main::isMessageHeader(header) || words == 0 || words != receivedWords) {
        scx_get_report_handler()->report_warning(
            "message refused", kEngineFile, __LINE__,
            "debug-protocol message refused: header 0x%016llx announces %llu words, %llu received",
            static_cast<unsigned long long>(header), static_cast<unsigned long long>(words),
            static_cast<unsigned long long>(receivedWords));
        return;
    }
    tolvi::r0main::TolviGlobalInstance* global = m_tolviGlobalInstance.get();
    if (words > kMaxQueuedMessageWords) {
        scx_get_report_handler()->report_warning(
            "message refused", kEngineFile, __LINE__,
            "debug-protocol message refused: %llu words, more than the %llu the simulation thread takes",
            static_cast<unsigned long long>(words), static_cast<unsigned long long>(kMaxQueuedMessageWords));
        answerRefusedMessage(global, message, words,
                             "The request is too large for the simulation: " + std::to_string(words) +
                                 " words, at most " + std::to_string(kMaxQueuedMessageWords) + ".");
        return;
    }
    if (global && ReceivingThreadAnswers::deliver(*global, target, message, words, [this](uint64_t connection) {
            std::lock_guard<std::mutex> lock(m_monitorMutex);
            return !m_pluginsReleased && !m_shutdown && m_connectionWork.idle(connection);
        }))
        return;
    std::unique_ptr<uint64_t[]> copy(new (std::nothrow) uint64_t[words]);
    if (!copy) {
        scx_get_report_handler()->report_warning(
            "message refused", kEngineFile, __LINE__,
            "debug-protocol message refused: no memory for its %llu words",
            static_cast<unsigned long long>(words));
        answerRefusedMessage(global, message, words, "No memory to hold the request for the simulation.");
        return;
    }
    std::memcpy(copy.get(), message, words * sizeof(uint64_t));
    auto* event = new TolviMessageAsyncEvent(target, copy.get(), global);
    copy.release();
    // What a peer of a connection asks, and answers for it made on other threads, wait in that
    // connection's queue.
    postTolviEvent(global ? ConnectionWork::of(global->transportChannelOf(message, words),
                                               global->transportChannelTo(message, words))
                          : ConnectionWork::of(FairEventQueue::kLocal, FairEventQueue::kLocal),
                   event);
}

void SimulationEngine::answerRefusedMessage(tolvi::r0main::TolviGlobalInstance* global,
                                            const uint64_t* message, uint64_t words, const std::string& why) {
    using namespace tolvi::r0main;
    // Only a request has a caller waiting; its answer needs no more than the request's first words.
    if (!global || words < 3 || messageKind(message[0]) != messageKind(kMessageRequest)) return;
    TolviU64Buffer answer;
    writeErrorResponse(answer, message[1], E_data_size_error, why);
    try {
        global->tolviHandleMessage(answer.begin);
    } catch (const std::exception&) {
        // The caller is gone as well.
    }
}

uint32_t SimulationEngine::tolviSynchronousWait(bool waitForMessage) {
    if (!isSynchronousThread()) return kNoMessageQueue;
    if (waitForMessage) {
        std::unique_lock<std::mutex> lock(m_monitorMutex);
        m_monitorCondition.wait(lock, [this] { return !m_asyncEvents.empty(); });
    }
    // The caller waits here for an answer: nothing may hold the queue back (the stop it would wait
    // for is made on this thread).
    processDebugEvents(SIZE_MAX, false);
    return kTolviOk;
}

ruravi::CAInterface* SimulationEngine::ObtainInterface(const char* ifName, uint32_t minRev,
                                                       uint32_t* actualRev) {
    ENGINE_TRACE("ObtainInterface()");
    if (ifName && minRev == 0 && std::strcmp(ifName, "vk.CATolviInterface") == 0) {
        if (actualRev) *actualRev = 0;
        return static_cast<vk::CATolviInterface*>(this);
    }
    return m_reboSimulationInterfaceRegistry.ObtainInterface(ifName, minRev, actualRev);
}

tolvi::r0main::TolviConnectionInterface* SimulationEngine::getTolviInterface() {
    return m_tolviGlobalInstance.get();
}

} // namespace scx

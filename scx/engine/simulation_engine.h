#pragma once
// The one simulation engine of the process: it joins the component framework to the simulation
// kernel.  It holds the exported subsystems and the interface registries every component sees, drives
// the subsystems through the elaboration phases (connect, init, reset, end), and runs the work other
// threads post for the simulation thread.  Kernel-free header.

#include "debug/rebo_log/rebo_logger.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "framework/component/ca_tolvi_interface.h"
#include "framework/component/component_registry.h"
#include "framework/component/component_with_ports.h"
#include "framework/component/parameter_info.h"
#include "framework/component/params.h"
#include "framework/component/rebo.h"
#include "framework/component/run_failure.h"
#include "framework/component/stop_reason.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "framework/component/simulation_thread_work.h"
#include "framework/util/ca_interface.h"
#include "scx/engine/run_control.h"
#include "scx/host/async_event.h"
#include "scx/host/fair_event_queue.h"
#include "scx/host/receiving_thread_answers.h"
#include "scx/host/sched.h"
#include "scx/host/simcontroller.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vk {
class REBOTolviAdapterManager;
class REBOExecutionControlProtocolVortak;
class SimExecutionControlProtocolVortak;
} // namespace vk

namespace ruravi {
class REBO;
}

namespace tolvi {
namespace r0main {
class TolviGlobalInstance;
class TolviInstance;
class TolviInstanceCheckpoint;
class TolviInstanceEvent;
class TolviInstanceResource;
class TolviInstanceSimulation;
class TolviInstanceSimulationTime;
struct ResourceInfo;
struct ResourceReadResult;
struct ResourceWriteValue;
struct TolviValue;
} // namespace r0main
} // namespace tolvi

class TracePluginInstancesManager;
class TracePluginManagerImpl;
class VKTraceManager;
namespace YOL {
namespace v1 {
class EventClass;
class SystemTraceInterface;
}
} // namespace YOL

namespace scx {

class ExportedVirtualSubsystem;
class REBOCallbackObj;
struct RunControlState;
class SCXSimulationEngineCP;
class SimulationEngine;

// What every component constructor receives: the engine and the global interface registry, which
// holds the component registry ("vk.ComponentRegistry").
class SimulationContext : public vk::SimulationContext {
public:
    SimulationContext();
    ~SimulationContext() override;

    vk::ComponentBase* getSimulationEngine() override;
    ruravi::CAInterface* getGlobalInterface() override;

    SimulationEngine* engine = nullptr;
    ruravi::CAInterfaceRegistry m_interfaceRegistry;
    vk::SimpleComponentRegistry componentRegistry;
};

// Receives the simulation-phase events (0 to 19) the engine emits between its steps; the engine's
// debug-protocol simulation instance attaches here.
class SimulationPhaseObserver {
public:
    virtual void notifySimulationPhase(uint64_t ticks, uint32_t phase) = 0;

protected:
    ~SimulationPhaseObserver() = default;
};

enum SimulationPhase : uint32_t {
    PHASE_INITIAL_PLUGIN_LOADING_COMPLETE = 0,
    PHASE_INSTANTIATE_ENTER = 1,
    PHASE_INSTANTIATE = 2,
    PHASE_INSTANTIATE_LEAVE = 3,
    PHASE_INIT_ENTER = 4,
    PHASE_INIT = 5,
    PHASE_INIT_LEAVE = 6,
    PHASE_BEFORE_END_OF_ELABORATION = 7,
    PHASE_END_OF_ELABORATION = 8,
    PHASE_INITIAL_RESET_ENTER = 9,
    PHASE_INITIAL_RESET = 10,
    PHASE_INITIAL_RESET_LEAVE = 11,
    PHASE_START_OF_SIMULATION = 12,
    PHASE_RESET_ENTER = 13,
    PHASE_RESET = 14,
    PHASE_RESET_LEAVE = 15,
    PHASE_END_OF_SIMULATION = 16,
    PHASE_TERMINATE_ENTER = 17,
    PHASE_TERMINATE = 18,
    PHASE_TERMINATE_LEAVE = 19,
};

class SimulationEngine : public vk::ComponentWithPorts,
                         public vk::CATolviInterface,
                         public tolvi::r0main::TolviProxyInterface,
                         public scx_simcallback_if,
                         public EngineServices {
public:
    // Creates the engine on the first call; later calls answer it and ignore their arguments.
    static SimulationEngine* create(const std::string& name, scx_simcontrol_if* controller);
    // The engine; without one the process ends with status 1.
    static SimulationEngine* instance();
    // The engine or null.
    static SimulationEngine* existing();

    ~SimulationEngine() override;

    // Subsystems (registered from their constructors, removed from their destructors).
    void registerSubsystem(ExportedVirtualSubsystem* subsystem);
    void unregisterSubsystem(ExportedVirtualSubsystem* subsystem);
    size_t subsystemCount() const { return m_subsystems.size(); }
    // Allows only one subsystem (scx_set_single_evs).
    void setSingleEVS(bool single) { m_singleEVS = single; }

    // Debug targets: descriptions registered from the subsystems' parameter groups, interfaces
    // collected from their debug maps at init.  The description is owned unless external.
    void registerTarget(ruravi::REBOTargetInfo_t* info, ruravi::CAInterface* iface, bool external);
    // Ids from 0 in registration order after init.
    const std::list<ruravi::REBOTargetInfo_t*>& targetInfos() const { return m_targetInfos; }
    const std::map<std::string, ruravi::CAInterface*>& targets() const { return m_targets; }

    // Plug-ins: loaded once (at connect, or earlier by the first plug-in parameter access), instantiated
    // at connect, released at the end of the simulation and deleted with the engine.
    void loadPlugin(const std::string& entry);
    void loadPlugins();
    // Names on the standard error stream, once each, the plug-ins of a ";"-separated list that cannot
    // be loaded because the process has no plug-in host.
    void reportPluginsWithoutHost(const std::string& list);
    bool getPluginParameter(const std::string& name, std::string& value);
    std::map<std::string, std::string> getPluginParameters();
    std::map<std::string, std::string> getPluginParameterDescriptions();
    bool hasPluginParameter(const std::string& name);
    bool setPluginParameter(const std::string& name, const std::string& value);
    bool instantiatePlugins();
    // The values the plug-ins are made with, one per description of the manager's, in its order; an
    // invalid text is reported when `report` (it gives way to the default).
    std::vector<ruravi::REBOParameterValue_t> pluginParameterValues(bool report);
    void deletePlugins();
    // The remote debug-interface server's plug-in instance is kept only when enabled.
    void setReboServerEnabled(bool enabled) { m_reboServerEnabled = enabled; }
    bool isPlovaLoaded() const { return m_plovaLoaded; }
    TracePluginInstancesManager* pluginInstances() const { return m_pluginInstances.get(); }
    // From init to the end of tracing; null otherwise.
    YOL::v1::SystemTraceInterface* systemTrace() const;

    // Debug targets, memory dumps, listings, breakpoints, start addresses and checkpoints.
    struct DumpFile; // a dump's file, opened before the run
    struct MemoryDumpRequest {
        std::string instance; // empty: the only core
        std::string file;
        std::string memorySpace; // name or number; empty: space id 0
        uint64_t address = 0;
        uint64_t size = 0;
        std::shared_ptr<DumpFile> out; // set by checkMemoryDumpRequests
    };
    static constexpr uint32_t kTolviErrorSavingCheckpoint = tolvi::r0main::E_error_saving_checkpoint;
    static constexpr uint32_t kTolviErrorRestoringCheckpoint = tolvi::r0main::E_error_restoring_checkpoint;
    void unregisterTarget(const std::string& instanceName);
    void initDebug();
    void addMemoryDumpRequest(const MemoryDumpRequest& request) { m_memoryDumpRequests.push_back(request); }
    void dumpMemory();
    // Before the run: a dump whose instance cannot be told (none given on a platform of several
    // cores, or none of that name), whose memory space the target has not, or whose range goes past
    // the space's last address, is reported now and dropped; false when any was.
    bool checkMemoryDumpRequests();
    // An output the run writes, by the option that named it.
    struct NamedOutput {
        std::string option; // "--dump", "--output", a plug-in's setting ("trace-file")
        std::string path;
    };
    std::vector<NamedOutput> namedOutputs() const;
    // Before anything is loaded, on either load route: false (reported) when outputs collide
    // (checkOutputsApart), or the file of a dump or listing cannot be written.  A dump's device,
    // FIFO or descriptor of the process's own is opened now.
    bool checkOutputFiles();
    // checkOutputFiles once; a failure ends the run before it starts.
    void checkOutputsBeforeLoading();
    // Before the run: false (reported) when no file can be made in the save directory, or a file
    // of an earlier checkpoint there that this one would write cannot be replaced.
    bool checkSaveDirectory();
    // False (reported) when two outputs would write one file (two dumps, a dump and a listing) or
    // one onto a file the run reads.
    bool checkOutputsApart();
    // Once the targets are known (their checkpoints' files): false (reported) when an output would
    // write onto a file of the checkpoint saved or restored, or the save onto a file the run reads.
    bool checkCheckpointsApart();
    // The names of the checkpoint's files begin with one of these and '-'.
    std::vector<std::string> checkpointPrefixes();
    // The dump files that checkMemoryDumpRequests made are removed; others are left as they were.
    void dropDumpFiles();
    const std::vector<std::unique_ptr<REBOCallbackObj>>& callbackObjects() const { return m_reboCallbacks; }
    // A target reported a breakpoint hit: the stop that follows is one at a breakpoint for the
    // simulation-time listeners (until the simulation runs again).  Without a debugger to take it the
    // stop ends the run, which names each hit (breakpointHitLines) and fails.
    void breakpointHit(const std::string& instance, uint32_t bptNumber);
    // "breakpoint 1 (main) hit on cpu.cpu0 at 0x…: …" for each hit of the current stop.
    std::vector<std::string> breakpointHitLines() const;
    // Attaches every callback object through a call logger (VK_ENABLE_REBO_LOG).
    void setReboLogEnabled(bool enabled) { m_reboLogEnabled = enabled; }
    void requestInstanceListing(const std::string& file);
    void requestRegisterListing(const std::string& file);
    void requestRegisterCheck(const std::string& file);
    void requestMemoryListing(const std::string& file);
    void listInstances(std::ostream& out);
    void listRegisters(std::ostream& out);
    void listMemory(std::ostream& out);
    // The requested listings, each to its file or standard output; any listing ends the run.
    void printListings();
    void addBreakpoint(const std::string& instance, uint64_t address, bool condThreadID, uint32_t threadID);
    // A breakpoint at a function or object symbol of the loaded images, resolved when the simulation starts.
    void addBreakpoint(const std::string& instance, const std::string& symbol, bool condThreadID, uint32_t threadID);
    void addStartAddress(const std::string& instance, uint64_t address);
    void setBreakpoints();
    void setStartAddresses();
    void setCheckpointRestoreDir(const std::string& directory) { m_checkpointRestoreDir = directory; }
    void setCheckpointSaveDir(const std::string& directory) { m_checkpointSaveDir = directory; }
    void restoreCheckpoint();
    void saveCheckpoint();
    // The engine's own checkpoint ("SIMULATIONENGINE") for a debugger: 0 or the checkpoint error code.
    uint32_t saveEngineCheckpoint(const std::string& directory);
    uint32_t restoreEngineCheckpoint(const std::string& directory);
    // Images and raw data for one instance ("*", "*.*": every core; "*.NAME": NAME in every subsystem);
    // a name no subsystem owns may name an external target (applications only).
    void loadApplication(const std::string& instance, const std::string& file);
    void loadApplicationToAll(const std::string& file);
    void loadData(const std::string& instance, const std::string& file, const std::string& address);
    void loadDataToAll(const std::string& file, const std::string& address);
    // The instance name of the first software-executing target in id order; empty without one.
    std::string firstCoreName() const;

    // Elaboration phases, each doing its work once.  A null subsystem means every registered one.
    void connect(ExportedVirtualSubsystem* subsystem = nullptr);
    void init();
    void reset(ExportedVirtualSubsystem* subsystem = nullptr);
    void end();

    // Stops the simulation for good: interrupts every subsystem and shuts the controller down.
    void shutdown();
    bool isShutdown() const { return m_shutdown; }
    bool pluginsReleased() const { return m_pluginsReleased; }

    // A component's message (severity -2 fatal, -1 error, 0 warning, 1 information, 2 debug).
    void message(const std::string& text, int severity);
    void setInControlMessage(bool inControlMessage) { m_inControlMessage = inControlMessage; }
    uint64_t getErrorCount() const { return m_errorCount; }
    // A call log lost what was written to it: the first loss of the run is reported with the system's
    // reason and fails the run; later ones add nothing.  Any thread.
    void callLogWriteFailed(const std::string& path, int error);
    // A request made before the start failed (reported already): the run ends before it starts,
    // with the error counted in the exit status, and writes none of its outputs.
    void failBeforeStart();
    // The run's memory would not be what was asked for (a load that did not finish): the memory
    // dumps and the checkpoint of its end are not written.
    void withholdOutputs() { m_outputsWithheld = true; }
    // An image failed to load before the run could start (during elaboration): says, once, that the
    // dumps and the checkpoint asked for are not written, and why.
    void loadFailedBeforeStart();
    // A plug-in's output failed: the error is reported and counted, and the simulation stops.
    void failRun(const std::string& text);

    // Work for the simulation thread, run in posting order; any thread may post.  A full queue
    // refuses the event (it is rejected) and answers false.  Requests of debug connections wait in
    // a queue per connection, served in turn with this work.
    bool postAsyncEvent(vk::AsyncEvent* event);
    // Hands a debug-interface work item to the simulation thread and waits for it: REBO_STATUS_OK when
    // it ran, REBO_STATUS_TargetBusy when it was refused (the simulation is going away).
    uint32_t runRunnableOnSimulationThread(vk::Runnable& runnable);
    // True when the calling thread may touch the models itself.
    bool isSynchronousThread() const;

    // scx_simcallback_if
    void notify_running() override;
    void notify_stopped() override;
    void processDebug() override;
    void processIdle() override;

    // The debug-protocol proxy: messages for local instances.
    void tolviHandleMessage(tolvi::r0main::TolviInterface* target, uint64_t instanceId,
                            const uint64_t* message, uint64_t receivedWords) override;
    uint32_t processAsyncMessages(bool waitForMessage) override {
        return tolviSynchronousWait(waitForMessage);
    }
    // What the closing connection sent and has not run yet is still carried out, its answers going
    // nowhere (the channel id may be given to the next connection); messages for it are dropped.
    void channelClosing(uint64_t channelId, tolvi::r0main::TolviInterface* receiver) override;
    // Events waiting for the simulation thread.
    size_t queuedAsyncEvents();
    // Work of a debug server's source for the simulation thread, queued in the source's turn
    // (vk::SimulationThreadWork).
    void postWork(uint64_t source, vk::SimulationThreadWork::Work work);
    uint32_t tolviSynchronousWait(bool waitForMessage);
    // A request the engine cannot take for the simulation thread is answered with an error, so that
    // its caller does not wait for ever.
    static void answerRefusedMessage(tolvi::r0main::TolviGlobalInstance* global, const uint64_t* message,
                                     uint64_t words, const std::string& why);
    // The longest message the engine copies for the simulation thread, in 64-bit words: every
    // message a transport hands over at its default limit (256 MiB of JSON text, at most four words
    // for two bytes of it).  A longer request is answered with an error.
    static constexpr uint64_t kMaxQueuedMessageWords = uint64_t(1) << 27;

    // vk::CATolviInterface
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    tolvi::r0main::TolviConnectionInterface* getTolviInterface() override;

    // EngineServices
    scx_simcontrol_if* getSimController() override { return m_controller; }
    vk::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() override { return m_scheduler; }
    void setCycleLimit(uint64_t cycles) override { m_cycleLimit = cycles; }

    SimulationContext* getSimulationContext() { return &m_simulationContext; }
    const std::string& name() const { return m_name; }

    // The phase observer (null: none); not owned.
    void setPhaseObserver(SimulationPhaseObserver* observer) { m_phaseObserver = observer; }

    // --- Debug servers and the engine's debug-protocol instance ---
    // Debugging makes the start of simulation wait for a debugger (unless runSimulation); switches
    // given after init no longer enable it.  VL_ALLOW_DEBUG_PLUGIN acts as debugOnly.
    void enableDebug(bool reboServer, bool runSimulation, bool debugOnly);
    bool debugEnabled() const { return m_debugEnabled; }
    bool reboServerEnabled() const { return m_reboServerEnabled; }
    // On: VK_ENABLE_REBO_LOG=1; off: logging stays on only when that variable is present.
    void enableLogging(bool on);
    bool reboLogEnabled() const { return m_reboLogEnabled; }
    // The global instance's log level; the transport verbosity variables become level - 1.
    void enableTolviLog(uint32_t level);
    // On: the debug servers print the port they listen on.
    void printPortNumber(bool on);
    // An empty specification starts the server on the port range.  True when debugging became
    // enabled by it; false after a failure (reported) or after init.
    bool startTolviServer(const std::string& connectionSpec);
    void stopTolviServer();
    uint16_t getTolviServerPort() const { return m_tolviPort; }
    // Every instance a client can list is registered: prints the listening line when it is due.
    void announceTolviServer();
    void setTolviPortRange(uint16_t minimum, uint16_t maximum) {
        m_tolviPortMin = minimum;
        m_tolviPortMax = maximum;
    }
    std::pair<uint16_t, uint16_t> tolviPortRange() const { return {m_tolviPortMin, m_tolviPortMax}; }
    tolvi::r0main::TolviGlobalInstance* tolviGlobalInstance() const { return m_tolviGlobalInstance.get(); }
    // "framework.SimulationEngine"; null when it could not be created.
    tolvi::r0main::TolviInstance* tolviInstance() const { return m_tolviInstance.get(); }
    tolvi::r0main::TolviInstanceSimulation* tolviSimulation() const { return m_tolviSimulation.get(); }
    // Debuggers hear that simulation time started or stopped.
    void notifySimulationTimeEvent(bool atBreakpoint = false);
    // Instantiation parameters for debuggers: every parameter description as a resource record.
    void getParameterResourceInfos(std::vector<tolvi::r0main::ResourceInfo>& resources);
    // A string, or an array of one number, set as the parameter's text; a refused value answers
    // E_error_writing_resource.
    uint32_t setParameterFromTolviValue(const std::string& name, const tolvi::r0main::TolviValue& value);
    // The debugger-facing delegates (Tolvi error codes).
    uint32_t simulationReset(bool allowPartialReset);
    uint32_t requestShutdown();
    void simulationTimeGet(uint64_t& ticks, uint64_t& tickHz, bool& running);
    uint32_t resourceRead(const tolvi::r0main::ResourceInfo& info, tolvi::r0main::ResourceReadResult& result);
    uint32_t resourceWrite(const tolvi::r0main::ResourceInfo& info);
    // The thread id as the resources show it.
    static std::string threadIdText(const std::thread::id& id);
    // Opens the queue of debugger work at the start of simulation; ends it at the end.
    void startDebug();
    void endDebug();

    // Without the quiet start a validation run announces "Simulation is started" (command line).
    void setQuietStart(bool quiet) { m_quietStart = quiet; }
    // The error number of a banner that could not be written to standard output; 0 when it was
    // written or none was printed.
    int bannerWriteError() const { return m_bannerWriteError; }

    // The scheduler callback through which posted work reaches the simulation thread; the timer
    // whose expiry adds it again for what one share left queued.
    class SchedulerCallback : public vk::v1_scheduler::SchedulerCallback,
                              public vk::v1_scheduler::TimerCallback {
    public:
        explicit SchedulerCallback(SimulationEngine* engine) : engine_(engine) {}
        const char* getName() const override;
        void schedulerCallback() override;
        uint64_t timerExpired() override;

    private:
        SimulationEngine* engine_;
    };

    // A debugger's reset, queued for the simulation thread; nobody waits for it.
    class ResetREBOEvent : public VKAsyncEvent {
    public:
        explicit ResetREBOEvent(SimulationEngine* engine) : VKAsyncEvent(false), engine_(engine) {}
        uint32_t execute() override;

    private:
        SimulationEngine* engine_;
    };

    // The reset of the whole simulation on a debugger's request: phase events 13 to 15 around the
    // reset of every subsystem.
    void resetSimulation();

    // --- Run control, debugger-facing interfaces, limits, statistics and exit codes ---
    void registerControlTarget(ControlTarget* target, const std::string& instanceName);
    void unregisterControlTarget(ControlTarget* target);
    void controlTargetHalted(ControlTarget* target, bool atDebug);
    bool stopControlTarget(ControlTarget* target);
    bool isControlTargetStopped(ControlTarget* target);
    // CONTROL_TARGET_UNKNOWN for a target that is not registered.
    int32_t controlTargetState(ControlTarget* target);
    bool broadcastRunOrStep(ControlTarget* stepTarget = nullptr, uint32_t count = 0);
    bool stopAllAtDebug();
    // True when the simulation stopped now; false while a stop at a debug point is pending.
    bool requestStop(ControlTarget* target);
    int32_t stopMode() const { return m_stopMode; }
    uint32_t stopTimeoutMs() const { return m_stopTimeoutMs; }
    bool stopTimerStarted() const { return m_stopTimerStarted; }

    vk::REBOExecutionControlProtocolVortak& reboExecPort();
    vk::SimExecutionControlProtocolVortak& simExecPort();
    ruravi::REBOReturn_t reboExecPortRun();
    ruravi::REBOReturn_t reboExecPortRunStep();
    bool reboExecPortStepEnded();
    // A debugger's run and stop (the debug protocol's, the execution port's): a run while a step is
    // on its way takes effect after the step's stop; a stop cancels a step whose run it called off.
    void debuggerRun();
    void debuggerStop();
    ruravi::REBOReturn_t reboExecPortStepCycle(uint64_t cycles);
    ruravi::REBOReturn_t reboExecPortStop();
    ruravi::REBOReturn_t reboExecPortReset(uint32_t level);
    std::string reboExecPortGetSystemProperty(const std::string& name);
    ruravi::REBOReturn_t reboExecPortGetTargetInfo(ruravi::REBO* rebo, ruravi::REBOTargetInfo_t* info);
    uint32_t reboExecPortGetExecMode();
    void* reboExecPortLockSimState();
    void reboExecPortReleaseSimState(void* state);
    ruravi::REBOReturn_t reboExecPortRunRunnable(vk::Runnable& runnable);
    bool reboExecPortGetProxyingOK();
    void simExecPortStop();
    void simExecPortStopAndFatalError(const std::string& message);
    void simExecPortSimShutdown();
    void simExecPortSimMessage(const char* message);
    void simExecPortSimKilled();
    ruravi::CAInterface* simExecPortGetGlobalInterface();

    // The simulation-level faces a debugger connects through.
    ruravi::REBOSimulation* reboSimulation();
    ruravi::REBOBroker* reboBroker();
    ruravi::REBOReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredCount,
                                                ruravi::REBOSimulationFactory_t* factories,
                                                uint32_t* actualCount);
    ruravi::REBOReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount,
                                            ruravi::REBOSimulationInfo_t* infos, uint32_t* actualCount);
    ruravi::REBOSimulation* SelectSimulation(uint32_t simulationId, ruravi::REBOErrorCallback* errorCallback,
                                             ruravi::REBOSimulationCallback* simulationCallback,
                                             const char* enableFlags);
    // The broker's Release: forgets every debugger; the simulation goes on.
    void releaseBroker();
    void Release(bool shutdown);
    void AddCallbackObject(ruravi::REBOSimulationCallback* callbackObj, const char* enableFlags);
    void RemoveCallbackObject(ruravi::REBOSimulationCallback* callbackObj);
    void AddErrorCallbackObject(ruravi::REBOErrorCallback* errorCallbackObj);
    ruravi::REBOReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredCount,
                                        ruravi::REBOTargetInfo_t* infos, uint32_t* actualCount);
    ruravi::CAInterface* GetTarget(uint32_t id);
    int32_t debuggerCount();
    void setShutdownOnRelease() { m_shutdownOnRelease = true; }
    void addSynchronousThread(pthread_t thread);

    // Limits and statistics (set from the command line before the run).  Negative: no limit.
    void setCpuTimeLimit(double seconds) { m_cpuTimeLimit = seconds; }
    void setRunTimeLimit(double seconds) { m_runTimeLimit = seconds; }
    double cpuTimeLimit() const { return m_cpuTimeLimit; }
    double runTimeLimit() const { return m_runTimeLimit; }
    // Statistics are collected from init on: once init has run the switch can only be turned off.
    void enableStatistics(bool enabled) { m_statEnabled = enabled && !m_initialised; }
    void setDebugEnabled(bool enabled) { m_debugEnabled = enabled; }
    void initCpuTimeLimits();
    void endCpuTimeLimits();
    virtual void runThread();
    void initStatistics();
    void collectStatistics();
    void printStatistics();
    // The instruction count of every core by instance name.
    std::map<std::string, uint64_t> coreInstructionCounts();
    // The statistics block from raw measurements (times in microseconds).
    static std::string formatStatistics(const std::string& engineName, double simulatedSeconds,
                                        uint64_t userUs, uint64_t systemUs, uint64_t wallUs,
                                        bool showPerformanceIndex,
                                        const std::map<std::string, uint64_t>& instructionCounts);
    // Subscribes to every "ArchMsg.Error.exit_code" trace source of the components of the system trace.
    struct TraceComponent {
        std::string path;           // the component's trace path
        ruravi::CAInterface* trace; // its trace interface
    };
    void registerExitCodeTrace(const std::vector<TraceComponent>& components);
    static void exitCodeTraceCallback(void* context, const YOL::v1::EventClass* eventClass,
                                      const uint8_t* record);
    // A model's exit code, as the exit-code trace delivers it.
    void addExitCodeRecord(const ExitCodeRecord& record);
    std::vector<ExitCodeRecord> getExitCodeRecords() const;
    // The process exit code from the host's own error count (exceptions, kernel errors and fatals),
    // the engine's error count and, when enabled, the models' exit codes.
    int exitCode(uint64_t hostErrors, bool modelExitCodesEnabled) const;
    // The most events that wait for the simulation thread at once; further posts are refused.
    static constexpr size_t kMaxAsyncEvents = 65536;
    // The most requests of one debug connection that wait at once; further ones are answered with
    // an error at once.
    static constexpr size_t kMaxQueuedPerConnection = 1024;

    // --- Parameters, configuration files, parameter listing and dump ---
    // Full names: a parameter of an external target is its instance name, "." and the parameter's name;
    // a component parameter the subsystem's name (left out in single-subsystem mode), ".", the
    // component path, "." and the parameter's name.  "*." in front sets a name in every subsystem.
    bool setParameter(const std::string& name, const std::string& value);
    bool getParameter(const std::string& name, std::string& value);
    std::map<std::string, std::string> getParameters();
    // Problems of the overrides and of the dependent-parameter generators go to errors.
    std::vector<ruravi::REBOParameterInfo_t>
    getParameterInfos(std::ostream& errors, const std::map<std::string, std::string>& overrides);
    std::vector<ruravi::REBOParameterInfo_t> getParameterInfos();
    // The subsystem that owns the full name, the name cut to the part relative to it; null for none.
    ExportedVirtualSubsystem* findSubsystemForName(std::string& name);
    // Lines "name = value" ("#" starts a comment).  Every bad line is reported; any error ends the
    // process with status 1 after the whole file was read.
    void loadConfigurationFile(const std::string& file);
    // As above without ending the process: false when the file could not be read or a line failed.
    bool readConfigurationFile(const std::string& file);
    // Parameters of the targets registered as external, read again on every call.
    void collectExternalParameters();
    std::map<std::string, std::string> getExternalParameters();
    std::map<std::string, std::string> getExternalParameterDescriptions();
    bool hasExternalParameter(const std::string& name);
    bool getExternalParameter(const std::string& name, std::string& value);
    bool setExternalParameter(const std::string& name, const std::string& value);
    // Every subsystem turns its dependent parameters into ordinary ones; false when one fails.
    bool resolveDependentParameters();
    // Every subsystem refreshes the target descriptions its generators know more about.
    void updateTargetInfos();
    // The files the run would read that only a built platform and loaded plug-ins name: the plug-in
    // libraries (loaded now) and the files of the components' and plug-ins' parameters (an image
    // loader's images, a CPI file).
    void noteFilesNamedByParameters();
    // Refreshes the registered target's name and description.
    void updateTargetInfo(const std::string& instanceName, const ruravi::REBOTargetInfo_t& info);
    // The parameter listing (text) and dump (JSON) of every parameter with its current value; false
    // (nothing written) when the dependent parameters cannot be resolved.
    bool listParameters(std::ostream& out);
    bool dumpParameters(std::ostream& out);

private:
    SimulationEngine(const std::string& name, scx_simcontrol_if* controller);
    SimulationEngine(const SimulationEngine&) = delete;
    SimulationEngine& operator=(const SimulationEngine&) = delete;

    void wakeSimulationThread();
    // Runs queued events until the queue is empty or `limit` ran; answers whether events remain.
    // With `behindRunChange`, a stop or run on its way holds back what follows it (runChangePending).
    bool processDebugEvents(size_t limit, bool behindRunChange);
    // Simulation thread: the targets end a step whose run a stop called off.
    void cancelCalledOffSteps();
    // Under the step lock, after a debugger's stop: true when it called a step's run off.
    bool stepCalledOffByStop();
    // A stop asked of the running simulation, or a run asked of the stopped one, has not taken
    // effect yet: debugger work queued behind it waits, so that every stop asked for is made and
    // announced before the next request is carried out.
    bool runChangePending();
    // A running simulation's share: the events queued now (later ones wait); answers the ticks
    // after which the next share is due, 0 when nothing remains.
    uint64_t processDebugShare();
    // Queues a message under the connection it came from (FairEventQueue::kLocal: none), counted as
    // work of both its connections; a refused request is answered with an error, a refused response
    // delivered at once.
    void postTolviEvent(const ConnectionWork::Ends& ends, TolviMessageAsyncEvent* event);

    void connect_begin();
    void connect_impl();
    void connect_impl(ExportedVirtualSubsystem* subsystem);
    void adoptSimulationThread();
    void reset_impl(ExportedVirtualSubsystem* subsystem);
    void resetLogging();
    void startOfSimulation();
    void firstRun();
    void releasePlugins();
    void notifySimulationPhase(uint32_t phase);
    void printBanner();
    void initTolviInstance();
    void releaseTolvi();

    // Seams of features that arrive later; each says what will run there.
    bool loadAndInstantiatePlugins();
    void notifyInstantiationComplete();
    void detachTolviProxy();
    void initTraceAndDebug();
    void applyRequestsAtStart();
    void endDebugAndDump();
    void simShutdownHandler();

    // Plug-ins.
    bool registerPluginInstances();
    void releasePluginInstances();
    // The system trace interface over the debug targets, published in "yolRegistry"; and its end.
    void initTrace();
    void endTrace();
    std::unique_ptr<TracePluginManagerImpl> m_pluginManager;
    vk::Params m_pluginParameters;
    std::unordered_map<std::string, ruravi::REBOParameterInfo_t> m_pluginParameterInfos;
    std::unique_ptr<TracePluginInstancesManager> m_pluginInstances;
    // The face through which plug-ins end the run with an error.
    struct RunFailureFace : vk::RunFailureInterface {
        explicit RunFailureFace(SimulationEngine* engine) : engine(engine) {}
        ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
        void failRun(const char* message) override { engine->failRun(message ? message : ""); }
        SimulationEngine* engine;
    };
    RunFailureFace m_runFailureFace{this};
    // The face through which plug-ins learn why the simulation stopped.
    struct StopReasonFace : vk::StopReasonInterface {
        explicit StopReasonFace(SimulationEngine* engine) : engine(engine) {}
        ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
        bool stoppedAtBreakpoint() override { return engine->m_stoppedAtBreakpoint.load(); }
        SimulationEngine* engine;
    };
    StopReasonFace m_stopReasonFace{this};
    // The face through which debug servers with receiving threads of their own hand calls over.
    struct ThreadWorkFace : vk::SimulationThreadWork {
        explicit ThreadWorkFace(SimulationEngine* engine) : engine(engine) {}
        ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
        void post(uint64_t source, Work work) override { engine->postWork(source, std::move(work)); }
        bool simulationRunning() override { return engine->m_controller && engine->m_controller->status(); }
        SimulationEngine* engine;
    };
    ThreadWorkFace m_threadWorkFace{this};
    // Holds the running simulation between instructions while a peer of the debug server reads too
    // slowly for what it is sent, serving the debuggers meanwhile (tolvi::impl::TolviSlowPeers).
    class SlowPeersHold;
    void holdForSlowPeers();
    // No hold comes any more: the debuggers are served no more.
    void endSlowPeersHold();
    // A stop of the running simulation, or its end, is asked for and not made yet.
    bool stopOrEndAsked();
    std::vector<std::string> m_pluginTargetNames; // the plug-ins' debug faces registered as targets
    std::unique_ptr<VKTraceManager> m_systemTrace;
    bool m_plovaLoaded = false;
    bool m_reboServerEnabled = false;

    // Debug targets, memory dumps, listings, breakpoints, start addresses and checkpoints.
    struct BreakpointRequest {
        std::string instance;
        uint64_t address;
        bool condThreadID;
        uint32_t threadID;
        std::string symbol; // empty: the address
    };
    // A breakpoint of the requests as set: its target and address, and the name the user gave it.
    struct BreakpointSet {
        std::string instance;
        uint64_t address;
        std::string name;
    };
    struct BreakpointHit {
        std::string instance;
        uint32_t id;
        bool hasAddress;
        uint64_t address;
    };
    struct StartAddressRequest {
        std::string instance;
        uint64_t address;
    };
    bool chooseCore(std::string& instance, const char* type, const char* multiple, const char* none);
    // A target by its full instance name or by its name within the only subsystem.
    std::map<std::string, ruravi::CAInterface*>::const_iterator findTarget(const std::string& instance) const;
    ruravi::REBO* wrapInCallLogger(ruravi::REBO* target, const std::string& instanceName);
    // "Info: REBO call log: N files, one per target (REBOlog-…-PID.xml, ...), in DIRECTORY".
    void announceCallLogs() const;
    // A target's instance name as debuggers see it: without the subsystem's name when it is the only one.
    std::string debuggerInstanceName(const std::string& instanceName) const;
    void listRegisterMap(std::ostream& out, const std::string& instance, ruravi::REBO* target,
                         uint32_t groupId, uint32_t expected, bool all);
    void listRegister(std::ostream& out, const std::string& instance, ruravi::REBO* target,
                      const std::string& prefix, const ruravi::REBORegInfo_t& reg, int depth);
    void dumpOne(const MemoryDumpRequest& request);
    // The request's target as registered; false, reported, when it cannot be told.
    bool dumpTarget(const MemoryDumpRequest& request, std::string& instance);
    // The id of the request's memory space on the target; false, reported, when the target has no
    // such space or the range goes past its last address.
    bool dumpSpace(const MemoryDumpRequest& request, const std::string& instance, uint32_t& spaceId);
    std::vector<MemoryDumpRequest> m_memoryDumpRequests;
    // The call loggers in front of the targets; declared before the callback objects, which leave
    // their target through them.
    std::vector<std::shared_ptr<REBO2Logger::REBOLogger>> m_callLoggers;
    std::vector<std::unique_ptr<REBOCallbackObj>> m_reboCallbacks;
    bool m_reboLogEnabled = false;
    // A breakpoint stops the simulation now (the simulation thread reports it, the stop is
    // announced from the controller's).
    std::atomic<bool> m_breakpointStop{false};
    // The stop announced now was one at a breakpoint (until the simulation runs again).
    std::atomic<bool> m_stoppedAtBreakpoint{false};
    std::set<std::string> m_pluginsReportedWithoutHost;
    bool m_listInstances = false;
    std::string m_listInstancesFile;
    bool m_listRegisters = false;
    bool m_checkRegisters = false;
    std::string m_listRegistersFile;
    bool m_listMemory = false;
    std::string m_listMemoryFile;
    std::vector<ruravi::REBORegInfo_t> m_allRegisters;
    std::set<uint32_t> m_compoundRegisterIds;
    std::vector<BreakpointRequest> m_breakpointRequests;
    std::vector<BreakpointSet> m_breakpointsSet;
    // The hits of the stop to come or announced (the simulation thread adds them); until the next run.
    mutable std::mutex m_breakpointHitsMutex;
    std::vector<BreakpointHit> m_breakpointHits;
    std::vector<StartAddressRequest> m_startAddressRequests;
    std::string m_checkpointRestoreDir;
    std::vector<std::string> m_imagesGiven; // "-a FILE", "--data FILE": what a restore's memory replaces
    std::string m_checkpointSaveDir;
    // --- Run control, debugger-facing interfaces, limits, statistics and exit codes ---
    void initRunControl();
    void endRunControl();
    void initStopMode();
    void bindMethods();
    void initializeStopTimeoutThread();
    void threadStopTimeout();
    void startStopTimer();
    void resetStopTimer();
    void singleStepCycles();
    void tellErrorCallbacks(const std::string& text);
    std::shared_ptr<RunControlState> m_runControl; // ports, faces, watchdog threads, tables
    int32_t m_stopMode = SCX_STOP_ALL_DEBUGGABLE;
    int32_t m_stopAllPending = 1;
    uint32_t m_stopTimeoutMs = 3000;
    std::atomic<bool> m_stopTimerStarted{false};
    std::atomic<bool> m_stopTimeoutThreadRunning{false};
    std::atomic<bool> m_shutdownOnRelease{false};
    bool m_debugReady = false;
    double m_cpuTimeLimit = -1.0;
    double m_runTimeLimit = -1.0;
    bool m_statEnabled = false;
    bool m_showPerformanceIndex = false;

    std::vector<pthread_t> m_synchronousThreads;
    bool m_inControlMessage = false;
    bool m_singleEVS = false;
    std::vector<ExportedVirtualSubsystem*> m_subsystems; // registration order
    SimulationContext m_simulationContext;
    ruravi::CAInterfaceRegistry m_reboSimulationInterfaceRegistry;
    ruravi::CAInterfaceRegistry m_yolInterfaceRegistry;
    ruravi::CAInterfaceRegistry m_schedulerInterfaceRegistry;
    scx_simcontrol_if* m_controller;                                          // not owned
    vk::v1_scheduler::SchedulerInterfaceForComponents* m_scheduler = nullptr; // not owned
    std::unique_ptr<SCXSimulationEngineCP> m_checkpoint;

    std::map<std::string, ruravi::CAInterface*> m_targets;
    std::unordered_map<ruravi::CAInterface*, std::string> m_targetNamesByInterface;
    std::list<ruravi::REBOTargetInfo_t*> m_targetInfos;
    std::unordered_map<std::string, ruravi::REBOTargetInfo_t*> m_targetInfosByName;
    std::unordered_map<uint32_t, std::string> m_targetNamesById;
    std::map<std::string, ruravi::CAInterface*> m_externalTargets;

    bool m_connected = false;
    bool m_initialised = false;
    bool m_resetDone = false;
    // The start of simulation was reached: before it there is no target to dump or save (a command
    // line refused at its parsing ends the process without one).
    bool m_startReached = false;
    bool m_outputsWithheld = false;
    bool m_outputsChecked = false;
    bool m_outputsNotWrittenTold = false;
    // The warning that the outputs asked for are not written, once.
    void warnOutputsNotWritten();
    // Read by the threads that answer requests at once.
    std::atomic<bool> m_pluginsReleased{false};
    std::atomic<bool> m_shutdown{false};
    uint64_t m_resetCount = 0;
    uint64_t m_connectCount = 0;
    std::set<ExportedVirtualSubsystem*> m_connectedSubsystems;
    std::set<ExportedVirtualSubsystem*> m_resetSubsystems;
    bool m_debugEnabled = false;
    bool m_runSimulation = true;
    pthread_t m_initThread;
    // Under m_monitorMutex, as are the connections whose refused requests were reported.
    FairEventQueue m_asyncEvents{kMaxQueuedPerConnection, kMaxAsyncEvents};
    ConnectionWork m_connectionWork;
    std::set<uint64_t> m_busyConnections;
    std::string m_name;
    std::mutex m_monitorMutex;
    std::condition_variable m_monitorCondition;
    SchedulerCallback m_schedulerCallback;
    std::unique_ptr<SlowPeersHold> m_slowPeersHold;
    // Brings the simulation thread back for the next share; created on the simulation thread.
    std::unique_ptr<vk::v1_scheduler::Timer> m_debugTimer;
    // Under a flood of debug work the simulation runs about as long between two shares as the last
    // share took, so that it keeps half the simulation thread: the timer comes back every
    // m_debugShareTicks until m_nextDebugShare.  Simulation thread only.
    uint64_t m_debugShareTicks = 1;
    std::chrono::steady_clock::time_point m_nextDebugShare{};
    // A stop was asked of the running simulation and has not been reached: debug work waits for it,
    // so that a debugger told of the stop (a breakpoint's notice goes out first) finds it stopped.
    std::atomic<bool> m_stopRequested{false};
    // Work was queued for the simulation thread since the queue was last found empty.
    std::atomic<bool> m_debugWorkQueued{false};
    bool m_marshallingEnabled = true;
    bool m_quietStart = false;
    int m_bannerWriteError = 0;
    bool m_validation = false;
    uint64_t m_cycleLimit = 0;
    std::atomic<uint64_t> m_errorCount{0};
    std::atomic<bool> m_callLogWriteFailed{false};
    bool m_singleThreaded = false;
    SimulationPhaseObserver* m_phaseObserver = nullptr; // not owned

    // Debug-protocol objects; the services go before the instance, the instance before the global one.
    std::unique_ptr<tolvi::r0main::TolviGlobalInstance> m_tolviGlobalInstance;
    // From init to the end of debugging: every component's instance and adapter.
    std::unique_ptr<vk::REBOTolviAdapterManager> m_adapterManager;
    std::unique_ptr<tolvi::r0main::TolviInstance> m_tolviInstance;
    std::unique_ptr<tolvi::r0main::TolviInstanceEvent> m_tolviEvents;
    std::unique_ptr<tolvi::r0main::TolviInstanceResource> m_tolviResources;
    std::unique_ptr<tolvi::r0main::TolviInstanceCheckpoint> m_tolviCheckpoint;
    std::unique_ptr<tolvi::r0main::TolviInstanceSimulationTime> m_tolviSimulationTime;
    std::unique_ptr<tolvi::r0main::TolviInstanceSimulation> m_tolviSimulation;
    uint16_t m_tolviPortMin = 7100;
    uint16_t m_tolviPortMax = 7163;
    uint16_t m_tolviPort = 0;
    // The listening line waits until every instance a client can list is registered.
    bool m_tolviAnnouncementDue = false;
    bool m_debugInstancesRegistered = false;
    std::thread::id m_simulationThreadId;

    // --- Parameters, configuration files, parameter listing and dump ---
    bool findExternalTarget(const std::string& name, ruravi::REBO*& rebo, std::string& parameter);
    vk::Params m_externalParameters;
    std::map<std::string, ruravi::REBOParameterInfo_t> m_externalParameterInfos;
};

// The report handler that scx_initialize stored; without one the process ends with status 1.
class scx_report_handler_if;
scx_report_handler_if* scx_get_report_handler();
// Stores the handler (scx_initialize).
void scx_set_report_handler(scx_report_handler_if* handler);

} // namespace scx

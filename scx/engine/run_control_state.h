#pragma once
// The engine's run-control state behind its header: the execution ports, the simulation-level faces,
// the control-target tables, the watchdog threads and their events, the debugger registrations, the
// statistics and the exit-code records.  Only the engine's own sources include this.

#include "framework/component/rebo_ports.h"
#include "scx/engine/run_control.h"
#include "scx/engine/simulation_engine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scx {

class SimulationFace : public ruravi::REBOSimulation {
public:
    explicit SimulationFace(SimulationEngine* owner) : engine(owner) {}
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void Release(bool shutdown) override;
    void AddCallbackObject(ruravi::REBOSimulationCallback* callbackObj) override;
    void RemoveCallbackObject(ruravi::REBOSimulationCallback* callbackObj) override;
    ruravi::REBOReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredCount,
                                        ruravi::REBOTargetInfo_t* infos, uint32_t* actualCount) override;
    ruravi::CAInterface* GetTarget(uint32_t id) override;

    SimulationEngine* engine;
};

class BrokerFace : public ruravi::REBOBroker {
public:
    explicit BrokerFace(SimulationEngine* owner) : engine(owner) {}
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void Release() override;
    ruravi::REBOReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredCount,
                                                ruravi::REBOSimulationFactory_t* factories,
                                                uint32_t* actualCount) override;
    ruravi::REBOReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount,
                                            ruravi::REBOSimulationInfo_t* infos,
                                            uint32_t* actualCount) override;
    ruravi::REBOSimulation* SelectSimulation(uint32_t simulationId, ruravi::REBOErrorCallback* errorCallback,
                                             ruravi::REBOSimulationCallback* simulationCallback,
                                             const char* enableFlags) override;

    SimulationEngine* engine;
};

struct CallbackRegistration {
    ruravi::REBOSimulationCallback* object;
    bool enableMessage;
    bool enableShutdown;
    bool enableKilled;
};

// The user data of one exit-code subscription; lives as long as the engine.
struct ExitCodeConnection {
    SimulationEngine* engine;
    std::string path;
};

struct RunControlState {
    explicit RunControlState(SimulationEngine* engine);

    void setState(ControlTarget* target, int32_t value);
    std::string nameOf(ControlTarget* target);
    // Registered targets in registration order; CONTROL_TARGET_UNKNOWN: all of them.
    std::vector<ControlTarget*> targetsInState(int32_t wanted);

    vk::REBOExecutionControlProtocolVortak reboExec;
    vk::SimExecutionControlProtocolVortak simExec;
    SimulationFace simulation;
    BrokerFace broker;

    std::mutex targetMutex; // guards the three target tables
    std::vector<ControlTarget*> targetOrder;
    std::map<ControlTarget*, int32_t> targetStates;
    std::map<ControlTarget*, std::string> targetNames;

    // The stop watchdog's manual-reset events.
    std::mutex eventMutex;
    std::condition_variable eventCondition;
    bool startEvent = false;
    bool resetEvent = false;
    std::thread stopThread;

    // A debugger's single step: its run asked for and not begun, or running to the step's own stop.
    // A run answered meanwhile resumes the simulation after that stop; a debugger's stop that calls
    // the step's run off before it began leaves the step to be cancelled on the simulation thread.
    enum class StepRun { None, Asked, Running };
    // A debugger's run: one answered while a step is on its way is kept for after the step's stop.
    void runAsked();
    std::mutex stepMutex;
    StepRun stepRun = StepRun::None;
    bool runAfterStep = false;
    // Steps whose run was asked for and that have not ended: the simulation stops at the last one's end.
    uint32_t stepsOnTheirWay = 0;
    std::atomic<bool> stepCalledOff{false};

    std::mutex callbackMutex;
    std::vector<CallbackRegistration> callbacks;
    std::mutex errorCallbackMutex;
    std::vector<ruravi::REBOErrorCallback*> errorCallbacks;
    std::mutex debuggerMutex;
    int32_t debuggerCount = 0;

    // The limit watchdog.
    std::mutex limitMutex;
    std::condition_variable limitCondition;
    bool limitEvent = false;
    std::thread limitThread;

    // Whether the statistics began (the run reached its start): a run that never started has none.
    bool statisticsBegan = false;
    uint64_t startUser = 0, startSystem = 0, startWall = 0;
    uint64_t endUser = 0, endSystem = 0, endWall = 0;
    std::map<std::string, uint64_t> instructionCounts;
    // The counts when the statistics began: a restored core's count carries the saved run's work.
    std::map<std::string, uint64_t> startInstructionCounts;

    mutable std::mutex exitCodeMutex;
    std::vector<ExitCodeRecord> exitCodeRecords;
    std::vector<std::unique_ptr<ExitCodeConnection>> exitCodeConnections;
};

} // namespace scx

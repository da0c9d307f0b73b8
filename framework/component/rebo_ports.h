#pragma once
// The two port protocols of a component's debug interface:
// - REBOExecutionControlProtocolVortak joins the debug interface to the simulation's execution
//   control (the engine publishes its side as "reboExec"): behaviours 1 to 11 are implemented by the
//   engine and called by the debug interface, 12 to 16 the other way round.
// - UserREBOImplementationProtocol lets a component replace some debug calls with its own; a bound
//   behaviour wins over the debug interface's default.

#include "framework/component/builtin_connectors.h"
#include "framework/component/port.h"
#include "framework/component/rebo.h"
#include "framework/component/standard_ports.h"

#include <cstdint>
#include <string>

namespace vk {

// A deferred call handed to the simulation thread ("runRunnable").  It keeps its own result.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

class REBOExecutionControlProtocolVortak : public Port {
public:
    using Status = ruravi::REBOReturn_t;

    REBOExecutionControlProtocolVortak();
    ~REBOExecutionControlProtocolVortak() override;

    SlaveConnector<Status()> run;
    SlaveConnector<Status(uint64_t)> stepCycle;
    SlaveConnector<Status()> stop;
    SlaveConnector<Status(uint32_t)> reset;
    SlaveConnector<std::string(const std::string&)> getSystemProperty;
    SlaveConnector<Status(ruravi::REBO*, ruravi::REBOTargetInfo_t*)> getTargetInfo;
    SlaveConnector<uint32_t()> getExecMode; // 1: running
    SlaveConnector<void*()> lockSimState;
    SlaveConnector<void(void*)> releaseSimState;
    // Runs the runnable on the simulation thread and returns once it has run; 8 when it cannot.
    SlaveConnector<Status(Runnable&)> runRunnable;
    // True when a debug call made on the calling thread must be handed over through runRunnable.
    SlaveConnector<bool()> getProxyingOK;
    // The run of a debugger's single step, which ends by itself: a run answered while it is on its way
    // resumes the simulation after the step's stop.
    SlaveConnector<Status()> runStep;
    // A step's end: true when the simulation stops there, false when another step is on its way
    // and the simulation runs on to that one's end.
    SlaveConnector<bool()> stepEnded;
    MasterConnector<void()> callbackModeChangeRun;
    MasterConnector<void()> callbackModeChangeStop;
    MasterConnector<void(uint32_t)> callbackReset;
    MasterConnector<void()> callbackKillInterface;
    MasterConnector<void(const std::string&)> callbackMessage;
    // A stop came before a step's run began or ended it: every step on its way is over.
    MasterConnector<void()> callbackCancelSteps;
};

class UserREBOImplementationProtocol : public Port {
public:
    using Status = ruravi::REBOReturn_t;

    UserREBOImplementationProtocol();
    ~UserREBOImplementationProtocol() override;

    SlaveConnector<Status(uint32_t, uint32_t, uint32_t*, ruravi::REBOBptDescription_t*)> REBOBptGetList;
    SlaveConnector<Status(uint32_t, ruravi::REBOBptRequest_t*)> REBOBptRead;
    SlaveConnector<Status(ruravi::REBOBptRequest_t*, uint32_t*)> REBOBptSet;
    SlaveConnector<Status(uint32_t)> REBOBptClear;
    SlaveConnector<Status(uint32_t, ruravi::REBOBptConfigure_t)> REBOBptConfigure;
    SlaveConnector<Status(ruravi::REBOTargetFeatures_t*)> REBOModifyTargetFeatures;
    SlaveConnector<ruravi::REBODisassembler*()> REBOGetDisassembler;
    SlaveConnector<Status(uint32_t, int8_t, int8_t)> REBOExecSingleStep;
    SlaveConnector<void(uint32_t, uint32_t)> callbackModeChange;
    SlaveConnector<Status(uint64_t&)> REBOGetInstructionCount;
    SlaveConnector<Status(uint64_t&, bool)> REBOGetCycleCount;
};

} // namespace vk

// Connector instances first needed by these protocols, compiled once in rebo_ports.cpp.
// X(R, A...): signatures new here (concrete base and directed base).
#define VK_REBO_DIRECTED_SIGNATURES(X)                                                                     \
    X(::ruravi::REBOReturn_t, uint64_t)                                                                 \
    X(::ruravi::REBOReturn_t, uint32_t)                                                                 \
    X(::ruravi::REBOReturn_t, ::ruravi::REBO*, ::ruravi::REBOTargetInfo_t*)                              \
    X(void*)                                                                                            \
    X(void, void*)                                                                                      \
    X(::ruravi::REBOReturn_t, ::vk::Runnable&)                                                          \
    X(::ruravi::REBOReturn_t, uint32_t, uint32_t, uint32_t*, ::ruravi::REBOBptDescription_t*)            \
    X(::ruravi::REBOReturn_t, uint32_t, ::ruravi::REBOBptRequest_t*)                                     \
    X(::ruravi::REBOReturn_t, ::ruravi::REBOBptRequest_t*, uint32_t*)                                    \
    X(::ruravi::REBOReturn_t, uint32_t, ::ruravi::REBOBptConfigure_t)                                    \
    X(::ruravi::REBOReturn_t, ::ruravi::REBOTargetFeatures_t*)                                           \
    X(::ruravi::REBODisassembler*)                                                                      \
    X(::ruravi::REBOReturn_t, uint32_t, int8_t, int8_t)
// X(R, A...): signatures whose concrete base exists elsewhere; their directed base is new here.
#define VK_REBO_DIRECTED_BASES(X) X(void, uint32_t, uint32_t)
// X(Kind, R, A...): the directed connector classes new here.
#define VK_REBO_DIRECTED_CONNECTORS(X)                                                                     \
    X(Slave, ::ruravi::REBOReturn_t, uint64_t)                                                          \
    X(Slave, ::ruravi::REBOReturn_t, uint32_t)                                                          \
    X(Slave, ::ruravi::REBOReturn_t, ::ruravi::REBO*, ::ruravi::REBOTargetInfo_t*)                       \
    X(Slave, void*)                                                                                     \
    X(Slave, void, void*)                                                                               \
    X(Slave, ::ruravi::REBOReturn_t, ::vk::Runnable&)                                                   \
    X(Slave, ::ruravi::REBOReturn_t, uint32_t, uint32_t, uint32_t*, ::ruravi::REBOBptDescription_t*)     \
    X(Slave, ::ruravi::REBOReturn_t, uint32_t, ::ruravi::REBOBptRequest_t*)                              \
    X(Slave, ::ruravi::REBOReturn_t, ::ruravi::REBOBptRequest_t*, uint32_t*)                             \
    X(Slave, ::ruravi::REBOReturn_t, uint32_t, ::ruravi::REBOBptConfigure_t)                             \
    X(Slave, ::ruravi::REBOReturn_t, ::ruravi::REBOTargetFeatures_t*)                                    \
    X(Slave, ::ruravi::REBODisassembler*)                                                               \
    X(Slave, ::ruravi::REBOReturn_t, uint32_t, int8_t, int8_t)                                           \
    X(Slave, void, uint32_t, uint32_t)                                                                  \
    X(Master, void, const std::string&)

VK_REBO_DIRECTED_SIGNATURES(VK_EXTERN_CONCRETE)
VK_REBO_DIRECTED_SIGNATURES(VK_EXTERN_DIRECTED_BASE)
VK_REBO_DIRECTED_BASES(VK_EXTERN_DIRECTED_BASE)
VK_REBO_DIRECTED_CONNECTORS(VK_EXTERN_DIRECTED)

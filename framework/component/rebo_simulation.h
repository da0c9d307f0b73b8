#pragma once
// The simulation as a debugger sees it: its debug targets, listed and reached by id; and the broker,
// a debugger's first contact, through which it selects the simulation.

#include "framework/component/parameter_info.h"
#include "framework/component/rebo_types.h"
#include "framework/util/ca_interface.h"

#include <cstdint>

namespace ruravi {

// A debugger's receiver of simulation-wide notices.
class REBOSimulationCallback : public CAInterface {
public:
    static constexpr const char* kInterfaceName = "ruravi.REBOSimulationCallback2";
    virtual void simMessage(const char* message) = 0;
    virtual void simShutdown() = 0;
    virtual void simKilled() = 0;
};

// The connected simulation.
class REBOSimulation : public CAInterface {
public:
    virtual void Release(bool shutdown) = 0;
    virtual void AddCallbackObject(REBOSimulationCallback* callbackObj) = 0;
    virtual void RemoveCallbackObject(REBOSimulationCallback* callbackObj) = 0;
    virtual REBOReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredCount, REBOTargetInfo_t* infos,
                                        uint32_t* actualCount) = 0;
    virtual CAInterface* GetTarget(uint32_t id) = 0;
};

// A debugger's receiver of engine errors.
class REBOErrorCallback : public CAInterface {
public:
    static constexpr const char* kInterfaceName = "ruravi.REBOErrorCallback2";
    virtual void Error(uint32_t severity, uint32_t errorCode, int32_t erroneousParameter,
                       const char* message) = 0;
};

struct REBOSimulationInfo_t {
    uint32_t id;
    char name[1024];
    char description[1024];
};

// One place of a factory listing: the factory, owned by the broker (a later call names it), and
// its name and description, which it owns.  The engine offers no factories.
struct REBOSimulationFactory_t {
    CAInterface* factory;
    const char* name;
    const char* description;
};

// Makes a simulation from parameter values; a factory listing names it by its address.
class REBOSimulationFactory : public CAInterface {
public:
    virtual REBOReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredNumber, REBOParameterInfo_t* params,
                                           uint32_t* actualNumber) = 0;
    // values ends with an element whose parameterID is 0xFFFFFFFF; null on failure.
    virtual REBOSimulation* Instantiate(REBOParameterValue_t* values, REBOErrorCallback* errorCallback,
                                        REBOSimulationCallback* simulationCallback, const char* enable) = 0;
};

// A debugger's first contact: describes the one simulation of the process and connects to it.
class REBOBroker : public CAInterface {
public:
    virtual void Release() = 0;
    virtual REBOReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredCount,
                                                REBOSimulationFactory_t* factories,
                                                uint32_t* actualCount) = 0;
    virtual REBOReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount,
                                            REBOSimulationInfo_t* infos, uint32_t* actualCount) = 0;
    virtual REBOSimulation* SelectSimulation(uint32_t simulationId, REBOErrorCallback* errorCallback,
                                             REBOSimulationCallback* simulationCallback,
                                             const char* enableFlags) = 0;
};

} // namespace ruravi

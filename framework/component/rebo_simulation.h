#pragma once
// The simulation as a debugger sees it: its debug targets, listed and reached by id.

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

} // namespace ruravi

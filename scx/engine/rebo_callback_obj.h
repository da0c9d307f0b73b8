#pragma once
// The engine's own listener on every debug target: it prints the text a target emits, logs mode
// changes at debug verbosity and answers the callbacks that need an answer with neutral values, so a
// target always has a listener even when no debugger is attached.

#include "framework/component/rebo.h"
#include "framework/util/ca_interface.h"

#include <cstdint>
#include <string>

namespace scx {

class SimulationEngine;

class REBOCallbackObj : public ruravi::REBOCallbackObj {
public:
    // engine and target are not owned.
    REBOCallbackObj(SimulationEngine* engine, ruravi::REBO* target, const std::string& instanceName);
    // Removes itself from the target while the engine still has a target of that name.
    ~REBOCallbackObj() override;
    REBOCallbackObj(const REBOCallbackObj&) = delete;
    REBOCallbackObj& operator=(const REBOCallbackObj&) = delete;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                    char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;

    ruravi::CAInterfaceRegistry& registry() { return registry_; }
    const std::string& instanceName() const { return instanceName_; }

private:
    SimulationEngine* engine_; // not owned
    ruravi::REBO* target_;     // not owned
    std::string instanceName_;
    ruravi::CAInterfaceRegistry registry_;
};

} // namespace scx

namespace ruravi {

// Consistency of a target's register answers: the fields a listing shows and the ones a debugger
// relies on; fpFormat and the address of the symbol list do not count.
bool operator==(const REBORegGroup_t& a, const REBORegGroup_t& b);
bool operator!=(const REBORegGroup_t& a, const REBORegGroup_t& b);
bool operator==(const REBORegInfo_t& a, const REBORegInfo_t& b);
bool operator!=(const REBORegInfo_t& a, const REBORegInfo_t& b);

} // namespace ruravi

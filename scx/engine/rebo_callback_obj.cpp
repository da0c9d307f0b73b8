#include "scx/engine/rebo_callback_obj.h"

#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace scx {

namespace {

constexpr const char* kReboCallbackObjType = "REBOCallbackObj";
constexpr const char* kReboCallbackObjFile = "Framework/scx/SCXREBOCallbackObj";
constexpr int kReboCallbackObjVerbosity = 500;

} // namespace

REBOCallbackObj::REBOCallbackObj(SimulationEngine* engine, ruravi::REBO* target,
                                 const std::string& instanceName)
    : engine_(engine), target_(target), instanceName_(instanceName), registry_("scx::REBOCallbackObj", true) {
    registry_.RegisterInterface("ruravi.REBOCallbackObj2", 0, this);
}

REBOCallbackObj::~REBOCallbackObj() {
    if (target_ && engine_ && engine_->targets().count(instanceName_)) target_->REBOXfaceRemoveCallback(this);
}

ruravi::CAInterface* REBOCallbackObj::ObtainInterface(const char* ifName, uint32_t minRev,
                                                      uint32_t* actualRev) {
    if (!ifName || !*ifName) return nullptr;
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

uint32_t REBOCallbackObj::appliOpen(const char*, const char*) {
    return 0;
}

void REBOCallbackObj::appliInput(uint32_t, uint32_t, uint32_t*, char*) {}

void REBOCallbackObj::appliOutput(uint32_t, uint32_t, uint32_t*, const char*) {}

uint32_t REBOCallbackObj::appliClose(uint32_t) {
    return 0;
}

void REBOCallbackObj::doString(const char* stringArg) {
    if (!stringArg) return;
    std::cout << stringArg;
    std::cout.flush();
}

void REBOCallbackObj::modeChange(uint32_t newMode, uint32_t bptNumber) {
    scx_report_handler_if* handler = scx_get_report_handler();
    const char* name = instanceName_.c_str();
    switch (newMode) {
    case ruravi::REBO_EXECMODE_Stop:
        handler->report_verbose(kReboCallbackObjVerbosity, kReboCallbackObjType, kReboCallbackObjFile,
                                __LINE__, "modeChange('%s', newMode=REBO_EXECMODE_Stop)", name);
        break;
    case ruravi::REBO_EXECMODE_Run:
        handler->report_verbose(kReboCallbackObjVerbosity, kReboCallbackObjType, kReboCallbackObjFile,
                                __LINE__, "modeChange('%s', newMode=REBO_EXECMODE_Run)", name);
        break;
    case ruravi::REBO_EXECMODE_Bpt:
        if (engine_) engine_->breakpointHit(instanceName_, bptNumber);
        handler->report_verbose(kReboCallbackObjVerbosity, kReboCallbackObjType, kReboCallbackObjFile,
                                __LINE__, "modeChange('%s', newMode=REBO_EXECMODE_Bpt, bptNumber=%u)", name,
                                bptNumber);
        break;
    case ruravi::REBO_EXECMODE_Error:
        handler->report_verbose(kReboCallbackObjVerbosity, kReboCallbackObjType, kReboCallbackObjFile,
                                __LINE__, "modeChange('%s', newMode=REBO_EXECMODE_Error)", name);
        break;
    case ruravi::REBO_EXECMODE_ResetDone:
        handler->report_verbose(kReboCallbackObjVerbosity, kReboCallbackObjType, kReboCallbackObjFile,
                                __LINE__, "modeChange('%s', newMode=REBO_EXECMODE_ResetDone)", name);
        break;
    default:
        handler->report_verbose(kReboCallbackObjVerbosity, kReboCallbackObjType, kReboCallbackObjFile,
                                __LINE__, "modeChange('%s', newMode=(unknown))", name);
        break;
    }
}

void REBOCallbackObj::reset(uint32_t) {
    modeChange(ruravi::REBO_EXECMODE_ResetDone, 0);
}

void REBOCallbackObj::cycleTick() {}

void REBOCallbackObj::killInterface() {}

uint32_t REBOCallbackObj::bypass(uint32_t, const char*, uint32_t, char*) {
    return 0;
}

uint32_t REBOCallbackObj::lookupSymbol(uint32_t, const char*, uint32_t, char*) {
    return 0;
}

void REBOCallbackObj::refresh(uint32_t) {}

} // namespace scx

namespace ruravi {

namespace {

bool sameText(const char* a, const char* b) {
    return std::strncmp(a, b, REBO_TEXT_SIZE) == 0;
}

} // namespace

bool operator!=(const REBORegGroup_t& a, const REBORegGroup_t& b) {
    return a.groupID != b.groupID || a.numRegsInGroup != b.numRegsInGroup || a.groupFlag != b.groupFlag ||
           !sameText(a.description, b.description) || !sameText(a.name, b.name);
}

bool operator==(const REBORegGroup_t& a, const REBORegGroup_t& b) {
    return !(a != b);
}

bool operator!=(const REBORegInfo_t& a, const REBORegInfo_t& b) {
    return a.regNumber != b.regNumber || a.bitsWide != b.bitsWide || a.hasSideEffects != b.hasSideEffects ||
           a.details.type != b.details.type || a.details.count != b.details.count || a.display != b.display ||
           a.symbols.count != b.symbols.count || a.lsbOffset != b.lsbOffset || a.dwarfIndex != b.dwarfIndex ||
           a.isProfiled != b.isProfiled || a.isPipeStageField != b.isPipeStageField ||
           a.threadID != b.threadID || a.attribute != b.attribute ||
           a.canonicalRegisterNumber != b.canonicalRegisterNumber ||
           !sameText(a.description, b.description) || !sameText(a.name, b.name);
}

bool operator==(const REBORegInfo_t& a, const REBORegInfo_t& b) {
    return !(a != b);
}

} // namespace ruravi

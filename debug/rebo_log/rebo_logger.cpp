// The call-logging proxy: identifier tables, filter file, call window, the frame of every call and
// the registration of callback objects.

#include "debug/rebo_log/rebo_logger.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <type_traits>

using namespace ruravi;

namespace REBO2Logger {

const std::array<const char*, kInterfaceIdentifiers> kInterfaceIdentifierNames = {
    "REBOGetParameters",        "REBOSetParameters",        "REBOXfaceGetFeature",
    "REBOXfaceGetError",        "REBOXfaceAddCallback",     "REBOXfaceRemoveCallback",
    "REBOXfaceBypass",          "REBOBptGetList",           "REBOBptSet",
    "REBOBptClear",             "REBOBptConfigure",         "REBOExecGetModes",
    "REBOExecGetResetLevels",   "REBOExecSetMode",          "REBOExecGetMode",
    "REBOExecSingleStep",       "REBOExecReset",            "REBOExecContinue",
    "REBOExecStop",             "REBOExecGetExeptions",     "REBOExecAssertException",
    "REBOExecGetPipeStages",    "REBOExecGetPipeStageFields", "REBOGetInstructionCount",
    "REBOGetCycleCount",        "REBORegGetGroups",         "REBORegGetMap",
    "REBORegGetCompound",       "REBORegWrite",             "REBORegRead",
    "REBOGetPC",                "REBOGetPC_bool",           "REBOMemGetSpaces",
    "REBOMemGetBlocks",         "REBOMemWrite",             "REBOMemRead",
    "REBOMemGetOverlays",       "REBOGetCacheInfo",         "REBOCacheRead",
    "REBOCacheWrite",           "REBOVirtualToPhysical",    "REBOPhysicalToVirtual",
    "REBOGetDisassembler",      "REBO_ObtainInterface",     "REBOExecGetLoadedApplication",
    "REBOGetParameterInfo",     "REBOGetParameterValues",   "REBO_GetTargetInfo",
    "REBOBptRead",              "REBOExecLoadApplication",  "REBOExecUnloadApplication",
    "REBOGetCommitedPCs",
};

const std::array<const char*, kDisassemblerIdentifiers> kDisassemblerIdentifierNames = {
    "GetType",
    "GetModeCount",
    "GetModeNames",
    "GetCurrentMode",
    "GetDisassembly",
    "GetSourceReferenceForAddress",
    "GetAddressForSourceReference",
    "RecuieveModeName",
    "RecieveSourceReference",
    "RecieveDisassembly",
    "REBODISASSEMBLER_ObtainInterface",
    "GetInstructionType",
};

const std::array<const char*, kCallbackIdentifiers> kCallbackIdentifierNames = {
    "AppliOpen",    "AppliInput", "AppliOutput",  "AppliClose", "ModeChange", "Reset",
    "CycleTick",    "KillInterface", "Bypass",    "LookupSymbol", "DoString", "Refresh",
    "REBOCALLBACK_ObtainInterface",
};

namespace {

template <size_t N> std::map<std::string, int> identifierTable(const std::array<const char*, N>& names) {
    std::map<std::string, int> table;
    for (size_t i = 0; i < N; ++i) table.emplace(names[i], int(i));
    return table;
}

// The window bounds: strtol's decimal conversion, kept to 32 bits.
uint32_t windowBound(const std::string& text) {
    return uint32_t(std::strtol(text.c_str(), nullptr, 10));
}

} // namespace

REBOLogger::REBOLogger(REBO* target, const std::string& logName, const std::string& filterFileName,
                       std::shared_ptr<const XmlLogEnvironment> environment)
    : target_(target) {
    if (!target_) throw REBOLoggerException("Uninitialised REBO object");
    interfaceIds_ = identifierTable(kInterfaceIdentifierNames);
    disassemblerIds_ = identifierTable(kDisassemblerIdentifierNames);
    callbackIds_ = identifierTable(kCallbackIdentifierNames);
    callbackFlags_.fill(1);
    disassemblerFlags_.fill(1);
    interfaceFlags_.fill(1);
    readFilterFile(filterFileName);
    writer_ = std::make_shared<REBO2LoggerXmlGenRun>(logName);
    if (environment) writer_->setEnvironment(std::move(environment));
    writer_->setLookupTables(&memSpaceNames, &registerNames, &cacheInfos);
    writer_->openLog();
}

REBOLogger::~REBOLogger() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_->closeLog();
    }
    if (ownsTarget_) delete target_;
    for (REBOCallbackLogger* wrapper : callbackLoggers_) delete wrapper;
    for (REBOCallbackLogger* wrapper : removedCallbackLoggers_) delete wrapper;
    callbackLoggers_.clear();
    removedCallbackLoggers_.clear();
}

// ---- Filter file, window, flags --------------------------------------------------------------------

void REBOLogger::readFilterFile(const std::string& fileName) {
    if (fileName.empty()) return;
    std::ifstream in(fileName);
    if (!in) {
        std::cerr << "Unable to open parameter file \"" << fileName << "\"" << std::endl;
        return;
    }
    static const std::string kFrom = "fromCallNo=";
    static const std::string kTo = "toCallNo=";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (size_t at = line.find(kFrom); at != std::string::npos) {
            windowFrom_ = windowBound(line.substr(at + kFrom.size()));
            continue;
        }
        if (size_t at = line.find(kTo); at != std::string::npos) {
            windowTo_ = windowBound(line.substr(at + kTo.size()));
            continue;
        }
        if (line.empty() || line[0] == ' ') continue;
        if (auto i = interfaceIds_.find(line); i != interfaceIds_.end())
            interfaceFlags_[size_t(i->second)] = 0;
        else if (auto d = disassemblerIds_.find(line); d != disassemblerIds_.end())
            disassemblerFlags_[size_t(d->second)] = 0;
        else if (auto c = callbackIds_.find(line); c != callbackIds_.end())
            callbackFlags_[size_t(c->second)] = 0;
        else
            std::cout << line << " does not represent a valid method identifier, unable to process the line."
                      << std::endl;
    }
}

bool REBOLogger::isCallInWindowLocked() const {
    const uint32_t n = writer_->callNumber();
    if (windowFrom_ == windowTo_) return true;
    if (windowFrom_ < windowTo_) return windowFrom_ <= n && n <= windowTo_;
    return n >= windowFrom_;
}

bool REBOLogger::isCallInWindow() {
    return isCallInWindowLocked();
}

void REBOLogger::comment(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_->writeComment(text);
}

size_t REBOLogger::callbackWrapperCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbackLoggers_.size();
}

void REBOLogger::setFlags(std::initializer_list<int> ids, bool on) {
    for (int id : ids) interfaceFlags_.at(size_t(id)) = on ? 1 : 0;
}
void REBOLogger::setFlagRange(int first, int last, bool on) {
    for (int id = first; id <= last; ++id) interfaceFlags_.at(size_t(id)) = on ? 1 : 0;
}
void REBOLogger::setMethodLogging(int id, bool on) {
    if (id >= 0 && id < kInterfaceIdentifiers) interfaceFlags_[size_t(id)] = on ? 1 : 0;
}
void REBOLogger::setAllMethodLogging(bool on) { setFlagRange(0, kInterfaceIdentifiers - 1, on); }
void REBOLogger::setParameterLogging(bool on) { setFlags({0, 1, 45, 46}, on); }
void REBOLogger::setInterfaceLogging(bool on) { setFlags({2, 3, 4, 5, 6, 47}, on); }
void REBOLogger::setBreakpointLogging(bool on) { setFlags({7, 8, 9, 10, 48}, on); }
void REBOLogger::setExecutionLogging(bool on) {
    setFlagRange(11, 24, on);
    setFlags({44, 49, 50}, on);
}
void REBOLogger::setRegisterLogging(bool on) {
    setFlagRange(25, 31, on);
    setFlags({51}, on);
}
void REBOLogger::setMemoryLogging(bool on) { setFlagRange(32, 36, on); }
void REBOLogger::setCacheLogging(bool on) { setFlagRange(37, 39, on); }
void REBOLogger::setAddressTranslationLogging(bool on) { setFlagRange(40, 41, on); }
void REBOLogger::setDisassemblerLogging(bool on) {
    setFlags({kIdGetDisassembler}, on);
    disassemblerFlags_.fill(on ? 1 : 0);
}
void REBOLogger::setObtainInterfaceLogging(bool on) { setFlags({kIdObtainInterface}, on); }

// ---- The frame ---------------------------------------------------------------------------------------

void REBOLogger::writeStatus(REBOReturn_t status) {
    writer_->writeReturnStatus("return", status);
}

template <class Forward, class In, class After>
auto REBOLogger::logCall(std::string_view element, bool logged, In in, Forward forward, After after) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint32_t number = writer_->beginCall(element);
    if (logged && isCallInWindowLocked() && inParams_) {
        writer_->writeTag("in_params", true, true);
        in();
        writer_->writeTag("in_params", false, true);
    }
    writer_->writeTrailer(false, element);
    lock.unlock();
    // A target that throws leaves the mutex free: it is not held here.
    auto result = forward();
    lock.lock();
    const std::string name = writer_->returnFromCall(number, element);
    // The window is asked again: calls that began meanwhile moved the counter.
    if (logged && isCallInWindowLocked()) after(result);
    writer_->writeTag(name, false, true);
    writer_->writeTrailer(true, "");
    return result;
}

template <class Forward> auto REBOLogger::bareCall(std::string_view element, int flag, Forward forward) {
    using Result = decltype(forward());
    return logCall(
        element, interfaceFlag(flag), [] {}, forward, [this](const Result& result) { writeResult(result); });
}

// ---- Calls with their values -----------------------------------------------------------------------

CAInterface* REBOLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    // A null name is written as "NULL" and still forwarded: the target decides what it means.
    auto writeName = [&](std::string_view name) {
        if (ifName)
            writer_->writeString(name, ifName);
        else
            writer_->writeNull(name);
    };
    CAInterface* found = logCall(
        "REBO.CAInterface.ObtainInterface", interfaceFlag(kIdObtainInterface),
        [&] {
            writeName("ifName");
            writer_->writeUnsigned("minRev", minRev);
            writer_->writeUnsignedOrNull("actualRev", actualRev);
        },
        [&] { return target_->ObtainInterface(ifName, minRev, actualRev); },
        [&](CAInterface*) {
            writeName("ifName[in]");
            writer_->writeUnsigned("minRev[in]", minRev);
            writer_->writeUnsignedOrNull("actualRev[out]", actualRev);
        });
    // The caller keeps talking through the proxy for the debug interface itself.
    if (ifName && std::string_view(ifName) == REBO::kInterfaceName && minRev == 0) return this;
    return found;
}

REBOReturn_t REBOLogger::REBOXfaceAddCallback(REBOCallbackObj* callback, const uint8_t* enable) {
    const char* enableChars = reinterpret_cast<const char*>(enable);
    REBOCallbackObj* wrapper = nullptr;
    return logCall(
        "REBOXfaceAddCallback", interfaceFlag(kIdXfaceAddCallback),
        [&] {
            writer_->writePointer("callback", callback);
            writer_->writeCharArray("enable", enableChars, 16);
        },
        [&] {
            {
                // The wrapper list is read and changed only under the mutex.
                std::lock_guard<std::mutex> lock(mutex_);
                auto found = std::find_if(callbackLoggers_.begin(), callbackLoggers_.end(),
                                          [&](REBOCallbackLogger* w) { return w->wrapped() == callback; });
                if (found != callbackLoggers_.end())
                    wrapper = *found;
                else if (callback) {
                    callbackLoggers_.push_back(new REBOCallbackLogger(this, callback));
                    wrapper = callbackLoggers_.back();
                }
            }
            return target_->REBOXfaceAddCallback(wrapper, enable);
        },
        [&](REBOReturn_t status) {
            writer_->writePointer("callback[in]", callback);
            writer_->writeCharArray("enable[in]", enableChars, 16);
            writeStatus(status);
        });
}

REBOReturn_t REBOLogger::REBOXfaceRemoveCallback(REBOCallbackObj* callback) {
    return logCall(
        "REBOXfaceRemoveCallback", interfaceFlag(kIdXfaceRemoveCallback),
        [&] { writer_->writePointer("callback", callback); },
        [&] {
            REBOCallbackObj* wrapper = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto found = std::find_if(callbackLoggers_.begin(), callbackLoggers_.end(),
                                          [&](REBOCallbackLogger* w) { return w->wrapped() == callback; });
                if (found != callbackLoggers_.end()) {
                    wrapper = *found;
                    removedCallbackLoggers_.splice(removedCallbackLoggers_.end(), callbackLoggers_, found);
                }
            }
            return target_->REBOXfaceRemoveCallback(wrapper);
        },
        [&](REBOReturn_t status) {
            writer_->writePointer("callback[in]", callback);
            writeStatus(status);
        });
}

// ---- Calls written with their frame and status only (values still to come) -----------------------

#define VL_BARE(element, flag, ...) return bareCall(element, flag, [&] { return target_->__VA_ARGS__; })

REBOReturn_t REBOLogger::REBOXfaceGetFeatures(REBOTargetFeatures_t* f) {
    VL_BARE("REBOXfaceGetFeatures", kIdXfaceGetFeatures, REBOXfaceGetFeatures(f));
}
REBOReturn_t REBOLogger::REBOXfaceGetError(uint32_t max, uint32_t* actual, char* message) {
    VL_BARE("REBOXfaceGetError", kIdXfaceGetError, REBOXfaceGetError(max, actual, message));
}
REBOReturn_t REBOLogger::REBOXfaceBypass(uint32_t n, const char* command, uint32_t max, char* response) {
    VL_BARE("REBOXfaceBypass", kIdXfaceBypass, REBOXfaceBypass(n, command, max, response));
}
REBOReturn_t REBOLogger::REBOGetTargetInfo(REBOTargetInfo_t* info) {
    VL_BARE("REBOGetTargetInfo", kIdGetTargetInfo, REBOGetTargetInfo(info));
}
REBOReturn_t REBOLogger::REBOGetParameters(uint32_t s, uint32_t d, uint32_t* a, REBOParameterInfo_t* p) {
    VL_BARE("REBOGetParameters", kIdGetParameters, REBOGetParameters(s, d, a, p));
}
REBOReturn_t REBOLogger::REBOGetParameterInfo(const char* name, REBOParameterInfo_t* p) {
    VL_BARE("REBOGetParameterInfo", kIdGetParameterInfo, REBOGetParameterInfo(name, p));
}
REBOReturn_t REBOLogger::REBOGetParameterValues(uint32_t n, uint32_t* a, REBOParameterValue_t* v) {
    VL_BARE("REBOGetParameterValues", kIdGetParameterValues, REBOGetParameterValues(n, a, v));
}
REBOReturn_t REBOLogger::REBOSetParameters(uint32_t n, REBOParameterValue_t* v, REBOFactoryErrorMessage_t* e) {
    VL_BARE("REBOSetParameters", kIdSetParameters, REBOSetParameters(n, v, e));
}
REBOReturn_t REBOLogger::REBOExecGetModes(uint32_t s, uint32_t d, uint32_t* a, REBOExecMode_t* m) {
    VL_BARE("REBOExecGetModes", kIdExecGetModes, REBOExecGetModes(s, d, a, m));
}
REBOReturn_t REBOLogger::REBOExecGetResetLevels(uint32_t s, uint32_t d, uint32_t* a, REBOResetLevel_t* l) {
    VL_BARE("REBOExecGetResetLevels", kIdExecGetResetLevels, REBOExecGetResetLevels(s, d, a, l));
}
REBOReturn_t REBOLogger::REBOExecSetMode(uint32_t mode) {
    VL_BARE("REBOExecSetMode", kIdExecSetMode, REBOExecSetMode(mode));
}
REBOReturn_t REBOLogger::REBOExecGetMode(uint32_t* mode) {
    VL_BARE("REBOExecGetMode", kIdExecGetMode, REBOExecGetMode(mode));
}
REBOReturn_t REBOLogger::REBOExecSingleStep(uint32_t n, int8_t cycle, int8_t over) {
    VL_BARE("REBOExecSingleStep", kIdExecSingleStep, REBOExecSingleStep(n, cycle, over));
}
REBOReturn_t REBOLogger::REBOExecReset(uint32_t level) {
    VL_BARE("REBOExecReset", kIdExecReset, REBOExecReset(level));
}
REBOReturn_t REBOLogger::REBOExecContinue() {
    VL_BARE("REBOExecContinue", kIdExecContinue, REBOExecContinue());
}
REBOReturn_t REBOLogger::REBOExecStop() {
    VL_BARE("REBOExecStop", kIdExecStop, REBOExecStop());
}
REBOReturn_t REBOLogger::REBOExecGetExceptions(uint32_t s, uint32_t d, uint32_t* a, REBOExceptionInfo_t* e) {
    VL_BARE("REBOExecGetExceptions", kIdExecGetExceptions, REBOExecGetExceptions(s, d, a, e));
}
REBOReturn_t REBOLogger::REBOExecAssertException(uint32_t exception, uint32_t action) {
    VL_BARE("REBOExecAssertException", kIdExecAssertException, REBOExecAssertException(exception, action));
}
REBOReturn_t REBOLogger::REBOExecGetPipeStages(uint32_t s, uint32_t d, uint32_t* a, REBOPipeStageInfo_t* p) {
    VL_BARE("REBOExecGetPipeStages", kIdExecGetPipeStages, REBOExecGetPipeStages(s, d, a, p));
}
REBOReturn_t REBOLogger::REBOExecGetPipeStageFields(uint32_t s, uint32_t d, uint32_t* a,
                                                    REBOPipeStageFieldInfo_t* f) {
    VL_BARE("REBOExecGetPipeStageFields", kIdExecGetPipeStageFields, REBOExecGetPipeStageFields(s, d, a, f));
}
REBOReturn_t REBOLogger::REBOExecLoadApplication(const char* file, bool data, bool verbose, const char* params) {
    VL_BARE("REBOExecLoadApplication", kIdExecLoadApplication, REBOExecLoadApplication(file, data, verbose, params));
}
REBOReturn_t REBOLogger::REBOExecUnloadApplication(const char* file) {
    VL_BARE("REBOExecUnloadApplication", kIdExecUnloadApplication, REBOExecUnloadApplication(file));
}
REBOReturn_t REBOLogger::REBOExecGetLoadedApplications(uint32_t s, uint32_t d, uint32_t* a, char* names,
                                                       uint32_t maxNames, char* params, uint32_t maxParams) {
    VL_BARE("REBOExecGetLoadedApplications", kIdExecGetLoadedApplications,
            REBOExecGetLoadedApplications(s, d, a, names, maxNames, params, maxParams));
}
REBOReturn_t REBOLogger::REBOGetInstructionCount(uint64_t* count) {
    VL_BARE("REBOGetInstructionCount", kIdGetInstructionCount, REBOGetInstructionCount(count));
}
REBOReturn_t REBOLogger::REBOGetCycleCount(uint64_t* count, bool system) {
    VL_BARE("REBOGetCycleCount", kIdGetCycleCount, REBOGetCycleCount(count, system));
}
REBOReturn_t REBOLogger::REBORegGetGroups(uint32_t s, uint32_t d, uint32_t* a, REBORegGroup_t* g) {
    VL_BARE("REBORegGetGroups", kIdRegGetGroups, REBORegGetGroups(s, d, a, g));
}
REBOReturn_t REBOLogger::REBORegGetMap(uint32_t group, uint32_t s, uint32_t d, uint32_t* a, REBORegInfo_t* r) {
    VL_BARE("REBORegGetMap", kIdRegGetMap, REBORegGetMap(group, s, d, a, r));
}
REBOReturn_t REBOLogger::REBORegGetCompound(uint32_t reg, uint32_t s, uint32_t d, uint32_t* a, uint32_t* c) {
    VL_BARE("REBORegGetCompound", kIdRegGetCompound, REBORegGetCompound(reg, s, d, a, c));
}
REBOReturn_t REBOLogger::REBORegWrite(uint32_t n, REBOReg_t* regs, uint32_t* written, int8_t side) {
    VL_BARE("REBORegWrite", kIdRegWrite, REBORegWrite(n, regs, written, side));
}
REBOReturn_t REBOLogger::REBORegRead(uint32_t n, REBOReg_t* regs, uint32_t* read, int8_t side) {
    VL_BARE("REBORegRead", kIdRegRead, REBORegRead(n, regs, read, side));
}
uint64_t REBOLogger::REBOGetPC() {
    VL_BARE("REBOGetPC", kIdGetPC, REBOGetPC());
}
uint64_t REBOLogger::REBOGetPC(bool* isVirtual) {
    VL_BARE("REBOGetPC", kIdGetPCBool, REBOGetPC(isVirtual));
}
REBOReturn_t REBOLogger::REBOGetCommitedPCs(uint32_t s, uint32_t d, uint32_t* a, uint64_t* pcs) {
    VL_BARE("REBOGetCommitedPCs", kIdGetCommitedPCs, REBOGetCommitedPCs(s, d, a, pcs));
}
REBOReturn_t REBOLogger::REBOMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, REBOMemSpaceInfo_t* m) {
    VL_BARE("REBOMemGetSpaces", kIdMemGetSpaces, REBOMemGetSpaces(s, d, a, m));
}
REBOReturn_t REBOLogger::REBOMemGetBlocks(uint32_t space, uint32_t s, uint32_t d, uint32_t* a,
                                          REBOMemBlockInfo_t* b) {
    VL_BARE("REBOMemGetBlocks", kIdMemGetBlocks, REBOMemGetBlocks(space, s, d, a, b));
}
REBOReturn_t REBOLogger::REBOMemWrite(REBOAddrComplete_t at, uint32_t units, uint32_t size, const uint8_t* data,
                                      uint32_t* written, int8_t side) {
    VL_BARE("REBOMemWrite", kIdMemWrite, REBOMemWrite(at, units, size, data, written, side));
}
REBOReturn_t REBOLogger::REBOMemRead(REBOAddrComplete_t at, uint32_t units, uint32_t size, uint8_t* data,
                                     uint32_t* read, int8_t side) {
    VL_BARE("REBOMemRead", kIdMemRead, REBOMemRead(at, units, size, data, read, side));
}
REBOReturn_t REBOLogger::REBOMemGetOverlays(uint32_t s, uint32_t d, uint32_t* a, uint32_t* o) {
    VL_BARE("REBOMemGetOverlays", kIdMemGetOverlays, REBOMemGetOverlays(s, d, a, o));
}
REBOReturn_t REBOLogger::REBOBptGetList(uint32_t s, uint32_t d, uint32_t* a, REBOBptDescription_t* b) {
    VL_BARE("REBOBptGetList", kIdBptGetList, REBOBptGetList(s, d, a, b));
}
REBOReturn_t REBOLogger::REBOBptRead(uint32_t id, REBOBptRequest_t* request) {
    VL_BARE("REBOBptRead", kIdBptRead, REBOBptRead(id, request));
}
REBOReturn_t REBOLogger::REBOBptSet(REBOBptRequest_t* request, uint32_t* id) {
    VL_BARE("REBOBptSet", kIdBptSet, REBOBptSet(request, id));
}
REBOReturn_t REBOLogger::REBOBptClear(uint32_t id) {
    VL_BARE("REBOBptClear", kIdBptClear, REBOBptClear(id));
}
REBOReturn_t REBOLogger::REBOBptConfigure(uint32_t id, REBOBptConfigure_t configuration) {
    VL_BARE("REBOBptConfigure", kIdBptConfigure, REBOBptConfigure(id, configuration));
}
REBOReturn_t REBOLogger::REBOGetCacheInfo(uint32_t space, REBOCacheInfo_t* info) {
    VL_BARE("REBOGetCacheInfo", kIdGetCacheInfo, REBOGetCacheInfo(space, info));
}
REBOReturn_t REBOLogger::REBOCacheRead(REBOAddrComplete_t at, uint32_t lines, uint8_t* data, uint64_t* tags,
                                       bool* valid, bool* dirty, uint32_t* read, int8_t side) {
    VL_BARE("REBOCacheRead", kIdCacheRead, REBOCacheRead(at, lines, data, tags, valid, dirty, read, side));
}
REBOReturn_t REBOLogger::REBOCacheWrite(REBOAddrComplete_t at, uint32_t lines, const uint8_t* data,
                                        const uint64_t* tags, const bool* valid, const bool* dirty,
                                        uint32_t* written, int8_t side) {
    VL_BARE("REBOCacheWrite", kIdCacheWrite, REBOCacheWrite(at, lines, data, tags, valid, dirty, written, side));
}
REBODisassembler* REBOLogger::REBOGetDisassembler() {
    VL_BARE("REBOGetDisassembler", kIdGetDisassembler, REBOGetDisassembler());
}
REBOAddrComplete_t REBOLogger::REBOVirtualToPhysical(REBOAddrComplete_t at) {
    VL_BARE("REBOVirtualToPhysical", kIdVirtualToPhysical, REBOVirtualToPhysical(at));
}
REBOAddrComplete_t REBOLogger::REBOPhysicalToVirtual(REBOAddrComplete_t at) {
    VL_BARE("REBOPhysicalToVirtual", kIdPhysicalToVirtual, REBOPhysicalToVirtual(at));
}

#undef VL_BARE

// ---- One logger per target ---------------------------------------------------------------------------

std::shared_ptr<REBOLogger> sharedCallLogger(REBO* target, const std::string& instanceName) {
    static std::mutex mutex;
    static std::map<REBO*, std::weak_ptr<REBOLogger>> loggers;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto found = loggers.find(target); found != loggers.end())
        if (std::shared_ptr<REBOLogger> logger = found->second.lock()) return logger;
    auto logger = std::make_shared<REBOLogger>(target, "REBOlog-" + instanceName, "");
    loggers[target] = logger;
    // Forget loggers already closed, so the table stays as small as the live set.
    for (auto i = loggers.begin(); i != loggers.end();)
        i = i->second.expired() ? loggers.erase(i) : std::next(i);
    return logger;
}

} // namespace REBO2Logger

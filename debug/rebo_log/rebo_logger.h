#pragma once
// The call-logging proxy: a complete debug interface that stands in front of one target's own,
// passes every call on unchanged and writes it to an XML call log.  Callback objects registered
// through it are wrapped (REBOCallbackLogger) so that the target's callbacks are logged too.
//
// One mutex guards the writer and the proxy's tables; it is released only around the call into the
// target (and, in the callback wrapper, around the call into the debugger's object), so a target that
// blocks or calls back, or another thread's call, does not deadlock.

#include "debug/rebo_log/rebo_disassembler_logger.h"
#include "debug/rebo_log/rebo_logger_xml.h"
#include "framework/component/rebo.h"

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace REBO2Logger {

class REBOLoggerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class REBOCallbackLogger;

constexpr int kInterfaceIdentifiers = 52;
constexpr int kDisassemblerIdentifiers = 12;
constexpr int kCallbackIdentifiers = 13;

// The words of the filter file, by the number that indexes their flag (spelling kept as logs and
// filter files in use have it).
extern const std::array<const char*, kInterfaceIdentifiers> kInterfaceIdentifierNames;
extern const std::array<const char*, kDisassemblerIdentifiers> kDisassemblerIdentifierNames;
extern const std::array<const char*, kCallbackIdentifiers> kCallbackIdentifierNames;

// Interface identifiers the proxy's own code refers to.
enum InterfaceId : int {
    kIdGetParameters = 0,
    kIdSetParameters = 1,
    kIdXfaceGetFeatures = 2,
    kIdXfaceGetError = 3,
    kIdXfaceAddCallback = 4,
    kIdXfaceRemoveCallback = 5,
    kIdXfaceBypass = 6,
    kIdBptGetList = 7,
    kIdBptSet = 8,
    kIdBptClear = 9,
    kIdBptConfigure = 10,
    kIdExecGetModes = 11,
    kIdExecGetResetLevels = 12,
    kIdExecSetMode = 13,
    kIdExecGetMode = 14,
    kIdExecSingleStep = 15,
    kIdExecReset = 16,
    kIdExecContinue = 17,
    kIdExecStop = 18,
    kIdExecGetExceptions = 19,
    kIdExecAssertException = 20,
    kIdExecGetPipeStages = 21,
    kIdExecGetPipeStageFields = 22,
    kIdGetInstructionCount = 23,
    kIdGetCycleCount = 24,
    kIdRegGetGroups = 25,
    kIdRegGetMap = 26,
    kIdRegGetCompound = 27,
    kIdRegWrite = 28,
    kIdRegRead = 29,
    kIdGetPC = 30,
    kIdGetPCBool = 31,
    kIdMemGetSpaces = 32,
    kIdMemGetBlocks = 33,
    kIdMemWrite = 34,
    kIdMemRead = 35,
    kIdMemGetOverlays = 36,
    kIdGetCacheInfo = 37,
    kIdCacheRead = 38,
    kIdCacheWrite = 39,
    kIdVirtualToPhysical = 40,
    kIdPhysicalToVirtual = 41,
    kIdGetDisassembler = 42,
    kIdObtainInterface = 43,
    kIdExecGetLoadedApplications = 44,
    kIdGetParameterInfo = 45,
    kIdGetParameterValues = 46,
    kIdGetTargetInfo = 47,
    kIdBptRead = 48,
    kIdExecLoadApplication = 49,
    kIdExecUnloadApplication = 50,
    kIdGetCommitedPCs = 51,
};

class REBOLogger : public ruravi::REBO {
public:
    // Creates the log file LOGNAME-PID.xml in the working directory.  `environment` null: the system's.
    REBOLogger(ruravi::REBO* target, const std::string& logName, const std::string& filterFileName,
               std::shared_ptr<const XmlLogEnvironment> environment = nullptr);
    ~REBOLogger() override;
    REBOLogger(const REBOLogger&) = delete;
    REBOLogger& operator=(const REBOLogger&) = delete;
    // The log's file, relative to the working directory.
    const std::string& fileName() const;

    // ---- The debug interface -----------------------------------------------------------------------
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    ruravi::REBOReturn_t REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t* features) override;
    ruravi::REBOReturn_t REBOXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* message) override;
    ruravi::REBOReturn_t REBOXfaceAddCallback(ruravi::REBOCallbackObj* callback, const uint8_t* enable) override;
    ruravi::REBOReturn_t REBOXfaceRemoveCallback(ruravi::REBOCallbackObj* callback) override;
    ruravi::REBOReturn_t REBOXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) override;
    ruravi::REBOReturn_t REBOGetTargetInfo(ruravi::REBOTargetInfo_t* targetInfo) override;
    ruravi::REBOReturn_t REBOGetParameters(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                           ruravi::REBOParameterInfo_t* params) override;
    ruravi::REBOReturn_t REBOGetParameterInfo(const char* parameterName, ruravi::REBOParameterInfo_t* param) override;
    ruravi::REBOReturn_t REBOGetParameterValues(uint32_t count, uint32_t* actual,
                                                ruravi::REBOParameterValue_t* values) override;
    ruravi::REBOReturn_t REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* values,
                                           ruravi::REBOFactoryErrorMessage_t* error) override;
    ruravi::REBOReturn_t REBOExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual,
                                          ruravi::REBOExecMode_t* modes) override;
    ruravi::REBOReturn_t REBOExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                                ruravi::REBOResetLevel_t* levels) override;
    ruravi::REBOReturn_t REBOExecSetMode(uint32_t execMode) override;
    ruravi::REBOReturn_t REBOExecGetMode(uint32_t* execMode) override;
    ruravi::REBOReturn_t REBOExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    ruravi::REBOReturn_t REBOExecReset(uint32_t resetLevel) override;
    ruravi::REBOReturn_t REBOExecContinue() override;
    ruravi::REBOReturn_t REBOExecStop() override;
    ruravi::REBOReturn_t REBOExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                               ruravi::REBOExceptionInfo_t* exceptions) override;
    ruravi::REBOReturn_t REBOExecAssertException(uint32_t exception, uint32_t action) override;
    ruravi::REBOReturn_t REBOExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                               ruravi::REBOPipeStageInfo_t* stages) override;
    ruravi::REBOReturn_t REBOExecGetPipeStageFields(uint32_t start, uint32_t desired, uint32_t* actual,
                                                    ruravi::REBOPipeStageFieldInfo_t* fields) override;
    ruravi::REBOReturn_t REBOExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) override;
    ruravi::REBOReturn_t REBOExecUnloadApplication(const char* filename) override;
    ruravi::REBOReturn_t REBOExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                       char* names, uint32_t maxNamesLength, char* parameters,
                                                       uint32_t maxParametersLength) override;
    ruravi::REBOReturn_t REBOGetInstructionCount(uint64_t* instructionCount) override;
    ruravi::REBOReturn_t REBOGetCycleCount(uint64_t* cycleCount, bool systemCycles) override;
    ruravi::REBOReturn_t REBORegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                          ruravi::REBORegGroup_t* groups) override;
    ruravi::REBOReturn_t REBORegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                       ruravi::REBORegInfo_t* registers) override;
    ruravi::REBOReturn_t REBORegGetCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                            uint32_t* components) override;
    ruravi::REBOReturn_t REBORegWrite(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* written,
                                      int8_t doSideEffects) override;
    ruravi::REBOReturn_t REBORegRead(uint32_t count, ruravi::REBOReg_t* regs, uint32_t* read,
                                     int8_t doSideEffects) override;
    uint64_t REBOGetPC() override;
    uint64_t REBOGetPC(bool* isVirtual) override;
    ruravi::REBOReturn_t REBOGetCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual,
                                            uint64_t* pcs) override;
    ruravi::REBOReturn_t REBOMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                          ruravi::REBOMemSpaceInfo_t* spaces) override;
    ruravi::REBOReturn_t REBOMemGetBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                          ruravi::REBOMemBlockInfo_t* blocks) override;
    ruravi::REBOReturn_t REBOMemWrite(ruravi::REBOAddrComplete_t startAddress, uint32_t units, uint32_t unitSize,
                                      const uint8_t* data, uint32_t* written, int8_t doSideEffects) override;
    ruravi::REBOReturn_t REBOMemRead(ruravi::REBOAddrComplete_t startAddress, uint32_t units, uint32_t unitSize,
                                     uint8_t* data, uint32_t* read, int8_t doSideEffects) override;
    ruravi::REBOReturn_t REBOMemGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual,
                                            uint32_t* overlays) override;
    ruravi::REBOReturn_t REBOBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                        ruravi::REBOBptDescription_t* bpts) override;
    ruravi::REBOReturn_t REBOBptRead(uint32_t breakpointId, ruravi::REBOBptRequest_t* request) override;
    ruravi::REBOReturn_t REBOBptSet(ruravi::REBOBptRequest_t* request, uint32_t* breakpointId) override;
    ruravi::REBOReturn_t REBOBptClear(uint32_t breakpointId) override;
    ruravi::REBOReturn_t REBOBptConfigure(uint32_t breakpointId, ruravi::REBOBptConfigure_t configuration) override;
    ruravi::REBOReturn_t REBOGetCacheInfo(uint32_t memSpaceID, ruravi::REBOCacheInfo_t* cacheInfo) override;
    ruravi::REBOReturn_t REBOCacheRead(ruravi::REBOAddrComplete_t addr, uint32_t lines, uint8_t* data,
                                       uint64_t* tags, bool* isDirty, bool* isValid, uint32_t* linesRead,
                                       int8_t doSideEffects) override;
    ruravi::REBOReturn_t REBOCacheWrite(ruravi::REBOAddrComplete_t addr, uint32_t lines, const uint8_t* data,
                                        const uint64_t* tags, const bool* isDirty, const bool* isValid,
                                        uint32_t* linesWritten, int8_t doSideEffects) override;
    ruravi::REBODisassembler* REBOGetDisassembler() override;
    ruravi::REBOAddrComplete_t REBOVirtualToPhysical(ruravi::REBOAddrComplete_t vaddr) override;
    ruravi::REBOAddrComplete_t REBOPhysicalToVirtual(ruravi::REBOAddrComplete_t paddr) override;

    // ---- The proxy's own operations ----------------------------------------------------------------
    // Whether the most recently begun call is inside the call window.  The wrappers ask it with the
    // proxy's mutex held.
    bool isCallInWindow();
    bool logsInParams() const { return inParams_; }
    void setLogInParams(bool on) { inParams_ = on; }
    // Applies a filter file: identifiers switch their flag off, fromCallNo= / toCallNo= set the window.
    void readFilterFile(const std::string& fileName);
    void setOwnsTarget(bool owns) { ownsTarget_ = owns; }
    void comment(const std::string& text);

    void setMethodLogging(int id, bool on);
    void setAllMethodLogging(bool on);
    void setParameterLogging(bool on);
    void setInterfaceLogging(bool on);
    void setBreakpointLogging(bool on);
    void setExecutionLogging(bool on);
    void setRegisterLogging(bool on);
    void setMemoryLogging(bool on);
    void setCacheLogging(bool on);
    void setAddressTranslationLogging(bool on);
    void setDisassemblerLogging(bool on);
    void setObtainInterfaceLogging(bool on);

    bool interfaceFlag(int id) const { return interfaceFlags_.at(size_t(id)) != 0; }
    bool disassemblerFlag(int id) const { return disassemblerFlags_.at(size_t(id)) != 0; }
    bool callbackFlag(int id) const { return callbackFlags_.at(size_t(id)) != 0; }
    uint32_t windowFrom() const { return windowFrom_; }
    uint32_t windowTo() const { return windowTo_; }
    ruravi::REBO* target() const { return target_; }
    // The wrappers registered so far (for tests and the remote server's bookkeeping).
    size_t callbackWrapperCount();

private:
    friend class REBOCallbackLogger;
    friend class REBODisassemblerLogger;

    // The frame every logged call follows: `in` writes the inputs, `forward` calls the target,
    // `after` writes the values after the call and the status.  Writing happens under the mutex,
    // forwarding without it.
    template <class Forward, class In, class After>
    auto logCall(std::string_view element, bool logged, In in, Forward forward, After after);
    // The names of a list call's parameters: an optional leading input, the start index, the desired
    // and actual counts and the list; `plain`: no directions after the call.
    struct ListNames {
        const char* leading;
        const char* start;
        const char* desired;
        const char* actual;
        const char* list;
        bool plain = false;
    };
    // A call with a start index and a list; `write` (name, count) writes the list.
    template <class Write, class Forward>
    ruravi::REBOReturn_t listCall(std::string_view element, int flag, const ListNames& names, uint32_t leading,
                                  uint32_t start, uint32_t desired, uint32_t* actual, Write write, Forward forward);
    template <class Forward>
    ruravi::REBOReturn_t registerValuesCall(std::string_view element, int flag, const char* actualName,
                                            uint32_t count, ruravi::REBOReg_t* regs, uint32_t* actual,
                                            int8_t doSideEffects, Forward forward);
    // The arguments of a cache read or write, by their log names.
    struct CacheLines {
        ruravi::REBOAddrComplete_t addr;
        const char* countName;
        uint32_t count;
        const char* dataSuffix; // of "data" and "tags" after the call
        const uint8_t* data;
        const uint64_t* tags;
        const bool* dirty;
        const bool* valid;
        const char* doneName;
        const uint32_t* done;
        int8_t doSideEffects;
    };
    template <class Forward>
    ruravi::REBOReturn_t cacheCall(std::string_view element, int flag, const CacheLines& lines, Forward forward);
    void writeStatus(ruravi::REBOReturn_t status);
    // A status as "return"; the results of the calls without a status are written with their values.
    void writeResult(ruravi::REBOReturn_t status) { writeStatus(status); }
    void writeResult(uint64_t programCounter);
    void writeResult(const ruravi::REBOAddrComplete_t& address);
    // A call whose parameters `values` writes in both groups (it is given the group's names).
    template <class Forward, class Values>
    auto valuedCall(std::string_view element, int flag, Values values, Forward forward);
    bool isCallInWindowLocked() const;
    // Whether the call numbered `number` lies in the window.
    bool isCallNumberInWindow(uint32_t number) const;
    void setFlags(std::initializer_list<int> ids, bool on);
    void setFlagRange(int first, int last, bool on);

    std::mutex mutex_;
    std::array<uint8_t, kCallbackIdentifiers> callbackFlags_;
    std::array<uint8_t, kDisassemblerIdentifiers> disassemblerFlags_;
    ruravi::REBO* target_;
    std::list<REBOCallbackLogger*> callbackLoggers_;
    // Taken out by a REBOXfaceRemoveCallback that the target refused: it may still hold them, so they
    // live as long as the proxy.
    std::list<REBOCallbackLogger*> removedCallbackLoggers_;
    bool inParams_ = false;
    std::shared_ptr<REBO2LoggerXmlGenRun> writer_;
    std::array<uint8_t, kInterfaceIdentifiers> interfaceFlags_;
    uint32_t windowFrom_ = 0;
    uint32_t windowTo_ = 0;
    bool ownsTarget_ = false;
    std::map<std::string, int> interfaceIds_;
    std::map<std::string, int> disassemblerIds_;
    std::map<std::string, int> callbackIds_;

public:
    // Filled by the list calls; the writer reads them.
    std::map<uint32_t, ruravi::REBOCacheInfo_t> cacheInfos;
    std::map<uint32_t, std::string> registerNames;
    std::map<uint32_t, std::string> memSpaceNames;
    // The wrapper handed out for each of the target's disassemblers (owned); read and changed only
    // under the mutex.
    std::map<ruravi::REBODisassembler*, std::unique_ptr<REBODisassemblerLogger>> disassemblerLoggers;
};

// Wraps a debugger's callback object: every callback is written to the proxy's log in the same frame
// as the proxy's calls (sharing its call counter) and passed on unchanged.
class REBOCallbackLogger : public ruravi::REBOCallbackObj {
public:
    REBOCallbackLogger(REBOLogger* proxy, ruravi::REBOCallbackObj* wrapped);
    ~REBOCallbackLogger() override;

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

    void setCallbackLogging(int id, bool on);
    void setAllCallbackLogging(bool on);
    void setApplicationCallbackLogging(bool on);
    void setExecutionCallbackLogging(bool on);
    void setCommandCallbackLogging(bool on);

    ruravi::REBOCallbackObj* wrapped() const { return wrapped_; }

private:
    // The proxy's frame for a callback; `flag` < 0: no flag, no window, no values.
    template <class Forward, class In, class After>
    auto logCallback(std::string_view element, int flag, In in, Forward forward, After after);

    REBOLogger* proxy_;
    ruravi::REBOCallbackObj* wrapped_;
};

// The list rule: a list written after a call is named `name` with no entries when the actual count is
// unknown (null), else `name` with "[desiredNumber]" and the desired count of entries when the target
// reports more than were desired, or "[actualNumber]" and the actual count.
struct ListAfterCall {
    std::string name;
    uint32_t count;
};
ListAfterCall listAfterCall(std::string_view name, const uint32_t* actual, uint32_t desired);

// One logger per target for the whole process: the engine's debug set-up and the remote server's
// plug-in both ask here, so a target's calls go into one file, closed with the logger's last user.
std::shared_ptr<REBOLogger> sharedCallLogger(ruravi::REBO* target, const std::string& instanceName);

} // namespace REBO2Logger

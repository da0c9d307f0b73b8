#pragma once
// A component's debug interface for adapter tests: register groups of registers of any width
// (values kept as bytes, STRING registers as text), parameters of every kind, memory spaces with
// their blocks over sparse byte memories, "CheckpointInterface0" on demand, and a log of the
// register, parameter and memory calls with what they carried.  Everything else is the base's.

#include "debug/rebo/rebo_base.h"
#include "model/base/base_checkpoint.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vltest {

// A checkpoint face that saves its state text into the stream "state" and restores it from there.
class FakeCheckpoint : public cp::CheckpointInterface {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    bool save(cp::StreamInterface* streams) override;
    bool restore(cp::StreamInterface* streams) override;

    std::string state;
    bool fail = false;
    unsigned saves = 0;
    unsigned restores = 0;
};

class FakeREBOTarget : public vk::REBOBase {
public:
    struct Register {
        std::string name;
        uint32_t regNumber = 0;
        uint32_t bitsWide = 0;
        uint32_t display = ruravi::REBO_REGTYPE_HEX;
        uint32_t attribute = ruravi::REBO_REG_READ_WRITE;
        uint32_t lsbOffset = 0;
        std::vector<std::string> symbols;
        std::string description;
    };
    struct Group {
        std::string name;
        std::string description;
        std::vector<Register> registers;
    };
    // One register call: the records as they came (reads: before the fake filled them).
    struct RegisterCall {
        bool write = false;
        std::vector<ruravi::REBOReg_t> records;
    };
    struct Space {
        std::string name;
        uint32_t memSpaceId = 0;
        uint64_t minAddress = 0;
        uint64_t maxAddress = ~uint64_t(0);
        uint8_t endianness = 1;
        std::string description;
        // supportedMultiplesOfMAU of the first block; without blocks the space lists none.
        bool hasBlocks = true;
        std::vector<uint32_t> widths{1, 2, 4, 8};
    };
    struct MemoryCall {
        bool write = false;
        uint32_t space = 0;
        uint64_t address = 0;
        uint32_t units = 0;
        uint32_t unitSize = 0;
        int8_t doSideEffects = 0;
    };

    explicit FakeREBOTarget(const std::string& name = "fake");

    // The standard set: group "Core" with a 0-bit, a 128-bit, a 129-bit, a STRING register with
    // symbols, a SYMBOL register, a signed register with attribute 3 and a float one with attribute 5;
    // parameters bool "enable" (default 7, run-time), integer "level" (-5..10, run-time), integer
    // "fixed" (-5..-5, init-only), string "label" and the unpublished "secret" (described "null").
    void addStandardSet();

    // A space "Memory" (id 7, little endian, widths 1, 2, 4 and 8).
    void addStandardSpace();
    // Publishes checkpoint as "CheckpointInterface0".
    void offerCheckpoint();

    std::vector<Group> groups;
    std::vector<Space> spaces;
    // Bytes by space and address; a byte never written reads 0.
    std::map<uint32_t, std::map<uint64_t, uint8_t>> memory;
    // A memory access moves at most this many units, then answers memoryFailure.
    uint32_t memoryUnitsBeforeFailure = ~uint32_t(0);
    ruravi::REBOReturn_t memoryFailure = ruravi::REBO_STATUS_GeneralError;
    // Units of these sizes are refused whole (REBO_STATUS_ArgNotSupported).
    std::vector<uint32_t> refusedUnitSizes;
    std::vector<MemoryCall> memoryCalls;
    FakeCheckpoint checkpoint;
    std::vector<ruravi::REBOParameterInfo_t> parameters;
    // Register values, least significant byte first; STRING registers in strings.
    std::map<uint32_t, std::vector<uint8_t>> values;
    std::map<uint32_t, std::string> strings;
    std::map<uint32_t, int64_t> intParameters;
    std::map<uint32_t, std::string> stringParameters;

    // Failures on demand.
    bool failRegisterReads = false;
    bool failRegisterWrites = false;
    bool failParameterReads = false;
    bool failParameterWrites = false;
    // Every chunk of every STRING register reads as 16 characters, with success.
    bool endlessStrings = false;

    std::vector<RegisterCall> registerCalls;
    std::vector<ruravi::REBOParameterValue_t> parameterWrites;
    uint32_t parameterReads = 0;

    Status REBOGetParameters(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                             ruravi::REBOParameterInfo_t* out) override;
    Status REBOGetParameterValues(uint32_t count, uint32_t* actual,
                                  ruravi::REBOParameterValue_t* values) override;
    Status REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* values,
                             ruravi::REBOFactoryErrorMessage_t* error) override;
    Status REBORegGetGroups(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                            ruravi::REBORegGroup_t* out) override;
    Status REBORegGetMap(uint32_t groupID, uint32_t startIndex, uint32_t desired, uint32_t* actual,
                         ruravi::REBORegInfo_t* out) override;
    Status REBORegWrite(uint32_t count, ruravi::REBOReg_t* records, uint32_t* written, int8_t) override;
    Status REBORegRead(uint32_t count, ruravi::REBOReg_t* records, uint32_t* read, int8_t) override;
    Status REBOMemGetSpaces(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                            ruravi::REBOMemSpaceInfo_t* out) override;
    Status REBOMemGetBlocks(uint32_t space, uint32_t startIndex, uint32_t desired, uint32_t* actual,
                            ruravi::REBOMemBlockInfo_t* out) override;
    Status REBOMemWrite(ruravi::REBOAddrComplete_t start, uint32_t units, uint32_t unitSize,
                        const uint8_t* data, uint32_t* written, int8_t doSideEffects) override;
    Status REBOMemRead(ruravi::REBOAddrComplete_t start, uint32_t units, uint32_t unitSize, uint8_t* data,
                       uint32_t* read, int8_t doSideEffects) override;

private:
    const Register* findRegister(uint32_t regNumber) const;
    const Space* findSpace(uint32_t memSpaceId) const;
    // Units of this access that the fake moves, and the status it answers.
    uint32_t unitsMoved(uint32_t units, uint32_t unitSize, Status& status) const;
    // Keeps the symbol lists' C strings alive for the register descriptions handed out.
    std::vector<std::vector<const char*>> symbolPointers_;
};

// A disassembler that reports `results` results to every request, numbered from 0.
class FakeDisassembler : public ruravi::REBODisassembler {
public:
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return obtained; }
    ruravi::REBODisassemblerType GetType() override { return ruravi::REBODisassemblerType(type); }
    uint32_t GetModeCount() override { return results; }
    void GetModeNames(ruravi::REBODisassemblerCB* callback) override;
    uint32_t GetCurrentMode() override { return 0; }
    ruravi::REBODisassemblerStatus GetSourceReferenceForAddress(ruravi::REBODisassemblerCB* callback,
                                                                const ruravi::REBOAddr_t& address) override;
    ruravi::REBODisassemblerStatus GetAddressForSourceReference(const char*, uint32_t line,
                                                                ruravi::REBOAddr_t* address) override;
    ruravi::REBODisassemblerStatus GetDisassembly(ruravi::REBODisassemblerCB* callback,
                                                  const ruravi::REBOAddr_t* address, ruravi::REBOAddr_t* nextAddr,
                                                  uint32_t mode, uint32_t desiredCount) override;
    ruravi::REBODisassemblerStatus GetInstructionType(const ruravi::REBOAddr_t*, uint32_t* insnType) override;

    uint32_t results = 0;
    ruravi::REBODisassemblerStatus status = ruravi::REBO_DISASSEMBLER_STATUS_OK;
    // Answers as they come, unknown values too.
    uint32_t type = ruravi::REBO_DISASSEMBLER_TYPE_STANDARD;
    uint32_t instructionType = ruravi::REBO_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL;
    ruravi::CAInterface* obtained = nullptr;
};

// One call made on a scripted fake: its operation's name and its scalar arguments in order
// (pointers as addresses, records by their first field).
struct ScriptedCall {
    std::string name;
    std::vector<uint64_t> args;
};

// Shared by the scripted fakes: every call is recorded; its status is the one scripted for its
// name (REBO_STATUS_OK when none), and `fill`, when scripted for the name, writes the out-values.
struct CallScript {
    std::vector<ScriptedCall> calls;
    std::map<std::string, ruravi::REBOReturn_t> statuses;
    // Called with the operation's pointer arguments in order, cast to void*.
    std::map<std::string, std::function<void(const std::vector<void*>&)>> fills;

    ruravi::REBOReturn_t record(const char* name, std::vector<uint64_t> args, std::vector<void*> outs = {});
    size_t count(const std::string& name) const;
};

// The profiling interface of the scripted target.
class ScriptedProfiling : public ruravi::REBOProfiling {
public:
    explicit ScriptedProfiling(CallScript& script) : script_(script) {}
    ruravi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    ruravi::REBOReturn_t ProfileSetup(uint32_t, uint32_t, ruravi::REBOProfileSetup_t*) override;
    ruravi::REBOReturn_t ProfileControl(uint32_t) override;
    ruravi::REBOReturn_t ProfileTraceControl(uint32_t, uint32_t, uint32_t) override;
    ruravi::REBOReturn_t ProfileGetExecution(uint32_t*, uint32_t, uint32_t, uint32_t*, uint64_t*) override;
    ruravi::REBOReturn_t ProfileGetMemory(uint32_t*, uint32_t, uint32_t, uint32_t*, uint64_t*) override;
    ruravi::REBOReturn_t ProfileGetTrace(uint32_t, uint32_t, uint32_t*, ruravi::REBOProfileTrace_t*) override;
    ruravi::REBOReturn_t ProfileGetRegAccesses(uint32_t, uint32_t, ruravi::REBOProfileRegisterAccess_t*,
                                               uint32_t*) override;
    ruravi::REBOReturn_t ProfileSetRegAccesses(uint32_t, uint32_t, ruravi::REBOProfileRegisterAccess_t*,
                                               uint32_t*) override;
    ruravi::REBOReturn_t ProfileGetMemAccesses(ruravi::REBOAddrComplete_t, uint32_t,
                                               ruravi::REBOProfileMemoryAccess_t*, uint32_t*) override;
    ruravi::REBOReturn_t ProfileSetMemAccesses(ruravi::REBOAddrComplete_t, uint32_t,
                                               ruravi::REBOProfileMemoryAccess_t*, uint32_t*) override;
    ruravi::REBOReturn_t ProfileGetAddrExecutionFrequency(uint64_t, uint32_t, uint64_t*, uint32_t*) override;
    ruravi::REBOReturn_t ProfileSetAddrExecutionFrequency(uint64_t, uint32_t, uint64_t*, uint32_t*) override;
    ruravi::REBOReturn_t GetNumberOfInstructions(uint32_t*) override;
    ruravi::REBOReturn_t ProfileInitInstructionResultArray(uint32_t, ruravi::REBOProfileInstructionResult_t*,
                                                           uint32_t*) override;
    ruravi::REBOReturn_t ProfileGetInstructionExecutionFrequency(uint32_t, ruravi::REBOProfileInstructionResult_t*,
                                                                 uint32_t*) override;
    ruravi::REBOReturn_t ProfileSetInstructionExecutionFrequency(uint32_t, ruravi::REBOProfileInstructionResult_t*,
                                                                 uint32_t*) override;
    ruravi::REBOReturn_t RegisterProfileResourceAccess(const char*, uint32_t) override;
    ruravi::REBOReturn_t UnregisterProfileResourceAccess(const char*) override;
    ruravi::REBOReturn_t ProfileRegisterCallBack(ruravi::REBOProfilingCallbacks*) override;
    ruravi::REBOReturn_t ProfileUnregisterCallBack(ruravi::REBOProfilingCallbacks*) override;

private:
    CallScript& script_;
};

// A target for the remote server and call-logger tests: all 52 operations of the debug interface
// recorded in `script`; the disassembler and the profiling interface are handed out when offered.
class ScriptedREBOTarget : public ruravi::REBO {
public:
    ScriptedREBOTarget() : profiling(script) {}
    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    ruravi::REBOReturn_t REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t*) override;
    ruravi::REBOReturn_t REBOXfaceGetError(uint32_t, uint32_t*, char*) override;
    ruravi::REBOReturn_t REBOXfaceAddCallback(ruravi::REBOCallbackObj*, const uint8_t*) override;
    ruravi::REBOReturn_t REBOXfaceRemoveCallback(ruravi::REBOCallbackObj*) override;
    ruravi::REBOReturn_t REBOXfaceBypass(uint32_t, const char*, uint32_t, char*) override;
    ruravi::REBOReturn_t REBOGetTargetInfo(ruravi::REBOTargetInfo_t*) override;
    ruravi::REBOReturn_t REBOGetParameters(uint32_t, uint32_t, uint32_t*, ruravi::REBOParameterInfo_t*) override;
    ruravi::REBOReturn_t REBOGetParameterInfo(const char*, ruravi::REBOParameterInfo_t*) override;
    ruravi::REBOReturn_t REBOGetParameterValues(uint32_t, uint32_t*, ruravi::REBOParameterValue_t*) override;
    ruravi::REBOReturn_t REBOSetParameters(uint32_t, ruravi::REBOParameterValue_t*,
                                           ruravi::REBOFactoryErrorMessage_t*) override;
    ruravi::REBOReturn_t REBOExecGetModes(uint32_t, uint32_t, uint32_t*, ruravi::REBOExecMode_t*) override;
    ruravi::REBOReturn_t REBOExecGetResetLevels(uint32_t, uint32_t, uint32_t*, ruravi::REBOResetLevel_t*) override;
    ruravi::REBOReturn_t REBOExecSetMode(uint32_t) override;
    ruravi::REBOReturn_t REBOExecGetMode(uint32_t*) override;
    ruravi::REBOReturn_t REBOExecSingleStep(uint32_t, int8_t, int8_t) override;
    ruravi::REBOReturn_t REBOExecReset(uint32_t) override;
    ruravi::REBOReturn_t REBOExecContinue() override;
    ruravi::REBOReturn_t REBOExecStop() override;
    ruravi::REBOReturn_t REBOExecGetExceptions(uint32_t, uint32_t, uint32_t*, ruravi::REBOExceptionInfo_t*) override;
    ruravi::REBOReturn_t REBOExecAssertException(uint32_t, uint32_t) override;
    ruravi::REBOReturn_t REBOExecGetPipeStages(uint32_t, uint32_t, uint32_t*, ruravi::REBOPipeStageInfo_t*) override;
    ruravi::REBOReturn_t REBOExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*,
                                                    ruravi::REBOPipeStageFieldInfo_t*) override;
    ruravi::REBOReturn_t REBOExecLoadApplication(const char*, bool, bool, const char*) override;
    ruravi::REBOReturn_t REBOExecUnloadApplication(const char*) override;
    ruravi::REBOReturn_t REBOExecGetLoadedApplications(uint32_t, uint32_t, uint32_t*, char*, uint32_t, char*,
                                                       uint32_t) override;
    ruravi::REBOReturn_t REBOGetInstructionCount(uint64_t*) override;
    ruravi::REBOReturn_t REBOGetCycleCount(uint64_t*, bool) override;
    ruravi::REBOReturn_t REBORegGetGroups(uint32_t, uint32_t, uint32_t*, ruravi::REBORegGroup_t*) override;
    ruravi::REBOReturn_t REBORegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, ruravi::REBORegInfo_t*) override;
    ruravi::REBOReturn_t REBORegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override;
    ruravi::REBOReturn_t REBORegWrite(uint32_t, ruravi::REBOReg_t*, uint32_t*, int8_t) override;
    ruravi::REBOReturn_t REBORegRead(uint32_t, ruravi::REBOReg_t*, uint32_t*, int8_t) override;
    uint64_t REBOGetPC() override;
    uint64_t REBOGetPC(bool*) override;
    ruravi::REBOReturn_t REBOGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override;
    ruravi::REBOReturn_t REBOMemGetSpaces(uint32_t, uint32_t, uint32_t*, ruravi::REBOMemSpaceInfo_t*) override;
    ruravi::REBOReturn_t REBOMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, ruravi::REBOMemBlockInfo_t*) override;
    ruravi::REBOReturn_t REBOMemWrite(ruravi::REBOAddrComplete_t, uint32_t, uint32_t, const uint8_t*, uint32_t*,
                                      int8_t) override;
    ruravi::REBOReturn_t REBOMemRead(ruravi::REBOAddrComplete_t, uint32_t, uint32_t, uint8_t*, uint32_t*,
                                     int8_t) override;
    ruravi::REBOReturn_t REBOMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override;
    ruravi::REBOReturn_t REBOBptGetList(uint32_t, uint32_t, uint32_t*, ruravi::REBOBptDescription_t*) override;
    ruravi::REBOReturn_t REBOBptRead(uint32_t, ruravi::REBOBptRequest_t*) override;
    ruravi::REBOReturn_t REBOBptSet(ruravi::REBOBptRequest_t*, uint32_t*) override;
    ruravi::REBOReturn_t REBOBptClear(uint32_t) override;
    ruravi::REBOReturn_t REBOBptConfigure(uint32_t, ruravi::REBOBptConfigure_t) override;
    ruravi::REBOReturn_t REBOGetCacheInfo(uint32_t, ruravi::REBOCacheInfo_t*) override;
    ruravi::REBOReturn_t REBOCacheRead(ruravi::REBOAddrComplete_t, uint32_t, uint8_t*, uint64_t*, bool*, bool*,
                                       uint32_t*, int8_t) override;
    ruravi::REBOReturn_t REBOCacheWrite(ruravi::REBOAddrComplete_t, uint32_t, const uint8_t*, const uint64_t*,
                                        const bool*, const bool*, uint32_t*, int8_t) override;
    ruravi::REBODisassembler* REBOGetDisassembler() override;
    ruravi::REBOAddrComplete_t REBOVirtualToPhysical(ruravi::REBOAddrComplete_t) override;
    ruravi::REBOAddrComplete_t REBOPhysicalToVirtual(ruravi::REBOAddrComplete_t) override;

    CallScript script;
    FakeDisassembler disassembler;
    ScriptedProfiling profiling;
    bool offersDisassembler = false;
    bool offersProfiling = false;
    // The answers of the calls without a status.
    uint64_t pc = 0;
    bool pcIsVirtual = false;
    ruravi::REBOAddrComplete_t translated{};
};

} // namespace vltest

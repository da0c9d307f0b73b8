#pragma once
// ruravi::REBO2Proxy: a debug interface that passes every call to another one.  Thin faces that change a
// few calls (parameter filtering, for one) derive from it.

#include "framework/component/rebo.h"

namespace ruravi {

class REBO2Proxy : public REBO {
public:
    // The target is not owned and must outlive the proxy.
    explicit REBO2Proxy(REBO* target) : target_(target) {}
    ~REBO2Proxy() override = default;

    REBO* target() const { return target_; }

    // "ruravi.REBO2" answers the proxy itself, so that whoever asks the proxy for a debug interface
    // keeps talking through it; every other name goes to the target.
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    REBOReturn_t REBOXfaceGetFeatures(REBOTargetFeatures_t* features) override;
    REBOReturn_t REBOXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                   char* errorMessage) override;
    REBOReturn_t REBOXfaceAddCallback(REBOCallbackObj* callback, const uint8_t* enable) override;
    REBOReturn_t REBOXfaceRemoveCallback(REBOCallbackObj* callback) override;
    REBOReturn_t REBOXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                 char* response) override;
    REBOReturn_t REBOGetTargetInfo(REBOTargetInfo_t* targetInfo) override;
    REBOReturn_t REBOGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                   uint32_t* actualNumOfParams, REBOParameterInfo_t* params) override;
    REBOReturn_t REBOGetParameterInfo(const char* parameterName, REBOParameterInfo_t* param) override;
    REBOReturn_t REBOGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                        REBOParameterValue_t* paramValuesOut) override;
    REBOReturn_t REBOSetParameters(uint32_t parameterCount, REBOParameterValue_t* parameters,
                                   REBOFactoryErrorMessage_t* error) override;
    REBOReturn_t REBOExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                  uint32_t* actualNumOfModes, REBOExecMode_t* execModes) override;
    REBOReturn_t REBOExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                        uint32_t* actualNumOfResetLevels,
                                        REBOResetLevel_t* resetLevels) override;
    REBOReturn_t REBOExecSetMode(uint32_t execMode) override;
    REBOReturn_t REBOExecGetMode(uint32_t* execMode) override;
    REBOReturn_t REBOExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    REBOReturn_t REBOExecReset(uint32_t resetLevel) override;
    REBOReturn_t REBOExecContinue() override;
    REBOReturn_t REBOExecStop() override;
    REBOReturn_t REBOExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                       uint32_t* actualNumOfExceptions,
                                       REBOExceptionInfo_t* exceptions) override;
    REBOReturn_t REBOExecAssertException(uint32_t exception, uint32_t action) override;
    REBOReturn_t REBOExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                       uint32_t* actualNumOfPipeStages,
                                       REBOPipeStageInfo_t* pipeStages) override;
    REBOReturn_t REBOExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                            uint32_t desiredNumOfPipeStageFields,
                                            uint32_t* actualNumOfPipeStageFields,
                                            REBOPipeStageFieldInfo_t* pipeStageFields) override;
    REBOReturn_t REBOExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                         const char* parameters) override;
    REBOReturn_t REBOExecUnloadApplication(const char* filename) override;
    REBOReturn_t REBOExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                               uint32_t* actualNumberOfApplications, char* filenamesOut,
                                               uint32_t filenameLength, char* parametersOut,
                                               uint32_t parametersLength) override;
    REBOReturn_t REBOGetInstructionCount(uint64_t* instructionCount) override;
    REBOReturn_t REBOGetCycleCount(uint64_t* cycleCount, bool systemCycles) override;
    REBOReturn_t REBORegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                  uint32_t* actualNumOfRegGroups, REBORegGroup_t* groups) override;
    REBOReturn_t REBORegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                               uint32_t* actualNumOfRegisters, REBORegInfo_t* registers) override;
    REBOReturn_t REBORegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                    uint32_t* actualNumOfcomponents, uint32_t* components) override;
    REBOReturn_t REBORegWrite(uint32_t regCount, REBOReg_t* reg, uint32_t* numOfRegsWritten,
                              int8_t doSideEffects) override;
    REBOReturn_t REBORegRead(uint32_t regCount, REBOReg_t* reg, uint32_t* numRegsRead,
                             int8_t doSideEffects) override;
    uint64_t REBOGetPC() override;
    uint64_t REBOGetPC(bool* is_virtual) override;
    REBOReturn_t REBOGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                    uint64_t* programCounters) override;
    REBOReturn_t REBOMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                  uint32_t* actualNumOfMemSpaces, REBOMemSpaceInfo_t* memSpaces) override;
    REBOReturn_t REBOMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex,
                                  uint32_t desiredNumOfMemBlocks, uint32_t* actualNumOfMemBlocks,
                                  REBOMemBlockInfo_t* memBlocks) override;
    REBOReturn_t REBOMemWrite(REBOAddrComplete_t startAddress, uint32_t unitsToWrite,
                              uint32_t unitSizeInBytes, const uint8_t* data,
                              uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects) override;
    REBOReturn_t REBOMemRead(REBOAddrComplete_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                             uint8_t* data, uint32_t* actualNumOfUnitsRead, int8_t doSideEffects) override;
    REBOReturn_t REBOMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                    uint32_t* actualNumOfActiveOverlays,
                                    uint32_t* overlays) override;
    REBOReturn_t REBOBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                REBOBptDescription_t* breakpoints) override;
    REBOReturn_t REBOBptRead(uint32_t breakpointId, REBOBptRequest_t* requestOut) override;
    REBOReturn_t REBOBptSet(REBOBptRequest_t* request, uint32_t* breakpointId) override;
    REBOReturn_t REBOBptClear(uint32_t breakpointId) override;
    REBOReturn_t REBOBptConfigure(uint32_t breakpointId, REBOBptConfigure_t configuration) override;
    // Not passed on: answers REBO_STATUS_CmdNotSupported.
    REBOReturn_t REBOGetCacheInfo(uint32_t memSpaceID, REBOCacheInfo_t* cacheInfo) override;
    REBOReturn_t REBOCacheRead(REBOAddrComplete_t addr, uint32_t linesToRead, uint8_t* data, uint64_t* tags,
                               bool* is_dirty, bool* is_valid, uint32_t* numLinesRead,
                               int8_t doSideEffects) override;
    REBOReturn_t REBOCacheWrite(REBOAddrComplete_t addr, uint32_t linesToWrite, const uint8_t* data,
                                const uint64_t* tags, const bool* is_dirty, const bool* is_valid,
                                uint32_t* numLinesWritten, int8_t doSideEffects) override;
    REBODisassembler* REBOGetDisassembler() override;
    REBOAddrComplete_t REBOVirtualToPhysical(REBOAddrComplete_t vaddr) override;
    REBOAddrComplete_t REBOPhysicalToVirtual(REBOAddrComplete_t paddr) override;

protected:
    REBO* target_;
};

} // namespace ruravi

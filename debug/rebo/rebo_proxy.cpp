#include "debug/rebo/rebo_proxy.h"

#include <cstring>

namespace ruravi {

CAInterface* REBO2Proxy::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (ifName && std::strcmp(ifName, kInterfaceName) == 0 && minRev <= kInterfaceRevision) {
        if (actualRev) *actualRev = kInterfaceRevision;
        return this;
    }
    return target_->ObtainInterface(ifName, minRev, actualRev);
}

REBOReturn_t REBO2Proxy::REBOXfaceGetFeatures(REBOTargetFeatures_t* features) {
    return target_->REBOXfaceGetFeatures(features);
}

REBOReturn_t REBO2Proxy::REBOXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) {
    return target_->REBOXfaceGetError(maxMessageLength, actualMessageLength, errorMessage);
}

REBOReturn_t REBO2Proxy::REBOXfaceAddCallback(REBOCallbackObj* callback, const uint8_t* enable) {
    return target_->REBOXfaceAddCallback(callback, enable);
}

REBOReturn_t REBO2Proxy::REBOXfaceRemoveCallback(REBOCallbackObj* callback) {
    return target_->REBOXfaceRemoveCallback(callback);
}

REBOReturn_t REBO2Proxy::REBOXfaceBypass(uint32_t commandLength, const char* command,
                                         uint32_t maxResponseLength, char* response) {
    return target_->REBOXfaceBypass(commandLength, command, maxResponseLength, response);
}

REBOReturn_t REBO2Proxy::REBOGetTargetInfo(REBOTargetInfo_t* targetInfo) {
    return target_->REBOGetTargetInfo(targetInfo);
}

REBOReturn_t REBO2Proxy::REBOGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, REBOParameterInfo_t* params) {
    return target_->REBOGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
}

REBOReturn_t REBO2Proxy::REBOGetParameterInfo(const char* parameterName, REBOParameterInfo_t* param) {
    return target_->REBOGetParameterInfo(parameterName, param);
}

REBOReturn_t REBO2Proxy::REBOGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                REBOParameterValue_t* paramValuesOut) {
    return target_->REBOGetParameterValues(parameterCount, actualNumOfParamsRead, paramValuesOut);
}

REBOReturn_t REBO2Proxy::REBOSetParameters(uint32_t parameterCount, REBOParameterValue_t* parameters,
                                           REBOFactoryErrorMessage_t* error) {
    return target_->REBOSetParameters(parameterCount, parameters, error);
}

REBOReturn_t REBO2Proxy::REBOExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, REBOExecMode_t* execModes) {
    return target_->REBOExecGetModes(startModeIndex, desiredNumOfModes, actualNumOfModes, execModes);
}

REBOReturn_t REBO2Proxy::REBOExecGetResetLevels(uint32_t startResetLevelIndex,
                                                uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels,
                                                REBOResetLevel_t* resetLevels) {
    return target_->REBOExecGetResetLevels(startResetLevelIndex, desiredNumOfResetLevels,
                                           actualNumOfResetLevels, resetLevels);
}

REBOReturn_t REBO2Proxy::REBOExecSetMode(uint32_t execMode) {
    return target_->REBOExecSetMode(execMode);
}

REBOReturn_t REBO2Proxy::REBOExecGetMode(uint32_t* execMode) {
    return target_->REBOExecGetMode(execMode);
}

REBOReturn_t REBO2Proxy::REBOExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) {
    return target_->REBOExecSingleStep(instructionCount, stepCycle, stepOver);
}

REBOReturn_t REBO2Proxy::REBOExecReset(uint32_t resetLevel) {
    return target_->REBOExecReset(resetLevel);
}

REBOReturn_t REBO2Proxy::REBOExecContinue() {
    return target_->REBOExecContinue();
}

REBOReturn_t REBO2Proxy::REBOExecStop() {
    return target_->REBOExecStop();
}

REBOReturn_t REBO2Proxy::REBOExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                               uint32_t* actualNumOfExceptions,
                                               REBOExceptionInfo_t* exceptions) {
    return target_->REBOExecGetExceptions(startExceptionIndex, desiredNumOfExceptions, actualNumOfExceptions,
                                          exceptions);
}

REBOReturn_t REBO2Proxy::REBOExecAssertException(uint32_t exception, uint32_t action) {
    return target_->REBOExecAssertException(exception, action);
}

REBOReturn_t REBO2Proxy::REBOExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                               uint32_t* actualNumOfPipeStages,
                                               REBOPipeStageInfo_t* pipeStages) {
    return target_->REBOExecGetPipeStages(startPipeStageIndex, desiredNumOfPipeStages, actualNumOfPipeStages,
                                          pipeStages);
}

REBOReturn_t REBO2Proxy::REBOExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                    uint32_t desiredNumOfPipeStageFields,
                                                    uint32_t* actualNumOfPipeStageFields,
                                                    REBOPipeStageFieldInfo_t* pipeStageFields) {
    return target_->REBOExecGetPipeStageFields(startPipeStageFieldIndex, desiredNumOfPipeStageFields,
                                               actualNumOfPipeStageFields, pipeStageFields);
}

REBOReturn_t REBO2Proxy::REBOExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) {
    return target_->REBOExecLoadApplication(filename, loadData, verbose, parameters);
}

REBOReturn_t REBO2Proxy::REBOExecUnloadApplication(const char* filename) {
    return target_->REBOExecUnloadApplication(filename);
}

REBOReturn_t REBO2Proxy::REBOExecGetLoadedApplications(uint32_t startIndex,
                                                       uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplications,
                                                       char* filenamesOut, uint32_t filenameLength,
                                                       char* parametersOut, uint32_t parametersLength) {
    return target_->REBOExecGetLoadedApplications(startIndex, desiredNumberOfApplications,
                                                  actualNumberOfApplications, filenamesOut, filenameLength,
                                                  parametersOut, parametersLength);
}

REBOReturn_t REBO2Proxy::REBOGetInstructionCount(uint64_t* instructionCount) {
    return target_->REBOGetInstructionCount(instructionCount);
}

REBOReturn_t REBO2Proxy::REBOGetCycleCount(uint64_t* cycleCount, bool systemCycles) {
    return target_->REBOGetCycleCount(cycleCount, systemCycles);
}

REBOReturn_t REBO2Proxy::REBORegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, REBORegGroup_t* groups) {
    return target_->REBORegGetGroups(groupIndex, desiredNumOfRegGroups, actualNumOfRegGroups, groups);
}

REBOReturn_t REBO2Proxy::REBORegGetMap(uint32_t groupID, uint32_t startRegisterIndex,
                                       uint32_t desiredNumOfRegisters, uint32_t* actualNumOfRegisters,
                                       REBORegInfo_t* registers) {
    return target_->REBORegGetMap(groupID, startRegisterIndex, desiredNumOfRegisters, actualNumOfRegisters,
                                  registers);
}

REBOReturn_t REBO2Proxy::REBORegGetCompound(uint32_t reg, uint32_t componentIndex,
                                            uint32_t desiredNumOfComponents, uint32_t* actualNumOfcomponents,
                                            uint32_t* components) {
    return target_->REBORegGetCompound(reg, componentIndex, desiredNumOfComponents, actualNumOfcomponents,
                                       components);
}

REBOReturn_t REBO2Proxy::REBORegWrite(uint32_t regCount, REBOReg_t* reg, uint32_t* numOfRegsWritten,
                                      int8_t doSideEffects) {
    return target_->REBORegWrite(regCount, reg, numOfRegsWritten, doSideEffects);
}

REBOReturn_t REBO2Proxy::REBORegRead(uint32_t regCount, REBOReg_t* reg, uint32_t* numRegsRead,
                                     int8_t doSideEffects) {
    return target_->REBORegRead(regCount, reg, numRegsRead, doSideEffects);
}

uint64_t REBO2Proxy::REBOGetPC() {
    return target_->REBOGetPC();
}

uint64_t REBO2Proxy::REBOGetPC(bool* is_virtual) {
    return target_->REBOGetPC(is_virtual);
}

REBOReturn_t REBO2Proxy::REBOGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                            uint64_t* programCounters) {
    return target_->REBOGetCommitedPCs(startIndex, desiredCount, actualCount, programCounters);
}

REBOReturn_t REBO2Proxy::REBOMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, REBOMemSpaceInfo_t* memSpaces) {
    return target_->REBOMemGetSpaces(startMemSpaceIndex, desiredNumOfMemSpaces, actualNumOfMemSpaces,
                                     memSpaces);
}

REBOReturn_t REBO2Proxy::REBOMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex,
                                          uint32_t desiredNumOfMemBlocks, uint32_t* actualNumOfMemBlocks,
                                          REBOMemBlockInfo_t* memBlocks) {
    return target_->REBOMemGetBlocks(memorySpace, memBlockIndex, desiredNumOfMemBlocks, actualNumOfMemBlocks,
                                     memBlocks);
}

REBOReturn_t REBO2Proxy::REBOMemWrite(REBOAddrComplete_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data,
                                      uint32_t* actualNumOfUnitsWritten, int8_t doSideEffects) {
    return target_->REBOMemWrite(startAddress, unitsToWrite, unitSizeInBytes, data, actualNumOfUnitsWritten,
                                 doSideEffects);
}

REBOReturn_t REBO2Proxy::REBOMemRead(REBOAddrComplete_t startAddress, uint32_t unitsToRead,
                                     uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actualNumOfUnitsRead,
                                     int8_t doSideEffects) {
    return target_->REBOMemRead(startAddress, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead,
                                doSideEffects);
}

REBOReturn_t REBO2Proxy::REBOMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                            uint32_t* actualNumOfActiveOverlays,
                                            uint32_t* overlays) {
    return target_->REBOMemGetOverlays(activeOverlayIndex, desiredNumOfActiveOverlays,
                                       actualNumOfActiveOverlays, overlays);
}

REBOReturn_t REBO2Proxy::REBOBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts,
                                        uint32_t* actualNumOfBpts, REBOBptDescription_t* breakpoints) {
    return target_->REBOBptGetList(startIndex, desiredNumOfBpts, actualNumOfBpts, breakpoints);
}

REBOReturn_t REBO2Proxy::REBOBptRead(uint32_t breakpointId, REBOBptRequest_t* requestOut) {
    return target_->REBOBptRead(breakpointId, requestOut);
}

REBOReturn_t REBO2Proxy::REBOBptSet(REBOBptRequest_t* request, uint32_t* breakpointId) {
    return target_->REBOBptSet(request, breakpointId);
}

REBOReturn_t REBO2Proxy::REBOBptClear(uint32_t breakpointId) {
    return target_->REBOBptClear(breakpointId);
}

REBOReturn_t REBO2Proxy::REBOBptConfigure(uint32_t breakpointId, REBOBptConfigure_t configuration) {
    return target_->REBOBptConfigure(breakpointId, configuration);
}

REBOReturn_t REBO2Proxy::REBOGetCacheInfo(uint32_t, REBOCacheInfo_t*) {
    return REBO_STATUS_CmdNotSupported;
}

REBOReturn_t REBO2Proxy::REBOCacheRead(REBOAddrComplete_t addr, uint32_t linesToRead, uint8_t* data,
                                       uint64_t* tags, bool* is_dirty, bool* is_valid, uint32_t* numLinesRead,
                                       int8_t doSideEffects) {
    return target_->REBOCacheRead(addr, linesToRead, data, tags, is_dirty, is_valid, numLinesRead,
                                  doSideEffects);
}

REBOReturn_t REBO2Proxy::REBOCacheWrite(REBOAddrComplete_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint64_t* tags, const bool* is_dirty, const bool* is_valid,
                                        uint32_t* numLinesWritten, int8_t doSideEffects) {
    return target_->REBOCacheWrite(addr, linesToWrite, data, tags, is_dirty, is_valid, numLinesWritten,
                                   doSideEffects);
}

REBODisassembler* REBO2Proxy::REBOGetDisassembler() {
    return target_->REBOGetDisassembler();
}

REBOAddrComplete_t REBO2Proxy::REBOVirtualToPhysical(REBOAddrComplete_t vaddr) {
    return target_->REBOVirtualToPhysical(vaddr);
}

REBOAddrComplete_t REBO2Proxy::REBOPhysicalToVirtual(REBOAddrComplete_t paddr) {
    return target_->REBOPhysicalToVirtual(paddr);
}

} // namespace ruravi

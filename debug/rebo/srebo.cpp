#include "debug/rebo/srebo.h"

#include "debug/rebo/rebo_base.h"

namespace vk {

using ruravi::REBOReturn_t;

ruravi::CAInterface* SREBO::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return inner_->ObtainInterface(ifName, minRev, actualRev);
}
REBOReturn_t SREBO::REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t* features) {
    return inner_->REBOXfaceGetFeatures(features);
}
REBOReturn_t SREBO::REBOXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength, char* errorMessage) {
    return inner_->REBOXfaceGetError(maxMessageLength, actualMessageLength, errorMessage);
}
REBOReturn_t SREBO::REBOGetTargetInfo(ruravi::REBOTargetInfo_t* targetInfo) {
    return inner_->REBOGetTargetInfo(targetInfo);
}
REBOReturn_t SREBO::REBOGetParameters(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                      ruravi::REBOParameterInfo_t* params) {
    return inner_->REBOGetParameters(startIndex, desired, actual, params);
}
REBOReturn_t SREBO::REBOGetParameterInfo(const char* name, ruravi::REBOParameterInfo_t* param) {
    return inner_->REBOGetParameterInfo(name, param);
}
REBOReturn_t SREBO::REBOGetParameterValues(uint32_t count, uint32_t* actual, ruravi::REBOParameterValue_t* values) {
    return inner_->REBOGetParameterValues(count, actual, values);
}
REBOReturn_t SREBO::REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* values,
                                      ruravi::REBOFactoryErrorMessage_t* error) {
    return inner_->REBOSetParameters(count, values, error);
}
REBOReturn_t SREBO::REBOExecStop() { return inner_->requestStop(); }
REBOReturn_t SREBO::REBOGetInstructionCount(uint64_t* instructionCount) {
    return inner_->REBOGetInstructionCount(instructionCount);
}
REBOReturn_t SREBO::REBORegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                     ruravi::REBORegGroup_t* groups) {
    return inner_->REBORegGetGroups(start, desired, actual, groups);
}
REBOReturn_t SREBO::REBORegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                  ruravi::REBORegInfo_t* registers) {
    return inner_->REBORegGetMap(groupID, start, desired, actual, registers);
}
REBOReturn_t SREBO::REBORegGetCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                       uint32_t* components) {
    return inner_->REBORegGetCompound(reg, start, desired, actual, components);
}
REBOReturn_t SREBO::REBORegWrite(uint32_t count, ruravi::REBOReg_t* reg, uint32_t* written, int8_t doSideEffects) {
    return inner_->REBORegWrite(count, reg, written, doSideEffects);
}
REBOReturn_t SREBO::REBORegRead(uint32_t count, ruravi::REBOReg_t* reg, uint32_t* read, int8_t doSideEffects) {
    return inner_->REBORegRead(count, reg, read, doSideEffects);
}
uint64_t SREBO::REBOGetPC() { return inner_->REBOGetPC(); }
uint64_t SREBO::REBOGetPC(bool* is_virtual) { return inner_->REBOGetPC(is_virtual); }
REBOReturn_t SREBO::REBOMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                     ruravi::REBOMemSpaceInfo_t* spaces) {
    return inner_->REBOMemGetSpaces(start, desired, actual, spaces);
}
REBOReturn_t SREBO::REBOMemGetBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                     ruravi::REBOMemBlockInfo_t* blocks) {
    return inner_->REBOMemGetBlocks(space, start, desired, actual, blocks);
}
REBOReturn_t SREBO::REBOMemWrite(ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                 const uint8_t* data, uint32_t* actual, int8_t doSideEffects) {
    // The base entry point hands the access to the simulation thread when called from another thread.
    return inner_->REBOBase::REBOMemWrite(address, units, unitSize, data, actual, doSideEffects);
}
REBOReturn_t SREBO::REBOMemRead(ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                uint8_t* data, uint32_t* actual, int8_t doSideEffects) {
    return inner_->REBOBase::REBOMemRead(address, units, unitSize, data, actual, doSideEffects);
}
REBOReturn_t SREBO::REBOBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                   ruravi::REBOBptDescription_t* breakpoints) {
    return inner_->REBOBptGetList(start, desired, actual, breakpoints);
}
REBOReturn_t SREBO::REBOBptRead(uint32_t id, ruravi::REBOBptRequest_t* request) {
    return inner_->REBOBptRead(id, request);
}
REBOReturn_t SREBO::REBOBptSet(ruravi::REBOBptRequest_t* request, uint32_t* id) {
    return inner_->REBOBptSet(request, id);
}
REBOReturn_t SREBO::REBOBptClear(uint32_t id) { return inner_->REBOBptClear(id); }
REBOReturn_t SREBO::REBOBptConfigure(uint32_t id, ruravi::REBOBptConfigure_t configuration) {
    return inner_->REBOBptConfigure(id, configuration);
}
ruravi::REBODisassembler* SREBO::REBOGetDisassembler() {
    return static_cast<ruravi::REBODisassembler*>(inner_->ObtainInterface("ruravi.SREBODisassembler2", 0, nullptr));
}

} // namespace vk

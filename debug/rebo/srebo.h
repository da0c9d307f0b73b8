#pragma once
// vk::SREBO: the reduced face of a component's debug interface ("ruravi.SREBO2").  It reaches the
// registers, memory, parameters, breakpoints and disassembler directly; execution modes, callbacks,
// applications and caches are not offered.  Memory accesses are handed to the simulation thread like
// those of the full face (a debugger thread must not touch memory while the simulation runs); the stop
// request runs on the caller's thread.

#include "framework/component/rebo.h"

namespace vk {

class REBOBase;

class SREBO : public ruravi::REBOAllUnsupported {
public:
    static constexpr const char* kInterfaceName = "ruravi.SREBO2";
    static constexpr uint32_t kInterfaceRevision = 0;

    // inner: never null, not owned.
    explicit SREBO(REBOBase* inner) : inner_(inner) {}
    ~SREBO() override = default;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    ruravi::REBOReturn_t REBOXfaceGetFeatures(ruravi::REBOTargetFeatures_t* features) override;
    ruravi::REBOReturn_t REBOXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) override;
    ruravi::REBOReturn_t REBOGetTargetInfo(ruravi::REBOTargetInfo_t* targetInfo) override;
    ruravi::REBOReturn_t REBOGetParameters(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                           ruravi::REBOParameterInfo_t* params) override;
    ruravi::REBOReturn_t REBOGetParameterInfo(const char* name, ruravi::REBOParameterInfo_t* param) override;
    ruravi::REBOReturn_t REBOGetParameterValues(uint32_t count, uint32_t* actual,
                                                ruravi::REBOParameterValue_t* values) override;
    ruravi::REBOReturn_t REBOSetParameters(uint32_t count, ruravi::REBOParameterValue_t* values,
                                           ruravi::REBOFactoryErrorMessage_t* error) override;
    // The inner object's direct stop request; its status (4 when the simulation offers no stop).
    ruravi::REBOReturn_t REBOExecStop() override;
    ruravi::REBOReturn_t REBOGetInstructionCount(uint64_t* instructionCount) override;
    ruravi::REBOReturn_t REBORegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                          ruravi::REBORegGroup_t* groups) override;
    ruravi::REBOReturn_t REBORegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                       ruravi::REBORegInfo_t* registers) override;
    ruravi::REBOReturn_t REBORegGetCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                            uint32_t* components) override;
    ruravi::REBOReturn_t REBORegWrite(uint32_t count, ruravi::REBOReg_t* reg, uint32_t* written,
                                      int8_t doSideEffects) override;
    ruravi::REBOReturn_t REBORegRead(uint32_t count, ruravi::REBOReg_t* reg, uint32_t* read,
                                     int8_t doSideEffects) override;
    uint64_t REBOGetPC() override;
    uint64_t REBOGetPC(bool* is_virtual) override;
    ruravi::REBOReturn_t REBOMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                          ruravi::REBOMemSpaceInfo_t* spaces) override;
    ruravi::REBOReturn_t REBOMemGetBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                          ruravi::REBOMemBlockInfo_t* blocks) override;
    // The inner object's direct memory accesses, on the calling thread.
    ruravi::REBOReturn_t REBOMemWrite(ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                      const uint8_t* data, uint32_t* actual, int8_t doSideEffects) override;
    ruravi::REBOReturn_t REBOMemRead(ruravi::REBOAddrComplete_t address, uint32_t units, uint32_t unitSize,
                                     uint8_t* data, uint32_t* actual, int8_t doSideEffects) override;
    ruravi::REBOReturn_t REBOBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                        ruravi::REBOBptDescription_t* breakpoints) override;
    ruravi::REBOReturn_t REBOBptRead(uint32_t id, ruravi::REBOBptRequest_t* request) override;
    ruravi::REBOReturn_t REBOBptSet(ruravi::REBOBptRequest_t* request, uint32_t* id) override;
    ruravi::REBOReturn_t REBOBptClear(uint32_t id) override;
    ruravi::REBOReturn_t REBOBptConfigure(uint32_t id, ruravi::REBOBptConfigure_t configuration) override;
    // The inner object's "ruravi.SREBODisassembler2", or null.
    ruravi::REBODisassembler* REBOGetDisassembler() override;

private:
    REBOBase* inner_;
};

} // namespace vk

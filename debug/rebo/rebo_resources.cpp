// Registers, memory spaces, breakpoints, parameters and child resources arrive with their own
// sources; until then these calls are not offered.

#include "debug/rebo/rebo_base.h"

namespace vk {

using namespace ruravi;

Breakpoint::Breakpoint(const REBOBptRequest_t& request_, uint32_t id_) : id(id_), request(request_) {}
uint64_t Breakpoint::GetCurrentValue(REBOBase&) const { return 0; }

REBOReturn_t REBOBase::REBOGetParameters(uint32_t, uint32_t, uint32_t*, REBOParameterInfo_t*) { return 4; }
REBOReturn_t REBOBase::REBOGetParameterInfo(const char*, REBOParameterInfo_t*) { return 4; }
REBOReturn_t REBOBase::REBOGetParameterValues(uint32_t, uint32_t*, REBOParameterValue_t*) { return 4; }
REBOReturn_t REBOBase::REBOSetParameters(uint32_t, REBOParameterValue_t*, REBOFactoryErrorMessage_t*) { return 4; }
REBOReturn_t REBOBase::doSetParameters(uint32_t, REBOParameterValue_t*, REBOFactoryErrorMessage_t*) { return 4; }
REBOReturn_t REBOBase::REBOExecSingleStep(uint32_t, int8_t, int8_t) { return 4; }
REBOReturn_t REBOBase::REBORegGetGroups(uint32_t, uint32_t, uint32_t*, REBORegGroup_t*) { return 4; }
REBOReturn_t REBOBase::REBORegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, REBORegInfo_t*) { return 4; }
REBOReturn_t REBOBase::REBORegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) { return 4; }
REBOReturn_t REBOBase::REBORegWrite(uint32_t, REBOReg_t*, uint32_t*, int8_t) { return 4; }
REBOReturn_t REBOBase::REBORegRead(uint32_t, REBOReg_t*, uint32_t* read, int8_t) {
    if (read)
        *read = 0;
    return 0;
}
REBOReturn_t REBOBase::REBOMemGetSpaces(uint32_t, uint32_t, uint32_t*, REBOMemSpaceInfo_t*) { return 4; }
REBOReturn_t REBOBase::REBOMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, REBOMemBlockInfo_t*) { return 4; }
REBOReturn_t REBOBase::doMemWrite(REBOAddrComplete_t, uint32_t, uint32_t, const uint8_t*, uint32_t*, int8_t) {
    return 4;
}
REBOReturn_t REBOBase::doMemRead(REBOAddrComplete_t, uint32_t, uint32_t, uint8_t*, uint32_t*, int8_t) { return 4; }
REBOAddrComplete_t REBOBase::REBOVirtualToPhysical(REBOAddrComplete_t) { return REBOAddrComplete_t{}; }
REBOReturn_t REBOBase::REBOBptGetList(uint32_t, uint32_t, uint32_t*, REBOBptDescription_t*) { return 4; }
REBOReturn_t REBOBase::REBOBptRead(uint32_t, REBOBptRequest_t*) { return 4; }
REBOReturn_t REBOBase::REBOBptSet(REBOBptRequest_t*, uint32_t*) { return 4; }
REBOReturn_t REBOBase::REBOBptClear(uint32_t) { return 4; }
REBOReturn_t REBOBase::REBOBptConfigure(uint32_t, REBOBptConfigure_t) { return 4; }
uint32_t REBOBase::RegisterRead(uint32_t, uint64_t*, bool) { return 4; }
uint32_t REBOBase::RegisterReadString(uint32_t, std::string&, bool) { return 4; }
uint32_t REBOBase::RegisterWrite(uint32_t, const uint64_t*, bool) { return 4; }
uint32_t REBOBase::RegisterWriteString(uint32_t, const std::string&, bool) { return 4; }
void REBOBase::refreshWatchedValues() {}
void REBOBase::mergeChildResources() { merged_ = true; }

} // namespace vk

/*
 * Supplies the shared pieces behind the debug interface: bounded text copying, the process-wide
 * closing of init-time parameters, and a target whose operations are all refused. Once the flag is
 * closed, refuseClosedInitTimeParameters pages through a target's parameter descriptions and
 * compares them with the values about to be set. It only gives a verdict and writes no parameter,
 * so it has to be asked before the values are applied.
 */
#include "framework/component/rebo.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ruravi {

void REBOCopyText(char* field, size_t size, const char* text) {
    if (!field || size == 0)
        return;
    // One byte is held back for the terminator: with size 8, "registers" is cut to "registe", 7
    // characters plus a zero. strnlen also stops reading there, so a longer text is not scanned to
    // its end. A null text counts as empty.
    const size_t length = text ? strnlen(text, size - 1) : 0;
    // Skips memcpy for an empty copy, since text may be null then and memcpy must not be given a
    // null pointer even for zero bytes.
    if (length)
        std::memcpy(field, text, length);
    // length is at most size - 1, so at least one zero is written and the field is terminated.
    // Clearing the whole tail also removes earlier contents from a reused record.
    std::memset(field + length, 0, size - length);
}


namespace {
// One flag for the whole process, not one per target. Within this file it only goes from false to
// true; nothing reopens the parameters. It is atomic so that one thread may close while others
// ask.
std::atomic<bool> gInitTimeParametersClosed{false};
} // namespace

void closeInitTimeParameters() {
    gInitTimeParametersClosed.store(true);
}

bool initTimeParametersClosed() {
    return gInitTimeParametersClosed.load();
}

REBOReturn_t refuseClosedInitTimeParameters(REBO& rebo, uint32_t count, const REBOParameterValue_t* values,
                                            REBOFactoryErrorMessage_t* error) {
    // While the parameters are open the target is not queried at all. Null values have nothing to
    // compare and pass.
    if (!initTimeParametersClosed() || !values) return REBO_STATUS_OK;
    // Writes are rare: the descriptions are looked up afresh each time.
    constexpr uint32_t kBatch = 64;
    // Sized once and reused for each batch, so entries beyond the current got may still hold
    // descriptions from the batch before.
    std::vector<REBOParameterInfo_t> infos(kBatch);
    for (uint32_t start = 0;; start += kBatch) {
        uint32_t got = 0;
        // A target that cannot list its parameters is not refused here. REBOAllUnsupported, for
        // instance, answers REBO_STATUS_CmdNotSupported and so yields REBO_STATUS_OK, leaving the
        // verdict to the set call itself.
        if (rebo.REBOGetParameters(start, kBatch, &got, infos.data()) != REBO_STATUS_OK || got == 0)
            return REBO_STATUS_OK;
        // Keeps the loop inside infos even if the target reports a count larger than the 64
        // entries asked for.
        got = std::min(got, kBatch);
        for (uint32_t i = 0; i < got; ++i) {
            if (infos[i].isRunTime) continue;
            // The descriptions drive the outer loops, so with several offending values the one
            // reported is the first in the target's order, not in the caller's. An ID that the
            // target does not describe matches nothing and is let through.
            for (uint32_t v = 0; v < count; ++v) {
                if (values[v].parameterID != infos[i].id) continue;
                // error is optional; the refusal is returned with or without it.
                if (error) {
                    error->errorCode = 13;
                    error->erroneousParameterId = infos[i].id;
                    // The precision limits the read to the size of the name field, so a name that
                    // fills it without a terminator is not overrun. It has to be an int, hence the
                    // cast. snprintf cuts a long message to fit and terminates it.
                    std::snprintf(error->message, sizeof error->message,
                                  "Parameter '%.*s' is an init-time parameter: it cannot be changed while the "
                                  "simulation runs",
                                  int(sizeof infos[i].name), infos[i].name);
                }
                // A single match refuses the whole set, including any run-time parameters in it.
                return REBO_STATUS_PermissionDenied;
            }
        }
        // A short batch is the last one. With 100 parameters the batches hold 64 and 36, and the
        // second ends the walk. With exactly 64, a further request at start 64 is needed and ends
        // it by returning nothing.
        if (got < kBatch) return REBO_STATUS_OK;
    }
}

namespace {
// The one status shared by the refusing operations below. They leave their output arguments
// untouched, so a caller must check the status before it reads a count or a buffer.
constexpr REBOReturn_t kNo = REBO_STATUS_CmdNotSupported;
} // namespace

REBOReturn_t REBOAllUnsupported::REBOXfaceGetFeatures(REBOTargetFeatures_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOXfaceGetError(uint32_t, uint32_t*, char*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOXfaceAddCallback(REBOCallbackObj*, const uint8_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOXfaceRemoveCallback(REBOCallbackObj*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOXfaceBypass(uint32_t, const char*, uint32_t, char*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOGetTargetInfo(REBOTargetInfo_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOGetParameters(uint32_t, uint32_t, uint32_t*, REBOParameterInfo_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOGetParameterInfo(const char*, REBOParameterInfo_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOGetParameterValues(uint32_t, uint32_t*, REBOParameterValue_t*) { return kNo; }
// The error record is not filled in either, so only the returned status tells of the refusal.
REBOReturn_t REBOAllUnsupported::REBOSetParameters(uint32_t, REBOParameterValue_t*, REBOFactoryErrorMessage_t*) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOExecGetModes(uint32_t, uint32_t, uint32_t*, REBOExecMode_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecGetResetLevels(uint32_t, uint32_t, uint32_t*, REBOResetLevel_t*) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOExecSetMode(uint32_t) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecGetMode(uint32_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecSingleStep(uint32_t, int8_t, int8_t) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecReset(uint32_t) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecContinue() { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecStop() { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecGetExceptions(uint32_t, uint32_t, uint32_t*, REBOExceptionInfo_t*) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOExecAssertException(uint32_t, uint32_t) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecGetPipeStages(uint32_t, uint32_t, uint32_t*, REBOPipeStageInfo_t*) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*,
                                                            REBOPipeStageFieldInfo_t*) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOExecLoadApplication(const char*, bool, bool, const char*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecUnloadApplication(const char*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOExecGetLoadedApplications(uint32_t, uint32_t, uint32_t*, char*, uint32_t, char*,
                                                               uint32_t) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOGetInstructionCount(uint64_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOGetCycleCount(uint64_t*, bool) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBORegGetGroups(uint32_t, uint32_t, uint32_t*, REBORegGroup_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBORegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, REBORegInfo_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBORegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBORegWrite(uint32_t, REBOReg_t*, uint32_t*, int8_t) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBORegRead(uint32_t, REBOReg_t*, uint32_t*, int8_t) { return kNo; }
uint64_t REBOAllUnsupported::REBOGetPC() { return 0; }
// No status can be returned here, and the flag behind the pointer is not written. A caller should
// initialise it before the call.
uint64_t REBOAllUnsupported::REBOGetPC(bool*) { return 0; }
REBOReturn_t REBOAllUnsupported::REBOGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOMemGetSpaces(uint32_t, uint32_t, uint32_t*, REBOMemSpaceInfo_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, REBOMemBlockInfo_t*) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOMemWrite(REBOAddrComplete_t, uint32_t, uint32_t, const uint8_t*, uint32_t*,
                                              int8_t) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOMemRead(REBOAddrComplete_t, uint32_t, uint32_t, uint8_t*, uint32_t*, int8_t) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOBptGetList(uint32_t, uint32_t, uint32_t*, REBOBptDescription_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOBptRead(uint32_t, REBOBptRequest_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOBptSet(REBOBptRequest_t*, uint32_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOBptClear(uint32_t) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOBptConfigure(uint32_t, REBOBptConfigure_t) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOGetCacheInfo(uint32_t, REBOCacheInfo_t*) { return kNo; }
REBOReturn_t REBOAllUnsupported::REBOCacheRead(REBOAddrComplete_t, uint32_t, uint8_t*, uint64_t*, bool*, bool*,
                                               uint32_t*, int8_t) {
    return kNo;
}
REBOReturn_t REBOAllUnsupported::REBOCacheWrite(REBOAddrComplete_t, uint32_t, const uint8_t*, const uint64_t*,
                                                const bool*, const bool*, uint32_t*, int8_t) {
    return kNo;
}
// Callers must test for null before using the disassembler.
REBODisassembler* REBOAllUnsupported::REBOGetDisassembler() { return nullptr; }
// Value-initialised, so the result is the same whatever address was passed in; the argument is not
// handed back as an identity mapping.
REBOAddrComplete_t REBOAllUnsupported::REBOVirtualToPhysical(REBOAddrComplete_t) { return REBOAddrComplete_t{}; }
REBOAddrComplete_t REBOAllUnsupported::REBOPhysicalToVirtual(REBOAddrComplete_t) { return REBOAddrComplete_t{}; }

} // namespace ruravi

/*
 * Declares the two-way contract between a debugger and a target. The debugger calls REBO and reads
 * a status from most operations, with the results written into buffers it supplies. It registers a
 * REBOCallbackObj to be told of events and to serve the target's stream requests. Disassembly
 * results likewise come back through a callback object, while the profiling interface stands apart
 * with its own records and callbacks. REBOAllUnsupported gives partial targets a default for the
 * REBO operations, and the functions at the end guard parameters that must not change during a
 * run.
 */
#pragma once
// The component debug interface: the calls a debugger makes on a target (ruravi::REBO) and the
// notices a target sends to a debugger (ruravi::REBOCallbackObj).  The order of the virtual
// operations is part of the binary interface shared with separately built debuggers and plug-ins;
// never reorder them.

#include "framework/component/rebo_types.h"
#include "framework/util/ca_interface.h"

#include <cstdint>

namespace ruravi {

// The fixed 32-bit type and the written-out values matter because separately built programs
// exchange these numbers. Add new values at the end and do not renumber. These codes are distinct
// from REBOReturn_t and must not be compared with it.
enum REBODisassemblerStatus : uint32_t {
    REBO_DISASSEMBLER_STATUS_OK = 0,
    REBO_DISASSEMBLER_STATUS_NO_INSTRUCTION = 1,
    REBO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS = 2,
    REBO_DISASSEMBLER_STATUS_ERROR = 3,
};

// Numbering starts at 1, so a zeroed variable does not hold a valid type.
enum REBODisassemblerType : uint32_t {
    REBO_DISASSEMBLER_TYPE_STANDARD = 1,
    REBO_DISASSEMBLER_TYPE_SOURCELEVEL = 2,
    REBO_DISASSEMBLER_TYPE_INTERPRETER = 3,
};

// GetInstructionType stores these through a plain uint32_t pointer, so the compiler does not check
// that the number written is one of them.
enum REBODisassemblerInstructionType : uint32_t {
    REBO_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL = 0,
    REBO_DISASSEMBLER_INSTRUCTION_TYPE_CALL = 1,
};

// Receives a disassembler's results, one call per result, in order.
class REBODisassemblerCB : public CAInterface {
public:
    // Carries the mode's number together with its name, so a receiver can keep the pair and need
    // not count the calls.
    virtual void ReceiveModeName(uint32_t modeId, const char* name) = 0;
    // Answers GetSourceReferenceForAddress. The address is repeated with the file and line, so a
    // receiver can match the result to its request.
    virtual void ReceiveSourceReference(const REBOAddr_t& address, const char* sourceFile, uint32_t sourceLine) = 0;
    // Answers GetDisassembly. Opcodes and disassembly are separate texts, so a receiver can lay
    // them out in columns without parsing.
    virtual void ReceiveDisassembly(const REBOAddr_t& address, const char* opcodes, const char* disassembly) = 0;
};

// A target's disassembler, reached through REBOGetDisassembler or by the name
// "ruravi.SREBODisassembler2".
class REBODisassembler : public CAInterface {
public:
    virtual REBODisassemblerType GetType() = 0;
    virtual uint32_t GetModeCount() = 0;
    // Returns nothing itself: the names reach the caller through ReceiveModeName on the callback.
    virtual void GetModeNames(REBODisassemblerCB* callback) = 0;
    virtual uint32_t GetCurrentMode() = 0;
    // The return value is only the status; the file and line come through ReceiveSourceReference.
    virtual REBODisassemblerStatus GetSourceReferenceForAddress(REBODisassemblerCB* callback,
                                                                const REBOAddr_t& address) = 0;
    // The reverse look-up yields one address, so it is written through the pointer and needs no
    // callback. Check the status before using it.
    virtual REBODisassemblerStatus GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                REBOAddr_t* address) = 0;
    // The text goes to the callback, while nextAddr is handed back to the caller directly. The
    // mode is passed with each call, so a caller that wants the current one has to supply
    // GetCurrentMode's answer. Unlike GetSourceReferenceForAddress, this takes the address by
    // pointer.
    virtual REBODisassemblerStatus GetDisassembly(REBODisassemblerCB* callback, const REBOAddr_t* address,
                                                  REBOAddr_t* nextAddr, uint32_t mode, uint32_t desiredCount) = 0;
    // insnType: a REBODisassemblerInstructionType.
    virtual REBODisassemblerStatus GetInstructionType(const REBOAddr_t* address, uint32_t* insnType) = 0;
};

// The records of the profiling interface; their meaning is the profiler's, the server only carries them.
struct REBOProfileSetup_t {
    // Three 32-bit fields come before a 64-bit one, so where uint64_t is 8-byte aligned there are
    // 4 bytes of padding after third: start lies at offset 16 and the record takes 32 bytes.
    // Inserting or reordering fields would break separately built users.
    uint32_t first;
    uint32_t second;
    uint32_t third;
    uint64_t start;
    uint64_t end;
};

struct REBOProfileTrace_t {
    // Test kind before reading anything else, as it decides which of the other fields mean
    // something. This is a plain struct and not a union, so the unused fields still take up space
    // and may hold leftovers.
    uint32_t kind; // 0: second and value are carried; 1: last
    uint32_t second;
    uint64_t value;
    uint32_t last;
};

struct REBOProfileRegisterAccess_t {
    // Followed by 4 bytes of padding where uint64_t is 8-byte aligned, which makes the record 24
    // bytes. Clear the whole record before sending its raw bytes elsewhere, or the padding carries
    // stale memory.
    uint32_t regNumber;
    uint64_t reads;
    uint64_t writes;
};

struct REBOProfileMemoryAccess_t {
    // A full 64-bit address, where the register record has a 32-bit number. Both records come to
    // 24 bytes under 8-byte alignment, so a mix-up would not show in their size.
    uint64_t address;
    uint64_t reads;
    uint64_t writes;
};

struct REBOProfileInstructionResult_t {
    // The two texts lie inside the record, so it can be copied whole without following pointers.
    // With 8-byte alignment it takes 4 + 1024 + 1024 bytes, 4 of padding and 8 for count, 2064 in
    // all.
    uint32_t instructionNumber;
    char first[1024];
    char second[1024];
    uint64_t count;
};

// A resource access or register hazard seen by a profiler.
struct REBOProfileRegisterHazard_t {
    // Carried as opaque bytes. The array has an alignment of 1, so wider values should be copied
    // out with memcpy and not read through a cast pointer.
    uint8_t bytes[2064];
};

class REBOProfilingCallbacks : public CAInterface {
public:
    // The published name ends in 2 while the class name does not. Look the interface up by this
    // constant and not by the class name, and compare the text, not the pointer, because
    // separately built modules have their own copies.
    static constexpr const char* kInterfaceName = "ruravi.REBOProfilingCallbacks2";
    virtual void profileResourceAccess(const char* resource, uint32_t value) = 0;
    // The hazard is passed by pointer, which avoids copying more than 2000 bytes per notice.
    virtual void profileRegisterHazard(const REBOProfileRegisterHazard_t* hazard) = 0;
};

// A target's profiling interface ("ruravi.REBOProfiling2"); no component of the system offers it.
class REBOProfiling : public CAInterface {
public:
    static constexpr const char* kInterfaceName = "ruravi.REBOProfiling2";
    // first and count select a run of setups; the array is the caller's.
    virtual REBOReturn_t ProfileSetup(uint32_t first, uint32_t count, REBOProfileSetup_t* setups) = 0;
    virtual REBOReturn_t ProfileControl(uint32_t control) = 0;
    virtual REBOReturn_t ProfileTraceControl(uint32_t a, uint32_t b, uint32_t c) = 0;
    // This and ProfileGetMemory take identical argument lists, so calling one in place of the
    // other compiles without complaint. Each has two separate outputs, result and values, besides
    // the actual count.
    virtual REBOReturn_t ProfileGetExecution(uint32_t* result, uint32_t first, uint32_t desired, uint32_t* actual,
                                             uint64_t* values) = 0;
    virtual REBOReturn_t ProfileGetMemory(uint32_t* result, uint32_t first, uint32_t desired, uint32_t* actual,
                                          uint64_t* values) = 0;
    // Results are fetched in pieces: desired limits what may be written to traces, and actual says
    // how many entries are valid. Entries past actual must not be read.
    virtual REBOReturn_t ProfileGetTrace(uint32_t first, uint32_t desired, uint32_t* actual,
                                         REBOProfileTrace_t* traces) = 0;
    // The Get and Set forms of each pair below share one signature with a writable array, so the
    // compiler catches neither a swapped call nor a Set that alters its input.
    virtual REBOReturn_t ProfileGetRegAccesses(uint32_t first, uint32_t count, REBOProfileRegisterAccess_t* accesses,
                                               uint32_t* actualCount) = 0;
    virtual REBOReturn_t ProfileSetRegAccesses(uint32_t first, uint32_t count, REBOProfileRegisterAccess_t* accesses,
                                               uint32_t* actualCount) = 0;
    virtual REBOReturn_t ProfileGetMemAccesses(REBOAddrComplete_t address, uint32_t count,
                                               REBOProfileMemoryAccess_t* accesses, uint32_t* actualCount) = 0;
    virtual REBOReturn_t ProfileSetMemAccesses(REBOAddrComplete_t address, uint32_t count,
                                               REBOProfileMemoryAccess_t* accesses, uint32_t* actualCount) = 0;
    // The address is a plain 64-bit number here, whereas the memory access pair above takes a
    // REBOAddrComplete_t.
    virtual REBOReturn_t ProfileGetAddrExecutionFrequency(uint64_t address, uint32_t count, uint64_t* values,
                                                          uint32_t* actualCount) = 0;
    virtual REBOReturn_t ProfileSetAddrExecutionFrequency(uint64_t address, uint32_t count, uint64_t* values,
                                                          uint32_t* actualCount) = 0;
    virtual REBOReturn_t GetNumberOfInstructions(uint32_t* number) = 0;
    // At 2064 bytes a record, an array of 100 results needs about 206 KB, so it is better held on
    // the heap than on a thread's stack.
    virtual REBOReturn_t ProfileInitInstructionResultArray(uint32_t count, REBOProfileInstructionResult_t* results,
                                                           uint32_t* actualCount) = 0;
    virtual REBOReturn_t ProfileGetInstructionExecutionFrequency(uint32_t count,
                                                                 REBOProfileInstructionResult_t* results,
                                                                 uint32_t* actualCount) = 0;
    virtual REBOReturn_t ProfileSetInstructionExecutionFrequency(uint32_t count,
                                                                 REBOProfileInstructionResult_t* results,
                                                                 uint32_t* actualCount) = 0;
    virtual REBOReturn_t RegisterProfileResourceAccess(const char* resource, uint32_t value) = 0;
    // Only the resource is named, so the value given on registration cannot be used to pick out
    // one of several registrations.
    virtual REBOReturn_t UnregisterProfileResourceAccess(const char* resource) = 0;
    virtual REBOReturn_t ProfileRegisterCallBack(REBOProfilingCallbacks* callbacks) = 0;
    // Takes the same interface pointer as the registration, so the caller has to keep it for as
    // long as it is registered.
    virtual REBOReturn_t ProfileUnregisterCallBack(REBOProfilingCallbacks* callbacks) = 0;
};

class REBOCallbackObj : public CAInterface {
public:
    // The name to pass to ObtainInterface. It ends in 2, unlike the class name.
    static constexpr const char* kInterfaceName = "ruravi.REBOCallbackObj2";
    // Goes with the minRev and actualRev arguments of ObtainInterface. Zero is the lowest value a
    // uint32_t can hold, so a request for any higher minimum is beyond this revision.
    static constexpr uint32_t kInterfaceRevision = 0;

    ~REBOCallbackObj() override = default;
    // Redeclared as pure so that each concrete class must answer for itself which interfaces it
    // offers. Being an override, it keeps the inherited slot and does not shift the operations
    // that follow.
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override = 0;

    // A stream id, 0xFFFFFFFF when refused.
    virtual uint32_t appliOpen(const char* sFileName, const char* mode) = 0;
    // There is no return value, so the amount read is known only from actualCount; count is the
    // limit for buffer.
    virtual void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
    // As with appliInput, a short transfer shows only in actualCount. The buffer is const here
    // because the data flows from the target to the debugger.
    virtual void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) = 0;
    // Takes the id obtained from appliOpen. An open that returned 0xFFFFFFFF gave no stream, so
    // there is nothing to close.
    virtual uint32_t appliClose(uint32_t streamID) = 0;
    virtual void doString(const char* stringArg) = 0;
    // bptNumber: the breakpoint id for REBO_EXECMODE_Bpt, else 0.
    virtual void modeChange(uint32_t newMode, uint32_t bptNumber) = 0;
    virtual void reset(uint32_t resetLevel) = 0;
    virtual void cycleTick() = 0;
    // The target goes away; the interface must no longer be used.
    virtual void killInterface() = 0;
    // The counterpart of REBOXfaceBypass, going from target to debugger. The command has an
    // explicit length, so a receiver should not rely on a terminator, and maxResponseLength is the
    // limit for response.
    virtual uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                            char* response) = 0;
    // 0: found.
    virtual uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                  char* response) = 0;
    // The last operation in the table. A new one can go only after it, and even then an object
    // built against the older header would lack that slot.
    virtual void refresh(uint32_t refreshReason) = 0;
};

class REBO : public CAInterface {
public:
    // Again the name differs from the class name by its final 2, so use the constant when asking
    // for the interface.
    static constexpr const char* kInterfaceName = "ruravi.REBO2";
    static constexpr uint32_t kInterfaceRevision = 0;

    ~REBO() override = default;
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override = 0;

    virtual REBOReturn_t REBOXfaceGetFeatures(REBOTargetFeatures_t* features) = 0;
    // maxMessageLength bounds what may be written to errorMessage, and actualMessageLength reports
    // the length. Initialise both outputs, because a refusing target such as REBOAllUnsupported
    // leaves them untouched.
    virtual REBOReturn_t REBOXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) = 0;
    // enable: REBO_CB_Count bytes, byte i non-zero to receive the notice with identifier i.
    virtual REBOReturn_t REBOXfaceAddCallback(REBOCallbackObj* callback, const uint8_t* enable) = 0;
    // Identifies the registration by the object's address alone, without the enable bytes. Remove
    // a callback before destroying it, or the target is left with a dangling pointer.
    virtual REBOReturn_t REBOXfaceRemoveCallback(REBOCallbackObj* callback) = 0;
    virtual REBOReturn_t REBOXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) = 0;
    virtual REBOReturn_t REBOGetTargetInfo(REBOTargetInfo_t* targetInfo) = 0;
    // Shows the paging pattern shared by the list operations: ask from a start index for a desired
    // number and read only the reported count of entries. refuseClosedInitTimeParameters walks it
    // in steps of 64 and stops at an error, an empty batch or a short one.
    virtual REBOReturn_t REBOGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, REBOParameterInfo_t* params) = 0;
    // Looks up a single description by name, where the values themselves are read and set by
    // parameterID. A caller that knows only the name comes here first for the ID.
    virtual REBOReturn_t REBOGetParameterInfo(const char* parameterName, REBOParameterInfo_t* param) = 0;
    // paramValuesOut: parameterID and dataType set by the caller.
    virtual REBOReturn_t REBOGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                REBOParameterValue_t* paramValuesOut) = 0;
    // When the simulation may be running, have the same array checked by
    // refuseClosedInitTimeParameters first; it fills the same kind of error record.
    virtual REBOReturn_t REBOSetParameters(uint32_t parameterCount, REBOParameterValue_t* parameters,
                                           REBOFactoryErrorMessage_t* error) = 0;
    virtual REBOReturn_t REBOExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, REBOExecMode_t* execModes) = 0;
    virtual REBOReturn_t REBOExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels, REBOResetLevel_t* resetLevels) = 0;
    virtual REBOReturn_t REBOExecSetMode(uint32_t execMode) = 0;
    virtual REBOReturn_t REBOExecGetMode(uint32_t* execMode) = 0;
    // The two int8_t arguments are flags and sit side by side with the same type, so swapping them
    // compiles silently.
    virtual REBOReturn_t REBOExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) = 0;
    virtual REBOReturn_t REBOExecReset(uint32_t resetLevel) = 0;
    virtual REBOReturn_t REBOExecContinue() = 0;
    virtual REBOReturn_t REBOExecStop() = 0;
    virtual REBOReturn_t REBOExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                               uint32_t* actualNumOfExceptions, REBOExceptionInfo_t* exceptions) = 0;
    virtual REBOReturn_t REBOExecAssertException(uint32_t exception, uint32_t action) = 0;
    virtual REBOReturn_t REBOExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                               uint32_t* actualNumOfPipeStages, REBOPipeStageInfo_t* pipeStages) = 0;
    virtual REBOReturn_t REBOExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                    uint32_t desiredNumOfPipeStageFields,
                                                    uint32_t* actualNumOfPipeStageFields,
                                                    REBOPipeStageFieldInfo_t* pipeStageFields) = 0;
    // filename and parameters are separate strings. The two bool flags between them are easily
    // swapped, since the compiler cannot tell one from the other.
    virtual REBOReturn_t REBOExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) = 0;
    virtual REBOReturn_t REBOExecUnloadApplication(const char* filename) = 0;
    // Names and parameters go to two character buffers, each with its own length argument. The
    // lengths come after their buffers, and both pairs have the same types, so take care with the
    // order.
    virtual REBOReturn_t REBOExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) = 0;
    virtual REBOReturn_t REBOGetInstructionCount(uint64_t* instructionCount) = 0;
    // One operation serves two counts, chosen by systemCycles; the answer does not say which was
    // returned.
    virtual REBOReturn_t REBOGetCycleCount(uint64_t* cycleCount, bool systemCycles) = 0;
    virtual REBOReturn_t REBORegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, REBORegGroup_t* groups) = 0;
    // The group is chosen by its ID, while the start is an index within the paged list. Both are
    // uint32_t and adjacent, so a swap goes unnoticed.
    virtual REBOReturn_t REBORegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, REBORegInfo_t* registers) = 0;
    virtual REBOReturn_t REBORegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfcomponents, uint32_t* components) = 0;
    // Several registers go in one call, and numOfRegsWritten tells how far it got, so compare it
    // with regCount and do not take the status alone as proof of a full write.
    virtual REBOReturn_t REBORegWrite(uint32_t regCount, REBOReg_t* reg, uint32_t* numOfRegsWritten,
                                      int8_t doSideEffects) = 0;
    // reg: regNumber and offset128 set by the caller.
    virtual REBOReturn_t REBORegRead(uint32_t regCount, REBOReg_t* reg, uint32_t* numRegsRead,
                                     int8_t doSideEffects) = 0;
    // Two overloads take separate slots in the table. A derived class that overrides only one
    // hides the other from calls made through the derived type, so override both or add a using
    // declaration.
    virtual uint64_t REBOGetPC() = 0;
    virtual uint64_t REBOGetPC(bool* is_virtual) = 0;
    virtual REBOReturn_t REBOGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                            uint64_t* programCounters) = 0;
    virtual REBOReturn_t REBOMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, REBOMemSpaceInfo_t* memSpaces) = 0;
    // Starts with the memory space, so blocks are listed one space at a time and a full map needs
    // one paged walk per space.
    virtual REBOReturn_t REBOMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, REBOMemBlockInfo_t* memBlocks) = 0;
    // Counts are in units, not bytes: 16 units of 4 bytes mean 64 bytes in data. Compute the byte
    // count in 64 bits, as 0x40000000 units of 4 bytes would wrap to 0 in 32.
    virtual REBOReturn_t REBOMemWrite(REBOAddrComplete_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                      const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      int8_t doSideEffects) = 0;
    // The caller must provide room for unitsToRead times unitSizeInBytes bytes. After a partial
    // read only the first actualNumOfUnitsRead units hold data.
    virtual REBOReturn_t REBOMemRead(REBOAddrComplete_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, int8_t doSideEffects) = 0;
    virtual REBOReturn_t REBOMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                            uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) = 0;
    virtual REBOReturn_t REBOBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        REBOBptDescription_t* breakpoints) = 0;
    // Works on a single breakpoint by its id, whereas REBOBptGetList pages through all the
    // descriptions.
    virtual REBOReturn_t REBOBptRead(uint32_t breakpointId, REBOBptRequest_t* requestOut) = 0;
    // The id written here is what REBOBptRead, REBOBptClear and REBOBptConfigure take, so the
    // caller has to keep it. A target must not hand out 0xFFFFFFFF as an id, because REBOBptClear
    // gives that value a meaning of its own.
    virtual REBOReturn_t REBOBptSet(REBOBptRequest_t* request, uint32_t* breakpointId) = 0;
    // 0xFFFFFFFF: every temporary breakpoint.
    virtual REBOReturn_t REBOBptClear(uint32_t breakpointId) = 0;
    virtual REBOReturn_t REBOBptConfigure(uint32_t breakpointId, REBOBptConfigure_t configuration) = 0;
    virtual REBOReturn_t REBOGetCacheInfo(uint32_t memSpaceID, REBOCacheInfo_t* cacheInfo) = 0;
    // Tags, dirty flags and valid flags are parallel arrays with one element per line, so each
    // needs room for linesToRead elements. A std::vector<bool> cannot supply the flag arrays,
    // since it does not store real bool objects.
    virtual REBOReturn_t REBOCacheRead(REBOAddrComplete_t addr, uint32_t linesToRead, uint8_t* data, uint64_t* tags,
                                       bool* is_dirty, bool* is_valid, uint32_t* numLinesRead,
                                       int8_t doSideEffects) = 0;
    // Mirrors REBOCacheRead with const inputs, so arrays filled by a read can be handed back as
    // they are.
    virtual REBOReturn_t REBOCacheWrite(REBOAddrComplete_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint64_t* tags, const bool* is_dirty, const bool* is_valid,
                                        uint32_t* numLinesWritten, int8_t doSideEffects) = 0;
    // May be null, as it is for REBOAllUnsupported, so test the pointer before use.
    virtual REBODisassembler* REBOGetDisassembler() = 0;
    // Returns the address by value with no status. The zero address given by REBOAllUnsupported
    // therefore cannot be told from a real translation to zero.
    virtual REBOAddrComplete_t REBOVirtualToPhysical(REBOAddrComplete_t vaddr) = 0;
    virtual REBOAddrComplete_t REBOPhysicalToVirtual(REBOAddrComplete_t paddr) = 0;
};

// A target that offers nothing: every operation answers REBO_STATUS_CmdNotSupported, the address
// translations an all-zero address.  Base of thin debug faces that forward a chosen few calls.
class REBOAllUnsupported : public REBO {
public:
    // Each operation is marked override, so a changed signature in REBO fails to compile here and
    // does not quietly add a new function. ObtainInterface is not among them, which leaves this
    // class abstract: a derived face must supply it and then overrides just the calls it forwards.
    REBOReturn_t REBOXfaceGetFeatures(REBOTargetFeatures_t*) override;
    REBOReturn_t REBOXfaceGetError(uint32_t, uint32_t*, char*) override;
    REBOReturn_t REBOXfaceAddCallback(REBOCallbackObj*, const uint8_t*) override;
    REBOReturn_t REBOXfaceRemoveCallback(REBOCallbackObj*) override;
    REBOReturn_t REBOXfaceBypass(uint32_t, const char*, uint32_t, char*) override;
    REBOReturn_t REBOGetTargetInfo(REBOTargetInfo_t*) override;
    REBOReturn_t REBOGetParameters(uint32_t, uint32_t, uint32_t*, REBOParameterInfo_t*) override;
    REBOReturn_t REBOGetParameterInfo(const char*, REBOParameterInfo_t*) override;
    REBOReturn_t REBOGetParameterValues(uint32_t, uint32_t*, REBOParameterValue_t*) override;
    REBOReturn_t REBOSetParameters(uint32_t, REBOParameterValue_t*, REBOFactoryErrorMessage_t*) override;
    REBOReturn_t REBOExecGetModes(uint32_t, uint32_t, uint32_t*, REBOExecMode_t*) override;
    REBOReturn_t REBOExecGetResetLevels(uint32_t, uint32_t, uint32_t*, REBOResetLevel_t*) override;
    REBOReturn_t REBOExecSetMode(uint32_t) override;
    REBOReturn_t REBOExecGetMode(uint32_t*) override;
    REBOReturn_t REBOExecSingleStep(uint32_t, int8_t, int8_t) override;
    REBOReturn_t REBOExecReset(uint32_t) override;
    REBOReturn_t REBOExecContinue() override;
    REBOReturn_t REBOExecStop() override;
    REBOReturn_t REBOExecGetExceptions(uint32_t, uint32_t, uint32_t*, REBOExceptionInfo_t*) override;
    REBOReturn_t REBOExecAssertException(uint32_t, uint32_t) override;
    REBOReturn_t REBOExecGetPipeStages(uint32_t, uint32_t, uint32_t*, REBOPipeStageInfo_t*) override;
    REBOReturn_t REBOExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, REBOPipeStageFieldInfo_t*) override;
    REBOReturn_t REBOExecLoadApplication(const char*, bool, bool, const char*) override;
    REBOReturn_t REBOExecUnloadApplication(const char*) override;
    REBOReturn_t REBOExecGetLoadedApplications(uint32_t, uint32_t, uint32_t*, char*, uint32_t, char*,
                                               uint32_t) override;
    REBOReturn_t REBOGetInstructionCount(uint64_t*) override;
    REBOReturn_t REBOGetCycleCount(uint64_t*, bool) override;
    REBOReturn_t REBORegGetGroups(uint32_t, uint32_t, uint32_t*, REBORegGroup_t*) override;
    REBOReturn_t REBORegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, REBORegInfo_t*) override;
    REBOReturn_t REBORegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override;
    REBOReturn_t REBORegWrite(uint32_t, REBOReg_t*, uint32_t*, int8_t) override;
    REBOReturn_t REBORegRead(uint32_t, REBOReg_t*, uint32_t*, int8_t) override;
    // 0: no program counter.
    uint64_t REBOGetPC() override;
    // Forward both REBOGetPC overloads together, or a debugger gets a real value from one and 0
    // from the other.
    uint64_t REBOGetPC(bool*) override;
    REBOReturn_t REBOGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override;
    REBOReturn_t REBOMemGetSpaces(uint32_t, uint32_t, uint32_t*, REBOMemSpaceInfo_t*) override;
    REBOReturn_t REBOMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, REBOMemBlockInfo_t*) override;
    REBOReturn_t REBOMemWrite(REBOAddrComplete_t, uint32_t, uint32_t, const uint8_t*, uint32_t*, int8_t) override;
    REBOReturn_t REBOMemRead(REBOAddrComplete_t, uint32_t, uint32_t, uint8_t*, uint32_t*, int8_t) override;
    REBOReturn_t REBOMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override;
    REBOReturn_t REBOBptGetList(uint32_t, uint32_t, uint32_t*, REBOBptDescription_t*) override;
    REBOReturn_t REBOBptRead(uint32_t, REBOBptRequest_t*) override;
    REBOReturn_t REBOBptSet(REBOBptRequest_t*, uint32_t*) override;
    REBOReturn_t REBOBptClear(uint32_t) override;
    REBOReturn_t REBOBptConfigure(uint32_t, REBOBptConfigure_t) override;
    REBOReturn_t REBOGetCacheInfo(uint32_t, REBOCacheInfo_t*) override;
    REBOReturn_t REBOCacheRead(REBOAddrComplete_t, uint32_t, uint8_t*, uint64_t*, bool*, bool*, uint32_t*,
                               int8_t) override;
    REBOReturn_t REBOCacheWrite(REBOAddrComplete_t, uint32_t, const uint8_t*, const uint64_t*, const bool*,
                                const bool*, uint32_t*, int8_t) override;
    REBODisassembler* REBOGetDisassembler() override;
    REBOAddrComplete_t REBOVirtualToPhysical(REBOAddrComplete_t) override;
    REBOAddrComplete_t REBOPhysicalToVirtual(REBOAddrComplete_t) override;
};

// Init-time parameters (isRunTime 0) may not be changed once the simulation runs: what they set
// has been read.  The engine closes them once, when the simulation starts.
void closeInitTimeParameters();
// Tells the state at the moment of the call only; another thread may close the parameters right
// after false was returned.
bool initTimeParametersClosed();
// REBO_STATUS_PermissionDenied, with error filled, when one of values is an init-time parameter of
// rebo and they are closed; REBO_STATUS_OK otherwise.
REBOReturn_t refuseClosedInitTimeParameters(REBO& rebo, uint32_t count, const REBOParameterValue_t* values,
                                            REBOFactoryErrorMessage_t* error);

} // namespace ruravi

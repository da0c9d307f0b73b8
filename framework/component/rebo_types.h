#pragma once
// Vocabulary of the component debug interface: status codes, enumerations and the plain records that
// cross it.  Fixed layouts with natural alignment, exchanged with separately built libraries; text
// fields hold at most 1023 characters and a terminating zero.

#include "framework/component/parameter_info.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ruravi {

// Status of nearly every debug-interface call.
using REBOReturn_t = uint32_t;

enum : REBOReturn_t {
    REBO_STATUS_OK = 0,
    REBO_STATUS_GeneralError = 1,
    REBO_STATUS_UnknownCommand = 2,
    REBO_STATUS_IllegalArgument = 3,
    REBO_STATUS_CmdNotSupported = 4,
    REBO_STATUS_ArgNotSupported = 5,
    REBO_STATUS_InsufficientResources = 6,
    REBO_STATUS_TargetNotResponding = 7,
    REBO_STATUS_TargetBusy = 8,
    REBO_STATUS_BufferSize = 9,
    REBO_STATUS_SecurityViolation = 10,
    REBO_STATUS_PermissionDenied = 11,
};

// Execution modes.
enum : uint32_t {
    REBO_EXECMODE_Stop = 0,
    REBO_EXECMODE_Run = 1,
    REBO_EXECMODE_Bpt = 2,
    REBO_EXECMODE_Error = 3,
    REBO_EXECMODE_HighLevelStep = 4,
    REBO_EXECMODE_ResetDone = 5,
};

// Register display.
enum : uint32_t {
    REBO_REGTYPE_HEX = 0,
    REBO_REGTYPE_UINT = 1,
    REBO_REGTYPE_INT = 2,
    REBO_REGTYPE_BOOL = 3,
    REBO_REGTYPE_FLOAT = 4,
    REBO_REGTYPE_SYMBOL = 5,
    REBO_REGTYPE_STRING = 6,
    REBO_REGTYPE_PC = 7,
    REBO_REGTYPE_BIN = 8,
    REBO_REGTYPE_OCT = 9,
};

// Register kind (REBORegInfo_t::details.type).
enum : uint32_t {
    REBO_REGTYPE_Simple = 0,
    REBO_REGTYPE_Compound = 1,
};

// Register access attribute.
enum : uint32_t {
    REBO_REG_READ_WRITE = 0,
    REBO_REG_READ_ONLY = 1,
    REBO_REG_WRITE_ONLY = 2,
    REBO_REG_READ_WRITE_RESTRICTED = 3,
    REBO_REG_READ_ONLY_RESTRICTED = 4,
    REBO_REG_WRITE_ONLY_RESTRICTED = 5,
};

constexpr uint32_t REBO_REG_ALLGROUPS = 0xFFFFFFFFu;

// Memory block access.
enum : uint32_t {
    REBO_MEM_ReadOnly = 0,
    REBO_MEM_WriteOnly = 1,
    REBO_MEM_ReadWrite = 2,
};

// Breakpoint types; REBO_BPT_USER_DEFINED and above are defined by models.
enum : uint32_t {
    REBO_BPT_PROGRAM = 0,
    REBO_BPT_MEMORY = 1,
    REBO_BPT_REGISTER = 2,
    REBO_BPT_INST_STEP = 3,
    REBO_BPT_PROGRAM_RANGE = 4,
    REBO_BPT_EXCEPTION = 5,
    REBO_BPT_USER_DEFINED = 0x8000,
};

// Breakpoint trigger bits (REBOBptRequest_t::triggerType).
enum : uint32_t {
    REBO_BPT_TRIGGER_ON_READ = 1,
    REBO_BPT_TRIGGER_ON_WRITE = 2,
    REBO_BPT_TRIGGER_ON_MODIFY = 4,
};

// Breakpoint condition operators.
enum : uint32_t {
    REBO_BPT_COND_UNCONDITIONAL = 0,
    REBO_BPT_COND_EQUALS = 1,
    REBO_BPT_COND_NOT_EQUALS = 2,
    REBO_BPT_COND_GREATER_THAN_SIGNED = 3,
    REBO_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED = 4,
    REBO_BPT_COND_LESS_THAN_SIGNED = 5,
    REBO_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED = 6,
    REBO_BPT_COND_GREATER_THAN_UNSIGNED = 7,
    REBO_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED = 8,
    REBO_BPT_COND_LESS_THAN_UNSIGNED = 9,
    REBO_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED = 10,
};

enum REBOBptConfigure_t : uint32_t {
    REBO_BPT_Disable = 0,
    REBO_BPT_Enable = 1,
};

// Exception actions.
enum : uint32_t {
    REBO_EXCEPTION_Raise = 0,
    REBO_EXCEPTION_Lower = 1,
    REBO_EXCEPTION_Pulse = 2,
};

// Callback identifiers: indices into the enable array of REBOXfaceAddCallback.
enum : uint32_t {
    REBO_CB_AppliOpen = 0,
    REBO_CB_AppliInput = 1,
    REBO_CB_AppliOutput = 2,
    REBO_CB_AppliClose = 3,
    REBO_CB_String = 4,
    REBO_CB_ModeChange = 5,
    REBO_CB_Reset = 6,
    REBO_CB_CycleTick = 7,
    REBO_CB_KillInterface = 8,
    REBO_CB_Bypass = 9,
    REBO_CB_LookupSymbol = 10,
    REBO_CB_DisasmNotifyModeChange = 11,
    REBO_CB_DisasmNotifyFileChange = 12,
    REBO_CB_Refresh = 13,
    REBO_CB_ProfileResourceAccess = 14,
    REBO_CB_ProfileRegisterHazard = 15,
    REBO_CB_Count = 16, // number of identifiers: the length an enable array must have
};

// Bits of REBOTargetFeatures_t::handledBreakpoints, by breakpoint type.
enum : uint32_t {
    REBO_TARGET_FEATURE_BPT_PROGRAM = 1u << REBO_BPT_PROGRAM,
    REBO_TARGET_FEATURE_BPT_MEMORY = 1u << REBO_BPT_MEMORY,
    REBO_TARGET_FEATURE_BPT_REGISTER = 1u << REBO_BPT_REGISTER,
    REBO_TARGET_FEATURE_BPT_INST_STEP = 1u << REBO_BPT_INST_STEP,
    REBO_TARGET_FEATURE_BPT_PROGRAM_RANGE = 1u << REBO_BPT_PROGRAM_RANGE,
    REBO_TARGET_FEATURE_BPT_EXCEPTION = 1u << REBO_BPT_EXCEPTION,
};

constexpr size_t REBO_TEXT_SIZE = 1024;

// Copies text (null: empty) into a field of `size` bytes: at most size-1 characters, the rest zero.
void REBOCopyText(char* field, size_t size, const char* text);
template <size_t N>
inline void REBOCopyText(char (&field)[N], const char* text) {
    REBOCopyText(field, N, text);
}

struct REBOTargetFeatures_t {
    char targetName[REBO_TEXT_SIZE];
    char targetVersion[REBO_TEXT_SIZE];
    uint32_t nrBreakpointsAvailable;
    bool fOverlaySupportAvailable;
    bool fProfilingAvailable;
    uint32_t nrResetLevels;
    uint32_t nrExecModes;
    uint32_t nrExceptions;
    uint32_t nrMemSpaces;
    uint32_t nrRegisterGroups;
    uint32_t nrPipeStages;
    uint32_t nPCRegNum;          // 0xFFFFFFFF: no program counter
    uint32_t handledBreakpoints; // REBO_TARGET_FEATURE_BPT_* bits
    uint32_t nrOfHWThreads;
    bool nExtendedTargetFeaturesRegNumValid;
    uint32_t nExtendedTargetFeaturesRegNum; // 0xFFFFFFFF when not valid
    char canonicalRegisterDescription[REBO_TEXT_SIZE];
    char canonicalMemoryDescription[REBO_TEXT_SIZE];
    bool canCompleteMultipleInstructionsPerCycle;
};

// One parameter value: intValue for boolean and integer parameters, stringValue for text ones.
struct REBOParameterValue_t {
    uint32_t parameterID;
    uint32_t dataType; // REBO_PARAM_*
    int64_t intValue;
    char stringValue[1024];
};

// Error report of a parameter write.
struct REBOFactoryErrorMessage_t {
    static constexpr uint32_t kNoParameter = 0xFFFFFFFFu;

    uint32_t errorCode;
    uint32_t erroneousParameterId; // kNoParameter when none
    char message[16384];
    uint32_t severity;
};

struct REBOExecMode_t {
    uint32_t number;
    char name[REBO_TEXT_SIZE];
};

struct REBOResetLevel_t {
    uint32_t number;
    char name[REBO_TEXT_SIZE];
};

struct REBOAddr_t {
    uint32_t space; // memory space index
    uint64_t addr;
};

struct REBOAddrComplete_t {
    uint32_t overlay;
    REBOAddr_t location;
};

struct REBORegGroup_t {
    uint32_t groupID;
    char description[REBO_TEXT_SIZE];
    uint32_t numRegsInGroup;
    char name[REBO_TEXT_SIZE];
    bool groupFlag;
};

struct REBORegInfo_t {
    char name[REBO_TEXT_SIZE];
    char description[REBO_TEXT_SIZE];
    uint32_t regNumber;
    uint32_t bitsWide;
    uint32_t hasSideEffects;
    struct {
        uint32_t type;  // REBO_REGTYPE_Simple or REBO_REGTYPE_Compound
        uint32_t count; // component registers of a compound register
    } details;
    uint32_t display; // REBO_REGTYPE_HEX ...
    struct {
        uint32_t count;
        const char** symbols;
    } symbols; // display REBO_REGTYPE_SYMBOL
    char fpFormat[REBO_TEXT_SIZE]; // display REBO_REGTYPE_FLOAT
    uint32_t lsbOffset;
    int32_t dwarfIndex; // -1 when none
    bool isProfiled;
    bool isPipeStageField;
    uint32_t threadID;
    uint32_t attribute; // REBO_REG_*
    uint32_t canonicalRegisterNumber;
};

// One 128-bit slice of a register value, least significant byte first.
struct REBOReg_t {
    uint32_t regNumber;
    uint8_t bytes[16];
    uint16_t offset128; // slice n holds bits 128n .. 128n+127
    bool isUndefined;
    uint32_t attribute;
};

struct REBOMemSpaceInfo_t {
    char memSpaceName[REBO_TEXT_SIZE];
    char description[REBO_TEXT_SIZE];
    uint32_t memSpaceId;
    uint32_t bitsPerMau;
    uint64_t maxAddress;
    uint32_t nrMemBlocks;
    uint32_t isProgramMemory;
    uint64_t minAddress;
    uint32_t isVirtualMemory;
    uint32_t isCache;
    uint8_t endianness;
    uint8_t invariance;
    uint32_t dwarfMemSpaceId;
    uint32_t canonicalMemoryNumber;
};

struct REBOMemBlockInfo_t {
    char name[REBO_TEXT_SIZE];
    char description[REBO_TEXT_SIZE];
    uint16_t id;
    uint16_t parentID;
    uint64_t startAddr;
    uint64_t endAddr; // inclusive
    uint32_t cyclesToAccess;
    uint32_t readWrite; // REBO_MEM_*
    uint32_t supportedMultiplesOfMAU[32];
    uint8_t endianness;
    uint8_t invariance;
};

struct REBOBptCondition_t {
    uint32_t conditionOperator; // REBO_BPT_COND_*
    uint64_t comparisonValue;
    uint32_t threadID;
    uint32_t ignoreCount;
    uint32_t bitwidth;
};

struct REBOBptRequest_t {
    REBOAddrComplete_t address;
    uint64_t sizeOfAddressRange;
    uint32_t enabled;
    char conditions[REBO_TEXT_SIZE];
    bool useFormalCondition;
    REBOBptCondition_t formalCondition;
    uint32_t type; // REBO_BPT_*
    uint32_t regNumber;
    uint32_t temporary;
    uint32_t triggerType; // REBO_BPT_TRIGGER_* bits
    uint32_t continueExecution;
};

struct REBOBptDescription_t {
    uint32_t bptNumber;
    REBOBptRequest_t bptInfo;
};

// One exception the target can raise.
struct REBOExceptionInfo_t {
    uint32_t number;
    char name[REBO_TEXT_SIZE];
    REBOAddr_t vector; // the exception's vector address
};

// One pipeline stage.
struct REBOPipeStageInfo_t {
    uint32_t id;
    char name[REBO_TEXT_SIZE];
    uint32_t value; // carried without interpretation
    uint32_t contentInfoRegisterId;
};

// One pipeline-stage field: the register that shows a stage's content.
struct REBOPipeStageFieldInfo_t {
    uint32_t pipeStageId;
    uint32_t registerId;
};

// Cache geometry behind a memory space.
struct REBOCacheInfo_t {
    uint16_t cacheLineSize; // bytes
    uint16_t cacheTagBits;
    uint16_t associativity;
    bool writeThrough;
};

static_assert(std::is_standard_layout<REBOParameterValue_t>::value, "binary record");
static_assert(sizeof(REBOParameterValue_t) == 1040, "REBOParameterValue_t size");
static_assert(offsetof(REBOParameterValue_t, intValue) == 8, "intValue");
static_assert(offsetof(REBOParameterValue_t, stringValue) == 16, "stringValue");
static_assert(std::is_standard_layout<REBOFactoryErrorMessage_t>::value, "binary record");
static_assert(sizeof(REBOFactoryErrorMessage_t) == 16396, "REBOFactoryErrorMessage_t size");
static_assert(offsetof(REBOFactoryErrorMessage_t, message) == 8, "message");
static_assert(offsetof(REBOFactoryErrorMessage_t, severity) == 16392, "severity");
static_assert(offsetof(REBOTargetFeatures_t, nrBreakpointsAvailable) == 2048, "features layout");
static_assert(offsetof(REBOTargetFeatures_t, nrResetLevels) == 2056, "features layout");
static_assert(offsetof(REBOTargetFeatures_t, canonicalRegisterDescription) == 2100, "features layout");
static_assert(sizeof(REBOTargetFeatures_t) == 4152, "features size");
static_assert(offsetof(REBOAddrComplete_t, location) == 8, "address layout");
static_assert(sizeof(REBOReg_t) == 28, "register value size");
static_assert(offsetof(REBOReg_t, offset128) == 20, "register value layout");
static_assert(offsetof(REBOBptDescription_t, bptInfo) == 8, "breakpoint description layout");
static_assert(offsetof(REBOExceptionInfo_t, vector) == 1032, "exception layout");
static_assert(sizeof(REBOPipeStageInfo_t) == 1036, "pipe stage size");
static_assert(sizeof(REBOPipeStageFieldInfo_t) == 8, "pipe-stage field size");
static_assert(sizeof(REBOCacheInfo_t) == 8 && offsetof(REBOCacheInfo_t, writeThrough) == 6, "cache geometry layout");

} // namespace ruravi

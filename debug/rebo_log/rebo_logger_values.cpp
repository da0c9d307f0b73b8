// The enumeration and number-array writers of the XML call log.

#include "debug/rebo_log/rebo_logger_xml.h"

#include <cstdio>
#include <iterator>

namespace REBO2Logger {
namespace {

struct EnumTable {
    const char* const* names; // by value, from 0
    uint32_t count;
    const char* fallback;     // for a value without a name, followed by the number
    bool hexFallback;         // the number in hexadecimal (else unsigned decimal)
    uint32_t extraValue;      // one further named value outside the run from 0 (with extraName)
    const char* extraName;
    const char* fallbackEnd;  // after the number, written escaped; null: nothing
};

#define VL_NAMES(array) array, uint32_t(std::size(array))

const char* const kReturnStatus[] = {
    "REBO_STATUS_OK", "REBO_STATUS_GeneralError", "REBO_STATUS_UnknownCommand", "REBO_STATUS_IllegalArgument",
    "REBO_STATUS_CmdNotSupported", "REBO_STATUS_ArgNotSupported", "REBO_STATUS_InsufficientResources",
    "REBO_STATUS_TargetNotResponding", "REBO_STATUS_TargetBusy", "REBO_STATUS_BufferSize",
    "REBO_STATUS_SecurityViolation", "REBO_STATUS_PermissionDenied"};
const char* const kParameterDataType[] = {"REBO_PARAM_INVALID", "REBO_PARAM_STRING", "REBO_PARAM_BOOL",
                                          "REBO_PARAM_INT"};
const char* const kReboLoggerValuesExecMode[] = {
    "REBO_EXECMODE_Stop",  "REBO_EXECMODE_Run",           "REBO_EXECMODE_Bpt",
    "REBO_EXECMODE_Error", "REBO_EXECMODE_HighLevelStep", "REBO_EXECMODE_RunUnconditionally"};
const char* const kBptType[] = {"REBO_BPT_PROGRAM",    "REBO_BPT_MEMORY",        "REBO_BPT_REGISTER",
                                "REBO_BPT_INST_STEP", "REBO_BPT_PROGRAM_RANGE", "REBO_BPT_EXCEPTION"};
const char* const kBptConditionOperator[] = {"REBO_BPT_COND_UNCONDITIONAL",
                                             "REBO_BPT_COND_EQUALS",
                                             "REBO_BPT_COND_NOT_EQUALS",
                                             "REBO_BPT_COND_GREATER_THAN_SIGNED",
                                             "REBO_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED",
                                             "REBO_BPT_COND_LESS_THAN_SIGNED",
                                             "REBO_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED",
                                             "REBO_BPT_COND_GREATER_THAN_UNSIGNED",
                                             "REBO_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED",
                                             "REBO_BPT_COND_LESS_THAN_UNSIGNED",
                                             "REBO_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED"};
const char* const kBptConfigure[] = {"REBO_BPT_Disable", "REBO_BPT_Enable"};
const char* const kExceptionAction[] = {"REBO_EXCEPTION_Raise", "REBO_EXCEPTION_Lower", "REBO_EXCEPTION_Pulse"};
const char* const kRegAccessAttribute[] = {"REBO_REG_READ_WRITE",            "REBO_REG_READ_ONLY",
                                           "REBO_REG_WRITE_ONLY",            "REBO_REG_READ_WRITE_RESTRICTED",
                                           "REBO_REG_READ_ONLY_RESTRICTED", "REBO_REG_WRITE_ONLY_RESTRICTED"};
const char* const kRegType[] = {"REBO_REGTYPE_Simple", "REBO_REGTYPE_Compound"};
const char* const kRegDisplay[] = {"REBO_REGTYPE_HEX",   "REBO_REGTYPE_UINT",   "REBO_REGTYPE_INT",
                                   "REBO_REGTYPE_BOOL",  "REBO_REGTYPE_FLOAT",  "REBO_REGTYPE_SYMBOL",
                                   "REBO_REGTYPE_STRING", "REBO_REGTYPE_PC",    "REBO_REGTYPE_BIN",
                                   "REBO_REGTYPE_OCT"};
const char* const kFactorySeverity[] = {"REBOFACT_SEVERITY_OK", "REBOFACT_SEVERITY_WARNING",
                                        "REBOFACT_SEVERITY_ERROR"};
const char* const kMemReadWrite[] = {"REBO_MEM_ReadOnly", "REBO_MEM_WriteOnly", "REBO_MEM_ReadWrite"};
// 0 and 1 both name the standard disassembler: targets in use answer either.
const char* const kDisassemblerType[] = {"REBO_DISASSEMBLER_TYPE_STANDARD", "REBO_DISASSEMBLER_TYPE_STANDARD",
                                         "REBO_DISASSEMBLER_TYPE_SOURCELEVEL", "REBO_DISASSEMBLER_TYPE_INTERPRETER"};
const char* const kDisassemblerStatus[] = {"REBO_DISASSEMBLER_STATUS_OK", "REBO_DISASSEMBLER_STATUS_NO_INSTRUCTION",
                                           "REBO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS",
                                           "REBO_DISASSEMBLER_STATUS_ERROR"};
const char* const kDisassemblerInstructionType[] = {"REBO_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL",
                                                    "REBO_DISASSEMBLER_INSTRUCTION_TYPE_CALL"};

// In the order of LoggedEnum.  The factory error codes' names are the writer's own list.
const EnumTable kEnumTables[] = {
    {VL_NAMES(kReturnStatus), "Invalid return type: 0x", true, 0, nullptr, nullptr},
    {VL_NAMES(kParameterDataType), "Invalid value data type: 0x", true, 0, nullptr, nullptr},
    {VL_NAMES(kReboLoggerValuesExecMode), "Unknown execution mode: ", false, 0, nullptr, nullptr},
    {VL_NAMES(kBptType), "Invalid bpt type: 0x", true, 0x8000, "REBO_BPT_USER_DEFINED", nullptr},
    {VL_NAMES(kBptConditionOperator), "Invalid breakpoint condition operator: 0x", true, 0, nullptr, nullptr},
    {VL_NAMES(kBptConfigure), "Invalid REBOBptConfigure value: 0x", true, 0, nullptr, nullptr},
    {VL_NAMES(kExceptionAction), "Invalid exception action: 0x", true, 0, nullptr, nullptr},
    {VL_NAMES(kRegAccessAttribute), "Invalid reg access attribute: 0x", true, 0, nullptr, nullptr},
    {VL_NAMES(kRegType), "Invalid reg type: 0x", true, 0, nullptr, nullptr},
    {VL_NAMES(kRegDisplay), "Invalid reg display: 0x", true, 0, nullptr, nullptr},
    {VL_NAMES(kFactorySeverity), "Invalid factory severity code: 0x", true, 0, nullptr, nullptr},
    {nullptr, 0, "Invalid factory error code: 0x", true, 0, nullptr, nullptr},
    {VL_NAMES(kMemReadWrite), "Invalid mem read write: 0x", true, 0, nullptr, nullptr},
    // The type and status texts end with a line feed, as logs in use have them.
    {VL_NAMES(kDisassemblerType), "Invalid disassembler type: 0x", true, 0, nullptr, "\n"},
    {VL_NAMES(kDisassemblerStatus), "Invalid disassembler status value: 0x", true, 0, nullptr, "\n"},
    {VL_NAMES(kDisassemblerInstructionType), "Invalid disassembler instruction type: 0x", true, 0, nullptr,
     nullptr},
};
static_assert(std::size(kEnumTables) == size_t(LoggedEnum::DisassemblerInstructionType) + 1,
              "one table per enumeration");

#undef VL_NAMES

} // namespace

// ---- Enumerations --------------------------------------------------------------------------------

void REBOLoggerXmlGenBase::writeEnumeration(std::string_view name, LoggedEnum which, uint32_t value) {
    const EnumTable& table = kEnumTables[size_t(which)];
    const char* named = nullptr;
    if (which == LoggedEnum::FactoryErrorCode) {
        if (value < factoryErrorNames_.size()) named = factoryErrorNames_[value].c_str();
    } else if (value < table.count) {
        named = table.names[value];
    } else if (table.extraName && value == table.extraValue) {
        named = table.extraName;
    }
    writeTag(name, true, false);
    if (named) {
        output_.write(named);
    } else {
        char number[16];
        std::snprintf(number, sizeof number, table.hexFallback ? "%x" : "%u", value);
        output_.write(table.fallback);
        output_.write(number);
        if (table.fallbackEnd) putEscaped(table.fallbackEnd);
    }
    closeInlineElement(name);
}

void REBOLoggerXmlGenBase::writeReturnStatus(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::ReturnStatus, value);
}
void REBOLoggerXmlGenBase::writeParameterDataType(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::ParameterDataType, value);
}
void REBOLoggerXmlGenBase::writeExecMode(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::ExecMode, value);
}
void REBOLoggerXmlGenBase::writeExecModeOrNull(std::string_view name, const uint32_t* value) {
    writeOrNull(name, value, &REBOLoggerXmlGenBase::writeExecMode);
}
void REBOLoggerXmlGenBase::writeBptType(std::string_view name, int32_t value) {
    writeEnumeration(name, LoggedEnum::BptType, uint32_t(value));
}
void REBOLoggerXmlGenBase::writeBptConditionOperator(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::BptConditionOperator, value);
}
void REBOLoggerXmlGenBase::writeBptConfigure(std::string_view name, ruravi::REBOBptConfigure_t value) {
    writeEnumeration(name, LoggedEnum::BptConfigure, uint32_t(value));
}
void REBOLoggerXmlGenBase::writeExceptionAction(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::ExceptionAction, value);
}
void REBOLoggerXmlGenBase::writeRegAccessAttribute(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::RegAccessAttribute, value);
}
void REBOLoggerXmlGenBase::writeRegType(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::RegType, value);
}
void REBOLoggerXmlGenBase::writeRegDisplay(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::RegDisplay, value);
}
void REBOLoggerXmlGenBase::writeFactorySeverity(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::FactorySeverity, value);
}
void REBOLoggerXmlGenBase::writeFactoryErrorCode(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::FactoryErrorCode, value);
}
void REBOLoggerXmlGenBase::writeMemReadWrite(std::string_view name, uint32_t kind) {
    writeEnumeration(name, LoggedEnum::MemReadWrite, kind);
}
void REBOLoggerXmlGenBase::writeDisassemblerType(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::DisassemblerType, value);
}
void REBOLoggerXmlGenBase::writeDisassemblerStatus(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::DisassemblerStatus, value);
}
void REBOLoggerXmlGenBase::writeInstructionType(std::string_view name, uint32_t value) {
    writeEnumeration(name, LoggedEnum::DisassemblerInstructionType, value);
}

// ---- Number arrays -------------------------------------------------------------------------------

template <class T>
void REBOLoggerXmlGenBase::writeNumberArray(std::string_view name, const T* values, uint32_t count, bool hex,
                                            std::string_view item, int width) {
    writeTag(name, true, true);
    if (!values) {
        writeNull(item.empty() ? name : item);
    } else {
        const std::string_view element = item.empty() ? std::string_view("value") : item;
        for (uint32_t i = 0; i < count; ++i) {
            if (hex)
                writeHex(element, uint64_t(values[i]), width);
            else
                writeUnsigned(element, uint64_t(values[i]));
        }
    }
    writeTag(name, false, true);
}

// An empty item name: items are "value" and the NULL marker carries the block's own name.
void REBOLoggerXmlGenBase::writeUInt8Array(std::string_view name, const uint8_t* values, uint32_t count, bool hex) {
    writeNumberArray(name, values, count, hex, {}, 2);
}
void REBOLoggerXmlGenBase::writeUInt32Array(std::string_view name, const uint32_t* values, uint32_t count,
                                            bool hex) {
    writeNumberArray(name, values, count, hex, {}, 8);
}
void REBOLoggerXmlGenBase::writeUInt64Array(std::string_view name, const uint64_t* values, uint32_t count,
                                            bool hex) {
    writeNumberArray(name, values, count, hex, "int", 16);
}

} // namespace REBO2Logger

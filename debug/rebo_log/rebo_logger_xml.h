#pragma once
// The XML call log of the debug-interface call logger: one file per logging proxy, named after the log
// name and the process id.  The writer numbers the calls, writes every call's frame (start tag with
// number, time and thread, return time, end tag) and the values of its parameters.
//
// While a call is in the target the file must stay a document any XML reader takes, even if the
// process dies: every burst of writing ends with a trailer that closes what is open, the next burst
// goes back over it, and the file is cut after it.  Calls that overlap (another thread, a callback
// of the target) are separated by "interrupted" and "continuing" comments.
//
// Not thread-safe: the proxy's mutex is held around every call.

#include "debug/rebo_log/xml_log_file.h"
#include "framework/component/rebo_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace REBO2Logger {

// What the log takes from the system.  Tests put fixed times, thread, host and process id here.
class XmlLogEnvironment {
public:
    virtual ~XmlLogEnvironment();
    // The wall clock.
    virtual void now(uint64_t& seconds, uint32_t& microseconds) const;
    // A wall-clock second as local time, "%Y-%m-%d %H:%M:%S".
    virtual std::string localTime(uint64_t seconds) const;
    // False when the name cannot be read (`name` then holds what was read, maybe nothing).
    virtual bool hostName(std::string& name) const;
    virtual uint32_t processId() const;
    // The low 32 bits of the calling thread's POSIX thread id.
    virtual uint32_t threadId() const;

    static const std::shared_ptr<const XmlLogEnvironment>& system();
};

// The enumerations the log writes by name.
enum class LoggedEnum : unsigned {
    ReturnStatus,
    ParameterDataType,
    ExecMode,
    BptType,
    BptConditionOperator,
    BptConfigure,
    ExceptionAction,
    RegAccessAttribute,
    RegType,
    RegDisplay,
    FactorySeverity,
    FactoryErrorCode,
    MemReadWrite,
    DisassemblerType,
    DisassemblerStatus,
    DisassemblerInstructionType,
};

// The lists the log writes: one row each of the list table (item name, item writer, NULL marker).
enum class LoggedList : unsigned {
    ParameterInfo,
    ParameterValue,
    ExecMode,
    ResetLevel,
    PipeStage,
    PipeStageField,
    RegGroup,
    RegInfo,
    OverlayId,
    RegValue,
    MemSpaceInfo,
    MemBlockInfo,
    BptDescription,
    ExceptionInfo,
};

// The proxy's lookup tables: names by memory-space id or register number, cache descriptions.
using LoggedNames = std::map<uint32_t, std::string>;
using LoggedCacheInfos = std::map<uint32_t, ruravi::REBOCacheInfo_t>;

// Type and count of a register (REBORegInfo_t::details).
using REBORegDetails = decltype(ruravi::REBORegInfo_t::details);

class REBOLoggerXmlGenBase {
public:
    REBOLoggerXmlGenBase(std::string logName, std::string version);
    virtual ~REBOLoggerXmlGenBase();
    REBOLoggerXmlGenBase(const REBOLoggerXmlGenBase&) = delete;
    REBOLoggerXmlGenBase& operator=(const REBOLoggerXmlGenBase&) = delete;

    // Before openLog: where times, thread, host and process id come from.
    void setEnvironment(std::shared_ptr<const XmlLogEnvironment> environment);
    // The proxy's tables, read (never changed) by the address and register-value writers; null: none.
    // They must outlive the writer's use of them.
    void setLookupTables(const LoggedNames* memSpaceNames, const LoggedNames* registerNames,
                         const LoggedCacheInfos* cacheInfos);

    // ---- The frame (virtual) ---------------------------------------------------------------------
    virtual void setKeepFileValid(bool keep);
    // Creates the file (LOGNAME-PID.xml in the working directory) and writes the header; a file that
    // cannot be created is reported on the standard error stream and logging then writes nothing.
    virtual void openLog();
    // The file's name as openLog made it (relative to the working directory); empty before.
    const std::string& fileName() const { return fileName_; }
    // Writes the root's end tag and closes the file.
    virtual void closeLog();
    // The temporary closing text: the root's end tag (atRoot), or the end tag of the call `name`
    // in the target followed by the root's end tag.  Flushes the file and cuts it there.
    virtual void writeTrailer(bool atRoot, std::string_view name);
    // Prepares the file for a new call element, with the "interrupted" comment when a call's element
    // is open.
    virtual void enterCall(std::string_view name);
    // Prepares the file for the results of a call that has returned: re-opens its element (with the
    // "continuing" comment when other calls began meanwhile) and writes its return time.
    virtual std::string returnFromCall(uint32_t callNum, std::string_view name);
    virtual void writeElapsedTime(std::string_view name, bool asElement);
    virtual void writeTag(std::string_view name, bool opening, bool lineEnd);
    virtual void openCallElement(std::string_view name);
    virtual void closeInlineElement(std::string_view name);
    virtual void writeIndent(bool opening);
    virtual void writeNull(std::string_view name);
    virtual void writePointer(std::string_view name, const void* pointer);
    virtual void incrementCallNumber();
    virtual uint32_t callNumber();

    // ---- Plain value writers ---------------------------------------------------------------------
    void writeUnsigned(std::string_view name, uint64_t value);
    void writeUnsignedOrNull(std::string_view name, const uint32_t* value);
    void writeBool(std::string_view name, bool value);
    void writeBoolOrNull(std::string_view name, const bool* value);
    void writeString(std::string_view name, std::string_view text);
    void writeCString(std::string_view name, const char* text);
    void writeHex(std::string_view name, uint64_t value, int width);
    void writeBytes16(std::string_view name, const uint8_t* bytes);
    void writeBptTriggerType(std::string_view name, unsigned flags);
    void writeEndianness(std::string_view name, uint8_t endianness);
    void writeBoolArray(std::string_view name, const bool* values, uint32_t count);
    void writeCharArray(std::string_view name, const char* values, uint32_t count);

    void closeElement(std::string_view name);
    void writeComment(std::string_view text);
    // A comment at the write position, inside the element being written.
    void writeNote(std::string_view text);
    std::string rootClosingTag() const;
    static std::string escapeChar(uint8_t byte);
    static std::string escapeText(std::string_view text);
    // The element-name rule: letters, '_', and '-', '.' or digits after the first character stay;
    // anything else becomes '_'; an empty name is "emptyIdent".
    static std::string elementName(std::string_view name);
    // The text of a breakpoint's trigger flags ("REBO_BPT_TRIGGER_ON_{READ, WRITE}").
    static std::string bptTriggerText(unsigned flags);
    // The text of a target's handled breakpoint kinds ("REBO_TARGET_FEATURE_BPT_{PROGRAM, MEMORY}").
    static std::string handledBreakpointsText(unsigned set);

    // ---- Enumerations --------------------------------------------------------------------------
    void writeReturnStatus(std::string_view name, uint32_t value);
    void writeParameterDataType(std::string_view name, uint32_t value);
    void writeExecMode(std::string_view name, uint32_t value);
    void writeExecModeOrNull(std::string_view name, const uint32_t* value);
    void writeBptType(std::string_view name, int32_t value);
    void writeBptConditionOperator(std::string_view name, uint32_t value);
    void writeBptConfigure(std::string_view name, ruravi::REBOBptConfigure_t value);
    void writeExceptionAction(std::string_view name, uint32_t value);
    void writeRegAccessAttribute(std::string_view name, uint32_t value);
    void writeRegType(std::string_view name, uint32_t value);
    void writeRegDisplay(std::string_view name, uint32_t value);
    void writeFactorySeverity(std::string_view name, uint32_t value);
    void writeFactoryErrorCode(std::string_view name, uint32_t value);
    void writeDisassemblerType(std::string_view name, uint32_t value);
    void writeDisassemblerStatus(std::string_view name, uint32_t value);
    void writeInstructionType(std::string_view name, uint32_t value);
    // Any of them by its table: the name, or the table's fallback text and the number.
    void writeEnumeration(std::string_view name, LoggedEnum which, uint32_t value);
    const std::vector<std::string>& factoryErrorNames() const { return factoryErrorNames_; }

    // ---- Number arrays ---------------------------------------------------------------------------
    void writeUInt8Array(std::string_view name, const uint8_t* values, uint32_t count, bool hex);
    void writeUInt32Array(std::string_view name, const uint32_t* values, uint32_t count, bool hex);
    void writeUInt64Array(std::string_view name, const uint64_t* values, uint32_t count, bool hex);

    // ---- Small records ---------------------------------------------------------------------------
    void writeParameterInfo(std::string_view name, const ruravi::REBOParameterInfo_t& info);
    void writeParameterInfoOrNull(std::string_view name, const ruravi::REBOParameterInfo_t* info);
    void writeParameterValue(std::string_view name, const ruravi::REBOParameterValue_t& value);
    void writeFactoryErrorMessage(std::string_view name, const ruravi::REBOFactoryErrorMessage_t& message);
    void writeFactoryErrorMessageOrNull(std::string_view name, const ruravi::REBOFactoryErrorMessage_t* message);
    void writeBptCondition(std::string_view name, const ruravi::REBOBptCondition_t& condition);
    void writeExecModeRecord(std::string_view name, const ruravi::REBOExecMode_t& mode);
    void writeResetLevel(std::string_view name, const ruravi::REBOResetLevel_t& level);
    void writePipeStage(std::string_view name, const ruravi::REBOPipeStageInfo_t& stage);
    void writePipeStageField(std::string_view name, const ruravi::REBOPipeStageFieldInfo_t& field);
    void writeRegGroup(const ruravi::REBORegGroup_t& group);
    void writeRegDetails(std::string_view name, const REBORegDetails& details);
    void writeRegSymbols(std::string_view name, uint32_t numSymbols, const char* const* symbols);

    // ---- Larger records --------------------------------------------------------------------------
    // Named after the space / block / register (the element-name rule applies).
    void writeMemSpaceInfo(const ruravi::REBOMemSpaceInfo_t& info);
    void writeMemBlockInfo(const ruravi::REBOMemBlockInfo_t& info);
    void writeRegInfo(const ruravi::REBORegInfo_t& info);
    void writeTargetFeatures(std::string_view name, const ruravi::REBOTargetFeatures_t* features);
    void writeHandledBreakpoints(std::string_view name, unsigned set);
    // Named after the register when registerNames knows it, else `name`.
    void writeRegValue(std::string_view name, const ruravi::REBOReg_t& value);
    // The space is shown by id and by its name in memSpaceNames.
    void writeAddress(std::string_view name, uint32_t spaceId, uint64_t addr);
    void writeAddressComplete(std::string_view name, const ruravi::REBOAddrComplete_t& address);
    void writeBptRequest(std::string_view name, const ruravi::REBOBptRequest_t* request);
    void writeBptDescription(std::string_view name, const ruravi::REBOBptDescription_t& description);
    void writeExceptionInfo(std::string_view name, const ruravi::REBOExceptionInfo_t& exception);
    void writeTargetInfo(std::string_view name, const ruravi::REBOTargetInfo_t& info);
    void writeTargetInfoOrNull(std::string_view name, const ruravi::REBOTargetInfo_t* info);
    void writeCacheInfo(std::string_view name, const ruravi::REBOCacheInfo_t* info);
    void writeMemReadWrite(std::string_view name, uint32_t kind);

    // ---- Lists: a block holding one element per item, or the list's NULL marker for a null array -------
    void writeParameterInfoList(std::string_view name, const ruravi::REBOParameterInfo_t* items, uint32_t count);
    void writeParameterValueList(std::string_view name, const ruravi::REBOParameterValue_t* items, uint32_t count);
    void writeExecModeList(std::string_view name, const ruravi::REBOExecMode_t* items, uint32_t count);
    void writeResetLevelList(std::string_view name, const ruravi::REBOResetLevel_t* items, uint32_t count);
    void writePipeStageList(std::string_view name, const ruravi::REBOPipeStageInfo_t* items, uint32_t count);
    void writePipeStageFieldList(std::string_view name, const ruravi::REBOPipeStageFieldInfo_t* items,
                                 uint32_t count);
    void writeRegGroupList(std::string_view name, const ruravi::REBORegGroup_t* items, uint32_t count);
    void writeRegInfoList(std::string_view name, const ruravi::REBORegInfo_t* items, uint32_t count);
    void writeOverlayIdList(std::string_view name, const uint32_t* items, uint32_t count);
    void writeRegValueList(std::string_view name, const ruravi::REBOReg_t* items, uint32_t count);
    void writeMemSpaceInfoList(std::string_view name, const ruravi::REBOMemSpaceInfo_t* items, uint32_t count);
    void writeMemBlockInfoList(std::string_view name, const ruravi::REBOMemBlockInfo_t* items, uint32_t count);
    void writeBptDescriptionList(std::string_view name, const ruravi::REBOBptDescription_t* items, uint32_t count);
    void writeExceptionInfoList(std::string_view name, const ruravi::REBOExceptionInfo_t* items, uint32_t count);

protected:
    // TIME: seconds since openLog, ".", six digits of microseconds, " s".
    std::string elapsedTime() const;
    void putName(std::string_view name);
    void putEscaped(std::string_view text);
    void putDecimal(uint64_t value);
    void putHex(uint64_t value, int width);
    // The start tag of a call that went on after others: "<NAME call_num="N">", depth + 1.
    void reopenCallElement(uint32_t callNum, std::string_view name);
    // The list family: `items` is an array of the row's item records.
    void writeList(std::string_view name, LoggedList which, const void* items, uint32_t count);
    // The value pointed at by `write`, or the NULL marker of the name.
    template <class T, class Write> void writeOrNull(std::string_view name, const T* value, Write write) {
        if (value)
            (this->*write)(name, *value);
        else
            writeNull(name);
    }
    template <class T> void writeNumberArray(std::string_view name, const T* values, uint32_t count, bool hex,
                                             std::string_view item, int width);

    std::string logName_;
    std::string fileName_;
    std::string version_;
    std::string lastTrailer_;
    XmlLogFile output_;
    bool keepFileValid_ = true;
    uint64_t savedPosition_ = 0;
    uint32_t callCounter_ = 0;
    uint32_t depth_ = 0;
    std::string currentCall_;
    bool callOpen_ = false;
    uint64_t startSeconds_ = 0;
    uint32_t startMicroseconds_ = 0;
    std::vector<std::string> factoryErrorNames_;
    const LoggedNames* memSpaceNames_ = nullptr;
    const LoggedNames* registerNames_ = nullptr;
    const LoggedCacheInfos* cacheInfos_ = nullptr;

    std::shared_ptr<const XmlLogEnvironment> environment_;
    std::string rootName_;         // LOGNAME-PID under the element-name rule
    std::string rootClosing_;      // "</" rootName_ ">\n"
    size_t trailerCallPart_ = 0;   // length of the call's end tag at the start of the last trailer
};

// Call elements with the calling thread and, for a disassembler, its address.
class REBOLoggerXmlGenRunBase : public REBOLoggerXmlGenBase {
public:
    using REBOLoggerXmlGenBase::REBOLoggerXmlGenBase;

    void openCallElement(std::string_view name) override;
    // The three-line start tag; the address is written when it is not 0.
    virtual void openCallElementWithThread(std::string_view name, uint64_t disassemblerAddress);
    // enterCall, the next call number, the start tag; gives the call's number.
    virtual uint32_t beginCall(std::string_view name);
};

class REBO2LoggerXmlGenRun : public REBOLoggerXmlGenRunBase {
public:
    explicit REBO2LoggerXmlGenRun(std::string logName);
};

// Call elements without thread: a one-line start tag.
class REBO2LoggerXmlGenConnect : public REBOLoggerXmlGenBase {
public:
    explicit REBO2LoggerXmlGenConnect(std::string logName);
};

} // namespace REBO2Logger

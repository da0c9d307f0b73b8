// The record and list writers of the XML call log.  Each record is a table of its children (element
// name, how the field is written) and one loop writes them all; each list is a row of the list table
// (item name, item writer, NULL marker) and one loop writes them all.

#include "debug/rebo_log/rebo_logger_xml.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <type_traits>

namespace REBO2Logger {
namespace {

using Writer = REBOLoggerXmlGenBase;

template <class T> struct MemberTraits;
template <class R, class V> struct MemberTraits<V R::*> {
    using Record = R;
    using Value = V;
};
template <auto M> using RecordOf = typename MemberTraits<decltype(M)>::Record;
template <auto M> using ValueOf = typename MemberTraits<decltype(M)>::Value;

// Text fields are read up to their NUL and never past the field: an output array logged before the
// target filled it may hold no NUL at all.
template <size_t N> std::string_view fieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// One child element of a record.
template <class R> struct Child {
    const char* name;
    void (*write)(Writer&, std::string_view, const R&);
};

// The field handed to one of the writer's (name, value) writers.
template <auto M, auto Write> constexpr Child<RecordOf<M>> child(const char* name) {
    return {name, [](Writer& w, std::string_view n, const RecordOf<M>& r) { std::invoke(Write, w, n, r.*M); }};
}

// Decimal; a signed field is written as the unsigned number of its own width.
template <auto M> constexpr Child<RecordOf<M>> decimal(const char* name) {
    return {name, [](Writer& w, std::string_view n, const RecordOf<M>& r) {
                using V = ValueOf<M>;
                if constexpr (std::is_signed_v<V>)
                    w.writeUnsigned(n, uint64_t(std::make_unsigned_t<V>(r.*M)));
                else
                    w.writeUnsigned(n, uint64_t(r.*M));
            }};
}

// Decimal of the 32-bit value taken as signed and widened to 64 bits (-1 is 2^64 - 1).
template <auto M> constexpr Child<RecordOf<M>> signExtended(const char* name) {
    return {name, [](Writer& w, std::string_view n, const RecordOf<M>& r) {
                w.writeUnsigned(n, uint64_t(int64_t(int32_t(r.*M))));
            }};
}

// "true" for any value other than 0.
template <auto M> constexpr Child<RecordOf<M>> flag(const char* name) {
    return {name, [](Writer& w, std::string_view n, const RecordOf<M>& r) { w.writeBool(n, r.*M != 0); }};
}

template <auto M> constexpr Child<RecordOf<M>> text(const char* name) {
    return {name, [](Writer& w, std::string_view n, const RecordOf<M>& r) { w.writeString(n, fieldText(r.*M)); }};
}

// "0x" and all 64 bits as 16 digits.
template <auto M> constexpr Child<RecordOf<M>> hex16(const char* name) {
    return {name, [](Writer& w, std::string_view n, const RecordOf<M>& r) { w.writeHex(n, uint64_t(r.*M), 16); }};
}

// Every entry of a fixed array, in decimal.
template <auto M> constexpr Child<RecordOf<M>> allEntries(const char* name) {
    return {name, [](Writer& w, std::string_view n, const RecordOf<M>& r) {
                w.writeUInt32Array(n, r.*M, uint32_t(std::size(r.*M)), false);
            }};
}

template <class R, size_t N> void writeRecord(Writer& w, std::string_view name, const R& record,
                                              const Child<R> (&children)[N]) {
    w.writeTag(name, true, true);
    for (const Child<R>& c : children) c.write(w, c.name, record);
    w.writeTag(name, false, true);
}

template <class R, size_t N> void writeRecordOrNull(Writer& w, std::string_view name, const R* record,
                                                    const Child<R> (&children)[N]) {
    if (record)
        writeRecord(w, name, *record, children);
    else
        w.writeNull(name);
}

// ---- Record layouts ------------------------------------------------------------------------------

using namespace ruravi;

const Child<REBOParameterInfo_t> kParameterInfo[] = {
    decimal<&REBOParameterInfo_t::id>("id"),
    text<&REBOParameterInfo_t::name>("name"),
    child<&REBOParameterInfo_t::dataType, &Writer::writeParameterDataType>("dataType"),
    text<&REBOParameterInfo_t::description>("description"),
    decimal<&REBOParameterInfo_t::isRunTime>("isRunTime"),
    decimal<&REBOParameterInfo_t::minValue>("minValue"),
    decimal<&REBOParameterInfo_t::maxValue>("maxValue"),
    decimal<&REBOParameterInfo_t::defaultValue>("defaultValue"),
    text<&REBOParameterInfo_t::defaultString>("defaultString"),
};

const Child<REBOParameterValue_t> kParameterValue[] = {
    decimal<&REBOParameterValue_t::parameterID>("parameterID"),
    child<&REBOParameterValue_t::dataType, &Writer::writeParameterDataType>("dataType"),
    decimal<&REBOParameterValue_t::intValue>("intValue"),
    text<&REBOParameterValue_t::stringValue>("stringValue"),
};

const Child<REBOFactoryErrorMessage_t> kFactoryErrorMessage[] = {
    child<&REBOFactoryErrorMessage_t::errorCode, &Writer::writeFactoryErrorCode>("errorCode"),
    decimal<&REBOFactoryErrorMessage_t::erroneousParameterId>("erroneousParameterId"),
    text<&REBOFactoryErrorMessage_t::message>("message"),
    child<&REBOFactoryErrorMessage_t::severity, &Writer::writeFactorySeverity>("severity"),
};

const Child<REBOBptCondition_t> kBptCondition[] = {
    child<&REBOBptCondition_t::conditionOperator, &Writer::writeBptConditionOperator>("conditionOperator"),
    decimal<&REBOBptCondition_t::comparisonValue>("comparisonValue"),
    decimal<&REBOBptCondition_t::threadID>("threadID"),
    decimal<&REBOBptCondition_t::ignoreCount>("ignoreCount"),
    decimal<&REBOBptCondition_t::bitwidth>("bitwidth"),
};

const Child<REBOExecMode_t> kExecMode[] = {
    child<&REBOExecMode_t::number, &Writer::writeExecMode>("number"),
    text<&REBOExecMode_t::name>("name"),
};

const Child<REBOResetLevel_t> kResetLevel[] = {
    decimal<&REBOResetLevel_t::number>("number"),
    text<&REBOResetLevel_t::name>("name"),
};

// The stage's further value is not logged.
const Child<REBOPipeStageInfo_t> kPipeStage[] = {
    decimal<&REBOPipeStageInfo_t::id>("id"),
    text<&REBOPipeStageInfo_t::name>("name"),
    decimal<&REBOPipeStageInfo_t::contentInfoRegisterId>("contentInfoRegisterId"),
};

const Child<REBOPipeStageFieldInfo_t> kPipeStageField[] = {
    decimal<&REBOPipeStageFieldInfo_t::pipeStageId>("pipeStageId"),
    decimal<&REBOPipeStageFieldInfo_t::registerId>("registerId"),
};

// Named after the group; the name is not repeated as a child.
const Child<REBORegGroup_t> kRegGroup[] = {
    decimal<&REBORegGroup_t::groupID>("groupID"),
    text<&REBORegGroup_t::description>("description"),
    decimal<&REBORegGroup_t::numRegsInGroup>("numRegsInGroup"),
};

const Child<REBORegDetails> kRegDetails[] = {
    child<&REBORegDetails::type, &Writer::writeRegType>("type"),
    decimal<&REBORegDetails::count>("count"),
};

const Child<REBOMemSpaceInfo_t> kMemSpaceInfo[] = {
    text<&REBOMemSpaceInfo_t::description>("description"),
    decimal<&REBOMemSpaceInfo_t::memSpaceId>("memSpaceId"),
    decimal<&REBOMemSpaceInfo_t::bitsPerMau>("bitsPerMau"),
    hex16<&REBOMemSpaceInfo_t::maxAddress>("maxAddress"),
    decimal<&REBOMemSpaceInfo_t::nrMemBlocks>("nrMemBlocks"),
    decimal<&REBOMemSpaceInfo_t::isProgramMemory>("isProgramMemory"),
    decimal<&REBOMemSpaceInfo_t::minAddress>("minAddress"),
    flag<&REBOMemSpaceInfo_t::isVirtualMemory>("isVirtualMemory"),
    flag<&REBOMemSpaceInfo_t::isCache>("isCache"),
    child<&REBOMemSpaceInfo_t::endianness, &Writer::writeEndianness>("endianness"),
    decimal<&REBOMemSpaceInfo_t::invariance>("invariance"),
    decimal<&REBOMemSpaceInfo_t::dwarfMemSpaceId>("dwarfMemSpaceId"),
    decimal<&REBOMemSpaceInfo_t::canonicalMemoryNumber>("canonicalMemoryNumber"),
};

const Child<REBOMemBlockInfo_t> kMemBlockInfo[] = {
    text<&REBOMemBlockInfo_t::description>("description"),
    decimal<&REBOMemBlockInfo_t::id>("id"),
    decimal<&REBOMemBlockInfo_t::parentID>("parentID"),
    hex16<&REBOMemBlockInfo_t::startAddr>("startAddr"),
    hex16<&REBOMemBlockInfo_t::endAddr>("endAddr"),
    decimal<&REBOMemBlockInfo_t::cyclesToAccess>("cyclesToAccess"),
    child<&REBOMemBlockInfo_t::readWrite, &Writer::writeMemReadWrite>("readWrite"),
    allEntries<&REBOMemBlockInfo_t::supportedMultiplesOfMAU>("supportedMultiplesOfMAU"),
    child<&REBOMemBlockInfo_t::endianness, &Writer::writeEndianness>("endianness"),
    decimal<&REBOMemBlockInfo_t::invariance>("invariance"),
};

const Child<REBOTargetFeatures_t> kTargetFeatures[] = {
    text<&REBOTargetFeatures_t::targetName>("targetName"),
    text<&REBOTargetFeatures_t::targetVersion>("targetVersion"),
    decimal<&REBOTargetFeatures_t::nrBreakpointsAvailable>("nrBreakpointsAvailable"),
    decimal<&REBOTargetFeatures_t::fOverlaySupportAvailable>("fOverlaySupportAvailable"),
    decimal<&REBOTargetFeatures_t::fProfilingAvailable>("fProfilingAvailable"),
    decimal<&REBOTargetFeatures_t::nrResetLevels>("nrResetLevels"),
    decimal<&REBOTargetFeatures_t::nrExecModes>("nrExecModes"),
    decimal<&REBOTargetFeatures_t::nrExceptions>("nrExceptions"),
    decimal<&REBOTargetFeatures_t::nrMemSpaces>("nrMemSpaces"),
    decimal<&REBOTargetFeatures_t::nrRegisterGroups>("nrRegisterGroups"),
    decimal<&REBOTargetFeatures_t::nrPipeStages>("nrPipeStages"),
    decimal<&REBOTargetFeatures_t::nPCRegNum>("nPCRegNum"),
    child<&REBOTargetFeatures_t::handledBreakpoints, &Writer::writeHandledBreakpoints>("handledBreakpoints"),
    decimal<&REBOTargetFeatures_t::nrOfHWThreads>("nrOfHWThreads"),
    child<&REBOTargetFeatures_t::nExtendedTargetFeaturesRegNumValid, &Writer::writeBool>(
        "nExtendedTargetFeaturesRegNumValid"),
    decimal<&REBOTargetFeatures_t::nExtendedTargetFeaturesRegNum>("nExtendedTargetFeaturesRegNum"),
    text<&REBOTargetFeatures_t::canonicalRegisterDescription>("canonicalRegisterDescription"),
    text<&REBOTargetFeatures_t::canonicalMemoryDescription>("canonicalMemoryDescription"),
    decimal<&REBOTargetFeatures_t::canCompleteMultipleInstructionsPerCycle>("canCompleteMultipleInstructionsPerCycle"),
};

// Named after the register (or the caller's name).
const Child<REBOReg_t> kRegValue[] = {
    decimal<&REBOReg_t::regNumber>("regNumber"),
    {"bytes", [](Writer& w, std::string_view n, const REBOReg_t& r) { w.writeBytes16(n, r.bytes); }},
    decimal<&REBOReg_t::offset128>("offset128"),
    child<&REBOReg_t::isUndefined, &Writer::writeBool>("isUndefined"),
    child<&REBOReg_t::attribute, &Writer::writeRegAccessAttribute>("attribute"),
};

const Child<REBOAddrComplete_t> kAddressComplete[] = {
    decimal<&REBOAddrComplete_t::overlay>("overlay"),
    {"location", [](Writer& w, std::string_view n, const REBOAddrComplete_t& a) {
         w.writeAddress(n, a.location.space, a.location.addr);
     }},
};

const Child<REBOBptRequest_t> kBptRequest[] = {
    child<&REBOBptRequest_t::address, &Writer::writeAddressComplete>("address"),
    decimal<&REBOBptRequest_t::sizeOfAddressRange>("sizeOfAddressRange"),
    decimal<&REBOBptRequest_t::enabled>("enabled"),
    text<&REBOBptRequest_t::conditions>("conditions"),
    child<&REBOBptRequest_t::useFormalCondition, &Writer::writeBool>("useFormalCondition"),
    child<&REBOBptRequest_t::formalCondition, &Writer::writeBptCondition>("formalCondition"),
    {"type", [](Writer& w, std::string_view n, const REBOBptRequest_t& r) { w.writeBptType(n, int32_t(r.type)); }},
    decimal<&REBOBptRequest_t::regNumber>("regNumber"),
    decimal<&REBOBptRequest_t::temporary>("temporary"),
    child<&REBOBptRequest_t::triggerType, &Writer::writeBptTriggerType>("triggerType"),
    flag<&REBOBptRequest_t::continueExecution>("continueExecution"),
};

const Child<REBOBptDescription_t> kBptDescription[] = {
    decimal<&REBOBptDescription_t::bptNumber>("bptNumber"),
    {"bptInfo", [](Writer& w, std::string_view n, const REBOBptDescription_t& d) { w.writeBptRequest(n, &d.bptInfo); }},
};

const Child<REBOExceptionInfo_t> kExceptionInfo[] = {
    decimal<&REBOExceptionInfo_t::number>("number"),
    text<&REBOExceptionInfo_t::name>("name"),
    {"vector", [](Writer& w, std::string_view n, const REBOExceptionInfo_t& e) {
         w.writeAddress(n, e.vector.space, e.vector.addr);
     }},
};

// The symbol entries themselves are never written.
void writeSymbolsChild(Writer& w, std::string_view n, const REBORegInfo_t& r) {
    if (r.display == REBO_REGTYPE_SYMBOL)
        w.writeRegSymbols(n, r.symbols.count, r.symbols.symbols);
    else
        w.writeString(n, "Register is not of type REBO_REGTYPE_SYMBOL");
}

// Named after the register; the name is not repeated as a child.
const Child<REBORegInfo_t> kRegInfo[] = {
    text<&REBORegInfo_t::description>("description"),
    decimal<&REBORegInfo_t::regNumber>("regNumber"),
    decimal<&REBORegInfo_t::bitsWide>("bitsWide"),
    signExtended<&REBORegInfo_t::hasSideEffects>("hasSideEffects"),
    child<&REBORegInfo_t::details, &Writer::writeRegDetails>("details"),
    child<&REBORegInfo_t::display, &Writer::writeRegDisplay>("display"),
    {"symbols", &writeSymbolsChild},
    text<&REBORegInfo_t::fpFormat>("fpFormat"),
    decimal<&REBORegInfo_t::lsbOffset>("lsbOffset"),
    decimal<&REBORegInfo_t::dwarfIndex>("dwarfIndex"),
    child<&REBORegInfo_t::isProfiled, &Writer::writeBool>("isProfiled"),
    child<&REBORegInfo_t::isPipeStageField, &Writer::writeBool>("isPipeStageField"),
    decimal<&REBORegInfo_t::threadID>("threadID"),
    child<&REBORegInfo_t::attribute, &Writer::writeRegAccessAttribute>("attribute"),
    decimal<&REBORegInfo_t::canonicalRegisterNumber>("canonicalRegisterNumber"),
};

const Child<REBOTargetInfo_t> kTargetInfo[] = {
    decimal<&REBOTargetInfo_t::id>("id"),
    text<&REBOTargetInfo_t::targetName>("targetName"),
    text<&REBOTargetInfo_t::instanceName>("instanceName"),
    text<&REBOTargetInfo_t::version>("version"),
    text<&REBOTargetInfo_t::description>("description"),
    text<&REBOTargetInfo_t::componentType>("componentType"),
    decimal<&REBOTargetInfo_t::numberOfParameters>("numberOfParameters"),
    flag<&REBOTargetInfo_t::executesSoftware>("executesSoftware"),
    decimal<&REBOTargetInfo_t::isHardwareModel>("isHardwareModel"),
    text<&REBOTargetInfo_t::systemName>("systemName"),
    decimal<&REBOTargetInfo_t::systemID>("systemID"),
    text<&REBOTargetInfo_t::systemDescription>("systemDescription"),
    flag<&REBOTargetInfo_t::canRunInBackground>("canRunInBackground"),
};

const Child<REBOCacheInfo_t> kCacheInfo[] = {
    decimal<&REBOCacheInfo_t::cacheLineSize>("cacheLineSize"),
    decimal<&REBOCacheInfo_t::cacheTagBits>("cacheTagBits"),
    decimal<&REBOCacheInfo_t::associativity>("associativity"),
    child<&REBOCacheInfo_t::writeThrough, &Writer::writeBool>("writeThrough"),
};

// ---- Lists ---------------------------------------------------------------------------------------

struct ListRow {
    const char* item;       // element name of each item; the item writer may name it itself
    const char* nullMarker; // the single element of a list given as a null array
    size_t itemSize;
    void (*write)(Writer&, std::string_view item, const void* entry);
};

// `Write` is a writer of (name, item), or of (item) alone when the item names its own element.
template <class T, auto Write> constexpr ListRow listRow(const char* item, const char* nullMarker) {
    return {item, nullMarker, sizeof(T), [](Writer& w, std::string_view n, const void* entry) {
                const T& value = *static_cast<const T*>(entry);
                if constexpr (std::is_invocable_v<decltype(Write), Writer&, std::string_view, const T&>)
                    std::invoke(Write, w, n, value);
                else
                    std::invoke(Write, w, value);
            }};
}

void writeParameterNamedAfterItself(Writer& w, std::string_view, const REBOParameterInfo_t& info) {
    w.writeParameterInfo(fieldText(info.name), info);
}

// In the order of LoggedList.
constexpr ListRow kLists[] = {
    listRow<REBOParameterInfo_t, &writeParameterNamedAfterItself>("", "param"),
    listRow<REBOParameterValue_t, &Writer::writeParameterValue>("parameterValue", "parameterValue"),
    listRow<REBOExecMode_t, &Writer::writeExecModeRecord>("execMode", "execMode"),
    listRow<REBOResetLevel_t, &Writer::writeResetLevel>("resetLevel", "resetLevel"),
    listRow<REBOPipeStageInfo_t, &Writer::writePipeStage>("pipeStage", "pipeStages"),
    listRow<REBOPipeStageFieldInfo_t, &Writer::writePipeStageField>("pipeStageField", "pipeStageFields"),
    listRow<REBORegGroup_t, &Writer::writeRegGroup>("", "regGroup"),
    listRow<REBORegInfo_t, &Writer::writeRegInfo>("", "regInfo"),
    listRow<uint32_t, &Writer::writeUnsigned>("overlayId", "overlayId"),
    listRow<REBOReg_t, &Writer::writeRegValue>("reg", "reg"),
    listRow<REBOMemSpaceInfo_t, &Writer::writeMemSpaceInfo>("", "memSpaceInfo"),
    listRow<REBOMemBlockInfo_t, &Writer::writeMemBlockInfo>("", "memBlockInfo"),
    listRow<REBOBptDescription_t, &Writer::writeBptDescription>("breakpoints", "breakpoints"),
    listRow<REBOExceptionInfo_t, &Writer::writeExceptionInfo>("exception", "exception"),
};
static_assert(std::size(kLists) == size_t(LoggedList::ExceptionInfo) + 1, "one row per list");

template <LoggedList L, class T> constexpr bool itemsOf() {
    return kLists[size_t(L)].itemSize == sizeof(T);
}

// A name from one of the proxy's tables; empty when the table, the entry or its name is missing.
std::string_view knownName(const LoggedNames* table, uint32_t key) {
    if (!table) return {};
    const auto found = table->find(key);
    return found == table->end() ? std::string_view() : std::string_view(found->second);
}

} // namespace

// ---- Small records -------------------------------------------------------------------------------

void REBOLoggerXmlGenBase::writeParameterInfo(std::string_view name, const ruravi::REBOParameterInfo_t& info) {
    writeRecord(*this, name, info, kParameterInfo);
}
void REBOLoggerXmlGenBase::writeParameterInfoOrNull(std::string_view name, const ruravi::REBOParameterInfo_t* info) {
    writeRecordOrNull(*this, name, info, kParameterInfo);
}
void REBOLoggerXmlGenBase::writeParameterValue(std::string_view name, const ruravi::REBOParameterValue_t& value) {
    writeRecord(*this, name, value, kParameterValue);
}
void REBOLoggerXmlGenBase::writeFactoryErrorMessage(std::string_view name,
                                                    const ruravi::REBOFactoryErrorMessage_t& message) {
    writeRecord(*this, name, message, kFactoryErrorMessage);
}
void REBOLoggerXmlGenBase::writeFactoryErrorMessageOrNull(std::string_view name,
                                                          const ruravi::REBOFactoryErrorMessage_t* message) {
    writeRecordOrNull(*this, name, message, kFactoryErrorMessage);
}
void REBOLoggerXmlGenBase::writeBptCondition(std::string_view name, const ruravi::REBOBptCondition_t& condition) {
    writeRecord(*this, name, condition, kBptCondition);
}
void REBOLoggerXmlGenBase::writeExecModeRecord(std::string_view name, const ruravi::REBOExecMode_t& mode) {
    writeRecord(*this, name, mode, kExecMode);
}
void REBOLoggerXmlGenBase::writeResetLevel(std::string_view name, const ruravi::REBOResetLevel_t& level) {
    writeRecord(*this, name, level, kResetLevel);
}
void REBOLoggerXmlGenBase::writePipeStage(std::string_view name, const ruravi::REBOPipeStageInfo_t& stage) {
    writeRecord(*this, name, stage, kPipeStage);
}
void REBOLoggerXmlGenBase::writePipeStageField(std::string_view name, const ruravi::REBOPipeStageFieldInfo_t& field) {
    writeRecord(*this, name, field, kPipeStageField);
}
void REBOLoggerXmlGenBase::writeRegGroup(const ruravi::REBORegGroup_t& group) {
    writeRecord(*this, fieldText(group.name), group, kRegGroup);
}
void REBOLoggerXmlGenBase::writeRegDetails(std::string_view name, const REBORegDetails& details) {
    writeRecord(*this, name, details, kRegDetails);
}

void REBOLoggerXmlGenBase::writeRegSymbols(std::string_view name, uint32_t numSymbols, const char* const* symbols) {
    writeTag(name, true, true);
    writeUnsigned("numSymbols", numSymbols);
    if (!symbols) writeNull("Symbols");
    writeTag(name, false, true);
}

// ---- Larger records ------------------------------------------------------------------------------

void REBOLoggerXmlGenBase::writeMemSpaceInfo(const ruravi::REBOMemSpaceInfo_t& info) {
    writeRecord(*this, fieldText(info.memSpaceName), info, kMemSpaceInfo);
}
void REBOLoggerXmlGenBase::writeMemBlockInfo(const ruravi::REBOMemBlockInfo_t& info) {
    writeRecord(*this, fieldText(info.name), info, kMemBlockInfo);
}
void REBOLoggerXmlGenBase::writeRegInfo(const ruravi::REBORegInfo_t& info) {
    writeRecord(*this, fieldText(info.name), info, kRegInfo);
}
void REBOLoggerXmlGenBase::writeTargetFeatures(std::string_view name, const ruravi::REBOTargetFeatures_t* features) {
    writeRecordOrNull(*this, name, features, kTargetFeatures);
}
void REBOLoggerXmlGenBase::writeHandledBreakpoints(std::string_view name, unsigned set) {
    writeString(name, handledBreakpointsText(set));
}

void REBOLoggerXmlGenBase::writeRegValue(std::string_view name, const ruravi::REBOReg_t& value) {
    const std::string_view known = knownName(registerNames_, value.regNumber);
    writeRecord(*this, known.empty() ? name : known, value, kRegValue);
}

void REBOLoggerXmlGenBase::writeAddress(std::string_view name, uint32_t spaceId, uint64_t addr) {
    const std::string_view known = knownName(memSpaceNames_, spaceId);
    writeTag(name, true, true);
    writeUnsigned("spaceId", spaceId);
    writeString("spaceName", known.empty() ? std::string_view("unknown memSpaceInfo") : known);
    writeHex("addr", addr, 16);
    writeTag(name, false, true);
}

void REBOLoggerXmlGenBase::writeAddressComplete(std::string_view name, const ruravi::REBOAddrComplete_t& address) {
    writeRecord(*this, name, address, kAddressComplete);
}
void REBOLoggerXmlGenBase::writeBptRequest(std::string_view name, const ruravi::REBOBptRequest_t* request) {
    writeRecordOrNull(*this, name, request, kBptRequest);
}
void REBOLoggerXmlGenBase::writeBptDescription(std::string_view name,
                                               const ruravi::REBOBptDescription_t& description) {
    writeRecord(*this, name, description, kBptDescription);
}
void REBOLoggerXmlGenBase::writeExceptionInfo(std::string_view name, const ruravi::REBOExceptionInfo_t& exception) {
    writeRecord(*this, name, exception, kExceptionInfo);
}
void REBOLoggerXmlGenBase::writeTargetInfo(std::string_view name, const ruravi::REBOTargetInfo_t& info) {
    writeRecord(*this, name, info, kTargetInfo);
}
void REBOLoggerXmlGenBase::writeTargetInfoOrNull(std::string_view name, const ruravi::REBOTargetInfo_t* info) {
    writeRecordOrNull(*this, name, info, kTargetInfo);
}
void REBOLoggerXmlGenBase::writeCacheInfo(std::string_view name, const ruravi::REBOCacheInfo_t* info) {
    writeRecordOrNull(*this, name, info, kCacheInfo);
}

// ---- Lists ---------------------------------------------------------------------------------------

void REBOLoggerXmlGenBase::writeList(std::string_view name, LoggedList which, const void* items, uint32_t count) {
    const ListRow& row = kLists[size_t(which)];
    writeTag(name, true, true);
    if (!items) {
        writeNull(row.nullMarker);
    } else {
        const char* entry = static_cast<const char*>(items);
        for (uint32_t i = 0; i < count; ++i, entry += row.itemSize) row.write(*this, row.item, entry);
    }
    writeTag(name, false, true);
}

#define VL_LIST_WRITER(Operation, Which, Item)                                                                 \
    void REBOLoggerXmlGenBase::Operation(std::string_view name, const Item* items, uint32_t count) {           \
        static_assert(itemsOf<LoggedList::Which, Item>(), "the list's row takes these items");                 \
        writeList(name, LoggedList::Which, items, count);                                                      \
    }

VL_LIST_WRITER(writeParameterInfoList, ParameterInfo, ruravi::REBOParameterInfo_t)
VL_LIST_WRITER(writeParameterValueList, ParameterValue, ruravi::REBOParameterValue_t)
VL_LIST_WRITER(writeExecModeList, ExecMode, ruravi::REBOExecMode_t)
VL_LIST_WRITER(writeResetLevelList, ResetLevel, ruravi::REBOResetLevel_t)
VL_LIST_WRITER(writePipeStageList, PipeStage, ruravi::REBOPipeStageInfo_t)
VL_LIST_WRITER(writePipeStageFieldList, PipeStageField, ruravi::REBOPipeStageFieldInfo_t)
VL_LIST_WRITER(writeRegGroupList, RegGroup, ruravi::REBORegGroup_t)
VL_LIST_WRITER(writeRegInfoList, RegInfo, ruravi::REBORegInfo_t)
VL_LIST_WRITER(writeOverlayIdList, OverlayId, uint32_t)
VL_LIST_WRITER(writeRegValueList, RegValue, ruravi::REBOReg_t)
VL_LIST_WRITER(writeMemSpaceInfoList, MemSpaceInfo, ruravi::REBOMemSpaceInfo_t)
VL_LIST_WRITER(writeMemBlockInfoList, MemBlockInfo, ruravi::REBOMemBlockInfo_t)
VL_LIST_WRITER(writeBptDescriptionList, BptDescription, ruravi::REBOBptDescription_t)
VL_LIST_WRITER(writeExceptionInfoList, ExceptionInfo, ruravi::REBOExceptionInfo_t)

#undef VL_LIST_WRITER

} // namespace REBO2Logger

#include "debug/tolvi_adapter/rebo_tolvi_adapter.h"

#include "debug/tolvi/builder/tolvi_instance_builder.h"
#include "debug/tolvi/services/tolvi_instance_checkpoint.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_instance_memory.h"
#include "debug/tolvi/tolvi_error_codes.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi_adapter/record_batches.h"
#include "framework/checkpoint/checkpoint_interface.h"
#include "framework/checkpoint/scx_stream_interface.h"
#include "framework/component/rebo.h"
#include "framework/component/scheduler_interface.h"
#include "framework/trace/yol_trace_interface.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

namespace vk {

using tolvi::r0main::EnumElementInfo;
using tolvi::r0main::MemoryReadResult;
using tolvi::r0main::MemorySpaceInfo;
using tolvi::r0main::MemoryWriteResult;
using tolvi::r0main::ResourceEntry;
using tolvi::r0main::ResourceInfo;
using tolvi::r0main::ResourceReadResult;
using tolvi::r0main::ResourceWriteValue;
using tolvi::r0main::TolviErrorCode;
using tolvi::r0main::TolviInstanceBuilder;
using tolvi::r0main::TolviValue;
using tolvi::r0main::TolviValueMap;

namespace {

constexpr uint32_t kBatch = 100;
constexpr uint32_t kReadFailed = tolvi::r0main::E_error_reading_resource;
constexpr uint32_t kWriteFailed = tolvi::r0main::E_error_writing_resource;
// offset128 is 16 bits wide: no register value has more chunks than this.
constexpr uint64_t kMaxChunks = uint64_t(1) << 16;

template <size_t N> std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

uint64_t wordsOf(const ResourceInfo& info) {
    return info.bitWidth / 64 + (info.bitWidth % 64 != 0 ? 1 : 0);
}
uint64_t chunksOf(const ResourceInfo& info) {
    return info.bitWidth / 128 + (info.bitWidth % 128 != 0 ? 1 : 0);
}

// Word i of the value given to a write; a word the writer did not give counts as 0.
uint64_t givenWord(const ResourceInfo& info, const ResourceWriteValue& value, uint64_t i) {
    return value.data && i < wordsOf(info) ? value.data[i] : 0;
}

void putWord(uint8_t* bytes, uint64_t word) {
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(word >> (8 * i));
}
uint64_t getWord(const uint8_t* bytes) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word |= uint64_t(bytes[i]) << (8 * i);
    return word;
}

ruravi::REBOReg_t chunk(const ResourceInfo& info, uint64_t offset128) {
    ruravi::REBOReg_t reg;
    std::memset(&reg, 0, sizeof reg);
    reg.regNumber = uint32_t(info.subRscId);
    reg.offset128 = uint16_t(offset128);
    return reg;
}

ruravi::REBO& reboOf(void* adapter) {
    return *static_cast<REBOTolviAdapter*>(adapter)->rebo();
}

ruravi::REBOParameterValue_t parameterValue(const ResourceInfo& info, uint32_t dataType) {
    ruravi::REBOParameterValue_t value;
    std::memset(&value, 0, sizeof value);
    value.parameterID = uint32_t(info.subRscId);
    value.dataType = dataType;
    return value;
}

uint32_t numericParameterType(const ResourceInfo& info) {
    return info.bitWidth == 1 ? ruravi::REBO_PARAM_BOOL : ruravi::REBO_PARAM_INT;
}

uint32_t setParameter(ruravi::REBO& rebo, ruravi::REBOParameterValue_t& value) {
    // The component's error report is not passed on: the failure code says it.
    auto error = std::make_unique<ruravi::REBOFactoryErrorMessage_t>();
    std::memset(error.get(), 0, sizeof *error);
    error->erroneousParameterId = ruravi::REBOFactoryErrorMessage_t::kNoParameter;
    return rebo.REBOSetParameters(1, &value, error.get()) == ruravi::REBO_STATUS_OK ? 0 : kWriteFailed;
}

// The parameter delegates' work on the debug interface that keeps the parameter.
uint32_t readNumericParameter(ruravi::REBO& rebo, const ResourceInfo& info, ResourceReadResult& result) {
    ruravi::REBOParameterValue_t value = parameterValue(info, numericParameterType(info));
    uint32_t read = 0;
    if (rebo.REBOGetParameterValues(1, &read, &value) != ruravi::REBO_STATUS_OK) return kReadFailed;
    result.data.push_back(uint64_t(value.intValue));
    return 0;
}

uint32_t readTextParameter(ruravi::REBO& rebo, const ResourceInfo& info, ResourceReadResult& result) {
    ruravi::REBOParameterValue_t value = parameterValue(info, ruravi::REBO_PARAM_STRING);
    uint32_t read = 0;
    if (rebo.REBOGetParameterValues(1, &read, &value) != ruravi::REBO_STATUS_OK) return kReadFailed;
    result.strings.push_back(fieldText(value.stringValue));
    return 0;
}

uint32_t writeNumericParameter(ruravi::REBO& rebo, const ResourceInfo& info, const ResourceWriteValue& value) {
    ruravi::REBOParameterValue_t parameter = parameterValue(info, numericParameterType(info));
    parameter.intValue = int64_t(givenWord(info, value, 0));
    return setParameter(rebo, parameter);
}

uint32_t writeTextParameter(ruravi::REBO& rebo, const ResourceInfo& info, const ResourceWriteValue& value) {
    ruravi::REBOParameterValue_t parameter = parameterValue(info, ruravi::REBO_PARAM_STRING);
    if (value.str) {
        const size_t length = std::min<size_t>(value.str->size(), sizeof parameter.stringValue - 1);
        std::memcpy(parameter.stringValue, value.str->data(), length);
    }
    return setParameter(rebo, parameter);
}

// The cleared bits above the width of the last of the words.
void clearAbove(std::vector<uint64_t>& words, uint64_t bitWidth) {
    words.resize(size_t(bitWidth / 64 + (bitWidth % 64 != 0 ? 1 : 0)));
    if (bitWidth % 64 != 0 && !words.empty()) words.back() &= (uint64_t(1) << (bitWidth % 64)) - 1;
}

std::string symbolText(const ruravi::REBORegInfo_t& reg, uint32_t i) {
    const char* text = reg.symbols.symbols ? reg.symbols.symbols[i] : nullptr;
    if (!text)
        throw std::logic_error("register " + fieldText(reg.name) + ": symbol " + std::to_string(i) +
                               " has no text");
    return text;
}

} // namespace

REBOTolviAdapter::REBOTolviAdapter(tolvi::r0main::TolviInstance* instance, ruravi::CAInterface* target,
                                   v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                                   const ruravi::REBOTargetInfo_t* info,
                                   const std::vector<InheritedParameter>& inherited)
    : instance_(instance), scheduler_(scheduler) {
    if (target) {
        rebo_ = static_cast<ruravi::REBO*>(target->ObtainInterface("ruravi.REBO2", 0, nullptr));
        trace_ = static_cast<YOL::v1::ComponentTraceInterface*>(
            target->ObtainInterface(YOL::v1::ComponentTraceInterface::kInterfaceName,
                                    YOL::v1::ComponentTraceInterface::kInterfaceRevision, nullptr));
    }
    if (rebo_) {
        addRegisters();
        addParameterGroup(inherited);
        addMemorySpaces();
        checkpoint_ = static_cast<cp::CheckpointInterface*>(target->ObtainInterface(
            cp::CheckpointInterface::kInterfaceName, cp::CheckpointInterface::kInterfaceRevision, nullptr));
        if (checkpoint_) setCheckpointDelegates();
    }
    if (info) addComponentInfo(*info);
    if (trace_) addTraceInterfaceFunctions();
    if (scheduler_)
        instance_->addCppInterface(scheduler_, "SchedulerInterfaceForComponents",
                                   "Get C++ host-pointer to vk::SchedulerInterfaceForComponents.");
    instance_->adapterAttached = true;
}

REBOTolviAdapter::~REBOTolviAdapter() = default;

void REBOTolviAdapter::detachFromInstance() {
    TolviInstanceBuilder* builder = instance_->getBuilder();
    tolvi::r0main::TolviInstanceResource* resources = builder->getResourceAddOn();
    const ResourceEntry unserved; // its delegates answer E_not_implemented
    for (uint64_t id = 0; ResourceEntry* entry = resources->findResource(id); ++id) {
        const auto mine = [this](void* object) {
            if (object == this) return true;
            for (const auto& source : inheritedSources_)
                if (object == source.get()) return true;
            return false;
        };
        if (mine(entry->readDelegate.object)) entry->readDelegate = unserved.readDelegate;
        if (mine(entry->writeDelegate.object)) entry->writeDelegate = unserved.writeDelegate;
    }
    builder->setDefaultResourceReadDelegate(nullptr, nullptr);
    builder->setDefaultResourceWriteDelegate(nullptr, nullptr);
    // Add-ons this adapter never made have nothing of it.
    if (!memorySpaceIds_.empty()) builder->getMemoryAddOn()->dropDelegatesOf(this);
    if (checkpoint_) builder->getCheckpointAddOn()->dropDelegatesOf(this);
    if (trace_) builder->getEventAddOn()->dropDelegatesOf(this);
}

const char* REBOTolviAdapter::registerRwMode(uint32_t attribute) {
    switch (attribute) {
    case ruravi::REBO_REG_READ_ONLY:
    case ruravi::REBO_REG_READ_ONLY_RESTRICTED:
        return "r";
    case ruravi::REBO_REG_WRITE_ONLY:
    case ruravi::REBO_REG_WRITE_ONLY_RESTRICTED:
        return "w";
    default: // read-write, restricted or not
        return "";
    }
}

void REBOTolviAdapter::addRegisters() {
    TolviInstanceBuilder* builder = instance_->getBuilder();
    builder->setDefaultResourceReadDelegate(this, &readRegisters);
    builder->setDefaultResourceWriteDelegate(this, &writeRegisters);

    ruravi::REBO* rebo = rebo_;
    const auto groups = readAllRecords<ruravi::REBORegGroup_t>(
        kBatch, [rebo](uint32_t start, uint32_t n, uint32_t* count, ruravi::REBORegGroup_t* out) {
            return rebo->REBORegGetGroups(start, n, count, out);
        });
    for (const ruravi::REBORegGroup_t& group : groups) {
        const uint32_t groupId = group.groupID;
        const auto registers = readAllRecords<ruravi::REBORegInfo_t>(
            kBatch,
            [rebo, groupId](uint32_t start, uint32_t n, uint32_t* count, ruravi::REBORegInfo_t* out) {
                return rebo->REBORegGetMap(groupId, start, n, count, out);
            },
            group.numRegsInGroup);
        for (const ruravi::REBORegInfo_t& reg : registers) {
            const char* rwMode = registerRwMode(reg.attribute);
            // Opened for every register: a group without registers is never made.
            builder->beginResourceGroup(fieldText(group.name), fieldText(group.description),
                                        TolviInstanceBuilder::kNone, std::string());
            std::vector<EnumElementInfo> enums;
            for (uint32_t i = 0; i < reg.symbols.count; ++i) {
                EnumElementInfo element;
                element.symbol = symbolText(reg, i);
                element.value = reg.display == ruravi::REBO_REGTYPE_STRING
                                    ? TolviValue::makeString(element.symbol)
                                    : TolviValue::makeU64(i);
                enums.push_back(std::move(element));
            }
            if (reg.display == ruravi::REBO_REGTYPE_STRING) {
                ResourceEntry& entry =
                    builder->addStringRegister(fieldText(reg.name), fieldText(reg.description)).entry();
                entry.info.rwMode = rwMode;
                entry.info.subRscId = reg.regNumber;
                entry.info.enums = std::move(enums);
                entry.readDelegate = {this, &readStringRegister};
                entry.writeDelegate = {this, &writeStringRegister};
                continue;
            }
            ResourceEntry& entry =
                builder->addRegister(fieldText(reg.name), reg.bitsWide, fieldText(reg.description)).entry();
            entry.info.rwMode = rwMode;
            entry.info.type = reg.display == ruravi::REBO_REGTYPE_INT     ? "numericSigned"
                              : reg.display == ruravi::REBO_REGTYPE_FLOAT ? "numericFp"
                                                                          : "";
            entry.info.registerInfo.lsbOffset = reg.lsbOffset;
            entry.info.subRscId = reg.regNumber;
            entry.info.enums = std::move(enums);
            if (reg.bitsWide == 0) {
                entry.readDelegate = {this, &readZeroWidthRegister};
            } else if (reg.bitsWide > 128) {
                entry.readDelegate = {this, &readWideRegister};
                entry.writeDelegate = {this, &writeWideRegister};
            }
        }
    }
}

void REBOTolviAdapter::addParameterGroup(const std::vector<InheritedParameter>& inherited) {
    ruravi::REBO* rebo = rebo_;
    const auto own = readAllRecords<ruravi::REBOParameterInfo_t>(
        kBatch, [rebo](uint32_t start, uint32_t n, uint32_t* count, ruravi::REBOParameterInfo_t* out) {
            return rebo->REBOGetParameters(start, n, count, out);
        });
    // The component's own parameters, then those an ancestor keeps for it that it does not have.
    std::vector<std::pair<const ruravi::REBOParameterInfo_t*, InheritedSource*>> parameters;
    std::set<std::string> names;
    for (const ruravi::REBOParameterInfo_t& parameter : own) {
        parameters.emplace_back(&parameter, nullptr);
        names.insert(fieldText(parameter.name));
    }
    for (const InheritedParameter& parameter : inherited) {
        if (!parameter.owner || !names.insert(fieldText(parameter.info.name)).second) continue;
        if (inheritedSources_.empty() || inheritedSources_.back()->rebo != parameter.owner)
            inheritedSources_.emplace_back(new InheritedSource{parameter.owner});
        parameters.emplace_back(&parameter.info, inheritedSources_.back().get());
    }
    if (parameters.empty()) return;

    TolviInstanceBuilder* builder = instance_->getBuilder();
    builder->setDefaultResourceReadDelegate(this, &readParameter);
    builder->setDefaultResourceWriteDelegate(this, &writeParameters);
    builder->beginResourceGroup("Parameters", "Group containing parameters of this component.",
                                TolviInstanceBuilder::kNone, std::string());
    for (const auto& each : parameters) {
        const ruravi::REBOParameterInfo_t& parameter = *each.first;
        InheritedSource* source = each.second;
        const std::string description = fieldText(parameter.description);
        if (description == "null") continue; // not published
        const std::string name = fieldText(parameter.name);
        ResourceEntry* entry = nullptr;
        if (parameter.dataType == ruravi::REBO_PARAM_STRING) {
            entry = &builder->addStringParameter(name, description);
            entry->info.parameterInfo.defaultString = fieldText(parameter.defaultString);
            entry->readDelegate = {this, &readStringParameter};
            entry->writeDelegate = {this, &writeStringParameter};
            if (source) {
                entry->readDelegate = {source, &readInheritedStringParameter};
                entry->writeDelegate = {source, &writeInheritedStringParameter};
            }
        } else if (parameter.dataType == ruravi::REBO_PARAM_BOOL) {
            entry = &builder->addParameter(name, 1, description);
            entry->info.parameterInfo.defaultData = {parameter.defaultValue != 0 ? 1u : 0u};
        } else {
            entry = &builder->addParameter(name, 64, description);
            const bool isSigned = parameter.minValue < 0 && parameter.minValue < parameter.maxValue;
            entry->info.type = isSigned ? "numericSigned" : "";
            entry->info.parameterInfo.defaultData = {uint64_t(parameter.defaultValue)};
            entry->info.parameterInfo.min = {uint64_t(parameter.minValue)};
            entry->info.parameterInfo.max = {uint64_t(parameter.maxValue)};
        }
        if (source && parameter.dataType != ruravi::REBO_PARAM_STRING) {
            entry->readDelegate = {source, &readInheritedParameter};
            entry->writeDelegate = {source, &writeInheritedParameter};
        }
        ResourceInfo& info = entry->info;
        info.subRscId = parameter.id;
        info.parameterInfo.initOnly = parameter.isRunTime == 0;
        info.rwMode = info.parameterInfo.initOnly ? "r" : "";
        if (info.type != "string") {
            clearAbove(info.parameterInfo.defaultData, info.bitWidth);
            if (!info.parameterInfo.min.empty()) clearAbove(info.parameterInfo.min, info.bitWidth);
            if (!info.parameterInfo.max.empty()) clearAbove(info.parameterInfo.max, info.bitWidth);
        }
    }
}

void REBOTolviAdapter::addMemorySpaces() {
    ruravi::REBO* rebo = rebo_;
    const auto spaces = readAllRecords<ruravi::REBOMemSpaceInfo_t>(
        kBatch, [rebo](uint32_t start, uint32_t n, uint32_t* count, ruravi::REBOMemSpaceInfo_t* out) {
            return rebo->REBOMemGetSpaces(start, n, count, out);
        });
    if (spaces.empty()) return;

    tolvi::r0main::TolviInstanceMemory* memory = instance_->getBuilder()->getMemoryAddOn();
    memory->setDefaultReadDelegate({this, &readMemory});
    memory->setDefaultWriteDelegate({this, &writeMemory});
    for (const ruravi::REBOMemSpaceInfo_t& space : spaces) {
        const uint32_t reboSpace = space.memSpaceId;
        const auto blocks = readAllRecords<ruravi::REBOMemBlockInfo_t>(
            kBatch,
            [rebo, reboSpace](uint32_t start, uint32_t n, uint32_t* count, ruravi::REBOMemBlockInfo_t* out) {
                return rebo->REBOMemGetBlocks(reboSpace, start, n, count, out);
            },
            space.nrMemBlocks);
        // Bit i for each listed entry i of the first block; the entries' values are not used.
        uint64_t widths = 0;
        if (!blocks.empty()) {
            const auto& multiples = blocks.front().supportedMultiplesOfMAU;
            for (size_t i = 0; i < sizeof multiples / sizeof multiples[0] && multiples[i] != 0; ++i)
                widths |= uint64_t(1) << i;
        }
        MemorySpaceInfo& info = memory->addMemorySpace(fieldText(space.memSpaceName));
        info.description = fieldText(space.description);
        info.minAddr = space.minAddress;
        info.maxAddr = space.maxAddress;
        info.sidebandDelegate = {this, &getSidebandInfo};
        info.endianness = space.endianness == 1   ? "little"
                          : space.endianness == 2 ? "big"
                          : space.endianness == 0 ? "variable"
                                                  : "none";
        info.supportedByteWidths = widths != 0 ? widths : ~uint64_t(0);
        memorySpaceIds_[info.spaceId] = reboSpace;
        candidateByteWidths_[info.spaceId] = widths != 0 ? widths : kUsualByteWidths;
    }
}

void REBOTolviAdapter::setCheckpointDelegates() {
    tolvi::r0main::TolviInstanceCheckpoint* checkpoint = instance_->getBuilder()->getCheckpointAddOn();
    checkpoint->setSaveDelegate(this, &saveCheckpoint);
    checkpoint->setRestoreDelegate(this, &restoreCheckpoint);
}

void REBOTolviAdapter::addComponentInfo(const ruravi::REBOTargetInfo_t& info) {
    instance_->setInstanceProperty("componentName", fieldText(info.targetName));
    instance_->setInstanceProperty("version", fieldText(info.version));
    instance_->setInstanceProperty("componentType", fieldText(info.componentType));
    instance_->setInstanceProperty("description", fieldText(info.description));
    instance_->setInstanceProperty("executesSoftware", uint64_t(info.executesSoftware ? 1 : 0));
}

// ---- register delegates ----

uint32_t REBOTolviAdapter::readRegisters(void* adapter, const ResourceInfo& info,
                                         ResourceReadResult& result) {
    ruravi::REBOReg_t reg = chunk(info, 0);
    uint32_t read = 0;
    const ruravi::REBOReturn_t status = reboOf(adapter).REBORegRead(1, &reg, &read, true);
    const size_t before = result.data.size();
    result.data.push_back(getWord(reg.bytes));
    result.data.push_back(getWord(reg.bytes + 8));
    result.data.resize(before + size_t(wordsOf(info)));
    return status == ruravi::REBO_STATUS_OK ? 0 : kReadFailed;
}

uint32_t REBOTolviAdapter::readZeroWidthRegister(void* adapter, const ResourceInfo&, ResourceReadResult&) {
    ruravi::REBOReg_t reg;
    std::memset(&reg, 0, sizeof reg);
    uint32_t read = 0;
    return reboOf(adapter).REBORegRead(0, &reg, &read, true) == ruravi::REBO_STATUS_OK ? 0 : kReadFailed;
}

uint32_t REBOTolviAdapter::readWideRegister(void* adapter, const ResourceInfo& info,
                                            ResourceReadResult& result) {
    const uint64_t n = chunksOf(info);
    if (n > kMaxChunks) return kReadFailed;
    std::vector<ruravi::REBOReg_t> chunks;
    for (uint64_t i = 0; i < n; ++i)
        chunks.push_back(chunk(info, i));
    uint32_t read = 0;
    const ruravi::REBOReturn_t status = reboOf(adapter).REBORegRead(uint32_t(n), chunks.data(), &read, true);
    const size_t before = result.data.size();
    for (const ruravi::REBOReg_t& c : chunks) {
        result.data.push_back(getWord(c.bytes));
        result.data.push_back(getWord(c.bytes + 8));
    }
    result.data.resize(before + size_t(wordsOf(info)));
    return status == ruravi::REBO_STATUS_OK ? 0 : kReadFailed;
}

uint32_t REBOTolviAdapter::readStringRegister(void* adapter, const ResourceInfo& info,
                                              ResourceReadResult& result) {
    // Chunk by chunk until one holds fewer than 16 characters; a failed read or a text that never
    // ends within the bound is a failed read, never an endless one.
    std::string text;
    for (uint64_t offset = 0;; ++offset) {
        if (offset >= kMaxChunks || text.size() >= kMaxStringRegisterLength) return kReadFailed;
        ruravi::REBOReg_t reg = chunk(info, offset);
        uint32_t read = 0;
        if (reboOf(adapter).REBORegRead(1, &reg, &read, true) != ruravi::REBO_STATUS_OK) return kReadFailed;
        const char* bytes = reinterpret_cast<const char*>(reg.bytes);
        const size_t length = strnlen(bytes, sizeof reg.bytes);
        text.append(bytes, length);
        if (length < sizeof reg.bytes) break;
    }
    result.strings.push_back(std::move(text));
    return 0;
}

uint32_t REBOTolviAdapter::writeRegisters(void* adapter, const ResourceInfo& info,
                                          const ResourceWriteValue& value) {
    ruravi::REBOReg_t reg = chunk(info, 0);
    putWord(reg.bytes, givenWord(info, value, 0));
    if (info.bitWidth > 64) putWord(reg.bytes + 8, givenWord(info, value, 1));
    uint32_t written = 0;
    return reboOf(adapter).REBORegWrite(1, &reg, &written, true) == ruravi::REBO_STATUS_OK ? 0 : kWriteFailed;
}

uint32_t REBOTolviAdapter::writeWideRegister(void* adapter, const ResourceInfo& info,
                                             const ResourceWriteValue& value) {
    const uint64_t n = chunksOf(info);
    if (n > kMaxChunks) return kWriteFailed;
    std::vector<ruravi::REBOReg_t> chunks;
    for (uint64_t i = 0; i < n; ++i) {
        ruravi::REBOReg_t reg = chunk(info, i);
        putWord(reg.bytes, givenWord(info, value, 2 * i));
        putWord(reg.bytes + 8, givenWord(info, value, 2 * i + 1));
        chunks.push_back(reg);
    }
    uint32_t written = 0;
    return reboOf(adapter).REBORegWrite(uint32_t(n), chunks.data(), &written, true) == ruravi::REBO_STATUS_OK
               ? 0
               : kWriteFailed;
}

uint32_t REBOTolviAdapter::writeStringRegister(void* adapter, const ResourceInfo& info,
                                               const ResourceWriteValue& value) {
    const std::string empty;
    const std::string& text = value.str ? *value.str : empty;
    // Always one chunk more than the full ones: the last holds the rest and the terminating zero.
    const uint64_t n = text.size() / 16 + 1;
    if (n > kMaxChunks) return kWriteFailed;
    std::vector<ruravi::REBOReg_t> chunks;
    for (uint64_t i = 0; i < n; ++i) {
        ruravi::REBOReg_t reg = chunk(info, i);
        const size_t from = size_t(16 * i);
        std::memcpy(reg.bytes, text.data() + from, std::min<size_t>(16, text.size() - from));
        chunks.push_back(reg);
    }
    uint32_t written = 0;
    return reboOf(adapter).REBORegWrite(uint32_t(n), chunks.data(), &written, true) == ruravi::REBO_STATUS_OK
               ? 0
               : kWriteFailed;
}

// ---- parameter delegates ----

uint32_t REBOTolviAdapter::readParameter(void* adapter, const ResourceInfo& info,
                                         ResourceReadResult& result) {
    return readNumericParameter(reboOf(adapter), info, result);
}

uint32_t REBOTolviAdapter::readStringParameter(void* adapter, const ResourceInfo& info,
                                               ResourceReadResult& result) {
    return readTextParameter(reboOf(adapter), info, result);
}

uint32_t REBOTolviAdapter::writeParameters(void* adapter, const ResourceInfo& info,
                                           const ResourceWriteValue& value) {
    return writeNumericParameter(reboOf(adapter), info, value);
}

uint32_t REBOTolviAdapter::writeStringParameter(void* adapter, const ResourceInfo& info,
                                                const ResourceWriteValue& value) {
    return writeTextParameter(reboOf(adapter), info, value);
}

uint32_t REBOTolviAdapter::readInheritedParameter(void* source, const ResourceInfo& info,
                                                  ResourceReadResult& result) {
    return readNumericParameter(*static_cast<InheritedSource*>(source)->rebo, info, result);
}

uint32_t REBOTolviAdapter::readInheritedStringParameter(void* source, const ResourceInfo& info,
                                                        ResourceReadResult& result) {
    return readTextParameter(*static_cast<InheritedSource*>(source)->rebo, info, result);
}

uint32_t REBOTolviAdapter::writeInheritedParameter(void* source, const ResourceInfo& info,
                                                   const ResourceWriteValue& value) {
    return writeNumericParameter(*static_cast<InheritedSource*>(source)->rebo, info, value);
}

uint32_t REBOTolviAdapter::writeInheritedStringParameter(void* source, const ResourceInfo& info,
                                                         const ResourceWriteValue& value) {
    return writeTextParameter(*static_cast<InheritedSource*>(source)->rebo, info, value);
}

// ---- memory delegates ----

namespace {

// The words of count units of byteWidth bytes, when the access is one the component may be given.
bool memoryAccessWords(uint64_t byteWidth, uint64_t count, uint64_t& words) {
    return count <= REBOTolviAdapter::kMaxMemoryUnits && byteWidth <= 0xFFFFFFFF &&
           tolvi::r0main::memoryWordCount(byteWidth, count, words) &&
           words <= tolvi::r0main::kMaxMemoryAccessBytes / 8;
}

TolviErrorCode memoryErrorCode(ruravi::REBOReturn_t status) {
    switch (status) {
    case ruravi::REBO_STATUS_OK:
        return tolvi::r0main::E_ok;
    case ruravi::REBO_STATUS_GeneralError:
    case ruravi::REBO_STATUS_ArgNotSupported:
    case ruravi::REBO_STATUS_PermissionDenied:
        return tolvi::r0main::E_error_memory_abort;
    default:
        return tolvi::r0main::E_internal_error;
    }
}

// One {address, code} pair for every unit from the first one not transferred on.
void appendUnitErrors(std::vector<uint64_t>& errors, uint64_t address, uint64_t byteWidth, uint64_t count,
                      uint32_t transferred, ruravi::REBOReturn_t status) {
    const TolviErrorCode code = memoryErrorCode(status);
    // A component claiming more units than asked transferred them all.
    for (uint64_t i = transferred; i < count; ++i) {
        errors.push_back(address + i * byteWidth);
        errors.push_back(uint64_t(uint32_t(code)));
    }
}

ruravi::REBOAddrComplete_t reboAddress(uint32_t space, uint64_t address) {
    ruravi::REBOAddrComplete_t where;
    std::memset(&where, 0, sizeof where);
    where.overlay = 0;
    where.location.space = space;
    where.location.addr = address;
    return where;
}

} // namespace

TolviErrorCode REBOTolviAdapter::readMemory(void* object, const MemorySpaceInfo& space, uint64_t address,
                                            uint64_t byteWidth, uint64_t count, const TolviValueMap&,
                                            MemoryReadResult& result) {
    REBOTolviAdapter& self = *static_cast<REBOTolviAdapter*>(object);
    uint64_t words = 0;
    if (!memoryAccessWords(byteWidth, count, words)) return tolvi::r0main::E_data_size_error;
    const auto known = self.memorySpaceIds_.find(space.spaceId);
    if (known == self.memorySpaceIds_.end()) return tolvi::r0main::E_unknown_memory_space_id;
    result.data.assign(size_t(words), 0);
    uint32_t read = 0;
    const ruravi::REBOReturn_t status =
        self.rebo_->REBOMemRead(reboAddress(known->second, address), uint32_t(count), uint32_t(byteWidth),
                                reinterpret_cast<uint8_t*>(result.data.data()), &read, false);
    appendUnitErrors(result.error, address, byteWidth, count, read, status);
    return tolvi::r0main::E_ok;
}

TolviErrorCode REBOTolviAdapter::writeMemory(void* object, const MemorySpaceInfo& space, uint64_t address,
                                             uint64_t byteWidth, uint64_t count, const TolviValueMap&,
                                             const std::vector<uint64_t>& data, MemoryWriteResult& result) {
    REBOTolviAdapter& self = *static_cast<REBOTolviAdapter*>(object);
    uint64_t words = 0;
    // The component reads every unit's bytes from data: fewer words would have it read beyond them.
    if (!memoryAccessWords(byteWidth, count, words) || data.size() < words)
        return tolvi::r0main::E_data_size_error;
    const auto known = self.memorySpaceIds_.find(space.spaceId);
    if (known == self.memorySpaceIds_.end()) return tolvi::r0main::E_unknown_memory_space_id;
    uint32_t written = 0;
    const ruravi::REBOReturn_t status =
        self.rebo_->REBOMemWrite(reboAddress(known->second, address), uint32_t(count), uint32_t(byteWidth),
                                 reinterpret_cast<const uint8_t*>(data.data()), &written, false);
    appendUnitErrors(result.error, address, byteWidth, count, written, status);
    return tolvi::r0main::E_ok;
}

uint64_t REBOTolviAdapter::probeByteWidths(const MemorySpaceInfo& space, uint64_t address) {
    const auto found = candidateByteWidths_.find(space.spaceId);
    const uint64_t candidates = found != candidateByteWidths_.end() ? found->second : 0;
    uint64_t answer = 0;
    for (uint64_t w = 1; w != 0 && w <= candidates; w <<= 1) {
        if (!(candidates & w)) continue;
        MemoryReadResult scratch;
        if (readMemory(this, space, address, w, 1, TolviValueMap(), scratch) == tolvi::r0main::E_ok &&
            scratch.error.empty())
            answer |= w;
    }
    return answer;
}

TolviErrorCode REBOTolviAdapter::getSidebandInfo(void* object, const MemorySpaceInfo& space, uint64_t address,
                                                 const TolviValueMap&,
                                                 const std::vector<std::string>& request,
                                                 TolviValueMap& info) {
    REBOTolviAdapter& self = *static_cast<REBOTolviAdapter*>(object);
    if (!self.memorySpaceIds_.count(space.spaceId)) return tolvi::r0main::E_unknown_memory_space_id;
    if (request.empty() || std::find(request.begin(), request.end(), "supportedByteWidths") != request.end())
        info["supportedByteWidths"] = TolviValue::makeU64(self.probeByteWidths(space, address));
    return tolvi::r0main::E_ok;
}

// ---- checkpoint delegates ----

TolviErrorCode REBOTolviAdapter::runCheckpoint(const std::string& checkpointDir, bool save) {
    const TolviErrorCode failed =
        save ? tolvi::r0main::E_error_saving_checkpoint : tolvi::r0main::E_error_restoring_checkpoint;
    if (!checkpoint_) return failed;
    try {
        // Closes whatever stream the component left open when it goes.
        scx::SCXStreamInterface streams(checkpointDir, instance_->getInstanceName());
        const bool ok = save ? checkpoint_->save(&streams) : checkpoint_->restore(&streams);
        return ok ? tolvi::r0main::E_ok : failed;
    } catch (const std::exception&) {
        // A stream that cannot be opened (a directory that does not exist) is a failed checkpoint.
        return failed;
    }
}

TolviErrorCode REBOTolviAdapter::saveCheckpoint(void* object, const std::string& checkpointDir) {
    return static_cast<REBOTolviAdapter*>(object)->runCheckpoint(checkpointDir, true);
}

TolviErrorCode REBOTolviAdapter::restoreCheckpoint(void* object, const std::string& checkpointDir) {
    return static_cast<REBOTolviAdapter*>(object)->runCheckpoint(checkpointDir, false);
}

} // namespace vk

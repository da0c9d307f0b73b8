#include "debug/tolvi/builder/tolvi_instance_builder.h"

#include "debug/tolvi/services/tolvi_instance_checkpoint.h"
#include "debug/tolvi/services/tolvi_instance_debuggable_state.h"
#include "debug/tolvi/services/tolvi_instance_disassembler.h"
#include "debug/tolvi/services/tolvi_instance_image.h"
#include "debug/tolvi/services/tolvi_instance_memory.h"
#include "debug/tolvi/services/tolvi_instance_per_instance_execution.h"
#include "debug/tolvi/services/tolvi_instance_semihosting.h"
#include "debug/tolvi/services/tolvi_instance_step.h"
#include "debug/tolvi/services/tolvi_instance_table.h"
#include "debug/tolvi/tolvi_instance.h"

#include <algorithm>
#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

uint32_t readNotImplemented(void*, const ResourceInfo&, ResourceReadResult&) {
    return E_not_implemented;
}
uint32_t writeNotImplemented(void*, const ResourceInfo&, const ResourceWriteValue&) {
    return E_not_implemented;
}
TolviErrorCode breakpointNotImplemented(void*, BreakpointInfo&) {
    return E_not_implemented;
}

struct FieldLayout {
    const char* name;
    const char* type;
    uint64_t size;
    const char* description;
};

const FieldLayout kReadFields[] = {
    {"REGISTER", "uint", 8, "The Tolvi rscId of the register accessed."},
    {"DEBUG", "bool", 1, "True if the read originated from a debug access."},
    {"VALUE", "", 0, "The value that was read."},
};
const FieldLayout kUpdateFields[] = {
    {"REGISTER", "uint", 8, "The Tolvi rscId of the register accessed."},
    {"DEBUG", "bool", 1, "True if the update originated from a debug access."},
    {"OLD_VALUE", "", 0, "The value that would have been read before the access was made."},
    {"NEW_VALUE", "", 0, "The value that would be read after the access was made."},
};
// REGISTER comes first, the value fields from here on.
constexpr size_t kRegisterField = 0;
constexpr size_t kFirstValueField = 2;

// The event field type of each resource type.
const struct {
    const char* resourceType;
    const char* fieldType;
} kFieldTypes[] = {
    {"", "uint"},           {"numeric", "uint"},  {"noValue", "uint"}, {"numericSigned", "int"},
    {"numericFp", "float"}, {"string", "string"},
};

// The value size in bytes by bitWidth / 8; wider registers are "uint[]".
const uint64_t kFieldSizes[] = {0, 1, 2, 4, 4, 8, 8, 8, 8};
constexpr uint64_t kWidestScalarBits = 71;
const char kWideType[] = "uint[]";

std::string fieldTypeOf(const std::string& resourceType) {
    for (const auto& entry : kFieldTypes)
        if (resourceType == entry.resourceType) return entry.fieldType;
    throw TolviInternalError("Invalid resource type");
}

bool isKnownRwMode(const std::string& rwMode) {
    return rwMode.empty() || rwMode == "r" || rwMode == "w" || rwMode == "rw";
}

} // namespace

using EmitterPair = std::pair<RegisterEventEmitter*, RegisterEventEmitter*>;

struct TolviInstanceBuilder::EventKind {
    const FieldLayout* fields;
    size_t fieldCount;
    PendingList TolviInstanceBuilder::*pending;
    RegisterEventRecord* TolviInstanceBuilder::*current;
    RegisterEventEmitter* EmitterPair::*emitter;

    static const EventKind read;
    static const EventKind update;
};

const TolviInstanceBuilder::EventKind TolviInstanceBuilder::EventKind::read = {
    kReadFields, sizeof(kReadFields) / sizeof(kReadFields[0]), &TolviInstanceBuilder::pendingReadEvents_,
    &TolviInstanceBuilder::currentReadEvent_, &EmitterPair::first};
const TolviInstanceBuilder::EventKind TolviInstanceBuilder::EventKind::update = {
    kUpdateFields, sizeof(kUpdateFields) / sizeof(kUpdateFields[0]),
    &TolviInstanceBuilder::pendingUpdateEvents_, &TolviInstanceBuilder::currentUpdateEvent_,
    &EmitterPair::second};

// ---- emitters ----

void RegisterEventEmitter::addRegisterBreakpoint(const BreakpointInfo& info) {
    if (info.rscId == BreakpointInfo::kNone)
        throw TolviInternalError("Tried to set a register breakpoint with an invalid rscId");
    if (!isKnownRwMode(info.rwMode)) throw TolviInternalError("Invalid register breakpoint");
    registerBreakpoints.push_back(info);
}

void RegisterEventEmitter::removeRegisterBreakpoint(uint64_t bptId) {
    auto found = std::find_if(registerBreakpoints.begin(), registerBreakpoints.end(),
                              [bptId](const BreakpointInfo& b) { return b.bptId == bptId; });
    if (found != registerBreakpoints.end()) registerBreakpoints.erase(found);
}

TolviValue RegisterEventEmitter::typedValue(uint64_t rscId, const std::vector<uint64_t>& words) const {
    TolviInstanceEvent* events = instance ? instance->getEventHandler() : nullptr;
    if (!events || evSrcId >= events->sourceCount())
        throw TolviInternalError("RegisterEventEmitter: the register event has not been declared");
    const std::string& type = events->source(evSrcId).fields[kFirstValueField].type;
    TolviValue value;
    if (type == kWideType) {
        value.setU64Array(words);
        return value;
    }
    const uint64_t word = words.empty() ? 0 : words[0];
    const ResourceEntry* reg = instance->getBuilder()->getResourceAddOn()->findResource(rscId);
    const uint64_t bits = reg ? reg->info.bitWidth : 64;
    if (type == "int") {
        const unsigned shift = bits > 0 && bits < 64 ? unsigned(64 - bits) : 0;
        return TolviValue::makeS64(int64_t(word << shift) >> shift);
    }
    if (type == "float") {
        if (bits == 32) {
            const uint32_t low = uint32_t(word);
            float f;
            std::memcpy(&f, &low, sizeof f);
            return TolviValue::makeDouble(f);
        }
        double d;
        std::memcpy(&d, &word, sizeof d);
        return TolviValue::makeDouble(d);
    }
    if (type == "string") throw TolviInternalError("RegisterEventEmitter: a string register reports text");
    return TolviValue::makeU64(word);
}

void RegisterEventEmitter::emit(uint64_t rscId, bool debug, const TolviValue* values, size_t count,
                                uint64_t time, uint64_t pc) {
    if (!hasEnabledStreams()) return;
    const char* const valueNames[2][2] = {{"VALUE", nullptr}, {"OLD_VALUE", "NEW_VALUE"}};
    emitEventBeginAll(streams, time, pc);
    for (EventStream* stream : streams)
        stream->addFieldU64("REGISTER", rscId);
    addFieldAll(streams, "DEBUG", TolviValue::makeBool(debug));
    for (size_t i = 0; i < count; ++i)
        addFieldAll(streams, valueNames[count - 1][i], values[i]);
    emitEventEndAll(streams);
}

void RegisterEventEmitter::hit(uint64_t rscId, bool debug, char access, const std::vector<uint64_t>& data,
                               uint64_t time, uint64_t pc, uint64_t pcSpaceId) {
    if (debug || !breakpointAddOn) return;
    // A hit may run an action that deletes breakpoints: the ids are taken first, each once.
    std::vector<uint64_t> ids;
    for (const BreakpointInfo& bp : registerBreakpoints) {
        const bool covers = bp.rwMode.empty() || bp.rwMode == "rw" || bp.rwMode[0] == access;
        if (bp.rscId == rscId && covers && std::find(ids.begin(), ids.end(), bp.bptId) == ids.end())
            ids.push_back(bp.bptId);
    }
    const std::string rwMode(1, access);
    for (uint64_t id : ids)
        breakpointAddOn->notifyRegisterBreakpointHit(id, time, pc, pcSpaceId, rwMode, data);
}

void RegisterEventEmitter::reportRead(uint64_t rscId, bool debug, const TolviValue& value,
                                      const std::vector<uint64_t>& data, uint64_t time, uint64_t pc,
                                      uint64_t pcSpaceId) {
    emit(rscId, debug, &value, 1, time, pc);
    hit(rscId, debug, 'r', data, time, pc, pcSpaceId);
}

void RegisterEventEmitter::reportUpdate(uint64_t rscId, bool debug, const TolviValue& oldValue,
                                        const TolviValue& newValue, const std::vector<uint64_t>& data,
                                        uint64_t time, uint64_t pc, uint64_t pcSpaceId) {
    const TolviValue values[] = {oldValue, newValue};
    emit(rscId, debug, values, 2, time, pc);
    hit(rscId, debug, 'w', data, time, pc, pcSpaceId);
}

void RegisterEventEmitter::reportRead(uint64_t rscId, bool debug, const std::vector<uint64_t>& value,
                                      uint64_t time, uint64_t pc, uint64_t pcSpaceId) {
    const TolviValue typed = hasEnabledStreams() ? typedValue(rscId, value) : TolviValue();
    reportRead(rscId, debug, typed, value, time, pc, pcSpaceId);
}

void RegisterEventEmitter::reportUpdate(uint64_t rscId, bool debug, const std::vector<uint64_t>& oldValue,
                                        const std::vector<uint64_t>& newValue, uint64_t time, uint64_t pc,
                                        uint64_t pcSpaceId) {
    const bool typed = hasEnabledStreams();
    reportUpdate(rscId, debug, typed ? typedValue(rscId, oldValue) : TolviValue(),
                 typed ? typedValue(rscId, newValue) : TolviValue(), newValue, time, pc, pcSpaceId);
}

RegisterEventRecord::RegisterEventRecord() {
    source.createStream = CreateEventStreamDelegate{nullptr, &createEventStreamNotImplemented};
}

// ---- handles ----

ResourceEntry& RegisterBuilder::entry() {
    ResourceEntry* found = resourceAddOn->findResource(rscId);
    if (!found) throw TolviInternalError("RegisterBuilder: the register is no longer in the resource table");
    info = &found->info;
    return *found;
}

FieldBuilder RegisterBuilder::addField(const std::string& name, uint64_t lsbOffset, uint64_t bitWidth,
                                       const std::string& description) {
    // The table may have moved since this handle was made, and moves again with the field.
    entry();
    ResourceEntry& field = resourceAddOn->addResource(std::string(), name, description);
    const ResourceEntry& reg = entry();
    field.info.parentRscId = rscId;
    field.readDelegate = reg.readDelegate;
    field.writeDelegate = reg.writeDelegate;
    field.info.rwMode = reg.info.rwMode;
    field.info.bitWidth = bitWidth;
    field.info.hasRegisterInfo = true;
    field.info.registerInfo.lsbOffset = lsbOffset;
    return FieldBuilder{&field.info, this, builder, field.info.rscId};
}

FieldBuilder RegisterBuilder::addLogicalField(const std::string& name, uint64_t bitWidth,
                                              const std::string& description) {
    return addField(name, ~uint64_t(0), bitWidth, description);
}

// ---- the builder ----

TolviInstanceBuilder::TolviInstanceBuilder(TolviInstance* instance) : instance_(instance) {
    defaultResourceReadDelegate_ = {nullptr, &readNotImplemented};
    defaultResourceWriteDelegate_ = {nullptr, &writeNotImplemented};
    breakpointSetDelegate_ = {nullptr, &breakpointNotImplemented};
    breakpointDeleteDelegate_ = {nullptr, &breakpointNotImplemented};
    // A second event add-on could not attach its functions; refuse before one is made.
    if (instance_->getEventHandler()) throw TolviInternalError("TolviInstance event handler is already set");
    std::unique_ptr<TolviInstanceEvent> events(new TolviInstanceEvent(instance_));
    instance_->setEventHandler(events.get());
    event_ = std::move(events);
}

TolviInstanceBuilder::~TolviInstanceBuilder() {
    freeRegisterEvents();
    checkpoint_.reset();
    semihosting_.reset();
    debuggableState_.reset();
    disassembler_.reset();
    table_.reset();
    perInstanceExecution_.reset();
    step_.reset();
    imageCallback_.reset();
    image_.reset();
    memory_.reset();
    breakpoint_.reset();
    event_.reset();
    resource_.reset();
}

void TolviInstanceBuilder::freeRegisterEvents() {
    currentReadEvent_ = nullptr;
    currentUpdateEvent_ = nullptr;
    pendingReadEvents_.clear();
    pendingUpdateEvents_.clear();
    registerEventEmitters_.clear();
}

template <typename T> T* TolviInstanceBuilder::lazy(std::unique_ptr<T>& slot) {
    if (!slot) slot.reset(new T(instance_));
    return slot.get();
}

TolviInstanceResource* TolviInstanceBuilder::getResourceAddOn() {
    return lazy(resource_);
}
TolviInstanceEvent* TolviInstanceBuilder::getEventAddOn() {
    return lazy(event_);
}
TolviInstanceMemory* TolviInstanceBuilder::getMemoryAddOn() {
    return lazy(memory_);
}
TolviInstanceImage* TolviInstanceBuilder::getImageAddOn() {
    return lazy(image_);
}
TolviInstanceImage_Callback* TolviInstanceBuilder::getImageCallbackAddOn() {
    return lazy(imageCallback_);
}
TolviInstanceStep* TolviInstanceBuilder::getStepAddOn() {
    return lazy(step_);
}
TolviInstancePerInstanceExecution* TolviInstanceBuilder::getPerInstanceExecutionAddOn() {
    return lazy(perInstanceExecution_);
}
TolviInstanceTable* TolviInstanceBuilder::getTableAddOn() {
    return lazy(table_);
}
TolviInstanceDisassembler* TolviInstanceBuilder::getDisassemblerAddOn() {
    return lazy(disassembler_);
}
TolviInstanceDebuggableState* TolviInstanceBuilder::getDebuggableStateAddOn() {
    return lazy(debuggableState_);
}
TolviInstanceCheckpoint* TolviInstanceBuilder::getCheckpointAddOn() {
    return lazy(checkpoint_);
}

TolviInstanceBreakpoint* TolviInstanceBuilder::getBreakpointAddOn() {
    if (breakpoint_) return breakpoint_.get();
    std::unique_ptr<TolviInstanceBreakpoint> breakpoints(new TolviInstanceBreakpoint(instance_));
    breakpoints->addBreakpointHitEventSource(*getEventAddOn());
    breakpoints->setBreakpointSetDelegate(this, &TolviInstanceBuilder::setTrampoline);
    breakpoints->setBreakpointDeleteDelegate(this, &TolviInstanceBuilder::deleteTrampoline);
    breakpoint_ = std::move(breakpoints);
    return breakpoint_.get();
}

TolviInstanceSemihosting* TolviInstanceBuilder::getSemihostingAddOn() {
    if (!semihosting_) {
        TolviInstanceEvent* events = getEventAddOn();
        semihosting_.reset(new TolviInstanceSemihosting(instance_, events));
    }
    return semihosting_.get();
}

void TolviInstanceBuilder::setDefaultResourceReadDelegate(void* object, ResourceReadFunction function) {
    defaultResourceReadDelegate_ = {object, function ? function : &readNotImplemented};
}

void TolviInstanceBuilder::setDefaultResourceWriteDelegate(void* object, ResourceWriteFunction function) {
    defaultResourceWriteDelegate_ = {object, function ? function : &writeNotImplemented};
}

void TolviInstanceBuilder::setBreakpointSetDelegate(void* object, BreakpointDelegateFunction function) {
    breakpointSetDelegate_ = {object, function ? function : &breakpointNotImplemented};
}

void TolviInstanceBuilder::setBreakpointDeleteDelegate(void* object, BreakpointDelegateFunction function) {
    breakpointDeleteDelegate_ = {object, function ? function : &breakpointNotImplemented};
}

void TolviInstanceBuilder::beginResourceGroup(const std::string& name, const std::string& description,
                                              uint64_t startSubRscId, const std::string& cname) {
    getResourceAddOn()->beginResourceGroup(name, description, startSubRscId, cname);
}

ResourceEntry& TolviInstanceBuilder::addResource(const std::string& type, const std::string& name,
                                                 const std::string& description) {
    ResourceEntry& entry = getResourceAddOn()->addResource(type, name, description);
    entry.readDelegate = defaultResourceReadDelegate_;
    entry.writeDelegate = defaultResourceWriteDelegate_;
    return entry;
}

ResourceEntry& TolviInstanceBuilder::addParameter(const std::string& name, uint64_t bitWidth,
                                                  const std::string& description) {
    ResourceEntry& entry = addResource(std::string(), name, description);
    entry.info.bitWidth = bitWidth;
    entry.info.hasParameterInfo = true;
    return entry;
}

ResourceEntry& TolviInstanceBuilder::addStringParameter(const std::string& name,
                                                        const std::string& description) {
    ResourceEntry& entry = addResource("string", name, description);
    entry.info.hasParameterInfo = true;
    return entry;
}

RegisterBuilder TolviInstanceBuilder::registerHandle(ResourceEntry& entry) {
    entry.info.hasRegisterInfo = true;
    addRegisterToRegisterEvents(entry.info.rscId);
    RegisterBuilder handle;
    handle.info = &entry.info;
    handle.resourceAddOn = resource_.get();
    handle.builder = this;
    handle.rscId = entry.info.rscId;
    return handle;
}

RegisterBuilder TolviInstanceBuilder::addRegister(const std::string& name, uint64_t bitWidth,
                                                  const std::string& description, uint64_t addressOffset,
                                                  uint64_t canonicalRn) {
    ResourceEntry& entry = addResource(std::string(), name, description);
    entry.info.bitWidth = bitWidth;
    RegisterInfo& reg = entry.info.registerInfo;
    if (addressOffset != kNone) {
        reg.addressOffset = addressOffset;
        reg.hasAddressOffset = true;
    }
    if (canonicalRn != kNone) {
        reg.canonicalRn = canonicalRn;
        reg.hasCanonicalRn = true;
    }
    return registerHandle(entry);
}

RegisterBuilder TolviInstanceBuilder::addStringRegister(const std::string& name,
                                                        const std::string& description) {
    return registerHandle(addResource("string", name, description));
}

RegisterBuilder TolviInstanceBuilder::addNoValueRegister(const std::string& name,
                                                         const std::string& description,
                                                         const std::string& format) {
    ResourceEntry& entry = addResource("noValue", name, description);
    entry.info.format = format;
    return registerHandle(entry);
}

void TolviInstanceBuilder::setResourceTag(uint64_t rscId, const std::string& tag) {
    getResourceAddOn()->setTag(rscId, tag);
}

void TolviInstanceBuilder::setPropertyCanonicalRnScheme(const std::string& scheme) {
    instance_->setInstanceProperty("register.canonicalRnScheme", scheme);
}

void TolviInstanceBuilder::setPropertyCanonicalMsnScheme(const std::string& scheme) {
    instance_->setInstanceProperty("memory.canonicalMsnScheme", scheme);
}

// ---- register events ----

RegisterEventRecord& TolviInstanceBuilder::findOrBegin(const EventKind& kind, const std::string& name) {
    PendingList& pending = this->*kind.pending;
    for (const std::unique_ptr<RegisterEventRecord>& record : pending)
        if (record->source.name == name) return *record;
    std::unique_ptr<RegisterEventRecord> record(new RegisterEventRecord());
    record->source.name = name;
    for (size_t i = 0; i < kind.fieldCount; ++i) {
        const FieldLayout& f = kind.fields[i];
        record->source.addField(f.name, f.type, f.size, f.description);
    }
    pending.push_back(std::move(record));
    return *pending.back();
}

RegisterEventRecord& TolviInstanceBuilder::beginRegisterReadEvent(const std::string& name,
                                                                  const std::string& description) {
    RegisterEventRecord& record = findOrBegin(EventKind::read, name);
    if (!description.empty()) record.source.description = description;
    currentReadEvent_ = &record;
    return record;
}

RegisterEventRecord& TolviInstanceBuilder::beginRegisterUpdateEvent(const std::string& name,
                                                                    const std::string& description) {
    RegisterEventRecord& record = findOrBegin(EventKind::update, name);
    if (!description.empty()) record.source.description = description;
    currentUpdateEvent_ = &record;
    return record;
}

RegisterEventRecord& TolviInstanceBuilder::beginWithEmitter(const EventKind& kind, const std::string& name,
                                                            RegisterEventEmitter* emitter) {
    if (!emitter) throw TolviInternalError("A register event needs an emitter to be begun with one");
    // The breakpoint add-on first: if it cannot be made, no event was begun.
    TolviInstanceBreakpoint* breakpoints = getBreakpointAddOn();
    RegisterEventRecord& record = findOrBegin(kind, name);
    // The create-stream function takes its object as the emitter base, which is not at the
    // emitter's own address.
    record.source.createStream = static_cast<EventEmitterBase*>(emitter)->delegate();
    record.emitter = emitter;
    emitter->instance = instance_;
    emitter->breakpointAddOn = breakpoints;
    this->*kind.current = &record;
    return record;
}

RegisterEventRecord& TolviInstanceBuilder::beginRegisterReadEvent(const std::string& name,
                                                                  RegisterEventEmitter* emitter) {
    return beginWithEmitter(EventKind::read, name, emitter);
}

RegisterEventRecord& TolviInstanceBuilder::beginRegisterUpdateEvent(const std::string& name,
                                                                    RegisterEventEmitter* emitter) {
    return beginWithEmitter(EventKind::update, name, emitter);
}

void TolviInstanceBuilder::addRegisterToRegisterEvents(uint64_t rscId) {
    if (currentReadEvent_) currentReadEvent_->rscIds.push_back(rscId);
    if (currentUpdateEvent_) currentUpdateEvent_->rscIds.push_back(rscId);
}

void TolviInstanceBuilder::finalizeOne(const EventKind& kind, const RegisterEventRecord& record) {
    if (record.rscIds.empty()) return;
    // Worked out on a copy: a faulty register leaves the pending record and the emitter map as they were.
    EventSourceEntry source = record.source;
    std::vector<EventSourceFieldInfo>& fields = source.fields;
    TolviInstanceResource* resources = getResourceAddOn();
    for (uint64_t rscId : record.rscIds) {
        const ResourceEntry* entry = resources->findResource(rscId);
        if (!entry) throw TolviInternalError("Register event is associated with invalid resource");
        const ResourceInfo& reg = entry->info;
        EnumElementInfo element;
        element.value = TolviValue::makeU64(rscId);
        element.symbol = reg.name;
        element.description = reg.description;
        fields[kRegisterField].enums.push_back(std::move(element));

        std::string type = fieldTypeOf(reg.type);
        uint64_t size = 0;
        if (reg.bitWidth > kWidestScalarBits) {
            type = kWideType;
            for (size_t i = kFirstValueField; i < kind.fieldCount; ++i) {
                fields[i].type.clear();
                fields[i].size = 0;
            }
        } else {
            size = kFieldSizes[reg.bitWidth / 8];
        }
        // The value fields always carry one type and one size.
        EventSourceFieldInfo& value = fields[kFirstValueField];
        std::string valueType = value.type;
        uint64_t valueSize = value.size;
        if (valueType.empty()) {
            valueType = type;
        } else if (valueType != type && !(valueType == kWideType && (type == "uint" || type == "int"))) {
            throw TolviInternalError("Register event has mismatched resource types");
        }
        if (valueSize < size && valueType != kWideType) valueSize = size;
        for (size_t i = kFirstValueField; i < kind.fieldCount; ++i) {
            fields[i].type = valueType;
            fields[i].size = valueSize;
        }
    }
    const uint64_t evSrcId = getEventAddOn()->addEventSourceInfo(source);
    if (record.emitter) {
        for (uint64_t rscId : record.rscIds)
            registerEventEmitters_[rscId].*kind.emitter = record.emitter;
        record.emitter->evSrcId = evSrcId;
    }
}

void TolviInstanceBuilder::finalizeAll(const EventKind& kind) {
    PendingList& pending = this->*kind.pending;
    RegisterEventRecord*& current = this->*kind.current;
    while (!pending.empty()) {
        RegisterEventRecord* record = pending.front().get();
        finalizeOne(kind, *record);
        // Gone as soon as it is declared, so that nothing refers to it after a later failure.
        if (current == record) current = nullptr;
        pending.pop_front();
    }
    current = nullptr;
}

void TolviInstanceBuilder::finalizeRegisterReadEvents() {
    finalizeAll(EventKind::read);
}

void TolviInstanceBuilder::finalizeRegisterUpdateEvents() {
    finalizeAll(EventKind::update);
}

// ---- register breakpoints ----

TolviErrorCode TolviInstanceBuilder::registerBreakpointSetDelegate(BreakpointInfo& info) {
    auto found =
        info.type == "register" ? registerEventEmitters_.find(info.rscId) : registerEventEmitters_.end();
    if (found == registerEventEmitters_.end())
        return breakpointSetDelegate_.second(breakpointSetDelegate_.first, info);
    RegisterEventEmitter* read = found->second.first;
    RegisterEventEmitter* update = found->second.second;
    if (info.rwMode.empty() || info.rwMode == "rw") {
        if (!read && !update) return E_error_setting_breakpoint;
        info.rwMode = read && update ? "rw" : read ? "r" : "w";
        if (read) read->addRegisterBreakpoint(info);
        if (update) {
            try {
                update->addRegisterBreakpoint(info);
            } catch (...) {
                // Set on both or on neither.
                if (read) read->removeRegisterBreakpoint(info.bptId);
                throw;
            }
        }
    } else if (info.rwMode == "r") {
        if (!read) return E_error_setting_breakpoint;
        read->addRegisterBreakpoint(info);
    } else if (info.rwMode == "w") {
        if (!update) return E_error_setting_breakpoint;
        update->addRegisterBreakpoint(info);
    } else {
        return E_invalid_rwMode;
    }
    return E_ok;
}

TolviErrorCode TolviInstanceBuilder::registerBreakpointDeleteDelegate(const BreakpointInfo& info) {
    auto found =
        info.type == "register" ? registerEventEmitters_.find(info.rscId) : registerEventEmitters_.end();
    if (found == registerEventEmitters_.end()) {
        BreakpointInfo copy = info;
        return breakpointDeleteDelegate_.second(breakpointDeleteDelegate_.first, copy);
    }
    RegisterEventEmitter* read = found->second.first;
    RegisterEventEmitter* update = found->second.second;
    const bool both = info.rwMode.empty() || info.rwMode == "rw";
    if (!both && info.rwMode != "r" && info.rwMode != "w") return E_invalid_rwMode;
    if (read && (both || info.rwMode == "r")) read->removeRegisterBreakpoint(info.bptId);
    if (update && (both || info.rwMode == "w")) update->removeRegisterBreakpoint(info.bptId);
    return E_ok;
}

TolviErrorCode TolviInstanceBuilder::setTrampoline(void* builder, BreakpointInfo& info) {
    return static_cast<TolviInstanceBuilder*>(builder)->registerBreakpointSetDelegate(info);
}

TolviErrorCode TolviInstanceBuilder::deleteTrampoline(void* builder, BreakpointInfo& info) {
    return static_cast<TolviInstanceBuilder*>(builder)->registerBreakpointDeleteDelegate(info);
}

} // namespace r0main

namespace r0main {

// Lives here, beside the add-ons the builder makes; the instance only holds and destroys it.
TolviInstanceBuilder* TolviInstance::getBuilder() {
    if (!builder_) {
        builder_ = new TolviInstanceBuilder(this);
        destroyBuilder_ = [](TolviInstanceBuilder* builder) { delete builder; };
    }
    return builder_;
}

} // namespace r0main
} // namespace tolvi

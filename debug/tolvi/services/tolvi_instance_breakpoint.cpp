#include "debug/tolvi/services/tolvi_instance_breakpoint.h"
#include "debug/tolvi/services/tolvi_argument_errors.h"

#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/services/tolvi_not_implemented.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

const char kClassName[] = "TolviInstanceBreakpoint";
const char kUnknownBptId[] = "Unknown breakpoint id";
const char kHitSource[] = "TOLVI_BREAKPOINT_HIT";
constexpr uint64_t kTolviInstanceBreakpointSimulationEngineInstId = 1;

const struct {
    const char* name;
    const char* type;
    uint64_t size;
    const char* description;
} kHitFields[] = {
    {"BPT_ID", "uint", 8, "Breakpoint id of the breakpoint which was hit."},
    {"PC", "uint", 8, "PC value when the breakpoint was hit."},
    {"PC_SPACE_ID", "uint", 8, "Memory space id of the PC value when the breakpoint was hit."},
    {"ACCESS_ADDR", "uint", 8, "Address of the access which hit a data breakpoint."},
    {"ACCESS_SIZE", "uint", 8, "Size in bytes of the access which hit a data breakpoint."},
    {"ACCESS_RW", "string", 0,
     "Either \"r\" or \"w\": rwMode of the access which hit a data or register breakpoints."},
    {"ACCESS_DATA", "uint", 8,
     "Array of NumberU64. Transferred read-data or write-data of the access which hit a data breakpoint."},
    {"TYPE", "string", 0, "Breakpoint type. Is one of: code, data, register or opcode."},
    {"DONTSTOP", "bool", 1, "If true: The simulation time did not stop because of this breakpoint hit."},
    {"RESOURCE_ID", "uint", 8, "Resource ID of the register for which register breakpoint was hit."},
};

bool isKnownType(const std::string& type) {
    return type == "code" || type == "data" || type == "register" || type == "opcode";
}

[[noreturn]] void missingArgument(const std::string& name) {
    TolviErrorUnknownMember e(name);
    e.setErrorCode(E_missing_mandatory_argument);
    e.setMessage("Missing mandatory argument.");
    throw e;
}

std::string notConverting(const TolviValue& value, const char* to) {
    return std::string("Not implicitly converting ") + TolviValue::typeToString(value.type) + " to " + to +
           ".";
}

// One member of an argument object, by kind; `missing` decides what its absence raises.
const TolviValue& member(const std::map<std::string, TolviValue>& object, const char* name,
                         void (*missing)(const std::string&)) {
    auto it = object.find(name);
    if (it == object.end()) missing(name);
    return it->second;
}

[[noreturn]] void unknownMember(const std::string& name) {
    throw TolviErrorUnknownMember(name);
}

uint64_t memberU64(const std::map<std::string, TolviValue>& object, const char* argument, const char* name,
                   void (*missing)(const std::string&)) {
    const TolviValue& v = member(object, name, missing);
    try {
        return v.getAsU64();
    } catch (const TolviErrorTypeMismatch& e) {
        argumentTypeMismatch(argument, e.getMessage());
    }
}

bool memberBool(const std::map<std::string, TolviValue>& object, const char* argument, const char* name,
                void (*missing)(const std::string&)) {
    const TolviValue& v = member(object, name, missing);
    if (v.type != TolviValueType::Boolean) argumentTypeMismatch(argument, notConverting(v, "Boolean"));
    return v.number != 0;
}

std::string memberString(const std::map<std::string, TolviValue>& object, const char* argument,
                         const char* name, void (*missing)(const std::string&)) {
    const TolviValue& v = member(object, name, missing);
    if (v.type != TolviValueType::String) argumentTypeMismatch(argument, notConverting(v, "String"));
    return v.data;
}

// A double rounded to the nearest integer when that is a uint64, else 0.
uint64_t roundedDouble(double d) {
    if (!(d >= 0.0)) return 0; // negative or NaN
    const double r = std::floor(d + 0.5);
    // 2^64 itself does not fit.
    if (r >= 18446744073709551616.0) return 0;
    return uint64_t(r);
}

bool onlySpaceFrom(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p == '\0';
}

uint64_t textToU64(const std::string& text) {
    // strtoull and strtod stop at a NUL: a text holding one is no number.
    if (std::memchr(text.data(), '\0', text.size())) return 0;
    const char* s = text.c_str();
    char* end = nullptr;
    const uint64_t integer = std::strtoull(s, &end, 0);
    if (end != s && (*end == '.' || *end == 'e' || *end == 'E' || *end == 'p' || *end == 'P')) {
        char* dend = nullptr;
        const double d = std::strtod(s, &dend);
        return onlySpaceFrom(dend) ? roundedDouble(d) : 0;
    }
    if (end == s) return 0;
    return onlySpaceFrom(end) ? integer : 0;
}

} // namespace

uint64_t propertyToU64(const TolviValue& value) {
    switch (value.type) {
    case TolviValueType::Boolean:
    case TolviValueType::NumberU64:
    case TolviValueType::NumberS64:
        return value.number;
    case TolviValueType::NumberDouble: {
        double d;
        std::memcpy(&d, &value.number, sizeof d);
        return roundedDouble(d);
    }
    case TolviValueType::String:
        return textToU64(value.data);
    case TolviValueType::ByteArray:
    case TolviValueType::U64Array: {
        if (value.data.empty() || value.data.size() > 8) return 0;
        uint64_t out = 0;
        for (size_t i = 0; i < value.data.size(); ++i)
            out |= uint64_t(static_cast<unsigned char>(value.data[i])) << (8 * i);
        return out;
    }
    default:
        return 0;
    }
}

void writeBreakpointInfo(TolviU64Buffer& out, const BreakpointInfo& info) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.addMemberU64("bptId", info.bptId);
    object.addMemberU64("instId", info.instId);
    object.addMemberString("type", info.type);
    const bool addressed = info.type == "code" || info.type == "data";
    if (addressed) {
        object.addMemberU64("address", info.address);
        object.addMemberU64("spaceId", info.spaceId);
        object.addMemberU64("size", info.size);
    }
    if ((info.type == "data" || info.type == "register") && !info.rwMode.empty())
        object.addMemberString("rwMode", info.rwMode);
    if (info.type == "register") object.addMemberU64("rscId", info.rscId);
    if (info.dontStop) object.addMemberBool("dontStop", true);
    if (info.noCallback) object.addMemberBool("noCallback", true);
    if (!info.conditions.empty()) {
        TolviU64JsonWriter conditions = object.addMemberObject("conditions");
        for (const auto& c : info.conditions)
            conditions.addMemberValue(c.first, c.second);
        conditions.closeObject();
    }
    if (info.type == "opcode") {
        TolviU64JsonWriter opcode = object.addMemberObject("opcodeInfo");
        opcode.addMemberU64("pattern", info.opcodeInfo.pattern);
        opcode.addMemberU64("mask", info.opcodeInfo.mask);
        opcode.addMemberString("instructionSet", info.opcodeInfo.instructionSet);
        opcode.closeObject();
    }
    object.closeObject();
}

TolviInstanceBreakpoint::TolviInstanceBreakpoint(TolviInstance* instance) : logger_(std::string()) {
    setDelegate_.function = &notImplemented;
    deleteDelegate_.function = &notImplemented;
    if (instance) attachTo(instance);
}

TolviInstanceBreakpoint::~TolviInstanceBreakpoint() {
    if (hitEventStreams_) {
        while (!hitEventStreams_->empty())
            (*hitEventStreams_->begin())->disable();
    }
    for (BreakpointHitEventStream* s : hitStreamsMade_)
        s->parent_ = nullptr;
}

BreakpointHitEventStream::~BreakpointHitEventStream() {
    if (!parent_) return;
    parent_->hitEventStreams_->erase(this);
    parent_->hitStreamsMade_.erase(this);
}

TolviErrorCode BreakpointHitEventStream::enable() {
    if (enabled_) return E_ok;
    if (!parent_) return E_error_enabling_event_stream;
    parent_->hitEventStreams_->insert(this);
    enabled_ = true;
    return E_ok;
}

TolviErrorCode BreakpointHitEventStream::disable() {
    if (!enabled_) return E_ok;
    if (parent_) parent_->hitEventStreams_->erase(this);
    enabled_ = false;
    return E_ok;
}

void TolviInstanceBreakpoint::attachTo(TolviInstance* instance) {
    instance_ = instance;
    logger_.name = instance->getInstanceName();
    TolviFunctionDecoder& decoder = instance->decoder();
    decoder.registerFunction(this, "breakpoint_set", &TolviInstanceBreakpoint::handleSet, kClassName);
    decoder.registerFunction(this, "breakpoint_delete", &TolviInstanceBreakpoint::handleDelete, kClassName);
    decoder.registerFunction(this, "breakpoint_getList", &TolviInstanceBreakpoint::handleGetList, kClassName);
    decoder.registerFunction(this, "breakpoint_getAdditionalConditions",
                             &TolviInstanceBreakpoint::handleGetAdditionalConditions, kClassName);
}

void TolviInstanceBreakpoint::setBreakpointSetDelegate(void* object, BreakpointDelegateFunction function) {
    setDelegate_.object = object;
    setDelegate_.function = function ? function : &notImplemented<BreakpointInfo&>;
}

void TolviInstanceBreakpoint::setBreakpointDeleteDelegate(void* object, BreakpointDelegateFunction function) {
    deleteDelegate_.object = object;
    deleteDelegate_.function = function ? function : &notImplemented<BreakpointInfo&>;
}

bool TolviInstanceBreakpoint::isLive(uint64_t bptId) const {
    return bptId < breakpoints_.size() && breakpoints_[size_t(bptId)].bptId != BreakpointInfo::kNone;
}

const BreakpointInfo* TolviInstanceBreakpoint::getBreakpointInfo(uint64_t bptId) const {
    return isLive(bptId) ? &breakpoints_[size_t(bptId)] : nullptr;
}

void TolviInstanceBreakpoint::addCondition(const std::string& name, const std::string& type,
                                           const std::string& description,
                                           const std::vector<std::string>& bptTypes) {
    conditionInfos_.push_back(BreakpointConditionInfo{name, type, description, bptTypes});
}

void TolviInstanceBreakpoint::freeId(uint64_t bptId) {
    actions_.erase(bptId);
    freeBptIds_.push_back(bptId);
    breakpoints_[size_t(bptId)].bptId = BreakpointInfo::kNone;
}

TolviErrorCode TolviInstanceBreakpoint::deleteBreakpoint(uint64_t bptId) {
    if (!isLive(bptId)) return E_unknown_breakpoint_id;
    const TolviErrorCode code = deleteDelegate_.function(deleteDelegate_.object, breakpoints_[size_t(bptId)]);
    if (code != E_ok) return code;
    freeId(bptId);
    return E_ok;
}

void TolviInstanceBreakpoint::send(TolviReceivedRequest& request) {
    if (instance_) instance_->decoder().sendResponse(request);
}

void TolviInstanceBreakpoint::answerError(TolviReceivedRequest& request, int32_t code,
                                          const std::string& message, const std::string& data) {
    request.setErrorResponse(code, message, data);
    send(request);
}

bool TolviInstanceBreakpoint::checkConditions(TolviReceivedRequest& request, const BreakpointInfo& info) {
    for (const auto& c : info.conditions) {
        const std::string name = impl::toQuotedString(c.first, true);
        const BreakpointConditionInfo* declared = nullptr;
        for (const BreakpointConditionInfo& d : conditionInfos_)
            if (d.name == c.first) {
                declared = &d;
                break;
            }
        if (!declared) {
            answerError(request, E_invalid_breakpoint_condition, "Invalid breakpoint condition",
                        "{name:" + name + "}");
            return false;
        }
        const TolviValueType kind = c.second.type;
        const bool matchable = kind == TolviValueType::Boolean || kind == TolviValueType::NumberU64 ||
                               kind == TolviValueType::NumberS64 || kind == TolviValueType::NumberDouble ||
                               kind == TolviValueType::String;
        if (!matchable || declared->type != TolviValue::typeToString(kind)) {
            answerError(request, E_invalid_breakpoint_condition, "Breakpoint condition has invalid type",
                        "{name:" + name + ",expectedType:" + impl::toQuotedString(declared->type, true) +
                            "}");
            return false;
        }
        if (!declared->bptTypes.empty()) {
            bool applies = false;
            for (const std::string& t : declared->bptTypes)
                applies = applies || t == info.type;
            if (!applies) {
                answerError(request, E_invalid_breakpoint_condition,
                            "Breakpoint condition is not valid for this breakpoint type",
                            "{name:" + name + ",bptType:" + impl::toQuotedString(info.type, true) + "}");
                return false;
            }
        }
    }
    return true;
}

bool TolviInstanceBreakpoint::checkInterception(TolviReceivedRequest& request, const BreakpointInfo& info) {
    const BreakpointInterceptionParams& p = info.interceptionParams;
    if (!p.interception) return true;
    if (p.callback == 0) {
        answerError(request, E_error_setting_breakpoint,
                    "Intercept callback is nullptr when interception is enabled");
        return false;
    }
    // The model will call the address: only a requester of this very process may give one.  Its
    // "pid" alone could be claimed by any peer, so the channel it registered on must be in-process.
    const InstanceInfo& owner = instance_->getInstanceInfo(info.instId); // unknown: E_unknown_instance_id
    const auto pid = owner.properties.find("pid");
    const bool inProcess = inProcess_ ? inProcess_(info.instId) : instance_->isInProcessInstance(info.instId);
    const bool local = inProcess && pid != owner.properties.end() &&
                       propertyToU64(pid->second) == impl::getProcessId();
    if (!local) {
        answerError(request, E_error_setting_breakpoint,
                    "Intercept feature is not supported for out-of-process request");
        return false;
    }
    return true;
}

void TolviInstanceBreakpoint::handleSet(TolviReceivedRequest& request) {
    BreakpointInfo info;
    request.getArgString("type", info.type);
    info.instId = request.responseRequestId() >> 32;

    if (info.type == "code" || info.type == "data") {
        request.getArgU64("address", info.address);
        request.getArgU64("spaceId", info.spaceId);
        request.getOptionalArgU64("size", info.size);
    } else if (info.type == "register") {
        request.getArgU64("rscId", info.rscId);
    } else if (info.type == "opcode") {
        std::map<std::string, TolviValue> opcode;
        request.getArgMap("opcodeInfo", opcode);
        info.opcodeInfo.pattern = memberU64(opcode, "opcodeInfo", "pattern", &missingArgument);
        info.opcodeInfo.mask = memberU64(opcode, "opcodeInfo", "mask", &missingArgument);
        info.opcodeInfo.instructionSet =
            memberString(opcode, "opcodeInfo", "instructionSet", &missingArgument);
    } else {
        return answerError(request, E_unsupported_breakpoint_type,
                           "Breakpoint type must be one of: code, data, register or opcode");
    }

    if (info.type == "data" || info.type == "register") {
        info.rwMode = request.getOptionalArgString("rwMode", std::string());
        if (info.rwMode != "r" && info.rwMode != "w" && info.rwMode != "rw" && !info.rwMode.empty())
            return answerError(request, E_invalid_rwMode, "The rwMode must be one of: r, w, rw or \"\"");
    }

    request.getArgBool("dontStop", info.dontStop);
    request.getArgBool("noCallback", info.noCallback);

    std::map<std::string, TolviValue> actionObject;
    const bool hasAction = request.getOptionalArgMap("action", actionObject);
    BreakpointAction action;
    if (hasAction) {
        action.action = memberString(actionObject, "action", "action", &unknownMember);
        action.esId =
            actionObject.count("esId") ? memberU64(actionObject, "action", "esId", &unknownMember) : 0;
        if (action.action.compare(0, 12, "eventStream_") != 0)
            return answerError(request, E_unsupported_argument_combination,
                               "The action must be eventStream_*");
    }

    request.getOptionalArgMap("conditions", info.conditions);
    if (!checkConditions(request, info)) return;

    std::map<std::string, TolviValue> interception;
    if (request.getOptionalArgMap("interceptionParams", interception)) {
        BreakpointInterceptionParams& p = info.interceptionParams;
        p.interception = memberBool(interception, "interceptionParams", "interception", &unknownMember);
        p.callback = memberU64(interception, "interceptionParams", "callback", &unknownMember);
        p.userData = memberU64(interception, "interceptionParams", "userData", &unknownMember);
    }
    if (!checkInterception(request, info)) return;

    uint64_t bptId;
    if (!freeBptIds_.empty()) {
        bptId = freeBptIds_.back();
        freeBptIds_.pop_back();
    } else {
        bptId = breakpoints_.size();
        breakpoints_.emplace_back();
    }
    info.bptId = bptId;
    breakpoints_[size_t(bptId)] = info;

    const TolviErrorCode code = setDelegate_.function(setDelegate_.object, info);
    if (code != E_ok) {
        freeBptIds_.push_back(bptId);
        breakpoints_[size_t(bptId)].bptId = BreakpointInfo::kNone;
        return answerError(request, code, "Fail to set the breakpoint");
    }
    info.bptId = bptId; // the id is not the delegate's to change
    breakpoints_[size_t(bptId)] = info;
    if (hasAction) actions_[bptId] = action;
    if (!registrySubscribed_) subscribeInstanceRegistryChanged();
    request.beginResult().appendU64(bptId);
    send(request);
}

void TolviInstanceBreakpoint::handleDelete(TolviReceivedRequest& request) {
    uint64_t bptId = 0;
    request.getArgU64("bptId", bptId);
    if (!isLive(bptId)) return answerError(request, E_unknown_breakpoint_id, kUnknownBptId);
    const TolviErrorCode code = deleteBreakpoint(bptId);
    if (code != E_ok) return answerError(request, code, "Failed to delete the breakpoint");
    request.setNullResult();
    send(request);
}

void TolviInstanceBreakpoint::handleGetList(TolviReceivedRequest& request) {
    uint64_t bptId = 0;
    const bool one = request.getOptionalArgU64("bptId", bptId);
    if (one && !isLive(bptId)) return answerError(request, E_unknown_breakpoint_id, kUnknownBptId);
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    for (const BreakpointInfo& b : breakpoints_) {
        if (b.bptId == BreakpointInfo::kNone || (one && b.bptId != bptId)) continue;
        writeBreakpointInfo(out, b);
        array.incrementCount();
    }
    array.closeArray();
    send(request);
}

void TolviInstanceBreakpoint::handleGetAdditionalConditions(TolviReceivedRequest& request) {
    const std::string type = request.getOptionalArgString("type", std::string());
    if (!type.empty() && !isKnownType(type))
        return answerError(request, E_unsupported_breakpoint_type,
                           "Cannot get conditions for unrecognised breakpoint type.");
    TolviU64Buffer& out = request.beginResult();
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(out);
    for (const BreakpointConditionInfo& c : conditionInfos_) {
        if (!type.empty()) {
            bool listed = false;
            for (const std::string& t : c.bptTypes)
                listed = listed || t == type;
            if (!listed) continue;
        }
        TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
        object.addMemberString("name", c.name);
        object.addMemberString("type", c.type);
        object.addMemberString("description", c.description);
        if (!c.bptTypes.empty()) {
            TolviU64JsonWriter types = object.addMemberArray("bptTypes");
            for (const std::string& t : c.bptTypes) {
                out.appendString(t);
                types.incrementCount();
            }
            types.closeArray();
        }
        object.closeObject();
        array.incrementCount();
    }
    array.closeArray();
    send(request);
}

void TolviInstanceBreakpoint::subscribeInstanceRegistryChanged() {
    registrySubscribed_ = true;
    try {
        instance_->addInstanceRegistryChangedCallback(
            [this](uint64_t, const std::map<std::string, TolviValue>& fields, uint64_t, uint64_t, bool,
                   std::string&) { return onInstanceRegistryChanged(fields); });
    } catch (const TolviErrorException& e) {
        logger_.warning(
            "Failed to create TOLVI_INSTANCE_REGISTRY_CHANGED event stream. GlobalInstance returned "
            "%s. This instance will not be able to automatically remove breakpoints for instances "
            "that are unregistered.",
            e.getMessage().c_str());
    }
}

int32_t TolviInstanceBreakpoint::onInstanceRegistryChanged(const std::map<std::string, TolviValue>& fields) {
    const auto field = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? TolviValue() : it->second;
    };
    const TolviValue event = field("EVENT");
    if (event.type != TolviValueType::String) throw TolviErrorTypeMismatch(notConverting(event, "String"));
    if (event.data != "removed") return E_ok;
    const uint64_t removed = field("INST_ID").getAsU64();
    int32_t first = E_ok;
    const std::vector<BreakpointInfo> snapshot = breakpoints_;
    for (const BreakpointInfo& b : snapshot) {
        if (b.bptId == BreakpointInfo::kNone || b.instId != removed) continue;
        // A delegate may have deleted it meanwhile.
        if (!isLive(b.bptId)) continue;
        const TolviErrorCode code = deleteBreakpoint(b.bptId);
        if (code != E_ok && first == E_ok) first = code;
    }
    return first;
}

// ---- hits ----

void TolviInstanceBreakpoint::addBreakpointHitEventSource(TolviInstanceEvent& events) {
    if (hitEventStreams_) throw TolviInternalError("Breakpoint event handler is already set");
    EventSourceEntry& source = events.addEventSource(kHitSource);
    source.description = "This event is generated whenever a breakpoint is hit.";
    for (const auto& f : kHitFields)
        source.addField(f.name, f.type, f.size, f.description);
    source.createStream = CreateEventStreamDelegate{this, &TolviInstanceBreakpoint::createHitEventStream};
    hitEventStreams_.reset(new EventStreamSet);
}

TolviErrorCode TolviInstanceBreakpoint::createHitEventStream(void* object, EventStream*& stream,
                                                             const EventSourceInfo&,
                                                             const std::vector<std::string>&) {
    TolviInstanceBreakpoint* self = static_cast<TolviInstanceBreakpoint*>(object);
    BreakpointHitEventStream* made = new BreakpointHitEventStream(self);
    self->hitStreamsMade_.insert(made);
    stream = made;
    return E_ok;
}

TolviErrorCode TolviInstanceBreakpoint::runAction(const BreakpointAction& action) {
    const uint64_t own = instance_->getInstanceId();
    const bool toggle = action.action == "eventStream_enable" || action.action == "eventStream_disable";
    if (!toggle && action.action.compare(0, 12, "eventStream_") != 0)
        return E_unsupported_argument_combination;
    TolviRequest request(toggle ? action.action : std::string("eventStream_action"), own);
    TolviU64JsonWriter params = request.params();
    params.addMemberU64("esId", action.esId);
    if (!toggle) {
        TolviU64JsonWriter object = params.addMemberObject("action");
        object.addMemberString("action", action.action);
        if (action.esId != ~uint64_t(0)) object.addMemberU64("esId", action.esId);
        object.closeObject();
    }
    TolviInstance::callFunction(instance_->callState(), request, false);
    return TolviErrorCode(request.errorCode);
}

bool TolviInstanceBreakpoint::beginHit(uint64_t bptId, uint64_t time, uint64_t pc, uint64_t pcSpaceId,
                                       BreakpointInfo& record) {
    if (!isLive(bptId)) {
        logger_.error("TolviInstanceBreakpoint::beginBreakpointHit(): unknown breakpoint id %llu\n",
                      static_cast<unsigned long long>(bptId));
        return false;
    }
    record = breakpoints_[size_t(bptId)];
    const auto found = actions_.find(bptId);
    if (found != actions_.end()) {
        const BreakpointAction action = found->second;
        const TolviErrorCode result = runAction(action);
        if (result != E_ok) {
            logger_.warning(
                "TolviInstanceBreakpoint::beginBreakpointHit(): breakpoint action '%s' failed (%s), "
                "deleting breakpoint\n",
                action.action.c_str(), errorCodeToString(result));
            // Messages served while the action waited may have deleted it already.
            if (isLive(bptId)) {
                const TolviErrorCode deleted = deleteBreakpoint(bptId);
                if (deleted != E_ok) {
                    logger_.warning(
                        "TolviInstanceBreakpoint::beginBreakpointHit(): deleting breakpoint failed "
                        "(%s), disabling action\n",
                        errorCodeToString(deleted));
                    actions_.erase(bptId);
                }
            }
        }
    }
    if (record.noCallback) return false;
    EventStreamSet& set = *hitEventStreams_;
    emitEventBeginAll(set, time, pc);
    for (EventStream* s : set) {
        s->addFieldU64("PC", pc);
        s->addFieldU64("BPT_ID", bptId);
    }
    addFieldAll(set, "TYPE", TolviValue::makeString(record.type));
    for (EventStream* s : set)
        s->addFieldU64("PC_SPACE_ID", pcSpaceId);
    if (record.dontStop) addFieldAll(set, "DONTSTOP", TolviValue::makeBool(true));
    return true;
}

bool TolviInstanceBreakpoint::beginBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc,
                                                 uint64_t pcSpaceId) {
    if (!hitEventStreams_)
        throw TolviInternalError("Breakpoint hit reported before the hit event source was added");
    BreakpointInfo record;
    return beginHit(bptId, time, pc, pcSpaceId, record);
}

void TolviInstanceBreakpoint::notifyCodeBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc,
                                                      uint64_t pcSpaceId) {
    if (beginBreakpointHit(bptId, time, pc, pcSpaceId)) emitEventEndAll(*hitEventStreams_);
}

void TolviInstanceBreakpoint::notifyDataBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc,
                                                      uint64_t pcSpaceId, uint64_t accessAddr,
                                                      uint64_t accessSize, const std::string& rwMode,
                                                      const std::vector<uint64_t>& data) {
    if (!beginBreakpointHit(bptId, time, pc, pcSpaceId)) return;
    EventStreamSet& set = *hitEventStreams_;
    for (EventStream* s : set)
        s->addFieldU64("ACCESS_ADDR", accessAddr);
    for (EventStream* s : set)
        s->addFieldU64("ACCESS_SIZE", accessSize);
    addFieldAll(set, "ACCESS_RW", TolviValue::makeString(rwMode));
    TolviValue words;
    words.setU64Array(data);
    addFieldAll(set, "ACCESS_DATA", words);
    emitEventEndAll(set);
}

void TolviInstanceBreakpoint::notifyRegisterBreakpointHit(uint64_t bptId, uint64_t time, uint64_t pc,
                                                          uint64_t pcSpaceId, const std::string& rwMode,
                                                          const std::vector<uint64_t>& data) {
    if (!hitEventStreams_)
        throw TolviInternalError("Breakpoint hit reported before the hit event source was added");
    // The record as the hit began: a failed action may have freed the slot since.
    BreakpointInfo record;
    if (!beginHit(bptId, time, pc, pcSpaceId, record)) return;
    EventStreamSet& set = *hitEventStreams_;
    for (EventStream* s : set)
        s->addFieldU64("RESOURCE_ID", record.rscId);
    addFieldAll(set, "ACCESS_RW", TolviValue::makeString(rwMode));
    TolviValue words;
    words.setU64Array(data);
    addFieldAll(set, "ACCESS_DATA", words);
    emitEventEndAll(set);
}

void TolviInstanceBreakpoint::stopSimulationTime() {
    TolviRequest stop("simulationTime_stop", kTolviInstanceBreakpointSimulationEngineInstId);
    TolviInstance::callFunction(instance_->callState(), stop, true);
}

} // namespace r0main
} // namespace tolvi

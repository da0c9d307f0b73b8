#include "debug/tolvi/services/tolvi_event_stream.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <algorithm>

namespace tolvi {
namespace r0main {

namespace {

constexpr TolviPackedString kNameSyncEc("syncEc");
constexpr TolviPackedString kNameTime("time");
constexpr TolviPackedString kNameFields("fields");
constexpr TolviPackedString kNameEsId("esId");
constexpr TolviPackedString kNameSInstId("sInstId");
constexpr uint64_t kSimulationEngineInstId = 1;
const char kPcAspect[] = ":pc";

// The number that a range compares: the bits of an integer, 0 or 1 of a Boolean.
bool rangeValueOf(const TolviValue& value, uint64_t& out) {
    switch (value.type) {
    case TolviValueType::NumberU64:
    case TolviValueType::NumberS64:
        out = value.number;
        return true;
    case TolviValueType::Boolean:
        out = value.number ? 1 : 0;
        return true;
    default:
        return false;
    }
}

} // namespace

const EventCounterMode EventStream::kNoCounterMode{};

EventStream::~EventStream() {
    closeFields();
    releaseOwnedRequest();
}

TolviErrorCode EventStream::getState(TolviValueMap&) {
    return E_not_supported_for_event_source;
}

TolviErrorCode EventStream::flush(uint64_t) {
    return E_not_supported_for_event_source;
}

TolviErrorCode EventStream::setOptions(const TolviValueMap& options, bool, std::string&) {
    return options.empty() ? E_ok : E_not_supported_for_event_source;
}

TolviErrorCode EventStream::action(const BreakpointAction&) {
    return E_not_supported_for_event_source;
}

TolviErrorCode EventStream::control(const TolviValueMap&) {
    return E_not_supported_for_event_source;
}

void EventStream::setProperties(TolviInstance* instance, const EventSourceInfo* source, uint64_t ecInstId,
                                const std::string& ecFunc, uint64_t esId, bool syncEc) {
    instance_ = instance;
    source_ = source;
    ecInstId_ = ecInstId;
    ecFunc_ = ecFunc;
    esId_ = esId;
    syncEc_ = syncEc;
}

void EventStream::setCounter(uint64_t startVal, const EventCounterMode& mode) {
    counterMode_ = true;
    counter_ = startVal;
    reloadValue_ = startVal;
    mode_ = mode;
}

TolviErrorCode EventStream::setTraceRanges(const std::string& aspect, const std::vector<uint64_t>& ranges) {
    if (aspect != kPcAspect) {
        if (!source_) return E_not_supported_for_event_source;
        const auto& fields = source_->fields;
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const EventSourceFieldInfo& f) { return f.name == aspect; });
        if (field == fields.end()) return E_not_supported_for_event_source;
        if (field->type != "uint" && field->type != "int" && field->type != "bool")
            return E_not_supported_for_event_source;
    }
    ranges_ = ranges;
    aspect_ = ranges_.empty() ? std::string() : aspect;
    return E_ok;
}

void EventStream::releaseOwnedRequest() {
    if (currentRequest_ == ownedRequest_) currentRequest_ = nullptr;
    delete ownedRequest_;
    ownedRequest_ = nullptr;
}

void EventStream::closeFields() {
    if (!fieldsBuf_) return;
    TolviU64JsonWriter(fieldsBuf_, fieldsHeaderIndex_).closeObject();
    fieldsBuf_ = nullptr;
}

void EventStream::emitEventBegin(TolviRequest* request, uint64_t time, uint64_t pc) {
    // The request of a callback under way is still being answered: it is not touched.
    if (inSyncCallback_ || !request) return;
    if (fieldsBuf_) closeFields(); // an event that was begun and never ended is dropped
    if (ownedRequest_ && ownedRequest_ != request) releaseOwnedRequest();
    request->restart(ecFunc_, ecInstId_);
    startEvent(request, time, pc);
}

void EventStream::emitEventBeginNewRequest(uint64_t time, uint64_t pc) {
    if (inSyncCallback_) return;
    if (fieldsBuf_) closeFields();
    releaseOwnedRequest();
    ownedRequest_ = new TolviRequest(ecFunc_, ecInstId_);
    startEvent(ownedRequest_, time, pc);
}

void EventStream::startEvent(TolviRequest* request, uint64_t time, uint64_t pc) {
    currentRequest_ = request;
    TolviU64JsonWriter params = request->params();
    if (syncEc_)
        params.addMemberBool(kNameSyncEc, true);
    else
        request->expectResponse = false;
    params.addMemberU64(kNameTime, time);
    const TolviU64JsonWriter fields = params.addMemberObject(kNameFields);
    fieldsBuf_ = fields.buf;
    fieldsHeaderIndex_ = fields.headerIndex;
    rangeCheckActive_ = false;
    if (pc != kNoPc && !aspect_.empty() && aspect_ == kPcAspect) {
        rangeValue_ = pc;
        rangeCheckActive_ = true;
    }
}

void EventStream::addField(const std::string& name, const TolviValue& value, bool feedsRanges) {
    if (!fieldsBuf_) return;
    if (feedsRanges && !aspect_.empty() && aspect_ == name && rangeValueOf(value, rangeValue_))
        rangeCheckActive_ = true;
    TolviU64JsonWriter(fieldsBuf_, fieldsHeaderIndex_).addMemberValue(name, value);
}

void EventStream::addFieldU64(const std::string& name, uint64_t value) {
    if (!fieldsBuf_) return;
    if (!aspect_.empty() && aspect_ == name) {
        rangeValue_ = value;
        rangeCheckActive_ = true;
    }
    fieldsBuf_->appendString(name);
    fieldsBuf_->appendU64(value);
    TolviU64JsonWriter(fieldsBuf_, fieldsHeaderIndex_).incrementCount();
}

bool EventStream::passesRanges() const {
    if (!rangeCheckActive_ || ranges_.empty()) return true;
    for (size_t i = 0; i + 2 < ranges_.size(); i += 3) {
        const uint64_t mask = ranges_[i + 2];
        const uint64_t v = rangeValue_ & mask;
        if ((ranges_[i] & mask) <= v && v <= (ranges_[i + 1] & mask)) return true;
    }
    return false;
}

void EventStream::stopSimulation() {
    TolviRequest stop("simulationTime_stop", kSimulationEngineInstId);
    try {
        TolviInstance::callFunction(instance_->callState(), stop, true);
    } catch (const TolviErrorException& e) {
        // The event is still finished, and so are the other streams' events of this occurrence.
        instance_->logger().error("Counter overflow of event stream %llu could not stop the simulation: %s\n",
                                  static_cast<unsigned long long>(esId_), e.what());
    }
}

TolviErrorCode EventStream::emitEventEnd(bool send) {
    if (!fieldsBuf_ || !currentRequest_) return E_ok;
    closeFields();

    if (!passesRanges()) {
        send = false;
    } else if (counterMode_) {
        if (++counter_ != 0) {
            send = send && mode_.nonOverflowTrace;
        } else {
            if (mode_.overflowDisableTrace) disable();
            if (mode_.overflowReload) counter_ = reloadValue_;
            if (mode_.overflowStopSim && instance_) {
                // Messages are served while the stop waits: the stream is protected as during a
                // synchronous callback, and one destroyed meanwhile sends nothing more.
                inSyncCallback_ = true;
                stopSimulation();
                inSyncCallback_ = false;
                if (deleteAfterEmission_) {
                    delete this;
                    return E_ok;
                }
            }
            send = send && mode_.overflowTrace;
        }
    }

    TolviU64JsonWriter params = currentRequest_->params();
    params.addMemberU64(kNameEsId, esId_);
    uint64_t sInstId = sourceInstId_;
    if (sInstId == kOwnInstance && instance_) sInstId = instance_->getInstanceId();
    params.addMemberU64(kNameSInstId, sInstId);

    if (send && instance_) {
        inSyncCallback_ = syncEc_;
        try {
            TolviInstance::callFunction(instance_->callState(), *currentRequest_, false);
        } catch (const TolviErrorException& e) {
            // A callback that cannot be delivered or answered costs only this event.
            instance_->logger().warning("Event callback %s of event stream %llu failed: %s\n",
                                        ecFunc_.c_str(), static_cast<unsigned long long>(esId_), e.what());
        }
        inSyncCallback_ = false;
        if (deleteAfterEmission_) {
            delete this;
            return E_ok;
        }
    }
    currentRequest_ = nullptr;
    releaseOwnedRequest();
    return E_ok;
}

void EventStream::destroy(EventStream* stream) {
    if (!stream) return;
    if (stream->inSyncCallback_)
        stream->deleteAfterEmission_ = true;
    else
        delete stream;
}

void emitEventBeginAll(EventStreamSet& set, uint64_t time, uint64_t pc) {
    for (auto it = set.begin(); it != set.end();) {
        EventStream* stream = *it++;
        stream->emitEventBeginNewRequest(time, pc);
    }
}

void addFieldAll(EventStreamSet& set, const std::string& name, const TolviValue& value, bool feedsRanges) {
    for (EventStream* stream : set)
        stream->addField(name, value, feedsRanges);
}

namespace {

// The streams already served in one emission: few, so a short list searched from the start, kept on
// the stack while it is small.
class ServedStreams {
public:
    bool contains(const EventStream* s) const {
        for (size_t i = 0; i < count_ && i < kInline; ++i)
            if (inline_[i] == s) return true;
        return std::find(more_.begin(), more_.end(), s) != more_.end();
    }
    void add(EventStream* s) {
        if (count_ < kInline)
            inline_[count_] = s;
        else
            more_.push_back(s);
        ++count_;
    }

private:
    static constexpr size_t kInline = 8;
    EventStream* inline_[kInline];
    size_t count_ = 0;
    std::vector<EventStream*> more_;
};

} // namespace

void emitEventEndAll(EventStreamSet& set) {
    ServedStreams served;
    for (;;) {
        EventStream* next = nullptr;
        for (EventStream* stream : set) {
            if (!served.contains(stream)) {
                next = stream;
                break;
            }
        }
        if (!next) return;
        served.add(next);
        // A stream enabled during this emission has no open event and is passed by.
        if (next->isEventOpen()) next->emitEventEnd(true);
    }
}

TolviErrorCode TolviEventStream::enable() {
    if (enabled_) return E_ok;
    if (!set_ || !set_->insert(this).second) return E_error_enabling_event_stream;
    enabled_ = true;
    return E_ok;
}

TolviErrorCode TolviEventStream::disable() {
    if (!enabled_) return E_ok;
    if (!set_ || set_->erase(this) == 0) return E_error_disabling_event_stream;
    enabled_ = false;
    return E_ok;
}

TolviErrorCode createEventStreamNotImplemented(void*, EventStream*&, const EventSourceInfo&,
                                               const std::vector<std::string>&) {
    return E_not_implemented;
}

EventFieldUsage* EventEmitterEventStream::find(const std::string& name) {
    for (EventFieldUsage& entry : *usage_)
        if (entry.name == name) return &entry;
    return nullptr;
}

TolviErrorCode EventEmitterEventStream::enable() {
    if (!enabled_) {
        if (fields_.empty()) {
            for (EventFieldUsage& entry : *usage_)
                ++entry.useCount;
        } else {
            for (size_t i = 0; i < fields_.size(); ++i) {
                EventFieldUsage* entry = find(fields_[i]);
                if (!entry) {
                    for (size_t j = 0; j < i; ++j)
                        --find(fields_[j])->useCount;
                    return E_unknown_event_field;
                }
                ++entry->useCount;
            }
        }
    }
    const TolviErrorCode rc = TolviEventStream::enable();
    if (rc != E_ok) {
        // The set refused: the counts go back as they were.
        if (fields_.empty()) {
            for (EventFieldUsage& entry : *usage_)
                --entry.useCount;
        } else {
            for (const std::string& name : fields_)
                --find(name)->useCount;
        }
    }
    return rc;
}

TolviErrorCode EventEmitterEventStream::disable() {
    if (!enabled_) return E_ok;
    const TolviErrorCode rc = TolviEventStream::disable();
    if (rc != E_ok) return rc;
    if (fields_.empty()) {
        for (EventFieldUsage& entry : *usage_)
            --entry.useCount;
    } else {
        for (const std::string& name : fields_) {
            EventFieldUsage* entry = find(name);
            if (!entry) break;
            --entry->useCount;
        }
    }
    return E_ok;
}

TolviErrorCode EventEmitterBase::createEventStream(void* object, EventStream*& stream,
                                                   const EventSourceInfo& source,
                                                   const std::vector<std::string>& fields) {
    EventEmitterBase* emitter = static_cast<EventEmitterBase*>(object);
    if (emitter->fieldUsage.empty()) {
        for (const EventSourceFieldInfo& field : source.fields)
            emitter->fieldUsage.push_back({field.name, 0});
    }
    stream = new EventEmitterEventStream(&emitter->streams, fields, &emitter->fieldUsage);
    return E_ok;
}

} // namespace r0main
} // namespace tolvi

// A component's trace sources as event sources of its instance: one source per trace source, and
// streams that subscribe to the trace source with the fields a client asked for and turn every
// record into one event, written straight from the record bytes into the event's request.

#include "debug/tolvi_adapter/rebo_tolvi_adapter.h"

#include "debug/tolvi/builder/tolvi_instance_builder.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_call_stubs.h"
#include "debug/tolvi/tolvi_error_codes.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"
#include "framework/component/scheduler_interface.h"
#include "framework/trace/event_record.h"
#include "framework/trace/yol_trace_interface.h"

#include <cstring>
#include <iostream>

namespace vk {

using tolvi::r0main::EventSourceEntry;
using tolvi::r0main::EventSourceInfo;
using tolvi::r0main::EventStream;
using tolvi::r0main::TolviErrorCode;
using tolvi::r0main::TolviU64Buffer;

namespace {

// Trace field type codes.
enum : uint32_t { kUint = 0, kInt = 1, kBool = 2, kEnum = 3, kFloat = 4, kString = 5 };
// Masks select fields by a 32-bit mask: fields from this index on cannot be asked for.
constexpr int32_t kMaskBits = 32;

const char* typeText(uint32_t type) {
    switch (type) {
    case kUint:
    case kEnum:
        return "uint";
    case kInt:
        return "int";
    case kBool:
        return "bool";
    case kFloat:
        return "float";
    case kString:
        return "string";
    default:
        return nullptr; // not published
    }
}

std::string textOf(const char* text) {
    return text ? text : "";
}

// The encoded name of a member, written once per stream and copied into every event.
std::vector<uint64_t> encodedName(const std::string& name) {
    TolviU64Buffer buffer;
    buffer.appendString(name);
    return std::vector<uint64_t>(buffer.begin, buffer.end);
}

// How one selected field is written: what the record holds at its offset and the member names.
struct FieldPlan {
    enum Kind : uint8_t { String, Bool, Float32, Float64, Signed, Unsigned, Variable, Wide };
    Kind kind;
    uint16_t size;
    uint64_t offset;
    std::string name;
    std::vector<uint64_t> nameWords;
    std::vector<uint64_t> sizeNameWords; // Variable: the name + "__size" member
};

// The request every event of a stream is written into, restarted for each: a base of the stream
// before EventStream, so that it outlives what the stream's own destructor closes in it.
struct EventRequestHolder {
    tolvi::r0main::TolviRequest eventRequest{std::string("ec_"), 0};
};

// A subscription of one client stream to the event class of its field mask.
class YOLEventStream : private EventRequestHolder, public EventStream {
public:
    YOLEventStream(YOL::v1::EventClass* eventClass, v1_scheduler::SchedulerInterfaceForComponents* scheduler)
        : eventClass_(eventClass), scheduler_(scheduler) {
        const uint64_t recordSize = eventClass->getRecordSize();
        for (uint32_t i = 0; i < eventClass->getNumFields(); ++i) {
            const YOL::v1::EventFieldType* field = eventClass->getField(int32_t(i));
            if (!field) continue;
            FieldPlan plan;
            plan.size = field->getSize();
            plan.offset = eventClass->getFieldOffset(int32_t(i));
            // A field the record does not hold in full is never read.
            if (plan.offset < 2 || plan.offset > recordSize || recordSize - plan.offset < plan.size) continue;
            const uint32_t type = field->getType();
            const uint16_t s = plan.size;
            if (type == kString)
                plan.kind = FieldPlan::String;
            else if (type == kBool)
                plan.kind = FieldPlan::Bool;
            else if (type == kFloat && s == 4)
                plan.kind = FieldPlan::Float32;
            else if (type == kFloat && s == 8)
                plan.kind = FieldPlan::Float64;
            else if (type > kFloat)
                continue; // not published
            else if (s == 0)
                plan.kind = FieldPlan::Variable;
            else if (s > 8)
                plan.kind = FieldPlan::Wide;
            else if (type == kInt)
                plan.kind = FieldPlan::Signed;
            else
                plan.kind = FieldPlan::Unsigned;
            plan.name = textOf(field->getName());
            plan.nameWords = encodedName(plan.name);
            if (plan.kind == FieldPlan::Variable) plan.sizeNameWords = encodedName(plan.name + "__size");
            plans_.push_back(std::move(plan));
        }
        recordSize_ = recordSize;
    }

    TolviErrorCode enable() override {
        if (eventClass_->registerCallback(&traceCallback, this) != 0)
            return tolvi::r0main::E_error_enabling_event_stream;
        enabled_ = true;
        return tolvi::r0main::E_ok;
    }
    TolviErrorCode disable() override {
        if (eventClass_->unregisterCallback(&traceCallback, this) != 0)
            return tolvi::r0main::E_error_disabling_event_stream;
        enabled_ = false;
        return tolvi::r0main::E_ok;
    }

    static void traceCallback(void* userData, const YOL::v1::EventClass*, const uint8_t* record) {
        YOLEventStream& stream = *static_cast<YOLEventStream*>(userData);
        // Without a scheduler there is no simulation time to give: events carry time 0.
        const uint64_t time = stream.scheduler_ ? stream.scheduler_->getCurrentTime(nullptr) : 0;
        // One request, restarted: an event costs no allocation once the buffer has grown.
        stream.emitEventBegin(&stream.eventRequest, time, kNoPc);
        stream.encodeTraceRecord(record);
        stream.emitEventEnd(true);
    }

private:
    void member(TolviU64Buffer& out, const std::vector<uint64_t>& nameWords) {
        const size_t n = nameWords.size();
        uint64_t* p = out.appendWords(n);
        for (size_t i = 0; i < n; ++i)
            p[i] = nameWords[i];
        countOpenField();
    }
    void noteRange(const std::string& aspect, const std::string& name, uint64_t value) {
        if (!aspect.empty() && aspect == name) setRangeValue(value);
    }

    void encodeTraceRecord(const uint8_t* record) {
        TolviU64Buffer* out = openFieldsBuffer();
        if (!out) return; // the stream takes no event now
        const std::string& aspect = getAspect();
        for (const FieldPlan& f : plans_) {
            const uint8_t* data = record + f.offset;
            switch (f.kind) {
            case FieldPlan::String: {
                // A fixed-size text holds at most its size; a variable one its preceding length.
                size_t room = f.size != 0 ? f.size : recordStoredLength(data);
                room = std::min<uint64_t>(room, recordSize_ - f.offset);
                member(*out, f.nameWords);
                out->appendString(reinterpret_cast<const char*>(data),
                                  strnlen(reinterpret_cast<const char*>(data), room));
                break;
            }
            case FieldPlan::Bool: {
                const bool v = f.offset < recordSize_ && data[0] != 0;
                member(*out, f.nameWords);
                out->appendBool(v);
                noteRange(aspect, f.name, v ? 1 : 0);
                break;
            }
            case FieldPlan::Float32: {
                float v;
                std::memcpy(&v, data, 4);
                member(*out, f.nameWords);
                out->appendDouble(double(v));
                break;
            }
            case FieldPlan::Float64: {
                double v;
                std::memcpy(&v, data, 8);
                member(*out, f.nameWords);
                out->appendDouble(v);
                break;
            }
            case FieldPlan::Signed: {
                const unsigned shift = 64 - 8 * f.size;
                const int64_t v = int64_t(recordUnsigned(data, f.size) << shift) >> shift;
                member(*out, f.nameWords);
                out->appendS64(v);
                noteRange(aspect, f.name, uint64_t(v));
                break;
            }
            case FieldPlan::Unsigned: {
                const uint64_t v = recordUnsigned(data, f.size);
                member(*out, f.nameWords);
                out->appendU64(v);
                noteRange(aspect, f.name, v);
                break;
            }
            case FieldPlan::Variable: {
                const uint64_t length = std::min<uint64_t>(recordStoredLength(data), recordSize_ - f.offset);
                member(*out, f.sizeNameWords);
                out->appendU64(length);
                noteRange(aspect, f.name + "__size", length);
                member(*out, f.nameWords);
                appendBytesAsWords(*out, data, size_t(length));
                break;
            }
            case FieldPlan::Wide:
                member(*out, f.nameWords);
                appendBytesAsWords(*out, data, f.size);
                break;
            }
        }
    }

    // A NumberU64 array of the bytes little-endian, the last word's remaining bytes zero.
    static void appendBytesAsWords(TolviU64Buffer& out, const uint8_t* bytes, size_t length) {
        const size_t words = (length + 7) / 8;
        uint64_t* p = out.appendWords(words + 1);
        p[0] = tolvi::r0main::kTagU64Array | uint64_t(words);
        for (size_t i = 0; i < words; ++i)
            p[1 + i] = recordUnsigned(bytes + 8 * i, std::min<size_t>(8, length - 8 * i));
    }

    YOL::v1::EventClass* eventClass_;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    std::vector<FieldPlan> plans_;
    uint64_t recordSize_ = 0;
};

} // namespace

void REBOTolviAdapter::addTraceInterfaceFunctions() {
    tolvi::r0main::TolviInstanceEvent* events = instance_->getBuilder()->getEventAddOn();
    events->setCreateEventStreamDelegate(this, &createEventStream);
    for (uint32_t i = 0; i < trace_->getNumOfTraceSources(); ++i)
        if (YOL::v1::TraceSource* source = trace_->getTraceSource(i)) addTraceSource(*source);
    instance_->addCppInterface(trace_, "ComponentTraceInterface",
                               "Get C++ host-pointer to YOL::ComponentTraceInterface of this instance.");
}

void REBOTolviAdapter::addTraceSource(YOL::v1::TraceSource& source) {
    const std::string name = textOf(source.getName());
    EventSourceInfo existing;
    if (tolvi::r0main::event_getEventSource(instance_->nonThrowingCaller(), instance_->getInstanceId(), name,
                                            existing) == 0) {
        std::cerr << "WARNING: Trace Source " << name << " already added for this Tolvi instance"
                  << std::endl;
        return;
    }
    EventSourceEntry& entry = instance_->getBuilder()->getEventAddOn()->addEventSource(name, false);
    entry.description = textOf(source.getDescription());
    for (uint32_t i = 0; i < source.getNumFields(); ++i) {
        const YOL::v1::EventFieldType* field = source.getField(int32_t(i));
        const char* type = field ? typeText(field->getType()) : nullptr;
        if (!type) continue;
        entry.addField(textOf(field->getName()), type, field->getSize(), textOf(field->getDescription()));
        if (field->getType() != kEnum) continue;
        for (uint32_t e = 0; e < field->getNumEnumElements(); ++e) {
            const YOL::v1::EnumElement element = field->getEnumElement(e);
            entry.addEnumElement(uint64_t(uint32_t(element.value)), textOf(element.label), std::string());
        }
    }
}

TolviErrorCode REBOTolviAdapter::createEventStream(void* object, EventStream*& stream,
                                                   const EventSourceInfo& source,
                                                   const std::vector<std::string>& fields) {
    REBOTolviAdapter& self = *static_cast<REBOTolviAdapter*>(object);
    YOL::v1::TraceSource* trace = self.trace_ ? self.trace_->getTraceSource(source.name.c_str()) : nullptr;
    if (!trace) return tolvi::r0main::E_internal_error;
    uint32_t mask = 0;
    for (const std::string& name : fields) {
        const YOL::v1::EventFieldType* field = trace->getFieldByName(name.c_str());
        // A field beyond the mask's bits would select another field.
        if (!field || field->getIndex() < 0 || field->getIndex() >= kMaskBits)
            return tolvi::r0main::E_unknown_event_field;
        mask |= uint32_t(1) << field->getIndex();
    }
    YOL::v1::EventClass* eventClass = trace->createEventClass(mask);
    if (!eventClass) return tolvi::r0main::E_internal_error;
    stream = new YOLEventStream(eventClass, self.scheduler_);
    return tolvi::r0main::E_ok;
}

} // namespace vk

#pragma once
// Event streams: one client's subscription to one event source of an instance, and the emission of
// an event into the request that is sent to that client.  Producers write every field straight into
// that request; there is no event object in between.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_u64json_writer.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviRequest;
struct BreakpointAction;

class EventStream {
public:
    static constexpr uint64_t kNoPc = ~uint64_t(0);
    static constexpr uint64_t kOwnInstance = ~uint64_t(0);

    EventStream() = default;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    // Closes an event still open and frees the stream's own request.  Leaves the enabled-stream set
    // alone: the owner disables a stream before deleting it.
    virtual ~EventStream();

    virtual TolviErrorCode enable() = 0;
    virtual TolviErrorCode disable() = 0;
    // Fills in the current state of what the stream observes.
    virtual TolviErrorCode getState(TolviValueMap& state);
    // Emits buffered data; requestId is that of the flush request (0 for a notification).
    virtual TolviErrorCode flush(uint64_t requestId);
    // isCreate while the stream is being created; errorMessage may be replaced by a specific text.
    virtual TolviErrorCode setOptions(const TolviValueMap& options, bool isCreate, std::string& errorMessage);
    virtual TolviErrorCode action(const BreakpointAction& action);
    // A stream-specific request that no part of the system makes yet.
    virtual TolviErrorCode control(const TolviValueMap& arguments);

    void setProperties(TolviInstance* instance, const EventSourceInfo* source, uint64_t ecInstId,
                       const std::string& ecFunc, uint64_t esId, bool syncEc);
    // Counter mode from startVal on; the counter is reloaded with startVal on overflow when asked.
    void setCounter(uint64_t startVal, const EventCounterMode& mode);
    // The caller has checked that ranges holds whole triples (start, end, mask).  An aspect is ":pc" or
    // the name of a "uint", "int" or "bool" field; no ranges turn filtering off.
    TolviErrorCode setTraceRanges(const std::string& aspect, const std::vector<uint64_t>& ranges);

    // Starts an event into the given request (whose message is started anew); an event begun before
    // and not ended is dropped.  A stream that waits for a call (its synchronous callback, or the
    // engine's stop on counter overflow) takes no new event: a nested emission passes it by.
    void emitEventBegin(TolviRequest* request, uint64_t time, uint64_t pc = kNoPc);
    void emitEventBeginNewRequest(uint64_t time, uint64_t pc = kNoPc);
    // One field of the open event, in the order of the source's fields.  Ignored without an open event.
    // A field that does not feed the trace ranges is never the value they filter.
    void addField(const std::string& name, const TolviValue& value, bool feedsRanges = true);
    void addFieldU64(const std::string& name, uint64_t value);
    // Completes the open event and sends it when due; without an open event nothing happens.  The
    // stream may have been deleted when this returns (destroyed while it waited for a call).  A
    // failed callback or stop is logged, never raised.
    TolviErrorCode emitEventEnd(bool send);

    // Deletes the stream, or, while it waits for a call, marks it to be deleted when the call has
    // been answered.
    static void destroy(EventStream* stream);

    bool isEnabled() const { return enabled_; }
    bool isEventOpen() const { return fieldsBuf_ != nullptr; }
    bool isInSyncCallback() const { return inSyncCallback_; }
    bool isCounter() const { return counterMode_; }
    uint64_t getCounter() const { return counter_; }
    const EventCounterMode& getCounterMode() const { return counterMode_ ? mode_ : kNoCounterMode; }
    const std::string& getAspect() const { return aspect_; }
    const std::vector<uint64_t>& getRanges() const { return ranges_; }
    uint64_t getEsId() const { return esId_; }
    uint64_t getEcInstId() const { return ecInstId_; }
    const std::string& getEcFunc() const { return ecFunc_; }
    bool getSyncEc() const { return syncEc_; }
    TolviInstance* getInstance() const { return instance_; }
    const EventSourceInfo* getSource() const { return source_; }
    bool IsProxyForOtherInstance() const { return isProxy_; }
    void setProxyForOtherInstance(bool proxy) { isProxy_ = proxy; }
    // The instance named as the events' source; kOwnInstance stands for the stream's own instance.
    void setSourceInstanceId(uint64_t id) { sourceInstId_ = id; }
    uint64_t getSourceInstanceId() const { return sourceInstId_; }

protected:
    // For producers that write members straight into the open event: the fields object's buffer
    // (null without an open event), one more member counted, and the value the trace range filters.
    TolviU64Buffer* openFieldsBuffer() const { return fieldsBuf_; }
    void countOpenField() { TolviU64JsonWriter(fieldsBuf_, fieldsHeaderIndex_).incrementCount(); }
    void setRangeValue(uint64_t value) {
        rangeValue_ = value;
        rangeCheckActive_ = true;
    }

    bool enabled_ = false;

private:
    static const EventCounterMode kNoCounterMode;

    // The params of an event, after the message head that the request already has.
    void startEvent(TolviRequest* request, uint64_t time, uint64_t pc);
    void closeFields();
    // The range filter over the event's range value; true when the event passes.
    bool passesRanges() const;
    void stopSimulation();
    void releaseOwnedRequest();

    TolviInstance* instance_ = nullptr;
    const EventSourceInfo* source_ = nullptr;
    uint64_t ecInstId_ = 0;
    std::string ecFunc_;
    uint64_t esId_ = 0;
    bool syncEc_ = false;
    TolviRequest* currentRequest_ = nullptr;
    TolviRequest* ownedRequest_ = nullptr;
    TolviU64Buffer* fieldsBuf_ = nullptr;
    uint64_t fieldsHeaderIndex_ = 0;
    bool counterMode_ = false;
    uint64_t reloadValue_ = 0;
    uint64_t counter_ = 0;
    EventCounterMode mode_;
    std::string aspect_;
    std::vector<uint64_t> ranges_;
    bool rangeCheckActive_ = false;
    uint64_t rangeValue_ = 0;
    bool isProxy_ = false;
    uint64_t sourceInstId_ = kOwnInstance;
    bool inSyncCallback_ = false;
    bool deleteAfterEmission_ = false;
};

// The enabled streams of one source, in the order in which they are served.
using EventStreamSet = std::set<EventStream*>;

// Begins an event with a request of its own on every stream of the set.
void emitEventBeginAll(EventStreamSet& set, uint64_t time, uint64_t pc = EventStream::kNoPc);
// Adds one field to every stream of the set.
void addFieldAll(EventStreamSet& set, const std::string& name, const TolviValue& value,
                 bool feedsRanges = true);
// Ends and sends the event of every stream of the set once, although callbacks may disable, enable
// or destroy streams meanwhile; a stream enabled during the emission has no event and gets none.
void emitEventEndAll(EventStreamSet& set);

// A stream that is in its source's enabled-stream set exactly while it is enabled.
class TolviEventStream : public EventStream {
public:
    explicit TolviEventStream(EventStreamSet* set) : set_(set) {}
    TolviErrorCode enable() override;
    TolviErrorCode disable() override;

private:
    EventStreamSet* set_;
};

// Makes a stream for a source; on E_ok it has stored a new stream, which the caller then owns, on any
// other code it has stored nothing.
using CreateEventStreamFunction = TolviErrorCode (*)(void* object, EventStream*& stream,
                                                     const EventSourceInfo& source,
                                                     const std::vector<std::string>& fields);
TolviErrorCode createEventStreamNotImplemented(void* object, EventStream*& stream,
                                               const EventSourceInfo& source,
                                               const std::vector<std::string>& fields);

struct CreateEventStreamDelegate {
    void* object = nullptr;
    CreateEventStreamFunction function = &createEventStreamNotImplemented;

    TolviErrorCode operator()(EventStream*& stream, const EventSourceInfo& source,
                              const std::vector<std::string>& fields) const {
        return function(object, stream, source, fields);
    }
};

struct EventFieldUsage {
    std::string name;
    uint32_t useCount = 0;
};

// A stream of an event emitter: while enabled it counts as a user of the fields it asked for (all
// of them for an empty list), so that the emitter can leave out fields nobody wants.
class EventEmitterEventStream : public TolviEventStream {
public:
    EventEmitterEventStream(EventStreamSet* set, std::vector<std::string> fields,
                            std::vector<EventFieldUsage>* usage)
        : TolviEventStream(set), fields_(std::move(fields)), usage_(usage) {}
    // E_unknown_event_field for a field the source does not have; the counts stay as they were.
    TolviErrorCode enable() override;
    TolviErrorCode disable() override;

    const std::vector<std::string>& getRequestedFields() const { return fields_; }

private:
    EventFieldUsage* find(const std::string& name);

    std::vector<std::string> fields_;
    std::vector<EventFieldUsage>* usage_;
};

// The producer of one source: its enabled streams and the use counts of its fields.
class EventEmitterBase {
public:
    // The create-stream delegate of emitter sources; object is the emitter.
    static TolviErrorCode createEventStream(void* emitter, EventStream*& stream,
                                            const EventSourceInfo& source,
                                            const std::vector<std::string>& fields);
    CreateEventStreamDelegate delegate() { return CreateEventStreamDelegate{this, &createEventStream}; }

    bool hasEnabledStreams() const { return !streams.empty(); }
    // Whether an enabled stream asked for the field at this index of the source's list.
    bool isFieldUsed(size_t index) const { return index < fieldUsage.size() && fieldUsage[index].useCount; }

    EventStreamSet streams;
    std::vector<EventFieldUsage> fieldUsage;
};

} // namespace r0main
} // namespace tolvi

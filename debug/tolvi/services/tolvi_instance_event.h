#pragma once
// The event service of one instance: its event sources, the streams clients attach to them and the
// protocol functions that list sources and create, configure and destroy streams.  Everything runs
// on the simulation thread.

#include "debug/tolvi/services/tolvi_event_buffer.h"
#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_records.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviInstance;
class TolviReceivedRequest;

// A source and what the service keeps beside its description.
struct EventSourceEntry : EventSourceInfo {
    CreateEventStreamDelegate createStream;
    bool hidden = false;
    bool valid = true;
    bool isProxy = false;
};

class TolviInstanceEvent : public TolviEventBufferAccess {
public:
    // Ids above the table size by more than this are refused: the table grows to the id.
    static constexpr uint64_t kMaxEsIdGap = 65536;

    explicit TolviInstanceEvent(TolviInstance* instance = nullptr);
    TolviInstanceEvent(const TolviInstanceEvent&) = delete;
    TolviInstanceEvent& operator=(const TolviInstanceEvent&) = delete;
    // Disables and deletes every stream.
    ~TolviInstanceEvent();

    // A second attach to one instance fails in the decoder (the functions are registered).
    void attachTo(TolviInstance* instance);

    // A new entry for the caller to fill; a name in use is pointed at the new entry, the earlier one
    // stays valid and listed.  The reference stays valid for the service's life.
    EventSourceEntry& addEventSource(const std::string& name, bool isHidden = false);
    // A copy of a complete entry; a name in use throws TolviInternalError.
    uint64_t addEventSourceInfo(const EventSourceEntry& entry);
    // The entry stays (its streams keep working) but can no longer be found or get streams.
    void deleteEventSource(const std::string& name);
    void setCreateEventStreamDelegate(void* object, CreateEventStreamFunction function);

    size_t sourceCount() const { return sources_.size(); }
    const EventSourceEntry& source(uint64_t evSrcId) const { return sources_[evSrcId]; }
    // Null for a free or unknown id.
    EventStream* stream(uint64_t esId) const { return esId < streams_.size() ? streams_[esId] : nullptr; }
    const std::vector<uint64_t>& freeEsIds() const { return freeEsIds_; }
    TolviLogger& logger() { return logger_; }

    // The instance-registry callback: destroys the streams of a removed client instance.
    int32_t onInstanceRegistryChanged(uint64_t esId, const std::map<std::string, TolviValue>& fields,
                                      uint64_t time, uint64_t sInstId, bool syncEc, std::string& errorText);

    // Event buffers, for the synchronous step answer of the instance core.
    bool isValidEventBufferId(uint64_t evBufId) const override { return eventBuffer(evBufId) != nullptr; }
    // Null for an unknown id; the words stay valid until the buffer changes.
    const uint64_t* getEventBufferContent(uint64_t evBufId, uint64_t requestId) override;
    void resetEventBuffer(uint64_t evBufId) override;
    EventBuffer* eventBuffer(uint64_t evBufId) const {
        return evBufId < buffers_.size() ? buffers_[evBufId].get() : nullptr;
    }
    const std::vector<uint64_t>& freeEvBufIds() const { return freeEvBufIds_; }
    size_t routeCount() const { return routes_.size(); }

private:
    void handleGetEventSources(TolviReceivedRequest& request);
    void handleGetEventSource(TolviReceivedRequest& request);
    void handleCreate(TolviReceivedRequest& request);
    void handleDestroy(TolviReceivedRequest& request);
    void handleEnable(TolviReceivedRequest& request);
    void handleDisable(TolviReceivedRequest& request);
    void handleGetCounter(TolviReceivedRequest& request);
    void handleSetTraceRanges(TolviReceivedRequest& request);
    void handleGetState(TolviReceivedRequest& request);
    void handleFlush(TolviReceivedRequest& request);
    void handleSetOptions(TolviReceivedRequest& request);
    void handleAction(TolviReceivedRequest& request);
    void handleBufferCreate(TolviReceivedRequest& request);
    void handleBufferFlush(TolviReceivedRequest& request);
    void handleBufferDestroy(TolviReceivedRequest& request);
    void handleEcEventBuffer(TolviReceivedRequest& request);
    // Destroys the internal streams (errors logged), the routes and the buffer; frees the id.
    void destroyBuffer(uint64_t evBufId);

    // The stream named by the request's esId; answers E_unknown_event_stream_id and returns null.
    EventStream* findStream(TolviReceivedRequest& request);
    // Throws E_error_creating_event_stream for a minEsId far beyond the table.
    uint64_t allocateEsId(uint64_t minEsId);
    void releaseEsId(uint64_t esId);
    // Deletes now, or after the synchronous callback the stream waits for.
    void dropStream(uint64_t esId);
    void requestRegistryCallback();
    void answerError(TolviReceivedRequest& request, int32_t code, const std::string& message);
    void answerNull(TolviReceivedRequest& request);
    void send(TolviReceivedRequest& request);

    TolviInstance* instance_ = nullptr;
    // A deque: entries never move, streams point at them.
    std::deque<EventSourceEntry> sources_;
    std::map<std::string, uint64_t> nameIndex_;
    std::vector<EventStream*> streams_;
    std::vector<uint64_t> freeEsIds_;
    CreateEventStreamDelegate defaultDelegate_;
    TolviLogger logger_;
    bool registryCallbackRequested_ = false;

    struct BufferRoute {
        EventBuffer* buffer;
        uint64_t streamIndex;
    };
    std::vector<std::unique_ptr<EventBuffer>> buffers_;
    std::vector<uint64_t> freeEvBufIds_;
    // Keyed by (source instance id, esId): ids from peers never size a table.
    std::map<std::pair<uint64_t, uint64_t>, BufferRoute> routes_;
};

// Writes the EventSourceInfo record of a source.
void writeEventSourceInfo(TolviU64Buffer& out, const EventSourceInfo& source);
// Writes the description of an option or attribute.
void writeValueDescription(TolviU64Buffer& out, const ArgumentInfo& info);
// Whether a default value counts as not given.
bool isEmptyValue(const TolviValue& value);

} // namespace r0main
} // namespace tolvi

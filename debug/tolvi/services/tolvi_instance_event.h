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
    // A proxy source stands for the source of the same name in the target instance.
    uint64_t proxyTargetInstId = ~uint64_t(0);
    uint64_t proxyTargetEvSrcId = ~uint64_t(0);
    // The proxy streams made on this source and not yet destroyed, in creation order.
    std::vector<uint64_t> proxyEsIds;
};

// The local stand-in of a stream that lives in another instance under the same esId.  It keeps its
// own target, so that it still reaches the stream it was made for after its source is gone or its
// name has been registered again.  It is never enabled here and emits nothing.
class ProxyEventStream : public EventStream {
public:
    ProxyEventStream(EventSourceEntry* source, uint64_t targetInstId)
        : entry_(source), targetInstId_(targetInstId) {
        setProxyForOtherInstance(true);
    }
    TolviErrorCode enable() override { return E_ok; }
    TolviErrorCode disable() override { return E_ok; }

    EventSourceEntry* entry() const { return entry_; }
    uint64_t targetInstId() const { return targetInstId_; }

private:
    EventSourceEntry* entry_;
    uint64_t targetInstId_;
};

class TolviInstanceEvent : public TolviEventBufferAccess {
public:
    // Ids above the table size by more than this are refused: the table grows to the id.
    static constexpr uint64_t kMaxEsIdGap = 65536;
    // Times a proxy stream is asked of its target when the id it got was taken here meanwhile.
    static constexpr int kProxyCreateAttempts = 3;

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
    // Every create-stream delegate of object (the default and the sources') answers E_not_implemented
    // again: for an owner that goes while the instance stays.  Streams already made stay.
    void dropDelegatesOf(const void* object);

    size_t sourceCount() const { return sources_.size(); }
    const EventSourceEntry& source(uint64_t evSrcId) const { return sources_[evSrcId]; }
    // Null for a free or unknown id.
    EventStream* stream(uint64_t esId) const { return esId < streams_.size() ? streams_[esId] : nullptr; }
    const std::vector<uint64_t>& freeEsIds() const { return freeEsIds_; }
    // The target of a proxy stream; TolviInternalError for any other stream.
    static uint64_t getProxyTargetInstId(const EventStream* stream);
    TolviLogger& logger() { return logger_; }

    // The instance-registry callback: destroys the streams and event buffers of a removed client
    // instance.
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
    void handleRegisterProxySource(TolviReceivedRequest& request);
    void handleUnregisterProxySource(TolviReceivedRequest& request);
    // Destroys the internal streams (errors logged), the routes and the buffer; frees the id.
    void destroyBuffer(uint64_t evBufId);

    // eventStream_create on a proxy source: the stream is made in the target under an id that is
    // free here, and its stand-in takes that id.
    void createProxyEventStream(TolviReceivedRequest& request);
    // Forwards a stream call on a proxy stream to its target and answers the client.  Throws the
    // target's error.
    void forwardEventStreamCall(TolviReceivedRequest& request, EventStream* stream);
    // eventStream_destroy on a proxy stream: 0 when the target's stream is gone and the local one is
    // to be destroyed; otherwise the client has been answered and the code is returned.
    TolviErrorCode forwardDestroy(TolviReceivedRequest& request, EventStream* stream);
    // Destroys a stream of the target after a refused proxy create; failures are logged.
    void destroyTargetStream(uint64_t targetInstId, uint64_t esId);
    // Makes esId a slot of the table (growing it, the skipped ids becoming free); false when taken.
    bool claimEsId(uint64_t esId);
    // Forgets the proxy stream's id in its source entry.
    static void forgetProxyEsId(EventStream* stream);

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

} // namespace r0main
} // namespace tolvi

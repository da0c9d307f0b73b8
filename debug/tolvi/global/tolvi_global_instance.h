#pragma once
// The process-wide hub of the debug protocol: it hands out channels, keeps the registry of instances
// (ids and unique names) and routes every message to the channel of the instance its word 2 names,
// through the host's proxy.  It is itself instance 0, "framework.GlobalInstance", which announces
// changes of the registry and its own shutdown as events.

#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_proxy.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvi {
namespace r0main {

class TolviReceivedRequest;

// One slot of the instance table.  Slots never move once made: the router reads channelId without
// the registry lock.
struct TolviRegistryEntry {
    std::string instName;
    // All ones: a free slot.
    std::atomic<uint64_t> channelId{~uint64_t(0)};
    TolviInterface* channelInterface = nullptr;
    std::string pluginName;
    // Registered through a channel of this process (not a remote peer's connection).
    std::atomic<bool> inProcess{false};

    bool isFree() const { return channelId.load(std::memory_order_acquire) == ~uint64_t(0); }
};

class TolviGlobalInstance : public TolviInterface, public TolviConnectionInterface {
public:
    static constexpr uint64_t kEngineInstId = 1;
    // Most instances the registry holds at once, and most channels.
    static constexpr uint64_t kMaxInstances = uint64_t(1) << 20;
    static constexpr uint64_t kMaxChannels = uint64_t(1) << 20;

    // Delivers at once, on the calling thread.
    class DefaultTolviProxyInterface : public TolviProxyInterface {
    public:
        void tolviHandleMessage(TolviInterface* target, uint64_t instanceId, const uint64_t* message,
                                uint64_t receivedWords) override;
        uint32_t processAsyncMessages(bool waitForMessage) override;
    };

    TolviGlobalInstance();
    TolviGlobalInstance(const TolviGlobalInstance&) = delete;
    TolviGlobalInstance& operator=(const TolviGlobalInstance&) = delete;
    // Sends TOLVI_SHUTDOWN_ENTER and TOLVI_SHUTDOWN_LEAVE, then tears down.
    virtual ~TolviGlobalInstance();

    // Routes one complete message by its word 2.  A first word that is no message header throws
    // E_u64json_encoding_error; a request to an unknown instance is answered E_unknown_instance_id.
    uint32_t tolviHandleMessage(const uint64_t* message) override;

    uint64_t registerChannel(TolviInterface* receiver) override;
    uint64_t registerTransportChannel(TolviInterface* receiver) override;
    // Unregisters every instance of the channel (each with its "removed" events) and frees the
    // channel.  A failure with one instance is logged and the others go on; an unknown channel
    // throws E_index_out_of_range after that.
    void unregisterChannel(uint64_t channelId) override;
    uint32_t processAsyncMessages(bool waitForMessage) override;
    TolviInterface* getTolviInterface() override { return this; }
    // Null restores direct delivery.  Not owned.
    void setTolviProxyInterface(TolviProxyInterface* proxy);
    bool isInProcessInstance(uint64_t instId) const override;
    void setLogLevel(int32_t level);

    // Registers under the name (made unique with "_N" when asked, else a clash throws
    // E_instance_already_registered) and sends the "added" events; instName becomes the final name.
    uint64_t registerInstanceAndGenerateEvent(std::string& instName, uint64_t channelId, bool uniquify,
                                              TolviInterface* channelInterface);
    // Simulation time from instance 1; 0 when it is not there or does not answer.
    uint64_t getSimulationTime();
    // The registered name, empty for a free or unknown id.
    std::string instanceNameOf(uint64_t instId) const;

    TolviInstance& ownInstance() { return *own_; }
    TolviInstanceEvent& eventService() { return *events_; }
    TolviLogger& logger() { return logger_; }
    // Number of slots of the instance table (free ones included).
    uint64_t tableSize() const { return tableSize_.load(std::memory_order_acquire); }

    struct RegistryRecord {
        uint64_t instId;
        std::string instName;
    };
    // Registered instances whose name is prefix or below it (all for an empty prefix), by id.
    std::vector<RegistryRecord> listInstances(const std::string& prefix) const;

    // Protocol functions of the registry on instance 0.
    void instanceRegistry_registerInstance(TolviReceivedRequest& request);
    void instanceRegistry_unregisterInstance(TolviReceivedRequest& request);
    void instanceRegistry_getList(TolviReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByInstId(TolviReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByName(TolviReceivedRequest& request);

private:
    struct Channel {
        TolviInterface* receiver = nullptr;
        bool transport = false;
    };
    static constexpr uint64_t kChunkBits = 10;
    static constexpr uint64_t kChunkSize = uint64_t(1) << kChunkBits;

    // The slot of an id below tableSize().
    TolviRegistryEntry& entry(uint64_t instId) const {
        return chunks_[instId >> kChunkBits][instId & (kChunkSize - 1)];
    }
    // Registry lock held.  Takes slot 1 for the engine, else a freed id or a new slot.
    uint64_t registerInstance(const std::string& instName, uint64_t channelId,
                              TolviInterface* channelInterface);
    void appendSlot();
    // Registry lock held.  Frees the slot and writes the "removed" events into pendingEvents.
    void unregisterInstanceAndGenerateEvent(TolviRegistryEntry& slot, uint64_t instId, uint64_t time,
                                            std::list<TolviRequest>& pendingEvents);
    uint64_t addChannel(TolviInterface* receiver, bool transport);
    // The receiver of a channel; throws "Invalid channelId" for a free or unknown one.
    Channel lookupChannel(uint64_t channelId) const;
    // The "removed" event to every registry-changed stream but the removed instance's own.
    void emitRemovedEvent(uint64_t instId, const std::string& name, uint64_t time);
    void answer(TolviReceivedRequest& request, TolviInterface* target);
    static TolviErrorCode makeEventStream(void* object, EventStream*& stream, const EventSourceInfo& source,
                                          const std::vector<std::string>& fields);

    std::unique_ptr<TolviInstance> own_;
    std::unique_ptr<TolviInstanceEvent> events_;
    EventStreamSet registryChangedStreams_;
    EventStreamSet shutdownEnterStreams_;
    EventStreamSet shutdownLeaveStreams_;

    // Instance table: chunks of slots that never move, the chunk array sized once.
    std::unique_ptr<std::unique_ptr<TolviRegistryEntry[]>[]> chunks_;
    std::atomic<uint64_t> tableSize_{0};
    mutable std::mutex registryMutex_;
    std::vector<uint64_t> freeIds_;
    std::map<std::string, uint64_t> nameIndex_;

    std::atomic<int32_t> logSwitch_{0};
    TolviLogger logger_;

    std::vector<Channel> channels_;
    std::vector<uint64_t> freeChannels_;
    mutable std::mutex channelMutex_;

    std::mutex channelPluginMutex_;
    std::unordered_map<uint64_t, std::string> channelPlugins_;

    DefaultTolviProxyInterface defaultProxy_;
    std::atomic<TolviProxyInterface*> proxy_{&defaultProxy_};
};

} // namespace r0main
} // namespace tolvi

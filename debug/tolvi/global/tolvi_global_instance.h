#pragma once
// The process-wide hub of the debug protocol: it hands out channels, keeps the registry of instances
// (ids and unique names) and routes every message to the channel of the instance its word 2 names,
// through the host's proxy.  It is itself instance 0, "framework.GlobalInstance", which announces
// changes of the registry and its own shutdown as events.

#include "debug/tolvi/global/tolvi_plugin_abi.h"
#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/services/tolvi_instance_event.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_proxy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tolvi {
namespace impl {
class Dso;
class TolviTcpServer;
class TolviServiceClient;
} // namespace impl
namespace r0main {

class TolviGlobalInstance;

// One loaded protocol plug-in; its address is the context the plug-in passes back.
struct TolviPluginRecord {
    std::string path;
    std::unique_ptr<impl::Dso> library;
    TolviGlobalInstance* owner = nullptr;
    TolviCFunctions functions{};
    ~TolviPluginRecord();
};

// How long the global instance waits for an instance behind a transport connection
// (TOLVI_PEER_CALL_TIMEOUT_MS, default 5000) before the call counts as failed with E_timeout.
constexpr uint64_t kTolviPeerCallTimeoutMsDefault = 5000;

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
    // Answers still due to requests a peer's instance made here: while any are, its id goes to no
    // other instance, whose requests would otherwise receive them.
    std::atomic<uint64_t> answersDue{0};
    // Unregistered while answers were due: the id is free once the last of them has passed.
    std::atomic<bool> retired{false};

    bool isFree() const { return channelId.load(std::memory_order_acquire) == ~uint64_t(0); }
};

class TolviGlobalInstance : public TolviInterface, public TolviConnectionInterface {
public:
    static constexpr uint64_t kEngineInstId = 1;
    // Most instances the registry holds at once, and most channels.
    static constexpr uint64_t kMaxInstances = uint64_t(1) << 20;
    static constexpr uint64_t kMaxChannels = uint64_t(1) << 20;
    // What one peer connection may hold of the registry, so that one client cannot fill it for all
    // (in-process registrations are the simulator's own and are not bounded).
    static constexpr size_t kMaxInstanceNameBytes = 4096;
    static constexpr uint32_t kMaxInstancesPerConnection = 1024;
    // The bytes of all instance names one peer connection may hold (TOLVI_PEER_NAME_BYTES_LIMIT): every
    // instanceRegistry_getList answer carries them all, so they bound what one client makes each
    // answer cost.
    static constexpr uint64_t kPeerNameBytesLimitDefault = 64 * 1024;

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
    // Shuts down (unless that was done), then tears down.
    virtual ~TolviGlobalInstance();

    // Sends TOLVI_SHUTDOWN_ENTER and TOLVI_SHUTDOWN_LEAVE, then closes the server and the service
    // client and waits for their threads: no peer calls in afterwards, so the owner can take apart
    // what its instances call.  Only the first call does anything.
    void shutDown();

    // Routes one complete message by its word 2.  A first word that is no message header throws
    // E_u64json_encoding_error; a request to an unknown instance is answered E_unknown_instance_id.
    uint32_t tolviHandleMessage(const uint64_t* message) override;
    // For a host that queued a message for a receiver and delivers it now, on this thread, past
    // the proxy: the receiver gets it only while it is still a channel's receiver (its connection
    // may have closed and freed it meanwhile); otherwise a request is answered E_unknown_instance_id.
    uint32_t deliverTo(TolviInterface* target, const uint64_t* message);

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
    bool isRegisteredInstance(uint64_t instId) const override;
    // The transport channel a message concerns: the one a request or notification came through
    // (by its caller, word 1's upper half) or the one a response goes to (by word 2); all ones when
    // that caller is no peer of a transport connection.  Callers are the instances registered on the
    // channel and the channel caller ids it names; a peer's registration, which has no caller yet,
    // came through the channel it names.
    uint64_t transportChannelOf(const uint64_t* message, uint64_t words) const;
    // The transport channel a message goes to (by word 2), all ones for none.
    uint64_t transportChannelTo(const uint64_t* message, uint64_t words) const;
    // While the server accepts remote peers: TOLVI_CHECKPOINT_ROOT, else the working directory.
    std::string checkpointRootForPeers() override;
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
    // Registered instances whose name is prefix or below it (all for an empty prefix), by id;
    // generation, when given, receives the registry's generation the list belongs to.
    std::vector<RegistryRecord> listInstances(const std::string& prefix,
                                              uint64_t* generation = nullptr) const;
    // Bumped by every registration and unregistration.
    uint64_t registryGeneration() const { return registryGeneration_.load(std::memory_order_acquire); }
    // Whether every registry change made so far has sent its events; generation receives the
    // registry's generation, read first.  An answer read from the registry while the generation
    // stays that one names no instance before its "added" event went out.
    bool registryChangesAnnounced(uint64_t& generation) const;

    // The requests this instance may answer on any thread, the host's simulation thread not needed:
    // instance_ping and the registry's lookups (the instance list without properties), which read
    // nothing but the registry, under its lock.  The function's index for such a request to this
    // instance through target, else -1.
    int anyThreadFunction(const TolviInterface* target, const uint64_t* message, uint64_t words) const;
    // Counts the answers due to a peer instance's requests (see TolviRegistryEntry::answersDue).
    void noteRequestRouted(const uint64_t* message);
    void noteAnswerRouted(uint64_t instId);
    // Runs and answers such a request on this thread.
    void answerOnThisThread(int function, const uint64_t* message, uint64_t words);

    // Protocol functions of the registry on instance 0.
    void instanceRegistry_registerInstance(TolviReceivedRequest& request);
    void instanceRegistry_unregisterInstance(TolviReceivedRequest& request);
    void instanceRegistry_getList(TolviReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByInstId(TolviReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByName(TolviReceivedRequest& request);
    // Execution state of all instances, the server, plug-ins and connections to other servers.
    void perInstanceExecution_setStateAll(TolviReceivedRequest& request);
    void perInstanceExecution_getStateAll(TolviReceivedRequest& request);
    void tcpServer_start(TolviReceivedRequest& request);
    void tcpServer_stop(TolviReceivedRequest& request);
    void tcpServer_getPort(TolviReceivedRequest& request);
    void plugin_load(TolviReceivedRequest& request);
    void service_connect(TolviReceivedRequest& request);
    void service_disconnect(TolviReceivedRequest& request);

    // Loads and initialises a plug-in; errors throw.  A load from within a plug-in's entry point
    // is refused (the loading thread holds the plug-in lock).
    void loadPlugin(const std::string& path);
    uint64_t registerCChannel(const TolviCChannelInfo& info, const std::string& pluginPath);
    // The server and the service client, null while there is none (for tests and the host).
    impl::TolviTcpServer* tcpServer() { return server_.get(); }
    impl::TolviServiceClient* serviceClient() { return client_.get(); }
    // Calls request (made by the own instance) and, for a target behind a transport connection,
    // fails it with E_timeout when no answer came within the peer call time-out.
    void callBounded(TolviRequest& request);
    uint64_t peerCallTimeoutMs() const { return peerCallTimeoutMs_; }
    uint64_t peerNameBytesLimit() const { return peerNameBytesLimit_; }

private:
    struct Channel {
        TolviInterface* receiver = nullptr;
        bool transport = false;
        // Messages being handed to the receiver now; the slot is freed only when none is.
        uint32_t deliveries = 0;
        // Counts the slot's owners, so that a delivery ending after a reuse leaves the count alone.
        uint64_t generation = 0;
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
    bool isTransportChannel(uint64_t channelId) const;
    // The transport channel of an instance or channel caller id, all ones for none.
    uint64_t transportChannelOfId(uint64_t id) const;
    void unregisterInstanceAndGenerateEvent(TolviRegistryEntry& slot, uint64_t instId, uint64_t time,
                                            std::list<TolviRequest>& pendingEvents);
    uint64_t addChannel(TolviInterface* receiver, bool transport);
    // The receiver of a channel; throws "Invalid channelId" for a free or unknown one.
    Channel lookupChannel(uint64_t channelId) const;
    // A response to a caller without an instance: straight to the channel its caller id names.
    uint32_t routeToChannel(const uint64_t* message);
    // Logs an undeliverable message; a request is answered E_unknown_instance_id.
    void answerUndelivered(const uint64_t* message);
    // A message being handed to a channel's receiver: counted while it lasts, so that the channel
    // is not freed under it.
    class Delivery {
    public:
        Delivery(TolviGlobalInstance& owner, uint64_t channelId); // throws for an unknown channel
        // The channel whose receiver the target is; none (a null receiver) when it is no receiver.
        Delivery(TolviGlobalInstance& owner, TolviInterface* target);
        ~Delivery();
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        static uint32_t onThisThread(const TolviGlobalInstance& owner, uint64_t channelId);
        TolviInterface* receiver = nullptr;

    private:
        TolviGlobalInstance& owner_;
        uint64_t channelId_;
        uint64_t generation_ = 0;
        Delivery* outer_ = nullptr;
        static thread_local Delivery* innermost_;
    };
    // The "removed" event to every registry-changed stream but the removed instance's own.
    // One "added" or "removed" event on every registry-changed stream; a removed instance's own
    // streams hear nothing of its removal.
    void emitRegistryChanged(const char* what, uint64_t instId, const std::string& name, uint64_t time);
    void answer(TolviReceivedRequest& request, TolviInterface* target);
    static TolviErrorCode makeEventStream(void* object, EventStream*& stream, const EventSourceInfo& source,
                                          const std::vector<std::string>& fields);

    std::unique_ptr<TolviInstance> own_;
    std::unique_ptr<TolviInstanceEvent> events_;
    EventStreamSet registryChangedStreams_;
    EventStreamSet shutdownEnterStreams_;
    EventStreamSet shutdownLeaveStreams_;
    // Serialises the three sets: instances come and go on any thread (a connection's, the
    // simulation's), and a stream's event is built in steps.  Recursive, since an event's receiver
    // may register, unregister or switch streams on the thread that delivers it.
    std::recursive_mutex eventsMutex_;

    // Instance table: chunks of slots that never move, the chunk array sized once.
    std::unique_ptr<std::unique_ptr<TolviRegistryEntry[]>[]> chunks_;
    std::atomic<uint64_t> tableSize_{0};
    std::atomic<bool> shutDown_{false};
    mutable std::mutex registryMutex_;
    std::vector<uint64_t> freeIds_;
    std::map<std::string, uint64_t> nameIndex_;
    // Per name given suffixes to: the lowest suffix that may be free (all below it are taken).
    std::unordered_map<std::string, uint32_t> suffixHints_;
    std::atomic<uint64_t> registryGeneration_{0};
    // Registry changes between their start and the end of their events.
    std::atomic<uint32_t> unannouncedChanges_{0};
    class ChangeAnnouncement {
    public:
        explicit ChangeAnnouncement(TolviGlobalInstance& owner) : owner_(owner) {
            owner_.unannouncedChanges_.fetch_add(1, std::memory_order_seq_cst);
        }
        ~ChangeAnnouncement() { owner_.unannouncedChanges_.fetch_sub(1, std::memory_order_seq_cst); }
        ChangeAnnouncement(const ChangeAnnouncement&) = delete;
        ChangeAnnouncement& operator=(const ChangeAnnouncement&) = delete;

    private:
        TolviGlobalInstance& owner_;
    };
    // The decoder's entries of the functions answered on any thread; they are never unregistered.
    std::vector<TolviFunctionDecoder::FunctionMapEntry*> anyThreadFunctions_;
    // The encoded instanceRegistry_getList result of the last prefix asked, kept until the registry
    // changes: a client that asks again and again costs a copy of it each time, not a walk of the
    // registry and an encoding of every name.
    struct EncodedList {
        uint64_t generation = ~uint64_t(0);
        std::string prefix;
        std::shared_ptr<const std::vector<uint64_t>> words;
    };
    std::mutex listCacheMutex_;
    EncodedList listCache_;
    std::shared_ptr<const std::vector<uint64_t>> encodedList(const std::string& prefix);
    // registryMutex_ held: lowers the hint of the name a freed "<name>_<n>" was made from.
    void noteFreedName(const std::string& name);
    // What each transport channel holds of the registry (under registryMutex_).
    struct ConnectionHoldings {
        uint32_t instances = 0;
        uint64_t nameBytes = 0;
    };
    std::map<uint64_t, ConnectionHoldings> connectionInstances_;
    uint64_t peerNameBytesLimit_ = kPeerNameBytesLimitDefault;

    std::atomic<int32_t> logSwitch_{0};
    TolviLogger logger_;
    // The closed channel whose dropped answers were last reported: one line per channel, not one per
    // answer (a dropped peer may leave thousands of queued requests behind).
    std::atomic<uint64_t> lastDroppedChannel_{~uint64_t(0)};

    std::vector<Channel> channels_;
    std::vector<uint64_t> freeChannels_;
    mutable std::mutex channelMutex_;
    std::condition_variable channelIdle_;

    std::mutex channelPluginMutex_;
    std::unordered_map<uint64_t, std::string> channelPlugins_;
    // The channels of plug-ins, owned here (under channelPluginMutex_).
    std::map<uint64_t, std::shared_ptr<TolviInterface>> cChannels_;

    // Requests of callBounded with their deadlines, watched by one thread made on first use.
    void watchDeadlines();
    void armDeadline(TolviRequest* request);
    void disarmDeadline(TolviRequest* request);
    // Answers request with E_timeout through the router when it still waits; whether it did.
    bool failTimedOut(TolviRequest* request);
    uint64_t peerCallTimeoutMs_ = kTolviPeerCallTimeoutMsDefault;
    std::mutex deadlineMutex_;
    std::condition_variable deadlineChanged_;
    std::map<TolviRequest*, std::chrono::steady_clock::time_point> deadlines_;
    TolviRequest* firing_ = nullptr;
    bool stopDeadlines_ = false;
    std::thread deadlineThread_;

    std::mutex controlMutex_;
    std::unique_ptr<impl::TolviTcpServer> server_;
    std::unique_ptr<impl::TolviServiceClient> client_;
    std::mutex pluginMutex_;
    std::atomic<std::thread::id> pluginLoader_{};
    std::map<std::string, std::unique_ptr<TolviPluginRecord>> plugins_;

    DefaultTolviProxyInterface defaultProxy_;
    std::atomic<TolviProxyInterface*> proxy_{&defaultProxy_};
};

} // namespace r0main
} // namespace tolvi

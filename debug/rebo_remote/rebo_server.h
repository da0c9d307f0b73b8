#pragma once
// The server of one debug target (or of the broker channel): it decodes each request of a bound
// channel, makes the call on the target, the broker or the simulation, and sends the reply on the
// channel the request came from.  In the other direction it is the target's callback object and
// passes every callback on to the clients that asked for it, through one object per channel.

#include "debug/rebo_remote/rebo_call_layer.h"
#include "debug/rebo_remote/rebo_host_interfaces.h"
#include "debug/rebo_remote/rebo_marshaller.h"
#include "debug/rebo_remote/rebo_server_callbacks.h"
#include "debug/rebo_remote/tcpip_connection.h"
#include "framework/component/rebo.h"
#include "framework/component/rebo_simulation.h"
#include "framework/util/ca_interface.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ruravi {

// Room a reply keeps beside what a request asks for: its header and status.
constexpr size_t kREBOReplySpace = 256;
// Sizes taken from a request: what one reply frame could carry beside its header and status.
constexpr uint64_t kREBORequestSizeCap = uint64_t(kREBOMaxFrameSize) - kREBOReplySpace;

// Gathers a disassembler's results for one request.
class REBOServerDisassemblerCB : public REBODisassemblerCB {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // A null text is taken as empty.
    void ReceiveModeName(uint32_t modeId, const char* name) override;
    void ReceiveSourceReference(const REBOAddr_t& address, const char* sourceFile, uint32_t sourceLine) override;
    void ReceiveDisassembly(const REBOAddr_t& address, const char* opcodes, const char* disassembly) override;

    int32_t receivedCount = 0;
    std::vector<uint32_t> modeIds;
    std::vector<std::string> modeNames;
    REBOAddr_t sourceAddress{};
    std::string sourceFile;
    uint32_t sourceLine = 0;
    std::vector<REBOAddr_t> addresses;
    std::vector<std::string> opcodes;
    std::vector<std::string> disassembly;
};

// Hands a request to the simulation thread: work(true) runs there after the work the same source
// (a channel) handed over before, or work(false) runs, on any thread, when it will not run.  The
// plug-in hands requests over through the engine; without an executor they are handled on the
// receiving thread.
using REBOServerExecutor = std::function<void(uint64_t source, std::function<void(bool run)> work)>;

struct REBOServerHandlers;
struct REBOServerSimulationHandlers;

class REBOServer : public REBOCallbackObj,
                   public REBOProfilingCallbacks,
                   public REBOErrorCallback,
                   public REBOSimulationCallback,
                   public IRequestServer {
public:
    static constexpr uint32_t kCallTypeCount = 172;

    // Neither is owned.
    REBOServer(IResponseReceiver* responder, ICallSender* callSender);
    ~REBOServer() override;
    REBOServer(const REBOServer&) = delete;
    REBOServer& operator=(const REBOServer&) = delete;

    // Registers the server with the target for every callback and takes its profiling interface.
    void setTarget(REBO* target, REBOWrapperHostInterface* host);
    // Makes the server the broker's: no target.
    void setBroker(REBOBroker* broker);
    // Takes the server's registration off its target, when it has one; forgets the selection.
    void detachFromTarget();
    // From then on the calls of a channel on the target (and its disassembler) are handed to the
    // simulation thread, decoded, made and answered there, so that they cannot race the simulation;
    // the receiving thread goes on serving.  A channel's requests take effect and are answered in
    // the order it sent them, except its input notice and callback removal, which are answered at
    // once: the simulation thread may be waiting for them.  A request of a channel that closed
    // meanwhile is not made.
    void setExecutor(REBOServerExecutor executor);
    // The registry whose host interface hears of simulation selections and releases (not owned).
    void setRegistry(REBORegistry* registry);

    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

    // The target's callbacks, to every client callback object in list order; results as the
    // fan-out rules give them.  A call that waits for its client runs without the lock, so that
    // requests (and the client's answer) are taken meanwhile; the client's object and channel stay
    // until the call returns.
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    // Stream 0: to the first client that accepts application input, then, with the lock released,
    // until that client's input notice or its departure, and to it once more; without such a client
    // (or once it has gone) a line of the host's console input.  Other streams: to every client.
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    // To the clients that take application output; else as a text to those that take strings
    // (actualCount then becomes count); else printed on standard output.
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    // Drops every client: each is sent killInterface and disconnected.  The server no longer
    // counts as registered with its target.
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;
    void profileResourceAccess(const char* resource, uint32_t value) override;
    void profileRegisterHazard(const REBOProfileRegisterHazard_t* hazard) override;
    void Error(uint32_t severity, uint32_t errorCode, int32_t erroneousParameter, const char* message) override;
    void simMessage(const char* message) override;
    // Detaches from the target first.
    void simShutdown() override;
    // The simulation is gone: it is not called again.
    void simKilled() override;

    // On the receiving thread: handled at once, or handed over (setExecutor).
    void handleRequest(const REBOMessage& message) override;
    // Removes the channel's callback objects and its pending application-input name, and gives
    // back the simulation selections the channel still holds; returns once no callback is under
    // way on the channel (a call waiting for its answer ends at once).
    void connectionClosed(IChannel* channel) override;
    // Gives back one selection of the simulation made on the channel (all of them with all): the
    // last one given back takes the server's notices off the simulation.  Then the simulation is
    // released, shut down when asked for (or when the run has ended and no debugger is left).
    void releaseSelection(IChannel* channel, bool shutdown, bool all = false);
    // Removes the channel's callback objects from the three lists, ends a call waiting for the
    // client's answer and wakes the input wait.  An object in use is freed when its call returns.
    void releaseChannel(IChannel* channel);

    // The channel's object (its flags unchanged: a second registration does not double every
    // callback), or a new one with these flags.
    REBOServerCallback* getClientCallback(IChannel* channel, const REBOCallbackEnables& enable);
    REBOServerErrorCallback* addErrorCallback(IChannel* channel, uint64_t clientHandle);
    REBOServerSimulationCallback* addSimulationCallback(IChannel* channel, uint64_t clientHandle,
                                                        const uint8_t enable[3]);
    // The client's input arrived: wakes the application-input forwarding.
    void notifyConsoleInput();
    REBODisassembler* getDisassembler();

    REBO* target() const { return target_; }
    REBOBroker* broker() const { return broker_; }
    REBOProfiling* profiling() const { return profiling_; }
    bool targetCallbackRegistered() const { return targetCallbackRegistered_; }
    // Set while a selected or instantiated simulation may be called: cleared when the simulation
    // is killed and when the last selection is given back, not by detaching from a target.
    bool simulationSelected() const { return simulationSelected_; }
    bool simulationKilled() const { return simulationKilled_; }
    // Selections of the simulation each channel holds.
    std::map<IChannel*, int> selections();
    REBOSimulation* simulation() const { return simulation_; }
    // The version announced last, by any client; each request is read and answered at its own
    // channel's version (a channel that announced none: 2.0).
    uint32_t protocolVersion() const { return protocolVersion_; }
    const REBOMarshaller& marshaller() const { return marshaller_; }
    // Snapshots, in list order.
    std::vector<REBOServerCallback*> callbacks();
    std::vector<REBOServerErrorCallback*> errorCallbacks();
    std::vector<REBOServerSimulationCallback*> simulationCallbacks();
    std::map<IChannel*, std::string> pendingApplicationInput();

    // ---- request dispatch --------------------------------------------------------------------
    // Where a call type is handled, and what it needs.
    enum class Runs : uint8_t { Receiver, Simulation };
    enum class Needs : uint8_t { Nothing, Target, Broker };
    struct Request;
    using Handler = void (*)(REBOServer& server, Request& request);
    struct DispatchEntry {
        Handler handler = nullptr; // null: answered as unknown
        Runs runs = Runs::Receiver;
        Needs needs = Needs::Nothing;
    };
    struct DispatchRow {
        uint32_t id;
        Handler handler;
        Runs runs;
        Needs needs;
    };
    // Call types from here on act on the connection, the broker, the simulation and the factories,
    // whose faces take calls from any thread: they are not handed over.
    static constexpr uint32_t kFirstSimulationCall = 160;
    // Requests of one channel that may wait for their turn behind a call handed over, and their
    // bytes; beyond either the request is refused with REBO_STATUS_TargetBusy.
    static constexpr size_t kMaxWaitingRequests = 1024;
    static constexpr size_t kMaxWaitingBytes = size_t(32) << 20;
    static const std::array<DispatchEntry, kCallTypeCount>& dispatchTable();
    // The requests on the simulation as a whole: the broker, the simulation and the factories.
    static REBORows<DispatchRow> simulationRequestRows();

    // One request being handled: its arguments and the reply under construction.
    struct Request {
        REBOReader args;
        IChannel* channel;
        REBOMessageHeader header;
        std::vector<uint8_t> reply;
        REBOWriter writer{nullptr, 0};
        // Encodes at the requesting client's version: each client keeps the layout it announced.
        REBOMarshaller m;
        uint32_t version() const { return m.version(); }
        int32_t status = REBO_STATUS_OK;
        // The handler answers a request that ends too soon itself, or (as for a call without a
        // reply) not at all.
        bool answersShortRequest = false;
        // Of a request handed over: its channel's turn, which must still be open for the reply.
        uint64_t turn = 0;
        // Starts the reply (envelope, 0, call type) in a buffer of extra + 256 bytes.
        REBOWriter& begin(const REBOMarshaller& m, size_t extra = 0);
    };

private:
    friend struct REBOServerHandlers;
    friend struct REBOServerSimulationHandlers;
    template <class T, class F> void forEach(std::list<T*>& list, F&& f);
    // Each listed client callback object in list order, each called without the lock.
    template <class F> void eachClient(F&& f);
    // Calls f on a listed client's object with the lock (held on entry and on return) released.
    template <class F>
    void callUnlocked(std::unique_lock<std::mutex>& lock, REBOServerCallback* client, F&& f);
    bool listed(const REBOServerCallback* client) const;
    // Takes the channel's client objects off the list (under the lock).
    void retireClients(IChannel* channel);
    bool busyOn(IChannel* channel) const;
    // The rule's no-client result, or the last client's.
    template <class F> uint32_t lastClientsResult(REBOFanOut callback, F&& call);
    // Under the lock: the listed client callback of the channel, or null.
    REBOServerCallback* listedCallback(IChannel* channel);
    REBOHostInterface* registryHost() const;
    // Removes the channel's error and simulation callbacks.
    void releaseNotices(IChannel* channel);
    template <class T> void removeChannelEntries(std::list<T*>& list, IChannel* channel);
    void send(const Request& request);
    void sendStatus(Request& request, int32_t status);
    // The reply of a refused request (status 3, or the status given), in its call's layout.
    void refuse(Request& request, int32_t status = REBO_STATUS_IllegalArgument);
    // Reads the header (with the envelope the channel's version allows); false: none to answer.
    bool readHeader(const REBOMessage& message, REBOReader& r, REBOMessageHeader& header) const;
    // Where a request is handled: at once on the receiving thread, there but in its channel's turn,
    // or handed over.
    enum class Route : uint8_t { AtOnce, InTurn, HandedOver };
    Route routeOf(const REBOMessage& message) const;
    // Decodes, calls and answers; with a status other than 0 the request is refused with it.
    void handleNow(const REBOMessage& message, uint64_t turn = 0, int32_t refusal = 0);
    // The life of the server as the work handed over sees it.
    struct Life {
        std::mutex mutex; // held while a handed-over request is handled
        REBOServer* server;
    };
    static void postTurn(const REBOServerExecutor& executor, const std::shared_ptr<Life>& life, IChannel* channel,
                         uint64_t turn, std::shared_ptr<std::vector<uint8_t>> bytes);
    static void runTurn(const std::shared_ptr<Life>& life, IChannel* channel, uint64_t turn,
                        const std::shared_ptr<std::vector<uint8_t>>& bytes, bool run);
    // Handles (or refuses) a request handed over, then on this thread the requests after it that
    // are not; true with `next` the channel's next request to hand over.
    bool finishTurn(IChannel* channel, uint64_t turn, const std::vector<uint8_t>& bytes, bool run,
                    std::vector<uint8_t>& next);
    // The server's, its marshaller's, the host's and the channel's version.
    void setProtocolVersion(uint32_t version, IChannel* channel);

    std::list<REBOServerCallback*> callbacks_;
    std::list<REBOServerErrorCallback*> errorCallbacks_;
    std::list<REBOServerSimulationCallback*> simulationCallbacks_;
    std::mutex callbackMutex_;
    std::condition_variable callbackSignal_;
    // Client objects under a call without the lock, and those taken off the list meanwhile (freed
    // when the call returns).
    std::map<REBOServerCallback*, int> busy_;
    std::vector<REBOServerCallback*> retired_;
    REBOSimulation* simulation_ = nullptr;
    std::atomic<bool> targetCallbackRegistered_{false};
    std::atomic<bool> simulationSelected_{false};
    std::atomic<bool> simulationKilled_{false};
    // Under callbackMutex_: the selections (163, 171) each channel has not given back.
    std::map<IChannel*, int> selections_;
    // Held across a selection (the simulation's registration of this server included) and across
    // a release that may be the last, so that a select on one thread cannot fall between the last
    // release's decision and its unregistering on another and lose its own registration.
    std::mutex selectionMutex_;
    std::map<IChannel*, std::string> pendingApplicationInput_;
    REBO* target_ = nullptr;
    REBOWrapperHostInterface* hostInterface_ = nullptr;
    REBOBroker* broker_ = nullptr;
    REBOMarshaller marshaller_;
    IResponseReceiver* responder_;
    uint32_t protocolVersion_ = kREBOInitialVersion;
    REBOProfiling* profiling_ = nullptr;
    bool consoleInputNotified_ = false;
    ICallSender* callSender_;
    CAInterfaceRegistry interfaceRegistry_;
    REBOServerExecutor executor_;
    REBORegistry* registry_ = nullptr;
    // Per channel with a request handed over: the requests waiting behind it.  A channel's entry
    // goes when it is idle or closes; `turn` tells a later channel at the same address apart.
    struct Waiting {
        std::vector<uint8_t> bytes;
        bool handOver;
    };
    struct ChannelTurns {
        uint64_t turn = 0;
        bool running = false;
        std::deque<Waiting> waiting;
        size_t waitingBytes = 0;
    };
    std::mutex turnMutex_;
    std::map<IChannel*, ChannelTurns> turns_;
    // Channels whose handed-over request the simulation thread is making now: a channel that
    // closes is freed only once that request is done with it.
    std::multiset<IChannel*> inHand_;
    std::condition_variable turnDone_;
    uint64_t nextTurn_ = 0;
    std::shared_ptr<Life> life_;
};

} // namespace ruravi

/*
 * Routes messages between registered instances and answers the requests that change or list the
 * registry, which is itself instance 0. A message goes by its third word: an id that stands for a
 * channel leads straight to that channel, other ids lead through the slot table to the channel
 * stored there, and a request that finds no holder gets an error answer. registryMutex_ guards
 * changes to the table, the name index and the free ids, channelMutex_ the channels, and
 * eventsMutex_ the event streams. The registry lock may be held while the channel lock is taken,
 * but it is released before requests, answers or events go out, because their receivers may call
 * back into the registry.
 */
#include "debug/tolvi/global/tolvi_global_instance.h"

#include "debug/tolvi/tolvi_dso.h"
#include "debug/tolvi/transport/tolvi_service_client.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace tolvi {
namespace r0main {

namespace {

// A stream of one of the global instance's sources: it joins and leaves its set under the lock
// that the events of that set are built under.
class LockedEventStream : public TolviEventStream {
public:
    LockedEventStream(EventStreamSet* set, std::recursive_mutex& mutex)
        : TolviEventStream(set), mutex_(mutex) {}
    // An event is begun, filled and ended under this lock, so a stream enabled on another thread
    // cannot join halfway and see the fields without the beginning. The mutex is recursive because
    // a callback of the event may enable a stream on the emitting thread, which already holds it.
    TolviErrorCode enable() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return TolviEventStream::enable();
    }
    // Waits for an event under way on another thread, whose loops walk the set that this stream
    // leaves.
    TolviErrorCode disable() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return TolviEventStream::disable();
    }

private:
    // Belongs to the TolviGlobalInstance, so a stream must be deleted before that object's members
    // go.
    std::recursive_mutex& mutex_;
};

const char kGlobalName[] = "framework.GlobalInstance";
// An instance registered under exactly this name gets the fixed id kEngineInstId. A uniquified
// name such as framework.SimulationEngine_1 does not match and gets an ordinary id.
const char kEngineName[] = "framework.SimulationEngine";
const char kRegistryChanged[] = "TOLVI_INSTANCE_REGISTRY_CHANGED";
const char kShutdownEnter[] = "TOLVI_SHUTDOWN_ENTER";
const char kShutdownLeave[] = "TOLVI_SHUTDOWN_LEAVE";
const char kNotRegistered[] = "instance with this id is not registered in the instance registry";

// Writes the object that registration, list and lookup answers share. The properties member is
// left out for a null map and for an empty one, so a reader cannot tell "not asked for" from "has
// none".
void writeInstanceInfo(TolviU64Buffer& out, uint64_t instId, const std::string& instName,
                       const TolviValueMap* properties = nullptr) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.addMemberU64(TolviPackedString("instId"), instId);
    object.addMemberString(TolviPackedString("instName"), instName);
    if (properties && !properties->empty()) {
        TolviU64JsonWriter members = object.addMemberObject(TolviPackedString("properties"));
        for (const auto& p : *properties)
            members.addMemberValue(p.first, p.second);
        members.closeObject();
    }
    object.closeObject();
}

// The registry's own functions.
const struct {
    const char* name;
    // The constructor registers these on own_'s decoder with this object as the receiver, so a new
    // registry function needs a row here to be reachable by request.
    void (TolviGlobalInstance::*handler)(TolviReceivedRequest&);
} kRegistryFunctions[] = {
    {"instanceRegistry_registerInstance", &TolviGlobalInstance::instanceRegistry_registerInstance},
    {"instanceRegistry_unregisterInstance", &TolviGlobalInstance::instanceRegistry_unregisterInstance},
    {"instanceRegistry_getList", &TolviGlobalInstance::instanceRegistry_getList},
    {"instanceRegistry_getInstanceInfoByInstId",
     &TolviGlobalInstance::instanceRegistry_getInstanceInfoByInstId},
    {"instanceRegistry_getInstanceInfoByName", &TolviGlobalInstance::instanceRegistry_getInstanceInfoByName},
    {"perInstanceExecution_setStateAll", &TolviGlobalInstance::perInstanceExecution_setStateAll},
    {"perInstanceExecution_getStateAll", &TolviGlobalInstance::perInstanceExecution_getStateAll},
    {"tcpServer_start", &TolviGlobalInstance::tcpServer_start},
    {"tcpServer_stop", &TolviGlobalInstance::tcpServer_stop},
    {"tcpServer_getPort", &TolviGlobalInstance::tcpServer_getPort},
    {"plugin_load", &TolviGlobalInstance::plugin_load},
    {"service_connect", &TolviGlobalInstance::service_connect},
    {"service_disconnect", &TolviGlobalInstance::service_disconnect},
};

// Answered on any thread (see anyThreadFunction); the list only without properties, which asks
// every instance.
const char* const kAnyThreadFunctions[] = {
    "instance_ping",
    "instanceRegistry_getList",
    "instanceRegistry_getInstanceInfoByInstId",
    "instanceRegistry_getInstanceInfoByName",
};
// Position of instanceRegistry_getList in the array above, counted from 0. It has to follow when
// entries are added or moved, since anyThreadFunction() uses it to find the one function whose
// arguments matter.
constexpr int kGetListFunction = 1;

} // namespace

// ---- the default proxy ----

void TolviGlobalInstance::DefaultTolviProxyInterface::tolviHandleMessage(TolviInterface* target, uint64_t,
                                                                         const uint64_t* message, uint64_t) {
    // Delivers at once on the calling thread, so neither the instance id nor the length is needed.
    target->tolviHandleMessage(message);
}

uint32_t TolviGlobalInstance::DefaultTolviProxyInterface::processAsyncMessages(bool) {
    return uint32_t(E_current_thread_does_not_have_a_message_queue);
}

// ---- construction and destruction ----

TolviGlobalInstance::TolviGlobalInstance()
    : chunks_(new std::unique_ptr<TolviRegistryEntry[]>[kMaxInstances / kChunkSize]), logger_("TolviGI") {
    peerCallTimeoutMs_ = impl::getEnvU64("TOLVI_PEER_CALL_TIMEOUT_MS", kTolviPeerCallTimeoutMsDefault);
    // Limit on the summed name lengths of the instances one transport connection holds. It is read
    // once, so a later change of the environment has no effect.
    peerNameBytesLimit_ = impl::getEnvU64("TOLVI_PEER_NAME_BYTES_LIMIT", kPeerNameBytesLimitDefault);
    // Created without a connection: the registry it would register with is this object, which is
    // still being built. The steps below connect it, give it a channel and enter it into the table
    // directly, then hand it the id through registrationSucceeded().
    own_.reset(new TolviInstance(nullptr, kGlobalName, kTolviThrowOnFailedRegistration));
    events_.reset(new TolviInstanceEvent());

    const uint64_t level = impl::getEnvU64("TOLVI_GLOBAL_INSTANCE_LOG_MESSAGES", 0);
    // The switch is what the hot paths test before they call the logger. Any nonzero level turns
    // it on, and the logger gets the same value as its flags.
    logSwitch_ = int32_t(level);
    logger_.flags = uint32_t(level);
    logger_.instanceNameResolver = [this](uint64_t id) { return instanceNameOf(id); };

    own_->setConnectionInterface(this);
    // The first channel of a new object, so it takes channel id 0. False marks it as in-process.
    const uint64_t channelId = addChannel(&own_->decoder(), false);
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        // The table is still empty and no id has been freed, so this takes slot 0, the id that
        // unregistration refuses to remove. registerInstance() expects registryMutex_ to be held.
        const uint64_t instId = registerInstance(kGlobalName, channelId, &own_->decoder());
        own_->registrationSucceeded(instId);
        own_->setInstanceProperty("instName", kGlobalName);
        own_->setInstanceProperty("instId", instId);
        // Reserves the engine's slot. Without it the next ordinary instance would take the
        // engine's id; with it that instance gets 2, and the engine's slot stays free until the
        // engine registers.
        while (tableSize() < 2)
            appendSlot();
    }
    own_->setInstanceProperty("version", "11.19.2");
    own_->setInstanceProperty("componentName", "TolviGlobalInstance");

    // One factory serves all three sources; makeEventStream() picks the stream set by the source's
    // name.
    const CreateEventStreamDelegate factory{this, &TolviGlobalInstance::makeEventStream};
    EventSourceEntry& changed = events_->addEventSource(kRegistryChanged);
    changed.description = "This event is generated whenever the list of registered instances changed.";
    changed.addField("EVENT", "string", 0, "Event which happened. Must be one of \"added\" or \"removed\"");
    changed.addField("INST_ID", "uint", 8, "Instance id of the instance which was just added/removed.");
    changed.addField("INST_NAME", "string", 1, "Instance name of the instance which was just added/removed.");
    changed.createStream = factory;
    EventSourceEntry& enter = events_->addEventSource(kShutdownEnter);
    enter.description =
        "This event is generated when the Tolvi system is about to be shut down. This represents "
        "the last opportunity for instances to make calls to other remaining instances.";
    enter.createStream = factory;
    EventSourceEntry& leave = events_->addEventSource(kShutdownLeave);
    leave.description =
        "This event is generated when the Tolvi system shut down is complete in the sense that from "
        "now on no instance should talk to any other instance. Instances can consider themselves "
        "unregistered from the instance registry upon receiving this event.";
    leave.createStream = factory;
    events_->attachTo(own_.get());

    for (const auto& f : kRegistryFunctions)
        own_->decoder().registerFunction(this, f.name, f.handler, "TolviGlobalInstance");
    // Filled in the order of kAnyThreadFunctions, because anyThreadFunction() hands out an index
    // that is used on both. It must run after the registrations above, or the registry's functions
    // would not be found. An entry may be null, which anyThreadFunction() checks.
    for (const char* name : kAnyThreadFunctions)
        anyThreadFunctions_.push_back(own_->decoder().findFunction(name));
}

TolviGlobalInstance::~TolviGlobalInstance() {
    // Does nothing if the owner has already shut the instance down.
    shutDown();
    {
        std::lock_guard<std::mutex> lock(pluginMutex_);
        plugins_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(deadlineMutex_);
        stopDeadlines_ = true;
        deadlineChanged_.notify_all();
    }
    // Joined outside the lock, since a thread waiting on deadlineChanged_ has to take
    // deadlineMutex_ again before it can see the flag and end.
    if (deadlineThread_.joinable()) deadlineThread_.join();
    // The streams leave their sets as the event service deletes them, so it goes while the sets live.
    events_.reset();
    own_.reset();
}

// Runs its steps once, however often and from however many threads it is called: the exchange lets
// the first caller through and the others return at once, possibly before the first has finished.
void TolviGlobalInstance::shutDown() {
    if (shutDown_.exchange(true)) return;
    // Read before the first event, so both events carry the same time and the engine is asked
    // while calls between instances are still allowed.
    const uint64_t time = getSimulationTime();
    // The enter event has ended on its streams before the leave event begins. The try block is
    // inside the loop so that a failure in the first event does not suppress the second.
    for (EventStreamSet* set : {&shutdownEnterStreams_, &shutdownLeaveStreams_}) {
        std::lock_guard<std::recursive_mutex> lock(eventsMutex_);
        try {
            emitEventBeginAll(*set, time);
            emitEventEndAll(*set);
        } catch (const std::exception& e) {
            logger_.error("Shutdown event failed: %s\n", e.what());
        }
    }
    // The connections first (their channels unregister through this instance), then the plug-ins.
    std::unique_ptr<impl::TolviTcpServer> server;
    std::unique_ptr<impl::TolviServiceClient> client;
    {
        // Only the pointers are taken under the lock. The objects are destroyed after it, because
        // ending their connections unregisters channels, which sends requests and may wait, and
        // controlMutex_ is also needed by checkpointRootForPeers().
        std::lock_guard<std::mutex> lock(controlMutex_);
        server.swap(server_);
        client.swap(client_);
    }
    server.reset();
    client.reset();
}

// Called through the delegate built in the constructor, which passes this object as the plain
// pointer. On an unknown source the stream argument stays untouched; otherwise it receives a new
// stream that the event service deletes.
TolviErrorCode TolviGlobalInstance::makeEventStream(void* object, EventStream*& stream,
                                                    const EventSourceInfo& source,
                                                    const std::vector<std::string>&) {
    TolviGlobalInstance* self = static_cast<TolviGlobalInstance*>(object);
    EventStreamSet* set = nullptr;
    if (source.name == kRegistryChanged)
        set = &self->registryChangedStreams_;
    else if (source.name == kShutdownEnter)
        set = &self->shutdownEnterStreams_;
    else if (source.name == kShutdownLeave)
        set = &self->shutdownLeaveStreams_;
    if (!set) return E_unknown_event_source;
    stream = new LockedEventStream(set, self->eventsMutex_);
    return E_ok;
}

// Zero switches message logging off. Any other value switches it on and is passed to the logger as
// its flags.
void TolviGlobalInstance::setLogLevel(int32_t level) {
    logSwitch_ = level;
    logger_.flags = uint32_t(level);
}

// ---- channels ----

static_assert(TolviGlobalInstance::kMaxChannels < kClosedChannelCaller - kChannelCallerBase,
              "no channel may be the one that answers to closed connections go to");

// Gives the receiver a channel id, reusing a freed one if there is one. A null receiver is refused
// because a null receiver is what marks a channel as free or closing.
uint64_t TolviGlobalInstance::addChannel(TolviInterface* receiver, bool transport) {
    if (!receiver) throw TolviInternalError("registerChannel(): null receiver");
    std::lock_guard<std::mutex> lock(channelMutex_);
    uint64_t id;
    if (!freeChannels_.empty()) {
        // The slot keeps the generation that unregisterChannel() raised, so a Delivery left over
        // from the former owner does not match the new one.
        id = freeChannels_.back();
        freeChannels_.pop_back();
    } else {
        if (channels_.size() >= kMaxChannels) throw TolviInternalError("Too many channels");
        id = channels_.size();
        channels_.emplace_back();
    }
    channels_[id].receiver = receiver;
    channels_[id].transport = transport;
    return id;
}

// For receivers inside this process. Their instances are not held to the per-connection limits,
// and answers to their requests are not counted.
uint64_t TolviGlobalInstance::registerChannel(TolviInterface* receiver) {
    return addChannel(receiver, false);
}

// For a receiver that stands for a connection to a peer. Its instances count against the limits on
// number and name length, and answers to their requests are counted before an id is reused.
uint64_t TolviGlobalInstance::registerTransportChannel(TolviInterface* receiver) {
    return addChannel(receiver, true);
}

// Returns a copy taken under the lock and throws for an id that is out of range or free. The copy
// does not count as a delivery; code that routes a message builds a Delivery instead.
TolviGlobalInstance::Channel TolviGlobalInstance::lookupChannel(uint64_t channelId) const {
    std::lock_guard<std::mutex> lock(channelMutex_);
    if (channelId >= channels_.size() || !channels_[channelId].receiver)
        throw TolviInternalError("Invalid channelId");
    return channels_[channelId];
}

// Removes the channel's instances, then the channel. The instances are first removed by ordinary
// requests, and whatever is left is removed directly. The channel stays valid through both steps,
// so messages to it still arrive, and its id is offered for reuse only at the very end. It must be
// called without the registry or channel lock, since it takes both.
void TolviGlobalInstance::unregisterChannel(uint64_t channelId) {
    // Before the unregistrations below, which may wait behind what the channel's peer still has queued.
    TolviInterface* receiver = nullptr;
    try {
        receiver = lookupChannel(channelId).receiver;
    } catch (const TolviErrorException&) {
        // An unknown channel is refused below.
    }
    if (receiver) proxy_.load(std::memory_order_acquire)->channelClosing(channelId, receiver);
    std::vector<uint64_t> bound;
    {
        // The ids are gathered under the lock and the requests sent after it, because the handler
        // of each request locks registryMutex_ itself.
        std::lock_guard<std::mutex> lock(registryMutex_);
        const uint64_t size = tableSize();
        for (uint64_t id = 0; id < size; ++id)
            if (entry(id).channelId.load(std::memory_order_relaxed) == channelId) bound.push_back(id);
    }
    for (uint64_t instId : bound) {
        TolviRequest request(std::string("instanceRegistry_unregisterInstance"), 0);
        request.params().addMemberU64(TolviPackedString("aInstId"), instId);
        try {
            TolviInstance::callFunction(own_->callState(), request, true);
        } catch (const TolviErrorException& e) {
            // The channel is going away whatever one instance answers: the others go on.  A
            // simulation that shuts down delivers nothing more; the instance goes below.
            if (e.getErrorCode() != E_not_connected)
                logger_.error("unregisterChannel(%llu): unregistering instance %llu failed: %s\n",
                              static_cast<unsigned long long>(channelId),
                              static_cast<unsigned long long>(instId), e.what());
        }
    }
    // An instance still bound to the channel would receive what the channel's next owner is sent:
    // it goes now, whatever its unregistration answered.
    std::unique_ptr<ChangeAnnouncement> announcing(new ChangeAnnouncement(*this));
    std::vector<RegistryRecord> left;
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        const uint64_t size = tableSize();
        for (uint64_t id = 0; id < size; ++id) {
            TolviRegistryEntry& slot = entry(id);
            // Instance 0 is the registry and keeps its slot for the life of this object.
            if (id == 0 || slot.channelId.load(std::memory_order_relaxed) != channelId) continue;
            // The name is copied first, since the removal clears it and the event below still
            // needs it.
            left.push_back({id, slot.instName});
            std::list<TolviRequest> unused;
            unregisterInstanceAndGenerateEvent(slot, id, 0, unused);
        }
    }
    // The events go out after the lock is released. One that fails is logged, and the remaining
    // records still get theirs.
    for (const RegistryRecord& record : left) {
        try {
            emitRegistryChanged("removed", record.instId, record.instName, getSimulationTime());
        } catch (const TolviErrorException& e) {
            logger_.error("unregisterChannel(%llu): removed event for instance %llu failed: %s\n",
                          static_cast<unsigned long long>(channelId),
                          static_cast<unsigned long long>(record.instId), e.what());
        }
    }
    // Ends the announcement as soon as the events are out, not at the end of the method, where the
    // wait for deliveries would keep the change marked as unannounced for longer.
    announcing.reset();
    // The id is checked again because no channel lock was held in between: another thread may have
    // unregistered the channel meanwhile. This is also where an id that was unknown from the start
    // is refused.
    std::unique_lock<std::mutex> lock(channelMutex_);
    if (channelId >= channels_.size() || !channels_[channelId].receiver)
        throw TolviErrorExceptionCString(E_index_out_of_range, "unregisterChannel(): unknown channel id");
    // Its owner frees the receiver next: messages handed to it on other threads end first.  A
    // delivery to it further up this thread's stack cannot be waited for.
    channels_[channelId].receiver = nullptr;
    const uint32_t own = Delivery::onThisThread(*this, channelId);
    channelIdle_.wait(lock, [&] { return channels_[channelId].deliveries <= own; });
    // The raised generation makes a Delivery further up this thread's stack harmless. Say it was
    // built at generation 4: the slot now holds generation 5 and a count of 0, and when that
    // Delivery ends it sees 4 against 5 and leaves the count alone, where a decrement would wrap
    // it below zero.
    Channel fresh;
    fresh.generation = channels_[channelId].generation + 1;
    channels_[channelId] = fresh;
    freeChannels_.push_back(channelId);
    // Done while channelMutex_ is still held. The id is already in the free list, but addChannel()
    // cannot hand it out until this returns, so the next owner does not lose or inherit plug-in
    // data.
    std::lock_guard<std::mutex> pluginLock(channelPluginMutex_);
    channelPlugins_.erase(channelId);
    cChannels_.erase(channelId);
}

uint32_t TolviGlobalInstance::processAsyncMessages(bool waitForMessage) {
    TolviProxyInterface* proxy = proxy_.load(std::memory_order_acquire);
    if (proxy == &defaultProxy_) return uint32_t(E_current_thread_does_not_have_a_message_queue);
    return proxy->processAsyncMessages(waitForMessage);
}

// Null puts the default proxy back, so the router can call through the pointer without a check.
// Only the pointer is stored: the caller keeps the proxy alive as long as it is set.
void TolviGlobalInstance::setTolviProxyInterface(TolviProxyInterface* proxy) {
    proxy_.store(proxy ? proxy : &defaultProxy_, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// ---- routing ----

// Deliveries in progress on this thread, innermost first: a plain pointer, which outlives the
// thread's other objects (the engine delivers from static destructors at exit).
thread_local TolviGlobalInstance::Delivery* TolviGlobalInstance::Delivery::innermost_ = nullptr;

// Marks the channel as in use for as long as this object lives, so that its receiver stays while a
// message is handed over. It throws for an unknown or closing channel.
TolviGlobalInstance::Delivery::Delivery(TolviGlobalInstance& owner, uint64_t channelId)
    : owner_(owner), channelId_(channelId) {
    {
        std::lock_guard<std::mutex> lock(owner.channelMutex_);
        // The receiver is read and the count raised under one lock, so no unregistration can fall
        // between the two. The throw comes before anything is counted or linked, which matters
        // because the destructor does not run for a constructor that throws.
        if (channelId >= owner.channels_.size() || !(receiver = owner.channels_[channelId].receiver))
            throw TolviInternalError("Invalid channelId");
        Channel& channel = owner.channels_[channelId];
        ++channel.deliveries;
        generation_ = channel.generation;
    }
    outer_ = innermost_;
    innermost_ = this;
}

// Finds the channel by its receiver instead of its id and takes the first match. When there is
// none it does not throw: receiver stays null and channelId_ stays all ones, which deliverTo() and
// the destructor test.
TolviGlobalInstance::Delivery::Delivery(TolviGlobalInstance& owner, TolviInterface* target)
    : owner_(owner), channelId_(~uint64_t(0)) {
    {
        std::lock_guard<std::mutex> lock(owner.channelMutex_);
        for (uint64_t id = 0; id < owner.channels_.size(); ++id) {
            Channel& channel = owner.channels_[id];
            // The null test is needed because free channels have a null receiver too and would
            // match a null target.
            if (!target || channel.receiver != target) continue;
            receiver = target;
            channelId_ = id;
            ++channel.deliveries;
            generation_ = channel.generation;
            break;
        }
    }
    outer_ = innermost_;
    innermost_ = this;
}

TolviGlobalInstance::Delivery::~Delivery() {
    // The unlinking comes before the early returns: a Delivery that found no channel was linked as
    // well, and leaving it in the list would leave a dangling pointer.
    innermost_ = outer_;
    if (channelId_ == ~uint64_t(0)) return; // nothing was delivered
    std::lock_guard<std::mutex> lock(owner_.channelMutex_);
    Channel& channel = owner_.channels_[channelId_];
    if (channel.generation != generation_) return; // freed from inside this delivery
    if (--channel.deliveries == 0) owner_.channelIdle_.notify_all();
}

// Counts this thread's deliveries to one channel. The owner is compared as well because the list
// is one per thread and shared by all TolviGlobalInstance objects, whose channel ids overlap.
uint32_t TolviGlobalInstance::Delivery::onThisThread(const TolviGlobalInstance& owner, uint64_t channelId) {
    uint32_t n = 0;
    for (const Delivery* d = innermost_; d; d = d->outer_)
        n += &d->owner_ == &owner && d->channelId_ == channelId;
    return n;
}

// Delivers to a receiver chosen earlier, which may have been unregistered since. The pointer is
// only compared with the registered receivers until a match is found, so a receiver that has been
// freed is not touched. Without a match, a well-formed message is treated as undeliverable.
uint32_t TolviGlobalInstance::deliverTo(TolviInterface* target, const uint64_t* message) {
    Delivery delivery(*this, target);
    if (delivery.receiver) return delivery.receiver->tolviHandleMessage(message);
    const uint64_t header = message[0];
    // The target's channel is gone, and with it maybe the target: a caller is not left waiting.
    if (!isMessageHeader(header) || messageLengthWords(header) < 3) return E_ok;
    try {
        answerUndelivered(message);
    } catch (const TolviErrorException& e) {
        logger_.error("An undeliverable message could not be answered: %s\n", e.what());
    }
    return E_ok;
}

// Routes one message. Word 0 is the header with kind and length, word 1 the request id with the
// caller's id in its upper half, and word 2 the target. Kind 0xE0 is a request and 0xE2 an answer.
// It may run on several threads at once and may be re-entered when a receiver sends from inside
// its own delivery.
uint32_t TolviGlobalInstance::tolviHandleMessage(const uint64_t* message) {
    const uint64_t header = message[0];
    if (logSwitch_.load(std::memory_order_relaxed)) logger_.logMessage(message);
    // A message has at least its header, request id and target words.
    if (!isMessageHeader(header) || messageLengthWords(header) < 3)
        throw TolviErrorException(E_u64json_encoding_error);
    const uint64_t instId = message[2];
    const unsigned kind = messageKind(header);
    // A caller that has no instance id is named by its channel, and only answers are sent to it
    // that way. A request to such an id goes on to the table lookup.
    if (isChannelCaller(instId) && kind == 0xE2) return routeToChannel(message);
    // Counted before the delivery, because the target may answer from inside it. Here the count
    // goes from 0 to 1 and the nested answer takes it back to 0. Counted afterwards, the answer
    // would find 0 and be ignored, the count would stay at 1, and the caller's id would not be
    // freed.
    if (kind == 0xE0) noteRequestRouted(message);
    // An answer is counted once it has reached its caller: only then may the caller's id be reused.
    struct AnswerRouted {
        // Null when nothing is to be counted: for requests, and for answers to instance 0 and the
        // engine, whose ids are not recycled. As a destructor does the work, the answer is also
        // counted when the receiver throws or the answer is dropped.
        TolviGlobalInstance* owner;
        uint64_t instId;
        ~AnswerRouted() {
            if (owner) owner->noteAnswerRouted(instId);
        }
    } const answerRouted{kind == 0xE2 && instId > kEngineInstId ? this : nullptr, instId};
    // The acquire load pairs with the release store in appendSlot(), so a slot below this size is
    // fully built.
    if (instId < tableSize_.load(std::memory_order_acquire)) {
        // All ones marks a free slot. The value is read once, so the test and the delivery use the
        // same channel.
        const uint64_t channelId = entry(instId).channelId.load(std::memory_order_acquire);
        if (channelId != ~uint64_t(0)) {
            TolviProxyInterface* proxy = proxy_.load(std::memory_order_acquire);
            Delivery delivery(*this, channelId);
            // The default proxy is bypassed so that the receiver's return code reaches the sender.
            // Another proxy may deliver later on another thread, so that path reports E_ok.
            if (proxy == &defaultProxy_) return delivery.receiver->tolviHandleMessage(message);
            proxy->tolviHandleMessage(delivery.receiver, instId, message, messageLengthWords(header));
            return E_ok;
        }
    }
    answerUndelivered(message);
    return E_ok;
}

// Delivers an answer to a caller known only by its channel. Dropped answers are logged when the
// channel differs from the last one dropped: for channels 3, 3, 4, 3 the second drop is silent and
// the fourth is logged again.
uint32_t TolviGlobalInstance::routeToChannel(const uint64_t* message) {
    // A request carried out after its connection closed: nobody is left for the answer.
    if (message[2] == kClosedChannelCaller) return E_ok;
    const uint64_t channelId = channelOfCaller(message[2]);
    // Held by pointer so that only its construction is inside the try block. An exception from the
    // receiver itself passes to the sender instead of being taken for a closed connection.
    std::unique_ptr<Delivery> delivery;
    try {
        delivery.reset(new Delivery(*this, channelId));
    } catch (const TolviErrorException&) {
        // The connection that asked is gone, and nobody else waits for this answer.
        if (lastDroppedChannel_.exchange(channelId) != channelId)
            logger_.error("TolviGlobalInstance::tolviHandleMessage(): response 0x%llX for closed channel %llu "
                          "dropped (and any further ones for it)\n",
                          static_cast<unsigned long long>(message[1]), static_cast<unsigned long long>(channelId));
        return E_ok;
    }
    TolviProxyInterface* proxy = proxy_.load(std::memory_order_acquire);
    if (proxy == &defaultProxy_) return delivery->receiver->tolviHandleMessage(message);
    proxy->tolviHandleMessage(delivery->receiver, message[2], message, messageLengthWords(message[0]));
    return E_ok;
}

// Records that an answer is owed to the calling instance, so that its id is not given to another
// instance while the answer is on its way. noteAnswerRouted() takes the count back.
void TolviGlobalInstance::noteRequestRouted(const uint64_t* message) {
    // The upper half of the request id is the caller: 0x0000000500000009 is request 9 of instance
    // 5.
    const uint64_t caller = message[1] >> 32;
    // Instance 0 and the engine keep their ids for good, so nothing needs counting for them.
    // Callers beyond the table have no slot to count in.
    if (caller <= kEngineInstId || caller >= tableSize_.load(std::memory_order_acquire)) return;
    TolviRegistryEntry& slot = entry(caller);
    // In-process callers may be answered without the router; a peer's answers all pass here.
    if (slot.isFree() || slot.inProcess.load(std::memory_order_relaxed)) return;
    slot.answersDue.fetch_add(1, std::memory_order_acq_rel);
}

// Counts one answer as arrived and frees the id of a removed instance with the last one. If an
// instance goes while two answers are due, the first takes the count from 2 to 1 and returns; the
// second takes it to 0, finds the slot retired and frees the id.
void TolviGlobalInstance::noteAnswerRouted(uint64_t instId) {
    if (instId >= tableSize_.load(std::memory_order_acquire)) return;
    TolviRegistryEntry& slot = entry(instId);
    // After the loop, due holds the count from before this answer, so 1 means this was the last.
    // The count is not taken below 0: an answer whose request was not counted, such as one to an
    // in-process instance, just returns.
    uint64_t due = slot.answersDue.load(std::memory_order_acquire);
    do {
        if (due == 0) return;
    } while (!slot.answersDue.compare_exchange_weak(due, due - 1, std::memory_order_seq_cst));
    // Sequentially consistent with the unregistration's store of `retired` and load of the count:
    // one of the two sees the other and frees the id.
    if (due != 1 || !slot.retired.load(std::memory_order_seq_cst)) return;
    std::lock_guard<std::mutex> lock(registryMutex_);
    // Both conditions are checked again under the lock, because the unregistration may have freed
    // the id in the meantime. Clearing retired together with the push makes sure that the id
    // enters freeIds_ once; twice would give two instances the same id.
    if (slot.retired.load(std::memory_order_relaxed) && slot.answersDue.load(std::memory_order_acquire) == 0) {
        slot.retired.store(false, std::memory_order_relaxed);
        freeIds_.push_back(instId);
    }
}

void TolviGlobalInstance::answerUndelivered(const uint64_t* message) {
    logger_.error("TolviGlobalInstance::tolviHandleMessage(): unknown instance id %llu\n",
                  static_cast<unsigned long long>(message[2]));
    // Only a request is answered. Answering an undeliverable answer would create a new message for
    // a caller that asked nothing.
    if ((message[0] & 0xFF00000000000000ull) != kMessageRequest) return;
    TolviReceivedRequest request(message);
    request.setErrorResponse(
        E_unknown_instance_id,
        "unknown instance id in tolviHandleMessage(), instance id not registered in instance registry",
        std::string());
    // The error answer takes the normal route, so it also settles the count made for the request.
    // If the caller is unknown too, the nested call comes back here with an answer, stops at the
    // test above, and the recursion ends.
    if (const uint64_t* response = request.getResponse()) tolviHandleMessage(response);
}

// ---- the registry ----

void TolviGlobalInstance::appendSlot() {
    // Adds one free slot; callers hold registryMutex_. Slots live in fixed chunks that do not move
    // when the table grows, so references to entries stay valid while other threads read without
    // the lock.
    const uint64_t size = tableSize();
    if (size >= kMaxInstances) throw TolviInternalError("Too many instances");
    std::unique_ptr<TolviRegistryEntry[]>& chunk = chunks_[size >> kChunkBits];
    // A chunk is allocated when its first slot is needed.
    if (!chunk) chunk.reset(new TolviRegistryEntry[kChunkSize]);
    // The slot is complete (and free) before readers can index it.
    tableSize_.store(size + 1, std::memory_order_release);
}

// Enters an instance into the table and returns its id. The caller holds registryMutex_ and has
// made sure that the name is not taken, since the name index would otherwise be overwritten. No
// event is sent from here.
uint64_t TolviGlobalInstance::registerInstance(const std::string& instName, uint64_t channelId,
                                               TolviInterface* channelInterface) {
    uint64_t instId;
    if (instName == kEngineName) {
        while (tableSize() < 2)
            appendSlot();
        instId = kEngineInstId;
    } else if (!freeIds_.empty()) {
        // Holds ids whose former instance is gone and has no answers outstanding. Ids of 0 and the
        // engine are not put in.
        instId = freeIds_.back();
        freeIds_.pop_back();
    } else {
        instId = tableSize();
        appendSlot();
    }
    TolviRegistryEntry& slot = entry(instId);
    slot.instName = instName;
    slot.channelInterface = channelInterface;
    bool inProcess = false;
    {
        std::lock_guard<std::mutex> lock(channelMutex_);
        // Remembered in the slot so that noteRequestRouted() can decide without taking
        // channelMutex_.
        inProcess =
            channelId < channels_.size() && channels_[channelId].receiver && !channels_[channelId].transport;
    }
    slot.inProcess.store(inProcess, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(channelPluginMutex_);
        // A plug-in name noted for a channel goes to the first instance registered on it and is
        // then erased, so later instances on that channel get none.
        const auto it = channelPlugins_.find(channelId);
        if (it != channelPlugins_.end()) {
            slot.pluginName = it->second;
            channelPlugins_.erase(it);
        }
    }
    // Published last: the router takes a slot with a channel as registered.
    slot.channelId.store(channelId, std::memory_order_release);
    nameIndex_[instName] = instId;
    // Makes the list cached by encodedList() stale. It changes under the registry lock, so a list
    // and a generation read under that lock belong together.
    registryGeneration_.fetch_add(1, std::memory_order_acq_rel);
    // Totals are kept for transport connections alone, as only they have limits. The name counted
    // is the final one, including a suffix.
    if (isTransportChannel(channelId)) {
        ConnectionHoldings& held = connectionInstances_[channelId];
        ++held.instances;
        held.nameBytes += instName.size();
    }
    if (logSwitch_.load(std::memory_order_relaxed))
        std::printf("TolviGlobalInstance: registered new instance '%s' with instId=%llu\n", instName.c_str(),
                    static_cast<unsigned long long>(instId));
    return instId;
}

// Checks the limits, finds a free name, registers and sends the added event. instName is changed
// to the final name on success. All checks come before the first change, so a refused registration
// leaves the registry as it was.
uint64_t TolviGlobalInstance::registerInstanceAndGenerateEvent(std::string& instName, uint64_t channelId,
                                                               bool uniquify,
                                                               TolviInterface* channelInterface) {
    // Built before the lock so that the change counts as unannounced before the generation rises,
    // and kept until the method returns, after the event has gone out.
    const ChangeAnnouncement announcing(*this);
    uint64_t instId;
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        const bool peer = isTransportChannel(channelId);
        // Stays at zero for a connection that holds nothing yet. The byte limit is tested below
        // against what remains: with a limit of 100 and 90 bytes held, a final name of 10 bytes
        // passes and one of 11 is refused. Should more than the limit be held, the remainder is 0
        // and does not wrap.
        ConnectionHoldings held;
        if (peer) {
            if (instName.size() > kMaxInstanceNameBytes)
                throw TolviErrorExceptionString(E_unsupported_argument_value,
                                                "instance name longer than " +
                                                    std::to_string(kMaxInstanceNameBytes) + " bytes",
                                                std::string());
            const auto it = connectionInstances_.find(channelId);
            if (it != connectionInstances_.end()) held = it->second;
            if (held.instances >= kMaxInstancesPerConnection)
                throw TolviErrorExceptionString(E_index_out_of_range,
                                                "a connection may register at most " +
                                                    std::to_string(kMaxInstancesPerConnection) + " instances",
                                                std::string());
        }
        std::string finalName = instName;
        uint32_t nextSuffix = 0;
        // With uniquify, a second "cpu" becomes "cpu_1" and leaves the hint 2; the third starts
        // there, becomes "cpu_2" and leaves 3. Without uniquify the duplicate is an error.
        if (nameIndex_.count(instName)) {
            if (!uniquify)
                throw TolviErrorExceptionCString(E_instance_already_registered,
                                                 "instance already registered");
            // The lowest free suffix, searched from the lowest one that may be free: many instances
            // of one name must not make each registration try every suffix given before.
            const auto hint = suffixHints_.find(instName);
            for (uint32_t n = hint == suffixHints_.end() ? 1 : hint->second;; ++n) {
                std::string candidate = instName + "_" + std::to_string(n);
                if (!nameIndex_.count(candidate)) {
                    finalName = std::move(candidate);
                    nextSuffix = n + 1;
                    break;
                }
                // Tested before the increment, which would wrap to 0 and let the search run
                // forever.
                if (n == UINT32_MAX)
                    throw TolviErrorExceptionCString(E_instance_already_registered, "no unique name left");
            }
        }
        // The final name counts: a suffix makes it longer.
        if (peer && finalName.size() > peerNameBytesLimit_ - std::min(held.nameBytes, peerNameBytesLimit_))
            throw TolviErrorExceptionString(E_index_out_of_range,
                                            "the instance names of a connection may total at most " +
                                                std::to_string(peerNameBytesLimit_) + " bytes",
                                            std::string());
        // Stored after the last check, so a registration refused for its length does not move the
        // hint.
        if (nextSuffix) suffixHints_[instName] = nextSuffix;
        instName = std::move(finalName);
        instId = registerInstance(instName, channelId, channelInterface);
    }
    // Time and events after the lock: instance 1 and the event callbacks may use the registry.
    emitRegistryChanged("added", instId, instName, getSimulationTime());
    return instId;
}

// Keeps the suffix hint a lower bound: no free suffix lies below it. With a hint of 5, freeing
// "cpu_2" lowers it to 2, so the next "cpu" takes that gap. Freeing "cpu_1" removes the hint, as a
// missing hint means a start at 1.
void TolviGlobalInstance::noteFreedName(const std::string& name) {
    // "<base>_<n>" frees suffix n of base: the next uniquified registration of base starts there.
    const size_t cut = name.rfind('_');
    // Names without an underscore, with nothing after it, or with more than ten characters after
    // it are not suffixed names. Ten digits are enough for the largest 32-bit suffix and cannot
    // overflow n.
    if (cut == std::string::npos || cut + 1 == name.size() || name.size() - cut - 1 > 10) return;
    uint64_t n = 0;
    for (size_t i = cut + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return;
        n = n * 10 + uint64_t(name[i] - '0');
    }
    const auto hint = suffixHints_.find(name.substr(0, cut));
    // Suffixes at or above the hint will be reached by the search anyway. This also keeps n below
    // a 32-bit value, which makes the cast below lossless. A hint that is too low, as "cpu_02"
    // might leave, costs only some extra tries.
    if (hint == suffixHints_.end() || n == 0 || n >= hint->second) return;
    if (n == 1)
        suffixHints_.erase(hint);
    else
        hint->second = uint32_t(n);
}

// Returns the transport channel of whoever made the request that the message belongs to, or all
// ones if that is no transport channel.
uint64_t TolviGlobalInstance::transportChannelOf(const uint64_t* message, uint64_t words) const {
    if (words < 3 || !isMessageHeader(message[0])) return ~uint64_t(0);
    // An answer carries the caller as its target, a request in its request id. If instance 5 asks
    // instance 7, both the request and its answer lead to the channel of 5.
    const bool response = messageKind(message[0]) == 0xE2;
    const uint64_t callerId = response ? message[2] : message[1] >> 32;
    // A peer's registration keeps the peer's own request id (it has no caller id yet): it came
    // through the channel it names, which its connection wrote in.
    if (!response && callerId == 0 && message[2] == 0 && words >= 4) {
        try {
            TolviU64JsonReader reader(message, message + words);
            TolviU64JsonRequestReader request(reader);
            TolviU64JsonReader body(request.paramsBegin, request.paramsEnd);
            if (request.method == "instanceRegistry_registerInstance" && !body.atEnd()) {
                TolviU64JsonObjectReader params = body.openObject();
                bool found = false;
                // The found flag decides, not the value: 0 is the default here but is also a real
                // channel id.
                const uint64_t channelId = params.getMemberU64OrDefault(TolviPackedString("channelId"), found, 0);
                if (found && isTransportChannel(channelId)) return channelId;
            }
        } catch (const TolviErrorException&) {
            // The registry answers a malformed request itself.
        }
    }
    return transportChannelOfId(callerId);
}

// Returns the transport channel the message is going to, by its target word, or all ones if the
// target is not reached over a transport channel.
uint64_t TolviGlobalInstance::transportChannelTo(const uint64_t* message, uint64_t words) const {
    if (words < 3 || !isMessageHeader(message[0])) return ~uint64_t(0);
    return transportChannelOfId(message[2]);
}

// Accepts both kinds of id: one that stands for a channel is converted directly, a registered one
// is looked up in its slot. Free slots, unknown ids and in-process channels all give all ones.
uint64_t TolviGlobalInstance::transportChannelOfId(uint64_t id) const {
    uint64_t channelId = ~uint64_t(0);
    if (isChannelCaller(id))
        channelId = channelOfCaller(id);
    else if (id < tableSize())
        channelId = entry(id).channelId.load(std::memory_order_acquire);
    return channelId != ~uint64_t(0) && isTransportChannel(channelId) ? channelId : ~uint64_t(0);
}

// Tells whether the events of every change up to the returned generation are out. While a change
// has raised the generation from 7 to 8 but its event is still being sent, a reader gets 8 and
// false.
bool TolviGlobalInstance::registryChangesAnnounced(uint64_t& generation) const {
    // A change counts itself as unannounced before it bumps the generation: one that the generation
    // read here includes is seen below until its events are out.
    generation = registryGeneration_.load(std::memory_order_seq_cst);
    return unannouncedChanges_.load(std::memory_order_seq_cst) == 0;
}

// Decides whether a request may be answered on the thread that received it. Returns its index in
// kAnyThreadFunctions, meant for answerOnThisThread(), or -1 if it has to take the usual way.
int TolviGlobalInstance::anyThreadFunction(const TolviInterface* target, const uint64_t* message,
                                           uint64_t words) const {
    if (target != &own_->decoder() || words < 4 || message[2] != 0 || messageKind(message[0]) != 0xE0)
        return -1;
    try {
        TolviU64JsonReader reader(message, message + words);
        TolviU64JsonRequestReader request(reader);
        const auto known = std::find(std::begin(kAnyThreadFunctions), std::end(kAnyThreadFunctions),
                                     request.method);
        const int function = int(known - std::begin(kAnyThreadFunctions));
        // The end test has to come first: for an unknown method the index is one past the last
        // entry.
        if (known == std::end(kAnyThreadFunctions) || !anyThreadFunctions_[size_t(function)]) return -1;
        if (function != kGetListFunction) return function;
        TolviU64JsonReader body(request.paramsBegin, request.paramsEnd);
        if (body.atEnd()) return function;
        TolviU64JsonObjectReader params = body.openObject();
        // A list request with getProperties missing or false may be answered anywhere. Any other
        // value gives -1, and the decoder judges it later.
        return params.findMember(TolviPackedString("getProperties")) && *params.reader->cur != kWordFalse
                   ? -1
                   : function;
    } catch (const TolviErrorException&) {
        // The decoder answers a malformed request, wherever it runs.
        return -1;
    }
}

// The index must come from anyThreadFunction() for this same message; nothing is checked again
// here except the range, where at() throws.
void TolviGlobalInstance::answerOnThisThread(int function, const uint64_t* message, uint64_t words) {
    own_->decoder().handleRequestFor(*anyThreadFunctions_.at(size_t(function)), message, words);
}

// Returns false for an unknown id and for a freed one. It takes channelMutex_, so it may be called
// with the registry lock held but not with the channel lock.
bool TolviGlobalInstance::isTransportChannel(uint64_t channelId) const {
    std::lock_guard<std::mutex> lock(channelMutex_);
    return channelId < channels_.size() && channels_[channelId].transport;
}

// Frees the slot and its bookkeeping. Despite its name it sends no event: callers hold
// registryMutex_ here and call emitRegistryChanged() once they have released it. The time and the
// list are not used.
void TolviGlobalInstance::unregisterInstanceAndGenerateEvent(TolviRegistryEntry& slot, uint64_t instId,
                                                             uint64_t, std::list<TolviRequest>&) {
    if (logSwitch_.load(std::memory_order_relaxed))
        std::printf("TolviGlobalInstance:unregisterInstanceAndGenerateEvent entered with aInstId=%llu\n",
                    static_cast<unsigned long long>(instId));
    const std::string name = slot.instName;
    nameIndex_.erase(name);
    registryGeneration_.fetch_add(1, std::memory_order_acq_rel);
    noteFreedName(name);
    // Looked up before the slot's channel is overwritten below, since the old channel id is the
    // key. The entry goes with the connection's last instance.
    const auto held = connectionInstances_.find(slot.channelId.load(std::memory_order_relaxed));
    if (held != connectionInstances_.end()) {
        held->second.nameBytes -= std::min<uint64_t>(held->second.nameBytes, name.size());
        if (--held->second.instances == 0) connectionInstances_.erase(held);
    }
    // From here on the router treats the id as unknown.
    slot.channelId.store(~uint64_t(0), std::memory_order_release);
    slot.instName.clear();
    slot.pluginName.clear();
    slot.channelInterface = nullptr;
    slot.inProcess.store(false, std::memory_order_relaxed);
    // Instance 0 and the engine have fixed ids, which must not be given to another instance.
    if (instId > kEngineInstId) {
        // Answers to its requests still on their way would reach the next holder of the id: it is
        // handed out once they have passed (and were dropped, the instance being gone).
        slot.retired.store(true, std::memory_order_seq_cst);
        // With no answers outstanding the id is free at once. Otherwise retired stays set, and
        // noteAnswerRouted() frees the id when the last answer passes.
        if (slot.answersDue.load(std::memory_order_seq_cst) == 0) {
            slot.retired.store(false, std::memory_order_relaxed);
            freeIds_.push_back(instId);
        }
    }
    if (logSwitch_.load(std::memory_order_relaxed))
        std::printf("TolviGlobalInstance:unregisterInstanceAndGenerateEvent exit\n");
}

// Sends one registry event to the enabled streams. Callers must not hold registryMutex_, because
// receivers of the event may query the registry.
void TolviGlobalInstance::emitRegistryChanged(const char* what, uint64_t instId, const std::string& name,
                                              uint64_t time) {
    // Held from the beginning of the event to its end, so two changes announced on different
    // threads cannot mix their fields.
    std::lock_guard<std::recursive_mutex> lock(eventsMutex_);
    const bool removed = std::string(what) == "removed";
    for (auto it = registryChangedStreams_.begin(); it != registryChangedStreams_.end();) {
        // The iterator moves on before the call, so the loop does not depend on this stream still
        // being in the set afterwards.
        EventStream* stream = *it++;
        // A removed instance is not told of its own removal, as it can no longer be reached
        // through the router.
        if (!removed || stream->getEcInstId() != instId) stream->emitEventBeginNewRequest(time);
    }
    addFieldAll(registryChangedStreams_, "EVENT", TolviValue::makeString(what));
    for (EventStream* stream : registryChangedStreams_)
        stream->addFieldU64("INST_ID", instId);
    addFieldAll(registryChangedStreams_, "INST_NAME", TolviValue::makeString(name));
    emitEventEndAll(registryChangedStreams_);
}

// Asks the engine for the time. Without an engine, or when the call fails, the result is 0, so a
// change of the registry can still be announced. It sends a request, so registryMutex_ must not be
// held.
uint64_t TolviGlobalInstance::getSimulationTime() {
    if (tableSize() < 2 || entry(kEngineInstId).isFree()) return 0;
    try {
        TolviRequest request(TolviPackedString("simulationTime_get"), kEngineInstId);
        TolviInstance::callFunction(own_->callState(), request, true);
        TolviU64JsonObjectReader result = request.result.openObject();
        const uint64_t ticks = result.getMemberU64(TolviPackedString("ticks"));
        result.getMemberU64(TolviPackedString("tickHz"));
        result.getMemberBool(TolviPackedString("running"));
        return ticks;
    } catch (const TolviErrorException&) {
        return 0;
    }
}

// Returns an empty string for an id outside the table or a free slot.
std::string TolviGlobalInstance::instanceNameOf(uint64_t instId) const {
    // Nothing is sent while the registry lock is held, so the logger may take it here.
    std::lock_guard<std::mutex> lock(registryMutex_);
    if (instId >= tableSize() || entry(instId).isFree()) return std::string();
    return entry(instId).instName;
}

// Returns an empty string unless a running server accepts remote connections. Otherwise the
// environment variable decides, and when it is unset or empty the current directory is used.
std::string TolviGlobalInstance::checkpointRootForPeers() {
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        if (!server_ || !server_->acceptsRemote()) return std::string();
    }
    const std::optional<std::string> root = impl::getEnvText("TOLVI_CHECKPOINT_ROOT");
    if (root && !root->empty()) return *root;
    char cwd[4096];
    // A directory that cannot be named confines to one that does not exist: nothing is allowed.
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/nonexistent");
}

bool TolviGlobalInstance::isInProcessInstance(uint64_t instId) const {
    if (instId >= tableSize_.load(std::memory_order_acquire)) return false;
    const TolviRegistryEntry& slot = entry(instId);
    return !slot.isFree() && slot.inProcess.load(std::memory_order_relaxed);
}

// Reads without the registry lock, so the instance may have been registered or removed by the time
// the caller uses the answer.
bool TolviGlobalInstance::isRegisteredInstance(uint64_t instId) const {
    return instId < tableSize_.load(std::memory_order_acquire) && !entry(instId).isFree();
}

std::vector<TolviGlobalInstance::RegistryRecord>
TolviGlobalInstance::listInstances(const std::string& prefix, uint64_t* generation) const {
    std::vector<RegistryRecord> list;
    std::lock_guard<std::mutex> lock(registryMutex_);
    // Read under the same lock as the table, so the list is exactly the registry's state at this
    // generation.
    if (generation) *generation = registryGeneration();
    const uint64_t size = tableSize();
    for (uint64_t id = 0; id < size; ++id) {
        const TolviRegistryEntry& slot = entry(id);
        if (!slot.isFree() && impl::isNameOrChildOf(slot.instName, prefix))
            list.push_back({id, slot.instName});
    }
    return list;
}

// ---- protocol functions of the registry ----

void TolviGlobalInstance::answer(TolviReceivedRequest& request, TolviInterface* target) {
    // There may be no response, in which case nothing is sent. The target is this object when the
    // response should be routed by its own caller id, or a channel's receiver when the table must
    // be bypassed.
    const uint64_t* response = request.getResponse();
    if (!response || !target) return;
    if (logSwitch_.load(std::memory_order_relaxed)) logger_.logMessage(response);
    target->tolviHandleMessage(response);
}

void TolviGlobalInstance::instanceRegistry_registerInstance(TolviReceivedRequest& request) {
    std::string instName;
    request.getArgString(TolviPackedString("instName"), instName);
    bool uniquify = false;
    request.getArgBool(TolviPackedString("uniquify"), uniquify);
    uint64_t channelId = 0;
    request.getArgU64(TolviPackedString("channelId"), channelId);

    // Looked up before the registration: the receiver is stored in the new slot and is also where
    // the answer goes.
    Channel channel;
    try {
        channel = lookupChannel(channelId);
    } catch (const TolviErrorException&) {
        logger_.error(
            "TolviGlobalInstance::instanceRegistry_registerInstance(): channelId is not a valid channel\n");
        // An instance without a channel could never be reached: it is not registered.
        request.setErrorResponse(E_index_out_of_range, "channelId is not a valid channel", std::string());
        return answer(request, this);
    }
    // instName is overwritten with the final name by the call below, while the message for a
    // duplicate quotes the name that was asked for.
    const std::string wanted = instName;
    try {
        const uint64_t instId =
            registerInstanceAndGenerateEvent(instName, channelId, uniquify, channel.receiver);
        // Reports the name actually given: a request for "cpu" with uniquify may be answered with
        // "cpu_1".
        writeInstanceInfo(request.beginResult(), instId, instName);
    } catch (const TolviErrorException& e) {
        if (e.getErrorCode() == E_instance_already_registered)
            request.setErrorResponse(e.getErrorCode(),
                                     "instance \"" + wanted + "\" already registered and uniquify=false",
                                     std::string());
        else if (e.getErrorCode() == E_unsupported_argument_value || e.getErrorCode() == E_index_out_of_range)
            // The connection's limits say which one was reached.
            request.setErrorResponse(e.getErrorCode(), e.getMessage(), std::string());
        else
            request.setErrorResponse(e.getErrorCode(), "failed to add instance", std::string());
    }
    // Straight to the caller's channel: it may have no id yet, and its final name is news to it.
    answer(request, channel.receiver);
}

void TolviGlobalInstance::instanceRegistry_unregisterInstance(TolviReceivedRequest& request) {
    uint64_t aInstId = 0;
    request.getArgU64(TolviPackedString("aInstId"), aInstId);
    if (aInstId == 0) {
        // A notification has no one waiting, so errors and results alike are passed over in
        // silence here and below.
        if (request.isNotification()) return;
        request.setErrorResponse(E_unsupported_argument_value, "the global instance cannot be unregistered",
                                 std::string());
        return answer(request, this);
    }
    // Asked before the lock is taken, because it sends a request. When the engine itself is
    // leaving it is not asked, and the event carries 0.
    const uint64_t time = aInstId == kEngineInstId ? 0 : getSimulationTime();
    const uint64_t caller = request.responseRequestId() >> 32;
    const ChangeAnnouncement announcing(*this);
    TolviInterface* target = this;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        if (aInstId >= tableSize() || entry(aInstId).isFree()) {
            if (request.isNotification()) return;
            request.setErrorResponse(E_unknown_instance_id, kNotRegistered, std::string());
            // Null stands for "not found" until the lock is released, since the error answer must
            // not be sent while it is held.
            target = nullptr;
        } else {
            TolviRegistryEntry& slot = entry(aInstId);
            // The router forgets a caller that removes itself: it is answered on its channel.
            if (caller == aInstId) target = slot.channelInterface;
            // Copied because the removal clears the slot, and the event needs the name afterwards.
            name = slot.instName;
            std::list<TolviRequest> unused;
            unregisterInstanceAndGenerateEvent(slot, aInstId, time, unused);
        }
    }
    if (!target) return answer(request, this);

    try {
        // The event goes out before the answer, so a caller that has its answer knows that the
        // removal has been announced. If an event fails the caller gets its error, but the entry
        // is already gone.
        emitRegistryChanged("removed", aInstId, name, time);
        if (request.isNotification()) return;
        request.setNullResult();
    } catch (const TolviErrorException& e) {
        if (request.isNotification()) return;
        request.setErrorResponse(e.getErrorCode(), "failed to unregister instance", std::string());
    }
    answer(request, target);
}

// Returns the encoded list for a prefix from a cache of one entry, which is valid while both the
// prefix and the registry generation match. Shared ownership lets a caller go on reading its words
// while another thread replaces the entry.
std::shared_ptr<const std::vector<uint64_t>> TolviGlobalInstance::encodedList(const std::string& prefix) {
    {
        std::lock_guard<std::mutex> lock(listCacheMutex_);
        if (listCache_.words && listCache_.generation == registryGeneration() && listCache_.prefix == prefix)
            return listCache_.words;
    }
    // The generation belongs to the list, not to the time of storing. If the registry goes from 7
    // to 8 during the encoding, the entry is stored as 7 and the next call, seeing 8, builds it
    // anew. No lock is held meanwhile, so two threads may build the same list.
    uint64_t generation = 0;
    const std::vector<RegistryRecord> list = listInstances(prefix, &generation);
    TolviU64Buffer buffer;
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(buffer);
    for (const RegistryRecord& record : list) {
        writeInstanceInfo(*array.buf, record.instId, record.instName);
        // The object was written straight into the array's buffer, past the array writer, so its
        // count has to be raised by hand.
        array.incrementCount();
    }
    array.closeArray();
    auto words = std::make_shared<const std::vector<uint64_t>>(buffer.begin, buffer.end);
    std::lock_guard<std::mutex> lock(listCacheMutex_);
    listCache_.generation = generation;
    listCache_.prefix = prefix;
    listCache_.words = words;
    return words;
}

void TolviGlobalInstance::instanceRegistry_getList(TolviReceivedRequest& request) {
    const std::string prefix = request.getOptionalArgString(TolviPackedString("prefix"), std::string());
    bool getProperties = false;
    request.getArgBool(TolviPackedString("getProperties"), getProperties);
    if (!getProperties) {
        const std::shared_ptr<const std::vector<uint64_t>> words = encodedList(prefix);
        request.beginResult().appendWords(words->data(), words->size());
        return answer(request, this);
    }
    // All properties are fetched before the result is begun, so a call that fails leaves no
    // half-written array behind. The registry lock is not held during these calls, and an instance
    // may leave between the listing and its turn.
    const std::vector<RegistryRecord> list = listInstances(prefix);
    std::vector<TolviValueMap> properties(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        TolviRequest get(TolviPackedString("instance_getProperties"), list[i].instId);
        // A peer that does not answer fails the call after a while instead of holding it.
        callBounded(get);
        readObjectAsMap(get.result, properties[i]);
    }
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(request.beginResult());
    for (size_t i = 0; i < list.size(); ++i) {
        writeInstanceInfo(*array.buf, list[i].instId, list[i].instName, &properties[i]);
        array.incrementCount();
    }
    array.closeArray();
    answer(request, this);
}

void TolviGlobalInstance::instanceRegistry_getInstanceInfoByInstId(TolviReceivedRequest& request) {
    uint64_t aInstId = 0;
    request.getArgU64(TolviPackedString("aInstId"), aInstId);
    const std::string name = instanceNameOf(aInstId);
    if (name.empty())
        request.setErrorResponse(E_unknown_instance_id, kNotRegistered, std::string());
    else
        writeInstanceInfo(request.beginResult(), aInstId, name);
    answer(request, this);
}

void TolviGlobalInstance::instanceRegistry_getInstanceInfoByName(TolviReceivedRequest& request) {
    std::string instName;
    request.getArgString(TolviPackedString("instName"), instName);
    uint64_t instId = ~uint64_t(0);
    {
        // Covers the lookup alone; the answer is routed after the lock is released. All ones
        // stands for a name that was not found, as no slot has that id.
        std::lock_guard<std::mutex> lock(registryMutex_);
        const auto it = nameIndex_.find(instName);
        if (it != nameIndex_.end()) instId = it->second;
    }
    if (instId == ~uint64_t(0))
        request.setErrorResponse(E_unknown_instance_name,
                                 "instance with this name is not registered in the instance registry",
                                 std::string());
    else
        writeInstanceInfo(request.beginResult(), instId, instName);
    answer(request, this);
}

} // namespace r0main
} // namespace tolvi

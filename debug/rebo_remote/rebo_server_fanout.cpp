// The callback side of the target server: its binding to the target, the per-channel lists, and
// the fan-out of the target's callbacks and of the simulation's notices to the clients.
#include "debug/rebo_remote/rebo_server.h"

#include <algorithm>
#include <cstdio>

namespace ruravi {

namespace {

// The server's own registration with its target asks for every callback.
REBOCallbackEnables allEnabled() {
    // Only narrows what the target sends to this server. What a client gets is still decided by
    // that client's own flags and the rules table.
    REBOCallbackEnables e;
    e.fill(1);
    return e;
}

} // namespace

// ---- Binding ----------------------------------------------------------------------------------------

void REBOServer::setTarget(REBO* target, REBOWrapperHostInterface* host) {
    // These fields are set before the registration below, because from then on the target may call
    // back into this server. A null target stops after them: nothing is registered and the host is
    // kept but not told of the server.
    target_ = target;
    broker_ = nullptr;
    hostInterface_ = host;
    if (!target) return;
    const REBOCallbackEnables enable = allEnabled();
    // True only when the target accepted the registration, so detachFromTarget never takes back
    // one that was refused.
    targetCallbackRegistered_ = target->REBOXfaceAddCallback(this, enable.data()) == REBO_STATUS_OK;
    uint32_t revision = 0;
    profiling_ = static_cast<REBOProfiling*>(target->ObtainInterface(REBOProfiling::kInterfaceName, 0, &revision));
    if (host) host->setServer(this);
}

// A server has either a broker or a target: setting one clears the other. With target_ null,
// detachFromTarget and the detaching in simShutdown do nothing.
void REBOServer::setBroker(REBOBroker* broker) {
    broker_ = broker;
    target_ = nullptr;
    profiling_ = nullptr;
}

void REBOServer::detachFromTarget() {
    // The exchange lets one caller through, so the callback is removed at most once even if two
    // threads detach together. After killInterface has cleared the flag, nothing is removed here.
    if (target_ && targetCallbackRegistered_.exchange(false))
        target_->REBOXfaceRemoveCallback(this);
}

void REBOServer::setRegistry(REBORegistry* registry) {
    registry_ = registry;
}

REBOHostInterface* REBOServer::registryHost() const {
    return registry_ ? registry_->getHostInterface() : nullptr;
}

// ---- Per-channel lists ----------------------------------------------------------------------------

template <class T, class F> void REBOServer::forEach(std::list<T*>& list, F&& f) {
    // The lock is held across the calls, so no object can be deleted while f uses it. In return f
    // must not reach a method that takes callbackMutex_, which is not recursive.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    for (T* object : list)
        f(object);
}

// Needs callbackMutex_ held. Only the pointer is compared, so it may be asked about a client that
// has already been deleted.
bool REBOServer::listed(const REBOServerCallback* client) const {
    return std::find(callbacks_.begin(), callbacks_.end(), client) != callbacks_.end();
}

// Calls f on a client with callbackMutex_ released, so that other threads can add, release or
// notify while the client answers. The caller holds the lock and has a listed client; the lock is
// held again on return, but the lists may have changed meanwhile.
template <class F>
void REBOServer::callUnlocked(std::unique_lock<std::mutex>& lock, REBOServerCallback* client, F&& f) {
    // The count keeps the object alive: retireClients only parks a busy client in retired_ instead
    // of deleting it.
    ++busy_[client];
    lock.unlock();
    f(*client);
    lock.lock();
    const auto busy = busy_.find(client);
    // Calls from two threads can overlap on one client: the count goes to 2, the first to return
    // leaves 1 and stops here, and the second reaches 0 and does the freeing.
    if (--busy->second > 0) return;
    busy_.erase(busy);
    const auto retired = std::find(retired_.begin(), retired_.end(), client);
    if (retired != retired_.end()) {
        retired_.erase(retired);
        delete client;
    }
    // Wakes connectionClosed, which waits until no client of its channel is busy.
    callbackSignal_.notify_all();
}

template <class F> void REBOServer::eachClient(F&& f) {
    std::unique_lock<std::mutex> lock(callbackMutex_);
    // A copy, because callbacks_ can change whenever callUnlocked lets go of the lock. A client
    // added during the pass is not called in it.
    const std::vector<REBOServerCallback*> clients(callbacks_.begin(), callbacks_.end());
    // One released during an earlier client's call is passed over.
    for (REBOServerCallback* client : clients)
        if (listed(client)) callUnlocked(lock, client, f);
}

template <class F> uint32_t REBOServer::lastClientsResult(REBOFanOut callback, F&& call) {
    // Stands only when no client is called. Otherwise each call overwrites the result, so with two
    // clients answering 5 and then 7 the target gets 7.
    uint32_t result = reboFanOutRule(callback).noClient;
    eachClient([&](REBOServerCallback& c) { result = call(c); });
    return result;
}

// Takes the channel's clients off the list, with callbackMutex_ held by the caller. Ownership of a
// busy one passes to retired_, and callUnlocked deletes it after its last call.
void REBOServer::retireClients(IChannel* channel) {
    for (auto it = callbacks_.begin(); it != callbacks_.end();) {
        if ((*it)->channel() != channel) {
            ++it;
            continue;
        }
        // One under a call is freed when the call returns.
        if (busy_.count(*it))
            retired_.push_back(*it);
        else
            delete *it;
        it = callbacks_.erase(it);
    }
}

// Needs callbackMutex_ held. Reading the channel through the key is valid because a busy client is
// never deleted, even when it is no longer listed.
bool REBOServer::busyOn(IChannel* channel) const {
    for (const auto& busy : busy_)
        if (busy.first->channel() == channel) return true;
    return false;
}

template <class T> void REBOServer::removeChannelEntries(std::list<T*>& list, IChannel* channel) {
    // Every object of the channel goes: one left behind would never be freed.
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->channel() == channel) {
            delete *it;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void REBOServer::releaseChannel(IChannel* channel) {
    {
        // The clients leave the list before abandon ends their waits. The other way round, a
        // callback could start in between and wait for an answer that nobody would cut short.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        retireClients(channel);
        removeChannelEntries(errorCallbacks_, channel);
        removeChannelEntries(simulationCallbacks_, channel);
    }
    // The client's answer to a call under way will not come, or is no longer wanted.
    if (callSender_) callSender_->abandon(channel);
    // Also wakes appliInput, which may be waiting for console input from this channel and must
    // notice that its client is gone.
    callbackSignal_.notify_all();
}

std::map<IChannel*, int> REBOServer::selections() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return selections_;
}

void REBOServer::releaseSelection(IChannel* channel, bool shutdown, bool all) {
    // Held to the end, so that no selection or instantiation can slip in between the count and the
    // calls on the simulation. selectionMutex_ is taken before callbackMutex_, the order the
    // selecting requests use too.
    std::lock_guard<std::mutex> selection(selectionMutex_);
    int released = 0;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        const auto held = selections_.find(channel);
        // A channel that holds nothing releases nothing, so a close after an explicit release does
        // not release twice.
        if (held == selections_.end()) return;
        // With three selections held, a single release leaves 2 and calls Release once; a closing
        // channel passes all, drops its entry and calls Release three times.
        released = all ? held->second : 1;
        if ((held->second -= released) == 0) selections_.erase(held);
        last = selections_.empty();
    }
    // Null after simKilled: the counts above are still brought down, but the simulation is not
    // called. callbackMutex_ is free by now, so a notice the simulation sends during the calls
    // below can take it.
    REBOSimulation* simulation = simulationSelected_ ? simulation_ : nullptr;
    if (!simulation) return;
    if (last) {
        // The run's end no longer waits for this server's notices; nor is a gone simulation called.
        simulationSelected_ = false;
        simulation->RemoveCallbackObject(this);
    }
    for (int i = 0; i < released; ++i)
        simulation->Release(shutdown);
}

void REBOServer::releaseNotices(IChannel* channel) {
    // The channel's client callback stays listed, so its target callbacks go on after the
    // simulation is released.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    removeChannelEntries(errorCallbacks_, channel);
    removeChannelEntries(simulationCallbacks_, channel);
}

// Blocks until the channel is out of use, so it must not run on the thread whose request or
// callback it waits for, nor with one of the server's mutexes held.
void REBOServer::connectionClosed(IChannel* channel) {
    {
        // Its requests still waiting are not made, nor is the one handed over answered.
        std::lock_guard<std::mutex> lock(turnMutex_);
        turns_.erase(channel);
    }
    {
        // A later channel at the same address must not inherit the name.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        pendingApplicationInput_.erase(channel);
    }
    // Must come before the two waits below: it ends the waits for this client's answers, without
    // which neither condition might come true.
    releaseChannel(channel);
    // A debugger that leaves without releasing the simulation must not keep it waiting for ever.
    releaseSelection(channel, false, true);
    {
        // Nor may a request of it that the simulation thread is making now (its waits for the
        // client were ended above).
        std::unique_lock<std::mutex> lock(turnMutex_);
        turnDone_.wait(lock, [&] { return inHand_.count(channel) == 0; });
    }
    // The channel is freed on return: no callback may still use it.  The channel is disconnected,
    // so a send on it fails at once, and a wait for its answer was ended above.
    std::unique_lock<std::mutex> lock(callbackMutex_);
    // Also covers clients that are already retired, since busyOn looks at busy_ and not at the
    // list.
    callbackSignal_.wait(lock, [&] { return !busyOn(channel); });
}

REBOServerCallback* REBOServer::getClientCallback(IChannel* channel, const REBOCallbackEnables& enable) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    // One object per channel: a second request gets the existing one, and the flags it passes are
    // not applied. Search and insertion share one lock, so two requests cannot both add one.
    if (REBOServerCallback* c = listedCallback(channel)) return c;
    auto* c = new REBOServerCallback(&marshaller_, channel, callSender_, enable);
    callbacks_.push_back(c);
    return c;
}

// Takes no lock itself: the caller must hold callbackMutex_, and may use the result only while it
// does or through callUnlocked.
REBOServerCallback* REBOServer::listedCallback(IChannel* channel) {
    for (REBOServerCallback* c : callbacks_)
        if (c->channel() == channel) return c;
    return nullptr;
}

// Unlike getClientCallback, this adds an object at every call, so a channel may have several. The
// server owns them until the channel or its notices are released.
REBOServerErrorCallback* REBOServer::addErrorCallback(IChannel* channel, uint64_t clientHandle) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    auto* c = new REBOServerErrorCallback(&marshaller_, channel, callSender_, clientHandle);
    errorCallbacks_.push_back(c);
    return c;
}

REBOServerSimulationCallback* REBOServer::addSimulationCallback(IChannel* channel, uint64_t clientHandle,
                                                                const uint8_t enable[3]) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    auto* c = new REBOServerSimulationCallback(&marshaller_, channel, callSender_, clientHandle, enable);
    simulationCallbacks_.push_back(c);
    return c;
}

void REBOServer::notifyConsoleInput() {
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        // Set under the mutex, so the notice cannot fall between appliInput's test of the flag and
        // its wait.
        consoleInputNotified_ = true;
    }
    callbackSignal_.notify_all();
}

std::vector<REBOServerCallback*> REBOServer::callbacks() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    // The list is a copy but the objects are not: they still belong to the server and go when
    // their channel is released.
    return {callbacks_.begin(), callbacks_.end()};
}

std::vector<REBOServerErrorCallback*> REBOServer::errorCallbacks() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return {errorCallbacks_.begin(), errorCallbacks_.end()};
}

std::vector<REBOServerSimulationCallback*> REBOServer::simulationCallbacks() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return {simulationCallbacks_.begin(), simulationCallbacks_.end()};
}

std::map<IChannel*, std::string> REBOServer::pendingApplicationInput() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return pendingApplicationInput_;
}

// ---- Fan-out of the target's callbacks --------------------------------------------------------------

uint32_t REBOServer::appliOpen(const char* sFileName, const char* mode) {
    return lastClientsResult(REBOFanOut::AppliOpen,
                             [&](REBOServerCallback& c) { return c.appliOpen(sFileName, mode); });
}

void REBOServer::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    // The way out when no client can supply console input: the host if there is one, else the
    // server's own console.
    const auto fromHost = [&] {
        if (hostInterface_)
            hostInterface_->appliInput(streamId, count, actualCount, buffer);
        else
            reboConsoleInput(streamId, count, actualCount, buffer);
    };
    const auto ask = [&](REBOServerCallback& c) { c.appliInput(streamId, count, actualCount, buffer); };
    // Only stream 0, the console, takes the path below with its wait and its fallback to the host.
    if (streamId != 0) return eachClient(ask);

    std::unique_lock<std::mutex> lock(callbackMutex_);
    // Console input is asked of one client only, the first in the list with the flag set.
    auto first = std::find_if(callbacks_.begin(), callbacks_.end(),
                              [](REBOServerCallback* c) { return c->enabled(REBO_CB_AppliInput); });
    if (first == callbacks_.end()) {
        lock.unlock();
        return fromHost();
    }
    // The channel is kept rather than the callback, which may be freed while the lock is released;
    // the callback is looked up again after each wait.
    IChannel* const client = (*first)->channel();
    // Cleared before the client is asked, so that a notice arriving during the call still counts
    // and the loop below does not wait for another.
    consoleInputNotified_ = false;
    callUnlocked(lock, *first, ask);
    // The wait releases the lock, so that the client's input notice can come in.
    while (!consoleInputNotified_) {
        // Tested before each wait, since the client may have been released during the call above,
        // and its wake-up would then already be past.
        if (!listedCallback(client)) break;
        callbackSignal_.wait(lock);
    }
    // The second request, made once the input has been announced. If the client left instead, the
    // host or console supplies the input.
    if (REBOServerCallback* c = listedCallback(client)) return callUnlocked(lock, c, ask);
    lock.unlock();
    fromHost();
}

void REBOServer::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    // These record whether some client took the output in each form. The text form is tried only
    // when no client took the raw form, and the server's own stdout only when neither was taken.
    bool output = false, strings = false;
    eachClient([&](REBOServerCallback& c) {
        if (!c.enabled(REBO_CB_AppliOutput)) return;
        output = true;
        c.appliOutput(streamId, count, actualCount, buffer);
    });
    if (output) return;
    // The buffer is counted and need not end in a NUL, so it is copied to get one. A null buffer
    // gives the empty text.
    const std::string text(buffer ? buffer : "", buffer ? count : 0);
    eachClient([&](REBOServerCallback& c) {
        if (!c.enabled(REBO_CB_String)) return;
        strings = true;
        c.doString(text.c_str());
    });
    if (strings) {
        // The whole count is reported as written, since a text callback gives no count back.
        if (actualCount) *actualCount = count;
        return;
    }
    // Up to its first NUL, as a text.
    std::printf("%s", text.c_str());
    // Output without a newline, such as a prompt, would otherwise stay in the stdio buffer.
    std::fflush(stdout);
}

uint32_t REBOServer::appliClose(uint32_t streamID) {
    return lastClientsResult(REBOFanOut::AppliClose, [&](REBOServerCallback& c) { return c.appliClose(streamID); });
}

void REBOServer::doString(const char* stringArg) {
    eachClient([&](REBOServerCallback& c) { c.doString(stringArg); });
}

void REBOServer::modeChange(uint32_t newMode, uint32_t bptNumber) {
    eachClient([&](REBOServerCallback& c) { c.modeChange(newMode, bptNumber); });
}

void REBOServer::reset(uint32_t resetLevel) {
    eachClient([&](REBOServerCallback& c) { c.reset(resetLevel); });
}

void REBOServer::cycleTick() {
    eachClient([&](REBOServerCallback& c) { c.cycleTick(); });
}

void REBOServer::killInterface() {
    std::vector<IChannel*> channels;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        // The target is ending the interface itself, so a later detachFromTarget must not remove
        // the callback.
        targetCallbackRegistered_ = false;
        while (!callbacks_.empty()) {
            REBOServerCallback* c = callbacks_.front();
            // Read before the client is retired, which may delete it. The message also goes out
            // first for that reason. Retiring takes at least this client off the list, so the loop
            // ends.
            IChannel* channel = c->channel();
            c->killInterface();
            retireClients(channel);
            removeChannelEntries(errorCallbacks_, channel);
            removeChannelEntries(simulationCallbacks_, channel);
            channels.push_back(channel);
        }
    }
    // Done after the mutex is released: a thread whose wait ends here needs that mutex to finish
    // its call.
    for (IChannel* channel : channels)
        if (callSender_) callSender_->abandon(channel);
    callbackSignal_.notify_all();
}

uint32_t REBOServer::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                            char* response) {
    return lastClientsResult(REBOFanOut::Bypass, [&](REBOServerCallback& c) {
        return c.bypass(commandLength, command, maxResponseLength, response);
    });
}

uint32_t REBOServer::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                  char* response) {
    return lastClientsResult(REBOFanOut::LookupSymbol, [&](REBOServerCallback& c) {
        return c.lookupSymbol(symbolLength, symbol, maxResponseLength, response);
    });
}

void REBOServer::refresh(uint32_t refreshReason) {
    eachClient([&](REBOServerCallback& c) { c.refresh(refreshReason); });
}

void REBOServer::profileResourceAccess(const char* resource, uint32_t value) {
    eachClient([&](REBOServerCallback& c) { c.profileResourceAccess(resource, value); });
}

void REBOServer::profileRegisterHazard(const REBOProfileRegisterHazard_t* hazard) {
    eachClient([&](REBOServerCallback& c) { c.profileRegisterHazard(hazard); });
}

// ---- The simulation's notices -----------------------------------------------------------------------

void REBOServer::Error(uint32_t severity, uint32_t errorCode, int32_t erroneousParameter, const char* message) {
    forEach(errorCallbacks_,
            [&](REBOServerErrorCallback* c) { c->Error(severity, errorCode, erroneousParameter, message); });
}

void REBOServer::simMessage(const char* message) {
    forEach(simulationCallbacks_, [&](REBOServerSimulationCallback* c) { c->simMessage(message); });
}

void REBOServer::simShutdown() {
    // Only a registered target server detaches: the broker server keeps its selection, which its
    // destructor takes back from the simulation.
    if (target_ && targetCallbackRegistered_) detachFromTarget();
    // The notices still go out after detaching, because these callbacks belong to the simulation
    // and not to the target's registration.
    forEach(simulationCallbacks_, [&](REBOServerSimulationCallback* c) { c->simShutdown(); });
}

void REBOServer::simKilled() {
    // Both flags change before the clients hear of it. The first keeps later releases from calling
    // the simulation that is gone; the second keeps an instantiate request from making a new one.
    simulationSelected_ = false;
    simulationKilled_ = true;
    forEach(simulationCallbacks_, [&](REBOServerSimulationCallback* c) { c->simKilled(); });
}

} // namespace ruravi

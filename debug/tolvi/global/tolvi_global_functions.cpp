// Instance 0's functions beyond the registry: execution state of all instances, the server,
// protocol plug-ins and connections to the servers of other processes; and the bounded calls that
// the global instance makes to instances behind transport connections.
#include "debug/tolvi/global/tolvi_global_instance.h"

#include "debug/tolvi/tolvi_dso.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_request.h"
#include "debug/tolvi/tolvi_text.h"
#include "debug/tolvi/transport/tolvi_service_client.h"
#include "debug/tolvi/transport/tolvi_tcp_server.h"

#include <algorithm>
#include <cstdio>

namespace tolvi {
namespace r0main {

namespace {

// The object goes straight into out, so a caller that is writing an array has to count the element
// itself, as plugin_load does with incrementCount.
void writeInfo(TolviU64Buffer& out, uint64_t instId, const std::string& instName) {
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(out);
    object.addMemberU64(TolviPackedString("instId"), instId);
    object.addMemberString(TolviPackedString("instName"), instName);
    object.closeObject();
}

// Turns a false return of getArgBool into E_missing_mandatory_argument. The name is passed a
// second time as plain text because the error's data are built from it, not from the packed key;
// the two must match.
void requireBool(TolviReceivedRequest& request, const TolviPackedString& key, const char* name, bool& out) {
    if (!request.getArgBool(key, out))
        throw TolviErrorExceptionString(E_missing_mandatory_argument, "Missing mandatory argument.",
                                        memberNameData(name));
}

// A channel whose messages go to a C callback of a plug-in.
class TolviCChannel final : public TolviInterface {
public:
    // Both pointers are kept as given, so the plug-in has to keep the callback and its user data
    // valid for as long as the channel is registered.
    TolviCChannel(TolviCMessageCallback callback, void* userData)
        : callback_(callback), userData_(userData) {}
    // Translates between two error styles: a nonzero code from the C callback becomes a
    // TolviErrorException, so C++ callers see a plug-in's failure as they see one from a C++
    // channel. A normal return is therefore E_ok.
    uint32_t tolviHandleMessage(const uint64_t* message) override {
        const int32_t rc = callback_(userData_, message);
        if (uint32_t(rc) != 0) throw TolviErrorException(rc);
        return E_ok;
    }

private:
    TolviCMessageCallback callback_;
    void* userData_;
};

// The cast is valid only for the pointer that loadPlugin stored in functions.context, which is the
// plug-in's own record.
TolviPluginRecord* recordOf(void* context) {
    return static_cast<TolviPluginRecord*>(context);
}

// The functions below are called by plug-ins through C function pointers, and no C++ exception may
// leave them. A TolviErrorException becomes its error code, and anything else thrown becomes
// E_internal_error.
template <typename F> int64_t guardedC(F f) {
    try {
        return f();
    } catch (const TolviErrorException& e) {
        return int64_t(e.getErrorCode());
    } catch (...) {
        return int64_t(E_internal_error);
    }
}

// The arguments are checked before the context, so a call with both null gets
// E_unsupported_argument_value. The record supplies the plug-in's path, which ties the new channel
// to the plug-in that asked for it. A null channelIdOut is accepted; the id is then not reported.
int64_t cRegisterChannel(void* context, const TolviCChannelInfo* info, uint64_t* channelIdOut) {
    return guardedC([&]() -> int64_t {
        if (!info || !info->callback) return E_unsupported_argument_value;
        if (!context) return E_invalid_context;
        TolviPluginRecord* record = recordOf(context);
        const uint64_t id = record->owner->registerCChannel(*info, record->path);
        if (channelIdOut) *channelIdOut = id;
        return E_ok;
    });
}

int64_t cUnregisterChannel(void* context, uint64_t channelId) {
    return guardedC([&]() -> int64_t {
        if (!context) return E_invalid_context;
        recordOf(context)->owner->unregisterChannel(channelId);
        return E_ok;
    });
}

int64_t cHandleMessage(void* context, const uint64_t* message) {
    return guardedC([&]() -> int64_t {
        if (!context) return E_invalid_context;
        // The null test has to come first because the second test reads the first word. Only the
        // top four bits of that word are compared: a word starting with hex digit E passes, one
        // starting with 6 is refused before it reaches the router.
        if (!message || (message[0] >> 60) != 0xE) return E_malformatted_request;
        recordOf(context)->owner->tolviHandleMessage(message);
        return E_ok;
    });
}

int64_t cProcessAsyncMessages(void* context, bool waitForMessage) {
    return guardedC([&]() -> int64_t {
        if (!context) return E_invalid_context;
        // Going through int32_t before widening keeps a negative code negative: 32 one bits reach
        // the plug-in as -1, not as 4294967295.
        return int32_t(recordOf(context)->owner->processAsyncMessages(waitForMessage));
    });
}

} // namespace

// Defaulted here rather than in the header because tolvi_dso.h is included here, so impl::Dso is a
// complete type when the record's library is destroyed.
TolviPluginRecord::~TolviPluginRecord() = default;

// ---- bounded calls ----

void TolviGlobalInstance::callBounded(TolviRequest& request) {
    // Instances of this process are called without a deadline, so such a call lasts as long as the
    // instance takes to answer. Only calls that leave the process go through the watcher.
    if (isInProcessInstance(request.targetInstanceId())) {
        TolviInstance::callFunction(own_->callState(), request, true);
        return;
    }
    // The deadline has to be set before the call, which keeps this thread until an answer or an
    // error arrives.
    armDeadline(&request);
    try {
        TolviInstance::callFunction(own_->callState(), request, true);
    } catch (...) {
        // The deadline table holds the bare address of the request, which callers such as
        // perInstanceExecution_setStateAll keep on their stack. Both ways out must therefore
        // disarm before the request goes, or the watcher would use a dead object.
        disarmDeadline(&request);
        throw;
    }
    disarmDeadline(&request);
}

void TolviGlobalInstance::armDeadline(TolviRequest* request) {
    std::lock_guard<std::mutex> lock(deadlineMutex_);
    // The watcher thread is started by the first call that needs it. The test runs under the
    // mutex, so two first calls cannot both start one.
    if (!deadlineThread_.joinable()) deadlineThread_ = std::thread([this] { watchDeadlines(); });
    deadlines_[request] = std::chrono::steady_clock::now() + std::chrono::milliseconds(peerCallTimeoutMs_);
    // With no deadlines the watcher waits without a time limit, so it would not see the new entry
    // unless woken.
    deadlineChanged_.notify_all();
}

void TolviGlobalInstance::disarmDeadline(TolviRequest* request) {
    std::unique_lock<std::mutex> lock(deadlineMutex_);
    // The request may go once the watcher no longer looks at it.
    deadlineChanged_.wait(lock, [&] { return firing_ != request; });
    // The watcher may have removed the entry already after failing the call; erasing a missing key
    // does nothing.
    deadlines_.erase(request);
}

// Answers a waiting request with a made-up E_timeout response. Returns false when the request has
// no pending id, which means that it is not waiting yet or has been answered; the watcher then
// decides whether to look again.
bool TolviGlobalInstance::failTimedOut(TolviRequest* request) {
    uint64_t id = 0;
    if (!own_->callState().pending.pendingRequestId(request, id)) return false;
    TolviU64Buffer words;
    writeErrorResponse(words, id, E_timeout,
                       "The instance did not answer within the time allowed for peers.");
    // Through the router, so that a caller waiting in its thread's message queue wakes up; a late
    // real answer then finds nothing waiting.
    tolviHandleMessage(words.begin);
    return true;
}

// Runs on the watcher thread and holds deadlineMutex_ except while it waits and while failTimedOut
// runs. Each round handles at most one expired request. Whoever sets stopDeadlines_ must also
// notify deadlineChanged_, since the wait on an empty table has no time limit.
void TolviGlobalInstance::watchDeadlines() {
    std::unique_lock<std::mutex> lock(deadlineMutex_);
    while (!stopDeadlines_) {
        if (deadlines_.empty()) {
            deadlineChanged_.wait(lock);
            continue;
        }
        // The table is keyed by request, not by time, so the earliest deadline is found by looking
        // at every entry.
        auto next = deadlines_.begin();
        for (auto it = deadlines_.begin(); it != deadlines_.end(); ++it)
            if (it->second < next->second) next = it;
        const auto now = std::chrono::steady_clock::now();
        if (next->second > now) {
            // A copy: the wait reads its deadline after the lock is taken again, when the entry
            // may be gone.
            const std::chrono::steady_clock::time_point until = next->second;
            deadlineChanged_.wait_until(lock, until);
            continue;
        }
        TolviRequest* request = next->first;
        // Set before the lock is released: from here on disarmDeadline blocks for this request,
        // which keeps the object alive while failTimedOut looks at it.
        firing_ = request;
        // Failing the call sends a message through the router, which may run code that arms or
        // disarms other deadlines; with the mutex still held, that would deadlock.
        lock.unlock();
        bool failed = false;
        try {
            failed = failTimedOut(request);
        } catch (const std::exception& e) {
            logger_.error("TolviGlobalInstance: failing a timed-out call failed: %s\n", e.what());
        }
        lock.lock();
        firing_ = nullptr;
        // Looked up again because other threads can change the table while the lock is released.
        // If failTimedOut did nothing or threw, the entry gets a new deadline 20 ms ahead, so a
        // request that expired before it was sent is tried again until it is failed or disarmed.
        const auto it = deadlines_.find(request);
        if (it != deadlines_.end()) {
            // Not yet waiting (or already answered): looked at again shortly.
            if (failed)
                deadlines_.erase(it);
            else
                it->second = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        }
        // Wakes a disarmDeadline that is waiting for firing_ to move on from its request.
        deadlineChanged_.notify_all();
    }
}

// ---- execution state of all instances ----

void TolviGlobalInstance::perInstanceExecution_setStateAll(TolviReceivedRequest& request) {
    std::vector<uint64_t> instanceSet;
    request.getArgU64Array(TolviPackedString("instanceSet"), instanceSet);
    bool enable = false;
    requireBool(request, TolviPackedString("enable"), "enable", enable);
    std::vector<uint64_t> registered;
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        // The whole set is checked before the first call goes out, so one unknown id leaves the
        // state of every instance as it was.
        for (uint64_t id : instanceSet)
            if (id >= tableSize() || entry(id).isFree()) {
                request.setErrorResponse(E_unknown_instance_id, "Found an unknown instance id in instanceSet",
                                         std::string());
                return answer(request, this);
            }
        for (uint64_t id = 0; id < tableSize(); ++id)
            if (!entry(id).isFree()) registered.push_back(id);
    }
    // The calls go out after the lock: an instance may use the registry while it answers.
    for (uint64_t id : registered) {
        // Instances outside the set get the opposite state. With 0, 1, 2 and 5 registered, the set
        // {2, 5} and enable true, 2 and 5 are enabled and 0 and 1 disabled; enable false gives the
        // reverse. An empty set with enable true disables all of them.
        const bool inSet = std::find(instanceSet.begin(), instanceSet.end(), id) != instanceSet.end();
        TolviRequest call(std::string("perInstanceExecution_setState"), id);
        call.params().addMemberBool(TolviPackedString("enable"), inSet ? enable : !enable);
        // An instance that lacks the function, has gone meanwhile or times out must not keep the
        // others from being set. Its error is dropped, and the caller still gets the null result.
        try {
            callBounded(call);
        } catch (const TolviErrorException&) {
        }
    }
    request.setNullResult();
    answer(request, this);
}

void TolviGlobalInstance::perInstanceExecution_getStateAll(TolviReceivedRequest& request) {
    std::vector<uint64_t> registered;
    {
        // Only the ids are collected under the lock; the calls follow without it, since an
        // instance may need the registry in order to answer.
        std::lock_guard<std::mutex> lock(registryMutex_);
        for (uint64_t id = 0; id < tableSize(); ++id)
            if (!entry(id).isFree()) registered.push_back(id);
    }
    std::vector<uint64_t> enabled, disabled;
    for (uint64_t id : registered) {
        TolviRequest call(std::string("perInstanceExecution_getState"), id);
        try {
            callBounded(call);
            bool on = false, found = false;
            TolviU64JsonObjectReader result = call.result.openObject();
            // An answer without an enable member counts as disabled, because the default is false
            // and found is not looked at.
            getMemberBoolOrDefault(result, TolviPackedString("enable"), on, found, false);
            (on ? enabled : disabled).push_back(id);
        } catch (const TolviErrorException&) {
            // Instances without execution control drop out.
        }
    }
    // Both members are written even when a set is empty. The ids in each are ascending, as they
    // were collected in table order.
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(request.beginResult());
    for (const auto& member :
         {std::make_pair("enabledSet", &enabled), std::make_pair("disabledSet", &disabled)}) {
        TolviValue value;
        value.setU64Array(*member.second);
        object.addMemberValue(std::string(member.first), value);
    }
    object.closeObject();
    answer(request, this);
}

// ---- the server ----

void TolviGlobalInstance::tcpServer_start(TolviReceivedRequest& request) {
    std::string spec;
    uint64_t maxPort = 0;
    // The presence of maxPort selects the older form of the call, and with it the form of the
    // result below. There, minPort 7000 and maxPort 7100 become the spec
    // "tcpserver,port=7000,endport=7100".
    const bool legacy = request.getOptionalArgU64(TolviPackedString("maxPort"), maxPort);
    if (legacy) {
        uint64_t minPort = 0;
        request.getArgU64(TolviPackedString("minPort"), minPort);
        spec = "tcpserver,port=" + std::to_string(minPort) + ",endport=" + std::to_string(maxPort);
    } else {
        request.getArgString(TolviPackedString("connectionSpec"), spec);
    }
    int port = -1;
    {
        // Held until the server has started, so that of two concurrent starts the second finds
        // server_ set and is refused, and shutdown is tested under the same lock.
        std::lock_guard<std::mutex> lock(controlMutex_);
        if (shutDown_.load()) {
            request.setErrorResponse(E_internal_error, "The Tolvi system is shutting down", std::string());
            return answer(request, this);
        }
        if (server_) {
            request.setErrorResponse(E_server_already_running,
                                     "Failed to start Tolvi server. Tolvi server is already running",
                                     std::string());
            return answer(request, this);
        }
        server_.reset(new impl::TolviTcpServer(this));
        try {
            port = server_->startServer(spec);
        } catch (...) {
            // A server that failed to start must not stay in server_, or the next start would be
            // refused as already running.
            server_.reset();
            throw;
        }
    }
    // A negative port means that there is no port to report. The older form then returns all ones,
    // while the newer one leaves the port member out of its object.
    const uint64_t value = port < 0 ? ~uint64_t(0) : uint64_t(port);
    if (legacy) {
        request.beginResult().appendU64(value);
    } else {
        TolviU64JsonWriter object = TolviU64JsonWriter::openObject(request.beginResult());
        if (port >= 0) object.addMemberU64(TolviPackedString("port"), value);
        object.closeObject();
    }
    answer(request, this);
}

void TolviGlobalInstance::tcpServer_stop(TolviReceivedRequest& request) {
    std::unique_ptr<impl::TolviTcpServer> server;
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        // Without a host that moves handlers to its own thread, a connection's request runs on the
        // server's event thread, which cannot wait for its own end.
        if (server_ && server_->isEventThread()) {
            request.setErrorResponse(E_internal_error,
                                     "Cannot stop Tolvi server from a request that its own thread serves",
                                     std::string());
            return answer(request, this);
        }
        // Taking the server out under the lock gives it to exactly one caller: a second stop
        // arriving now finds server_ empty and answers E_server_not_running.
        server.swap(server_);
    }
    if (!server) {
        request.setErrorResponse(E_server_not_running,
                                 "Cannot stop Tolvi server. Tolvi server is not running", std::string());
        return answer(request, this);
    }
    // Closing the connections unregisters their instances, which calls this instance: not under a lock.
    server.reset();
    request.setNullResult();
    answer(request, this);
}

void TolviGlobalInstance::tcpServer_getPort(TolviReceivedRequest& request) {
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        // The port is read under the lock so that a concurrent stop cannot take the server away in
        // between. When there is no server nothing is written, and the empty response selects the
        // error below.
        if (server_) request.beginResult().appendU64(server_->getPort());
    }
    if (!request.responseSize())
        request.setErrorResponse(E_server_not_running,
                                 "Failed to get server port. Tolvi server is not running", std::string());
    answer(request, this);
}

// ---- plug-ins ----

void TolviGlobalInstance::loadPlugin(const std::string& path) {
    // The entry point runs with the plug-in lock held: a load from within it would wait for itself.
    if (pluginLoader_.load() == std::this_thread::get_id())
        throw TolviErrorExceptionString(E_error_loading_dso,
                                        "Cannot load plugin \"" + path +
                                            "\" from within the entry point of another plugin",
                                        std::string());
    std::lock_guard<std::mutex> lock(pluginMutex_);
    // Plug-ins are told apart by the path exactly as spelled, so the same library reached through
    // another spelling counts as a different plug-in.
    if (plugins_.count(path))
        throw TolviErrorExceptionString(E_plugin_already_loaded,
                                        "Plugin \"" + path + "\" has already been loaded", std::string());
    // The record lives on the heap because the plug-in keeps its address as context. Moving the
    // unique_ptr into plugins_ at the end leaves that address unchanged.
    std::unique_ptr<TolviPluginRecord> record(new TolviPluginRecord);
    record->path = path;
    record->owner = this;
    record->functions.reserved = 0;
    record->functions.context = record.get();
    record->functions.registerChannel = &cRegisterChannel;
    record->functions.unregisterChannel = &cUnregisterChannel;
    record->functions.handleMessage = &cHandleMessage;
    record->functions.processAsyncMessages = &cProcessAsyncMessages;
    // If the library cannot be opened or lacks the entry point, the exception destroys the record
    // and plugins_ stays unchanged, so the same path can be tried again.
    record->library.reset(new impl::Dso(path));
    void* entryPoint = record->library->getSymbol("tolviInitPlugin");
    if (!entryPoint)
        throw TolviErrorExceptionString(E_invalid_plugin, "Invalid plugin entry point", std::string());
    // Clears the mark even when the entry point throws. It is declared after the lock and so
    // destroyed before it: the mark is gone before another thread can take pluginMutex_ and set
    // its own.
    struct LoaderMark {
        std::atomic<std::thread::id>& mark;
        ~LoaderMark() { mark.store(std::thread::id()); }
    } loaderMark{pluginLoader_};
    pluginLoader_.store(std::this_thread::get_id());
    // The record has to be complete by now, since the plug-in may register channels from within
    // this call, and those need its owner and path.
    reinterpret_cast<TolviInitPluginFunction>(entryPoint)(&record->functions);
    plugins_[path] = std::move(record);
}

// addChannel gets only the bare pointer, so the shared_ptr stored in cChannels_ is what keeps the
// channel alive after this function returns. If addChannel throws, neither map is touched and the
// channel is destroyed.
uint64_t TolviGlobalInstance::registerCChannel(const TolviCChannelInfo& info, const std::string& pluginPath) {
    std::shared_ptr<TolviInterface> channel = std::make_shared<TolviCChannel>(info.callback, info.userData);
    const uint64_t id = addChannel(channel.get(), false);
    std::lock_guard<std::mutex> lock(channelPluginMutex_);
    channelPlugins_[id] = pluginPath;
    cChannels_[id] = channel;
    return id;
}

void TolviGlobalInstance::plugin_load(TolviReceivedRequest& request) {
    std::string path;
    request.getArgString(TolviPackedString("path"), path);
    // Failures of the load are answered here with their own code and message; whatever is not a
    // TolviErrorException gets a general text.
    try {
        loadPlugin(path);
    } catch (const TolviErrorException& e) {
        request.setErrorResponse(e.getErrorCode(), e.getMessage(), std::string());
        return answer(request, this);
    } catch (...) {
        request.setErrorResponse(E_internal_error, "Error loading plugin", std::string());
        return answer(request, this);
    }
    // The result lists the instances whose registry entry names this path as its plug-in. Ids and
    // names are copied under the lock and written after it; a plug-in that registered no instance
    // yields an empty array.
    std::vector<RegistryRecord> loaded;
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        for (uint64_t id = 0; id < tableSize(); ++id) {
            const TolviRegistryEntry& slot = entry(id);
            if (!slot.isFree() && slot.pluginName == path) loaded.push_back({id, slot.instName});
        }
    }
    TolviU64JsonWriter array = TolviU64JsonWriter::openArray(request.beginResult());
    for (const RegistryRecord& r : loaded) {
        writeInfo(*array.buf, r.instId, r.instName);
        array.incrementCount();
    }
    array.closeArray();
    answer(request, this);
}

// ---- connections to other servers ----

void TolviGlobalInstance::service_connect(TolviReceivedRequest& request) {
    impl::TolviServiceClient* client;
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        if (shutDown_.load()) {
            request.setErrorResponse(E_internal_error, "The Tolvi system is shutting down", std::string());
            return answer(request, this);
        }
        if (!client_) client_.reset(new impl::TolviServiceClient(this));
        // The client is made by the first connect and then reused. The pointer is taken out so
        // that the connection attempt, which may take a while, does not hold controlMutex_ and
        // block the server functions.
        client = client_.get();
    }
    std::string hostname;
    request.getArgString(TolviPackedString("hostname"), hostname);
    uint64_t port = 0;
    request.getArgU64(TolviPackedString("port"), port);
    // Tested before the port is narrowed to 16 bits, where 65536 would silently become 0.
    if (port > 65535) {
        request.setErrorResponse(E_data_size_error, "Port is too large", std::string());
        return answer(request, this);
    }
    try {
        std::string errorText;
        const int32_t code = client->connectService(hostname, uint16_t(port), 1000, errorText);
        if (code != E_ok)
            request.setErrorResponse(code, "Failed to connect to TolviService", std::string());
        else
            request.setNullResult();
    } catch (const TolviErrorException& e) {
        request.setErrorResponse(e.getErrorCode(), e.getMessage(), std::string());
    } catch (...) {
        request.setErrorResponse(E_internal_error, "Error connecting to TolviService", std::string());
    }
    answer(request, this);
}

void TolviGlobalInstance::service_disconnect(TolviReceivedRequest& request) {
    std::string hostname;
    request.getArgString(TolviPackedString("hostname"), hostname);
    uint64_t port = 0;
    request.getArgU64(TolviPackedString("port"), port);
    impl::TolviServiceClient* client;
    {
        std::lock_guard<std::mutex> lock(controlMutex_);
        // Unlike service_connect, this makes no client: without an earlier connect there is
        // nothing to disconnect, and the request gets an error.
        client = client_.get();
    }
    if (!client) {
        request.setErrorResponse(E_internal_error, "Cannot disconnect Tolvi Client.Tolvi client not created",
                                 std::string());
        return answer(request, this);
    }
    // Connections are looked up by host and port as one text: "localhost" and 7100 give
    // "localhost:7100". The host has to be spelled as the client recorded it.
    const std::string key = hostname + ":" + std::to_string(int(port & 0xFFFF));
    const int32_t code = client->disconnectService(key);
    if (code != E_ok)
        request.setErrorResponse(code, "Failed to disconnect from TolviService.", std::string());
    else
        request.setNullResult();
    answer(request, this);
}

} // namespace r0main
} // namespace tolvi

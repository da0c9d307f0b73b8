#include "debug/tolvi/tolvi_instance.h"

#include "debug/tolvi/tolvi_call_stubs.h"
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_request.h"

#include <unistd.h>

namespace tolvi {
namespace r0main {

namespace {

const char kNoInstId[] =
    "Calling instance has no instId yet. instanceRegistry_registerInstance() must be called "
    "before calling Tolvi functions.";

uint64_t* copyOf(const TolviU64Buffer& words) {
    uint64_t* copy = new uint64_t[words.size()];
    std::copy(words.begin, words.end, copy);
    return copy;
}

// Sends the finished request and waits until its response is there.
void sendAndWait(TolviCallState& state, TolviRequest& request) {
    // The message is complete before the set can see it.
    request.finish();
    state.pending.insert(&request);
    uint32_t sent = E_ok;
    try {
        sent = state.router ? state.router->tolviHandleMessage(request.message.begin)
                            : uint32_t(E_not_connected);
    } catch (...) {
        state.pending.remove(&request);
        throw;
    }
    if (sent != E_ok && !request.responseWords()) {
        // Not delivered: nothing will answer, so the call fails now instead of waiting for ever.
        state.pending.remove(&request);
        if (!request.responseWords()) {
            TolviU64Buffer words;
            writeErrorResponse(words, request.requestId, int32_t(sent), "The request could not be sent.");
            request.response.store(copyOf(words), std::memory_order_release);
        }
        return;
    }
    while (!request.responseWords()) {
        const uint32_t rc = state.connection ? state.connection->processAsyncMessages(true)
                                             : uint32_t(E_current_thread_does_not_have_a_message_queue);
        if (rc == E_ok) continue;
        if (rc == uint32_t(E_current_thread_does_not_have_a_message_queue)) {
            state.pending.waitForResponse(request);
            continue;
        }
        // The wait ends here: the request leaves the set so that a late response finds nothing.
        state.pending.remove(&request);
        throw TolviErrorException(int32_t(rc));
    }
    state.pending.settle();
}

} // namespace

void TolviCallState::setLastErrorMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(lastErrorMutex_);
    lastErrorMessage_ = text;
}

std::string TolviCallState::getLastErrorMessage() const {
    std::lock_guard<std::mutex> lock(lastErrorMutex_);
    return lastErrorMessage_;
}

TolviInstance::TolviInstance(TolviConnectionInterface* connection, TolviInterface* router,
                             const std::string& instName)
    : instName_(instName), callState_(instName), decoder_(&callState_.logger, this) {
    decoder_.forwardResponsesTo(&callState_.pending);
    callState_.connection = connection;
    callState_.router = router;
    defaultCaller_ = &nonThrowingCaller_;
    registerOwnFunctions();
}

TolviInstance::TolviInstance(TolviConnectionInterface* connection, const std::string& instName,
                             unsigned long flags)
    : instName_(instName), callState_(instName), decoder_(&callState_.logger, this) {
    construct(connection, instName, flags, true);
}

TolviInstance::TolviInstance(const TolviInstanceContext& context)
    : instName_(context.parentName + "." + context.name), callState_(instName_),
      decoder_(&callState_.logger, this) {
    construct(context.connection, instName_, context.flags, false);
}

void TolviInstance::construct(TolviConnectionInterface* connection, const std::string& instName,
                              unsigned long flags, bool nameFunction) {
    if (nameFunction)
        callState_.logger.instanceNameResolver = [this](uint64_t id) { return getCachedInstanceName(id); };
    setConnectionInterface(connection);
    decoder_.forwardResponsesTo(&callState_.pending);
    setInstanceProperty("pid", uint64_t(::getpid()));
    registerOwnFunctions();
    if (callState_.router && !instName.empty()) {
        const int32_t rc = registerInstance(instName, flags);
        if (rc != E_ok && (flags & kTolviThrowOnFailedRegistration))
            throw TolviErrorExceptionCString(rc, "Failed to register instance.");
    }
    registerOwnEventCallbacks();
}

TolviInstance::~TolviInstance() {
    if (registered_) {
        const struct {
            uint64_t target;
            uint64_t esId;
        } streams[] = {
            {1, simulationTimeStreamId_}, {0, shutdownLeaveStreamId_}, {0, registryChangedStreamId_}};
        for (const auto& stream : streams) {
            if (stream.esId == ~uint64_t(0)) continue;
            try {
                eventStream_destroy(nonThrowingCaller_, stream.target, stream.esId);
            } catch (...) {
                // Destruction goes on whatever the peer answers.
            }
        }
    }
    // Unregistered first: no request may reach an add-on that is gone.
    if (registered_) {
        try {
            unregisterInstance();
        } catch (...) {
        }
    }
    // The add-ons go once no registry event can reach their callbacks, while the instance is still
    // whole: their streams point into it.
    if (builder_) {
        destroyBuilder_(builder_);
        builder_ = nullptr;
        // The event add-on was the builder's.
        eventHandler_ = nullptr;
        eventBuffers_ = nullptr;
    }
}

void TolviInstance::setConnectionInterface(TolviConnectionInterface* connection) {
    TolviInterface* router = connection ? connection->getTolviInterface() : nullptr;
    callState_.connection = connection;
    callState_.router = router;
    decoder_.setOutgoingInterface(router);
    if (!router) callState_.requestIdBase = kUnregisteredRequestIdBase;
}

void TolviInstance::detach() {
    if (callState_.connection) callState_.connection->unregisterChannel(channelId_);
    decoder_.setOutgoingInterface(nullptr);
    callState_.requestIdBase = kUnregisteredRequestIdBase;
    callState_.connection = nullptr;
    callState_.router = nullptr;
}

int32_t TolviInstance::registerInstance(const std::string& instName, unsigned long flags) {
    defaultCaller_ = (flags & kTolviThrowOnFailedRegistration) ? &throwingCaller_ : &nonThrowingCaller_;
    callState_.logger.name = instName;
    if (!callState_.connection) return E_not_connected;
    channelId_ = callState_.connection->registerChannel(&decoder_);

    TolviRequest request("instanceRegistry_registerInstance", 0);
    TolviU64JsonWriter params = request.params();
    params.addMemberString("instName", instName);
    params.addMemberU64("channelId", channelId_);
    if (flags & kTolviUniquifyName) params.addMemberBool("uniquify", true);
    callState_.requestIdBase = 0;
    bool ok = false;
    try {
        ok = callFunction(callState_, request, false);
        if (ok) {
            InstanceInfo granted;
            readInstanceInfo(request.result, granted);
            instanceInfo_ = std::move(granted);
        }
    } catch (const TolviErrorException& e) {
        // A reply that cannot be read is a failed registration, not a half-registered instance.
        request.errorCode = e.getErrorCode() != E_ok ? e.getErrorCode() : int32_t(E_internal_error);
        ok = false;
    }
    callState_.requestIdBase = ok ? (instanceInfo_.instId << 32) : kUnregisteredRequestIdBase;
    if (!ok || request.errorCode != E_ok) {
        registered_ = false;
        callState_.connection->unregisterChannel(channelId_);
        channelId_ = ~uint64_t(0);
        return request.errorCode != E_ok ? request.errorCode : int32_t(E_internal_error);
    }
    registered_ = true;
    setInstanceProperty("instName", instanceInfo_.instName);
    setInstanceProperty("instId", instanceInfo_.instId);
    try {
        subscribeShutdownLeave();
    } catch (const TolviErrorException&) {
        callState_.logger.warning(
            "%s\n", "Failed to create event stream for global event TOLVI_SHUTDOWN_LEAVE. This may "
                    "lead to problems if this instance is still registered when the Tolvi system "
                    "shuts down.");
    }
    return E_ok;
}

int32_t TolviInstance::unregisterInstance() {
    if (!registered_) return E_internal_error;
    registered_ = false;
    TolviRequest request("instanceRegistry_unregisterInstance", 0);
    request.params().addMemberU64("aInstId", instanceInfo_.instId);
    int32_t code = E_ok;
    try {
        callFunction(callState_, request, false);
        code = request.errorCode;
    } catch (const TolviErrorException& e) {
        code = e.getErrorCode();
    }
    if (callState_.connection) detach();
    return code;
}

void TolviInstance::processAsyncMessages() {
    if (callState_.connection) callState_.connection->processAsyncMessages(false);
}

uint64_t TolviInstance::createGlobalStream(const char* source, const char* ecFunc) {
    EventSourceInfo info;
    event_getEventSource(throwingCaller_, 0, source, info);
    EventStreamCreateOptions options;
    options.ecFunc = ecFunc;
    uint64_t esId = ~uint64_t(0);
    eventStream_create(throwingCaller_, 0, info.evSrcId, instanceInfo_.instId, options, esId);
    return esId;
}

void TolviInstance::subscribeShutdownLeave() {
    if (shutdownLeaveStreamId_ != ~uint64_t(0)) return;
    shutdownLeaveStreamId_ =
        createGlobalStream("TOLVI_SHUTDOWN_LEAVE", "ec_TolviInstance_TOLVI_SHUTDOWN_LEAVE");
}

void TolviInstance::setShutdownLeaveCallback(TolviEventCallback callback) {
    shutdownLeaveCallback_ = std::move(callback);
    subscribeShutdownLeave();
}

int32_t TolviInstance::onShutdownLeave(uint64_t esId, const std::map<std::string, TolviValue>& fields,
                                       uint64_t time, uint64_t sInstId, bool syncEc, std::string& errorText) {
    registered_ = false;
    if (shutdownLeaveCallback_) return shutdownLeaveCallback_(esId, fields, time, sInstId, syncEc, errorText);
    return E_ok;
}

bool TolviInstance::callFunction(TolviCallState& state, TolviRequest& request, bool throwOnError) {
    if (!request.expectResponse) {
        request.finish();
        if (state.router) state.router->tolviHandleMessage(request.message.begin);
        return false;
    }
    if (!request.responseWords()) {
        const uint64_t base = state.requestIdBase.load();
        const uint64_t id = uint64_t(state.requestCounter.fetch_add(1)) | base;
        request.setRequestId(id);
        if ((base >> 32) == 0xE0000000u) {
            // No instance id yet: answered here, nothing is sent.
            request.finish();
            TolviReceivedRequest local(request.message.begin, request.message.size());
            local.setErrorResponse(E_not_connected, kNoInstId, std::string());
            request.response.store(copyOf(local.response), std::memory_order_release);
        } else {
            sendAndWait(state, request);
        }
    }
    if (request.decodeResponse()) return true;

    const std::string caller = state.logger.name;
    const std::string target = state.logger.targetName(request.targetInstanceId());
    TolviErrorExceptionRequest failure(request, caller, target);
    if (throwOnError) throw failure;
    std::string full;
    try {
        full = failure.getFullMessage();
    } catch (const TolviErrorException& e) {
        full = errorCodeToText(request.errorCode) + ": " + request.errorMessage;
    }
    state.setLastErrorMessage(full);
    return false;
}

int32_t TolviInstance::tcpServerGetPort(uint16_t& port) {
    TolviRequest request(TolviPackedString("tcpServer_getPort"), 0);
    if (callFunction(request)) port = uint16_t(request.result.readU64());
    return request.errorCode;
}

void TolviInstance::setInstanceProperty(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    properties_[name] = TolviValue::makeString(value);
}

void TolviInstance::setInstanceProperty(const std::string& name, uint64_t value) {
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    properties_[name] = TolviValue::makeU64(value);
}

std::map<std::string, TolviValue> TolviInstance::getInstanceProperties() const {
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    return properties_;
}

} // namespace r0main
} // namespace tolvi

#include "debug/tolvi/tolvi_instance.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_request.h"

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
}

TolviInstance::~TolviInstance() = default;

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

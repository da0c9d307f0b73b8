#include "tests/support/tolvi_loopback_router.h"

#include "debug/tolvi/tolvi_json_text.h"
#include "debug/tolvi/tolvi_u64json_reader.h"

#include <sstream>

namespace vltest {

using namespace tolvi::r0main;

namespace {

TolviWords copyMessage(const uint64_t* message) {
    return TolviWords(message, message + messageLengthWords(message[0]));
}

} // namespace

std::string tolviJsonText(const uint64_t* value, uint64_t count) {
    std::ostringstream os;
    printU64JsonText(Json, value, count, os);
    return os.str();
}

TolviMessageView viewMessage(const uint64_t* message) {
    TolviMessageView v;
    v.words = copyMessage(message);
    v.kind = messageKind(message[0]);
    const uint64_t* end = v.words.data() + v.words.size();
    if (v.kind == 0xE2) {
        v.requestId = v.words[1];
        v.instId = v.words[2];
        v.errorCode = int32_t(uint32_t(v.words[3]));
        TolviU64JsonReader r(v.words.data() + 4, end);
        if (v.errorCode != 0) {
            v.params = r.readString();
        } else {
            v.params = tolviJsonText(r.cur, uint64_t(end - r.cur));
        }
        return v;
    }
    TolviU64JsonReader r(v.words.data(), end);
    TolviU64JsonRequestReader request(r);
    v.requestId = request.isNotification ? 0 : request.getRequestId();
    v.instId = v.words[2];
    v.method = request.method;
    v.params = tolviJsonText(request.paramsBegin, uint64_t(request.paramsEnd - request.paramsBegin));
    return v;
}

std::unique_ptr<TolviInstance> TolviLoopbackRouter::makeInstance(const std::string& name, uint64_t id,
                                                                 Handler handler) {
    std::unique_ptr<TolviInstance> instance(new TolviInstance(this, this, name));
    add(*instance, id, std::move(handler));
    return instance;
}

void TolviLoopbackRouter::add(TolviInstance& instance, uint64_t id, Handler handler) {
    instance.registrationSucceeded(id);
    instances_[id] = Entry{&instance, std::move(handler)};
}

void TolviLoopbackRouter::addReceiver(uint64_t id, TolviInterface* receiver) {
    Entry entry;
    entry.receiver = receiver;
    instances_[id] = entry;
}

void TolviLoopbackRouter::addHandler(uint64_t id, Handler handler) {
    Entry entry;
    entry.handler = std::move(handler);
    instances_[id] = entry;
}

void TolviLoopbackRouter::deliverTo(TolviInterface* receiver, const TolviWords& response) {
    log.push_back(response);
    receiver->tolviHandleMessage(response.data());
}

void TolviLoopbackRouter::setHandler(uint64_t id, Handler handler) {
    instances_.at(id).handler = std::move(handler);
}

void TolviLoopbackRouter::remove(uint64_t id) {
    instances_.erase(id);
}

void TolviLoopbackRouter::deliverResponse(const TolviWords& response) {
    log.push_back(response);
    const auto it = instances_.find(response[1] >> 32);
    if (it == instances_.end()) return;
    if (it->second.receiver) {
        it->second.receiver->tolviHandleMessage(response.data());
    } else if (it->second.instance) {
        it->second.instance->callState().pending.tolviHandleMessage(response.data());
    }
}

uint32_t TolviLoopbackRouter::tolviHandleMessage(const uint64_t* message) {
    const TolviWords words = copyMessage(message);
    if (messageKind(words[0]) == 0xE2) {
        deliverResponse(words);
        return E_ok;
    }
    log.push_back(words);
    handleCall(words);
    return E_ok;
}

void TolviLoopbackRouter::handleCall(const TolviWords& words) {
    TolviReceivedRequest request(words.data(), words.size());
    const auto it = instances_.find(words[2]);
    if (it != instances_.end() && it->second.receiver) {
        it->second.receiver->tolviHandleMessage(words.data());
        return;
    }
    if (it == instances_.end()) {
        if (request.isNotification()) return;
        request.setErrorResponse(E_unknown_instance_id,
                                 "unknown instance id in tolviHandleMessage(), instance id not registered in "
                                 "instance registry",
                                 std::string());
    } else {
        // A copy: the handler may replace or remove the entry.
        const Handler handler = it->second.handler;
        TolviIncomingCall call{request, *this};
        try {
            if (handler) handler(call);
        } catch (const TolviErrorException& e) {
            request.setErrorResponse(e.getErrorCode(), e.getMessage(), e.getData());
        }
        if (request.isNotification()) return;
        if (!request.getResponse()) request.setNullResult();
        if (call.replyTo) {
            TolviInterface* receiver = call.replyTo;
            const TolviWords response = copyMessage(request.getResponse());
            if (call.answerLater) {
                post([this, receiver, response] { deliverTo(receiver, response); });
            } else {
                deliverTo(receiver, response);
            }
            return;
        }
        if (call.answerLater) {
            const TolviWords response = copyMessage(request.getResponse());
            post([this, response] { deliverResponse(response); });
            return;
        }
    }
    deliverResponse(copyMessage(request.getResponse()));
}

uint32_t TolviLoopbackRouter::processAsyncMessages(bool) {
    if (queue_.empty()) return uint32_t(E_operation_interrupted);
    std::function<void()> action = std::move(queue_.front());
    queue_.pop_front();
    action();
    return E_ok;
}

std::vector<TolviMessageView> TolviLoopbackRouter::views() const {
    std::vector<TolviMessageView> out;
    for (const TolviWords& words : log)
        out.push_back(viewMessage(words.data()));
    return out;
}

std::vector<TolviMessageView> TolviLoopbackRouter::callsTo(uint64_t id) const {
    std::vector<TolviMessageView> out;
    for (const TolviWords& words : log)
        if (messageKind(words[0]) != 0xE2 && words[2] == id) out.push_back(viewMessage(words.data()));
    return out;
}

TolviScriptedClient::TolviScriptedClient(TolviLoopbackRouter& router, const std::string& name, uint64_t id)
    : id_(id) {
    instance_ = router.makeInstance(name, id, [this](TolviIncomingCall& call) {
        calls.push_back(viewMessage(call.request.request->messageBegin));
        const auto it = actions_.find(call.request.methodName);
        if (it != actions_.end()) it->second(call);
    });
}

TolviMessageView callHandler(const std::function<void(TolviReceivedRequest&)>& handler, TolviRequest& request,
                             uint64_t requestId) {
    if (request.expectResponse) request.setRequestId(requestId);
    request.finish();
    TolviReceivedRequest received(request.message.begin, request.message.size());
    try {
        handler(received);
    } catch (const TolviErrorException& e) {
        if (!received.isNotification())
            received.setErrorResponse(e.getErrorCode(), e.getMessage(), e.getData());
    }
    const uint64_t* response = received.getResponse();
    return response ? viewMessage(response) : TolviMessageView();
}

} // namespace vltest

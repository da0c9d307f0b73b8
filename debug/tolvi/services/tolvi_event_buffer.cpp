#include "debug/tolvi/services/tolvi_event_buffer.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

#include <algorithm>
#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

uint64_t oneWordString(const char* text) {
    TolviU64Buffer b;
    b.appendString(text);
    if (b.size() != 1) throw TolviInternalError("A reason must fit one word.");
    return b[0];
}

} // namespace

EventBuffer::EventBuffer(const std::string& mode, uint64_t sizeLimitWords, const std::string& ebcFunc,
                         uint64_t ebcInstId, bool syncEbc, uint64_t evBufId, TolviInstance* owner)
    : mode_(mode), sizeLimit_(sizeLimitWords), ebcFunc_(ebcFunc), ebcInstId_(ebcInstId), syncEbc_(syncEbc),
      owner_(owner) {
    reasonSend_ = oneWordString("send");
    reasonFlush_ = oneWordString("flush");

    TolviU64JsonWriter response = TolviU64JsonWriter::openResponse(stepTemplate_, 0, E_ok);
    TolviU64JsonWriter result = TolviU64JsonWriter::openObject(stepTemplate_);
    stepResultIndex_ = result.headerIndex;
    result.addMemberArray("events").closeArray();
    result.closeObject();
    response.finishResponse();

    {
        TolviU64JsonRequestWriter request(callbackTemplate_, 0, ebcInstId, ebcFunc, !syncEbc);
        TolviU64JsonWriter params = request.params();
        callbackParamsIndex_ = params.headerIndex;
        params.addMemberU64("instId", ebcInstId);
        params.addMemberU64("evBufId", evBufId);
        callbackTemplate_.appendPackedString("reason");
        callbackReasonIndex_ = callbackTemplate_.size();
        callbackTemplate_.push(reasonSend_);
        params.incrementCount();
        params.addMemberArray("events").closeArray();
        request.finish();
    }

    headerLength_ = std::max(stepTemplate_.size(), callbackTemplate_.size());
    std::fill_n(content_.appendWords(headerLength_), headerLength_, 0);
    reset();
}

void EventBuffer::appendEvent(uint64_t streamIndex, uint64_t time, const uint64_t* fields,
                              size_t fieldWords) {
    const uint64_t before = content_.size();
    TolviU64JsonWriter object = TolviU64JsonWriter::openObject(content_);
    if (fields) {
        content_.appendPackedString("fields");
        content_.appendWords(fields, fieldWords);
        object.incrementCount();
    }
    object.addMemberU64("time", time);
    object.addMemberU64("esInfoId", streamIndex);
    object.closeObject();
    ++eventCount_;
    if (callbackPlaced_) {
        // The lengths of the message, of the params and of the events Array, and the count.
        const uint64_t added = content_.size() - before;
        uint64_t* header = content_.begin + callbackOffset();
        header[0] += added;
        header[callbackParamsIndex_] += added;
        content_[headerLength_ - 2] += added;
        content_[headerLength_ - 1] = eventCount_;
    }
    if (eventWords() >= sizeLimit_) send(false);
}

// Copies a template so that it ends where the header area ends and grows the lengths of the
// message, of its outer container and of the events Array by the recorded words.
void EventBuffer::placeTemplate(const TolviU64Buffer& tpl, uint64_t offset, uint64_t containerIndex) {
    const uint64_t extra = eventWords();
    uint64_t* p = content_.begin + offset;
    std::memcpy(p, tpl.begin, tpl.size() * sizeof(uint64_t));
    p[0] = makeMessageHeader(messageKind(p[0]) == 0xE2   ? kMessageResponse
                             : messageKind(p[0]) == 0xE0 ? kMessageRequest
                                                         : kMessageNotification,
                             tpl.size() + extra);
    p[containerIndex] += extra;
    // The events Array: its header and element count are the last two words of the header area.
    content_[headerLength_ - 2] += extra;
    content_[headerLength_ - 1] = eventCount_;
}

void EventBuffer::send(bool flush) {
    const uint64_t offset = callbackOffset();
    if (!callbackPlaced_) placeTemplate(callbackTemplate_, offset, callbackParamsIndex_);
    content_[offset + callbackReasonIndex_] = flush ? reasonFlush_ : reasonSend_;
    // A client that left takes nothing more; its buffer goes with the registry's notice of it.
    if (!owner_->isRegisteredInstance(ebcInstId_)) {
        reset();
        return;
    }
    TolviCallState& state = owner_->callState();
    if (syncEbc_) {
        // The answer may take events that arrive meanwhile: the message leaves the content first.
        TolviRequest request(ebcFunc_, ebcInstId_);
        request.attachMessage(content_.begin + offset, content_.size() - offset);
        reset();
        try {
            TolviInstance::callFunction(state, request, false);
        } catch (const TolviErrorException& e) {
            state.logger.warning("%s", e.what());
        }
        return;
    }
    if (state.router) state.router->tolviHandleMessage(content_.begin + offset);
    reset();
}

const uint64_t* EventBuffer::getContent(uint64_t requestId) {
    // The step answer takes the header area: a send then places its header afresh.
    callbackPlaced_ = false;
    const uint64_t offset = headerLength_ - stepTemplate_.size();
    placeTemplate(stepTemplate_, offset, stepResultIndex_);
    content_[offset + 1] = requestId;
    content_[offset + 2] = requestId >> 32;
    return content_.begin + offset;
}

void EventBuffer::reset() {
    if (callbackPlaced_) {
        // The appends' words come back out of the placed header's lengths: the template lies in
        // memory that megabytes of events have pushed out of the caches.
        const uint64_t held = eventWords();
        uint64_t* header = content_.begin + callbackOffset();
        header[0] -= held;
        header[callbackParamsIndex_] -= held;
        content_[headerLength_ - 2] -= held;
        content_[headerLength_ - 1] = 0;
    } else {
        content_.end = content_.begin + headerLength_;
        eventCount_ = 0;
        placeTemplate(callbackTemplate_, callbackOffset(), callbackParamsIndex_);
        callbackPlaced_ = true;
    }
    content_.end = content_.begin + headerLength_;
    eventCount_ = 0;
}

} // namespace r0main
} // namespace tolvi

#include "debug/tolvi/tolvi_pending_request_set.h"

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_logger.h"
#include "debug/tolvi/tolvi_request.h"

#include <algorithm>
#include <cstring>

namespace tolvi {
namespace r0main {

namespace {

uint64_t* copyWords(const uint64_t* words, size_t count) {
    uint64_t* copy = new uint64_t[count];
    std::memcpy(copy, words, count * sizeof(uint64_t));
    return copy;
}

} // namespace

TolviPendingRequestSet::~TolviPendingRequestSet() {
    std::lock_guard<std::mutex> lock(setMutex_);
    for (TolviRequest* r : pendingRequests_)
        r->pendingSet_.store(nullptr, std::memory_order_release);
    pendingRequests_.clear();
}

uint32_t TolviPendingRequestSet::tolviHandleMessage(const uint64_t* message) {
    if (!message || messageKind(message[0]) != 0xE2)
        throw TolviInternalError(
            "TolviPendingRequestSet::tolviHandleMessage() must only be called with responses.");
    // At least the header word, so that decoding a short response reports it instead of reading on.
    const size_t length = size_t(std::max<uint64_t>(messageLengthWords(message[0]), 1));
    const uint64_t id = length > 1 ? message[1] : ~uint64_t(0);
    uint64_t* copy = copyWords(message, length);
    // The set's mutex is held to the end: a request leaves the set (also in its destructor) under
    // it, so it cannot go away while it is answered, and a caller that has seen its response waits
    // for it (settle) before the set may go.
    std::lock_guard<std::mutex> lock(setMutex_);
    auto it = std::find_if(pendingRequests_.begin(), pendingRequests_.end(),
                           [id](const TolviRequest* r) { return r->requestId == id; });
    if (it == pendingRequests_.end() || length < 2) {
        delete[] copy;
        if (logger_)
            logger_->warning(
                "TolviPendingRequestSet: Received response with request id 0x%016llx but no such "
                "request is waiting for a response (numPendingRequests=%lld).\n",
                (unsigned long long)id, (long long)pendingRequests_.size());
        return E_ok;
    }
    TolviRequest* request = *it;
    pendingRequests_.erase(it);
    deliverLocked(request, copy);
    return E_ok;
}

void TolviPendingRequestSet::deliverLocked(TolviRequest* request, uint64_t* words) {
    std::lock_guard<std::mutex> lock(responseMutex_);
    request->storeResponse(words);
    request->pendingSet_.store(nullptr, std::memory_order_release);
    responseArrived_.notify_all();
}

void TolviPendingRequestSet::settle() {
    std::lock_guard<std::mutex> lock(setMutex_);
}

void TolviPendingRequestSet::insert(TolviRequest* request) {
    std::lock_guard<std::mutex> lock(setMutex_);
    pendingRequests_.insert(request);
    request->pendingSet_.store(this, std::memory_order_release);
}

void TolviPendingRequestSet::remove(TolviRequest* request) {
    std::lock_guard<std::mutex> lock(setMutex_);
    pendingRequests_.erase(request);
    request->pendingSet_.store(nullptr, std::memory_order_release);
}

void TolviPendingRequestSet::waitForResponse(const TolviRequest& request) {
    std::unique_lock<std::mutex> lock(responseMutex_);
    responseArrived_.wait(lock, [&] { return request.responseWords() != nullptr; });
}

bool TolviPendingRequestSet::pendingRequestId(const TolviRequest* request, uint64_t& id) const {
    std::lock_guard<std::mutex> lock(setMutex_);
    if (!pendingRequests_.count(const_cast<TolviRequest*>(request))) return false;
    id = request->requestId;
    return true;
}

size_t TolviPendingRequestSet::numPendingRequests() const {
    std::lock_guard<std::mutex> lock(setMutex_);
    return pendingRequests_.size();
}

} // namespace r0main
} // namespace tolvi

#pragma once
// The requests of one instance that wait for their responses.  A response arrives on whatever thread
// delivers messages to the instance; the set hands the waiting request its own copy and wakes every
// waiter, and each waiter looks at its own request.

#include "debug/tolvi/tolvi_proxy.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace tolvi {
namespace r0main {

class TolviLogger;
class TolviRequest;

class TolviPendingRequestSet : public TolviInterface {
public:
    explicit TolviPendingRequestSet(TolviLogger* logger) : logger_(logger) {}
    TolviPendingRequestSet(const TolviPendingRequestSet&) = delete;
    TolviPendingRequestSet& operator=(const TolviPendingRequestSet&) = delete;
    // Requests still waiting are let go: they no longer refer to the set.
    virtual ~TolviPendingRequestSet();

    // Takes one response (anything else throws TolviInternalError and changes nothing).  An id that
    // no request waits for gives one warning and the response is dropped.
    uint32_t tolviHandleMessage(const uint64_t* message) override;

    // The sender's side.
    void insert(TolviRequest* request);
    void remove(TolviRequest* request);
    // Blocks until the request holds a response.
    void waitForResponse(const TolviRequest& request);
    size_t numPendingRequests() const;
    // Whether request still waits in the set, and its id then.
    bool pendingRequestId(const TolviRequest* request, uint64_t& id) const;
    // Returns once no response is being delivered: a caller that has seen its response calls it
    // before it lets the set (its instance) go.
    void settle();

private:
    // Stores the response and wakes the waiters; setMutex_ is held.
    void deliverLocked(TolviRequest* request, uint64_t* words);

    // Lock order: setMutex_, then responseMutex_.
    std::condition_variable responseArrived_;
    std::mutex responseMutex_;
    mutable std::mutex setMutex_;
    std::set<TolviRequest*> pendingRequests_;
    TolviLogger* logger_;
};

} // namespace r0main
} // namespace tolvi

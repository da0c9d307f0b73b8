#pragma once
// Debug-protocol instances of one test, joined by a router that delivers every message on the
// calling thread: a request runs its target's handler at once and the answer reaches the caller
// before the send returns, so self-calls and synchronous callbacks re-enter as they do on the
// simulation thread.  Work that a handler puts off (a late answer, an action after the answer) waits
// in a queue that a waiting caller runs.  Every message is logged in order.

#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_proxy.h"
#include "debug/tolvi/tolvi_request.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vltest {

using TolviWords = std::vector<uint64_t>;

// A message read back: its kind, ids, method and params (or result) as compact JSON text.
struct TolviMessageView {
    unsigned kind = 0; // 0xE0 request, 0xE1 notification, 0xE2 response
    uint64_t requestId = 0;
    uint64_t instId = 0; // target of a request, caller of a response
    std::string method;
    std::string params; // JSON text; for a response the result or, after an error, the message
    int32_t errorCode = 0;
    TolviWords words;
};
TolviMessageView viewMessage(const uint64_t* message);
// One value as compact JSON text (numbers in decimal).
std::string tolviJsonText(const uint64_t* value, uint64_t count);

class TolviLoopbackRouter;

// One request or notification that reached a handler.
struct TolviIncomingCall {
    tolvi::r0main::TolviReceivedRequest& request;
    TolviLoopbackRouter& router;
    // Set by the handler: its answer is queued instead of sent, and reaches the caller when the caller
    // next runs its queued messages (after what the handler queued before).
    bool answerLater = false;
    // Set by the handler: the answer goes to this receiver instead of the caller its id names (for a
    // caller that has no id yet).
    tolvi::r0main::TolviInterface* replyTo = nullptr;
};

class TolviLoopbackRouter : public tolvi::r0main::TolviInterface,
                            public tolvi::r0main::TolviConnectionInterface {
public:
    using Handler = std::function<void(TolviIncomingCall&)>;

    TolviLoopbackRouter() = default;
    TolviLoopbackRouter(const TolviLoopbackRouter&) = delete;
    TolviLoopbackRouter& operator=(const TolviLoopbackRouter&) = delete;
    virtual ~TolviLoopbackRouter() = default;

    // An instance that routes through this router, registered under id.  Its handler gets every
    // request and notification for the id; without one a request is answered with Null.
    std::unique_ptr<tolvi::r0main::TolviInstance> makeInstance(const std::string& name, uint64_t id,
                                                               Handler handler = Handler());
    // Registers an instance made elsewhere (with this router as its connection and router).
    void add(tolvi::r0main::TolviInstance& instance, uint64_t id, Handler handler = Handler());
    // Messages for id (and responses to its calls) go to receiver, an instance's decoder.
    void addReceiver(uint64_t id, tolvi::r0main::TolviInterface* receiver);
    // Calls of id go to handler alone; it makes no calls of its own.
    void addHandler(uint64_t id, Handler handler);
    void setHandler(uint64_t id, Handler handler);
    void remove(uint64_t id);

    // Runs later, when a waiting caller runs its queued messages.
    void post(std::function<void()> action) { queue_.push_back(std::move(action)); }
    // Hands a response to the caller that its request id names.
    void deliverResponse(const TolviWords& response);
    size_t queued() const { return queue_.size(); }

    uint32_t tolviHandleMessage(const uint64_t* message) override;
    // Runs one queued action.  With nothing queued the caller would wait for ever: it is told that
    // the call was interrupted instead.
    uint32_t processAsyncMessages(bool waitForMessage) override;
    // An id the router delivers to.
    bool isRegisteredInstance(uint64_t instId) const override { return instances_.count(instId) != 0; }

    // Every message in the order sent, responses included.
    std::vector<TolviWords> log;
    std::vector<TolviMessageView> views() const;
    // The requests and notifications that went to one instance, in order.
    std::vector<TolviMessageView> callsTo(uint64_t id) const;

private:
    struct Entry {
        tolvi::r0main::TolviInstance* instance = nullptr;
        Handler handler;
        tolvi::r0main::TolviInterface* receiver = nullptr;
    };
    void deliverTo(tolvi::r0main::TolviInterface* receiver, const TolviWords& response);
    void handleCall(const TolviWords& words);

    std::map<uint64_t, Entry> instances_;
    std::deque<std::function<void()>> queue_;
};

// A client instance whose handlers are set per method: each call is recorded, then its action runs
// (if any) and may answer, throw an error, queue its answer or act on the caller's side.  Requests
// left unanswered get Null.
class TolviScriptedClient {
public:
    using Action = std::function<void(TolviIncomingCall&)>;

    TolviScriptedClient(TolviLoopbackRouter& router, const std::string& name, uint64_t id);
    void on(const std::string& method, Action action) { actions_[method] = std::move(action); }
    uint64_t id() const { return id_; }
    tolvi::r0main::TolviInstance& instance() { return *instance_; }

    std::vector<TolviMessageView> calls;

private:
    uint64_t id_;
    std::map<std::string, Action> actions_;
    std::unique_ptr<tolvi::r0main::TolviInstance> instance_;
};

// Runs a handler on a request as an instance's function decoder would (an escaping protocol error
// becomes the error response) and returns the answer; an empty view when the handler wrote none.
TolviMessageView callHandler(const std::function<void(tolvi::r0main::TolviReceivedRequest&)>& handler,
                             tolvi::r0main::TolviRequest& request, uint64_t requestId = 0x500000001ull);

// Takes every message handed to it and keeps only a count: a channel that costs nothing.
class TolviNullChannel : public tolvi::r0main::TolviInterface {
public:
    uint32_t tolviHandleMessage(const uint64_t*) override {
        ++messages;
        return 0;
    }
    uint64_t messages = 0;
};

} // namespace vltest

#pragma once
// Work that other threads hand to the simulation thread.  The engine queues the events and runs each
// once on the simulation thread (process) or drops it (reject, when the simulation is going away).
// process and reject hand the event back to itself: it frees itself, or, when its poster still
// waits for it, leaves that to the poster.

#include "framework/util/fs_thread.h"

#include <cstdint>
#include <string>

namespace tolvi {
namespace r0main {
class TolviGlobalInstance;
class TolviInterface;
} // namespace r0main
} // namespace tolvi

namespace vk {

class Runnable;

class AsyncEvent {
public:
    virtual ~AsyncEvent() = default;
    // Runs the work and releases the event; answers the work's status.
    virtual uint32_t process() = 0;
    // Releases the event without running its work.
    virtual void reject() = 0;
};

} // namespace vk

// An event whose poster may wait for it.  A synchronous event is freed by its waiter unless the
// waiter gave up (abandoned), in which case the simulation thread frees it without running it.
class VKAsyncEvent : public vk::AsyncEvent {
public:
    enum State : int32_t { Pending = 0, Done = 1, Rejected = 2, Abandoned = 3 };

    explicit VKAsyncEvent(bool synchronous);
    ~VKAsyncEvent() override;
    VKAsyncEvent(const VKAsyncEvent&) = delete;
    VKAsyncEvent& operator=(const VKAsyncEvent&) = delete;

    uint32_t process() override;
    void reject() override;
    // Called once by the poster after posting.  timeoutMilliseconds > 0: wait at most that long;
    // 0: wait without bound; < 0: do not wait.  false: the event completed or was rejected (it is
    // freed); true: the poster gave up (the simulation thread frees it later).  An event that is not
    // synchronous answers false at once and is not touched.
    virtual bool wait(int32_t timeoutMilliseconds);
    // wait() with the outcome told apart: the work ran, the event was rejected, the poster gave up, or
    // (not synchronous) there was nothing to wait for.
    enum class Outcome { Completed, Rejected, GaveUp, NotWaitable };
    Outcome waitForOutcome(int32_t timeoutMilliseconds);
    // The work.
    virtual uint32_t execute() = 0;

    bool synchronous() const { return synchronous_; }

private:
    bool synchronous_;
    int32_t state_ = Pending;
    fs::Mutex lock_;
    fs::Event completion_;
};

// A debug-interface work item (memory access, bypass command, application load) run on the
// simulation thread for a waiting debugger thread.
class VKRunnableREBOEvent : public VKAsyncEvent {
public:
    explicit VKRunnableREBOEvent(vk::Runnable& runnable);
    uint32_t execute() override;

private:
    vk::Runnable* runnable_; // not owned
};

namespace scx {

// One debug-protocol message for a local receiver, carried as a private copy.
class TolviMessageAsyncEvent : public vk::AsyncEvent {
public:
    // message: owned copy (array of words, header first), may be null.  router (may be null) takes
    // the error answer of a refused request.
    TolviMessageAsyncEvent(tolvi::r0main::TolviInterface* target, uint64_t* message,
                           tolvi::r0main::TolviInterface* router = nullptr);
    ~TolviMessageAsyncEvent() override;
    TolviMessageAsyncEvent(const TolviMessageAsyncEvent&) = delete;
    TolviMessageAsyncEvent& operator=(const TolviMessageAsyncEvent&) = delete;

    // Delivers the copy (the receiver's answer is dropped; responses travel their own way).
    uint32_t process() override;
    // A refused request is answered with an error, so that its caller does not wait for ever.
    void reject() override;
    // As reject, for a message refused because too many of its connection's wait.
    void refuseBusy();
    // Whether the message goes to receiver.
    bool isFor(const tolvi::r0main::TolviInterface* receiver) const { return target_ == receiver; }
    // The connection of channelId closed before the message ran: a request it sent as a caller
    // without an instance is still carried out, and its answer goes nowhere rather than to the next
    // connection given the channel id.
    void answerNowhere(uint64_t channelId);
    // Whether the message registers an instance (on the channel its connection wrote in).
    bool isRegistration() const;

private:
    void refuse(bool busy);
    bool isShutdownRequest() const;
    // The method a request or notification calls; empty for any other message.
    std::string method() const;
    void deliverAnswer(const uint64_t* answer);

    tolvi::r0main::TolviInterface* target_;      // not owned
    tolvi::r0main::TolviInterface* router_;      // not owned
    uint64_t* message_;                          // owned
    tolvi::r0main::TolviGlobalInstance* global_; // the router, when it is the registry
};

} // namespace scx

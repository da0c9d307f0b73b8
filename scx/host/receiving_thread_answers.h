#pragma once
// For a host that runs debug messages on its simulation thread: a connection's requests to the
// global instance that need nothing of the simulation (a ping, the registry's lookups) are answered
// on the thread that received them, a hop shorter and while the simulation thread is busy.  Only
// when the connection has nothing waiting for or running on the simulation thread, nor anything
// from there still on its way to it: its requests keep taking effect, and being answered, in the
// order it sent them.

#include "scx/host/fair_event_queue.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace tolvi {
namespace r0main {
class TolviGlobalInstance;
class TolviInterface;
} // namespace r0main
} // namespace tolvi

namespace scx {

// The messages of each debug connection that wait for or run on the simulation thread: those it
// sent and those on their way to it.  A message whose sender the router cannot name (a peer's
// notification or registration, a peer's answer to the simulation) counts for the thread that
// queued it, which received it: until it has run, that thread answers nothing at once.  Not
// thread-safe: the owner locks it with its queue.
class ConnectionWork {
public:
    struct Ends {
        uint64_t from = FairEventQueue::kLocal;
        uint64_t to = FairEventQueue::kLocal;
        uint64_t poster = FairEventQueue::kLocal;
    };
    // The ends of a message the calling thread queues now, from and to connections (kLocal: none).
    static Ends of(uint64_t from, uint64_t to);
    // A message queued for the simulation thread.
    void queued(const vk::AsyncEvent* event, const Ends& ends);
    // The event left the queue, to run or to be dropped: its ends, for finished once it did.
    Ends started(const vk::AsyncEvent* event);
    void finished(const Ends& ends);
    // Whether neither the connection nor the calling thread has work with the simulation thread.
    bool idle(uint64_t connection) const;

private:
    void count(uint64_t connection, int delta);
    std::unordered_map<const vk::AsyncEvent*, Ends> events_;
    std::unordered_map<uint64_t, uint32_t> counts_;
};

class ReceivingThreadAnswers {
public:
    // For the host's proxy, off the simulation thread, with a whole message it would queue.  true:
    // delivered on this thread (a request answered here, or the answer of one); false: queue it.
    // idle(connection), asked under the host's lock, tells whether the connection has no work with
    // the simulation thread and the host still serves.
    static bool deliver(tolvi::r0main::TolviGlobalInstance& global, tolvi::r0main::TolviInterface* target,
                        const uint64_t* message, uint64_t words, const std::function<bool(uint64_t)>& idle);
};

} // namespace scx

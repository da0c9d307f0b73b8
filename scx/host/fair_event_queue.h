#pragma once
// The work waiting for the simulation thread, queued by source: each debug connection (channel)
// has its own queue and the simulation thread takes one event of each in turn, so that a client
// that floods the simulator with requests delays itself, not the others.  Not thread-safe: the
// owner locks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace vk {
class AsyncEvent;
} // namespace vk

namespace scx {

class FairEventQueue {
public:
    // The source of work that is no channel's request (the debugger's work items, responses).
    static constexpr uint64_t kLocal = ~uint64_t(0);

    // perSource: most events of one channel at once (the local source is bounded by total only).
    // total: most events of all sources at once, except that a channel with nothing queued may always
    // queue one, so that no client is refused because others flood.
    FairEventQueue(size_t perSource, size_t total) : perSource_(perSource), total_(total) {}

    enum class Push { Queued, SourceFull, Full };
    // Queues the event (not on refusal; the caller then still owns it).
    Push push(uint64_t source, vk::AsyncEvent* event);
    // The next event in turn, null when none waits.
    vk::AsyncEvent* pop();
    // Takes out every event of the source, in order.
    std::vector<vk::AsyncEvent*> take(uint64_t source);
    // Takes out every event, in turn order.
    std::vector<vk::AsyncEvent*> takeAll();

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    size_t size(uint64_t source) const;

private:
    size_t perSource_;
    size_t total_;
    size_t size_ = 0;
    std::unordered_map<uint64_t, std::deque<vk::AsyncEvent*>> queues_;
    // Sources with queued events, the next one in turn first.
    std::deque<uint64_t> turn_;
};

} // namespace scx

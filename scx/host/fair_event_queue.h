#pragma once
// The work waiting for the simulation thread, queued by source: each debug connection (channel)
// has its own queue, so that a client that floods the simulator with requests delays itself, not the
// others.  The source served next is the one that has used the least of the simulation thread's time
// while it kept events waiting (its charges, see charge), ties in turn: one event costs a connection
// what it took, so a client whose every request takes milliseconds (a large answer) waits behind one
// whose requests take microseconds, not the other way round.  Without charges the sources simply
// take turns.  Not thread-safe: the owner locks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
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
    // What the event last popped cost (any unit, the same for all: the owner's processing time); it
    // counts against that event's source while the source has more waiting.  A source that starts
    // waiting (again) joins level with the sources served: idle time earns no credit, and a client
    // that waits for each answer before it asks again is served next.
    void charge(uint64_t cost);
    // Takes out every event of the source, in order.
    std::vector<vk::AsyncEvent*> take(uint64_t source);
    // Takes out every event, in turn order.
    std::vector<vk::AsyncEvent*> takeAll();

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    size_t size(uint64_t source) const;

private:
    // A source's place in the turn: its charges so far, then the order it got in.
    struct Place {
        uint64_t used;
        uint64_t order;
        uint64_t source;
        bool operator<(const Place& o) const { return used != o.used ? used < o.used : order < o.order; }
    };
    struct Source {
        std::deque<vk::AsyncEvent*> events;
        Place place{};
    };
    // Puts a source with events waiting in its place in the turn.
    void enter(Source& s, uint64_t source);

    size_t perSource_;
    size_t total_;
    size_t size_ = 0;
    // Sources with events waiting, and the one served last until its event is charged.
    std::unordered_map<uint64_t, Source> sources_;
    // Sources with events waiting, the next one first.
    std::set<Place> turn_;
    uint64_t nextOrder_ = 0;
    // The charges of the source served last: where a source that starts waiting joins.
    uint64_t level_ = 0;
    uint64_t lastSource_ = 0;
    bool hasLast_ = false;
};

} // namespace scx

#include "scx/host/fair_event_queue.h"

#include <algorithm>

namespace scx {

void FairEventQueue::enter(Source& s, uint64_t source) {
    s.place = Place{std::max(s.place.used, level_), nextOrder_++, source};
    turn_.insert(s.place);
}

FairEventQueue::Push FairEventQueue::push(uint64_t source, vk::AsyncEvent* event) {
    const auto found = sources_.find(source);
    const size_t queued = found == sources_.end() ? 0 : found->second.events.size();
    if (source != kLocal && queued >= perSource_) return Push::SourceFull;
    if (size_ >= total_ && !(source != kLocal && queued == 0)) return Push::Full;
    Source& s = found == sources_.end() ? sources_[source] : found->second;
    s.events.push_back(event);
    ++size_;
    if (queued == 0) enter(s, source);
    return Push::Queued;
}

vk::AsyncEvent* FairEventQueue::pop() {
    if (turn_.empty()) return nullptr;
    const Place next = *turn_.begin();
    turn_.erase(turn_.begin());
    Source& s = sources_.at(next.source);
    vk::AsyncEvent* event = s.events.front();
    s.events.pop_front();
    --size_;
    level_ = std::max(level_, next.used);
    lastSource_ = next.source;
    hasLast_ = true;
    // Behind the sources of the same charges that waited already.  A source left without events
    // stays until its event is charged: what it queues meanwhile still pays for it.
    if (!s.events.empty()) enter(s, next.source);
    return event;
}

void FairEventQueue::charge(uint64_t cost) {
    if (!hasLast_) return;
    hasLast_ = false;
    const auto found = sources_.find(lastSource_);
    if (found == sources_.end()) return; // taken meanwhile
    Source& s = found->second;
    // A source with nothing more to do is forgotten: when it asks again it joins level with the
    // ones served, so a client that waits for each answer is served next, whatever it used before.
    if (s.events.empty()) {
        sources_.erase(found);
        return;
    }
    turn_.erase(s.place);
    s.place.used += cost;
    turn_.insert(s.place);
}

std::vector<vk::AsyncEvent*> FairEventQueue::take(uint64_t source) {
    const auto it = sources_.find(source);
    if (it == sources_.end()) return {};
    std::vector<vk::AsyncEvent*> events(it->second.events.begin(), it->second.events.end());
    if (!events.empty()) turn_.erase(it->second.place);
    size_ -= events.size();
    sources_.erase(it);
    if (hasLast_ && lastSource_ == source) hasLast_ = false;
    return events;
}

std::vector<vk::AsyncEvent*> FairEventQueue::takeAll() {
    std::vector<vk::AsyncEvent*> events;
    events.reserve(size_);
    while (vk::AsyncEvent* event = pop())
        events.push_back(event);
    return events;
}

size_t FairEventQueue::size(uint64_t source) const {
    const auto it = sources_.find(source);
    return it == sources_.end() ? 0 : it->second.events.size();
}

} // namespace scx

#include "scx/host/fair_event_queue.h"

#include <algorithm>

namespace scx {

FairEventQueue::Push FairEventQueue::push(uint64_t source, vk::AsyncEvent* event) {
    std::deque<vk::AsyncEvent*>& queue = queues_[source];
    if (source != kLocal && queue.size() >= perSource_) return Push::SourceFull;
    if (size_ >= total_ && !(source != kLocal && queue.empty())) {
        if (queue.empty()) queues_.erase(source);
        return Push::Full;
    }
    if (queue.empty()) turn_.push_back(source);
    queue.push_back(event);
    ++size_;
    return Push::Queued;
}

vk::AsyncEvent* FairEventQueue::pop() {
    if (turn_.empty()) return nullptr;
    const uint64_t source = turn_.front();
    turn_.pop_front();
    const auto it = queues_.find(source);
    vk::AsyncEvent* event = it->second.front();
    it->second.pop_front();
    --size_;
    if (it->second.empty())
        queues_.erase(it);
    else
        turn_.push_back(source);
    return event;
}

std::vector<vk::AsyncEvent*> FairEventQueue::take(uint64_t source) {
    const auto it = queues_.find(source);
    if (it == queues_.end()) return {};
    std::vector<vk::AsyncEvent*> events(it->second.begin(), it->second.end());
    size_ -= events.size();
    queues_.erase(it);
    turn_.erase(std::remove(turn_.begin(), turn_.end(), source), turn_.end());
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
    const auto it = queues_.find(source);
    return it == queues_.end() ? 0 : it->second.size();
}

} // namespace scx

#include "scx/host/receiving_thread_answers.h"

#include "debug/tolvi/global/tolvi_global_instance.h"

#include <cstdint>

namespace scx {

using tolvi::r0main::TolviGlobalInstance;
using tolvi::r0main::TolviInterface;

void ConnectionWork::count(uint64_t connection, int delta) {
    if (connection == FairEventQueue::kLocal) return;
    if (delta > 0) {
        ++counts_[connection];
        return;
    }
    const auto it = counts_.find(connection);
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
}

namespace {

// A key of the calling thread, apart from every channel id.
uint64_t thisThreadKey() {
    static thread_local char marker;
    return (uint64_t(1) << 63) | uint64_t(reinterpret_cast<uintptr_t>(&marker));
}

} // namespace

ConnectionWork::Ends ConnectionWork::of(uint64_t from, uint64_t to) {
    Ends ends;
    ends.from = from;
    ends.to = to;
    if (from == FairEventQueue::kLocal) ends.poster = thisThreadKey();
    return ends;
}

void ConnectionWork::queued(const vk::AsyncEvent* event, const Ends& ends) {
    if (ends.from == FairEventQueue::kLocal && ends.to == FairEventQueue::kLocal &&
        ends.poster == FairEventQueue::kLocal)
        return;
    events_[event] = ends;
    count(ends.from, 1);
    if (ends.to != ends.from) count(ends.to, 1);
    count(ends.poster, 1);
}

bool ConnectionWork::idle(uint64_t connection) const {
    return counts_.empty() || (counts_.find(connection) == counts_.end() && counts_.find(thisThreadKey()) == counts_.end());
}

ConnectionWork::Ends ConnectionWork::started(const vk::AsyncEvent* event) {
    if (events_.empty()) return Ends();
    const auto it = events_.find(event);
    if (it == events_.end()) return Ends();
    const Ends ends = it->second;
    events_.erase(it);
    return ends;
}

void ConnectionWork::finished(const Ends& ends) {
    count(ends.from, -1);
    if (ends.to != ends.from) count(ends.to, -1);
    count(ends.poster, -1);
}

namespace {

// The request this thread answers now, of a connection, read at a registry generation.
struct Answering {
    const TolviGlobalInstance* global;
    uint64_t connection;
    uint64_t generation;
    Answering* outer;
};
thread_local Answering* t_answering = nullptr;

} // namespace

bool ReceivingThreadAnswers::deliver(TolviGlobalInstance& global, TolviInterface* target,
                                     const uint64_t* message, uint64_t words,
                                     const std::function<bool(uint64_t)>& idle) {
    using namespace tolvi::r0main;
    if (const Answering* answering = t_answering) {
        if (answering->global != &global) return false;
        // The answer goes out now unless the registry changed while it was read: then it waits behind
        // the change's events, in the connection's queue.
        uint64_t generation = 0;
        global.registryChangesAnnounced(generation);
        if (messageKind(message[0]) != messageKind(kMessageResponse) || generation != answering->generation ||
            global.transportChannelOf(message, words) != answering->connection)
            return false;
        target->tolviHandleMessage(message);
        return true;
    }
    const int function = global.anyThreadFunction(target, message, words);
    if (function < 0) return false;
    const uint64_t connection = global.transportChannelOf(message, words);
    uint64_t generation = 0;
    if (connection == FairEventQueue::kLocal || !global.registryChangesAnnounced(generation) || !idle(connection))
        return false;
    Answering answering{&global, connection, generation, t_answering};
    t_answering = &answering;
    struct Restore {
        Answering* outer;
        ~Restore() { t_answering = outer; }
    } restore{answering.outer};
    global.answerOnThisThread(function, message, words);
    return true;
}

} // namespace scx

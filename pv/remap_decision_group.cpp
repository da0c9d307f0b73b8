/*
 * Tracks routed channels as decisions that move from a live list to a draining list and are then
 * deleted. A ticket opened before routing carries two generation counters, and recording compares
 * them with the current ones to keep or revoke the channel. A live decision ends when its channel
 * is revoked, either by the channel itself or through the group, and it drains first if requests
 * are still in flight. Open tickets, live decisions and draining decisions all keep the group from
 * being empty.
 */
#include "pv/remap_decision_group.h"

namespace pv {

using Impl = RemapDecisionGroup::RemapDecisionGroup_Impl;

namespace {

// Holds the implementation alive across calls that may destroy its group, also when they throw.
class ImplReference {
public:
    explicit ImplReference(Impl* impl) : impl_(impl) { impl_->addRef(); }
    ~ImplReference() { impl_->release(); }
    ImplReference(const ImplReference&) = delete;
    ImplReference& operator=(const ImplReference&) = delete;

private:
    Impl* impl_;
};

} // namespace

// ---- Decisions ----

template <class T> Impl::DecisionList<T>::Decision::~Decision() {
    // At most one of the two pointers is set; code that has already left an observer list clears
    // its pointer before deleting.
    if (channel) channel->removeObserver(asObserver());
    if (drainingChannel) drainingChannel->removeDestroyedAndEmptyObserver(asDestroyedObserver());
}

template <class T> void Impl::DecisionList<T>::Decision::channelRevoked(Channel<T>* c) {
    // The channel has already taken this decision off its observer list.
    DecisionList* owner = list;
    channel = nullptr;
    owner->live.unlink(this);
    if (c->hasRequestsInFlight()) {
        owner->startDraining(this, c);
        return;
    }
    Impl* impl = owner->impl;
    // onEmpty may destroy the group, so the implementation is held until notifyIfEmpty has
    // returned.
    ImplReference hold(impl);
    delete this;
    impl->notifyIfEmpty();
}

template <class T> void Impl::DecisionList<T>::Decision::channelDestroyedAndEmpty(Channel<T>*) {
    DecisionList* owner = list;
    drainingChannel = nullptr;
    owner->draining.unlink(this);
    Impl* impl = owner->impl;
    ImplReference hold(impl);
    delete this;
    impl->notifyIfEmpty();
}

// ---- Decision lists ----

template <class T> typename Impl::DecisionList<T>::Decision* Impl::DecisionList<T>::makeLive(Channel<T>* c) {
    auto* d = new Decision(this);
    d->channel = c;
    try {
        c->addObserver(d->asObserver());
    } catch (...) {
        // The observer was not added, so the destructor must not try to remove it.
        d->channel = nullptr;
        delete d;
        throw;
    }
    live.pushBack(d);
    return d;
}

template <class T> void Impl::DecisionList<T>::record(Channel<T>* c, Ticket ticket) {
    // Closed first, so that the emptiness checks below no longer count this ticket.
    --impl->pendingDecisions;
    // Example: a ticket taken at revokeGeneration 3 is stale once revokeAll has raised the counter
    // to 4.
    const bool stale = ticket.revokeGeneration != impl->revokeGeneration;
    if (!c) {
        impl->notifyIfEmpty();
        return;
    }
    // markReset could not reach this channel, which was in neither list at the time of the reset.
    if (ticket.resetGeneration != impl->resetGeneration) ++c->routingGeneration;
    if (c->isValid() && !stale) {
        makeLive(c);
        return;
    }
    // The decision is outdated: the route must not be kept.
    ImplReference hold(impl);
    // Passing through the live list lets revokeDecision move the channel to draining, so the group
    // is not empty until its requests end.
    if (c->hasRequestsInFlight()) revokeDecision(makeLive(c));
    c->revoke(nullptr);
    impl->notifyIfEmpty();
}

template <class T> void Impl::DecisionList<T>::revokeDecision(Decision* d) {
    // Unlinked before calling out, so a nested revokeAllLive cannot pick the same decision again.
    live.unlink(d);
    Channel<T>* c = d->channel;
    // Keeps the channel alive for the in-flight check after the revocation.
    c->addRef();
    c->revoke(d->asObserver());
    d->channel = nullptr;
    if (c->hasRequestsInFlight()) {
        startDraining(d, c);
        c->release();
    } else {
        c->release();
        delete d;
    }
}

template <class T> void Impl::DecisionList<T>::markReset() {
    for (fs::IntrusiveList<Decision>* l : {&live, &draining})
        for (Decision* d = l->first(); d; d = l->next(d)) {
            if (d->channel) ++d->channel->routingGeneration;
            if (d->drainingChannel) ++d->drainingChannel->routingGeneration;
        }
}

template <class T> bool Impl::DecisionList<T>::busy() const {
    for (const fs::IntrusiveList<Decision>* l : {&live, &draining})
        for (Decision* d = l->first(); d; d = l->next(d))
            if ((d->channel && d->channel->hasRequestsInFlight()) ||
                (d->drainingChannel && d->drainingChannel->hasRequestsInFlight()))
                return true;
    return false;
}

template class Impl::DecisionList<AccessRead>;
template class Impl::DecisionList<AccessWrite>;

// ---- The implementation ----

void Impl::revokeAll() {
    ImplReference hold(this);
    readDecisions.revokeAllLive();
    writeDecisions.revokeAllLive();
    ++revokeGeneration;
}

void Impl::revokeAllForReset() {
    ImplReference hold(this);
    // Marking comes before revoking, because revocation deletes decisions and their channels could
    // then no longer be reached.
    readDecisions.markReset();
    writeDecisions.markReset();
    ++resetGeneration;
    revokeAll();
}

// ---- The group ----

RemapDecisionGroup::RemapDecisionGroup() : impl(new RemapDecisionGroup_Impl(this)) {}

RemapDecisionGroup::~RemapDecisionGroup() {
    RemapDecisionGroup_Impl* i = impl;
    i->revokeAll();
    // Registrations may keep the implementation longer than the group; a null group stops
    // notifyIfEmpty from calling it.
    i->group = nullptr;
    i->release();
}

RemapDecisionGroup::Ticket RemapDecisionGroup::openDecision() {
    // Each ticket must be recorded once, even with a null channel, or isEmpty stays false.
    ++impl->pendingDecisions;
    return {impl->resetGeneration, impl->revokeGeneration};
}

RemapDecisionGroup::Registration RemapDecisionGroup::addRef() {
    return Registration(impl, openDecision());
}

// The group may be destroyed by the callbacks below: work on the implementation only.
void RemapDecisionGroup::recordDecision(Channel<AccessRead>* channel, Ticket ticket) {
    impl->readDecisions.record(channel, ticket);
}

void RemapDecisionGroup::recordDecision(Channel<AccessWrite>* channel, Ticket ticket) {
    impl->writeDecisions.record(channel, ticket);
}

void RemapDecisionGroup::revokeAll() {
    impl->revokeAll();
}

void RemapDecisionGroup::revokeAllForReset() {
    impl->revokeAllForReset();
}

bool RemapDecisionGroup::isEmpty() const {
    return impl->isEmpty();
}

bool RemapDecisionGroup::hasBusyChannels() const {
    return impl->busy();
}

} // namespace pv

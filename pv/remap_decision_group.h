#pragma once
// A remap decision group records the channels routed while a routing component was consulted, so
// that its owner can revoke all of them together when the decision stops being true.  A ticket
// taken before the decision tells the group at recording time whether it was revoked or reset
// meanwhile; a channel routed by an outdated decision is revoked at once.
//
// Revocation calls out to channel observers, which may record decisions, revoke others or destroy
// the group: the shared implementation is reference counted and survives a revocation that
// destroys its group, and the revocation loops restart from the current first decision.

#include "framework/util/intrusive_list.h"
#include "pv/pv_channel.h"

#include <cstdint>

namespace pv {

class RemapDecisionGroup {
public:
    struct Ticket {
        uint64_t resetGeneration;
        uint64_t revokeGeneration;
    };

    class RemapDecisionGroup_Impl;
    class Registration;

    RemapDecisionGroup();
    RemapDecisionGroup(const RemapDecisionGroup&) = delete;
    RemapDecisionGroup& operator=(const RemapDecisionGroup&) = delete;
    // Revokes what the group still records; draining decisions go with the implementation.
    virtual ~RemapDecisionGroup();

    // Runs when the group has become empty (no decisions, no open ticket).
    virtual void onEmpty() {}

    // Opens a ticket; call before the routing decision is taken.
    Ticket openDecision();
    // Closes the ticket: keeps the channel as a live decision, or revokes it at once when the
    // ticket is stale or the channel no longer valid.  A null channel only closes the ticket.
    void recordDecision(Channel<AccessRead>* channel, Ticket ticket);
    void recordDecision(Channel<AccessWrite>* channel, Ticket ticket);
    // A ticket that also keeps the implementation alive until it is recorded, for a decision that
    // may outlive the group (a remap request holds it across the controller's call).
    Registration addRef();
    // Revokes every live decision; the group stays usable and older tickets become stale.
    void revokeAll();
    // Marks every recorded channel as reset (requests in flight end with RESET_OCCURRED), then
    // revokes as revokeAll.
    void revokeAllForReset();

    bool isEmpty() const;
    bool hasBusyChannels() const;

    RemapDecisionGroup_Impl* impl;
};

class RemapDecisionGroup::RemapDecisionGroup_Impl
    : public fs::ReferenceCounter<RemapDecisionGroup::RemapDecisionGroup_Impl, unsigned int, false> {
public:
    template <class T> class DecisionList {
    public:
        class Decision : public fs::list_mixin<Decision, int, true>,
                         private Channel<T>::Observer,
                         private Channel<T>::DestroyedAndEmptyObserver {
        public:
            explicit Decision(DecisionList* owner) : list(owner) {}
            ~Decision() override;

            typename Channel<T>::Observer* asObserver() { return this; }
            typename Channel<T>::DestroyedAndEmptyObserver* asDestroyedObserver() { return this; }

            DecisionList* const list;
            Channel<T>* channel = nullptr;         // while live
            Channel<T>* drainingChannel = nullptr; // while draining

        private:
            void channelRevoked(Channel<T>* c) override;
            void channelDestroyedAndEmpty(Channel<T>* c) override;
        };

        explicit DecisionList(RemapDecisionGroup_Impl* owner) : impl(owner) {}

        RemapDecisionGroup_Impl* const impl;
        fs::IntrusiveList<Decision> live;
        fs::IntrusiveList<Decision> draining;

        void record(Channel<T>* channel, Ticket ticket);
        // Revokes one live decision on its channel; it drains or is deleted.
        void revokeDecision(Decision* d);
        void revokeAllLive() {
            while (Decision* d = live.first())
                revokeDecision(d);
        }
        void markReset();
        bool empty() const { return live.empty() && draining.empty(); }
        bool busy() const;

    private:
        // Appends a live decision on the channel.
        Decision* makeLive(Channel<T>* channel);
        // The decision's channel has requests in flight: wait for it to drain.
        void startDraining(Decision* d, Channel<T>* c) {
            d->drainingChannel = c;
            c->addDestroyedAndEmptyObserver(d->asDestroyedObserver());
            draining.pushBack(d);
        }
    };

    RemapDecisionGroup_Impl(RemapDecisionGroup* owner)
        : group(owner), readDecisions(this), writeDecisions(this) {}
    virtual ~RemapDecisionGroup_Impl() = default;
    virtual void destroy() { delete this; }

    void revokeAll();
    void revokeAllForReset();
    bool isEmpty() const { return pendingDecisions == 0 && readDecisions.empty() && writeDecisions.empty(); }
    bool busy() const { return readDecisions.busy() || writeDecisions.busy(); }
    // onEmpty of the group, when it still exists and is empty.
    void notifyIfEmpty() {
        if (group && isEmpty()) group->onEmpty();
    }

    RemapDecisionGroup* group;
    uint64_t resetGeneration = 0;
    uint64_t revokeGeneration = 0;
    int32_t pendingDecisions = 0;
    DecisionList<AccessRead> readDecisions;
    DecisionList<AccessWrite> writeDecisions;
};

// An open decision of a group: records one channel (or nothing) exactly once; an unrecorded
// registration closes its ticket when it goes.
class RemapDecisionGroup::Registration {
public:
    Registration(RemapDecisionGroup_Impl* impl, Ticket ticket) : impl_(impl), ticket_(ticket) {
        impl_->addRef();
    }
    Registration(Registration&& o) noexcept : impl_(o.impl_), ticket_(o.ticket_) { o.impl_ = nullptr; }
    Registration& operator=(Registration&&) = delete;
    Registration(const Registration&) = delete;
    ~Registration() { record(static_cast<Channel<AccessRead>*>(nullptr)); }

    void record(Channel<AccessRead>* channel) { close(&RemapDecisionGroup_Impl::readDecisions, channel); }
    void record(Channel<AccessWrite>* channel) { close(&RemapDecisionGroup_Impl::writeDecisions, channel); }
    bool isOpen() const { return impl_ != nullptr; }

private:
    template <class T>
    void close(RemapDecisionGroup_Impl::DecisionList<T> RemapDecisionGroup_Impl::*list, Channel<T>* channel) {
        RemapDecisionGroup_Impl* impl = impl_;
        if (!impl) return;
        impl_ = nullptr;
        // Recording may destroy the group; the implementation stays until this reference goes.
        struct Release {
            RemapDecisionGroup_Impl* impl;
            ~Release() { impl->release(); }
        } release{impl};
        (impl->*list).record(channel, ticket_);
    }

    RemapDecisionGroup_Impl* impl_;
    Ticket ticket_;
};

// A group of the memory protection engine's page map, tagged with its physical address space.
class PAS_RemapDecisionGroup : public RemapDecisionGroup {
public:
    ~PAS_RemapDecisionGroup() override = default;
    uint8_t pas = 255; // unassigned
};

} // namespace pv

#pragma once
// The registration side of channel handlers: every handler a router creates is listed by its
// owner (the router) and by the intermediary it routes through, so that either can reach all of
// them (bus-map changes and resets from the router, the intermediary's end).  Entry indices stay
// stable for a handler's life: a freed entry holds an odd link to the previously freed one and is
// reused first.

#include "framework/util/fixed_vector.h"

#include <cstddef>
#include <cstdint>

namespace pv {

class ChannelHandlerBase {
public:
    class Observer {
    public:
        static constexpr uint64_t kNoFreeEntry = ~uint64_t(0);

        Observer() = default;
        Observer(const Observer&) = delete;
        Observer& operator=(const Observer&) = delete;
        // Releases the list only; the handlers are not told.
        virtual ~Observer() = default;
        // A request through one of the handlers crossed a reset (flags: master side, interconnect,
        // slave side).
        virtual void reportPotentialDeadlock(bool /*masterSideReset*/, bool /*interconnectReset*/,
                                             bool /*slaveSideReset*/) {}

        uint64_t registerHandler(ChannelHandlerBase* handler);
        void unregisterHandler(uint64_t index);

        // Calls f(handler) for every registered handler in entry order; f may register and
        // unregister handlers (the size is read again after every call).
        template <class F> void forEachHandler(F f) {
            for (size_t i = 0; i < handlers.size(); ++i) {
                const uintptr_t entry = handlers[i];
                if (!(entry & 1)) f(reinterpret_cast<ChannelHandlerBase*>(entry));
            }
        }
        size_t entryCount() const { return handlers.size(); }
        size_t liveCount() const { return handlers.size() - size_t(freeCount); }
        // The handler of an entry, null for a free one.
        ChannelHandlerBase* handlerAt(size_t index) const {
            const uintptr_t entry = handlers[index];
            return (entry & 1) ? nullptr : reinterpret_cast<ChannelHandlerBase*>(entry);
        }

        // Handler addresses are even; a free entry holds 2 x (index of the next free entry) + 1,
        // the chain ending in kNoFreeEntry.
        vk::FixedVector<uintptr_t, 4> handlers;
        uint64_t freeHead = kNoFreeEntry;
        uint64_t freeCount = 0;

    private:
        void clearAll();
    };

    // Registers in the owner's list, then in the intermediary's (when given).
    ChannelHandlerBase(Observer* owner, Observer* intermediary);
    ChannelHandlerBase(const ChannelHandlerBase&) = delete;
    ChannelHandlerBase& operator=(const ChannelHandlerBase&) = delete;
    virtual ~ChannelHandlerBase();

    // The intermediary is going away: forget it and end the route through it.
    virtual void intermediaryDestroyed() = 0;
    // The owner's downstream bus map changed over [base, base + size - 1].
    virtual void busMapChanged(uint64_t base, uint64_t size) = 0;
    // The owner was reset.
    virtual void noteReset() = 0;

    Observer* ownerObserver;
    uint64_t ownerEntry = 0;
    Observer* intermediaryObserver;
    uint64_t intermediaryEntry = 0;

protected:
    // Leaves the intermediary's list (once).
    void leaveIntermediary() {
        if (Observer* o = intermediaryObserver) {
            intermediaryObserver = nullptr;
            o->unregisterHandler(intermediaryEntry);
        }
    }
};

} // namespace pv

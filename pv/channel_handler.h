#pragma once
// Channel handlers splice a transaction intermediary into a route.  The handler ends the
// requester's channel (the upstream channel), so every later request of that channel reaches it
// without a new remap decision; it hands each request to the intermediary together with itself as
// the generator through which the intermediary lets the request go on, and forwards it in a channel
// of its own (the downstream channel), built by the first request and kept while it is good.
//
// The handler keeps the two channels consistent: the upstream channel covers no more than the
// downstream route, a broken downstream route ends the upstream one, direct-access revocations
// travel upward, resets are counted on both sides, and a channel built while the bus map changed
// or a reset happened is not kept.  All of it is re-entrant: a forwarded request may, further down,
// change the bus map, reset the owner or send another request through this very handler.

#include "pv/channel_handler_base.h"
#include "pv/pv_channel.h"
#include "pv/remap_request.h"

#include <cstdint>

namespace pv {

template <class T> class ChannelHandler;

// What an intermediary is handed with each request of a route.  The two channel handlers are the
// only generators, so forwarding, once per request, calls the right one directly.
class RemapContextTransactionGenerator : public RemapRequestAttributes {
public:
    // Sends the (possibly changed) request on.  Unless keepDirectAccess, the requester gets no
    // direct-access window.
    Tx_Result forwardRequest(uint64_t address, AccessBeatIterator* access, bool keepDirectAccess);
    // Keep the generator beyond a call, and let it go.
    virtual void acquire() = 0;
    virtual void release() = 0;

    // The attributes of the route as the decision left them.
    TransactionAttributes attributes;

private:
    friend class ChannelHandler<AccessRead>;
    friend class ChannelHandler<AccessWrite>;
    explicit RemapContextTransactionGenerator(bool forReads) : forReads_(forReads) {}
    virtual ~RemapContextTransactionGenerator() = default;

    const bool forReads_; // which of the two handlers this is
};

template <class T>
class ChannelHandler final : public Channel<T>::Handler,
                             public Channel<T>::Observer,
                             public Channel<T>::DestroyedAndEmptyObserver,
                             public BusMasterObserver,
                             public RemapContextTransactionGenerator,
                             public ChannelHandlerBase {
public:
    using ChannelT = Channel<T>;
    using HandlerT = typename Channel<T>::Handler;

    // The provisional handler of the downstream channels: sends out of the decided output.
    class forward_downstream_handler_t : public HandlerT {
    public:
        explicit forward_downstream_handler_t(HandlerT* output) : target(output) {}
        Tx_Result handleRequest(DownstreamRequest<T>* r) override { return target->handleRequest(r); }
        HandlerT* const target;
    };

    // `target` sends a request out of the decided output; `intermediaryState` is the
    // intermediary's handler list.  Two references: the creator's and the upstream channel's.
    ChannelHandler(ChannelHandlerBase::Observer* owner, ChannelHandlerBase::Observer* intermediaryState,
                   HandlerT* target, ChannelT* upstreamChannel, const RemapRequest& remapRequest);

    // Called once by the creator, right after it sent the first request through the handler.
    void activate();

    // No reference of its own for the call: the handler is only ever reached as the end of its
    // upstream channel, whose request in flight holds back the notice that would drop the
    // channel's reference (and the creator holds one through the first request).
    Tx_Result handleRequest(DownstreamRequest<T>* r) override {
        if (RemapTransactionIntermediary* i = intermediary)
            return ChannelT::kIsRead ? i->handleReadRequest(r->address, r->access, this)
                                     : i->handleWriteRequest(r->address, r->access, this);
        return forwardWithoutWindow(r->address, r->access);
    }
    Tx_Result forwardRequest(uint64_t address, AccessBeatIterator* access, bool keepDirectAccess) {
        return keepDirectAccess ? forwardOtherRequest(address, access, true)
                                : forwardWithoutWindow(address, access);
    }
    // forwardRequest(address, access, false): the kept route when it covers the address.
    Tx_Result forwardWithoutWindow(uint64_t address, AccessBeatIterator* access);
    // forwardRequest's other cases: a new or rebuilt route, direct access kept, an abort latched.
    Tx_Result forwardOtherRequest(uint64_t address, AccessBeatIterator* access, bool keepDirectAccess);

    void acquire() override {
        ++refCount;
        if (addressIndependent) abortLatched = true;
    }
    void release() override {
        if (--refCount == 0) delete this;
    }

    void channelDestroyedAndEmpty(ChannelT* channel) override;
    void channelRevoked(ChannelT* channel) override;
    void channelsInvalidated(uint64_t first, uint64_t last) override;
    void potentialDeadlock(bool masterSideReset, bool interconnectReset, bool slaveSideReset) override;

    void intermediaryDestroyed() override;
    void busMapChanged(uint64_t base, uint64_t size) override;
    void noteReset() override;

    enum State : int32_t { Created = 0, UpstreamGoneEarly = 1, Active = 2 };

    forward_downstream_handler_t forwarder;
    ChannelT* upstream;             // not owned; null once destroyed and empty
    ChannelT* downstream = nullptr; // one reference owned
    AddressRange range;             // what the upstream channel was narrowed to (after the remap)
    RemapTransactionIntermediary* intermediary;
    int32_t state = Created;
    int32_t busMapChangeCount = 0;
    int32_t resetCount = 0;
    vk::FixedVector<ChannelT*, 4> pendingRevoked; // revoked while a request was still building them
    bool abortLatched = false;
    int32_t refCount = 2;

private:
    ~ChannelHandler() override;

    // A channel of this handler's own, with a reference for the call and one to keep.
    ChannelT* buildChannel() {
        ChannelT* c = ChannelT::create(&forwarder, attributes);
        c->addRef();
        c->addObserver(this);
        return c;
    }
    // After a request that left `c` other than the downstream channel: keep or drop it.
    void settleRoute(ChannelT* c, bool built, int32_t busMapSnapshot, int32_t resetSnapshot,
                     AccessBeatIterator* access);
    // The rest of a kept route's request after which `c` was dropped or reset; holds the
    // request's reference to `c`.  Kept out of line, away from the common case.
    __attribute__((noinline)) Tx_Result finishChangedRouteRequest(ChannelT* c, AccessBeatIterator* access,
                                                                  Tx_Result result);
    void endedForIntermediary() {
        if (RemapTransactionIntermediary* i = intermediary) i->remapContextEnded(this);
    }
};

// ---- Implementation ----

namespace detail {

// No direct-access window is asked for.  The window fields are left alone: whatever the route
// hands back is dropped once the request returns.
inline void withdrawWindowRequest(AccessBeatIterator* a) {
    a->directAccessRequested = 0;
    a->claim = 0;
}

inline bool contains(AddressRange outer, AddressRange inner) {
    return !outer.empty() && outer.first <= inner.first && inner.last <= outer.last;
}

} // namespace detail

template <class T>
Tx_Result ChannelHandler<T>::forwardWithoutWindow(uint64_t address, AccessBeatIterator* access) {
    // The handler lives through the call: its upstream channel has the request in flight, or the
    // caller holds a reference (the creator, or acquire()).
    ChannelT* c = downstream;
    // The common case first: the kept route, an address it covers.
    if (__builtin_expect(c && !abortLatched && address >= c->upstream.first && address <= c->upstream.last,
                         1)) {
        detail::withdrawWindowRequest(access);
        DownstreamRequest<T> r(address - c->upstream.first + c->downstream.first, access, c,
                               typename DownstreamRequest<T>::MarkedDelivered());
        // The window is dropped below whatever the route hands back: the channel need not settle it.
        Tx_Result result;
        if (__builtin_expect(c->sendOwnedRequest(
                                 &r, [this, c] { return downstream == c; }, result),
                             1)) {
            access->dropWindowAndClaim();
            return result;
        }
        return finishChangedRouteRequest(c, access, result);
    }
    return forwardOtherRequest(address, access, false);
}

extern template class ChannelHandler<AccessRead>;
extern template class ChannelHandler<AccessWrite>;

inline Tx_Result RemapContextTransactionGenerator::forwardRequest(uint64_t address,
                                                                  AccessBeatIterator* access,
                                                                  bool keepDirectAccess) {
    if (forReads_)
        return static_cast<ChannelHandler<AccessRead>*>(this)->forwardRequest(address, access,
                                                                              keepDirectAccess);
    return static_cast<ChannelHandler<AccessWrite>*>(this)->forwardRequest(address, access, keepDirectAccess);
}

} // namespace pv

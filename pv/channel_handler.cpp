/*
 * Passes the requests of one upstream channel through an intermediary and on down a route that the
 * handler builds and owns. The intermediary calls back into the forwarding methods, which send on
 * the kept channel or a new one and then let settleRoute decide what to keep. Notices can arrive
 * while a request is in flight, so the callbacks only record what happened, in the counters,
 * pendingRevoked and a cleared downstream pointer, and settleRoute reads these after the request
 * returns.
 */
#include "pv/channel_handler.h"

namespace pv {

// Every revocation here is a full one (Channel::revoke: observers told, handlers and ranges gone,
// under a reference of its own): nothing may reach this handler through a revoked channel, no
// window is granted from it, and an observer may drop the channel's last reference meanwhile.

template <class T>
ChannelHandler<T>::ChannelHandler(ChannelHandlerBase::Observer* owner,
                                  ChannelHandlerBase::Observer* intermediaryState, HandlerT* target,
                                  ChannelT* upstreamChannel, const RemapRequest& remapRequest)
    : RemapContextTransactionGenerator(ChannelT::kIsRead), ChannelHandlerBase(owner, intermediaryState),
      forwarder(target), upstream(upstreamChannel), intermediary(remapRequest.intermediary) {
    static_cast<RemapRequestAttributes&>(*this) = remapRequest;
    attributes = *remapRequest.channelAttributes;
    // Should this fail, the base's destructor undoes the registrations.
    upstreamChannel->addDestroyedAndEmptyObserver(this);
}

// Each pointer is cleared before its channel is touched, so a callback that re-enters finds no
// channel to use or release a second time.
template <class T> ChannelHandler<T>::~ChannelHandler() {
    if (ChannelT* u = upstream) {
        // Without its notices: this handler is going.
        upstream = nullptr;
        // Must come before the revoke: the destroyed-and-empty notice would call release() on a
        // handler already being destroyed.
        u->removeDestroyedAndEmptyObserver(this);
        u->revoke(nullptr);
    }
    if (ChannelT* d = downstream) {
        downstream = nullptr;
        d->removeBusMasterObserver(this);
        d->revoke(this);
        d->release();
    }
    pendingRevoked.clear();
}

template <class T>
Tx_Result ChannelHandler<T>::forwardOtherRequest(uint64_t address, AccessBeatIterator* access,
                                                 bool keepDirectAccess) {
    // Set by acquire() on an address-independent route; from then on nothing is sent and each
    // forward answers ABORT.
    if (abortLatched) return ABORT;
    if (!keepDirectAccess) detail::withdrawWindowRequest(access);
    ChannelT* c = downstream;
    bool built = false;
    // An address the kept route does not cover must not be sent down it.
    if (c && (address < c->upstream.first || address > c->upstream.last)) c = nullptr;
    if (c) {
        // The call's own reference: the request may revoke the kept route, and channelRevoked then
        // drops the handler's reference while c is still in use here.
        c->addRef();
    } else {
        c = buildChannel();
        built = true;
    }
    // Taken before sending, so that settleRoute can tell whether the bus map changed or a reset
    // came during the request.
    const int32_t busMapSnapshot = busMapChangeCount, resetSnapshot = resetCount;
    // Rebases the address: with upstream starting at 0x8000 and downstream at 0x20000, 0x8010 goes
    // out as 0x20010.
    DownstreamRequest<T> r(address - c->upstream.first + c->downstream.first, access, c);
    const Tx_Result result = c->sendRequest(&r, !keepDirectAccess);
    if (downstream != c) settleRoute(c, built, busMapSnapshot, resetSnapshot, access);
    if (!keepDirectAccess) access->dropBothSides();
    c->release();
    return result;
}

template <class T>
Tx_Result ChannelHandler<T>::finishChangedRouteRequest(ChannelT* c, AccessBeatIterator* access,
                                                       Tx_Result result) {
    // The zero snapshots are never compared, because settleRoute returns before its adoption test
    // when built is false.
    if (downstream != c) settleRoute(c, false, 0, 0, access);
    access->dropBothSides();
    c->release();
    return result;
}

template <class T> void ChannelHandler<T>::activate() {
    // The upstream channel ended during the first request; the notice to the intermediary was held
    // back until now.
    if (state == UpstreamGoneEarly) endedForIntermediary();
    state = Active;
    ChannelT* u = upstream;
    if (!u) return;
    if (downstream && downstream->handlerState != ChannelT::NoRoute)
        range = downstream->upstream;
    else {
        // Without a usable route only the 4 KiB page is promised: a base of 0x12345 gives 0x12000
        // to 0x12FFF.
        const uint64_t page = remappedPageBase & ~uint64_t(0xFFF);
        range = {page, page | 0xFFF};
    }
    if (!u->upstream.empty()) u->restrictRange({range.first, range.last, range.first});
}

template <class T>
void ChannelHandler<T>::settleRoute(ChannelT* c, bool built, int32_t busMapSnapshot, int32_t resetSnapshot,
                                    AccessBeatIterator* access) {
    // noteReset reaches only the channel in downstream, so a channel still being built gets its
    // generation step here.
    if (built && resetCount != resetSnapshot) ++c->masterGeneration;
    // Done on each path, so that no pointer to c stays in the list after c is released.
    const bool wasPending = pendingRevoked.removeFirst(c);
    if (!built) {
        // The kept route was dropped during the request.
        c->revoke(this);
        access->dropBothSides();
        return;
    }
    // An existing downstream also rules adoption out: a channel built for an address outside the
    // kept route serves that one request and is dropped.
    const bool adopt = !wasPending && !downstream && c->handlerState != ChannelT::NoRoute &&
                       busMapChangeCount == busMapSnapshot && resetCount == resetSnapshot;
    if (!adopt) {
        // Drops the reference meant for keeping; the caller still holds the one for the call, so c
        // stays valid below.
        c->release();
        c->revoke(this);
        access->dropBothSides();
        return;
    }
    downstream = c;
    c->addBusMasterObserver(this);
    // A rebuilt route that no longer covers what the upstream channel was promised ends it.
    if (upstream && !range.empty() && !detail::contains(c->upstream, range)) upstream->revoke(nullptr);
}

// Before activate() the creator is still inside the first request, so the end is only noted in
// state.
template <class T> void ChannelHandler<T>::channelDestroyedAndEmpty(ChannelT*) {
    if (state == Active)
        endedForIntermediary();
    else
        state = UpstreamGoneEarly;
    upstream = nullptr;
    // Gives up the upstream channel's reference and may delete this handler, so it must stay last.
    release();
}

template <class T> void ChannelHandler<T>::channelRevoked(ChannelT* channel) {
    if (channel != downstream) {
        // Not the kept route, so possibly one still being built; settleRoute finds it here and
        // refuses to adopt it.
        pendingRevoked.push_back(channel);
        return;
    }
    downstream = nullptr;
    channel->release();
}

template <class T> void ChannelHandler<T>::channelsInvalidated(uint64_t first, uint64_t last) {
    ChannelT* u = upstream;
    if (!u || !u->directAccessHandedOut || u->upstream.empty() || first > last || u->downstream.empty())
        return;
    // Clips to the upstream channel's output side, then maps back to its input side. With upstream
    // 0x1000 to 0x1FFF and downstream 0x5000 to 0x5FFF, a change of 0x5800 to 0x6FFF is reported
    // as 0x1800 to 0x1FFF.
    const AddressRange n = AddressRange::intersect({first, last}, u->downstream);
    if (n.empty()) return;
    const AddressRange up{n.first - u->downstream.first + u->upstream.first,
                          n.last - u->downstream.first + u->upstream.first};
    if (up.empty()) return;
    // An observer may drop the channel's last reference during the walk.
    u->addRef();
    u->busMasterObservers.walk([&](BusMasterObserver* o) { o->channelsInvalidated(up.first, up.last); });
    u->release();
}

template <class T> void ChannelHandler<T>::potentialDeadlock(bool m, bool i, bool s) {
    if (ChannelHandlerBase::Observer* o = intermediaryObserver) o->reportPotentialDeadlock(m, i, s);
    if (ChannelHandlerBase::Observer* o = ownerObserver) o->reportPotentialDeadlock(m, i, s);
}

template <class T> void ChannelHandler<T>::intermediaryDestroyed() {
    // The last reference is gone and the destructor is already running.
    if (refCount == 0) return;
    intermediary = nullptr;
    leaveIntermediary();
    // Comes last, since ending the upstream channel can release the final reference to this
    // handler.
    if (ChannelT* u = upstream) u->revoke(nullptr);
}

template <class T> void ChannelHandler<T>::busMapChanged(uint64_t base, uint64_t size) {
    // Counted whatever the range, so a channel being built during any change is not kept.
    ++busMapChangeCount;
    if (size == 0 || base + (size - 1) < base) return; // nothing, or wraps past the top
    const AddressRange changed{base, base + (size - 1)};
    ChannelT* d = downstream;
    // downstream is not cleared here; the revocation comes back through channelRevoked, which does
    // that.
    if (d && !AddressRange::intersect(d->upstream, changed).empty()) d->revoke(nullptr);
}

template <class T> void ChannelHandler<T>::noteReset() {
    if (upstream) ++upstream->slaveGeneration;
    ++resetCount;
    if (downstream) ++downstream->masterGeneration;
}

// The header declares these two instantiations extern, so the member bodies defined here exist for
// these types alone.
template class ChannelHandler<AccessRead>;
template class ChannelHandler<AccessWrite>;

} // namespace pv

#pragma once
// Channels: the reference-counted, recorded route of one master's requests for one attribute
// record and address range, and the requests that travel down them.  The first request on a fresh
// channel takes the long way through the routing components, which narrow the channel and add
// their handlers; later requests go straight to the first handler.
//
// Everything here runs on the simulation thread and is re-entrant rather than locked: a handler or
// observer may revoke, narrow or release the channel, or add and remove observers, before it
// returns.  Lists walked meanwhile keep holes (vk::FixedVector), requests in flight are counted,
// and the three reset generations turn a request that crossed a reset into RESET_OCCURRED.

#include "framework/util/fixed_vector.h"
#include "pv/pv_transaction.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace pv {

template <class T> class Channel;

// The requesting master's observer of a channel, told of revoked ranges and possible deadlocks.
class BusMasterObserver {
public:
    // The cached channels of the upstream range [first, last] were revoked.
    virtual void channelsInvalidated(uint64_t first, uint64_t last) = 0;
    // A request crossed a reset; the flags say which generations moved.
    virtual void potentialDeadlock(bool masterSideReset, bool interconnectReset, bool slaveSideReset) = 0;
    virtual ~BusMasterObserver() = default;
};

// A channel's three reset generations, kept in one aligned word of their own so that a request
// snapshots them with one load and compares them with one comparison.
struct alignas(8) ChannelGenerations {
    uint16_t masterGeneration = 0;
    uint16_t routingGeneration = 0; // interconnect resets (remap decision groups)
    uint16_t slaveGeneration = 0;
    uint16_t spareGeneration = 0; // fills the word so that nothing else shares it; never changed

    uint64_t generationWord() const {
        uint64_t w;
        std::memcpy(&w, this, sizeof w);
        return w;
    }
    static ChannelGenerations fromWord(uint64_t w) {
        uint16_t f[4];
        std::memcpy(f, &w, sizeof f);
        ChannelGenerations g;
        g.masterGeneration = f[0];
        g.routingGeneration = f[1];
        g.slaveGeneration = f[2];
        g.spareGeneration = f[3];
        return g;
    }
};
static_assert(sizeof(ChannelGenerations) == sizeof(uint64_t) &&
                  offsetof(ChannelGenerations, routingGeneration) == 2 &&
                  offsetof(ChannelGenerations, slaveGeneration) == 4 &&
                  offsetof(ChannelGenerations, spareGeneration) == 6,
              "one word, fields in order");

template <class T> struct DownstreamRequest {
    uint64_t address = 0; // in the handlers' address space of the channel
    AccessBeatIterator* access = nullptr;
    Channel<T>* channel = nullptr;
    uint32_t delivered = 0; // set each time the request is handed to a channel's handler

    // Tags a request built for its one delivery through sendOwnedRequest, marked as it is built.
    struct MarkedDelivered {};

    DownstreamRequest() = default;
    DownstreamRequest(uint64_t a, AccessBeatIterator* acc, Channel<T>* ch)
        : address(a), access(acc), channel(ch) {}
    DownstreamRequest(uint64_t a, AccessBeatIterator* acc, Channel<T>* ch, MarkedDelivered)
        : address(a), access(acc), channel(storedApart(ch)), delivered(1) {}

    // Adds an intermediate handler to the route being built.
    void appendHandler(typename Channel<T>::Handler* handler);
    // Makes `handler` the end of the route and delivers the request to the channel's first handler.
    Tx_Result terminate(typename Channel<T>::Handler* handler);

private:
    // Keeps the compiler from pairing access and channel into one vector store: the handlers below
    // load them one at a time, and a load from half of a vector store is forwarded late.
    static Channel<T>* storedApart(Channel<T>* ch) {
        asm("" ::: "memory");
        return ch;
    }
};

template <class T> class Channel : public ChannelGenerations {
    static_assert(std::is_same<T, AccessRead>::value || std::is_same<T, AccessWrite>::value,
                  "a direction tag");

public:
    static constexpr bool kIsRead = std::is_same<T, AccessRead>::value;

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual Tx_Result handleRequest(DownstreamRequest<T>* request) = 0;
        // For handlers standing ahead of the route's end handler.
        virtual void routeTerminated(Channel* /*channel*/) {}
        virtual bool wantsPageMark() { return false; }
    };
    class Observer {
    public:
        virtual ~Observer() = default;
        // The channel no longer routes; forget it and do not touch it again.
        virtual void channelRevoked(Channel* channel) = 0;
        // The channel was narrowed; the old ranges are given.
        virtual void channelRangeChanged(Channel* /*channel*/, uint64_t /*oldUpstreamFirst*/,
                                         uint64_t /*oldUpstreamLast*/, uint64_t /*oldDownstreamFirst*/,
                                         uint64_t /*oldDownstreamLast*/) {}
    };
    class DestroyedAndEmptyObserver {
    public:
        virtual ~DestroyedAndEmptyObserver() = default;
        virtual void channelDestroyedAndEmpty(Channel* channel) = 0;
    };

    enum HandlerState : int32_t { NoRoute = 0, Provisional = 1, Terminated = 2 };
    struct RangeRestriction {
        uint64_t first;
        uint64_t last;
        uint64_t newDownstreamFirst;
    };

    AddressRange upstream;   // as the requester sends
    AddressRange downstream; // as the handlers see it
    // 24 entries, one per operation: bits 5:0 the operation sent on, bits 7:6 the response-flag mask.
    const uint8_t* operationTable = nullptr;
    vk::FixedVector<Handler*, 3> handlers;
    int32_t handlerState = NoRoute;
    TransactionAttributes attributes;
    uint64_t referenceWord = 0; // low half references, high half requests in flight
    vk::FixedVector<Observer*, 8> observers;
    vk::FixedVector<DestroyedAndEmptyObserver*, 1> destroyedAndEmptyObservers;
    vk::FixedVector<BusMasterObserver*, 2> busMasterObservers;
    // masterGeneration, routingGeneration and slaveGeneration come from ChannelGenerations.
    bool directAccessHandedOut = false;
    bool crossDirectionAllowed = true;
    uint64_t pageMark = 1;

    // A fresh channel: empty ranges, no route, no references.
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // A channel as its creator starts it: the whole address range in both views, the creator's
    // handler as the provisional route, the attributes copied, and the creator's reference.
    static Channel* create(Handler* creator, const TransactionAttributes& attrs) {
        Channel* c = new Channel;
        c->upstream = c->downstream = AddressRange::full();
        c->handlers.push_back(creator);
        c->handlerState = Provisional;
        c->attributes = attrs;
        c->referenceWord = 1;
        return c;
    }

    bool isValid() const { return !upstream.empty(); }
    bool hasRequestsInFlight() const { return (referenceWord >> 32) != 0; }
    uint32_t referenceCount() const { return uint32_t(referenceWord); }

    void addRef() { ++referenceWord; }
    // Drops one reference; the channel is destroyed (after telling every observer) when neither
    // references nor requests in flight remain.  True when it was destroyed.
    bool release() {
        --referenceWord;
        return destroyIfUnused();
    }

    // Delivers the request to the first handler; the caller holds a reference for the whole call.
    Tx_Result sendRequest(DownstreamRequest<T>* request, bool keepWindow);
    // sendRequest(request, true) for a caller whose own reference the request may take away, with a
    // request built MarkedDelivered (it is not marked again): one more reference goes out with it.
    // When `stillOwned()` holds afterwards and no reset came in between, both go back in one step
    // and true is answered; otherwise the extra reference stays with the caller, to release once it
    // has looked at the channel.
    template <class StillOwned>
    bool sendOwnedRequest(DownstreamRequest<T>* request, StillOwned stillOwned, Tx_Result& result);

    void restrictRange(const RangeRestriction& r);
    // Removes the two given parties silently, then revokes the channel for everybody else.
    void detach(Observer* exemptObserver, DestroyedAndEmptyObserver* exemptDestroyed);
    // Ends the route: observers are told (all but `exempt`), then the handlers and both ranges go.
    void revoke(Observer* exempt) {
        addRef();
        detach(exempt, nullptr);
        dropHandlers();
        upstream = downstream = AddressRange();
        release();
    }
    void dropHandlers() {
        handlers.clear();
        handlerState = NoRoute;
    }
    // Makes `handler` the end of the route; the handlers before it hear routeTerminated.
    void attachTerminalHandler(Handler* handler);

    void addObserver(Observer* o) { observers.push_back(o); }
    void removeObserver(Observer* o) { observers.removeFirst(o); }
    void compactObservers() { observers.compact(); }
    void addDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* o) {
        destroyedAndEmptyObservers.push_back(o);
    }
    void removeDestroyedAndEmptyObserver(DestroyedAndEmptyObserver* o) {
        destroyedAndEmptyObservers.removeFirst(o);
    }
    void addBusMasterObserver(BusMasterObserver* o) { busMasterObservers.push_back(o); }
    void removeBusMasterObserver(BusMasterObserver* o) { busMasterObservers.removeFirst(o); }

private:
    friend struct DownstreamRequest<T>;
    ~Channel() = default;

    bool destroyIfUnused() { return referenceWord == 0 && !destroying_ && destroy(); }
    // Kept out of line: the notices it sends may reach anything.
    __attribute__((noinline)) bool destroy() {
        destroying_ = true;
        detach(nullptr, nullptr);
        if (referenceWord != 0) { // an observer took the channel up again
            destroying_ = false;
            return false;
        }
        delete this;
        return true;
    }
    // Marks the request delivered and hands it over (deliverMarked).
    Tx_Result deliver(DownstreamRequest<T>* request) {
        request->delivered = 1;
        return deliverMarked(request);
    }
    // Operation translation around one delivery to the first handler.
    Tx_Result deliverMarked(DownstreamRequest<T>* request);
    // Kept out of line: a route with an operation table (the common route has none).
    __attribute__((noinline)) Tx_Result deliverTranslated(DownstreamRequest<T>* request);
    // Kept out of line: orphaned channels and requests that crossed a reset.
    // `before` is generationWord() as the request set out.
    __attribute__((noinline)) Tx_Result finishUnusualRequest(DownstreamRequest<T>* request, bool keepWindow,
                                                             Tx_Result result, uint64_t before);
    // A request crossed a reset (the generations moved from `before`): the possible deadlock is
    // reported, and RESET_OCCURRED is the answer.  The caller holds a reference.
    __attribute__((noinline)) Tx_Result resetDuringRequest(uint64_t before);
    void settleWindow(AccessBeatIterator* access);
    __attribute__((noinline)) void settleGrantedWindow(AccessBeatIterator* access);

    bool destroying_ = false;
};

// ---- Implementation ----

template <class T>
__attribute__((always_inline)) inline Tx_Result Channel<T>::deliverMarked(DownstreamRequest<T>* request) {
    // A route without handlers (revoked, or never built) has nobody to answer.
    if (__builtin_expect(!operationTable, 1))
        return __builtin_expect(!handlers.empty(), 1) ? handlers[0]->handleRequest(request) : DECODEABORT;
    return deliverTranslated(request);
}

template <class T> Tx_Result Channel<T>::deliverTranslated(DownstreamRequest<T>* request) {
    AccessBeatIterator* access = request->access;
    const ACEOperation original = access->operation;
    uint8_t mask = 3;
    if (uint32_t(original) < kNumACEOperations) {
        const uint8_t e = operationTable[uint32_t(original)];
        access->operation = ACEOperation(e & 0x3F);
        mask = uint8_t(e >> 6);
    }
    Handler* first = handlers.empty() ? nullptr : handlers[0];
    Tx_Result result = first ? first->handleRequest(request) : DECODEABORT;
    access->operation = original;
    if (!(mask & 1)) access->responseFlags &= uint8_t(~AccessHeader::kResponseBit2);
    if (!(mask & 2)) access->responseFlags &= uint8_t(~AccessHeader::kResponseBit3);
    return result;
}

template <class T>
__attribute__((always_inline)) inline Tx_Result Channel<T>::sendRequest(DownstreamRequest<T>* request,
                                                                        bool keepWindow) {
    const uint64_t before = generationWord();
    referenceWord += uint64_t(1) << 32;
    Tx_Result result = deliver(request);
    referenceWord -= uint64_t(1) << 32;
    // The common case stays inline: the channel still referenced and no reset meanwhile.
    if (__builtin_expect(referenceWord == 0 || before != generationWord(), 0))
        return finishUnusualRequest(request, keepWindow, result, before);
    if (!keepWindow) settleWindow(request->access);
    return result;
}

template <class T>
template <class StillOwned>
__attribute__((always_inline)) inline bool
Channel<T>::sendOwnedRequest(DownstreamRequest<T>* request, StillOwned stillOwned, Tx_Result& result) {
    constexpr uint64_t kRequestAndReference = (uint64_t(1) << 32) + 1;
    const uint64_t before = generationWord();
    referenceWord += kRequestAndReference;
    result = deliverMarked(request);
    if (__builtin_expect(stillOwned() && before == generationWord(), 1)) {
        // The caller's own reference remains: this cannot be the last one.
        referenceWord -= kRequestAndReference;
        return true;
    }
    // The extra reference keeps the channel: all that is left is a reset to note.
    referenceWord -= uint64_t(1) << 32;
    if (before != generationWord()) result = resetDuringRequest(before);
    return false;
}

template <class T>
Tx_Result Channel<T>::finishUnusualRequest(DownstreamRequest<T>* request, bool keepWindow, Tx_Result result,
                                           uint64_t before) {
    // Without a caller's reference the channel goes when this returns; keep it for the rest.
    const bool orphan = referenceWord == 0;
    if (orphan) addRef();
    if (before == generationWord()) {
        if (!keepWindow) settleWindow(request->access);
    } else {
        result = resetDuringRequest(before);
    }
    if (orphan) release();
    return result;
}

template <class T> Tx_Result Channel<T>::resetDuringRequest(uint64_t before) {
    const ChannelGenerations g = fromWord(before);
    const bool m = g.masterGeneration != masterGeneration, i = g.routingGeneration != routingGeneration,
               s = g.slaveGeneration != slaveGeneration;
    if (m != s || (!m && !s && i)) {
        addRef();
        busMasterObservers.walk([&](BusMasterObserver* o) { o->potentialDeadlock(m, i, s); });
        release();
    }
    return RESET_OCCURRED;
}

template <class T> inline void Channel<T>::settleWindow(AccessBeatIterator* a) {
    if (__builtin_expect(!(a->directAccessRequested && !a->windowEmpty()), 1)) {
        a->readHostPointer = a->writeHostPointer = nullptr;
        a->windowFirst = 1;
        a->windowLast = 0;
        a->tagWindow.reset();
        return;
    }
    settleGrantedWindow(a);
}

template <class T> void Channel<T>::settleGrantedWindow(AccessBeatIterator* a) {
    if (handlerState == NoRoute) {
        a->dropBothSides();
        return;
    }
    if (!crossDirectionAllowed) {
        if (kIsRead) {
            a->writeHostPointer = nullptr;
            a->writeDirectAllowed = 0;
            a->tagWindow.dropWriteHalf();
            if (!a->readHostPointer) a->tagWindow.reset();
        } else {
            a->readHostPointer = nullptr;
            a->readDirectAllowed = 0;
            a->tagWindow.dropReadHalf();
            if (!a->writeHostPointer) a->tagWindow.reset();
        }
    }
    const AddressRange n = AddressRange::intersect(a->window(), downstream);
    if (n.empty()) {
        // Rebasing an empty intersection could wrap into a non-empty window: grant nothing.
        a->dropBothSides();
        return;
    }
    const uint64_t skip = n.first - a->windowFirst;
    if (a->readHostPointer) a->readHostPointer += skip;
    if (a->writeHostPointer) a->writeHostPointer += skip;
    a->windowFirst = n.first - downstream.first + upstream.first;
    a->windowLast = n.last - downstream.first + upstream.first;
    a->tagWindow.clipToChannel(*this);
    if ((a->readHostPointer || a->writeHostPointer) && a->directAccessRequested && !a->windowEmpty())
        directAccessHandedOut = true;
}

template <class T> void Channel<T>::restrictRange(const RangeRestriction& r) {
    if (upstream.empty()) return;
    const AddressRange oldUp = upstream, oldDown = downstream;
    const AddressRange n = AddressRange::intersect(downstream, {r.first, r.last});
    upstream = {oldUp.first - oldDown.first + n.first, oldUp.first - oldDown.first + n.last};
    downstream = {n.first + (r.newDownstreamFirst - r.first), n.last + (r.newDownstreamFirst - r.first)};
    observers.walk([&](Observer* o) {
        o->channelRangeChanged(this, oldUp.first, oldUp.last, oldDown.first, oldDown.last);
    });
}

template <class T>
void Channel<T>::detach(Observer* exemptObserver, DestroyedAndEmptyObserver* exemptDestroyed) {
    if (exemptObserver) observers.removeAll(exemptObserver);
    if (exemptDestroyed) destroyedAndEmptyObservers.removeFirst(exemptDestroyed);
    while (!observers.empty())
        if (Observer* o = observers.takeLast()) o->channelRevoked(this);
    if (hasRequestsInFlight()) return;
    while (!destroyedAndEmptyObservers.empty())
        if (DestroyedAndEmptyObserver* o = destroyedAndEmptyObservers.takeLast())
            o->channelDestroyedAndEmpty(this);
}

template <class T> void Channel<T>::attachTerminalHandler(Handler* handler) {
    if (handlerState == Terminated && !handlers.empty())
        handlers.back() = handler;
    else if (handlerState == Provisional)
        handlers.clear(), handlers.push_back(handler);
    else
        handlers.push_back(handler);
    handlerState = Terminated;
    // The list may change under the notices; walk by index against its current size.
    for (size_t i = 0; i + 1 < handlers.size(); ++i)
        handlers[i]->routeTerminated(this);
}

// Hands the request to the handler after `self` in its channel, for a handler standing ahead of the
// route's end; a route that no longer holds `self` has nobody to pass it to.
template <class T>
Tx_Result passOnRequest(typename Channel<T>::Handler* self, DownstreamRequest<T>* request) {
    auto& handlers = request->channel->handlers;
    for (size_t i = 0; i + 1 < handlers.size(); ++i)
        if (handlers[i] == self) return handlers[i + 1]->handleRequest(request);
    return DECODEABORT;
}

template <class T> void DownstreamRequest<T>::appendHandler(typename Channel<T>::Handler* handler) {
    Channel<T>* c = channel;
    if (c->handlerState == Channel<T>::Provisional) {
        c->handlers.clear();
        c->handlerState = Channel<T>::NoRoute;
    }
    c->handlers.push_back(handler);
    if (handler->wantsPageMark()) c->pageMark = address & ~uint64_t(0xFFF);
}

template <class T> Tx_Result DownstreamRequest<T>::terminate(typename Channel<T>::Handler* handler) {
    Channel<T>* c = channel;
    const bool emptyAtStart = c->upstream.empty();
    c->attachTerminalHandler(handler);
    Tx_Result result = c->deliver(this);
    if (emptyAtStart) // narrowed to nothing: the route serves this request only
        c->dropHandlers();
    return result;
}

} // namespace pv

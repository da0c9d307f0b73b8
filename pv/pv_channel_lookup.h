#pragma once
// A bus master's per-direction channel cache and the channel lookup: per attribute record, the
// channels of the master ordered by address, found again by the address of the next request, and
// created (route and all) by the first request of a range.

#include "pv/pv_channel.h"

#include <map>
#include <memory>

namespace pv {

// The order of the attribute-keyed cache: flags, then the word of user flags and request class,
// then master id, then extended id.
struct TransactionAttributesLess {
    bool operator()(const TransactionAttributes& a, const TransactionAttributes& b) const {
        if (a.flags != b.flags) return a.flags < b.flags;
        const uint64_t wa = uint64_t(a.requestClass) << 32 | a.userFlags;
        const uint64_t wb = uint64_t(b.requestClass) << 32 | b.userFlags;
        if (wa != wb) return wa < wb;
        if (a.masterId != b.masterId) return a.masterId < b.masterId;
        return a.extendedId < b.extendedId;
    }
};

// The channels of one attribute record, keyed by their upstream last address; one reference per
// entry, and the map observes each of its channels.
template <class T> class ChannelAddressMap : public Channel<T>::Observer {
public:
    explicit ChannelAddressMap(BusMasterObserver* observer = nullptr) : busMasterObserver_(observer) {}
    ChannelAddressMap(const ChannelAddressMap&) = delete;
    ChannelAddressMap& operator=(const ChannelAddressMap&) = delete;
    ~ChannelAddressMap() override {
        // Take each channel out first: the release may call back into other parties.
        while (!entries_.empty()) {
            Channel<T>* c = entries_.begin()->second;
            entries_.erase(entries_.begin());
            c->removeObserver(this);
            if (busMasterObserver_) c->removeBusMasterObserver(busMasterObserver_);
            c->release();
        }
    }

    // The channel whose upstream range holds the address, or null.
    Channel<T>* find(uint64_t address) const {
        auto it = entries_.lower_bound(address);
        if (it == entries_.end() || it->second->upstream.first > address) return nullptr;
        return it->second;
    }
    // Takes over the caller's reference; false (nothing taken) when a channel with the same last
    // address is cached already.
    bool insert(Channel<T>* c) {
        if (!entries_.emplace(c->upstream.last, c).second) return false;
        c->addObserver(this);
        if (busMasterObserver_) c->addBusMasterObserver(busMasterObserver_);
        return true;
    }
    size_t size() const { return entries_.size(); }
    template <class F> void forEachChannel(F f) const {
        for (auto& e : entries_)
            f(e.second);
    }
    BusMasterObserver* busMasterObserver() const { return busMasterObserver_; }
    // Swaps the bus-master observer in every cached channel.
    void setBusMasterObserver(BusMasterObserver* observer) {
        for (auto& e : entries_) {
            if (busMasterObserver_) e.second->removeBusMasterObserver(busMasterObserver_);
            if (observer) e.second->addBusMasterObserver(observer);
        }
        busMasterObserver_ = observer;
    }

    // Removes the channel's entry, tells the bus-master observer and drops the map's reference.
    void channelRevoked(Channel<T>* c) override {
        if (!erase(c)) return;
        if (busMasterObserver_) busMasterObserver_->channelsInvalidated(c->upstream.first, c->upstream.last);
        c->release();
    }

    // Revokes every channel overlapping [range.first, range.last] in address order, the map
    // leaving each silently; answers how many went.
    size_t revokeRange(AddressRange range) {
        size_t revoked = 0;
        if (range.empty()) return 0;
        for (;;) {
            auto it = entries_.lower_bound(range.first);
            if (it == entries_.end() || it->second->upstream.first > range.last) break;
            Channel<T>* c = it->second;
            entries_.erase(it);
            c->addRef();
            c->detach(this, nullptr);
            c->dropHandlers();
            c->upstream = c->downstream = AddressRange();
            c->release();
            c->release();
            ++revoked;
        }
        return revoked;
    }

private:
    // The key is the last address at insertion; a channel narrowed since is found by value.
    bool erase(Channel<T>* c) {
        auto it = entries_.find(c->upstream.last);
        if (it == entries_.end() || it->second != c) {
            for (it = entries_.begin(); it != entries_.end() && it->second != c; ++it) {
            }
            if (it == entries_.end()) return false;
        }
        entries_.erase(it);
        return true;
    }

    std::map<uint64_t, Channel<T>*> entries_;
    BusMasterObserver* busMasterObserver_;
};

// One direction of a channel end's cache.
template <class T> class ChannelCache {
public:
    using Map = ChannelAddressMap<T>;

    ChannelCache() = default;
    ChannelCache(const ChannelCache&) = delete;
    ChannelCache& operator=(const ChannelCache&) = delete;
    ~ChannelCache() {
        setBusMasterObserver(nullptr);
        maps_.clear();
    }

    // New channels start over the whole address range (the routing stages narrow them); when
    // cleared they start as the 4 KiB page of their first request.
    bool leaveUnrestricted = true;

    // Finds or creates the channel for the address and sends the request down it.  `channelOut`
    // gets the channel that now serves the address for these attributes, or null when none may be
    // kept.
    Tx_Result routeRequest(typename Channel<T>::Handler* handler, uint64_t address,
                           AccessBeatIterator* access, const TransactionAttributes& attributes,
                           Channel<T>** channelOut);

    // Sends the request down a fresh channel that is never kept (a range operation, which the routing
    // stages narrow as far as their decisions hold); a revocation meanwhile reaches it as a pending
    // channel.
    Tx_Result routeUnkept(typename Channel<T>::Handler* handler, uint64_t address, AccessBeatIterator* access,
                          const TransactionAttributes& attributes) {
        Channel<T>* fresh = Channel<T>::create(handler, attributes);
        pending_.push_back(fresh);
        const Tx_Result result = send(fresh, address, access);
        pending_.removeFirst(fresh);
        fresh->release();
        return result;
    }

    // Revokes the cached channels overlapping the range and every pending channel; each map's
    // bus-master observer hears channelsInvalidated once, also for an empty range.
    void revokeRange(AddressRange range);

    BusMasterObserver* busMasterObserver() const { return observer_; }
    void setBusMasterObserver(BusMasterObserver* observer) {
        observer_ = observer;
        for (auto& m : maps_)
            m.second->setBusMasterObserver(observer);
    }
    size_t mapCount() const { return maps_.size(); }
    Map* mapFor(const TransactionAttributes& attributes) const {
        auto it = maps_.find(attributes);
        return it == maps_.end() ? nullptr : it->second.get();
    }
    size_t pendingCount() const { return pending_.size(); }
    // Every cached channel of every map, maps in attribute order, channels in address order.
    template <class F> void forEachChannel(F f) const {
        for (auto& m : maps_)
            m.second->forEachChannel(f);
    }

private:
    Tx_Result send(Channel<T>* c, uint64_t address, AccessBeatIterator* access) {
        DownstreamRequest<T> request(address - c->upstream.first + c->downstream.first, access, c);
        return c->sendRequest(&request, false);
    }

    std::map<TransactionAttributes, std::unique_ptr<Map>, TransactionAttributesLess> maps_;
    BusMasterObserver* observer_ = nullptr;
    vk::FixedVector<Channel<T>*, 4> pending_;
};

template <class T>
Tx_Result ChannelCache<T>::routeRequest(typename Channel<T>::Handler* handler, uint64_t address,
                                        AccessBeatIterator* access, const TransactionAttributes& attributes,
                                        Channel<T>** channelOut) {
    auto mit = maps_.find(attributes);
    if (mit == maps_.end()) mit = maps_.emplace(attributes, std::make_unique<Map>(observer_)).first;
    Map* map = mit->second.get();

    if (Channel<T>* hit = map->find(address)) {
        hit->addRef();
        Tx_Result result = send(hit, address, access);
        const bool routed = hit->handlerState != Channel<T>::NoRoute;
        hit->release();
        if (channelOut) *channelOut = routed ? hit : nullptr;
        return result;
    }

    // Two references: the one the map will hold, and the request's.
    Channel<T>* fresh = Channel<T>::create(handler, attributes);
    if (!leaveUnrestricted)
        fresh->restrictRange({address & ~uint64_t(0xFFF), address | 0xFFF, address & ~uint64_t(0xFFF)});
    pending_.push_back(fresh);
    fresh->addRef();
    Tx_Result result = send(fresh, address, access);
    const bool stillPending = pending_.removeFirst(fresh);

    Channel<T>* kept = map->find(address);
    if (kept) {
        // A route was cached meanwhile: use that one.
        fresh->release();
    } else if (fresh->handlerState != Channel<T>::NoRoute && stillPending && map->insert(fresh)) {
        kept = fresh;
    } else {
        fresh->release();
    }
    fresh->release(); // the request's
    if (channelOut) *channelOut = kept;
    return result;
}

template <class T> void ChannelCache<T>::revokeRange(AddressRange range) {
    for (auto& m : maps_) {
        m.second->revokeRange(range);
        if (BusMasterObserver* o = m.second->busMasterObserver())
            o->channelsInvalidated(range.first, range.last);
    }
    while (!pending_.empty()) {
        if (Channel<T>* c = pending_.takeLast()) c->revoke(nullptr);
    }
}

} // namespace pv

#include "pv/bus_decoder.h"
#include "pv/bus_page.h"
#include "pv/pv_payloads.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>
#include <utility>

namespace pv {

namespace {

constexpr uint64_t kMax = ~uint64_t(0);
// Beyond this many repetitions of a mirrored target, one bus-map change is reported as the span
// covering them all: revoking a little more is safe, billions of notices are not.
constexpr uint64_t kMaxRepetitionPieces = 256;

using u128 = unsigned __int128;
constexpr u128 kSpaceEnd = u128(1) << 64;

template <class T> auto& accessOf(Bus& b) {
    if constexpr (Channel<T>::kIsRead)
        return b.doReadAccess;
    else
        return b.doWriteAccess;
}

// Spelled out: gcc turns a std::max in the scan below into a branch.
inline uint64_t maxWithoutBranch(uint64_t a, uint64_t b) {
    return a ^ ((a ^ b) & -uint64_t(a < b));
}

std::string hex(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

} // namespace

// ---- Mappings ----

BusDecoder::BusMapping::BusMapping(BusDecoder* owner, uint64_t b, uint64_t l, uint64_t tb, uint64_t ts)
    : decoder(owner), upstreamPort(&owner->pvbus_s_), base(b), limit(l), targetBase(tb), targetSize(ts) {
    setParent(owner);
    busMapChanged.addBehaviour(vk::BehaviourBinding(this, &BusMapping::onBusMapChanged));
    // Snoops and upstream DVM discovery from the target pass straight to the decoder's master.
    upstreamPort->connectThrough(*this, 0x200 | 0x400 | 0x800);
}

BusDecoder::BusMapping::~BusMapping() = default;

// ---- Construction ----

BusDecoder::BusDecoder(const std::string& name, vk::SimulationContext* context)
    : vk::Component(name, context) {
    publishPeerPort("pvbus_m_range", &pvbus_m_range_);
    publishPeerPort("pvbus_s", &pvbus_s_);
    pvbus_m_range_.mapDefault.addBehaviour(vk::BehaviourBinding(this, &BusDecoder::mapDefault));
    pvbus_m_range_.mapRange.addBehaviour(vk::BehaviourBinding(this, &BusDecoder::mapRange));
    pvbus_m_range_.unmapRange.addBehaviour(vk::BehaviourBinding(this, &BusDecoder::unmapRange));
    pvbus_s_.doReadAccess.addBehaviour(vk::BehaviourBinding(this, &BusDecoder::doReadAccess));
    pvbus_s_.doWriteAccess.addBehaviour(vk::BehaviourBinding(this, &BusDecoder::doWriteAccess));
    legacy_.attach(&pvbus_s_, name, this);
    pvbus_s_.discoverDownstreamChildDVMNodes.addBehaviour(
        vk::BehaviourBinding(this, &BusDecoder::discoverDownstreamChildDVMNodes));
}

BusDecoder::~BusDecoder() {
    // Routes ending at the aborting endpoints would outlive them.
    abortRoutes_.revokeAll();
    for (size_t i = ranges_.size(); i-- > 0;)
        delete ranges_[i];
    ranges_.clear();
    delete default_;
    default_ = nullptr;
    for (BusMapping* m : retired_)
        delete m;
}

// ---- The address map ----

vk::Port* BusDecoder::mapRange(uint64_t base, uint64_t top, uint64_t targetBase, uint64_t targetTop) {
    const uint64_t topC = std::min(top, kMax - 1);
    const uint64_t limit = top != 0 ? topC + 1 : 0;
    // A target window of length 0 wraps to the whole space: translation without repetition.
    const uint64_t targetSize =
        targetTop != 0 ? std::min(targetTop, kMax - 1) + 1 - targetBase : limit - base;

    std::string name = "pvbus_m_range[" + hex(base) + ".." + hex(topC) + "]";
    if (targetBase == 0 && targetTop == 0) name += "=>[0..0]";

    auto* m = new BusMapping(this, base, limit, targetBase, targetSize);
    m->setName(name);
    ranges_.push_back(m);
    invalidate();
    // An empty window changes nothing that anybody may have cached.
    if (!m->isEmpty()) notifyUpstream(base, limit - base);
    return m;
}

vk::Port* BusDecoder::mapDefault() {
    auto* m = new BusMapping(this, 0, kMax, 0, kMax);
    m->setName("pvbus_m_range[default]");
    if (default_) retire(default_);
    default_ = m;
    invalidate();
    notifyUpstream(0, kMax);
    flushRetired();
    return m;
}

void BusDecoder::unmapRange(vk::Port* port) {
    BusMapping* m = nullptr;
    if (port && port == default_) {
        m = default_;
        default_ = nullptr;
    } else {
        auto it = port ? std::find(ranges_.begin(), ranges_.end(), port) : ranges_.end();
        if (it == ranges_.end()) {
            // Not ours, or gone already: deleting it would free somebody else's port.
            errorStream << getHierarchicalName() << ": unmapRange: the port is not a mapping of this decoder"
                        << std::endl;
            return;
        }
        m = *it;
        if (walkDepth_ > 0)
            *it = nullptr;
        else
            ranges_.erase(it); // keeps the precedence of the others
    }
    invalidate();
    if (m != nullptr && !m->isEmpty()) notifyUpstream(m->base, m->limit - m->base);
    retire(m);
    flushRetired();
}

std::vector<BusDecoder::BusMapping*> BusDecoder::mappings() const {
    std::vector<BusMapping*> live;
    for (BusMapping* m : ranges_)
        if (m) live.push_back(m);
    return live;
}

void BusDecoder::endWalk() {
    if (--walkDepth_ != 0) return;
    ranges_.erase(std::remove(ranges_.begin(), ranges_.end(), nullptr), ranges_.end());
    flushRetired();
}

void BusDecoder::retire(BusMapping* m) {
    if (m) retired_.push_back(m);
}

void BusDecoder::flushRetired() {
    // A request on its way through a mapping, or a walk holding it, still uses its port.
    if (requestsInFlight_ != 0 || walkDepth_ != 0) return;
    while (!retired_.empty()) {
        BusMapping* m = retired_.back();
        retired_.pop_back();
        delete m;
    }
}

// ---- Lookup ----

void BusDecoder::rebuildTable() {
    // Sweep over the window edges; at each edge the newest window still open wins.
    std::vector<std::pair<uint64_t, int64_t>> edges; // (address, +index+1 opens, -(index+1) closes)
    for (size_t i = 0; i < ranges_.size(); ++i) {
        const BusMapping* m = ranges_[i];
        if (!m || m->isEmpty()) continue;
        edges.emplace_back(m->base, int64_t(i) + 1);
        edges.emplace_back(m->limit, -(int64_t(i) + 1));
    }
    std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    table_.clear();
    table_.push_back({0, nullptr});
    std::set<int64_t> open;
    for (size_t i = 0; i < edges.size();) {
        const uint64_t at = edges[i].first;
        for (; i < edges.size() && edges[i].first == at; ++i)
            if (edges[i].second > 0)
                open.insert(edges[i].second - 1);
            else
                open.erase(-edges[i].second - 1);
        BusMapping* winner = open.empty() ? nullptr : ranges_[size_t(*open.rbegin())];
        if (winner == table_.back().mapping) continue;
        if (table_.back().start == at)
            table_.back().mapping = winner;
        else
            table_.push_back({at, winner});
        // Merging may make two neighbours equal.
        if (table_.size() > 1 && table_[table_.size() - 2].mapping == table_.back().mapping)
            table_.pop_back();
    }
    windows_.clear();
    for (size_t i = ranges_.size(); i-- > 0;)
        if (BusMapping* m = ranges_[i])
            if (!m->isEmpty()) windows_.push_back({m->base, m->limit - m->base, m});
    scan_ = windows_.size() <= scanLimit_;
    starts_.clear();
    segmentMappings_.clear();
    for (const Segment& segment : table_) {
        starts_.push_back(segment.start);
        segmentMappings_.push_back(segment.mapping);
    }
    tableValid_ = true;
}

__attribute__((always_inline)) inline BusDecoder::Decode BusDecoder::remember(uint64_t first, uint64_t last,
                                                                              BusMapping* mapping) {
    // Field by field from registers: a result copied from the cache right after these stores
    // would wait on them.
    cache_.first = first;
    cache_.last = last;
    cache_.mapping = mapping;
    cacheSize_ = last - first + 1;
    return Decode{first, last, mapping};
}

BusDecoder::Decode BusDecoder::decodeSlow(uint64_t address) {
    if (!tableValid_) rebuildTable();
    if (scan_) {
        // A few windows: scanned newest first, as a plain list would be, which beats the search's
        // chain of dependent loads.  One comparison per window finds the newest one covering the
        // address; the newer ones, all missed, then bound the span without branches (which side
        // of the address a missed window lies on is random).
        const Window* const begin = windows_.data();
        const Window* const end = begin + windows_.size();
        const Window* hit = begin;
        while (hit != end && address - hit->base >= hit->size)
            ++hit;
        uint64_t first = 0, last = kMax;
        BusMapping* mapping = nullptr;
        if (hit != end) {
            first = hit->base;
            last = hit->base + (hit->size - 1);
            mapping = hit->mapping;
        }
        for (const Window* w = begin; w != hit; ++w) {
            const uint64_t limit = w->base + w->size;
            const uint64_t below = -uint64_t(limit <= address);
            first = maxWithoutBranch(first, limit & below);
            last = std::min(last, (w->base - 1) | below);
        }
        // Not remembered: the scan costs little more than a look at the cache, and with a few
        // windows random addresses would hit the cache often enough to mispredict its check.
        return Decode{first, last, mapping};
    }
    // Branch-free search for the last segment starting at or below the address (the first starts
    // at 0): random addresses would mispredict every step of a branching one.
    const uint64_t* starts = starts_.data();
    const uint64_t* at = starts;
    size_t n = starts_.size();
    while (n > 1) {
        const size_t half = n / 2;
        at = at[half] <= address ? at + half : at;
        n -= half;
    }
    const size_t i = size_t(at - starts);
    return remember(starts[i], i + 1 < starts_.size() ? starts[i + 1] - 1 : kMax, segmentMappings_[i]);
}

// ---- Requests ----

Tx_Result BusDecoder::doReadAccess(DownstreamRequest<AccessRead>* request) {
    if (BusMapSingleton::instance().recordDiscoveredNode(&node_)) {
        answerDiscovery();
        return OK;
    }
    return route(request);
}

Tx_Result BusDecoder::doWriteAccess(DownstreamRequest<AccessWrite>* request) {
    return route(request);
}

template <class T> Tx_Result BusDecoder::route(DownstreamRequest<T>* request) {
    Channel<T>* c = request->channel;
    if (__builtin_expect(c->attributes.isNonAddressRouted(), 0)) {
        if (c->attributes.requestClassValue() == 0) reportNotAddressRouted();
        return abort(request, Decode{1, 0, nullptr}, false);
    }
    const uint64_t a = request->address;
    const Decode d = decode(a);
    BusMapping* m = d.mapping ? d.mapping : default_;
    if (!m) return abort(request, d, true);

    // The channel covers the page, as far as the same window and the same repetition of its target
    // serve it, and as far as the translated range does not run past the end of the space.  A range
    // operation's channel, never kept, covers the whole window.
    const bool wholeWindow = __builtin_expect(request->access->payload != nullptr, 0) &&
                             rangeOperationOf(request->access->payload);
    uint64_t first = wholeWindow ? d.first : std::max(a & ~kBusPageOffsetMask, d.first);
    uint64_t last = wholeWindow ? d.last : std::min(a | kBusPageOffsetMask, d.last);
    uint64_t t = a;
    if (d.mapping) {
        uint64_t offset = a - m->base;
        if (m->targetSize != 0 && offset >= m->targetSize) offset %= m->targetSize;
        const uint64_t repetition = a - offset;
        first = std::max(first, repetition);
        if (m->targetSize != 0 && m->targetSize - 1 <= kMax - repetition)
            last = std::min(last, repetition + (m->targetSize - 1));
        t = m->targetBase + offset;
        if (kMax - t < last - a) last = a + (kMax - t);
    }
    c->restrictRange({first, last, t - (a - first)});
    request->address = t;

    ++requestsInFlight_;
    const Tx_Result result = accessOf<T>(*m)(request);
    if (--requestsInFlight_ == 0 && !retired_.empty()) flushRetired();
    return result;
}

template <class T> Tx_Result BusDecoder::abort(DownstreamRequest<T>* request, const Decode& d, bool narrow) {
    Channel<T>* c = request->channel;
    if (narrow) {
        const uint64_t a = request->address;
        const uint64_t first = std::max(a & ~kBusPageOffsetMask, d.first);
        c->restrictRange({first, std::min(a | kBusPageOffsetMask, d.last), first});
    }
    typename Channel<T>::Handler* endpoint;
    if constexpr (Channel<T>::kIsRead)
        endpoint = &readAbort_;
    else
        endpoint = &writeAbort_;
    const RemapDecisionGroup::Ticket ticket = abortRoutes_.openDecision();
    c->addRef();
    const Tx_Result result = request->terminate(endpoint);
    const bool endsThere = c->isValid() && c->handlerState == Channel<T>::Terminated &&
                           !c->handlers.empty() && c->handlers.back() == endpoint;
    abortRoutes_.recordDecision(endsThere ? c : nullptr, ticket);
    c->release();
    return result;
}

void BusDecoder::reportNotAddressRouted() {
    fatalStream
        << getHierarchicalName()
        << ": received a request that is marked as not being routed based on the address\n"
        << "field of the transaction.  However, this component routes based on address.\n"
        << "Typically this indicates a topological error where the bus has been connect to somewhere\n"
        << "it shouldn't have." << std::endl;
}

// ---- Discovery ----

void BusDecoder::answerDiscovery() {
    const std::string name = getHierarchicalName();
    beginWalk();
    for (size_t i = 0; i < ranges_.size(); ++i) {
        BusMapping* m = ranges_[i];
        if (!m) continue;
        BusLink* link = node_.discoverDownstream(*m, name.c_str());
        if (link) {
            link->low = m->base;
            link->high = m->limit;
            link->base = m->targetBase;
        }
    }
    endWalk();
    node_.ports = uint32_t(mappings().size());
    node_.setName(name, false);
}

void BusDecoder::discoverDownstreamChildDVMNodes(DVM::DownstreamVisitor* visitor) {
    beginWalk();
    for (size_t i = 0; i < ranges_.size(); ++i) {
        BusMapping* m = ranges_[i];
        if (m && !m->discoverDownstreamChildDVMNodes.isUnbound()) m->discoverDownstreamChildDVMNodes(visitor);
    }
    if (default_ && !default_->discoverDownstreamChildDVMNodes.isUnbound())
        default_->discoverDownstreamChildDVMNodes(visitor);
    endWalk();
}

// ---- Bus-map changes ----

void BusDecoder::notifyUpstream(uint64_t base, uint64_t size) {
    if (!pvbus_s_.busMapChanged.isUnbound()) pvbus_s_.busMapChanged(base, size);
}

void BusDecoder::mappingBusMapChanged(BusMapping* m, uint64_t b, uint64_t s) {
    if (pvbus_s_.busMapChanged.isUnbound()) return;
    // Precedence over m: every ranged mapping for the default one, the newer ones for a ranged one.
    const bool isDefault = m == default_;
    size_t newer = 0;
    u128 base = 0, limit = kSpaceEnd, tb = 0, ts = kSpaceEnd;
    if (!isDefault) {
        const auto it = std::find(ranges_.begin(), ranges_.end(), m);
        if (it == ranges_.end()) return; // removed: it serves nothing any more
        newer = size_t(it - ranges_.begin()) + 1;
        base = m->base;
        limit = m->limit;
        tb = m->targetBase;
        ts = m->targetSize != 0 ? u128(m->targetSize) : kSpaceEnd;
    }
    if (limit <= base) return;

    // The change as offsets into the target window.
    const u128 cb = b, ce = u128(b) + s;
    const u128 cs = std::max(cb, tb), cend = std::min(ce, tb + ts);
    if (cs >= cend) return;
    const u128 so = cs - tb, eo = cend - tb;
    const bool whole = cb <= tb && tb + ts <= ce;

    // The upstream span from the first repetition's affected part to the last one's.
    u128 S = base + so, E;
    if (whole) {
        E = limit;
    } else {
        const u128 lastRep = base + ts * ((limit - base) / ts);
        // A repetition that starts at or cuts before its affected part adds nothing.
        E = lastRep + so < limit ? std::min(lastRep + eo, limit) : lastRep - ts + eo;
    }

    auto report = [this](u128 from, u128 to) {
        notifyUpstream(uint64_t(from), to - from >= kSpaceEnd ? kMax : uint64_t(to - from));
    };

    beginWalk(); // indices stay put: removals meanwhile leave holes
    while (S < E) {
        // The next visible piece [S, e): newer windows hide what they cover.
        u128 e = E;
        for (size_t i = ranges_.size(); i-- > newer && S < e;) {
            const BusMapping* n = ranges_[i];
            if (!n || n->isEmpty()) continue;
            const u128 nb = n->base, nl = n->limit;
            if (nb >= e || nl <= S) continue;
            if (nb > S)
                e = nb;
            else
                S = e = nl;
        }
        if (S < e) {
            if (whole) {
                report(S, e);
            } else {
                // One notice per repetition whose affected part meets [S, e).
                u128 k = (S - base) / ts;
                if (base + k * ts + eo <= S) ++k;
                const u128 kEnd = (e - 1 - base) / ts;
                if (kEnd >= k && kEnd - k >= kMaxRepetitionPieces) {
                    report(std::max(S, base + k * ts + so), e);
                } else {
                    for (; k <= kEnd; ++k) {
                        const u128 r = base + k * ts;
                        const u128 from = std::max(S, r + so), to = std::min(e, r + eo);
                        if (from < to) report(from, to);
                    }
                }
            }
        }
        S = e;
        if (isDefault ? default_ != m : ranges_[newer - 1] != m) break; // removed meanwhile
    }
    endWalk();
}

// ---- Factory ----

vk::ComponentBase* BusDecoderFactory::instantiate(const std::string& instanceName,
                                                  vk::SimulationContext* context, const vk::Params&) {
    return new BusDecoder(instanceName, context);
}

vk::ComponentFactory* createBusDecoderFactory() {
    return new BusDecoderFactory();
}

} // namespace pv

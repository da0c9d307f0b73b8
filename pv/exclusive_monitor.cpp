/*
 * Grants and clears address reservations for exclusive accesses on a bus and answers exclusive
 * stores from them. attachSnooper picks, per route, a handler part of the snooper for that master
 * and security state. The parts send exclusive loads, far atomics, exclusive stores and ordinary
 * stores back into Impl, which updates records_ and passes requests on, except exclusive stores
 * that hold no matching reservation. Reservations work only while stores come through here, so
 * setMonitor withdraws direct write access already handed out. usedCount_ stays one above the
 * highest held record, and the loops over reservations rely on that.
 */
#include "pv/exclusive_monitor.h"
#include "pv/bus_page.h"

#include "framework/trace/component_trace.h"
#include "pv/pv_payloads.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace pv {
namespace ExclusiveMonitor {

namespace {

// The position of a name is the value it is given in the TRIGGER trace field, so the order must
// follow the Trigger values; ExclusiveLoad has value 9 and is added separately.
const char* const kTriggerNames[] = {"ExclusiveStoreSuccess",
                                     "ExclusiveStoreFail",
                                     "ExclusiveStoreSuccessOther",
                                     "StoreSame",
                                     "StoreOther",
                                     "Reset",
                                     "Evicted",
                                     "FarAtomic"};

// Packs the security state into two bits: bit 0 for kNonSecure, bit 1 for kNSE. Records, snooper
// keys and the checkpoint use this same packing, and traces show bit 0 alone.
uint8_t securityFlagsOf(uint32_t flags) {
    return uint8_t(((flags & TransactionAttributes::kNonSecure) ? 1 : 0) |
                   ((flags & TransactionAttributes::kNSE) ? 2 : 0));
}

// Turns a log2 width code into bytes, for instance 3 into 8. Codes outside 0 to 15 give 0, because
// 1 << 16 would no longer fit the 16-bit result.
uint16_t widthBytes(int32_t widthCode) {
    return widthCode < 0 || widthCode > 15 ? 0 : uint16_t(1u << widthCode);
}

// Inverse of widthBytes for codes 0 to 4. Any other size, including the 0 that widthBytes gives
// for an unknown width, becomes -1, so an unknown width is still unknown after a checkpoint.
int32_t widthCodeOfBytes(uint64_t bytes) {
    switch (bytes) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 16:
        return 4;
    default:
        return -1;
    }
}

// The requester gets no direct access from this request.
void emptyWindow(AccessBeatIterator* access) {
    access->directAccessRequested = 0;
    access->dropBothSides();
}

} // namespace

// ---- Snoopers ----

class Impl::ExclReadPart : public Channel<AccessRead>::Handler {
public:
    // The part only carries its snooper. attachSnooper strips the exclusive attribute from the
    // request, so it is the part a request arrives at that tells an exclusive access from an
    // ordinary one.
    explicit ExclReadPart(Snooper* s) : snooper(s) {}
    Tx_Result handleRequest(DownstreamRequest<AccessRead>* request) override;
    void routeTerminated(Channel<AccessRead>* channel) override;
    Snooper* snooper;
};

class Impl::ExclWritePart : public Channel<AccessWrite>::Handler {
public:
    explicit ExclWritePart(Snooper* s) : snooper(s) {}
    Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override;
    void routeTerminated(Channel<AccessWrite>* channel) override;
    Snooper* snooper;
};

class Impl::NonExclPart : public Channel<AccessWrite>::Handler {
public:
    explicit NonExclPart(Snooper* s) : snooper(s) {}
    Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override;
    // The route's end is known now: the channel is tracked for revocations of direct write access.
    void routeTerminated(Channel<AccessWrite>* channel) override;
    Snooper* snooper;
};

// A set of channels kept in a vector, so that the channels are walked in the order they came, with
// each one's place looked up by hash: adding, finding and removing one costs the same however many
// routes (a page each, for a program that touches a GiB) a master has.
namespace {

// items_ and where_ must change together: where_ holds the index in items_ of each channel. The
// set holds plain pointers and takes no reference on a channel.
template <class T> class ChannelSet {
public:
    bool contains(const Channel<T>* c) const { return where_.count(c) != 0; }
    // Answers false for a channel already present; watch relies on this to add itself as observer
    // once per channel.
    bool insert(Channel<T>* c) {
        if (!where_.emplace(c, items_.size()).second) return false;
        items_.push_back(c);
        return true;
    }
    // Fills the hole with the last channel, so removal moves that one: erasing A from [A, B, C]
    // leaves [C, B] and where_[C] becomes 0.
    bool erase(const Channel<T>* c) {
        auto it = where_.find(c);
        if (it == where_.end()) return false;
        // The index is copied out before the erase, which invalidates the iterator.
        const size_t i = it->second;
        where_.erase(it);
        // Skipped for the last channel: there items_[i] is the erased channel itself, and the
        // assignment to where_ would enter it again.
        if (i + 1 != items_.size()) {
            items_[i] = items_.back();
            where_[items_[i]] = i;
        }
        items_.pop_back();
        return true;
    }
    const std::vector<Channel<T>*>& items() const { return items_; }
    // Empties the set and hands its channels to the caller, who can then revoke them without the
    // walk being disturbed by changes to the set.
    std::vector<Channel<T>*> take() {
        where_.clear();
        return std::move(items_);
    }

private:
    std::vector<Channel<T>*> items_;
    std::unordered_map<const Channel<T>*, size_t> where_;
};

} // namespace

// One per (master, security) key.  It observes every channel one of its parts stands in, so that
// its going revokes those routes instead of leaving them with a handler that no longer exists, and
// it keeps the write channels its ordinary-store part stands on by the start of their range, so
// that a new reservation can take direct write access away from them.
class Impl::Snooper : public Channel<AccessRead>::Observer, public Channel<AccessWrite>::Observer {
public:
    Snooper(Impl* m, uint32_t id, uint8_t flags)
        : monitor(m), masterId(id), securityFlags(flags), exclRead(this), exclWrite(this), nonExcl(this) {}
    // Goes in separate passes over both lists. All observers are removed before the first revoke,
    // so that no channelRevoked comes back into a snooper being destroyed, and references are
    // dropped only after the last revoke, so that a channel ended by another's revocation can
    // still be used.
    ~Snooper() override {
        tracked.clear();
        trackedStart.clear();
        const std::vector<Channel<AccessRead>*> reads = readRoutes.take();
        const std::vector<Channel<AccessWrite>*> writes = writeRoutes.take();
        // Held while routes are revoked: a revocation may end other channels of the lists.
        for (auto* c : reads) {
            c->addRef();
            c->removeObserver(static_cast<Channel<AccessRead>::Observer*>(this));
        }
        for (auto* c : writes) {
            c->addRef();
            c->removeObserver(static_cast<Channel<AccessWrite>::Observer*>(this));
        }
        for (auto* c : reads)
            c->revoke(nullptr);
        for (auto* c : writes)
            c->revoke(nullptr);
        for (auto* c : reads)
            c->release();
        for (auto* c : writes)
            c->release();
    }

    void watch(Channel<AccessRead>* c) {
        if (readRoutes.insert(c)) c->addObserver(this);
    }
    void watch(Channel<AccessWrite>* c) {
        if (writeRoutes.insert(c)) c->addObserver(this);
    }
    // Can be called for every request: a channel that is already tracked keeps its single entry.
    // The start is stored in trackedStart as well, because the channel's own range may have
    // changed by the time forget has to find the list.
    void track(Channel<AccessWrite>* c) {
        if (!c->isValid()) return;
        watch(c);
        if (trackedStart.emplace(c, c->downstream.first).second) tracked[c->downstream.first].push_back(c);
    }
    // Removes the channel from the list of its range's start; false when it was not tracked.
    bool forget(Channel<AccessWrite>* c) {
        auto where = trackedStart.find(c);
        if (where == trackedStart.end()) return false;
        auto it = tracked.find(where->second);
        trackedStart.erase(where);
        if (it == tracked.end()) return true;
        std::vector<Channel<AccessWrite>*>& list = it->second;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == c) {
                // The order within a list has no meaning, so the last entry takes the freed place.
                list[i] = list.back();
                list.pop_back();
                break;
            }
        // Empty lists are dropped, so tracked has keys only for starts that still have a channel.
        if (list.empty()) tracked.erase(it);
        return true;
    }

    void channelRevoked(Channel<AccessRead>* c) override { readRoutes.erase(c); }
    void channelRevoked(Channel<AccessWrite>* c) override {
        writeRoutes.erase(c);
        forget(c);
    }
    // A read route's new range changes nothing here.
    using Channel<AccessRead>::Observer::channelRangeChanged;
    // Files a tracked channel again under its new start, since setMonitor looks channels up by
    // that start. A change that leaves the downstream range as it was needs nothing. Channels that
    // are merely watched, such as those of the exclusive-store part, fail forget and stay
    // untracked.
    void channelRangeChanged(Channel<AccessWrite>* c, uint64_t, uint64_t, uint64_t oldDownstreamFirst,
                             uint64_t oldDownstreamLast) override {
        if (oldDownstreamFirst == c->downstream.first && oldDownstreamLast == c->downstream.last) return;
        if (forget(c) && c->isValid()) track(c);
    }

    // Used by the three parts to reach the reservations; the snooper is owned by this Impl through
    // snoopers_.
    Impl* monitor;
    uint32_t masterId;
    uint8_t securityFlags;
    ExclReadPart exclRead;
    ExclWritePart exclWrite;
    NonExclPart nonExcl;
    ChannelSet<AccessRead> readRoutes;
    ChannelSet<AccessWrite> writeRoutes;
    // The tracked write channels by the start of their range, and each one's start.
    std::unordered_map<uint64_t, std::vector<Channel<AccessWrite>*>> tracked;
    std::unordered_map<const Channel<AccessWrite>*, uint64_t> trackedStart;
};

Tx_Result Impl::ExclReadPart::handleRequest(DownstreamRequest<AccessRead>* request) {
    return snooper->monitor->exclusiveRead(snooper, request);
}

Tx_Result Impl::ExclWritePart::handleRequest(DownstreamRequest<AccessWrite>* request) {
    return snooper->monitor->exclusiveStore(snooper, request);
}

Tx_Result Impl::NonExclPart::handleRequest(DownstreamRequest<AccessWrite>* request) {
    // Tracked before the store is handled, so that a channel which gets direct write access
    // through this very answer can already be found by a later setMonitor.
    snooper->track(request->channel);
    return snooper->monitor->nonExclusiveStore(snooper, request);
}

void Impl::ExclReadPart::routeTerminated(Channel<AccessRead>* channel) {
    if (channel->isValid()) snooper->watch(channel);
}

void Impl::ExclWritePart::routeTerminated(Channel<AccessWrite>* channel) {
    if (channel->isValid()) snooper->watch(channel);
}

void Impl::NonExclPart::routeTerminated(Channel<AccessWrite>* channel) {
    snooper->track(channel);
}

// ---- Trace sources ----

void Impl::global_monitor_trace_t::describe() {
    using trace_source_details::field_description;
    describeSource("GLOBAL_MONITOR", "Global monitor activity");
    describeField(0, "MASTER_ID", field_description("Indicates the master associated with this monitor"));
    describeField(1, "STATE",
                  field_description("State of the monitor (Open/Exclusive)")
                      .addFieldEnumValue(0, "Open")
                      .addFieldEnumValue(1, "Exclusive"));
    describeField(2, "PADDR", field_description("Physical address of the region monitored"));
    describeField(3, "NS",
                  field_description("Secure state of the region monitored")
                      .addFieldEnumValue(0, "Secure")
                      .addFieldEnumValue(1, "NonSecure"));
    describeField(4, "SIZE", field_description("Size of the region monitored"));
    describeField(5, "WIDTH",
                  field_description("Width in bytes of the access which created the exclusive region"));
    field_description trigger("Reason the monitor changed state");
    for (uint32_t i = 0; i < 8; ++i)
        trigger.addFieldEnumValue(i, kTriggerNames[i]);
    trigger.addFieldEnumValue(9, "ExclusiveLoad");
    describeField(6, "TRIGGER", trigger);
}

void Impl::monitor_transaction_trace_t::describe() {
    using trace_source_details::field_description;
    describeSource("MONITOR_TRANSACTION", "Transactions observed by the monitor");
    describeField(0, "TYPE",
                  field_description("Type of transaction")
                      .addFieldEnumValue(0, "LDREX")
                      .addFieldEnumValue(1, "STREX")
                      .addFieldEnumValue(2, "STORE"));
    describeField(1, "MASTER_ID", field_description("Identifies the master of this transaction"));
    describeField(2, "NS",
                  field_description("Secure state of the transaction")
                      .addFieldEnumValue(0, "Secure")
                      .addFieldEnumValue(1, "NonSecure"));
    describeField(3, "PADDR", field_description("Physical address of the transaction"));
    describeField(4, "WIDTH", field_description("Width in bytes of the access"));
    describeField(5, "DATA", field_description("The data transfered by the transaction"));
    describeField(6, "RESPONSE",
                  field_description("The transaction result")
                      .addFieldEnumValue(0, "OK")
                      .addFieldEnumValue(1, "EXOKAY")
                      .addFieldEnumValue(2, "SLVERR")
                      .addFieldEnumValue(3, "DECERR"));
}

// ---- The monitor ----

Impl::Impl(ExternalInterface* external, const Config& config) : config_(config), external_(external) {
    // Rejects zero as well as too many: selectMonitor takes a remainder by this number and needs
    // at least one record to evict.
    if (config.numberOfMonitors == 0 || config.numberOfMonitors > kMaxMonitors)
        throw std::invalid_argument("number of monitors " + std::to_string(config.numberOfMonitors) +
                                    " is outside 1 to " + std::to_string(kMaxMonitors));
    // clearOn_ is indexed by Trigger and decides whether that event clears a reservation. Only the
    // exclusive-store outcomes and a master's own ordinary stores (index 3) are configurable; the
    // other events always clear.
    clearOn_[0] = config.clearOnStrexSuccess;
    clearOn_[1] = config.clearOnStrexAddressMismatch;
    clearOn_[2] = true;
    clearOn_[3] = config.monitorNonExclStores;
    clearOn_[4] = clearOn_[5] = clearOn_[6] = clearOn_[7] = true;
    records_.resize(config.numberOfMonitors);
    for (MonitorRecord& r : records_)
        r.owner = this;
}

Impl::~Impl() {
    // Done explicitly so that the snoopers revoke their routes while records_, the trace sources
    // and the other members still exist, whatever the order of declaration.
    snoopers_.clear();
}

void Impl::createTraceSources(vk::ComponentTrace* trace) {
    // The sources are made once; a later call does nothing, even with another component trace.
    // Until the first call both pointers are null and the trace functions return at once.
    if (globalMonitorTrace_) return;
    globalMonitorTrace_.reset(new global_monitor_trace_t);
    transactionTrace_.reset(new monitor_transaction_trace_t);
    globalMonitorTrace_->describe();
    transactionTrace_->describe();
    if (trace) {
        trace->addTraceSource(globalMonitorTrace_.get());
        trace->addTraceSource(transactionTrace_.get());
    }
}

cp::CheckpointInterface* Impl::getCheckpointInterface(ruravi::CAInterface* owner) {
    // Made on the first call and kept; the owner passed in later calls is not used.
    if (!checkpoint_) checkpoint_.reset(new ExclusiveMonitorCheckpointInterface(owner, this));
    return checkpoint_.get();
}

Impl::Snooper* Impl::snooperFor(uint32_t masterId, uint8_t securityFlags) {
    // The security bits sit above the 32-bit master id, so master 5 with security flags 1 has key
    // 0x100000005 and cannot collide with another pair.
    const uint64_t key = (uint64_t(securityFlags) << 32) | masterId;
    std::unique_ptr<Snooper>& s = snoopers_[key];
    if (!s) s.reset(new Snooper(this, masterId, securityFlags));
    return s.get();
}

// Decides for a new route whether the monitor stands in it, and with which part. Returning without
// setting a handler leaves the route unmonitored: its stores clear nothing here.
void Impl::attachSnooper(RemapRequest& request) {
    const uint32_t f = request.requestAttributes.flags;
    const uint32_t c = request.requestAttributes.requestClassValue();
    const bool farAtomicRequest = c == RequestFarAtomic;
    if (config_.monitorAccessLevel == 1) {
        // At level 1 flags 0x5 or 0x50 leave the route alone, while 0x4 by itself is still
        // monitored; at level 2 any bit of 0xCC, so also 0x4, is enough to leave it alone.
        if (((f & 1) && (f & 0xC)) || ((f & 0x10) && (f & 0xC0))) return; // write-back
    } else if (config_.monitorAccessLevel == 2) {
        if (f & 0xCC) return; // cacheable
    }
    if ((f & TransactionAttributes::kDebug) && !farAtomicRequest) return;
    const int32_t share =
        int32_t((f & TransactionAttributes::kShareMask) >> TransactionAttributes::kShareShift);
    // A shareability equal to the configured domain is still monitored; only larger values pass
    // by.
    if (share > config_.shareabilityDomain) return;
    const uint32_t masterId = request.requestAttributes.masterId;
    const uint8_t security = securityFlagsOf(f);

    if ((f & TransactionAttributes::kExclusive) || farAtomicRequest) {
        // Below the monitor the route carries no exclusive attribute: the monitor answers for it.
        request.requestAttributes.flags &= ~TransactionAttributes::kExclusive;
        if (request.channelAttributes) request.channelAttributes->flags &= ~TransactionAttributes::kExclusive;
        Snooper* s = snooperFor(masterId, security);
        // A far atomic read shares the exclusive-load part, and exclusiveRead tells the two apart
        // by the request class. A far atomic write gets no handler.
        if (request.isRead)
            request.setInterposedHandler(&s->exclRead);
        else if (!farAtomicRequest)
            request.setInterposedHandler(&s->exclWrite);
        return;
    }
    if (request.isRead) return;
    // Ordinary stores need a handler even when no reservation exists yet, because the tracking of
    // their channel is what allows a later reservation to withdraw direct write access.
    request.setInterposedHandler(&snooperFor(masterId, security)->nonExcl);
}

// Each property counts only if its match option is set; with both options off, any two accesses
// match here and the address alone decides.
bool Impl::widthAndSecurityMatch(const MonitorRecord& r, uint8_t securityFlags, int32_t widthCode) const {
    return (!config_.matchSecureState || r.securityFlags == securityFlags) &&
           (!config_.matchAccessWidth || r.widthCode == widthCode);
}

// Handles exclusive loads and far atomics. The reservation is set, or for a far atomic the others'
// are cleared, before the request goes down the route, so the state is already in force while the
// access is carried out.
Tx_Result Impl::exclusiveRead(Snooper* s, DownstreamRequest<AccessRead>* request) {
    AccessBeatIterator* access = request->access;
    const TransactionAttributes& attributes = request->channel->attributes;
    const bool farAtomicRequest = attributes.requestClassValue() == RequestFarAtomic;
    // An exclusive load without beats loads nothing and must not create a reservation, so it is
    // declined before the records are touched.
    if (access->beatCount == 0 && !farAtomicRequest) return WONTPREFETCH;
    // The address as seen here, whatever page of the route the request is on.
    const uint64_t address = request->address;
    // Reservations are compared by masked address: with a mask whose low six bits are clear,
    // 0x1234 and 0x1220 both become 0x1200 and fall on the same reservation.
    const uint64_t masked = address & config_.addressMask;
    if (farAtomicRequest) {
        // Stays -1 when there is no payload; if access width has to match, such an atomic then
        // clears only records whose width is unknown too.
        int32_t width = -1;
        if (access->payload && access->payload->payload)
            width = widthCodeOfBytes(static_cast<FarAtomicPayload*>(access->payload->payload)->size);
        farAtomic(s->masterId, address, s->securityFlags, width);
    } else {
        const uint32_t index = selectMonitor(s->masterId);
        setMonitor(index, s->masterId, s->securityFlags, masked, access->log2BeatSize, address,
                   request->channel->downstream.first);
    }
    const Tx_Result answer = passOnRequest<AccessRead>(&s->exclRead, request);
    // Emptied after the request has come back, so that direct access granted further down is
    // dropped and the next exclusive load arrives here again.
    emptyWindow(access);
    traceTransaction(0, s, address, access, answer);
    return answer;
}

Tx_Result Impl::exclusiveStore(Snooper* s, DownstreamRequest<AccessWrite>* request) {
    AccessBeatIterator* access = request->access;
    const uint64_t address = request->address;
    const uint64_t masked = address & config_.addressMask;
    const int32_t width = access->log2BeatSize;
    bool success = false;
    // Looks at this master's held records only. A matching one makes the store succeed, whether or
    // not success also clears it; one that differs in address, security or width is cleared if
    // clearOnStrexAddressMismatch is set. clearMonitor may lower usedCount_ during the walk, which
    // only cuts off open records.
    for (uint32_t i = 0; i < usedCount_; ++i) {
        MonitorRecord& r = records_[i];
        if (r.isOpen || r.masterId != s->masterId) continue;
        if (r.address == masked && widthAndSecurityMatch(r, s->securityFlags, width)) {
            success = true;
            if (clearOn_[ExclusiveStoreSuccess]) clearMonitor(i, ExclusiveStoreSuccess);
        } else if (clearOn_[ExclusiveStoreFail]) {
            clearMonitor(i, ExclusiveStoreFail);
        }
    }
    // Without a matching reservation the store is never passed on, so memory stays unchanged and
    // the requester gets EXCLUSIVEABORT.
    Tx_Result answer = EXCLUSIVEABORT;
    if (success) {
        // A successful store also ends the matching reservations of other masters, before the
        // write goes down, so that their next exclusive store fails.
        for (uint32_t i = 0; i < usedCount_; ++i) {
            MonitorRecord& r = records_[i];
            if (r.isOpen || r.masterId == s->masterId || r.address != masked) continue;
            if (widthAndSecurityMatch(r, s->securityFlags, width) && clearOn_[ExclusiveStoreSuccessOther])
                clearMonitor(i, ExclusiveStoreSuccessOther);
        }
        answer = passOnRequest<AccessWrite>(&s->exclWrite, request);
        emptyWindow(access);
    }
    traceTransaction(1, s, address, access, answer);
    return answer;
}

Tx_Result Impl::nonExclusiveStore(Snooper* s, DownstreamRequest<AccessWrite>* request) {
    // With no reservation held, the answer goes back with its direct access intact, so later
    // stores may bypass the monitor until setMonitor withdraws that access.
    if (usedCount_ == 0) return passOnRequest<AccessWrite>(&s->nonExcl, request);
    AccessBeatIterator* access = request->access;
    const uint64_t address = request->address;
    const uint64_t masked = address & config_.addressMask;
    const uint64_t page = address & ~kBusPageOffsetMask;
    const int32_t width = access->log2BeatSize;
    // Ordinary stores ignore the access width unless both options are set, so by default a
    // one-byte store can clear a reservation made by an eight-byte load.
    const bool widthCounts = config_.matchAccessWidth && config_.applyAccessWidthToNonExclStores;
    bool hit = false;
    for (uint32_t i = 0; i < usedCount_; ++i) {
        MonitorRecord& r = records_[i];
        if (r.isOpen || r.pageAddress != (page & config_.addressMask)) continue;
        if (config_.matchSecureState && r.securityFlags != s->securityFlags) continue;
        // A held reservation in the same page is enough, even if the store misses its granule:
        // direct write access for the page would let a later store to the granule go unseen. The
        // flag also stays set when this store clears the reservation.
        hit = true;
        if (r.address != masked || (widthCounts && r.widthCode != width)) continue;
        if (r.masterId == s->masterId) {
            if (clearOn_[StoreSame]) clearMonitor(i, StoreSame);
        } else if (clearOn_[StoreOther]) {
            clearMonitor(i, StoreOther);
        }
    }
    const Tx_Result answer = passOnRequest<AccessWrite>(&s->nonExcl, request);
    if (hit) {
        emptyWindow(access);
        traceTransaction(2, s, address, access, answer);
    }
    return answer;
}

// Clears held reservations on the atomic's granule. The requesting master's own survive unless
// clearOnAtomicFromSameMaster is set.
void Impl::farAtomic(uint32_t masterId, uint64_t address, uint8_t securityFlags, int32_t widthCode) {
    const uint64_t masked = address & config_.addressMask;
    for (uint32_t i = 0; i < usedCount_; ++i) {
        MonitorRecord& r = records_[i];
        if (r.isOpen || r.address != masked) continue;
        if (r.masterId == masterId && !config_.clearOnAtomicFromSameMaster) continue;
        if (widthAndSecurityMatch(r, securityFlags, widthCode) && clearOn_[FarAtomic])
            clearMonitor(i, FarAtomic);
    }
}

// Chooses the record for a new exclusive load: the master's own held one first, so a new load
// replaces its old reservation, then the first open one, then a victim in turn. With four held
// records and nextEvictId_ at 3, record 3 is evicted and the next victim is 0.
uint32_t Impl::selectMonitor(uint32_t masterId) {
    for (uint32_t i = 0; i < usedCount_; ++i)
        if (!records_[i].isOpen && records_[i].masterId == masterId) return i;
    for (uint32_t i = 0; i < config_.numberOfMonitors; ++i)
        if (records_[i].isOpen) return i;
    const uint32_t victim = nextEvictId_;
    nextEvictId_ = (nextEvictId_ + 1) % config_.numberOfMonitors;
    if (clearOn_[Evicted]) clearMonitor(victim, Evicted);
    return victim;
}

// Fills the record, then withdraws direct write access from the stores that could clear it.
// maskedAddress is what later accesses are compared with; loadAddress and channelStart serve only
// the withdrawal.
void Impl::setMonitor(uint32_t index, uint32_t masterId, uint8_t securityFlags, uint64_t maskedAddress,
                      int32_t widthCode, uint64_t loadAddress, uint64_t channelStart) {
    MonitorRecord& r = records_[index];
    r.pageAddress = maskedAddress & ~kBusPageOffsetMask;
    r.masterId = masterId;
    r.securityFlags = securityFlags;
    r.address = maskedAddress;
    r.isOpen = false;
    r.widthCode = widthCode;
    traceMonitorState(masterId, false, maskedAddress, securityFlags & 1, widthCode, ExclusiveLoad);
    if (index >= usedCount_) usedCount_ = index + 1;

    // Stores to the granule must reach the monitor: take direct write access over it away.
    if (config_.log2GranuleSize > 63) return;
    // The size was checked first because shifting a 64-bit value by 64 or more is undefined.
    const uint64_t span = uint64_t(1) << config_.log2GranuleSize;
    if (loadAddress > ~uint64_t(0) - (span - 1)) return;
    const AddressRange revoked{loadAddress, loadAddress + (span - 1)};
    // Collected first and told afterwards: an invalidation may revoke channels, which changes the
    // tracked lists through channelRevoked and would break a walk over them.
    std::vector<Channel<AccessWrite>*> channels;
    for (auto& entry : snoopers_) {
        Snooper* s = entry.second.get();
        // Snoopers whose stores cannot clear this reservation keep their direct access: those of
        // another security state when that has to match, and the reserving master's own when its
        // ordinary stores are not monitored.
        if (config_.matchSecureState && s->securityFlags != securityFlags) continue;
        if (s->masterId == masterId && !config_.monitorNonExclStores) continue;
        auto it = s->tracked.find(channelStart);
        if (it == s->tracked.end()) continue;
        for (Channel<AccessWrite>* c : it->second)
            if (c->directAccessHandedOut && c->isValid()) channels.push_back(c);
    }
    // The holders' answers may revoke and release channels: each is held while they are told.
    for (Channel<AccessWrite>* c : channels)
        c->addRef();
    for (Channel<AccessWrite>* c : channels) {
        // Checked again because telling an earlier channel's holders may have ended this one or
        // taken its access.
        if (!c->isValid() || !c->directAccessHandedOut) continue;
        const AddressRange n = AddressRange::intersect(c->downstream, revoked);
        if (n.empty()) continue;
        // Holders know the addresses of the upstream side. With downstream starting at 0x80001000
        // and upstream at 0x1000, a withdrawal of 0x80001040 to 0x8000107F is announced as 0x1040
        // to 0x107F.
        const uint64_t first = n.first - c->downstream.first + c->upstream.first;
        const uint64_t last = n.last - c->downstream.first + c->upstream.first;
        // The mark goes only when the whole channel range is withdrawn; after a partial withdrawal
        // the rest may still be accessed directly, and a later reservation must find the channel
        // again.
        if (n == c->downstream) c->directAccessHandedOut = false;
        c->busMasterObservers.walk([&](BusMasterObserver* o) { o->channelsInvalidated(first, last); });
    }
    for (Channel<AccessWrite>* c : channels)
        c->release();
}

void Impl::clearMonitor(uint32_t index, Trigger trigger) {
    MonitorRecord& r = records_[index];
    // Called while the record is still marked held. Only isOpen changes afterwards; address,
    // master and width stay readable in the cleared record.
    if (external_)
        external_->monitorCleared(r.masterId, r.address, config_.log2GranuleSize, r.securityFlags & 1,
                                  (r.securityFlags & 2) != 0);
    r.isOpen = true;
    traceMonitorState(r.masterId, true, r.address, r.securityFlags & 1, r.widthCode, trigger);
    // Clearing the top record lowers the count past all open ones below it: with record 0 held, 1
    // open and 2 being cleared, usedCount_ goes from 3 to 1. Clearing a lower record leaves the
    // count alone.
    if (index + 1 == usedCount_) {
        usedCount_ = index;
        while (usedCount_ > 0 && records_[usedCount_ - 1].isOpen)
            --usedCount_;
    }
}

// Each held record goes through clearMonitor, so every one is reported and traced. The eviction
// turn in nextEvictId_ is kept.
void Impl::clearAllMonitors() {
    if (!clearOn_[Reset]) return;
    // Clearing lowers usedCount as it goes; walk by the count at the start.
    const uint32_t used = usedCount_;
    for (uint32_t i = 0; i < used; ++i)
        if (!records_[i].isOpen) clearMonitor(i, Reset);
}

void Impl::traceMonitorState(uint32_t masterId, bool open, uint64_t address, bool nonSecure,
                             int32_t widthCode, Trigger trigger) {
    if (!globalMonitorTrace_) return;
    // The field has 16 bits, so granules of 65536 bytes and more are shown as 0; a log2 size of 6
    // gives 64.
    const uint16_t size =
        config_.log2GranuleSize >= 16 ? 0 : uint16_t(uint32_t(1) << config_.log2GranuleSize);
    globalMonitorTrace_->fire(masterId, uint8_t(open ? 0 : 1), address, uint8_t(nonSecure ? 1 : 0), size,
                              widthBytes(widthCode), uint8_t(trigger));
}

void Impl::traceTransaction(uint8_t type, const Snooper* s, uint64_t address, AccessBeatIterator* access,
                            Tx_Result answer) {
    if (!transactionTrace_) return;
    const int32_t width = access->log2BeatSize;
    uint64_t data = 0;
    // Data is shown for accesses of up to 8 bytes; for wider ones, or without a data pointer, the
    // field is 0.
    if (access->data && width >= 0 && width <= 3) {
        uint8_t bytes[8] = {};
        std::memcpy(bytes, access->data, size_t(1) << width);
        // Puts the byte at the lowest address in the lowest bits, independent of the host's byte
        // order: 78 56 34 12 becomes 0x12345678.
        for (int i = 7; i >= 0; --i)
            data = (data << 8) | bytes[i];
    }
    uint8_t response;
    // EXOKAY is kept for exclusive accesses that worked. A failed exclusive store is shown as
    // plain OK, which is how it differs from a successful one, and a successful ordinary store is
    // OK too.
    if (answer == OK)
        response = type == 2 ? 0 : 1;
    else if (answer == EXCLUSIVEABORT)
        response = 0;
    else if (answer == ABORT)
        response = 2;
    else
        response = 3;
    transactionTrace_->fire(type, s->masterId, uint8_t(s->securityFlags & 1), address, widthBytes(width),
                            data, response);
}

// ---- Debug view ----

uint64_t Impl::getMonitorAddress(uint32_t index) {
    // An index beyond the records gives 0 or false in these views. A cleared record still answers
    // with its last address, so isMonitorExclusive has to be asked whether it is held.
    return index < records_.size() ? records_[index].address : 0;
}
bool Impl::isMonitorNonSecure(uint32_t index) {
    return index < records_.size() && (records_[index].securityFlags & 1);
}
bool Impl::isMonitorNSE(uint32_t index) {
    return index < records_.size() && (records_[index].securityFlags & 2);
}
bool Impl::isMonitorExclusive(uint32_t index) {
    return index < records_.size() && !records_[index].isOpen;
}
uint32_t Impl::getMonitorMasterId(uint32_t index) {
    return index < records_.size() ? records_[index].masterId : 0;
}

// ---- Checkpoint ----

void Impl::serialize(const char* name, cp::SerializationInterface* s) {
    s->start_object(name);
    s->field("next_evict_id", nextEvictId_);
    const bool saving = s->isSaving();
    uint64_t count = config_.numberOfMonitors;
    s->start_array("monitors", saving ? nullptr : &count);
    uint64_t k = count;
    if (!saving) {
        // A saved turn can lie beyond a smaller configuration, and selectMonitor would then index
        // past records_.
        if (nextEvictId_ >= config_.numberOfMonitors) nextEvictId_ = 0;
        // Restores no more than both sides have: 8 saved monitors with 4 configured restore the
        // first 4, and 2 saved with 4 configured leave the last 2 open.
        k = count < config_.numberOfMonitors ? count : config_.numberOfMonitors;
        if (count != config_.numberOfMonitors) {
            const std::string text = "Warning: Monitor configured for " +
                                     std::to_string(config_.numberOfMonitors) + " monitors, but " +
                                     std::to_string(count) + " found in checkpoint. Restoring first " +
                                     std::to_string(k) + " monitors.";
            s->message(text.c_str());
        }
        // Reservations held now are not part of the restored state.
        for (MonitorRecord& r : records_)
            r.isOpen = true;
        // Records are opened directly rather than through clearMonitor, so the external interface
        // is not told and no trace event is fired. setMonitor raises the count again below.
        usedCount_ = 0;
    }
    for (uint64_t i = 0; i < k; ++i) {
        MonitorRecord& r = records_[i];
        // Fields pass through locals so that a restored record is changed only by setMonitor,
        // which also derives pageAddress and usedCount_. The width is stored in bytes, not as its
        // code.
        bool isOpen = r.isOpen;
        uint32_t masterId = r.masterId;
        bool nonSecure = r.securityFlags & 1;
        bool nse = (r.securityFlags & 2) != 0;
        uint64_t address = r.address;
        int32_t accessWidth = int32_t(widthBytes(r.widthCode));
        s->start_object(nullptr);
        s->field("is_open", isOpen);
        s->field("master_id", masterId);
        s->field("non_secure", nonSecure);
        s->field("nse", nse);
        s->field("address", address);
        s->field("access_width", accessWidth);
        s->end_object(nullptr);
        if (!saving && !isOpen)
            setMonitor(uint32_t(i), masterId, uint8_t((nonSecure ? 1 : 0) | (nse ? 2 : 0)), address,
                       widthCodeOfBytes(uint64_t(int64_t(accessWidth))), address, 0);
    }
    s->end_array("monitors");
    s->end_object(name);
}

} // namespace ExclusiveMonitor

// Serves both saving and restoring; serialize asks the stream which of the two is under way.
void ExclusiveMonitorCheckpointInterface::serializeState() {
    monitor_->serialize("impl", openStream("root"));
}

} // namespace pv

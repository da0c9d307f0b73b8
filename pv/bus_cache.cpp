/*
 * Requests from an upstream bus enter doAccess, which asks the owner for a route and either hands
 * the request to a downstream bus or ends its channel at that port's SlaveInterface. Requests on
 * an ended channel reach handleRequest, and serveBeats puts them to the owner. While answering,
 * the owner calls back through the control port to copy beats to or from a line or to send them
 * downstream. These steps share one AccessBeatIterator, so each must leave it where serveBeats can
 * continue. A line has no storage until getLineContentsForWrite is called for it.
 */
#include "pv/bus_cache.h"

#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "model/base/severity_message.h"
#include "pv/library_parameters.h"
#include "pv/slave_memory.h"

#include <algorithm>
#include <cstring>

namespace pv {

// ---- Ports ----

CacheControl::CacheControl() {
    addBehaviours({{"createTransactionGenerator", &createTransactionGenerator},
                   {"revokeRoutingDecisions", &revokeRoutingDecisions},
                   {"passThroughRead", &passThroughRead},
                   {"passThroughWrite", &passThroughWrite},
                   {"readFromLine", &readFromLine},
                   {"writeToLine", &writeToLine},
                   {"writeToLineAndPassThrough", &writeToLineAndPassThrough},
                   {"invalidateLineHit", &invalidateLineHit},
                   {"getLineContentsForWrite", &getLineContentsForWrite},
                   {"getLineContentsForRead", &getLineContentsForRead},
                   {"setTimingAnnotationConfig", &setTimingAnnotationConfig}});
}

CacheControl::~CacheControl() = default;

CacheDevice::CacheDevice() {
    addBehaviours(
        {{"cacheRead", &cacheRead}, {"cacheWrite", &cacheWrite}, {"routeTransaction", &routeTransaction}});
}

CacheDevice::~CacheDevice() = default;

// ---- Cache device ----

BusCache::CacheDevice::CacheDevice(uint32_t port, BusCache* owner)
    : portIndex(port), cache(owner), nameText(owner->getName()) {}

BusCache::CacheDevice::~CacheDevice() = default;

// The owner may consume several beats in one call, because writeToLine and passThrough move the
// shared iterator. The position is therefore read from currentBeat on each round instead of being
// counted here. With 4-byte beats from 0x1000 and beat 2 current, the next question is for 0x1008,
// which requires t.address to be the address of beat 0.
template <bool IsRead, class Tx> Tx_Result BusCache::CacheDevice::serveBeats(Tx t) {
    auto ask = [this](Tx beat) {
        if constexpr (IsRead)
            return cache->device.cacheRead(portIndex, beat);
        else
            return cache->device.cacheWrite(portIndex, beat);
    };
    AccessBeatIterator* a = t.access;
    Tx_Result last = ask(t);
    if (a->beatCount <= 1) {
        // A record without beats has no status entry to hold the result.
        if (a->beatResults && a->currentBeat < a->beatCount) a->beatResults[a->currentBeat] = uint8_t(last);
        return last;
    }
    // The latest failure wins and a later OK does not clear it: OK, ABORT, OK returns ABORT.
    Tx_Result overall = last;
    const uint64_t beatBytes = a->beatBytes();
    while (a->completeBeat(last)) {
        Tx beat(t.address + beatBytes * a->currentBeat, a, t.attributes);
        last = ask(beat);
        if (last != OK) overall = last;
    }
    return overall;
}

Tx_Result BusCache::CacheDevice::read(ReadTransaction t) {
    return serveBeats<true>(t);
}

Tx_Result BusCache::CacheDevice::write(WriteTransaction t) {
    return serveBeats<false>(t);
}

Tx_Result BusCache::CacheDevice::readStorageRequest(AccessBeatIterator* access) {
    access->dropBothSides();
    return WONTPREFETCH;
}

Tx_Result BusCache::CacheDevice::writeStorageRequest(AccessBeatIterator* access) {
    access->dropBothSides();
    return WONTPREFETCH;
}

std::string BusCache::CacheDevice::name() const {
    return nameText;
}

// ---- Slave interface ----

class BusCache::SlaveInterface : public DownstreamRequestEndpoint<AccessRead>,
                                 public DownstreamRequestEndpoint<AccessWrite> {
public:
    SlaveInterface(BusCache* cache, uint32_t port, Bus* bus);
    // Revokes the channels it served, then deletes its cache device.
    ~SlaveInterface() override;

    Tx_Result handleRequest(DownstreamRequest<AccessRead>* request) override;
    Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override;
    // Ends the channel here and serves its first request.
    template <class T> Tx_Result serve(DownstreamRequest<T>* request);
    // Write channels, then read channels.
    void revokeServedChannels();
    // Both endpoint bases have a channelCount, so the call must name the one it means.
    size_t servedReadChannels() const { return DownstreamRequestEndpoint<AccessRead>::channelCount(); }
    size_t servedWriteChannels() const { return DownstreamRequestEndpoint<AccessWrite>::channelCount(); }

private:
    Bus* bus;
    // handleRequest goes through this pointer, so it has to stay set while a channel still ends
    // here.
    std::unique_ptr<BusCache::CacheDevice> device;
};

// The behaviours put on the upstream bus lead to the owner's doReadAccess and doWriteAccess with
// the port number added in front, not to this object. A request gets here only after doAccess has
// chosen to serve it in the cache.
BusCache::SlaveInterface::SlaveInterface(BusCache* owner, uint32_t port, Bus* upstream)
    : bus(upstream), device(new BusCache::CacheDevice(port, owner)) {
    using ReadAdapter = vk::IndexedBehaviourAdapter<Tx_Result(DownstreamRequest<AccessRead>*)>;
    using WriteAdapter = vk::IndexedBehaviourAdapter<Tx_Result(DownstreamRequest<AccessWrite>*)>;
    bus->doReadAccess.addOwnedBehaviour(
        std::make_unique<ReadAdapter>(port, vk::BehaviourBinding(owner, &BusCache::doReadAccess)));
    bus->doWriteAccess.addOwnedBehaviour(
        std::make_unique<WriteAdapter>(port, vk::BehaviourBinding(owner, &BusCache::doWriteAccess)));
}

BusCache::SlaveInterface::~SlaveInterface() {
    // A channel still ending here could deliver a request to a device that is already deleted, so
    // the channels go first.
    revokeServedChannels();
    device.reset();
}

void BusCache::SlaveInterface::revokeServedChannels() {
    DownstreamRequestEndpoint<AccessWrite>::revokeAllChannels();
    DownstreamRequestEndpoint<AccessRead>::revokeAllChannels();
}

namespace {

// The transaction a request stands for; the attributes are the caller's copy of the channel's.
template <class Tx, class T>
Tx requestTransaction(DownstreamRequest<T>* request, TransactionAttributes* attributes) {
    return Tx(request->address, request->access, attributes);
}

} // namespace

Tx_Result BusCache::SlaveInterface::handleRequest(DownstreamRequest<AccessRead>* request) {
    // The transaction carries a pointer to its attributes. Pointing it at this local copy keeps
    // the channel's own attributes out of the owner's reach, and the copy lives until the call
    // returns.
    TransactionAttributes attributes = request->channel->attributes;
    AccessBeatIterator* a = request->access;
    // A probe for direct access carries no beat for the owner: the cache declines it itself.
    if (a->directAccessRequested && a->beatCount == 0) return device->readStorageRequest(a);
    // By default debugRead forwards to read, so the owner receives a debug access through
    // cacheRead too and can tell it apart only by the attributes.
    const Tx_Result result =
        attributes.isDebug() ? device->debugRead(requestTransaction<ReadTransaction>(request, &attributes))
                             : device->read(requestTransaction<ReadTransaction>(request, &attributes));
    // Whatever a pass-through below granted, the requester must come back for every access.
    a->dropBothSides();
    return result;
}

Tx_Result BusCache::SlaveInterface::handleRequest(DownstreamRequest<AccessWrite>* request) {
    TransactionAttributes attributes = request->channel->attributes;
    AccessBeatIterator* a = request->access;
    // A probe for direct access carries no beat for the owner: the cache declines it itself.
    if (a->directAccessRequested && a->beatCount == 0) return device->writeStorageRequest(a);
    const Tx_Result result =
        attributes.isDebug() ? device->debugWrite(requestTransaction<WriteTransaction>(request, &attributes))
                             : device->write(requestTransaction<WriteTransaction>(request, &attributes));
    // A window granted by a downstream write would let later writes bypass the owner, leaving its
    // lines out of date.
    a->dropBothSides();
    return result;
}

// The channel is registered before terminate because terminate already serves the first request.
// If the owner causes a revocation while answering, the channel is then on the list to be revoked.
// The cast selects the endpoint base that matches the access type.
template <class T> Tx_Result BusCache::SlaveInterface::serve(DownstreamRequest<T>* request) {
    DownstreamRequestEndpoint<T>::registerChannel(request->channel);
    return request->terminate(static_cast<DownstreamRequestEndpoint<T>*>(this));
}

// ---- The cache ----

BusCache::BusCache(const std::string& name, uint32_t lineCount, uint32_t lineSize)
    : vk::Component(name, nullptr), line_count(lineCount), line_size(lineSize),
      lines(lineCount) {
    for (uint32_t i = 0; i < kPortCount; ++i)
        slaveInterfaces[i] = std::make_unique<SlaveInterface>(this, i, &bus_in[i]);

    // One factory makes the bus masters for all downstream ports and is released once the last is
    // made. Each master is driven through masterControl[i] and its pvbus_m port is connected to
    // bus_out[i], so a generator obtained for port i belongs to that downstream port.
    vk::ComponentFactory* factory = createBusMasterFactory();
    for (uint32_t i = 0; i < kPortCount; ++i) {
        busMasters[i].reset(factory->instantiate("factory", nullptr, vk::Params()));
        vk::connectPorts(&masterControl[i], busMasters[i]->findPort("control"));
        vk::connectPorts(busMasters[i]->findPort("pvbus_m"), &bus_out[i]);
        // A map change below any downstream port comes back to the cache, which must then drop
        // routes that were chosen under the old map.
        bus_out[i].busMapChanged.addBehaviour(vk::BehaviourBinding(this, &BusCache::busMapChanged));
    }
    factory->release();

    // The control port's behaviours are all bound here to methods of this class. Those of the
    // device port are left for the owner to supply.
    control.createTransactionGenerator.addBehaviour(
        vk::BehaviourBinding(this, &BusCache::createTransactionGenerator));
    control.revokeRoutingDecisions.addBehaviour(
        vk::BehaviourBinding(this, &BusCache::revokeRoutingDecisions));
    control.passThroughRead.addBehaviour(vk::BehaviourBinding(this, &BusCache::passThroughRead));
    control.passThroughWrite.addBehaviour(vk::BehaviourBinding(this, &BusCache::passThroughWrite));
    control.readFromLine.addBehaviour(vk::BehaviourBinding(this, &BusCache::readFromLine));
    control.writeToLine.addBehaviour(vk::BehaviourBinding(this, &BusCache::writeToLine));
    control.writeToLineAndPassThrough.addBehaviour(
        vk::BehaviourBinding(this, &BusCache::writeToLineAndPassThrough));
    control.invalidateLineHit.addBehaviour(vk::BehaviourBinding(this, &BusCache::invalidateLineHit));
    control.getLineContentsForWrite.addBehaviour(
        vk::BehaviourBinding(this, &BusCache::getLineContentsForWrite));
    control.getLineContentsForRead.addBehaviour(
        vk::BehaviourBinding(this, &BusCache::getLineContentsForRead));
    control.setTimingAnnotationConfig.addBehaviour(
        vk::BehaviourBinding(this, &BusCache::setTimingAnnotationConfig));

    for (uint32_t i = 0; i < kPortCount; ++i)
        publishPeerPortIndexed("bus_in", &bus_in[i], i);
    for (uint32_t i = 0; i < kPortCount; ++i)
        publishPeerPortIndexed("bus_out", &bus_out[i], i);
    publishPeerPort("device", &device);
    publishPeerPort("control", &control);
    lineAccessLatency = 0;
}

// The order is set by hand because members are destroyed in reverse order of declaration, which
// would remove the buses before the slave interfaces that revoke channels on them. The table of
// raw line pointers is likewise dropped before the storage it points into.
BusCache::~BusCache() {
    lines.reset();
    lineStore.clear();
    for (auto& s : slaveInterfaces)
        s.reset();
    for (auto& m : busMasters)
        m.reset();
}

// With no routeTransaction bound, every request is served in the cache. Otherwise the decision is
// taken once per channel rather than once per access, since the channel then stays with the chosen
// end until it is revoked.
template <class T> Tx_Result BusCache::doAccess(uint32_t port, DownstreamRequest<T>* request) {
    if (!device.routeTransaction.isUnbound()) {
        TransactionAttributes attributes = request->channel->attributes;
        const uint32_t d =
            device.routeTransaction(port, Transaction(request->address, request->access, &attributes)).value;
        // This test must come before the range check, because kServeInCache is itself larger than
        // any port number. A decision of 2 goes to bus_out[2], while 4 fails with ABORT.
        if (d != CacheRoutingDecision::kServeInCache) {
            // A decision naming no port routes nothing: the request fails and the next one asks again.
            if (d >= kPortCount) return ABORT;
            // The request itself is handed on, not a transaction made from it, and this is what
            // binds the channel to the downstream end. passThrough sends transactions instead, so
            // its channel stays with the cache.
            if constexpr (Channel<T>::kIsRead)
                return bus_out[d].doReadAccess(request);
            else
                return bus_out[d].doWriteAccess(request);
        }
    }
    return slaveInterfaces[port]->serve(request);
}

size_t BusCache::servedChannels(uint32_t port, bool read) const {
    if (port >= kPortCount) return 0;
    return read ? slaveInterfaces[port]->servedReadChannels() : slaveInterfaces[port]->servedWriteChannels();
}

TransactionGenerator* BusCache::createTransactionGenerator(uint32_t port) {
    if (port >= kPortCount) return nullptr;
    return masterControl[port].createTransactionGenerator();
}

// The owner may route any upstream port to any downstream one, so a change on one downstream port
// is announced on all connected upstream ports. The channels served here are revoked whatever
// their address; base and size do not narrow that.
void BusCache::busMapChanged(uint64_t base, uint64_t size) {
    for (uint32_t i = 0; i < kPortCount; ++i)
        if (!bus_in[i].busMapChanged.isUnbound()) bus_in[i].busMapChanged(base, size);
    for (auto& s : slaveInterfaces)
        s->revokeServedChannels();
}

// The owner must call this when routeTransaction would answer differently from before, since
// existing channels keep their earlier route until then.
void BusCache::revokeRoutingDecisions() {
    // The whole address space, as the mappers announce a complete change.
    busMapChanged(0, ~uint64_t(0));
}

// Sends the beats from the current one up to the end of the line as a transfer of their own, by
// renumbering the shared iterator in place and restoring it afterwards. Here t.address is the
// address of the current beat. With 32-byte lines and eight 4-byte beats from 0x1010, the first
// call sends four beats and the next one, at 0x1020, the other four.
template <bool IsRead, class Tx> Tx_Result BusCache::passThrough(uint32_t port, Tx t) {
    if (port >= kPortCount) return DECODEABORT;
    AccessBeatIterator* a = t.access;
    const uint32_t n = a->beatCount;
    const uint32_t c = a->currentBeat;
    // Without a beat size there are no beats to place in a line.
    if (n == c || n == 1 || a->log2BeatSize < 0 || a->log2BeatSize > 31) return sendOut(port, t);

    uint8_t* const results = a->beatResults;
    // The mask gives the offset only for a power-of-two line size, which the factory enforces.
    const uint64_t offset = t.address & (uint64_t(line_size) - 1);
    // A beat wider than the rest of the line still goes as one beat, never as none.
    const uint64_t inLine = std::max<uint64_t>(1, (uint64_t(line_size) - offset) >> a->log2BeatSize);
    const uint32_t count = uint32_t(std::min<uint64_t>(n - c, inLine));
    // Assigned directly and not through seekBeat: the data position already belongs to this beat
    // and must not move while the numbering restarts at 0. The result pointer shifts with it, so
    // beat 0 of the piece reports into entry c.
    a->currentBeat = 0;
    if (results) a->beatResults = results + c;
    a->beatCount = count;

    const Tx_Result result = sendOut(port, t);

    // The count can equal n only when c was 0, so the iterator was not renumbered and needs no
    // repair.
    if (count == n) return result;
    // Beats the downstream completed; a transfer that completed none still used the current beat.
    uint32_t k = count == 1 ? 1 : std::min(a->currentBeat, count);
    if (k == 0) k = 1;
    // This still uses the piece's numbering, so it goes back to the beat that is c in the whole
    // transfer. The old numbering may be restored only after that.
    a->seekBeat(0);
    a->beatCount = n;
    a->currentBeat = c;
    a->beatResults = results;
    // The last beat sent is left current so that completeBeat in serveBeats steps to the next.
    // With c = 0, k = 4 and n = 8 that is beat 3; with c = 4 nothing remains, and the position
    // becomes 8.
    a->moveToBeat(c + k < n ? c + k - 1 : n);
    return result;
}

Tx_Result BusCache::passThroughRead(uint32_t port, ReadTransaction t) {
    return passThrough<true>(port, t);
}

Tx_Result BusCache::passThroughWrite(uint32_t port, WriteTransaction t) {
    return passThrough<false>(port, t);
}

// Copies a single beat when the beat size is known and leaves stepping on to the caller. A line
// whose storage was not yet created gives ABORT.
Tx_Result BusCache::readFromLine(ReadTransaction t, uint32_t line) {
    uint8_t* storage = lineStorage(line);
    if (!storage) return ABORT;
    AccessBeatIterator* a = t.access;
    const uint64_t offset = t.address & (uint64_t(line_size) - 1);
    if (a->log2BeatSize < 0) {
        // No beat size: nothing to copy; every beat still costs a line access.
        do
            a->accumulatedLatency += lineAccessLatency;
        while (a->completeBeat(OK));
        return OK;
    }
    const uint32_t bytes = a->beatBytes();
    // A beat may not run over the end of the line: in a 32-byte line, 4 bytes at offset 30 would
    // end at 34 and are refused.
    if (!beatFitsLine(offset, bytes)) return ABORT;
    if (a->data) std::memcpy(a->data, storage + offset, bytes);
    return OK;
}

// Takes as many beats as the line holds. In a 32-byte line, four 4-byte beats from offset 24 fill
// 24 and 28, and the loop stops with beat 1 current. serveBeats then completes it and asks the
// owner about beat 2, which belongs to the next line.
Tx_Result BusCache::writeToLine(WriteTransaction t, uint32_t line) {
    uint8_t* storage = lineStorage(line);
    if (!storage) return ABORT;
    AccessBeatIterator* a = t.access;
    uint64_t offset = t.address & (uint64_t(line_size) - 1);
    // Without a beat size the length is 0, so nothing is copied and no beat can leave the line;
    // the loop just adds the latency for each beat.
    const uint32_t bytes = a->log2BeatSize < 0 ? 0 : a->beatBytes();
    if (!beatFitsLine(offset, bytes)) return ABORT;
    for (;;) {
        if (bytes && a->data) std::memcpy(storage + offset, a->data, bytes);
        a->accumulatedLatency += lineAccessLatency;
        offset += bytes;
        // The next beat would leave the line: it stays current for the caller.
        if (bytes && !beatFitsLine(offset, bytes)) break;
        if (!a->completeBeat(OK)) break;
    }
    return OK;
}

Tx_Result BusCache::writeToLineAndPassThrough(WriteTransaction t, uint32_t line, uint32_t port) {
    // Nothing goes downstream when the line cannot take the same beats.
    if (port >= kPortCount) return DECODEABORT;
    const uint32_t beat = t.access->currentBeat;
    const Tx_Result lineResult = writeToLine(t, line);
    if (lineResult != OK) return lineResult;
    // writeToLine has moved the iterator. Without going back, the downstream would miss the beats
    // just stored. passThrough stops at the same line end, so both places receive the same beats.
    t.access->seekBeat(beat);
    return passThroughWrite(port, t);
}

// The line store holds no valid flag or tag, so there is no state to change and the line keeps its
// storage and contents.
void BusCache::invalidateLineHit(uint32_t, CacheRevocation) {}

// Storage is created on the first call for a line and is not initialised, so the owner must fill
// it before relying on its contents. The pointer stays good until the cache is destroyed, because
// growth of lineStore moves the owning pointers and not the bytes. An index out of range gives
// null.
char* BusCache::getLineContentsForWrite(uint32_t line) {
    if (line >= line_count) return nullptr;
    if (!lines[line]) {
        lineStore.emplace_back(new uint8_t[line_size]);
        lines[line] = lineStore.back().get();
    }
    return reinterpret_cast<char*>(lines[line]);
}

// Does not allocate: the result is null for a line that getLineContentsForWrite has not yet been
// asked for.
const char* BusCache::getLineContentsForRead(uint32_t line) {
    return reinterpret_cast<const char*>(lineStorage(line));
}

void BusCache::setTimingAnnotationConfig(PVBusCacheTAConfig config) {
    lineAccessLatency = config.value;
}

// ---- Factory ----

namespace {

constexpr uint32_t kDefaultLineSize = 32;

const LibraryParameter kCacheParameters[] = {
    {"line_size", false, 0, 0xFFFFFFFF, kDefaultLineSize, nullptr, "Size of cache lines in bytes"},
    {"line_count", false, 0, 0xFFFFFFFF, 0, nullptr, "Number of cache lines to manage"},
};
// The same description is used to publish the parameters and to check them, so the two cannot
// drift apart.
const LibraryComponent kCache{"PVBusCache", "Cache mechanics for an owning cache controller", kCacheParameters,
                              sizeof kCacheParameters / sizeof kCacheParameters[0]};

class BusCacheFactory : public vk::BasicComponentFactory {
public:
    BusCacheFactory() { publishLibraryParameters(*this, kCache); }
    // The factory deletes itself with the last reference, so it must live on the heap and must not
    // be used afterwards.
    void release() override {
        if (--references == 0) delete this;
    }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext*,
                                   const vk::Params& params) override {
        checkLibraryParameters(kCache, instanceName, params);
        vk::Params own(params);
        uint32_t lineSize = kDefaultLineSize, lineCount = 0;
        own["line_size"].get(lineSize);
        own["line_count"].get(lineCount);
        // A power of two shares no bit with the number below it: 32 & 31 is 0, but 48 & 47 is 32.
        // Zero would pass that test and is checked separately. The line operations depend on this,
        // as they mask addresses with line_size - 1.
        const bool badSize = lineSize == 0 || (lineSize & (lineSize - 1)) != 0;
        if (badSize) lineSize = kDefaultLineSize;
        auto* cache = new BusCache(instanceName, lineCount, lineSize);
        // The report is sent through the component, so it has to wait until the cache exists. It
        // quotes the value that was asked for, not the replacement.
        if (badSize)
            cache->message(cache->getHierarchicalName() + ": line_size " + own["line_size"].text() +
                               " is not a power of two; using " + std::to_string(kDefaultLineSize),
                           vk::SeverityError);
        return cache;
    }

private:
    uint32_t references = 1;
};

} // namespace

vk::ComponentFactory* createBusCacheFactory() {
    return new BusCacheFactory();
}

} // namespace pv

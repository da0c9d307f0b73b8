/*
 * Connects the issuing side of a bus: generators are built on one shared channel end, and their
 * requests leave through it and the master's bus port. The constructors bind ports to methods, and
 * later control arrives through those bindings. A bus map change revokes cached channels, while a
 * reset advances a counter on each and leaves it in the cache. Bus map events reach onBusMapEvent,
 * whose result tells whether the event was dealt with.
 */
#include "pv/bus_master.h"

#include "framework/component/simulation_context.h"
#include "model/base/rebo_trace_stub.h"

#include <cstdio>

namespace pv {

// ---- TransactionMasterControl ----

TransactionMasterControl::TransactionMasterControl() {
    addBehaviours({{"createTransactionGenerator", &createTransactionGenerator},
                   {"createStreamingTransactionGenerator", &createStreamingTransactionGenerator},
                   {"createRandomContextTransactionGenerator", &createRandomContextTransactionGenerator},
                   {"reset", &reset}});
}

TransactionMasterControl::~TransactionMasterControl() = default;

// ---- Channel end ----

void ChannelBusMasterUncached::bus_deadlock_trace_t::describe() {
    describeSource("ArchMsg.Warning.BusDeadlockDetected", "A potential bus deadlock has been detected");
    describeField(0, "MASTER_RESET", trace_source_details::field_description("Bus master reset"));
    describeField(1, "INTERCONNECT_RESET", trace_source_details::field_description("Bus interconnect reset"));
    describeField(2, "SLAVE_RESET", trace_source_details::field_description("Bus slave reset"));
}

ChannelBusMasterUncached::~ChannelBusMasterUncached() = default;

// The store is acquired on the first call and reused afterwards. fastRAMStore is set even for a
// master that is not selected, so fastRAMEnabled, not the pointer, tells whether this master uses
// it.
void ChannelBusMasterUncached::attachFastRAM(const std::string& masterName) {
    if (!pv::isFastRAMEnabled()) return;
    if (!fastRAMHandle.get()) fastRAMHandle.acquire("FastRAM", sizeof(FastRAM::BusMaster));
    fastRAMStore = fastRAMHandle.get();
    fastRAMEnabled = fastRAMStore->selectsMaster(masterName);
    if (!fastRAMEnabled && fastRAMStore->trace())
        std::printf("FastRAM: Disable master '%s'\n", masterName.c_str());
}

ChannelBusMaster::~ChannelBusMaster() {
    setBusMasterObserver(nullptr);
}

void ChannelBusMaster::busMapChanged(uint64_t base, uint64_t size) {
    // The end is inclusive, so a range may touch the top address: base 0xFFFFFFFFFFFFF000 with
    // size 0x1000 fits, while size 0x1001 wraps to 0 and is dropped. The zero test is needed too:
    // base 0 with size 0 would otherwise become the whole address space.
    AddressRange range;
    // size - 1 past the end of the address space wraps: treated as no range at all.
    if (size != 0 && base + (size - 1) >= base) range = {base, base + (size - 1)};
    readCache.revokeRange(range);
    writeCache.revokeRange(range);
}

void ChannelBusMaster::markMasterReset() {
    readCache.forEachChannel([](Channel<AccessRead>* c) { ++c->masterGeneration; });
    writeCache.forEachChannel([](Channel<AccessWrite>* c) { ++c->masterGeneration; });
}

// ---- BusMaster ----

BusMaster::BusMaster(const std::string& name, vk::SimulationContext* context)
    : Component(name, context), pvbus_m_(false), channelEnd_(&pvbus_m_) {
    // channelEnd_ holds the address of pvbus_m_, so pvbus_m_ must stay declared before it. The
    // store selects by the plain instance name, whereas the bus node gets the hierarchical one.
    channelEnd_.attachFastRAM(name);
    pvbus_m_.busMapChanged.addBehaviour(vk::BehaviourBinding(this, &BusMaster::busMapChanged));
    publishPeerPort("control", &control_);
    publishPeerPort("reset", &reset_);
    publishPeerPort("pvbus_m", &pvbus_m_);
    controlPort.reset.addBehaviour(vk::BehaviourBinding(this, &BusMaster::triggerBusDiscovery));
    if (context) {
        stub_ = std::make_unique<fs::REBOTraceStub>(getName(), context->getSimulationEngine());
        stub_->setTargetName(kTargetName);
        stub_->setTargetVersion(kTargetVersion);
        registerInterface("", stub_->ObtainInterface("ruravi.REBO2", 0, nullptr));
        controlPort.populateREBOMap.addBehaviour(vk::BehaviourBinding(this, &BusMaster::populate));
        channelEnd_.deadlockTrace.describe();
        stub_->trace().addTraceSource(&channelEnd_.deadlockTrace);
    }
}

BusMaster::~BusMaster() {
    if (stub_) {
        // The registered interface was obtained from the stub, so it is withdrawn before the stub
        // is destroyed.
        unregisterInterface("");
        stub_.reset();
    }
}

void BusMaster::triggerBusDiscovery(int) {
    pv::triggerBusDiscovery();
}

bool BusMaster::onBusMapEvent(int32_t kind, const char* text) {
    switch (kind) {
    case DISCOVER:
        node_.discoverDownstream(pvbus_m_, nullptr);
        node_.setName(getHierarchicalName(), true);
        return true;
    case EXIT_REQUEST:
        // An unbound port yields false, the same answer as for an unknown kind.
        if (controlPort.quit.isUnbound()) return false;
        controlPort.quit();
        return true;
    case ERROR_REPORT:
    case WARNING_REPORT:
        if (controlPort.message.isUnbound()) return false;
        // Null text is sent as an empty string; the second argument is -1 for an error and 0 for a
        // warning.
        controlPort.message(text ? text : "", kind == ERROR_REPORT ? -1 : 0);
        return true;
    default:
        return false;
    }
}

// ---- BusMasterImpl ----

BusMasterImpl::BusMasterImpl(const std::string& name, vk::SimulationContext* context)
    : BusMaster(name, context), LegacyTransactionGeneratorFactory(&channelEnd()),
      StreamingTransactionGeneratorFactory(&channelEnd()),
      RandomContextTransactionGeneratorFactory(&channelEnd()) {
    // BusMaster must stay the first base: the factories receive the address of its channel end,
    // which has to be constructed by then.
    resetPort().setValue.addBehaviour(vk::BehaviourBinding(this, &BusMasterImpl::masterResetOnSignal));
    masterControl().reset.addBehaviour(vk::BehaviourBinding(this, &BusMasterImpl::masterReset));
    masterControl().createTransactionGenerator.addBehaviour(vk::BehaviourBinding(
        static_cast<LegacyTransactionGeneratorFactory*>(this), &LegacyTransactionGeneratorFactory::create));
    masterControl().createStreamingTransactionGenerator.addBehaviour(
        vk::BehaviourBinding(static_cast<StreamingTransactionGeneratorFactory*>(this),
                             &StreamingTransactionGeneratorFactory::create));
    masterControl().createRandomContextTransactionGenerator.addBehaviour(
        vk::BehaviourBinding(static_cast<RandomContextTransactionGeneratorFactory*>(this),
                             &RandomContextTransactionGeneratorFactory::create));
}

// The generators go before the channel end they use.
BusMasterImpl::~BusMasterImpl() = default;

// Acts when the signal leaves Set: the sequence Set, Set, Clear, Clear marks the channels once, at
// the first Clear. A Clear with no Set before it does nothing, because zeroSeen_ starts false.
void BusMasterImpl::masterResetOnSignal(vk::Signal::State state) {
    const bool zeroBefore = zeroSeen_;
    zeroSeen_ = state == vk::Signal::Set;
    if (state != vk::Signal::Set && zeroBefore) masterReset();
}

// ---- Factory ----

vk::ComponentBase* BusMasterFactory::instantiate(const std::string& instanceName,
                                                 vk::SimulationContext* context, const vk::Params&) {
    return new BusMasterImpl(instanceName, context);
}

vk::ComponentFactory* createBusMasterFactory() {
    return new BusMasterFactory();
}

} // namespace pv

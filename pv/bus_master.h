#pragma once
// The bus master (PVBusMaster): the component every issuer of bus traffic owns.  Its channel end
// terminates the master's channels by sending their requests out of "pvbus_m", caches the routed
// channels per attribute record and address, revokes them when the bus map changes and marks them
// when the master is reset.  Issuers get their generators through the "control" port.

#include "framework/component/component_factory.h"
#include "framework/component/process_singleton.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/trace_source_declaration.h"
#include "model/base/component.h"
#include "pv/bus_map.h"
#include "pv/fastram.h"
#include "pv/pv_bus.h"
#include "pv/pv_channel_lookup.h"
#include "pv/random_context_generator.h"
#include "pv/streaming_generator.h"
#include "pv/transaction_generator.h"

#include <memory>
#include <string>
#include <vector>

namespace fs {
class REBOTraceStub;
}

namespace pv {

class StreamingTransactionGenerator;
class RandomContextTransactionGenerator;

// The master's generator port (no protocol id of its own).
class TransactionMasterControl : public vk::Port {
public:
    TransactionMasterControl();
    ~TransactionMasterControl() override;

    vk::SlaveConnector<TransactionGenerator*()> createTransactionGenerator;
    vk::SlaveConnector<StreamingTransactionGenerator*()> createStreamingTransactionGenerator;
    vk::SlaveConnector<RandomContextTransactionGenerator*()> createRandomContextTransactionGenerator;
    vk::SlaveConnector<void()> reset;
};

// The end handler of every channel of one master: requests leave through the master's bus port.
class ChannelBusMasterUncached : public Channel<AccessRead>::Handler, public Channel<AccessWrite>::Handler {
public:
    struct bus_deadlock_trace_t : trace_source_t<void(bool, bool, bool)> {
        void describe() override;
    };

    explicit ChannelBusMasterUncached(Bus* port) : pvbus_m(port) {}
    ~ChannelBusMasterUncached() override;
    ChannelBusMasterUncached(const ChannelBusMasterUncached&) = delete;
    ChannelBusMasterUncached& operator=(const ChannelBusMasterUncached&) = delete;

    // When FastRAM is enabled: attaches the process-wide store and decides from its master ids
    // whether the master named `masterName` uses it.
    void attachFastRAM(const std::string& masterName);
    // Uses `store` (owned elsewhere) when `use` is set; null detaches.
    void useFastRAMStore(FastRAM::BusMaster* store, bool use) {
        fastRAMStore = store;
        fastRAMEnabled = store && use;
    }

    Tx_Result handleRequest(DownstreamRequest<AccessRead>* request) override {
        return sendReadDownstream(pvbus_m, request);
    }
    Tx_Result handleRequest(DownstreamRequest<AccessWrite>* request) override {
        return sendWriteDownstream(pvbus_m, request);
    }
    static Tx_Result sendReadDownstream(Bus* port, DownstreamRequest<AccessRead>* request) {
        return port->doReadAccess(request);
    }
    static Tx_Result sendWriteDownstream(Bus* port, DownstreamRequest<AccessWrite>* request) {
        return port->doWriteAccess(request);
    }

    Channel<AccessRead>::Handler* readHandler() { return this; }
    Channel<AccessWrite>::Handler* writeHandler() { return this; }
    Bus* port() const { return pvbus_m; }

    bus_deadlock_trace_t deadlockTrace;
    ProcessSingleton::Pointer<FastRAM::BusMaster> fastRAMHandle;
    FastRAM::BusMaster* fastRAMStore = nullptr;
    bool fastRAMEnabled = false;

protected:
    Bus* pvbus_m;
};

// The channel end with its per-direction, per-attribute channel caches.
class ChannelBusMaster : public ChannelBusMasterUncached {
public:
    explicit ChannelBusMaster(Bus* port) : ChannelBusMasterUncached(port) {}
    // Takes the observer off every cached channel before the caches go.
    ~ChannelBusMaster() override;
    ChannelBusMaster(const ChannelBusMaster&) = delete;
    ChannelBusMaster& operator=(const ChannelBusMaster&) = delete;

    // Revokes the cached channels over [base, base + size - 1] and every pending channel; a size
    // of 0, or a range running past the end of the address space, revokes pending channels only.
    void busMapChanged(uint64_t base, uint64_t size);
    // Advances the master-side reset generation of every cached channel.
    void markMasterReset();
    void setBusMasterObserver(BusMasterObserver* observer) {
        readCache.setBusMasterObserver(observer);
        writeCache.setBusMasterObserver(observer);
    }

    ChannelCache<AccessRead> readCache;
    ChannelCache<AccessWrite> writeCache;
};

class BusMaster : public vk::Component, public BusNode::Handler {
public:
    static constexpr const char* kTargetName = "PVBusMaster";
    static constexpr const char* kTargetVersion = "11.19.14";

    // Without a simulation context there is no debug interface and the deadlock trace source stays
    // unpublished.
    BusMaster(const std::string& name, vk::SimulationContext* context);
    ~BusMaster() override;

    // Bound to "pvbus_m"'s busMapChanged.
    void busMapChanged(uint64_t base, uint64_t size) { channelEnd_.busMapChanged(base, size); }
    // Bound to the component's reset: starts bus discovery.
    void triggerBusDiscovery(int level);
    bool onBusMapEvent(int32_t kind, const char* text) override;

    ChannelBusMaster& channelEnd() { return channelEnd_; }
    MasterBusNode& busNode() { return node_; }
    TransactionMasterControl& masterControl() { return control_; }
    vk::Signal& resetPort() { return reset_; }
    Bus& busPort() { return pvbus_m_; }
    fs::REBOTraceStub* traceStub() const { return stub_.get(); }

private:
    void populate(vk::CAInterfaceMap& map, const std::string& prefix) { populateREBOMap(map, prefix); }

    TransactionMasterControl control_;
    vk::Signal reset_;
    Bus pvbus_m_;
    ChannelBusMaster channelEnd_;
    MasterBusNode node_;
    std::unique_ptr<fs::REBOTraceStub> stub_;
};

// The concrete master with its generator factory.
class BusMasterImpl : public BusMaster,
                      public LegacyTransactionGeneratorFactory,
                      public StreamingTransactionGeneratorFactory,
                      public RandomContextTransactionGeneratorFactory {
public:
    BusMasterImpl(const std::string& name, vk::SimulationContext* context);
    ~BusMasterImpl() override;

    // The legacy generators stay the master's plain create() and generatorCount().
    using LegacyTransactionGeneratorFactory::create;
    using LegacyTransactionGeneratorFactory::generatorCount;
    RandomContextTransactionGeneratorFactory& randomContextFactory() { return *this; }
    StreamingTransactionGeneratorFactory& streamingFactory() { return *this; }

    // Control "reset": marks every cached channel.
    void masterReset() { channelEnd().markMasterReset(); }
    // Signal "reset": a non-zero level after a zero level marks every cached channel.
    void masterResetOnSignal(vk::Signal::State state);

private:
    bool zeroSeen_ = false;
};

class BusMasterFactory : public vk::BasicComponentFactory {
public:
    BusMasterFactory() = default;
    void release() override { delete this; }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override;
};

// A new factory; the caller releases it.
vk::ComponentFactory* createBusMasterFactory();

} // namespace pv

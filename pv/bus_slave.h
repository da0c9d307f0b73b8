#pragma once
// The bus slave (PVBusSlave): the memory model behind a bus port.  Requests arrive on "pvbus_s",
// device-mode ranges go to the owner through "device", and the owner shapes the memory through
// "control".  The page store and the request service are the slave's memory (slave_memory.h).

#include "framework/component/component_factory.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/trace_source_declaration.h"
#include "framework/util/range.h"
#include "model/base/component.h"
#include "pv/bus_map.h"
#include "pv/legacy_transaction_adapter.h"
#include "pv/pv_bus.h"
#include "pv/slave_memory.h"

#include <memory>
#include <string>

namespace fs {
class REBOTraceStub;
}

namespace pv {

// The handle a device passes back with revokePrefetch: the page that served the granted access.
class RevokeTransaction;

// The owner's side of device-mode ranges (protocol "KOR::pv.PVDevice").
class Device : public vk::Port {
public:
    static constexpr const char* kProtocolId = "KOR::pv.PVDevice";

    Device();
    ~Device() override;

    vk::SlaveConnector<Tx_Result(ReadTransaction)> read;
    vk::SlaveConnector<Tx_Result(WriteTransaction)> write;
    vk::SlaveConnector<Tx_Result(ReadTransaction)> debugRead;
    vk::SlaveConnector<Tx_Result(WriteTransaction)> debugWrite;
    vk::MasterConnector<void(RevokeTransaction*, vk::range_t<unsigned long>)> revokePrefetch;
};

// The owner's control of a slave's memory.  Ranges are [base, top); a top of 0 reaches the end.
class BusSlaveControl : public vk::Port {
public:
    BusSlaveControl();
    ~BusSlaveControl() override;

    vk::SlaveConnector<void(uint32_t, uint32_t)> setFillPattern;
    vk::SlaveConnector<void(uint64_t, uint64_t, accessType, accessMode)> setAccess;
    vk::SlaveConnector<const uint8_t*(uint64_t, uint64_t*)> getReadStorage;
    vk::SlaveConnector<uint8_t*(uint64_t, uint64_t*)> getWriteStorage;
    vk::SlaveConnector<uint32_t()> getRegionIterHandle;
    vk::SlaveConnector<bool(uint32_t, PVBusSlaveRegionInfo*)> getNextRegionInfo;
    vk::SlaveConnector<void(uint32_t)> closeRegionIterHandle;
    vk::SlaveConnector<void(uint64_t, uint64_t, const uint8_t*)> provideReadStorage;
    vk::SlaveConnector<void(uint64_t, uint64_t, const uint8_t*, double)> provideReadStorageEx;
    vk::SlaveConnector<void(uint64_t, uint64_t, uint8_t*)> provideWriteStorage;
    vk::SlaveConnector<void(uint64_t, uint64_t, uint8_t*, double)> provideWriteStorageEx;
    vk::SlaveConnector<void(uint64_t, uint64_t, uint8_t*)> provideReadWriteStorage;
    vk::SlaveConnector<void(uint64_t, uint64_t, uint8_t*, double, double)> provideReadWriteStorageEx;
    vk::SlaveConnector<void(slave_config_t*)> configure;
    vk::SlaveConnector<void()> reset;
};

class BusSlave : public vk::Component, public SlaveMemory {
public:
    static constexpr const char* kTargetName = "PVBusSlave";
    static constexpr const char* kTargetVersion = "11.19.14";

    struct TraceSources;

    // size 0: the whole 64-bit space; log2 width -1: no width to split wide beats into.
    BusSlave(const std::string& name, vk::SimulationContext* context, uint64_t size,
             int32_t log2MaxAccessWidth);
    ~BusSlave() override;

    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* request) { return enterRequest(request); }
    void revokePrefetch(RevokeTransaction* handle, vk::range_t<unsigned long> range);

    Bus& busPort() { return pvbus_s_; }
    LegacyTransactionAdapter& legacyAdapter() { return legacy_; }
    Device& devicePort() { return device_; }
    BusSlaveControl& slaveControl() { return control_; }
    vk::Signal& resetPort() { return reset_; }
    SlaveBusNode& busNode() { return node_; }
    fs::REBOTraceStub* traceStub() const;

    Tx_Result deviceRead(bool debug, ReadTransaction transaction) override {
        return debug ? device_.debugRead(transaction) : device_.read(transaction);
    }
    Tx_Result deviceWrite(bool debug, WriteTransaction transaction) override {
        return debug ? device_.debugWrite(transaction) : device_.write(transaction);
    }
    void traceDMI(uint32_t operation, uint64_t address, uint32_t size, const uint8_t* storage) override;
    void traceUninitializedRead(uint64_t address, uint8_t width, uint32_t byteFlags) override;
    void traceUnmonitoredExclusive(uint64_t address, bool nonSecure, uint32_t direction) override;
    void traceAtomicAccess(const TransactionAttributes& attributes, uint64_t address,
                           const FarAtomicPayload& payload, const uint8_t* memory) override;

private:
    void onReset(vk::Signal::State state);
    void populate(vk::CAInterfaceMap& map, const std::string& prefix) { populateREBOMap(map, prefix); }
    uint64_t ticks(double seconds);
    // The control behaviours.
    void controlSetAccess(uint64_t base, uint64_t top, accessType type, accessMode mode) {
        setAccess(base, top, type, mode);
    }
    bool controlNextRegion(uint32_t handle, PVBusSlaveRegionInfo* info) {
        return getNextRegionInfo(handle, info);
    }
    void provideRead(uint64_t base, uint64_t top, const uint8_t* storage) {
        provideStorage(base, top, StorageRegion::Read, storage, 0, 0);
    }
    void provideReadEx(uint64_t base, uint64_t top, const uint8_t* storage, double latency) {
        provideStorage(base, top, StorageRegion::Read, storage, ticks(latency), 0);
    }
    void provideWrite(uint64_t base, uint64_t top, uint8_t* storage) {
        provideStorage(base, top, StorageRegion::Write, storage, 0, 0);
    }
    void provideWriteEx(uint64_t base, uint64_t top, uint8_t* storage, double latency) {
        provideStorage(base, top, StorageRegion::Write, storage, 0, ticks(latency));
    }
    void provideReadWrite(uint64_t base, uint64_t top, uint8_t* storage) {
        provideStorage(base, top, StorageRegion::ReadWrite, storage, 0, 0);
    }
    void provideReadWriteEx(uint64_t base, uint64_t top, uint8_t* storage, double readLatency,
                            double writeLatency) {
        provideStorage(base, top, StorageRegion::ReadWrite, storage, ticks(readLatency), ticks(writeLatency));
    }
    void controlConfigure(slave_config_t* c) {
        if (c) configure(*c);
    }

    SlaveBusNode node_;
    Bus pvbus_s_;
    LegacyTransactionAdapter legacy_; // after the port it serves
    Device device_;
    BusSlaveControl control_;
    vk::Signal reset_;
    std::unique_ptr<TraceSources> traces_;
};

class BusSlaveFactory : public vk::BasicComponentFactory {
public:
    // Publishes the slave's group: "size" and "max_access_width".
    BusSlaveFactory();
    void release() override { delete this; }
    // "size" (default 0) and "max_access_width" (bytes, default 8, a 32-bit value; others are
    // refused with std::invalid_argument).
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override;
};

vk::ComponentFactory* createBusSlaveFactory();

} // namespace pv

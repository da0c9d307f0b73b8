#pragma once
// The global exclusive monitor of a bus: a fixed set of reservations that exclusive loads set,
// store-exclusives test, and other accesses to the reserved granule clear.  It is not a router of
// its own: the owner's remap decision hands it every new route (attachSnooper), and it puts its
// snoopers, handlers standing ahead of the route's end, on the routes that carry exclusive
// accesses, far atomics and ordinary writes.  Reads that are neither exclusive nor far atomic get
// nothing and keep the direct-access fast path.

#include "framework/checkpoint/serialization.h"
#include "framework/trace/trace_source_declaration.h"
#include "model/base/base_checkpoint.h"
#include "pv/pv_channel.h"
#include "pv/remap_request.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vk {
class ComponentTrace;
}

namespace pv {

class ExclusiveMonitorCheckpointInterface;

namespace ExclusiveMonitor {

struct Config {
    uint32_t numberOfMonitors = 8;
    bool matchSecureState = false;
    bool matchAccessWidth = true;
    bool applyAccessWidthToNonExclStores = false;
    bool clearOnStrexSuccess = true;
    bool clearOnStrexAddressMismatch = true;
    bool monitorNonExclStores = false;
    bool clearOnAtomicFromSameMaster = true;
    uint32_t log2GranuleSize = 0;
    uint64_t addressMask = ~uint64_t(0);
    int32_t shareabilityDomain = 3;
    uint32_t monitorAccessLevel = 0;

    // The mask of a granule of 2^log2 bytes: 0 when log2 is 64 or more.
    static uint64_t maskFor(uint32_t log2) { return log2 >= 64 ? 0 : ~uint64_t(0) << log2; }
};

// Why a reservation changed state (the TRIGGER values of the trace).
enum Trigger : uint8_t {
    ExclusiveStoreSuccess = 0,
    ExclusiveStoreFail = 1,
    ExclusiveStoreSuccessOther = 2,
    StoreSame = 3,
    StoreOther = 4,
    Reset = 5,
    Evicted = 6,
    FarAtomic = 7,
    ExclusiveLoad = 9,
};

class ExternalInterface {
public:
    virtual ~ExternalInterface() = default;
    virtual void exclusiveCleared() = 0; // never raised by the monitor
    virtual void monitorCleared(uint32_t masterId, uint64_t address, uint32_t log2GranuleSize, bool nonSecure,
                                bool nse) = 0;
};

// Read-only view of the records; every getter answers 0 (false) for an index out of range.
class DebugInterface {
public:
    virtual ~DebugInterface() = default;
    virtual uint64_t getMonitorAddress(uint32_t index) = 0;
    virtual bool isMonitorNonSecure(uint32_t index) = 0;
    virtual bool isMonitorNSE(uint32_t index) = 0;
    virtual bool isMonitorExclusive(uint32_t index) = 0;
    virtual uint32_t getMonitorMasterId(uint32_t index) = 0;
};

class Impl : public DebugInterface, public cp::Serializable {
public:
    // The largest number of records a monitor is built with.
    static constexpr uint32_t kMaxMonitors = 65536;

    struct MonitorRecord {
        Impl* owner = nullptr;
        uint64_t pageAddress = 0;
        uint64_t address = 0;
        bool isOpen = true;
        uint32_t masterId = 0;
        uint8_t securityFlags = 0;
        int32_t widthCode = -1;
    };

    struct global_monitor_trace_t
        : trace_source_t<void(uint32_t, uint8_t, uint64_t, uint8_t, uint16_t, uint16_t, uint8_t)> {
        void describe() override;
    };
    struct monitor_transaction_trace_t
        : trace_source_t<void(uint8_t, uint32_t, uint8_t, uint64_t, uint16_t, uint64_t, uint8_t)> {
        void describe() override;
    };

    // Throws std::invalid_argument when numberOfMonitors is 0 or above kMaxMonitors.
    Impl(ExternalInterface* external, const Config& config);
    ~Impl() override;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void serialize(const char* name, cp::SerializationInterface* serializer) override;
    void createTraceSources(vk::ComponentTrace* trace);
    // The owner's remap decision hands every new route here; may clear the exclusive attribute of
    // the route and put a snooper on it.
    void attachSnooper(RemapRequest& request);
    void clearAllMonitors();
    // Created on the first call, owned by the monitor; `owner` answers the checkpoint's lookups.
    cp::CheckpointInterface* getCheckpointInterface(ruravi::CAInterface* owner);

    uint64_t getMonitorAddress(uint32_t index) override;
    bool isMonitorNonSecure(uint32_t index) override;
    bool isMonitorNSE(uint32_t index) override;
    bool isMonitorExclusive(uint32_t index) override;
    uint32_t getMonitorMasterId(uint32_t index) override;

    const Config& config() const { return config_; }
    uint32_t usedCount() const { return usedCount_; }
    uint32_t nextEvictId() const { return nextEvictId_; }
    const MonitorRecord& record(uint32_t index) const { return records_[index]; }

private:
    class Snooper;
    class ExclReadPart;
    class ExclWritePart;
    class NonExclPart;

    Snooper* snooperFor(uint32_t masterId, uint8_t securityFlags);
    bool widthAndSecurityMatch(const MonitorRecord& r, uint8_t securityFlags, int32_t widthCode) const;

    Tx_Result exclusiveRead(Snooper* s, DownstreamRequest<AccessRead>* request);
    Tx_Result exclusiveStore(Snooper* s, DownstreamRequest<AccessWrite>* request);
    Tx_Result nonExclusiveStore(Snooper* s, DownstreamRequest<AccessWrite>* request);
    void farAtomic(uint32_t masterId, uint64_t address, uint8_t securityFlags, int32_t widthCode);
    uint32_t selectMonitor(uint32_t masterId);
    void setMonitor(uint32_t index, uint32_t masterId, uint8_t securityFlags, uint64_t maskedAddress,
                    int32_t widthCode, uint64_t loadAddress, uint64_t channelStart);
    void clearMonitor(uint32_t index, Trigger trigger);
    void traceMonitorState(uint32_t masterId, bool open, uint64_t address, bool nonSecure, int32_t widthCode,
                           Trigger trigger);
    void traceTransaction(uint8_t type, const Snooper* s, uint64_t address, AccessBeatIterator* access,
                          Tx_Result answer);

    Config config_;
    ExternalInterface* external_;
    bool clearOn_[8];
    std::vector<MonitorRecord> records_;
    uint32_t nextEvictId_ = 0;
    uint32_t usedCount_ = 0;
    std::unordered_map<uint64_t, std::unique_ptr<Snooper>> snoopers_;
    std::unique_ptr<global_monitor_trace_t> globalMonitorTrace_;
    std::unique_ptr<monitor_transaction_trace_t> transactionTrace_;
    std::unique_ptr<ExclusiveMonitorCheckpointInterface> checkpoint_;
};

} // namespace ExclusiveMonitor

// The monitor's checkpoint: one stream "root" holding the monitor as "impl".
class ExclusiveMonitorCheckpointInterface : public cp::BaseCheckpoint {
public:
    ExclusiveMonitorCheckpointInterface(ruravi::CAInterface* owner, ExclusiveMonitor::Impl* monitor)
        : cp::BaseCheckpoint(owner), monitor_(monitor) {}

protected:
    void serializeState() override;

private:
    ExclusiveMonitor::Impl* monitor_;
};

} // namespace pv

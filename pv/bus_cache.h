#pragma once
// The bus cache: the mechanics of a cache sitting between four upstream and four downstream bus
// ports, with a lazily allocated line store.  It decides nothing: its owner, on the "device" port,
// says per request whether it is passed straight through or served in the cache, serves the beats
// of served requests, and drives the line store and the pass-through operations through "control".
//
// A request passed through leaves its channel routed to the downstream port, so later accesses on
// it never come back here until the decisions are revoked.  A request served here ends its channel
// at the upstream port's slave interface, which never grants direct access: the owner sees every
// beat.

#include "framework/component/port.h"
#include "framework/util/zeroed_array.h"
#include "model/base/component.h"
#include "pv/bus_cache_types.h"
#include "pv/bus_master.h"
#include "pv/pv_bus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vk {
class ComponentFactory;
class Params;
} // namespace vk

namespace pv {

class TransactionGenerator;

// The port through which the owner drives the cache; the cache implements every behaviour.
class CacheControl : public vk::Port {
public:
    CacheControl();
    ~CacheControl() override;

    vk::SlaveConnector<TransactionGenerator*(uint32_t)> createTransactionGenerator;
    vk::SlaveConnector<void()> revokeRoutingDecisions;
    vk::SlaveConnector<Tx_Result(uint32_t, ReadTransaction)> passThroughRead;
    vk::SlaveConnector<Tx_Result(uint32_t, WriteTransaction)> passThroughWrite;
    vk::SlaveConnector<Tx_Result(ReadTransaction, uint32_t)> readFromLine;
    vk::SlaveConnector<Tx_Result(WriteTransaction, uint32_t)> writeToLine;
    vk::SlaveConnector<Tx_Result(WriteTransaction, uint32_t, uint32_t)> writeToLineAndPassThrough;
    vk::SlaveConnector<void(uint32_t, CacheRevocation)> invalidateLineHit;
    vk::SlaveConnector<char*(uint32_t)> getLineContentsForWrite;
    vk::SlaveConnector<const char*(uint32_t)> getLineContentsForRead;
    vk::SlaveConnector<void(PVBusCacheTAConfig)> setTimingAnnotationConfig;
};

// The port through which the cache asks its owner; the owner implements every behaviour.  The first
// argument is the upstream port the request came in on.
class CacheDevice : public vk::Port {
public:
    CacheDevice();
    ~CacheDevice() override;

    vk::SlaveConnector<Tx_Result(uint32_t, ReadTransaction)> cacheRead;
    vk::SlaveConnector<Tx_Result(uint32_t, WriteTransaction)> cacheWrite;
    vk::SlaveConnector<CacheRoutingDecision(uint32_t, Transaction)> routeTransaction;
};

class BusCache : public vk::Component {
public:
    static constexpr uint32_t kPortCount = 4;

    // Serves one upstream port's requests in the cache: each beat goes to the owner.
    class CacheDevice {
    public:
        CacheDevice(uint32_t port, BusCache* cache);
        virtual ~CacheDevice();

        virtual Tx_Result read(ReadTransaction transaction);
        virtual Tx_Result write(WriteTransaction transaction);
        virtual Tx_Result debugRead(ReadTransaction transaction) { return read(transaction); }
        virtual Tx_Result debugWrite(WriteTransaction transaction) { return write(transaction); }
        // The cache never provides storage: the window asked for is emptied and WONTPREFETCH answered.
        virtual Tx_Result readStorageRequest(AccessBeatIterator* access);
        virtual Tx_Result writeStorageRequest(AccessBeatIterator* access);
        virtual std::string name() const;

    private:
        template <bool IsRead, class Tx> Tx_Result serveBeats(Tx transaction);

        uint32_t portIndex;
        BusCache* cache;
        std::string nameText;
    };

    // The end of the channels served in the cache on one upstream port.
    class SlaveInterface;

    BusCache(const std::string& name, uint32_t lineCount, uint32_t lineSize);
    ~BusCache() override;

    uint32_t lineCount() const { return line_count; }
    uint32_t lineSize() const { return line_size; }
    uint64_t lineLatency() const { return lineAccessLatency; }
    // Channels served in the cache on an upstream port (0 for a port out of range).
    size_t servedChannels(uint32_t port, bool read) const;

    // The control behaviours.
    TransactionGenerator* createTransactionGenerator(uint32_t port);
    void revokeRoutingDecisions();
    Tx_Result passThroughRead(uint32_t port, ReadTransaction transaction);
    Tx_Result passThroughWrite(uint32_t port, WriteTransaction transaction);
    Tx_Result readFromLine(ReadTransaction transaction, uint32_t line);
    Tx_Result writeToLine(WriteTransaction transaction, uint32_t line);
    Tx_Result writeToLineAndPassThrough(WriteTransaction transaction, uint32_t line, uint32_t port);
    void invalidateLineHit(uint32_t line, CacheRevocation revocation);
    char* getLineContentsForWrite(uint32_t line);
    const char* getLineContentsForRead(uint32_t line);
    void setTimingAnnotationConfig(PVBusCacheTAConfig config);

private:
    friend class SlaveInterface;
    friend class CacheDevice;

    template <class T> Tx_Result doAccess(uint32_t port, DownstreamRequest<T>* request);
    Tx_Result doReadAccess(uint32_t port, DownstreamRequest<AccessRead>* request) {
        return doAccess(port, request);
    }
    Tx_Result doWriteAccess(uint32_t port, DownstreamRequest<AccessWrite>* request) {
        return doAccess(port, request);
    }
    void busMapChanged(uint64_t base, uint64_t size);
    template <bool IsRead, class Tx> Tx_Result passThrough(uint32_t port, Tx transaction);
    Tx_Result sendOut(uint32_t port, ReadTransaction t) { return bus_out[port].read(t); }
    Tx_Result sendOut(uint32_t port, WriteTransaction t) { return bus_out[port].write(t); }
    // The line's storage when the index is valid and the storage exists, else null.
    uint8_t* lineStorage(uint32_t line) const { return line < line_count ? lines[line] : nullptr; }
    // Whether a beat of `bytes` at `offset` lies inside one line.
    bool beatFitsLine(uint64_t offset, uint32_t bytes) const {
        return bytes <= line_size && offset + bytes <= line_size;
    }

    uint32_t line_count;
    uint32_t line_size;
    // Per line, its storage or null; the storage itself is owned by lineStore.
    vk::ZeroedArray<uint8_t*> lines;
    std::vector<std::unique_ptr<uint8_t[]>> lineStore;
    uint64_t lineAccessLatency = 0;
    std::unique_ptr<SlaveInterface> slaveInterfaces[kPortCount];
    Bus bus_in[kPortCount];
    Bus bus_out[kPortCount];
    std::unique_ptr<vk::ComponentBase> busMasters[kPortCount];
    TransactionMasterControl masterControl[kPortCount];
    CacheControl control;
    pv::CacheDevice device;
};

// The factory of "PVBusCache" (reference counted, created with a count of 1).  Parameters
// "line_size" (default 32, a power of two) and "line_count" (default 0).
vk::ComponentFactory* createBusCacheFactory();

} // namespace pv

#pragma once
// The random-context transaction generator: for issuers whose every access carries its own
// attribute record (core models, the bus-master endpoint).  It keeps no channel of its own: the
// channel end's caches find them.  When the master uses FastRAM and the bytes lie in an enabled
// slab, data are copied straight from or into slab memory; bursts crossing a 4 KiB page are split
// into one request per page.

#include "framework/util/fixed_vector.h"
#include "pv/fastram.h"
#include "pv/transaction_generator.h"

#include <cstdint>

namespace pv {

class ChannelBusMaster;
class RandomContextTransactionGeneratorFactory;

// The parameters of one read or write.
struct RandomAccessRequest {
    int32_t log2BeatSize = -1; // -1: no data moves
    uint8_t* data = nullptr;
    uint32_t beatCount = 0;
    uint8_t* beatResults = nullptr;
    bool granted = false; // out: the record's granted flag of the access's direction
    uint64_t latency = 0; // in/out: the accumulated latency
    UserPayloadBase* payload = nullptr;
    DirectAccessDescriptor* descriptor = nullptr; // when given, a window is asked for and reported
    uint32_t tracking = 0;                        // bit 0: the record's claim flag with a descriptor
    uint8_t* tagBuffer = nullptr;
    TagWindow* tagWindow = nullptr; // out, with a tag buffer
    uint64_t tagPosition = 0;
    uint64_t context = 0; // the access record's context word

    // Bytes moved; 0 without a beat size.  Beats too large for any page count as more than a page.
    uint64_t length() const {
        if (log2BeatSize < 0) return 0;
        if (log2BeatSize > 12) return beatCount ? 4097 : 0;
        return uint64_t(beatCount) << log2BeatSize;
    }
    void copyIn(const uint8_t* source) const {
        if (length()) __builtin_memcpy(data, source, length());
    }
    void copyOut(uint8_t* destination) const {
        if (length()) __builtin_memcpy(destination, data, length());
    }
};

// Where a payload's metadata tags go.
struct TagRecord {
    uint8_t* buffer = nullptr;
    uint64_t position = 0;
};

class RandomContextTransactionGenerator : public TransactionGeneratorBase {
public:
    virtual void setOption(int32_t value) = 0;
    virtual Tx_Result read(const TransactionAttributes* attributes, AccessHeader* header, uint64_t address,
                           RandomAccessRequest* request, bool* granted) {
        const Tx_Result r = read(attributes, header, address, request);
        if (granted) *granted = request->granted;
        return r;
    }
    virtual Tx_Result read(const TransactionAttributes* attributes, AccessHeader* header, uint64_t address,
                           RandomAccessRequest* request) = 0;
    virtual Tx_Result write(const TransactionAttributes* attributes, AccessHeader* header, uint64_t address,
                            RandomAccessRequest* request, bool* granted) {
        const Tx_Result r = write(attributes, header, address, request);
        if (granted) *granted = request->granted;
        return r;
    }
    virtual Tx_Result write(const TransactionAttributes* attributes, AccessHeader* header, uint64_t address,
                            RandomAccessRequest* request) = 0;
    virtual Tx_Result readRecord(const TransactionAttributes* attributes, uint64_t address,
                                 AccessBeatIterator* access) = 0;
    virtual Tx_Result writeRecord(const TransactionAttributes* attributes, uint64_t address,
                                  AccessBeatIterator* access) = 0;
    virtual bool probe() = 0;
    // A payload-only request; true whatever the answer (the payload carries the outcome).
    virtual bool sendPayload(uint64_t capacity, void* payload, const TransactionAttributes* attributes,
                             uint64_t address, const TagRecord* tags) = 0;
    // The host address of `address` from a direct-access read grant, or null.
    virtual uint8_t* getHostPointer(uint64_t address) = 0;
};

class RandomContextTransactionGeneratorImpl final : public RandomContextTransactionGenerator,
                                                    public FastRAM::DMI::Master {
public:
    RandomContextTransactionGeneratorImpl(RandomContextTransactionGeneratorFactory* factory,
                                          ChannelBusMaster* channelEnd);
    // Leaves the factory's list, then the FastRAM page it is registered on.
    ~RandomContextTransactionGeneratorImpl() override;

    bool requestDirectAccess(bool isRead, const TransactionAttributes* attributes, AccessHeader* header,
                             uint64_t address, DirectAccessDescriptor* descriptor) override;
    bool requestDirectAccess(bool isRead, const TransactionAttributes* attributes, AccessHeader* header,
                             uint64_t address, DirectAccessDescriptor* descriptor,
                             UserPayloadBase* payload) override;
    void setBusMasterObserver(BusMasterObserver* observer) override;
    void reportPotentialDeadlock(bool masterSideReset, bool interconnectReset, bool slaveSideReset) override;

    void setOption(int32_t) override {}
    using RandomContextTransactionGenerator::read;
    using RandomContextTransactionGenerator::write;
    Tx_Result read(const TransactionAttributes* attributes, AccessHeader* header, uint64_t address,
                   RandomAccessRequest* request) override;
    Tx_Result write(const TransactionAttributes* attributes, AccessHeader* header, uint64_t address,
                    RandomAccessRequest* request) override;
    Tx_Result readRecord(const TransactionAttributes* attributes, uint64_t address,
                         AccessBeatIterator* access) override;
    Tx_Result writeRecord(const TransactionAttributes* attributes, uint64_t address,
                          AccessBeatIterator* access) override;
    bool probe() override { return true; }
    bool sendPayload(uint64_t capacity, void* payload, const TransactionAttributes* attributes,
                     uint64_t address, const TagRecord* tags) override;
    uint8_t* getHostPointer(uint64_t address) override;

    // The store's request for slab memory: the same direct-access read.
    uint8_t* getHostPointer(uint64_t base, uint64_t) override { return getHostPointer(base); }

    bool usesFastRAM() const { return useFastRAM_; }
    void detachFromFactory() { factory_ = nullptr; }

private:
    template <class T>
    Tx_Result access(const TransactionAttributes* attributes, AccessHeader* header, uint64_t address,
                     RandomAccessRequest* request);
    template <class T>
    bool fastRAMAccess(const TransactionAttributes* attributes, uint64_t address,
                       RandomAccessRequest* request, uint64_t length);
    template <class T>
    Tx_Result uncached(const TransactionAttributes& attributes, uint64_t address, AccessBeatIterator* access);
    template <class T>
    Tx_Result split(const TransactionAttributes& attributes, uint64_t address, AccessBeatIterator* access,
                    uint64_t length);

    bool useFastRAM_;
    FastRAM::BusMaster* store_;
    RandomContextTransactionGeneratorFactory* factory_;
    ChannelBusMaster* channelEnd_;
    // A copy: the caller's record may be gone when the store or a caller asks for a host pointer.
    TransactionAttributes lastAttributes_;
};

// Owns the generators it created; a generator deleted earlier leaves the list.
class RandomContextTransactionGeneratorFactory {
public:
    explicit RandomContextTransactionGeneratorFactory(ChannelBusMaster* channelEnd)
        : channelEnd_(channelEnd) {}
    // Deletes the remaining generators, newest first.
    virtual ~RandomContextTransactionGeneratorFactory();
    RandomContextTransactionGeneratorFactory(const RandomContextTransactionGeneratorFactory&) = delete;
    RandomContextTransactionGeneratorFactory&
    operator=(const RandomContextTransactionGeneratorFactory&) = delete;

    virtual RandomContextTransactionGenerator* create();
    size_t generatorCount() const;

private:
    friend class RandomContextTransactionGeneratorImpl;
    void forget(RandomContextTransactionGeneratorImpl* g) { generators_.removeFirst(g); }

    ChannelBusMaster* channelEnd_;
    vk::FixedVector<RandomContextTransactionGeneratorImpl*, 4> generators_;
};

} // namespace pv

#pragma once
// The legacy transaction generator: the issuer's handle for reads, writes, bursts and direct-access
// requests through its bus master.  Each generator keeps the last channel per direction, so a
// repeated access near the previous one costs a range compare, an address translation and one
// indirect call.

#include "framework/util/fixed_vector.h"
#include "pv/pv_channel.h"
#include "pv/pv_payloads.h"

#include <cstdint>

namespace pv {

namespace MetaData {
class MetaDataOpInterface;
}

class ChannelBusMaster;
class LegacyTransactionGeneratorFactory;

// The answer of a direct-access request: the granted range and where `first` lives in host memory.
struct DirectAccessDescriptor {
    enum Kind : uint32_t { Read = 1, Write = 2, ReadWrite = 3 };

    uint64_t first = 1;
    uint64_t last = 0;
    uint8_t* hostPointer = nullptr; // null when refused
    uint32_t accessKind = 0;
    uint64_t readLatency = 0;
    uint64_t writeLatency = 0;
};

// A direct-access request (no data) through the channel end's caches; fills the descriptor as
// describeDirectAccess does.  True when granted.
bool requestDirectAccessThrough(ChannelBusMaster* channelEnd, bool isRead,
                                const TransactionAttributes& attributes, AccessHeader* header,
                                uint64_t address, DirectAccessDescriptor* descriptor,
                                UserPayloadBase* payload);
// Fills the descriptor (when given) from an answered record that may have asked for a window: the
// granted range and host pointer, or the refusal with the slave's hint.  True when granted.
bool describeDirectAccess(bool isRead, const AccessBeatIterator& access, Tx_Result result,
                          DirectAccessDescriptor* descriptor);

// The last channel a generator used in one direction, for one attribute record.  It observes the
// channel and forgets it when the channel is revoked; it holds no reference.
template <class T> class StoredChannel final : public Channel<T>::Observer {
public:
    explicit StoredChannel(const TransactionAttributes& attributes) : attributes_(attributes) {}
    StoredChannel(const StoredChannel&) = delete;
    StoredChannel& operator=(const StoredChannel&) = delete;
    ~StoredChannel() override { leave(); }

    Channel<T>* channel() const { return channel_; }
    const TransactionAttributes& attributes() const { return attributes_; }

    void store(Channel<T>* c) {
        if (c == channel_) return;
        leave();
        channel_ = c;
        if (c) c->addObserver(this);
    }
    void leave() {
        if (!channel_) return;
        channel_->removeObserver(this);
        channel_ = nullptr;
    }
    // A different record drops the stored channel: the next access resolves one for the new record.
    void setAttributes(const TransactionAttributes& a) {
        if (a == attributes_) return;
        leave();
        attributes_ = a;
    }

    void channelRevoked(Channel<T>* c) override {
        if (c == channel_) channel_ = nullptr;
    }

private:
    Channel<T>* channel_ = nullptr;
    TransactionAttributes attributes_;
};

class TransactionGeneratorBase {
public:
    virtual ~TransactionGeneratorBase() = default;

    // Asks for host memory at `address`; the header is copied in and back.  True when granted.
    virtual bool requestDirectAccess(bool isRead, const TransactionAttributes* attributes,
                                     AccessHeader* header, uint64_t address,
                                     DirectAccessDescriptor* descriptor) = 0;
    virtual bool requestDirectAccess(bool isRead, const TransactionAttributes* attributes,
                                     AccessHeader* header, uint64_t address,
                                     DirectAccessDescriptor* descriptor, UserPayloadBase* payload) = 0;
    // Swaps the observer of every cached channel of the master; null removes it.
    virtual void setBusMasterObserver(BusMasterObserver* observer) = 0;
    // One event of the master's "ArchMsg.Warning.BusDeadlockDetected" source.
    virtual void reportPotentialDeadlock(bool masterSideReset, bool interconnectReset,
                                         bool slaveSideReset) = 0;
};

class TransactionGenerator : public TransactionGeneratorBase {
public:
    virtual void setPrivileged(bool on) = 0;
    virtual void setInstruction(bool on) = 0;
    virtual void setNonSecure(bool on) = 0;
    // Bit 0: non-secure, bit 1: NSE.
    virtual void setPhysicalAddressSpace(uint32_t space) = 0;
    virtual void setLocked(bool on) = 0;
    virtual void setExclusive(bool on) = 0;
    virtual void setAttributes(const TransactionAttributes* attributes) = 0;
    // User flags in the low half, the request class in the high half.
    virtual uint64_t getUserFlags() = 0;
    virtual void setUserFlags(uint32_t flags) = 0;
    virtual void setMasterId(uint32_t id) = 0;
    virtual bool lastAccessGranted() = 0;
    virtual void setLatency(uint64_t latency) = 0;
    virtual uint64_t getLatency() = 0;

    // log2BeatSize -1 sends no beat size.  True only for OK; lastResult() then tells the answer.
    virtual bool read(uint64_t address, int32_t log2BeatSize, uint8_t* data, bool debug,
                      uint8_t* beatResults) = 0;
    virtual bool write(uint64_t address, int32_t log2BeatSize, uint8_t* data, bool debug,
                       uint8_t* beatResults) = 0;
    virtual bool readWithTags(uint64_t address, int32_t log2BeatSize, uint8_t* data, uint8_t* beatResults,
                              uint8_t* tags) = 0;
    virtual bool writeWithTags(uint64_t address, int32_t log2BeatSize, uint8_t* data, uint8_t* beatResults,
                               uint8_t* tags) = 0;
    virtual bool readBurst(uint64_t address, uint8_t* data, int32_t log2BeatSize, uint32_t beats, bool debug,
                           uint8_t* beatResults) = 0;
    virtual bool writeBurst(uint64_t address, uint8_t* data, int32_t log2BeatSize, uint32_t beats, bool debug,
                            uint8_t* beatResults) = 0;

    // Runs a metadata operation on the 16-byte granule of `address`: a read of the granule carries a
    // get, a tag-only request a set.  The operation reports itself whether anybody ran it; false when
    // the access failed or the generator cannot carry metadata operations.
    virtual bool readMetaData(uint64_t, MetaData::MetaDataOpInterface*) { return false; }
    virtual bool writeMetaData(uint64_t, MetaData::MetaDataOpInterface*) { return false; }

    // One range operation (see RangeOperationPayload) of `length` bytes from `address` on, sent as
    // a debug request with the generator's attributes down one route that is not kept: answers the
    // bytes a memory served, as far as that route reaches; 0 where no memory holds the address (or
    // the generator cannot send range operations).
    virtual uint64_t rangeOperation(bool /*isRead*/, RangeOperationPayload::Operation, uint64_t /*address*/,
                                    uint64_t /*length*/) {
        return 0;
    }

    // `length` bytes of data written from `address` on by one range operation (Write): answers the
    // bytes a memory wrote, as far as that route reaches; 0 where no memory holds the address in
    // storage (or the generator cannot send range operations).
    virtual uint64_t writeRange(uint64_t /*address*/, const uint8_t* /*data*/, uint64_t /*length*/) {
        return 0;
    }

    // Drops the routes the generator's master keeps over [first, last], as a change of the bus map
    // would: the next access there routes again.  For a writer that passes each page once, whose
    // routes would otherwise stay cached one per page.
    virtual void forgetRoutes(uint64_t /*first*/, uint64_t /*last*/) {}

    // Single beats; a failed read leaves *value untouched.
    bool read8(uint64_t address, uint8_t* value, bool debug = false) {
        return readValue(address, value, 0, debug);
    }
    bool read16(uint64_t address, uint16_t* value, bool debug = false) {
        return readValue(address, value, 1, debug);
    }
    bool read32(uint64_t address, uint32_t* value, bool debug = false) {
        return readValue(address, value, 2, debug);
    }
    bool read64(uint64_t address, uint64_t* value, bool debug = false) {
        return readValue(address, value, 3, debug);
    }
    bool write8(uint64_t address, const uint8_t* value, bool debug = false) {
        return writeValue(address, value, 0, debug);
    }
    bool write16(uint64_t address, const uint16_t* value, bool debug = false) {
        return writeValue(address, value, 1, debug);
    }
    bool write32(uint64_t address, const uint32_t* value, bool debug = false) {
        return writeValue(address, value, 2, debug);
    }
    bool write64(uint64_t address, const uint64_t* value, bool debug = false) {
        return writeValue(address, value, 3, debug);
    }

    // The answer to the last read or write (single or burst): a failed one's error (ABORT, DECODEABORT,
    // ...).
    Tx_Result lastResult() const { return lastResult_; }

protected:
    Tx_Result lastResult_ = OK;

private:
    template <class V> bool readValue(uint64_t address, V* value, int32_t log2, bool debug) {
        alignas(8) uint8_t buffer[sizeof(V)];
        if (!read(address, log2, buffer, debug, nullptr)) return false;
        __builtin_memcpy(value, buffer, sizeof(V));
        return true;
    }
    template <class V> bool writeValue(uint64_t address, const V* value, int32_t log2, bool debug) {
        alignas(8) uint8_t buffer[sizeof(V)];
        __builtin_memcpy(buffer, value, sizeof(V));
        return write(address, log2, buffer, debug, nullptr);
    }
};

class TransactionGeneratorImpl final : public TransactionGenerator {
public:
    TransactionGeneratorImpl(LegacyTransactionGeneratorFactory* factory, ChannelBusMaster* channelEnd);
    // Leaves the factory's list and both channels' observer lists.
    ~TransactionGeneratorImpl() override;
    TransactionGeneratorImpl(const TransactionGeneratorImpl&) = delete;
    TransactionGeneratorImpl& operator=(const TransactionGeneratorImpl&) = delete;

    bool requestDirectAccess(bool isRead, const TransactionAttributes* attributes, AccessHeader* header,
                             uint64_t address, DirectAccessDescriptor* descriptor) override;
    bool requestDirectAccess(bool isRead, const TransactionAttributes* attributes, AccessHeader* header,
                             uint64_t address, DirectAccessDescriptor* descriptor,
                             UserPayloadBase* payload) override;
    void setBusMasterObserver(BusMasterObserver* observer) override;
    void reportPotentialDeadlock(bool masterSideReset, bool interconnectReset, bool slaveSideReset) override;

    void setPrivileged(bool on) override { setFlag(TransactionAttributes::kPrivileged, on); }
    void setInstruction(bool on) override { setFlag(TransactionAttributes::kInstruction, on); }
    void setNonSecure(bool on) override { setFlag(TransactionAttributes::kNonSecure, on); }
    void setPhysicalAddressSpace(uint32_t space) override;
    void setLocked(bool on) override { setFlag(TransactionAttributes::kLocked, on); }
    void setExclusive(bool on) override { setFlag(TransactionAttributes::kExclusive, on); }
    void setAttributes(const TransactionAttributes* attributes) override;
    uint64_t getUserFlags() override {
        return uint64_t(attributes_.requestClass) << 32 | attributes_.userFlags;
    }
    void setUserFlags(uint32_t flags) override;
    void setMasterId(uint32_t id) override;
    // Of the last access's own direction: a write after a read does not answer the read's grant.
    bool lastAccessGranted() override {
        return (lastWasRead_ ? access_.readDirectAllowed : access_.writeDirectAllowed) != 0;
    }
    void setLatency(uint64_t latency) override { access_.accumulatedLatency = latency; }
    uint64_t getLatency() override { return access_.accumulatedLatency; }

    bool read(uint64_t address, int32_t log2BeatSize, uint8_t* data, bool debug,
              uint8_t* beatResults) override;
    bool write(uint64_t address, int32_t log2BeatSize, uint8_t* data, bool debug,
               uint8_t* beatResults) override;
    bool readWithTags(uint64_t address, int32_t log2BeatSize, uint8_t* data, uint8_t* beatResults,
                      uint8_t* tags) override;
    bool writeWithTags(uint64_t address, int32_t log2BeatSize, uint8_t* data, uint8_t* beatResults,
                       uint8_t* tags) override;
    bool readBurst(uint64_t address, uint8_t* data, int32_t log2BeatSize, uint32_t beats, bool debug,
                   uint8_t* beatResults) override;
    bool writeBurst(uint64_t address, uint8_t* data, int32_t log2BeatSize, uint32_t beats, bool debug,
                    uint8_t* beatResults) override;
    bool readMetaData(uint64_t address, MetaData::MetaDataOpInterface* op) override;
    bool writeMetaData(uint64_t address, MetaData::MetaDataOpInterface* op) override;
    uint64_t rangeOperation(bool isRead, RangeOperationPayload::Operation operation, uint64_t address,
                            uint64_t length) override;
    uint64_t writeRange(uint64_t address, const uint8_t* data, uint64_t length) override;
    void forgetRoutes(uint64_t first, uint64_t last) override;

    const TransactionAttributes& attributes() const { return attributes_; }
    const AccessBeatIterator& accessRecord() const { return access_; }
    Channel<AccessRead>* storedReadChannel() const { return storedRead_.channel(); }
    Channel<AccessWrite>* storedWriteChannel() const { return storedWrite_.channel(); }
    // Unhooks from the factory, which is going away and deletes the generator itself.
    void detachFromFactory() { factory_ = nullptr; }

private:
    void setFlag(uint32_t bit, bool on);
    void attributesChanged();
    void syncDebugBit(bool debug);
    // The whole path of a read or write, inlined into each caller: a single access makes no extra call.
    template <class T>
    __attribute__((always_inline)) inline bool access(uint64_t address, int32_t log2BeatSize, uint8_t* data,
                                                      bool debug, uint8_t* beatResults);
    // The path without a usable stored channel: the master's cache finds or routes one.
    template <class T> __attribute__((noinline)) bool routeAndStore(uint64_t address);
    // A burst that may not be sent: every beat ABORT.
    __attribute__((noinline)) bool refuse(uint8_t* beatResults);
    // One range operation down a route that is not kept; the bytes served.
    uint64_t sendRange(bool isRead, RangeOperationPayload& range, uint64_t address);
    // A tag-only write (no data): a far-atomic metadata operation.
    bool writeTagsOnly(uint64_t address, uint8_t* tags);

    LegacyTransactionGeneratorFactory* factory_;
    ChannelBusMaster* channelEnd_;
    AccessBeatIterator access_;
    bool lastWasRead_ = false;
    TransactionAttributes attributes_;
    StoredChannel<AccessRead> storedRead_;
    StoredChannel<AccessWrite> storedWrite_;
};

// Owns the generators it created; a generator deleted earlier leaves the list.
class LegacyTransactionGeneratorFactory {
public:
    explicit LegacyTransactionGeneratorFactory(ChannelBusMaster* channelEnd) : channelEnd_(channelEnd) {}
    // Deletes the remaining generators, newest first.
    virtual ~LegacyTransactionGeneratorFactory();
    LegacyTransactionGeneratorFactory(const LegacyTransactionGeneratorFactory&) = delete;
    LegacyTransactionGeneratorFactory& operator=(const LegacyTransactionGeneratorFactory&) = delete;

    virtual TransactionGenerator* create();
    size_t generatorCount() const;

private:
    friend class TransactionGeneratorImpl;
    void forget(TransactionGeneratorImpl* generator) { generators_.removeFirst(generator); }

    ChannelBusMaster* channelEnd_;
    vk::FixedVector<TransactionGeneratorImpl*, 4> generators_;
};

} // namespace pv

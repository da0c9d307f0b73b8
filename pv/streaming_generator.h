#pragma once
// The streaming transaction generator: for readers of a contiguous range from front to back (an
// instruction fetcher).  The caller asks for the bytes at the stream position and gets as many as
// lie ready there.  The stream is covered lazily by prefetch regions, each holding either a direct
// host pointer to one 4 KiB page (from the FastRAM store or a direct-access grant) or a private
// 4 KiB bounce buffer filled by a bus read.  Revocations make regions drop their pointers.

#include "framework/util/fixed_vector.h"
#include "pv/fastram.h"
#include "pv/pv_channel.h"

#include <cstdint>

namespace pv {

class ChannelBusMasterUncached;
class StreamingTransactionGeneratorFactory;
class StreamingTransactionGeneratorImpl;

class StreamingTransactionGenerator {
public:
    // Leaves the factory's list and deletes every region.
    virtual ~StreamingTransactionGenerator() = default;
    virtual void setLatency(uint64_t latency) = 0;
    virtual uint64_t getLatency() = 0;
    // [first, first + size - 1]; size 0 (or a range past the end of the address space) empties it.
    virtual void setStreamRange(uint64_t first, uint64_t size) = 0;
    virtual void seek(uint64_t address) = 0;
    // *data = the bytes at the position, *length in: wanted, out: given (never past the page).
    virtual bool getData(const uint8_t** data, uint32_t* length) = 0;
    virtual void setAttributes(const TransactionAttributes* attributes) = 0;
    virtual void disableDirectAccessTracking(bool disable) = 0;
};

// A region's bytes: a direct host pointer (not owned) or an owned 4 KiB array.
class PrefetchBuffer {
public:
    enum Kind : int32_t { Owned = 0, Direct = 1 };
    virtual ~PrefetchBuffer() { dropBuffer(); }
    void dropBuffer() {
        if (kind == Owned) delete[] buffer;
        buffer = nullptr;
        kind = Owned;
    }

    uint8_t* buffer = nullptr;
    int32_t kind = Owned;
};

class PrefetchRegion : public PrefetchBuffer,
                       public Channel<AccessRead>::Observer,
                       public BusMasterObserver,
                       public FastRAM::DMI::Master {
public:
    PrefetchRegion(StreamingTransactionGeneratorImpl* generator, uint64_t first, uint64_t last);
    // Gives the private channel up, leaves its FastRAM page, frees an owned buffer.
    ~PrefetchRegion() override;

    virtual void releaseChannel();
    // Drops a direct pointer; the range does not matter, a region maps one page at most.
    virtual void invalidate(uint64_t first, uint64_t last);
    void revokeRange(uint64_t start, uint64_t size) override;
    // The host address of `address` from a direct-access read at the region's first address.
    virtual uint8_t* getHostPointer(uint64_t address);
    uint8_t* getHostPointer(uint64_t base, uint64_t) override { return getHostPointer(base); }

    void channelRevoked(Channel<AccessRead>* channel) override;
    void channelsInvalidated(uint64_t, uint64_t) override { dropDirect(); }
    void potentialDeadlock(bool, bool, bool) override {}

    bool contains(uint64_t a) const { return first <= a && a <= last; }
    uint64_t size() const { return first > last ? 0 : last - first + 1; }
    Channel<AccessRead>* channel() const { return channel_; }

    uint64_t first;
    uint64_t last;
    bool useFastRAM;
    StreamingTransactionGeneratorImpl* generator;
    PrefetchRegion* next = nullptr;

private:
    friend class StreamingTransactionGeneratorImpl;
    void dropDirect() {
        if (kind == Direct) {
            buffer = nullptr;
            kind = Owned;
        }
    }
    Channel<AccessRead>* ensureChannel();
    // The region's read path: FastRAM when it serves the address, else the private channel.
    bool fetch(uint64_t address, AccessBeatIterator* access);
    bool tryDirect(uint64_t address);
    // Reads up to `wanted` bytes at `address` (to the page and region end); the count read.
    bool fill(uint64_t address, uint32_t wanted, uint32_t* count);
    // The last address the region may reach before the next region starts.
    uint64_t clipToNext(uint64_t end) const { return next && next->first <= end ? next->first - 1 : end; }

    Channel<AccessRead>* channel_ = nullptr;
};

class StreamingTransactionGeneratorImpl final : public StreamingTransactionGenerator {
public:
    StreamingTransactionGeneratorImpl(StreamingTransactionGeneratorFactory* factory,
                                      ChannelBusMasterUncached* channelEnd);
    ~StreamingTransactionGeneratorImpl() override;
    StreamingTransactionGeneratorImpl(const StreamingTransactionGeneratorImpl&) = delete;
    StreamingTransactionGeneratorImpl& operator=(const StreamingTransactionGeneratorImpl&) = delete;

    void setLatency(uint64_t latency) override { latency_ = latency; }
    uint64_t getLatency() override { return latency_; }
    void setStreamRange(uint64_t first, uint64_t size) override;
    void seek(uint64_t address) override;
    bool getData(const uint8_t** data, uint32_t* length) override;
    void setAttributes(const TransactionAttributes* attributes) override;
    void disableDirectAccessTracking(bool disable) override;

    PrefetchRegion* regions() const { return head_; }
    PrefetchRegion* currentRegion() const { return current_; }
    bool positioned() const { return positioned_; }
    uint64_t position() const { return address_; }
    void detachFromFactory() { factory_ = nullptr; }

private:
    friend class PrefetchRegion;
    void deleteRegions();
    PrefetchRegion* advance(PrefetchRegion* region);
    const uint8_t* directBytes(PrefetchRegion* region, uint64_t* available) const;

    StreamingTransactionGeneratorFactory* factory_;
    ChannelBusMasterUncached* channelEnd_;
    uint64_t first_ = 1;
    uint64_t last_ = 0;
    uint64_t address_ = 0;
    PrefetchRegion* head_ = nullptr;
    PrefetchRegion* current_ = nullptr;
    uint64_t latency_ = 0;
    bool tracking_ = true;
    TransactionAttributes attributes_;
    bool positioned_ = false;
};

// Owns the generators it created; a generator deleted earlier leaves the list.
class StreamingTransactionGeneratorFactory {
public:
    explicit StreamingTransactionGeneratorFactory(ChannelBusMasterUncached* channelEnd)
        : channelEnd_(channelEnd) {}
    // Deletes the remaining generators, newest first.
    virtual ~StreamingTransactionGeneratorFactory();
    StreamingTransactionGeneratorFactory(const StreamingTransactionGeneratorFactory&) = delete;
    StreamingTransactionGeneratorFactory& operator=(const StreamingTransactionGeneratorFactory&) = delete;

    virtual StreamingTransactionGenerator* create();
    size_t generatorCount() const;

private:
    friend class StreamingTransactionGeneratorImpl;
    void forget(StreamingTransactionGeneratorImpl* g) { generators_.removeFirst(g); }

    ChannelBusMasterUncached* channelEnd_;
    vk::FixedVector<StreamingTransactionGeneratorImpl*, 4> generators_;
};

} // namespace pv

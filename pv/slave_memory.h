#pragma once
// The sparse page store behind a bus slave: 4 KiB pages cut into granules, each granule with its
// own storage pointers, access modes and grant marks.  Pages are made on first use; unwritten
// memory reads through one shared fill page; every host pointer handed to a requester is recorded
// so that it can be taken back before the storage behind it changes.

#include "framework/util/fixed_vector.h"
#include "pv/pv_channel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace pv {

enum accessMode : uint32_t {
    ACCESSMODE_STORAGE = 0,
    ACCESSMODE_DEVICE = 1,
    ACCESSMODE_ABORT = 2,
    ACCESSMODE_IGNORE = 3, // and every value up to 15
};

// Address -> value; an entry governs its key up to the next key.  Always holds key 0.
using AccessMap = std::map<uint64_t, uint32_t>;

// Makes [base, last] map to value (last ~0: up to the end of the address space), merging with the
// neighbours where they hold the same value.
void intervalMapAssign(AccessMap& map, uint64_t base, uint64_t last, uint32_t value);

struct StorageRegion {
    enum Kind : uint32_t { Own = 0, Read = 1, Write = 2, ReadWrite = 3 };
    uint32_t kind = Own;
    uint64_t hostOffset = 0; // host address minus bus address (modulo 2^64)
    uint64_t readLatency = 0;
    uint64_t writeLatency = 0;
};
using StorageRegionMap = std::map<uint64_t, StorageRegion>;

// Operation codes of the slave's direct-access trace.
enum DmiOperation : uint32_t {
    CHANNEL_READ_ACCESS_READ = 0,
    CHANNEL_READ_ACCESS_WRITE = 1,
    CHANNEL_WRITE_ACCESS_READ = 2,
    CHANNEL_WRITE_ACCESS_WRITE = 3,
    DMI_CLEAR = 4,
    DMI_SET_STORAGE = 5,
};

// An end point of routes that remembers every channel served at it (without holding references),
// so that it can withdraw the direct access those channels were given.
template <class T> class DownstreamRequestEndpoint : public Channel<T>::Handler, public Channel<T>::Observer {
public:
    DownstreamRequestEndpoint() = default;
    DownstreamRequestEndpoint(const DownstreamRequestEndpoint&) = delete;
    DownstreamRequestEndpoint& operator=(const DownstreamRequestEndpoint&) = delete;
    // Revokes every channel it still knows.
    ~DownstreamRequestEndpoint() override;

    // Called when a request is served here; a channel is entered once.
    void registerChannel(Channel<T>* channel) {
        for (size_t i = 0; i < channels_.size(); ++i)
            if (channels_[i] == channel) return;
        channels_.push_back(channel);
        channel->addObserver(this);
    }
    void forgetChannel(Channel<T>* channel) { channels_.removeFirst(channel); }
    // Every known channel holding a grant over [first, last] (downstream addresses) hears of it.
    void revokeRange(uint64_t first, uint64_t last);
    void compactChannels() { channels_.compact(); }
    // Revokes every known channel, so that its requester routes again.
    void revokeAllChannels() {
        while (!channels_.empty())
            if (Channel<T>* c = channels_.takeLast()) c->revoke(this);
    }
    size_t channelCount() const {
        size_t n = 0;
        for (size_t i = 0; i < channels_.size(); ++i)
            n += channels_[i] != nullptr;
        return n;
    }

    void routeTerminated(Channel<T>* channel) override { forgetChannel(channel); }
    void channelRevoked(Channel<T>* channel) override { forgetChannel(channel); }

private:
    vk::FixedVector<Channel<T>*, 4> channels_;
};

class MemoryPage;
class SlaveMemory;

// The end point of one page in one direction: requests go to the store's request service.
template <class T> class MemoryPageHandler final : public DownstreamRequestEndpoint<T> {
public:
    explicit MemoryPageHandler(MemoryPage* page) : page_(page) {}
    Tx_Result handleRequest(DownstreamRequest<T>* request) override;

private:
    MemoryPage* page_;
};

class MemoryPage {
public:
    static constexpr uint16_t kFillBacked = 1u << 0;
    static constexpr uint16_t kReadGranted = 1u << 1;
    static constexpr uint16_t kWriteGranted = 1u << 2;
    static constexpr uint16_t kWriteWatched = 1u << 3;
    static constexpr uint16_t kNewGranuleFlags = 0x220; // both modes abort
    static constexpr uint64_t kPageSize = 4096;

    struct Granule {
        uint8_t* readStorage = nullptr;
        uint8_t* writeStorage = nullptr;
        uint16_t flags = kNewGranuleFlags;

        uint32_t readMode() const { return (flags >> 4) & 0xF; }
        uint32_t writeMode() const { return (flags >> 8) & 0xF; }
    };
    struct Window {
        uint64_t first = 1;
        uint64_t last = 0;
        bool otherDirection = false; // the same pointer serves the other direction too
    };

    MemoryPage(uint64_t base, SlaveMemory* owner);
    virtual ~MemoryPage();
    MemoryPage(const MemoryPage&) = delete;
    MemoryPage& operator=(const MemoryPage&) = delete;

    uint64_t base() const { return base_; }
    SlaveMemory* owner() const { return owner_; }
    uint32_t granuleLog2() const { return granuleLog2_; }
    uint32_t granuleSize() const { return 1u << granuleLog2_; }
    uint32_t granuleCount() const { return 1u << (12 - granuleLog2_); }
    Granule& granule(uint32_t index) { return granules_ ? granules_[index] : single_; }
    Granule& granuleAt(uint64_t offset) {
        return granules_ ? granules_[(offset & (kPageSize - 1)) >> granuleLog2_] : single_;
    }
    uint64_t granuleFirst(uint64_t offset) const {
        return base_ + ((offset & (kPageSize - 1)) & ~uint64_t(granuleSize() - 1));
    }
    MemoryPageHandler<AccessRead>& readHandler() { return readHandler_; }
    MemoryPageHandler<AccessWrite>& writeHandler() { return writeHandler_; }
    // One bit per byte, 1 = never written; made on first need.
    uint8_t* unwrittenMap();
    bool hasUnwrittenMap() const { return unwrittenMap_ != nullptr; }

    void allocateStorage(uint64_t offset, bool fastRamLayout);
    void makeWritable(uint64_t offset);
    void applyRegions(const StorageRegionMap& regions, bool newPage);
    void applyReadModes(const AccessMap& map) { applyModes(map, 4); }
    void applyWriteModes(const AccessMap& map) { applyModes(map, 8); }
    void splitGranules(uint32_t newLog2);
    void revokeRead(uint64_t first, uint64_t last) {
        revoke(first, last, kReadGranted | kWriteWatched, true);
    }
    void revokeWrite(uint64_t first, uint64_t last) { revoke(first, last, kWriteGranted, false); }
    Window readWindow(uint64_t offset) { return window(offset, true); }
    Window writeWindow(uint64_t offset) { return window(offset, false); }
    void markReadGranted(uint64_t first, uint64_t last) { markGranted(first, last, kReadGranted); }
    void markWriteGranted(uint64_t first, uint64_t last) { markGranted(first, last, kWriteGranted); }

private:
    template <class M> bool oneEntryGovernsPage(const M& map) const;
    template <class M> uint32_t neededGranuleLog2(const M& map) const;
    void applyModes(const AccessMap& map, unsigned shift);
    void revoke(uint64_t first, uint64_t last, uint16_t clearBits, bool read);
    Window window(uint64_t offset, bool read);
    void markGranted(uint64_t first, uint64_t last, uint16_t bit);
    // Points the granule's reads at the fill pattern at its page offset.
    void readThroughFill(Granule& g, uint64_t offset);
    // An own-storage region over a granule that used provided storage: revoke and leave it.
    void withdrawProvided(Granule& g, uint64_t first);

    uint64_t base_;
    SlaveMemory* owner_;
    uint32_t granuleLog2_ = 12;
    Granule single_;
    std::unique_ptr<Granule[]> granules_;
    std::unique_ptr<uint8_t[]> unwrittenMap_;
    MemoryPageHandler<AccessRead> readHandler_;
    MemoryPageHandler<AccessWrite> writeHandler_;
};

// The store: page map, fill page, the tables the pages read, and the allocator of host storage.
// The request service and the trace belong to the slave built on it.
class SlaveMemory {
public:
    static constexpr uint32_t kChunkLog2 = 26; // FastRAM layout: 64 MiB stretches

    // size 0: the whole 64-bit space.
    explicit SlaveMemory(uint64_t size);
    // Pages first (their handlers revoke their channels), then the storage blocks.
    virtual ~SlaveMemory();
    SlaveMemory(const SlaveMemory&) = delete;
    SlaveMemory& operator=(const SlaveMemory&) = delete;

    uint64_t size() const { return size_; }
    MemoryPage* findOrCreatePage(uint64_t address);
    MemoryPage* findPage(uint64_t address) const {
        auto it = pages_.find(address & ~(MemoryPage::kPageSize - 1));
        return it == pages_.end() ? nullptr : it->second.get();
    }
    const std::map<uint64_t, std::unique_ptr<MemoryPage>>& pages() const { return pages_; }
    MemoryPage& fillPage() { return fillPage_; }

    // At least `length` bytes for the storage at bus address `address`; the block lives as long as
    // the store.  With the FastRAM layout every 64 MiB stretch is one contiguous block.
    uint8_t* allocateStorage(uint64_t length, uint64_t address, bool fastRamLayout);
    // Whether the pointer lies in a block this store allocated.
    bool ownsStorage(const uint8_t* pointer) const;

    // The request entry: folds the address into the store, narrows the channel to the incoming
    // page rebased onto the folded one, and serves the request at the folded page.
    template <class T> Tx_Result enterRequest(DownstreamRequest<T>* request);

    bool fastRAMEnabled = false;
    AccessMap readAccessMap{{0, ACCESSMODE_DEVICE}};
    AccessMap writeAccessMap{{0, ACCESSMODE_DEVICE}};
    StorageRegionMap storageRegionMap{{0, StorageRegion()}};

    // The request service of the slave.
    virtual Tx_Result serveReadRequest(MemoryPage* page, DownstreamRequest<AccessRead>* request) = 0;
    virtual Tx_Result serveWriteRequest(MemoryPage* page, DownstreamRequest<AccessWrite>* request) = 0;
    // The direct-access trace; nothing by default.
    virtual void traceDMI(uint32_t /*operation*/, uint64_t /*address*/, uint32_t /*size*/,
                          const uint8_t* /*storage*/) {}

private:
    struct Chunk {
        uint8_t* memory;
        uint64_t length;
    };
    uint8_t* newBlock(uint64_t bytes);

    uint64_t size_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::map<const uint8_t*, uint64_t> blockLengths_; // block start -> usable bytes
    std::unordered_map<uint64_t, Chunk> chunks_;
    MemoryPage fillPage_;
    std::map<uint64_t, std::unique_ptr<MemoryPage>> pages_;
};

// ---- Implementation ----

template <class T> DownstreamRequestEndpoint<T>::~DownstreamRequestEndpoint() {
    revokeAllChannels();
}

template <class T> void DownstreamRequestEndpoint<T>::revokeRange(uint64_t first, uint64_t last) {
    channels_.beginWalk();
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel<T>* c = channels_[i];
        if (!c || !c->directAccessHandedOut || c->upstream.empty() || c->downstream.empty()) continue;
        const AddressRange overlap = AddressRange::intersect(c->downstream, {first, last});
        if (overlap.empty()) continue;
        const uint64_t shift = c->upstream.first - c->downstream.first;
        const AddressRange up{overlap.first + shift, overlap.last + shift};
        c->addRef();
        c->busMasterObservers.walk([&](BusMasterObserver* o) { o->channelsInvalidated(up.first, up.last); });
        if (up == c->upstream || up == AddressRange::full()) c->directAccessHandedOut = false;
        c->release();
    }
    channels_.endWalk();
    compactChannels();
}

template <class T> Tx_Result SlaveMemory::enterRequest(DownstreamRequest<T>* request) {
    constexpr uint64_t kMask = MemoryPage::kPageSize - 1;
    const uint64_t a = request->address;
    const uint64_t f = size_ ? a % size_ : a;
    const uint64_t folded = f & ~kMask;
    request->address = folded + (a & kMask);
    request->channel->restrictRange({a & ~kMask, a | kMask, folded});
    MemoryPage* page = findOrCreatePage(f);
    if constexpr (Channel<T>::kIsRead)
        return serveReadRequest(page, request);
    else
        return serveWriteRequest(page, request);
}

} // namespace pv

#pragma once
// The sparse page store behind a bus slave: 4 KiB pages cut into granules, each granule with its
// own storage pointers, access modes and grant marks.  Pages are made on first use; unwritten
// memory reads through one shared fill page; every host pointer handed to a requester is recorded
// so that it can be taken back before the storage behind it changes.  Pages that only the owner's
// storage calls and range writes have touched keep no page record: they are plain storage, held
// as runs of pages whose storage runs on contiguously, and get their record when a request first
// routes to them.

#include "framework/util/fixed_vector.h"
#include "pv/bus_slave_types.h"
#include "pv/pv_channel.h"
#include "pv/pv_payloads.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace pv {

// Grows with every write into a bus slave's storage that a request or a range write made (not one
// through a host pointer a master holds), in the whole process, whichever copy of this code made it:
// a reader that keeps a copy of memory (the cores' decoded code) compares it again only when this
// moved.
uint64_t storageWrites();
// Counts one such write (the storage's own code).
void countStorageWrite();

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

// What the slave serves itself; the request service applies it.
struct slave_config_t {
    uint32_t accepted_operations = 0xC5F83F; // bit n: effective ACE operation n is served
    uint8_t accept_payload_requests = 0;
    uint8_t far_atomics = 0;
    uint8_t forward_zero_beat_requests = 0;
    uint8_t exclusive_to_device = 0;
    uint64_t reserved = 0;
    uint8_t track_uninitialised_reads = 0;

    void setOption4() { accept_payload_requests = 1; }
    void enableFarAtomics() { far_atomics = 1; }
    void enableZeroBeatForwarding() { forward_zero_beat_requests = 1; }
    void enableExclusiveMonitoring() { exclusive_to_device = 1; }
    void enableUninitialisedReadTracking() { track_uninitialised_reads = 1; }
};

// One storage region of an iteration: [start, end).
struct PVBusSlaveRegionInfo {
    uint64_t start = 0;
    uint64_t end = 0;
};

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
// so that it can withdraw the direct access those channels were given; the first N in place.
template <class T, size_t N = 4>
class DownstreamRequestEndpoint : public Channel<T>::Handler, public Channel<T>::Observer {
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
    // Calls f(channel) for every known channel; the list may change meanwhile.
    template <class F> void forEachChannel(F f) {
        channels_.walk(f);
        compactChannels();
    }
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
    vk::FixedVector<Channel<T>*, N> channels_;
};

class MemoryPage;
class SlaveMemory;

// The end point of one page in one direction: requests go to the store's request service.  Two
// channels in place (a core's fetches and its data in the page of its code); more go to the list's
// growable part, which the page of code of a lone core must not reach.
template <class T> class MemoryPageHandler final : public DownstreamRequestEndpoint<T, 2> {
public:
    explicit MemoryPageHandler(MemoryPage* page) : page_(page) {}
    Tx_Result handleRequest(DownstreamRequest<T>* request) override;

private:
    MemoryPage* page_;
};

class MemoryPage final {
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
    ~MemoryPage();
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
    // A granule that reads through the fill pattern and has no storage of its own reads zeros
    // instead, still without storage; false (nothing changed) for any other granule.
    bool readZerosWithoutStorage(uint64_t offset);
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
    // Back to one granule, when the granules' storage allows it: in each direction either no
    // granule has storage or the pointers run on contiguously, and all or none read the fill
    // pattern.  The grants are revoked and the first granule's modes kept.  False (nothing
    // changed) when the storage would be lost.
    bool mergeGranules();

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
    static constexpr uint64_t kFirstSlab = 16 * 1024;
    static constexpr uint64_t kLargestSlab = 4 * 1024 * 1024;
    static constexpr uint64_t kHugePage = 2 * 1024 * 1024; // the host's huge page (x86-64, AArch64 4K)

    // size 0: the whole 64-bit space.
    explicit SlaveMemory(uint64_t size);
    // Pages first (their handlers revoke their channels), then the storage blocks.
    virtual ~SlaveMemory();
    // Destroys every page now (an owner that must outlive its pages' revocations calls it first).
    void releasePages() { pages_.clear(); }
    SlaveMemory(const SlaveMemory&) = delete;
    SlaveMemory& operator=(const SlaveMemory&) = delete;

    uint64_t size() const { return size_; }
    // The page's record, made on first use (a plain page gets its record with its storage).
    MemoryPage* findOrCreatePage(uint64_t address);
    MemoryPage* findPage(uint64_t address) const {
        auto it = pages_.find(address & ~(MemoryPage::kPageSize - 1));
        return it == pages_.end() ? nullptr : it->second.get();
    }
    // The pages with a record; plain pages are not among them.
    const std::map<uint64_t, std::unique_ptr<MemoryPage>>& pages() const { return pages_; }
    // Pages held as plain storage, and the runs they are kept in.
    uint64_t plainPageCount() const { return plainPages_; }
    size_t plainRunCount() const { return plain_.size(); }
    // Whether the page holding the address is plain storage.
    bool isPlainPage(uint64_t address) const { return plainAt(address >> 12) != nullptr; }
    MemoryPage& fillPage() { return fillPage_; }
    // One page of zeros, read by granules written whole with zeros before they had storage.
    const uint8_t* zeroPage() { return zeroPage_.granule(0).readStorage; }

    // At least `length` bytes for the storage at bus address `address`; the block lives as long as
    // the store.  With the FastRAM layout every 64 MiB stretch is one contiguous block; otherwise
    // storage is cut from slabs that double from kFirstSlab up to kLargestSlab: whole pages back to
    // back, anything else followed by at least one spare byte up to a 32-byte step, and every slab
    // with 32 spare bytes after its end.
    uint8_t* allocateStorage(uint64_t length, uint64_t address, bool fastRamLayout);
    // Whether the pointer lies in a block this store allocated.
    bool ownsStorage(const uint8_t* pointer) const;

    // ---- The owner's operations ----
    // Rewrites the fill pattern: fill1 at every even 32-bit word, fill2 at every odd one.
    void setFillPattern(uint32_t fill1, uint32_t fill2);
    // Assigns the mode to [base, top) (top 0 or ~0: to the end) for the directions of `type`,
    // brings the pages there in line, revokes their grants over the range and merges pages whose
    // boundaries went.
    void setAccess(uint64_t base, uint64_t top, accessType type, accessMode mode);
    // A host pointer for reading (writing) the address, valid up to *limit (exclusive; 0 for the
    // end of the address space).  Writing makes storage when needed; a page without a record
    // becomes plain storage, and a run of plain pages is handed out whole.  Reading memory never
    // written makes nothing: it reads the fill pattern (or zeros) up to the end of its page.
    const uint8_t* getReadStorage(uint64_t address, uint64_t* limit);
    uint8_t* getWriteStorage(uint64_t address, uint64_t* limit);
    // A snapshot of the storage granules; handles count up from 1.
    uint32_t getRegionIterHandle();
    bool getNextRegionInfo(uint32_t handle, PVBusSlaveRegionInfo* info);
    void closeRegionIterHandle(uint32_t handle) { regionIterations_.erase(handle); }
    // Maps [base, top) (top 0: to the end) onto the owner's storage for the directions of `kind`;
    // a null storage gives the range back to the slave's own storage.  Latencies in ticks per byte.
    // A top below base (other than 0) has no meaning and changes nothing.
    void provideStorage(uint64_t base, uint64_t top, StorageRegion::Kind kind, const uint8_t* storage,
                        uint64_t readLatency, uint64_t writeLatency);
    void configure(const slave_config_t& config) { this->config = config; }
    // Every channel registered at a page sees a slave-side reset.
    void resetChannels();
    // The bytes from `first` on, up to `last`, that both directions serve from storage.
    uint64_t heldBytes(uint64_t first, uint64_t last) const;
    // [first, last] reads zeros.  Whole pages that do not exist yet stay without a page and storage
    // (they are made reading zeros when first used); pages that exist are cleared as a write would
    // clear them, granules without storage keeping none.
    void zeroRange(uint64_t first, uint64_t last);
    // Whether the page holding the address does not exist and reads zeros when made.
    bool zeroedWithoutPage(uint64_t address) const;

    slave_config_t config;

    // The request entry: folds the address into the store, narrows the channel to the incoming
    // page rebased onto the folded one, and serves the request at the folded page.  A range
    // operation is served over the channel's range instead and leaves the channel unrouted.
    template <class T> Tx_Result enterRequest(DownstreamRequest<T>* request);
    // A range operation from `address` on, within `route` (the channel's range in the store's space).
    void serveRange(uint64_t address, AddressRange route, RangeOperationPayload& range,
                    const TransactionAttributes& attributes);

    bool fastRAMEnabled = false;
    AccessMap readAccessMap{{0, ACCESSMODE_DEVICE}};
    AccessMap writeAccessMap{{0, ACCESSMODE_DEVICE}};
    StorageRegionMap storageRegionMap{{0, StorageRegion()}};

    // The widest beat served in one piece (log2 bytes; -1: no narrower width to split into).
    int32_t log2MaxAccessWidth = 3;

    // ---- Request service ----
    // Entry at a page: the channel is registered with the page's handler, the route ends there
    // and the request is delivered.
    virtual Tx_Result serveReadRequest(MemoryPage* page, DownstreamRequest<AccessRead>* request);
    virtual Tx_Result serveWriteRequest(MemoryPage* page, DownstreamRequest<AccessWrite>* request);
    // The page services (the page handlers' requests).
    Tx_Result serveRead(MemoryPage* page, const TransactionAttributes& attributes, AccessBeatIterator* access,
                        uint64_t address);
    Tx_Result serveWrite(MemoryPage* page, const TransactionAttributes& attributes,
                         AccessBeatIterator* access, uint64_t address);

    // The owner's device: device-mode accesses, and what storage passes on.
    virtual Tx_Result deviceRead(bool debug, ReadTransaction transaction) = 0;
    virtual Tx_Result deviceWrite(bool debug, WriteTransaction transaction) = 0;
    // Traces; nothing by default.
    virtual void traceDMI(uint32_t /*operation*/, uint64_t /*address*/, uint32_t /*size*/,
                          const uint8_t* /*storage*/) {}
    virtual void traceUninitializedRead(uint64_t /*address*/, uint8_t /*width*/, uint32_t /*byteFlags*/) {}
    virtual void traceUnmonitoredExclusive(uint64_t /*address*/, bool /*nonSecure*/, uint32_t /*direction*/) {
    }
    virtual void traceAtomicAccess(const TransactionAttributes& /*attributes*/, uint64_t /*address*/,
                                   const FarAtomicPayload& /*payload*/, const uint8_t* /*memory*/) {}

private:
    template <bool R>
    Tx_Result serve(MemoryPage* page, const TransactionAttributes& attributes, AccessBeatIterator* access,
                    uint64_t address);
    template <bool R>
    Tx_Result serveNarrower(MemoryPage* page, const TransactionAttributes& attributes,
                            AccessBeatIterator* access, uint64_t address);
    template <bool R>
    Tx_Result serveAcrossGranules(MemoryPage* page, const TransactionAttributes& attributes,
                                  AccessBeatIterator* access, uint64_t address);
    bool grantRead(MemoryPage* page, AccessBeatIterator* access, uint64_t address);
    bool grantWrite(MemoryPage* page, AccessBeatIterator* access, uint64_t address);
    Tx_Result readBeat(MemoryPage* page, uint64_t address, AccessBeatIterator* access,
                       const TransactionAttributes& attributes);
    Tx_Result readBurst(MemoryPage* page, bool debug, uint64_t address, AccessBeatIterator* access,
                        const TransactionAttributes& attributes);
    Tx_Result writeBeat(MemoryPage* page, uint64_t address, AccessBeatIterator* access,
                        const TransactionAttributes& attributes);
    Tx_Result writeBurst(MemoryPage* page, bool debug, uint64_t address, AccessBeatIterator* access,
                         const TransactionAttributes& attributes);
    template <bool R>
    Tx_Result deviceBeats(MemoryPage* page, bool debug, uint64_t address, AccessBeatIterator* access,
                          const TransactionAttributes& attributes);
    template <bool R>
    Tx_Result deviceWhole(MemoryPage* page, uint64_t address, AccessBeatIterator* access,
                          const TransactionAttributes& attributes);
    template <bool R> void recordDeviceGrant(MemoryPage* page, AccessBeatIterator* access);
    Tx_Result performFarAtomicAt(MemoryPage* page, uint64_t address, AccessBeatIterator* access,
                                 const TransactionAttributes& attributes);
    Tx_Result farAtomicAnswer(AccessBeatIterator* access, bool ignore);
    // Storage for writing the granule of the offset, read grants withdrawn where watched.
    void prepareWrite(MemoryPage* page, uint64_t offset);
    // True when the bytes, all zeros over whole granules without storage, were taken as a switch of
    // those granules to the zero page.
    bool zerosKeepNoStorage(MemoryPage* page, uint64_t offset, const uint8_t* data, uint64_t bytes);
    // Zeros over [first, last] of one page, as a write of zeros leaves them.
    void zeroInPage(MemoryPage* page, uint64_t first, uint64_t last);
    // Whether pages over [first, last] would read through the fill pattern and own their storage.
    bool keepsNoStorage(uint64_t first, uint64_t last) const;
    void readStorageBytes(MemoryPage* page, uint64_t offset, uint8_t* to, uint64_t bytes);
    void writeStorageBytes(MemoryPage* page, uint64_t offset, const uint8_t* from, uint64_t bytes);
    void checkUnwritten(MemoryPage* page, uint64_t address, uint32_t bytes);
    void markWritten(MemoryPage* page, uint64_t offset, uint32_t bytes);
    const StorageRegion& regionAt(uint64_t address) const;

    // ---- Plain pages ----
    struct PlainRun {
        uint64_t pages;   // from the key's page number on
        uint8_t* storage; // the first page's storage; the others follow it
    };
    using PlainRuns = std::map<uint64_t, PlainRun>; // first page number -> run
    // The run holding page number `page`, or null.
    const PlainRuns::value_type* plainAt(uint64_t page) const;
    // Whether a page without a record at `base` may become plain: the slave's own storage over all
    // of it.
    bool mayBePlain(uint64_t base) const;
    // Storage for the page at `base`, which has neither record nor plain storage: the fill pattern
    // (zeros where it was zeroed before it existed), kept as plain storage.  `overwritten`: the
    // caller writes the whole page at once, so its storage starts as it comes.  `callerAdvises`: the
    // caller tells the host how the storage will be written (adviseHugePage) before touching it;
    // otherwise pages made at consecutive addresses speak for it.
    uint8_t* makePlain(uint64_t base, bool overwritten = false, bool callerAdvises = false);
    // Takes the page out of its run and answers its storage (null when it is not plain).
    uint8_t* takePlain(uint64_t page);
    // Gives every plain page over [first, last] its record.
    void recordPlainPages(uint64_t first, uint64_t last);
    // The base of the first page after `base` that has a record or is plain; false when none.
    bool nextHeldPage(uint64_t base, uint64_t* next) const;
    // Writes `bytes` bytes from `data` at `first`, all within the slave's storage in both
    // directions; false (at *done bytes) where a page's service failed.
    // `following`: bytes after those the writer writes next (at `data + bytes`), looked at only to
    // tell how far new storage is written whole.
    bool writeRange(uint64_t first, const uint8_t* data, uint64_t bytes,
                    const TransactionAttributes& attributes, uint64_t* done, uint64_t following = 0);

    struct Chunk {
        uint8_t* memory;
        uint64_t length;
    };
    // Blocks of a huge page or more start at a huge page's boundary.
    uint8_t* newBlock(uint64_t bytes);
    // Asks the host to back [storage, storage + kHugePage) with one huge page where it lies in one
    // block at a huge page's boundary: for storage about to be written whole, whose first touch
    // then costs one fault instead of 512.
    void adviseHugePage(uint8_t* storage) const;
    // Storage outside the FastRAM layout: from the current slab, or a new one.
    uint8_t* slabStorage(uint64_t length);

    uint64_t size_;
    // Blocks are mapped from the system whole (from the heap under the address sanitizer): a slab's
    // storage then takes exactly its own host pages, with no allocator's header in a page beside it.
    struct BlockUnmap {
        uint64_t length = 0;
        void operator()(uint8_t* block) const;
    };
    std::vector<std::unique_ptr<uint8_t, BlockUnmap>> blocks_;
    std::map<const uint8_t*, uint64_t> blockLengths_; // block start -> usable bytes
    std::unordered_map<uint64_t, Chunk> chunks_;
    // One record per slab rather than per page keeps the store's bookkeeping small.
    uint8_t* slabFree_ = nullptr;
    uint64_t slabLeft_ = 0;
    uint64_t nextSlab_ = kFirstSlab;
    MemoryPage fillPage_;
    MemoryPage zeroPage_;
    std::map<uint64_t, std::unique_ptr<MemoryPage>> pages_;
    // Plain pages: a few bytes per run instead of a record per page.
    PlainRuns plain_;
    uint64_t plainPages_ = 0;
    // The last page made plain, and how many were made before it at the addresses just below.
    uint64_t lastPlainBase_ = 0;
    uint64_t plainStreak_ = 0;
    // A huge page's worth of pages made one after another at consecutive addresses.
    bool writingInOrder() const { return plainStreak_ >= kHugePage / MemoryPage::kPageSize; }
    // Pages zeroed before they existed: 1 over such pages, 0 elsewhere.
    AccessMap zeroPages_{{0, 0}};
    uint32_t nextIterationHandle_ = 1;
    std::map<uint32_t, std::vector<PVBusSlaveRegionInfo>> regionIterations_;
};

// ---- Implementation ----

template <class T, size_t N> DownstreamRequestEndpoint<T, N>::~DownstreamRequestEndpoint() {
    revokeAllChannels();
}

template <class T, size_t N>
void DownstreamRequestEndpoint<T, N>::revokeRange(uint64_t first, uint64_t last) {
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
    if (__builtin_expect(request->access->payload != nullptr, 0)) {
        if (RangeOperationPayload* range = rangeOperationOf(request->access->payload)) {
            serveRange(request->address, request->channel->downstream, *range, request->channel->attributes);
            // Whoever sent it must not keep the route: later requests need the page's handler.
            request->channel->dropHandlers();
            return OK;
        }
    }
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

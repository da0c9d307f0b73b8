/*
 * Keeps the contents of a bus slave's memory and decides page by page how much host storage they
 * take. Maps keyed by address describe modes, provided storage and pages zeroed ahead of use; an
 * entry governs from its key up to the next. A page with a record in pages_ splits into granules
 * where modes or storage change inside it. A page without one is either plain, with its storage in
 * a run of plain_, or has no storage and reads as zeros or the fill pattern. findOrCreatePage
 * moves a page from plain_ to pages_, and grant flags in the records show which direct pointers
 * must be revoked when storage moves.
 */
#include "pv/slave_memory.h"

#include "framework/component/process_singleton.h"
#include "framework/util/address_sanitizer.h"
#include "pv/bus_page.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace pv {

namespace {

// One count in the process: memories and their readers may sit in different copies of this code.
// Never released; found on first use.
std::atomic<uint64_t>& storageWriteCount() {
    // The pointer is a local static, so its initialiser runs once even when several threads arrive
    // together. As it is never deleted, the count stays usable while other statics are destroyed
    // at exit.
    static ProcessSingleton::Pointer<std::atomic<uint64_t>>* const handle = [] {
        auto* pointer = new ProcessSingleton::Pointer<std::atomic<uint64_t>>();
        pointer->acquire("StorageWrites", sizeof(std::atomic<uint64_t>));
        return pointer;
    }();
    return **handle;
}

} // namespace

// Relaxed order keeps the count exact but orders nothing else: a thread that sees a new count
// cannot conclude from it that the written bytes are visible to it.
uint64_t storageWrites() { return storageWriteCount().load(std::memory_order_relaxed); }

void countStorageWrite() { storageWriteCount().fetch_add(1, std::memory_order_relaxed); }

namespace {

// Trailing zero bits, at most 12 (0 counts as 12).
uint32_t alignmentLog2(uint64_t value) {
    // Looks at the page offset only, so 0x1040 gives 6 and 0x3000 gives 12. The test also keeps 0
    // away from the builtin below, whose result for 0 is undefined.
    if ((value & kBusPageOffsetMask) == 0) return 12;
    return uint32_t(__builtin_ctzll(value));
}

// The entry with the greatest key not above the address. The map must have an entry at or below
// it; the maps here keep one at key 0, without which std::prev would step before the beginning.
template <class M> typename M::const_iterator governing(const M& map, uint64_t address) {
    return std::prev(map.upper_bound(address));
}

// hostOffset is host address minus bus address modulo 2^64, so the sum may wrap and still be
// right. Storage at host 0x7000 provided for base 0x9000 has the offset -0x2000, and bus address
// 0x9010 gives host 0x7010. For Own regions the result is passed to traceDMI only.
uint8_t* hostAddress(uint64_t address, const StorageRegion& region) {
    return reinterpret_cast<uint8_t*>(uintptr_t(address + region.hostOffset));
}

} // namespace

// ---- intervalMapAssign ----

void intervalMapAssign(AccessMap& map, uint64_t base, uint64_t last, uint32_t value) {
    // Two rules hold after each call: an entry exists at 0, and neighbouring entries differ in
    // value if they did before. Assigning 1 to 0x2000-0x2FFF in {0:0} gives {0:0, 0x2000:1,
    // 0x3000:0}; assigning 0 to the same range brings back {0:0}. A missing entry at 0 is added
    // even when the range turns out to be empty.
    if (map.empty() || map.begin()->first != 0) map.emplace(0, ACCESSMODE_DEVICE);
    if (last < base) return;
    // Nothing lies past this range, and last + 1 would wrap to 0, so all entries above base go.
    if (last == ~uint64_t(0)) {
        map.erase(map.upper_bound(base), map.end());
    } else {
        // The value behind the range is read before the erase, which can remove the entry that
        // holds it. An entry at last + 1 goes too and comes back only if its value differs from
        // the new one.
        const uint32_t old = governing(map, last + 1)->second;
        map.erase(map.upper_bound(base), map.upper_bound(last + 1));
        if (old != value) map.emplace(last + 1, old);
    }
    // An entry at base is dropped when the one before it already has the value. The entry at 0 has
    // none before it and is kept.
    auto p = governing(map, base);
    if (p->first == base) {
        if (base == 0 || std::prev(p)->second != value)
            map[base] = value;
        else
            map.erase(p);
    } else if (p->second != value) {
        map.emplace(base, value);
    }
}

// ---- MemoryPageHandler ----

template <> Tx_Result MemoryPageHandler<AccessRead>::handleRequest(DownstreamRequest<AccessRead>* request) {
    // The handler belongs to one page, so the slave gets the record directly and needs no lookup
    // by address.
    return page_->owner()->serveRead(page_, request->channel->attributes, request->access, request->address);
}

template <> Tx_Result MemoryPageHandler<AccessWrite>::handleRequest(DownstreamRequest<AccessWrite>* request) {
    return page_->owner()->serveWrite(page_, request->channel->attributes, request->access, request->address);
}

// ---- MemoryPage ----

MemoryPage::MemoryPage(uint64_t base, SlaveMemory* owner)
    : base_(base), owner_(owner), readHandler_(this), writeHandler_(this) {}

MemoryPage::~MemoryPage() = default;

// One bit for each byte of the page, 512 bytes in all, made on first use with all bits set, so
// that the whole page starts out as unwritten.
uint8_t* MemoryPage::unwrittenMap() {
    if (!unwrittenMap_) {
        unwrittenMap_.reset(new uint8_t[kPageSize / 8]);
        std::memset(unwrittenMap_.get(), 0xFF, kPageSize / 8);
    }
    return unwrittenMap_.get();
}

// False for a split page even when the map no longer changes inside it: its state then lives in
// the granules, and callers must go through them one by one.
template <class M> bool MemoryPage::oneEntryGovernsPage(const M& map) const {
    if (granules_) return false;
    auto next = std::next(governing(map, base_));
    return next == map.end() || next->first > base_ + kBusPageOffsetMask;
}

// The coarsest granule size at which the map's changes inside the page fall on granule edges. Keys
// at page offsets 0x400 and 0x500 give min(10, 8) = 8, so 256-byte granules. The entry that
// governs the page base counts too, even when it begins in an earlier page.
template <class M> uint32_t MemoryPage::neededGranuleLog2(const M& map) const {
    auto e0 = governing(map, base_);
    uint32_t n = alignmentLog2(e0->first);
    for (auto it = std::next(e0); it != map.end() && it->first <= base_ + kBusPageOffsetMask; ++it)
        n = std::min(n, alignmentLog2(it->first));
    return n;
}

// Only refines; a size as coarse as the present one or coarser returns at once. Each old granule
// passes its flags on to its parts, with the storage pointers moved along: from 12 to 10, the four
// parts start at 0, 0x400, 0x800 and 0xC00 of the old storage, and null stays null. A Granule
// reference taken before a split must not be used after it.
void MemoryPage::splitGranules(uint32_t n) {
    const uint32_t g = granuleLog2_;
    if (n >= g) return;
    const uint32_t count = 1u << (12 - n);
    std::unique_ptr<Granule[]> fresh(new Granule[count]);
    const uint32_t per = 1u << (g - n);
    for (uint32_t i = 0; i < granuleCount(); ++i) {
        const Granule& old = granule(i);
        for (uint32_t j = 0; j < per; ++j) {
            Granule& r = fresh[i * per + j];
            r.readStorage = old.readStorage ? old.readStorage + (uint64_t(j) << n) : nullptr;
            r.writeStorage = old.writeStorage ? old.writeStorage + (uint64_t(j) << n) : nullptr;
            r.flags = old.flags;
        }
    }
    // Replaced only after the loop, because granule() and granuleCount() describe the old layout
    // until both members change.
    granules_ = std::move(fresh);
    granuleLog2_ = n;
}

// Lets the granule read the fill page, which is shared by granules without storage of their own.
// kFillBacked tells allocateStorage that the contents have to be copied before the granule can be
// written.
void MemoryPage::readThroughFill(Granule& g, uint64_t offset) {
    g.flags |= kFillBacked;
    g.readStorage = owner_->fillPage().granule(0).readStorage + (offset & kBusPageOffsetMask);
}

// Used when a range returns to the slave's own storage. Each pointer is judged by itself, since
// reads and writes of a granule can be provided separately.
void MemoryPage::withdrawProvided(Granule& g, uint64_t first) {
    const bool readProvided =
        g.readStorage && !(g.flags & kFillBacked) && !owner_->ownsStorage(g.readStorage);
    const bool writeProvided = g.writeStorage && !owner_->ownsStorage(g.writeStorage);
    if (!readProvided && !writeProvided) return; // already the slave's own storage: keep the data
    const uint64_t last = first + granuleSize() - 1;
    // The grants go first, while the pointers that readers and writers hold are still the ones
    // recorded here.
    revokeRead(first, last);
    revokeWrite(first, last);
    // Cleared before the read side is decided, so that a write pointer still present below is the
    // slave's own. A granule with both sides provided falls back to the fill pattern; one with
    // only its reads provided goes on with what was written to it.
    if (writeProvided) g.writeStorage = nullptr;
    if (readProvided) {
        if (g.writeStorage) {
            g.readStorage = g.writeStorage; // what the granule wrote since is its data
        } else {
            readThroughFill(g, first - base_);
        }
    }
}

void MemoryPage::applyRegions(const StorageRegionMap& regions, bool newPage) {
    if (oneEntryGovernsPage(regions)) {
        const StorageRegion& r = governing(regions, base_)->second;
        owner_->traceDMI(DMI_SET_STORAGE, base_, uint32_t(kPageSize), hostAddress(base_, r));
        switch (r.kind) {
        // An Own range asks for no storage yet: a new page starts on the fill page, and an
        // existing one gives up only what was provided from outside.
        case StorageRegion::Own:
            if (newPage)
                readThroughFill(single_, 0);
            else
                withdrawProvided(single_, base_);
            break;
        case StorageRegion::Read:
        case StorageRegion::Write:
        case StorageRegion::ReadWrite:
            revokeRead(base_, base_ + kBusPageOffsetMask);
            revokeWrite(base_, base_ + kBusPageOffsetMask);
            single_.flags &= uint16_t(~kFillBacked);
            if (r.kind != StorageRegion::Write) single_.readStorage = hostAddress(base_, r);
            if (r.kind != StorageRegion::Read) single_.writeStorage = hostAddress(base_, r);
            break;
        default:
            break;
        }
        return;
    }
    // The fill pointer is set while the page is still whole; the split below then gives each
    // granule the pointer for its own offset.
    if (!granules_ && newPage) readThroughFill(single_, 0);
    splitGranules(neededGranuleLog2(regions));
    const uint32_t size = granuleSize();
    for (uint32_t i = 0; i < granuleCount(); ++i) {
        Granule& g = granule(i);
        const uint64_t a = base_ + uint64_t(i) * size;
        const StorageRegion& r = governing(regions, a)->second;
        owner_->traceDMI(DMI_SET_STORAGE, a, size, hostAddress(a, r));
        switch (r.kind) {
        case StorageRegion::Own:
            if (!newPage) withdrawProvided(g, a);
            break;
        case StorageRegion::Read:
        case StorageRegion::Write:
        case StorageRegion::ReadWrite:
            revokeRead(a, a + size - 1);
            revokeWrite(a, a + size - 1);
            if (r.kind != StorageRegion::Write) g.readStorage = hostAddress(a, r);
            if (r.kind != StorageRegion::Read) g.writeStorage = hostAddress(a, r);
            break;
        default:
            break;
        }
    }
}

// A mode is a 4-bit field of the flags, and only the field at `shift` changes: a shift of 4 gives
// the mask 0xF0. New modes can split the page here but do not join it again; setAccess does that
// through mergeGranules.
void MemoryPage::applyModes(const AccessMap& map, unsigned shift) {
    const uint16_t mask = uint16_t(0xF << shift);
    if (oneEntryGovernsPage(map)) {
        single_.flags = uint16_t((single_.flags & ~mask) | ((governing(map, base_)->second & 0xF) << shift));
        return;
    }
    splitGranules(neededGranuleLog2(map));
    for (uint32_t i = 0; i < granuleCount(); ++i) {
        Granule& g = granule(i);
        const uint32_t v = governing(map, base_ + uint64_t(i) * granuleSize())->second & 0xF;
        g.flags = uint16_t((g.flags & ~mask) | (v << shift));
    }
}

// Works on whole granules, so the range grows to those it touches: with 1 KiB granules, offsets
// 0x3F0 to 0x410 reach granules 0 and 1. Both ends must lie in this page, because only their page
// offsets are used.
void MemoryPage::revoke(uint64_t first, uint64_t last, uint16_t clearBits, bool read) {
    const uint16_t granted = read ? kReadGranted : kWriteGranted;
    const uint32_t size = granuleSize();
    const uint32_t i0 = uint32_t((first & kBusPageOffsetMask) >> granuleLog2_);
    const uint32_t i1 = uint32_t((last & kBusPageOffsetMask) >> granuleLog2_);
    for (uint32_t i = i0; i <= i1 && i < granuleCount(); ++i) {
        Granule& g = granule(i);
        const uint64_t a = base_ + uint64_t(i) * size;
        owner_->traceDMI(DMI_CLEAR, a, size, nullptr);
        // A granule without a grant in this direction has no direct pointer to take back, so its
        // channels are not disturbed.
        if (!(g.flags & granted)) continue;
        g.flags &= uint16_t(~clearBits);
        if (read)
            readHandler_.revokeRange(a, a + size - 1);
        else
            writeHandler_.revokeRange(a, a + size - 1);
    }
}

// Finds the widest range around the offset that one direct pointer can cover. With 1 KiB granules,
// an offset in granule 1 and storage that runs on over granules 0 to 2, the window is base to base
// + 0xBFF. The mode of the starting granule in the asked direction is not tested here, only that
// of the granules joined to it.
MemoryPage::Window MemoryPage::window(uint64_t offset, bool read) {
    auto mode = [&](const Granule& g, bool r) { return r ? g.readMode() : g.writeMode(); };
    auto storage = [&](const Granule& g, bool r) { return r ? g.readStorage : g.writeStorage; };
    Window w;
    // A page that is not split has one storage pointer per direction, so the window is the whole
    // page.
    if (!granules_) {
        w.first = base_;
        w.last = base_ + kBusPageOffsetMask;
        w.otherDirection = mode(single_, !read) == ACCESSMODE_STORAGE;
        return w;
    }
    const uint64_t size = granuleSize();
    const uint32_t i0 = uint32_t((offset & kBusPageOffsetMask) >> granuleLog2_);
    // The other direction counts only where every granule of the run serves it from storage.
    w.otherDirection = mode(granules_[i0], !read) == ACCESSMODE_STORAGE;
    // Granule j joins when its pointer lies exactly `size` from its neighbour's; null never does.
    auto joins = [&](uint32_t j, uint32_t neighbour, bool r) {
        const uint8_t* p = storage(granules_[j], r);
        const uint8_t* q = storage(granules_[neighbour], r);
        if (!p || !q || mode(granules_[j], r) != ACCESSMODE_STORAGE) return false;
        return j < neighbour ? p + size == q : q + size == p;
    };
    uint32_t lo = i0, hi = i0;
    // Each candidate is tested against its direct neighbour in the run, first downwards and then
    // upwards, which keeps the whole run contiguous. One granule that breaks the other direction
    // rules it out for the entire window, but does not end the run.
    while (lo > 0 && joins(lo - 1, lo, read)) {
        --lo;
        if (!joins(lo, lo + 1, !read)) w.otherDirection = false;
    }
    while (hi + 1 < granuleCount() && joins(hi + 1, hi, read)) {
        ++hi;
        if (!joins(hi, hi - 1, !read)) w.otherDirection = false;
    }
    w.first = base_ + lo * size;
    w.last = base_ + (hi + 1) * size - 1;
    return w;
}

// The range may reach beyond this page; the part inside is marked. Where it covers only some of
// the page, the page is split until both ends fall on granule edges, so the mark does not spread
// to bytes that were not granted. Offsets 0x100 to 0x3FF align to 8 and 10 bits, so the granules
// become 256 bytes and 1 to 3 are marked.
void MemoryPage::markGranted(uint64_t first, uint64_t last, uint16_t bit) {
    const uint64_t f = std::max(first, base_);
    const uint64_t l = std::min(last, base_ + kBusPageOffsetMask);
    if (f > l) return;
    if (f == base_ && l == base_ + kBusPageOffsetMask) {
        for (uint32_t i = 0; i < granuleCount(); ++i)
            granule(i).flags |= bit;
        return;
    }
    uint32_t n = alignmentLog2(f);
    if (((l + 1) & kBusPageOffsetMask) != 0) n = std::min(n, alignmentLog2(l + 1));
    splitGranules(n);
    const uint32_t i0 = uint32_t((f & kBusPageOffsetMask) >> granuleLog2_);
    const uint32_t i1 = uint32_t((l & kBusPageOffsetMask) >> granuleLog2_);
    for (uint32_t i = i0; i <= i1; ++i)
        granule(i).flags |= bit;
}

// Gives storage to the granule that holds the offset, not to the whole page. Pointers that already
// lead to storage are kept. Nothing here splits the page, so a caller's Granule reference stays
// good.
void MemoryPage::allocateStorage(uint64_t offset, bool fastRamLayout) {
    Granule& g = granuleAt(offset);
    const uint32_t size = granuleSize();
    const uint64_t first = granuleFirst(offset);
    if (g.flags & kFillBacked) {
        // The read pointer moves away from the fill page: nobody may keep reading through it.
        revokeRead(first, first + size - 1);
        revokeWrite(first, first + size - 1);
        uint8_t* block = owner_->allocateStorage(size, first, fastRamLayout);
        // Copied while readStorage still points to the shared page, since that is what the granule
        // has been reading, be it the fill pattern or zeros. Switching the pointer first would
        // lose it.
        std::memcpy(block, g.readStorage, size);
        g.flags &= uint16_t(~kFillBacked);
        g.readStorage = block;
        if (!g.writeStorage) g.writeStorage = block;
        return;
    }
    // No shared contents to carry over here: whichever pointer is missing gets a zeroed block. A
    // granule with a provided read pointer and no write pointer thus reads the provided bytes
    // while its writes go to the new block.
    uint8_t* block = owner_->allocateStorage(size, first, fastRamLayout);
    std::memset(block, 0, size);
    if (!g.readStorage) g.readStorage = block;
    if (!g.writeStorage) g.writeStorage = block;
}

// Turns an untouched granule to zeros at no cost in storage, by pointing it at the shared zero
// page instead of the fill page. False means the granule has storage of its own or a write
// pointer, and the zeros have to be written.
bool MemoryPage::readZerosWithoutStorage(uint64_t offset) {
    Granule& g = granuleAt(offset);
    if (!(g.flags & kFillBacked) || g.writeStorage) return false;
    const uint64_t first = granuleFirst(offset);
    // Whoever reads through the old pointer must ask again.
    revokeRead(first, first + granuleSize() - 1);
    g.readStorage = const_cast<uint8_t*>(owner_->zeroPage()) + (first & kBusPageOffsetMask);
    return true; // still fill-backed: the first write copies the zeros into storage of its own
}

// Call before writing bytes at the offset. In a watched granule the readers lose their direct
// pointers first, so they have to ask again and do not read on past the change.
void MemoryPage::makeWritable(uint64_t offset) {
    Granule& g = granuleAt(offset);
    if (!g.writeStorage) allocateStorage(offset, true);
    if (g.flags & kWriteWatched) {
        const uint64_t first = granuleFirst(offset);
        revokeRead(first, first + granuleSize() - 1);
    }
}

// Makes the page whole again if each direction's storage runs on over all granules, or is null in
// all of them, and the fill marks agree; otherwise returns false and changes nothing. Modes are
// not compared and granule 0's are taken, so the caller must know that no mode changes inside the
// page, which setAccess checks first.
bool MemoryPage::mergeGranules() {
    if (!granules_) return true;
    const uint64_t size = granuleSize();
    const Granule& first = granules_[0];
    for (uint32_t i = 1; i < granuleCount(); ++i) {
        const Granule& g = granules_[i];
        auto runsOn = [&](const uint8_t* p, const uint8_t* p0) {
            // With 1 KiB granules, granule 3 must lie exactly 0xC00 bytes after granule 0.
            return p0 ? p == p0 + i * size : p == nullptr;
        };
        if (!runsOn(g.readStorage, first.readStorage) || !runsOn(g.writeStorage, first.writeStorage) ||
            (g.flags & kFillBacked) != (first.flags & kFillBacked))
            return false;
    }
    // Must run while the granules still exist, because revoke reads the grant marks from them and
    // the merged granule carries none.
    revokeRead(base_, base_ + kBusPageOffsetMask);
    revokeWrite(base_, base_ + kBusPageOffsetMask);
    Granule merged = granules_[0];
    merged.flags &= uint16_t(0xFF0 | kFillBacked); // modes and the fill mark; no grants
    granules_.reset();
    granuleLog2_ = 12;
    single_ = merged;
    return true;
}

// ---- SlaveMemory ----

SlaveMemory::SlaveMemory(uint64_t size) : size_(size), fillPage_(0, this), zeroPage_(0, this) {
    // Both shared pages need storage before the first record is made, as readThroughFill takes its
    // pointer from the fill page. They have base 0 like the real first page, so they stay out of
    // the fast RAM layout, where the address alone decides the place and all three would share it.
    fillPage_.allocateStorage(0, false);
    zeroPage_.allocateStorage(0, false); // cleared, and never written
    setFillPattern(0, 0);
}

SlaveMemory::~SlaveMemory() {
    // The records go first, while the blocks and the shared pages they point into still exist.
    pages_.clear();
}

void SlaveMemory::BlockUnmap::operator()(uint8_t* block) const {
#ifdef VL_UNDER_ASAN
    // Must match how newBlock got the memory: the heap in this build, a mapping of the same length
    // in the other.
    delete[] block;
#else
    ::munmap(block, length);
#endif
}

uint8_t* SlaveMemory::newBlock(uint64_t bytes) {
#ifdef VL_UNDER_ASAN
    // From the heap, whose guards catch a reach past a block's spare bytes.
    uint8_t* mapped = new uint8_t[bytes];
#else
    // A slab's spare bytes after its end lie in a host page that nothing writes.  A large block is
    // mapped a huge page longer and cut to start at a huge page's boundary.
    const uint64_t slack = bytes >= kHugePage ? kHugePage : 0;
    // Reserves address space without committing memory; the host supplies pages as they are
    // touched, which makes large blocks cheap while they stay unused.
    void* region = ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) throw std::bad_alloc();
    uint8_t* mapped = static_cast<uint8_t*>(region);
    if (slack) {
        const uint64_t hostPage = uint64_t(::sysconf(_SC_PAGESIZE));
        const uintptr_t start = uintptr_t(region);
        // Rounds the start up to a huge page boundary, which needs the slack to be a power of two.
        // For a 2 MiB huge page, a region at 0x300000 is kept from 0x400000 on: the 1 MiB before
        // it is unmapped, and so is the 1 MiB left over behind it.
        const uintptr_t aligned = (start + slack - 1) & ~uintptr_t(slack - 1);
        // Both ends are rounded up to host pages because munmap works in whole pages; a last page
        // that is only partly used stays mapped.
        const uintptr_t end = (start + bytes + slack + hostPage - 1) & ~uintptr_t(hostPage - 1);
        const uintptr_t kept = (aligned + bytes + hostPage - 1) & ~uintptr_t(hostPage - 1);
        if (aligned > start) ::munmap(region, aligned - start);
        if (end > kept) ::munmap(reinterpret_cast<void*>(kept), end - kept);
        mapped = reinterpret_cast<uint8_t*>(aligned);
    }
#endif
    // Owned before it goes into the list, so the memory is released if the list cannot grow.
    std::unique_ptr<uint8_t, BlockUnmap> block(mapped, BlockUnmap{bytes});
    uint8_t* p = block.get();
    blocks_.push_back(std::move(block));
    blockLengths_.emplace(p, bytes);
    return p;
}

void SlaveMemory::adviseHugePage(uint8_t* storage) const {
#ifdef VL_UNDER_ASAN
    (void)storage;
#else
    // Advice covers a full huge page, so it is given only at a huge page boundary and where the
    // whole stretch lies in one block. For 2 MiB huge pages, a 3 MiB block qualifies at offset 0
    // but not at 2 MiB, where just 1 MiB is left.
    if (uintptr_t(storage) & (kHugePage - 1)) return;
    auto it = blockLengths_.upper_bound(storage);
    if (it == blockLengths_.begin()) return;
    --it;
    if (storage < it->first || uint64_t(storage - it->first) + kHugePage > it->second) return;
    // Advice only: a host without huge pages refuses it and faults small pages as before.
    ::madvise(storage, kHugePage, MADV_HUGEPAGE);
#endif
}

// Two layouts. In the fast RAM layout the address fixes the place inside a chunk, so pages next to
// each other on the bus lie next to each other in host memory, in whatever order they are first
// used. Otherwise pieces come from slabs in the order of the requests.
uint8_t* SlaveMemory::allocateStorage(uint64_t length, uint64_t address, bool fastRamLayout) {
    if (fastRAMEnabled && fastRamLayout) {
        const uint64_t chunkSize = uint64_t(1) << kChunkLog2;
        const uint64_t e = address >> kChunkLog2;
        const uint64_t o = address & (chunkSize - 1);
        auto it = chunks_.find(e);
        if (it != chunks_.end() && o + length <= it->second.length) return it->second.memory + o;
        if (it == chunks_.end()) {
            // The last chunk is cut to the slave's size, so a small memory does not map a full
            // chunk: with 16 MiB chunks and a size of 24 MiB, chunk 1 gets 8 MiB. A size of 0 sets
            // no limit.
            uint64_t nominal = chunkSize;
            if (size_ != 0 && size_ > (e << kChunkLog2) && size_ < ((e + 1) << kChunkLog2))
                nominal = size_ - (e << kChunkLog2);
            // Whole pages: a later page of a chunk cut short by the slave's size must still fit.
            const uint64_t needed = std::max(nominal, o + length);
            const uint64_t usable = (needed + MemoryPage::kPageSize - 1) & ~kBusPageOffsetMask;
            uint8_t* memory = newBlock((usable / 32 + 1) * 32);
            chunks_.emplace(e, Chunk{memory, usable});
            return memory + o;
        }
        // Unreachable for folded addresses; storage of its own keeps it safe regardless.
    }
    return slabStorage(length);
}

// Cuts pieces off the current slab. Each new slab is larger than the one before, up to a limit, so
// a small memory stays small and a large one needs few mappings. What is left of the old slab is
// not used again.
uint8_t* SlaveMemory::slabStorage(uint64_t length) {
    // Goes to the next multiple of 32 above the length, even when the length is one already: 40
    // becomes 64 and 4096 becomes 4128. A piece therefore has at least one spare byte behind it.
    const uint64_t padded = (length / 32 + 1) * 32;
    // Pages run on into the next page's storage; any other piece keeps its spare bytes.
    const uint64_t step = length % MemoryPage::kPageSize == 0 ? length : padded;
    if (step > slabLeft_) {
        if (step > kLargestSlab) return newBlock(padded);
        while (nextSlab_ < step)
            nextSlab_ *= 2;
        // The 32 extra bytes are not counted in slabLeft_ and so are not handed out; they are the
        // spare bytes of a page that ends the slab.
        slabFree_ = newBlock(nextSlab_ + 32);
        slabLeft_ = nextSlab_;
        nextSlab_ = std::min(nextSlab_ * 2, kLargestSlab);
    }
    uint8_t* p = slabFree_;
    slabFree_ += step;
    slabLeft_ -= step;
    return p;
}

// Tells the slave's own storage from storage provided from outside. Blocks do not overlap and are
// sorted by start, so only the last one that starts at or below the pointer can contain it.
bool SlaveMemory::ownsStorage(const uint8_t* pointer) const {
    auto it = blockLengths_.upper_bound(pointer);
    if (it == blockLengths_.begin()) return false;
    --it;
    return pointer < it->first + it->second;
}

MemoryPage* SlaveMemory::findOrCreatePage(uint64_t address) {
    const uint64_t base = address & ~kBusPageOffsetMask;
    auto it = pages_.find(base);
    if (it != pages_.end()) return it->second.get();
    std::unique_ptr<MemoryPage> page(new MemoryPage(base, this));
    // Storage comes before modes. The steps that follow may still replace the fill pointer, and
    // they do so on granules that the modes have not yet split.
    page->applyRegions(storageRegionMap, true);
    // Plain pages lie wholly in an Own region, so applyRegions has left this page in one piece and
    // granule 0 is all of it. The data stays where it is; only the bookkeeping moves from plain_
    // to the record.
    if (uint8_t* storage = takePlain(base >> 12)) {
        // Plain storage is the slave's own over the whole page: the page reads and writes it as a
        // write through the bus would have left it.
        MemoryPage::Granule& g = page->granule(0);
        g.flags &= uint16_t(~MemoryPage::kFillBacked);
        g.readStorage = g.writeStorage = storage;
    } else if (zeroPages_.size() > 1 && governing(zeroPages_, base)->second) {
        // Zeroed before it existed: its own granules read zeros, still without storage.
        for (uint32_t i = 0; i < page->granuleCount(); ++i) {
            MemoryPage::Granule& g = page->granule(i);
            if ((g.flags & MemoryPage::kFillBacked) && !g.writeStorage)
                g.readStorage = const_cast<uint8_t*>(zeroPage()) + uint64_t(i) * page->granuleSize();
        }
        // The record carries the zeros from here on. If the mark stayed, getRegionIterHandle would
        // list the page twice.
        intervalMapAssign(zeroPages_, base, base + kBusPageOffsetMask, 0);
    }
    // Before the modes can split the page, so that a page under a single storage region gets its
    // storage in one piece.
    if (fastRAMEnabled) page->makeWritable(0);
    page->applyReadModes(readAccessMap);
    page->applyWriteModes(writeAccessMap);
    return pages_.emplace(base, std::move(page)).first->second.get();
}

// ---- Plain pages ----

const SlaveMemory::PlainRuns::value_type* SlaveMemory::plainAt(uint64_t page) const {
    // Finds the run that holds a page number, or null. The run found starts at or below the page,
    // so the difference cannot go below 0: in a run of 4 pages from 16, page 19 gives 3 and is
    // inside, page 20 gives 4 and is not.
    if (plain_.empty()) return nullptr;
    auto it = plain_.upper_bound(page);
    if (it == plain_.begin()) return nullptr;
    --it;
    return page - it->first < it->second.pages ? &*it : nullptr;
}

// A page can be plain only if one Own entry covers all of it; storage provided for any part needs
// a record. The base must be page-aligned. Whether the page already exists is not tested here, so
// callers look that up first.
bool SlaveMemory::mayBePlain(uint64_t base) const {
    auto it = governing(storageRegionMap, base);
    if (it->second.kind != StorageRegion::Own) return false;
    ++it;
    return it == storageRegionMap.end() || it->first > base + kBusPageOffsetMask;
}

// The page must have neither a record nor plain storage. The storage returned already holds what
// the page read before, unless `overwritten` promises that the caller writes every byte.
uint8_t* SlaveMemory::makePlain(uint64_t base, bool overwritten, bool callerAdvises) {
    uint8_t* storage = allocateStorage(MemoryPage::kPageSize, base, true);
    // Counts pages made in address order, each right after the one before: pages 5, 6 and 7 bring
    // the streak to 2. Any other page starts again at 0, and so does the first, when
    // lastPlainBase_ means nothing yet.
    plainStreak_ = plainPages_ && base == lastPlainBase_ + MemoryPage::kPageSize ? plainStreak_ + 1 : 0;
    lastPlainBase_ = base;
    // The pages made next take the storage after this one: where a writer has gone through a huge
    // page's worth in order, it likely goes on (when it stops, at most the rest of one huge page
    // stays unwritten, and the next new pages fill it).
    if (!callerAdvises && writingInOrder()) adviseHugePage(storage);
    // What the page read before: zeros or the fill pattern, unless the caller writes all of it.
    if (zeroPages_.size() > 1 && governing(zeroPages_, base)->second) {
        if (!overwritten) std::memset(storage, 0, MemoryPage::kPageSize);
        // The page's own storage holds the zeros from now on, so the mark is taken back.
        intervalMapAssign(zeroPages_, base, base + kBusPageOffsetMask, 0);
    } else if (!overwritten) {
        std::memcpy(storage, fillPage_.granule(0).readStorage, MemoryPage::kPageSize);
    }
    ++plainPages_;
    // It joins the run before it and the run after it where the storage runs on.
    const uint64_t page = base >> 12;
    const auto next = plain_.upper_bound(page);
    auto run = plain_.end();
    // A run has one storage pointer for all its pages, so pages that are neighbours on the bus
    // stay in separate runs when their storage is apart.
    if (next != plain_.begin()) {
        const auto before = std::prev(next);
        if (before->first + before->second.pages == page &&
            before->second.storage + before->second.pages * MemoryPage::kPageSize == storage) {
            ++before->second.pages;
            run = before;
        }
    }
    if (run == plain_.end()) run = plain_.emplace_hint(next, page, PlainRun{1, storage});
    // The new page can close a gap: with runs 4-5 and 7-8, page 6 first extends the lower run and
    // then takes in the upper one, which leaves a single run of five pages.
    if (next != plain_.end() && next->first == page + 1 &&
        storage + MemoryPage::kPageSize == next->second.storage) {
        run->second.pages += next->second.pages;
        plain_.erase(next);
    }
    return storage;
}

// Takes one page out of its run and returns its storage with the data in place, or null if the
// page is not plain. Taking 17 out of 16-19 leaves a run of one page at 16 and makes a new run of
// two from 18.
uint8_t* SlaveMemory::takePlain(uint64_t page) {
    if (plain_.empty()) return nullptr;
    auto it = plain_.upper_bound(page);
    if (it == plain_.begin()) return nullptr;
    --it;
    // A copy, because the entry is shortened or erased before the last use of its values.
    const PlainRun run = it->second;
    const uint64_t before = page - it->first;
    if (before >= run.pages) return nullptr;
    const uint64_t after = run.pages - before - 1;
    uint8_t* storage = run.storage + before * MemoryPage::kPageSize;
    if (before)
        it->second.pages = before;
    else
        plain_.erase(it);
    if (after) plain_.emplace(page + 1, PlainRun{after, storage + MemoryPage::kPageSize});
    --plainPages_;
    return storage;
}

// Gives a record to each plain page in the range. findOrCreatePage takes pages out of plain_ as
// the loop goes, so no iterator is kept and each turn looks its page up again. Gaps are passed by
// jumping to the next run.
void SlaveMemory::recordPlainPages(uint64_t first, uint64_t last) {
    const uint64_t lastPage = last >> 12;
    for (uint64_t page = first >> 12; !plain_.empty();) {
        if (!plainAt(page)) {
            const auto next = plain_.upper_bound(page);
            if (next == plain_.end() || next->first > lastPage) return;
            page = next->first;
        }
        findOrCreatePage(page << 12);
        if (page >= lastPage) return;
        ++page;
    }
}

// The lowest page above base that has a record or plain storage; *next is left alone when there is
// none. The page at base must not be plain itself, because a run that already covers it is not
// considered.
bool SlaveMemory::nextHeldPage(uint64_t base, uint64_t* next) const {
    bool found = false;
    const auto recorded = pages_.upper_bound(base);
    if (recorded != pages_.end()) {
        *next = recorded->first;
        found = true;
    }
    const uint64_t page = base >> 12;
    const auto run = plain_.upper_bound(page);
    if (run != plain_.end() && (!found || (run->first << 12) < *next)) {
        *next = run->first << 12;
        found = true;
    }
    return found;
}

} // namespace pv

namespace pv {

namespace {

// Equal offsets mean that the host storage runs on from one range into the other, so one map entry
// can describe both.
bool sameRegion(const StorageRegion& a, const StorageRegion& b) {
    return a.kind == b.kind && a.hostOffset == b.hostOffset;
}

} // namespace

// Pages without storage read the fill page itself, so a new pattern shows in all of them at once,
// while pages with storage keep their contents. The two words alternate: fill1 at offsets 0, 8 and
// so on, fill2 at 4, 12 and so on.
void SlaveMemory::setFillPattern(uint32_t fill1, uint32_t fill2) {
    MemoryPage::Granule& g = fillPage_.granule(0);
    if (!g.writeStorage) fillPage_.allocateStorage(0, false);
    if (g.flags & MemoryPage::kWriteWatched) fillPage_.revokeRead(0, kBusPageOffsetMask);
    for (uint64_t at = 0; at < MemoryPage::kPageSize; at += 8) {
        std::memcpy(g.writeStorage + at, &fill1, 4);
        std::memcpy(g.writeStorage + at + 4, &fill2, 4);
    }
}

void SlaveMemory::setAccess(uint64_t base, uint64_t top, accessType type, accessMode mode) {
    // `top` is exclusive, so 0x3000 gives a last byte of 0x2FFF. Both 0 and all ones stand for the
    // end of the address space.
    const bool toEnd = top == 0 || top == ~uint64_t(0);
    const uint64_t last = toEnd ? ~uint64_t(0) : top - 1;
    const bool reads = type == ACCESSTYPE_READ || type == ACCESSTYPE_READWRITE;
    const bool writes = type == ACCESSTYPE_WRITE || type == ACCESSTYPE_READWRITE;
    if (reads) intervalMapAssign(readAccessMap, base, last, mode);
    if (writes) intervalMapAssign(writeAccessMap, base, last, mode);
    const bool revoking = last >= base;
    // A key on the page base does not count, because a change there falls on the page's edge and
    // leaves the page uniform.
    auto hasKeyInside = [](const AccessMap& m, uint64_t pageBase) {
        auto it = m.upper_bound(pageBase);
        return it != m.end() && it->first <= pageBase + kBusPageOffsetMask;
    };
    // Only records hold modes of their own. Pages without one take theirs from the maps when their
    // record is made.
    for (auto it = pages_.lower_bound(base & ~kBusPageOffsetMask);
         it != pages_.end() && (toEnd || it->first < top); ++it) {
        MemoryPage* page = it->second.get();
        const uint64_t pb = page->base();
        // The revocation window within this page.
        const uint64_t f = std::max(base, pb), l = std::min(last, pb + kBusPageOffsetMask);
        if (reads) {
            // The modes change before the grants are revoked, so whoever asks again finds the new
            // mode.
            page->applyReadModes(readAccessMap);
            if (revoking && f <= l) page->revokeRead(f, l);
        }
        if (writes) {
            page->applyWriteModes(writeAccessMap);
            if (revoking && f <= l) page->revokeWrite(f, l);
        }
        if (page->granuleLog2() < 12 && !hasKeyInside(readAccessMap, pb) && !hasKeyInside(writeAccessMap, pb))
            page->mergeGranules();
    }
}

// Returns a pointer for reading at the address and sets *limit to the first address behind the
// contiguous stretch. Sources that need no record are tried first, so reading untouched memory
// costs neither a record nor storage. Null means the granule has no read storage.
const uint8_t* SlaveMemory::getReadStorage(uint64_t address, uint64_t* limit) {
    MemoryPage* page = findPage(address);
    if (!page) {
        if (const auto* run = plainAt(address >> 12)) {
            // The run's storage is contiguous: one block for all of it (0 at the top of the space).
            if (limit) *limit = (run->first + run->second.pages) << 12;
            return run->second.storage + (address - (run->first << 12));
        }
        if (zeroedWithoutPage(address)) {
            // The zero page never changes: no page is made for reading it.
            if (limit) *limit = (address | kBusPageOffsetMask) + 1;
            return zeroPage() + (address & kBusPageOffsetMask);
        }
        if (mayBePlain(address & ~kBusPageOffsetMask)) {
            // Never written: the fill pattern, without a page or storage for reading it.
            if (limit) *limit = (address | kBusPageOffsetMask) + 1;
            return fillPage_.granule(0).readStorage + (address & kBusPageOffsetMask);
        }
        page = findOrCreatePage(address);
    }
    MemoryPage::Granule& g = page->granuleAt(address);
    const uint64_t first = page->granuleFirst(address);
    if (limit) *limit = first + page->granuleSize(); // 0 past the end of the address space
    // Without this mark, revoke would pass over the granule and leave the pointer in use after the
    // storage has moved.
    g.flags |= MemoryPage::kReadGranted;
    return g.readStorage ? g.readStorage + (address - first) : nullptr;
}

// Returns a pointer for writing and makes storage where there is none. A page that can be plain
// gets plain storage; a record is made only where storage is provided for a part of the page.
uint8_t* SlaveMemory::getWriteStorage(uint64_t address, uint64_t* limit) {
    MemoryPage* page = findPage(address);
    if (!page) {
        const auto* run = plainAt(address >> 12);
        if (!run && mayBePlain(address & ~kBusPageOffsetMask)) {
            makePlain(address & ~kBusPageOffsetMask);
            // Looked up again because the new page may have joined its neighbours, and the limit
            // is then the end of the joined run.
            run = plainAt(address >> 12);
        }
        if (run) {
            if (limit) *limit = (run->first + run->second.pages) << 12;
            return run->second.storage + (address - (run->first << 12));
        }
        page = findOrCreatePage(address);
    }
    MemoryPage::Granule& g = page->granuleAt(address);
    const uint64_t first = page->granuleFirst(address);
    if (limit) *limit = first + page->granuleSize();
    if (!g.writeStorage) page->allocateStorage(address, true);
    // Writes through the returned pointer do not pass the slave, so readers of a watched granule
    // must lose their pointers now.
    if (g.flags & MemoryPage::kWriteWatched) page->revokeRead(first, first + page->granuleSize() - 1);
    g.flags |= MemoryPage::kWriteGranted;
    return g.writeStorage + (address - first);
}

// Takes a snapshot of the regions that hold contents and files it under a new handle.
// getNextRegionInfo takes from the back of the list, which is why the pages are collected from the
// top down.
uint32_t SlaveMemory::getRegionIterHandle() {
    const uint32_t handle = nextIterationHandle_++;
    std::vector<PVBusSlaveRegionInfo>& list = regionIterations_[handle];
    for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
        MemoryPage* page = it->second.get();
        for (uint32_t i = 0; i < page->granuleCount(); ++i) {
            MemoryPage::Granule& g = page->granule(i);
            const uint64_t size = page->granuleSize();
            const uint64_t first = page->base() + i * size;
            g.flags |= MemoryPage::kReadGranted;
            if (!g.readStorage) continue;
            // A listed region can be written as well as read, so a granule that only reads gets
            // write storage here, and both grants are marked.
            if (!g.writeStorage) page->allocateStorage(first, true);
            if (g.flags & MemoryPage::kWriteWatched) page->revokeRead(first, first + size - 1);
            g.flags |= MemoryPage::kWriteGranted;
            if (g.writeStorage) list.push_back({first, first + size});
        }
    }
    for (const auto& run : plain_)
        for (uint64_t i = 0; i < run.second.pages; ++i) {
            const uint64_t first = (run.first + i) << 12;
            list.push_back({first, first + MemoryPage::kPageSize});
        }
    // Pages zeroed before they existed, in pieces a checkpoint region can hold; the list runs from
    // the top address down.
    constexpr uint64_t kPiece = uint64_t(1) << 30;
    std::vector<PVBusSlaveRegionInfo> zeroed;
    for (auto it = zeroPages_.begin(); it != zeroPages_.end(); ++it) {
        if (!it->second) continue;
        const auto next = std::next(it);
        const uint64_t last = next == zeroPages_.end() ? ~uint64_t(0) : next->first - 1;
        for (uint64_t at = it->first;;) {
            // Compares distances instead of end addresses, so nothing overflows near the top. A
            // range of 2.5 GiB gives pieces of 1, 1 and 0.5 GiB, and a piece that ends at the very
            // top has the end 0.
            const uint64_t pieceLast = last - at < kPiece ? last : at + (kPiece - 1);
            zeroed.push_back({at, pieceLast + 1});
            if (pieceLast == last) break;
            at = pieceLast + 1;
        }
    }
    // Records alone are already collected from the top page down; the sort is needed once plain or
    // zeroed regions are mixed in.
    if (!zeroed.empty() || !plain_.empty()) {
        list.insert(list.end(), zeroed.begin(), zeroed.end());
        std::sort(list.begin(), list.end(), [](const PVBusSlaveRegionInfo& a, const PVBusSlaveRegionInfo& b) {
            return a.start > b.start;
        });
    }
    return handle;
}

// Hands out one region per call. When the list is used up, the handle is dropped and false
// returned, as for an unknown handle; a caller that stops early leaves its list in place. `info`
// may be null to pass over a region.
bool SlaveMemory::getNextRegionInfo(uint32_t handle, PVBusSlaveRegionInfo* info) {
    auto it = regionIterations_.find(handle);
    if (it == regionIterations_.end()) return false;
    if (it->second.empty()) {
        regionIterations_.erase(it);
        return false;
    }
    if (info) *info = it->second.back();
    it->second.pop_back();
    return true;
}

void SlaveMemory::provideStorage(uint64_t base, uint64_t top, StorageRegion::Kind kind,
                                 const uint8_t* storage, uint64_t readLatency, uint64_t writeLatency) {
    if (top != 0 && top < base) return;
    // Plain pages hold the slave's own storage only: the pages the change reaches get their
    // records first, which the change then brings in line.
    if (top == 0 || top > base) recordPlainPages(base, top == 0 ? ~uint64_t(0) : top - 1);
    StorageRegion region;
    // Own storage ignores the offset; keeping it 0 lets the range merge with its own neighbours.
    region.kind = storage ? kind : StorageRegion::Own;
    region.hostOffset = storage ? uint64_t(uintptr_t(storage)) - base : 0;
    region.readLatency = readLatency;
    region.writeLatency = writeLatency;

    StorageRegionMap& map = storageRegionMap;
    StorageRegion atTop;
    // Read before the erase below, which can remove the entry that governs `top`. It is put back
    // at `top` so that the addresses behind the range keep their storage.
    if (top != 0) atTop = governing(map, top)->second;
    map.erase(map.upper_bound(base), top != 0 ? map.upper_bound(top) : map.end());
    if (top != 0 && !sameRegion(atTop, region)) map.emplace(top, atTop);
    auto at = map.find(base);
    if (at != map.end()) {
        // Merges with the range before when both continue the same storage. The entry at 0 must
        // stay, as governing depends on it.
        if (base != 0 && sameRegion(std::prev(at)->second, region))
            map.erase(at);
        else
            at->second = region;
    } else if (!sameRegion(governing(map, base)->second, region)) {
        map.emplace(base, region);
    }

    // Records that exist are brought in line with the map, with newPage false so that data in the
    // slave's own storage is kept. Other pages read the map when their record is made.
    for (auto it = pages_.lower_bound(base & ~kBusPageOffsetMask);
         it != pages_.end() && (top == 0 || it->first < top); ++it)
        it->second->applyRegions(map, false);
}

// ---- Range operations ----

namespace {

// The bytes from `first` on, up to `last`, that the map serves from storage.
uint64_t storageRun(const AccessMap& map, uint64_t first, uint64_t last) {
    // Gives 0 when the first byte is not served from storage. With storage up to 0x2FFF and
    // another mode from 0x3000, the range 0x2800 to 0x3FFF gives 0x800.
    auto it = governing(map, first);
    if (it->second != ACCESSMODE_STORAGE) return 0;
    for (++it; it != map.end() && it->first <= last; ++it)
        if (it->second != ACCESSMODE_STORAGE) return it->first - first;
    return last - first + 1;
}

} // namespace

// A byte counts as held only when both reads and writes are served from storage, hence the shorter
// of the two runs.
uint64_t SlaveMemory::heldBytes(uint64_t first, uint64_t last) const {
    if (last < first) return 0;
    return std::min(storageRun(readAccessMap, first, last), storageRun(writeAccessMap, first, last));
}

void SlaveMemory::serveRange(uint64_t address, AddressRange route, RangeOperationPayload& range,
                             const TransactionAttributes& attributes) {
    // Set first, so that each early return reports nothing served.
    range.served = 0;
    if (range.length == 0 || address < route.first || address > route.last) return;
    if (range.operation == RangeOperationPayload::Write && !range.data) return;
    // Offsets from the address: the last one asked for, within the route and the store.
    uint64_t want = std::min(range.length - 1, route.last - address);
    // Addresses fold into the store unless its size is 0, and a request stops at the store's end
    // instead of wrapping. With a size of 0x10000, address 0x1FFF0 folds to 0xFFF0, and a request
    // for 0x100 bytes is cut to 16. `served` tells the caller how far it got.
    const uint64_t first = size_ ? address % size_ : address;
    if (size_) want = std::min(want, size_ - 1 - first);
    const uint64_t held = heldBytes(first, first + want);
    if (held && range.operation == RangeOperationPayload::Zero) zeroRange(first, first + (held - 1));
    if (held && range.operation == RangeOperationPayload::Write) {
        uint64_t written = 0;
        // The last argument counts the writer's bytes that are not written here; it serves only
        // the guess about huge pages. `written` is right even when writeRange stops early.
        writeRange(first, range.data, held, attributes, &written, range.length - held);
        range.served = written;
        return;
    }
    range.served = held;
}

// Goes page by page. A page without a record takes its bytes straight into plain storage, one with
// a record goes through serveWrite. *done grows with each piece, so after a false return the
// caller knows how much was written. `data` must be readable for `bytes` plus `following`, since
// the look-ahead compares those bytes too.
bool SlaveMemory::writeRange(uint64_t first, const uint8_t* data, uint64_t bytes,
                             const TransactionAttributes& attributes, uint64_t* done, uint64_t following) {
    countStorageWrite();
    static const uint8_t kZeros[MemoryPage::kPageSize] = {};
    TransactionAttributes debug = attributes;
    debug.setFlag(TransactionAttributes::kDebug, true);
    // Whether the whole page at offset `offset` takes new plain storage as this write reaches it.
    const auto takesNewStorage = [&](uint64_t offset) {
        const uint64_t base = size_ ? (first + offset) % size_ : first + offset;
        // The cheap lookups come first and the compare of a whole page last. A page of zeros does
        // not count, because it is only marked and takes no storage.
        return !findPage(base) && !plainAt(base >> 12) && mayBePlain(base) &&
               std::memcmp(data + offset, kZeros, MemoryPage::kPageSize) != 0;
    };
    // Whether the pages from offset `offset` on fill a huge page of new storage, one after another.
    // The writer's bytes after the route count: pages there that reach this store next take the
    // storage after these.  Where the writer's bytes end first, a writer that has gone through a
    // huge page's worth in order likely goes on with its next write.
    const auto fillsHugePage = [&](uint64_t offset) {
        const uint64_t reach = bytes + following;
        for (uint64_t next = offset + MemoryPage::kPageSize; next - offset < kHugePage; next += MemoryPage::kPageSize) {
            if (reach - next < MemoryPage::kPageSize) return writingInOrder();
            if (!takesNewStorage(next)) return false;
        }
        return true;
    };
    for (*done = 0; *done < bytes;) {
        const uint64_t at = first + *done;
        const uint64_t base = at & ~kBusPageOffsetMask;
        // Cuts the write at the page end: 0x200 bytes at 0x1F80 go as 0x80 bytes here and 0x180 in
        // the next page.
        const uint64_t n = std::min(bytes - *done, MemoryPage::kPageSize - (at & kBusPageOffsetMask));
        const uint8_t* from = data + *done;
        MemoryPage* page = findPage(at);
        // Unwritten bytes are tracked in page records only.
        if (!page && !config.track_uninitialised_reads) {
            uint8_t* storage = nullptr;
            if (const auto* run = plainAt(at >> 12)) {
                storage = run->second.storage + (at - (run->first << 12));
            } else if (mayBePlain(base)) {
                // Only a full page of zeros can be kept as a mark. A shorter piece needs storage,
                // as the rest of the page must go on reading as before.
                if (n == MemoryPage::kPageSize && std::memcmp(from, kZeros, n) == 0) {
                    // Zeros over a page never written keep no storage, as a debug write of them keeps
                    // none.
                    if (!zeroedWithoutPage(base))
                        intervalMapAssign(zeroPages_, base, base + kBusPageOffsetMask, 1);
                    *done += n;
                    continue;
                }
                const bool whole = n == MemoryPage::kPageSize;
                // A full page is overwritten at once, so makePlain need not put the old contents
                // there. The advice is then left to fillsHugePage, which can look ahead in the
                // data, something makePlain cannot do.
                storage = makePlain(base, whole, whole);
                if (whole && (uintptr_t(storage) & (kHugePage - 1)) == 0 && fillsHugePage(*done))
                    adviseHugePage(storage);
                storage += at & kBusPageOffsetMask;
            }
            if (storage) {
                std::memcpy(storage, from, n);
                *done += n;
                continue;
            }
        }
        // Reached when the page has a record, when part of it has provided storage, or when
        // unwritten bytes are tracked.
        if (!page) page = findOrCreatePage(at);
        // A page with a record is written as a debug burst writes it: grants, watched code and
        // unwritten bytes as the bus would leave them.
        AccessBeatIterator a;
        a.data = const_cast<uint8_t*>(from);
        // Tests address and length for multiples of 8 in one go. 0x10 bytes at 0x1008 go as two
        // 8-byte beats; 0x11 bytes go as 17 beats of one byte.
        const bool words = ((at | n) & 7) == 0;
        a.log2BeatSize = words ? 3 : 0;
        a.beatCount = uint32_t(words ? n / 8 : n);
        if (serveWrite(page, debug, &a, at) != OK) return false;
        *done += n;
    }
    return true;
}

// True where the zeros exist only as a mark. A record, plain storage or provided storage overrules
// the mark.
bool SlaveMemory::zeroedWithoutPage(uint64_t address) const {
    return zeroPages_.size() > 1 && governing(zeroPages_, address)->second != 0 && !findPage(address) &&
           !plainAt(address >> 12) && regionAt(address).kind == StorageRegion::Own;
}

// Both ends must lie in this page. The range is cut at granule edges: with 1 KiB granules, offsets
// 0x200 to 0xBFF give a piece of 0x200 bytes, which is written, and two full granules, which may
// stay without storage.
void SlaveMemory::zeroInPage(MemoryPage* page, uint64_t first, uint64_t last) {
    static const uint8_t kZeros[MemoryPage::kPageSize] = {};
    const uint64_t end = (last & kBusPageOffsetMask) + 1;
    const uint64_t granule = page->granuleSize();
    for (uint64_t at = first & kBusPageOffsetMask; at < end;) {
        const uint64_t n = std::min(end - at, granule - (at & (granule - 1)));
        // A whole granule without storage keeps none; anything else is written.
        if (n != granule || !zerosKeepNoStorage(page, at, kZeros, n)) {
            writeStorageBytes(page, at, kZeros, n);
            if (config.track_uninitialised_reads) markWritten(page, at, uint32_t(n));
        }
        at += n;
    }
}

// Whether the range can be zeroed by a mark alone: a single Own region must cover it, and
// unwritten bytes must not be tracked, since that takes records.
bool SlaveMemory::keepsNoStorage(uint64_t first, uint64_t last) const {
    if (config.track_uninitialised_reads) return false;
    auto it = governing(storageRegionMap, first);
    if (it->second.kind != StorageRegion::Own) return false;
    ++it;
    return it == storageRegionMap.end() || it->first > last;
}

// Picks the cheapest way for each stretch: full pages that hold nothing are only marked, plain
// pages are cleared in place, and the rest goes through a record.
void SlaveMemory::zeroRange(uint64_t first, uint64_t last) {
    countStorageWrite();
    for (uint64_t at = first;;) {
        const uint64_t pageBase = at & ~kBusPageOffsetMask;
        const auto* run = plainAt(at >> 12);
        if (at == pageBase && !run && !findPage(at)) {
            // Whole pages without a page, up to the next page that exists.
            uint64_t next = 0;
            // Marking must stop before the next page with a record or plain storage, whose
            // contents have to be cleared themselves.
            const uint64_t stop = nextHeldPage(at, &next) ? std::min(last, next - 1) : last;
            const bool endsWhole = (stop & kBusPageOffsetMask) == kBusPageOffsetMask;
            if ((endsWhole || (stop & ~kBusPageOffsetMask) != at) &&
                keepsNoStorage(at, endsWhole ? stop : (stop & ~kBusPageOffsetMask) - 1)) {
                // A last page that is only partly covered is left for a later turn: from 0x2000
                // with a stop at 0x57FF, the mark ends at 0x4FFF, and 0x5000 to 0x57FF is then
                // cleared through a record.
                const uint64_t whole = endsWhole ? stop : (stop & ~kBusPageOffsetMask) - 1;
                intervalMapAssign(zeroPages_, at, whole, 1);
                if (whole == last) return;
                at = whole + 1;
                continue;
            }
        }
        const uint64_t pageLast = std::min(last, pageBase | kBusPageOffsetMask);
        if (run && !config.track_uninitialised_reads)
            std::memset(run->second.storage + (at - (run->first << 12)), 0, pageLast - at + 1);
        else
            zeroInPage(findOrCreatePage(pageBase), at, pageLast);
        // Tested before moving on, so a range that ends at the top of the address space does not
        // wrap round to 0 and start again.
        if (pageLast == last) return;
        at = pageLast + 1;
    }
}

// Touches the channels alone; contents, modes and grant marks stay. Only records have handlers, so
// plain pages and pages without storage have nothing to visit.
void SlaveMemory::resetChannels() {
    for (auto& entry : pages_) {
        entry.second->readHandler().forEachChannel([](Channel<AccessRead>* c) { ++c->slaveGeneration; });
        entry.second->writeHandler().forEachChannel([](Channel<AccessWrite>* c) { ++c->slaveGeneration; });
    }
}

} // namespace pv

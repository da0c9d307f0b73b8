// The slave's request service: acceptance, the width and granule cuts, direct-access grants, and
// each granule's service by its access mode (storage, device, abort, ignore), with far atomics,
// exclusives and uninitialised-read tracking.

#include "pv/bus_page.h"
#include "pv/slave_memory.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace pv {

namespace {

// CleanShared .. MakeUnique, Evict and the two barriers.
constexpr uint32_t kDatalessOperations = 0x1A07C0;

// Both tests matter to the callers: farAtomicAnswer writes through the payload without checking it
// for null, so a request may go there only after this has returned true.
bool isFarAtomic(const TransactionAttributes& attributes, const AccessBeatIterator* a) {
    return attributes.requestClassValue() == RequestFarAtomic && farAtomicPayloadOf(a->payload) != nullptr;
}

// Marks the half-open range from..to and does nothing when the requester keeps no results. The
// current beat does not move, so a caller that ends the access must also advance it.
void setResults(AccessBeatIterator* a, uint32_t from, uint32_t to, Tx_Result r) {
    if (a->beatResults)
        for (uint32_t i = from; i < to; ++i)
            a->beatResults[i] = uint8_t(r);
}

} // namespace

// Finds the region by its start address. The map must hold a region that starts at or below the
// address, because the lookup steps back one entry without checking for the beginning.
const StorageRegion& SlaveMemory::regionAt(uint64_t address) const {
    // Most slaves keep one region over everything.
    if (storageRegionMap.size() == 1) return storageRegionMap.begin()->second;
    // With regions keyed at 0x0 and 0x8000, address 0x7FFF finds 0x8000 as the next key and steps
    // back to 0x0, while 0x8000 finds the end and steps back to 0x8000.
    return std::prev(storageRegionMap.upper_bound(address))->second;
}

// ---- Entry ----

Tx_Result SlaveMemory::serveReadRequest(MemoryPage* page, DownstreamRequest<AccessRead>* request) {
    // The channel is registered before the request is ended at the page's handler, so the handler
    // knows it by the time the request is bound to it.
    page->readHandler().registerChannel(request->channel);
    return request->terminate(&page->readHandler());
}

Tx_Result SlaveMemory::serveWriteRequest(MemoryPage* page, DownstreamRequest<AccessWrite>* request) {
    // Same order as for reads. The write handler is also the object through which grantRead
    // withdraws write grants when a reader claims a window.
    page->writeHandler().registerChannel(request->channel);
    return request->terminate(&page->writeHandler());
}

// Reads and writes share one body; the template argument fixes the direction at compile time.
Tx_Result SlaveMemory::serveRead(MemoryPage* page, const TransactionAttributes& attributes,
                                 AccessBeatIterator* a, uint64_t address) {
    return serve<true>(page, attributes, a, address);
}

Tx_Result SlaveMemory::serveWrite(MemoryPage* page, const TransactionAttributes& attributes,
                                  AccessBeatIterator* a, uint64_t address) {
    return serve<false>(page, attributes, a, address);
}

// Takes one access through its checks in a fixed order: width cut, granule cut, accepted
// operation, page bound, grant, then service by beat or by burst. Both cuts call back into this
// function with a reshaped iterator. That recursion ends because a narrowed beat has exactly the
// permitted width and a piece never leaves its granule. Everything after the cuts may therefore
// rely on one granule's mode for the whole access.
template <bool R>
Tx_Result SlaveMemory::serve(MemoryPage* page, const TransactionAttributes& attributes, AccessBeatIterator* a,
                             uint64_t address) {
    const uint64_t offset = address & kBusPageOffsetMask;
    // A negative maximum width means no limit. An access without a results array is not narrowed
    // and goes on at its own width.
    if (a->log2BeatSize > log2MaxAccessWidth && log2MaxAccessWidth >= 0 && a->beatResults)
        return serveNarrower<R>(page, attributes, a, address);
    const uint64_t beatBytes = a->beatBytes();
    const uint64_t total = beatBytes > 0 ? uint64_t(a->beatCount) * beatBytes : 0;
    if (total > 0) {
        const uint32_t g = page->granuleLog2();
        // Compares the granules of the first and last byte. With 256-byte granules, 16 bytes at
        // offset 0xF8 end at 0x107, so granules 0 and 1 differ and the access is cut. With one
        // granule per page there is nothing to cut, and overrunning the page is dealt with further
        // down.
        if (g < 12 && (offset >> g) != ((offset + total - 1) >> g))
            return serveAcrossGranules<R>(page, attributes, a, address);
    }
    const uint32_t op = uint32_t(a->effectiveOperation(attributes));
    // The bound on op comes first because shifting a 32-bit mask by 32 or more is undefined. An
    // operation the configuration does not accept is answered OK with data, results and current
    // beat left as they were.
    if (op >= 32 || !((config.accepted_operations >> op) & 1)) return OK;
    // Far atomics arrive as reads with a payload. Such a read goes on if payload requests are
    // accepted in general, or if far atomics are enabled and the request class says it is one.
    if (R && a->payload && a->payload->kind == RequestFarAtomic && !config.accept_payload_requests &&
        !(config.far_atomics && attributes.requestClassValue() == RequestFarAtomic))
        return WONTPREFETCH;

    const MemoryPage::Granule& G = page->granuleAt(offset);
    // The mode is taken for this direction alone: a granule can be storage for reads and something
    // else for writes.
    const bool storage = (R ? G.readMode() : G.writeMode()) == ACCESSMODE_STORAGE;
    // Storage holds one page: a storage access may not run past it. The other modes never touch
    // storage, so the owner or the mode still answers them.
    if (storage && offset + total > MemoryPage::kPageSize) {
        // Beats before the current one keep the results they already have.
        setResults(a, a->currentBeat, a->beatCount, ABORT);
        a->moveToBeat(a->beatCount);
        return ABORT;
    }
    if constexpr (!R) {
        // Before a write grant, which would give the granules storage.
        if (storage && attributes.isDebug() && !a->directAccessRequested && a->beatCount > a->currentBeat &&
            zerosKeepNoStorage(page, offset, a->data, uint64_t(a->beatCount - a->currentBeat) * beatBytes)) {
            // The host bytes did not change, but what the slave reads back may have, so this
            // counts as a storage write like any other.
            countStorageWrite(); // the bytes read as zeros from now on
            while (a->completeBeat(OK)) {
            }
            return OK;
        }
    }
    if (a->directAccessRequested) a->windowSource = page;
    // Accesses made through a host pointer bypass this code, so none is granted while
    // uninitialised reads are tracked: checkUnwritten and markWritten would miss them.
    const bool granted = storage && !config.track_uninitialised_reads;
    if (granted) {
        if (R)
            grantRead(page, a, address);
        else
            grantWrite(page, a, address);
    }
    // A request without beats asks for a grant only, so a granted one is finished here. The
    // exception is a far atomic, whose operand travels in the payload and which must still be
    // performed. An ungranted request goes on to the service code only if the configuration
    // forwards it.
    if (a->beatCount == 0) {
        const bool payload = R && farAtomicPayloadOf(a->payload) != nullptr;
        if (!payload) {
            if (granted) return OK;
            if (!config.forward_zero_beat_requests) return WONTPREFETCH;
        }
    }
    // Debug accesses take the burst path even with a single beat, because only that path passes
    // the debug flag on to the device; the beat path calls it with false.
    const bool debug = attributes.isDebug();
    if (debug || a->beatCount > 1)
        return R ? readBurst(page, debug, address, a, attributes)
                 : writeBurst(page, debug, address, a, attributes);
    return R ? readBeat(page, address, a, attributes) : writeBeat(page, address, a, attributes);
}

// Serves the access as n * k beats of the permitted width, then folds each group of k results into
// one. Two 16-byte beats with a limit of 8 bytes give s = 4, w = 3, k = 2 and count = 4. The
// iterator is reshaped in place and put back afterwards.
template <bool R>
Tx_Result SlaveMemory::serveNarrower(MemoryPage* page, const TransactionAttributes& attributes,
                                     AccessBeatIterator* a, uint64_t address) {
    const uint32_t n = a->beatCount;
    uint8_t* results = a->beatResults;
    uint8_t* data = a->data;
    const int32_t s = a->log2BeatSize;
    const int32_t w = log2MaxAccessWidth;
    // Zero stands for a ratio that does not fit in 32 bits, since shifting by 32 or more would be
    // undefined.
    const uint32_t k = s - w >= 32 ? 0 : 1u << (s - w);
    // Multiplied in 64 bits so that the check below sees the true count before it is narrowed to
    // the iterator's 32-bit beat count.
    const uint64_t count = uint64_t(n) * k;
    if (k == 0 || count > 0xFFFFFFFFull) { // not representable as narrower beats
        setResults(a, a->currentBeat, n, ABORT);
        return ABORT;
    }
    // A sub-beat whose service writes no result (an ignored read) succeeded; one that was never
    // served is marked Undefined by the granule cut.
    std::vector<uint8_t> narrow(count, uint8_t(OK));
    // Rewinding comes before data is read again, so the pointer that is kept and later restored
    // belongs to beat 0.
    a->seekBeat(0);
    data = a->data;
    a->log2BeatSize = w;
    a->currentBeat = 0;
    a->beatCount = uint32_t(count);
    a->beatResults = narrow.data();
    const Tx_Result result = serve<R>(page, attributes, a, address);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t worst = OK;
        bool unserved = false;
        for (uint32_t j = 0; j < k; ++j) {
            // The highest raw result value in the group wins, starting from OK.
            worst = std::max(worst, narrow[size_t(i) * k + j]);
            unserved |= narrow[size_t(i) * k + j] == Undefined;
        }
        // A wide beat may not read as done when part of it was skipped: if its other sub-beats are
        // OK, one Undefined makes the whole beat Undefined.
        results[i] = worst == OK && unserved ? uint8_t(Undefined) : worst;
    }
    // The caller gets its own beat shape and results array back, rewound to beat 0 whatever the
    // service did to the current beat.
    a->beatCount = n;
    a->beatResults = results;
    a->log2BeatSize = s;
    a->currentBeat = 0;
    a->data = data;
    return result;
}

// Serves an access piece by piece, each piece ending at a granule boundary and going through serve
// at its own address. With 256-byte granules, four 8-byte beats at 0x10F8 become a piece of 8
// bytes at 0x10F8 and one of 24 bytes at 0x1100.
template <bool R>
Tx_Result SlaveMemory::serveAcrossGranules(MemoryPage* page, const TransactionAttributes& attributes,
                                           AccessBeatIterator* a, uint64_t address) {
    uint8_t* const data = a->data;
    const uint32_t beats = a->beatCount;
    const uint32_t current = a->currentBeat;
    uint8_t* const results = a->beatResults;
    const uint64_t tagLength = a->tagBufferLength;
    const int32_t s = a->log2BeatSize;
    // A cut access brings its requester no direct access.
    a->readHostPointer = a->writeHostPointer = nullptr;
    // First above last is how an empty window is written throughout this code.
    a->setWindow({1, 0});
    a->directAccessRequested = 0;
    // Without a claim, grantRead on a piece withdraws no write grants and puts no granule under
    // watch.
    a->claim = 0;

    // Chooses c, the log2 size of the beats inside the pieces, so that none straddles a boundary.
    // Aligned beats no larger than a granule keep their size. Unaligned ones are split into bytes:
    // one 8-byte beat at 0x10FC becomes eight, four on each side of 0x1100. Aligned beats larger
    // than a granule are split to granule size if that is at most 16 bytes; otherwise the access
    // aborts.
    const uint32_t g = page->granuleLog2();
    int32_t c;
    if (address & ((uint64_t(1) << s) - 1))
        c = 0;
    else if (uint32_t(s) <= g)
        c = s;
    else if (g <= 4)
        c = int32_t(g);
    else {
        setResults(a, current, beats, ABORT);
        return ABORT;
    }
    // The access length in bytes stays the same whichever beat size is used for the pieces.
    const uint64_t total = uint64_t(beats) << s;
    std::vector<uint8_t> pieces;
    uint8_t* pieceResults = results;
    // Separate results are needed only when the beats were made smaller; otherwise each piece
    // writes straight into its part of the requester's array.
    if (c != s && results) {
        // A piece that writes no results (an ignored read) succeeded.
        pieces.assign(size_t(total >> c), uint8_t(OK));
        pieceResults = pieces.data();
    }
    a->log2BeatSize = c;
    const uint64_t granule = page->granuleSize();
    // Bytes left in this page from the start address. Pieces end at granule boundaries and the
    // page end is one of them, so a piece lies wholly inside the page or wholly past it. At offset
    // 0xFF8 the room is 8: of 16 bytes, the first 8 are served and the last 8 abort.
    const uint64_t pageRoom = MemoryPage::kPageSize - (address & kBusPageOffsetMask);
    Tx_Result result = OK;
    uint64_t done = 0;
    while (done < total) {
        const uint64_t at = address + done;
        const uint64_t piece = std::min(granule - (at & (granule - 1)), total - done);
        // A missing data buffer stays missing in every piece; adding an offset to null would make
        // it look present.
        a->data = data ? data + done : nullptr;
        a->currentBeat = done == 0 ? current : 0;
        a->beatResults = pieceResults ? pieceResults + (done >> c) : nullptr;
        a->tagBufferLength = tagLength + done;
        a->beatCount = uint32_t(piece >> c);
        if (done >= pageRoom) {
            // The bytes past this page belong to another page's granules.
            setResults(a, 0, a->beatCount, ABORT);
            result = ABORT;
        } else {
            result = serve<R>(page, attributes, a, at);
        }
        // Counted before the test for failure, so that the fill after the loop starts behind the
        // failed piece and leaves that piece's own results in place.
        done += piece;
        if (result != OK) break;
    }
    // Beats that no piece reached were never served: they must not read as done.
    if (pieceResults)
        std::fill(pieceResults + (done >> c), pieceResults + (total >> c), uint8_t(Undefined));
    // The iterator's shape is restored on this path for every outcome, but the cleared
    // direct-access fields are not.
    a->data = data;
    a->beatCount = beats;
    a->currentBeat = current;
    a->beatResults = results;
    a->tagBufferLength = tagLength;
    a->log2BeatSize = s;
    if (!pieces.empty()) {
        // Each original beat combines its run of small ones. With 8-byte beats split into bytes,
        // per is 8 and beat 1 combines results 8 to 15.
        const uint64_t per = uint64_t(1) << (s - c);
        for (uint32_t i = 0; i < beats; ++i) {
            Tx_Result r = OK;
            for (uint64_t j = 0; j < per; ++j)
                r = combineTxResults(r, Tx_Result(pieces[size_t(i * per + j)]));
            results[i] = uint8_t(r);
        }
    }
    return result;
}

// ---- Grants ----

bool SlaveMemory::grantRead(MemoryPage* page, AccessBeatIterator* a, uint64_t address) {
    // Fills in the window, host pointers and latencies for the requester and sets the granted
    // flags on the granules, which is how later code finds out that a grant is out. True is
    // returned even when there was nothing to grant.
    const uint64_t offset = address & kBusPageOffsetMask;
    // A claim is left to the general path below, the only one that withdraws write grants.
    if (page->granuleLog2() == 12 && !a->claim) {
        // A page of one granule grants the whole page: the common case, kept short.
        MemoryPage::Granule& g = page->granule(0);
        const StorageRegion& region = regionAt(address);
        traceDMI(CHANNEL_READ_ACCESS_READ, address, uint32_t(MemoryPage::kPageSize), g.readStorage);
        a->setWindow({page->base(), page->base() + kBusPageOffsetMask});
        a->readHostPointer = g.readStorage;
        a->readDirectAllowed = g.readStorage != nullptr;
        a->readLatency = region.readLatency;
        g.flags |= MemoryPage::kReadGranted;
        // A read passes the write side along only if that costs nothing: no storage is allocated
        // for it. It is also withheld from a watched granule, whose writes must come through
        // prepareWrite.
        if (g.writeMode() == ACCESSMODE_STORAGE && !(g.flags & MemoryPage::kWriteWatched) && g.writeStorage) {
            traceDMI(CHANNEL_READ_ACCESS_WRITE, address, uint32_t(MemoryPage::kPageSize), g.writeStorage);
            a->writeHostPointer = g.writeStorage;
            a->writeLatency = region.writeLatency;
            a->writeDirectAllowed = 1;
            g.flags |= MemoryPage::kWriteGranted;
        }
        return true;
    }
    // The window may cover more than the granule addressed. Its host pointer belongs to the
    // window's first byte, not to the address of the access.
    const MemoryPage::Window w = page->readWindow(offset);
    const bool empty = w.first > w.last;
    const uint32_t size = empty ? 0 : uint32_t(w.last - w.first + 1);
    const StorageRegion& region = regionAt(address);
    uint8_t* p = empty ? nullptr : page->granuleAt(w.first).readStorage;
    traceDMI(CHANNEL_READ_ACCESS_READ, address, size, p);
    a->setWindow({w.first, w.last});
    a->readHostPointer = p;
    a->readDirectAllowed = p && !empty;
    a->readLatency = region.readLatency;
    // An empty window leaves the pointer null and direct reads disallowed, and there are no
    // granules to mark.
    if (empty) return true;
    page->markReadGranted(w.first, w.last);
    // A claiming reader must learn of later writes. Outstanding write grants are withdrawn and the
    // granules are watched, so the next write has to come through prepareWrite, which revokes the
    // read grant.
    if (a->claim) {
        const uint64_t gs = page->granuleSize();
        // The second condition ends the loop for a window that reaches the top of the 64-bit
        // space, where the address wraps to 0 and would stay at or below the last one forever.
        for (uint64_t at = w.first; at <= w.last && at >= w.first; at += gs) {
            MemoryPage::Granule& g = page->granuleAt(at);
            if (g.flags & MemoryPage::kWriteGranted) {
                g.flags &= uint16_t(~MemoryPage::kWriteGranted);
                page->writeHandler().revokeRange(at, at + gs - 1);
            }
            page->granuleAt(at).flags |= MemoryPage::kWriteWatched;
        }
    }
    const MemoryPage::Granule& G = page->granuleAt(offset);
    // After a claim the watched flag has just been set, so the test here also keeps the claiming
    // reader from receiving a write pointer.
    if (w.otherDirection && !(G.flags & MemoryPage::kWriteWatched) && G.writeMode() == ACCESSMODE_STORAGE &&
        G.writeStorage) {
        uint8_t* q = page->granuleAt(w.first).writeStorage;
        traceDMI(CHANNEL_READ_ACCESS_WRITE, address, size, q);
        a->writeHostPointer = q;
        a->writeLatency = region.writeLatency;
        a->writeDirectAllowed = q != nullptr;
        page->markWriteGranted(w.first, w.last);
    }
    return true;
}

// Unlike a read grant, this one creates storage, which is why serve tries the zero-fill shortcut
// before coming here.
bool SlaveMemory::grantWrite(MemoryPage* page, AccessBeatIterator* a, uint64_t address) {
    const uint64_t offset = address & kBusPageOffsetMask;
    const MemoryPage::Window w = page->writeWindow(offset);
    // With no window the iterator is left untouched, and the write is still served by the caller.
    if (w.first > w.last) return true;
    // Must come before the write pointer is read below: it allocates missing storage and revokes
    // the readers that watch for writes.
    prepareWrite(page, w.first);
    page->granuleAt(w.first).flags |= MemoryPage::kWriteGranted;
    const uint32_t size = uint32_t(w.last - w.first + 1);
    const StorageRegion& region = regionAt(address);
    uint8_t* q = page->granuleAt(w.first).writeStorage;
    traceDMI(CHANNEL_WRITE_ACCESS_WRITE, address, size, q);
    a->setWindow({w.first, w.last});
    a->writeHostPointer = q;
    a->writeDirectAllowed = q != nullptr;
    a->writeLatency = region.writeLatency;
    page->markWriteGranted(w.first, w.last);
    const MemoryPage::Granule& G = page->granuleAt(offset);
    // The read side is looked at after the storage has been prepared, so the pointer handed out is
    // the one in use from now on.
    if (w.otherDirection && G.readMode() == ACCESSMODE_STORAGE && G.readStorage) {
        uint8_t* p = page->granuleAt(w.first).readStorage;
        traceDMI(CHANNEL_WRITE_ACCESS_READ, address, size, p);
        a->readHostPointer = p;
        a->readLatency = region.readLatency;
        a->readDirectAllowed = p != nullptr;
        page->markReadGranted(w.first, w.last);
    }
    return true;
}

// ---- Storage ----

bool SlaveMemory::zerosKeepNoStorage(MemoryPage* page, uint64_t offset, const uint8_t* data, uint64_t bytes) {
    // A debug write of zeros over whole granules that have no storage yet (an image's zero-fill):
    // they read zeros through the shared zero page, so a large zero-fill costs no host memory.
    // Not where unwritten bytes are tracked: the write must mark them written.
    offset &= kBusPageOffsetMask;
    // Granule sizes are powers of two, so masking with size - 1 tests for whole granules. With
    // 256-byte granules, 0x300 bytes at offset 0x200 qualify, but 0x280 bytes do not.
    const uint64_t size = page->granuleSize();
    if (!data || bytes == 0 || config.track_uninitialised_reads || (offset & (size - 1)) != 0 ||
        (bytes & (size - 1)) != 0 || offset + bytes > MemoryPage::kPageSize)
        return false;
    // All granules are checked before any is changed, so a false answer leaves the page as it was
    // and the ordinary write can follow. One granule that already has its own storage is enough to
    // refuse.
    for (uint64_t at = offset; at < offset + bytes; at += size) {
        const MemoryPage::Granule& g = page->granuleAt(at);
        if (!(g.flags & MemoryPage::kFillBacked) || g.writeStorage || g.writeMode() != ACCESSMODE_STORAGE ||
            regionAt(page->base() + at).kind != StorageRegion::Own)
            return false;
    }
    static const uint8_t kZeros[MemoryPage::kPageSize] = {};
    // The comparison stays inside kZeros because lengths beyond the page were refused above.
    if (std::memcmp(data, kZeros, bytes) != 0) return false;
    for (uint64_t at = offset; at < offset + bytes; at += size)
        page->readZerosWithoutStorage(at);
    return true;
}

// Has to run before bytes are written or a write pointer is handed out. The granule is looked up
// again for the watched test, after a possible allocation, and the revoke covers the whole
// granule, not just the bytes to be written.
void SlaveMemory::prepareWrite(MemoryPage* page, uint64_t offset) {
    MemoryPage::Granule& g = page->granuleAt(offset);
    if (!g.writeStorage) page->allocateStorage(offset, true);
    if (page->granuleAt(offset).flags & MemoryPage::kWriteWatched) {
        const uint64_t first = page->granuleFirst(offset);
        page->revokeRead(first, first + page->granuleSize() - 1);
    }
}

// Bytes at their exact page offsets, granule by granule.
void SlaveMemory::readStorageBytes(MemoryPage* page, uint64_t offset, uint8_t* to, uint64_t bytes) {
    // Each round copies up to the next granule boundary: with 256-byte granules, 32 bytes at
    // offset 0xF0 are copied as 16 and 16. A granule with no read storage yields zeros. The range
    // must end within the page.
    const uint64_t gs = page->granuleSize();
    offset &= kBusPageOffsetMask;
    while (bytes > 0) {
        const uint64_t in = offset & (gs - 1);
        const uint64_t n = std::min(bytes, gs - in);
        const uint8_t* from = page->granuleAt(offset).readStorage;
        if (from)
            std::memcpy(to, from + in, n);
        else
            std::memset(to, 0, n);
        to += n;
        offset += n;
        bytes -= n;
    }
}

void SlaveMemory::writeStorageBytes(MemoryPage* page, uint64_t offset, const uint8_t* from, uint64_t bytes) {
    // Counted once per call, however many granules are written.
    countStorageWrite();
    const uint64_t gs = page->granuleSize();
    offset &= kBusPageOffsetMask;
    while (bytes > 0) {
        const uint64_t in = offset & (gs - 1);
        const uint64_t n = std::min(bytes, gs - in);
        // Only missing storage is dealt with here. A granule that has storage but is watched is
        // not noticed, so writeBeat and writeBurst call prepareWrite first.
        if (!page->granuleAt(offset).writeStorage) prepareWrite(page, offset);
        std::memcpy(page->granuleAt(offset).writeStorage + in, from, n);
        from += n;
        offset += n;
        bytes -= n;
    }
}

// The map has one bit per byte of the page, set while the byte is unwritten. A 4-byte read at
// 0x1006 with bytes 0x1008 and 0x1009 unwritten finds bits 0 and 1 of map[1], at i = 2 and 3, and
// reports flags 0xC with a width of 32 bits.
void SlaveMemory::checkUnwritten(MemoryPage* page, uint64_t address, uint32_t bytes) {
    const uint8_t* map = page->unwrittenMap();
    // In units of at most 16 bytes, the widest the warning describes.
    for (uint32_t done = 0; done < bytes; done += 16) {
        const uint32_t n = std::min<uint32_t>(16, bytes - done);
        const uint64_t o = (address + done) & kBusPageOffsetMask;
        uint32_t flags = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t b = o + i;
            // Offsets past the page have no bit in the map and are left out of the warning.
            if (b < MemoryPage::kPageSize && ((map[b / 8] >> (b % 8)) & 1)) flags |= 1u << i;
        }
        if (flags) traceUninitializedRead(address + done, uint8_t(8 * n), flags);
    }
}

// Clears one bit per byte, so a partial write leaves its neighbours unwritten: 4 bytes at offset 6
// clear bits 6 and 7 of map[0] and bits 0 and 1 of map[1]. The range is clipped at the page end.
void SlaveMemory::markWritten(MemoryPage* page, uint64_t offset, uint32_t bytes) {
    uint8_t* map = page->unwrittenMap();
    for (uint64_t b = offset & kBusPageOffsetMask;
         b < (offset & kBusPageOffsetMask) + bytes && b < MemoryPage::kPageSize; ++b)
        map[b / 8] &= uint8_t(~(1u << (b % 8)));
}

// ---- Far atomics ----

Tx_Result SlaveMemory::farAtomicAnswer(AccessBeatIterator* a, bool ignore) {
    // The outcome of a far atomic is carried in its payload: serviced says that it was answered,
    // and the response says how. WONTPREFETCH is returned in both cases and does not mean failure
    // here.
    FarAtomicPayload* p = farAtomicPayloadOf(a->payload);
    p->serviced = 1;
    if (!ignore) {
        p->setResponse(ABORT);
        return WONTPREFETCH;
    }
    // In an ignored granule the prior value is zero, matching what an ordinary read there returns.
    if (p->returnsPriorValue) {
        if (p->size == 1 || p->size == 2 || p->size == 4 || p->size == 8 || p->size == 16)
            std::memset(p->priorValue, 0, p->size);
        p->hasPriorValue = 1;
    }
    p->setResponse(OK);
    return WONTPREFETCH;
}

Tx_Result SlaveMemory::performFarAtomicAt(MemoryPage* page, uint64_t address, AccessBeatIterator* a,
                                          const TransactionAttributes& attributes) {
    FarAtomicPayload* p = farAtomicPayloadOf(a->payload);
    // Returning without setting serviced lets the requester tell an operation nobody performed
    // from one that was answered with an abort.
    if (!p) return WONTPREFETCH;
    const uint64_t offset = address & kBusPageOffsetMask;
    // Storage has to exist before its pointer is taken below, and watching readers have to be
    // revoked before the memory changes.
    prepareWrite(page, offset);
    MemoryPage::Granule& g = page->granuleAt(offset);
    g.flags |= MemoryPage::kWriteGranted;
    const uint64_t in = offset & (page->granuleSize() - 1);
    uint8_t* memory = g.writeStorage + in;
    // The operand must lie inside the granule's storage.
    if (in + p->size > page->granuleSize()) {
        p->setResponse(ABORT);
    } else {
        performFarAtomic(p, memory);
        if (p->getResponse() == OK) countStorageWrite(); // the storage may hold code
    }
    // Bytes count as written only once the operation has succeeded; after an abort they keep their
    // unwritten marks.
    if (config.track_uninitialised_reads && p->getResponse() == OK) markWritten(page, offset, p->size);
    p->serviced = 1;
    traceAtomicAccess(attributes, address, *p, memory);
    return WONTPREFETCH;
}

// ---- Beats and bursts ----

Tx_Result SlaveMemory::readBeat(MemoryPage* page, uint64_t address, AccessBeatIterator* a,
                                const TransactionAttributes& attributes) {
    // The mode picks the service. Device granules get one call for the whole access, abort and
    // ignore are answered on the spot, and storage first sorts out far atomics, exclusives and
    // operations without data.
    const uint64_t offset = address & kBusPageOffsetMask;
    const uint32_t mode = page->granuleAt(offset).readMode();
    const uint32_t bytes = a->beatBytes();
    switch (mode) {
    case ACCESSMODE_DEVICE: {
        // Refused before the device is called, so the device sees special request classes only if
        // the slave is configured to accept them.
        if (attributes.requestClassValue() != RequestOrdinary && !config.accept_payload_requests)
            return WONTPREFETCH;
        const Tx_Result r = deviceWhole<true>(page, address, a, attributes);
        // The device may have changed the slave meanwhile: look again.
        if (page->granuleAt(offset).readMode() == ACCESSMODE_STORAGE && !config.track_uninitialised_reads &&
            !attributes.isExclusive())
            a->readDirectAllowed = 1;
        return r;
    }
    case ACCESSMODE_ABORT:
        if (isFarAtomic(attributes, a)) return farAtomicAnswer(a, false);
        // A request without beats can get here, and it has no first result to write.
        setResults(a, 0, std::min<uint32_t>(1, a->beatCount), ABORT);
        return ABORT;
    case ACCESSMODE_STORAGE:
        break;
    default: // ignore
        if (isFarAtomic(attributes, a)) return farAtomicAnswer(a, true);
        // Ignored reads return zeros and write no beat result, which is why both cutting functions
        // preset their results to OK.
        if (a->data && bytes) std::memset(a->data, 0, bytes);
        a->currentBeat = a->beatCount;
        return OK;
    }
    switch (attributes.requestClassValue()) {
    case RequestOrdinary:
        break;
    case RequestFarAtomic:
        // A far atomic reads and writes, so read storage alone is not enough: the granule must be
        // storage for writes too.
        if (page->granuleAt(offset).writeMode() != ACCESSMODE_STORAGE || !config.far_atomics)
            return WONTPREFETCH;
        return performFarAtomicAt(page, address, a, attributes);
    default:
        return WONTPREFETCH;
    }
    if (attributes.isExclusive()) {
        // Storage has no exclusive monitor of its own. The access goes to the device behaviour if
        // configured so; otherwise it is traced and fails with EXCLUSIVEABORT, without touching
        // data.
        if (config.exclusive_to_device) return deviceWhole<true>(page, address, a, attributes);
        traceUnmonitoredExclusive(address, attributes.isNonSecure(), 1);
        return EXCLUSIVEABORT;
    }
    const uint32_t op = uint32_t(a->operation);
    // These operations move no data, so the device behaviour gets them even on storage. The mask
    // has bits 6 to 10, 17, 19 and 20 set, so operation 6 matches and operation 5 goes on to the
    // storage read.
    if (op < 32 && ((kDatalessOperations >> op) & 1)) return deviceWhole<true>(page, address, a, attributes);
    a->readDirectAllowed = 1;
    // Region latencies are per byte: 8 bytes at a latency of 3 add 24.
    a->accumulatedLatency += uint64_t(bytes) * regionAt(address).readLatency;
    if (a->data && bytes) {
        if (config.track_uninitialised_reads) checkUnwritten(page, address, bytes);
        readStorageBytes(page, offset, a->data, bytes);
    }
    a->currentBeat = a->beatCount;
    return OK;
}

Tx_Result SlaveMemory::readBurst(MemoryPage* page, bool debug, uint64_t address, AccessBeatIterator* a,
                                 const TransactionAttributes& attributes) {
    const uint64_t offset = address & kBusPageOffsetMask;
    const uint32_t mode = page->granuleAt(offset).readMode();
    const uint32_t bytes = a->beatBytes();
    switch (mode) {
    case ACCESSMODE_DEVICE: {
        // Called beat by beat, unlike the single call in readBeat, so that each beat gets its own
        // address and result.
        const Tx_Result r = deviceBeats<true>(page, debug, address, a, attributes);
        if (page->granuleAt(offset).readMode() == ACCESSMODE_STORAGE && !config.track_uninitialised_reads &&
            !attributes.isExclusive())
            a->readDirectAllowed = 1;
        return r;
    }
    case ACCESSMODE_ABORT:
        if (isFarAtomic(attributes, a)) return farAtomicAnswer(a, false);
        setResults(a, 0, a->beatCount, ABORT);
        a->moveToBeat(a->beatCount);
        return ABORT;
    case ACCESSMODE_STORAGE:
        break;
    default:
        if (isFarAtomic(attributes, a)) return farAtomicAnswer(a, true);
        // Only the beats still to come are cleared, starting at the data pointer, which must
        // therefore stand at the current beat.
        if (a->data && bytes) std::memset(a->data, 0, uint64_t(a->beatCount - a->currentBeat) * bytes);
        a->moveToBeat(a->beatCount);
        return OK;
    }
    if (!attributes.isExclusive()) a->readDirectAllowed = 1;
    const uint64_t remaining = uint64_t(a->beatCount - a->currentBeat) * bytes;
    if (a->data && remaining) {
        // Each beat is checked on its own, so a warning never spans two beats. A nonzero remainder
        // implies a nonzero beat size, so the loop advances.
        if (config.track_uninitialised_reads)
            for (uint64_t at = 0; at < remaining; at += bytes)
                checkUnwritten(page, address + at, bytes);
        readStorageBytes(page, offset, a->data, remaining);
    }
    a->moveToBeat(a->beatCount);
    setResults(a, 0, a->beatCount, OK);
    a->accumulatedLatency += uint64_t(a->beatCount) * bytes * regionAt(address).readLatency;
    return OK;
}

// A write to a device's granules counts nothing here: only storage written is counted (by
// writeStorageBytes), so that the cores compare their code after writes that can change it alone.
Tx_Result SlaveMemory::writeBeat(MemoryPage* page, uint64_t address, AccessBeatIterator* a,
                                 const TransactionAttributes& attributes) {
    // Mirrors readBeat for the write mode, without the far atomic cases, which arrive as reads.
    const uint64_t offset = address & kBusPageOffsetMask;
    const uint32_t mode = page->granuleAt(offset).writeMode();
    const uint32_t bytes = a->beatBytes();
    switch (mode) {
    case ACCESSMODE_DEVICE: {
        const Tx_Result r = deviceWhole<false>(page, address, a, attributes);
        if (page->granuleAt(offset).writeMode() == ACCESSMODE_STORAGE && !config.track_uninitialised_reads &&
            !attributes.isExclusive())
            a->writeDirectAllowed = 1;
        return r;
    }
    case ACCESSMODE_ABORT:
        setResults(a, 0, std::min<uint32_t>(1, a->beatCount), ABORT);
        return ABORT;
    case ACCESSMODE_STORAGE:
        break;
    // An ignored write is reported as done and its data dropped.
    default:
        a->currentBeat = a->beatCount;
        return OK;
    }
    if (attributes.isExclusive()) {
        if (config.exclusive_to_device) return deviceWhole<false>(page, address, a, attributes);
        traceUnmonitoredExclusive(address, attributes.isNonSecure(), 0);
        return EXCLUSIVEABORT;
    }
    // Runs even when the access has no data, so the granule has storage afterwards.
    prepareWrite(page, offset);
    if (a->data && bytes) {
        writeStorageBytes(page, offset, a->data, bytes);
        if (config.track_uninitialised_reads) markWritten(page, offset, bytes);
    }
    a->writeDirectAllowed = 1;
    a->accumulatedLatency += uint64_t(bytes) * regionAt(address).writeLatency;
    a->currentBeat = a->beatCount;
    return OK;
}

Tx_Result SlaveMemory::writeBurst(MemoryPage* page, bool debug, uint64_t address, AccessBeatIterator* a,
                                  const TransactionAttributes& attributes) {
    const uint64_t offset = address & kBusPageOffsetMask;
    const uint32_t mode = page->granuleAt(offset).writeMode();
    const uint32_t bytes = a->beatBytes();
    switch (mode) {
    case ACCESSMODE_DEVICE: {
        const Tx_Result r = deviceBeats<false>(page, debug, address, a, attributes);
        if (page->granuleAt(offset).writeMode() == ACCESSMODE_STORAGE && !config.track_uninitialised_reads &&
            !attributes.isExclusive())
            a->writeDirectAllowed = 1;
        return r;
    }
    case ACCESSMODE_ABORT:
        // Each call finishes one beat with the given result and moves on, until none is left.
        while (a->completeBeat(ABORT)) {
        }
        return ABORT;
    case ACCESSMODE_STORAGE:
        break;
    default:
        while (a->completeBeat(OK)) {
        }
        return OK;
    }
    // Comes before the copy, because writeStorageBytes does not revoke watching readers of a
    // granule that already has storage.
    prepareWrite(page, offset);
    const uint64_t remaining = uint64_t(a->beatCount - a->currentBeat) * bytes;
    if (a->data && remaining) {
        writeStorageBytes(page, offset, a->data, remaining);
        // The cast loses nothing: serve has already aborted storage accesses that run past the
        // page.
        if (config.track_uninitialised_reads) markWritten(page, offset, uint32_t(remaining));
    }
    while (a->completeBeat(OK)) {
    }
    if (!attributes.isExclusive()) a->writeDirectAllowed = 1;
    a->accumulatedLatency += uint64_t(a->beatCount) * bytes * regionAt(address).writeLatency;
    return OK;
}

// ---- Device hand-off ----

template <bool R> void SlaveMemory::recordDeviceGrant(MemoryPage* page, AccessBeatIterator* a) {
    // Notes a grant made by the device itself, so that the granule flags show it as they do for
    // storage. With both windows present, the grant is their overlap: 0x1000-0x1FFF and
    // 0x1800-0x27FF give 0x1800-0x1FFF. If one is empty, the other counts alone.
    const AddressRange w = a->window();
    const AddressRange t{a->tagWindow.first, a->tagWindow.last};
    AddressRange r = w.empty() ? t : (t.empty() ? w : AddressRange::intersect(w, t));
    const uint8_t* pointer = R ? a->readHostPointer : a->writeHostPointer;
    // Without a host pointer for this direction, nothing was granted, whatever the window says.
    if (!pointer || r.empty()) return;
    if (R)
        page->markReadGranted(r.first, r.last);
    else
        page->markWriteGranted(r.first, r.last);
}

template <bool R>
Tx_Result SlaveMemory::deviceBeats(MemoryPage* page, bool debug, uint64_t address, AccessBeatIterator* a,
                                   const TransactionAttributes& attributes) {
    // The transaction objects take a non-const pointer, while the service functions pass the
    // attributes as const.
    auto* attrs = const_cast<TransactionAttributes*>(&attributes);
    auto call = [&](uint64_t at) {
        return R ? deviceRead(debug, ReadTransaction(at, a, attrs))
                 : deviceWrite(debug, WriteTransaction(at, a, attrs));
    };
    Tx_Result result = OK;
    if (a->beatCount > 0) {
        uint64_t at = address;
        // The loop relies on completeBeat to advance the current beat.
        while (a->currentBeat < a->beatCount) {
            const Tx_Result r = call(at);
            // A failing beat does not stop the burst, and the last result other than OK is
            // returned: OK, ABORT, OK gives ABORT.
            if (r != OK) result = r;
            a->completeBeat(r);
            // A negative beat size has no byte count to step by, so the address stays the same for
            // every beat.
            if (a->log2BeatSize >= 0) at += a->beatBytes();
        }
    } else {
        // A request without beats still reaches the device once, so that the device can answer it.
        result = call(address);
    }
    // One failed beat cancels direct access for the whole burst, even if the device offered a
    // pointer on another beat.
    if (result != OK) {
        if (R) {
            a->readHostPointer = nullptr;
            a->readDirectAllowed = 0;
        } else {
            a->writeHostPointer = nullptr;
            a->writeDirectAllowed = 0;
        }
        a->setWindow({1, 0});
    } else if (a->directAccessRequested) {
        recordDeviceGrant<R>(page, a);
    }
    return result;
}

template <bool R>
Tx_Result SlaveMemory::deviceWhole(MemoryPage* page, uint64_t address, AccessBeatIterator* a,
                                   const TransactionAttributes& attributes) {
    // Makes one call for the whole access, always as a non-debug one. serve brings only accesses
    // of at most one beat this way, so the single result belongs in slot 0, if there is one.
    auto* attrs = const_cast<TransactionAttributes*>(&attributes);
    const Tx_Result r = R ? deviceRead(false, ReadTransaction(address, a, attrs))
                          : deviceWrite(false, WriteTransaction(address, a, attrs));
    if (a->beatResults && a->beatCount > 0) a->beatResults[0] = uint8_t(r);
    if (a->directAccessRequested) recordDeviceGrant<R>(page, a);
    return r;
}

} // namespace pv

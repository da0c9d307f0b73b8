/*
 * Moves and compares memory tags, one byte per 16-byte granule, between tag storage and a master's
 * tag buffer. Region and span accessors share one granule walk with a small step per tag byte; the
 * region ones then fire the owner's trace sources, the span ones do not. The get and set
 * operations build on them: performOnSpan works on a span directly, while performAtEndPoint goes
 * through the region and leaves a window over it in the access record. Checks can read through
 * such a window and gather outcomes in a status word that keeps a mismatch once it holds one.
 */
#include "pv/metadata_tags.h"

#include "framework/trace/component_trace.h"

#include <algorithm>
#include <cstring>
#include <iomanip>

namespace pv {
namespace MetaData {

namespace {

using trace_source_details::field_description;

// The end of a range of `size` bytes from `begin` as an inclusive address; false when empty or
// wrapping past 2^64 - 1.
bool inclusiveEnd(uint64_t begin, uint64_t size, uint64_t& end) {
    // Size 0 must go first, since size - 1 would wrap. With begin at 2^64 - 4096, a size of 4096
    // ends at 2^64 - 1 and passes; 4097 ends at 0, below begin, and fails.
    if (size == 0) return false;
    end = begin + (size - 1);
    return end >= begin;
}

// Walks the granules of [address, address + size) calling step(k, a) with the walk index and the
// visited address; the address stops at the granule holding the last byte.
template <class Step> uint64_t walkGranules(uint64_t address, uint64_t size, Step step) {
    // For address 0x18 and size 0x20 the step sees 0x18, 0x20 and 0x30: the first address stays
    // unaligned, the later ones are granule starts. Looping on the count rather than on the
    // address still ends correctly when the last granule touches 2^64 and the next address wraps
    // to 0.
    const uint64_t n = granuleCount(address, size);
    uint64_t a = address;
    for (uint64_t k = 0; k < n; ++k) {
        step(k, a);
        a = (a + kGranuleBytes) & ~uint64_t(15);
    }
    return n;
}

// Region accessors share one walk: `stored` gives the region byte of an address.
template <class Op>
void regionWalk(const TagRegion& r, uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size,
                Op op) {
    // Points at the master's tag for the first granule, so that m[k] pairs with walk step k. With
    // address 0x1028 and offset 0x18 the master's storage starts at 0x1010, and the index is 1.
    colour_t* m = buffer + bufferIndex(address, offset);
    walkGranules(address, size, [&](uint64_t k, uint64_t a) { op(*r.tagPointer(a), m[k]); });
}
template <class Op>
void spanWalk(const TagSpan& s, uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size, Op op) {
    colour_t* m = buffer + bufferIndex(address, offset);
    walkGranules(address, size, [&](uint64_t k, uint64_t a) { op(*s.tagPointer(a), m[k]); });
}

// Replaces the tag, sets the written flag and keeps the stored bits 5-7; the master's upper bits
// are dropped. Stored 0xA3 with master 0x25 gives 0xB5.
inline colour_t writtenTag(colour_t stored, colour_t master) {
    return colour_t((stored & 0xF0) | (master & kTagMask) | kWrittenFlag);
}

} // namespace

// Takes the granule of the last byte, not of the end, so a range finishing at 2^64 does not wrap.
// Address 0x18 with size 0x20 has its last byte at 0x37: granules 0x10 to 0x30, (0x20 >> 4) + 1 =
// 3.
uint64_t granuleCount(uint64_t address, uint64_t size) {
    if (size == 0) return 0;
    const uint64_t first = address & ~uint64_t(15);
    const uint64_t lastGranule = (address + (size - 1)) & ~uint64_t(15);
    return ((lastGranule - first) >> 4) + 1;
}

// ---- Trace sources ----

void read_metadata_trace_t::describe() {
    // Field numbers, here and in the write source, follow the argument order of the fire calls in
    // traceRead and traceWrite.
    describeSource("READ_METADATA", "Read metadata from end-point storage");
    describeField(0, "ADDRESS", field_description("Address to read"));
    describeField(1, "READ_OFFSET_IN_ADDRESS", field_description("Offset in master's storage"));
    describeField(2, "ACCESS_SIZE_IN_BYTES", field_description("Size in Bytes"));
    describeField(3, "METADATA", field_description("Metadata content"));
}

void write_metadata_trace_t::describe() {
    describeSource("WRITE_METADATA", "Write metadata to end-point storage");
    describeField(0, "ADDRESS", field_description("Address to write"));
    describeField(1, "WRITE_OFFSET_IN_ADDRESS", field_description("Offset in master's storage"));
    describeField(2, "ACCESS_SIZE_IN_BYTES", field_description("Size in Bytes"));
    describeField(3, "METADATA", field_description("Metadata content"));
}

MetaDataTracePair::MetaDataTracePair() {
    read.describe();
    write.describe();
}

void MetaDataTracePair::registerWith(vk::ComponentTrace& trace) {
    trace.addTraceSource(&read);
    trace.addTraceSource(&write);
}

// ---- Regions ----

TagRegion::TagRegion(uint64_t size, uint64_t b, colour_t fill) {
    // The early return leaves the default range (1, 0) and null tags, so empty() holds.
    uint64_t e;
    if (!inclusiveEnd(b, size, e)) return;
    begin = b;
    end = e;
    const uint64_t n = size >> 4;
    storage.reset(new colour_t[n ? n : 1]);
    std::memset(storage.get(), fill, n);
    tags = storage.get();
}

// Leaves `storage` null, which is how copy assignment tells a view from an owner. The viewed bytes
// must outlive the region.
TagRegion::TagRegion(colour_t* t, uint64_t size, uint64_t b) {
    uint64_t e;
    if (!inclusiveEnd(b, size, e)) return;
    begin = b;
    end = e;
    tags = t;
}

TagRegion::TagRegion(const TagRegion& other) {
    *this = other;
}

TagRegion::TagRegion(TagRegion&& other) noexcept {
    *this = std::move(other);
}

// Copying an owner duplicates its bytes and points `tags` at the new block; copying a view shares
// the viewed bytes. Both share the tracer. The self test matters because resetting `storage` would
// free the bytes about to be copied.
TagRegion& TagRegion::operator=(const TagRegion& other) {
    if (this == &other) return *this;
    begin = other.begin;
    end = other.end;
    tracer = other.tracer;
    if (other.storage) {
        const uint64_t n = other.empty() ? 0 : (other.end - other.begin + 1) >> 4;
        storage.reset(new colour_t[n ? n : 1]);
        std::memcpy(storage.get(), other.tags, n);
        tags = storage.get();
    } else {
        storage.reset();
        tags = other.tags;
    }
    return *this;
}

// The heap block keeps its address when its ownership moves, so the copied `tags` pointer stays
// right. The source becomes an empty region.
TagRegion& TagRegion::operator=(TagRegion&& other) noexcept {
    if (this == &other) return *this;
    begin = other.begin;
    end = other.end;
    tags = other.tags;
    tracer = other.tracer;
    storage = std::move(other.storage);
    other.begin = 1;
    other.end = 0;
    other.tags = nullptr;
    return *this;
}

// Caps the traced tags at 256, which cover 4096 bytes of memory; the traced size field still
// carries the full access size. No granules gives a null pointer.
void TagRegion::traceBytes(MetaDataBytes& bytes, uint64_t address, uint64_t size) const {
    const uint64_t n = std::min<uint64_t>(granuleCount(address, size), kMaxTraceBytes);
    bytes = MetaDataBytes(int64_t(n), n ? tagPointer(address) : nullptr);
}

// Runs after the walk and takes its bytes from the region, so the trace shows stored bytes with
// their upper bits even when the master received bare tags.
void TagRegion::traceRead(uint64_t address, uint64_t offset, uint64_t size) const {
    if (!tracer || !tracer->read.needsFiring()) return;
    MetaDataBytes bytes;
    traceBytes(bytes, address, size);
    tracer->read.fire(address, offset, size, bytes);
}

void TagRegion::traceWrite(uint64_t address, uint64_t offset, uint64_t size) const {
    if (!tracer || !tracer->write.needsFiring()) return;
    MetaDataBytes bytes;
    traceBytes(bytes, address, size);
    tracer->write.fire(address, offset, size, bytes);
}

void TagRegion::readTags(uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size) const {
    regionWalk(*this, address, buffer, offset, size, [](colour_t& r, colour_t& m) { m = r & kTagMask; });
    traceRead(address, offset, size);
}

void TagRegion::readTagBytes(uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size) const {
    regionWalk(*this, address, buffer, offset, size, [](colour_t& r, colour_t& m) { m = r; });
    traceRead(address, offset, size);
}

// Mask 0xEF drops just the written flag: 0xB5 reaches the master as 0xA5.
void TagRegion::readTagBytesUnflagged(uint64_t address, colour_t* buffer, uint64_t offset,
                                      uint64_t size) const {
    regionWalk(*this, address, buffer, offset, size, [](colour_t& r, colour_t& m) { m = r & 0xEF; });
    traceRead(address, offset, size);
}

// The const_cast serves the shared walk, which takes a mutable buffer; the step changes the region
// byte alone. Tracing comes last so that it reports the new tags.
void TagRegion::writeTags(uint64_t address, const colour_t* buffer, uint64_t offset, uint64_t size) {
    regionWalk(*this, address, const_cast<colour_t*>(buffer), offset, size,
               [](colour_t& r, colour_t& m) { r = writtenTag(r, m); });
    traceWrite(address, offset, size);
}

// The stored written flag survives and the master's is ignored: stored 0xA3 with master 0x15
// becomes 0xA5.
void TagRegion::writeTagsKeepFlag(uint64_t address, const colour_t* buffer, uint64_t offset, uint64_t size) {
    regionWalk(*this, address, const_cast<colour_t*>(buffer), offset, size,
               [](colour_t& r, colour_t& m) { r = colour_t((r & 0xF0) | (m & kTagMask)); });
    traceWrite(address, offset, size);
}

// Copies the whole byte, so a master byte without the flag clears a stored one.
void TagRegion::writeTagBytes(uint64_t address, const colour_t* buffer, uint64_t offset, uint64_t size) {
    regionWalk(*this, address, const_cast<colour_t*>(buffer), offset, size,
               [](colour_t& r, colour_t& m) { r = m; });
    traceWrite(address, offset, size);
}

// All or nothing: one flagged master byte makes writeTags store and flag every granule of the
// access, including those whose master byte is unflagged. With no flag found, or size 0, nothing
// is written or traced.
void TagRegion::writeTagsIfAnyFlagged(uint64_t address, const colour_t* buffer, uint64_t offset,
                                      uint64_t size) {
    const colour_t* m = buffer + bufferIndex(address, offset);
    bool flagged = false;
    const uint64_t n = granuleCount(address, size);
    for (uint64_t k = 0; k < n && !flagged; ++k)
        flagged = (m[k] & kWrittenFlag) != 0;
    if (flagged) writeTags(address, buffer, offset, size);
}

// ---- Spans ----

void getTags(const TagSpan& span, uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size) {
    spanWalk(span, address, buffer, offset, size, [](colour_t& r, colour_t& m) { m = r & kTagMask; });
}

void getTagBytes(const TagSpan& span, uint64_t address, colour_t* buffer, uint64_t offset, uint64_t size) {
    spanWalk(span, address, buffer, offset, size, [](colour_t& r, colour_t& m) { m = r; });
}

// Marks granules as written just as TagRegion::writeTags does, but fires no trace.
void setTags(const TagSpan& span, uint64_t address, const colour_t* buffer, uint64_t offset, uint64_t size) {
    spanWalk(span, address, const_cast<colour_t*>(buffer), offset, size,
             [](colour_t& r, colour_t& m) { r = writtenTag(r, m); });
}

void setTagBytes(const TagSpan& span, uint64_t address, const colour_t* buffer, uint64_t offset,
                 uint64_t size) {
    spanWalk(span, address, const_cast<colour_t*>(buffer), offset, size,
             [](colour_t& r, colour_t& m) { r = m; });
}

// ---- Checks ----

namespace {
// A negative beat size counts as no bytes. Widening before the shift forms the product in 64 bits:
// 4 beats of log2 size 4 give 64.
uint64_t accessBytes(const AccessBeatIterator& access) {
    return access.log2BeatSize < 0 ? 0 : uint64_t(access.beatCount) << access.log2BeatSize;
}
TagSpan windowSpan(const TagWindow& w) {
    return TagSpan{w.tags, w.first};
}
} // namespace

// A match promotes a pending status only, so one status word can collect several checks without
// losing an earlier mismatch. Stored bytes are masked but expected ones are not: stored 0x15
// matches 0x05, not 0x15. Size 0 counts as a match.
void checkTags(uint32_t& status, const TagSpan& span, uint64_t address, const colour_t* expected,
               uint64_t offset, uint64_t size) {
    const colour_t* e = expected + bufferIndex(address, offset);
    const uint64_t n = granuleCount(address, size);
    uint64_t a = address;
    for (uint64_t k = 0; k < n; ++k) {
        if ((*span.tagPointer(a) & kTagMask) != e[k]) {
            status = CheckMismatch;
            return;
        }
        a = (a + kGranuleBytes) & ~uint64_t(15);
    }
    if (status == CheckPending) status = CheckPassed;
}

uint32_t checkTags(uint32_t& status, uint64_t address, const AccessBeatIterator& access,
                   const colour_t* expected, uint64_t offset) {
    // Bit 0 of `valid` grants reads. The 1 returned here is no CheckStatus value; a mismatch is
    // reported through `status`, with 0 returned.
    if (!(access.tagWindow.valid & 1)) return 1;
    checkTags(status, windowSpan(access.tagWindow), address, expected, offset, accessBytes(access));
    return 0;
}

uint32_t checkTagsPerByte(uint32_t& status, const TagSpan& span, uint64_t address, const colour_t* expected,
                          uint64_t offset, uint64_t size, uint8_t* byteStatus) {
    const colour_t* e = expected + bufferIndex(address, offset);
    const uint64_t n = granuleCount(address, size);
    bool mismatch = false;
    uint64_t a = address;
    uint64_t left = size;
    for (uint64_t k = 0; k < n; ++k) {
        // Splits the access at granule borders. Address 0x18 with size 0x20 gives counts 8, 16 and
        // 8, marked from offset + 0, + 8 and + 24. Bytes of matching granules are left as they
        // were, so the caller prepares `byteStatus`.
        const uint64_t inGranule = kGranuleBytes - (a & 15);
        const uint64_t count = std::min(left, inGranule);
        if ((*span.tagPointer(a) & kTagMask) != e[k]) {
            mismatch = true;
            status = CheckMismatch;
            if (byteStatus) std::memset(byteStatus + offset + (a - address), CheckMismatch, count);
        }
        left -= count;
        a = (a + kGranuleBytes) & ~uint64_t(15);
    }
    // The answer covers this call alone: after an earlier mismatch a clean match returns 0 while
    // `status` stays at 2.
    if (mismatch) return CheckMismatch;
    if (status == CheckPending) status = CheckPassed;
    return 0;
}

uint32_t checkTagsPerByte(uint32_t& status, uint64_t address, const AccessBeatIterator& access,
                          const colour_t* expected, uint64_t offset, uint8_t* byteStatus) {
    // Callers must tell three answers apart: 1 for a window without read access, 2 for a mismatch,
    // 0 for a match.
    if (!(access.tagWindow.valid & 1)) return 1;
    return checkTagsPerByte(status, windowSpan(access.tagWindow), address, expected, offset,
                            accessBytes(access), byteStatus);
}

// ---- Windows and operations ----

TagWindow makeTagCursor(const TagRegion& region) {
    // Holds a bare pointer to the region's bytes, so it must not be used after the region frees or
    // replaces them. In `valid`, bit 0 grants reads and bit 1 writes.
    TagWindow w;
    w.tags = region.tags;
    w.first = region.begin;
    w.last = region.end;
    w.valid = 3;
    return w;
}

namespace details {

// With `valid` at 1 a get may proceed, while a set is told that access is lacking.
bool TagBufferOp::windowLacksAccess(const TagWindow& window) const {
    return !(window.valid & (isSet_ ? 2u : 1u));
}

// A failed data transfer passes its status on and leaves tags, buffer and `done` untouched.
void TagBufferOp::performOnSpan(Tx_Result& status, const MetaDataSpanRequest& request, Tx_Result dataStatus) {
    status = dataStatus;
    if (dataStatus != OK) return;
    if (isSet_)
        setTags(request.span, request.address, buffer_, request.offset, request.size);
    else
        getTags(request.span, request.address, buffer_, request.offset, request.size);
    done = 1;
    status = OK;
}

void TagBufferOp::performAtEndPoint(Tx_Result& status, const MetaDataCursor& cursor, Tx_Result dataStatus) {
    status = dataStatus;
    if (dataStatus != OK) return;
    AccessBeatIterator* access = cursor.access;
    // Set only after the data status proved OK. Both `access` and `page` must be non-null here,
    // whereas `attributes` may be null.
    access->tagWindow = makeTagCursor(*cursor.page);
    uint64_t size = accessBytes(*access);
    // A tag-only set carries no data beats: it writes the one granule of its address.
    if (isSet_ && cursor.attributes && cursor.attributes->requestClassValue() == RequestFarAtomic) size = 1;
    // The operation's buffer starts at the granule of the address.
    if (isSet_)
        cursor.page->writeTags(cursor.address, buffer_, 0, size);
    else
        cursor.page->readTags(cursor.address, buffer_, 0, size);
    done = 1;
    status = OK;
}

} // namespace details

// The operation keeps the raw buffer pointer and does not free it, so the buffer must outlive the
// operation.
std::unique_ptr<details::GetMetaDataOp_t> makeGetMetaDataOp(colour_t* buffer) {
    return std::unique_ptr<details::GetMetaDataOp_t>(new details::GetMetaDataOp_t(buffer));
}

std::unique_ptr<details::SetMetaDataOp_t> makeSetMetaDataOp(colour_t* buffer) {
    return std::unique_ptr<details::SetMetaDataOp_t>(new details::SetMetaDataOp_t(buffer));
}

// ---- Printers ----

namespace {
// Restores fill, width and flags when it goes.
struct StreamStateGuard {
    std::ostream& os;
    char fill;
    std::streamsize width;
    std::ios::fmtflags flags;
    explicit StreamStateGuard(std::ostream& o) : os(o), fill(o.fill()), width(o.width()), flags(o.flags()) {}
    ~StreamStateGuard() {
        os.fill(fill);
        os.width(width);
        os.flags(flags);
    }
};
} // namespace

std::ostream& printColour(std::ostream& os, colour_t colour) {
    {
        // The inner scope restores the caller's formatting before the suffix is printed. Colour
        // 0x1A prints as "a-D".
        StreamStateGuard guard(os);
        os << std::hex << std::setfill('0') << std::setw(1) << unsigned(colour & kTagMask);
    }
    return os << ((colour & kWrittenFlag) ? "-D" : "-C");
}

std::ostream& printMetaDataAccess(std::ostream& os, const MetaDataAccess& access) {
    os << "begin address: ";
    printHex64(os, access.begin);
    os << "\n(data:0x";
    const bool any = access.begin <= access.end;
    if (!access.data) {
        os << "null";
    } else if (any) {
        // Leaving at the last index, instead of comparing with a byte count, keeps the loop right
        // for the full 64-bit range, whose count would wrap to 0.
        for (uint64_t i = 0;; ++i) {
            StreamStateGuard guard(os);
            os << ' ' << std::hex << std::setfill('0') << std::setw(2) << unsigned(access.data[i]);
            if (i == access.end - access.begin) break;
        }
    }
    if (access.tags) {
        os << ",\nmetadata:0x";
        if (any) {
            for (uint64_t i = 0;; ++i) {
                os << ' ';
                // Prints one tag per data byte, so tags repeat within a granule; tags[0] belongs
                // to the granule holding `begin`. With begin 0x1E, bytes 0 and 1 use tags[0] and
                // byte 2 uses tags[1].
                printColour(os, access.tags[((access.begin & 0xF) + i) >> 4]);
                if (i == access.end - access.begin) break;
            }
        }
    }
    return os << ')';
}

} // namespace MetaData
} // namespace pv

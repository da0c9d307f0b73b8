/*
 * Tests the tag storage and what is built on it: accessors on TagRegion and TagSpan, tag checks,
 * get and set operations, trace events and text printers. Each 16-byte granule has one stored
 * byte, with the tag in its low four bits and a flag in bit 0x10. Most region tests attach a
 * MetaDataTracePair to a region, run an access, and compare the stored bytes, the master's buffer
 * and the recorded events. The recorders must be registered before the access, as an event is seen
 * just at the moment it fires.
 */
#include "pv/metadata_tags.h"

#include "framework/trace/component_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace pv::MetaData;

// One event: the three numbers and the METADATA bytes (length-prefixed in the record).
struct Event {
    uint64_t address, offset, size;
    std::vector<uint8_t> bytes;
};

// Stores a copy of each event of one source. The source keeps this object's address until the
// destructor unregisters it, so a Recorder must not move and its source has to outlive it.
struct Recorder {
    YOL::v1::EventClass* cls;
    std::vector<Event> events;
    explicit Recorder(YOL::v1::TraceSource* source) {
        cls = source->createEventClass(~0u);
        cls->registerCallback(&Recorder::onEvent, this);
    }
    ~Recorder() { cls->unregisterCallback(&Recorder::onEvent, this); }
    // Static because the source calls a plain function; the object comes back as `self`. Fields
    // are copied with memcpy, as the record is raw bytes with no promise of alignment.
    static void onEvent(void* self, const YOL::v1::EventClass* c, const uint8_t* record) {
        Event e;
        std::memcpy(&e.address, record + c->getFieldOffset(0), 8);
        std::memcpy(&e.offset, record + c->getFieldOffset(1), 8);
        std::memcpy(&e.size, record + c->getFieldOffset(2), 8);
        // A byte-array field: its 16-bit length lies before its bytes.
        uint16_t n;
        const uint8_t* b = record + c->getFieldOffset(3);
        std::memcpy(&n, b - 2, 2);
        e.bytes.assign(b, b + n);
        static_cast<Recorder*>(self)->events.push_back(e);
    }
};

struct Traced {
    // Must come first: the recorders register with its sources when built and unregister when
    // destroyed, which has to happen while the pair still exists.
    MetaDataTracePair pair;
    Recorder reads{&pair.read};
    Recorder writes{&pair.write};
};

TEST(MetaDataTraces, SourcesAreDescribedWithTheirFields) {
    MetaDataTracePair pair;
    const struct {
        YOL::v1::TraceSource* source;
        const char* name;
        const char* description;
        const char* offsetField;
    } rows[] = {
        {&pair.read, "READ_METADATA", "Read metadata from end-point storage", "READ_OFFSET_IN_ADDRESS"},
        {&pair.write, "WRITE_METADATA", "Write metadata to end-point storage", "WRITE_OFFSET_IN_ADDRESS"}};
    for (const auto& r : rows) {
        EXPECT_STREQ(r.source->getName(), r.name);
        EXPECT_STREQ(r.source->getDescription(), r.description);
        ASSERT_EQ(r.source->getNumFields(), 4u);
        EXPECT_STREQ(r.source->getField(0)->getName(), "ADDRESS");
        EXPECT_STREQ(r.source->getField(1)->getName(), r.offsetField);
        EXPECT_STREQ(r.source->getField(2)->getName(), "ACCESS_SIZE_IN_BYTES");
        EXPECT_STREQ(r.source->getField(3)->getName(), "METADATA");
        EXPECT_EQ(r.source->getField(3)->getSize(), 0u) << "variable length";
        EXPECT_EQ(r.source->getField(3)->getMaxSize(), 256u);
    }
    vk::ComponentTrace trace("top.meta", "PVMetadataController");
    pair.registerWith(trace);
    // The lookup must give back the very object that was registered, not another source with the
    // same name.
    EXPECT_EQ(trace.getTraceSource("READ_METADATA"), &pair.read);
    EXPECT_EQ(trace.getTraceSource("WRITE_METADATA"), &pair.write);
}

// Every accessor over the same start state: stored bytes 0xA5, 0x3B, 0x17 at 0x1000, 0x1010, 0x1020;
// master bytes 0x13, 0x0E, 0x06.
TEST(MetaDataTags, AccessorTable) {
    // Tells which source has to fire for the row; the other one must stay silent.
    enum Kind { Read, Write };
    using Accessor = void (*)(TagRegion&, uint64_t, colour_t*, uint64_t, uint64_t);
    const struct {
        const char* name;
        Accessor run;
        Kind kind;
        // Stored 0xA5 and master 0x13 show how the writes differ. writeTags gives 0xB3: new tag,
        // flag set, upper three bits kept. writeTagsKeepFlag gives 0xA3, with the flag as it was
        // stored. writeTagBytes replaces the byte with 0x13.
        std::vector<uint8_t> storedAfter, masterAfter;
    } rows[] = {
        {"readTags",
         [](TagRegion& r, uint64_t a, colour_t* m, uint64_t o, uint64_t s) { r.readTags(a, m, o, s); },
         Read,
         {0xA5, 0x3B, 0x17},
         {0x05, 0x0B, 0x07}},
        {"readTagBytes",
         [](TagRegion& r, uint64_t a, colour_t* m, uint64_t o, uint64_t s) { r.readTagBytes(a, m, o, s); },
         Read,
         {0xA5, 0x3B, 0x17},
         {0xA5, 0x3B, 0x17}},
        {"readTagBytesUnflagged",
         [](TagRegion& r, uint64_t a, colour_t* m, uint64_t o, uint64_t s) {
             // Clears the flag bit in the copy alone: 0x3B arrives as 0x2B, while 0xA5 has no flag
             // and arrives unchanged.
             r.readTagBytesUnflagged(a, m, o, s);
         },
         Read,
         {0xA5, 0x3B, 0x17},
         {0xA5, 0x2B, 0x07}},
        {"writeTags",
         [](TagRegion& r, uint64_t a, colour_t* m, uint64_t o, uint64_t s) { r.writeTags(a, m, o, s); },
         Write,
         {0xB3, 0x3E, 0x16},
         {0x13, 0x0E, 0x06}},
        {"writeTagsKeepFlag",
         [](TagRegion& r, uint64_t a, colour_t* m, uint64_t o, uint64_t s) {
             r.writeTagsKeepFlag(a, m, o, s);
         },
         Write,
         {0xA3, 0x3E, 0x16},
         {0x13, 0x0E, 0x06}},
        {"writeTagBytes",
         [](TagRegion& r, uint64_t a, colour_t* m, uint64_t o, uint64_t s) { r.writeTagBytes(a, m, o, s); },
         Write,
         {0x13, 0x0E, 0x06},
         {0x13, 0x0E, 0x06}},
        {"writeTagsIfAnyFlagged",
         [](TagRegion& r, uint64_t a, colour_t* m, uint64_t o, uint64_t s) {
             // The flag in the first master byte, 0x13, lets the whole batch through, so the
             // unflagged 0x0E and 0x06 are stored too, and end up flagged as with writeTags.
             r.writeTagsIfAnyFlagged(a, m, o, s);
         },
         Write,
         {0xB3, 0x3E, 0x16},
         {0x13, 0x0E, 0x06}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Traced t;
        TagRegion region(0x100, 0x1000, 0);
        region.tracer = &t.pair;
        const uint8_t initial[3] = {0xA5, 0x3B, 0x17};
        std::memcpy(region.tags, initial, 3);
        // With the access at 0x1008 and an offset of 8, the master's storage starts at 0x1000, so
        // master[0] belongs to the granule at 0x1000.
        colour_t master[3] = {0x13, 0x0E, 0x06};
        // 0x1008 + 0x20 bytes touches three granules.
        row.run(region, 0x1008, master, 8, 0x20);
        EXPECT_EQ(std::vector<uint8_t>(region.tags, region.tags + 3), row.storedAfter);
        EXPECT_EQ(std::vector<uint8_t>(master, master + 3), row.masterAfter);
        const Recorder& fired = row.kind == Read ? t.reads : t.writes;
        const Recorder& silent = row.kind == Read ? t.writes : t.reads;
        ASSERT_EQ(fired.events.size(), 1u);
        EXPECT_TRUE(silent.events.empty());
        EXPECT_EQ(fired.events[0].address, 0x1008u);
        EXPECT_EQ(fired.events[0].offset, 8u);
        EXPECT_EQ(fired.events[0].size, 0x20u);
        // A read also traces the raw stored bytes: for readTags the event has 0xA5 although the
        // master receives 0x05.
        EXPECT_EQ(fired.events[0].bytes, row.storedAfter) << "stored bytes after the access";

        // Size 0: nothing copied; the event still fires, empty (except the conditional write).
        Traced t0;
        // A fresh pair starts the event count at zero, while the region keeps the bytes left by
        // the first run.
        region.tracer = &t0.pair;
        colour_t untouched[3] = {0xEE, 0xEE, 0xEE};
        const std::vector<uint8_t> before(region.tags, region.tags + 3);
        row.run(region, 0x1000, untouched, 0, 0);
        EXPECT_EQ(std::vector<uint8_t>(region.tags, region.tags + 3), before);
        EXPECT_EQ(untouched[0], 0xEE);
        const Recorder& fired0 = row.kind == Read ? t0.reads : t0.writes;
        // With size 0 there is no master byte to look at, hence no flag, and the conditional write
        // stops before its event.
        if (std::string(row.name) == "writeTagsIfAnyFlagged") {
            EXPECT_TRUE(fired0.events.empty());
        } else {
            ASSERT_EQ(fired0.events.size(), 1u);
            EXPECT_EQ(fired0.events[0].size, 0u);
            EXPECT_TRUE(fired0.events[0].bytes.empty());
        }
    }
}

TEST(MetaDataTags, ConditionalWriteNeedsAFlaggedMasterByte) {
    Traced t;
    TagRegion region(0x100, 0x1000, 0x05);
    region.tracer = &t.pair;
    // Neither byte has bit 0x10, so the store keeps 0x05 and no event fires.
    colour_t master[2] = {0x03, 0x0F};
    region.writeTagsIfAnyFlagged(0x1000, master, 0, 0x20);
    EXPECT_EQ(region.tags[0], 0x05);
    EXPECT_TRUE(t.writes.events.empty());
}

TEST(MetaDataTags, GranuleWalkAndBufferIndex) {
    // The master's storage starts at 0xFF8: A's granule is index 1 of the buffer.
    EXPECT_EQ(bufferIndex(0x1000, 8), 1u);
    // The buffer starts at address minus offset. Here that is 0x1000, the granule of the access
    // itself, so the index is 0.
    EXPECT_EQ(bufferIndex(0x1008, 8), 0u);
    // The count follows the granules touched, not the size: 0x1008 to 0x1017 crosses a boundary,
    // while the same 16 bytes from 0x1000 stay in one granule.
    EXPECT_EQ(granuleCount(0x1008, 16), 2u);
    EXPECT_EQ(granuleCount(0x1000, 16), 1u);
    EXPECT_EQ(granuleCount(0x1000, 0), 0u);
    // A range ending at the top of the address space.
    EXPECT_EQ(granuleCount(~uint64_t(0) - 31, 32), 2u);

    Traced t;
    TagRegion region(0x100, 0x1000, 0);
    region.tracer = &t.pair;
    region.tags[0] = 0x14;
    region.tags[1] = 0x02;
    colour_t master[2] = {};
    region.readTags(0x1008, master, 0, 16);
    EXPECT_EQ(master[0], 0x04);
    EXPECT_EQ(master[1], 0x02);
    ASSERT_EQ(t.reads.events.size(), 1u);
    EXPECT_EQ(t.reads.events[0].bytes, (std::vector<uint8_t>{0x14, 0x02}));
}

TEST(MetaDataTags, TraceRecordsAtMost256Bytes) {
    Traced t;
    TagRegion region(0x2000, 0, 0);
    region.tracer = &t.pair;
    // 0x2000 bytes cover 0x200 granules, so the master needs 512 entries. The event keeps 256 of
    // them, the maximum size of the METADATA field, yet reports the full access size.
    std::vector<colour_t> master(0x200);
    region.readTags(0, master.data(), 0, 0x2000);
    ASSERT_EQ(t.reads.events.size(), 1u);
    EXPECT_EQ(t.reads.events[0].bytes.size(), 256u);
    EXPECT_EQ(t.reads.events[0].size, 0x2000u);
}

TEST(MetaDataTags, SpansAreUntraced) {
    colour_t stored[2] = {0xA5, 0x17};
    TagSpan span{stored, 0x2004}; // an unaligned base selects its granule
    EXPECT_EQ(span.tagPointer(0x2010), &stored[1]);
    colour_t m[2] = {};
    getTags(span, 0x2000, m, 0, 0x20);
    EXPECT_EQ(m[0], 0x05);
    EXPECT_EQ(m[1], 0x07);
    getTagBytes(span, 0x2000, m, 0, 0x20);
    EXPECT_EQ(m[1], 0x17);
    const colour_t in[2] = {0x03, 0x1C};
    // setTags keeps the upper bits and sets the flag, turning 0xA5 into 0xB3; setTagBytes below
    // overwrites the byte with 0x03.
    setTags(span, 0x2000, in, 0, 0x20);
    EXPECT_EQ(stored[0], 0xB3);
    EXPECT_EQ(stored[1], 0x1C);
    setTagBytes(span, 0x2000, in, 0, 0x20);
    EXPECT_EQ(stored[0], 0x03);
}

TEST(MetaDataTags, RegionConstructionCopyAndMove) {
    // The cast stops a literal 0 from also fitting the constructor that takes a tag pointer first,
    // the one `view` uses below.
    TagRegion empty(uint64_t(0), 0x1000, 7);
    // `end` is inclusive, so an empty region is expressed by a begin above its end, and it has no
    // storage.
    EXPECT_EQ(empty.begin, 1u);
    EXPECT_EQ(empty.end, 0u);
    EXPECT_EQ(empty.tags, nullptr);
    // Only 16 bytes are left above this base, so 0x20 bytes would run past the top of the address
    // space. Such a region becomes empty.
    TagRegion wraps(0x20, ~uint64_t(0) - 0xF, 7);
    EXPECT_TRUE(wraps.empty());

    TagRegion a(0x40, 0x1000, 0x0C);
    EXPECT_EQ(a.end, 0x103Fu);
    // Counts the tag bytes, not the bytes covered: 0x40 bytes are four granules.
    EXPECT_EQ(a.byteCount(), 4u);
    // Copying a region that owns its tags duplicates them, so a write to the copy leaves the first
    // one alone; the move below hands over the same storage instead.
    TagRegion b(a);
    EXPECT_NE(b.tags, a.tags);
    b.tags[0] = 1;
    EXPECT_EQ(a.tags[0], 0x0C);
    colour_t* owned = a.tags;
    TagRegion c(std::move(a));
    EXPECT_EQ(c.tags, owned);
    TagRegion copyOfEmpty(empty);
    EXPECT_TRUE(copyOfEmpty.empty());

    colour_t outside[4] = {};
    // This form wraps tags held elsewhere, so `outside` has to outlive both the view and its copy.
    TagRegion view(outside, 0x40, 0x2000);
    EXPECT_EQ(view.tags, outside);
    EXPECT_EQ(view.tracer, nullptr);
    TagRegion viewCopy(view);
    EXPECT_EQ(viewCopy.tags, outside) << "views are copied field by field";

    const pv::TagWindow w = makeTagCursor(c);
    EXPECT_EQ(w.tags, c.tags);
    EXPECT_EQ(w.first, 0x1000u);
    EXPECT_EQ(w.last, 0x103Fu);
    EXPECT_EQ(w.valid, 3u);
}

TEST(MetaDataTags, Checks) {
    colour_t stored[3] = {0x15, 0x06, 0x07};
    TagSpan span{stored, 0x1000};
    // Status 1 stands for a match and 2 for a mismatch, and a match does not replace an earlier 2.
    // Only the low four bits count: stored 0x15 matches an expected 5.
    const struct {
        colour_t expected[3];
        uint32_t statusBefore, status, perByteResult;
        std::vector<uint8_t> byteStatus; // bytes 0..47 from 0x1008, offset 0: only a few shown
    } rows[] = {
        {{5, 6, 7}, 0, 1, 0, {}},
        {{5, 6, 7}, 2, 2, 0, {}}, // an earlier outcome stays
        {{5, 9, 7}, 0, 2, 2, {}},
    };
    for (const auto& r : rows) {
        uint32_t status = r.statusBefore;
        checkTags(status, span, 0x1008, r.expected, 8, 0x20);
        EXPECT_EQ(status, r.status);
        status = r.statusBefore;
        // The return value tells about this comparison alone: the second row gives 0 although the
        // status stays 2. The byte array may be null.
        EXPECT_EQ(checkTagsPerByte(status, span, 0x1008, r.expected, 8, 0x20, nullptr), r.perByteResult);
        EXPECT_EQ(status, r.status);
    }
    // The per-byte array marks the bytes of the mismatching granule inside the access.
    const colour_t expected[3] = {9, 6, 9};
    std::vector<uint8_t> bytes(0x20, 0);
    uint32_t status = 0;
    EXPECT_EQ(checkTagsPerByte(status, span, 0x1008, expected, 0, 0x20, bytes.data()), 2u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Of the 32 bytes from 0x1008, the first 8 lie in the granule at 0x1000 and the last 8 in
        // the one at 0x1020. Those two mismatch; the 16 bytes between them match tag 6.
        const uint8_t want = (i < 8 || i >= 0x18) ? 2 : 0;
        EXPECT_EQ(bytes[i], want) << i;
    }

    // The window forms: a window without read access cannot serve the check.
    pv::AccessBeatIterator access;
    access.beatCount = 2;
    access.log2BeatSize = 3;
    access.tagWindow.tags = stored;
    access.tagWindow.first = 0x1000;
    access.tagWindow.last = 0x102F;
    // Bit 1 of `valid` is read access and bit 2 is write access. With writing alone the checks
    // return 1 and leave the status untouched.
    access.tagWindow.valid = 2;
    const colour_t good[2] = {5, 6};
    status = 0;
    EXPECT_EQ(checkTags(status, 0x1000, access, good, 0), 1u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(checkTagsPerByte(status, 0x1000, access, good, 0, nullptr), 1u);
    access.tagWindow.valid = 3;
    EXPECT_EQ(checkTags(status, 0x1000, access, good, 0), 0u);
    EXPECT_EQ(status, 1u);
    // Without a size the result is a match, even though `expected` starts with 9 and the stored
    // tag is 5.
    access.log2BeatSize = -1; // no size: nothing to compare
    status = 0;
    EXPECT_EQ(checkTagsPerByte(status, 0x1000, access, expected, 0, nullptr), 0u);
    EXPECT_EQ(status, 1u);
}

TEST(MetaDataTags, GetAndSetOperations) {
    TagRegion page(0x80000, 0x80000, 0x0D);
    Traced t;
    page.tracer = &t.pair;
    colour_t buffer[2] = {0x04, 0x09};
    auto set = makeSetMetaDataOp(buffer);
    pv::AccessBeatIterator access;
    access.beatCount = 4;
    access.log2BeatSize = 3; // 32 bytes: two granules
    pv::TransactionAttributes attrs;
    // The cursor holds pointers to attrs, access and page, so changes made to them later are seen
    // by the following calls. Address 0x80020 is tag index 2 of the page.
    MetaDataCursor cursor{0x80020, &attrs, &access, &page};
    EXPECT_EQ(set->checkRequest(cursor), 0u);

    pv::Tx_Result status = pv::Undefined;
    // The data access failed, so its result is passed on, no tag is stored, and `done` is not
    // raised.
    set->performAtEndPoint(status, cursor, pv::ABORT);
    EXPECT_EQ(status, pv::ABORT);
    EXPECT_EQ(set->done, 0u);
    EXPECT_TRUE(t.writes.events.empty());

    set->performAtEndPoint(status, cursor, pv::OK);
    EXPECT_EQ(status, pv::OK);
    EXPECT_EQ(set->done, 1u);
    EXPECT_EQ(page.tags[2], 0x14);
    EXPECT_EQ(page.tags[3], 0x19);
    // The operation fills in a window over the whole page; no narrower range is applied at this
    // level.
    EXPECT_EQ(access.tagWindow.first, 0x80000u);
    EXPECT_EQ(access.tagWindow.last, 0xFFFFFu);
    ASSERT_EQ(t.writes.events.size(), 1u);

    // A tag-only set (far atomic request class) writes the one granule of its address.
    attrs.requestClass = pv::RequestFarAtomic;
    // The request class set above reaches the operation through the cursor, so from here on a
    // single tag is written.
    buffer[0] = 0x0A;
    set->performAtEndPoint(status, cursor, pv::OK);
    EXPECT_EQ(page.tags[2], 0x1A);
    EXPECT_EQ(page.tags[3], 0x19);

    colour_t got[2] = {};
    auto get = makeGetMetaDataOp(got);
    attrs.requestClass = 0;
    get->performAtEndPoint(status, cursor, pv::OK);
    EXPECT_EQ(got[0], 0x0A);
    EXPECT_EQ(got[1], 0x09);
    EXPECT_EQ(t.reads.events.size(), 1u);

    pv::TagWindow readOnly;
    // Read access is enough for a get, while a set also needs to write.
    readOnly.valid = 1;
    EXPECT_FALSE(get->windowLacksAccess(readOnly));
    EXPECT_TRUE(set->windowLacksAccess(readOnly));

    MetaDataSpanRequest request{TagSpan{page.tags, page.begin}, 0x80000, 0, 16};
    colour_t one[1] = {0};
    auto get2 = makeGetMetaDataOp(one);
    get2->performOnSpan(status, request, pv::OK);
    EXPECT_EQ(one[0], 0x0D);
    EXPECT_EQ(get2->done, 1u);
    EXPECT_EQ(t.reads.events.size(), 1u) << "spans are untraced";
}

TEST(MetaDataPrinters, ColourHexAndAccess) {
    // The low four bits print as a hex digit, followed by D when bit 0x10 is set and C when it is
    // not. The upper three bits do not show: 0xEA prints as "a-C".
    const struct {
        colour_t colour;
        const char* text;
    } colours[] = {{0x00, "0-C"}, {0x1F, "f-D"}, {0x17, "7-D"}, {0xEA, "a-C"}};
    for (const auto& c : colours) {
        std::ostringstream out;
        // An unusual fill character and decimal mode are set beforehand, so hex or a changed fill
        // left behind by the printer would spoil the "**5".
        out << std::setfill('*') << std::dec;
        pv::MetaData::printColour(out, c.colour);
        out << std::setw(3) << 5;
        EXPECT_EQ(out.str(), std::string(c.text) + "**5") << "the stream state is restored";
    }
    std::ostringstream hex;
    pv::printHex64(hex, 0x1008);
    EXPECT_EQ(hex.str(), "0x0000000000001008");

    const uint8_t data[3] = {0x0A, 0xFF, 0x00};
    const colour_t tags[2] = {0x13, 0x04};
    // Begin and end are both inclusive, and each data byte gets the tag of its granule. 0x100E to
    // 0x1010 prints 3-D twice for the granule at 0x1000 and then 4-C for 0x1010. Null data prints
    // "null", null tags drop the metadata part, and an end below the begin prints empty lists.
    const struct {
        MetaDataAccess access;
        const char* text;
    } accesses[] = {
        {{data, tags, 0x100E, 0x1010},
         "begin address: 0x000000000000100e\n(data:0x 0a ff 00,\nmetadata:0x 3-D 3-D 4-C)"},
        {{nullptr, tags, 0x1000, 0x1001},
         "begin address: 0x0000000000001000\n(data:0xnull,\nmetadata:0x 3-D 3-D)"},
        {{data, nullptr, 0x1000, 0x1000}, "begin address: 0x0000000000001000\n(data:0x 0a)"},
        {{data, tags, 0x1001, 0x1000}, "begin address: 0x0000000000001001\n(data:0x,\nmetadata:0x)"},
    };
    for (const auto& a : accesses) {
        std::ostringstream out;
        pv::MetaData::printMetaDataAccess(out, a.access);
        EXPECT_EQ(out.str(), a.text);
    }
}

} // namespace

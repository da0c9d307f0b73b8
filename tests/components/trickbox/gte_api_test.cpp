// The test engine's access-sensitive region (kinds, counting, data alteration, the record cap,
// read-back triples, the check bitmask and the refusals of malformed guest lists), its command
// table and val_random against glibc's rand.

#include "components/trickbox/gte_api.h"

#include "components/trickbox/trickbox_logger.h"
#include "tests/components/trickbox/trickbox_test_support.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A test engine with the outside-shared master present and its messages kept.
class GteTest : public ::testing::Test {
protected:
    // Sends the logger's console to a temporary file so that tests can compare the exact text. The
    // master flag is needed because enabling a region fails without it.
    GteTest() : console_(std::tmpfile()) {
        logger.setConsole(console_);
        gte.setLogger(&logger);
        gte.setHasOutsideSharedMaster(true);
    }
    ~GteTest() override { std::fclose(console_); }

    // Returns everything logged since the fixture was built, not just what is new since the last
    // call. Reading to the end leaves the position there, so later messages are appended.
    std::string messages() {
        std::fflush(console_);
        std::rewind(console_);
        std::string out;
        int c;
        while ((c = std::fgetc(console_)) != EOF)
            out.push_back(static_cast<char>(c));
        return out;
    }

    // One access of `beats` beats whose bytes are `bytes` (repeated as needed); returns the data after
    // the hook.
    std::vector<uint8_t> access(bool write, uint64_t address, uint32_t beatSize, std::vector<uint8_t> bytes,
                                uint32_t attributes = 0, uint32_t beats = 1) {
        // A short list is padded with zeros and a long one is cut: {2} with an 8-byte beat becomes
        // 2 followed by seven zeros.
        bytes.resize(size_t(beats) * beatSize);
        GteAccess a;
        a.address = address;
        a.beatSize = beatSize;
        a.beats = beats;
        // An access without a beat size has no bytes, so the hook gets a null data pointer.
        a.data = bytes.empty() ? nullptr : bytes.data();
        if (write)
            gte.accessSensitiveWrite(a, attributes);
        else
            gte.accessSensitiveRead(a, attributes);
        return bytes;
    }

    // Declared before the engine, which is given a pointer to it, so that the logger is destroyed
    // after the engine.
    TrickboxLogger logger{3, 3, nullptr};
    GTE_API gte;

private:
    std::FILE* console_;
};

} // namespace

// Both calls answer with all ones, the value that also marks a malformed check list.
TEST_F(GteTest, RefusedWithoutTheObserverMaster) {
    GTE_API bare;
    EXPECT_EQ(bare.val_enable_access_sensitive(0x1000, 0x100, 0x3f, false), 0xffffffffu);
    EXPECT_FALSE(bare.regionEnabled());
    EXPECT_EQ(bare.val_check_access_sensitive({0x1000, 0x1, 0}), 0xffffffffu);
}

TEST_F(GteTest, ModifiedReadIsRecordedAsThreeWords) {
    ASSERT_EQ(gte.val_enable_access_sensitive(0x80001000, 0x1000, 0x3f, true), 0u);
    const uint64_t a = 0x80001204; // a mod 8 == 4
    const std::vector<uint8_t> seen = access(false, a, 4, {0x10, 0x20, 0x30, 0xff});
    // The amount added is the access count, here 1. Bytes are altered separately, so 0xff wraps to
    // 0x00 without a carry into its neighbour.
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x11, 0x21, 0x31, 0x00})); // each byte one greater
    EXPECT_EQ(gte.val_return_access_sensitive_count(), 1u);
    // The first word is the address rounded down to 8 bytes, 0x80001200, although the log prints
    // the address that was accessed.
    EXPECT_EQ(gte.val_return_access_sensitive_data(), a - 4);
    // The second word holds the altered data in its byte lanes: the little-endian value 0x00312111
    // moves up 32 bits because the access starts at offset 4.
    EXPECT_EQ(gte.val_return_access_sensitive_data(), 0x00312111ull << 32);
    // The third word is a byte-lane mask above two direction bits. Lanes 4 to 7 give 0xf0, shifted
    // by 2 this is 0x3c0, and the read bit makes it 0x3c1.
    EXPECT_EQ(gte.val_return_access_sensitive_data(), (0xf0u << 2) | 1u); // 0x3c1
    EXPECT_EQ(gte.val_return_access_sensitive_data(), ~uint64_t(0));      // nothing left
    EXPECT_EQ(messages(),
              "GTE_API: Enable access-sensitive region starting at address=0x80001000 mask=00001000 "
              "asd_modifies_data=1\n"
              "GTE_API: Access sensitive read to 0x80001204 (4 bytes) [+1]\n"
              "GTE_API: Return access-sensitive region access count (1)\n"
              "GTE_API: Return access-sensitive data (address=0x80001204)\n"
              "GTE_API: Return access-sensitive data (data=0x31211100000000)\n"
              "GTE_API: Return access-sensitive data (attribute=0x000003c1)\n"
              "GTE_API: Return access-sensitive data (no entries)\n");
}

// For a write the altered bytes go on to memory, but the record keeps what the master sent. Reads
// differ: their record holds the altered data.
TEST_F(GteTest, ModifiedWriteKeepsTheMastersData) {
    ASSERT_EQ(gte.val_enable_access_sensitive(0x0, 0x100, 0x3f, true), 0u);
    const std::vector<uint8_t> stored = access(true, 0x10, 2, {0xff, 0x7f});
    EXPECT_EQ(stored, (std::vector<uint8_t>{0x00, 0x80}));
    // A check triple is address, attribute and unshifted data. The attribute has 1 for a read or 2
    // for a write in its low bits, with a size code above them: 1, 2 and 3 stand for 1, 2 and 8
    // bytes, and 0 for 4 bytes.
    EXPECT_EQ(gte.val_check_access_sensitive({0x10, (2u << 2) | 2u, 0x7fff}), 0u);
}

TEST_F(GteTest, CountWrapsAndTheRecordsStopAt512) {
    ASSERT_EQ(gte.val_enable_access_sensitive(0x0, 0x10000, 0x3f, true), 0u);
    for (int i = 0; i < 256; ++i)
        access(true, 0x100, 1, {0});
    // The count is 8 bits wide, so 256 accesses bring it back to 0 although their records are
    // still held.
    EXPECT_EQ(gte.val_return_access_sensitive_count(), 0u);
    // The 257th counted access is number 1 again and adds 1.
    EXPECT_EQ(access(false, 0x100, 1, {0x41}), (std::vector<uint8_t>{0x42}));
    for (int i = 0; i < 300; ++i)
        access(false, 0x200, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    // In all 256 + 1 + 300 = 557 accesses were made, but no more than 512 records are kept.
    EXPECT_EQ(gte.heldRecords(), GTE_API::kMaxRecords);
    // Counting goes on after the records are full: 557 - 512 = 45.
    EXPECT_EQ(gte.val_return_access_sensitive_count(), static_cast<uint8_t>(557));
    // A new enable empties the records and the count.
    ASSERT_EQ(gte.val_enable_access_sensitive(0x0, 0x10000, 0x3f, false), 0u);
    EXPECT_EQ(gte.heldRecords(), 0u);
    EXPECT_EQ(gte.val_return_access_sensitive_count(), 0u);
}

TEST_F(GteTest, KindsDebugAccessesAndWideBeatsFilter) {
    // The kinds mask has 1 for reads, 2 for writes and the beat size shifted left by 2. 0x3d lacks
    // only the write bit of 0x3f, leaving reads of 1, 2, 4 and 8 bytes.
    ASSERT_EQ(gte.val_enable_access_sensitive(0x1000, 0x1000, 0x3d, false), 0u); // reads of any size
    access(true, 0x1000, 4, {1, 2, 3, 4});
    access(false, 0x1000, 4, {1, 2, 3, 4}, GTE_API::kDebugAttribute);
    // A 16-byte beat needs the bit 0x40, which this mask does not have.
    access(false, 0x1000, 16, {0});
    access(false, 0x2000, 4, {0}); // just past the window
    access(false, 0x0fff, 1, {0}); // just before
    EXPECT_EQ(gte.val_return_access_sensitive_count(), 0u);
    // Covers 0x1ff8 to 0x1fff, so it ends on the last byte of the window and still counts.
    access(false, 0x1ff8, 8, {0});
    EXPECT_EQ(gte.val_return_access_sensitive_count(), 1u);

    // 0x1d drops the bit 0x20 for 8-byte beats. Enabling again also restarts the count, so the 1
    // expected below is the 2-byte read alone.
    ASSERT_EQ(gte.val_enable_access_sensitive(0x1000, 0x1000, 0x1d, false), 0u); // no 8-byte reads
    access(false, 0x1000, 8, {0});
    access(false, 0x1000, 2, {0});
    EXPECT_EQ(gte.val_return_access_sensitive_count(), 1u);
}

TEST_F(GteTest, ZeroSizeWindowAndRanges) {
    // A size of zero is accepted, but the window it makes is empty and overlaps nothing, not even
    // the whole address space.
    ASSERT_EQ(gte.val_enable_access_sensitive(0x1000, 0, 0x3f, false), 0u);
    access(false, 0x1000, 4, {0});
    EXPECT_EQ(gte.val_return_access_sensitive_count(), 0u);
    EXPECT_FALSE(gte.overlapsAccessSensitive(0, ~uint64_t(0)));

    ASSERT_EQ(gte.val_enable_access_sensitive(0x1000, 0x100, 0x3f, false), 0u);
    // The window's last byte is 0x10ff, so a range starting there overlaps and one starting at
    // 0x1100 does not.
    EXPECT_TRUE(gte.overlapsAccessSensitive(0x10ff, 0x2000));
    EXPECT_FALSE(gte.overlapsAccessSensitive(0x1100, 0x2000));
    EXPECT_FALSE(gte.overlapsAccessSensitive(0x1080, 0x1000)); // inverted
    // A window whose end wraps past the top of the address space is empty.
    ASSERT_EQ(gte.val_enable_access_sensitive(~uint64_t(0) - 0xf, 0x20, 0x3f, false), 0u);
    EXPECT_FALSE(gte.overlapsAccessSensitive(0, ~uint64_t(0)));

    ASSERT_EQ(gte.val_enable_access_sensitive(0x1000, 0x100, 0x3f, false), 0u);
    gte.setLastTriggerWindow(0x90000000, 0x80000000); // inverted: not watched
    GteAccess a;
    a.beatSize = 4;
    a.beats = 2;
    a.address = 0xffc; // [0xffc, 0x1003] reaches the window
    EXPECT_TRUE(gte.mustSeeRange(a));
    // The same 8 bytes now end at 0xfff, one byte short of the window.
    a.address = 0xff8;
    EXPECT_FALSE(gte.mustSeeRange(a));
    a.address = ~uint64_t(0) - 3; // the end wraps: the empty range
    EXPECT_FALSE(gte.mustSeeRange(a));
    // With no beat size the range has no length, so it is not watched even at the window's first
    // address.
    a.beatSize = 0;
    a.address = 0x1000;
    EXPECT_FALSE(gte.mustSeeRange(a));
    gte.setLastTriggerWindow(0x5000, 0x5020);
    a.beatSize = 1;
    a.beats = 1;
    // The end of the trigger window is inclusive.
    a.address = 0x5020;
    EXPECT_TRUE(gte.mustSeeRange(a));
    a.address = 0x5fff; // same 4 KiB page as the trigger window
    EXPECT_TRUE(gte.mustSeeRange(a));
    // The first byte of the next page is no longer watched.
    a.address = 0x6000;
    EXPECT_FALSE(gte.mustSeeRange(a));
}

TEST_F(GteTest, MultiBeatAndSizelessAccesses) {
    ASSERT_EQ(gte.val_enable_access_sensitive(0x0, 0x1000, 0x3f, false), 0u);
    // Two 4-byte beats are recorded one by one, each with its own address: 0x100 and 0x104.
    access(true, 0x100, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 2);
    EXPECT_EQ(gte.heldRecords(), 2u);
    // The data for 0x104 is given as plain 0x08070605, not shifted into the upper lanes as the raw
    // record words are.
    EXPECT_EQ(gte.val_check_access_sensitive({0x100, 2, 0x04030201, 0x104, 2, 0x08070605}), 0u);
    // No beat size: the write bit is its size bit; one invalid record.
    access(false, 0x180, 0, {});
    EXPECT_EQ(gte.val_return_access_sensitive_data(), 0x180u);
    EXPECT_EQ(gte.val_return_access_sensitive_data(), 0u);
    EXPECT_EQ(gte.val_return_access_sensitive_data(), 0u);
    access(false, 0x188, 0, {});
    // An invalid record can still be matched, by a triple whose attribute and data are both 0.
    EXPECT_EQ(gte.val_check_access_sensitive({0x188, 0, 0}), 0u);
}

// Triples are compared with the records in order, and triple i reports its failure in bit i of the
// result. Checking uses up the records, which is why the second check finds none.
TEST_F(GteTest, CheckFailuresSetTheirBits) {
    ASSERT_EQ(gte.val_enable_access_sensitive(0x0, 0x1000, 0x3f, false), 0u);
    access(false, 0x10, 4, {1, 0, 0, 0});
    access(true, 0x20, 8, {2});
    access(false, 0x30, 1, {3});
    // The third triple expects a write where a read came.
    EXPECT_EQ(gte.val_check_access_sensitive({0x10, 1, 1, 0x20, (3u << 2) | 2u, 2, 0x30, (1u << 2) | 2u, 3}),
              0x4u);
    // Nothing recorded: every triple fails.
    EXPECT_EQ(gte.val_check_access_sensitive({0x10, 1, 1, 0x20, 2, 0}), 0x3u);
    const std::string log = messages();
    EXPECT_NE(
        log.find("GTE_API: Check access sensitive OK - expected: Read0 0x00000001 at 0x00000010 actual: "
                 "Read0 0x00000001 at 0x00000010\n"),
        std::string::npos);
    // Address, size and data agree here; the direction alone makes the third triple fail, giving 1
    // << 2 = 0x4.
    EXPECT_NE(
        log.find("GTE_API: Check access sensitive FAIL - expected: Write1 0x00000003 at 0x00000030 actual: "
                 "Read1 0x00000003 at 0x00000030\n"),
        std::string::npos);
    EXPECT_NE(
        log.find(
            "GTE_API: Check access sensitive FAIL - expected: Write0 0x00000000 at 0x00000020 actual: NO "
            "ACCESS\n"),
        std::string::npos);
    // Bits repeat every 32 triples.
    for (int i = 0; i < 33; ++i)
        access(false, 0x40, 1, {0});
    // Of the 33 triples only the last is wrong: its attribute is 0 where a 1-byte read was
    // recorded. Its index 32 wraps to bit 0, so the result is 0x1.
    std::vector<uint64_t> expected;
    for (int i = 0; i < 33; ++i)
        expected.insert(expected.end(), {0x40, i == 32 ? 0u : (1u << 2) | 1u, 0});
    EXPECT_EQ(gte.val_check_access_sensitive(expected), 0x1u);
}

TEST_F(GteTest, MalformedGuestListsAreRefused) {
    ASSERT_EQ(gte.val_enable_access_sensitive(0x0, 0x1000, 0x3f, false), 0u);
    access(false, 0x10, 4, {1});
    // None of these lengths is a multiple of three, so the whole list is refused before any triple
    // is compared.
    for (size_t length : {1u, 2u, 4u, 5u}) {
        std::vector<uint64_t> list(length, 0x10);
        EXPECT_EQ(gte.val_check_access_sensitive(list), 0xffffffffu) << length;
    }
    // One triple more than the number of records that can be held.
    std::vector<uint64_t> tooMany(3 * (GTE_API::kMaxRecords + 1), 0);
    EXPECT_EQ(gte.val_check_access_sensitive(tooMany), 0xffffffffu);
    EXPECT_EQ(gte.heldRecords(), 1u); // nothing consumed by a refused check
    const std::string log = messages();
    EXPECT_NE(log.find("GTE_API: Check access sensitive refused - 5 values are not whole triples\n"),
              std::string::npos);
    EXPECT_NE(log.find("GTE_API: Check access sensitive refused - 513 triples exceed the 512 records of the "
                       "window\n"),
              std::string::npos);
    // The largest list that can be checked is checked (its failure bits repeat every 32 triples, so
    // the result alone cannot tell; the consumed record and the OK line do).
    std::vector<uint64_t> full(3 * GTE_API::kMaxRecords, 0);
    // This triple matches the 4-byte read at 0x10 that the refused checks left in place. The other
    // 511 triples are zeros and find no record.
    full[0] = 0x10;
    full[1] = 1;
    full[2] = 1;
    gte.val_check_access_sensitive(full);
    EXPECT_EQ(gte.heldRecords(), 0u);
    // The log still contains the earlier messages, but those checks were refused, so an OK line
    // can only come from this one.
    EXPECT_NE(messages().find("GTE_API: Check access sensitive OK"), std::string::npos);
}

// The result is the direction bit joined with the beat size shifted left by 2: a write of 8 bytes
// gives 2 | 0x20 = 0x22. Size 0 yields the write bit instead of a size bit, so a read becomes 0x3.
// Size 3 is refused as it is not a power of two, and 0x40000000 because the shift would leave 32
// bits; 0x20000000 is the largest size that fits.
TEST(GteKinds, BeatSizesGiveTheirBits) {
    uint32_t kinds = 0;
    const struct {
        uint32_t direction, beatSize;
        bool accepted;
        uint32_t kinds;
    } cases[] = {{1, 1, true, 0x5},          {2, 2, true, 0xa},
                 {1, 4, true, 0x11},         {2, 8, true, 0x22},
                 {1, 16, true, 0x41},        {1, 0, true, 0x3},
                 {2, 0, true, 0x2},          {1, 3, false, 0},
                 {1, 0x40000000u, false, 0}, {1, 0x20000000u, true, 0x80000001u}};
    for (const auto& c : cases) {
        kinds = 0;
        EXPECT_EQ(GTE_API::accessKinds(c.direction, c.beatSize, kinds), c.accepted) << c.beatSize;
        // The output is compared only for accepted sizes; a refusal makes no promise about it
        // here.
        if (c.accepted) {
            EXPECT_EQ(kinds, c.kinds) << c.beatSize;
        }
    }
}

TEST(GteRandom, MatchesGlibcRand) {
    // One engine serves all the seeds, so each nonzero seed must restart the sequence whatever was
    // drawn before.
    GTE_API gte;
    for (uint32_t seed : {1u, 42u, 0xdeadbeefu}) {
        std::istringstream expected(tbtest::oracle({"rand", std::to_string(seed), "3"}));
        uint64_t first = 0, second = 0, third = 0;
        expected >> first >> second >> third;
        // Extraction fails if the oracle printed fewer than three numbers; stopping here avoids
        // comparing against the zeros.
        ASSERT_TRUE(expected) << seed;
        EXPECT_EQ(gte.val_random(seed), first) << seed;
        EXPECT_EQ(gte.val_random(0), second) << seed; // 0 does not reseed
        EXPECT_EQ(gte.val_random(0), third) << seed;
    }
}

TEST(GteCommandTable, CodesAndWhenTheyRun) {
    std::vector<uint32_t> atWrite;
    // Walks all 64 codes that fit in six bits, in rising order, so the collected list can be
    // compared directly. Reserved codes must have an entry too, since each result is read.
    for (uint32_t code = 0; code < 64; ++code)
        if (findGteCommand(code).runsAtCommandWrite) atWrite.push_back(code);
    EXPECT_EQ(atWrite, (std::vector<uint32_t>{9, 18, 19, 49, 50, 51, 61}));
    EXPECT_STREQ(findGteCommand(20).operation, "val_random");
    EXPECT_STREQ(findGteCommand(23).operation, "val_enable_access_sensitive");
    EXPECT_STREQ(findGteCommand(24).operation, "val_check_access_sensitive");
    EXPECT_STREQ(findGteCommand(26).operation, "val_enable_ext_obs");
    EXPECT_STREQ(findGteCommand(0x40 | 50).operation,
                 "val_return_access_sensitive_data"); // code = value & 0x3f
    for (uint32_t reserved : {0u, 29u, 48u, 62u, 63u})
        EXPECT_STREQ(findGteCommand(reserved).operation, "GTE_API_RESERVED") << reserved;
}

// The verbosity is not a plain threshold: 1 lets info through, 2 and 4 let both kinds through, and
// 8 silences both again.
TEST(GteLogging, WithoutLoggerTheVerbosityDecides) {
    const struct {
        uint32_t verbosity;
        bool info, detail;
    } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {4, true, true}, {8, false, false}};
    for (const auto& c : cases) {
        GTE_API gte;
        gte.setVerbosity(c.verbosity);
        // Must exist before the two log calls, because an engine without a logger writes to the
        // standard error stream.
        comptest::CapturedStreams streams;
        gte.logInfo("info %d\n", 2);
        gte.logDetail("detail %d\n", 3);
        const std::string expected = std::string(c.info ? "info 2\n" : "") + (c.detail ? "detail 3\n" : "");
        EXPECT_EQ(streams.err(), expected) << c.verbosity;
    }
}

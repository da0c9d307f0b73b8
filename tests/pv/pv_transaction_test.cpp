/*
 * Checks the value types that make up a bus transaction, each on its own and without a bus. Result
 * codes are merged pairwise, attribute flags are written and read back bit by bit, and an
 * AccessBeatIterator is stepped through bursts while its data pointer, beat counter and per-beat
 * results are compared. The later tests cover the address windows and tag windows that bound
 * direct host access, and the 64-byte payload exchanged with a slave. Expected values are mostly
 * literal tables, so a change in bit layout or enum order shows up here. An address range is
 * inclusive at both ends, and {1, 0} stands for the empty one.
 */
#include "pv/pv_payloads.h"
#include "pv/pv_transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

namespace {

using pv::ACEOperation;
using pv::Tx_Result;

// The order of the arguments matters, so all 100 ordered pairs are compared with a rule restated
// in the loop, and the literal cases below do not depend on that restatement.
TEST(TxResult, CombineMatrix) {
    const Tx_Result all[] = {pv::Undefined,      pv::OK,
                             pv::ABORT,          pv::WAIT,
                             pv::WONTPREFETCH,   pv::DECODEABORT,
                             pv::EXCLUSIVEABORT, pv::ALIGNMENTABORT,
                             pv::TRANSFAULT,     pv::RESET_OCCURRED};
    // Undefined counts as success here, so combining OK with Undefined yields Undefined, the
    // second argument, and not OK.
    auto success = [](Tx_Result r) { return r == pv::Undefined || r == pv::OK; };
    for (Tx_Result a : all)
        for (Tx_Result b : all) {
            // Independent statement of the rule: the first error other than EXCLUSIVEABORT wins,
            // EXCLUSIVEABORT wins over success, and success takes the other side.
            Tx_Result expected;
            if (!success(a) && a != pv::EXCLUSIVEABORT)
                expected = a;
            else if (!success(b) && b != pv::EXCLUSIVEABORT)
                expected = b;
            else if (a == pv::EXCLUSIVEABORT || b == pv::EXCLUSIVEABORT)
                expected = pv::EXCLUSIVEABORT;
            else
                expected = b;
            EXPECT_EQ(pv::combineTxResults(a, b), expected) << a << " " << b;
        }
    EXPECT_EQ(pv::combineTxResults(pv::EXCLUSIVEABORT, pv::OK), pv::EXCLUSIVEABORT);
    EXPECT_EQ(pv::combineTxResults(pv::OK, pv::EXCLUSIVEABORT), pv::EXCLUSIVEABORT);
    // These two lines are the same pair swapped: whichever ordinary error comes first is kept.
    EXPECT_EQ(pv::combineTxResults(pv::ABORT, pv::DECODEABORT), pv::ABORT);
    EXPECT_EQ(pv::combineTxResults(pv::DECODEABORT, pv::ABORT), pv::DECODEABORT);
    // EXCLUSIVEABORT is the weak error: it gives way to WAIT even though it came first.
    EXPECT_EQ(pv::combineTxResults(pv::EXCLUSIVEABORT, pv::WAIT), pv::WAIT);
    EXPECT_EQ(pv::combineTxResults(pv::Undefined, pv::Undefined), pv::Undefined);
}

TEST(TransactionHandles, ThreeWordsByValue) {
    // The handles are passed by value on each access, so they must stay three pointers wide. The
    // read and write variants may add no members, or the size checks stop the build.
    static_assert(sizeof(pv::Transaction) == 3 * sizeof(void*), "three words");
    static_assert(sizeof(pv::ReadTransaction) == sizeof(pv::Transaction), "same words");
    static_assert(sizeof(pv::WriteTransaction) == sizeof(pv::Transaction), "same words");
    static_assert(std::is_trivially_copyable<pv::ReadTransaction>::value, "passed by value");
    pv::TransactionAttributes attrs;
    attrs.userFlags = 0x1234;
    pv::AccessBeatIterator access;
    EXPECT_EQ(pv::ReadTransaction(0x10, &access, &attrs).getUserFlags(), 0x1234u);
    // Without attributes the user flags read as 0; the null pointer is not dereferenced.
    EXPECT_EQ(pv::WriteTransaction(0x10, &access, nullptr).getUserFlags(), 0u);
}

TEST(TransactionAttributes, FieldsAndPredicates) {
    pv::TransactionAttributes a;
    EXPECT_EQ(a.masterId, 0xFFFFFFFFu);
    EXPECT_EQ(a.flags, 0u);

    struct Case {
        uint32_t flags;
        bool reordering;
        bool gathering;
    };
    // The outer attributes occupy bits 7:4, so 0x10 means outer value 1. With that value, bit 13
    // alone gives reordering, and bits 13 and 14 together give gathering as well.
    const Case cases[] = {
        {0x10 | 1u << 13, true, false},
        {0x10 | 1u << 13 | 1u << 14, true, true},
        {0x10 | 1u << 14, false, false},            // gathering alone never reads as true
        {0x20 | 1u << 13 | 1u << 14, false, false}, // only outer attributes 1 count
        {0x01 | 1u << 13 | 1u << 14, false, false}, // the inner field does not count
    };
    for (const Case& c : cases) {
        a.flags = c.flags;
        EXPECT_EQ(a.isDeviceReordering(), c.reordering) << std::hex << c.flags;
        EXPECT_EQ(a.isDeviceGathering(), c.gathering) << std::hex << c.flags;
        EXPECT_EQ(a.isOuterAttr1AndBits13_14Set(), c.gathering);
    }

    // Security state from (NSE, NS) and translation kind from (bit 24, bit 21).
    const std::pair<uint32_t, pv::TransactionAttributes::SecurityState> states[] = {
        {0, pv::TransactionAttributes::Secure},
        {1u << 11, pv::TransactionAttributes::NonSecure},
        {1u << 26, pv::TransactionAttributes::Root},
        {1u << 26 | 1u << 11, pv::TransactionAttributes::Realm}};
    // Each pair is used in both directions: the getter decodes the flags, and the setter, starting
    // from zero flags, must produce exactly those bits and no others. Realm, for example, needs
    // both bit 26 and bit 11.
    for (auto& s : states) {
        a.flags = s.first;
        EXPECT_EQ(a.securityState(), s.second);
        pv::TransactionAttributes b;
        b.setSecurityState(s.second);
        EXPECT_EQ(b.flags, s.first);
    }
    const std::pair<uint32_t, pv::TransactionAttributes::TranslationKind> kinds[] = {
        {0, pv::TransactionAttributes::Ordinary},
        {1u << 21, pv::TransactionAttributes::ATSTranslated},
        {1u << 24, pv::TransactionAttributes::NonStallable},
        {1u << 24 | 1u << 21, pv::TransactionAttributes::TransFaultFlow}};
    // The same round trip for the translation kind: bit 21 alone is ATSTranslated, bit 24 alone
    // NonStallable, and the two together TransFaultFlow.
    for (auto& k : kinds) {
        a.flags = k.first;
        EXPECT_EQ(a.translationKind(), k.second);
        pv::TransactionAttributes b;
        b.setTranslationKind(k.second);
        EXPECT_EQ(b.flags, k.first);
    }

    // Starting from all ones shows that a setter clears its old field and leaves its neighbours
    // alone.
    a.flags = 0xFFFFFFFF;
    a.setInnerAttributes(0x3);
    a.setOuterAttributes(0xC);
    a.setShareability(pv::TransactionAttributes::InnerShareable);
    // Inner value 3 fills bits 3:0, outer value 0xC fills bits 7:4, and InnerShareable puts 01 in
    // bits 9:8, which turns the low 12 bits from 0xFFF into 0xDC3.
    EXPECT_EQ(a.flags, 0xFFFFFDC3u);
    EXPECT_EQ(a.innerAttributes(), 3u);
    EXPECT_EQ(a.outerAttributes(), 0xCu);
    a.requestClass = 0xABC2;
    // Upper bits of the stored word are ignored: 0xABC2 yields 2.
    EXPECT_EQ(a.requestClassValue(), 2u);

    // The requested domain sits in bits 28:27, apart from the memory shareability.
    a.setRequestDomain(pv::TransactionAttributes::OuterShareable);
    // OuterShareable is 2, so bit 28 stays set and bit 27 is cleared, turning the top byte from
    // 0xFF into 0xF7.
    EXPECT_EQ(a.flags, 0xF7FFFDC3u);
    EXPECT_EQ(a.requestDomain(), pv::TransactionAttributes::OuterShareable);
    EXPECT_EQ(a.shareability(), pv::TransactionAttributes::InnerShareable);
    pv::TransactionAttributes c;
    c.setRequestDomain(pv::TransactionAttributes::System);
    EXPECT_EQ(c.flags, 3u << 27);
    // Setting the requested domain to System must not leak into the memory shareability in bits
    // 9:8, which stays at its default.
    EXPECT_EQ(c.shareability(), pv::TransactionAttributes::NonShareable);
}

TEST(TransactionAttributes, MemoryPresets) {
    struct Case {
        unsigned preset;
        // All ones as the start value reveals the bits a preset clears. Preset 1 gives 0x0E in the
        // low byte, so the outer field becomes 0 and bit 0 is cleared; preset 3 keeps the inner
        // field at 0xF but clears bit 8.
        uint32_t flagsAfter; // from all ones
        uint32_t code;
    };
    const Case cases[] = {{1, 0xFFFFFF0E, 6}, {2, 0xFFFFFF1E, 6}, {3, 0xFFFFFE0F, 7}, {4, 0xFFFFFE1F, 7}};
    for (const Case& c : cases) {
        pv::TransactionAttributes a;
        a.flags = 0xFFFFFFFF;
        uint32_t code = 0;
        ASSERT_TRUE(pv::applyMemoryPreset(c.preset, &a, &code));
        EXPECT_EQ(a.flags, c.flagsAfter) << c.preset;
        EXPECT_EQ(code, c.code);
        // Presets 1 and 2 share code 6, and presets 3 and 4 share code 7, so the code cannot tell
        // them apart and the flags have to be compared as well.
        for (unsigned other = 1; other <= 4; ++other)
            EXPECT_EQ(pv::isMemoryPreset(other, a, code), other == c.preset) << c.preset << " " << other;
        // The reverse also holds: matching flags with a different code are no match.
        EXPECT_FALSE(pv::isMemoryPreset(c.preset, a, code + 1));
    }
    pv::TransactionAttributes a;
    uint32_t code = 99;
    // An unknown preset number is refused and leaves both outputs as they were, here the code at
    // 99 and the flags at 0.
    EXPECT_FALSE(pv::applyMemoryPreset(5, &a, &code));
    EXPECT_EQ(code, 99u);
    EXPECT_EQ(a.flags, 0u);
}

TEST(ACEOperation, EffectiveOperationByDomain) {
    // The table (non-shareable or system column, shareable column) per operation.
    const uint32_t table[24][2] = {{0, 1},   {0, 1},   {0, 2},   {0, 3},   {0, 4},   {0, 5},
                                   {6, 6},   {7, 7},   {8, 8},   {21, 9},  {21, 10}, {11, 12},
                                   {11, 12}, {11, 13}, {11, 14}, {11, 15}, {11, 16}, {21, 17},
                                   {18, 18}, {19, 19}, {20, 20}, {21, 21}, {22, 22}, {23, 23}};
    const pv::TransactionAttributes::Shareability domains[] = {
        pv::TransactionAttributes::NonShareable, pv::TransactionAttributes::InnerShareable,
        pv::TransactionAttributes::OuterShareable, pv::TransactionAttributes::System};
    // Inner and outer shareable share one column, as do non-shareable and system. Operation 11,
    // for example, stays 11 in the first column and becomes 12 in the second.
    for (uint32_t op = 0; op < 24; ++op)
        for (auto d : domains) {
            pv::TransactionAttributes attrs;
            // The mask clears only bits 9:8, the shareability field, and sets every other bit to
            // show that they have no influence.
            attrs.flags = 0xFFFFFCFF; // the other bits do not matter
            attrs.setShareability(d);
            pv::AccessBeatIterator acc;
            acc.operation = ACEOperation(op);
            bool shareable = d == pv::TransactionAttributes::InnerShareable ||
                             d == pv::TransactionAttributes::OuterShareable;
            EXPECT_EQ(uint32_t(acc.effectiveOperation(attrs)), table[op][shareable ? 1 : 0])
                << op << " " << d;
        }
    pv::AccessBeatIterator acc;
    // A value beyond the 24 table entries comes back unchanged, so the lookup has to check the
    // range first.
    acc.operation = ACEOperation(30);
    EXPECT_EQ(uint32_t(acc.effectiveOperation(pv::TransactionAttributes())), 30u);

    EXPECT_STREQ(pv::aceOperationName(ACEOperation::ReadNoSnoop), "ReadNoSnoop");
    EXPECT_STREQ(pv::aceOperationName(ACEOperation::PseudoWriteOnce), "PseudoWriteOnce");
    EXPECT_STREQ(pv::aceOperationName(ACEOperation::SynchronisationBarrier), "SynchronisationBarrier");
    EXPECT_STREQ(pv::aceOperationName(ACEOperation::DebugWrite), "DebugWrite");
    // 24 is the first value past the named operations; the result is a null pointer, so callers
    // must check it before printing.
    EXPECT_EQ(pv::aceOperationName(ACEOperation(24)), nullptr);
}

// ---- Beat iteration ----

struct Burst {
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> results;
    // Points into the two vectors above, so a copied Burst would still refer to the buffers of its
    // source.
    pv::AccessBeatIterator acc;

    // Allows 64 bytes per beat plus a spare block, more than the largest beat used here (16
    // bytes). Results start as 0xEE so that an entry which was not written stands out.
    Burst(uint32_t beats, int32_t log2Size) : buffer(64 * (beats + 1)), results(beats, 0xEE) {
        acc.beatCount = beats;
        acc.log2BeatSize = log2Size;
        acc.data = buffer.data();
        acc.beatResults = results.data();
    }
    ptrdiff_t offset() const { return acc.data - buffer.data(); }
};

TEST(AccessBeatIterator, CompleteBeatWalksTheBurst) {
    struct Case {
        uint32_t beats;
        int32_t log2Size;
    };
    const Case cases[] = {{1, 2}, {4, 0}, {4, 3}, {3, 4}, {5, -1}, {2, 1}};
    for (const Case& c : cases) {
        Burst b(c.beats, c.log2Size);
        // A negative log2 size means that no beat size is set; the data pointer then stays put
        // while the beats are still counted.
        const ptrdiff_t bytes = c.log2Size < 0 ? 0 : (1 << c.log2Size);
        for (uint32_t i = 0; i < c.beats; ++i) {
            ASSERT_EQ(b.offset(), ptrdiff_t(i) * bytes);
            // Results cycle through three consecutive codes so that each beat's entry can be told
            // from its neighbour's. The return value says whether another beat follows, so it is
            // false on the last one.
            bool more = b.acc.completeBeat(Tx_Result(pv::OK + (i % 3)));
            EXPECT_EQ(more, i + 1 < c.beats);
            EXPECT_EQ(b.acc.currentBeat, i + 1);
        }
        // Finishing the last beat rewinds the pointer: with four 8-byte beats the offsets run 0,
        // 8, 16, 24 and then 0, while the counter stays at 4.
        EXPECT_EQ(b.offset(), 0) << "data back at the first beat";
        for (uint32_t i = 0; i < c.beats; ++i)
            EXPECT_EQ(b.results[i], pv::OK + (i % 3));
        // Once complete, nothing changes.
        EXPECT_FALSE(b.acc.completeBeat(pv::ABORT));
        // A further call must neither move the pointer nor advance the counter, and its ABORT is
        // dropped.
        EXPECT_EQ(b.offset(), 0);
        EXPECT_EQ(b.acc.currentBeat, c.beats);
    }
}

TEST(AccessBeatIterator, BurstWithoutResultsOrData) {
    pv::AccessBeatIterator acc;
    acc.beatCount = 4096;
    acc.log2BeatSize = 0;
    // A page probe without data or results walks its beats without touching memory.
    uint32_t n = 1;
    // The counter starts at 1 because the call that completes the last beat returns false: 4095
    // true results plus that one make 4096.
    while (acc.completeBeat(pv::OK))
        ++n;
    EXPECT_EQ(n, 4096u);
    EXPECT_EQ(acc.data, nullptr);
    EXPECT_EQ(acc.currentBeat, 4096u);
}

TEST(AccessBeatIterator, SeekAndMoveToBeat) {
    struct Step {
        bool seek; // else moveToBeat
        uint32_t index;
        // Index 4 is one past the last beat and has offset 0, the rewound position. The step after
        // it must therefore count from the first beat, so moving from 4 to 3 lands on 24 and not
        // on -8.
        ptrdiff_t offsetAfter;
    };
    // Four 8-byte beats.
    const Step steps[] = {{false, 2, 16}, {false, 1, 8}, {false, 4, 0}, {false, 3, 24},
                          {true, 0, 0},   {true, 3, 24}, {false, 4, 0}, {true, 2, 16},
                          {false, 0, 0},  {false, 4, 0}, {false, 4, 0}, {false, 1, 8}};
    // One burst is used for all steps, so each step starts where the previous one ended and the
    // order of the table matters.
    Burst b(4, 3);
    for (const Step& s : steps) {
        if (s.seek) {
            b.acc.seekBeat(s.index);
        } else {
            // moveToBeat also returns the new data pointer, which spares callers a second read.
            EXPECT_EQ(b.acc.moveToBeat(s.index), b.acc.data);
        }
        EXPECT_EQ(b.offset(), s.offsetAfter) << (s.seek ? "seek " : "move ") << s.index;
        EXPECT_EQ(b.acc.currentBeat, s.index);
    }
    // After completeBeat finished the burst, seeking counts from the first beat.
    Burst c(4, 2);
    while (c.acc.completeBeat(pv::OK)) {
    }
    // The pointer is already rewound while the counter reads 4, so the seek must give 3 * 4 = 12
    // bytes from the start.
    c.acc.seekBeat(3);
    EXPECT_EQ(c.offset(), 12);
    // Without a beat size the data pointer never moves.
    Burst d(4, -1);
    d.acc.seekBeat(3);
    d.acc.moveToBeat(1);
    d.acc.moveToBeat(4);
    EXPECT_EQ(d.offset(), 0);
}

TEST(AccessBeatIterator, SetBeatByteSize) {
    const std::pair<uint32_t, int32_t> cases[] = {{1, 0},  {2, 1},  {4, 2},   {8, 3},  {16, 4},
                                                  {3, -1}, {0, -1}, {32, -1}, {12, -1}};
    for (auto& c : cases) {
        pv::AccessBeatIterator acc;
        // A value no case expects, so that a rejected size is seen to write -1 and not merely to
        // leave the field alone.
        acc.log2BeatSize = 7;
        acc.setBeatByteSize(c.first);
        // Only powers of two from 1 to 16 are accepted. 32 is a power of two but too large, and
        // like 3 or 0 it ends up as -1 with a beat size of 0 bytes.
        EXPECT_EQ(acc.log2BeatSize, c.second) << c.first;
        EXPECT_EQ(acc.beatBytes(), c.second < 0 ? 0u : c.first);
    }
}

// ---- Window and tag window ----

TEST(AccessBeatIterator, DirectAccessRange) {
    struct Case {
        pv::AddressRange window;
        pv::AddressRange tags;
        pv::AddressRange expected;
    };
    const Case cases[] = {
        {{0x1000, 0x1FFF}, {1, 0}, {0x1000, 0x1FFF}},
        {{1, 0}, {0x2000, 0x2FFF}, {0x2000, 0x2FFF}},
        {{0x1000, 0x1FFF}, {0x1800, 0x27FF}, {0x1800, 0x1FFF}},
        {{0x1000, 0x1FFF}, {0x3000, 0x3FFF}, {1, 0}},
        {{1, 0}, {1, 0}, {1, 0}},
    };
    for (const Case& c : cases) {
        pv::AccessBeatIterator acc;
        acc.setWindow(c.window);
        acc.tagWindow.first = c.tags.first;
        acc.tagWindow.last = c.tags.last;
        // An empty range on one side sets no limit, so the other side is returned whole. Two
        // ranges that do not meet must give exactly {1, 0}, not the crossed bounds {0x3000,
        // 0x1FFF}.
        EXPECT_EQ(acc.directAccessRange(), c.expected) << std::hex << c.window.first << " " << c.tags.first;
    }
}

TEST(AccessBeatIterator, DroppingWindowSides) {
    uint8_t page[4096];
    uint8_t tags[256];
    // Builds a fresh iterator with both directions granted and both halves of the tag window
    // valid, so each scenario starts from the same state. Only the addresses of page and tags are
    // used, not their contents.
    auto granted = [&]() {
        pv::AccessBeatIterator acc;
        acc.readHostPointer = acc.writeHostPointer = page;
        acc.readDirectAllowed = acc.writeDirectAllowed = acc.directAccessHint = 1;
        acc.directAccessRequested = 1;
        acc.setWindow({0x1000, 0x1FFF});
        acc.tagWindow = {tags, 0x1000, 0x1FFF, 3};
        return acc;
    };
    // The read side still holds a window: only the write half goes.
    pv::AccessBeatIterator acc = granted();
    acc.dropWriteSide();
    EXPECT_EQ(acc.writeHostPointer, nullptr);
    EXPECT_EQ(acc.writeDirectAllowed, 0);
    EXPECT_EQ(acc.readHostPointer, page);
    // The valid word goes from 3 to 1: the write bit is removed and the read bit stays.
    EXPECT_EQ(acc.tagWindow.valid, 1u);
    EXPECT_TRUE(acc.tagWindow.isValid());
    // Dropping the other side leaves no tag window.
    acc.dropReadSide();
    EXPECT_EQ(acc.readHostPointer, nullptr);
    EXPECT_FALSE(acc.tagWindow.isValid());
    EXPECT_EQ(acc.tagWindow.tags, nullptr);

    // No read window to keep (not requested, or empty): the tag window is reset.
    acc = granted();
    // The read pointer is still set at this point, but without a direct access request it does not
    // count as a window worth keeping tags for.
    acc.directAccessRequested = 0;
    acc.dropWriteSide();
    EXPECT_EQ(acc.tagWindow.tags, nullptr);
    acc = granted();
    acc.setWindow({1, 0});
    acc.dropReadSide();
    EXPECT_EQ(acc.tagWindow.first, 1u);
    // Only the tag window falls to the empty address window; the host pointer of the side that was
    // not dropped survives.
    EXPECT_EQ(acc.writeHostPointer, page);

    acc = granted();
    acc.dropBothSides();
    EXPECT_EQ(acc.readHostPointer, nullptr);
    EXPECT_EQ(acc.writeHostPointer, nullptr);
    // The hint is cleared along with both permissions; OR-ing the three checks them at once.
    EXPECT_EQ(acc.directAccessHint | acc.readDirectAllowed | acc.writeDirectAllowed, 0);
    EXPECT_TRUE(acc.windowEmpty());
    EXPECT_EQ(acc.windowFirst, 1u);
    EXPECT_EQ(acc.windowLast, 0u);
    EXPECT_EQ(acc.tagWindow.valid, 0u);
}

// Carries just the two ranges clipToChannel reads, which shows that it accepts any type with these
// members.
struct FakeChannel {
    pv::AddressRange upstream;
    pv::AddressRange downstream;
};

TEST(TagWindow, ClipToChannel) {
    uint8_t tags[512];
    struct Case {
        pv::AddressRange window;
        uint64_t valid;
        FakeChannel channel;
        pv::AddressRange expected;
        // One tag byte covers 16 bytes of address. Clipping 0x1000 to 0x1800 advances 0x800 / 16 =
        // 0x80 tags. From 0x1008 to 0x1020 the count starts at granule 0x1000, giving 2, where the
        // plain difference of 0x18 would give 1.
        ptrdiff_t tagAdvance;
    };
    const Case cases[] = {
        // Inside the channel: only rebased.
        {{0x1000, 0x1FFF}, 3, {{0x80000000, 0x80000FFF}, {0x1000, 0x1FFF}}, {0x80000000, 0x80000FFF}, 0},
        // Narrowed at the front: the tag pointer moves by whole granules.
        {{0x1000, 0x1FFF}, 3, {{0x9800, 0x98FF}, {0x1800, 0x18FF}}, {0x9800, 0x98FF}, 0x80},
        // A window starting inside a granule counts from that granule's start.
        {{0x1008, 0x1FFF}, 1, {{0x0, 0xFFF}, {0x1020, 0x201F}}, {0x0, 0xFDF}, 2},
        // No overlap: an empty window.
        {{0x1000, 0x1FFF}, 3, {{0x0, 0xFFF}, {0x3000, 0x3FFF}}, {1, 0}, 0},
        // Not valid (valid word 0): nothing changes.
        {{0x1000, 0x1FFF}, 0, {{0x0, 0xFFF}, {0x3000, 0x3FFF}}, {0x1000, 0x1FFF}, 0},
    };
    for (const Case& c : cases) {
        pv::TagWindow w{tags, c.window.first, c.window.last, c.valid};
        // The window is intersected with the downstream range and then shifted into upstream
        // addresses. In the third case the overlap 0x1020 to 0x1FFF becomes 0x0 to 0xFDF.
        w.clipToChannel(c.channel);
        EXPECT_EQ(w.first, c.expected.first) << std::hex << c.window.first;
        EXPECT_EQ(w.last, c.expected.last);
        EXPECT_EQ(w.tags - tags, c.tagAdvance);
        // The valid word is left alone even when the overlap is empty, so emptiness has to be read
        // from the bounds.
        EXPECT_EQ(w.valid, c.valid);
    }
    // A window without a tag pointer is not valid either.
    pv::TagWindow none{nullptr, 0x1000, 0x1FFF, 3};
    none.clipToChannel(FakeChannel{{0, 0xFF}, {0x1000, 0x10FF}});
    // The channel would have cut the window down to 0xFF, so the old end shows that nothing was
    // clipped.
    EXPECT_EQ(none.last, 0x1FFFu);
}

TEST(TagWindow, CopyRebasedAndReset) {
    uint8_t tags[512];
    pv::TagWindow src{tags, 0x1008, 0x2FFF, 3};
    pv::TagWindow w;
    // The source start 0x1008 is rounded down to its granule at 0x1000, so the tag pointer
    // advances (0x1400 - 0x1000) / 16 = 0x40 bytes.
    w.copyRebased(src, 0x1400, 0x14FF);
    EXPECT_EQ(w.tags, tags + 0x40);
    EXPECT_EQ(w.first, 0x1400u);
    EXPECT_EQ(w.last, 0x14FFu);
    EXPECT_EQ(w.valid, 3u);
    pv::TagWindow invalid{tags, 0x1000, 0x1FFF, 0};
    // An invalid source is copied as it stands: the requested bounds are ignored and the tag
    // pointer is not advanced.
    w.copyRebased(invalid, 0x1400, 0x14FF);
    EXPECT_EQ(w.first, 0x1000u);
    EXPECT_EQ(w.tags, tags);
    w.reset();
    EXPECT_EQ(w.tags, nullptr);
    EXPECT_EQ(w.first, 1u);
    EXPECT_EQ(w.last, 0u);
    EXPECT_EQ(w.valid, 0u);
    pv::TagWindow halves{tags, 0, 15, 0xF};
    halves.dropReadHalf();
    // The read half is bits 0 and 2 and the write half bits 1 and 3, so dropping one half of 0xF
    // leaves 0xA or 0x5.
    EXPECT_EQ(halves.valid, 0xAu);
    halves.valid = 0xF;
    halves.dropWriteHalf();
    EXPECT_EQ(halves.valid, 0x5u);
}

TEST(ByteSwap, ReversesBytes) {
    // All bytes differ within each value, so a swap that misses or repeats a byte cannot pass.
    EXPECT_EQ(pv::byteSwap16(0x1234), 0x3412);
    EXPECT_EQ(pv::byteSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(pv::byteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
}

// ---- 64-byte blocks ----

TEST(Block64Payload, ExchangeByKind) {
    // Filled with 1 to 64, so the pattern holds no zero byte and cannot be confused with a payload
    // that was left zeroed.
    uint8_t bytes[64];
    for (int i = 0; i < 64; ++i)
        bytes[i] = uint8_t(i + 1);
    // Kinds 0 and 1 carry the caller's bytes to the slave, kind 2 takes the slave's bytes back,
    // and kind 3 moves nothing in either direction.
    for (uint8_t kind = 0; kind < 4; ++kind) {
        pv::Block64Payload p(kind, bytes);
        EXPECT_EQ(p.state, 0);
        // The initial state reads as ABORT, so a request that no slave handles fails by default.
        EXPECT_EQ(p.getResponse(), pv::ABORT) << "never answered";
        EXPECT_EQ(std::memcmp(p.data, bytes, 64) == 0, kind < 2);
        uint8_t slave[64];
        std::memset(slave, 0xAB, sizeof slave);
        // The exchange also records the answer: the response turns to OK for kinds 0 to 2, while
        // kind 3 keeps its ABORT.
        p.exchangeData(slave);
        if (kind < 2) {
            EXPECT_EQ(std::memcmp(slave, bytes, 64), 0);
            EXPECT_EQ(p.getResponse(), pv::OK);
        } else if (kind == 2) {
            EXPECT_EQ(p.data[0], 0xAB);
            EXPECT_EQ(p.data[63], 0xAB);
            EXPECT_EQ(p.getResponse(), pv::OK);
        } else {
            EXPECT_EQ(slave[0], 0xAB);
            EXPECT_EQ(p.data[0], 0);
            EXPECT_EQ(p.getResponse(), pv::ABORT);
        }
    }
    pv::Block64Payload p;
    // The holder records the request kind and the payload's address; p must outlive it.
    pv::UserPayloadBase holder(pv::RequestAcceleratorAtomic, &p);
    EXPECT_EQ(holder.capacity, 64u);
    EXPECT_EQ(pv::block64PayloadOf(&holder), &p);
    // Each typed accessor checks the kind before it returns the payload, so asking for the wrong
    // one gives null, as does a null holder.
    EXPECT_EQ(pv::farAtomicPayloadOf(&holder), nullptr);
    EXPECT_EQ(pv::farAtomicPayloadOf(nullptr), nullptr);
}

} // namespace

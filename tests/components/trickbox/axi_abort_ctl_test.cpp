// The AXI abort control register: where each field lives per variant, bit-level set and clear
// with their register writes and change actions, and the registers through the register map.

#include "components/trickbox/axi_abort_ctl.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Trickbox;

namespace {

// Marks a field that a variant does not have; such a field must report nothing and ignore writes.
constexpr int kNone = -1;
// The offset exceeds every bit number of a 32-bit register, so one integer names both register and
// bit: 111 is bit 11 of the extension register, while 11 is bit 11 of the base one.
constexpr int kExt = 100; // added to a position held in the extension register

// Field -> position in the base, UTB and UTBv2 variants.
const int kPositions[17][3] = {
    {kNone, 11, kExt + 11}, {kNone, 12, kExt + 12}, {kNone, 13, kExt + 13}, {16, 16, kExt + 16},
    {17, 17, kExt + 17},    {18, 18, kExt + 18},    {19, 19, kExt + 19},    {20, 20, 20},
    {21, 21, 21},           {22, 22, 22},           {23, 23, 23},           {24, 24, 24},
    {25, 25, 25},           {26, 26, 26},           {27, 27, 27},           {kNone, kNone, 18},
    {kNone, kNone, 19},
};

// Returns every variant through the base class pointer, so the tests reach shared behaviour by
// virtual dispatch and need a cast only for the extension register.
std::unique_ptr<AXIAbortCtl> make(int variant) {
    switch (variant) {
    case 0:
        return std::make_unique<AXIAbortCtl>();
    case 1:
        return std::make_unique<AXIAbortCtl_UTB>();
    default:
        return std::make_unique<AXIAbortCtl_UTBv2>();
    }
}

// Reads as 0 for the variants without an extension register, because the cast gives null there.
// This lets the same expectations run for all three variants.
uint32_t extValue(const AXIAbortCtl& ctl) {
    const auto* v2 = dynamic_cast<const AXIAbortCtl_UTBv2*>(&ctl);
    return v2 ? v2->getExtValue() : 0;
}

// Takes the field's index, not its register position. Index 5 sits at bit 18 and covers bits 18
// and 19, so in the UTB variant it overlaps index 6 at bit 19; indices 9 and 13 overlap their
// successors in the same way.
bool isTwoBit(uint32_t bit) {
    return bit == 5 || bit == 9 || bit == 13;
}

} // namespace

// Each field gets a fresh register, so the expected value is the field's own mask and nothing left
// from an earlier field can hide a wrong position.
TEST(AXIAbortCtl, FieldPositionsAndSetClearPerVariant) {
    for (int variant = 0; variant < 3; ++variant) {
        for (uint32_t bit = 0; bit <= 16; ++bit) {
            SCOPED_TRACE(testing::Message() << "variant " << variant << " bit " << bit);
            const auto field = AXIAbortCtlBits(bit);
            std::unique_ptr<AXIAbortCtl> ctl = make(variant);
            int actions = 0, extActions = 0;
            ctl->setChangeAction([&] { ++actions; });
            if (auto* v2 = dynamic_cast<AXIAbortCtl_UTBv2*>(ctl.get()))
                v2->setExtChangeAction([&] { ++extActions; });

            const int expected = kPositions[bit][variant];
            // Setting an absent field must be a complete no-op: neither register changes and
            // neither action runs.
            if (expected == kNone) {
                EXPECT_FALSE(ctl->bitPosition(field));
                EXPECT_FALSE(ctl->getBit(field));
                EXPECT_FALSE(ctl->getBitFlag(field));
                ctl->setBit(field, true);
                EXPECT_EQ(ctl->getValue(), 0u);
                EXPECT_EQ(extValue(*ctl), 0u);
                EXPECT_EQ(actions + extActions, 0);
                continue;
            }
            const bool ext = expected >= kExt;
            // An entry of 111 becomes bit 11 with ext true; an entry of 20 stays bit 20 of the
            // base register, even in UTBv2.
            const uint32_t position = uint32_t(ext ? expected - kExt : expected);
            ASSERT_EQ(ctl->bitPosition(field), position);
            // A two-bit field is set as a whole: index 5 in the base variant gives 3 << 18, or
            // 0xC0000.
            const uint32_t mask = (isTwoBit(bit) ? 3u : 1u) << position;

            EXPECT_EQ(ctl->getBit(field), 0u);
            ctl->setBit(field, true);
            EXPECT_EQ(ext ? extValue(*ctl) : ctl->getValue(), mask);
            // The register that does not hold the field must stay untouched.
            EXPECT_EQ(ext ? ctl->getValue() : extValue(*ctl), 0u);
            EXPECT_EQ(ctl->getBit(field), isTwoBit(bit) ? 3u : 1u);
            EXPECT_EQ(ctl->getBitFlag(field), true);
            // Only the action of the register that was written runs, and it runs once even when
            // two bits change.
            EXPECT_EQ(ext ? extActions : actions, 1);
            EXPECT_EQ(ext ? actions : extActions, 0);

            ctl->setBit(field, true); // already set: nothing written
            EXPECT_EQ(actions + extActions, 1);
            // Clearing is a real change too, so the count of actions goes from 1 to 2.
            ctl->setBit(field, false);
            EXPECT_EQ(ext ? extValue(*ctl) : ctl->getValue(), 0u);
            EXPECT_EQ(actions + extActions, 2);
            ctl->setBit(field, false); // already clear
            EXPECT_EQ(actions + extActions, 2);
        }
    }
}

TEST(AXIAbortCtl, ErrorFieldsAndNeighbouringBits) {
    AXIAbortCtl ctl;
    // The high bit wins when the error is decoded: raw 3 reads as error 2, while getBit still
    // returns the undecoded 3.
    const struct { uint32_t raw, error; } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}};
    for (const auto& c : cases) {
        ctl.setValue(c.raw << 22);
        EXPECT_EQ(ctl.getErrorField(Region1ErrorType), c.error);
        EXPECT_EQ(ctl.getBit(Region1ErrorType), c.raw);
        // Region 2's field lies higher in the same register, so a decode that failed to mask its
        // field would show up here.
        EXPECT_EQ(ctl.getErrorField(Region2ErrorType), 0u);
        // The spare bit shares the error field's high bit.
        EXPECT_EQ(ctl.getBitFlag(Region1Spare), (c.raw & 2) != 0);
    }
    // A set two-bit field counts as on: setting it again leaves the value alone.
    ctl.setValue(1u << 18);
    ctl.setBit(SingleRegionErrorType, true);
    // The field holds 1, not 0. A write would have made it 3 and the register 0xC0000 instead of
    // 0x40000.
    EXPECT_EQ(ctl.getValue(), 1u << 18);
    // This field has no position in the base variant, so there is no error to report.
    EXPECT_FALSE(ctl.getErrorField(Region1Armed));
}

// Unlike setBit, which skips a write that changes nothing, a write through the map runs the action
// even when the value stays the same.
TEST(AXIAbortCtl, RegistersThroughTheMapRunTheirActionsOnEveryWrite) {
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        std::unique_ptr<AXIAbortCtl> ctl = make(variant);
        int actions = 0;
        ctl->setChangeAction([&] { ++actions; });
        MemoryMap map;
        ctl->buildRegisterInterface(map);
        // Only UTBv2 adds a second handler, for its extension register.
        EXPECT_EQ(map.handlers.size(), variant == 2 ? 2u : 1u);

        // Sets bits 20 and 21, which all three variants keep in the base register, so one set of
        // expectations fits them all.
        uint32_t word = 0x00300000;
        pv::AccessBeatIterator it;
        // The beat data is the local word itself: writes take their value from it and reads put
        // their result into it.
        it.data = reinterpret_cast<uint8_t*>(&word);
        it.beatCount = 1;
        it.log2BeatSize = 2;
        pv::TransactionAttributes attributes;
        for (int i = 0; i < 2; ++i) // the same value twice: the action runs both times
            EXPECT_TRUE(map.write(pv::WriteTransaction(kAXIAbortCtlOffset, &it, &attributes)).handled);
        EXPECT_EQ(ctl->getValue(), 0x00300000u);
        EXPECT_EQ(actions, 2);
        EXPECT_EQ(ctl->getBitFlag(Region1ReadsDependOnArm), true);
        EXPECT_EQ(ctl->getBitFlag(Region2ReadsDependOnArm), false);

        // Cleared first, so that the value found after the read can only have come from the
        // register.
        word = 0;
        EXPECT_TRUE(map.read(pv::ReadTransaction(kAXIAbortCtlOffset, &it, &attributes)).handled);
        EXPECT_EQ(word, 0x00300000u);
        // Beats of 2 bytes are not handled; the register answers 4-byte beats.
        it.log2BeatSize = 1;
        EXPECT_FALSE(map.read(pv::ReadTransaction(kAXIAbortCtlOffset, &it, &attributes)).handled);

        it.log2BeatSize = 2;
        // Bit 11 of the extension register is where UTBv2 keeps Region1Armed.
        word = 1u << 11;
        EXPECT_EQ(map.write(pv::WriteTransaction(kAXIAbortCtlExtOffset, &it, &attributes)).handled,
                  variant == 2);
        if (variant == 2) {
            EXPECT_EQ(ctl->getBitFlag(Region1Armed), true);
            ctl->setBit(Region1Armed, false);
            EXPECT_EQ(static_cast<AXIAbortCtl_UTBv2&>(*ctl).getExtValue(), 0u);
        }
        // Still the two base writes: neither the extension write nor the clear through setBit runs
        // the base register's action.
        EXPECT_EQ(actions, 2);
    }
}

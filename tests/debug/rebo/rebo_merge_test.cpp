// Register groups, registers and memory spaces of child debug interfaces seen through the parent.

#include "debug/rebo/rebo_base.h"
#include "tests/debug/rebo/rebo_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ruravi;
using Block = vk::REBOBase::MemoryBlockRecord;

// A child with `count` registers in one group, each reading as 0x100 * child + its number, and one
// memory space of bytes.
struct Child {
    // The handlers below capture this, so a Child must stay where it was built: a copied or moved
    // one would keep answering from the old object's tag and values.
    Child(const std::string& name, uint32_t tag, uint32_t count, bool withSpace = true)
        : target(name, nullptr), tag(tag) {
        for (uint32_t i = 0; i < count; ++i) {
            vk::REBOBase::RegisterDescription d;
            d.name = "R" + std::to_string(i);
            d.groups = "Core";
            // The id equals the register's index in the child, so a test can look up values by the
            // child's own number.
            d.registerId = i;
            d.bitsWide = 32;
            d.attribute = REBO_REG_READ_WRITE;
            vk::REBOBase::RegisterAccess a;
            // A value written earlier wins over the pattern. With tag 1, register 1 reads as 0x100
            // * 1 + 1 = 0x101 until it is written.
            a.wordRead = [this](uint32_t id, uint64_t* words, bool) {
                words[0] = values.count(id) ? values[id] : 0x100 * this->tag + id;
                return 0u;
            };
            a.wordWrite = [this](uint32_t id, const uint64_t* words, bool) {
                values[id] = words[0];
                return 0u;
            };
            target.AddRegister(d, a);
        }
        // Tests that look at registers and groups alone pass false and get no memory space from
        // the child.
        if (withSpace) {
            target.AddMemorySpace("Memory", "", 0, 8, 0xFF, false, 0, 0, 0, 0);
            Block* block = target.AddMemoryBlock(0, "RAM", "", 0, 0, 16, 0, REBO_MEM_ReadWrite, nullptr, 0, 0, 0);
            // The byte tells both child and offset: tag 2 at offset 3 gives 2 * 16 + 3 = 35.
            // Offsets below 16 keep the two parts apart.
            block->unitRead = [this](uint64_t, uint32_t offset, uint64_t, uint8_t* data, uint32_t, bool) {
                data[0] = static_cast<uint8_t>(this->tag * 16 + offset);
                return 0u;
            };
        }
    }
    vk::REBOBase target;
    uint32_t tag;
    std::map<uint32_t, uint64_t> values;
};

class REBOMergeTest : public testing::Test {
protected:
    // Two own registers, numbers 0 and 1, in one own group, and one own memory space, number 0.
    // What the children bring is therefore numbered from 2 for registers and from 1 for groups and
    // spaces.
    REBOMergeTest() {
        for (const char* name : {"PA", "PB"}) {
            vk::REBOBase::RegisterDescription d;
            d.name = name;
            d.groups = "Parent";
            d.bitsWide = 32;
            vk::REBOBase::RegisterAccess a;
            a.wordRead = [](uint32_t, uint64_t* words, bool) {
                words[0] = 0xAA;
                return 0u;
            };
            parent.AddRegister(d, a);
        }
        parent.AddMemorySpace("Own", "", 0, 8, 0xFF, false, 0, 0, 0, 0);
    }

    vk::REBOBase parent{"top", nullptr};
};

TEST_F(REBOMergeTest, WithoutChildrenNothingChangesButSpacesAreCounted) {
    parent.enableChildResourceMerge();
    REBOTargetFeatures_t features;
    ASSERT_EQ(parent.REBOXfaceGetFeatures(&features), REBO_STATUS_OK);
    EXPECT_EQ(features.nrRegisterGroups, 1u);
    EXPECT_EQ(features.nrMemSpaces, 1u);
}

TEST_F(REBOMergeTest, ChildRegistersAreRenumberedAndReachedThroughTheParent) {
    Child child("top.cpu", 1, 3);
    parent.addChildInterface(&child.target, "cpu");
    // The null and the self entry must leave no trace: the counts below, 2 groups and 5 registers,
    // are those of the parent and cpu alone.
    parent.addChildInterface(nullptr, "none");
    parent.addChildInterface(&parent, "self"); // a component never merges itself
    parent.enableChildResourceMerge();

    REBORegGroup_t groups[4];
    uint32_t count = 0;
    ASSERT_EQ(parent.REBORegGetGroups(0, 4, &count, groups), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(groups[1].groupID, 1u);
    // A single merged child's whole prefix is its common beginning.
    EXPECT_STREQ(groups[1].name, "Core");

    REBORegInfo_t infos[8];
    ASSERT_EQ(parent.REBORegGetMap(1, 0, 4, &count, infos), REBO_STATUS_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(infos[0].regNumber, 2u);
    EXPECT_EQ(infos[2].regNumber, 4u);
    // The start index counts within the group, so index 1 is the child's register 1, and 2 own + 1
    // = 3.
    ASSERT_EQ(parent.REBORegGetMap(1, 1, 1, &count, infos), REBO_STATUS_OK);
    EXPECT_EQ(infos[0].regNumber, 3u);
    ASSERT_EQ(parent.REBORegGetMap(REBO_REG_ALLGROUPS, 0, 8, &count, infos), REBO_STATUS_OK);
    EXPECT_EQ(count, 5u);

    // Register 3 is the child's second register; a run of records goes to the child in one call.
    REBOReg_t values[3];
    std::memset(values, 0, sizeof values);
    // Register 1 is the parent's PB. Numbers 3 and 4 lose the 2 own registers and become the
    // child's 1 and 2, which read as 0x101 and 0x102. The low byte comes first, hence 0x01, 0x01
    // and 0x02 below.
    values[0].regNumber = 1;
    values[1].regNumber = 3;
    values[2].regNumber = 4;
    uint32_t read = 0;
    ASSERT_EQ(parent.REBORegRead(3, values, &read, 0), REBO_STATUS_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(values[0].bytes[0], 0xAA);
    EXPECT_EQ(values[1].bytes[0], 0x01);
    EXPECT_EQ(values[1].bytes[1], 0x01);
    // The record comes back with the parent's number, not with the child's 1.
    EXPECT_EQ(values[1].regNumber, 3u);
    EXPECT_EQ(values[2].bytes[0], 0x02);

    REBOReg_t update;
    std::memset(&update, 0, sizeof update);
    update.regNumber = 4;
    update.bytes[0] = 0x5C;
    uint32_t written = 0;
    ASSERT_EQ(parent.REBORegWrite(1, &update, &written, 0), REBO_STATUS_OK);
    EXPECT_EQ(written, 1u);
    // The child's handler saw 4 - 2 = 2.
    EXPECT_EQ(child.values[2], 0x5Cu);

    // Beyond the merged registers the call ends as for an unknown register.
    update.regNumber = 5;
    ASSERT_EQ(parent.REBORegRead(1, &update, &read, 0), REBO_STATUS_OK);
    EXPECT_EQ(read, 0u);
}

TEST_F(REBOMergeTest, ChildSpacesFollowTheOwnOnes) {
    // This child has no registers and so brings a space but no group, which is why the features at
    // the end count 3 spaces yet 2 groups.
    Child first("top.a", 1, 0);
    Child second("top.b", 2, 1);
    // Added in the reverse of name order, so that the listing shows sorting and not the order of
    // these calls.
    parent.addChildInterface(&second.target, "b");
    parent.addChildInterface(&first.target, "a");
    parent.enableChildResourceMerge();

    REBOMemSpaceInfo_t spaces[4];
    uint32_t count = 0;
    ASSERT_EQ(parent.REBOMemGetSpaces(0, 4, &count, spaces), REBO_STATUS_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(spaces[0].memSpaceName, "Own");
    // Children in name order.
    EXPECT_STREQ(spaces[1].memSpaceName, "a.Memory");
    EXPECT_EQ(spaces[1].memSpaceId, 1u);
    EXPECT_STREQ(spaces[2].memSpaceName, "b.Memory");
    EXPECT_EQ(spaces[2].memSpaceId, 2u);

    REBOMemBlockInfo_t block;
    // Space 2 is the merged number; the child behind it knows the space as 0.
    ASSERT_EQ(parent.REBOMemGetBlocks(2, 0, 1, &count, &block), REBO_STATUS_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(block.name, "RAM");

    REBOAddrComplete_t address{};
    address.location.space = 2;
    address.location.addr = 3;
    uint8_t data = 0;
    uint32_t read = 0;
    ASSERT_EQ(parent.REBOMemRead(address, 1, 1, &data, &read, 0), REBO_STATUS_OK);
    // The byte carries tag 2, which shows that the read went to b with its offset unchanged.
    EXPECT_EQ(data, 2 * 16 + 3);

    REBOTargetFeatures_t features;
    parent.REBOXfaceGetFeatures(&features);
    EXPECT_EQ(features.nrMemSpaces, 3u);
    EXPECT_EQ(features.nrRegisterGroups, 2u);
}

TEST_F(REBOMergeTest, CommonPrefixOfTheGroupsIsDropped) {
    // The prefixes cpu.a and cpu.b share their beginning, which goes; the part that tells the
    // children apart stays in front of the group name.
    Child a("top.cpu.a", 1, 1, false);
    Child b("top.cpu.b", 2, 2, false);
    parent.addChildInterface(&a.target, "cpu.a");
    parent.addChildInterface(&b.target, "cpu.b");
    parent.enableChildResourceMerge();
    REBORegGroup_t groups[4];
    uint32_t count = 0;
    // Start index 1 skips the parent's own group, so groups[0] is the group of a.
    ASSERT_EQ(parent.REBORegGetGroups(1, 4, &count, groups), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(groups[0].name, "a.Core");
    EXPECT_STREQ(groups[0].description, "a.Core");
    EXPECT_STREQ(groups[1].name, "b.Core");

    REBORegInfo_t infos[4];
    ASSERT_EQ(parent.REBORegGetMap(2, 0, 4, &count, infos), REBO_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(infos[0].regNumber, 3u); // 2 own, 1 of a
}

TEST_F(REBOMergeTest, CompoundComponentsOfAChildAreShifted) {
    Child child("top.cpu", 1, 1, false);
    // The field hangs on the child's register 0 and becomes its register 1. In the parent's
    // numbers these are 2 and 3, so both the register asked for and the components listed have to
    // be shifted.
    child.target.addRegisterField("F", 0, 4, REBO_REGTYPE_HEX, "field", 0, false, "", {});
    parent.addChildInterface(&child.target, "cpu");
    parent.enableChildResourceMerge();
    uint32_t components[2];
    uint32_t count = 0;
    ASSERT_EQ(parent.REBORegGetCompound(2, 0, 2, &count, components), REBO_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(components[0], 3u);
}

} // namespace

// DWARF tree nodes without the loader: the factory and its unit index, the attribute readers fed
// entry by entry from units the builder writes, and the queries with their abstract-origin fallback.

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <type_traits>
#include <typeinfo>

#include "debuginfo/dwarf_info_db.h"
#include "tests/debuginfo/dwarf_builder.h"

namespace {

using namespace DebugInfoDB;
using test::DwarfBuilder;

// Reads one unit entry by entry with the builder's abbreviations and hands every attribute to the
// node readers as the loader does; references are resolved within the unit.
struct ReadResult {
    // Its pendingReferences hold addresses of fields inside the nodes, so they are good just as
    // long as those nodes live.
    UnitReadContext context;
    // Keyed by the entry's offset in .debug_info, not in the unit. The counted references held
    // here keep the nodes alive, and with them the fields that the pending references point to.
    std::map<uint32_t, NodeRef> byOffset;
    // Stays empty when the entries read contain no unit entry, as in the tests that write a bare
    // variable after the header.
    NodeRef unit;
    // Throws std::out_of_range for an offset at which no entry began, so a wrong offset shows up
    // at once and not as an empty node.
    NodeRef At(uint32_t offset) { return byOffset.at(offset); }
};

// The builder must have installed its sections in db first: the entry bytes come from db.infoData,
// whereas the abbreviations are looked up in the builder itself, so the two have to match.
ReadResult ReadWithoutLoader(DWARFInfoDB& db, DwarfBuilder& builder, uint32_t unitOffset) {
    ReadResult result;
    const uint8_t* const base = db.infoData.begin();
    ByteCursor cursor = base + unitOffset;
    // The header of 32-bit DWARF 2 to 4 is 11 bytes: length (4), version (2), offset of the
    // abbreviation table (4) and address size (1). The reads must keep this order, as each moves
    // the cursor on to the next field.
    const uint32_t length = readU32(cursor, db.bigEndian());
    const uint16_t version = readU16(cursor, db.bigEndian());
    const uint32_t table = readU32(cursor, db.bigEndian());
    const uint8_t addressSize = *cursor++;
    UnitReadContext& context = result.context;
    // The length does not count its own four bytes, hence the 4: a unit at 0x100 with length 0x20
    // ends at 0x124.
    context.dataEnd = base + unitOffset + 4 + length;
    context.unitOffset = unitOffset;
    // DW_FORM_ref_addr is as wide as an address in version 2 and as wide as a section offset, here
    // 4 bytes, from version 3 on.
    context.refAddrSize = version >= 3 ? 4 : addressSize;
    NodeRef parent = db.root;
    while (cursor < context.dataEnd) {
        // Taken before the code is read, because references name the first byte of an entry.
        const uint32_t at = static_cast<uint32_t>(cursor - base);
        const uint32_t code = static_cast<uint32_t>(readULEB128(cursor, context.dataEnd));
        // Code 0 is a null entry that closes a list of children, so reading goes on one level up.
        // The check on the parent keeps a surplus null entry from climbing above the root.
        if (code == 0) {
            if (parent->parent) parent = parent->parent;
            continue;
        }
        const test::Abbreviation& abbreviation = builder.Find(table, code);
        NodeRef node = db.CreateNode(abbreviation.tag, at);
        // Set before the attributes are read: the readers' messages name the tag, and the tests
        // compare that text in full.
        node->tag = static_cast<int32_t>(abbreviation.tag);
        node->offset = at;
        node->abbreviationCode = code;
        node->addressSize = addressSize;
        // Attributes carry no marks of their own in the entry. Each read must move the cursor by
        // exactly the width of its form, also for a value it refuses, or the rest of the unit is
        // read out of step.
        for (const auto& pair : abbreviation.attributes)
            ReadEntryAttribute(*node, pair.first, pair.second, cursor, context);
        if (node->IsUnit()) result.unit = node;
        // A node that already has the root as its parent is left as it is; the others are hung
        // below the entry whose list of children is open.
        if (node->parent != db.root) {
            parent->AddChild(node);
            node->parent = parent;
        }
        // Entries that follow belong to this node until a null entry closes its list.
        if (abbreviation.children) parent = node;
        result.byOffset[at] = node;
    }
    // Resolved after the loop because a reference may point forward to an entry not read yet. A
    // target at which no entry begins leaves the field empty. The list itself is kept, so tests
    // can still examine it.
    for (const PendingReference& pending : context.pendingReferences) {
        auto found = result.byOffset.find(pending.targetOffset);
        if (found != result.byOffset.end()) *pending.field = found->second;
    }
    return result;
}

// ---- nodes and the factory ----

TEST(DwarfTreeNodes, UnknownTagIsAPlainNodeWithDefaultAnswers) {
    DWARFInfoDB db;
    NodeRef node = db.CreateNode(0x3a /* DW_TAG_imported_module */, 0x40);
    node->tag = 0x3a;
    const DWARFInfoTreeNode& made = *node;
    EXPECT_EQ(typeid(made), typeid(DWARFInfoTreeNode));
    EXPECT_EQ(node->tag, 0x3a);
    EXPECT_EQ(node->GetConstValue(), 0);
    EXPECT_EQ(node->GetBitOffset(), 0);
    EXPECT_EQ(node->GetStmtList(), 0);
    EXPECT_EQ(node->GetUpperBound(), 0);
    EXPECT_STREQ(node->GetLinkageName(), "");
    EXPECT_STREQ(node->GetProducer(), "");
    // Null, not an empty string, so an absent string constant can be told from an empty one.
    EXPECT_EQ(node->GetConstValueString(), nullptr);
    EXPECT_TRUE(node->GetLocation().empty());
    EXPECT_TRUE(node->GetFrameBase().empty());
    EXPECT_FALSE(node->GetSpecification());
    EXPECT_EQ(&node->GetLocation(), &node->GetLocation()); // shared, not built per call
    // The node was created at 0x40, but its tag is not that of a unit, so the index does not know
    // it.
    EXPECT_EQ(db.FindUnit(0x40), nullptr);
}

TEST(DwarfTreeNodes, EveryClassOfTheTableAndItsInitialValues) {
    const struct {
        uint32_t tag;
        const std::type_info& type;
    } classes[] = {
        {0x01, typeid(TreeNode_DW_TAG_array_type)},       {0x02, typeid(TreeNode_DW_TAG_class_type)},
        {0x04, typeid(TreeNode_DW_TAG_enumeration_type)}, {0x05, typeid(TreeNode_DW_TAG_formal_parameter)},
        {0x0a, typeid(TreeNode_DW_TAG_label)},            {0x0b, typeid(TreeNode_DW_TAG_lexical_block)},
        {0x0d, typeid(TreeNode_DW_TAG_member)},           {0x0f, typeid(TreeNode_DW_TAG_pointer_type)},
        {0x10, typeid(TreeNode_DW_TAG_reference_type)},   {0x11, typeid(TreeNode_DW_TAG_compile_unit)},
        {0x13, typeid(TreeNode_DW_TAG_structure_type)},   {0x15, typeid(TreeNode_DW_TAG_subroutine_type)},
        {0x16, typeid(TreeNode_DW_TAG_typedef)},          {0x17, typeid(TreeNode_DW_TAG_union_type)},
        {0x18, typeid(TreeNode_DW_TAG_unspecified_parameters)}, {0x1c, typeid(TreeNode_DW_TAG_inheritance)},
        {0x1d, typeid(TreeNode_DW_TAG_inlined_subroutine)}, {0x1f, typeid(TreeNode_DW_TAG_ptr_to_member_type)},
        {0x21, typeid(TreeNode_DW_TAG_subrange_type)},    {0x24, typeid(TreeNode_DW_TAG_base_type)},
        {0x26, typeid(TreeNode_DW_TAG_const_type)},       {0x28, typeid(TreeNode_DW_TAG_enumerator)},
        {0x2e, typeid(TreeNode_DW_TAG_subprogram)},       {0x2f, typeid(TreeNode_DW_TAG_template_type_param)},
        {0x34, typeid(TreeNode_DW_TAG_variable)},         {0x35, typeid(TreeNode_DW_TAG_volatile_type)},
        {0x39, typeid(TreeNode_DW_TAG_namespace)},        {0x3c, typeid(TreeNode_DW_TAG_partial_unit)},
        {0x27, typeid(DWARFInfoTreeNode)},                {0x4081, typeid(DWARFInfoTreeNode)},
    };
    DWARFInfoDB db;
    for (const auto& c : classes) {
        // Created without an offset, so the two unit tags in the table do not enter the index. The
        // last two rows have no class of their own and come out as plain nodes.
        NodeRef node = db.CreateNode(c.tag, DWARFInfoDB::kNoOffset);
        const DWARFInfoTreeNode& made = *node;
        EXPECT_EQ(typeid(made), c.type) << std::hex << c.tag;
        EXPECT_EQ(node->refCount, 1);
        EXPECT_EQ(node->declFile, -1);
        EXPECT_EQ(node->declLine, -1);
        EXPECT_EQ(node->declColumn, 0xFFFF);
        EXPECT_EQ(node->startScope, -1);
        // A starting value; a reader replaces it with the size from the unit header, as
        // ReadWithoutLoader does.
        EXPECT_EQ(node->addressSize, 4);
    }
    NodeRef unit = db.CreateNode(0x11, DWARFInfoDB::kNoOffset);
    EXPECT_EQ(unit->GetStmtList(), -1); // the unit's own field, unlike the base default of 0
    EXPECT_EQ(unit->GetMacroInfo(), -1);
    NodeRef member = db.CreateNode(0x0d, DWARFInfoDB::kNoOffset);
    // With -1 for "none", a member whose bit offset is 0 stays distinguishable. A plain node
    // answers 0 instead.
    EXPECT_EQ(member->GetBitOffset(), -1);
}

// The index hands out the existing unit for a known offset but holds no count of its own: a new
// unit starts at 1, and a second request for the same offset raises it to 2.
TEST(DwarfTreeNodes, UnitIndexFindsAUnitAgainButNeverIndexesUnplacedUnits) {
    DWARFInfoDB db;
    NodeRef first = db.CreateNode(0x11, 0x100);
    EXPECT_EQ(first->refCount, 1);
    NodeRef again = db.CreateNode(0x11, 0x100);
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(first->refCount, 2);
    NodeRef partial = db.CreateNode(0x3c, 0x200);
    EXPECT_EQ(db.CreateNode(0x3c, 0x200).get(), partial.get());
    const DWARFInfoTreeNode& made = *partial;
    EXPECT_EQ(typeid(made), typeid(TreeNode_DW_TAG_partial_unit));

    // Units without an offset have no key to be found by, so two requests must give two nodes.
    NodeRef coffA = db.CreateNode(0x11, DWARFInfoDB::kNoOffset);
    NodeRef coffB = db.CreateNode(0x11, DWARFInfoDB::kNoOffset);
    EXPECT_NE(coffA.get(), coffB.get());
    EXPECT_EQ(db.FindUnit(DWARFInfoDB::kNoOffset), nullptr);

    // A unit that dies leaves no stale index entry behind.
    again.reset();
    first.reset();
    EXPECT_EQ(db.FindUnit(0x100), nullptr);
    NodeRef fresh = db.CreateNode(0x11, 0x100);
    EXPECT_EQ(fresh->refCount, 1);
}

TEST(DwarfTreeNodes, BothLinkageNamesShareOnePresenceBit) {
    DWARFInfoTreeNode mips, standard, vendor;
    mips.MarkAttribute(DW_AT_MIPS_linkage_name);
    EXPECT_TRUE(mips.HasAttribute(DW_AT_linkage_name));
    EXPECT_TRUE(mips.HasAttribute(DW_AT_MIPS_linkage_name));
    // The presence bits fill three 32-bit words, 0 to 95. Both linkage names have numbers beyond
    // that (0x6e and 0x2007) and share the top bit, 2 * 32 + 31 = 95.
    EXPECT_EQ(mips.attributePresent[2], 0x80000000u);
    standard.MarkAttribute(DW_AT_linkage_name);
    EXPECT_TRUE(standard.HasAttribute(DW_AT_MIPS_linkage_name));
    vendor.MarkAttribute(0x2116);
    // 0x60 is 96, the first number past the last word. Marking it, like the vendor number above,
    // must change nothing, and asking for such an attribute answers false.
    vendor.MarkAttribute(0x60);
    EXPECT_EQ(vendor.attributePresent[0] | vendor.attributePresent[1] | vendor.attributePresent[2], 0u);
    EXPECT_FALSE(vendor.HasAttribute(0x2116));
    standard.MarkAttribute(DW_AT_name);
    // DW_AT_name is 3, so it lands in word 0 as bit 3.
    EXPECT_EQ(standard.attributePresent[0], 1u << 3);
}

// The general case answers false. The specialization below is picked when a call of SetLocation
// with a LocationList compiles and returns void, because its second argument must equal the
// default, void. A SetLocation with another return type would therefore count as missing.
template <class T, class = void>
struct HasSetLocation : std::false_type {};
template <class T>
struct HasSetLocation<T, decltype(std::declval<T&>().SetLocation(LocationList()))> : std::true_type {};

TEST(DwarfTreeNodes, OnlyVariablesTakeALocation) {
    // Checked while compiling: a SetLocation added to parameters or plain nodes stops the build of
    // this test.
    static_assert(HasSetLocation<TreeNode_DW_TAG_variable>::value, "variables take a location");
    static_assert(!HasSetLocation<TreeNode_DW_TAG_formal_parameter>::value, "parameters do not");
    static_assert(!HasSetLocation<DWARFInfoTreeNode>::value, "plain nodes do not");
    TreeNode_DW_TAG_variable variable;
    static const uint8_t expression[] = {0x91, 0x6c};
    // The fields are begin, end, base, baseSelected, expression and its length; 0 to ~0 covers all
    // addresses. The entry keeps the pointer and not the bytes, as the check below shows, so the
    // expression must outlive the node.
    LocationList list{{0, ~0ull, 0, 0, expression, 2}};
    variable.SetLocation(list);
    ASSERT_EQ(variable.GetLocation().size(), 1u);
    EXPECT_EQ(variable.GetLocation()[0].expression, expression);
    // Clearing the old list before copying the new one would lose the entry here.
    variable.SetLocation(variable.location); // its own list: unchanged
    EXPECT_EQ(variable.location.size(), 1u);
}

TEST(DwarfTreeNodes, ArrayByteSizeFromItsSubranges) {
    DWARFInfoDB db;
    NodeRef element = db.CreateNode(DW_TAG_base_type, 0x10);
    element->byteSize = 4;
    element->MarkAttribute(DW_AT_byte_size);
    NodeRef array = db.CreateNode(DW_TAG_array_type, 0x20);
    array->tag = DW_TAG_array_type;
    array->type = element;
    // Upper bounds are inclusive and count from 0, so 2 and 4 stand for 3 and 5 elements: 4 * 3 *
    // 5 = 60 bytes.
    for (int32_t bound : {2, 4}) {
        NodeRef range = db.CreateNode(DW_TAG_subrange_type, 0x30);
        range->tag = DW_TAG_subrange_type;
        static_cast<TreeNode_DW_TAG_subrange_type&>(*range).upperBound = bound;
        // The fields are set by hand here, so the presence bit that a reader would set has to be
        // marked by hand too.
        range->MarkAttribute(DW_AT_upper_bound);
        array->AddChild(range);
    }
    NodeRef other = db.CreateNode(DW_TAG_enumerator, 0x40);
    other->tag = DW_TAG_enumerator;
    array->AddChild(other); // does not count
    EXPECT_EQ(array->GetByteSize(), 4 * 3 * 5);

    array->type.reset();
    EXPECT_EQ(array->GetByteSize(), 15); // no element type: 1 byte

    // A type chain that leads back to the array ends instead of recursing forever.
    NodeRef typedefNode = db.CreateNode(DW_TAG_typedef, 0x50);
    array->type = typedefNode;
    typedefNode->type = array;
    EXPECT_EQ(array->GetByteSize(), 0); // a typedef answers its own size, 0
    // The shortest cycle: the array is its own element type. The inner question must be answered
    // with 0, which makes the whole product 0.
    array->type = array;
    EXPECT_EQ(array->GetByteSize(), 0);
    // The nodes count references to each other, so a cycle left in place would keep them alive for
    // good.
    array->type.reset();
    typedefNode->type.reset();

    // A size given by the entry itself wins over the product of the subranges, 15 at this point.
    array->byteSize = 7;
    array->MarkAttribute(DW_AT_byte_size);
    EXPECT_EQ(array->GetByteSize(), 7);
    array->ReleaseChildren();
}

// ---- attribute values ----

struct Fixture {
    DwarfBuilder builder;
    DWARFInfoDB db;
    ReadResult Read(uint32_t unitOffset = 0) {
        // Install comes first on each call, so the builder's sections must be complete by then. A
        // second call reads the same bytes again.
        builder.Install(db);
        return ReadWithoutLoader(db, builder, unitOffset);
    }
};

TEST(DwarfAttributes, HighPcAsLengthOrAddressAndBeforeLowPc) {
    Fixture f;
    auto& b = f.builder;
    const uint32_t unitCode = b.Abbrev(DW_TAG_compile_unit, true, {});
    const uint32_t asLength = b.Abbrev(DW_TAG_subprogram, false, {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
    const uint32_t asAddress = b.Abbrev(DW_TAG_subprogram, false, {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
    const uint32_t highFirst = b.Abbrev(DW_TAG_subprogram, false, {{DW_AT_high_pc, DW_FORM_data4}, {DW_AT_low_pc, DW_FORM_addr}});
    b.BeginUnit();
    b.Entry(unitCode);
    const uint32_t a = b.Entry(asLength);
    b.Addr(0x1000).U32(0x20);
    const uint32_t c = b.Entry(asAddress);
    b.Addr(0x1000);
    b.Addr(0x1020);
    const uint32_t d = b.Entry(highFirst);
    b.info.U32(0x20);
    b.Addr(0x1000);
    b.EndChildren();
    b.EndUnit();
    ReadResult r = f.Read();
    // The form decides how high_pc is taken: as data4 it is a length, 0x1000 + 0x20 = 0x1020, and
    // as addr it is the end itself. Both entries must come out the same.
    for (uint32_t at : {a, c}) {
        const auto& ranges = r.At(at)->GetAddressRanges();
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_EQ(ranges[0].begin, 0x1000u);
        EXPECT_EQ(ranges[0].end, 0x1020u);
        EXPECT_EQ(ranges[0].base, 0u);
        EXPECT_EQ(ranges[0].baseSelected, 0);
        EXPECT_TRUE(r.At(at)->HasAttribute(DW_AT_high_pc));
    }
    const auto& late = r.At(d)->addressRanges;
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].begin, 0x1000u);
    EXPECT_EQ(late[0].end, 0x20u);
}

TEST(DwarfAttributes, RangeListWithABaseSelection) {
    Fixture f;
    auto& b = f.builder;
    b.ranges.U32(0xdead); // the list starts at offset 4
    // Two plain pairs, a base selection (0xFFFFFFFF followed by the new base 0x8000), one more
    // pair and the closing 0, 0. The selection changes the pairs after it but is no range itself,
    // so three ranges remain.
    b.ranges.U32(0x10).U32(0x20).U32(0x30).U32(0x40).U32(0xFFFFFFFF).U32(0x8000).U32(0x50).U32(0x60).U32(0).U32(0);
    const uint32_t code = b.Abbrev(DW_TAG_lexical_block, false, {{DW_AT_ranges, DW_FORM_sec_offset}});
    b.BeginUnit();
    const uint32_t at = b.Entry(code);
    b.info.U32(4);
    b.EndUnit();
    ReadResult r = f.Read();
    NodeRef node = r.At(at);
    EXPECT_EQ(node->rangesOffset, 4u);
    const auto& ranges = node->GetAddressRanges();
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].begin, 0x10u);
    EXPECT_EQ(ranges[1].end, 0x40u);
    EXPECT_EQ(ranges[0].baseSelected, 0);
    EXPECT_EQ(ranges[2].begin, 0x50u); // stored as read, the base only recorded
    // A user of the range has to add the base: 0x8000 + 0x50 gives the real start 0x8050. The two
    // ranges before the selection are not touched by it.
    EXPECT_EQ(ranges[2].base, 0x8000u);
    EXPECT_EQ(ranges[2].baseSelected, 1);
}

TEST(DwarfAttributes, LocationBlocksAndRefusedForms) {
    Fixture f;
    auto& b = f.builder;
    const uint32_t exprloc = b.Abbrev(DW_TAG_variable, false, {{DW_AT_location, DW_FORM_exprloc}, {DW_AT_name, DW_FORM_string}});
    const uint32_t secOffset = b.Abbrev(DW_TAG_variable, false, {{DW_AT_location, DW_FORM_sec_offset}, {DW_AT_name, DW_FORM_string}});
    b.BeginUnit();
    const uint32_t a = b.Entry(exprloc);
    // The length 3 in one byte, then the three bytes of the expression. With the one-byte entry
    // code in front, the expression starts at a + 2.
    b.info.Uleb(3).Raw({0x91, 0x6c, 0x06}).Str("x");
    const uint32_t c = b.Entry(secOffset);
    b.info.U32(0x10).Str("y");
    b.EndUnit();
    testing::internal::CaptureStderr();
    ReadResult r = f.Read();
    const std::string messages = testing::internal::GetCapturedStderr();

    const LocationList& block = r.At(a)->GetLocation();
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0].begin, 0u);
    // A single expression has no address limits, so it is stored as one entry that spans
    // everything.
    EXPECT_EQ(block[0].end, ~0ull);
    EXPECT_EQ(block[0].expressionLength, 3u);
    EXPECT_EQ(block[0].expression, f.db.infoData.begin() + a + 2); // inside the section copy
    EXPECT_NE(FindLocationEntry(block, 0), nullptr);
    // The end of a list entry is normally exclusive, but an end of ~0 must include the very last
    // address as well.
    EXPECT_NE(FindLocationEntry(block, ~0ull), nullptr);
    EXPECT_STREQ(r.At(a)->GetName(), "x");

    EXPECT_TRUE(r.At(c)->GetLocation().empty());
    EXPECT_STREQ(r.At(c)->GetName(), "y"); // the refused value was skipped, not lost in
    // The presence bit says that the entry has the attribute, not that its value could be used:
    // the location list is empty all the same.
    EXPECT_TRUE(r.At(c)->HasAttribute(DW_AT_location));
    EXPECT_EQ(messages,
              "DWARFInfoTreeNode::ReadLocationValue: value for attribute DW_AT_location of tag DW_TAG_variable must "
              "be a block form or a constant form, form DW_FORM_sec_offset is not possible\n");
}

TEST(DwarfAttributes, StringsFromDebugStr) {
    Fixture f;
    auto& b = f.builder;
    // "first" and its terminator take 6 bytes, so "second" starts at offset 6 and the section is
    // 13 bytes long.
    b.str.Str("first").Str("second");
    const uint32_t code = b.Abbrev(DW_TAG_variable, false, {{DW_AT_name, DW_FORM_strp}, {DW_AT_linkage_name, DW_FORM_strp}});
    const uint32_t shortCode = b.Abbrev(DW_TAG_base_type, false, {{DW_AT_name, DW_FORM_strp}});
    b.BeginUnit();
    const uint32_t a = b.Entry(code);
    // Offset 13 is one past the last byte, the smallest offset that must be refused.
    b.info.U32(6).U32(b.str.size()); // "second", then exactly the section's length
    const uint32_t c = b.Entry(shortCode);
    // DW_FORM_strp needs four bytes. This has to be the last entry, so that the unit ends after
    // two.
    b.info.Raw({0x01, 0x00}); // two bytes before the unit's end
    b.EndUnit();
    ReadResult r = f.Read();
    EXPECT_STREQ(r.At(a)->GetName(), "second");
    // The name points straight into the database's section data and is no copy, so it is valid
    // just as long as that data is.
    EXPECT_EQ(r.At(a)->GetName(), reinterpret_cast<const char*>(f.db.strData.begin() + 6));
    // A bad offset gives a readable text in place of the name, not null, so callers can print the
    // result without a check.
    EXPECT_STREQ(r.At(a)->GetLinkageName(), "(pointer into .debug_str out of range)");
    EXPECT_STREQ(r.At(c)->GetName(), "(insufficient data in .debug_info for string)");
}

TEST(DwarfAttributes, ConstantValuesOfVariablesAndEnumerators) {
    Fixture f;
    auto& b = f.builder;
    const uint32_t block = b.Abbrev(DW_TAG_variable, false, {{DW_AT_const_value, DW_FORM_block1}});
    const uint32_t text = b.Abbrev(DW_TAG_variable, false, {{DW_AT_const_value, DW_FORM_string}, {DW_AT_external, DW_FORM_flag_present}});
    const uint32_t wide = b.Abbrev(DW_TAG_enumerator, false, {{DW_AT_const_value, DW_FORM_data8}});
    const uint32_t negative = b.Abbrev(DW_TAG_enumerator, false, {{DW_AT_const_value, DW_FORM_sdata}});
    b.BeginUnit();
    const uint32_t a = b.Entry(block);
    // A block counts as an integer when it is 1, 2, 4 or 8 bytes long. Three bytes are refused
    // with a message, and the value stays 0.
    b.info.U8(3).Raw({1, 2, 3});
    const uint32_t c = b.Entry(text);
    // DW_FORM_flag_present takes no bytes in the entry, so the next entry begins right after the
    // string's terminator.
    b.info.Str("hello");
    const uint32_t d = b.Entry(wide);
    // Needs more than 32 bits, so a value cut to an int on the way would show.
    b.info.U64(0x123456789abcdefull);
    const uint32_t e = b.Entry(negative);
    // Written as the single byte 0x7b; the reader has to extend the sign to get -5 and not 123.
    b.info.Sleb(-5);
    b.EndUnit();
    testing::internal::CaptureStderr();
    ReadResult r = f.Read();
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.At(a)->GetConstValue(), 0);
    EXPECT_EQ(messages,
              "DWARFInfoTreeNode::ReadIntValue: value for attribute DW_AT_const_value of tag DW_TAG_variable is of "
              "from DW_FORM_block1 but block length (3) is not 1,2,4 or 8\n");
    EXPECT_STREQ(r.At(c)->GetConstValueString(), "hello");
    EXPECT_TRUE(r.At(c)->IsExternal());
    EXPECT_EQ(r.At(d)->GetConstValue(), 0x123456789abcdefll);
    EXPECT_EQ(r.At(e)->GetConstValue(), -5);
}

TEST(DwarfAttributes, ReferencesAreUnitRelativeOrSectionOffsets) {
    // Each form writes 0x2d; the unit forms count from the unit's start (0x100), ref_addr from the
    // section's.  A second entry after each checks that the value's width was consumed.
    const struct {
        uint32_t form;
        unsigned width; // 0: ULEB128
        uint32_t target;
        bool refAddr;
    } cases[] = {
        {DW_FORM_ref1, 1, 0x12d, false},     {DW_FORM_ref2, 2, 0x12d, false},
        {DW_FORM_ref4, 4, 0x12d, false},     {DW_FORM_ref8, 8, 0x12d, false},
        {DW_FORM_ref_udata, 0, 0x12d, false}, {DW_FORM_ref_addr, 4, 0x2d, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto& b = f.builder;
        // With a unit at 0, offsets in the unit and in the section would be equal and the two
        // kinds of reference could not be told apart.
        for (int i = 0; i < 0x100; ++i) b.info.U8(0); // the unit starts at 0x100
        const uint32_t code = b.Abbrev(DW_TAG_variable, false, {{DW_AT_type, c.form}});
        const uint32_t after = b.Abbrev(DW_TAG_variable, false, {{DW_AT_type, DW_FORM_ref4}});
        const uint32_t unit = b.BeginUnit();
        ASSERT_EQ(unit, 0x100u);
        const uint32_t a = b.Entry(code);
        // The ULEB128 case has one byte more than it needs: 0xad is 0x2d with the continuation
        // bit, and 0x00 adds nothing. A reader that stopped after one byte would take the 0x00 for
        // a null entry.
        if (c.width)
            b.info.Fixed(0x2d, c.width);
        else
            b.info.Raw({0xad, 0x00}); // 0x2d in two bytes
        const uint32_t next = b.Entry(after);
        b.info.U32(0x30);
        b.EndUnit();
        ReadResult r = f.Read(unit);
        // Resolving does not empty the list. The unit ends before 0x12d, so no entry lies at any
        // of the targets and the type fields stay empty; the test looks at the recorded offsets
        // instead.
        ASSERT_EQ(r.context.pendingReferences.size(), 2u) << c.form;
        EXPECT_EQ(r.context.pendingReferences[0].targetOffset, c.target) << c.form;
        // The address of the node's own type field, which the loop in ReadWithoutLoader fills once
        // the target is known.
        EXPECT_EQ(r.context.pendingReferences[0].field, &r.At(a)->type) << c.form;
        EXPECT_EQ((r.At(a)->nodeFlags & DWARFInfoTreeNode::kRefAddrUsed) != 0, c.refAddr) << c.form;
        // 0x100 + 0x30. This comes out right if the first value was consumed with its exact width,
        // since the second entry starts directly behind it.
        EXPECT_EQ(r.context.pendingReferences[1].targetOffset, 0x130u) << c.form;
        EXPECT_EQ(r.context.pendingReferences[1].field, &r.At(next)->type) << c.form;
    }
}

TEST(DwarfAttributes, VendorAttributeSkippedByItsForm) {
    Fixture f;
    auto& b = f.builder;
    const uint32_t code = b.Abbrev(DW_TAG_variable, false,
                                   {{0x2116, DW_FORM_flag}, {0x2117, DW_FORM_block2}, {0x2118, DW_FORM_ref_sig8},
                                    {0x2119, DW_FORM_indirect}, {DW_AT_name, DW_FORM_string}});
    b.BeginUnit();
    const uint32_t at = b.Entry(code);
    // One byte for the flag, a two-byte length with three bytes of block, and eight bytes of
    // signature. None of them is stored, but all have to be stepped over.
    b.info.U8(1).U16(3).Raw({9, 9, 9}).U64(0x1122334455667788ull);
    b.info.Uleb(DW_FORM_data2).U16(0xffff); // an indirect form names the form in the entry
    b.info.Str("after");
    b.EndUnit();
    ReadResult r = f.Read();
    NodeRef node = r.At(at);
    // The name is last in the entry, so it reads correctly when the four values before it were
    // skipped by their exact sizes.
    EXPECT_STREQ(node->GetName(), "after");
    EXPECT_FALSE(node->HasAttribute(0x2116));
    // The whole word is compared, which shows that no skipped attribute left a bit behind.
    EXPECT_EQ(node->attributePresent[0], 1u << DW_AT_name);
    EXPECT_EQ(node->attributePresent[1] | node->attributePresent[2], 0u);
}

TEST(DwarfAttributes, LocationListsWithABaseSelection) {
    Fixture f;
    auto& b = f.builder;
    b.loc.U32(0); // the list starts at offset 4
    // An entry is begin and end (4 bytes each), a 2-byte length and the expression. The first
    // expression therefore starts 10 bytes into the list, at 4 + 10 in the section.
    b.loc.U32(0x10).U32(0x20).U16(2).Raw({0x50, 0x93});
    // Selects base 0x1000 for what follows and adds no entry to the list.
    b.loc.U32(0xFFFFFFFF).U32(0x1000);
    // Begin 0 does not end the list; it takes 0 in both fields, as in the next line.
    b.loc.U32(0x0).U32(0x8).U16(1).Raw({0x51});
    b.loc.U32(0).U32(0);
    const uint32_t code = b.Abbrev(DW_TAG_formal_parameter, false, {{DW_AT_location, DW_FORM_data4}});
    b.BeginUnit();
    const uint32_t at = b.Entry(code);
    b.info.U32(4);
    b.EndUnit();
    ReadResult r = f.Read();
    NodeRef node = r.At(at);
    EXPECT_EQ(node->locationListOffset, 4u);
    const LocationList& list = node->GetLocation();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].expressionLength, 2u);
    EXPECT_EQ(list[0].expression, f.db.locData.begin() + 4 + 10);
    EXPECT_EQ(list[0].baseSelected, 0);
    EXPECT_EQ(list[1].base, 0x1000u);
    EXPECT_EQ(list[1].baseSelected, 1);
    // 0x15 lies in 0x10 to 0x20, which has no base. 0x1004 lies in 0x1000 to 0x1008, the second
    // entry after its base is added.
    EXPECT_EQ(FindLocationEntry(list, 0x15), &list[0]);
    EXPECT_EQ(FindLocationEntry(list, 0x1004), &list[1]);
    // 0x4 would match the second entry if its base were ignored, and 0x1008 is its exclusive end.
    EXPECT_EQ(FindLocationEntry(list, 0x4), nullptr);
    EXPECT_EQ(FindLocationEntry(list, 0x1008), nullptr);

    // The unit's base address, recorded without a selection, counts as well.
    LocationList fromUnit{{0x10, 0x20, 0x1000, 0, nullptr, 0}};
    EXPECT_EQ(FindLocationEntry(fromUnit, 0x10), nullptr);
    EXPECT_EQ(FindLocationEntry(fromUnit, 0x1010), &fromUnit[0]);
}

TEST(DwarfAttributes, ShortValuesAtTheUnitEndAreRefusedNotOverread) {
    const struct {
        uint32_t attribute;
        uint32_t form;
        const char* message;
    } cases[] = {
        {DW_AT_byte_size, DW_FORM_data4,
         "DWARFInfoTreeNode::ReadIntValue: too few data bytes available for value of attribute DW_AT_byte_size of "
         "tag DW_TAG_base_type for form DW_FORM_data4\n"},
        {DW_AT_name, DW_FORM_data1,
         "DWARFInfoTreeNode::ReadStringValue: value for attribute DW_AT_name of tag DW_TAG_base_type must be of form "
         "string or strp, form DW_FORM_data1 is not possible\n"},
        {DW_AT_type, DW_FORM_data1,
         "DWARFInfoTreeNode::ReadReferenceValue: value for attribute DW_AT_type of tag DW_TAG_base_type must be of "
         "form ref[1248], ref_addr or ref_udata, form DW_FORM_data1 is not possible\n"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto& b = f.builder;
        const uint32_t code = b.Abbrev(DW_TAG_base_type, false, {{c.attribute, c.form}});
        b.BeginUnit();
        b.Entry(code);
        // Two bytes are too few for data4, which gives the first message. They are enough for
        // data1, so the other two cases are refused for their form and not for a lack of data.
        b.info.U16(0x0101);
        b.EndUnit();
        testing::internal::CaptureStderr();
        f.Read();
        const std::string messages = testing::internal::GetCapturedStderr();
        // Just the first line is compared, because after a data1 value one byte is left over and
        // is read as a further entry code. If there was no message, npos + 1 wraps to 0 and the
        // comparison fails on an empty string.
        EXPECT_EQ(messages.substr(0, messages.find('\n') + 1), c.message);
    }
}

// A reader's message is given once per kind and form for an image: three entries with the same
// misfit form give one line, another form its own; a new load gives them again.
TEST(DwarfAttributes, EachKindOfMessageOncePerImage) {
    Fixture f;
    auto& b = f.builder;
    const uint32_t asString = b.Abbrev(DW_TAG_variable, false, {{DW_AT_name, DW_FORM_data1}});
    const uint32_t asOther = b.Abbrev(DW_TAG_variable, false, {{DW_AT_name, DW_FORM_data2}});
    b.BeginUnit();
    for (int i = 0; i < 3; ++i) b.Entry(asString), b.info.U8(1);
    b.Entry(asOther);
    b.info.U16(1);
    b.EndUnit();
    // Reads the whole unit again and returns the number of lines printed; the nodes themselves are
    // dropped.
    auto messages = [&] {
        testing::internal::CaptureStderr();
        f.Read();
        const std::string text = testing::internal::GetCapturedStderr();
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_EQ(messages(), 2);
    // Installing the same sections again does not make the database forget which messages it gave.
    EXPECT_EQ(messages(), 0); // the same image read again
    // Clear is what resets them. The next Read installs the sections again, so the unit is there
    // once more.
    f.db.Clear();
    EXPECT_EQ(messages(), 2);
}

// ---- queries ----

template <class T>
T& As(const NodeRef& node) {
    // The cast is not checked: the node must come from the factory with the tag that belongs to T,
    // as Make creates it.
    return static_cast<T&>(*node);
}

// For nodes that no section describes. Without an offset, a unit made this way is never shared
// through the index.
NodeRef Make(DWARFInfoDB& db, uint32_t tag) {
    NodeRef node = db.CreateNode(tag, DWARFInfoDB::kNoOffset);
    node->tag = static_cast<int32_t>(tag);
    return node;
}

TEST(DwarfQueries, NamesAndDeclarationsComeFromTheOriginOneHopOnly) {
    DWARFInfoDB db;
    NodeRef origin = Make(db, DW_TAG_subprogram);
    origin->name = "abstract";
    origin->declLine = 7;
    origin->MarkAttribute(DW_AT_name);
    origin->MarkAttribute(DW_AT_decl_line);
    NodeRef inlined = Make(db, DW_TAG_inlined_subroutine);
    inlined->abstractOrigin = origin;
    inlined->MarkAttribute(DW_AT_abstract_origin);
    // The inlined node has no name or line of its own, so both answers come from the origin.
    EXPECT_STREQ(inlined->GetName(), "abstract");
    EXPECT_EQ(inlined->GetDeclLine(), 7);
    EXPECT_EQ(inlined->GetAbstractOrigin(), origin.get());

    NodeRef named = Make(db, DW_TAG_subprogram);
    named->name = "own";
    named->MarkAttribute(DW_AT_name);
    // The origin is set here too, but a name the node has itself takes precedence.
    named->abstractOrigin = origin;
    EXPECT_STREQ(named->GetName(), "own");

    NodeRef middle = Make(db, DW_TAG_subprogram);
    middle->abstractOrigin = origin;
    NodeRef outer = Make(db, DW_TAG_inlined_subroutine);
    outer->abstractOrigin = middle;
    EXPECT_STREQ(outer->GetName(), ""); // the middle node's empty name, no second hop
    EXPECT_EQ(outer->GetDeclLine(), -1);
    outer->abstractOrigin.reset();
    middle->abstractOrigin.reset();
    named->abstractOrigin.reset();
    inlined->abstractOrigin.reset();
}

TEST(DwarfQueries, ClassFieldsFollowOnlyAnOriginOfTheSameClass) {
    DWARFInfoDB db;
    static const uint8_t expression[] = {0x56};
    const LocationList list{{0, ~0ull, 0, 0, expression, 1}};

    NodeRef abstractFunction = Make(db, DW_TAG_subprogram);
    As<TreeNode_DW_TAG_subprogram>(abstractFunction).frameBase = list;
    abstractFunction->MarkAttribute(DW_AT_frame_base);
    NodeRef concrete = Make(db, DW_TAG_subprogram);
    concrete->abstractOrigin = abstractFunction;
    // The addresses are compared: the answer is the origin's list itself and not a copy, so it
    // lives as long as the origin does. GetOwnFrameBase does not look there and stays empty.
    EXPECT_EQ(&concrete->GetFrameBase(), &As<TreeNode_DW_TAG_subprogram>(abstractFunction).frameBase);
    EXPECT_TRUE(concrete->GetOwnFrameBase().empty());

    NodeRef parameter = Make(db, DW_TAG_formal_parameter);
    As<TreeNode_DW_TAG_formal_parameter>(parameter).location = list;
    parameter->MarkAttribute(DW_AT_location);
    NodeRef variable = Make(db, DW_TAG_variable);
    // The origin does have a location, but it is a parameter and not a variable. Reading it as a
    // variable would use the wrong class layout, so the variable must answer with its own empty
    // list.
    variable->abstractOrigin = parameter;
    EXPECT_TRUE(variable->GetLocation().empty());
    EXPECT_EQ(&variable->GetLocation(), &As<TreeNode_DW_TAG_variable>(variable).location);

    concrete->abstractOrigin.reset();
    variable->abstractOrigin.reset();
}

TEST(DwarfQueries, RangesComeFromTheOriginWhenTheNodeHasNone) {
    DWARFInfoDB db;
    NodeRef origin = Make(db, DW_TAG_subprogram);
    origin->addressRanges = {{0x100, 0x200, 0, 0}};
    NodeRef node = Make(db, DW_TAG_subprogram);
    node->abstractOrigin = origin;
    EXPECT_EQ(&node->GetAddressRanges(), &origin->addressRanges);
    // Once the node has ranges of its own the origin is no longer asked, although the link to it
    // is still in place.
    node->SetAddressRanges({{0x300, 0x310, 0, 0}});
    ASSERT_EQ(node->GetAddressRanges().size(), 1u);
    EXPECT_EQ(node->GetAddressRanges()[0].begin, 0x300u);
    node->SetAddressRanges(node->addressRanges); // its own list: unchanged
    ASSERT_EQ(node->addressRanges.size(), 1u);
    EXPECT_EQ(node->addressRanges[0].end, 0x310u);
    node->abstractOrigin.reset();
}

TEST(DwarfQueries, ValuesOfEnumeratorsMembersAndPlainNodes) {
    DWARFInfoDB db;
    NodeRef enumerator = Make(db, DW_TAG_enumerator);
    // Wider than 32 bits, so both the field and the getter must keep 64.
    As<TreeNode_DW_TAG_enumerator>(enumerator).constValue = 0x1122334455667788ll;
    EXPECT_EQ(enumerator->GetConstValue(), 0x1122334455667788ll);
    NodeRef constant = Make(db, 0x27 /* DW_TAG_constant */);
    EXPECT_EQ(constant->GetConstValue(), 0);
    NodeRef member = Make(db, DW_TAG_member);
    EXPECT_EQ(member->GetBitOffset(), -1);
    EXPECT_EQ(constant->GetBitOffset(), 0);
}

TEST(DwarfQueries, SpecificationIsACountedReference) {
    DWARFInfoDB db;
    NodeRef declaration = Make(db, DW_TAG_structure_type);
    NodeRef definition = Make(db, DW_TAG_structure_type);
    As<TreeNode_DW_TAG_structure_type>(definition).specification = declaration;
    definition->MarkAttribute(DW_AT_specification);
    // One count for the local handle and one for the specification field.
    EXPECT_EQ(declaration->refCount, 2);
    {
        // The getter returns a counted handle by value, so the declaration cannot die while the
        // caller holds it. The third count goes away at the end of the block.
        NodeRef specification = definition->GetSpecification();
        EXPECT_EQ(specification.get(), declaration.get());
        EXPECT_EQ(declaration->refCount, 3);
    }
    EXPECT_EQ(declaration->refCount, 2);

    // A structure takes only a structure's specification from its origin.
    NodeRef unionNode = Make(db, DW_TAG_union_type);
    // The origin has a specification, but it is a structure and this node is a union, so the
    // answer stays empty. The structure below has the same origin and gets it.
    unionNode->abstractOrigin = definition;
    EXPECT_FALSE(unionNode->GetSpecification());
    NodeRef structure = Make(db, DW_TAG_structure_type);
    structure->abstractOrigin = definition;
    EXPECT_EQ(structure->GetSpecification().get(), declaration.get());
}

} // namespace

/*
 * Turns the attribute bytes of DWARF entries into node fields and answers queries on them.
 * NewTreeNode picks a class by tag; ReadEntryAttribute then calls its ReadAttribute, which passes
 * what it has no field for to the common reader and finally to SkipAttribute. The readers share a
 * cursor that must end up just behind each value, and a context in which references wait as
 * offsets for later resolution. Strings and expressions remain pointers into the section copies.
 * Many getters fall back one hop to the abstract origin, guided by presence marks. Links between
 * nodes are counted, so cycles have to be cut through DropReferences.
 */
#include "debuginfo/dwarf_info_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include "debuginfo/dwarf_info_db.h"
#include "debuginfo/dwarf_names.h"

namespace DebugInfoDB {

namespace {

// Unreadable strings give one of these texts instead of null, so that callers can print or compare
// the result without a test.
const char kInsufficientString[] = "(insufficient data in .debug_info for string)";
const char kStrOutOfRange[] = "(pointer into .debug_str out of range)";

// Gives 0 for a cursor beyond the end too, which happens: an inline string may run past its unit.
// The plain difference would then become a huge unsigned number and pass every room test.
size_t Remaining(ByteCursor cursor, const uint8_t* end) {
    return cursor < end ? static_cast<size_t>(end - cursor) : 0;
}

bool IsBlockForm(uint32_t form) {
    return form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 || form == DW_FORM_block ||
           form == DW_FORM_exprloc;
}

// These are the forms ReadLocationValue accepts as the offset of a list in `.debug_loc`; with a
// block form the location is the expression itself.
bool IsConstantForm(uint32_t form) {
    switch (form) {
    case DW_FORM_addr:
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_flag:
    case DW_FORM_sdata:
    case DW_FORM_udata:
        return true;
    default:
        return false;
    }
}

// The length field of a block form; false when it does not fit before `end` (nothing consumed).
bool ReadBlockLength(uint32_t form, ByteCursor& cursor, const uint8_t* end, bool bigEndian, uint64_t& length) {
    // Kept to recognise a failed read: the readers leave the cursor in place when nothing could be
    // read.
    const ByteCursor start = cursor;
    switch (form) {
    case DW_FORM_block1:
        length = readSized(cursor, end, bigEndian, 1);
        break;
    case DW_FORM_block2:
        length = readSized(cursor, end, bigEndian, 2);
        break;
    case DW_FORM_block4:
        length = readSized(cursor, end, bigEndian, 4);
        break;
    default: // block, exprloc
        length = readULEB128(cursor, end);
        break;
    }
    // Length 0 is set along with the false result, so callers may ignore the result and add the
    // length to the cursor anyway.
    if (cursor == start) {
        length = 0;
        return false;
    }
    // A length that claims more than is left is cut to the rest, which keeps `cursor += length`
    // inside the unit: a block of 200 bytes with 12 left becomes one of 12.
    if (length > Remaining(cursor, end)) length = Remaining(cursor, end);
    return true;
}

// 0 stands for a form without a width of its own here. DW_FORM_addr is among those, since its
// width depends on the image.
unsigned FixedWidth(uint32_t form) {
    switch (form) {
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
        return 1;
    case DW_FORM_data2:
    case DW_FORM_ref2:
        return 2;
    case DW_FORM_data4:
    case DW_FORM_sec_offset:
    case DW_FORM_ref4:
        return 4;
    case DW_FORM_data8:
    case DW_FORM_ref8:
        return 8;
    default:
        return 0;
    }
}

// The marker is an address with all bits set, so it depends on the address size; for sizes other
// than 4 and 8 no entry counts as one.
bool IsBaseSelection(uint64_t begin, int addressSize) {
    return (addressSize == 4 && begin == 0xFFFFFFFFull) || (addressSize == 8 && begin == ~0ull);
}

// Lets the readers treat a node without a database and a database without that section alike: both
// give null.
const SectionCopy* Section(const DWARFInfoDB* database, SectionCopy DWARFInfoDB::*section) {
    return database && (database->*section).present() ? &(database->*section) : nullptr;
}

// Fallback to the abstract origin for the fields every node has: the own field when the entry
// carried the attribute, else the origin's field as stored (one hop), else the own field.
template <class T>
const T& CommonField(const DWARFInfoTreeNode* node, uint32_t attribute, T DWARFInfoTreeNode::*field) {
    // The presence mark decides, not the value, so an entry that explicitly says 0 keeps its 0
    // even when the origin says otherwise. The result refers into one of the two nodes and is
    // valid as long as that node.
    if (!node->HasAttribute(attribute) && node->abstractOrigin) return node->abstractOrigin.get()->*field;
    return node->*field;
}

// The same for class fields: the origin counts only when it is of the node's own class.
template <class C, class T>
const T& ClassField(const C* node, uint32_t attribute, T C::*field) {
    if (!node->HasAttribute(attribute)) {
        const DWARFInfoTreeNode* origin = node->abstractOrigin.get();
        // typeid compares the actual classes, which is what makes the static_cast below valid. An
        // origin of another class is passed over even if it has a field of the same name.
        if (origin && typeid(*origin) == typeid(*node)) return static_cast<const C*>(origin)->*field;
    }
    return node->*field;
}

// Changes one bit and keeps the others, so attributes that share a flag byte can be read in any
// order.
void SetBit(uint8_t& flags, uint8_t bit, uint64_t value) {
    flags = value ? (flags | bit) : (flags & ~bit);
}

// Keeps the low 32 bits as a signed number: 0xFFFFFFFF becomes -1, while 0xFF read from a one-byte
// form stays 255.
int32_t Low32(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

} // namespace

// Returns the first entry that covers the address, or null. Begin is inclusive and end exclusive,
// both counted from the entry's base: base 0x2000 with 0x10 and 0x20 covers 0x2010 to 0x201f.
const LocationEntry* FindLocationEntry(const LocationList& list, uint64_t address) {
    for (const LocationEntry& entry : list) {
        // List entries count from their base: the unit's, or one the list selected.
        if (entry.base + entry.begin <= address && address < entry.base + entry.end) return &entry;
        // An expression read from a block holds everywhere, including address ~0, which the
        // exclusive end above leaves out. Entries behind a base selection do not qualify.
        if (entry.begin == 0 && entry.end == ~0ull && !entry.baseSelected) return &entry;
    }
    return nullptr;
}

// ---- presence marks ----

void DWARFInfoTreeNode::MarkAttribute(uint32_t attribute) {
    // The marks are 96 bits in three words, and both linkage name codes lie beyond them, so they
    // are folded onto bit 95. DW_AT_type, 0x49 or 73, lands in word 2, bit 9. Other codes from 96
    // up leave no mark, and HasAttribute answers false for them.
    if (attribute == DW_AT_linkage_name || attribute == DW_AT_MIPS_linkage_name) attribute = 95;
    if (attribute < 96) attributePresent[attribute / 32] |= 1u << (attribute % 32);
}

bool DWARFInfoTreeNode::HasAttribute(uint32_t attribute) const {
    // Has to fold the same codes as MarkAttribute, or a linkage name that was read would seem
    // absent.
    if (attribute == DW_AT_linkage_name || attribute == DW_AT_MIPS_linkage_name) attribute = 95;
    return attribute < 96 && (attributePresent[attribute / 32] & (1u << (attribute % 32))) != 0;
}

bool DWARFInfoTreeNode::bigEndian() const {
    return database && database->bigEndian();
}

bool DWARFInfoTreeNode::FirstReport(unsigned message, uint32_t form) const {
    // The message number goes in the upper 32 bits and the form in the lower, so each pair is
    // reported once until the next load or Clear. A node without a database has nowhere to
    // remember this and reports each time.
    return !database || database->FirstReport((uint64_t(message) << 32) | form);
}

// ---- value readers ----

const char* DWARFInfoTreeNode::ReadStringValue(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                               UnitReadContext& context) {
    if (form == DW_FORM_string) {
        const char* text = reinterpret_cast<const char*>(cursor);
        // At the end of the data nothing is consumed and the cursor itself is returned, without a
        // scan.
        if (cursor >= context.dataEnd) return text;
        // Unbounded by the unit: the zero bytes after the section copy end the scan.
        cursor += std::strlen(text) + 1;
        return text;
    }
    if (form == DW_FORM_strp) {
        if (Remaining(cursor, context.dataEnd) < 4) {
            // A cut offset uses up the rest of the data, so that no later attribute is read from
            // its leftover bytes.
            if (cursor < context.dataEnd) cursor = context.dataEnd;
            return kInsufficientString;
        }
        const uint32_t stringOffset = readU32(cursor, bigEndian());
        const SectionCopy* str = Section(database, &DWARFInfoDB::strData);
        // The offset has to lie inside the section, not its padding. A last string without a
        // terminator still ends, at the zero bytes behind the copy. The result points into that
        // copy; the text is not duplicated.
        if (!str || stringOffset >= str->size()) return kStrOutOfRange;
        return reinterpret_cast<const char*>(str->begin() + stringOffset);
    }
    // Nothing is consumed for a form that cannot hold a string; ReadEntryAttribute notices this
    // and calls the common reader.
    if (FirstReport(1, form))
        std::fprintf(stderr,
                     "DWARFInfoTreeNode::ReadStringValue: value for attribute %s of tag %s must be of form string or "
                     "strp, form %s is not possible\n",
                     AttributeName(attribute).c_str(), TagName(tag).c_str(), FormName(form).c_str());
    return "";
}

uint64_t DWARFInfoTreeNode::ReadIntValue(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                         UnitReadContext& context) {
    const uint8_t* const end = context.dataEnd;
    // FixedWidth knows the reference forms too, but a reference is not a plain number: its width
    // is forced to 0 here so that it reaches the default case and is reported.
    const bool reference = form == DW_FORM_ref1 || form == DW_FORM_ref2 || form == DW_FORM_ref4 || form == DW_FORM_ref8;
    const unsigned width = form == DW_FORM_addr ? static_cast<unsigned>(addressSize > 0 ? addressSize : 0)
                                                : (reference ? 0 : FixedWidth(form));
    // DW_FORM_addr is named separately because its width is 0 when no address size is known; it
    // then reads as 0 here instead of being reported as an impossible form.
    if (width || form == DW_FORM_addr) {
        if (Remaining(cursor, end) < width) {
            if (FirstReport(2, form))
                std::fprintf(stderr,
                             "DWARFInfoTreeNode::ReadIntValue: too few data bytes available for value of attribute %s "
                             "of tag %s for form %s\n",
                             AttributeName(attribute).c_str(), TagName(tag).c_str(), FormName(form).c_str());
            return 0;
        }
        // An address size other than 1, 2, 4 or 8 reads as 0 and consumes nothing.
        const uint64_t value = readSized(cursor, end, bigEndian(), width);
        // Any nonzero flag byte becomes 1, so callers see the same value as for
        // DW_FORM_flag_present.
        return form == DW_FORM_flag ? (value != 0) : value;
    }
    switch (form) {
    case DW_FORM_sdata:
        return static_cast<uint64_t>(readSLEB128(cursor, end));
    case DW_FORM_udata:
        return readULEB128(cursor, end);
    case DW_FORM_flag_present:
        return 1;
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block: {
        uint64_t length = 0;
        ReadBlockLength(form, cursor, end, bigEndian(), length);
        // The cursor moves over the whole block before the value is looked at, so it ends up right
        // even if the length is refused. Little-endian, a block of the 2 bytes 34 12 gives 0x1234;
        // a block of 3 bytes is reported and gives 0.
        const ByteCursor block = cursor;
        cursor += length;
        if (length == 1 || length == 2 || length == 4 || length == 8) {
            ByteCursor valueCursor = block;
            return readSized(valueCursor, end, bigEndian(), static_cast<unsigned>(length));
        }
        if (FirstReport(3, form))
            std::fprintf(stderr,
                         "DWARFInfoTreeNode::ReadIntValue: value for attribute %s of tag %s is of from %s but block "
                         "length (%d) is not 1,2,4 or 8\n",
                         AttributeName(attribute).c_str(), TagName(tag).c_str(), FormName(form).c_str(),
                         static_cast<int>(length));
        return 0;
    }
    default:
        if (FirstReport(4, form))
            std::fprintf(stderr,
                         "DWARFInfoTreeNode::ReadIntValue: value for attribute %s of tag %s must be of form data[1248], "
                         "addr, flag or [su]data, or block/block[124] for blocksizes 1,2,4 or 8, form %s is not "
                         "possible\n",
                         AttributeName(attribute).c_str(), TagName(tag).c_str(), FormName(form).c_str());
        return 0;
    }
}

void DWARFInfoTreeNode::ReadReferenceValue(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                           UnitReadContext& context, NodeRef& field) {
    const uint8_t* const end = context.dataEnd;
    uint32_t target = 0;
    switch (form) {
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8: {
        const unsigned width = FixedWidth(form);
        // The value counts from the start of the unit header: a DW_FORM_ref4 of 0x2d in a unit at
        // 0x100 means the entry at 0x12d. With too few bytes the target stays 0 and is queued all
        // the same.
        if (Remaining(cursor, end) >= width)
            target = context.unitOffset + static_cast<uint32_t>(readSized(cursor, end, bigEndian(), width));
        break;
    }
    case DW_FORM_ref_udata:
        if (cursor < end) target = context.unitOffset + static_cast<uint32_t>(readULEB128(cursor, end));
        break;
    case DW_FORM_ref_addr: {
        // The width of this form depends on the DWARF version: version 2 uses the address size,
        // later ones the offset size. The context gives it, with the address size as fallback. The
        // value counts from the start of the section, so no unit offset is added.
        const unsigned width = context.refAddrSize ? context.refAddrSize : static_cast<unsigned>(addressSize);
        nodeFlags |= kRefAddrUsed;
        if (Remaining(cursor, end) >= width) target = static_cast<uint32_t>(readSized(cursor, end, bigEndian(), width));
        break;
    }
    default:
        if (FirstReport(5, form))
            std::fprintf(stderr,
                         "DWARFInfoTreeNode::ReadReferenceValue: value for attribute %s of tag %s must be of form "
                         "ref[1248], ref_addr or ref_udata, form %s is not possible\n",
                         AttributeName(attribute).c_str(), TagName(tag).c_str(), FormName(form).c_str());
        return;
    }
    // The target may lie further on and have no node yet, so its offset is queued with the address
    // of the field to fill. The field, and with it the node, must stay at that address until the
    // queue is worked off.
    context.pendingReferences.push_back({&field, target});
}

LocationList DWARFInfoTreeNode::ReadBlockValue(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                               UnitReadContext& context) {
    LocationEntry entry;
    // A single expression is stored as a list of one entry whose end is the highest address, so
    // FindLocationEntry and DumpLocation can treat it as valid everywhere.
    entry.end = ~0ull;
    if (!IsBlockForm(form)) {
        if (FirstReport(6, form))
            std::fprintf(stderr,
                         "DWARFInfoTreeNode::ReadBlockValue: value for attribute %s of tag %s must be of form block or "
                         "block[124], form %s is not possible\n",
                         AttributeName(attribute).c_str(), TagName(tag).c_str(), FormName(form).c_str());
        // The result has one entry with an empty expression, not an empty list, and nothing is
        // consumed.
        entry.expression = cursor;
        return LocationList{entry};
    }
    uint64_t length = 0;
    ReadBlockLength(form, cursor, context.dataEnd, bigEndian(), length);
    // The expression is not copied: the entry keeps a pointer into the section copy, and the
    // length was already cut to what the unit holds.
    entry.expression = cursor;
    entry.expressionLength = static_cast<uint32_t>(length);
    cursor += length;
    return LocationList{entry};
}

namespace {

// Range lists have no expressions; this empty overload lets ReadList compile for AddressRange,
// where `withExpressions` is false and it is not reached.
void SetExpression(AddressRange&, const uint8_t*, uint16_t) {}
void SetExpression(LocationEntry& entry, const uint8_t* expression, uint16_t length) {
    entry.expression = expression;
    entry.expressionLength = length;
}

// A range list of `.debug_ranges` or a location list of `.debug_loc`, read at `listOffset`.
template <class Entry>
std::vector<Entry> ReadList(const SectionCopy* section, uint64_t listOffset, int addressSize, bool bigEndian,
                            uint64_t base, bool withExpressions) {
    std::vector<Entry> list;
    if (!section || listOffset >= section->size()) return list;
    const uint8_t* const end = section->end();
    ByteCursor cursor = section->begin() + listOffset;
    const uint64_t width = addressSize > 0 ? static_cast<uint64_t>(addressSize) : 0;
    uint8_t selected = 0;
    // With an address size of 0 this test holds at any point, but both addresses then read as 0
    // and the end test below leaves the loop. A list without an end mark stops where the section
    // does.
    while (Remaining(cursor, end) >= 2 * width) {
        const uint64_t begin = readSized(cursor, end, bigEndian, static_cast<unsigned>(width));
        const uint64_t finish = readSized(cursor, end, bigEndian, static_cast<unsigned>(width));
        if (begin == 0 && finish == 0) break;
        // A selection makes no entry; it sets the base for those that follow, while earlier ones
        // keep the base passed in. With 4-byte addresses, FFFFFFFF 2000 and then 10 20 gives begin
        // 0x10, end 0x20 and base 0x2000. Addresses are stored unadded, so users have to add the
        // base.
        if (IsBaseSelection(begin, addressSize)) {
            base = finish;
            selected = 1;
            continue;
        }
        Entry entry;
        entry.begin = begin;
        entry.end = finish;
        entry.base = base;
        entry.baseSelected = selected;
        if (withExpressions) {
            // An entry whose expression is cut is dropped, and the complete ones before it are
            // returned.
            if (Remaining(cursor, end) < 2) break;
            const uint16_t length = readU16(cursor, bigEndian);
            if (Remaining(cursor, end) < length) break;
            SetExpression(entry, cursor, length);
            cursor += length;
        }
        list.push_back(entry);
    }
    return list;
}

} // namespace

LocationList DWARFInfoTreeNode::ReadLocationValue(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                                  UnitReadContext& context) {
    if (IsBlockForm(form)) return ReadBlockValue(attribute, form, cursor, context);
    if (IsConstantForm(form)) {
        const uint64_t listOffset = ReadIntValue(attribute, form, cursor, context);
        // The offset is kept beside the entries because the listing shows it in their place.
        locationListOffset = static_cast<uint32_t>(listOffset);
        return ReadList<LocationEntry>(Section(database, &DWARFInfoDB::locData), listOffset, addressSize,
                                       bigEndian(), context.unitBase, true);
    }
    if (FirstReport(7, form))
        std::fprintf(stderr,
                     "DWARFInfoTreeNode::ReadLocationValue: value for attribute %s of tag %s must be a block form or a "
                     "constant form, form %s is not possible\n",
                     AttributeName(attribute).c_str(), TagName(tag).c_str(), FormName(form).c_str());
    return LocationList();
}

void DWARFInfoTreeNode::SkipAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                      UnitReadContext& context) {
    const uint8_t* const end = context.dataEnd;
    // One byte is the width for the forms not listed below, DW_FORM_ref1 among them, so the cursor
    // still moves on for a form this reader does not know.
    size_t width = 1;
    switch (form) {
    case DW_FORM_addr:
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_flag:
    case DW_FORM_sdata:
    case DW_FORM_udata:
    case DW_FORM_sec_offset:
        // Called for its effect on the cursor; the value is dropped.
        ReadIntValue(attribute, form, cursor, context);
        return;
    case DW_FORM_ref_udata:
        readULEB128(cursor, end);
        return;
    case DW_FORM_string:
        ReadStringValue(attribute, form, cursor, context);
        return;
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block:
    case DW_FORM_exprloc: {
        uint64_t length = 0;
        ReadBlockLength(form, cursor, end, bigEndian(), length);
        cursor += length;
        return;
    }
    case DW_FORM_strp:
    case DW_FORM_ref4:
        width = 4;
        break;
    case DW_FORM_ref2:
        width = 2;
        break;
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
        width = 8;
        break;
    case DW_FORM_ref_addr:
        // Has to agree with the width ReadReferenceValue takes for this form, or the attributes
        // after a skipped reference would be read from the wrong place.
        width = context.refAddrSize ? context.refAddrSize : static_cast<size_t>(addressSize > 0 ? addressSize : 0);
        break;
    // Neither has bytes of its own to skip: the presence flag is all in the abbreviation, and the
    // form number behind an indirect one was read by ReadEntryAttribute.
    case DW_FORM_indirect:
    case DW_FORM_flag_present:
        return;
    default:
        break;
    }
    // A value cut by the unit's end ends the unit.
    cursor += std::min(width, Remaining(cursor, end));
}

// ---- the common reader ----

void DWARFInfoTreeNode::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                      UnitReadContext& context) {
    // Handles the attributes that every node has a field for. Class readers end up here for those
    // they do not know, and what is unknown here as well is stepped over.
    switch (attribute) {
    case DW_AT_name:
        name = ReadStringValue(attribute, form, cursor, context);
        break;
    case DW_AT_byte_size:
        byteSize = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_low_pc:
        SetLowPc(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_high_pc: {
        // In DW_FORM_addr the value is the end address; in a constant form it is a length and is
        // added to the begin already read: low 0x1000 with a DW_FORM_data4 of 0x20 ends at 0x1020.
        uint64_t value = ReadIntValue(attribute, form, cursor, context);
        if (addressRanges.empty()) {
            addressRanges.push_back({value, value, 0, 0});
        } else {
            if (form != DW_FORM_addr) value += addressRanges[0].begin;
            addressRanges[0].end = value;
        }
        break;
    }
    case DW_AT_visibility:
        visibility = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_start_scope:
        startScope = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_abstract_origin:
        // The field is still null after this call; it is filled when the pending references are
        // resolved.
        ReadReferenceValue(attribute, form, cursor, context, abstractOrigin);
        break;
    case DW_AT_accessibility:
        accessibility = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_decl_column:
        declColumn = static_cast<uint16_t>(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_decl_file:
        declFile = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_decl_line:
        declLine = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_declaration:
        declaration = ReadIntValue(attribute, form, cursor, context) != 0;
        break;
    case DW_AT_type:
        ReadReferenceValue(attribute, form, cursor, context, type);
        break;
    case DW_AT_ranges: {
        // The list replaces any range made from DW_AT_low_pc before. An absent section or an
        // offset beyond it leaves the node without ranges.
        const uint64_t listOffset = ReadIntValue(attribute, form, cursor, context);
        rangesOffset = static_cast<uint32_t>(listOffset);
        addressRanges = ReadList<AddressRange>(Section(database, &DWARFInfoDB::rangesData), listOffset, addressSize,
                                               bigEndian(), context.unitBase, false);
        break;
    }
    default:
        SkipAttribute(attribute, form, cursor, context);
        break;
    }
}

void ReadEntryAttribute(DWARFInfoTreeNode& node, uint32_t attribute, uint32_t form, ByteCursor& cursor,
                        UnitReadContext& context) {
    // With DW_FORM_indirect the real form stands in front of the value. It is read before `before`
    // is taken, so its bytes do not pass for a consumed value.
    if (form == DW_FORM_indirect) form = static_cast<uint32_t>(readULEB128(cursor, context.dataEnd));
    const ByteCursor before = cursor;
    node.ReadAttribute(attribute, form, cursor, context);
    // A cursor that stayed put means that the class reader could not use the form. The qualified
    // call bypasses the virtual reader, and for a class attribute it ends in SkipAttribute:
    // DW_AT_upper_bound in DW_FORM_ref4 gives 0, and then its 4 bytes are skipped.
    // DW_FORM_flag_present comes here as well, having no bytes, and the repeat changes nothing.
    if (cursor == before) node.DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
    // The mark is set even if the value could not be used; it says that the entry carried the
    // attribute.
    node.MarkAttribute(attribute);
}

// ---- class readers ----

void TreeNode_DW_TAG_compile_unit::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                                 UnitReadContext& context) {
    switch (attribute) {
    case DW_AT_stmt_list:
        stmtList = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_language:
        language = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_comp_dir:
        compDir = ReadStringValue(attribute, form, cursor, context);
        break;
    case DW_AT_producer:
        producer = ReadStringValue(attribute, form, cursor, context);
        break;
    case DW_AT_macro_info:
        macroInfo = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_low_pc:
        // The address is kept on its own as well as in the first range, so a DW_AT_ranges read
        // afterwards, which replaces the ranges, does not lose it.
        lowPc = ReadIntValue(attribute, form, cursor, context);
        SetLowPc(lowPc);
        break;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
        break;
    }
}

void TreeNode_DW_TAG_base_type::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                              UnitReadContext& context) {
    switch (attribute) {
    case DW_AT_bit_offset:
        bitOffset = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_bit_size:
        bitSize = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_encoding:
        encoding = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
        break;
    }
}

void TreeNode_DW_TAG_enumerator::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                               UnitReadContext& context) {
    // The form decides on the sign: DW_FORM_data1 with 0xff gives 255, DW_FORM_sdata with 0x7f
    // gives -1. Extending from the enumeration's width is left to FindEnumeratorValue.
    if (attribute == DW_AT_const_value)
        constValue = static_cast<int64_t>(ReadIntValue(attribute, form, cursor, context));
    else
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void TreeNode_DW_TAG_array_type::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                               UnitReadContext& context) {
    if (attribute == DW_AT_stride_size)
        strideSize = Low32(ReadIntValue(attribute, form, cursor, context));
    else
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void TreeNode_DW_TAG_subrange_type::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                                  UnitReadContext& context) {
    if (attribute == DW_AT_upper_bound)
        upperBound = Low32(ReadIntValue(attribute, form, cursor, context));
    else
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void TreeNode_DW_TAG_subroutine_type::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                                    UnitReadContext& context) {
    if (attribute == DW_AT_prototyped)
        prototyped = ReadIntValue(attribute, form, cursor, context) != 0;
    else
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void CompositeTypeNode::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                      UnitReadContext& context) {
    // The two links are handed over as fields, not values, since they are filled after the unit's
    // entries have been read.
    if (attribute == DW_AT_containing_type)
        ReadReferenceValue(attribute, form, cursor, context, containingType);
    else if (attribute == DW_AT_specification)
        ReadReferenceValue(attribute, form, cursor, context, specification);
    else
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void TreeNode_DW_TAG_member::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                           UnitReadContext& context) {
    switch (attribute) {
    case DW_AT_bit_offset:
        bitOffset = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_bit_size:
        bitSize = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_artificial:
        artificial = ReadIntValue(attribute, form, cursor, context) != 0;
        break;
    case DW_AT_data_member_location:
        // An expression and a location list arrive in the same field; a plain constant here is
        // taken as an offset into `.debug_loc`.
        dataMemberLocation = ReadLocationValue(attribute, form, cursor, context);
        break;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
        break;
    }
}

void TreeNode_DW_TAG_inheritance::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                                UnitReadContext& context) {
    if (attribute == DW_AT_data_member_location)
        dataMemberLocation = ReadLocationValue(attribute, form, cursor, context);
    else if (attribute == DW_AT_virtuality)
        virtuality = Low32(ReadIntValue(attribute, form, cursor, context));
    else
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void TreeNode_DW_TAG_variable::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                             UnitReadContext& context) {
    switch (attribute) {
    case DW_AT_location:
        location = ReadLocationValue(attribute, form, cursor, context);
        break;
    case DW_AT_const_value:
        // An inline string goes to its own field and leaves constValue alone; the other forms are
        // read as integers, blocks of 1, 2, 4 or 8 bytes included.
        if (form == DW_FORM_string)
            constValueString = ReadStringValue(attribute, form, cursor, context);
        else
            constValue = static_cast<int64_t>(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_artificial:
        SetBit(variableFlags, kArtificial, ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_external:
        SetBit(variableFlags, kExternal, ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_segment:
        segment = ReadLocationValue(attribute, form, cursor, context);
        break;
    // Both codes fill the same field, so if an entry carries both, the one read last stays.
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
        linkageName = ReadStringValue(attribute, form, cursor, context);
        break;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
        break;
    }
}

void TreeNode_DW_TAG_formal_parameter::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                                     UnitReadContext& context) {
    switch (attribute) {
    case DW_AT_location:
        location = ReadLocationValue(attribute, form, cursor, context);
        break;
    case DW_AT_artificial:
        artificial = ReadIntValue(attribute, form, cursor, context) != 0;
        break;
    case DW_AT_segment:
        segment = ReadLocationValue(attribute, form, cursor, context);
        break;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
        break;
    }
}

void TreeNode_DW_TAG_subprogram::ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor,
                                               UnitReadContext& context) {
    switch (attribute) {
    case DW_AT_containing_type:
        ReadReferenceValue(attribute, form, cursor, context, containingType);
        break;
    case DW_AT_inline:
        inlineKind = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_prototyped:
        // Three attributes share this byte, which is why SetBit touches one bit at a time.
        SetBit(subprogramFlags, kPrototyped, ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_artificial:
        SetBit(subprogramFlags, kArtificial, ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_external:
        SetBit(subprogramFlags, kExternal, ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_frame_base:
        frameBase = ReadLocationValue(attribute, form, cursor, context);
        break;
    case DW_AT_specification:
        ReadReferenceValue(attribute, form, cursor, context, specification);
        break;
    case DW_AT_virtuality:
        virtuality = Low32(ReadIntValue(attribute, form, cursor, context));
        break;
    case DW_AT_vtable_elem_location:
        vtableElemLocation = ReadLocationValue(attribute, form, cursor, context);
        break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
        linkageName = ReadStringValue(attribute, form, cursor, context);
        break;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
        break;
    }
}

// ---- queries ----

const LocationList& DWARFInfoTreeNode::EmptyList() {
    // The default getters return a reference, so they need an object that outlives every caller.
    // Allocated and not deleted, the list stays usable even while static objects are being
    // destroyed.
    static const LocationList* empty = new LocationList(); // lives until the process ends
    return *empty;
}

int32_t DWARFInfoTreeNode::GetVisibility() const {
    return CommonField(this, DW_AT_visibility, &DWARFInfoTreeNode::visibility);
}
// Like its neighbours, looks one hop away at most: it reads the origin's field, not the origin's
// GetName, so a chain of origins is not followed and origins that refer to each other cannot loop.
const char* DWARFInfoTreeNode::GetName() const {
    return CommonField(this, DW_AT_name, &DWARFInfoTreeNode::name);
}
uint16_t DWARFInfoTreeNode::GetDeclColumn() const {
    return CommonField(this, DW_AT_decl_column, &DWARFInfoTreeNode::declColumn);
}
int32_t DWARFInfoTreeNode::GetDeclFile() const {
    return CommonField(this, DW_AT_decl_file, &DWARFInfoTreeNode::declFile);
}
int32_t DWARFInfoTreeNode::GetDeclLine() const {
    return CommonField(this, DW_AT_decl_line, &DWARFInfoTreeNode::declLine);
}
int32_t DWARFInfoTreeNode::GetAccessibility() const {
    return CommonField(this, DW_AT_accessibility, &DWARFInfoTreeNode::accessibility);
}
bool DWARFInfoTreeNode::IsDeclaration() const {
    return CommonField(this, DW_AT_declaration, &DWARFInfoTreeNode::declaration);
}
// The pointer carries no count; a caller that keeps it beyond the life of the tree needs a
// NodeRef.
DWARFInfoTreeNode* DWARFInfoTreeNode::GetType() const {
    return CommonField(this, DW_AT_type, &DWARFInfoTreeNode::type).get();
}
int32_t DWARFInfoTreeNode::GetByteSize() const {
    return CommonField(this, DW_AT_byte_size, &DWARFInfoTreeNode::byteSize);
}
int32_t DWARFInfoTreeNode::GetStartScope() const {
    return CommonField(this, DW_AT_start_scope, &DWARFInfoTreeNode::startScope);
}

const std::vector<AddressRange>& DWARFInfoTreeNode::GetAddressRanges() const {
    // Decided by whether there are ranges, not by a presence mark: several attributes, and
    // SetAddressRanges, can supply them.
    if (addressRanges.empty() && abstractOrigin) return abstractOrigin->addressRanges;
    return addressRanges;
}
std::vector<AddressRange>& DWARFInfoTreeNode::GetAddressRanges() {
    // The result may be the origin's own vector, and a change made through it then changes the
    // origin. SetAddressRanges gives this node ranges of its own.
    if (addressRanges.empty() && abstractOrigin) return abstractOrigin->addressRanges;
    return addressRanges;
}

void DWARFInfoTreeNode::SetLowPc(uint64_t value) {
    // A new range starts out empty, with its end equal to its begin, until DW_AT_high_pc sets the
    // end. Its base is 0 because the address is absolute.
    if (addressRanges.empty())
        addressRanges.push_back({value, value, 0, 0});
    else
        addressRanges[0].begin = value;
}

void DWARFInfoTreeNode::SetAddressRanges(const std::vector<AddressRange>& ranges) {
    // GetAddressRanges may have handed out this very vector, and assigning a vector from its own
    // iterators is undefined.
    if (&ranges != &addressRanges) addressRanges.assign(ranges.begin(), ranges.end());
}

// Classes without such an attribute answer with the shared empty list, so callers can ask any node
// without checking its class.
const LocationList& DWARFInfoTreeNode::GetLocation() const { return EmptyList(); }
const LocationList& DWARFInfoTreeNode::GetOwnLocation() const { return EmptyList(); }
const LocationList& DWARFInfoTreeNode::GetOwnFrameBase() const { return EmptyList(); }
const LocationList& DWARFInfoTreeNode::GetSegment() const { return EmptyList(); }
const LocationList& DWARFInfoTreeNode::GetDataMemberLocation() const { return EmptyList(); }
const LocationList& DWARFInfoTreeNode::GetFrameBase() const { return EmptyList(); }

// Multiplies the element's size by the count of each dimension, upper bound + 1, with indices
// taken to start at 0: a 4-byte element with upper bounds 2 and 3 gives 4 * 3 * 4 = 48. An
// explicit DW_AT_byte_size goes first.
int32_t TreeNode_DW_TAG_array_type::GetByteSize() const {
    if (HasAttribute(DW_AT_byte_size)) return byteSize;
    // Nested arrays call this method on each other through the element type; the mark ends a cycle
    // that would otherwise recurse without limit.
    if (sizing_) return 0; // a type chain that leads back here
    sizing_ = true;
    const DWARFInfoTreeNode* element = GetType();
    // Unsigned arithmetic makes overflow wrap instead of being undefined. An array without an
    // element type counts its elements as 1 byte each, and an upper bound of -1 gives a count, and
    // so a size, of 0.
    uint32_t size = element ? static_cast<uint32_t>(element->GetByteSize()) : 1;
    for (const NodeRef& child : children)
        if (child->tag == DW_TAG_subrange_type) size *= static_cast<uint32_t>(child->GetUpperBound()) + 1;
    sizing_ = false;
    return static_cast<int32_t>(size);
}
int32_t TreeNode_DW_TAG_array_type::GetStrideSize() const {
    return ClassField(this, DW_AT_stride_size, &TreeNode_DW_TAG_array_type::strideSize);
}

const LocationList& TreeNode_DW_TAG_formal_parameter::GetLocation() const {
    return ClassField(this, DW_AT_location, &TreeNode_DW_TAG_formal_parameter::location);
}
const LocationList& TreeNode_DW_TAG_formal_parameter::GetSegment() const {
    return ClassField(this, DW_AT_segment, &TreeNode_DW_TAG_formal_parameter::segment);
}
bool TreeNode_DW_TAG_formal_parameter::IsArtificial() const {
    return ClassField(this, DW_AT_artificial, &TreeNode_DW_TAG_formal_parameter::artificial);
}

// Returns a counted reference, unlike GetType, so the node stays alive while the caller holds it.
NodeRef CompositeTypeNode::GetContainingType() const {
    return ClassField(this, DW_AT_containing_type, &CompositeTypeNode::containingType);
}
NodeRef CompositeTypeNode::GetSpecification() const {
    return ClassField(this, DW_AT_specification, &CompositeTypeNode::specification);
}

bool TreeNode_DW_TAG_subroutine_type::IsPrototyped() const {
    return ClassField(this, DW_AT_prototyped, &TreeNode_DW_TAG_subroutine_type::prototyped);
}

int32_t TreeNode_DW_TAG_subrange_type::GetUpperBound() const {
    return ClassField(this, DW_AT_upper_bound, &TreeNode_DW_TAG_subrange_type::upperBound);
}

const LocationList& TreeNode_DW_TAG_subprogram::GetFrameBase() const {
    return ClassField(this, DW_AT_frame_base, &TreeNode_DW_TAG_subprogram::frameBase);
}
bool TreeNode_DW_TAG_subprogram::IsExternal() const {
    // ClassField picks the whole flag byte, from this node or its origin, by the mark of this one
    // attribute; the mask then takes the bit. Each flag is chosen on its own, so one can be the
    // node's and another the origin's.
    return ClassField(this, DW_AT_external, &TreeNode_DW_TAG_subprogram::subprogramFlags) & kExternal;
}
bool TreeNode_DW_TAG_subprogram::IsArtificial() const {
    return ClassField(this, DW_AT_artificial, &TreeNode_DW_TAG_subprogram::subprogramFlags) & kArtificial;
}
bool TreeNode_DW_TAG_subprogram::IsPrototyped() const {
    return ClassField(this, DW_AT_prototyped, &TreeNode_DW_TAG_subprogram::subprogramFlags) & kPrototyped;
}
const char* TreeNode_DW_TAG_subprogram::GetLinkageName() const {
    return ClassField(this, DW_AT_linkage_name, &TreeNode_DW_TAG_subprogram::linkageName);
}
NodeRef TreeNode_DW_TAG_subprogram::GetContainingType() const {
    return ClassField(this, DW_AT_containing_type, &TreeNode_DW_TAG_subprogram::containingType);
}
NodeRef TreeNode_DW_TAG_subprogram::GetSpecification() const {
    return ClassField(this, DW_AT_specification, &TreeNode_DW_TAG_subprogram::specification);
}
uint16_t TreeNode_DW_TAG_subprogram::GetInline() const {
    return static_cast<uint16_t>(ClassField(this, DW_AT_inline, &TreeNode_DW_TAG_subprogram::inlineKind));
}
int32_t TreeNode_DW_TAG_subprogram::GetVirtuality() const {
    return ClassField(this, DW_AT_virtuality, &TreeNode_DW_TAG_subprogram::virtuality);
}

const LocationList& TreeNode_DW_TAG_variable::GetLocation() const {
    return ClassField(this, DW_AT_location, &TreeNode_DW_TAG_variable::location);
}
const LocationList& TreeNode_DW_TAG_variable::GetSegment() const {
    return ClassField(this, DW_AT_segment, &TreeNode_DW_TAG_variable::segment);
}
int64_t TreeNode_DW_TAG_variable::GetConstValue() const {
    return ClassField(this, DW_AT_const_value, &TreeNode_DW_TAG_variable::constValue);
}
bool TreeNode_DW_TAG_variable::IsExternal() const {
    return ClassField(this, DW_AT_external, &TreeNode_DW_TAG_variable::variableFlags) & kExternal;
}
bool TreeNode_DW_TAG_variable::IsArtificial() const {
    return ClassField(this, DW_AT_artificial, &TreeNode_DW_TAG_variable::variableFlags) & kArtificial;
}
const char* TreeNode_DW_TAG_variable::GetLinkageName() const {
    return ClassField(this, DW_AT_linkage_name, &TreeNode_DW_TAG_variable::linkageName);
}
void TreeNode_DW_TAG_variable::SetLocation(const LocationList& list) {
    // GetLocation can return this same list, and assigning it to itself through iterators is
    // undefined.
    if (&list != &location) location.assign(list.begin(), list.end());
}

// ---- references and destruction ----

void DWARFInfoTreeNode::ForEachReference(const std::function<void(const NodeRef&)>& visit) const {
    // Visits the counted links of the node, leaving out null ones except among the children, which
    // are passed on untested. The parent link is counted too, so parent and child form a cycle
    // that counting alone does not free.
    if (parent) visit(parent);
    if (type) visit(type);
    if (abstractOrigin) visit(abstractOrigin);
    for (const NodeRef& child : children) visit(child);
}

void DWARFInfoTreeNode::DropReferences() {
    // Cuts the links listed by ForEachReference. The caller should hold a count of its own:
    // children count their parent, so releasing them can take away the last other count on this
    // node.
    abstractOrigin.reset();
    children.clear();
    type.reset();
    parent.reset();
}

namespace {

// Structures, unions and subprograms share these two references.
void VisitTypeLinks(const NodeRef& containingType, const NodeRef& specification,
                    const std::function<void(const NodeRef&)>& visit) {
    if (containingType) visit(containingType);
    if (specification) visit(specification);
}

} // namespace

void CompositeTypeNode::ForEachReference(const std::function<void(const NodeRef&)>& visit) const {
    // A class that adds counted links has to extend both this method and DropReferences; a link
    // missing from the latter could keep a cycle of nodes alive.
    DWARFInfoTreeNode::ForEachReference(visit);
    VisitTypeLinks(containingType, specification, visit);
}

void CompositeTypeNode::DropReferences() {
    specification.reset();
    containingType.reset();
    DWARFInfoTreeNode::DropReferences();
}

void TreeNode_DW_TAG_subprogram::ForEachReference(const std::function<void(const NodeRef&)>& visit) const {
    DWARFInfoTreeNode::ForEachReference(visit);
    VisitTypeLinks(containingType, specification, visit);
}

void TreeNode_DW_TAG_subprogram::DropReferences() {
    // The class's own links go first, then the base drops the common ones; leaving out the base
    // call would keep the parent cycle.
    specification.reset();
    containingType.reset();
    DWARFInfoTreeNode::DropReferences();
}

// ---- the class table ----

namespace {

// Wraps construction in a plain function, since a constructor's address cannot be taken for the
// table below.
template <class T>
DWARFInfoTreeNode* Make() {
    return new T();
}

struct NodeClass {
    uint32_t tag;
    DWARFInfoTreeNode* (*make)();
};

// One row for each tag with a class of its own. A new node class needs a row here, or its entries
// become plain nodes and its attributes are skipped.
const NodeClass kNodeClasses[] = {
    {DW_TAG_array_type, Make<TreeNode_DW_TAG_array_type>},
    {DW_TAG_class_type, Make<TreeNode_DW_TAG_class_type>},
    {DW_TAG_enumeration_type, Make<TreeNode_DW_TAG_enumeration_type>},
    {DW_TAG_formal_parameter, Make<TreeNode_DW_TAG_formal_parameter>},
    {DW_TAG_label, Make<TreeNode_DW_TAG_label>},
    {DW_TAG_lexical_block, Make<TreeNode_DW_TAG_lexical_block>},
    {DW_TAG_member, Make<TreeNode_DW_TAG_member>},
    {DW_TAG_pointer_type, Make<TreeNode_DW_TAG_pointer_type>},
    {DW_TAG_reference_type, Make<TreeNode_DW_TAG_reference_type>},
    {DW_TAG_compile_unit, Make<TreeNode_DW_TAG_compile_unit>},
    {DW_TAG_structure_type, Make<TreeNode_DW_TAG_structure_type>},
    {DW_TAG_subroutine_type, Make<TreeNode_DW_TAG_subroutine_type>},
    {DW_TAG_typedef, Make<TreeNode_DW_TAG_typedef>},
    {DW_TAG_union_type, Make<TreeNode_DW_TAG_union_type>},
    {DW_TAG_unspecified_parameters, Make<TreeNode_DW_TAG_unspecified_parameters>},
    {DW_TAG_inheritance, Make<TreeNode_DW_TAG_inheritance>},
    {DW_TAG_inlined_subroutine, Make<TreeNode_DW_TAG_inlined_subroutine>},
    {DW_TAG_ptr_to_member_type, Make<TreeNode_DW_TAG_ptr_to_member_type>},
    {DW_TAG_subrange_type, Make<TreeNode_DW_TAG_subrange_type>},
    {DW_TAG_base_type, Make<TreeNode_DW_TAG_base_type>},
    {DW_TAG_const_type, Make<TreeNode_DW_TAG_const_type>},
    {DW_TAG_enumerator, Make<TreeNode_DW_TAG_enumerator>},
    {DW_TAG_subprogram, Make<TreeNode_DW_TAG_subprogram>},
    {DW_TAG_template_type_param, Make<TreeNode_DW_TAG_template_type_param>},
    {DW_TAG_variable, Make<TreeNode_DW_TAG_variable>},
    {DW_TAG_volatile_type, Make<TreeNode_DW_TAG_volatile_type>},
    {DW_TAG_namespace, Make<TreeNode_DW_TAG_namespace>},
    {DW_TAG_partial_unit, Make<TreeNode_DW_TAG_partial_unit>},
};

} // namespace

// Searches the table in order and passes ownership of the new node to the caller. A tag without a
// row gets the base class, which still reads the common attributes and can hold children, so
// unknown entries keep their place in the tree. The tag itself is not handed to the node here.
DWARFInfoTreeNode* NewTreeNode(uint32_t tag) {
    for (const NodeClass& nodeClass : kNodeClasses)
        if (nodeClass.tag == tag) return nodeClass.make();
    return new DWARFInfoTreeNode();
}

} // namespace DebugInfoDB

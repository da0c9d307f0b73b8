// The diagnostic listings of the DWARF tree and of `.debug_loc`, on standard output.

#include <cstdio>

#include "debuginfo/dwarf_info_db.h"
#include "debuginfo/dwarf_names.h"

namespace DebugInfoDB {

namespace {

// Builds one short piece of a listing. snprintf cuts the result at 63 characters, which is ample
// for the single numbers formatted here but not for names or paths; longer texts grow by appending
// many such pieces, as the byte blocks in DumpLocation do.
template <class... Args>
std::string Format(const char* format, Args... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Operand widths of the operations with a fixed-width operand; 0 for the others.
unsigned FixedOperandWidth(uint8_t op, int addressSize) {
    // ExpressionText uses the result as a test as well: 0 sends an operation on to the LEB128
    // checks. With an address size of 0 or less, DW_OP_addr also gives 0 and is then listed
    // without an operand.
    switch (op) {
    case 0x03: // DW_OP_addr
        return static_cast<unsigned>(addressSize > 0 ? addressSize : 0);
    case 0x08:
    case 0x09:
    case 0x15:
    case 0x94:
    case 0x95:
        return 1;
    case 0x0a:
    case 0x0b:
    case 0x28:
    case 0x2f:
        return 2;
    case 0x0c:
    case 0x0d:
        return 4;
    case 0x0e:
    case 0x0f:
        return 8;
    default:
        return 0;
    }
}

} // namespace

// Decodes the operations in sequence, each as its name followed by its operands. `bigEndian`
// matters just for the fixed-width operands, since LEB128 values have one byte order. Text
// gathered before a cut operand is still returned.
std::string ExpressionText(const uint8_t* expression, uint32_t length, bool bigEndian, int addressSize) {
    std::string text;
    ByteCursor cursor = expression;
    const uint8_t* const end = expression + length;
    while (cursor < end) {
        const uint8_t op = *cursor++;
        text += OperationName(op);
        if (const unsigned width = FixedOperandWidth(op, addressSize)) {
            // This form of readSized gets no end pointer, so the room has to be tested first. A
            // 4-byte operand with 3 bytes left ends the text right after the operation's name.
            if (static_cast<size_t>(end - cursor) < width) break;
            // Reading through a second cursor makes the advance depend on `width` alone, whatever
            // readSized consumed.
            ByteCursor value = cursor;
            const uint64_t operand = readSized(value, bigEndian, width);
            cursor += width;
            // The raw bits are shown in hexadecimal, for signed constants too: operation 0x09 with
            // the byte 0xff gives ": ff", not -1. Addresses and 8-byte operands need the long
            // format; the other widths fit in an unsigned int.
            if (width == 8 || op == 0x03)
                text += Format(": %lx", static_cast<unsigned long>(operand));
            else
                text += Format(": %x", static_cast<unsigned>(operand));
            continue;
        }
        // LEB128 operands carry their own length, so there is no width to test beforehand; the
        // readers get `end` as their limit instead.
        if (op == 0x10 || op == 0x23 || op == 0x90 || op == 0x93) {
            text += Format(": %ld", static_cast<long>(readULEB128(cursor, end)));
        } else if (op == 0x11 || (op >= 0x70 && op <= 0x8f) || op == 0x91) {
            // Signed operands: 0x91 followed by the byte 0x70 gives ": -16", because bit 6 of the
            // last LEB128 byte is the sign (0x70 is 112, and 112 - 128 = -16).
            text += Format(": %ld", static_cast<long>(readSLEB128(cursor, end)));
        } else if (op == 0x92) {
            // Both calls move the cursor, so they stand in separate statements: as arguments of
            // one call their order would be unspecified, and register and offset could be swapped.
            const uint64_t reg = readULEB128(cursor, end);
            const int64_t offset = readSLEB128(cursor, end);
            text += Format(": %ld %ld", static_cast<long>(reg), static_cast<long>(offset));
        }
    }
    return text;
}

// A target at 0x2a gives "<2a>", or "<#2a>" once the entry has used DW_FORM_ref_addr. The flag
// belongs to the whole entry, so one such reference puts the # on every reference printed for it.
// A null target prints as offset 0.
std::string DWARFInfoTreeNode::ReferenceText(const NodeRef& target) const {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, (nodeFlags & kRefAddrUsed) ? "<#%x>" : "<%x>", target ? target->offset : 0);
    return buffer;
}

// Tells a single expression from a list by the span 0 to ~0, which ReadBlockValue gives to an
// expression that is not tied to addresses. The expression is printed twice, as raw bytes and
// decoded; a list is represented by its offset, and its entries are left to DumpDebugLoc.
void DWARFInfoTreeNode::DumpLocation(const std::string& indent, const char* word, const LocationList& list) const {
    if (list.size() == 1 && list[0].begin == 0 && list[0].end == ~0ull) {
        const LocationEntry& entry = list[0];
        std::string bytes;
        for (uint32_t i = 0; i < entry.expressionLength; ++i) bytes += Format("%x ", static_cast<unsigned>(entry.expression[i]));
        std::printf("%sDW_AT_%-12s: %d byte block: %s\t(%s)\n", indent.c_str(), word,
                    static_cast<int>(entry.expressionLength), bytes.c_str(),
                    ExpressionText(entry.expression, entry.expressionLength, bigEndian(), addressSize).c_str());
    } else if (!list.empty() || locationListOffset != 0) {
        std::printf("%sDW_AT_%-12s: %d\t(location list)\n", indent.c_str(), word,
                    static_cast<int>(locationListOffset));
    }
}

// Prints the entry's own fields, not the results of the getters: a name that GetName would take
// from the abstract origin does not appear here, just the reference to that origin. Bit 0 of
// `dumpFlags` selects headings with depth, offset and abbreviation number; without it the nesting
// shows as indentation. The lines of the node's class come last, through the virtual
// DumpAttributes.
void DWARFInfoTreeNode::DumpEntry(unsigned dumpFlags, int depth) const {
    {
        std::string indent;
        if (dumpFlags & 1) {
            std::printf(" <%d><%x>: Abbrev Number: %d (%s)\n", depth, offset, static_cast<int>(abbreviationCode),
                        TagName(static_cast<uint32_t>(tag)).c_str());
            indent = "     ";
        } else {
            // Depth 2 gives 8 spaces for the heading and 9 for its attributes. A negative depth
            // would turn into a huge count in the cast, so Dump does not call this for one.
            indent.assign(static_cast<size_t>(depth) * 4, ' ');
            std::printf("%s%s:\n", indent.c_str(), TagName(static_cast<uint32_t>(tag)).c_str());
            indent += ' ';
        }
        const char* in = indent.c_str();
        // -1 and 0xFFFF are the values that suppress these lines; a file, line or column number of
        // 0 is printed.
        if (declFile != -1) std::printf("%sDW_AT_decl_file   : %d\n", in, declFile);
        if (declLine != -1) std::printf("%sDW_AT_decl_line   : %d\n", in, declLine);
        if (declColumn != 0xFFFF) std::printf("%sDW_AT_decl_column : %d\n", in, declColumn);
        if (*name) std::printf("%sDW_AT_name        : %s\n", in, name);
        if (visibility != 0) std::printf("%sDW_AT_visibility  : %d\n", in, visibility);
        if (accessibility != 0)
            std::printf("%sDW_AT_accessibility: %d\t(%s)\n", in, accessibility,
                        AccessibilityShortName(static_cast<uint32_t>(accessibility)).c_str());
        if (declaration) std::printf("%sDW_AT_declaration : %d\n", in, 1);
        if (startScope != -1) std::printf("%sDW_AT_start_scope : %d\n", in, startScope);
        if (type) std::printf("%sDW_AT_type        : %s\n", in, ReferenceText(type).c_str());
        if (abstractOrigin) std::printf("%sDW_AT_abstract_origin: %s\n", in, ReferenceText(abstractOrigin).c_str());
        if (byteSize != 0) std::printf("%sDW_AT_byte_size   : %d\n", in, byteSize);
        // DW_AT_low_pc and DW_AT_high_pc make one range and leave rangesOffset at 0, so a set
        // offset or a second range is shown as a list, by its offset and without its entries.
        if (addressRanges.size() >= 2 || rangesOffset != 0) {
            std::printf("%sDW_AT_ranges      : %d\n", in, static_cast<int>(rangesOffset));
        } else if (addressRanges.size() == 1) {
            const AddressRange& range = addressRanges[0];
            std::printf("%sDW_AT_low_pc      : %#lx %ld\n", in, static_cast<unsigned long>(range.begin),
                        static_cast<long>(range.begin));
            if (HasAttribute(DW_AT_high_pc))
                std::printf("%sDW_AT_high_pc     : %#lxx %ld\n", in, static_cast<unsigned long>(range.end),
                            static_cast<long>(range.end));
        }
        DumpAttributes(dumpFlags, indent);
    }
}

// Prints this node, then with `recurse` everything below it in preorder. A negative depth leaves
// the node's own lines out: called with -1, it prints the children at depth 0.
void DWARFInfoTreeNode::Dump(unsigned dumpFlags, int depth, bool recurse) const {
    if (depth >= 0) DumpEntry(dumpFlags, depth);
    if (!recurse) return;
    // Depth first without recursion: entries may nest as deeply as an image says.
    struct Frame {
        const DWARFInfoTreeNode* node;
        int depth;
        size_t next;
    };
    // A unit read lazily has just its top entry, so it has to be loaded before its children are
    // counted. Without `recurse` this point is not reached and nothing is loaded.
    LoadIfUnloaded();
    std::vector<Frame> stack{{this, depth, 0}};
    while (!stack.empty()) {
        // `top` refers into the vector, and the push_back below may move the frames. The child and
        // its depth are therefore copied out, and `next` advanced, before the push; `top` must not
        // be used after it.
        Frame& top = stack.back();
        if (top.next >= top.node->children.size()) {
            stack.pop_back();
            continue;
        }
        const DWARFInfoTreeNode* child = top.node->children[top.next++].get();
        const int childDepth = top.depth + 1;
        if (childDepth >= 0) child->DumpEntry(dumpFlags, childDepth);
        // The child's own lines come from what is already read; the load is for its children,
        // which the next pass looks at.
        child->LoadIfUnloaded();
        stack.push_back({child, childDepth, 0});
    }
}

void DWARFInfoTreeNode::DumpAttributes(unsigned, const std::string&) const {}

// An offset of 0 is a valid place in its section, so macroInfo and stmtList are tested for being
// negative, whereas a language of 0 prints nothing.
void TreeNode_DW_TAG_compile_unit::DumpAttributes(unsigned, const std::string& indent) const {
    const char* in = indent.c_str();
    if (*compDir) std::printf("%sDW_AT_comp_dir    : %s\n", in, compDir);
    if (*producer) std::printf("%sDW_AT_producer    : %s\n", in, producer);
    if (language != 0)
        std::printf("%sDW_AT_language    : %d\t(%s)\n", in, language,
                    LanguageShortName(static_cast<uint32_t>(language)).c_str());
    if (macroInfo >= 0) std::printf("%sDW_AT_macro_info  : %d\n", in, macroInfo);
    if (stmtList >= 0) std::printf("%sDW_AT_stmt_list   : %d\n", in, stmtList);
}

void TreeNode_DW_TAG_base_type::DumpAttributes(unsigned, const std::string& indent) const {
    const char* in = indent.c_str();
    if (bitOffset >= 0) std::printf("%sDW_AT_bit_offset  : %d\n", in, bitOffset);
    if (bitSize != 0) std::printf("%sDW_AT_bit_size    : %d\n", in, bitSize);
    if (encoding != 0)
        std::printf("%sDW_AT_encoding    : %d\t(%s)\n", in, encoding,
                    BaseTypeEncodingShortName(static_cast<uint32_t>(encoding)).c_str());
}

// Shows the low 32 bits as a signed number: a stored 0xFFFFFFFF prints as -1. Asking for the
// presence mark instead of testing the value lets an enumerator of 0 appear.
void TreeNode_DW_TAG_enumerator::DumpAttributes(unsigned, const std::string& indent) const {
    if (HasAttribute(DW_AT_const_value))
        std::printf("%sDW_AT_const_value : %d\n", indent.c_str(), static_cast<int32_t>(constValue));
}

void TreeNode_DW_TAG_array_type::DumpAttributes(unsigned, const std::string& indent) const {
    if (HasAttribute(DW_AT_stride_size)) std::printf("%sDW_AT_stride_size : %d\n", indent.c_str(), strideSize);
}

void TreeNode_DW_TAG_subrange_type::DumpAttributes(unsigned, const std::string& indent) const {
    if (HasAttribute(DW_AT_upper_bound)) std::printf("%sDW_AT_upper_bound : %d\n", indent.c_str(), upperBound);
}

void TreeNode_DW_TAG_subroutine_type::DumpAttributes(unsigned, const std::string& indent) const {
    if (HasAttribute(DW_AT_prototyped)) std::printf("%sDW_AT_prototyped  : %d\n", indent.c_str(), prototyped ? 1 : 0);
}

// Tests the links themselves, so a reference without a target gives no line. The subprogram
// listing tests the presence marks and prints such a reference as offset 0.
void CompositeTypeNode::DumpAttributes(unsigned, const std::string& indent) const {
    const char* in = indent.c_str();
    if (containingType) std::printf("%sDW_AT_containing_type: %s\n", in, ReferenceText(containingType).c_str());
    if (specification) std::printf("%sDW_AT_specification: %s\n", in, ReferenceText(specification).c_str());
}

void TreeNode_DW_TAG_member::DumpAttributes(unsigned, const std::string& indent) const {
    const char* in = indent.c_str();
    DumpLocation(indent, "data_member_location", dataMemberLocation);
    if (HasAttribute(DW_AT_bit_offset)) std::printf("%sDW_AT_bit_offset  : %d\n", in, bitOffset);
    if (HasAttribute(DW_AT_bit_size)) std::printf("%sDW_AT_bit_size    : %d\n", in, bitSize);
    if (HasAttribute(DW_AT_artificial)) std::printf("%sDW_AT_artificial  : %d\n", in, artificial ? 1 : 0);
}

void TreeNode_DW_TAG_inheritance::DumpAttributes(unsigned, const std::string& indent) const {
    DumpLocation(indent, "data_member_location", dataMemberLocation);
    if (HasAttribute(DW_AT_virtuality))
        std::printf("%sDW_AT_virtuality  : %d\t(%s)\n", indent.c_str(), virtuality,
                    VirtualityShortName(static_cast<uint32_t>(virtuality)).c_str());
}

void TreeNode_DW_TAG_variable::DumpAttributes(unsigned, const std::string& indent) const {
    const char* in = indent.c_str();
    if (HasAttribute(DW_AT_const_value))
        std::printf("%sDW_AT_const_value : %ld\n", in, static_cast<long>(constValue));
    // The two attribute codes share one presence mark and one field, so the listing cannot tell
    // which of them the entry carried and gives the value under both names.
    if (HasAttribute(DW_AT_linkage_name)) {
        std::printf("%sDW_AT_linkage_name: %s\n", in, linkageName);
        std::printf("%sDW_AT_MIPS_linkage_name: %s\n", in, linkageName);
    }
    DumpLocation(indent, "location", location);
    DumpLocation(indent, "segment", segment);
    // The mark says that the attribute was there, the flag bit what it said; an explicit false is
    // therefore listed as 0.
    if (HasAttribute(DW_AT_external)) std::printf("%sDW_AT_external    : %d\n", in, (variableFlags & kExternal) ? 1 : 0);
    if (HasAttribute(DW_AT_artificial))
        std::printf("%sDW_AT_artificial  : %d\n", in, (variableFlags & kArtificial) ? 1 : 0);
}

void TreeNode_DW_TAG_formal_parameter::DumpAttributes(unsigned, const std::string& indent) const {
    DumpLocation(indent, "location", location);
    DumpLocation(indent, "segment", segment);
    if (HasAttribute(DW_AT_artificial)) std::printf("%sDW_AT_artificial  : %d\n", indent.c_str(), artificial ? 1 : 0);
}

void TreeNode_DW_TAG_subprogram::DumpAttributes(unsigned, const std::string& indent) const {
    const char* in = indent.c_str();
    if (HasAttribute(DW_AT_specification))
        std::printf("%sDW_AT_specification: %s\n", in, ReferenceText(specification).c_str());
    if (HasAttribute(DW_AT_containing_type))
        std::printf("%sDW_AT_containing_type: %s\n", in, ReferenceText(containingType).c_str());
    if (HasAttribute(DW_AT_linkage_name)) {
        std::printf("%sDW_AT_linkage_name: %s\n", in, linkageName);
        std::printf("%sDW_AT_MIPS_linkage_name: %s\n", in, linkageName);
    }
    DumpLocation(indent, "frame_base", frameBase);
    DumpLocation(indent, "vtable_elem_location", vtableElemLocation);
    if (HasAttribute(DW_AT_external)) std::printf("%sDW_AT_external    : %d\n", in, (subprogramFlags & kExternal) ? 1 : 0);
    if (HasAttribute(DW_AT_inline))
        std::printf("%sDW_AT_inline      : %d\t(%s)\n", in, inlineKind,
                    InlineShortName(static_cast<uint32_t>(inlineKind)).c_str());
    if (HasAttribute(DW_AT_prototyped))
        std::printf("%sDW_AT_prototyped  : %d\n", in, (subprogramFlags & kPrototyped) ? 1 : 0);
    if (HasAttribute(DW_AT_artificial))
        std::printf("%sDW_AT_artificial  : %d\n", in, (subprogramFlags & kArtificial) ? 1 : 0);
    if (HasAttribute(DW_AT_virtuality))
        std::printf("%sDW_AT_virtuality  : %d\t(%s)\n", in, virtuality,
                    VirtualityShortName(static_cast<uint32_t>(virtuality)).c_str());
}

// Starts at depth 0 under the root, which gets no lines itself. Dump loads each unit on the way;
// the index loop rereads the child count, so it stays valid should the vector grow meanwhile.
void DWARFInfoDB::DumpTree(unsigned dumpFlags) {
    for (size_t i = 0; i < root->children.size(); ++i) root->children[i]->Dump(dumpFlags, 0, true);
}

// Walks `.debug_loc` from its first byte to its last as a sequence of lists, independent of the
// tree. The address width comes from the database, and any cut field ends the listing with a
// message.
void DWARFInfoDB::DumpDebugLoc() {
    if (!locData.present()) {
        std::printf("no .debug_loc section present\n");
        return;
    }
    const uint32_t size = locData.size();
    std::printf("=== Dump of .debug_loc section === (len = 0x%04X (%d))\n", size, static_cast<int>(size));
    if (size) std::printf("Offset 0x%04lX (%ld):\n", 0ul, 0l);
    const uint8_t* const begin = locData.begin();
    const uint8_t* const end = locData.end();
    const size_t width = addressSize > 0 ? static_cast<size_t>(addressSize) : 0;
    ByteCursor cursor = begin;
    // No unit is known here, so the base starts at 0 and addresses are shown as stored until an
    // entry selects a base.
    uint64_t base = 0;
    auto atEnd = [&]() {
        if (cursor == end) {
            std::printf("correct end of .debug_loc section reached\n");
            return true;
        }
        if (cursor > end) {
            std::printf("internal error: loc > debug_loc_end\n");
            return true;
        }
        return false;
    };
    for (;;) {
        if (atEnd()) return;
        const size_t remaining = static_cast<size_t>(end - cursor);
        // The test for width 0 keeps the loop finite: both addresses would read as 0, look like
        // the end of a list and leave the cursor where it was.
        if (width == 0 || remaining < 2 * width) {
            std::string bytes;
            for (size_t i = 0; i < remaining; ++i) bytes += Format("%x ", static_cast<unsigned>(cursor[i]));
            std::printf("error: early end of .debug_loc section when reading start/end! only %ld bytes remaining "
                        "(%s)\n",
                        static_cast<long>(remaining), bytes.c_str());
            return;
        }
        ByteCursor value = cursor;
        const uint64_t first = readSized(value, bigEndian(), static_cast<unsigned>(width));
        value = cursor + width;
        const uint64_t second = readSized(value, bigEndian(), static_cast<unsigned>(width));
        cursor += 2 * width;
        // An entry whose first address has all bits set carries a new base in its second. With
        // 4-byte addresses, FFFFFFFF 00001000 followed by 10 20 lists the latter as 00001010
        // 00001020.
        if ((width == 4 && first == 0xFFFFFFFFull) || (width == 8 && first == ~0ull)) {
            std::printf("    %08X %08X (set new base address to %08X)\n", static_cast<uint32_t>(first),
                        static_cast<uint32_t>(second), static_cast<uint32_t>(second));
            base = second;
            continue;
        }
        if (first == 0 && second == 0) {
            std::printf("    %08X %08X (end of list)\n\n", 0u, 0u);
            // Checking here as well keeps an "Offset" heading from being printed for a list that
            // would start at the section's end.
            if (atEnd()) return;
            std::printf("Offset 0x%04lX (%ld):\n", static_cast<unsigned long>(cursor - begin),
                        static_cast<long>(cursor - begin));
            continue;
        }
        // A normal entry goes on with a 2-byte expression length and then the expression; each
        // gets its own room test, because readU16 and ExpressionText rely on the bytes being
        // there.
        if (end - cursor < 2) {
            std::printf("error: early end of .debug_loc section when reading len!\n");
            return;
        }
        const uint16_t length = readU16(cursor, bigEndian());
        if (end - cursor < length) {
            std::printf("error: early end of .debug_loc section when reading location!\n");
            return;
        }
        std::printf("    %08X %08X len=%2d expr='%s'\n", static_cast<uint32_t>(first + base),
                    static_cast<uint32_t>(second + base), length,
                    ExpressionText(cursor, length, bigEndian(), addressSize).c_str());
        cursor += length;
    }
}

} // namespace DebugInfoDB

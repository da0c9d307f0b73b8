// Arbitrary unit bytes through the DWARF attribute readers, the node factory and the queries.  The
// input's head declares a few abbreviations (tag, children, attribute and form pairs); the rest is
// the unit's entries and, shared, the `.debug_str`, `.debug_loc` and `.debug_ranges` contents.
// Every entry is read as the loader reads it; then every node answers every query.  No read leaves
// the section copies, and texts and expressions stay inside them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "debuginfo/dwarf_info_db.h"
#include "fuzz/fuzz_check.h"

using namespace DebugInfoDB;

namespace {

// One declared entry shape, standing in for a parsed abbreviation table. Pairs hold the attribute
// first and the form second, in the order they are read from the unit.
struct Abbrev {
    uint32_t tag = 0;
    bool children = false;
    std::vector<std::pair<uint32_t, uint32_t>> attributes;
};

const uint32_t kTags[] = {0x01, 0x04, 0x05, 0x0b, 0x0d, 0x11, 0x13, 0x15, 0x16, 0x17, 0x1c, 0x1d,
                          0x21, 0x24, 0x28, 0x2e, 0x34, 0x39, 0x3c, 0x3a, 0x27, 0x0f, 0x10, 0x4081};

// Takes in the padding after the end as well, so a pointer there still counts as inside. An absent
// section holds no pointer.
bool Inside(const void* pointer, const SectionCopy& section) {
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return section.present() && p >= section.begin() && p <= section.end() + SectionCopy::kPadding;
}

// A text in neither section, such as a literal, is only checked for null. For the others strlen
// itself is the test: it walks to the terminator, and a missing one runs off the copy.
void CheckText(const char* text, const DWARFInfoDB& db) {
    FUZZ_CHECK(text != nullptr);
    if (Inside(text, db.infoData) || Inside(text, db.strData)) FUZZ_CHECK(std::strlen(text) < (1u << 30));
}

void CheckList(const LocationList& list, const DWARFInfoDB& db) {
    for (const LocationEntry& entry : list) {
        if (!entry.expressionLength) continue;
        const SectionCopy& section = Inside(entry.expression, db.infoData) ? db.infoData : db.locData;
        FUZZ_CHECK(Inside(entry.expression, section));
        // Stricter than Inside: an expression must end before the padding starts.
        FUZZ_CHECK(entry.expression + entry.expressionLength <= section.end());
    }
}

void Query(const DWARFInfoTreeNode& node, const DWARFInfoDB& db) {
    CheckText(node.GetName(), db);
    CheckText(node.GetLinkageName(), db);
    CheckText(node.GetCompDir(), db);
    CheckText(node.GetProducer(), db);
    // The one text here that may be null, so it is tested first.
    if (node.GetConstValueString()) CheckText(node.GetConstValueString(), db);
    CheckList(node.GetLocation(), db);
    CheckList(node.GetOwnLocation(), db);
    CheckList(node.GetSegment(), db);
    CheckList(node.GetFrameBase(), db);
    CheckList(node.GetOwnFrameBase(), db);
    CheckList(node.GetDataMemberLocation(), db);
    (void)node.GetVisibility();
    (void)node.GetDeclColumn();
    (void)node.GetDeclFile();
    (void)node.GetDeclLine();
    (void)node.GetAccessibility();
    (void)node.IsDeclaration();
    (void)node.GetType();
    (void)node.GetByteSize();
    (void)node.GetAddressRanges();
    (void)node.GetStartScope();
    (void)node.GetConstValue();
    (void)node.IsExternal();
    (void)node.IsArtificial();
    (void)node.GetBitOffset();
    (void)node.GetBitSize();
    (void)node.GetStmtList();
    (void)node.GetLanguage();
    (void)node.GetContainingType();
    (void)node.GetUpperBound();
    (void)node.GetEncoding();
    (void)node.GetSpecification();
    (void)node.GetInline();
    (void)node.IsPrototyped();
    (void)node.GetMacroInfo();
    (void)node.GetVirtuality();
    (void)node.GetStrideSize();
    for (const AddressRange& range : node.GetAddressRanges()) (void)range;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 2) return 0;
    size_t at = 0;
    const uint8_t setup = input[at++];
    const bool bigEndian = setup & 0x80;
    static const int kAddressSizes[] = {4, 8, 2, 1, 3, 0, 4, 8};
    // The setup byte packs four choices. 0x59 gives little-endian, a unit base of 0x1000, version
    // 5 (2 + 3) and address size 8 (index 1). Sizes 0 and 3 are reachable too.
    const int addressSize = kAddressSizes[setup & 7];
    const unsigned version = 2 + ((setup >> 3) & 3);

    // Abbreviations.
    std::vector<Abbrev> abbrevs(1 + (input[at++] % 8));
    for (Abbrev& abbrev : abbrevs) {
        if (at + 2 > size) return 0;
        // One byte serves twice, so the position moves only on the next line. 0x8F is 143, and 143
        // % 24 = 23 picks 0x4081; its top bit also sets children.
        abbrev.tag = kTags[input[at] % (sizeof kTags / sizeof kTags[0])];
        abbrev.children = input[at++] & 0x80;
        const unsigned count = input[at++] % 8;
        for (unsigned i = 0; i < count && at + 2 <= size; ++i) {
            const uint8_t attribute = input[at++];
            const uint8_t form = input[at++];
            // The top bit moves an attribute into the 0x2000 range: 0x87 becomes 0x2007. Forms
            // stay within 0 to 0x21.
            abbrev.attributes.push_back(
                {attribute & 0x80 ? 0x2000u + (attribute & 0x7f) : attribute & 0x7fu, form % 0x22u});
        }
    }
    const uint8_t* const rest = input + at;
    const size_t restSize = size - at;
    const size_t infoSize = restSize / 2;

    DWARFInfoDB db;
    // Three sections share the second half, which gets the odd byte: 7 bytes split into 3 and 4.
    db.SetSections(rest, static_cast<uint32_t>(infoSize), nullptr, 0, rest + infoSize,
                   static_cast<uint32_t>(restSize - infoSize), rest + infoSize, static_cast<uint32_t>(restSize - infoSize),
                   rest + infoSize, static_cast<uint32_t>(restSize - infoSize), bigEndian);
    db.addressSize = addressSize;

    UnitReadContext context;
    context.dataEnd = db.infoData.end();
    context.unitOffset = 0;
    context.unitBase = setup & 0x40 ? 0x1000 : 0;
    // DWARF 2 stores DW_FORM_ref_addr in an address-sized field; later versions use an offset, 4
    // bytes in the 32-bit format.
    context.refAddrSize = version >= 3 ? 4 : static_cast<uint32_t>(addressSize);
    std::map<uint32_t, NodeRef> byOffset;
    NodeRef parent = db.root;
    ByteCursor cursor = db.infoData.begin();
    while (cursor < context.dataEnd) {
        // Taken before the code is read, because references name the entry's first byte.
        const uint32_t offset = static_cast<uint32_t>(cursor - db.infoData.begin());
        const uint64_t code = readULEB128(cursor, context.dataEnd);
        if (code == 0) {
            // A zero code closes a sibling list. Surplus zeros at the root leave the parent
            // unchanged.
            if (parent->parent) parent = parent->parent;
            continue;
        }
        // There is at least one abbreviation, so the remainder is defined. With four of them, code
        // 5 picks index 1 and code 4 index 0.
        const Abbrev& abbrev = abbrevs[code % abbrevs.size()];
        NodeRef node = db.CreateNode(abbrev.tag, offset);
        node->tag = static_cast<int32_t>(abbrev.tag);
        node->offset = offset;
        node->addressSize = addressSize;
        for (const auto& pair : abbrev.attributes) {
            ReadEntryAttribute(*node, pair.first, pair.second, cursor, context);
            // The attribute loop does not stop at the section's end, so the cursor may run into
            // the padding, but no further.
            FUZZ_CHECK(cursor <= db.infoData.end() + SectionCopy::kPadding);
        }
        // A node already placed under the root stays there; any other is linked to the current
        // parent.
        if (node->parent != db.root) {
            parent->AddChild(node);
            node->parent = parent;
        }
        if (abbrev.children) parent = node;
        byOffset[offset] = node;
    }
    // Resolved after the walk, since a reference may point forward to an entry not yet read. An
    // offset that starts no entry leaves the field as it was.
    for (const PendingReference& pending : context.pendingReferences) {
        auto found = byOffset.find(pending.targetOffset);
        if (found != byOffset.end()) *pending.field = found->second;
    }
    for (const auto& entry : byOffset) Query(*entry.second, db);
    for (const auto& entry : byOffset) {
        const LocationList& list = entry.second->GetLocation();
        (void)FindLocationEntry(list, 0x1000);
    }
    return 0;
}

#include "debuginfo/dwarf_info_db.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <unistd.h>
#include <unordered_set>

namespace DebugInfoDB {

void SectionCopy::Assign(const uint8_t* data, uint32_t size) {
    bytes_.reset(new uint8_t[size_t(size) + kPadding]());
    if (size) std::memcpy(bytes_.get(), data, size);
    size_ = size;
}

DWARFInfoDB::DWARFInfoDB() : root(NodeRef::Adopt(new DWARFInfoTreeNode())) {}

DWARFInfoDB::~DWARFInfoDB() {
    Clear();
}

void DWARFInfoDB::SetSections(const uint8_t* info, uint32_t infoSize, const uint8_t* abbrev, uint32_t abbrevSize,
                              const uint8_t* loc, uint32_t locSize, const uint8_t* str, uint32_t strSize,
                              const uint8_t* ranges, uint32_t rangesSize, bool bigEndianImage) {
    dbFlags = bigEndianImage ? (dbFlags | kBigEndian) : (dbFlags & ~kBigEndian);
    infoData.Assign(info, info ? infoSize : 0);
    abbrevData.Assign(abbrev, abbrev ? abbrevSize : 0);
    locData.Assign(loc, loc ? locSize : 0);
    strData.Assign(str, str ? strSize : 0);
    rangesData.Assign(ranges, ranges ? rangesSize : 0);
}

NodeRef DWARFInfoDB::CreateNode(uint32_t tag, uint32_t dieOffset) {
    const bool unit = tag == DW_TAG_compile_unit || tag == DW_TAG_partial_unit;
    if (unit && dieOffset != kNoOffset) {
        auto found = unitIndex_.find(dieOffset);
        if (found != unitIndex_.end()) return NodeRef(found->second);
    }
    NodeRef node = NodeRef::Adopt(NewTreeNode(tag));
    node->database = this;
    scopeIndex_.reset(); // the tree changes
    if (unit && dieOffset != kNoOffset) {
        unitIndex_[dieOffset] = node.get();
        static_cast<TreeNode_DW_TAG_compile_unit*>(node.get())->indexedAt = dieOffset;
    }
    return node;
}

DWARFInfoTreeNode* DWARFInfoDB::FindUnit(uint32_t dieOffset) const {
    auto found = unitIndex_.find(dieOffset);
    return found == unitIndex_.end() ? nullptr : found->second;
}

void DWARFInfoDB::ForgetUnit(uint32_t dieOffset, const DWARFInfoTreeNode* unit) {
    auto found = unitIndex_.find(dieOffset);
    if (found != unitIndex_.end() && found->second == unit) unitIndex_.erase(found);
}

void DWARFInfoDB::ReleaseTree() {
    // Every node the tree reaches loses all its links, so no cycle (parent and child, or a type
    // chain through a member) outlives the tree.  A node a caller holds stays a valid object,
    // detached from the tree and from this database; the others die when the holds below go.
    std::vector<NodeRef> reached;
    std::unordered_set<DWARFInfoTreeNode*> seen{root.get()};
    std::vector<DWARFInfoTreeNode*> pending{root.get()};
    while (!pending.empty()) {
        DWARFInfoTreeNode* node = pending.back();
        pending.pop_back();
        node->ForEachReference([&](const NodeRef& target) {
            if (seen.insert(target.get()).second) {
                reached.push_back(target);
                pending.push_back(target.get());
            }
        });
    }
    for (const NodeRef& node : reached) {
        node->database = nullptr;
        node->DropReferences();
    }
    root->DropReferences();
    reached.clear();
    unitIndex_.clear();
}

void DWARFInfoDB::Clear() {
    scopeIndex_.reset();
    reported_.clear();
    ReleaseTree();
    producers.clear();
    producersText.clear();
    infoData.Reset();
    abbrevData.Reset();
    strData.Reset();
    locData.Reset();
    rangesData.Reset();
    abbrevTable_.reset();
    abbrevCodeLimit_ = abbrevItemLimit_ = 0;
    relocatedVariables = unitsTotal = unitsLoaded = nodeCount = 0;
}

TreeNode_DW_TAG_compile_unit::~TreeNode_DW_TAG_compile_unit() {
    if (database && indexedAt != DWARFInfoDB::kNoOffset) database->ForgetUnit(indexedAt, this);
}

// ---- loading ----

namespace {

// The process's virtual size in kB from /proc; 0 when it cannot be read.
long VirtualSizeKB() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(getpid()));
    std::FILE* file = std::fopen(path, "r");
    if (!file) return 0;
    long size = 0;
    char line[1024];
    for (int i = 0; i < 30 && std::fgets(line, sizeof line, file); ++i) {
        if (std::strncmp(line, "VmSize:", 7) == 0) {
            size = std::strtol(line + 7, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return size;
}

uint32_t CutSection(const char* name, const uint8_t* data, uint32_t size) {
    if (!data) return 0;
    if (size > DWARFInfoDB::kSectionLimit) {
        std::printf("WARNING: DWARFInfoDB: truncating ridiculously long %s section (size was %u, truncated to %u)\n",
                    name, size, DWARFInfoDB::kSectionLimit);
        return DWARFInfoDB::kSectionLimit;
    }
    return size;
}

TreeNode_DW_TAG_compile_unit* AsUnit(DWARFInfoTreeNode* node) {
    return node && node->IsUnit() ? dynamic_cast<TreeNode_DW_TAG_compile_unit*>(node) : nullptr;
}

} // namespace

void DWARFInfoDB::LoadDWARF(const uint8_t* info, uint32_t infoSize, const uint8_t* abbrev, uint32_t abbrevSize,
                            const uint8_t* loc, uint32_t locSize, const uint8_t* str, uint32_t strSize,
                            const uint8_t* ranges, uint32_t rangesSize, bool bigEndianImage, int imageAddressSize) {
    const bool verboseOn = (dbFlags & kVerbose) != 0;
    const std::clock_t startClock = verboseOn ? std::clock() : 0;
    const long startSize = verboseOn ? VirtualSizeKB() : 0;

    Clear();
    addressSize = imageAddressSize;
    infoSize = CutSection(".debug_info", info, infoSize);
    abbrevSize = CutSection(".debug_abbrev", abbrev, abbrevSize);
    locSize = CutSection(".debug_loc", loc, locSize);
    strSize = CutSection(".debug_str", str, strSize);
    rangesSize = CutSection(".debug_ranges", ranges, rangesSize);
    SetSections(info, infoSize, abbrev, abbrevSize, loc, locSize, str, strSize, ranges, rangesSize, bigEndianImage);

    abbrevCodeLimit_ = abbrevSize <= 0x4FFFF ? 0x10000 : abbrevSize / 5;
    abbrevItemLimit_ = abbrevSize;

    // First pass: the top entry of every unit.
    skippedUnitVersions_.clear();
    uint64_t position = 0;
    while (position < infoData.size()) {
        if (infoData.size() - position <= 10) {
            std::fprintf(stderr, "DWARFInfoDB::LoadDWARF: insufficient data for compilation unit header\n");
            break;
        }
        ByteCursor cursor = infoData.begin() + position;
        const uint32_t length = readU32(cursor, bigEndian());
        LoadCompileUnit(static_cast<uint32_t>(position), true);
        position += 4ull + length;
    }

    if (warnSkippedUnits && !skippedUnitVersions_.empty())
        std::fprintf(stderr,
                     "DWARFInfoDB::LoadDWARF: warning: %s; only versions 2 to 4 are read (build with -gdwarf-3)\n",
                     skippedText(skippedUnitVersions_, "compilation unit").c_str());

    if (verboseOn) {
        const double seconds = double(std::clock() - startClock) / CLOCKS_PER_SEC;
        std::printf("DWARFInfoDB::LoadDWARF: done  (%.2f seconds, %d MB allocated, %d tree-nodes (each of at least "
                    "size %d), %d compilation units total)\n",
                    seconds, static_cast<int>((VirtualSizeKB() - startSize) >> 10), nodeCount,
                    static_cast<int>(sizeof(DWARFInfoTreeNode)), unitsTotal);
    }
    producersText.clear();
    for (const std::string& producer : producers) producersText += "Producer: " + producer + "\n";
    if (verboseOn) std::printf("DWARFInfoDB::LoadDWARF: GetHRInfo='%s'\n", GetHRInfo().c_str());
}

std::shared_ptr<const DWARFInfoDB::AbbrevTable> DWARFInfoDB::TableAt(uint32_t abbrevOffset) {
    if (abbrevTable_ && abbrevTable_->offset == abbrevOffset) return abbrevTable_;
    if (verbose()) std::printf("DWARFInfoDB::LoadCompileUnit: building abbreviation table for offset %d\n", abbrevOffset);
    // Rebuild in place unless a load further up the stack still reads with the table.
    if (!abbrevTable_ || abbrevTable_.use_count() > 1) {
        abbrevTable_ = std::make_shared<AbbrevTable>();
        abbrevTable_->codes.assign(abbrevCodeLimit_, 0);
        abbrevTable_->items.assign(size_t(abbrevData.size()) + 100, 0);
    } else {
        for (uint32_t code : abbrevTable_->declared) abbrevTable_->codes[code] = 0;
    }
    AbbrevTable& table = *abbrevTable_;
    table.declared.clear();
    table.offset = abbrevOffset;
    std::vector<uint32_t>& items = table.items;
    uint32_t count = 1;
    const uint8_t* const end = abbrevData.end();
    ByteCursor cursor = abbrevData.begin() + abbrevOffset;
    for (;;) {
        const uint64_t code = readULEB128(cursor, end);
        if (code == 0) break;
        if (code >= abbrevCodeLimit_) {
            if (!quiet())
                std::fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF abbreviation code too high (%d, limit=%d)\n",
                             static_cast<int>(code), static_cast<int>(abbrevCodeLimit_));
            break;
        }
        table.codes[code] = count;
        table.declared.push_back(static_cast<uint32_t>(code));
        items[count++] = static_cast<uint32_t>(readULEB128(cursor, end));
        items[count++] = cursor < end ? (*cursor++ != 0) : 0;
        for (;;) {
            const uint32_t attribute = static_cast<uint32_t>(readULEB128(cursor, end));
            const uint32_t form = static_cast<uint32_t>(readULEB128(cursor, end));
            // Every stored pair took at least two bytes of the section, so the items never run out;
            // the test only keeps the terminator in reach.
            if ((attribute == 0 && form == 0) || count + 3 > items.size()) {
                items[count++] = 0;
                break;
            }
            items[count++] = attribute;
            items[count++] = form;
        }
        if (count >= abbrevItemLimit_) {
            if (!quiet())
                std::fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF abbrevTableLimit too low (%d, limit=%d)\n",
                             static_cast<int>(count), static_cast<int>(abbrevItemLimit_));
            break;
        }
    }
    return abbrevTable_;
}

void DWARFInfoDB::LoadCompileUnit(uint32_t unitOffset, bool lazy) {
    const bool report = !quiet();
    if (!infoData.present() || unitOffset >= infoData.size() || infoData.size() - unitOffset <= 10) {
        if (report)
            std::fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: insufficient data for compilation unit header\n");
        return;
    }
    const uint8_t* const base = infoData.begin();
    ByteCursor cursor = base + unitOffset;
    const uint32_t length = readU32(cursor, bigEndian());
    const uint16_t version = readU16(cursor, bigEndian());
    lastVersion = version;
    const uint32_t abbrevOffset = readU32(cursor, bigEndian());
    const uint8_t unitAddressSize = *cursor++;
    if (version < 2 || version > 4) {
        if (lazy) ++skippedUnitVersions_[version];
        if (report)
            std::fprintf(stderr,
                         "DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version %d not supported (only versions 2 "
                         "and 3 are supported)\n",
                         version);
        return;
    }
    if (version == 2 && unitAddressSize != addressSize) {
        if (report)
            std::fprintf(stderr,
                         "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header says address size is %d but ELF "
                         "header says address size is %d\n",
                         unitAddressSize, addressSize);
        return;
    }
    if (static_cast<uint32_t>(length - 7) > static_cast<uint64_t>(infoData.end() - cursor)) {
        if (report)
            std::fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt length field\n");
        return;
    }
    if (abbrevOffset >= abbrevData.size()) {
        if (report)
            std::fprintf(stderr,
                         "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt offset into "
                         ".debug_abbrev\n");
        return;
    }
    const std::shared_ptr<const AbbrevTable> table = TableAt(abbrevOffset);

    UnitReadContext context;
    context.dataEnd = cursor + static_cast<uint32_t>(length - 7);
    context.unitOffset = unitOffset;
    context.refAddrSize = version >= 3 ? 4 : unitAddressSize;
    NodeRef parent = root;
    bool relocate = false;

    while (cursor < context.dataEnd) {
        const uint32_t entryOffset = static_cast<uint32_t>(cursor - base);
        const uint64_t code = readULEB128(cursor, context.dataEnd);
        if (code == 0) {
            if (parent->parent) parent = parent->parent;
            continue;
        }
        if (code >= table->codes.size() || table->codes[code] == 0) {
            if (report)
                std::fprintf(stderr,
                             "DWARFInfoDB::LoadCompileUnit: undeclared abbreviation code 0x%02X, ignoring rest of "
                             "this compilation unit\n",
                             static_cast<unsigned>(code));
            break;
        }
        const uint32_t* item = &table->items[table->codes[code]];
        const uint32_t tag = item[0];
        const bool hasChildren = item[1] != 0;
        NodeRef node = CreateNode(tag, entryOffset);
        ++nodeCount;
        node->offset = entryOffset;
        node->abbreviationCode = static_cast<uint32_t>(code);
        node->database = this;
        node->tag = static_cast<int32_t>(tag);
        node->addressSize = unitAddressSize;
        for (item += 2; *item != 0; item += 2) ReadEntryAttribute(*node, item[0], item[1], cursor, context);

        if (TreeNode_DW_TAG_compile_unit* unit = AsUnit(node.get())) {
            if (!lazy && verbose())
                std::printf("DWARFInfoDB::LoadCompileUnit: %s compilation unit %s\t(size %10d, at=0x%0x, addrSize=%d, "
                            "version=%d)\n",
                            "loading", unit->GetName(), static_cast<int>(length), unitOffset, unitAddressSize, version);
            unit->unitOffset = unitOffset;
            unit->unitEnd = unitOffset + length + 4;
            // The unit's base address is its DW_AT_low_pc; without one, its lowest range start.
            uint64_t lowest = ~0ull;
            for (const AddressRange& range : unit->GetAddressRanges()) lowest = std::min(lowest, range.begin);
            context.unitBase = unit->HasAttribute(DW_AT_low_pc) ? unit->lowPc : lowest == ~0ull ? 0 : lowest;
            if (std::strncmp(unit->GetProducer(), "ETPUC", 5) == 0) {
                relocate = true;
                if (verbose())
                    std::printf("DWARFInfoDB::LoadCompileUnit: setting enable_erroneous_local_variable_relocation = "
                                "true\n");
            }
            if (lazy) {
                unit->nodeFlags |= DWARFInfoTreeNode::kUnitNotLoaded;
                cursor = context.dataEnd;
                if (*unit->GetProducer()) producers.insert(unit->GetProducer());
                ++unitsTotal;
            } else {
                unit->nodeFlags &= ~DWARFInfoTreeNode::kUnitNotLoaded;
                ++unitsLoaded;
            }
        }

        NodeRef linkTo = parent;
        if (relocate && tag == DW_TAG_variable && parent->tag == DW_TAG_subprogram) {
            const std::vector<AddressRange>& own = node->GetAddressRanges();
            size_t index = 0;
            if (!own.empty() && !FindRangeContaining(parent->GetAddressRanges(), own[0].begin, index)) {
                const uint64_t address = own[0].begin;
                if (Hit function = FindFunctionByAddress(address, nullptr)) {
                    linkTo = function.node;
                    if (verbose())
                        std::printf("DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: moving "
                                    "local variable '%s' from function '%s' to function '%s'\n",
                                    node->GetName(), parent->GetName(), function.node->GetName());
                } else if (report) {
                    std::fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: could not "
                                "find enclosing function for local variable '%s'\n",
                                node->GetName());
                }
                ++relocatedVariables;
            }
        }
        if (node->parent != root) {
            linkTo->AddChild(node);
            node->parent = linkTo;
        }
        if (hasChildren) parent = node;
    }

    // Resolve the unit's references, in target order so that consecutive lookups share a unit.
    std::stable_sort(context.pendingReferences.begin(), context.pendingReferences.end(),
                     [](const PendingReference& a, const PendingReference& b) { return a.targetOffset < b.targetOffset; });
    Offset2NodeCache cache(*this);
    for (const PendingReference& pending : context.pendingReferences) {
        if (DWARFInfoTreeNode* target = cache.Lookup(pending.targetOffset))
            *pending.field = NodeRef(target);
        else if (report)
            std::fprintf(stderr,
                         "DWARFInfoDB::LoadCompileUnit: unable to resolve reference to tree node at offset 0x%08x, "
                         "no tree node found at this offset\n",
                         pending.targetOffset);
    }
}

void DWARFInfoDB::LoadUnitNode(DWARFInfoTreeNode& unit) {
    // The mark goes first, so that a unit whose load fails is not tried again and again.
    unit.nodeFlags &= ~DWARFInfoTreeNode::kUnitNotLoaded;
    if (TreeNode_DW_TAG_compile_unit* node = AsUnit(&unit)) LoadCompileUnit(node->unitOffset, false);
}

void DWARFInfoTreeNode::LoadIfUnloaded() const {
    if ((nodeFlags & kUnitNotLoaded) && database) database->LoadUnitNode(const_cast<DWARFInfoTreeNode&>(*this));
}

const std::vector<NodeRef>& DWARFInfoTreeNode::GetChildren() const {
    LoadIfUnloaded();
    return children;
}

std::vector<NodeRef>& DWARFInfoTreeNode::GetChildren() {
    LoadIfUnloaded();
    return children;
}

void DWARFInfoTreeNode::LoadAllUnits() {
    LoadIfUnloaded();
    for (size_t i = 0; i < children.size(); ++i) {
        NodeRef child = children[i];
        if (child->IsUnit()) child->LoadIfUnloaded();
    }
}

// ---- lookups ----

DWARFInfoTreeNode* DWARFInfoDB::Offset2NodeCache::Lookup(uint32_t offset) {
    if (unit && unit->unitOffset <= offset && offset < unit->unitEnd) return table[offset - unit->unitOffset];
    table.clear();
    unit = nullptr;
    const size_t count = root->children.size();
    for (size_t i = 0; i < count && !unit; ++i) {
        const size_t position = static_cast<size_t>((i + nextStart) % count);
        if (position >= root->children.size()) continue;
        DWARFInfoTreeNode* child = root->children[position].get();
        TreeNode_DW_TAG_compile_unit* candidate = AsUnit(child);
        if (!candidate) {
            std::fprintf(stderr, "DWARFInfoDB::FindNode: ignoring node under root which is neither "
                                 "DW_TAG_compile_unit nor DW_TAG_partial_unit.\n");
            continue;
        }
        if (candidate->unitOffset > offset || offset >= candidate->unitEnd) continue;
        unit = candidate;
        nextStart = position + 1;
    }
    if (!unit) {
        std::printf("DWARFInfoDB::Offset2NodeCache::Lookup(%#x): no (partial) compilation unit found for this offset\n",
                    offset);
        return nullptr;
    }
    const uint32_t first = unit->unitOffset;
    table.assign(unit->unitEnd - first, nullptr);
    auto enter = [&](DWARFInfoTreeNode* node) {
        if (node->offset >= first && node->offset < unit->unitEnd) table[node->offset - first] = node;
    };
    enter(unit);
    unit->LoadIfUnloaded();
    std::vector<std::pair<DWARFInfoTreeNode*, size_t>> stack{{unit, 0}};
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.second >= top.first->children.size()) {
            stack.pop_back();
            continue;
        }
        DWARFInfoTreeNode* child = top.first->children[top.second++].get();
        enter(child);
        child->LoadIfUnloaded();
        stack.push_back({child, 0});
    }
    return table[offset - first];
}

bool DWARFInfoDB::FindRangeContaining(const std::vector<AddressRange>& ranges, uint64_t address, size_t& index) {
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Range-list entries count from their base (the unit's, or one the list selected).
        if (ranges[i].base + ranges[i].begin <= address && address < ranges[i].base + ranges[i].end) {
            index = i;
            return true;
        }
    }
    return false;
}

namespace {

// A depth-first walk without recursion: entries may nest as deeply as an image says.  `enter`
// decides whether a node's children are walked; `leave` runs after them and ends the walk by
// returning true.  Children are read through GetChildren, so units load on the way.
template <class Enter, class Leave>
void Walk(DWARFInfoTreeNode* start, Enter enter, Leave leave) {
    struct Frame {
        DWARFInfoTreeNode* node;
        size_t next;
    };
    std::vector<Frame> stack;
    if (enter(start)) stack.push_back({start, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const std::vector<NodeRef>& children = top.node->GetChildren();
        if (top.next < children.size()) {
            DWARFInfoTreeNode* child = children[top.next++].get();
            if (enter(child)) stack.push_back({child, 0});
            continue;
        }
        DWARFInfoTreeNode* done = top.node;
        stack.pop_back();
        if (leave(done)) return;
    }
}

bool IsScope(const DWARFInfoTreeNode* node) {
    return (node->tag == DW_TAG_subprogram || node->tag == DW_TAG_inlined_subroutine) && !node->IsDeclaration();
}

} // namespace

DWARFInfoDB::Hit DWARFInfoDB::FindFunctionByAddress(uint64_t address, DWARFInfoTreeNode* start) {
    Hit hit;
    bool found = false;
    Walk(
        start ? start : root.get(),
        [&](DWARFInfoTreeNode* node) {
            if (found) return false;
            size_t index = 0;
            if (node->IsUnit() && !node->rangesUnknown &&
                !FindRangeContaining(node->GetAddressRanges(), address, index))
                return false;
            if (node->tag == DW_TAG_subprogram && !node->IsDeclaration()) {
                if (FindRangeContaining(node->GetAddressRanges(), address, index)) {
                    hit = Hit{node, index};
                    found = true;
                }
                return false;
            }
            return true;
        },
        [&](DWARFInfoTreeNode*) { return found; });
    return hit;
}

DWARFInfoDB::Hit DWARFInfoDB::FindScopeByAddress(uint64_t address, DWARFInfoTreeNode* start) {
    Hit hit;
    Walk(
        start ? start : root.get(),
        [&](DWARFInfoTreeNode* node) {
            size_t index = 0;
            return !node->IsUnit() || FindRangeContaining(node->GetAddressRanges(), address, index);
        },
        [&](DWARFInfoTreeNode* node) {
            size_t index = 0;
            if (IsScope(node) && FindRangeContaining(node->GetAddressRanges(), address, index)) hit = Hit{node, index};
            return hit.node != nullptr;
        });
    return hit;
}

// The index holds, for consecutive address segments, the scope FindScopeByAddress answers there.
// Scopes are numbered in the walk's order (children before their parent); at any address the
// lowest-numbered scope covering it wins, provided every unit above it covers the address too.
struct DWARFInfoDB::ScopeIndex {
    std::vector<uint64_t> starts; // ascending; segment i runs from starts[i] to starts[i + 1]
    std::vector<Hit> hits;        // the scope of each segment; null where none
};

void DWARFInfoDB::BuildScopeIndex() {
    struct Interval {
        uint64_t low, high;
        uint64_t order; // walk order, then range index
        uint32_t unit;  // index into units, or kNoUnit
        Hit hit;
    };
    constexpr uint32_t kNoUnit = ~0u;
    std::vector<Interval> intervals;
    std::vector<uint32_t> unitParent; // the unit above each unit
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> unitRanges;
    std::vector<uint32_t> unitStack;  // units on the path to the node walked
    std::vector<const DWARFInfoTreeNode*> unitNodes;
    uint64_t order = 0;
    Walk(
        root.get(),
        [&](DWARFInfoTreeNode* node) {
            if (node->IsUnit()) {
                unitParent.push_back(unitStack.empty() ? kNoUnit : unitStack.back());
                unitRanges.emplace_back();
                for (const AddressRange& r : node->GetAddressRanges())
                    if (r.base + r.begin < r.base + r.end)
                        unitRanges.back().emplace_back(r.base + r.begin, r.base + r.end);
                unitStack.push_back(static_cast<uint32_t>(unitNodes.size()));
                unitNodes.push_back(node);
            }
            return true;
        },
        [&](DWARFInfoTreeNode* node) {
            if (IsScope(node)) {
                const std::vector<AddressRange>& ranges = node->GetAddressRanges();
                for (size_t i = 0; i < ranges.size(); ++i) {
                    const uint64_t low = ranges[i].base + ranges[i].begin, high = ranges[i].base + ranges[i].end;
                    if (low < high)
                        intervals.push_back({low, high, order + i, unitStack.empty() ? kNoUnit : unitStack.back(),
                                             Hit{node, i}});
                }
                order += ranges.size() + 1;
            }
            if (!unitStack.empty() && unitNodes[unitStack.back()] == node) unitStack.pop_back();
            return false;
        });

    // Sweep over every boundary, keeping the scopes and units that cover the current segment.
    struct Event {
        uint64_t at;
        bool start;
        bool unit;
        uint32_t index;
    };
    std::vector<Event> events;
    events.reserve(2 * intervals.size());
    for (uint32_t i = 0; i < intervals.size(); ++i) {
        events.push_back({intervals[i].low, true, false, i});
        events.push_back({intervals[i].high, false, false, i});
    }
    for (uint32_t u = 0; u < unitRanges.size(); ++u)
        for (const auto& r : unitRanges[u]) {
            events.push_back({r.first, true, true, u});
            events.push_back({r.second, false, true, u});
        }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    std::vector<uint32_t> unitCover(unitRanges.size(), 0);
    auto covered = [&](uint32_t unit) {
        for (; unit != kNoUnit; unit = unitParent[unit])
            if (unitCover[unit] == 0) return false;
        return true;
    };
    // Orders are unique: a scope's ranges are numbered apart.
    auto byOrder = [&](uint32_t a, uint32_t b) { return intervals[a].order < intervals[b].order; };
    std::set<uint32_t, decltype(byOrder)> active(byOrder);
    std::unique_ptr<ScopeIndex> index(new ScopeIndex);
    for (size_t e = 0; e < events.size();) {
        const uint64_t at = events[e].at;
        for (; e < events.size() && events[e].at == at; ++e) {
            const Event& event = events[e];
            if (event.unit)
                unitCover[event.index] += event.start ? 1 : -1;
            else if (event.start)
                active.insert(event.index);
            else
                active.erase(event.index);
        }
        Hit winner;
        for (uint32_t candidate : active)
            if (covered(intervals[candidate].unit)) {
                winner = intervals[candidate].hit;
                break;
            }
        if (!index->hits.empty() && index->hits.back().node == winner.node &&
            index->hits.back().rangeIndex == winner.rangeIndex)
            continue;
        index->starts.push_back(at);
        index->hits.push_back(winner);
    }
    scopeIndex_ = std::move(index);
}

DWARFInfoDB::Hit DWARFInfoDB::LookupScope(uint64_t address) {
    if (!scopeIndex_) {
        root->LoadAllUnits();
        BuildScopeIndex();
    }
    const std::vector<uint64_t>& starts = scopeIndex_->starts;
    const auto after = std::upper_bound(starts.begin(), starts.end(), address);
    if (after == starts.begin()) return Hit();
    return scopeIndex_->hits[static_cast<size_t>(after - starts.begin()) - 1];
}

void DWARFInfoDB::ForgetScopeIndex() { scopeIndex_.reset(); }

const char* DWARFInfoDB::GetFirstProducer(DWARFInfoTreeNode* start) {
    const char* producer = "";
    Walk(
        start ? start : root.get(),
        [&](DWARFInfoTreeNode* node) {
            if (*producer) return false;
            if (node->IsUnit()) {
                producer = node->GetProducer();
                return false;
            }
            return true;
        },
        [&](DWARFInfoTreeNode*) { return *producer != 0; });
    return producer;
}

bool DWARFInfoDB::FindEnumeratorValue(const char* name, uint64_t& value, uint64_t& signExtendedValue,
                                      DWARFInfoTreeNode* start) {
    // Depth first over the children as they are, loading nothing, without recursion.
    std::vector<std::pair<DWARFInfoTreeNode*, size_t>> stack{{start ? start : root.get(), 0}};
    while (!stack.empty()) {
        DWARFInfoTreeNode* node = stack.back().first;
        if (node->tag == DW_TAG_enumeration_type) {
            stack.pop_back();
            if (EnumeratorValue(*node, name, value, signExtendedValue)) return true;
            continue;
        }
        size_t& next = stack.back().second;
        if (next >= node->children.size()) {
            stack.pop_back();
            continue;
        }
        DWARFInfoTreeNode* child = node->children[next++].get();
        stack.push_back({child, 0});
    }
    return false;
}

bool DWARFInfoDB::EnumeratorValue(DWARFInfoTreeNode& enumeration, const char* name, uint64_t& value,
                                  uint64_t& signExtendedValue) {
    DWARFInfoTreeNode* node = &enumeration;
    for (const NodeRef& child : node->children) {
        if (child->tag != DW_TAG_enumerator || std::strcmp(child->GetName(), name) != 0) continue;
        value = signExtendedValue = static_cast<uint64_t>(child->GetConstValue());
        int64_t width = 32;
        const DWARFInfoTreeNode* origin = node->GetAbstractOrigin();
        if (node->HasAttribute(DW_AT_byte_size) || (origin && origin->HasAttribute(DW_AT_byte_size))) {
            width = int64_t(node->GetByteSize()) * 8;
            if (width > 63) return true;
        }
        if (width > 0 && ((value >> (width - 1)) & 1)) signExtendedValue |= ~0ull << width;
        return true;
    }
    return false;
}

std::string DWARFInfoDB::GetHRInfo() const {
    std::string text = "Number of compilation units total: " + std::to_string(unitsTotal) + "\n" +
                       "Number of compilation units loaded: " + std::to_string(unitsLoaded) + "\n" + producersText;
    if (relocatedVariables != 0)
        text += "Number of erroneous local variables relocated: " + std::to_string(relocatedVariables) + "\n";
    return text;
}

} // namespace DebugInfoDB

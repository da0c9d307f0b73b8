#include "debuginfo/dwarf_info_db.h"

#include <cstring>
#include <unordered_map>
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
    DWARFInfoTreeNode* const top = root.get();
    // Count the references that nodes of the tree hold on each other.
    std::unordered_map<DWARFInfoTreeNode*, int32_t> internal;
    std::vector<DWARFInfoTreeNode*> nodes;
    std::unordered_set<DWARFInfoTreeNode*> seen{top};
    std::vector<DWARFInfoTreeNode*> pending{top};
    while (!pending.empty()) {
        DWARFInfoTreeNode* node = pending.back();
        pending.pop_back();
        node->ForEachReference([&](const NodeRef& target) {
            ++internal[target.get()];
            if (seen.insert(target.get()).second) {
                nodes.push_back(target.get());
                pending.push_back(target.get());
            }
        });
    }
    // Nodes with counts from outside the tree keep everything they reach.
    std::unordered_set<DWARFInfoTreeNode*> kept;
    for (DWARFInfoTreeNode* node : nodes)
        if (node->refCount > internal[node] && kept.insert(node).second) pending.push_back(node);
    while (!pending.empty()) {
        DWARFInfoTreeNode* node = pending.back();
        pending.pop_back();
        node->ForEachReference([&](const NodeRef& target) {
            if (target.get() != top && kept.insert(target.get()).second) pending.push_back(target.get());
        });
    }
    // Break every link of the others, then free them one by one.
    std::vector<NodeRef> doomed;
    for (DWARFInfoTreeNode* node : nodes) {
        if (kept.count(node)) {
            node->database = nullptr; // it can no longer load anything
            continue;
        }
        doomed.emplace_back(node);
    }
    for (const NodeRef& node : doomed) {
        node->database = nullptr;
        node->DropReferences();
    }
    top->ReleaseChildren();
    doomed.clear();
    unitIndex_.clear();
}

void DWARFInfoDB::Clear() {
    ReleaseTree();
    infoData.Reset();
    abbrevData.Reset();
    strData.Reset();
    locData.Reset();
    rangesData.Reset();
}

TreeNode_DW_TAG_compile_unit::~TreeNode_DW_TAG_compile_unit() {
    if (database && indexedAt != DWARFInfoDB::kNoOffset) database->ForgetUnit(indexedAt, this);
}

} // namespace DebugInfoDB

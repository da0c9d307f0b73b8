#pragma once
// The `.debug_info` tree of one program image.  The database keeps its own copies of the DWARF
// sections (each followed by 16 zero bytes, so that string scans and short reads near an end stay
// inside the copy), the root node whose children are the unit nodes, and an index of the units by
// the offset of their top entry.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "debuginfo/dwarf_info_tree.h"

namespace DebugInfoDB {

// One section copy: the bytes followed by kPadding zero bytes.  Absent until a load makes it.
class SectionCopy {
public:
    static constexpr size_t kPadding = 16;

    void Assign(const uint8_t* data, uint32_t size);
    void Reset() {
        bytes_.reset();
        size_ = 0;
    }
    bool present() const { return bytes_ != nullptr; }
    const uint8_t* begin() const { return bytes_.get(); }
    const uint8_t* end() const { return bytes_.get() + size_; }
    uint32_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t size_ = 0;
};

class DWARFInfoDB {
public:
    static constexpr uint32_t kNoOffset = 0xFFFFFFFF;
    static constexpr uint8_t kBigEndian = 1, kVerbose = 2, kQuiet = 4;

    DWARFInfoDB();
    ~DWARFInfoDB();
    DWARFInfoDB(const DWARFInfoDB&) = delete;
    DWARFInfoDB& operator=(const DWARFInfoDB&) = delete;

    void setVerbose(bool on) { dbFlags = on ? (dbFlags | kVerbose) : (dbFlags & ~kVerbose); }
    void setQuiet(bool on) { dbFlags = on ? (dbFlags | kQuiet) : (dbFlags & ~kQuiet); }
    bool bigEndian() const { return (dbFlags & kBigEndian) != 0; }

    // Replaces the section copies and the byte order.  An absent section is null with size 0; it
    // still gets an empty copy.
    void SetSections(const uint8_t* infoData, uint32_t infoSize, const uint8_t* abbrevData, uint32_t abbrevSize,
                     const uint8_t* locData, uint32_t locSize, const uint8_t* strData, uint32_t strSize,
                     const uint8_t* rangesData, uint32_t rangesSize, bool bigEndianImage);

    // A node for `tag`; a unit node is found again through the unit index by `dieOffset` (with one
    // more count) and entered there when new, unless `dieOffset` is kNoOffset.
    NodeRef CreateNode(uint32_t tag, uint32_t dieOffset);
    // The indexed unit whose top entry is at `dieOffset`, or null.
    DWARFInfoTreeNode* FindUnit(uint32_t dieOffset) const;

    // Releases the tree and frees the section copies.  Nodes a caller still holds stay alive with
    // what they reach; every other node is freed, cycles between parents and children included.
    void Clear();

    DWARFInfoTreeNode& Root() const { return *root; }

    NodeRef root; // tag 0; the units are its children
    int32_t addressSize = 4;
    uint8_t dbFlags = kQuiet;
    SectionCopy infoData, abbrevData, strData, locData, rangesData;

    // Drops the index entry of a unit node that dies.
    void ForgetUnit(uint32_t dieOffset, const DWARFInfoTreeNode* unit);

private:
    void ReleaseTree();

    std::map<uint32_t, DWARFInfoTreeNode*> unitIndex_; // holds no count
};

} // namespace DebugInfoDB

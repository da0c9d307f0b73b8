#pragma once
// The `.debug_info` tree of one program image.  The database keeps its own copies of the DWARF
// sections (each followed by 16 zero bytes, so that string scans and short reads near an end stay
// inside the copy), the root node whose children are the unit nodes, and an index of the units by
// the offset of their top entry.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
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
    static constexpr uint32_t kSectionLimit = 0x40000000;

    DWARFInfoDB();
    ~DWARFInfoDB();
    DWARFInfoDB(const DWARFInfoDB&) = delete;
    DWARFInfoDB& operator=(const DWARFInfoDB&) = delete;

    void setVerbose(bool on) { dbFlags = on ? (dbFlags | kVerbose) : (dbFlags & ~kVerbose); }
    void setQuiet(bool on) { dbFlags = on ? (dbFlags | kQuiet) : (dbFlags & ~kQuiet); }
    bool bigEndian() const { return (dbFlags & kBigEndian) != 0; }

    // Replaces whatever the database held: copies the sections (an absent one is null with size 0)
    // and reads the top entry of every unit.  The other entries of a unit are read when needed.
    void LoadDWARF(const uint8_t* infoData, uint32_t infoSize, const uint8_t* abbrevData, uint32_t abbrevSize,
                   const uint8_t* locData, uint32_t locSize, const uint8_t* strData, uint32_t strSize,
                   const uint8_t* rangesData, uint32_t rangesSize, bool bigEndianImage, int imageAddressSize);
    // Reads the unit whose header is at `unitOffset`: only its top entry when `lazy`, else all of it.
    void LoadCompileUnit(uint32_t unitOffset, bool lazy);

    // Replaces the section copies and the byte order, as a load does, without reading anything.
    void SetSections(const uint8_t* infoData, uint32_t infoSize, const uint8_t* abbrevData, uint32_t abbrevSize,
                     const uint8_t* locData, uint32_t locSize, const uint8_t* strData, uint32_t strSize,
                     const uint8_t* rangesData, uint32_t rangesSize, bool bigEndianImage);

    // A node for `tag`; a unit node is found again through the unit index by `dieOffset` (with one
    // more count) and entered there when new, unless `dieOffset` is kNoOffset.
    NodeRef CreateNode(uint32_t tag, uint32_t dieOffset);
    // The indexed unit whose top entry is at `dieOffset`, or null.
    DWARFInfoTreeNode* FindUnit(uint32_t dieOffset) const;
    // Drops the index entry of a unit node that dies.
    void ForgetUnit(uint32_t dieOffset, const DWARFInfoTreeNode* unit);

    // Releases the tree and frees the section copies and tables.  Every node of the tree is
    // unlinked, so that cycles between nodes are freed; a node a caller still holds stays a valid,
    // detached object.
    void Clear();

    std::string GetHRInfo() const;

    struct Hit {
        DWARFInfoTreeNode* node = nullptr;
        size_t rangeIndex = 0;
        explicit operator bool() const { return node != nullptr; }
    };
    // The defining subprogram whose ranges contain `address`; `start` null means the root.
    Hit FindFunctionByAddress(uint64_t address, DWARFInfoTreeNode* start = nullptr);
    // The innermost subprogram or inlined subroutine whose ranges contain `address`.
    Hit FindScopeByAddress(uint64_t address, DWARFInfoTreeNode* start = nullptr);
    // FindScopeByAddress from the root, answered from an address index built on first use (every
    // unit is loaded then).  Clear, a load and any new node drop the index; a caller that changes
    // the tree by hand afterwards calls ForgetScopeIndex.
    Hit LookupScope(uint64_t address);
    void ForgetScopeIndex();
    const char* GetFirstProducer(DWARFInfoTreeNode* start = nullptr);
    // Looks for an enumerator of that name without loading units; `signExtendedValue` extends the
    // value from the enumeration's width (32 bits without DW_AT_byte_size).
    bool FindEnumeratorValue(const char* name, uint64_t& value, uint64_t& signExtendedValue,
                             DWARFInfoTreeNode* start = nullptr);
    // The first range with base + begin <= address < base + end.
    static bool FindRangeContaining(const std::vector<AddressRange>& ranges, uint64_t address, size_t& index);

    // Diagnostic listings on standard output.
    void DumpTree(unsigned dumpFlags);
    void DumpDebugLoc();

    // Node by `.debug_info` offset, for one reference resolution: a table over one unit's bytes.
    class Offset2NodeCache {
    public:
        explicit Offset2NodeCache(DWARFInfoDB& database) : root(database.root.get()) {}
        DWARFInfoTreeNode* Lookup(uint32_t offset);

        TreeNode_DW_TAG_compile_unit* unit = nullptr;
        uint64_t nextStart = 0;
        std::vector<DWARFInfoTreeNode*> table;
        DWARFInfoTreeNode* root;
    };

    // True the first time `kind` is asked for since the last load or Clear.
    bool FirstReport(uint64_t kind) { return reported_.insert(kind).second; }

    DWARFInfoTreeNode& Root() const { return *root; }
    uint32_t abbrevCodeLimit() const { return abbrevCodeLimit_; }

    NodeRef root; // tag 0; the units are its children
    int32_t addressSize = 4;
    uint8_t dbFlags = kQuiet;
    int32_t lastVersion = 0;
    std::string producersText;
    SectionCopy infoData, abbrevData, strData, locData, rangesData;
    int32_t relocatedVariables = 0;
    std::set<std::string> producers;
    int32_t unitsLoaded = 0;
    int32_t unitsTotal = 0;
    int32_t nodeCount = 0;
    // A load names on standard error, once, the units it skipped for their version.
    bool warnSkippedUnits = true;

private:
    // One decoded abbreviation table.  A load keeps the table it reads with, so that a nested load of
    // another unit may build its own.
    struct AbbrevTable {
        uint32_t offset = kNoOffset;
        std::vector<uint32_t> codes; // code -> index into items; 0 = undeclared
        std::vector<uint32_t> items; // tag, has-children, attribute and form pairs, 0
        std::vector<uint32_t> declared;
    };

    struct ScopeIndex;
    void BuildScopeIndex();
    static bool EnumeratorValue(DWARFInfoTreeNode& enumeration, const char* name, uint64_t& value,
                                uint64_t& signExtendedValue);

    std::shared_ptr<const AbbrevTable> TableAt(uint32_t abbrevOffset);
    void ReleaseTree();
    bool quiet() const { return (dbFlags & kQuiet) != 0; }
    bool verbose() const { return (dbFlags & (kVerbose | kQuiet)) == kVerbose; }
    friend class DWARFInfoTreeNode;
    void LoadUnitNode(DWARFInfoTreeNode& unit);

    std::map<uint32_t, DWARFInfoTreeNode*> unitIndex_; // holds no count
    uint32_t abbrevCodeLimit_ = 0;
    uint32_t abbrevItemLimit_ = 0;
    std::shared_ptr<AbbrevTable> abbrevTable_;
    std::unique_ptr<ScopeIndex> scopeIndex_;
    std::map<unsigned, unsigned> skippedUnitVersions_; // by version, in the last load's first pass
    std::set<uint64_t> reported_;                        // message kinds given since the last load
};

} // namespace DebugInfoDB

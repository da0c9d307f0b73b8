#pragma once
// The nodes of the DWARF information tree: one counted object per `.debug_info` entry, one class per
// supported tag, each reading the attributes it keeps and answering queries about them.  Counts are
// plain integers: a tree belongs to one thread at a time.  Texts and location expressions held by
// nodes point into the database's section copies and die with them.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "debuginfo/dwarf_readers.h"

namespace DebugInfoDB {

class DWARFInfoDB;

class RCObject {
public:
    RCObject() = default;
    RCObject(const RCObject&) = delete;
    RCObject& operator=(const RCObject&) = delete;
    virtual ~RCObject() = default;

    void AddRef() { ++refCount; }
    void Release() {
        if (--refCount == 0) delete this;
    }

    int32_t refCount = 1; // a new object is held by its creator
};

// A counted reference.  `Adopt` takes over the count a creator holds; every other way of taking a
// pointer adds a count.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* object) : object_(object) { // NOLINT: a plain pointer converts with a new count
        if (object_) object_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.object_) {}
    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    template <class U>
    Ref(const Ref<U>& other) : Ref(other.get()) {} // NOLINT
    ~Ref() { reset(); }

    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    static Ref Adopt(T* object) {
        Ref ref;
        ref.object_ = object;
        return ref;
    }
    // Gives up the count without dropping it.
    T* Detach() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    void reset() {
        if (T* object = Detach()) object->Release();
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const Ref& other) const { return object_ == other.object_; }
    bool operator!=(const Ref& other) const { return object_ != other.object_; }

private:
    T* object_ = nullptr;
};

struct AddressRange {
    uint64_t begin = 0;
    uint64_t end = 0; // exclusive
    uint64_t base = 0; // the base address in force when the range was read; begin and end are relative to it
    uint8_t baseSelected = 0; // a base address selection preceded the range in its list
};

struct LocationEntry {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t base = 0;
    uint8_t baseSelected = 0;
    const uint8_t* expression = nullptr;
    uint32_t expressionLength = 0;
};

using LocationList = std::vector<LocationEntry>;

// The first entry that covers `address`, each entry counted from its base (the unit's base
// address, or one a base selection in the list gave).
const LocationEntry* FindLocationEntry(const LocationList& list, uint64_t address);

// DWARF constants the tree uses.
enum : uint32_t {
    DW_TAG_array_type = 0x01,
    DW_TAG_class_type = 0x02,
    DW_TAG_enumeration_type = 0x04,
    DW_TAG_formal_parameter = 0x05,
    DW_TAG_label = 0x0a,
    DW_TAG_lexical_block = 0x0b,
    DW_TAG_member = 0x0d,
    DW_TAG_pointer_type = 0x0f,
    DW_TAG_reference_type = 0x10,
    DW_TAG_compile_unit = 0x11,
    DW_TAG_structure_type = 0x13,
    DW_TAG_subroutine_type = 0x15,
    DW_TAG_typedef = 0x16,
    DW_TAG_union_type = 0x17,
    DW_TAG_unspecified_parameters = 0x18,
    DW_TAG_inheritance = 0x1c,
    DW_TAG_inlined_subroutine = 0x1d,
    DW_TAG_ptr_to_member_type = 0x1f,
    DW_TAG_subrange_type = 0x21,
    DW_TAG_base_type = 0x24,
    DW_TAG_const_type = 0x26,
    DW_TAG_enumerator = 0x28,
    DW_TAG_subprogram = 0x2e,
    DW_TAG_template_type_param = 0x2f,
    DW_TAG_variable = 0x34,
    DW_TAG_volatile_type = 0x35,
    DW_TAG_namespace = 0x39,
    DW_TAG_partial_unit = 0x3c,
};

enum : uint32_t {
    DW_AT_location = 0x02,
    DW_AT_name = 0x03,
    DW_AT_byte_size = 0x0b,
    DW_AT_bit_offset = 0x0c,
    DW_AT_bit_size = 0x0d,
    DW_AT_stmt_list = 0x10,
    DW_AT_low_pc = 0x11,
    DW_AT_high_pc = 0x12,
    DW_AT_language = 0x13,
    DW_AT_visibility = 0x17,
    DW_AT_comp_dir = 0x1b,
    DW_AT_const_value = 0x1c,
    DW_AT_containing_type = 0x1d,
    DW_AT_inline = 0x20,
    DW_AT_producer = 0x25,
    DW_AT_prototyped = 0x27,
    DW_AT_start_scope = 0x2c,
    DW_AT_stride_size = 0x2e,
    DW_AT_upper_bound = 0x2f,
    DW_AT_abstract_origin = 0x31,
    DW_AT_accessibility = 0x32,
    DW_AT_artificial = 0x34,
    DW_AT_data_member_location = 0x38,
    DW_AT_decl_column = 0x39,
    DW_AT_decl_file = 0x3a,
    DW_AT_decl_line = 0x3b,
    DW_AT_declaration = 0x3c,
    DW_AT_encoding = 0x3e,
    DW_AT_external = 0x3f,
    DW_AT_frame_base = 0x40,
    DW_AT_macro_info = 0x43,
    DW_AT_segment = 0x46,
    DW_AT_specification = 0x47,
    DW_AT_type = 0x49,
    DW_AT_virtuality = 0x4c,
    DW_AT_vtable_elem_location = 0x4d,
    DW_AT_ranges = 0x55,
    DW_AT_linkage_name = 0x6e,
    DW_AT_MIPS_linkage_name = 0x2007,
};

enum : uint32_t {
    DW_FORM_addr = 0x01,
    DW_FORM_block2 = 0x03,
    DW_FORM_block4 = 0x04,
    DW_FORM_data2 = 0x05,
    DW_FORM_data4 = 0x06,
    DW_FORM_data8 = 0x07,
    DW_FORM_string = 0x08,
    DW_FORM_block = 0x09,
    DW_FORM_block1 = 0x0a,
    DW_FORM_data1 = 0x0b,
    DW_FORM_flag = 0x0c,
    DW_FORM_sdata = 0x0d,
    DW_FORM_strp = 0x0e,
    DW_FORM_udata = 0x0f,
    DW_FORM_ref_addr = 0x10,
    DW_FORM_ref1 = 0x11,
    DW_FORM_ref2 = 0x12,
    DW_FORM_ref4 = 0x13,
    DW_FORM_ref8 = 0x14,
    DW_FORM_ref_udata = 0x15,
    DW_FORM_indirect = 0x16,
    DW_FORM_sec_offset = 0x17,
    DW_FORM_exprloc = 0x18,
    DW_FORM_flag_present = 0x19,
    DW_FORM_ref_sig8 = 0x20,
};

class DWARFInfoTreeNode;
using NodeRef = Ref<DWARFInfoTreeNode>;

struct PendingReference {
    NodeRef* field = nullptr; // the counted-reference field the target goes into
    uint32_t targetOffset = 0;
};

// What the attribute readers know of the unit being read.
struct UnitReadContext {
    std::vector<PendingReference> pendingReferences;
    const uint8_t* dataEnd = nullptr; // just past the unit's entries
    uint32_t unitOffset = 0;
    uint64_t unitBase = 0; // the initial base of range and location lists
    // Width of a ref_addr value: the address size in version 2 units, the 4-byte section offset from
    // version 3 on; 0 takes the node's address size.
    uint32_t refAddrSize = 0;
};

class DWARFInfoTreeNode : public RCObject {
public:
    static constexpr uint32_t kRefAddrUsed = 1; // nodeFlags: a reference came in form ref_addr
    static constexpr uint32_t kUnitNotLoaded = 2; // nodeFlags: a unit whose entries are not read yet

    DWARFInfoTreeNode() = default;
    ~DWARFInfoTreeNode() override = default;

    // Attribute reading.  The class reader keeps its own attributes and hands the rest to the
    // common reader `DWARFInfoTreeNode::ReadAttribute`.
    virtual void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context);
    // The lines of the class's own fields in the tree dump.
    virtual void DumpAttributes(unsigned dumpFlags, const std::string& indent) const;

    // Queries; the fields the entry did not carry come from the abstract origin, one hop only.
    int32_t GetVisibility() const;
    const char* GetName() const;
    uint16_t GetDeclColumn() const;
    int32_t GetDeclFile() const;
    int32_t GetDeclLine() const;
    int32_t GetAccessibility() const;
    bool IsDeclaration() const;
    DWARFInfoTreeNode* GetAbstractOrigin() const { return abstractOrigin.get(); }
    DWARFInfoTreeNode* GetType() const;
    virtual int32_t GetByteSize() const;
    const std::vector<AddressRange>& GetAddressRanges() const;
    std::vector<AddressRange>& GetAddressRanges();
    int32_t GetStartScope() const;
    virtual const LocationList& GetLocation() const;
    virtual const LocationList& GetOwnLocation() const;
    virtual const LocationList& GetOwnFrameBase() const;
    virtual const LocationList& GetSegment() const;
    virtual int64_t GetConstValue() const { return 0; }
    virtual const char* GetConstValueString() const { return nullptr; }
    virtual bool IsExternal() const { return false; }
    virtual bool IsArtificial() const { return false; }
    virtual const char* GetLinkageName() const { return ""; }
    virtual int32_t GetBitOffset() const { return 0; }
    virtual int32_t GetBitSize() const { return 0; }
    virtual int32_t GetStmtList() const { return 0; }
    virtual int32_t GetLanguage() const { return 0; }
    virtual const char* GetCompDir() const { return ""; }
    virtual NodeRef GetContainingType() const { return NodeRef(); }
    virtual int32_t GetUpperBound() const { return 0; }
    virtual int32_t GetEncoding() const { return 0; }
    virtual const LocationList& GetDataMemberLocation() const;
    virtual NodeRef GetSpecification() const { return NodeRef(); }
    virtual uint16_t GetInline() const { return 0; }
    virtual const char* GetProducer() const { return ""; }
    virtual bool IsPrototyped() const { return false; }
    virtual int32_t GetMacroInfo() const { return 0; }
    virtual const LocationList& GetFrameBase() const;
    virtual int32_t GetVirtuality() const { return 0; }
    virtual int32_t GetStrideSize() const { return 0; }
    void SetAddressRanges(const std::vector<AddressRange>& ranges);
    // DW_AT_low_pc: the start of the first range.
    void SetLowPc(uint64_t value);

    // Marks and tests the presence of an attribute.  Both linkage-name attributes share bit 95;
    // other codes of 96 and above leave no mark.
    void MarkAttribute(uint32_t attribute);
    bool HasAttribute(uint32_t attribute) const;

    bool IsUnit() const { return tag == DW_TAG_compile_unit || tag == DW_TAG_partial_unit; }
    bool IsUnloadedUnit() const { return (nodeFlags & kUnitNotLoaded) != 0; }

    void AddChild(const NodeRef& child) { children.push_back(child); }
    // The children, after reading the entries of a unit that is not loaded yet.
    const std::vector<NodeRef>& GetChildren() const;
    std::vector<NodeRef>& GetChildren();
    // Loads this node, if it is an unloaded unit, and every direct child that is one.
    void LoadAllUnits();
    void ReleaseChildren() { children.clear(); }
    // Reads the entries of this node when it is a unit that is not loaded yet.
    void LoadIfUnloaded() const;

    // The tree dump: the node's lines when depth >= 0, then with `recurse` its descendants.
    void Dump(unsigned dumpFlags, int depth, bool recurse) const;
    // The entry's own lines of a dump at `depth`.
    void DumpEntry(unsigned dumpFlags, int depth) const;
    // "<#2d>" when this node gave a reference in form ref_addr, else "<2d>", with the target's offset.
    std::string ReferenceText(const NodeRef& target) const;

    // Every counted reference the node holds, for the database's cycle breaking; and dropping them.
    virtual void ForEachReference(const std::function<void(const NodeRef&)>& visit) const;
    virtual void DropReferences();

    // Value readers shared by the classes.
    const char* ReadStringValue(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context);
    uint64_t ReadIntValue(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context);
    void ReadReferenceValue(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context,
                            NodeRef& field);
    LocationList ReadBlockValue(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context);
    LocationList ReadLocationValue(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context);
    // Moves past an attribute nobody keeps.
    void SkipAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context);

    int32_t tag = 0;
    NodeRef parent;
    uint32_t offset = 0;
    uint32_t locationListOffset = 0;
    uint32_t nodeFlags = 0;
    uint32_t rangesOffset = 0;
    DWARFInfoDB* database = nullptr;
    uint32_t abbreviationCode = 0;
    const char* name = "";
    NodeRef type;
    int32_t byteSize = 0;
    uint8_t rangesUnknown = 0;
    int32_t addressSize = 4;
    uint32_t attributePresent[3] = {0, 0, 0};
    std::vector<NodeRef> children;
    int32_t visibility = 0;
    int32_t declFile = -1;
    int32_t declLine = -1;
    uint16_t declColumn = 0xFFFF;
    int32_t accessibility = 0;
    bool declaration = false;
    NodeRef abstractOrigin;
    std::vector<AddressRange> addressRanges;
    int32_t startScope = -1;

protected:
    bool bigEndian() const;
    // True the first time since the database's last load that this kind of message is given for
    // `form` (always without a database): the value readers report each kind once per image.
    bool FirstReport(unsigned message, uint32_t form) const;
    // A location attribute's dump line.
    void DumpLocation(const std::string& indent, const char* word, const LocationList& list) const;
    static const LocationList& EmptyList();
};

// One class per supported tag.  Classes without fields of their own only carry the tag.
#define VL_DWARF_PLAIN_NODE(tagName)                                                                       \
    class TreeNode_##tagName : public DWARFInfoTreeNode {};
VL_DWARF_PLAIN_NODE(DW_TAG_class_type)
VL_DWARF_PLAIN_NODE(DW_TAG_enumeration_type)
VL_DWARF_PLAIN_NODE(DW_TAG_label)
VL_DWARF_PLAIN_NODE(DW_TAG_lexical_block)
VL_DWARF_PLAIN_NODE(DW_TAG_pointer_type)
VL_DWARF_PLAIN_NODE(DW_TAG_reference_type)
VL_DWARF_PLAIN_NODE(DW_TAG_typedef)
VL_DWARF_PLAIN_NODE(DW_TAG_unspecified_parameters)
VL_DWARF_PLAIN_NODE(DW_TAG_inlined_subroutine)
VL_DWARF_PLAIN_NODE(DW_TAG_ptr_to_member_type)
VL_DWARF_PLAIN_NODE(DW_TAG_const_type)
VL_DWARF_PLAIN_NODE(DW_TAG_template_type_param)
VL_DWARF_PLAIN_NODE(DW_TAG_volatile_type)
VL_DWARF_PLAIN_NODE(DW_TAG_namespace)
#undef VL_DWARF_PLAIN_NODE

class TreeNode_DW_TAG_array_type : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    int32_t GetByteSize() const override;
    int32_t GetStrideSize() const override;

    int32_t strideSize = 0;

private:
    mutable bool sizing_ = false; // breaks a type chain that leads back to this array
};

class TreeNode_DW_TAG_formal_parameter : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    const LocationList& GetLocation() const override;
    const LocationList& GetSegment() const override;
    bool IsArtificial() const override;

    LocationList location;
    LocationList segment;
    bool artificial = false;
};

class TreeNode_DW_TAG_member : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    const LocationList& GetDataMemberLocation() const override { return dataMemberLocation; }
    int32_t GetBitOffset() const override { return bitOffset; }
    int32_t GetBitSize() const override { return bitSize; }
    bool IsArtificial() const override { return artificial != 0; }

    LocationList dataMemberLocation;
    int32_t bitOffset = -1;
    int32_t bitSize = 0;
    int32_t artificial = 0;
};

class TreeNode_DW_TAG_compile_unit : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    int32_t GetStmtList() const override { return stmtList; }
    int32_t GetLanguage() const override { return language; }
    const char* GetCompDir() const override { return compDir; }
    const char* GetProducer() const override { return producer; }
    int32_t GetMacroInfo() const override { return macroInfo; }

    const char* compDir = "";
    const char* producer = "";
    int32_t language = 0;
    int32_t macroInfo = -1;
    int32_t stmtList = -1;
    uint64_t lowPc = 0; // DW_AT_low_pc: the base of the unit's range and location lists
    uint32_t unitOffset = 0;
    uint32_t unitEnd = 0;

    ~TreeNode_DW_TAG_compile_unit() override;
    uint32_t indexedAt = 0xFFFFFFFF; // the unit index entry to drop when the node dies
};

class TreeNode_DW_TAG_partial_unit : public TreeNode_DW_TAG_compile_unit {};

// Structures and unions share their fields and queries.
class CompositeTypeNode : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    NodeRef GetContainingType() const override;
    NodeRef GetSpecification() const override;
    void ForEachReference(const std::function<void(const NodeRef&)>& visit) const override;
    void DropReferences() override;

    NodeRef containingType;
    NodeRef specification;
};
class TreeNode_DW_TAG_structure_type : public CompositeTypeNode {};
class TreeNode_DW_TAG_union_type : public CompositeTypeNode {};

class TreeNode_DW_TAG_subroutine_type : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    bool IsPrototyped() const override;

    bool prototyped = false;
};

class TreeNode_DW_TAG_inheritance : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    const LocationList& GetDataMemberLocation() const override { return dataMemberLocation; }
    int32_t GetVirtuality() const override { return virtuality; }

    LocationList dataMemberLocation;
    int32_t virtuality = 0;
};

class TreeNode_DW_TAG_subrange_type : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    int32_t GetUpperBound() const override;

    int32_t upperBound = 0;
};

class TreeNode_DW_TAG_base_type : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    int32_t GetBitOffset() const override { return bitOffset; }
    int32_t GetBitSize() const override { return bitSize; }
    int32_t GetEncoding() const override { return encoding; }

    int32_t bitSize = 0;
    int32_t bitOffset = -1;
    int32_t encoding = 0;
};

class TreeNode_DW_TAG_enumerator : public DWARFInfoTreeNode {
public:
    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    int64_t GetConstValue() const override { return constValue; }

    int64_t constValue = 0;
};

class TreeNode_DW_TAG_subprogram : public DWARFInfoTreeNode {
public:
    static constexpr uint8_t kExternal = 1, kPrototyped = 2, kArtificial = 4;

    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    const LocationList& GetOwnFrameBase() const override { return frameBase; }
    const LocationList& GetFrameBase() const override;
    bool IsExternal() const override;
    bool IsArtificial() const override;
    bool IsPrototyped() const override;
    const char* GetLinkageName() const override;
    NodeRef GetContainingType() const override;
    NodeRef GetSpecification() const override;
    uint16_t GetInline() const override;
    int32_t GetVirtuality() const override;
    void ForEachReference(const std::function<void(const NodeRef&)>& visit) const override;
    void DropReferences() override;

    LocationList frameBase;
    const char* linkageName = "";
    int32_t inlineKind = 0;
    uint8_t subprogramFlags = 0;
    int32_t virtuality = 0;
    LocationList vtableElemLocation;
    NodeRef containingType;
    NodeRef specification;
};

class TreeNode_DW_TAG_variable : public DWARFInfoTreeNode {
public:
    static constexpr uint8_t kExternal = 1, kArtificial = 2;

    void ReadAttribute(uint32_t attribute, uint32_t form, ByteCursor& cursor, UnitReadContext& context) override;
    void DumpAttributes(unsigned dumpFlags, const std::string& indent) const override;
    const LocationList& GetLocation() const override;
    const LocationList& GetOwnLocation() const override { return location; }
    const LocationList& GetSegment() const override;
    int64_t GetConstValue() const override;
    const char* GetConstValueString() const override { return constValueString; }
    bool IsExternal() const override;
    bool IsArtificial() const override;
    const char* GetLinkageName() const override;
    void SetLocation(const LocationList& list);

    LocationList location;
    LocationList segment;
    const char* linkageName = "";
    int64_t constValue = 0;
    const char* constValueString = nullptr;
    uint8_t variableFlags = 0;
};

// Creates an unindexed node of the tag's class (a plain node for tags without a class), count 1.
// The caller fills `tag` and `offset`.
DWARFInfoTreeNode* NewTreeNode(uint32_t tag);

// Hands one attribute of an entry to its node as the loader does: resolves DW_FORM_indirect, lets the
// class reader try, gives the attribute to the common reader when the class reader consumed nothing,
// and marks the attribute present.
void ReadEntryAttribute(DWARFInfoTreeNode& node, uint32_t attribute, uint32_t form, ByteCursor& cursor,
                        UnitReadContext& context);

// The text of a DWARF location expression: each operation's name followed by its operand.
std::string ExpressionText(const uint8_t* expression, uint32_t length, bool bigEndian, int addressSize);

} // namespace DebugInfoDB

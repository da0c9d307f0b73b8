// The COFF debug reader and the conversion of a walked symbol table into DWARF tree nodes.

#include <cstdio>
#include <cstring>

#include "debuginfo/coff_symbols.h"
#include "debuginfo/dwarf_info_db.h"

namespace DebugInfoDB {

namespace {

constexpr uint32_t kBaseTypes = 19;
constexpr uint8_t DW_OP_addr = 0x03, DW_OP_breg0 = 0x70, DW_OP_regx = 0x90, DW_OP_fbreg = 0x91, DW_OP_bregx = 0x92;

struct BaseType {
    uint32_t code;
    int32_t encoding, byteSize;
};
const BaseType kSizedBaseTypes[] = {
    {2, 5, 1}, {3, 5, 2}, {4, 5, 4}, {5, 5, 8}, {6, 4, 4}, {7, 4, 4}, {12, 7, 1}, {13, 7, 2}, {14, 7, 4}, {15, 7, 8},
};

void uleb(std::vector<uint8_t>& out, uint64_t v) {
    do {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        if (v) byte |= 0x80;
        out.push_back(byte);
    } while (v);
}

void sleb(std::vector<uint8_t>& out, int64_t v) {
    for (;;) {
        const uint8_t byte = v & 0x7f;
        v >>= 7;
        const bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
        out.push_back(done ? byte : byte | 0x80);
        if (done) return;
    }
}

std::unique_ptr<uint8_t[]> copyOf(const uint8_t* data, uint32_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]());
    if (data && size) std::memcpy(copy.get(), data, size);
    return copy;
}

} // namespace

const char* COFFFileSection::keepName(const std::string& text) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[text.size() + 1]());
    std::memcpy(buffer.get(), text.data(), text.size());
    buffers_.push_back(std::move(buffer));
    return reinterpret_cast<const char*>(buffers_.back().get());
}

const uint8_t* COFFFileSection::keepBytes(const std::vector<uint8_t>& bytes) {
    buffers_.push_back(copyOf(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return buffers_.back().get();
}

void COFFFileSection::convert(const uint8_t* symbols, const uint8_t* strings, uint32_t& position,
                              uint32_t symbolTableSize, uint32_t stringTableSize, bool bigEndian, std::string& name,
                              DWARFInfoDB& database, std::vector<COFFFileEntry>& fileEntries) {
    if (verbose) std::printf("*** Adding new file section: ");
    while (position < symbolTableSize) {
        bool fileFound = false;
        std::string fileName;
        processSymbol(symbols, strings, position, symbolTableSize, stringTableSize, bigEndian, fileFound, fileName,
                      fileEntries);
        if (fileFound) name = fileName;
    }
    NodeRef unit = database.CreateNode(DW_TAG_compile_unit, DWARFInfoDB::kNoOffset);
    unit->rangesUnknown = 1;
    unit->database = &database;
    unit->tag = DW_TAG_compile_unit;
    unit->parent = database.root.get();
    unit->addressSize = database.addressSize;
    TypeNodes typeNodes;
    buildBaseTypes(typeNodes, database, *unit);
    buildFunctions(database, *unit, typeNodes);
    buildGlobalVariables(database, *unit, typeNodes);
    database.root->AddChild(unit);
}

void COFFFileSection::buildBaseTypes(TypeNodes& typeNodes, DWARFInfoDB& database, DWARFInfoTreeNode& unit) {
    for (uint32_t code = 0; code < kBaseTypes; ++code) {
        NodeRef node = database.CreateNode(DW_TAG_base_type, DWARFInfoDB::kNoOffset);
        node->tag = DW_TAG_base_type;
        node->database = &database;
        node->addressSize = database.addressSize;
        unit.AddChild(node);
        typeNodes[code] = node;
        node->name = keepName(typeName(code));
        static_cast<TreeNode_DW_TAG_base_type*>(node.get())->bitOffset = 0;
    }
    for (const BaseType& sized : kSizedBaseTypes) {
        auto* node = static_cast<TreeNode_DW_TAG_base_type*>(typeNodes[sized.code].get());
        node->encoding = sized.encoding;
        node->byteSize = sized.byteSize;
    }
}

void COFFFileSection::buildFunctions(DWARFInfoDB& database, DWARFInfoTreeNode& unit, TypeNodes& typeNodes) {
    for (const COFFFunction& function : functions) {
        NodeRef node = database.CreateNode(DW_TAG_subprogram, DWARFInfoDB::kNoOffset);
        node->tag = DW_TAG_subprogram;
        node->addressSize = database.addressSize;
        node->database = &database;
        node->parent = &unit;
        node->name = keepName(function.name);
        AddressRange range;
        range.begin = function.start;
        range.end = function.end;
        node->SetAddressRanges({range});
        node->MarkAttribute(DW_AT_high_pc);
        // The frame base is the register itself: breg<r> with offset 0.
        std::vector<uint8_t> frameBase;
        const uint32_t reg = static_cast<uint32_t>(frameBaseRegister);
        if (reg < 32) {
            frameBase.push_back(static_cast<uint8_t>(DW_OP_breg0 + reg));
        } else {
            frameBase.push_back(DW_OP_bregx);
            uleb(frameBase, reg);
        }
        frameBase.push_back(0);
        LocationEntry entry;
        entry.begin = function.start;
        entry.end = function.end;
        entry.expression = keepBytes(frameBase);
        entry.expressionLength = static_cast<uint32_t>(frameBase.size());
        static_cast<TreeNode_DW_TAG_subprogram*>(node.get())->frameBase = {entry};
        for (const COFFBlock& block : function.blocks)
            for (const COFFVariable& variable : block.variables)
                buildLocalVariable(database, variable, *node, block.start, block.end, typeNodes);
        for (const COFFVariable& variable : function.variables)
            buildLocalVariable(database, variable, *node, function.start, function.end, typeNodes);
        unit.AddChild(node);
    }
}

NodeRef COFFFileSection::newVariable(DWARFInfoDB& database, const COFFVariable& variable, TypeNodes& typeNodes) {
    NodeRef node = database.CreateNode(DW_TAG_variable, DWARFInfoDB::kNoOffset);
    node->tag = DW_TAG_variable;
    node->database = &database;
    node->addressSize = database.addressSize;
    node->type = typeNodes[variable.type]; // a code without a base type enters null: no type
    node->name = keepName(variable.name);
    return node;
}

void COFFFileSection::buildLocalVariable(DWARFInfoDB& database, const COFFVariable& variable,
                                         DWARFInfoTreeNode& subprogram, uint64_t low, uint64_t high,
                                         TypeNodes& typeNodes) {
    NodeRef node = newVariable(database, variable, typeNodes);
    AddressRange range;
    range.begin = low;
    range.end = high;
    node->SetAddressRanges({range});
    node->MarkAttribute(DW_AT_high_pc);
    // A stack offset is signed; a register number is not.
    std::vector<uint8_t> expression;
    if (variable.isStack) {
        expression.push_back(DW_OP_fbreg);
        sleb(expression, static_cast<int32_t>(variable.value));
    } else {
        expression.push_back(DW_OP_regx);
        uleb(expression, variable.value);
    }
    LocationEntry entry;
    entry.begin = low;
    entry.end = high;
    entry.expression = keepBytes(expression);
    entry.expressionLength = static_cast<uint32_t>(expression.size());
    static_cast<TreeNode_DW_TAG_variable*>(node.get())->SetLocation({entry});
    node->MarkAttribute(DW_AT_location);
    subprogram.AddChild(node);
}

void COFFFileSection::buildGlobalVariables(DWARFInfoDB& database, DWARFInfoTreeNode& unit, TypeNodes& typeNodes) {
    for (const COFFVariable& variable : globals) {
        NodeRef node = newVariable(database, variable, typeNodes);
        node->MarkAttribute(DW_AT_location);
        const std::vector<uint8_t> expression = {DW_OP_addr, static_cast<uint8_t>(variable.value),
                                                 static_cast<uint8_t>(variable.value >> 8),
                                                 static_cast<uint8_t>(variable.value >> 16),
                                                 static_cast<uint8_t>(variable.value >> 24)};
        LocationEntry entry;
        entry.begin = 0;
        entry.end = 0xFFFFFFFF;
        entry.expression = keepBytes(expression);
        entry.expressionLength = 5;
        static_cast<TreeNode_DW_TAG_variable*>(node.get())->SetLocation({entry});
        unit.AddChild(node);
    }
}

void COFFDebugReader::loadSymbols(const uint8_t* data, uint32_t size) {
    symbolTable = copyOf(data, size);
    symbolTableSize = size;
}

void COFFDebugReader::setStringTable(const uint8_t* data, uint32_t size) {
    stringTable = copyOf(data, size);
    stringTableSize = size;
}

void COFFDebugReader::load(bool bigEndian, std::string& name, DWARFInfoDB* database) {
    if (!database) {
        if (verbose) std::printf("no dwarf info pointer available, exiting\n");
        return;
    }
    if (verbose) std::printf("DWARF info created, going ahead\n");
    if (!symbolTable || !stringTable) return;
    if (verbose)
        std::printf("^^^ Loading COFF Debug Symbols with BigEndian=%d and size=0x%x\n", bigEndian ? 1 : 0,
                    symbolTableSize);
    if (symbolTableSize < 18) return;
    if (symbolTable[17] != 103) {
        if (verbose) std::printf("Reading COFF file returned an error, 'file' entry not where it was expected\n");
        return;
    }
    fileSections.push_back(std::unique_ptr<COFFFileSection>(new COFFFileSection));
    COFFFileSection& section = *fileSections.back();
    section.verbose = verbose;
    section.frameBaseRegister = frameBaseRegister;
    uint32_t position = 0;
    section.convert(symbolTable.get(), stringTable.get(), position, symbolTableSize, stringTableSize, bigEndian, name,
                    *database, fileEntries);
    if (verbose) std::printf("####### filename module detected:%s\n", name.c_str());
}

void COFFDebugReader::dumpBytes(const uint8_t* data, uint32_t length) { dumpByteRange(data, 0, length); }

void COFFDebugReader::dumpByteRange(const uint8_t* data, uint32_t start, uint32_t length) {
    const uint64_t end = uint64_t(start) + length;
    for (uint64_t i = start; i < end; i += 4) {
        const uint64_t lineEnd = i + 4 < end ? i + 4 : end;
        std::printf("i:%08x--->", static_cast<uint32_t>(i));
        for (uint64_t j = i; j < lineEnd; ++j) std::printf("%02x\t", data[j]);
        for (uint64_t j = i; j < lineEnd; ++j) std::putchar(data[j]);
        std::printf("\n");
    }
    std::fflush(stdout);
}

void COFFDebugReader::printSectionHeader(const SectionHeader& h) {
    std::printf("\n%s\n", std::string(32, '-').c_str());
    std::printf("SectionHeader.name                :%.*s\n", static_cast<int>(strnlen(h.name, 8)), h.name);
    std::printf("SectionHeader.physicalAddress   0x:%llx\n", static_cast<unsigned long long>(h.physicalAddress));
    std::printf("SectionHeader.virtualAddress    0x:%llx\n", static_cast<unsigned long long>(h.virtualAddress));
    std::printf("SectionHeader.size                :%llu\n", static_cast<unsigned long long>(h.size));
    std::printf("SectionHeader.sectionPointer    0x:%llx\n", static_cast<unsigned long long>(h.sectionPointer));
    std::printf("SectionHeader.relocationPointer   :%llu\n", static_cast<unsigned long long>(h.relocationPointer));
    std::printf("SectionHeader.lineNumberPointer 0x:%llx\n", static_cast<unsigned long long>(h.lineNumberPointer));
    std::printf("SectionHeader.numberOfRelocations :%u\n", h.numberOfRelocations);
    std::printf("SectionHeader.numberOfLineEntries :%u\n", h.numberOfLineEntries);
    std::printf("SectionHeader.flags               :%llu\n", static_cast<unsigned long long>(h.flags));
    std::printf("%s\n", std::string(40, '-').c_str());
    std::fflush(stdout);
}

void COFFDebugReader::printTessarnSectionHeader(const TessarnSectionHeader& h) {
    std::printf("\n%s\n", std::string(32, '-').c_str());
    std::printf(" =========TessarnSectionHeader Entries========== \n");
    std::printf(" as_bits   :%u\n", h.as_bits);
    std::printf(" as_bytes  :%u\n", h.as_bytes);
    std::printf(" as_inc:   :%c\n", h.as_inc);
    std::printf(" as_memtype:%c\n", h.as_memtype);
    std::printf(" as_entry  :%llu\n", static_cast<unsigned long long>(h.as_entry));
    std::printf(" as_numaux :%llu\n", static_cast<unsigned long long>(h.as_numaux));
    std::fflush(stdout);
}

} // namespace DebugInfoDB

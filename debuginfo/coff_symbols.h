#pragma once
// The COFF debug symbols that some images carry in ELF sections: 20-byte symbol entries followed by
// 40-byte auxiliary entries, names stored as reversed 4-byte groups.  A COFFFileSection walks such a
// table one entry at a time into plain records: closed functions with their blocks and variables,
// global variables and the source files.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "debuginfo/dwarf_info_tree.h"

namespace DebugInfoDB {

// A source file met in the COFF symbol table.
struct COFFFileEntry {
    std::string name;
    uint32_t position = 0; // byte offset of the file entry's auxiliary entry in the symbol table
};

struct COFFVariable {
    uint32_t type = 0;
    std::string name;
    bool isStack = false;     // at a stack offset
    bool isParameter = false; // a register parameter
    uint32_t value = 0;       // address, stack offset or register number
};

struct COFFBlock {
    std::vector<COFFVariable> variables;
    uint64_t start = 0, end = 0;
    std::string name; // the function current when the block was opened
};

struct COFFFunction {
    std::vector<COFFBlock> blocks;
    std::vector<COFFVariable> variables;
    uint64_t start = 0, end = 0;
    std::string name;
};

uint32_t read32(const uint8_t* data, uint32_t position, bool bigEndian);
uint16_t read16(const uint8_t* data, uint32_t position, bool bigEndian);
// "undefined" outside the basic type codes 0 to 27.
const char* typeName(uint32_t code);

class COFFFileSection {
public:
    static constexpr uint32_t kEntrySize = 20, kAuxEntrySize = 40;

    // Handles the entry at `position` with its auxiliary entries and moves `position` past them.
    // An entry cut off by the table's end, a string name without its end, or a storage class not
    // known ends the walk: `position` becomes `symbolTableSize`.
    void processSymbol(const uint8_t* symbols, const uint8_t* strings, uint32_t& position, uint32_t symbolTableSize,
                       uint32_t stringTableSize, bool bigEndian, bool& fileFound, std::string& fileName,
                       std::vector<COFFFileEntry>& fileEntries);

    // Walks the table from `position` and adds one unit to `database`: the base types, a subprogram
    // per closed function with its variables, and the global variables.  `name` ends with the name
    // of the last file entry walked.
    void convert(const uint8_t* symbols, const uint8_t* strings, uint32_t& position, uint32_t symbolTableSize,
                 uint32_t stringTableSize, bool bigEndian, std::string& name, DWARFInfoDB& database,
                 std::vector<COFFFileEntry>& fileEntries);

    using TypeNodes = std::map<uint32_t, NodeRef>;
    void buildBaseTypes(TypeNodes& typeNodes, DWARFInfoDB& database, DWARFInfoTreeNode& unit);
    void buildFunctions(DWARFInfoDB& database, DWARFInfoTreeNode& unit, TypeNodes& typeNodes);
    void buildGlobalVariables(DWARFInfoDB& database, DWARFInfoTreeNode& unit, TypeNodes& typeNodes);
    void buildLocalVariable(DWARFInfoDB& database, const COFFVariable& variable, DWARFInfoTreeNode& subprogram,
                            uint64_t low, uint64_t high, TypeNodes& typeNodes);

    std::vector<COFFFunction> functions;
    std::vector<COFFFunction> openFunctions;
    std::vector<COFFBlock> blocks;
    std::vector<COFFBlock> openBlocks;
    std::vector<COFFVariable> globals;
    std::string currentFunctionName;
    bool verbose = false;
    int32_t frameBaseRegister = 0;

private:
    struct Entry {
        std::string name;
        uint32_t nvalue, ntype;
        int8_t numaux;
        uint8_t sclass;
        int16_t scnum;
    };
    // Returns false when the walk ends with this entry.
    bool handle(const Entry& e, const uint8_t* symbols, uint32_t position, uint32_t symbolTableSize, bool& fileFound,
                std::string& fileName, std::vector<COFFFileEntry>& fileEntries);
    void place(const COFFVariable& variable);
    NodeRef newVariable(DWARFInfoDB& database, const COFFVariable& variable, TypeNodes& typeNodes);
    // Names and expressions the tree points at; they live as long as the section.
    const char* keepName(const std::string& text);
    const uint8_t* keepBytes(const std::vector<uint8_t>& bytes);

    std::vector<std::unique_ptr<uint8_t[]>> buffers_;
};

// Section-header records the reader can print for diagnostics; no input fills them.
struct SectionHeader {
    char name[8] = {};
    uint64_t physicalAddress = 0, virtualAddress = 0, size = 0, sectionPointer = 0, relocationPointer = 0,
             lineNumberPointer = 0;
    uint16_t numberOfRelocations = 0, numberOfLineEntries = 0;
    uint64_t flags = 0;
};
struct TessarnSectionHeader {
    uint16_t as_bits = 0, as_bytes = 0;
    char as_inc = 0, as_memtype = 0;
    uint64_t as_entry = 0, as_numaux = 0;
};

// Converts the COFF symbol and string tables an image carries in "dbg_syms" and "dbg_strs" into
// units of a DWARF information tree, one unit a load.
class COFFDebugReader {
public:
    void loadSymbols(const uint8_t* data, uint32_t size);
    void setStringTable(const uint8_t* data, uint32_t size);
    void load(bool bigEndian, std::string& name, DWARFInfoDB* database);

    // Diagnostics on standard output, whatever `verbose` says: bytes four to a line with their
    // hexadecimal values and raw characters, and the two header records field by field.
    static void dumpBytes(const uint8_t* data, uint32_t length);
    static void dumpByteRange(const uint8_t* data, uint32_t start, uint32_t length);
    static void printSectionHeader(const SectionHeader& header);
    static void printTessarnSectionHeader(const TessarnSectionHeader& header);

    std::vector<std::unique_ptr<COFFFileSection>> fileSections;
    bool hasCOFFData = false;
    std::unique_ptr<uint8_t[]> symbolTable;
    std::unique_ptr<uint8_t[]> stringTable;
    uint32_t stringTableSize = 0;
    uint32_t symbolTableSize = 0;
    bool verbose = false;
    std::vector<COFFFileEntry> fileEntries;
    int32_t frameBaseRegister = 0;
};

} // namespace DebugInfoDB

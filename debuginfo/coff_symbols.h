#pragma once
// The COFF debug symbols that some images carry in ELF sections: 20-byte symbol entries followed by
// 40-byte auxiliary entries, names stored as reversed 4-byte groups.  A COFFFileSection walks such a
// table one entry at a time into plain records: closed functions with their blocks and variables,
// global variables and the source files.

#include <cstdint>
#include <string>
#include <vector>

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
};

} // namespace DebugInfoDB

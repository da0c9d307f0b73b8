#pragma once
// Records of the COFF debug symbols that some images carry in ELF sections.

#include <cstdint>
#include <string>

namespace DebugInfoDB {

// A source file met in the COFF symbol table.
struct COFFFileEntry {
    std::string name;
    uint32_t position = 0; // byte offset of the file entry's auxiliary entry in the symbol table
};

} // namespace DebugInfoDB

#pragma once
// The debug-information database of one program image: the line table, the COFF reader, the symbol
// table, the call-frame information and the DWARF tree, each present or absent, and the lookups
// that combine them.  Parts made by the owning constructor (or added later into an owning field)
// belong to the root; parts handed to the adopting constructor stay their caller's.

#include <cstdint>
#include <memory>
#include <string>

#include "debuginfo/coff_symbols.h"
#include "debuginfo/dwarf_call_frame.h"
#include "debuginfo/dwarf_info_db.h"
#include "debuginfo/line_info_db.h"
#include "debuginfo/symbol_table.h"

namespace DebugInfoDB {

class DebugInfoRoot {
public:
    // Creates all five parts, empty.
    DebugInfoRoot();
    // Uses the given parts (any may be null) without owning them.
    DebugInfoRoot(LineInfoDB* lineInfo, COFFDebugReader* coffReader, SymbolTable* symbolTable,
                  DWARFCallFrameInfoDB* callFrameInfo, DWARFInfoDB* dwarfInfo);
    virtual ~DebugInfoRoot();
    DebugInfoRoot(const DebugInfoRoot&) = delete;
    DebugInfoRoot& operator=(const DebugInfoRoot&) = delete;

    virtual int kind() const { return 3; }

    // Empties every present part except the COFF reader and forgets the image's description.
    void clear();
    // The name of the innermost DWARF scope containing the address (its own, or behind its abstract
    // origin or specification), else the symbol covering it, else "".  The DWARF lookup goes through
    // the tree's address index.
    std::string getFunctionName(uint64_t address);
    // Adds the ranges of every defining DWARF subprogram at or below `node` (null: the whole tree)
    // to the symbol table, named as getFunctionName names them, range-list entries at their base.
    void addSymbolsFromDWARF(DWARFInfoTreeNode* node = nullptr);
    void setQuiet(bool quiet);

    LineInfoDB* lineInfo = nullptr;
    COFFDebugReader* coffReader = nullptr;
    SymbolTable* symbolTable = nullptr;
    DWARFCallFrameInfoDB* callFrameInfo = nullptr;
    DWARFInfoDB* dwarfInfo = nullptr;
    std::unique_ptr<LineInfoDB> ownedLineInfo;
    std::unique_ptr<COFFDebugReader> ownedCoffReader;
    std::unique_ptr<SymbolTable> ownedSymbolTable;
    std::unique_ptr<DWARFCallFrameInfoDB> ownedCallFrameInfo;
    std::unique_ptr<DWARFInfoDB> ownedDwarfInfo;
    int32_t machine = -1;   // ELF machine number of the image
    bool described = false; // machine and bigEndian are filled in
    bool bigEndian = false;
    uint32_t coffParameter = 0; // copied into the COFF reader's frame-base register before it loads
};

} // namespace DebugInfoDB

#pragma once
// Named address ranges of one program image (function symbols and sections), for turning a code
// address into a name.  Entries are appended in any order; the first query after a change sorts
// them (ascending start, then descending end, so that a symbol precedes the symbols it encloses),
// links each symbol to the innermost symbol enclosing it and, when enabled, computes the holes that
// no symbol covers.  Entry pointers, parent links and the last-found entry stay valid only until
// the next change of the table.

#include <cstdint>
#include <string>
#include <vector>

namespace DebugInfoDB {

class SymbolTable {
public:
    static constexpr uint32_t kNotFound = 0xFFFFFFFF;

    struct Entry {
        std::string name;
        uint64_t start = 0;
        uint64_t end = 0; // first address after the symbol
        uint8_t flags = 0;
        const Entry* parent = nullptr; // innermost enclosing symbol, set by sorting

        Entry() = default;
        Entry(std::string name, uint64_t start, uint64_t end, uint8_t flags = 0)
            : name(std::move(name)), start(start), end(end), flags(flags) {}
    };

    SymbolTable() = default;
    // Parent links and the last-found entry point into the table itself.
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // Empties the symbols (sections and holes stay) and resets the lookup settings.
    void clear();
    void add(const Entry& entry);
    void addSection(const Entry& entry);
    size_t count() const { return symbols_.size(); }

    // With nested lookup, an address that the nearest symbol does not cover is looked for in the
    // symbols enclosing it.
    void setNestedLookup(bool nested) { nestedLookup_ = nested; }
    // -1: no holes; otherwise how many candidates a nested lookup tries before it asks the holes.
    void setHoleCheckDepth(int32_t depth);
    int32_t holeCheckDepth() const { return holeCheckDepth_; }
    void markDirty();

    // Odd symbol starts mark a compact instruction set on some machines: moves such symbols down
    // by one byte, keeping their size.
    void clearLowAddressBit();

    void sortSymbols();

    const Entry* getSymbol(size_t index);
    uint32_t findByName(const std::string& name);
    std::vector<std::string> getNames();
    const Entry* findByAddress(uint64_t address);
    // The sorted sections and holes.
    const std::vector<Entry>& sections();
    const std::vector<Entry>& holes();

    // Gives zero-size symbols the room up to the next symbol, section boundary or their parent's size.
    void fillZeroSizes();
    // Prefixes each enclosed symbol's name with its parent's: outer.inner.innermost.
    void qualifyNames();
    // Keeps only the symbols without a parent.
    void keepOutermost();

    // The one-entry cache of the database's name lookup.
    const Entry* lastFound() const { return lastFound_; }
    void setLastFound(const Entry* entry) { lastFound_ = entry; }

private:
    void computeHoles();
    void linkParents();

    std::vector<Entry> symbols_;
    std::vector<Entry> sections_;
    bool dirty_ = false;
    std::vector<Entry> holes_;
    bool nestedLookup_ = false;
    int32_t holeCheckDepth_ = -1;
    const Entry* lastFound_ = nullptr;
};

} // namespace DebugInfoDB

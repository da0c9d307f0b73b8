#pragma once
// The line-number table of one program image: source files and rows that tie code addresses to a
// file, line and column.  Rows are appended in any order; the first query after a change sorts them
// by address (stably) and drops rows that repeat their predecessor's position.  Entry pointers and
// line indexes handed out stay valid only until the next change of the table.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "debuginfo/coff_symbols.h"

namespace DebugInfoDB {

struct LineEntry {
    uint64_t address = 0;
    uint32_t line = 0;
    uint16_t file = 0; // index into the table's files
    uint16_t column = 0;
    bool isStmt : 1;      // a recommended breakpoint position
    bool basicBlock : 1;  // begins a basic block
    bool endSequence : 1; // first byte after a sequence of code

    LineEntry() : isStmt(false), basicBlock(false), endSequence(false) {}
    LineEntry(uint64_t address, uint16_t file, uint32_t line, uint16_t column, bool isStmt, bool basicBlock,
              bool endSequence)
        : address(address), line(line), file(file), column(column), isStmt(isStmt), basicBlock(basicBlock),
          endSequence(endSequence) {}

    // Same line, file, column and flags.
    bool samePosition(const LineEntry& other) const;
};

// "addr: 0x00001234 file #2 line #10 colm #0 is_stmt:1 basic_block:0 end_sequence:0", no line end.
std::ostream& operator<<(std::ostream& os, const LineEntry& entry);

struct AddressSpan {
    uint64_t start = 0;
    uint64_t length = 0;
    bool operator==(const AddressSpan& other) const { return start == other.start && length == other.length; }
};

// The rows of one file by line number (end-of-sequence rows are not indexed).  Line numbers come
// from the image, so the index holds only the lines that have rows.
class LineIndex {
public:
    // The highest indexed line plus one; 0 when nothing is indexed.
    uint64_t size() const { return lines_.empty() ? 0 : uint64_t(lines_.rbegin()->first) + 1; }
    // The rows with this line, in table order; empty for a line without rows.
    const std::vector<const LineEntry*>& entries(uint32_t line) const;
    void add(const LineEntry* entry) { lines_[entry->line].push_back(entry); }

private:
    std::map<uint32_t, std::vector<const LineEntry*>> lines_;
};

struct FileEntry {
    static constexpr uint64_t kNoAttribute = ~0ull;

    std::string name;
    std::unique_ptr<LineIndex> lineIndex; // built on demand, dropped when the rows change
    uint64_t attribute = kNoAttribute;    // a number the loaders attach to the file

    explicit FileEntry(std::string name = std::string()) : name(std::move(name)) {}
    // Copies carry the name and attribute; a line index is never shared.
    FileEntry(const FileEntry& other) : name(other.name), attribute(other.attribute) {}
    FileEntry& operator=(const FileEntry& other);
    FileEntry(FileEntry&&) = default;
    FileEntry& operator=(FileEntry&&) = default;
};

// One entry of a line program's file table.
struct LineProgramFile {
    std::string name;
    uint64_t directoryIndex = 0;
    uint64_t modificationTime = 0;
    uint64_t fileLength = 0;
};

// Reads a file_names entry: the name, then directory index, time and length as ULEB128 numbers.
// Returns false, with the cursor at `end`, when the entry is cut off by `end`.
bool readLineProgramFile(const uint8_t*& cursor, const uint8_t* end, LineProgramFile& file);
// The file's path: prefixed by its directory unless absolute, '\' turned into '/', "." and empty
// components dropped and ".." folded.  `directories` starts with the empty text.
std::string buildFilePath(const LineProgramFile& file, const std::vector<std::string>& directories);

// The unsigned 32-bit number at `position` in the chosen byte order.
uint32_t readWord32(const uint8_t* data, uint32_t position, bool bigEndian);
// Groups of up to four bytes from `start`: "i:%d--->" then each byte as "%d\t", a line each.
void dumpBytes(const uint8_t* data, uint32_t length, uint32_t start);

// complementSpans: replaces ascending, non-overlapping spans by the spans of the 64-bit address
// space they do not cover.  The whole space is the pair {0, 2^64 - 1}, {2^64 - 1, 1}.
void complementSpans(std::vector<AddressSpan>& spans);

class LineInfoDB {
public:
    static constexpr uint32_t kNotFound = 0xFFFFFFFF;

    LineInfoDB() = default;
    LineInfoDB(const LineInfoDB& other);
    LineInfoDB& operator=(const LineInfoDB& other);

    void clear();

    // Files.
    uint32_t getFileIndex(const std::string& path); // registers the path when it is new
    void setFileAttribute(const std::string& path, uint64_t value);
    const FileEntry& getFile(uint32_t index) const; // the empty name outside the file table
    // Exact name first; with allowSuffix, else the first file that ends in '/' or '\' and the name.
    uint32_t findFile(const std::string& name, bool allowSuffix) const;
    uint32_t findFileByAttribute(uint64_t value) const;
    const std::vector<FileEntry>& files() const { return files_; }

    // Rows, in table order (address order after sortEntries).
    void addEntry(const LineEntry& entry);
    const std::vector<LineEntry>& entries() const { return entries_; }
    bool isDirty() const { return dirty_; }

    // How far the rows' addresses are shifted left against the simulation's addresses.
    uint32_t extendedAddressShift() const { return extendedAddressShift_; }
    void setExtendedAddressShift(uint32_t shift) { extendedAddressShift_ = shift; }

    // Bulk changes.
    void relocate(uint64_t offset);
    void applyExtendedAddressShift();
    void append(const LineInfoDB& other);

    void sortEntries();

    // DWARF line-number programs (versions 2 and 3).  LoadDWARF replaces the table's contents with
    // the rows of every unit's program, found through the units' DW_AT_stmt_list; when no unit names
    // one, only the first program of the section is read.  runLineProgram runs the one program at
    // `data`, `size` being the bytes up to the section's end; a DW_LNE_set_address operand is as wide
    // as its opcode's length says (2, 4 or 8 bytes; any other width ends the program).  LoadDWARF
    // warns once on standard error when it skipped programs of other versions, counting also those
    // of units it could not read (walking the section from program to program).
    void LoadDWARF(const uint8_t* lineData, uint32_t lineSize, const uint8_t* infoData, uint32_t infoSize,
                   const uint8_t* abbrevData, uint32_t abbrevSize, const uint8_t* locData, uint32_t locSize,
                   const uint8_t* strData, uint32_t strSize, const uint8_t* rangesData, uint32_t rangesSize,
                   bool bigEndian, int addressSize);
    void runLineProgram(const uint8_t* data, uint32_t size, bool bigEndian, int addressSize);

    // COFF ".line" records of 6 bytes (address, line), a line 0 selecting the file whose attribute is
    // the address; a closing end-of-sequence row follows the last record.
    void LoadCOFF(const uint8_t* data, uint32_t size, bool bigEndian);
    // "dbg_line" records of 8 bytes (big-endian key, line in bytes 6-7): a line 0 starts a function,
    // a key below the previous one moves to the next source file of `fileEntries`, and the function's
    // base line comes from its symbol entry.  Adds nothing while no source file is known.  Returns
    // the file index current at the end (kNotFound without source files).
    uint32_t addCOFFLineEntries(const uint8_t* lineData, uint32_t lineSize, const uint8_t* symbolData,
                                uint32_t symbolSize, bool bigEndian, const std::string& moduleName,
                                const std::vector<COFFFileEntry>& fileEntries);

    // Queries.
    const LineEntry* findEntry(uint64_t address);
    std::vector<AddressSpan> getStatementRanges(uint64_t address);
    std::vector<AddressSpan> GetRangesNotCoveredByLineInfo();
    const LineIndex* getLineIndex(uint32_t file);
    uint32_t getLastLine(uint32_t file);
    bool hasLine(uint32_t file, uint32_t line);
    std::vector<const LineEntry*> getEntriesForLine(uint32_t file, uint32_t line);
    std::vector<const LineEntry*> getEntryRunsForLine(uint32_t file, uint32_t line);

    // Every row in table order, one a line.
    void dump(std::ostream& os);

private:
    void discardLineIndexes();
    const LineIndex* lineIndex(uint16_t file, bool sortFirst);

    std::vector<FileEntry> files_;
    std::vector<LineEntry> entries_;
    std::map<unsigned, unsigned> skippedVersions_; // line programs of a version not read, by version
    bool dirty_ = false;
    FileEntry emptyFile_;
    uint32_t extendedAddressShift_ = 0;
};

} // namespace DebugInfoDB

// DWARF line-number programs (versions 2 and 3) into the line table.  Every read stays inside the
// program's unit: a header table or an operand cut off by the unit's end stops the program there,
// keeping the rows appended so far.

#include <cstdio>
#include <cstring>
#include <set>

#include "debuginfo/dwarf_info_db.h"
#include "debuginfo/dwarf_readers.h"
#include "debuginfo/line_info_db.h"

namespace DebugInfoDB {

namespace {

// Name of the placeholder in slot 0 of each program's file list, so an operand that selects file 0
// still leads to a path.
const char kInvalidSourceFile[] = "<invalid source file>";

// Reads within [cursor, end); the first read that does not fit marks the reader cut.
class UnitReader {
public:
    // A start beyond the end counts as cut at once, and the cursor is pulled back so that `end -
    // cursor` cannot go negative in later reads.
    UnitReader(const uint8_t* cursor, const uint8_t* end, bool bigEndian)
        : cursor(cursor), end(end), bigEndian_(bigEndian), cut_(cursor > end) {
        if (cut_) this->cursor = end;
    }

    bool cut() const { return cut_; }
    bool fits(uint64_t width) const { return !cut_ && uint64_t(end - cursor) >= width; }

    // Gives 0 when the bytes do not fit, which is also a legal value, so callers test `cut()`
    // before trusting a result. A whole run of reads can share one test, because the cut state
    // never clears.
    uint64_t fixed(unsigned width) {
        if (!fits(width)) return fail();
        return readSized(cursor, end, bigEndian_, width);
    }
    uint8_t u8() { return static_cast<uint8_t>(fixed(1)); }
    // The number counts only if its last byte ended it. Data that stops after a byte with the
    // continuation bit set cuts the reader and gives 0, not the partial value.
    uint64_t uleb() {
        const uint8_t* start = cursor;
        const uint64_t value = readULEB128(cursor, end);
        if (!complete(start)) return fail();
        return value;
    }
    int64_t sleb() {
        const uint8_t* start = cursor;
        const int64_t value = readSLEB128(cursor, end);
        if (!complete(start)) return static_cast<int64_t>(fail());
        return value;
    }
    // Takes the text up to its NUL and steps past it. Without a NUL before the end the reader is
    // cut and `text` keeps its old content; an empty string is a success, which the directory
    // table relies on as its end mark.
    bool string(std::string& text) {
        if (cut_) return false;
        const void* nul = std::memchr(cursor, 0, static_cast<size_t>(end - cursor));
        if (!nul) return fail(), false;
        text.assign(reinterpret_cast<const char*>(cursor), static_cast<const uint8_t*>(nul) - cursor);
        cursor = static_cast<const uint8_t*>(nul) + 1;
        return true;
    }

    const uint8_t* cursor;
    const uint8_t* end;

private:
    // A LEB128 number ends inside the data when its last byte read has no continuation bit.
    bool complete(const uint8_t* start) const { return cursor > start && !(cursor[-1] & 0x80); }
    // Moving the cursor to the end makes each later read fail too and ends loops that run while
    // the cursor is short of the end.
    uint64_t fail() {
        cut_ = true;
        cursor = end;
        return 0;
    }

    bool bigEndian_;
    bool cut_;
};

// The whole length of the line program at `data` (its length field included) and its version;
// false when they do not fit in the `size` bytes.
bool lineProgramVersion(const uint8_t* data, uint64_t size, bool bigEndian, uint64_t& length, unsigned& version) {
    UnitReader header(data, data + size, bigEndian);
    uint64_t unitLength = header.fixed(4);
    uint64_t lengthFieldSize = 4;
    if (unitLength == 0xFFFFFFFF) {
        unitLength = header.fixed(8);
        lengthFieldSize = 12;
    }
    version = static_cast<unsigned>(header.fixed(2));
    // The cut test comes first: once the length and version have been read, `size` is at least the
    // length field's size and the subtraction cannot wrap. With 100 bytes and a 4-byte length
    // field, 96 is the largest length accepted. The minimum of 2 keeps the version inside the
    // unit.
    if (header.cut() || unitLength < 2 || unitLength > size - lengthFieldSize) return false;
    length = lengthFieldSize + unitLength;
    return true;
}

// On false the file may be partly filled. An empty name is not refused here; the header's table
// loop looks for its zero end byte before calling.
bool readFile(UnitReader& reader, LineProgramFile& file) {
    if (!reader.string(file.name)) return false;
    file.directoryIndex = reader.uleb();
    file.modificationTime = reader.uleb();
    file.fileLength = reader.uleb();
    return !reader.cut();
}

} // namespace

// The byte order passed makes no difference, as an entry holds just a string and LEB128 numbers.
// The caller's cursor moves even on failure, then to `end`.
bool readLineProgramFile(const uint8_t*& cursor, const uint8_t* end, LineProgramFile& file) {
    UnitReader reader(cursor, end, false);
    const bool ok = readFile(reader, file);
    cursor = reader.cursor;
    return ok;
}

// Joins a relative name to its directory, turns backslashes into slashes and resolves the path by
// its text alone, without asking the file system. Name "../inc/a.h" in directory "/src/lib" gives
// "/src/inc/a.h". A directory index out of range, or one naming an empty directory, leaves the
// name relative.
std::string buildFilePath(const LineProgramFile& file, const std::vector<std::string>& directories) {
    std::string path = file.name;
    if ((path.empty() || path[0] != '/') && file.directoryIndex < directories.size() &&
        !directories[file.directoryIndex].empty())
        path = directories[file.directoryIndex] + "/" + path;
    for (char& c : path)
        if (c == '\\') c = '/';
    const bool absolute = !path.empty() && path[0] == '/';
    std::string result;
    size_t at = absolute ? 1 : 0;
    // `at` may equal the size, for an empty path or one ending in a slash; that last component is
    // empty and is dropped.
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string component = path.substr(at, slash - at);
        at = slash + 1;
        if (component.empty() || component == ".") continue;
        // A ".." removes the last component kept, so "a/b" becomes "a" and "a" becomes empty. With
        // nothing to remove it is kept, and further ones pile up behind it: "../../a" stays as it
        // is.
        if (component == "..") {
            if (result.empty()) {
                result = "..";
            } else if (result.size() >= 2 && result.compare(result.size() - 2, 2, "..") == 0) {
                result += "/..";
            } else {
                const size_t last = result.rfind('/');
                result.erase(last == std::string::npos ? 0 : last);
            }
            continue;
        }
        if (!result.empty()) result += '/';
        result += component;
    }
    return absolute ? "/" + result : result;
}

// Replaces the table's content with the rows of the programs that the units of `.debug_info` point
// to. A temporary information tree supplies the program offsets, `runLineProgram` appends the
// rows, and a last walk over the line section counts unread versions for a single warning.
void LineInfoDB::LoadDWARF(const uint8_t* lineData, uint32_t lineSize, const uint8_t* infoData, uint32_t infoSize,
                           const uint8_t* abbrevData, uint32_t abbrevSize, const uint8_t* locData, uint32_t locSize,
                           const uint8_t* strData, uint32_t strSize, const uint8_t* rangesData, uint32_t rangesSize,
                           bool bigEndian, int addressSize) {
    clear();
    skippedVersions_.clear();
    if (!lineData) lineSize = 0;
    std::set<uint32_t> run; // the offsets of the programs run (and counted when skipped)
    {
        // The tree is needed just for the units' line program offsets and is freed at the end of
        // this block.
        DWARFInfoDB units;
        units.warnSkippedUnits = false; // the line warning below, or the image's own tree, says so
        units.LoadDWARF(infoData, infoSize, abbrevData, abbrevSize, locData, locSize, strData, strSize, rangesData,
                        rangesSize, bigEndian, addressSize);
        for (const NodeRef& unit : units.Root().GetChildren()) {
            const int32_t offset = unit->GetStmtList();
            // A unit without the attribute reports -1. The sign test must precede the cast, which
            // would turn -1 into a huge offset.
            if (offset < 0 || static_cast<uint32_t>(offset) >= lineSize) continue;
            runLineProgram(lineData + offset, lineSize - static_cast<uint32_t>(offset), bigEndian, addressSize);
            run.insert(static_cast<uint32_t>(offset));
        }
    }
    // With no usable offset from any unit, the program at the section's start is tried, and that
    // one alone. Recording offset 0 keeps the walk below from counting it a second time if its
    // version was skipped.
    if (run.empty() && lineData) {
        runLineProgram(lineData, lineSize, bigEndian, addressSize);
        run.insert(0);
    }
    // The units of a version the tree does not read lead to no program; theirs are counted here
    // when of a version not read either, so that the warning tells every program lost.
    for (uint64_t offset = 0; offset < lineSize;) {
        uint64_t length = 0;
        unsigned version = 0;
        // The first header that does not fit ends the walk, since the next program's place is
        // known only from this one's length. An accepted length is at least 6, so the walk always
        // advances.
        if (!lineProgramVersion(lineData + offset, lineSize - offset, bigEndian, length, version)) break;
        if (!run.count(static_cast<uint32_t>(offset)) && version != 2 && version != 3) ++skippedVersions_[version];
        offset += length;
    }
    if (!skippedVersions_.empty())
        std::fprintf(stderr, "LineInfoDB::LoadDWARF: warning: %s; only versions 2 and 3 are read (build with "
                             "-gdwarf-3 for source lines)\n",
                     skippedText(skippedVersions_, "line program").c_str());
    skippedVersions_.clear();
}

// Runs one program: checks the header, reads its directory and file tables, then executes opcodes
// on a set of registers and appends a row whenever one is called for. A header that fails a check
// adds no rows; an unread version is also counted for the caller's warning.
void LineInfoDB::runLineProgram(const uint8_t* data, uint32_t size, bool bigEndian, int /*addressSize*/) {
    if (!data || size < 16) return;
    const uint8_t* const sectionEnd = data + size;
    UnitReader header(data, sectionEnd, bigEndian);

    uint64_t unitLength = header.fixed(4);
    uint64_t headerLength = 0;
    unsigned lengthFieldSize = 4;
    unsigned version = 0;
    // This value announces the 64-bit format, where the real length follows in 8 bytes and the
    // header length is 8 bytes wide as well.
    if (unitLength == 0xFFFFFFFF) {
        unitLength = header.fixed(8);
        lengthFieldSize = 12;
        version = static_cast<unsigned>(header.fixed(2));
        headerLength = header.fixed(8);
    } else {
        version = static_cast<unsigned>(header.fixed(2));
        headerLength = header.fixed(4);
    }
    // The header length counts from here, so the opcodes start at this point plus that length: in
    // the 32-bit format, 10 + 30 = offset 40 for a header length of 30.
    const uint8_t* const afterHeaderLength = header.cursor;
    const uint8_t minimumInstructionLength = header.u8();
    const uint8_t defaultIsStmt = header.u8();
    // Signed: a byte of 0xFB means a line base of -5.
    const int8_t lineBase = static_cast<int8_t>(header.u8());
    const uint8_t lineRange = header.u8();
    const uint8_t opcodeBase = header.u8();
    if (header.cut()) return;
    // Checked first: later versions lay out the rest of the header differently.
    if (version != 2 && version != 3) {
        ++skippedVersions_[version];
        return;
    }

    // Offsets from the section's start, so that huge lengths cannot wrap a pointer.
    const uint64_t unitEndOffset = lengthFieldSize + unitLength;
    const uint64_t programOffset = static_cast<uint64_t>(afterHeaderLength - data) + headerLength;
    // The raw lengths are tested as well as the sums, because a sum can wrap: a 64-bit length of
    // 2^64 - 1 plus 12 gives 11, which would pass alone.
    if (unitLength > size || unitEndOffset > size || headerLength > size || programOffset > size) return;
    if (defaultIsStmt > 1 || minimumInstructionLength == 0) return;
    // Special opcodes divide by the line range; a program without one has no meaningful rows.
    if (lineRange == 0) return;

    const uint8_t* const unitEnd = data + unitEndOffset;
    const uint8_t* const programStart = data + programOffset;
    // The fixed header fields must lie inside the unit too.
    if (header.cursor > unitEnd || static_cast<uint64_t>(unitEnd - header.cursor) < opcodeBase) return;

    UnitReader tables(header.cursor, unitEnd, bigEndian);
    // Indexed by opcode, with slot 0 unused. An opcode base of 0 still gets one slot, and then
    // every opcode is a special one.
    std::vector<uint8_t> operandCounts(opcodeBase > 0 ? opcodeBase : 1, 0);
    for (unsigned op = 1; op < opcodeBase; ++op) operandCounts[op] = tables.u8();

    // Listed directories are numbered from 1. Slot 0 stays empty, so files with directory index 0
    // keep their relative names.
    std::vector<std::string> directories(1);
    for (;;) {
        std::string directory;
        if (!tables.string(directory)) return;
        if (directory.empty()) break;
        directories.push_back(std::move(directory));
    }
    std::vector<LineProgramFile> files(1);
    files[0].name = kInvalidSourceFile;
    // An index beyond any list, so `buildFilePath` returns the placeholder name without a
    // directory.
    files[0].directoryIndex = ~0ull;
    for (;;) {
        if (!tables.fits(1)) return;
        if (*tables.cursor == 0) {
            ++tables.cursor;
            break;
        }
        LineProgramFile file;
        if (!readFile(tables, file)) return;
        // Called before the push, so `files.size()` is the number this file is about to get, 1 for
        // the first.
        setFileAttribute(buildFilePath(file, directories), files.size());
        files.push_back(std::move(file));
    }
    if (programStart == sectionEnd || programStart >= unitEnd) return;

    // Turns a file number of this program into the line table's own index by way of the path; the
    // register holds the latter.
    auto fileIndexOf = [&](size_t n) { return getFileIndex(buildFilePath(files[n], directories)); };
    struct Registers {
        uint64_t address;
        uint32_t file;
        int64_t line;
        uint64_t column;
        bool isStmt;
        bool basicBlock;
    };
    // Each sequence starts from this state. It is computed once, so files defined later by the
    // program do not change it.
    const Registers initial{0, files.size() >= 2 ? fileIndexOf(1) : 0u, 1, 0, defaultIsStmt != 0, false};
    Registers r = initial;
    // The registers are wider than the row's fields: a column of 70000 is stored as 4464.
    auto append = [&](bool endSequence) {
        addEntry(LineEntry(r.address, static_cast<uint16_t>(r.file), static_cast<uint32_t>(r.line),
                           static_cast<uint16_t>(r.column), r.isStmt, r.basicBlock, endSequence));
    };
    auto copyRow = [&]() {
        if (r.line != 0 || r.file != 0) append(false);
        r.basicBlock = false;
    };

    UnitReader program(programStart, unitEnd, bigEndian);
    while (program.cursor < unitEnd && !program.cut()) {
        const uint8_t op = program.u8();
        // Tested before the standard opcodes, because a base below 13 makes the numbers from it
        // upwards special. With base 10, line base -5, line range 14 and instruction length 1,
        // opcode 75 gives 65 after the base: address +4 (65 / 14) and line +4 (-5 + 9), then a
        // row.
        if (op >= opcodeBase) {
            const unsigned adjusted = op - opcodeBase;
            r.address += uint64_t(adjusted / lineRange) * minimumInstructionLength;
            // A hostile program may drive the line anywhere: it wraps instead of overflowing.
            r.line = static_cast<int64_t>(static_cast<uint64_t>(r.line) + static_cast<uint64_t>(lineBase) +
                                          adjusted % lineRange);
            copyRow();
            continue;
        }
        // Standard opcodes unknown here are passed over with the operand count the header gave for
        // them.
        if (op >= 13) {
            for (unsigned i = 0; i < operandCounts[op]; ++i) program.uleb();
            continue;
        }
        switch (op) {
        case 1: copyRow(); break;
        case 2: r.address += program.uleb() * minimumInstructionLength; break;
        case 3: r.line = static_cast<int64_t>(static_cast<uint64_t>(r.line) + static_cast<uint64_t>(program.sleb())); break;
        case 4: {
            const uint64_t n = program.uleb();
            // A number outside the list leaves the current file in force.
            if (!program.cut() && n < files.size()) r.file = fileIndexOf(static_cast<size_t>(n));
            break;
        }
        case 5: r.column = program.uleb(); break;
        case 6: r.isStmt = !r.isStmt; break;
        case 7: r.basicBlock = true; break;
        // Advances the address as special opcode 255 would, with no line change and no row: base
        // 10 and range 14 give 245 / 14 = 17 instructions.
        case 8: r.address += uint64_t((255u - opcodeBase) / lineRange) * minimumInstructionLength; break;
        // This operand is a plain 2-byte amount, not scaled by the instruction length.
        case 9: r.address += program.fixed(2); break;
        case 10:
        case 11: break;
        case 12: program.uleb(); break;
        case 0: {
            const uint64_t length = program.uleb();
            if (program.cut()) break;
            const uint8_t* const lengthEnd = program.cursor;
            // Compared with the bytes left, so that no pointer past the unit is formed from a huge
            // length.
            const bool nextInside = length <= static_cast<uint64_t>(unitEnd - lengthEnd);
            const uint8_t subOpcode = program.u8();
            if (program.cut()) break;
            switch (subOpcode) {
            case 1:
                // The end row is appended whatever the line and file, unlike in `copyRow`; its
                // address marks where the sequence stops.
                append(true);
                r = initial;
                break;
            case 2: {
                // The operand is as wide as the opcode says, whatever the version, format or image:
                // assemblers write 8-byte addresses into version-3 programs of 64-bit images.
                const uint64_t operandSize = length - 1;
                if (operandSize != 2 && operandSize != 4 && operandSize != 8) return;
                const uint64_t address = program.fixed(static_cast<unsigned>(operandSize));
                if (!program.cut()) r.address = address;
                break;
            }
            case 3: {
                LineProgramFile file;
                if (!readFile(program, file)) break;
                setFileAttribute(buildFilePath(file, directories), files.size());
                // The new file takes the next number, which opcode 4 can select from now on.
                files.push_back(std::move(file));
                break;
            }
            default: break;
            }
            if (program.cut()) break;
            // An operation whose length runs past the unit has taken effect by now, but nothing
            // after it can be located.
            if (!nextInside) return;
            // Continues where the length says, not where the reads stopped, which skips unknown
            // operations and surplus operand bytes.
            program.cursor = lengthEnd + length;
            break;
        }
        }
    }
}

} // namespace DebugInfoDB

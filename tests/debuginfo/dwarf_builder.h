/*
 * Encodes DWARF sections byte by byte, in either byte order, so that a test decides each field the
 * readers see. Bytes does the encoding, and its append methods return the object so that calls
 * chain. With DwarfBuilder a test declares abbreviations, opens a unit, appends entries and their
 * values to `info`, closes the unit and hands the sections to a database. LineProgramBuilder puts
 * a header and the lengths around instructions that the caller appends. Both write a zero length
 * first and patch it at the end, remembering one start offset, so close a unit or program before
 * opening the next.
 */
#pragma once
// Writes small DWARF sections for tests: an abbreviation table, units of `.debug_info` whose entries
// carry chosen forms, and `.debug_str`, `.debug_loc` and `.debug_ranges` contents.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "debuginfo/dwarf_info_db.h"

namespace DebugInfoDB {
namespace test {

struct Abbreviation {
    uint32_t tag = 0;
    bool children = false;
    std::vector<std::pair<uint32_t, uint32_t>> attributes; // attribute, form
};

class Bytes {
public:
    explicit Bytes(bool bigEndian = false) : bigEndian_(bigEndian) {}

    Bytes& U8(uint64_t v) { return Fixed(v, 1); }
    Bytes& U16(uint64_t v) { return Fixed(v, 2); }
    Bytes& U32(uint64_t v) { return Fixed(v, 4); }
    Bytes& U64(uint64_t v) { return Fixed(v, 8); }
    // Writes the low `width` bytes of v and drops the rest: 0x1234 at width 2 gives 34 12, or 12
    // 34 when big-endian. The width may be 8 at most, since the shift must stay below 64.
    Bytes& Fixed(uint64_t v, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (bigEndian_ ? width - 1 - i : i);
            data.push_back(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    // Seven bits a byte, lowest first, with the top bit set while more follow: 200 gives C8 01.
    // Testing at the end of the loop makes 0 still write one byte.
    Bytes& Uleb(uint64_t v) {
        do {
            uint8_t byte = v & 0x7f;
            v >>= 7;
            if (v) byte |= 0x80;
            data.push_back(byte);
        } while (v);
        return *this;
    }
    Bytes& Sleb(int64_t v) {
        for (;;) {
            const uint8_t byte = v & 0x7f;
            v >>= 7;
            // Stops once the rest is pure sign and bit 0x40 of this byte agrees with it, as a
            // reader extends the sign from that bit. -8 fits in 78, while 64 needs C0 00.
            const bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
            data.push_back(done ? byte : byte | 0x80);
            if (done) return *this;
        }
    }
    Bytes& Str(const std::string& text) {
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
        return *this;
    }
    Bytes& Raw(std::initializer_list<uint8_t> bytes) {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    uint32_t size() const { return static_cast<uint32_t>(data.size()); }
    const uint8_t* ptr() const { return data.empty() ? nullptr : data.data(); }
    void Patch32(uint32_t at, uint32_t v) {
        Bytes patch(bigEndian_);
        patch.U32(v);
        for (int i = 0; i < 4; ++i) data[at + i] = patch.data[i];
    }

    std::vector<uint8_t> data;

private:
    bool bigEndian_;
};

class DwarfBuilder {
public:
    explicit DwarfBuilder(unsigned addressSize = 4, bool bigEndian = false)
        : info(bigEndian), abbrev(bigEndian), str(bigEndian), loc(bigEndian), ranges(bigEndian),
          addressSize_(addressSize) {}

    // Declares an abbreviation in the current table; returns its code.
    uint32_t Abbrev(uint32_t tag, bool children, std::vector<std::pair<uint32_t, uint32_t>> attributes) {
        // Codes count from 1 in each table because code 0 marks the end of a table or of a list of
        // children.
        const uint32_t code = nextCode_++;
        abbrev.Uleb(code).Uleb(tag).U8(children ? 1 : 0);
        for (const auto& pair : attributes) abbrev.Uleb(pair.first).Uleb(pair.second);
        abbrev.U8(0).U8(0);
        tables_[tableOffset_][code] = {tag, children, std::move(attributes)};
        return code;
    }
    // Ends the current abbreviation table and starts another; returns its offset.
    uint32_t NewTable() {
        abbrev.U8(0);
        tableOffset_ = abbrev.size();
        nextCode_ = 1;
        return tableOffset_;
    }
    const Abbreviation& Find(uint32_t table, uint32_t code) { return tables_[table][code]; }

    // A unit header; the length is patched by EndUnit.  Returns the unit's offset.
    uint32_t BeginUnit(unsigned version = 4, int addressSize = -1, int abbrevOffset = -1) {
        unitStart_ = info.size();
        info.U32(0).U16(version).U32(abbrevOffset < 0 ? tableOffset_ : abbrevOffset);
        info.U8(addressSize < 0 ? addressSize_ : static_cast<unsigned>(addressSize));
        return unitStart_;
    }
    // The length leaves out its own 4 bytes: a unit with no entries takes 11 and stores 7.
    void EndUnit() { info.Patch32(unitStart_, info.size() - unitStart_ - 4); }

    // Starts an entry; returns its offset (from the section start).
    uint32_t Entry(uint32_t code) {
        const uint32_t at = info.size();
        info.Uleb(code);
        return at;
    }
    void EndChildren() { info.U8(0); }
    Bytes& Addr(uint64_t v) { return info.Fixed(v, addressSize_); }

    // Hands the sections to a database.
    void Install(DWARFInfoDB& db, bool bigEndian = false) const {
        // The byte order comes from the argument, not from the builder, so a big-endian builder
        // needs true here too.
        db.SetSections(info.ptr(), info.size(), abbrev.ptr(), abbrev.size(), loc.ptr(), loc.size(), str.ptr(),
                       str.size(), ranges.ptr(), ranges.size(), bigEndian);
        db.addressSize = static_cast<int32_t>(addressSize_);
    }
    // The last table has no closing 0 until NewTable adds one; this copy supplies it and leaves
    // the builder as it was.
    std::vector<uint8_t> AbbrevWithEnd() const {
        std::vector<uint8_t> bytes = abbrev.data;
        bytes.push_back(0);
        return bytes;
    }

    Bytes info, abbrev, str, loc, ranges;

private:
    unsigned addressSize_;
    uint32_t unitStart_ = 0;
    uint32_t tableOffset_ = 0;
    uint32_t nextCode_ = 1;
    std::map<uint32_t, std::map<uint32_t, Abbreviation>> tables_;
};

// One `.debug_line` program of version 2 or 3: Header() writes the header with its tables, the
// caller appends instructions to `bytes`, End() patches the lengths.  The 64-bit format when
// `dwarf64`.
class LineProgramBuilder {
public:
    explicit LineProgramBuilder(bool bigEndian = false, bool dwarf64 = false)
        : bytes(bigEndian), bigEndian_(bigEndian), dwarf64_(dwarf64) {}

    struct Header {
        unsigned version = 2;
        uint8_t minimumInstructionLength = 1;
        uint8_t defaultIsStmt = 1;
        // With these defaults a special opcode is (line step + 5) + 14 * address step + 13, so
        // line +1 and address +2 give 47.
        int8_t lineBase = -5;
        uint8_t lineRange = 14;
        uint8_t opcodeBase = 13;
        std::vector<std::string> directories;
        std::vector<std::pair<std::string, unsigned>> files; // name, directory index
    };

    LineProgramBuilder& Begin(const Header& h) {
        start_ = bytes.size();
        if (dwarf64_) bytes.U32(0xFFFFFFFF).U64(0);
        else bytes.U32(0);
        bytes.U16(h.version);
        headerLengthAt_ = bytes.size();
        if (dwarf64_) bytes.U64(0);
        else bytes.U32(0);
        bytes.U8(h.minimumInstructionLength).U8(h.defaultIsStmt).U8(static_cast<uint8_t>(h.lineBase));
        bytes.U8(h.lineRange).U8(h.opcodeBase);
        static const uint8_t kCounts[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
        // One operand count for each opcode below opcodeBase: 13 writes the 12 in kCounts, 10 the
        // first nine, and opcodes past 12 are given one operand.
        for (unsigned op = 1; op < h.opcodeBase; ++op) bytes.U8(op <= 12 ? kCounts[op - 1] : 1);
        for (const std::string& d : h.directories) bytes.Str(d);
        bytes.U8(0);
        for (const auto& f : h.files) bytes.Str(f.first).Uleb(f.second).Uleb(0).Uleb(0);
        bytes.U8(0);
        // Counts from just after its own field to the first instruction: 19 with the default
        // header and no directories or files.
        const uint64_t headerLength = bytes.size() - headerLengthAt_ - (dwarf64_ ? 8 : 4);
        Put(headerLengthAt_, headerLength);
        return *this;
    }
    LineProgramBuilder& SetAddress(uint64_t address, unsigned width) {
        bytes.U8(0).Uleb(1 + width).U8(2).Fixed(address, width);
        return *this;
    }
    LineProgramBuilder& EndSequence() {
        bytes.U8(0).Uleb(1).U8(1);
        return *this;
    }
    // In the 64-bit format the length sits behind the 4-byte mark, hence the offset 4 and the 12
    // bytes left out.
    void End() { Put(start_ + (dwarf64_ ? 4 : 0), bytes.size() - start_ - (dwarf64_ ? 12 : 4)); }

    Bytes bytes;

private:
    void Put(uint32_t at, uint64_t v) {
        const unsigned width = dwarf64_ ? 8 : 4;
        Bytes value(bigEndian_);
        value.Fixed(v, width);
        for (unsigned i = 0; i < width; ++i) bytes.data[at + i] = value.data[i];
    }

    bool bigEndian_;
    bool dwarf64_;
    uint32_t start_ = 0;
    uint32_t headerLengthAt_ = 0;
};

} // namespace test
} // namespace DebugInfoDB

// The line-number table and the symbol table fed entries decoded from arbitrary bytes (any
// addresses, sizes, lines and order, as the loaders take them from untrusted images), with their
// changes interleaved, then every lookup checked against the entries themselves.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "debuginfo/line_info_db.h"
#include "debuginfo/symbol_table.h"
#include "fuzz/fuzz_check.h"

using namespace DebugInfoDB;

namespace {

// Decodes the input front to back. Reads past the end give zero, so a decoder cut off in the
// middle still finishes with a defined value.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // 1 to 8 bytes, so that small and huge numbers both come up.
    uint64_t number() {
        // The first byte picks the width and the rest follow highest byte first: 01 12 34 gives
        // width 2 and the value 0x1234.
        const unsigned width = 1 + byte() % 8;
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | byte();
        return value;
    }
    std::string name() {
        // Up to five characters from a set of six that includes both slashes and the dot, so
        // path-like, repeated and empty names come up. Bytes 3, 0, 2, 5 give "a/c".
        std::string text;
        for (unsigned n = byte() % 6; n > 0; --n)
            text += static_cast<char>("ab/\\.c"[byte() % 6]);
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Sorts the caller's table in place, then compares its lookups with plain scans over the rows.
void checkLineTable(LineInfoDB& table, const std::vector<uint64_t>& probes) {
    table.sortEntries();
    const std::vector<LineEntry>& entries = table.entries();
    for (size_t i = 1; i < entries.size(); ++i)
        FUZZ_CHECK(entries[i - 1].address <= entries[i].address);

    for (uint64_t a : probes) {
        const LineEntry* found = table.findEntry(a);
        // The first row at the highest address not above a, unless it ends a sequence.
        const LineEntry* expected = nullptr;
        // The strict comparison keeps the first of several rows at one address: with rows at 0x10,
        // 0x20 and 0x20, address 0x25 expects the second row. The result is compared by pointer,
        // so an equal row elsewhere does not pass.
        for (const LineEntry& e : entries)
            if (e.address <= a && (!expected || e.address > expected->address)) expected = &e;
        // An end-of-sequence row yields no result at all; the search does not fall back to an
        // earlier row.
        if (expected && expected->endSequence) expected = nullptr;
        FUZZ_CHECK(found == expected);
        for (const AddressSpan& span : table.getStatementRanges(a))
            FUZZ_CHECK(span.length != 0);
    }

    // The starts must rise strictly, so two gaps at the same address fail as well.
    std::vector<AddressSpan> gaps = table.GetRangesNotCoveredByLineInfo();
    for (size_t i = 1; i < gaps.size(); ++i)
        FUZZ_CHECK(gaps[i - 1].start < gaps[i].start);
    complementSpans(gaps);

    // The bound is inclusive, so file 0 is queried even when the table has no files.
    for (uint32_t file = 0; file <= table.files().size(); ++file) {
        const uint32_t last = table.getLastLine(file);
        // When last is 0, last - 1 wraps to 0xffffffff, which adds a query for the largest line
        // number.
        for (uint32_t line : {0u, 1u, last, last - 1}) {
            const std::vector<const LineEntry*> rows = table.getEntriesForLine(file, line);
            FUZZ_CHECK(table.hasLine(file, line) == !rows.empty());
            for (const LineEntry* e : rows)
                FUZZ_CHECK(e->file == file && e->line == line && !e->endSequence);
            for (const LineEntry* e : table.getEntryRunsForLine(file, line))
                FUZZ_CHECK(e->file == file && e->line == line);
        }
    }
}

// The end is exclusive: 0x10 to 0x20 covers 0x1f but not 0x20. An entry whose end equals or lies
// below its start covers nothing.
bool covers(const SymbolTable::Entry& e, uint64_t a) {
    return e.start <= a && a < e.end;
}

// The nested argument must match the table's lookup mode, because it decides whether a missed
// symbol counts as an error.
void checkSymbolTable(SymbolTable& table, bool nested, const std::vector<uint64_t>& probes) {
    std::vector<const SymbolTable::Entry*> symbols;
    bool wrapped = false;
    for (size_t i = 0; const SymbolTable::Entry* e = table.getSymbol(i); ++i) {
        symbols.push_back(e);
        // An end below the start arises when start plus size passes 2^64, or from an arbitrary
        // end. One such entry relaxes the checks that depend on holes.
        wrapped = wrapped || e->end < e->start;
    }
    for (const SymbolTable::Entry* e : symbols) {
        // Only presence is required, not this very entry, since several symbols may share a name.
        FUZZ_CHECK(table.findByName(e->name) != SymbolTable::kNotFound);
        if (const SymbolTable::Entry* parent = e->parent) {
            // A parent must have a lower index than its child. One that is not in the table fails
            // too, because find then returns the end.
            FUZZ_CHECK(std::find(symbols.begin(), symbols.end(), parent) <
                       std::find(symbols.begin(), symbols.end(), e));
            // The child's end must lie strictly below the parent's, so two ranges ending at the
            // same address may not be parent and child.
            FUZZ_CHECK(parent->start <= e->start && e->start < parent->end && e->end < parent->end);
        }
    }
    for (uint64_t a : probes) {
        const SymbolTable::Entry* found = table.findByAddress(a);
        if (found) FUZZ_CHECK(covers(*found, a));
        // A linear scan serves as the reference. Without nested lookup a miss is accepted even
        // where a symbol covers the address, but a hit must still cover it.
        const bool anyCovers = std::any_of(symbols.begin(), symbols.end(),
                                           [a](const SymbolTable::Entry* e) { return covers(*e, a); });
        // A nested lookup finds a symbol wherever one covers the address, the holes being exact.
        if (nested && (table.holeCheckDepth() == -1 || !wrapped)) FUZZ_CHECK((found != nullptr) == anyCovers);
        if (!anyCovers) FUZZ_CHECK(found == nullptr);
    }
    // Holes and symbols may touch but not overlap: a hole from 0x10 to 0x20 may sit beside a
    // symbol starting at 0x20. Empty symbols are exempt.
    if (table.holeCheckDepth() != -1 && !wrapped) {
        for (const SymbolTable::Entry& hole : table.holes())
            for (const SymbolTable::Entry* e : symbols)
                FUZZ_CHECK(e->start == e->end || e->end <= hole.start || hole.end <= e->start);
    }
}

} // namespace

// Treats the input as a script: each step takes an operation byte, whose remainder modulo 16
// selects the case, and then that case's operands.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr; // the tables' messages
    (void)quiet;
    Input in(data, size);
    LineInfoDB lines;
    SymbolTable symbols;
    // Both ends of the address space are looked up whatever the input holds; the operations add
    // the addresses they use.
    std::vector<uint64_t> probes = {0, ~0ull};
    // Mirrors the symbol table's lookup mode for checkSymbolTable, so each operation that may
    // change the mode has to update it too.
    bool nested = false;
    unsigned qualified = 0;

    for (unsigned step = 0; !in.empty() && step < 200; ++step) {
        const uint8_t op = in.byte();
        switch (op % 16) {
        case 0:
        case 1: {
            const uint64_t address = in.number();
            // Mostly one of four small indices, so that rows share files; one selector byte in
            // four takes a wide number cut to 16 bits.
            const uint16_t file = static_cast<uint16_t>(in.byte() % 4 == 0 ? in.number() : in.byte() % 4);
            const uint32_t line = static_cast<uint32_t>(in.byte() & 1 ? in.number() : in.byte() % 8);
            const uint8_t flags = in.byte();
            lines.addEntry(LineEntry(address, file, line, in.byte() % 3, flags & 1, flags & 2, flags & 4));
            probes.push_back(address);
            break;
        }
        case 2:
            lines.getFileIndex(in.name());
            break;
        case 3:
            // The probes are not moved along, so later lookups also use the addresses from before
            // the relocation.
            lines.relocate(in.number());
            break;
        case 4:
            lines.setExtendedAddressShift(in.byte());
            lines.applyExtendedAddressShift();
            break;
        case 5:
            // Appending the table to itself can double it, so the size limit keeps repeated steps
            // from growing it exponentially.
            if (lines.entries().size() < 512) lines.append(lines);
            break;
        case 6: {
            // Checking sorts the copy, and assigning it back means that later operations continue
            // on a sorted table. This also exercises copy construction and assignment.
            LineInfoDB copy(lines);
            checkLineTable(copy, probes);
            lines = copy;
            break;
        }
        case 7:
        case 8: {
            const uint64_t start = in.number();
            // Usually a range of 0 to 63 bytes: start 0x100 with bytes 5 and 70 ends at 0x106.
            // Otherwise the end is arbitrary and may lie below the start.
            const uint64_t end = in.byte() % 4 == 0 ? in.number() : start + in.byte() % 64;
            if (op % 16 == 7) {
                symbols.add({in.name(), start, end});
            } else {
                symbols.addSection({in.name(), start, end});
            }
            probes.push_back(start);
            // With the start and the end itself this tests both edges of the exclusive range; an
            // end of 0 wraps to the highest address.
            probes.push_back(end - 1);
            probes.push_back(end);
            break;
        }
        case 9:
            nested = in.byte() & 1;
            symbols.setNestedLookup(nested);
            break;
        case 10:
            // Gives -1 to 3; checkSymbolTable skips the hole comparison at -1.
            symbols.setHoleCheckDepth(static_cast<int32_t>(in.byte() % 5) - 1);
            break;
        case 11:
            symbols.clearLowAddressBit();
            break;
        case 12:
            symbols.fillZeroSizes();
            break;
        case 13:
            // The counter is not reset by a clear, so the limit of two calls holds for the whole
            // input.
            if (qualified++ < 2) symbols.qualifyNames(); // names grow with every call
            break;
        case 14:
            symbols.keepOutermost();
            nested = false;
            break;
        default:
            if (in.byte() % 8 == 0) {
                symbols.clear();
                nested = false;
            }
            probes.push_back(in.number());
            break;
        }
    }
    // Runs after the last step, so even an empty input is checked. Both tables get all probes,
    // including addresses taken from the other one.
    checkLineTable(lines, probes);
    checkSymbolTable(symbols, nested, probes);
    return 0;
}

#include "debuginfo/symbol_table.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace DebugInfoDB {

namespace {

using Entry = SymbolTable::Entry;

bool entryBefore(const Entry& a, const Entry& b) {
    return a.start < b.start || (a.start == b.start && a.end > b.end);
}

// The first entry that lies after `address`: one that starts above it, or that starts at it and
// ends below it.
std::vector<Entry>::const_iterator firstAfter(const std::vector<Entry>& entries, uint64_t address) {
    return std::partition_point(entries.begin(), entries.end(), [address](const Entry& e) {
        return e.start < address || (e.start == address && e.end >= address);
    });
}

} // namespace

void SymbolTable::clear() {
    symbols_.clear();
    // Sections added since the last sort still need their order.
    dirty_ = !sections_.empty();
    nestedLookup_ = false;
    holeCheckDepth_ = -1;
    lastFound_ = nullptr;
}

void SymbolTable::add(const Entry& entry) {
    symbols_.push_back(entry);
    symbols_.back().parent = nullptr;
    markDirty();
}

void SymbolTable::addSection(const Entry& entry) {
    sections_.push_back(entry);
    sections_.back().parent = nullptr;
    markDirty();
}

void SymbolTable::setHoleCheckDepth(int32_t depth) {
    holeCheckDepth_ = depth;
    markDirty();
}

void SymbolTable::markDirty() {
    dirty_ = true;
    lastFound_ = nullptr;
}

void SymbolTable::clearLowAddressBit() {
    bool changed = false;
    for (Entry& symbol : symbols_) {
        if (symbol.start & 1) {
            --symbol.start;
            --symbol.end;
            changed = true;
        }
    }
    // Moved starts can change the order and the parent links.
    if (changed) markDirty();
}

void SymbolTable::sortSymbols() {
    if (!dirty_) return;
    lastFound_ = nullptr;
    dirty_ = false;
    std::sort(symbols_.begin(), symbols_.end(), entryBefore);
    std::sort(sections_.begin(), sections_.end(), entryBefore);
    if (holeCheckDepth_ != -1) computeHoles();
    linkParents();
}

void SymbolTable::computeHoles() {
    std::set<Entry, bool (*)(const Entry&, const Entry&)> set(entryBefore);
    set.insert(Entry("Hole", 0, ~0ull));
    for (const Entry& p : symbols_) {
        // From the last hole not after p; when every hole lies after p, from the first, which p may
        // still overlap (p starting inside an earlier symbol and reaching past it).
        auto hole = set.upper_bound(p);
        if (hole != set.begin()) --hole;
        while (hole != set.end() && hole->start < p.end) {
            auto next = std::next(hole);
            if (p.start < hole->end) {
                if (hole->start < p.start) set.insert(Entry("hole", hole->start, p.start));
                if (hole->end > p.end) set.insert(Entry("hole", p.end, hole->end));
                set.erase(hole);
            }
            hole = next;
        }
    }
    holes_.assign(set.begin(), set.end());
}

void SymbolTable::linkParents() {
    for (Entry& symbol : symbols_)
        symbol.parent = nullptr;
    for (size_t j = 0; j < symbols_.size(); ++j) {
        const uint64_t a = symbols_[j].start, c = symbols_[j].end;
        for (size_t k = j + 1; k < symbols_.size() && symbols_[k].start >= a && symbols_[k].start < c; ++k)
            if (symbols_[k].end >= a && symbols_[k].end < c) symbols_[k].parent = &symbols_[j];
    }
}

const Entry* SymbolTable::getSymbol(size_t index) {
    sortSymbols();
    return index < symbols_.size() ? &symbols_[index] : nullptr;
}

uint32_t SymbolTable::findByName(const std::string& name) {
    sortSymbols();
    for (size_t i = 0; i < symbols_.size(); ++i)
        if (symbols_[i].name == name) return static_cast<uint32_t>(i);
    return kNotFound;
}

std::vector<std::string> SymbolTable::getNames() {
    sortSymbols();
    std::vector<std::string> names;
    names.reserve(symbols_.size());
    for (const Entry& symbol : symbols_)
        names.push_back(symbol.name);
    return names;
}

const std::vector<Entry>& SymbolTable::sections() {
    sortSymbols();
    return sections_;
}

const std::vector<Entry>& SymbolTable::holes() {
    sortSymbols();
    return holes_;
}

const Entry* SymbolTable::findByAddress(uint64_t address) {
    sortSymbols();
    const size_t p = static_cast<size_t>(firstAfter(symbols_, address) - symbols_.begin());
    if (!nestedLookup_) return p > 0 && address < symbols_[p - 1].end ? &symbols_[p - 1] : nullptr;
    for (size_t i = p, tried = 0; i > 0; --i, ++tried) {
        const Entry& candidate = symbols_[i - 1];
        if (candidate.end > address) return &candidate;
        if (holeCheckDepth_ >= 0 && tried == static_cast<size_t>(holeCheckDepth_)) {
            auto hole = firstAfter(holes_, address);
            if (hole != holes_.begin() && std::prev(hole)->end > address) return nullptr;
        }
    }
    return nullptr;
}

void SymbolTable::fillZeroSizes() {
    sortSymbols();
    for (size_t i = 0; i < symbols_.size(); ++i) {
        Entry& z = symbols_[i];
        if (z.start != z.end) continue;
        uint64_t room = ~z.start;
        auto next = std::partition_point(symbols_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                         symbols_.end(), [&z](const Entry& e) { return e.start <= z.start; });
        if (next != symbols_.end()) room = next->start - z.start;
        auto section = firstAfter(sections_, z.start);
        if (section != sections_.end() && section->start - z.start < room) room = section->start - z.start;
        if (section != sections_.begin()) {
            const Entry& before = *std::prev(section);
            if (before.end > z.start && before.end - z.start < room) room = before.end - z.start;
        }
        if (z.parent && z.parent->end - z.parent->start < room) room = z.parent->end - z.parent->start;
        z.end = z.start + room;
    }
    markDirty();
}

void SymbolTable::qualifyNames() {
    sortSymbols();
    for (Entry& symbol : symbols_)
        if (symbol.parent) symbol.name = symbol.parent->name + "." + symbol.name;
}

void SymbolTable::keepOutermost() {
    sortSymbols();
    symbols_.erase(std::remove_if(symbols_.begin(), symbols_.end(), [](const Entry& e) { return e.parent; }),
                   symbols_.end());
    nestedLookup_ = false;
    markDirty();
}

} // namespace DebugInfoDB

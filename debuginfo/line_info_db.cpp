#include "debuginfo/line_info_db.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace DebugInfoDB {

namespace {

constexpr uint64_t kTop = ~0ull;

void addWholeSpace(std::vector<AddressSpan>& spans) {
    spans.push_back({0, kTop});
    spans.push_back({kTop, 1});
}

bool isWholeSpace(const std::vector<AddressSpan>& spans) {
    return spans.size() == 2 && spans[0] == AddressSpan{0, kTop} && spans[1] == AddressSpan{kTop, 1};
}

} // namespace

bool LineEntry::samePosition(const LineEntry& other) const {
    return line == other.line && file == other.file && column == other.column && isStmt == other.isStmt &&
           basicBlock == other.basicBlock && endSequence == other.endSequence;
}

std::ostream& operator<<(std::ostream& os, const LineEntry& entry) {
    char address[32];
    const unsigned high = static_cast<unsigned>(entry.address >> 32);
    const unsigned low = static_cast<unsigned>(entry.address);
    if (high)
        std::snprintf(address, sizeof address, "0x%x%08x", high, low);
    else
        std::snprintf(address, sizeof address, "0x%08x", low);
    return os << "addr: " << address << " file #" << std::dec << entry.file << " line #" << entry.line
              << " colm #" << entry.column << " is_stmt:" << int(entry.isStmt)
              << " basic_block:" << int(entry.basicBlock) << " end_sequence:" << int(entry.endSequence);
}

const std::vector<const LineEntry*>& LineIndex::entries(uint32_t line) const {
    static const std::vector<const LineEntry*> kNone;
    auto found = lines_.find(line);
    return found == lines_.end() ? kNone : found->second;
}

FileEntry& FileEntry::operator=(const FileEntry& other) {
    if (this != &other) {
        name = other.name;
        attribute = other.attribute;
        lineIndex.reset();
    }
    return *this;
}

void complementSpans(std::vector<AddressSpan>& spans) {
    if (isWholeSpace(spans)) return;
    std::vector<AddressSpan> gaps;
    uint64_t pos = 0;
    bool anyLength = false;
    for (const AddressSpan& span : spans) {
        if (pos < span.start) gaps.push_back({pos, span.start - pos});
        pos = span.start + span.length;
        anyLength = anyLength || span.length != 0;
    }
    if (pos != 0)
        gaps.push_back({pos, 0 - pos});
    else if (!anyLength)
        addWholeSpace(gaps);
    spans.swap(gaps);
}

LineInfoDB::LineInfoDB(const LineInfoDB& other)
    : files_(other.files_), entries_(other.entries_), dirty_(other.dirty_),
      extendedAddressShift_(other.extendedAddressShift_) {}

LineInfoDB& LineInfoDB::operator=(const LineInfoDB& other) {
    if (this != &other) {
        files_ = other.files_; // FileEntry copies leave their indexes behind
        entries_ = other.entries_;
        dirty_ = other.dirty_;
        extendedAddressShift_ = other.extendedAddressShift_;
    }
    return *this;
}

void LineInfoDB::clear() {
    files_.clear();
    entries_.clear();
    dirty_ = false;
    extendedAddressShift_ = 0;
}

uint32_t LineInfoDB::getFileIndex(const std::string& path) {
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].name == path) return static_cast<uint32_t>(i);
    files_.emplace_back(path);
    return static_cast<uint32_t>(files_.size() - 1);
}

void LineInfoDB::setFileAttribute(const std::string& path, uint64_t value) {
    files_[getFileIndex(path)].attribute = value;
}

const FileEntry& LineInfoDB::getFile(uint32_t index) const {
    return index < files_.size() ? files_[index] : emptyFile_;
}

uint32_t LineInfoDB::findFile(const std::string& name, bool allowSuffix) const {
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].name == name) return static_cast<uint32_t>(i);
    if (!allowSuffix) return kNotFound;
    for (size_t i = 0; i < files_.size(); ++i) {
        const std::string& candidate = files_[i].name;
        if (candidate.size() <= name.size()) continue;
        const size_t cut = candidate.size() - name.size();
        const char separator = candidate[cut - 1];
        if ((separator == '/' || separator == '\\') && candidate.compare(cut, std::string::npos, name) == 0)
            return static_cast<uint32_t>(i);
    }
    return kNotFound;
}

uint32_t LineInfoDB::findFileByAttribute(uint64_t value) const {
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].attribute == value) return static_cast<uint32_t>(i);
    return kNotFound;
}

void LineInfoDB::addEntry(const LineEntry& entry) {
    entries_.push_back(entry);
    dirty_ = true;
}

void LineInfoDB::discardLineIndexes() {
    for (FileEntry& file : files_)
        file.lineIndex.reset();
}

void LineInfoDB::relocate(uint64_t offset) {
    discardLineIndexes();
    bool wrapped = false;
    for (LineEntry& entry : entries_) {
        const uint64_t moved = entry.address + offset;
        wrapped = wrapped || moved < entry.address;
        entry.address = moved;
    }
    // A shift keeps the order unless some addresses wrap past the top and others do not.
    if (wrapped) dirty_ = true;
}

void LineInfoDB::applyExtendedAddressShift() {
    if (extendedAddressShift_ == 0) return;
    discardLineIndexes();
    for (LineEntry& entry : entries_)
        entry.address >>= extendedAddressShift_ % 64;
    dirty_ = true;
    extendedAddressShift_ = 0;
}

void LineInfoDB::append(const LineInfoDB& other) {
    discardLineIndexes();
    // Files are registered by name as the rows name them; a row whose file lies outside the other
    // table's files names the empty file.  Sizes are taken first: other may be this table.
    const size_t otherFiles = other.files_.size();
    const size_t count = other.entries_.size();
    std::vector<int32_t> mapped(otherFiles + 1, -1);
    entries_.reserve(entries_.size() + count);
    for (size_t i = 0; i < count; ++i) {
        LineEntry entry = other.entries_[i];
        const size_t slot = entry.file < otherFiles ? entry.file : otherFiles;
        if (mapped[slot] < 0) {
            const std::string name = slot < otherFiles ? other.files_[slot].name : std::string();
            mapped[slot] = static_cast<int32_t>(getFileIndex(name) & 0xFFFF);
        }
        entry.file = static_cast<uint16_t>(mapped[slot]);
        entries_.push_back(entry);
    }
    dirty_ = true;
}

void LineInfoDB::sortEntries() {
    if (!dirty_) return;
    discardLineIndexes();
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const LineEntry& a, const LineEntry& b) { return a.address < b.address; });
    if (entries_.size() >= 2) {
        std::vector<LineEntry> kept;
        kept.reserve(entries_.size());
        kept.push_back(entries_.front());
        for (size_t i = 1; i < entries_.size(); ++i) {
            const LineEntry& x = entries_[i];
            LineEntry& k = kept.back();
            if (x.samePosition(k)) continue;
            if (x.address == k.address && k.endSequence && !x.endSequence)
                k = x; // a sequence that starts where another ends
            else
                kept.push_back(x);
        }
        entries_.swap(kept);
    }
    dirty_ = false;
}

const LineEntry* LineInfoDB::findEntry(uint64_t address) {
    sortEntries();
    auto byAddress = [](const LineEntry& e, uint64_t a) { return e.address < a; };
    auto after = std::upper_bound(entries_.begin(), entries_.end(), address,
                                  [](uint64_t a, const LineEntry& e) { return a < e.address; });
    if (after == entries_.begin()) return nullptr;
    auto first = std::lower_bound(entries_.begin(), after, std::prev(after)->address, byAddress);
    return first->endSequence ? nullptr : &*first;
}

std::vector<AddressSpan> LineInfoDB::getStatementRanges(uint64_t address) {
    std::vector<AddressSpan> spans;
    const LineEntry* e = findEntry(address);
    if (!e) return spans;
    const size_t n = entries_.size();
    auto endsStatement = [e](const LineEntry& x) {
        return x.isStmt || x.file != e->file || x.line != e->line || x.column != e->column;
    };

    size_t s = 0;
    for (size_t i = static_cast<size_t>(e - entries_.data()); i >= 1; --i) {
        if (!entries_[i].endSequence && endsStatement(entries_[i])) {
            s = i;
            break;
        }
    }

    uint64_t b = entries_[s].address;
    auto closeAt = [&](const LineEntry& x) {
        if (x.address > b) spans.push_back({b, x.address - b});
    };
    for (size_t i = s + 1; i < n; ++i) {
        const LineEntry& x = entries_[i];
        if (x.endSequence) {
            closeAt(x);
            if (i + 1 == n) break;
            b = entries_[i + 1].address;
        } else if (endsStatement(x)) {
            closeAt(x);
            break;
        }
    }
    return spans;
}

std::vector<AddressSpan> LineInfoDB::GetRangesNotCoveredByLineInfo() {
    sortEntries();
    std::vector<AddressSpan> spans;
    uint64_t gapStart = 0;
    const size_t n = entries_.size();
    for (size_t i = 0; i < n;) {
        const LineEntry& entry = entries_[i];
        if (entry.endSequence) {
            if (entry.address != 0)
                std::printf("LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence as first line info or "
                            "after end_sequence (index %d, address %08X)\n",
                            static_cast<int>(i), static_cast<unsigned>(entry.address));
            ++i;
            continue;
        }
        if (gapStart < entry.address) spans.push_back({gapStart, entry.address - gapStart});
        size_t j = i;
        while (j < n && !entries_[j].endSequence)
            ++j;
        if (j < n) {
            gapStart = entries_[j].address;
            i = j + 1;
        } else {
            const LineEntry& last = entries_[n - 1];
            std::printf("LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence not set in last line info "
                        "(index %d, address %08X)\n",
                        static_cast<int>(n - 1), static_cast<unsigned>(last.address));
            std::fflush(stdout);
            gapStart = last.address;
            break;
        }
    }
    std::fflush(stdout);
    if (gapStart != 0)
        spans.push_back({gapStart, 0 - gapStart});
    else
        addWholeSpace(spans);
    return spans;
}

const LineIndex* LineInfoDB::lineIndex(uint16_t file, bool sortFirst) {
    if (file >= files_.size()) return nullptr;
    if (sortFirst) sortEntries();
    if (!files_[file].lineIndex) {
        sortEntries();
        auto index = std::make_unique<LineIndex>();
        for (const LineEntry& entry : entries_)
            if (entry.file == file && !entry.endSequence) index->add(&entry);
        files_[file].lineIndex = std::move(index);
    }
    return files_[file].lineIndex.get();
}

const LineIndex* LineInfoDB::getLineIndex(uint32_t file) {
    return lineIndex(static_cast<uint16_t>(file), true);
}

uint32_t LineInfoDB::getLastLine(uint32_t file) {
    const LineIndex* index = lineIndex(static_cast<uint16_t>(file), false);
    return index ? static_cast<uint32_t>(index->size() - 1) : 0;
}

bool LineInfoDB::hasLine(uint32_t file, uint32_t line) {
    const LineIndex* index = lineIndex(static_cast<uint16_t>(file), false);
    return index && !index->entries(line).empty();
}

std::vector<const LineEntry*> LineInfoDB::getEntriesForLine(uint32_t file, uint32_t line) {
    const LineIndex* index = lineIndex(static_cast<uint16_t>(file), true);
    return index ? index->entries(line) : std::vector<const LineEntry*>();
}

std::vector<const LineEntry*> LineInfoDB::getEntryRunsForLine(uint32_t file, uint32_t line) {
    sortEntries();
    std::vector<const LineEntry*> runs;
    const LineEntry* const end = entries_.data() + entries_.size();
    for (const LineEntry* e : getEntriesForLine(file, line)) {
        runs.push_back(e);
        for (const LineEntry* next = e + 1;
             next != end && !next->endSequence && next->file == e->file && next->line == e->line; ++next)
            runs.push_back(next);
    }
    return runs;
}

void LineInfoDB::dump(std::ostream& os) {
    sortEntries();
    for (const LineEntry& entry : entries_)
        os << entry << "\n";
}

} // namespace DebugInfoDB

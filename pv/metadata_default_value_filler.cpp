/*
 * Parses a JSON list of address regions into a map from address to tag and copies stretches of
 * that map into tag arrays. Loading from text or from a file ends in applyJSON, which parses the
 * whole document before readRegion enters the regions one by one; fill later only reads the map.
 * The intervals cover the whole 64-bit range, so lookups need no not-found case. A load adds to
 * what is there and a failed one undoes nothing, while setDefaultValue starts again from a single
 * value.
 */
#include "pv/metadata_default_value_filler.h"

#include "framework/json/json_checker.h"
#include "framework/json/json_reader.h"
#include "framework/util/os.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace pv {
namespace MetaData {

namespace {
// The last address. Intervals are handled with inclusive ends, because an exclusive end beyond
// this address would wrap to 0.
constexpr uint64_t kTop = ~uint64_t(0);

// Keeps its own line and column so that a syntax error the parser leaves without a message still
// gets one naming where reading stopped.
class PositionedReader : public vk::JSONStreamReader {
public:
    explicit PositionedReader(std::istream& in) : vk::JSONStreamReader(in) {}
    void advance() override {
        // Peeked before the base class moves past the character.
        count(peek());
        vk::JSONStreamReader::advance();
    }
    int get() override {
        const int c = vk::JSONStreamReader::get();
        count(c);
        return c;
    }
    std::string report() const {
        std::string text = diagnostics();
        if (text.empty()) {
            std::ostringstream out;
            formatDiagnostic(out, "Invalid JSON", line, column);
            text = out.str();
        }
        return text;
    }

private:
    // Both counts start at 0: after a brace, a newline and two spaces, `line` is 1 and `column` is
    // 2. End of input does not count.
    void count(int c) {
        if (c == std::char_traits<char>::eof()) return;
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    uint32_t line = 0;
    uint32_t column = 0;
};
} // namespace

// ---- Interval map ----

TagIntervalMap::TagIntervalMap(uint8_t defaultValue) : default_(defaultValue) {
    // The entry at 0 must never disappear: it guarantees that std::prev of any upper_bound is
    // valid.
    entries_[0] = defaultValue;
}

uint8_t TagIntervalMap::valueAt(uint64_t address) const {
    // With entries 0:13 and 0x100:10, address 0x180 finds no greater key and steps back to 0x100,
    // giving 10.
    return std::prev(entries_.upper_bound(address))->second;
}

void TagIntervalMap::assign(uint64_t first, uint64_t last, uint8_t value) {
    if (first > last) return;
    // Read before the erase, which may remove the entry that supplies it. When `last` is the top
    // address nothing follows, and the 0 is not used.
    const uint8_t after = last == kTop ? 0 : valueAt(last + 1);
    entries_.erase(entries_.upper_bound(first), last == kTop ? entries_.end() : entries_.upper_bound(last));
    if (last != kTop) {
        // Restores the old value behind the range, or merges if it equals the new one. From 0:13,
        // assigning 10 to 0x100..0x1FF yields 0:13, 0x100:10, 0x200:13.
        if (after != value)
            entries_[last + 1] = after;
        else
            entries_.erase(last + 1);
    }
    if (first == 0) {
        entries_[0] = value;
        return;
    }
    // Merges with the interval in front: assigning 10 to 0x200..0x2FF next drops the key 0x200 and
    // leaves 0:13, 0x100:10, 0x300:13.
    if (valueAt(first - 1) == value)
        entries_.erase(first);
    else
        entries_[first] = value;
}

// ---- Filler ----

MetaDataDefaultValueFiller::MetaDataDefaultValueFiller(ErrorSink sink)
    : sink_(std::move(sink)), intervals_(0) {}

void MetaDataDefaultValueFiller::setDefaultValue(uint8_t value) {
    default_ = value;
    intervals_ = TagIntervalMap(value);
}

void MetaDataDefaultValueFiller::reportError(const std::string& source, const std::string& message) {
    std::string line = source + ": " + message;
    if (line.empty() || line.back() != '\n') line += '\n';
    if (sink_) sink_(line);
}

void MetaDataDefaultValueFiller::reportRegionError(const std::string& source, uint64_t index,
                                                   const std::string& message) {
    reportError(source, "region " + std::to_string(index) + ": " + message);
}

bool MetaDataDefaultValueFiller::loadJSONText(const std::string& text) {
    std::istringstream in(text);
    const std::string source = "parameter init_values_json";
    if (applyJSON(source, in)) return true;
    reportError(source, "error loading JSON");
    return false;
}

bool MetaDataDefaultValueFiller::loadJSONFile(const std::string& path) {
    // The open of a FIFO would wait for a writer and a device may never end.
    const std::string notRegular = fs::notRegularFile(path);
    if (!notRegular.empty()) {
        reportError(path, notRegular);
        return false;
    }
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        reportError(path, "unable to read file");
        return false;
    }
    if (applyJSON(path, in)) return true;
    reportError(path, "error loading JSON");
    return false;
}

bool MetaDataDefaultValueFiller::applyJSON(const std::string& source, std::istream& in) {
    vk::JSONValue root;
    PositionedReader reader(in);
    // Text after the document makes it unusable as well.
    if (!reader.parse(root, false) || reader.trailingTextFound()) {
        reportError(source, reader.report());
        return false;
    }
    // A failing stream can look like a normal end of input to the parser, so this is checked even
    // after a successful parse.
    if (in.bad()) {
        reportError(source, "read error");
        return false;
    }

    std::ostringstream errors;
    vk::JSONObjectChecker top("top level", &root, &errors);
    const vk::JSONValue* regions = top.getMember("regions", "list of regions");
    const bool topValid = top.finish();
    vk::JSONArrayChecker array("regions array", regions, &errors);
    bool regionsValid = true;
    if (regions) {
        // A bad region does not stop the loop, so one load reports the problems of all of them,
        // and the good ones are entered regardless.
        const uint64_t n = array.elementCount();
        for (uint64_t i = 0; i < n; ++i)
            if (!readRegion(array.element(i), source, i)) regionsValid = false;
    }
    const bool arrayValid = !regions || array.finish();
    if (!topValid || !arrayValid) {
        reportError(source, errors.str());
        return false;
    }
    return regionsValid;
}

bool MetaDataDefaultValueFiller::readRegion(const vk::JSONValue& element, const std::string& source,
                                            uint64_t index) {
    std::ostringstream errors;
    vk::JSONObjectChecker region("region " + std::to_string(index), &element, &errors);
    using Field = vk::JSONIntegerField<uint64_t>;
    uint64_t begin = 0, end = 0, tag = 0;
    // One tag covers 16 bytes, so aligned bounds ensure that no granule is split between two
    // regions.
    region.readInteger("begin", "begin address of a range", begin, Field::requiredKey().aligned(16));
    region.readInteger("end", "end (exclusive) address of a range", end, Field::requiredKey().aligned(16));
    region.readInteger("mte_tag", "MTE allocation tag value", tag, Field::optionalKey(default_).range(0, 15));
    const bool valid = region.finish();
    if (!valid) reportRegionError(source, index, errors.str());
    if (begin > end) {
        reportRegionError(source, index, "end value must be greater than begin value");
        return false;
    }
    if (!valid) return false;
    // An empty range is accepted and changes nothing.
    if (begin == end) return true;

    const uint8_t value = uint8_t(tag & 0xF);
    const uint64_t last = end - 1;
    // Collect the overlaps first: assigning changes the map being walked.
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, uint8_t>> pieces;
    bool overlapped = false;
    const auto& entries = intervals_.entries();
    // Overlap is judged by value: only a tag differing from both the default and the new one
    // conflicts. With 10 at 0x100..0x1FF and default 13, tag 12 for 0x180..0x27F marks
    // 0x180..0x1FF as conflict and gives 0x200..0x27F the 12.
    for (auto it = std::prev(entries.upper_bound(begin)); it != entries.end(); ++it) {
        auto next = std::next(it);
        const uint64_t from = std::max(it->first, begin);
        const uint64_t to = next == entries.end() ? last : std::min(next->first - 1, last);
        if (it->second == intervals_.defaultValue() || it->second == value) {
            pieces.push_back({{from, to}, value});
        } else {
            pieces.push_back({{from, to}, TagIntervalMap::kConflictMarker});
            overlapped = true;
        }
        if (to == last) break;
    }
    // The pieces are disjoint, so their order is irrelevant. They are stored even when an overlap
    // makes the result false.
    for (const auto& p : pieces)
        intervals_.assign(p.first.first, p.first.second, p.second);
    if (overlapped) {
        reportRegionError(source, index, "overlaps with an earlier region");
        return false;
    }
    return true;
}

void MetaDataDefaultValueFiller::fill(uint64_t pageBase, colour_t* first, colour_t* end) {
    if (end <= first) return;
    const uint64_t bytes = uint64_t(end - first);
    // Keeps the multiplication by 16 below from overflowing; on any of the early returns the tags
    // stay untouched.
    if (bytes > (kTop >> 4)) return;
    const uint64_t start = pageBase & ~uint64_t(15);
    const uint64_t last = start + (bytes * 16 - 1);
    if (last < start) return; // wraps
    const auto& entries = intervals_.entries();
    for (auto it = std::prev(entries.upper_bound(start)); it != entries.end(); ++it) {
        auto next = std::next(it);
        const uint64_t from = std::max(it->first, start);
        const uint64_t to = next == entries.end() ? last : std::min(next->first - 1, last);
        // Converts addresses to tag indices: in a page at 0x80000, the interval 0x80100..0x801FF
        // fills indices 0x10 up to, but not including, 0x20.
        const uint64_t i0 = (from - start) >> 4;
        const uint64_t i1 = ((to - start) >> 4) + 1;
        std::fill(first + i0, first + i1, colour_t(it->second));
        if (to == last) break;
    }
}

} // namespace MetaData
} // namespace pv

#pragma once
// Initial tag values of a metadata controller's pages: a default tag everywhere, overridden by the
// regions of a JSON document ({"regions": [{"begin": B, "end": E, "mte_tag": T}, ...]}, end
// exclusive).  Problems go to an error sink as text lines; nothing throws.

#include "framework/json/json_value.h"
#include "pv/metadata_tags.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>

namespace pv {
namespace MetaData {

// Tag value by address: each entry holds from its key to the next key minus one, the last to
// 2^64 - 1.  There is always an entry at address 0; neighbouring entries never share a value.
class TagIntervalMap {
public:
    static constexpr uint8_t kConflictMarker = 16;

    explicit TagIntervalMap(uint8_t defaultValue);

    // Every address of [first, last] maps to `value`; nothing else changes; first > last is a no-op.
    void assign(uint64_t first, uint64_t last, uint8_t value);
    uint8_t valueAt(uint64_t address) const;

    uint8_t defaultValue() const { return default_; }
    const std::map<uint64_t, uint8_t>& entries() const { return entries_; }

private:
    uint8_t default_;
    std::map<uint64_t, uint8_t> entries_;
};

// Fills the tag bytes [first, end) of the page based at `pageBase` with their initial values.
class MetaDataDefaultValueInterface {
public:
    virtual void fill(uint64_t pageBase, colour_t* first, colour_t* end) = 0;
    virtual ~MetaDataDefaultValueInterface() = default;
};

class MetaDataDefaultValueFiller : public MetaDataDefaultValueInterface {
public:
    using ErrorSink = std::function<void(const std::string&)>;

    explicit MetaDataDefaultValueFiller(ErrorSink sink);

    // Replaces the intervals with one holding `value` everywhere.
    void setDefaultValue(uint8_t value);
    uint8_t defaultValue() const { return default_; }

    bool loadJSONText(const std::string& text);
    bool loadJSONFile(const std::string& path);
    // Reads one document; `source` names it in messages.
    bool applyJSON(const std::string& source, std::istream& in);

    void fill(uint64_t pageBase, colour_t* first, colour_t* end) override;

    const TagIntervalMap& intervals() const { return intervals_; }

private:
    bool readRegion(const vk::JSONValue& element, const std::string& source, uint64_t index);
    void reportError(const std::string& source, const std::string& message);
    void reportRegionError(const std::string& source, uint64_t index, const std::string& message);

    ErrorSink sink_;
    uint8_t default_ = 0;
    TagIntervalMap intervals_;
};

} // namespace MetaData
} // namespace pv

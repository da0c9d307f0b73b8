// The initial-tag documents of the metadata controller: any text is read without a crash, every
// reported message is one or more whole lines, the interval map keeps its shape (an entry at 0, no
// two neighbours with one value, values up to the conflict marker), and a filled page holds only
// such values.

#include "fuzz/fuzz_check.h"
#include "pv/metadata_default_value_filler.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> errors;
    pv::MetaData::MetaDataDefaultValueFiller filler([&](const std::string& m) { errors.push_back(m); });
    filler.setDefaultValue(size ? data[0] & 0xF : 13);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const bool ok = filler.applyJSON("fuzz", in);
    if (ok) FUZZ_CHECK(errors.empty());
    for (const std::string& e : errors) {
        FUZZ_CHECK(!e.empty() && e.back() == '\n');
        FUZZ_CHECK(e.compare(0, 6, "fuzz: ") == 0);
    }

    const auto& entries = filler.intervals().entries();
    FUZZ_CHECK(!entries.empty() && entries.begin()->first == 0);
    int previous = -1;
    for (const auto& e : entries) {
        FUZZ_CHECK(e.second <= pv::MetaData::TagIntervalMap::kConflictMarker);
        FUZZ_CHECK(int(e.second) != previous);
        previous = e.second;
    }

    // Fill the pages at the first few interval starts.
    pv::MetaData::colour_t page[256];
    int pages = 0;
    for (const auto& e : entries) {
        if (++pages > 4) break;
        filler.fill(e.first & ~uint64_t(0xFFF), page, page + 256);
        for (pv::MetaData::colour_t c : page)
            FUZZ_CHECK(c <= pv::MetaData::TagIntervalMap::kConflictMarker);
        FUZZ_CHECK(page[(e.first & 0xFFF) >> 4] == e.second);
    }
    return 0;
}

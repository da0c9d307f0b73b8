#pragma once
// Settings a bus slave takes from its parameters and the environment.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace pv {

// The widest beat a slave serves in one piece, as its base-2 logarithm: 1, 2, 4, 8 and 16 bytes
// give 0 to 4, anything else -1.
int32_t log2MaxAccessWidth(uint64_t bytes);

// The host-memory alignment mix asked for through VELORA_BUS_SLAVE_UNALIGNED.  It is reported
// only; storage placement does not depend on it.
struct BusSlaveUnalignedSettings {
    static constexpr const char* kVariable = "VELORA_BUS_SLAVE_UNALIGNED";

    uint32_t percentAlignedHostPage = 100;
    uint32_t percentAligned1KiB = 0;
    int64_t total = 100;

    // "key = value" items separated by ","; the keys "percent_aligned_host_page" and
    // "percent_aligned_1KiB", unsigned values (decimal, 0x hexadecimal, 0 octal).  False for any
    // malformed item.
    bool parse(const std::string& value);
    // The summary printed for a set variable.
    void printSummary(std::ostream& out) const;
};

// Reads the variable: nothing when it is not set; otherwise the summary on `out`.  A malformed
// value is reported on `err` and ends the process (abort); a total above 100 is reported on `err`
// and tolerated.
void reportBusSlaveUnalignedSetting(std::ostream& out, std::ostream& err);

} // namespace pv

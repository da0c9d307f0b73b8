// The port maps of the address-space switch: any text is read without a crash, every reported
// message is one whole line or more, and the map keeps its shape (a run at 0, no two neighbouring
// runs with one value, values from a region's range or the no-region value).

#include "fuzz/fuzz_check.h"
#include "pv/pas_switch.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> errors;
    pv::pas_switch::PortMapLoader loader([&](const std::string& m) { errors.push_back(m); });
    const bool ok = loader.loadJSONText(std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(ok == errors.empty());
    for (const std::string& e : errors) {
        FUZZ_CHECK(!e.empty() && e.back() == '\n');
        FUZZ_CHECK(e.compare(0, 25, "parameter port_map_json: ") == 0);
    }
    const auto& runs = loader.portMap().runs();
    FUZZ_CHECK(!runs.empty() && runs.begin()->first == 0);
    int64_t previous = INT64_MIN;
    for (const auto& r : runs) {
        FUZZ_CHECK(r.second == pv::pas_switch::PortMap::kNoRegion || (r.second >= 0 && r.second <= 3));
        FUZZ_CHECK(r.second != previous);
        previous = r.second;
        FUZZ_CHECK(loader.portMap().lookup(r.first) == r.second);
    }
    return 0;
}

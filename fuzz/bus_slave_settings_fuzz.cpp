// The bus slave's alignment-mix variable: any text parses or is refused, and a parsed setting
// prints its summary.

#include "fuzz/fuzz_check.h"
#include "pv/bus_slave_settings.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pv::BusSlaveUnalignedSettings settings;
    if (settings.parse(text)) {
        FUZZ_CHECK(settings.total >= 0);
        std::ostringstream out;
        settings.printSummary(out);
        FUZZ_CHECK(!out.str().empty());
    }
    return 0;
}

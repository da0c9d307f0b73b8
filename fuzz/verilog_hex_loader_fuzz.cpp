// Fuzz target: the Verilog-Hex loader on arbitrary bytes.

#include "fuzz/loader_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool loaded = loader_fuzz::runFormat("Verilog-Hex", "image.vh", data, size);
    FUZZ_CHECK(!(loaded && loader_fuzz::holdsTextFF(data, size)));
    return 0;
}

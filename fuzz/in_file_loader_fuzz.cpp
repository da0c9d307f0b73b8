// Fuzz target: the "in"-file loader, and its symbol-file reader when the first byte is odd.

#include "fuzz/loader_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool symbols = size > 0 && (data[0] & 1);
    const bool loaded =
        loader_fuzz::runFormat("VORTA 'in'-file", symbols ? "image.sym" : "image.in", data, size);
    FUZZ_CHECK(!(loaded && loader_fuzz::holdsTextFF(data, size)));
    return 0;
}

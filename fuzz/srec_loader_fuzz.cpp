// Fuzz target: the S-Record loader on arbitrary bytes.

#include "fuzz/loader_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool loaded = loader_fuzz::runFormat("S-Record", "image.srec", data, size);
    FUZZ_CHECK(!(loaded && loader_fuzz::holdsTextFF(data, size)));
    return 0;
}

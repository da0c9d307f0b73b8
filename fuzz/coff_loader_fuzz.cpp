// Fuzz target: the COFF loader on arbitrary bytes.

#include "fuzz/loader_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    loader_fuzz::runFormat("COFF", "image.out", data, size);
    return 0;
}

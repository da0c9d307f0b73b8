// Fuzz target: the ELF loader on arbitrary bytes.

#include "fuzz/loader_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    loader_fuzz::runFormat("ELF", "image.elf", data, size);
    return 0;
}

// Fuzz target: the count of a step of cycles beyond 32 bits, as a remote debugger's bypass command
// hands it to a core.  A count is taken only when the bytes before the first NUL (within the input)
// are one or more decimal digits whose value fits in 64 bits, and then it is that value.
#include "fuzz/fuzz_check.h"
#include "standins/coremodel/core_debug.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    uint64_t cycles = 0;
    const bool taken = korctmodel::parseCycleCount(text, size, cycles);
    size_t length = 0;
    while (length < size && text[length] != '\0')
        ++length;
    bool digits = length > 0 && length < size;
    unsigned __int128 value = 0;
    for (size_t i = 0; digits && i < length; ++i) {
        digits = text[i] >= '0' && text[i] <= '9';
        value = value * 10 + unsigned(text[i] - '0');
        if (value > UINT64_MAX) digits = false;
    }
    FUZZ_CHECK(taken == digits);
    if (taken) FUZZ_CHECK(cycles == uint64_t(value));
    return 0;
}

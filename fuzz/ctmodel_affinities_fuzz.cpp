// Fuzz target: the distributor's "CPU-affinities" text as a user gives it.  A parse either yields
// affinity words or throws std::invalid_argument; what it yields parses back to the same words.
#include "standins/coremodel/affinities.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint32_t> affinities;
    try {
        affinities = korctmodel::parseAffinities(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    std::string again;
    for (uint32_t affinity : affinities) {
        if (!again.empty()) again += ", ";
        again += std::to_string(affinity >> 24) + "." + std::to_string(affinity >> 16 & 0xff) + "." +
                 std::to_string(affinity >> 8 & 0xff) + "." + std::to_string(affinity & 0xff);
    }
    if (korctmodel::parseAffinities(again) != affinities) __builtin_trap();
    return 0;
}

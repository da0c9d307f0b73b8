#pragma once
// The core affinities of the interrupt distributor's "CPU-affinities" text.

#include <cstdint>
#include <string>
#include <vector>

namespace korctmodel {

// "a.b.c.d" entries separated by commas (blanks around entries allowed) as affinity words
// (aff3 << 24 | aff2 << 16 | aff1 << 8 | aff0); throws std::invalid_argument naming the bad entry.
std::vector<uint32_t> parseAffinities(const std::string& text);

} // namespace korctmodel

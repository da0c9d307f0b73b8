// Texts that the request reader and the function decoder both give.
#pragma once

#include <cstdint>
#include <string>

namespace tolvi {
namespace r0main {

// The answer to a request that is not an object of id, method and params.
extern const char kMalformattedRequest[];

// The words from begin to end in the Readable format, for messages and logs.
std::string readableU64JsonText(const uint64_t* begin, const uint64_t* end);

} // namespace r0main
} // namespace tolvi

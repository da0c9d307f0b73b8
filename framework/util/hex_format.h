#pragma once
// Zero-padded hexadecimal numbers on a stream.  The one implementation behind the bus library's
// printers (pv/hex_print.h); the framework's own debug printers use it directly, as the framework
// sits below the bus library.

#include <cstdint>
#include <iosfwd>

namespace vk {

// Writes "0x" and the value in at least `digits` zero-filled hex digits.  With forceLowerCase the
// digits are lower case, otherwise they follow the stream's uppercase flag.  The stream's fill,
// width and flags are as before afterwards.
std::ostream& printHexDigits(std::ostream& os, uint64_t value, unsigned digits, bool forceLowerCase);

} // namespace vk

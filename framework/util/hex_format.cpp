/*
 * Prints one number as 0x plus zero-padded hex, swapping the stream's formatting state around the
 * write.
 */
#include "framework/util/hex_format.h"

#include <iomanip>
#include <ostream>

namespace vk {

std::ostream& printHexDigits(std::ostream& os, uint64_t value, unsigned digits, bool forceLowerCase) {
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    // Zeroes a pending width, which would otherwise pad the "0x" alone.
    const std::streamsize width = os.width(0);
    os << "0x";
    // Keeps only the case flag, so showbase cannot add a second 0x.
    std::ios_base::fmtflags hex = (flags & std::ios_base::uppercase) | std::ios_base::hex | std::ios_base::right;
    if (forceLowerCase)
        hex &= ~std::ios_base::uppercase;
    os.flags(hex);
    os << std::setfill('0') << std::setw(int(digits)) << value;
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

} // namespace vk

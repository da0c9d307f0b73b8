#pragma once
// Hexadecimal writers of the bus services, used by transaction, DVM and transform printers.

#include <cstdint>
#include <iosfwd>

namespace pv {

// "0x" and exactly 16 zero-filled hex digits, in the stream's letter case.  Leaves the stream's
// fill, width and flags as they were.
std::ostream& printHex64(std::ostream& os, uint64_t value);

// A value with the number of hex digits it is printed with (more when the value needs them).
struct HexWithWidth {
    uint64_t value;
    unsigned digits;
};

// "0x" and the value in lower-case hex digits, zero-filled to the digit count.  Leaves the
// stream's fill, width and flags as they were.
std::ostream& printHexWithWidth(std::ostream& os, HexWithWidth hex);
std::ostream& printHexWithWidth(std::ostream& os, uint16_t value, unsigned digits);
std::ostream& printHexWithWidth(std::ostream& os, uint32_t value, unsigned digits);
std::ostream& printHexWithWidth(std::ostream& os, uint64_t value, unsigned digits);
// Eight digits.
std::ostream& printHexWithWidth(std::ostream& os, uint32_t value);

} // namespace pv

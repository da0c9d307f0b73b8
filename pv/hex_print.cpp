#include "pv/hex_print.h"

#include "framework/util/hex_format.h"

namespace pv {

std::ostream& printHex64(std::ostream& os, uint64_t value) {
    return vk::printHexDigits(os, value, 16, false);
}

std::ostream& printHexWithWidth(std::ostream& os, HexWithWidth hex) {
    return vk::printHexDigits(os, hex.value, hex.digits, true);
}

std::ostream& printHexWithWidth(std::ostream& os, uint16_t value, unsigned digits) {
    return vk::printHexDigits(os, value, digits, true);
}

std::ostream& printHexWithWidth(std::ostream& os, uint32_t value, unsigned digits) {
    return vk::printHexDigits(os, value, digits, true);
}

std::ostream& printHexWithWidth(std::ostream& os, uint64_t value, unsigned digits) {
    return vk::printHexDigits(os, value, digits, true);
}

std::ostream& printHexWithWidth(std::ostream& os, uint32_t value) {
    return vk::printHexDigits(os, value, 8, true);
}

} // namespace pv

/*
 * Turns instruction set names into enum values and back, and works out whether an instruction
 * takes 2 or 4 bytes. One size function looks at a concrete opcode, the other at the mask, value
 * and prohibited pairs of a class. Both decide by the top five bits of the first halfword for
 * Thimbo and T2EE, and answer 4 for the other sets.
 */
#include "plugins/cpi/cpi_utils.h"

#include <iostream>
#include <stdexcept>

namespace CPIPerClass {
namespace Utils {

namespace {

const char* const kSizeOfUnknownSet = "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:";
const char* const kCpiUtilsInvalidName = "MAX Instruct Set (alias Invalid Instruct Set)";

// Does not return, so the functions that end with this call need no return value after it.
[[noreturn]] void brokenEnum() {
    std::cerr << "Unknown Enum Instruction Set Value" << std::endl;
    throw std::runtime_error("Error with broken CPIPerClass::Utils::EnumInstructSet values");
}

// Bits 31..27 of a 32-bit Thimbo instruction's first halfword: 11101, 11110 or 11111.
constexpr uint32_t kPrefixBits = 0xF8000000u;
constexpr uint32_t kWidePrefixes[] = {0xE8000000u, 0xF0000000u, 0xF8000000u};

} // namespace

EnumInstructSet ParseInstructSet(const std::string& text) {
    static const struct {
        const char* text;
        EnumInstructSet iset;
    } names[] = {{"*", AnyInstructSet}, {"A32", A32}, {"A64", A64}, {"Thimbo", Thimbo}, {"T2EE", T2EE}, {"T32", Thimbo}};
    for (const auto& n : names)
        if (text == n.text) return n.iset;
    std::cerr << "Unknown Instruction Set : '" << text << "'" << std::endl;
    return MaxInstructSet;
}

const char* InstructSetName(EnumInstructSet iset) {
    switch (iset) {
    case A32: return "A32";
    case A64: return "A64";
    case Thimbo: return "Thimbo";
    case T2EE: return "T2EE";
    case MaxInstructSet:
        return kCpiUtilsInvalidName;
    case AnyInstructSet: return "*";
    }
    brokenEnum();
}

uint32_t GetInstructionSize(uint32_t opcode, EnumInstructSet iset) {
    switch (iset) {
    case A32:
    case A64:
    case AnyInstructSet:
        return 4;
    case Thimbo:
    case T2EE:
        // The second test ignores bit 28 and so covers 11101 and 11111; 11110 has bit 27 clear and
        // needs the first. 0xF0000000 gives 4, 0x00004770 gives 2.
        return (opcode & 0xF8000000u) == 0xF0000000u || (opcode & 0xE8000000u) == 0xE8000000u ? 4 : 2;
    case MaxInstructSet:
        std::cerr << kSizeOfUnknownSet << kCpiUtilsInvalidName << std::endl;
        return 4;
    }
    std::cerr << kSizeOfUnknownSet;
    brokenEnum();
}

uint32_t GetInstructionSize(uint32_t mask, uint32_t value, const ProhibitedPairs& prohibited,
                            const std::string& isetText) {
    switch (ParseInstructSet(isetText)) {
    case A32:
    case A64:
    case AnyInstructSet:
        return 4;
    case MaxInstructSet:
        std::cerr << kSizeOfUnknownSet << isetText << std::endl;
        return 4;
    default:
        break;
    }
    // A class that tests no bit above 15, in its own mask or in a pair, is taken as 16-bit.
    bool upperHalfTested = (mask & 0xFFFF0000u) != 0;
    for (const ProhibitedPair& p : prohibited)
        upperHalfTested = upperHalfTested || (p.mask & 0xFFFF0000u) != 0;
    if (!upperHalfTested) return 2;

    for (uint32_t prefix : kWidePrefixes) {
        // Only prefix bits under the mask are compared. Mask and value 0xE0000000 fit the prefix
        // 0xE8000000, as both sides give 0xE0000000. A pair with mask 0x18000000 and value 0 does
        // not exclude it (0 against 0x08000000), so the size is 4.
        if ((value & kPrefixBits) != (mask & kPrefixBits & prefix)) continue;
        bool excluded = false;
        for (const ProhibitedPair& p : prohibited)
            excluded = excluded ||
                       ((p.mask & kPrefixBits) != 0 && (p.value & kPrefixBits) == (p.mask & kPrefixBits & prefix));
        if (!excluded) return 4;
    }
    std::cerr << "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a 32-bit instruction"
              << std::endl;
    return 2;
}

} // namespace Utils
} // namespace CPIPerClass

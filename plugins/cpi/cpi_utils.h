#pragma once
// Instruction sets, instruction sizes and prohibited pairs of the instruction-cost plug-in.

#include <cstdint>
#include <string>
#include <vector>

namespace CPIPerClass {

// An opcode hits the pair when (opcode AND mask) equals value.
struct ProhibitedPair {
    uint32_t mask = 0;
    uint32_t value = 0;

    bool Hits(uint32_t opcode) const { return (opcode & mask) == value; }
    bool operator==(const ProhibitedPair& o) const { return mask == o.mask && value == o.value; }
};

using ProhibitedPairs = std::vector<ProhibitedPair>;

namespace Utils {

enum EnumInstructSet : uint32_t {
    A32 = 0,
    A64 = 1,
    Thimbo = 2,
    T2EE = 3,
    MaxInstructSet = 4, // also the invalid value
    AnyInstructSet = 5,
};

constexpr uint32_t kInstructSetEntries = 4; // A32, A64, Thimbo, T2EE index a profile's entries

// Case-sensitive; an unknown text is reported on standard error and gives MaxInstructSet.
EnumInstructSet ParseInstructSet(const std::string& text);
// Throws std::runtime_error for values outside 0 to 5.
const char* InstructSetName(EnumInstructSet iset);

// Size in bytes (2 or 4) of an opcode: a 16-bit Thimbo/T2EE instruction sits in bits 15..0, a 32-bit
// one has its first halfword in bits 31..16.  Throws std::runtime_error for values outside 0 to 5.
uint32_t GetInstructionSize(uint32_t opcode, EnumInstructSet iset);
// Size in bytes of the instructions that a class (mask, value, prohibited pairs) can match.
uint32_t GetInstructionSize(uint32_t mask, uint32_t value, const ProhibitedPairs& prohibited,
                            const std::string& isetText);

} // namespace Utils
} // namespace CPIPerClass

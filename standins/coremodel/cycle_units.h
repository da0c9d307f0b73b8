#pragma once
// Cycles in fixed point.  A CPI file writes its costs in decimal, and a double holds 0.1 or 0.3 only
// nearly: summed as doubles, ten instructions at 0.1 come to a hair more or less than a cycle, and a
// cycle limit or a step of cycles ends an instruction late.  Summed in units of 10^-18 cycle, every
// cost written with up to 18 decimals adds exactly what the file says.

#include <cstdint>
#include <cstring>

namespace korctmodel {

using CycleUnits = unsigned __int128;

constexpr CycleUnits kUnitsPerCycle = 1000000000000000000ull;

// A cost's units: the shortest decimal that reads back as the same double (what the file wrote, for
// any cost of up to 15 significant digits), rounded to the unit.  At least one unit for a positive
// cost, 0 for zero, a negative cost or NaN; costs from 10^20 cycles up count 10^20.
CycleUnits costUnits(double cost);

// The units of the costs one core meets, remembered by their bits (a handler answers a few costs,
// one per class of instructions): the decimal conversion is made once per cost.
class CostUnitCache {
public:
    // Asked after every costed instruction: the cost of the one before is the likeliest.
    CycleUnits units(double cost) {
        uint64_t bits = 0;
        std::memcpy(&bits, &cost, sizeof bits);
        return bits == last_.bits ? last_.units : lookUp(bits, cost);
    }

private:
    CycleUnits lookUp(uint64_t bits, double cost);

    static constexpr unsigned kEntryBits = 4;
    // An entry of zeros is the cost 0.0 with its 0 units.
    struct Entry {
        uint64_t bits = 0;
        CycleUnits units = 0;
    };
    Entry last_;
    Entry entries_[1u << kEntryBits];
};

} // namespace korctmodel

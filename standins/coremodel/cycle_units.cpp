/*
 * Turns a cost in cycles into whole units by working on its decimal text, so no binary fraction
 * enters the sum. CostUnitCache keeps the results by bit pattern and calls costUnits only when a
 * pattern is not in its slot.
 */
#include "standins/coremodel/cycle_units.h"

#include <charconv>
#include <cstdlib>

namespace korctmodel {

namespace {

CycleUnits powerOfTen(int exponent) {
    CycleUnits value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

} // namespace

CycleUnits costUnits(double cost) {
    if (!(cost > 0)) return 0;
    // 10^20 cycles are 10^38 units, which still fits in 128 bits; 10^39 would not.
    if (cost >= 1e20) return powerOfTen(38);
    char text[48];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text - 1, cost);
    *written.ptr = '\0';
    // Digits and a decimal exponent: the decimal is mantissa * 10^exponent.
    CycleUnits mantissa = 0;
    int exponent = 0;
    bool fraction = false;
    for (const char* p = text; p < written.ptr; ++p) {
        if (*p >= '0' && *p <= '9') {
            mantissa = mantissa * 10 + unsigned(*p - '0');
            if (fraction) --exponent;
        } else if (*p == '.') {
            fraction = true;
        } else if (*p == 'e') {
            exponent += int(std::strtol(p + 1, nullptr, 10));
            break;
        }
    }
    // For 0.1 the mantissa is 1 and the exponent -1, so shift is 17 and the result 10^17 units.
    const int shift = exponent + 18;
    CycleUnits units = 0;
    if (shift >= 0) {
        units = mantissa * powerOfTen(shift);
    } else if (shift > -39) {
        const CycleUnits divisor = powerOfTen(-shift);
        units = (mantissa + divisor / 2) / divisor;
    }
    // 1.5e-20 gives mantissa 15 and shift -3: (15 + 500) / 1000 is 0, raised to 1 here.
    return units ? units : 1;
}

CycleUnits CostUnitCache::lookUp(uint64_t bits, double cost) {
    // The product's top four bits pick one of 16 slots; a colliding cost simply overwrites the
    // slot.
    Entry& entry = entries_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kEntryBits)];
    if (entry.bits != bits) {
        entry.units = costUnits(cost);
        entry.bits = bits;
    }
    last_ = entry;
    return entry.units;
}

} // namespace korctmodel

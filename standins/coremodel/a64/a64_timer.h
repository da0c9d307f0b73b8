#pragma once
// An EL1 generic timer (the physical one, CNTP_*_EL0, or the virtual one, CNTV_*_EL0) as its two
// registers keep it: the control word (ENABLE, IMASK; ISTATUS is computed) and the compare value,
// against the count it compares with.  Without EL2 the virtual offset is 0: both timers compare
// with the system counter's value.

#include <cstdint>

namespace korctmodel::a64 {

struct GenericTimer {
    static constexpr uint64_t kEnable = 1;
    static constexpr uint64_t kMask = 2;   // IMASK
    static constexpr uint64_t kStatus = 4; // ISTATUS, read only
    static constexpr uint64_t kWritable = kEnable | kMask;

    uint64_t control = 0; // ENABLE and IMASK as written
    uint64_t compare = 0; // CVAL

    // The timer condition: enabled and the count at or past the compare value.
    bool met(uint64_t count) const { return (control & kEnable) && count >= compare; }
    // The control register as read: ISTATUS follows the condition (0 while disabled).
    uint64_t readControl(uint64_t count) const { return (control & kWritable) | (met(count) ? kStatus : 0); }
    // The interrupt output: the condition, not masked.
    bool asserted(uint64_t count) const { return met(count) && !(control & kMask); }
    // True, with the count at which the output will assert, while it is low and will assert with
    // time alone.
    bool assertsAt(uint64_t count, uint64_t& at) const {
        if (!(control & kEnable) || (control & kMask) || count >= compare) return false;
        at = compare;
        return true;
    }
    // TVAL reads the low 32 bits of compare - count; a write sets compare to the count plus the
    // written value taken as a signed 32-bit number.
    uint64_t timerValue(uint64_t count) const { return uint32_t(compare - count); }
    void setTimerValue(uint64_t count, uint64_t value) {
        compare = count + uint64_t(int64_t(int32_t(uint32_t(value))));
    }
};

} // namespace korctmodel::a64

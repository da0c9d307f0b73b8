#pragma once
// How the platform's debug view reads and writes its 96 own parameters by id: the kind each id is
// held as and the rule a write follows.  Every id not in the table is a bool.

#include <cstdint>
#include <string>

namespace Validation_Pexacore_NMS {

enum class HeldAs { Bool, Unsigned64, Signed64, Unsigned32, Signed32, Text };

enum class WriteRule {
    Store, // kept as given (a bool keeps value != 0)
    Low32, // the low 32 bits
    Clamp, // bounded by the published minimum and maximum, compared as signed 64-bit
    Zero,  // every write keeps 0
};

struct ParameterAccessRule {
    uint32_t id;
    HeldAs held;
    WriteRule rule;
};

// The rule of an own id, null for an id outside the 96.
const ParameterAccessRule* platformAccessRule(uint32_t id);

// The value a write of `value` leaves held.
int64_t applyWriteRule(const ParameterAccessRule& rule, int64_t value);
// A held value as the integer read hands it out: 32-bit kinds zero- or sign-extended.
uint64_t readHeldValue(const ParameterAccessRule& rule, int64_t held);

// The id of an own published parameter (exact, case-sensitive name), 0 for any other name.
uint32_t platformParameterIdFromName(const std::string& name);

} // namespace Validation_Pexacore_NMS

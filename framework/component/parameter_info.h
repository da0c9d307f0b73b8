#pragma once
// Parameter descriptions exchanged with the debug interface, the component factories and separately
// built libraries (the core-model library among them): fixed binary layouts, little-endian, natural
// alignment.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ruravi {

// Parameter data types (REBOParameterInfo_t::dataType).
enum : uint32_t {
    REBO_PARAM_INVALID = 0,
    REBO_PARAM_STRING = 1,
    REBO_PARAM_BOOL = 2,
    REBO_PARAM_INT = 3,
};

struct REBOParameterInfo_t {
    static constexpr size_t kTextSize = 1024; // each text field: at most 1023 characters and a NUL

    uint32_t id;         // unique within its owner
    char name[kTextSize];
    uint32_t dataType;   // REBO_PARAM_*
    char description[kTextSize];
    uint32_t isRunTime;  // non-zero: may change while the simulation runs
    int64_t minValue;    // 0 for booleans
    int64_t maxValue;    // 1 for booleans
    int64_t defaultValue;
    char defaultString[kTextSize];

    // All zero, padding included.
    REBOParameterInfo_t();

    // Texts (null allowed) are cut at 1023 characters and NUL-filled to the end of their field; a
    // null text sets only the field's first byte.
    REBOParameterInfo_t(uint32_t id, const char* name, uint32_t dataType, const char* description,
                        uint32_t isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                        const char* defaultString);

    // Copies a text into a field by the rule above.
    static void copyText(char (&field)[kTextSize], const char* text);
};

static_assert(std::is_standard_layout<REBOParameterInfo_t>::value, "binary record");
static_assert(sizeof(REBOParameterInfo_t) == 3112, "REBOParameterInfo_t size");
static_assert(alignof(REBOParameterInfo_t) == 8, "REBOParameterInfo_t alignment");
static_assert(offsetof(REBOParameterInfo_t, id) == 0, "id");
static_assert(offsetof(REBOParameterInfo_t, name) == 4, "name");
static_assert(offsetof(REBOParameterInfo_t, dataType) == 1028, "dataType");
static_assert(offsetof(REBOParameterInfo_t, description) == 1032, "description");
static_assert(offsetof(REBOParameterInfo_t, isRunTime) == 2056, "isRunTime");
static_assert(offsetof(REBOParameterInfo_t, minValue) == 2064, "minValue");
static_assert(offsetof(REBOParameterInfo_t, maxValue) == 2072, "maxValue");
static_assert(offsetof(REBOParameterInfo_t, defaultValue) == 2080, "defaultValue");
static_assert(offsetof(REBOParameterInfo_t, defaultString) == 2088, "defaultString");

} // namespace ruravi

#pragma once
// Parameter descriptions exchanged with the debug interface, the component factories and separately
// built libraries (the core-model library among them): fixed binary layouts, little-endian, natural
// alignment.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace ruravi {

// Severity of a parameter-check error (REBOFactoryErrorMessage_t::severity).
enum : uint32_t {
    REBOFACT_SEVERITY_OK = 0,
    REBOFACT_SEVERITY_WARNING = 1,
    REBOFACT_SEVERITY_ERROR = 2,
};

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

// What a component type is.  Built here with id 0 and version "11.19.14".
struct REBOTargetInfo_t {
    static constexpr size_t kTextSize = 1024;

    uint32_t id;
    char targetName[kTextSize];
    char instanceName[kTextSize]; // path of the described (sub-)component; empty for the component itself
    char version[kTextSize];
    char description[kTextSize];
    char componentType[kTextSize]; // "Peripheral", "Cluster" or "Core"
    uint32_t numberOfParameters;
    uint8_t executesSoftware;
    uint32_t isHardwareModel;
    char systemName[kTextSize];
    uint32_t systemID;
    char systemDescription[kTextSize];
    uint8_t canRunInBackground;

    // All zero, padding included.
    REBOTargetInfo_t();
};

static_assert(std::is_standard_layout<REBOTargetInfo_t>::value, "binary record");
static_assert(sizeof(REBOTargetInfo_t) == 7192, "REBOTargetInfo_t size");
static_assert(offsetof(REBOTargetInfo_t, id) == 0, "id");
static_assert(offsetof(REBOTargetInfo_t, targetName) == 4, "targetName");
static_assert(offsetof(REBOTargetInfo_t, instanceName) == 1028, "instanceName");
static_assert(offsetof(REBOTargetInfo_t, version) == 2052, "version");
static_assert(offsetof(REBOTargetInfo_t, description) == 3076, "description");
static_assert(offsetof(REBOTargetInfo_t, componentType) == 4100, "componentType");
static_assert(offsetof(REBOTargetInfo_t, numberOfParameters) == 5124, "numberOfParameters");
static_assert(offsetof(REBOTargetInfo_t, executesSoftware) == 5128, "executesSoftware");
static_assert(offsetof(REBOTargetInfo_t, isHardwareModel) == 5132, "isHardwareModel");
static_assert(offsetof(REBOTargetInfo_t, systemName) == 5136, "systemName");
static_assert(offsetof(REBOTargetInfo_t, systemID) == 6160, "systemID");
static_assert(offsetof(REBOTargetInfo_t, systemDescription) == 6164, "systemDescription");
static_assert(offsetof(REBOTargetInfo_t, canRunInBackground) == 7188, "canRunInBackground");

} // namespace ruravi

namespace vk {

// One (sub-)component's description in a factory's parameter list; the same layout as the groups the
// core-model library's factories hand out.
struct ParameterGroup {
    ruravi::REBOTargetInfo_t* targetInfo; // not owned
    uint32_t numParameters;
    ruravi::REBOParameterInfo_t* parameterInfos; // numParameters records (ours add one all-zero record)
    std::string path;                            // relative instance path; empty for the component itself
    void* extra;                                 // carried along unchanged
};

static_assert(sizeof(std::string) == 32, "the group's path has the platform library's string layout");
static_assert(std::is_standard_layout<ParameterGroup>::value, "binary record");
static_assert(sizeof(ParameterGroup) == 64, "ParameterGroup size");
static_assert(alignof(ParameterGroup) == 8, "ParameterGroup alignment");
static_assert(offsetof(ParameterGroup, targetInfo) == 0, "targetInfo");
static_assert(offsetof(ParameterGroup, numParameters) == 8, "numParameters");
static_assert(offsetof(ParameterGroup, parameterInfos) == 16, "parameterInfos");
static_assert(offsetof(ParameterGroup, path) == 24, "path");
static_assert(offsetof(ParameterGroup, extra) == 56, "extra");

} // namespace vk

#pragma once
// Vocabulary of the component debug interface that crosses component ports: status codes and the
// parameter records.  Plain records with fixed layouts, exchanged with separately built libraries.

#include "framework/component/parameter_info.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ruravi {

// Status of nearly every debug-interface call.
using REBOReturn_t = uint32_t;

enum : REBOReturn_t {
    REBO_STATUS_OK = 0,
    REBO_STATUS_GeneralError = 1,
    REBO_STATUS_UnknownCommand = 2,
    REBO_STATUS_IllegalArgument = 3,
    REBO_STATUS_CmdNotSupported = 4,
    REBO_STATUS_ArgNotSupported = 5,
    REBO_STATUS_InsufficientResources = 6,
    REBO_STATUS_TargetNotResponding = 7,
    REBO_STATUS_TargetBusy = 8,
    REBO_STATUS_BufferSize = 9,
    REBO_STATUS_SecurityViolation = 10,
    REBO_STATUS_PermissionDenied = 11,
};

// One parameter value: intValue for boolean and integer parameters, stringValue for text ones.
struct REBOParameterValue_t {
    uint32_t parameterID;
    uint32_t dataType; // REBO_PARAM_*
    int64_t intValue;
    char stringValue[1024];
};

// Error report of a parameter write.
struct REBOFactoryErrorMessage_t {
    static constexpr uint32_t kNoParameter = 0xFFFFFFFFu;

    uint32_t errorCode;
    uint32_t erroneousParameterId; // kNoParameter when none
    char message[16384];
    uint32_t severity;
};

static_assert(std::is_standard_layout<REBOParameterValue_t>::value, "binary record");
static_assert(sizeof(REBOParameterValue_t) == 1040, "REBOParameterValue_t size");
static_assert(offsetof(REBOParameterValue_t, intValue) == 8, "intValue");
static_assert(offsetof(REBOParameterValue_t, stringValue) == 16, "stringValue");
static_assert(std::is_standard_layout<REBOFactoryErrorMessage_t>::value, "binary record");
static_assert(sizeof(REBOFactoryErrorMessage_t) == 16396, "REBOFactoryErrorMessage_t size");
static_assert(offsetof(REBOFactoryErrorMessage_t, message) == 8, "message");
static_assert(offsetof(REBOFactoryErrorMessage_t, severity) == 16392, "severity");

} // namespace ruravi

#pragma once
// Checks of parameter values against their parameter-info records, and conversions between
// parameter values and text.

#include "framework/component/parameter_info.h"
#include "framework/component/rebo_types.h"

#include <cstdint>
#include <string>

namespace vk {

// Checks a value given as text.  On failure fills `error` (code, the record's id, message, severity
// warning) and returns false; on success leaves it untouched.
bool checkParameterValue(const ruravi::REBOParameterInfo_t& info, const std::string& text,
                         ruravi::REBOFactoryErrorMessage_t& error);
bool checkParameterValueTyped(const ruravi::REBOParameterInfo_t& info,
                              const ruravi::REBOParameterValue_t& value,
                              ruravi::REBOFactoryErrorMessage_t& error);

// From now on, for the rest of the process, integers are not tested against their ranges.
void disableParameterRangeCheck();

// An integer parameter text as the checks read it: unsigned 64-bit, automatic base, leading blanks
// and a sign accepted (a minus negates modulo 2^64).  False when characters follow the number or it
// overflows; the empty text is 0.
bool parseParameterInteger(const std::string& text, uint64_t& value);

struct PluginParameter {
    // Stores a text into the value according to its dataType: REBO_STATUS_OK, or
    // REBO_STATUS_IllegalArgument with the value unchanged.
    static ruravi::REBOReturn_t setFromText(ruravi::REBOParameterValue_t& value, const std::string& text);
};

// The text form of a value ("true"/"false", signed decimal, the string); REBO_STATUS_IllegalArgument
// for another type, with the text unchanged.
ruravi::REBOReturn_t parseParameterAssignment(const ruravi::REBOParameterValue_t& value, std::string& text);

namespace detail {
using ErrorTextReader = ruravi::REBOReturn_t (*)(void* iface, uint32_t size, uint32_t* actual, char* buffer);
ruravi::REBOReturn_t fetchGrowingText(void* iface, ErrorTextReader read, std::string& text);
} // namespace detail

// Reads a debug interface's last error text (REBOXfaceGetError) whatever its length.  Returns the
// interface's status on its failure, REBO_STATUS_InsufficientResources when memory runs out; the
// text is changed only on success.
template <class DebugInterface>
ruravi::REBOReturn_t fetchGrowingText(DebugInterface* iface, std::string& text) {
    return detail::fetchGrowingText(
        iface,
        [](void* p, uint32_t size, uint32_t* actual, char* buffer) -> ruravi::REBOReturn_t {
            return static_cast<ruravi::REBOReturn_t>(
                static_cast<DebugInterface*>(p)->REBOXfaceGetError(size, actual, buffer));
        },
        text);
}

} // namespace vk

#include "framework/component/parameter_check.h"

#include "framework/util/string_conversions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace vk {
namespace {

// Written once while the command line is processed, before any value is checked.
bool g_rangeCheckDisabled = false;

enum : uint32_t {
    kErrorTypeMismatch = 7,
    kErrorOutOfRange = 8,
    kErrorInvalidValue = 9,
    kErrorUnknownType = 11,
};

bool fail(const ruravi::REBOParameterInfo_t& info, ruravi::REBOFactoryErrorMessage_t& error, uint32_t code,
          const char* message) {
    error.errorCode = code;
    error.erroneousParameterId = info.id;
    const size_t length = strnlen(message, sizeof error.message - 1);
    std::memcpy(error.message, message, length);
    std::memset(error.message + length, 0, sizeof error.message - length);
    error.severity = ruravi::REBOFACT_SEVERITY_WARNING;
    return false;
}

bool inRange(const ruravi::REBOParameterInfo_t& info, uint64_t value) {
    if (g_rangeCheckDisabled) return true;
    const int64_t lo = info.minValue;
    const int64_t hi = info.maxValue;
    if (hi == std::numeric_limits<int64_t>::max() || lo == std::numeric_limits<int64_t>::min() ||
        (lo == 0 && hi == -1))
        return true; // no range
    if (hi < lo)     // an unsigned range such as 0x10..0xFFFFFFFFFFFFFFF0
        return static_cast<uint64_t>(lo) <= value && value <= static_cast<uint64_t>(hi);
    const int64_t signedValue = static_cast<int64_t>(value);
    return lo <= signedValue && signedValue <= hi;
}

} // namespace

void disableParameterRangeCheck() {
    g_rangeCheckDisabled = true;
}

bool parseParameterInteger(const std::string& text, uint64_t& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(begin, &end, 0);
    if (errno == ERANGE || end != begin + text.size()) return false;
    value = parsed;
    return true;
}

bool checkParameterValue(const ruravi::REBOParameterInfo_t& info, const std::string& text,
                         ruravi::REBOFactoryErrorMessage_t& error) {
    switch (info.dataType) {
    case ruravi::REBO_PARAM_BOOL: {
        bool invalid = false;
        stringToBool(text, &invalid);
        return invalid ? fail(info, error, kErrorInvalidValue, "invalid boolean value") : true;
    }
    case ruravi::REBO_PARAM_INT: {
        uint64_t value = 0;
        if (!parseParameterInteger(text, value))
            return fail(info, error, kErrorInvalidValue, "invalid integer value");
        return inRange(info, value) ? true : fail(info, error, kErrorOutOfRange, "value is out of range");
    }
    case ruravi::REBO_PARAM_STRING:
        return text.size() <= ruravi::REBOParameterInfo_t::kTextSize - 1
                   ? true
                   : fail(info, error, kErrorInvalidValue, "string value length exceeds maximum");
    default:
        return fail(info, error, kErrorUnknownType, "unknown parameter type");
    }
}

bool checkParameterValueTyped(const ruravi::REBOParameterInfo_t& info,
                              const ruravi::REBOParameterValue_t& value,
                              ruravi::REBOFactoryErrorMessage_t& error) {
    if (value.dataType != info.dataType) return fail(info, error, kErrorTypeMismatch, "type mispatch");
    switch (info.dataType) {
    case ruravi::REBO_PARAM_BOOL:
    case ruravi::REBO_PARAM_STRING:
        return true;
    case ruravi::REBO_PARAM_INT:
        return inRange(info, static_cast<uint64_t>(value.intValue))
                   ? true
                   : fail(info, error, kErrorOutOfRange, "value is out of range");
    default:
        return fail(info, error, kErrorUnknownType, "unknown parameter type");
    }
}

ruravi::REBOReturn_t PluginParameter::setFromText(ruravi::REBOParameterValue_t& value,
                                                  const std::string& text) {
    switch (value.dataType) {
    case ruravi::REBO_PARAM_BOOL: {
        bool invalid = false;
        const bool flag = stringToBool(text, &invalid);
        if (invalid) return ruravi::REBO_STATUS_IllegalArgument;
        value.intValue = flag ? 1 : 0;
        return ruravi::REBO_STATUS_OK;
    }
    case ruravi::REBO_PARAM_INT: {
        uint64_t number = 0;
        if (!parseParameterInteger(text, number)) return ruravi::REBO_STATUS_IllegalArgument;
        value.intValue = static_cast<int64_t>(number);
        return ruravi::REBO_STATUS_OK;
    }
    case ruravi::REBO_PARAM_STRING:
        if (text.size() >= sizeof value.stringValue) return ruravi::REBO_STATUS_IllegalArgument;
        std::memcpy(value.stringValue, text.data(), text.size());
        std::memset(value.stringValue + text.size(), 0, sizeof value.stringValue - text.size());
        return ruravi::REBO_STATUS_OK;
    default:
        return ruravi::REBO_STATUS_IllegalArgument;
    }
}

ruravi::REBOReturn_t parseParameterAssignment(const ruravi::REBOParameterValue_t& value, std::string& text) {
    switch (value.dataType) {
    case ruravi::REBO_PARAM_BOOL:
        text = boolToString(value.intValue != 0);
        return ruravi::REBO_STATUS_OK;
    case ruravi::REBO_PARAM_INT:
        text = std::to_string(value.intValue);
        return ruravi::REBO_STATUS_OK;
    case ruravi::REBO_PARAM_STRING:
        text.assign(value.stringValue, strnlen(value.stringValue, sizeof value.stringValue));
        return ruravi::REBO_STATUS_OK;
    default:
        return ruravi::REBO_STATUS_IllegalArgument;
    }
}

namespace detail {

ruravi::REBOReturn_t fetchGrowingText(void* iface, ErrorTextReader read, std::string& text) {
    constexpr uint32_t kStep = 255;
    try {
        std::vector<char> buffer(kStep);
        for (;;) {
            uint32_t actual = 0;
            const ruravi::REBOReturn_t status =
                read(iface, static_cast<uint32_t>(buffer.size()), &actual, buffer.data());
            if (status != ruravi::REBO_STATUS_OK) return status;
            if (actual < buffer.size()) {
                buffer[actual] = '\0';
                text.assign(buffer.data());
                return ruravi::REBO_STATUS_OK;
            }
            if (buffer.size() > std::numeric_limits<uint32_t>::max() - kStep)
                return ruravi::REBO_STATUS_InsufficientResources;
            buffer.resize(buffer.size() + kStep);
        }
    } catch (const std::bad_alloc&) {
        return ruravi::REBO_STATUS_InsufficientResources;
    }
}

} // namespace detail
} // namespace vk

/*
 * Reads a parameter map into typed values, one for each record of the platform's parameter list,
 * and finds them again by name and kind. Values are stored in the order of that list, and a lookup
 * turns a record's id back into a position, so ids and list order must agree. The text rules for
 * integers and for cutting a comma-separated list are free functions beside the class.
 */
#include "platform/top/platform_values.h"

#include "framework/component/parameter_info.h"
#include "framework/util/string_conversions.h"
#include "platform/top/platform_parameters.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace Validation_Pexacore_NMS {

using namespace ruravi;

// Boolean words are tried before numbers, and a number must use up the whole trimmed text, so
// "12x" fails. After a false return, value may already have been overwritten.
bool readIntegerText(const std::string& text, int64_t& value) {
    std::string trimmed = text;
    vk::trim(trimmed);
    if (trimmed.empty()) return false;
    bool notBoolean = false;
    const bool flag = vk::stringToBool(trimmed, &notBoolean);
    if (!notBoolean) {
        value = flag ? 1 : 0;
        return true;
    }
    const char* start = trimmed.c_str();
    char* end = nullptr;
    // The conversions set errno on overflow but do not clear it on success, so a stale ERANGE
    // would reject a good number.
    errno = 0;
    // Unsigned values above the signed range keep their bits, as the component model reads them.
    if (trimmed[0] == '-')
        value = static_cast<int64_t>(std::strtoll(start, &end, 0));
    else
        value = static_cast<int64_t>(std::strtoull(start, &end, 0));
    return errno == 0 && end != start && *end == '\0';
}

PlatformValues PlatformValues::read(const vk::Params& given) {
    // Typed reads go through the map's own conversions, which need a writable map.
    vk::Params parameters = given;
    PlatformValues out;
    const std::vector<REBOParameterInfo_t>& records = platformParameters();
    out.values_.reserve(records.size());
    for (const REBOParameterInfo_t& record : records) {
        Value value;
        value.dataType = record.dataType;
        const vk::ParamRef entry = parameters[record.name];
        switch (record.dataType) {
        case REBO_PARAM_BOOL:
            // The default goes in first and stays when the map has no entry.
            value.flag = vk::stringToBool(record.defaultString);
            entry.get(value.flag);
            break;
        case REBO_PARAM_INT: {
            value.integer = record.defaultValue;
            if (entry.exists() && !entry.text().empty()) {
                if (!readIntegerText(entry.text(), value.integer))
                    throw std::runtime_error(std::string("Validation_Pexacore: parameter '") + record.name +
                                             "' expects an integer, but its value \"" + entry.text() +
                                             "\" is not a number\n");
                // A record whose maximum lies below its minimum sets no bounds. With a range of 0
                // to 8, a given 12 becomes 8; a default is stored unclamped.
                if (record.maxValue >= record.minValue) {
                    if (value.integer < record.minValue) value.integer = record.minValue;
                    if (value.integer > record.maxValue) value.integer = record.maxValue;
                }
            }
            break;
        }
        default:
            value.text = record.defaultString;
            entry.get(value.text);
            break;
        }
        out.values_.push_back(std::move(value));
    }
    return out;
}

const PlatformValues::Value& PlatformValues::find(const std::string& name, uint32_t dataType) const {
    const REBOParameterInfo_t* record = findPlatformParameter(name);
    // An unknown name gets an index one past the end, so it fails the same test as a wrong kind.
    const size_t index = record ? record->id - kPlatformParameterBaseId : values_.size();
    if (index >= values_.size() || values_[index].dataType != dataType)
        throw std::logic_error("Validation_Pexacore: no own parameter '" + name + "' of that type");
    return values_[index];
}

bool PlatformValues::flag(const std::string& name) const {
    return find(name, REBO_PARAM_BOOL).flag;
}

int64_t PlatformValues::integer(const std::string& name) const {
    return find(name, REBO_PARAM_INT).integer;
}

const std::string& PlatformValues::text(const std::string& name) const {
    return find(name, REBO_PARAM_STRING).text;
}

std::string firstListEntries(const std::string& list, int64_t count) {
    if (count == 0) return list;
    if (count < 0) return std::string();
    size_t position = 0;
    // For "a,b,c" and count 2, the commas at 1 and 3 are found and substr(0, 3) gives "a,b"; with
    // count 3 the third search finds none and the whole list comes back.
    for (int64_t found = 0; found < count; ++found) {
        const size_t comma = list.find(',', position);
        if (comma == std::string::npos) return list;
        if (found + 1 == count) return list.substr(0, comma);
        position = comma + 1;
    }
    return list;
}

} // namespace Validation_Pexacore_NMS

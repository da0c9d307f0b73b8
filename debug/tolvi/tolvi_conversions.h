#pragma once
// Resource values as text and back, instantiation parameter texts, and picking instances by a
// comma-separated pattern.

#include "debug/tolvi/tolvi_records.h"
#include "debug/tolvi/tolvi_value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvi {
namespace r0main {

struct InstantiationParameterValue {
    std::string name;
    TolviValue value;
};

// The data words of a resource value for display; never fails.
std::string numericToStr(const ResourceInfo& info, const std::vector<uint64_t>& words);
// The text (one JSON value) as the data words of a numeric resource, appended to out; throws and
// appends nothing when it cannot.
void strToNumeric(const ResourceInfo& info, const std::string& text, std::vector<uint64_t>& out);
// E_ok, or E_invalid_numeric_value (the value untouched) for a text that is no number of the type.
int32_t parameterValueFromString(InstantiationParameterValue& result, const std::string& text,
                                 const ResourceInfo& info);
// The instances picked by the tokens of the pattern (ids, "all", "components", "core", "cores" or
// wildcard names), each once, in token order then input order.
std::vector<InstanceInfo> selectInstances(const std::vector<InstanceInfo>& instances,
                                          const std::string& pattern);

// An enum element's value as a number (0 for what has none); a property's truth.
uint64_t enumValueAsNumber(const TolviValue& value);
bool propertyIsTrue(const TolviValue& value);

} // namespace r0main
} // namespace tolvi

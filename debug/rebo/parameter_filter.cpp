/*
 * Rewrites a child component's parameter descriptions and values by a table of overrides looked up
 * by key. Descriptions take the way out: the proxy asks the target first, then replaces or drops
 * records in the caller's array. Values take the way in: the proxy bounds them in the caller's
 * array before the target sees them. Descriptions are matched by name, but debugger values by
 * parameter id, so an override must carry the child's id in its low bits for its range to apply to
 * them.
 */
#include "debug/rebo/parameter_filter.h"

#include "debug/rebo/parameter_records.h"
#include "framework/component/params.h"
#include <cctype>
#include <cstring>

#include <algorithm>
#include <cstdlib>

using namespace ruravi;

namespace {

// A maximum below the minimum means that there is no range. Equal limits are a range of one value.
bool boundedRange(const REBOParameterInfo_t& record) {
    return record.maxValue >= record.minValue;
}

int64_t clampToRange(int64_t value, const REBOParameterInfo_t& record) {
    // With a range of 0 to 10, 15 becomes 10 and -3 becomes 0; with no range the value passes
    // unchanged.
    if (!boundedRange(record)) return value;
    return std::max(std::min(value, record.maxValue), record.minValue);
}

bool isTrueWord(const std::string& text) {
    if (text.size() != 4) return false;
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower == "true";
}

} // namespace

ParameterFilter::~ParameterFilter() = default;

void ParameterFilter::filterParameterList(const REBOParameterInfo_t* params, uint32_t count,
                                          const std::string& prefix, std::vector<REBOParameterInfo_t>& out) {
    const std::string working = prefix.empty() ? std::string() : prefix + ".";
    for (uint32_t i = 0; params && i < count; ++i) {
        const REBOParameterInfo_t& child = params[i];
        // The length is limited to the field, so a name that fills it without a terminator is not
        // read past its end.
        const std::string name(child.name, ::strnlen(child.name, REBOParameterInfo_t::kTextSize));
        auto found = overrides_.find(working + name);
        if (found == overrides_.end()) {
            out.push_back(child);
            continue;
        }
        if (isHidden(found->second)) continue;
        // The override supplies the description, but the id and name come from the child: the id
        // so that later accesses still reach the child's parameter, the name because the key may
        // carry a prefix.
        REBOParameterInfo_t published = found->second;
        published.id = child.id;
        copyInfoString(published.name, name.c_str());
        out.push_back(published);
    }
}

void ParameterFilter::applyOverriddenValue(vk::ParamRef& parameter, const std::string& key) {
    auto found = overrides_.find(key);
    if (found == overrides_.end()) return;
    const REBOParameterInfo_t& record = found->second;
    // Text overrides take defaultString; every other type, booleans included, takes the numeric
    // defaultValue.
    if (record.dataType == REBO_PARAM_STRING)
        parameter.set(
            std::string(record.defaultString, ::strnlen(record.defaultString, sizeof record.defaultString)));
    else
        parameter.set(static_cast<long long>(record.defaultValue));
}

void ParameterFilter::clampValue(vk::ParamRef& parameter, const std::string& key) {
    auto found = overrides_.find(key);
    if (found == overrides_.end() || found->second.dataType != REBO_PARAM_INT) return;
    uint64_t reading = 0;
    if (parameter.exists()) {
        const std::string& text = parameter.text();
        // Base 0 accepts decimal, 0x and octal text, and text that is no number reads as 0. "-5"
        // wraps in the unsigned result and becomes -5 again in the cast below. A missing entry
        // also counts as 0, so a range of 4 to 8 gives 4.
        reading = isTrueWord(text) ? 1 : std::strtoull(text.c_str(), nullptr, 0);
    }
    const int64_t value = clampToRange(static_cast<int64_t>(reading), found->second);
    parameter.set(static_cast<long long>(value));
}

void ParameterFilter::clampParameterValue(REBOParameterValue_t& value) {
    if (value.dataType != REBO_PARAM_INT) return;
    for (const auto& entry : overrides_) {
        const REBOParameterInfo_t& record = entry.second;
        // The flag bits are masked off, so a hidden override still bounds its parameter. Several
        // overrides with one id are applied in key order, each to the result of the one before.
        if ((record.id & kIdMask) != value.parameterID || !boundedRange(record)) continue;
        value.intValue = clampToRange(value.intValue, record);
    }
}

REBOReturn_t REBOParameterProxy::REBOGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                   uint32_t* actualNumOfParams, REBOParameterInfo_t* params) {
    const REBOReturn_t status =
        target_->REBOGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
    if (status != REBO_STATUS_OK || !filter_ || filter_->overrides().empty() || !actualNumOfParams || !params)
        return status;
    std::vector<REBOParameterInfo_t> filtered;
    // Never more records than the caller's array holds, whatever the target claims.
    filter_->filterParameterList(params, std::min(*actualNumOfParams, desiredNumOfParams), std::string(),
                                 filtered);
    // The base filter yields at most one record per child record, so the result fits where the
    // input stood.
    std::copy(filtered.begin(), filtered.end(), params);
    *actualNumOfParams = static_cast<uint32_t>(filtered.size());
    return status;
}

REBOReturn_t REBOParameterProxy::REBOSetParameters(uint32_t parameterCount, REBOParameterValue_t* parameters,
                                                   REBOFactoryErrorMessage_t* error) {
    if (filter_ && parameters)
        for (uint32_t i = 0; i < parameterCount; ++i)
            filter_->clampParameterValue(parameters[i]);
    return target_->REBOSetParameters(parameterCount, parameters, error);
}

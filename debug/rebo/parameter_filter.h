#pragma once
// How a composite component publishes a child's parameters: ParameterFilter holds the parent's
// overrides of the child's parameter descriptions (hide, re-describe, fix the value, bound the
// range); REBOParameterProxy puts a filter in front of the child's debug interface.

#include "debug/rebo/rebo_proxy.h"
#include "framework/component/parameter_info.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vk {
class ParamRef;
}

class ParameterFilter {
public:
    // Either bit in an override's id hides the parameter; the low 30 bits are the child's id.
    static constexpr uint32_t kHiddenFlagA = 0x40000000u;
    static constexpr uint32_t kHiddenFlagB = 0x80000000u;
    static constexpr uint32_t kIdMask = 0x3FFFFFFFu;

    using OverrideMap = std::map<std::string, ruravi::REBOParameterInfo_t>;

    ParameterFilter() = default;
    virtual ~ParameterFilter();

    // Appends the parent's view of the `count` child descriptions to `out`, in order.  Keys are the
    // names, or prefix + "." + name for a non-empty prefix.
    virtual void filterParameterList(const ruravi::REBOParameterInfo_t* params, uint32_t count,
                                     const std::string& prefix,
                                     std::vector<ruravi::REBOParameterInfo_t>& out);
    // Writes the parent's fixed value into the designated entry (created when missing).
    virtual void applyOverriddenValue(vk::ParamRef& parameter, const std::string& key);
    // For an integer override: the entry read as a number, bounded by the override's range and
    // written back as signed decimal.
    virtual void clampValue(vk::ParamRef& parameter, const std::string& key);
    // Bounds an integer value written by a debugger to the range of every override of its id.
    virtual void clampParameterValue(ruravi::REBOParameterValue_t& value);

    const OverrideMap& overrides() const { return overrides_; }

    static bool isHidden(const ruravi::REBOParameterInfo_t& record) {
        return (record.id & (kHiddenFlagA | kHiddenFlagB)) != 0;
    }

protected:
    void addOverride(const std::string& key, const ruravi::REBOParameterInfo_t& record) {
        overrides_[key] = record;
    }

private:
    OverrideMap overrides_;
};

class REBOParameterProxy : public ruravi::REBO2Proxy {
public:
    // Neither is owned; the filter may be null (then nothing is filtered).
    REBOParameterProxy(ruravi::REBO* target, ParameterFilter* filter) : REBO2Proxy(target), filter_(filter) {}

    // The target's answer passed through the filter (a failing answer is left untouched).
    ruravi::REBOReturn_t REBOGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams,
                                           ruravi::REBOParameterInfo_t* params) override;
    // Integer values are bounded in the caller's array first.
    ruravi::REBOReturn_t REBOSetParameters(uint32_t parameterCount, ruravi::REBOParameterValue_t* parameters,
                                           ruravi::REBOFactoryErrorMessage_t* error) override;

    ParameterFilter* filter() const { return filter_; }

private:
    ParameterFilter* filter_;
};

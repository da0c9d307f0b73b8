#pragma once
// The values the platform keeps of its own published parameters, read once from its construction
// parameters, and the rule the platform uses to cut the interrupt distributor's affinity list.

#include "framework/component/params.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

class PlatformValues {
public:
    struct Value {
        uint32_t dataType = 0; // of the published record
        bool flag = false;
        int64_t integer = 0;
        std::string text;
    };

    // Every own parameter read under its published name: a missing one (or an integer given as
    // the empty text) takes its published default, an integer is bounded by its published range.
    // An integer text that is not a number throws std::runtime_error naming the parameter.
    static PlatformValues read(const vk::Params& parameters);

    // By published name; std::logic_error for a name that is no own parameter of that kind.
    bool flag(const std::string& name) const;
    int64_t integer(const std::string& name) const;
    const std::string& text(const std::string& name) const;

    // In id order.
    const std::vector<Value>& values() const { return values_; }
    // For binding the values to a writer; the vector itself never grows.
    std::vector<Value>& mutableValues() { return values_; }

private:
    const Value& find(const std::string& name, uint32_t dataType) const;

    std::vector<Value> values_;
};

// An integer parameter's text as a number: a number in C notation (0x hexadecimal, leading 0 octal,
// else decimal, optionally signed, blanks around it allowed) or a boolean word (1 or 0).  False when
// the text is none of these or does not fit 64 bits.
bool readIntegerText(const std::string& text, int64_t& value);

// The first `count` entries of a comma-separated list, up to but not including the count-th
// comma; the whole list when count is 0 or the list has fewer entries; "" when count is negative.
std::string firstListEntries(const std::string& list, int64_t count);

} // namespace Validation_Pexacore_NMS

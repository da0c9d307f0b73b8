#pragma once
// The platform: the one component the host instantiates.  Its constructor reads the platform's own
// parameters, creates the 41 children in their fixed order, each from the parameters addressed to
// it plus what the platform derives for it, and writes its own values through its parameter write
// path.

#include "platform/generated/generated_component.h"
#include "platform/top/platform_values.h"

namespace Validation_Pexacore_NMS {

class Component__Validation_Pexacore : public GeneratedComponent {
public:
    // An integer parameter whose text is not a number ends construction (std::runtime_error naming
    // the parameter) before any child exists.
    Component__Validation_Pexacore(const char* instanceName, vk::SimulationContext* context,
                                   const vk::Params& parameters);
    // The same platform over another description of the same children, in the same order (for
    // checking construction with stand-in children).
    Component__Validation_Pexacore(const char* instanceName, vk::SimulationContext* context,
                                   const vk::Params& parameters, const ComponentDescription& description);
    ~Component__Validation_Pexacore() override;

    const PlatformValues& keptValues() const { return kept_; }

    static std::string firstListEntries(const std::string& list, int64_t count) {
        return Validation_Pexacore_NMS::firstListEntries(list, count);
    }

private:
    PlatformValues kept_;
};

// What the platform hands child `child` at construction: its part of the platform's parameters
// with the platform's settings written in (the filter supplies default-only values).
void preparePlatformChildParameters(const char* child, const vk::Params& platformParameters,
                                    ParameterFilter* filter, vk::Params& childParameters);

// The platform's property table (ends with a null key).
const VortakComponent::PropertyEntry* platformProperties();

} // namespace Validation_Pexacore_NMS

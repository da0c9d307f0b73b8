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

    // The own parameters by id (platform_debug.cpp).  After construction only run-time parameters
    // take writes; the others answer REBO_STATUS_PermissionDenied and keep their value.
    uint32_t parameter_read_func(uint32_t id, uint64_t* value) override;
    uint32_t parameter_write_func(uint32_t id, const uint64_t* value) override;
    uint32_t parameter_read_string_func(uint32_t id, std::string* value) override;
    uint32_t parameter_write_string_func(uint32_t id, const std::string& value) override;
    static uint32_t parameterIdFromName(const std::string& name);

protected:
    void describeExtendedFeaturesRegister(vk::REBOBase::RegisterDescription& etfr) override;

private:
    static uint32_t undefinedParameterId(const char* function, uint32_t id);
    uint32_t refuseAfterConstruction(const char* function, uint32_t id) const;
    bool parameterSetUpDone_ = false;

public:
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

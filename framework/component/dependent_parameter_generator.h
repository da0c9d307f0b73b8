#pragma once
// The generator of a component type's dependent parameters: parameters whose names hold a placeholder
// ("$<...>") until the values of other parameters are known (for example one per configured core).
// A parameter group that declares such a parameter carries its generator in the group's last field.

#include "framework/component/parameter_info.h"
#include "framework/component/params.h"

#include <ostream>
#include <vector>

namespace vk {

class DependentParameterGenerator {
public:
    virtual ~DependentParameterGenerator() = default;

    // The actual parameters for these values, names relative to the group.  Problems are written as
    // text to `errors`; any text there makes the caller discard the result.
    virtual std::vector<ruravi::REBOParameterInfo_t> generateParameters(std::ostream& errors,
                                                                        const Params& staticParameters,
                                                                        const Params& dependentValues) = 0;
    // Brings the group's target description up to date; true when it changed.
    virtual bool refreshTargetInfo(ParameterGroup& group, const Params& staticParameters) = 0;
};

// The group's generator, or null.
inline DependentParameterGenerator* dependentParameterGenerator(const ParameterGroup& group) {
    return static_cast<DependentParameterGenerator*>(group.extra);
}

} // namespace vk

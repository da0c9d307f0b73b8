#pragma once
// Offered by a component's debug interface to whoever knows the component's parameters better than
// the component itself: many library components describe no parameters to their debug interface,
// while their factories publish them and the simulation keeps the values they were created with.
// The simulation hands those over once the debug interfaces are collected, so that every debug
// target serves the parameters the parameter listing shows for it.

#include "framework/component/parameter_info.h"
#include "framework/util/ca_interface.h"

#include <cstdint>

namespace vk {

class Params;

class DebugParameterTable : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "vk.DebugParameterTable";
    static constexpr uint32_t kInterfaceRevision = 0;

    // Serves the count descriptions with the values the component was created with (read by each
    // description's name, its default when absent).  An interface that already serves parameters of
    // its own keeps them and answers false.
    virtual bool adoptParameters(const ruravi::REBOParameterInfo_t* descriptions, uint32_t count,
                                 const Params& values) = 0;
};

} // namespace vk

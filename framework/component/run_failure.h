#pragma once
// How a plug-in tells the simulation that the run has failed where no port of a component reaches:
// an output it was asked to write could not be written.

#include "framework/util/ca_interface.h"

namespace vk {

// Published as "vk.RunFailureInterface" (revision 0) by the simulation engine, in the interfaces of
// its "reboSimulation" component.
class RunFailureInterface : public ruravi::CAInterface {
public:
    static constexpr const char* kInterfaceName = "vk.RunFailureInterface";
    static constexpr uint32_t kInterfaceRevision = 0;
    // Reports `message` as an error, counted in the exit status, and stops the simulation.
    virtual void failRun(const char* message) = 0;
};

} // namespace vk

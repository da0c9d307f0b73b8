#pragma once
// How components reach the debug-protocol interface of the simulation.

#include "framework/util/ca_interface.h"

namespace tolvi {
namespace r0main {
class TolviConnectionInterface;
}
} // namespace tolvi

namespace vk {

// Published as "vk.CATolviInterface" (revision 0) by the simulation engine.
class CATolviInterface : public ruravi::CAInterface {
public:
    // The connection of the simulation's debug-protocol global instance, through which components
    // create their instances; null when there is none.
    virtual tolvi::r0main::TolviConnectionInterface* getTolviInterface() = 0;
};

// ctx's "vk.CATolviInterface" answer, or null when ctx is null or offers none.
tolvi::r0main::TolviConnectionInterface* obtainCATolviInterface(ruravi::CAInterface* ctx);

} // namespace vk

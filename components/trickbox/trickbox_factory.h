#pragma once
// The factory of the test device: its own 63 parameters and the parameter groups of its children
// under their instance names, two of them through the device's parameter filters.

#include "generated/generated_component.h"

#include <cstddef>

namespace Validation_Pexacore_NMS {

// The kinds of children the test device builds.
enum class TrickboxChildKind { BusSlave, ClockTimer, ClockDivider, BusDecoder, BusMaster };

struct TrickboxChild {
    const char* name;
    TrickboxChildKind kind;
};

// The sixteen children in the order of their parameter groups.
const TrickboxChild* trickboxChildren(size_t& count);

// The description the factory publishes (children whose factories this build has).
const ComponentDescription& trickBoxPexaDescription();

class TrickBox_Pexa_ComponentFactoryClass : public ComponentFactoryBase {
public:
    TrickBox_Pexa_ComponentFactoryClass() : ComponentFactoryBase(trickBoxPexaDescription()) {}
};

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeTrickBox_PexaFactory();

#pragma once
// The platform's component factory: it describes the platform type before any instance exists.
// Its published list is the platform's own group (the 96 own parameters) followed by the groups of
// its children, in creation order, each under the child's instance name and, for 18 children,
// passed through the child's filter.

#include "generated/generated_component.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

// One child of the platform, in creation order.  makeFactory is null while the child's component
// does not exist in this build: its groups are then left out of the published list, and setting
// the maker is all it takes to publish them.
struct PlatformChild {
    const char* name;
    const char* componentType;
    vk::ComponentFactory* (*makeFactory)();
    // The wrapper the platform holds the child through, or null (ChildDescription::wrap).
    decltype(ChildDescription::wrap) wrap = nullptr;
};
extern const PlatformChild kPlatformChildren[];
extern const size_t kPlatformChildCount; // 41

// The platform type's description (own records, children with their filters), built once.
const ComponentDescription& platformDescription();

class Validation_Pexacore_ComponentFactoryClass : public ComponentFactoryBase {
public:
    Validation_Pexacore_ComponentFactoryClass() : ComponentFactoryBase(platformDescription()) {}
};

// The names of the children whose groups wait for their components, in creation order.
std::vector<std::string> platformChildrenWithoutFactory();

} // namespace Validation_Pexacore_NMS

// A new platform factory; the caller ends it with release().
vk::ComponentFactory* makeValidation_PexacoreFactory();

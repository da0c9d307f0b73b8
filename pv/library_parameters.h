#pragma once
// The parameter groups of the bus library's own factories (bus slave, bus cache, mapper family), so
// that an owner's parameter list shows its children's parameters and an owner's filter can hide
// them, and the check of the values a factory is given against those descriptions.

#include "framework/component/component_factory.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vk {
class Params;
}

namespace pv {

struct LibraryParameter {
    const char* name;
    bool text;        // a string parameter with defaultText; otherwise an integer one
    int64_t minValue; // integers: the range (0, -1 means any 64-bit value) and the default
    int64_t maxValue;
    int64_t defaultValue;
    const char* defaultText;
    const char* description;
};

struct LibraryComponent {
    const char* typeName;
    const char* description;
    const LibraryParameter* parameters;
    size_t count;
};

// Adds the component's own group (empty path); its records are built once and kept for the process.
void publishLibraryParameters(vk::BasicComponentFactory& factory, const LibraryComponent& component);

// Each integer parameter present in `params`, read as the factory reads it ("true" is 1, base
// detection), must lie in its range: otherwise std::invalid_argument with the instance name, the
// parameter's name, the value and the range check's message.
void checkLibraryParameters(const LibraryComponent& component, const std::string& instanceName,
                            const vk::Params& params);

} // namespace pv

// The path of a component as its messages and traces show it.
#pragma once

#include <string>

namespace vk {

// A component's path from its instance name: the last ':' becomes '.'.
std::string pathFromName(std::string name);

} // namespace vk

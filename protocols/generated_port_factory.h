#pragma once
// Port objects of the generated port classes made from a protocol's name, for components whose ports
// are listed as data.

#include "framework/component/port.h"

#include <memory>
#include <string>

namespace Validation_Pexacore_NMS {

// A new port of the class `<protocol>_D7`, or null when the table has no such protocol.
std::unique_ptr<vk::Port> makeGeneratedPort(const std::string& protocol);

} // namespace Validation_Pexacore_NMS

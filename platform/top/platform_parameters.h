#pragma once
// The platform's own published parameters: one table, read by the platform factory (its own
// parameter group), the platform component's parameter reads and its debug view.

#include "framework/component/parameter_info.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

constexpr uint32_t kPlatformParameterBaseId = 0x10000000u;
constexpr uint32_t kPlatformParameterCount = 96;
constexpr unsigned kPlatformMaxCores = 8;

// The 96 own records in id order (id = base + position), without the end record.
std::vector<ruravi::REBOParameterInfo_t> makePlatformParameters();
// The same records, built once and kept for the whole process.
const std::vector<ruravi::REBOParameterInfo_t>& platformParameters();

// The own record of that name, or null.  Records live for the whole process.
const ruravi::REBOParameterInfo_t* findPlatformParameter(const std::string& name);
// The own record of that id, or null.
const ruravi::REBOParameterInfo_t* findPlatformParameter(uint32_t id);

} // namespace Validation_Pexacore_NMS

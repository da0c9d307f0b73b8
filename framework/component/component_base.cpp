/*
 * Builds the names of port array elements: "in" and 3 give "in[3]".
 */
#include "framework/component/component_base.h"

namespace vk {

ComponentBase::~ComponentBase() = default;

std::string indexedPortName(const std::string& name, long long index) {
    return name + "[" + std::to_string(index) + "]";
}

} // namespace vk

#pragma once
// The per-core instruction-cost handler that the core models call once per executed instruction.

#include <cstdint>

namespace vk {

class CpiPluginHandlerInterface {
public:
    virtual ~CpiPluginHandlerInterface() = default;
    // Cycles for one instruction.  Code type: 0 A32, 1 Thimbo, 2 Jovix, 3 T2EE, 4 A64.
    virtual double ComputeCpi(uint32_t opcode, int32_t codeType) = 0;
};

} // namespace vk

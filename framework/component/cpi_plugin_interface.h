#pragma once
// The instruction-cost interface that the core models use: one handler per core, called once per
// executed instruction, made by a CPIPluginInterface that the instruction-cost plug-in hands out.

#include <cstdint>

namespace vk {

class CpiPluginHandlerInterface {
public:
    virtual ~CpiPluginHandlerInterface() = default;
    // Cycles for one instruction.  Code type: 0 A32, 1 Thimbo, 2 Jovix, 3 T2EE, 4 A64.
    virtual double ComputeCpi(uint32_t opcode, int32_t codeType) = 0;
};

} // namespace vk

// What the plug-in's factory creates; the receiver owns it and deletes it through its destructor.
class CPIPluginInterface {
public:
    // The name of the component the plug-in registers its factory with, and of its interface.
    static constexpr const char* kInterfaceName = "CPIPluginInterface";

    virtual ~CPIPluginInterface() = default;
    // Reads another CPI file into the store this interface shares; false after a report.
    virtual bool LoadCpiFile(const char* path) = 0;
    // A new handler for one core; the caller releases it with ReleaseHandler.
    virtual vk::CpiPluginHandlerInterface* GetHandler(const char* instanceName, const char* cpuType) = 0;
    virtual void ReleaseHandler(vk::CpiPluginHandlerInterface* handler) = 0;
};

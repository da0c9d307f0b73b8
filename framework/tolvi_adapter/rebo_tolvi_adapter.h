#pragma once
// A component's face as a debug-protocol instance: its registers and parameters become resources of
// the instance whose delegates call the component's debug interface, and its target description
// becomes the instance's identifying properties.

#include "debug/tolvi/services/tolvi_resource_service.h"
#include "debug/tolvi/tolvi_records.h"
#include "framework/component/parameter_info.h"
#include "framework/component/rebo_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ruravi {
class CAInterface;
class REBO;
} // namespace ruravi
namespace YOL {
namespace v1 {
class ComponentTraceInterface;
}
} // namespace YOL
namespace tolvi {
namespace r0main {
class TolviInstance;
}
} // namespace tolvi
namespace vk {
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}

class REBOTolviAdapter {
public:
    // Longest text a STRING register read gathers before it stops asking for more chunks.
    static constexpr size_t kMaxStringRegisterLength = 64 * 1024;

    // Attaches the component behind target to instance; info (may be null) gives its identity.
    REBOTolviAdapter(tolvi::r0main::TolviInstance* instance, ruravi::CAInterface* target,
                     v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                     const ruravi::REBOTargetInfo_t* info);
    REBOTolviAdapter(const REBOTolviAdapter&) = delete;
    REBOTolviAdapter& operator=(const REBOTolviAdapter&) = delete;
    ~REBOTolviAdapter();

    // Points every resource delegate that names this adapter back at the default (E_not_implemented),
    // so that the instance, which outlives the adapter, never calls into freed memory.
    void detachFromInstance();

    tolvi::r0main::TolviInstance* instance() const { return instance_; }
    ruravi::REBO* rebo() const { return rebo_; }
    YOL::v1::ComponentTraceInterface* trace() const { return trace_; }

    // rwMode of a register access attribute.
    static const char* registerRwMode(uint32_t attribute);

    // ---- delegates (the object is the adapter) ----
    static uint32_t readRegisters(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                  tolvi::r0main::ResourceReadResult& result);
    static uint32_t readZeroWidthRegister(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                          tolvi::r0main::ResourceReadResult& result);
    static uint32_t readWideRegister(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                     tolvi::r0main::ResourceReadResult& result);
    static uint32_t readStringRegister(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                       tolvi::r0main::ResourceReadResult& result);
    static uint32_t writeRegisters(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                   const tolvi::r0main::ResourceWriteValue& value);
    static uint32_t writeWideRegister(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                      const tolvi::r0main::ResourceWriteValue& value);
    static uint32_t writeStringRegister(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                        const tolvi::r0main::ResourceWriteValue& value);
    static uint32_t readParameter(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                  tolvi::r0main::ResourceReadResult& result);
    static uint32_t writeParameters(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                    const tolvi::r0main::ResourceWriteValue& value);
    static uint32_t readStringParameter(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                        tolvi::r0main::ResourceReadResult& result);
    static uint32_t writeStringParameter(void* adapter, const tolvi::r0main::ResourceInfo& info,
                                         const tolvi::r0main::ResourceWriteValue& value);

private:
    void addRegisters();
    void addParameterGroup();
    void addComponentInfo(const ruravi::REBOTargetInfo_t& info);

    ruravi::REBO* rebo_ = nullptr;
    YOL::v1::ComponentTraceInterface* trace_ = nullptr;
    tolvi::r0main::TolviInstance* instance_ = nullptr;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
};

} // namespace vk

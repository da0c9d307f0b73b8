#pragma once
// A component's face as a debug-protocol instance: its registers and parameters become resources of
// the instance whose delegates call the component's debug interface, its memory spaces the
// instance's memory spaces, its checkpoint face the instance's checkpoint delegates, its trace
// sources event sources, and its target description the instance's identifying properties.

#include "debug/tolvi/services/tolvi_event_stream.h"
#include "debug/tolvi/services/tolvi_instance_memory.h"
#include "debug/tolvi/services/tolvi_resource_service.h"
#include "debug/tolvi/tolvi_records.h"
#include "framework/component/parameter_info.h"
#include "framework/component/rebo_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace cp {
class CheckpointInterface;
}
namespace ruravi {
class CAInterface;
class REBO;
} // namespace ruravi
namespace YOL {
namespace v1 {
class ComponentTraceInterface;
class TraceSource;
} // namespace v1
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
    // The most units one memory access hands the component (its unit count is 32 bits wide).
    static constexpr uint64_t kMaxMemoryUnits = 0xFFFFFFFF;
    // Widths the sideband probe tries in a space that states none: 1, 2, 4 and 8 bytes.
    static constexpr uint64_t kUsualByteWidths = 0xF;

    // A parameter an ancestor's debug interface keeps for the component (its name there a path down
    // to the component): the instance serves it too, under its name below the component, through the
    // ancestor's interface (reads, writes and their rules are the ancestor's).
    struct InheritedParameter {
        ruravi::REBO* owner = nullptr;
        ruravi::REBOParameterInfo_t info{}; // named below the component
    };

    // Attaches the component behind target to instance; info (may be null) gives its identity.
    // Inherited parameters the component has by the same name are its own.
    REBOTolviAdapter(tolvi::r0main::TolviInstance* instance, ruravi::CAInterface* target,
                     v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                     const ruravi::REBOTargetInfo_t* info,
                     const std::vector<InheritedParameter>& inherited = {});
    REBOTolviAdapter(const REBOTolviAdapter&) = delete;
    REBOTolviAdapter& operator=(const REBOTolviAdapter&) = delete;
    ~REBOTolviAdapter();

    // Points every delegate that names this adapter (resources, memory, checkpoint, stream
    // creation) back at the add-on's default, so that the instance, which outlives the adapter,
    // never calls into freed memory.  Streams already made do not use the adapter and stay.
    void detachFromInstance();

    tolvi::r0main::TolviInstance* instance() const { return instance_; }
    ruravi::REBO* rebo() const { return rebo_; }
    YOL::v1::ComponentTraceInterface* trace() const { return trace_; }
    cp::CheckpointInterface* checkpoint() const { return checkpoint_; }
    v1_scheduler::SchedulerInterfaceForComponents* scheduler() const { return scheduler_; }
    // Memory space id of the instance -> the component's.
    const std::unordered_map<uint64_t, uint32_t>& memorySpaceIds() const { return memorySpaceIds_; }
    // Memory space id of the instance -> widths the sideband probe tries (the bit of value w: w bytes).
    const std::unordered_map<uint64_t, uint64_t>& candidateByteWidths() const { return candidateByteWidths_; }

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
    // The same for inherited parameters (the object is the adapter's record of their owner).
    static uint32_t readInheritedParameter(void* source, const tolvi::r0main::ResourceInfo& info,
                                           tolvi::r0main::ResourceReadResult& result);
    static uint32_t writeInheritedParameter(void* source, const tolvi::r0main::ResourceInfo& info,
                                            const tolvi::r0main::ResourceWriteValue& value);
    static uint32_t readInheritedStringParameter(void* source, const tolvi::r0main::ResourceInfo& info,
                                                 tolvi::r0main::ResourceReadResult& result);
    static uint32_t writeInheritedStringParameter(void* source, const tolvi::r0main::ResourceInfo& info,
                                                  const tolvi::r0main::ResourceWriteValue& value);

    // Memory delegates: units the component did not transfer travel as {address, code} pairs, the
    // call itself answers E_ok.  An access of more than kMaxMemoryUnits units, of more than
    // kMaxMemoryAccessBytes bytes, or a write with fewer data words than its units need answers
    // E_data_size_error without calling the component.
    static tolvi::r0main::TolviErrorCode readMemory(void* adapter,
                                                    const tolvi::r0main::MemorySpaceInfo& space,
                                                    uint64_t address, uint64_t byteWidth, uint64_t count,
                                                    const tolvi::r0main::TolviValueMap& attributes,
                                                    tolvi::r0main::MemoryReadResult& result);
    static tolvi::r0main::TolviErrorCode
    writeMemory(void* adapter, const tolvi::r0main::MemorySpaceInfo& space, uint64_t address,
                uint64_t byteWidth, uint64_t count, const tolvi::r0main::TolviValueMap& attributes,
                const std::vector<uint64_t>& data, tolvi::r0main::MemoryWriteResult& result);
    // "supportedByteWidths": the widths of the candidates at which one unit at address reads.
    static tolvi::r0main::TolviErrorCode
    getSidebandInfo(void* adapter, const tolvi::r0main::MemorySpaceInfo& space, uint64_t address,
                    const tolvi::r0main::TolviValueMap& attributes, const std::vector<std::string>& request,
                    tolvi::r0main::TolviValueMap& info);
    static tolvi::r0main::TolviErrorCode saveCheckpoint(void* adapter, const std::string& checkpointDir);
    static tolvi::r0main::TolviErrorCode restoreCheckpoint(void* adapter, const std::string& checkpointDir);
    // A stream of the trace source named like source with the requested fields.
    static tolvi::r0main::TolviErrorCode createEventStream(void* adapter, tolvi::r0main::EventStream*& stream,
                                                           const tolvi::r0main::EventSourceInfo& source,
                                                           const std::vector<std::string>& fields);

private:
    void addRegisters();
    void addParameterGroup(const std::vector<InheritedParameter>& inherited);
    void addMemorySpaces();
    void setCheckpointDelegates();
    void addComponentInfo(const ruravi::REBOTargetInfo_t& info);
    void addTraceInterfaceFunctions();
    void addTraceSource(YOL::v1::TraceSource& source);
    uint64_t probeByteWidths(const tolvi::r0main::MemorySpaceInfo& space, uint64_t address);
    tolvi::r0main::TolviErrorCode runCheckpoint(const std::string& checkpointDir, bool save);

    struct InheritedSource {
        ruravi::REBO* rebo;
    };

    ruravi::REBO* rebo_ = nullptr;
    std::vector<std::unique_ptr<InheritedSource>> inheritedSources_; // the delegates' objects
    YOL::v1::ComponentTraceInterface* trace_ = nullptr;
    tolvi::r0main::TolviInstance* instance_ = nullptr;
    cp::CheckpointInterface* checkpoint_ = nullptr;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::unordered_map<uint64_t, uint32_t> memorySpaceIds_;
    std::unordered_map<uint64_t, uint64_t> candidateByteWidths_;
};

} // namespace vk

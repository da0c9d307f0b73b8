#pragma once
// RAMDeviceInit: a memory of configurable size behind one bus slave port.  The memory itself is the
// child "bus_slave" (sparse pages, fill page, storage); the device sets it up at init with its fill
// words, its storage range and its tracking and atomic options, runs the copy engine and the
// "ram_contents" debug space on the slave's host storage, and saves and restores the contents
// through its memory checkpoint ("CheckpointInterface0" of its debug object).

#include "components/peripherals/ram_device_contents.h"
#include "generated/generated_component.h"
#include "pv/bus_slave.h"

#include <cstdint>
#include <memory>

class PVBusSlaveMemoryCP;

namespace Validation_Pexacore_NMS {

class Component__RAMDeviceInit : public GeneratedComponent {
public:
    static constexpr uint32_t kSizeId = 0x100000c2;
    static constexpr uint32_t kFillPattern1Id = 0x100000c0;
    static constexpr uint32_t kFillPattern2Id = 0x100000c1;
    static constexpr uint32_t kUnknownTrackingId = 0x100000e3;
    static constexpr uint32_t kAtomicOpsId = 0x100000e4;

    Component__RAMDeviceInit(const char* instanceName, vk::SimulationContext* context,
                             const vk::Params& parameters);
    ~Component__RAMDeviceInit() override;

    // 0 stands for the whole 64-bit space.
    uint64_t size() const { return static_cast<uint64_t>(size_); }
    uint32_t fillPattern1() const { return static_cast<uint32_t>(fillPattern1_); }
    uint32_t fillPattern2() const { return static_cast<uint32_t>(fillPattern2_); }
    bool unknownTracking() const { return unknownTracking_; }
    bool atomicOps() const { return atomicOps_; }
    RamDeviceContents& contents() { return contents_; }
    // Null before init and after terminate.
    PVBusSlaveMemoryCP* memoryCheckpoint() const { return checkpoint_.get(); }

    PVBus_D7 pvbus;

protected:
    vk::REBOBase* createDebugObject(vk::ComponentBase* engine) override;
    void addDebugRegisters(std::vector<vk::REBOBase::RegisterDescription>& registers,
                           std::vector<vk::REBOBase::RegisterAccess>& access) override;
    void onInit() override;
    void onTerminate() override;

private:
    // The contents follow a size written through the debug interface.
    RamDeviceContents& current() {
        contents_.setSize(size());
        return contents_;
    }
    void releaseCheckpoint();

    int64_t size_ = 0x100000000LL;
    int64_t fillPattern1_ = 0xdfdfdfcf;
    int64_t fillPattern2_ = 0xcfdfdfdf;
    bool unknownTracking_ = false;
    bool atomicOps_ = false;
    RamDeviceContents contents_{0x100000000ULL};
    pv::BusSlaveControl control_;
    bool controlBound_ = false;
    std::unique_ptr<PVBusSlaveMemoryCP> checkpoint_;
};

namespace MT {

class Component__RAMDeviceInit : public GeneratedWrapper {
public:
    Component__RAMDeviceInit(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                             const std::string& domainName, const std::string& instanceName,
                             vk::SimulationContext* context, const vk::Params& params);

    PVBus_D7 pvbus;
};

} // namespace MT

} // namespace Validation_Pexacore_NMS

vk::ComponentFactory* makeRAMDeviceInitFactory();

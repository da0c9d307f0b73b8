#pragma once
// One core of the processor cluster as the cluster sees it.  The cluster owns the ports; a core
// hears its inputs, gets its interrupt lines resolved (pins and interrupt controller together),
// drives its outputs and reaches memory through the services the cluster hands it.  The cluster
// makes its cores through a CoreMaker: executing cores (executing_core.h), or idle ones for a
// maker that wants nothing run.

#include "framework/component/cpi_plugin_interface.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vk {
class ComponentBase;
class ComponentRegistry;
class Params;
namespace v1_scheduler {
class FrequencySource;
class SchedulerInterfaceForComponents;
} // namespace v1_scheduler
} // namespace vk

namespace Validation_Pexacore_NMS {
class PVBus_D7;
}

namespace korctmodel {

namespace a64 {
class CodeShare;
}

// The per-core inputs of the cluster, as the role column of its port table names them.
enum class CoreInput : uint8_t {
    None, // not a per-core input
    Irq,
    Fiq,
    IrqNmi,
    FiqNmi,
    SError,
    RError,
    Reset,
    PowerOnReset,
    DebugReset,
    TraceUnitReset,
    ExternalTraceReset,
    DebugEnable,
    SecureDebugEnable,
    SecureNonInvasiveDebugEnable,
    NonInvasiveDebugEnable,
    RealmDebugEnable,
    RootDebugEnable,
    DebugPowerDownRequest,
    PowerUpRequest,
    HighVectors,
    ThumbExceptions,
    BigEndian,
    Aarch64,
    Cp15SDisable,
    Cp15SDisable2,
    Count
};

// The per-core outputs a core drives.
enum class CoreOutput : uint8_t {
    None,
    PmuIrq,
    PmbIrq,
    TrbIrq,
    CommIrq,
    CtiDebugIrq,
    StandbyWfi,
    StandbyWfe,
    FaultIrq,
    ErrorIrq,
    CriticalIrq,
    PhysicalTimerIrq,
    SecurePhysicalTimerIrq,
    HypervisorVirtualTimerIrq,
    VirtualTimerIrq,
    HypervisorPhysicalTimerIrq,
    SecureHypervisorPhysicalTimerIrq,
    SecureHypervisorVirtualTimerIrq,
    MaintenanceIrq,
    Count
};

// Run states answered on "ticks"; 6 and 7 are the powered-down states.
enum class RunState : uint32_t { Running = 1, Idle = 2, InReset = 3, PoweredOff = 6, Dormant = 7 };

// What the cluster offers its cores.
class CoreServices {
public:
    virtual ~CoreServices() = default;
    virtual void drive(unsigned core, CoreOutput output, bool asserted) = 0;
    // The cluster's memory port, "pvbus_m0".
    virtual Validation_Pexacore_NMS::PVBus_D7& memoryPort() = 0;
    // The system counter's value, 0 while no counter is connected.
    virtual uint64_t counterValue() = 0;
    // Asks the system counter to tell the cores (ClusterCore::counterChanged) when its value reaches
    // `at`; nothing while no counter is connected.
    virtual void requestCounterUpdate(uint64_t at) = 0;
    // Null when the simulation has no scheduler (cores then run only when told to).
    virtual vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler() = 0;
    // The clock set on "clk_in", null before one is set.
    virtual vk::v1_scheduler::FrequencySource* clock() = 0;
    // SEV on `fromCore`: every other core receives an event.
    virtual void sendEvent(unsigned fromCore) = 0;
    // `core` was woken from a wait (WFI, WFE): the core that woke it, if one runs now, ends its
    // slice after the instruction in progress, so that the woken one runs before it goes on.
    virtual void woken(unsigned core) { (void)core; }
    // The cluster's instance path ("top.cpu").
    virtual std::string path() = 0;
    // Memory at [address, address + size) was written behind the cores (a debugger through a core,
    // a loader, IC IVAU or IC IALLUIS): every core forgets the code it decoded there.
    virtual void codeWritten(uint64_t address, uint64_t size) = 0;
    // The simulation engine (execution control of the debug targets), null without one.
    virtual vk::ComponentBase* engine() = 0;
    // The decoded code of the cores on the cluster's memory, which the cores keep together; null:
    // each core keeps its own.
    virtual a64::CodeShare* codeShare() { return nullptr; }
    // The simulation's component registry, null without one.
    virtual vk::ComponentRegistry* components() { return nullptr; }
    // A warning for the user, a line of its own.
    virtual void warn(const std::string& text) { std::printf("WARNING: %s\n", text.c_str()); }
    // The storage writes the cores of the cluster made through the bus into RAM (pv::storageWrites
    // counted them): their code share dropped the code they covered.  Null: each core counts its own.
    virtual uint64_t* storageWritesOfCores() { return nullptr; }
};

struct CoreSetup {
    unsigned index;
    const vk::Params& parameters; // the cluster's resolved values ("cpu<index>.CONFIG64", ...)
    CoreServices& services;
};

class ClusterCore {
public:
    virtual ~ClusterCore() = default;
    virtual void inputChanged(CoreInput input, bool asserted) = 0;
    // Level-sensitive interrupt requests.
    virtual void setInterruptLines(bool irq, bool fiq) = 0;
    // Addresses [base, base + size) now route elsewhere: drop anything cached about them.
    virtual void busMapChanged(uint64_t base, uint64_t size) = 0;
    virtual uint64_t instructionCount() const = 0;
    virtual RunState runState() const = 0;
    // An event sent by another core of the cluster (SEV) or on the cluster's "event" input.
    virtual void signalEvent() {}
    // The core's exclusive monitor is cleared ("clrexmonreq"): its reservation ends with an event.
    virtual void clearExclusiveMonitor() {}
    // Another core was woken from a wait by what this one does now: when this core runs, it ends
    // its slice after the instruction in progress.
    virtual void yieldToWoken() {}
    // Memory at [address, address + size) changed behind the core.
    virtual void invalidateCode(uint64_t address, uint64_t size) { (void)address, (void)size; }
    // Memory may have changed behind the core where it cannot tell (a debugger through a memory's
    // own view).
    virtual void revalidateCode() {}
    // The instruction-cost handler of the core, null to stop costing; not owned.
    virtual void setCostHandler(vk::CpiPluginHandlerInterface* handler) { (void)handler; }
    virtual uint64_t cycleCount() const { return instructionCount(); }
    // The simulation was reset: the core starts afresh.
    virtual void simulationReset() {}
    // The system counter reached a value a core asked for (CoreServices::requestCounterUpdate), or
    // started or stopped counting: the core's timers look at it again.
    virtual void counterChanged() {}
};

using CoreMaker = std::unique_ptr<ClusterCore> (*)(const CoreSetup& setup);

// A core that executes nothing: it keeps its inputs and interrupt lines, counts no instructions
// and is idle, or in reset while "reset" or "cpuporeset" is asserted.
class IdleCore : public ClusterCore {
public:
    explicit IdleCore(const CoreSetup& setup);

    void inputChanged(CoreInput input, bool asserted) override;
    void setInterruptLines(bool irq, bool fiq) override;
    void busMapChanged(uint64_t, uint64_t) override {}
    uint64_t instructionCount() const override { return 0; }
    RunState runState() const override;

    bool input(CoreInput which) const { return inputs_[static_cast<size_t>(which)]; }
    bool irq() const { return irq_; }
    bool fiq() const { return fiq_; }

private:
    bool inputs_[static_cast<size_t>(CoreInput::Count)] = {};
    bool irq_ = false, fiq_ = false;
};

std::unique_ptr<ClusterCore> makeIdleCore(const CoreSetup& setup);

} // namespace korctmodel

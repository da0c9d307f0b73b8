#pragma once
// Power and reset control of the simulated cores: watches their standby, power-request and
// debug-request outputs, drives their per-core and cluster resets and debug power-down request,
// times software resets (optionally held back until a core or the level-2 system reports
// standby), checks that a core in reset does not touch memory, reports ETM power changes as trace
// events, and ends or stops the simulation through the engine when software asks.

#include "components/trickbox/trickbox_memory_map.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/typed_event_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TrickboxLogger;

namespace cp {
class SerializationInterface;
}

namespace vk {
class ClockTimer;
class ComponentBase;
class ComponentTrace;
class SimulationContext;
} // namespace vk

namespace Validation_Pexacore_NMS {
class TrickBoxBusFilterProtocol_D7;
}

// A core's instruction counter as the controller reads it.
class TickPort : public vk::Port {
public:
    TickPort();
    ~TickPort() override;

    vk::MasterConnector<uint64_t()> getValue;      // instruction ticks
    vk::MasterConnector<uint64_t()> getCycleValue; // not used here
    vk::MasterConnector<uint32_t()> getRunState;   // the core model's run state code
};

class PowerController : public Trickbox::Component {
public:
    struct ETMPwrCtl {
        enum type : uint8_t { UP = 0, DOWN = 1 };
    };

    // Reset kinds of driveReset.
    enum ResetKind : uint32_t {
        CoreReset = 0, // reset_out, or coreporeset_out when reset_out is unconnected
        CorePowerOnReset = 1,
        SystemPowerOnReset = 2, // cluster
        L2Reset = 3,            // cluster
        TraceUnitReset = 4,
        DebugReset = 5,
        ExternalTraceReset = 6,
        ErrorRecoveryReset = 7,
    };

    // Power status word bits.
    static constexpr uint32_t kStandbyWfi = 1u << 0;
    static constexpr uint32_t kDbgNoPwrDwn = 1u << 1;
    static constexpr uint32_t kDbgPwrDwnReqClear = 1u << 2;
    static constexpr uint32_t kDbgPwrDwnAck = 1u << 3;
    static constexpr uint32_t kExpectNoAccess = 1u << 5;
    static constexpr uint32_t kDecodedWhileExpectNoAccess = 1u << 6;
    static constexpr uint32_t kEtmPowerUp = 1u << 7;
    static constexpr uint32_t kEtmPowerDown = 1u << 8;
    static constexpr uint32_t kSmpEn = 1u << 9;
    static constexpr uint32_t kStandbyWfe = 1u << 10;
    static constexpr uint32_t kDbgPwrUpReq = 1u << 11;
    static constexpr uint32_t kDbgRstReq = 1u << 12;
    static constexpr uint32_t kStandbyWfiL2 = 1u << 13;
    // What a DormantCtl write cannot set: the bits that mirror inputs.
    static constexpr uint32_t kReadOnlyStatus = 0x261B;
    static constexpr uint32_t kInitialStatus = 0xC;

    // SWResetCtl flags.
    static constexpr uint32_t kHoldUntilClearRST = 0x100;
    static constexpr uint32_t kDeferUntilStandby = 0x200;

    // Register offsets (the test device's own register file forwards most of them).
    static constexpr uint32_t kScheduleRSTOffset = 0x18;
    static constexpr uint32_t kClearRSTOffset = 0x1C;
    static constexpr uint32_t kDormantCtlOffset = 0xA4;
    static constexpr uint32_t kSWResetCtlOffset = 0x520;

    // Ports of the owner that exist are wired by name and core index; with a registry the
    // "ETMPWRCTL" source is created and handed to it.  Throws std::runtime_error when the context
    // has no scheduler.
    PowerController(vk::SimulationContext* context, vk::ComponentBase& owner,
                    vk::ComponentTrace* traceRegistry, TrickboxLogger& logger,
                    Validation_Pexacore_NMS::TrickBoxBusFilterProtocol_D7* busFilter, uint32_t coreCount);
    ~PowerController() override;
    PowerController(const PowerController&) = delete;
    PowerController& operator=(const PowerController&) = delete;

    // ScheduleRST, ClearRST (write only), DormantCtl and SWResetCtl, 4-byte accesses only.
    void buildRegisterInterface(Trickbox::MemoryMap& map) override;

    virtual uint32_t getDormantCtl();
    virtual void setDormantCtl(uint32_t value);
    virtual uint32_t getScheduleRST() const { return scheduleRST_; }
    virtual void setScheduleRST(uint32_t cycles);
    virtual uint32_t getSWResetCtl() const { return swResetCtl_; }
    virtual void setSWResetCtl(uint32_t value) { swResetCtl_ = value; }
    virtual void setClearRST(uint32_t value);
    virtual void applySWResetCtl(uint32_t value);
    virtual void setCoreMask(uint32_t mask) { coreMask_ = mask; }
    virtual void releaseAllResets();
    virtual void driveReset(uint32_t core, uint32_t kind, vk::Signal::State state);
    // Prints the finish line, then asks the engine for its orderly shutdown, which ends the run with
    // the exit code the engine decides (errors, the models' exit codes).
    virtual void finishSimulation(bool fullShutdown);
    virtual void shutdownSimulationWhenAllCoresWFI(bool fullShutdown);
    // DormantCtl 0 for cores 0 to 3 (those of them that exist).
    virtual void powerDownAllCores();
    virtual void powerDownAllCoresWhenAllCoresWFI();
    virtual void requestSimulationStop();
    virtual void stopSimulationWhenAllCoresWFI();

    // An access was decoded for the core: flagged when the core is expected not to access memory.
    void checkDecode(uint32_t core, uint64_t address);
    void requestSimulationShutdown();
    // False when the SWResetCtl code names no reset.
    bool driveSoftwareResets(bool assert);
    void scheduleDeferredReset();
    void raiseExpectNoAccess(uint32_t core);

    // The state software set and what the controller scheduled: the registers, the power status
    // words, the reset timer, the deferred resets, the action taken once all cores wait, and the
    // signals it drives asserted.  A restore asserts those again: a core held in reset at the save
    // is held by its reset input, and the release is the reset edge it would have been.
    void serialize(cp::SerializationInterface& s);

    uint32_t coreCount() const { return coreCount_; }
    uint32_t coreMask() const { return coreMask_; }
    uint32_t getClearRST() const { return clearRST_; }
    bool resetAsserted() const { return resetAsserted_; }
    uint32_t status(uint32_t core) const { return status_.at(core); }
    bool expectNoAccess(uint32_t core) const { return expectNoAccess_.at(core); }
    vk::ClockTimer& resetTimer() { return *resetTimer_; }
    vk::EventSource<ETMPwrCtl::type>* etmSource() const { return etmSource_; }
    // The source an earlier controller registered, for a controller built without the registry.
    void adoptEtmSource(vk::EventSource<ETMPwrCtl::type>* source) { etmSource_ = source; }

private:
    using Action = std::function<void()>;
    struct Input;

    uint32_t resetStep();
    // Calls one behaviour of the engine's "simExec" port through a temporary port.
    void callEngine(vk::SlaveConnector<void()> vk::SimExecutionControlProtocolVortak::*behaviour,
                    const char* name);
    // Steps 3 and 4 of a ScheduleRST write: the timer, or the reset step at once.
    void startScheduledReset(uint32_t cycles);
    void drive(vk::Signal& signal, vk::Signal::State state);
    // Every signal the controller drives, by its port's name and core (0 for the cluster's two).
    struct DrivenPort {
        const char* name;
        uint32_t core;
        vk::Signal* signal;
    };
    std::vector<DrivenPort> drivenPorts();
    void serializeDriven(cp::SerializationInterface& s);
    void driveCore(uint32_t core, uint32_t kind, vk::Signal::State state);
    void onInput(uint32_t input, uint32_t core, vk::Signal::State state);
    // Runs a one-shot action, emptying its slot first.
    static void runOnce(Action& slot);
    template <class F> void forEachSelected(F body);
    void logf(int32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    vk::SimulationContext* context_;
    TrickboxLogger& logger_;
    Validation_Pexacore_NMS::TrickBoxBusFilterProtocol_D7* busFilter_;
    uint32_t coreCount_;
    vk::EventSource<ETMPwrCtl::type>* etmSource_ = nullptr; // owned by the registry
    std::vector<uint32_t> status_;
    std::vector<bool> expectNoAccess_;
    std::vector<bool> wfi_;
    std::vector<Action> deferredCoreReset_;
    Action allCoresWfiAction_;
    // What allCoresWfiAction_ does, as a checkpoint stores it.
    enum AllCoresWfi : uint32_t { NoAction = 0, Finish = 1, FinishFully = 2, PowerDown = 3, Stop = 4 };
    uint32_t allCoresWfiKind_ = NoAction;
    void setAllCoresWfiAction(uint32_t kind);
    Action deferredResetAction();
    Action deferredSystemReset_;
    uint32_t scheduleRST_ = 0;
    uint32_t swResetCtl_ = 0;
    uint32_t clearRST_ = 0;
    uint32_t coreMask_;
    bool resetAsserted_ = false;
    std::unique_ptr<vk::ClockTimer> resetTimer_;
    vk::TimerCallbackPort resetCallback_;
    std::vector<std::unique_ptr<vk::Signal>> inputs_[9];
    vk::Signal standbyWfiL2_;
    std::vector<std::unique_ptr<vk::Signal>> resetOutputs_[6];
    vk::Signal sysPoReset_;
    vk::Signal l2Reset_;
    std::vector<std::unique_ptr<TickPort>> ticks_;
    std::vector<std::unique_ptr<Input>> handlers_;
    // The signals last driven Set, with the number of the drive that set them: a restore sets them
    // again in that order.
    std::unordered_map<const vk::Signal*, uint64_t> asserted_;
    uint64_t drives_ = 0;
};

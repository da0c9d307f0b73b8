#pragma once
// A small system around the processor cluster of our core-model library: RAM that grants
// direct-access windows, a device with the console (TUBE) and end-of-transmission register and the
// interrupt raise/clear registers at the test device's offsets, and a system counter.  Cores run
// round-robin, a slice of instructions each, without a scheduler.

#include "framework/component/component_base.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "framework/component/standard_ports.h"
#include "protocols/generated_ports.h"
#include "pv/pv_bus.h"
#include "pv/pv_channel.h"
#include "pv/remap_decision_group.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korctmodel {
class Cluster;
class ExecutingCore;
} // namespace korctmodel

namespace vltest {

class ClusterRig : public pv::Channel<pv::AccessRead>::Handler, public pv::Channel<pv::AccessWrite>::Handler {
public:
    static constexpr uint64_t kRamBase = 0;
    static constexpr uint64_t kRamSize = 64u << 20;
    static constexpr uint64_t kDeviceBase = 0x13000000;
    static constexpr uint64_t kDeviceSize = 0x10000;
    // Device registers (offsets): the test device's, and one of the rig's own.
    static constexpr uint64_t kTube = 0x000, kIrqRaise = 0x00C, kIrqClear = 0x014, kTargetCpu = 0x0FC;
    static constexpr uint64_t kExitCode = 0x800; // written before the end of transmission
    // Bytes [kRefused, kRefused + 16) of the device answer every access with ABORT (a slave error);
    // addresses outside RAM and the device are a decode error.
    static constexpr uint64_t kRefused = 0x900;

    // `scheduler` may be null: the cores are then run by run().
    // `engine`: the execution-control provider of the cores' debug targets.
    explicit ClusterRig(unsigned cores,
                        vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr,
                        vk::ComponentBase* engine = nullptr);
    ~ClusterRig() override;

    korctmodel::Cluster& cluster();
    // The simulation's global interface registry, with its "vk.ComponentRegistry".
    ruravi::CAInterface* globalInterface() { return context_->getGlobalInterface(); }
    korctmodel::ExecutingCore& core(unsigned index);
    unsigned coreCount() const { return cores_; }

    // Loads an ELF executable into RAM; every core starts at its entry.  False with `error` set.
    bool loadElf(const std::string& path, std::string* error);
    void writeRam(uint64_t address, const void* data, size_t size);
    uint8_t* ram() { return ram_.data(); }

    enum class Outcome { Ended, AllHalted, AllAsleep, OutOfBudget, Breakpoint };
    // Runs every core a slice at a time until the end of transmission, until no core can go on,
    // or until `maxInstructions` (all cores together) have run.
    Outcome run(uint64_t maxInstructions, uint64_t slice = 1000);

    uint64_t totalInstructions() const;
    // When false the end of transmission is only recorded; run() goes on until the cores stop.
    bool endAtEndOfTransmission = true;
    // Called at every write to the device, before it takes effect, with the writer's master id.
    std::function<void(unsigned master)> onDeviceWrite;
    unsigned endsOfTransmission() const { return endsOfTransmission_; }
    // Lines printed per core (by master id), complete lines only.
    const std::map<unsigned, std::vector<std::string>>& lines() const { return lines_; }
    // Everything printed, in the order the lines completed.
    const std::string& console() const { return console_; }
    bool ended() const { return ended_; }
    int exitCode() const { return exitCode_; }
    unsigned endedBy() const { return endedBy_; }
    // The core that reached a breakpoint or the end of a step (Outcome::Breakpoint).
    unsigned stoppedCore() const { return stoppedCore_; }
    uint32_t deviceAccesses() const { return deviceAccesses_; }
    // Each device access so far, in order: the offset, the bytes and whether it wrote.
    struct DeviceAccess {
        uint64_t offset;
        uint64_t bytes;
        bool write;
        bool operator==(const DeviceAccess& o) const {
            return offset == o.offset && bytes == o.bytes && write == o.write;
        }
    };
    const std::vector<DeviceAccess>& deviceLog() const { return deviceLog_; }
    // Whether each device write so far came privileged, in order.
    const std::vector<bool>& devicePrivilege() const { return devicePrivilege_; }
    // Routes built by the rig's bus, and RAM windows asked for.
    uint32_t routes() const { return routes_; }
    uint32_t windowRequests() const { return windowRequests_; }
    // Of those, the ones whose route was asked for with the debug flag.
    uint32_t debugWindowRequests() const { return debugWindowRequests_; }
    // Reads and writes of RAM that came as transactions (not through a window).
    uint32_t ramTransactions() const { return ramTransactions_; }
    uint64_t counterValue() const { return counter_; }

    // Takes the RAM and the device state (counter, console, target, pin levels) of another rig: with
    // the cores' checkpoints restored, this rig goes on where the other stood.
    void adoptMemoryAndDevices(const ClusterRig& other);

    // Drives the "irq" pin of one core.
    void setIrqPin(unsigned core, bool asserted);
    // Moves the bus map: every master drops its routes and windows over the range.
    void changeBusMap(uint64_t base, uint64_t size);
    // Revokes every route the rig built, without a bus-map change (as a routing stage whose
    // decision stopped holding does).
    void revokeRoutes() {
        routeDecisions_.revokeAll();
        upperDecisions_.revokeAll();
    }
    // From here on RAM below and from `boundary` is reached through two routes, each with a window
    // of its own, so that the upper one can be revoked alone (revokeUpperRoutes).
    void splitRamAt(uint64_t boundary) { ramSplit_ = boundary; }
    void revokeUpperRoutes() { upperDecisions_.revokeAll(); }
    // The rig's counter advances with the instructions run() runs and, under a scheduler, at
    // 100 MHz of simulated time; this adds to it.
    void advanceCounter(uint64_t ticks) { counter_ += ticks; }

private:
    template <class T> pv::Tx_Result route(pv::DownstreamRequest<T>* request);
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* request) override;
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessWrite>* request) override;
    pv::Tx_Result deviceWrite(uint64_t offset, uint32_t value, unsigned master);
    // The RAM a route or window to `address` covers.
    pv::AddressRange ramAround(uint64_t address) const;
    void grantRamWindow(pv::AccessBeatIterator* a, uint64_t address,
                        const pv::TransactionAttributes& attributes);
    uint64_t readCounter();
    void setIrq(uint32_t mask, bool asserted);

    unsigned cores_;
    vk::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    std::unique_ptr<vk::SimulationContext> context_;
    std::unique_ptr<vk::ComponentBase> component_;
    pv::Bus bus_;
    vk::CounterInterface counterPort_;
    std::vector<std::unique_ptr<Validation_Pexacore_NMS::Signal_D7>> irqPins_;
    std::vector<uint8_t> ram_;
    uint64_t counter_ = 0;
    uint32_t targetCpu_ = 0;
    uint32_t irqLevels_ = 0;
    std::map<unsigned, std::string> partial_;
    std::map<unsigned, std::vector<std::string>> lines_;
    std::string console_;
    bool ended_ = false;
    unsigned endsOfTransmission_ = 0;
    int exitCode_ = 0;
    unsigned endedBy_ = 0;
    unsigned stoppedCore_ = 0;
    uint32_t deviceAccesses_ = 0;
    std::vector<DeviceAccess> deviceLog_;
    std::vector<bool> devicePrivilege_;
    uint32_t routes_ = 0;
    pv::RemapDecisionGroup routeDecisions_;
    pv::RemapDecisionGroup upperDecisions_; // routes from ramSplit_
    uint64_t ramSplit_ = 0;                 // 0: RAM is one route
    uint32_t windowRequests_ = 0;
    uint32_t debugWindowRequests_ = 0;
    uint32_t ramTransactions_ = 0;
};

} // namespace vltest

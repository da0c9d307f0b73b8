#pragma once
// The platform: the one component the host instantiates.  Its constructor reads the platform's own
// parameters, creates the 41 children in their fixed order, each from the parameters addressed to
// it plus what the platform derives for it, wires them together through the platform's connection
// list, and writes its own values through its parameter write path.

#include "framework/component/standard_ports.h"
#include "framework/json/json_value.h"
#include "framework/trace/trace_source_declaration.h"
#include "generated/generated_component.h"
#include "platform/top/platform_values.h"
#include "platform/top/platform_wiring.h"
#include "platform/top/window_maps.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace Validation_Pexacore_NMS {

// Watches the connection list while the constructor carries it out.
class WiringObserver {
public:
    virtual ~WiringObserver() = default;
    // One call of connect by routine `routine` (1 to 42), the FROM port first.
    virtual void connecting(unsigned routine, vk::Port* from, vk::Port* to) = 0;
    // Routine `routine` has made all its connections.
    virtual void routineDone(unsigned /*routine*/) {}

    // The links the top makes at init, after its children's init.
    enum class LateStep { DebugWindows, AmuWindows, CoreControlSignals, CoreInterrupts };
    virtual void lateConnecting(LateStep /*step*/, vk::Port* /*from*/, vk::Port* /*to*/) {}
};

class Component__Validation_Pexacore : public GeneratedComponent {
public:
    static constexpr unsigned kCores = 8;
    static constexpr unsigned kPpisPerCore = 16;
    static constexpr unsigned kSharedInterrupts = 224;

    // Every access the counter switch rejects: its offset in the counter frame and its physical
    // address space (0 secure, 1 non-secure, 2 root, 3 realm).
    class error_invalid_memory_mapped_counter_access_t : public trace_source_t<void(uint64_t, uint8_t)> {
    public:
        void describe();
    };

    // An integer parameter whose text is not a number ends construction (std::runtime_error naming
    // the parameter) before any child exists.
    Component__Validation_Pexacore(const char* instanceName, vk::SimulationContext* context,
                                   const vk::Params& parameters);
    // The same platform over another description of the same children, in the same order (for
    // checking construction and wiring with stand-in children), optionally watched while it wires and
    // at init (the observer must outlive the platform).
    Component__Validation_Pexacore(const char* instanceName, vk::SimulationContext* context,
                                   const vk::Params& parameters, const ComponentDescription& description,
                                   WiringObserver* observer = nullptr);
    ~Component__Validation_Pexacore() override;

    const PlatformValues& keptValues() const { return kept_; }

    // The own parameters by id (platform_debug.cpp).  After construction a write is taken only while
    // something still reads the value: the run-time parameters and those the top reads while running
    // always, those it reads at init until init is done.  The others answer
    // REBO_STATUS_PermissionDenied and keep their value.
    uint32_t parameter_read_func(uint32_t id, uint64_t* value) override;
    uint32_t parameter_write_func(uint32_t id, const uint64_t* value) override;
    uint32_t parameter_read_string_func(uint32_t id, std::string* value) override;
    uint32_t parameter_write_string_func(uint32_t id, const std::string& value) override;
    static uint32_t parameterIdFromName(const std::string& name);

protected:
    void describeExtendedFeaturesRegister(vk::REBOBase::RegisterDescription& etfr) override;

private:
    static uint32_t undefinedParameterId(const char* function, uint32_t id);
    uint32_t refuseWhenTooLate(const char* function, uint32_t id) const;
    bool parameterSetUpDone_ = false;
    bool initDone_ = false;

public:
    static std::string firstListEntries(const std::string& list, int64_t count) {
        return Validation_Pexacore_NMS::firstListEntries(list, count);
    }

    // An internal port of the top by its wiring name ("irqs_fanout", "ppi_out[3]", "event_out", ...)
    // and index (-1 for a single port); null when there is no such port.  These ports are never
    // published; the connection list reaches them through this.
    vk::Port* internalPort(const std::string& name, int index = -1);
    // The temporary port through which the wiring maps decoder ranges; connected to nothing
    // between mappings.
    vk::Port& addressMapControl() { return tmp_addressmap_control; }

    // The maintenance-interrupt relay: core k's "vcpumntirq" drives the PPI "VCPUMNTIRQ-PPI-ID" of
    // that core's distributor inputs.  Cores above 7 are ignored.
    void relayMaintenanceInterrupt(uint32_t core, vk::Signal::State state);
    const DebugWindows& debugWindows() const { return windows_; }
    // The end of the default debug window: 0 for size 0, one MiB per core for sizes below 4 KiB,
    // else base + size - 1.
    static uint64_t defaultDebugWindowEnd(uint64_t base, uint64_t size, uint64_t cores);
    // Core `core`'s AMU base from the AMU map, 0 when it has none.
    uint64_t amuBase(uint32_t core) const;
    error_invalid_memory_mapped_counter_access_t& counterAccessTrace() { return counterAccessTrace_; }

    // Accesses the counter switch rejects end here: reported on the counter-access trace source and
    // answered ABORT.
    pv::Tx_Result counterDeviceRead(pv::ReadTransaction transaction);
    pv::Tx_Result counterDeviceWrite(pv::WriteTransaction transaction);

protected:
    // Reads the two window maps (before the children's init).
    void onInitStart() override;
    // The late set-up: debug and AMU windows, core signals, private interrupts, the counter guard.
    void onInit() override;

private:
    void computeDebugComponentWindows();
    void mapDebugWindows();
    void mapAmuWindows();
    void mapWindow(vk::Port& control, uint64_t start, uint64_t end, const char* targetPort,
                   WiringObserver::LateStep step);
    void connectCoreSteps(const Wire* steps, size_t count, WiringObserver::LateStep step);
    void connectCoreControlSignals();
    void connectCoreInterruptsToGic();
    void setUpCounterAccessGuard();
    // Tells the memory banks' debug views where their memory lies on the system bus.
    void placeMemories();
    pv::Tx_Result rejectCounterAccess(uint64_t address, const pv::TransactionAttributes* attributes);

    void registerInternalPorts();
    void bindInternalPorts();
    // Carries out the connection list, routine by routine.
    void connectChildren();
    void connectRoutine(unsigned routine);
    void connectWire(const Wire& wire, unsigned routine);
    void connectEnds(unsigned routine, const WireEnd& from, const WireEnd& to, int run);
    void mapDecoderRange(unsigned routine, const Wire& wire);
    vk::Port* resolve(const WireEnd& end, int run);
    vk::ComponentBase* childNamed(const std::string& name);
    void relayExclusiveCleared(vk::Signal::State state) { event_out.setValue(state); }
    pv::Tx_Result counterDeviceDebugRead(pv::ReadTransaction transaction) {
        return counterDeviceRead(transaction);
    }
    pv::Tx_Result counterDeviceDebugWrite(pv::WriteTransaction transaction) {
        return counterDeviceWrite(transaction);
    }

    PlatformValues kept_;
    vk::JSONValue amuMap_;
    vk::JSONValue debugMap_;
    DebugWindows windows_{};
    error_invalid_memory_mapped_counter_access_t counterAccessTrace_;
    // Internal ports (never published).
    std::array<Signal_D7, kSharedInterrupts> irqs_fanout;
    std::array<Signal_D7, kCores> vcpumntirq_in;
    std::array<std::array<Signal_D7, kPpisPerCore>, kCores> ppi_out;
    Signal_D7 excl_cleared_in;
    PASSwitchControl_D7 counter_switch_control;
    PVDevice_D7 counter_device;
    Signal_D7 event_out;
    Builtin__AddressablePortProtocol_D7 tmp_addressmap_control;

    struct InternalPort {
        std::vector<vk::Port*> ports;
        bool array = false;
    };
    std::map<std::string, InternalPort> internalPorts_;
    WiringObserver* observer_ = nullptr;
};

// What the platform hands child `child` at construction: its part of the platform's parameters
// with the platform's settings written in (the filter supplies default-only values).
void preparePlatformChildParameters(const char* child, const vk::Params& platformParameters,
                                    ParameterFilter* filter, vk::Params& childParameters);

// The platform's property table (ends with a null key).
const VortakComponent::PropertyEntry* platformProperties();

namespace MT {

// The platform in a domain of its own, like every generated component; it publishes no ports.
class Component__Validation_Pexacore : public GeneratedWrapper {
public:
    Component__Validation_Pexacore(vk::ComponentFactory* factory, const vk::MTDomainConfig& config,
                                   const std::string& domainName, const std::string& instanceName,
                                   vk::SimulationContext* context, const vk::Params& params);
};

} // namespace MT

} // namespace Validation_Pexacore_NMS

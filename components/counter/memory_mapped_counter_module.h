#pragma once
// MemoryMappedCounterModule: the system counter.  A 64-bit count that software reads and controls
// through two 4 KiB register frames (control frame CNTControlBase, read frame CNTReadBase) and that
// the cluster's generic timers use through the counter port "cntvalueb".
//
// The count is never stored while it runs: it is the complement of a 64-bit down-counting timer's
// remaining ticks, the timer having been set to the complement of the start value.  Two more timers
// deliver the points the cluster asks for (signal and event).  Each role has a simulated-time timer
// clocked by "clk_in" and a host-time timer; "use_real_time" picks one kind for the instance's life.

#include "components/counter/realtime_clock_timer.h"
#include "debug/rebo/rebo_interface.h"
#include "framework/component/standard_ports.h"
#include "framework/trace/typed_event_source.h"
#include "model/base/base_checkpoint.h"
#include "model/base/component.h"
#include "pv/pv_transaction.h"
#include "pv/pvbusslave.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace vk {
class ClockTimer64;
class Params;
} // namespace vk

class MemoryMappedCounterModule;

class MemoryMappedCounterModuleREBO : public fs::REBOInterface {
public:
    MemoryMappedCounterModuleREBO(MemoryMappedCounterModule* module, vk::SimulationContext* context);
    ~MemoryMappedCounterModuleREBO() override;

    // Control-frame registers: a 32-bit bus write's procedure; 1 when it was refused or ignored.
    uint32_t defaultRegisterWrite(uint32_t offset, void* buffer, bool doSideEffects, uint32_t offset2,
                                  void* extra) override;

private:
    uint32_t controlRead(uint32_t offset, void* buffer, bool, uint32_t, void*);
    uint32_t frameRead(uint32_t offset, void* buffer, bool, uint32_t, void*);
    uint32_t frameWrite(uint32_t offset, void* buffer, bool, uint32_t, void*);

    MemoryMappedCounterModule* module_;
};

class MemoryMappedCounterModule : public vk::Component {
public:
    enum Role { kCount = 0, kSignal = 1, kEvent = 2 };

    struct Parameters {
        bool startAtDefault = false; // non_arch_start_at_default
        uint32_t baseFrequency = 100000000;
        bool useRealTime = false;
        uint32_t fixedFrequency = 0; // non_arch_fixed_frequency
        uint32_t cidrC = 0, pidr0123C = 0, pidr4567C = 0;
        uint32_t cidrR = 0, pidr0123R = 0, pidr4567R = 0;
        bool readonlyIsWI = false;
        uint32_t diagnostics = 0;
        bool hasCounterScaling = false;
    };

    // The device side of one 4 KiB frame, as the frame's bus-slave endpoint calls it: one beat per
    // call, the address an offset in the frame, the beat's data at the access record's data pointer.
    // The endpoints are published as "pvbus_control_s" and "pvbus_read_s".
    class FrameInterface : public pv::pvbusslave_t::device_if {
    public:
        pv::Tx_Result read(unsigned int portIndex, pv::ReadTransaction tx) override;
        pv::Tx_Result write(unsigned int portIndex, pv::WriteTransaction tx) override;
        pv::Tx_Result debugRead(unsigned int portIndex, pv::ReadTransaction tx) override {
            return read(portIndex, tx);
        }
        pv::Tx_Result debugWrite(unsigned int portIndex, pv::WriteTransaction tx) override {
            return write(portIndex, tx);
        }
        // No page is routed elsewhere.  Only a router would ask, and the frames' endpoints have
        // none: every access of the 4 KiB reaches the operations above.
        unsigned int remapPage(unsigned int, pv::TransactionAttributes*, uint64_t, bool) override {
            return 0xFFFFFFFFu;
        }

    protected:
        FrameInterface(MemoryMappedCounterModule* module, bool control)
            : module_(module), control_(control) {}

    private:
        MemoryMappedCounterModule* module_;
        bool control_;
    };
    // CNTControlBase.
    class ControlInterface : public FrameInterface {
    public:
        explicit ControlInterface(MemoryMappedCounterModule* module) : FrameInterface(module, true) {}
    };
    // CNTReadBase.
    class ReadInterface : public FrameInterface {
    public:
        explicit ReadInterface(MemoryMappedCounterModule* module) : FrameInterface(module, false) {}
    };

    class MemoryMappedCounterModuleCP : public cp::BaseCheckpoint {
    public:
        explicit MemoryMappedCounterModuleCP(MemoryMappedCounterModule* module);

    protected:
        void serializeState() override;

    private:
        MemoryMappedCounterModule* module_;
    };

    MemoryMappedCounterModule(const std::string& name, vk::SimulationContext* context,
                              const vk::Params& params);
    ~MemoryMappedCounterModule() override;

    vk::ClockSignal clk_in;
    vk::CounterInterface cntvalueb;
    vk::Signal counter_reset;
    ControlInterface controlFrame{this};
    ReadInterface readFrame{this};
    // The frames' bus-slave endpoints; each serves its 4 KiB from the frame interface above.
    pv::pvbusslave_t pvbus_control_s;
    pv::pvbusslave_t pvbus_read_s;

    // ---- registers (the debug view uses these too) ----
    // The 32-bit value a bus read of the frame register at `offset` (a multiple of 4) returns;
    // false for an offset the frame does not define.
    bool frameRegister(bool control, uint32_t offset, uint32_t& value);
    // The procedure of a 32-bit control-frame write; false when it was refused or ignored.
    bool writeControlRegister(uint32_t offset, uint32_t value);
    // The 8-byte write of CNTCV; false when refused.
    bool writeCountValue(uint64_t value);

    uint64_t visibleCount();
    void serialize(cp::SerializationInterface* serializer);
    const Parameters& parameters() const { return params_; }
    bool enabled() const { return enabled_; }
    MemoryMappedCounterModuleREBO* debugInterface() const { return debug_; }
    pv::pvbusslave_t& frameEndpoint(bool control) { return control ? pvbus_control_s : pvbus_read_s; }
    vk::EventSource<const char*>& unknownBehaviour() { return traceUnknown_; }

private:
    // Keeps one raw count for the whole of an operation.
    class Sample {
    public:
        explicit Sample(MemoryMappedCounterModule& module) : module_(module), previous_(module.sample_) {
            module.sample_ = module.rawCount();
        }
        ~Sample() { module_.sample_ = previous_; }

    private:
        MemoryMappedCounterModule& module_;
        uint64_t previous_;
    };

    vk::TimerControl64& timer(Role role) { return control_[role][params_.useRealTime ? 1 : 0]; }
    bool countRunning() { return timer(kCount).isSet(); }
    uint64_t rawCount();
    // Host-time mode: the start value plus the ticks of host time since the start.
    uint64_t hostTicks();
    void warn(const char* reason);

    void writeCNTCR(uint32_t value);
    void enable();
    void disable();
    void resetSequence();
    void setRealtimeFrequency(uint64_t hz);
    void reschedule(Role role);
    void requestUpdate(Role role, uint64_t at);
    void callUpdate(Role role);
    uint64_t pointExpiry(Role role);

    // ---- behaviours ----
    uint64_t getCounterValue();
    void requestSignalUpdate(uint64_t at) { requestUpdate(kSignal, at); }
    void requestEventUpdate(uint64_t at) { requestUpdate(kEvent, at); }
    void counterResetValue(vk::Signal::State state);
    uint64_t countExpiry();
    uint64_t signalExpiry() { return pointExpiry(kSignal); }
    uint64_t eventExpiry() { return pointExpiry(kEvent); }
    void init();
    void reset(int level);
    void terminate();

    Parameters params_;
    uint32_t cntcr_ = 0;
    uint32_t cntsr_ = 0;
    uint32_t cntfid0_ = 0;
    uint32_t cntscr_ = 0;
    uint32_t scale_ = 0x01000000;
    uint32_t cntid_ = 0;
    bool enabled_ = false;
    uint64_t savedCount_ = 0;
    uint64_t lowWatermark_ = 0;
    uint64_t sample_ = 0;
    std::multiset<uint64_t> points_[3]; // signal and event points (index kSignal, kEvent)
    bool inExpiry_[3] = {};
    uint64_t hostBase_ = 0;
    int64_t hostEpochNs_ = 0;
    uint64_t hostFrequency_ = 0;

    vk::EventSource<const char*> traceUnknown_;
    MemoryMappedCounterModuleREBO* debug_ = nullptr;
    std::unique_ptr<MemoryMappedCounterModuleCP> checkpoint_;
    vk::ClockTimer64* simulated_[3] = {};
    RealtimeClockTimer* realtime_[3] = {};
    vk::TimerControl64 control_[3][2];
    vk::TimerCallback64Port callback_[3][2];
    vk::ValuePort64 frequency_[3];
};

vk::ComponentFactory* makeMemoryMappedCounterModuleFactory();

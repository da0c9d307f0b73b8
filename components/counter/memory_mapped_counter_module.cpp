/*
 * Runs a 64-bit counter behind two register frames and a port through which other components read
 * the count or ask for a callback at a given count. Bus accesses arrive in FrameInterface and
 * debug accesses in the REBO class, and both use frameRegister and writeControlRegister, so they
 * follow the same register rules. A CNTCR write starts or stops the count through enable and
 * disable, which move it between savedCount_ and the count timer. Requested points wait in sorted
 * sets: requestUpdate arms a timer for the nearest one, and pointExpiry delivers it and works out
 * the distance to the next. Sample holds one raw count so that the steps of an operation agree.
 * The constructor wires ports and timers, init publishes the checkpoint object, and reset loads
 * the frequency and may start the count.
 */
#include "components/counter/memory_mapped_counter_module.h"

#include "framework/component/component_factory.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "framework/component/target_info.h"
#include "model/clock/clock_timer.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Scale factors have 24 fraction bits, so this is 1.0 and 0x00800000 would halve the count.
constexpr uint32_t kScaleOne = 0x01000000;

// Indexed by Role, so the order must stay count, signal, event.
const char* const kRoleSuffix[3] = {".timer", ".signalTimer", ".eventTimer"};
// Index 0 is the control frame: the loops over this table pick the endpoint with frameEndpoint(f
// == 0).
const char* const kFramePort[2] = {"pvbus_control_s", "pvbus_read_s"};
// Must agree with the 0xFFF address mask in FrameInterface::read and write.
constexpr uint64_t kFrameBytes = 4096;

class CounterTargetInfo : public BasicTargetInfo {
public:
    void describe() override {
        setPeripheral("MemoryMappedCounterModule", "Memory Mapped Counter Module for Generic Timers");
        addBoolParameter(
            "non_arch_start_at_default", false, false,
            "Firmware is expected to enable the timer at boot time. However, turning this parameter "
            "on is a model-specific way of enabling the counter module out of reset.");
        addIntParameter("base_frequency", 0, 0xFFFFFFFF, 100000000, false,
                        "Reset value for CNTFID0, base frequency in Hz");
        addBoolParameter(
            "use_real_time", false, false,
            "Update the Generic Timer counter at a real-time base frequency instead of simulator time");
        addIntParameter("non_arch_fixed_frequency", 0, 0xFFFFFFFF, 0, false,
                        "If set, ignore CNTFID0 and instead use this frequency in Hz");
        addIntParameter("cntcidr0123_C", 0, 0xFFFFFFFF, 0, false,
                        "Values to be returned for control-frame CIDR registers");
        addIntParameter("cntpidr0123_C", 0, 0xFFFFFFFF, 0, false,
                        "Values to be returned for control-frame PIDR registers 0-3");
        addIntParameter("cntpidr4567_C", 0, 0xFFFFFFFF, 0, false,
                        "Values to be returned for control-frame PIDR registers 4-7");
        addIntParameter("cntcidr0123_R", 0, 0xFFFFFFFF, 0, false,
                        "Values to be returned for read-frame CIDR registers");
        addIntParameter("cntpidr0123_R", 0, 0xFFFFFFFF, 0, false,
                        "Values to be returned for read-frame PIDR registers 0-3");
        addIntParameter("cntpidr4567_R", 0, 0xFFFFFFFF, 0, false,
                        "Values to be returned for read-frame PIDR registers 4-7");
        addBoolParameter("readonly_is_WI", false, false,
                         "Ignore (rather than failing) on writes to read-frame");
        addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostics");
        addBoolParameter("has_counter_scaling", false, false,
                         "Implements KORv8.4 generic counter scaling (FEAT_CNTSC).");
    }
};

// One shared description serves both the factory and the debug view, so the two list the same
// parameters.
CounterTargetInfo& targetInfo() {
    static CounterTargetInfo info;
    // The initialiser of a function-local static runs once, so the version text is written on the
    // first call and left alone afterwards.
    static const bool versioned = [] {
        ruravi::REBOTargetInfo_t* target = info.getTargetInfo();
        ruravi::REBOCopyText(target->version, sizeof target->version, "unreleased");
        return true;
    }();
    (void)versioned;
    return info;
}

// Identification byte i (0 to 11) of a frame: the parameters' bytes, most significant first.
uint32_t idByte(uint32_t pidr4567, uint32_t pidr0123, uint32_t cidr, uint32_t index) {
    // With pidr0123 = 0x11223344, index 5 picks that word and shifts it by 8 * (3 - 1) = 16,
    // giving 0x22.
    const uint32_t word = index < 4 ? pidr4567 : index < 8 ? pidr0123 : cidr;
    return (word >> (8 * (3 - index % 4))) & 0xFF;
}

// The steady clock never goes backwards, which hostTicks needs. Its epoch is arbitrary, so only
// differences between two readings mean anything.
int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void readParameter(vk::Params& params, const char* name, bool& value) {
    params[name].get(value);
}

// Integer parameters are clamped into their 32-bit range rather than cut to their low bits.
void readParameter(vk::Params& params, const char* name, uint32_t& value) {
    // Read into a wider type first so that an oversized value is still visible: 0x100000005
    // becomes 0xFFFFFFFF, not 5. If get fails, the default already in value stays.
    unsigned long long reading = value;
    if (params[name].get(reading))
        value = static_cast<uint32_t>(std::min<unsigned long long>(reading, 0xFFFFFFFFu));
}

} // namespace

// ---- debug view ----

MemoryMappedCounterModuleREBO::MemoryMappedCounterModuleREBO(MemoryMappedCounterModule* module,
                                                             vk::SimulationContext* context)
    : fs::REBOInterface("MemoryMappedCounterModule", context), module_(module) {
    ruravi::REBOCopyText(features().targetName, sizeof features().targetName, "MemoryMappedCounterModule");
    ruravi::REBOCopyText(features().targetVersion, sizeof features().targetVersion, "11.19.14");
    // No write handler is given for this group; control-frame writes are taken by
    // defaultRegisterWrite.
    setRegisterGroup("CNTControlBase", handler(this, &MemoryMappedCounterModuleREBO::controlRead), Handler(),
                     false);
    // The offsets here are the ones frameRegister and writeControlRegister switch on, so a new
    // entry needs a case there as well.
    const struct {
        const char* name;
        uint32_t offset;
        const char* description;
        uint32_t attribute;
    } control[] = {
        {"CNTCR", 0x0, "Counter Control Register", ruravi::REBO_REG_READ_WRITE},
        {"CNTCV_LO", 0x8, "Count Value register, lower 32 bits", ruravi::REBO_REG_READ_WRITE},
        {"CNTCV_HI", 0xC, "Count Value register, higher 32 bits", ruravi::REBO_REG_READ_WRITE},
        {"CNTSCR", 0x10, "Counter Scale Register", ruravi::REBO_REG_READ_WRITE},
        {"CNTID", 0x1C, "Counter Identification Register", ruravi::REBO_REG_READ_ONLY},
        {"CNTFID0", 0x20, "Counter Frequency ID", ruravi::REBO_REG_READ_WRITE},
    };
    for (const auto& r : control)
        addRegister(r.name, r.offset, 32, r.description, r.attribute, false, ruravi::REBO_REGTYPE_HEX, -1);
    // Used once after each setRegisterGroup call, because both frames have identification
    // registers at the same offsets but with different values.
    auto addIds = [this] {
        for (uint32_t i = 0; i < 12; ++i)
            addRegister("CounterID" + std::to_string(i), 0xFD0 + 4 * i, 32,
                        "Counter ID registers " + std::to_string(i), ruravi::REBO_REG_READ_ONLY, false,
                        ruravi::REBO_REGTYPE_HEX, -1);
    };
    addIds();
    // The read frame refuses debug writes itself rather than inheriting the control frame's.
    setRegisterGroup("CNTReadBase", handler(this, &MemoryMappedCounterModuleREBO::frameRead),
                     handler(this, &MemoryMappedCounterModuleREBO::frameWrite), false);
    addRegister("CNTCV_LO", 0x0, 32, "Count Value register, lower 32 bits", ruravi::REBO_REG_READ_ONLY, false,
                ruravi::REBO_REGTYPE_HEX, -1);
    addRegister("CNTCV_HI", 0x4, 32, "Count Value register, higher 32 bits", ruravi::REBO_REG_READ_ONLY,
                false, ruravi::REBO_REGTYPE_HEX, -1);
    addIds();
}

MemoryMappedCounterModuleREBO::~MemoryMappedCounterModuleREBO() = default;

// The buffer is a 64-bit slot, so the 32-bit value is stored zero-extended. An offset the frame
// does not define returns 1 and leaves the buffer untouched.
uint32_t MemoryMappedCounterModuleREBO::controlRead(uint32_t offset, void* buffer, bool, uint32_t, void*) {
    uint32_t value = 0;
    if (!module_->frameRegister(true, offset, value)) return 1;
    *static_cast<uint64_t*>(buffer) = value;
    return 0;
}

uint32_t MemoryMappedCounterModuleREBO::frameRead(uint32_t offset, void* buffer, bool, uint32_t, void*) {
    uint32_t value = 0;
    if (!module_->frameRegister(false, offset, value)) return 1;
    *static_cast<uint64_t*>(buffer) = value;
    return 0;
}

uint32_t MemoryMappedCounterModuleREBO::frameWrite(uint32_t, void*, bool, uint32_t, void*) {
    return 1;
}

// Takes the low 32 bits of the slot and has the same side effects as a bus write, including the
// UNKNOWN trace. Unlike the bus, which answers OK to a refused register write, the debugger gets
// 1.
uint32_t MemoryMappedCounterModuleREBO::defaultRegisterWrite(uint32_t offset, void* buffer, bool, uint32_t,
                                                             void*) {
    const uint32_t value = static_cast<uint32_t>(*static_cast<const uint64_t*>(buffer));
    return module_->writeControlRegister(offset, value) ? 0 : 1;
}

// ---- checkpoint ----

MemoryMappedCounterModule::MemoryMappedCounterModuleCP::MemoryMappedCounterModuleCP(
    MemoryMappedCounterModule* module)
    : cp::BaseCheckpoint(module->debugInterface()), module_(module) {}

// The same call saves and restores; serialize asks the stream which way it is going.
void MemoryMappedCounterModule::MemoryMappedCounterModuleCP::serializeState() {
    module_->serialize(openStream("root"));
}

// ---- module ----

MemoryMappedCounterModule::MemoryMappedCounterModule(const std::string& name, vk::SimulationContext* context,
                                                     const vk::Params& params)
    : vk::Component(name, context),
      traceUnknown_(
          "ArchMsg.Warning.UnknownBehaviour",
          "Behaviour is architecturally UNKNOWN.\nDISPLAY UNKNOWN behaviour triggered due to %{REASON}") {
    traceUnknown_.addField("REASON", "The reason for the UNKNOWN behaviour", YOL::v1::FIELD_TYPE_STRING, 0,
                           64);
    // Held by a raw pointer, so each way out of this constructor and the destructor has to delete
    // it explicitly.
    debug_ = new MemoryMappedCounterModuleREBO(this, context);
    try {
        FrameInterface* frames[2] = {&controlFrame, &readFrame};
        for (int f = 0; f < 2; ++f)
            frameEndpoint(f == 0).setUpPorts(context, 0, makeChildInstanceName(this, kFramePort[f]),
                                             kFrameBytes, frames[f], this, false, pv::slave_config_t());
        // Both kinds of timer are created and wired for each role whatever use_real_time says;
        // timer() later picks one by the parameter.
        for (int role = 0; role < 3; ++role) {
            simulated_[role] = new vk::ClockTimer64(name + kRoleSuffix[role], context);
            addChild(simulated_[role]);
            realtime_[role] = new RealtimeClockTimer(name + kRoleSuffix[role] + "_realtime", context);
            addChild(realtime_[role]);
        }
        // The running count expires only when it wraps (and in chunks before): a run in which
        // every core waits ends for all its being set.
        simulated_[kCount]->keepCountOnly();
    } catch (...) {
        // A constructor that throws does not get its destructor run, so debug_ would leak without
        // this.
        delete debug_;
        throw;
    }
    // readParameter needs a non-const Params, so the values are looked up in a copy.
    vk::Params given = params;
    readParameter(given, "non_arch_start_at_default", params_.startAtDefault);
    readParameter(given, "base_frequency", params_.baseFrequency);
    readParameter(given, "use_real_time", params_.useRealTime);
    readParameter(given, "non_arch_fixed_frequency", params_.fixedFrequency);
    readParameter(given, "cntcidr0123_C", params_.cidrC);
    readParameter(given, "cntpidr0123_C", params_.pidr0123C);
    readParameter(given, "cntpidr4567_C", params_.pidr4567C);
    readParameter(given, "cntcidr0123_R", params_.cidrR);
    readParameter(given, "cntpidr0123_R", params_.pidr0123R);
    readParameter(given, "cntpidr4567_R", params_.pidr4567R);
    readParameter(given, "readonly_is_WI", params_.readonlyIsWI);
    readParameter(given, "diagnostics", params_.diagnostics);
    // The code tests diagnostics only for zero or non-zero, so 1 to 4 all print the same lines.
    params_.diagnostics = std::min<uint32_t>(params_.diagnostics, 4);
    readParameter(given, "has_counter_scaling", params_.hasCounterScaling);
    cntid_ = params_.hasCounterScaling ? 1 : 0;

    for (int f = 0; f < 2; ++f)
        publishPeerPort(kFramePort[f], &frameEndpoint(f == 0));
    publishPeerPort("clk_in", &clk_in);
    publishPeerPort("cntvalueb", &cntvalueb);
    publishPeerPort("counter_reset", &counter_reset);
    cntvalueb.getCounterValue.addBehaviour(
        vk::BehaviourBinding(this, &MemoryMappedCounterModule::getCounterValue));
    cntvalueb.requestSignalUpdate.addBehaviour(
        vk::BehaviourBinding(this, &MemoryMappedCounterModule::requestSignalUpdate));
    cntvalueb.requestEventUpdate.addBehaviour(
        vk::BehaviourBinding(this, &MemoryMappedCounterModule::requestEventUpdate));
    counter_reset.setValue.addBehaviour(
        vk::BehaviourBinding(this, &MemoryMappedCounterModule::counterResetValue));
    using Expiry = uint64_t (MemoryMappedCounterModule::*)();
    // Indexed by Role. The count timer has its own expiry, while the signal and event timers share
    // pointExpiry.
    const Expiry expiries[3] = {&MemoryMappedCounterModule::countExpiry,
                                &MemoryMappedCounterModule::signalExpiry,
                                &MemoryMappedCounterModule::eventExpiry};
    for (int role = 0; role < 3; ++role) {
        // The simulated timers are clocked by clk_in. The host-time timers take their rate from
        // the frequency_ ports instead, driven by setRealtimeFrequency.
        vk::connectPorts(&clk_in, simulated_[role]->findPort("clk_in"));
        vk::ComponentBase* timers[2] = {simulated_[role], realtime_[role]};
        for (int kind = 0; kind < 2; ++kind) {
            // The second index of control_ and callback_ is the kind, 0 simulated and 1 host time,
            // matching the choice made in timer().
            vk::connectPorts(&control_[role][kind], timers[kind]->findPort("timer_control"));
            callback_[role][kind].signal.addBehaviour(vk::BehaviourBinding(this, expiries[role]));
            vk::connectPorts(&callback_[role][kind], timers[kind]->findPort("timer_callback"));
        }
        vk::connectPorts(&frequency_[role], realtime_[role]->findPort("set_frequency"));
    }
    auto* control = static_cast<vk::VKControlProtocol*>(findPort("$control"));
    control->init.addBehaviour(vk::BehaviourBinding(this, &MemoryMappedCounterModule::init));
    control->reset.addBehaviour(vk::BehaviourBinding(this, &MemoryMappedCounterModule::reset));
    control->terminate.addBehaviour(vk::BehaviourBinding(this, &MemoryMappedCounterModule::terminate));
    control->populateREBOMap.addBehaviour(
        vk::BehaviourBinding(static_cast<vk::Component*>(this), &vk::Component::populateREBOMap));
    registerInterface("", debug_);
    // The debug view lists the parameters with the values given at instantiation.
    const vk::ParameterGroup* group = targetInfo().getParameterGroup();
    // Takes a copy of the parameter table as a vector, built from the pointer range of the shared
    // group.
    debug_->setupParameters(std::vector<ruravi::REBOParameterInfo_t>(
                                group->parameterInfos, group->parameterInfos + group->numParameters),
                            params);
}

MemoryMappedCounterModule::~MemoryMappedCounterModule() {
    // The checkpoint object was built on the debug interface, so it goes before debug_ is
    // unregistered and deleted.
    checkpoint_.reset();
    unregisterInterface("");
    // The timers (children) go with the component base; nothing of theirs calls back after this.
    for (auto& pair : control_)
        for (auto& port : pair)
            port.disconnectAll();
    // The endpoints take their internal slaves with them, before the frame interfaces go.
    for (int f = 0; f < 2; ++f)
        unpublishPeerPort(kFramePort[f]);
    delete debug_;
}

void MemoryMappedCounterModule::warn(const char* reason) {
    traceUnknown_.fire(reason);
}

// Gives the count without the low watermark. The order of the tests matters: a stopped counter
// answers from savedCount_, and a running one prefers the value held by a Sample, with 0 meaning
// that none is held. For example, starting at 0x10 sets the timer to ~0x10; after 5 ticks the
// complement of what remains is 0x15.
uint64_t MemoryMappedCounterModule::rawCount() {
    if (!countRunning()) return savedCount_;
    if (sample_ != 0) return sample_;
    // The host-time timer keeps its time in double precision, too coarse for a 64-bit count: the
    // count is measured from the start instead, the timer only saying that it runs.
    const uint64_t ticks = params_.useRealTime ? hostTicks() : ~timer(kCount).remaining();
    // The product of a 64-bit count and a 32-bit scale needs up to 96 bits, hence the 128-bit step
    // before the shift. At scale 0x00800000, 1000 ticks give a count of 500.
    if (params_.hasCounterScaling && (cntcr_ & 4) && scale_ != kScaleOne)
        return static_cast<uint64_t>((static_cast<unsigned __int128>(ticks) * scale_) >> 24);
    return ticks;
}

// Example: 2,500,000 ns at 100 MHz add 250,000 ticks to hostBase_. The product is formed in 128
// bits because at that rate 64 bits would overflow after about 184 seconds.
uint64_t MemoryMappedCounterModule::hostTicks() {
    const uint64_t hz = hostFrequency_ ? hostFrequency_ : 100000000; // the host timers' own fallback
    const int64_t elapsed = std::max<int64_t>(0, steadyNowNs() - hostEpochNs_);
    return hostBase_ + static_cast<uint64_t>(static_cast<unsigned __int128>(elapsed) * hz / 1000000000u);
}

// The watermark keeps the count from reading lower than a point already delivered. If the callback
// for point 1000 runs while the raw count is still 999, the listener reads 1000 and does not
// conclude that it was called early.
uint64_t MemoryMappedCounterModule::visibleCount() {
    if (!countRunning()) return savedCount_;
    return std::max(lowWatermark_, rawCount());
}

// ---- registers ----

bool MemoryMappedCounterModule::frameRegister(bool control, uint32_t offset, uint32_t& value) {
    if (offset >= 0xFD0 && offset <= 0xFFC && offset % 4 == 0) {
        // Offset 0xFE4 gives (0xFE4 - 0xFD0) / 4 = 5, the sixth identification byte.
        const uint32_t index = (offset - 0xFD0) / 4;
        value = control ? idByte(params_.pidr4567C, params_.pidr0123C, params_.cidrC, index)
                        : idByte(params_.pidr4567R, params_.pidr0123R, params_.cidrR, index);
        return true;
    }
    if (!control) {
        if (offset == 0x0)
            value = static_cast<uint32_t>(visibleCount());
        else if (offset == 0x4)
            value = static_cast<uint32_t>(visibleCount() >> 32);
        else
            return false;
        return true;
    }
    switch (offset) {
    case 0x000:
        value = cntcr_;
        return true;
    case 0x004:
        value = cntsr_;
        return true;
    case 0x008:
        value = static_cast<uint32_t>(visibleCount());
        return true;
    case 0x00C:
        value = static_cast<uint32_t>(visibleCount() >> 32);
        return true;
    case 0x010:
        value = cntscr_;
        return true;
    case 0x01C:
        value = cntid_;
        return true;
    case 0x020:
        value = cntfid0_;
        return true;
    default:
        return false;
    }
}

bool MemoryMappedCounterModule::writeControlRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x000:
        writeCNTCR(value);
        return true;
    case 0x008:
        // While the count runs it lives in the timer and savedCount_ is not read, so a write here
        // could not take effect. It is traced and refused instead.
        if (enabled_) {
            warn("a write to CNTCV_LO when counter is enabled");
            return false;
        }
        // Replaces only the low half: 0x100000005 written with 0x20 becomes 0x100000020.
        savedCount_ = (savedCount_ & ~uint64_t(0xFFFFFFFF)) | value;
        // A mark left from the earlier run would otherwise hold a smaller new count up at the old
        // value.
        lowWatermark_ = 0;
        return true;
    case 0x00C:
        if (enabled_) {
            warn("a write to CNTCV_HI when counter is enabled");
            return false;
        }
        savedCount_ = (savedCount_ & 0xFFFFFFFFull) | (uint64_t(value) << 32);
        return true;
    case 0x010:
        if (enabled_) {
            warn("a write to CNTSCR when counter is enabled");
            return false;
        }
        // Only stored here. The factor in use, scale_, changes at the next CNTCR write that has
        // bit 2 set.
        cntscr_ = value;
        return true;
    case 0x020:
        cntfid0_ = value;
        // A fixed frequency overrides the rate, but the register still reads back what was
        // written. The write is accepted while the counter runs, and it does not affect the
        // simulated timers, which follow clk_in.
        setRealtimeFrequency(params_.fixedFrequency ? params_.fixedFrequency : value);
        return true;
    default:
        return false; // CNTSR, CNTID, the identification registers and unmapped offsets
    }
}

// Sets both halves in one step under the same rule as the 32-bit writes: refused while enabled,
// and the watermark is cleared.
bool MemoryMappedCounterModule::writeCountValue(uint64_t value) {
    if (enabled_) {
        warn("a write to CNTCV when counter is enabled");
        return false;
    }
    savedCount_ = value;
    lowWatermark_ = 0;
    return true;
}

// Bit 0 starts or stops the count, bit 2 selects scaling and bit 8 is copied into CNTSR. The scale
// is settled before enable runs, because enable computes scaled counts when it rearms the point
// timers.
void MemoryMappedCounterModule::writeCNTCR(uint32_t value) {
    const uint32_t before = cntcr_;
    // Without counter scaling, bit 2 reads back as 0 and rawCount does not scale.
    cntcr_ = params_.hasCounterScaling ? value : (value & ~uint32_t(4));
    // Only ever set here; resetSequence is what clears it.
    if (value & 0x100) cntsr_ |= 0x100;
    if (params_.hasCounterScaling && (value & 4)) {
        // The warning does not stop the write; the new scale is still taken.
        if (before & 1) warn("changing CNTCR.SCEN while CNTCR.EN is set");
        scale_ = cntscr_;
    } else {
        scale_ = kScaleOne;
    }
    if (cntcr_ & 1)
        enable();
    else
        disable();
}

// Moves the count from savedCount_ into the timer. Repeating it while running leaves the count
// alone, so rewriting CNTCR with bit 0 set does not restart it, though the listener is told again.
void MemoryMappedCounterModule::enable() {
    if (!cntvalueb.setEnabled.isUnbound()) cntvalueb.setEnabled(true);
    if (countRunning()) {
        enabled_ = true;
        return;
    }
    // The base and start time must be set before the reschedule calls below, which read the count
    // through hostTicks in host-time mode.
    hostBase_ = savedCount_;
    hostEpochNs_ = steadyNowNs();
    // Time left until the count would wrap. The timer must be armed before reschedule, which
    // returns at once when the count is not running.
    timer(kCount).set(~savedCount_);
    savedCount_ = 0;
    // Points requested while the counter was stopped, or left over from before it stopped, are
    // armed now.
    reschedule(kSignal);
    reschedule(kEvent);
    enabled_ = true;
}

// The reverse of enable. The requested points stay in their sets and only their timers stop, so
// the next enable arms them again.
void MemoryMappedCounterModule::disable() {
    if (!cntvalueb.setEnabled.isUnbound()) cntvalueb.setEnabled(false);
    if (countRunning()) {
        // Read before the cancel: once the timer is no longer set, visibleCount returns
        // savedCount_, the old contents.
        savedCount_ = visibleCount();
        timer(kCount).cancel();
    }
    for (Role role : {kSignal, kEvent})
        if (timer(role).isSet()) timer(role).cancel();
    enabled_ = false;
}

void MemoryMappedCounterModule::setRealtimeFrequency(uint64_t hz) {
    // Fold the elapsed ticks into the base before the rate changes. Otherwise one second counted
    // at 100 MHz would be counted again at 200 MHz, and the count would jump from 100 million to
    // 200 million.
    if (params_.useRealTime && countRunning()) {
        // The ticks so far were counted at the old rate.
        hostBase_ = hostTicks();
        hostEpochNs_ = steadyNowNs();
    }
    hostFrequency_ = hz;
    // Sent to all three host-time timers even in simulated-time mode, where they are not the ones
    // used.
    for (auto& port : frequency_)
        port.setValue(hz);
}

// Shared by the framework's reset and the counter_reset signal.
void MemoryMappedCounterModule::resetSequence() {
    // A reset restarts the count: a running counter is stopped before the count is cleared.
    writeCNTCR(0);
    // Must come after the stop, since disable stores the final count here.
    savedCount_ = 0;
    lowWatermark_ = 0;
    cntsr_ = 0;
    // This register takes base_frequency here, not in the constructor.
    cntfid0_ = params_.baseFrequency;
    setRealtimeFrequency(params_.fixedFrequency ? params_.fixedFrequency : params_.baseFrequency);
    // Bit 0 starts the count and bit 8 shows up in CNTSR, so this has to follow the clearing of
    // both the count and cntsr_.
    if (params_.startAtDefault) writeCNTCR(0x101);
    scale_ = kScaleOne;
    sample_ = 0;
}

// Arms the timer for the smallest pending point: with the count at 100 and the nearest point at
// 130, it is set to 30 ticks. During an expiry it does nothing, because pointExpiry returns the
// next interval itself.
void MemoryMappedCounterModule::reschedule(Role role) {
    if (!countRunning() || inExpiry_[role] || points_[role].empty()) return;
    const uint64_t now = rawCount();
    const uint64_t next = *points_[role].begin();
    // The test avoids an unsigned wrap when the point has already passed; the timer is then set to
    // 0.
    timer(role).set(next > now ? next - now : 0);
}

void MemoryMappedCounterModule::callUpdate(Role role) {
    auto& connector = role == kSignal ? cntvalueb.signalUpdate : cntvalueb.eventUpdate;
    if (!connector.isUnbound()) connector();
}

// A point already reached is answered at once and not stored. Later ones join the set and the
// timer is rearmed for the nearest. With {90, 150} pending at count 100, a request for 120 drops
// 90, makes one update call and arms the timer for 20 ticks.
void MemoryMappedCounterModule::requestUpdate(Role role, uint64_t at) {
    // A callback below may re-enter this object. A nested Sample takes over the value already
    // held, so the inner operation works with the same count.
    Sample sample(*this);
    if (role == kSignal && params_.diagnostics)
        std::printf("%s: cntvalueb_requestSignalUpdate(at=0x%" PRIx64 "),", getHierarchicalName().c_str(),
                    at);
    const uint64_t count = visibleCount();
    if (role == kSignal && params_.diagnostics) {
        std::printf("PhysicalCount 0x%" PRIx64 "\n", count);
        std::fflush(stdout);
    }
    if (at <= count) {
        callUpdate(role);
        return;
    }
    if (timer(role).isSet()) timer(role).cancel();
    auto& points = points_[role];
    points.insert(at);
    // upper_bound finds the first point above the count, so a point equal to the count is treated
    // as reached.
    const auto passed = points.upper_bound(count);
    const bool removed = passed != points.begin();
    points.erase(points.begin(), passed);
    // One call covers however many points were dropped. The set is already up to date by then, so
    // a request made from inside the callback finds it consistent.
    if (removed) callUpdate(role);
    reschedule(role);
}

// Runs when a point timer expires, and its result is the interval to the next point, or 0 when
// none is left.
uint64_t MemoryMappedCounterModule::pointExpiry(Role role) {
    Sample sample(*this);
    const uint64_t now = sample_;
    // The listener commonly asks for its next point from inside the callback. This flag lets that
    // request enter the set without arming the timer while its expiry is still being handled.
    inExpiry_[role] = true;
    auto& points = points_[role];
    if (!points.empty()) {
        // Raised before the callback so that the listener sees at least the point it asked for.
        lowWatermark_ = std::max(lowWatermark_, *points.begin());
        points.erase(points.begin());
    }
    callUpdate(role);
    const uint64_t count = visibleCount();
    uint64_t next = 0;
    // Points already reached are dropped without another call, as the listener has just been
    // notified at this count.
    while (!points.empty()) {
        const uint64_t point = *points.begin();
        if (point > count) {
            // Measured from the raw count rather than the visible one, which the watermark may
            // have lifted. With a raw count of 999, a watermark of 1000 and a next point of 1010,
            // the interval is 11.
            next = point - now;
            break;
        }
        points.erase(points.begin());
    }
    inExpiry_[role] = false;
    return next;
}

// The count has wrapped. The watermark must drop to 0 or it would hold the restarted count at the
// old high value; the result is a full new period of 2^64 - 1 ticks.
uint64_t MemoryMappedCounterModule::countExpiry() {
    lowWatermark_ = 0;
    return ~uint64_t(0);
}

uint64_t MemoryMappedCounterModule::getCounterValue() {
    Sample sample(*this);
    return visibleCount();
}

// Acts only when the signal is set; clearing it neither resets nor restarts anything.
void MemoryMappedCounterModule::counterResetValue(vk::Signal::State state) {
    if (state == vk::Signal::Set) resetSequence();
}

void MemoryMappedCounterModule::init() {
    savedCount_ = 0;
    lowWatermark_ = 0;
    inExpiry_[kSignal] = inExpiry_[kEvent] = false;
    ruravi::CAInterfaceRegistry& registry = debug_->interfaceRegistry();
    if (registry.ObtainInterface(cp::CheckpointInterface::kInterfaceName, 0, nullptr) &&
        registry.ObtainInterface(cp::CheckpointInterface::kInterfaceName, 0, nullptr) != checkpoint_.get())
        return; // someone else's checkpoint object is published
    // On a repeated init, the registry entry goes first, because the assignment below destroys the
    // object it refers to.
    if (checkpoint_) registry.UnregisterInterface(cp::CheckpointInterface::kInterfaceName);
    checkpoint_ = std::make_unique<MemoryMappedCounterModuleCP>(this);
    registry.RegisterInterface(cp::CheckpointInterface::kInterfaceName,
                               cp::CheckpointInterface::kInterfaceRevision, checkpoint_.get());
}

void MemoryMappedCounterModule::reset(int) {
    resetSequence();
}

// Withdraws the registry entry only if init created a checkpoint object, and does so before
// destroying that object.
void MemoryMappedCounterModule::terminate() {
    if (checkpoint_) debug_->interfaceRegistry().UnregisterInterface(cp::CheckpointInterface::kInterfaceName);
    checkpoint_.reset();
}

// Saving and restoring run the same sequence of fields, so names and order must match in both
// directions.
void MemoryMappedCounterModule::serialize(cp::SerializationInterface* s) {
    s->start_object("registers");
    s->field("cntcr", cntcr_);
    s->field("cntsr", cntsr_);
    s->field("cntfid0", cntfid0_);
    s->end_object("registers");
    // Not stored separately: on restore it is derived from bit 0 of the CNTCR value just read.
    if (!s->isSaving()) enabled_ = (cntcr_ & 1) != 0;
    s->start_object("internal");
    s->field("savedcountvalue", savedCount_);
    s->field("lowwatermark", lowWatermark_);
    simulated_[kCount]->serialize("timer", s);
    simulated_[kSignal]->serialize("signal_timer", s);
    simulated_[kEvent]->serialize("event_timer", s);
    for (Role role : {kSignal, kEvent}) {
        const char* name = role == kSignal ? "signalcbpoints" : "eventcbpoints";
        auto& points = points_[role];
        // When saving, this gives the array length; when restoring, start_array supplies it
        // through the pointer.
        uint64_t count = points.size();
        s->start_array(name, &count);
        if (s->isSaving()) {
            for (uint64_t point : points)
                s->field(nullptr, point);
        } else {
            points.clear();
            for (uint64_t i = 0; i < count; ++i) {
                uint64_t point = 0;
                s->field(nullptr, point);
                // A multiset keeps equal points apart, so duplicates survive a save and restore.
                points.insert(point);
            }
        }
        s->end_array(name);
    }
    s->end_object("internal");
}

// ---- bus frames ----

namespace {

// A transaction without an access record counts as size 0: a read then returns OK with no data,
// and a write is aborted.
unsigned beatSize(const pv::Transaction& tx) {
    return tx.access ? tx.access->beatBytes() : 0;
}

} // namespace

pv::Tx_Result MemoryMappedCounterModule::FrameInterface::read(unsigned int, pv::ReadTransaction tx) {
    // Keeps the register value and the full 64-bit count below from the same instant.
    Sample sample(*module_);
    const unsigned size = beatSize(tx);
    const uint64_t address = tx.address & 0xFFF;
    // Only the control frame insists on natural alignment. The read frame accepts any address and
    // rounds it down to the containing word.
    if (control_ && size != 0 && address % size != 0) return pv::ABORT;
    const uint32_t offset = static_cast<uint32_t>(address & ~uint64_t(3));
    uint32_t value = 0;
    module_->frameRegister(control_, offset, value); // undefined offsets read 0
    uint8_t* data = tx.access ? tx.access->data : nullptr;
    if (!data) return pv::OK;
    uint64_t wide = value;
    // An 8-byte read at the control frame's CNTCV gets the whole count in one access. Elsewhere an
    // 8-byte read returns the 32-bit register zero-extended.
    if (size == 8 && control_ && offset == 0x008) wide = module_->visibleCount();
    switch (size) {
    case 1:
    case 2: {
        // Bytes beyond the 32-bit register read as zero.
        const unsigned first = static_cast<unsigned>(address % 4);
        // A one-byte read at 0x00D takes bits 15 to 8 of the register at 0x00C. A two-byte read at
        // read-frame address 3 gets the top byte of the word, then 0.
        for (unsigned i = 0; i < size; ++i)
            data[i] = first + i < 4 ? static_cast<uint8_t>(value >> (8 * (first + i))) : 0;
        break;
    }
    case 4:
        std::memcpy(data, &value, 4);
        break;
    case 8:
        std::memcpy(data, &wide, 8);
        break;
    default:
        break; // other sizes deliver no data
    }
    return pv::OK;
}

pv::Tx_Result MemoryMappedCounterModule::FrameInterface::write(unsigned int, pv::WriteTransaction tx) {
    // Nothing in the read frame can be written. The parameter decides whether the bus sees an
    // error or the write is quietly dropped.
    if (!control_) return module_->params_.readonlyIsWI ? pv::OK : pv::ABORT;
    Sample sample(*module_);
    const unsigned size = beatSize(tx);
    const uint64_t address = tx.address & 0xFFF;
    const uint8_t* data = tx.access ? tx.access->data : nullptr;
    if (size == 8) {
        // CNTCV is the one register with an 8-byte write; other addresses abort.
        if (address != 0x008) return pv::ABORT;
        uint64_t value = 0;
        if (data) std::memcpy(&value, data, 8);
        // The result is dropped on purpose of the bus answer: a write refused while the counter is
        // enabled is traced, but still completes with OK.
        module_->writeCountValue(value);
        return pv::OK;
    }
    // Narrower writes are aborted rather than merged, so a register is always replaced as a whole
    // word.
    if (size != 4 || address % 4 != 0) return pv::ABORT;
    uint32_t value = 0;
    if (data) std::memcpy(&value, data, 4);
    module_->writeControlRegister(static_cast<uint32_t>(address), value);
    return pv::OK;
}

// ---- factory ----

namespace {

class MemoryMappedCounterModuleComponentFactory : public vk::BasicComponentFactory {
public:
    MemoryMappedCounterModuleComponentFactory() { addParameterGroup(*targetInfo().getParameterGroup(), ""); }
    void release() override {
        // The object deletes itself when the last reference goes, so it must have been created
        // with new.
        if (--references_ == 0) delete this;
    }
    vk::ComponentBase* instantiate(const std::string& instanceName, vk::SimulationContext* context,
                                   const vk::Params& params) override {
        return new MemoryMappedCounterModule(instanceName, context, params);
    }

private:
    int references_ = 1;
};

} // namespace

// The new factory starts with one reference, which a single release() call gives up.
vk::ComponentFactory* makeMemoryMappedCounterModuleFactory() {
    return new MemoryMappedCounterModuleComponentFactory();
}

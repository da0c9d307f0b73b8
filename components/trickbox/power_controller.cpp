/*
 * Drives the cores' reset and power request signals on behalf of software and gathers the standby
 * and debug inputs into one status word per core. A SWResetCtl code is looked up in a table of
 * reset kinds, and resetStep alternates between asserting and releasing them, paced by a timer, by
 * ClearRST or by a standby input that a reset was deferred to. Input changes all arrive at
 * onInput, which updates the status words, starts deferred resets and runs the action installed
 * for when all cores stand by. coreMask_ selects the cores that register operations act on. Signal
 * changes go through drive, whose record of asserted signals lets a checkpoint set them again in
 * their old order.
 */
#include "components/trickbox/power_controller.h"

#include "components/trickbox/trickbox_logger.h"
#include "framework/component/component_base.h"
#include "framework/component/simulation_context.h"
#include "framework/trace/component_trace.h"
#include "model/clock/clock_timer.h"
#include "framework/checkpoint/serialization.h"
#include "protocols/generated_ports.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// The watched inputs, one port per core, in the order of the input vectors.
enum InputIndex : uint32_t {
    CpuPwrUpReq,
    DbgNoPwrDwn,
    DbgPwrDwnAck,
    DbgPwrDwnReq,
    DbgPwrUpReq,
    DbgRstReq,
    StandbyWfe,
    StandbyWfi,
    SmpEn,
    StandbyWfiL2, // the single cluster input
};

// Indexed by InputIndex: the position of a name becomes the input number that onInput switches on.
// StandbyWfiL2 has no entry because it is wired separately, without a core index.
const char* const kInputPorts[9] = {"cpupwrupreq",  "dbgnopwrdwn", "dbgpwrdwnack",
                                    "dbgpwrdwnreq", "dbgpwrupreq", "dbgrstreq",
                                    "standbywfe",   "standbywfi",  "smpen"};

// The per-core reset outputs, in the order of the output vectors.
enum OutputIndex : uint32_t {
    ResetOut,
    ErrorRecoveryOut,
    CorePoResetOut,
    PresetDbgOut,
    TraceUnitOut,
    ExternalTraceOut
};

// Indexed by OutputIndex, and the names double as keys for asserted signals in a checkpoint.
const char* const kOutputPorts[6] = {"reset_out",     "error_recovery_reset_out", "coreporeset_out",
                                     "presetdbg_out", "trace_unit_reset_out",     "external_trace_reset_out"};

// The output vector of each per-core reset kind (the cluster kinds 2 and 3 have none).
constexpr int kKindOutput[8] = {ResetOut,         CorePoResetOut,  -1, -1, TraceUnitOut, PresetDbgOut,
                                ExternalTraceOut, ErrorRecoveryOut};

// Flags of the drive_sw_resets line.
enum ResetFlag : uint32_t {
    // These decide only what is printed; the kinds of a code decide what is driven. Code 6, for
    // example, drives kind 7 and is printed as a core reset.
    FlagCore = 1u << 0,
    FlagCorePO = 1u << 1,
    FlagPresetDbg = 1u << 2,
    FlagSysPoReset = 1u << 3,
    FlagTraceUnit = 1u << 4,
    FlagExternalTrace = 1u << 5,
};

constexpr uint32_t kind(uint32_t k) {
    return 1u << k;
}

// The SWResetCtl codes (bits 8 and 9 taken as 0): the reset kinds they drive and the flags printed.
struct ResetCode {
    uint32_t code;
    uint32_t kinds;
    uint32_t flags;
};

// Codes are matched whole, not bit by bit: 5 drives kind 0, while 0x20000005 is an entry of its
// own and drives kind 1.
const ResetCode kResetCodes[] = {
    {1, kind(0), FlagCore},
    {3, kind(0), FlagCore},
    {5, kind(0), FlagCore},
    {4, kind(4), FlagTraceUnit},
    {6, kind(7), FlagCore},
    {9, kind(1) | kind(3), FlagCorePO},
    {10, kind(0) | kind(3), FlagCore},
    {17, kind(5), FlagPresetDbg},
    {32, kind(5), FlagPresetDbg},
    {34, kind(5), FlagPresetDbg},
    {35, kind(5), FlagPresetDbg},
    {20, kind(6), FlagExternalTrace},
    {21, kind(0) | kind(1) | kind(5) | kind(2), FlagCore | FlagCorePO | FlagPresetDbg | FlagSysPoReset},
    {0x20000005, kind(1), FlagCorePO},
};

// The order in which a software reset drives one core's resets.
constexpr uint32_t kCoreKindOrder[] = {0, 7, 1, 5, 4, 6};

// Strips the hold and defer flags first, so a code finds the same entry with or without them. The
// result is null for a code outside the table, 0 included, and the caller then drives nothing.
const ResetCode* findResetCode(uint32_t swResetCtl) {
    const uint32_t code =
        swResetCtl & ~(PowerController::kHoldUntilClearRST | PowerController::kDeferUntilStandby);
    for (const ResetCode& entry : kResetCodes)
        if (entry.code == code) return &entry;
    return nullptr;
}

// System resets wait for the level-2 standby; the others for their cores'.
bool isSystemResetCode(uint32_t swResetCtl) {
    const uint32_t code =
        swResetCtl & ~(PowerController::kHoldUntilClearRST | PowerController::kDeferUntilStandby);
    // These are the entries that include kind 2 or 3, the cluster kinds. A new code with either of
    // them belongs here too, or it would wait for a core's standby instead of the cluster's.
    return code == 9 || code == 10 || code == 21;
}

const char* setOrClear(vk::Signal::State state) {
    return state == vk::Signal::Set ? "set" : "clear";
}

uint32_t allCores(uint32_t count) {
    // A shift by 32 would be undefined, so 32 cores and more take the full mask. Four cores give
    // 0xF.
    return count >= 32 ? ~0u : (1u << count) - 1u;
}

} // namespace

TickPort::TickPort() {
    addBehaviours(
        {{"getValue", &getValue}, {"getCycleValue", &getCycleValue}, {"getRunState", &getRunState}});
}

TickPort::~TickPort() = default;

// One watched input element.
struct PowerController::Input {
    PowerController* owner;
    uint32_t input;
    uint32_t core;
    // The element carries its input number and core because the signal passes nothing but a state.
    void setValue(vk::Signal::State state) { owner->onInput(input, core, state); }
};

// Ports are looked up and connected only where the owner has them, so an owner with fewer ports
// works too and the signals concerned just stay unconnected.
PowerController::PowerController(vk::SimulationContext* context, vk::ComponentBase& owner,
                                 vk::ComponentTrace* traceRegistry, TrickboxLogger& logger,
                                 Validation_Pexacore_NMS::TrickBoxBusFilterProtocol_D7* busFilter,
                                 uint32_t coreCount)
    : context_(context), logger_(logger), busFilter_(busFilter), coreCount_(coreCount),
      status_(coreCount, kInitialStatus), expectNoAccess_(coreCount, false), wfi_(coreCount, false),
      deferredCoreReset_(coreCount), coreMask_(allCores(coreCount)),
      resetTimer_(std::make_unique<vk::ClockTimer>("Reset_Timer", context)) {
    if (traceRegistry) {
        auto source =
            std::make_unique<vk::EventSource<ETMPwrCtl::type>>("ETMPWRCTL", "Trickbox ETM power control");
        const int32_t field =
            source->addField("etm_power", "ETM power control change", YOL::v1::FIELD_TYPE_ENUM, 1, 1);
        source->addFieldEnumValue(field, ETMPwrCtl::UP, "UP");
        source->addFieldEnumValue(field, ETMPwrCtl::DOWN, "DOWN");
        // The plain pointer is kept for firing events, while ownership passes to the registry in
        // the next statement. Without a registry no source is made, which is why setDormantCtl
        // tests the pointer.
        etmSource_ = source.get();
        traceRegistry->addOwnedTraceSource(source.release());
    }

    // Each expiry runs resetStep, whose result is the number of cycles until the next one, 0 for
    // none.
    resetCallback_.signal.addBehaviour(vk::BehaviourBinding(this, &PowerController::resetStep));
    vk::connectPorts(&resetCallback_, resetTimer_->findPort("timer_callback"));
    if (vk::Port* clock = owner.lookupPort("clock")) vk::connectPorts(clock, resetTimer_->findPort("clk_in"));

    auto watch = [this](vk::Signal& signal, uint32_t input, uint32_t core) {
        // The signal is bound to the element's address, so elements are allocated one by one and
        // stay put as the vector grows.
        handlers_.push_back(std::make_unique<Input>(Input{this, input, core}));
        signal.setValue.addBehaviour(vk::BehaviourBinding(handlers_.back().get(), &Input::setValue));
    };
    // A negative index stands for a port that has no index, as the cluster signals do.
    auto wire = [&owner](vk::Signal& signal, const char* name, int index) {
        vk::Port* external = index < 0 ? owner.lookupPort(name) : owner.lookupPort(name, index);
        if (external) vk::connectPorts(&signal, external);
    };
    for (uint32_t n = 0; n < coreCount; ++n) {
        for (uint32_t i = 0; i < 9; ++i) {
            inputs_[i].push_back(std::make_unique<vk::Signal>());
            watch(*inputs_[i].back(), i, n);
            wire(*inputs_[i].back(), kInputPorts[i], int(n));
        }
        for (uint32_t o = 0; o < 6; ++o) {
            resetOutputs_[o].push_back(std::make_unique<vk::Signal>());
            wire(*resetOutputs_[o].back(), kOutputPorts[o], int(n));
        }
        ticks_.push_back(std::make_unique<TickPort>());
        if (vk::Port* external = owner.lookupPort("cpu_ticks", int(n)))
            vk::connectPorts(external, ticks_.back().get());
    }
    // Core 0 is only a filler here, since the handler of this input changes the status word of
    // every core.
    watch(standbyWfiL2_, StandbyWfiL2, 0);
    wire(standbyWfiL2_, "standbywfil2", -1);
    wire(sysPoReset_, "sysporeset_out", -1);
    wire(l2Reset_, "l2reset_out", -1);
}

// Connections and the timer callback refer to members of this object, so all of them are cut
// before the members are destroyed.
PowerController::~PowerController() {
    for (uint32_t n = 0; n < coreCount_; ++n) {
        for (auto& vector : inputs_)
            vector[n]->disconnectAll();
        for (auto& vector : resetOutputs_)
            vector[n]->disconnectAll();
        ticks_[n]->disconnectAll();
    }
    standbyWfiL2_.disconnectAll();
    sysPoReset_.disconnectAll();
    l2Reset_.disconnectAll();
    resetTimer_->cancelTimer();
    resetCallback_.disconnectAll();
}

void PowerController::logf(int32_t level, const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    logger_.vlog(level, format, arguments);
    va_end(arguments);
}

template <class F> void PowerController::forEachSelected(F body) {
    // The selection never reaches past the cores that exist.
    for (uint32_t n = 0; n < coreCount_ && n < 32; ++n)
        if ((coreMask_ >> n) & 1u) body(n);
}

// Empties the slot before the call, so that an action which installs a new one in the same slot
// does not have it wiped afterwards. The explicit null is needed because a moved-from function is
// left in an unspecified state.
void PowerController::runOnce(Action& slot) {
    if (!slot) return;
    Action action = std::move(slot);
    slot = nullptr;
    action();
}

void PowerController::buildRegisterInterface(Trickbox::MemoryMap& map) {
    using Trickbox::RegisterInterfaceBuilder::TransactionHandlerImpl;
    using Trickbox::RegisterInterfaceBuilder::Unchanged;
    using ScheduleRST =
        TransactionHandlerImpl<PowerController, unsigned int, uint32_t, uint32_t,
                               &PowerController::getScheduleRST, &PowerController::setScheduleRST, Unchanged>;
    using ClearRST = TransactionHandlerImpl<PowerController, unsigned int, uint32_t, uint32_t, nullptr,
                                            &PowerController::setClearRST, Unchanged>;
    using DormantCtl =
        TransactionHandlerImpl<PowerController, unsigned int, uint32_t, uint32_t,
                               &PowerController::getDormantCtl, &PowerController::setDormantCtl, Unchanged>;
    using SWResetCtl =
        TransactionHandlerImpl<PowerController, unsigned int, uint32_t, uint32_t,
                               &PowerController::getSWResetCtl, &PowerController::setSWResetCtl, Unchanged>;
    map.addHandler(kScheduleRSTOffset, kScheduleRSTOffset + 3, std::make_unique<ScheduleRST>(this));
    // Registered without a getter, unlike the other three: software can only write it.
    map.addHandler(kClearRSTOffset, kClearRSTOffset + 3, std::make_unique<ClearRST>(this));
    map.addHandler(kDormantCtlOffset, kDormantCtlOffset + 3, std::make_unique<DormantCtl>(this));
    map.addHandler(kSWResetCtlOffset, kSWResetCtlOffset + 3, std::make_unique<SWResetCtl>(this));
}

// ---- resets ----

void PowerController::drive(vk::Signal& signal, vk::Signal::State state) {
    // An output nothing implements is not driven.
    if (signal.setValue.hasNoBehaviours()) return;
    // The rising number records the order of assertion, which a checkpoint must reproduce. Setting
    // a signal that is already set gives it a new, later number.
    if (state == vk::Signal::Set)
        asserted_[&signal] = ++drives_;
    else
        asserted_.erase(&signal);
    signal.setValue(state);
}

// Lists each signal that drive is used on, nine per core and two for the cluster, so 38 for four
// cores. A newly driven signal must be added here, or a checkpoint would leave it out when it is
// asserted.
std::vector<PowerController::DrivenPort> PowerController::drivenPorts() {
    std::vector<DrivenPort> ports;
    for (uint32_t n = 0; n < coreCount_; ++n) {
        for (uint32_t o = 0; o < 6; ++o)
            ports.push_back({kOutputPorts[o], n, resetOutputs_[o][n].get()});
        for (uint32_t i : {CpuPwrUpReq, DbgPwrDwnReq, DbgRstReq})
            ports.push_back({kInputPorts[i], n, inputs_[i][n].get()});
    }
    ports.push_back({"sysporeset_out", 0, &sysPoReset_});
    ports.push_back({"l2reset_out", 0, &l2Reset_});
    return ports;
}

// Pointers mean nothing in another run, so an asserted signal is saved as port name and core. The
// number from drive is used for sorting only; the order of the list carries it.
void PowerController::serializeDriven(cp::SerializationInterface& s) {
    const std::vector<DrivenPort> ports = drivenPorts();
    struct Asserted {
        std::string port;
        uint32_t core = 0;
        uint64_t drive = 0;
    };
    std::vector<Asserted> list;
    const bool saving = s.isSaving();
    if (saving) {
        for (const DrivenPort& port : ports) {
            auto found = asserted_.find(port.signal);
            if (found != asserted_.end()) list.push_back({port.name, port.core, found->second});
        }
        // The entries were collected in port order, so they are put into the order of assertion
        // here.
        std::sort(list.begin(), list.end(), [](const Asserted& a, const Asserted& b) { return a.drive < b.drive; });
    }
    uint64_t count = list.size();
    s.start_array("asserted", &count);
    if (!saving) {
        // Checked before the resize, so a damaged count is reported instead of causing a huge
        // allocation.
        if (count > ports.size())
            throw std::runtime_error("'asserted' lists " + std::to_string(count) + " signals, more than the " +
                                     std::to_string(ports.size()) + " the power controller drives");
        list.resize(size_t(count));
    }
    for (Asserted& entry : list) {
        s.start_object(nullptr);
        s.field("port", entry.port);
        s.field("core", entry.core);
        s.end_object(nullptr);
    }
    s.end_array("asserted");
    if (saving) return;
    std::vector<vk::Signal*> set;
    // Names are resolved and checked for the whole list before the first signal is driven, so a
    // bad entry throws with the outputs still untouched.
    for (const Asserted& entry : list) {
        auto found = std::find_if(ports.begin(), ports.end(), [&](const DrivenPort& port) {
            return entry.port == port.name && entry.core == port.core;
        });
        const std::string name = entry.port + "[" + std::to_string(entry.core) + "]";
        if (found == ports.end())
            throw std::runtime_error("'asserted' names " + name + ", which the power controller does not drive");
        if (std::find(set.begin(), set.end(), found->signal) != set.end())
            throw std::runtime_error("'asserted' names " + name + " twice");
        set.push_back(found->signal);
    }
    // The restored run starts with every signal released (its set-up released them): each is set
    // again once, in the order they were set, so that no core sees a release the saved run did not.
    for (const DrivenPort& port : ports)
        if (asserted_.count(port.signal) && std::find(set.begin(), set.end(), port.signal) == set.end())
            drive(*port.signal, vk::Signal::Clear);
    for (vk::Signal* signal : set)
        drive(*signal, vk::Signal::Set);
}

void PowerController::driveCore(uint32_t core, uint32_t kindIndex, vk::Signal::State state) {
    // Cluster kinds have no per-core output and are ignored here; the callers drive those
    // themselves.
    if (core >= coreCount_ || kindIndex > 7 || kKindOutput[kindIndex] < 0) return;
    vk::Signal* output = resetOutputs_[kKindOutput[kindIndex]][core].get();
    // When nothing implements reset_out for this core, a plain core reset goes out on the power-on
    // reset output instead of getting lost.
    if (kindIndex == CoreReset && output->setValue.hasNoBehaviours())
        output = resetOutputs_[CorePoResetOut][core].get();
    drive(*output, state);
}

// Asserts or releases the signals of the present SWResetCtl code, false meaning that the code is
// unknown. The release looks the code and the core mask up afresh, so it reaches the same signals
// only if neither has changed since the assertion.
bool PowerController::driveSoftwareResets(bool assert) {
    const ResetCode* code = findResetCode(swResetCtl_);
    if (!code) {
        logf(1, "TrickBox Warning: unlikely value 0x%08x in SWResetCtl for resets.\n", swResetCtl_);
        return false;
    }
    auto flag = [code](uint32_t f) { return (code->flags & f) ? 1 : 0; };
    logf(2,
         "TrickBox: drive_sw_resets(%s) core?%i corePO?%i presetdbg?%i sysporeset?%i trace_unit_reset?%i "
         "external_trace_reset?%i\n",
         assert ? "T" : "F", flag(FlagCore), flag(FlagCorePO), flag(FlagPresetDbg), flag(FlagSysPoReset),
         flag(FlagTraceUnit), flag(FlagExternalTrace));
    const vk::Signal::State state = assert ? vk::Signal::Set : vk::Signal::Clear;
    forEachSelected([&](uint32_t n) {
        for (uint32_t k : kCoreKindOrder) {
            if (!(code->kinds & kind(k))) continue;
            driveCore(n, k, state);
            if (assert) raiseExpectNoAccess(n);
        }
    });
    // Goes beyond the core mask: a system power-on reset makes accesses unexpected on every core,
    // not just on the selected ones.
    if (code->kinds & kind(SystemPowerOnReset)) {
        drive(sysPoReset_, state);
        if (assert)
            for (uint32_t n = 0; n < coreCount_; ++n)
                raiseExpectNoAccess(n);
    }
    if (code->kinds & kind(L2Reset)) drive(l2Reset_, state);
    return true;
}

// Flips the reset from released to asserted or back, and returns the cycles until the next step.
// An unknown code ends the sequence and leaves the flag as it was.
uint32_t PowerController::resetStep() {
    if (!driveSoftwareResets(!resetAsserted_)) return 0;
    resetAsserted_ = !resetAsserted_;
    if (!resetAsserted_) {
        logf(2, "TrickBox: reset cleared\n");
        return 0;
    }
    // Holding takes both the flag in SWResetCtl and a ClearRST other than 0. The release then
    // comes from setClearRST with 0; in the other cases it follows one cycle later.
    if ((swResetCtl_ & kHoldUntilClearRST) && clearRST_ != 0) {
        logf(2, "TrickBox: reset asserted, waiting on ClearRST to clear\n");
        return 0;
    }
    logf(2, "TrickBox: reset asserted, clearing in 1 cycle\n");
    return 1;
}

void PowerController::startScheduledReset(uint32_t cycles) {
    if (cycles != 0) {
        logf(2, "TrickBox: reset in %d cycles\n", int(cycles));
        resetTimer_->setTimer(cycles);
        return;
    }
    logf(2, "TrickBox: immediate reset\n");
    // No expiry is involved on this path, so the interval that the timer would take from the
    // result has to be set by hand. With 0 cycles the reset asserts now and clears a cycle later;
    // with 10 it asserts after 10 and clears after 11, unless it is held.
    const uint32_t next = resetStep();
    if (next > 0) resetTimer_->setTimer(next);
}

void PowerController::setScheduleRST(uint32_t cycles) {
    // Stored even when the reset is deferred, because the deferred action reads it when it runs.
    scheduleRST_ = cycles;
    if (swResetCtl_ & kDeferUntilStandby) {
        scheduleDeferredReset();
        return;
    }
    startScheduledReset(cycles);
}

// The delay is read when the action runs, so it counts from the standby event, and a later
// ScheduleRST write replaces it. The action captures nothing but this object, which lets a restore
// rebuild it from a single flag.
PowerController::Action PowerController::deferredResetAction() {
    // Runs once, with the defer flag lifted for the reset it starts.
    return [this] {
        const uint32_t saved = swResetCtl_;
        swResetCtl_ = saved & ~kDeferUntilStandby;
        startScheduledReset(scheduleRST_);
        swResetCtl_ = saved;
    };
}

// A system reset has one slot for the whole cluster, other resets one slot per selected core.
// Deferring again replaces an action that is still waiting.
void PowerController::scheduleDeferredReset() {
    Action action = deferredResetAction();
    if (isSystemResetCode(swResetCtl_)) {
        deferredSystemReset_ = action;
        logf(2, "TrickBox: system reset deferred until next STANDBYWFIL2\n");
        return;
    }
    forEachSelected([&](uint32_t n) {
        deferredCoreReset_[n] = action;
        logf(2, "TrickBox: reset for core %u deferred until next STANDBYWFI\n", n);
    });
}

void PowerController::setClearRST(uint32_t value) {
    clearRST_ = value;
    // A value other than 0 is just stored, ready for resetStep to see. Zero releases a reset that
    // is asserted, and the flag drops only if the code was known and the signals were driven.
    if (resetAsserted_ && value == 0 && driveSoftwareResets(false)) {
        resetAsserted_ = false;
        logf(2, "TrickBox: reset cleared\n");
    }
}

// Releases whatever an earlier value asserted before the new value takes effect. The new reset is
// asserted at once and starts no timer, so it stays until a later call or a ClearRST of 0 releases
// it. Zero just releases, without the warning that looking it up would cause.
void PowerController::applySWResetCtl(uint32_t value) {
    releaseAllResets();
    resetAsserted_ = false;
    swResetCtl_ = value;
    if (value != 0) resetAsserted_ = driveSoftwareResets(true);
}

void PowerController::releaseAllResets() {
    // Visits all cores whatever the core mask, since the mask may have changed after the resets
    // were asserted.
    for (uint32_t n = 0; n < coreCount_; ++n)
        for (uint32_t k : {0u, 7u, 1u, 5u})
            driveCore(n, k, vk::Signal::Clear);
    drive(sysPoReset_, vk::Signal::Clear);
    drive(l2Reset_, vk::Signal::Clear);
}

// Drives a single reset kind, independent of SWResetCtl and of the core mask. For the two cluster
// kinds the core number is ignored, so its range is tested only after them.
void PowerController::driveReset(uint32_t core, uint32_t kindIndex, vk::Signal::State state) {
    if (kindIndex > 7) return;
    if (kindIndex == SystemPowerOnReset) {
        drive(sysPoReset_, state);
        if (state == vk::Signal::Set)
            for (uint32_t n = 0; n < coreCount_; ++n)
                raiseExpectNoAccess(n);
        return;
    }
    if (kindIndex == L2Reset) {
        drive(l2Reset_, state);
        return;
    }
    if (core >= coreCount_) return;
    driveCore(core, kindIndex, state);
    if (state == vk::Signal::Set) raiseExpectNoAccess(core);
}

void PowerController::raiseExpectNoAccess(uint32_t core) {
    // Does nothing unless software has set the expectation in this core's status word beforehand.
    // The word states the wish; expectNoAccess_ becomes true only once a reset is driven.
    if (core >= coreCount_ || !(status_[core] & kExpectNoAccess)) return;
    expectNoAccess_[core] = true;
    // The bus filter asks the test device again for every later access.
    if (busFilter_ && !busFilter_->clearRegion.isUnbound()) busFilter_->clearRegion(0, ~uint64_t(0));
}

// Notes the access in the status word and the log; it does not stop it. The test is on
// expectNoAccess_, so decodes before a reset leave no trace.
void PowerController::checkDecode(uint32_t core, uint64_t address) {
    if (core >= coreCount_ || !expectNoAccess_[core]) return;
    logf(2, "Decode at 0x%lx from cpu %u while ExpectNoAccess set\n", static_cast<unsigned long>(address),
         core);
    status_[core] |= kDecodedWhileExpectNoAccess;
}

// ---- inputs ----

void PowerController::onInput(uint32_t input, uint32_t core, vk::Signal::State state) {
    const bool set = state == vk::Signal::Set;
    auto apply = [&](uint32_t bit) {
        if (set)
            status_[core] |= bit;
        else
            status_[core] &= ~bit;
    };
    switch (input) {
    case DbgNoPwrDwn:
        apply(kDbgNoPwrDwn);
        break;
    case DbgPwrDwnAck:
        logf(2, "TrickBox dbgpwrdwnack[%u].setValue(%i)\n", core, set ? 1 : 0);
        apply(kDbgPwrDwnAck);
        break;
    case DbgPwrUpReq:
        apply(kDbgPwrUpReq);
        break;
    case DbgRstReq:
        // Latched only: the release of the input does not clear the bit, reading DormantCtl does.
        if (set) status_[core] |= kDbgRstReq;
        break;
    case StandbyWfe:
        logf(2, "TrickBox standbywfe[%u].%s\n", core, setOrClear(state));
        apply(kStandbyWfe);
        break;
    case SmpEn:
        logf(2, "TrickBox smpen[%u].%s\n", core, setOrClear(state));
        apply(kSmpEn);
        break;
    case StandbyWfiL2:
        logf(2, "TrickBox standbywfil2.%s\n", setOrClear(state));
        // One cluster input is mirrored into every core's word, so software sees it whichever core
        // it selects.
        for (uint32_t& word : status_)
            word = set ? word | kStandbyWfiL2 : word & ~kStandbyWfiL2;
        runOnce(deferredSystemReset_);
        break;
    case StandbyWfi:
        logf(2, "TrickBox standbywfi[%u].%s\n", core, setOrClear(state));
        apply(kStandbyWfi);
        // The status bit is already up to date when the deferred reset runs.
        runOnce(deferredCoreReset_[core]);
        wfi_[core] = set;
        if (allCoresWfiAction_ && std::all_of(wfi_.begin(), wfi_.end(), [](bool b) { return b; })) {
            // Called through a copy, because the action might replace allCoresWfiAction_ and would
            // then destroy the function it is running in.
            Action action = allCoresWfiAction_; // stays installed
            action();
        }
        break;
    default: // cpupwrupreq, dbgpwrdwnreq: driven by the controller, nothing to note
        break;
    }
}

// ---- DormantCtl ----

uint32_t PowerController::getDormantCtl() {
    // The words of all selected cores are merged with OR, so with several cores selected a set bit
    // does not tell which core it came from.
    uint32_t result = 0;
    forEachSelected([&](uint32_t n) {
        result |= status_[n];
        // Reading has a side effect: the latched reset request is reported once and then cleared.
        status_[n] &= ~kDbgRstReq;
        const uint32_t runState = ticks_[n]->getRunState();
        if (runState == 6 || runState == 7)
            result |= 0x1C;
        else
            result = (result & ~kDbgPwrDwnAck) | 0x14;
    });
    return result;
}

void PowerController::setDormantCtl(uint32_t value) {
    const uint32_t stored = value & ~kReadOnlyStatus;
    forEachSelected([&](uint32_t n) {
        // Signals are driven only for bits that differ from the stored word, so writing the same
        // value twice drives nothing the second time.
        const uint32_t changed = status_[n] ^ stored;
        // Stored before the signals are driven, because the handlers watching those inputs work on
        // the same word.
        status_[n] = stored;
        // The sense is inverted: a 1 in this bit releases the power-down request and a 0 asserts
        // it.
        if (changed & kDbgPwrDwnReqClear)
            drive(*inputs_[DbgPwrDwnReq][n],
                  (value & kDbgPwrDwnReqClear) ? vk::Signal::Clear : vk::Signal::Set);
        // This bit comes from the dbgpwrupreq input when read, but writing it drives cpupwrupreq.
        if (changed & kDbgPwrUpReq)
            drive(*inputs_[CpuPwrUpReq][n], (value & kDbgPwrUpReq) ? vk::Signal::Set : vk::Signal::Clear);
        if (changed & kDbgRstReq)
            drive(*inputs_[DbgRstReq][n], (value & kDbgRstReq) ? vk::Signal::Set : vk::Signal::Clear);
        // Trace events go by the written value, not by a change, and fire once for each selected
        // core.
        if (etmSource_) {
            if (value & kEtmPowerUp) etmSource_->fire(ETMPwrCtl::UP);
            if (value & kEtmPowerDown) etmSource_->fire(ETMPwrCtl::DOWN);
        }
        // Clearing the bit cancels the expectation at once. Setting it does not raise one; that
        // waits for the next reset.
        if (!(value & kExpectNoAccess)) expectNoAccess_[n] = false;
    });
}

// Borrows the register write for its effect: a value of 0 asserts the power-down request of each
// core whose release bit was set and drops power-up requests that were on. The mask is put back so
// that software's own selection survives.
void PowerController::powerDownAllCores() {
    const uint32_t saved = coreMask_;
    coreMask_ = 0xF; // cores 0 to 3; the loops end at the cores that exist
    setDormantCtl(0);
    coreMask_ = saved;
}

// ---- end of run ----

void PowerController::finishSimulation(bool fullShutdown) {
    // Both end through the engine's orderly shutdown.  The fast exit (the process ended at once with
    // status 0) would be the end of every run, the setting's default being false: a run's error status,
    // its statistics and the trace plug-ins' last output would be lost.
    (void)fullShutdown;
    // The cores may have run for different lengths, so the furthest one is reported.
    uint64_t ticks = 0;
    for (auto& port : ticks_)
        ticks = std::max<uint64_t>(ticks, port->getValue());
    // Adding 500 rounds to the nearest thousand: 1499 ticks print as 1k and 1500 as 2k.
    std::printf("Simulation finish after %luk instruction ticks\n",
                static_cast<unsigned long>((ticks + 500) / 1000));
    std::fflush(stdout);
    std::fflush(stderr);
    requestSimulationShutdown();
}

// Calls one parameterless function of the engine, chosen by a pointer to member, through a port
// that exists only for this call. A missing engine or an unimplemented function is logged and
// otherwise ignored.
void PowerController::callEngine(vk::SlaveConnector<void()> vk::SimExecutionControlProtocolVortak::*behaviour,
                                 const char* name) {
    vk::ComponentBase* engine = context_ ? context_->getSimulationEngine() : nullptr;
    if (!engine) {
        logf(0, "Failed to retrieve SimulationEngine pointer\n");
        return;
    }
    vk::SimExecutionControlProtocolVortak port;
    vk::connectPorts(&port, engine->findPort("simExec"));
    if ((port.*behaviour).isUnbound())
        logf(0, "SimExecutionControlProtocol does not implement %s\n", name);
    else
        (port.*behaviour)();
    // The port is a local object, so the engine must not stay connected to it after the return.
    port.disconnectAll();
}

void PowerController::requestSimulationShutdown() {
    callEngine(&vk::SimExecutionControlProtocolVortak::simShutdown, "simShutdown");
}

void PowerController::requestSimulationStop() {
    callEngine(&vk::SimExecutionControlProtocolVortak::stop, "stop");
}

// Installs one action at a time, replacing the last. Whether the cores already stand by is not
// checked here; the action waits for the next change of a standbywfi input.
void PowerController::setAllCoresWfiAction(uint32_t kind) {
    // Kept beside the function because a checkpoint can store a number but not a callable.
    allCoresWfiKind_ = kind;
    switch (kind) {
    case Finish:
    case FinishFully:
        allCoresWfiAction_ = [this, kind] { finishSimulation(kind == FinishFully); };
        break;
    case PowerDown:
        allCoresWfiAction_ = [this] { powerDownAllCores(); };
        break;
    case Stop:
        allCoresWfiAction_ = [this] { requestSimulationStop(); };
        break;
    default:
        allCoresWfiKind_ = NoAction;
        allCoresWfiAction_ = nullptr;
    }
}

void PowerController::shutdownSimulationWhenAllCoresWFI(bool fullShutdown) {
    setAllCoresWfiAction(fullShutdown ? FinishFully : Finish);
}

void PowerController::powerDownAllCoresWhenAllCoresWFI() {
    setAllCoresWfiAction(PowerDown);
}

void PowerController::stopSimulationWhenAllCoresWFI() {
    setAllCoresWfiAction(Stop);
}

// One routine both saves and restores, so the order of the fields is the same both ways. Actions
// are saved as flags or numbers and rebuilt on restore.
void PowerController::serialize(cp::SerializationInterface& s) {
    const bool saving = s.isSaving();
    s.start_object("power_controller");
    s.field("schedule_rst", scheduleRST_);
    s.field("swresetctl", swResetCtl_);
    s.field("clear_rst", clearRST_);
    s.field("core_mask", coreMask_);
    s.field("reset_asserted", resetAsserted_);
    // Per core: the status word, whether an access is unexpected, the standby seen, the deferred reset.
    cp::start_array_of(s, "cores", coreCount_, "cores");
    for (uint32_t n = 0; n < coreCount_; ++n) {
        // Copies are needed because an element of a vector of bool cannot be passed as a bool
        // reference for the serializer to fill.
        uint32_t status = status_[n];
        bool noAccess = expectNoAccess_[n], wfi = wfi_[n], deferred = bool(deferredCoreReset_[n]);
        s.start_object(nullptr);
        s.field("status", status);
        s.field("expect_no_access", noAccess);
        s.field("standbywfi", wfi);
        s.field("deferred_reset", deferred);
        s.end_object(nullptr);
        if (saving) continue;
        status_[n] = status;
        expectNoAccess_[n] = noAccess;
        wfi_[n] = wfi;
        deferredCoreReset_[n] = deferred ? deferredResetAction() : Action();
    }
    s.end_array("cores");
    bool deferredSystem = bool(deferredSystemReset_);
    s.field("deferred_system_reset", deferredSystem);
    uint32_t allWfi = allCoresWfiKind_;
    s.field("all_cores_wfi_action", allWfi);
    if (!saving) {
        // Rejected here because setAllCoresWfiAction would quietly turn an unknown number into no
        // action.
        if (allWfi > Stop) throw std::runtime_error("all_cores_wfi_action " + std::to_string(allWfi) + " is no action");
        deferredSystemReset_ = deferredSystem ? deferredResetAction() : Action();
        setAllCoresWfiAction(allWfi);
    }
    resetTimer_->serialize("reset_timer", &s);
    serializeDriven(s);
    s.end_object("power_controller");
}

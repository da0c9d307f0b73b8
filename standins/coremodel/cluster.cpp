/*
 * Wires the ports of a multi-core processor to its core objects and relays between them. The
 * constructor sorts the port families by their table entries, binds the behaviours, and only then
 * makes the cores, which call back through the services interface. Inputs come in through
 * signalChanged or a bound behaviour and go to one core or to all of them; outputs go from a core
 * through drive to the port bank. Interrupt lines are recomputed from the stored pin levels and
 * pending sets at each change. Memory writes reported from outside lead to decoded code being
 * dropped or compared again.
 */
#include "standins/coremodel/cluster.h"

#include "framework/component/component_registry.h"
#include "framework/component/scheduler_interface.h"
#include "framework/component/simulation_context.h"
#include "framework/component/standard_ports.h"
#include "protocols/generated_ports.h"
#include "standins/coremodel/a64/a64_core.h"
#include "standins/coremodel/bus_ports.h"
#include "standins/coremodel/core_debug.h"
#include "standins/coremodel/cpi_registrar.h"
#include "standins/coremodel/executing_core.h"
#include "standins/coremodel/link_ports.h"

#include <algorithm>

namespace korctmodel {

namespace G = Validation_Pexacore_NMS;

namespace {

// The simulation's component registry, or null outside a simulation (tests, tools listing the
// library).
vk::ComponentRegistry* findComponents(vk::SimulationContext* context) {
    // Each step may yield null, and the null is passed on, so callers need only test the final
    // result.
    ruravi::CAInterface* global = context ? context->getGlobalInterface() : nullptr;
    return global ? static_cast<vk::ComponentRegistry*>(
                        global->ObtainInterface("vk.ComponentRegistry", 0, nullptr))
                  : nullptr;
}

// The simulation's scheduler, or null without one; a cluster built outside a simulation has none
// and says nothing about it.
vk::v1_scheduler::SchedulerInterfaceForComponents* findScheduler(vk::SimulationContext* context) {
    using vk::v1_scheduler::SchedulerInterfaceForComponents;
    vk::ComponentRegistry* components = findComponents(context);
    ruravi::CAInterface* component = components ? components->getComponent("scheduler") : nullptr;
    // The cast from the untyped result relies on asking for exactly this interface's name and
    // revision.
    return component ? static_cast<SchedulerInterfaceForComponents*>(component->ObtainInterface(
                           SchedulerInterfaceForComponents::kInterfaceName,
                           SchedulerInterfaceForComponents::kInterfaceRevision, nullptr))
                     : nullptr;
}

} // namespace

// The behaviours of one core's ports, bound with the core's index.
struct Cluster::PerCore {
    // One exists for each of the eight port indices, even without a core behind it; ticks and
    // runState therefore check the index themselves.
    Cluster* cluster;
    unsigned core;
    uint32_t triggerInputs = 0;

    uint64_t getValue() { return cluster->ticks(core); }
    uint32_t getRunState() { return cluster->runState(core); }
    void setPending(uint32_t id, bool pending) { cluster->setPending(core, id, pending); }
    void setTriggerInputs(uint32_t lines) { triggerInputs = lines; }
};

// The order of the body matters: the cores are given this object as their services while it is
// still being constructed, so the ports, the code share and the component registry are set up
// before the first core is made.
Cluster::Cluster(const ModelType& type, const std::string& name, vk::SimulationContext* context,
                 const vk::Params& values, CoreMaker makeCore)
    : ModelComponent(type, name, context, values), gicDisabled_(boolParameter("GICDISABLE")),
      irq_(portBank().family("irq")), fiq_(portBank().family("fiq")), memory_(portBank().family("pvbus_m0")),
      counter_(portBank().family("cntvalueb")), event_(portBank().family("event")),
      clearMonitors_(portBank().family("clrexmonreq")), monitorsCleared_(portBank().family("clrexmonack")),
      scheduler_(findScheduler(context)), path_(name),
      engine_(context ? context->getSimulationEngine() : nullptr) {
    // Only the last colon is replaced: "top:cpu" becomes "top.cpu", the form used in messages and
    // cost profile names.
    const size_t colon = path_.rfind(':');
    if (colon != std::string::npos) path_[colon] = '.';
    PortBank& bank = portBank();
    // Zero is a valid family index, so outputs without a port need a distinct mark, which drive
    // tests for.
    outputFamily_.fill(kNoFamily);
    inputRole_.resize(bank.familyCount(), CoreInput::None);
    for (size_t f = 0; f < bank.familyCount(); ++f) {
        const PortSpec& spec = *bank.at(f).spec;
        // The role number is read by direction: as a CoreInput for incoming signals, as a
        // CoreOutput for outgoing ones. An outgoing role of 0 means none and leaves its slot
        // unmapped.
        if (spec.protocol == Protocol::Signal && spec.end == End::To)
            inputRole_[f] = static_cast<CoreInput>(spec.role);
        if (spec.protocol == Protocol::Signal && spec.end == End::From && spec.role)
            outputFamily_[spec.role] = f;
        if (spec.protocol == Protocol::PVBus && spec.end == End::To)
            slaves_.push_back(std::make_unique<ZeroSlave>(bank.port<BusForwarder::Bus>(f, 0)));
    }

    const size_t ticks = bank.family("ticks");
    const size_t redistributor = bank.family("gicv3_redistributor_s");
    const size_t cti = bank.family("cti");
    // Runs over all eight ports, not NUM_CORES, so that ports without a core still answer. The
    // bindings keep the raw PerCore pointer; holding each one by unique_ptr keeps its address
    // fixed while the vector grows.
    for (unsigned core = 0; core < kCores; ++core) {
        perCore_.push_back(std::make_unique<PerCore>(PerCore{this, core}));
        PerCore* target = perCore_.back().get();
        auto& count = bank.port<G::InstructionCount_D7>(ticks, core);
        count.getValue.addBehaviour(vk::BehaviourBinding(target, &PerCore::getValue));
        count.getRunState.addBehaviour(vk::BehaviourBinding(target, &PerCore::getRunState));
        bank.port<RedistributorPort>(redistributor, core)
            .setPending.addBehaviour(vk::BehaviourBinding(target, &PerCore::setPending));
        bank.port<CrossTriggerPort>(cti, core).setTriggerInputs.addBehaviour(
            vk::BehaviourBinding(target, &PerCore::setTriggerInputs));
    }

    bank.port<G::ClockSignal_D7>(bank.family("clk_in"), 0)
        .setClock.addBehaviour(vk::BehaviourBinding(this, &Cluster::setClock));
    auto& counter = bank.port<vk::CounterInterface>(counter_, 0);
    counter.setEnabled.addBehaviour(vk::BehaviourBinding(this, &Cluster::setCounterEnabled));
    counter.signalUpdate.addBehaviour(vk::BehaviourBinding(this, &Cluster::counterUpdate));
    counter.eventUpdate.addBehaviour(vk::BehaviourBinding(this, &Cluster::counterUpdate));
    memoryPort().busMapChanged.addBehaviour(vk::BehaviourBinding(this, &Cluster::busMapChanged));
    controlPort.populateREBOMap.addBehaviour(vk::BehaviourBinding(this, &Cluster::populateDebugTargets));
    controlPort.reset.addBehaviour(vk::BehaviourBinding(this, &Cluster::resetCores));

    codeShare_ = std::make_unique<a64::CodeShare>();
    const unsigned count = static_cast<unsigned>(intParameter("NUM_CORES"));
    components_ = findComponents(context);
    // The number of cores is capped by the ports: NUM_CORES=12 would still make eight.
    for (unsigned core = 0; core < count && core < kCores; ++core)
        cores_.push_back(makeCore(CoreSetup{core, parameterValues(), *this}));
    warnUnhonoured();
    // Joined after the cores exist, because attachCosts walks cores_ to hand out the handlers.
    costRegistrar_ = CpiRegistrar::join(findComponents(context), this);
    if (engine_) vk::REBOBase::listenToMemoryWrites(engine_, this);
}

void Cluster::warnUnhonoured() {
    // The groups below the cluster's own: each core's settings and the CPU interface's, which the
    // platform hands on as set (it fixes some of the cluster's own settings to values of its own, so
    // those say nothing of the user's).  All of them are switches.
    for (size_t g = 1; g < modelType().groupCount; ++g) {
        const GroupSpec& group = modelType().groups[g];
        // A group without copies is still visited once, with no number in its prefix; a group
        // "cpu" with two copies gives "cpu0." and "cpu1.".
        for (uint32_t copy = 0; copy < std::max<uint32_t>(1, group.copies); ++copy) {
            const std::string prefix =
                std::string(group.path) + (group.copies ? std::to_string(copy) : std::string()) + ".";
            for (size_t n = 0; n < group.parameterCount; ++n) {
                const ParameterSpec& spec = group.parameters[n];
                const auto value = parameterValues().find(prefix + spec.name);
                // Switch values are compared as the text "1" or "0". Settings of another type,
                // absent values and values equal to the default are passed over in silence.
                if (spec.dataType != ruravi::REBO_PARAM_BOOL || value == parameterValues().end() ||
                    value->second == (spec.defaultValue ? "1" : "0"))
                    continue;
                message(path_ + "." + prefix + spec.name + "=" + (value->second == "1" ? "true" : "false") +
                            ": the stand-in cores accept this setting, but it has no effect on them",
                        0);
            }
        }
    }
}

Cluster::~Cluster() {
    // Both registrations are ended in the body, before any member is destroyed, so that neither
    // source is left with a pointer to a cluster that is gone. The conditions match those under
    // which they were made.
    if (engine_) vk::REBOBase::stopListening(this);
    if (costRegistrar_) costRegistrar_->leave(this);
}

// Every core asks for its profile by its debug target's name, with the cluster's model name as CPU type.
void Cluster::attachCosts(CPIPluginInterface& costs) {
    // Attaching again first gives back the handlers already held, so costHandlers_ never mixes two
    // sets.
    detachCosts(costs);
    for (unsigned core = 0; core < cores_.size(); ++core) {
        const std::string instance = path_ + ".cpu" + std::to_string(core);
        vk::CpiPluginHandlerInterface* handler = costs.GetHandler(instance.c_str(), modelType().requestName);
        costHandlers_.push_back(handler);
        cores_[core]->setCostHandler(handler);
    }
}

void Cluster::detachCosts(CPIPluginInterface& costs) {
    // The cores let go of their handlers before these are released; the other order would leave a
    // core holding a released handler for a while.
    for (auto& core : cores_)
        core->setCostHandler(nullptr);
    for (vk::CpiPluginHandlerInterface* handler : costHandlers_)
        costs.ReleaseHandler(handler);
    costHandlers_.clear();
}

// The two cluster-wide inputs are dealt with first and return early, as they have no core index to
// follow. Anything else is looked up by its family's role and goes to the single core at that
// index.
void Cluster::signalChanged(size_t family, unsigned index, bool asserted) {
    if (family == event_) {
        // A pulse (the exclusive monitor's clear, relayed by the platform) or a rising level.
        if (asserted)
            for (auto& core : cores_)
                core->signalEvent();
        return;
    }
    if (family == clearMonitors_) {
        // Four-phase: the acknowledge follows the request, the monitors cleared as it rises.
        if (asserted)
            for (auto& core : cores_)
                core->clearExclusiveMonitor();
        // Driven on both edges, so the acknowledge falls again when the request does. On the
        // rising edge it comes after the loop, when the monitors have been cleared.
        portBank().drive(monitorsCleared_, 0, asserted);
        return;
    }
    const CoreInput role = inputRole_[family];
    // Ports beyond the last core end here, which also keeps the index valid for resolveInterrupts.
    if (role == CoreInput::None || index >= cores_.size()) return;
    cores_[index]->inputChanged(role, asserted);
    if (family == irq_ || family == fiq_) resolveInterrupts(index);
}

// The set is kept for ports without a core too, and also while GICDISABLE is set; only its effect
// on the line is held back. Being a set, it takes a repeated report without counting it twice.
void Cluster::setPending(unsigned core, uint32_t id, bool pending) {
    if (pending)
        pending_[core].insert(id);
    else
        pending_[core].erase(id);
    if (core < cores_.size()) resolveInterrupts(core);
}

// Needs an index below coreCount(), which both callers check. The lines are worked out afresh from
// the stored state: with interrupts 40 and 41 pending, withdrawing 40 leaves IRQ asserted.
void Cluster::resolveInterrupts(unsigned core) {
    const bool fromGic = !gicDisabled_ && !pending_[core].empty();
    // Distributor interrupts raise IRQ only; FIQ follows its pin alone.
    cores_[core]->setInterruptLines(portBank().level(irq_, core) || fromGic, portBank().level(fiq_, core));
}

uint64_t Cluster::ticks(unsigned core) {
    return core < cores_.size() ? cores_[core]->instructionCount() : 0;
}

uint32_t Cluster::runState(unsigned core) {
    return static_cast<uint32_t>(core < cores_.size() ? cores_[core]->runState() : RunState::PoweredOff);
}

void Cluster::busMapChanged(uint64_t base, uint64_t size) {
    for (auto& core : cores_)
        core->busMapChanged(base, size);
}

void Cluster::resetCores(int) {
    for (auto& core : cores_)
        core->simulationReset();
}

void Cluster::populateDebugTargets(vk::CAInterfaceMap& map, const std::string& prefix) {
    for (unsigned core = 0; core < cores_.size(); ++core)
        if (auto* executing = dynamic_cast<ExecutingCore*>(cores_[core].get()))
            map.emplace(prefix + getName() + ".cpu" + std::to_string(core), &executing->debugTarget());
}

void Cluster::codeWritten(uint64_t address, uint64_t size) {
    for (auto& core : cores_)
        core->invalidateCode(address, size);
}

// Takes the narrowest action the target allows: nothing for a write through one of these cores,
// dropping a range when the bus address is known, and a full comparison otherwise.
void Cluster::debugMemoryWritten(vk::REBOBase& target, uint64_t address, uint64_t bytes) {
    // A write through a core has dropped the code at its addresses already (codeWritten).
    for (auto& core : cores_) {
        auto* executing = dynamic_cast<ExecutingCore*>(core.get());
        if (executing && &executing->debugTarget() == &target) return;
    }
    uint64_t busAddressOfZero = 0;
    if (target.busPlace(busAddressOfZero)) {
        // The address is relative to the target: a memory whose zero lies at bus address
        // 0x80000000, written at 0x100, drops code at 0x80000100.
        codeWritten(busAddressOfZero + address, bytes);
        return;
    }
    for (auto& core : cores_)
        core->revalidateCode();
}

void Cluster::sendEvent(unsigned fromCore) {
    // In turn from the sender on: the first woken runs first.
    const unsigned count = coreCount();
    // Starting at 1 leaves out the sender: with four cores and sender 2, the order is 3, 0, 1. A
    // single core sends to nobody.
    for (unsigned k = 1; k < count; ++k)
        cores_[(fromCore + k) % count]->signalEvent();
}

// A lock handed over with SEV or a store-release goes to the waiter it wakes, as on hardware: the
// releasing core would otherwise run the rest of its quantum first and take the lock back, every time.
void Cluster::woken(unsigned core) {
    // The cluster does not track which core is running, so all but the woken one are asked;
    // yieldToWoken leaves it to each core to act only if it runs.
    for (unsigned other = 0; other < cores_.size(); ++other)
        if (other != core) cores_[other]->yieldToWoken();
}

void Cluster::drive(unsigned core, CoreOutput output, bool asserted) {
    const size_t family = outputFamily_[static_cast<size_t>(output)];
    // An output whose family the port table lacks is dropped quietly, so cores can drive any
    // output without asking whether it exists.
    if (family != kNoFamily) portBank().drive(family, core, asserted);
}

G::PVBus_D7& Cluster::memoryPort() {
    return portBank().port<G::PVBus_D7>(memory_, 0);
}

uint64_t Cluster::counterValue() {
    auto& counter = portBank().port<vk::CounterInterface>(counter_, 0);
    // An unconnected counter reads as 0 instead of being called.
    return counter.getCounterValue.isUnbound() ? 0 : counter.getCounterValue();
}

void Cluster::requestCounterUpdate(uint64_t at) {
    auto& counter = portBank().port<vk::CounterInterface>(counter_, 0);
    if (!counter.requestSignalUpdate.isUnbound()) counter.requestSignalUpdate(at);
}

// The counter says neither which request it answers nor whose: every core's timers look.
void Cluster::counterUpdate() {
    for (auto& core : cores_)
        core->counterChanged();
}

void Cluster::setCounterEnabled(bool enabled) {
    // The state is stored before the cores are told, so anything that reads counterEnabled()
    // during the update sees the new value. Starting or stopping counts as an update because it
    // changes when a timer's value will be reached.
    counterEnabled_ = enabled;
    counterUpdate();
}

vk::ComponentBase* makeCluster(const ModelType& type, const std::string& instanceName,
                               vk::SimulationContext* context, const vk::Params& values) {
    // The core maker passed here is what makes the cores execute; the class itself works with any
    // ClusterCore. The caller takes over the new object.
    return new Cluster(type, instanceName, context, values, &makeExecutingCore);
}

} // namespace korctmodel

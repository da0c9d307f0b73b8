// The trace's attachment to the simulation: finding the traced cores and the components below them,
// giving each a tracer, following the run and stop of one debug target, switching all tracers on
// and off, the end of a non-core step, and leaving the simulation again at release.

#include "plugins/itrace/bervix_per_component.h"
#include "plugins/itrace/bervix_run_control.h"

#include "framework/component/component_registry.h"
#include "framework/component/rebo.h"
#include "framework/component/rebo_types.h"
#include "framework/component/run_failure.h"
#include "framework/component/stop_reason.h"
#include "framework/component/scheduler_interface.h"
#include "framework/trace/yol_trace_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A traced component as registration found it.
struct Found {
    std::string path;
    // A borrowed pointer that belongs to the simulation; the tracers made from it use it without
    // owning it.
    YOL::v1::ComponentTraceInterface* trace;
};

struct Core {
    Found found;
    std::vector<Found> children;
};

std::vector<std::string> pathsOf(const std::vector<Found>& list) {
    std::vector<std::string> paths;
    for (const Found& entry : list)
        paths.push_back(entry.path);
    return paths;
}

// A component lies below a core when its path continues the core's by a further component.
bool below(const std::string& path, const std::string& corePath) {
    // The length test comes first, so the character after the core's path exists when it is read.
    // That character keeps similar names apart: for the core "sys.cpu1" the path "sys.cpu1.l1" is
    // below, while "sys.cpu10.l1" has '0' at index 8 and is not. The core's own path is not below
    // itself.
    return path.size() > corePath.size() && path.compare(0, corePath.size(), corePath) == 0 &&
           path[corePath.size()] == '.';
}

// Of the components that offer a debug interface, the one with the shortest path (the first of
// equal ones).
ruravi::REBO* shortestDebugTarget(YOL::v1::SystemTraceInterface& system) {
    ruravi::REBO* chosen = nullptr;
    size_t shortest = 0;
    for (uint32_t index = 0; index < system.getNumOfTraceComponents(); ++index) {
        const char* path = system.getComponentTracePath(index);
        ruravi::CAInterface* trace = system.getComponentTrace(index);
        if (!path || !trace) continue;
        auto* target = static_cast<ruravi::REBO*>(
            trace->ObtainInterface(ruravi::REBO::kInterfaceName, ruravi::REBO::kInterfaceRevision, nullptr));
        // The test of `chosen` lets the first target win whatever its length, since `shortest`
        // still stands at 0 then. The strict comparison keeps the earlier of two equally long
        // paths.
        if (target && (!chosen || std::strlen(path) < shortest)) {
            chosen = target;
            shortest = std::strlen(path);
        }
    }
    return chosen;
}

} // namespace

BervixTrace::~BervixTrace() {
    // Nothing of the simulation may reach the tracers, the listener or the toggle face once they
    // are gone.
    for (const auto& tracer : tracers_)
        tracer->detach();
    if (followedTarget_ && reboCallback_) followedTarget_->REBOXfaceRemoveCallback(reboCallback_.get());
    // The name is given up only while the registry still answers with this very object, so an
    // entry that another object has put there stays. The cast repeats the one made at
    // registration, because a pointer to a base subobject can differ from `this`.
    if (componentRegistry_ &&
        componentRegistry_->getComponent(kToggleComponentName) ==
            static_cast<ToggleInterface::ToggleYOLInterface*>(this))
        componentRegistry_->unregisterComponent(kToggleComponentName);
}

void BervixTrace::Release() {
    // The counter moves before the last flush here, whereas endQuantum flushes first. Pending
    // lines must be written while the outputs are still open, and nothing may touch the object
    // after `delete this`, so it has to live on the heap.
    ++instructionCounter;
    flushIfInside();
    closeOutputs();
    delete this;
}

ruravi::REBOReturn_t BervixTrace::RegisterSimulation(ruravi::CAInterface* simulation) {
    if (!simulation) {
        bervix::reportError("Trace plugin received CAInterface NULL pointer.");
        return ruravi::REBO_STATUS_IllegalArgument;
    }
    auto* components =
        static_cast<vk::ComponentRegistry*>(simulation->ObtainInterface("vk.ComponentRegistry", 0, nullptr));
    if (!components) {
        bervix::reportError("Couldn't find component registry");
        return ruravi::REBO_STATUS_GeneralError;
    }
    auto* scheduler = static_cast<vk::v1_scheduler::SchedulerInterfaceForComponents*>(vk::obtainComponentInterface(
        simulation, "scheduler", vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceName,
        vk::v1_scheduler::SchedulerInterfaceForComponents::kInterfaceRevision, nullptr, nullptr));
    if (!scheduler) {
        bervix::reportError("Unable to get scheduler interface for getCurrentSimulationTime()");
        return ruravi::REBO_STATUS_GeneralError;
    }
    setScheduler(scheduler);
    // Neither of these two interfaces is required: a null result does not end the registration.
    // The run-control listener tests stopReason_ before it relies on it.
    runFailure_ = static_cast<vk::RunFailureInterface*>(vk::obtainComponentInterface(
        simulation, "reboSimulation", vk::RunFailureInterface::kInterfaceName,
        vk::RunFailureInterface::kInterfaceRevision, nullptr, nullptr));
    stopReason_ = static_cast<vk::StopReasonInterface*>(vk::obtainComponentInterface(
        simulation, "reboSimulation", vk::StopReasonInterface::kInterfaceName,
        vk::StopReasonInterface::kInterfaceRevision, nullptr, nullptr));
    // Without this interface the count below is 0, no core is found, and the registration ends
    // with the message about the stem and an OK status.
    auto* system = static_cast<YOL::v1::SystemTraceInterface*>(
        simulation->ObtainInterface(YOL::v1::SystemTraceInterface::kInterfaceName, 0, nullptr));

    componentRegistry_ = components;
    components->registerComponent(kToggleComponentName, static_cast<ToggleInterface::ToggleYOLInterface*>(this));

    if (system) {
        if (ruravi::REBO* target = shortestDebugTarget(*system)) {
            // One listener serves the object for its whole life. A later registration reuses it
            // and takes it off the former target before it joins another one, so that it does not
            // hear two targets.
            if (!reboCallback_) reboCallback_.reset(new BervixREBOCallback(this));
            // Only the change of execution mode is of interest.
            uint8_t enable[ruravi::REBO_CB_Count] = {};
            enable[ruravi::REBO_CB_ModeChange] = 1;
            if (followedTarget_ && followedTarget_ != target)
                followedTarget_->REBOXfaceRemoveCallback(reboCallback_.get());
            target->REBOXfaceAddCallback(reboCallback_.get(), enable);
            followedTarget_ = target;
        }
    }

    // The cores below the stem, with the components below each; the rest goes below the first core.
    std::vector<Core> cores;
    std::vector<Found> others, atomicFilters;
    const uint32_t count = system ? system->getNumOfTraceComponents() : 0;
    for (uint32_t index = 0; index < count; ++index) {
        ruravi::CAInterface* face = system->getComponentTrace(index);
        const char* text = system->getComponentTracePath(index);
        auto* trace = static_cast<YOL::v1::ComponentTraceInterface*>(
            face ? face->ObtainInterface(YOL::v1::ComponentTraceInterface::kInterfaceName,
                                         YOL::v1::ComponentTraceInterface::kInterfaceRevision, nullptr)
                 : nullptr);
        if (!trace || !text) continue;
        const std::string path = text;
        // The stem may match anywhere in the path, not just at its start: "cluster0" accepts
        // "sys.cluster0.cpu1". An empty stem accepts all paths.
        if (!traceInstStem_.empty() && path.find(traceInstStem_) == std::string::npos) continue;
        if (trace->getTraceSource("INST")) {
            if (!flags_[bervix::kQuiet]) std::printf("Attaching the Bervix trace to component %s.\n", text);
            cores.push_back({{path, trace}, {}});
            continue;
        }
        Core* owner = nullptr;
        // The search covers the cores met so far in this walk and stops at the first match; a
        // component without one goes to `others`.
        for (Core& core : cores)
            if (below(path, core.found.path)) {
                owner = &core;
                break;
            }
        if (owner) {
            owner->children.push_back({path, trace});
        } else {
            others.push_back({path, trace});
            // An atomic filter stands in both lists: through `others` the first core gets it, and
            // through `atomicFilters` the further cores get their extra copies.
            if (trace->getTraceSource("ATOMIC_SLAVE_ACCESS")) atomicFilters.push_back({path, trace});
        }
    }
    // Finding no core is reported but is no failure, so the simulation goes on without a trace.
    // The toggle component is registered by then.
    if (cores.empty()) {
        std::fprintf(stderr, "No components found below '%s'.\n", traceInstStem_.c_str());
        return ruravi::REBO_STATUS_OK;
    }

    std::vector<std::string> corePaths;
    for (const Core& core : cores)
        corePaths.push_back(core.found.path);
    // A single core needs no telling apart and gets length 0. The value -1 is kept as it is and
    // makes the children below fall back to their full paths.
    const int coreSuffixLength = cores.size() == 1 ? 0 : bervix::uniqueSuffixLength(corePaths);
    // This has to happen before the tracers are made, because the loop below reads the children of
    // each core once.
    cores.front().children.insert(cores.front().children.end(), others.begin(), others.end());

    // The tracers of a group of components below one core.
    const auto attachBelow = [&](PerComponent* coreTracer, const std::string& coreSuffix,
                                 const std::vector<Found>& group, const bervix::OutputHandle& output,
                                 bool extraCopy) {
        const int length = bervix::uniqueSuffixLength(pathsOf(group));
        for (const Found& child : group) {
            // Three cases: a usable length gives the short name, a core length of -1 gives the
            // whole path, and otherwise the suffix stays empty.
            const std::string suffix = length >= 1                ? bervix::shortName(child.path, length)
                                       : coreSuffixLength == -1 ? child.path
                                                                : std::string();
            const char* name = child.trace->getComponentName();
            const std::string type = name ? name : "";
            PerComponent* tracer = createPerComponentForType(child.trace, coreSuffix, suffix, output, type);
            // No tracer for this type means that the component is passed over; a failed set-up, in
            // contrast, ends the whole registration.
            if (!tracer) continue;
            addTracer(tracer);
            if (!setupPerComponentForType(tracer, type, extraCopy)) return false;
            coreTracer->addChild(tracer);
            // Extra copies of the atomic filters skip this step; the tracer made below the first
            // core has gone through it.
            if (!extraCopy) configureComponentType(tracer, type);
        }
        return true;
    };

    for (size_t n = 0; n < cores.size(); ++n) {
        const Core& core = cores[n];
        const std::string suffix = bervix::shortName(core.found.path, coreSuffixLength);
        const bervix::OutputHandle output =
            flags_[bervix::kTraceFilePerComp] ? openPerCoreFile(suffix, cores.size()) : output_;
        if (!output) return ruravi::REBO_STATUS_GeneralError;
        PerComponent* tracer = addTracer(createPerComponent(core.found.trace, suffix, output));
        if (!setupPerComponent(tracer)) return ruravi::REBO_STATUS_GeneralError;
        // The quantum size is asked for after setupPerComponent, which reads CORE_INFO. A window
        // that opens within the first quantum must be caught from its beginning: with a quantum of
        // 100, a start count of 50 activates the tracer now and one of 5000 does not.
        if (startCount_ <= tracer->quantumSize()) tracer->activate();
        if (!attachBelow(tracer, suffix, core.children, output, false)) return ruravi::REBO_STATUS_GeneralError;
        // The first core is left out because it received the filters with `others`.
        if (n > 0 && !attachBelow(tracer, suffix, atomicFilters, output, true))
            return ruravi::REBO_STATUS_GeneralError;
    }
    // Without lines, and with run-control lines that carry the count rather than a time, no tracer
    // needs the cores' steps: only their counts and the window.  Nor do atomic updates: each comes
    // from a core's access within an instruction, and takes that core's time then.
    bool atomics = false;
    // The lambda also notes in `atomics` that some tracer writes atomic updates. std::all_of stops
    // at the first refusal, so the note is complete only when the whole test succeeds, and it is
    // read only then.
    const auto needsNoSteps = [&atomics](const std::unique_ptr<PerComponent>& tracer) {
        if (tracer->followsStepsOnly()) return true;
        if (!tracer->writesAtomicsOnly()) return false;
        atomics = true;
        return true;
    };
    stampsAtOnce_ = false;
    if (!flags_[bervix::kTraceFilePerComp] && std::all_of(tracers_.begin(), tracers_.end(), needsNoSteps)) {
        for (const auto& tracer : tracers_)
            tracer->dropSteps();
        stampsAtOnce_ = atomics;
    }
    fixTimestampUnit();
    return ruravi::REBO_STATUS_OK;
}

void BervixTrace::enable() {
    for (const auto& tracer : tracers_)
        tracer->enable();
}

void BervixTrace::disable() {
    for (const auto& tracer : tracers_)
        tracer->disable();
}

uint64_t BervixTrace::endQuantum() {
    // The flag is up just for the duration of this flush. The flush runs under the old count, and
    // the raised count is what the caller gets back.
    endOfStep_ = true;
    flushIfInside();
    endOfStep_ = false;
    return ++instructionCounter;
}

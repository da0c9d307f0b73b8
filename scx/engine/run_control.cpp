// The engine's run control: control targets, the stop handling with its watchdog, the execution ports
// and the simulation-level faces debuggers connect through.

#include "scx/engine/engine_internal.h"
#include "scx/engine/run_control_state.h"

#include "framework/component/rebo.h"
#include "framework/util/environment.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/host/report_handler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <typeinfo>
#include <utility>

namespace scx {

using namespace engine_internal;

namespace {

const char* yesNo(bool value, const char* yes, const char* no) {
    return value ? yes : no;
}

// The stop time-out in milliseconds from its text; false when the text is not a number of seconds.
bool parseStopTimeout(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod() sets errno on failure but does not clear it on success, so a stale ERANGE would
    // make a good value look bad.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // The whole text has to be used up: "2.5" passes, "3s" stops at the 's' and is refused. ERANGE
    // catches overflow such as "1e400", isfinite() catches "inf" and "nan". Negative numbers pass
    // here and are raised to the minimum by the caller. On refusal the caller's value stays
    // untouched.
    if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return false;
    seconds = value;
    return true;
}

} // namespace

// --- faces --------------------------------------------------------------------------------------

ruravi::CAInterface* SimulationFace::ObtainInterface(const char* ifName, uint32_t minRev,
                                                     uint32_t* actualRev) {
    return engine->ObtainInterface(ifName, minRev, actualRev);
}
void SimulationFace::Release(bool shutdown) {
    engine->Release(shutdown);
}
void SimulationFace::AddCallbackObject(ruravi::REBOSimulationCallback* callbackObj) {
    // The callback is added without a second argument of its own; the face has nothing to pass but
    // a null pointer there.
    engine->AddCallbackObject(callbackObj, nullptr);
}
void SimulationFace::RemoveCallbackObject(ruravi::REBOSimulationCallback* callbackObj) {
    engine->RemoveCallbackObject(callbackObj);
}
ruravi::REBOReturn_t SimulationFace::GetTargetInfos(uint32_t startIndex, uint32_t desiredCount,
                                                    ruravi::REBOTargetInfo_t* infos, uint32_t* actualCount) {
    return engine->GetTargetInfos(startIndex, desiredCount, infos, actualCount);
}
ruravi::CAInterface* SimulationFace::GetTarget(uint32_t id) {
    return engine->GetTarget(id);
}

ruravi::CAInterface* BrokerFace::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return engine->ObtainInterface(ifName, minRev, actualRev);
}
void BrokerFace::Release() {
    // Goes to releaseBroker() and not to Release(), so letting go of the broker and releasing the
    // simulation take separate paths in the engine.
    engine->releaseBroker();
}
ruravi::REBOReturn_t BrokerFace::GetSimulationFactories(uint32_t startIndex, uint32_t desiredCount,
                                                        ruravi::REBOSimulationFactory_t* factories,
                                                        uint32_t* actualCount) {
    return engine->GetSimulationFactories(startIndex, desiredCount, factories, actualCount);
}
ruravi::REBOReturn_t BrokerFace::GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount,
                                                    ruravi::REBOSimulationInfo_t* infos,
                                                    uint32_t* actualCount) {
    return engine->GetSimulationInfos(startIndex, desiredCount, infos, actualCount);
}
ruravi::REBOSimulation* BrokerFace::SelectSimulation(uint32_t simulationId,
                                                     ruravi::REBOErrorCallback* errorCallback,
                                                     ruravi::REBOSimulationCallback* simulationCallback,
                                                     const char* enableFlags) {
    return engine->SelectSimulation(simulationId, errorCallback, simulationCallback, enableFlags);
}

// Both faces point back at the same engine and hold no state for a call of their own, so a
// debugger sees the same simulation through either.
RunControlState::RunControlState(SimulationEngine* engine) : simulation(engine), broker(engine) {}

// --- set-up -------------------------------------------------------------------------------------

void SimulationEngine::initRunControl() {
    // The state has to exist first: the registry and the peer ports below are given addresses of
    // its members, and bindMethods() reaches through it. The ports are bound before they are
    // published, so a peer that finds one can call it at once.
    m_runControl = std::make_shared<RunControlState>(this);
    m_reboSimulationInterfaceRegistry.RegisterInterface("ruravi.REBOSimulation2", 0,
                                                        &m_runControl->simulation);
    m_reboSimulationInterfaceRegistry.RegisterInterface("ruravi.REBOBroker2", 0, &m_runControl->broker);
    initStopMode();
    bindMethods();
    publishPeerPort("reboExec", &m_runControl->reboExec);
    publishPeerPort("simExec", &m_runControl->simExec);
}

// Ends both watchdog threads and waits for them. Calling it without a state, or a second time,
// does no harm, because the running flag is taken by exchange and each thread is joined only while
// joinable.
void SimulationEngine::endRunControl() {
    if (!m_runControl) return;
    RunControlState& state = *m_runControl;
    // The flag falls before startEvent is raised, so a thread woken from its first wait sees it
    // and leaves. A thread inside the timed wait does not react to startEvent; it ends when
    // resetEvent comes or its period runs out, and the join below waits for that.
    if (m_stopTimeoutThreadRunning.exchange(false)) {
        {
            std::lock_guard<std::mutex> lock(state.eventMutex);
            state.startEvent = true;
        }
        state.eventCondition.notify_all();
    }
    // A std::thread destroyed while still joinable terminates the program, so the join has to come
    // before the state goes away.
    if (state.stopThread.joinable()) state.stopThread.join();
    // A watchdog still watching limits must not outlive the engine.
    {
        std::lock_guard<std::mutex> lock(state.limitMutex);
        state.limitEvent = true;
    }
    state.limitCondition.notify_all();
    if (state.limitThread.joinable()) state.limitThread.join();
}

void SimulationEngine::initStopMode() {
    m_stopMode = SCX_STOP_ALL_DEBUGGABLE;
    // Only the presence of the variable is asked for; its value is not looked at here.
    if (VLEnvironmentVariables::is_env_present("XN_SCX_DEBUG_ONE")) {
        m_stopMode = SCX_STOP_ONE_DEBUGGABLE;
        ENGINE_TRACE("Using stop_mode=SCX_STOP_ONE_DEBUGGABLE.");
    } else {
        ENGINE_TRACE("Using stop_mode=SCX_STOP_ALL_DEBUGGABLE.");
    }
    // Makes the first requestStop() go to all running targets whatever the mode. Once that has
    // succeeded, m_stopMode takes its place and decides whether later requests do the same.
    m_stopAllPending = 1;
}

// Ties the ports to this engine's methods. The bindings carry the engine's address, so the ports
// may only be called while the engine lives. The stop behaviours of both ports end in
// requestStop(nullptr), which names no single target.
void SimulationEngine::bindMethods() {
    ENGINE_TRACE("bindMethods()");
    using vk::BehaviourBinding;
    vk::REBOExecutionControlProtocolVortak& rebo = m_runControl->reboExec;
    rebo.run.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortRun));
    rebo.runStep.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortRunStep));
    rebo.stepEnded.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortStepEnded));
    rebo.stepCycle.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortStepCycle));
    rebo.stop.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortStop));
    rebo.reset.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortReset));
    rebo.getSystemProperty.addBehaviour(
        BehaviourBinding(this, &SimulationEngine::reboExecPortGetSystemProperty));
    rebo.getTargetInfo.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortGetTargetInfo));
    rebo.getExecMode.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortGetExecMode));
    rebo.lockSimState.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortLockSimState));
    rebo.releaseSimState.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortReleaseSimState));
    rebo.runRunnable.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortRunRunnable));
    rebo.getProxyingOK.addBehaviour(BehaviourBinding(this, &SimulationEngine::reboExecPortGetProxyingOK));
    vk::SimExecutionControlProtocolVortak& sim = m_runControl->simExec;
    sim.stop.addBehaviour(BehaviourBinding(this, &SimulationEngine::simExecPortStop));
    sim.stopAndFatalError.addBehaviour(
        BehaviourBinding(this, &SimulationEngine::simExecPortStopAndFatalError));
    sim.simShutdown.addBehaviour(BehaviourBinding(this, &SimulationEngine::simExecPortSimShutdown));
    sim.simMessage.addBehaviour(BehaviourBinding(this, &SimulationEngine::simExecPortSimMessage));
    sim.simKilled.addBehaviour(BehaviourBinding(this, &SimulationEngine::simExecPortSimKilled));
    sim.getGlobalInterface.addBehaviour(
        BehaviourBinding(this, &SimulationEngine::simExecPortGetGlobalInterface));
}

vk::REBOExecutionControlProtocolVortak& SimulationEngine::reboExecPort() {
    return m_runControl->reboExec;
}

vk::SimExecutionControlProtocolVortak& SimulationEngine::simExecPort() {
    return m_runControl->simExec;
}

// --- control targets ----------------------------------------------------------------------------
// The tables are shared with the stop watchdog; targets are called with the lock released, since a
// target may report back (controlTargetHalted) from inside its own call.

void SimulationEngine::registerControlTarget(ControlTarget* target, const std::string& instanceName) {
    if (!target) return;
    RunControlState& state = *m_runControl;
    bool first = false;
    {
        std::unique_lock<std::mutex> lock(state.targetMutex);
        // The lock is dropped before reporting, so a report handler that comes back to the target
        // tables does not block on a mutex its own thread holds.
        if (state.targetStates.count(target) || state.targetNames.count(target)) {
            lock.unlock();
            scx_get_report_handler()->report_warning(instanceName.c_str(), kEngineFile, __LINE__, "%s",
                                                     "control target already registered");
            return;
        }
        // The vector keeps the order of registration, which is the order in which targets are
        // later called and listed. The three tables are changed together under the lock and must
        // name the same targets.
        state.targetOrder.push_back(target);
        // A new target counts as running, so the next stop of all targets asks it too.
        state.targetStates[target] = CONTROL_TARGET_RUNNING;
        state.targetNames[target] = instanceName;
        // This is only a first look. The exchange below decides, so of two targets registered at
        // the same time just one starts the watchdog, and the flag is already set when the thread
        // first tests it.
        first = !m_stopTimeoutThreadRunning;
    }
    ENGINE_TRACE("registerControlTarget(%p): instanceName='%s'", static_cast<void*>(target),
              instanceName.c_str());
    if (first && !m_stopTimeoutThreadRunning.exchange(true)) initializeStopTimeoutThread();
}

// Drops the target from all three tables at once; an unknown or null target is ignored. The tables
// do not own targets, and a loop may still be working through a list taken earlier, so a target
// has to stay alive until such a loop is done.
void SimulationEngine::unregisterControlTarget(ControlTarget* target) {
    RunControlState& state = *m_runControl;
    std::lock_guard<std::mutex> lock(state.targetMutex);
    if (!state.targetStates.count(target)) return;
    state.targetStates.erase(target);
    state.targetNames.erase(target);
    state.targetOrder.erase(std::remove(state.targetOrder.begin(), state.targetOrder.end(), target),
                            state.targetOrder.end());
}

int32_t SimulationEngine::controlTargetState(ControlTarget* target) {
    RunControlState& state = *m_runControl;
    std::lock_guard<std::mutex> lock(state.targetMutex);
    auto found = state.targetStates.find(target);
    return found == state.targetStates.end() ? CONTROL_TARGET_UNKNOWN : found->second;
}

// Changes known targets only. A target that unregistered itself during its own call is therefore
// not brought back by the state written after that call.
void RunControlState::setState(ControlTarget* target, int32_t value) {
    std::lock_guard<std::mutex> lock(targetMutex);
    auto found = targetStates.find(target);
    if (found != targetStates.end()) found->second = value;
}

// Returns a copy, so the name stays usable after the lock is released and even after the target is
// unregistered. An unknown target gives an empty name.
std::string RunControlState::nameOf(ControlTarget* target) {
    std::lock_guard<std::mutex> lock(targetMutex);
    auto found = targetNames.find(target);
    return found == targetNames.end() ? std::string() : found->second;
}

// CONTROL_TARGET_UNKNOWN serves as "any state" here, since no registered target is entered with
// it. The result is a snapshot in registration order, which lets callers call the targets without
// holding targetMutex.
std::vector<ControlTarget*> RunControlState::targetsInState(int32_t wanted) {
    std::lock_guard<std::mutex> lock(targetMutex);
    std::vector<ControlTarget*> targets;
    for (ControlTarget* target : targetOrder)
        if (wanted == CONTROL_TARGET_UNKNOWN || targetStates[target] == wanted) targets.push_back(target);
    return targets;
}

void SimulationEngine::controlTargetHalted(ControlTarget* target, bool atDebug) {
    if (!target) return;
    const std::string name = m_runControl->nameOf(target);
    ENGINE_TRACE("controlTargetHalted(%p): instanceName='%s'at_debug = %s", static_cast<void*>(target),
              name.c_str(), yesNo(atDebug, "true", "false"));
    // The reported state is taken over even when it disagrees with is_debuggable(); the mismatch
    // is only reported. A target that is HALTED rather than AT_DEBUG is not asked by
    // stopAllAtDebug(), does not count as stopped in isControlTargetStopped(), and is named in the
    // watchdog's warning.
    m_runControl->setState(target, atDebug ? CONTROL_TARGET_AT_DEBUG : CONTROL_TARGET_HALTED);
    if (atDebug != target->is_debuggable())
        scx_get_report_handler()->report_verbose(kTraceVerbosity, "load application failed", kEngineFile, __LINE__,
                                                 "%s: controlTargetHalted(at_debug=%s) does mot match "
                                                 "is_debuggable(), could be a model state machine issue?",
                                                 name.c_str(), yesNo(atDebug, "true", "false"));
}

// Mind the opposite senses: debug_stop() returns true while the target still has to run on to a
// debug point, whereas this method returns true once it is stopped. A null target counts as
// stopped. The stop timer is not touched here.
bool SimulationEngine::stopControlTarget(ControlTarget* target) {
    if (!target) return true;
    if (target->debug_stop()) {
        m_runControl->setState(target, CONTROL_TARGET_RUNNING);
        return false;
    }
    m_runControl->setState(target, CONTROL_TARGET_AT_DEBUG);
    return true;
}

// An unregistered target counts as stopped, so nobody waits for one that is gone. A HALTED target
// does not.
bool SimulationEngine::isControlTargetStopped(ControlTarget* target) {
    const int32_t state = controlTargetState(target);
    return state == CONTROL_TARGET_UNKNOWN || state == CONTROL_TARGET_AT_DEBUG;
}

// Lets all registered targets go: stepTarget steps by count, the others run. Without a stepTarget
// all of them run, because a null pointer is never registered.
bool SimulationEngine::broadcastRunOrStep(ControlTarget* stepTarget, uint32_t count) {
    bool accepted = false;
    for (ControlTarget* target : m_runControl->targetsInState(CONTROL_TARGET_UNKNOWN)) {
        const bool ok = target == stepTarget ? target->step(count) : target->run();
        // A target that refuses keeps its former state, so one that was at debug is not asked to
        // stop again later.
        if (!ok) continue;
        accepted = true;
        m_runControl->setState(target, CONTROL_TARGET_RUNNING);
        ENGINE_TRACE("broadcastRunOrStep: target(%p,%s') running/stepping", static_cast<void*>(target),
                  m_runControl->nameOf(target).c_str());
    }
    // With subsystems present the request succeeds even if no target accepted. The controller
    // below is run whatever the result is.
    const bool result = accepted || !m_subsystems.empty();
    // A step is put under the watchdog, which suspends the simulation if the step takes longer
    // than the time-out. A plain run has no such limit and ends a period that may still be open.
    if (stepTarget)
        startStopTimer();
    else
        resetStopTimer();
    if (m_controller) m_controller->run();
    return result;
}

// Asks the running targets only, and carries on after one that needs more time, so a single pass
// reaches them all. With three running targets of which the second returns true, the first and
// third become AT_DEBUG and the result is false; the next call asks just the second.
bool SimulationEngine::stopAllAtDebug() {
    bool result = true;
    for (ControlTarget* target : m_runControl->targetsInState(CONTROL_TARGET_RUNNING)) {
        const std::string name = m_runControl->nameOf(target);
        ENGINE_TRACE("stopAllAtDebug(): calling target (%p:'%s')::debug_stop().", static_cast<void*>(target),
                  name.c_str());
        if (target->debug_stop()) {
            result = false;
            continue;
        }
        m_runControl->setState(target, CONTROL_TARGET_AT_DEBUG);
        ENGINE_TRACE("stopAllAtDebug(): target (%p:'%s') stopped.", static_cast<void*>(target), name.c_str());
    }
    return result;
}

// Brings the targets to a debug point first and stops the controller only after that. False means
// that some target still has to run on: the controller is left running and the watchdog is
// started, which stops it should the targets not get there in time.
bool SimulationEngine::requestStop(ControlTarget* target) {
    if (m_stopAllPending) {
        if (!stopAllAtDebug()) {
            startStopTimer();
            return false;
        }
        // A mode of zero sends later requests to the branch for a single target; any other value
        // keeps them going to all. Reached only after a full stop, so an incomplete one is tried
        // again with all the targets that still run.
        m_stopAllPending = m_stopMode;
    } else if (target) {
        if (target->debug_stop()) {
            m_runControl->setState(target, CONTROL_TARGET_RUNNING);
            startStopTimer();
            return false;
        }
        m_runControl->setState(target, CONTROL_TARGET_AT_DEBUG);
    }
    resetStopTimer();
    // Set only while the simulation runs, and ahead of stop(): notify_stopped() clears the flag,
    // and a store made after the stop could outlast it.
    if (m_controller && m_controller->status()) m_stopRequested.store(true);
    if (m_controller) m_controller->stop();
    return true;
}

// --- the stop watchdog --------------------------------------------------------------------------

void SimulationEngine::initializeStopTimeoutThread() {
    std::string text = "3";
    VLEnvironmentVariables::try_get_env("XN_SCX_STOP_TIMEOUT_SEC", text);
    double seconds = 3.0;
    if (!parseStopTimeout(text, seconds)) {
        // A bad value in the environment must not take a model's construction down with it.
        scx_get_report_handler()->report_warning(
            "stop timeout", kEngineFile, __LINE__,
            "XN_SCX_STOP_TIMEOUT_SEC='%s' is not a number of seconds; using 3", text.c_str());
        seconds = 3.0;
    }
    // Zero and negative values end up here too and give 1000 ms.
    if (seconds < 1.0) {
        ENGINE_TRACE("initializeStopTimeoutThread():XN_SCX_STOP_TIMEOUT_SEC=%s ignored.Minimum timeout=1",
                  text.c_str());
        m_stopTimeoutMs = 1000;
    } else {
        // 2.5 gives 2500. 5000000 seconds would be 5000000000 ms, which does not fit 32 bits, and
        // converting such a double is undefined, so it is held at 4294967295.
        m_stopTimeoutMs =
            seconds * 1000.0 >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(seconds * 1000.0);
    }
    // Started last, because the thread reads m_stopTimeoutMs without a lock.
    m_runControl->stopThread = std::thread([this] { threadStopTimeout(); });
}

// Each round waits without limit for startEvent, then for at most the time-out for resetEvent. A
// reset ends the round quietly; a period that runs out warns and stops the controller. Both waits
// share one condition variable, so the predicates decide which wake-up counts.
void SimulationEngine::threadStopTimeout() {
    RunControlState& state = *m_runControl;
    ENGINE_TRACE("threadStopTimeout()");
    while (m_stopTimeoutThreadRunning) {
        {
            std::unique_lock<std::mutex> lock(state.eventMutex);
            state.eventCondition.wait(lock, [&] { return state.startEvent; });
            state.startEvent = false;
        }
        // endRunControl() raises the same startEvent to get the thread out of its wait, so the
        // flag tells an ending from a real start.
        if (!m_stopTimeoutThreadRunning) break;
        ENGINE_TRACE("threadStopTimeout(): TimedWait for reset_event");
        bool signalled = false;
        {
            std::unique_lock<std::mutex> lock(state.eventMutex);
            // Returns the predicate's value, so a reset that came between the two waits is still
            // seen and ends the period at once.
            signalled = state.eventCondition.wait_for(lock, std::chrono::milliseconds(m_stopTimeoutMs),
                                                      [&] { return state.resetEvent; });
            if (signalled) state.resetEvent = false;
            // This period is over; cleared under the lock that starting one takes, so a start made
            // before this thread first ran is never lost.
            m_stopTimerStarted = false;
        }
        if (signalled) {
            ENGINE_TRACE("threadStopTimeout(): reset_event received; cleared");
            continue;
        }
        if (!m_stopTimeoutThreadRunning) break;
        std::string text = "Simulation suspended before these target(s) could reach debug point: ";
        {
            std::lock_guard<std::mutex> lock(state.targetMutex);
            // Any target that is not AT_DEBUG is named, HALTED ones included. eventMutex is
            // already free here, so the two locks are not held together.
            for (ControlTarget* target : state.targetOrder)
                if (state.targetStates[target] != CONTROL_TARGET_AT_DEBUG)
                    text += state.targetNames[target] + ";";
        }
        scx_get_report_handler()->report_warning("stop at a debug point failed", kEngineFile, __LINE__, "%s",
                                                 text.c_str());
        // The controller hands the kernel stop to the simulation thread.
        if (m_controller) m_controller->stop();
    }
    ENGINE_TRACE("Quiting threadStopTimeout.");
}

void SimulationEngine::startStopTimer() {
    RunControlState& state = *m_runControl;
    {
        std::lock_guard<std::mutex> lock(state.eventMutex);
        // A start during an open period changes nothing: repeated stop requests do not push the
        // deadline back.
        if (m_stopTimerStarted) return;
        // A reset made while no period was open leaves resetEvent set. Without clearing it the new
        // period would be over as soon as it began.
        state.resetEvent = false;
        state.startEvent = true;
        m_stopTimerStarted = true;
    }
    ENGINE_TRACE("startStopTimer():clear reset_event; set start_event");
    state.eventCondition.notify_all();
}

// May be called with no period open; the event then stays set until the next start clears it.
void SimulationEngine::resetStopTimer() {
    ENGINE_TRACE("resetStopTimer():set reset_event");
    RunControlState& state = *m_runControl;
    {
        std::lock_guard<std::mutex> lock(state.eventMutex);
        state.resetEvent = true;
    }
    state.eventCondition.notify_all();
}

// --- the execution ports ------------------------------------------------------------------------

void RunControlState::runAsked() {
    std::lock_guard<std::mutex> lock(stepMutex);
    // Without a step on its way there is nothing to remember, as the caller starts the run itself.
    // With one, the stop that ends the step would swallow the run, so notify_stopped() picks this
    // flag up and runs again.
    if (stepRun != StepRun::None) runAfterStep = true;
}

// Returns OK even if no target accepted the run; the result of the broadcast is not passed on.
ruravi::REBOReturn_t SimulationEngine::reboExecPortRun() {
    ENGINE_TRACE("reboExecPortRun()");
    m_runControl->runAsked();
    broadcastRunOrStep();
    return ruravi::REBO_STATUS_OK;
}

// Nothing that broadcastRunOrStep() calls on this thread may take stepMutex, because std::mutex
// cannot be locked twice by one thread.
ruravi::REBOReturn_t SimulationEngine::reboExecPortRunStep() {
    ENGINE_TRACE("reboExecPortRunStep()");
    RunControlState& state = *m_runControl;
    // Held while the run is asked for: a stop that comes meanwhile sees either no step or its run.
    std::lock_guard<std::mutex> lock(state.stepMutex);
    state.stepRun = RunControlState::StepRun::Asked;
    ++state.stepsOnTheirWay;
    broadcastRunOrStep();
    return ruravi::REBO_STATUS_OK;
}

// Returns true when the last step is over and a stop has been asked for, which does not mean that
// the targets have reached a debug point. With two cores stepping, the first call takes the count
// from 2 to 1 and returns false; the second sets it to 0 and asks for the stop.
bool SimulationEngine::reboExecPortStepEnded() {
    {
        RunControlState& state = *m_runControl;
        std::lock_guard<std::mutex> lock(state.stepMutex);
        // Steps of several cores asked for before their run began share it: each core runs its
        // instruction, and the simulation stops at the end of the last.
        if (state.stepsOnTheirWay > 1) {
            --state.stepsOnTheirWay;
            return false;
        }
        state.stepsOnTheirWay = 0;
    }
    requestStop(nullptr);
    return true;
}

// Runs the controller directly, without calling run() on the targets or touching the stop timer as
// reboExecPortRun() does.
void SimulationEngine::debuggerRun() {
    m_runControl->runAsked();
    if (m_controller) m_controller->run();
}

// The caller must hold stepMutex. True tells it to have the waiting steps cancelled, which is left
// to cancelCalledOffSteps() after the lock is released.
bool SimulationEngine::stepCalledOffByStop() {
    RunControlState& state = *m_runControl;
    // A stop also takes back a run that was asked for during the step; otherwise the simulation
    // would go on right after it.
    state.runAfterStep = false;
    // A step's run that has not begun and is not running now was called off: the step never ran.
    if (state.stepRun != RunControlState::StepRun::Asked || (m_controller && m_controller->status())) return false;
    state.stepRun = RunControlState::StepRun::None;
    state.stepsOnTheirWay = 0;
    state.stepCalledOff.store(true);
    return true;
}

void SimulationEngine::debuggerStop() {
    bool calledOff = false;
    {
        std::lock_guard<std::mutex> lock(m_runControl->stepMutex);
        // The controller is stopped before the step is looked at, both under one lock, so no new
        // step can slip in between and be taken for one this stop called off.
        if (m_controller) m_controller->stop();
        calledOff = stepCalledOffByStop();
    }
    // The simulation thread cancels it before it serves more work or runs again.
    if (calledOff && m_controller) m_controller->wake_up();
}

void SimulationEngine::cancelCalledOffSteps() {
    // The exchange makes one caller do the cancelling, even if the stop port and the start of a
    // run both come here.
    if (!m_runControl->stepCalledOff.exchange(false)) return;
    if (!m_runControl->reboExec.callbackCancelSteps.isUnbound()) m_runControl->reboExec.callbackCancelSteps();
}

ruravi::REBOReturn_t SimulationEngine::reboExecPortStepCycle(uint64_t) {
    ENGINE_TRACE("reboExecPortStepCycle()");
    return ruravi::REBO_STATUS_CmdNotSupported;
}

ruravi::REBOReturn_t SimulationEngine::reboExecPortStop() {
    ENGINE_TRACE("reboExecPortStop()");
    bool calledOff = false;
    {
        std::lock_guard<std::mutex> lock(m_runControl->stepMutex);
        requestStop(nullptr);
        calledOff = stepCalledOffByStop();
    }
    // From here on stepMutex is free, so a debugger told of the cancelled step can ask for a new
    // one straight away. The callback is run on a thread that may touch the models; any other
    // thread wakes the controller instead.
    if (!calledOff) return ruravi::REBO_STATUS_OK;
    if (isSynchronousThread())
        cancelCalledOffSteps();
    else if (m_controller)
        m_controller->wake_up();
    return ruravi::REBO_STATUS_OK;
}

// Accepts level 0 only, and only while the simulation stands still. The reset is done through the
// event queue: OK means it was queued, and in the threaded case it may not have happened yet.
ruravi::REBOReturn_t SimulationEngine::reboExecPortReset(uint32_t level) {
    ENGINE_TRACE("reboExecPortReset(level=%u)", level);
    if (level != 0) return ruravi::REBO_STATUS_IllegalArgument;
    if ((m_controller && m_controller->status()) || m_pluginsReleased || m_shutdown)
        return ruravi::REBO_STATUS_TargetBusy;
    auto* event = new ResetREBOEvent(this);
    {
        std::lock_guard<std::mutex> lock(m_monitorMutex);
        // Refuses when marshalling is off and m_debugReady is set. The event belongs to this
        // method until the queue takes it, so both refusals delete it.
        if (!(m_marshallingEnabled || !m_debugReady)) {
            delete event;
            return ruravi::REBO_STATUS_TargetBusy;
        }
        if (m_asyncEvents.push(FairEventQueue::kLocal, event) != FairEventQueue::Push::Queued) {
            delete event;
            return ruravi::REBO_STATUS_TargetBusy;
        }
    }
    // With a single thread nobody else would serve the queue, so the event is processed here,
    // after m_monitorMutex has been released.
    if (m_singleThreaded) {
        processDebug();
    } else {
        m_monitorCondition.notify_all();
        // A stopped simulation thread waits in the controller: wake it to run the reset.
        if (m_scheduler) m_scheduler->addCallback(&m_schedulerCallback);
        if (m_controller) m_controller->wake_up();
    }
    return ruravi::REBO_STATUS_OK;
}

std::string SimulationEngine::reboExecPortGetSystemProperty(const std::string&) {
    return std::string();
}

// Goes from the interface to the target's name and from the name to its info. A gap at either step
// is reported as an illegal argument, and *info is then left as it was.
ruravi::REBOReturn_t SimulationEngine::reboExecPortGetTargetInfo(ruravi::REBO* rebo,
                                                                 ruravi::REBOTargetInfo_t* info) {
    ENGINE_TRACE("reboExecPortGetTargetInfo(rebo=%p, targetInfo=%p)", static_cast<void*>(rebo),
              static_cast<void*>(info));
    if (!rebo || !info) return ruravi::REBO_STATUS_IllegalArgument;
    auto name = m_targetNamesByInterface.find(rebo);
    if (name == m_targetNamesByInterface.end()) return ruravi::REBO_STATUS_IllegalArgument;
    auto found = m_targetInfosByName.find(name->second);
    if (found == m_targetInfosByName.end() || !found->second) return ruravi::REBO_STATUS_IllegalArgument;
    *info = *found->second;
    return ruravi::REBO_STATUS_OK;
}

uint32_t SimulationEngine::reboExecPortGetExecMode() {
    return m_controller && m_controller->status() ? 1 : 0;
}

void* SimulationEngine::reboExecPortLockSimState() {
    return nullptr;
}

void SimulationEngine::reboExecPortReleaseSimState(void*) {}

ruravi::REBOReturn_t SimulationEngine::reboExecPortRunRunnable(vk::Runnable& runnable) {
    if (!m_marshallingEnabled) {
        const char* typeName = typeid(runnable).name();
        // Some C++ runtimes put a '*' before the name as a mark; it is not part of the type's
        // name.
        if (*typeName == '*') ++typeName;
        ENGINE_TRACE("reboExecPortRunRunnable(%s)", typeName);
        if (m_controller && m_controller->status()) return ruravi::REBO_STATUS_TargetBusy;
    }
    if (m_pluginsReleased || m_shutdown) return ruravi::REBO_STATUS_TargetBusy;
    {
        std::unique_lock<std::mutex> lock(m_monitorMutex);
        if (m_marshallingEnabled) {
            // Only a thread that may touch the models runs the work itself; any other thread hands it
            // to the simulation thread, even while the simulation is stopped.
            if (isSynchronousThread() && !(m_controller && m_controller->status())) {
                // Released before the work runs, so the work may itself use what m_monitorMutex
                // guards.
                lock.unlock();
                runnable.run();
                return ruravi::REBO_STATUS_OK;
            }
        } else if (m_debugReady || m_pluginsReleased || m_shutdown) {
            // The flags are tested again because they may have changed between the first test and
            // taking the lock. Without marshalling, work is handed on only as long as m_debugReady
            // is not set.
            return ruravi::REBO_STATUS_TargetBusy;
        }
    }
    return runRunnableOnSimulationThread(runnable);
}

// Says whether work may be handed to the simulation thread. A synchronous thread gets false
// because it can do the work itself. After a release or shutdown the first test no longer applies
// and the thread alone decides.
bool SimulationEngine::reboExecPortGetProxyingOK() {
    if (!m_marshallingEnabled && m_debugReady && !m_pluginsReleased && !m_shutdown) return false;
    if (isSynchronousThread()) return false;
    return true;
}

void SimulationEngine::simExecPortStop() {
    ENGINE_TRACE("simExecPortStop()");
    requestStop(nullptr);
}

void SimulationEngine::simExecPortStopAndFatalError(const std::string& message) {
    ENGINE_TRACE("simExecPortStop()");
    // The stop is asked for ahead of the report, so it is in place even if a fatal report does not
    // return here.
    requestStop(nullptr);
    scx_get_report_handler()->report_fatal(m_name.c_str(), kEngineFile, __LINE__, "%s", message.c_str());
}

ruravi::CAInterface* SimulationEngine::simExecPortGetGlobalInterface() {
    return m_simulationContext.getGlobalInterface();
}

// Records a hit for a later stop to report. The target is asked for the breakpoint's address
// before the list is locked; if it is unknown or the read fails, hasAddress stays false and the
// hit is kept without one.
void SimulationEngine::breakpointHit(const std::string& instance, uint32_t bptNumber) {
    BreakpointHit hit{instance, bptNumber, false, 0};
    auto found = m_targets.find(instance);
    if (ruravi::REBO* target = found == m_targets.end() ? nullptr : reboOf(found->second)) {
        ruravi::REBOBptRequest_t request;
        std::memset(&request, 0, sizeof request);
        hit.hasAddress = target->REBOBptRead(bptNumber, &request) == ruravi::REBO_STATUS_OK;
        hit.address = request.address.location.addr;
    }
    {
        std::lock_guard<std::mutex> lock(m_breakpointHitsMutex);
        m_breakpointHits.push_back(hit);
    }
    // Raised after the hit is in the list, so a stop that sees the flag also finds the hit.
    m_breakpointStop.store(true);
}

std::vector<std::string> SimulationEngine::breakpointHitLines() const {
    std::lock_guard<std::mutex> lock(m_breakpointHitsMutex);
    std::vector<std::string> lines;
    for (const BreakpointHit& hit : m_breakpointHits) {
        std::string name;
        // The name comes from the breakpoints set by name, matched on instance and address. If
        // several match, the last one is used; a hit without an address gets no name.
        for (const BreakpointSet& set : m_breakpointsSet)
            if (hit.hasAddress && set.instance == hit.instance && set.address == hit.address) name = " (" + set.name + ")";
        char at[40] = "";
        // An address of 0x8000 gives " at 0x0000000000008000", 22 characters and the terminator,
        // which fits the 40 bytes.
        if (hit.hasAddress) std::snprintf(at, sizeof at, " at 0x%016lx", static_cast<unsigned long>(hit.address));
        lines.push_back("breakpoint " + std::to_string(hit.id) + name + " hit on " + debuggerInstanceName(hit.instance) +
                        at + ": no debugger is attached, the run ends here");
    }
    return lines;
}

void SimulationEngine::notify_running() {
    ENGINE_TRACE("notify_running()");
    // What the last stop left behind is cleared as the next run begins, not at the stop itself, so
    // the breakpoint hits can still be read while the simulation stands.
    m_stopRequested.store(false);
    m_breakpointStop.store(false);
    m_stoppedAtBreakpoint.store(false);
    {
        std::lock_guard<std::mutex> lock(m_breakpointHitsMutex);
        m_breakpointHits.clear();
    }
    {
        RunControlState& state = *m_runControl;
        std::lock_guard<std::mutex> lock(state.stepMutex);
        // From now on a stop no longer calls the step off: stepCalledOffByStop() wants Asked, and
        // a step that has begun is ended by notify_stopped().
        if (state.stepRun == RunControlState::StepRun::Asked) state.stepRun = RunControlState::StepRun::Running;
    }
    // A step whose run a stop called off must not catch this run's first instruction.
    cancelCalledOffSteps();
    if (!m_runControl->reboExec.callbackModeChangeRun.isUnbound())
        m_runControl->reboExec.callbackModeChangeRun();
    notifySimulationTimeEvent();
    // Work held back behind the run is taken in the running simulation's next share.
    if (m_scheduler && queuedAsyncEvents()) m_scheduler->addCallback(&m_schedulerCallback);
}

void SimulationEngine::notify_stopped() {
    ENGINE_TRACE("notify_stopped()");
    m_stopRequested.store(false);
    vk::REBOExecutionControlProtocolVortak& exec = m_runControl->reboExec;
    bool runAfterStep = false;
    {
        RunControlState& state = *m_runControl;
        std::lock_guard<std::mutex> lock(state.stepMutex);
        // All the step state is reset under one lock. The called-off mark can go as well, since
        // the cancel callback below covers such steps; left set, it would cancel steps again at
        // the next run.
        state.stepRun = RunControlState::StepRun::None;
        state.stepsOnTheirWay = 0;
        runAfterStep = std::exchange(state.runAfterStep, false);
        state.stepCalledOff.store(false);
    }
    // No step outlives a stop: one that a stop cut off before its instruction is over (cancelled).
    if (!exec.callbackCancelSteps.isUnbound()) exec.callbackCancelSteps();
    // The targets whose breakpoints stopped the simulation told their debuggers of each hit; every
    // target tells its debuggers of the stop.
    const bool atBreakpoint = m_breakpointStop.exchange(false);
    m_stoppedAtBreakpoint.store(atBreakpoint);
    if (!exec.callbackModeChangeStop.isUnbound()) exec.callbackModeChangeStop();
    notifySimulationTimeEvent(atBreakpoint);
    // A run answered while the step was on its way: the simulation goes on once the stop is told.
    if (runAfterStep && m_controller) {
        m_controller->run();
        // Leaves before the end-of-run handling below, which would otherwise shut down a
        // simulation that has just been set running.
        return;
    }
    if (m_debugEnabled) return;
    // While a debugger is attached, or debugging is enabled, a stop is only a pause. What follows
    // is for a run nobody is watching, where a stop is the end.
    if (debuggerCount() != 0) return;
    // A breakpoint that nobody takes ends the run, and says so: a test stopped there did not pass.
    if (atBreakpoint) {
        // Flushed first so that buffered output printed before the hit also appears before the
        // message on stderr.
        std::fflush(stdout);
        for (const std::string& line : breakpointHitLines())
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        ++m_errorCount;
    } else if (m_cycleLimit != 0 && !nothing_left_to_happen()) {
        // A run that stopped with nothing left to happen did not reach its cycle limit.
        scx_get_report_handler()->report_info("Simulation is stopping. Reason", kEngineFile, __LINE__, "%s",
                                              "Cycle limit has been exceeded.");
    }
    if (!m_shutdown) shutdown();
}

// --- the first run with a cycle limit -----------------------------------------------------------

void SimulationEngine::singleStepCycles() {
    // Turns the cycle limit into one long step of a core. The first target that executes software
    // is taken and the search ends there, even if that target has no REBO interface; the run then
    // goes on without a limit.
    ruravi::REBO* rebo = nullptr;
    for (ruravi::REBOTargetInfo_t* info : m_targetInfos) {
        if (!info->executesSoftware) continue;
        // The name sits in an array of fixed size, and strnlen() keeps the read inside it should
        // no terminator be there.
        const std::string name(info->instanceName, strnlen(info->instanceName, sizeof info->instanceName));
        auto found = m_targets.find(name);
        if (found != m_targets.end() && found->second)
            rebo = static_cast<ruravi::REBO*>(found->second->ObtainInterface("ruravi.REBO2", 0, nullptr));
        break;
    }
    if (!rebo) {
        std::fputs("Warning: --cycle-limit: target not found.\n         simulation will run with unlimited "
                   "cycles.\n",
                   stderr);
        reboExecPortRun();
        return;
    }
    // REBOExecSingleStep() is given a 32-bit count, so a larger limit goes as text. 5000000000
    // becomes "Velora-Step64:5000000000", sent as 25 bytes with its terminator; 4294967295 still
    // takes the ordinary call below, where the cast loses nothing.
    if (m_cycleLimit > 4294967295ull) {
        const std::string command = "Velora-Step64:" + std::to_string(m_cycleLimit);
        const ruravi::REBOReturn_t status =
            rebo->REBOXfaceBypass(static_cast<uint32_t>(command.size() + 1), command.c_str(), 0, nullptr);
        if (status == ruravi::REBO_STATUS_OK) return;
        // This line only adds a reason; the general error after it is printed as well.
        if (status == 2) std::fputs("Model does not support cyclelimit >= 2^32.\n", stderr);
        std::fputs("Fatal Error: REBOXfaceBypass(..) returned error.\n", stderr);
        std::fflush(stderr);
        return;
    }
    if (rebo->REBOExecSingleStep(static_cast<uint32_t>(m_cycleLimit), 1, 0) != ruravi::REBO_STATUS_OK) {
        std::fputs("Fatal Error: REBOExecSingleStep(..) returned error.\n", stderr);
        std::fflush(stderr);
    }
}

} // namespace scx

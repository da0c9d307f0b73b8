// The engine's simulation-level faces: the broker a debugger contacts first, the connected
// simulation with its target list, the debuggers' callback registrations and the notices the
// "simExec" port sends them.

#include "scx/engine/engine_internal.h"
#include "scx/engine/run_control_state.h"

#include "framework/util/environment.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/host/report_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace scx {

using namespace engine_internal;

ruravi::REBOSimulation* SimulationEngine::reboSimulation() {
    return &m_runControl->simulation;
}

ruravi::REBOBroker* SimulationEngine::reboBroker() {
    return &m_runControl->broker;
}

ruravi::REBOReturn_t SimulationEngine::GetSimulationFactories(uint32_t, uint32_t,
                                                              ruravi::REBOSimulationFactory_t* factories,
                                                              uint32_t* actualCount) {
    ENGINE_TRACE("GetSimulationFactories()");
    return factories && actualCount ? ruravi::REBO_STATUS_CmdNotSupported
                                    : ruravi::REBO_STATUS_IllegalArgument;
}

ruravi::REBOReturn_t SimulationEngine::GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount,
                                                          ruravi::REBOSimulationInfo_t* infos,
                                                          uint32_t* actualCount) {
    ENGINE_TRACE("GetSimulationInfos()");
    if (!actualCount || desiredCount == 0 || !infos) return ruravi::REBO_STATUS_IllegalArgument;
    if (startIndex != 0) {
        *actualCount = 0;
        return ruravi::REBO_STATUS_OK;
    }
    infos[0].id = 0;
    copyField(infos[0].name, sizeof infos[0].name, m_name);
    copyField(infos[0].description, sizeof infos[0].description, m_name);
    *actualCount = 1;
    return ruravi::REBO_STATUS_OK;
}

ruravi::REBOSimulation* SimulationEngine::SelectSimulation(uint32_t simulationId,
                                                           ruravi::REBOErrorCallback* errorCallback,
                                                           ruravi::REBOSimulationCallback* simulationCallback,
                                                           const char* enableFlags) {
    ENGINE_TRACE("SelectSimulation(simulationId=%u)", simulationId);
    if (simulationId != 0) return nullptr;
    if (simulationCallback) AddCallbackObject(simulationCallback, enableFlags);
    if (errorCallback) AddErrorCallbackObject(errorCallback);
    {
        std::lock_guard<std::mutex> lock(m_runControl->debuggerMutex);
        ++m_runControl->debuggerCount;
    }
    return &m_runControl->simulation;
}

void SimulationEngine::releaseBroker() {
    ENGINE_TRACE("Release()");
    RunControlState& state = *m_runControl;
    {
        std::lock_guard<std::mutex> lock(state.callbackMutex);
        state.callbacks.clear();
    }
    {
        std::lock_guard<std::mutex> lock(state.errorCallbackMutex);
        state.errorCallbacks.clear();
    }
    std::lock_guard<std::mutex> lock(state.debuggerMutex);
    state.debuggerCount = 0;
}

void SimulationEngine::Release(bool shutdownRequested) {
    ENGINE_TRACE("Release(shutdown=%s)", shutdownRequested ? "true" : "false");
    bool othersRemain = false;
    {
        std::lock_guard<std::mutex> lock(m_runControl->debuggerMutex);
        int32_t& count = m_runControl->debuggerCount;
        othersRemain = count > 1;
        if (count > 0) --count;
        if (!othersRemain) othersRemain = !m_shutdownOnRelease;
    }
    if (othersRemain && !shutdownRequested) return;
    if (m_shutdown) return;
    shutdown();
}

int32_t SimulationEngine::debuggerCount() {
    std::lock_guard<std::mutex> lock(m_runControl->debuggerMutex);
    return m_runControl->debuggerCount;
}

void SimulationEngine::AddCallbackObject(ruravi::REBOSimulationCallback* callbackObj,
                                         const char* enableFlags) {
    ENGINE_TRACE("AddCallbackObject(callbackObj=%p, simCallbackEnableFlags=%p)",
               static_cast<void*>(callbackObj), static_cast<const void*>(enableFlags));
    CallbackRegistration registration{callbackObj, true, true, true};
    if (enableFlags) {
        registration.enableMessage = enableFlags[0] == 1;
        registration.enableShutdown = enableFlags[1] == 1;
        registration.enableKilled = enableFlags[2] == 1;
    }
    if (!callbackObj) return;
    std::lock_guard<std::mutex> lock(m_runControl->callbackMutex);
    m_runControl->callbacks.push_back(registration);
}

void SimulationEngine::RemoveCallbackObject(ruravi::REBOSimulationCallback* callbackObj) {
    ENGINE_TRACE("RemoveCallbackObject(callbackObj=%p)", static_cast<void*>(callbackObj));
    if (!callbackObj) return;
    std::lock_guard<std::mutex> lock(m_runControl->callbackMutex);
    auto& callbacks = m_runControl->callbacks;
    callbacks.erase(
        std::remove_if(callbacks.begin(), callbacks.end(),
                       [&](const CallbackRegistration& each) { return each.object == callbackObj; }),
        callbacks.end());
}

void SimulationEngine::AddErrorCallbackObject(ruravi::REBOErrorCallback* errorCallbackObj) {
    ENGINE_TRACE("AddErrorCallbackObject(errorCallbackObj=%p)", static_cast<void*>(errorCallbackObj));
    if (!errorCallbackObj) return;
    std::lock_guard<std::mutex> lock(m_runControl->errorCallbackMutex);
    m_runControl->errorCallbacks.push_back(errorCallbackObj);
}

void SimulationEngine::tellErrorCallbacks(const std::string& text) {
    std::vector<ruravi::REBOErrorCallback*> receivers;
    {
        std::lock_guard<std::mutex> lock(m_runControl->errorCallbackMutex);
        receivers = m_runControl->errorCallbacks;
    }
    for (ruravi::REBOErrorCallback* receiver : receivers)
        if (receiver) receiver->Error(2, 12, 0, text.c_str());
}

std::string SimulationEngine::debuggerInstanceName(const std::string& instanceName) const {
    if (!m_singleEVS) return instanceName;
    const size_t dot = instanceName.find('.');
    return dot == std::string::npos ? instanceName : instanceName.substr(dot + 1);
}

ruravi::REBOReturn_t SimulationEngine::GetTargetInfos(uint32_t startIndex, uint32_t desiredCount,
                                                      ruravi::REBOTargetInfo_t* infos,
                                                      uint32_t* actualCount) {
    ENGINE_TRACE("GetTargetInfos(desiredNumberOfTargetInfos=%u)", desiredCount);
    if (!infos || !actualCount) return ruravi::REBO_STATUS_IllegalArgument;
    uint32_t copied = 0;
    if (startIndex < m_targetInfos.size()) {
        auto it = m_targetInfos.begin();
        std::advance(it, startIndex);
        for (; it != m_targetInfos.end() && copied < desiredCount; ++it) {
            ruravi::REBOTargetInfo_t copy(**it);
            if (m_singleEVS)
                copyField(copy.instanceName, sizeof copy.instanceName,
                          debuggerInstanceName(textOf(copy.instanceName, sizeof copy.instanceName)));
            ENGINE_TRACE("GetTargetInfos(%p): instanceName='%s', id=%u, targetName='%s', executesSoftware=%s, "
                       "componentType='%s'",
                       static_cast<void*>(*it), copy.instanceName, copy.id, copy.targetName,
                       copy.executesSoftware ? "yes" : "no", copy.componentType);
            infos[copied++] = copy;
        }
    }
    *actualCount = copied;
    return ruravi::REBO_STATUS_OK;
}

ruravi::CAInterface* SimulationEngine::GetTarget(uint32_t id) {
    ENGINE_TRACE("GetTarget(id=%u)", id);
    auto name = m_targetNamesById.find(id);
    if (name == m_targetNamesById.end()) return nullptr;
    auto found = m_targets.find(name->second);
    return found == m_targets.end() ? nullptr : found->second;
}

void SimulationEngine::addSynchronousThread(pthread_t thread) {
    m_synchronousThreads.push_back(thread);
}

void SimulationEngine::simExecPortSimKilled() {
    std::vector<CallbackRegistration> moved;
    {
        std::lock_guard<std::mutex> lock(m_runControl->callbackMutex);
        moved.swap(m_runControl->callbacks);
    }
    for (const CallbackRegistration& each : moved)
        if (each.enableKilled) each.object->simKilled();
    if (!m_shutdown) shutdown();
}

void SimulationEngine::simExecPortSimShutdown() {
    std::vector<CallbackRegistration> copy;
    {
        std::lock_guard<std::mutex> lock(m_runControl->callbackMutex);
        copy = m_runControl->callbacks;
    }
    m_shutdownOnRelease = true;
    for (const CallbackRegistration& each : copy)
        if (each.enableShutdown) each.object->simShutdown();
    if (!copy.empty()) {
        // The debuggers end the simulation when they release it.  Until then it stands still: a
        // kernel left running after the models' end would only chase its timers through simulated
        // time, on a whole processor.
        requestStop(nullptr);
        return;
    }
    if (!m_shutdown) shutdown();
}

void SimulationEngine::simExecPortSimMessage(const char* message) {
    const char* text = message ? message : "";
    std::vector<CallbackRegistration> copy;
    {
        std::lock_guard<std::mutex> lock(m_runControl->callbackMutex);
        copy = m_runControl->callbacks;
    }
    for (const CallbackRegistration& each : copy)
        if (each.enableMessage) each.object->simMessage(text);
    if (!copy.empty()) return;
    if (!m_runControl->reboExec.callbackMessage.isUnbound()) {
        m_runControl->reboExec.callbackMessage(std::string(text));
        return;
    }
    std::cout << "\n" << text << "\n";
    std::cout.flush();
}

} // namespace scx

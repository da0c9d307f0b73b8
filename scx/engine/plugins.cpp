// The plug-ins of a run: the list in VL_PLUGINS, loading through the plug-in host's manager, the
// plug-in parameters kept as text until instantiation, the instances registered with the simulation
// in stages and as debug targets, their release at the end and their deletion with the engine.

#include "debug/tolvi/global/tolvi_global_instance.h"
#include "framework/component/parameter_check.h"
#include "framework/trace/system_trace.h"
#include "framework/trace/trace_plugin_manager.h"
#include "framework/util/environment.h"
#include "framework/util/fs_thread.h"
#include "framework/util/system_attributes.h"
#include "framework/util/text_utils.h"
#include "scx/engine/engine_internal.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace scx {

using namespace engine_internal;

namespace {

bool pluginsVerbose() {
    return VLEnvironmentVariables::is_env_present("VL_PLUGINS_VERBOSE") ||
           VLEnvironmentVariables::is_env_present("VL_TRACE_PLUGINS_VERBOSE");
}

} // namespace

void SimulationEngine::reportPluginsWithoutHost(const std::string& list) {
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(';', begin);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(begin, end - begin);
        begin = end + 1;
        const size_t equals = entry.find('=');
        const std::string path = equals == std::string::npos ? entry : entry.substr(equals + 1);
        // The host's own plug-ins (built in, or optional by their "quiet" mark) are not the user's.
        if (entry.empty() || vk::startsWith(path, "<<internal>") || vk::startsWith(path, "<<quiet>>"))
            continue;
        if (!m_pluginsReportedWithoutHost.insert(entry).second) continue;
        std::cerr << m_name << ": '" << entry << "': plug-in not loaded: no plug-in host in this build\n";
    }
}

void SimulationEngine::loadPlugin(const std::string& entry) {
    ENGINE_TRACE("loadPlugin('%s')", entry.c_str());
    if (!TracePluginManagerImpl::hasFactory()) reportPluginsWithoutHost(entry);
    if (m_pluginManager) {
        scx_get_report_handler()->report_warning(
            entry.c_str(), kEngineFile, __LINE__,
            "plug-in not loaded: scx_get_parameter() or scx_set_parameter() already called?");
        return;
    }
    std::string value;
    {
        fs::ScopedLock held(VLEnvironmentVariables::env_mutex());
        std::string current;
        value =
            VLEnvironmentVariables::try_get_env("VL_PLUGINS", current, false) ? current + ";" + entry : entry;
        ::setenv("VL_PLUGINS", value.c_str(), 1);
    }
    ENGINE_TRACE("loadPlugin('%s'): VL_PLUGINS='%s'", entry.c_str(), value.c_str());
}

void SimulationEngine::loadPlugins() {
    if (m_pluginManager) return;
    // Without a plug-in host in the process nothing can be loaded; the plug-ins asked for are named.
    if (!TracePluginManagerImpl::hasFactory()) {
        for (const char* variable : {"VL_PLUGINS", "VL_TRACE_PLUGINS"}) {
            std::string list;
            if (VLEnvironmentVariables::try_get_env(variable, list, false)) reportPluginsWithoutHost(list);
        }
        return;
    }
    loadPlugin("REBOServer=<<internal><REBOIPCRemoteConnection>>");
    std::string plugins, tracePlugins;
    bool hasPlugins = false, hasTracePlugins = false;
    {
        fs::ScopedLock held(VLEnvironmentVariables::env_mutex());
        hasPlugins = VLEnvironmentVariables::try_get_env("VL_PLUGINS", plugins, false);
        hasTracePlugins = VLEnvironmentVariables::try_get_env("VL_TRACE_PLUGINS", tracePlugins, false);
    }
    ENGINE_TRACE("loadPlugins(): VL_PLUGINS='%s', VL_TRACE_PLUGINS='%s'",
                 hasPlugins ? plugins.c_str() : "(null)", hasTracePlugins ? tracePlugins.c_str() : "(null)");
    m_pluginManager.reset(TracePluginManagerImpl::create());
    if (!m_pluginManager) {
        scx_get_report_handler()->report_warning("load plug-ins failed", kEngineFile, __LINE__, "%s",
                                                 m_name.c_str());
        return;
    }
    m_pluginManager->setTolviInstance(m_tolviGlobalInstance.get());
    m_pluginManager->loadPlugins();
    m_plovaLoaded = m_pluginManager->isPlovaLoaded();
    GlobalSystemAttributes* attributes = GlobalSystemAttributes::instance();
    for (const ruravi::REBOParameterInfo_t& info : m_pluginManager->getParameterInfos()) {
        const std::string name = textOf(info.name, sizeof info.name);
        if (attributes && !attributes->isIncluded(name)) continue;
        m_pluginParameterInfos[name] = info;
        switch (info.dataType) {
        case ruravi::REBO_PARAM_STRING:
            m_pluginParameters.insert_or_assign(name, textOf(info.defaultString, sizeof info.defaultString));
            break;
        case ruravi::REBO_PARAM_BOOL:
        case ruravi::REBO_PARAM_INT:
            m_pluginParameters.insert_or_assign(name, std::to_string(info.defaultValue));
            break;
        default:
            break;
        }
    }
}

bool SimulationEngine::getPluginParameter(const std::string& name, std::string& value) {
    loadPlugins();
    auto found = m_pluginParameters.find(name);
    if (found == m_pluginParameters.end()) return false;
    value = found->second;
    return true;
}

std::map<std::string, std::string> SimulationEngine::getPluginParameters() {
    loadPlugins();
    return std::map<std::string, std::string>(m_pluginParameters.begin(), m_pluginParameters.end());
}

std::map<std::string, std::string> SimulationEngine::getPluginParameterDescriptions() {
    loadPlugins();
    std::map<std::string, std::string> descriptions;
    for (const auto& entry : m_pluginParameterInfos)
        descriptions[entry.first] = textOf(entry.second.description, sizeof entry.second.description);
    return descriptions;
}

bool SimulationEngine::hasPluginParameter(const std::string& name) {
    loadPlugins();
    return m_pluginParameters.count(name) > 0;
}

bool SimulationEngine::setPluginParameter(const std::string& name, const std::string& value) {
    loadPlugins();
    auto found = m_pluginParameters.find(name);
    if (found == m_pluginParameters.end()) {
        scx_get_report_handler()->report_warning("parameter error", kEngineFile, __LINE__,
                                                 "'%s': parameter not found", name.c_str());
        return false;
    }
    found->second = value;
    return true;
}

std::vector<ruravi::REBOParameterValue_t> SimulationEngine::pluginParameterValues(bool report) {
    std::vector<ruravi::REBOParameterValue_t> values;
    if (!m_pluginManager) return values;
    for (const ruravi::REBOParameterInfo_t& info : m_pluginManager->getParameterInfos()) {
        ruravi::REBOParameterValue_t value;
        std::memset(&value, 0, sizeof value);
        value.parameterID = info.id;
        value.dataType = info.dataType;
        value.intValue = info.defaultValue;
        ruravi::REBOCopyText(value.stringValue,
                             textOf(info.defaultString, sizeof info.defaultString).c_str());
        const std::string name = textOf(info.name, sizeof info.name);
        auto found = m_pluginParameters.find(name);
        const std::string text = found == m_pluginParameters.end() ? std::string() : found->second;
        if (vk::PluginParameter::setFromText(value, text) != ruravi::REBO_STATUS_OK && report)
            scx_get_report_handler()->report_warning(
                "parameter error", kEngineFile, __LINE__,
                "'%s': invalid parameter value: '%s', default value will be used instead", name.c_str(),
                text.c_str());
        values.push_back(value);
    }
    return values;
}

bool SimulationEngine::instantiatePlugins() {
    ENGINE_TRACE("instantiatePlugins()");
    if (!m_pluginManager) return !TracePluginManagerImpl::hasFactory();
    if (m_pluginInstances) return true;
    const std::vector<ruravi::REBOParameterValue_t> values = pluginParameterValues(true);
    // Before any instance reads them: the run's outputs are checked against them.
    m_pluginManager->noteFilesNamedByParameters(values);
    std::vector<TracePluginInstance*> kept;
    const bool verbose = pluginsVerbose();
    // An instance that could not be made (a CPI file that did not load) ends the run before it
    // starts, as a plug-in that fails to register does: the run would miss what it was asked for.
    bool instanceFailed = false;
    for (TracePluginInstance* instance : m_pluginManager->instantiatePlugins(values)) {
        if (!instance) {
            instanceFailed = true;
            continue;
        }
        const std::string name = instance->getName();
        // An instance this run does not use is released at once: nothing else would release it.
        if ((!m_reboServerEnabled && vk::startsWith(name, "REMOTE_CONNECTION.REBOServer")) ||
            (m_subsystems.empty() && vk::startsWith(name, "InstPrefetch.InstPrefetch"))) {
            instance->Release();
            continue;
        }
        if (verbose) {
            std::cout << "Registering plug-in '" << name << "'.\n";
            std::cout.flush();
        }
        kept.push_back(instance);
    }
    m_pluginInstances.reset(new TracePluginInstancesManager(kept));
    if (m_debugEnabled) {
        for (const auto& face : m_pluginInstances->debugInterfaces()) {
            auto* info = new ruravi::REBOTargetInfo_t();
            ruravi::REBOCopyText(info->targetName, face.first.c_str());
            ruravi::REBOCopyText(info->instanceName, face.first.c_str());
            ruravi::REBOCopyText(info->componentType, "Plugin");
            ruravi::REBOCopyText(info->systemName, ("Vortak:" + m_name).c_str());
            if (verbose) {
                std::cout << "Adding plug-in '" << face.first << "' as target.\n";
                std::cout.flush();
            }
            registerTarget(info, face.second, false);
            m_pluginTargetNames.push_back(face.first);
        }
    }
    if (instanceFailed) {
        scx_get_report_handler()->report_error("instantiate plug-ins failed", kEngineFile, __LINE__,
                                               "%s: a plug-in could not be created (the reason is above)",
                                               m_name.c_str());
        return false;
    }
    ruravi::CAInterface* registry = &m_simulationContext.m_interfaceRegistry;
    if (!m_pluginInstances->RegisterSimulation(registry, 0)) {
        scx_get_report_handler()->report_error("register plug-ins failed", kEngineFile, __LINE__,
                                               "%s (during INITIAL_PLUGIN_LOADING_COMPLETE)", m_name.c_str());
        return false;
    }
    if (!m_pluginInstances->RegisterSimulation(registry, 1)) {
        scx_get_report_handler()->report_error("register plug-ins failed", kEngineFile, __LINE__,
                                               "%s (during PLUGINS_CONNECT_TO_PLUGINS)", m_name.c_str());
        return false;
    }
    return true;
}

bool SimulationEngine::registerPluginInstances() {
    if (!m_pluginInstances) return true;
    if (m_pluginInstances->RegisterSimulation(&m_simulationContext.m_interfaceRegistry, 8)) return true;
    scx_get_report_handler()->report_error("register plug-ins failed", kEngineFile, __LINE__,
                                           "%s (during RegisterInstances)", m_name.c_str());
    return false;
}

void SimulationEngine::initTrace() {
    if (!m_systemTrace) {
        m_systemTrace.reset(new VKTraceManager(m_targets));
        m_yolInterfaceRegistry.RegisterInterface(YOL::v1::SystemTraceInterface::kInterfaceName,
                                                 YOL::v1::SystemTraceInterface::kInterfaceRevision,
                                                 m_systemTrace.get());
    }
    std::vector<TraceComponent> components;
    for (uint32_t index = 0; index < m_systemTrace->getNumOfTraceComponents(); ++index)
        components.push_back({m_systemTrace->getComponentTracePath(index), m_systemTrace->getComponentTrace(index)});
    registerExitCodeTrace(components);
}

void SimulationEngine::endTrace() {
    if (!m_systemTrace) return;
    // Nothing may find the manager in the registry once it is gone.
    if (m_yolInterfaceRegistry.ObtainInterface(YOL::v1::SystemTraceInterface::kInterfaceName, 0, nullptr) ==
        m_systemTrace.get())
        m_yolInterfaceRegistry.UnregisterInterface(YOL::v1::SystemTraceInterface::kInterfaceName);
    m_systemTrace.reset();
}

YOL::v1::SystemTraceInterface* SimulationEngine::systemTrace() const {
    return m_systemTrace.get();
}

void SimulationEngine::releasePluginInstances() {
    ENGINE_TRACE("releasePlugins()");
    if (m_pluginInstances) m_pluginInstances->releaseAll();
}

void SimulationEngine::deletePlugins() {
    ENGINE_TRACE("deletePlugins()");
    // The debug faces go with the plug-in manager: no target may name them afterwards.
    for (const std::string& name : m_pluginTargetNames)
        unregisterTarget(name);
    m_pluginTargetNames.clear();
    m_pluginInstances.reset();
    m_pluginManager.reset();
}

} // namespace scx

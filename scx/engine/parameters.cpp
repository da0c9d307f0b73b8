// The engine's parameters: full names resolved to subsystems and external targets, values read and
// written as text, descriptions of everything, and configuration files of "name = value" lines.

#include "framework/component/files_read.h"
#include "framework/component/parameter_check.h"
#include "framework/component/rebo.h"
#include "framework/trace/trace_plugin_manager.h"
#include "framework/util/configuration_lines.h"
#include "framework/util/string_conversions.h"
#include "framework/util/text_utils.h"
#include "scx/engine/engine_internal.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace scx {

using namespace engine_internal;

namespace {

#define ENGINE_WARN(type, ...) scx_get_report_handler()->report_warning(type, kEngineFile, __LINE__, __VA_ARGS__)
#define CONFIG_ERROR(...)                                                                                    \
    scx_get_report_handler()->report_error("configuration file error", kEngineFile, __LINE__, __VA_ARGS__)

// A value in one pair of matching quotes loses them, as on the command line; any other value is
// taken as it is (a lone or unmatched quote is part of the value).
std::string unquoteValue(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

ExportedVirtualSubsystem* SimulationEngine::findSubsystemForName(std::string& name) {
    if (m_singleEVS && m_subsystems.size() == 1 && !vk::startsWith(name, m_subsystems.front()->getName()))
        return m_subsystems.front();
    for (ExportedVirtualSubsystem* subsystem : m_subsystems) {
        const std::string subsystemName = subsystem->getName();
        if (!vk::startsWith(name, subsystemName)) continue;
        if (name.size() == subsystemName.size()) {
            name.clear();
            return subsystem;
        }
        if (name[subsystemName.size()] == '.') {
            name = name.substr(subsystemName.size() + 1);
            return subsystem;
        }
    }
    return nullptr;
}

bool SimulationEngine::setParameter(const std::string& name, const std::string& value) {
    if (hasPluginParameter(name)) return setPluginParameter(name, value);
    collectExternalParameters();
    if (m_externalParameters.count(name)) return setExternalParameter(name, value);
    if (vk::startsWith(name, "*.")) {
        const std::string rest = name.substr(2);
        for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
            if (!subsystem->setParameter(rest, value, true)) return false;
        return true;
    }
    std::string relative = name;
    ExportedVirtualSubsystem* subsystem = findSubsystemForName(relative);
    if (!subsystem) {
        ENGINE_WARN("parameter error", "'%s': parameter not found", name.c_str());
        return false;
    }
    return subsystem->setParameter(relative, value, true);
}

bool SimulationEngine::getParameter(const std::string& name, std::string& value) {
    if (getPluginParameter(name, value)) return true;
    collectExternalParameters();
    if (m_externalParameters.count(name)) return getExternalParameter(name, value);
    std::string relative = name;
    ExportedVirtualSubsystem* subsystem = findSubsystemForName(relative);
    return subsystem && subsystem->getParameter(relative, value);
}

std::map<std::string, std::string> SimulationEngine::getParameters() {
    // On equal names the plug-in's value wins, then the external target's.
    std::map<std::string, std::string> parameters = getPluginParameters();
    for (const auto& entry : getExternalParameters())
        parameters.emplace(entry.first, entry.second);
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems)) {
        const std::string prefix = m_singleEVS ? std::string() : subsystem->getName() + ".";
        for (const auto& entry : subsystem->getParameterList())
            parameters.emplace(prefix + entry.first, entry.second);
    }
    return parameters;
}

std::vector<ruravi::REBOParameterInfo_t> SimulationEngine::getParameterInfos() {
    std::ostringstream discarded;
    return getParameterInfos(discarded, {});
}

std::vector<ruravi::REBOParameterInfo_t> SimulationEngine::getParameterInfos(
    std::ostream& errors, const std::map<std::string, std::string>& overrides) {
    loadPlugins();
    collectExternalParameters();
    std::vector<ruravi::REBOParameterInfo_t> infos;
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems)) {
        std::vector<ruravi::REBOParameterInfo_t> own = subsystem->getParameterInfos(errors, overrides);
        if (!m_singleEVS)
            for (ruravi::REBOParameterInfo_t& info : own)
                setText(info.name, subsystem->getName() + "." + textOf(info.name));
        infos.insert(infos.end(), own.begin(), own.end());
    }
    // Plug-in parameters in the manager's order.
    std::vector<ruravi::REBOParameterInfo_t> plugins;
    for (const auto& entry : m_pluginParameterInfos)
        plugins.push_back(entry.second);
    std::sort(plugins.begin(), plugins.end(),
              [](const ruravi::REBOParameterInfo_t& a, const ruravi::REBOParameterInfo_t& b) {
                  return a.id < b.id;
              });
    infos.insert(infos.end(), plugins.begin(), plugins.end());
    // Under their full names, which the values and the listing use.
    for (const auto& entry : m_externalParameterInfos) {
        infos.push_back(entry.second);
        setText(infos.back().name, entry.first);
    }
    return infos;
}

bool SimulationEngine::readConfigurationFile(const std::string& file) {
    if (file.empty()) return true;
    vk::noteFileRead("-f", file);
    // Read by the descriptor: a read that fails keeps the lines before it, so the line reported is
    // the one it failed in.
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        CONFIG_ERROR("%s: Opening file", file.c_str());
        return false;
    }
    return vk::readConfigurationLines(
        in.fd,
        [&](unsigned number, const std::string& name, const std::string& value) {
            if (setParameter(name, unquoteValue(value))) return true;
            CONFIG_ERROR("%s:%u: Could not set parameter '%s'", file.c_str(), number, name.c_str());
            return false;
        },
        [&](unsigned number, const char* message) { CONFIG_ERROR("%s:%u: %s", file.c_str(), number, message); });
}

void SimulationEngine::loadConfigurationFile(const std::string& file) {
    if (readConfigurationFile(file)) return;
    scx_get_report_handler()->report_fatal("configuration file error", kEngineFile, __LINE__,
                                           "%s: Error(s) occurred when reading", file.c_str());
    std::exit(1);
}

void SimulationEngine::collectExternalParameters() {
    for (const auto& entry : m_externalTargets) {
        const std::string& targetName = entry.first;
        auto* rebo = entry.second ? static_cast<ruravi::REBO*>(entry.second->ObtainInterface(
                                        ruravi::REBO::kInterfaceName, 0, nullptr))
                                  : nullptr;
        if (!rebo) {
            ENGINE_WARN("target instance not found", "'%s'", targetName.c_str());
            continue;
        }
        ruravi::REBOTargetInfo_t info;
        if (rebo->REBOGetTargetInfo(&info) != ruravi::REBO_STATUS_OK) {
            ENGINE_WARN("parameter error", "'%s': cannot retrieve target information", targetName.c_str());
            continue;
        }
        const std::string instance = textOf(info.instanceName);
        const std::string prefix = instance.empty() ? std::string() : instance + ".";
        for (uint32_t index = 0; index < info.numberOfParameters; ++index) {
            ruravi::REBOParameterInfo_t parameter;
            uint32_t count = 0;
            if (rebo->REBOGetParameters(index, 1, &count, &parameter) != ruravi::REBO_STATUS_OK ||
                count != 1) {
                ENGINE_WARN("parameter error", "'%s': cannot retrieve parameter information",
                            targetName.c_str());
                continue;
            }
            const std::string full = prefix + textOf(parameter.name);
            m_externalParameterInfos[full] = parameter;
            if (m_externalParameters.count(full)) continue;
            switch (parameter.dataType) {
            case ruravi::REBO_PARAM_STRING:
                m_externalParameters[full].set(textOf(parameter.defaultString));
                break;
            case ruravi::REBO_PARAM_BOOL:
            case ruravi::REBO_PARAM_INT:
                m_externalParameters[full].set(std::to_string(parameter.defaultValue));
                break;
            default:
                break;
            }
        }
    }
}

std::map<std::string, std::string> SimulationEngine::getExternalParameters() {
    collectExternalParameters();
    std::map<std::string, std::string> values;
    for (const auto& entry : vk::Params(m_externalParameters)) {
        std::string value = entry.second;
        getExternalParameter(entry.first, value);
        values.emplace(entry.first, value);
    }
    return values;
}

std::map<std::string, std::string> SimulationEngine::getExternalParameterDescriptions() {
    collectExternalParameters();
    std::map<std::string, std::string> descriptions;
    for (const auto& entry : m_externalParameterInfos)
        descriptions.emplace(entry.first, textOf(entry.second.description));
    return descriptions;
}

bool SimulationEngine::hasExternalParameter(const std::string& name) {
    collectExternalParameters();
    return m_externalParameters.count(name) != 0;
}

bool SimulationEngine::findExternalTarget(const std::string& name, ruravi::REBO*& rebo,
                                          std::string& parameter) {
    const size_t dot = name.rfind('.');
    rebo = nullptr;
    if (dot != std::string::npos) {
        auto target = m_externalTargets.find(name.substr(0, dot));
        if (target != m_externalTargets.end() && target->second)
            rebo = static_cast<ruravi::REBO*>(
                target->second->ObtainInterface(ruravi::REBO::kInterfaceName, 0, nullptr));
    }
    if (!rebo) {
        ENGINE_WARN("target instance not found", "'%s'", name.c_str());
        return false;
    }
    parameter = name.substr(dot + 1);
    return true;
}

bool SimulationEngine::getExternalParameter(const std::string& name, std::string& value) {
    ENGINE_TRACE("getExternalParameter('%s')", name.c_str());
    ruravi::REBO* rebo = nullptr;
    std::string parameter;
    if (!findExternalTarget(name, rebo, parameter)) return false;
    ruravi::REBOParameterInfo_t info;
    if (rebo->REBOGetParameterInfo(parameter.c_str(), &info) != ruravi::REBO_STATUS_OK) {
        ENGINE_WARN("parameter error", "'%s': cannot retrieve parameter information", name.c_str());
        return false;
    }
    ruravi::REBOParameterValue_t record;
    std::memset(&record, 0, sizeof record);
    record.parameterID = info.id;
    record.dataType = info.dataType;
    uint32_t read = 0;
    std::string text;
    if (rebo->REBOGetParameterValues(1, &read, &record) != ruravi::REBO_STATUS_OK || read != 1 ||
        vk::parseParameterAssignment(record, text) != ruravi::REBO_STATUS_OK) {
        ENGINE_WARN("parameter error", "'%s': cannot get parameter value", name.c_str());
        return false;
    }
    value = text;
    scx_get_report_handler()->report_verbose(kTraceVerbosity, "ExportedVirtualSubsystem", kEngineFile, __LINE__,
                                             "getExternalParameter('%s'): '%s'", name.c_str(), value.c_str());
    m_externalParameters[name].set(value);
    return true;
}

bool SimulationEngine::setExternalParameter(const std::string& name, const std::string& value) {
    ENGINE_TRACE("setExternalParameter('%s', '%s')", name.c_str(), value.c_str());
    ruravi::REBO* rebo = nullptr;
    std::string parameter;
    if (!findExternalTarget(name, rebo, parameter)) return false;
    ruravi::REBOParameterInfo_t info;
    if (rebo->REBOGetParameterInfo(parameter.c_str(), &info) != ruravi::REBO_STATUS_OK) {
        ENGINE_WARN("parameter error", "'%s': cannot retrieve parameter information", name.c_str());
        return false;
    }
    if (m_resetDone && !info.isRunTime) {
        ENGINE_WARN("parameter error", "'%s': cannot set init-time parameter", name.c_str());
        return false;
    }
    ruravi::REBOFactoryErrorMessage_t error;
    std::memset(&error, 0, sizeof error);
    error.erroneousParameterId = ruravi::REBOFactoryErrorMessage_t::kNoParameter;
    ruravi::REBOParameterValue_t record;
    std::memset(&record, 0, sizeof record);
    record.parameterID = info.id;
    record.dataType = info.dataType;
    if (!vk::checkParameterValue(info, value, error) ||
        vk::PluginParameter::setFromText(record, value) != ruravi::REBO_STATUS_OK) {
        ENGINE_WARN("parameter error", "'%s': %s: '%s'", name.c_str(), textOf(error.message).c_str(),
                    value.c_str());
        return false;
    }
    if (rebo->REBOSetParameters(1, &record, &error) != ruravi::REBO_STATUS_OK) {
        ENGINE_WARN("parameter error", "'%s': %s: '%s'", name.c_str(), textOf(error.message).c_str(),
                    value.c_str());
        return false;
    }
    m_externalParameters[name].set(value);
    return true;
}

bool SimulationEngine::resolveDependentParameters() {
    bool resolved = true;
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
        resolved = subsystem->resolveDependentParameters() && resolved;
    return resolved;
}

void SimulationEngine::updateTargetInfos() {
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems)) {
        if (m_shutdown) break;
        subsystem->updateTargetInfos();
    }
}

void SimulationEngine::noteFilesNamedByParameters() {
    loadPlugins();
    if (m_pluginManager) m_pluginManager->noteFilesNamedByParameters(pluginParameterValues(false));
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
        subsystem->noteFilesNamedByParameters();
}

void SimulationEngine::updateTargetInfo(const std::string& instanceName,
                                        const ruravi::REBOTargetInfo_t& info) {
    auto found = m_targetInfosByName.find(instanceName);
    if (found == m_targetInfosByName.end()) return;
    setText(found->second->targetName, textOf(info.targetName));
    setText(found->second->description, textOf(info.description));
}

} // namespace scx

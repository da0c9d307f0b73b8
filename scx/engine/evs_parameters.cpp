// The exported subsystem's parameters: the tables built from the factory, static and run-time values,
// and the dependent parameters that wildcard names stand for until the generators produce them.

#include "scx/engine/evs_parameters.h"
#include "scx/engine/engine_internal.h"

#include "framework/component/component_factory.h"
#include "framework/component/debug_parameter_table.h"
#include "framework/component/dependent_parameter_generator.h"
#include "framework/component/files_read.h"
#include "framework/component/parameter_check.h"
#include "framework/component/rebo.h"
#include "framework/util/system_attributes.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace scx {

using namespace engine_internal;

namespace {

// The default of a description as the tables keep it: texts as they are, numbers in decimal.
std::string defaultText(const ruravi::REBOParameterInfo_t& info) {
    if (info.dataType == ruravi::REBO_PARAM_BOOL || info.dataType == ruravi::REBO_PARAM_INT)
        return std::to_string(info.defaultValue);
    return textOf(info.defaultString);
}

ruravi::REBOFactoryErrorMessage_t freshErrorRecord() {
    ruravi::REBOFactoryErrorMessage_t error;
    std::memset(&error, 0, sizeof error);
    error.errorCode = 0;
    error.erroneousParameterId = ruravi::REBOFactoryErrorMessage_t::kNoParameter;
    return error;
}

// The check's refusal of a value outside the parameter's range (its error code 8).
constexpr uint32_t kOutOfRange = 8;

// The range of a description as the check compares it: unsigned when the maximum is below the
// minimum as signed numbers.
std::string rangeText(const ruravi::REBOParameterInfo_t& info) {
    char text[64];
    if (info.maxValue < info.minValue)
        std::snprintf(text, sizeof text, "0x%llx to 0x%llx", static_cast<unsigned long long>(info.minValue),
                      static_cast<unsigned long long>(info.maxValue));
    else
        std::snprintf(text, sizeof text, "%lld to %lld", static_cast<long long>(info.minValue),
                      static_cast<long long>(info.maxValue));
    return text;
}

bool passesCheck(const ruravi::REBOParameterInfo_t& info, const std::string& value, std::string* message,
                 uint32_t* code = nullptr) {
    ruravi::REBOFactoryErrorMessage_t error = freshErrorRecord();
    if (vk::checkParameterValue(info, value, error)) return true;
    if (message) *message = textOf(error.message);
    if (code) *code = error.errorCode;
    return false;
}

// Checks a value given for the parameter `name`: a refusal is reported by the check's text, and a
// value out of range gets a second line with the range.
bool checkGiven(const ruravi::REBOParameterInfo_t& info, const std::string& name, const std::string& value) {
    std::string message;
    uint32_t code = 0;
    if (passesCheck(info, value, &message, &code)) return true;
    EVS_WARN("parameter error", "'%s': %s: '%s'", name.c_str(), message.c_str(), value.c_str());
    if (code == kOutOfRange) EVS_WARN("parameter error", "'%s' takes %s", name.c_str(), rangeText(info).c_str());
    return false;
}

} // namespace

namespace {

// The placeholder starting at `at`, as [at, end) with its text inside; false when none starts there.
bool placeholderAt(const std::string& name, size_t at, size_t& end) {
    if (name.compare(at, 2, "$<") != 0) return false;
    const size_t close = name.find('>', at + 2);
    if (close == std::string::npos || close == at + 2) return false;
    end = close + 1;
    return true;
}

} // namespace

bool containsPlaceholder(const std::string& name) {
    size_t end = 0;
    for (size_t at = 0; at < name.size(); ++at)
        if (placeholderAt(name, at, end)) return true;
    return false;
}

std::string expandPlaceholders(const std::string& name) {
    std::string expanded;
    size_t end = 0;
    for (size_t at = 0; at < name.size();) {
        if (placeholderAt(name, at, end)) {
            expanded.append(name, at + 2, end - at - 3);
            at = end;
        } else {
            expanded += name[at++];
        }
    }
    return expanded;
}

bool ExportedVirtualSubsystem::matchesWildcardKey(const std::string& key, const std::string& name) {
    return globMatch(expandPlaceholders(key), name);
}

void ExportedVirtualSubsystem::buildParameterTables() {
    GlobalSystemAttributes* attributes = GlobalSystemAttributes::instance();
    const uint32_t groups = getNumParameterGroups();
    for (uint32_t index = 0; index < groups; ++index) {
        vk::ParameterGroup* group = getParameterGroup(index);
        if (!group || !group->parameterInfos) continue;
        const std::string groupPrefix = group->path.empty() ? std::string() : group->path + ".";
        for (uint32_t i = 0; i < group->numParameters; ++i) {
            const ruravi::REBOParameterInfo_t& info = group->parameterInfos[i];
            const std::string name = textOf(info.name);
            const std::string path = groupPrefix + name;
            if (attributes && !attributes->isIncluded(path)) continue;
            if (containsPlaceholder(name)) {
                if (!vk::dependentParameterGenerator(*group))
                    scx_get_report_handler()->report_fatal(
                        "internal error", kEvsFile, __LINE__, "%s",
                        "a TargetInfo with a wildcard parameter must have an associated dependent parameter "
                        "generator.");
                m_wildcardGroups[path] = group;
                continue;
            }
            if (info.dataType != ruravi::REBO_PARAM_STRING && info.dataType != ruravi::REBO_PARAM_BOOL &&
                info.dataType != ruravi::REBO_PARAM_INT)
                continue;
            m_staticParameters[path].set(defaultText(info));
            if (info.isRunTime) {
                ruravi::REBOParameterValue_t value;
                std::memset(&value, 0, sizeof value);
                value.parameterID = info.id;
                value.dataType = info.dataType;
                value.intValue = info.defaultValue;
                setText(value.stringValue, textOf(info.defaultString));
                m_runTimeValues[path] = value;
            }
            m_parameterInfos[path] = info;
        }
    }
}

void ExportedVirtualSubsystem::noteFilesNamedByParameters() {
    const uint32_t groups = getNumParameterGroups();
    for (uint32_t index = 0; index < groups; ++index) {
        vk::ParameterGroup* group = getParameterGroup(index);
        if (!group || !group->targetInfo) continue;
        const vk::ParameterFilesNamer namer =
            vk::parameterFilesNamer(textOf(group->targetInfo->targetName, sizeof group->targetInfo->targetName));
        if (!namer) continue;
        vk::noteParameterFiles(group->path, namer(group->path.empty() ? m_staticParameters
                                                                   : m_staticParameters.subParamsByPrefix(group->path)));
    }
}

void ExportedVirtualSubsystem::offerParameterTables() {
    const uint32_t groups = getNumParameterGroups();
    for (uint32_t index = 0; index < groups; ++index) {
        vk::ParameterGroup* group = getParameterGroup(index);
        if (!group || !group->parameterInfos) continue;
        auto entry = m_reboMap.find(group->path.empty() ? getName() : instancePrefix() + group->path);
        if (entry == m_reboMap.end() || !entry->second) continue;
        auto* table = static_cast<vk::DebugParameterTable*>(entry->second->ObtainInterface(
            vk::DebugParameterTable::kInterfaceName, vk::DebugParameterTable::kInterfaceRevision, nullptr));
        if (!table) continue;
        // Exactly what the parameter listing shows for the group.
        const std::string groupPrefix = group->path.empty() ? std::string() : group->path + ".";
        std::vector<ruravi::REBOParameterInfo_t> listed;
        for (uint32_t i = 0; i < group->numParameters; ++i)
            if (m_parameterInfos.count(groupPrefix + textOf(group->parameterInfos[i].name)))
                listed.push_back(group->parameterInfos[i]);
        if (listed.empty()) continue;
        table->adoptParameters(listed.data(), uint32_t(listed.size()),
                               group->path.empty() ? m_staticParameters
                                                   : m_staticParameters.subParamsByPrefix(group->path));
    }
}

std::vector<ruravi::REBOParameterInfo_t> ExportedVirtualSubsystem::generateDependentParameters(
    std::ostream& errors, const vk::Params& staticParameters, const vk::Params& dependentValues,
    vk::ParameterGroup* group) {
    vk::DependentParameterGenerator* generator = group ? vk::dependentParameterGenerator(*group) : nullptr;
    if (!generator) return {};
    std::ostringstream problems;
    std::vector<ruravi::REBOParameterInfo_t> records = generator->generateParameters(
        problems, staticParameters.subParams(group->path), dependentValues.subParams(group->path));
    if (!problems.str().empty()) {
        errors << problems.str() << "\n";
        return {};
    }
    const std::string groupPrefix = group->path.empty() ? std::string() : group->path + ".";
    for (ruravi::REBOParameterInfo_t& record : records)
        setText(record.name, groupPrefix + textOf(record.name));
    return records;
}

std::vector<ruravi::REBOParameterInfo_t>
ExportedVirtualSubsystem::collectDependentParameters(std::ostream& errors, const vk::Params& staticParameters,
                                                     const vk::Params& dependentValues) {
    std::vector<ruravi::REBOParameterInfo_t> records;
    for (const auto& entry : m_wildcardGroups) {
        std::vector<ruravi::REBOParameterInfo_t> generated =
            generateDependentParameters(errors, staticParameters, dependentValues, entry.second);
        records.insert(records.end(), generated.begin(), generated.end());
    }
    return records;
}

bool ExportedVirtualSubsystem::resolveDependentParameters() {
    std::ostringstream errors;
    const std::vector<ruravi::REBOParameterInfo_t> records =
        collectDependentParameters(errors, m_staticParameters, m_dependentValues);
    if (!errors.str().empty()) {
        EVS_WARN("parameter error", "%s", errors.str().c_str());
        return false;
    }
    for (const ruravi::REBOParameterInfo_t& record : records) {
        const std::string name = textOf(record.name);
        // A second resolution (a listing before instantiation) keeps values set since the first.
        if ((record.dataType == ruravi::REBO_PARAM_STRING || record.dataType == ruravi::REBO_PARAM_BOOL ||
             record.dataType == ruravi::REBO_PARAM_INT) &&
            !m_staticParameters.count(name))
            m_staticParameters[name].set(defaultText(record));
        m_parameterInfos[name] = record;
    }
    for (const auto& entry : vk::Params(m_dependentValues))
        if (!setParameter(entry.first, entry.second, false)) return false;
    return true;
}

bool ExportedVirtualSubsystem::setParameter(const std::string& name, const std::string& value,
                                            bool allowDependent) {
    if (!m_staticParameters.count(name)) {
        if (allowDependent) {
            for (const auto& entry : m_wildcardGroups) {
                if (matchesWildcardKey(entry.first, name)) {
                    // Checked once the generated description exists.
                    m_dependentValues[name].set(value);
                    return true;
                }
            }
        }
        EVS_WARN("parameter error", "'%s': parameter not found", name.c_str());
        return false;
    }
    if (m_runTimeValues.count(name)) {
        if (!setRunTimeParam(name, value)) return false;
    } else {
        if (!checkGiven(m_parameterInfos[name], name, value)) return false;
        m_staticParameters[name].set(value);
    }
    // A value given before the dependent parameters were resolved must not come back at a later
    // resolution over this one.
    auto given = m_dependentValues.find(name);
    if (given != m_dependentValues.end()) given->second = value;
    return true;
}

bool ExportedVirtualSubsystem::getParameter(const std::string& name, std::string& value) {
    auto found = m_staticParameters.find(name);
    if (found == m_staticParameters.end()) return getDependentParameter(name, value);
    if (m_runTimeValues.count(name)) return getRunTimeParam(name, value);
    value = found->second;
    return true;
}

bool ExportedVirtualSubsystem::getDependentParameter(const std::string& name, std::string& value) {
    auto given = m_dependentValues.find(name);
    if (given == m_dependentValues.end()) return false;
    for (const auto& entry : m_wildcardGroups) {
        if (!matchesWildcardKey(entry.first, name)) continue;
        std::ostringstream discarded;
        for (const ruravi::REBOParameterInfo_t& record :
             generateDependentParameters(discarded, m_staticParameters, m_dependentValues, entry.second)) {
            if (textOf(record.name) != name) continue;
            if (!passesCheck(record, given->second, nullptr)) return false;
            value = given->second;
            return true;
        }
    }
    return false;
}

ruravi::REBO* ExportedVirtualSubsystem::findTargetInterface(const std::string& path) {
    const size_t dot = path.rfind('.');
    const std::string instance =
        dot == std::string::npos ? getName() : instancePrefix() + path.substr(0, dot);
    auto entry = m_reboMap.find(instance);
    if (entry == m_reboMap.end() || !entry->second) return nullptr;
    return static_cast<ruravi::REBO*>(
        entry->second->ObtainInterface(ruravi::REBO::kInterfaceName, 0, nullptr));
}

bool ExportedVirtualSubsystem::getRunTimeParam(const std::string& name, std::string& value) {
    EVS_TRACE("getRunTimeParam('%s')", name.c_str());
    const std::string full = instancePrefix() + name;
    if (!m_started) {
        auto found = m_staticParameters.find(name);
        if (found == m_staticParameters.end()) {
            EVS_WARN("parameter error", "'%s': cannot get parameter value", full.c_str());
            return false;
        }
        value = found->second;
        return true;
    }
    ruravi::REBO* rebo = findTargetInterface(name);
    if (!rebo) {
        EVS_WARN("target instance not found", "'%s'", full.c_str());
        return false;
    }
    ruravi::REBOParameterValue_t record = m_runTimeValues[name];
    record.parameterID = m_parameterInfos[name].id;
    uint32_t read = 0;
    if (rebo->REBOGetParameterValues(1, &read, &record) != ruravi::REBO_STATUS_OK || read != 1) {
        EVS_WARN("parameter error", "'%s': cannot get parameter value", full.c_str());
        return false;
    }
    std::string text;
    if (vk::parseParameterAssignment(record, text) != ruravi::REBO_STATUS_OK) {
        EVS_WARN("parameter error", "'%s': cannot get parameter value", full.c_str());
        return false;
    }
    value = text;
    EVS_TRACE("getRunTimeParam('%s'): '%s'", name.c_str(), value.c_str());
    return true;
}

bool ExportedVirtualSubsystem::setRunTimeParam(const std::string& name, const std::string& value) {
    EVS_TRACE("setRunTimeParam('%s', '%s')", name.c_str(), value.c_str());
    const std::string full = instancePrefix() + name;
    const ruravi::REBOParameterInfo_t& info = m_parameterInfos[name];
    if (!checkGiven(info, full, value)) return false;
    ruravi::REBOParameterValue_t record = m_runTimeValues[name];
    if (vk::PluginParameter::setFromText(record, value) != ruravi::REBO_STATUS_OK) {
        EVS_WARN("parameter error", "'%s': %s: '%s'", full.c_str(), "invalid value", value.c_str());
        return false;
    }
    if (!m_started) {
        m_runTimeValues[name] = record;
        m_staticParameters[name].set(value);
        return true;
    }
    ruravi::REBO* rebo = findTargetInterface(name);
    if (!rebo) {
        EVS_WARN("target instance not found", "'%s'", full.c_str());
        return false;
    }
    record.parameterID = info.id;
    ruravi::REBOFactoryErrorMessage_t error = freshErrorRecord();
    if (rebo->REBOSetParameters(1, &record, &error) != ruravi::REBO_STATUS_OK) {
        EVS_WARN("parameter error", "'%s': %s: '%s'", full.c_str(), textOf(error.message).c_str(),
                 value.c_str());
        return false;
    }
    m_runTimeValues[name] = record;
    return true;
}

std::map<std::string, std::string> ExportedVirtualSubsystem::getParameterList() {
    std::map<std::string, std::string> list;
    for (const auto& entry : m_staticParameters) {
        std::string value = entry.second;
        if (m_runTimeValues.count(entry.first)) {
            std::string live;
            if (getRunTimeParam(entry.first, live)) value = live;
        }
        list.emplace(entry.first, value);
    }
    std::ostringstream discarded;
    for (const ruravi::REBOParameterInfo_t& record :
         collectDependentParameters(discarded, m_staticParameters, m_dependentValues)) {
        const std::string name = textOf(record.name);
        if (list.count(name)) continue;
        std::string value = defaultText(record);
        auto given = m_dependentValues.find(name);
        if (given != m_dependentValues.end() && passesCheck(record, given->second, nullptr))
            value = given->second;
        list.emplace(name, value);
    }
    return list;
}

std::vector<ruravi::REBOParameterInfo_t> ExportedVirtualSubsystem::getParameterInfos() {
    std::ostringstream discarded;
    return getParameterInfos(discarded, {});
}

std::vector<ruravi::REBOParameterInfo_t>
ExportedVirtualSubsystem::getParameterInfos(std::ostream& errors,
                                            const std::map<std::string, std::string>& overrides) {
    std::vector<ruravi::REBOParameterInfo_t> infos;
    for (const auto& entry : m_parameterInfos) {
        if (textOf(entry.second.description) == "null") continue;
        infos.push_back(entry.second);
        setText(infos.back().name, entry.first);
    }
    vk::Params staticParameters(m_staticParameters);
    vk::Params dependentValues(m_dependentValues);
    for (const auto& entry : overrides) {
        const std::string& name = entry.first;
        const std::string& value = entry.second;
        if (staticParameters.count(name)) {
            std::string message;
            if (!passesCheck(m_parameterInfos[name], value, &message))
                errors << "static parameter: " << name << ": " << message << "'" << value << "'\n";
            else
                staticParameters[name].set(value);
            continue;
        }
        bool matched = false;
        for (const auto& wildcard : m_wildcardGroups) {
            if (matchesWildcardKey(wildcard.first, name)) {
                dependentValues[name].set(value);
                matched = true;
                break;
            }
        }
        if (!matched) errors << "static parameter not found: " << name << "\n";
    }
    std::vector<ruravi::REBOParameterInfo_t> generated =
        collectDependentParameters(errors, staticParameters, dependentValues);
    infos.insert(infos.end(), generated.begin(), generated.end());
    return infos;
}

void ExportedVirtualSubsystem::updateTargetInfos() {
    if (m_targetInfosUpdated) return;
    m_targetInfosUpdated = true;
    const uint32_t groups = getNumParameterGroups();
    for (uint32_t index = 0; index < groups; ++index) {
        vk::ParameterGroup* group = getParameterGroup(index);
        if (!group || !group->targetInfo || !group->targetInfo->executesSoftware) continue;
        vk::DependentParameterGenerator* generator = vk::dependentParameterGenerator(*group);
        if (!generator || !generator->refreshTargetInfo(*group, m_staticParameters)) continue;
        // The top component's target is registered under the subsystem's name alone.
        m_engine->updateTargetInfo(group->path.empty() ? getName() : instancePrefix() + group->path,
                                   *group->targetInfo);
    }
}

} // namespace scx

// Loading images and raw data into the cores of the subsystems, or into targets registered with the
// engine directly.

#include "framework/component/files_read.h"
#include "framework/util/glob_match.h"
#include "scx/engine/engine_internal.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <cstring>
#include <stdexcept>

namespace scx {

using namespace engine_internal;

namespace {

// A malformed pattern matches nothing.
bool matches(const std::string& pattern, const std::string& name) {
    try {
        return GlobStyleMatch(pattern, name);
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool hasCore(const std::list<ruravi::REBOTargetInfo_t*>& infos) {
    for (const ruravi::REBOTargetInfo_t* info : infos)
        if (info->executesSoftware) return true;
    return false;
}

} // namespace

void SimulationEngine::loadApplication(const std::string& instance, const std::string& file) {
    vk::noteFileRead("-a", file);
    if (instance == "*" || instance == "*.*") {
        loadApplicationToAll(file);
        return;
    }
    m_imagesGiven.push_back("-a '" + file + "'");
    if (instance.compare(0, 2, "*.") == 0) {
        const std::string rest = instance.substr(2);
        for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
            subsystem->loadApplication(rest, file);
        return;
    }
    std::string relative = instance;
    if (ExportedVirtualSubsystem* subsystem = findSubsystemForName(relative)) {
        subsystem->loadApplication(relative, file);
        return;
    }
    scx_report_handler_if* handler = scx_get_report_handler();
    for (const auto& entry : m_externalTargets) {
        if (!matches(instance, entry.first)) continue;
        auto* target =
            entry.second
                ? static_cast<ruravi::REBO*>(entry.second->ObtainInterface("ruravi.REBO2", 0, nullptr))
                : nullptr;
        if (!target) continue;
        const ruravi::REBOReturn_t status = target->REBOExecLoadApplication(file.c_str(), true, false, "");
        if (status == ruravi::REBO_STATUS_OK) return;
        char text[1024];
        std::memset(text, 0, sizeof text);
        uint32_t length = 0;
        const bool described =
            target->REBOXfaceGetError(sizeof text, &length, text) == ruravi::REBO_STATUS_OK && length >= 2;
        text[sizeof text - 1] = '\0';
        if (described)
            handler->report_warning("load application failed", kEngineFile, __LINE__, "%s", text);
        else
            handler->report_warning("load application failed", kEngineFile, __LINE__,
                                    "'%s': target instance '%s' returned error %u", file.c_str(),
                                    instance.c_str(), status);
        return;
    }
    handler->report_warning("load application failed", kEngineFile, __LINE__,
                            "'%s': target instance not found: '%s'", file.c_str(), instance.c_str());
}

void SimulationEngine::loadApplicationToAll(const std::string& file) {
    vk::noteFileRead("-a", file);
    m_imagesGiven.push_back("-a '" + file + "'");
    if (!hasCore(m_targetInfos)) {
        scx_get_report_handler()->report_warning("load application failed", kEngineFile, __LINE__,
                                                 "'%s': no instance found to load application", file.c_str());
        return;
    }
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
        subsystem->loadApplication("*", file);
}

void SimulationEngine::loadData(const std::string& instance, const std::string& file,
                                const std::string& address) {
    vk::noteFileRead("--data", file);
    if (instance == "*" || instance == "*.*") {
        loadDataToAll(file, address);
        return;
    }
    m_imagesGiven.push_back("--data '" + file + "'");
    if (instance.compare(0, 2, "*.") == 0) {
        const std::string rest = instance.substr(2);
        for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
            subsystem->loadData(rest, file, address);
        return;
    }
    std::string relative = instance;
    if (ExportedVirtualSubsystem* subsystem = findSubsystemForName(relative)) {
        subsystem->loadData(relative, file, address);
        return;
    }
    scx_get_report_handler()->report_warning("load data failed", kEngineFile, __LINE__,
                                             "'%s': target instance not found: '%s'", file.c_str(),
                                             instance.c_str());
}

void SimulationEngine::loadDataToAll(const std::string& file, const std::string& address) {
    vk::noteFileRead("--data", file);
    m_imagesGiven.push_back("--data '" + file + "'");
    if (!hasCore(m_targetInfos)) {
        scx_get_report_handler()->report_warning("load data failed", kEngineFile, __LINE__,
                                                 "'%s': no instance found to load data", file.c_str());
        return;
    }
    for (ExportedVirtualSubsystem* subsystem : std::vector<ExportedVirtualSubsystem*>(m_subsystems))
        subsystem->loadData("*", file, address);
}

} // namespace scx

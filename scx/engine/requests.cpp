// Requests the engine applies to its debug targets: breakpoints and start addresses at the start of
// the simulation, checkpoints restored at the start and saved at the end.

#include "framework/checkpoint/scx_stream_interface.h"
#include "framework/component/component_registry.h"
#include "framework/component/loaded_image.h"
#include "framework/util/os.h"
#include "framework/util/text_utils.h"
#include "model/base/base_checkpoint.h"
#include "scx/engine/engine_internal.h"
#include "scx/engine/exported_virtual_subsystem.h"
#include "scx/engine/rebo_utils.h"
#include "scx/engine/simconfig.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"
#include "scx/host/scheduler_checkpoint.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scx {

using namespace engine_internal;

namespace {

constexpr const char* kEngineStream = "SIMULATIONENGINE";

std::string cQuoted(const std::string& text) {
    return vk::quoteCString(text, false);
}

cp::CheckpointInterface* checkpointOf(ruravi::CAInterface* iface) {
    return iface ? static_cast<cp::CheckpointInterface*>(
                       iface->ObtainInterface("CheckpointInterface0", 0, nullptr))
                 : nullptr;
}

} // namespace

std::string SimulationEngine::firstCoreName() const {
    for (const ruravi::REBOTargetInfo_t* info : m_targetInfos)
        if (info->executesSoftware) return textOf(info->instanceName, sizeof info->instanceName);
    return std::string();
}

bool SimulationEngine::chooseCore(std::string& instance, const char* type, const char* multiple,
                                  const char* none) {
    if (!instance.empty()) return true;
    size_t cores = 0;
    for (const ruravi::REBOTargetInfo_t* info : m_targetInfos)
        if (info->executesSoftware) ++cores;
    if (cores > 1) {
        scx_get_report_handler()->report_warning(type, kEngineFile, __LINE__, "%s", multiple);
        return false;
    }
    if (cores == 0) {
        scx_get_report_handler()->report_warning(type, kEngineFile, __LINE__, "%s", none);
        return false;
    }
    instance = firstCoreName();
    return true;
}

std::map<std::string, ruravi::CAInterface*>::const_iterator
SimulationEngine::findTarget(const std::string& instance) const {
    auto found = m_targets.find(instance);
    if (found != m_targets.end() || m_subsystems.size() != 1) return found;
    return m_targets.find(m_subsystems.front()->getName() + "." + instance);
}

void SimulationEngine::addBreakpoint(const std::string& instance, uint64_t address, bool condThreadID,
                                     uint32_t threadID) {
    m_breakpointRequests.push_back({instance, address, condThreadID, threadID, std::string()});
}

void SimulationEngine::addBreakpoint(const std::string& instance, const std::string& symbol, bool condThreadID,
                                     uint32_t threadID) {
    m_breakpointRequests.push_back({instance, 0, condThreadID, threadID, symbol});
}

void SimulationEngine::addStartAddress(const std::string& instance, uint64_t address) {
    m_startAddressRequests.push_back({instance, address});
}

void SimulationEngine::setBreakpoints() {
    constexpr const char* kType = "breakpoint error";
    for (const BreakpointRequest& request : m_breakpointRequests) {
        std::string instance = request.instance;
        if (!chooseCore(
                instance, kType,
                "platform has multiple cores, to set a breakpoint into a specific core instance use option "
                "'-b INST=ADDRESS'",
                "platform has no core to set breakpoint"))
            continue;
        auto found = findTarget(instance);
        if (found == m_targets.end()) {
            scx_get_report_handler()->report_warning(kType, kEngineFile, __LINE__,
                                                     "target instance %s not found, did you mean %s?",
                                                     cQuoted(instance).c_str(), firstCoreName().c_str());
            continue;
        }
        instance = found->first;
        uint64_t address = request.address;
        if (!request.symbol.empty() &&
            !vk::lookUpLoadedSymbol(&m_simulationContext.componentRegistry, request.symbol, address)) {
            scx_get_report_handler()->report_warning(
                kType, kEngineFile, __LINE__,
                "symbol %s not found: no image loaded (-a, -C elfloader.elf=) has a function or object of that name",
                cQuoted(request.symbol).c_str());
            continue;
        }
        REBOUtils utils(found->second);
        if (!utils.bptSet(address, request.condThreadID, request.threadID)) {
            scx_get_report_handler()->report_warning(
                kType, kEngineFile, __LINE__, "failed to set breakpoint at %#lx on target instance %s: %s",
                static_cast<unsigned long>(address), cQuoted(instance).c_str(), utils.getError().c_str());
            continue;
        }
        char shown[32];
        std::snprintf(shown, sizeof shown, "%#lx", static_cast<unsigned long>(address));
        m_breakpointsSet.push_back({instance, address, request.symbol.empty() ? std::string(shown) : request.symbol});
    }
}

void SimulationEngine::setStartAddresses() {
    constexpr const char* kType = "set start PC error";
    for (const StartAddressRequest& request : m_startAddressRequests) {
        std::string instance = request.instance;
        if (!chooseCore(instance, kType,
                        "platform has multiple cores, to set PC for a specific core instance, use option "
                        "'--start INST=ADDRESS'",
                        "platform has no core to set PC"))
            continue;
        auto found = findTarget(instance);
        if (found == m_targets.end()) {
            scx_get_report_handler()->report_warning(
                kType, kEngineFile, __LINE__, "target instance %s not found", cQuoted(instance).c_str());
            continue;
        }
        instance = found->first;
        REBOUtils utils(found->second);
        if (!utils.setPC(request.address))
            scx_get_report_handler()->report_warning(kType, kEngineFile, __LINE__,
                                                     "failed to set PC at %#lx on target instance %s: %s",
                                                     static_cast<unsigned long>(request.address),
                                                     cQuoted(instance).c_str(), utils.getError().c_str());
    }
}

namespace {

// Saves or restores one checkpoint through the files of `prefix` in the directory; false when it
// failed.  A failure whose reason is known is reported with it and the files it concerns.
bool runCheckpoint(cp::CheckpointInterface* checkpoint, SCXStreamInterface& streams, const std::string& directory,
                   const std::string& prefix, const std::string& label, bool saving) {
    const char* type = saving ? "save command failed" : "restore command failed";
    auto reportReason = [&](std::string what) {
        while (!what.empty() && what.back() == '\n')
            what.pop_back();
        scx_get_report_handler()->report_warning(type, kEngineFile, __LINE__, "%s: %s (files %s/%s-*)\n",
                                                 label.c_str(), what.c_str(), directory.c_str(), prefix.c_str());
    };
    try {
        if (saving ? checkpoint->save(&streams) : checkpoint->restore(&streams)) return true;
    } catch (const std::exception& e) {
        // A damaged file (too short, too large for memory) fails this target, not the process.
        reportReason(e.what());
        return false;
    }
    auto* base = dynamic_cast<cp::BaseCheckpoint*>(checkpoint);
    if (base && !base->failure().empty()) reportReason(base->failure());
    return false;
}

struct CheckpointEntry {
    std::string prefix; // of its files' names
    std::string label;  // as its warnings name it
    cp::CheckpointInterface* checkpoint;
};

// Every target that has a checkpoint, the components that publish one, then the engine's own one.
std::vector<CheckpointEntry> checkpointsOf(SimulationEngine& engine) {
    std::vector<CheckpointEntry> entries;
    for (const ruravi::REBOTargetInfo_t* info : engine.targetInfos()) {
        const std::string name = textOf(info->instanceName, sizeof info->instanceName);
        auto found = engine.targets().find(name);
        cp::CheckpointInterface* checkpoint =
            found == engine.targets().end() ? nullptr : checkpointOf(found->second);
        if (checkpoint) entries.push_back({name, "Target " + name, checkpoint});
    }
    auto* registry = static_cast<vk::ComponentRegistry*>(
        engine.getSimulationContext()->getGlobalInterface()->ObtainInterface("vk.ComponentRegistry", 0,
                                                                             nullptr));
    // Components without a debug target publish their checkpoints in the registry.
    struct Published : vk::ComponentVisitor {
        std::vector<std::pair<std::string, cp::CheckpointInterface*>> found;
        void visitComponent(const char* name, ruravi::CAInterface* component) override {
            const std::string prefix = cp::CheckpointInterface::kRegistryPrefix;
            cp::CheckpointInterface* checkpoint = checkpointOf(component);
            if (name && checkpoint && std::string(name).compare(0, prefix.size(), prefix) == 0)
                found.emplace_back(name + prefix.size(), checkpoint);
        }
    } published;
    if (registry) registry->enumerateComponents(&published);
    for (const auto& entry : published.found)
        entries.push_back({entry.first, "Component " + entry.first, entry.second});
    ruravi::CAInterface* component = registry ? registry->getComponent("reboSimulation") : nullptr;
    ruravi::CAInterface* simulation =
        component ? component->ObtainInterface("ruravi.REBOSimulation2", 0, nullptr) : nullptr;
    if (cp::CheckpointInterface* own = checkpointOf(simulation))
        entries.push_back({kEngineStream, "Simulation engine", own});
    return entries;
}

// Saves or restores every checkpoint; false when one of them failed.
// Puts the files of every target's streams in their places; false (reported) when one failed.
bool commitCheckpoint(std::vector<std::unique_ptr<SCXStreamInterface>>& saved, const std::string& directory) {
    // The files take their places together: a signal that would end the process waits until all have.
    fs::EndingSignalsDeferred together;
    std::string failure;
    for (auto& streams : saved) {
        if (!failure.empty()) {
            streams.reset(); // removes its files
            continue;
        }
        std::string why;
        if (!streams->commit(why)) failure = why;
    }
    if (failure.empty()) {
        scx_update_signal_notice("the checkpoint in '" + directory + "' is whole: it was saved before the signal "
                                 "ended the run\n");
        return true;
    }
    scx_get_report_handler()->report_warning("save command failed", kEngineFile, __LINE__,
                                             "the checkpoint in '%s' was not written whole: %s\n", directory.c_str(),
                                             failure.c_str());
    return false;
}

// The engine's checkpoint's "root" in the directory; false when it cannot be read or parsed (the
// restore itself then names what fails).
bool readEngineRoot(const std::string& directory, vk::JSONValue& root) {
    SCXStreamInterface streams(directory, kEngineStream);
    std::istringstream text;
    return cp::readStream(&streams, "root", text) && cp::parseCheckpointText(text, root) && root.isObject();
}

// The targets a checkpoint holds: those its engine's checkpoint lists, or, for one of an older build
// that lists none, those its files name ("TARGET-STREAM"; hidden files are a save's unfinished
// ones).  Empty when neither can be read: the restore itself then names what fails.
std::set<std::string> savedTargets(const std::string& directory) {
    std::set<std::string> found;
    vk::JSONValue root;
    if (readEngineRoot(directory, root) && root.hasMember(SCXSimulationEngineCP::kTargetsMember)) {
        const vk::JSONValue& list = root.getMember(SCXSimulationEngineCP::kTargetsMember);
        for (uint64_t i = 0; list.isArray() && i < list.size(); ++i)
            if (list.getElement(i).isString()) found.insert(list.getElement(i).getString());
        if (!found.empty()) return found;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
    if (!listing) return found;
    while (const dirent* item = ::readdir(listing.get())) {
        const std::string name = item->d_name;
        const size_t dash = name.rfind('-');
        if (name.empty() || name[0] == '.' || dash == std::string::npos || dash == 0 || dash + 1 == name.size())
            continue;
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._", dash + 1) != std::string::npos) continue;
        found.insert(name.substr(0, dash));
    }
    return found;
}

// What a checkpoint holds that this platform does not, or lacks that it has, or empty when they are
// the same.  A restore into another platform would drop state or leave some at reset.
std::string platformDifference(const std::vector<CheckpointEntry>& entries, const std::string& directory) {
    std::set<std::string> expected;
    for (const CheckpointEntry& entry : entries)
        expected.insert(entry.prefix);
    const std::set<std::string> found = savedTargets(directory);
    if (found.empty()) return std::string();
    auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (size_t i = 0; i < names.size(); ++i)
            text += (i ? ", " : "") + names[i];
        return text;
    };
    std::vector<std::string> extra, missing;
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
    std::string text;
    if (!extra.empty())
        text = "the checkpoint in '" + directory + "' holds " + list(extra) + ", which this platform does not have";
    if (!missing.empty())
        text += (text.empty() ? "the checkpoint in '" + directory + "'" : std::string(";")) + " holds nothing of " +
                list(missing) + ", which this platform has";
    return text.empty() ? text : text + ": it was saved on another platform";
}

// A save's files take their places only when every checkpoint saved whole: a failed save leaves an
// older checkpoint in the directory as it was, and no part of the new one.
bool runCheckpoints(SimulationEngine& engine, const std::string& directory, bool saving) {
    bool allDone = true;
    std::vector<std::unique_ptr<SCXStreamInterface>> saved;
    const std::vector<CheckpointEntry> entries = checkpointsOf(engine);
    if (saving) {
        // The engine's checkpoint lists what the save holds, for the restore to compare.
        std::vector<std::string> targets;
        for (const CheckpointEntry& entry : entries)
            targets.push_back(entry.prefix);
        for (const CheckpointEntry& entry : entries)
            if (auto* own = dynamic_cast<SCXSimulationEngineCP*>(entry.checkpoint)) own->setTargets(targets);
    } else {
        // Nothing is restored from another build's checkpoint (its members would fail one by one), nor
        // into a platform the checkpoint does not fit.
        vk::JSONValue root;
        std::string difference;
        if (readEngineRoot(directory, root)) difference = cp::formatDifference(root, SCXSimulationEngineCP::format());
        if (!difference.empty()) difference = "the checkpoint in '" + directory + "' " + difference;
        if (difference.empty()) difference = platformDifference(entries, directory);
        if (!difference.empty()) {
            scx_get_report_handler()->report_warning("restore command failed", kEngineFile, __LINE__, "%s\n",
                                                     difference.c_str());
            return false;
        }
    }
    for (const CheckpointEntry& entry : entries) {
        saved.push_back(std::make_unique<SCXStreamInterface>(directory, entry.prefix, saving));
        const bool ok = runCheckpoint(entry.checkpoint, *saved.back(), directory, entry.prefix, entry.label, saving);
        allDone = allDone && ok;
        if (!ok)
            scx_get_report_handler()->report_warning(saving ? "save command failed" : "restore command failed",
                                                     kEngineFile, __LINE__,
                                                     saving ? "%s checkpoint did not save correctly.\n"
                                                            : "%s checkpoint did not restore correctly.\n",
                                                     entry.label.c_str());
    }
    if (!saving) return allDone;
    if (!allDone) {
        scx_get_report_handler()->report_warning("save command failed", kEngineFile, __LINE__,
                                                 "no file of the checkpoint in '%s' was written.\n", directory.c_str());
        return false;
    }
    return commitCheckpoint(saved, directory);
}

} // namespace

std::vector<std::string> SimulationEngine::checkpointPrefixes() {
    std::vector<std::string> prefixes;
    for (const CheckpointEntry& entry : checkpointsOf(*this))
        prefixes.push_back(entry.prefix);
    return prefixes;
}

void SimulationEngine::restoreCheckpoint() {
    if (runCheckpoints(*this, m_checkpointRestoreDir, false)) {
        // The images were loaded before the restore: the run goes on from the checkpoint, not them.
        for (const std::string& image : m_imagesGiven)
            scx_get_report_handler()->report_warning(
                "restore", kEngineFile, __LINE__,
                "the checkpoint's memory stands: the checkpoint in '%s' replaces what %s loaded wherever it holds "
                "memory, and its cores go on from where they were saved.\n",
                m_checkpointRestoreDir.c_str(), image.c_str());
        return;
    }
    // Running on from reset over half-restored state would pass for the run that was asked for.
    scx_get_report_handler()->report_warning("Simulation is stopping. Reason", kEngineFile, __LINE__,
                                             "the checkpoint in '%s' could not be restored.\n",
                                             m_checkpointRestoreDir.c_str());
    // A script that looks for errors finds the refusal too.
    scx_get_report_handler()->report_error("restore failed", kEngineFile, __LINE__,
                                           "the checkpoint in '%s' was not restored: the run does not start.\n",
                                           m_checkpointRestoreDir.c_str());
    failBeforeStart();
}

void SimulationEngine::saveCheckpoint() {
    const bool signalledBefore = scx_stop_signal_received();
    // A second signal ends the save and the run; the new files go with it.
    scx_set_signal_notice("the checkpoint in '" + m_checkpointSaveDir +
                          "' is not written: a signal ended its save (an older checkpoint there stays as it was)\n");
    const bool saved = runCheckpoints(*this, m_checkpointSaveDir, true);
    scx_set_signal_notice(std::string());
    if (saved) {
        if (!signalledBefore && scx_stop_signal_received())
            scx_get_report_handler()->report_info("checkpoint", kEngineFile, __LINE__,
                                                  "the checkpoint in '%s' is whole: the signal that came during its "
                                                  "save ends the run after it\n",
                                                  m_checkpointSaveDir.c_str());
        return;
    }
    // A save that was asked for and failed fails the run, as a dump that could not be written does,
    // and says so as an error, as a refused restore does.
    ++m_errorCount;
    scx_get_report_handler()->report_error("save failed", kEngineFile, __LINE__,
                                           "the checkpoint in '%s' was not saved.\n", m_checkpointSaveDir.c_str());
}

uint32_t SimulationEngine::saveEngineCheckpoint(const std::string& directory) {
    if (!m_checkpoint) return 0;
    std::vector<std::unique_ptr<SCXStreamInterface>> saved;
    saved.push_back(std::make_unique<SCXStreamInterface>(directory, kEngineStream, true));
    if (runCheckpoint(m_checkpoint.get(), *saved.back(), directory, kEngineStream, "Simulation engine", true) &&
        commitCheckpoint(saved, directory))
        return 0;
    scx_get_report_handler()->report_warning("save command failed", kEngineFile, __LINE__, "%s",
                                             "Simulation engine checkpoint did not save correctly.\n");
    return kTolviErrorSavingCheckpoint;
}

uint32_t SimulationEngine::restoreEngineCheckpoint(const std::string& directory) {
    if (!m_checkpoint) return 0;
    SCXStreamInterface streams(directory, kEngineStream);
    if (runCheckpoint(m_checkpoint.get(), streams, directory, kEngineStream, "Simulation engine", false)) return 0;
    scx_get_report_handler()->report_warning("restore command failed", kEngineFile, __LINE__, "%s",
                                             "Simulation engine checkpoint did not restore correctly.\n");
    return kTolviErrorRestoringCheckpoint;
}

} // namespace scx

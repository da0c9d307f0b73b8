// The engine's listings of the debug targets: instances, registers (optionally checking the
// register queries one element at a time) and memory spaces.  Their texts are read by scripts.

#include "framework/util/os.h"
#include "scx/engine/engine_internal.h"
#include "scx/engine/rebo_callback_obj.h"
#include "scx/engine/simulation_engine.h"
#include "scx/host/report_handler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace scx {

using namespace engine_internal;

namespace {

constexpr const char* kRegError = "list register error";
constexpr const char* kMemError = "list memory error";
const std::string kSeparator = "#" + std::string(94, '-') + "\n";
// Compound registers nest; a target whose parts name each other must not recurse without end.
constexpr int kMaxCompoundDepth = 16;

#define REG_ERROR(...) scx_get_report_handler()->report_error(kRegError, kEngineFile, __LINE__, __VA_ARGS__)
#define MEM_ERROR(...) scx_get_report_handler()->report_error(kMemError, kEngineFile, __LINE__, __VA_ARGS__)

std::string shownName(const ruravi::REBOTargetInfo_t* info) {
    const std::string name = textOf(info->instanceName, sizeof info->instanceName);
    return name.empty() ? "<top level component>" : name;
}

const char* accessText(uint32_t attribute) {
    switch (attribute) {
    case ruravi::REBO_REG_READ_ONLY:
    case ruravi::REBO_REG_READ_ONLY_RESTRICTED:
        return "RO";
    case ruravi::REBO_REG_WRITE_ONLY:
    case ruravi::REBO_REG_WRITE_ONLY_RESTRICTED:
        return "WO";
    default:
        return "RW";
    }
}

std::string formatListings(const char* fmt, unsigned long value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    return buffer;
}

} // namespace

void SimulationEngine::requestInstanceListing(const std::string& file) {
    m_listInstances = true;
    m_listInstancesFile = file;
}

void SimulationEngine::requestRegisterListing(const std::string& file) {
    m_listRegisters = true;
    m_listRegistersFile = file;
}

void SimulationEngine::requestRegisterCheck(const std::string& file) {
    m_listRegisters = true;
    m_checkRegisters = true;
    m_listRegistersFile = file;
}

void SimulationEngine::requestMemoryListing(const std::string& file) {
    m_listMemory = true;
    m_listMemoryFile = file;
}

void SimulationEngine::printListings() {
    struct Listing {
        bool requested;
        const std::string& file;
        const char* type;
        void (SimulationEngine::*list)(std::ostream&);
    };
    const Listing listings[] = {
        {m_listInstances, m_listInstancesFile, "list instance error", &SimulationEngine::listInstances},
        {m_listMemory, m_listMemoryFile, kMemError, &SimulationEngine::listMemory},
        {m_listRegisters, m_listRegistersFile, kRegError, &SimulationEngine::listRegisters},
    };
    bool any = false;
    for (const Listing& listing : listings) {
        // Refused at the start (an output onto an input): nothing is written.
        if (m_outputsWithheld) {
            any = any || listing.requested;
            continue;
        }
        if (!listing.requested) continue;
        any = true;
        if (listing.file.empty()) {
            errno = 0;
            (this->*listing.list)(std::cout);
            if (!std::cout.flush()) {
                const std::string reason = errno ? std::strerror(errno) : "the stream failed";
                // Standard output cannot take the report either: it goes to standard error.
                scx_get_report_handler()->report_error(listing.type, kEngineFile, __LINE__,
                                                       "Fatal Error: Failed to write output stream %s: %s",
                                                       "standard output", reason.c_str());
                std::cout.clear();
            }
            continue;
        }
        // Written whole into the file as it is (standard output's log after the run's messages).
        std::string why;
        fs::OutputFile target;
        if (!target.create(listing.file, why)) {
            scx_get_report_handler()->report_error(listing.type, kEngineFile, __LINE__,
                                                   "Fatal Error: Failed to open output stream %s: %s",
                                                   listing.file.c_str(), why.c_str());
            continue;
        }
        std::ostringstream out;
        (this->*listing.list)(out);
        const std::string text = out.str();
        errno = 0;
        const bool written = std::fwrite(text.data(), 1, text.size(), target.stream()) == text.size();
        if (!written) why = errno ? std::strerror(errno) : "the stream failed";
        if (!written || !target.commit(why))
            scx_get_report_handler()->report_error(listing.type, kEngineFile, __LINE__,
                                                   "Fatal Error: Failed to write output stream %s: %s",
                                                   listing.file.c_str(), why.c_str());
    }
    if (any && !m_shutdown) shutdown();
}

void SimulationEngine::listInstances(std::ostream& out) {
    out << "# Instances:\n"
        << "# Instance id: instance name (SW: y/n, component, type, version) : description\n"
        << kSeparator;
    for (const ruravi::REBOTargetInfo_t* info : m_targetInfos) {
        out << "# Instance " << std::right << std::setw(2) << info->id << ": " << std::left << std::setw(32)
            << shownName(info) << " (SW: " << std::setw(3) << (info->executesSoftware ? "yes" : "no")
            << std::right << "," << textOf(info->targetName, sizeof info->targetName) << ","
            << textOf(info->componentType, sizeof info->componentType) << ","
            << textOf(info->version, sizeof info->version)
            << ") : " << textOf(info->description, sizeof info->description) << "\n";
        out.flush();
    }
    out << kSeparator;
    out.flush();
}

void SimulationEngine::listRegisters(std::ostream& out) {
    out << kSeparator;
    for (const ruravi::REBOTargetInfo_t* info : m_targetInfos) {
        const std::string instance = textOf(info->instanceName, sizeof info->instanceName);
        out << "# Instance " << shownName(info) << " (" << textOf(info->targetName, sizeof info->targetName)
            << ")\n";
        auto found = m_targets.find(instance);
        ruravi::REBO* target = found == m_targets.end() ? nullptr : reboOf(found->second);
        if (!target) continue;
        const char* name = instance.c_str();
        ruravi::REBOTargetFeatures_t features;
        std::memset(&features, 0, sizeof features);
        const ruravi::REBOReturn_t featureStatus = target->REBOXfaceGetFeatures(&features);
        // A target without the query (a plug-in's debug face) has no registers to list.
        if (featureStatus == ruravi::REBO_STATUS_CmdNotSupported) continue;
        if (featureStatus != ruravi::REBO_STATUS_OK) {
            REG_ERROR("Failed to get register info from instance '%s'\n", name);
            return;
        }
        out << "## targetFeatures.nrRegisterGroups=" << features.nrRegisterGroups << "\n";
        const uint32_t expected = features.nrRegisterGroups;
        std::vector<ruravi::REBORegGroup_t> groups(expected + 1);
        uint32_t reported = 0;
        if (target->REBORegGetGroups(0, expected + 1, &reported, groups.data()) != ruravi::REBO_STATUS_OK) {
            REG_ERROR("Failed to get register group info from instance '%s'\n", name);
            return;
        }
        if (reported != expected)
            REG_ERROR(
                "Failed to get register group info from instance '%s': REBORegGetGroups() reported '%u' "
                "register groups while '%u' is expected \n",
                name, reported, expected);
        // Only the records we gave room for hold answers.
        if (reported > expected + 1) reported = expected + 1;
        groups.resize(reported);
        if (m_checkRegisters) {
            for (uint32_t j = 0; j < reported; ++j) {
                ruravi::REBORegGroup_t single;
                std::memset(&single, 0, sizeof single);
                uint32_t one = 0;
                const ruravi::REBOReturn_t status = target->REBORegGetGroups(j, 1, &one, &single);
                if (status != ruravi::REBO_STATUS_OK)
                    REG_ERROR("REBORegGetGroups(index=%d, 1) failed status %d\n", static_cast<int>(j),
                              static_cast<int>(status));
                else if (single != groups[j])
                    REG_ERROR(
                        "REBORegGetGroups(index=%d, 1) is inconsistent with getting all groups at once\n",
                        static_cast<int>(j));
            }
        }
        uint32_t sum = 0;
        for (const ruravi::REBORegGroup_t& group : groups)
            sum += group.numRegsInGroup;
        out << "## All registers (groupId=REBO_REG_ALLGROUPS, numRegs=" << sum << ")\n";
        listRegisterMap(out, instance, target, ruravi::REBO_REG_ALLGROUPS, sum, true);
        for (const ruravi::REBORegGroup_t& group : groups) {
            out << "## Register Group '" << textOf(group.name, sizeof group.name)
                << "' (groupID=" << group.groupID << ", numRegs=" << group.numRegsInGroup
                << ", isPseudo=" << (group.groupFlag ? 1 : 0) << ", description='"
                << textOf(group.description, sizeof group.description) << "')\n";
            listRegisterMap(out, instance, target, group.groupID, group.numRegsInGroup, false);
        }
    }
    out << kSeparator;
    out.flush();
}

void SimulationEngine::listRegisterMap(std::ostream& out, const std::string& instance, ruravi::REBO* target,
                                       uint32_t groupId, uint32_t expected, bool all) {
    const char* name = instance.c_str();
    std::vector<ruravi::REBORegInfo_t> regs(static_cast<size_t>(expected) + 1);
    uint32_t reported = 0;
    if (target->REBORegGetMap(groupId, 0, expected + 1, &reported, regs.data()) != ruravi::REBO_STATUS_OK) {
        REG_ERROR("Failed to get register map info from instance '%s'", name);
        return;
    }
    if (reported != expected)
        REG_ERROR(
            "Failed to get register map info from instance '%s': REBORegGetMap() reported '%u' registers "
            "while '%u' is expected \n",
            name, reported, expected);
    if (reported > expected + 1) reported = expected + 1;
    regs.resize(reported);
    if (all) {
        m_allRegisters = regs;
        m_compoundRegisterIds.clear();
    }
    if (m_checkRegisters) {
        for (uint32_t i = 0; i < reported; ++i) {
            ruravi::REBORegInfo_t single;
            std::memset(&single, 0, sizeof single);
            uint32_t one = 0;
            const ruravi::REBOReturn_t status = target->REBORegGetMap(groupId, i, 1, &one, &single);
            if (status != ruravi::REBO_STATUS_OK)
                REG_ERROR("REBORegGetMap(groupID=%d, index=%d, 1) failed status %d\n",
                          static_cast<int>(groupId), static_cast<int>(i), static_cast<int>(status));
            else if (single != regs[i])
                REG_ERROR(
                    "REBORegGetMap(groupID=%d, index=%d, 1) is inconsistent with getting all reg infos at "
                    "once\n",
                    static_cast<int>(groupId), static_cast<int>(i));
        }
    }
    for (const ruravi::REBORegInfo_t& reg : regs)
        listRegister(out, instance, target, "", reg, 0);
}

void SimulationEngine::listRegister(std::ostream& out, const std::string& instance, ruravi::REBO* target,
                                    const std::string& prefix, const ruravi::REBORegInfo_t& reg, int depth) {
    if (prefix.empty() && m_compoundRegisterIds.count(reg.regNumber)) return;
    const std::string regName = textOf(reg.name, sizeof reg.name);
    const int width = 30 - static_cast<int>(prefix.size());
    out << "## " << prefix << "Register " << std::left << std::setw(width > 0 ? width : 0) << regName
        << std::right << " (" << std::setw(4) << reg.regNumber << "id, " << std::setw(3) << reg.bitsWide
        << "bit, " << accessText(reg.attribute) << ", " << std::setw(3) << reg.lsbOffset << "lsb, "
        << (reg.details.type != ruravi::REBO_REGTYPE_Simple ? "Compound" : "  Simple") << ") "
        << textOf(reg.description, sizeof reg.description) << "\n";
    out.flush();
    if (reg.details.type != ruravi::REBO_REGTYPE_Compound || depth >= kMaxCompoundDepth) return;
    const char* name = instance.c_str();
    const uint32_t expected = reg.details.count;
    std::vector<uint32_t> ids(static_cast<size_t>(expected) + 1);
    uint32_t reported = 0;
    if (target->REBORegGetCompound(reg.regNumber, 0, expected + 1, &reported, ids.data()) !=
        ruravi::REBO_STATUS_OK) {
        REG_ERROR("Failed to get register map info from instance '%s'", name);
        return;
    }
    if (reported != expected)
        REG_ERROR(
            "Fatal error: Failed to get register compound info from instance '%s': REBORegGetCompound() "
            "reported '%u' registers while '%u' is expected \n",
            name, reported, expected);
    if (reported > expected + 1) reported = expected + 1;
    for (uint32_t k = 0; k < reported; ++k) {
        const uint32_t id = ids[k];
        m_compoundRegisterIds.insert(id);
        const ruravi::REBORegInfo_t* part = nullptr;
        for (const ruravi::REBORegInfo_t& candidate : m_allRegisters)
            if (candidate.regNumber == id) {
                part = &candidate;
                break;
            }
        if (!part) {
            REG_ERROR("Fatal error: Register with id %d not found (in compound reg)\n", static_cast<int>(id));
            continue;
        }
        listRegister(out, instance, target, prefix + "    ", *part, depth + 1);
    }
}

void SimulationEngine::listMemory(std::ostream& out) {
    out << "## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, flags, "
           "endianness : description\n"
        << kSeparator;
    for (const ruravi::REBOTargetInfo_t* info : m_targetInfos) {
        const std::string instance = textOf(info->instanceName, sizeof info->instanceName);
        auto found = m_targets.find(instance);
        ruravi::REBO* target = found == m_targets.end() ? nullptr : reboOf(found->second);
        if (!target) continue;
        const char* name = instance.c_str();
        ruravi::REBOTargetFeatures_t features;
        std::memset(&features, 0, sizeof features);
        if (target->REBOXfaceGetFeatures(&features) != ruravi::REBO_STATUS_OK) {
            MEM_ERROR("Fatal error: Failed to get memory info from instance '%s'", name);
            return;
        }
        const uint32_t count = features.nrMemSpaces;
        if (count == 0) continue;
        std::vector<ruravi::REBOMemSpaceInfo_t> spaces(count);
        uint32_t reported = 0;
        if (target->REBOMemGetSpaces(0, count, &reported, spaces.data()) != ruravi::REBO_STATUS_OK) {
            MEM_ERROR("Fatal error: Failed to get memory info from instance '%s'", name);
            return;
        }
        if (reported != count) {
            MEM_ERROR(
                "Fatal error: Failed to get memory info from instance '%s': REBOMemGetSpaces() reported '%u' "
                "memory spaces while '%u' is expected \n",
                name, reported, count);
            return;
        }
        out << "# Instance " << shownName(info) << "\n";
        const std::string canonical =
            textOf(features.canonicalMemoryDescription, sizeof features.canonicalMemoryDescription);
        for (const ruravi::REBOMemSpaceInfo_t& space : spaces) {
            std::string ids = formatListings("id=%lu", space.memSpaceId);
            if (static_cast<int32_t>(space.dwarfMemSpaceId) != -1)
                ids += formatListings(" DWARF=%lu", space.dwarfMemSpaceId);
            if (!canonical.empty())
                ids += " canonical(" + canonical + ")=" + formatListings("%lu", space.canonicalMemoryNumber);
            const std::string range = "[" + formatListings("0x%lX", space.minAddress) + ".." +
                                      formatListings("0x%lX", space.maxAddress) + "]";
            std::string flags;
            const auto addFlag = [&flags](bool set, const char* word) {
                if (!set) return;
                if (!flags.empty()) flags += " ";
                flags += word;
            };
            addFlag(space.isVirtualMemory != 0, "virtual");
            addFlag(space.isProgramMemory != 0, "program");
            addFlag(space.isCache != 0, "cache");
            std::string endianness;
            switch (space.endianness) {
            case 0:
                endianness = "arch defined";
                break;
            case 1:
                endianness = "little";
                break;
            case 2:
                endianness = "big";
                break;
            default:
                break;
            }
            endianness += " endian, ";
            endianness +=
                space.invariance == 0 ? std::string("fixed") : formatListings("%lu byte", space.invariance);
            endianness += " invariance";
            out << "## Memory space '" << textOf(space.memSpaceName, sizeof space.memSpaceName) << "' ("
                << ids << ") " << range << ", " << space.bitsPerMau << " bit MAU, " << flags << " , "
                << endianness << ": " << textOf(space.description, sizeof space.description) << "\n";
        }
    }
    out << kSeparator;
    out.flush();
}

} // namespace scx

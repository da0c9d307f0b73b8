#include "plugins/cpi/profiles.h"

#include "framework/util/glob_match.h"

#include <cstdio>
#include <iostream>

namespace CPIPerClass {

namespace {

std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

std::string maskValue(uint32_t mask, uint32_t value) {
    return "(0x" + hex8(mask) + "|0x" + hex8(value) + ")";
}

} // namespace

bool ClassNode::FindCpi(uint32_t opcode, double& cpiOut) const {
    if (!Matches(opcode)) return false;
    for (const ClassNode& child : children)
        if (child.FindCpi(opcode, cpiOut)) return true;
    cpiOut = cpi;
    return true;
}

void ClassNode::Print(std::ostream& os, unsigned indentation) const {
    const std::ios_base::fmtflags flags = os.flags();
    os << std::string(indentation, ' ') << maskValue(mask, value) << " ";
    if (prohibited.size() == 1) {
        os << "Prohibited" << maskValue(prohibited[0].mask, prohibited[0].value) << " ";
    } else if (!prohibited.empty()) {
        os << "Prohibited[";
        for (size_t i = 0; i < prohibited.size(); ++i)
            os << (i ? " && " : "") << maskValue(prohibited[i].mask, prohibited[i].value);
        os << "] ";
    }
    os << "Cpi:" << cpi << " Name:" << name << std::endl;
    PrintClassNodes(os, children, indentation + 4);
    os.flags(flags);
}

void PrintClassNodes(std::ostream& os, const std::vector<ClassNode>& classes, unsigned indentation) {
    for (const ClassNode& node : classes)
        node.Print(os, indentation);
}

double CorePerformanceProfile::LookupCpi(uint32_t opcode, Utils::EnumInstructSet iset) const {
    const ISetEntry& entry = entries[iset];
    const uint32_t size = Utils::GetInstructionSize(opcode, iset);
    for (const ClassNode& top : entry.classes) {
        if (top.size != size || !top.Matches(opcode)) continue;
        // Only the first matching top-level class is examined.
        double cpi = top.cpi;
        for (const ClassNode& child : top.children)
            if (child.FindCpi(opcode, cpi)) break;
        return cpi;
    }
    return entry.defaultCpi;
}

void CorePerformanceProfile::Print(std::ostream& os) const {
    const std::string rule(80, '-');
    os << rule << std::endl << "Core Performance Profile: " << name << std::endl << rule << std::endl;
    for (uint32_t i = 0; i < Utils::kInstructSetEntries; ++i) {
        os << "Instruction Set: " << Utils::InstructSetName(Utils::EnumInstructSet(i))
           << " Default Cpi:" << entries[i].defaultCpi << std::endl;
        PrintClassNodes(os, entries[i].classes, 4);
    }
}

ProfileStore::ProfileStore() {
    defaultProfile.name = kDefaultProfileName;
}

bool ProfileStore::MatchCpuInstance(const std::string& instanceName, std::string& cpuType) const {
    for (const CpuMapping& mapping : cpuMappings) {
        if (!vk::globMatch(mapping.instanceName, instanceName, vk::GlobWildcards::StarOnly)) continue;
        std::cout << "CPIPerClassPlugin:" << instanceName << " matched " << mapping.instanceName << " (mapped to "
                  << mapping.cpuType << ")" << std::endl;
        cpuType = mapping.cpuType;
        return true;
    }
    return false;
}

const CorePerformanceProfile& ProfileStore::ProfileForCpuType(const std::string& name) const {
    for (const CorePerformanceProfile& profile : profiles)
        if (profile.name == name) return profile;
    return defaultProfile;
}

void ProfileStore::Print(std::ostream& os) const {
    if (!cpuMappings.empty()) {
        os << "CPI Per Class Mappings:" << std::endl;
        for (const CpuMapping& mapping : cpuMappings)
            os << mapping.instanceName << " -> " << mapping.cpuType << std::endl;
    }
    defaultProfile.Print(os);
    for (const CorePerformanceProfile& profile : profiles)
        profile.Print(os);
}

double HandlerImplementation::ComputeCpi(uint32_t opcode, int32_t codeType) {
    // Code type (the core's execution state) to instruction set; Jovix has none.
    static constexpr Utils::EnumInstructSet kByCodeType[] = {Utils::A32, Utils::Thimbo, Utils::MaxInstructSet,
                                                             Utils::T2EE, Utils::A64};
    if (codeType < 0 || codeType > 4) {
        std::cerr << "Unknown code type passed to ComputeCpi" << std::endl;
        return 0.0;
    }
    const Utils::EnumInstructSet iset = kByCodeType[codeType];
    if (iset == Utils::MaxInstructSet) {
        std::cerr << "CPIPerClas plugin doesn't support Jovix Code" << std::endl;
        return 0.0;
    }
    return profile_->LookupCpi(opcode, iset);
}

} // namespace CPIPerClass

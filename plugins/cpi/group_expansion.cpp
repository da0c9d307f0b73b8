#include "plugins/cpi/group_expansion.h"

#include "plugins/cpi/class_tree.h"

#include <algorithm>
#include <iostream>

namespace CPIPerClass {

namespace {

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? separator : "") + names[i];
    return out;
}

std::string where(Utils::EnumInstructSet iset, const CorePerformanceProfile& profile) {
    return "Instruction Set is '" + std::string(Utils::InstructSetName(iset)) + "' and the CPU Type is '" +
           profile.name + "'.";
}

bool failed(const std::string& line) {
    std::cerr << line << std::endl;
    return false;
}

} // namespace

GroupIterator FindGroupDefinition(GroupIterator first, GroupIterator last, const std::string& name,
                                  const std::string& cpuType, Utils::EnumInstructSet iset) {
    return std::find_if(first, last, [&](const GroupDefinition& g) {
        return ISetsOverlap(g.iset, iset) && CpuTypesOverlap(g.cpuType, cpuType) && g.name == name;
    });
}

bool NamesNoGroup(const std::vector<GroupDefinition>& groups, const CpiDefinition& cpi) {
    return FindGroupDefinition(groups.begin(), groups.end(), cpi.name, cpi.cpuType, cpi.iset) == groups.end();
}

bool ExpandGroup(const std::string& name, Utils::EnumInstructSet iset, const std::string& cpuType,
                 const Definitions& definitions, std::vector<std::string>& classNames) {
    GroupDefinition group;
    if (!definitions.FindGroup(name, iset, cpuType, group))
        return failed("ERROR: Couldn't find definition for group named:" + name);
    std::vector<std::string> path{name};
    return ExpandGroupMembers(group.classNames, definitions.groups, iset, path, 0, cpuType, classNames);
}

bool ExpandGroupMembers(const std::vector<std::string>& members, const std::vector<GroupDefinition>& groups,
                        Utils::EnumInstructSet iset, std::vector<std::string>& path, unsigned depth,
                        const std::string& cpuType, std::vector<std::string>& classNames) {
    if (depth > kMaxGroupDepth)
        return failed("ERROR: Aparently endless group indirection detected: " + joined(path, " contains "));
    for (const std::string& member : members) {
        const GroupIterator group = FindGroupDefinition(groups.begin(), groups.end(), member, cpuType, iset);
        if (group == groups.end()) {
            classNames.push_back(member);
            continue;
        }
        if (std::find(path.begin(), path.end(), member) != path.end())
            return failed("ERROR: Circular dependency detected: " + joined(path, " contains ") + " contains " + member);
        path.push_back(member);
        const bool expanded = ExpandGroupMembers(group->classNames, groups, iset, path, depth + 1, cpuType, classNames);
        path.pop_back();
        if (!expanded) return false;
    }
    return true;
}

bool ProfileStore::ApplyClassCpi(CorePerformanceProfile& profile, const CpiDefinition& cpi,
                                 Utils::EnumInstructSet iset, const Definitions& definitions) {
    ClassDefinition c;
    if (!definitions.FindClass(cpi.name, iset, profile.name, c))
        return failed("ERROR: Instruction Class or Group '" + cpi.name + "' has no definition, when " +
                      where(iset, profile));
    AddClassToProfile(profile, iset, c.mask, c.value, c.prohibited, cpi.name, cpi.cpi, c.instructionSize);
    return true;
}

bool ProfileStore::ApplyGroupCpi(CorePerformanceProfile& profile, const CpiDefinition& cpi,
                                 Utils::EnumInstructSet iset, const Definitions& definitions) {
    std::vector<std::string> classNames;
    if (!ExpandGroup(cpi.name, iset, profile.name, definitions, classNames))
        return failed("ERROR: Instruction Group '" + cpi.name + "' could not be expanded, Instruction Set is '" +
                      Utils::InstructSetName(iset) + "' and the CPU Type is '" + profile.name + "'.");
    for (const std::string& name : classNames) {
        ClassDefinition c;
        if (!definitions.FindClass(name, iset, profile.name, c))
            return failed("ERROR: Instruction Class '" + name + "' has no definition, when " + where(iset, profile));
        if (!ProfileHasClass(profile, iset, c))
            AddClassToProfile(profile, iset, c.mask, c.value, c.prohibited, name, cpi.cpi, c.instructionSize);
    }
    return true;
}

} // namespace CPIPerClass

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

namespace CPIPerClass {

CorePerformanceProfile& ProfileStore::GetOrCreateProfile(const std::string& cpuType) {
    for (CorePerformanceProfile& p : profiles)
        if (p.name == cpuType) return p;
    profiles.emplace_back();
    CopyProfile(profiles.back(), defaultProfile, cpuType);
    return profiles.back();
}

bool ProfileStore::BuildProfiles(const Definitions& definitions) {
    for (const DefaultCpi& d : definitions.defaults) {
        if (d.cpuType == "*") {
            SetDefaultCpi(defaultProfile, d.iset, d.cpi);
            for (CorePerformanceProfile& p : profiles)
                SetDefaultCpi(p, d.iset, d.cpi);
        } else {
            SetDefaultCpi(GetOrCreateProfile(d.cpuType), d.iset, d.cpi);
        }
    }
    std::vector<CpiDefinition> values = definitions.cpis;
    std::stable_partition(values.begin(), values.end(),
                          [&](const CpiDefinition& v) { return NamesNoGroup(definitions.groups, v); });
    // Class values first, then group values: a class value always wins.
    for (const CpiDefinition& v : values) {
        const auto apply = NamesNoGroup(definitions.groups, v) ? &ProfileStore::ApplyClassCpi
                                                                : &ProfileStore::ApplyGroupCpi;
        auto applyAll = [&](CorePerformanceProfile& p) {
            if (v.iset != Utils::AnyInstructSet) return apply(p, v, v.iset, definitions);
            for (uint32_t i = 0; i < Utils::kInstructSetEntries; ++i)
                if (!apply(p, v, Utils::EnumInstructSet(i), definitions)) return false;
            return true;
        };
        if (v.cpuType != "*") {
            if (!applyAll(GetOrCreateProfile(v.cpuType))) return false;
            continue;
        }
        if (!applyAll(defaultProfile)) return false;
        for (CorePerformanceProfile& p : profiles)
            if (!applyAll(p)) return false;
    }
    SortClasses(defaultProfile);
    for (CorePerformanceProfile& p : profiles)
        SortClasses(p);
    // Every profile is checked, so that all of their errors are reported.
    bool sizes = CheckClassSizes(defaultProfile);
    for (const CorePerformanceProfile& p : profiles)
        sizes = CheckClassSizes(p) && sizes;
    if (!sizes) return false;
    bool single = CheckSingleClassPerOpcode(defaultProfile, definitions);
    for (const CorePerformanceProfile& p : profiles)
        single = CheckSingleClassPerOpcode(p, definitions) && single;
    if (!single) return false;
    cpuMappings.insert(cpuMappings.end(), definitions.cpuMappings.begin(), definitions.cpuMappings.end());
    return true;
}

} // namespace CPIPerClass

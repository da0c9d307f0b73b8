// Mix-in expansion: a group's Mix list defines, per mix-in, a mixed group whose members are the
// group's members with the mix-in's encoding bits added.

#include "plugins/cpi/class_tree.h"
#include "plugins/cpi/cpi_parser.h"

#include <algorithm>
#include <iostream>

namespace {

using namespace CPIPerClass;

std::string mixedName(const std::string& name, const MixInDefinition& mixIn) {
    return name + "_" + mixIn.suffix;
}

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

// The mixed class of `c` and `mixIn` (their masks share no bit).  A prohibited pair that disagrees
// with the mix-in's value on a shared bit can never hit a member and is dropped; the shared bits of
// the others are fixed by the mix-in and cleared.  False when a pair is left that hits every member.
bool mixClass(const ClassDefinition& c, const MixInDefinition& mixIn, ClassDefinition& mixed) {
    mixed = c;
    mixed.name = mixedName(c.name, mixIn);
    mixed.mask = c.mask | mixIn.mask;
    mixed.value = c.value | mixIn.value;
    mixed.prohibited.clear();
    for (const ProhibitedPair& pair : c.prohibited) {
        const uint32_t shared = pair.mask & mixIn.mask;
        if ((mixIn.value & shared) != (pair.value & shared)) continue;
        const ProhibitedPair left{pair.mask & ~mixIn.mask, pair.value & ~mixIn.mask};
        if (left.mask == 0) return false;
        mixed.prohibited.push_back(left);
    }
    return true;
}

bool findClass(const std::string& name, const GroupDefinition& g, const Definitions& target, const Definitions* other,
               ClassDefinition& out) {
    return target.FindClass(name, g.iset, g.cpuType, out) || (other && other->FindClass(name, g.iset, g.cpuType, out));
}

bool findGroup(const std::string& name, const GroupDefinition& g, const Definitions& target, const Definitions* other,
               GroupDefinition& out) {
    return target.FindGroup(name, g.iset, g.cpuType, out) || (other && other->FindGroup(name, g.iset, g.cpuType, out));
}

bool failedMixIns(const std::string& line) {
    std::cerr << line << std::endl;
    return false;
}

} // namespace

bool CPIPerClassParser::ExpandMixIns(const Definitions* other) {
    const std::vector<GroupDefinition> groups = definitions_.groups; // the loop skips the groups it adds
    for (const GroupDefinition& g : groups)
        for (const std::string& mixName : g.mixNames) {
            const auto& mixIns = definitions_.mixIns;
            const auto found = std::find_if(mixIns.begin(), mixIns.end(),
                                            [&](const MixInDefinition& m) { return m.name == mixName; });
            if (found == mixIns.end())
                return failedMixIns("ERROR: Unable to find a definition for the Mix type:" + mixName);
            const MixInDefinition mixIn = *found;
            if (!MixGroup(g, mixIn, definitions_, other)) return false;
        }
    return true;
}

bool CPIPerClassParser::MixGroup(const GroupDefinition& g, const MixInDefinition& mixIn, Definitions& target,
                                 const Definitions* other, std::vector<std::string> path) {
    const std::string groupName = mixedName(g.name, mixIn);
    GroupDefinition existing;
    if (target.FindGroup(groupName, g.iset, g.cpuType, existing)) return true;
    // A group among its own members would be mixed without end: its mixed group comes last.
    path.push_back(g.name);
    if (std::find(path.begin(), path.end() - 1, g.name) != path.end() - 1) {
        std::string cycle;
        for (size_t i = size_t(std::find(path.begin(), path.end(), g.name) - path.begin()); i < path.size(); ++i)
            cycle += (cycle.empty() ? "" : " -> ") + path[i];
        return failedMixIns("ERROR: Unable to Mix " + inQuotes(mixIn.name) + " with the Group " +
                            inQuotes(g.name) + " as it contains itself: " + cycle);
    }
    const std::string withMixIn = "Unable to Mix " + inQuotes(mixIn.name);
    GroupDefinition mixedGroup;
    mixedGroup.name = groupName;
    mixedGroup.iset = g.iset;
    mixedGroup.cpuType = g.cpuType;
    for (const std::string& member : g.classNames) {
        ClassDefinition c;
        GroupDefinition h;
        if (findClass(member, g, target, other, c)) {
            if (c.mask & mixIn.mask)
                return failedMixIns(withMixIn + " with the Class " + inQuotes(c.name) +
                                    " as their Mask|Value conflicit.");
            ClassDefinition mixed;
            if (!mixClass(c, mixIn, mixed))
                return failedMixIns(
                    withMixIn + " with the Class " + inQuotes(c.name) +
                    " as a prohibited pair of the class excludes every instruction of the mixed class.");
            ClassDefinition e;
            if (target.FindClass(mixed.name, mixed.iset, mixed.cpuType, e)) {
                if (e.mask != mixed.mask || e.value != mixed.value ||
                    !SameProhibitedPairs(e.prohibited, mixed.prohibited))
                    return failedMixIns(
                        "There already exists an Instruction Class " + inQuotes(mixed.name) +
                        " which conflicts with the Mixed Class formed from Instruction Class " +
                        inQuotes(c.name) + " and MixInType " + inQuotes(mixIn.name));
            } else if (!target.AddClass(mixed)) {
                return failedMixIns(withMixIn + " with the Class " + inQuotes(c.name) +
                                    " (See above in the error log)");
            }
            mixedGroup.classNames.push_back(mixed.name);
        } else if (findGroup(member, g, target, other, h)) {
            if (!MixGroup(h, mixIn, target, other, path)) return false;
            mixedGroup.classNames.push_back(mixedName(h.name, mixIn));
        } else {
            return failedMixIns("No definition for the group named:" + inQuotes(member));
        }
    }
    if (target.AddGroup(mixedGroup)) return true;
    return failedMixIns(withMixIn + " with the Group " + inQuotes(g.name) + " (See above in the error log)");
}

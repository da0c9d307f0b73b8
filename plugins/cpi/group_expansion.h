#pragma once
// Groups of instruction classes: telling class values from group values and expanding a group into
// its classes through nested groups.

#include "plugins/cpi/definitions.h"

#include <string>
#include <vector>

namespace CPIPerClass {

using GroupIterator = std::vector<GroupDefinition>::const_iterator;

// The first group of [first, last) with this name whose instruction set and CPU type overlap the key's.
GroupIterator FindGroupDefinition(GroupIterator first, GroupIterator last, const std::string& name,
                                  const std::string& cpuType, Utils::EnumInstructSet iset);
// True when the CPI value's name, CPU type and instruction set, as written, name no group.
bool NamesNoGroup(const std::vector<GroupDefinition>& groups, const CpiDefinition& cpi);

// Nested groups below the top group that are still expanded.
constexpr unsigned kMaxGroupDepth = 64;

// Appends the group's class names, depth first; a class reached twice is listed twice.  False after a
// report (a missing group, a group containing itself, nesting deeper than kMaxGroupDepth).
bool ExpandGroup(const std::string& name, Utils::EnumInstructSet iset, const std::string& cpuType,
                 const Definitions& definitions, std::vector<std::string>& classNames);
bool ExpandGroupMembers(const std::vector<std::string>& members, const std::vector<GroupDefinition>& groups,
                        Utils::EnumInstructSet iset, std::vector<std::string>& path, unsigned depth,
                        const std::string& cpuType, std::vector<std::string>& classNames);

} // namespace CPIPerClass

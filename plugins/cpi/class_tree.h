#pragma once
// The instruction-class tree of a profile: classes placed below the classes that contain them,
// sorted, and checked for instruction sizes and for opcodes that reach several deepest classes.

#include "plugins/cpi/definitions.h"
#include "plugins/cpi/profiles.h"

#include <optional>
#include <string>
#include <vector>

namespace CPIPerClass {

// Same pairs in any order; not matched one to one, so the first list decides when a pair repeats.
bool SameProhibitedPairs(const ProhibitedPairs& first, const ProhibitedPairs& second);
// Equal mask and value and the same prohibited pairs, a's list first.
bool IdenticalClasses(const ClassNode& a, const ClassNode& b);
// Every prohibited pair of a excludes only opcodes that b excludes or cannot hold.
bool CoversProhibitedPairs(const ClassNode& a, const ClassNode& b);
// Class order: mask, then value, then the prohibited lists pair by pair (a prefix first).
bool ClassBefore(const ClassNode& a, const ClassNode& b);

void InsertClass(std::vector<ClassNode>& classes, ClassNode node);
void AddClassToProfile(CorePerformanceProfile& profile, Utils::EnumInstructSet iset, uint32_t mask, uint32_t value,
                       const ProhibitedPairs& prohibited, const std::string& name, double cpi, uint32_t size);
bool ProfileHasClass(const CorePerformanceProfile& profile, Utils::EnumInstructSet iset, const ClassDefinition& cls);
void SetDefaultCpi(CorePerformanceProfile& profile, Utils::EnumInstructSet iset, double cpi);
void SortClasses(CorePerformanceProfile& profile);
void CopyProfile(CorePerformanceProfile& destination, const CorePerformanceProfile& source, const std::string& name);

bool CheckClassSizes(const CorePerformanceProfile& profile);
// Number of deepest matching classes below `node` (which matches the opcode); their names are appended.
size_t CollectDeepestMatches(const ClassNode& node, uint32_t opcode, std::vector<std::string>& names);
void ReportMultipleClasses(uint32_t opcode, Utils::EnumInstructSet iset, const std::vector<std::string>& names);
bool CheckOpcode(const CorePerformanceProfile& profile, uint32_t opcode, Utils::EnumInstructSet iset);

// An opcode of the class with this value that hits none of the prohibited pairs, or none.
std::optional<uint32_t> RepresentativeOpcode(uint32_t value, const ProhibitedPairs& prohibited);
bool CheckSingleClassPerOpcode(const CorePerformanceProfile& profile, const Definitions& definitions);

} // namespace CPIPerClass

#pragma once
// The definitions of a CPI file and the files it includes, in definition order.

#include "plugins/cpi/cpi_utils.h"
#include "plugins/cpi/profiles.h"

#include <string>
#include <vector>

namespace CPIPerClass {

struct DefaultCpi {
    Utils::EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
    double cpi = 0.0;
};

struct CpiDefinition {
    std::string name; // a class or a group
    Utils::EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
    double cpi = 0.0;
};

struct ClassDefinition {
    std::string name;
    uint32_t mask = 0;
    uint32_t value = 0; // no bit outside mask
    ProhibitedPairs prohibited;
    Utils::EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
    uint32_t instructionSize = 4;
};

struct GroupDefinition {
    std::string name;
    std::vector<std::string> classNames; // classes or groups
    std::vector<std::string> mixNames;
    Utils::EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
};

struct MixInDefinition {
    std::string name;
    std::string suffix;
    uint32_t mask = 0;
    uint32_t value = 0;
};

struct CpuTypeDefinition {
    std::string name;
    std::vector<Utils::EnumInstructSet> isets;
};

struct NameEntry {
    std::string name;
    Utils::EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
};

// Everything a CPI file defines.  Every define and add operation checks its definition first: a
// refusal writes its reason on standard error, returns false and stores nothing.
class Definitions {
public:
    std::vector<DefaultCpi> defaults;
    std::vector<CpiDefinition> cpis;
    std::vector<ClassDefinition> classes;
    std::vector<GroupDefinition> groups;
    std::vector<MixInDefinition> mixIns;
    std::vector<CpuMapping> cpuMappings;
    std::vector<CpuTypeDefinition> cpuTypes;
    std::vector<NameEntry> usedNames;

    // The CPU types a CPI file may name without defining them.
    static const std::vector<std::string>& BuiltInCpuTypes();

    bool IsKnownCpuType(const std::string& cpuType) const;
    bool IsNameFree(const NameEntry& entry) const;

    bool DefineClass(const std::string& name, uint32_t mask, uint32_t value, const ProhibitedPairs& prohibited,
                     const std::string& isetName, const std::string& cpuType, uint32_t instructionSize);
    bool AddClass(const ClassDefinition& cls);
    bool DefineGroup(const std::string& name, const std::vector<std::string>& classNames, const std::string& isetName,
                     const std::string& cpuType, const std::vector<std::string>& mixNames);
    bool AddGroup(const GroupDefinition& group);
    bool DefineMixIn(const std::string& name, uint32_t mask, uint32_t value, const std::string& suffix);
    bool AddMixIn(const MixInDefinition& mixIn);
    bool DefineDefault(const std::string& isetName, const std::string& cpuType, double cpi);
    bool DefineCpi(const std::string& name, const std::string& isetName, const std::string& cpuType, double cpi);
    bool MapCpu(const std::string& instanceName, const std::string& cpuType);
    bool DefineCpuType(const std::string& name, const std::vector<std::string>& isetNames);

    // The first class (group) in definition order with this name whose instruction set and CPU type
    // overlap the query's; `out` is untouched when there is none.
    bool FindClass(const std::string& name, Utils::EnumInstructSet iset, const std::string& cpuType,
                   ClassDefinition& out) const;
    bool FindGroup(const std::string& name, Utils::EnumInstructSet iset, const std::string& cpuType,
                   GroupDefinition& out) const;

    // Orders defaults and CPI values from the most general to the most specific (stably) and reports
    // every case that no record decides.
    bool SortAndCheckAmbiguity();

    // Appends an included file's definitions; classes, groups and mix-ins go through their checks.
    // Nothing is undone after a refusal.
    bool Merge(const Definitions& included);
};

// Equal instruction sets, or either is any.
bool ISetsOverlap(Utils::EnumInstructSet a, Utils::EnumInstructSet b);
// Equal CPU types, or either is "*".
bool CpuTypesOverlap(const std::string& a, const std::string& b);
// Overlapping instruction sets and CPU types, equal mask and value, the same prohibited pairs.
bool HasSameEncoding(const ClassDefinition& stored, const ClassDefinition& added);

} // namespace CPIPerClass

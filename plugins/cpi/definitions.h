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
};

} // namespace CPIPerClass

/*
 * Checks and stores what CPI files define, and answers lookups by name, instruction set and CPU
 * type. The Define functions that take an instruction set name turn it into an enum value first;
 * classes, groups and mix-ins then pass through an Add function, which Merge uses as well, so
 * included definitions meet the same tests. These three kinds share one list of used names, which
 * has to grow together with their own lists. Lookups and name tests use overlap rather than
 * equality, with "*" matching everything.
 */
#include "plugins/cpi/definitions.h"

#include "plugins/cpi/class_tree.h"

#include <algorithm>
#include <iostream>

namespace CPIPerClass {

namespace {

// Invented model names; a CPI file may define its own CPU types beside them.
const char* const kBuiltInCpuTypes[] = {
    "Pexa-E1", "Pexa-E2", "Pexa-E3", "Pexa-E4", "Pexa-M1", "Pexa-M2", "Pexa-M3", "Pexa-M4", "Pexa-P1", "Pexa-P2",
    "Pexa-P3", "Pexa-P4", "Pexa-R1", "Pexa-R2", "Pexa-R3", "Pexa-R4", "Pexa-S1", "Pexa-S2", "Pexa-S3", "Pexa-S4",
};

// Works for any record with name, iset and cpuType members, here classes, groups and used names.
template <typename Record>
bool matchesSelector(const Record& r, const std::string& name, Utils::EnumInstructSet iset,
                     const std::string& cpuType) {
    return r.name == name && ISetsOverlap(r.iset, iset) && CpuTypesOverlap(r.cpuType, cpuType);
}

template <typename Record>
bool findFirst(const std::vector<Record>& list, const std::string& name, Utils::EnumInstructSet iset,
               const std::string& cpuType, Record& out) {
    for (const Record& r : list) {
        if (!matchesSelector(r, name, iset, cpuType)) continue;
        out = r;
        return true;
    }
    return false;
}

void sameNameMessage(const std::string& name) {
    std::cerr << "ERROR: The same name \"" << name << "\" is used within the same instruction set and CPU type."
              << std::endl;
}

// A value bit outside the mask could never match, since an opcode is masked before it is compared.
// Mask 0xF0 accepts 0x30 but refuses 0x31.
bool valueMasked(uint32_t mask, uint32_t value) {
    if ((mask & value) == value) return true;
    std::cerr << "ERROR: The Value isn't masked by the Mask" << std::endl;
    return false;
}

} // namespace

// Overlap is not transitive: A32 and A64 each overlap AnyInstructSet but not each other. It
// therefore cannot serve as an equality for sorting or for map keys.
bool ISetsOverlap(Utils::EnumInstructSet a, Utils::EnumInstructSet b) {
    return a == b || a == Utils::AnyInstructSet || b == Utils::AnyInstructSet;
}

bool CpuTypesOverlap(const std::string& a, const std::string& b) {
    return a == "*" || b == "*" || a == b;
}

// The names are not compared: this finds two classes that would claim the same opcodes under
// different names.
bool HasSameEncoding(const ClassDefinition& stored, const ClassDefinition& added) {
    return ISetsOverlap(stored.iset, added.iset) && CpuTypesOverlap(stored.cpuType, added.cpuType) &&
           stored.mask == added.mask && stored.value == added.value &&
           SameProhibitedPairs(stored.prohibited, added.prohibited);
}

const std::vector<std::string>& Definitions::BuiltInCpuTypes() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> names(std::begin(kBuiltInCpuTypes), std::end(kBuiltInCpuTypes));
    return names;
}

// Reports an unknown type itself, so callers just return false. A user type is found only once it
// is in cpuTypes, which makes the order of definitions matter.
bool Definitions::IsKnownCpuType(const std::string& cpuType) const {
    const std::vector<std::string>& builtIn = BuiltInCpuTypes();
    if (cpuType == "*" || std::find(builtIn.begin(), builtIn.end(), cpuType) != builtIn.end()) return true;
    for (const CpuTypeDefinition& t : cpuTypes)
        if (t.name == cpuType) return true;
    std::cerr << "Unknown Cpu Type: '" << cpuType << "' (Any user defined CPU Types must be defined before use)"
              << std::endl;
    return false;
}

// Stays silent, because the callers word the refusal differently. With "add" used for A32, another
// "add" for A64 is free, but one for "*" is not, as it overlaps the first.
bool Definitions::IsNameFree(const NameEntry& entry) const {
    for (const NameEntry& used : usedNames)
        if (matchesSelector(used, entry.name, entry.iset, entry.cpuType)) return false;
    return true;
}

bool Definitions::DefineClass(const std::string& name, uint32_t mask, uint32_t value,
                              const ProhibitedPairs& prohibited, const std::string& isetName,
                              const std::string& cpuType, uint32_t instructionSize) {
    const Utils::EnumInstructSet iset = Utils::ParseInstructSet(isetName);
    if (iset == Utils::MaxInstructSet) return false;
    return AddClass({name, mask, value, prohibited, iset, cpuType, instructionSize});
}

// All tests come before the first push_back, so a refused class leaves both lists unchanged.
bool Definitions::AddClass(const ClassDefinition& c) {
    if (!IsKnownCpuType(c.cpuType) || !valueMasked(c.mask, c.value)) return false;
    for (const ProhibitedPair& p : c.prohibited) {
        if ((p.mask & p.value) != p.value) {
            std::cerr << "ERROR: The prohibited value isn't masked by the prohibited mask" << std::endl;
            return false;
        }
        // A class and its prohibited pairs must test different bits: class mask 0xF0 with
        // prohibited mask 0x10 is refused, with 0x0F it passes.
        if ((c.mask & p.mask) != 0) {
            std::cerr << "ERROR: The Value Mask and Prohibited Mask have bits in common." << std::endl;
            return false;
        }
    }
    if (!IsNameFree({c.name, c.iset, c.cpuType})) {
        sameNameMessage(c.name);
        return false;
    }
    for (const ClassDefinition& s : classes) {
        if (!HasSameEncoding(s, c)) continue;
        std::cerr << "Error: Instruction class \"" << c.name << "\" has the same encoding as \"" << s.name
                  << "\" for the same instruction set and cpu type." << std::endl;
        return false;
    }
    classes.push_back(c);
    // Without this entry IsNameFree would not see the class, and a later group or mix-in could
    // take its name.
    usedNames.push_back({c.name, c.iset, c.cpuType});
    return true;
}

bool Definitions::DefineGroup(const std::string& name, const std::vector<std::string>& classNames,
                              const std::string& isetName, const std::string& cpuType,
                              const std::vector<std::string>& mixNames) {
    const Utils::EnumInstructSet iset = Utils::ParseInstructSet(isetName);
    if (iset == Utils::MaxInstructSet) return false;
    return AddGroup({name, classNames, mixNames, iset, cpuType});
}

// The class and mix-in names are stored without being looked up, so a group may come before the
// classes it lists.
bool Definitions::AddGroup(const GroupDefinition& g) {
    if (!IsKnownCpuType(g.cpuType)) return false;
    if (!IsNameFree({g.name, g.iset, g.cpuType})) {
        sameNameMessage(g.name);
        return false;
    }
    groups.push_back(g);
    usedNames.push_back({g.name, g.iset, g.cpuType});
    return true;
}

bool Definitions::DefineMixIn(const std::string& name, uint32_t mask, uint32_t value, const std::string& suffix) {
    return AddMixIn({name, suffix, mask, value});
}

bool Definitions::AddMixIn(const MixInDefinition& m) {
    // A mix-in's name is taken for every instruction set and CPU type; checked before the mask.
    if (!IsNameFree({m.name, Utils::AnyInstructSet, "*"})) {
        std::cerr << "ERROR: The same name \"" << m.name << "\" is used for a Mix-In as already exists." << std::endl;
        return false;
    }
    if (!valueMasked(m.mask, m.value)) return false;
    mixIns.push_back(m);
    // Stored with both wildcards, so a later class or group of this name is refused whatever its
    // instruction set or CPU type.
    usedNames.push_back({m.name, Utils::AnyInstructSet, "*"});
    return true;
}

// Defaults may repeat or overlap; nothing is compared here. The value itself is not tested either,
// as the parser has already required it to be finite and positive.
bool Definitions::DefineDefault(const std::string& isetName, const std::string& cpuType, double cpi) {
    const Utils::EnumInstructSet iset = Utils::ParseInstructSet(isetName);
    if (iset == Utils::MaxInstructSet || !IsKnownCpuType(cpuType)) return false;
    defaults.push_back({iset, cpuType, cpi});
    return true;
}

// The name is not looked up, so a CPI value may precede the class or group it refers to.
bool Definitions::DefineCpi(const std::string& name, const std::string& isetName, const std::string& cpuType,
                            double cpi) {
    const Utils::EnumInstructSet iset = Utils::ParseInstructSet(isetName);
    if (iset == Utils::MaxInstructSet || !IsKnownCpuType(cpuType)) return false;
    cpis.push_back({name, iset, cpuType, cpi});
    return true;
}

bool Definitions::MapCpu(const std::string& instanceName, const std::string& cpuType) {
    if (!IsKnownCpuType(cpuType)) return false;
    // Needs its own test because IsKnownCpuType accepts "*".
    if (cpuType == "*") {
        std::cerr << "ERROR: Nonsense to MapCPU to * (any) CPU" << std::endl;
        return false;
    }
    cpuMappings.push_back({instanceName, cpuType});
    return true;
}

bool Definitions::DefineCpuType(const std::string& name, const std::vector<std::string>& isetNames) {
    // Built aside and stored at the end, so an unknown instruction set in the list leaves no
    // half-filled type behind.
    CpuTypeDefinition type{name, {}};
    for (const std::string& isetName : isetNames) {
        const Utils::EnumInstructSet iset = Utils::ParseInstructSet(isetName);
        if (iset == Utils::MaxInstructSet) return false;
        type.isets.push_back(iset);
    }
    cpuTypes.push_back(std::move(type));
    return true;
}

bool Definitions::FindClass(const std::string& name, Utils::EnumInstructSet iset, const std::string& cpuType,
                            ClassDefinition& out) const {
    return findFirst(classes, name, iset, cpuType, out);
}

bool Definitions::FindGroup(const std::string& name, Utils::EnumInstructSet iset, const std::string& cpuType,
                            GroupDefinition& out) const {
    return findFirst(groups, name, iset, cpuType, out);
}

// The argument must be another object, because a vector cannot insert a range of its own elements.
bool Definitions::Merge(const Definitions& included) {
    // CPU types go first: AddClass and AddGroup refuse a class or group whose CPU type is not yet
    // known here.
    cpuTypes.insert(cpuTypes.end(), included.cpuTypes.begin(), included.cpuTypes.end());
    defaults.insert(defaults.end(), included.defaults.begin(), included.defaults.end());
    // The included usedNames are not copied, since each Add call enters the name again after
    // testing it against the names already here.
    for (const ClassDefinition& c : included.classes)
        if (!AddClass(c)) return false;
    for (const GroupDefinition& g : included.groups)
        if (!AddGroup(g)) return false;
    for (const MixInDefinition& m : included.mixIns)
        if (!AddMixIn(m)) return false;
    // Reached only when every class, group and mix-in was accepted; after a refusal the CPI values
    // and CPU mappings are not taken over.
    cpis.insert(cpis.end(), included.cpis.begin(), included.cpis.end());
    cpuMappings.insert(cpuMappings.end(), included.cpuMappings.begin(), included.cpuMappings.end());
    return true;
}

} // namespace CPIPerClass

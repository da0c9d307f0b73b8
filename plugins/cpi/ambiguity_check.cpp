#include "plugins/cpi/definitions.h"

#include <algorithm>
#include <iostream>

namespace CPIPerClass {

namespace {

// 0 any set and any CPU type, 1 any set and a named type, 2 a named set and any type, 3 both named.
template <typename Record>
int generalityRank(const Record& r) {
    return (r.iset == Utils::AnyInstructSet ? 0 : 2) + (r.cpuType == "*" ? 0 : 1);
}

template <typename Record>
void sortByRank(std::vector<Record>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Record& a, const Record& b) { return generalityRank(a) < generalityRank(b); });
}

} // namespace

bool Definitions::SortAndCheckAmbiguity() {
    sortByRank(defaults);
    sortByRank(cpis);

    const DefaultCpi* global = nullptr;
    for (const DefaultCpi& d : defaults) {
        if (generalityRank(d) != 0) continue;
        if (!global) {
            global = &d;
        } else if (!(d.cpi == global->cpi)) { // a value that is not a number differs
            std::cerr << "Error: More than one default CPI matching any ISet with any CPU Typename." << std::endl;
            return false;
        }
    }

    bool ambiguous = false;
    for (const DefaultCpi& a : defaults) {
        if (generalityRank(a) != 1) continue;
        for (const DefaultCpi& b : defaults) {
            if (generalityRank(b) != 2) continue;
            const bool settled = std::any_of(defaults.begin(), defaults.end(), [&](const DefaultCpi& s) {
                return s.iset == b.iset && s.cpuType == a.cpuType;
            });
            if (settled) continue;
            std::cerr << "ERROR: Two defaults for CPI that could apply for CPU \"" << a.cpuType
                      << "\" with the instruction set as " << Utils::InstructSetName(b.iset) << std::endl;
            ambiguous = true;
        }
    }
    for (const CpiDefinition& p : cpis) {
        if (generalityRank(p) != 1) continue;
        for (const CpiDefinition& q : cpis) {
            if (generalityRank(q) != 2 || q.name != p.name) continue;
            const bool settled = std::any_of(cpis.begin(), cpis.end(), [&](const CpiDefinition& s) {
                return s.name == p.name && s.iset == q.iset && s.cpuType == p.cpuType;
            });
            if (settled) continue;
            std::cerr << "ERROR: Two CPI values for Class \"" << p.name << "\" that could apply for CPU \""
                      << p.cpuType << "\" with the instruction set as \"" << Utils::InstructSetName(q.iset) << "\""
                      << std::endl;
            ambiguous = true;
        }
    }
    if (ambiguous)
        std::cerr << "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above." << std::endl;
    return !ambiguous;
}

} // namespace CPIPerClass

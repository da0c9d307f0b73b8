#include "plugins/cpi/class_tree.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace CPIPerClass {

namespace {

// More candidates than this for one group of prohibited pairs are not tried: a group whose masks
// share all 32 bits would otherwise mean 2^32 tries.
constexpr uint64_t kMaxCandidates = uint64_t(1) << 24;

bool hasSize(const ClassNode& node, uint32_t size) {
    return node.size == size;
}

void sortList(std::vector<ClassNode>& classes) {
    std::sort(classes.begin(), classes.end(), ClassBefore);
    for (ClassNode& node : classes)
        sortList(node.children);
}

bool checkSubtree(const ClassNode& node, const ClassNode& top) {
    if (node.size != top.size) {
        std::cerr << "ERROR: Inst \"" << node.name << "\" has size " << node.size << " but its root is Inst \""
                  << top.name << "\" of size " << top.size << "." << std::endl;
        return false;
    }
    bool ok = true;
    for (const ClassNode& child : node.children)
        ok = checkSubtree(child, top) && ok;
    return ok;
}

bool checkEntry(const ISetEntry& entry, uint32_t opcode, Utils::EnumInstructSet iset) {
    const uint32_t size = Utils::GetInstructionSize(opcode, iset);
    size_t count = 0;
    std::vector<std::string> names;
    for (const ClassNode& top : entry.classes)
        if (hasSize(top, size) && top.Matches(opcode)) count += CollectDeepestMatches(top, opcode, names);
    if (count <= 1) return true;
    ReportMultipleClasses(opcode, iset, names);
    return false;
}

// Bit j of `index` on the j-th lowest set bit of `bits`.
uint32_t spread(uint64_t index, uint32_t bits) {
    uint32_t out = 0;
    for (uint32_t bit = 1; bits != 0 && index != 0; bit <<= 1) {
        if (!(bits & bit)) continue;
        if (index & 1) out |= bit;
        index >>= 1;
        bits &= ~bit;
    }
    return out;
}

// The first candidate of one group of overlapping pairs that hits none of them.
std::optional<uint32_t> groupCandidate(const ProhibitedPairs& group) {
    uint32_t once = 0, shared = 0;
    for (const ProhibitedPair& p : group) {
        shared |= once & p.mask;
        once |= p.mask;
    }
    const uint32_t privateBits = once & ~shared;
    uint32_t base = 0;
    for (const ProhibitedPair& p : group)
        base |= p.mask & privateBits & ~p.value;
    const unsigned k = unsigned(__builtin_popcount(shared));
    const uint64_t candidates = std::min(uint64_t(1) << k, kMaxCandidates);
    for (uint64_t i = 0; i < candidates; ++i) {
        const uint32_t c = base | spread(i, shared);
        if (std::none_of(group.begin(), group.end(), [c](const ProhibitedPair& p) { return p.Hits(c); })) return c;
    }
    return std::nullopt;
}

} // namespace

bool SameProhibitedPairs(const ProhibitedPairs& first, const ProhibitedPairs& second) {
    if (first.size() != second.size()) return false;
    for (const ProhibitedPair& p : first)
        if (std::find(second.begin(), second.end(), p) == second.end()) return false;
    return true;
}

bool IdenticalClasses(const ClassNode& a, const ClassNode& b) {
    return a.mask == b.mask && a.value == b.value && SameProhibitedPairs(a.prohibited, b.prohibited);
}

bool CoversProhibitedPairs(const ClassNode& a, const ClassNode& b) {
    for (const ProhibitedPair& ap : a.prohibited) {
        // b's own fixed bits never reach the pair.
        bool covered = (ap.value & ap.mask & b.mask) != (b.value & ap.mask & b.mask);
        for (const ProhibitedPair& bp : b.prohibited) {
            if (covered) break;
            // b's pair refuses at least what a's refuses.
            covered = (ap.mask & bp.mask) == bp.mask && (ap.value & bp.mask) == bp.value;
            // b's pair tests more bits than a's: it refuses the same opcodes only when b's fixed bits
            // already decide those extra bits as the pair does.
            const uint32_t extra = bp.mask & ~ap.mask;
            covered = covered || ((ap.mask & bp.mask) == ap.mask && (bp.value & ap.mask) == ap.value &&
                                  (extra & ~b.mask) == 0 && (bp.value & extra) == (b.value & extra));
        }
        if (!covered) return false;
    }
    return true;
}

bool ClassNode::Contains(const ClassNode& b) const {
    return (mask & b.mask) == mask && (b.value & mask) == value && CoversProhibitedPairs(*this, b);
}

bool ClassBefore(const ClassNode& a, const ClassNode& b) {
    if (a.mask != b.mask) return a.mask < b.mask;
    if (a.value != b.value) return a.value < b.value;
    return std::lexicographical_compare(
        a.prohibited.begin(), a.prohibited.end(), b.prohibited.begin(), b.prohibited.end(),
        [](const ProhibitedPair& x, const ProhibitedPair& y) {
            return x.mask != y.mask ? x.mask < y.mask : x.value < y.value;
        });
}

void InsertClass(std::vector<ClassNode>& classes, ClassNode node) {
    for (ClassNode& sibling : classes) {
        if (IdenticalClasses(sibling, node)) {
            sibling.cpi = node.cpi; // the later definition's cost wins
            return;
        }
        if (sibling.size == node.size && sibling.Contains(node)) {
            InsertClass(sibling.children, std::move(node));
            return;
        }
    }
    std::vector<ClassNode> fresh;
    fresh.reserve(classes.size() + 1);
    fresh.push_back(std::move(node));
    for (ClassNode& sibling : classes) {
        ClassNode& first = fresh.front();
        if (sibling.size == first.size && first.Contains(sibling) && !IdenticalClasses(first, sibling))
            InsertClass(first.children, std::move(sibling));
        else
            fresh.push_back(std::move(sibling));
    }
    classes = std::move(fresh);
}

void AddClassToProfile(CorePerformanceProfile& profile, Utils::EnumInstructSet iset, uint32_t mask, uint32_t value,
                       const ProhibitedPairs& prohibited, const std::string& name, double cpi, uint32_t size) {
    ClassNode node;
    node.mask = mask;
    node.value = value;
    node.prohibited = prohibited;
    node.cpi = cpi;
    node.name = name;
    node.size = size;
    InsertClass(profile.entries[iset].classes, std::move(node));
}

bool ProfileHasClass(const CorePerformanceProfile& profile, Utils::EnumInstructSet iset, const ClassDefinition& cls) {
    ClassNode probe;
    probe.mask = cls.mask;
    probe.value = cls.value;
    probe.prohibited = cls.prohibited;
    probe.size = cls.instructionSize;
    const std::vector<ClassNode>* level = &profile.entries[iset].classes;
    for (size_t i = 0; i < level->size();) {
        const ClassNode& sibling = (*level)[i];
        if (IdenticalClasses(sibling, probe)) return true;
        if (sibling.size == probe.size && sibling.Contains(probe)) {
            level = &sibling.children; // later siblings are not examined
            i = 0;
            continue;
        }
        ++i;
    }
    return false;
}

void SetDefaultCpi(CorePerformanceProfile& profile, Utils::EnumInstructSet iset, double cpi) {
    for (uint32_t i = 0; i < Utils::kInstructSetEntries; ++i)
        if (iset == Utils::AnyInstructSet || iset == i) profile.entries[i].defaultCpi = cpi;
}

void SortClasses(CorePerformanceProfile& profile) {
    for (ISetEntry& entry : profile.entries)
        sortList(entry.classes);
}

void CopyProfile(CorePerformanceProfile& destination, const CorePerformanceProfile& source, const std::string& name) {
    for (uint32_t i = 0; i < Utils::kInstructSetEntries; ++i)
        destination.entries[i] = source.entries[i];
    destination.name = name;
}

bool CheckClassSizes(const CorePerformanceProfile& profile) {
    bool ok = true;
    for (const ISetEntry& entry : profile.entries)
        for (const ClassNode& top : entry.classes)
            ok = checkSubtree(top, top) && ok;
    return ok;
}

size_t CollectDeepestMatches(const ClassNode& node, uint32_t opcode, std::vector<std::string>& names) {
    size_t count = 0;
    for (const ClassNode& child : node.children)
        if (child.Matches(opcode)) count += CollectDeepestMatches(child, opcode, names);
    if (count > 0) return count;
    names.push_back(node.name);
    return 1;
}

void ReportMultipleClasses(uint32_t opcode, Utils::EnumInstructSet iset, const std::vector<std::string>& names) {
    std::cerr << "ERROR: Instruction with opcode:0x" << std::hex << opcode << std::dec
              << " maps to multiple instruction classes in instruction set \"" << Utils::InstructSetName(iset)
              << "\" (";
    for (size_t i = 0; i < names.size(); ++i)
        std::cerr << (i ? "," : "") << '"' << names[i] << '"';
    std::cerr << ")" << std::endl;
}

bool CheckOpcode(const CorePerformanceProfile& profile, uint32_t opcode, Utils::EnumInstructSet iset) {
    if (iset != Utils::AnyInstructSet) return checkEntry(profile.entries[iset], opcode, iset);
    bool ok = true;
    for (uint32_t i = 0; i < Utils::kInstructSetEntries; ++i)
        ok = checkEntry(profile.entries[i], opcode, Utils::EnumInstructSet(i)) && ok;
    return ok;
}

std::optional<uint32_t> RepresentativeOpcode(uint32_t value, const ProhibitedPairs& prohibited) {
    uint32_t seen = 0;
    bool disjoint = true;
    for (const ProhibitedPair& p : prohibited) {
        disjoint = disjoint && (seen & p.mask) == 0;
        seen |= p.mask;
    }
    if (disjoint) {
        uint32_t opcode = value;
        for (const ProhibitedPair& p : prohibited)
            opcode |= p.mask & ~p.value;
        return opcode;
    }
    // Groups of pairs whose masks share bits, directly or through a chain, in order of first pair.
    std::vector<ProhibitedPairs> groups;
    for (const ProhibitedPair& p : prohibited) {
        ProhibitedPairs* target = nullptr;
        for (auto it = groups.begin(); it != groups.end();) {
            const bool shares = std::any_of(it->begin(), it->end(),
                                            [&](const ProhibitedPair& q) { return (q.mask & p.mask) != 0; });
            if (!shares) {
                ++it;
            } else if (!target) {
                target = &*it;
                ++it;
            } else {
                target->insert(target->end(), it->begin(), it->end());
                it = groups.erase(it); // after target, so target stays valid
            }
        }
        if (target)
            target->push_back(p);
        else
            groups.push_back({p});
    }
    uint32_t opcode = value;
    for (const ProhibitedPairs& group : groups) {
        const std::optional<uint32_t> candidate = groupCandidate(group);
        if (!candidate) return std::nullopt;
        opcode |= *candidate;
    }
    return opcode;
}

bool CheckSingleClassPerOpcode(const CorePerformanceProfile& profile, const Definitions& definitions) {
    bool ok = true;
    for (const ClassDefinition& cls : definitions.classes) {
        const std::optional<uint32_t> opcode = RepresentativeOpcode(cls.value, cls.prohibited);
        if (!opcode) {
            std::cerr << "ERROR: Couldn't find an opcode which could match this instruction." << std::endl;
            ok = false;
            continue;
        }
        ok = CheckOpcode(profile, *opcode, cls.iset) && ok;
    }
    return ok;
}

} // namespace CPIPerClass

#pragma once
// Core performance profiles: per instruction set a tree of instruction classes with their cycles per
// instruction and a default, the store of all profiles with the CPU mappings, and the per-core handler.

#include "framework/component/cpi_plugin_interface.h"
#include "plugins/cpi/cpi_utils.h"

#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CPIPerClass {

// One instruction class: (opcode AND mask) = value, less the opcodes that hit a prohibited pair.
struct ClassNode {
    uint32_t mask = 0;
    uint32_t value = 0;
    ProhibitedPairs prohibited;
    double cpi = 0.0;
    std::string name;
    std::vector<ClassNode> children; // classes contained in this one
    uint32_t size = 4;               // instruction size in bytes, 2 or 4

    bool Matches(uint32_t opcode) const {
        if ((opcode & mask) != value) return false;
        for (const ProhibitedPair& p : prohibited)
            if (p.Hits(opcode)) return false;
        return true;
    }
    // True when this node matches; then `cpi` holds the CPI of the deepest node along the path of
    // first matching children.  `cpi` is untouched otherwise.
    bool FindCpi(uint32_t opcode, double& cpiOut) const;
    // Every opcode of `b` is an opcode of this class.
    bool Contains(const ClassNode& b) const;
    void Print(std::ostream& os, unsigned indentation) const;
};

struct ISetEntry {
    std::vector<ClassNode> classes; // top level of the tree, in class order once sorted
    double defaultCpi = 1.0;
};

struct CorePerformanceProfile {
    ISetEntry entries[Utils::kInstructSetEntries];
    std::string name;

    // Allocates nothing, writes nothing: the per-instruction path.
    double LookupCpi(uint32_t opcode, Utils::EnumInstructSet iset) const;
    void Print(std::ostream& os) const;
};

void PrintClassNodes(std::ostream& os, const std::vector<ClassNode>& classes, unsigned indentation);

class Definitions;
struct CpiDefinition;

struct CpuMapping {
    std::string instanceName; // may hold '*' wildcards
    std::string cpuType;
};

class ProfileStore {
public:
    static constexpr const char* kDefaultProfileName = "Default KOR Core";

    ProfileStore();

    // A deque: handlers keep pointers to profiles, and later loads append profiles.
    std::deque<CorePerformanceProfile> profiles;
    CorePerformanceProfile defaultProfile;
    std::vector<CpuMapping> cpuMappings;
    bool loaded = false;

    // The first mapping whose pattern matches the whole instance name ('*' as in a shell glob; '?'
    // is literal).  Reports the match on standard output.
    bool MatchCpuInstance(const std::string& instanceName, std::string& cpuType) const;
    const CorePerformanceProfile& ProfileForCpuType(const std::string& name) const;
    void Print(std::ostream& os) const;

    // Fills the store from a checked database: defaults, class values, group values, then sorting and
    // checks of every profile, then the CPU mappings.  False at the first failure (reported); what was
    // done stays.  A second build adds to the profiles of the first.
    bool BuildProfiles(const Definitions& definitions);
    // The profile of a CPU type, created as a copy of the default profile when there is none.
    CorePerformanceProfile& GetOrCreateProfile(const std::string& cpuType);

    // One CPI value on one instruction set (A32 to T2EE) of a profile; the profile's name is the CPU
    // type of the lookups.  False after a report.  A class value replaces the class's CPI; a group value
    // leaves classes that already have one.
    static bool ApplyClassCpi(CorePerformanceProfile& profile, const CpiDefinition& cpi, Utils::EnumInstructSet iset,
                              const Definitions& definitions);
    static bool ApplyGroupCpi(CorePerformanceProfile& profile, const CpiDefinition& cpi, Utils::EnumInstructSet iset,
                              const Definitions& definitions);
};

class HandlerImplementation : public vk::CpiPluginHandlerInterface {
public:
    // `store`, when given, holds `profile` and lives at least as long as the handler.
    explicit HandlerImplementation(const CorePerformanceProfile* profile,
                                   std::shared_ptr<const ProfileStore> store = nullptr)
        : profile_(profile), store_(std::move(store)) {}
    double ComputeCpi(uint32_t opcode, int32_t codeType) override;

private:
    const CorePerformanceProfile* profile_;
    std::shared_ptr<const ProfileStore> store_;
};

} // namespace CPIPerClass

#pragma once
// The owner (physical address space) of every 4 KiB page, kept as runs of pages with one owner.
// Each run carries the decision group in which the routes taken for its pages are recorded, so that
// they can all be withdrawn when a page of the run changes owner.  Groups come from a pool.

#include "pv/object_pool.h"
#include "pv/remap_decision_group.h"

#include <cstdint>
#include <map>
#include <memory>

namespace pv {

class PAS_RemapDecisionGroupMap {
public:
    static constexpr uint8_t kNoOwner = 255;

    struct Entry {
        PAS_RemapDecisionGroup* group = nullptr; // null: no owner
        std::shared_ptr<PAS_RemapDecisionGroup> handle;
    };

    PAS_RemapDecisionGroupMap();
    ~PAS_RemapDecisionGroupMap();
    PAS_RemapDecisionGroupMap(const PAS_RemapDecisionGroupMap&) = delete;
    PAS_RemapDecisionGroupMap& operator=(const PAS_RemapDecisionGroupMap&) = delete;

    // The group of the page holding the address; null when it has no owner.
    PAS_RemapDecisionGroup* lookup(uint64_t address) const {
        return std::prev(runs_.upper_bound(address))->second.group;
    }
    // Gives the page at `page` (4 KiB aligned) to `owner`, withdrawing every route recorded for the
    // run it leaves, and returns the group that covers it now.
    PAS_RemapDecisionGroup* assign(uint64_t page, uint8_t owner);

    const std::map<uint64_t, Entry>& runs() const { return runs_; }
    size_t pooledGroups() const { return pool_.freeCount(); }

private:
    void assignRange(uint64_t first, uint64_t last, const Entry& entry);

    ObjectPool<PAS_RemapDecisionGroup> pool_;
    std::map<uint64_t, Entry> runs_;
};

} // namespace pv

/*
 * Keeps page ownership as a map from each run's first address to its decision group, a run
 * reaching up to the next key or the top of the address space. An entry at 0 must stay present, as
 * lookups step back from upper_bound. assign picks or acquires a group and revokes the old one,
 * then assignRange rewrites the runs.
 */
#include "pv/pas_remap_decision_group_map.h"

#include <limits>

namespace pv {

namespace {
constexpr uint64_t kPasRemapDecisionGroupMapTop = std::numeric_limits<uint64_t>::max();
}

PAS_RemapDecisionGroupMap::PAS_RemapDecisionGroupMap() {
    runs_[0] = Entry();
}

PAS_RemapDecisionGroupMap::~PAS_RemapDecisionGroupMap() {
    runs_.clear(); // the groups go back to the pool, which then deletes them
}

PAS_RemapDecisionGroup* PAS_RemapDecisionGroupMap::assign(uint64_t page, uint8_t owner) {
    page &= ~uint64_t(0xFFF);
    uint64_t first = page;
    uint64_t last = page + 0xFFF;
    auto run = std::prev(runs_.upper_bound(page));
    auto next = std::next(run);
    const uint64_t runEnd = next == runs_.end() ? kPasRemapDecisionGroupMapTop : next->first - 1;
    // Held across the change: the run's entry may be replaced below.
    const std::shared_ptr<PAS_RemapDecisionGroup> old = run->second.handle;

    Entry use;
    // The lower neighbour is tried first. With 0x1000-0x1FFF already the owner's, giving it page
    // 0x2000 reuses that group for 0x1000-0x2FFF.
    if (run->first == page && run != runs_.begin() && std::prev(run)->second.group &&
        std::prev(run)->second.group->pas == owner) {
        use = std::prev(run)->second;
        first = std::prev(run)->first;
    } else if (runEnd == last && next != runs_.end() && next->second.group &&
               next->second.group->pas == owner) {
        use = next->second;
        auto afterNext = std::next(next);
        last = afterNext == runs_.end() ? kPasRemapDecisionGroupMapTop : afterNext->first - 1;
    }

    // Withdraws routes for the whole old run, including pages that keep this group.
    if (old) old->revokeAll();

    if (!use.group) {
        use.handle = pool_.acquire();
        // A pooled group may still carry its previous owner.
        use.handle->pas = owner;
        use.group = use.handle.get();
    }
    assignRange(first, last, use);
    return use.group;
}

// `entry` must not refer into `runs_`, whose elements are erased here.
void PAS_RemapDecisionGroupMap::assignRange(uint64_t first, uint64_t last, const Entry& entry) {
    auto before = std::prev(runs_.upper_bound(first));
    const uint64_t beforeStart = before->first;
    const PAS_RemapDecisionGroup* beforeGroup = before->second.group;
    if (last != kPasRemapDecisionGroupMapTop) {
        // Copied before the erase, which can remove the entry describing what follows the range.
        const Entry after = std::prev(runs_.upper_bound(last + 1))->second;
        runs_.erase(runs_.upper_bound(first), runs_.upper_bound(last + 1));
        if (after.group != entry.group) runs_[last + 1] = after;
    } else {
        runs_.erase(runs_.upper_bound(first), runs_.end());
    }
    if (beforeStart == first) {
        if (first == 0) {
            runs_[0] = entry;
        } else if (std::prev(runs_.find(first))->second.group == entry.group) {
            runs_.erase(first);
        } else {
            runs_[first] = entry;
        }
    } else if (beforeGroup != entry.group) {
        runs_[first] = entry;
    }
}

} // namespace pv

#pragma once
// A set of addresses kept as disjoint inclusive runs, merged as they are added: adding a run and
// asking whether any address of a run is in the set cost the logarithm of the runs kept, so a
// holder of a window per page pays the same for the millionth page as for the first.

#include <cstdint>
#include <iterator>
#include <map>

namespace vk {

class RangeSet {
public:
    // Adds [first, last] (first <= last), joining the runs it overlaps or touches.
    void insert(uint64_t first, uint64_t last) {
        if (last < first) return;
        auto it = runs_.upper_bound(first);
        // The run before may reach `first` (or end just below it).
        if (it != runs_.begin()) {
            auto before = std::prev(it);
            if (before->second >= first || before->second + 1 == first) {
                if (before->second >= last) return;
                first = before->first;
                it = before;
            }
        }
        // Every run that starts within [first, last + 1] joins.
        while (it != runs_.end() && (it->first <= last || (last != ~uint64_t(0) && it->first == last + 1))) {
            if (it->second > last) last = it->second;
            it = runs_.erase(it);
        }
        runs_.emplace_hint(it, first, last);
    }

    // Whether any address of [first, last] is in the set.
    bool overlaps(uint64_t first, uint64_t last) const {
        if (last < first || runs_.empty()) return false;
        // Runs are disjoint and sorted: the last one starting at or below `last` is the only one
        // that can reach `first`.
        auto it = runs_.upper_bound(last);
        if (it == runs_.begin()) return false;
        return std::prev(it)->second >= first;
    }

    bool empty() const { return runs_.empty(); }
    size_t runs() const { return runs_.size(); }
    void clear() { runs_.clear(); }

private:
    std::map<uint64_t, uint64_t> runs_; // first -> last
};

} // namespace vk

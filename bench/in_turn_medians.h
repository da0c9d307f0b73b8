#pragma once
// Counters of a benchmark that times two things in turn, round by round: each one's median time,
// the second's over the first's, and the second's excess in ns.  Medians, as one preempted round
// would outweigh hundreds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace benchsupport {

inline double medianOf(std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

inline void reportInTurn(benchmark::State& state, const std::string& baselineName, std::vector<double>& baselineNs,
                         const std::string& measuredName, std::vector<double>& measuredNs) {
    const double baseline = medianOf(baselineNs);
    const double measured = medianOf(measuredNs);
    state.counters[baselineName + "_ns"] = baseline;
    state.counters[measuredName + "_ns"] = measured;
    state.counters["ratio"] = baseline > 0 ? measured / baseline : 0;
    state.counters["extra_ns"] = measured - baseline;
}

} // namespace benchsupport

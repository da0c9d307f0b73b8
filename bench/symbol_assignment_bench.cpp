// Cost of one transform application, as paid per bus transaction.

#include "framework/util/symbol_assignment.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

void BM_SymbolAssignmentApply(benchmark::State& state) {
    SymbolAssignmentTransform t;
    t.addDestinationSymbol("ExtendedID", 64, 0).addDestinationSymbol("MasterID", 32, 0).addDestinationSymbol("UserFlags", 32, 0);
    t.addSourceSymbol("MPAM_PARTID", 16, 0).addSourceSymbol("MPAM_PMG", 8, 0).addSourceSymbol("MPAM_SP", 2, 0);
    t.addSourceSymbol("MPAM_NS", 1, 0).addSourceSymbol("MECID", 16, 0);
    std::ostringstream err;
    if (!t.parse(err, "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID")) {
        state.SkipWithError(err.str().c_str());
        return;
    }
    uint64_t partid = 0;
    for (auto _ : state) {
        t.values[3] = ++partid & 0xFFFF;
        t.values[4] = partid & 0xFF;
        t.apply();
        benchmark::DoNotOptimize(t.values[0]);
    }
}
BENCHMARK(BM_SymbolAssignmentApply);

} // namespace
